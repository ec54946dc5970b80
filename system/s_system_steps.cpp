#include "system/s_system_steps.h"

namespace MSystem {

// Nothing to do until the owning parts are in the layer.
void OpenDefaultInternetSession() {}
void InstallDefaultURLOpener() {}
void RegisterDefaultSchemes() {}
void RetireStockWorkers() {}
void DeleteDefaultInternetSession() {}
void ClearDefaultSettings() {}
void RemoveDefaultOpeners() {}
void FreeThreadNamedObjects() {}

}  // namespace MSystem
