// The software mixer and its PCM routines: block sizes and silence,
// saturation, stretching, short lines, channel mapping, the conversion table
// both ways, and the vector add against the plain one.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/mirelgl/media/mgl_sound_pcm.h"
#include "common/mirelgl/media/mgl_sound_software_mixer.h"

namespace mgl_sound_mixer_test {

using MirelGL::MGLSoundFormat;
using MirelGL::MGLSoundSoftwareMixer;

// A frame is 4 bytes, so the 10 ms blocks mixed below are 441 frames or 1764 bytes.
constexpr MGLSoundFormat kCD = {0, 44100, 2, 16};

// A line that hands out its bytes, at most `limit` per Read.
class FakeLine : public MirelGL::MGLSoundMixerInputInterface {
 public:
  explicit FakeLine(MGLSoundFormat format) : m_format(format) {}
  const MGLSoundFormat* GetFormat() override { return &m_format; }
  uint32_t Read(void* buffer, uint32_t bytes) override {
    // The size asked for is logged before any cut, so tests can check how the mixer works out its
    // requests and whether it read the line at all.
    requests.push_back(bytes);
    uint32_t n = bytes;
    if (n > limit) n = limit;
    // position never passes data.size(), so the subtraction cannot wrap. Once the data is used up,
    // Read returns 0.
    if (n > data.size() - position) n = static_cast<uint32_t>(data.size() - position);
    std::memcpy(buffer, data.data() + position, n);
    position += n;
    return n;
  }
  template <class T>
  void Fill(std::vector<T> samples) {
    // Samples are kept as raw bytes in the machine's own order, so one class can serve 16-bit and
    // float lines. The read position is not reset.
    data.resize(samples.size() * sizeof(T));
    std::memcpy(data.data(), samples.data(), data.size());
  }
  template <class T>
  void Repeat(std::vector<T> frame, size_t frames) {
    std::vector<T> all;
    for (size_t i = 0; i < frames; ++i) all.insert(all.end(), frame.begin(), frame.end());
    Fill(all);
  }

