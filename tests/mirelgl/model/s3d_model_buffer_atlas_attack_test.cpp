// Hostile atlas merges: rectangles that lie about their size, hundreds of
// materials on one shared texture, repeated and duplicated materials, a
// tiny texture tiled over a huge area, with the engine heaps balanced.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "tests/mirelgl/model/texture_tools_test_support.h"

namespace MirelGL {
namespace s3d_model_buffer_atlas_attack_test {

using namespace TextureToolsTest;

// Checks atlas building by painting textures whose texels have known colours and reading atlas
// pixels back. The fixture makes a fresh model per test and registers textures and materials with
// its libraries; each mesh is one triangle whose texture coordinates count in texels. One test
// calls BuildAtlasImage directly with its own rectangles; the others call MergeMaterialsIntoAtlas,
// then use the moved coordinates in the mesh records to find where the texels landed. The colour
// function separates x and y of 0 and 1 only, so textures stay within 2 x 2: texel (1, 0) is
// 0xFF900020.
uint32_t Quarter(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 0x80 + 0x10) << 16 | uint32_t(y * 0x80 + 0x20); }

class AtlasAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    // The base set-up runs first and the base tear-down last, so the model's whole life lies
    // between them.
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  MGLImageObject* Texture(const char16_t* name, int32_t w, int32_t h) {
    auto* image = new MGLImage;
    MakeImage(*image, w, h, 0x4000001, 32, Quarter);
    EXPECT_EQ(model->GetTextureLibrary().AddNewTextureAs(name, image), 0);
    return image;
  }
  S3DMaterial* Material(MGLImageObject* main) {
    auto* m = new S3DMaterial;
    // Every material starts from the same name; the library gets it as MakeUniqueName leaves it,
    // so hundreds can be added.
    MSystem::SString name(u"m");
    model->GetMaterialLibrary().MakeUniqueName(name);
    EXPECT_EQ(model->GetMaterialLibrary().AddNewMaterialAs(name.GetString(), m), 0);
    if (main) m->SetTexture(main, 0, textureMain, 1.0f, 0.0f, nullptr);
    return m;
  }
  // uv must hold three entries, because the call is told of 3 vertices and nothing here pads a
  // shorter list. The positions stay zero, as only the texture coordinates matter. The new record
  // is the last one, so its index is the count less one.
  int32_t Mesh(S3DMaterial* m, std::vector<S2DFloatVector> uv) {
    const S4DFloatVector p[3] = {};
    const uint32_t index[3] = {0, 1, 2};
    EXPECT_EQ(model->AddIndexedTriangleList(m, 0, 1, 3, p, nullptr, uv.data(), nullptr, index), 0);
    return int32_t(model->GetPrimitiveRecordCount()) - 1;
  }
  S3DModelBuffer* model = nullptr;
};

// Rectangles far larger than the atlas paint only the atlas, at once.
TEST_F(AtlasAttackTest, PlacedRectanglesPastTheAtlasArePaintedClipped) {
  MGLImageObject* tiny = Texture(u"tiny", 1, 1);
  MGLImageObject* quad = Texture(u"quad", 2, 2);
  struct Case {
    const char* what;
    MGLImageObject* texture;
    MGLImageRect placed, texels;
  };
  // Each rectangle still covers the whole 8 x 8 atlas, so every pixel has an expected texel. The
  // second starts at -0x7FFFFFF0 and is 0x7FFFFFFF wide, so it ends at 15.
  const Case cases[] = {
      {"whole plane, 1 x 1", tiny, MGLImageRect(0, 0, 0x7FFFFFFF, 0x7FFFFFFF), MGLImageRect(0, 0, 1, 1)},
      {"from far left and top, 2 x 2", quad, MGLImageRect(-0x7FFFFFF0, -0x7FFFFFF0, 0x7FFFFFFF, 0x7FFFFFFF),
       MGLImageRect(0, 0, 2, 2)},
      {"wide and flat, 2 x 2", quad, MGLImageRect(-1000000, 0, 0x7FFFFFFF, 8), MGLImageRect(0, 0, 2, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S3DMaterial m;
    m.SetTexture(c.texture, 0, textureMain, 1.0f, 0.0f, nullptr);
    S3DMaterial* list[1] = {&m};
    MGLImageObject* atlas = S3DModelBuffer::BuildAtlasImage(MGLSize(8, 8), list, &c.placed, &c.texels, 0, false, 1);
    ASSERT_NE(atlas, nullptr);
    const MGLSize tile = c.texture->GetImageSize();
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        // Tiling is anchored at the rectangle's corner: with placed.x = -1000000 and a width of 2,
        // pixel 3 shows texel 1000003 % 2 = 1. The second remainder keeps the index from going
        // negative for a corner right of the pixel.
        const int64_t tx = ((int64_t(x) - c.placed.x) % tile.w + tile.w) % tile.w;
        const int64_t ty = ((int64_t(y) - c.placed.y) % tile.h + tile.h) % tile.h;
        ASSERT_EQ(Pixel(*atlas, x, y), Quarter(int32_t(tx), int32_t(ty))) << x << "," << y;
      }
    delete atlas;
  }
}

// Three hundred materials, every one on the same texture, some listed
// twice: one material stays, every mesh keeps its texels.
TEST_F(AtlasAttackTest, HundredsOfMaterialsOnOneSharedTexture) {
  MGLImageObject* shared = Texture(u"shared", 2, 2);
  std::vector<S3DMaterial*> list;
  std::vector<int32_t> meshes;
  for (int k = 0; k < 300; ++k) {
    list.push_back(Material(shared));
    meshes.push_back(Mesh(list.back(), {{0, 0}, {2, 0}, {0, 2}}));
  }
  // Indices 0, 7, up to 294 add 43 repeats, and the first material comes once more: 344 entries
  // for 300 materials.
  for (int k = 0; k < 300; k += 7) list.push_back(list[size_t(k)]);
  list.push_back(list[0]);
  ASSERT_EQ(model->MergeMaterialsIntoAtlas(list.data(), uint32_t(list.size()), u"atlas_", nullptr), 0);
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), 1);
  // Only the first listed material is left in the library, so the other pointers in the list are
  // not followed from here on.
  MGLImageObject* atlas = list[0]->GetTexture(0);
  ASSERT_NE(atlas, nullptr);
  for (const int32_t mesh : meshes) {
    const S3DModelBuffer::PrimitiveRecord* r = model->GetPrimitiveRecord(mesh);
    ASSERT_EQ(r->pMaterial, list[0]);
    // Vertex 0 was at texel (0, 0), so its moved coordinates name the atlas pixel that holds that
    // texel.
    const int32_t x = int32_t(r->uvs[0].x), y = int32_t(r->uvs[0].y);
    ASSERT_EQ(Pixel(*atlas, x, y), Quarter(0, 0)) << mesh;
    ASSERT_EQ(Pixel(*atlas, x + 1, y + 1), Quarter(1, 1)) << mesh;
  }
}

