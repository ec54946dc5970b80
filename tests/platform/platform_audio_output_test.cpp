// Sound buffers on the output device, stepped by the test pump: exact
// copies, saturation, volume and pan, conversion of other rates, channel
// counts and depths, the end of a buffer played once, and refused calls.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/audio_output.h"
#include "tests/support/scoped_env.h"

namespace platform_audio_output_test {

using platform::AudioBuffer;
using platform::AudioOutputFormat;

// Plays short sample buffers and queued blocks on a 44100 Hz stereo 16-bit device and compares the
// mixed output with samples worked out by hand. The fixture opens an output system and a device on
// SDL's dummy driver and puts the device in pumped mode, so a test draws exactly the frames it
// asks for. Buffers come from Make, which also hands them to the fixture for release, and frames
// come from Pump as interleaved left and right samples. The device list test stands outside the
// fixture and sets its own driver.
constexpr AudioOutputFormat kCD = {44100, 2, 16};

class AudioBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_system = platform::OpenAudioOutputSystem();
    ASSERT_NE(m_system, nullptr);
    m_device = platform::OpenAudioOutputDevice(m_system, kCD);
    ASSERT_NE(m_device, nullptr);
    // From here on the tests draw the output themselves, so sample values and cursors depend on
    // the frames pumped and not on elapsed time.
    platform::SetAudioOutputPumped(m_device, true);
  }
  void TearDown() override {
    // Released in the reverse order of their making: buffers, then their device, then the system.
    for (AudioBuffer* b : m_buffers) platform::ReleaseAudioBuffer(b);
    platform::CloseAudioOutputDevice(m_device);
    platform::CloseAudioOutputSystem(m_system);
  }
  // Sizes are in bytes, and T need not match the format's depth: 24-bit data is passed as uint8_t.
  // A failed creation is recorded and returns null, because ASSERT macros cannot be used in a
  // function that returns a value.
  template <class T>
  AudioBuffer* Make(const AudioOutputFormat& format, const std::vector<T>& data) {
    AudioBuffer* b = platform::CreateAudioBuffer(m_device, format, static_cast<uint32_t>(data.size() * sizeof(T)));
    EXPECT_NE(b, nullptr);
    if (!b) return nullptr;
    EXPECT_TRUE(platform::WriteAudioBuffer(b, 0, data.data(), static_cast<uint32_t>(data.size() * sizeof(T))));
    m_buffers.push_back(b);
    return b;
  }
  std::vector<int16_t> Pump(uint32_t frames) {
    // Two samples per frame, as the device is stereo: 4 frames give 8 values, left at even and
    // right at odd indexes.
    std::vector<int16_t> out(size_t{frames} * 2);
    platform::PumpAudioOutput(m_device, out.data(), frames);
    return out;
  }

  // A member, so it is constructed before SetUp opens the system and destroyed only after TearDown
  // has closed it.
  ScopedEnv m_driver{"SDL_AUDIODRIVER", "dummy"};
  platform::AudioOutputSystem* m_system = nullptr;
  platform::AudioOutputDevice* m_device = nullptr;
  std::vector<AudioBuffer*> m_buffers;
};

TEST_F(AudioBufferTest, SameFormatIsCopiedAndSaturated) {
  AudioBuffer* a = Make<int16_t>(kCD, std::vector<int16_t>(200, 30000));
  AudioBuffer* b = Make<int16_t>(kCD, std::vector<int16_t>(200, 30000));
  AudioBuffer* c = Make<int16_t>(kCD, {-5, 7, -9, 11});
  ASSERT_TRUE(platform::PlayAudioBuffer(c, false));
  // The buffer holds 2 frames and 4 are drawn: the last 2 must be silence, not a repeat.
  std::vector<int16_t> out = Pump(4);
  EXPECT_EQ(out, (std::vector<int16_t>{-5, 7, -9, 11, 0, 0, 0, 0}));
  EXPECT_FALSE(platform::IsAudioBufferPlaying(c));
  // Starts at a wrong value, so a call that leaves the cursor unwritten is noticed.
  uint32_t cursor = 99;
  ASSERT_TRUE(platform::GetAudioBufferCursor(c, &cursor));
  EXPECT_EQ(cursor, 0u);  // a buffer played once stops at its end with cursor 0

  platform::PlayAudioBuffer(a, true);
  platform::PlayAudioBuffer(b, true);
  // 30000 + 30000 = 60000 is clamped to 32767 instead of wrapping to a negative value. Each buffer
  // has 100 frames, so 300 frames also cross the loop point without a gap.
  for (int16_t s : Pump(300)) ASSERT_EQ(s, 32767);
  platform::StopAudioBuffer(a);
  platform::SetAudioBufferVolume(b, 0, -10000);  // the right side silent
  out = Pump(2);
  EXPECT_EQ(out[0], 30000);
  EXPECT_EQ(out[1], 0);
  // Taken as hundredths of a decibel, -602 is a factor of 10^(-6.02/20), about 0.5, so 30000
  // becomes about 15000. The pan of 0 brings the right side back.
  platform::SetAudioBufferVolume(b, -602, 0);
  out = Pump(2);
  EXPECT_NEAR(out[0], 15000, 20);
  EXPECT_EQ(out[0], out[1]);
  int32_t volume, pan;
  platform::GetAudioBufferVolume(b, &volume, &pan);
  EXPECT_EQ(volume, -602);
  EXPECT_EQ(pan, 0);
}

