// The bone model: a two-bone arm bent at its elbow, the weight threshold's
// two paths, the bind pose kept by writing, the "bonjoint" record round
// trip and crafted joints (ranges past the tables, deep trees, cut
// weights). Both heaps end each test as they began.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "e3d_model_test_support.h"
#include "legacy/e3d/e3d_bone_model.h"
#include "support/heap_balance.h"
#include "zsl/e_memory_file.h"
#include "zsl/zsl_bytes.h"

namespace e3d_bone_model_test {

using e3d_test::FullFile;
using e3d_test::FileBytes;
using e3d_test::Text;
using Bone = E3DBonePolygonModel::E3DBoneJoint;
using Vec = E3D_FLOAT_VECTOR;

// The tests fill a model's tables, hang bones on it, set joint rotations and let ApplyBones
// compute the source tables from the bind tables, which hold the unbent pose. Committing vertices
// updates both sets, while bending changes the source tables alone, so the pose can be undone. The
// file tests send joints through memory files, whole, cut short or with altered numbers, and
// expect bad input to be refused.
class E3DBoneModelTest : public e3d_test::ImageHeapBalancedTest {};

// The counts come first because they size the tables that the copies below write into. The data
// goes into the transformed tables, and the commits then carry it to the source and bind tables;
// without them the bones would have no pose to start from.
void SetTables(E3DBonePolygonModel& model, const std::vector<Vec>& vertices, const std::vector<Vec>& normals) {
  ASSERT_EQ(model.SetVertexCount(uint32_t(vertices.size())), 0);
  ASSERT_EQ(model.SetNormalCount(uint32_t(normals.size())), 0);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!vertices.empty()) memcpy(model.transformedVertices, vertices.data(), vertices.size() * sizeof(Vec));
  if (!normals.empty()) memcpy(model.transformedNormals, normals.data(), normals.size() * sizeof(Vec));
  model.CommitVertices(0, uint32_t(vertices.size()));
  model.CommitNormals(0, uint32_t(normals.size()));
}

// Gives the bone the same range for vertices and normals, so a caller whose normal table is
// shorter has to reset the normal range afterwards. The new bone is handed to its parent's
// children or to the model's root joints, and no test deletes it.
Bone* AddBone(E3DBonePolygonModel& model, Bone* parent, const char16_t* name, Vec pivot, uint32_t first,
              const std::vector<float>& weights) {
  auto* bone = new Bone();
  bone->name = EWideString(name, int32_t(std::char_traits<char16_t>::length(name)));
  bone->pivot[0] = pivot.x;
  bone->pivot[1] = pivot.y;
  bone->pivot[2] = pivot.z;
  EXPECT_EQ(bone->SetVertexRange(first, uint32_t(weights.size())), 0);
  EXPECT_EQ(bone->SetNormalRange(first, uint32_t(weights.size())), 0);
  // The flags start at 1 and drop to 0 at the first weight below the threshold. They must agree
  // with the weights, since they choose between moving the whole range rigidly and weighing its
  // vertices; an empty range keeps 1.
  bone->allVerticesFull = bone->allNormalsFull = 1;
  for (size_t i = 0; i < weights.size(); ++i) {
    bone->vertexWeights[uint32_t(i)] = bone->normalWeights[uint32_t(i)] = weights[i];
    if (!E3DBonePolygonModel::IsFullWeight(weights[i])) bone->allVerticesFull = bone->allNormalsFull = 0;
  }
  if (parent) {
    bone->parent = parent;
    parent->children.Add(bone);
  } else {
    model.joints.Add(bone);
  }
  return bone;
}

// A quarter turn about z: (1, 0, 0) goes to (0, 1, 0).
void QuarterTurnZ(E3DModelJoint* joint) {
  // A fresh matrix is the identity, so just the four cells of the x and y axes need setting.
  joint->localRotation = E3D_DOUBLE_MATRIX();
  joint->localRotation.m[0][0] = 0.0;
  joint->localRotation.m[0][1] = -1.0;
  joint->localRotation.m[1][0] = 1.0;
  joint->localRotation.m[1][1] = 0.0;
}

