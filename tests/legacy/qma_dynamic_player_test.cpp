// The QMA dynamic player: the same samples with and without the preload
// thread, the cyclic queue, seeks inside and behind the queue and to the
// start, key points, and damaged files.
#include "legacy/sound/qma_dynamic_player.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/heap_balance.h"
#include "tests/legacy/qma_sound_file.h"

namespace qma_dynamic_player_test {

using qma_test::MakeFile;
using qma_test::UnitSpec;

std::string Text(ZSLResult r) { return r >= ZSL_FIRST_MESSAGE_ADDRESS ? reinterpret_cast<const char*>(r) : ""; }

class QMADynamicPlayerTest : public HeapBalancedTest {};

// A player over bytes held by the test (the memory file lives as long).
struct OpenPlayer {
  explicit OpenPlayer(std::vector<uint8_t> b, int32_t preload) : bytes(std::move(b)) {
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
    result = player.Open(&file, preload);
  }
  std::vector<uint8_t> bytes;
  EMemoryFile file;
  QMADynamicPlayer player;
  ZSLResult result;
};

std::vector<int16_t> Block(QMADynamicPlayer& player, void* block, uint32_t bytes) {
  std::vector<int16_t> out(bytes / 2);
  if (block) std::memcpy(out.data(), block, bytes);
  player.FreeSoundBuffer(block);
  return out;
}

// Units 0..n-1 in order, decoded with a bare decoder: the reference.
std::vector<std::vector<int16_t>> Reference(const QMASoundInfo& info, const std::vector<UnitSpec>& units) {
  OpenPlayer p(MakeFile(info, units), -1);
  std::vector<std::vector<int16_t>> out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t bytes = 0;
    void* block = p.player.DecodeNextUnit(&bytes);
    EXPECT_NE(block, nullptr) << i;
    out.push_back(Block(p.player, block, bytes));
  }
  return out;
}

const std::vector<UnitSpec> kFiveUnits = {{700, true}, {512, false}, {900, true}, {300, false}, {1000, false}};

TEST_F(QMADynamicPlayerTest, ThreadAndCallerGiveTheSameSamplesAndWrap) {
  for (const QMASoundInfo& info : {qma_test::LossyInfo(2), qma_test::LosslessInfo(2), qma_test::LossyInfo(1, -1)}) {
    SCOPED_TRACE(info.transformation);
    const std::vector<uint8_t> bytes = MakeFile(info, kFiveUnits);
    OpenPlayer threaded(bytes, 0), caller(bytes, -1);
    ASSERT_EQ(threaded.result, ZSL_SUCCESS);
    ASSERT_EQ(caller.result, ZSL_SUCCESS);
    EXPECT_EQ(threaded.player.GetTotalSampleCount(), 3412u);
    // Twice round: the units after the last are the first ones again.
    for (size_t i = 0; i < 2 * kFiveUnits.size(); ++i) {
      EXPECT_EQ(threaded.player.IsNextUnitAtStart(), i % kFiveUnits.size() == 0) << i;
      EXPECT_EQ(caller.player.IsNextUnitAtStart(), i % kFiveUnits.size() == 0) << i;
      uint32_t a = 0, b = 0;
      void* x = threaded.player.DecodeNextUnit(&a);
      void* y = caller.player.DecodeNextUnit(&b);
      ASSERT_NE(x, nullptr);
      ASSERT_NE(y, nullptr);
      EXPECT_EQ(a, kFiveUnits[i % kFiveUnits.size()].frames * info.channelCount * 2);
      const std::vector<int16_t> bx = Block(threaded.player, x, a), by = Block(caller.player, y, b);
      EXPECT_EQ(bx, by) << i;
      if (info.transformation == Kolmo::kQMATransformLossless) {
        uint32_t from = 0;
        for (size_t k = 0; k < i % kFiveUnits.size(); ++k) from += kFiveUnits[k].frames;
        EXPECT_EQ(bx, qma_test::Samples(from, kFiveUnits[i % kFiveUnits.size()].frames, 2)) << i;
      }
    }
    // Key points: the two lead units and the end, each once.
    EXPECT_EQ(caller.player.GetKeyPointCount(), 3u);
    EXPECT_EQ(caller.player.GetKeyPointSample(0), 0u);
    EXPECT_EQ(caller.player.GetKeyPointSample(1), 1212u);
    EXPECT_EQ(caller.player.GetKeyPointSample(2), 3412u);
  }
}

