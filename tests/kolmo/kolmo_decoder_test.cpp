// The old layer's ZRI decoder: streams of the newer encoder give the newer
// decoder's pixels, with and without the preload thread; its own rules
// (formats, restoration codes, difference frames from a reference, progress
// per block) and its failures.
#include "kolmo/kolmo_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_image_decoder.h"
#include "kolmo/mgl_image_encoder.h"
#include "kolmo/zgl_image.h"
#include "kolmo/zri_lossless_restore.h"
#include "zri_test_images.h"
#include "tests/support/heap_balance.h"
#include "zsl/e_memory_file.h"
#include "zsl/kolmo_streams.h"

namespace kolmo_decoder_test {

using namespace Kolmo;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

// Pixels made by Picture go through Encode into a byte stream, which NewerDecode and OldDecode
// then turn back into pixels for comparison. The newer decoder's output is the yardstick in the
// lossy tests, since a lossy stream need not give back its source. The helpers that encode and
// decode take the same header, so the sizes and formats of encoder, decoder and destination agree
// unless a test changes one on purpose. Where a test sets a processor count, it does so before
// Initialize.
class KolmoDecoderTest : public kolmo_test::TransformTablesTest {};

ZRIImageInfo Header(uint32_t transformation, int32_t architecture, uint32_t format, uint32_t bpp, int32_t w,
                    int32_t h) {
  return kolmo_test::CodecHeader(transformation, architecture, format, bpp, w, h);
}

MirelGL::MGLImageInfo Image(const ZRIImageInfo& h) { return kolmo_test::PlainImage(h); }

// The result refers to px's own storage, which is how OldDecode's output lands in the caller's
// vector; px must stay alive and keep its size while the result is in use.
ZGL_IMAGE_INFO Zgl(const ZRIImageInfo& h, std::vector<uint8_t>& px) { return kolmo_test::PlainZgl(h, px); }

std::vector<uint8_t> Picture(size_t bytes, uint32_t seed) { return kolmo_test::NoisyRamp(bytes, seed, 7, 5); }

// The checks are EXPECT, not ASSERT, because gtest's ASSERT macros need a function returning void.
// A failed encode is therefore reported and whatever was written so far is still returned.
std::vector<uint8_t> Encode(const ZRIImageInfo& h, const std::vector<uint8_t>& px, uint32_t flags = 0) {
  MGLImageEncoder e;
  EXPECT_EQ(e.Initialize(h), 0);
  MemoryOutput out;
  MGLEncodeBitStream bits(4096);
  bits.AttachOutputStream(&out);
  EXPECT_EQ(e.EncodeImage(Image(h), px.data(), &bits, flags), 0);
  return out.data_;
}

// The newer decoder's pixels, starting from fill.
std::vector<uint8_t> NewerDecode(const ZRIImageInfo& h, const std::vector<uint8_t>& stream,
                                 const std::vector<uint8_t>& fill, uint32_t flags = 0) {
  MGLImageDecoder d;
  d.SetProcessorCount(1);
  EXPECT_EQ(d.Initialize(h), 0);
  MemoryInput in(stream);
  MGLDecodeBitStream bits(4096);
  bits.AttachInputStream(&in);
  // Decoding into a copy of fill keeps bytes the decoder leaves alone comparable with an old
  // decoder that started from the same fill.
  std::vector<uint8_t> px = fill;
  EXPECT_EQ(d.DecodeImage(Image(h), px.data(), &bits, flags), 0);
  return px;
}

// Decodes stream into px with a context over a memory file.
int32_t OldDecode(KolmoDecoder& d, const ZRIImageInfo& h, std::vector<uint8_t>& stream, std::vector<uint8_t>& px,
                  uint32_t flags = 0, KolmoDecodeContext* context = nullptr) {
  EMemoryFile file;
  file.Attach(stream.data(), static_cast<uint32_t>(stream.size()));
  KolmoDecodeContext own;
  KolmoDecodeContext* c = context ? context : &own;
  c->AttachFile(&file);
  const int32_t r = d.DecodeImage(Zgl(h, px), c, flags);
  // A context given by the caller outlives the file on this stack frame, so it must let go of the
  // file before the return. The result is saved first, and the detach happens for failed decodes
  // too.
  c->AttachFile(nullptr);
  return r;
}

// The accepted and refused values fit a rule in which the top byte is ignored and the low 24 bits
// must be 1 or 2: 0xFF000001 passes, while 0x00010001 fails because its extra bit lies below the
// top byte.
TEST_F(KolmoDecoderTest, InitializeTakesColourAndGreyOnly) {
  const struct {
    uint32_t format;
    int32_t result;
  } cases[] = {{1, 0}, {2, 0}, {0x04000001, 0}, {0xFF000001, 0}, {0x01000002, 0}, {3, 1}, {0x04000003, 1},
               {0, 1},  {4, 1}, {0x00010001, 1}};
  for (const auto& c : cases) {
    KolmoDecoder d;
    EXPECT_EQ(d.Initialize(Header(kZRITransformLossless, kZRIArchitectureGamma, c.format, 24, 8, 8)), c.result)
        << std::hex << c.format;
  }
  // The first lossless version has no outside model for Huffman and
  // arithmetic operation codes.
  for (int32_t architecture : {kZRIArchitectureHuffman, kZRIArchitectureArithmetic}) {
    ZRIImageInfo h = Header(kZRITransformLossless, architecture, 1, 24, 8, 8);
    // The version is changed after Header has filled in the rest, so the refusal comes from this
    // version together with the architecture.
    h.version = kZRIVersionLossless1;
    KolmoDecoder d;
    EXPECT_EQ(d.Initialize(h), 1) << architecture;
  }
}

// 13 by 7 is no multiple of the 4-pixel block in either direction (13 = 3 * 4 + 1, 7 = 4 + 3), so
// partial blocks at the right and bottom edges are covered too.
TEST_F(KolmoDecoderTest, LosslessStreamsDecodeAsInTheNewerDecoder) {
  const struct {
    uint32_t format;
    uint32_t bpp;
  } kinds[] = {{2, 8}, {1, 8}, {1, 24}, {1, 32}, {0x04000001, 32}};
  for (int32_t architecture : {kZRIArchitectureGamma, kZRIArchitectureHuffman, kZRIArchitectureArithmetic}) {
    for (const auto& k : kinds) {
      for (int32_t sign : {1, -1}) {
        const ZRIImageInfo h = Header(kZRITransformLossless, architecture, k.format, k.bpp, 13, 7 * sign);
        // The byte count uses the plain 7, as a negative height would wrap in size_t. The seed is
        // unsigned arithmetic, so adding -1 wraps round to one less: 8 bits per pixel gives seeds
        // 9 and 7.
        const std::vector<uint8_t> px = Picture(size_t{13} * 7 * (k.bpp / 8), k.bpp + sign);
        std::vector<uint8_t> stream = Encode(h, px);
        // A fill other than zero makes an untouched byte recognisable, which the fourth-byte check
        // below relies on.
        const std::vector<uint8_t> fill(px.size(), 0x5A);
        // The encoder walks the image top-down; line order turns a negative
        // height's lines back.
        const uint32_t order = sign < 0 ? kZRIDecodeLineOrder : 0;
        const std::vector<uint8_t> newer = NewerDecode(h, stream, fill, order);
        KolmoDecoder d;
        ASSERT_EQ(d.Initialize(h), 0);
        std::vector<uint8_t> back = fill;
        ASSERT_EQ(OldDecode(d, h, stream, back, order), 0) << architecture << " " << k.bpp;
        if (k.format == 1 && k.bpp == 32) {
          // The fourth byte is left alone; the rest is the newer decoder's.
          for (size_t i = 0; i < back.size(); ++i) {
            if (i % 4 == 3)
              EXPECT_EQ(back[i], 0x5A);
            else
              EXPECT_EQ(back[i], newer[i]) << i;
          }
        } else {
          EXPECT_EQ(back, newer) << architecture << " " << k.bpp << " " << sign;
          // Lossless also means equal to the source, which guards against both decoders sharing
          // the same mistake.
          EXPECT_EQ(back, px) << architecture << " " << k.bpp << " " << sign;
        }
      }
    }
  }
}

// Lossy streams of the newer encoder, both transforms, grey and colour,
// with and without the preload thread.
TEST_F(KolmoDecoderTest, LossyStreamsDecodeAsInTheNewerDecoder) {
  const struct {
    uint32_t format;
    uint32_t bpp;
  } kinds[] = {{2, 8}, {1, 24}, {0x04000001, 32}};
  for (uint32_t transformation : {kZRITransformDCT, kZRITransformLOT}) {
    for (const auto& k : kinds) {
      for (uint32_t processors : {1u, 2u}) {
        // These must stay const with constant initialisers: size_t{w} is a narrowing conversion
        // from a signed type, allowed just because the value is a known non-negative constant.
        const int32_t w = 37, hh = 53;
        const ZRIImageInfo h = Header(transformation, 0, k.format, k.bpp, w, hh);
        const std::vector<uint8_t> px = Picture(size_t{w} * hh * (k.bpp / 8), 3);
        std::vector<uint8_t> stream = Encode(h, px);
        const std::vector<uint8_t> fill(px.size(), 0);
        const std::vector<uint8_t> newer = NewerDecode(h, stream, fill);
        KolmoDecoder d;
        d.SetProcessorCount(processors);
        ASSERT_EQ(d.Initialize(h), 0);
        // Declared outside the pass loop so the second pass meets a context that has already been
        // used.
        KolmoDecodeContext context;
        // Twice through one context: the thread and its event carry over.
        for (int pass = 0; pass < 2; ++pass) {
          std::vector<uint8_t> back = fill;
          ASSERT_EQ(OldDecode(d, h, stream, back, 0, &context), 0) << transformation << " " << k.bpp;
          EXPECT_EQ(back, newer) << transformation << " " << k.bpp << " " << processors;
        }
        // OldDecode has detached the file by now, so this also shows that the thread outlasts the
        // detach.
        EXPECT_EQ(context.IsPreloading(), processors >= 2);
        EXPECT_EQ(d.BlocksDone(), d.BlocksInAll());
        // Without this, a decoder that counted no blocks at all would pass the line above as 0 ==
        // 0.
        EXPECT_GT(d.BlocksInAll(), 0u);
      }
    }
  }
}

TEST_F(KolmoDecoderTest, LossyStreamCutShortFailsWithTheThread) {
  const ZRIImageInfo h = Header(kZRITransformDCT, 0, 1, 24, 64, 64);
  const std::vector<uint8_t> px = Picture(size_t{64} * 64 * 3, 9);
  const std::vector<uint8_t> whole = Encode(h, px);
  for (uint32_t processors : {1u, 2u}) {
    // The cuts leave a quarter, half, and all but eight bytes, so the data runs out at different
    // depths of the frame. With two processors the failure must still come back as 1 and the local
    // context must still shut down.
    for (size_t keep : {whole.size() / 4, whole.size() / 2, whole.size() - 8}) {
      std::vector<uint8_t> stream(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(keep));
      KolmoDecoder d;
      d.SetProcessorCount(processors);
      ASSERT_EQ(d.Initialize(h), 0);
      std::vector<uint8_t> back(px.size(), 0);
      EXPECT_EQ(OldDecode(d, h, stream, back), 1) << keep;
    }
  }
}

// Old rule: code 0 records the column buffer; scan tables apply to every
// code; only bit 7 asks for the vertical step.
TEST_F(KolmoDecoderTest, RestorationCodesOfTheOldRule) {
  const uint32_t edge = 2, channels = 1;
  // Four entries per table: edge * edge * channels = 2 * 2 * 1.
  std::vector<uint32_t> scan(kZRIScanTableCount * 4);
  zriBuildScanTables(scan.data(), channels, edge);
  // Read as rows 1 2 and 3 4. Code 0x40 sums along rows: 1, 1+2=3 and 3, 3+4=7; the newer rule
  // then adds the row above, giving 3+1=4 and 7+3=10. Code 0x80 sums down the columns: 3+1=4 and
  // 4+2=6.
  const uint8_t symbols[4] = {1, 2, 3, 4};
  const struct {
    uint32_t op;
    uint8_t previous[4];
    uint8_t newer[4];
  } cases[] = {
      {0x00, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {0x10, {1, 3, 2, 4}, {1, 3, 3, 7}},      // transposed; the newer one adds the line above
      {0x40, {1, 3, 3, 7}, {1, 3, 4, 10}},     // horizontal only in the old rule
      {0x80, {1, 2, 4, 6}, {1, 2, 4, 6}},      // vertical
      {0xC0, {1, 3, 4, 10}, {1, 3, 4, 10}},    // both
  };
  for (const auto& c : cases) {
    // The neighbour buffers start at zero for each case, so nothing carried over from another
    // block changes the sums.
    uint8_t a[4], column[2] = {0, 0}, line[2] = {0, 0};
    zriRestoreLosslessBlockPrevious(c.op, symbols, a, scan.data(), column, line, channels, edge);
    // Copied into vectors because EXPECT_EQ on plain arrays would compare their addresses.
    EXPECT_EQ(std::vector<uint8_t>(a, a + 4), std::vector<uint8_t>(c.previous, c.previous + 4)) << c.op;
    // a[1] is the last pixel of the first row, the one the block to the right continues from; for
    // code 0 it is the bare symbol 2.
    EXPECT_EQ(column[0], a[1]) << "column buffer of code " << c.op;
    uint8_t b[4], column2[2] = {0, 0}, line2[2] = {0, 0};
    zriRestoreLosslessBlock(c.op, symbols, b, scan.data(), column2, line2, channels, edge);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>(c.newer, c.newer + 4)) << c.op;
  }
}

TEST_F(KolmoDecoderTest, LosslessDifferenceFrameCopiesItsReferenceOnce) {
  const int32_t w = 9, hh = 6;
  for (int32_t sign : {1, -1}) {
    const ZRIImageInfo h = Header(kZRITransformLossless, kZRIArchitectureHuffman, 1, 24, w, hh * sign);
    const std::vector<uint8_t> diff = Picture(size_t{w} * hh * 3, 4);
    std::vector<uint8_t> stream = Encode(h, diff);
    std::vector<uint8_t> reference = Picture(diff.size(), 77);
    KolmoDecoder d;
    ASSERT_EQ(d.Initialize(h), 0);
    // Both ref and the pixels behind it stay in scope until the decodes of this round are over.
    const ZGL_IMAGE_INFO ref = Zgl(h, reference);
    d.SetReferenceImages(&ref, nullptr);
    // The first frame must come out as reference plus difference, so any 0xEE leaking into the
    // sums shows that the destination was used instead of the reference.
    std::vector<uint8_t> out(diff.size(), 0xEE);
    const uint32_t flags = kZRIDecodeDifference | (sign < 0 ? kZRIDecodeLineOrder : 0);
    ASSERT_EQ(OldDecode(d, h, stream, out, flags), 0);
    // Sums wrap at 256: 200 + 100 gives 44. The cast is needed because the addition is done in
    // int.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], uint8_t(reference[i] + diff[i])) << i;
    // No new reference: the next frame adds to what the destination holds.
    const std::vector<uint8_t> before = out;
    // A reference applied again would give the first result once more; the expected value is the
    // reference plus twice the difference.
    ASSERT_EQ(OldDecode(d, h, stream, out, flags), 0);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], uint8_t(before[i] + diff[i])) << i;
  }
}

