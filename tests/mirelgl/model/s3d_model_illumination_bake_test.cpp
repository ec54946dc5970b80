// The per-vertex occlusion and bounce bake: the multiplier from the share
// of rays that hit, the addend from luminous and emissive hits, the ray
// directions from the generator, the refusals and the listener.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "tests/mirelgl/model/texture_tools_test_support.h"
#include "support/heap_balance.h"
#include "system/s_thread.h"
#include "tests/mirelgl/model/bake_test_support.h"

namespace MirelGL {
namespace s3d_model_illumination_bake_test {

using namespace BakeTest;

// Neither half of this colour equals a value that a finished bake in these tests produces, so
// finding it again after a refusal or an abort shows that nothing was written.
const S3DColor kBefore{0x12345678u, 0x01020304u};

class IlluminationTest : public BakeTest::BakeModelTest {
 protected:
  // A triangle of three vertices facing +Z, with colours and normals or
  // without.
  int32_t Triangle(bool colours = true, bool normals = true) {
    // The three vertices share z 3 and the normal (0, 0, 1), so expected ray starts differ only in
    // x and y and can be worked out by hand.
    const S4DFloatVector p[3] = {{1, 2, 3, 1}, {2, 2, 3, 1}, {1, 3, 3, 1}};
    const S4DFloatVector n[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
    const S2DFloatVector uv[3] = {{0, 0}, {1, 0}, {0, 1}};
    const S3DColor c[3] = {kBefore, kBefore, kBefore};
    const uint32_t index[3] = {0, 1, 2};
    EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, p, normals ? n : nullptr, uv, colours ? c : nullptr, index),
              0);
    // Each call appends one record, so the new mesh is the last one. Tests that build several
    // meshes rely on getting distinct, rising indices.
    return int32_t(model->GetPrimitiveRecordCount()) - 1;
  }
  std::vector<S3DColor> Colours(int32_t mesh) {
    // The filler differs from kBefore and from the expected bake results, so a read that reports
    // success but copies no colours still fails the comparison.
    std::vector<S3DColor> out(3, S3DColor{0xDEADBEEF, 0xDEADBEEF});
    S3DVertexBufferInterface::MeshInfo info{};
    // Only the colour pointer is set. The other streams stay null, and the count of 3 passed below
    // matches the size of the vector.
    info.pColor = out.data();
    EXPECT_EQ(model->GetMeshInfoAt(info, mesh, 3), 0);
    return out;
  }
  // Common ground for the tests, which then change single fields. The occlusion colour has alpha 0
  // while expected multipliers have alpha 0xFF, so the bake has to supply the alpha itself.
  // fpOcclusion is left at its default, which acts as full strength:
  // AddendFromLuminousAndEmissiveHits expects exactly the occlusion colour when every ray hits.
  S3DGlobalIlluminationParameter Param(int32_t mesh, uint32_t rays = 8) {
    S3DGlobalIlluminationParameter p;
    p.pVertexBuffer = model;
    p.iMesh = mesh;
    p.nRaysPerVertex = rays;
    p.rgbOcclusion = 0x00336699u;
    p.fpRayLength = 2.0f;
    p.fpOffset = 0.5f;
    return p;
  }
  // The first argument is the thread count. With one thread the rays are cast in vertex order,
  // which RaysFollowTheGenerator needs to match recorded calls to vertices by index, and
  // ListenerAbortsAndSeesTheEnd needs to expect exactly one cast.
  FixedBake fixed{1, 1};
};

// With every ray hitting, J is the strength (clamped to [0, 1]): the
// multiplier is grey (1 - J) 255 plus the occlusion colour times J, alpha
// 255; without hits it is white.
TEST_F(IlluminationTest, MultiplierFollowsTheShareOfHits) {
  const int32_t mesh = Triangle();
  struct Case {
    const char* what;
    bool hits;
    float strength;
    uint32_t expected;
  };
  // The half case for the red channel: the grey part is (128 * 255) >> 8 = 127 = 0x7F, the
  // occlusion part (0x33 * 128) >> 8 = 25 = 0x19, together 0x98. Both parts are truncated, not
  // rounded. NaN has to end up as strength 0, like a negative value.
  const Case cases[] = {
      {"no hits", false, 1.0f, 0xFFFFFFFFu},           // (256 * 255) >> 8
      {"all hit", true, 1.0f, 0xFF336699u},            // the occlusion colour
      {"strength 3 clamps", true, 3.0f, 0xFF336699u},
      {"half", true, 0.5f, 0xFF98B2CBu},               // 0x7F + (c * 128 >> 8)
      {"negative strength", true, -2.0f, 0xFFFFFFFFu},
      {"NaN strength", true, std::nanf(""), 0xFFFFFFFFu},
  };
  // The cases bake the same mesh one after another, so each result must replace the colours left
  // by the case before. A bake that multiplied into the old colour would fail from the half case
  // onwards, where white is expected again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new collider for each case starts the cast count at zero.
    PlaneCollider collider;
    collider.everywhere = c.hits;
    collider.hitWhen = [&c](const S3DVector&, const S3DVector&) { return c.hits; };
    S3DGlobalIlluminationParameter p = Param(mesh);
    p.fpOcclusion = c.strength;
    ASSERT_EQ(S3DModelBuffer::BakeGlobalIllumination(p, &collider, nullptr), 0);
    for (const S3DColor& colour : Colours(mesh)) {
      EXPECT_EQ(colour.rgbMul, c.expected);
      EXPECT_EQ(colour.rgbAdd, 0u);
    }
    // 3 vertices times 8 rays. The count also holds for strengths that end up as 0: the rays are
    // cast even when they cannot darken anything.
    EXPECT_EQ(collider.Count(), 24u);
  }
}

