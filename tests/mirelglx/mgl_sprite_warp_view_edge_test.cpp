// Hostile inputs for the mesh warp filter and the multi-view sprite.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_filter_mesh_warp.h"
#include "platform/clock.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "system/s_queue_buffer.h"

namespace MirelGL {
namespace {

using test_support::MemoryFile;

std::vector<uint8_t> Saved(MGLSpriteFilterMeshWarp& f) {
  MemoryFile out;
  EXPECT_EQ(f.WriteData(&out), 0);
  return out.Contents();
}

class WarpEdgeTest : public HeapBalancedTest {};

// A saved 1 x 1 filter whose effector count is replaced, with `records`
// empty object records after it.
std::vector<uint8_t> WithEffectorCount(uint32_t count, int records) {
  MGLSpriteFilterMeshWarp good;
  EXPECT_EQ(good.SetMeshSize(1, 1), 0);
  std::vector<uint8_t> bytes = Saved(good);
  for (int k = 0; k < 4; ++k) bytes[bytes.size() - 4 + k] = uint8_t(count >> (8 * k));
  bytes.insert(bytes.end(), size_t(records) * 4, 0);
  return bytes;
}

// A stream that cannot seek cannot cap the count by the bytes left: the
// records end where the stream does, and a count beyond them is short.
TEST_F(WarpEdgeTest, EffectorCountsOnAStreamThatCannotSeekStopAtItsEnd) {
  struct Case {
    uint32_t count;
    int records;
    ZSLResult result;
    uint32_t effectors;
  };
  const Case cases[] = {{0xFFFFFFFFu, 0, 1, 0}, {0x7FFFFFFFu, 2, 1, 0}, {2, 1, 1, 0}, {2, 2, 0, 2}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = WithEffectorCount(c.count, c.records);
    MSystem::SQueueBuffer queue;
    ASSERT_EQ(queue.Write(bytes.data(), uint32_t(bytes.size())), bytes.size());
    MGLSpriteFilterMeshWarp g;
    const uint64_t start = platform::TickCount64();
    EXPECT_EQ(g.ReadData(&queue), c.result) << c.count;
    EXPECT_LT(platform::TickCount64() - start, 2000u) << c.count;
    EXPECT_EQ(g.GetEffectorCount(), c.effectors) << c.count;
    EXPECT_EQ(g.GetColumns(), c.result == 0 ? 1 : 0) << c.count;
  }
}

// On a stream that can seek, a list whose last record is missing fails too
// (its count passes the cap, the bytes of the first record being enough).
TEST_F(WarpEdgeTest, AMissingEffectorRecordFails) {
  MGLSpriteFilterMeshWarp one;
  ASSERT_EQ(one.SetMeshSize(1, 1), 0);
  one.AddEffector(new MGLSpriteFilterMeshWarp::Effector);
  const size_t oneSize = Saved(one).size();
  one.AddEffector(new MGLSpriteFilterMeshWarp::Effector);
  const std::vector<uint8_t> two = Saved(one);
  const size_t recordSize = two.size() - oneSize;
  ASSERT_GT(recordSize, 8u);
  {
    MemoryFile in(two);
    MGLSpriteFilterMeshWarp g;
    ASSERT_EQ(g.ReadData(&in), 0);
    ASSERT_EQ(g.GetEffectorCount(), 2u);
    EXPECT_NE(g.GetEffectorAt(1), nullptr);
  }
  MemoryFile in(std::vector<uint8_t>(two.begin(), two.end() - recordSize));
  MGLSpriteFilterMeshWarp g;
  EXPECT_EQ(g.ReadData(&in), 1);
  EXPECT_EQ(g.GetEffectorCount(), 0u);
  EXPECT_EQ(g.GetColumns(), 0);
}

}  // namespace
}  // namespace MirelGL
