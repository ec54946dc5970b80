#include "system/s_system_steps.h"

#include "system/s_file_interface.h"
#include "system/s_internet_session.h"
#include "system/s_thread.h"

namespace MSystem {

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
// The owner deletes the settings object; only the layer lets go of it.
void ClearDefaultSettings() { SEnvironmentInterface::m_pDefault = nullptr; }
void FreeThreadNamedObjects() { SThread::FreeLocalStorage(); }

}  // namespace MSystem
