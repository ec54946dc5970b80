// SceneDynamicModel from scripts over an item the script makes (outside
// any composition): identifiers kept where nothing resolves, models and
// collision models attached and detached as engine objects, the variant
// flag from the target path and the dynamic-collision switch. The heaps'
// counts come back after every test (the fixture).
#include <gtest/gtest.h>

#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"
#include "mirelglx/render/composition/pose_fixture.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_dynamic_model_test {

using MirelGL::S3DDynamicModelItem;
using MirelGL::S3DDynamicModelSerializer;

// The script globals hold the objects between calls, so each test drives the same item through
// several functions. Results pack several answers into one number: ids gives the model ID length
// times 100, the collision ID length times 10 and the target length, while dynamic gives the old
// state times 10 plus the new one.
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
    // make must run before Own() is used, since it is the call that creates the item and passes it
    // to keep.
    Value(u"make");
    ASSERT_NE(Own(), nullptr);
  }
  // The dynamic_cast gives null when the kept object is of another class, so the assertion in
  // SetUp covers both a missing item and one of the wrong type.
  S3DDynamicModelSerializer* Own() {
    return dynamic_cast<S3DDynamicModelSerializer*>(KeptEngine<MirelGL::S3DSceneComposer::ItemSerializer>());
  }
  using StructureScript::Value;
  // Passes one 64-bit argument in a slot; the cast to unsigned keeps the bits of a negative
  // number. A script exception is recorded as a failure but does not end the test, so the returned
  // slot means nothing in that case. The using declaration above keeps the overload without an
  // argument visible.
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
  // "body" has 4 characters and "hit" has 3, so 4 * 10 + 3 = 43. The script sets the model ID
  // twice with the same text.
  EXPECT_EQ(Value(u"setIds"), 43);
  EXPECT_EQ(Own()->GetModel(), nullptr);
  EXPECT_EQ(Own()->GetCollisionModel(), nullptr);
  EXPECT_EQ(Own()->GetModelLoadCount(), 0u);
}

TEST_F(SceneDynamicModelScript, ModelsAttachAsObjectsAndDetachWithoutTouchingTheIdentifiers) {
  Value(u"setIds");
  Value(u"attach");
  EXPECT_NE(Own()->GetModel(), nullptr);
  // The result is the length of "body", which shows that attaching null removed the model but left
  // the ID set by setIds.
  EXPECT_EQ(Value(u"detach"), 4);
  EXPECT_EQ(Own()->GetModel(), nullptr);
  Value(u"attach");
  // A null cast to ModelBuffer must detach just as the bare null in detach does.
  Value(u"foreign");
  EXPECT_EQ(Own()->GetModel(), nullptr);
  Value(u"attachHull");
  EXPECT_NE(Own()->GetCollisionModel(), nullptr);
  EXPECT_EQ(Value(u"detachHull"), 3);
  EXPECT_EQ(Own()->GetCollisionModel(), nullptr);
  // A model that dies leaves nothing behind.
  Value(u"attach");
  // The item still has the model attached when the script clears its own variables; the hull was
  // already detached above.
  Value(u"dropAll");
}

TEST_F(SceneDynamicModelScript, TheVariantFlagFollowsThePath) {
  EXPECT_FALSE(VariantFlag());
  // After C++ and script escaping the text is no\where, which is 8 characters long. The path is
  // kept although it resolves to nothing.
  EXPECT_EQ(Value(u"targetNowhere"), 8);  // finds nothing: flag set, no target
  EXPECT_TRUE(VariantFlag());
  EXPECT_EQ(Own()->GetVariantDrawTarget(), nullptr);
  EXPECT_EQ(Value(u"targetEmpty"), 0);
  EXPECT_FALSE(VariantFlag());
}

TEST_F(SceneDynamicModelScript, TheDynamicCollisionSwitch) {
  EXPECT_EQ(Value(u"dynamic", 1), 1);
  // The switch was on before the call and is off after it: 1 * 10 + 0 = 10. The calls around it go
  // from off to on and give 0 * 10 + 1 = 1.
  EXPECT_EQ(Value(u"dynamic", 0), 10);
  EXPECT_EQ(Value(u"dynamic", 1), 1);
}