// The coordinates get a small tolerance for the rotation arithmetic, but w has to stay exactly 0.
void ExpectAt(const Vec& v, float x, float y, float z, const char* what) {
  EXPECT_NEAR(v.x, x, 1e-6f) << what;
  EXPECT_NEAR(v.y, y, 1e-6f) << what;
  EXPECT_NEAR(v.z, z, 1e-6f) << what;
  EXPECT_EQ(v.w, 0.0f) << what;
}

// Vertices along x; 5 lies outside every range, 6 is in the forearm's
// range with weight +0.0.
struct Arm {
  E3DBonePolygonModel model;
  // Both pointers refer to bones held by the model and are valid as long as it is. The forearm's
  // range covers vertices 2 to 6, where the weights of 5 and 6 are zero.
  Bone* upper;
  Bone* fore;
  Arm() {
    SetTables(model, {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}, {9, 9, 9, 0}, {5, 0, 0, 0}},
              {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}});
    upper = AddBone(model, nullptr, u"upper", {0, 0, 0, 0}, 0, {1.0f, 1.0f});
    // Vertices 2, 3, 4 and then 5 (+0.0) and 6 (+0.0).
    fore = AddBone(model, upper, u"fore", {2, 0, 0, 0}, 2, {1.0f, 0.5f, 1.0f, 0.0f, 0.0f});
  }
};

TEST_F(E3DBoneModelTest, ElbowBentQuarterTurnMovesOnlyWeightedVertices) {
  Arm arm;
  QuarterTurnZ(arm.fore);
  arm.model.ApplyBones();
  const Vec* v = arm.model.sourceVertices;
  ExpectAt(v[0], 0, 0, 0, "shoulder");
  ExpectAt(v[1], 1, 0, 0, "upper arm");
  ExpectAt(v[2], 2, 0, 0, "elbow, on the pivot");
  // Relative to the pivot (2, 0, 0) the vertex is (1, 0, 0), which turns to (0, 1, 0) and so lands
  // on (2, 1, 0). Half of the way there from (3, 0, 0) is (2.5, 0.5, 0).
  ExpectAt(v[3], 2.5f, 0.5f, 0, "weight 0.5: halfway to (2, 1)");
  ExpectAt(v[4], 2, 2, 0, "hand, turned with the forearm");
  ExpectAt(v[5], 9, 9, 9, "in no range");
  ExpectAt(v[6], 5, 0, 0, "+0.0 leaves it unbound");
  const Vec* n = arm.model.sourceNormals;
  ExpectAt(n[4], 0, 1, 0, "normal turned, not moved");
  ExpectAt(n[3], 0.5f, 0.5f, 0, "normal halfway, not renormalised");
  ExpectAt(n[0], 1, 0, 0, "upper arm normal");
  // The parent's turn does not carry the child's range.
  QuarterTurnZ(arm.upper);
  // With the forearm back at the identity, any movement of its vertices could come only from the
  // parent. Each ApplyBones starts from the bind pose, so the earlier bend does not add up with
  // this one.
  arm.fore->localRotation = E3D_DOUBLE_MATRIX();
  arm.model.ApplyBones();
  ExpectAt(v[1], 0, 1, 0, "upper arm turned about the shoulder");
  ExpectAt(v[4], 4, 0, 0, "the forearm's range stays: bones do not compose");
  // Identity everywhere gives the bind pose back exactly.
  arm.upper->localRotation = E3D_DOUBLE_MATRIX();
  arm.model.ApplyBones();
  // The comparison is bit for bit: an identity rotation must not bring in rounding, not even for
  // the vertex with weight 0.5.
  EXPECT_EQ(memcmp(arm.model.sourceVertices, arm.model.bindVertices.Data(), 7 * sizeof(Vec)), 0);
  EXPECT_EQ(memcmp(arm.model.sourceNormals, arm.model.bindNormals.Data(), 7 * sizeof(Vec)), 0);
}

