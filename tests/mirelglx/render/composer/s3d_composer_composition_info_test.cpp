// Composition settings: defaults, reading and writing, the timeline rates
// and the projection scaled to an actual screen.
#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composer/composer_test_support.h"


namespace s3d_composer_composition_info_test {
using namespace MirelGL;
using namespace composer_test;
using Info = S3DSceneComposer::CompositionInfo;

MSystem::SXMLDocument Element(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attrs) {
  MSystem::SXMLDocument e;
  e.SetTag(u"composition");
  for (const auto& [name, value] : attrs) e.SetAttrString(name, value);
  return e;
}

void ExpectSameSettings(const Info& a, const Info& b) {
  EXPECT_EQ(a.GetScreenSize().width, b.GetScreenSize().width);
  EXPECT_EQ(a.GetScreenSize().height, b.GetScreenSize().height);
  const S3DScreenProjection& p = a.GetScreenProjection();
  const S3DScreenProjection& q = b.GetScreenProjection();
  EXPECT_EQ(p.x, q.x);
  EXPECT_EQ(p.y, q.y);
  EXPECT_EQ(p.focal, q.focal);
  EXPECT_EQ(p.scale, q.scale);
  EXPECT_EQ(p.aspect, q.aspect);
  EXPECT_EQ(p.zNear, q.zNear);
  EXPECT_EQ(p.zFar, q.zFar);
  EXPECT_EQ(std::u16string(a.GetDefaultCamera()), std::u16string(b.GetDefaultCamera()));
  EXPECT_EQ(a.GetBackColor(), b.GetBackColor());
  EXPECT_EQ(a.IsFillBackColor(), b.IsFillBackColor());
  EXPECT_EQ(a.GetVisibleNearDistance(), b.GetVisibleNearDistance());
  EXPECT_EQ(a.GetVisibleFarDistance(), b.GetVisibleFarDistance());
  EXPECT_EQ(a.IsFogEnabled(), b.IsFogEnabled());
  EXPECT_EQ(a.GetFog().color, b.GetFog().color);
  EXPECT_EQ(a.GetFog().nearDistance, b.GetFog().nearDistance);
  EXPECT_EQ(a.GetFog().farDistance, b.GetFog().farDistance);
  EXPECT_EQ(a.GetBorder().color, b.GetBorder().color);
  EXPECT_EQ(a.GetBorder().thicknessA, b.GetBorder().thicknessA);
  EXPECT_EQ(a.GetBorder().thicknessB, b.GetBorder().thicknessB);
  EXPECT_EQ(a.GetTotalFrames(), b.GetTotalFrames());
  EXPECT_EQ(a.GetFramesPerSec(), b.GetFramesPerSec());
  EXPECT_EQ(a.GetFrameScale(), b.GetFrameScale());
}

TEST(ComposerCompositionInfo, DefaultsAndAnElementWithOnlyAWidthZeroTheTimeline) {
  Info info;
  EXPECT_EQ(info.GetScreenSize().width, 1280);
  EXPECT_EQ(info.GetScreenSize().height, 720);
  const S3DScreenProjection& p = info.GetScreenProjection();
  EXPECT_EQ(p.x, 640.0f);
  EXPECT_EQ(p.y, 360.0f);
  EXPECT_EQ(p.focal, 1108.5125732421875f);
  EXPECT_FLOAT_EQ(p.focal, static_cast<float>(640.0 / std::tan(M_PI / 6.0)));
  EXPECT_EQ(p.scale, 1.0f);
  EXPECT_EQ(p.aspect, 1.0f);
  EXPECT_EQ(p.zNear, 10.0f);
  EXPECT_EQ(p.zFar, 10000.0f);
  EXPECT_TRUE(info.IsFillBackColor());
  EXPECT_EQ(info.GetBackColor(), 0u);
  EXPECT_EQ(info.GetVisibleNearDistance(), 100.0);
  EXPECT_EQ(info.GetVisibleFarDistance(), 5000.0);
  EXPECT_FALSE(info.IsFogEnabled());
  EXPECT_EQ(info.GetFog().farDistance, 10000.0);
  EXPECT_EQ(info.GetTotalFrames(), 0u);
  EXPECT_EQ(info.GetFramesPerSec(), 60u);
  EXPECT_EQ(info.GetFrameScale(), 1u);

  Info changed;
  changed.SetBackColor(0xFF112233u, true);
  changed.SetDefaultCamera(u"cam");
  auto e = Element({{u"screen_width", u"1920"}});
  EXPECT_EQ(changed.ReadElement(e), 0);
  EXPECT_EQ(changed.GetScreenSize().width, 1920);
  EXPECT_EQ(changed.GetScreenSize().height, 720);
  EXPECT_EQ(changed.GetBackColor(), 0xFF112233u);
  EXPECT_EQ(std::u16string(changed.GetDefaultCamera()), u"cam");
  EXPECT_EQ(changed.GetScreenProjection().focal, 1108.5125732421875f);
  EXPECT_EQ(changed.GetFramesPerSec(), 0u);
  EXPECT_EQ(changed.GetFrameScale(), 0u);
  EXPECT_EQ(changed.GetTotalFrames(), 0u);
}

TEST(ComposerCompositionInfo, FlagsAreTrueOnlyForTheExactTextAndColoursAreHex) {
  struct Case {
    const char16_t* text;
    bool expected;
  } cases[] = {{u"true", true}, {u"True", false}, {u"TRUE", false}, {u"1", false}, {u"", false}, {u"false", false}};
  for (const Case& c : cases) {
    Info info;
    info.SetFog(info.GetFog(), !c.expected);
    auto e = Element({{u"fill_back_color", c.text}, {u"enable_fog", c.text}});
    info.ReadElement(e);
    EXPECT_EQ(info.IsFillBackColor(), c.expected) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(info.IsFogEnabled(), c.expected);
  }
  // Missing flags keep the current ones.
  Info info;
  info.SetBackColor(0, false);
  auto colours = Element({{u"back_color", u"FF8000"}, {u"fog_color", u"ff00ff00"}, {u"border_color", u"10"}});
  info.ReadElement(colours);
  EXPECT_FALSE(info.IsFillBackColor());
  EXPECT_EQ(info.GetBackColor(), 0xFF8000u);
  EXPECT_EQ(info.GetFog().color, 0xFF00FF00u);
  EXPECT_EQ(info.GetBorder().color, 0x10u);
}

TEST(ComposerCompositionInfo, WritingThenReadingGivesTheSameSettingsAndContent) {
  const uint32_t before = HeapBlocks();
  {
    Info info;
    info.SetScreenSize({800, 600});
    S3DScreenProjection p = info.GetScreenProjection();
    p.x = 400.25f;
    p.y = 300.5f;
    p.focal = 693.0f;
    p.scale = 1.25f;
    p.aspect = 0.75f;
    p.zNear = 0.5f;
    p.zFar = 12345.0f;
    info.SetScreenProjection(p);
    info.SetDefaultCamera(u"rig\\camera");
    info.SetBackColor(0xFF203040u, false);
    info.SetVisibleDistance(1.5, 2500.25);
    info.SetFog({0x80FFFFFFu, 12.5, 900.0}, true);
    info.SetBorder({0xFF000001u, 1.5f, 2.25f});
    info.SetTotalFrames(0x123456789ull);
    info.SetFrameRate(30, 2);
    MSystem::SXMLDocument& content = info.GetContentElement();
    content.SetTag(u"space");
    MSystem::SXMLDocument* child = content.CreateElement();
    child->SetTag(u"children");
    child->SetAttrString(u"note", u"kept");
    content.AddChild(child);

    MSystem::SXMLDocument written;
    written.SetTag(u"composition");
    EXPECT_EQ(info.WriteElement(written), 0);
    // A leading element of another tag is not the content.
    MSystem::SXMLDocument* decoy = written.CreateElement();
    decoy->SetTag(u"other");
    written.GetChildren().InsertAt(0, decoy);

    Info back;
    EXPECT_EQ(back.ReadElement(written), 0);
    ExpectSameSettings(info, back);
    EXPECT_EQ(Text(back.GetContentElement().GetTagName()), u"space");
    ASSERT_EQ(back.GetContentElement().GetChildCount(), 1u);
    EXPECT_EQ(Text(back.GetContentElement().GetChildAt(0)->GetAttrString(u"note", u"")), u"kept");

    // The copy is deep and a read without "space" clears the content.
    Info copy(back);
    ExpectSameSettings(back, copy);
    back.GetContentElement().Clear();
    EXPECT_EQ(copy.GetContentElement().GetChildCount(), 1u);
    auto empty = Element({});
    copy.ReadElement(empty);
    EXPECT_TRUE(copy.GetContentElement().IsEmpty());
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerCompositionInfo, FramesAndSecondsConvertAndAZeroDivisorGivesZero) {
  Info info;
  EXPECT_EQ(info.FrameToSeconds(120), 2.0);
  EXPECT_EQ(info.SecondsToFrames(2.0), 120.0);
  info.SetFrameRate(30, 2);
  EXPECT_EQ(info.FrameToSeconds(45), 3.0);
  EXPECT_EQ(info.SecondsToFrames(3.0), 45.0);
  info.SetFrameRate(0, 1);
  EXPECT_EQ(info.FrameToSeconds(120), 0.0);
  info.SetFrameRate(60, 0);
  EXPECT_EQ(info.SecondsToFrames(2.0), 0.0);
  // Both rates are unsigned: the largest values stay positive.
  info.SetFrameRate(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(info.FrameToSeconds(7), 7.0);
}

TEST(ComposerCompositionInfo, ProjectionScalesToTheActualScreenAndBadSizesScaleNothing) {
  struct Case {
    int32_t storedW, storedH, w, h;
    float x, y, zoom;
  } cases[] = {
      {1280, 720, 1920, 1080, 960.0f, 540.0f, 1.5f},
      {1280, 720, 1280, 1024, 640.0f, 512.0f, 1.0f},
      {1280, 720, 1280, 720, 640.0f, 360.0f, 1.0f},
      {1280, 720, 640, 720, 320.0f, 360.0f, 0.5f},
      // Stored or actual sizes that are not positive: factors 1.
      {0, 0, 1920, 1080, 640.0f, 360.0f, 1.0f},
      {1280, -5, 1920, 1080, 960.0f, 360.0f, 1.0f},
      {1280, 720, 0, 0, 640.0f, 360.0f, 1.0f},
      {1280, 720, -1920, 1080, 640.0f, 540.0f, 1.0f},
  };
  for (const Case& c : cases) {
    Info info;
    info.SetScreenSize({c.storedW, c.storedH});
    S3DScreenProjection p = info.ScaledProjection({c.w, c.h});
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.scale));
    EXPECT_EQ(p.x, c.x) << c.storedW << "x" << c.storedH << " on " << c.w << "x" << c.h;
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.scale, c.zoom);
    EXPECT_EQ(p.focal, info.GetScreenProjection().focal);
  }
}

