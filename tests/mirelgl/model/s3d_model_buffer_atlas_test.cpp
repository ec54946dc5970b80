// Merging materials into one with their textures packed into atlases.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "tests/mirelgl/model/texture_tools_test_support.h"

namespace MirelGL {
namespace s3d_model_buffer_atlas_test {

using namespace TextureToolsTest;

// A model with named materials and one triangle per mesh, texture
// coordinates in texels.
class AtlasModel {
 public:
  // A w x h texture of colour(x, y) owned by the model's library.
  MGLImageObject* Texture(const char16_t* name, int32_t w, int32_t h, uint32_t (*colour)(int32_t, int32_t)) {
    auto* image = new MGLImage;
    MakeImage(*image, w, h, 0x4000001, 32, colour);
    EXPECT_EQ(model.GetTextureLibrary().AddNewTextureAs(name, image), 0);
    return image;
  }
  // The pointer stays usable while the library holds the material. After a successful merge that
  // is true only of the first one in the list, so the tests then read through that one alone.
  S3DMaterial* Material(const char16_t* name) {
    auto* m = new S3DMaterial;
    EXPECT_EQ(model.GetMaterialLibrary().AddNewMaterialAs(name, m), 0);
    return m;
  }
  // A triangle with these texture coordinates; the record's index.
  int32_t Mesh(S3DMaterial* m, std::vector<S2DFloatVector> uv) {
    // uv needs at least one entry, since the loop below repeats the last one up to three: (0, 0),
    // (2, 2) becomes (0, 0), (2, 2), (2, 2). Repeats do not widen the texel rectangle.
    const S4DFloatVector p[3] = {};
    const uint32_t index[3] = {0, 1, 2};
    while (uv.size() < 3) uv.push_back(uv.back());
    EXPECT_EQ(model.AddIndexedTriangleList(m, 0, 1, 3, p, nullptr, uv.data(), nullptr, index), 0);
    return int32_t(model.GetPrimitiveRecordCount()) - 1;
  }
  // Reads the record as it is now, so the same call gives the original coordinates before a merge
  // and the moved ones after it.
  S2DFloatVector UV(int32_t record, uint32_t i) { return model.GetPrimitiveRecord(record)->uvs[i]; }

  // Held by value, so each test or loop pass that declares an AtlasModel starts with empty
  // libraries, and pointers taken from it end with that scope.
  S3DModelBuffer model;
};

uint32_t Red(int32_t, int32_t) { return 0xFFFF0000u; }
uint32_t Blue(int32_t, int32_t) { return 0xFF0000FFu; }
// Red tells the column and blue the row: texel (1, 0) is 0xFF6E000A. Columns 0 to 2 give 10, 110
// and 210; a larger x passes 8 bits, which does no harm to the 6 x 6 texture, as only its atlas
// size is checked.
uint32_t Checker(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 100 + 10) << 16 | uint32_t(y * 100 + 10); }
// Green tells the column and blue the row: texel (2, 1) is 0xFF006943. Red is zero here and at
// least 10 in Checker's small textures, so a pixel taken from the wrong texture cannot match by
// chance.
uint32_t Other(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 50 + 5) << 8 | uint32_t(y * 60 + 7); }

TEST(MergeMaterialsIntoAtlas, CountsAndNullsAreChecked) {
  AtlasModel a;
  S3DMaterial* m = a.Material(u"m");
  // A zero count has its own result, 1, even with a good list; a null list and a null entry both
  // give 3.
  EXPECT_EQ(a.model.MergeMaterialsIntoAtlas(&m, 0, nullptr, nullptr), 1);
  EXPECT_EQ(a.model.MergeMaterialsIntoAtlas(nullptr, 2, nullptr, nullptr), 3);
  // The null stands behind a good material, so accepting the first entry is not enough; the count
  // below shows that m is still in the library.
  S3DMaterial* list[2] = {m, nullptr};
  EXPECT_EQ(a.model.MergeMaterialsIntoAtlas(list, 2, nullptr, nullptr), 3);
  EXPECT_EQ(a.model.GetMaterialLibrary().GetMaterialCount(), 1);
}