// Luminous samples add their colour times the slot weight, emissive
// materials their colour times min(nEmission, 256) / 256; the sums times
// bounce / rays, rounded and clamped.
TEST_F(IlluminationTest, AddendFromLuminousAndEmissiveHits) {
  const int32_t mesh = Triangle();
  struct Case {
    const char* what;
    uint32_t emission;
    bool mainSampled;
    uint32_t luminous;
    float weight;
    float bounce;
    uint32_t expected;
  };
  // Every ray meets the same surface, so the sum over the rays times bounce / rays is one hit's
  // colour times the bounce. For luminous 0x10 with weight 0.5 and bounce 2 that is 16 * 0.5 * 2 =
  // 16 = 0x10. In the clamp case the sum is far above 255 in each channel and must saturate, not
  // carry into the next channel.
  const Case cases[] = {
      {"no emission, no luminous", 0, false, 0, 0.0f, 1.0f, 0},
      {"emission of the base addend", 128, false, 0, 0.0f, 1.0f, 0x00643219u},  // 0xC86432 * 128 >> 8
      {"emission clamped to 256", 512, false, 0, 0.0f, 1.0f, 0x00C86432u},
      {"emission of the sampled main texture", 256, true, 0, 0.0f, 1.0f, 0x00404040u},
      {"luminous times weight", 0, false, 0x00102030u, 0.5f, 1.0f, 0x00081018u},
      {"bounce strength scales", 0, false, 0x00102030u, 0.5f, 2.0f, 0x00102030u},
      {"sums clamp at 255", 256, false, 0x00FFFFFFu, 1.0f, 4.0f, 0x00FFFFFFu},
      {"negative bounce is 0", 256, false, 0, 0.0f, -1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S3DMaterial material;
    S3DSurfaceAttribute attr;
    attr.nEmission = c.emission;
    // The white multiplier and the separate addend make the two sources of the emissive colour
    // distinguishable: without a sampled main texture the expected values come from the addend
    // 0xC86432.
    attr.colorBase = S3DColor{0x00FFFFFFu, 0x00C86432u};
    material.SetSurfaceAttribute(attr);
    PlaneCollider collider;
    collider.everywhere = true;
    collider.material = &material;
    collider.sample.rgbLuminous = c.luminous;
    collider.sample.fpLuminousApply = c.weight;
    // Here the sample claims a main texture colour. The base addend is cleared, so 0x404040 can
    // only come from the texture colour passed through the white multiplier.
    if (c.mainSampled) {
      collider.sample.flags |= 1u << textureMain;
      collider.sample.rgbMain = 0xFF404040u;
      attr.colorBase = S3DColor{0x00FFFFFFu, 0};
      material.SetSurfaceAttribute(attr);
    }
    S3DGlobalIlluminationParameter p = Param(mesh, 4);
    p.fpBounce = c.bounce;
    ASSERT_EQ(S3DModelBuffer::BakeGlobalIllumination(p, &collider, nullptr), 0);
    for (const S3DColor& colour : Colours(mesh)) {
      EXPECT_EQ(colour.rgbAdd, c.expected);
      // Bounced light must leave the multiplier alone: with all rays hitting it stays the
      // occlusion colour, whatever the bounce or emission.
      EXPECT_EQ(colour.rgbMul, 0xFF336699u);
    }
  }
}

// Each vertex's rays start at the placed vertex moved along its normal by
// the offset; the directions come from the generator's state stepped by
// s 251 + 9685387, two steps a ray, carried on from vertex to vertex.
TEST_F(IlluminationTest, RaysFollowTheGenerator) {
  const int32_t mesh = Triangle();
  PlaneCollider collider;
  collider.record = true;
  // The answer is a miss, but the calls are still recorded, so the test sees the segments without
  // any hit affecting them.
  collider.hitWhen = [](const S3DVector&, const S3DVector&) { return false; };
  S3DGlobalIlluminationParameter p = Param(mesh, 3);
  p.vTranslation = S3DFloatVector{10, 0, 0};
  ASSERT_EQ(S3DModelBuffer::BakeGlobalIllumination(p, &collider, nullptr), 0);
  ASSERT_EQ(collider.calls.size(), 9u);
  // Vertex (1, 2, 3) moved by (10, 0, 0) and then 0.5 along +Z gives (11, 2, 3.5). The other two
  // follow in the same way.
  const float starts[3][3] = {{11, 2, 3.5f}, {12, 2, 3.5f}, {11, 3, 3.5f}};
  // The expected state is advanced beside the bake and not reset between vertices, so one extra or
  // missing step shifts all later directions. The first steps give 9685638, hence u = 37834 /
  // 2^24, about 0.0023, then 2440780525, which as a signed number gives phi of about -2.71.
  uint32_t s = 1;
  const float pi = 3.14159265358979323846f;
  for (size_t k = 0; k < 9; ++k) {
    SCOPED_TRACE(k);
    const PlaneCollider::Call& c = collider.calls[k];
    s = s * 251u + 9685387u;
    // The top 24 bits fit a float exactly and stay below 2^24, so u is below 1 and the square root
    // further down gets a positive argument.
    const float u = float(s >> 8) / 16777216.0f;
    s = s * 251u + 9685387u;
    const float phi = float(int32_t(s)) * pi / 2147483648.0f;
    // theta runs from 0 at u = 0 up to just under a quarter turn, which keeps the ray in the upper
    // hemisphere. For u = 0.75 the root is 0.5 and theta is pi / 4.
    const float theta = (2.0f - 2.0f * std::sqrt(1.0f - u)) * pi / 4.0f;
    const double d[3] = {std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta)};
    const float* start = starts[k / 3];
    EXPECT_NEAR(c.start.x, start[0], 1e-6);
    EXPECT_NEAR(c.start.y, start[1], 1e-6);
    EXPECT_NEAR(c.start.z, start[2], 1e-6);
    EXPECT_NEAR(c.end.x - c.start.x, 2 * d[0], 1e-5);
    EXPECT_NEAR(c.end.y - c.start.y, 2 * d[1], 1e-5);
    EXPECT_NEAR(c.end.z - c.start.z, 2 * d[2], 1e-5);
    EXPECT_GE(c.end.z - c.start.z, 0.0);  // above the surface
    // The offset serves twice: as the distance from the vertex to the start and as the radius of
    // the cast.
    EXPECT_FLOAT_EQ(c.radius, 0.5f);
    EXPECT_FLOAT_EQ(c.distance, 2.0f);
  }
}

