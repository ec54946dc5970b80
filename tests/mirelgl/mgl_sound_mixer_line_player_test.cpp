// The mixer line player: static sounds to their end and around their loop,
// streams fed by the listener, pausing, volumes, seeking and filters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mirelgl/media/mgl_sound_mixer_line_player.h"

namespace mgl_sound_mixer_line_player_test {

using MirelGL::MGLSoundFormat;
using MirelGL::MGLSoundMixerLinePlayer;
using MirelGL::MGLSoundSoftwareMixer;

// The fields are format code, sample rate, channels and bits per sample. A frame is 2 bytes here,
// so the 441-frame blocks read below are 882 bytes, or 10 ms of sound.
constexpr MGLSoundFormat kMono = {0, 44100, 1, 16};

std::vector<int16_t> Ramp(size_t frames) {
  std::vector<int16_t> v(frames);
  // Below 30000 each sample equals its own frame index, so a read from a wrong position shows up
  // as a wrong value. The wrap keeps longer ramps inside the int16_t range.
  for (size_t i = 0; i < frames; ++i) v[i] = static_cast<int16_t>(i % 30000);
  return v;
}

std::vector<int16_t> Block(MGLSoundMixerLinePlayer& line, uint32_t frames) {
  std::vector<int16_t> out(frames, -1);
  // Read takes and returns bytes, hence the factor of 2, which fits mono 16-bit lines only. The
  // result is cut to what arrived, so its size tells a full block from a short or empty one.
  uint32_t got = line.Read(out.data(), frames * 2);
  out.resize(got / 2);
  return out;
}

class LinePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { m_mixer.SetFormat(kMono); }
  MGLSoundSoftwareMixer m_mixer;
};

TEST_F(LinePlayerTest, StaticSoundEndsAndDetaches) {
  MGLSoundMixerLinePlayer line(&m_mixer);
  std::vector<int16_t> sound = Ramp(44100);
  line.Open(&kMono);
  ASSERT_EQ(line.WriteStatic(sound.data(), 88200), 0);
  ASSERT_EQ(line.Play(0), 0);
  EXPECT_EQ(m_mixer.GetInputCount(), 1u);
  // 100 blocks of 441 frames use up the 44100 frames exactly, so even the last block must be full.
  for (int block = 0; block < 100; ++block) {
    std::vector<int16_t> out = Block(line, 441);
    ASSERT_EQ(out.size(), 441u) << block;
    ASSERT_EQ(out[0], sound[block * 441]) << block;
  }
  // The position counts frames: 44100, not the 88200 bytes written.
  EXPECT_EQ(line.GetPlayingPosition(), 44100);
  // One more read finds no data. After it the line must have stopped and taken itself off the
  // mixer, without a call to Stop.
  EXPECT_TRUE(Block(line, 441).empty());
  EXPECT_FALSE(line.IsPlaying());
  EXPECT_EQ(m_mixer.GetInputCount(), 0u);
}

TEST_F(LinePlayerTest, LoopedSoundWrapsWithoutGap) {
  MGLSoundMixerLinePlayer line(&m_mixer);
  // 1000 is no multiple of 441, so the seam falls inside a block: the third block covers frames
  // 882 to 1322 and has to wrap after 118 of them.
  std::vector<int16_t> sound = Ramp(1000);
  line.Open(&kMono);
  line.WriteStatic(sound.data(), 2000);
  line.Play(MirelGL::MGLSoundPlayerInterface::playLoop);
  std::vector<int16_t> heard;
  for (int block = 0; block < 10; ++block) {
    std::vector<int16_t> out = Block(line, 441);
    ASSERT_EQ(out.size(), 441u);
    heard.insert(heard.end(), out.begin(), out.end());
  }
  // heard[1000] must be sound[0] again. A sample lost or doubled at one seam would shift all that
  // follow, so the whole run of 4410 frames is compared.
  for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], sound[i % 1000]) << i;
  // A looped line does not run out, so here it is Stop that must detach it.
  EXPECT_TRUE(line.IsPlaying());
  line.Stop();
  EXPECT_EQ(m_mixer.GetInputCount(), 0u);
}