TEST_F(KolmoDecoderTest, OneProcessorStartsNoThread) {
  const ZRIImageInfo h = Header(kZRITransformDCT, 0, 2, 8, 40, 40);
  std::vector<uint8_t> stream = Encode(h, Picture(1600, 2));
  for (uint32_t processors : {1u, 2u, 8u}) {
    KolmoDecoder d;
    d.SetProcessorCount(processors);
    ASSERT_EQ(d.Initialize(h), 0);
    KolmoDecodeContext context;
    std::vector<uint8_t> back(1600);
    ASSERT_EQ(OldDecode(d, h, stream, back, 0, &context), 0);
    EXPECT_EQ(context.IsPreloading(), processors >= 2) << processors;
  }
}

// The callback gets this object back as an integer, so the log must stay in place while frames are
// decoded.
struct ProgressLog {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  uintptr_t owner = 0;
  uint32_t stopAt = 0;
  static int32_t Record(uintptr_t self, uintptr_t owner, uint32_t done, uint32_t total) {
    auto* log = reinterpret_cast<ProgressLog*>(self);
    log->owner = owner;
    log->calls.emplace_back(done, total);
    // The call is logged before this test, so the stopping call is counted: with stopAt 3 the log
    // holds three entries. Zero lets decoding go on; the 7 ends it and becomes DecodeImage's
    // result.
    return log->stopAt != 0 && done == log->stopAt ? 7 : 0;
  }
};

