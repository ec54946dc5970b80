// MSystem::SFileDomainInterface: a file that is a window ("domain") of
// another file: every read, write and seek becomes one on the underlying
// file, bounded by the window [start, start + length).
//
// Rules that always hold:
//  - positions reported are underlying positions minus the start;
//  - reading never passes start + length; seeking never goes before the
//    start;
//  - outside write mode (mode bit 0 clear) writing and seeking are cut at
//    the window's end; in write mode the window grows to cover every byte
//    written and every position sought.
// An owned underlying file is deleted when it is replaced or when the
// domain dies.
#pragma once
#include <cstdint>

#include "system/s_file_interface.h"

namespace MSystem {

class SFileDomainInterface : public SFileInterface {
  ZSL_DECLARE_CLASS(SFileDomainInterface, SFileInterface)
 public:
  static constexpr uint32_t modeWriting = 0x01;

  SFileDomainInterface() = default;
  // The domain always owns the file given here.
  SFileDomainInterface(SFileInterface* file, uint32_t mode, uint64_t start, uint64_t length);
  ~SFileDomainInterface() override;
  SFileDomainInterface(const SFileDomainInterface&) = delete;
  SFileDomainInterface& operator=(const SFileDomainInterface&) = delete;

  void Attach(SFileInterface* file, bool owned, uint32_t mode, uint64_t start, uint64_t length);

  SFileInterface* Duplicate() override;
  bool IsSeekable() override { return m_pFile && m_pFile->IsSeekable(); }
  uint64_t GetLength() override { return m_nLength; }
  uint64_t Seek(int64_t distance, int32_t method) override;
  uint64_t GetPosition() override;
  int32_t SetEndOfFile() override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;

  SFileInterface* GetUnderlyingFile() const { return m_pFile; }
  uint64_t GetStart() const { return m_nStart; }
  uint32_t GetMode() const { return m_nMode; }
  bool IsWriteMode() const { return (m_nMode & modeWriting) != 0; }

 protected:
  // Deletes an owned file and forgets it.
  void ReleaseFile();

  SFileInterface* m_pFile = nullptr;
  bool m_bOwned = false;
  uint32_t m_nMode = 0;
  uint64_t m_nStart = 0;
  uint64_t m_nLength = 0;
};

}  // namespace MSystem