TEST_F(LinePlayerTest, StaticLineMixesThroughTheMixer) {
  auto* line = new MGLSoundMixerLinePlayer(&m_mixer);
  std::vector<int16_t> sound(441, 1234);
  line->Open(&kMono);
  line->WriteStatic(sound.data(), 882);
  line->Play(0);
  // 10 ms at 44100 Hz is 441 frames, the whole sound. The second Mix therefore finds the line
  // empty.
  m_mixer.Mix(10);
  m_mixer.Mix(10);  // the line stops inside its Read and leaves
  std::vector<int16_t> out(882);
  // The output of both Mix calls queues up until it is read: 2 x 882 = 1764 bytes.
  ASSERT_EQ(m_mixer.ReadOutput(out.data(), 1764), 1764u);
  EXPECT_EQ(out[0], 1234);
  EXPECT_EQ(out[440], 1234);
  EXPECT_EQ(out[441], 0);
  EXPECT_EQ(m_mixer.GetInputCount(), 0u);
  // The line is deleted only once the mixer no longer counts it as an input.
  delete line;
}

class CountingListener : public MirelGL::MGLSoundPlayerListener {
 public:
  int32_t OnStream(MirelGL::MGLSoundPlayerInterface* player) override {
    ++calls;
    // The samples are handed over once and then cleared. Later calls are only counted and give the
    // line nothing.
    if (!feed.empty()) {
      player->Write(feed.data(), static_cast<uint32_t>(feed.size() * 2));
      feed.clear();
    }
    return 0;
  }
  int calls = 0;
  std::vector<int16_t> feed;
};

TEST_F(LinePlayerTest, StreamIsFedByTheListener) {
  MGLSoundMixerLinePlayer line(&m_mixer);
  CountingListener listener;
  EXPECT_EQ(line.SetListener(&listener), nullptr);
  line.Open(&kMono);
  line.PrepareStream(0);
  std::vector<int16_t> first(300, 1), second(300, 2);
  line.Write(first.data(), 600);
  // The first 300 frames are written directly and the second 300 wait in the listener. A read of
  // 441 frames must call it midway and take 141 of its frames, which leaves 159 for the next read.
  listener.feed = second;
  line.Play(0);
  std::vector<int16_t> out = Block(line, 441);
  ASSERT_EQ(out.size(), 441u);
  EXPECT_EQ(out[299], 1);
  EXPECT_EQ(out[300], 2);
  // A listener with nothing to give: a short block, the line stays.
  out = Block(line, 441);
  EXPECT_EQ(out.size(), 159u);
  EXPECT_TRUE(line.IsPlaying());
  EXPECT_EQ(m_mixer.GetInputCount(), 1u);
  // 441 + 159 frames were delivered; the frames missing from the short block do not count.
  EXPECT_EQ(line.GetPlayingPosition(), 600);
  EXPECT_EQ(line.SetListener(nullptr), &listener);
  // Once the listener is detached, an empty line must not call it any more, so the count has to
  // stand still.
  int calls = listener.calls;
  EXPECT_TRUE(Block(line, 441).empty());
  EXPECT_EQ(listener.calls, calls);
}

TEST_F(LinePlayerTest, NeverOpenedLineDeliversNothing) {
  MGLSoundMixerLinePlayer line(&m_mixer);
  EXPECT_TRUE(Block(line, 441).empty());
  // Nor a paused one, which keeps its data.
  line.Open(&kMono);
  std::vector<int16_t> data(441, 9);
  line.PrepareStream(0);
  line.Write(data.data(), 882);
  line.Pause();
  EXPECT_TRUE(line.IsPaused());
  EXPECT_TRUE(Block(line, 441).empty());
  // Restart releases the block written before the pause, whole, even though Play was never called.
  line.Restart();
  EXPECT_EQ(Block(line, 441).size(), 441u);
}

