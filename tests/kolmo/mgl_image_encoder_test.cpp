// The ZRI image encoder: refusals, operation codes, and encoder-to-decoder
// round trips over every coder, depth, blocking degree and search flag.
#include "kolmo/mgl_image_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "kolmo/mgl_image_decoder.h"
#include "zsl/kolmo_gamma_context.h"
#include "zsl/kolmo_huffman_context.h"
#include "zsl/kolmo_streams.h"

namespace mgl_image_encoder_test {

using namespace Kolmo;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

// Value-initialised, so each field not set here is zero. Width and height go in signed because a
// caller below passes a negative height. The block side follows from the degree as 1 << degree:
// degree 1 gives 2 x 2 blocks, degree 2 gives 4 x 4 and degree 3 gives 8 x 8.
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

// Describes tightly packed lines with no padding: 13 pixels at 24 bits give a pixel pitch of 3 and
// a line pitch of 39. The division drops spare bits, so a depth of 12 yields a pixel pitch of 1.
// Tests that need another layout overwrite the pitches afterwards.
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
    // A linear congruential step in wrapping 32-bit arithmetic. The same seed gives the same bytes
    // on each run, so a failing combination can be repeated.
    x = x * 1103515245u + 12345u;
    const uint32_t noise = (x >> 16) & 7;
    // The first 40 of each 97 groups of three bytes form a slow ramp that wraps at 256, the others
    // a sawtooth of period 13. For i = 130 the group is 43, past the ramp, and both remainders are
    // 0, so the byte is 200 whatever the noise.
    p[i] = static_cast<uint8_t>((i / 3) % 97 < 40 ? (i * 3) / 7 + noise : 200 - (i % 13) * 5 + noise * (i % 5));
  }
  return p;
}

// The stream is returned even when encoding fails, so callers have to look at result. Nothing here
// flushes the bit stream: the copy of out.data_ is taken while bits is still alive, and the round
// trips therefore need EncodeImage to have delivered its last bits before it returns.
std::vector<uint8_t> Encode(MGLImageEncoder& e, const MirelGL::MGLImageInfo& info, const std::vector<uint8_t>& px,
                            uint32_t flags, int32_t* result) {
  MemoryOutput out;
  MGLEncodeBitStream bits(4096);
  bits.AttachOutputStream(&out);
  *result = e.EncodeImage(info, px.data(), &bits, flags);
  return out.data_;
}

// A header the decoder refuses gives -1, otherwise the result is that of DecodeImage. The pixels
// are decoded into px in place, so px must already have the size that info describes, and its
// former content matters when flags ask for a difference to be added.
int32_t Decode(const ZRIImageInfo& header, const std::vector<uint8_t>& stream, const MirelGL::MGLImageInfo& info,
               std::vector<uint8_t>& px, uint32_t flags = 0) {
  MGLImageDecoder d;
  if (d.Initialize(header) != 0) return -1;
  MemoryInput in(stream);
  MGLDecodeBitStream bits(4096);
  bits.AttachInputStream(&in);
  return d.DecodeImage(info, px.data(), &bits, flags);
}

// Runs 4 coders x 6 pixel kinds x 4 degrees x 4 flag values, 384 round trips. Sides of 13 and 7
// are not multiples of any block side used, so there are partial blocks at the right and bottom
// edges, and at degree 4 one 16 x 16 block is larger than the whole image.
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
          // The sum differs for all 16 pairs of degree and flags, since the degree stays below 16
          // and the flags are multiples of 16. Each pair thus gets a picture of its own.
          std::vector<uint8_t> px = Picture(size_t(w) * h * (kind.bpp / 8), degree + flags);
          // The odd bytes are the high halves of little-endian 16-bit pixels. Clearing their top
          // bit keeps the comparison to what the format can carry.
          if (kind.bpp == 16)
            for (size_t i = 1; i < px.size(); i += 2) px[i] &= 0x7F;  // the format carries 15 bits
          if (kind.format == 1 && kind.bpp == 32)
            for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;  // no alpha: the decoder writes 255
          int32_t result = -1;
          const std::vector<uint8_t> stream = Encode(e, info, px, flags, &result);
          ASSERT_EQ(result, 0);
          // The filler is there to expose bytes that the decoder leaves unwritten; with zeros they
          // could pass for decoded black.
          std::vector<uint8_t> back(px.size(), 0xEE);
          ASSERT_EQ(Decode(header, stream, info, back), 0)
              << coder.architecture << " " << kind.bpp << " " << degree << " " << flags;
          EXPECT_EQ(back, px) << coder.architecture << " " << kind.bpp << " " << degree << " " << flags;
        }
      }
    }
  }
}