// The texel rectangle: the texture's size, widened to the texture
// coordinates with round(x -+ 0.49999), then a one-texel margin.
TEST(MergeMaterialsIntoAtlas, TexelRectanglesFollowTheCoordinates) {
  struct Case {
    float u0, u1;
    float shift;  // how far the coordinates move
    int32_t width;
  };
  // The shift is the distance from the widened rectangle's left edge, margin included, to zero.
  // For -1.6, round(-2.09999) = -2, the margin makes it -3 and the shift is 3. The width is 6 + 2
  // + 2 = 10, and the atlas side goes up to the next multiple of 8, 16.
  const Case cases[] = {
      {0.0f, 6.0f, 1, 8},    // inside: {0, 0, 6, 6} and the margin, 8 wide
      {0.5f, 5.5f, 1, 8},
      {-0.3f, 6.0f, 2, 16},  // round(-0.79999) = -1: 9 wide
      {-0.5f, 6.0f, 2, 16},
      {-1.0f, 6.0f, 2, 16},  // round(-1.49999) = -1
      {-1.6f, 6.0f, 3, 16},
      {0.0f, 6.2f, 1, 16},   // round(6.69999) = 7: 9 wide
      {0.0f, 6.5f, 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.u0 << ".." << c.u1);
    AtlasModel a;
    S3DMaterial* m = a.Material(u"m");
    m->SetTexture(a.Texture(u"t", 6, 6, Checker), 0, 0, 1.0f, 0.0f, u"t");
    // The third vertex lies inside the other two's range, so u0 and u1 alone decide the width.
    // Down the other axis 0 to 6 is the texture's own height, hence the constant shift of 1 and
    // height of 8.
    const int32_t r = a.Mesh(m, {S2DFloatVector(c.u0, 0), S2DFloatVector(c.u1, 6), S2DFloatVector(3, 3)});
    // A list of one is still packed, and with a single rectangle nothing else can influence where
    // it lands.
    ASSERT_EQ(a.model.MergeMaterialsIntoAtlas(&m, 1, nullptr, nullptr), 0);
    EXPECT_FLOAT_EQ(a.UV(r, 0).x, c.u0 + c.shift);
    EXPECT_FLOAT_EQ(a.UV(r, 1).x, c.u1 + c.shift);
    EXPECT_FLOAT_EQ(a.UV(r, 0).y, 1.0f);
    ASSERT_NE(m->GetTexture(0), nullptr);
    EXPECT_EQ(m->GetTexture(0)->GetWidth(), c.width);
    EXPECT_EQ(m->GetTexture(0)->GetHeight(), 8);
  }
}

