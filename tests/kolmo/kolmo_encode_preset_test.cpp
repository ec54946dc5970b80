// The old layer's seven encoder presets: what SetPreset writes into the
// record and the image information, and the records the animation writer
// derives from a preset (float factor, then the double constant).
#include "kolmo/image_encode_parameter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kolmo/zri_animation_writer.h"
#include "kolmo/zri_image_layout.h"
#include "zri_test_images.h"

namespace kolmo_encode_preset_test {

using namespace Kolmo;

// Adds no setup of its own. The cases share nothing beyond the base fixture: each builds fresh
// settings and, where it needs them, its own image information and writer.
class KolmoEncodePresetTest : public kolmo_test::TransformTablesTest {};

// Every byte is filled first, so a word that SetPreset must leave alone holds a known non-zero
// pattern, and a different value written there shows up in ChangedWords.
ZRIImageInfo FilledInfo() {
  ZRIImageInfo info;
  std::memset(&info, 0xA5, sizeof info);
  info.formatType = 0x01000001;
  info.width = 640;
  info.height = -480;
  info.bitsPerPixel = 24;
  return info;
}

// Words of the info record that differ from `before`.
std::vector<size_t> ChangedWords(const ZRIImageInfo& before, const ZRIImageInfo& after) {
  // The stored forms are compared, not the structs, so the result indexes the serialised record: a
  // difference anywhere in bytes 32 to 35 is reported once, as word 8.
  uint8_t a[ZRIImageInfo::kSize], b[ZRIImageInfo::kSize];
  before.Store(a);
  after.Store(b);
  std::vector<size_t> words;
  for (size_t w = 0; w < ZRIImageInfo::kSize / 4; ++w)
    if (std::memcmp(a + 4 * w, b + 4 * w, 4) != 0) words.push_back(w);
  return words;
}

TEST_F(KolmoEncodePresetTest, SetPresetCopiesTheRowAndFiveInfoWords) {
  // cut and limit each stand for a luma and a chroma field, since no preset sets the two apart.
  struct Case {
    int preset;
    uint32_t flags, transformation, sampling;
    float lumaDC, chromaDC, forward, bidirectional;
    int32_t maxBytes, minBytes, cut, limit, threshold;
  };
  const Case cases[] = {
      {0, 0, kZRITransformDCT, 0x00040404, 0.5f, 0.35f, 1.5f, 1.0f, 0, 0, 0, 64, 288},
      {1, 0, kZRITransformDCT, 0x00040101, 0.25f, 0.2f, 1.5f, 1.0f, 0, 0, 0, 64, 288},
      {2, 2, kZRITransformDCT, 0x00040101, 0.2f, 0.18f, 1.2f, 0.85f, 0, 0, 1, 63, 288},
      {3, 3, kZRITransformDCT, 0x00040101, 0.15f, 0.1f, 1.2f, 0.85f, 8000, 6000, 1, 43, 320},
      {4, 3, kZRITransformDCT, 0x00040101, 0.15f, 0.1f, 1.0f, 0.7f, 6000, 4000, 1, 36, 384},
      {5, 3, kZRITransformLOT, 0x00040101, 0.12f, 0.09f, 0.9f, 0.6f, 4000, 3000, 1, 28, 384},
      {6, 3, kZRITransformLOT, 0x00040101, 0.12f, 0.09f, 0.9f, 0.6f, 3000, 2000, 2, 28, 384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    KOLMO_ENCODE_SETTINGS s;
    // The filler overwrites the constructor's defaults, so a checked field that SetPreset skipped
    // cannot pass by already holding the right value.
    std::memset(static_cast<void*>(&s), 0x5A, sizeof s);
    const ZRIImageInfo before = FilledInfo();
    ZRIImageInfo info = before;
    s.SetPreset(c.preset, info);
    // The middle and high scales are compared with the table itself, which checks the copying but
    // not the numbers. The values spelled out in cases have to be changed together with the table.
    const KOLMO_ENCODE_PRESET& row = kKolmoEncodePresets[c.preset];
    EXPECT_EQ(s.flags, c.flags);
    EXPECT_EQ(s.lumaLowScale, c.lumaDC);
    EXPECT_EQ(s.chromaLowScale, c.chromaDC);
    EXPECT_EQ(s.lumaMiddleScale, row.lumaMiddleScale);
    EXPECT_EQ(s.chromaMiddleScale, row.chromaMiddleScale);
    EXPECT_EQ(s.lumaHighScale, row.lumaHighScale);
    EXPECT_EQ(s.chromaHighScale, row.chromaHighScale);
    EXPECT_EQ(s.forwardFactor, c.forward);
    EXPECT_EQ(s.bidirectionalFactor, c.bidirectional);
    EXPECT_EQ(s.maxCodedSize, c.maxBytes);
    EXPECT_EQ(s.minCodedSize, c.minBytes);
    EXPECT_EQ(s.lumaLowPass, c.cut);
    EXPECT_EQ(s.chromaLowPass, c.cut);
    EXPECT_EQ(s.lumaCoefficientLimit, c.limit);
    EXPECT_EQ(s.chromaCoefficientLimit, c.limit);
    EXPECT_EQ(s.keyFrameThreshold, c.threshold);
    // Exactly the version, transformation, architecture, sampling and
    // block-size words; format, size and depth stay the caller's.
    EXPECT_EQ(ChangedWords(before, info), (std::vector<size_t>{0, 1, 2, 8, 13}));
    EXPECT_EQ(info.version, 0x00020300u);
    EXPECT_EQ(info.transformation, c.transformation);
    EXPECT_EQ(info.architecture, -1);
    EXPECT_EQ(info.samplingFlags, c.sampling);
    EXPECT_EQ(info.blockingDegree, 3u);
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, -480);
  }
}

TEST_F(KolmoEncodePresetTest, DefaultsDifferFromPresetZeroAndBadIndexChangesNothing) {
  // A default-constructed record is not preset 0: the chroma low scale and both factors differ, so
  // code that wants preset 0 has to select it.
  KOLMO_ENCODE_SETTINGS defaults;
  KOLMO_ENCODE_SETTINGS zero;
  ZRIImageInfo info = FilledInfo();
  zero.SetPreset(0, info);
  EXPECT_EQ(defaults.chromaLowScale, 0.3f);
  EXPECT_EQ(zero.chromaLowScale, 0.35f);
  EXPECT_EQ(defaults.forwardFactor, 1.0f);
  EXPECT_EQ(zero.forwardFactor, 1.5f);
  EXPECT_EQ(defaults.bidirectionalFactor, 0.9f);
  EXPECT_EQ(zero.bidirectionalFactor, 1.0f);

  // 7 is the first index past the seven rows. The negative ones need a lower bound as well: a
  // signed test against the upper end alone would let them index before the table.
  for (int bad : {7, -1, 100, INT32_MIN}) {
    SCOPED_TRACE(bad);
    KOLMO_ENCODE_SETTINGS s;
    std::memset(static_cast<void*>(&s), 0x5A, sizeof s);
    KOLMO_ENCODE_SETTINGS copy = s;
    const ZRIImageInfo before = FilledInfo();
    ZRIImageInfo after = before;
    s.SetPreset(bad, after);
    // Comparing whole records also covers fields that no other expectation here names.
    EXPECT_EQ(std::memcmp(&s, &copy, sizeof s), 0);
    EXPECT_TRUE(ChangedWords(before, after).empty());
  }
}

// The writer's forward and bidirectional records of a preset. Preset 6
// shows the float step: 3000 x 0.9f is 2700 in float, so 1755 (a double
// product throughout would give 1754).
TEST_F(KolmoEncodePresetTest, WriterDerivesTheWindowsAndLimitsOfPresets) {
  struct Case {
    int preset;
    int32_t fMax, fMin, fLimit, bMax, bMin, bLimit;
  };
  // Preset 3 has byte counts 8000 and 6000 with factors 1.2 and 0.85. Forward gives 8000 x 1.2 x
  // 0.65 = 6240 and 6000 x 1.2 x 0.4 = 2880; bidirectional gives 8000 x 0.85 x 0.5 = 3400 and 6000
  // x 0.85 x 0.333 = 1698.3, cut to 1698, where an exact third would give 1700. The coefficient
  // limit moves towards 64: 43 becomes 57, then 60. Preset 2 shows that zero byte counts stay
  // zero.
  const Case cases[] = {
      {3, 6240, 2880, 57, 3400, 1698, 60},
      {6, 1755, 720, 52, 900, 399, 58},
      {2, 0, 0, 64, 0, 0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    KOLMO_ENCODE_SETTINGS s;
    ZRIImageInfo info = FilledInfo();
    s.SetPreset(c.preset, info);
    ZRIAnimationWriter w;
    w.SetImageEncodeParameter(s);
    const KOLMO_ENCODE_SETTINGS& f = w.ForwardParameter();
    const KOLMO_ENCODE_SETTINGS& b = w.BidirectionalParameter();
    EXPECT_EQ(f.maxCodedSize, c.fMax);
    EXPECT_EQ(f.minCodedSize, c.fMin);
    EXPECT_EQ(f.lumaCoefficientLimit, c.fLimit);
    EXPECT_EQ(f.chromaCoefficientLimit, c.fLimit);
    EXPECT_EQ(b.maxCodedSize, c.bMax);
    EXPECT_EQ(b.minCodedSize, c.bMin);
    EXPECT_EQ(b.lumaCoefficientLimit, c.bLimit);
    EXPECT_EQ(b.chromaCoefficientLimit, c.bLimit);
    // Fields outside the scaling pass through: the flags and the key frame threshold reach the
    // derived records as they were set.
    EXPECT_EQ(f.flags, s.flags);
    EXPECT_EQ(b.keyFrameThreshold, s.keyFrameThreshold);
  }
}

// Byte counts are unsigned words: one above the signed range scales as the
// unsigned count, and a product beyond 32 bits ends at the top.
TEST_F(KolmoEncodePresetTest, WriterScalesByteCountsAsUnsigned) {
  KOLMO_ENCODE_SETTINGS s;
  s.maxCodedSize = static_cast<int32_t>(0x80000000u);  // 2^31
  s.minCodedSize = -1;                                 // 2^32 - 1
  s.forwardFactor = 1.0f;
  s.bidirectionalFactor = 4.0f;
  ZRIAnimationWriter w;
  w.SetImageEncodeParameter(s);
  // 2^31 x 0.65 is 1395864371 after the cut. Read as a signed count, the same word would be
  // negative.
  EXPECT_EQ(static_cast<uint32_t>(w.ForwardParameter().maxCodedSize),
            static_cast<uint32_t>(2147483648.0 * 0.65));
  // 2^32 - 1 has no exact float form and rounds up to 2^32 in the float step, which is why the
  // expectation starts from 4294967296.
  EXPECT_EQ(static_cast<uint32_t>(w.ForwardParameter().minCodedSize),
            static_cast<uint32_t>(4294967296.0 * 0.4));
  // 2^31 x 4 x 0.5 is 2^32, one more than the word can hold, so it must stop at 4294967295 and not
  // wrap to 0.
  EXPECT_EQ(static_cast<uint32_t>(w.BidirectionalParameter().maxCodedSize), 4294967295u);
}

}  // namespace