TEST_F(QMADynamicPlayerTest, TheQueueFillsCyclically) {
  const std::vector<UnitSpec> three = {{400, true}, {300, false}, {200, false}};
  OpenPlayer p(MakeFile(qma_test::LosslessInfo(1), three), 0);
  ASSERT_EQ(p.result, ZSL_SUCCESS);
  const uint32_t expected[] = {0, 400, 700, 0, 400, 700, 0, 400};
  ASSERT_EQ(p.player.GetQueuedCount(), 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(p.player.GetQueuedFirstSample(i), expected[i]) << i;
  EXPECT_TRUE(p.player.IsNextUnitAtStart());
  OpenPlayer q(MakeFile(qma_test::LosslessInfo(1), three), 3);
  ASSERT_EQ(q.result, ZSL_SUCCESS);
  EXPECT_EQ(q.player.GetQueuedCount(), 3u);
}

// The caller takes every unit the moment the preload thread queues it (a
// queue of one), both threads on one core, so that the push's wake-up
// often runs the caller before the thread goes on: the thread read the
// unit's sample count after the push, from a unit the caller might have
// deleted (ASan: use after poison). Each unit still comes in order, the
// wrap at the start.
TEST_F(QMADynamicPlayerTest, UnitsTakenAsSoonAsTheyAreQueued) {
  struct OneCore {
    cpu_set_t before;
    bool pinned = false;
    OneCore() {
      if (sched_getaffinity(0, sizeof before, &before) != 0) return;
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &before)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned = sched_setaffinity(0, sizeof one, &one) == 0;
        break;
      }
    }
    ~OneCore() {
      if (pinned) sched_setaffinity(0, sizeof before, &before);
    }
  } core;  // the preload thread starts on it too
  std::vector<UnitSpec> units(32, UnitSpec{8, false});
  units[0].lead = true;
  OpenPlayer p(MakeFile(qma_test::LosslessInfo(1), units), 1);
  ASSERT_EQ(p.result, ZSL_SUCCESS);
  for (uint32_t i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(p.player.IsNextUnitAtStart(), i % units.size() == 0);
    uint32_t bytes = 0;
    void* block = p.player.DecodeNextUnit(&bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Block(p.player, block, bytes), qma_test::Samples((i % units.size()) * 8, 8, 1));
  }
}

