// Helpers of the codec tests: an in-memory file that can play a stream or
// refuse writes, a small image object, byte builders and the pixels of a
// decoded image as red, green, blue, alpha bytes (the form of the Pillow
// fixtures' .rgba files).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "system/s_file_interface.h"

namespace codec_test {

using Bytes = std::string;

// A file kept in a string, with one position shared by reads and writes. The reads and writes
// counters go up on each call, including calls that move no bytes, while bytesRead adds up only
// what was delivered.
class MemoryFile : public MSystem::SFileInterface {
 public:
  explicit MemoryFile(Bytes data = {}, bool seekable = true) : m_data(std::move(data)), m_seekable(seekable) {}

  const ZSLRuntimeClass* GetRuntimeClass() const override { return &SFileInterface::m_RuntimeClass; }
  const char* GetClassName() const override { return "MemoryFile"; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const override { return IsFileKindOf(&SFileInterface::m_RuntimeClass, rc); }
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    return FileDynamicCast(&SFileInterface::m_RuntimeClass, rc);
  }

  // The copy takes the current bytes and the seekable flag, but starts at position 0 with zeroed
  // counters and no write limit. Later writes to one are not seen in the other.
  SFileInterface* Duplicate() override { return new MemoryFile(m_data, m_seekable); }
  bool IsSeekable() override { return m_seekable; }
  // A stream reports length 0 even when it holds data, so a codec has to read until Read returns
  // 0.
  uint64_t GetLength() override { return m_seekable ? m_data.size() : 0; }
  uint64_t Seek(int64_t distance, int32_t method) override {
    if (!m_seekable) return m_pos;
    // Method 1 counts from the position, 2 from the end, anything else from the start. With 10
    // bytes, Seek(-4, 2) gives 6 and Seek(-20, 2) is held at 0. There is no upper bound: past the
    // end Read returns 0, and a Write fills the gap with zero bytes.
    const int64_t base = method == 1 ? int64_t(m_pos) : method == 2 ? int64_t(m_data.size()) : 0;
    m_pos = base + distance < 0 ? 0 : uint64_t(base + distance);
    return m_pos;
  }
  uint64_t GetPosition() override { return m_pos; }
  int32_t SetEndOfFile() override {
    // Cuts or zero-extends the data to the position, which itself stays put.
    m_data.resize(m_pos);
    return 0;
  }
  uint32_t Read(void* buffer, uint32_t bytes) override {
    ++reads;
    if (m_pos >= m_data.size()) return 0;
    // With 10 bytes and the position at 8, a request for 4 returns 2 and the next one 0.
    const uint64_t n = std::min<uint64_t>(bytes, m_data.size() - m_pos);
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    bytesRead += n;
    return uint32_t(n);
  }
  uint32_t Write(const void* data, uint32_t bytes) override {
    ++writes;
    // After LimitWrites(6), two writes of 4 bytes return 4 and 2, and later ones return 0.
    const uint64_t n = std::min<uint64_t>(bytes, m_budget);
    m_budget -= n;
    // Grows only when the write passes the end, so patching a header keeps the bytes behind it.
    if (m_pos + n > m_data.size()) m_data.resize(m_pos + n);
    std::memcpy(m_data.data() + m_pos, data, n);
    m_pos += n;
    return uint32_t(n);
  }

  // After this many more bytes, writes come back short.
  void LimitWrites(uint64_t bytes) { m_budget = bytes; }
  const Bytes& Data() const { return m_data; }

  int reads = 0;
  int writes = 0;
  uint64_t bytesRead = 0;

