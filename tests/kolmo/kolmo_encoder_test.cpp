// The old layer's ZRI encoder: its streams are the newer encoder's where
// the two agree, decode in the newer decoder and in KolmoDecoder; its own
// format test, bottom-up walk and lossy header bits.
#include "kolmo/kolmo_encoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "kolmo/kolmo_decoder.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_image_decoder.h"
#include "zri_test_images.h"
#include "tests/support/heap_balance.h"
#include "zsl/e_memory_file.h"
#include "zsl/kolmo_streams.h"

namespace kolmo_encoder_test {

using namespace Kolmo;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

class KolmoEncoderTest : public kolmo_test::TransformTablesTest {};

ZRIImageInfo Header(uint32_t transformation, int32_t architecture, uint32_t format, uint32_t bpp, int32_t w,
                    int32_t h) {
  return kolmo_test::CodecHeader(transformation, architecture, format, bpp, w, h);
}

// The vector is mutable because the same record serves both ways: the encoder reads its pixels,
// and in the round trip KolmoDecoder writes its output through it.
ZGL_IMAGE_INFO Zgl(const ZRIImageInfo& h, std::vector<uint8_t>& px) { return kolmo_test::PlainZgl(h, px); }

MirelGL::MGLImageInfo Image(const ZRIImageInfo& h) { return kolmo_test::PlainImage(h); }

std::vector<uint8_t> Picture(size_t bytes, uint32_t seed) { return kolmo_test::NoisyRamp(bytes, seed, 5, 3); }

// The old encoder's stream through a context into a memory file.
std::vector<uint8_t> OldEncode(KolmoEncoder& e, const ZRIImageInfo& h, std::vector<uint8_t>& px,
                               int32_t* result, uint32_t flags = 0) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), ZSL_SUCCESS);
  {
    // The inner scope destroys the context before the file buffer is read, so anything it still
    // does on destruction is already in the returned bytes. The result goes out through a pointer,
    // since callers also test calls that fail.
    KolmoEncodeContext context(4096);
    context.AttachFile(&file);
    *result = e.EncodeImage(Zgl(h, px), &context, flags);
  }
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Gives the reference stream. A pitchSign of -1 feeds the lines from last to first while
// Initialize still sees the header unchanged; a parameter, if given, is set after Initialize.
std::vector<uint8_t> NewerEncode(const ZRIImageInfo& h, const std::vector<uint8_t>& px, int32_t pitchSign = 1,
                                 const IMAGE_ENCODE_PARAMETER* parameter = nullptr) {
  MGLImageEncoder e;
  EXPECT_EQ(e.Initialize(h), 0);
  if (parameter) e.SetEncodeParameter(*parameter);
  MemoryOutput out;
  MGLEncodeBitStream bits(4096);
  bits.AttachOutputStream(&out);
  MirelGL::MGLImageInfo info = Image(h);
  const uint8_t* start = px.data();
  if (pitchSign < 0) {
    // Moves to the start of the last line before the pitch is negated. With 19 packed lines of 63
    // bytes that is offset 18 x 63 = 1134, and each step then goes back 63 bytes. info.height has
    // to be positive here, or the start would fall outside the pixels.
    start += static_cast<ptrdiff_t>(info.pitchLine) * (info.height - 1);
    info.pitchLine = -info.pitchLine;
  }
  EXPECT_EQ(e.EncodeImage(info, start, &bits, 0), 0);
  return out.data_;
}

TEST_F(KolmoEncoderTest, InitializeTakesColourAndGreyOnly) {
  // Bits 0x04000000 and 0x80000000 do not affect acceptance of formats 1 and 2, but 0x00010000
  // does. Depth is 24 throughout, even for grey, so Initialize does not reject a depth that fails
  // to match the format.
  const struct {
    uint32_t format;
    int32_t result;
  } cases[] = {{1, 0}, {2, 0}, {0x04000001, 0}, {0x80000002, 0}, {3, 1}, {0x04000003, 1}, {0, 1}, {0x00010001, 1}};
  for (uint32_t transformation : {kZRITransformLossless, kZRITransformDCT}) {
    for (const auto& c : cases) {
      // A fresh encoder for each case keeps an earlier accepted header from influencing the next
      // result.
      KolmoEncoder e;
      EXPECT_EQ(e.Initialize(Header(transformation, kZRIArchitectureGamma, c.format, 24, 16, 16)), c.result)
          << std::hex << c.format;
    }
  }
}

