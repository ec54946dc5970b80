// glTF skins: the joint bones' mesh matrices and weight tables, checked
// against the stored weights and against a skinning of the raw glTF data.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "tests/mirelgl/modelfile/gltf_test_support.h"

namespace MirelGL {
namespace s3d_model_gltf_skin_test {

using namespace gltf_test;

// Four vertices of one quad; joints and weights given per vertex.
json SkinnedQuad(Glb& g, const std::vector<uint32_t>& joints, const std::vector<float>& weights) {
  // The fourth vertex is lifted to z = 0.5, so the quad is not flat and a wrong sign on z would
  // show in the posed vertices.
  json attributes = {{"POSITION", g.Vec3({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0.5f})}};
  // An empty list leaves its attribute out of the primitive, which is how a test makes a mesh that
  // has joints but no weights.
  if (!joints.empty()) attributes["JOINTS_0"] = g.Integers(joints, kUShort, "VEC4", 4);
  if (!weights.empty()) attributes["WEIGHTS_0"] = g.Floats(weights, "VEC4", 4);
  // The two triangles share the diagonal from vertex 0 to vertex 2. Material 0 is stored here as a
  // bare index; Rig::Build adds the material afterwards.
  return {{"attributes", attributes}, {"indices", g.Indices({0, 1, 2, 0, 2, 3})}, {"material", 0}};
}

// Column-major matrices, as glTF stores them.
std::vector<float> ColumnMajor(const std::vector<S4DMatrix>& ms) {
  std::vector<float> out;
  // S4DMatrix is indexed row first, so the column loop must be the outer one. The x offset of
  // Translation(1, 0, 0), held in m[0][3], comes out as element 12 of its sixteen.
  for (const S4DMatrix& m : ms)
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) out.push_back(float(m.m[r][c]));
  return out;
}

// Sets just the fourth column, so the default constructor has to supply an identity for the rest.
// Points are columns multiplied from the right.
S4DMatrix Translation(double x, double y, double z) {
  S4DMatrix m;
  m.m[0][3] = x;
  m.m[1][3] = y;
  m.m[2][3] = z;
  return m;
}

// A root joint at (0, 1, 0) with a child joint 1 above it, turned 90
// degrees about z; the skinned node stands beside them at the origin.
struct Rig {
  Glb g;
  // Node indices, valid once Build has run; tests patch the JSON through them afterwards.
  int root = -1, child = -1, skinned = -1;
  // Adds the nodes from the leaf upwards, because the root's children list needs the child's
  // index. Node indices and joint numbers therefore differ: the child is node 0 but joint 1, and
  // the root is node 1 but joint 0.
  void Build(json primitives, json skin) {
    g.Material();
    const int mesh = g.Mesh(std::move(primitives), "Body");
    // A glTF quaternion is x, y, z, w with the sine and cosine of the half angle: for 90 degrees
    // both are the square root of 0.5.
    child = g.Node({{"name", "child"}, {"translation", {0, 1, 0}}, {"rotation", {0, 0, std::sqrt(0.5), std::sqrt(0.5)}}});
    root = g.Node({{"name", "root"}, {"translation", {0, 1, 0}}, {"children", {child}}});
    // Joints given by the caller are kept; otherwise the list is root, then child, and the numbers
    // in JOINTS_0 count into that list.
    skin["joints"] = skin.contains("joints") ? skin["joints"] : json{root, child};
    g.Add("skins", skin);
    skinned = g.Node({{"name", "body"}, {"mesh", mesh}, {"skin", 0}});
    // The child is left out of the scene's roots because it is reached through the root joint.
    g.Scene({root, skinned});
  }
};

class GLTFSkinTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    // The base is set up first and torn down last, so the model and the importer are both made and
    // freed between its two calls.
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    // The importer is still null if a test ends before its first Read; deleting null does nothing.
    delete importer;
    delete model;
    HeapBalancedTest::TearDown();
  }
  // Stores a new importer over the member, so a test that reads again must delete the old one
  // first. The importer outlives the call because tests go on to ask it for node records and call
  // ImportSkin directly.
  int32_t Read(const Glb& g) {
    importer = new RecordingImporter;
    const Blob bytes = g.Bytes();
    test_support::MemoryFile file(bytes);
    return importer->ReadModel(model, &file);
  }
  S3DModelBoneSpace* Bone(const char16_t* name) const { return model->GetBoneAs(name); }
  static uint32_t Bindings(const S3DModelBoneSpace* bone) {
    // GetBindings returns the array and writes its length to the argument; here just the length is
    // of interest.
    uint32_t n = 0;
    bone->GetBindings(n);
    return n;
  }
  // The range counts positions of the whole model, not of one mesh, so a second mesh is read from
  // its own iFirstPosition.
  std::vector<float> Weights(const S3DModelBoneSpace* bone, uint32_t first, uint32_t count) const {
    std::vector<float> out(count);
    bone->ReadWeights(out.data(), first, count);
    return out;
  }

  S3DModelBuffer* model = nullptr;
  RecordingImporter* importer = nullptr;
};

