// Hostile rigs: skins, animation channels and VRM extensions whose small
// JSON asks for work out of all proportion to the file, or whose members
// have the wrong types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_marker.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "tests/mirelgl/modelfile/gltf_test_support.h"

namespace MirelGL {
namespace s3d_model_gltf_rig_attack_test {

using namespace gltf_test;

class GLTFRigAttackTest : public GLTFReadTest {};

// A triangle skinned to joint 0 by weights 1.
json SkinnedTriangle(Glb& g) {
  return {{"attributes",
           {{"POSITION", g.Vec3({0, 0, 0, 1, 0, 0, 0, 1, 0})},
            {"JOINTS_0", g.Integers({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kUShort, "VEC4", 4)},
            {"WEIGHTS_0", g.Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4", 4)}}},
          {"indices", g.Indices({0, 1, 2})}, {"material", g.Material()}};
}

// Many nodes naming one skin of many joints, none of them with a mesh:
// each such node has nothing to bind, so the joints are not walked for it.
// The one node with a mesh is still bound.
TEST_F(GLTFRigAttackTest, ManySkinnedNodesWithoutMeshesDoNotWalkTheJointsEach) {
  Glb g;
  const int joint = g.Node({{"name", "joint"}});
  const int mesh = g.Mesh(json::array({SkinnedTriangle(g)}), "body");
  const int body = g.Node({{"name", "body"}, {"mesh", mesh}, {"skin", 0}});
  std::vector<int> joints(60000, joint);
  g.Add("skins", {{"joints", joints}});
  std::vector<int> roots = {joint, body};
  for (int i = 0; i < 20000; ++i) roots.push_back(g.Node({{"skin", 0}}));
  g.Scene(roots);
  ASSERT_EQ(0, Read(g));
  S3DModelBoneSpace* bone = model->GetBoneAs(u"joint");
  ASSERT_NE(nullptr, bone);
  uint32_t bindings = 0;
  bone->GetBindings(bindings);
  EXPECT_EQ(1u, bindings);
  std::vector<float> weights(3);
  bone->ReadWeights(weights.data(), 0, 3);
  EXPECT_EQ((std::vector<float>{1, 1, 1}), weights);
}

// Channels whose input accessor holds no key have nothing to sample: an
// hour-long clip with tens of thousands of them is sampled in the time of
// its one keyed channel, not frames x channels.
TEST_F(GLTFRigAttackTest, ManyKeylessChannelsOnALongClipAreNotVisitedPerFrame) {
  Glb g;
  const int node = g.Node({{"name", "bone"}});
  g.Scene({node});
  json clip = {{"name", "long"}, {"channels", json::array()}, {"samplers", json::array()}};
  const int times = g.Floats({0.0f, 3600.0f}, "SCALAR", 1);
  const int values = g.Floats({0, 0, 0, 1, 0, 0}, "VEC3", 3);
  clip["samplers"].push_back({{"input", times}, {"output", values}});
  const float none = 0.0f;
  const int empty = g.Accessor(g.View(&none, 4), kFloat, 0, "SCALAR");
  clip["samplers"].push_back({{"input", empty}, {"output", values}});
  clip["channels"].push_back({{"sampler", 0}, {"target", {{"node", node}, {"path", "translation"}}}});
  for (int i = 0; i < 20000; ++i)
    clip["channels"].push_back({{"sampler", 1}, {"target", {{"node", node}, {"path", "scale"}}}});
  g.Add("animations", clip);
  ASSERT_EQ(0, Read(g));
  S3DModelPose* pose = model->GetPoseLibrary().GetPoseAs(u"long", false);
  ASSERT_NE(nullptr, pose);
  const JointPose* entry = pose->GetJointPoseAs(u"bone");
  ASSERT_NE(nullptr, entry);
  ASSERT_EQ(216001u, entry->matrix_frames.GetLength());
  // Half way the translation is half done.
  EXPECT_NEAR(0.5f, entry->matrix_frames[108000].m[0][3], 1e-3);
  EXPECT_TRUE(importer->warnings.empty());
}

// An accessor of integers marked normalized.
int Normalized(Glb& g, const std::vector<uint32_t>& v, int componentType, const char* type, size_t per) {
  const int a = g.Integers(v, componentType, type, per);
  g.doc["accessors"][a]["normalized"] = true;
  return a;
}

// One animation of one sampler on one channel.
void OneChannel(Glb& g, const char* name, int input, int output, const char* interpolation, int node,
                const char* path) {
  g.Add("animations", {{"name", name},
                       {"samplers", json::array({{{"input", input}, {"output", output}, {"interpolation", interpolation}}})},
                       {"channels", json::array({{{"sampler", 0}, {"target", {{"node", node}, {"path", path}}}}})}});
}

// Normalized integer keys (as rotations and weights may be stored) stand
// for -1 .. 1 or 0 .. 1; a rotation stored so turns the bone instead of
// collapsing it.
TEST_F(GLTFRigAttackTest, NormalizedIntegerKeysAreDecoded) {
  Glb g;
  const int node = g.Node({{"name", "bone"}});
  g.Scene({node});
  struct Case {
    const char* what;
    int accessor;
    std::vector<double> values;
  } cases[] = {
      {"byte", Normalized(g, {127, 0x80, 0x81, 0}, kByte, "VEC4", 4), {1, -1, -1, 0}},
      {"unsigned byte", Normalized(g, {255, 0, 51, 0}, kUByte, "VEC4", 4), {1, 0, 0.2, 0}},
      {"short", Normalized(g, {32767, 0x8000, 0, 0}, kShort, "VEC4", 4), {1, -1, 0, 0}},
      {"unsigned short", Normalized(g, {65535, 0, 13107, 0}, kUShort, "VEC4", 4), {1, 0, 0.2, 0}},
  };
  // The turn of 90 degrees about z at both keys, as normalized shorts
  // (x, y, z, w).
  const int turn = Normalized(g, {0, 0, 23170, 23170, 0, 0, 23170, 23170}, kShort, "VEC4", 4);
  OneChannel(g, "turn", g.Floats({0.0f, 0.5f}, "SCALAR", 1), turn, "STEP", node, "rotation");
  ASSERT_EQ(0, Read(g));
  MSystem::SArray<double> out;
  for (const Case& c : cases) {
    ASSERT_TRUE(importer->ReadKeyAccessor(c.accessor, out)) << c.what;
    ASSERT_EQ(c.values.size(), out.GetLength()) << c.what;
    for (uint32_t i = 0; i < out.GetLength(); ++i) EXPECT_NEAR(c.values[i], out[i], 1e-4) << c.what << " " << i;
  }
  out.FreeStorage();
  S3DModelPose* pose = model->GetPoseLibrary().GetPoseAs(u"turn", false);
  ASSERT_NE(nullptr, pose);
  const JointPose* entry = pose->GetJointPoseAs(u"bone");
  ASSERT_NE(nullptr, entry);
  ASSERT_FALSE(entry->matrix_frames.GetLength() == 0);
  // A quarter turn about z (the engine's z is glTF's -z: the sign of the
  // sine flips), not a matrix of zeros.
  const S4DFloatMatrix& m = entry->matrix_frames[0];
  EXPECT_NEAR(0.0f, m.m[0][0], 1e-4);
  EXPECT_NEAR(1.0f, std::fabs(m.m[0][1]), 1e-4);
  EXPECT_NEAR(1.0f, std::fabs(m.m[1][0]), 1e-4);
  EXPECT_NEAR(1.0f, m.m[2][2], 1e-4);
}

// A rotation key of no length, or the halfway point between q and -q (the
// same turn), leaves the bone with the turn it had instead of a matrix of
// zeros that collapses every vertex it moves.
TEST_F(GLTFRigAttackTest, RotationsOfNoLengthKeepTheTurn) {
  Glb g;
  const int node = g.Node({{"name", "bone"}});
  g.Scene({node});
  struct Case {
    const char* name;
    std::vector<float> values;
    const char* interpolation;
  } cases[] = {
      {"zero key", {0, 0, 0, 1, 0, 0, 0, 0}, "STEP"},
      {"antipodes", {0, 0, 0, 1, 0, 0, 0, -1}, "LINEAR"},
  };
  for (const Case& c : cases)
    OneChannel(g, c.name, g.Floats({0.0f, 0.5f, 1.0f}, "SCALAR", 1),
               g.Floats({c.values[0], c.values[1], c.values[2], c.values[3], c.values[4], c.values[5], c.values[6],
                         c.values[7], 0, 0, 0, 1},
                        "VEC4", 4),
               c.interpolation, node, "rotation");
  ASSERT_EQ(0, Read(g));
  for (const Case& c : cases) {
    const std::u16string name(c.name, c.name + std::strlen(c.name));
    S3DModelPose* pose = model->GetPoseLibrary().GetPoseAs(name.c_str(), false);
    ASSERT_NE(nullptr, pose) << c.name;
    const JointPose* entry = pose->GetJointPoseAs(u"bone");
    ASSERT_NE(nullptr, entry) << c.name;
    ASSERT_EQ(61u, entry->matrix_frames.GetLength()) << c.name;
    // Frame 30 is t = 0.5: the zero key, or halfway between the antipodes.
    for (uint32_t f : {0u, 29u, 30u, 59u, 60u})
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(1.0f, entry->matrix_frames[f].m[i][i], 1e-5) << c.name << " " << f;
  }
}

// A channel put together by the caller with fewer values than keys (or
// none) is not sampled: the node keeps its state, nothing past the values
// is read.
TEST_F(GLTFRigAttackTest, ChannelsWithFewerValuesThanKeysAreNotSampled) {
  Glb g;
  const int node = g.Node({{"name", "bone"}, {"translation", {1, 2, 3}}});
  g.Scene({node});
  ASSERT_EQ(0, Read(g));
  S3DModelGLTFImporter::NodeRecord* record = importer->GetNodeRecord(0);
  ASSERT_NE(nullptr, record);
  struct Case {
    const char* what;
    int32_t interpolation;
    uint32_t values;
  } cases[] = {{"linear, no values", 0, 0}, {"step, one key of two", 1, 3}, {"linear, one short", 0, 5}};
  for (const Case& c : cases) {
    S3DModelGLTFImporter::AnimationChannel channel;
    channel.record = record;
    channel.path = 1;
    channel.components = 3;
    channel.interpolation = c.interpolation;
    channel.times.Add(0.0);
    channel.times.Add(1.0);
    for (uint32_t v = 0; v < c.values; ++v) channel.values.Add(9.0);
    for (double t : {0.0, 0.5, 1.0, 2.0}) importer->SampleChannel(channel, t);
    EXPECT_EQ(1.0, record->translation[0]) << c.what;
    EXPECT_EQ(2.0, record->translation[1]) << c.what;
    EXPECT_EQ(3.0, record->translation[2]) << c.what;
  }
}

// Blend shape weights are percentages stored as floats: one beyond the
// float range counts as no weight, and binds too large together give the
// base shape no weight, instead of infinities that make every morphed
// vertex not a number.
TEST_F(GLTFRigAttackTest, BlendShapeWeightsBeyondFloatsStayFinite) {
  struct Case {
    const char* name;
    std::vector<double> weights;
    std::vector<float> want;  // the bound weights, then the base shape's
  } cases[] = {
      {"huge", {1e300}, {0, 1}},
      {"huge negative", {-1e300}, {0, 1}},
      {"two near the top", {3e40, 3e40}, {3e38f, 3e38f, 0}},
      {"plain", {50}, {0.5f, 0.5f}},
  };
  Glb g;
  g.Material();
  json p = {{"attributes", {{"POSITION", g.Vec3({0, 0, 0, 1, 0, 0, 0, 1, 0})}}},
            {"indices", g.Indices({0, 1, 2})},
            {"material", 0},
            {"targets", json::array({{{"POSITION", g.Vec3({0, 1, 0, 0, 0, 0, 0, 0, 0})}}})},
            {"extras", {{"targetNames", {"a"}}}}};
  g.Mesh(json::array({p}), "Face");
  g.Scene({g.Node({{"name", "face"}, {"mesh", 0}})});
  json groups = json::array();
  for (const Case& c : cases) {
    json binds = json::array();
    for (double w : c.weights) binds.push_back({{"mesh", 0}, {"index", 0}, {"weight", w}});
    groups.push_back({{"name", c.name}, {"binds", binds}});
  }
  g.doc["extensions"]["VRM"] = {{"blendShapeMaster", {{"blendShapeGroups", groups}}}};
  ASSERT_EQ(0, Read(g));
  for (const Case& c : cases) {
    std::u16string name = u"vrm.blendshape.";
    name.append(c.name, c.name + std::strlen(c.name));
    S3DModelPose* pose = model->GetPoseLibrary().GetPoseAs(name.c_str(), false);
    ASSERT_NE(nullptr, pose) << c.name;
    ASSERT_EQ(1u, pose->GetMorphTargetCount()) << c.name;
    const MorphTarget* entry = pose->GetMorphTargetAt(0);
    ASSERT_EQ(c.want.size(), entry->weights.GetLength()) << c.name;
    for (uint32_t i = 0; i < entry->weights.GetLength(); ++i)
      EXPECT_FLOAT_EQ(c.want[i], entry->weights[i]) << c.name << " " << i;
  }
}

// Collider offsets and radii beyond the float range count as 0, like
// numbers that cannot be read, instead of markers at infinity.
TEST_F(GLTFRigAttackTest, ColliderNumbersBeyondFloatsCountAsZero) {
  Glb g;
  g.Scene({g.Node({{"name", "head"}})});
  json colliders = json::array({{{"offset", {{"x", 1e300}, {"y", -1e300}, {"z", 2}}}, {"radius", 1e300}},
                                {{"offset", {{"x", 1}, {"y", 2}, {"z", 3}}}, {"radius", 0.5}}});
  g.doc["extensions"]["VRM"] = {
      {"secondaryAnimation", {{"colliderGroups", json::array({{{"node", 0}, {"colliders", colliders}}})}}}};
  ASSERT_EQ(0, Read(g));
  struct Want {
    const char16_t* name;
    float x, y, z, radius;
  } wants[] = {{u"vrm.bone_collider0", 0, 0, -2, 0}, {u"vrm.bone_collider1", 1, -2, -3, 0.5f}};
  for (const Want& w : wants) {
    const S3DModelData::MarkerInfo* m = model->GetMarkerAs(w.name);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(w.x, m->x);
    EXPECT_EQ(w.y, m->y);
    EXPECT_EQ(w.z, m->z);
    EXPECT_EQ(w.radius, m->radius);
  }
}

}  // namespace
}  // namespace MirelGL
