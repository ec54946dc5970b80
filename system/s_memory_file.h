// Two small files others build on. SMemoryReferenceFile shows a block of
// memory it does not own as a seekable file of fixed size (0 <= position
// <= length after every Seek; reads and writes are clamped, never extend).
// SSmartFile wraps another file, optionally owning it, and resolves names
// through an opener held by a synchronised reference that clears itself
// when the opener dies.
#pragma once
#include <cstdint>

#include "system/s_file_interface.h"
#include "system/s_object.h"

namespace MSystem {

class SMemoryReferenceFile : public SFileInterface {
  ZSL_DECLARE_CLASS(SMemoryReferenceFile, SFileInterface)
 public:
  SMemoryReferenceFile() = default;
  SMemoryReferenceFile(const SMemoryReferenceFile& other)
      : SFileInterface(other), m_pMemory(other.m_pMemory), m_nLength(other.m_nLength), m_nPosition(other.m_nPosition) {}
  SMemoryReferenceFile& operator=(const SMemoryReferenceFile& other) {
    m_pMemory = other.m_pMemory;
    m_nLength = other.m_nLength;
    m_nPosition = other.m_nPosition;
    return *this;
  }

  SFileInterface* Duplicate() override;
  bool IsSeekable() override { return true; }
  uint64_t GetLength() override { return m_nLength; }
  uint64_t Seek(int64_t distance, int32_t method) override;
  uint64_t GetPosition() override { return m_nPosition; }
  int32_t SetEndOfFile() override;
  virtual void AttachMemory(void* memory, uint32_t length);

  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;

 protected:
  unsigned char* m_pMemory = nullptr;
  uint32_t m_nLength = 0;
  uint32_t m_nPosition = 0;
};

class SSmartFile : public SFileInterface {
  ZSL_DECLARE_CLASS(SSmartFile, SFileInterface)
 public:
  SSmartFile(SObject* opener = nullptr, SFileInterface* file = nullptr, bool ownsFile = false);
  ~SSmartFile() override;
  SSmartFile(const SSmartFile&) = delete;
  SSmartFile& operator=(const SSmartFile&) = delete;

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
  bool IsSeekable() override { return m_pFile && m_pFile->IsSeekable(); }
  uint64_t GetLength() override { return m_pFile ? m_pFile->GetLength() : 0; }
  uint64_t Seek(int64_t distance, int32_t method) override { return m_pFile ? m_pFile->Seek(distance, method) : 0; }
  uint64_t GetPosition() override { return m_pFile ? m_pFile->GetPosition() : 0; }
  int32_t SetEndOfFile() override { return m_pFile ? m_pFile->SetEndOfFile() : 1; }
  virtual void AttachOpener(SObject* opener);
  virtual void AttachFile(SFileInterface* file, bool ownsFile);
  virtual void DetachFile();

  uint32_t Read(void* buffer, uint32_t bytes) override { return m_pFile ? m_pFile->Read(buffer, bytes) : 0; }
  uint32_t Write(const void* data, uint32_t bytes) override { return m_pFile ? m_pFile->Write(data, bytes) : 0; }

  SFileInterface* GetWrappedFile() const { return m_pFile; }

 private:
  SFileOpener* Opener() const;

  SSyncReference m_refOpener;
  SFileInterface* m_pFile = nullptr;
  bool m_bOwnsFile = false;
};

}  // namespace MSystem