TEST(ComposerCompositionInfo, ApplyToSceneSetsProjectionBackgroundRangeFogAndBorder) {
  Info info;
  info.SetBackColor(0xFF010203u, false);
  info.SetVisibleDistance(7.0, 70.0);
  info.SetFog({0xAA, 3.0, 30.0}, true);
  info.SetBorder({0xBB, 2.0f, 3.0f});
  S3DScene scene;
  info.ApplyToScene(scene, {1920, 1080});
  S3DScreenProjection p;
  scene.GetProjection(p);
  EXPECT_EQ(p.x, 960.0f);
  EXPECT_EQ(p.y, 540.0f);
  EXPECT_EQ(p.scale, 1.5f);
  uint32_t back = 0;
  EXPECT_FALSE(scene.GetBackColor(back));
  EXPECT_EQ(back, 0xFF010203u);
  EXPECT_EQ(scene.GetVisibleNearDistance(), 7.0);
  EXPECT_EQ(scene.GetVisibleFarDistance(), 70.0);
  S3DScene::FogRecord fog;
  EXPECT_TRUE(scene.GetGlobalFog(fog));
  EXPECT_EQ(fog.color, 0xAAu);
  EXPECT_EQ(fog.start, 3.0);
  EXPECT_EQ(fog.end, 30.0);
  S3DScene::OffsetBorder border;
  scene.GetOffsetBorder(border);
  EXPECT_EQ(border.color, 0xBBu);
  EXPECT_EQ(border.coefficient1, 2u);
  EXPECT_EQ(border.coefficient2, 3u);
}