// Reads a gamma (-1) or Huffman (-4) stream block by block: the header
// word, then per block its operation code and n samples.
struct ReadBack {
  uint32_t header = 0;
  // One entry per block in stream order, 0 where the stream is read without codes.
  std::vector<uint32_t> codes;
  // The samples of all blocks one after another, n for each block, still as coded: neither
  // prediction nor colour operation is undone here.
  std::vector<uint8_t> samples;
};

// Uses EXPECT and not ASSERT, because the fatal form needs a function returning void. After a
// failure the reading goes on, and the caller may see zeros or stale samples beside the first
// message. Any architecture other than gamma takes the Huffman branch, so pass one of these two.
ReadBack ReadStream(const std::vector<uint8_t>& stream, int32_t architecture, size_t blocks, uint32_t n,
                    bool withCodes) {
  ReadBack r;
  MemoryInput in(stream);
  MGLDecodeBitStream bits(4096);
  bits.AttachInputStream(&in);
  EXPECT_TRUE(bits.ReadBits(32, &r.header));
  // One bit of 0 stands between the header word and the first block. It has to be consumed, or
  // every later code would be read one bit out of step.
  EXPECT_EQ(bits.GetABit(), 0);
  // Both contexts sit on the same bit stream and share its position, so just the one that matches
  // the architecture may read from it.
  MGLGammaDecodeContext gamma(&bits);
  MGLHuffmanDecodeContext huffman(&bits);
  // Operation codes have an adaptive tree of their own. It is reset once before the loop and then
  // carried from block to block, because it has to adapt in step with the one used for writing; a
  // reset per block would decode later codes wrongly.
  AdaptiveHuffmanTree tree;
  tree.Reset();
  // Huffman is prepared once for the whole stream, whereas gamma is prepared anew inside the loop
  // for each block.
  if (architecture == kZRIArchitectureHuffman) {
    EXPECT_EQ(huffman.PrepareToDecode(1), 0u);
  }
  std::vector<uint8_t> block(n);
  for (size_t b = 0; b < blocks; ++b) {
    uint32_t got = 0;
    if (architecture == kZRIArchitectureGamma) {
      uint32_t code = 0;
      // A gamma block starts with its operation code as four plain bits. They must be taken before
      // PrepareToDecode, which starts on the samples that follow them.
      if (withCodes) {
        EXPECT_TRUE(bits.ReadBits(4, &code));
      }
      r.codes.push_back(code);
      gamma.PrepareToDecode();
      got = gamma.DecodeGammaCodes(reinterpret_cast<int8_t*>(block.data()), n);
    } else {
      // Here the operation code is a Huffman symbol with up to eight significant bits: prediction
      // in the top two, arrangement in the next two and the colour operation in the low four. 0xC7
      // is thus prediction 3, arrangement 0, operation 7.
      r.codes.push_back(withCodes ? huffman.GetHuffmanCode(&tree) : 0);
      got = huffman.DecodeSymbols(block.data(), n);
    }
    EXPECT_EQ(got, n);
    r.samples.insert(r.samples.end(), block.begin(), block.end());
  }
  return r;
}

// Logs the block callbacks and can end the encoding: a non-zero stopWith is handed back from the
// first callback and becomes the result of EncodeImage.
class RecordingEncoder : public MGLImageEncoder {
 public:
  std::vector<std::pair<uint32_t, uint32_t>> blocks;
  int32_t stopWith = 0;
  int32_t OnEncodedBlock(uint32_t row, uint32_t column) override {
    blocks.emplace_back(row, column);
    return stopWith;
  }
};

