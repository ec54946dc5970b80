// The 3D texture builder: slices in order at the top-left of the largest
// frame size, the buffer flags asked for, copies that leave the sources
// alone, and the waits and limits of its sources.
#include <gtest/gtest.h>

#include "common/mirelglx/render/composition/procedures/s3d_texture3d_builder_proc.h"
#include "procedure_test_support.h"

namespace MirelGL {
namespace s3d_texture3d_builder_proc_test {

using namespace procedure_test;
using Builder = S3DRsrc3DTextureBuilderProc;

class BuilderTest : public StoreTest {
 protected:
  Builder* MakeBuilder(std::initializer_list<const char16_t*> sources) {
    auto* builder = OverSources<Builder>(sources);
    m_container = AddProcedure(m_store, u"volume", builder);
    return builder;
  }
  S3DSceneComposer::ResourceContainer* m_container = nullptr;
};

// Three 64 x 64 frames and one 32 x 128 image: four 64 x 128 slices, each
// source at the left top of its slice and 0 elsewhere; the sources keep
// their own pixels.
TEST_F(BuilderTest, FramesBecomeSlicesInOrderAtTheTopLeft) {
  AddImage(m_store, u"anim", MakeImage(64, 64, 3));
  AddImage(m_store, u"tall", MakeImage(32, 128));
  MakeBuilder({u"anim", u"tall"});
  ASSERT_TRUE(m_container->RunProcedure(&m_store));
  MGLImageObject* volume = m_store.GetImage(u"volume");
  ASSERT_NE(volume, nullptr);
  ASSERT_EQ(volume->GetFrameCount(), 4u);
  EXPECT_EQ(volume->GetSelectedFrame(nullptr), 0u);
  struct Slice {
    int32_t w, h;
    uint32_t sourceFrame;
  };
  const Slice slices[] = {{64, 64, 0}, {64, 64, 1}, {64, 64, 2}, {32, 128, 0}};
  for (uint32_t k = 0; k < 4; ++k) {
    volume->SelectFrame(k, 0);
    EXPECT_EQ(volume->GetWidth(), 64) << k;
    EXPECT_EQ(volume->GetHeight(), 128) << k;
    for (int32_t y = 0; y < 128; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const bool inside = x < slices[k].w && y < slices[k].h;
        ASSERT_EQ(PixelAt(volume, x, y), inside ? PatternPixel(x, y, slices[k].sourceFrame) : 0u)
            << "slice " << k << " at " << x << "," << y;
      }
  }
  volume->SelectFrame(0, 0);
  EXPECT_EQ(m_store.GetImage(u"tall")->GetBuffer()->parent, nullptr);
  MGLImageObject* anim = m_store.GetImage(u"anim");
  anim->SelectFrame(1, 0);
  EXPECT_EQ(PixelAt(anim, 5, 6), PatternPixel(5, 6, 1));
  MSystem::SArray<MGLImageBuffer*> listed;
  EXPECT_EQ(static_cast<Builder*>(m_container->GetProcedure())->CollectSourceBuffers(&m_store, listed), 0);
  EXPECT_EQ(listed.GetLength(), 0u);
}

TEST_F(BuilderTest, TheSwitchesChooseTheBufferFlags) {
  struct Case {
    bool array, mipmap, compressed;
    uint64_t flags;
  };
  const Case cases[] = {
      {false, true, true, 0x21820},  // the defaults
      {true, true, true, 0x22820},
      {false, false, false, 0x21000},
      {true, false, true, 0x22800},
  };
  Builder defaults;
  EXPECT_EQ(defaults.GetResultFlags(), 0x21820u);
  for (const Case& c : cases) {
    Builder b;
    b.SetBoolean(Builder::propTexArray, c.array);
    b.SetBoolean(Builder::propMipmap, c.mipmap);
    b.SetBoolean(Builder::propCompressed, c.compressed);
    EXPECT_EQ(b.GetResultFlags(), c.flags) << c.array << c.mipmap << c.compressed;
  }
  // The result carries the kind of texture asked for.
  AddImage(m_store, u"a", MakeImage(8, 8, 2));
  MakeBuilder({u"a"});
  ASSERT_TRUE(m_container->RunProcedure(&m_store));
  MGLImageObject* volume = m_store.GetImage(u"volume");
  ASSERT_NE(volume, nullptr);
  EXPECT_NE(volume->GetBufferFlags() & MGLImageObject::bufferTexture3D, 0u);
  EXPECT_EQ(volume->GetTotalTime(), 1000);
}

TEST_F(BuilderTest, WithoutSlicesTheResultIsOneSixteenSquareFrame) {
  MakeBuilder({u"", u"missing"});
  ASSERT_TRUE(m_container->RunProcedure(&m_store));
  MGLImageObject* image = m_store.GetImage(u"volume");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetFrameCount(), 1u);
  EXPECT_EQ(image->GetWidth(), 16);
  EXPECT_EQ(image->GetHeight(), 16);
}

TEST_F(BuilderTest, APendingSourceIsWaitedFor) {
  S3DSceneComposer::ResourceContainer* late = AddProcedure(m_store, u"late", new WaitingProcedure(0, 4, 4));
  MakeBuilder({u"late"});
  EXPECT_FALSE(m_container->RunProcedure(&m_store));
  EXPECT_TRUE(late->RunProcedure(&m_store));
  EXPECT_TRUE(m_container->RunProcedure(&m_store));
  MGLImageObject* volume = m_store.GetImage(u"volume");
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(PixelAt(volume, 3, 2), PatternPixel(3, 2, 0));
}

// Slices whose stack passes the image limits make no result: 1, nothing
// made, the sources untouched.
TEST_F(BuilderTest, AStackPastTheImageLimitsIsRefused) {
  AddImage(m_store, u"wide", MakeImage(mglImageMaxSide, 1));
  AddImage(m_store, u"tall", MakeImage(1, mglImageMaxSide));
  MakeBuilder({u"wide", u"tall"});
  EXPECT_TRUE(m_container->RunProcedure(&m_store)) << "done, not pending";
  EXPECT_EQ(m_store.GetImage(u"volume"), nullptr);
  EXPECT_EQ(PixelAt(m_store.GetImage(u"wide"), 1000, 0), PatternPixel(1000, 0, 0));
}

TEST_F(BuilderTest, ABuilderNamingItselfFails) {
  MakeBuilder({u"volume"});
  EXPECT_TRUE(m_container->RunProcedure(&m_store));
  EXPECT_EQ(m_store.GetImage(u"volume"), nullptr);
}

}  // namespace
}  // namespace MirelGL
