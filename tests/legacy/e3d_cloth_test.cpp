// The cloth object and the cloth morphs: a pinned square under gravity
// against pinned positions, bit-identical reruns, stillness without forces,
// the snap onto a turned bone, a cloth dropped over a sphere never inside
// it, the weight windows of bones and their ancestors, collider records,
// and the morph entry stream through memory files and the model file.
// Both heaps end each test as they began.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "e3d_model_test_support.h"
#include "e3d_mesh_record.h"
#include "legacy/e3d/e3d_bone_model.h"
#include "legacy/e3d/zgl_cloth_model_morph.h"
#include "simd/zgl_cloth_collision.h"
#include "support/heap_balance.h"
#include "zsl/e_memory_file.h"
#include "zsl/zsl_bytes.h"
#include "tests/support/cpu_clock.h"

namespace e3d_cloth_test {

using e3d_test::FullFile;
using e3d_test::W;
using Model = E3DBonePolygonModel;
using Bone = Model::E3DBoneJoint;
using Vec = E3D_FLOAT_VECTOR;
using e3d_test::MeshRecord;
using Object = ZGLClothModelMorphObject;
using Bytes8 = std::vector<uint8_t>;
using e3d_test::Text;

class E3DClothTest : public e3d_test::ImageHeapBalancedTest {};

// (columns + 1) x (rows + 1) vertices at origin + i * du + j * dv, vertex
// j * (columns + 1) + i, two triangles a cell.
std::vector<std::vector<uint32_t>> GridFaces(uint32_t columns, uint32_t rows) {
  std::vector<std::vector<uint32_t>> faces;
  for (uint32_t j = 0; j < rows; ++j)
    for (uint32_t i = 0; i < columns; ++i) {
      const uint32_t a = j * (columns + 1) + i, b = a + 1, c = a + columns + 1, d = c + 1;
      faces.push_back({a, b, d});
      faces.push_back({a, d, c});
    }
  return faces;
}
std::vector<Vec> GridVertices(uint32_t columns, uint32_t rows, Vec origin, Vec du, Vec dv) {
  std::vector<Vec> v;
  for (uint32_t j = 0; j <= rows; ++j)
    for (uint32_t i = 0; i <= columns; ++i)
      v.push_back({origin.x + du.x * float(i) + dv.x * float(j), origin.y + du.y * float(i) + dv.y * float(j),
                   origin.z + du.z * float(i) + dv.z * float(j), 0.0f});
  return v;
}

// A 4 x 4 square in the xz plane hanging from its row z = 0.
struct Square {
  MeshRecord mesh{GridVertices(4, 4, {0, 0, 0, 0}, {0.25f, 0, 0, 0}, {0, 0, 0.25f, 0}), GridFaces(4, 4)};
  std::vector<float> weights = std::vector<float>(25, 0.0f);
  ZGL_CLOTH_PARAMETERS parameters{0, 1.0f, 0.0f, 0.5f, 0.0f, 0, 0, 0};
  Square() {
    for (int i = 0; i < 5; ++i) weights[i] = 1.0f;
  }
};

ZGL_CLOTH_MORPH_STEP Step(float gravityY, float dt = 0.016f) {
  ZGL_CLOTH_MORPH_STEP s{};
  s.gravity[1] = gravityY;
  s.dt = dt;
  s.gustTimeScale = 1.0f;
  return s;
}

const Object::VertexInfo* Record(const Object::Mesh* mesh, uint32_t index) {
  for (uint32_t r = 0; r < mesh->vertexCount; ++r)
    if (mesh->vertices[r].index == index) return &mesh->vertices[r];
  return nullptr;
}

// A released interface leaves nothing behind.
struct Cloth {
  ZGL_CLOTH_MODEL_MORPH* morph;
  explicit Cloth(uint32_t seed = 1234) { morph = Object::Create(&seed); }
  ~Cloth() { EXPECT_EQ(morph->Release(morph), 0); }
  Object* object() const { return Object::FromInterface(morph); }
};

std::vector<Vec> RunSquare(uint32_t steps, const ZGL_CLOTH_MORPH_STEP& step, float windResistance = 0.0f) {
  Square square;
  square.parameters.windResistance = windResistance;
  Cloth cloth;
  EXPECT_EQ(cloth.morph->AddClothMesh(cloth.morph, &square.parameters, square.mesh.Mesh(), square.weights.data(), 0, 25),
            0);
  for (uint32_t i = 0; i < steps; ++i) EXPECT_EQ(cloth.morph->Simulate(cloth.morph, &step), 0);
  std::vector<Vec> out = square.mesh.v;
  out.insert(out.end(), square.mesh.n.begin(), square.mesh.n.end());
  return out;
}

TEST_F(E3DClothTest, PinnedSquareUnderGravitySettlesToPinnedPositions) {
  const std::vector<Vec> out = RunSquare(100, Step(-9.8f));
  const std::vector<Vec> again = RunSquare(100, Step(-9.8f));
  ASSERT_EQ(memcmp(out.data(), again.data(), out.size() * sizeof(Vec)), 0) << "the same run twice";
  const std::vector<Vec> start = Square().mesh.v;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(memcmp(&out[i], &start[i], sizeof(Vec)), 0) << "pinned " << i;
  // Each free vertex keeps its rest distance to the vertex above it (length
  // stiffness 0) and hangs below the pinned row.
  for (int i = 5; i < 25; ++i) {
    EXPECT_LT(out[i].y, -0.01f) << i;
    const Vec& a = out[i - 5];
    const float d = std::sqrt((out[i].x - a.x) * (out[i].x - a.x) + (out[i].y - a.y) * (out[i].y - a.y) +
                              (out[i].z - a.z) * (out[i].z - a.z));
    EXPECT_NEAR(d, 0.25f, 1e-4f) << i;
  }
  // Pinned positions of this run (seed 1234, 100 steps of 16 ms).
  const struct {
    int index;
    float x, y, z;
  } golden[] = {{5, 0.0f, -0.228913f, -0.100492f}, {12, 0.5f, -0.438697f, 0.035490f}, {24, 1.0f, -0.470325f, 0.351214f}};
  for (const auto& g : golden) {
    EXPECT_NEAR(out[g.index].x, g.x, 1e-5f) << g.index;
    EXPECT_NEAR(out[g.index].y, g.y, 1e-5f) << g.index;
    EXPECT_NEAR(out[g.index].z, g.z, 1e-5f) << g.index;
  }
  // Left long enough, the damped chains hang straight down.
  const std::vector<Vec> settled = RunSquare(3000, Step(-9.8f));
  for (int i = 5; i < 25; ++i) {
    EXPECT_NEAR(settled[i].y, -0.25f * float(i / 5), 1e-4f) << i;
    EXPECT_NEAR(settled[i].z, 0.0f, 1e-4f) << i;
  }
}

TEST_F(E3DClothTest, WithoutForcesNothingMovesAndWindNeedsResistance) {
  const std::vector<Vec> start = Square().mesh.v;
  ZGL_CLOTH_MORPH_STEP calm = Step(0.0f);
  calm.windDirection[0] = 1.0f;  // but no wind resistance: f = 0
  std::vector<Vec> out = RunSquare(50, calm);
  for (int i = 0; i < 25; ++i) {
    EXPECT_NEAR(out[i].x, start[i].x, 1e-5f) << i;
    EXPECT_NEAR(out[i].y, start[i].y, 1e-5f) << i;
    EXPECT_NEAR(out[i].z, start[i].z, 1e-5f) << i;
  }
  ZGL_CLOTH_MORPH_STEP windy = calm;
  windy.windStrength = 2.0f;
  windy.windDirection[1] = 1.0f;
  out = RunSquare(20, windy, 1.0f);
  EXPECT_GT(std::fabs(out[24].y), 1e-3f) << "wind moves the cloth";
  windy.flags = ZGL_CLOTH_MORPH_STEP::noWind;
  out = RunSquare(20, windy, 1.0f);
  EXPECT_NEAR(out[24].y, 0.0f, 1e-5f) << "flag bit 0 turns it off";
  // A gust time scale of 0 leaves the gusts' phases finite (they turned
  // NaN, and the wind with them, for good).
  windy.flags = 0;
  windy.gustTimeScale = 0.0f;
  out = RunSquare(5, windy, 1.0f);
  for (const Vec& v : out) ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
  Cloth cloth;
  const double phase = cloth.object()->gustPhase[1];
  ASSERT_EQ(cloth.morph->Simulate(cloth.morph, &windy), 0);
  EXPECT_EQ(cloth.object()->gustPhase[1], phase);
  EXPECT_TRUE(std::isfinite(cloth.object()->wind.y));
  windy.gustTimeScale = 1.0f;
  ASSERT_EQ(cloth.morph->Simulate(cloth.morph, &windy), 0);
  EXPECT_NE(cloth.object()->gustPhase[1], phase);
  EXPECT_GT(cloth.object()->wind.y, 0.0f);
}

TEST_F(E3DClothTest, FollowBoneSnapsOntoTheTurnedPose) {
  Square square;
  Cloth cloth;
  ASSERT_EQ(cloth.morph->AddClothMesh(cloth.morph, &square.parameters, square.mesh.Mesh(), square.weights.data(), 0, 25),
            0);
  const ZGL_CLOTH_MORPH_STEP fall = Step(-9.8f);
  for (int i = 0; i < 30; ++i) cloth.morph->Simulate(cloth.morph, &fall);
  // A quarter turn about x takes the rest offsets (0, 0, 0.25) to (0, -0.25, 0).
  E3D_FLOAT_MATRIX turn{};
  turn.m[0][0] = 1.0f;
  turn.m[1][2] = -1.0f;
  turn.m[2][1] = 1.0f;
  ZGL_CLOTH_MORPH_STEP follow = Step(0.0f);
  follow.boneMatrix = &turn;
  ASSERT_EQ(cloth.morph->FollowBone(cloth.morph, &follow), 0);
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) {
      const Vec& v = square.mesh.v[j * 5 + i];
      EXPECT_NEAR(v.x, 0.25f * i, 1e-6f) << i << "," << j;
      EXPECT_NEAR(v.y, -0.25f * j, 1e-6f) << i << "," << j;
      EXPECT_NEAR(v.z, 0.0f, 1e-6f) << i << "," << j;
    }
  for (uint32_t r = 0; r < cloth.object()->GetMesh(0)->vertexCount; ++r)
    EXPECT_EQ(cloth.object()->GetMesh(0)->vertices[r].velocity.y, 0.0f);
  ZGL_CLOTH_MORPH_STEP back = follow;
  back.dt = -1.0f;
  EXPECT_EQ(cloth.morph->FollowBone(cloth.morph, &back), 1);
  EXPECT_EQ(cloth.morph->Simulate(cloth.morph, &back), 1);
  // A step shorter than 1 ms only copies the cloth out.
  square.mesh.v[24] = {7, 7, 7, 0};
  back.dt = 0.0005f;
  EXPECT_EQ(cloth.morph->Simulate(cloth.morph, &back), 0);
  EXPECT_NEAR(square.mesh.v[24].y, -1.0f, 1e-6f);
}

