// Resource members of script-declared properties against a test composer:
// the choice lists are the composer's names sorted by code units, a name
// set twice is looked up once, scene item members list and take only
// items of their declared class, and a notification applies every
// resource again. The heaps' counts come back after each test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/scene/vantor_scene_custom_controller.h"
#include "vantor/bindings/scene/vantor_scene_custom_property.h"

namespace VantorCompilerTest {
namespace vantor_scene_custom_resources_test {

using MirelGL::S3DSceneComposer;
using Vantor::S3DSceneCustomProperty;

// A property table inside a composition; lookups counted.
class Counted : public S3DSceneCustomProperty {
 public:
  explicit Counted(S3DSceneComposer::Composition* composition) : m_composition(composition) {}
  S3DSceneComposer::SpaceSerializer* GetComposition() override { return m_composition; }
  int lookups = 0;

 protected:
  MSystem::SObject* FindResource(int32_t kind, const LString& name) override {
    lookups++;
    return S3DSceneCustomProperty::FindResource(kind, name);
  }

 private:
  S3DSceneComposer::Composition* m_composition;
};

std::vector<std::u16string> Texts(const MSystem::SObjectArray<MSystem::SString>& names) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < names.GetLength(); ++i) out.emplace_back(names[i]->GetString());
  return out;
}

const char16_t kHolder[] =
    u"class Holder {\n"
    u"  /// <name>Image</name>\n"
    u"  public Quillon4.Image image;\n"
    u"  /// <name>Model</name>\n"
    u"  public Quillon4.ModelBuffer model;\n"
    u"  /// <name>Pose</name>\n"
    u"  public Quillon4.ModelPose pose;\n"
    u"  /// <name>Sound</name>\n"
    u"  public Quillon4.AudioPlayer sound;\n"
    u"  /// <name>Camera</name>\n"
    u"  public Quillon4.SceneCamera camera;\n"
    u"  /// <name>Any</name>\n"
    u"  public Quillon4.SceneItem any;\n"
    u"}\n"
    u"class Follower extends Quillon4.SceneCustomController {\n"
    u"  /// <name>Model</name>\n"
    u"  public Quillon4.ModelBuffer model;\n"
    u"  public Follower() : SceneCustomController(\"follower\") { }\n"
    u"}\n"
    u"void make() { keep(new Follower()); }\n";

class SceneResources : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    Script(kHolder);
    m_manager = new MirelGL::S3DCompositionManager;
    m_composer = new S3DSceneComposer(m_manager);
    m_composition = new S3DSceneComposer::Composition(m_composer, nullptr, nullptr, 0);
    S3DSceneComposer::ResourceAssets& assets = m_composer->GetAssets();
    // Names out of order, with upper case before lower in code units.
    for (const char16_t* name : {u"wall", u"Brick", u"arch"})
      assets.AddResource(name, new MirelGL::MGLImage, u"image", nullptr, nullptr, nullptr);
    auto* model = new MirelGL::S3DModelBuffer;
    m_model = model;
    assets.AddResource(u"robot", model->DynamicCast(&MirelGL::S3DModelBuffer::m_RuntimeClass), u"model", nullptr,
                       nullptr, nullptr);
    for (const char16_t* name : {u"walk", u"Run"})
      assets.GetStorePoseLibrary().AddPoseAs(name, new MirelGL::S3DModelPose);
    for (const char16_t* name : {u"c1", u"c0"})
      m_composition->AddItemChildOf(m_composition, new S3DSceneComposer::CameraSerializer, name);
    m_composition->AddItemChildOf(m_composition, new S3DSceneComposer::LightSerializer, u"lamp");
    m_object = m_vm->GetClassByPath(u"Holder")->NewInstance();
  }
  void TearDown() override {
    m_object.Reset();
    delete m_composition;
    delete m_composer;
    delete m_manager;
    StructureScript::TearDown();
  }
  uint32_t Index(S3DSceneCustomProperty& property, const char16_t* key) {
    for (uint32_t i = 0; i < property.GetEntryCount(); i++)
      if (property.GetEntry(i)->key == key) return i;
    ADD_FAILURE() << LString(key).ToMultiByte();
    return 999;
  }
  // The engine object a member's wrapper refers to, or null.
  MSystem::SObject* MemberTarget(const char16_t* name) {
    std::shared_ptr<LReference> reference = Vantor::ReferenceOfNative(m_object.Ptr(), name);
    return reference ? reference->GetTarget() : nullptr;
  }

  MirelGL::S3DCompositionManager* m_manager = nullptr;
  S3DSceneComposer* m_composer = nullptr;
  S3DSceneComposer::Composition* m_composition = nullptr;
  MirelGL::S3DModelBuffer* m_model = nullptr;
  LPtr<LObject> m_object;
};

