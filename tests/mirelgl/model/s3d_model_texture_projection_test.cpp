// Projecting a collider's surface onto a mesh's texture: the surface
// search through texture coordinates, samples at barycentric weights, the
// image checks, the colour, lighting, luminous and normal-map texels, the
// listener and the thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "system/s_thread.h"
#include "tests/mirelgl/model/bake_test_support.h"
#include "tests/mirelgl/model/texture_tools_test_support.h"

namespace MirelGL {
namespace s3d_model_texture_projection_test {

using namespace BakeTest;
using namespace TextureToolsTest;

// Checks a model's ProjectMeshTexture, FindSurfaceSample and GetSurfaceSampleAt on small meshes
// whose expected values can be worked out by hand. The quads use their positions as texture
// coordinates, so the texel in column x and row y stands for the surface point (x, y). In most
// projection tests a PlaneCollider supplies a scripted hit, and the images are then read back
// against the background colour or a hand-computed texel. CountingImage pairs locks with unlocks,
// so a return path that keeps an image locked shows up as unequal counts. The later tests call the
// two sampling methods directly, without images or a collider.
constexpr uint32_t kBackground = 0x11223344u;

// Holds the shared set-up: a quad added to the fixture's model, an image filled with one colour,
// and parameters with a reach of 1 to both sides of the surface.
class ProjectionTest : public BakeTest::BakeModelTest {
 protected:
  // A quad in the plane z = z whose positions equal its texture
  // coordinates (u0, v0)..(u1, v1); the record's index.
  int32_t Quad(float u0, float v0, float u1, float v1, float z = 0.0f, bool uvs = true) {
    // Position equals texture coordinate, so the tangents come out as (1, 0, 0) and (0, 1, 0) and
    // a sample's position can be compared directly with the coordinates searched for.
    const S4DFloatVector p[4] = {{u0, v0, z, 1}, {u1, v0, z, 1}, {u1, v1, z, 1}, {u0, v1, z, 1}};
    const S4DFloatVector n[4] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
    const S2DFloatVector uv[4] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    // Both triangles share the diagonal from corner 0 to corner 2: triangle 0 has corners 0, 1, 2
    // and triangle 1 has corners 0, 2, 3. Tests that name a triangle or a point on the diagonal
    // depend on this split.
    const uint32_t index[6] = {0, 1, 2, 0, 2, 3};
    EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, 2, 4, p, n, uvs ? uv : nullptr, nullptr, index), 0);
    // The record just added is the last one, so its index is the count less one; later calls to
    // Quad leave earlier indices usable.
    return int32_t(model->GetPrimitiveRecordCount()) - 1;
  }
  static void Fill(MGLImageObject& image, int32_t w, int32_t h, uint32_t depth = 32) {
    MakeImage(image, w, h, 0x4000001, depth, [](int32_t, int32_t) { return kBackground; });
  }
  // The target pointer is only stored here, so the image must outlive the parameters. Fields not
  // set here keep the defaults of the structure.
  S3DTextureProjectionParameter Param(MGLImageObject* target, int32_t mesh) const {
    S3DTextureProjectionParameter p;
    p.pTarget = target;
    p.iMesh = mesh;
    p.fpDepth = 1.0f;
    p.fpHeight = 1.0f;
    return p;
  }
};

