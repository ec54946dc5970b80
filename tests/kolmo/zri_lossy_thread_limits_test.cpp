// The lossy ZRI encoder and decoder at the edges of their row workers: any
// processor count (none, one, more than the rows, a count read from a
// negative number) codes the one-thread stream for images of one
// macroblock row or column, odd sizes and very wide rows, and difference
// frames whose analysis runs as a wavefront; headers whose buffers would
// pass the cap are refused; a callback that stops a threaded encode leaves
// nothing written, no heap block and the workers idle, and the next encode
// is whole; an encoder initialised for one shape after another, and a
// movie frame coder analysing frames of changing shape, code what fresh
// ones code; two encoders on two threads at once code their single-run
// streams; the decoder's block callback comes for every row, in order, on
// the threaded path as on the one-thread path; callbacks that delete, set
// up again, encode or decode with their own coder are safe; a deferred
// movie frame of another size shows no earlier frame's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "kolmo/mgl_image_decoder.h"
#include "kolmo/mgl_image_encoder.h"
#include "kolmo/zri_frame_analysis.h"
#include "kolmo/zri_lossy_encode.h"
#include "kolmo/zri_media_frame_encoder.h"
#include "system/s_memory_file.h"
#include "system/s_parallel_procedure.h"
#include "kolmo/mgl_media_file_writer.h"
#include "system/s_procedure.h"
#include "system/s_smart_buffer.h"
#include "system/s_system.h"
#include "system/s_thread.h"
#include "tests/kolmo/zri_test_images.h"
#include "tests/support/eventually.h"
#include "zsl/kolmo_streams.h"

namespace zri_lossy_thread_limits_test {

using namespace Kolmo;
using kolmo_test::MemoryOutput;

using LossyThreadLimits = kolmo_test::StockThreadsTest;

// Seeded waves and noise, channels bytes a pixel; shift moves the waves.
std::vector<uint8_t> Picture(int32_t w, int32_t h, uint32_t channels, uint32_t seed, int shift = 0) {
  std::vector<uint8_t> p(size_t(w) * h * channels);
  uint32_t x = seed;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t i = 0; i < w; ++i)
      for (uint32_t c = 0; c < channels; ++c) {
        x = x * 1103515245u + 12345u;
        const double wave = 90 * std::sin((i + shift) * 0.13 + c) * std::cos(y * 0.09 - c * 0.5);
        p[(size_t(y) * w + i) * channels + c] = uint8_t(int(128 + wave) + int((x >> 16) & 15) - 8);
      }
  return p;
}

struct Shape {
  const char* what;
  int32_t w, h;
  uint32_t channels;
  uint32_t transformation;
  uint32_t sampling;
  bool difference;  // analysed against a shifted picture first
  int32_t targetBytes = 0;  // rate control around this size; 0: none
};

ZRIImageInfo Header(const Shape& s) {
  const uint32_t format =
      s.channels == 1 ? MirelGL::formatGray : (s.channels == 4 ? MirelGL::formatARGB : MirelGL::formatRGB);
  ZRIImageInfo i = kolmo_test::CodecHeader(s.transformation, kZRIArchitectureGamma, format, s.channels * 8, s.w, s.h);
  i.samplingFlags = s.sampling;
  return i;
}

IMAGE_ENCODE_PARAMETER Parameter(const Shape& s) {
  IMAGE_ENCODE_PARAMETER p;
  if (s.targetBytes != 0) {
    p.maxCodedSize = s.targetBytes + s.targetBytes / 8;
    p.minCodedSize = s.targetBytes - s.targetBytes / 8;
  }
  return p;
}

// Codes one picture of the shape with an initialised encoder (analysing
// it first for a difference frame); the stream, empty when a call failed.
std::vector<uint8_t> Code(MGLImageEncoder& e, const Shape& s, uint32_t seed, int32_t* result = nullptr) {
  const ZRIImageInfo h = Header(s);
  e.SetEncodeParameter(Parameter(s));
  std::vector<uint8_t> pixels = Picture(s.w, s.h, s.channels, seed);
  uint32_t flags = 0;
  if (s.difference) {
    std::vector<uint8_t> previous = Picture(s.w, s.h, s.channels, seed, 5);
    MirelGL::MGLImageBuffer cur, prev;
    cur.info = prev.info = kolmo_test::PlainImage(h);
    cur.pixels = pixels.data();
    prev.pixels = previous.data();
    int32_t change = 0;
    if (e.AnalyzeDifferentialFrame(&cur, &prev, &change) != 0) return {};
    flags = kZRIEncodeDifference;
  }
  MemoryOutput out;
  MGLEncodeBitStream bits(4096);
  bits.AttachOutputStream(&out);
  const int32_t r = e.EncodeImage(kolmo_test::PlainImage(h), pixels.data(), &bits, flags);
  if (result != nullptr) *result = r;
  if (r != 0) return {};
  return out.data_;
}

