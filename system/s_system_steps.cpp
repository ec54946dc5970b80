#include "system/s_system_steps.h"

#include "system/s_thread.h"

namespace MSystem {

// Nothing to do until the owning parts are in the layer.
void OpenDefaultInternetSession() {}
void InstallDefaultURLOpener() {}
void RegisterDefaultSchemes() {}
void RetireStockWorkers() { SThread::ReleaseStockThreads(); }
void DeleteDefaultInternetSession() {}
void ClearDefaultSettings() {}
void RemoveDefaultOpeners() {}
void FreeThreadNamedObjects() { SThread::FreeLocalStorage(); }

}  // namespace MSystem