// Starts from a header that is accepted and spoils it in one respect per case. The old version is
// refused with Huffman and arithmetic, though the round trips above use it with gamma. Version
// 0x00020300 is the one LoadPreset stores together with the DCT transformation; beside the
// lossless transformation it is refused.
TEST(MGLImageEncoder, RefusedHeaders) {
  const ZRIImageInfo good = Header(kZRIArchitectureHuffman, kZRIVersionLossless2, 1, 24, 8, 8, 2);
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas capture nothing.
    void (*change)(ZRIImageInfo&);
  };
  const Case cases[] = {
      {"degree 0", [](ZRIImageInfo& h) { h.blockingDegree = 0; }},
      {"degree 9", [](ZRIImageInfo& h) { h.blockingDegree = 9; }},
      {"architecture -2", [](ZRIImageInfo& h) { h.architecture = -2; }},
      {"old version, Huffman", [](ZRIImageInfo& h) { h.version = kZRIVersionLossless1; }},
      {"old version, arithmetic",
       [](ZRIImageInfo& h) {
         h.version = kZRIVersionLossless1;
         h.architecture = kZRIArchitectureArithmetic;
       }},
      {"other version", [](ZRIImageInfo& h) { h.version = 0x00020300; }},
      {"format type 4", [](ZRIImageInfo& h) { h.formatType = 4; }},
      {"transformation 7", [](ZRIImageInfo& h) { h.transformation = 7; }},
      {"width 0", [](ZRIImageInfo& h) { h.width = 0; }},
      {"height past the cap", [](ZRIImageInfo& h) { h.height = MirelGL::mglImageMaxSide + 1; }},
  };
  MGLImageEncoder e;
  // Accepting a good header first gives the following refusal a state to clear.
  ASSERT_EQ(e.Initialize(good), 0);
  for (const Case& c : cases) {
    // Each case changes a fresh copy, so the faults do not add up.
    ZRIImageInfo h = good;
    c.change(h);
    EXPECT_EQ(e.Initialize(h), 1) << c.what;
    // A refused header leaves the encoder empty.
    std::vector<uint8_t> px(8 * 8 * 3);
    // Starts at 0, so the expected 1 has to come from EncodeImage.
    int32_t result = 0;
    Encode(e, Image(8, 8, 1, 24), px, 0, &result);
    EXPECT_EQ(result, 1) << c.what;
  }
}

TEST(MGLImageEncoder, MismatchedImagesFail) {
  // A one-channel header and a 24-bit image, another size, a depth without
  // loader, or pixels closer than the depth: 1, and nothing read out of bounds.
  const struct {
    uint32_t format;
    uint32_t bpp;
    MirelGL::MGLImageInfo image;
  } cases[] = {
      {2, 8, Image(8, 8, 1, 24)},
      {1, 8, Image(8, 8, 1, 32)},
      {1, 32, Image(8, 8, 1, 8)},
      {0x04000001, 16, Image(8, 8, 1, 16)},  // four channels, the 16-bit loader fills three
      {1, 24, Image(9, 8, 1, 24)},
      {1, 24, Image(8, 7, 1, 24)},
      {1, 24, Image(8, 8, 1, 12)},
  };
  for (const auto& c : cases) {
    MGLImageEncoder e;
    // The header itself is valid in each case, which means the mismatch has to be found by
    // EncodeImage when it compares the header with the image.
    ASSERT_EQ(e.Initialize(Header(kZRIArchitectureGamma, kZRIVersionLossless2, c.format, c.bpp, 8, 8, 2)), 0);
    // Four bytes per pixel cover the deepest image in the table, so the buffer is large enough for
    // whatever depth the case claims.
    std::vector<uint8_t> px(size_t(c.image.width) * c.image.height * 4);
    int32_t result = 0;
    Encode(e, c.image, px, 0, &result);
    EXPECT_EQ(result, 1) << c.format << " " << c.bpp << " " << c.image.depth;
  }
  MGLImageEncoder e;
  ASSERT_EQ(e.Initialize(Header(kZRIArchitectureGamma, kZRIVersionLossless2, 1, 24, 8, 8, 2)), 0);
  MirelGL::MGLImageInfo close = Image(8, 8, 1, 24);
  // 24-bit pixels take three bytes, so a distance of two would make neighbours overlap.
  close.pitchPixel = 2;
  std::vector<uint8_t> px(8 * 8 * 3);
  int32_t result = 0;
  Encode(e, close, px, 0, &result);
  EXPECT_EQ(result, 1);
  // The image matches the header here, so what is refused are the null pixels and the null bit
  // stream, by a result of 1.
  EXPECT_EQ(e.EncodeImage(Image(8, 8, 1, 24), nullptr, nullptr, 0), 1);
}

