// The shader controllers: target class and stage checks of the common base,
// the standard controller's shading methods, names, choices and creation.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/controllers/s3d_shader_controllers.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/drawless_context.h"

namespace MirelGL {
namespace s3d_shader_controllers_test {

using composer_test::HeapBlocks;
using Standard = S3DStandardShaderController;

// Null becomes the text "(null)", since building a u16string from a null pointer is undefined. A
// missing name then shows up as an ordinary mismatch in EXPECT_EQ.
std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"(null)"); }
// An ASCII text for failure messages.
std::string Ascii(const char16_t* s) {
  std::string out;
  // Going through Str makes a null case text printable too. Each UTF-16 unit from 0x80 up becomes
  // one '?'.
  for (const char16_t c : Str(s)) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// A render context that only keeps its state (the shading flags).
class StateContext : public test_support::DrawlessParameterContext {
 public:
  int32_t DrawMesh(const S2DFloatVector*, const S2DFloatVector*, int32_t, int32_t, const MGLPaintParam&,
                   MGLImageObject*, const MGLImageRect*) override {
    return 0;
  }
};

// A scene whose render stage the test sets.
class StagedScene : public S3DScene {
 public:
  // Writes the inherited stage member directly, so a test can pick a stage without running a scene
  // render.
  void SetStage(int32_t stage) { m_nCurrentStage = stage; }
};

// Holds one controller with a scene and a context to call it on. Every test starts from a newly
// made controller, and the heap block count must return to its starting value.
class StandardShader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the three objects are made; taken later, their own blocks would be part of
    // the baseline and the comparison in TearDown would fail.
    m_before = HeapBlocks();
    m_shader = std::make_unique<Standard>();
    m_scene = std::make_unique<StagedScene>();
    m_context = std::make_unique<StateContext>();
  }
  void TearDown() override {
    // The objects must go here, because the fixture's members are destroyed only after TearDown
    // and would still be counted below.
    m_shader.reset();
    m_scene.reset();
    m_context.reset();
    EXPECT_EQ(HeapBlocks(), m_before);
  }
  // The flags after one model render in (stage, layer), starting from flags.
  uint64_t Render(int32_t stage, int32_t layer, uint64_t flags) {
    // Stage and flags are set anew on each call, so no result depends on an earlier render. The
    // controller's shading type and target class do carry over between calls.
    m_scene->SetStage(stage);
    m_context->SetShadingFlag(flags);
    m_shader->BeforeRenderModel(m_scene.get(), layer, nullptr, m_context.get(), 0, 0);
    return m_context->GetShadingFlag();
  }

  uint32_t m_before = 0;
  std::unique_ptr<Standard> m_shader;
  std::unique_ptr<StagedScene> m_scene;
  std::unique_ptr<StateContext> m_context;
};

TEST_F(StandardShader, NewControllerTurnsEveryLayerToPhongButNotTheShadowMap) {
  EXPECT_EQ(Str(m_shader->GetKeyword()), u"standard_shader");
  EXPECT_EQ(Str(m_shader->GetString(0)), u"phong");
  EXPECT_EQ(Str(m_shader->GetString(1)), u"allways");
  EXPECT_EQ(m_shader->GetTargetClass(), -1);
  EXPECT_EQ(m_shader->GetTargetClassPropertyIndex(), 1);
  // Masked, so other controller flags may be set without failing the test.
  EXPECT_EQ(m_shader->GetControllerFlags() & 0x8u, 0x8u);
  ASSERT_EQ(m_shader->GetPropertyCount(), 2u);
  EXPECT_EQ(Str(m_shader->GetPropertyKey(0)), u"shading_type");
  EXPECT_EQ(Str(m_shader->GetPropertyKey(1)), u"target_class");
  EXPECT_EQ(Str(m_shader->GetPropertyLabel(1)), u"対象クラス");
  EXPECT_EQ(m_shader->GetPropertyFlags(1), 0xdu);
  struct Case {
    int32_t stage, layer;
    uint64_t expected;
  };
  // With target class -1 the layer does not matter. From 0x302 the low byte 0x02 is replaced by
  // phong's 0x04 and 0x300 stays, giving 0x304; in the shadow map stage the word comes back as
  // 0x302.
  const Case cases[] = {
      {S3DScene::stageMain, 6, 0x304},   {S3DScene::stageMain, 19, 0x304},
      {S3DScene::stageCubeMap, 9, 0x304}, {S3DScene::stageShadowMap, 9, 0x302},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.stage, c.layer, 0x302), c.expected) << c.stage << "/" << c.layer;
  // Without a scene the stage is unknown: the shader still applies.
  m_context->SetShadingFlag(0);
  m_shader->BeforeRenderModel(nullptr, 6, nullptr, m_context.get(), 0, 0);
  EXPECT_EQ(m_context->GetShadingFlag(), 0x4u);
  // Without a context nothing is touched (and nothing breaks).
  m_shader->BeforeRenderModel(m_scene.get(), 6, nullptr, nullptr, 0, 0);
}

