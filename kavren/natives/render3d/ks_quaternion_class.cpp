// "Quaternion" {q0, q1, q2, q3}, scalar first: the record of
// S3DFloatQuaternion. Matrices are "Matrix3D" records, the nine floats of
// S3DPackedFloatMatrix.
#include <cmath>

#include "common/mirelgl/s3d_float_quaternion.h"
#include "common/mirelgl/s3d_packed_float_matrix.h"
#include "kavren/natives/render3d/ks_3d_value_classes.h"
#include "kavren/natives/render3d/ks_3d_value_natives.h"
#include "system/s_parser_error.h"

namespace Kavren {

// Gives scripts a quaternion value class whose natives work on one small float record held by the
// script object. The methods first resolve the receiver's record, then check the arguments they
// need, compute on local copies and store the finished value. Methods that change the receiver
// return it, so calls can be chained, while queries return a number or fill the caller's buffer.
// The tables near the end bind script signatures to these functions, and DefineMembers registers
// the tables.
KS_NATIVE_CLASS_RECORD(KSQuaternionClass, KSStructuredPointerClass)

namespace {

using MirelGL::S3DFloatMatrix;
using MirelGL::S3DFloatQuaternion;
using MirelGL::S3DFloatVector;
using MirelGL::S3DPackedFloatMatrix;
using Args = KSContext::SArgList;

constexpr const char16_t* kName = u"Quaternion";
// Used both to create the buffer of a new object and to check receivers and quaternion arguments,
// so the sizes cannot drift apart.
constexpr uint32_t kBytes = sizeof(S3DFloatQuaternion);
// The shared natives' view of this class.
struct Record {
  using Value = S3DFloatQuaternion;
  static constexpr const char16_t* kScriptName = kName;
};
using namespace Value3D;
// Compared with the squared inner product in Interpolate, so products near 1 and near -1 both
// count as the same rotation. The angle at the limit is about 0.00001 radian.
constexpr double kSameRotation = 0.9999999999;

// Reads a whole nine-float matrix, so the caller must already have checked that this many bytes
// are there; both callers do.
S3DFloatQuaternion FromMatrix(const uint8_t* bytes) {
  S3DFloatQuaternion q;
  q.SetMatrix(Load<S3DPackedFloatMatrix>(bytes));
  return q;
}

S3DPackedFloatMatrix ToMatrix(const S3DFloatQuaternion& q) {
  // GetMatrix fills rows of four floats, whereas the script record packs three to a row. Copying
  // the padded matrix as one block would shift the second and third rows, hence the element loop.
  S3DFloatMatrix padded;
  q.GetMatrix(padded);
  S3DPackedFloatMatrix m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = padded.m[i][j];
  return m;
}

KSObject* ConstructComponents(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  // Null means no record was set up for `this`, and nothing is stored.
  uint8_t* record = ConstructStructure(context, self, kName, kBytes);
  if (!record) return nullptr;
  Store(record, S3DFloatQuaternion(ArgumentNumber(arguments, count, 0), ArgumentNumber(arguments, count, 1),
                                   ArgumentNumber(arguments, count, 2), ArgumentNumber(arguments, count, 3)));
  return nullptr;
}

// The one-argument constructors read their argument before `this` gets its
// buffer; a missing or short one gives `this` none.
template <uint32_t ArgumentBytesNeeded>
KSObject* ConstructFrom(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  // One template serves two overloads, and the size it is instantiated with is also the length the
  // argument must have.
  const uint8_t* source = ArgumentBytes(arguments, count, 0, ArgumentBytesNeeded);
  if (!source) return RaiseOnce(context, u"Quaternion 構築関数の引数が null です");
  // The size selects how the bytes are read: the quaternion's own size loads them directly, the
  // other instantiation converts a matrix. This works because the two records differ in size.
  const S3DFloatQuaternion q = ArgumentBytesNeeded == kBytes ? Load<S3DFloatQuaternion>(source) : FromMatrix(source);
  uint8_t* record = ConstructStructure(context, self, kName, kBytes);
  if (record) Store(record, q);
  return nullptr;
}

// Null means the receiver has no usable record; callers then return null before looking at their
// arguments or writing anything.
uint8_t* This(KSContext* context, KSObject* self) { return Check3DValueThis(context, self, kName, kBytes); }

template <bool Divide>
KSObject* Scale(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  // The factor is narrowed to float before use. For "div" with 4 the factor is 0.25, so (1, 2, 3,
  // 4) becomes (0.25, 0.5, 0.75, 1).
  const auto s = static_cast<float>(ArgumentNumber(arguments, count, 0));
  // "div" multiplies by the float reciprocal.
  Store(record, Load<S3DFloatQuaternion>(record) * (Divide ? 1.0f / s : s));
  return ReturnSelf(self);
}

KSObject* Norm(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  const uint8_t* record = This(context, self);
  return record ? context->NewNumber(static_cast<double>(Load<S3DFloatQuaternion>(record).Norm())) : nullptr;
}

KSObject* Normalize(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  auto q = Load<S3DFloatQuaternion>(record);
  q.Normalize();
  Store(record, q);
  return ReturnSelf(self);
}

KSObject* InnerProduct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* record = This(context, self);
  if (!record) return nullptr;
  // The receiver is checked before the argument, so a call with both unusable ends at the
  // receiver.
  const uint8_t* other = ArgumentBytes(arguments, count, 0, kBytes);
  if (!other) return RaiseInvalid3DArgument(context, kName, u"innerProduct");
  return context->NewNumber(
      static_cast<double>(Load<S3DFloatQuaternion>(record).InnerProduct(Load<S3DFloatQuaternion>(other))));
}

KSObject* Inverse(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  const auto q = Load<S3DFloatQuaternion>(record);
  // The conjugate over the length (not its square): -2 (q0, -q1, -q2, -q3)
  // times (float)(-0.5 / L); a zero quaternion gives NaNs.
  const float k = static_cast<float>(-0.5 / static_cast<double>(q.Norm()));
  // The scalar part is negated here and the vector part is not; the negative k then flips all four
  // signs, which leaves the conjugate. With (0, 2, 0, 0) the length is 2, k is -0.25, twice is (0,
  // 4, 0, 0) and the stored result is (0, -1, 0, 0).
  const S3DFloatQuaternion twice(-2.0f * q.q0, 2.0f * q.q1, 2.0f * q.q2, 2.0f * q.q3);
  Store(record, twice * k);
  return ReturnSelf(self);
}

KSObject* ToMatrixMethod(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* record = This(context, self);
  if (!record) return nullptr;
  // A writable pointer is needed because the matrix is an output: the result goes into the
  // caller's buffer and the receiver stays as it was.
  uint8_t* target = Args(arguments, static_cast<uint32_t>(count)).GetBufferPointer(0, sizeof(S3DPackedFloatMatrix));
  if (!target) return RaiseInvalid3DArgument(context, kName, u"toMatrix");
  Store(target, ToMatrix(Load<S3DFloatQuaternion>(record)));
  // The returned object is the caller's own argument, not one created here, so the result takes a
  // reference of its own.
  return KSObject::AddRef(Args(arguments, static_cast<uint32_t>(count)).GetObject(0));
}

KSObject* FromMatrixMethod(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  // Checked before the store, so a missing or short matrix leaves the receiver unchanged.
  const uint8_t* source = ArgumentBytes(arguments, count, 0, sizeof(S3DPackedFloatMatrix));
  if (!source) return RaiseInvalid3DArgument(context, kName, u"fromMatrix");
  Store(record, FromMatrix(source));
  return ReturnSelf(self);
}

KSObject* GetRodrigues(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* record = This(context, self);
  if (!record) return nullptr;
  // The axis buffer is checked before the angle is computed, because the method has two results:
  // the axis written here and the angle returned as a number.
  uint8_t* axisBytes = Args(arguments, static_cast<uint32_t>(count)).GetBufferPointer(0, sizeof(S3DFloatVector));
  if (!axisBytes) return RaiseInvalid3DArgument(context, kName, u"getRodriguesRotaion");
  S3DFloatVector axis;
  const double angle = Load<S3DFloatQuaternion>(record).GetRodriguesRotation(axis);
  Store(axisBytes, axis);
  return context->NewNumber(angle);
}

KSObject* SetRodrigues(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  const uint8_t* axisBytes = ArgumentBytes(arguments, count, 0, sizeof(S3DFloatVector));
  if (!axisBytes) return RaiseInvalid3DArgument(context, kName, u"setRodriguesRotaion");
  // A quaternion holds the sine and cosine of half the angle. For pi about (0, 0, 2), h is about
  // 1.5708, s is 1, c is about 0 and the axis is scaled to (0, 0, 1), giving about (0, 0, 0, 1). A
  // zero axis leaves (c, 0, 0, 0).
  const float h = static_cast<float>(ArgumentNumber(arguments, count, 1)) * 0.5f;
  const auto s = static_cast<float>(std::sin(static_cast<double>(h)));
  const auto c = static_cast<float>(std::cos(static_cast<double>(h)));
  // The unit axis (a zero one kept): times (float)(1 / length), in double
  // where the float sum of squares leaves the normal range.
  S3DFloatVector axis = Load<S3DFloatVector>(axisBytes);
  axis.Normalize();
  Store(record, S3DFloatQuaternion(c, axis.x * s, axis.y * s, axis.z * s));
  return ReturnSelf(self);
}

template <bool Spherical>
KSObject* Interpolate(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = This(context, self);
  if (!record) return nullptr;
  const uint8_t* a = ArgumentBytes(arguments, count, 0, kBytes);
  const uint8_t* b = ArgumentBytes(arguments, count, 1, kBytes);
  if (!a || !b) return RaiseInvalid3DArgument(context, kName, Spherical ? u"slerp" : u"lerp");
  // Both inputs are copied before the receiver is written, so either may be the receiver itself,
  // as in q.lerp(q, other, t).
  const auto first = Load<S3DFloatQuaternion>(a), second = Load<S3DFloatQuaternion>(b);
  const auto t = static_cast<float>(ArgumentNumber(arguments, count, 2));
  S3DFloatQuaternion r;
  if constexpr (Spherical) {
    double c = static_cast<double>(first.InnerProduct(second));
    // Leaves with the first input as it stands, without normalizing and whatever t is. This avoids
    // dividing by a sine close to zero below, and since products beyond 1 in size also leave here,
    // acos gets a value in its domain.
    if (c * c >= kSameRotation) {
      Store(record, first);
      return ReturnSelf(self);
    }
    // q and -q are the same rotation. When the product is negative, the first input's weight
    // changes sign so that the path takes the shorter way round.
    double sign = 1.0;
    if (c < 0.0) {
      sign = -1.0;
      c = -c;
    }
    const double theta = std::acos(c), k = 1.0 / std::sin(theta), td = t;
    // For (1, 0, 0, 0) and (0, 1, 0, 0) at t = 0.5, theta is pi / 2 and both weights are about
    // 0.7071, giving (0.7071, 0.7071, 0, 0).
    const double wa = std::sin((1.0 - td) * theta) * k * sign, wb = std::sin(td * theta) * k;
    r = S3DFloatQuaternion(first.q0 * wa + second.q0 * wb, first.q1 * wa + second.q1 * wb,
                           first.q2 * wa + second.q2 * wb, first.q3 * wa + second.q3 * wb);
  } else {
    // The same shorter-way rule as in slerp: with t = 0.25 and a negative product the weights are
    // -0.75 and 0.25.
    float d = 1.0f - t;
    if (first.InnerProduct(second) < 0.0f) d = -d;
    r = first * d;
    r += second * t;
  }
  // A linear blend falls inside the unit sphere: halfway between (1, 0, 0, 0) and (0, 1, 0, 0) it
  // is (0.5, 0.5, 0, 0), which is scaled here to (0.7071, 0.7071, 0, 0).
  r.Normalize();
  Store(record, r);
  return ReturnSelf(self);
}

// The order and the float type must follow the engine record, because the natives copy the record
// as a block rather than field by field.
const KSNativeField kFields[] = {{u"q0", u"float"}, {u"q1", u"float"}, {u"q2", u"float"}, {u"q3", u"float"}};
const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr, u"double q0, double q1, double a2, double q3", ConstructComponents, 0},
    {u"<init>", nullptr, u"Quaternion q", ConstructFrom<kBytes>, 0},
    {u"<init>", nullptr, u"Matrix3D mat3", ConstructFrom<sizeof(S3DPackedFloatMatrix)>, 0},
};
// Scripts bind to these names exactly as spelled, "Rotaion" included, so respelling one breaks its
// callers. The two "mul" rows differ in parameter type. kMemberConst marks methods that leave the
// receiver unchanged; toMatrix has it because it writes to its argument.
const KSNativeMember kMethods[] = {
    {u"equals", u"boolean", u"Quaternion q", Equals<Record>, kMemberConst},
    {u"clone", u"Quaternion", u"", Clone<Record>, kMemberConst},
    {u"copy", u"Quaternion", u"Quaternion q", Combine<Record, Op::kCopy>, 0},
    {u"add", u"Quaternion", u"Quaternion q", Combine<Record, Op::kAdd>, 0},
    {u"sub", u"Quaternion", u"Quaternion q", Combine<Record, Op::kSub>, 0},
    {u"mul", u"Quaternion", u"Quaternion q", Combine<Record, Op::kMul>, 0},
    {u"mul", u"Quaternion", u"double s", Scale<false>, 0},
    {u"div", u"Quaternion", u"double s", Scale<true>, 0},
    {u"norm", u"double", u"", Norm, kMemberConst},
    {u"normalize", u"Quaternion", u"", Normalize, 0},
    {u"innerProduct", u"double", u"Quaternion q", InnerProduct, kMemberConst},
    // Not const: it replaces `this`, which a const reference must not allow.
    {u"inverse", u"Quaternion", u"", Inverse, 0},
    {u"toMatrix", u"Matrix3D", u"Matrix3D mat3", ToMatrixMethod, kMemberConst},
    {u"fromMatrix", u"Quaternion", u"Matrix3D mat3", FromMatrixMethod, 0},
    {u"getRodriguesRotaion", u"double", u"Vector3D v", GetRodrigues, kMemberConst},
    {u"setRodriguesRotaion", u"Quaternion", u"Vector3D v, double rad", SetRodrigues, 0},
    {u"lerp", u"Quaternion", u"Quaternion q0, Quaternion q1, double t", Interpolate<false>, 0},
    {u"slerp", u"Quaternion", u"Quaternion q0, Quaternion q1, double t", Interpolate<true>, 0},
};

}  // namespace

// Without a context nothing is declared. RowCount takes the table lengths, so a new row needs no
// count changed here.
void KSQuaternionClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kFields, RowCount(kFields));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
