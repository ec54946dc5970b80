/*
 * Feeds small hand-made meshes to the cloth collision object and checks its three queries. Polygon
 * and Mesh lay vertices out as primitive records, SetMesh turns a list of records into triangles,
 * and ContainsSphere, CollideSphere and CollideSegment then answer through a flag, -1 for yes and
 * 0 for no, plus optional output vectors. The ClothCollision tests run under the parameterised
 * processor forms. The ClothCollisionForms tests build one object per form instead, switching the
 * processor flags around creation, and compare the two objects' answers to the same queries.
 */
#include "simd/zgl_cloth_collision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "simd/e3d_records.h"
#include "tests/simd/processor_forms.h"
#include "zsl/zsl_processor.h"

namespace zgl_cloth_collision_test {

// A single-polygon record over the given vertices (and their normal).
struct Polygon {
  // The record in bytes points into v and at normal, so a Polygon must stay where it was built
  // while its record is in use; a copy's record would still point at the original.
  std::vector<E3D_FLOAT_VECTOR> v;
  E3D_FLOAT_VECTOR normal{};
  std::vector<uint8_t> bytes;
  Polygon(std::vector<E3D_FLOAT_VECTOR> vertices, bool withNormal, E3D_FLOAT_VECTOR n = {0, 0, 1, 0})
      : v(std::move(vertices)), normal(n) {
    const uint32_t kind = withNormal ? E3D_PRIM_NORMALS : 0;
    // Zero-filled first, so fields not set below read as zero or null.
    bytes.assign(e3dMemoryPrimitiveSize(kind, uint32_t(v.size()), 0), 0);
    auto* p = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(bytes.data());
    p->header.kind = kind;
    p->header.count = uint32_t(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      p->vertices[i].position = &v[i];
      // All vertices share the one normal, which makes it the reference direction for the whole
      // polygon.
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
    // Layout in 32-bit words: the block's size in bytes, the number of faces, then for each face
    // its index count and its indices. Two triangles take 2 + 4 + 4 = 10 words, so the first word
    // becomes 40.
    std::vector<uint32_t> block = {0, uint32_t(faces.size())};
    for (const auto& f : faces) {
      block.push_back(uint32_t(f.size()));
      block.insert(block.end(), f.begin(), f.end());
    }
    // Filled in last because the size, which counts this word too, is known only once the faces
    // are appended.
    block[0] = uint32_t(block.size() * 4);
    const uint32_t count = uint32_t(v.size());
    bytes.assign(e3dMemoryPrimitiveSize(E3D_PRIM_MESH, count, block[0]), 0);
    auto* m = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(bytes.data());
    m->header.kind = E3D_PRIM_MESH;
    m->header.count = count;
    // The record refers to the vertices instead of holding them, so the Mesh must outlive the use
    // of its record.
    m->positions = v.data();
    std::memcpy(e3dMeshIndexBlock(m), block.data(), block.size() * 4);
  }
  const void* Record() const { return bytes.data(); }
};

class ClothCollision : public FormsTest {
 protected:
  ClothCollisionMesh* m = nullptr;
  void SetUp() override { m = zglCreateClothCollisionMesh(); ASSERT_NE(m, nullptr); }
  // Release returns the references left; 0 shows that the test held the last one.
  void TearDown() override { EXPECT_EQ(m->Release(m), 0u); }
  void Load(const void* record) {
    // The leading null entry checks that SetMesh passes over empty list slots and still loads the
    // record behind them.
    const void* list[2] = {nullptr, record};
    // A failed ASSERT leaves only this helper, not the calling test, so the tests check
    // triangleCount themselves before relying on the triangles.
    ASSERT_EQ(m->SetMesh(m, list, 2), 0u);
  }
};

TEST_P(ClothCollision, OneTriangleContainsSphere) {
  Polygon tri({{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}}, true);
  Load(tri.Record());
  ASSERT_EQ(m->triangleCount, 1u);
  EXPECT_NEAR(m->triangles[0].n[2], 1.0f, 1e-6f);
  // A sphere counts as contained when its signed distance along the normal is below x: 0.5 < 1 and
  // -2 < 1 give -1, while 1 < 1 fails and gives 0. The fifth point is behind the plane too, but
  // lies about 28 from the centre (2, 2, 0), far more than the mesh radius of about 2.83 plus 0.5.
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
    // Starts at a value that is neither answer, so a call that left the flag unwritten would fail.
    int32_t flag = 7;
    ASSERT_EQ(m->ContainsSphere(m, c.p, c.x, &flag), 0u);
    EXPECT_EQ(flag, c.flag) << c.p[0] << " " << c.p[2];
  }
}

TEST_P(ClothCollision, ReferenceNormalOrientsAndBoundsScaled) {
  // The vertex order alone gives a normal along +z; the reference normal along -z has to turn it
  // round.
  Polygon tri({{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}}, true, {0, 0, -1, 0});
  Load(tri.Record());
  EXPECT_NEAR(m->triangles[0].n[2], -1.0f, 1e-6f);
  EXPECT_NEAR(m->centre[0], 2.0f, 1e-6f);
  // The box diagonal is sqrt(4 * 4 + 4 * 4) = sqrt(32), half of it about 2.828, and the factor
  // 1.001 widens that to about 2.831.
  EXPECT_NEAR(m->radius, std::sqrt(32.0f) * 0.5f * 1.001f, 1e-5f);
  // The cosine of a 45 degree corner; the right angle at the first vertex would give 0.
  EXPECT_NEAR(m->triangles[0].cos1, std::sqrt(0.5f), 1e-6f);
}

TEST_P(ClothCollision, OutsideOnceOnePlaneIsFarEnough) {
  // A closed tetrahedron: a point inside is contained, one far beyond one face is not.
  Mesh mesh({{0, 0, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}},
            {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {5, 5}});
  Load(mesh.Record());
  ASSERT_EQ(m->triangleCount, 4u);  // the 2-index polygon is skipped
  int32_t flag = 0;
  // The faces wind outwards. The inside point is at least 0.3 behind each plane. The other is 0.3
  // in front of the z = 0 face, and since 0.3 is not below the radius 0.1, that one plane settles
  // the answer although it is behind the rest.
  const float inside[3] = {0.3f, 0.3f, 0.3f}, beyond[3] = {0.3f, 0.3f, -0.3f};
  m->ContainsSphere(m, inside, 0.1f, &flag);
  EXPECT_EQ(flag, -1);
  m->ContainsSphere(m, beyond, 0.1f, &flag);
  EXPECT_EQ(flag, 0);
}

TEST_P(ClothCollision, SkipsShortPolygonsAndBuildsTheRest) {
  Mesh mesh({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {{0, 1}, {0, 1, 2, 3}, {9, 1, 2}, {1, 3, 2}});
  Load(mesh.Record());
  // The four-index face gives one triangle and the last face the other. Splitting the quad in two
  // would also reach a count of 2, so the next check tells them apart: the second triangle must
  // start at vertex 1, x = 1, not at vertex 0.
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
  // A segment of no length has no direction to cross the plane with and must report no hit.
  m->CollideSegment(m, a, same, 0.1f, &flag, q, n, r);
  EXPECT_EQ(flag, 0);
  m->CollideSegment(m, a, onPlane, 0.1f, &flag, q, n, r);
  EXPECT_EQ(flag, -1);  // k = 1 still counts
  // The contact lies on the plane itself, not 0.1 in front of it.
  EXPECT_NEAR(q[2], 0.0f, 1e-6f);
  m->CollideSegment(m, a, through, 0.1f, &flag, q, n, r);
  EXPECT_EQ(flag, -1);
  EXPECT_NEAR(q[0], 1.0f, 1e-6f);
  EXPECT_NEAR(r[2], 2.0f, 1e-6f);  // D = (0, 0, -2) reflected
  // This segment stops 0.5 above the plane, so reaching it would take k = 2. The output vectors
  // may be null; the flag is still written.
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
  // Both planes are within the radius, at distances 0.4 and 0.1, so the upper one must win. The
  // velocity is both input and output: reflecting (1, 2, -3) about +z gives z = 3, and a second
  // reflection for the other triangle would turn it back to -3.
  m->CollideSphere(m, p, 0.5f, &flag, q, n, v);
  EXPECT_EQ(flag, -1);
  EXPECT_NEAR(q[2], 0.3f, 1e-6f);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[2], 3.0f);  // reflected once from (1, 2, -3), not twice
  const float far[3] = {1, 1, 2.0f};
  // The point is 1.7 above the upper triangle, well past the radius of 0.5.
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
    // Five x values and seven y values give 35 different starts above the mesh, all aimed at one
    // end point below its base.
    const float p0[3] = {float(i % 5) * 0.4f, float(i % 7) * 0.3f, 2.5f}, p1[3] = {0.8f, 1.0f, -1.0f};
    int32_t fa, fb;
    // Both points start at zero, so they still compare equal if a miss leaves them unwritten.
    float qa[3] = {}, qb[3] = {};
    plain->CollideSegment(plain, p0, p1, 0.05f, &fa, qa, nullptr, nullptr);
    sse->CollideSegment(sse, p0, p1, 0.05f, &fb, qb, nullptr, nullptr);
    ASSERT_EQ(fa, fb) << i;
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(qa[c], qb[c], 1e-5f);
  }
  plain->Release(plain);
  sse->Release(sse);
}

