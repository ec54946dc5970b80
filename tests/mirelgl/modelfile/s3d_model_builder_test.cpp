// The model builder: records copied in, the building pass into a model,
// and normal smoothing against a plain comparison of every pair of
// triangles.
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_builder.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"

namespace MirelGL {
namespace s3d_model_builder_test {

using Primitive = S3DModelBuilder::Primitive;

// A builder whose reading pass answers a set result.
class TestBuilder : public S3DModelBuilder {
 public:
  // The answer is whatever the test put in result; the file is ignored. Zero lets ReadModel go on
  // to build the model, while a non-zero value goes back to the caller with nothing built.
  int32_t ReadModelFile(MSystem::SFileInterface*, MSystem::SParserErrorInterface* errors) override {
    sawErrors = errors != nullptr;
    return result;
  }
  int32_t result = 0;
  // Records whether the reading pass was handed an error interface, even where the caller of
  // ReadModel gave none.
  bool sawErrors = false;
};

// The smoothing as first described: every pair of triangles compared.
void QuadraticSmooth(Primitive& p, double cosThreshold) {
  struct V {
    double x, y, z;
  };
  std::vector<uint32_t> list;
  uint32_t n = 0;
  if (p.kind == 0) {
    n = p.primitiveCount;
    for (uint32_t i = 0; i < 3 * n; ++i) list.push_back(static_cast<uint32_t>(p.indices[i]));
  } else {
    n = p.primitiveCount;
    for (uint32_t i = 0; i < n; ++i) {
      list.push_back(i);
      // Odd strip triangles swap their last two corners to keep the winding: triangle 0 is 0, 1, 2
      // and triangle 1 is 1, 3, 2. Unswapped, every second normal of a flat strip would point the
      // opposite way.
      list.push_back(i & 1 ? i + 2 : i + 1);
      list.push_back(i & 1 ? i + 1 : i + 2);
    }
  }
  // A zero vector comes back unchanged instead of being divided by zero. A triangle without area
  // thus has the face normal (0, 0, 0), whose dot product with the others is 0, so it joins its
  // neighbours only when the threshold is 0 or less.
  const auto norm = [](V v) {
    const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0 ? V{v.x / l, v.y / l, v.z / l} : v;
  };
  const auto pos = [&](uint32_t t, uint32_t c) { return p.positions[list[3 * t + c]]; };
  // Positions match by exact value and w is left out, so separate vertices at the same place count
  // as one point for smoothing.
  const auto same = [](const S4DFloatVector& a, const S4DFloatVector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
  std::vector<V> face(n);
  for (uint32_t t = 0; t < n; ++t) {
    const S4DFloatVector p0 = pos(t, 0), p1 = pos(t, 1), p2 = pos(t, 2);
    const V a{double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
    const V b{double(p2.x) - p0.x, double(p2.y) - p0.y, double(p2.z) - p0.z};
    face[t] = norm(V{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x});
  }
  std::vector<V> corner(3 * n);
  for (uint32_t t = 0; t < n; ++t)
    for (uint32_t c = 0; c < 3; ++c) corner[3 * t + c] = face[t];
  // Each pair is visited once, with t below i, and adds to both sides. A corner therefore receives
  // the other faces in rising triangle order after its own. Floating-point sums depend on that
  // order, and the byte comparison in the test could notice another one.
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t t = 0; t < i; ++t)
      for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t k = 0; k < 3; ++k) {
          // The break further down ends the search at the first corner of i that lies on this
          // position, whether or not the angle passed. If triangle i has two corners at that
          // place, corner c of t still takes face i only once.
          if (!same(pos(t, c), pos(i, k))) continue;
          // Both normals have unit length, so the dot product is the cosine of the angle between
          // the faces. A smaller angle gives a larger cosine, hence the threshold as a lower
          // bound.
          const double d = face[i].x * face[t].x + face[i].y * face[t].y + face[i].z * face[t].z;
          if (cosThreshold <= d) {
            V& a = corner[3 * t + c];
            a = V{a.x + face[i].x, a.y + face[i].y, a.z + face[i].z};
            V& b = corner[3 * i + k];
            b = V{b.x + face[t].x, b.y + face[t].y, b.z + face[t].z};
          }
          break;
        }
  for (V& v : corner) v = norm(v);
  const uint32_t count = p.vertexCount;
  p.normals.SetLength(count);
  // Corners sharing a vertex overwrite each other here, so the vertex ends up with the normal of
  // the last one. The next loop finds the corners that disagree and moves them to added vertices.
  for (uint32_t t = 0; t < 3 * n; ++t)
    p.normals[list[t]] = S4DFloatVector{float(corner[t].x), float(corner[t].y), float(corner[t].z), p.normals[list[t]].w};
  std::vector<S4DFloatVector> np, nn;
  for (uint32_t t = 0; t < 3 * n; ++t) {
    const S4DFloatVector c{float(corner[t].x), float(corner[t].y), float(corner[t].z), 0.0f};
    const S4DFloatVector have = p.normals[list[t]];
    if (have.x == c.x && have.y == c.y && have.z == c.z && have.w == 0.0f) continue;
    const S4DFloatVector q = p.positions[list[t]];
    uint32_t k = 0;
    // np and nn run in parallel. A corner reuses an added vertex when both position and normal
    // match, so the two triangles of a flat face share one instead of adding two.
    for (; k < np.size(); ++k)
      if (same(np[k], q) && same(nn[k], c)) break;
    if (k == np.size()) {
      np.push_back(S4DFloatVector{q.x, q.y, q.z, 0});
      nn.push_back(c);
    }
    list[t] = count + k;
  }
  for (size_t k = 0; k < np.size(); ++k) {
    p.positions.Add(np[k]);
    p.normals.Add(nn[k]);
  }
  p.vertexCount = p.positions.GetLength();
  // A strip's order is implied by its vertex numbers and cannot point at appended vertices, so any
  // addition turns the primitive into an indexed list. Without one, kind and indices stay as they
  // were.
  if (!np.empty()) {
    p.kind = 0;
    p.indices.SetLength(3 * n);
    for (uint32_t t = 0; t < 3 * n; ++t) p.indices[t] = static_cast<int32_t>(list[t]);
  }
}

class ModelBuilderTest : public HeapBalancedTest {};

void AddCube(S3DModelBuilder& builder) {
  std::vector<S4DFloatVector> v;
  for (int i = 0; i < 8; ++i) v.push_back(S4DFloatVector{float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1), 0});
  // Two triangles per face, wound outwards.
  const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<uint32_t> index;
  for (const auto& f : faces) {
    for (uint32_t k : {f[0], f[1], f[2], f[0], f[2], f[3]}) index.push_back(k);
  }
  ASSERT_NE(builder.AddIndexedTriangleList(nullptr, 0, 12, 8, v.data(), nullptr, nullptr, nullptr, index.data()), nullptr);
}

TEST_F(ModelBuilderTest, CubeSmoothedAtThirtyAndAtAHundredDegrees) {
  TestBuilder sharp, round;
  AddCube(sharp);
  AddCube(round);
  Primitive* a = sharp.GetPrimitives().GetAt(0);
  Primitive* b = round.GetPrimitives().GetAt(0);
  // Faces of a cube meet at 90 degrees, a dot product of 0. The cosine of 30 degrees is about
  // 0.87, so only the two halves of a face join; the cosine of 100 degrees is about -0.17, so all
  // faces at a corner do.
  a->SmoothNormals(std::cos(30.0 * M_PI / 180.0));
  b->SmoothNormals(std::cos(100.0 * M_PI / 180.0));
  // Three faces meet at each of the 8 positions. One normal fits on the existing vertex and the
  // other two need added ones: 8 + 2 * 8 = 24.
  EXPECT_EQ(a->vertexCount, 24u);
  for (uint32_t t = 0; t < 12; ++t) {
    // Each corner's normal is its face's: one axis, length 1.
    const S4DFloatVector& n = a->normals[static_cast<uint32_t>(a->indices[3 * t])];
    EXPECT_FLOAT_EQ(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0f) << t;
  }
  EXPECT_EQ(b->vertexCount, 8u);
  for (uint32_t v = 0; v < 8; ++v) {
    // The sum of the face normals of every triangle at the corner (two
    // triangles of a face count twice): unit length, away from the centre
    // along all three axes.
    const S4DFloatVector& nv = b->normals[v];
    EXPECT_NEAR(nv.x * nv.x + nv.y * nv.y + nv.z * nv.z, 1.0f, 1e-6) << v;
    EXPECT_GT((b->positions[v].x - 0.5f) * nv.x, 0.0f) << v;
    EXPECT_GT((b->positions[v].y - 0.5f) * nv.y, 0.0f) << v;
    EXPECT_GT((b->positions[v].z - 0.5f) * nv.z, 0.0f) << v;
  }
}

TEST_F(ModelBuilderTest, HashedSmoothingEqualsThePairwiseComparison) {
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    // A grid with few distinct heights, vertices duplicated at random, and
    // a strip now and then.
    const uint32_t w = 6 + random() % 6, h = 5 + random() % 6;
    std::vector<S4DFloatVector> v;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) v.push_back(S4DFloatVector{float(x), float(y), float(random() % 3) * 0.5f, 0});
    std::vector<uint32_t> index;
    for (uint32_t y = 0; y + 1 < h; ++y)
      for (uint32_t x = 0; x + 1 < w; ++x) {
        const uint32_t a = y * w + x, b = a + 1, c = a + w, d = c + 1;
        // k is a copy, so pointing it at a duplicate changes this one corner only. Roughly one
        // corner in five gets a new vertex at an unchanged position, which smoothing must still
        // treat as the same point.
        for (uint32_t k : {a, b, d, a, d, c}) {
          if (random() % 5 == 0) {
            v.push_back(v[k]);
            k = static_cast<uint32_t>(v.size() - 1);
          }
          index.push_back(k);
        }
      }
    TestBuilder hashed, direct;
    // Rounds 3, 7 and 11 are strips. The same remainder picks the angle below, 10, 40, 70 or 100
    // degrees, so strips are smoothed at 100 only.
    const bool strip = round % 4 == 3;
    for (S3DModelBuilder* b : {static_cast<S3DModelBuilder*>(&hashed), static_cast<S3DModelBuilder*>(&direct)}) {
      if (strip) {
        ASSERT_NE(b->AddTriangleStrip(nullptr, 0, static_cast<uint32_t>(v.size() - 2), v.data(), nullptr, nullptr, nullptr),
                  nullptr);
      } else {
        ASSERT_NE(b->AddIndexedTriangleList(nullptr, 0, static_cast<uint32_t>(index.size() / 3),
                                            static_cast<uint32_t>(v.size()), v.data(), nullptr, nullptr, nullptr,
                                            index.data()),
                  nullptr);
      }
    }
    const double threshold = std::cos((10.0 + 30.0 * (round % 4)) * M_PI / 180.0);
    Primitive* a = hashed.GetPrimitives().GetAt(0);
    Primitive* b = direct.GetPrimitives().GetAt(0);
    a->SmoothNormals(threshold);
    QuadraticSmooth(*b, threshold);
    // The sizes must agree before the contents are compared, because the lengths below come from a
    // alone and could otherwise run past the arrays of b.
    ASSERT_EQ(a->kind, b->kind) << round;
    ASSERT_EQ(a->vertexCount, b->vertexCount) << round;
    ASSERT_EQ(a->indices.GetLength(), b->indices.GetLength()) << round;
    EXPECT_EQ(std::memcmp(a->normals.GetData(), b->normals.GetData(), 16 * a->vertexCount), 0) << round;
    EXPECT_EQ(std::memcmp(a->positions.GetData(), b->positions.GetData(), 16 * a->vertexCount), 0) << round;
    if (a->indices.GetLength()) {
      EXPECT_EQ(std::memcmp(a->indices.GetData(), b->indices.GetData(), 4 * a->indices.GetLength()), 0) << round;
    }
  }
}