TEST_F(E3DClothTest, MeshesAreRefusedWithoutPinsOrArguments) {
  Square square;
  Cloth cloth;
  std::vector<float> none(25, 0.99975f);
  std::vector<float> one(25, 0.0f);
  one[3] = 0.9998f;
  ZGL_CLOTH_MODEL_MORPH* m = cloth.morph;
  EXPECT_EQ(m->AddClothMesh(m, nullptr, square.mesh.Mesh(), one.data(), 0, 25), 1);
  EXPECT_EQ(m->AddClothMesh(m, &square.parameters, nullptr, one.data(), 0, 25), 1);
  EXPECT_EQ(m->AddClothMesh(m, &square.parameters, square.mesh.Mesh(), none.data(), 0, 25), 1) << "0.99975 is not full";
  EXPECT_EQ(m->AddClothMesh(m, &square.parameters, square.mesh.Mesh(), one.data(), 26, 25), 1) << "first past the mesh";
  square.mesh.Mesh()->header.kind = 3;
  EXPECT_EQ(m->AddClothMesh(m, &square.parameters, square.mesh.Mesh(), one.data(), 0, 25), 1) << "not a mesh";
  square.mesh.Mesh()->header.kind = E3D_PRIM_MESH | E3D_PRIM_NORMALS;
  EXPECT_EQ(cloth.object()->GetMeshCount(), 0u);
  // One pin at 0.9998 grows over the whole square; a count past the mesh
  // is cut to it.
  EXPECT_EQ(m->AddClothMesh(m, &square.parameters, square.mesh.Mesh(), one.data(), 0, 1000), 1 - 1);
  ASSERT_EQ(cloth.object()->GetMeshCount(), 1u);
  const Object::Mesh* mesh = cloth.object()->GetMesh(0);
  EXPECT_EQ(mesh->vertexCount, 25u);
  EXPECT_EQ(mesh->vertices[0].index, 3u);
  EXPECT_EQ(mesh->vertices[0].anchor, nullptr);
  for (uint32_t r = 1; r < mesh->vertexCount; ++r) {
    ASSERT_NE(mesh->vertices[r].anchor, nullptr);
    EXPECT_LT(mesh->vertices[r].anchor, &mesh->vertices[r]) << "anchors come first";
    EXPECT_EQ(mesh->vertices[r].weight, 1.0f);
  }
  EXPECT_EQ(m->ResetMotion(m), 0);
  // Every entry answers 1 for a null interface.
  const ZGL_CLOTH_MORPH_STEP step = Step(0.0f);
  EXPECT_EQ(m->Release(nullptr), 1);
  EXPECT_EQ(m->RemoveAllMeshes(nullptr), 1);
  EXPECT_EQ(m->ResetMotion(nullptr), 1);
  EXPECT_EQ(m->SetColliders(nullptr, nullptr, 0), 1);
  EXPECT_EQ(m->AddClothMesh(nullptr, &square.parameters, square.mesh.Mesh(), one.data(), 0, 25), 1);
  EXPECT_EQ(m->AddClothMeshScaled(nullptr, &square.parameters, square.mesh.Mesh(), 1.0f, one.data(), 0, 25), 1);
  EXPECT_EQ(m->Simulate(nullptr, &step), 1);
  EXPECT_EQ(m->FollowBone(nullptr, &step), 1);
  EXPECT_EQ(m->RemoveAllMeshes(m), 0);
  EXPECT_EQ(cloth.object()->GetMeshCount(), 0u);
}

