// What the image codec targets share: the system layer started once (pixel
// memory comes from its standard heap), a one-buffer image object and a
// memory file over the input.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "system/s_smart_buffer.h"
#include "system/s_system.h"

namespace image_fuzz {

// Started once, ended at exit (so that the leak check at exit sees only
// what the targets lost).
inline void StartOnce() {
  static const bool started = [] {
    MSystem::Initialize();
    std::atexit([] { MSystem::Finalize(); });
    return true;
  }();
  (void)started;
}

class FuzzImage : public MirelGL::MGLImageObject {
 public:
  ~FuzzImage() override { MirelGL::mglReleaseImageBuffer(m_buffer); }
  MGLImageObject* NewReference(const MirelGL::MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MirelGL::MGLImageInfo& info, uint64_t flags, uint32_t, int64_t) override {
    MirelGL::mglReleaseImageBuffer(m_buffer);
    m_buffer = MirelGL::mglAllocateImageBuffer(info, MirelGL::mglMakeBufferFlags(flags));
    m_entries = 0;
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
    if (!m_buffer || !m_buffer->palette) return 0;
    count = count < m_entries ? count : m_entries;
    std::memcpy(table, m_buffer->palette, count * 4);
    return count;
  }
  uint32_t SetPaletteTable(const uint32_t* table, uint32_t count) override {
    if (!m_buffer || !m_buffer->palette) return 0;
    m_entries = count < 256 ? count : 256;
    std::memcpy(m_buffer->palette, table, m_entries * 4);
    return m_entries;
  }
  void* LockBuffer(MirelGL::MGLImageInfo* info, int32_t, const MirelGL::MGLImageRect*) override {
    if (!m_buffer || !m_buffer->pixels) return nullptr;
    *info = m_buffer->info;
    return m_buffer->pixels;
  }
  int32_t UnlockBuffer(int32_t) override { return 0; }

 private:
  MirelGL::MGLImageBuffer* m_buffer = nullptr;
  uint32_t m_entries = 0;
};

// Every pixel byte of the image, read once (so that the sanitizers see
// uninitialised or out-of-bounds pixels); returns their sum.
inline uint32_t TouchPixels(FuzzImage& image) {
  MirelGL::MGLImageBuffer* b = image.GetBuffer();
  if (!b || !b->pixels) return 0;
  uint32_t sum = 0;
  for (int32_t y = 0; y < b->info.height; ++y)
    for (int32_t i = 0; i < b->info.width * b->info.pitchPixel; ++i) sum += b->pixels[int64_t(b->info.pitchLine) * y + i];
  return sum;
}

inline void Load(MSystem::SSmartBuffer& file, const uint8_t* data, size_t size) {
  file.Write(data, static_cast<uint32_t>(size));
  file.Seek(0, 0);
}

}  // namespace image_fuzz
