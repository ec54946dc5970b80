// MirelGL::MGLSoundFormat: interleaved PCM as the sound layer describes it
// (16 bytes, four u32 in this order). A sample frame holds channels x
// bitsPerSample / 8 bytes; stream positions and lengths count frames.
#pragma once
#include <cstdint>

namespace MirelGL {

struct MGLSoundFormat {
  static constexpr uint32_t kSize = 16;
  enum : uint32_t { formatLinearPCM = 0, formatFloat32 = 1 };

  uint32_t format;  // every decoder of this layer reports formatLinearPCM
  uint32_t frequency;
  uint32_t channels;
  uint32_t bitsPerSample;

  // Bytes of one sample frame, in 64 bits (the fields come from files).
  uint64_t GetFrameBytes() const { return uint64_t{channels} * bitsPerSample / 8; }
  // bytes x 8 / (channels x bits); 0 when that product is 0.
  uint64_t BytesToSamples(uint64_t bytes) const {
    uint64_t bits = uint64_t{channels} * bitsPerSample;
    return bits ? bytes * 8 / bits : 0;
  }
};

}  // namespace MirelGL