TEST(ComposerCompositionInfo, TimelineNumbersTheCountersCannotHoldReadAsMissing) {
  struct Case {
    const char16_t* text;
    uint32_t rate;
    uint64_t total;
  } cases[] = {
      {u"30", 30u, 30u},
      {u"-60", 0u, 0u},
      {u"-1", 0u, 0u},
      {u"4294967295", 4294967295u, 4294967295u},
      {u"4294967296", 0u, 4294967296u},  // past the rate's 32 bits
      {u"5000000000", 0u, 5000000000u},
  };
  for (const Case& k : cases) {
    Info info;
    auto e = Element({{u"frames_per_sec", k.text}, {u"frame_scale", k.text}, {u"total_frames", k.text}});
    EXPECT_EQ(info.ReadElement(e), 0);
    const std::string shown(k.text, k.text + std::char_traits<char16_t>::length(k.text));
    EXPECT_EQ(info.GetFramesPerSec(), k.rate) << shown;
    EXPECT_EQ(info.GetFrameScale(), k.rate) << shown;
    EXPECT_EQ(info.GetTotalFrames(), k.total) << shown;
  }
}

TEST(ComposerCompositionInfo, TimelineNumbersPastSixtyFourBitsAreMalformedAndReadAsMissing) {
  struct Case {
    const char16_t* text;
    bool malformed;
    uint64_t total;
  } cases[] = {
      {u"18446744073709551615", true, 0},   // 2^64 - 1: wrapped, -1
      {u"18446744073709551676", true, 0},   // 2^64 + 60: wrapped, 60
      {u"99999999999999999999999", true, 0},
      {u"-9223372036854775809", true, 0},
      {u"9223372036854775807", false, 9223372036854775807u},
      {u" 6 0 ", false, 60},  // blanks as the document's reader allows them
      {u"60", false, 60},
  };
  for (const Case& k : cases) {
    const std::string shown(k.text, k.text + std::char_traits<char16_t>::length(k.text));
    auto e = Element({{u"frames_per_sec", k.text}, {u"frame_scale", k.text}, {u"total_frames", k.text}});
    MSystem::SObjectArray<MSystem::SString> names;
    Info::FindMalformedAttributes(e, names);
    EXPECT_EQ(names.GetLength(), k.malformed ? 3u : 0u) << shown;
    Info info;
    EXPECT_EQ(info.ReadElement(e), 0);
    EXPECT_EQ(info.GetTotalFrames(), k.total) << shown;
    const uint32_t rate = k.total <= UINT32_MAX ? uint32_t(k.total) : 0u;
    EXPECT_EQ(info.GetFramesPerSec(), rate) << shown;
    EXPECT_EQ(info.GetFrameScale(), rate) << shown;
  }
}

