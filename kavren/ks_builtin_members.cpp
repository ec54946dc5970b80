// The script methods of the root classes: Object, HashMap (and HashMap<T>),
// Class, Exception and NativeObject, and the static bit conversions of the
// Number and Integer classes.
#include <cstring>

#include "kavren/ks_array.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_exception.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_native_object.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_host_handle_table.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MSystem::SString;
using Args = KSContext::SArgList;

// Implements the native bodies of the root classes' script methods and registers them in each
// class's DefineMembers. A body receives self and raw arguments, resolves self to the object
// behind it, and returns a result whose reference belongs to the caller, or null. The map methods
// work on the member table of a dynamic object, where a holder stands between key and value; a
// value is taken from its holder with its own reference before the holder is released. HashMap<T>
// uses the same bodies for remove, get and put under signatures that name its value class. Errors
// go through Fail, which leaves a pending exception in place.
KS_IMPLEMENT_OWNER_CLASS(KSClassClass, KSClass, "Kavren::KSClassClass")
KS_IMPLEMENT_OWNER_CLASS(KSExceptionClass, KSClass, "Kavren::KSExceptionClass")
KS_IMPLEMENT_OWNER_CLASS(KSGenricObjectClass, KSClass, "Kavren::KSGenricObjectClass")
KS_IMPLEMENT_OWNER_CLASS(RNativeObjectClass, KSClass, "Kavren::RNativeObjectClass")
KS_IMPLEMENT_OWNER_CLASS(KSDynamicObjectClass, KSClass, "Kavren::KSDynamicObjectClass")

