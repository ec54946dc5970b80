// ERawFile: a ZSLFileObject on a file of the OS.
//
// The path is kept in the engine's Windows form (Shift-JIS, '\'), made full
// at open; platform/ maps it to the real file. Reads, writes, lengths, seeks,
// duplicates and close run under the object's lock, so one object may serve
// several threads, which share its position.
#pragma once
#include <cstdint>

#include "platform/file.h"
#include "zsl/e_string.h"
#include "zsl/zsl_file_object.h"

class ERawFile : public ZSLFileObject {
  ZSL_DECLARE_CLASS(ERawFile, ZSLFileObject)

 public:
  ERawFile();
  ~ERawFile() override;

  // Opens name (ANSI) with the mode bits: modeCreate replaces or creates the
  // file, else it must exist. 0, or 1 with the file closed and flags 0.
  ZSLResult Open(const char* name, uint32_t mode);
  // Takes a duplicate of an open handle; the caller keeps its own. 0 or 1.
  ZSLResult AttachHandle(platform::FileHandle handle, uint32_t mode);
  void Close();
  // File times in local time; each pointer may be null. 0, or 1 when the
  // file is closed or the system refuses. Linux cannot set a creation time:
  // one given to SetFileTime is checked, not stored.
  ZSLResult GetFileTime(platform::LocalTime* creation, platform::LocalTime* lastAccess,
                        platform::LocalTime* lastWrite);
  ZSLResult SetFileTime(const platform::LocalTime* creation, const platform::LocalTime* lastAccess,
                        const platform::LocalTime* lastWrite);

  ZSLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* buffer, uint32_t bytes) override;
  uint32_t GetLength() override;
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;
  ZSLResult SetEndOfFile() override;
  uint64_t GetLargeLength() override;
  uint64_t SeekLarge(int64_t distance, int32_t origin) override;
  uint64_t GetLargePosition() override;
  // Opens name relative to this file's folder.
  ZSLFileObject* OpenRelativeFile(const char16_t* name, uint32_t mode) override;

  bool IsOpen() const { return m_hFile != platform::kInvalidFile; }
  platform::FileHandle GetHandle() const { return m_hFile; }
  // The full path of the last file opened, and its file-name part.
  const char* GetFilePath() const { return m_strPath.GetString(); }
  const char* GetFilePart() const { return m_strPath.GetString() + m_nFilePart; }

 private:
  platform::FileHandle m_hFile = platform::kInvalidFile;
  EString m_strPath;
  uint32_t m_nFilePart = 0;  // offset of the file name in the path
};
