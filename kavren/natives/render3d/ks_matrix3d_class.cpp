// "Matrix3D" {float m[9]}, rows one after another: the record of
// S3DPackedFloatMatrix. A fresh record is the zero matrix. Vectors are
// columns; "mul" with a matrix gives this m.
#include <cmath>
#include <cstdint>

#include "common/mirelgl/s3d_float_quaternion.h"
#include "common/mirelgl/s3d_packed_float_matrix.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "kavren/natives/render3d/ks_3d_value_classes.h"
#include "kavren/natives/render3d/ks_3d_value_natives.h"
#include "kavren/natives/render3d/ks_matrix_natives.h"
#include "system/s_parser_error.h"

namespace Kavren {

KS_NATIVE_CLASS_RECORD(KSMatrix3DClass, KSStructuredPointerClass)

namespace {

using MirelGL::S3DFloatMatrix;
using MirelGL::S3DFloatQuaternion;
using MirelGL::S3DFloatVector;
using MirelGL::S3DPackedFloatMatrix;
using MirelGL::S4DFloatVector;
using Args = KSContext::SArgList;
using Matrix = S3DPackedFloatMatrix;

constexpr const char16_t* kName = u"Matrix3D";
constexpr uint32_t kBytes = sizeof(Matrix);
// The shared natives' view of this class.
struct Record {
  using Value = Matrix;
  using Vector = S3DFloatVector;
  static constexpr const char16_t* kScriptName = kName;
  static constexpr const char16_t* kVectorName = u"Vector3D";
};
using namespace Value3D;
constexpr uint32_t kVectorBytes = sizeof(S3DFloatVector);

uint8_t* This(KSContext* context, KSObject* self) { return Check3DValueThis(context, self, kName, kBytes); }

KSObject* ConstructElements(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = ConstructStructure(context, self, kName, kBytes);
  if (!record) return nullptr;
  Matrix m;
  for (uint32_t k = 0; k < 9; ++k) m.m[k / 3][k % 3] = static_cast<float>(ArgumentNumber(arguments, count, k));
  Store(record, m);
  return nullptr;
}

constexpr const char16_t* kBadConstructorArgument = u"Matrix3D 構造体情報の引数が不正です";

// The columns read so far stay, zeros after them, when one is missing.
KSObject* ConstructColumns(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = ConstructStructure(context, self, kName, kBytes);
  if (!record) return nullptr;
  Matrix m;
  for (uint32_t j = 0; j < 3; ++j) {
    const uint8_t* column = ArgumentBytes(arguments, count, j, kVectorBytes);
    if (!column) {
      Store(record, m);
      return RaiseOnce(context, kBadConstructorArgument);
    }
    m.SetColumn(static_cast<int>(j), Load<S3DFloatVector>(column));
  }
  Store(record, m);
  return nullptr;
}

KSObject* ConstructRotation(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* source = ArgumentBytes(arguments, count, 0, sizeof(S3DFloatQuaternion));
  if (!source) return RaiseOnce(context, kBadConstructorArgument);
  S3DFloatMatrix padded;
  Load<S3DFloatQuaternion>(source).GetMatrix(padded);
  Matrix m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = padded.m[i][j];
  uint8_t* record = ConstructStructure(context, self, kName, kBytes);
  if (record) Store(record, m);
  return nullptr;
}

void Divide(Matrix& m, KSObject** a, int32_t n) { m /= static_cast<float>(ArgumentNumber(a, n, 0)); }
void Transpose(Matrix& m, KSObject**, int32_t) { m = m.GetTransposed(); }
void Invert(Matrix& m, KSObject**, int32_t) { m = m.GetInverse(); }
template <void (Matrix::*Rotate)(double, double)>
void AxisTurn(Matrix& m, KSObject** a, int32_t n) {
  (m.*Rotate)(ArgumentNumber(a, n, 0), ArgumentNumber(a, n, 1));
}

// The in-place operations on a Vector3D argument (index 0).
template <void (*Apply)(Matrix&, const S3DFloatVector&, KSObject**, int32_t), const char16_t* Name>
KSObject* WithVector(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  const uint8_t* v = ArgumentBytes(arguments, count, 0, kVectorBytes);
  if (!v) return RaiseInvalid3DArgument(context, kName, Name);
  Matrix m = Load<Matrix>(record);
  Apply(m, Load<S3DFloatVector>(v), arguments, count);
  Store(record, m);
  return ReturnSelf(self);
}

void Magnify(Matrix& m, const S3DFloatVector& v, KSObject**, int32_t) { m.MagnifyByVector(v); }
void MagnifyAlong(Matrix& m, const S3DFloatVector& v, KSObject** a, int32_t n) {
  m.MagnifyOnVectorOf(v, static_cast<float>(ArgumentNumber(a, n, 1)));
}
void TurnAbout(Matrix& m, const S3DFloatVector& v, KSObject** a, int32_t n) {
  m.RotateOnVectorOf(v, ArgumentNumber(a, n, 1), ArgumentNumber(a, n, 2));
}
void TurnOntoZ(Matrix& m, const S3DFloatVector& v, KSObject**, int32_t) { m.RotateByAngleOn(v); }

// this = this (the turn of the z axis onto v): the Y turn in the xz plane,
// then the X turn by the height, each skipped at lengths not above 1e-10.
void TurnZOnto(Matrix& m, const S3DFloatVector& v, KSObject**, int32_t) {
  constexpr double kTurnEpsilon = 1e-10;
  const float l = Matrix::RootOfSquares(v.x, v.z, 0.0f);
  const float h = Matrix::RootOfSquares(v.x, v.z, v.y);
  if (l > kTurnEpsilon) m.RotateOnY(v.x / l, v.z / l);
  if (h > kTurnEpsilon) m.RotateOnX(v.y / h, l / h);
}

Matrix TurnOntoZAxis(const S3DFloatVector& v) {
  Matrix r(1.0f, 1.0f, 1.0f);
  r.RotateByAngleOn(v);
  return r;
}

S3DFloatVector Unit(S3DFloatVector v) {
  if (v.Length() > 0.0) v.Normalize();
  return v;
}

// this = the rotation turning the direction of v0 into that of v1.
Matrix RotationBetween(const S3DFloatVector& v0, const S3DFloatVector& v1) {
  constexpr double kParallelEpsilon = 1e-8;
  const S3DFloatVector n = v0.ExteriorProduct(v1);
  if (n.Length() > kParallelEpsilon) {
    const Matrix r = TurnOntoZAxis(Unit(n));
    const S3DFloatVector a = r * Unit(v0), b = r * Unit(v1);
    const float c = a.x * b.x + a.y * b.y, s = a.x * b.y - b.x * a.y;
    Matrix m = r.GetInverse();
    m *= Matrix(c, -s, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 1.0f);
    m *= r;
    return m;
  }
  if (v0.InnerProduct(v1) < 0.0f) {
    const Matrix r = TurnOntoZAxis(v0);
    Matrix m = r.GetInverse();
    m *= Matrix(-1.0f, 1.0f, -1.0f);
    m *= r;
    return m;
  }
  return Matrix(1.0f, 1.0f, 1.0f);
}

KSObject* VectorRotationOf(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  const uint8_t* a = ArgumentBytes(arguments, count, 0, kVectorBytes);
  const uint8_t* b = ArgumentBytes(arguments, count, 1, kVectorBytes);
  if (!a || !b) return RaiseInvalid3DArgument(context, kName, u"vectorRotationOf");
  Store(record, RotationBetween(Load<S3DFloatVector>(a), Load<S3DFloatVector>(b)));
  return ReturnSelf(self);
}

KSObject* CameraAngleOf(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  const uint8_t* target = ArgumentBytes(arguments, count, 0, kVectorBytes);
  const uint8_t* view = ArgumentBytes(arguments, count, 1, kVectorBytes);
  const uint8_t* top = ArgumentBytes(arguments, count, 2, kVectorBytes);
  if (!target || !view || !top) return RaiseInvalid3DArgument(context, kName, u"cameraAngleOf");
  const S3DFloatVector eye = Load<S3DFloatVector>(view), up = Load<S3DFloatVector>(top);
  Matrix m = TurnOntoZAxis(Load<S3DFloatVector>(target) - eye);
  const float g = m.m[0][0] * up.x + m.m[0][1] * up.y + m.m[0][2] * up.z;
  const float k = m.m[1][0] * up.x + m.m[1][1] * up.y + m.m[1][2] * up.z;
  const float l = Matrix::RootOfSquares(g, k, 0.0f);
  if (l > 1e-8) {
    const double gd = g, kd = k, ld = l;
    const auto a = static_cast<float>(-kd / ld), b = static_cast<float>(gd / ld);
    Matrix w(a, b, 0.0f, -b, a, 0.0f, 0.0f, 0.0f, 1.0f);
    w *= m;
    m = w;
  }
  Store(record, m);
  const S3DFloatVector camera = m * eye;
  return New3DValue(context, u"Vector3D", &camera, sizeof camera);
}

// dst[i] = M src[i] + offset over count elements 16 bytes apart, each
// fourth float copied. The byte counts are formed in 64 bits and checked
// against what each pointer gives; a negative count is refused.
KSObject* TransformVectors(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  constexpr uint64_t kStride = 16;
  const uint8_t* record = This(context, self);
  if (!record) return nullptr;
  const Args args(arguments, static_cast<uint32_t>(count));
  const int64_t n = args.GetInteger64(2, 0);
  // Counts past the 32-bit byte range are refused before the product,
  // which could wrap to a small size.
  const bool fits = n >= 0 && static_cast<uint64_t>(n) <= UINT32_MAX / kStride;
  const uint64_t bytes = fits ? static_cast<uint64_t>(n) * kStride : 0;
  uint8_t* dst = fits ? args.GetBufferPointer(0, static_cast<uint32_t>(bytes)) : nullptr;
  const uint8_t* src = dst ? args.GetBufferPointer(1, static_cast<uint32_t>(bytes)) : nullptr;
  if (!src) return RaiseInvalid3DArgument(context, kName, u"transformVectors");
  S3DFloatVector offset;
  if (const uint8_t* o = args.GetBufferPointer(3, kVectorBytes)) offset = Load<S3DFloatVector>(o);
  const Matrix m = Load<Matrix>(record);
  for (uint64_t i = 0; i < static_cast<uint64_t>(n); ++i) {
    S4DFloatVector v = Load<S4DFloatVector>(src + i * kStride);
    const S3DFloatVector r = m * S3DFloatVector{v.x, v.y, v.z} + offset;
    v.x = r.x;
    v.y = r.y;
    v.z = r.z;
    Store(dst + i * kStride, v);
  }
  return nullptr;
}

KSObject* Determinant(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  const uint8_t* record = This(context, self);
  return record ? context->NewNumber(static_cast<double>(Load<Matrix>(record).Determinant())) : nullptr;
}

constexpr char16_t kMagnifyByVector[] = u"magnifyByVector";
constexpr char16_t kMagnifyOnVectorOf[] = u"magnifyOnVectorOf";
constexpr char16_t kRotateOnVectorOf[] = u"rotateOnVectorOf";
constexpr char16_t kRotateByAngleOn[] = u"rotateByAngleOn";
constexpr char16_t kRotateForAngle[] = u"rotateForAngle";

const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr,
     u"double m11, double m12, double m13, double m21, double m22, double m23, double m31, double m32, double m33",
     ConstructElements, 0},
    {u"<init>", nullptr, u"Vector3D v0, Vector3D v1, Vector3D v2", ConstructColumns, 0},
    {u"<init>", nullptr, u"Quaternion q", ConstructRotation, 0},
};

