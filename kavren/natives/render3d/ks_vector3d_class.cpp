// "Vector3D" and "Vector3D4": records of S3DFloatVector and S4DFloatVector,
// changed in place by the engine's single-precision operations. Lengths
// are the double root of the float sum of squares; "absolute" returns it
// unrounded.
#include <cstring>

#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "kavren/natives/render3d/ks_3d_value_classes.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"

namespace Kavren {

// Keeps vectors as raw float bytes inside script structures and does the arithmetic on copies. A
// method usually checks the receiver, copies its record into an engine value, works on that, and
// then either stores it back and returns the receiver or builds a new object. Vector3D4 inherits
// the layout of Vector3D and adds w behind it, so inherited three-float methods work on the first
// 12 of its 16 bytes. For that inheritance Vector3D has to be known to the machine before
// Vector3D4 is initialized.
KS_NATIVE_CLASS_RECORD(KSVector3DClass, KSStructuredPointerClass)
KS_IMPLEMENT_OWNER_CLASS(KSVector3D4Class, KSStructuredPointerClass, "Kavren::KSVector3D4Class")

uint8_t* Check3DValueThis(KSContext* context, KSObject* self, const char16_t* scriptName, uint32_t size) {
  // Two failures are told apart: a receiver that is no structured pointer at all, and one whose
  // address does not offer the wanted size. Either way an exception is raised here, so a caller
  // that gets null returns without raising another.
  auto* pointer = ks_cast<KSStructuredPointer>(self ? self->GetObject() : nullptr);
  if (pointer) {
    if (uint8_t* record = pointer->GetAddress(size)) return record;
    MSystem::SString text(scriptName);
    text += u" の this ポインタが有効ではありません";
    RaiseOnce(context, text.GetString());
    return nullptr;
  }
  RaiseOnce(context, FormatReceiverError(KSReceiverForm::kBare, scriptName, nullptr).GetString());
  return nullptr;
}

// The text is joined from class and method, for example "Vector3D.add" followed by the message.
// The result of RaiseOnce is handed back so that a method can return this call directly.
KSObject* RaiseInvalid3DArgument(KSContext* context, const char16_t* scriptName, const char16_t* method) {
  MSystem::SString text(scriptName);
  text += u".";
  text += method;
  text += u" 関数の引数が不正です";
  return RaiseOnce(context, text.GetString());
}

// The class is found by its script name, and the bytes then overwrite whatever the new object
// started with. If no record of the wanted size can be had, the object is released and the caller
// gets null; otherwise the new reference is the caller's.
KSObject* New3DValue(KSContext* context, const char16_t* scriptName, const void* bytes, uint32_t size) {
  KSObject* value = context->NewObjectByClassName(scriptName, 1);
  uint8_t* record = StructureRecord(value, size);
  if (!record) {
    context->ReleaseObject(value);
    return nullptr;
  }
  std::memcpy(record, bytes, size);
  return value;
}

namespace {

using MirelGL::S3DFloatVector;
using MirelGL::S4DFloatVector;
using Args = KSContext::SArgList;

// These names serve three purposes: error texts, the class for new objects, and the path under
// which Vector3D4 looks for its base. They have to match the names the classes are registered
// under.
constexpr const char16_t* kVector3 = u"Vector3D";
constexpr const char16_t* kVector4 = u"Vector3D4";

// A record copied out and back: the buffer holds no C++ object, and its
// position need not be aligned for one.
template <class Value>
struct Record {
  uint8_t* bytes = nullptr;
  Value value{};
  // The test is on the address and not on the numbers, so a zero vector still counts as present.
  explicit operator bool() const { return bytes != nullptr; }
  // Needs a non-null address, so callers test the record first. It writes through the pointer and
  // leaves the Record itself unchanged, which is why it can be const.
  void Store() const { std::memcpy(bytes, &value, sizeof(Value)); }
};

template <class Value>
Record<Value> ThisRecord(KSContext* context, KSObject* self, const char16_t* name) {
  Record<Value> r;
  r.bytes = Check3DValueThis(context, self, name, sizeof(Value));
  if (r.bytes) std::memcpy(&r.value, r.bytes, sizeof(Value));
  return r;
}

template <class Value>
Record<Value> ArgumentRecord(KSObject** arguments, int32_t count, uint32_t index) {
  Record<Value> r;
  // No exception is raised here; equals reads a missing record as "not equal" while the arithmetic
  // methods raise. The size is a minimum: a Vector3D4 has enough bytes where a Vector3D is wanted,
  // but not the other way round.
  r.bytes = Args(arguments, static_cast<uint32_t>(count)).GetBufferPointer(index, sizeof(Value));
  if (r.bytes) std::memcpy(&r.value, r.bytes, sizeof(Value));
  return r;
}

float FloatArgument(KSObject** arguments, int32_t count, uint32_t index) {
  // Script numbers are doubles and are narrowed here, so 0.1 is kept as the nearest float and does
  // not read back as exactly the same double. A missing argument counts as 0.
  return static_cast<float>(Args(arguments, static_cast<uint32_t>(count)).GetNumber(index, 0.0));
}

// ---- Vector3D

KSObject* Construct3(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = ConstructStructure(context, self, kVector3, sizeof(S3DFloatVector));
  if (!record) return nullptr;
  const S3DFloatVector v{FloatArgument(arguments, count, 0), FloatArgument(arguments, count, 1),
                         FloatArgument(arguments, count, 2)};
  std::memcpy(record, &v, sizeof v);
  return nullptr;
}

KSObject* Equals(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const auto a = ThisRecord<S3DFloatVector>(context, self, kVector3);
  // A failed receiver has raised by now, and the answer is false as well. A bad argument gives
  // false with no exception.
  if (!a) return context->NewBoolean(0);
  const auto b = ArgumentRecord<S3DFloatVector>(arguments, count, 0);
  return context->NewBoolean(b && a.value == b.value ? 1 : 0);
}

template <class Value>
KSObject* Clone(KSContext* context, uintptr_t user, KSObject* self, KSObject**, int32_t) {
  // The name picks both the error text and the class of the copy, so it must agree with Value.
  // Clone4 makes sure of that by passing 1.
  const char16_t* name = user ? kVector4 : kVector3;
  const auto a = ThisRecord<Value>(context, self, name);
  return a ? New3DValue(context, name, &a.value, sizeof(Value)) : nullptr;
}

// copy, add and sub of both classes; user selects the class.
enum class Op { kCopy, kAdd, kSub };
template <class Value, Op O>
KSObject* Combine(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  // The class is told from the size of Value, 16 bytes meaning four floats; the uintptr_t
  // parameter is ignored.
  constexpr bool kFour = sizeof(Value) == 16;
  const char16_t* name = kFour ? kVector4 : kVector3;
  auto a = ThisRecord<Value>(context, self, name);
  if (!a) return nullptr;
  // Both operands are copied out before anything is written, so v.add(v) is well defined: (1, 2,
  // 3) becomes (2, 4, 6).
  const auto b = ArgumentRecord<Value>(arguments, count, 0);
  if (!b) return RaiseInvalid3DArgument(context, name, O == Op::kCopy ? u"copy" : O == Op::kAdd ? u"add" : u"sub");
  if constexpr (O == Op::kCopy) a.value = b.value;
  if constexpr (O == Op::kAdd) a.value += b.value;
  if constexpr (O == Op::kSub) a.value -= b.value;
  a.Store();
  // Returning the receiver lets scripts chain calls, as in a.add(b).mul(2), with each step
  // changing a itself.
  return ReturnSelf(self);
}

template <class Value, bool Divide>
KSObject* Scale(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  auto a = ThisRecord<Value>(context, self, sizeof(Value) == 16 ? kVector4 : kVector3);
  if (!a) return nullptr;
  // The factor is narrowed to float before it is used. A call that passes no number scales by 0.
  const float s = FloatArgument(arguments, count, 0);
  if (Divide)
    a.value /= s;
  else
    a.value *= s;
  a.Store();
  return ReturnSelf(self);
}

KSObject* Absolute(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  const auto a = ThisRecord<S3DFloatVector>(context, self, kVector3);
  // Vector3D4 declares no form of its own, so there the length leaves w out: (3, 4, 0) with w = 12
  // gives 5.
  return a ? context->NewNumber(a.value.Length()) : nullptr;
}

KSObject* Normalize(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  auto a = ThisRecord<S3DFloatVector>(context, self, kVector3);
  if (!a) return nullptr;
  a.value.Normalize();
  a.Store();  // x, y and z only: a Vector3D4 keeps its w
  return ReturnSelf(self);
}

KSObject* InnerProduct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const auto a = ThisRecord<S3DFloatVector>(context, self, kVector3);
  if (!a) return nullptr;
  const auto b = ArgumentRecord<S3DFloatVector>(arguments, count, 0);
  if (!b) return RaiseInvalid3DArgument(context, kVector3, u"innerProduct");
  // The product is formed in float and widened afterwards, so the double holds no more precision
  // than the float did. (1, 2, 3) and (4, 5, 6) give 4 + 10 + 18 = 32.
  return context->NewNumber(static_cast<double>(a.value.InnerProduct(b.value)));
}

KSObject* ExteriorProduct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const auto a = ThisRecord<S3DFloatVector>(context, self, kVector3);
  if (!a) return nullptr;
  const auto b = ArgumentRecord<S3DFloatVector>(arguments, count, 0);
  if (!b) return RaiseInvalid3DArgument(context, kVector3, u"exteriorProduct");
  // The receiver is the left operand, and swapping the two flips the sign of the result. Neither
  // operand changes, and the result is a Vector3D even when the receiver is a Vector3D4.
  const S3DFloatVector c = a.value.ExteriorProduct(b.value);
  return New3DValue(context, kVector3, &c, sizeof c);
}