// Reads the operation codes straight from the stream, since a round trip alone would also pass
// with a poorer choice. It pins the order in which candidates are tried: on equal cost the earlier
// one stays. A change to the cost estimate or to that order shows up here first.
TEST(MGLImageEncoder, OperationCodesAndTies) {
  const int32_t w = 8, h = 8;
  // Three planes of 16 samples: the fourth byte of a 32-bit pixel is not coded for format 1.
  const uint32_t n = 3 * 16;  // B = 4
  // Flat black: every candidate costs the same, so vertical prediction,
  // colour operation 0 and arrangement 0 stay.
  std::vector<uint8_t> flat(w * h * 4, 0);
  // The decoder writes 255 into the fourth byte for this format, so the source needs the same
  // value for the final comparison to hold.
  for (int i = 0; i < w * h; ++i) flat[4 * i + 3] = 255;
  // Three equal planes of (x + 1)(y + 1): differenced both ways every sample
  // is 1. Operations 7 and 15 then leave one plane of ones and two of zeros
  // at the same estimated cost (a run of ones and a run of zeros either
  // way round); 7, tried first, stays.
  std::vector<uint8_t> grey(w * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &grey[(y * w + x) * 4];
      // At x = 2, y = 3 the value is 12 and the one above is 9, a vertical difference of 3. The
      // left neighbour has 8 - 6 = 2, and 3 - 2 = 1. The largest value is 64, so nothing wraps.
      p[0] = p[1] = p[2] = static_cast<uint8_t>((x + 1) * (y + 1));
      p[3] = 255;
    }
  }
  const struct {
    const std::vector<uint8_t>* px;
    int32_t architecture;
    // Flag 0x20 moves the flat picture from 0x80 to 0xC0, so differencing both ways is taken
    // without being cheaper. With 0x30 the grey picture also keeps colour operation 0, although 7
    // wins under the other three values.
    uint32_t flags;
    uint32_t code;  // of every block
  } cases[] = {
      {&flat, kZRIArchitectureHuffman, 0, 0x80},
      {&flat, kZRIArchitectureHuffman, 0x10, 0x80},
      {&flat, kZRIArchitectureHuffman, 0x20, 0xC0},
      {&flat, kZRIArchitectureHuffman, 0x30, 0xC0},
      {&grey, kZRIArchitectureHuffman, 0x30, 0xC0},
      {&grey, kZRIArchitectureHuffman, 0, 0xC7},  // arrangement 1 ties with 0
      {&grey, kZRIArchitectureHuffman, 0x10, 0xC7},
      {&grey, kZRIArchitectureHuffman, 0x20, 0xC7},
      {&grey, kZRIArchitectureGamma, 0, 7},  // the colour operation alone
      {&grey, kZRIArchitectureGamma, 0x10, 7},
      {&grey, kZRIArchitectureGamma, 0x30, 0},
  };
  for (const auto& c : cases) {
    const ZRIImageInfo header = Header(c.architecture, kZRIVersionLossless2, 1, 32, w, h, 2);
    MGLImageEncoder e;
    ASSERT_EQ(e.Initialize(header), 0);
    int32_t result = -1;
    const std::vector<uint8_t> stream = Encode(e, Image(w, h, 1, 32), *c.px, c.flags, &result);
    ASSERT_EQ(result, 0);
    // An 8 x 8 image at degree 2 makes four blocks of 4 x 4, hence four codes to check.
    const ReadBack r = ReadStream(stream, c.architecture, 4, n, true);
    // In these cases the opening word depends on the coder alone, not on the flags or the picture.
    EXPECT_EQ(r.header, c.architecture == kZRIArchitectureGamma ? 0x01000000u : 0x08000008u);
    for (uint32_t code : r.codes) EXPECT_EQ(code, c.code) << c.architecture << " " << c.flags;
    std::vector<uint8_t> back(c.px->size());
    EXPECT_EQ(Decode(header, stream, Image(w, h, 1, 32), back), 0);
    EXPECT_EQ(back, *c.px);
  }
}