namespace {

constexpr int32_t kConst = KSClass::kNativeConst;

// Defines a method without result through AddFunctionPrototype.
void AddProcedure(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors, const char16_t* name,
                  const char16_t* parameters, KSNativeFunction function) {
  // Nothing is added when no prototype could be made from the parameter text, so the name stays
  // undefined.
  if (KSFunctionPrototype* prototype = cls->MakeNativePrototype(context, errors, parameters, function))
    cls->AddFunctionPrototype(context, name, prototype, true);
}

// Raises the message unless an exception is pending; null.
KSObject* Fail(KSContext* context, const char16_t* message, const char16_t* className = nullptr) {
  // The context may be null, in which case only the null result remains. Callers return this value
  // directly, so raising and leaving are one step.
  if (context && !context->HasException()) context->ThrowException(message, className);
  return nullptr;
}

// Function objects are dynamic objects too, so they pass this cast as well as plain maps. The
// pointer is borrowed from self.
KSDynamicObject* AsMap(KSObject* self) { return ks_cast<KSDynamicObject>(self ? self->GetObject() : nullptr); }

// ---------------------------------------------------------------------------
// Object

KSObject* ObjectFinalize(KSContext*, uintptr_t, KSObject*, KSObject**, int32_t) { return nullptr; }

KSObject* ObjectEquals(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Args args(arguments, static_cast<uint32_t>(count));
  // A null receiver has no Equals to call; it equals only an argument that itself refers to null.
  bool equal = self ? self->Equals(args.GetArgument(0)) : args.GetObject(0) == nullptr;
  return context->NewBoolean(equal ? 1 : 0);
}

KSObject* ObjectToString(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  // Null is printable rather than an error, so a null receiver gives the text "null".
  if (!self) return context->NewString(u"null");
  SString text;
  if (!self->ToString(text)) return Fail(context, u"Object を文字列へ変換できません");
  // An SString without text may hand out a null pointer, which is replaced by the empty string.
  return context->NewString(text.GetString() ? text.GetString() : u"");
}

KSObject* ObjectGetClass(KSContext*, uintptr_t, KSObject* self, KSObject**, int32_t) {
  // The class is owned elsewhere, so the result needs a reference of its own for the caller to
  // release.
  return self ? KSObject::AddRef(self->GetClass()) : nullptr;
}

KSObject* ObjectNotify(KSContext*, uintptr_t, KSObject* self, KSObject**, int32_t) {
  if (self) self->NotifyOne();
  return nullptr;
}

KSObject* ObjectNotifyAll(KSContext*, uintptr_t, KSObject* self, KSObject**, int32_t) {
  if (self) self->WakeWaiters(1);
  return nullptr;
}

KSObject* ObjectWait(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Args args(arguments, static_cast<uint32_t>(count));
  // Both script forms of wait arrive here: without an argument the timeout defaults to 0, so
  // wait() and wait(0) are the same call.
  if (self) self->Wait(context, args.GetInteger64(0, 0));
  return nullptr;
}

// ---------------------------------------------------------------------------
// HashMap

KSObject* MapConstruct(KSContext*, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Args args(arguments, static_cast<uint32_t>(count));
  // An argument that is not a class makes the cast give null, and the map is then left with no
  // value class.
  if (KSDynamicObject* map = AsMap(self)) map->SetValueClass(ks_cast<KSClass>(args.GetObject(0)));
  return nullptr;
}

KSObject* MapKeyAt(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Args args(arguments, static_cast<uint32_t>(count));
  KSObject* object = self ? self->GetObject() : nullptr;
  // A missing index defaults to -1. Where there is no name to give, the result is the empty string
  // and no exception is raised.
  const char16_t* name = object ? object->GetElementName(args.GetInteger64(0, -1)) : nullptr;
  return context->NewString(name ? name : u"");
}

// Copies the names into a new String array, so later changes to the map do not alter the result. A
// null self gives the empty array made at the start.
KSObject* MapKeys(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSObject* made = context->NewArray(KSArray::kGrowableLimit, context->GetStringClass());
  auto* array = ks_cast<KSArray>(made);
  if (!array || !self) return made;
  MSystem::SObjectArray<SString> names;
  MSystem::SPointerArray<KSObject> values;
  KSGenericObject::ReadElements(context, self, names, values);
  // ReadElements hands over the values together with the names, each with a reference. Only the
  // names are wanted, so these references are dropped here; without this loop every call to keys
  // would leak one per member.
  for (uint32_t i = 0; i < values.GetLength(); ++i) context->ReleaseObject(values[i]);
  for (uint32_t i = 0; i < names.GetLength(); ++i) {
    const SString* name = names.GetAt(i);
    // A name without text still gets an entry, as an empty string, so the array has as many
    // elements as there were names.
    array->AppendString(context, name && name->GetString() ? name->GetString() : u"");
  }
  return made;
}

KSObject* MapSize(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSObject* object = self ? self->GetObject() : nullptr;
  // The count comes from the object behind self, and a null self counts as 0.
  return context->NewInteger(object ? object->GetElementCount() : 0, 7);
}

// The value under the key (a reference of its own), or null: the holder
// stays the map's.
KSObject* FindMapValue(KSContext* context, KSDynamicObject* map, const char16_t* key) {
  KSObject* holder = map->GetMemberTable().LockedFind(key);
  // The value's reference is taken while the holder is still held. In the other order, releasing
  // the holder could free the value if another thread had just removed the member.
  KSObject* value = KSObject::TakeReferredObject(holder);
  context->ReleaseObject(holder);
  return value;
}

KSObject* MapClear(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  // Only the members go: the object's attributes, freeze word and value
  // class stay, and a function object keeps its prototypes (it may be
  // running further up the stack).
  KSDynamicObject* map = AsMap(self);
  if (!map) return nullptr;
  MSystem::SPointerArray<KSObject> values;
  // The table is emptied before anything is released. Releasing a value can run further code, such
  // as a finaliser, and that code then meets an empty table instead of one being walked.
  map->GetMemberTable().LockedTakeAll(values);
  for (uint32_t i = 0; i < values.GetLength(); ++i) context->ReleaseObject(values[i]);
  return nullptr;
}

KSObject* MapRemove(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSDynamicObject* map = AsMap(self);
  if (!map) return Fail(context, u"HashMap.remove 関数の this が HashMap ではありません");
  Args args(arguments, static_cast<uint32_t>(count));
  SString key;
  args.GetString(key, 0, nullptr);
  // The removed holder now belongs to this call: its value is taken out for the script first, then
  // the holder is released. The result is the removed value, not the holder.
  KSObject* holder = map->DeleteMember(context, key.GetString());
  KSObject* value = KSObject::TakeReferredObject(holder);
  context->ReleaseObject(holder);
  return value;
}

KSObject* MapFreeze(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSDynamicObject* map = AsMap(self);
  if (!map) return Fail(context, u"HashMap.freeze 関数の this が HashMap ではありません");
  // Only a word of 0 is changed, so a second freeze does nothing and a different non-zero word
  // already set is not overwritten by 1.
  if (map->GetFreezeWord() == 0) map->SetFreezeWord(1);
  return nullptr;
}

// Asks whether the given key has no member; it does not ask whether the whole map has none.
KSObject* MapIsEmpty(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSDynamicObject* map = AsMap(self);
  if (!map) return Fail(context, u"HashMap.isEmpty 関数の this が HashMap ではありません");
  Args args(arguments, static_cast<uint32_t>(count));
  SString key;
  args.GetString(key, 0, nullptr);
  KSObject* found = map->GetMemberTable().LockedFind(key.GetString());
  // The holder is tested, not its value, so a member that refers to null still counts as present.
  // Here isEmpty tells more than get, which gives null in both cases.
  const bool empty = found == nullptr;
  context->ReleaseObject(found);
  return context->NewBoolean(empty ? 1 : 0);
}

KSObject* MapGet(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSDynamicObject* map = AsMap(self);
  if (!map) return Fail(context, u"HashMap.get 関数の this が HashMap ではありません");
  Args args(arguments, static_cast<uint32_t>(count));
  SString key;
  args.GetString(key, 0, nullptr);
  // A key that is not in the map gives null without an exception; the value comes with its own
  // reference for the caller.
  return FindMapValue(context, map, key.GetString());
}

KSObject* MapPut(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSDynamicObject* map = AsMap(self);
  if (!map) return Fail(context, u"HashMap.put 関数の this が HashMap ではありません");
  Args args(arguments, static_cast<uint32_t>(count));
  SString key;
  args.GetString(key, 0, nullptr);
  // Read before the store, because afterwards the member no longer leads to the old value. It is
  // null for a new key.
  KSObject* previous = FindMapValue(context, map, key.GetString());
  // Through SetMember: a frozen map takes no new member, a typed map casts.
  KSObject* value = KSObject::AddRef(args.GetObject(1));
  // SetMember takes over the reference held in value, so value is not released here. What it
  // returns is not wanted, since put answers with the previous value, and is released at once.
  context->ReleaseObject(map->SetMember(context, key.GetString(), value));
  return previous;
}

// HashMap<T>'s constructor without parameters: T becomes the value class.
KSObject* TypedMapConstruct(KSContext*, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSDynamicObject* map = AsMap(self);
  // The type comes from the class of the object being constructed, not from an argument. An object
  // of another class keeps the value class it has.
  auto* cls = map ? ks_cast<KSGenericHashMapClass>(map->GetClass()) : nullptr;
  if (cls) map->SetValueClass(cls->GetValueClass());
  return nullptr;
}

// ---------------------------------------------------------------------------
// Class, Exception

KSObject* ClassGetName(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  auto* cls = ks_cast<KSClass>(self ? self->GetObject() : nullptr);
  if (!cls) return Fail(context, u"Class.getName 関数の this が Class ではありません");
  // The name may have no text, and the script then gets an empty string instead of null.
  return context->NewString(cls->GetName().GetString() ? cls->GetName().GetString() : u"");
}

KSObject* ExceptionConstruct(KSContext*, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  auto* exception = ks_cast<KSException>(self ? self->GetObject() : nullptr);
  // A self that is no exception is ignored quietly, as a constructor has no result to report
  // through.
  if (!exception) return nullptr;
  Args args(arguments, static_cast<uint32_t>(count));
  SString message;
  args.GetString(message, 0, nullptr);
  exception->SetMessage(message.GetString());
  return nullptr;
}

// ---------------------------------------------------------------------------
// NativeObject

KSNativeObject* AsNative(KSObject* self) { return ks_cast<KSNativeObject>(self ? self->GetObject() : nullptr); }

// Lets go of what the wrapper holds, while the wrapper itself stays a valid script object. A self
// of another kind is ignored without an exception.
KSObject* NativeDispose(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  if (KSNativeObject* native = AsNative(self)) {
    native->ReleaseNativeObject();
    native->ClearAttachments(context);
  }
  return nullptr;
}

KSObject* NativeGetPointer(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSNativeObject* native = AsNative(self);
  MSystem::SObject* object = native ? native->GetNativeObject() : nullptr;
  // A handle of the process-wide table, never an address: the only way
  // back to the object is a typed resolution (0 for none).
  return context->NewInteger(object ? MSystem::SHostHandleTable::Global().Register(object) : 0, 7);
}

// Gives a second wrapper, of the requested class, around the same native object. A missing object,
// an argument that is no class, or a class that does not accept the object all give null without
// raising, so a script can use the call as a type test.
KSObject* NativeQueryObject(KSContext*, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSNativeObject* native = AsNative(self);
  MSystem::SObject* object = native ? native->GetNativeObject() : nullptr;
  Args args(arguments, static_cast<uint32_t>(count));
  auto* cls = ks_cast<KSClass>(args.GetObject(0));
  if (!object || !cls || !cls->AcceptsNativeObject(object)) return nullptr;
  auto* wrapper = new KSNativeObject(nullptr, cls);
  // The wrapper starts empty and then shares from the existing wrapper instead of being given the
  // bare pointer.
  if (wrapper) wrapper->ShareNativeObject(*native);
  return wrapper;
}

// Shared by RNativeObjectClass and RGenericNativeObjectClass, so that both offer the same methods.
// The prototype object is a wrapper around no native object, which the bodies above must therefore
// tolerate.
void DefineNativeObjectMembers(KSClass* cls, KSContext* context) {
  MSystem::SParserErrorTracer tracer;
  cls->SetPrototypeObject(context, new KSNativeObject(nullptr, cls));
  AddProcedure(cls, context, &tracer, u"dispose", u"", NativeDispose);
  cls->AddNativeMethod(context, &tracer, u"getNativePointer", u"long", u"", NativeGetPointer, kConst, nullptr);
  cls->AddNativeMethod(context, &tracer, u"queryObject", u"NativeObject", u"Class cls", NativeQueryObject, kConst,
                       nullptr);
}

// ---------------------------------------------------------------------------
// Number and Integer

KSObject* DoubleToLongBits(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  double value = Args(arguments, static_cast<uint32_t>(count)).GetNumber(0, 0.0);
  int64_t bits = 0;
  // The bytes are copied because a cast would convert the number instead: 1.0 has the bits
  // 0x3FF0000000000000 and gives 4607182418800017408, not 1.
  std::memcpy(&bits, &value, sizeof bits);
  return context->NewInteger(bits, 7);
}

KSObject* FloatToIntBits(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  // Script numbers arrive as double, so the value is first rounded to float; the pattern is that
  // of the nearest float, not of the double.
  auto value = static_cast<float>(Args(arguments, static_cast<uint32_t>(count)).GetNumber(0, 0.0));
  int32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // The pattern is read as signed, so a set sign bit gives a negative result: 1.0 gives
  // 1065353216, but -2.0 (0xC0000000) gives -1073741824.
  return context->NewInteger(bits, 7);
}

KSObject* LongBitsToDouble(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  int64_t bits = Args(arguments, static_cast<uint32_t>(count)).GetInteger64(0, 0);
  double value = 0.0;
  // The inverse of doubleToLongBits: 4607182418800017408 gives 1.0 again. A missing argument
  // counts as 0 and gives 0.0.
  std::memcpy(&value, &bits, sizeof value);
  return context->NewNumber(value);
}

KSObject* IntBitsToFloat(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  int32_t bits = Args(arguments, static_cast<uint32_t>(count)).GetInteger(0, 0);
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  // Widening a float to double is exact, so no precision is lost on the way out: 1073741824
  // (0x40000000) gives 2.0.
  return context->NewNumber(static_cast<double>(value));
}

// Kept apart from the opposite direction because Number and Integer both offer these two, while
// only Number defines the real-to-bits functions.
void DefineBitsToReal(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors) {
  cls->AddNativeFunction(context, errors, u"longBitsToDouble", u"double", u"long bits", LongBitsToDouble, 0);
  cls->AddNativeFunction(context, errors, u"intBitsToFloat", u"float", u"int bits", IntBitsToFloat, 0);
}

}  // namespace

