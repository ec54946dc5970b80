#include "kavren/ks_reference.h"

#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "system/s_stream.h"

namespace Kavren {

using MSystem::SString;

ZSL_IMPLEMENT_NAMED_CLASS(KSReference, "Kavren::KSReference")
ZSL_IMPLEMENT_NAMED_CLASS(KSPointer, "Kavren::KSPointer")
ZSL_IMPLEMENT_NAMED_CLASS(KSReferenceMember, "Kavren::KSReferenceMember")
ZSL_IMPLEMENT_NAMED_CLASS(KSReferenceElement, "Kavren::KSReferenceElement")

KSReference::~KSReference() { ReleaseWithoutContext(m_pTarget); }

void KSReference::SetTarget(KSObject* target) {
  KSObject* old = m_pTarget;
  m_pTarget = target;
  ReleaseWithoutContext(old);
}

const char16_t* KSReference::GetTypeName() { return m_pTarget ? m_pTarget->GetTypeName() : nullptr; }
KSObject* KSReference::CastToClass(KSClass* cls) { return m_pTarget ? m_pTarget->CastToClass(cls) : nullptr; }
KSObject* KSReference::CastToTypeName(const char16_t* name) {
  return m_pTarget ? m_pTarget->CastToTypeName(name) : nullptr;
}
bool KSReference::IsInteger() { return m_pTarget && m_pTarget->IsInteger(); }
bool KSReference::IsNumber() { return m_pTarget && m_pTarget->IsNumber(); }
bool KSReference::IsString() { return m_pTarget && m_pTarget->IsString(); }
bool KSReference::IsObject() { return m_pTarget && m_pTarget->IsObject(); }
bool KSReference::AsInteger(int64_t& value) { return m_pTarget && m_pTarget->AsInteger(value); }
bool KSReference::AsDouble(double& value) { return m_pTarget && m_pTarget->AsDouble(value); }
bool KSReference::AsBoolean() { return m_pTarget && m_pTarget->AsBoolean(); }

bool KSReference::ToString(SString& text) {
  if (m_pTarget) return m_pTarget->ToString(text);
  text = u"undefined";
  return true;
}

bool KSReference::Equals(KSObject* other) {
  if (other == this) return true;
  KSObject* object = other ? other->GetObject() : nullptr;
  if (object) return m_pTarget && m_pTarget->Equals(object);
  return GetObject() == nullptr;
}

void KSReference::AppendText(MSystem::SOutputStream* output, int32_t depth, const SString& indent) {
  if (!output) return;
  SString text(u"--> ");
  if (!m_pTarget) {
    text += u"null";
    output->WriteText(text, 1);
    return;
  }
  if (const char16_t* type = m_pTarget->GetTypeName()) text += type;
  text += u" (#";
  AppendAddressText(text, m_pTarget);
  text += u") : ";
  output->WriteText(text, 1);
  // Each reference lowers the depth, so objects that refer to each other
  // end their dump.
  if (depth > 0) m_pTarget->AppendText(output, depth - 1, indent);
}

int32_t KSReference::SetInteger(int64_t value) { return m_pTarget ? m_pTarget->SetInteger(value) : 1; }
int32_t KSReference::SetDouble(double value) { return m_pTarget ? m_pTarget->SetDouble(value) : 1; }
int32_t KSReference::SetString(const char16_t* text) { return m_pTarget ? m_pTarget->SetString(text) : 1; }

void KSReference::ResetForReuse(KSContext* context) {
  KSObject* target = m_pTarget;
  m_pTarget = nullptr;
  ReleaseValue(context, target);
  KSObject::ResetForReuse(context);
}

KSObject* KSReference::Clone(KSContext* context) { return m_pTarget ? m_pTarget->Clone(context) : nullptr; }
KSObject* KSReference::Duplicate(KSContext* context) { return m_pTarget ? m_pTarget->Duplicate(context) : nullptr; }
KSObject* KSReference::GetObject() { return m_pTarget ? m_pTarget->GetObject() : nullptr; }
KSObject* KSReference::GetElementAt(KSContext* context, int64_t index) {
  return m_pTarget ? m_pTarget->GetElementAt(context, index) : nullptr;
}
const char16_t* KSReference::GetElementName(int64_t index) {
  return m_pTarget ? m_pTarget->GetElementName(index) : nullptr;
}

KSObject* KSReference::SetElementAt(KSContext* context, int64_t index, KSObject* value) {
  if (m_pTarget) return m_pTarget->SetElementAt(context, index, value);
  ReleaseValue(context, value);
  return nullptr;
}

int64_t KSReference::GetElementCount() { return m_pTarget ? m_pTarget->GetElementCount() : 0; }
int64_t KSReference::GetLength() { return m_pTarget ? m_pTarget->GetLength() : 0; }

KSObject* KSReference::WrapConst(KSContext* context, KSObject* member) {
  if (!member || !(m_nAttributes & kAttributeConst) || !context) return member;
  uint32_t attributes = (member->GetAttributes() & kAccessMask) | kAttributeConst;
  KSObject* wrapper = context->NewReference(member);  // takes the member over
  if (wrapper) wrapper->SetAttributes(attributes);
  return wrapper;
}

KSObject* KSReference::GetMember(KSContext* context, const char16_t* name) {
  return m_pTarget ? WrapConst(context, m_pTarget->GetMember(context, name)) : nullptr;
}

KSObject* KSReference::SetMember(KSContext* context, const char16_t* name, KSObject* value) {
  if (m_pTarget) return WrapConst(context, m_pTarget->SetMember(context, name, value));
  ReleaseValue(context, value);
  return nullptr;
}

KSObject* KSReference::CreateMember(KSContext* context, const char16_t* name, KSObject* value) {
  if (m_pTarget) return m_pTarget->CreateMember(context, name, value);
  ReleaseValue(context, value);
  return nullptr;
}

KSObject::MethodBinding* KSReference::FindMethod(KSContext* context, const char16_t* name, MethodBinding* binding) {
  return m_pTarget ? m_pTarget->FindMethod(context, name, binding) : nullptr;
}

#define KS_FORWARD_UNARY(Op) \
  KSObject* KSReference::Op(KSContext* c) { return m_pTarget ? m_pTarget->Op(c) : nullptr; }
#define KS_FORWARD_BINARY(Op) \
  KSObject* KSReference::Op(KSContext* c, KSObject* o) { return m_pTarget ? m_pTarget->Op(c, o) : nullptr; }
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

KSObject* KSReference::CloneForSerialization(KSContext* context) { return m_pTarget ? Duplicate(context) : nullptr; }

int32_t KSReference::CopyMembersFrom(KSContext* context, KSObject* source) {
  KSObject* copy = source ? source->Duplicate(context) : nullptr;
  KSObject* old = m_pTarget;
  m_pTarget = copy;
  ReleaseValue(context, old);
  return 0;
}

// ---------------------------------------------------------------------------
// Pointer

bool KSPointer::ToString(SString& text) {
  if (m_pTarget) return m_pTarget->ToString(text);
  text = u"null";
  return true;
}

KSObject* KSPointer::Clone(KSContext* context) {
  KSObject* target = AddRef(m_pTarget);
  if (context) return context->NewPointer(target, m_pType);
  return new KSPointer(target, m_pType);
}

KSObject* KSPointer::Duplicate(KSContext* context) {
  KSObject* copy = m_pTarget ? m_pTarget->Duplicate(context) : nullptr;
  if (context) return context->NewPointer(copy, m_pType);
  return new KSPointer(copy, m_pType);
}

KSClass* KSPointer::GetObjectClass() {
  KSObject* object = GetObject();
  if (object && object->GetClass()) return object->GetClass();
  return m_pClass ? m_pClass : m_pType;
}

KSObject* KSPointer::OpEqual(KSContext* context, KSObject* operand) {
  if (!context) return nullptr;
  if (m_pTarget) return context->NewBoolean(m_pTarget->Equals(operand));
  return context->NewBoolean(!operand || !operand->GetObject());
}

KSObject* KSPointer::OpNotEqual(KSContext* context, KSObject* operand) {
  if (!context) return nullptr;
  if (m_pTarget) return context->NewBoolean(!m_pTarget->Equals(operand));
  return context->NewBoolean(operand && operand->GetObject());
}

KSObject* KSPointer::OpAssign(KSContext* context, KSObject* value) {
  KSObject* target = nullptr;
  if (value) {
    if (!m_pType) {
      target = value;  // a reference stays a reference in an untyped pointer
    } else {
      target = value->CastToClass(m_pType);
      if (!target) {
        KSObject* object = value->GetObject();
        if (object) {
          SString message;
          if (object->GetClass()) {
            message = object->GetClass()->GetName();
            message += u" から ";
          }
          message += m_pType->GetName();
          message += u" へ型変換できません";
          return Raise(context, message.GetString());
        }
      }
    }
  }
  AddRef(target);
  KSObject* old = m_pTarget;
  m_pTarget = target;
  ReleaseValue(context, old);
  return AddRef(this);
}

// ---------------------------------------------------------------------------
// Placeholders

KSReferenceMember::KSReferenceMember(KSObject* object, const char16_t* name, KSClass* cls)
    : KSObject(cls, kKindOther, 0), m_pObject(object), m_name(name ? name : u"") {}

KSReferenceMember::~KSReferenceMember() { ReleaseWithoutContext(m_pObject); }

bool KSReferenceMember::AsBoolean() { return false; }

bool KSReferenceMember::ToString(SString& text) {
  text = u"undefined";
  return true;
}

KSObject* KSReferenceMember::Clone(KSContext*) {
  return new KSReferenceMember(AddRef(m_pObject), m_name.GetString(), m_pClass);
}
KSObject* KSReferenceMember::Duplicate(KSContext* context) { return Clone(context); }
KSObject* KSReferenceMember::GetObject() { return nullptr; }

KSObject* KSReferenceMember::OpEqual(KSContext* context, KSObject* operand) {
  return context ? context->NewBoolean(!operand || !operand->GetObject()) : nullptr;
}

KSObject* KSReferenceMember::OpNotEqual(KSContext* context, KSObject* operand) {
  return context ? context->NewBoolean(operand && operand->GetObject()) : nullptr;
}

KSObject* KSReferenceMember::OpAssign(KSContext* context, KSObject* value) {
  if (!m_pObject) return Raise(context, u"null メンバへの代入を実行しようとしています");
  return m_pObject->SetMember(context, m_name.GetString(), AddRef(value));
}

KSReferenceElement::KSReferenceElement(KSObject* array, uint32_t index, KSClass* cls)
    : KSObject(cls, kKindOther, 0), m_pArray(array), m_nIndex(index) {}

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
  return m_pArray->SetElementAt(context, m_nIndex, AddRef(value));
}

// ---------------------------------------------------------------------------

void ReleaseObjectRef::Release() {
  KSObject* object = m_pObject;
  m_pObject = nullptr;
  KSObject::ReleaseValue(m_pContext, object);
}

void ReleaseObjectRef::GetObjectRef(const ReleaseObjectRef& holder, ReleaseObjectRef& result) {
  KSObject* object = holder.m_pObject ? KSObject::AddRef(holder.m_pObject->GetObject()) : nullptr;
  result = nullptr;
  result.m_pContext = holder.m_pContext;
  result.m_pObject = object;
}

}  // namespace Kavren