TEST_F(GLTFSkinTest, WithoutInverseBindMatricesJointsBindWithIdentities) {
  Rig rig;
  // Vertex 0 and 1 on the root, 2 shared, 3 twice on the child (summed).
  rig.Build(json::array({SkinnedQuad(rig.g, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0},
                                      {1, 0, 0, 0, 0.7f, 0, 0, 0, 0.25f, 0.5f, 0, 0, 0.5f, 0.25f, 0, 0})}),
            json::object());
  ASSERT_EQ(Read(rig.g), 0);
  S3DModelBoneSpace* root = Bone(u"root");
  S3DModelBoneSpace* child = Bone(u"child");
  ASSERT_TRUE(root && child);
  ASSERT_EQ(Bindings(root), 1u);
  ASSERT_EQ(Bindings(child), 1u);
  uint32_t n = 0;
  const S3DBoneMeshBinding* b = child->GetBindings(n);
  EXPECT_EQ(b[0].iMesh, 0);
  // A = T D G I D^-1: the child's global matrix without its translation,
  // in engine axes (a turn of -90 degrees about z there).
  const float want[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // The child's global position is (0, 2, 0), its own offset plus the root's. D makes that (0, -2,
  // 0) and T takes it off again, which is why the fourth column is zero.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(b[0].matrix1.m[r][c], want[r][c], 1e-6) << r << c;
  // Weights as stored, not normalised.
  EXPECT_EQ(Weights(root, 0, 4), (std::vector<float>{1.0f, 0.7f, 0.25f, 0.0f}));
  // Vertex 3 names the child twice, and 0.5 + 0.25 gives 0.75. Neither that nor vertex 2, whose
  // weights also add up to 0.75, is scaled up to 1.
  EXPECT_EQ(Weights(child, 0, 4), (std::vector<float>{0.0f, 0.0f, 0.5f, 0.75f}));
}

TEST_F(GLTFSkinTest, MissingOrWrongInverseBindMatricesBindNothing) {
  struct Case {
    const char* what;
    int32_t result;
  };
  // The result is what ImportSkin returns when called directly; ReadModel still returns 0 in both
  // cases, so a skin that cannot be bound does not fail the file.
  for (const Case& c : {Case{"two matrices for three joints", 3}, Case{"VEC4 floats", -1}}) {
    SCOPED_TRACE(c.what);
    Rig rig;
    const std::vector<float> two = ColumnMajor({S4DMatrix(), S4DMatrix()});
    json skin = json::object();
    rig.Build(json::array({SkinnedQuad(rig.g, {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0},
                                        {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0})}),
              skin);
    // The skin is patched after Build because the joint list needs node indices, which do not
    // exist before it.
    auto& s = rig.g.doc["skins"][0];
    if (c.result == 3) {
      s["inverseBindMatrices"] = rig.g.Floats(two, "MAT4", 16);
      s["joints"] = {rig.root, rig.child, rig.child};
    } else {
      // The same 32 floats are declared as eight VEC4 elements, so the data is long enough and the
      // accessor type alone is wrong.
      s["inverseBindMatrices"] = rig.g.Floats(two, "VEC4", 4);
    }
    // Each round starts from an empty model; otherwise bones of the round before would still be
    // there to be found by name.
    delete importer;
    importer = nullptr;
    delete model;
    model = new S3DModelBuffer;
    ASSERT_EQ(Read(rig.g), 0);
    EXPECT_EQ(Bindings(Bone(u"root")), 0u);
    EXPECT_EQ(Bindings(Bone(u"child")), 0u);
    // The weight table must not be left behind either, not just the binding.
    EXPECT_EQ(Bone(u"child")->GetWeightLength(), 0u);
    EXPECT_EQ(importer->ImportSkin(importer->GetNodeRecord(uint32_t(rig.skinned)), rig.skinned), c.result);
    EXPECT_EQ(Bindings(Bone(u"child")), 0u);
  }
}

