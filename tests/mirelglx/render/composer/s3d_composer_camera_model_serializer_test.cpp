// The camera and model serializers: the camera's own values and its
// element, the model's resolution through the composer's asset store, its
// choices and its poses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_model_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_scene_scripts.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "kavren/ks_object.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "support/temp_dir.h"


namespace s3d_composer_camera_model_serializer_test {
using namespace MirelGL;
using namespace composer_test;
using CameraSerializer = S3DSceneComposer::CameraSerializer;
using ModelSerializer = S3DSceneComposer::ModelSerializer;
using MSystem::SXMLDocument;

// A parse error is only an expectation here, so the document is returned either way. The caller
// owns it and must keep it alive while it uses the element Root finds in it.
std::unique_ptr<SXMLDocument> Parse(const std::u16string& xml) {
  auto doc = std::make_unique<SXMLDocument>();
  EXPECT_EQ(doc->ParseText(xml.c_str(), nullptr), 0);
  return doc;
}

// Takes the first child whose tag type is 1 and passes over children of other types. It returns
// null when there is none, and the tests dereference the result at once, so their text must hold
// an element.
SXMLDocument* Root(SXMLDocument& doc) {
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) return doc.GetChildAt(i);
  return nullptr;
}

// Writes the item into an empty element and turns that into text. The round trip tests compare two
// such texts, which covers every property the item writes without naming each one.
std::u16string Written(ItemSerializer& s) {
  SXMLDocument element;
  EXPECT_EQ(s.WriteElement(0, element, 0), 0);
  return XmlText(element);
}

TEST(ComposerCameraSerializer, FieldOfViewEarAngleAndTheCamerasOwnOperations) {
  CameraSerializer camera;
  // The field of view has an upper limit: 200 is stored as 170, while 45 passes through unchanged.
  camera.SetScalar(21, 200.0);
  EXPECT_EQ(camera.GetScalar(21), 170.0);
  camera.SetScalar(21, 45.0);
  EXPECT_EQ(camera.GetFov(), 45.0);
  // The ear angle goes in as degrees but is kept as its cosine, so 90 becomes 0 and reading the
  // property converts it back. Both conversions round, hence the tolerances instead of exact
  // equality.
  camera.SetScalar(25, 90.0);
  EXPECT_NEAR(camera.GetEarCosine(), 0.0, 1e-15);
  EXPECT_NEAR(camera.GetScalar(25), 90.0, 1e-12);
  camera.SetScalar(26, 0.25);
  EXPECT_EQ(camera.GetBackVolume(), 0.25);
  // Property 22 is a view of bit 0 of the camera flags, so it is checked through the flags when
  // set and through the property when cleared.
  camera.SetBoolean(22, true);
  EXPECT_EQ(camera.GetCameraFlags() & 1u, 1u);
  camera.SetBoolean(22, false);
  EXPECT_FALSE(camera.GetBoolean(22));
  // Each vector property is written by index and read through its own getter, with different
  // values, so two indices that were swapped would show up.
  camera.SetVector(0, S3DVector{1, 2, 3});
  camera.SetVector(19, S3DVector{4, 5, 6});
  camera.SetVector(20, S3DVector{0, 1, 0});
  camera.SetVector(23, S3DVector{-2, 0, 0});
  camera.SetVector(24, S3DVector{2, 0, 0});
  EXPECT_EQ(camera.GetCameraPosition().z, 3.0);
  EXPECT_EQ(camera.GetCameraTarget().x, 4.0);
  EXPECT_EQ(camera.GetCameraTop().y, 1.0);
  EXPECT_EQ(camera.GetLeftEar().x, -2.0);
  EXPECT_EQ(camera.GetRightEar().x, 2.0);
  S3DVector v;
  EXPECT_EQ(camera.GetVector(v, 19).y, 5.0);
  EXPECT_EQ(std::u16string(camera.GetTypeName()), u"Quillon4.SceneCamera");
  EXPECT_EQ(std::u16string(camera.GetGroupCaption(1)), u"音声カメラ設定");
  // Of the 27 indices, 0, 12 and 18 to 26 are enabled. Indices 1 to 11 and 13 to 17 must answer
  // false for a camera, and the streamed index names the one that fails.
  for (uint32_t i = 0; i <= 26; ++i)
    EXPECT_EQ(camera.IsPropertyEnabled(i), i == 0 || i == 12 || i >= 18) << i;
}

