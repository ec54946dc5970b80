// The openers that route paths: SVirtualURLOpener dispatches "scheme://"
// paths through its scheme table, SStandardFileOpener routes through the
// process-wide table (plain paths reach the plain file system), and
// SOffsetFileOpener makes another opener look rooted at a base path.
//
// Scheme table: entries in registration order; the first whose scheme text
// is a prefix of the path (ASCII letters folded) serves it; an entry owns its
// opener (which may be null: the scheme is known but nothing serves it).
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_file_interface.h"

namespace MSystem {

struct SchemeEntry {
  const char16_t* pwszScheme;  // not copied: must outlive the table
  uint32_t dwFlags;            // schemeNetwork
  SFileOpener* pOpener;        // owned; may be null
};

constexpr uint32_t schemeNetwork = 0x01;

class SVirtualURLOpener : public SFileOpener {
  ZSL_DECLARE_CLASS(SVirtualURLOpener, SFileOpener)
 public:
  SVirtualURLOpener() = default;
  ~SVirtualURLOpener() override;
  SVirtualURLOpener(const SVirtualURLOpener&) = delete;
  SVirtualURLOpener& operator=(const SVirtualURLOpener&) = delete;

  int32_t FindScheme(const char16_t* path) const;
  void AddScheme(const char16_t* scheme, SFileOpener* opener, uint32_t flags);
  const SchemeEntry* GetSchemeEntry(int32_t index) const;
  uint32_t GetSchemeCount() const { return m_schemes.GetLength(); }
  static const char16_t* SkipScheme(const char16_t* path, const SchemeEntry* entry);
  void ClearSchemes();

  SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override;
  bool IsExistingFile(const char16_t* path) override;
  int32_t GetFileStatus(const char16_t* path, FILE_STATUS& status) override;
  void ListFiles(SObjectArray<SString>& files, const char16_t* path) override;
  void ListDirectories(SObjectArray<SString>& directories, const char16_t* path) override;
  int32_t RemoveFile(const char16_t* path) override;
  int32_t CreateDirectory(const char16_t* path, uint32_t flags) override;
  int32_t RemoveDirectory(const char16_t* path) override;
  int32_t RenameFile(const char16_t* oldPath, const char16_t* newPath) override;
  int32_t GetRealPath(SString& realPath, const char16_t* path) override;

 private:
  // The entry serving the path when it has an opener, with the rest of the
  // path after the scheme; else null.
  SFileOpener* Route(const char16_t* path, const char16_t** rest, int32_t* index = nullptr) const;

  SArray<SchemeEntry> m_schemes;
};

extern SVirtualURLOpener g_defURLOpener;

// Whether opening path would reach the network: the scheme serving it, in
// the process-wide table or in the installed URL opener's (when that is a
// scheme table), is a network one. A caller kept off the network refuses
// such a path before opening it.
bool IsNetworkPath(const char16_t* path);

class SStandardFileOpener : public SFileOpener {
  ZSL_DECLARE_CLASS(SStandardFileOpener, SFileOpener)
 public:
  SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override;
  bool IsExistingFile(const char16_t* path) override;
  int32_t GetFileStatus(const char16_t* path, FILE_STATUS& status) override;
  void ListFiles(SObjectArray<SString>& files, const char16_t* path) override;
  void ListDirectories(SObjectArray<SString>& directories, const char16_t* path) override;
  int32_t RemoveFile(const char16_t* path) override;
  int32_t CreateDirectory(const char16_t* path, uint32_t flags) override;
  int32_t RemoveDirectory(const char16_t* path) override;
  int32_t RenameFile(const char16_t* oldPath, const char16_t* newPath) override;
  int32_t GetRealPath(SString& realPath, const char16_t* path) override;
};

class SOffsetFileOpener : public SFileOpener {
  ZSL_DECLARE_CLASS(SOffsetFileOpener, SFileOpener)
 public:
  SOffsetFileOpener(const char16_t* basePath, char16_t separator, SFileOpener* inner, bool ownsInner);
  ~SOffsetFileOpener() override;
  SOffsetFileOpener(const SOffsetFileOpener&) = delete;
  SOffsetFileOpener& operator=(const SOffsetFileOpener&) = delete;

  SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override;
  bool IsExistingFile(const char16_t* path) override;
  int32_t GetFileStatus(const char16_t* path, FILE_STATUS& status) override;
  void ListFiles(SObjectArray<SString>& files, const char16_t* path) override;
  void ListDirectories(SObjectArray<SString>& directories, const char16_t* path) override;
  int32_t RemoveFile(const char16_t* path) override;
  int32_t CreateDirectory(const char16_t* path, uint32_t flags) override;
  int32_t RemoveDirectory(const char16_t* path) override;
  int32_t RenameFile(const char16_t* oldPath, const char16_t* newPath) override;
  int32_t GetRealPath(SString& realPath, const char16_t* path) override;

  SString& MakeFullPath(SString& fullPath, const char16_t* path) const;
  SString& GetFullBasePath(SString& fullPath) const;
  SFileOpener* GetInnerOpener() const { return m_pInner; }

 private:
  SString m_strBase;
  uint32_t m_chSeparator;
  SFileOpener* m_pInner;
  bool m_bOwnsInner;
};

// An opener rooted at a directory or URL; the environment argument has no
// effect.
SOffsetFileOpener* CreateOffsetFileOpener(const char16_t* path, SEnvironmentInterface* environment);

// An opener rooted at the directory or URL: over the opener of the path's
// URL scheme when one is registered, else over a standard file opener;
// null for no path or when it cannot be made. The caller owns it.
SOffsetFileOpener* NewDirectoryOpener(const char16_t* path);

}  // namespace MSystem
