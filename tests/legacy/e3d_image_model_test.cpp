// Image models of the old polygon model (sprite, finite and infinite image
// plane), changing their image, and the index and coordinate edits of
// unresolved records. Both heaps end each test as they began.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "legacy/e3d/e3d_polygon_model.h"
#include "support/heap_balance.h"
#include "zsl/qln_library.h"

namespace e3d_image_model_test {

// Exercises image-based models through the three calls that shape them: a create call builds one
// primitive, SetModelImage then edits that primitive in place, and static helpers adjust index
// words and texture coordinates in raw records. The fixture adds an image-heap block count to the
// check its base class makes. Images and models are locals of the test bodies, so they are
// destroyed before TearDown compares the counts, and a block still in use there is a leak.
class E3DImageModelTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_imageBlocks = zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks;
  }
  void TearDown() override {
    EXPECT_EQ(zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks, m_imageBlocks);
    HeapBalancedTest::TearDown();
  }
  uint32_t m_imageBlocks = 0;
};

// Right and bottom are inclusive in the rectangles used here, so a width is right - left + 1.
ZGL_RECT Rect(int32_t l, int32_t t, int32_t r, int32_t b) {
  ZGL_RECT rect;
  rect.left = l;
  rect.top = t;
  rect.right = r;
  rect.bottom = b;
  return rect;
}

// Compares floats exactly, which works because the expected values are exactly representable in
// binary. It also requires w to be 0.
void ExpectVector(const E3D_FLOAT_VECTOR& v, float x, float y, float z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
  EXPECT_EQ(v.w, 0.0f);
}


