#include "simd/zgl_cloth_collision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "simd/e3d_records.h"
#include "tests/simd/processor_forms.h"

namespace {

// A single-polygon record over the given vertices (and their normal).
struct Polygon {
  std::vector<E3D_FLOAT_VECTOR> v;
  E3D_FLOAT_VECTOR normal{};
  std::vector<uint8_t> bytes;
  Polygon(std::vector<E3D_FLOAT_VECTOR> vertices, bool withNormal, E3D_FLOAT_VECTOR n = {0, 0, 1, 0})
      : v(std::move(vertices)), normal(n) {
    const uint32_t kind = withNormal ? E3D_PRIM_NORMALS : 0;
    bytes.assign(e3dMemoryPrimitiveSize(kind, uint32_t(v.size()), 0), 0);
    auto* p = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(bytes.data());
    p->header.kind = kind;
    p->header.count = uint32_t(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      p->vertices[i].position = &v[i];
      p->vertices[i].normal = &normal;
    }
  }
  const void* Record() const { return bytes.data(); }
};

// An indexed list with the given faces.
struct Mesh {
  std::vector<E3D_FLOAT_VECTOR> v, n;
  std::vector<uint8_t> bytes;
  Mesh(std::vector<E3D_FLOAT_VECTOR> vertices, const std::vector<std::vector<uint32_t>>& faces) : v(std::move(vertices)) {
    std::vector<uint32_t> block = {0, uint32_t(faces.size())};
    for (const auto& f : faces) {
      block.push_back(uint32_t(f.size()));
      block.insert(block.end(), f.begin(), f.end());
    }
    block[0] = uint32_t(block.size() * 4);
    const uint32_t count = uint32_t(v.size());
    bytes.assign(e3dMemoryPrimitiveSize(E3D_PRIM_MESH, count, block[0]), 0);
    auto* m = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(bytes.data());
    m->header.kind = E3D_PRIM_MESH;
    m->header.count = count;
    m->positions = v.data();
    std::memcpy(e3dMeshIndexBlock(m), block.data(), block.size() * 4);
  }
  const void* Record() const { return bytes.data(); }
};

class ClothCollision : public FormsTest {
 protected:
  ClothCollisionMesh* m = nullptr;
  void SetUp() override { m = zglCreateClothCollisionMesh(); ASSERT_NE(m, nullptr); }
  void TearDown() override { EXPECT_EQ(m->Release(m), 0u); }
  void Load(const void* record) {
    const void* list[2] = {nullptr, record};
    ASSERT_EQ(m->SetMesh(m, list, 2), 0u);
  }
};

TEST_P(ClothCollision, OneTriangleContainsSphere) {
  Polygon tri({{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}}, true);
  Load(tri.Record());
  ASSERT_EQ(m->triangleCount, 1u);
  EXPECT_NEAR(m->triangles[0].n[2], 1.0f, 1e-6f);
  const struct {
    float p[3];
    float x;
    int32_t flag;
  } cases[] = {
      {{1, 1, 0.5f}, 1.0f, -1},   // less than x in front
      {{1, 1, -2.0f}, 1.0f, -1},  // behind the plane
      {{1, 1, 1.0f}, 1.0f, 0},    // exactly x in front
      {{1, 1, 50.0f}, 1.0f, 0},   // outside the bounding sphere
      {{30, 1, -0.5f}, 0.5f, 0},  // outside the bounding sphere
  };
  for (const auto& c : cases) {
    int32_t flag = 7;
    ASSERT_EQ(m->ContainsSphere(m, c.p, c.x, &flag), 0u);
    EXPECT_EQ(flag, c.flag) << c.p[0] << " " << c.p[2];
  }
}

TEST_P(ClothCollision, ReferenceNormalOrientsAndBoundsScaled) {
  Polygon tri({{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}}, true, {0, 0, -1, 0});
  Load(tri.Record());
  EXPECT_NEAR(m->triangles[0].n[2], -1.0f, 1e-6f);
  EXPECT_NEAR(m->centre[0], 2.0f, 1e-6f);
  EXPECT_NEAR(m->radius, std::sqrt(32.0f) * 0.5f * 1.001f, 1e-5f);
  EXPECT_NEAR(m->triangles[0].cos1, std::sqrt(0.5f), 1e-6f);
}

TEST_P(ClothCollision, OutsideOnceOnePlaneIsFarEnough) {
  // A closed tetrahedron: a point inside is contained, one far beyond one face is not.
  Mesh mesh({{0, 0, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}},
            {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {5, 5}});
  Load(mesh.Record());
  ASSERT_EQ(m->triangleCount, 4u);  // the 2-index polygon is skipped
  int32_t flag = 0;
  const float inside[3] = {0.3f, 0.3f, 0.3f}, beyond[3] = {0.3f, 0.3f, -0.3f};
  m->ContainsSphere(m, inside, 0.1f, &flag);
  EXPECT_EQ(flag, -1);
  m->ContainsSphere(m, beyond, 0.1f, &flag);
  EXPECT_EQ(flag, 0);
}

TEST_P(ClothCollision, SkipsShortPolygonsAndBuildsTheRest) {
  Mesh mesh({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {{0, 1}, {0, 1, 2, 3}, {9, 1, 2}, {1, 3, 2}});
  Load(mesh.Record());
  ASSERT_EQ(m->triangleCount, 2u);  // the index 9 is outside the vertex array
  EXPECT_EQ(m->triangles[1].p0[0], 1.0f);
}

TEST_P(ClothCollision, SegmentCrossings) {
  Polygon tri({{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}}, true);
  Load(tri.Record());
  int32_t flag = 5;
  float q[3], n[3], r[3];
  const float a[3] = {1, 1, 1}, same[3] = {1, 1, 1}, onPlane[3] = {1, 1, 0}, through[3] = {1, 1, -1},
              miss[3] = {1, 1, 0.5f};
  m->CollideSegment(m, a, same, 0.1f, &flag, q, n, r);
  EXPECT_EQ(flag, 0);
  m->CollideSegment(m, a, onPlane, 0.1f, &flag, q, n, r);
  EXPECT_EQ(flag, -1);  // k = 1 still counts
  EXPECT_NEAR(q[2], 0.0f, 1e-6f);
  m->CollideSegment(m, a, through, 0.1f, &flag, q, n, r);
  EXPECT_EQ(flag, -1);
  EXPECT_NEAR(q[0], 1.0f, 1e-6f);
  EXPECT_NEAR(r[2], 2.0f, 1e-6f);  // D = (0, 0, -2) reflected
  m->CollideSegment(m, a, miss, 0.1f, &flag, nullptr, nullptr, nullptr);
  EXPECT_EQ(flag, 0);
  // A point on a corner is outside (0/0).
  const float overCorner[3] = {4, 0, 1}, corner[3] = {4, 0, -1};
  m->CollideSegment(m, overCorner, corner, 0.0f, &flag, q, n, r);
  EXPECT_EQ(flag, 0);
}

TEST_P(ClothCollision, NearestSphereContactReflectsPassedVelocity) {
  // Two parallel triangles at z = 0 and z = 0.3, both facing +z.
  Mesh mesh({{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 0.3f, 0}, {4, 0, 0.3f, 0}, {0, 4, 0.3f, 0}},
            {{0, 1, 2}, {3, 4, 5}});
  Load(mesh.Record());
  int32_t flag = 0;
  float q[3], n[3], v[3] = {1, 2, -3};
  const float p[3] = {1, 1, 0.4f};
  m->CollideSphere(m, p, 0.5f, &flag, q, n, v);
  EXPECT_EQ(flag, -1);
  EXPECT_NEAR(q[2], 0.3f, 1e-6f);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[2], 3.0f);  // reflected once from (1, 2, -3), not twice
  const float far[3] = {1, 1, 2.0f};
  m->CollideSphere(m, far, 0.5f, &flag, nullptr, nullptr, nullptr);
  EXPECT_EQ(flag, 0);
}

INSTANTIATE_FORMS(ClothCollision);

TEST(ClothCollisionForms, SseAndPlainAgree) {
  ScopedForms plainForms(Forms::Plain);
  ClothCollisionMesh* plain = zglCreateClothCollisionMesh();
  qlnEnableProcessorType(0);
  ClothCollisionMesh* sse = zglCreateClothCollisionMesh();
  Mesh mesh({{0, 0, 0, 0}, {3, 0.2f, 0, 0}, {0.1f, 4, 0.5f, 0}, {1, 1, 3, 0}}, {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}});
  const void* list[1] = {mesh.Record()};
  plain->SetMesh(plain, list, 1);
  sse->SetMesh(sse, list, 1);
  for (int i = 0; i < 50; ++i) {
    const float p0[3] = {float(i % 5) * 0.4f, float(i % 7) * 0.3f, 2.5f}, p1[3] = {0.8f, 1.0f, -1.0f};
    int32_t fa, fb;
    float qa[3] = {}, qb[3] = {};
    plain->CollideSegment(plain, p0, p1, 0.05f, &fa, qa, nullptr, nullptr);
    sse->CollideSegment(sse, p0, p1, 0.05f, &fb, qb, nullptr, nullptr);
    ASSERT_EQ(fa, fb) << i;
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(qa[c], qb[c], 1e-5f);
  }
  plain->Release(plain);
  sse->Release(sse);
}

}  // namespace
