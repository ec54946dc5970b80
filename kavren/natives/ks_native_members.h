// What the style-record and argument readers of several native classes
// share: a script member or argument taken as the object it refers to,
// with an exception of the read dropped (a missing or unreadable member
// leaves the engine default in place). Included by those sources only.
#pragma once
#include <cstdint>

#include "kavren/ks_class.h"
#include "kavren/ks_context.h"

namespace Kavren {

namespace native_members {

inline void DropException(KSContext* context) {
  if (context->HasException()) context->ClearException();
}

// The object an argument refers to, or null.
inline KSObject* ObjectArgument(const KSContext::SArgList& args, uint32_t index) {
  KSObject* value = args.GetObject(index);
  return value ? value->GetObject() : nullptr;
}

// The object a member refers to (one reference on the member value, dropped
// with the scope), or null for a missing member or one holding no object.
class MemberObject {
 public:
  MemberObject(KSContext* context, KSObject* object, const char16_t* name) : m_pContext(context) {
    m_pValue = object ? object->GetMember(context, name) : nullptr;
    DropException(context);
  }
  ~MemberObject() { m_pContext->ReleaseObject(m_pValue); }
  MemberObject(const MemberObject&) = delete;
  MemberObject& operator=(const MemberObject&) = delete;
  KSObject* Get() const { return m_pValue ? m_pValue->GetObject() : nullptr; }

 private:
  KSContext* m_pContext;
  KSObject* m_pValue;
};

// A new instance (empty arguments) of the class nested as `name` in the
// class at `outerPath`; null when either is missing or the construction
// fails.
inline KSObject* NewNestedInstance(KSContext* context, const char16_t* outerPath, const char16_t* name) {
  KSClass* owner = context->GetClassByPath(outerPath);
  DropException(context);
  KSObject* member = owner ? owner->GetMember(context, name) : nullptr;
  DropException(context);
  auto* cls = ks_cast<KSClass>(member ? member->GetObject() : nullptr);
  KSObject* object = nullptr;
  if (cls) {
    KSObject* list = context->NewArray(0, nullptr);
    object = cls->NewInstance(context, list);
    context->ReleaseObject(list);
    DropException(context);
  }
  context->ReleaseObject(member);
  return object;
}

}  // namespace native_members

}  // namespace Kavren