// A normal turned by the placement turns the hemisphere with it.
TEST_F(IlluminationTest, PlacementTurnsTheHemisphere) {
  const int32_t mesh = Triangle();
  PlaneCollider collider;
  collider.record = true;
  collider.hitWhen = [](const S3DVector&, const S3DVector&) { return false; };
  S3DGlobalIlluminationParameter p = Param(mesh, 16);
  p.matPlacement = S3DFloatMatrix(1, 0, 0, 0, 0, 1, 0, -1, 0);  // +Z onto +Y
  ASSERT_EQ(S3DModelBuffer::BakeGlobalIllumination(p, &collider, nullptr), 0);
  ASSERT_EQ(collider.calls.size(), 48u);
  for (const PlaneCollider::Call& c : collider.calls) {
    // All three vertices have z 3, so each lands at y 3 and starts at y 3.5.
    EXPECT_NEAR(c.start.y, 3.5, 1e-5);  // M (1, 2, 3) = (1, 3, -2), then 0.5 along the placed normal
    // Rays close to the horizon may fall slightly below zero through rounding, hence the small
    // tolerance.
    EXPECT_GE(c.end.y - c.start.y, -1e-6);
  }
}

TEST_F(IlluminationTest, RefusalsChangeNothing) {
  const int32_t mesh = Triangle();
  const int32_t bare = Triangle(false);
  const int32_t flat = Triangle(true, false);
  PlaneCollider collider;
  collider.everywhere = true;
  RecordingListener listener;
  S3DGlobalIlluminationParameter p = Param(mesh);
  // A ray count of zero has its own result, 3; the other refusals here return 1.
  p.nRaysPerVertex = 0;
  EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(p, &collider, &listener), 3);
  p = Param(7);  // no such mesh: its vertex count cannot be read
  EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(p, &collider, &listener), 1);
  p = Param(bare);  // no colours to write
  EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(p, &collider, &listener), 1);
  p = Param(flat);  // no normals to cast about
  EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(p, &collider, &listener), 1);
  p = Param(mesh);
  p.pVertexBuffer = nullptr;
  EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(p, &collider, &listener), 1);
  p = Param(mesh);
  EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(p, nullptr, &listener), 1);
  // One collider and one listener serve all the refusals, so these totals show that none of them
  // cast a ray or reported progress.
  EXPECT_EQ(collider.Count(), 0u);
  EXPECT_EQ(listener.Count(), 0u);
  // The mesh called bare is left out because it has no colours to read back.
  for (int32_t m : {mesh, flat})
    for (const S3DColor& colour : Colours(m)) EXPECT_EQ(colour, kBefore);
}