// The order must follow the engine's struct, since records are copied to and from it as whole
// blocks: x at byte 0, y at 4, z at 8.
const KSNativeField kFields3[] = {{u"x", u"float"}, {u"y", u"float"}, {u"z", u"float"}};
const KSNativeMember kConstructors3[] = {{u"<init>", nullptr, u"double x, double y, double z", Construct3, 0}};
const KSNativeMember kMethods3[] = {
    {u"equals", u"boolean", u"Vector3D v", Equals, kMemberConst},
    {u"clone", u"Vector3D", u"", Clone<S3DFloatVector>, kMemberConst},
    {u"copy", u"Vector3D", u"Vector3D src", Combine<S3DFloatVector, Op::kCopy>, 0},
    {u"add", u"Vector3D", u"Vector3D v", Combine<S3DFloatVector, Op::kAdd>, 0},
    {u"sub", u"Vector3D", u"Vector3D v", Combine<S3DFloatVector, Op::kSub>, 0},
    {u"mul", u"Vector3D", u"double s", Scale<S3DFloatVector, false>, 0},
    {u"div", u"Vector3D", u"double s", Scale<S3DFloatVector, true>, 0},
    {u"absolute", u"double", u"", Absolute, kMemberConst},
    {u"normalize", u"Vector3D", u"", Normalize, 0},
    {u"innerProduct", u"double", u"Vector3D v", InnerProduct, kMemberConst},
    {u"exteriorProduct", u"Vector3D", u"Vector3D v", ExteriorProduct, kMemberConst},
};