// Partial blocks count as whole ones: 13 by 7 in 4-pixel blocks is 4 * 2. For 40 by 20, the DCT
// count of 3 * 2 fits 16-pixel blocks, and the lapped transform needs one more column.
TEST_F(KolmoDecoderTest, ProgressCallbackCountsBlocks) {
  const struct {
    const char* name;
    ZRIImageInfo header;
    uint32_t blocks;
  } cases[] = {
      {"lossless 4x4 blocks", Header(kZRITransformLossless, kZRIArchitectureGamma, 1, 24, 13, 7), 4 * 2},
      {"DCT", Header(kZRITransformDCT, 0, 1, 24, 40, 20), 3 * 2},
      {"lapped", Header(kZRITransformLOT, 0, 2, 8, 40, 20), 4 * 2},
  };
  for (const auto& c : cases) {
    const ZRIImageInfo& h = c.header;
    // One size serves all the cases: 2400 bytes cover the largest picture, and the smaller ones
    // use just the front.
    std::vector<uint8_t> stream = Encode(h, Picture(size_t{40} * 20 * 3, 1));
    for (uint32_t stopAt : {0u, 3u}) {
      ZGLImage image;
      ProgressLog log;
      log.stopAt = stopAt;
      image.SetProgressCallback(&ProgressLog::Record, reinterpret_cast<uintptr_t>(&log));
      image.SetOwnerValue(0x1234);
      // The callback is set on the image, so the decoder has to be the one built on that image; a
      // plain KolmoDecoder is given no callback here.
      ZGLImage::ZGLImageDecoder d(&image);
      ASSERT_EQ(d.Initialize(h), 0);
      std::vector<uint8_t> back(size_t{40} * 20 * 3);
      EXPECT_EQ(OldDecode(d, h, stream, back), stopAt ? 7 : 0) << c.name;
      const uint32_t expected = stopAt ? stopAt : c.blocks;
      ASSERT_EQ(log.calls.size(), expected) << c.name;
      // The count starts at 1 and the total stays the same even in a stopped frame: DCT stopped at
      // 3 gives (1,6), (2,6), (3,6).
      for (uint32_t i = 0; i < expected; ++i) EXPECT_EQ(log.calls[i], std::make_pair(i + 1, c.blocks)) << c.name;
      EXPECT_EQ(log.owner, 0x1234u);
    }
  }
}