// Bumpy (and one flat) surfaces of many triangles (counts that leave 0 to
// 3 over a step of four), queried with random spheres and segments: the SSE
// forms give exactly the plain forms' flags, points, normals and
// directions, the velocity reflected from the one passed in.
TEST(ClothCollisionForms, ManyTrianglesGiveThePlainResultsExactly) {
  ScopedForms forms(Forms::Sse);
  // Asking for the SSE forms has no effect on a processor without them, and comparing plain with
  // plain would prove nothing.
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  uint32_t seed = 5;
  // The shift leaves 24 bits, which a float holds exactly, so the result lies in [-1, 1) and is
  // the same on each run. The draws share one seed, so adding or moving a call changes all later
  // queries.
  auto rnd = [&]() { return float((seed = seed * 1664525u + 1013904223u) >> 8) / float(1 << 24) * 2 - 1; };
  // The triangle counts come to 7, 15, 32, 42 and 135, so most sizes end with a partly filled
  // step.
  for (int side : {2, 3, 4, 5, 9}) {
    const bool flat = side == 4;  // 32 triangles, none left over a step
    std::vector<E3D_FLOAT_VECTOR> vertices;
    for (int y = 0; y <= side; ++y)
      for (int x = 0; x <= side; ++x)
        vertices.push_back(
            {float(x) - side / 2.0f, float(y) - side / 2.0f, flat ? 0.0f : 0.3f * std::sin(float(x * 3 + y)), 0});
    std::vector<std::vector<uint32_t>> faces;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        // Corners of one grid cell: b lies beside a, c one row on, d opposite a. With side 2, cell
        // (1, 1) has a = 4, b = 5, c = 7 and d = 8. Both faces wind towards +z.
        const uint32_t a = uint32_t(y * (side + 1) + x), b = a + 1, c = a + uint32_t(side + 1), d = c + 1;
        faces.push_back({a, b, d});
        if (flat || (x + y) % 3) faces.push_back({a, d, c});  // odd triangle counts too
      }
    faces.push_back({0, 1});  // skipped
    Mesh mesh(vertices, faces);
    const void* list[1] = {mesh.Record()};
    ClothCollisionMesh* sse = zglCreateClothCollisionMesh();
    const uint32_t saved = qlnGetEnabledProcessorType();
    // With all processor flags off, the object made here takes the plain form. The flags come back
    // right after, so the test relies on each object keeping the form it was created with.
    qlnDisableProcessorType(0xFFFFFFFFu);
    ClothCollisionMesh* plain = zglCreateClothCollisionMesh();
    qlnEnableProcessorType(saved);
    sse->SetMesh(sse, list, 1);
    plain->SetMesh(plain, list, 1);
    ASSERT_EQ(sse->triangleCount, plain->triangleCount);
    for (int q = 0; q < 400; ++q) {
      float p[3] = {side * rnd(), side * rnd(), 0.8f * rnd()};
      const float p1[3] = {side * rnd(), side * rnd(), 0.8f * rnd()};
      const float radius = q % 7 == 0 ? 0.0f : 0.6f * (rnd() + 1);
      // Distance and radius are then equal, where a < in one form and a <= in the other would show
      // up.
      if (flat && q % 3 == 0) p[2] = q % 2 ? radius : -radius;  // exactly at the radius from the flat mesh
      if (q % 37 == 1) p[q % 3] = std::nanf("");
      // Squaring 1e30 overflows a float to infinity, so the distance tests have to agree on that
      // as well.
      if (q % 41 == 2) p[q % 3] = q % 2 ? 1e30f : -1e30f;
      int32_t fa = 7, fb = 7;
      ASSERT_EQ(sse->ContainsSphere(sse, p, radius, &fa), 0u);
      plain->ContainsSphere(plain, p, radius, &fb);
      ASSERT_EQ(fa, fb) << side << " contains " << q;
      float ca[3] = {}, cb[3] = {}, na[3] = {}, nb[3] = {}, va[3] = {rnd(), rnd(), rnd()};
      // CollideSphere changes the velocity in place, so each form needs its own copy of the same
      // start value.
      float vb[3] = {va[0], va[1], va[2]};
      sse->CollideSphere(sse, p, radius, &fa, ca, na, va);
      plain->CollideSphere(plain, p, radius, &fb, cb, nb, vb);
      ASSERT_EQ(fa, fb) << side << " sphere " << q;
      // Compares the bytes of three floats, which is stricter than ==: 0 and -0 count as
      // different.
      ASSERT_EQ(0, std::memcmp(ca, cb, 12)) << side << " sphere " << q;
      ASSERT_EQ(0, std::memcmp(na, nb, 12));
      ASSERT_EQ(0, std::memcmp(va, vb, 12));
      float ra[3] = {}, rb[3] = {};
      // The points and normals still hold the sphere results, just shown to be equal, so outputs
      // left unwritten on a miss match too.
      sse->CollideSegment(sse, p, p1, radius * 0.75f, &fa, ca, na, ra);
      plain->CollideSegment(plain, p, p1, radius * 0.75f, &fb, cb, nb, rb);
      ASSERT_EQ(fa, fb) << side << " segment " << q;
      ASSERT_EQ(0, std::memcmp(ca, cb, 12)) << side << " segment " << q;
      ASSERT_EQ(0, std::memcmp(na, nb, 12));
      ASSERT_EQ(0, std::memcmp(ra, rb, 12));
    }
    sse->Release(sse);
    plain->Release(plain);
  }
}

}  // namespace