TEST_F(GLTFSkinTest, MeshWithoutWeightsBindsNothing) {
  Rig rig;
  // JOINTS_0 is present and WEIGHTS_0 is not. The mesh itself is still imported, as the mesh count
  // below shows.
  rig.Build(json::array({SkinnedQuad(rig.g, {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, {})}), json::object());
  ASSERT_EQ(Read(rig.g), 0);
  ASSERT_EQ(model->GetMeshCount(), 1u);
  EXPECT_EQ(Bindings(Bone(u"root")), 0u);
  EXPECT_EQ(Bindings(Bone(u"child")), 0u);
}

TEST_F(GLTFSkinTest, TwoPrimitivesGiveTwoRangesAndTwoMatrixPairs) {
  Rig rig;
  const std::vector<uint32_t> joints = {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
  rig.Build(json::array({SkinnedQuad(rig.g, joints, {1, 0, 0, 0, 0.8f, 0.2f, 0, 0, 0.6f, 0.4f, 0, 0, 0.4f, 0.6f, 0, 0}),
                         SkinnedQuad(rig.g, joints, {0.3f, 0.7f, 0, 0, 0, 1, 0, 0, 0.1f, 0.9f, 0, 0, 0.5f, 0.5f, 0, 0})}),
            json::object());
  ASSERT_EQ(Read(rig.g), 0);
  ASSERT_EQ(model->GetMeshCount(), 2u);
  // Weight tables run over the positions of all meshes, so the start of each primitive is taken
  // from its record instead of being assumed.
  const uint32_t first1 = uint32_t(model->GetPrimitiveRecord(1)->iFirstPosition);
  const uint32_t first0 = uint32_t(model->GetPrimitiveRecord(0)->iFirstPosition);
  for (const char16_t* name : {u"root", u"child"}) {
    S3DModelBoneSpace* bone = Bone(name);
    uint32_t n = 0;
    const S3DBoneMeshBinding* b = bone->GetBindings(n);
    ASSERT_EQ(n, 2u);
    // Bindings follow the mesh order, one for each primitive.
    EXPECT_EQ(b[0].iMesh, 0);
    EXPECT_EQ(b[1].iMesh, 1);
  }
  EXPECT_EQ(Weights(Bone(u"root"), first0, 4), (std::vector<float>{1.0f, 0.8f, 0.6f, 0.4f}));
  EXPECT_EQ(Weights(Bone(u"root"), first1, 4), (std::vector<float>{0.3f, 0.0f, 0.1f, 0.5f}));
  EXPECT_EQ(Weights(Bone(u"child"), first0, 4), (std::vector<float>{0.0f, 0.2f, 0.4f, 0.6f}));
  EXPECT_EQ(Weights(Bone(u"child"), first1, 4), (std::vector<float>{0.7f, 1.0f, 0.9f, 0.5f}));
}

TEST_F(GLTFSkinTest, JointListedTwiceTakesTheSecondPassAndStrayJointsAreIgnored) {
  Rig rig;
  // Joint numbers 0 and 2 both name the root; 9 and 3 are past the list.
  const std::vector<S4DMatrix> ibm = {Translation(1, 0, 0), Translation(0, -2, 0), Translation(0, 0, 3)};
  rig.Build(json::array({SkinnedQuad(rig.g, {0, 2, 9, 3, 0, 2, 1, 0, 2, 0, 0, 0, 1, 9, 0, 0},
                                      {0.4f, 0.6f, 5, 5, 0.1f, 0.2f, 0.7f, 0, 0.9f, 0, 0, 0, 1, 7, 0, 0})}),
            json::object());
  // With this list a vertex can reach the root under two joint numbers, each with its own inverse
  // bind matrix.
  rig.g.doc["skins"][0]["joints"] = {rig.root, rig.child, rig.root};
  rig.g.doc["skins"][0]["inverseBindMatrices"] = rig.g.Floats(ColumnMajor(ibm), "MAT4", 16);
  ASSERT_EQ(Read(rig.g), 0);
  S3DModelBoneSpace* root = Bone(u"root");
  uint32_t n = 0;
  const S3DBoneMeshBinding* b = root->GetBindings(n);
  ASSERT_EQ(n, 1u);
  // A = T D G IBM2 D^-1 = translation by D (0, 0, 3).
  EXPECT_NEAR(b[0].matrix1.m[2][3], -3.0f, 1e-6);
  // The first pass would leave 1 here, from Translation(1, 0, 0), since D keeps x. Zero shows that
  // the matrix of joint number 2 replaced it.
  EXPECT_NEAR(b[0].matrix1.m[0][3], 0.0f, 1e-6);
  // The passes replace and do not add: vertex 0 has 0.4 under joint 0 and 0.6 under joint 2, and
  // the result is 0.6, not 1.0. The weights 5 and 7 of the stray joints appear nowhere.
  EXPECT_EQ(Weights(root, 0, 4), (std::vector<float>{0.6f, 0.2f, 0.9f, 0.0f}));
  EXPECT_EQ(Weights(Bone(u"child"), 0, 4), (std::vector<float>{0.0f, 0.7f, 0.0f, 1.0f}));
}

TEST_F(GLTFSkinTest, PosedVerticesEqualSkinningTheGltfData) {
  Rig rig;
  // Must stay equal to the positions in SkinnedQuad, since the expected vertices are computed from
  // this copy.
  const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0.5f};
  const std::vector<uint32_t> joints = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const std::vector<float> weights = {1, 0, 0, 0, 0.3f, 0.7f, 0, 0, 0.5f, 0.5f, 0, 0, 0.9f, 0.2f, 0, 0};
  // Binds that are not the inverse rest matrices, so the rest pose moves.
  S4DMatrix ibm0 = Translation(0.5, -1, 0.25), ibm1 = Translation(0, -2, 0);
  // A scale in one matrix and a shear in the other make the result depend on more than offsets, so
  // swapped rows and columns would be noticed.
  ibm0.m[0][0] = 1.5;
  ibm1.m[0][1] = 0.25;
  rig.Build(json::array({SkinnedQuad(rig.g, joints, weights)}), json::object());
  rig.g.doc["skins"][0]["inverseBindMatrices"] = rig.g.Floats(ColumnMajor({ibm0, ibm1}), "MAT4", 16);
  // The skinned node's own transform is left out by glTF skinning.
  rig.g.doc["nodes"][rig.skinned]["translation"] = {0.5, 2, -1};
  // A unit quaternion, as 0.36 + 0.64 = 1. If this transform were applied, all four vertices would
  // be moved away from the expected places.
  rig.g.doc["nodes"][rig.skinned]["rotation"] = {0.6, 0, 0, 0.8};
  ASSERT_EQ(Read(rig.g), 0);
  ASSERT_EQ(model->Rebuild(), 0);

  // glTF: p' = sum of w (G_j IBM_j p), in engine axes D p'.
  const S4DMatrix g[2] = {importer->GetNodeRecord(uint32_t(rig.root))->globalMatrix,
                          importer->GetNodeRecord(uint32_t(rig.child))->globalMatrix};
  // The inverse bind matrix acts on the point first, then the joint's global matrix. Both are
  // still in glTF axes; the change to engine axes comes at the comparison.
  const S4DMatrix skinning[2] = {g[0] * ibm0, g[1] * ibm1};
  const uint32_t n = 4;
  std::vector<S4DFloatVector> out(n), outN(n);
  S3DVertexBufferInterface::MeshInfo info{};
  info.pvVertex = out.data();
  info.pvNormal = outN.data();
  ASSERT_EQ(model->GetMeshInfoAt(info, 0, n, 0, 2), 0);
  for (uint32_t v = 0; v < n; ++v) {
    double want[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      // Joint numbers index the skinning array directly, as the default joint list is root, child.
      const uint32_t j = joints[v * 4 + i];
      // Weights go in as they are: those of vertex 3 add up to 1.1 and are not divided by that
      // sum.
      const double w = weights[v * 4 + i];
      for (int r = 0; r < 3; ++r)
        want[r] += w * (skinning[j].m[r][0] * positions[v * 3] + skinning[j].m[r][1] * positions[v * 3 + 1] +
                        skinning[j].m[r][2] * positions[v * 3 + 2] + skinning[j].m[r][3]);
    }
    // D negates y and z. Vertex 0 lies at the origin with full weight on the root, so it moves to
    // (0.5, 0, 0.25) in glTF and is expected at (0.5, 0, -0.25).
    EXPECT_NEAR(out[v].x, want[0], 1e-5) << v;
    EXPECT_NEAR(out[v].y, -want[1], 1e-5) << v;
    EXPECT_NEAR(out[v].z, -want[2], 1e-5) << v;
  }
}

TEST_F(GLTFSkinTest, ManyJointsOnManyMeshesStayWithinTheBudget) {
  // 200 primitives share one quad; the skin lists the root 200,000 times.
  Rig rig;
  const json quad = SkinnedQuad(rig.g, {0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                {1, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
  rig.Build(json::array(), json::object());
  // Each copy repeats the accessor indices and not the vertex data, so the file stays small while
  // the mesh count grows.
  for (int i = 0; i < 200; ++i) rig.g.doc["meshes"][0]["primitives"].push_back(quad);
  // The parentheses matter: braces would make a list of two numbers. 200 meshes times 200,000
  // joints is 40 million table entries.
  rig.g.doc["skins"][0]["joints"] = std::vector<int>(200000, rig.root);
  ASSERT_EQ(Read(rig.g), 0);
  ASSERT_EQ(model->GetMeshCount(), 200u);
  // The joint tables of every mesh would ask for about 320 MB: the budget
  // of this small file ends the binding early instead.
  EXPECT_EQ(importer->ImportSkin(importer->GetNodeRecord(uint32_t(rig.skinned)), rig.skinned), 3);
  // Some meshes may have been bound before the budget ran out, so the count is limited from above
  // and not fixed.
  EXPECT_LT(Bindings(Bone(u"root")), 200u);
}

}  // namespace
}  // namespace MirelGL
