// "Matrix4D" {float m[16]}, rows one after another, the translation in
// the fourth column: the record of S4DFloatMatrix. A fresh record is the
// zero matrix. Vectors are "Vector3D4" columns; "mul" with a matrix gives
// this m.
#include <cstring>

#include "common/mirelgl/s3d_packed_float_matrix.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "kavren/natives/render3d/ks_3d_value_classes.h"
#include "kavren/natives/render3d/ks_3d_value_natives.h"
#include "kavren/natives/render3d/ks_matrix_natives.h"
#include "system/s_parser_error.h"

namespace Kavren {

// Builds the script class Matrix4D from constructors that fill a byte record and methods that work
// on local copies of it. A method reaches the record through `This` or the shared templates, loads
// a Matrix, computes, and stores the result back when it changes the object. In-place operations
// are plugged into InPlace as template arguments, and the shared templates take their types and
// names from Record. The member tables pair script signatures with these functions, and
// DefineMembers declares them once the prototype is set. Nothing is kept between calls beyond the
// record itself.
KS_NATIVE_CLASS_RECORD(KSMatrix4DClass, KSStructuredPointerClass)

namespace {

using MirelGL::S3DFloatVector;
using MirelGL::S3DPackedFloatMatrix;
using MirelGL::S4DFloatMatrix;
using MirelGL::S4DFloatVector;
using Args = KSContext::SArgList;
using Matrix = S4DFloatMatrix;

constexpr const char16_t* kName = u"Matrix4D";
constexpr const char16_t* kBadConstructorArgument = u"Matrix4D 構造体情報の引数が不正です";
// One size serves both the record that ConstructStructure makes and the check in `This`, so the
// two agree on the bytes a Load or Store of a Matrix touches.
constexpr uint32_t kBytes = sizeof(Matrix);
// The shared natives' view of this class.
struct Record {
  using Value = Matrix;
  using Vector = S4DFloatVector;
  static constexpr const char16_t* kScriptName = kName;
  // MulVector wraps its result in the class of this name with sizeof(Vector) bytes, so this name
  // and Record's Vector have to change together.
  static constexpr const char16_t* kVectorName = u"Vector3D4";
};
using namespace Value3D;
constexpr uint32_t kPackedBytes = sizeof(S3DPackedFloatMatrix);
constexpr uint32_t kVectorBytes = sizeof(S3DFloatVector);
// ConstructRows copies this many bytes into one row of m, so it must equal four floats, 16 bytes;
// a larger vector type would spill into the next row.
constexpr uint32_t kVector4Bytes = sizeof(S4DFloatVector);

// Null means that `self` gave no usable record; the callers then return null at once.
uint8_t* This(KSContext* context, KSObject* self) { return Check3DValueThis(context, self, kName, kBytes); }

// All sixteen elements 0 (the engine's default is the identity).
Matrix Zero() { return Matrix(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }

KSObject* ConstructElements(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = ConstructStructure(context, self, kName, kBytes);
  if (!record) return nullptr;
  Matrix m = Zero();
  // k runs along the rows: k / 4 is the row and k % 4 the column, so argument 6 (m23) lands in
  // m[1][2]. Script numbers are doubles and are narrowed to float here.
  for (uint32_t k = 0; k < 16; ++k) m.m[k / 4][k % 4] = static_cast<float>(ArgumentNumber(arguments, count, k));
  Store(record, m);
  return nullptr;
}

KSObject* ConstructLinear(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* linear = ArgumentBytes(arguments, count, 0, kPackedBytes);
  const uint8_t* move = ArgumentBytes(arguments, count, 1, kVectorBytes);
  // Both arguments are tested before ConstructStructure runs, so a bad one raises without a
  // structure being made, unlike in ConstructRows.
  if (!linear || !move) return RaiseOnce(context, kBadConstructorArgument);
  const auto a = Load<S3DPackedFloatMatrix>(linear);
  const auto t = Load<S3DFloatVector>(move);
  // m[3][3] is therefore 0 as well. Every c minor in Determinant4 takes its factors from that row,
  // so for finite input the determinant is 0, and a column vector multiplied by this matrix comes
  // out with w = 0.
  Matrix m = Zero();  // the fourth row stays zero
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m.m[i][j] = a.m[i][j];
    m.m[i][3] = t[i];
  }
  uint8_t* record = ConstructStructure(context, self, kName, kBytes);
  if (record) Store(record, m);
  return nullptr;
}

// The rows read so far stay, zeros after them, when one is missing.
KSObject* ConstructRows(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  // The structure is made first here, so that a record exists to take the partial result when a
  // later row is refused.
  uint8_t* record = ConstructStructure(context, self, kName, kBytes);
  if (!record) return nullptr;
  Matrix m = Zero();
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* row = ArgumentBytes(arguments, count, i, kVector4Bytes);
    // If v2 is the missing one, rows 0 and 1 are stored as read, rows 2 and 3 stay zero, and the
    // exception follows the store.
    if (!row) {
      Store(record, m);
      return RaiseOnce(context, kBadConstructorArgument);
    }
    std::memcpy(m.m[i], row, kVector4Bytes);
  }
  Store(record, m);
  return nullptr;
}

KSObject* ConstructDiagonal(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* diagonal = ArgumentBytes(arguments, count, 0, kVector4Bytes);
  if (!diagonal) return RaiseOnce(context, kBadConstructorArgument);
  const auto d = Load<S4DFloatVector>(diagonal);
  Matrix m = Zero();
  // Starting from Zero keeps the elements off the diagonal at 0, so the vector (1, 1, 1, 1) gives
  // the identity.
  m.SetDiagonal(d.x, d.y, d.z, d.w);
  uint8_t* record = ConstructStructure(context, self, kName, kBytes);
  if (record) Store(record, m);
  return nullptr;
}

// The functions from here to Invert have the signature InPlace takes as its template argument.
// They change only the copy handed to them; InPlace loads it before and stores it after. The
// factor is narrowed to float before it is applied.
void MulScalar(Matrix& m, KSObject** a, int32_t n) { m *= static_cast<float>(ArgumentNumber(a, n, 0)); }
void ScaleBy(Matrix& m, KSObject** a, int32_t n) { m.Scale(ArgumentNumber(a, n, 0), ArgumentNumber(a, n, 1), ArgumentNumber(a, n, 2)); }
void TranslateBy(Matrix& m, KSObject** a, int32_t n) {
  m.Translate(ArgumentNumber(a, n, 0), ArgumentNumber(a, n, 1), ArgumentNumber(a, n, 2));
}
void Transpose(Matrix& m, KSObject**, int32_t) {
  // The copy keeps the source intact while m is written: transposing a matrix over itself could
  // overwrite m[0][1] before m[1][0] has taken its old value.
  const Matrix source = m;
  m.SetTransposed(source);
}
// The temporary copy lasts until the call ends, so the inverse is formed from unchanged elements.
void Invert(Matrix& m, KSObject**, int32_t) { m.SetInverse(Matrix(m)); }

// The cofactor expansion by the 2 x 2 minors of the upper and lower row
// pairs, in single precision, as the inverse forms it.
float Determinant4(const Matrix& matrix) {
  // s0 to s5 are the minors of rows 0 and 1 over the column pairs 01, 02, 03, 12, 13 and 23; c0 to
  // c5 are those of rows 2 and 3 over the same pairs in the same order.
  const auto& a = matrix.m;
  const float s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1], s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const float s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3], s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const float s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3], s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const float c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3], c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const float c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2], c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const float c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2], c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  // Each s is paired with the c of the two remaining columns, hence indexes that add up to 5. For
  // the diagonal 1, 2, 3, 4 only s0 = 2 and c5 = 12 are nonzero, which gives 24.
  return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