// Refused parameters must be caught before the first surface search, which is why the collider's
// count has to stay 0, and images already locked by then must be unlocked again.
TEST_F(ProjectionTest, BadImagesGiveOneAndLeaveEveryImageUnlocked) {
  const int32_t mesh = Quad(-0.5f, -0.5f, 3.5f, 3.5f);
  PlaneCollider collider;
  struct Case {
    const char* what;
    uint32_t targetDepth;
    int32_t luminousSize;  // 0: none
    uint32_t luminousDepth;
    int32_t normalSize;
    bool luminousIsTarget;
  };
  const Case cases[] = {
      {"24-bit target", 24, 0, 32, 0, false},
      {"luminous image of another size", 32, 3, 32, 0, false},
      {"24-bit luminous image", 32, 4, 24, 0, false},
      {"normal map of another size", 32, 0, 32, 5, false},
      {"luminous image that is the target", 32, 0, 32, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingImage target, luminous, normal;
    Fill(target, 4, 4, c.targetDepth);
    if (c.luminousSize) Fill(luminous, c.luminousSize, c.luminousSize, c.luminousDepth);
    if (c.normalSize) Fill(normal, c.normalSize, c.normalSize);
    S3DTextureProjectionParameter p = Param(&target, mesh);
    // The aliasing case passes the target itself as the luminous image. It matches in size and
    // depth, so nothing but the shared pointer can cause the refusal.
    p.pLuminous = c.luminousIsTarget ? &target : (c.luminousSize ? &luminous : nullptr);
    p.pNormalMap = c.normalSize ? &normal : nullptr;
    EXPECT_EQ(model->ProjectMeshTexture(p, &collider, nullptr), 1);
    // Images a case does not use are counted too; for them both counts are expected to match like
    // the others.
    for (CountingImage* image : {&target, &luminous, &normal}) EXPECT_EQ(image->locks, image->unlocks);
    EXPECT_EQ(collider.Count(), 0u);
  }
  CountingImage target;
  Fill(target, 4, 4);
  // From here the image is good and one argument at a time is bad: no target, then no collider,
  // then a depth that is not a number.
  S3DTextureProjectionParameter p = Param(nullptr, mesh);
  EXPECT_EQ(model->ProjectMeshTexture(p, &collider, nullptr), 1);
  p.pTarget = &target;
  EXPECT_EQ(model->ProjectMeshTexture(p, nullptr, nullptr), 1);
  p.fpDepth = std::nanf("");
  EXPECT_EQ(model->ProjectMeshTexture(p, &collider, nullptr), 1);
  EXPECT_EQ(target.locks, target.unlocks);
  EXPECT_EQ(Pixel(target, 0, 0), kBackground);
}

// Texels outside the UV quad and texels whose segment misses keep their
// colour; a hit writes the hit's colour transform of its main sample, with
// alpha 255, and its luminous sample unchanged; the segment runs along the
// surface normal from height above to depth below.
TEST_F(ProjectionTest, HitsWriteTheirColourAndEverythingElseStays) {
  // The half-unit margin puts texel centres 0 to 3 well inside the quad, so no texel's result
  // hangs on rounding at an edge. Columns 4 to 7 lie outside.
  const int32_t mesh = Quad(-0.5f, -0.5f, 3.5f, 7.5f, 2.0f);  // texels x 0..3
  PlaneCollider collider;
  collider.planeZ = 1.5;
  collider.sample.rgbMain = 0x80402010u;
  collider.sample.rgbLuminous = 0x12345678u;
  collider.add = 0x00010203u;
  // Column 3 is inside the quad but misses, so it covers the case of a texel that is searched and
  // still keeps its colour.
  collider.hitWhen = [](const S3DVector& s, const S3DVector&) { return s.x < 2.5; };
  collider.record = true;
  CountingImage target, luminous;
  Fill(target, 8, 8);
  Fill(luminous, 8, 8);
  S3DTextureProjectionParameter p = Param(&target, mesh);
  p.pLuminous = &luminous;
  p.fpDepth = 0.75f;
  p.fpHeight = 0.25f;
  p.fpRadius = 0.125f;
  RecordingListener listener;
  FixedBake fixed(1, 1);
  ASSERT_EQ(model->ProjectMeshTexture(p, &collider, &listener), 0);
  EXPECT_EQ(target.locks, target.unlocks);
  EXPECT_EQ(luminous.locks, luminous.unlocks);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      // The main sample 0x80402010 plus 0x00010203 is 0x80412213; the alpha 0x80 is then replaced
      // by 255, giving 0xFF412213. The luminous texel below keeps its own alpha 0x12.
      EXPECT_EQ(Pixel(target, x, y), x < 3 ? 0xFF412213u : kBackground);
      EXPECT_EQ(Pixel(luminous, x, y), x < 3 ? 0x12345678u : kBackground);
    }
  ASSERT_EQ(collider.calls.size(), 32u);  // the texels inside the quad
  // The bake runs on one thread, so the first recorded call belongs to the first texel. The
  // surface is at z = 2, so the segment runs from 2 + 0.25 to 2 - 0.75, and its length of 1 is the
  // distance passed on.
  const PlaneCollider::Call& c = collider.calls[0];
  EXPECT_DOUBLE_EQ(c.start.z, 2.25);
  EXPECT_DOUBLE_EQ(c.end.z, 1.25);
  EXPECT_DOUBLE_EQ(c.start.x, 0.0);
  EXPECT_FLOAT_EQ(c.radius, 0.125f);
  EXPECT_FLOAT_EQ(c.distance, 1.0f);
  ASSERT_FALSE(listener.calls.empty());
  // Progress counts the texels of the whole 8 x 8 image, not just the 32 that needed a search.
  EXPECT_EQ(listener.calls.back(), (std::pair<uint64_t, uint64_t>{64, 64}));
}

