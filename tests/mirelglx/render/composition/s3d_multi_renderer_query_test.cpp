// Whether a model wants its instances handed to multi-renderers: false by
// default, and a vertex buffer (so a model buffer) answers what its inner
// render buffer says; and a model's instanced draw (its RenderBufferTo
// with instance transforms and colour pairs: its render buffer handed on
// with the range and every instance), which the instancing item's runs and
// the LOD controller's far draw go through.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_vertex_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "mirelglx/render/composer/composer_test_support.h"

namespace MirelGL {
namespace s3d_multi_renderer_query_test {

class WantingBuffer : public S3DRenderVertexBuffer {
 public:
  bool IsMultiRendererWanted() override { return true; }
};

TEST(MultiRendererQuery, FalseByDefaultAndForwardedFromTheInnerBuffer) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    S3DRenderVertexBuffer plain;
    EXPECT_FALSE(plain.IsMultiRendererWanted());
    S3DModelBuffer model;  // over a plain render buffer of its own
    EXPECT_FALSE(model.IsMultiRendererWanted());
    S3DVertexBuffer wanting(new WantingBuffer, true);
    EXPECT_TRUE(wanting.IsMultiRendererWanted());
    S3DVertexBufferInterface* asInterface = &wanting;
    EXPECT_TRUE(asInterface->IsMultiRendererWanted());
    S3DVertexBuffer none(nullptr, false);
    EXPECT_FALSE(none.IsMultiRendererWanted());
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

// A render buffer that logs the vertex buffers it is handed with their
// ranges, instance transforms and colour pairs.
class RecordingBuffer : public S3DRenderBuffer {
 public:
  struct Call {
    int32_t first, end, count;
    std::vector<float> x;
    std::vector<S3DColor> colors;
  };
  int32_t AddVertexBuffer(S3DMaterial*, uint32_t, S3DVertexBufferInterface*, int32_t first, int32_t end, int32_t n,
                          const S4DFloatMatrix* m, const S3DColor* c) override {
    Call call{first, end, n, {}, {}};
    for (int32_t i = 0; m && i < n; ++i) call.x.push_back(m[i].m[0][3]);
    for (int32_t i = 0; c && i < n; ++i) call.colors.push_back(c[i]);
    calls.push_back(call);
    return 0;
  }
  std::vector<Call> calls;
};

TEST(MultiRendererQuery, AModelDrawsItsMeshRangeOncePerInstanceWithItsColourPair) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    static const S4DFloatVector triangle[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    S3DModelBuffer model;
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(model.AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, triangle, nullptr, nullptr, nullptr,
                                          nullptr),
                0);
    const S4DFloatMatrix transforms[3] = {S4DFloatMatrix(1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1),
                                          S4DFloatMatrix(1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1),
                                          S4DFloatMatrix(1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)};
    const S3DColor pairs[3] = {{0xFF0000FFu, 1}, {0x8000FF00u, 2}, {0x00FF0000u, 3}};
    // The whole range (-1) is handed on as the meshes there are.
    struct Case {
      int32_t first, end, drawnEnd;
    } cases[] = {{0, -1, 2}, {1, 2, 2}, {0, 1, 1}};
    for (const Case& c : cases) {
      RecordingBuffer target;
      EXPECT_EQ(model.RenderBufferTo(&target, 0, 0, c.first, c.end, 3, transforms, pairs), 0);
      ASSERT_EQ(target.calls.size(), 1u);
      const RecordingBuffer::Call& call = target.calls[0];
      EXPECT_EQ(call.first, c.first);
      EXPECT_EQ(call.end, c.drawnEnd);
      EXPECT_EQ(call.count, 3);
      EXPECT_EQ(call.x, (std::vector<float>{1, 2, 3}));
      ASSERT_EQ(call.colors.size(), 3u);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(call.colors[k].rgbMul, pairs[k].rgbMul);
        EXPECT_EQ(call.colors[k].rgbAdd, pairs[k].rgbAdd);
      }
    }
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