TEST_F(StandardShader, ShadingNamesMatchExactlyAndKeepTheHigherBits) {
  struct Case {
    const char16_t* text;
    const char16_t* kept;  // the shading type afterwards
    uint64_t flags;        // from 0xABC0F04
  };
  // Only the low byte may differ from the starting 0xABC0F04: 0x00 for no_shade, 0x02 for gouraud,
  // 0x04 for phong. A name in the wrong case, an empty one or null leaves the previous type,
  // phong.
  const Case cases[] = {
      {u"no_shade", u"no_shade", 0xABC0F00}, {u"gouraud", u"gouraud", 0xABC0F02},
      {u"phong", u"phong", 0xABC0F04},       {u"Gouraud", u"phong", 0xABC0F04},
      {u"NO_SHADE", u"phong", 0xABC0F04},    {u"", u"phong", 0xABC0F04},
      {nullptr, u"phong", 0xABC0F04},
  };
  for (const Case& c : cases) {
    // Back to phong first, so that a refused name is seen to keep phong and not whatever the
    // previous case selected.
    m_shader->SetString(0, u"phong");
    m_shader->SetString(0, c.text);
    EXPECT_EQ(Str(m_shader->GetString(0)), Str(c.kept)) << Ascii(c.text);
    EXPECT_EQ(Render(S3DScene::stageMain, 11, 0xABC0F04), c.flags) << Ascii(c.text);
  }
  // The method bits only: a flag word with every bit set keeps the rest.
  m_shader->SetString(0, u"no_shade");
  // All eight low bits are cleared, not just 0x2 and 0x4, and the 56 bits above them survive.
  EXPECT_EQ(Render(S3DScene::stageMain, 11, ~uint64_t{0}), ~uint64_t{0xff});
}

TEST_F(StandardShader, TargetClassActsOnlyInItsLayer) {
  struct Case {
    const char16_t* text;
    int32_t target;  // afterwards, from "effect1" (18)
  };
  // A refused text leaves the 18 set just before it. The table's spelling is "allways", so
  // "always" is refused like any unknown name.
  const Case cases[] = {
      {u"effect2", 19}, {u"Effect2", 18}, {u"unknown", 18}, {u"", 18},
      {nullptr, 18},    {u"allways", -1}, {u"backscape", 6}, {u"always", 18},
  };
  for (const Case& c : cases) {
    m_shader->SetString(1, u"effect1");
    m_shader->SetString(1, c.text);
    EXPECT_EQ(m_shader->GetTargetClass(), c.target) << Ascii(c.text);
  }
  m_shader->SetString(1, u"effect2");
  m_shader->SetString(0, u"gouraud");
  // Layer and stage must both fit: layer 19 in the main stage turns 0x4 into 0x2, while layers 18
  // and 6, and layer 19 in the shadow map stage, keep 0x4.
  EXPECT_EQ(Render(S3DScene::stageMain, 19, 0x4), 0x2u);
  EXPECT_EQ(Render(S3DScene::stageMain, 18, 0x4), 0x4u);
  EXPECT_EQ(Render(S3DScene::stageMain, 6, 0x4), 0x4u);
  EXPECT_EQ(Render(S3DScene::stageShadowMap, 19, 0x4), 0x4u);
}

TEST_F(StandardShader, ANumberWithoutAnEntryReadsNull) {
  // Setting by number stores a value that has no name, unlike SetString, which refuses unknown
  // names. Only the lookup back to a name then yields null.
  m_shader->SetInteger(1, 3);  // layer 3 has no name in the table
  EXPECT_EQ(m_shader->GetTargetClass(), 3);
  EXPECT_EQ(m_shader->GetInteger(1), 3);
  EXPECT_EQ(m_shader->GetString(1), nullptr);
  // It still acts in that layer.
  EXPECT_EQ(Render(S3DScene::stageMain, 3, 0x0), 0x4u);
  EXPECT_EQ(Render(S3DScene::stageMain, 4, 0x0), 0x0u);
  m_shader->SetInteger(1, 16);
  // The name is found by the layer number, not by position: 16 belongs to the entry at index 11.
  EXPECT_EQ(Str(m_shader->GetString(1)), u"layered_item1");
}