TEST_F(ProjectionTest, ListenerStopsTheBake) {
  const int32_t mesh = Quad(-0.5f, -0.5f, 7.5f, 7.5f);
  PlaneCollider collider;
  // The delay stretches the bake so that the listener is asked while texels are still left;
  // without it the work could end before there is anything to stop.
  collider.sleepMs = 12;
  CountingImage target;
  Fill(target, 8, 8);
  RecordingListener listener;
  listener.answer = false;
  FixedBake fixed(1, 1);
  EXPECT_EQ(model->ProjectMeshTexture(Param(&target, mesh), &collider, &listener), 1);
  EXPECT_EQ(target.locks, target.unlocks);
  ASSERT_EQ(listener.calls.size(), 1u);  // no final (total, total) call
  EXPECT_LT(listener.calls[0].first, 64u);
  EXPECT_EQ(listener.calls[0].second, 64u);
  EXPECT_LT(collider.Count(), 64u);
  // The last texel lies inside the quad and would be hit, so its background colour shows that the
  // bake stopped before reaching it.
  EXPECT_EQ(Pixel(target, 7, 7), kBackground);
}

TEST_F(ProjectionTest, ListenerOnSeveralThreads) {
  const int32_t mesh = Quad(-0.5f, -0.5f, 5.5f, 5.5f);
  PlaneCollider collider;
  collider.sleepMs = 4;
  CountingImage target;
  Fill(target, 6, 6);
  RecordingListener listener;
  FixedBake fixed(4, 1);
  ASSERT_EQ(model->ProjectMeshTexture(Param(&target, mesh), &collider, &listener), 0);
  // At least one call must come while work is still under way, besides the closing one. The calls
  // before the last must report fewer than 36 texels, so the total is announced once.
  ASSERT_GE(listener.calls.size(), 2u);
  for (size_t k = 0; k + 1 < listener.calls.size(); ++k) {
    EXPECT_LT(listener.calls[k].first, 36u);
    EXPECT_EQ(listener.calls[k].second, 36u);
  }
  EXPECT_EQ(listener.calls.back(), (std::pair<uint64_t, uint64_t>{36, 36}));
  // With four threads sharing the image, 36 searches for 36 texels means that none was skipped or
  // done twice.
  EXPECT_EQ(collider.Count(), 36u);
  EXPECT_EQ(Pixel(target, 5, 5), 0xFF000000u);  // black main sample, alpha 255
}