// A buffer whose description lies about its vertex count, at the first
// call or between the two.
class LyingBuffer : public S3DRenderBuffer {
 public:
  // The bake reads a mesh in two calls: one with nCopyVertices 0 to learn the count, one that
  // copies. The real description is fetched first and only the count is altered, so everything
  // else in it stays valid.
  int32_t GetMeshInfoAt(MeshInfo& info, int32_t iMesh, uint32_t nCopyVertices, uint32_t iFirstVertex = 0,
                        uint32_t flags = 0) override {
    const int32_t result = S3DRenderBuffer::GetMeshInfoAt(info, iMesh, nCopyVertices, iFirstVertex, flags);
    // Any array sized from this count overflows 32 bits as soon as an element takes more than one
    // byte.
    if (nCopyVertices == 0 && hugeCount) info.countVertex = 0xFFFFFFF0u;
    // The copying call reports 4 vertices where the first call said 3, as if the mesh had grown in
    // between.
    if (nCopyVertices != 0 && changedCount) info.countVertex += 1;
    return result;
  }
  bool hugeCount = false;
  bool changedCount = false;
};

TEST_F(IlluminationTest, LyingVertexCountsAreRefused) {
  LyingBuffer* buffer = new LyingBuffer;
  const S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  const S4DFloatVector n[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  const S3DColor c[3] = {kBefore, kBefore, kBefore};
  const uint32_t index[3] = {0, 1, 2};
  ASSERT_EQ(buffer->AddIndexedTriangleList(nullptr, 0, 1, 3, p, n, nullptr, c, index), 0);
  PlaneCollider collider;
  collider.everywhere = true;
  S3DGlobalIlluminationParameter param = Param(0);
  param.pVertexBuffer = buffer;
  buffer->hugeCount = true;
  EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(param, &collider, nullptr), 1);
  buffer->hugeCount = false;
  buffer->changedCount = true;
  EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(param, &collider, nullptr), 1);
  EXPECT_EQ(collider.Count(), 0u);
  // The same buffer bakes once it tells the truth, which shows that the two refusals came from the
  // counts and not from the mesh itself.
  buffer->changedCount = false;
  EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(param, &collider, nullptr), 0);
  EXPECT_EQ(collider.Count(), 24u);
  delete buffer;
}

