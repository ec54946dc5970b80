#include "system/s_system_steps.h"

#include "system/s_internet_session.h"
#include "system/s_thread.h"

namespace MSystem {

// Nothing to do until the owning parts are in the layer.
void OpenDefaultInternetSession() {
  SInternetSession* session = new SInternetSession;
  session->Open();  // a failed open leaves a null handle; requests fail later
  SInternetSession::m_pisDefault = session;
}
void RetireStockWorkers() { SThread::ReleaseStockThreads(); }
void DeleteDefaultInternetSession() {
  delete SInternetSession::m_pisDefault;
  SInternetSession::m_pisDefault = nullptr;
}
void ClearDefaultSettings() {}
void FreeThreadNamedObjects() { SThread::FreeLocalStorage(); }

}  // namespace MSystem
