// Imported animations played on the imported skin: posed vertices equal
// skinning the raw glTF data with the animated joint transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelgl/modelfile/s3d_gltf_document.h"
#include "tests/mirelgl/modelfile/gltf_test_support.h"

namespace MirelGL {
namespace s3d_model_gltf_playback_test {

using namespace gltf_test;

using Quat = std::vector<double>;  // x, y, z, w
// The quaternion of a turn by angle (radians) about an axis. The axis is not normalized here, so
// it must have length 1, as (0, 0.6, 0.8) has; Axis(1, 0, 0, pi / 2) gives about (0.707, 0, 0,
// 0.707).
Quat Axis(double ax, double ay, double az, double angle) {
  const double s = std::sin(angle / 2);
  return {ax * s, ay * s, az * s, std::cos(angle / 2)};
}
// The product turns by b first, then by a, so Mul(rootRest, extra) puts the extra turn in the
// joint's own rest frame; swapped, it would be about the parent's axes.
Quat Mul(const Quat& a, const Quat& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}
S4DMatrix Local(std::vector<double> t, Quat q) {
  tinygltf::Node n;
  n.translation = t;
  n.rotation = q;
  return S3DModelGLTFImporter::NodeLocalMatrix(n);
}

// A root joint turned 90 degrees about x with a child turned 90 degrees
// about z one unit further: the joints' rest turns are in their parents'
// frames, the engine's bones stand unturned at rest.
class GLTFPlaybackTest : public GLTFReadTest {};

TEST_F(GLTFPlaybackTest, AppliedClipsSkinLikeTheGltfJoints) {
  const double pi = 3.14159265358979323846;
  const Quat rootRest = Axis(1, 0, 0, pi / 2), childRest = Axis(0, 0, 1, pi / 2);
  const std::vector<double> rootT = {0, 1, 0}, childT = {0, 1, 0};
  struct Case {
    const char* name;
    Quat root;
    std::vector<double> rootAt;
    Quat child;
    std::vector<double> childAt;
  } cases[] = {
      {"rest", rootRest, rootT, childRest, childT},
      {"turned", Mul(rootRest, Axis(0, 1, 0, pi / 6)), {0.5, 1, 0}, Mul(childRest, Axis(1, 0, 0, pi / 4)), childT},
      {"stretched", rootRest, {0, 1.5, -0.5}, Mul(childRest, Axis(0, 0.6, 0.8, 1.0)), {0.25, 2, 0}},
  };
  // Globals are parent times local. The root's turn takes the child's offset (0, 1, 0) to (0, 0,
  // 1), so the child rests at (0, 1, 1).
  const S4DMatrix rest0 = Local(rootT, rootRest), rest1 = rest0 * Local(childT, childRest);
  // The usual inverse bind matrices: the inverse rest globals (rigid).
  S4DMatrix ibm[2];
  for (int j = 0; j < 2; ++j) {
    const S4DMatrix& r = j ? rest1 : rest0;
    // The transposed turn with -(R^T t) is the inverse only while the joints have no scale. For
    // the root, t = (0, 1, 0) gives the translation (0, 0, 1).
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) ibm[j].m[i][k] = r.m[k][i];
      ibm[j].m[i][3] = -(r.m[0][i] * r.m[0][3] + r.m[1][i] * r.m[1][3] + r.m[2][i] * r.m[2][3]);
    }
  }
  Glb g;
  g.Material();
  const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0.5f};
  // Four slots for each vertex, the unused ones naming joint 0 with weight 0. Vertices 2 and 3
  // list joint 1 first, so weights matched to slots instead of joint numbers would move vertex 3
  // wrongly.
  const std::vector<uint32_t> joints = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const std::vector<float> weights = {1, 0, 0, 0, 0.3f, 0.7f, 0, 0, 0.5f, 0.5f, 0, 0, 0.8f, 0.2f, 0, 0};
  json attributes = {{"POSITION", g.Vec3(positions)},
                     {"JOINTS_0", g.Integers(joints, kUShort, "VEC4", 4)},
                     {"WEIGHTS_0", g.Floats(weights, "VEC4", 4)}};
  const int mesh = g.Mesh(
      json::array({{{"attributes", attributes}, {"indices", g.Indices({0, 1, 2, 0, 2, 3})}, {"material", 0}}}), "Body");
  // The node numbers are written out by hand: root must be added first and child second, since
  // children, the skin's joints and the channels name them as 0 and 1.
  g.Node({{"name", "root"}, {"translation", rootT}, {"rotation", rootRest}, {"children", {1}}});
  g.Node({{"name", "child"}, {"translation", childT}, {"rotation", childRest}});
  std::vector<float> ibmData;
  // glTF stores matrices column by column while m is [row][column], so the column loop is the
  // outer one; otherwise the translations would land in the bottom row.
  for (int j = 0; j < 2; ++j)
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) ibmData.push_back(float(ibm[j].m[r][c]));
  g.Add("skins", {{"joints", {0, 1}}, {"inverseBindMatrices", g.Floats(ibmData, "MAT4", 16)}});
  g.Node({{"name", "body"}, {"mesh", mesh}, {"skin", 0}});
  g.Scene({0, 2});
  // Each clip holds its values for a second.
  const int times = g.Floats({0, 1}, "SCALAR", 1);
  // Writes v twice, once for each key in times, so sampling between the keys gives v again.
  auto held = [&g](const std::vector<double>& v, const char* type, size_t per) {
    std::vector<float> f;
    for (int k = 0; k < 2; ++k)
      for (double x : v) f.push_back(float(x));
    return g.Floats(f, type, per);
  };
  for (const Case& c : cases) {
    json samplers = json::array({{{"input", times}, {"output", held(c.root, "VEC4", 4)}},
                                 {{"input", times}, {"output", held(c.rootAt, "VEC3", 3)}},
                                 {{"input", times}, {"output", held(c.child, "VEC4", 4)}},
                                 {{"input", times}, {"output", held(c.childAt, "VEC3", 3)}}});
    json channels = json::array({{{"sampler", 0}, {"target", {{"node", 0}, {"path", "rotation"}}}},
                                 {{"sampler", 1}, {"target", {{"node", 0}, {"path", "translation"}}}},
                                 {{"sampler", 2}, {"target", {{"node", 1}, {"path", "rotation"}}}},
                                 {{"sampler", 3}, {"target", {{"node", 1}, {"path", "translation"}}}}});
    g.Add("animations", {{"name", c.name}, {"samplers", samplers}, {"channels", channels}});
  }
  ASSERT_EQ(Read(g), 0);
  for (const Case& c : cases) {
    const std::u16string name(c.name, c.name + std::strlen(c.name));
    S3DModelPose* pose = model->GetPoseLibrary().GetPoseAs(name.c_str(), true);
    ASSERT_NE(pose, nullptr) << c.name;
    // As the pose animator plays it.
    pose->ApplyPoseTo(model, 1.0, 0.5);
    // The model is not reset between clips; this works because each clip keys rotation and
    // translation of both joints. The bone matrices must follow the pose before Rebuild, and the
    // vertices are read after it.
    model->UpdateBoneMatrices();
    ASSERT_EQ(model->Rebuild(), 0);
    std::vector<S4DFloatVector> out(4), outN(4);
    S3DVertexBufferInterface::MeshInfo info{};
    info.pvVertex = out.data();
    info.pvNormal = outN.data();
    ASSERT_EQ(model->GetMeshInfoAt(info, 0, 4, 0, 2), 0);
    // The inverse bind takes a rest vertex into the joint's frame and the animated global takes it
    // out again; in the rest clip the two cancel.
    const S4DMatrix now0 = Local(c.rootAt, c.root), now1 = now0 * Local(c.childAt, c.child);
    const S4DMatrix skinning[2] = {now0 * ibm[0], now1 * ibm[1]};
    for (uint32_t v = 0; v < 4; ++v) {
      double want[3] = {0, 0, 0};
      for (int i = 0; i < 4; ++i) {
        const uint32_t j = joints[v * 4 + i];
        const double w = weights[v * 4 + i];
        for (int r = 0; r < 3; ++r)
          want[r] += w * (skinning[j].m[r][0] * positions[v * 3] + skinning[j].m[r][1] * positions[v * 3 + 1] +
                          skinning[j].m[r][2] * positions[v * 3 + 2] + skinning[j].m[r][3]);
      }
      // want is in glTF's axes, and the engine's y and z point the other way: in the rest clip
      // vertex 3 at (0, 1, 0.5) must read (0, -1, -0.5).
      EXPECT_NEAR(out[v].x, want[0], 1e-5) << c.name << " " << v;
      EXPECT_NEAR(out[v].y, -want[1], 1e-5) << c.name << " " << v;
      EXPECT_NEAR(out[v].z, -want[2], 1e-5) << c.name << " " << v;
    }
  }
}

}  // namespace
}  // namespace MirelGL