void KSGenricObjectClass::DefineMembers(KSContext* context) {
  MSystem::SParserErrorTracer tracer;
  // The default finalize does nothing, but it gives a lookup of that name something to find and
  // call.
  AddProcedure(this, context, &tracer, u"finalize", u"", ObjectFinalize);
  AddNativeMethod(context, &tracer, u"equals", u"boolean", u"Object obj", ObjectEquals, kConst, nullptr);
  AddNativeMethod(context, &tracer, u"toString", u"String", u"", ObjectToString, kConst, nullptr);
  AddNativeMethod(context, &tracer, u"getClass", u"Class", u"", ObjectGetClass, kConst, nullptr);
  AddProcedure(this, context, &tracer, u"notify", u"", ObjectNotify);
  AddProcedure(this, context, &tracer, u"notifyAll", u"", ObjectNotifyAll);
  // Two prototypes share one body, so the optional timeout is expressed by overloads here and by
  // the default of 0 in ObjectWait.
  AddProcedure(this, context, &tracer, u"wait", u"", ObjectWait);
  AddProcedure(this, context, &tracer, u"wait", u"long timeout", ObjectWait);
}

// The signatures and the bodies must agree on argument positions: put reads the key at 0 and the
// value at 1, as its parameter text declares them.
void KSDynamicObjectClass::DefineMembers(KSContext* context) {
  MSystem::SParserErrorTracer tracer;
  AddProcedure(this, context, &tracer, u"<init>", u"Class cls", MapConstruct);
  AddNativeMethod(context, &tracer, u"keyAt", u"String", u"int index", MapKeyAt, kConst, nullptr);
  AddNativeMethod(context, &tracer, u"keys", u"String[]", u"", MapKeys, kConst, nullptr);
  AddNativeMethod(context, &tracer, u"size", u"int", u"", MapSize, kConst, nullptr);
  AddProcedure(this, context, &tracer, u"clear", u"", MapClear);
  AddNativeMethod(context, &tracer, u"remove", u"Object", u"String key", MapRemove, 0, nullptr);
  AddProcedure(this, context, &tracer, u"freeze", u"", MapFreeze);
  AddNativeMethod(context, &tracer, u"isEmpty", u"boolean", u"String key", MapIsEmpty, kConst, nullptr);
  AddNativeMethod(context, &tracer, u"get", u"Object", u"String key", MapGet, kConst, nullptr);
  AddNativeMethod(context, &tracer, u"put", u"Object", u"String key, Object obj", MapPut, 0, nullptr);
}

