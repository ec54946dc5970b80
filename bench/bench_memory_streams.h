// What the codec benchmarks share: a byte sink and a byte source over
// memory, and an integer hash for repeatable noise.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "system/s_stream.h"

namespace bench_support {

class VectorOutput : public MSystem::SOutputStream {
 public:
  uint32_t Write(const void* data, uint32_t bytes) override {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + bytes);
    return bytes;
  }
  std::vector<uint8_t> bytes_;
};

class SpanInput : public MSystem::SInputStream {
 public:
  SpanInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    const size_t n = std::min<size_t>(bytes, m_size - m_at);
    std::memcpy(buffer, m_data + m_at, n);
    m_at += n;
    return static_cast<uint32_t>(n);
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return x ^ (x >> 16);
}

}  // namespace bench_support