// A second mesh built by distance: its vertices within the attach distance
// of the first mesh's cloth hang from them (and take their positions in
// every step); the rest grows from them with the caller's weights.
TEST_F(E3DClothTest, ScaledMeshesHangFromEarlierMeshes) {
  Square square;
  // A strip of 5 x 2 vertices whose first row lies on the square's last.
  MeshRecord strip(GridVertices(4, 1, {0, 0, 1.0f + 1e-4f, 0}, {0.25f, 0, 0, 0}, {0, 0, 0.25f, 0}), GridFaces(4, 1));
  Cloth cloth;
  ZGL_CLOTH_MODEL_MORPH* m = cloth.morph;
  std::vector<float> zero(10, 0.0f);
  EXPECT_EQ(m->AddClothMeshScaled(m, &square.parameters, strip.Mesh(), 0.01f, zero.data(), 0, 10), 1)
      << "nothing to hang from yet";
  ASSERT_EQ(m->AddClothMesh(m, &square.parameters, square.mesh.Mesh(), square.weights.data(), 0, 25), 0);
  ASSERT_EQ(m->AddClothMeshScaled(m, &square.parameters, strip.Mesh(), 0.01f, zero.data(), 0, 10), 0);
  ASSERT_EQ(cloth.object()->GetMeshCount(), 2u);
  const Object::Mesh* second = cloth.object()->GetMesh(1);
  EXPECT_EQ(second->vertexCount, 10u);
  for (uint32_t i = 0; i < 5; ++i) {
    const Object::VertexInfo* v = Record(second, i);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->anchor, nullptr);
    EXPECT_EQ(v->anchor->owner, square.mesh.Mesh()) << "hangs from the square";
    EXPECT_EQ(v->anchor->index, 20 + i);
    EXPECT_EQ(v->weight, 1.0f);
    EXPECT_GT(v->springCount, 0u) << "linked as any added vertex";
  }
  for (uint32_t i = 5; i < 10; ++i) EXPECT_EQ(Record(second, i)->anchor->owner, strip.Mesh()) << i;
  const ZGL_CLOTH_MORPH_STEP fall = Step(-9.8f);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(m->Simulate(m, &fall), 0);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(memcmp(&strip.v[i], &square.mesh.v[20 + i], sizeof(Vec)), 0) << i;
  EXPECT_LT(strip.v[9].y, square.mesh.v[24].y) << "the strip hangs below the square's edge";
}