TEST(ComposerCameraSerializer, ACompositionCameraElementRoundTrips) {
  // The count is taken before the composer exists and compared after this block closes, so the
  // composer, both documents and both cameras must have given back their blocks by then.
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    auto doc = Parse(
        u"<camera id=\"cam\"><position value=\"1 2 3\"/><camera_target value=\"0 0 10\"/>"
        u"<camera_hfov value=\"60\"/><force_camera_fov value=\"true\"/><camera_ear_angle value=\"45\"/>"
        u"<camera_back_volume value=\"0.5\"/></camera>");
    CameraSerializer first;
    ASSERT_EQ(first.ReadElement(&composer, nullptr, nullptr, *Root(*doc)), 0);
    EXPECT_EQ(first.GetCameraPosition().y, 2.0);
    EXPECT_EQ(first.GetCameraTarget().z, 10.0);
    EXPECT_EQ(first.GetFov(), 60.0);
    EXPECT_TRUE(first.GetCameraFlags() & 1u);
    // The element says 45 degrees and the camera keeps the cosine, the square root of 0.5, about
    // 0.7071.
    EXPECT_NEAR(first.GetEarCosine(), std::sqrt(0.5), 1e-12);
    EXPECT_EQ(first.GetBackVolume(), 0.5);
    const std::u16string text = Written(first);
    // A find result of 0 means that the text begins with the camera tag and its id, not merely
    // that it contains them.
    EXPECT_EQ(text.find(u"<camera id=\"cam\">"), 0u);
    auto again = Parse(text);
    CameraSerializer second;
    ASSERT_EQ(second.ReadElement(&composer, nullptr, nullptr, *Root(*again)), 0);
    // Equal text from the second camera shows that what the first one wrote was read back in full,
    // including values not checked one by one.
    EXPECT_EQ(Written(second), text);
    EXPECT_EQ(second.GetFov(), 60.0);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A composer (with its asset store), and a model serializer that belongs
// to it without a composition.
using StoreComposer = TestComposer;

class ComposedModel : public ModelSerializer {
 public:
  // Not owned. Left null, it makes an item that has a model name but no composer to resolve it
  // through.
  S3DSceneComposer* composer = nullptr;
  S3DSceneComposer* GetComposer() override { return composer; }
};

// Sets up a store with two models and one plain vertex buffer for each test. The fixture never
// deletes these buffers itself: they are handed to the store, and the block count in TearDown
// relies on their going away with the composer.
class ComposerModelSerializer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the composer and the buffers are made, or their blocks would be part of the
    // baseline.
    m_before = HeapBlocks();
    m_composer = std::make_unique<StoreComposer>();
    m_ship = new S3DModelBuffer;
    m_rock = new S3DModelBuffer;
    Store().AddResource(u"ship", RootOf(m_ship), u"model", nullptr, nullptr, nullptr);
    Store().AddResource(u"rock", RootOf(m_rock), u"model", nullptr, nullptr, nullptr);
    // Registered as binary, not as a model, so that the choice list has an entry it must leave
    // out.
    Store().AddResource(u"plain", RootOf(new S3DVertexBuffer), u"binary", nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    // The composer has to go before the count, as it still holds the store and its resources.
    // Items made in a test body are already gone at this point.
    m_composer.reset();
    EXPECT_EQ(HeapBlocks(), m_before);
  }
  // Casts the buffer to its own runtime class to get the object pointer that the store and
  // SetModel take. HeldModel makes the way back.
  static ZSLObject* RootOf(S3DVertexBuffer* vb) { return vb->DynamicCast(vb->GetRuntimeClass()); }
  S3DSceneComposer::ResourceAssets& Store() { return m_composer->GetAssets(); }
  // The model buffer behind what the item holds, or null.
 public:
  // The kind is checked before the static_cast, so a vertex buffer that is not a model buffer
  // gives null instead of a wrongly typed pointer. It is public because a test outside this
  // fixture calls it too.
  static S3DModelBuffer* HeldModel(ZSLObject* object) {
    auto* vb = object ? zsl_cast<S3DVertexBufferInterface>(object) : nullptr;
    return vb && vb->IsKindOf(&S3DModelBuffer::m_RuntimeClass) ? static_cast<S3DModelBuffer*>(vb) : nullptr;
  }

  uint32_t m_before = 0;
  std::unique_ptr<StoreComposer> m_composer;
  S3DModelBuffer* m_ship = nullptr;
  S3DModelBuffer* m_rock = nullptr;
};

