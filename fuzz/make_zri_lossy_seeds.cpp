// Writes seeds of fuzz_zri_lossy into the given folder: for a few modes, the
// six control bytes and a valid stream with random coefficients and motion
// data.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kolmo/zri_lossy_stream.h"

// Builds repeatable random streams from a table of modes and sizes. The mode byte decides the
// channel count, the sampling, the lapped layout and whether motion data is present, and from
// these main works out how many macroblocks, blocks and motion entries to push into a LossyStream
// before Build turns it into bytes. One generator with a fixed seed serves all rows, so an added
// draw or row changes the streams after it.
int main(int argc, char** argv) {
  if (argc < 2) return 1;
  using zri_test::LossyStream;
  std::mt19937 rng(1);
  // {mode byte, width, height}
  const struct {
    uint8_t mode;
    int w, h;
  } seeds[] = {{0x00, 16, 16}, {0x04, 20, 33}, {0x0D, 24, 17}, {0x0A, 16, 16}, {0x14, 32, 48}, {0x94, 40, 50},
               {0x75, 20, 20}, {0x1E, 30, 18}};
  int n = 0;
  for (const auto& s : seeds) {
    // Bits 2 and 3 choose the channels: 0 gives one, 2 gives four, 1 and 3 give three. Mode 0x0A
    // therefore has four channels, and its bit 1 selects half chroma.
    const uint32_t channels = (s.mode >> 2 & 3) == 0 ? 1 : ((s.mode >> 2 & 3) == 2 ? 4 : 3);
    const bool lapped = s.mode & 1, half = s.mode & 2;
    LossyStream ls;
    ls.channels = channels;
    ls.sampling = half ? Kolmo::kZRISamplingHalfChroma : Kolmo::kZRISamplingFull;
    ls.dcDifferences = !lapped;
    for (auto& t : ls.tables) t = static_cast<uint8_t>(rng() % 32);
    // Sizes round up to whole 16-pixel macroblocks, and lapped, a bool, adds one each way: 24 by
    // 17 lapped gives 3 by 3.
    const int mbw = (s.w + 15) / 16 + lapped, mbh = (s.h + 15) / 16 + lapped;
    // With half chroma the two chroma channels take one block each instead of four: 4 + 1 + 1 = 6,
    // and a fourth channel adds 4 to make 10.
    const uint32_t blocks = half ? (channels == 1 ? 4 : channels == 3 ? 6 : 10) : 4 * channels;
    for (int m = 0; m < mbw * mbh; ++m) {
      zri_test::Macroblock mb;
      // The draw is cast to int before the subtraction, which would wrap in unsigned arithmetic;
      // the range is -3 to 2.
      mb.exponent[0] = static_cast<int8_t>(static_cast<int>(rng() % 6) - 3);
      mb.exponent[1] = static_cast<int8_t>(static_cast<int>(rng() % 6) - 3);
      for (uint32_t k = 0; k < blocks; ++k) {
        std::vector<int8_t> b(64, 0);
        // Positions may repeat and a drawn value may be 0, so a block has at most six nonzero
        // coefficients.
        for (int i = 0; i < 6; ++i) b[rng() % 64] = static_cast<int8_t>(static_cast<int>(rng() % 41) - 20);
        mb.blocks.push_back(b);
      }
      ls.macroblocks.push_back(mb);
    }
    if (s.mode & 0x10) {
      ls.streamFlags = 1 | 4;
      // Motion entries cover the picture without the extra lapped row and column: 20 by 20 in mode
      // 0x75 has 4 entries but 9 macroblocks.
      const int motion = ((s.w + 15) / 16) * ((s.h + 15) / 16);
      for (int m = 0; m < motion; ++m) {
        static const uint8_t kModes[4] = {1, 2, 255, 0};
        ls.modes.push_back(kModes[rng() % 4]);
        for (int q = 0; q < 4; ++q) ls.vectors.push_back(static_cast<int8_t>(static_cast<int>(rng() % 9) - 4));
      }
    }
    // Width and height are stored less one, so 16 becomes 15 and a byte can reach 256.
    std::vector<uint8_t> bytes = {s.mode, static_cast<uint8_t>(s.w - 1), static_cast<uint8_t>(s.h - 1), 4, 0x04, 0};
    const std::vector<uint8_t> stream = ls.Build();
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return 0;
}
