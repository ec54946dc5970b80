/*
 * Tests a buffer interface that holds no pixels of its own and only refers to an object, usually
 * an image object. The reference is followed from both ends: destroying the store detaches it from
 * the image, and deleting the image clears the store. An object that is not an SObject is reached
 * through a wrapper that goes away with the store. The last test attaches a store to a root
 * buffer, which then owns it, and looks it up through the root and through a view.
 */
#include "common/mirelgl/mgl_image_object_buffer_interface.h"

#include <gtest/gtest.h>

#include "common/mirelgl/mgl_image_object.h"

namespace mgl_image_object_buffer_interface_test {

using namespace MirelGL;

// The pure slots only.
class HeldImage : public MGLImageObject {
 public:
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MGLImageInfo&, uint64_t, uint32_t, int64_t) override { return 0; }
  uint64_t GetBufferFlags() override { return 0; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MGLImageRect*, uint32_t) override { return 1; }
};

// Not an SObject: counts its deletions.
int g_plainDeleted = 0;
class PlainObject : public ZSLObject {
 public:
  ~PlainObject() override { ++g_plainDeleted; }
};

TEST(ImageObjectBufferInterface, HoldsNoPixels) {
  MGLImageObjectBufferInterface store;
  EXPECT_EQ(store.GetKey(), 4u);
  // With no pixels to update, the upkeep calls have nothing to do and report 0 even for null
  // arguments.
  EXPECT_EQ(store.InvalidateRect(nullptr, nullptr), 0);
  EXPECT_EQ(store.InvalidateAll(nullptr, 7), 0);
  EXPECT_EQ(store.Flush(nullptr), 0);
  EXPECT_EQ(store.Reload(nullptr, nullptr), 0);
  EXPECT_EQ(store.Invalidate(), 0);
  EXPECT_FALSE(store.IsReleasedOnRelayout(nullptr));
  HeldImage image;
  EXPECT_FALSE(store.IsReleasedWithImage(&image));
  EXPECT_EQ(store.GetImageObject(), nullptr);
  EXPECT_TRUE(store.IsKindOf(&MGLImageBufferInterface::m_RuntimeClass));
}

TEST(ImageObjectBufferInterface, RefersToAnImageObject) {
  auto* image = new HeldImage;
  {
    MGLImageObjectBufferInterface store(image);
    EXPECT_EQ(store.GetImageObject(), image);
    EXPECT_EQ(store.GetReferencedObject(), image);
  }
  // The store let go; the image lives on, now without references.
  EXPECT_EQ(image->GetFirstReference(), nullptr);
  // Stays in scope after the image is deleted, so it can still be asked what it refers to.
  MGLImageObjectBufferInterface store(image);
  delete image;  // its death clears the store's reference
  EXPECT_EQ(store.GetImageObject(), nullptr);
  EXPECT_EQ(store.GetReferencedObject(), nullptr);
}

TEST(ImageObjectBufferInterface, WrapsOtherObjects) {
  g_plainDeleted = 0;
  {
    MGLImageObjectBufferInterface store(new PlainObject);
    ASSERT_NE(store.GetReferencedObject(), nullptr);
    EXPECT_TRUE(store.GetReferencedObject()->IsKindOf(&MSystem::SSmartObject::m_RuntimeClass));
    EXPECT_EQ(store.GetImageObject(), nullptr);  // not an image object
    store.SetObject(new PlainObject);           // the first wrapper goes, with its object
    EXPECT_EQ(g_plainDeleted, 1);
  }
  // The second object goes when the store leaves the block, which brings the count from 1 to 2.
  EXPECT_EQ(g_plainDeleted, 2);
}

TEST(ImageObjectBufferInterface, StaysOnItsBufferUntilReleased) {
  MGLImageInfo info;
  info.format = formatARGB;
  info.depth = 32;
  info.width = 8;
  info.height = 8;
  MGLImageBuffer* root = mglAllocateImageBuffer(info, 0);
  ASSERT_NE(root, nullptr);
  HeldImage image;
  // Allocated on the heap because the root takes it over on attach: releasing the root destroys
  // it, so the test must not delete it.
  auto* store = new MGLImageObjectBufferInterface(&image);
  mglAttachImageBufferInterface(root, store);
  MGLImageRect rect;
  EXPECT_EQ(mglFindImageBufferInterface(root, mglStoreKeyImageObject, &rect, true), store);
  EXPECT_EQ(mglPruneImageBufferInterfacesOnRelayout(root), 0);
  EXPECT_EQ(mglPruneImageBufferInterfacesWithImage(root, &image), 0);
  // A view finds it on its root.
  const MGLImageRect part(2, 2, 4, 4);
  MGLImageBuffer* view = mglCreateSubImageBuffer(root, &part, 0);
  auto* found = static_cast<MGLImageObjectBufferInterface*>(
      mglFindImageBufferInterface(view, mglStoreKeyImageObject, &rect, false));
  ASSERT_EQ(found, store);
  EXPECT_EQ(found->GetImageObject(), &image);
  // Found through the view, the area reported is the view's own place in the root, not the whole 8
  // x 8.
  EXPECT_EQ(rect, part);
  mglReleaseImageBuffer(view);
  // Releasing the buffer destroys the store, which lets go of the image.
  mglReleaseImageBuffer(root);
  EXPECT_EQ(image.GetFirstReference(), nullptr);
}

}  // namespace