// A one-texel texture tiled over nearly the largest atlas side.
TEST_F(AtlasAttackTest, TinyTextureOverTheLargestSide) {
  MGLImageObject* tiny = Texture(u"tiny", 1, 1);
  S3DMaterial* a = Material(tiny);
  S3DMaterial* b = Material(tiny);
  // The span of 16000 texels plus its margin still fits the 16384 limit checked below.
  const int32_t ma = Mesh(a, {{-8000, 0}, {8000, 0}, {0, 3}});
  Mesh(b, {{0, 0}, {1, 0}, {0, 1}});
  S3DMaterial* list[2] = {a, b};
  ASSERT_EQ(model->MergeMaterialsIntoAtlas(list, 2, u"big_", nullptr), 0);
  MGLImageObject* atlas = a->GetTexture(0);
  ASSERT_NE(atlas, nullptr);
  const MGLSize size = atlas->GetImageSize();
  EXPECT_LE(size.w, 16384);
  const S2DFloatVector uv = model->GetPrimitiveRecord(ma)->uvs[0];
  // Vertex 0 is the left end of the span, so the offsets reach from its first texel to its last,
  // 15999.
  for (const int32_t dx : {0, 4000, 15999})
    EXPECT_EQ(Pixel(*atlas, int32_t(uv.x) + dx, int32_t(uv.y)), Quarter(0, 0)) << dx;
}

// Merging the merged material again with a new one, round after round:
// every earlier mesh still finds its texels in the newest atlas.
TEST_F(AtlasAttackTest, RepeatedMergesKeepEveryMeshsTexels) {
  MGLImageObject* quad = Texture(u"quad", 2, 2);
  S3DMaterial* first = Material(quad);
  std::vector<int32_t> meshes{Mesh(first, {{0, 0}, {2, 0}, {0, 2}})};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    S3DMaterial* next = Material(quad);
    meshes.push_back(Mesh(next, {{0, 0}, {2, 0}, {0, 2}}));
    // From the second round on, the first material's main texture is the atlas of the round
    // before, so that whole atlas is packed again as one source and the older meshes move with it.
    S3DMaterial* list[2] = {first, next};
    ASSERT_EQ(model->MergeMaterialsIntoAtlas(list, 2, u"atlas_", u"back_"), 0);
    EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), 1);
    MGLImageObject* atlas = first->GetTexture(0);
    ASSERT_NE(atlas, nullptr);
    for (const int32_t mesh : meshes) {
      const S3DModelBuffer::PrimitiveRecord* r = model->GetPrimitiveRecord(mesh);
      ASSERT_EQ(r->pMaterial, first);
      const int32_t x = int32_t(r->uvs[0].x), y = int32_t(r->uvs[0].y);
      EXPECT_EQ(Pixel(*atlas, x, y), Quarter(0, 0)) << mesh;
      EXPECT_EQ(Pixel(*atlas, x + 1, y + 1), Quarter(1, 1)) << mesh;
    }
  }
}

}  // namespace
}  // namespace MirelGL