namespace zgl_cloth_collision_test {

// Meshes with vertices that are not numbers, infinite, huge or repeated
// (triangles of no area), queried with such points and radii: the SSE forms
// give the plain forms' results bit for bit, and neither faults.
TEST(ClothCollisionForms, BadMeshesAndQueriesGiveThePlainResults) {
  ScopedForms forms(Forms::Sse);
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Differences of two 3e38 values with opposite signs overflow to infinity, and 1e-40 is below
  // the smallest normal float.
  const float bad[] = {nan, inf, -inf, 3e38f, -3e38f, 1e-40f};
  uint32_t seed = 11;
  auto next = [&]() { return seed = seed * 1664525u + 1013904223u; };
  auto rnd = [&]() { return float(next() >> 8) / float(1 << 24) * 2 - 1; };
  for (int round = 0; round < 24; ++round) {
    const int side = 2 + round % 4;
    std::vector<E3D_FLOAT_VECTOR> vertices;
    for (int y = 0; y <= side; ++y)
      for (int x = 0; x <= side; ++x) vertices.push_back({float(x), float(y), 0.2f * rnd(), 0});
    // Bad coordinates, and a vertex repeated onto its neighbour.
    for (int k = 0; k < 1 + round % 3; ++k) {
      E3D_FLOAT_VECTOR& v = vertices[next() % vertices.size()];
      (&v.x)[next() % 3] = bad[next() % std::size(bad)];
    }
    // Done after the bad values are placed, so one in vertex 0 is repeated as well. The first
    // face, which uses vertices 0 and 1, has no area.
    vertices[1] = vertices[0];
    std::vector<std::vector<uint32_t>> faces;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const uint32_t a = uint32_t(y * (side + 1) + x), b = a + 1, c = a + uint32_t(side + 1), d = c + 1;
        faces.push_back({a, b, d});
        faces.push_back({a, d, c});
      }
    Mesh mesh(vertices, faces);
    const void* list[1] = {mesh.Record()};
    ClothCollisionMesh* sse = zglCreateClothCollisionMesh();
    const uint32_t saved = qlnGetEnabledProcessorType();
    qlnDisableProcessorType(0xFFFFFFFFu);
    ClothCollisionMesh* plain = zglCreateClothCollisionMesh();
    qlnEnableProcessorType(saved);
    sse->SetMesh(sse, list, 1);
    plain->SetMesh(plain, list, 1);
    ASSERT_EQ(sse->triangleCount, plain->triangleCount);
    for (int q = 0; q < 60; ++q) {
      // Adds the round and query to any failure below, so the checks need no message of their own.
      SCOPED_TRACE(testing::Message() << round << " " << q);
      float p[3] = {side * (rnd() + 1) / 2, side * (rnd() + 1) / 2, 0.5f * rnd()};
      const float p1[3] = {side * rnd(), side * rnd(), rnd()};
      float radius = 0.5f * (rnd() + 1);
      if (q % 5 == 0) p[q % 3] = bad[next() % std::size(bad)];
      // Query 7 gets a radius that is not a number, query 14 an infinite one and query 0 a
      // negative one. Queries 0 and 35 have a bad point as well.
      if (q % 7 == 0) radius = q % 2 ? nan : q % 3 ? inf : -1.0f;
      int32_t fa = 7, fb = 7;
      sse->ContainsSphere(sse, p, radius, &fa);
      plain->ContainsSphere(plain, p, radius, &fb);
      ASSERT_EQ(fa, fb);
      float ca[3] = {}, cb[3] = {}, na[3] = {}, nb[3] = {}, va[3] = {rnd(), rnd(), rnd()};
      float vb[3] = {va[0], va[1], va[2]};
      sse->CollideSphere(sse, p, radius, &fa, ca, na, va);
      plain->CollideSphere(plain, p, radius, &fb, cb, nb, vb);
      ASSERT_EQ(fa, fb);
      // A byte comparison is needed here: results may be NaN, which is not equal to itself under
      // ==.
      ASSERT_EQ(0, std::memcmp(ca, cb, 12));
      ASSERT_EQ(0, std::memcmp(na, nb, 12));
      ASSERT_EQ(0, std::memcmp(va, vb, 12));
      float ra[3] = {}, rb[3] = {};
      sse->CollideSegment(sse, p, p1, radius, &fa, ca, na, ra);
      plain->CollideSegment(plain, p, p1, radius, &fb, cb, nb, rb);
      ASSERT_EQ(fa, fb);
      ASSERT_EQ(0, std::memcmp(ca, cb, 12));
      ASSERT_EQ(0, std::memcmp(na, nb, 12));
      ASSERT_EQ(0, std::memcmp(ra, rb, 12));
    }
    sse->Release(sse);
    plain->Release(plain);
  }
}

}  // namespace
