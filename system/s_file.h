// MSystem::SFile: a file of the OS, and the plain file system behind every
// opener. Paths keep the engine's Windows form and reach the OS as UTF-8
// through platform/ (drive mapping, '\' to '/', case-insensitive names).
// One system call per Read or Write; no buffering.
#pragma once
#include <cstdint>

#include "platform/file.h"
#include "system/s_file_interface.h"

namespace MSystem {

// An open flag that only files of the OS act on (other files ignore it;
// forwarding openers pass it on like any flag): for a file a script names
// and the engine reads whole, which must be a regular file, opened without
// waiting. A FIFO, device, terminal or folder is refused, and so are the
// standard streams' names. Above the permission bits that Vantor's openers
// carry shifted into bits 16-24.
constexpr uint32_t openRegularOnly = 0x4000000;

class SFile : public SFileInterface {
  ZSL_DECLARE_CLASS(SFile, SFileInterface)
 public:
  SFile() = default;
  ~SFile() override;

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

  SFileInterface* Duplicate() override;
  bool IsSeekable() override { return m_hFile != platform::kInvalidFile; }
  uint64_t GetLength() override;
  uint64_t Seek(int64_t distance, int32_t method) override;
  uint64_t GetPosition() override;
  int32_t SetEndOfFile() override;
  virtual int32_t Open(const char16_t* name, uint32_t flags);
  virtual void Close();
  virtual int32_t GetFileTime(SDateTime& lastWrite);
  virtual int32_t SetFileTime(const SDateTime& lastWrite);

  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;

  const SString& GetFileName() const { return m_strName; }
  uint32_t GetOpenFlags() const { return m_nFlags; }

  // The plain file system (the statics the openers fall back to). Named
  // apart from the virtual operations, which resolve against this file.
  static SFile* NewOpen(const char16_t* path, uint32_t flags);
  static bool PlainIsExistingFile(const char16_t* path);
  static int32_t PlainGetFileStatus(const char16_t* path, FILE_STATUS& status);
  static int32_t PlainRemoveFile(const char16_t* path);
  static void PlainListFiles(SObjectArray<SString>& files, const char16_t* path);
  static void PlainListDirectories(SObjectArray<SString>& directories, const char16_t* path);
  static int32_t PlainCreateDirectory(const char16_t* path);
  static int32_t PlainRemoveDirectory(const char16_t* path);
  static int32_t PlainRenameFile(const char16_t* oldPath, const char16_t* newPath);
  static int32_t CreateDirectories(const char16_t* path);
  static int32_t GetDefaultDirectory(SString& directory, const char16_t* folder, const char16_t* installKey);

  // True when the path begins with "scheme://" (two or more letters, so a
  // drive is no scheme): such a path is never handed to the OS.
  static bool BeginsWithScheme(const char16_t* path);

 private:
  SString Resolve(const char16_t* path) const;

  platform::FileHandle m_hFile = platform::kInvalidFile;
  uint32_t m_nFlags = 0;
  SString m_strName;
};

}  // namespace MSystem
