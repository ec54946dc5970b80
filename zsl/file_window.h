// EFileWindow: a read-only file object over a byte range of another file.
//
// The patch program reads the image appended to its own executable through
// one: the window presents bytes [offset, offset + length) of the source as
// a file of its own, positions counted from the window's start.
//
// Invariants: 0 <= position <= length; a read never touches the source
// outside the window; every source access seeks first, under the source's
// lock, so other users of the source cannot move the window's reads.
#pragma once
#include <cstdint>

#include "zsl/zsl_file_object.h"

class EFileWindow : public ZSLFileObject {
  ZSL_DECLARE_CLASS(EFileWindow, ZSLFileObject)

 public:
  EFileWindow() = default;
  ~EFileWindow() override;

  // Attaches the window; the source is not owned unless owned is true. 0, or
  // ZSL_INVALID_PARAMETER when the range does not lie within the source.
  ZSLResult Open(ZSLFileObject* source, uint64_t offset, uint64_t length, bool owned = false);
  void Close();

  ZSLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* buffer, uint32_t bytes) override;
  uint32_t GetLength() override;
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;
  uint64_t GetLargeLength() override;
  uint64_t SeekLarge(int64_t distance, int32_t origin) override;
  uint64_t GetLargePosition() override;
  bool LocateStoredBytes(uint64_t offset, uint64_t length, platform::FileHandle* file, uint64_t* fileOffset) override;

 private:
  ZSLFileObject* m_pSource = nullptr;
  bool m_bOwned = false;
  uint64_t m_nOffset = 0;
  uint64_t m_nLength = 0;
  uint64_t m_nPosition = 0;
};
