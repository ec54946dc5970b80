// Opening script files for the machine: the machine's own openers first,
// then the process-wide ones, then the include paths.
#include "kavren/ks_virtual_machine.h"
#include "system/s_file.h"
#include "system/s_file_interface.h"
#include "system/s_url_opener.h"

namespace Kavren {

namespace {

// Read-only and shared; a file of the OS only when it is a regular file,
// opened without waiting: a script naming a FIFO, device or terminal must
// not hold the compiling thread.
constexpr uint32_t kOpenForReading = MSystem::openRead | MSystem::openShareRead | MSystem::openRegularOnly;

MSystem::SFileInterface* OpenThroughSystem(const char16_t* path) {
  if (MSystem::SEnvironmentInterface* settings = MSystem::SEnvironmentInterface::m_pDefault) {
    if (MSystem::SFileInterface* file = settings->OpenFile(path, kOpenForReading)) return file;
  }
  if (MSystem::SFileInterface* file = MSystem::g_defURLOpener.OpenFile(path, kOpenForReading)) return file;
  return MSystem::SFile::NewOpen(path, kOpenForReading);
}

}  // namespace

MSystem::SFileInterface* KSVirtualMachine::OpenScriptFile(const char16_t* name) {
  if (!name || !name[0]) return nullptr;
  for (uint32_t i = 0; i < m_openers.GetLength(); ++i) {
    MSystem::SFileOpener* opener = m_openers.GetAt(i);
    if (MSystem::SFileInterface* file = opener ? opener->OpenFile(name, kOpenForReading) : nullptr) return file;
  }
  if (MSystem::SFileInterface* file = OpenThroughSystem(name)) return file;
  for (uint32_t i = 0; i < m_includePaths.GetLength(); ++i) {
    const MSystem::SString* folder = m_includePaths.GetAt(i);
    if (!folder) continue;
    MSystem::SString path = folder->CombinePath(name, u'\\');
    if (MSystem::SFileInterface* file = OpenThroughSystem(path.GetString() ? path.GetString() : u"")) return file;
  }
  return nullptr;
}

}  // namespace Kavren
