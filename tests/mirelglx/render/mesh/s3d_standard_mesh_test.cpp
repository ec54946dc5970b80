// The standard shape controller: the grid sizes, the plane's vertices and
// winding, alphas, the atlas rectangle, property access and the caps.
#include "common/mirelglx/render/mesh/s3d_standard_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/mesh/s3d_polyhedron_mesh_controller.h"
#include "mesh_capture.h"
#include "mirelgl/fake_atlas_image.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_standard_mesh_test {

using mesh_test::CapturedMesh;
using mesh_test::Generate;
using Standard = S3DStandardMeshController;

// Drives the standard shape controller through its numbered properties, generates a mesh and
// compares the captured vertices, indices, colours and texture coordinates with worked values or
// stored hashes. Most tests build a controller on the stack, set properties and read back the
// first mesh of the first buffer; a refused grid shows up as an empty buffer. The last test
// instead places controllers in an item of a composition, because a named atlas is looked up
// through the composer's assets. There the controllers must be attached before the atlas name is
// set.
class StandardMeshTest : public HeapBalancedTest {};

// Returns the first mesh of the first buffer. When nothing was generated it gives an empty mesh,
// so a caller's vertex count assertion fails before any position is indexed.
CapturedMesh One(Standard& c) {
  auto out = Generate(c);
  return out[0].empty() ? CapturedMesh{} : out[0][0];
}

// With no property set, both divisions are 16: 17 * 17 vertices, since each direction has one more
// vertex than cells, and 16 * 16 * 6 = 1536 indices.
TEST_F(StandardMeshTest, TheDefaultSphereIsAUnitGridOfSeventeenBySeventeen) {
  Standard c;
  const CapturedMesh m = One(c);
  ASSERT_EQ(m.VertexCount(), 17u * 17u);
  EXPECT_EQ(m.indices.size(), 1536u);
  EXPECT_EQ(m.type, 4);
  for (size_t i = 0; i < m.VertexCount(); ++i) {
    const S4DFloatVector& p = m.positions[i];
    EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.0, 1e-6) << i;
    const S4DFloatVector& n = m.normals[i];
    EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, 1e-6) << i;  // poles too
    EXPECT_EQ(m.colors[i].rgbMul, 0xFFFFFFFFu) << i;
  }
  EXPECT_EQ(m.positions[0].y, -1.0f);  // row 0 at the lower pole
  // 16 * 17 is the first vertex of the last row, the upper pole.
  EXPECT_EQ(m.positions[16 * 17].y, 1.0f);
}

// Turning on property 1 flips the normal and swaps the last two indices of each triangle: {0, 2,
// 1} becomes {0, 1, 2}. Both must change together, or lighting and winding would disagree.
TEST_F(StandardMeshTest, AOneQuadPlaneAndItsBackFace) {
  for (bool back : {false, true}) {
    Standard c;
    c.SetString(0, u"plane");
    c.SetInteger(6, 1);
    c.SetInteger(7, 1);
    c.SetBoolean(1, back);
    const CapturedMesh m = One(c);
    ASSERT_EQ(m.VertexCount(), 4u);
    // x grows along a row and z falls from row to row, so vertex 1 is beside vertex 0 and vertex 2
    // is below it. For the front triangle 0, 2, 1 the cross product (v2 - v0) x (v1 - v0) is (0,
    // -1, 0), which matches the expected normal.
    const float xz[4][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(m.positions[i].x, xz[i][0]);
      EXPECT_EQ(m.positions[i].y, 0.0f);
      EXPECT_EQ(m.positions[i].z, xz[i][1]);
      EXPECT_EQ(m.normals[i].y, back ? 1.0f : -1.0f);
    }
    EXPECT_EQ(m.indices, back ? (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}) : (std::vector<uint32_t>{0, 2, 1, 1, 2, 3}));
  }
}

