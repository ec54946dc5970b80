// The equaliser: identity with no processors (first frame out = first
// frame in), silence from a zeroing processor, partial blocks kept, the
// window's complementary halves, and refused settings.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/mirelgl/media/mgl_sound_equalizer_filter.h"
#include "kolmo/kolmo_signal_helpers.h"

namespace mgl_sound_equalizer_filter_test {

using MirelGL::MGLSoundEqualizerFilter;
using MirelGL::MGLSoundFormat;

// Two channels of 16 bits make a frame of 4 bytes, the unit behind the byte counts in the tests
// below.
constexpr MGLSoundFormat kCD = {0, 44100, 2, 16};

class EqualizerTest : public ::testing::Test {
 protected:
  void SetUp() override { kolmoInitializeTransformTables(); }
};

// Builds interleaved stereo with a different wave in each channel, so that swapped channels would
// show. The fixed seed repeats the same noise on each call. The peaks, 12000 + 3000 and 20000,
// stay within 16 bits.
std::vector<int16_t> Signal(size_t frames) {
  std::mt19937 random(16);
  std::uniform_int_distribution<int> noise(-3000, 3000);
  std::vector<int16_t> v(frames * 2);
  for (size_t k = 0; k < frames; ++k) {
    v[2 * k] = static_cast<int16_t>(12000 * std::sin(k * 0.05) + noise(random));
    v[2 * k + 1] = static_cast<int16_t>(-20000 * std::cos(k * 0.011));
  }
  return v;
}

// Takes out everything that is ready. The output length is in bytes, hence the division by the two
// bytes of a sample.
std::vector<int16_t> Drain(MGLSoundEqualizerFilter& filter) {
  std::vector<int16_t> out(filter.GetOutputLength() / 2);
  filter.Output(out.data(), static_cast<uint32_t>(out.size() * 2));
  return out;
}

TEST_F(EqualizerTest, NoProcessorsGiveTheInputBack) {
  struct Case {
    // The hop is the size divided by the overlap: 1024 / 2 = 512, 2048 / 4 = 512 and 256 / 1 = 256
    // frames.
    uint32_t log2Size, overlap;
  } cases[] = {{10, 2}, {11, 4}, {8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (1 << c.log2Size) << " / " << c.overlap);
    MGLSoundEqualizerFilter filter;
    ASSERT_EQ(filter.SetTransform(c.log2Size, c.overlap), 0);
    ASSERT_EQ(filter.SetFormat(&kCD), 0);
    const std::vector<int16_t> in = Signal(10000);
    // Uneven pieces: blocks form across calls.
    uint32_t fed = 0;
    // The pieces add up to 40000 bytes, the 10000 frames of 4 bytes, and Input must accept each
    // piece whole.
    for (uint32_t piece : {1000u, 4u, 35996u, 3000u}) {
      ASSERT_EQ(filter.Input(reinterpret_cast<const uint8_t*>(in.data()) + fed, piece), piece);
      fed += piece;
    }
    // Flush pushes out the frames still held back. The output can then be longer than the input,
    // so only the input's length is compared.
    filter.Flush();
    std::vector<int16_t> out = Drain(filter);
    ASSERT_GE(out.size(), in.size());
    EXPECT_EQ(out[0], in[0]);
    // One step of tolerance allows for rounding on the way through floating point and back to 16
    // bits.
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1) << "sample " << i;
  }
}

TEST_F(EqualizerTest, HopAndWindowHalves) {
  MGLSoundEqualizerFilter filter;
  ASSERT_EQ(filter.SetTransform(11, 4), 0);
  EXPECT_EQ(filter.GetSize(), 2048u);
  EXPECT_EQ(filter.GetHop(), 512u);
  const float* w = filter.GetWindow();
  // Weights half a block apart sum to 1, so the falling half of one block and the rising half of
  // another restore the level.
  for (uint32_t k = 0; k < 1024; ++k) ASSERT_NEAR(w[k] + w[k + 1024], 1.0f, 1e-6f) << k;
  EXPECT_EQ(w[0], w[2047]);
  EXPECT_LT(w[0], w[1023]);
}