std::vector<uint8_t> CodeFresh(const Shape& s, uint32_t processors, uint32_t seed) {
  MGLImageEncoder e;
  e.SetProcessorCount(processors);
  if (e.Initialize(Header(s)) != 0) return {};
  return Code(e, s, seed);
}

// Rows of one macroblock, rows of two, one row, one column, very wide,
// sizes no multiple of 8 or 16, both transforms and samplings, grey and
// alpha, rate control, difference frames through the wavefront.
const Shape kShapes[] = {
    {"1 x 1", 1, 1, 3, kZRITransformDCT, kZRISamplingHalfChroma, false},
    {"1 x 1 lapped", 1, 1, 3, kZRITransformLOT, kZRISamplingHalfChroma, false},
    {"1 x 200", 1, 200, 3, kZRITransformDCT, kZRISamplingFull, false},
    {"200 x 1", 200, 1, 3, kZRITransformDCT, kZRISamplingHalfChroma, false},
    {"1 x 90 lapped", 1, 90, 4, kZRITransformLOT, kZRISamplingHalfChroma, false, 300},
    {"9 x 300, one macroblock a row", 9, 300, 3, kZRITransformDCT, kZRISamplingHalfChroma, false, 1500},
    {"17 x 130, two a row", 17, 130, 1, kZRITransformDCT, kZRISamplingFull, false},
    {"33 x 17", 33, 17, 4, kZRITransformDCT, kZRISamplingFull, false},
    {"900 x 40, very wide", 900, 40, 3, kZRITransformDCT, kZRISamplingHalfChroma, false, 6000},
    {"difference 1 x 1", 1, 1, 4, kZRITransformDCT, kZRISamplingHalfChroma, true},
    {"difference 16 x 300, one a row", 16, 300, 3, kZRITransformDCT, kZRISamplingHalfChroma, true},
    {"difference 30 x 200, two a row", 30, 200, 4, kZRITransformDCT, kZRISamplingFull, true},
    {"difference 1000 x 33, very wide", 1000, 33, 3, kZRITransformDCT, kZRISamplingHalfChroma, true},
    {"difference 45 x 1", 45, 1, 3, kZRITransformDCT, kZRISamplingHalfChroma, true},
    {"difference on a lapped header", 70, 50, 3, kZRITransformLOT, kZRISamplingHalfChroma, true},
};

TEST_F(LossyThreadLimits, AnyProcessorCountCodesTheOneThreadStream) {
  const uint32_t negative = static_cast<uint32_t>(-1);
  for (const Shape& s : kShapes) {
    const std::vector<uint8_t> plain = CodeFresh(s, 1, 41);
    ASSERT_FALSE(plain.empty()) << s.what;
    for (uint32_t processors : {0u, 2u, 3u, 1000u, negative}) {
      MGLImageEncoder e;
      e.SetProcessorCount(processors);
      ASSERT_EQ(e.Initialize(Header(s)), 0) << s.what << ", " << processors;
      // Never more workers than rows or than the parallel loop has contexts.
      const size_t workers = e.LossyState()->workers.size();
      EXPECT_LE(workers, std::min<size_t>(e.LossyState()->setupDown, MSystem::SParallelProcedure::kMaxContexts))
          << s.what << ", " << processors;
      EXPECT_EQ(Code(e, s, 41), plain) << s.what << ", " << processors << " processors";
    }
  }
}

// Lines padded past the picture's width, and lines laid out bottom up
// (a negative pitch from the last line in memory), code alike on the row
// workers and on one thread, and padded lines as packed ones do.
TEST_F(LossyThreadLimits, LinePitchesCodeTheOneThreadStream) {
  const Shape s{"pitches", 75, 70, 4, kZRITransformDCT, kZRISamplingHalfChroma, false, 2500};
  const ZRIImageInfo h = Header(s);
  const std::vector<uint8_t> packed = Picture(s.w, s.h, 4, 31);
  const size_t line = size_t(s.w) * 4;
  const struct {
    const char* what;
    ptrdiff_t pitch;
  } layouts[] = {{"padded", ptrdiff_t(line) + 36}, {"bottom up", -ptrdiff_t(line)}, {"padded bottom up", -ptrdiff_t(line) - 8}};
  for (const auto& layout : layouts) {
    const size_t stride = size_t(layout.pitch < 0 ? -layout.pitch : layout.pitch);
    std::vector<uint8_t> memory(stride * s.h, 0xA5);
    uint8_t* first = layout.pitch < 0 ? memory.data() + stride * (s.h - 1) : memory.data();
    for (int32_t y = 0; y < s.h; ++y) std::memcpy(first + layout.pitch * y, &packed[line * y], line);
    MirelGL::MGLImageInfo info = kolmo_test::PlainImage(h);
    info.pitchLine = int32_t(layout.pitch);
    std::vector<uint8_t> streams[3];
    const uint32_t counts[3] = {1, 2, 5};
    for (int k = 0; k < 3; ++k) {
      MGLImageEncoder e;
      e.SetProcessorCount(counts[k]);
      ASSERT_EQ(e.Initialize(h), 0);
      e.SetEncodeParameter(Parameter(s));
      MemoryOutput out;
      MGLEncodeBitStream bits(4096);
      bits.AttachOutputStream(&out);
      ASSERT_EQ(e.EncodeImage(info, first, &bits, 0), 0) << layout.what;
      streams[k] = out.data_;
    }
    EXPECT_EQ(streams[1], streams[0]) << layout.what;
    EXPECT_EQ(streams[2], streams[0]) << layout.what;
    if (layout.pitch > 0) {
      EXPECT_EQ(streams[0], CodeFresh(s, 1, 31)) << layout.what;
    }
  }
}

