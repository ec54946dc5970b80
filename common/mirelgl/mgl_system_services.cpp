/*
 * Adapts the version downloader, the setup file manager and the machine text to the service
 * interfaces of MSystem. RegisterSystemServices hands over one record of functions; two of them
 * are factories, and each call gives a fresh adapter with state of its own. A version list works
 * in order: Open reads the document, CollectPackages picks the applying packages, and
 * GetPackageSummary then reads them by index.
 */
#include "common/mirelgl/mgl_system_services.h"

#include "common/mirelgl/mgl_setup_file_manager.h"
#include "common/mirelgl/mgl_std_application.h"
#include "common/mirelgl/mgl_version_downloader.h"
#include "system/s_application_services.h"

namespace MirelGL {

namespace {

class VersionList : public MSystem::SVersionListInterface {
 public:
  int32_t Open(const char16_t* url) override { return m_downloader.Open(url); }
  int32_t CollectPackages(int64_t currentVersion) override {
    return m_downloader.CollectPackages(m_packages, currentVersion);
  }
  bool GetPackageSummary(int32_t index, MSystem::SVersionPackageSummary& summary) override {
    if (index < 0 || static_cast<uint32_t>(index) >= m_packages.GetLength()) return false;
    MGLVersionDownloader::PackageSummary s;
    MGLVersionDownloader::GetPackageSummary(s, m_packages.GetAt(static_cast<uint32_t>(index)));
    summary.version = s.version;
    summary.displayName = s.displayName;
    summary.description = s.description;
    summary.files = s.files;
    summary.totalBytes = s.totalBytes;
    return true;
  }

 private:
  MGLVersionDownloader m_downloader;
  // Points at elements inside m_downloader's document, so the entries go with the document they
  // were collected from; collect again after each Open.
  MGLVersionDownloader::PackageList m_packages;
};

class SetupLog : public MSystem::SSetupLogInterface {
 public:
  int32_t Load(const char16_t* path) override { return m_manager.Load(path); }
  void AddFile(const char16_t* path) override { m_manager.AddFile(path); }
  int32_t Save() override { return m_manager.Save(); }

 private:
  MGLSetupFileManager m_manager;
};

bool MachineID(MSystem::SString& text) {
  MGLStdApplication::GetMachineID(text);
  // Empty text is the only sign of failure taken from GetMachineID.
  return text.GetTextLength() != 0;
}

}  // namespace

void RegisterSystemServices() {
  MSystem::SApplicationServices services;
  // Nothing here keeps the new object, so deleting it falls to the receiver.
  services.createVersionList = []() -> MSystem::SVersionListInterface* { return new VersionList; };
  services.createSetupLog = []() -> MSystem::SSetupLogInterface* { return new SetupLog; };
  services.getMachineID = &MachineID;
  MSystem::RegisterApplicationServices(services);
}

}  // namespace MirelGL