// A lossy frame ended by its progress callback while the preload thread
// decodes ahead: the next frame through the same context decodes whole.
TEST_F(KolmoDecoderTest, EndedFrameLeavesTheContextUsable) {
  const ZRIImageInfo h = Header(kZRITransformDCT, 0, 1, 24, 48, 64);
  std::vector<uint8_t> stream = Encode(h, Picture(size_t{48} * 64 * 3, 6));
  const std::vector<uint8_t> fill(size_t{48} * 64 * 3, 0);
  const std::vector<uint8_t> newer = NewerDecode(h, stream, fill);
  ZGLImage image;
  ProgressLog log;
  image.SetProgressCallback(&ProgressLog::Record, reinterpret_cast<uintptr_t>(&log));
  ZGLImage::ZGLImageDecoder d(&image);
  d.SetProcessorCount(2);
  ASSERT_EQ(d.Initialize(h), 0);
  KolmoDecodeContext context;
  // The full frame comes last, so it runs on a context left early twice, once after four blocks
  // and once after the first. The log is not cleared between frames, so its calls add up.
  for (uint32_t stopAt : {4u, 1u, 0u}) {
    log.stopAt = stopAt;
    std::vector<uint8_t> back = fill;
    EXPECT_EQ(OldDecode(d, h, stream, back, 0, &context), stopAt ? 7 : 0);
    if (stopAt == 0) {
      EXPECT_EQ(back, newer);
    }
  }
  EXPECT_TRUE(context.IsPreloading());
}