// A reference that is the current frame itself (the search reads what the
// rows write) is analysed alike on any thread count.
TEST_F(LossyThreadLimits, AnalysisAgainstItselfIsTheSameOnAnyThreadCount) {
  const int32_t w = 70, h = 90;
  std::vector<uint8_t> residual[2];
  std::vector<uint8_t> modes[2];
  std::vector<uint8_t> vectors[2];
  for (int k = 0; k < 2; ++k) {
    const Shape s{"itself", w, h, 4, kZRITransformDCT, kZRISamplingFull, false};
    residual[k] = Picture(w, h, 4, 8);
    const std::vector<uint8_t> other = Picture(w, h, 4, 8, 4);
    MirelGL::MGLImageBuffer cur, nxt;
    cur.info = nxt.info = kolmo_test::PlainImage(Header(s));
    cur.pixels = residual[k].data();
    nxt.pixels = const_cast<uint8_t*>(other.data());
    ZRIMotionData m;
    int32_t change = 0;
    // Forward against itself, backward against another picture.
    ASSERT_EQ(zriAnalyzeDifferentialFrame(&m, w, h, &cur, &cur, &change, &nxt, k == 0 ? 1 : 4), 0);
    modes[k] = m.modes;
    vectors[k] = m.vectors;
  }
  EXPECT_EQ(residual[0], residual[1]);
  EXPECT_EQ(modes[0], modes[1]);
  EXPECT_EQ(vectors[0], vectors[1]);
}

// Headers whose coefficient buffers would pass the cap, and sides no image
// may have, are refused whatever the processor count, before anything is
// allocated (the heap count holds).
TEST_F(LossyThreadLimits, HeadersPastTheCapAreRefused) {
  const struct {
    int32_t w, h;
  } sizes[] = {
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
      {1 << 16, 1 << 16},
      {1, std::numeric_limits<int32_t>::max()},
      {std::numeric_limits<int32_t>::max(), 1},
      {40000, -40000},
      {0, 16},
      {16, 0},
      {-16, 16},
      {16, std::numeric_limits<int32_t>::min()},
  };
  for (const auto& size : sizes)
    for (uint32_t processors : {1u, 1000u}) {
      const Shape s{"huge", size.w, size.h, 4, kZRITransformDCT, kZRISamplingFull, false};
      MGLImageEncoder e;
      e.SetProcessorCount(processors);
      EXPECT_EQ(e.Initialize(Header(s)), 1) << size.w << " x " << size.h;
      EXPECT_EQ(e.LossyState(), nullptr) << size.w << " x " << size.h;
      std::vector<uint8_t> pixels(64, 0);
      // A small picture: the refused encoder reads none of it.
      const Shape small{"small", 4, 4, 4, kZRITransformDCT, kZRISamplingFull, false};
      MirelGL::MGLImageInfo info = kolmo_test::PlainImage(Header(small));
      MemoryOutput out;
      MGLEncodeBitStream bits(4096);
      bits.AttachOutputStream(&out);
      EXPECT_EQ(e.EncodeImage(info, pixels.data(), &bits, 0), 1) << size.w << " x " << size.h;
      EXPECT_TRUE(out.data_.empty());
    }
}

// Stops with 9 at the given callback, or never when stopAt is 0.
class StoppingEncoder : public MGLImageEncoder {
 public:
  uint32_t stopAt = 0;
  uint32_t calls = 0;
  int32_t OnEncodedBlock(uint32_t, uint32_t) override { return ++calls == stopAt ? 9 : 0; }
};

