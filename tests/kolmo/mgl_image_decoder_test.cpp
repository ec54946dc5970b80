// Lossless decoding of hand-assembled ZRI streams: header bytes, coders,
// clipping, reduced decoding, line order and the block callback.
#include "kolmo/mgl_image_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "zsl/kolmo_arith_context.h"
#include "zsl/kolmo_gamma_context.h"
#include "zsl/kolmo_huffman_context.h"
#include "zsl/kolmo_streams.h"

namespace mgl_image_decoder_test {

using namespace Kolmo;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

// Writes a stream bit by bit and gamma-coded sample blocks.
struct StreamWriter {
  MemoryOutput out;
  MGLEncodeBitStream bits{4096};
  MGLGammaEncodeContext gamma{&bits};
  StreamWriter() { bits.AttachOutputStream(&out); }
  // n low bits of value, most significant first.
  void Put(uint32_t value, uint32_t n) { bits.OutNBits(value << (32 - n), n); }
  void Header(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    Put(a, 8);
    Put(b, 8);
    Put(c, 8);
    Put(d, 8);
  }
  void Samples(const std::vector<int8_t>& s) { gamma.EncodeGammaCodes(s.data(), static_cast<uint32_t>(s.size())); }
  std::vector<uint8_t> Finish() {
    bits.Flush();
    return out.data_;
  }
};

ZRIImageInfo Header(int32_t w, int32_t h, uint32_t format, uint32_t bpp, uint32_t degree) {
  ZRIImageInfo i{};
  i.version = kZRIVersionLossless2;
  i.transformation = kZRITransformLossless;
  i.architecture = kZRIArchitectureGamma;
  i.formatType = format;
  i.width = w;
  i.height = h;
  i.bitsPerPixel = bpp;
  i.blockingDegree = degree;
  return i;
}

MirelGL::MGLImageInfo Destination(int32_t w, int32_t h, uint32_t format, uint32_t depth) {
  MirelGL::MGLImageInfo d;
  d.format = format;
  d.depth = depth;
  d.width = w;
  d.height = h;
  d.pitchPixel = static_cast<int32_t>(depth / 8);
  d.pitchLine = static_cast<int32_t>(w * (depth / 8));
  return d;
}

class RecordingDecoder : public MGLImageDecoder {
 public:
  std::vector<ZRIBlockRect> rects;
  int32_t stopWith = 0;
  int32_t OnDecodedBlock(const ZRIBlockRect& rect) override {
    rects.push_back(rect);
    return stopWith;
  }
};

int32_t Decode(MGLImageDecoder& d, const std::vector<uint8_t>& stream, const MirelGL::MGLImageInfo& info,
               std::vector<uint8_t>& pixels, uint32_t flags = 0) {
  MemoryInput in(stream);
  MGLDecodeBitStream bits(4096);
  bits.AttachInputStream(&in);
  return d.DecodeImage(info, pixels.data(), &bits, flags);
}

// A grey 2x2 image, one 2x2 block with code 0xC0: {1, 2, 3, 4} restores to
// {1, 3, 4, 10} (horizontal then vertical prediction).
std::vector<uint8_t> GreyStream(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  StreamWriter w;
  w.Header(a, b, c, d);
  w.Put(0, 1);
  w.Samples({1, 2, 3, 4});
  return w.Finish();
}

TEST(MGLImageDecoder, StreamHeaderBytes) {
  const struct {
    uint8_t bytes[4];
    int32_t result;
  } cases[] = {{{16, 0, 1, 8}, 1}, {{1, 0, 1, 0}, 0}, {{8, 0, 0, 8}, 0}, {{1, 1, 0, 0}, 1}, {{8, 0, 0, 0}, 1}};
  for (const auto& c : cases) {
    MGLImageDecoder d;
    ASSERT_EQ(d.Initialize(Header(2, 2, 2, 8, 1)), 0);
    std::vector<uint8_t> px(4, 0);
    EXPECT_EQ(Decode(d, GreyStream(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]), Destination(2, 2, 2, 8), px),
              c.result)
        << int(c.bytes[0]) << "," << int(c.bytes[2]);
    if (c.result == 0) {
      EXPECT_EQ(px, (std::vector<uint8_t>{1, 3, 4, 10}));
    }
  }
}