// A lat-long sphere of radius 1 at the origin.
MeshRecord Sphere() {
  const uint32_t around = 16, down = 8;
  std::vector<Vec> v;
  for (uint32_t j = 0; j <= down; ++j)
    for (uint32_t i = 0; i <= around; ++i) {
      const double t = 3.14159265358979 * j / down, p = 2 * 3.14159265358979 * i / around;
      v.push_back({float(std::sin(t) * std::cos(p)), float(std::cos(t)), float(std::sin(t) * std::sin(p)), 0.0f});
    }
  std::vector<std::vector<uint32_t>> faces;
  for (uint32_t j = 0; j < down; ++j)
    for (uint32_t i = 0; i < around; ++i) {
      const uint32_t a = j * (around + 1) + i, b = a + 1, c = a + around + 1, d = c + 1;
      // Outward facing: counter-clockwise seen from outside.
      if (j != 0) faces.push_back({a, b, c});
      if (j + 1 != down) faces.push_back({b, d, c});
    }
  MeshRecord sphere(v, faces);
  // Outward normals: the collision mesh turns each face towards its first
  // corner's normal.
  for (size_t i = 0; i < sphere.v.size(); ++i) sphere.n[i] = sphere.v[i];
  return sphere;
}

TEST_F(E3DClothTest, ClothDroppedOverASphereNeverPassesInside) {
  MeshRecord sphere = Sphere();
  ClothCollisionMesh* collider = zglCreateClothCollisionMesh();
  ASSERT_NE(collider, nullptr);
  const void* list[1] = {sphere.Mesh()};
  collider->SetMesh(collider, list, 1);
  const ZGL_CLOTH_COLLIDER records[2] = {{nullptr, 0, 0.5f, 0}, {collider, 0, 0.05f, 0}};
  MeshRecord sheet(GridVertices(8, 8, {-1.2f, 1.2f, -1.2f, 0}, {0.3f, 0, 0, 0}, {0, 0, 0.3f, 0}), GridFaces(8, 8));
  std::vector<float> weights(81, 0.0f);
  weights[40] = 1.0f;  // the centre, above the sphere's top
  ZGL_CLOTH_PARAMETERS parameters{0, 1.0f, 0.0f, 0.8f, 0.0f, 0, 0, 0};
  {
    Cloth cloth;
    ZGL_CLOTH_MODEL_MORPH* m = cloth.morph;
    ASSERT_EQ(m->AddClothMesh(m, &parameters, sheet.Mesh(), weights.data(), 0, 81), 0);
    ASSERT_EQ(m->SetColliders(m, records, 2), 0);
    const ZGL_CLOTH_MORPH_STEP fall = Step(-9.8f);
    float lowest = 2.0f, closest = 2.0f;
    for (int step = 0; step < 100; ++step) {
      ASSERT_EQ(m->Simulate(m, &fall), 0);
      for (uint32_t r = 0; r < 81; ++r) {
        const Vec& v = cloth.object()->GetMesh(0)->vertices[r].position;
        int32_t inside = 0;
        collider->ContainsSphere(collider, &v.x, 0.0f, &inside);
        ASSERT_EQ(inside, 0) << "step " << step << " vertex " << r << " at " << v.x << "," << v.y << "," << v.z;
        lowest = std::fmin(lowest, v.y);
        closest = std::fmin(closest, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) - 1.0f);
      }
    }
    EXPECT_LT(lowest, 0.5f) << "the cloth draped down past the sphere's top";
    EXPECT_LT(closest, 0.1f) << "and lay on it";
  }
  collider->Release(collider);
}

// ---- cloth morphs on a bone model