// A threaded encode stopped on its first, a middle or its last macroblock
// writes nothing; the parallel loop's processors are all idle again; the
// same encoder's next encode is the fresh encoder's stream; nothing is
// left in the heap (the fixture).
TEST_F(LossyThreadLimits, StoppedEncodeLeavesNothingAndTheNextIsWhole) {
  const Shape shapes[] = {
      {"picture", 120, 100, 3, kZRITransformDCT, kZRISamplingHalfChroma, false, 3000},
      {"difference", 120, 100, 4, kZRITransformDCT, kZRISamplingHalfChroma, true},
  };
  for (const Shape& s : shapes) {
    const std::vector<uint8_t> held = CodeFresh(s, 1, 77);
    ASSERT_EQ(CodeFresh(s, 8, 77), held) << s.what;
    const uint32_t macroblocks = ((s.w + 15) / 16) * ((s.h + 15) / 16);
    for (uint32_t stopAt : {1u, macroblocks / 2, macroblocks})
      for (uint32_t processors : {1u, 8u}) {
        // Every processor but the calling thread's, once no loop runs (a
        // stock thread counts itself idle again just after its last piece).
        const int32_t idle = std::max<int32_t>(0, int32_t(MSystem::GetProcessorCount()) - 1);
        StoppingEncoder e;
        e.SetProcessorCount(processors);
        ASSERT_EQ(e.Initialize(Header(s)), 0);
        e.stopAt = stopAt;
        int32_t result = 0;
        EXPECT_TRUE(Code(e, s, 77, &result).empty()) << s.what << ", " << stopAt;
        EXPECT_EQ(result, 9) << s.what << ", stopped at " << stopAt << ", " << processors << " processors";
        EXPECT_EQ(e.calls, stopAt) << s.what;
        // Motion data is used up by the stopped encode too.
        EXPECT_TRUE(e.LossyState()->motion.modes.empty()) << s.what;
        EXPECT_TRUE(test_support::Eventually("the loop's processors idle again", [&] {
          return MSystem::SParallelProcedure::GetIdleProcessors() == idle;
        }));
        e.stopAt = 0;
        EXPECT_EQ(Code(e, s, 77), held) << s.what << ", after a stop at " << stopAt << ", " << processors;
      }
  }
}

// One encoder initialised for one shape after another (more rows, fewer,
// other channels, the other transform, difference frames), with a refused
// header before each, codes each as a fresh encoder does: nothing of an
// earlier shape is carried over.
TEST_F(LossyThreadLimits, ReinitialisedEncoderCodesWhatFreshOnesCode) {
  const Shape order[] = {kShapes[8], kShapes[10], kShapes[0], kShapes[12], kShapes[4],
                         kShapes[11], kShapes[2], kShapes[14], kShapes[5]};
  for (uint32_t processors : {1u, 4u}) {
    MGLImageEncoder e;
    e.SetProcessorCount(processors);
    uint32_t seed = 5;
    for (const Shape& s : order) {
      // A refused header in between leaves nothing behind either.
      const Shape refused{"refused", 1 << 16, 1 << 16, s.channels, s.transformation, s.sampling, false};
      EXPECT_EQ(e.Initialize(Header(refused)), 1);
      ASSERT_EQ(e.Initialize(Header(s)), 0) << s.what;
      EXPECT_EQ(Code(e, s, seed), CodeFresh(s, 1, seed)) << s.what << ", " << processors << " processors";
      // The same again with another picture: the encoder's own state of
      // the first call is not carried into the second.
      EXPECT_EQ(Code(e, s, seed + 1), CodeFresh(s, 1, seed + 1)) << s.what << ", again";
      ++seed;
    }
  }
}

// ---- the movie frame coder's kept residual image ----

MirelGL::MGLImage* NewImage(int32_t w, int32_t h, const std::vector<uint8_t>& pixels) {
  auto* image = new MirelGL::MGLImage;
  EXPECT_EQ(image->CreateImage(w, h, MirelGL::formatRGB, 32, 0), 0);
  MirelGL::MGLImageBuffer b;
  MirelGL::MGLImageBufferLock lock(image, b, MirelGL::MGLImageObject::lockReadWrite);
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(b.pixels + ptrdiff_t(y) * b.info.pitchLine, &pixels[size_t(y) * w * 4], size_t(w) * 4);
  return image;
}

// Analyses and codes one difference frame of w x h with the coder (null:
// a fresh coder); the frame's coding.
std::vector<uint8_t> CodeFrame(ZRIMediaFrameEncoder* coder, int32_t w, int32_t h, uint32_t seed,
                               bool analyseTwice) {
  ZRIMediaFrameEncoder fresh;
  ZRIMediaFrameEncoder& c = coder != nullptr ? *coder : fresh;
  ZRIImageInfo header = {};
  header.formatType = MirelGL::formatRGB;
  header.width = w;
  header.height = -h;
  header.bitsPerPixel = 32;
  IMAGE_ENCODE_PARAMETER parameter;
  parameter.LoadPreset(1, &header);
  if (c.Initialize(header) != 0) return {};
  c.SetParameter(parameter);
  MirelGL::MGLImage* frame = NewImage(w, h, Picture(w, h, 4, seed, 3));
  MirelGL::MGLImage* previous = NewImage(w, h, Picture(w, h, 4, seed, 0));
  std::vector<uint8_t> coding;
  // A first analysis of another frame leaves its residual behind, which
  // the second analysis takes over.
  if (analyseTwice) {
    EXPECT_GE(c.AnalyzeDifferentialFrame(previous, frame, nullptr), 0);
  }
  if (c.AnalyzeDifferentialFrame(frame, previous, nullptr) >= 0) {
    MirelGL::MGLImageBuffer b;
    MirelGL::MGLImageBufferLock lock(frame, b, MirelGL::MGLImageObject::lockRead);
    MemoryOutput out;
    MGLEncodeBitStream bits(4096);
    bits.AttachOutputStream(&out);
    if (c.EncodeImage(b.info, b.pixels, &bits, kMediaFrameDifference) == 0) coding = out.data_;
  }
  delete frame;
  delete previous;
  return coding;
}

