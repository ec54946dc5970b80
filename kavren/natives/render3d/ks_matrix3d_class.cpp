// "Matrix3D" {float m[9]}, rows one after another: the record of
// S3DPackedFloatMatrix. A fresh record is the zero matrix. Vectors are
// columns; "mul" with a matrix gives this m.
#include <cstring>

#include "common/mirelgl/s3d_float_quaternion.h"
#include "common/mirelgl/s3d_packed_float_matrix.h"
#include "kavren/natives/render3d/ks_3d_value_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

KS_NATIVE_CLASS_RECORD(KSMatrix3DClass, KSStructuredPointerClass)

namespace {

using MirelGL::S3DFloatMatrix;
using MirelGL::S3DFloatQuaternion;
using MirelGL::S3DFloatVector;
using MirelGL::S3DPackedFloatMatrix;
using Args = KSContext::SArgList;
using Matrix = S3DPackedFloatMatrix;

constexpr const char16_t* kName = u"Matrix3D";
constexpr uint32_t kBytes = sizeof(Matrix);
constexpr uint32_t kVectorBytes = sizeof(S3DFloatVector);

template <class T>
T Load(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}
template <class T>
void Store(uint8_t* bytes, const T& value) {
  std::memcpy(bytes, &value, sizeof(T));
}
const uint8_t* Bytes(KSObject** arguments, int32_t count, uint32_t index, uint32_t size) {
  return Args(arguments, static_cast<uint32_t>(count)).GetBufferPointer(index, size);
}
double Number(KSObject** arguments, int32_t count, uint32_t index) {
  return Args(arguments, static_cast<uint32_t>(count)).GetNumber(index, 0.0);
}
uint8_t* This(KSContext* context, KSObject* self) { return Check3DValueThis(context, self, kName, kBytes); }

KSObject* ConstructElements(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = ConstructStructure(context, self, kName);
  if (!record) return nullptr;
  Matrix m;
  for (uint32_t k = 0; k < 9; ++k) m.m[k / 3][k % 3] = static_cast<float>(Number(arguments, count, k));
  Store(record, m);
  return nullptr;
}

KSObject* ConstructColumns(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Matrix m;
  for (uint32_t j = 0; j < 3; ++j) {
    const uint8_t* column = Bytes(arguments, count, j, kVectorBytes);
    if (!column) return RaiseOnce(context, u"Matrix3D 構築関数の引数が null です");
    m.SetColumn(static_cast<int>(j), Load<S3DFloatVector>(column));
  }
  uint8_t* record = ConstructStructure(context, self, kName);
  if (record) Store(record, m);
  return nullptr;
}

KSObject* ConstructRotation(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* source = Bytes(arguments, count, 0, sizeof(S3DFloatQuaternion));
  if (!source) return RaiseOnce(context, u"Matrix3D 構築関数の引数が null です");
  S3DFloatMatrix padded;
  Load<S3DFloatQuaternion>(source).GetMatrix(padded);
  Matrix m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = padded.m[i][j];
  uint8_t* record = ConstructStructure(context, self, kName);
  if (record) Store(record, m);
  return nullptr;
}

KSObject* Equals(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* record = This(context, self);
  const uint8_t* other = record ? Bytes(arguments, count, 0, kBytes) : nullptr;
  return context->NewBoolean(other && Load<Matrix>(record) == Load<Matrix>(other) ? 1 : 0);
}

KSObject* Clone(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  const uint8_t* record = This(context, self);
  return record ? New3DValue(context, kName, record, kBytes) : nullptr;
}

enum class Op { kCopy, kAdd, kSub, kMul };
constexpr const char16_t* kOpNames[] = {u"copy", u"add", u"sub", u"mul"};

template <Op O>
KSObject* Combine(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  const uint8_t* other = Bytes(arguments, count, 0, kBytes);
  if (!other) return RaiseInvalid3DArgument(context, kName, kOpNames[static_cast<int>(O)]);
  Matrix a = Load<Matrix>(record);
  const Matrix b = Load<Matrix>(other);  // a copy: m.mul(m) is allowed
  if constexpr (O == Op::kCopy) a = b;
  if constexpr (O == Op::kAdd) a += b;
  if constexpr (O == Op::kSub) a -= b;
  if constexpr (O == Op::kMul) a *= b;
  Store(record, a);
  return ReturnSelf(self);
}

KSObject* MulVector(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* record = This(context, self);
  if (!record) return nullptr;
  const uint8_t* v = Bytes(arguments, count, 0, kVectorBytes);
  if (!v) return RaiseInvalid3DArgument(context, kName, u"mul");
  const S3DFloatVector r = Load<Matrix>(record) * Load<S3DFloatVector>(v);
  return New3DValue(context, u"Vector3D", &r, sizeof r);
}

// The in-place operations without structure arguments.
template <void (*Apply)(Matrix&, KSObject**, int32_t)>
KSObject* InPlace(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  Matrix m = Load<Matrix>(record);
  Apply(m, arguments, count);
  Store(record, m);
  return ReturnSelf(self);
}

void Divide(Matrix& m, KSObject** a, int32_t n) { m /= static_cast<float>(Number(a, n, 0)); }
void Transpose(Matrix& m, KSObject**, int32_t) { m = m.GetTransposed(); }
void Invert(Matrix& m, KSObject**, int32_t) { m = m.GetInverse(); }
template <void (Matrix::*Rotate)(double, double)>
void AxisTurn(Matrix& m, KSObject** a, int32_t n) {
  (m.*Rotate)(Number(a, n, 0), Number(a, n, 1));
}

// The in-place operations on a Vector3D argument (index 0).
template <void (*Apply)(Matrix&, const S3DFloatVector&, KSObject**, int32_t), const char16_t* Name>
KSObject* WithVector(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  const uint8_t* v = Bytes(arguments, count, 0, kVectorBytes);
  if (!v) return RaiseInvalid3DArgument(context, kName, Name);
  Matrix m = Load<Matrix>(record);
  Apply(m, Load<S3DFloatVector>(v), arguments, count);
  Store(record, m);
  return ReturnSelf(self);
}

void Magnify(Matrix& m, const S3DFloatVector& v, KSObject**, int32_t) { m.MagnifyByVector(v); }
void MagnifyAlong(Matrix& m, const S3DFloatVector& v, KSObject** a, int32_t n) {
  m.MagnifyOnVectorOf(v, static_cast<float>(Number(a, n, 1)));
}
void TurnAbout(Matrix& m, const S3DFloatVector& v, KSObject** a, int32_t n) {
  m.RotateOnVectorOf(v, Number(a, n, 1), Number(a, n, 2));
}
void TurnOntoZ(Matrix& m, const S3DFloatVector& v, KSObject**, int32_t) { m.RotateByAngleOn(v); }

KSObject* Determinant(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  const uint8_t* record = This(context, self);
  return record ? context->NewNumber(static_cast<double>(Load<Matrix>(record).Determinant())) : nullptr;
}

constexpr char16_t kMagnifyByVector[] = u"magnifyByVector";
constexpr char16_t kMagnifyOnVectorOf[] = u"magnifyOnVectorOf";
constexpr char16_t kRotateOnVectorOf[] = u"rotateOnVectorOf";
constexpr char16_t kRotateByAngleOn[] = u"rotateByAngleOn";

const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr,
     u"double m11, double m12, double m13, double m21, double m22, double m23, double m31, double m32, double m33",
     ConstructElements, 0},
    {u"<init>", nullptr, u"Vector3D v0, Vector3D v1, Vector3D v2", ConstructColumns, 0},
    {u"<init>", nullptr, u"Quaternion q", ConstructRotation, 0},
};