TEST_F(SceneResources, ChoiceListsAreTheComposersNamesSorted) {
  Counted property(m_composition);
  property.Bind(m_vm, m_object.Ptr());
  const struct {
    const char16_t* key;
    std::vector<std::u16string> names;
  } cases[] = {
      {u"image", {u"Brick", u"arch", u"wall"}},
      {u"model", {u"robot"}},
      {u"pose", {u"Run", u"walk"}},
      {u"sound", {}},
      {u"camera", {u"c0", u"c1"}},
      {u"any", {u"c0", u"c1", u"lamp"}},
  };
  for (const auto& c : cases) {
    const uint32_t at = Index(property, c.key);
    EXPECT_EQ(property.GetEntry(at)->propertyType, MirelGL::typeSelector);
    EXPECT_EQ(property.GetEntry(at)->flags, 0x7004u);
    MSystem::SObjectArray<MSystem::SString> names;
    EXPECT_TRUE(property.GetChoiceList(at, names)) << LString(c.key).ToMultiByte();
    EXPECT_EQ(Texts(names), c.names) << LString(c.key).ToMultiByte();
  }
  // Outside a composition: no list.
  Counted lone(nullptr);
  lone.Bind(m_vm, m_object.Ptr());
  MSystem::SObjectArray<MSystem::SString> none;
  EXPECT_FALSE(lone.GetChoiceList(Index(lone, u"image"), none));
}

TEST_F(SceneResources, ANameSetTwiceIsLookedUpOnce) {
  Counted property(m_composition);
  property.Bind(m_vm, m_object.Ptr());
  const uint32_t model = Index(property, u"model");
  property.SetString(model, u"robot");
  property.SetString(model, u"robot");
  EXPECT_EQ(property.lookups, 1);
  EXPECT_EQ(std::u16string(property.GetString(model)), u"robot");
  ASSERT_NE(MemberTarget(u"model"), nullptr);
  EXPECT_TRUE(MemberTarget(u"model")->IsKindOf(&MirelGL::S3DModelBuffer::m_RuntimeClass));
  // A name the composer lacks stores null.
  property.SetString(model, u"ghost");
  EXPECT_EQ(property.lookups, 2);
  EXPECT_EQ(MemberTarget(u"model"), nullptr);
  // Every resource applied again: one lookup per resource member.
  property.SetString(model, u"robot");
  const int before = property.lookups;
  property.ApplyAllResources();
  EXPECT_EQ(property.lookups, before + 6);
  EXPECT_NE(MemberTarget(u"model"), nullptr);
}

TEST_F(SceneResources, SceneItemMembersTakeOnlyItemsOfTheirClass) {
  Counted property(m_composition);
  property.Bind(m_vm, m_object.Ptr());
  const uint32_t camera = Index(property, u"camera");
  property.SetString(camera, u"c1");
  MSystem::SObject* target = MemberTarget(u"camera");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target, static_cast<S3DSceneComposer::Parameter*>(m_composition->FindItemByPath(u"c1")));
  LPtr<LObject> wrapper(m_object->GetElementAs(u"camera"));
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(std::u16string(wrapper->m_class->m_name), u"SceneCamera");
  // A light is no camera: null.
  property.SetString(camera, u"lamp");
  EXPECT_EQ(MemberTarget(u"camera"), nullptr);
  const uint32_t any = Index(property, u"any");
  property.SetString(any, u"lamp");
  EXPECT_NE(MemberTarget(u"any"), nullptr);
}

// A controller attached to an item of the composition: a notification
// of the item applies its resources again, so a replaced asset is taken.
TEST_F(SceneResources, ANotificationAppliesTheResourcesAgain) {
  EXPECT_EQ(Raised(u"make"), "");
  auto* controller = KeptEngine<Vantor::SceneCustomController>();
  ASSERT_NE(controller, nullptr);
  controller->HoldScriptObject();
  Vantor::S3DSceneCustomProperty::CutScriptTie(Kept().Ptr());
  LPtr<LObject> script = Kept();
  Kept().Reset();
  S3DSceneComposer::ItemSerializer* camera = m_composition->FindItemByPath(u"c0");
  ASSERT_NE(camera, nullptr);
  ASSERT_EQ(camera->InsertController(0, controller), 0);
  EXPECT_EQ(controller->GetComposer(), m_composer);
  controller->SetString(0, u"robot");
  auto target = [&]() -> MSystem::SObject* {
    std::shared_ptr<LReference> reference = Vantor::ReferenceOfNative(script.Ptr(), u"model");
    return reference ? reference->GetTarget() : nullptr;
  };
  ASSERT_NE(target(), nullptr);
  EXPECT_TRUE(target()->IsKindOf(&MirelGL::S3DModelBuffer::m_RuntimeClass));
  // The asset goes: the next notification clears the member.
  ASSERT_EQ(m_composer->GetAssets().RemoveResource(u"robot"), 0);
  camera->Notify(nullptr, 15);
  EXPECT_EQ(target(), nullptr);
  // The composition deletes the camera and its controller; the script
  // object goes once the test lets it go.
  script.Reset();
}

}  // namespace
}  // namespace VantorCompilerTest
