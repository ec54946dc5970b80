// "Affine": fields with the identity as default image, vector mapping,
// inversion, three-point mapping, position and rotation.
#include "kavren/natives/image/ks_affine_class.h"
#include "kavren/natives/ks_native_method.h"

#include <cmath>
#include <cstring>

#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLAffine;
using MirelGL::S2DFloatVector;

// Binds a six-float 2D transform to script methods. Except in mappingOf, which builds its matrix
// from points alone, a method first gathers the six members into a local MGLAffine through
// ReadAffine. It then computes on that copy and either returns a fresh value or stores all six
// back through WriteAffine. Because the matrix travels by member name while point arrays travel as
// raw bytes, the two kinds of operand are checked differently. DefineMembers declares the fields
// and registers the method table.
KS_IMPLEMENT_OWNER_CLASS(KSAffineClass, KSStructuredPointerClass, "Kavren::KSAffineClass")

namespace {

using Args = KSContext::SArgList;

// Field order and the engine record's order are the same.
constexpr const char16_t* kFieldNames[6] = {u"a11", u"a21", u"a12", u"a22", u"a13", u"a23"};
// A packed vector is two 4-byte floats, x at offset 0 and y at offset 4. Array sizes and raw reads
// below depend on this stride.
constexpr uint32_t kVectorBytes = 8;
constexpr float kSingular = 1e-8f;

// Treats the six floats as an array starting at a11, so MGLAffine must keep them contiguous and in
// the order of kFieldNames. Reordering one without the other would swap coefficients silently.
float* Elements(MGLAffine& m) { return &m.a11; }
const float* Elements(const MGLAffine& m) { return &m.a11; }

Args ArgsOf(KSObject** arguments, int32_t count) { return Args(arguments, static_cast<uint32_t>(count)); }

// A Vector2D operand: a structure's two floats, else members x and y;
// false for null.
bool ReadVector(KSContext* context, KSObject* value, float& x, float& y) {
  // The order of tests matters: a structure is read from its bytes, and other objects fall through
  // to the lookup by name. A structure with fewer than 8 bytes left yields (0, 0) and still counts
  // as present.
  KSObject* object = value ? value->GetObject() : nullptr;
  if (!object) return false;
  if (auto* pointer = ks_cast<KSStructuredPointer>(object)) {
    const uint8_t* record = pointer->GetAddress(kVectorBytes);
    x = y = 0.0f;
    if (record) {
      std::memcpy(&x, record, 4);
      std::memcpy(&y, record + 4, 4);
    }
    return true;
  }
  x = static_cast<float>(context->GetNumberMember(object, u"x", 0.0, nullptr));
  y = static_cast<float>(context->GetNumberMember(object, u"y", 0.0, nullptr));
  // A failed member lookup is not reported to the script; the exception is dropped and the operand
  // is accepted.
  if (context->HasException()) context->ClearException();
  return true;
}

// Returns null with the pending exception cleared when the Vector2D object cannot be created, so
// callers pass the result straight on.
KSObject* NewVector(KSContext* context, float x, float y) {
  KSObject* vector = context->NewObjectByClassName(u"Vector2D", 1);
  if (!vector) {
    if (context->HasException()) context->ClearException();
    return nullptr;
  }
  context->SetNumberMember(vector, u"x", x);
  context->SetNumberMember(vector, u"y", y);
  return vector;
}

// The floats of a structure argument when it offers bytes from its
// position (the product formed in 64 bits), else null.
uint8_t* VectorArray(const Args& args, uint32_t index, uint64_t bytes) {
  // Rejects sizes that would be truncated by the 32-bit cast below. 536870911 vectors need
  // 4294967288 bytes and pass; one more needs 4294967296, which would wrap to 0.
  if (bytes > UINT32_MAX) return nullptr;
  KSObject* value = args.GetObject(index);
  auto* pointer = ks_cast<KSStructuredPointer>(value ? value->GetObject() : nullptr);
  if (!pointer) return nullptr;
  return args.GetBufferPointer(index, static_cast<uint32_t>(bytes));
}

KS_NATIVE(TransformVector) {
  Args args = ArgsOf(arguments, count);
  float x = 0.0f, y = 0.0f;
  if (!ReadVector(context, args.GetObject(0), x, y))
    return RaiseOnce(context, u"Affine.transformVector 引数が null です", u"NullPointerException");
  MGLAffine m;
  KSAffineClass::ReadAffine(context, m, self);
  // The sums are formed in double and narrowed once at the end, which loses less precision than
  // float steps when a large offset meets small products.
  const double tx = double(m.a11) * x + double(m.a12) * y + m.a13;
  const double ty = double(m.a21) * x + double(m.a22) * y + m.a23;
  return NewVector(context, static_cast<float>(tx), static_cast<float>(ty));
}
KS_NATIVE(TransformVectors) {
  Args args = ArgsOf(arguments, count);
  // A call without arguments gets -1 and fails the check below, while a missing third argument
  // counts as 0.
  const int64_t n = count > 0 ? args.GetInteger64(2, 0) : -1;
  const uint64_t bytes = n >= 0 ? static_cast<uint64_t>(n) * kVectorBytes : UINT64_MAX;
  // The limit of 2^32 on n rules out a count so large that the product with 8 wraps around in 64
  // bits; VectorArray then applies the tighter 32-bit limit.
  if (n < 0 || n > (int64_t{1} << 32) || !VectorArray(args, 0, bytes) || !VectorArray(args, 1, bytes))
    return RaiseOnce(context, u"Affine.transformVectors 引数が不正です");
  MGLAffine m;
  KSAffineClass::ReadAffine(context, m, self);
  // The members were read by name: the buffers are taken again after it.
  auto* dst = reinterpret_cast<S2DFloatVector*>(VectorArray(args, 0, bytes));
  auto* src = reinterpret_cast<const S2DFloatVector*>(VectorArray(args, 1, bytes));
  if (!dst || !src) return RaiseOnce(context, u"Affine.transformVectors 引数が不正です");
  if (n > 0) m.TransformPoints(dst, src, static_cast<uint32_t>(n));
  return nullptr;
}
KS_NATIVE(InverseOf) {
  Args args = ArgsOf(arguments, count);
  KSObject* value = args.GetObject(0);
  if (!value || !value->GetObject())
    return RaiseOnce(context, u"Affine.inverseOf 引数が null です", u"NullPointerException");
  MGLAffine a;
  // The source is copied in full before anything is written, so inverting an object into itself
  // works.
  KSAffineClass::ReadAffine(context, a, value);
  const float det = a.a22 * a.a11 - a.a21 * a.a12;
  const float k = (det > kSingular || det < -kSingular) ? 1.0f / det : det;
  MGLAffine b;
  // For a11=2, a22=4, a13=6, a23=8 and zeros elsewhere, det is 8 and k is 0.125. That gives
  // b.a11=0.5 and b.a22=0.25.
  b.a11 = a.a22 * k;
  b.a21 = -a.a21 * k;
  b.a12 = -a.a12 * k;
  b.a22 = a.a11 * k;
  // The offset is the old one sent through the new linear part and negated, so b.a11 to b.a22 must
  // be set first. In the example above it becomes (-3, -2), which takes (8, 12) back to (1, 1).
  b.a13 = -(b.a11 * a.a13 + b.a12 * a.a23);
  b.a23 = -(b.a21 * a.a13 + b.a22 * a.a23);
  KSAffineClass::WriteAffine(context, self, b);
  return nullptr;
}
KS_NATIVE(MappingOf) {
  Args args = ArgsOf(arguments, count);
  // Both operands must be structures with at least 24 bytes, three packed vectors, from their
  // position. The points are copied to locals, so the computation does not touch script memory.
  const uint8_t* dstBytes = VectorArray(args, 0, 3 * kVectorBytes);
  const uint8_t* srcBytes = VectorArray(args, 1, 3 * kVectorBytes);
  if (!dstBytes || !srcBytes) return RaiseOnce(context, u"Affine.mappingOf 引数が不正です", u"NullPointerException");
  S2DFloatVector dst[3], src[3];
  std::memcpy(static_cast<void*>(dst), dstBytes, sizeof dst);
  std::memcpy(static_cast<void*>(src), srcBytes, sizeof src);
  MGLAffine m;
  m.MappingOf(dst, src);
  KSAffineClass::WriteAffine(context, self, m);
  return nullptr;
}
KS_NATIVE(GetPosition) {
  (void)arguments;
  (void)count;
  MGLAffine m;
  KSAffineClass::ReadAffine(context, m, self);
  return NewVector(context, m.a13, m.a23);
}
KS_NATIVE(SetPosition) {
  Args args = ArgsOf(arguments, count);
  MGLAffine m;
  KSAffineClass::ReadAffine(context, m, self);
  // Replaces the offset and leaves the linear part as read. An omitted coordinate becomes 0; it
  // does not keep its former value.
  m.a13 = static_cast<float>(args.GetNumber(0, 0.0));
  m.a23 = static_cast<float>(args.GetNumber(1, 0.0));
  KSAffineClass::WriteAffine(context, self, m);
  return nullptr;
}
KS_NATIVE(IsRotation) {
  (void)arguments;
  (void)count;
  MGLAffine m;
  KSAffineClass::ReadAffine(context, m, self);
  // True as soon as one of the four linear coefficients is more than 1e-5 away from the identity;
  // the offset has no influence.
  const bool turned = std::fabs(m.a22 - 1.0f) > 1e-5f || std::fabs(m.a11 - 1.0f) > 1e-5f || std::fabs(m.a21) > 1e-5f ||
                      std::fabs(m.a12) > 1e-5f;
  return context->NewBoolean(turned ? 1 : 0);
}
KS_NATIVE(SetRotation) {
  Args args = ArgsOf(arguments, count);
  MGLAffine m;
  KSAffineClass::ReadAffine(context, m, self);
  const double rad = args.GetNumber(0, 0.0);
  // Overwrites the whole linear part, so an earlier scale or shear is lost while the offset stays.
  // With rad = π/2 the matrix is about a11=0, a21=1, a12=-1, a22=0 and sends (1, 0) to (0, 1).
  m.a11 = static_cast<float>(std::cos(rad));
  m.a21 = static_cast<float>(std::sin(rad));
  m.a12 = static_cast<float>(-std::sin(rad));
  m.a22 = static_cast<float>(std::cos(rad));
  KSAffineClass::WriteAffine(context, self, m);
  return nullptr;
}

// Entries marked kMemberConst do not write to this object; transformVectors qualifies because its
// output goes to vDst.
const KSNativeMember kMethods[] = {
    {u"transformVector", u"Vector2D", u"Vector2D v", TransformVector, kMemberConst},
    {u"transformVectors", nullptr, u"Vector2D vDst, Vector2D vSrc, int count", TransformVectors, kMemberConst},
    {u"inverseOf", nullptr, u"Affine af", InverseOf, 0},
    {u"mappingOf", nullptr, u"Vector2D vDst, Vector2D vSrc", MappingOf, 0},
    {u"getPosition", u"Vector2D", u"", GetPosition, kMemberConst},
    {u"setPosition", nullptr, u"double x = 0, double y = 0", SetPosition, 0},
    {u"isRotation", u"boolean", u"", IsRotation, kMemberConst},
    {u"setRotation", nullptr, u"double rad = 0", SetRotation, 0},
};

}  // namespace

