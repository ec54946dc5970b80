/*
 * Makes a byte range of another file behave as a file of its own. It keeps no cursor: the
 * underlying file's position is the only one, so Read, Write and Seek fetch it afresh and compare
 * it with the window's bounds. Neither the constructor nor Attach moves the file, so a caller has
 * to Seek before relying on the position. Duplicate does that for the copy it makes.
 */
#include "system/s_file_domain_interface.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SFileDomainInterface, "MSystem::SFileDomainInterface")

SFileDomainInterface::SFileDomainInterface(SFileInterface* file, uint32_t mode, uint64_t start, uint64_t length)
    : m_pFile(file), m_bOwned(true), m_nMode(mode), m_nStart(start), m_nLength(length) {}

SFileDomainInterface::~SFileDomainInterface() { ReleaseFile(); }

// Clearing both fields makes a second call harmless; a borrowed file is just forgotten.
void SFileDomainInterface::ReleaseFile() {
  if (m_bOwned) delete m_pFile;
  m_pFile = nullptr;
  m_bOwned = false;
}

void SFileDomainInterface::Attach(SFileInterface* file, bool owned, uint32_t mode, uint64_t start, uint64_t length) {
  // Attaching the same file again must not release it, since that could delete the very object
  // being attached.
  if (file != m_pFile) ReleaseFile();
  m_pFile = file;
  m_bOwned = owned;
  m_nMode = mode;
  m_nStart = start;
  m_nLength = length;
}

SFileInterface* SFileDomainInterface::Duplicate() {
  if (!m_pFile) return new SFileDomainInterface;
  SFileInterface* copy = m_pFile->Duplicate();
  if (!copy) return nullptr;
  // The copy begins at the window's start, not at this object's position, and the new domain owns
  // it.
  copy->Seek(static_cast<int64_t>(m_nStart), 0);
  return new SFileDomainInterface(copy, m_nMode, m_nStart, m_nLength);
}

uint64_t SFileDomainInterface::GetPosition() {
  if (!m_pFile) return 0;
  return m_pFile->GetPosition() - m_nStart;
}

uint64_t SFileDomainInterface::Seek(int64_t distance, int32_t method) {
  if (!m_pFile) return 0;
  // Targets are worked out in unsigned 64-bit arithmetic with saturation,
  // so a hostile distance cannot wrap around.
  uint64_t base = method == 1 ? m_pFile->GetPosition() : method == 2 ? m_nStart + m_nLength : m_nStart;
  uint64_t target;
  if (distance >= 0) {
    if (__builtin_add_overflow(base, static_cast<uint64_t>(distance), &target)) target = UINT64_MAX;
  } else {
    // Adding one before negating keeps the lowest int64_t in range: -(INT64_MIN + 1) is INT64_MAX,
    // and the final + 1 gives 2^63 as unsigned.
    uint64_t back = static_cast<uint64_t>(-(distance + 1)) + 1;
    target = back > base ? 0 : base - back;
  }
  if (target < m_nStart) target = m_nStart;
  uint64_t end = m_nStart + m_nLength;
  if (IsWriteMode()) {
    if (target > INT64_MAX) target = INT64_MAX;
    // With start 100 and length 50, a seek to 80 from the start gives target 180 and a new length
    // of 80.
    if (target - m_nStart > m_nLength) m_nLength = target - m_nStart;
  } else if (target > end) {
    target = end;
  }
  return m_pFile->Seek(static_cast<int64_t>(target), 0) - m_nStart;
}

int32_t SFileDomainInterface::SetEndOfFile() {
  if (!m_pFile || !IsWriteMode()) return 1;
  int32_t result = m_pFile->SetEndOfFile();
  uint64_t position = m_pFile->GetPosition();
  if (position > m_nStart) m_nLength = position - m_nStart;
  return result;
}

uint32_t SFileDomainInterface::Read(void* buffer, uint32_t bytes) {
  if (!m_pFile) return 0;
  uint64_t position = m_pFile->GetPosition(), end = m_nStart + m_nLength;
  if (position >= end) return 0;
  if (bytes > end - position) bytes = static_cast<uint32_t>(end - position);
  return m_pFile->Read(buffer, bytes);
}

uint32_t SFileDomainInterface::Write(const void* data, uint32_t bytes) {
  if (!m_pFile) return 0;
  if (IsWriteMode()) {
    uint32_t written = m_pFile->Write(data, bytes);
    uint64_t position = m_pFile->GetPosition();
    if (position > m_nStart && position - m_nStart > m_nLength) m_nLength = position - m_nStart;
    return written;
  }
  uint64_t position = m_pFile->GetPosition(), end = m_nStart + m_nLength;
  if (position >= end) return 0;
  if (bytes > end - position) bytes = static_cast<uint32_t>(end - position);
  return m_pFile->Write(data, bytes);
}

}  // namespace MSystem