void KSGenericHashMapClass::DefineMembers(KSContext* context) {
  MSystem::SParserErrorTracer tracer;
  // Without a value class the signatures fall back to Object, and the parameters of put read
  // "String key, Object obj".
  SString type(u"Object");
  if (m_pValueClass) m_pValueClass->GetFullName(type);
  SString putParameters(u"String key, ");
  putParameters += type;
  putParameters += u" obj";
  // The untyped forms inherited from HashMap would accept any value.
  RemoveMethod(context, u"remove");
  // These removals must precede the definitions below, since RemoveMethod works by name and would
  // otherwise take the typed forms away again. The other inherited methods stay, as their
  // signatures do not mention the value type.
  RemoveMethod(context, u"get");
  RemoveMethod(context, u"put");
  AddProcedure(this, context, &tracer, u"<init>", u"", TypedMapConstruct);
  AddNativeMethod(context, &tracer, u"remove", type.GetString(), u"String key", MapRemove, 0, nullptr);
  AddNativeMethod(context, &tracer, u"get", type.GetString(), u"String key", MapGet, kConst, nullptr);
  AddNativeMethod(context, &tracer, u"put", type.GetString(), putParameters.GetString(), MapPut, 0, nullptr);
}

void KSClassClass::DefineMembers(KSContext* context) {
  MSystem::SParserErrorTracer tracer;
  AddNativeMethod(context, &tracer, u"getName", u"String", u"", ClassGetName, 0, nullptr);
}

