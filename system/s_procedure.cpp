/*
 * Answers the type questions for classes that carry an SProcedure part beside their ZSLObject
 * part, and settles which thread deletes a waitable wrapper. The wrapper's creator, runner and
 * waiters can finish in varying order, so they share flags and a waiter count under one lock, and
 * the one that completes the condition deletes the object after leaving that lock.
 */
#include "system/s_procedure.h"

#include <cstring>

#include "system/s_scoped_locks.h"

namespace MSystem {

ZSLRuntimeClass SProcedure::m_RuntimeClass = {"MSystem::SProcedure", nullptr, nullptr};

bool SProcedure::IsProcedureRecord(const ZSLRuntimeClass* rc) {
  return rc && rc->m_pszClassName && std::strcmp(rc->m_pszClassName, m_RuntimeClass.m_pszClassName) == 0;
}

SProcedure* SProcedure::FromObject(ZSLObject* object) {
  // The cast back is right only because DynamicCast answers this record with AsObjectPointer,
  // whose value is really an SProcedure address and must not be used as a ZSLObject.
  return object ? reinterpret_cast<SProcedure*>(object->DynamicCast(&m_RuntimeClass)) : nullptr;
}

// Records of the classes that combine ZSLObject with SProcedure: their type
// questions also answer for the interface.
#define S_PROCEDURE_CLASS(Class, Name)                                          \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &ZSLObject::m_RuntimeClass, nullptr}; \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; } \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; } \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const {                      \
    return m_RuntimeClass.IsDerivedFrom(rc) || rc == &SProcedure::m_RuntimeClass; \
  }                                                                            \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) {                   \
    if (m_RuntimeClass.IsDerivedFrom(rc)) return this;                         \
    return SProcedure::IsProcedureRecord(rc) ? AsObjectPointer() : nullptr;    \
  }

S_PROCEDURE_CLASS(SProcedureCaller, "SProcedureCaller")
S_PROCEDURE_CLASS(SSyncProcedure, "SSyncProcedure")
ZSL_IMPLEMENT_NAMED_CLASS(SException, "MSystem::SException")

SSyncProcedure::SSyncProcedure(SProcedure* procedure, bool owns) : m_bOwns(owns), m_pProcedure(procedure) {
  m_evFinish.Create(0);
}

void SSyncProcedure::EndProcedure() {
  if (m_pProcedure) {
    m_pProcedure->EndProcedure();
    if (m_bOwns) {
      delete m_pProcedure;
      m_pProcedure = nullptr;
    }
  }
  SSectionHold lock(m_cs);
  m_evFinish.SetSignal();
  // With two waiters after Release the count is 2 here, so the wrapper stays; they lower it to 1,
  // then 0, and the second deletes it.
  if (!m_bReleased || m_nWaiters > 0) {
    m_bFinished = true;
    return;
  }
  // The lock is a member, so it must be left before the object goes.
  lock.Unlock();
  delete this;
}

int32_t SSyncProcedure::Wait(int64_t timeoutMs) {
  SSectionHold lock(m_cs);
  // Counted before the wait starts, so EndProcedure and Release see this thread and leave the
  // wrapper alive until it is back.
  ++m_nWaiters;
  lock.Unlock();
  int32_t result = m_evFinish.Wait(timeoutMs);
  lock.Relock();
  bool last = --m_nWaiters == 0 && m_bFinished && m_bReleased;
  lock.Unlock();
  if (last) delete this;
  return result;
}

void SSyncProcedure::Release() {
  SSectionHold lock(m_cs);
  m_bReleased = true;
  // A waiter still on its way out deletes it instead.
  bool last = m_bFinished && m_nWaiters == 0;
  lock.Unlock();
  if (last) delete this;
}

}  // namespace MSystem
