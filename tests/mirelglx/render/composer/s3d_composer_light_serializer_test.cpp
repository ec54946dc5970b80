// The light serializer: types and kind codes, the enable table, the
// ambient colour, the spot cone, refused type indexes, the shadow images
// (layers, kept settings, no leak) and creation by keyword.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "mirelglx/render/composer/serializer_test_support.h"


namespace s3d_composer_light_serializer_test {
using namespace MirelGL;
using namespace composer_test;
using LightSerializer = S3DSceneComposer::LightSerializer;

// Sets properties of a light by number or keyword and checks the light entry, shadow parameters,
// images and XML derived from them. A setter stores its value and refreshes what depends on it, so
// several cases set the same values in different orders and expect the same result. The type index
// ties much of this together: it selects the kind code, the row of enabled properties, whether
// brightness scales the colour, and which elements are written. Shadow images are made only by a
// prepare call, from the size and cascade settings held at that moment. Cases that allocate
// compare heap block counts around an inner scope, so everything must be destroyed before the
// second count.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

TEST(ComposerLightSerializer, ANewLightIsAWhiteVectorLightWithoutShadows) {
  LightSerializer light;
  EXPECT_EQ(std::u16string(light.GetString(19)), u"vector");
  EXPECT_EQ(light.GetInteger(19), 2);
  EXPECT_EQ(light.GetLightEntry().typeLight, lightTypeVector);
  EXPECT_EQ(light.GetLightColor(), 0xFFFFFFu);
  EXPECT_EQ(light.GetLightEntry().rgbColor, 0xFFFFFFu);
  EXPECT_FALSE(light.GetBoolean(26));
  EXPECT_EQ(light.GetScalar(24), 30.0);
  EXPECT_EQ(light.GetScalar(25), 30.0);
  // Bit 0 of the flags is set from the start; property 31 adds bit 1 beside it.
  EXPECT_EQ(light.GetShadowParameters().flags & 1u, 1u);
  EXPECT_EQ(std::u16string(light.GetTypeName()), u"Quillon4.SceneLight");
  EXPECT_EQ(std::u16string(light.GetPropertyKey(19)), u"light_type");
  EXPECT_EQ(std::u16string(light.GetPropertyKey(43)), u"shadowmap_cascade_distance");
  EXPECT_EQ(light.GetPropertyCount(), 44u);
  // The item's listener is the serializer; both roots answer kind tests.
  EXPECT_EQ(light.GetEventListener(), light.GetListenerInterface());
  // The light inherits from both a scene item and an item serializer. The casts below cross from
  // one branch to the other through the runtime class data, and each must land on the correct
  // subobject address, not merely on a non-null pointer.
  ZSLObject* asItem = static_cast<S3DScene::Item*>(&light);
  EXPECT_TRUE(asItem->IsKindOf(&S3DScene::Light::m_RuntimeClass));
  EXPECT_TRUE(asItem->IsKindOf(&S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass));
  EXPECT_EQ(zsl_cast<ItemSerializer>(asItem), static_cast<ItemSerializer*>(&light));
  EXPECT_EQ(zsl_cast<S3DScene::Light>(static_cast<ItemSerializer*>(&light)), static_cast<S3DScene::Light*>(&light));
}

// The kind code is not the type index: spot is index 4 but kind 6, and ambient_mul is index 1 but
// kind 9.
TEST(ComposerLightSerializer, TypesGiveTheirKindCodesAndShadowMappingSetsBit31) {
  const struct {
    const char16_t* keyword;
    uint32_t kind;
  } types[] = {{u"ambient", 1}, {u"ambient_mul", 9}, {u"vector", 2}, {u"point", 4}, {u"spot", 6}, {u"fog", 8}};
  for (bool shadow : {false, true})
    for (const auto& t : types) {
      LightSerializer light;
      // Shadow mapping is switched on before the type is chosen, so a type change that rebuilt the
      // code from the kind alone would lose bit 31. The lines after the loop cover the other
      // order.
      light.SetBoolean(26, shadow);
      light.SetString(19, t.keyword);
      EXPECT_EQ(std::u16string(light.GetString(19)), t.keyword);
      EXPECT_EQ(light.GetLightEntry().typeLight, t.kind | (shadow ? 0x80000000u : 0u));
    }
  // An unlisted text keeps the type and recomputes the same code.
  LightSerializer light;
  light.SetString(19, u"spot");
  light.SetBoolean(26, true);
  // Keywords are matched with regard to case, so this is an unknown text, and the null below is
  // treated the same way: the light stays a spot.
  light.SetString(19, u"Spot");
  light.SetString(19, nullptr);
  EXPECT_EQ(light.GetLightEntry().typeLight, 6u | 0x80000000u);
  light.SetBoolean(26, false);
  EXPECT_EQ(light.GetLightEntry().typeLight, 6u);
  MSystem::SObjectArray<MSystem::SString> choices;
  ASSERT_TRUE(light.GetChoiceList(19, choices));
  ASSERT_EQ(choices.GetLength(), 6u);
  EXPECT_EQ(Text(*choices[1]), u"ambient_mul");
}

// Valid indexes are 0..5, so 6 is the first one past the end. The light starts as a spot with
// shadows, which differs from the defaults, so a refusal that reset the type would show.
TEST(ComposerLightSerializer, TypeIndexesOutsideTheTableAreRefusedAndChangeNothing) {
  for (int32_t bad : {6, -1, 1000, INT32_MIN}) {
    LightSerializer light;
    light.SetInteger(19, 4);
    light.SetBoolean(26, true);
    light.SetInteger(19, bad);
    // SetInteger has no result to report the refusal, so the direct call is made as well to see it
    // return false.
    EXPECT_FALSE(light.SetLightTypeIndex(bad)) << bad;
    EXPECT_EQ(light.GetInteger(19), 4) << bad;
    EXPECT_EQ(std::u16string(light.GetString(19)), u"spot");
    EXPECT_EQ(light.GetLightEntry().typeLight, 6u | 0x80000000u);
    EXPECT_TRUE(light.IsPropertyEnabled(24));  // the table is read at a valid row
  }
}

TEST(ComposerLightSerializer, EachTypeEnablesItsOwnProperties) {
  // Per type index 0..5, which of 21 .. 43 are enabled.
  const struct {
    uint32_t index;
    // The character at position t belongs to type index t. Property 24, the spot angle, reads
    // 000010 and is thus enabled for index 4 only, while 21, the brightness, reads 101111 and is
    // off only for ambient_mul.
    const char* enabled;  // one character per type: ambient .. fog
  } rows[] = {
      {21, "101111"}, {22, "001011"}, {23, "000110"}, {24, "000010"}, {25, "000010"}, {26, "001110"},
      {27, "001110"}, {28, "001110"}, {29, "001000"}, {31, "001000"}, {32, "001000"}, {33, "001110"},
      {38, "001110"}, {39, "001000"}, {43, "001000"}, {19, "111111"}, {20, "111111"}, {0, "111111"},
      {6, "111111"},  {12, "111111"}, {18, "111111"}, {1, "000000"},  {5, "000000"},  {7, "000000"},
      {11, "000000"}, {17, "000000"},
  };
  for (int t = 0; t < 6; ++t) {
    LightSerializer light;
    ASSERT_TRUE(light.SetLightTypeIndex(t));
    for (const auto& row : rows) EXPECT_EQ(light.IsPropertyEnabled(row.index), row.enabled[t] == '1') << row.index << " t" << t;
  }
}

// Only the ambient type scales its colour. The brightness is held to 0..1, with NaN taken as 0,
// and turned into whole 256ths by dropping the fraction. For 0.999 that is 255, so 200, 100 and 50
// become 199, 99 and 49, or 0xC76331.
TEST(ComposerLightSerializer, AmbientColourIsScaledByTheBrightnessInTwoHundredFiftySixths) {
  const struct {
    const char16_t* type;
    double brightness;
    uint32_t effective;
  } cases[] = {
      {u"ambient", 0.5, 0x643219}, {u"ambient", 1.0, 0xC86432}, {u"ambient", 2.0, 0xC86432},
      {u"ambient", -1.0, 0},       {u"ambient", NAN, 0},        {u"ambient", 0.999, 0xC76331},
      {u"point", 0.5, 0xC86432},   {u"ambient_mul", 0.5, 0xC86432},
  };
  for (const auto& c : cases) {
    LightSerializer light;
    light.SetString(19, c.type);
    light.SetVector(20, S3DVector{200.0, 100.0, 50.0});
    light.SetScalar(21, c.brightness);
    EXPECT_EQ(light.GetLightEntry().rgbColor, c.effective) << c.brightness;
    // The scaled colour lives in the light entry alone. The colour that was set must survive
    // unchanged, or repeated updates would darken the light step by step.
    EXPECT_EQ(light.GetLightColor(), 0xC86432u);
    S3DVector v;
    light.GetVector(v, 20);
    EXPECT_EQ(v.x, 200.0);
    EXPECT_EQ(v.z, 50.0);
  }
  // The type change recomputes it too.
  LightSerializer light;
  // A new light is a vector light, so the brightness of 0.5 is stored but has no effect until the
  // type becomes ambient.
  light.SetVector(20, S3DVector{200.0, 100.0, 50.0});
  light.SetScalar(21, 0.5);
  EXPECT_EQ(light.GetLightEntry().rgbColor, 0xC86432u);
  light.SetInteger(19, 0);
  EXPECT_EQ(light.GetLightEntry().rgbColor, 0x643219u);
}

// The entry holds the cosine of the outer angle, and the falloff is the cosine of the inner angle
// minus that. With angle 30 and gradation 40 the inner angle would be -10, is held to 0, and gives
// 1 - cos 30, about 0.134.
TEST(ComposerLightSerializer, SpotConeCosineAndFallOff) {
  const struct {
    double angle, gradation, cone, falloff;
  } cases[] = {
      {60.0, 30.0, 0.5, std::cos(30.0 * kDegree) - 0.5},
      {30.0, 40.0, std::cos(30.0 * kDegree), 1.0 - std::cos(30.0 * kDegree)},
      {60.0, 0.0, 0.5, 0.0},
  };
  for (const auto& c : cases) {
    LightSerializer light;
    light.SetScalar(24, c.angle);
    light.SetScalar(25, c.gradation);
    EXPECT_FLOAT_EQ(light.GetLightEntry().fpAngle, float(c.cone));
    EXPECT_NEAR(light.GetLightEntry().fpGradation, c.falloff, 1e-6);
    // The same in the other order of setting.
    LightSerializer other;
    other.SetScalar(25, c.gradation);
    other.SetScalar(24, c.angle);
    // Exact equality is intended: whichever setter runs last recomputes the falloff from both
    // stored angles, so the order must not leave a trace.
    EXPECT_EQ(other.GetLightEntry().fpGradation, light.GetLightEntry().fpGradation);
  }
}

TEST(ComposerLightSerializer, ShadowSettingsAreTheLightsOwnFields) {
  LightSerializer light;
  light.SetScalar(29, 0.25);
  light.SetScalar(34, 512.0);
  light.SetScalar(43, -3.5);
  light.SetInteger(27, 256);
  light.SetInteger(28, 0);  // at least 1
  light.SetInteger(38, 12);  // 0 .. 7
  light.SetBoolean(31, true);
  const auto& p = light.GetShadowParameters();
  EXPECT_EQ(p.pixelDensity, 0.25f);
  EXPECT_EQ(p.zFar, 512.0f);
  EXPECT_EQ(p.cascadeDistance, -3.5f);
  EXPECT_EQ(p.width, 256);
  EXPECT_EQ(p.height, 1);
  EXPECT_EQ(light.GetInteger(38), 7);
  // Bit 0 from construction plus bit 1 from property 31 gives 3; clearing the property must leave
  // bit 0 alone.
  EXPECT_EQ(p.flags, 3u);
  EXPECT_TRUE(light.GetBoolean(31));
  light.SetBoolean(31, false);
  EXPECT_EQ(light.GetShadowParameters().flags, 1u);
  light.SetInteger(38, -4);
  EXPECT_EQ(light.GetInteger(38), 0);
  EXPECT_EQ(light.GetScalar(29), 0.25);
}

// There is one layer more than there are cascades, after the count is held to 0..7: 3 gives 4
// layers, 12 gives 8, and -2 gives 1.
TEST(ComposerLightSerializer, ShadowImagesHaveALayerPerCascadeAndAreKeptWhileTheSettingsStay) {
  const uint32_t before = HeapBlocks();
  {
    const struct {
      int32_t cascades;
      uint32_t layers;
    } cases[] = {{3, 4}, {12, 8}, {0, 1}, {-2, 1}, {7, 8}};
    for (const auto& c : cases) {
      LightSerializer light;
      light.SetInteger(27, 64);
      light.SetInteger(28, 32);
      light.SetInteger(38, c.cascades);
      light.PrepareShadowMaps(nullptr);
      EXPECT_EQ(light.GetColorImage().GetFrameCount(), c.layers) << c.cascades;
      EXPECT_EQ(light.GetDepthImage().GetFrameCount(), c.layers);
      EXPECT_EQ(light.GetColorImage().GetWidth(), 64);
      EXPECT_EQ(light.GetDepthImage().GetHeight(), 32);
      // Only the type bits are compared, so other bits of the depth format may differ.
      EXPECT_EQ(light.GetDepthImage().GetImageFormat() & formatTypeMask, formatDepth & formatTypeMask);
      EXPECT_EQ(Text(light.GetColorImage().GetImageName()), u"shadow map color");
      EXPECT_EQ(Text(light.GetDepthImage().GetImageName()), u"shadow map depth");
    }
    LightSerializer light;
    light.SetInteger(38, 2);
    light.PrepareShadowMaps(nullptr);
    // The addresses of the inner image and its buffer are remembered, because a rebuilt image of
    // the same size would look identical in every other respect.
    MGLMultiImage* colour = light.GetColorImage().GetInnerImage();
    MGLImageBuffer* buffer = light.GetColorImage().GetBuffer();
    ASSERT_NE(buffer, nullptr);
    light.PrepareShadowMaps(nullptr);
    EXPECT_EQ(light.GetColorImage().GetInnerImage(), colour);
    EXPECT_EQ(light.GetColorImage().GetBuffer(), buffer);  // not made again
    // Changing a setting does not touch the images at once; the next prepare call notices the
    // difference and makes them again.
    light.SetInteger(27, 128);
    light.PrepareShadowMaps(nullptr);
    EXPECT_EQ(light.GetColorImage().GetWidth(), 128);
    // Without a device the size is held to the fallback's largest texture.
    light.SetInteger(28, 100000);
    light.PrepareShadowMaps(nullptr);
    EXPECT_EQ(light.GetDepthImage().GetHeight(), LightSerializer::kLargestTextureWithoutDevice);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// The controller is called on both prepare events, whether or not shadow mapping is on; only the
// making of images depends on property 26.
TEST(ComposerLightSerializer, ThePrepareEventMakesShadowImagesOnlyWhileShadowMappingIsOn) {
  LightSerializer light;
  RecordingController* rec = new RecordingController(Controller::ctrlRenderEvent);
  light.AddController(rec);
  light.OnPrepareToRender(0, 0);
  EXPECT_EQ(light.GetColorImage().GetFrameCount(), 0u);
  light.SetBoolean(26, true);
  // Calling through the item base checks that the light's override is reached from there too.
  static_cast<S3DScene::Item&>(light).OnPrepareToRender(0, 0);
  // The cascade count was never set, so the single layer shows that it starts at 0.
  EXPECT_EQ(light.GetColorImage().GetFrameCount(), 1u);
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"attach", "prepare", "prepare"}));
}

