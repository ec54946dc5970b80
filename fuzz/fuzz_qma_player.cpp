// Arbitrary bytes as a ZRI sound file for the QMA dynamic player (no
// preload thread, so every run is deterministic): it opens the file or
// refuses it; what opens decodes a few units on (the reading wraps round),
// seeks to the start, to the middle and past the end, and decodes on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "legacy/sound/qma_dynamic_player.h"
#include "system/s_system.h"
#include "zsl/e_memory_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  std::atexit([] { MSystem::Finalize(); });
  kolmoInitializeTransformTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // One byte more, so an empty input still has a buffer.
  std::vector<uint8_t> bytes(size + 1, 0);
  if (size) std::memcpy(bytes.data(), data, size);
  EMemoryFile file;
  file.Attach(bytes.data(), static_cast<uint32_t>(size));
  QMADynamicPlayer player;
  if (player.Open(&file, -1) != ZSL_SUCCESS) return 0;
  const uint32_t total = player.GetTotalSampleCount();
  auto decodeSome = [&player](int units) {
    for (int i = 0; i < units; ++i) {
      player.IsNextUnitAtStart();
      uint32_t n = 0;
      void* block = player.DecodeNextUnit(&n);
      if (block == nullptr) break;
      player.FreeSoundBuffer(block);
    }
  };
  decodeSome(6);
  for (uint32_t sample : {0u, total / 2, total + 1}) {
    uint32_t n = 0, offset = 0;
    if (void* block = player.SeekSound(sample, &n, &offset)) {
      if (offset >= n && n != 0) __builtin_trap();
      player.FreeSoundBuffer(block);
    }
    decodeSome(2);
  }
  player.Close();
  return 0;
}