// Two materials' textures side by side, each repeated over its rectangle
// and margin; the second material's meshes move to the first.
TEST(MergeMaterialsIntoAtlas, PacksTexturesSideBySideAndMovesTheMeshes) {
  AtlasModel a;
  S3DMaterial* m0 = a.Material(u"first");
  S3DMaterial* m1 = a.Material(u"second");
  m0->SetTexture(a.Texture(u"c", 2, 2, Checker), 0, 0, 1.0f, 0.0f, u"c");
  m0->SetTexture(a.Texture(u"n", 2, 2, Blue), 1, 2, 1.0f, 0.0f, u"n");
  // This main texture sits in slot 3, and the material has no normal map. The merge must therefore
  // match textures by their kind rather than their slot, and fill this material's part of the
  // normal atlas by itself.
  m1->SetTexture(a.Texture(u"o", 3, 2, Other), 3, 0, 1.0f, 0.0f, u"o");
  const int32_t r0 = a.Mesh(m0, {S2DFloatVector(0, 0), S2DFloatVector(2, 2)});
  const int32_t r1 = a.Mesh(m1, {S2DFloatVector(0, 0), S2DFloatVector(3, 2)});
  // A mesh without a material is in nobody's list, so its coordinates and its null material must
  // survive the merge.
  const int32_t other = a.Mesh(nullptr, {S2DFloatVector(0, 0)});
  S3DMaterial* list[2] = {m0, m1};
  ASSERT_EQ(a.model.MergeMaterialsIntoAtlas(list, 2, u"atlas_", nullptr), 0);

  // Slots: main then normal, the rest empty; the kinds' flags added.
  MGLImageObject* main = m0->GetTexture(0);
  MGLImageObject* normal = m0->GetTexture(1);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(m0->GetTextureType(0), 0);
  EXPECT_EQ(m0->GetTextureType(1), 2);
  EXPECT_EQ(std::u16string(m0->GetTextureIdentity(0).GetString()), u"atlas_main");
  EXPECT_EQ(std::u16string(m0->GetTextureIdentity(1).GetString()), u"atlas_normal");
  EXPECT_EQ(a.model.GetTextureLibrary().GetTextureAs(u"atlas_main", true), main);
  for (int s = 2; s < 5; ++s) {
    EXPECT_EQ(m0->GetTexture(s), nullptr);
    EXPECT_EQ(m0->GetTextureFlags(s), 0u);
  }
  EXPECT_EQ(m0->SurfaceAttribute().flagsShading & 0x9000u, 0x9000u);
  EXPECT_EQ(main->GetImageFormat(), 0x4000001u);
  EXPECT_EQ(main->GetWidth() % 8, 0);
  EXPECT_EQ(main->GetHeight() % 8, 0);

  // Records: both on the first material, the other mesh untouched.
  EXPECT_EQ(a.model.GetPrimitiveRecord(r1)->pMaterial, m0);
  EXPECT_EQ(a.model.GetPrimitiveRecord(other)->pMaterial, nullptr);
  EXPECT_FLOAT_EQ(a.UV(other, 0).x, 0.0f);
  EXPECT_EQ(a.model.GetMaterialLibrary().GetMaterialCount(), 1);
  // The survivor keeps the name it was registered under.
  EXPECT_EQ(a.model.GetMaterialLibrary().GetMaterialAs(u"first", true), m0);

  // Each rectangle {-1, -1, w + 2, h + 2} lands at P = uv(0, 0) - 1; the
  // texture repeats from the multiple of its size below -1.
  struct Placed {
    int32_t record, w, h;
    uint32_t (*colour)(int32_t, int32_t);
    uint32_t normal;
  };
  // The last field is the expected normal colour: the first material's own blue map, and the fill
  // value 0xFF00FF00 for the second, which has none.
  const Placed placed[2] = {{r0, 2, 2, Checker, 0xFF0000FF}, {r1, 3, 2, Other, 0xFF00FF00}};
  // One flag per atlas pixel, row by row; the loops below mark what the rectangles own, so the
  // last pass can check the rest.
  std::vector<bool> covered(size_t(main->GetWidth() * main->GetHeight()), false);
  for (const Placed& p : placed) {
    const int32_t px = int32_t(a.UV(p.record, 0).x) - 1, py = int32_t(a.UV(p.record, 0).y) - 1;
    // Integer division drops the fraction, so -1 / 3 is 0 and the tile starts at -3. The left
    // margin, x = 0, then reads (0 - 1 + 3) % 3 = 2, the texture's last column, as a repeating
    // texture would show there.
    const int32_t sx = (-1 / p.w - 1) * p.w, sy = (-1 / p.h - 1) * p.h;  // tile start in texels
    for (int32_t y = 0; y < p.h + 2; ++y)
      for (int32_t x = 0; x < p.w + 2; ++x) {
        const int32_t tx = (x - 1 - sx) % p.w, ty = (y - 1 - sy) % p.h;
        EXPECT_EQ(Pixel(*main, px + x, py + y), p.colour(tx, ty)) << px + x << "," << py + y;
        EXPECT_EQ(Pixel(*normal, px + x, py + y), p.normal) << px + x << "," << py + y;
        covered[size_t((py + y) * main->GetWidth() + px + x)] = true;
      }
  }
  for (int32_t y = 0; y < main->GetHeight(); ++y)
    for (int32_t x = 0; x < main->GetWidth(); ++x)
      if (!covered[size_t(y * main->GetWidth() + x)]) {
        EXPECT_EQ(Pixel(*main, x, y), 0u) << x << "," << y;
        // Unused space in the normal atlas has the same value as the area of a material without a
        // normal map, whereas unused space in the main atlas is zero.
        EXPECT_EQ(Pixel(*normal, x, y), 0xFF00FF00u) << x << "," << y;
      }
}

