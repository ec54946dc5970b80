// Services of the higher layers that the environment's boot steps use: the
// application version list and the installation log (application
// framework), the machine's identification text (application framework)
// and the JIT's processor features (virtual machine). Each higher layer
// registers its part at start-up; the system layer never names them.
// Without a registration the service answers as a machine without it: no
// version list, no log, no machine text, no JIT features.
#pragma once
#include <cstdint>

#include "system/s_string.h"
#include "system/s_system.h"

namespace MSystem {

// One package of the version list, as the update prompt shows it.
struct SVersionPackageSummary {
  int64_t version = 0;
  SString displayName;
  SString description;
  uint32_t files = 0;
  uint64_t totalBytes = 0;
};

class SVersionListInterface {
 public:
  virtual ~SVersionListInterface() = default;
  // 0 when the list at the URL was read.
  virtual int32_t Open(const char16_t* url) = 0;
  // Collects the packages that apply to the current version, in document
  // order; their number.
  virtual int32_t CollectPackages(int64_t currentVersion) = 0;
  // The summary of collected package index; false outside the collection.
  virtual bool GetPackageSummary(int32_t index, SVersionPackageSummary& summary) = 0;
};

// The installation log: every file the downloads write is recorded once.
class SSetupLogInterface {
 public:
  virtual ~SSetupLogInterface() = default;
  // 0 when the log at the path was read.
  virtual int32_t Load(const char16_t* path) = 0;
  virtual void AddFile(const char16_t* path) = 0;
  // Writes the log back to the path it was loaded from; 0 on success.
  virtual int32_t Save() = 0;
};

struct SApplicationServices {
  SVersionListInterface* (*createVersionList)() = nullptr;
  SSetupLogInterface* (*createSetupLog)() = nullptr;
  // Fills the machine's identification text; false when it has none.
  bool (*getMachineID)(SString& text) = nullptr;
  // The JIT's feature mask for this processor (bits of cpu_features).
  uint32_t (*getJITProcessorSupport)() = nullptr;
  // The memory figures of the launch check; null reads the machine's.
  void (*getMemoryStatus)(MEMORY_STATUS* status) = nullptr;
};

// Each non-null member of services replaces the registered one.
void RegisterApplicationServices(const SApplicationServices& services);
// Forgets every registration (tests).
void ResetApplicationServices();

// Null without a registration; the caller deletes the object.
SVersionListInterface* CreateVersionList();
SSetupLogInterface* CreateSetupLog();
bool GetMachineIDText(SString& text);
uint32_t GetJITProcessorSupport();
void GetLaunchMemoryStatus(MEMORY_STATUS* status);

// True for a URL of plain http, whose contents anyone on the path can
// replace: the environment fetches nothing it executes or mounts that way.
bool IsPlainHttpURL(const char16_t* url);

}  // namespace MSystem