// Positive heights code as the newer encoder; negative ones from the last
// line, as the newer encoder does over a turned image. Every stream decodes
// back in the newer decoder and in KolmoDecoder.
TEST_F(KolmoEncoderTest, StreamsAreTheNewerEncodersAndDecode) {
  const struct {
    uint32_t transformation;
    int32_t architecture;
    uint32_t format;
    uint32_t bpp;
  } kinds[] = {
      {kZRITransformLossless, kZRIArchitectureGamma, 1, 24},      {kZRITransformLossless, kZRIArchitectureHuffman, 2, 8},
      {kZRITransformLossless, kZRIArchitectureArithmetic, 0x04000001, 32}, {kZRITransformDCT, 0, 1, 24},
      {kZRITransformLOT, 0, 2, 8},                                 {kZRITransformLOT, 0, 0x04000001, 32},
  };
  for (const auto& k : kinds) {
    for (int32_t sign : {1, -1}) {
      // Neither side is a multiple of 8 (21 = 2 x 8 + 5, 19 = 2 x 8 + 3), so partly filled blocks
      // occur at both edges.
      const int32_t w = 21, hh = 19;
      const ZRIImageInfo h = Header(k.transformation, k.architecture, k.format, k.bpp, w, hh * sign);
      // The size uses the unsigned line count hh, as a negative height describes the same number
      // of bytes.
      std::vector<uint8_t> px = Picture(size_t{w} * hh * (k.bpp / 8), k.bpp);
      KolmoEncoder e;
      ASSERT_EQ(e.Initialize(h), 0);
      int32_t result = -1;
      std::vector<uint8_t> stream = OldEncode(e, h, px, &result);
      ASSERT_EQ(result, 0);
      // Neither encoder is given a parameter, so this also requires their defaults to agree.
      EXPECT_EQ(stream, NewerEncode(h, px, sign)) << k.transformation << " " << k.bpp << " " << sign;

      // The newer decoder puts a negative height's first line last.
      MGLImageDecoder newer;
      newer.SetProcessorCount(1);
      ASSERT_EQ(newer.Initialize(h), 0);
      MemoryInput in(stream);
      MGLDecodeBitStream bits(4096);
      bits.AttachInputStream(&in);
      std::vector<uint8_t> viaNewer(px.size(), 0);
      ASSERT_EQ(newer.DecodeImage(Image(h), viaNewer.data(), &bits, 0), 0);

      KolmoDecoder old;
      // Two processors here against one in the newer decoder: the pixels must not depend on how
      // the work is divided.
      old.SetProcessorCount(2);
      ASSERT_EQ(old.Initialize(h), 0);
      EMemoryFile file;
      file.Attach(stream.data(), static_cast<uint32_t>(stream.size()));
      KolmoDecodeContext context;
      context.AttachFile(&file);
      std::vector<uint8_t> viaOld(px.size(), 0);
      ASSERT_EQ(old.DecodeImage(Zgl(h, viaOld), &context, 0), 0);
      // Lossless streams must return the source exactly. Lossy ones cannot, so there the two
      // decoders are held to each other, bit for bit.
      if (k.transformation == kZRITransformLossless) {
        EXPECT_EQ(viaNewer, px);
        EXPECT_EQ(viaOld, px);
      } else {
        EXPECT_EQ(viaOld, viaNewer);
      }
    }
  }
}

TEST_F(KolmoEncoderTest, LossyHeaderWordBits) {
  const struct {
    uint32_t flags;
    uint32_t bits;
  } cases[] = {{0, 0}, {1, 0x40000}, {2, 0x80000}, {3, 0x40000}};
  // The word 0xC0000 masks exists in lossy streams, hence the DCT header. Flag 1 takes precedence:
  // with flags 3 the result is 0x40000, as for 1 alone, not both bits.
  const ZRIImageInfo h = Header(kZRITransformDCT, 0, 1, 24, 16, 16);
  for (const auto& c : cases) {
    std::vector<uint8_t> px = Picture(16 * 16 * 3, 5);
    KolmoEncoder e;
    ASSERT_EQ(e.Initialize(h), 0);
    // One record, changed only in its flags, goes to both encoders, so its other fields cannot
    // cause a difference.
    IMAGE_ENCODE_PARAMETER p;
    p.flags = c.flags;
    e.SetEncodeParameter(p);
    int32_t result = -1;
    const std::vector<uint8_t> stream = OldEncode(e, h, px, &result);
    ASSERT_EQ(result, 0);
    ASSERT_GE(stream.size(), 4u);
    // The stream's first four bytes form the word with the highest byte first, which puts the mask
    // 0xC0000 in stream[1] as 0x0C.
    const uint32_t word = (uint32_t{stream[0]} << 24) | (uint32_t{stream[1]} << 16) | (uint32_t{stream[2]} << 8) | stream[3];
    EXPECT_EQ(word & 0xC0000, c.bits) << c.flags;
    // Apart from that bit, the stream is the newer encoder's.
    std::vector<uint8_t> newer = NewerEncode(h, px, 1, &p);
    // Takes over the whole second byte, not just the two bits; all other bytes and the length must
    // still match.
    newer[1] = stream[1];
    EXPECT_EQ(stream, newer) << c.flags;
  }
}

TEST_F(KolmoEncoderTest, BadCallsFail) {
  const ZRIImageInfo h = Header(kZRITransformLossless, kZRIArchitectureGamma, 1, 24, 8, 8);
  // 192 bytes are 8 x 8 pixels of three bytes, enough for the 24-bit image further down as well.
  std::vector<uint8_t> px = Picture(192, 1);
  KolmoEncoder uninitialised;
  int32_t result = -1;
  OldEncode(uninitialised, h, px, &result);
  EXPECT_EQ(result, 1);
  KolmoEncoder e;
  ASSERT_EQ(e.Initialize(h), 0);
  // A missing context is reported as result 1 even though the encoder is initialised and the image
  // is valid.
  EXPECT_EQ(e.EncodeImage(Zgl(h, px), nullptr, 0), 1);
  // A 16-bit image has three planes; a grey header has one.
  ZRIImageInfo grey = Header(kZRITransformLossless, kZRIArchitectureGamma, 2, 8, 8, 8);
  KolmoEncoder g;
  ASSERT_EQ(g.Initialize(grey), 0);
  // Only the depth changes and the format stays grey, so the mismatch comes to light in
  // EncodeImage, against the header g was initialised with.
  ZRIImageInfo wide = grey;
  wide.bitsPerPixel = 24;
  // result still holds 1 from the first call, but OldEncode assigns it on every call, so the check
  // below sees this call's value.
  OldEncode(g, wide, px, &result);
  EXPECT_EQ(result, 1);
}

}  // namespace
