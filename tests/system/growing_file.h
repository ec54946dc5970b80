// A test file in memory that grows as it is written; it can be told to
// take only so many more bytes, to show how callers handle short writes.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "system/s_file_interface.h"

// Keeps the whole file in one string and shares a single position between Read, Write, Seek and
// SetEndOfFile. The position may lie past the end: Read then gives 0 bytes, and Write first fills
// the gap with zero bytes. LimitWrites sets a budget that each write uses up.
class GrowingFile : public MSystem::SFileInterface {
 public:
  explicit GrowingFile(std::string data = {}) : m_data(std::move(data)) {}

  const ZSLRuntimeClass* GetRuntimeClass() const override { return &SFileInterface::m_RuntimeClass; }
  const char* GetClassName() const override { return "GrowingFile"; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const override {
    return IsFileKindOf(&SFileInterface::m_RuntimeClass, rc);
  }
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    return FileDynamicCast(&SFileInterface::m_RuntimeClass, rc);
  }

  // The copy has its own data, starts at position 0 and has no write limit.
  SFileInterface* Duplicate() override { return new GrowingFile(m_data); }
  bool IsSeekable() override { return true; }
  uint64_t GetLength() override { return m_data.size(); }
  // Method 1 counts from the position, 2 from the end, any other value from the start. With 10
  // bytes, Seek(-3, 2) gives 7; a target below 0 becomes 0.
  uint64_t Seek(int64_t distance, int32_t method) override {
    int64_t base = method == 1 ? static_cast<int64_t>(m_pos) : method == 2 ? static_cast<int64_t>(m_data.size()) : 0;
    int64_t target = base + distance;
    m_pos = target < 0 ? 0 : static_cast<uint64_t>(target);
    return m_pos;
  }
  uint64_t GetPosition() override { return m_pos; }
  // Cuts or zero-extends the data to the position, which itself does not move.
  int32_t SetEndOfFile() override {
    m_data.resize(m_pos);
    return 0;
  }
  uint32_t Read(void* buffer, uint32_t bytes) override {
    if (m_pos >= m_data.size()) return 0;
    uint64_t n = std::min<uint64_t>(bytes, m_data.size() - m_pos);
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return static_cast<uint32_t>(n);
  }
  // After LimitWrites(4), a write of 6 bytes stores and returns 4, and the next returns 0.
  uint32_t Write(const void* data, uint32_t bytes) override {
    uint64_t n = std::min<uint64_t>(bytes, m_budget);
    m_budget -= n;
    if (m_pos + n > m_data.size()) m_data.resize(m_pos + n);
    std::memcpy(m_data.data() + m_pos, data, n);
    m_pos += n;
    return static_cast<uint32_t>(n);
  }

  // After this many more bytes, writes come back short.
  void LimitWrites(uint64_t bytes) { m_budget = bytes; }
  const std::string& Data() const { return m_data; }

 private:
  std::string m_data;
  uint64_t m_pos = 0;
  uint64_t m_budget = UINT64_MAX;
};
