// ZSLFileObject: the old layer's abstract file.
//
// Every reader and writer of the old layer works on this class: disk files,
// memory blocks, the record container and the archives built on it, PE
// resources. Lengths and positions come in a 32-bit form and a 64-bit
// ("large") form; the large forms default to the 32-bit ones, so a class
// that can address more than 4 GiB overrides both.
//
// The object's lock is recursive; callers bracket a seek and a read with
// Lock and Unlock when the two must not be separated by another thread.
#pragma once
#include <cstdint>

#include "platform/file.h"
#include "platform/lock.h"
#include "zsl/zsl_object.h"
#include "zsl/zsl_result.h"
#include "zsl/zsl_scoped_locks.h"

class ZSLFileObject : public ZSLObject {
  ZSL_DECLARE_CLASS(ZSLFileObject, ZSLObject)

 public:
  // Mode bits: the open flags and the mode argument of every open operation.
  enum : uint32_t {
    modeCreate = 0x01,  // create the file, replacing an existing one
    modeRead = 0x02,
    modeWrite = 0x04,   // for memory files also: the object owns its buffer
    shareRead = 0x10,
    shareWrite = 0x20,
  };
  // Seek origins.
  enum : int32_t {
    seekStart = 0,
    seekCurrent = 1,
    seekEnd = 2,
  };

  ZSLFileObject();
  ~ZSLFileObject() override;
  ZSLFileObject(const ZSLFileObject&) = delete;
  ZSLFileObject& operator=(const ZSLFileObject&) = delete;

  // A new independent file object over the same data, owned by the caller.
  virtual ZSLFileObject* Duplicate() = 0;
  virtual uint32_t Read(void* buffer, uint32_t bytes) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t bytes) = 0;
  virtual uint32_t GetLength() = 0;
  virtual uint32_t Seek(int32_t distance, int32_t origin) = 0;
  virtual uint32_t GetPosition() = 0;
  // 0 when the file now ends at its position; 1 where that is not supported.
  virtual ZSLResult SetEndOfFile();
  virtual uint64_t GetLargeLength();
  virtual uint64_t SeekLarge(int64_t distance, int32_t origin);
  virtual uint64_t GetLargePosition();
  // Opens a file named relative to this one; null when it cannot.
  virtual ZSLFileObject* OpenRelativeFile(const char16_t* name, uint32_t mode);
  // Where bytes [offset, offset + length) of this file lie, as they read, in
  // a file of the OS: its handle (this object's, valid while it stays open)
  // and the offset there, so that they can be copied without passing
  // through here. False when they are not kept as they read (memory,
  // encoded data) or not all inside this file. A file of the OS may still
  // end before them; a copy then comes up short.
  virtual bool LocateStoredBytes(uint64_t offset, uint64_t length, platform::FileHandle* file, uint64_t* fileOffset);

  void Lock() { m_csFile.Enter(); }
  void Unlock() { m_csFile.Leave(); }
  uint32_t GetOpenFlags() const { return m_nOpenFlags; }

 protected:
  platform::ScopedRecursiveLock m_csFile;
  uint32_t m_nOpenFlags = 0;               // mode bits of the open file; 0 while closed
  ZSLFileObject* m_pParentFile = nullptr;  // answers OpenRelativeFile; not owned
};

// Holds a file object's lock for a scope.
using ZSLFileLock = ZSLLockHold<ZSLFileObject>;