// Lit colours from a base of 0x808080: the diffuse term from the hit
// normal, the specular term from the light reflected along the sample
// normal, with a material's diffusion, specular and specular size or
// without a material.
TEST_F(ProjectionTest, LightingTerms) {
  const int32_t mesh = Quad(-0.5f, -0.5f, 1.5f, 1.5f);
  S3DMaterial material;
  S3DSurfaceAttribute attr;
  // A diffusion of 128 is half of 256, so it halves the diffuse term, while a specular of 256
  // leaves the highlight at full strength. The material rows therefore differ from the plain ones
  // in D alone: 128 * 76 / 256 = 38, and 38 + 162 = 200 = 0xC8.
  attr.nDiffusion = 128;
  attr.nSpecular = 256;
  attr.nSpecularSize = 128;  // exponent 2
  material.SetSurfaceAttribute(attr);
  struct Case {
    const char* what;
    uint32_t flags;
    S3DFloatVector light;
    bool withMaterial;
    float diffuse, ambient;
    uint32_t expected;
  };
  // In the plain row the base gives 128 * 128 / 256 = 64, and 64 + 162 = 226 = 0xE2. The
  // zero-light rows guard the normalising of a vector without length, and the last two rows hold
  // the result to 0 and 255 where it would otherwise wrap into another channel.
  const Case cases[] = {
      {"not lit", 0, {0, -0.6f, -0.8f}, false, 0.5f, 0.1f, 0xFF808080u},
      // kd = 0.8 * 0.5 + 0.1 -> D 128; ks = 0.8^2 -> S 163, + 162
      {"no material", 1, {0, -0.6f, -0.8f}, false, 0.5f, 0.1f, 0xFFE2E2E2u},
      {"light normalised first", 1, {0, -1.2f, -1.6f}, false, 0.5f, 0.1f, 0xFFE2E2E2u},
      // kd = 128 * 0.5 / 256 * 0.8 + 0.1 -> D 76; ks = 0.8^2 * 256 / 256
      {"material", 1, {0, -0.6f, -0.8f}, true, 0.5f, 0.1f, 0xFFC8C8C8u},
      // only the ambient term: D 128, S 0
      {"zero light", 1, {0, 0, 0}, false, 0.5f, 0.5f, 0xFF404040u},
      {"zero light with a material", 1, {0, 0, 0}, true, 0.5f, 0.5f, 0xFF404040u},
      {"over-bright clamps", 1, {0, 0, -1}, false, 4.0f, 1.0f, 0xFFFFFFFFu},
      {"negative ambient is black", 1, {0, 0, 0}, false, 0.5f, -3.0f, 0xFF000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlaneCollider collider;
    // The sample's alpha is 0, yet every expected colour has 255: alpha is not taken from the hit,
    // whether lit or not.
    collider.sample.rgbMain = 0x00808080u;
    collider.material = c.withMaterial ? &material : nullptr;
    CountingImage target;
    Fill(target, 2, 2);
    S3DTextureProjectionParameter p = Param(&target, mesh);
    p.nFlags = c.flags;
    p.vLight = c.light;
    p.fpDiffuse = c.diffuse;
    p.fpAmbient = c.ambient;
    ASSERT_EQ(model->ProjectMeshTexture(p, &collider, nullptr), 0);
    EXPECT_EQ(Pixel(target, 1, 1), c.expected);
  }
}

// The normal-map texel: the hit normal (flipped to the sample normal's
// side) in the sample's tangent frame, dP/du (1, 0, 0) and dP/dv (0, 1, 0).
TEST_F(ProjectionTest, NormalMapTexels) {
  const int32_t mesh = Quad(-0.5f, -0.5f, 1.5f, 1.5f);
  struct Case {
    S3DFloatVector normal;
    uint32_t expected;
  };
  // A component c is stored as c * 127 rounded, plus 128, with green negated. For 0.6 that is 76 +
  // 128 = 204 = 0xCC, and for 0.8 it is 102 + 128 = 230 = 0xE6.
  const Case cases[] = {
      {{0, 0, 1}, 0xFF8080FFu},
      {{0.6f, 0, 0.8f}, 0xFFCC80E6u},     // r(76.2) + 128, 128, r(101.6) + 128
      {{-0.6f, 0, -0.8f}, 0xFFCC80E6u},   // flipped first
      {{0, 0.6f, 0.8f}, 0xFF8034E6u},     // green r(-76.2) + 128 = 52
      {{0, 0, 3}, 0xFF8080FFu},           // normalised
      {{1, 0, 0}, 0xFFFF8080u},           // across the surface: no flip at n . ns = 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.normal.x << "," << c.normal.y << "," << c.normal.z);
    PlaneCollider collider;
    collider.normal = c.normal;
    CountingImage target, normal;
    Fill(target, 2, 2);
    Fill(normal, 2, 2);
    S3DTextureProjectionParameter p = Param(&target, mesh);
    p.pNormalMap = &normal;
    ASSERT_EQ(model->ProjectMeshTexture(p, &collider, nullptr), 0);
    EXPECT_EQ(Pixel(normal, 0, 1), c.expected);
    EXPECT_EQ(normal.locks, normal.unlocks);
  }
}

// The colour varies with the texel, and some texels miss, so a texel written to the wrong place or
// by the wrong thread's sample changes the comparison.
TEST_F(ProjectionTest, OneAndFourThreadsGiveTheSameImage) {
  const int32_t mesh = Quad(-0.5f, -0.5f, 13.5f, 15.5f);
  std::vector<uint32_t> images[2];
  const uint32_t threads[2] = {1, 4};
  for (int k = 0; k < 2; ++k) {
    PlaneCollider collider;
    // Across the quad x reaches 13 and y reaches 15, so 13 * 16 = 208 and 15 * 9 = 135 both fit
    // their byte and do not spill into the next channel.
    collider.colourOfStart = [](const S3DVector& s) { return uint32_t(s.x * 16) << 16 | uint32_t(s.y * 9) << 8; };
    collider.hitWhen = [](const S3DVector& s, const S3DVector&) { return int(s.x + s.y) % 3 != 0; };
    collider.normal = S3DFloatVector{0.3f, 0.4f, 0.866f};
    CountingImage target, normal;
    Fill(target, 16, 16);
    Fill(normal, 16, 16);
    S3DTextureProjectionParameter p = Param(&target, mesh);
    p.pNormalMap = &normal;
    p.nFlags = 1;
    p.vLight = S3DFloatVector{0.2f, -0.3f, -1.0f};
    p.fpAmbient = 0.2f;
    FixedBake fixed(threads[k], 1);
    ASSERT_EQ(model->ProjectMeshTexture(p, &collider, nullptr), 0);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        images[k].push_back(Pixel(target, x, y));
        images[k].push_back(Pixel(normal, x, y));
      }
  }
  EXPECT_EQ(images[0], images[1]);
  // Two words are stored per texel, target first, hence the factor 2. Texel (15, 15) is past the
  // quad's edge at 13.5; equal images alone would not show that such texels were left untouched.
  EXPECT_EQ(images[0][2 * (15 * 16 + 15)], kBackground);  // outside the quad
}