// Seeks give the block holding the sample, decoded as in order, and the
// byte offset of the sample in it; reading goes on after it.
TEST_F(QMADynamicPlayerTest, SeeksInsideBehindAndToTheStart) {
  const QMASoundInfo info = qma_test::LossyInfo(2);
  const std::vector<UnitSpec> units = {{600, true}, {500, false}, {700, false}, {400, true},
                                       {800, false}, {300, false}, {650, true}, {350, false}};
  const std::vector<std::vector<int16_t>> reference = Reference(info, units);
  std::vector<uint32_t> firsts;
  uint32_t total = 0;
  for (const UnitSpec& u : units) {
    firsts.push_back(total);
    total += u.frames;
  }
  for (int32_t preload : {0, -1, 2}) {
    SCOPED_TRACE(preload);
    OpenPlayer p(MakeFile(info, units), preload);
    ASSERT_EQ(p.result, ZSL_SUCCESS);
    // Inside the queue (third unit, only the first a lead), far behind it
    // (a unit never read: the scan notes key points), back, to the start,
    // to the last unit's last sample.
    const uint32_t targets[] = {firsts[2] + 10, firsts[6] + 1, firsts[4] + 799, 0, total - 1, firsts[3]};
    for (uint32_t sample : targets) {
      SCOPED_TRACE(sample);
      size_t u = 0;
      while (u + 1 < units.size() && firsts[u + 1] <= sample) ++u;
      uint32_t bytes = 0, offset = 0;
      void* block = p.player.SeekSound(sample, &bytes, &offset);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(offset, (sample - firsts[u]) * 4);
      EXPECT_EQ(Block(p.player, block, bytes), reference[u]);
      // The next unit follows (cyclically).
      uint32_t nextBytes = 0;
      void* next = p.player.DecodeNextUnit(&nextBytes);
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(Block(p.player, next, nextBytes), reference[(u + 1) % units.size()]);
    }
    // Every lead unit became a key point once, and the end one.
    EXPECT_LE(p.player.GetKeyPointCount(), 4u);
    for (uint32_t i = 1; i < p.player.GetKeyPointCount(); ++i)
      EXPECT_LT(p.player.GetKeyPointSample(i - 1), p.player.GetKeyPointSample(i));
    // Beyond the stream: nothing.
    uint32_t bytes = 0, offset = 0;
    EXPECT_EQ(p.player.SeekSound(total + 5, &bytes, &offset), nullptr);
  }
}

// Damaged and odd files: a clear refusal, nothing sized by the headers.
TEST_F(QMADynamicPlayerTest, DamagedFiles) {
  const QMASoundInfo info = qma_test::LosslessInfo(2);
  std::vector<uint8_t> huge(8, 0);
  huge[0] = 1;
  huge[1] = 1;
  huge[4 + 3] = 0x40;  // 2^30 samples
  const std::vector<uint8_t> seven(7, 1);
  const struct {
    const char* name;
    QMASoundInfo info;
    std::vector<UnitSpec> units;
    bool decodesFirst;
  } cases[] = {
      {"7-byte record", info, {{0, true, seven}}, false},
      {"2^30 samples per unit", info, {{0, true, huge}}, false},
      {"no units", info, {}, false},
      {"cut unit", qma_test::LossyInfo(2), {{500, true}, {100, false, {1, 0, 0, 0, 100, 0, 0, 0, 0x05, 0x66}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = MakeFile(c.info, c.units);
    {
      OpenPlayer caller(bytes, -1);
      ASSERT_EQ(caller.result, ZSL_SUCCESS);
      uint32_t n = 0;
      void* first = caller.player.DecodeNextUnit(&n);
      EXPECT_EQ(first != nullptr, c.decodesFirst);
      caller.player.FreeSoundBuffer(first);
      void* second = caller.player.DecodeNextUnit(&n);
      EXPECT_EQ(second, nullptr);
      caller.player.FreeSoundBuffer(second);
      uint32_t offset = 0;
      EXPECT_EQ(caller.player.SeekSound(1u << 29, &n, &offset), nullptr);
    }
    OpenPlayer threaded(bytes, 0);
    // Without a readable unit the thread ends before the queue is full: 1.
    EXPECT_EQ(threaded.result, c.decodesFirst ? ZSL_SUCCESS : ZSL_FAILURE);
  }
  // Not a ZRI file; no sound information; a decoder that refuses.
  OpenPlayer junk(std::vector<uint8_t>(100, 7), -1);
  EXPECT_EQ(Text(junk.result), "ZRI ファイルを開けませんでした。");
  OpenPlayer none(MakeFile(info, {{100, true}}, u"", -1, false), -1);
  EXPECT_EQ(Text(none.result), "ファイルに音声情報が含まれていません。");
  QMASoundInfo bad = info;
  bad.channelCount = 3;
  OpenPlayer refused(MakeFile(bad, {}), -1);
  EXPECT_EQ(Text(refused.result), "QMA デコーダの初期化に失敗しました。");
  OpenPlayer wrong(MakeFile(info, {{100, true}}), -2);
  EXPECT_EQ(wrong.result, ZSL_FAILURE);
}

}  // namespace
