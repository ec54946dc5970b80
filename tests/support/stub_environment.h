// A settings object that answers every question with "nothing": no
// settings, no files, no mounts, writing refused. Tests derive from it and
// override only what they need.
#pragma once
#include <cstdint>

#include "system/s_file_interface.h"

namespace test_support {

// Queries give false, zero, a null pointer or -1, and the setters drop their arguments, so nothing
// set here can be read back. MakeFullPath is the exception that does some work: it hands back the
// path it was given. The one piece of state is the base directory string, which stays as
// constructed unless a derived class changes what is returned.
class StubEnvironment : public MSystem::SEnvironmentInterface {
 public:
  bool GetEnvironmentString(MSystem::SString&, const char16_t*) override { return false; }
  void GetApplicationName(MSystem::SString&) override {}
  void SetApplicationName(const char16_t*) override {}
  bool IsEnabledMirel2JITCompiler() override { return false; }
  void EnableMirel2JITCompiler(bool) override {}
  bool IsEnabledMirel2JITBoundary() override { return false; }
  void EnableMirel2JITBoundary(bool) override {}
  uint64_t GetJITProcessorFeatures() override { return 0; }
  uint32_t GetMaxHeapBlock() override { return 0; }
  void SetMaxHeapBlock(uint32_t) override {}
  uint32_t GetHeapSize() override { return 0; }
  void SetHeapSize(uint32_t) override {}
  uint32_t GetInitialStackSize() override { return 0; }
  void SetInitialStackSize(uint32_t) override {}
  MSystem::SFileInterface* OpenFile(const char16_t*, uint32_t) override { return nullptr; }
  bool IsExistingFile(const char16_t*) override { return false; }
  // Returns 1 without writing to the FILE_STATUS, so a caller has to look at the result before
  // reading the structure.
  int32_t GetFileStatus(const char16_t*, MSystem::FILE_STATUS&) override { return 1; }
  int32_t GetMountCount() override { return 0; }
  int32_t FindMount(const char16_t*) override { return -1; }
  MSystem::SFileOpener* GetMountOpener(int32_t) override { return nullptr; }
  bool GetMountID(MSystem::SString&, int32_t) override { return false; }
  // The opener is neither stored nor deleted, so it stays with the caller, and GetMountCount
  // remains 0 afterwards.
  void AddMount(MSystem::SFileOpener*, const char16_t*, const char16_t*) override {}
  int32_t RemoveMount(const char16_t*) override { return -1; }
  void EnableMount(const char16_t*, bool) override {}
  bool CanOpenAllFileForWriting() override { return false; }
  void AcceptAllFileForWriting(bool) override {}
  MSystem::SFileOpener* GetDefaultOpener() override { return nullptr; }
  void SetDefaultOpener(MSystem::SFileOpener*) override {}
  // The reference points at a member and is valid only as long as this object lives.
  const MSystem::SString& GetBaseDirectory() override { return m_base; }
  void SetBaseDirectory(const char16_t*) override {}
  // Copies the path unchanged, so a relative path stays relative, and returns out itself.
  MSystem::SString& MakeFullPath(MSystem::SString& out, const char16_t* path) override { return out = path; }

 private:
  MSystem::SString m_base;
};

}  // namespace test_support