  MGLSoundFormat m_format;
  std::vector<uint8_t> data;
  size_t position = 0;
  uint32_t limit = UINT32_MAX;
  std::vector<uint32_t> requests;
};

std::vector<int16_t> Output16(MGLSoundSoftwareMixer& mixer) {
  // GetOutputLength counts bytes, so this takes everything queued as 16-bit samples and leaves the
  // mixer's output empty.
  std::vector<int16_t> out(mixer.GetOutputLength() / 2);
  mixer.ReadOutput(out.data(), static_cast<uint32_t>(out.size() * 2));
  return out;
}

TEST(SoundMixer, EmptyBlocksAreSilenceOfTheOutputFormat) {
  struct Case {
    MGLSoundFormat format;
    uint32_t ms;
    uint32_t bytes;
    // 8-bit samples are unsigned with their middle at 0x80, so silence there is not zero bytes.
    uint8_t fill;
  } cases[] = {
      {kCD, 10, 1764, 0x00},
      {{0, 44100, 2, 8}, 10, 882, 0x80},
      {kCD, 0, 0, 0},
      {{0, 50, 1, 16}, 10, 0, 0},  // 0.5 frames: nothing
      {{0, 44100, 0, 16}, 10, 0, 0},
  };
  for (const Case& c : cases) {
    MGLSoundSoftwareMixer mixer;
    mixer.SetFormat(c.format);
    mixer.Mix(c.ms);
    ASSERT_EQ(mixer.GetOutputLength(), c.bytes);
    std::vector<uint8_t> out(c.bytes);
    // Asking for 10 bytes more than exist must return just the bytes there are. The buffer has no
    // room for more.
    EXPECT_EQ(mixer.ReadOutput(out.data(), c.bytes + 10), c.bytes);
    for (uint8_t b : out) ASSERT_EQ(b, c.fill);
    EXPECT_EQ(mixer.GetOutputLength(), 0u);
  }
}

TEST(SoundMixer, LinesAddWithSaturation) {
  struct Case {
    // 16384 + 16384 is 32768, one above the largest int16_t, so it tests the clamp right at its
    // edge. 1000 - 3000 stays in range and must come out unchanged.
    int16_t a, b, sum;
  } cases[] = {{30000, 30000, 32767}, {-30000, -30000, -32768}, {16384, 16384, 32767}, {1000, -3000, -2000}};
  for (const Case& c : cases) {
    MGLSoundSoftwareMixer mixer;
    mixer.SetFormat(kCD);
    FakeLine a(kCD), b(kCD);
    a.Repeat<int16_t>({c.a, c.a}, 441);
    b.Repeat<int16_t>({c.b, c.b}, 441);
    mixer.AddInput(&a);
    mixer.AddInput(&b);
    mixer.AddInput(&a);  // once only
    EXPECT_EQ(mixer.GetInputCount(), 2u);
    mixer.Mix(10);
    std::vector<int16_t> out = Output16(mixer);
    ASSERT_EQ(out.size(), 882u);
    for (int16_t s : out) ASSERT_EQ(s, c.sum);
    // Had the second AddInput of the same line counted, it would have been read twice. The log
    // shows one request, of 441 x 4 bytes.
    EXPECT_EQ(a.requests, std::vector<uint32_t>{1764});
  }
}

TEST(SoundMixer, SlowerLineIsStretchedLinearly) {
  MGLSoundSoftwareMixer mixer;
  mixer.SetFormat({0, 48000, 1, 16});
  FakeLine line({0, 44100, 1, 16});
  std::vector<int16_t> ramp(441);
  // A straight ramp of 50 per frame, up to 22000, stays straight under linear interpolation, so
  // the expected value at any position is simple to compute.
  for (int i = 0; i < 441; ++i) ramp[i] = static_cast<int16_t>(i * 50);
  line.Fill(ramp);
  mixer.AddInput(&line);
  mixer.Mix(10);
  // The line is asked for 10 ms at its own rate, 441 frames of 2 bytes, and not for the 480 frames
  // of the output.
  EXPECT_EQ(line.requests, std::vector<uint32_t>{882});
  std::vector<int16_t> out = Output16(mixer);
  ASSERT_EQ(out.size(), 480u);
  EXPECT_EQ(out.front(), 0);
  // Position k sits at k x 440/479 input frames (the 16.16 step rounds
  // down, so the last one falls a hair short of the last input frame).
  for (int k = 0; k < 480; ++k) ASSERT_NEAR(out[k], k * 440.0 / 479.0 * 50, 2.0) << k;
}

TEST(SoundMixer, ShortLineCoversTheStartOnly) {
  MGLSoundSoftwareMixer mixer;
  mixer.SetFormat({0, 44100, 1, 16});
  FakeLine shortLine({0, 44100, 1, 16}), full({0, 44100, 1, 16});
  shortLine.Repeat<int16_t>({1000}, 441);
  shortLine.limit = 441;  // half of the 882 bytes asked for: 220 frames
  full.Repeat<int16_t>({7}, 441);
  mixer.AddInput(&shortLine);
  mixer.AddInput(&full);
  mixer.Mix(10);
  std::vector<int16_t> out = Output16(mixer);
  ASSERT_EQ(out.size(), 441u);
  for (int k = 0; k < 220; ++k) ASSERT_EQ(out[k], 1007) << k;
  // The frames the short line did not deliver add nothing: its 220 frames are neither stretched
  // over the block nor repeated, and the full line is heard alone.
  for (int k = 220; k < 441; ++k) ASSERT_EQ(out[k], 7) << k;
}

TEST(SoundMixer, ChannelsAreMappedDownAndUp) {
  {
    MGLSoundSoftwareMixer mixer;
    mixer.SetFormat({0, 44100, 1, 16});
    FakeLine line(kCD);
    line.Repeat<int16_t>({1001, -2000}, 441);
    mixer.AddInput(&line);
    mixer.Mix(10);
    // The exact mean is -499.5. A division that truncates towards zero would give -499, so this
    // pins down the rounding direction for negative sums.
    for (int16_t s : Output16(mixer)) ASSERT_EQ(s, -500);  // (1001 - 2000) / 2 rounded down
  }
  {
    MGLSoundSoftwareMixer mixer;
    mixer.SetFormat(kCD);
    FakeLine line({0, 44100, 1, 16});
    line.Repeat<int16_t>({-1234}, 441);
    mixer.AddInput(&line);
    mixer.Mix(10);
    // A mono line goes to both channels at its full value, not split between them.
    for (int16_t s : Output16(mixer)) ASSERT_EQ(s, -1234);
  }
  // Three channels into two: the last gets the average of the rest.
  int16_t in[3] = {10, 300, 501}, out[2];
  MirelGL::RemapChannels(out, 2, in, 1, 3);
  EXPECT_EQ(out[0], 10);
  // (300 + 501) / 2 is 400.5, rounded down to 400. The first channel passes through untouched.
  EXPECT_EQ(out[1], 400);
}

TEST(SoundMixer, FloatLineIsClampedAndEightBitOutputRounds) {
  MGLSoundSoftwareMixer mixer;
  mixer.SetFormat(kCD);
  FakeLine line({MGLSoundFormat::formatFloat32, 44100, 2, 32});
  line.Repeat<float>({1.5f, -0.25f}, 441);
  mixer.AddInput(&line);
  mixer.Mix(10);
  std::vector<int16_t> out = Output16(mixer);
  ASSERT_EQ(out.size(), 882u);
  EXPECT_EQ(out[0], 32767);
  // -0.25 x 32768 is exactly -8192, while the 1.5 on the other channel lies beyond full scale and
  // is clamped.
  EXPECT_EQ(out[1], -8192);

  MGLSoundSoftwareMixer mixer8;
  mixer8.SetFormat({0, 8000, 1, 8});
  FakeLine line8({0, 8000, 1, 16});
  line8.Repeat<int16_t>({0x1234}, 80);
  mixer8.AddInput(&line8);
  mixer8.Mix(10);
  std::vector<uint8_t> bytes(mixer8.GetOutputLength());
  mixer8.ReadOutput(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ASSERT_EQ(bytes.size(), 80u);
  // 0x1234 / 256 is about 18.2 and rounds to 18. Adding the unsigned middle of 128 gives 146, or
  // 0x92.
  for (uint8_t b : bytes) ASSERT_EQ(b, 0x92);
}

TEST(SoundMixer, BrokenLineFormatsAreSkipped) {
  MGLSoundSoftwareMixer mixer;
  mixer.SetFormat(kCD);
  FakeLine noChannels({0, 44100, 0, 16}), noRate({0, 0, 2, 16}), good(kCD);
  good.Repeat<int16_t>({5, 6}, 441);
  mixer.AddInput(&noChannels);
  mixer.AddInput(&noRate);
  mixer.AddInput(&good);
  mixer.Mix(10);
  // An empty request log shows that these lines were passed over before any Read, and the good
  // line after them must still be mixed.
  EXPECT_TRUE(noChannels.requests.empty());
  EXPECT_TRUE(noRate.requests.empty());
  std::vector<int16_t> out = Output16(mixer);
  ASSERT_EQ(out.size(), 882u);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 6);
}

// A line that removes itself and the line after it while being read.
class LeavingLine : public FakeLine {
 public:
  LeavingLine(MGLSoundSoftwareMixer& mixer, FakeLine* other) : FakeLine(kCD), m_mixer(mixer), m_other(other) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    // This runs inside Mix, so the mixer's list of inputs changes while Mix is working through it.
    // Mix must neither lose its place nor go on to read a line that has just been removed.
    m_mixer.RemoveInput(this);
    m_mixer.RemoveInput(m_other);
    // The line still delivers its data after leaving, and this last block has to be heard.
    return FakeLine::Read(buffer, bytes);
  }
  MGLSoundSoftwareMixer& m_mixer;
  FakeLine* m_other;
};

