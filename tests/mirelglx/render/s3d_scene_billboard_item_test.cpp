// The billboard item: the fill rules of its arrays, its draw through the
// mesh shaper and its saved form.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/s3d_scene_billboard_item.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "scene_test_support.h"
#include "support/memory_file.h"

namespace s3d_scene_billboard_item_test {

using namespace MirelGL;
using BillboardItem = S3DScene::BillboardItem;
using Bytes = std::vector<uint8_t>;
using test_support::MemoryFile;

// Fills a BillboardItem by its setters or from saved bytes, then checks its arrays, what it draws
// and what it writes. The item keeps parallel arrays indexed by billboard: positions and frames
// are always filled, while pairs, both scales and vectors stay empty until a caller supplies them.
// MeshContext stands in for the renderer and keeps the mesh that Draw produces. These three
// positions are shared by the tests, so a larger count must be refused before the array is read,
// or the index wrapped as SavedBody does.
const S4DFloatVector kPositions[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};

TEST(SceneBillboardItem, ArraysFollowTheirFillRules) {
  BillboardItem item;
  EXPECT_EQ(item.GetDrawLayer(), S3DScene::Item::kDefaultDrawLayer);
  item.SetSingleBillboard(nullptr, 7, 1, 2, 0.5, 0.25, 2.0, 3.0, 45.0, 0.125);
  ASSERT_EQ(item.GetBillboardCount(), 1u);
  EXPECT_EQ(item.GetPositions()[0], (S4DFloatVector{}));
  EXPECT_EQ(item.GetFrames()[0], 7u);
  EXPECT_EQ(item.GetParameters().fpAnchorY, 0.25f);
  EXPECT_EQ(item.GetParameters().fpDepthOffset, 0.125f);
  EXPECT_EQ(item.GetShadingB(), 2u);

  const S3DColor pairs[2] = {{1, 2}, {3, 4}};
  const float scales[3] = {5, 6, 7};
  BillboardItem::Parameters parameters{nullptr, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f};
  // Replaces the earlier single billboard. After the positions come frames, pairs, scales A,
  // vectors and scales B, and null means not supplied.
  item.SetBillboards(parameters, 0, 0, 2, kPositions, nullptr, pairs, nullptr, nullptr, nullptr);
  EXPECT_EQ(item.GetFrames().GetLength(), 2u);  // zeros
  EXPECT_EQ(item.GetFrames()[1], 0u);
  EXPECT_EQ(item.GetPairs().GetLength(), 2u);
  EXPECT_EQ(item.GetScalesA().GetLength(), 0u);
  // Scales but no pairs: the pairs in use get (-1, 0) for the new ones;
  // scales A, not in use, are filled with 1.0 up to the old count first.
  const uint32_t frame = 9;
  // The count is that of the new billboards, so one entry of each given array is read: scales[0]
  // lands at index 2.
  item.AppendBillboards(1, kPositions + 2, &frame, nullptr, scales, nullptr, nullptr);
  ASSERT_EQ(item.GetBillboardCount(), 3u);
  EXPECT_EQ(item.GetFrames()[2], 9u);
  ASSERT_EQ(item.GetPairs().GetLength(), 3u);
  EXPECT_EQ(item.GetPairs()[1].rgbAdd, 4u);
  EXPECT_EQ(item.GetPairs()[2].rgbMul, 0xFFFFFFFFu);
  EXPECT_EQ(item.GetPairs()[2].rgbAdd, 0u);
  ASSERT_EQ(item.GetScalesA().GetLength(), 3u);
  EXPECT_EQ(item.GetScalesA()[0], 1.0f);
  EXPECT_EQ(item.GetScalesA()[2], 5.0f);
  // Arrays not in use stay empty.
  EXPECT_EQ(item.GetVectors().GetLength(), 0u);
  EXPECT_EQ(item.GetScalesB().GetLength(), 0u);
  // Vectors given later start with their default.
  const S4DFloatVector vector{1, 0, 0, 0};
  item.AppendBillboards(1, kPositions, nullptr, nullptr, nullptr, &vector, nullptr);
  // The array jumps from empty to the full count: three defaults for the billboards already there,
  // then the given vector.
  ASSERT_EQ(item.GetVectors().GetLength(), 4u);
  EXPECT_EQ(item.GetVectors()[0], BillboardItem::kDefaultVector);
  EXPECT_EQ(item.GetVectors()[3], vector);
  EXPECT_EQ(item.GetFrames()[3], 0u);
  EXPECT_EQ(item.GetScalesA()[3], 1.0f);
  // A count of 0 changes nothing.
  item.AppendBillboards(0, kPositions, nullptr, pairs, nullptr, nullptr, nullptr);
  EXPECT_EQ(item.GetBillboardCount(), 4u);
}

TEST(SceneBillboardItem, CountsPastWhatASavedBodyHoldsChangeNothing) {
  BillboardItem item;
  const BillboardItem::Parameters parameters{nullptr, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f};
  item.SetBillboards(parameters, 0, 0, 2, kPositions, nullptr, nullptr, nullptr, nullptr, nullptr);
  // A negative count passed on, a total that wraps, one past the cap: the
  // item keeps its billboards and the caller's arrays are never read.
  for (uint32_t count : {0xFFFFFFFFu, 0xFFFFFFFEu, SceneLimits::kMaxSavedEntries - 1}) {
    // Added to the 2 billboards present, 0xFFFFFFFF and 0xFFFFFFFE wrap to 1 and 0, which a check
    // of the 32-bit sum alone would accept; the last count gives the cap plus one.
    item.AppendBillboards(count, kPositions, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(item.GetBillboardCount(), 2u) << count;
    EXPECT_EQ(item.GetFrames().GetLength(), 2u);
  }
  item.SetBillboards(parameters, 7, 0, SceneLimits::kMaxSavedEntries + 1, kPositions, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
  EXPECT_EQ(item.GetBillboardCount(), 2u);
  // The refused call carried 7 here, so the count has to be checked before any member is assigned.
  EXPECT_EQ(item.GetShadingA(), 0u);
}

// Keeps the triangle lists it is given.
class MeshContext : public S3DRenderContext {
 public:
  // Copies the vertices, so they can be examined after Draw has returned. The triangle counts grow
  // by one entry for each call, while the vertices are those of the latest call.
  int32_t AddIndexedTriangleList(S3DMaterial*, uint32_t, uint32_t triangles, uint32_t count,
                                 const S4DFloatVector* positions, const S4DFloatVector*, const S2DFloatVector*,
                                 const S3DColor*, const uint32_t*) override {
    // The parameter hides the member of the same name, hence the explicit this.
    this->triangles.push_back(triangles);
    vertices.assign(positions, positions + count);
    return 0;
  }
  std::vector<uint32_t> triangles;
  std::vector<S4DFloatVector> vertices;
};

TEST(SceneBillboardItem, DrawsQuadsAtThePositionsUnlessThePassFiltersItsShadingWords) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(8, 8, formatARGB, 32, 0), 0);
  BillboardItem item;
  // The shaper places the anchor in image pixels: (4, 4) is the centre.
  BillboardItem::Parameters parameters{&image, 4.0f, 4.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  item.SetBillboards(parameters, 0x40000, 0, 3, kPositions, nullptr, nullptr, nullptr, nullptr, nullptr);
  {
    MeshContext context;
    // The filter word shares bit 0x40000 with the item's first shading word, so the item is left
    // out of this pass; 0x1 below shares no bit with it.
    item.Draw(nullptr, &context, 0x40000, 0);
    EXPECT_TRUE(context.triangles.empty());
  }
  MeshContext context;
  item.Draw(nullptr, &context, 0x1, 0);
  // One call carries the whole batch: 3 quads of 2 triangles and 4 vertices each.
  ASSERT_EQ(context.triangles, (std::vector<uint32_t>{6}));
  ASSERT_EQ(context.vertices.size(), 12u);
  // Each quad is centred on its position.
  for (int q = 0; q < 3; ++q) {
    // The mean of the four corners is the quad's centre whatever their order or the way the quad
    // faces, so the check does not depend on either.
    double x = 0, y = 0, z = 0;
    for (int k = 0; k < 4; ++k) {
      x += context.vertices[q * 4 + k].x / 4.0;
      y += context.vertices[q * 4 + k].y / 4.0;
      z += context.vertices[q * 4 + k].z / 4.0;
    }
    EXPECT_NEAR(x, kPositions[q].x, 1e-4);
    EXPECT_NEAR(y, kPositions[q].y, 1e-4);
    EXPECT_NEAR(z, kPositions[q].z, 1e-4);
  }
  // No image or no billboards: nothing.
  BillboardItem empty;
  MeshContext none;
  empty.Draw(nullptr, &none, 0, 0);
  item.SetBillboards(BillboardItem::Parameters{nullptr, 0, 0, 1, 1, 0, 0}, 0, 0, 1, kPositions, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
  item.Draw(nullptr, &none, 0, 0);
  EXPECT_TRUE(none.triangles.empty());
}

using scene_test::AttachedMapper;

// Copies the value's bytes as they lie in memory, so T must be a plain type without padding;
// vectors and colour pairs go through here as well as numbers.
template <class T>
void Put(Bytes& out, const T& value) {
  uint8_t raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  out.insert(out.end(), raw, raw + sizeof value);
}

// The body of an item with the given arrays, as it is saved.
Bytes SavedBody(int32_t layer, const char16_t* name, int32_t positions, int32_t frames, int32_t pairs) {
  Bytes b;
  // An identity matrix followed by a zero vector.
  for (double d : {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0}) Put(b, d);
  for (uint32_t w : {0u, 0u, 0u, 0x00FFFFFFu, 0u, 0u}) Put(b, w);
  Put(b, layer);
  Put(b, uint32_t{1});
  const std::u16string text(name);
  Put(b, int32_t(text.size()));
  for (char16_t c : text) Put(b, uint16_t(c));
  Put(b, uint32_t{0});
  // The same six values, in the same order, that SetSingleBillboard takes after the shading words.
  for (float f : {0.5f, 0.25f, 2.0f, 3.0f, 45.0f, 0.125f}) Put(b, f);
  Put(b, uint32_t{0x40000});
  Put(b, uint32_t{2});
  Put(b, positions);
  // The index wraps at three, so the requested count may exceed the shared positions.
  for (int32_t i = 0; i < positions; ++i) Put(b, kPositions[i % 3]);
  Put(b, frames);
  for (int32_t i = 0; i < frames; ++i) Put(b, uint32_t(10 + i));
  Put(b, pairs);
  for (int32_t i = 0; i < pairs; ++i) Put(b, S3DColor{uint32_t(i), 0});
  // Zero counts for the three remaining optional arrays: scales A, vectors and scales B.
  for (int k = 0; k < 3; ++k) Put(b, int32_t{0});
  return b;
}

TEST(SceneBillboardItemSavedForm, RoundTripsWithTheImagesNameAndShortArrays) {
  MGLImage image;
  AttachedMapper attached;
  attached.mapper.SetMapping(u"spark", &image);
  // Pairs shorter than the billboards are kept, and not drawn.
  const Bytes golden = SavedBody(12, u"spark", 3, 3, 1);
  MemoryFile in(golden);
  BillboardItem item;
  ASSERT_EQ(item.ReadData(&in), 0u);
  EXPECT_EQ(item.GetDrawLayer(), 12);
  EXPECT_EQ(item.GetParameters().pImage, &image);
  EXPECT_EQ(item.GetParameters().fpAngle, 45.0f);
  EXPECT_EQ(item.GetShadingA(), 0x40000u);
  EXPECT_EQ(item.GetBillboardCount(), 3u);
  EXPECT_EQ(item.GetFrames()[2], 12u);
  // Reading does not fill up a short array as AppendBillboards does, so code that indexes pairs by
  // billboard must check their length first.
  EXPECT_EQ(item.GetPairs().GetLength(), 1u);
  MemoryFile out;
  ASSERT_EQ(item.WriteData(&out), 0u);
  // Equal bytes show that the image was turned back into its name and the short array written at
  // its own length.
  EXPECT_EQ(out.Contents(), golden);
  // An unknown name reads as no image.
  const Bytes unknown = SavedBody(12, u"smoke", 1, 1, 0);
  MemoryFile other(unknown);
  // Reads into the item that already holds an image, so the null below shows that the old pointer
  // was replaced and not kept.
  ASSERT_EQ(item.ReadData(&other), 0u);
  EXPECT_EQ(item.GetParameters().pImage, nullptr);
}

TEST(SceneBillboardItemSavedForm, ShortOrOversizedBodiesAndBadLayersChangeNothing) {
  // Taken before the inner block, so that the item, the mapper and the bodies are gone when the
  // count is compared.
  const uint32_t before = scene_test::HeapBlocks();
  {
    BillboardItem item;
    MemoryFile none;
    // A write needs the mapper even for a new item with no image set.
    EXPECT_EQ(item.WriteData(&none), 1u);  // no mapper
    AttachedMapper attached;
    const Bytes body = SavedBody(12, u"x", 2, 2, 2);
    std::vector<Bytes> bad;
    for (size_t cut = 0; cut < body.size(); ++cut) bad.emplace_back(body.begin(), body.begin() + cut);
    // Complete bodies whose layer, 40 or -1, is the one thing wrong; 12 is accepted.
    bad.push_back(SavedBody(40, u"x", 2, 2, 2));
    bad.push_back(SavedBody(-1, u"x", 2, 2, 2));
    // Counts the bytes left cannot hold, or below 0.
    for (int32_t count : {3, 0x7FFFFFFF, -1}) {
      Bytes b = body;
      // Counted from the end: the pair count and the three zero counts are 4 words, the two pairs
      // 8 bytes each, so 32 bytes back. A count of 3 would take 24 of the 28 bytes that follow and
      // leave one word for three counts.
      const size_t at = body.size() - 4 * 4 - 2 * 8;  // the pair count
      std::memcpy(b.data() + at, &count, 4);
      bad.push_back(b);
    }
    // One item takes all the bad bodies in turn, so a value stored by a refused read would still
    // be there at the next check.
    for (const Bytes& b : bad) {
      MemoryFile file(b);
      EXPECT_EQ(item.ReadData(&file), 1u) << b.size();
      EXPECT_EQ(item.GetBillboardCount(), 0u);
      EXPECT_EQ(item.GetDrawLayer(), S3DScene::Item::kDefaultDrawLayer);
      EXPECT_EQ(item.GetShadingA(), 0u);
    }
    MemoryFile good(body);
    // The refusals leave the item usable: the intact body still loads.
    EXPECT_EQ(item.ReadData(&good), 0u);
    EXPECT_EQ(item.GetPairs().GetLength(), 2u);
  }
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

}  // namespace
