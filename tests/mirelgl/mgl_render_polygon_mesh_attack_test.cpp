// Meshes and image triangles of hostile shapes drawn by the software
// render context for real: NaN, huge, coincident and inverted corners,
// 1 x 1 and 8 x 8 sources, source rects off the image and at the 32-bit
// ends. Every call answers without a sanitizer report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/window/mgl_render_polygon.h"
#include "paint_test_image.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace mgl_render_polygon_mesh_attack_test {

using RenderPolygonMeshAttackTest = HeapBalancedTest;

// Runs every pairing of two source sizes, nine corner sets and two flag values, each through its
// own render context, onto one shared 16 x 16 target. Only the attach result is asserted; the
// draws' return values and the pixels are not compared, so the test shows that the calls finish,
// not what they paint.
TEST_F(RenderPolygonMeshAttackTest, HostileMeshesAndTriangles) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto target = paint_test::NewImage(16, 16);
  auto one = paint_test::NewImage(1, 1);
  auto big = paint_test::NewImage(8, 8);
  // Each row holds the four corners of a single mesh cell. The magnitudes break different steps:
  // 1.5e38 corners lie 3e38 apart, still a finite float, but a product of two such spans
  // overflows; 1e-30 squared underflows to zero; 2e9 fits in int32_t while the 4e9 span does not.
  const S2DFloatVector grids[][4] = {
      {{0, 0}, {16, 0}, {0, 16}, {16, 16}},
      {{nan, 0}, {16, nan}, {0, 16}, {nan, nan}},
      {{inf, -inf}, {-inf, inf}, {inf, inf}, {-inf, -inf}},
      {{5, 5}, {5, 5}, {5, 5}, {5, 5}},
      {{-1.5e38f, -1.5e38f}, {1.5e38f, -1.5e38f}, {-1.5e38f, 1.5e38f}, {1.5e38f, 1.5e38f}},
      {{-1e20f, -1e20f}, {1e20f, -1e20f}, {-1e20f, 1e20f}, {1e20f, 1e20f}},
      {{0, 0}, {1e-30f, 0}, {0, 1e-30f}, {1e-30f, 1e-30f}},
      {{16, 16}, {0, 16}, {16, 0}, {0, 0}},
      {{2e9f, 2e9f}, {-2e9f, 2e9f}, {2e9f, -2e9f}, {-2e9f, -2e9f}},
  };
  // In the last rect, INT32_MAX minus INT32_MIN exceeds int32_t.
  const MGLImageRect clips[] = {{0, 0, 0, 0}, {-5, -5, 100, 100}, {0, 0, 1, 1}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}};
  for (MGLImageObject* source : {static_cast<MGLImageObject*>(one.get()), static_cast<MGLImageObject*>(big.get())}) {
    for (const auto& grid : grids) {
      for (uint64_t flags : {uint64_t(0), uint64_t(paintSmoothStretch)}) {
        MGLStandardRenderContext rc;
        ASSERT_EQ(rc.AttachTargetImage(target.get(), nullptr, nullptr), 0);
        MGLPaintParam p;
        p.nFlags = flags;
        rc.DrawMesh(grid, nullptr, 1, 1, p, source, nullptr);
        rc.DrawMesh(grid, grid, 1, 1, p, source, nullptr);
        for (const MGLImageRect& clip : clips) rc.DrawMesh(grid, nullptr, 1, 1, p, source, &clip);
        // Four corners give two overlapping triples, 0 to 2 and 1 to 3, so grid + 1 stays within
        // the row.
        rc.DrawTriangleImage(grid, grid + 1, p, source);
        rc.DrawTriangleImage(grid + 1, grid, p, source);
        rc.Flush();
        rc.DetachTargetImage();
      }
    }
  }
}

}  // namespace
}  // namespace MirelGL