TEST_F(AudioBufferTest, OtherFormatsAreConvertedAndEndOnce) {
  // Mono at half the rate: twice as many frames, the value on both sides.
  AudioBuffer* mono = Make<int16_t>({22050, 1, 16}, std::vector<int16_t>(1000, 1000));
  ASSERT_TRUE(platform::PlayAudioBuffer(mono, false));
  std::vector<int16_t> out;
  // Limited to 10 blocks, 5120 frames, so a buffer that never ends fails the test instead of
  // hanging it.
  for (int i = 0; i < 10 && platform::IsAudioBufferPlaying(mono); ++i) {
    std::vector<int16_t> block = Pump(512);
    out.insert(out.end(), block.begin(), block.end());
  }
  EXPECT_FALSE(platform::IsAudioBufferPlaying(mono));
  size_t loud = 0;
  for (size_t i = 0; i < out.size(); i += 2)
    if (std::abs(out[i] - 1000) <= 30 && std::abs(out[i + 1] - 1000) <= 30) ++loud;
  // Silence that fills up the last block is not counted; the margin of 60 frames allows for the
  // converter's edges.
  EXPECT_NEAR(static_cast<double>(loud), 2000.0, 60.0);
  uint32_t cursor = 99;
  platform::GetAudioBufferCursor(mono, &cursor);
  EXPECT_EQ(cursor, 0u);

  // 24 bits keep their upper two bytes.
  std::vector<uint8_t> wide;
  // Each sample is 0x123456 with its low byte first, so dropping 0x56 leaves 0x1234. 2000 samples
  // make 1000 stereo frames.
  for (int i = 0; i < 2000; ++i) wide.insert(wide.end(), {0x56, 0x34, 0x12});
  AudioBuffer* deep = Make<uint8_t>({44100, 2, 24}, wide);
  platform::PlayAudioBuffer(deep, false);
  out = Pump(600);
  // Left and right of frame 200, well away from both ends of the 600 frames drawn.
  EXPECT_EQ(out[400], 0x1234);
  EXPECT_EQ(out[401], 0x1234);
}