// Without a main texture the area takes the base colour, its alpha 255
// minus the multiplier's mean.
TEST(MergeMaterialsIntoAtlas, MaterialsWithoutMainTextureGiveTheirBaseColour) {
  struct Case {
    uint32_t mul;
    uint32_t expected;
  };
  // The mean runs over the three channels: 0x0000FF gives 255 / 3 = 85, so alpha is 170, 0xAA, and
  // 0x808080 gives 127, 0x7F. The colour itself comes from the second half of colorBase and is the
  // same in every case.
  const Case cases[] = {{0x000000, 0xFF336699}, {0xFFFFFF, 0x00336699}, {0x808080, 0x7F336699}, {0x0000FF, 0xAA336699}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mul);
    AtlasModel a;
    S3DMaterial* m0 = a.Material(u"a");
    S3DMaterial* m1 = a.Material(u"b");
    m0->SetTexture(a.Texture(u"r", 2, 2, Red), 0, 0, 1.0f, 0.0f, u"r");
    S3DSurfaceAttribute attr;
    attr.colorBase = {c.mul, 0x336699};
    m1->SetSurfaceAttribute(attr);
    // An image that holds no pixels counts as none.
    auto* empty = new MGLImage;
    ASSERT_EQ(a.model.GetTextureLibrary().AddNewTextureAs(u"empty", empty), 0);
    m1->SetTexture(empty, 0, 0, 1.0f, 0.0f, u"empty");
    a.Mesh(m0, {S2DFloatVector(0, 0), S2DFloatVector(2, 2)});
    const int32_t r1 = a.Mesh(m1, {S2DFloatVector(0, 0), S2DFloatVector(2, 2)});
    S3DMaterial* list[2] = {m0, m1};
    ASSERT_EQ(a.model.MergeMaterialsIntoAtlas(list, 2, nullptr, nullptr), 0);
    MGLImageObject* main = m0->GetTexture(0);
    ASSERT_NE(main, nullptr);
    // Stepping back one texel from vertex 0 reaches the rectangle's corner. The 4 x 4 area is the
    // 2 x 2 range with its margin, which takes the base colour too.
    const int32_t px = int32_t(a.UV(r1, 0).x) - 1, py = int32_t(a.UV(r1, 0).y) - 1;
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(Pixel(*main, px + x, py + y), c.expected);
  }
}