TEST(MGLImageDecoder, SetBitAfterHeaderAndShortStreamsFail) {
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(Header(2, 2, 2, 8, 1)), 0);
  StreamWriter w;
  w.Header(1, 0, 0, 0);
  w.Put(1, 1);
  w.Samples({1, 2, 3, 4});
  std::vector<uint8_t> px(4, 0);
  EXPECT_EQ(Decode(d, w.Finish(), Destination(2, 2, 2, 8), px), 1);
  std::vector<uint8_t> good = GreyStream(1, 0, 0, 0);
  for (size_t cut = 0; cut <= 4; ++cut) {  // the header and the first bits cut off
    std::vector<uint8_t> part(good.begin(), good.begin() + cut);
    EXPECT_EQ(Decode(d, part, Destination(2, 2, 2, 8), px), 1) << cut;
  }
}

TEST(MGLImageDecoder, LineOrderFollowsHeightSignAndFlag) {
  // A negative height turns the lines over; flag 0x1 turns them back.
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(Header(2, -2, 2, 8, 1)), 0);
  std::vector<uint8_t> px(4, 0);
  ASSERT_EQ(Decode(d, GreyStream(1, 0, 0, 0), Destination(2, 2, 2, 8), px), 0);
  EXPECT_EQ(px, (std::vector<uint8_t>{4, 10, 1, 3}));
  ASSERT_EQ(Decode(d, GreyStream(1, 0, 0, 0), Destination(2, 2, 2, 8), px, kZRIDecodeLineOrder), 0);
  EXPECT_EQ(px, (std::vector<uint8_t>{1, 3, 4, 10}));
  ASSERT_EQ(d.Initialize(Header(2, 2, 2, 8, 1)), 0);
  ASSERT_EQ(Decode(d, GreyStream(1, 0, 0, 0), Destination(2, 2, 2, 8), px), 0);
  EXPECT_EQ(px, (std::vector<uint8_t>{1, 3, 4, 10}));
  ASSERT_EQ(Decode(d, GreyStream(1, 0, 0, 0), Destination(2, 2, 2, 8), px, kZRIDecodeLineOrder), 0);
  EXPECT_EQ(px, (std::vector<uint8_t>{4, 10, 1, 3}));
}

// A 24-bit 5x3 image with B = 4: two blocks, codes sent per block (gamma 4 bits).
std::vector<uint8_t> ColourStream(const std::vector<uint8_t>& codes) {
  StreamWriter w;
  w.Header(1, 0, 0, 0);
  w.Put(0, 1);
  for (size_t b = 0; b < codes.size(); ++b) {
    w.Put(codes[b], 4);
    std::vector<int8_t> s(48, 0);
    s[0] = static_cast<int8_t>(10 * (b + 1));  // P0's first sample
    s[16] = 1;                                  // P1's first sample
    w.Samples(s);
  }
  return w.Finish();
}

TEST(MGLImageDecoder, ClippedRightBlockAndCallbackRectangles) {
  RecordingDecoder d;
  ASSERT_EQ(d.Initialize(Header(5, 3, 1, 24, 2)), 0);
  EXPECT_EQ(d.Layout().blocksPerRow, 2u);
  std::vector<uint8_t> px(5 * 3 * 3 + 3, 0xEE);
  // Code 5 | 0xC0: P1 += P0, then prediction spreads the first samples over the block.
  ASSERT_EQ(Decode(d, ColourStream({5, 0}), Destination(5, 3, 1, 24), px), 0);
  ASSERT_EQ(d.rects.size(), 2u);
  EXPECT_EQ(d.rects[0].x, 0);
  EXPECT_EQ(d.rects[0].width, 4);
  EXPECT_EQ(d.rects[1].x, 4);
  EXPECT_EQ(d.rects[1].width, 1);
  EXPECT_EQ(d.rects[1].height, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const uint8_t* p = &px[(y * 5 + x) * 3];
      // Block 0: P0 = 10, P1 = 11 everywhere; block 1 starts its first line
      // from block 0's last samples (column buffer): P0 = 20 + 10, P1 = 1 + 11.
      const uint8_t p0 = x < 4 ? 10 : 30;
      const uint8_t p1 = x < 4 ? 11 : 12;
      EXPECT_EQ(p[0], p0) << x << "," << y;
      EXPECT_EQ(p[1], p1) << x << "," << y;
      EXPECT_EQ(p[2], 0) << x << "," << y;
    }
  }
  EXPECT_EQ(px[45], 0xEE);  // nothing past the image
}

