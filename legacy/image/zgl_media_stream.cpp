// ZGLMemoryRasterStream: reads, writes and seeks within a byte vector.
#include "legacy/image/zgl_media_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

// Copies what is left from the position, at most count bytes, and returns streamFalse when that
// falls short. With 10 bytes, position 8 and count 5, it copies 2.
int32_t ZGLMemoryRasterStream::Read(void* buffer, uint32_t count, uint32_t* read) {
  // A seek may have put the position past the end; the test keeps the unsigned difference from
  // wrapping.
  const uint64_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, count));
  if (n) std::memcpy(buffer, m_bytes.data() + m_position, n);
  m_position += n;
  if (read) *read = n;
  return n == count ? platform::streamOK : platform::streamFalse;
}

// Shrinks as well as grows; added bytes are zero. Callers check kMaxBytes first.
bool ZGLMemoryRasterStream::Grow(uint64_t size) {
  try {
    m_bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int32_t ZGLMemoryRasterStream::Write(const void* data, uint32_t count, uint32_t* written) {
  if (written) *written = 0;
  // The bytes grow to the end of the write, which must be a size a vector
  // can take (a seek may have gone anywhere).
  if (m_position > kMaxBytes || count > kMaxBytes - m_position) return platform::streamFail;
  // Writing after a seek past the end fills the gap with zeros: 4 bytes, position 10 and count 2
  // give 12 bytes. A write inside the bytes keeps the size.
  if (m_position + count > m_bytes.size() && !Grow(m_position + count)) return platform::streamFail;
  if (count) std::memcpy(m_bytes.data() + m_position, data, count);
  m_position += count;
  if (written) *written = count;
  return platform::streamOK;
}

// An origin other than current or end counts from the start.
int32_t ZGLMemoryRasterStream::Seek(int64_t offset, uint32_t origin, uint64_t* position) {
  const int64_t base = origin == platform::streamSeekCurrent ? static_cast<int64_t>(m_position)
                       : origin == platform::streamSeekEnd   ? static_cast<int64_t>(m_bytes.size())
                                                             : 0;
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return platform::streamFail;
  m_position = static_cast<uint64_t>(target);
  if (position) *position = m_position;
  return platform::streamOK;
}

// The position stays where it is, even when the bytes are cut below it.
int32_t ZGLMemoryRasterStream::SetSize(uint64_t size) {
  if (size > kMaxBytes || !Grow(size)) return platform::streamFail;
  return platform::streamOK;
}

int32_t ZGLMemoryRasterStream::Stat(platform::StreamStat* stat, uint32_t) {
  if (stat == nullptr) return platform::streamFail;
  stat->size = m_bytes.size();
  return platform::streamOK;
}
