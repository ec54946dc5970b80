// "Vector2D" {x, y} in floats. Operands are read one way for `this` and
// arguments alike: a structure value with a buffer gives its two floats,
// any other object its members "x" and "y" as numbers; results go back the
// same way. Null, or a structure value without buffer, reads (0, 0) and
// takes no writes.
#include <cmath>
#include <cstring>

#include "kavren/natives/ks_2d_value_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

// Gives scripts a vector of two floats whose methods work on a structure buffer or on an ordinary
// object with x and y. Read turns `this` or an argument into an Operand, the arithmetic runs on
// the copied floats, and Write sends the result back to the place the Operand came from. Methods
// that change the vector return `this` on success so calls can be chained; the others return a new
// object, number or boolean. The tables near the end tie script names to these functions, and
// DefineMembers declares them.
KS_NATIVE_CLASS_RECORD(KSVector2DClass, KSStructuredPointerClass)

namespace {

using Args = KSContext::SArgList;
constexpr uint32_t kVectorBytes = 8;
// The limit is absolute and does not grow with the values. Beside 1.0f, the next float below
// differs by about 6e-8 and counts as equal, while the next one above differs by about 1.2e-7 and
// does not.
constexpr double kEqualTolerance = 1e-7;

struct Operand {
  uint8_t* record = nullptr;  // the floats in place, or
  KSObject* members = nullptr;  // an object with members x and y, or neither
  float x = 0.0f;
  float y = 0.0f;
  // A zero vector and an absent operand both hold x = y = 0; only this test tells them apart.
  bool IsPresent() const { return record || members; }
};

Operand Read(KSContext* context, KSObject* value) {
  Operand operand;
  KSObject* object = value ? value->GetObject() : nullptr;
  if (!object) return operand;
  if (auto* pointer = ks_cast<KSStructuredPointer>(object)) {
    operand.record = pointer->GetAddress(kVectorBytes);
    if (operand.record) {
      // The record is a plain byte pointer, so the floats are copied out bytewise: x from offset
      // 0, y from offset 4. Write and the constructor use the same layout.
      std::memcpy(&operand.x, operand.record, 4);
      std::memcpy(&operand.y, operand.record + 4, 4);
    }
    // Returns even when there was no buffer, so a structure value is never treated as an object
    // with members.
    return operand;
  }
  operand.members = object;
  operand.x = static_cast<float>(context->GetNumberMember(object, u"x", 0.0, nullptr));
  operand.y = static_cast<float>(context->GetNumberMember(object, u"y", 0.0, nullptr));
  return operand;
}

// The target is the one Read noted in the operand, so callers pass the operand read from `this`
// together with the new values. An absent operand drops the write without an error.
void Write(KSContext* context, const Operand& operand, float x, float y) {
  if (operand.record) {
    std::memcpy(operand.record, &x, 4);
    std::memcpy(operand.record + 4, &y, 4);
  } else if (operand.members) {
    context->SetNumberMember(operand.members, u"x", x);
    context->SetNumberMember(operand.members, u"y", y);
  }
}

Operand Argument(KSContext* context, KSObject** arguments, int32_t count) {
  return Read(context, Args(arguments, static_cast<uint32_t>(count)).GetObject(0));
}

double Number(KSObject** arguments, int32_t count) { return Args(arguments, static_cast<uint32_t>(count)).GetNumber(0, 0.0); }

float SquaredLength(float x, float y) { return x * x + y * y; }

// Returns null on success too: the result of construction is the filled record, not a return
// value.
KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = ConstructStructure(context, self, u"Vector2D", 8);
  if (!record) return nullptr;
  Args args(arguments, static_cast<uint32_t>(count));
  const auto x = static_cast<float>(args.GetNumber(0, 0.0));
  const auto y = static_cast<float>(args.GetNumber(1, 0.0));
  std::memcpy(record, &x, 4);
  std::memcpy(record + 4, &y, 4);
  return nullptr;
}

// NaN compares as unequal, even to itself, because a difference of NaN fails the <= test.
KSObject* Equals(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Operand a = Read(context, self);
  const Operand b = Argument(context, arguments, count);
  // Without this test a null argument would read as (0, 0) and equal a zero vector.
  if (!b.IsPresent()) return context->NewBoolean(0);
  const bool equal = std::fabs(static_cast<double>(a.x - b.x)) <= kEqualTolerance &&
                     std::fabs(static_cast<double>(a.y - b.y)) <= kEqualTolerance;
  return context->NewBoolean(equal ? 1 : 0);
}