TEST(SoundMixer, LinesMayLeaveDuringMix) {
  MGLSoundSoftwareMixer mixer;
  mixer.SetFormat(kCD);
  FakeLine after(kCD);
  LeavingLine leaving(mixer, &after);
  leaving.Repeat<int16_t>({100, 100}, 441);
  after.Repeat<int16_t>({1, 1}, 441);
  mixer.AddInput(&leaving);
  mixer.AddInput(&after);
  mixer.Mix(10);
  EXPECT_EQ(mixer.GetInputCount(), 0u);
  EXPECT_TRUE(after.requests.empty());  // left before its turn
  std::vector<int16_t> out = Output16(mixer);
  ASSERT_EQ(out.size(), 882u);
  // 100 and not 101: the block from the line that left is mixed, and nothing of the line removed
  // before its turn.
  EXPECT_EQ(out[0], 100);
}

// One sample of every coding against the table's values, both ways.
TEST(SoundPcm, ConversionTableBothWays) {
  const MGLSoundFormat u8 = {0, 1, 1, 8}, s16 = {0, 1, 1, 16}, s24 = {0, 1, 1, 24}, f32 = {1, 1, 1, 32},
                       s32 = {0, 1, 1, 32};
  struct Case {
    MGLSoundFormat fmt;
    // Multi-byte samples are listed lowest byte first.
    std::vector<uint8_t> bytes;  // one sample
    int16_t asInt16;
    float asFloat;
  };
  auto floatBytes = [](float f) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
  };
  // Every coding maps full scale to 1.0. For example 0xC0 in 8 bits is 192 - 128 = 64, which is
  // 64/128 = 0.5 or 64 x 256 = 0x4000. The 24-bit bytes 00 FF FF are -256, whose upper 16 bits are
  // -1.
  const Case cases[] = {
      {u8, {0xC0}, 0x4000, 0.5f},
      {u8, {0x00}, -32768, -1.0f},
      {s16, {0x00, 0xC0}, -16384, -0.5f},
      {s24, {0x00, 0x00, 0x40}, 0x4000, 0.5f},
      {s24, {0x00, 0xFF, 0xFF}, -1, -256.0f / 8388608},
      {f32, floatBytes(0.25f), 8192, 0.25f},
      {s32, {0x00, 0x00, 0x00, 0xE0}, -8192, -0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fmt.bitsPerSample << "/" << c.fmt.format << " " << c.asInt16);
    int16_t s = 0;
    MirelGL::ConvertToInt16(&s, c.fmt, c.bytes.data(), 1);
    EXPECT_EQ(s, c.asInt16);
    int16_t planar = 0;
    EXPECT_EQ(MirelGL::DeinterleaveToInt16(c.fmt, c.bytes.data(), &planar, 1, 1, 1, 1), 0);
    EXPECT_EQ(planar, c.asInt16);
    float f = 0;
    EXPECT_EQ(MirelGL::DeinterleaveToFloat(&f, c.fmt, c.bytes.data(), 1), 0);
    EXPECT_EQ(f, c.asFloat);
    // Back from each planar form gives the same bytes (values that are exact
    // in every coding).
    std::vector<uint8_t> back(c.bytes.size());
    MirelGL::ConvertFromInt16(back.data(), c.fmt, &c.asInt16, 1);
    // Going through 16 bits drops the lowest byte of a 24-bit sample, so such a sample can only
    // come back unchanged if that byte was 0.
    if (c.fmt.bitsPerSample != 24 || c.bytes[0] == 0) { EXPECT_EQ(back, c.bytes) << "from int16"; }
    EXPECT_EQ(MirelGL::InterleaveFromFloat(c.fmt, back.data(), &c.asFloat, 1, 1, 1, 1), 0);
    EXPECT_EQ(back, c.bytes) << "from float";
    // Full scale is 2^31 here, so 0.5 becomes 0x40000000. -1.0 just fits an int32_t, whereas 1.0
    // would not, and no case uses it.
    const int32_t wide = static_cast<int32_t>(std::lround(static_cast<double>(c.asFloat) * 2147483648.0));
    EXPECT_EQ(MirelGL::InterleaveFromInt32(c.fmt, back.data(), &wide, 1, 1, 1), 0);
    EXPECT_EQ(back, c.bytes) << "from int32";
  }
}