TEST_F(IlluminationTest, ListenerAbortsAndSeesTheEnd) {
  const int32_t mesh = Triangle();
  PlaneCollider collider;
  collider.everywhere = true;
  // Each cast takes long enough for progress to be due after the first vertex. Without the delay
  // the bake could finish before the listener was asked.
  collider.sleepMs = 12;
  RecordingListener stop;
  stop.answer = false;
  EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(Param(mesh, 1), &collider, &stop), 1);
  ASSERT_EQ(stop.calls.size(), 1u);
  // The pair is vertices done and vertices in total: one of three.
  EXPECT_EQ(stop.calls[0], (std::pair<uint64_t, uint64_t>{1, 3}));
  EXPECT_EQ(collider.Count(), 1u);
  // The first vertex was already computed when the listener refused, yet its colour is unchanged:
  // results reach the mesh only when the bake completes.
  for (const S3DColor& colour : Colours(mesh)) EXPECT_EQ(colour, kBefore);

  RecordingListener go;
  EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(Param(mesh, 1), &collider, &go), 0);
  // The number of progress calls depends on timing, so only a lower bound and the last call are
  // checked.
  ASSERT_GE(go.calls.size(), 2u);  // at least one progress call, then the end
  EXPECT_EQ(go.calls.back(), (std::pair<uint64_t, uint64_t>{3, 3}));
  for (const S3DColor& colour : Colours(mesh)) EXPECT_EQ(colour.rgbMul, 0xFF336699u);
}

// Inside a closed box of a collision set every ray hits; the box's
// luminous texture, read through the hit's own surface, comes back as the
// addend.
TEST_F(IlluminationTest, ClosedBoxOfACollisionSet) {
  const int32_t mesh = Triangle();
  S3DCollision* set = new S3DCollision;
  S3DMaterial* material = new S3DMaterial;
  MGLImage glow;
  TextureToolsTest::MakeImage(glow, 1, 1, 0x4000001, 32, [](int32_t, int32_t) { return 0xFF204060u; });
  material->SetTexture(&glow, 0, textureLuminous, 1.0f, 0, nullptr);
  // A cube of half size 2 about (1.5, 2.5, 3), each face two triangles.
  std::vector<S4DFloatVector> v;
  // Bits 0, 1 and 2 of k choose the side in x, y and z: k = 5 gives (3.5, 0.5, 5).
  for (int k = 0; k < 8; ++k)
    v.push_back(S4DFloatVector{1.5f + (k & 1 ? 2.0f : -2.0f), 2.5f + (k & 2 ? 2.0f : -2.0f),
                               3.0f + (k & 4 ? 2.0f : -2.0f), 1});
  const uint32_t index[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                              2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  // Every corner has the same texture coordinate, so each hit reads the same point of the
  // one-texel image wherever it lands on a wall.
  const std::vector<S2DFloatVector> uv(8, S2DFloatVector(0.5f, 0.5f));
  ASSERT_EQ(set->AddIndexedPrimitive(material, 0, primitiveTriangle, 36, 8, v.data(), nullptr, uv.data(), nullptr,
                                     index),
            0);
  S3DGlobalIlluminationParameter p = Param(mesh, 16);
  // Longer than the cube's diagonal of about 6.93, so no ray can end inside without reaching a
  // wall. The small offset also keeps the cast thin.
  p.fpRayLength = 8.0f;
  p.fpOffset = 0.01f;
  // The colours must not depend on how the vertices are shared out among threads.
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    FixedBake hook(threads, 5);
    ASSERT_EQ(S3DModelBuffer::BakeGlobalIllumination(p, set, nullptr), 0);
    for (const S3DColor& colour : Colours(mesh)) EXPECT_EQ(colour, (S3DColor{0xFF336699u, 0x00204060u}));
  }
  // The nearest wall is 1.5 away from each of the vertices. The white result also shows that the
  // earlier colours were replaced.
  p.fpRayLength = 0.5f;  // short of every wall
  ASSERT_EQ(S3DModelBuffer::BakeGlobalIllumination(p, set, nullptr), 0);
  for (const S3DColor& colour : Colours(mesh)) EXPECT_EQ(colour, (S3DColor{0xFFFFFFFFu, 0}));
  // The set goes first, since its primitive was added with this material.
  delete set;
  delete material;
}

TEST_F(IlluminationTest, FourThreadsBakeEveryVertex) {
  const int32_t mesh = Triangle();
  FixedBake four(4, 9);
  PlaneCollider collider;
  collider.everywhere = true;
  ASSERT_EQ(S3DModelBuffer::BakeGlobalIllumination(Param(mesh, 32), &collider, nullptr), 0);
  // 3 vertices times 32 rays, summed over the threads: a vertex skipped or baked twice would
  // change the total.
  EXPECT_EQ(collider.Count(), 96u);
  for (const S3DColor& colour : Colours(mesh)) EXPECT_EQ(colour, (S3DColor{0xFF336699u, 0}));
}

}  // namespace
}  // namespace MirelGL
