// QMA files that lie, on every path one file can take: the dynamic player
// with a preload thread, with a queue of its own length and without a
// thread; the sound stream in its three modes through the mixing server.
// A damaged file gives a failure or damaged samples, never a fault, a
// hang or a leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "legacy/sound/e_wave_mixing_server.h"
#include "legacy/sound/qma_dynamic_player.h"
#include "legacy/sound/qma_sound_stream.h"
#include "qma_sound_file.h"
#include "support/heap_balance.h"
#include "zsl/e_memory_file.h"

namespace qma_hostile_use_test {

using qma_test::MakeFile;
using qma_test::UnitSpec;

struct Damage {
  size_t at;
  int kind;  // 0: cut there, 1: the byte flipped, 2: four bytes 0xFF
};

std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, const Damage& d) {
  if (d.at >= bytes.size()) return bytes;
  if (d.kind == 0) bytes.resize(d.at);
  if (d.kind == 1) bytes[d.at] ^= 0xA5;
  if (d.kind == 2)
    for (size_t i = d.at; i < bytes.size() && i < d.at + 4; ++i) bytes[i] = 0xFF;
  return bytes;
}

class QMAHostileTest : public HeapBalancedTest {};

TEST_F(QMAHostileTest, DamagedFilesOnEveryPath) {
  const std::vector<UnitSpec> units = {{700, true}, {500, false}, {300, true}};
  const std::vector<std::vector<uint8_t>> files = {MakeFile(qma_test::LossyInfo(2), units),
                                                   MakeFile(qma_test::LosslessInfo(1), units),
                                                   MakeFile(qma_test::LossyInfo(1, Kolmo::kQMACoderPlanes), units)};
  for (size_t which = 0; which < files.size(); ++which) {
    const std::vector<uint8_t>& good = files[which];
    std::vector<Damage> damages;
    for (size_t at = 0; at < good.size(); at += 1 + good.size() / 11)
      for (int kind = 0; kind < 3; ++kind) damages.push_back({at, kind});
    for (const Damage& d : damages) {
      SCOPED_TRACE(testing::Message() << which << " at " << d.at << " kind " << d.kind);
      std::vector<uint8_t> bytes = Damaged(good, d);
      if (bytes.empty()) bytes.push_back(0);
      for (int32_t preload : {0, 3, -1}) {
        EMemoryFile file;
        file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
        QMADynamicPlayer player;
        if (player.Open(&file, preload) != 0) continue;
        for (int i = 0; i < 5; ++i) {
          uint32_t size = 0;
          player.FreeSoundBuffer(player.DecodeNextUnit(&size));
        }
        const uint32_t seeks[] = {0, 900, 1499, 5000};
        for (uint32_t s : seeks) {
          uint32_t size = 0, offset = 0;
          void* block = player.SeekSound(s, &size, &offset);
          if (block) {
            EXPECT_LT(offset, size);
          }
          player.FreeSoundBuffer(block);
        }
        player.IsNextUnitAtStart();
        player.Close();
      }
      for (int32_t mode : {0, 1, 2}) {
        EStreamBuffer output;
        EWaveMixingServer server;
        ASSERT_EQ(server.OpenStreamOutput(&output, 100, 33, 22050, 2, 16), 0u);
        EMemoryFile file;
        file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
        QMASoundStream stream(&server);
        if (stream.Open(&file, mode) != 0) continue;
        if (stream.PlayRange(0, -1, true, 100) == 0) server.RenderFrames(4096 * 2);
        stream.Stop();
        stream.PlayFrom(-1, false, platform::kNoHandle, 0, 600);
        server.RenderFrames(4096);
        stream.Close();
        output.Clear();
      }
    }
  }
}