TEST_F(ComposerModelSerializer, ModelNamesResolveThroughTheStoreAndMissingOnesLeaveNone) {
  ComposedModel item;
  item.composer = m_composer.get();
  item.SetString(19, u"ship");
  EXPECT_EQ(HeldModel(item.GetModelObject()), m_ship);
  EXPECT_EQ(std::u16string(item.GetString(19)), u"ship");
  // Property 20 names the collision model and is resolved like property 19. Once it is resolved,
  // the item also carries the collision flag.
  item.SetString(20, u"rock");
  EXPECT_EQ(HeldModel(item.GetCollisionModel()), m_rock);
  EXPECT_TRUE(item.GetItemFlags() & S3DScene::Item::itemCollision);
  // A name the store does not know clears the model; the ship set earlier must not stay behind.
  item.SetString(19, u"nothing");
  EXPECT_EQ(item.GetModelObject(), nullptr);
  // The ship is put back first so that the empty name has a model to clear.
  item.SetString(19, u"ship");
  item.SetString(19, u"");
  EXPECT_EQ(item.GetModelObject(), nullptr);
  // Setting the current name again resolves nothing: a model put in by
  // hand stays.
  item.SetString(19, u"ship");
  // SetModel replaces the model but leaves the stored name at ship. That mismatch is what lets the
  // next lines tell a skipped lookup from a repeated one.
  item.SetModel(RootOf(m_rock));
  item.SetString(19, u"ship");
  EXPECT_EQ(HeldModel(item.GetModelObject()), m_rock);
  // Notify with bit 0 resolves both names again.
  item.Notify(nullptr, 1);
  EXPECT_EQ(HeldModel(item.GetModelObject()), m_ship);
  // Without a composer the name is stored and nothing changes.
  ComposedModel loose;
  loose.SetModel(RootOf(m_rock));
  loose.SetString(19, u"ship");
  EXPECT_EQ(HeldModel(loose.GetModelObject()), m_rock);
  EXPECT_EQ(std::u16string(loose.GetString(19)), u"ship");
}

TEST_F(ComposerModelSerializer, ChoicesListTheStoresModelsOnly) {
  ComposedModel item;
  item.composer = m_composer.get();
  MSystem::SObjectArray<MSystem::SString> choices;
  ASSERT_TRUE(item.GetChoiceList(19, choices));
  ASSERT_EQ(choices.GetLength(), 2u);
  // The rock comes first although the ship was added first, so the list does not follow the order
  // of adding.
  EXPECT_EQ(Text(*choices[0]), u"rock");
  EXPECT_EQ(Text(*choices[1]), u"ship");
  ComposedModel loose;
  MSystem::SObjectArray<MSystem::SString> none;
  // Without a composer the property still counts as one with choices: the call succeeds and the
  // list stays empty.
  EXPECT_TRUE(loose.GetChoiceList(20, none));
  EXPECT_EQ(none.GetLength(), 0u);
  EXPECT_FALSE(item.IsPropertyEnabled(9));
  EXPECT_FALSE(item.IsPropertyEnabled(10));
  EXPECT_TRUE(item.IsPropertyEnabled(21));
}

