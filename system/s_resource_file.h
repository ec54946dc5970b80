// Resource files: data stored as resources of an executable, read as files
// under "assets://".
//
// An ELF executable has no resources of its own; they travel in a
// resource-only PE image appended to the executable behind the payload
// trailer (zsl/payload_carrier.h). SResourceModule is such an executable
// seen as a module: the image is loaded whole on the first lookup and kept
// for the module's life, so the data handed out stays valid as long as the
// module does (the running program's module lives until the process ends).
// A file without an image, or with one whose digest differs, is a module
// without resources.
//
// Lookup order of a name: the numeric type 10 (RT_RCDATA) first, then the
// type named by the text "RT_RCDATA" (the form the patch payload uses);
// the first language found under the name. A name "#nnn" is the id nnn.
#pragma once
#include <cstdint>
#include <string>

#include "system/s_critical_section.h"
#include "system/s_memory_file.h"
#include "zsl/exe_image_file_object.h"

namespace MSystem {

class SResourceModule {
 public:
  // The executable at path (Shift-JIS, the engine's path form); nothing is
  // read before the first lookup.
  explicit SResourceModule(const char* path) : m_strPath(path ? path : "") {}
  SResourceModule(const SResourceModule&) = delete;
  SResourceModule& operator=(const SResourceModule&) = delete;

  // The running program's module; made on first use, never deleted.
  static SResourceModule* GetProcessModule();

  // The data and size of resource name under type (an id or an ANSI text),
  // or null. The data belongs to the module.
  const void* FindResourceData(const char* type, const char* name, uint32_t* size);
  // True when the executable carries a resource image that loaded.
  bool HasResources();

 private:
  void Load();

  SCriticalSection m_cs;
  std::string m_strPath;
  bool m_bTried = false;
  bool m_bLoaded = false;
  EXEImageFileObject m_image;
};

class SWin32PEBinResourceFile : public SMemoryReferenceFile {
  ZSL_DECLARE_CLASS(SWin32PEBinResourceFile, SMemoryReferenceFile)
 public:
  SWin32PEBinResourceFile() = default;
  ~SWin32PEBinResourceFile() override = default;

  // 0, or 1 when the module holds no such resource (the file is then
  // detached).
  int32_t Open(SResourceModule* module, const char16_t* name);
  int32_t Close();

  SFileInterface* Duplicate() override;
  // Resources are read-only.
  uint32_t Write(const void* data, uint32_t bytes) override;

 private:
  void Detach();

  // The resource found: the module that holds it and its data (the
  // module's; never freed by the file). Both null when closed.
  SResourceModule* m_hResource = nullptr;
  const void* m_pResourceData = nullptr;
};

class SWin32PEBinResourceOpener : public SFileOpener {
  ZSL_DECLARE_CLASS(SWin32PEBinResourceOpener, SFileOpener)
 public:
  // module null: the running program's module.
  explicit SWin32PEBinResourceOpener(SResourceModule* module = nullptr)
      : m_hModule(module ? module : SResourceModule::GetProcessModule()) {}

  SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override;
  bool IsExistingFile(const char16_t* path) override;
  int32_t GetFileStatus(const char16_t* path, FILE_STATUS& status) override;
  void ListFiles(SObjectArray<SString>& files, const char16_t* path) override;
  void ListDirectories(SObjectArray<SString>& directories, const char16_t* path) override;

  SResourceModule* GetModule() const { return m_hModule; }

 private:
  SResourceModule* m_hModule;
};

}  // namespace MSystem