TEST(ComposerCompositionInfo, SizesAndProjectionNumbersTheFieldsCannotHoldKeepTheCurrentValues) {
  struct Case {
    const char16_t* text;
    bool sizeKept;
    bool realKept;
  } cases[] = {
      {u"nan", true, true},          {u"inf", true, true},   {u"-inf", true, true},
      {u"1e39", true, true},         {u"-1e39", true, true},  // past a float: infinite
      {u"4294967297", true, false},  // cut to 32 bits the size would be 1
      {u"99999999999", true, false}, {u"-2147483649", true, false}, {u"800", false, false},
  };
  for (const Case& k : cases) {
    Info info;
    const S3DScreenProjection was = info.GetScreenProjection();
    auto e = Element({{u"screen_width", k.text}, {u"screen_height", k.text}, {u"screen_z", k.text},
                      {u"projection_zoom", k.text}, {u"pars_center_x", k.text}, {u"perspective_far", k.text}});
    EXPECT_EQ(info.ReadElement(e), 0);
    const std::string shown(k.text, k.text + std::char_traits<char16_t>::length(k.text));
    const S3DScreenProjection& p = info.GetScreenProjection();
    EXPECT_TRUE(std::isfinite(p.focal) && std::isfinite(p.scale) && std::isfinite(p.x) && std::isfinite(p.zFar))
        << shown;
    EXPECT_EQ(info.GetScreenSize().width, k.sizeKept ? 1280 : std::stoi(shown)) << shown;
    EXPECT_EQ(info.GetScreenSize().height, k.sizeKept ? 720 : std::stoi(shown)) << shown;
    EXPECT_EQ(p.focal, k.realKept ? was.focal : static_cast<float>(std::stod(shown))) << shown;
    EXPECT_EQ(p.scale, k.realKept ? was.scale : static_cast<float>(std::stod(shown))) << shown;
  }
}

}  // namespace s3d_composer_composition_info_test