// Through a collision set the hit's own surface is read: the main texture
// of its material.
TEST_F(ProjectionTest, CollisionSetSurfaceIsSampled) {
  const int32_t mesh = Quad(-0.5f, -0.5f, 3.5f, 3.5f, 1.0f);
  S3DCollision* set = new S3DCollision;
  S3DMaterial* material = new S3DMaterial;
  MGLImage texture;
  // A texture of one texel gives the same green wherever it is read, so the test does not depend
  // on the hit's exact texture coordinates.
  MakeImage(texture, 1, 1, 0x4000001, 32, [](int32_t, int32_t) { return 0xFF00FF00u; });
  material->SetTexture(&texture, 0, textureMain, 1, 0, nullptr);
  // The diagonal passes no texel's point.
  const S4DFloatVector v[4] = {{-1, -1, 0, 1}, {5, -1, 0, 1}, {5, 6, 0, 1}, {-1, 6, 0, 1}};
  const S4DFloatVector n[4] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  const S2DFloatVector uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const uint32_t index[6] = {0, 1, 2, 0, 2, 3};
  ASSERT_EQ(set->AddIndexedPrimitive(material, 0, primitiveTriangle, 6, 4, v, n, uv, nullptr, index), 0);
  CountingImage target;
  Fill(target, 5, 5);
  S3DTextureProjectionParameter p = Param(&target, mesh);
  // The mesh is at z = 1 and the set's surface at z = 0. The helper's depth of 1 would end the
  // segment exactly on that surface; 2 carries it through to z = -1.
  p.fpDepth = 2.0f;
  ASSERT_EQ(model->ProjectMeshTexture(p, set, nullptr), 0);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x)
      EXPECT_EQ(Pixel(target, x, y), x < 4 && y < 4 ? 0xFF00FF00u : kBackground) << x << "," << y;
  // The set was given a pointer to the material, and the material one to the local texture, so
  // they are released in that order while the texture still exists.
  delete set;
  delete material;
}

// ---- The surface search ----

