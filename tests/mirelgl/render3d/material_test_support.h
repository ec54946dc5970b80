// Helpers of the material tests: 32-bit images from pixel rows, a counting
// material buffer and a texture library backed by a table.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_texture_library_referencer.h"

namespace material_test {

// A w x h 32-bit image holding pixels row by row.
inline std::unique_ptr<MirelGL::MGLImage> NewImage(int32_t w, int32_t h, const std::vector<uint32_t>& pixels = {},
                                                    uint32_t depth = 32) {
  std::unique_ptr<MirelGL::MGLImage> img(new MirelGL::MGLImage);
  EXPECT_EQ(img->CreateImage(w, h, MirelGL::formatARGB, depth, 0), 0);
  if (!pixels.empty()) {
    MirelGL::MGLImageBuffer rec;
    MirelGL::MGLImageBufferLock lock(img.get(), rec, MirelGL::MGLImageObject::lockWrite);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(rec.pixels + intptr_t(y) * rec.info.pitchLine)[x] = pixels[y * w + x];
  }
  return img;
}

// Counts its refreshes; reports its deletion through a flag.
class CountingBuffer : public MirelGL::S3DMaterialBuffer {
 public:
  CountingBuffer(int32_t kind, bool* deleted = nullptr) : S3DMaterialBuffer(kind), m_pDeleted(deleted) {}
  ~CountingBuffer() override {
    if (m_pDeleted) *m_pDeleted = true;
  }
  void Refresh(MirelGL::S3DMaterial*) override {
    if (IsModified()) ++refreshes;
    SetModified(false);
  }
  int refreshes = 0;

 private:
  bool* m_pDeleted;
};

// A library of named images; its identities are its names.
class TableLibrary : public MirelGL::S3DTextureLibraryReferencer {
 public:
  void Add(const char16_t* name, MirelGL::MGLImageObject* image) { m_entries.push_back({name, image}); }
  MirelGL::MGLImageObject* GetTextureAs(const char16_t* name, bool) override {
    ++lookups;
    for (const Entry& e : m_entries)
      if (e.name == name) return e.image;
    return nullptr;
  }
  int32_t FindTexture(MirelGL::MGLImageObject* image) override {
    for (size_t i = 0; i < m_entries.size(); ++i)
      if (m_entries[i].image == image) return static_cast<int32_t>(i);
    return -1;
  }
  int32_t GetTextureCount() override { return static_cast<int32_t>(m_entries.size()); }
  const char16_t* GetTextureIdentityAt(int32_t i) override {
    return i >= 0 && i < GetTextureCount() ? m_entries[i].name.c_str() : nullptr;
  }
  MirelGL::MGLImageObject* GetTextureAt(int32_t i) override {
    return i >= 0 && i < GetTextureCount() ? m_entries[i].image : nullptr;
  }
  int lookups = 0;

 private:
  struct Entry {
    std::u16string name;
    MirelGL::MGLImageObject* image;
  };
  std::vector<Entry> m_entries;
};

}  // namespace material_test
