// Fuzzes the lossy path of the ZRI image decoder. Input: a byte choosing the
// transformation (bit 0: lapped), sampling (bit 1: half chroma), channels
// (bits 2-3: 1, 3, 4), difference frame (bit 4), separate references (bit
// 5: forward, bit 6: backward), line jobs (bit 7: four processors); width
// and height bytes (1..64, height's sign from the flags byte's bit 0 of the
// next); a byte choosing the destination kind; a byte of decode flags
// (0x1 line order, 0x400/0x800 interpolation, the rest ignored); then the
// coded stream. References and the interpolation target are filled from the
// stream bytes so that predictions read varied pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kolmo/mgl_image_decoder.h"
#include "kolmo_streams.h"
#include "system/s_system.h"

namespace {

struct DestinationKind {
  uint32_t format;
  uint32_t depth;
};

constexpr DestinationKind kKinds[] = {
    {2, 8}, {1, 24}, {3, 24}, {1, 32}, {0x04000001, 32}, {0x04000003, 32}, {0x10000001, 32}, {1, 16},
};

MirelGL::MGLImageInfo Info(const DestinationKind& kind, int32_t w, int32_t h) {
  MirelGL::MGLImageInfo info;
  info.format = kind.format;
  info.depth = kind.depth;
  info.width = w;
  info.height = h;
  info.pitchPixel = static_cast<int32_t>(kind.depth / 8);
  info.pitchLine = w * info.pitchPixel;
  return info;
}

}  // namespace

// The system layer (stock threads for the line jobs) starts before the
// first input, so that what it keeps is not taken for a leak of one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  std::atexit([] { MSystem::Finalize(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint8_t mode = data[0];
  const int32_t width = 1 + data[1] % 64;
  const int32_t height = 1 + data[2] % 64;
  const DestinationKind kind = kKinds[data[3] % (sizeof(kKinds) / sizeof(kKinds[0]))];
  const uint8_t decodeFlags = data[4];
  static constexpr uint32_t kChannels[4] = {1, 3, 4, 3};
  const uint32_t channels = kChannels[(mode >> 2) & 3];

  ZRIImageInfo header{};
  header.transformation = (mode & 1) ? Kolmo::kZRITransformLOT : Kolmo::kZRITransformDCT;
  header.architecture = Kolmo::kZRIArchitectureGamma;
  header.formatType = channels == 1 ? 2 : (channels == 4 ? 0x04000001 : 1);
  header.width = width;
  header.height = (decodeFlags & 0x80) ? -height : height;
  header.bitsPerPixel = channels == 1 ? 8 : 8 * channels;
  header.samplingFlags = (mode & 2) ? Kolmo::kZRISamplingHalfChroma : Kolmo::kZRISamplingFull;
  header.blockingDegree = 3;

  Kolmo::MGLImageDecoder decoder;
  decoder.SetProcessorCount((mode & 0x80) ? 4 : 1);
  if (decoder.Initialize(header) != 0) return 0;

  // The destination may be larger than the header's image.
  const int32_t dw = width + (data[5] & 7), dh = height + ((data[5] >> 3) & 7);
  const MirelGL::MGLImageInfo info = Info(kind, dw, dh);
  std::vector<uint8_t> pixels(size_t(dw) * dh * info.pitchPixel, 0x5A);
  const uint8_t* stream = data + 6;
  const size_t streamSize = size - 6;
  for (size_t i = 0; i < pixels.size() && streamSize != 0; ++i) pixels[i] = stream[i % streamSize];

  // References of their own sizes, one byte or four a pixel.
  const DestinationKind refKind = channels == 1 ? DestinationKind{2, 8} : DestinationKind{1, 32};
  const MirelGL::MGLImageInfo fInfo = Info(refKind, 1 + (data[1] >> 6) * 7, 1 + (data[2] >> 6) * 9);
  const MirelGL::MGLImageInfo bInfo = Info(refKind, width, height);
  std::vector<uint8_t> forward(size_t(fInfo.pitchLine) * fInfo.height, 0x33);
  std::vector<uint8_t> backward(size_t(bInfo.pitchLine) * bInfo.height, 0xC4);
  decoder.SetReferenceImages((mode & 0x20) ? &fInfo : nullptr, forward.data(), (mode & 0x40) ? &bInfo : nullptr,
                             backward.data());
  const MirelGL::MGLImageInfo tInfo = Info(DestinationKind{3, 32}, width, height);
  std::vector<uint8_t> target(size_t(tInfo.pitchLine) * tInfo.height, 0);
  decoder.SetInterpolationTarget(&tInfo, target.data());

  uint32_t flags = decodeFlags & 0x1u;
  if (mode & 0x10) flags |= Kolmo::kZRIDecodeDifference;
  if (decodeFlags & 2) flags |= Kolmo::kZRIDecodeNoInterpolation;
  if (decodeFlags & 4) flags |= Kolmo::kZRIDecodeInterpolation;
  kolmo_test::MemoryInput input(std::vector<uint8_t>(stream, stream + streamSize));
  Kolmo::MGLDecodeBitStream bits(4096);
  bits.AttachInputStream(&input);
  decoder.DecodeImage(info, pixels.data(), &bits, flags);
  return 0;
}