TEST_F(LinePlayerTest, VolumesScaleAndSaturate) {
  const MGLSoundFormat stereo = {0, 44100, 2, 16};
  MGLSoundMixerLinePlayer line(&m_mixer);
  line.Open(&stereo);
  const float half = 0.5f;
  ASSERT_EQ(line.SetVolume(&half, 1), 0);  // first channel only
  float got[4] = {9, 9, 9, 9};
  line.GetVolume(got, 4);
  // The presets of 9 show that all four values get written: the second channel keeps its gain of
  // 1, and the two channels that stereo lacks read 0.
  EXPECT_EQ(std::vector<float>(got, got + 4), (std::vector<float>{0.5f, 1.0f, 0.0f, 0.0f}));
  const float gains[2] = {0.5f, 2.0f};
  line.SetVolume(gains, 2);
  std::vector<int16_t> data = {20000, 20000, -20000, -20000};
  line.PrepareStream(0);
  line.Write(data.data(), 8);
  std::vector<int16_t> out(4);
  ASSERT_EQ(line.Read(out.data(), 8), 8u);
  // The second channel's gain of 2 gives 40000 and -40000, which are clamped. The lower limit is
  // -32767, not -32768.
  EXPECT_EQ(out, (std::vector<int16_t>{10000, 32767, -10000, -32767}));

  // 8 bits: gain round(v x 256), at most 256.
  const MGLSoundFormat mono8 = {0, 8000, 1, 8};
  line.Open(&mono8);
  line.SetVolume(gains, 2);
  uint8_t bytes[2] = {0xC0, 0x40};
  line.PrepareStream(0);
  line.Write(bytes, 2);
  uint8_t out8[2];
  ASSERT_EQ(line.Read(out8, 2), 2u);
  // Mono uses only the first gain, 0.5, which becomes 128 of 256. Samples scale around 0x80: 0xC0
  // is 64 above it and ends 32 above, at 0xA0.
  EXPECT_EQ(out8[0], 0xA0);
  EXPECT_EQ(out8[1], 0x60);
}

TEST_F(LinePlayerTest, SeekMovesTheNextRefill) {
  MGLSoundMixerLinePlayer line(&m_mixer);
  std::vector<int16_t> sound = Ramp(44100);
  line.Open(&kMono);
  line.WriteStatic(sound.data(), 88200);
  // A negative offset is refused with 1.
  EXPECT_EQ(line.SeekPosition(-2), 1);
  EXPECT_EQ(line.SeekPosition(22050 * 2 + 1), 0);  // a byte offset, inside frame 22050
  line.Play(0);
  std::vector<int16_t> out = Block(line, 441);
  ASSERT_EQ(out.size(), 441u);
  EXPECT_EQ(out[0], sound[22050]);
}

// A filter that delays by one call: it hands out what the call before gave.
class DelayFilter : public MirelGL::MGLSoundFilterInterface {
 public:
  int32_t SetFormat(const MGLSoundFormat* format) override {
    formats.push_back(*format);
    return 0;
  }
  int32_t Flush() override { return 0; }
  uint32_t Input(const void* data, uint32_t bytes) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // All input is accepted and queued, and Output then takes from the front, so bytes leave in
    // the order they came.
    ready.insert(ready.end(), p, p + bytes);
    return bytes;
  }
  uint32_t GetOutputLength() override { return static_cast<uint32_t>(ready.size()); }
  uint32_t Output(void* data, uint32_t bytes) override {
    uint32_t n = bytes < ready.size() ? bytes : static_cast<uint32_t>(ready.size());
    std::memcpy(data, ready.data(), n);
    ready.erase(ready.begin(), ready.begin() + n);
    return n;
  }
  std::vector<uint8_t> ready;
  std::vector<MGLSoundFormat> formats;
};

TEST_F(LinePlayerTest, FiltersAreManagedAndFed) {
  MGLSoundMixerLinePlayer line(&m_mixer);
  DelayFilter a, b, c;
  EXPECT_EQ(line.AddFilter(&a), 0u);
  EXPECT_TRUE(a.formats.empty());  // not opened yet
  line.Open(&kMono);
  EXPECT_EQ(a.formats.size(), 1u);
  // An index past the end appends, so b lands at 1. The line is already open, so b gets the format
  // at once.
  EXPECT_EQ(line.InsertFilter(7, &b), 1u);
  EXPECT_EQ(b.formats.size(), 1u);
  EXPECT_EQ(line.InsertFilter(0, &c), 0u);
  line.RemoveFilter(&c);
  // There is no filter at index 5, and the call must change nothing.
  line.RemoveFilterAt(5);
  EXPECT_EQ(line.GetFilterCount(), 2u);
  std::vector<int16_t> data = {1, 2, 3};
  line.PrepareStream(0);
  line.Write(data.data(), 6);
  std::vector<int16_t> out(3);
  EXPECT_EQ(line.Read(out.data(), 6), 6u);
  EXPECT_EQ(out, data);
  // The filters are declared after the line and so are destroyed before it. Emptying the list
  // leaves the line without pointers to them.
  line.RemoveAllFilters();
  EXPECT_EQ(line.GetFilterCount(), 0u);
}

}  // namespace