TEST(MGLImageEncoder, ArrangementAndPredictionFollowTheImage) {
  // Vertical stripes: along a column nothing changes, so vertical prediction
  // alone leaves zeros below the first line and horizontal differencing
  // would add values; each plane differs, so no colour operation helps much.
  const int32_t w = 8, h = 8;
  std::vector<uint8_t> px(w * h * 3);
  // The value does not depend on y, so all lines are equal. At x = 1 the three planes hold 53, 308
  // - 256 = 52 and 765 - 512 = 253, which shows how far apart they are.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) px[(y * w + x) * 3 + c] = static_cast<uint8_t>((x * 53 + c * 101) * (c + 1));
  // Degree 3 gives one 8 x 8 block for the whole image, so a single operation code describes the
  // choice.
  const ZRIImageInfo header = Header(kZRIArchitectureHuffman, kZRIVersionLossless2, 1, 24, w, h, 3);
  MGLImageEncoder e;
  ASSERT_EQ(e.Initialize(header), 0);
  int32_t result = -1;
  const std::vector<uint8_t> stream = Encode(e, Image(w, h, 1, 24), px, 0, &result);
  ASSERT_EQ(result, 0);
  const ReadBack r = ReadStream(stream, kZRIArchitectureHuffman, 1, 3 * 64, true);
  ASSERT_EQ(r.codes.size(), 1u);
  // The top two bits hold the prediction: 0x80 is vertical alone, 0xC0 vertical and horizontal.
  EXPECT_EQ(r.codes[0] & 0xC0, 0x80u);  // vertical only
  // Lines 1 to 7 are zero; only the first line carries values, so reading
  // column by column (arrangement 1) or interleaved by column (3) brings
  // the zeros together better than plane order: the estimate picks one.
  EXPECT_NE((r.codes[0] >> 4) & 3, 0u);
  std::vector<uint8_t> back(px.size());
  EXPECT_EQ(Decode(header, stream, Image(w, h, 1, 24), back), 0);
  EXPECT_EQ(back, px);
}

TEST(MGLImageEncoder, PartialBlocksAreZeroFilled) {
  // A 3 x 3 image in 2 x 2 blocks decoded into a 4 x 4 destination shows
  // the samples outside the image, which the encoder set to 0.
  for (int32_t architecture : {kZRIArchitectureGamma, kZRIArchitectureHuffman, kZRIArchitectureArithmetic}) {
    // Sides of 3 in blocks of 2 need two blocks each way, so the stream carries samples for 4 x 4
    // pixels.
    const ZRIImageInfo header = Header(architecture, kZRIVersionLossless2, 1, 32, 3, 3, 1);
    MGLImageEncoder e;
    ASSERT_EQ(e.Initialize(header), 0);
    std::vector<uint8_t> px(3 * 3 * 4, 0x5A);
    int32_t result = -1;
    const std::vector<uint8_t> stream = Encode(e, Image(3, 3, 1, 32), px, 0, &result);
    ASSERT_EQ(result, 0);
    // 0xEE tells a position the decoder skipped from one where it wrote a coded 0.
    std::vector<uint8_t> back(4 * 4 * 4, 0xEE);
    ASSERT_EQ(Decode(header, stream, Image(4, 4, 1, 32), back), 0);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const uint8_t want = (x < 3 && y < 3) ? 0x5A : 0;
        // The fourth byte is left out of the check, as it is not a coded sample for this format.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(back[(y * 4 + x) * 4 + c], want) << x << "," << y;
      }
    }
  }
}