TEST_F(LossyThreadLimits, FrameCoderOfChangingShapesCodesWhatFreshOnesCode) {
  const struct {
    int32_t w, h;
  } order[] = {{96, 64}, {40, 90}, {96, 64}, {1, 1}, {200, 17}, {200, 17}, {17, 200}, {96, 64}};
  ZRIMediaFrameEncoder coder;
  uint32_t seed = 3;
  for (const auto& size : order) {
    for (bool twice : {false, true}) {
      const std::vector<uint8_t> held = CodeFrame(nullptr, size.w, size.h, seed, false);
      ASSERT_FALSE(held.empty()) << size.w << " x " << size.h;
      EXPECT_EQ(CodeFrame(&coder, size.w, size.h, seed, twice), held)
          << size.w << " x " << size.h << (twice ? ", analysed twice" : "");
      ++seed;
    }
  }
}

// ---- the movie writer's frames of another size ----

// One movie frame: its size and the picture in it.
struct MovieFrame {
  int32_t w, h;
  std::vector<uint8_t> pixels;  // 4 bytes a pixel
};

MovieFrame MoviePicture(int32_t w, int32_t h, int t) { return {w, h, Picture(w, h, 4, 5, 2 * t)}; }

// The w x h frame with the picture's top left area in it and zeros
// elsewhere: what a frame of another size becomes in a fresh frame image.
MovieFrame Fitted(const MovieFrame& f, int32_t w, int32_t h) {
  MovieFrame out{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 0)};
  for (int32_t y = 0; y < std::min(h, f.h); ++y)
    std::memcpy(&out.pixels[size_t(y) * w * 4], &f.pixels[size_t(y) * f.w * 4], size_t(std::min(w, f.w)) * 4);
  return out;
}

// A lossy w x h movie of the frames (two deferred before each reference);
// the file.
std::vector<uint8_t> WriteMovie(int32_t w, int32_t h, const std::vector<MovieFrame>& frames) {
  MSystem::SSmartBuffer file;
  MGLMediaFileWriter writer;
  ZRIImageInfo header = {};
  header.formatType = MirelGL::formatRGB;
  header.width = w;
  header.height = -h;
  header.bitsPerPixel = 32;
  IMAGE_ENCODE_PARAMETER parameter;
  parameter.LoadPreset(1, &header);
  EXPECT_EQ(writer.Open(&file, zriKindMovie, false), 0);
  EXPECT_EQ(writer.BeginFileHeader(0, 0, 3), 0);
  EXPECT_EQ(writer.WriteImageInfo(header), 0);
  EXPECT_EQ(writer.EndFileHeader(), 0);
  writer.SetEncodeParameters(parameter);
  EXPECT_EQ(writer.BeginStream(), 0);
  for (size_t t = 0; t < frames.size(); ++t) {
    MirelGL::MGLImage* image = NewImage(frames[t].w, frames[t].h, frames[t].pixels);
    EXPECT_EQ(writer.WriteImageFrame(image), 0) << t;
    delete image;
  }
  EXPECT_EQ(writer.EndStream(uint32_t(frames.size()) * 33), 0);
  writer.Close();
  std::vector<uint8_t> bytes(file.GetLength());
  file.Seek(0, 0);
  EXPECT_EQ(file.Read(bytes.data(), uint32_t(bytes.size())), bytes.size());
  return bytes;
}

// A deferred frame smaller or larger than the movie is coded as its top
// left area in a fresh frame image, whatever frames of the movie's size
// were deferred before it: no pixels of an earlier frame show through.
TEST_F(LossyThreadLimits, DeferredFramesOfAnotherSizeTakeNoEarlierPixels) {
  const int32_t w = 64, h = 48;
  const struct {
    const char* what;
    int at;  // a deferred place: not a multiple of 3
    int32_t w, h;
  } cases[] = {
      {"smaller, first deferred", 1, 40, 20},
      {"smaller, after deferred frames", 4, 30, 47},
      {"larger", 5, 90, 70},
      {"one pixel", 7, 1, 1},
  };
  for (const auto& c : cases) {
    std::vector<MovieFrame> given, fitted;
    for (int t = 0; t < 9; ++t) {
      const MovieFrame f = t == c.at ? MoviePicture(c.w, c.h, t) : MoviePicture(w, h, t);
      given.push_back(f);
      fitted.push_back(Fitted(f, w, h));
    }
    EXPECT_EQ(WriteMovie(w, h, given), WriteMovie(w, h, fitted)) << c.what;
  }
}

// ---- callbacks that call back into their encoder ----

