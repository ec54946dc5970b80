#include "kavren/ks_namespace.h"

#include "kavren/ks_context.h"
#include "kavren/ks_reference.h"
#include "system/s_critical_section.h"
#include "system/s_stream.h"

namespace Kavren {

using MSystem::SString;

KS_IMPLEMENT_OWNER_CLASS(KSNamespace, KSGenericObject, "Kavren::KSNamespace")

KSNamespace::KSNamespace(KSObject* withObject, uint32_t access, KSObject* outer, KSClass* cls)
    : KSGenericObject(cls, kKindNamespace, cls ? 0 : access),
      m_pOuter(outer),
      m_pWith(AddRef(withObject)),
      m_nAccess(access) {}

KSNamespace::~KSNamespace() { ReleaseLinks(nullptr); }

void KSNamespace::ReleaseLinks(KSContext* context) {
  KSObject* outer = m_pOuter;
  KSObject* with = m_pWith;
  m_pOuter = nullptr;
  m_pWith = nullptr;
  m_nAccess = 0;
  ReleaseValue(context, outer);
  ReleaseValue(context, with);
}

void KSNamespace::SetLinks(KSContext* context, KSObject* withObject, uint32_t access, KSObject* outer) {
  AddRef(withObject);
  KSObject* oldOuter = m_pOuter;
  KSObject* oldWith = m_pWith;
  m_pOuter = outer;
  m_pWith = withObject;
  m_nAccess = access;
  ReleaseValue(context, oldOuter);
  ReleaseValue(context, oldWith);
}

void KSNamespace::AppendText(MSystem::SOutputStream* output, int32_t depth, const SString& indent) {
  if (!output) return;
  // Scopes nested past the text nesting limit (or met again) end here.
  TextNesting nesting(this);
  if (nesting.IsRefused()) return;
  SString inner = indent;
  inner.AppendChar(u'\t');
  KSObject* links[2] = {m_pOuter, m_pWith};
  for (KSObject* link : links) {
    if (!link) continue;
    SString line(u"\r\n");
    line += indent;
    line += u"with";
    output->WriteText(line, 1);
    link->AppendText(output, depth, inner);
  }
  m_members.WriteText(output, depth, indent);
}

void KSNamespace::ClearEngineReferences() {
  // Engine references must not follow the object into its next use. Each
  // lets go in turn (the object stays, so its chain head goes too).
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  while (MSystem::SReference* first = GetFirstReference()) first->ReleaseReference();
}

void KSNamespace::ResetForReuse(KSContext* context) {
  m_members.ResetAll(context);
  KSObject::ResetForReuse(context);
  ClearEngineReferences();
  ReleaseLinks(context);
}

KSObject* KSNamespace::LookUp(KSContext* context, const char16_t* name) {
  // Outer scopes that are plain namespaces are searched in this loop, not
  // by a call per level: a long chain of scopes cannot exhaust the stack.
  // A map as with-object answers a name it lacks with a member reference
  // to nothing (assigning through it creates the member); that answer is
  // kept only while no scope further out has the name.
  KSObject* placeholder = nullptr;
  auto found = [&](KSObject* member) {
    if (placeholder) ReleaseValue(context, placeholder);
    return member;
  };
  for (KSNamespace* scope = this;;) {
    if (KSObject* member = scope->m_members.Find(name)) return found(member);
    if (KSObject* with = scope->m_pWith) {
      KSObject* member = with->GetMember(context, name);
      if (member && ks_cast<KSReferenceMember>(member) && !member->GetObject()) {
        if (placeholder) {
          ReleaseValue(context, member);
        } else {
          placeholder = member;
        }
      } else if (member) {
        if ((member->GetAttributes() & kAccessMask) <= (scope->m_nAccess & kAccessMask)) return found(member);
        ReleaseValue(context, member);
      }
    }
    KSObject* outer = scope->m_pOuter;
    if (!outer) return placeholder;
    if (outer->GetRuntimeClass() != &m_RuntimeClass) {
      KSObject* member = outer->GetMember(context, name);
      if (!member) return placeholder;
      if (placeholder && ks_cast<KSReferenceMember>(member) && !member->GetObject()) {
        ReleaseValue(context, member);
        return placeholder;
      }
      return found(member);
    }
    scope = static_cast<KSNamespace*>(outer);
  }
}

KSObject* KSNamespace::GetMember(KSContext* context, const char16_t* name) { return LookUp(context, name); }

}  // namespace Kavren
