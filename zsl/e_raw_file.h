// ERawFile: a ZSLFileObject on a file of the OS.
//
// The path is kept in the engine's Windows form (Shift-JIS, '\'), made full
// at open; platform/ maps it to the real file. Reads, writes, lengths, seeks,
// duplicates and close run under the object's lock, so one object may serve
// several threads, which share its position.
//
// While the handle is this object's alone, the object follows the file
// position itself, so asking for it costs no call to the OS, and a seek from
// the start or the current position only moves that position: reads read
// there, and the OS position catches up before anything else uses it. A
// handle shared with another object or the caller (AttachHandle, a
// Duplicate made from the handle) is asked each time, since others move it.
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

  // A further mode bit of Open and OpenRelativeFile: only a regular file is
  // opened and the opening never waits (a FIFO, device or folder fails);
  // for names that come from data.
  static constexpr uint32_t modeRegularOnly = 0x40;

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
  // A file opened for reading keeps every byte as it reads.
  bool LocateStoredBytes(uint64_t offset, uint64_t length, platform::FileHandle* file, uint64_t* fileOffset) override;

  // Writes length bytes of source, read from its position on, at this
  // file's position; both positions move past the bytes copied. Bytes that
  // source keeps in a file of the OS (LocateStoredBytes) are copied by the
  // kernel, others through a buffer. The count copied: less than length
  // when source ends first or a write fails.
  uint64_t WriteFrom(ZSLFileObject* source, uint64_t length);

  bool IsOpen() const { return m_hFile != platform::kInvalidFile; }
  // The handle; from now on others may move its position.
  platform::FileHandle GetHandle() {
    ZSLFileLock lock(this);
    CatchUp();
    m_bSharedHandle = true;
    m_nPosition = kUnknownPosition;
    return m_hFile;
  }
  // The full path of the last file opened, and its file-name part.
  const char* GetFilePath() const { return m_strPath.GetString(); }
  const char* GetFilePart() const { return m_strPath.GetString() + m_nFilePart; }

 private:
  void Moved(uint64_t position) {
    m_nPosition = m_bSharedHandle ? kUnknownPosition : position;
    m_bSeekPending = false;
  }
  // Moves the OS position to the followed one after seeks kept here.
  void CatchUp();

  static constexpr uint64_t kUnknownPosition = ~uint64_t{0};

  platform::FileHandle m_hFile = platform::kInvalidFile;
  EString m_strPath;
  uint32_t m_nFilePart = 0;                    // offset of the file name in the path
  bool m_bSharedHandle = false;                // others move the position too
  uint64_t m_nPosition = kUnknownPosition;     // the position, when followed
  bool m_bSeekPending = false;                 // the OS position lags m_nPosition
};
