// The VRM extension of GLB files: blend shape groups as poses, spring bone
// groups as bone physics, collider groups as sphere markers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_marker.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "tests/mirelgl/modelfile/gltf_test_support.h"

namespace MirelGL {
namespace s3d_model_gltf_vrm_test {

using namespace gltf_test;

// A triangle with count morph targets named by names (each moves vertex 0).
json MorphedTriangle(Glb& g, const std::vector<std::string>& names) {
  // Positions of a morph target are offsets from the base mesh: target k lifts vertex 0 by k + 1
  // along y, so "a" moves it by 1 and "d" by 4.
  json p = {{"attributes", {{"POSITION", g.Vec3({0, 0, 0, 1, 0, 0, 0, 1, 0})}}}, {"indices", g.Indices({0, 1, 2})},
            {"material", 0}, {"targets", json::array()}};
  for (size_t k = 0; k < names.size(); ++k)
    p["targets"].push_back({{"POSITION", g.Vec3({0, float(k + 1), 0, 0, 0, 0, 0, 0, 0})}});
  // The names stand in the order of the targets, so a bind's index 3 means "d".
  p["extras"] = {{"targetNames", names}};
  return p;
}

// hips (0) > spine (1) > head (2), hips > tail (3); face (4) holds mesh 0
// "Face" of two primitives with targets a-d; the VRM extension as given.
Glb Avatar(const json& vrm, const char* key = "VRM") {
  Glb g;
  g.Material();
  // Both primitives belong to file mesh 0 but become two model meshes, "Face" and "Face1". The
  // targets of the second get a number too, as in "d1".
  g.Mesh({MorphedTriangle(g, {"a", "b", "c", "d"}), MorphedTriangle(g, {"a", "b", "c", "d"})}, "Face");
  // Children are given by index before they are added, so the order of the Node calls below must
  // not change.
  g.Node({{"name", "hips"}, {"children", {1, 3}}});
  g.Node({{"name", "spine"}, {"translation", {0, 1, 0}}, {"children", {2}}});
  g.Node({{"name", "head"}, {"translation", {0, 1, 0}}});
  g.Node({{"name", "tail"}, {"translation", {0, 0, -1}}});
  g.Node({{"name", "face"}, {"mesh", 0}});
  g.Scene({0, 4});
  // A null value leaves the extension out altogether. The key can be varied to test which names
  // are accepted.
  if (!vrm.is_null()) g.doc["extensions"][key] = vrm;
  return g;
}

// Narrow literals are Shift-JIS: UTF-8 texts of the file come from u8.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// One target name and its weight, read back from a pose in stored order.
struct Morph {
  std::u16string target;
  float weight;
};

class GLTFVRMTest : public GLTFReadTest {
 protected:
  S3DModelPose* Pose(const char16_t* name) { return model->GetPoseLibrary().GetPoseAs(name, true); }
  // Gives an empty list both for a missing pose and for a pose with no entry for this mesh. Tests
  // that need to tell the two apart check the pose pointer as well.
  static std::vector<Morph> Entry(S3DModelPose* pose, const char16_t* mesh) {
    std::vector<Morph> out;
    const MorphTarget* entry = pose ? pose->GetMorphTargetAs(mesh) : nullptr;
    if (!entry) return out;
    for (uint32_t i = 0; i < entry->target_names.GetLength(); ++i)
      out.push_back({entry->target_names.GetAt(i)->GetString(), entry->weights.GetAt(i)});
    return out;
  }
  static void ExpectEntry(const std::vector<Morph>& got, const std::vector<Morph>& want, const char* what) {
    // A failed ASSERT leaves just this helper, so the calling test goes on to its other poses; the
    // text in what tells them apart.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].target, want[i].target) << what << " " << i;
      EXPECT_NEAR(got[i].weight, want[i].weight, 1e-6) << what << " " << i;
    }
  }
};

TEST_F(GLTFVRMTest, BlendShapeGroupsBecomePosesOfBoundTargets) {
  // The preset name comes before the group's own name, even when it is "unknown"; the name is used
  // where the preset is absent or not a string. A name already taken gets a number, so the second
  // "unknown" becomes "unknown1".
  const json groups = json::array({
      {{"presetName", "joy"}, {"name", "Joy"}, {"binds", {{{"mesh", 0}, {"index", 3}, {"weight", 100}}}}},
      {{"presetName", "unknown"},
       {"binds", {{{"mesh", 0}, {"index", 0}, {"weight", 30}}, {{"mesh", 0}, {"index", 1}, {"weight", 20}}}}},
      // Binds naming what is missing, and a second "unknown".
      {{"presetName", "unknown"},
       {"name", "x"},
       {"binds",
        {{{"mesh", 0}, {"index", 9}, {"weight", 50}}, {{"mesh", 7}, {"index", 0}}, {{"mesh", -1}, {"index", 0}},
         {{"mesh", "0"}, {"index", 0}}, {{"mesh", 0}, {"index", -2}}, 5}}},
      {{"name", "Only"}, {"binds", {{{"mesh", 0}, {"index", 2}}}}},  // no weight: 0
      {{"binds", {{{"mesh", 0}, {"index", 0}}}}},                    // no name
      {{"presetName", "bad"}, {"binds", 5}},
      {{"presetName", 3}, {"name", Utf8(u8"笑顔")}, {"binds", {{{"mesh", 0}, {"index", 1}, {"weight", 100}}}}},
      "not a group",
  });
  ASSERT_EQ(Read(Avatar({{"blendShapeMaster", {{"blendShapeGroups", groups}}}})), 0);

  // File weights run to 100 and pose weights to 1. The nameless last entry holds what the bound
  // targets leave over: nothing here, because "d" takes the full 1.0.
  ExpectEntry(Entry(Pose(u"vrm.blendshape.joy"), u"Face"), {{u"d", 1.0f}, {u"", 0.0f}}, "joy Face");
  // One bind on file mesh 0 reaches both model meshes made from it, each with its own target
  // names.
  ExpectEntry(Entry(Pose(u"vrm.blendshape.joy"), u"Face1"), {{u"d1", 1.0f}, {u"", 0.0f}}, "joy Face1");
  // 30 and 20 become 0.3 and 0.2, which leaves 0.5 for the nameless entry.
  ExpectEntry(Entry(Pose(u"vrm.blendshape.unknown"), u"Face"), {{u"a", 0.3f}, {u"b", 0.2f}, {u"", 0.5f}}, "unknown");
  // No bind of this group can be resolved: index 9 is past the four targets, meshes 7 and -1 do
  // not exist, and the others have the wrong type or a negative index. The pose is stored all the
  // same, without entries.
  ASSERT_NE(Pose(u"vrm.blendshape.unknown1"), nullptr);
  EXPECT_EQ(Pose(u"vrm.blendshape.unknown1")->GetMorphTargetCount(), 0u);
  // A bind without a weight still makes an entry for its target, with weight 0, and the nameless
  // entry keeps the whole 1.0.
  ExpectEntry(Entry(Pose(u"vrm.blendshape.Only"), u"Face"), {{u"c", 0.0f}, {u"", 1.0f}}, "Only");
  ASSERT_NE(Pose(u"vrm.blendshape.bad"), nullptr);
  EXPECT_EQ(Pose(u"vrm.blendshape.bad")->GetMorphTargetCount(), 0u);
  ExpectEntry(Entry(Pose(u"vrm.blendshape.笑顔"), u"Face1"), {{u"b1", 1.0f}, {u"", 0.0f}}, "utf-8 name");
  // Eight list entries give six poses: the group without a name and the plain string give none.
  EXPECT_EQ(model->GetPoseLibrary().GetPoseCount(), 6u);
  EXPECT_EQ(importer->errors,
            (std::vector<std::u16string>{u"VRM ブレンドシェイプ名がありません", u"VRM ブレンドシェイプのバインド指定が不正です"}));
}

// A bind's index counts the file's targets: where the first target moves
// only normals (and so makes no model target), index 1 is still "b".
TEST_F(GLTFVRMTest, BindIndicesCountTheFileTargetsKeptOrNot) {
  // Group B comes before group A, so the pose that binds a kept target does not depend on the
  // other having been handled first.
  Glb g = Avatar({{"blendShapeMaster",
                   {{"blendShapeGroups", {{{"name", "B"}, {"binds", {{{"mesh", 0}, {"index", 1}, {"weight", 100}}}}},
                                          {{"name", "A"}, {"binds", {{{"mesh", 0}, {"index", 0}, {"weight", 100}}}}}}}}}});
  for (int p = 0; p < 2; ++p) {
    json& target = g.doc["meshes"][0]["primitives"][p]["targets"][0];
    // The accessor index is copied before the key is erased. Target 0 then has normals but no
    // positions, in both primitives.
    target["NORMAL"] = target["POSITION"];
    target.erase("POSITION");
  }
  ASSERT_EQ(Read(g), 0);
  // Counting the model's remaining targets instead would make index 1 mean "c".
  ExpectEntry(Entry(Pose(u"vrm.blendshape.B"), u"Face"), {{u"b", 1.0f}, {u"", 0.0f}}, "B");
  ASSERT_NE(Pose(u"vrm.blendshape.A"), nullptr);
  // Index 0 is valid in the file but has no model target behind it, so the pose exists and stays
  // empty.
  EXPECT_EQ(Pose(u"vrm.blendshape.A")->GetMorphTargetCount(), 0u);
}

TEST_F(GLTFVRMTest, SpringBoneGroupsGiveTheirSubtreesPhysics) {
  // Later groups replace earlier ones on the bones both reach.
  const json boneGroups = json::array({
      {{"stiffiness", 1.0}, {"hitRadius", 0.02}, {"colliderGroups", {0, 2}}, {"bones", {0}}},
      {{"colliderGroups", {16, -1, 3.5, "x", 15}}, {"bones", {1, 999, -3, "x", 2.0}}},
      {{"stiffiness", 0.3}, {"stiffness", 0.9}, {"bones", {2, 2}}},
      7,
  });
  ASSERT_EQ(Read(Avatar({{"secondaryAnimation", {{"boneGroups", boneGroups}}}})), 0);
  // The expected values after the groups have been applied in file order. Group 0 covers the whole
  // tree under hips, group 1 then replaces spine and head, and group 2 replaces head again. Hips
  // and tail keep the values of group 0.
  struct Case {
    const char16_t* bone;
    double s, r;
    uint32_t exFlags;
  } cases[] = {
      {u"hips", 1.0, 0.02, 0x10005},
      {u"tail", 1.0, 0.02, 0x10005},
      {u"spine", 0.5, 0.0, 0x18000},
      {u"head", 0.3, 0.0, 0x10000},
  };
  // In exFlags each collider group sets the bit of its number: groups 0 and 2 give 0x5 and group
  // 15 gives 0x8000, on top of 0x10000. Group 16, the negative, the fraction and the string set
  // nothing.
  for (const Case& c : cases) {
    const S3DModelBoneSpace* bone = model->GetBoneAs(c.bone);
    ASSERT_NE(bone, nullptr);
    // Copies the name one character at a time for the message, which is enough because these bone
    // names are ASCII.
    const std::string what(c.bone, c.bone + std::char_traits<char16_t>::length(c.bone));
    EXPECT_TRUE(bone->GetBoneFlags() & S3DModelBoneSpace::flagPhysics) << what;
    const S3DBonePhysicsParameters& p = bone->GetPhysicsParameters();
    EXPECT_DOUBLE_EQ(p.attenuation, 0.995) << what;
    // The value is read from the key "stiffiness": head gets 0.3, and the 0.9 under "stiffness"
    // has no effect. Spine's group has no such key and gets 0.5.
    EXPECT_DOUBLE_EQ(p.shrinkable, c.s) << what;
    EXPECT_DOUBLE_EQ(p.elasticity, c.s) << what;
    // Hardness is the square of the stiffness, so head's 0.3 gives 0.09.
    EXPECT_DOUBLE_EQ(p.hardness, c.s * c.s) << what;
    EXPECT_DOUBLE_EQ(p.min_stretch, 0.95) << what;
    EXPECT_DOUBLE_EQ(p.max_stretch, 1.05) << what;
    EXPECT_DOUBLE_EQ(p.effect, 0.5) << what;
    EXPECT_DOUBLE_EQ(p.limited_angle, 120.0) << what;
    EXPECT_DOUBLE_EQ(p.collision_radius, c.r) << what;
    EXPECT_DOUBLE_EQ(p.frictional_resistance, 0.001) << what;
    EXPECT_EQ(p.ex_flags1, c.exFlags) << what;
    EXPECT_EQ(p.ex_flags2, 0u) << what;
  }
  // The face node is a root of its own outside the hips tree, so no group reaches it.
  EXPECT_FALSE(model->GetBoneAs(u"face")->GetBoneFlags() & S3DModelBoneSpace::flagPhysics);
  // Unusable bone numbers, collider numbers and the stray 7 are passed over without a message.
  EXPECT_TRUE(importer->errors.empty());
}

TEST_F(GLTFVRMTest, ColliderGroupsBecomeSphereMarkersOnTheirBones) {
  const json colliderGroups = json::array({
      {{"node", 2},
       {"colliders",
        {{{"offset", {{"x", 0}, {"y", 0.1}, {"z", 0.05}}}, {"radius", 0.08}},
         {{"offset", {{"x", 1}, {"y", 2}, {"z", 3}}}},
         {{"radius", 1}},  // no offset: skipped
         5}}},
      {{"node", 999}, {"colliders", {{{"offset", {{"x", 0.5}}}, {"radius", 0.5}}}}},
      "x",
      {{"node", 1}, {"colliders", {{{"offset", {{"z", -1}}}, {"radius", 0.25}}}}},
      {{"node", -4}, {"colliders", 3}},
  });
  ASSERT_EQ(Read(Avatar({{"secondaryAnimation", {{"colliderGroups", colliderGroups}}}})), 0);
  // Marker names are numbered across all groups, while index is the group's place in the file. The
  // collider without an offset uses up no number, but the string "x" in the group list does count
  // as group 2, so the spine's group is 3.
  struct Case {
    const char16_t* name;
    int32_t index;
    float x, y, z, radius;
    const char16_t* bone;
  } cases[] = {
      {u"vrm.bone_collider0", 0, 0.0f, -0.1f, -0.05f, 0.08f, u"head"},
      {u"vrm.bone_collider1", 0, 1.0f, -2.0f, -3.0f, 0.0f, u"head"},
      {u"vrm.bone_collider2", 1, 0.5f, 0.0f, 0.0f, 0.5f, u""},
      {u"vrm.bone_collider3", 3, 0.0f, 0.0f, 1.0f, 0.25f, u"spine"},
  };
  EXPECT_EQ(model->GetMarkerCount(), 4u);
  // Offsets change to engine axes by negating y and z: (0, 0.1, 0.05) becomes (0, -0.1, -0.05). A
  // missing coordinate or radius counts as 0.
  for (const Case& c : cases) {
    const S3DModelData::MarkerInfo* m = model->GetMarkerAs(c.name);
    ASSERT_NE(m, nullptr) << c.index;
    EXPECT_EQ(m->type, 1);
    EXPECT_EQ(m->shape, 0);
    EXPECT_EQ(m->collider_index, c.index);
    EXPECT_FLOAT_EQ(m->x, c.x);
    EXPECT_FLOAT_EQ(m->y, c.y);
    EXPECT_FLOAT_EQ(m->z, c.z);
    EXPECT_FLOAT_EQ(m->radius, c.radius);
    // Node 999 does not exist, yet its collider is kept, with an empty bone name.
    EXPECT_EQ(std::u16string(m->ref_bone.GetString()), c.bone);
  }
}

TEST_F(GLTFVRMTest, MissingOrMalformedExtensionsChangeNothing) {
  // The key matches "vrm" as well as "VRM", but not "VRMC_vrm". The two halves of the extension
  // are independent: a broken blendShapeMaster still lets the collider through.
  struct Case {
    const char* what;
    json vrm;
    const char* key;
    uint32_t poses, markers;
  } cases[] = {
      {"no extension", nullptr, "VRM", 0, 0},
      {"other extension", {{"blendShapeMaster", {{"blendShapeGroups", {{{"name", "a"}}}}}}}, "VRMC_vrm", 0, 0},
      {"lower-case key", {{"blendShapeMaster", {{"blendShapeGroups", {{{"name", "a"}, {"binds", {{{"mesh", 0}, {"index", 0}}}}}}}}}}, "vrm", 1, 0},
      {"master not an object", {{"blendShapeMaster", 3}, {"secondaryAnimation", {{"colliderGroups", {{{"node", 0}, {"colliders", {{{"offset", {{"x", 1}}}}}}}}}}}}, "VRM", 0, 1},
      {"secondary not an object", {{"secondaryAnimation", "x"}}, "VRM", 0, 0},
      {"groups not arrays", {{"blendShapeMaster", {{"blendShapeGroups", {{"a", 1}}}}}, {"secondaryAnimation", {{"boneGroups", 1}, {"colliderGroups", {{"a", 1}}}}}}, "VRM", 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh model for each case, so the counts below are not the sum of earlier cases.
    delete model;
    model = new S3DModelBuffer;
    ASSERT_EQ(Read(Avatar(c.vrm, c.key)), 0) << c.what;
    EXPECT_EQ(model->GetPoseLibrary().GetPoseCount(), c.poses) << c.what;
    EXPECT_EQ(model->GetMarkerCount(), c.markers) << c.what;
    for (uint32_t i = 0; i < model->GetBoneCount(); ++i)
      EXPECT_FALSE(model->GetBoneAt(i)->GetBoneFlags() & S3DModelBoneSpace::flagPhysics) << c.what;
  }
}

// Many groups naming the same large subtree: each bone is given its
// material once, so this stays fast. Blend shape poses and collider
// markers stop at maxVRMItems (the tables insert in sorted order); poses
// are never stored under a name taken already.
TEST_F(GLTFVRMTest, RepeatedGroupsStayBounded) {
  Glb g;
  const int bones = 400;
  // The nodes form one chain, each with the next as its child, so the subtree of b0 is all 400
  // bones.
  for (int i = 0; i < bones; ++i) {
    json n = {{"name", "b" + std::to_string(i)}};
    if (i + 1 < bones) n["children"] = {i + 1};
    g.Node(n);
  }
  g.Scene({0});
  json boneGroups = json::array(), shapes = json::array();
  // Walking the subtree for each mention would be 5000 * 4 * 400 = 8 million visits. The last
  // group alone has 0.25, so its value on the bones proves that the latest group wins.
  for (int i = 0; i < 5000; ++i) boneGroups.push_back({{"bones", {0, 0, 0, 0}}, {"stiffiness", i == 4999 ? 0.25 : 1.0}});
  // This file has no mesh, so the binds resolve to nothing and the poses are empty; just their
  // names and number matter here.
  for (int i = 0; i < 5000; ++i) shapes.push_back({{"presetName", "same"}, {"binds", {{{"mesh", 0}, {"index", 0}}}}});
  json colliders = json::array();
  for (int i = 0; i < 5000; ++i) colliders.push_back({{"offset", {{"x", 1}}}});
  g.doc["extensions"]["VRM"] = {
      {"secondaryAnimation", {{"boneGroups", boneGroups}, {"colliderGroups", {{{"node", 0}, {"colliders", colliders}}}}}},
      {"blendShapeMaster", {{"blendShapeGroups", shapes}}}};
  ASSERT_EQ(Read(g), 0);
  // The first, a middle and the last bone of the chain.
  for (const char16_t* name : {u"b0", u"b200", u"b399"})
    EXPECT_DOUBLE_EQ(model->GetBoneAs(name)->GetPhysicsParameters().shrinkable, 0.25);
  const uint32_t most = S3DModelGLTFImporter::maxVRMItems;
  EXPECT_EQ(model->GetPoseLibrary().GetPoseCount(), most);
  // The first pose is plain "same" and numbering starts at 1, so "same4095" is the 4096th pose.
  // Markers are numbered from 0, so collider 4095 is the 4096th marker.
  EXPECT_NE(model->GetPoseLibrary().GetPoseAs(u"vrm.blendshape.same4095", true), nullptr);
  EXPECT_EQ(model->GetMarkerCount(), most);
  EXPECT_NE(model->GetMarkerAs(u"vrm.bone_collider4095"), nullptr);
}

// Every number after a pose name taken: the next group is dropped, not
// stored under a taken name.
TEST_F(GLTFVRMTest, ExhaustedPoseNamesDropTheGroup) {
  // The first read carries no extension and serves to give the model its meshes and an empty pose
  // library.
  ASSERT_EQ(Read(Avatar(nullptr)), 0);
  S3DModelPoseLibrary& library = model->GetPoseLibrary();
  library.AddPoseAs(u"vrm.blendshape.x", new S3DModelPose);
  // Together with the unnumbered name this takes 10,000 names, up to x9999.
  for (int i = 1; i <= 9999; ++i) {
    const std::string n = "vrm.blendshape.x" + std::to_string(i);
    library.AddPoseAs(std::u16string(n.begin(), n.end()).c_str(), new S3DModelPose);
  }
  // The second import goes through a new importer straight into the same model, so the filled
  // library is still there when the group looks for a name.
  delete importer;
  importer = new RecordingImporter;
  Glb g = Avatar({{"blendShapeMaster", {{"blendShapeGroups", {{{"name", "x"}, {"binds", {{{"mesh", 0}, {"index", 0}}}}}}}}}});
  const Blob bytes = g.Bytes();
  ASSERT_EQ(importer->LoadGLBFromMemory(bytes.data(), uint32_t(bytes.size())), 0);
  ASSERT_EQ(importer->ImportModel(model), 0);
  // A pose stored under a further number would make this 10,001.
  EXPECT_EQ(library.GetPoseCount(), 10000u);
  // The group binds a target that exists, so an entry here would mean that the last pose had been
  // overwritten.
  EXPECT_EQ(library.GetPoseAs(u"vrm.blendshape.x9999", true)->GetMorphTargetCount(), 0u);
}

}  // namespace
}  // namespace MirelGL
