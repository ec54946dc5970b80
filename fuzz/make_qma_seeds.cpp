// Writes the seeds of fuzz_qma_sound: records the QMA encoder made, in the
// target's input format, for each transform, coder and channel count.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_sound_encoder.h"
#include "system/s_system.h"

namespace {

// Encodes one synthetic waveform under the chosen combinations of transform, coder and channel
// count, and stores two consecutive records behind a five-byte prefix. main fills the information
// record, opens an encoder on it and lets it write through a bit stream into a Sink, which gathers
// the bytes in memory. One encoder makes both records, the first flagged as a key block and the
// second not, so they must be encoded in that order.
class Sink : public MSystem::SOutputStream {
 public:
  std::vector<uint8_t> bytes;
  uint32_t Write(const void* data, uint32_t n) override {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    return n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  MSystem::Initialize();
  kolmoInitializeTransformTables();
  constexpr uint32_t kFrames = 1500;
  std::vector<int16_t> pcm(kFrames * 2);
  for (uint32_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(6000 * std::sin(i * 0.031) + (i > 2000 ? 3000 * std::sin(i * 0.7) : 0));
  int n = 0;
  for (int transform = 0; transform < 3; ++transform) {
    for (int coder = 0; coder < 4; ++coder) {
      for (int stereo = 0; stereo < 2; ++stereo) {
        // The input parser forces coder -4 for transform 0, so the other coder indexes would only
        // repeat the same record settings.
        if (transform == 0 && coder != 2) continue;
        // Shifts bind tighter than the bitwise or. Transform 1, coder 1 and stereo 1 give 1 + 4 +
        // 16 + 64 = 85; the 2 in the top bits is degree 8 + 2, which must match blockDegree below.
        const uint8_t choice = static_cast<uint8_t>(transform | coder << 2 | stereo << 4 | 2 << 5);
        QMASoundInfo info = {};
        info.transformation = transform == 0 ? 0x03020000 : transform == 1 ? 5 : 0x105;
        const int32_t coders[4] = {-1, -2, -4, -16};
        info.architecture = coders[coder];
        info.channelCount = stereo + 1;
        info.blockDegree = 10;
        info.overlapDegree = 1;
        info.bitsPerSample = 16;
        Kolmo::MGLSoundEncoder encoder;
        if (encoder.Open(&info) != 0) continue;
        std::vector<uint8_t> records[2];
        for (int r = 0; r < 2; ++r) {
          Sink sink;
          Kolmo::MGLEncodeBitStream bits(4096);
          bits.AttachOutputStream(&sink);
          QMABlockHeader header = {};
          header.flags = r == 0 ? QMABlockHeader::flagKeyBlock : 0;
          header.sampleCount = kFrames / 2;
          // Samples are interleaved, so the second record starts at 750 in mono and at 1500 in
          // stereo, where it ends exactly at the buffer's 3000 samples.
          encoder.EncodeBlock(&bits, &header, pcm.data() + r * (kFrames / 2) * info.channelCount);
          bits.Flush();
          records[r] = sink.bytes;
          // The prefix gives the length in 16-byte units, so the record is padded with zeros to a
          // whole unit: 33 bytes become 48.
          records[r].resize((records[r].size() + 15) / 16 * 16);
        }
        // The 750 samples of a record are 0x2EE, stored as 0xEE then 0x02. The flags byte 1 marks
        // the first record as a lead.
        std::vector<uint8_t> input = {choice, (kFrames / 2) & 0xFF, (kFrames / 2) >> 8, 1,
                                      static_cast<uint8_t>(records[0].size() / 16)};
        // One byte counts at most 255 units, or 4080 bytes; a longer first record is dropped
        // before it takes a file number.
        if (records[0].size() / 16 > 255) continue;
        input.insert(input.end(), records[0].begin(), records[0].end());
        input.insert(input.end(), records[1].begin(), records[1].end());
        const std::string path = std::string(argv[1]) + "/qma" + std::to_string(n++);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) break;
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
      }
    }
  }
  MSystem::Finalize();
  return 0;
}