// A null value gives six zeros, not the identity. Exceptions from the lookups are cleared after
// the loop, so callers need no check of their own.
void KSAffineClass::ReadAffine(KSContext* context, MGLAffine& affine, KSObject* value) {
  KSObject* object = value ? value->GetObject() : nullptr;
  float* elements = Elements(affine);
  for (int i = 0; i < 6; ++i)
    elements[i] = object ? static_cast<float>(context->GetNumberMember(object, kFieldNames[i], 0.0, nullptr)) : 0.0f;
  if (context->HasException()) context->ClearException();
}

// Does nothing for a null target. The six stores are separate, so a failing one does not stop the
// rest, and its exception is cleared.
void KSAffineClass::WriteAffine(KSContext* context, KSObject* value, const MGLAffine& affine) {
  KSObject* object = value ? value->GetObject() : nullptr;
  if (!object) return;
  const float* elements = Elements(affine);
  for (int i = 0; i < 6; ++i) context->SetNumberMember(object, kFieldNames[i], elements[i]);
  if (context->HasException()) context->ClearException();
}

void KSAffineClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  // The identity is the default image: a11 and a22 default to 1.
  KSClass* floatType = nullptr;
  // If the float type cannot be resolved, the fields are skipped but the methods are still
  // declared.
  if (KSClass::ReadTypeText(context, &tracer, u"float", floatType) == 0 && floatType) {
    // One number object serves as the default of a11 (index 0) and a22 (index 3). It is released
    // after the loop, once the last AddField call is done with it.
    KSObject* one = context->NewNumber(1.0);
    for (int i = 0; i < 6; ++i)
      AddField(context, kFieldNames[i], floatType, kAccessPublic, 0, (i == 0 || i == 3) ? one : nullptr, nullptr);
    context->ReleaseObject(one);
  }
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
