// The environment map item: the cube-map record it fills each frame, when
// that asks for a render, its layer bits and its image sizes.
#include <gtest/gtest.h>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelglx/render/composition/effects/s3d_cube_environment_map.h"
#include "mirelglx/render/composition/effect_item_test_support.h"

namespace s3d_cube_environment_map_test {

using namespace MirelGL;
using effect_test::EffectSceneTest;
using EnvMap = S3DCubeEnvironmentMapSerializer;

TEST_F(EffectSceneTest, WithoutEveryFrameUpdatesTheCubeMapIsRenderedOnceThenKept) {
  EnvMap item;
  item.SetBoolean(20, false);
  scene.GetRootSpace().AddItem(&item);
  item.OnUpdateFrame(&scene);
  EXPECT_TRUE(scene.IsEnabledCubeMap());
  EXPECT_TRUE(scene.IsCubeMapUpdateRequested());  // the image is new to the scene
  Frame();
  EXPECT_FALSE(scene.IsCubeMapUpdateRequested());  // rendered
  item.OnUpdateFrame(&scene);
  EXPECT_FALSE(scene.IsCubeMapUpdateRequested());  // kept
  // Every frame asks when the flag is set.
  item.SetBoolean(20, true);
  item.OnUpdateFrame(&scene);
  EXPECT_TRUE(scene.IsCubeMapUpdateRequested());
  Frame();
  scene.EndRender();
  item.DetachSecondaryView(&scene, nullptr);
  EXPECT_FALSE(scene.IsEnabledCubeMap());
  EXPECT_TRUE(scene.IsCubeMapUpdateRequested());  // it had an image
}

TEST_F(EffectSceneTest, TheRecordCarriesPositionFlagsAndLayersOfTheLastItemUpdated) {
  EnvMap first, second;
  first.SetVector(0, S3DVector{1, 2, 3});
  second.SetVector(0, S3DVector{-4, 5, 6});
  second.SetBoolean(27, true);  // effect items: bit 14
  second.SetBoolean(28, true);  // layered1: bit 16, not 15
  EXPECT_EQ(second.GetLayerMask(), 0x3FC0u | 0x4000u | 0x10000u);
  scene.GetRootSpace().AddItem(&first);
  scene.GetRootSpace().AddItem(&second);
  first.SetBoolean(20, false);
  second.SetBoolean(20, false);
  first.OnUpdateFrame(&scene);
  Frame();
  // In the frame both updated, the second last; then each change of image
  // asks for a render.
  S3DScene::CubeMapParameters record;
  EXPECT_TRUE(scene.GetCubeMapParam(record));
  EXPECT_EQ(record.position.x, -4);
  EXPECT_EQ(record.renderFlagsA, 0x4000000u);
  EXPECT_EQ(record.renderFlagsB, 0u);
  EXPECT_EQ(record.phaseMaskLow, 0x3FC0u | 0x4000u | 0x10000u | 0xC0u);
  EXPECT_EQ(record.phaseMaskHigh, 0u);
  scene.EndRender();
  first.OnUpdateFrame(&scene);
  EXPECT_TRUE(scene.IsCubeMapUpdateRequested());
  EXPECT_TRUE(scene.GetCubeMapParam(record));
  EXPECT_EQ(record.position.x, 1);
  // A cleared bit leaves the always-drawn layers.
  for (uint32_t index = 21; index <= 28; ++index) first.SetBoolean(index, false);
  first.OnUpdateFrame(&scene);
  scene.GetCubeMapParam(record);
  EXPECT_EQ(record.phaseMaskLow, 0x3C0u & ~0x300u);
}

TEST_F(EffectSceneTest, CubeSizesMakeBothImagesAndBadSizesLeaveTheCubeMapCleared) {
  EnvMap item;
  scene.GetRootSpace().AddItem(&item);
  item.OnUpdateFrame(&scene);
  EXPECT_EQ(item.GetCubeImage().GetImageSize().w, 256);
  item.SetInteger(19, 512);
  EXPECT_EQ(item.GetInteger(19), 512);
  Frame();
  scene.EndRender();
  for (MGLImage* image : {&item.GetCubeImage(), &item.GetCubeDepthImage()}) {
    EXPECT_EQ(image->GetImageSize().w, 512);
    EXPECT_EQ(image->GetImageSize().h, 512);
  }
  EXPECT_EQ(item.GetCubeDepthImage().GetImageFormat(), formatDepth);
  for (int32_t width : {0, -16}) {
    EnvMap fresh;
    const uint32_t before = effect_test::HeapBlocks();
    item.OnUpdateFrame(&scene);  // the other item holds the record now
    fresh.SetInteger(19, width);
    fresh.OnUpdateFrame(&scene);
    EXPECT_FALSE(scene.IsEnabledCubeMap()) << width;
    EXPECT_EQ(fresh.GetCubeImage().GetFrameCount(), 0u) << width;
    EXPECT_EQ(fresh.GetCubeDepthImage().GetFrameCount(), 0u) << width;
    EXPECT_EQ(effect_test::HeapBlocks(), before) << width;
  }
  // A side past the image limit is held to it; even that square is past
  // the image byte limit, so nothing is made and the map stays cleared.
  for (int32_t width : {mglImageMaxSide, mglImageMaxSide + 100, INT32_MAX}) {
    item.SetInteger(19, width);
    item.OnUpdateFrame(&scene);
    EXPECT_FALSE(scene.IsEnabledCubeMap()) << width;
    EXPECT_LE(item.GetCubeImage().GetImageSize().w, mglImageMaxSide) << width;
  }
  // Disabled, the item clears the record.
  item.SetInteger(19, 64);
  item.OnUpdateFrame(&scene);
  EXPECT_TRUE(scene.IsEnabledCubeMap());
  item.SetEnabled(false);
  item.OnUpdateFrame(&scene);
  EXPECT_FALSE(scene.IsEnabledCubeMap());
}

TEST(EnvMapItem, PropertiesAndTheirEditing) {
  EnvMap item;
  EXPECT_EQ(item.GetPropertyCount(), 29u);
  EXPECT_TRUE(item.S3DScene::Item::GetItemFlags() & S3DScene::Item::itemUpdateFrame);
  const uint32_t bits[] = {8, 9, 10, 11, 12, 13, 14, 16};
  for (uint32_t index = 21; index <= 28; ++index) {
    EXPECT_EQ(EnvMap::LayerBitOf(index), 1u << bits[index - 21]) << index;
    EXPECT_EQ(item.GetBoolean(index), index < 27) << index;
  }
  EXPECT_TRUE(item.GetBoolean(20));
  for (uint32_t i = 0; i <= 28; ++i)
    EXPECT_EQ(item.IsPropertyEnabled(i), i == 0 || (i >= 12 && i <= 14) || i >= 18) << i;
  EXPECT_EQ(std::u16string(item.GetGroupCaption(2)), u"環境マップ反映対象");
  EXPECT_EQ(std::u16string(item.GetPropertyKey(28)), u"envmap_layered_item");
}

}  // namespace