TEST_F(ProjectionTest, SearchFindsOneTriangleEitherWinding) {
  const int32_t ccw = Quad(0, 0, 4, 4);
  const int32_t cw = Quad(0, 4, 4, 0);  // v flipped: clockwise triangles
  for (int32_t mesh : {ccw, cw}) {
    SCOPED_TRACE(mesh);
    S3DSurfaceSampleArea area;
    // For the first quad (1, 3) is inside triangle 1; for the flipped one, whose diagonal runs
    // from (0, 4) to (4, 0), the same point lies on the shared edge. Both must give one sample.
    ASSERT_EQ(model->FindSurfaceSample(area, mesh, 1.0, 3.0), 1);
    ASSERT_EQ(area.samples.GetLength(), 1u);
    const S3DSurfaceSample& s = area.samples[0];
    EXPECT_NEAR(s.ptPosition.x, 1.0f, 1e-5);
    EXPECT_NEAR(s.ptPosition.y, 3.0f, 1e-5);
    // The normal comes from the vertices and not from the winding, so the clockwise quad also
    // points to +z.
    EXPECT_NEAR(s.vNormal.z, 1.0f, 1e-6);
    EXPECT_FLOAT_EQ(s.vTexCoord.x, 1.0f);
    EXPECT_NEAR(s.vTangentU.x, 1.0f, 1e-5);
    EXPECT_NEAR(s.vTangentV.y, 1.0f, 1e-5);
    EXPECT_NEAR(s.vTangentU.y, 0.0f, 1e-5);
    // The shared diagonal belongs to one triangle: one sample appended.
    ASSERT_EQ(model->FindSurfaceSample(area, mesh, 2.0, 2.0), 1);
    EXPECT_EQ(area.samples.GetLength(), 2u);
    // A miss returns 0 and appends nothing, so samples found earlier stay in the area; the count
    // of 2 is checked again below.
    EXPECT_EQ(model->FindSurfaceSample(area, mesh, 5.0, 2.0), 0);
    EXPECT_EQ(model->FindSurfaceSample(area, mesh, -0.01, 2.0), 0);
    EXPECT_EQ(area.samples.GetLength(), 2u);
  }
  S3DSurfaceSampleArea area;
  // One area collects all forty results, with v running from 1.0 to 2.95. The last entry is
  // checked to show that samples are appended in the order of the searches.
  for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(model->FindSurfaceSample(area, ccw, 1.0, 1.0 + i / 20.0), 1);
  EXPECT_EQ(area.samples.GetLength(), 40u);
  EXPECT_FLOAT_EQ(area.samples[39].vTexCoord.y, float(1.0 + 39 / 20.0));
}

// An instance has the geometry of its reference model.
TEST_F(ProjectionTest, InstanceSearchesItsReference) {
  const int32_t mesh = Quad(0, 0, 4, 4, 2.0f);
  S3DModelBuffer* instance = new S3DModelBuffer;
  ASSERT_EQ(instance->AttachReferenceModel(model), 0);
  S3DSurfaceSampleArea area;
  ASSERT_EQ(instance->FindSurfaceSample(area, mesh, 1.0, 1.0), 1);
  EXPECT_FLOAT_EQ(area.samples[0].ptPosition.z, 2.0f);
  S3DSurfaceSample s;
  EXPECT_EQ(instance->GetSurfaceSampleAt(mesh, 1, 0.5f, 0.5f, s), 0);
  // The index one past the last record must be refused through the reference as well, even though
  // the instance was given no records of its own here.
  EXPECT_EQ(instance->GetSurfaceSampleAt(mesh + 1, 0, 0.5f, 0.5f, s), 1);
  delete instance;
}