class ZeroingProcessor : public MirelGL::MGLSoundEqualizerProcessor {
 public:
  // Works in place on the coefficients and notes the channel of each call, so that the test can
  // check their order.
  void Process(uint32_t channel, float* coefficients, uint32_t count) override {
    channels.push_back(channel);
    for (uint32_t i = 0; i < count; ++i) coefficients[i] = 0.0f;
  }
  std::vector<uint32_t> channels;
};

TEST_F(EqualizerTest, ZeroingProcessorSilencesEveryDepth) {
  // Stereo 16-bit and mono 8-bit cover both sample depths and both a paired and a lone channel.
  const MGLSoundFormat formats[] = {kCD, {0, 8000, 1, 8}};
  for (const MGLSoundFormat& format : formats) {
    MGLSoundEqualizerFilter filter;
    ZeroingProcessor zero;
    filter.SetTransform(8, 2);
    filter.AddProcessor(&zero);
    ASSERT_EQ(filter.SetFormat(&format), 0);
    std::vector<uint8_t> in(4000 * format.GetFrameBytes());
    // The factor 37 is odd, so the bytes run through all 256 values before they repeat.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37);
    filter.Input(in.data(), static_cast<uint32_t>(in.size()));
    filter.Flush();
    std::vector<uint8_t> out(filter.GetOutputLength());
    ASSERT_GT(out.size(), 0u);
    filter.Output(out.data(), static_cast<uint32_t>(out.size()));
    // 8-bit samples are unsigned with their midpoint at 0x80, while 16-bit samples are signed and
    // silent at zero.
    const uint8_t silence = format.bitsPerSample == 8 ? 0x80 : 0x00;
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], silence) << format.bitsPerSample << " " << i;
    EXPECT_EQ(zero.channels[0], 0u);
    if (format.channels == 2) { EXPECT_EQ(zero.channels[1], 1u); }
  }
  // Processor list management.
  MGLSoundEqualizerFilter filter;
  ZeroingProcessor a, b;
  EXPECT_EQ(filter.AddProcessor(&a), 0u);
  // AddProcessor returned index 0. An insert at 9 lies past the end and is appended at 1, while
  // the insert at 0 goes to the front, so the list becomes b, a, b.
  EXPECT_EQ(filter.InsertProcessor(9, &b), 1u);
  EXPECT_EQ(filter.InsertProcessor(0, &b), 0u);
  filter.RemoveProcessor(&b);
  // Index 4 is beyond the list and must be tolerated. The removals return nothing that is checked
  // here; the test only needs them to complete.
  filter.RemoveProcessorAt(4);
  filter.RemoveProcessorAt(0);
  filter.RemoveAllProcessors();
}

// Channels are transformed two at a time (the last alone when their number
// is odd): each processor call must get its own channel's coefficients.
class ChannelMuter : public MirelGL::MGLSoundEqualizerProcessor {
 public:
  explicit ChannelMuter(uint32_t muted) : m_muted(muted) {}
  void Process(uint32_t channel, float* coefficients, uint32_t count) override {
    // Other channels are left untouched, so they must come out as they went in.
    if (channel == m_muted)
      for (uint32_t i = 0; i < count; ++i) coefficients[i] = 0.0f;
  }

 private:
  uint32_t m_muted;
};

TEST_F(EqualizerTest, EachChannelKeepsItsOwnCoefficients) {
  const MGLSoundFormat threeChannels = {0, 44100, 3, 16};
  // Muting each channel in turn covers both members of the pair and the one transformed alone.
  for (uint32_t muted = 0; muted < 3; ++muted) {
    SCOPED_TRACE(muted);
    MGLSoundEqualizerFilter filter;
    ChannelMuter muter(muted);
    ASSERT_EQ(filter.SetTransform(9, 2), 0);
    filter.AddProcessor(&muter);
    ASSERT_EQ(filter.SetFormat(&threeChannels), 0);
    const size_t frames = 3000;
    std::vector<int16_t> in(frames * 3);
    // Each channel has its own frequency and offset, so coefficients that reached the wrong
    // channel would change the samples.
    for (size_t k = 0; k < frames; ++k)
      for (size_t c = 0; c < 3; ++c)
        in[3 * k + c] = static_cast<int16_t>(9000 * std::sin(k * (0.01 + 0.03 * c)) + 1000 * c);
    filter.Input(in.data(), static_cast<uint32_t>(in.size() * 2));
    filter.Flush();
    std::vector<int16_t> out(filter.GetOutputLength() / 2);
    filter.Output(out.data(), static_cast<uint32_t>(out.size() * 2));
    ASSERT_GE(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      if (i % 3 == muted) {
        // The muted channel must be exactly zero, with no tolerance, as any leak from its partner
        // in the pair would show here.
        ASSERT_EQ(out[i], 0) << "sample " << i;
      } else {
        ASSERT_NEAR(out[i], in[i], 1) << "sample " << i;
      }
    }
  }
}

