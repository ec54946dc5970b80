/*
 * Implements the values that stand for another value: references and pointers that forward
 * operations to a target, and placeholders that remember where an assignment should be stored. A
 * forwarded call first builds a TargetHold, which keeps the target alive for the call when other
 * threads may re-point the holder, and borrows it otherwise. A shared holder's target is swapped
 * and picked up under the global lock, while old targets are released after the lock is left.
 * Assigning through a reference changes its target, whereas assigning to a pointer re-points it.
 * Placeholders read as undefined and pass an assignment on to their object or array.
 */
#include "kavren/ks_messages.h"
#include "kavren/ks_reference.h"

#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_date.h"
#include "kavren/ks_string.h"
#include "system/s_critical_section.h"
#include "system/s_stream.h"

namespace Kavren {

using MSystem::SString;

ZSL_IMPLEMENT_NAMED_CLASS(KSReference, "Kavren::KSReference")
ZSL_IMPLEMENT_NAMED_CLASS(KSPointer, "Kavren::KSPointer")
ZSL_IMPLEMENT_NAMED_CLASS(KSReferenceMember, "Kavren::KSReferenceMember")
ZSL_IMPLEMENT_NAMED_CLASS(KSReferenceElement, "Kavren::KSReferenceElement")

using AutoLock = MSystem::SCriticalSection::AutoLock;

KSObject* KSObject::TakeReferredObject(KSObject* value) {
  // Only a reference can be re-pointed, so other values are asked without the lock.
  if (!ks_cast<KSReference>(value)) return value ? AddRef(value->GetObject()) : nullptr;
  // The lock spans both finding the object and counting it; between the two, another thread could
  // otherwise release the last reference. GetObject of a shared holder enters the same lock again,
  // so it has to be one that a thread may enter twice.
  AutoLock lock(MSystem::g_csmutexGlobal);
  return AddRef(value->GetObject());
}

KSReference::TargetHold::TargetHold(const KSReference* reference, KSContext* context)
    : m_pObject(nullptr), m_pContext(context), m_bCounted(reference->m_bShared) {
  // An unshared holder's target is borrowed, which spares the lock and the counting. Such a hold
  // does not protect against the holder being re-pointed during the call.
  if (!m_bCounted) {
    m_pObject = reference->m_pTarget;
    return;
  }
  AutoLock lock(MSystem::g_csmutexGlobal);
  // Counted under the lock, so a thread that re-points the holder right after it cannot free this
  // target before the hold ends.
  m_pObject = AddRef(reference->m_pTarget);
}

KSReference::TargetHold::~TargetHold() {
  // Goes by the flag stored at construction, not the holder's present one: a holder that becomes
  // shared during the call must not cause a release that no AddRef matches. No lock is held here,
  // as the release may delete the object.
  if (m_bCounted) ReleaseValue(m_pContext, m_pObject);
}

KSReference::~KSReference() { ReleaseWithoutContext(m_pTarget); }

// Takes over the caller's reference to the new target. The old one is released only after the
// swap, so code run by its deletion already finds the new target here.
void KSReference::SetTarget(KSObject* target) { ReleaseWithoutContext(ExchangeTarget(target)); }

// Only swaps: the new target's reference is taken over, and the old target comes back with its
// reference for the caller to release. This keeps releases, which can run destructors or
// finalisers, outside the lock.
KSObject* KSReference::ExchangeTarget(KSObject* target) {
  KSObject* old;
  if (m_bShared) {
    AutoLock lock(MSystem::g_csmutexGlobal);
    old = m_pTarget;
    m_pTarget = target;
  } else {
    old = m_pTarget;
    m_pTarget = target;
  }
  return old;
}

const char16_t* KSReference::GetTypeName() {
  TargetHold t(this, nullptr);
  return t.Get() ? t.Get()->GetTypeName() : nullptr;
}
KSObject* KSReference::CastToClass(KSClass* cls) {
  // The answer is the target, not this holder, and it is borrowed: the hold ends with this call.
  TargetHold t(this, nullptr);
  return t.Get() ? t.Get()->CastToClass(cls) : nullptr;
}
KSObject* KSReference::CastToTypeName(const char16_t* name) {
  TargetHold t(this, nullptr);
  return t.Get() ? t.Get()->CastToTypeName(name) : nullptr;
}

// A reference to nothing answers false to each of these tests, so it counts as neither an object
// nor true.
#define KS_FORWARD_TEST(Op)  \
  bool KSReference::Op() {   \
    TargetHold t(this, nullptr); \
    return t.Get() && t.Get()->Op(); \
  }
KS_FORWARD_TEST(IsInteger)
KS_FORWARD_TEST(IsNumber)
KS_FORWARD_TEST(IsString)
KS_FORWARD_TEST(IsObject)
KS_FORWARD_TEST(AsBoolean)
#undef KS_FORWARD_TEST

bool KSReference::AsInteger(int64_t& value) {
  // With no target the output is not written, unlike KSObject's version, which sets it to 0.
  // Callers must look at the result first.
  TargetHold t(this, nullptr);
  return t.Get() && t.Get()->AsInteger(value);
}

bool KSReference::AsDouble(double& value) {
  TargetHold t(this, nullptr);
  return t.Get() && t.Get()->AsDouble(value);
}

bool KSReference::ToString(SString& text) {
  TargetHold t(this, nullptr);
  // An empty reference still succeeds, with the text undefined; KSPointer overrides this to say
  // null.
  if (t.Get()) return t.Get()->ToString(text);
  text = u"undefined";
  return true;
}

bool KSReference::Equals(KSObject* other) {
  if (other == this) return true;
  TargetHold t(this, nullptr);
  KSObject* object = TakeReferredObject(other);
  // When the operand comes down to nothing, this is equal if it has no target or its target also
  // comes down to nothing. A reference to an empty pointer therefore equals null.
  bool equal = object ? t.Get() && t.Get()->Equals(object) : !t.Get() || !t.Get()->GetObject();
  // Gives back the reference TakeReferredObject added for the comparison.
  ReleaseWithoutContext(object);
  return equal;
}

void KSReference::AppendText(MSystem::SOutputStream* output, int32_t depth, const SString& indent) {
  if (!output) return;
  TargetHold t(this, nullptr);
  KSObject* target = t.Get();
  SString text(u"--> ");
  if (!target) {
    text += u"null";
    output->WriteText(text, 1);
    return;
  }
  if (const char16_t* type = target->GetTypeName()) text += type;
  text += u" (#";
  AppendAddressText(text, target);
  text += u") : ";
  output->WriteText(text, 1);
  // Each reference lowers the depth, so objects that refer to each other
  // end their dump.
  if (depth > 0) target->AppendText(output, depth - 1, indent);
}

int32_t KSReference::SetInteger(int64_t value) {
  TargetHold t(this, nullptr);
  return t.Get() ? t.Get()->SetInteger(value) : 1;
}
int32_t KSReference::SetDouble(double value) {
  TargetHold t(this, nullptr);
  return t.Get() ? t.Get()->SetDouble(value) : 1;
}
int32_t KSReference::SetString(const char16_t* text) {
  TargetHold t(this, nullptr);
  return t.Get() ? t.Get()->SetString(text) : 1;
}

void KSReference::ResetForReuse(KSContext* context) {
  // Released to zero: no other thread holds this any more.
  KSObject* target = m_pTarget;
  // Detached before the release, so nothing run by that release can reach the old target through
  // this holder.
  m_pTarget = nullptr;
  // The next user of a recycled holder starts unshared, without the lock.
  m_bShared = false;
  ReleaseValue(context, target);
  KSObject::ResetForReuse(context);
}

// Copies the target, not the holder: the result is whatever the target's Clone gives, or null when
// there is none. KSPointer overrides this.
KSObject* KSReference::Clone(KSContext* context) {
  TargetHold t(this, context);
  return t.Get() ? t.Get()->Clone(context) : nullptr;
}
KSObject* KSReference::Duplicate(KSContext* context) {
  TargetHold t(this, context);
  return t.Get() ? t.Get()->Duplicate(context) : nullptr;
}

KSObject* KSReference::GetObject() {
  // Borrowed: through a shared holder it stays only while nobody re-points
  // the holder (TakeReferredObject keeps it).
  if (!m_bShared) return m_pTarget ? m_pTarget->GetObject() : nullptr;
  AutoLock lock(MSystem::g_csmutexGlobal);
  return m_pTarget ? m_pTarget->GetObject() : nullptr;
}

KSObject* KSReference::GetElementAt(KSContext* context, int64_t index) {
  TargetHold t(this, context);
  return t.Get() ? t.Get()->GetElementAt(context, index) : nullptr;
}
const char16_t* KSReference::GetElementName(int64_t index) {
  TargetHold t(this, nullptr);
  return t.Get() ? t.Get()->GetElementName(index) : nullptr;
}

KSObject* KSReference::SetElementAt(KSContext* context, int64_t index, KSObject* value) {
  TargetHold t(this, context);
  if (t.Get()) return t.Get()->SetElementAt(context, index, value);
  // The value was handed over by the caller, so it is released even though there is no target to
  // store it.
  ReleaseValue(context, value);
  return nullptr;
}

int64_t KSReference::GetElementCount() {
  TargetHold t(this, nullptr);
  return t.Get() ? t.Get()->GetElementCount() : 0;
}
int64_t KSReference::GetLength() {
  TargetHold t(this, nullptr);
  return t.Get() ? t.Get()->GetLength() : 0;
}

// Carries constness inwards: a member reached through a const reference comes back in a const
// wrapper, so it cannot be changed by that way either. Without the const attribute the member
// passes through as it is.
KSObject* KSReference::WrapConst(KSContext* context, KSObject* member) {
  if (!member || !(m_nAttributes & kAttributeConst) || !context) return member;
  // Keeps the member's access bits and adds const, dropping the rest. A private static member,
  // 0x102, gives a wrapper with 0x402.
  uint32_t attributes = (member->GetAttributes() & kAccessMask) | kAttributeConst;
  KSObject* wrapper = context->NewReference(member);  // takes the member over
  // The attributes go on the wrapper, never on the member, which other paths may reach without
  // const.
  if (wrapper) wrapper->SetAttributes(attributes);
  return wrapper;
}

KSObject* KSReference::GetMember(KSContext* context, const char16_t* name) {
  TargetHold t(this, context);
  return t.Get() ? WrapConst(context, t.Get()->GetMember(context, name)) : nullptr;
}

KSObject* KSReference::SetMember(KSContext* context, const char16_t* name, KSObject* value) {
  TargetHold t(this, context);
  // The value is released by the target's SetMember on every path, so it must not be released here
  // as well.
  if (t.Get()) return WrapConst(context, t.Get()->SetMember(context, name, value));
  ReleaseValue(context, value);
  return nullptr;
}

KSObject* KSReference::CreateMember(KSContext* context, const char16_t* name, KSObject* value) {
  TargetHold t(this, context);
  if (t.Get()) return t.Get()->CreateMember(context, name, value);
  ReleaseValue(context, value);
  return nullptr;
}

KSObject::MethodBinding* KSReference::FindMethod(KSContext* context, const char16_t* name, MethodBinding* binding) {
  TargetHold t(this, context);
  return t.Get() ? t.Get()->FindMethod(context, name, binding) : nullptr;
}

// Operators on an empty reference answer null without raising anything. The target is held until
// its operator has returned.
#define KS_FORWARD_UNARY(Op)                   \
  KSObject* KSReference::Op(KSContext* c) {    \
    TargetHold t(this, c);                     \
    return t.Get() ? t.Get()->Op(c) : nullptr; \
  }
// The operand is passed on as given, still wrapped if it is a reference; unwrapping it is left to
// the target's operator.
#define KS_FORWARD_BINARY(Op)                             \
  KSObject* KSReference::Op(KSContext* c, KSObject* o) {  \
    TargetHold t(this, c);                                \
    return t.Get() ? t.Get()->Op(c, o) : nullptr;         \
  }
// The compound assignments are absent from this list. KSObject's CompoundAssign calls the plain
// operator and OpAssign on the holder, and both of those are forwarded here.
KS_FORWARD_UNARY(OpUnaryPlus)
KS_FORWARD_UNARY(OpNegate)
KS_FORWARD_UNARY(OpBitNot)
KS_FORWARD_UNARY(OpIncrement)
KS_FORWARD_UNARY(OpDecrement)
KS_FORWARD_BINARY(OpMultiply)
KS_FORWARD_BINARY(OpDivide)
KS_FORWARD_BINARY(OpModulo)
KS_FORWARD_BINARY(OpAdd)
KS_FORWARD_BINARY(OpSubtract)
KS_FORWARD_BINARY(OpShiftLeft)
KS_FORWARD_BINARY(OpShiftRight)
KS_FORWARD_BINARY(OpShiftRightUnsigned)
KS_FORWARD_BINARY(OpBitAnd)
KS_FORWARD_BINARY(OpBitOr)
KS_FORWARD_BINARY(OpBitXor)
KS_FORWARD_BINARY(OpEqual)
KS_FORWARD_BINARY(OpNotEqual)
KS_FORWARD_BINARY(OpGreaterEqual)
KS_FORWARD_BINARY(OpGreater)
KS_FORWARD_BINARY(OpLessEqual)
KS_FORWARD_BINARY(OpLess)
KS_FORWARD_BINARY(OpAssign)
#undef KS_FORWARD_UNARY
#undef KS_FORWARD_BINARY

KSObject* KSReference::CloneForSerialization(KSContext* context) {
  TargetHold t(this, context);
  // Asks the target for Duplicate, not for its CloneForSerialization.
  return t.Get() ? t.Get()->Duplicate(context) : nullptr;
}

int32_t KSReference::CopyMembersFrom(KSContext* context, KSObject* source) {
  KSObject* copy = source ? source->Duplicate(context) : nullptr;
  // The copy is made before the old target is let go, so the source may depend on that target. A
  // null source leaves the reference empty.
  ReleaseValue(context, ExchangeTarget(copy));
  return 0;
}

// ---------------------------------------------------------------------------
// Pointer

bool KSPointer::KeepsAsReference(KSObject* value) const {
  // Tells OpAssign whether the value may be stored as a reference.
  if (!ks_cast<KSReference>(value)) return value != this;
  // Under the lock: shared holders on the way may be re-pointed meanwhile.
  AutoLock lock(MSystem::g_csmutexGlobal);
  KSObject* step = value;
  // With r -> q -> this, the steps are r, q and then this, which answers false. A loop that does
  // not pass through this pointer never ends by itself, and the limit stops it.
  for (int32_t links = 0; links < kMaxReferenceChain; ++links) {
    // Tested before the class check, since this pointer is itself a KSReference and would
    // otherwise just be followed.
    if (step == this) return false;
    // The chain ends at a plain object or at an empty link, for which ks_cast also gives null;
    // either is fine to keep.
    if (!ks_cast<KSReference>(step)) return true;
    step = static_cast<KSReference*>(step)->GetTarget();
  }
  return false;
}

bool KSPointer::ToString(SString& text) {
  TargetHold t(this, nullptr);
  if (t.Get()) return t.Get()->ToString(text);
  text = u"null";
  return true;
}

// The new pointer shares the target and keeps the declared type; Duplicate copies the target as
// well.
KSObject* KSPointer::Clone(KSContext* context) {
  KSObject* target;
  if (!m_bShared) {
    target = AddRef(m_pTarget);
  } else {
    AutoLock lock(MSystem::g_csmutexGlobal);
    // The reference added here goes to the new pointer, so it is not released in this method.
    target = AddRef(m_pTarget);
  }
  if (context) return context->NewPointer(target, m_pType);
  return new KSPointer(target, m_pType);
}

KSObject* KSPointer::Duplicate(KSContext* context) {
  TargetHold t(this, context);
  // An empty pointer, or a target that cannot be duplicated, gives a new pointer to null with the
  // same declared type.
  KSObject* copy = t.Get() ? t.Get()->Duplicate(context) : nullptr;
  if (context) return context->NewPointer(copy, m_pType);
  return new KSPointer(copy, m_pType);
}

KSClass* KSPointer::GetObjectClass() {
  KSClass* cls = nullptr;
  // A shared holder's target is not even looked at outside the lock:
  // another thread may re-point the holder and free the old target.
  KSObject* const target = m_bShared ? nullptr : m_pTarget;
  // An unshared null pointer gets kKindOther and so takes the short path below, where it finds no
  // class and falls through to the declared one.
  const int32_t kind = target ? target->GetKind() : kKindOther;
  if (!m_bShared && kind != kKindReference && kind != kKindPointer) {
    // Only its owner's thread re-points a holder no object shares: a
    // target that is no holder itself (every holder has one of those two
    // kinds) stays while it is read, with no lock or reference taken.
    KSObject* object = target ? target->GetObject() : nullptr;
    cls = object ? object->GetClass() : nullptr;
  } else {
    // Reached by shared holders and by targets that are holders themselves; the object is counted
    // while its class is read.
    KSObject* object = TakeReferredObject(this);
    cls = object ? object->GetClass() : nullptr;
    ReleaseWithoutContext(object);
  }
  if (cls) return cls;
  // With no object to ask, the pointer's own class comes first, then its declared type.
  return m_pClass ? m_pClass : m_pType;
}

KSObject* KSPointer::OpEqual(KSContext* context, KSObject* operand) {
  if (!context) return nullptr;
  TargetHold t(this, context);
  // A Date answers with its own operator: it is neither equal nor unequal
  // to anything but a Date.
  if (t.Get() && ks_cast<KSDate>(t.Get())) return t.Get()->OpEqual(context, operand);
  if (t.Get()) return context->NewBoolean(t.Get()->Equals(operand));
  // An empty pointer equals null and any operand that refers to nothing, placeholders included.
  return context->NewBoolean(!operand || !operand->GetObject());
}

KSObject* KSPointer::OpNotEqual(KSContext* context, KSObject* operand) {
  if (!context) return nullptr;
  TargetHold t(this, context);
  // Asks the Date's own operator instead of negating OpEqual, since both may be false for the same
  // operand.
  if (t.Get() && ks_cast<KSDate>(t.Get())) return t.Get()->OpNotEqual(context, operand);
  if (t.Get()) return context->NewBoolean(!t.Get()->Equals(operand));
  return context->NewBoolean(operand && operand->GetObject());
}

// The value is borrowed, so each path takes its own reference before the swap. A null value
// empties the pointer, whatever its type.
KSObject* KSPointer::OpAssign(KSContext* context, KSObject* value) {
  KSObject* target = nullptr;
  if (value) {
    if (!m_pType) {
      // A reference stays a reference in an untyped pointer, unless it
      // leads back to this pointer (this would hold itself, and every use
      // would go round without end) or through a long chain of references
      // (every use would forward once per link): then it takes what the
      // value refers to.
      target = !m_bTakesObject && KeepsAsReference(value) ? AddRef(value) : TakeReferredObject(value);
    } else {
      // What the value refers to is held while it is cast: a shared holder
      // given as the value may be re-pointed meanwhile.
      KSObject* object = TakeReferredObject(value);
      // CastToClass answers a borrowed pointer, which is counted before the hold on the object is
      // dropped.
      target = object ? AddRef(object->CastToClass(m_pType)) : nullptr;
      // Fails only for an existing object of the wrong class; a value that refers to nothing is
      // stored as null. Returning here leaves the old target in place.
      if (!target && object) {
        SString message;
        if (object->GetClass()) {
          message = object->GetClass()->GetName();
          message += kMessageCastFrom;
        }
        message += m_pType->GetName();
        message += kMessageCannotConvertTypeTo;
        ReleaseValue(context, object);
        return Raise(context, message.GetString());
      }
      ReleaseValue(context, object);
    }
  }
  // The new target was counted first, so assigning the object already held is harmless: its count
  // goes from 1 to 2 and back to 1.
  ReleaseValue(context, ExchangeTarget(target));
  // The result of an assignment is the pointer itself, with a reference for the caller.
  return AddRef(this);
}

void KSPointer::ResetForReuse(KSContext* context) {
  // Otherwise a recycled pointer would go on unwrapping references that its next user expects to
  // keep.
  m_bTakesObject = false;
  KSReference::ResetForReuse(context);
}

KSObject* KSPointer::OpAddAssign(KSContext* context, KSObject* operand) {
  auto* text = ks_cast<KSString>(m_pTarget);
  // Alone: one reference, no shared holder, no attributes, the context's
  // own String class (what OpAdd's result would be), a type it passes.
  const bool alone = text && context && !m_bShared && text->GetRefCount() == 1 &&
                     text->GetRuntimeClass() == &KSString::m_RuntimeClass && text->GetAttributes() == 0 &&
                     text->GetClass() == context->GetStringClass() &&
                     (!m_pType || text->CastToClass(m_pType) == text);
  // Appending in place changes the string itself, which is right only if nobody else can see it.
  // With two pointers to one string the count is 2, so the general path builds a new string and
  // the other pointer keeps the old text.
  if (!alone) return CompoundAssign(context, &KSObject::OpAdd, operand);
  // The target stays the same string, so nothing is re-pointed and OpAssign is not needed.
  if (!text->AppendInPlace(operand)) return nullptr;
  return AddRef(this);
}

// ---------------------------------------------------------------------------
// Placeholders

KSReferenceMember::KSReferenceMember(KSObject* object, const char16_t* name, KSClass* cls)
    : KSObject(cls, kKindOther, 0), m_pObject(object), m_name(name ? name : u"") {}

// The placeholder owns one reference to its object, taken over from whoever constructed it.
KSReferenceMember::~KSReferenceMember() { ReleaseWithoutContext(m_pObject); }

bool KSReferenceMember::AsBoolean() { return false; }

bool KSReferenceMember::ToString(SString& text) {
  text = u"undefined";
  return true;
}

KSObject* KSReferenceMember::Clone(KSContext*) {
  // Each placeholder releases the object in its destructor, so the copy needs a reference of its
  // own.
  return new KSReferenceMember(AddRef(m_pObject), m_name.GetString(), m_pClass);
}
KSObject* KSReferenceMember::Duplicate(KSContext* context) { return Clone(context); }
// Answering null makes the placeholder compare equal to null wherever operands are unwrapped
// first.
KSObject* KSReferenceMember::GetObject() { return nullptr; }

KSObject* KSReferenceMember::OpEqual(KSContext* context, KSObject* operand) {
  return context ? context->NewBoolean(!operand || !operand->GetObject()) : nullptr;
}

KSObject* KSReferenceMember::OpNotEqual(KSContext* context, KSObject* operand) {
  return context ? context->NewBoolean(operand && operand->GetObject()) : nullptr;
}

// Storing happens here: the value goes to the remembered object under the remembered name, and the
// result is what SetMember answers.
KSObject* KSReferenceMember::OpAssign(KSContext* context, KSObject* value) {
  if (!m_pObject) return Raise(context, u"null メンバへの代入を実行しようとしています");
  // SetMember takes its value over on every path while this value is only borrowed, hence the
  // extra reference.
  return m_pObject->SetMember(context, m_name.GetString(), AddRef(value));
}

KSReferenceElement::KSReferenceElement(KSObject* array, uint32_t index, KSClass* cls)
    : KSObject(cls, kKindOther, 0), m_pArray(array), m_nIndex(index) {}

// The array is kept alive by one reference from construction until here, so a later assignment
// still has somewhere to go.
KSReferenceElement::~KSReferenceElement() { ReleaseWithoutContext(m_pArray); }

bool KSReferenceElement::AsBoolean() { return false; }

bool KSReferenceElement::ToString(SString& text) {
  text = u"undefined";
  return true;
}

KSObject* KSReferenceElement::Clone(KSContext*) { return new KSReferenceElement(AddRef(m_pArray), m_nIndex, m_pClass); }
KSObject* KSReferenceElement::Duplicate(KSContext* context) { return Clone(context); }
KSObject* KSReferenceElement::GetObject() { return nullptr; }

KSObject* KSReferenceElement::OpEqual(KSContext* context, KSObject* operand) {
  return context ? context->NewBoolean(!operand || !operand->GetObject()) : nullptr;
}

KSObject* KSReferenceElement::OpNotEqual(KSContext* context, KSObject* operand) {
  return context ? context->NewBoolean(operand && operand->GetObject()) : nullptr;
}

KSObject* KSReferenceElement::OpAssign(KSContext* context, KSObject* value) {
  if (!m_pArray) return Raise(context, u"null 要素への代入を実行しようとしています");
  // Same ownership as for a member: SetElementAt consumes the added reference even when it refuses
  // the value.
  return m_pArray->SetElementAt(context, m_nIndex, AddRef(value));
}

// ---------------------------------------------------------------------------

void ReleaseObjectRef::Release() {
  KSObject* object = m_pObject;
  // Cleared first, so a release that leads back to this holder finds it empty and cannot release
  // the object twice.
  m_pObject = nullptr;
  KSObject::ReleaseValue(m_pContext, object);
}

void ReleaseObjectRef::GetObjectRef(const ReleaseObjectRef& holder, ReleaseObjectRef& result) {
  // The new reference is taken before the result is cleared; if both arguments are the same
  // holder, clearing first could drop the object still to be read.
  KSObject* object = KSObject::TakeReferredObject(holder.m_pObject);
  result = nullptr;
  // The context goes along, so the new reference is later released by the same path as the
  // holder's.
  result.m_pContext = holder.m_pContext;
  result.m_pObject = object;
}

// True for a member placeholder. Null gives false, as does an element placeholder, which is a
// separate class.
bool KSReferenceMember::IsUnbound(KSObject* value) { return ks_cast<KSReferenceMember>(value) && !value->GetObject(); }

}  // namespace Kavren