// A bone model with a 2 x 2 grid (9 vertices, the cloth) and a 1 x 1 grid
// (4 vertices, the collider); a parent bone over vertices 0-8 with 0.5 and
// a child over 0-8 with the first row full and 0.5 elsewhere.
struct Rig {
  Model model;
  Bone* parent;
  Bone* child;
  Rig() {
    const int32_t p[6] = {1, 2, 3, 4, 5, 6};
    E3D_SURFACE_ATTRIBUTE* surface = model.AddColorSurface(0x112233, 0, 0, p, 0, 0.0f);
    const std::vector<Vec> cloth = GridVertices(2, 2, {0, 0, 0, 0}, {0.5f, 0, 0, 0}, {0, 0, 0.5f, 0});
    const std::vector<Vec> body = GridVertices(1, 1, {-1, -1, -1, 0}, {3, 0, 0, 0}, {0, 0, 3, 0});
    EXPECT_NE(model.AddGridMesh(surface, 2, 2, E3DPolygonModel::meshComputeNormals, cloth.data(), nullptr, nullptr,
                                nullptr),
              nullptr);
    EXPECT_NE(model.AddGridMesh(surface, 1, 1, E3DPolygonModel::meshComputeNormals, body.data(), nullptr, nullptr,
                                nullptr),
              nullptr);
    parent = new Bone();
    parent->name = W(u"spine");
    parent->SetVertexRange(0, 9);
    for (uint32_t i = 0; i < 9; ++i) parent->vertexWeights[i] = i == 4 ? 0.0f : 0.5f;
    model.joints.Add(parent);
    child = new Bone();
    child->name = W(u"cape");
    child->SetVertexRange(0, 9);
    for (uint32_t i = 0; i < 9; ++i) child->vertexWeights[i] = i < 3 ? 1.0f : 0.5f;
    child->parent = parent;
    parent->children.Add(child);
  }
  Model::E3DClothMorph* AddMorph(const char16_t* bone, std::vector<std::pair<uint32_t, uint32_t>> kindAndMesh,
                                 uint32_t ancestors = 0) {
    auto* morph = new Model::E3DClothMorph();
    morph->boneName = W(bone);
    for (auto [kind, mesh] : kindAndMesh) {
      auto* e = new Model::CLOTH_MESH_ENTRY();
      e->kind = kind;
      e->meshIndex = mesh;
      e->parameters[1] = 0x3D4CCCCD;  // 0.05
      e->clothParameters = {7, 1.0f, 0.0f, 0.5f, 0.0f, ancestors, 8, 9};
      morph->meshes.Add(e);
    }
    model.clothMorphs.Add(morph);
    return morph;
  }
};

