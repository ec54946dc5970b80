// ZGLMemoryRasterStream: bytes in memory as the stream the system raster
// codecs read and write. It lives on its caller's stack: AddRef and
// Release only count, nothing is deleted through them.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/raster_stream.h"

class ZGLMemoryRasterStream : public platform::RasterStream {
 public:
  // The most bytes a write or SetSize may grow the stream to (memory
  // that cannot be had fails too); a seek that would overflow the
  // position fails and leaves it.
  static constexpr uint64_t kMaxBytes = uint64_t(1) << 34;

  ZGLMemoryRasterStream() = default;
  explicit ZGLMemoryRasterStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  ~ZGLMemoryRasterStream() override = default;

  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override { return --m_refs; }
  int32_t Read(void* buffer, uint32_t count, uint32_t* read) override;
  int32_t Write(const void* data, uint32_t count, uint32_t* written) override;
  int32_t Seek(int64_t offset, uint32_t origin, uint64_t* position) override;
  int32_t SetSize(uint64_t size) override;
  int32_t Stat(platform::StreamStat* stat, uint32_t flags) override;

  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  // Resizes to size; false when the memory is not there.
  bool Grow(uint64_t size);
  std::vector<uint8_t> m_bytes;
  uint64_t m_position = 0;
  uint32_t m_refs = 1;
};