TEST_F(E3DBoneModelTest, FullWeightThresholdChoosesTheRigidOrTheRunPath) {
  EXPECT_TRUE(E3DBonePolygonModel::IsFullWeight(0.9998f));
  // This value is 4095/4096 exactly and still counts as full, while 0.99975, just below it, does
  // not.
  EXPECT_TRUE(E3DBonePolygonModel::IsFullWeight(0.999755859375f));
  EXPECT_FALSE(E3DBonePolygonModel::IsFullWeight(0.99975f));
  EXPECT_FALSE(E3DBonePolygonModel::IsFullWeight(-2.0f));
  EXPECT_TRUE(E3DBonePolygonModel::IsUnbound(0.0f));
  // Negative zero compares equal to 0.0f, so telling the two apart needs a look at the sign or the
  // bits, not a plain comparison.
  EXPECT_FALSE(E3DBonePolygonModel::IsUnbound(-0.0f));
  const struct {
    float weight;
    float expectedX;  // vertex (3, 0, 0) turned a quarter about (2, 0, 0) towards (2, 1, 0)
    const char* what;
  } cases[] = {
      {0.9998f, 2.0f, "full: moved rigidly, weight not looked at"},
      {0.9997f, 3.0f - 0.9997f, "below the threshold: 99.97 % of the way"},
      {-1.0f, 4.0f, "negative: away from the bone's transform"},
  };
  for (const auto& c : cases) {
    E3DBonePolygonModel model;
    SetTables(model, {{3, 0, 0, 0}, {3, 0, 0, 0}}, {});
    // The first weight is full in each case, so the second alone decides the path, and vertex 0
    // must reach (2, 1, 0) on either one. Vertex 1 ends at x = 3 - weight when weighed: 2.0003 for
    // 0.9997 and 4 for -1.
    Bone* bone = AddBone(model, nullptr, u"b", {2, 0, 0, 0}, 0, {1.0f, c.weight});
    // This model has no normals, so the normal range that AddBone set is emptied.
    bone->SetNormalRange(0, 0);
    QuarterTurnZ(bone);
    model.ApplyBones();
    EXPECT_EQ(bone->allVerticesFull, E3DBonePolygonModel::IsFullWeight(c.weight) ? 1 : 0) << c.what;
    ExpectAt(model.sourceVertices[0], 2, 1, 0, c.what);
    EXPECT_NEAR(model.sourceVertices[1].x, c.expectedX, 1e-6f) << c.what;
  }
}

E3D_SURFACE_ATTRIBUTE* Surface(E3DPolygonModel& model) {
  const int32_t p[6] = {1, 2, 3, 4, 5, 6};
  return model.AddColorSurface(0x112233, 0, 0, p, 0, 0.0f);
}

