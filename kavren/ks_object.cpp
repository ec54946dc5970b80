/*
 * Supplies the default answer for each virtual operation of a script value, along with the
 * reference counting that ends its life. Derived types override what they support; the rest either
 * answers a neutral value (false, 0, null) or raises a script exception through Raise. A compound
 * operator runs as the plain operator followed by OpAssign, both called virtually, so overriding
 * those two is enough to change it. Releases go through ReleaseValue, which picks the context's
 * path or the plain delete in ReleaseWithoutContext. That plain path keeps a per-thread list so
 * that nested deletions run one after another.
 */
#include "kavren/ks_messages.h"
#include "kavren/ks_object.h"

#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "system/s_array.h"
#include "system/s_stream.h"
#include "system/s_string.h"

namespace Kavren {

ZSL_IMPLEMENT_NAMED_CLASS(KSObject, "Kavren::KSObject")

void AppendAddressText(MSystem::SString& text, const void* address) {
  MSystem::SString digits;
  digits.SetHexInteger(reinterpret_cast<uintptr_t>(address), 0);
  digits.MakeUpper();
  // Pads on the left up to 8 digits: 1A2B has 4, so four zeros go first and 00001A2B results. A
  // longer address gets no zeros and keeps all its digits.
  for (uint32_t n = digits.GetTextLength(); n < 8; ++n) text.AppendChar(u'0');
  text += digits;
}

KSObject::KSObject(KSClass* cls, int32_t kind, uint32_t attributes)
    : m_pClass(cls), m_nKind(kind), m_nAttributes(attributes) {}

KSObject::~KSObject() = default;

namespace {

// Deletions made while an object is being deleted wait here for the
// outermost one, so a long chain of objects is freed without a recursion
// as deep as the chain.
thread_local int32_t t_nDeleting = 0;
// Objects in here have already reached count zero and belong to the list alone. Being per thread,
// it needs no lock.
thread_local MSystem::SPointerArray<KSObject> t_deferred;

}  // namespace

// For a chain A -> B -> C, deleting A releases B from A's destructor. B is only queued, A's
// destructor ends, and the loop then deletes B, which queues C in the same way. The stack stays as
// shallow for a thousand links as for three.
void KSObject::ReleaseWithoutContext(KSObject* object) {
  // The decision rests on the value this decrement returned. Reading the count again would let two
  // threads releasing together both see zero.
  if (!object || object->DecrementRef() != 0) return;
  if (t_nDeleting > 0) {
    uint32_t before = t_deferred.GetLength();
    t_deferred.Add(object);
    // If the list did not grow, the object was not stored. It is then deleted right here, one
    // level deeper, instead of being lost.
    if (t_deferred.GetLength() == before + 1) return;
  }
  ++t_nDeleting;
  delete object;
  // The entry is taken off before its delete, because the destructor may append to this same list.
  // Newest entries go first, and the length is read again on each round.
  while (t_deferred.GetLength() > 0) {
    KSObject* next = t_deferred[t_deferred.GetLength() - 1];
    t_deferred.SetLength(t_deferred.GetLength() - 1);
    delete next;
  }
  // Lowered only after the loop, so releases made by the queued objects are still queued
  // themselves. The outermost call alone frees the list's storage.
  if (--t_nDeleting == 0) t_deferred.FreeStorage();
}

// Callers that have a context should pass it: the plain path neither pools the object nor runs its
// finaliser.
void KSObject::ReleaseValue(KSContext* context, KSObject* object) {
  if (context)
    context->ReleaseObject(object);
  else
    ReleaseWithoutContext(object);
}

// The null result lets an operation raise and return in one statement. Without a context nothing
// is raised, and null is the only sign of failure.
KSObject* KSObject::Raise(KSContext* context, const char16_t* message) {
  if (context) context->ThrowException(message);
  return nullptr;
}

const char16_t* KSObject::GetTypeName() { return m_pClass ? m_pClass->GetName().GetString() : nullptr; }

// Answers this object without adding a reference, so a caller that keeps the result must take its
// own. An object without a class fails every cast.
KSObject* KSObject::CastToClass(KSClass* cls) {
  return m_pClass && cls && m_pClass->IsDerivedFrom(cls) ? this : nullptr;
}

KSObject* KSObject::CastToTypeName(const char16_t* name) {
  return m_pClass && name && m_pClass->IsDerivedFromName(name) ? this : nullptr;
}

bool KSObject::IsInteger() { return false; }
bool KSObject::IsNumber() { return false; }
bool KSObject::IsString() { return false; }
bool KSObject::IsObject() { return true; }

// The output is set even though the conversion fails, so a caller that ignores the result reads 0.
bool KSObject::AsInteger(int64_t& value) {
  value = 0;
  return false;
}

bool KSObject::AsDouble(double& value) {
  value = 0.0;
  return false;
}

bool KSObject::AsBoolean() { return true; }

// Sets a text yet answers false; AppendText therefore writes nothing for a type that does not
// override this.
bool KSObject::ToString(MSystem::SString& text) {
  text = u"<abstract object>";
  return false;
}

// The operand is followed to what it refers to before the pointers are compared, so a holder of
// this object equals it. A null operand, or a holder of nothing, compares as null and is unequal.
bool KSObject::Equals(KSObject* other) { return this == (other ? other->GetObject() : nullptr); }

void KSObject::AppendText(MSystem::SOutputStream* output, int32_t /*depth*/, const MSystem::SString& /*indent*/) {
  MSystem::SString text;
  if (ToString(text) && output) output->WriteText(text, 1);
}

// The three setters answer 1 for a value that cannot be set in place.
int32_t KSObject::SetInteger(int64_t) { return 1; }
int32_t KSObject::SetDouble(double) { return 1; }
int32_t KSObject::SetString(const char16_t*) { return 1; }

void KSObject::Finalize(KSContext* context) {
  // The flag is set before the script runs, so an object that was kept by its finaliser and is
  // released again later goes straight to the reset.
  if (MarkFinalized()) RunScriptFinalizer(context);
  // A finaliser that stored this keeps the object: it stays whole, and the
  // releaser gives back only its temporary reference.
  if (GetRefCount() > 1) return;
  ResetForReuse(context);
}

void KSObject::RunScriptFinalizer(KSContext* context) {
  // Object's empty built-in "finalize" (a native entry) is not called.
  KSFunctionObject* finalizer = m_pClass ? m_pClass->GetFinalizer() : nullptr;
  // Without a context there is no interpreter to run the script with, so the finaliser is skipped.
  if (!context || !finalizer) return;
  KSFunctionPrototype* prototype = finalizer->GetPrimaryPrototype();
  if (!prototype || prototype->GetCallback()) return;
  bool matched = false;
  // The finaliser's result has no use, but it comes with a reference that must be given back.
  context->ReleaseObject(context->InvokeFunction(finalizer, this, nullptr, 0, 0, &matched));
}

// Overrides release what they hold and then call this. The documentation pointer is borrowed, so
// it is dropped without a release. Class, kind and the finalised flag are left as they are.
void KSObject::ResetForReuse(KSContext*) {
  m_nAttributes = 0;
  m_pDocumentation = nullptr;
}

// Clone falls back to Duplicate, which answers null here: a type that overrides neither cannot be
// copied.
KSObject* KSObject::Clone(KSContext* context) { return Duplicate(context); }
KSObject* KSObject::Duplicate(KSContext*) { return nullptr; }
KSObject* KSObject::GetObject() { return this; }

KSClass* KSObject::GetObjectClass() {
  KSObject* object = GetObject();
  // The usual case, a value that stands for itself, needs neither lock nor reference.
  if (object == this) return m_pClass;
  // Through a reference: what it refers to is held while its class is read.
  object = TakeReferredObject(this);
  KSClass* cls = object ? object->m_pClass : m_pClass;
  // The class pointer was read before this release, which may delete the object. A holder of
  // nothing answers with its own class.
  ReleaseWithoutContext(object);
  return cls;
}

KSObject* KSObject::GetElementAt(KSContext*, int64_t) { return nullptr; }
const char16_t* KSObject::GetElementName(int64_t) { return nullptr; }

// The value is given back although it is not stored, since the caller has already handed it over.
// Unlike SetMember, this raises nothing.
KSObject* KSObject::SetElementAt(KSContext* context, int64_t, KSObject* value) {
  ReleaseValue(context, value);
  return nullptr;
}

int64_t KSObject::GetElementCount() { return 0; }
int64_t KSObject::GetLength() { return 0; }
KSObject* KSObject::GetMember(KSContext*, const char16_t*) { return nullptr; }

KSObject* KSObject::SetMember(KSContext* context, const char16_t*, KSObject* value) {
  ReleaseValue(context, value);
  return Raise(context, kMessageMembersFrozen);
}

KSObject* KSObject::CreateMember(KSContext* context, const char16_t*, KSObject* value) {
  ReleaseValue(context, value);
  return Raise(context, u"メンバの作成は禁止されています");
}

KSObject* KSObject::DeleteMember(KSContext* context, const char16_t*) {
  return Raise(context, u"メンバの削除は禁止されています");
}

// The caller supplies the storage, and the result is that same pointer or null. On failure the
// binding is left untouched; on success its function must be released by the caller.
KSObject::MethodBinding* KSObject::FindMethod(KSContext*, const char16_t* name, MethodBinding* binding) {
  if (!m_pClass || !binding) return nullptr;
  KSObject* function = m_pClass->GetMethod(name);
  if (!function) return nullptr;
  binding->invoker = &KSObject::InvokeMethodBinding;
  binding->function = function;
  return binding;
}

KSObject* KSObject::InvokeMethodBinding(KSContext* context, KSObject* function, KSObject* self,
                                        KSObject** arguments, int32_t count) {
  return context ? context->InvokeFunction(function, self, arguments, count, 0, nullptr) : nullptr;
}

// The operators below never look at their operand: they raise a message naming the operator and
// answer null. Types override those they define.
KSObject* KSObject::OpUnaryPlus(KSContext* c) { return Raise(c, u"未定義の前置 + 演算子です"); }
KSObject* KSObject::OpNegate(KSContext* c) { return Raise(c, u"未定義の前置 - 演算子です"); }
KSObject* KSObject::OpBitNot(KSContext* c) { return Raise(c, u"未定義の前置 ~ 演算子です"); }
KSObject* KSObject::OpIncrement(KSContext* c) { return Raise(c, u"未定義のインクリメント演算子です"); }
KSObject* KSObject::OpDecrement(KSContext* c) { return Raise(c, u"未定義のデクリメント演算子です"); }
KSObject* KSObject::OpMultiply(KSContext* c, KSObject*) { return Raise(c, u"未定義の * 演算子です"); }
KSObject* KSObject::OpDivide(KSContext* c, KSObject*) { return Raise(c, u"未定義の / 演算子です"); }
KSObject* KSObject::OpModulo(KSContext* c, KSObject*) { return Raise(c, u"未定義の % 演算子です"); }
KSObject* KSObject::OpAdd(KSContext* c, KSObject*) { return Raise(c, u"未定義の + 演算子です"); }
KSObject* KSObject::OpSubtract(KSContext* c, KSObject*) { return Raise(c, u"未定義の - 演算子です"); }
KSObject* KSObject::OpShiftLeft(KSContext* c, KSObject*) { return Raise(c, u"未定義の << 演算子です"); }
KSObject* KSObject::OpShiftRight(KSContext* c, KSObject*) { return Raise(c, u"未定義の >> 演算子です"); }
KSObject* KSObject::OpShiftRightUnsigned(KSContext* c, KSObject*) { return Raise(c, u"未定義の >>> 演算子です"); }
KSObject* KSObject::OpBitAnd(KSContext* c, KSObject*) { return Raise(c, u"未定義の & 演算子です"); }
KSObject* KSObject::OpBitOr(KSContext* c, KSObject*) { return Raise(c, u"未定義の | 演算子です"); }
KSObject* KSObject::OpBitXor(KSContext* c, KSObject*) { return Raise(c, u"未定義の ^ 演算子です"); }

// As a pointer holding the object compares it: by Equals, so a native's
// new wrapper of an engine object equals the script's wrapper of it.
KSObject* KSObject::OpEqual(KSContext* c, KSObject* operand) {
  return c ? c->NewBoolean(Equals(operand)) : nullptr;
}

// Negates the virtual Equals, so a type that overrides Equals gets both operators in agreement.
KSObject* KSObject::OpNotEqual(KSContext* c, KSObject* operand) {
  return c ? c->NewBoolean(!Equals(operand)) : nullptr;
}

KSObject* KSObject::OpGreaterEqual(KSContext* c, KSObject*) { return Raise(c, u"未定義の >= 演算子です"); }
KSObject* KSObject::OpGreater(KSContext* c, KSObject*) { return Raise(c, u"未定義の > 演算子です"); }
KSObject* KSObject::OpLessEqual(KSContext* c, KSObject*) { return Raise(c, u"未定義の <= 演算子です"); }
KSObject* KSObject::OpLess(KSContext* c, KSObject*) { return Raise(c, u"未定義の < 演算子です"); }
KSObject* KSObject::OpAssign(KSContext* c, KSObject*) { return Raise(c, u"未定義の代入演算子です"); }

// The member pointer still calls virtually, so the override of the actual type runs. For a += b,
// OpAdd yields a temporary that this call owns, OpAssign borrows it, and it is released
// afterwards. If the operator fails, the assignment is not tried and the old value stays.
KSObject* KSObject::CompoundAssign(KSContext* context, BinaryOperation operation, KSObject* operand) {
  KSObject* intermediate = (this->*operation)(context, operand);
  if (!intermediate) return nullptr;
  KSObject* result = OpAssign(context, intermediate);
  ReleaseValue(context, intermediate);
  return result;
}

KSObject* KSObject::OpMultiplyAssign(KSContext* c, KSObject* o) { return CompoundAssign(c, &KSObject::OpMultiply, o); }
KSObject* KSObject::OpDivideAssign(KSContext* c, KSObject* o) { return CompoundAssign(c, &KSObject::OpDivide, o); }
KSObject* KSObject::OpModuloAssign(KSContext* c, KSObject* o) { return CompoundAssign(c, &KSObject::OpModulo, o); }
KSObject* KSObject::OpAddAssign(KSContext* c, KSObject* o) { return CompoundAssign(c, &KSObject::OpAdd, o); }
KSObject* KSObject::OpSubtractAssign(KSContext* c, KSObject* o) { return CompoundAssign(c, &KSObject::OpSubtract, o); }
KSObject* KSObject::OpShiftLeftAssign(KSContext* c, KSObject* o) { return CompoundAssign(c, &KSObject::OpShiftLeft, o); }
KSObject* KSObject::OpShiftRightAssign(KSContext* c, KSObject* o) {
  return CompoundAssign(c, &KSObject::OpShiftRight, o);
}
KSObject* KSObject::OpShiftRightUnsignedAssign(KSContext* c, KSObject* o) {
  return CompoundAssign(c, &KSObject::OpShiftRightUnsigned, o);
}
KSObject* KSObject::OpBitAndAssign(KSContext* c, KSObject* o) { return CompoundAssign(c, &KSObject::OpBitAnd, o); }
KSObject* KSObject::OpBitOrAssign(KSContext* c, KSObject* o) { return CompoundAssign(c, &KSObject::OpBitOr, o); }
KSObject* KSObject::OpBitXorAssign(KSContext* c, KSObject* o) { return CompoundAssign(c, &KSObject::OpBitXor, o); }

// A type without a serial form answers null or -1. CopyMembersFrom answers 0 instead, as a plain
// object has no members to copy and that counts as success.
KSObject* KSObject::CloneForSerialization(KSContext*) { return nullptr; }
int32_t KSObject::SerializeObject(KSContext*, MSystem::SFileInterface*) { return -1; }
int32_t KSObject::SerializeToXML(KSContext*, MSystem::SXMLDocument*) { return -1; }
int32_t KSObject::CopyMembersFrom(KSContext*, KSObject*) { return 0; }
int32_t KSObject::DeserializeObject(KSContext*, MSystem::SFileInterface*) { return -1; }
int32_t KSObject::DeserializeFromXML(KSContext*, MSystem::SXMLDocument*) { return -1; }

}  // namespace Kavren
