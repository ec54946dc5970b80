// Adapters between the two file abstractions: SZSLFileInterface shows an
// old-layer ZSLFileObject as an MSystem::SFileInterface, ZSLSFileInterface
// the reverse. Each forwards every file operation to the wrapped object and
// passes the result back; 32-bit forms sign-extend offsets and give the low
// 32 bits of lengths and positions.
#pragma once
#include <cstdint>

#include "system/s_file_interface.h"
#include "zsl/zsl_file_object.h"

// With `owns` true the destructor deletes the wrapped file; with false the file stays the caller's
// and must outlive the adapter. The forwarding calls use the pointer unchecked, so it must not be
// null.
class SZSLFileInterface : public MSystem::SFileInterface {
  ZSL_DECLARE_CLASS(SZSLFileInterface, MSystem::SFileInterface)
 public:
  SZSLFileInterface(ZSLFileObject* file, bool owns) : m_pFile(file), m_bOwns(owns) {}
  ~SZSLFileInterface() override;
  // Two copies of an owning adapter would both delete the same file.
  SZSLFileInterface(const SZSLFileInterface&) = delete;
  SZSLFileInterface& operator=(const SZSLFileInterface&) = delete;

  // Not forwarded: the answer is fixed, whatever the path or the wrapped file.
  bool IsExistingFile(const char16_t*) override { return false; }
  MSystem::SFileInterface* Duplicate() override;
  bool IsSeekable() override { return true; }
  uint64_t GetLength() override { return m_pFile->GetLargeLength(); }
  uint64_t Seek(int64_t distance, int32_t method) override { return m_pFile->SeekLarge(distance, method); }
  uint64_t GetPosition() override { return m_pFile->GetLargePosition(); }
  int32_t SetEndOfFile() override { return static_cast<int32_t>(m_pFile->SetEndOfFile()); }
  virtual MSystem::SFileInterface* OpenRelativeFile(const char16_t* name, uint32_t mode);

  uint32_t Read(void* buffer, uint32_t bytes) override { return m_pFile->Read(buffer, bytes); }
  uint32_t Write(const void* data, uint32_t bytes) override { return m_pFile->Write(data, bytes); }

 private:
  ZSLFileObject* m_pFile;
  bool m_bOwns;
};

// Unlike its counterpart, this adapter has no borrowing form: the constructor always takes
// ownership, so the file must be one that `delete` may destroy, and the caller must not delete it
// afterwards.
class ZSLSFileInterface : public ZSLFileObject {
  ZSL_DECLARE_CLASS(ZSLSFileInterface, ZSLFileObject)
 public:
  explicit ZSLSFileInterface(MSystem::SFileInterface* file) : m_pFile(file), m_bOwns(true) {}
  ~ZSLSFileInterface() override;

  ZSLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t bytes) override {
    // The cast names the stream base whose Read is meant; the call still reaches the wrapped
    // file's own override.
    return static_cast<MSystem::SInputStream*>(m_pFile)->Read(buffer, bytes);
  }
  uint32_t Write(const void* buffer, uint32_t bytes) override {
    return static_cast<MSystem::SOutputStream*>(m_pFile)->Write(buffer, bytes);
  }
  // A length of 0x100000010 comes back as 0x10; GetLargeLength gives it whole.
  uint32_t GetLength() override { return static_cast<uint32_t>(m_pFile->GetLength()); }
  uint32_t Seek(int32_t distance, int32_t origin) override {
    // Widening keeps the sign, so -1 still moves one byte back. The returned position is cut:
    // 0x100000000 reads as 0, the same as the start.
    return static_cast<uint32_t>(m_pFile->Seek(int64_t{distance}, origin));
  }
  uint32_t GetPosition() override { return static_cast<uint32_t>(m_pFile->GetPosition()); }
  ZSLResult SetEndOfFile() override { return static_cast<ZSLResult>(m_pFile->SetEndOfFile()); }
  uint64_t GetLargeLength() override { return m_pFile->GetLength(); }
  uint64_t SeekLarge(int64_t distance, int32_t origin) override { return m_pFile->Seek(distance, origin); }
  uint64_t GetLargePosition() override { return m_pFile->GetPosition(); }

 private:
  MSystem::SFileInterface* m_pFile;
  bool m_bOwns;
};
