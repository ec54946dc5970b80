// The script methods of arrays, defined by the class "Array" and inherited
// by every typed array class.
#include "kavren/ks_array.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_messages.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MSystem::SString;
using Args = KSContext::SArgList;

namespace {

// Implements the native bodies behind the script methods of arrays and registers them on the array
// class. A call reaches a body with self and the raw arguments; AsArray resolves self, and the
// bodies that grow the array ask HasRoom before StoredValue makes the reference the array takes
// over. The bodies keep no state between calls, and errors raised through NotArray or OutOfBounds
// come with a null result. DefineElementMembers writes the element class's name into the
// signatures, so typed arrays declare other types over the same bodies.
constexpr const char16_t* kOutOfBounds = u"ArrayIndexOutOfBoundsException";

// self may be a variable that refers to the array, so GetObject is followed before the cast. The
// result is borrowed: no reference is taken here.
KSArray* AsArray(KSObject* self) { return ks_cast<KSArray>(self ? self->GetObject() : nullptr); }

// A pending exception is kept, as it is the earlier cause; the null return lets a body report and
// leave in one statement.
KSObject* NotArray(KSContext* context, const char16_t* message) {
  if (!context->HasException()) context->ThrowException(message);
  return nullptr;
}

KSObject* OutOfBounds(KSContext* context, const char16_t* message) {
  if (!context->HasException()) context->ThrowException(message, kOutOfBounds);
  return nullptr;
}

// The value an array stores for the argument (one reference, or null): a
// typed array casts it with its element class; a refused cast raises and
// stores null.
KSObject* StoredValue(KSContext* context, KSArray* array, const Args& args, uint32_t index) {
  KSObject* object = args.GetObject(index);
  KSClass* element = array->GetElementClass();
  // An untyped array stores the very object it was given, with one more reference for the array to
  // own.
  if (!element) return KSObject::AddRef(object);
  KSObject* converted = element->CastValue(context, object, 0);
  // CastValue may already have raised its own error, so the general message is used only when
  // nothing is pending.
  if (!converted && !context->HasException()) {
    SString message = element->GetName();
    message += kMessageCannotConvertTypeTo;
    context->ThrowException(message.GetString());
  }
  return converted;
}

// Both bounds must leave space for one more element: with a limit of 10, a count of 9 passes and
// 10 does not. The growing methods ask this before StoredValue, so a refused call converts nothing
// and leaves no new reference without an owner.
bool HasRoom(KSArray* array) {
  return array->GetCount() < array->GetLimit() && array->GetCount() < kMaxArrayElements;
}

KSObject* ArrayLength(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSObject* object = self ? self->GetObject() : nullptr;
  return context->NewInteger(object ? object->GetElementCount() : 0, 7);
}

KSObject* ArrayClear(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSArray* array = AsArray(self);
  if (!array) return NotArray(context, u"Array.clear 関数の this が Array ではありません");
  array->ReleaseAll(context);
  return nullptr;
}

KSObject* ArrayIndexOf(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Args args(arguments, static_cast<uint32_t>(count));
  KSObject* searched = args.GetObject(0);
  int64_t from = args.GetInteger64(1, 0);
  // A negative start means the beginning; a start at or past the length skips the loop and gives
  // -1.
  if (from < 0) from = 0;
  KSObject* object = self ? self->GetObject() : nullptr;
  const int64_t length = object ? object->GetElementCount() : 0;
  for (int64_t i = from; i < length; ++i) {
    KSObject* element = object->GetElementAt(context, i);
    KSObject* value = element ? element->GetObject() : nullptr;
    // An element that refers to null has no Equals to call, so it matches only a null argument.
    const bool match = value ? value->Equals(searched) : searched == nullptr;
    context->ReleaseObject(element);
    if (match) return context->NewInteger(i, 7);
  }
  return context->NewInteger(-1, 7);
}

KSObject* ArrayAdd(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSArray* array = AsArray(self);
  if (!array) return NotArray(context, kMessageArrayAddThis);
  // A full array is an ordinary false here, while push, unshift and the inserting add raise for
  // the same state.
  if (!HasRoom(array)) return context->NewBoolean(0);
  Args args(arguments, static_cast<uint32_t>(count));
  array->AppendObject(context, StoredValue(context, array, args, 0));
  return context->NewBoolean(1);
}

KSObject* ArrayInsert(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSArray* array = AsArray(self);
  if (!array) return NotArray(context, kMessageArrayAddThis);
  Args args(arguments, static_cast<uint32_t>(count));
  // The cast lets one comparison cover both ends: -1 becomes 18446744073709551615 and is refused,
  // while with 3 elements the indexes 0 to 3 pass, 3 being an append.
  const auto index = static_cast<uint64_t>(args.GetInteger64(0, 0));
  if (!HasRoom(array) || index > array->GetCount())
    return OutOfBounds(context, u"指標が範囲内でないか配列長を拡張できません");
  array->InsertObject(context, static_cast<uint32_t>(index), StoredValue(context, array, args, 1));
  return nullptr;
}

KSObject* ArrayRemove(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSArray* array = AsArray(self);
  if (!array) return NotArray(context, u"Array.remove 関数の this が Array ではありません");
  Args args(arguments, static_cast<uint32_t>(count));
  // A negative index wraps to a huge value and is refused below. The test must precede the
  // narrowing to uint32_t, or 4294967296 would turn into 0.
  const auto index = static_cast<uint64_t>(args.GetInteger64(0, 0));
  if (index > array->GetCount()) return OutOfBounds(context, u"指標が範囲内ではありません");
  return array->RemoveItem(static_cast<uint32_t>(index));
}

KSObject* ArrayPush(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSArray* array = AsArray(self);
  if (!array) return NotArray(context, u"Array.push 関数の this が Array ではありません");
  if (!HasRoom(array)) return OutOfBounds(context, kMessageCannotGrowArray);
  Args args(arguments, static_cast<uint32_t>(count));
  array->AppendObject(context, StoredValue(context, array, args, 0));
  // Read after the append, so the result is the new length: a push onto 2 elements gives 3.
  return context->NewInteger(array->GetCount(), 7);
}

KSObject* ArrayPop(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSArray* array = AsArray(self);
  if (!array) return NotArray(context, u"Array.pop 関数の this が Array ではありません");
  // An empty array gives null without an exception, and count - 1 is never taken of zero.
  return array->GetCount() > 0 ? array->RemoveItem(array->GetCount() - 1) : nullptr;
}

KSObject* ArrayShift(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSArray* array = AsArray(self);
  if (!array) return NotArray(context, u"Array.shift 関数の this が Array ではありません");
  return array->RemoveItem(0);
}

KSObject* ArrayUnshift(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSArray* array = AsArray(self);
  if (!array) return NotArray(context, u"Array.unshift 関数の this が Array ではありません");
  if (!HasRoom(array)) return OutOfBounds(context, kMessageCannotGrowArray);
  Args args(arguments, static_cast<uint32_t>(count));
  array->InsertObject(context, 0, StoredValue(context, array, args, 0));
  return nullptr;
}

void AddProcedure(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors, const char16_t* name,
                  const SString& parameters, KSNativeFunction function) {
  // Parameter text that yields no prototype leaves the name undefined; the error interface is
  // handed to the call that reads that text.
  if (KSFunctionPrototype* prototype = cls->MakeNativePrototype(context, errors, parameters.GetString(), function))
    cls->AddFunctionPrototype(context, name, prototype, true);
}

}  // namespace

