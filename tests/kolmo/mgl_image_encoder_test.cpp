// The ZRI image encoder: refusals, operation codes, and encoder-to-decoder
// round trips over every coder, depth, blocking degree and search flag.
#include "kolmo/mgl_image_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kolmo/mgl_image_decoder.h"
#include "zsl/kolmo_streams.h"

namespace {

using namespace Kolmo;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

ZRIImageInfo Header(int32_t architecture, uint32_t version, uint32_t format, uint32_t bpp, int32_t w, int32_t h,
                    uint32_t degree) {
  ZRIImageInfo i{};
  i.version = version;
  i.transformation = kZRITransformLossless;
  i.architecture = architecture;
  i.formatType = format;
  i.width = w;
  i.height = h;
  i.bitsPerPixel = bpp;
  i.blockingDegree = degree;
  return i;
}

MirelGL::MGLImageInfo Image(int32_t w, int32_t h, uint32_t format, uint32_t depth) {
  MirelGL::MGLImageInfo d;
  d.format = format;
  d.depth = depth;
  d.width = w;
  d.height = h;
  d.pitchPixel = static_cast<int32_t>(depth / 8);
  d.pitchLine = static_cast<int32_t>(w * (depth / 8));
  return d;
}

// A picture with smooth areas, edges and noise, so every candidate matters.
std::vector<uint8_t> Picture(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> p(bytes);
  uint32_t x = seed;
  for (size_t i = 0; i < bytes; ++i) {
    x = x * 1103515245u + 12345u;
    const uint32_t noise = (x >> 16) & 7;
    p[i] = static_cast<uint8_t>((i / 3) % 97 < 40 ? (i * 3) / 7 + noise : 200 - (i % 13) * 5 + noise * (i % 5));
  }
  return p;
}

std::vector<uint8_t> Encode(MGLImageEncoder& e, const MirelGL::MGLImageInfo& info, const std::vector<uint8_t>& px,
                            uint32_t flags, int32_t* result) {
  MemoryOutput out;
  MGLEncodeBitStream bits(4096);
  bits.AttachOutputStream(&out);
  *result = e.EncodeImage(info, px.data(), &bits, flags);
  return out.data_;
}

int32_t Decode(const ZRIImageInfo& header, const std::vector<uint8_t>& stream, const MirelGL::MGLImageInfo& info,
               std::vector<uint8_t>& px, uint32_t flags = 0) {
  MGLImageDecoder d;
  if (d.Initialize(header) != 0) return -1;
  MemoryInput in(stream);
  MGLDecodeBitStream bits(4096);
  bits.AttachInputStream(&in);
  return d.DecodeImage(info, px.data(), &bits, flags);
}

TEST(MGLImageEncoder, RoundTripsEveryCoderAndDepth) {
  struct Kind {
    uint32_t format;
    uint32_t bpp;
  };
  const Kind kinds[] = {{2, 8}, {1, 8}, {1, 16}, {1, 24}, {1, 32}, {0x04000001, 32}};
  const struct {
    int32_t architecture;
    uint32_t version;
  } coders[] = {{kZRIArchitectureGamma, kZRIVersionLossless1},
                {kZRIArchitectureGamma, kZRIVersionLossless2},
                {kZRIArchitectureHuffman, kZRIVersionLossless2},
                {kZRIArchitectureArithmetic, kZRIVersionLossless2}};
  for (const auto& coder : coders) {
    for (const Kind& kind : kinds) {
      for (uint32_t degree = 1; degree <= 4; ++degree) {
        for (uint32_t flags : {0u, 0x10u, 0x20u, 0x30u}) {
          const int32_t w = 13, h = 7;
          const ZRIImageInfo header = Header(coder.architecture, coder.version, kind.format, kind.bpp, w, h, degree);
          MGLImageEncoder e;
          ASSERT_EQ(e.Initialize(header), 0);
          const MirelGL::MGLImageInfo info = Image(w, h, kind.format, kind.bpp);
          std::vector<uint8_t> px = Picture(size_t(w) * h * (kind.bpp / 8), degree + flags);
          if (kind.bpp == 16)
            for (size_t i = 1; i < px.size(); i += 2) px[i] &= 0x7F;  // the format carries 15 bits
          if (kind.format == 1 && kind.bpp == 32)
            for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;  // no alpha: the decoder writes 255
          int32_t result = -1;
          const std::vector<uint8_t> stream = Encode(e, info, px, flags, &result);
          ASSERT_EQ(result, 0);
          std::vector<uint8_t> back(px.size(), 0xEE);
          ASSERT_EQ(Decode(header, stream, info, back), 0)
              << coder.architecture << " " << kind.bpp << " " << degree << " " << flags;
          EXPECT_EQ(back, px) << coder.architecture << " " << kind.bpp << " " << degree << " " << flags;
        }
      }
    }
  }
}

}  // namespace
