// Memory streams for the Kolmo coder tests: a source that hands out its
// bytes in pieces of a chosen size, and a sink that can be told to refuse
// bytes after a limit.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "system/s_stream.h"

namespace kolmo_test {

class MemoryInput : public MSystem::SInputStream {
 public:
  explicit MemoryInput(std::vector<uint8_t> data, uint32_t piece = 0xFFFFFFFFu) : m_data(std::move(data)), m_piece(piece) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    ++reads;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>({bytes, m_piece, m_data.size() - m_at}));
    if (n) std::memcpy(buffer, m_data.data() + m_at, n);
    m_at += n;
    return n;
  }
  void Append(const std::vector<uint8_t>& more) { m_data.insert(m_data.end(), more.begin(), more.end()); }
  int reads = 0;

 private:
  std::vector<uint8_t> m_data;
  uint32_t m_piece;
  size_t m_at = 0;
};

class MemoryOutput : public MSystem::SOutputStream {
 public:
  // Accepts at most `limit` bytes in all; a write beyond it is cut short.
  explicit MemoryOutput(size_t limit = SIZE_MAX) : m_limit(limit) {}
  uint32_t Write(const void* data, uint32_t bytes) override {
    calls.push_back(bytes);
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes, m_limit - std::min(m_limit, data_.size())));
    const uint8_t* p = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), p, p + n);
    return n;
  }
  std::vector<uint8_t> data_;
  std::vector<uint32_t> calls;

 private:
  size_t m_limit;
};

// The bits of a byte string, most significant first, as '0' and '1'.
inline std::string Bits(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes)
    for (int i = 7; i >= 0; --i) s += ((b >> i) & 1) ? '1' : '0';
  return s;
}

}  // namespace kolmo_test