TEST(MGLImageEncoder, BlockCallbackOrderAndStop) {
  // Blocks are 2 x 2, so five columns need three blocks and three lines need two: six callbacks,
  // row by row, with partial blocks counted like full ones.
  const ZRIImageInfo header = Header(kZRIArchitectureGamma, kZRIVersionLossless2, 2, 8, 5, 3, 1);
  RecordingEncoder e;
  ASSERT_EQ(e.Initialize(header), 0);
  std::vector<uint8_t> px(15, 7);
  int32_t result = -1;
  Encode(e, Image(5, 3, 2, 8), px, 0, &result);
  EXPECT_EQ(result, 0);
  const std::vector<std::pair<uint32_t, uint32_t>> order = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
  EXPECT_EQ(e.blocks, order);
  // The list grows over calls, so it has to be emptied before the second run is counted.
  e.blocks.clear();
  e.stopWith = 9;
  Encode(e, Image(5, 3, 2, 8), px, 0, &result);
  // The callback's own value comes back rather than the general failure code 1, which lets a
  // caller tell a deliberate stop from an error.
  EXPECT_EQ(result, 9);
  EXPECT_EQ(e.blocks.size(), 1u);
}

TEST(MGLImageEncoder, ShortWriteFails) {
  const ZRIImageInfo header = Header(kZRIArchitectureArithmetic, kZRIVersionLossless2, 1, 24, 32, 32, 3);
  const std::vector<uint8_t> px = Picture(32 * 32 * 3, 1);
  // A limit of 0 fails at once, 4 is just the size of the 32-bit word that opens a stream, and 100
  // leaves room for some coded blocks. The picture has 3072 bytes of samples.
  for (size_t limit : {size_t{0}, size_t{4}, size_t{100}}) {
    for (int32_t architecture : {kZRIArchitectureGamma, kZRIArchitectureHuffman, kZRIArchitectureArithmetic}) {
      ZRIImageInfo h = header;
      h.architecture = architecture;
      MGLImageEncoder e;
      ASSERT_EQ(e.Initialize(h), 0);
      MemoryOutput out(limit);
      MGLEncodeBitStream bits(16);
      bits.AttachOutputStream(&out);
      // Whichever coder meets the short write and however late, EncodeImage must report it as 1.
      EXPECT_EQ(e.EncodeImage(Image(32, 32, 1, 24), px.data(), &bits, 0), 1) << limit << " " << architecture;
    }
  }
}

TEST(MGLImageEncoder, LineOrderSideBySideAndRepeatedCalls) {
  const int32_t w = 6, h = 5;
  const std::vector<uint8_t> px = Picture(w * h * 3, 4);
  // A bottom-up record (negative pitch) is taken in its own line order.
  {
    const ZRIImageInfo header = Header(kZRIArchitectureHuffman, kZRIVersionLossless2, 1, 24, w, h, 2);
    MGLImageEncoder e;
    ASSERT_EQ(e.Initialize(header), 0);
    MirelGL::MGLImageInfo info = Image(w, h, 1, 24);
    info.pitchLine = -info.pitchLine;
    MemoryOutput out;
    MGLEncodeBitStream bits(4096);
    bits.AttachOutputStream(&out);
    // The pointer names the last line in memory, 4 x 18 = 72 bytes in, and the pitch of -18 walks
    // back from there. Passing the start of the buffer with a negative pitch would read in front
    // of it.
    ASSERT_EQ(e.EncodeImage(info, px.data() + (h - 1) * w * 3, &bits, 0), 0);
    std::vector<uint8_t> back(px.size());
    ASSERT_EQ(Decode(header, out.data_, Image(w, h, 1, 24), back), 0);
    for (int y = 0; y < h; ++y)
      EXPECT_TRUE(std::equal(back.begin() + y * w * 3, back.begin() + (y + 1) * w * 3,
                             px.begin() + (h - 1 - y) * w * 3));
    // The same encoder codes the same image to the same stream again.
    MemoryOutput again;
    MGLEncodeBitStream bits2(4096);
    bits2.AttachOutputStream(&again);
    // Called again without Initialize: adaptive trees and prediction lines must start afresh for
    // each image, or the second stream would differ.
    ASSERT_EQ(e.EncodeImage(info, px.data() + (h - 1) * w * 3, &bits2, 0), 0);
    EXPECT_EQ(again.data_, out.data_);
  }
  // A negative header height turns the decoder's lines over, not the encoder's.
  {
    // The image still has the positive height h and is accepted, so the encoder compares sizes by
    // magnitude. The decoder flag used below brings the lines back in the order of px.
    const ZRIImageInfo header = Header(kZRIArchitectureGamma, kZRIVersionLossless1, 1, 24, w, -h, 2);
    MGLImageEncoder e;
    ASSERT_EQ(e.Initialize(header), 0);
    int32_t result = -1;
    const std::vector<uint8_t> stream = Encode(e, Image(w, h, 1, 24), px, 0, &result);
    ASSERT_EQ(result, 0);
    std::vector<uint8_t> back(px.size());
    ASSERT_EQ(Decode(header, stream, Image(w, h, 1, 24), back, kZRIDecodeLineOrder), 0);
    EXPECT_EQ(back, px);
  }
  // Side by side: the record is twice as wide as the image information says.
  {
    const ZRIImageInfo header = Header(kZRIArchitectureArithmetic, kZRIVersionLossless2, 1, 24, w, h, 2);
    MGLImageEncoder e;
    ASSERT_EQ(e.Initialize(header), 0);
    MirelGL::MGLImageInfo info = Image(w / 2, h, 1 | MirelGL::formatFlagSideBySide, 24);
    // Image() worked out the line pitch for a width of 3, which is 9 bytes. The lines really hold
    // 6 pixels, so it is replaced by 18; the header likewise states the full width of 6.
    info.pitchLine = w * 3;
    int32_t result = -1;
    const std::vector<uint8_t> stream = Encode(e, info, px, 0, &result);
    ASSERT_EQ(result, 0);
    std::vector<uint8_t> back(px.size());
    ASSERT_EQ(Decode(header, stream, info, back), 0);
    EXPECT_EQ(back, px);
  }
}