// The block queue: blocks in order on top of the buffers, returned once
// each (by the mix or by a reset), a gain word per side, a position.
TEST_F(AudioBufferTest, BlockQueuePlaysInOrderAndReturnsEveryBlock) {
  // Collects the tags in the order the blocks are returned.
  std::vector<void*> done;
  platform::SetAudioBlockCallback(
      m_device, [](void* context, void* tag) { static_cast<std::vector<void*>*>(context)->push_back(tag); }, &done);
  const std::vector<int16_t> a = {1, 2, 3, 4}, b = {5, 6, 7, 8, 9, 10};
  int tagA = 0, tagB = 0, tagC = 0;
  // Lengths are in bytes and a frame takes 4. Refused blocks must not be reported as done either,
  // or tagA would appear twice below.
  EXPECT_FALSE(platform::QueueAudioBlock(m_device, a.data(), 3, &tagA));  // not whole frames
  EXPECT_FALSE(platform::QueueAudioBlock(m_device, nullptr, 4, &tagA));
  ASSERT_TRUE(platform::QueueAudioBlock(m_device, a.data(), 8, &tagA));
  ASSERT_TRUE(platform::QueueAudioBlock(m_device, b.data(), 12, &tagB));
  AudioBuffer* under = Make<int16_t>(kCD, {100, 100, 100, 100});
  ASSERT_TRUE(platform::PlayAudioBuffer(under, false));
  // The pump crosses from the first block (2 frames) into the second. The buffer adds 100 to its
  // own 2 frames only: 1 + 100 = 101, while the third frame is the block's plain 5, 6.
  EXPECT_EQ(Pump(3), (std::vector<int16_t>{101, 102, 103, 104, 5, 6}));
  EXPECT_EQ(done, (std::vector<void*>{&tagA}));
  // The position counts frames played: 2 of the first block and 1 of the second.
  EXPECT_EQ(platform::GetAudioBlockPosition(m_device), 3u);
  // Paused: no progress; the gain word halves the left side only.
  platform::PauseAudioBlocks(m_device, true);
  EXPECT_EQ(Pump(1), (std::vector<int16_t>{0, 0}));
  platform::PauseAudioBlocks(m_device, false);
  // The low word is the left gain and the high word the right, with 0xFFFF as full: 7 * 0x8000 /
  // 0xFFFF is 3 after truncation, and 8 stays 8. Getting 7 and 8 also shows that the pause skipped
  // no frame.
  platform::SetAudioBlockGain(m_device, 0xFFFF8000u);
  EXPECT_EQ(platform::GetAudioBlockGain(m_device), 0xFFFF8000u);
  EXPECT_EQ(Pump(1), (std::vector<int16_t>{static_cast<int16_t>(7 * 0x8000 / 0xFFFF), 8}));
  ASSERT_TRUE(platform::QueueAudioBlock(m_device, a.data(), 8, &tagC));
  // A reset returns what is still queued, in order, before it returns.
  platform::ResetAudioBlocks(m_device);
  // The second block was partly played and the third not at all; both come back.
  EXPECT_EQ(done, (std::vector<void*>{&tagA, &tagB, &tagC}));
  EXPECT_EQ(platform::GetAudioBlockPosition(m_device), 0u);
  EXPECT_EQ(Pump(1), (std::vector<int16_t>{0, 0}));
  // TearDown closes the device after this test's vector is gone, so the callback must not keep
  // pointing to it.
  platform::SetAudioBlockCallback(m_device, nullptr, nullptr);
}

TEST_F(AudioBufferTest, RefusedCalls) {
  EXPECT_EQ(platform::CreateAudioBuffer(m_device, {44100, 2, 12}, 64), nullptr);
  EXPECT_EQ(platform::CreateAudioBuffer(m_device, {44100, 0, 16}, 64), nullptr);
  EXPECT_EQ(platform::CreateAudioBuffer(m_device, kCD, 0), nullptr);
  EXPECT_EQ(platform::CreateAudioBuffer(nullptr, kCD, 64), nullptr);
  // 32 samples are 64 bytes, the bound for the offsets below.
  AudioBuffer* b = Make<int16_t>(kCD, std::vector<int16_t>(32, 1));
  const int16_t two[2] = {3, 4};
  // 62 + 4 = 66 passes the end.
  EXPECT_FALSE(platform::WriteAudioBuffer(b, 62, two, 4));
  // In 32 bits this offset plus 4 wraps round to 3, so a bounds check on the plain sum would let
  // it through.
  EXPECT_FALSE(platform::WriteAudioBuffer(b, UINT32_MAX, two, 4));
  EXPECT_TRUE(platform::WriteAudioBuffer(b, 60, two, 4));
  // The cursor may stand at the end itself, 64, but not beyond it.
  EXPECT_FALSE(platform::SetAudioBufferCursor(b, 65));
  EXPECT_TRUE(platform::SetAudioBufferCursor(b, 64));
  EXPECT_EQ(platform::GetAudioBufferSize(b), 64u);
}

TEST(AudioDeviceList, DefaultFirstAndStableIds) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  std::vector<platform::AudioOutputEndpoint> first, second;
  ASSERT_TRUE(platform::ListAudioOutputDevices(true, &first));
  ASSERT_TRUE(platform::ListAudioOutputDevices(true, &second));
  ASSERT_FALSE(first.empty());
  // The first entry stands for the default device and has no id; the loop below therefore starts
  // at 1.
  EXPECT_FALSE(first[0].hasId);
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 1; i < first.size(); ++i) {
    EXPECT_TRUE(first[i].hasId);
    // Compares all 16 bytes of the id across two separate listings.
    EXPECT_EQ(std::vector<uint8_t>(first[i].id, first[i].id + 16), std::vector<uint8_t>(second[i].id, second[i].id + 16));
  }
  // With a driver name that SDL does not know, listing must report failure.
  ScopedEnv none("SDL_AUDIODRIVER", "quillon-no-such-driver");
  EXPECT_FALSE(platform::ListAudioOutputDevices(true, &first));
}

}  // namespace
