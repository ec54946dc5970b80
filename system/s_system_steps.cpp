#include "system/s_system_steps.h"

#include "system/s_thread.h"

namespace MSystem {

// Nothing to do until the owning parts are in the layer.
void OpenDefaultInternetSession() {}
void RetireStockWorkers() { SThread::ReleaseStockThreads(); }
void DeleteDefaultInternetSession() {}
void ClearDefaultSettings() {}
void FreeThreadNamedObjects() { SThread::FreeLocalStorage(); }

}  // namespace MSystem