// 16-bit output from float: round(x * 32768) to nearest even, clamped, NaN
// 0, checked against the formula in double over every kind of float.
TEST(SoundPcm, SixteenBitFromFloatFollowsTheDoubleFormula) {
  // The list holds both ends of the range with their neighbours, the smallest denormals, huge
  // values and infinities. 32767.5 is a tie that rounds to the even 32768 and must then be clamped
  // to 32767.
  std::vector<float> xs = {0.0f, -0.0f, 1.0f, -1.0f, 0.99999994f, -1.0000001f, 32767.5f / 32768, -32768.5f / 32768,
                           -32767.5f / 32768, 1e-45f, -1e-45f, 1e30f, -1e30f, 3.4e38f, -3.4e38f, INFINITY, -INFINITY};
  std::mt19937 random(11);
  std::uniform_int_distribution<uint32_t> bits;
  for (int i = 0; i < 20000; ++i) {
    // Taking random bits as a float reaches all exponents, denormals and NaNs, which random
    // numbers between -1 and 1 would hardly do.
    const uint32_t b = bits(random);
    float f;
    std::memcpy(&f, &b, 4);
    xs.push_back(f);
    // Halves of a step (ties) near the middle of the range.
    xs.push_back((static_cast<float>(static_cast<int32_t>(b % 65536) - 32768) + 0.5f) / 32768);
  }
  xs.push_back(NAN);
  xs.push_back(0.25f);  // an odd count: the last frames take the one-by-one path
  auto want = [](float x) {
    const double v = static_cast<double>(x) * 32768.0;
    // v != v is true for NaN alone and has to be tested first, as min and max give no useful
    // answer for it. nearbyint in the default rounding mode sends ties to even: 2.5 to 2, 3.5 to
    // 4.
    return v != v ? 0 : static_cast<int64_t>(std::max(-32768.0, std::min(32767.0, std::nearbyint(v))));
  };
  const uint32_t n = static_cast<uint32_t>(xs.size());
  const MGLSoundFormat mono = {0, 1, 1, 16};
  // 4 bytes per frame are more than mono needs, because the stereo pass below writes into the same
  // buffer.
  std::vector<uint8_t> out(size_t{n} * 4);
  ASSERT_EQ(MirelGL::InterleaveFromFloat(mono, out.data(), xs.data(), 1, 1, n, 1), 0);
  for (uint32_t i = 0; i < n; ++i)
    ASSERT_EQ(static_cast<int16_t>(out[2 * i] | out[2 * i + 1] << 8), want(xs[i])) << xs[i];
  // Stereo from two planar channels (the second is the first reversed), an odd frame count.
  std::vector<float> planar(xs);
  // The reversed copy makes the two channels differ, so swapped channels or a wrong row offset
  // would show.
  planar.insert(planar.end(), xs.rbegin(), xs.rend());
  const MGLSoundFormat stereo = {0, 1, 2, 16};
  ASSERT_EQ(MirelGL::InterleaveFromFloat(stereo, out.data(), planar.data(), 1, n, n, 2), 0);
  for (uint32_t i = 0; i < 2 * n; ++i) {
    // Output sample i belongs to channel i % 2 and frame i / 2, and each channel is a row of n
    // floats. Sample 3 is thus planar[n + 1].
    const float x = planar[(i % 2) * n + i / 2];
    ASSERT_EQ(static_cast<int16_t>(out[2 * i] | out[2 * i + 1] << 8), want(x)) << i << " " << x;
  }
}