void KSArrayClass::DefineMembers(KSContext* context) {
  MSystem::SParserErrorTracer tracer;
  AddNativeMethod(context, &tracer, u"length", u"int", u"", ArrayLength, kNativeConst, nullptr);
  AddProcedure(this, context, &tracer, u"clear", SString(u""), ArrayClear);
  DefineElementMembers(context);
}

void KSArrayClass::DefineElementMembers(KSContext* context) {
  MSystem::SParserErrorTracer tracer;
  SString type(u"Object");
  // The signatures naming Object must go before the typed ones are added, since RemoveMethod works
  // by name and would take the new ones too. One removal of add stands for both of its forms.
  if (m_pElementClass) {
    m_pElementClass->GetFullName(type);
    for (const char16_t* name : {u"indexOf", u"add", u"remove", u"push", u"pop", u"shift", u"unshift"})
      RemoveMethod(context, name);
  }
  // t points into type's buffer, so type must stay unchanged until the last definition below.
  const char16_t* t = type.GetString();
  // Without an element class the three texts become "Object obj", "Object obj, int from = 0" and
  // "int index, Object obj".
  SString value(type);
  value += u" obj";
  SString search(value);
  search += u", int from = 0";
  SString insert(u"int index, ");
  insert += value;
  AddNativeMethod(context, &tracer, u"indexOf", u"int", search.GetString(), ArrayIndexOf, kNativeConst, nullptr);
  AddNativeMethod(context, &tracer, u"add", u"boolean", value.GetString(), ArrayAdd, 0, nullptr);
  AddProcedure(this, context, &tracer, u"add", insert, ArrayInsert);
  AddNativeMethod(context, &tracer, u"remove", t, u"int index", ArrayRemove, 0, nullptr);
  AddNativeMethod(context, &tracer, u"push", u"int", value.GetString(), ArrayPush, 0, nullptr);
  AddNativeMethod(context, &tracer, u"pop", t, u"", ArrayPop, 0, nullptr);
  AddNativeMethod(context, &tracer, u"shift", t, u"", ArrayShift, 0, nullptr);
  AddProcedure(this, context, &tracer, u"unshift", value, ArrayUnshift);
}

}  // namespace Kavren
