// A render parameter context that draws nothing: the drawing calls the
// parameter context leaves to its device each answer 0 and do nothing, so
// a test's context states only what it records or changes.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_context.h"

namespace test_support {

class DrawlessParameterContext : public MirelGL::S3DRenderParameterContext {
 public:
  using S3DRenderParameterContext::S3DRenderParameterContext;

  int32_t FillClearTarget(uint32_t, uint64_t) override { return 0; }
  int32_t FillRectangle(int32_t, int32_t, int32_t, int32_t, uint32_t, double, uint64_t) override { return 0; }
  int32_t FillPolygon(const MirelGL::S2DFloatVector*, uint32_t, uint32_t, double, uint64_t) override { return 0; }
  int32_t DrawImage(const MirelGL::MGLPaintParam&, MirelGL::MGLImageObject*, const MirelGL::MGLImageRect*) override {
    return 0;
  }
  int32_t Flush() override { return 0; }
  int32_t Finish() override { return 0; }
};

}  // namespace test_support
