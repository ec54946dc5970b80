// "Point" {x, y} and "Size" {w, h}: 8-byte records of two ints.
#include <cstring>

#include "kavren/natives/ks_2d_value_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

// Defines two script value classes stored as consecutive 32-bit ints, together with the helpers
// that build such values from native code. A script construction goes through ConstructIntRecord,
// which writes the arguments straight into the new record, while NewPointValue and NewSizeValue
// create an instance by class name and then set its members by name. The DefineMembers methods
// connect the tables to the classes, setting the structure prototype before any field, constructor
// or method is declared.
KS_NATIVE_CLASS_RECORD(KSPointClass, KSStructuredPointerClass)
KS_NATIVE_CLASS_RECORD(KSSizeClass, KSStructuredPointerClass)

namespace {

KSObject* PointConstruct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return ConstructIntRecord(context, self, arguments, count, u"Point", 2);
}

KSObject* SizeConstruct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return ConstructIntRecord(context, self, arguments, count, u"Size", 2);
}

// Member path: any object with members w and h.
KSObject* SizeIsEmpty(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  // Both sides must be 0: a size of 0 by 5 is not empty.
  const bool empty = context->GetIntegerMember(self, u"w", 0, nullptr) == 0 &&
                     context->GetIntegerMember(self, u"h", 0, nullptr) == 0;
  return context->NewBoolean(empty ? 1 : 0);
}

// Same order as the constructor parameters, which ConstructIntRecord stores by position: x at byte
// 0, y at byte 4.
const KSNativeField kPointFields[] = {{u"x", u"int"}, {u"y", u"int"}};
const KSNativeField kSizeFields[] = {{u"w", u"int"}, {u"h", u"int"}};
const KSNativeMember kPointConstructors[] = {{u"<init>", nullptr, u"int x = 0, int y = 0", PointConstruct, 0}};
// The parameter names are x and y, as the class has always declared them;
// every parameter defaults to 0, so that fewer arguments still construct.
const KSNativeMember kSizeConstructors[] = {{u"<init>", nullptr, u"int x = 0, int y = 0", SizeConstruct, 0}};
const KSNativeMember kSizeMethods[] = {{u"isEmpty", u"boolean", u"", SizeIsEmpty, kMemberConst}};

}  // namespace

// Argument i lands at byte 4 * i, so a class using this must list its constructor parameters in
// record order. Rect passes 4 fields and gets 16 bytes. The result is null on success as well as
// on failure, so it tells the caller nothing about the outcome.
KSObject* ConstructIntRecord(KSContext* context, KSObject* self, KSObject** arguments, int32_t count,
                             const char16_t* scriptName, uint32_t fields) {
  uint8_t* record = ConstructStructure(context, self, scriptName, 4 * fields);
  if (!record) return nullptr;
  KSContext::SArgList args(arguments, static_cast<uint32_t>(count));
  for (uint32_t i = 0; i < fields; ++i) {
    const int32_t value = args.GetInteger(i, 0);
    // The record is a plain byte pointer; memcpy stores the int without assuming alignment.
    std::memcpy(record + 4 * i, &value, 4);
  }
  return nullptr;
}

// Returns null when no instance could be created, so callers must allow for that. The member names
// must match the rows of kPointFields.
KSObject* NewPointValue(KSContext* context, int32_t x, int32_t y) {
  KSObject* point = context->NewObjectByClassName(u"Point", 1);
  if (!point) return nullptr;
  context->SetIntegerMember(point, u"x", x);
  context->SetIntegerMember(point, u"y", y);
  return point;
}

KSObject* NewSizeValue(KSContext* context, int32_t w, int32_t h) {
  KSObject* size = context->NewObjectByClassName(u"Size", 1);
  if (!size) return nullptr;
  context->SetIntegerMember(size, u"w", w);
  context->SetIntegerMember(size, u"h", h);
  return size;
}

void KSPointClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kPointFields, RowCount(kPointFields));
  DeclareConstructors(this, context, &tracer, kPointConstructors, RowCount(kPointConstructors));
}

// Does nothing without a context. One tracer serves all the declarations of the class.
void KSSizeClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kSizeFields, RowCount(kSizeFields));
  DeclareConstructors(this, context, &tracer, kSizeConstructors, RowCount(kSizeConstructors));
  DeclareMethods(this, context, &tracer, kSizeMethods, RowCount(kSizeMethods));
}

}  // namespace Kavren
