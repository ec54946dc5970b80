#include "system/s_memory_file.h"

#include "zsl/zsl_memory.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SMemoryReferenceFile, "MSystem::SMemoryReferenceFile")
SFILE_IMPLEMENT_NAMED_CLASS(SSmartFile, "MSystem::SSmartFile")

SFileInterface* SMemoryReferenceFile::Duplicate() {
  SMemoryReferenceFile* copy = new SMemoryReferenceFile;
  copy->m_pMemory = m_pMemory;
  copy->m_nLength = m_nLength;
  copy->m_nPosition = m_nPosition;
  return copy;
}

uint64_t SMemoryReferenceFile::Seek(int64_t distance, int32_t method) {
  int64_t base = method == 1 ? m_nPosition : method == 2 ? m_nLength : 0;
  // Saturating, so a distance near the 64-bit limits cannot overflow.
  int64_t target;
  if (__builtin_add_overflow(base, distance, &target)) target = distance < 0 ? 0 : INT64_MAX;
  if (target < 0) target = 0;
  if (target >= static_cast<int64_t>(m_nLength)) target = m_nLength;
  m_nPosition = static_cast<uint32_t>(target);
  return m_nPosition;
}

int32_t SMemoryReferenceFile::SetEndOfFile() {
  if (m_nPosition > m_nLength) return 1;
  m_nLength = m_nPosition;
  return 0;
}

void SMemoryReferenceFile::AttachMemory(void* memory, uint32_t length) {
  m_pMemory = static_cast<unsigned char*>(memory);
  m_nLength = length;
}

uint32_t SMemoryReferenceFile::Read(void* buffer, uint32_t bytes) {
  if (m_nPosition >= m_nLength) return 0;
  uint32_t n = bytes < m_nLength - m_nPosition ? bytes : m_nLength - m_nPosition;
  zslMoveMemory(buffer, m_pMemory + m_nPosition, n);
  m_nPosition += n;
  return n;
}

uint32_t SMemoryReferenceFile::Write(const void* data, uint32_t bytes) {
  if (m_nPosition >= m_nLength) return 0;
  uint32_t n = bytes < m_nLength - m_nPosition ? bytes : m_nLength - m_nPosition;
  zslMoveMemory(m_pMemory + m_nPosition, data, n);
  m_nPosition += n;
  return n;
}

SSmartFile::SSmartFile(SObject* opener, SFileInterface* file, bool ownsFile) : m_pFile(file), m_bOwnsFile(ownsFile) {
  if (opener) m_refOpener.SetReference(opener);
}

SSmartFile::~SSmartFile() {
  DetachFile();
  m_refOpener.ReleaseReference();
}

SFileOpener* SSmartFile::Opener() const {
  SObject* target = m_refOpener.GetTarget();
  return target ? zsl_cast<SFileOpener>(target) : nullptr;
}

SFileInterface* SSmartFile::OpenFile(const char16_t* path, uint32_t flags) {
  if (SFileOpener* opener = Opener()) return opener->OpenFile(path, flags);
  return MSystem::OpenFile(path, flags);
}

bool SSmartFile::IsExistingFile(const char16_t* path) {
  if (SFileOpener* opener = Opener()) return opener->IsExistingFile(path);
  return g_pURLOpener && g_pURLOpener->IsExistingFile(path);
}

int32_t SSmartFile::GetFileStatus(const char16_t* path, FILE_STATUS& status) {
  if (SFileOpener* opener = Opener()) return opener->GetFileStatus(path, status);
  return g_pURLOpener ? g_pURLOpener->GetFileStatus(path, status) : 1;
}

void SSmartFile::ListFiles(SObjectArray<SString>& files, const char16_t* path) {
  if (SFileOpener* opener = Opener()) return opener->ListFiles(files, path);
  SFileInterface::ListFiles(files, path);
}

void SSmartFile::ListDirectories(SObjectArray<SString>& directories, const char16_t* path) {
  if (SFileOpener* opener = Opener()) return opener->ListDirectories(directories, path);
  SFileInterface::ListDirectories(directories, path);
}

int32_t SSmartFile::RemoveFile(const char16_t* path) {
  if (SFileOpener* opener = Opener()) return opener->RemoveFile(path);
  return g_pURLOpener ? g_pURLOpener->RemoveFile(path) : 1;
}

int32_t SSmartFile::CreateDirectory(const char16_t* path, uint32_t flags) {
  SFileOpener* opener = Opener();
  return opener ? opener->CreateDirectory(path, flags) : 1;
}

int32_t SSmartFile::RemoveDirectory(const char16_t* path) {
  SFileOpener* opener = Opener();
  return opener ? opener->RemoveDirectory(path) : 1;
}

int32_t SSmartFile::RenameFile(const char16_t* oldPath, const char16_t* newPath) {
  if (SFileOpener* opener = Opener()) return opener->RenameFile(oldPath, newPath);
  return g_pURLOpener ? g_pURLOpener->RenameFile(oldPath, newPath) : 1;
}

int32_t SSmartFile::GetRealPath(SString& realPath, const char16_t* path) {
  SFileOpener* opener = Opener();
  return opener ? opener->GetRealPath(realPath, path) : 1;
}

SFileInterface* SSmartFile::Duplicate() {
  if (!m_pFile) return nullptr;
  return new SSmartFile(Opener(), m_pFile->Duplicate(), true);
}

void SSmartFile::AttachOpener(SObject* opener) { m_refOpener.SetReference(opener); }

void SSmartFile::AttachFile(SFileInterface* file, bool ownsFile) {
  DetachFile();
  m_pFile = file;
  m_bOwnsFile = ownsFile;
}

void SSmartFile::DetachFile() {
  if (m_bOwnsFile) delete m_pFile;
  m_pFile = nullptr;
  m_bOwnsFile = false;
}

}  // namespace MSystem