TEST(SoundPcm, RoundingTiesToEvenAndClamping) {
  const MGLSoundFormat s16 = {0, 1, 1, 16}, u8 = {0, 1, 1, 8}, s24 = {0, 1, 1, 24}, s32 = {0, 1, 1, 32};
  struct Case {
    MGLSoundFormat fmt;
    float x;
    // 64 bits wide, so that the unsigned 8-bit results and both ends of the 32-bit range can be
    // compared in one type.
    int64_t expected;
  } cases[] = {
      {s16, 2.5f / 32768, 2},   {s16, 3.5f / 32768, 4},    {s16, 1.5f, 32767},     {s16, -1.5f, -32768},
      {u8, 0.5f / 128, 128},    {u8, 1.5f / 128, 130},     {u8, 2.0f, 255},        {u8, -2.0f, 0},
      {s24, 5.0f, 8388607},     {s24, -5.0f, -8388608},    {s32, 1.0f, INT32_MAX}, {s32, -1.0f, INT32_MIN},
      {s16, NAN, 0},
  };
  for (const Case& c : cases) {
    uint8_t b[4] = {};
    ASSERT_EQ(MirelGL::InterleaveFromFloat(c.fmt, b, &c.x, 1, 1, 1, 1), 0);
    int64_t v = 0;
    switch (c.fmt.bitsPerSample) {
      case 8: v = b[0]; break;
      case 16: v = static_cast<int16_t>(b[0] | b[1] << 8); break;
      // Shifting up by 8 puts the sample's sign bit into bit 31, and the signed shift back down
      // spreads it: 0x800000 becomes 0x80000000 and then -8388608.
      case 24: v = static_cast<int32_t>(static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) << 8) >> 8; break;
      // The top byte is made unsigned before the shift, since as an int a value of 0x80 or more
      // would not fit after moving up 24 bits.
      default: v = static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    }
    EXPECT_EQ(v, c.expected) << c.fmt.bitsPerSample << " " << c.x;
  }
  // Unsupported depths: planar routines refuse, ConvertToInt16 writes zeros.
  const MGLSoundFormat odd = {0, 1, 2, 12};
  int16_t s[2] = {5, 5};
  uint8_t raw[3] = {1, 2, 3};
  // One frame of this format has two channels, so both preset values must be overwritten with 0.
  MirelGL::ConvertToInt16(s, odd, raw, 1);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 0);
  float f = 7;
  EXPECT_EQ(MirelGL::DeinterleaveToFloat(&f, odd, raw, 1), 1);
  // The refusal must also leave the output alone, so the preset 7 survives.
  EXPECT_EQ(f, 7);
}