const KSNativeMember kMethods[] = {
    {u"equals", u"boolean", u"Matrix3D m", Equals<Record>, kMemberConst},
    {u"clone", u"Matrix3D", u"", Clone<Record>, kMemberConst},
    {u"copy", u"Matrix3D", u"Matrix3D m", Combine<Record, Op::kCopy>, 0},
    {u"add", u"Matrix3D", u"Matrix3D m", Combine<Record, Op::kAdd>, 0},
    {u"sub", u"Matrix3D", u"Matrix3D m", Combine<Record, Op::kSub>, 0},
    {u"mul", u"Matrix3D", u"Matrix3D m", Combine<Record, Op::kMul>, 0},
    {u"mul", u"Vector3D", u"Vector3D v", MulVector<Record>, kMemberConst},
    {u"div", u"Matrix3D", u"double s", InPlace<Record, Divide>, 0},
    {u"transpose", u"Matrix3D", u"", InPlace<Record, Transpose>, 0},
    {u"inverse", u"Matrix3D", u"", InPlace<Record, Invert>, 0},
    {u"determinant", u"double", u"", Determinant, kMemberConst},
    {u"magnifyByVector", u"Matrix3D", u"Vector3D v", WithVector<Magnify, kMagnifyByVector>, 0},
    {u"magnifyOnVectorOf", u"Matrix3D", u"Vector3D v, double s", WithVector<MagnifyAlong, kMagnifyOnVectorOf>, 0},
    {u"rotateOnX", u"Matrix3D", u"double sin, double cos", InPlace<Record, AxisTurn<&Matrix::RotateOnX>>, 0},
    {u"rotateOnY", u"Matrix3D", u"double sin, double cos", InPlace<Record, AxisTurn<&Matrix::RotateOnY>>, 0},
    {u"rotateOnZ", u"Matrix3D", u"double sin, double cos", InPlace<Record, AxisTurn<&Matrix::RotateOnZ>>, 0},
    {u"rotateOnVectorOf", u"Matrix3D", u"Vector3D v, double sin, double cos", WithVector<TurnAbout, kRotateOnVectorOf>, 0},
    {u"rotateByAngleOn", u"Matrix3D", u"Vector3D v", WithVector<TurnOntoZ, kRotateByAngleOn>, 0},
    {u"rotateForAngle", u"Matrix3D", u"Vector3D v", WithVector<TurnZOnto, kRotateForAngle>, 0},
    {u"vectorRotationOf", u"Matrix3D", u"Vector3D v0, Vector3D v1", VectorRotationOf, 0},
    {u"cameraAngleOf", u"Vector3D", u"Vector3D vTarget, Vector3D vView, Vector3D vTop", CameraAngleOf, 0},
    {u"transformVectors", nullptr, u"Vector3D vDst, Vector3D vSrc, int count, Vector3D vOffset = null",
     TransformVectors, 0},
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