TEST(MGLImageDecoder, CallbackResultStopsAfterFirstBlock) {
  RecordingDecoder d;
  d.stopWith = 5;
  ASSERT_EQ(d.Initialize(Header(5, 3, 1, 24, 2)), 0);
  std::vector<uint8_t> px(5 * 3 * 3, 0xEE);
  EXPECT_EQ(Decode(d, ColourStream({0, 0}), Destination(5, 3, 1, 24), px), 5);
  EXPECT_EQ(d.rects.size(), 1u);
  EXPECT_EQ(px[0], 10);
  EXPECT_EQ(px[4 * 3], 0xEE);  // the second block is not written
}

TEST(MGLImageDecoder, ReducedDecodingWritesOnePixelPerBlock) {
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(Header(5, 3, 1, 24, 2)), 0);
  std::vector<uint8_t> px(2 * 1 * 3, 0xEE);
  ASSERT_EQ(Decode(d, ColourStream({0, 0}), Destination(2, 1, 1, 24), px, kZRIDecodeReduced), 0);
  EXPECT_EQ(px, (std::vector<uint8_t>{10, 1, 0, 30, 2, 0}));
}

TEST(MGLImageDecoder, RefusedHeadersAndMismatchedDestinations) {
  MGLImageDecoder d;
  EXPECT_EQ(d.Initialize(Header(5, 3, 1, 24, 9)), 1);
  ZRIImageInfo old = Header(5, 3, 1, 24, 2);
  old.version = kZRIVersionLossless1;
  old.architecture = kZRIArchitectureHuffman;
  EXPECT_EQ(d.Initialize(old), 1);
  old.architecture = kZRIArchitectureArithmetic;
  EXPECT_EQ(d.Initialize(old), 1);
  std::vector<uint8_t> px(64, 0);
  EXPECT_EQ(Decode(d, GreyStream(1, 0, 0, 0), Destination(2, 2, 2, 8), px), 1);  // not initialised
  // A one-channel image into 32 bits has no writer.
  ASSERT_EQ(d.Initialize(Header(2, 2, 2, 8, 1)), 0);
  EXPECT_EQ(Decode(d, GreyStream(1, 0, 0, 0), Destination(2, 2, 1, 32), px), 1);
  // The arithmetic coder with the codes sent first.
  ZRIImageInfo arith = Header(4, 4, 1, 24, 2);
  arith.architecture = kZRIArchitectureArithmetic;
  ASSERT_EQ(d.Initialize(arith), 0);
  StreamWriter w;
  w.Header(8, 0, 1, 8);
  EXPECT_EQ(Decode(d, w.Finish(), Destination(4, 4, 1, 24), px), 1);
}

