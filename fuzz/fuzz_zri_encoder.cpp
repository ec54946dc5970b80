// Fuzzes the lossless ZRI image encoder with its decoder as the check: a
// byte each for the coder, the format and depth, the blocking degree, the
// width and the height, one byte of encode flags, then pixels (repeated to
// fill the image). Every image the encoder accepts must decode to the same
// bytes the format carries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kolmo/mgl_image_decoder.h"
#include "kolmo/mgl_image_encoder.h"
#include "kolmo_streams.h"

namespace {

struct Kind {
  uint32_t format;
  uint32_t bpp;
  uint32_t keepMask;  // bytes of each pixel the format carries (bit per byte)
};

constexpr Kind kKinds[] = {
    {2, 8, 0x1}, {1, 8, 0x1}, {1, 16, 0x3}, {1, 24, 0x7}, {3, 24, 0x7}, {1, 32, 0x7}, {0x04000001, 32, 0xF},
};

constexpr struct {
  int32_t architecture;
  uint32_t version;
} kCoders[] = {
    {Kolmo::kZRIArchitectureGamma, Kolmo::kZRIVersionLossless1},
    {Kolmo::kZRIArchitectureGamma, Kolmo::kZRIVersionLossless2},
    {Kolmo::kZRIArchitectureHuffman, Kolmo::kZRIVersionLossless2},
    {Kolmo::kZRIArchitectureArithmetic, Kolmo::kZRIVersionLossless2},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const auto& coder = kCoders[data[0] % 4];
  const Kind& kind = kKinds[data[1] % (sizeof(kKinds) / sizeof(kKinds[0]))];
  const uint32_t degree = data[2] % 10;  // 0 and 9 are refused
  const int32_t width = data[3] % 40 + 1;
  const int32_t height = data[4] % 40 + 1;
  const uint32_t flags = data[5];
  const uint8_t* source = data + 6;
  const size_t sourceSize = size - 6;

  ZRIImageInfo header{};
  header.version = coder.version;
  header.transformation = Kolmo::kZRITransformLossless;
  header.architecture = coder.architecture;
  header.formatType = kind.format;
  header.width = width;
  header.height = (flags & 0x80) ? -height : height;
  header.bitsPerPixel = kind.bpp;
  header.blockingDegree = degree;
  Kolmo::MGLImageEncoder encoder;
  if (encoder.Initialize(header) != 0) {
    if (degree >= 1 && degree <= 8) abort();  // every other field is valid
    return 0;
  }

  const uint32_t bytes = kind.bpp / 8;
  MirelGL::MGLImageInfo info;
  info.format = kind.format;
  info.depth = kind.bpp;
  info.width = width;
  info.height = height;
  info.pitchPixel = static_cast<int32_t>(bytes);
  info.pitchLine = static_cast<int32_t>(width * bytes);
  std::vector<uint8_t> pixels(size_t(width) * height * bytes);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = source[i % sourceSize];

  kolmo_test::MemoryOutput out;
  Kolmo::MGLEncodeBitStream bits(256);
  bits.AttachOutputStream(&out);
  if (encoder.EncodeImage(info, pixels.data(), &bits, flags & 0x32) != 0) abort();

  Kolmo::MGLImageDecoder decoder;
  if (decoder.Initialize(header) != 0) abort();
  std::vector<uint8_t> back(pixels.size(), 0);
  kolmo_test::MemoryInput input(out.data_);
  Kolmo::MGLDecodeBitStream in(256);
  in.AttachInputStream(&input);
  // A negative header height turns the decoder's lines over; flag 0x1 undoes it.
  if (decoder.DecodeImage(info, back.data(), &in, header.height < 0 ? Kolmo::kZRIDecodeLineOrder : 0) != 0) abort();
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (!((kind.keepMask >> (i % bytes)) & 1)) continue;
    uint8_t want = pixels[i];
    if (kind.bpp == 16 && i % 2 == 1) want &= 0x7F;
    if (kind.format == 3 && kind.bpp == 24) want = pixels[i - i % 3 + 2 - i % 3];  // written in reverse order
    if (back[i] != want) abort();
  }
  return 0;
}
