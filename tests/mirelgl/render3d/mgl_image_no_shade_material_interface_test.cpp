// The unlit materials of an image: one interface per pixel buffer, the
// choice of material by shading flags, their lifetime with the buffer and
// the failures that leave nothing behind.
#include "common/mirelgl/render3d/mgl_image_no_shade_material_interface.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "mirelgl/render3d/material_test_support.h"
#include "platform/virtual_memory.h"
#include "support/heap_balance.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {
namespace mgl_image_no_shade_material_interface_test {

using material_test::NewImage;
using NoShade = MGLImageNoShadeMaterialInterface;

int32_t CountStores(MGLImageObject* image, uint32_t key) {
  int32_t n = 0;
  for (MGLImageBufferInterface* s = image->GetBuffer()->interfaces; s; s = s->GetNext()) n += s->GetKey() == key;
  return n;
}

using NoShadeMaterialTest = HeapBalancedTest;

TEST_F(NoShadeMaterialTest, OneInterfacePerImageWithFifteenMaterials) {
  auto image = NewImage(4, 4);
  MGLImageRect params(7, 7, 7, 7);
  S3DMaterial* first = NoShade::GetNoShadeMaterial(image.get(), &params, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(NoShade::GetNoShadeMaterial(image.get(), nullptr, 0), first);
  EXPECT_EQ(CountStores(image.get(), mglStoreKeyNoShadeMaterial), 1);
  NoShade* store = NoShade::GetNoShadeMaterialInterface(image.get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->GetKey(), 3u);
  EXPECT_EQ(store->GetMaterial(3), first);
  EXPECT_EQ(NoShade::GetSmoothMaterial(image.get()), store->GetMaterial(0));
  EXPECT_EQ(NoShade::GetSmoothNoZBufferMaterial(image.get()), store->GetMaterial(1));
  EXPECT_EQ(NoShade::GetSmoothNoZWriteMaterial(image.get()), store->GetMaterial(2));

  const uint64_t rows[NoShade::kMaterialCount] = {
      0x400,      0x20400,    0x40400,    0, 0x20000, 0x40000, 0x20000400, 0x20020400, 0x20040400,
      0x20000400 | shadingMakeBlendAdd, 0x20020400 | shadingMakeBlendAdd, 0x20040400 | shadingMakeBlendAdd,
      0x20000E00, 0x20020E00, 0x20040E00};
  for (int32_t i = 0; i < NoShade::kMaterialCount; ++i) {
    const S3DMaterial* m = store->GetMaterial(i);
    ASSERT_NE(m, nullptr);
    S3DSurfaceAttribute expected;
    expected.flagsShading = rows[i] | 0x5001000;
    EXPECT_TRUE(m->SurfaceAttribute() == expected) << i;
    EXPECT_EQ(m->GetTexture(0), image->GetImageObject()) << i;
    EXPECT_EQ(m->GetTextureFlags(0), 0u);
    EXPECT_EQ(m->GetTextureApplication(0), 1.0f);
    EXPECT_EQ(m->FindEmptyTextureSlot(), 1);
    EXPECT_FALSE(m->IsEnabledBackSurfaceAttribute());
    // The material for its own row's flags is itself.
    EXPECT_EQ(NoShade::NoShadeMaterialIndex(rows[i]), i);
  }
  // A pure attachment.
  EXPECT_EQ(store->InvalidateRect(image->GetBuffer(), nullptr), 0);
  EXPECT_EQ(store->InvalidateAll(image->GetBuffer(), 5), 0);
  EXPECT_EQ(store->Flush(image->GetBuffer()), 0);
  EXPECT_EQ(store->Reload(image->GetBuffer(), nullptr), 0);
  EXPECT_EQ(store->Invalidate(), 0);
  EXPECT_FALSE(store->IsReleasedOnRelayout(image->GetBuffer()));
  EXPECT_TRUE(store->IsReleasedWithImage(image.get()));
  // The image object its materials show goes with it too.
  EXPECT_TRUE(store->IsReleasedWithImage(image->GetImageObject()));
  EXPECT_FALSE(store->IsReleasedWithImage(NewImage(1, 1).get()));
  EXPECT_FALSE(store->IsReleasedWithImage(nullptr));
}

TEST(NoShadeMaterialIndex, FlagsChooseBaseAndOffset) {
  struct Case {
    uint64_t flags;
    int32_t index;
  };
  for (const Case& c : {Case{0x400 | 0x20000, 1}, Case{0x800 | 0x40000, 14}, Case{0, 3},
                        Case{0x400 | 0x20000 | 0x40000, 1}, Case{0x800 | shadingMakeBlendAdd | 0x20000400, 12},
                        Case{shadingMakeBlendAdd | 0x40000, 11}, Case{0x20000000 | 0x20000, 7},
                        Case{0x40000 | 0x20000, 4}, Case{~uint64_t{0}, 13}}) {
    EXPECT_EQ(NoShade::NoShadeMaterialIndex(c.flags), c.index) << std::hex << c.flags;
  }
}

TEST_F(NoShadeMaterialTest, MaterialsGoWithThePixelBuffer) {
  auto used = [] { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; };
  // What releasing a plain buffer gives back: its own records.
  auto plain = NewImage(2, 2);
  const uint32_t withPlain = used();
  plain->ReleaseBuffer();
  const uint32_t bufferRecords = withPlain - used();
  auto image = NewImage(2, 2);
  const uint32_t before = used();
  ASSERT_NE(NoShade::GetNoShadeMaterial(image.get(), nullptr, 0x400), nullptr);
  EXPECT_GE(used(), before + 16);
  image->ReleaseBuffer();
  EXPECT_EQ(used(), before - bufferRecords);
  // A new buffer starts without the interface.
  ASSERT_EQ(image->CreateImage(2, 2, formatARGB, 32, 0), 0);
  EXPECT_EQ(CountStores(image.get(), mglStoreKeyNoShadeMaterial), 0);
  EXPECT_NE(NoShade::GetSmoothMaterial(image.get()), nullptr);
}

TEST_F(NoShadeMaterialTest, TheInterfaceGoesWithTheImageItShows) {
  // A copy shares the pixel buffer, so the buffer outlives the first image.
  auto first = NewImage(2, 2, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF});
  ASSERT_NE(NoShade::GetNoShadeMaterial(first.get(), nullptr, 0), nullptr);
  std::unique_ptr<MGLImage> second(new MGLImage(*first));
  ASSERT_EQ(second->GetBuffer(), first->GetBuffer());
  EXPECT_EQ(CountStores(second.get(), mglStoreKeyNoShadeMaterial), 1);
  first.reset();
  // The materials showed the first image's object, which is gone: so is
  // the interface, and the second image gets materials of its own.
  EXPECT_EQ(CountStores(second.get(), mglStoreKeyNoShadeMaterial), 0);
  S3DMaterial* material = NoShade::GetNoShadeMaterial(second.get(), nullptr, 0);
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->GetTexture(0), second->GetImageObject());
  uint32_t colour = 0;
  EXPECT_TRUE(material->GetColorAt(0.0, 0.0, colour));
  EXPECT_EQ(colour, 0xFF0000FFu);
}