// Two 2x2 colour blocks with their codes; the second block scans with
// table 2, adds P0 to P1 and P2 (7) and predicts in both directions.
const uint8_t kCodes[2] = {0x80, 0xE7};
const std::vector<uint8_t> kSamples[2] = {
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

void CheckCodedPicture(const std::vector<uint8_t>& px) {
  // Block 0 (vertical only): P0 {1, 2, 4, 6}, P1 {5, 6, 12, 14}, P2 {9, 10, 20, 22}.
  // Block 1: sample 0 is P0's first; op 7 gives P1 = P2 = 1 there; horizontal
  // from the column buffer (block 0's last samples before vertical: 2|4, 6|8,
  // 10|12) then vertical from a fresh line buffer.
  const uint8_t expected[2][4][3] = {
      {{1, 5, 9}, {2, 6, 10}, {3, 7, 11}, {3, 7, 11}},
      {{4, 12, 20}, {6, 14, 22}, {7, 15, 23}, {7, 15, 23}},
  };
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(px[(y * 4 + x) * 3 + c], expected[y][x][c]) << x << "," << y << " " << c;
}

TEST(MGLImageDecoder, HuffmanAndArithmeticCoders) {
  for (int32_t architecture : {kZRIArchitectureHuffman, kZRIArchitectureArithmetic}) {
    MemoryOutput out;
    MGLEncodeBitStream bits(4096);
    bits.AttachOutputStream(&out);
    bits.OutNBits(0x08000008u, 32);  // coder 8, flags 0, encode flags 0, bit count 8
    bits.OutNBits(0, 1);
    if (architecture == kZRIArchitectureHuffman) {
      AdaptiveHuffmanTree tree;
      tree.Reset();
      MGLHuffmanEncodeContext e(&bits);
      ASSERT_EQ(e.PrepareToEncode(1), 0u);
      for (int b = 0; b < 2; ++b) {
        e.OutHuffmanSymbol(&tree, kCodes[b]);
        e.EncodeSymbols(kSamples[b].data(), 12);
      }
      bits.Flush();
    } else {
      AdaptiveFrequencyModel model;
      model.Reset();
      MGLKolmoEncodeContext e(&bits);
      ASSERT_EQ(e.PrepareToEncode(), 0u);
      for (int b = 0; b < 2; ++b) {
        e.EncodeKolmoCode(&model, kCodes[b]);
        e.EncodeSymbols(kSamples[b].data(), 12);
      }
      e.FinishKolmoCode();
      bits.Flush();
    }
    ZRIImageInfo h = Header(4, 2, 1, 24, 1);
    h.architecture = architecture;
    MGLImageDecoder d;
    ASSERT_EQ(d.Initialize(h), 0);
    std::vector<uint8_t> px(4 * 2 * 3, 0);
    ASSERT_EQ(Decode(d, out.data_, Destination(4, 2, 1, 24), px), 0) << architecture;
    CheckCodedPicture(px);
  }
}

TEST(MGLImageDecoder, GammaCodesFirstAndDifferenceFrames) {
  // Gamma codes come as 4 bits OR 0xC0; sent first, the coder is prepared once.
  StreamWriter w;
  w.Header(1, 0, 1, 0);
  w.Put(0, 4);
  w.Put(5, 4);
  w.Put(0, 1);
  std::vector<int8_t> all(24, 0);
  all[0] = 1;
  all[12] = 2;
  all[16] = 3;
  w.Samples(all);  // both blocks as one run sequence
  const std::vector<uint8_t> stream = w.Finish();
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(Header(4, 2, 1, 24, 1)), 0);
  std::vector<uint8_t> px(4 * 2 * 3, 0);
  ASSERT_EQ(Decode(d, stream, Destination(4, 2, 1, 24), px), 0);
  // Block 0 spreads P0 = 1; block 1 starts from the column buffer: P0 2 + 1, P1 (3 + 2) + 0.
  EXPECT_EQ(px[0], 1);
  EXPECT_EQ(px[1 * 3], 1);
  EXPECT_EQ(px[3 * 3], 3);
  EXPECT_EQ(px[2 * 3], 3);
  EXPECT_EQ(px[2 * 3 + 1], 5);
  // A difference frame adds at 24 bits and overwrites at 8 bits.
  std::vector<uint8_t> twice = px;
  ASSERT_EQ(Decode(d, stream, Destination(4, 2, 1, 24), twice, kZRIDecodeDifference), 0);
  for (size_t i = 0; i < px.size(); ++i) EXPECT_EQ(twice[i], static_cast<uint8_t>(2 * px[i])) << i;
  MGLImageDecoder grey;
  ASSERT_EQ(grey.Initialize(Header(2, 2, 2, 8, 1)), 0);
  std::vector<uint8_t> g(4, 0);
  ASSERT_EQ(Decode(grey, GreyStream(1, 0, 0, 0), Destination(2, 2, 2, 8), g), 0);
  ASSERT_EQ(Decode(grey, GreyStream(1, 0, 0, 0), Destination(2, 2, 2, 8), g, kZRIDecodeDifference), 0);
  EXPECT_EQ(g, (std::vector<uint8_t>{1, 3, 4, 10}));
}

}  // namespace