TEST_F(ModelBuilderTest, SmoothingAgreesWithAssimpOnMeshesWithoutSeams) {
  // A bumpy grid, every triangle with vertices of its own (so Assimp sees
  // the corners as this builder does), smoothed at several angles.
  std::mt19937 random(11);
  const uint32_t side = 9;
  std::vector<S4DFloatVector> grid;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x)
      grid.push_back(S4DFloatVector{float(x), float(y), float(random() % 4) * 0.4f, 0});
  std::vector<S4DFloatVector> corners;
  for (uint32_t y = 0; y + 1 < side; ++y)
    for (uint32_t x = 0; x + 1 < side; ++x) {
      const uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
      for (uint32_t k : {a, b, d, a, d, c}) corners.push_back(grid[k]);
    }
  std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(corners.size()) +
                    "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                    std::to_string(corners.size() / 3) + "\nproperty list uchar int vertex_indices\nend_header\n";
  // Copies x, y and z as they lie in memory and leaves out w, matching the three float properties
  // of the header. The header names little-endian, so the host must store floats that way.
  for (const S4DFloatVector& p : corners) ply.append(reinterpret_cast<const char*>(&p), 12);
  std::vector<uint32_t> index(corners.size());
  for (uint32_t i = 0; i < index.size(); ++i) index[i] = i;
  for (uint32_t t = 0; t < index.size() / 3; ++t) {
    ply.push_back(3);
    ply.append(reinterpret_cast<const char*>(&index[3 * t]), 12);
  }
  for (float degrees : {20.0f, 45.0f, 80.0f}) {
    Assimp::Importer importer;
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, degrees);
    // The importer owns the scene, so mesh is valid only within this turn of the loop. Joining
    // equal vertices is not requested, which keeps one vertex per corner for the comparison by
    // number.
    const aiScene* scene = importer.ReadFileFromMemory(ply.data(), ply.size(), aiProcess_GenSmoothNormals, "ply");
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    const aiMesh* mesh = scene->mMeshes[0];
    ASSERT_EQ(mesh->mNumVertices, corners.size());
    ASSERT_NE(mesh->mNormals, nullptr);
    TestBuilder builder;
    Primitive* p = builder.AddIndexedTriangleList(nullptr, 0, static_cast<uint32_t>(index.size() / 3),
                                                  static_cast<uint32_t>(corners.size()), corners.data(), nullptr,
                                                  nullptr, nullptr, index.data());
    ASSERT_NE(p, nullptr);
    p->SmoothNormals(std::cos(double(degrees) * M_PI / 180.0));
    ASSERT_EQ(p->vertexCount, corners.size()) << degrees;  // no corner needed a vertex of its own
    uint32_t near = 0;
    for (uint32_t v = 0; v < mesh->mNumVertices; ++v) {
      // Assimp keeps the importer's vertex order.
      const aiVector3D& n = mesh->mNormals[v];
      const S4DFloatVector& m = p->normals[v];
      if (std::fabs(n.x - m.x) <= 1e-5f && std::fabs(n.y - m.y) <= 1e-5f && std::fabs(n.z - m.z) <= 1e-5f) ++near;
    }
    EXPECT_EQ(near, mesh->mNumVertices) << degrees;
  }
}

