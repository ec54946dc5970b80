// The pixel half of the software renderer: triangle set-up (culling, near
// clipping, projection, scan conversion, depth plane and texture mapping)
// and the row drawing with its pixel stages. Internal to the renderer.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_software_renderer.h"

namespace MirelGL {

struct S3DSoftwareTriangles {
  // Sets up triangle t of the current batch into job; false when it draws
  // nothing (culled, clipped away, bad index, non-finite, no row covered).
  static bool SetUp(S3DSoftwareRenderer& r, S3DSoftwareRenderer::TriangleJob& job, uint32_t t);
  // Draws row y of the job with the record's span buffers.
  static void DrawRow(S3DSoftwareRenderer& r, const S3DSoftwareRenderer::TriangleJob& job,
                      S3DSoftwareRenderer::WorkerRecord& record, int32_t y);

  // Helpers shared with the tests of the pixel rules.
  static uint32_t Blend(uint32_t s, uint32_t d);
  static int32_t DepthKey(float z);
  // Colour pairs of an n-pixel span from start to end.
  static void InterpolatePairs(S3DColor* out, uint32_t n, const S3DColor& start, const S3DColor& end);
};

}  // namespace MirelGL
