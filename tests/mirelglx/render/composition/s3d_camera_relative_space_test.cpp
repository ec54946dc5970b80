// The camera-relative space (its frame from a camera's base or live view,
// the last one kept without a camera, its camera by name and its
// properties) and the camera-relative controller's snapping to the move
// unit.
#include "common/mirelglx/render/composition/camera/s3d_camera_relative_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_controllers.h"
#include "common/mirelglx/render/composition/camera/s3d_dynamic_camera.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "support/temp_dir.h"

namespace MirelGL {
namespace s3d_camera_relative_space_test {

using composer_test::HeapBlocks;

// Each component is compared by itself. A tolerance of 0 asks for equal values, which the calls
// below use where a value must come through with no arithmetic done on it.
void ExpectNear(const S3DVector& a, const S3DVector& b, double tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Stricter than ExpectNear with tolerance 0: 0.0 and -0.0 have different bits and fail here. It is
// used to show that a transform was left alone, not computed again to nearly the same value.
bool SameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// A composition holding a plain camera "cam", a dynamic camera "dyn" (its
// live view moved 4 forward by an offset controller) and the space "hud".
class RelativeSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the first allocation, so that TearDown can compare against a state in which
    // none of the items below exist.
    m_blocks = HeapBlocks();
    // The composition is given pointers to the composer and info members of the fixture. They
    // outlive it because TearDown deletes it before the members are destroyed.
    composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    camera = new S3DSceneComposer::CameraSerializer;
    dynamic = new S3DDynamicCamera;
    space = new S3DCameraRelativeSpace;
    // From here the composition owns the three items: the fixture never deletes them, and the
    // block count in TearDown matches only if they go with the composition.
    composition->AddItemChildOf(composition, camera->AsSerializer(), u"cam");
    composition->AddItemChildOf(composition, dynamic->AsSerializer(), u"dyn");
    composition->AddItemChildOf(composition, space, u"hud");
    auto* offset = new S3DCameraOffsetController;
    offset->SetOffset(S3DVector{0, 0, 4});
    // The dynamic camera takes over the controller in the same way, so there is no delete for it
    // either.
    dynamic->AddController(offset);
  }
  void TearDown() override {
    // Has to come before the count, since it releases the cameras, the space and the offset
    // controller.
    delete composition;
    EXPECT_EQ(HeapBlocks(), m_blocks);
  }

  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  S3DSceneComposer::Composition* composition = nullptr;
  S3DSceneComposer::CameraSerializer* camera = nullptr;
  S3DDynamicCamera* dynamic = nullptr;
  S3DCameraRelativeSpace* space = nullptr;
  uint32_t m_blocks = 0;
};

// The space keeps two things apart: its own placement, written by the setters, and the local
// transform, which a step computes as camera frame times own placement. With the camera at (1, 2,
// 3) looking along +x, a placement 5 ahead ends at (1 + 5, 2, 3) = (6, 2, 3).
TEST_F(RelativeSpaceTest, TheSpaceTakesTheCameraFrameWithItsOwnPlacementInside) {
  EXPECT_NE(space->GetFlags() & S3DScene::Space::spaceNoParent, 0u);
  camera->SetCameraPosition(S3DVector{1, 2, 3});
  camera->SetCameraTarget(S3DVector{6, 2, 3});  // looking along +x
  camera->SetCameraTop(S3DVector{0, -1, 0});
  // Property 30 is the reference camera, given by name. The name is resolved at once, as the next
  // check reads the camera pointer without a step in between.
  space->SetString(30, u"cam");
  ASSERT_EQ(space->GetReferenceCamera(), static_cast<S3DScene::Camera*>(camera));
  // Own placement: 5 ahead, turned a quarter about the camera's y.
  space->SetLocalPosition(S3DVector{0, 0, 5});
  // The nine values go row by row, so the third one is m[0][2]. The check below would read -1 if
  // they went column by column.
  S3DMatrix quarter(0, 0, 1, 0, 1, 0, -1, 0, 0);
  space->SetLocalMatrix(quarter);
  S3DMatrix m;
  space->GetLocalMatrix(m);
  EXPECT_EQ(m.m[0][2], 1.0);
  // Setting the own placement has not touched the local transform yet; its flags stay 0 until a
  // step writes it.
  EXPECT_EQ(space->GetLocalTransform().setFlags, 0u);
  // No scene is needed for the step, because the frame comes from the reference camera.
  space->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  const S3DScene::LocalTransform& t = space->GetLocalTransform();
  ExpectNear(t.position, S3DVector{6, 2, 3}, 1e-12);
  // The camera frame's z is the view direction; inside it the quarter turn.
  S3DMatrix view;
  S3DVector unused;
  // The same target, position and top as the camera above, in that argument order, so the expected
  // frame is worked out independently of the space.
  view.SetCameraAngle(unused, S3DVector{6, 2, 3}, S3DVector{1, 2, 3}, S3DVector{0, -1, 0});
  // The view matrix turns world directions into camera directions, so its inverse is the camera's
  // frame in the world. The own turn stands on the right because it happens inside that frame; the
  // other order would turn about the world's axes.
  const S3DMatrix want = view.Inverse() * quarter;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(t.matrix.m[i][j], want.m[i][j], 1e-12);
}

// The composer's "position" and "rotation" edits place the space inside the
// camera frame; the step does not undo them.
TEST_F(RelativeSpaceTest, ThePlacementPropertiesAreTheOwnPlacementInsideTheCameraFrame) {
  camera->SetCameraPosition(S3DVector{1, 2, 3});
  camera->SetCameraTarget(S3DVector{1, 2, 9});  // along +z: the camera frame is the world's, moved
  space->SetString(30, u"cam");
  // Properties 0 and 1 are the position and the rotation. They must reach the own placement, not
  // the computed transform, which the next step overwrites.
  space->SetVector(0, S3DVector{0, 0, 5});
  S3DMatrix quarter(0, 0, 1, 0, 1, 0, -1, 0, 0);
  space->SetMatrix(1, quarter);
  // The second step shows that the result is not fed back. A space that took its computed position
  // (1, 2, 8) as its own placement would stand at (2, 4, 11) after another step.
  for (int step = 0; step < 2; ++step) {
    space->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    ExpectNear(space->GetLocalTransform().position, S3DVector{1, 2, 8}, 1e-12);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(space->GetLocalTransform().matrix.m[i][j], quarter.m[i][j], 1e-12);
    S3DVector out;
    // Reading the property gives the placement as it was set, not the position in the world, so
    // saving after a step does not write the camera's movement into it.
    ExpectNear(space->GetVector(out, 0), S3DVector{0, 0, 5}, 0);
  }
}

// A missing camera must not reset the space. Three ways to have none are walked through: never
// set, removed from the composition, and a name that leads to no camera.
TEST_F(RelativeSpaceTest, WithoutACameraTheLastTransformIsKept) {
  space->OnTimer(static_cast<S3DScene*>(nullptr), 16);  // never had one
  ExpectNear(space->GetLocalTransform().position, S3DVector{0, 0, 0}, 0);
  auto* passing = new S3DSceneComposer::CameraSerializer;
  composition->AddItemChildOf(composition, passing->AsSerializer(), u"passing");
  // The space has no placement of its own here, so it will stand exactly at the camera's position.
  passing->SetCameraPosition(S3DVector{7, 8, 9});
  space->SetString(30, u"passing");
  space->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  // Copied by value, because the getter returns a reference to the live transform and comparing
  // that with itself would prove nothing.
  const S3DScene::LocalTransform kept = space->GetLocalTransform();
  ExpectNear(kept.position, S3DVector{7, 8, 9}, 1e-12);
  // The removal also frees the camera, as nothing here deletes it and the block count still has to
  // match. The space must therefore drop its pointer at this point, or the step below would read a
  // freed object.
  composition->RemoveChild(composition, passing->AsSerializer());
  EXPECT_EQ(space->GetReferenceCamera(), nullptr);
  space->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  EXPECT_TRUE(SameBits(&space->GetLocalTransform(), &kept, sizeof kept));
  // A name that finds no camera (or a non-camera) keeps it too.
  for (const char16_t* name : {u"nothing", u"hud"}) {
    // The name "hud" is the space itself: an item that is found but is not a camera, so it must
    // give null just as an unknown name does.
    space->SetString(30, name);
    EXPECT_EQ(space->GetReferenceCamera(), nullptr);
    space->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    EXPECT_TRUE(SameBits(&space->GetLocalTransform(), &kept, sizeof kept));
  }
}

TEST_F(RelativeSpaceTest, ModifiedCameraSpaceFollowsTheLiveViewAndResolvingByNameKeepsIt) {
  dynamic->SetCameraPosition(S3DVector{0, 0, 0});
  dynamic->SetCameraTarget(S3DVector{0, 0, 1});
  // Lets the offset controller work on the live view, which moves to z = 4 while the base view
  // stays at the origin. Without this call the two readings below could not be told apart.
  dynamic->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  space->SetString(30, u"dyn");
  // Takes over the camera's frame directly, without a timer step.
  space->UpdateFromCamera();
  ExpectNear(space->GetLocalTransform().position, S3DVector{0, 0, 0}, 1e-12);  // base view
  // Property 31 chooses between the two views: false takes the base view, true the live one.
  space->SetBoolean(31, true);
  EXPECT_TRUE(space->GetBoolean(31));
  space->UpdateFromCamera();
  ExpectNear(space->GetLocalTransform().position, S3DVector{0, 0, 4}, 1e-12);  // live view
  // The same name again changes nothing; a notification after reading
  // resolves again and keeps the stored flag, as a new name does.
  space->SetString(30, u"dyn");
  EXPECT_TRUE(space->IsModifiedCameraSpace());
  // The answer carries bit 0x2 again when the space has handled that notification.
  EXPECT_NE(space->Notify(nullptr, 0x2) & 0x2, 0u);
  EXPECT_TRUE(space->IsModifiedCameraSpace());
  EXPECT_EQ(space->GetReferenceCamera(), static_cast<S3DScene::Camera*>(dynamic));
  space->SetString(30, u"cam");
  EXPECT_TRUE(space->IsModifiedCameraSpace());
  space->SetString(30, u"dyn");
  EXPECT_TRUE(space->IsModifiedCameraSpace());
  // Only an explicit reference camera changes it.
  space->SetReferenceCamera(dynamic, u"dyn", 0x100);
  EXPECT_FALSE(space->IsModifiedCameraSpace());
  // Resolving again after the flag was cleared shows that it is kept as it is, not forced to true.
  EXPECT_NE(space->Notify(nullptr, 0x2) & 0x2, 0u);
  EXPECT_FALSE(space->IsModifiedCameraSpace());
  space->SetReferenceCamera(dynamic, u"dyn", 0x101);
  EXPECT_TRUE(space->IsModifiedCameraSpace());
}

// A document saved with the flag on or off, loaded (the camera named before
// or after the space) and saved again is the same document, and every load
// reads the flag as saved.
TEST(RelativeSpaceDocument, ModifiedCameraSpaceSurvivesSaveLoadSave) {
  const struct {
    bool modified, cameraFirst;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  const uint32_t before = HeapBlocks();
  for (const auto& c : cases) {
    TempDir dir;
    const std::string camera = "<dynamic_camera id=\"dyn\"/>";
    // With the space written first, its camera does not exist yet when the name is read, so the
    // reference has to be resolved later without losing the flag.
    const std::string hud = std::string("<rel_camera_space id=\"hud\"><reference_camera value=\"dyn\"/>") +
                            "<modified_camera_space value=\"" + (c.modified ? "true" : "false") +
                            "\"/></rel_camera_space>";
    composer_test::WriteFile(dir.Path() + "/first.xml",
                             "<scene><compositions><composition id=\"main\" total_frames=\"100\"><space><children>" +
                                 (c.cameraFirst ? camera + hud : hud + camera) +
                                 "</children></space></composition></compositions></scene>");
    // Loads a file, checks the flag of the instance made from it, writes
    // the instance back as the definition and saves the document.
    auto cycle = [&](const std::string& from, const std::string& to) {
      // Declared before the composer so that it is destroyed after it.
      S3DCompositionManager manager;
      std::unique_ptr<S3DSceneComposer> composer(manager.CreateComposer());
      ASSERT_EQ(composer->LoadComposeFile(composer_test::Wide(dir.Path() + from).c_str()), 0);
      S3DSceneComposer::CompositionInfo* info = composer->FindComposition(u"main");
      ASSERT_NE(info, nullptr);
      std::unique_ptr<S3DSceneComposer::Composition> main(composer->CreateComposition(info, nullptr, 0));
      ASSERT_NE(main, nullptr);
      auto* found = S3DCameraRelativeSpace::FromObject(static_cast<ZSLObject*>(main->FindItemByPath(u"hud")));
      ASSERT_NE(found, nullptr) << from;
      EXPECT_EQ(found->IsModifiedCameraSpace(), c.modified) << from << " camera first " << c.cameraFirst;
      EXPECT_NE(found->GetReferenceCamera(), nullptr) << from;
      // The instance written back as the definition's content, as an
      // editor saves what it shows.
      MSystem::SXMLDocument& content = info->GetContentElement();
      // Emptied first, so that the old children do not remain beside the ones written next.
      content.Clear();
      EXPECT_EQ(main->WriteElement(0, content, 0), 0);
      // The file above names this element "space", and the next load expects it there. The tag is
      // set last, after the calls that rewrite the element.
      content.SetTag(u"space");
      // The instance is gone before the save, so the file can come from the definition alone.
      main.reset();
      EXPECT_EQ(composer->SaveComposeFile(composer_test::Wide(dir.Path() + to).c_str()), 0);
    };
    cycle("/first.xml", "/one.xml");
    cycle("/one.xml", "/two.xml");
    const std::string one = composer_test::ReadFile(dir.Path() + "/one.xml");
    // The first file is written by hand and may be laid out differently from saved ones, so the
    // two saved files are compared with each other.
    EXPECT_EQ(one, composer_test::ReadFile(dir.Path() + "/two.xml")) << c.modified << " " << c.cameraFirst;
    // Equal files are not enough: both could have lost the flag in the same way. The text itself
    // must hold the value that was set.
    EXPECT_NE(one.find(c.modified ? "<modified_camera_space value=\"true\"/>" : "<modified_camera_space value=\"false\"/>"),
              std::string::npos)
        << one;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST_F(RelativeSpaceTest, PropertiesAndTheCameraChoices) {
  EXPECT_EQ(space->GetPropertyCount(), 32u);
  EXPECT_EQ(std::u16string(space->GetPropertyKey(30)), u"reference_camera");
  EXPECT_EQ(std::u16string(space->GetPropertyKey(31)), u"modified_camera_space");
  EXPECT_EQ(std::u16string(space->GetPropertyLabel(30)), u"参照カメラ");
  EXPECT_EQ(std::u16string(space->GetPropertyLabel(31)), u"補正後カメラ空間");
  EXPECT_EQ(space->GetPropertyFlags(30), 0x4u);
  EXPECT_EQ(space->GetPropertyFlags(31), 0x1u);
  const struct {
    uint32_t index;
    bool enabled;
  } cases[] = {{0, true}, {11, true}, {12, false}, {13, false}, {14, true}, {29, true}, {30, true}, {31, true}};
  // Disabled properties keep their index, so 12 and 13 still count towards the 32 and the two
  // camera properties stay at 30 and 31.
  for (const auto& c : cases) EXPECT_EQ(space->IsPropertyEnabled(c.index), c.enabled) << c.index;
  EXPECT_EQ(std::u16string(static_cast<S3DSceneComposer::CommonSerializer*>(space)->GetKeyword()), u"rel_camera_space");
  MSystem::SObjectArray<MSystem::SString> paths;
  EXPECT_TRUE(space->GetChoiceList(30, paths));
  // The two cameras are offered and the space is not. The order is left open; with a length of 2
  // the next two checks still settle which names are present.
  ASSERT_EQ(paths.GetLength(), 2u);
  EXPECT_TRUE(*paths[0] == u"cam" || *paths[1] == u"cam");
  EXPECT_TRUE(*paths[0] == u"dyn" || *paths[1] == u"dyn");
  space->SetString(30, u"cam");
  EXPECT_EQ(std::u16string(space->GetString(30)), u"cam");
  // Kind answers.
  ZSLObject* part = static_cast<S3DScene::Space*>(space);
  EXPECT_TRUE(part->IsKindOf(&S3DCameraRelativeSpace::m_RuntimeClass));
  EXPECT_TRUE(part->IsKindOf(&S3DSceneComposer::SpaceSerializer::m_RuntimeClass));
  EXPECT_EQ(S3DCameraRelativeSpace::FromObject(static_cast<S3DSceneComposer::CommonSerializer*>(space)), space);
}

// ---- the controller ----

class RelativeControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = HeapBlocks();
    item = new composer_test::TestItem;
    controller = new S3DCameraRelativeController;
    // On success the index is 0 or more and the item owns the controller, which is why TearDown
    // deletes the item and not the controller.
    ASSERT_GE(item->AddController(controller), 0);
    scene = new S3DScene;
    camera = new S3DScene::Camera;
    // The scene refers to the camera without owning it; TearDown deletes both.
    scene->SetMainCamera(camera);
  }
  void TearDown() override {
    delete static_cast<S3DScene::Item*>(item);
    delete camera;
    delete scene;
    EXPECT_EQ(HeapBlocks(), m_blocks);
  }
  // Moves the camera, runs one controller step and returns the item's position by value. Once the
  // scene has no main camera, moving this one has no effect on the step.
  S3DVector Step(const S3DVector& cameraAt) {
    camera->SetCameraPosition(cameraAt);
    controller->OnTimer(scene, item, 16);
    return item->GetLocalTransform().position;
  }

  composer_test::TestItem* item = nullptr;
  S3DCameraRelativeController* controller = nullptr;
  S3DScene* scene = nullptr;
  S3DScene::Camera* camera = nullptr;
  uint32_t m_blocks = 0;
};

// For each followed axis the result is base + floor(camera / unit) * unit, or base + camera when
// the unit counts as zero. In the third case y gives 2 + floor(-0.01 / 10) * 10 = 2 - 10 = -8: the
// snapping applies to the camera's part, and the base is added unsnapped.
TEST_F(RelativeControllerTest, FollowedAxesSnapToTheMoveUnitFromTheBase) {
  // A negative unit goes through the same formula: 3.3 / -4 = -0.825, floored to -1, times -4
  // gives 4, so the value moves up where a unit of +4 would give 0.
  const struct {
    S3DVector unit, base, camera, want;
  } cases[] = {
      {{0, 0, 0}, {1, 2, 3}, {10.5, -4.25, 7}, {11.5, -2.25, 10}},       // base + camera
      {{10, 10, 10}, {0, 0, 0}, {-3, 25, 10}, {-10, 20, 10}},            // floor, also below zero
      {{10, 10, 10}, {1, 2, 3}, {9.99, -0.01, 30}, {1, -8, 33}},
      {{1e-8, 2, -4}, {0.5, 0, 0}, {3.3, 3.3, 3.3}, {3.8, 2, 4}},        // 1e-8 counts as zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.camera.x << " " << c.camera.y << " " << c.camera.z);
    controller->SetVector(1, c.unit);
    controller->SetVector(0, c.base);
    ExpectNear(Step(c.camera), c.want, 1e-12);
  }
  S3DVector out;
  ExpectNear(controller->GetVector(out, 0), S3DVector{0.5, 0, 0}, 0);
  // The tiny unit is stored as given; it is treated as zero in the step, not on setting.
  ExpectNear(controller->GetVector(out, 1), S3DVector{1e-8, 2, -4}, 0);
  // Index 5 lies just past the five properties and reads as a zero vector.
  ExpectNear(controller->GetVector(out, 5), S3DVector{0, 0, 0}, 0);
}

TEST_F(RelativeControllerTest, AnAxisThatDoesNotFollowKeepsTheItemsValue) {
  // The y value 7.5 belongs to the item and has no relation to the base or the camera, so it shows
  // clearly whether the axis was written.
  item->SetItemPosition(S3DVector{0, 7.5, 0});
  EXPECT_TRUE(controller->GetBoolean(3));
  controller->SetBoolean(3, false);
  EXPECT_FALSE(controller->GetBoolean(3));
  // An index that is no property reads as false.
  EXPECT_FALSE(controller->GetBoolean(9));
  controller->SetVector(1, S3DVector{0, 0, 0});
  ExpectNear(Step(S3DVector{4, 100, -6}), S3DVector{4, 7.5, -6}, 1e-12);
  // No axis followed, no camera, no common serializer: nothing moves.
  controller->SetBoolean(2, false);
  controller->SetBoolean(4, false);
  ExpectNear(Step(S3DVector{50, 50, 50}), S3DVector{4, 7.5, -6}, 0);
  // One axis follows again, so that in the next step the missing camera alone explains why the
  // item stays where it is.
  controller->SetBoolean(2, true);
  scene->SetMainCamera(nullptr);
  ExpectNear(Step(S3DVector{50, 50, 50}), S3DVector{4, 7.5, -6}, 0);
  // Nothing is compared after these two calls; they must simply return when the item or the scene
  // is null.
  controller->OnTimer(scene, nullptr, 16);
  controller->OnTimer(nullptr, item, 16);
}

TEST(RelativeControllerTable, PropertiesAsDeclared) {
  S3DCameraRelativeController c;
  // The order is the index order that the calls above rely on: 0 the base, 1 the unit, 2 to 4 the
  // axes.
  const char16_t* keys[] = {u"position", u"move_unit", u"relative_x", u"relative_y", u"relative_z"};
  ASSERT_EQ(c.GetPropertyCount(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(std::u16string(c.GetPropertyKey(i)), keys[i]);
  EXPECT_EQ(c.GetPropertyFlags(0), 0x2u);
  EXPECT_EQ(c.GetPropertyFlags(1), 0u);
  EXPECT_EQ(std::u16string(c.GetPropertyLabel(3)), u"ｙ座標追従");
  EXPECT_EQ(std::u16string(c.GetKeyword()), u"rel_camera_controller");
}

}  // namespace
}  // namespace MirelGL
