// "File": a path and a snapshot of what the openers say about it.
//
// The status is read at construction and after the members that change the
// file system (delete, mkdir, mkdirs, renameTo), never before a query, so
// every query describes the file as it was at the last refresh. A File
// never opens its file; the stream classes take its text form (the path).
#pragma once
#include "kavren/natives/ks_native_frame.h"
#include "system/s_file_interface.h"
#include "system/s_string.h"

namespace Kavren {

class KSFile : public KSObject {
  ZSL_DECLARE_CLASS(KSFile, KSObject)
 public:
  KSFile(KSClass* cls, const char16_t* path);

  // Assigns the path and refreshes.
  void SetPath(const char16_t* path);
  // Reads existence, status and real path again from the responsible opener.
  void Refresh();

  const MSystem::SString& GetPath() const { return m_strPath; }
  const MSystem::SString& GetResolvedPath() const { return m_strResolved; }
  bool Exists() const { return m_bExists; }
  const MSystem::FILE_STATUS& GetStatus() const { return m_status; }
  bool HasMode(uint32_t mask) const {
    return (m_status.dwFlags & MSystem::statusHasAttribute) && (m_status.dwAttribute & mask);
  }
  bool HasStatus() const { return (m_status.dwFlags & MSystem::statusHasAttribute) != 0; }

  bool ToString(MSystem::SString& text) override;
  KSObject* Duplicate(KSContext* context) override;

 private:
  MSystem::SString m_strPath;
  MSystem::SString m_strResolved;
  bool m_bExists = false;
  MSystem::FILE_STATUS m_status{};
};

// The opener that answers for the path as existing, or null.
MSystem::SFileOpener* FindFileOpener(const MSystem::SString& path);

// The process's current directory in the engine's path form (backslashes),
// read whole; empty when it cannot be read.
MSystem::SString CurrentDirectoryPath();

KS_NATIVE_CLASS(KSFileClass, KSClass)

}  // namespace Kavren
