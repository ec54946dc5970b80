// Dependent notifications: a small observer list.
//
// A server keeps its registered notifications in a doubly linked list
// (m_pPrev, m_pNext, head m_pFirst in the server), changed only under
// MSystem::g_csmutexGlobal. Each notification refers to its server with a
// plain SReference, which the server's death clears; the list links of its
// dependents are then left to their own destructors, which unlink directly.
// The walks hold a synchronised reference to the next notification while a
// callback runs, with one level of the global lock left, so a callback may
// delete its own notification or the next one (the walk then ends).
// A server is itself a notification and passes calls on to its dependents.
#pragma once
#include <cstdint>

#include "system/s_object.h"

namespace MSystem {

class SDependentNotificationServer;

class SDependentNotification : public SObject {
  ZSL_DECLARE_CLASS(SDependentNotification, SObject)
 public:
  constexpr SDependentNotification() = default;
  SDependentNotification(const SDependentNotification&) = delete;
  SDependentNotification& operator=(const SDependentNotification&) = delete;
  ~SDependentNotification() override;

  virtual void OnNotify(SDependentNotificationServer* sender, int32_t argument);
  virtual void OnSignal(SDependentNotificationServer* sender);
  virtual void OnServerClose(SDependentNotificationServer* sender);

  SObject* GetServer() const { return m_refServer.GetTarget(); }
  SDependentNotification* GetPrevious() const { return m_pPrev; }
  SDependentNotification* GetNext() const { return m_pNext; }

 private:
  friend class SDependentNotificationServer;
  SReference m_refServer;
  SDependentNotification* m_pPrev = nullptr;
  SDependentNotification* m_pNext = nullptr;
};

class SDependentNotificationServer : public SDependentNotification {
  ZSL_DECLARE_CLASS(SDependentNotificationServer, SDependentNotification)
 public:
  constexpr SDependentNotificationServer() = default;

  void AddNotification(SDependentNotification* notification);
  void RemoveNotification(SDependentNotification* notification);
  void NotifyDependents(int32_t argument);
  void SignalDependents();
  // Tells every dependent that the server closes and removes each.
  void CloseDependents();

  SDependentNotification* GetFirst() const { return m_pFirst; }

  // A server passes the calls on, naming itself as the sender.
  void OnNotify(SDependentNotificationServer* sender, int32_t argument) override;
  void OnSignal(SDependentNotificationServer* sender) override;
  void OnServerClose(SDependentNotificationServer* sender) override;

 private:
  template <class Call>
  void Walk(Call call);
  SDependentNotification* m_pFirst = nullptr;
};

// The process-wide server; exists before start-up, emptied by Finalize.
extern SDependentNotificationServer g_dnsLibServ;

}  // namespace MSystem