KSObject* Determinant(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  const uint8_t* record = This(context, self);
  // Only the finished result is widened, so the double a script receives carries no more than
  // float precision.
  return record ? context->NewNumber(static_cast<double>(Determinant4(Load<Matrix>(record)))) : nullptr;
}

// getMatrix3D and getTranslation: into the argument when it has the bytes
// (returned itself), else into a new value; they raise nothing.
KSObject* GetMatrix3D(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* record = This(context, self);
  if (!record) return nullptr;
  // Working from local copies means that writing the target cannot disturb the source, even if the
  // argument shares bytes with this matrix.
  const Matrix m = Load<Matrix>(record);
  S3DPackedFloatMatrix linear;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) linear.m[i][j] = m.m[i][j];
  const Args args(arguments, static_cast<uint32_t>(count));
  if (uint8_t* target = args.GetBufferPointer(0, kPackedBytes)) {
    Store(target, linear);
    // The caller's own object is the result, with a reference added for the returned pointer.
    return KSObject::AddRef(args.GetObject(0));
  }
  return New3DValue(context, u"Matrix3D", &linear, kPackedBytes);
}

KSObject* GetTranslation(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* record = This(context, self);
  if (!record) return nullptr;
  const S3DFloatVector t = Load<Matrix>(record).GetTranslation();
  const Args args(arguments, static_cast<uint32_t>(count));
  if (uint8_t* target = args.GetBufferPointer(0, kVectorBytes)) {
    Store(target, t);
    return KSObject::AddRef(args.GetObject(0));
  }
  return New3DValue(context, u"Vector3D", &t, kVectorBytes);
}