// A corner takes the sum of its two edge alphas less the centre alpha, clamped to 0..1, then
// scaled by the master alpha and 255. With edges and centre all 0.5 that is 0.5 + 0.5 - 0.5 = 0.5,
// or 127.5, stored as 128.
TEST_F(StandardMeshTest, AlphasBlendTheEdgesAndTheCentreAndRoundHalfToEven) {
  struct Case {
    double master, center, edges;
    uint32_t centre, edgeMiddle, corner;
  };
  const Case cases[] = {
      {1.0, 0.0, 1.0, 0, 255, 255},       // corner 2 - 0 clamped
      {0.5, 1.0, 1.0, 128, 128, 128},     // 127.5 to even
      {1.0, 1.0, 0.0, 255, 0, 0},         // corner 0 + 0 - 1 clamped at 0
      {1.0, 0.5, 0.5, 128, 128, 128},     // 127.5 again
  };
  for (const Case& k : cases) {
    Standard c;
    c.SetScalar(17, k.master);
    c.SetScalar(18, k.center);
    for (uint32_t i = 19; i <= 22; ++i) c.SetScalar(i, k.edges);
    // Four divisions give a 5 x 5 grid, which has a true middle vertex: index 12 is the centre, 2
    // the middle of the first row and 10 the middle of the first column.
    c.SetInteger(6, 4);
    c.SetInteger(7, 4);
    const CapturedMesh m = One(c);
    ASSERT_EQ(m.VertexCount(), 25u);
    EXPECT_EQ(m.colors[2 * 5 + 2].rgbMul >> 24, k.centre);
    EXPECT_EQ(m.colors[0 * 5 + 2].rgbMul >> 24, k.edgeMiddle);
    EXPECT_EQ(m.colors[2 * 5 + 0].rgbMul >> 24, k.edgeMiddle);
    EXPECT_EQ(m.colors[0].rgbMul >> 24, k.corner);
    // Alpha sits in the top byte; the three colour bytes stay white whatever the alphas are.
    EXPECT_EQ(m.colors[0].rgbMul & 0xFFFFFFu, 0xFFFFFFu);
  }
}

TEST_F(StandardMeshTest, PropertiesStoreWhatTheyMayAndRefuseTheRest) {
  Standard c;
  c.SetString(0, u"Sphere");  // case-sensitive: nothing
  EXPECT_STREQ(reinterpret_cast<const char*>(c.GetString(0)), reinterpret_cast<const char*>(u"sphere"));
  c.SetString(0, u"torus");
  EXPECT_EQ(std::u16string(c.GetString(0)), u"torus");
  c.SetString(0, nullptr);
  EXPECT_EQ(std::u16string(c.GetString(0)), u"torus");
  // Division counts below 1 are raised to 1, so the grid has at least one cell each way.
  for (int32_t v : {0, -7, INT32_MIN}) {
    c.SetInteger(6, v);
    EXPECT_EQ(c.GetInteger(6), 1);
  }
  double pair[2] = {2.0, 3.0};
  // A null buffer asks for the size: two doubles, 16 bytes. A buffer that is too small transfers
  // nothing and returns 0, in both directions.
  EXPECT_EQ(c.GetVectorX(nullptr, 0, 13), 16u);
  EXPECT_EQ(c.SetVectorX(13, pair, 8), 0u);
  EXPECT_EQ(c.SetVectorX(13, pair, 16), 16u);
  double back[2] = {0, 0};
  EXPECT_EQ(c.GetVectorX(back, 8, 13), 0u);
  EXPECT_EQ(back[0], 0.0);
  EXPECT_EQ(c.GetVectorX(back, 16, 13), 16u);
  EXPECT_EQ(back[1], 3.0);
  // Property 12 holds the atlas name, not a pair, so no bytes are copied.
  EXPECT_EQ(c.GetVectorX(back, 16, 12), 0u);
  // Colour channels are clamped to 0..255 and rounded to whole numbers when stored.
  c.SetVector(15, S3DVector{300.0, 128.4, -5.0});
  S3DVector colour;
  c.GetVector(colour, 15);
  EXPECT_EQ(colour.x, 255.0);
  EXPECT_EQ(colour.y, 128.0);
  EXPECT_EQ(colour.z, 0.0);
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(c.GetChoiceList(0, names));
  EXPECT_EQ(names.GetLength(), 5u);
  EXPECT_TRUE(c.GetChoiceList(12, names));  // no item: no more names
  EXPECT_EQ(names.GetLength(), 5u);
  EXPECT_FALSE(c.GetChoiceList(3, names));
  EXPECT_EQ(std::u16string(c.GetGroupCaption(7)), u"形状");
  EXPECT_EQ(std::u16string(c.GetPropertyKey(8)), u"start_latitude");
  EXPECT_EQ(std::u16string(c.GetPropertyLabel(8)), u"開始経度");
  EXPECT_EQ(c.GetPropertyType(13), 15);
}