// Writing also puts the model back into its bind pose, so a bent model is no longer bent after
// this call.
FileBytes WriteBone(E3DBonePolygonModel& model) {
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(Text(model.WriteModelFile(&file)), "0");
  return FileBytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

uintptr_t ReadBone(E3DBonePolygonModel& model, FileBytes bytes) {
  EMemoryFile file;
  file.Attach(bytes.data(), uint32_t(bytes.size()));
  return model.ReadModelFile(&file);
}

TEST_F(E3DBoneModelTest, FileRoundTripKeepsJointsAndWritesTheBindPose) {
  E3DBonePolygonModel model;
  ASSERT_NE(model.AddGridMesh(Surface(model), 2, 2, E3DPolygonModel::meshComputeNormals, nullptr, nullptr, nullptr,
                              nullptr),
            nullptr);
  ASSERT_EQ(model.vertexCount, 9u);
  ASSERT_EQ(model.bindVertices.Count(), 9u);
  EXPECT_EQ(memcmp(model.bindVertices.Data(), model.sourceVertices, 9 * sizeof(Vec)), 0);
  // The ranges are 0 to 2 for the root, 3 to 6 for its child and 6 for the second root, so two
  // bones share vertex 6. The nameless bone has an empty range.
  Bone* root = AddBone(model, nullptr, u"root", {0, 0, 0, 0}, 0, {1.0f, 1.0f, 1.0f});
  Bone* child = AddBone(model, root, u"\U0001F9B4child", {1, 1, 0, 0}, 3, {0.25f, 0.0f, -0.5f, 1.0f});
  AddBone(model, child, u"", {0, 0, 0, 0}, 8, {});
  AddBone(model, nullptr, u"second root", {0, 0, 0, 0}, 6, {0.75f});
  const FileBytes bind = WriteBone(model);
  QuarterTurnZ(child);
  model.ApplyBones();
  // Shows that the bend really moved vertices; otherwise the equal files below would prove
  // nothing.
  EXPECT_NE(memcmp(model.bindVertices.Data(), model.sourceVertices, 9 * sizeof(Vec)), 0);
  EXPECT_EQ(WriteBone(model), bind) << "the file holds the bind pose";
  EXPECT_EQ(memcmp(model.bindVertices.Data(), model.sourceVertices, 9 * sizeof(Vec)), 0) << "and so do the tables";

  E3DBonePolygonModel back;
  ASSERT_EQ(Text(ReadBone(back, bind)), "0");
  EXPECT_EQ(WriteBone(back), bind);
  ASSERT_EQ(back.joints.GetCount(), 2u);
  // The length counts UTF-16 units: the first character takes two, plus five for the word after
  // it.
  Bone* found = back.FindJoint(EWideString(u"\U0001F9B4child", 7));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->parent, back.joints.GetAt(0));
  EXPECT_EQ(found->firstVertex, 3u);
  EXPECT_EQ(found->vertexSpan, 4u);
  EXPECT_EQ(found->vertexWeights[2], -0.5f);
  EXPECT_EQ(found->allVerticesFull, 0);
  EXPECT_EQ(back.joints.GetAt(0)->allVerticesFull, 1);
  EXPECT_EQ(back.FindJoint(EWideString(u"", 0)), found->children.GetAt(0));
  // Names must match as a whole, so the tail of the longer name finds nothing.
  EXPECT_EQ(back.FindJoint(EWideString(u"child", 5)), nullptr);
  EXPECT_EQ(back.FindJoint(EWideString(u"second root", 11)), back.joints.GetAt(1));
  // Reading again replaces everything.
  ASSERT_EQ(Text(ReadBone(back, bind)), "0");
  EXPECT_EQ(back.joints.GetCount(), 2u);
}