KSObject* SetMatrix3D(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  const uint8_t* source = ArgumentBytes(arguments, count, 0, kPackedBytes);
  // A refused argument raises before the record is written, so the matrix keeps its old value.
  if (!source) return RaiseInvalid3DArgument(context, kName, u"setMatrix3D");
  const auto linear = Load<S3DPackedFloatMatrix>(source);
  // The whole matrix is loaded because Store writes back all sixteen elements; this is what
  // preserves the translation and the fourth row.
  Matrix m = Load<Matrix>(record);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = linear.m[i][j];
  Store(record, m);
  return ReturnSelf(self);
}

KSObject* SetTranslation(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  const uint8_t* source = ArgumentBytes(arguments, count, 0, kVectorBytes);
  if (!source) return RaiseInvalid3DArgument(context, kName, u"setTranslation");
  const auto t = Load<S3DFloatVector>(source);
  Matrix m = Load<Matrix>(record);
  // Only the first three rows of the last column change. m[3][3] stays as it was, so a matrix
  // built from a Matrix3D and a vector keeps its 0 there.
  for (int i = 0; i < 3; ++i) m.m[i][3] = t[i];
  Store(record, m);
  return ReturnSelf(self);
}

// The sixteen-double text is declared as given, the comma after the last
// parameter included; the prototype parser decides whether it exists.
const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr,
     u"double m11, double m12, double m13, double m14,double m21, double m22, double m23, double m24,"
     u"double m31, double m32, double m33, double m34,double m41, double m42, double m43, double m44,",
     ConstructElements, 0},
    {u"<init>", nullptr, u"Matrix3D m, Vector3D v", ConstructLinear, 0},
    {u"<init>", nullptr, u"Vector3D4 v0, Vector3D4 v1, Vector3D4 v2, Vector3D4 v3", ConstructRows, 0},
    {u"<init>", nullptr, u"Vector3D4 v", ConstructDiagonal, 0},
};
// The three "mul" rows are told apart by parameter type: a matrix or a number changes this matrix,
// while a vector leaves it alone and yields a new Vector3D4. The getters, the vector product and
// "determinant" carry kMemberConst, as they do not store into the record; a method that does must
// not carry it.
const KSNativeMember kMethods[] = {
    {u"equals", u"boolean", u"Matrix4D m", Equals<Record>, kMemberConst},
    {u"clone", u"Matrix4D", u"", Clone<Record>, kMemberConst},
    {u"copy", u"Matrix4D", u"Matrix4D m", Combine<Record, Op::kCopy>, 0},
    {u"getMatrix3D", u"Matrix3D", u"Matrix3D m = null", GetMatrix3D, kMemberConst},
    {u"setMatrix3D", u"Matrix4D", u"Matrix3D m", SetMatrix3D, 0},
    {u"getTranslation", u"Vector3D", u"Vector3D v = null", GetTranslation, kMemberConst},
    {u"setTranslation", u"Matrix4D", u"Vector3D v", SetTranslation, 0},
    {u"add", u"Matrix4D", u"Matrix4D m", Combine<Record, Op::kAdd>, 0},
    {u"sub", u"Matrix4D", u"Matrix4D m", Combine<Record, Op::kSub>, 0},
    {u"mul", u"Matrix4D", u"Matrix4D m", Combine<Record, Op::kMul>, 0},
    {u"mul", u"Vector3D4", u"Vector3D4 v", MulVector<Record>, kMemberConst},
    {u"mul", u"Matrix4D", u"double s", InPlace<Record, MulScalar>, 0},
    {u"scale", u"Matrix4D", u"double x, double y, double z", InPlace<Record, ScaleBy>, 0},
    {u"translate", u"Matrix4D", u"double x, double y, double z", InPlace<Record, TranslateBy>, 0},
    {u"transpose", u"Matrix4D", u"", InPlace<Record, Transpose>, 0},
    {u"inverse", u"Matrix4D", u"", InPlace<Record, Invert>, 0},
    {u"determinant", u"double", u"", Determinant, kMemberConst},
};

}  // namespace

void KSMatrix4DClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  KSClass* floatType = nullptr;
  // The script field lies over the record as sixteen floats, so m[7] is row 1, column 3, the y
  // translation. If the type cannot be read the field is left out, but the constructors and
  // methods are still declared.
  if (KSClass::ReadTypeText(context, &tracer, u"float", floatType) == 0 && floatType)
    AddField(context, u"m", floatType, kAccessPublic, 16, nullptr, nullptr);
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
