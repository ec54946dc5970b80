// "Rect" {x, y, w, h}: a 16-byte record covering the columns x .. x+w-1
// and the rows y .. y+h-1. The geometry works in 64 bits, so rectangles
// at the ends of the int range compare without overflow; results are
// stored as the low 32 bits.
#include <algorithm>
#include <cstring>

#include "kavren/natives/ks_2d_value_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

// Implements the script rectangle: accessors, hit test, overlap, intersection, union and copying.
// The accessors reach the fields by member name, whereas the geometry reads the whole record
// through ReadBox into a 64-bit Box. Computed rectangles leave through NewBox, which narrows them
// and passes them to NewRectValue, so they are new objects and the operands stay unchanged.
// Setters, clear and copy modify the receiver instead.
KS_NATIVE_CLASS_RECORD(KSRectClass, KSStructuredPointerClass)

namespace {

using Args = KSContext::SArgList;
constexpr uint32_t kRectBytes = 16;

// Right and Bottom are the last covered column and row, not one past them: x = 10 with w = 5 gives
// Right 14. A width of 0 gives Right = x - 1, left of the start.
struct Box {
  int64_t x, y, w, h;
  int64_t Right() const { return x + w - 1; }
  int64_t Bottom() const { return y + h - 1; }
};

// Record path: the value's first 16 bytes as four ints.
bool ReadBox(KSObject* value, Box& box) {
  // On failure the box is left unset, so callers must test the result before using it.
  const uint8_t* record = StructureRecord(value, kRectBytes);
  if (!record) return false;
  int32_t v[4];
  std::memcpy(v, record, sizeof v);
  box = {v[0], v[1], v[2], v[3]};
  return true;
}

bool Overlap(const Box& a, const Box& b) {
  return a.y <= b.Bottom() && a.Bottom() >= b.y && a.x <= b.Right() && a.Right() >= b.x;
}

// Narrows each value separately. A union 4000000000 columns wide is stored as -294967296.
KSObject* NewBox(KSContext* context, int64_t x, int64_t y, int64_t w, int64_t h) {
  return NewRectValue(context, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                      static_cast<int32_t>(h));
}

// Reads by name, so unlike ReadBox it does not ask for a 16-byte record.
int32_t Member(KSContext* context, KSObject* self, const char16_t* name) {
  return static_cast<int32_t>(context->GetIntegerMember(self, name, 0, nullptr));
}

KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return ConstructIntRecord(context, self, arguments, count, u"Rect", 4);
}

// The Point is a separate object; changing it later does not move the rectangle.
KSObject* GetPosition(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  return NewPointValue(context, Member(context, self, u"x"), Member(context, self, u"y"));
}

KSObject* GetSize(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  return NewSizeValue(context, Member(context, self, u"w"), Member(context, self, u"h"));
}

// Moves the rectangle without resizing it, as w and h are not touched.
KSObject* SetPosition(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Args args(arguments, static_cast<uint32_t>(count));
  context->SetIntegerMember(self, u"x", args.GetInteger(0, 0));
  context->SetIntegerMember(self, u"y", args.GetInteger(1, 0));
  return nullptr;
}

KSObject* SetSize(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Args args(arguments, static_cast<uint32_t>(count));
  context->SetIntegerMember(self, u"w", args.GetInteger(0, 0));
  context->SetIntegerMember(self, u"h", args.GetInteger(1, 0));
  return nullptr;
}

// Same rule as Size.isEmpty: a rectangle with w = 0 and h = 5 does not count as empty.
KSObject* IsEmpty(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  return context->NewBoolean(Member(context, self, u"w") == 0 && Member(context, self, u"h") == 0 ? 1 : 0);
}

KSObject* Clear(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  for (const char16_t* name : {u"x", u"y", u"w", u"h"}) context->SetIntegerMember(self, name, 0);
  return nullptr;
}

// Half-open test: x = 10 with w = 5 accepts 10 to 14 and rejects 15. A zero or negative width or
// height therefore contains no point. A receiver without a readable record answers false.
KSObject* IsBounds(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Box a;
  if (!ReadBox(self, a)) return context->NewBoolean(0);
  Args args(arguments, static_cast<uint32_t>(count));
  const int64_t x = args.GetInteger(0, 0);
  const int64_t y = args.GetInteger(1, 0);
  return context->NewBoolean(a.x <= x && x < a.x + a.w && a.y <= y && y < a.y + a.h ? 1 : 0);
}

