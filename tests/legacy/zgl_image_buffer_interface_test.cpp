// Release notification of image buffers: objects linked into a buffer's
// release list are deleted exactly once when it dies; records that do not
// head a buffer link nothing.
#include "legacy/image/zgl_image_buffer_interface.h"

#include <gtest/gtest.h>

#include "support/heap_balance.h"
#include "zsl/qln_library.h"  // the image heap

namespace zgl_image_buffer_interface_test {

uint32_t ImageHeapBlocks() { return zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks; }

class BufferInterfaceTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_imageBlocks = ImageHeapBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(ImageHeapBlocks(), m_imageBlocks);
    HeapBalancedTest::TearDown();
  }
  uint32_t m_imageBlocks = 0;
};

// Counts its deletions; the hooks echo their arguments.
class Listener : public ZGLImageBufferInterface {
 public:
  explicit Listener(int* deleted) : m_pDeleted(deleted) {}
  ~Listener() override { ++*m_pDeleted; }
  intptr_t BufferHook1(intptr_t a, intptr_t b) override { return a + b; }
  intptr_t BufferHook2(intptr_t a) override { return -a; }
  intptr_t BufferHook3(intptr_t a, intptr_t b) override { return a * b; }

 private:
  int* m_pDeleted;
};

TEST_F(BufferInterfaceTest, ReleaseDeletesEveryAttachedObjectOnce) {
  int deleted = 0;
  ZGL_IMAGE_INFO* buffer = zglCreateImageBuffer(1, 4, 4, 32, 0);
  ASSERT_NE(buffer, nullptr);
  Listener* a = new Listener(&deleted);
  Listener* b = new Listener(&deleted);
  EXPECT_EQ(a->AttachBuffer(buffer), 0);
  EXPECT_EQ(b->AttachBuffer(buffer), 0);
  EXPECT_EQ(a->AttachBuffer(buffer), 0) << "the same record again changes nothing";
  EXPECT_TRUE(a->IsLinked());
  EXPECT_TRUE(b->IsLinked());
  EXPECT_EQ(a->BufferHook1(2, 3), 5);
  // A second reference: the first release keeps everything.
  EXPECT_EQ(zglAddImageReference(buffer), 0);
  EXPECT_EQ(zglDeleteImageBuffer(buffer), 0);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(zglDeleteImageBuffer(buffer), 0);
  EXPECT_EQ(deleted, 2);
}

TEST_F(BufferInterfaceTest, DetachAndMovingBetweenBuffers) {
  int deleted = 0;
  ZGL_IMAGE_INFO* first = zglCreateImageBuffer(2, 4, 4, 8, 0);
  ZGL_IMAGE_INFO* second = zglCreateImageBuffer(2, 4, 4, 8, 0);
  Listener* a = new Listener(&deleted);
  Listener* b = new Listener(&deleted);
  a->AttachBuffer(first);
  b->AttachBuffer(first);
  a->AttachBuffer(second);  // leaves the tail of first's list
  EXPECT_TRUE(b->IsLinked());
  EXPECT_EQ(a->GetAttachedImage(), second);
  delete b;  // detaches from the head
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(zglImageBufferOf(first)->releaseCallbacks, nullptr);
  zglDeleteImageBuffer(first);
  EXPECT_EQ(deleted, 1);
  a->DetachBuffer();
  EXPECT_EQ(a->GetAttachedImage(), nullptr);
  zglDeleteImageBuffer(second);
  EXPECT_EQ(deleted, 1) << "a detached object is not deleted by the buffer";
  delete a;
  EXPECT_EQ(deleted, 2);
}

// A caller's 48-byte record has no release list: attaching records it and
// links nothing.
TEST_F(BufferInterfaceTest, PlainRecordsLinkNothing) {
  int deleted = 0;
  uint8_t pixels[16] = {};
  for (uint32_t tag : {ZGL_IMAGE_INFO_PLAIN, 51u, 52u}) {
    ZGL_IMAGE_INFO plain{};
    plain.size = tag;
    plain.formatFlags = 2;
    plain.pixels = pixels;
    plain.width = plain.height = 4;
    plain.bitsPerPixel = 8;
    plain.pitch = 4;
    Listener* a = new Listener(&deleted);
    a->AttachBuffer(&plain);
    EXPECT_EQ(a->GetAttachedImage(), &plain);
    EXPECT_FALSE(a->IsLinked());
    EXPECT_EQ(zglDeleteImageBuffer(&plain), 1) << "not a made buffer";
    delete a;
  }
  EXPECT_EQ(deleted, 3);
}

}  // namespace
