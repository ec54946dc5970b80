// Fuzzes the ZRI image decoder: a 68-byte image header, a byte choosing the
// destination's depth and format, four bytes of decode flags, then the coded
// stream. Destinations are kept small so a run stays within its memory.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kolmo/mgl_image_decoder.h"
#include "kolmo_streams.h"

namespace {

struct DestinationKind {
  uint32_t format;
  uint32_t depth;
};

constexpr DestinationKind kKinds[] = {
    {2, 8},          {1, 16},         {3, 24},     {0x10003, 24}, {1, 24},
    {0x04000003, 32}, {0x04000001, 32}, {0x10003, 32}, {1, 32},     {1, 12},
};

constexpr int64_t kMaxPixels = int64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < ZRIImageInfo::kSize + 5) return 0;
  ZRIImageInfo header{};
  header.Load(data);
  const DestinationKind kind = kKinds[data[ZRIImageInfo::kSize] % (sizeof(kKinds) / sizeof(kKinds[0]))];
  uint32_t flags;
  std::memcpy(&flags, data + ZRIImageInfo::kSize + 1, 4);
  const size_t at = ZRIImageInfo::kSize + 5;

  Kolmo::MGLImageDecoder decoder;
  if (decoder.Initialize(header) != 0) return 0;
  int64_t width = header.width;
  int64_t height = header.height < 0 ? -int64_t{header.height} : int64_t{header.height};
  if (flags & Kolmo::kZRIDecodeReduced) {
    const int64_t edge = decoder.Layout().blockEdge;
    width = (width + edge - 1) / edge;
    height = (height + edge - 1) / edge;
  }
  if (width * height > kMaxPixels) return 0;
  MirelGL::MGLImageInfo info;
  info.format = kind.format & ~Kolmo::kZRISideBySideFlag;
  info.depth = kind.depth;
  info.width = static_cast<int32_t>(width);
  info.height = static_cast<int32_t>(height);
  info.pitchPixel = static_cast<int32_t>((kind.depth + 7) / 8);
  info.pitchLine = static_cast<int32_t>(width * info.pitchPixel);
  std::vector<uint8_t> pixels(static_cast<size_t>(width * height * info.pitchPixel) + 1);

  kolmo_test::MemoryInput input(std::vector<uint8_t>(data + at, data + size));
  Kolmo::MGLDecodeBitStream bits(4096);
  bits.AttachInputStream(&input);
  decoder.DecodeImage(info, pixels.data(), &bits, flags);
  return 0;
}
