// An image object without pixels whose size, format and atlas placement
// are set by the test.
#pragma once
#include "common/mirelgl/mgl_image_object.h"

// Answers size, format and atlas queries from public fields that a test may change at any time,
// and refuses buffers and references.
class FakeAtlasImage : public MirelGL::MGLImageObject {
 public:
  MirelGL::MGLImageInfo info;
  // Borrowed: it is not deleted here, so it must outlive its use through this image.
  MirelGL::MGLImageObject* atlas = nullptr;  // null: this image is its own atlas
  MirelGL::MGLImageRect atlasRect;

  FakeAtlasImage(int32_t w, int32_t h, uint32_t format = 0) {
    info.width = w;
    info.height = h;
    info.format = format;
    info.depth = 32;
    atlasRect = MirelGL::MGLImageRect(0, 0, w, h);
  }
  MGLImageObject* NewReference(const MirelGL::MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MirelGL::MGLImageInfo&, uint64_t, uint32_t, int64_t) override { return 1; }
  uint64_t GetBufferFlags() override { return 0; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetImageInfo(MirelGL::MGLImageInfo* out) override {
    *out = info;
    return 0;
  }
  int32_t GetReferenceRectOfAtlas(MirelGL::MGLImageRect* rect, uint32_t) override {
    *rect = atlasRect;
    return 0;
  }
  MGLImageObject* GetAtlasImageObject(MirelGL::MGLImageRect* rect, uint32_t) override {
    *rect = atlasRect;
    // By default rect covers the whole image, so a 64 x 32 image returns itself with (0, 0, 64,
    // 32). A test that sets atlas sets atlasRect to the place inside it.
    return atlas ? atlas : this;
  }
};
