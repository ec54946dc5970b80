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
  // Sample frames in the milliseconds: ms x frequency / 1000. Times come
  // from timelines and keys, so a negative time gives 0 and a product
  // past 64 bits is clamped to the largest count.
  uint64_t MilliSecToSamples(int64_t milliseconds) const {
    if (milliseconds <= 0) return 0;
    const unsigned __int128 product = static_cast<unsigned __int128>(milliseconds) * frequency / 1000;
    return product > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(product);
  }
};

}  // namespace MirelGL
