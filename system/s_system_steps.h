// Steps of start-up and shut-down that belong to other parts of the layer
// (internet session, URL openers and schemes, stock workers, settings,
// named objects). Each is called in its place; the parts that own them
// give them their bodies.
#pragma once

namespace MSystem {

// Start-up, in this order after the clock is set.
void OpenDefaultInternetSession();
void InstallDefaultURLOpener();
void RegisterDefaultSchemes();

// Shut-down, in this order after the library server's dependents close.
void RetireStockWorkers();
void DeleteDefaultInternetSession();
void ClearDefaultSettings();
void RemoveDefaultOpeners();
// Takes the calling thread's named-object table out of g_tlsStorage.
void FreeThreadNamedObjects();

}  // namespace MSystem
