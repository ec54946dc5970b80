#include "common/mirelgl/mgl_file_open.h"

#include "system/s_file.h"
#include "system/s_url_opener.h"

namespace MirelGL {

namespace {

constexpr uint32_t kOpenForReading = 0x12;  // existing file, read, share reading
constexpr uint32_t kOpenForWriting = 0x85;  // create, write, create folders

// Where the path is opened when the settings object does not serve it.
MSystem::SFileInterface* OpenOutsideSettings(const char16_t* path, uint32_t flags) {
  if (MSystem::SFileInterface* file = MSystem::g_defURLOpener.OpenFile(path, flags)) return file;
  return MSystem::SFile::NewOpen(path, flags);
}

}  // namespace

MSystem::SFileInterface* mglOpenFileForReading(const char16_t* path) {
  if (!path) return nullptr;
  if (MSystem::SEnvironmentInterface* settings = MSystem::SEnvironmentInterface::m_pDefault) {
    if (MSystem::SFileInterface* file = settings->OpenFile(path, kOpenForReading)) return file;
  }
  return OpenOutsideSettings(path, kOpenForReading);
}

MSystem::SFileInterface* mglOpenFileForWriting(const char16_t* path) {
  if (!path) return nullptr;
  MSystem::SEnvironmentInterface* settings = MSystem::SEnvironmentInterface::m_pDefault;
  if (settings) {
    if (MSystem::SFileInterface* file = settings->OpenFile(path, kOpenForWriting)) return file;
    if (!settings->CanOpenAllFileForWriting()) return nullptr;
  }
  return OpenOutsideSettings(path, kOpenForWriting);
}

}  // namespace MirelGL
