// The paint buffer against callers that lie: rectangles whose sizes wrap,
// targets and sources stored in other layouts than the working form.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "support/heap_balance.h"

using namespace MirelGL;

namespace {

std::unique_ptr<MGLImage> NewImage(int32_t w, int32_t h, uint32_t format = formatARGB, uint32_t depth = 32) {
  std::unique_ptr<MGLImage> img(new MGLImage);
  EXPECT_EQ(img->CreateImage(w, h, format, depth, 0), 0);
  return img;
}

// The stored bytes of pixel (x, y), at most four of them.
uint32_t Px(MGLImageObject* img, int32_t x, int32_t y) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  uint32_t v = 0;
  std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * rec.info.pitchPixel,
              size_t(rec.info.pitchPixel > 4 ? 4 : rec.info.pitchPixel));
  return v;
}

std::vector<uint32_t> AllPixels(MGLImageObject* img) {
  MGLSize size = img->GetImageSize();
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < size.h; ++y)
    for (int32_t x = 0; x < size.w; ++x) out.push_back(Px(img, x, y));
  return out;
}

// Keeps its stored format when attached.
class KeepFormatImage : public MGLImage {
 public:
  int32_t NormalizeToTexture(uint64_t) override { return 0; }
};

}  // namespace

TEST(MGLPaintBufferHostile, RectanglesWhoseLastColumnWrapsAreEmpty) {
  // x + w - 1 below the 32-bit range wrapped to its top: an empty
  // rectangle at INT32_MIN became one over every column.
  const MGLImageRect lying[] = {
      {INT32_MIN, 0, 0, 4},        {INT32_MIN, 0, -1, 4},         {0, INT32_MIN, 4, 0},
      {INT32_MIN + 1, 0, -2, 4},   {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}, {2, 2, 0, 0},
  };
  auto src = NewImage(4, 4);
  const uint32_t white = 0xFFFFFFFFu;
  src->FillImage(&white, nullptr);
  MGLAffine turn;
  turn.SetRotation(0.2);
  for (const MGLImageRect& r : lying) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
    auto target = NewImage(16, 8);
    MGLPaintBuffer pb;
    EXPECT_EQ(pb.AttachTargetImage(target.get(), nullptr, &r), 1);
    EXPECT_EQ(pb.GetTargetImage(), nullptr);
    ASSERT_EQ(pb.AttachTargetImage(target.get(), nullptr, nullptr), 0);
    // As the source part of both image paths: nothing to draw.
    MGLPaintParam p;
    EXPECT_EQ(pb.DrawImage(p, src.get(), &r), 0);
    p.pAffine = &turn;
    EXPECT_EQ(pb.DrawImage(p, src.get(), &r), 0);
    pb.DetachTargetImage();
    for (uint32_t v : AllPixels(target.get())) ASSERT_EQ(v, 0u);
  }
}