// ---- Vector3D4

KSObject* Construct4(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = ConstructStructure(context, self, kVector4, sizeof(S4DFloatVector));
  if (!record) return nullptr;
  // One function serves both constructor rows. With three arguments the fourth lookup finds
  // nothing and gives 0, so (1, 2, 3) is stored as (1, 2, 3, 0).
  const S4DFloatVector v{FloatArgument(arguments, count, 0), FloatArgument(arguments, count, 1),
                         FloatArgument(arguments, count, 2), FloatArgument(arguments, count, 3)};
  std::memcpy(record, &v, sizeof v);
  return nullptr;
}

KSObject* Clone4(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return Clone<S4DFloatVector>(context, 1, self, arguments, count);
}

// Just w is listed because x, y and z come from the base class, which puts w at byte 12 as the
// four-float copies expect.
const KSNativeField kFields4[] = {{u"w", u"float"}};
// The three-argument form stays inherited (w keeps 0).
const KSNativeMember kConstructors4[] = {
    {u"<init>", nullptr, u"double x, double y, double z", Construct4, 0},
    {u"<init>", nullptr, u"double x, double y, double z, double w", Construct4, 0},
};
const KSNativeMember kMethods4[] = {
    {u"clone", u"Vector3D4", u"", Clone4, kMemberConst},
    {u"copy", u"Vector3D4", u"Vector3D4 src", Combine<S4DFloatVector, Op::kCopy>, 0},
    {u"add", u"Vector3D4", u"Vector3D4 v", Combine<S4DFloatVector, Op::kAdd>, 0},
    {u"sub", u"Vector3D4", u"Vector3D4 v", Combine<S4DFloatVector, Op::kSub>, 0},
    {u"mul", u"Vector3D4", u"double s", Scale<S4DFloatVector, false>, 0},
    {u"div", u"Vector3D4", u"double s", Scale<S4DFloatVector, true>, 0},
};
// Inherited members replaced by four-float forms of other parameter texts.
const char16_t* const kDroppedMembers[] = {u"copy", u"add", u"sub"};

}  // namespace

void KSVector3DClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kFields3, RowCount(kFields3));
  DeclareConstructors(this, context, &tracer, kConstructors3, RowCount(kConstructors3));
  DeclareMethods(this, context, &tracer, kMethods3, RowCount(kMethods3));
}

void KSVector3D4Class::Initialize(KSContext* context) {
  // The lookup is skipped when a base is already set. Should the path lead back to this very
  // class, it must not inherit from itself, so that case takes the ordinary structured pointer
  // route, as does a machine without Vector3D.
  KSClass* base = context && !GetBaseClass() ? context->GetClassByPath(kVector3) : nullptr;
  if (!base || base == this) {
    KSStructuredPointerClass::Initialize(context);
    return;
  }
  // The base class, its fields, size and alignment (the default images
  // are all zero alike).
  InheritFrom(context, base);
  // Members are defined after inheriting, because w has to land behind the inherited fields and
  // the methods to be dropped must already be in the table. This path does not go through the
  // parent's Initialize, so SetDefined is called here by hand.
  DefineMembers(context);
  SetDefined();
}

void KSVector3D4Class::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  // With a base class the prototype step is left out, since InheritFrom has already brought over
  // the layout that w is added to.
  if (!GetBaseClass()) SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kFields4, RowCount(kFields4));
  auto& methods = GetMethodTable();
  for (const char16_t* name : kDroppedMembers) {
    const int32_t index = methods.FindIndex(name);
    // RemoveAt takes the inherited method out of this class's table and hands over its reference,
    // which is released here. clone, mul and div have the same parameter text in both classes and
    // so are not in the list of names to drop.
    if (index >= 0) context->ReleaseObject(methods.RemoveAt(index));
  }
  DeclareConstructors(this, context, &tracer, kConstructors4, RowCount(kConstructors4));
  DeclareMethods(this, context, &tracer, kMethods4, RowCount(kMethods4));
}

}  // namespace Kavren