// Slots are rebuilt in kind order from the textures as they were: a main
// texture in slot 1 behind a normal map in slot 0 keeps both contents.
TEST(MergeMaterialsIntoAtlas, OneMaterialHasItsSlotsRewrittenInKindOrder) {
  AtlasModel a;
  S3DMaterial* m = a.Material(u"m");
  m->SetTexture(a.Texture(u"n", 2, 2, Blue), 0, 2, 1.0f, 0.0f, u"n");
  m->SetTexture(a.Texture(u"c", 2, 2, Red), 1, 0, 1.0f, 0.0f, u"c");
  m->SetTexture(a.Texture(u"l", 2, 2, Other), 3, 3, 1.0f, 0.0f, u"l");
  a.Mesh(m, {S2DFloatVector(0, 0), S2DFloatVector(2, 2)});
  ASSERT_EQ(a.model.MergeMaterialsIntoAtlas(&m, 1, nullptr, nullptr), 0);
  // The kinds 0, 2 and 3 close up into slots 0, 1 and 2, so the texture that was in slot 3 moves
  // down and leaves that slot empty.
  EXPECT_EQ(m->GetTextureType(0), 0);
  EXPECT_EQ(m->GetTextureType(1), 2);
  EXPECT_EQ(m->GetTextureType(2), 3);
  EXPECT_EQ(m->GetTexture(3), nullptr);
  ASSERT_NE(m->GetTexture(0), nullptr);
  // Pixel (1, 1) is just inside the margin of the only rectangle. Red here and blue in the next
  // slot show that neither source was overwritten before it was read.
  EXPECT_EQ(Pixel(*m->GetTexture(0), 1, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel(*m->GetTexture(1), 1, 1), 0xFF0000FFu);
  // With a null prefix the identities are the bare names of the kinds.
  EXPECT_EQ(std::u16string(m->GetTextureIdentity(0).GetString()), u"main");
  EXPECT_EQ(std::u16string(m->GetTextureIdentity(2).GetString()), u"luminous");
}

TEST(MergeMaterialsIntoAtlas, OnlyFiveKindsGetSlots) {
  AtlasModel a;
  S3DMaterial* m0 = a.Material(u"a");
  S3DMaterial* m1 = a.Material(u"b");
  // The two materials bring six different kinds for five slots. The slots go to the lowest ones,
  // 0, 2, 3, 5 and 6, whichever material they come from, and 7 is left out.
  const int32_t kinds0[3] = {0, 2, 3}, kinds1[3] = {5, 6, 7};
  for (int i = 0; i < 3; ++i) {
    m0->SetTexture(a.Texture(u"t", 2, 2, Red), i, uint32_t(kinds0[i]), 1.0f, 0.0f, nullptr);
    m1->SetTexture(a.Texture(u"t", 2, 2, Blue), i, uint32_t(kinds1[i]), 1.0f, 0.0f, nullptr);
  }
  // A single coordinate collapses the triangle to a point, yet the texel rectangle still has the
  // texture's full size.
  a.Mesh(m0, {S2DFloatVector(0, 0)});
  a.Mesh(m1, {S2DFloatVector(0, 0)});
  S3DMaterial* list[2] = {m0, m1};
  ASSERT_EQ(a.model.MergeMaterialsIntoAtlas(list, 2, nullptr, nullptr), 0);
  const int32_t expected[5] = {0, 2, 3, 5, 6};
  for (int s = 0; s < 5; ++s) {
    EXPECT_NE(m0->GetTexture(s), nullptr);
    EXPECT_EQ(m0->GetTextureType(s), expected[s]);
  }
  // The kind that got no slot leaves no atlas in the library either.
  EXPECT_EQ(a.model.GetTextureLibrary().GetTextureAs(u"specular", true), nullptr);
  EXPECT_NE(a.model.GetTextureLibrary().GetTextureAs(u"height", true), nullptr);
}

TEST(MergeMaterialsIntoAtlas, FirstMaterialAdoptsABackSurfaceAndItsTextures) {
  AtlasModel a;
  S3DMaterial* m0 = a.Material(u"a");
  S3DMaterial* m1 = a.Material(u"b");
  S3DMaterial* m2 = a.Material(u"c");
  m0->SetTexture(a.Texture(u"r", 2, 2, Red), 0, 0, 1.0f, 0.0f, nullptr);
  S3DSurfaceAttribute back;
  back.colorBase = {0x123456, 0x654321};
  back.nAmbient = 77;
  m1->SetBackSurfaceAttribute(back);
  m1->EnableBackSurfaceAttribute(true);
  m1->SetBackTexture(a.Texture(u"b", 2, 2, Blue), 0, 0, 1.0f, 0.0f, nullptr);
  // A second back surface further down the list, with a different nAmbient: the value 77 checked
  // below shows that the first one found is taken and this one does not replace it.
  S3DSurfaceAttribute later;
  later.nAmbient = 5;
  m2->SetBackSurfaceAttribute(later);
  m2->EnableBackSurfaceAttribute(true);
  a.Mesh(m0, {S2DFloatVector(0, 0)});
  const int32_t r1 = a.Mesh(m1, {S2DFloatVector(0, 0), S2DFloatVector(2, 2)});
  S3DMaterial* list[3] = {m0, m1, m2};
  ASSERT_EQ(a.model.MergeMaterialsIntoAtlas(list, 3, u"f_", u"b_"), 0);
  EXPECT_TRUE(m0->IsEnabledBackSurfaceAttribute());
  EXPECT_EQ(m0->BackSurfaceAttribute().nAmbient, 77);
  EXPECT_EQ(m0->BackSurfaceAttribute().colorBase.rgbMul, 0x123456u);
  EXPECT_EQ(m0->BackSurfaceAttribute().flagsShading & 0x1000u, 0x1000u);
  MGLImageObject* backMain = m0->GetBackTexture(0);
  ASSERT_NE(backMain, nullptr);
  EXPECT_EQ(std::u16string(m0->GetBackTextureIdentity(0).GetString()), u"b_main");
  // Front and back share the mesh's one set of coordinates, so both atlases must use the same
  // layout: the place r1 moved to has to hold the second material's blue in the back atlas.
  const int32_t px = int32_t(a.UV(r1, 0).x), py = int32_t(a.UV(r1, 0).y);
  EXPECT_EQ(Pixel(*backMain, px, py), 0xFF0000FFu);
  EXPECT_EQ(a.model.GetMaterialLibrary().GetMaterialCount(), 1);
}

// Tiled coordinates asking for an atlas past the largest texture side are
// refused before anything changes.
TEST(MergeMaterialsIntoAtlas, OversizedAtlasChangesNothing) {
  // The first two need more than 16384 texels, to the right and to the left. 1e30 and NaN have no
  // int32_t value, and converting them would be undefined, so the refusal cannot wait for integer
  // sizes.
  const float far[] = {20000.0f, -17000.0f, 1e30f, NAN};
  for (float u : far) {
    SCOPED_TRACE(u);
    AtlasModel a;
    S3DMaterial* m0 = a.Material(u"a");
    S3DMaterial* m1 = a.Material(u"b");
    MGLImageObject* red = a.Texture(u"r", 2, 2, Red);
    m0->SetTexture(red, 0, 0, 1.0f, 0.0f, u"r");
    // Gives the first material something to adopt, so a merge that copied the back surface before
    // checking the size would show up below.
    m1->EnableBackSurfaceAttribute(true);
    const int32_t r0 = a.Mesh(m0, {S2DFloatVector(0, 0), S2DFloatVector(u, 1)});
    const int32_t r1 = a.Mesh(m1, {S2DFloatVector(0, 0)});
    S3DMaterial* list[2] = {m0, m1};
    EXPECT_EQ(a.model.MergeMaterialsIntoAtlas(list, 2, nullptr, nullptr), 3);
    EXPECT_EQ(a.model.GetMaterialLibrary().GetMaterialCount(), 2);
    // Still just the source texture: no atlas was registered before the refusal.
    EXPECT_EQ(a.model.GetTextureLibrary().GetOwnTextureCount(), 1u);
    EXPECT_EQ(m0->GetTexture(0), red);
    EXPECT_FALSE(m0->IsEnabledBackSurfaceAttribute());
    EXPECT_EQ(a.model.GetPrimitiveRecord(r1)->pMaterial, m1);
    // Even a normal merge moves this vertex by the margin, so an unchanged zero means the
    // coordinates were not touched.
    EXPECT_FLOAT_EQ(a.UV(r0, 0).x, 0.0f);
  }
}

// A one-texel texture over a wide rectangle still fills it, quickly.
TEST(MergeMaterialsIntoAtlas, TinyTexturesRepeatOverLargeRectangles) {
  AtlasModel a;
  S3DMaterial* m = a.Material(u"m");
  m->SetTexture(a.Texture(u"t", 1, 1, Red), 0, 0, 1.0f, 0.0f, nullptr);
  a.Mesh(m, {S2DFloatVector(0, 0), S2DFloatVector(3000, 2000)});
  ASSERT_EQ(a.model.MergeMaterialsIntoAtlas(&m, 1, nullptr, nullptr), 0);
  MGLImageObject* main = m->GetTexture(0);
  ASSERT_NE(main, nullptr);
  // 3000 texels and the margin make 3002, and the next multiple of 8 is 3008.
  EXPECT_EQ(main->GetWidth(), 3008);
  // Columns 0 and 3001 and rows 0 and 2001 are the outer margin on each side; the other values lie
  // inside the rectangle.
  for (int32_t x : {0, 1, 1500, 3001})
    for (int32_t y : {0, 999, 2001}) EXPECT_EQ(Pixel(*main, x, y), 0xFFFF0000u) << x << "," << y;
}

}  // namespace
}  // namespace MirelGL