TEST(SoundPcm, PlanarStridesAndResampleEnds) {
  // Two channels in rows of 4: channel c's sample k at c x 4 + k.
  const MGLSoundFormat s16 = {0, 1, 2, 16};
  const int16_t interleaved[6] = {1, -1, 2, -2, 3, -3};
  int16_t rows[8] = {};
  ASSERT_EQ(MirelGL::DeinterleaveToInt16(s16, interleaved, rows, 1, 4, 3, 2), 0);
  // Three frames in rows of four leave places 3 and 7 unused. They keep their initial 0, which
  // shows that nothing is written past a row's frames.
  EXPECT_EQ(std::vector<int16_t>(rows, rows + 8), (std::vector<int16_t>{1, 2, 3, 0, -1, -2, -3, 0}));
  int16_t back[6] = {};
  ASSERT_EQ(MirelGL::InterleaveFromInt16(s16, back, rows, 1, 4, 3, 2), 0);
  EXPECT_EQ(std::vector<int16_t>(back, back + 6), std::vector<int16_t>(interleaved, interleaved + 6));

  const int16_t in[3] = {0, 100, -100};
  int16_t one = 9, five[5];
  // With a single output sample there is no distance to divide into steps, and the result is
  // simply the first input frame.
  MirelGL::ResampleLinear(&one, 1, in, 3, 1);
  EXPECT_EQ(one, 0);
  // Five samples over three frames step by (3 - 1) / (5 - 1) = 0.5 frame, so every second one is a
  // midpoint and the last falls exactly on the last input frame.
  MirelGL::ResampleLinear(five, 5, in, 3, 1);
  EXPECT_EQ(std::vector<int16_t>(five, five + 5), (std::vector<int16_t>{0, 50, 100, 0, -100}));
}

TEST(SoundPcm, VectorAddMatchesPlainAdd) {
  std::mt19937 random(66);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  // Empty, shorter than 8, exactly 8, one over, and a long run with one sample left over (1001 =
  // 125 x 8 + 1), so that whole groups and leftovers are both covered.
  for (uint32_t count : {0u, 1u, 7u, 8u, 9u, 64u, 1001u}) {
    std::vector<int16_t> a(count), b(count);
    for (auto& s : a) s = static_cast<int16_t>(sample(random));
    for (auto& s : b) s = static_cast<int16_t>(sample(random));
    // The routines add into their first argument, so each needs its own copy of a.
    std::vector<int16_t> vector = a, plain = a;
    MirelGL::AddSaturateInt16(vector.data(), b.data(), count);
    MirelGL::AddSaturateInt16Plain(plain.data(), b.data(), count);
    ASSERT_EQ(vector, plain) << count;
  }
  // SDL's mixer at full volume adds 16-bit samples the same way.
  std::vector<int16_t> a(4099), b(4099);
  for (auto& s : a) s = static_cast<int16_t>(sample(random));
  for (auto& s : b) s = static_cast<int16_t>(sample(random));
  std::vector<int16_t> ours = a, sdl = a;
  MirelGL::AddSaturateInt16(ours.data(), b.data(), 4099);
  // SDL takes the length in bytes, hence 4099 * 2, where our routine takes a sample count.
  SDL_MixAudioFormat(reinterpret_cast<Uint8*>(sdl.data()), reinterpret_cast<const Uint8*>(b.data()), AUDIO_S16SYS,
                     4099 * 2, SDL_MIX_MAXVOLUME);
  EXPECT_EQ(ours, sdl);

  // Overlapping ranges take the plain path: dst[i] += dst[i - 1] in order.
  std::vector<int16_t> overlap = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  std::vector<int16_t> expected = overlap;
  // Each step uses the sum just stored, so this yields running totals: 1, 3, 6, 10 and so on up to
  // 153, far from saturation.
  for (size_t i = 1; i < expected.size(); ++i) expected[i] = static_cast<int16_t>(expected[i] + expected[i - 1]);
  // The target starts one sample after the source. Adding several samples at once would read
  // neighbours not yet updated: the third value would become 2 + 3 = 5 instead of 6.
  MirelGL::AddSaturateInt16(overlap.data() + 1, overlap.data(), 16);
  EXPECT_EQ(overlap, expected);
}

}  // namespace