TEST_F(KolmoDecoderTest, BadCallsFail) {
  const ZRIImageInfo h = Header(kZRITransformLossless, kZRIArchitectureGamma, 1, 24, 8, 8);
  std::vector<uint8_t> stream = Encode(h, Picture(192, 1));
  std::vector<uint8_t> px(192);
  // Never initialised, yet given a good stream and destination, so the missing Initialize is the
  // one thing that can fail.
  KolmoDecoder uninitialised;
  EXPECT_EQ(OldDecode(uninitialised, h, stream, px), 1);
  KolmoDecoder d;
  ASSERT_EQ(d.Initialize(h), 0);
  EXPECT_EQ(d.DecodeImage(Zgl(h, px), nullptr, 0), 1);
  // 16-bit destinations need three planes; a grey image has one.
  const ZRIImageInfo grey = Header(kZRITransformLossless, kZRIArchitectureGamma, 2, 8, 8, 8);
  std::vector<uint8_t> greyStream = Encode(grey, Picture(64, 1));
  KolmoDecoder g;
  ASSERT_EQ(g.Initialize(grey), 0);
  ZRIImageInfo wide = grey;
  // Just the destination is described as 24-bit; the decoder and the stream keep the 8-bit grey
  // header. The output has 64 * 3 = 192 bytes to match.
  wide.bitsPerPixel = 24;
  std::vector<uint8_t> out(192);
  EXPECT_EQ(OldDecode(g, wide, greyStream, out), 1);
  std::vector<uint8_t> empty;
  // Uses the initialised decoder with a good destination, so the failure comes from a stream of
  // zero bytes.
  EXPECT_EQ(OldDecode(d, h, empty, px), 1);
}

}  // namespace