// At degree 3 a single pixel sits in an 8 x 8 block, so the other 63 positions lie outside the
// image and must not disturb the result.
TEST(MGLImageEncoder, OnePixelImagesAndDifferenceFrames) {
  for (const auto& [format, bpp] : {std::pair{2u, 8u}, {1u, 24u}, {0x04000001u, 32u}}) {
    for (int32_t architecture : {kZRIArchitectureGamma, kZRIArchitectureHuffman, kZRIArchitectureArithmetic}) {
      const ZRIImageInfo header = Header(architecture, kZRIVersionLossless2, format, bpp, 1, 1, 3);
      MGLImageEncoder e;
      ASSERT_EQ(e.Initialize(header), 0);
      const std::vector<uint8_t> px = {0x81, 0x7F, 0x01, 0xFE};
      const MirelGL::MGLImageInfo info = Image(1, 1, format, bpp);
      int32_t result = -1;
      const std::vector<uint8_t> stream = Encode(e, info, px, 0, &result);
      ASSERT_EQ(result, 0);
      std::vector<uint8_t> back(4, 0);
      ASSERT_EQ(Decode(header, stream, info, back), 0);
      // The source has four bytes for all formats, of which bpp / 8 belong to the pixel: 1, 3 or
      // 4.
      EXPECT_TRUE(std::equal(back.begin(), back.begin() + bpp / 8, px.begin())) << architecture << " " << bpp;
    }
  }
  // A difference image coded losslessly and added by the decoder restores
  // the next frame from the previous one.
  const int32_t w = 9, h = 6;
  const std::vector<uint8_t> previous = Picture(w * h * 3, 7);
  const std::vector<uint8_t> next = Picture(w * h * 3, 8);
  std::vector<uint8_t> difference(next.size());
  // The difference wraps modulo 256 and the addition in the decoder wraps back: 10 - 250 is stored
  // as 16, and 250 + 16 gives 10 again. No range is lost, so the lossless coder can restore the
  // frame exactly.
  for (size_t i = 0; i < next.size(); ++i) difference[i] = static_cast<uint8_t>(next[i] - previous[i]);
  const ZRIImageInfo header = Header(kZRIArchitectureHuffman, kZRIVersionLossless2, 1, 24, w, h, 2);
  MGLImageEncoder e;
  ASSERT_EQ(e.Initialize(header), 0);
  int32_t result = -1;
  const std::vector<uint8_t> stream = Encode(e, Image(w, h, 1, 24), difference, 0, &result);
  ASSERT_EQ(result, 0);
  // The buffer must hold the previous frame on entry, because the decoder adds the differences to
  // what it finds there.
  std::vector<uint8_t> frame = previous;
  ASSERT_EQ(Decode(header, stream, Image(w, h, 1, 24), frame, kZRIDecodeDifference), 0);
  EXPECT_EQ(frame, next);
}

