// The Perlin noise image procedure: its result image, its properties and
// the size limits of documents.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/composition/procedures/s3d_perlin_image_proc.h"
#include "procedure_test_support.h"

namespace MirelGL {
namespace s3d_perlin_image_proc_test {

using namespace procedure_test;

// FNV-1a over the bytes of every frame's pixel words, row by row.
uint64_t ImageSum(MGLImageObject* image) {
  // One hash runs through all frames, so the order of the slices counts too. Bytes enter lowest
  // first, the order PixelSum of the noise test uses, which lets both tests share the same golden
  // sums.
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t f = 0; f < image->GetFrameCount(); ++f) {
    image->SelectFrame(f, 0);
    MGLImageBuffer b;
    MGLImageBufferLock lock(image, b, MGLImageObject::lockRead);
    EXPECT_TRUE(lock.IsLocked());
    if (!lock.IsLocked()) return 0;
    for (int32_t y = 0; y < b.info.height; ++y) {
      // Rows are found by the pitch, so bytes between the end of one row and the start of the next
      // stay out of the sum.
      const auto* line = reinterpret_cast<const uint32_t*>(b.pixels + int64_t(b.info.pitchLine) * y);
      for (int32_t x = 0; x < b.info.width; ++x)
        for (int32_t shift = 0; shift < 32; shift += 8) {
          h ^= (line[x] >> shift) & 0xFFu;
          h *= 0x100000001b3ull;
        }
    }
  }
  // The first frame is selected again because callers read pixels of the same image afterwards.
  image->SelectFrame(0, 0);
  return h;
}

std::unique_ptr<MGLImageObject> RunProc(S3DRsrcImagePerlinProc& proc, ZSLResult expected = 0) {
  // The pointer starts as a non-null dummy, so the null that a refused run must answer can only
  // come from Run itself.
  ZSLObject* object = reinterpret_cast<ZSLObject*>(1);
  EXPECT_EQ(proc.Run(object, nullptr), expected);
  auto* image = object ? zsl_cast<MGLImageObject>(object) : nullptr;
  // An object of another type would cast to null and fail here; no object at all is accepted,
  // since refused sizes expect it.
  EXPECT_EQ(image != nullptr, object != nullptr);
  return std::unique_ptr<MGLImageObject>(image);
}

TEST(PerlinImageProc, ImagesOfTheDefaultsAndOfSlices) {
  struct Case {
    int32_t w, h, d;
    uint64_t flags;
    int64_t totalMs;
    uint64_t sum;  // as the plain noise functions' golden images
  } const cases[] = {
      {256, 256, 1, 0x20000, 33, 0x9c628587adf80e5full},
      {64, 64, 8, 0x21000, 264, 0x1355e243bc04cbaeull},
      {100, 30, 1, 0x20000, 33, 0x5e25857ca407cecfull},
  };
  // Counted outside the loop: each procedure and image must be gone by the end of its round.
  const uint32_t before = HeapBlocks();
  for (const Case& c : cases) {
    S3DRsrcImagePerlinProc proc;
    if (c.w != 256) {
      proc.SetInteger(S3DRsrcImagePerlinProc::propWidth, c.w);
      proc.SetInteger(S3DRsrcImagePerlinProc::propHeight, c.h);
      proc.SetInteger(S3DRsrcImagePerlinProc::propDepth, c.d);
    }
    std::unique_ptr<MGLImageObject> image = RunProc(proc);
    ASSERT_NE(image, nullptr);
    MGLImageInfo info;
    ASSERT_EQ(image->GetImageInfo(&info), 0);
    EXPECT_EQ(info.format, formatARGB);
    EXPECT_EQ(info.depth, 32u);
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    EXPECT_EQ(image->GetFrameCount(), uint32_t(c.d));
    EXPECT_EQ(image->GetBufferFlags() & (MGLImageObject::bufferSampleTiling | MGLImageObject::bufferTexture3D),
              c.flags);
    // The total time is 33 ms per slice: 8 slices give 8 * 33 = 264.
    EXPECT_EQ(image->GetTotalTime(), c.totalMs);
    EXPECT_EQ(ImageSum(image.get()), c.sum) << c.w << "x" << c.h << "x" << c.d;
    // Opaque ends; a blend of two scales truncates, so alpha is 253 to 255.
    EXPECT_GE(PixelAt(image.get(), 0, 0) >> 24, 253u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(PerlinImageProc, SeedsAlphasAndEqualLevels) {
  S3DRsrcImagePerlinProc one, again, two;
  for (S3DRsrcImagePerlinProc* p : {&one, &again, &two}) {
    p->SetInteger(S3DRsrcImagePerlinProc::propWidth, 64);
    p->SetInteger(S3DRsrcImagePerlinProc::propHeight, 64);
  }
  two.SetInteger(S3DRsrcImagePerlinProc::propSeed, 2);
  const uint64_t sumOne = ImageSum(RunProc(one).get());
  EXPECT_EQ(ImageSum(RunProc(again).get()), sumOne);
  EXPECT_NE(ImageSum(RunProc(two).get()), sumOne);

  // alpha_fill0 0 and alpha_fill3 1: the ramp colours keep the alphas.
  S3DRsrcImagePerlinProc alpha;
  alpha.SetInteger(S3DRsrcImagePerlinProc::propWidth, 32);
  alpha.SetInteger(S3DRsrcImagePerlinProc::propHeight, 32);
  alpha.SetScalar(S3DRsrcImagePerlinProc::propAlpha0, 0.0);
  alpha.SetScalar(S3DRsrcImagePerlinProc::propAlpha3, 1.0);
  ASSERT_NE(RunProc(alpha), nullptr);
  const uint32_t alphas[4] = {0, 85, 170, 255};
  // The two ends that were set are 0 and 255; the colours between lie a third apart, 255 / 3 = 85
  // and 2 * 85 = 170.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(alpha.GetNoiseParam().colors[i] >> 24, alphas[i]) << i;

  // High = low: a hard step, two colours, no NaN in any pixel.
  S3DRsrcImagePerlinProc step;
  step.SetInteger(S3DRsrcImagePerlinProc::propWidth, 64);
  step.SetInteger(S3DRsrcImagePerlinProc::propHeight, 64);
  step.SetScalar(S3DRsrcImagePerlinProc::propLowLevel, 0.5);
  step.SetScalar(S3DRsrcImagePerlinProc::propHighLevel, 0.5);
  std::unique_ptr<MGLImageObject> image = RunProc(step);
  ASSERT_NE(image, nullptr);
  uint32_t black = 0, white = 0;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const uint32_t p = PixelAt(image.get(), x, y);
      // Each comparison adds 0 or 1. Only when all 4096 pixels are exactly opaque black or opaque
      // white do the two counts add up.
      black += p == 0xFF000000u;
      white += p == 0xFFFFFFFFu;
    }
  EXPECT_EQ(black + white, 64u * 64u);
  // A plain image of one colour would pass the sum above, so both colours must occur.
  EXPECT_GT(black, 0u);
  EXPECT_GT(white, 0u);
}

// A document may ask for 16384 x 16384 x 4096: the size is checked in 64
// bits and a result past the image limits makes nothing.
TEST(PerlinImageProc, SizesPastTheImageLimitsAnswerOneAndMakeNothing) {
  // At 4 bytes a pixel, 16384 x 16384 x 3 takes 3221225472 bytes, past a signed 32-bit integer.
  // With 4096 slices it is 2^42 bytes, whose low 32 bits are all zero, so a 32-bit product would
  // look like an empty image.
  struct Case {
    int32_t w, h, d;
  } const cases[] = {{16384, 16384, 3}, {16384, 16384, 4096}, {16384, 8192, 5}};
  for (const Case& c : cases) {
    const uint32_t before = HeapBlocks();
    const int32_t blocks = g_countUsedImageBuffer;
    S3DRsrcImagePerlinProc proc;
    proc.SetInteger(S3DRsrcImagePerlinProc::propWidth, c.w);
    proc.SetInteger(S3DRsrcImagePerlinProc::propHeight, c.h);
    proc.SetInteger(S3DRsrcImagePerlinProc::propDepth, c.d);
    EXPECT_EQ(RunProc(proc, 1), nullptr) << c.w << "x" << c.h << "x" << c.d;
    EXPECT_EQ(g_countUsedImageBuffer, blocks);
    // The procedure is still alive here, so neither it nor its settings may hold a heap block.
    EXPECT_EQ(HeapBlocks(), before);
  }
}

TEST(PerlinImageProc, PropertiesAreClampedStoredAndReadBack) {
  S3DRsrcImagePerlinProc proc;
  EXPECT_EQ(proc.GetPropertyCount(), uint32_t(S3DRsrcImagePerlinProc::propCount));
  EXPECT_EQ(Text(proc.GetKeyword()), u"perlin_image");
  EXPECT_EQ(Text(proc.GetPropertyKey(3)), u"random_seek");
  EXPECT_EQ(Text(proc.GetPropertyLabel(9)), u"色[1]補完レベル");
  EXPECT_EQ(proc.GetPropertyFlags(13), 0x41u);
  struct IntCase {
    uint32_t index;
    int32_t set, stored;
  } const ints[] = {
      {S3DRsrcImagePerlinProc::propWidth, 0, 1},       {S3DRsrcImagePerlinProc::propWidth, 20000, 16384},
      {S3DRsrcImagePerlinProc::propHeight, -5, 1},     {S3DRsrcImagePerlinProc::propDepth, 5000, 4096},
      {S3DRsrcImagePerlinProc::propDepth, 0, 1},       {S3DRsrcImagePerlinProc::propSeed, -12345, -12345},
      {S3DRsrcImagePerlinProc::propLowLevel, 7, 0},  // not an integer property: ignored, reads 0
  };
  for (const IntCase& c : ints) {
    proc.SetInteger(c.index, c.set);
    EXPECT_EQ(proc.GetInteger(c.index), c.stored) << c.index << " " << c.set;
  }
  proc.SetScalar(S3DRsrcImagePerlinProc::propColorPos1, 0.1);
  // 0.1 has no exact binary form, so the float read back as a double differs from 0.1 itself; 0.75
  // below is exact in both.
  EXPECT_EQ(proc.GetScalar(S3DRsrcImagePerlinProc::propColorPos1), double(0.1f)) << "stored as a float";
  proc.SetScalar(S3DRsrcImagePerlinProc::propHighLevel, 0.75);
  EXPECT_EQ(proc.GetScalar(S3DRsrcImagePerlinProc::propHighLevel), 0.75);
  // Each component is rounded and held to 0 to 255: 300 becomes 255, 127.6 becomes 128 and -4
  // becomes 0.
  proc.SetVector(S3DRsrcImagePerlinProc::propColor2, S3DVector{300.0, 127.6, -4.0});
  S3DVector v;
  proc.GetVector(v, S3DRsrcImagePerlinProc::propColor2);
  EXPECT_EQ(v.x, 255.0);
  EXPECT_EQ(v.y, 128.0);
  EXPECT_EQ(v.z, 0.0);
  // Packed as red, green, blue below an alpha byte of 0; no run has come before this read.
  EXPECT_EQ(proc.GetNoiseParam().colors[2], 0x00FF8000u);
  // The width is no vector. The call must overwrite the 255 and 128 still in v with zeros.
  proc.GetVector(v, S3DRsrcImagePerlinProc::propWidth);
  EXPECT_EQ(v.x + v.y + v.z, 0.0);
  MSystem::SArray<MGLImageBuffer*> buffers;
  EXPECT_EQ(proc.CollectSourceBuffers(nullptr, buffers), 0);
  EXPECT_EQ(buffers.GetLength(), 0u);
}

}  // namespace
}  // namespace MirelGL
