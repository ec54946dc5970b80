/*
 * SortPrimitives rearranges a list of record pointers in place, opaque entries in front and
 * translucent ones at the back, and on request sorts each group farthest first. The tests build
 * records by hand, setting only the fields the sort should look at, and compare the resulting
 * order. Sorting a mesh record also reorders the face list inside it. The last test runs a long
 * list on a thread with a small stack to bound the recursion depth.
 */
#include "simd/zgl_primitive_sort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/thread.h"
#include "simd/zgl_prepared_primitive.h"

namespace zgl_primitive_sort_test {

using Record = ZGLPreparedPrimitive;

class SortTest : public ::testing::Test {
 protected:
  void SetUp() override { r = zglCreateRenderKernel(); ASSERT_NE(r, nullptr); }
  void TearDown() override { r->slots.Release(r); }
  // An opaque polygon record at depth z (transparency t makes it translucent).
  Record* Polygon(float z, int32_t t = 0) {
    auto rec = std::make_unique<Record>();
    // With everything zero the record has no flags, colours or texture, so z and t alone decide
    // where it goes until a test sets more.
    std::memset(rec.get(), 0, sizeof(Record));
    rec->centre[2] = z;
    rec->transparency = t;
    records.push_back(std::move(rec));
    return records.back().get();
  }
  // A null entry shows up as -999, a depth that none of the records use.
  static std::vector<float> Depths(const std::vector<void*>& list) {
    std::vector<float> d;
    for (void* p : list) d.push_back(p ? static_cast<Record*>(p)->centre[2] : -999.0f);
    return d;
  }
  RenderKernelTable* r = nullptr;
  // The records are held by pointer so that their addresses, already stored in the lists, survive
  // when this vector grows.
  std::vector<std::unique_ptr<Record>> records;
};

TEST_F(SortTest, OpaqueGroupSortsFarthestFirst) {
  std::vector<void*> list = {Polygon(5), Polygon(9), Polygon(7)};
  r->slots.SortPrimitives(r, list.data(), 3, ZGL_SORT_OPAQUE);
  EXPECT_EQ(Depths(list), (std::vector<float>{9, 7, 5}));
  // Negative depths catch a comparison of raw float bits: as signed integers, -3 (0xc0400000) is
  // greater than -1 (0xbf800000) and would wrongly come first.
  std::vector<void*> negative = {Polygon(-1), Polygon(-3), Polygon(2), Polygon(0)};
  r->slots.SortPrimitives(r, negative.data(), 4, ZGL_SORT_OPAQUE);
  EXPECT_EQ(Depths(negative), (std::vector<float>{2, 0, -1, -3}));
}

TEST_F(SortTest, WithoutFlagsOnlyPartitionsAndNullsStay) {
  std::vector<void*> list = {Polygon(1, 10), Polygon(2), nullptr, Polygon(3, 20), Polygon(4)};
  r->slots.SortPrimitives(r, list.data(), 5, 0);
  // Without sort flags only membership is checked, not order: the opaque entries take slots 0 and
  // 1, the translucent ones 3 and 4, and the null stays between them.
  for (int i : {0, 1}) EXPECT_EQ(static_cast<Record*>(list[i])->transparency, 0) << i;
  EXPECT_EQ(list[2], nullptr);
  for (int i : {3, 4}) EXPECT_NE(static_cast<Record*>(list[i])->transparency, 0) << i;

  // Both groups sorted; nulls move behind the group's entries.
  std::vector<void*> both = {Polygon(1, 10), nullptr, Polygon(2), Polygon(3, 20), Polygon(4)};
  r->slots.SortPrimitives(r, both.data(), 5, ZGL_SORT_OPAQUE | ZGL_SORT_TRANSLUCENT);
  // Opaque depths 4 and 2 lead, translucent 3 and 1 close the list, which leaves slot 2 for the
  // null.
  EXPECT_EQ(Depths(both)[0], 4.0f);
  EXPECT_EQ(Depths(both)[1], 2.0f);
  EXPECT_EQ(Depths(both)[3], 3.0f);
  EXPECT_EQ(Depths(both)[4], 1.0f);
}

TEST_F(SortTest, TranslucencyRules) {
  ZGL_IMAGE_INFO alpha{};
  alpha.formatFlags = ZGL_IMAGE_ALPHA;
  Record* sprite = Polygon(10);
  sprite->flags = E3D_PRIM_SPRITE;
  sprite->sprite.image = &alpha;
  Record* plane = Polygon(1);
  plane->flags = E3D_PRIM_PLANE;  // key 0x7f000000: farthest
  Record* coloured = Polygon(3);
  // Two words per vertex: a single nonzero first word, here at the second vertex, is enough to
  // make the record translucent.
  uint32_t colours[4] = {0, 0, 0x000100, 0};
  coloured->colours = colours;
  coloured->processedCount = 2;
  Record* refracting = Polygon(4, 50);
  // Refraction with per-pixel lighting counts as opaque despite the transparency of 50. That is
  // why this record at depth 4 comes before the sprite at depth 10.
  refracting->surfaceFlags = E3D_SURF_REFRACTION | E3D_SURF_PER_PIXEL;
  Record* textured = Polygon(6);
  textured->flags = E3D_PRIM_TEXCOORDS;
  textured->polygon.texture = &alpha;
  textured->surfaceFlags = E3D_SURF_ALPHA_TEST;  // alpha test with transparency 0: opaque
  std::vector<void*> list = {sprite, plane, coloured, refracting, textured};
  r->slots.SortPrimitives(r, list.data(), 5, ZGL_SORT_OPAQUE | ZGL_SORT_TRANSLUCENT);
  // The opaque group is the plane, then depths 6 and 4; the translucent group follows with depths
  // 10 and 3.
  EXPECT_EQ(list[0], plane);
  EXPECT_EQ(list[1], textured);
  EXPECT_EQ(list[2], refracting);
  EXPECT_EQ(list[3], sprite);
  EXPECT_EQ(list[4], coloured);
}

TEST_F(SortTest, MeshFacesAreSortedFarthestFirst) {
  Record* mesh = Polygon(5);
  mesh->flags = E3D_PRIM_MESH;
  float positions[4][4] = {{0, 0, 1, 0}, {0, 0, 5, 0}, {0, 0, 9, 0}, {0, 0, 3, 0}};
  mesh->positions = &positions[0][0];
  mesh->vertexCount = 4;
  // The first word is the list's size in bytes (13 words make 52), the second the face count, then
  // each face is its vertex count followed by its indices. A face's key is the mean depth of its
  // vertices: (1 + 5 + 3) / 3 = 3 for the first. The two-vertex face makes entries differ in
  // length, so whole faces have to move, not fixed-size slots.
  uint32_t faces[] = {52, 3, 3, 0, 1, 3, 2, 0, 0, 3, 1, 2, 3};  // depths 3, 1, 17/3
  mesh->mesh.faces = faces;
  std::vector<void*> list = {mesh};
  r->slots.SortPrimitives(r, list.data(), 1, ZGL_SORT_OPAQUE);
  const uint32_t expect[] = {52, 3, 3, 1, 2, 3, 3, 0, 1, 3, 2, 0, 0};
  EXPECT_EQ(std::vector<uint32_t>(faces, faces + 13), std::vector<uint32_t>(expect, expect + 13));
  // A face list that runs past its size is left alone.
  uint32_t bad[] = {16, 2, 9, 0};
  // 16 bytes are four words, yet the first face claims nine indices with one word left. The sort
  // has to notice this before it moves anything.
  mesh->mesh.faces = bad;
  r->slots.SortPrimitives(r, list.data(), 1, ZGL_SORT_OPAQUE);
  EXPECT_EQ(bad[2], 9u);
}

// Carries the arguments to the thread. Both pointers are borrowed, so the starter must wait for
// the thread before they go away.
struct BigSort {
  RenderKernelTable* r;
  std::vector<void*>* list;
};

uint32_t SortOnThread(void* argument) {
  auto* job = static_cast<BigSort*>(argument);
  job->r->slots.SortPrimitives(job->r, job->list->data(), int32_t(job->list->size()), ZGL_SORT_OPAQUE);
  return 0;
}

// An ordered list is the quicksort's worst case: quadratic in time (kept so,
// the partitions are the renderer's) but only log2(count) deep. 20,000
// records nest far past 256 KiB when both parts recurse, and take about a
// second; QUILLON_SORT_COUNT=200000 runs the full size (minutes).
TEST_F(SortTest, OrderedListSortsOnASmallStack) {
  const int count = std::getenv("QUILLON_SORT_COUNT") ? std::atoi(std::getenv("QUILLON_SORT_COUNT")) : 20000;
  std::vector<Record> pool(count);
  std::memset(pool.data(), 0, sizeof(Record) * pool.size());
  std::vector<void*> list(count);
  for (int i = 0; i < count; ++i) {
    // Depths run from count down to 1, already farthest first. Whole numbers of this size are
    // exact in a float, so no two keys are equal.
    pool[i].centre[2] = float(count - i);
    list[i] = &pool[i];
  }
  BigSort job{r, &list};
  // The stack size is the real check: recursion that goes too deep overflows it and ends the
  // process instead of failing an assertion.
  platform::Handle thread = platform::CreateThread(SortOnThread, &job, 256 * 1024, nullptr);
  ASSERT_NE(thread, platform::kNoHandle);
  // The wait must come before the list is read and before job leaves scope, as the thread uses
  // both.
  EXPECT_EQ(platform::WaitForOne(thread, 0xffffffffu), platform::WAIT_SIGNALLED);
  platform::CloseHandle(thread);
  for (int i = 0; i + 1 < count; ++i)
    ASSERT_GE(static_cast<Record*>(list[i])->centre[2], static_cast<Record*>(list[i + 1])->centre[2]);
}

}  // namespace
