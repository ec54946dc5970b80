// QMA files that lie, on every path one file can take: the dynamic player
// with a preload thread, with a queue of its own length and without a
// thread; the sound stream in its three modes through the mixing server.
// A damaged file gives a failure or damaged samples, never a fault, a
// hang or a leak.
#include <gtest/gtest.h>

#include <vector>

#include "legacy/sound/e_wave_mixing_server.h"
#include "legacy/sound/qma_dynamic_player.h"
#include "legacy/sound/qma_sound_stream.h"
#include "qma_sound_file.h"
#include "support/heap_balance.h"
#include "zsl/e_memory_file.h"

namespace {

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

}  // namespace