// At its given callback, does what is asked to its own encoder and records
// what that call returned.
class MeddlingEncoder : public MGLImageEncoder {
 public:
  enum Action { kDelete, kInitialize, kEncode, kAnalyse };
  Action action = kDelete;
  uint32_t at = 0;
  uint32_t calls = 0;
  int32_t inner = -1;  // what the call from the callback returned
  const Shape* shape = nullptr;
  int32_t OnEncodedBlock(uint32_t, uint32_t) override {
    if (++calls != at) return 0;
    std::vector<uint8_t> pixels = Picture(shape->w, shape->h, shape->channels, 1);
    const ZRIImageInfo h = zri_lossy_thread_limits_test::Header(*shape);
    switch (action) {
      case kDelete:
        Delete();
        inner = 0;
        break;
      case kInitialize:
        inner = Initialize(h);
        break;
      case kEncode: {
        MemoryOutput out;
        MGLEncodeBitStream bits(4096);
        bits.AttachOutputStream(&out);
        inner = EncodeImage(kolmo_test::PlainImage(h), pixels.data(), &bits, 0);
        if (!out.data_.empty()) inner = 100;
        break;
      }
      case kAnalyse: {
        std::vector<uint8_t> other = Picture(shape->w, shape->h, shape->channels, 2);
        MirelGL::MGLImageBuffer cur, prev;
        cur.info = prev.info = kolmo_test::PlainImage(h);
        cur.pixels = pixels.data();
        prev.pixels = other.data();
        int32_t change = 0;
        inner = AnalyzeDifferentialFrame(&cur, &prev, &change);
        break;
      }
    }
    return 0;
  }
};

// Deleting or setting up the encoder from its callback stops the encode
// with 1, writes nothing and leaves the encoder empty, ready to be set up
// again; an encode or analysis from the callback is refused and the outer
// encode goes on to its usual stream. On the one-thread path and the row
// workers', at the first, a middle and the last macroblock.
TEST_F(LossyThreadLimits, CallbacksCallingBackIntoTheEncoderAreSafe) {
  const Shape& s = kShapes[8];  // 900 x 40: 57 x 3 macroblocks
  const std::vector<uint8_t> held = CodeFresh(s, 1, 61);
  const struct {
    MeddlingEncoder::Action action;
    const char* what;
    bool stops;
  } actions[] = {
      {MeddlingEncoder::kDelete, "delete", true},
      {MeddlingEncoder::kInitialize, "initialise", true},
      {MeddlingEncoder::kEncode, "encode", false},
      {MeddlingEncoder::kAnalyse, "analyse", false},
  };
  for (const auto& a : actions)
    for (uint32_t at : {1u, 80u, 171u})
      for (uint32_t processors : {1u, 4u}) {
        MeddlingEncoder e;
        e.SetProcessorCount(processors);
        ASSERT_EQ(e.Initialize(Header(s)), 0);
        e.action = a.action;
        e.at = at;
        e.shape = &s;
        int32_t result = -1;
        const std::vector<uint8_t> stream = Code(e, s, 61, &result);
        EXPECT_EQ(e.calls, a.stops ? at : 171u) << a.what << " at " << at << ", " << processors;
        if (a.stops) {
          EXPECT_EQ(result, 1) << a.what << " at " << at << ", " << processors;
          EXPECT_EQ(e.inner, a.action == MeddlingEncoder::kDelete ? 0 : 1) << a.what;
          EXPECT_TRUE(stream.empty()) << a.what;
          EXPECT_EQ(e.LossyState(), nullptr) << a.what;
          EXPECT_TRUE(Code(e, s, 61).empty()) << a.what << ": an empty encoder codes nothing";
          ASSERT_EQ(e.Initialize(Header(s)), 0) << a.what;
        } else {
          EXPECT_EQ(e.inner, 1) << a.what << " at " << at << ", " << processors;
          EXPECT_EQ(result, 0) << a.what;
          EXPECT_EQ(stream, held) << a.what << " at " << at << ", " << processors;
        }
        e.at = 0;
        EXPECT_EQ(Code(e, s, 61), held) << a.what << " at " << at << ", " << processors << ", next encode";
      }
}

// ---- two encoders on two threads at once ----

class EncodeLoop : public MSystem::SProcedure {
 public:
  const Shape* shape = nullptr;
  uint32_t seed = 0;
  uint32_t rounds = 0;
  std::vector<std::vector<uint8_t>> streams;
  int32_t Run() override {
    MGLImageEncoder e;
    e.SetProcessorCount(4);
    if (e.Initialize(Header(*shape)) != 0) return 1;
    for (uint32_t i = 0; i < rounds; ++i) streams.push_back(Code(e, *shape, seed + i));
    return 0;
  }
};

// Both share the parallel loop's processors; each codes its single-run
// streams.
TEST_F(LossyThreadLimits, TwoEncodersOnTwoThreadsCodeTheirSingleRunStreams) {
  EncodeLoop loops[2];
  loops[0].shape = &kShapes[8];
  loops[1].shape = &kShapes[11];
  for (uint32_t i = 0; i < 2; ++i) {
    loops[i].seed = 100 * (i + 1);
    loops[i].rounds = 4;
  }
  {
    MSystem::SThread threads[2];
    for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(threads[i].BeginThread(&loops[i]), 0);
    for (MSystem::SThread& t : threads) EXPECT_EQ(t.Wait(-1), 0);
  }
  for (const EncodeLoop& loop : loops) {
    ASSERT_EQ(loop.streams.size(), loop.rounds);
    for (uint32_t i = 0; i < loop.rounds; ++i)
      EXPECT_EQ(loop.streams[i], CodeFresh(*loop.shape, 1, loop.seed + i)) << loop.shape->what << ", " << i;
  }
}

