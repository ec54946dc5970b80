// SceneDynamicModel from scripts over an item the script makes (outside
// any composition): identifiers kept where nothing resolves, models and
// collision models attached and detached as engine objects, the variant
// flag from the target path and the dynamic-collision switch. The heaps'
// counts come back after every test (the fixture).
#include <gtest/gtest.h>

#include "common/mirelglx/render/composition/s3d_dynamic_model_serializer.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"

namespace VantorCompilerTest {
namespace {

using MirelGL::S3DDynamicModelItem;
using MirelGL::S3DDynamicModelSerializer;

constexpr char16_t kModels[] =
    u"Quillon4.SceneDynamicModel item; Quillon4.ModelBuffer model; Quillon4.VertexBuffer hull;\n"
    u"long make() { item = new Quillon4.SceneDynamicModel(); keep(item); model = new Quillon4.ModelBuffer();\n"
    u"  hull = new Quillon4.VertexBuffer(); return 0; }\n"
    u"long ids() { return item.getModelID().length() * 100 + item.getCollisionID().length() * 10 + item.getVariantDrawTarget().length(); }\n"
    u"long setIds() { item.setModelID(\"body\"); item.setModelID(\"body\"); item.setCollisionID(\"hit\"); return item.getModelID().length() * 10 + item.getCollisionID().length(); }\n"
    u"long attach() { item.attachModelRef(model); return 0; }\n"
    u"long detach() { item.attachModelRef(null); return item.getModelID().length(); }\n"
    u"long foreign() { item.attachModelRef((Quillon4.ModelBuffer)null); return 0; }\n"
    u"long attachHull() { item.attachCollisionModel(hull); return 0; }\n"
    u"long detachHull() { item.attachCollisionModel(null); return item.getCollisionID().length(); }\n"
    u"long targetNowhere() { item.setVariantDrawTaregt(\"no\\\\where\"); return item.getVariantDrawTarget().length(); }\n"
    u"long targetEmpty() { item.setVariantDrawTaregt(\"\"); return item.getVariantDrawTarget().length(); }\n"
    u"long dynamic(long on) { long before = item.isDynamicCollision() ? 1 : 0; item.setDynamicCollisionFlag(on != 0);\n"
    u"  return before * 10 + (item.isDynamicCollision() ? 1 : 0); }\n"
    u"long dropAll() { model = null; hull = null; return 0; }\n";

class SceneDynamicModelScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    Script(kModels);
    Value(u"make");
    ASSERT_NE(Own(), nullptr);
  }
  S3DDynamicModelSerializer* Own() {
    return dynamic_cast<S3DDynamicModelSerializer*>(KeptEngine<S3DDynamicModelItem>());
  }
  using StructureScript::Value;
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  bool VariantFlag() { return (static_cast<MirelGL::S3DScene::Item*>(Own())->GetLayerMask() & 0x4) != 0; }
};

TEST_F(SceneDynamicModelScript, OutsideACompositionIdentifiersAreKeptAndNothingIsAttached) {
  EXPECT_EQ(Value(u"ids"), 0);  // "" for each empty text
  EXPECT_EQ(Value(u"setIds"), 43);
  EXPECT_EQ(Own()->GetModel(), nullptr);
  EXPECT_EQ(Own()->GetCollisionModel(), nullptr);
  EXPECT_EQ(Own()->GetModelLoadCount(), 0u);
}

TEST_F(SceneDynamicModelScript, ModelsAttachAsObjectsAndDetachWithoutTouchingTheIdentifiers) {
  Value(u"setIds");
  Value(u"attach");
  EXPECT_NE(Own()->GetModel(), nullptr);
  EXPECT_EQ(Value(u"detach"), 4);
  EXPECT_EQ(Own()->GetModel(), nullptr);
  Value(u"attach");
  Value(u"foreign");
  EXPECT_EQ(Own()->GetModel(), nullptr);
  Value(u"attachHull");
  EXPECT_NE(Own()->GetCollisionModel(), nullptr);
  EXPECT_EQ(Value(u"detachHull"), 3);
  EXPECT_EQ(Own()->GetCollisionModel(), nullptr);
  // A model that dies leaves nothing behind.
  Value(u"attach");
  Value(u"dropAll");
}

TEST_F(SceneDynamicModelScript, TheVariantFlagFollowsThePath) {
  EXPECT_FALSE(VariantFlag());
  EXPECT_EQ(Value(u"targetNowhere"), 8);  // finds nothing: flag set, no target
  EXPECT_TRUE(VariantFlag());
  EXPECT_EQ(Own()->GetVariantDrawTarget(), nullptr);
  EXPECT_EQ(Value(u"targetEmpty"), 0);
  EXPECT_FALSE(VariantFlag());
}

TEST_F(SceneDynamicModelScript, TheDynamicCollisionSwitch) {
  EXPECT_EQ(Value(u"dynamic", 1), 1);
  EXPECT_EQ(Value(u"dynamic", 0), 10);
  EXPECT_EQ(Value(u"dynamic", 1), 1);
}

}  // namespace
}  // namespace VantorCompilerTest