TEST_F(EqualizerTest, LessThanAHopWaitsAndLosesNothing) {
  MGLSoundEqualizerFilter filter;
  filter.SetTransform(10, 2);  // hop 512 frames
  filter.SetFormat(&kCD);
  const std::vector<int16_t> in = Signal(2048);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(in.data());
  uint32_t fed = 0;
  // The first N frames are withheld whatever the pieces.
  for (uint32_t piece = 0; piece < 1023; ++piece, fed += 4) filter.Input(bytes + fed, 4);
  // After 1023 frames the first block of 1024 is still one frame short, so nothing comes out.
  EXPECT_EQ(filter.GetOutputLength(), 0u);
  filter.Input(bytes + fed, 4);  // the N-th frame completes a block
  fed += 4;
  // A finished block releases one hop: 512 frames of 4 bytes are 2048 bytes.
  EXPECT_EQ(filter.GetOutputLength(), 2048u);
  filter.Input(bytes + fed, 511 * 4);  // a hop less one frame: nothing more
  fed += 511 * 4;
  EXPECT_EQ(filter.GetOutputLength(), 2048u);
  filter.Input(bytes + fed, 4);
  fed += 4;
  EXPECT_EQ(filter.GetOutputLength(), 4096u);
  filter.Flush();
  std::vector<int16_t> out = Drain(filter);
  // By now 1024 + 512 = 1536 frames have gone in, 6144 bytes or 3072 samples, and Flush must
  // deliver the rest of them.
  ASSERT_GE(out.size(), fed / 2u);
  for (size_t i = 0; i < fed / 2u; ++i) ASSERT_NEAR(out[i], in[i], 1) << i;
}

TEST_F(EqualizerTest, RefusedSettingsChangeNothing) {
  MGLSoundEqualizerFilter filter;
  int16_t frame[2] = {1, 2};
  EXPECT_EQ(filter.Input(frame, 4), 0u);  // no transform, no format
  // The transform has to be set first: a valid format is refused without one, and Input keeps
  // taking 0 bytes.
  EXPECT_EQ(filter.SetFormat(&kCD), 1);
  EXPECT_EQ(filter.Input(frame, 4), 0u);
  ASSERT_EQ(filter.SetTransform(10, 2), 0);
  struct Case {
    uint32_t log2Size, overlap;
  } refused[] = {{1, 1}, {13, 2}, {10, 0}, {4, 17}};
  for (const Case& c : refused) {
    EXPECT_EQ(filter.SetTransform(c.log2Size, c.overlap), 1) << c.log2Size << " " << c.overlap;
    // The earlier setting of 1024 with a hop of 512 must survive each refusal.
    EXPECT_EQ(filter.GetSize(), 1024u);
    EXPECT_EQ(filter.GetHop(), 512u);
  }
  // No channels, an unsupported depth of 12 bits, and a channel count whose bits per frame,
  // 0x10000000 * 16, reach 2^32 and would wrap to 0 in 32 bits.
  const MGLSoundFormat broken[] = {{0, 44100, 0, 16}, {0, 44100, 2, 12}, {0, 44100, 0x10000000, 16}};
  for (const MGLSoundFormat& format : broken) {
    EXPECT_EQ(filter.SetFormat(&format), 1);
    EXPECT_EQ(filter.Input(frame, 4), 0u);
  }
  // The transform set earlier is still in force, so one valid format is enough for Input to accept
  // the whole 4-byte frame.
  EXPECT_EQ(filter.SetFormat(&kCD), 0);
  EXPECT_EQ(filter.Input(frame, 4), 4u);
}

}  // namespace