// A store of another class under the same key.
class ForeignStore : public MGLImageBufferInterface {
 public:
  ForeignStore() : MGLImageBufferInterface(mglStoreKeyNoShadeMaterial) {}
  int32_t InvalidateRect(MGLImageBuffer*, const MGLImageRect*) override { return 0; }
  int32_t Flush(MGLImageBuffer*) override { return 0; }
  int32_t Reload(MGLImageBuffer*, const MGLImageRect*) override { return 0; }
  int32_t Invalidate() override { return 0; }
  bool IsReleasedWithImage(MGLImageObject*) override { return false; }
};

TEST_F(NoShadeMaterialTest, NullWithoutAnImageABufferOrTheClass) {
  EXPECT_EQ(NoShade::GetNoShadeMaterialInterface(nullptr), nullptr);
  EXPECT_EQ(NoShade::GetNoShadeMaterial(nullptr, nullptr, 0), nullptr);
  // No pixel buffer to attach to: the interface made is given up.
  auto bare = std::make_unique<MGLImage>();
  EXPECT_EQ(NoShade::GetNoShadeMaterial(bare.get(), nullptr, 0), nullptr);
  auto image = NewImage(1, 1);
  ASSERT_TRUE(image->AttachBufferInterface(new ForeignStore, false));
  EXPECT_EQ(NoShade::GetNoShadeMaterialInterface(image.get()), nullptr);
  EXPECT_EQ(CountStores(image.get(), mglStoreKeyNoShadeMaterial), 1);
}

TEST_F(NoShadeMaterialTest, ThreadsAskingTogetherShareOneInterface) {
  auto image = NewImage(2, 2);
  std::vector<S3DMaterial*> got(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] { got[t] = NoShade::GetNoShadeMaterial(image.get(), nullptr, 0x800); });
  for (std::thread& t : threads) t.join();
  for (S3DMaterial* m : got) EXPECT_EQ(m, got[0]);
  EXPECT_NE(got[0], nullptr);
  EXPECT_EQ(CountStores(image.get(), mglStoreKeyNoShadeMaterial), 1);
}

TEST_F(NoShadeMaterialTest, RunningOutOfMemoryLeavesNothingBehind) {
  auto image = NewImage(2, 2);
  ZSLHeapHandle small = zslHeapCreate(0, 4096, ZSL_HEAP_NO_MESSAGE, nullptr);
  ASSERT_NE(small, nullptr);
  ZSLHeapHandle saved = zslExchangeGlobalHeap(small);
  zslHeapHookNoMemory([](int32_t) { return 1; });
  platform::FailNextCommits(1000000);
  // Fill the heap's own segment with small blocks, then give back ever
  // longer runs of them: the interface fails at every step of its making
  // until it fits.
  std::vector<void*> blocks;
  while (void* p = zslHeapAllocate(small, 32, 0)) blocks.push_back(p);
  int failures = 0, successes = 0;
  size_t freed = 0;
  for (size_t run = 0; run <= blocks.size() && successes == 0; run += 4) {
    while (freed < run) zslHeapFree(small, blocks[freed++], 0);
    const uint32_t used = zslHeapGetStatistics(small).usedBlocks;
    NoShade* store = NoShade::GetNoShadeMaterialInterface(image.get());
    if (store) {
      ++successes;
      EXPECT_EQ(image->RemoveBufferInterface(mglStoreKeyNoShadeMaterial), 0);
    } else {
      ++failures;
      EXPECT_EQ(CountStores(image.get(), mglStoreKeyNoShadeMaterial), 0);
    }
    EXPECT_EQ(zslHeapGetStatistics(small).usedBlocks, used) << run;
  }
  for (size_t i = freed; i < blocks.size(); ++i) zslHeapFree(small, blocks[i], 0);
  platform::FailNextCommits(0);
  zslHeapHookNoMemory(nullptr);
  zslExchangeGlobalHeap(saved);
  zslHeapDestroy(small);
  EXPECT_EQ(successes, 1);
  EXPECT_GT(failures, 16);  // runs too short for one material each time
}

}  // namespace
}  // namespace MirelGL