TEST_F(ComposerModelSerializer, PosesAreFoundInTheModelsLibraryFirst) {
  auto* walk = new S3DModelPose;
  // The pose is handed to the ship's library and is not deleted by the test.
  m_ship->GetPoseLibrary().AddPoseAs(u"walk", walk);
  ComposedModel item;
  item.composer = m_composer.get();
  // An id of 0 means not found, which is also the answer while the item has no model to search.
  EXPECT_EQ(item.FindPose(u"walk"), 0u);  // no model yet
  item.SetString(19, u"ship");
  const uint32_t id = item.FindPose(u"walk");
  ASSERT_NE(id, 0u);
  // The id leads back to the very pose object that was added, and GetPoseName turns the same id
  // into its name again.
  EXPECT_EQ(S3DPoseOfId(id), walk);
  MSystem::SString name;
  ASSERT_TRUE(item.GetPoseName(name, id));
  EXPECT_EQ(Text(name), u"walk");
  EXPECT_EQ(item.FindPose(u"run"), 0u);
  EXPECT_EQ(item.GetAssets(), &Store());
}

TEST_F(ComposerModelSerializer, TheCurrentPoseIsTheModelItemsWhileThePoseLives) {
  auto* walk = new S3DModelPose;
  m_ship->GetPoseLibrary().AddPoseAs(u"walk", walk);
  ComposedModel item;
  item.composer = m_composer.get();
  item.SetString(19, u"ship");
  // Reading through the base type shows that code which knows only the item serializer gets the
  // model's pose.
  S3DSceneComposer::ItemSerializer& serializer = item;
  EXPECT_EQ(serializer.GetCurrentPose(), nullptr);  // never posed
  item.SetCurrentPose(walk);
  EXPECT_EQ(serializer.GetCurrentPose(), walk);
  item.SetCurrentPose(nullptr);
  EXPECT_EQ(serializer.GetCurrentPose(), nullptr);
  // A pose that goes is no longer answered.
  auto* run = new S3DModelPose;
  item.SetCurrentPose(run);
  EXPECT_EQ(serializer.GetCurrentPose(), run);
  delete run;
  EXPECT_EQ(serializer.GetCurrentPose(), nullptr);
}

TEST_F(ComposerModelSerializer, ColliderFlagsAreTheItemsCollisionGroupAndRoundTrip) {
  // Nothing is added to this composer's store, yet the item ends up with the fixture's ship. The
  // model is therefore looked up through the item's GetComposer and not through the composer
  // passed to ReadElement.
  TestComposer plain;
  auto doc = Parse(u"<model id=\"m\"><model value=\"ship\"/><collider_flag value=\"260\"/></model>");
  ComposedModel item;
  item.composer = m_composer.get();
  ASSERT_EQ(item.ReadElement(&plain, nullptr, nullptr, *Root(*doc)), 0);
  // The element holds the flags in decimal: 260 is 256 + 4, that is 0x104.
  EXPECT_EQ(item.GetCollisionGroup(), 0x104u);
  EXPECT_EQ(item.GetInteger(21), 0x104);
  EXPECT_EQ(HeldModel(item.GetModelObject()), m_ship);
  const std::u16string text = Written(item);
  // This item has no composer, so its model name stays unresolved. The text still matches, which
  // shows that the name is what gets written, whether or not a model was found.
  ComposedModel second;
  auto again = Parse(text);
  ASSERT_EQ(second.ReadElement(&plain, nullptr, nullptr, *Root(*again)), 0);
  EXPECT_EQ(Written(second), text);
  EXPECT_EQ(second.GetCollisionGroup(), 0x104u);
  EXPECT_EQ(std::u16string(second.GetString(19)), u"ship");
}

}  // namespace