TEST_F(ModelBuilderTest, StripsAndBadIndicesWhenSmoothing) {
  TestBuilder builder;
  const S4DFloatVector v[4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}};
  Primitive* strip = builder.AddTriangleStrip(nullptr, 0, 2, v, nullptr, nullptr, nullptr);
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->vertexCount, 4u);
  EXPECT_EQ(strip->indices.GetLength(), 0u);
  strip->SmoothNormals(1.0);  // coplanar and consistently wound: stays a strip
  EXPECT_EQ(strip->kind, 1);
  EXPECT_EQ(strip->vertexCount, 4u);
  // 99 lies past the four vertices. The builder still accepts the list, and smoothing must leave
  // that index as it was.
  const uint32_t bad[6] = {0, 1, 2, 0, 2, 99};
  Primitive* list = builder.AddIndexedTriangleList(nullptr, 0, 2, 4, v, nullptr, nullptr, nullptr, bad);
  ASSERT_NE(list, nullptr);
  list->SmoothNormals(0.5);
  EXPECT_EQ(list->indices[5], 99);
  EXPECT_EQ(builder.AddIndexedTriangleList(nullptr, 0, 1, 3, nullptr, nullptr, nullptr, nullptr, bad), nullptr);
  EXPECT_EQ(builder.AddIndexedTriangleList(nullptr, 0, 1, 3, v, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(ModelBuilderTest, BuildingFillsTheModelInOrder) {
  TestBuilder builder;
  auto* material = new S3DMaterial;
  ASSERT_EQ(builder.GetMaterialLibrary().AddNewMaterialAs(u"mat", material), 0);
  const S4DFloatVector v[4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}};
  const S4DFloatVector n[4] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  const uint32_t index[3] = {0, 1, 2};
  ASSERT_NE(builder.AddIndexedTriangleList(material, 0, 1, 3, v, n, nullptr, nullptr, index), nullptr);
  ASSERT_NE(builder.AddTriangleStrip(material, 0, 2, v, n, nullptr, nullptr), nullptr);
  auto* group = new S3DModelBuilder::MeshGroup;
  group->iFirstPrimitive = 1;
  group->countPrimitive = 1;
  group->centre[2] = 3;
  builder.GetMeshGroups().Insert(u"g", group);
  auto* target = new S3DModelBuilder::MorphTarget;
  target->vertexCount = 3;
  target->positions.SetLength(3);
  target->name = u"m";
  target->primitives.Add(0);
  // Only primitives 0 and 1 exist. The number 5 must not make the build fail, and primitive 0
  // still receives the morph.
  target->primitives.Add(5);
  builder.GetMorphTargets().Add(target);
  const auto bone = [&](const char16_t* name, const char16_t* parent) {
    auto* entry = new S3DModelBuilder::BoneEntry;
    entry->name = name;
    entry->description.parentName = parent;
    builder.GetBones().Add(entry);
    return entry;
  };
  S3DModelBuilder::BoneEntry* root = bone(u"root", u"");
  root->description.flags = 0x100;
  // Slot 5 comes out of the model as hardness. Attenuation is not set here, so the 0.995 read back
  // later is the value it has when left alone.
  root->description.physics[5] = 0.25;
  auto* weights = new BoneWeightEntry;
  weights->iPrimitive = 1;
  for (float w : {0.5f, 1.0f, 0.0f, 0.25f}) weights->weights.Add(w);
  weights->inverseMatrix[0] = 2;
  root->description.weightEntries.Add(weights);
  bone(u"child", u"root");
  // Hard cases for parent names: one that is not in the list, then two bones that name each other,
  // where p also comes before its parent. The build must leave the first without a parent and cut
  // the loop of the other two.
  bone(u"lost", u"nobody");
  bone(u"p", u"q");
  bone(u"q", u"p");

  // A failed reading pass leaves the model alone.
  S3DModelBuffer model;
  test_support::MemoryFile file;
  builder.result = 3;
  EXPECT_EQ(builder.ReadModel(&model, &file), 3);
  EXPECT_TRUE(builder.sawErrors);
  EXPECT_EQ(model.GetPrimitiveRecordCount(), 0u);
  builder.result = 0;
  ASSERT_EQ(builder.ReadModel(&model, &file), 0);

  ASSERT_EQ(model.GetPrimitiveRecordCount(), 2u);
  EXPECT_EQ(model.GetPrimitiveRecord(1)->typePrimitive, 5);
  EXPECT_EQ(model.GetPrimitiveRecord(1)->countVertex, 4u);
  EXPECT_EQ(model.GetPrimitiveRecord(0)->pMaterial, material);
  EXPECT_EQ(model.GetMaterialLibrary().GetMaterialAs(u"mat", true), material);
  ASSERT_NE(model.GetMeshGroupAs(u"g"), nullptr);
  EXPECT_EQ(model.GetMeshGroupAs(u"g")->centre[2], 3.0);
  EXPECT_NE(model.GetMorphTargetAs(u"m"), nullptr);
  EXPECT_EQ(model.GetPrimitiveRecord(0)->FindMorphTargetName(u"m"), 0);
  EXPECT_EQ(model.GetBoneCount(), 5u);
  S3DModelBoneSpace* r = model.GetBoneAs(u"root");
  EXPECT_EQ(r->GetParentSpace(), &model.GetRootBone());
  EXPECT_EQ(model.GetBoneAs(u"child")->GetParentSpace(), r);
  EXPECT_EQ(model.GetBoneAs(u"lost")->GetParentSpace(), nullptr);
  S3DModelBoneSpace* p = model.GetBoneAs(u"p");
  S3DModelBoneSpace* q = model.GetBoneAs(u"q");
  // Either link may survive, but not both, since walking up the parents would then never end.
  EXPECT_FALSE(p->GetParentSpace() == q && q->GetParentSpace() == p);
  EXPECT_EQ(r->GetBoneFlags(), 0x100u);
  EXPECT_EQ(r->GetPhysicsParameters().hardness, 0.25);
  EXPECT_EQ(r->GetPhysicsParameters().attenuation, 0.995);
  // Weights were given per vertex of primitive 1, but GetWeight takes numbers in the arrays shared
  // by all primitives, so the strip's vertex 1 is first + 1, whose weight is 1.0.
  const uint32_t first = static_cast<uint32_t>(model.GetPrimitiveRecord(1)->iFirstPosition);
  EXPECT_EQ(r->GetWeight(first + 1), 1.0f);
  uint32_t count = 0;
  const S3DBoneMeshBinding* bindings = r->GetBindings(count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(bindings[0].matrix1.m[0][0], 2.0f);
  // The builder keeps its contents; a copy takes primitives and groups only.
  EXPECT_EQ(builder.GetPrimitives().GetLength(), 2u);
  TestBuilder copy;
  S3DModelBuilder* made = new TestBuilder(static_cast<const TestBuilder&>(builder));
  EXPECT_EQ(made->GetPrimitives().GetLength(), 2u);
  EXPECT_EQ(made->GetMeshGroups().GetLength(), 1u);
  EXPECT_EQ(made->GetBones().GetLength(), 0u);
  EXPECT_EQ(made->GetMorphTargets().GetLength(), 0u);
  EXPECT_EQ(made->GetMaterialLibrary().GetMaterialAs(u"mat", true), material);
  delete made;

  // An empty builder still builds.
  S3DModelBuffer empty;
  TestBuilder none;
  // A builder with nothing in it is no error, while a null model is refused with 1.
  EXPECT_EQ(none.BuildModel(&empty), 0);
  EXPECT_EQ(empty.GetPrimitiveRecordCount(), 0u);
  EXPECT_EQ(none.BuildModel(nullptr), 1);
}

}  // namespace
}  // namespace MirelGL
