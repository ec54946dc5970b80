/*
 * Finds resources inside an executable's appended image and presents them as read-only files. The
 * opener creates a file object, the file asks its module for the named data, and the module loads
 * the image on the first such request. File objects refer to the module's memory instead of
 * copying it, so the module must outlive them. The module's lock covers both loading and lookup,
 * so threads may share one module.
 */
#include "system/s_resource_file.h"

#include "platform/process.h"
#include "system/s_string.h"
#include "zsl/e_raw_file.h"
#include "zsl/file_window.h"
#include "zsl/payload_carrier.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SWin32PEBinResourceFile, "MSystem::SWin32PEBinResourceFile")
ZSL_IMPLEMENT_NAMED_CLASS(SWin32PEBinResourceOpener, "MSystem::SWin32PEBinResourceOpener")

namespace {

// The numeric resource type of raw data, and the text type the patch
// payload is stored under.
constexpr uint16_t kTypeRawData = 10;
constexpr const char kTypeRawDataName[] = "RT_RCDATA";
// A name that is "#" and decimal digits stands for that id, as with
// FindResourceA; *id gets it.
bool ParseResourceId(const char* name, uint16_t* id) {
  // "#" alone is ordinary text, not an id.
  if (name[0] != '#' || !name[1]) return false;
  uint32_t value = 0;
  for (const char* p = name + 1; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    // Testing after each digit keeps value far from 32-bit overflow however long the name is.
    // "#101" gives 101, while "#70000" is refused here and is then looked up as text.
    if (value > 0xFFFF) return false;
  }
  *id = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- module

SResourceModule* SResourceModule::GetProcessModule() {
  // Kept until the process ends: files opened on it may outlive any owner.
  static SResourceModule* module = new SResourceModule(platform::ModuleFileName().c_str());
  return module;
}

void SResourceModule::Load() {
  // Set before anything can fail, so a module without a usable image is tried once and not reread
  // on each lookup. The callers hold m_cs.
  m_bTried = true;
  ERawFile executable;
  if (m_strPath.empty() || executable.Open(m_strPath.c_str(), ZSLFileObject::modeRead | ZSLFileObject::shareRead) !=
                               ZSL_SUCCESS)
    return;
  PayloadImage payload;
  // A damaged image (its digest differs) counts as none.
  if (zslFindPayloadImage(&executable, &payload) != ZSL_SUCCESS ||
      zslCheckPayloadImage(&executable, payload) != ZSL_SUCCESS)
    return;
  EFileWindow window;
  // The window makes the image start at position 0, as the PE loader needs, though it lies deep
  // inside the executable.
  if (window.Open(&executable, payload.offset, payload.length) != ZSL_SUCCESS) return;
  // The image is read whole into memory, so neither file is needed after.
  m_bLoaded = m_image.LoadPEImage(&window, false) == ZSL_SUCCESS;
}

bool SResourceModule::HasResources() {
  SCriticalSection::AutoLock lock(&m_cs);
  if (!m_bTried) Load();
  return m_bLoaded;
}

const void* SResourceModule::FindResourceData(const char* type, const char* name, uint32_t* size) {
  SCriticalSection::AutoLock lock(&m_cs);
  if (!m_bTried) Load();
  if (!m_bLoaded || !name) return nullptr;
  uint16_t id;
  // An id passed in the pointer is not an address, so it must be recognised before ParseResourceId
  // reads characters from it.
  if (!zslIsResourceId(name) && ParseResourceId(name, &id)) name = zslResourceId(id);
  const void* data = nullptr;
  uint32_t bytes = 0;
  // On failure *size is left untouched, so callers have to test the returned pointer first.
  if (m_image.FindResourceData(&data, &bytes, type, name, 0) != ZSL_SUCCESS || !data) return nullptr;
  *size = bytes;
  return data;
}

// ---------------------------------------------------------------- file

void SWin32PEBinResourceFile::Detach() {
  AttachMemory(nullptr, 0);
  m_hResource = nullptr;
  m_pResourceData = nullptr;
}

int32_t SWin32PEBinResourceFile::Open(SResourceModule* module, const char16_t* name) {
  // A file opened before lets go of its resource first, so a failing second Open does not leave
  // the old bytes readable.
  if (m_pResourceData) Detach();
  if (!module || !name) return 1;
  SArray<unsigned char> ansi;
  SString text(name);
  const char* ansiName = reinterpret_cast<const char*>(text.ToMultiByte(ansi));
  if (!ansiName) return 1;
  uint32_t size = 0;
  const void* data = module->FindResourceData(zslResourceId(kTypeRawData), ansiName, &size);
  if (!data) data = module->FindResourceData(kTypeRawDataName, ansiName, &size);
  if (!data) return 1;
  m_hResource = module;
  m_pResourceData = data;
  // Never written through: Write is refused.
  AttachMemory(const_cast<void*>(data), size);
  return 0;
}

int32_t SWin32PEBinResourceFile::Close() {
  Detach();
  return 0;
}

SFileInterface* SWin32PEBinResourceFile::Duplicate() {
  SWin32PEBinResourceFile* copy = new SWin32PEBinResourceFile;
  // The copy refers to the same bytes, so it too depends on the module staying alive.
  copy->AttachMemory(m_pMemory, m_nLength);
  return copy;
}

uint32_t SWin32PEBinResourceFile::Write(const void*, uint32_t) { return 0; }

// ---------------------------------------------------------------- opener

SFileInterface* SWin32PEBinResourceOpener::OpenFile(const char16_t* path, uint32_t) {
  // The flags are ignored. On success the caller owns the new file; on failure it is deleted here
  // and null is returned.
  SWin32PEBinResourceFile* file = new SWin32PEBinResourceFile;
  if (file->Open(m_hModule, path) == 0) return file;
  delete file;
  return nullptr;
}

bool SWin32PEBinResourceOpener::IsExistingFile(const char16_t* path) {
  // Existence is tested by a real open on a temporary file, so the answer follows the same lookup
  // as OpenFile.
  SWin32PEBinResourceFile file;
  return file.Open(m_hModule, path) == 0;
}

// Resources can be opened by name but not examined: the status call reports failure, and both
// listings leave the caller's array as it was.
int32_t SWin32PEBinResourceOpener::GetFileStatus(const char16_t*, FILE_STATUS&) { return 1; }
void SWin32PEBinResourceOpener::ListFiles(SObjectArray<SString>&, const char16_t*) {}
void SWin32PEBinResourceOpener::ListDirectories(SObjectArray<SString>&, const char16_t*) {}

}  // namespace MSystem
