// SceneLight and SceneDynamicModel under a hostile script: objects kept
// after their composition (and its items) went, as a reload leaves them;
// numbers that are not finite; models the script lets go of while an item
// uses them; and two threads driving one light. The heaps' counts come
// back after every test (the fixture).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"
#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_light_model_attack_test {

using Light = MirelGL::S3DSceneComposer::LightSerializer;
using MirelGL::S3DDynamicModelSerializer;
using MirelGL::S3DSceneComposer;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";
constexpr char kRefusedText[] = "IllegalArgumentException: 値が不正です";

struct Items {
  Light* light = nullptr;
  S3DDynamicModelSerializer* model = nullptr;
};
Items& Reached() {
  static Items items;
  return items;
}
void LightNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneLight",
                                      static_cast<S3DSceneComposer::Parameter*>(Reached().light));
}
void ModelNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneDynamicModel",
                                      static_cast<S3DSceneComposer::Parameter*>(Reached().model));
}

constexpr char16_t kAttack[] =
    u"native Quillon4.SceneLight composedLight();\n"
    u"native Quillon4.SceneDynamicModel composedModel();\n"
    u"Quillon4.SceneLight light; Quillon4.SceneDynamicModel item; Quillon4.ModelBuffer model; Quillon4.VertexBuffer hull;\n"
    u"double v[3]; int block[18]; int col[1]; double d[2];\n"
    u"long hold() { light = composedLight(); item = composedModel(); return 0; }\n"
    u"long lightType() { return light.getLightType(); }\n"
    u"long lightSet() { light.setLightType(1); return 0; }\n"
    u"long lightColor() { light.getLightColor(); return 0; }\n"
    u"long lightPosition() { light.setLightPosition(v); return 0; }\n"
    u"long lightParams() { light.getShadowMappingParam(block); return 0; }\n"
    u"long lightAngle() { light.setLightAngle(45.0); return 0; }\n"
    u"long modelId() { item.setModelID(\"body\"); return 0; }\n"
    u"long modelGetId() { return item.getModelID().length(); }\n"
    u"long modelAttach() { item.attachModelRef(null); return 0; }\n"
    u"long modelDynamic() { return item.isDynamicCollision() ? 1 : 0; }\n"
    u"long modelTarget() { item.setVariantDrawTaregt(\"x\"); return 0; }\n"
    u"long own() { light = new Quillon4.SceneLight(); keep(light); item = new Quillon4.SceneDynamicModel(); return 0; }\n"
    u"double odd(long which) { if (which == 0) return 0.0 / 0.0; if (which == 1) return 1.0 / 0.0; return -1.0 / 0.0; }\n"
    u"long ambient() { light.setLightType(0); col[0] = 0x00804020; light.setLightColor(col);\n"
    u"  light.setLightBrightness(0.5); return 0; }\n"
    u"long brightness(long which) { light.setLightBrightness(odd(which)); return 0; }\n"
    u"long readBrightness() { d[0] = light.getLightBrightness(); capture(d, 8); return 0; }\n"
    u"long angle(long which) { light.setLightAngle(odd(which)); return 0; }\n"
    u"long gradation(long which) { light.setLightGradation(odd(which)); return 0; }\n"
    u"long readCone() { d[0] = light.getLightAngle(); d[1] = light.getLightGradation(); capture(d, 16); return 0; }\n"
    u"long far() { v[0] = 1.0e300; v[1] = -1.0e300; v[2] = 0.0 / 0.0; light.setLightDirection(v); return 0; }\n"
    u"long readDirection() { capture(light.getLightDirection(), 24); return 0; }\n"
    u"long farPosition() { v[0] = 1.0e300; v[1] = -1.0 / 0.0; v[2] = 0.0 / 0.0; light.setLightPosition(v); return 0; }\n"
    u"long readPosition() { capture(light.getLightPosition(), 24); return 0; }\n"
    u"long hostileBlock() { for (int i = 0; i < 18; i++) block[i] = -1; light.setShadowMappingParam(block);\n"
    u"  light.getShadowMappingParam(block); capture(block, 72); return 0; }\n"
    u"long attachOwned() { model = new Quillon4.ModelBuffer(); hull = new Quillon4.VertexBuffer(); item.attachModelRef(model);\n"
    u"  item.attachCollisionModel(hull);\n"
    u"  return 0; }\n"
    u"long dropModel() { model = null; hull = null; return 0; }\n"
    u"long spin(long rounds) { for (int i = 0; i < rounds; i++) { light.setLightType(i % 6); light.setLightBrightness(0.5);\n"
    u"    light.setLightAngle(10.0 + i % 90); light.enableShadowMapping(i % 2 == 0); light.getShadowMappingParam(block);\n"
    u"    light.setShadowMappingParam(block); } return light.getLightType(); }\n";