// Only the type is set, so an element appears because the type enables the property and not
// because a value was changed. The spot angle is enabled for spot alone, hence its absence for a
// point light.
TEST(ComposerLightSerializer, ALightTypeWritesOnlyWhatItEnables) {
  // A new light and document for each type keep one type's elements out of the other's text.
  const auto written = [](const char16_t* type) {
    LightSerializer light;
    light.SetString(19, type);
    MSystem::SXMLDocument element;
    EXPECT_EQ(light.WriteElement(0, element, 0), 0);
    return XmlText(element);
  };
  EXPECT_NE(written(u"spot").find(u"<light_angle"), std::u16string::npos);
  EXPECT_EQ(written(u"point").find(u"<light_angle"), std::u16string::npos);
  EXPECT_NE(written(u"point").find(u"<light_attenuation"), std::u16string::npos);
}

// Items can be made in two ways, by keyword through the manager and by full class name through the
// object factory. In both cases the caller owns the result and deletes it, which the heap count at
// the end confirms.
TEST(ComposerLightSerializer, TheManagerAndTheFactoryMakeTheBuiltInItemsByName) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    const struct {
      const char16_t* keyword;
      const char* className;
    } items[] = {{u"light", "MirelGL::S3DSceneComposer::LightSerializer"},
                 {u"camera", "MirelGL::S3DSceneComposer::CameraSerializer"},
                 {u"model", "MirelGL::S3DSceneComposer::ModelSerializer"}};
    for (const auto& row : items) {
      ItemSerializer* item = manager.CreateItem(row.keyword);
      ASSERT_NE(item, nullptr) << row.className;
      EXPECT_EQ(std::string(item->GetClassName()), row.className);
      EXPECT_EQ(std::u16string(item->GetKeyword()), row.keyword);
      delete item;
      // Class names are plain char strings but the factory takes char16_t, so each character is
      // widened on its own, which is enough for ASCII names.
      std::u16string wide(row.className, row.className + std::char_traits<char>::length(row.className));
      ZSLObject* byName = MGLObject::CreateObjectByName(wide.c_str());
      ASSERT_NE(byName, nullptr) << row.className;
      EXPECT_TRUE(byName->IsKindOf(&S3DScene::Item::m_RuntimeClass));
      // The factory returns the common root pointer, so a cast has to find the serializer part of
      // the object.
      EXPECT_NE(zsl_cast<ItemSerializer>(byName), nullptr);
      delete byName;
    }
    // The controller is made by its class name only: the keyword table
    // does not list it.
    EXPECT_EQ(manager.CreateController(u"collider_controller"), nullptr);
    ZSLObject* byName = MGLObject::CreateObjectByName(u"MirelGL::S3DSceneComposer::ColliderController");
    ASSERT_NE(byName, nullptr);
    EXPECT_NE(zsl_cast<Controller>(byName), nullptr);
    delete byName;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
