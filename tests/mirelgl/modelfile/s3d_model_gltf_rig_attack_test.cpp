// Hostile rigs: skins, animation channels and VRM extensions whose small
// JSON asks for work out of all proportion to the file, or whose members
// have the wrong types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "tests/mirelgl/modelfile/gltf_test_support.h"

namespace MirelGL {
namespace {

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
  ASSERT_EQ(216000u, entry->matrix_frames.GetLength());
  // Half way the translation is half done.
  EXPECT_NEAR(0.5f, entry->matrix_frames[108000].m[0][3], 1e-3);
  EXPECT_TRUE(importer->warnings.empty());
}

}  // namespace
}  // namespace MirelGL