namespace s3d_composer_camera_model_serializer_test {

// A document's composition makes the built-in light, camera and model by
// keyword through the manager, with their properties read.
TEST(ComposerBuiltInItems, ADocumentsCompositionMakesThemByKeyword) {
  TempDir dir;
  composer_test::WriteFile(
      dir.Path() + "/scene.xml",
      "<scene><compositions><composition id=\"main\"><space><children>"
      "<light id=\"sun\"><light_type value=\"spot\"/><light_angle value=\"60\"/></light>"
      "<camera id=\"eye\"><camera_hfov value=\"200\"/></camera>"
      "<model id=\"hull\"><model value=\"missing\"/><collider_flag value=\"5\"/></model>"
      "<model id=\"boat\"><model value=\"ship\"/></model>"
      "</children></space></composition></compositions>"
      "<assets><model id=\"ship\" src=\"ship.mdfx\"/></assets></scene>");
  {
    // An empty model is enough, as the asset only has to load. The inner block destroys the buffer
    // before the heap count is taken. Building the wide path character by character suits plain
    // ASCII paths only.
    S3DModelBuffer ship;
    ASSERT_EQ(ship.SaveModel(std::u16string(dir.Path().begin(), dir.Path().end()).append(u"/ship.mdfx").c_str(),
                             nullptr, nullptr),
              0);
  }
  const uint32_t before = HeapBlocks();
  {
    composer_test::RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    const std::string path = dir.Path() + "/scene.xml";
    ASSERT_EQ(composer->LoadComposeFile(std::u16string(path.begin(), path.end()).c_str()), 0);
    S3DSceneComposer::CompositionInfo* info = composer->FindComposition(u"main");
    ASSERT_NE(info, nullptr);
    S3DSceneComposer::Composition* composition = composer->CreateComposition(info, nullptr, 0);
    ASSERT_NE(composition, nullptr);
    // FindItemByPath gives a general item, so each cast doubles as the check that the keyword made
    // an item of the right class. The asserts below keep a failed cast from being dereferenced.
    auto* light = dynamic_cast<S3DSceneComposer::LightSerializer*>(composition->FindItemByPath(u"sun"));
    auto* camera = dynamic_cast<CameraSerializer*>(composition->FindItemByPath(u"eye"));
    auto* model = dynamic_cast<ModelSerializer*>(composition->FindItemByPath(u"hull"));
    ASSERT_NE(light, nullptr);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(light->GetLightEntry().typeLight, lightTypeSpot);
    // The document gives 60 degrees, while the light entry holds 0.5, the cosine of 60 degrees.
    EXPECT_FLOAT_EQ(light->GetLightEntry().fpAngle, 0.5f);
    // The limit also applies to values read from a document: 200 becomes 170.
    EXPECT_EQ(camera->GetFov(), 170.0);
    // No asset is called missing, so the item keeps the name and has no model, and loading still
    // succeeds.
    EXPECT_EQ(std::u16string(model->GetString(19)), u"missing");
    EXPECT_EQ(model->GetModelObject(), nullptr);
    EXPECT_EQ(model->GetCollisionGroup(), 5u);
    EXPECT_EQ(model->GetComposer(), composer);
    // A name read before the item joined its composition resolves once it
    // is there.
    auto* boat = dynamic_cast<ModelSerializer*>(composition->FindItemByPath(u"boat"));
    ASSERT_NE(boat, nullptr);
    EXPECT_NE(boat->GetModelObject(), nullptr);
    // The item must hold the store's own model object, not a second copy loaded from the same
    // file.
    EXPECT_EQ(ComposerModelSerializer::HeldModel(boat->GetModelObject()), composer->GetAssets().GetModel(u"ship"));
    // An item's expressions run on the machines of its composition's
    // manager.
    S3DCompositionManager* scripts = light->GetCompositionManager();
    ASSERT_EQ(scripts, &manager);
    // The scripts are started before the first expression is compiled.
    ASSERT_TRUE(scripts->InitializeScripts(nullptr, nullptr, 0, nullptr));
    {
      // The block releases the expression and its value while the composition, the composer and
      // the manager still exist.
      S3DCompositionManager::ScriptExpression expression;
      ASSERT_TRUE(scripts->CompileKavrenExpression(expression, u"2 + 3", nullptr));
      Kavren::ReleaseObjectRef value = expression.Run(nullptr);
      int64_t five = 0;
      ASSERT_NE(value.Get(), nullptr);
      EXPECT_TRUE(value.Get()->AsInteger(five));
      EXPECT_EQ(five, 5);
    }
    // The test owns both objects. The composition goes first, because its items reach the composer
    // through it, and the manager follows at the end of the block, before the heap count.
    delete composition;
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