TEST_F(StandardMeshTest, TextureCoordinatesSpanTheAtlasRectangleInPixels) {
  Standard c;
  c.SetString(0, u"plane");
  c.SetInteger(6, 1);
  c.SetInteger(7, 1);
  // Without an atlas the coordinates run to the scale; an offset adds.
  double scale[2] = {2.0, 4.0}, offset[2] = {0.5, 0.25};
  c.SetVectorX(13, scale, 16);
  c.SetVectorX(14, offset, 16);
  CapturedMesh m = One(c);
  EXPECT_EQ(m.uvs[3].x, 2.5f);
  EXPECT_EQ(m.uvs[3].y, 4.25f);
  // An unknown atlas with no item leaves the rectangle; an empty one gives the unit.
  c.SetString(12, u"atlas.png");
  EXPECT_EQ(c.GetAtlasRect()[2], 1);
  c.SetString(12, u"");
  EXPECT_EQ(c.GetAtlasRect()[3], 1);
}

TEST_F(StandardMeshTest, GoldenShapesAndDivisionsPastTheCaps) {
  struct Case {
    const char16_t* shape;
    bool back;
    uint64_t hash;
  };
  const Case cases[] = {
      {u"plane", false, 0x81e42cb0e9f62effull}, {u"cylinder", false, 0xf9f21e90a976084aull},
      {u"sphere", false, 0xb8872cceca5fcf7bull}, {u"torus", true, 0x1b90b563c0776ceaull},
      {u"parabola", false, 0xda928996dfc289c5ull},
  };
  for (const Case& k : cases) {
    Standard c;
    c.SetString(0, k.shape);
    c.SetBoolean(1, k.back);
    // Divisions of 6 and 5 give 7 * 6 = 42 vertices. They differ so that a mix-up of rows and
    // columns can show.
    c.SetInteger(6, 6);
    c.SetInteger(7, 5);
    c.SetVector(2, S3DVector{1.0, 2.0, 3.0});
    c.SetVector(4, S3DVector{1.5, 0.5, 2.0});
    S3DMatrix turn;
    turn.RotateOnX(std::sin(0.5), std::cos(0.5)).RotateOnY(std::sin(-0.75), std::cos(-0.75));
    c.SetMatrix(3, turn);
    c.SetScalar(19, 0.3);
    const CapturedMesh m = One(c);
    ASSERT_EQ(m.VertexCount(), 42u);
    const uint64_t h = mesh_test::HashMeshes({m});
    // On a mismatch the message gives the length of the shape name and the new hash in hex.
    EXPECT_EQ(h, k.hash) << std::u16string(k.shape).size() << " 0x" << std::hex << h;
  }
  // The parabola's apex: at the origin with the normal straight up.
  Standard p;
  p.SetString(0, u"parabola");
  const CapturedMesh apex = One(p);
  EXPECT_EQ(apex.positions[16 * 17].y, 0.0f);
  EXPECT_EQ(apex.normals[16 * 17].y, 1.0f);
  // The other division stays at 16, so one division past its cap is enough for a refusal.
  for (int32_t div : {4097, 0x7FFFFFFF}) {
    Standard c;
    c.SetInteger(6, div);
    EXPECT_TRUE(Generate(c)[0].empty()) << div;
  }
  // 65536 x 65536: (H + 1)(V + 1) wraps to 131,073 in 32 bits and H V 6 to
  // 0, a short buffer the grid would be written past.
  Standard wrap;
  wrap.SetInteger(6, 65536);
  wrap.SetInteger(7, 65536);
  EXPECT_TRUE(Generate(wrap)[0].empty());
  Standard big;  // 4096 x 4096 passes one primitive's vertices
  // 4097 * 4097 is 16,785,409 vertices.
  big.SetInteger(6, 4096);
  big.SetInteger(7, 4096);
  EXPECT_TRUE(Generate(big)[0].empty());
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_standard_mesh_test {

// The atlas image found in the composer's assets of the item that holds
// the controller: coordinates in its pixels; an image without a buffer
// gives the unit rectangle. The polyhedron controller reads the same.
class NoBufferImage : public FakeAtlasImage {
 public:
  NoBufferImage() : FakeAtlasImage(8, 8) {}
  // Reports an empty rectangle although the image itself is 8 x 8.
  int32_t GetReferenceRectOfAtlas(MGLImageRect* rect, uint32_t) override {
    *rect = MGLImageRect(0, 0, 0, 0);
    return 1;
  }
};

TEST_F(StandardMeshTest, TheAtlasRectangleComesFromTheComposersImage) {
  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  auto* composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
  auto* item = new composer_test::TestItem;
  composition->AddItemChildOf(composition, item, u"holder");
  auto* c = new Standard;
  auto* poly = new S3DPolyhedronMeshController;
  ASSERT_GE(item->AddController(c), 0);
  ASSERT_GE(item->AddController(poly), 0);
  auto* image = new FakeAtlasImage(64, 32);
  // The rectangle starts at x = 128, so coordinates that ignored its origin would fail. The
  // plane's u runs from 128 to 128 + 64 = 192 and its v from 0 to 32.
  image->atlasRect = MGLImageRect(128, 0, 64, 32);
  ASSERT_EQ(composer.GetAssets().AddResource(u"atlas.png", image, u"image", nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(composer.GetAssets().AddResource(u"bare.png", new NoBufferImage, u"image", nullptr, nullptr, nullptr), 0);
  c->SetString(0, u"plane");
  c->SetInteger(6, 1);
  c->SetInteger(7, 1);
  c->SetString(12, u"atlas.png");
  const CapturedMesh m = One(*c);
  ASSERT_EQ(m.VertexCount(), 4u);
  const float uv[4][2] = {{128, 0}, {192, 0}, {128, 32}, {192, 32}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m.uvs[i].x, uv[i][0]) << i;
    EXPECT_EQ(m.uvs[i].y, uv[i][1]) << i;
  }
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(c->GetChoiceList(12, names));
  // Both images are listed, including the one without a buffer.
  EXPECT_EQ(names.GetLength(), 2u);
  // A name the store lacks leaves the rectangle; an image without a
  // buffer gives the unit one.
  c->SetString(12, u"missing.png");
  EXPECT_EQ(c->GetAtlasRect()[0], 128);
  // The rectangle still holds the atlas values here, so reading 0 and 1 afterwards proves it was
  // reset.
  c->SetString(12, u"bare.png");
  EXPECT_EQ(c->GetAtlasRect()[0], 0);
  EXPECT_EQ(c->GetAtlasRect()[2], 1);
  // The polyhedron: found, kept; unknown or bufferless, the unit.
  poly->SetString(6, u"atlas.png");
  EXPECT_EQ(poly->GetAtlasRect()[0], 128);
  EXPECT_EQ(poly->GetAtlasRect()[3], 32);
  // Unlike the standard controller, which keeps its last rectangle, the polyhedron falls back to
  // the unit one for an unknown name.
  poly->SetString(6, u"missing.png");
  EXPECT_EQ(poly->GetAtlasRect()[0], 0);
  // Loads the real atlas again first; otherwise the unit rectangle left by the missing name would
  // satisfy the next check by itself.
  poly->SetString(6, u"atlas.png");
  poly->SetString(6, u"bare.png");
  EXPECT_EQ(poly->GetAtlasRect()[2], 1);
  // The composition goes while the composer it was built on, a local of this test, is still alive.
  delete composition;
}

}  // namespace
}  // namespace MirelGL