void KSExceptionClass::DefineMembers(KSContext* context) {
  MSystem::SParserErrorTracer tracer;
  AddProcedure(this, context, &tracer, u"<init>", u"String err", ExceptionConstruct);
}

// Builds the exception straight from the argument list: no arguments give one without a message, a
// single argument becomes the message text, and more than one is refused.
KSObject* KSExceptionClass::NewInstance(KSContext* context, KSObject* arguments) {
  if (!context) return nullptr;
  const int64_t count = arguments ? arguments->GetElementCount() : 0;
  if (count <= 0) return context->NewException(nullptr, this);
  if (count > 1) {
    // A copy is extended, so the class's own name stays as it is.
    SString message = m_name;
    message += kMessageTooManyConstructorArguments;
    return Fail(context, message.GetString());
  }
  KSObject* element = arguments->GetElementAt(context, 0);
  KSObject* object = element ? element->GetObject() : nullptr;
  SString text;
  // The argument need not be a string: whatever converts to text will do. A null argument, or one
  // that cannot be converted, is refused below.
  const bool ok = object && object->ToString(text);
  // Released only after ToString, because object is borrowed from element, and before the branch,
  // so that the refused and the accepted path both let it go exactly once.
  context->ReleaseObject(element);
  if (!ok) {
    SString message = m_name;
    message += kMessageBadInitialValue;
    return Fail(context, message.GetString());
  }
  // An exception of this very class, so that a catch of it matches.
  return context->NewException(text.GetString() ? text.GetString() : u"", this);
}

void RNativeObjectClass::DefineMembers(KSContext* context) { DefineNativeObjectMembers(this, context); }

void RGenericNativeObjectClass::DefineMembers(KSContext* context) { DefineNativeObjectMembers(this, context); }

void KSNumberClass::DefineMembers(KSContext* context) {
  MSystem::SParserErrorTracer tracer;
  AddNativeFunction(context, &tracer, u"doubleToLongBits", u"long", u"double a", DoubleToLongBits, 0);
  AddNativeFunction(context, &tracer, u"floatToIntBits", u"int", u"float a", FloatToIntBits, 0);
  DefineBitsToReal(this, context, &tracer);
}

// Integer gets only the two functions that take integer bits.
void KSIntegerClass::DefineMembers(KSContext* context) {
  MSystem::SParserErrorTracer tracer;
  DefineBitsToReal(this, context, &tracer);
}

}  // namespace Kavren