TEST_F(E3DClothTest, MorphsAttachWithBoneAndAncestorWeights) {
  Rig rig;
  const uint32_t seed = 5;
  Model::E3DClothMorph* own = rig.AddMorph(u"cape", {{1, 0}});
  Model::E3DClothMorph* combined = rig.AddMorph(u"cape", {{1, 0}}, 2);
  Model::E3DClothMorph* lost = rig.AddMorph(u"nobody", {{1, 0}});
  ASSERT_EQ(rig.model.AttachClothMorphs(&seed), 0);
  EXPECT_EQ(lost->morphObject, nullptr) << "no such bone: not attached";
  EXPECT_EQ(lost->Simulate(nullptr), 1);
  ASSERT_NE(own->morphObject, nullptr);
  EXPECT_EQ(own->joint, rig.child);
  const Object::Mesh* a = Object::FromInterface(own->morphObject)->GetMesh(0);
  const Object::Mesh* b = Object::FromInterface(combined->morphObject)->GetMesh(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Cloth weight 1 - W: 0.5 alone, 1 - 0.75 with the parent's 0.5, and the
  // parent's 0 at vertex 4 leaves the child's 0.5.
  EXPECT_EQ(Record(a, 5)->weight, 0.5f);
  EXPECT_EQ(Record(b, 5)->weight, 0.25f);
  EXPECT_EQ(Record(b, 4)->weight, 0.5f);
  EXPECT_EQ(Record(b, 0)->anchor, nullptr) << "the full row is pinned";
  // The mesh copies point into the source tables.
  const auto* copy = reinterpret_cast<const E3D_PRIMITIVE_MESH_POLY*>(own->meshes.GetAt(0)->meshCopy);
  EXPECT_EQ(copy->positions, rig.model.sourceVertices);
  EXPECT_EQ(copy->normals, rig.model.sourceNormals);
  ZGL_CLOTH_MORPH_STEP step = Step(-9.8f);
  EXPECT_EQ(rig.model.SimulateCloth(&step), 0);
  EXPECT_EQ(rig.model.clothMorphs.FollowBoneCloth(&step), 0);
  int32_t index = -1;
  EXPECT_EQ(rig.model.FindClothMorph(W(u"nobody"), &index), lost);
  EXPECT_EQ(index, 2);
  rig.model.clothMorphs.DetachAll();
  EXPECT_EQ(own->meshes.GetAt(0)->meshCopy, nullptr);
}

// A kind-0 entry whose primitive was skipped used to give a record with a
// null collider, which the simulation then called.
TEST_F(E3DClothTest, SkippedColliderPrimitiveGivesNoRecord) {
  Rig rig;
  const uint32_t seed = 5;
  Model::E3DClothMorph* morph = rig.AddMorph(u"cape", {{0, 1}, {0, 99}, {1, 0}});
  ASSERT_EQ(morph->Attach(&rig.model, &seed), 0);
  ASSERT_EQ(morph->GetColliderRecordCount(), 1u);
  EXPECT_EQ(morph->GetColliderRecords()[0].collider, morph->meshes.GetAt(0)->collider);
  EXPECT_EQ(morph->GetColliderRecords()[0].radius, 0.05f);
  EXPECT_EQ(morph->meshes.GetAt(1)->collider, nullptr);
  const ZGL_CLOTH_COLLIDER extra[2] = {{nullptr, 0, 1.0f, 0}, {morph->meshes.GetAt(0)->collider, 1, 0.5f, 2}};
  EXPECT_EQ(rig.model.SetClothColliders(extra, 2), 0);
  EXPECT_EQ(morph->GetColliderRecordCount(), 2u);
  ZGL_CLOTH_MORPH_STEP step = Step(-9.8f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(morph->Simulate(&step), 0);
  // The bone pass rebuilds the collider from the deformed tables.
  rig.model.ApplyBones();
  EXPECT_EQ(morph->RefreshColliders(), 0);
}

Bytes8 WriteSet(const Model::E3DClothMorphModelSet& set) {
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(set.WriteClothMorphs(&file), 0);
  return Bytes8(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

TEST_F(E3DClothTest, MorphStreamsRoundTripAndCopiesAreDetached) {
  Rig rig;
  const uint32_t seed = 5;
  rig.AddMorph(u"cape", {{0, 1}, {1, 0}, {2, 0}}, 3);
  rig.AddMorph(u"", {});
  ASSERT_EQ(rig.model.AttachClothMorphs(&seed), 0);
  const Bytes8 bytes = WriteSet(rig.model.clothMorphs);
  EXPECT_EQ(bytes.size(), 4 + (4 + 8 + 4 + 3 * 64) + (4 + 4));
  EXPECT_EQ(zslLoad32(bytes.data() + 4 + 4 + 8 + 4 + 64 + 32 + 20), 3u) << "ancestor levels at bytes 52-55";
  EXPECT_EQ(zslLoad32(bytes.data() + 4 + 4 + 8 + 4 + 16), 0u) << "no collider in the stream";

  // The classes' records.
  const struct {
    const ZSLObject* object;
    const char* name;
    const ZSLRuntimeClass* base;
  } classes[] = {
      {&rig.model, "E3DBonePolygonModel", &E3DPolygonModel::m_RuntimeClass},
      {rig.child, "E3DBonePolygonModel::E3DBoneJoint", &E3DModelJoint::m_RuntimeClass},
      {rig.model.clothMorphs.GetAt(0), "E3DBonePolygonModel::E3DClothMorph", &ZSLObject::m_RuntimeClass},
      {&rig.model.clothMorphs, "E3DBonePolygonModel::E3DClothMorphModelSet", &EPtrArray::m_RuntimeClass},
  };
  for (const auto& c : classes) {
    EXPECT_STREQ(c.object->GetClassName(), c.name);
    EXPECT_TRUE(c.object->IsKindOf(c.base)) << c.name;
  }
  Model::E3DPoseAnimation animation;
  EXPECT_STREQ(animation.GetClassName(), "E3DBonePolygonModel::E3DPoseAnimation");

  Model::E3DClothMorphModelSet copy(rig.model.clothMorphs);
  ASSERT_EQ(copy.GetCount(), 2u);
  EXPECT_EQ(copy.GetAt(0)->joint, nullptr);
  EXPECT_EQ(copy.GetAt(0)->meshes.GetAt(0)->collider, nullptr);
  EXPECT_EQ(WriteSet(copy), bytes);
  Model::E3DClothMorphModelSet assigned;
  assigned = copy;
  EXPECT_EQ(WriteSet(assigned), bytes);

  Model::E3DClothMorphModelSet back;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    Bytes8 part(bytes.begin(), bytes.begin() + long(cut));
    EMemoryFile in;
    in.Attach(part.data(), uint32_t(part.size()));
    EXPECT_EQ(back.ReadClothMorphs(&in), 1) << cut;
  }
  for (uint32_t room = 0; room < bytes.size(); ++room) {
    FullFile out;
    out.Create(0);
    out.room = room;
    EXPECT_EQ(rig.model.clothMorphs.WriteClothMorphs(&out), 1) << room;
  }
  // A mesh entry count past the stream is refused before anything is made.
  Bytes8 crafted = {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  EMemoryFile in;
  in.Attach(crafted.data(), uint32_t(crafted.size()));
  EXPECT_EQ(back.ReadClothMorphs(&in), 1);
  EXPECT_EQ(back.GetCount(), 0u);

  // In the model file, and a copy attaches to the model read back.
  EMemoryFile file;
  file.Create(0);
  ASSERT_EQ(Text(rig.model.WriteModelFile(&file)), "0");
  const Bytes8 model(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  Model read;
  {
    Bytes8 b = model;
    EMemoryFile f;
    f.Attach(b.data(), uint32_t(b.size()));
    ASSERT_EQ(Text(read.ReadModelFile(&f)), "0");
  }
  EXPECT_EQ(WriteSet(read.clothMorphs), bytes);
  EMemoryFile again;
  again.Create(0);
  ASSERT_EQ(Text(read.WriteModelFile(&again)), "0");
  EXPECT_EQ(Bytes8(again.GetBuffer(), again.GetBuffer() + again.GetLength()), model);
  Model::E3DClothMorphModelSet fresh(read.clothMorphs);
  ASSERT_EQ(fresh.AttachAll(&read, &seed), 0);
  EXPECT_NE(fresh.GetAt(0)->morphObject, nullptr);
  EXPECT_EQ(fresh.GetAt(0)->joint, read.FindJoint(W(u"cape")));
}



// A bone model file with joints and cloth morphs, cut at every byte and
// with every byte spoilt, reads to a message or a model; whatever loaded
// then bends, attaches, steps and snaps without a fault, and both heaps
// end balanced.
TEST_F(E3DClothTest, BoneModelFilesCutOrSpoiltAtEveryByte) {
  Bytes8 whole;
  {
    Rig rig;
    rig.AddMorph(u"cape", {{0, 1}, {1, 0}, {2, 0}}, 2);
    rig.AddMorph(u"spine", {{1, 0}});
    EMemoryFile file;
    file.Create(0);
    ASSERT_EQ(Text(rig.model.WriteModelFile(&file)), "0");
    whole.assign(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  }
  const uint32_t seed = 3;
  ZGL_CLOTH_MORPH_STEP step = Step(-9.8f);
  auto use = [&](Bytes8 bytes) {
    Model model;
    EMemoryFile file;
    file.Attach(bytes.data(), uint32_t(bytes.size()));
    model.ReadModelFile(&file);
    model.ApplyBones();
    model.AttachClothMorphs(&seed);
    model.SimulateCloth(&step);
    model.clothMorphs.FollowBoneCloth(&step);
    model.ApplyBones();
  };
  // The joints and morphs follow the model record: spoil from there on.
  const size_t from = e3d_test::RecordData(whole, "bonjoint") - 16;
  for (size_t cut = from; cut < whole.size(); ++cut) use(Bytes8(whole.begin(), whole.begin() + long(cut)));
  for (size_t at = from; at < whole.size(); ++at)
    for (uint8_t value : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0x00)}) {
      Bytes8 spoilt = whole;
      spoilt[at] = value;
      use(spoilt);
    }
}



bool AllFinite(const std::vector<Vec>& v) {
  for (const Vec& p : v)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  return true;
}


// Steps whose numbers are not finite (a NaN or infinite time, force, wind,
// shift or bone turn) used to turn the cloth's places and speeds into NaN
// for good: such a step is refused (1) and changes nothing, so the run
// goes on as if it had not been asked.
TEST_F(E3DClothTest, StepsWithNumbersThatAreNotFiniteAreRefused) {
  const float nan = std::nanf(""), inf = INFINITY;
  const ZGL_CLOTH_MORPH_STEP good = [] {
    ZGL_CLOTH_MORPH_STEP s = Step(-9.8f);
    s.windStrength = 1.0f;
    s.windDirection[0] = 1.0f;
    return s;
  }();
  E3D_FLOAT_MATRIX spoilt{};
  spoilt.m[0][0] = nan;
  spoilt.m[1][1] = spoilt.m[2][2] = 1.0f;
  struct Case {
    const char* what;
    void (*spoil)(ZGL_CLOTH_MORPH_STEP&, float);
    float value;
  };
  const Case cases[] = {
      {"dt", [](ZGL_CLOTH_MORPH_STEP& s, float v) { s.dt = v; }, nan},
      {"dt", [](ZGL_CLOTH_MORPH_STEP& s, float v) { s.dt = v; }, inf},
      {"gravity", [](ZGL_CLOTH_MORPH_STEP& s, float v) { s.gravity[1] = v; }, nan},
      {"gravity", [](ZGL_CLOTH_MORPH_STEP& s, float v) { s.gravity[2] = v; }, -inf},
      {"wind", [](ZGL_CLOTH_MORPH_STEP& s, float v) { s.windDirection[1] = v; }, nan},
      {"strength", [](ZGL_CLOTH_MORPH_STEP& s, float v) { s.windStrength = v; }, inf},
      {"shift", [](ZGL_CLOTH_MORPH_STEP& s, float v) { s.displacement[0] = v; }, nan},
      {"gusts", [](ZGL_CLOTH_MORPH_STEP& s, float v) { s.gustTimeScale = v; }, inf},
  };
  auto run = [&](const ZGL_CLOTH_MORPH_STEP* bad, bool follow) {
    Square square;
    square.parameters.windResistance = 2.0f;
    Cloth cloth;
    EXPECT_EQ(cloth.morph->AddClothMesh(cloth.morph, &square.parameters, square.mesh.Mesh(), square.weights.data(), 0,
                                        25),
              0);
    for (int i = 0; i < 20; ++i) {
      if (bad && i == 10) {
        EXPECT_EQ(follow ? cloth.morph->FollowBone(cloth.morph, bad) : cloth.morph->Simulate(cloth.morph, bad), 1);
      }
      EXPECT_EQ(cloth.morph->Simulate(cloth.morph, &good), 0);
    }
    std::vector<Vec> out = square.mesh.v;
    out.insert(out.end(), square.mesh.n.begin(), square.mesh.n.end());
    return out;
  };
  const std::vector<Vec> clean = run(nullptr, false);
  ASSERT_TRUE(AllFinite(clean));
  for (const Case& c : cases)
    for (const bool follow : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << " " << c.value << " " << follow);
      ZGL_CLOTH_MORPH_STEP bad = good;
      c.spoil(bad, c.value);
      const std::vector<Vec> got = run(&bad, follow);
      EXPECT_TRUE(AllFinite(got));
      EXPECT_EQ(memcmp(got.data(), clean.data(), got.size() * sizeof(Vec)), 0);
    }
  ZGL_CLOTH_MORPH_STEP turned = good;
  turned.boneMatrix = &spoilt;
  for (const bool follow : {false, true}) {
    const std::vector<Vec> got = run(&turned, follow);
    EXPECT_TRUE(AllFinite(got)) << follow;
    EXPECT_EQ(memcmp(got.data(), clean.data(), got.size() * sizeof(Vec)), 0) << follow;
  }
}

// A step of a huge (finite) time: the places stay finite numbers.
TEST_F(E3DClothTest, HugeStepsLeaveFinitePlaces) {
  for (const float dt : {1e3f, 1e15f, 3e38f}) {
    SCOPED_TRACE(dt);
    Square square;
    Cloth cloth;
    ASSERT_EQ(cloth.morph->AddClothMesh(cloth.morph, &square.parameters, square.mesh.Mesh(), square.weights.data(), 0,
                                        25),
              0);
    ZGL_CLOTH_MORPH_STEP step = Step(-9.8f, dt);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cloth.morph->Simulate(cloth.morph, &step), 0);
    step.dt = 0.016f;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cloth.morph->Simulate(cloth.morph, &step), 0);
    EXPECT_TRUE(AllFinite(square.mesh.v));
    EXPECT_TRUE(AllFinite(square.mesh.n));
  }
}

// A mesh added to the model after the morphs were attached reallocates the
// source tables: the mesh copies follow them (they kept pointing at the
// freed tables, which the cloth then wrote).
TEST_F(E3DClothTest, MorphsFollowTheTablesWhenTheModelGrows) {
  Rig rig;
  const uint32_t seed = 5;
  Model::E3DClothMorph* morph = rig.AddMorph(u"cape", {{0, 1}, {1, 0}});
  ASSERT_EQ(rig.model.AttachClothMorphs(&seed), 0);
  const int32_t p[6] = {1, 2, 3, 4, 5, 6};
  E3D_SURFACE_ATTRIBUTE* surface = rig.model.AddColorSurface(0x445566, 0, 0, p, 0, 0.0f);
  const std::vector<Vec> more = GridVertices(3, 3, {5, 5, 5, 0}, {1, 0, 0, 0}, {0, 0, 1, 0});
  ASSERT_NE(rig.model.AddGridMesh(surface, 3, 3, E3DPolygonModel::meshComputeNormals, more.data(), nullptr, nullptr,
                                  nullptr),
            nullptr);
  for (uint32_t e = 0; e < 2; ++e) {
    const auto* copy = reinterpret_cast<const E3D_PRIMITIVE_MESH_POLY*>(morph->meshes.GetAt(e)->meshCopy);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->positions, rig.model.sourceVertices + (e == 0 ? 9 : 0)) << e;
    EXPECT_EQ(copy->normals, rig.model.sourceNormals + (e == 0 ? 9 : 0)) << e;
  }
  const Vec before = rig.model.sourceVertices[8];
  ZGL_CLOTH_MORPH_STEP step = Step(-9.8f);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.model.SimulateCloth(&step), 0);
  EXPECT_LT(rig.model.sourceVertices[8].y, before.y) << "the cloth moves the model's own table";
  rig.model.ApplyBones();
  // Tables cut below a mesh's vertices leave its morph detached.
  ASSERT_EQ(rig.model.SetVertexCount(5), 0);
  EXPECT_EQ(morph->morphObject, nullptr);
  EXPECT_EQ(morph->meshes.GetAt(1)->meshCopy, nullptr);
  EXPECT_EQ(rig.model.SimulateCloth(&step), 0);
}

