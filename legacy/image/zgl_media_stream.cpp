// ZGLMemoryRasterStream: reads, writes and seeks within a byte vector.
#include "legacy/image/zgl_media_stream.h"

#include <algorithm>
#include <cstring>

int32_t ZGLMemoryRasterStream::Read(void* buffer, uint32_t count, uint32_t* read) {
  const uint64_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, count));
  if (n) std::memcpy(buffer, m_bytes.data() + m_position, n);
  m_position += n;
  if (read) *read = n;
  return n == count ? platform::streamOK : platform::streamFalse;
}

int32_t ZGLMemoryRasterStream::Write(const void* data, uint32_t count, uint32_t* written) {
  if (m_position + count > m_bytes.size()) m_bytes.resize(static_cast<size_t>(m_position + count));
  if (count) std::memcpy(m_bytes.data() + m_position, data, count);
  m_position += count;
  if (written) *written = count;
  return platform::streamOK;
}

int32_t ZGLMemoryRasterStream::Seek(int64_t offset, uint32_t origin, uint64_t* position) {
  const int64_t base = origin == platform::streamSeekCurrent ? static_cast<int64_t>(m_position)
                       : origin == platform::streamSeekEnd   ? static_cast<int64_t>(m_bytes.size())
                                                             : 0;
  if (base + offset < 0) return platform::streamFail;
  m_position = static_cast<uint64_t>(base + offset);
  if (position) *position = m_position;
  return platform::streamOK;
}

int32_t ZGLMemoryRasterStream::SetSize(uint64_t size) {
  m_bytes.resize(static_cast<size_t>(size));
  return platform::streamOK;
}

int32_t ZGLMemoryRasterStream::Stat(platform::StreamStat* stat, uint32_t) {
  if (stat == nullptr) return platform::streamFail;
  stat->size = m_bytes.size();
  return platform::streamOK;
}