// ---- the decoder's block callback ----

// Records every rectangle; stops with 5 at the given call (0: never).
class RecordingDecoder : public MGLImageDecoder {
 public:
  uint32_t stopAt = 0;
  std::vector<ZRIBlockRect> rects;
  int32_t OnDecodedBlock(const ZRIBlockRect& rect) override {
    rects.push_back(rect);
    return rects.size() == stopAt ? 5 : 0;
  }
};

struct Decoded {
  int32_t result = -1;
  std::vector<ZRIBlockRect> rects;
  std::vector<uint8_t> pixels;
  uint32_t lineContexts = 0;
};

// Into a destination of the header's width and the given height (0: the
// header's).
Decoded Decode(const Shape& s, const std::vector<uint8_t>& stream, uint32_t processors, uint32_t stopAt,
               int32_t height = 0) {
  const ZRIImageInfo h = Header(s);
  RecordingDecoder d;
  d.SetProcessorCount(processors);
  Decoded out;
  if (d.Initialize(h) != 0) return out;
  d.stopAt = stopAt;
  out.lineContexts = d.LineContextCount();
  MirelGL::MGLImageInfo info = kolmo_test::PlainImage(h);
  if (height != 0) info.height = height;
  out.pixels.assign(size_t(info.pitchLine) * info.height, 0);
  MSystem::SMemoryReferenceFile input;
  input.AttachMemory(const_cast<uint8_t*>(stream.data()), static_cast<uint32_t>(stream.size()));
  MGLDecodeBitStream bits(0x10000);
  bits.AttachInputStream(&input);
  out.result = d.DecodeImage(info, out.pixels.data(), &bits, kZRIDecodeLineOrder);
  out.rects = d.rects;
  return out;
}

bool SameRects(const std::vector<ZRIBlockRect>& a, const std::vector<ZRIBlockRect>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width || a[i].height != b[i].height) return false;
  return true;
}

// Every macroblock row reports its rectangle, top to bottom, on the line
// jobs as on the one-thread loop (rows below a shorter destination with
// no height), and a non-zero result ends the decode with it on both.
TEST_F(LossyThreadLimits, DecoderReportsEveryRowOnBothPaths) {
  const struct {
    Shape s;
    int32_t height;  // the destination's
  } cases[] = {
      {{"DCT 4:1:1", 120, 100, 3, kZRITransformDCT, kZRISamplingHalfChroma, false}, 100},
      {{"DCT grey, odd height", 50, 71, 1, kZRITransformDCT, kZRISamplingFull, false}, 71},
      {{"DCT, destination 41 lines short", 40, 100, 3, kZRITransformDCT, kZRISamplingHalfChroma, false}, 59},
      {{"lapped", 60, 70, 3, kZRITransformLOT, kZRISamplingHalfChroma, false}, 70},
  };
  for (const auto& c : cases) {
    const Shape& s = c.s;
    const std::vector<uint8_t> stream = CodeFresh(s, 1, 9);
    ASSERT_FALSE(stream.empty()) << s.what;
    const Decoded plain = Decode(s, stream, 1, 0, c.height);
    ASSERT_EQ(plain.result, 0) << s.what;
    const uint32_t rows = uint32_t(s.h + 15) / 16;
    ASSERT_EQ(plain.rects.size(), rows) << s.what;
    for (uint32_t r = 0; r < rows; ++r) {
      EXPECT_EQ(plain.rects[r].y, int32_t(16 * r)) << s.what;
      EXPECT_EQ(plain.rects[r].height, std::clamp(c.height - int32_t(16 * r), 0, 16)) << s.what;
    }
    const Decoded threaded = Decode(s, stream, 4, 0, c.height);
    ASSERT_EQ(threaded.result, 0) << s.what;
    if (s.transformation == kZRITransformDCT) {
      EXPECT_EQ(threaded.lineContexts, 4u) << s.what;
    }
    EXPECT_TRUE(SameRects(threaded.rects, plain.rects)) << s.what << ": " << threaded.rects.size() << " reports";
    EXPECT_EQ(threaded.pixels, plain.pixels) << s.what;
    for (uint32_t processors : {1u, 4u}) {
      const Decoded stopped = Decode(s, stream, processors, 2, c.height);
      EXPECT_EQ(stopped.result, 5) << s.what << ", " << processors << " processors";
      EXPECT_EQ(stopped.rects.size(), 2u) << s.what << ", " << processors << " processors";
    }
  }
}

