// An in-memory file for codec tests: SByteBuffer that grows on writes past
// its end, up to a capacity (a write beyond it comes back short).
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "system/s_byte_buffer.h"

namespace test_support {

class MemoryFile : public MSystem::SByteBuffer {
 public:
  MemoryFile() = default;
  explicit MemoryFile(const std::vector<uint8_t>& bytes) {
    Bytes::SetLength(uint32_t(bytes.size()));
    if (!bytes.empty()) std::memcpy(GetData(), bytes.data(), bytes.size());
  }
  uint32_t Write(const void* data, uint32_t bytes) override {
    uint64_t end = GetPosition() + bytes;
    if (end > capacity) end = capacity;
    if (end > Bytes::GetLength()) Bytes::SetLength(uint32_t(end));
    return SByteBuffer::Write(data, bytes);
  }
  std::vector<uint8_t> Contents() const {
    return std::vector<uint8_t>(GetData(), GetData() + Bytes::GetLength());
  }

  uint64_t capacity = UINT32_MAX;
};

}  // namespace test_support