// A big cloth mesh builds in time linear in its vertices (each vertex
// searched every record for one at its place: a mesh of a file's size took
// minutes); vertices doubled at one place still hang from their twin.
TEST_F(E3DClothTest, BigMeshesBuildWithoutSearchingEveryRecord) {
  constexpr uint32_t kSide = 320;
  MeshRecord mesh(GridVertices(kSide, kSide, {0, 0, 0, 0}, {0.01f, 0, 0, 0}, {0, 0, 0.01f, 0}),
                  GridFaces(kSide, kSide));
  std::vector<float> weights(mesh.v.size(), 0.0f);
  for (uint32_t i = 0; i <= kSide; ++i) weights[i] = 1.0f;
  ZGL_CLOTH_PARAMETERS parameters{0, 1.0f, 0.0f, 0.5f, 0.0f, 0, 0, 0};
  Cloth cloth;
  const uint64_t start = test_support::ThreadCpuMs();
  ASSERT_EQ(cloth.morph->AddClothMesh(cloth.morph, &parameters, mesh.Mesh(), weights.data(), 0,
                                      uint32_t(weights.size())),
            0);
  // About a second of processor time under the sanitizers; it took over a
  // minute there.
  EXPECT_LT(test_support::ThreadCpuMs() - start, 30000u);
  EXPECT_EQ(cloth.object()->GetMesh(0)->vertexCount, mesh.v.size());
  // Two squares sharing an edge by place only (vertices 2, 3 at the places
  // of 1 and 0 plus a hair): each twin hangs from the first record there.
  MeshRecord seam({{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0.0004f, 0, 0}, {0, 0, 0.0009f, 0}, {0, -1, 0, 0}, {1, -1, 0, 0},
                   {1e7f, 0, 0, 0}, {1e7f, 0, 0, 0}, {std::nanf(""), 0, 0, 0}},
                  {{0, 1, 2, 3}, {3, 2, 5, 4}, {4, 5, 6}, {6, 7, 8}});
  const float pins[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
  Cloth other;
  ASSERT_EQ(other.morph->AddClothMesh(other.morph, &parameters, seam.Mesh(), pins, 0, 9), 0);
  const Object::Mesh* m = other.object()->GetMesh(0);
  EXPECT_EQ(Record(m, 2)->anchor, Record(m, 1));
  EXPECT_EQ(Record(m, 3)->anchor, Record(m, 0));
  ASSERT_NE(Record(m, 7), nullptr);
  EXPECT_EQ(Record(m, 7)->anchor, Record(m, 6)) << "equal far places are near";
  ASSERT_NE(Record(m, 8), nullptr);
  EXPECT_NE(Record(m, 8)->anchor, nullptr);
}

}  // namespace e3d_cloth_test