class LightModelAttack : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_composition = new S3DSceneComposer::Composition(&m_composer, &m_info, nullptr, 0);
    Reached().light = new Light;
    m_composition->AddItemChildOf(m_composition, Reached().light, u"lamp");
    Reached().model = new S3DDynamicModelSerializer;
    m_composition->AddItemChildOf(m_composition, Reached().model, u"body");
    m_vm->AddNativeFunction(u"composedLight", LightNative);
    m_vm->AddNativeFunction(u"composedModel", ModelNative);
    Script(kAttack);
  }
  void TearDown() override {
    delete m_composition;
    Reached() = Items();
    StructureScript::TearDown();
  }
  using StructureScript::Value;
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  double DoubleAt(size_t index) {
    double value = -999.0;
    if (Captured().size() >= 8 * (index + 1)) std::memcpy(&value, Captured().data() + 8 * index, 8);
    return value;
  }
  Light* OwnLight() { return dynamic_cast<Light*>(KeptEngine<S3DSceneComposer::ItemSerializer>()); }

  composer_test::TestComposer m_composer;
  S3DSceneComposer::CompositionInfo m_info;
  S3DSceneComposer::Composition* m_composition = nullptr;
};

// A reload deletes the compositions and their items: the script's objects
// then hold nothing, and every method raises instead of reaching them.
TEST_F(LightModelAttack, ObjectsKeptAfterTheirCompositionWentHoldNothing) {
  Value(u"hold");
  EXPECT_EQ(Value(u"lightType"), 2);
  EXPECT_EQ(Value(u"modelDynamic"), 0);
  delete m_composition;
  m_composition = nullptr;
  for (const char16_t* name : {u"lightType", u"lightSet", u"lightColor", u"lightPosition", u"lightParams",
                               u"lightAngle", u"modelId", u"modelGetId", u"modelAttach", u"modelDynamic",
                               u"modelTarget"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
}

TEST_F(LightModelAttack, NumbersThatAreNotFinite) {
  Value(u"own");
  ASSERT_NE(OwnLight(), nullptr);
  Value(u"ambient");
  // Every real a setter would store passes the engine's gate: NaN and the
  // infinities raise, and the brightness, the effective colour of the
  // ambient light and the cone (its cosines too) stay as they were.
  const uint32_t effective = OwnLight()->GetLightEntry().rgbColor;
  const float cosine = OwnLight()->GetLightEntry().fpAngle;
  for (const char16_t* setter : {u"brightness", u"angle", u"gradation"}) {
    for (int64_t which = 0; which < 3; which++) {
      SCOPED_TRACE(LString(setter).ToMultiByte() + " " + std::to_string(which));
      const LValue value(typeInt64, uint64_t(which));
      EXPECT_EQ(ExceptionText(Run(Global(setter), &value, 1)), kRefusedText);
      Value(u"readBrightness");
      EXPECT_EQ(DoubleAt(0), 0.5);
      EXPECT_EQ(OwnLight()->GetLightEntry().rgbColor, effective);
      Value(u"readCone");
      EXPECT_EQ(DoubleAt(0), 30.0);
      EXPECT_EQ(DoubleAt(1), 30.0);
      EXPECT_EQ(OwnLight()->GetLightEntry().fpAngle, cosine);
    }
  }
  // Direction and position with one coordinate past the scene's limit, one
  // infinite and one NaN: refused whole, the light keeps both.
  Value(u"readDirection");
  const std::vector<uint8_t> direction = Captured();
  Value(u"readPosition");
  const std::vector<uint8_t> position = Captured();
  EXPECT_EQ(Raised(u"far"), kRefusedText);
  EXPECT_EQ(Raised(u"farPosition"), kRefusedText);
  Value(u"readDirection");
  EXPECT_EQ(Captured(), direction);
  Value(u"readPosition");
  EXPECT_EQ(Captured(), position);
  // A block of all ones: flags kept with bit 0, sizes as given (the light
  // keeps them to its device's range when it makes the maps), the cascade
  // count held to its range.
  Value(u"hostileBlock");
  ASSERT_EQ(Captured().size(), 72u);
  EXPECT_EQ(WordAt(Captured().data(), 0), 0xFFFFFFFFu);
  EXPECT_EQ(int32_t(WordAt(Captured().data(), 1)), -1);
  EXPECT_EQ(WordAt(Captured().data(), 12), 0u);
  EXPECT_EQ(OwnLight()->GetShadowImageSize(4096).w, 1);
}

// A model the script made and attached goes when the script lets it go:
// the item then holds neither it nor its collision model.
TEST_F(LightModelAttack, AModelTheScriptDropsLeavesTheItem) {
  Value(u"hold");
  Value(u"attachOwned");
  EXPECT_NE(Reached().model->GetModel(), nullptr);
  EXPECT_NE(Reached().model->GetCollisionModel(), nullptr);
  Value(u"dropModel");
  EXPECT_EQ(Reached().model->GetModel(), nullptr);
  EXPECT_EQ(Reached().model->GetCollisionModel(), nullptr);
  EXPECT_EQ(Value(u"modelDynamic"), 0);
}

// One light driven by a script on this thread while another thread reads
// and writes it as a renderer and an editor would: no fault, the kind word
// always one of the table's.
TEST_F(LightModelAttack, OneLightDrivenFromTwoThreads) {
  Value(u"hold");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread other([&] {
    const uint32_t kinds[] = {1, 9, 2, 4, 6, 8};
    while (!stop) {
      Light* light = Reached().light;
      const uint32_t kind = light->GetLightEntry().typeLight & 0xFFFFu;
      bool known = false;
      for (uint32_t k : kinds) known = known || k == kind;
      if (!known) bad++;
      light->SetSpotAngle(20.0);
      light->SetLightBrightness(1.0);
    }
  });
  EXPECT_EQ(Value(u"spin", 2000), 1999 % 6);
  stop = true;
  other.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace VantorCompilerTest
