#include "system/s_application_services.h"

#include <mutex>

namespace MSystem {

namespace {

std::mutex g_servicesLock;
SApplicationServices g_services;

SApplicationServices Snapshot() {
  std::lock_guard<std::mutex> lock(g_servicesLock);
  return g_services;
}

}  // namespace

void RegisterApplicationServices(const SApplicationServices& services) {
  std::lock_guard<std::mutex> lock(g_servicesLock);
  if (services.createVersionList) g_services.createVersionList = services.createVersionList;
  if (services.createSetupLog) g_services.createSetupLog = services.createSetupLog;
  if (services.getMachineID) g_services.getMachineID = services.getMachineID;
  if (services.getJITProcessorSupport) g_services.getJITProcessorSupport = services.getJITProcessorSupport;
  if (services.getMemoryStatus) g_services.getMemoryStatus = services.getMemoryStatus;
}

void ResetApplicationServices() {
  std::lock_guard<std::mutex> lock(g_servicesLock);
  g_services = SApplicationServices();
}

SVersionListInterface* CreateVersionList() {
  auto create = Snapshot().createVersionList;
  return create ? create() : nullptr;
}

SSetupLogInterface* CreateSetupLog() {
  auto create = Snapshot().createSetupLog;
  return create ? create() : nullptr;
}

bool GetMachineIDText(SString& text) {
  auto get = Snapshot().getMachineID;
  text = SString();
  return get && get(text);
}

uint32_t GetJITProcessorSupport() {
  auto get = Snapshot().getJITProcessorSupport;
  return get ? get() : 0;
}

void GetLaunchMemoryStatus(MEMORY_STATUS* status) {
  auto get = Snapshot().getMemoryStatus;
  if (get)
    get(status);
  else
    GetMemoryStatus(status);
}

bool IsPlainHttpURL(const char16_t* url) {
  return url && SString::CompareTextPrefixNoCase(url, u"http://") == 0;
}

}  // namespace MSystem