// At its given report, deletes, sets up again or decodes with its own
// decoder, and records what that call returned.
class MeddlingDecoder : public MGLImageDecoder {
 public:
  enum Action { kDelete, kInitialize, kDecode };
  Action action = kDelete;
  uint32_t at = 0;
  uint32_t calls = 0;
  int32_t inner = -1;
  const Shape* shape = nullptr;
  const std::vector<uint8_t>* stream = nullptr;
  int32_t OnDecodedBlock(const ZRIBlockRect&) override {
    if (++calls != at) return 0;
    const ZRIImageInfo h = zri_lossy_thread_limits_test::Header(*shape);
    if (action == kDelete) {
      Delete();
      inner = 0;
    } else if (action == kInitialize) {
      inner = Initialize(h);
    } else {
      MirelGL::MGLImageInfo info = kolmo_test::PlainImage(h);
      std::vector<uint8_t> pixels(size_t(info.pitchLine) * info.height, 0);
      MSystem::SMemoryReferenceFile input;
      input.AttachMemory(const_cast<uint8_t*>(stream->data()), static_cast<uint32_t>(stream->size()));
      MGLDecodeBitStream bits(0x10000);
      bits.AttachInputStream(&input);
      inner = DecodeImage(info, pixels.data(), &bits, kZRIDecodeLineOrder);
    }
    return 0;
  }
};

int32_t DecodeWith(MGLImageDecoder& d, const Shape& s, const std::vector<uint8_t>& stream,
                   std::vector<uint8_t>* pixels) {
  MirelGL::MGLImageInfo info = kolmo_test::PlainImage(Header(s));
  pixels->assign(size_t(info.pitchLine) * info.height, 0);
  MSystem::SMemoryReferenceFile input;
  input.AttachMemory(const_cast<uint8_t*>(stream.data()), static_cast<uint32_t>(stream.size()));
  MGLDecodeBitStream bits(0x10000);
  bits.AttachInputStream(&input);
  return d.DecodeImage(info, pixels->data(), &bits, kZRIDecodeLineOrder);
}

// Deleting or setting up the decoder from its callback stops the decode
// with 1 and leaves the decoder empty, ready to be set up again; a decode
// from the callback is refused and the outer decode goes on. On the line
// jobs and the one-thread loop, DCT and lapped.
TEST_F(LossyThreadLimits, DecoderCallbacksCallingBackIntoTheDecoderAreSafe) {
  const Shape shapes[] = {
      {"DCT", 120, 100, 3, kZRITransformDCT, kZRISamplingHalfChroma, false},
      {"lapped", 60, 70, 3, kZRITransformLOT, kZRISamplingHalfChroma, false},
  };
  const struct {
    MeddlingDecoder::Action action;
    const char* what;
    bool stops;
  } actions[] = {
      {MeddlingDecoder::kDelete, "delete", true},
      {MeddlingDecoder::kInitialize, "initialise", true},
      {MeddlingDecoder::kDecode, "decode", false},
  };
  for (const Shape& s : shapes) {
    const std::vector<uint8_t> stream = CodeFresh(s, 1, 19);
    const uint32_t rows = uint32_t(s.h + 15) / 16;
    std::vector<uint8_t> held;
    {
      MGLImageDecoder plain;
      plain.SetProcessorCount(1);
      ASSERT_EQ(plain.Initialize(Header(s)), 0);
      ASSERT_EQ(DecodeWith(plain, s, stream, &held), 0) << s.what;
    }
    for (const auto& a : actions)
      for (uint32_t at : {1u, 3u, rows})
        for (uint32_t processors : {1u, 4u}) {
          MeddlingDecoder d;
          d.SetProcessorCount(processors);
          ASSERT_EQ(d.Initialize(Header(s)), 0);
          d.action = a.action;
          d.at = at;
          d.shape = &s;
          d.stream = &stream;
          std::vector<uint8_t> pixels;
          const int32_t result = DecodeWith(d, s, stream, &pixels);
          EXPECT_EQ(d.calls, a.stops ? at : rows) << s.what << ", " << a.what << " at " << at << ", " << processors;
          EXPECT_EQ(d.inner, a.action == MeddlingDecoder::kDelete ? 0 : 1) << s.what << ", " << a.what;
          if (a.stops) {
            EXPECT_EQ(result, 1) << s.what << ", " << a.what << " at " << at << ", " << processors;
            EXPECT_EQ(DecodeWith(d, s, stream, &pixels), 1) << s.what << ": an empty decoder decodes nothing";
            ASSERT_EQ(d.Initialize(Header(s)), 0);
          } else {
            EXPECT_EQ(result, 0) << s.what << ", " << a.what;
            EXPECT_EQ(pixels, held) << s.what << ", " << a.what << " at " << at << ", " << processors;
          }
          d.at = 0;
          EXPECT_EQ(DecodeWith(d, s, stream, &pixels), 0) << s.what << ", " << a.what;
          EXPECT_EQ(pixels, held) << s.what << ", " << a.what << " at " << at << ", " << processors << ", next";
        }
  }
}

}  // namespace zri_lossy_thread_limits_test