// The copy is a Vector2D with its own record even when `this` is an ordinary object with x and y.
KSObject* Clone(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  const Operand a = Read(context, self);
  KSObject* copy = context->NewObjectByClassName(u"Vector2D", 1);
  uint8_t* record = StructureRecord(copy, kVectorBytes);
  if (!record) {
    // Without a record the new object cannot carry the values, so it is given back before null is
    // returned.
    context->ReleaseObject(copy);
    return nullptr;
  }
  std::memcpy(record, &a.x, 4);
  std::memcpy(record + 4, &a.y, 4);
  return copy;
}

KSObject* Copy(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Operand b = Argument(context, arguments, count);
  if (!b.IsPresent()) return nullptr;
  Write(context, Read(context, self), b.x, b.y);
  return ReturnSelf(self);
}

template <bool Subtract>
KSObject* AddOrSub(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  // Both operands are copied before the write, so a vector may be its own argument: (3, 4) added
  // to itself gives (6, 8), and subtracted from itself (0, 0).
  const Operand b = Argument(context, arguments, count);
  if (!b.IsPresent()) return nullptr;
  const Operand a = Read(context, self);
  if (Subtract)
    Write(context, a, a.x - b.x, a.y - b.y);
  else
    Write(context, a, a.x + b.x, a.y + b.y);
  return ReturnSelf(self);
}

KSObject* Mul(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const double s = Number(arguments, count);
  const Operand a = Read(context, self);
  // The product is formed in double and rounded to float once, at the store.
  Write(context, a, static_cast<float>(a.x * s), static_cast<float>(a.y * s));
  return ReturnSelf(self);
}

KSObject* Div(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const double s = Number(arguments, count);
  const Operand a = Read(context, self);
  Write(context, a, static_cast<float>(a.x / s), static_cast<float>(a.y / s));
  return ReturnSelf(self);
}

KSObject* InnerProduct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Operand b = Argument(context, arguments, count);
  if (!b.IsPresent()) return nullptr;
  const Operand a = Read(context, self);
  const float product = a.x * b.x + a.y * b.y;
  return context->NewNumber(static_cast<double>(product));
}

KSObject* Absolute(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  const Operand a = Read(context, self);
  const auto length = static_cast<float>(std::sqrt(static_cast<double>(SquaredLength(a.x, a.y))));
  return context->NewNumber(static_cast<double>(length));
}

KSObject* Normalize(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  const Operand a = Read(context, self);
  const auto length = static_cast<float>(std::sqrt(static_cast<double>(SquaredLength(a.x, a.y))));
  // A zero vector stays unchanged and avoids 1 / 0; a NaN length fails the test as well. For (3,
  // 4) the length is 5, the scale 0.2, and the result about (0.6, 0.8).
  if (length > 0.0f) {
    const auto scale = static_cast<float>(1.0 / length);
    Write(context, a, a.x * scale, a.y * scale);
  }
  return ReturnSelf(self);
}

const KSNativeField kFields[] = {{u"x", u"float"}, {u"y", u"float"}};
const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"double x = 0, double y = 0", Construct, 0}};
// The const flag stands on the four methods that never call Write on `this`; a method that starts
// to change it has to lose the flag.
const KSNativeMember kMethods[] = {
    {u"equals", u"boolean", u"Vector2D v", Equals, kMemberConst},
    {u"clone", u"Vector2D", u"", Clone, kMemberConst},
    {u"copy", u"Vector2D", u"Vector2D src", Copy, 0},
    {u"add", u"Vector2D", u"Vector2D v", AddOrSub<false>, 0},
    {u"sub", u"Vector2D", u"Vector2D v", AddOrSub<true>, 0},
    {u"mul", u"Vector2D", u"double s", Mul, 0},
    {u"div", u"Vector2D", u"double s", Div, 0},
    {u"innerProduct", u"double", u"Vector2D v", InnerProduct, kMemberConst},
    {u"absolute", u"double", u"", Absolute, kMemberConst},
    {u"normalize", u"Vector2D", u"", Normalize, 0},
};

}  // namespace

void KSVector2DClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kFields, RowCount(kFields));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
