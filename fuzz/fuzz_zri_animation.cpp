// Fuzzes the old layer's movie reader: the first byte picks the preload
// mode (synchronous, a few buffers, or the preload thread), the rest is the
// file. The movie is played with sound, frames are skipped and seeks go
// backwards, into other groups and past the end.
#include <cstdint>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/zri_animation.h"
#include "zsl/e_memory_file.h"

namespace {

class Player : public ZRIAnimation {
 public:
  bool OpenSoundDevice(uint32_t, uint32_t, uint32_t) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (kolmoInitializeTransformTables(), true);
  (void)ready;
  if (size < 1 || size > (1u << 20)) return 0;
  const int32_t preload[] = {0, -3, 2};
  std::vector<uint8_t> bytes(data + 1, data + size);
  EMemoryFile file;
  file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Player player;
  if (player.Open(&file, preload[data[0] % 3], data[0] & 0x80 ? 1 : 0) != ZSL_SUCCESS) return 0;
  player.PlaySound();
  for (int i = 0; i < 4; ++i) player.AdvanceFrames(0);
  player.AdvanceFrames(3);
  const uint32_t count = player.GetFrameCount();
  player.SeekToFrame(1);
  player.SeekToFrame(count / 2);
  player.SeekToFrame(count + 5);
  player.SeekToFrame(0);
  player.GetSkippableFrames(player.GetTotalTime() / 2);
  (void)player.GetCurrentImage();
  player.Close();
  return 0;
}