TEST_F(E3DBoneModelTest, EveryCutWriteOfTheJointsFails) {
  E3DBonePolygonModel model;
  ASSERT_NE(model.AddGridMesh(Surface(model), 1, 1, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  Bone* root = AddBone(model, nullptr, u"root", {0, 0, 0, 0}, 0, {1.0f, 0.5f});
  AddBone(model, root, u"leaf", {0, 0, 0, 0}, 2, {1.0f});
  const FileBytes whole = WriteBone(model);
  const size_t joints = e3d_test::RecordData(whole, "bonjoint");
  // The cuts start 16 bytes ahead of the record's data, so they also strike before the joints
  // themselves. Steps of three keep the number of full model writes down.
  for (uint32_t room = uint32_t(joints) - 16; room < whole.size(); room += 3) {
    FullFile file;
    file.Create(0);
    file.room = room;
    EXPECT_NE(Text(model.WriteModelFile(&file)), "0") << room;
  }
  // The joint on its own, cut at every byte.
  EMemoryFile full;
  full.Create(0);
  ASSERT_EQ(root->WriteJoint(&full), 0);
  for (uint32_t room = 0; room < full.GetLength(); ++room) {
    FullFile file;
    file.Create(0);
    file.room = room;
    EXPECT_EQ(root->WriteJoint(&file), 1) << room;
  }
}

// A joint entry as bytes.
void PutJoint(FileBytes& out, uint32_t nameUnits, uint32_t first, uint32_t count, uint32_t weightsGiven,
              uint32_t children) {
  auto put = [&](uint32_t v) {
    uint8_t b[4];
    zslStore32(b, v);
    out.insert(out.end(), b, b + 4);
  };
  // An entry is the name length, the name, three pivot numbers, the first vertex, the vertex
  // count, the weights, an empty normal range and the child count. Children follow as entries of
  // their own.
  put(nameUnits);
  // Lengths of 64 and more are announced without any name bytes, which lets a case claim a huge
  // name in a small record.
  out.insert(out.end(), size_t{nameUnits < 64 ? nameUnits : 0} * 2, 'a');
  for (int i = 0; i < 3; ++i) put(0);
  put(first);
  put(count);
  // The weights present are counted apart from the announced count, so an entry can promise more
  // than it holds. The value written is 1.0f.
  for (uint32_t i = 0; i < weightsGiven; ++i) put(0x3F800000);
  put(0);
  put(0);
  put(children);
}

uintptr_t ReadJointBytes(FileBytes bytes, uint32_t vertices, uint32_t normals) {
  EMemoryFile file;
  file.Attach(bytes.data(), uint32_t(bytes.size()));
  Bone bone;
  return bone.ReadJoint(&file, vertices, normals);
}

TEST_F(E3DBoneModelTest, CraftedJointsAreRefused) {
  struct Case {
    const char* what;
    FileBytes bytes;
    uintptr_t expected;
  };
  std::vector<Case> cases;
  auto one = [](uint32_t name, uint32_t first, uint32_t count, uint32_t given, uint32_t children) {
    FileBytes b;
    PutJoint(b, name, first, count, given, children);
    return b;
  };
  // With tables of four, 2 + 2 = 4 just fits, and 3 + 2 = 5 in the next case does not.
  cases.push_back({"a range inside the tables", one(3, 2, 2, 2, 0), 0});
  cases.push_back({"a range past the vertex table", one(3, 3, 2, 2, 0), 1});
  // In 32 bits 0xFFFFFFFF + 2 is 1, which a check on the plain sum would let through.
  cases.push_back({"a range whose end wraps", one(3, 0xFFFFFFFFu, 2, 2, 0), 1});
  cases.push_back({"weights cut short", one(3, 0, 3, 2, 0), 1});
  // At four bytes a weight this count comes to 2^32 bytes, which is 0 in 32-bit arithmetic.
  cases.push_back({"a weight count past the record", one(3, 0, 0x40000000u, 0, 0), 1});
  cases.push_back({"a name past the record", one(0x7FFFFFFFu, 0, 0, 0, 0), 1});
  cases.push_back({"children announced, none there", one(0, 0, 0, 0, 2), 1});
  cases.push_back({"a child count past the record", one(0, 0, 0, 0, 0xFFFFFFFFu), 1});
  for (uint32_t depth : {256u, 257u, 10000u}) {
    FileBytes chain;
    // Each entry but the last announces one child. Depth 256 is the deepest accepted; the limit
    // keeps a small file from driving the nested reads arbitrarily deep.
    for (uint32_t i = 0; i < depth; ++i) PutJoint(chain, 0, 0, 0, 0, i + 1 < depth ? 1 : 0);
    cases.push_back({depth == 256 ? "a chain 256 deep" : "a chain deeper than 256", chain, depth == 256 ? 0u : 1u});
  }
  for (const Case& c : cases) EXPECT_EQ(ReadJointBytes(c.bytes, 4, 4), c.expected) << c.what;
  // A whole entry cut at every byte.
  FileBytes tree;
  PutJoint(tree, 2, 0, 2, 2, 1);
  PutJoint(tree, 1, 1, 1, 1, 0);
  // The whole tree has to load first, so that the failures below can be put down to the cuts.
  ASSERT_EQ(ReadJointBytes(tree, 4, 4), 0u);
  for (size_t cut = 0; cut < tree.size(); ++cut)
    EXPECT_EQ(ReadJointBytes(FileBytes(tree.begin(), tree.begin() + long(cut)), 4, 4), 1u) << cut;
}

// The record in a model file: a range past the model's table fails the
// read; a later "model   " record that shrinks the tables leaves a bone
// that no longer fits without effect instead of writing past them.
TEST_F(E3DBoneModelTest, BoneRangesAreCheckedAgainstTheModel) {
  E3DBonePolygonModel model;
  ASSERT_NE(model.AddGridMesh(Surface(model), 1, 1, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  Bone* bone = AddBone(model, nullptr, u"b", {0, 0, 0, 0}, 2, {1.0f, 1.0f});
  bone->SetNormalRange(0, 0);
  FileBytes bytes = WriteBone(model);
  E3DBonePolygonModel back;
  ASSERT_EQ(Text(ReadBone(back, bytes)), "0");
  // The range's first vertex in the file: record data, count, name length, name, pivot.
  const size_t first = e3d_test::RecordData(bytes, "bonjoint") + 4 + 4 + 2 + 12;
  // Confirms that the offset really points at the range's first vertex before it is overwritten.
  // The new 3 with a count of 2 ends at 5, past the four vertices.
  ASSERT_EQ(zslLoad32(bytes.data() + first), 2u);
  zslStore32(bytes.data() + first, 3);
  EXPECT_EQ(Text(ReadBone(back, bytes)), "1");
  // The joint loaded by the earlier successful read is gone too: a failed read leaves no joints
  // behind.
  EXPECT_EQ(back.joints.GetCount(), 0u);

  QuarterTurnZ(bone);
  // The bone does not know the model's table size, so it accepts this range; ApplyBones is where
  // it gets checked against the vertices.
  model.joints.GetAt(0)->SetVertexRange(3, 2);
  model.ApplyBones();  // 3 + 2 > 4 vertices: nothing moves
  EXPECT_EQ(memcmp(model.sourceVertices, model.bindVertices.Data(), 4 * sizeof(Vec)), 0);
  EXPECT_EQ(bone->SetVertexRange(0xFFFFFFFFu, 2), 1);
  // A refused range leaves the previous one in place.
  EXPECT_EQ(bone->firstVertex, 3u);
}

TEST_F(E3DBoneModelTest, CommitsKeepTheBindTablesInStep) {
  E3DBonePolygonModel model;
  SetTables(model, {{1, 2, 3, 0}, {4, 5, 6, 0}}, {{0, 0, 1, 0}});
  model.transformedVertices[1] = {7, 8, 9, 0};
  model.CommitVertices(1, 2);  // past the end: nothing
  // The commit asked for vertices 1 and 2 of a table of two, and it is dropped whole: even vertex
  // 1, which exists, keeps its old value.
  EXPECT_EQ(model.bindVertices[1].x, 4.0f);
  model.CommitVertices(1, 1);
  EXPECT_EQ(model.bindVertices[1].x, 7.0f);
  EXPECT_EQ(model.sourceVertices[1].x, 7.0f);
  ASSERT_EQ(model.SetVertexCount(3), 0);
  EXPECT_EQ(model.bindVertices.Count(), 3u);
  // Growing the table keeps the committed values and fills the new vertex with zeros.
  EXPECT_EQ(model.bindVertices[1].z, 9.0f);
  EXPECT_EQ(model.bindVertices[2].x, 0.0f);
  model.DeleteContents();
  EXPECT_EQ(model.bindVertices.Data(), nullptr);
  EXPECT_EQ(model.bindNormals.Data(), nullptr);
}

}  // namespace
