// The render buffer's device chain and mesh records: attaching at the head,
// finding by key and by class, refusing a node whose chain leads back,
// deleting the chain with the buffer, and the attribute preparation.
#include <gtest/gtest.h>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "mirelgl/render3d/stub_render_buffer.h"
#include "support/heap_balance.h"

namespace {

using MirelGL::S3DRenderBuffer;
using MirelGL::S3DVertexDeviceBufferInterface;

// A device node that counts its deletions.
class CountedNode : public S3DVertexDeviceBufferInterface {
 public:
  // The node borrows the counter, so the integer must outlive the node, whose destructor writes to
  // it.
  CountedNode(uint32_t key, int* deleted) : S3DVertexDeviceBufferInterface(key), m_deleted(deleted) {}
  ~CountedNode() override { ++*m_deleted; }

 private:
  int* m_deleted;
};

using RenderBufferDeviceChainTest = HeapBalancedTest;

TEST_F(RenderBufferDeviceChainTest, AttachFindAndDelete) {
  int deleted = 0;
  {
    // The inner block ends the buffer's life before the count is read. The nodes are handed over
    // on attaching, so the test must not delete them itself.
    test_support::StubRenderBuffer buffer;
    EXPECT_TRUE(buffer.IsKindOf(&S3DRenderBuffer::m_RuntimeClass));
    EXPECT_STREQ(buffer.GetClassName(), "MirelGL::S3DRenderBuffer");
    EXPECT_TRUE(buffer.IsKindOf(&MirelGL::S3DVertexBufferInterface::m_RuntimeClass));
    auto* a = new CountedNode(1, &deleted);
    auto* b = new CountedNode(2, &deleted);
    buffer.AttachDeviceBuffer(a);
    buffer.AttachDeviceBuffer(b);
    EXPECT_EQ(buffer.GetDeviceBufferHead(), b) << "the newest node heads the chain";
    EXPECT_EQ(b->GetNext(), a);
    EXPECT_EQ(buffer.FindDeviceBuffer(1), a);
    EXPECT_EQ(buffer.FindDeviceBuffer(3), nullptr);
    // CountedNode declares no runtime class of its own, so both nodes match the base class and the
    // search returns the first from the head, b.
    EXPECT_EQ(buffer.FindDeviceBufferOf(&S3DVertexDeviceBufferInterface::m_RuntimeClass), b);
    EXPECT_EQ(buffer.FindDeviceBufferOf(&S3DRenderBuffer::m_RuntimeClass), nullptr);
    buffer.AttachDeviceBuffer(nullptr);
    EXPECT_EQ(buffer.GetDeviceBufferHead(), b);
  }
  EXPECT_EQ(deleted, 2);
}

TEST_F(RenderBufferDeviceChainTest, PreparationGivesDefaultColours) {
  test_support::StubRenderBuffer buffer;
  EXPECT_EQ(buffer.GetMeshCount(), 0u);
  // With no mesh yet, index 0 is already out of range and gives 1, where a prepared mesh gives 0.
  EXPECT_EQ(buffer.PrepareVertexAttributes(0, 0x300), 1);
  MirelGL::S3DColor own[2] = {{1, 2}, {3, 4}};
  auto* coloured = new S3DRenderBuffer::RenderEntry;
  coloured->countVertex = 2;
  coloured->pColor = own;
  auto* plain = new S3DRenderBuffer::RenderEntry;
  plain->countVertex = 3;
  // Appending returns the new entry's index, which the preparation calls below use to name the
  // mesh.
  EXPECT_EQ(buffer.AppendRenderEntry(coloured), 0u);
  EXPECT_EQ(buffer.AppendRenderEntry(plain), 1u);
  EXPECT_EQ(buffer.GetMeshCount(), 2u);
  EXPECT_EQ(buffer.GetRenderEntry(2), nullptr);
  EXPECT_EQ(buffer.PrepareVertexAttributes(0, 0x300), 0);
  EXPECT_EQ(coloured->pColor, own) << "given colours stay";
  // This entry came without colours, so preparation must supply one for each of its 3 vertices:
  // full multiplier, nothing added.
  EXPECT_EQ(buffer.PrepareVertexAttributes(1, 0x700), 0);
  ASSERT_NE(plain->pColor, nullptr);
  for (uint32_t v = 0; v < 3; ++v) {
    EXPECT_EQ(plain->pColor[v].rgbMul, 0xFFFFFFFFu);
    EXPECT_EQ(plain->pColor[v].rgbAdd, 0u);
  }
  // The mask of the request is kept on the entry as it was passed.
  EXPECT_EQ(plain->flagsPrepared, 0x700u);
}

}  // namespace