 private:
  Bytes m_data;
  uint64_t m_pos = 0;
  bool m_seekable;
  uint64_t m_budget = UINT64_MAX;
};

// One buffer, one frame: what the decoders and encoders need.
class CodecImage : public MirelGL::MGLImageObject {
 public:
  ~CodecImage() override { Drop(); }
  MGLImageObject* NewReference(const MirelGL::MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MirelGL::MGLImageInfo& info, uint64_t flags, uint32_t frames, int64_t) override {
    ++creates;
    // The old buffer goes before failCreate is tested, so a refused create leaves no earlier
    // picture behind. The attempt is still counted in creates.
    Drop();
    if (failCreate) return failCreate;
    m_buffer = MirelGL::mglAllocateImageBuffer(info, MirelGL::mglMakeBufferFlags(flags));
    lastFrames = frames;
    return m_buffer ? 0 : 1;
  }
  uint64_t GetBufferFlags() override { return MirelGL::mglGetImageBufferFlags(m_buffer); }
  MirelGL::MGLImageBuffer* GetBuffer() override { return m_buffer; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MirelGL::MGLImageRect*, uint32_t) override { return 1; }
  int32_t GetImageInfo(MirelGL::MGLImageInfo* info) override {
    if (!m_buffer) return 1;
    *info = m_buffer->info;
    return 0;
  }
  uint32_t GetPaletteTable(uint32_t* table, uint32_t count) override {
    if (!m_buffer || !m_buffer->palette || !(m_buffer->info.format & MirelGL::formatFlagPalette)) return 0;
    // Only entries set through SetPaletteTable are handed out: after 16 were set, a request for
    // 256 returns 16 and leaves the rest of table untouched.
    count = std::min<uint32_t>(count, paletteEntries);
    std::memcpy(table, m_buffer->palette, count * 4);
    return count;
  }
  uint32_t SetPaletteTable(const uint32_t* table, uint32_t count) override {
    if (!m_buffer || !m_buffer->palette) return 0;
    count = std::min<uint32_t>(count, 256);
    std::memcpy(m_buffer->palette, table, count * 4);
    paletteEntries = count;
    return count;
  }
  void* LockBuffer(MirelGL::MGLImageInfo* info, int32_t, const MirelGL::MGLImageRect*) override {
    if (!m_buffer || !m_buffer->pixels || failLock) return nullptr;
    *info = m_buffer->info;
    // Only successful locks count, so locks back at 0 shows that a codec paired each with an
    // unlock.
    ++locks;
    return m_buffer->pixels;
  }
  int32_t UnlockBuffer(int32_t) override {
    // An unlock without a lock is refused, which keeps the count from going negative and hiding a
    // later missing unlock.
    if (locks <= 0) return 1;
    --locks;
    return 0;
  }

  MirelGL::MGLImageInfo Info() const { return m_buffer ? m_buffer->info : MirelGL::MGLImageInfo(); }
  // Needs a buffer. The product is taken in 64 bits.
  uint8_t* Line(int32_t y) { return m_buffer->pixels + int64_t(m_buffer->info.pitchLine) * y; }
  const uint32_t* Palette() const { return m_buffer ? m_buffer->palette : nullptr; }

  int creates = 0;
  int locks = 0;
  uint32_t lastFrames = 0;
  uint32_t paletteEntries = 0;
  int32_t failCreate = 0;
  bool failLock = false;

 private:
  void Drop() {
    MirelGL::mglReleaseImageBuffer(m_buffer);
    m_buffer = nullptr;
    // A new buffer must not report the entry count of the old palette.
    paletteEntries = 0;
  }
  MirelGL::MGLImageBuffer* m_buffer = nullptr;
};

inline void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = char(v);
  b[at + 1] = char(v >> 8);
}
// Low byte first: 0x01020304 at 4 puts 04 03 02 01 into bytes 4 to 7. These must exist already,
// since the Put helpers overwrite and never grow the string.
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}
inline void Append16(Bytes& b, uint32_t v) {
  b.push_back(char(v));
  b.push_back(char(v >> 8));
}
inline void Append32(Bytes& b, uint32_t v) {
  Append16(b, v);
  Append16(b, v >> 16);
}

// The decoded picture as RGBA bytes, top line first: grey, palette indices,
// 5-6-5, BGR and BGRA pixels as the library lays them out. 5-6-5 channels
// are widened by copying their top bits.
inline Bytes ToRGBA(CodecImage& image) {
  const MirelGL::MGLImageInfo info = image.Info();
  Bytes out;
  for (int32_t y = 0; y < info.height; ++y) {
    const uint8_t* line = image.Line(y);
    for (int32_t x = 0; x < info.width; ++x) {
      uint8_t r = 0, g = 0, b = 0, a = 255;
      const uint8_t* p = line + size_t(x) * info.pitchPixel;
      // Tested before plain grey, because both have depth 8 and only the format flag tells them
      // apart.
      if (info.depth == 8 && (info.format & MirelGL::formatFlagPalette)) {
        // Entries hold blue in the low byte. Their top byte is not used, so palette pixels come
        // out with alpha 255.
        const uint32_t e = image.Palette()[p[0]];
        b = uint8_t(e), g = uint8_t(e >> 8), r = uint8_t(e >> 16);
      } else if (info.depth == 8) {
        r = g = b = p[0];
      } else if (info.depth == 16) {
        const uint32_t v = p[0] | (p[1] << 8);
        const uint32_t r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
        // Copying the top bits down makes full scale reach 255: r5 = 31 gives 248 | 7 = 255, and
        // r5 = 16 gives 128 | 4 = 132.
        r = uint8_t((r5 << 3) | (r5 >> 2)), g = uint8_t((g6 << 2) | (g6 >> 4)), b = uint8_t((b5 << 3) | (b5 >> 2));
      } else {
        b = p[0], g = p[1], r = p[2];
        if (info.depth == 32) a = p[3];
      }
      out += char(r);
      out += char(g);
      out += char(b);
      out += char(a);
    }
  }
  return out;
}

}  // namespace codec_test
