// Whether a model wants its instances handed to multi-renderers: false by
// default, and a vertex buffer (so a model buffer) answers what its inner
// render buffer says.
#include <gtest/gtest.h>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_render_vertex_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "mirelglx/render/composer/composer_test_support.h"

namespace MirelGL {
namespace {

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

}  // namespace
}  // namespace MirelGL