TEST(ImageEncodeParameter, DefaultsAndPresets) {
  const IMAGE_ENCODE_PARAMETER d;
  EXPECT_EQ(d.flags, 0u);
  EXPECT_EQ(d.lumaLowScale, 0.5f);
  EXPECT_EQ(d.chromaHighScale, 0.2f);
  EXPECT_EQ(d.lumaCoefficientLimit, 64);
  EXPECT_EQ(d.keyFrameThreshold, 288);
  EXPECT_EQ(d.bidirectionalFactor, 0.9f);
  EXPECT_EQ(d.maxCodedSize, 0);
  // Field offsets of the 64-byte record.
  EXPECT_EQ(offsetof(IMAGE_ENCODE_PARAMETER, lumaLowPass), 28u);
  EXPECT_EQ(offsetof(IMAGE_ENCODE_PARAMETER, keyFrameThreshold), 44u);
  // Offset 60 leaves four bytes for the last field of the record. A field inserted or resized
  // earlier would move these offsets.
  EXPECT_EQ(offsetof(IMAGE_ENCODE_PARAMETER, minCodedSize), 60u);

  IMAGE_ENCODE_PARAMETER p;
  // Starts as a lossless Huffman header with degree 2, so the checks below show that LoadPreset
  // rewrites version, transformation, coder and degree as well as its own record.
  ZRIImageInfo info = Header(kZRIArchitectureHuffman, kZRIVersionLossless2, 1, 24, 16, 16, 2);
  ASSERT_EQ(p.LoadPreset(3, &info), 0);
  EXPECT_EQ(p.flags, 1u);
  EXPECT_EQ(p.lumaLowScale, 0.15f);
  EXPECT_EQ(p.chromaLowScale, 0.1f);
  EXPECT_EQ(p.lumaMiddleScale, 0.04f);
  EXPECT_EQ(p.chromaMiddleScale, 0.025f);
  EXPECT_EQ(p.lumaHighScale, 0.02f);
  EXPECT_EQ(p.chromaHighScale, 0.01f);
  EXPECT_EQ(p.lumaLowPass, 1);
  EXPECT_EQ(p.chromaCoefficientLimit, 43);
  EXPECT_EQ(p.keyFrameThreshold, 320);
  EXPECT_EQ(p.forwardFactor, 1.2f);
  EXPECT_EQ(p.bidirectionalFactor, 0.85f);
  EXPECT_EQ(p.maxCodedSize, 8000);
  EXPECT_EQ(p.minCodedSize, 6000);
  EXPECT_EQ(info.version, 0x00020300u);
  EXPECT_EQ(info.transformation, kZRITransformDCT);
  EXPECT_EQ(info.architecture, kZRIArchitectureGamma);
  EXPECT_EQ(info.samplingFlags, kZRISamplingHalfChroma);
  EXPECT_EQ(info.blockingDegree, 3u);
  // Loaded over preset 3 on purpose: the sampling has to change back from half chroma to full, so
  // a preset may not rely on what the header held before.
  ASSERT_EQ(p.LoadPreset(0, &info), 0);
  EXPECT_EQ(p.chromaLowScale, 0.35f);
  EXPECT_EQ(info.samplingFlags, kZRISamplingFull);
  const IMAGE_ENCODE_PARAMETER before = p;
  EXPECT_EQ(p.LoadPreset(5, &info), 1);
  // A refused preset number must leave the record as it was, with no field half loaded.
  EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);

  // The encoder keeps what it is given.
  MGLImageEncoder e;
  e.SetEncodeParameter(before);
  EXPECT_EQ(std::memcmp(&e.EncodeParameter(), &before, sizeof before), 0);
}

}  // namespace