KSObject* Test(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Box a, b;
  // The argument is read only once the receiver has been, and Overlap below runs only when both
  // boxes are filled.
  const bool both = ReadBox(self, a) && ReadBox(Args(arguments, static_cast<uint32_t>(count)).GetObject(0), b);
  return context->NewBoolean(both && Overlap(a, b) ? 1 : 0);
}

// Null means an operand could not be read; operands that do not overlap give a new rectangle of
// four zeros instead.
KSObject* And(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Box a, b;
  if (!ReadBox(self, a) || !ReadBox(Args(arguments, static_cast<uint32_t>(count)).GetObject(0), b)) return nullptr;
  if (!Overlap(a, b)) return NewBox(context, 0, 0, 0, 0);
  const int64_t x = std::max(a.x, b.x);
  const int64_t y = std::max(a.y, b.y);
  const int64_t right = std::min(a.Right(), b.Right());
  const int64_t bottom = std::min(a.Bottom(), b.Bottom());
  // The + 1 turns inclusive edges back into lengths: columns 0..9 and 5..14 meet in 5..9, so w = 9
  // - 5 + 1 = 5.
  return NewBox(context, x, y, right - x + 1, bottom - y + 1);
}

KSObject* Or(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Box a, b;
  if (!ReadBox(self, a) || !ReadBox(Args(arguments, static_cast<uint32_t>(count)).GetObject(0), b)) return nullptr;
  // Empty rectangles are not special: their position still counts.
  const int64_t x = std::min(a.x, b.x);
  const int64_t y = std::min(a.y, b.y);
  // Ends here are one past the last column or row, so no + 1 is needed. Joining (10, 10, 5, 5)
  // with (0, 0, 0, 0) gives (0, 0, 15, 15), because the empty operand pulls the origin in.
  return NewBox(context, x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y);
}

KSObject* Clone(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  Box a;
  return ReadBox(self, a) ? NewBox(context, a.x, a.y, a.w, a.h) : nullptr;
}

// Overwrites the receiver in place, unlike clone, which makes a new rectangle. If either record is
// unavailable nothing is written and the answer is null.
KSObject* Copy(KSContext*, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* target = StructureRecord(self, kRectBytes);
  const uint8_t* source = StructureRecord(Args(arguments, static_cast<uint32_t>(count)).GetObject(0), kRectBytes);
  if (!target || !source) return nullptr;
  // memmove, because a rectangle may be copied onto itself, making source and target the same
  // bytes.
  std::memmove(target, source, kRectBytes);
  return ReturnSelf(self);
}

const KSNativeField kFields[] = {{u"x", u"int"}, {u"y", u"int"}, {u"w", u"int"}, {u"h", u"int"}};
// Parameter order is record order, as ConstructIntRecord stores by position.
const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr, u"int x = 0, int y = 0, int w = 0, int h = 0", Construct, 0}};
const KSNativeMember kMethods[] = {
    {u"getPosition", u"Point", u"", GetPosition, kMemberConst},
    {u"getSize", u"Size", u"", GetSize, kMemberConst},
    {u"setPosition", nullptr, u"int x, int y", SetPosition, 0},
    {u"setSize", nullptr, u"int w, int h", SetSize, 0},
    {u"isEmpty", u"boolean", u"", IsEmpty, kMemberConst},
    {u"clear", nullptr, u"", Clear, 0},
    {u"isBounds", u"boolean", u"int x, int y", IsBounds, kMemberConst},
    {u"test", u"boolean", u"Rect rect", Test, kMemberConst},
    {u"and", u"Rect", u"Rect rect", And, kMemberConst},
    {u"or", u"Rect", u"Rect rect", Or, kMemberConst},
    {u"clone", u"Rect", u"", Clone, kMemberConst},
    {u"copy", u"Rect", u"Rect rect", Copy, 0},
};

}  // namespace

// Takes values already narrowed to 32 bits and returns null when the instance cannot be created.
KSObject* NewRectValue(KSContext* context, int32_t x, int32_t y, int32_t w, int32_t h) {
  KSObject* rect = context->NewObjectByClassName(u"Rect", 1);
  if (!rect) return nullptr;
  context->SetIntegerMember(rect, u"x", x);
  context->SetIntegerMember(rect, u"y", y);
  context->SetIntegerMember(rect, u"w", w);
  context->SetIntegerMember(rect, u"h", h);
  return rect;
}

void KSRectClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kFields, RowCount(kFields));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
