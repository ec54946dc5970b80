// The byte stream that the raster codecs read and write through: the
// platform's stand-in for a COM stream. Objects are reference counted
// (the creator holds the first reference); every result is one of the
// stream results below.
#pragma once
#include <cstdint>

namespace platform {

constexpr int32_t streamOK = 0;
constexpr int32_t streamFalse = 1;                              // nothing moved
constexpr int32_t streamNotImplemented = int32_t(0x80004001);
constexpr int32_t streamNoInterface = int32_t(0x80004002);
constexpr int32_t streamFail = int32_t(0x80004005);

// Seek origins.
constexpr uint32_t streamSeekSet = 0;
constexpr uint32_t streamSeekCurrent = 1;
constexpr uint32_t streamSeekEnd = 2;

// The part of a stream's statistics that is filled: its size.
struct StreamStat {
  uint64_t size = 0;
};

class RasterStream {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual int32_t Read(void* buffer, uint32_t count, uint32_t* read) = 0;
  virtual int32_t Write(const void* data, uint32_t count, uint32_t* written) = 0;
  virtual int32_t Seek(int64_t offset, uint32_t origin, uint64_t* position) = 0;
  virtual int32_t SetSize(uint64_t size) = 0;
  virtual int32_t Stat(StreamStat* stat, uint32_t flags) = 0;

 protected:
  virtual ~RasterStream() = default;
};

}  // namespace platform