// Opens and plays bytes on every path: players with a thread, a queue of
// three and none; the stream in its three modes. Nothing is expected but
// a clean end.
void EveryPath(std::vector<uint8_t> bytes) {
  if (bytes.empty()) bytes.push_back(0);
  for (int32_t preload : {0, 3, -1}) {
    EMemoryFile file;
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QMADynamicPlayer player;
    if (player.Open(&file, preload) != 0) continue;
    for (int i = 0; i < 4; ++i) {
      uint32_t size = 0;
      player.FreeSoundBuffer(player.DecodeNextUnit(&size));
    }
    uint32_t size = 0, offset = 0;
    player.FreeSoundBuffer(player.SeekSound(800, &size, &offset));
    player.Close();
  }
  for (int32_t mode : {0, 1, 2}) {
    EStreamBuffer output;
    EWaveMixingServer server;
    ASSERT_EQ(server.OpenStreamOutput(&output, 100, 33, 22050, 2, 16), 0u);
    EMemoryFile file;
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QMASoundStream stream(&server);
    if (stream.Open(&file, mode) != 0) continue;
    if (stream.PlayRange(0, -1, true, 10) == 0) server.RenderFrames(4096 * 2);
    stream.Close();
  }
}

// Sound information that lies, field by field: every path refuses it or
// plays it without a fault.
TEST_F(QMAHostileTest, SoundInformationThatLies) {
  const std::vector<UnitSpec> units = {{700, true}, {500, false}, {300, true}};
  const QMASoundInfo infos[] = {qma_test::LossyInfo(2), qma_test::LosslessInfo(1)};
  struct Lie {
    uint32_t field;  // 4-byte word of the record
    uint32_t value;
  } const lies[] = {{1, 0},           {1, 0xFFFFFFFF}, {2, 0},     {2, 0x80000000}, {2, 0xFFFFFFF0},
                    {3, 0},           {3, 3},          {3, 65535}, {3, 0xFFFFFFFF}, {4, 0},
                    {4, 0xFFFFFFFF},  {4, 1},          {6, 0},     {6, 31},         {6, 0xFFFFFFFF},
                    {7, 0xFFFFFFFF},  {7, 1u << 30},   {8, 0},     {8, 9},          {9, 0},
                    {9, 8},           {9, 24},         {9, 0xFFFF}};
  for (const QMASoundInfo& info : infos) {
    const std::vector<uint8_t> good = MakeFile(info, units);
    QMASoundInfo stored = info;
    stored.sampleCount = 1500;
    uint8_t record[QMASoundInfo::kSize];
    stored.Store(record);
    const auto at = std::search(good.begin(), good.end(), record, record + sizeof record);
    ASSERT_NE(at, good.end());
    const size_t base = static_cast<size_t>(at - good.begin());
    for (const Lie& lie : lies) {
      SCOPED_TRACE(testing::Message() << info.transformation << " word " << lie.field << " = " << lie.value);
      std::vector<uint8_t> bytes = good;
      for (int i = 0; i < 4; ++i) bytes[base + 4 * lie.field + i] = static_cast<uint8_t>(lie.value >> (8 * i));
      EveryPath(bytes);
    }
  }
}

// Unit headers that lie about their samples and flags, and records cut
// short or left empty.
TEST_F(QMAHostileTest, UnitHeadersThatLie) {
  auto raw = [](uint8_t flags, uint32_t samples, size_t payload) {
    std::vector<uint8_t> r = {1, flags, 0, 0};
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(samples >> (8 * i)));
    r.resize(8 + payload, 0x5A);
    return r;
  };
  const std::vector<std::vector<uint8_t>> records = {
      raw(1, 0, 0),          raw(1, 1, 0),          raw(1, 1u << 20, 16), raw(1, (1u << 20) + 1, 16),
      raw(0, 0xFFFFFFFF, 4), raw(0xFF, 700, 3000),  raw(1, 700, 0),       std::vector<uint8_t>(7, 1),
      std::vector<uint8_t>{}, raw(0, 300, 1)};
  for (const QMASoundInfo& info : {qma_test::LossyInfo(2), qma_test::LosslessInfo(2)}) {
    for (size_t i = 0; i < records.size(); ++i) {
      for (size_t where = 0; where < 3; ++where) {
        SCOPED_TRACE(testing::Message() << info.transformation << " record " << i << " at " << where);
        std::vector<UnitSpec> units = {{700, true}, {500, false}, {300, true}};
        UnitSpec lie{0, false, records[i]};
        if (records[i].empty()) lie.raw = {};  // an empty record: the writer's own empty unit
        units.insert(units.begin() + static_cast<long>(where), lie);
        EveryPath(MakeFile(info, units));
      }
    }
  }
}

}  // namespace