const KSNativeMember kMethods[] = {
    {u"equals", u"boolean", u"Matrix3D m", Equals, kMemberConst},
    {u"clone", u"Matrix3D", u"", Clone, kMemberConst},
    {u"copy", u"Matrix3D", u"Matrix3D m", Combine<Op::kCopy>, 0},
    {u"add", u"Matrix3D", u"Matrix3D m", Combine<Op::kAdd>, 0},
    {u"sub", u"Matrix3D", u"Matrix3D m", Combine<Op::kSub>, 0},
    {u"mul", u"Matrix3D", u"Matrix3D m", Combine<Op::kMul>, 0},
    {u"mul", u"Vector3D", u"Vector3D v", MulVector, kMemberConst},
    {u"div", u"Matrix3D", u"double s", InPlace<Divide>, 0},
    {u"transpose", u"Matrix3D", u"", InPlace<Transpose>, 0},
    {u"inverse", u"Matrix3D", u"", InPlace<Invert>, 0},
    {u"determinant", u"double", u"", Determinant, kMemberConst},
    {u"magnifyByVector", u"Matrix3D", u"Vector3D v", WithVector<Magnify, kMagnifyByVector>, 0},
    {u"magnifyOnVectorOf", u"Matrix3D", u"Vector3D v, double s", WithVector<MagnifyAlong, kMagnifyOnVectorOf>, 0},
    {u"rotateOnX", u"Matrix3D", u"double sin, double cos", InPlace<AxisTurn<&Matrix::RotateOnX>>, 0},
    {u"rotateOnY", u"Matrix3D", u"double sin, double cos", InPlace<AxisTurn<&Matrix::RotateOnY>>, 0},
    {u"rotateOnZ", u"Matrix3D", u"double sin, double cos", InPlace<AxisTurn<&Matrix::RotateOnZ>>, 0},
    {u"rotateOnVectorOf", u"Matrix3D", u"Vector3D v, double sin, double cos", WithVector<TurnAbout, kRotateOnVectorOf>, 0},
    {u"rotateByAngleOn", u"Matrix3D", u"Vector3D v", WithVector<TurnOntoZ, kRotateByAngleOn>, 0},
};

}  // namespace

void KSMatrix3DClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  KSClass* floatType = nullptr;
  if (KSClass::ReadTypeText(context, &tracer, u"float", floatType) == 0 && floatType)
    AddField(context, u"m", floatType, kAccessPublic, 9, nullptr, nullptr);
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