TEST_F(StandardShader, ChoicesAndCaptions) {
  MSystem::SObjectArray<MSystem::SString> shading, targets, none;
  ASSERT_TRUE(m_shader->GetChoiceList(0, shading));
  ASSERT_EQ(shading.GetLength(), 3u);
  EXPECT_EQ(composer_test::Text(*shading[0]), u"no_shade");
  EXPECT_EQ(composer_test::Text(*shading[1]), u"gouraud");
  EXPECT_EQ(composer_test::Text(*shading[2]), u"phong");
  ASSERT_TRUE(m_shader->GetChoiceList(1, targets));
  ASSERT_EQ(targets.GetLength(), S3DCommonShaderController::kTargetClassCount);
  // In table order, and parallel to the layers array below: entry i, from 1 on, selects layer i +
  // 5. Both arrays need kTargetClassCount entries, as the loops index them up to that count.
  const char16_t* expected[] = {u"allways",       u"backscape",     u"scape",         u"field",
                                u"static_item1",  u"static_item2",  u"dynamic_item1", u"dynamic_item2",
                                u"dynamic_item3", u"effect_item",   u"layered_space", u"layered_item1",
                                u"layered_item2", u"effect1",       u"effect2"};
  for (uint32_t i = 0; i < S3DCommonShaderController::kTargetClassCount; ++i)
    EXPECT_EQ(composer_test::Text(*targets[i]), expected[i]);
  // Each name selects its draw layer ("layered_item1/2" are the target
  // table's names of the scene's "layered1/2").
  const int32_t layers[] = {-1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  for (uint32_t i = 0; i < S3DCommonShaderController::kTargetClassCount; ++i) {
    m_shader->SetString(1, expected[i]);
    EXPECT_EQ(m_shader->GetTargetClass(), layers[i]) << Ascii(expected[i]);
    // Skips "allways", which is no draw layer, and entries 11 and 12, whose names differ from the
    // scene's.
    if (layers[i] >= 0 && i != 11 && i != 12) {
      EXPECT_EQ(S3DScene::FindPhase(expected[i]), layers[i]);
    }
  }
  // Index 2 is past the two properties: the call returns false and adds nothing to the list.
  EXPECT_FALSE(m_shader->GetChoiceList(2, none));
  EXPECT_EQ(none.GetLength(), 0u);
  EXPECT_EQ(Str(m_shader->GetGroupCaption(0)), u"標準シェーダー");
  EXPECT_EQ(m_shader->GetGroupCaption(1), nullptr);
}

// The controller's element: one child per row holding its name; reading it
// back gives the same choices.
TEST_F(StandardShader, ElementRoundTrip) {
  m_shader->SetName(u"look");
  m_shader->SetString(0, u"gouraud");
  m_shader->SetString(1, u"effect2");
  MSystem::SXMLDocument element;
  ASSERT_EQ(m_shader->WriteElement(0, element, 0), 0);
  const std::u16string text = composer_test::XmlText(element);
  EXPECT_NE(text.find(u"<standard_shader id=\"look\">"), std::u16string::npos) << Ascii(text.c_str());
  EXPECT_NE(text.find(u"<shading_type value=\"gouraud\"/>"), std::u16string::npos) << Ascii(text.c_str());
  EXPECT_NE(text.find(u"<target_class value=\"effect2\"/>"), std::u16string::npos) << Ascii(text.c_str());
  Standard back;
  // The written element is read directly, without a text parse, and neither a composer nor a
  // composition is needed. A new controller starts at phong and -1, so the values checked below
  // must come from the element.
  ASSERT_EQ(back.ReadElement(nullptr, nullptr, element), 0);
  EXPECT_EQ(Str(back.GetName()), u"look");
  // The type is 1, gouraud's place in the choice list, and not its flag value 0x2.
  EXPECT_EQ(back.GetShadingType(), 1);
  EXPECT_EQ(back.GetTargetClass(), 19);
}

TEST(StandardShaderClass, MadeByKeywordAndClassName) {
  const uint32_t before = HeapBlocks();
  {
    // The inner scope destroys the manager before the blocks are counted again at the end.
    S3DCompositionManager manager;
    S3DSceneComposer::Controller* made = manager.CreateController(u"standard_shader");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetClassName(), "MirelGL::S3DStandardShaderController");
    EXPECT_TRUE(made->IsKindOf(&S3DCommonShaderController::m_RuntimeClass));
    EXPECT_TRUE(made->IsKindOf(&S3DSceneComposer::Controller::m_RuntimeClass));
    // The caller owns what either way of creation returns, so both objects are deleted here; a
    // block left over would fail the final count.
    delete made;
    ZSLObject* byName = MGLObject::CreateObjectByName(u"MirelGL::S3DStandardShaderController");
    ASSERT_NE(byName, nullptr);
    EXPECT_NE(dynamic_cast<Standard*>(byName), nullptr);
    delete byName;
    // The base is never made by itself.
    EXPECT_EQ(MGLObject::CreateObjectByName(u"MirelGL::S3DCommonShaderController"), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
