#include "zsl/file_window.h"

#include <algorithm>

ZSL_IMPLEMENT_CLASS(EFileWindow)

EFileWindow::~EFileWindow() { Close(); }

ZSLResult EFileWindow::Open(ZSLFileObject* source, uint64_t offset, uint64_t length, bool owned) {
  Close();
  if (!source) return ZSL_INVALID_PARAMETER;
  uint64_t total = source->GetLargeLength();
  if (offset > total || length > total - offset) {
    if (owned) delete source;
    return ZSL_INVALID_PARAMETER;
  }
  m_pSource = source;
  m_bOwned = owned;
  m_nOffset = offset;
  m_nLength = length;
  m_nPosition = 0;
  m_nOpenFlags = modeRead;
  return ZSL_SUCCESS;
}

void EFileWindow::Close() {
  if (m_bOwned) delete m_pSource;
  m_pSource = nullptr;
  m_bOwned = false;
  m_nOffset = m_nLength = m_nPosition = 0;
  m_nOpenFlags = 0;
}

ZSLFileObject* EFileWindow::Duplicate() {
  if (!m_pSource) return nullptr;
  ZSLFileObject* source = m_pSource->Duplicate();
  if (!source) return nullptr;
  EFileWindow* copy = new EFileWindow;
  if (!copy) {
    delete source;
    return nullptr;
  }
  if (copy->Open(source, m_nOffset, m_nLength, true) != ZSL_SUCCESS) {
    delete copy;
    return nullptr;
  }
  copy->m_nPosition = m_nPosition;
  return copy;
}

uint32_t EFileWindow::Read(void* buffer, uint32_t bytes) {
  ZSLFileLock lock(this);
  if (!m_pSource || !buffer) return 0;
  uint64_t wanted = std::min<uint64_t>(bytes, m_nLength - m_nPosition);
  if (wanted == 0) return 0;
  ZSLFileLock sourceLock(m_pSource);
  if (m_pSource->SeekLarge(static_cast<int64_t>(m_nOffset + m_nPosition), seekStart) != m_nOffset + m_nPosition)
    return 0;
  uint32_t done = m_pSource->Read(buffer, static_cast<uint32_t>(wanted));
  m_nPosition += done;
  return done;
}

uint32_t EFileWindow::Write(const void*, uint32_t) { return 0; }

uint32_t EFileWindow::GetLength() { return static_cast<uint32_t>(std::min<uint64_t>(m_nLength, UINT32_MAX)); }
uint64_t EFileWindow::GetLargeLength() { return m_nLength; }
uint32_t EFileWindow::GetPosition() { return static_cast<uint32_t>(std::min<uint64_t>(m_nPosition, UINT32_MAX)); }
uint64_t EFileWindow::GetLargePosition() { return m_nPosition; }

uint32_t EFileWindow::Seek(int32_t distance, int32_t origin) {
  return static_cast<uint32_t>(std::min<uint64_t>(SeekLarge(distance, origin), UINT32_MAX));
}

uint64_t EFileWindow::SeekLarge(int64_t distance, int32_t origin) {
  ZSLFileLock lock(this);
  int64_t base;
  switch (origin) {
    case seekStart: base = 0; break;
    case seekCurrent: base = static_cast<int64_t>(m_nPosition); break;
    case seekEnd: base = static_cast<int64_t>(m_nLength); break;
    default: return m_nPosition;
  }
  // The window stays within its range: a target outside it is clamped.
  int64_t target;
  if (__builtin_add_overflow(base, distance, &target)) target = distance > 0 ? INT64_MAX : 0;
  if (target < 0) target = 0;
  m_nPosition = std::min<uint64_t>(static_cast<uint64_t>(target), m_nLength);
  return m_nPosition;
}

bool EFileWindow::LocateStoredBytes(uint64_t offset, uint64_t length, platform::FileHandle* file, uint64_t* fileOffset) {
  ZSLFileLock lock(this);
  if (!m_pSource || offset > m_nLength || length > m_nLength - offset) return false;
  return m_pSource->LocateStoredBytes(m_nOffset + offset, length, file, fileOffset);
}