// The point (1, 1) lies within the texture coordinates of the records that have them, so a result
// of nothing found comes from the refusal and not from a miss. Indices 3 and -1 are just outside
// the range of records.
TEST_F(ProjectionTest, SearchRefusesMeshesItCannotRead) {
  Quad(0, 0, 4, 4, 0, false);  // no texture coordinates
  const S4DFloatVector p[4] = {{0, 0, 0, 1}, {4, 0, 0, 1}, {0, 4, 0, 1}, {4, 4, 0, 1}};
  const S4DFloatVector n[4] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  const S2DFloatVector uv[4] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}};
  ASSERT_EQ(model->AddTriangleStrip(nullptr, 0, 2, p, n, uv, nullptr), 0);  // 1: a strip
  const uint32_t index[3] = {0, 1, 2};
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, p, nullptr, uv, nullptr, index), 0);  // 2: no normals
  S3DSurfaceSampleArea area;
  S3DSurfaceSample s;
  for (int32_t mesh : {0, 1, 2, 3, -1}) {
    SCOPED_TRACE(mesh);
    // The two methods report refusal differently: the search returns a number of samples, so 0,
    // while the lookup returns a status, so 1.
    EXPECT_EQ(model->FindSurfaceSample(area, mesh, 1.0, 1.0), 0);
    EXPECT_EQ(model->GetSurfaceSampleAt(mesh, 0, 0.25f, 0.25f, s), 1);
  }
  EXPECT_EQ(area.samples.GetLength(), 0u);
}

TEST_F(ProjectionTest, SampleAtWeights) {
  const int32_t mesh = Quad(0, 0, 4, 2, 1.0f);
  S3DSurfaceSample s;
  // The weights belong to the triangle's second and third corners, and the first gets the rest, 1
  // - 0.5 - 0.25 = 0.25. With corners (0, 0), (4, 2) and (0, 2), x = 0.5 * 4 = 2 and y = 0.5 * 2 +
  // 0.25 * 2 = 1.5.
  ASSERT_EQ(model->GetSurfaceSampleAt(mesh, 1, 0.5f, 0.25f, s), 0);  // corners 0, 2, 3
  EXPECT_FLOAT_EQ(s.ptPosition.x, 2.0f);
  EXPECT_FLOAT_EQ(s.ptPosition.y, 1.5f);
  EXPECT_FLOAT_EQ(s.ptPosition.z, 1.0f);
  EXPECT_FLOAT_EQ(s.vTexCoord.x, 2.0f);
  EXPECT_FLOAT_EQ(s.vTexCoord.y, 1.5f);
  EXPECT_NEAR(s.vTangentU.x, 1.0f, 1e-6);
  EXPECT_NEAR(s.vTangentV.y, 1.0f, 1e-6);
  // The quad has triangles 0 and 1, so 2 is the first index past the end.
  for (int32_t t : {2, -1, 1000000}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(model->GetSurfaceSampleAt(mesh, t, 0.0f, 0.0f, s), 1);
  }
}

// A UV triangle of no area: zero tangents at a weight, and the search
// passes over it to the next triangle holding the point.
TEST_F(ProjectionTest, DegenerateUVTriangles) {
  // The first triangle lies at z = 0 and the second at z = 5, so the depth of a sample tells which
  // of them was used.
  const S4DFloatVector p[6] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {0, 0, 5, 1}, {4, 0, 5, 1}, {0, 4, 5, 1}};
  const S4DFloatVector n[6] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  const S2DFloatVector uv[6] = {{0, 0}, {1, 1}, {2, 2}, {0, 0}, {4, 0}, {0, 4}};
  const uint32_t index[6] = {0, 1, 2, 3, 4, 5};
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 2, 6, p, n, uv, nullptr, index), 0);
  S3DSurfaceSample s;
  ASSERT_EQ(model->GetSurfaceSampleAt(0, 0, 0.3f, 0.3f, s), 0);
  EXPECT_EQ(s.vTangentU.Length(), 0.0);
  EXPECT_EQ(s.vTangentV.Length(), 0.0);
  S3DSurfaceSampleArea area;
  // The point (1, 1) is on the collapsed triangle's line and also inside the second triangle.
  // Solving for weights on the first would divide by an area of 0, hence the check below that the
  // position is finite.
  ASSERT_EQ(model->FindSurfaceSample(area, 0, 1.0, 1.0), 1);
  EXPECT_FLOAT_EQ(area.samples[0].ptPosition.z, 5.0f);  // the second triangle
  EXPECT_TRUE(std::isfinite(area.samples[0].ptPosition.x));
  // On the degenerate triangle's line but outside the other: nothing.
  EXPECT_EQ(model->FindSurfaceSample(area, 0, 2.5, 2.5), 0);
  EXPECT_EQ(area.samples.GetLength(), 1u);
}

}  // namespace
}  // namespace MirelGL
