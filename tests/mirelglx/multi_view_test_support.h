// Shared pieces of the multi-view sprite tests: a producer that renders
// nothing itself, and painting a sprite tree into a target image to read
// what it shows.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {
namespace sprite_test {

// An active mono producer without a context of its own.
class IdleViewProducer : public MGLSecondaryViewProducer {
 public:
  S3DRenderContext* GetRenderContext(MGLAbstractWindow*) override { return nullptr; }
  void ReleaseRenderContext(MGLAbstractWindow*, S3DRenderContext*) override {}
  void ReservedOperation() override {}
  bool IsStereoView() override { return false; }
  bool ReplacesMainView() override { return false; }
  bool IsActive() override { return true; }
};

// Updates root's frame and paints it through context into target, cleared
// to opaque black first; the target is detached again afterwards.
inline void PaintRootInto(S3DRenderContext& context, MGLSprite& root, MGLImage& target) {
  root.UpdateFrame(1);
  root.FlushImage(-1);
  EXPECT_EQ(context.AttachTargetImage(&target, nullptr, nullptr), 0);
  context.FillClearTarget(0xFF000000, 0);
  root.Paint(&context, nullptr, -1);
  context.Finish();
  context.DetachTargetImage();
}

// Every pixel of a 32-bit image, line by line.
inline std::vector<uint32_t> Pixels32(MGLImage& image) {
  std::vector<uint32_t> out;
  MGLImageBuffer buf;
  MGLImageBufferLock lock(&image, buf, MGLImageObject::lockRead);
  for (int32_t y = 0; y < buf.info.height; ++y)
    for (int32_t x = 0; x < buf.info.width; ++x)
      out.push_back(*reinterpret_cast<const uint32_t*>(buf.pixels + y * buf.info.pitchLine + x * 4));
  return out;
}

}  // namespace sprite_test
}  // namespace MirelGL