TEST_F(E3DImageModelTest, SpriteModelShowsTheImageOrAView) {
  // Declared before the model so that it is destroyed after it: the primitive points straight at
  // this image's record.
  ZGLImage image;
  ZGL_IMAGE_INFO* info = image.CreateImage(1, 40, 20, 32, 0);
  E3DPolygonModel model;
  ASSERT_EQ(model.CreateSpriteModel(info, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(model.GetPrimitiveCount(), 1u);
  auto* sprite = reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(model.GetPrimitive(0));
  EXPECT_EQ(sprite->header.kind, 256u);
  EXPECT_EQ(sprite->image, info);
  // With no hot spot given, it falls at half the size: 40 / 2 = 20 and 20 / 2 = 10.
  EXPECT_EQ(sprite->hotX, 20.0f);
  EXPECT_EQ(sprite->hotY, 10.0f);
  EXPECT_EQ(sprite->position, model.transformedVertices);
  EXPECT_EQ(sprite->size, model.extraVectors);
  // A null size gives a 1 by 1 sprite.
  ExpectVector(model.extraVectors[0], 1.0f, 1.0f, 0.0f);
  // Showing the whole image needs no view, so nothing enters the texture library.
  EXPECT_EQ(model.textures.GetCount(), 0u);

  // Inclusive edges: 13 - 4 + 1 = 10 wide and 7 - 2 + 1 = 6 high.
  const ZGL_RECT rect = Rect(4, 2, 13, 7);
  const float hot[2] = {1.5f, 2.5f}, size[2] = {0.25f, 0.5f};
  ASSERT_EQ(model.CreateSpriteModel(info, &rect, hot, size), 0);
  // Creating again rebuilds the model's content, so the primitive must be fetched anew.
  sprite = reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(model.GetPrimitive(0));
  ZGL_IMAGE_INFO* view = model.textures.FindTexture(u"image1");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(sprite->image, view);
  EXPECT_EQ(view->width, 10);
  EXPECT_EQ(view->height, 6);
  EXPECT_EQ(sprite->hotX, 1.5f);
  ExpectVector(model.extraVectors[0], 0.25f, 0.5f, 0.0f);

  // Changing the image: a new view, the hot spot kept unless given.
  const ZGL_RECT other = Rect(0, 0, 4, 4);
  EXPECT_EQ(model.SetModelImage(info, &other, nullptr), 0);
  // The new view takes the place of the old one under the same name, so the count stays at 1.
  EXPECT_EQ(model.textures.GetCount(), 1u);
  EXPECT_EQ(sprite->image, model.textures.FindTexture(u"image1"));
  EXPECT_EQ(sprite->image->width, 5);
  EXPECT_EQ(sprite->hotX, 1.5f);
  // A null rectangle goes back to the image's own record instead of a view.
  EXPECT_EQ(model.SetModelImage(info, nullptr, hot), 0);
  EXPECT_EQ(sprite->image, info);
  // A model of two primitives has no one image to change.
  model.AddTriangleList(nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(model.SetModelImage(info, nullptr, nullptr), 1);
}

TEST_F(E3DImageModelTest, ImagePlaneModels) {
  ZGLImage image;
  ZGL_IMAGE_INFO* info = image.CreateImage(1, 8, 6, 32, 0);
  E3DPolygonModel model;
  // Finite: a quadrangle around the rectangle's centre, texel coordinates.
  ASSERT_EQ(model.CreateImagePlaneModel(info, nullptr, nullptr, nullptr, 0, nullptr), 0);
  ASSERT_EQ(model.GetPrimitiveCount(), 1u);
  auto* quad = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(model.GetPrimitive(0));
  EXPECT_EQ(quad->header.kind, 3u);
  EXPECT_EQ(quad->header.count, 4u);
  E3D_SURFACE_ATTRIBUTE* a = model.surfaces.FindSurface(u"image1");
  ASSERT_EQ(quad->header.surface, a);
  EXPECT_EQ(a->flags, 0x1400u);
  EXPECT_EQ(a->color, 0xFFFFFFu);
  EXPECT_EQ(a->texture1, info);
  EXPECT_EQ(a->texture3, info);
  // The centre of texels 0..7 by 0..5 is (3.5, 2.5), so the corners lie at plus and minus that,
  // not at half of 8 by 6.
  ExpectVector(model.sourceVertices[0], -3.5f, -2.5f, 0.0f);
  ExpectVector(model.sourceVertices[2], 3.5f, 2.5f, 0.0f);
  ExpectVector(model.sourceNormals[0], 0.0f, 0.0f, -1.0f);
  // Coordinates are in texels, not 0..1: the last column is 8 - 1 = 7 and the last row 6 - 1 = 5.
  EXPECT_EQ(quad->vertices[1].data.uv.u, 7.0f);
  EXPECT_EQ(quad->vertices[3].data.uv.v, 5.0f);
  EXPECT_EQ(quad->vertices[2].normal, model.transformedNormals);
  // Changing it: the corners follow the new rectangle, the coordinates stay.
  const ZGL_RECT rect = Rect(0, 0, 1, 1);
  const float hot[2] = {0.0f, 0.0f};
  EXPECT_EQ(model.SetModelImage(info, &rect, hot), 0);
  // Corners are rectangle edges minus the hot spot: 1 - 0 = 1 on both axes.
  ExpectVector(model.sourceVertices[2], 1.0f, 1.0f, 0.0f);
  EXPECT_EQ(quad->vertices[1].data.uv.u, 7.0f);

  // Infinite: one vertex, two axes, the pattern's words and the parameters.
  E3D_SURFACE_ATTRIBUTE pattern{};
  pattern.flags = 0x1001;
  pattern.color2 = 0x42;
  // The full integer range on every side selects the infinite plane instead of a quadrangle.
  const ZGL_RECT all = Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
  const uint32_t second = 0x123456;
  // The density travels as the raw bits of a float: 0x3F000000 is 0.5f.
  ASSERT_EQ(model.CreateImagePlaneModel(info, &all, nullptr, &pattern, 0x3F000000, &second), 0);
  ASSERT_EQ(model.GetPrimitiveCount(), 1u);
  auto* plane = reinterpret_cast<E3D_PRIMITIVE_PLANE*>(model.GetPrimitive(0));
  EXPECT_EQ(plane->header.kind, 10u);
  EXPECT_EQ(plane->header.surface->color2, 0x42u);
  // The pattern supplies the other surface words, but the texture comes from the image argument.
  EXPECT_EQ(plane->header.surface->texture1, info);
  EXPECT_EQ(plane->fogDensity, 0.5f);
  EXPECT_EQ(plane->fogColor, 0x123456u);
  ExpectVector(model.sourceVertices[0], 0.0f, 0.0f, 0.0f);
  ExpectVector(model.sourceNormals[1], 0.0f, 1.0f, 0.0f);
  const float moved[2] = {3.0f, 4.0f};
  EXPECT_EQ(model.SetModelImage(info, nullptr, moved), 0);
  // The plane's single vertex is the negated hot spot, so (3, 4) puts it at (-3, -4).
  ExpectVector(model.sourceVertices[0], -3.0f, -4.0f, 0.0f);
}

TEST_F(E3DImageModelTest, IndexOffsetsAndCoordinateScales) {
  // Unresolved records keep plain indices in their pointer fields, so these values must never be
  // dereferenced.
  auto I = [](uintptr_t i) { return reinterpret_cast<E3D_FLOAT_VECTOR*>(i); };
  // Lays the vertices directly behind the header, where the edit functions look for them when
  // given only the header.
  struct {
    E3D_PRIMITIVE_HEADER h;
    E3D_POLYGON_VERTEX v[3];
  } polygon{{3, nullptr, 3, 0}, {{I(1), I(1), {}}, {I(5), I(2), {}}, {I(9), I(3), {}}}};
  polygon.v[0].data.uv = {2.0f, 4.0f};
  struct Case {
    bool normals;
    // The range includes from and excludes to, and -1 leaves it open at the top. In the first case
    // positions 1, 5, 9 with range 2..9 become 1, 15, 9: 1 is below the range and 9 is its
    // excluded end.
    int32_t delta, from, to;
    uintptr_t expected[3];
  } cases[] = {
      {false, 10, 2, 9, {1, 15, 9}},  {false, -1, 0, -1, {0, 4, 8}}, {true, 100, 2, -1, {1, 102, 103}},
      {true, 7, 0, 3, {8, 9, 3}},
  };
  for (const Case& k : cases) {
    // The edits are made in place, so each case starts from a fresh copy.
    auto copy = polygon;
    if (k.normals) {
      copy.h.kind = 3;
      E3DPolygonModel::OffsetNormalIndices(&copy.h, k.delta, k.from, k.to);
    } else {
      E3DPolygonModel::OffsetVertexIndices(&copy.h, k.delta, k.from, k.to);
    }
    for (int i = 0; i < 3; ++i) {
      const auto* word = k.normals ? copy.v[i].normal : copy.v[i].position;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(word), k.expected[i]) << k.delta << " " << i;
    }
  }
  // Kind 2 (coordinates, no normals) has no normal words to move.
  auto two = polygon;
  two.h.kind = 2;
  E3DPolygonModel::OffsetNormalIndices(&two.h, 50, 0, -1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(two.v[1].normal), 2u);
  // Coordinates scale for kinds 2, 3, 6, 7 and textured meshes only.
  for (uint32_t kind : {2u, 3u, 4u, 1u}) {
    auto scaled = polygon;
    scaled.h.kind = kind;
    E3DPolygonModel::ScaleTextureCoordinates(&scaled.h, 0.5, 2.0);
    // Clearing bits 0 and 2 leaves 2 for exactly the kinds 2, 3, 6 and 7, while 4 and 1 give 0 and
    // keep their coordinates.
    const bool scales = (kind & ~5u) == 2;
    EXPECT_EQ(scaled.v[0].data.uv.u, scales ? 1.0f : 2.0f) << kind;
    EXPECT_EQ(scaled.v[0].data.uv.v, scales ? 8.0f : 4.0f) << kind;
  }
  E3DPolygonModel model;
  E3D_TEXTURE_COORD coords[3] = {{1, 1}, {2, 2}, {3, 3}};
  E3D_PRIMITIVE_HEADER* mesh = model.AddTriangleList(nullptr, 1, 0, nullptr, nullptr, coords, nullptr);
  ASSERT_NE(mesh, nullptr);
  E3DPolygonModel::ScaleTextureCoordinates(mesh, 2.0, 3.0);
  // A mesh stores its coordinates in its items: the third v is 3 * 3.0 = 9.
  EXPECT_EQ(reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(mesh)->items[2].uv.v, 9.0f);
}

}  // namespace e3d_image_model_test