// An item of a composer whose model library holds "body" (the posed
// model fixture), handed to the script as the composer's item.
MirelGL::pose_fixture::ComposedDynamicModel*& HeldItem() {
  // A static slot is needed because ComposedNative is a plain function with no access to the
  // fixture. SetUp fills it and TearDown clears it.
  static MirelGL::pose_fixture::ComposedDynamicModel* held = nullptr;
  return held;
}
// The slot is read on each call, so the script gets whichever item the running test has put there.
void ComposedNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneDynamicModel",
                                      static_cast<MirelGL::S3DSceneComposer::Parameter*>(HeldItem()));
}

// setId picks its text by number: 0 gives "body", 1 gives "missing" and anything else the empty
// text, so the returned lengths are 4, 7 and 0.
constexpr char16_t kComposed[] =
    u"native Quillon4.SceneDynamicModel composed();\n"
    u"Quillon4.SceneDynamicModel item;\n"
    u"long setId(long which) { item = composed(); if (which == 0) item.setModelID(\"body\"); else if (which == 1) item.setModelID(\"missing\");\n"
    u"  else item.setModelID(\"\"); return item.getModelID().length(); }\n"
    u"long detach() { composed().attachModelRef(null); return composed().getModelID().length(); }\n"
    u"long isNull() { return composed() == null ? 1 : 0; }\n";

class ComposedDynamicModelScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_composer = std::make_unique<::composer_test::TestComposer>();
    m_model = new MirelGL::S3DModelBuffer;
    // The name must match the text that setId(0) uses; "missing" is left unregistered on purpose
    // for the failing lookup.
    m_composer->GetAssets().AddResource(u"body", m_model->DynamicCast(m_model->GetRuntimeClass()), u"model", nullptr,
                                        nullptr, nullptr);
    HeldItem() = new MirelGL::pose_fixture::ComposedDynamicModel;
    // The composer must be set before a script assigns an ID, because the item finds the model
    // library through it.
    HeldItem()->composer = m_composer.get();
    m_vm->AddNativeFunction(u"composed", ComposedNative);
    Script(kComposed);
  }
  void TearDown() override {
    // The item goes before the composer, since it holds a plain pointer to it. Clearing the slot
    // keeps the next test from seeing a deleted item.
    delete static_cast<MirelGL::S3DSceneComposer::Parameter*>(HeldItem());
    HeldItem() = nullptr;
    m_composer.reset();
    StructureScript::TearDown();
  }
  using StructureScript::Value;
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  std::unique_ptr<::composer_test::TestComposer> m_composer;
  MirelGL::S3DModelBuffer* m_model = nullptr;
};

TEST_F(ComposedDynamicModelScript, IdentifiersLoadOnceDetachOnAMissingOneAndStayOnADetach) {
  // Checked first because the later calls all use the item that composed() returns.
  ASSERT_EQ(Value(u"isNull"), 0);
  EXPECT_EQ(Value(u"setId", 0), 4);
  EXPECT_NE(HeldItem()->GetModel(), nullptr);
  EXPECT_EQ(Value(u"setId", 0), 4);  // the same text: no second load
  EXPECT_EQ(HeldItem()->GetModelLoadCount(), 1u);
  EXPECT_EQ(Value(u"setId", 1), 7);  // the library lacks it: detached, text kept
  EXPECT_EQ(HeldItem()->GetModel(), nullptr);
  // "body" differs from the "missing" now stored, so this call looks the model up again and
  // attaches it.
  EXPECT_EQ(Value(u"setId", 0), 4);
  // Without a model attached here, the detach check below would pass without testing anything.
  ASSERT_NE(HeldItem()->GetModel(), nullptr);
  EXPECT_EQ(Value(u"detach"), 4);  // detached, the ID unchanged
  EXPECT_EQ(HeldItem()->GetModel(), nullptr);
  EXPECT_EQ(Value(u"setId", 2), 0);
}

}  // namespace
}  // namespace VantorCompilerTest
