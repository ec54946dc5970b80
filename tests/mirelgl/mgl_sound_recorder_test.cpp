/*
 * Drives the sound recorders through their common interface and checks the bytes, counts and
 * return codes that come back. Most tests install a platform test source with known device names
 * and PCM, so a recorder runs Open, PrepareStream, Start, Read, Stop and Close without hardware,
 * and the data can be compared exactly. That source is shared platform state, so a test that needs
 * real devices or another driver clears it first. The front end is checked for which recorder it
 * picks and when it deletes one; the conversion tests skip devices and push raw frames straight
 * into the recorder's queue.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "common/mirelgl/media/mgl_sound_recorder.h"
#include "common/mirelgl/media/mgl_win32mm_sound_recorder.h"
#include "common/mirelgl/media/mgl_win_core_audio_recorder.h"
#include "platform/audio_capture.h"
#include "platform/audio_output.h"
#include "platform/clock.h"
#include "tests/support/scoped_env.h"


namespace mgl_sound_recorder_test {
using MirelGL::MGLSoundFormat;

// A recorder that lists fixed names (or, with raw, fills the buffer with
// non-zero units and claims count names).
class NamesRecorder : public MirelGL::MGLSoundRecorderInterface {
 public:
  // The counter behind deaths is incremented by the destructor, so it must outlive the recorder.
  // Null means nobody is counting.
  explicit NamesRecorder(std::vector<std::u16string> names, int* deaths = nullptr)
      : m_names(std::move(names)), m_deaths(deaths) {}
  ~NamesRecorder() override {
    if (m_deaths) ++*m_deaths;
  }
  // Returns how many names were packed whole. The loop ends at the first name that does not fit,
  // so later, shorter names are not tried and the count always matches a prefix of m_names.
  uint32_t EnumerateDevices(char16_t* buffer, uint32_t length) override {
    if (m_raw) {
      for (uint32_t i = 0; i < length; ++i) buffer[i] = u'x';
      return m_raw;
    }
    uint32_t used = 0, count = 0;
    for (const auto& name : m_names) {
      if (!MirelGL::MGLPackDeviceName(buffer, length, used, name.data(), static_cast<uint32_t>(name.size()))) break;
      ++count;
    }
    return count;
  }
  // 7 is neither the 0 nor the 1 that the front end answers by itself, so a 7 seen through the
  // front end proves that the call was forwarded.
  int32_t Open(uint32_t, const MGLSoundFormat*) override { return 7; }
  int32_t Close() override { return 7; }
  int32_t PrepareStream(uint32_t) override { return 7; }
  uint32_t Read(void*, uint32_t) override { return 7; }
  int32_t Start(int64_t) override { return 7; }
  int32_t Stop() override { return 7; }
  int32_t GetVolume(float*, uint32_t) override { return 7; }
  int32_t SetVolume(const float*, uint32_t) override { return 7; }
  bool IsRecording() override { return true; }

  // Zero packs the names normally. Any other value becomes the reported count, while the buffer is
  // filled to its last unit without a terminator.
  uint32_t m_raw = 0;

 private:
  std::vector<std::u16string> m_names;
  int* m_deaths;
};

std::u16string Names(const MSystem::SObjectArray<MSystem::SString>& names, uint32_t i) {
  return std::u16string(names[i]->GetString());
}

// Removes the platform test source when a test ends.
struct TestSource {
  TestSource(const std::vector<std::u16string>& captures, const std::vector<std::u16string>& monitors,
             platform::AudioCaptureFormat format = {44100, 2, 16, false}, std::vector<uint8_t> pcm = {}) {
    platform::SetAudioCaptureTestSource(captures, monitors, format, pcm);
  }
  ~TestSource() { platform::ClearAudioCaptureTestSource(); }
};

// Repeatable pseudo-random bytes: the 32-bit state wraps by unsigned arithmetic and bits 16 to 23
// become the output. The same seed gives the same bytes, so a lost, repeated or shifted block
// shows up as a mismatch, which constant data would hide.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}


TEST(MGLSoundRecorderInterfaceTest, PacksNamesAndCutsTheOneThatDoesNotFit) {
  NamesRecorder recorder({u"Mic", u"Line In"});
  std::vector<char16_t> big(65536, 0);
  ASSERT_EQ(recorder.EnumerateDevices(big.data(), 65536), 2u);
  // The length is passed because the literal holds terminators inside it: 3 + 1 + 7 + 1 = 12
  // units. Without it the string would end after "Mic".
  const std::u16string expected(u"Mic\0Line In\0", 12);
  EXPECT_EQ(std::u16string(big.data(), 12), expected);
  for (size_t i = 12; i < big.size(); ++i) ASSERT_EQ(big[i], 0) << i;

  // Five units hold "Mic" and its terminator (4) plus one unit of the next name. The cut name
  // leaves its 'L' behind without a terminator and is not counted. The 0x7777 fill makes sure the
  // zero at index 3 was really written.
  std::vector<char16_t> small(5, 0x7777);
  ASSERT_EQ(recorder.EnumerateDevices(small.data(), 5), 1u);
  EXPECT_EQ(std::u16string(small.data(), 5), std::u16string(u"Mic\0L", 5));

  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_EQ(recorder.EnumerateDeviceNames(names), 2u);
  ASSERT_EQ(names.GetLength(), 2u);
  EXPECT_EQ(Names(names, 0), u"Mic");
  EXPECT_EQ(Names(names, 1), u"Line In");
}

TEST(MGLSoundRecorderInterfaceTest, NameWalkStopsAtTheBufferEndAndTheCount) {
  // 16384 names of 3 units fill the buffer exactly, with the last terminator
  // in the last unit.
  std::vector<std::u16string> many(16384, u"abc");
  // Each "abc" takes 4 units, so 16384 of them use 65536. This extra name finds no room and must
  // not change the count.
  many.push_back(u"late");
  NamesRecorder exact(many);
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_EQ(exact.EnumerateDeviceNames(names), 16384u);
  EXPECT_EQ(names.GetLength(), 16384u);

  // A buffer full of units without a terminator, whatever the count says.
  NamesRecorder raw({});
  raw.m_raw = 3;
  MSystem::SObjectArray<MSystem::SString> none;
  // The recorder's count is handed back as it came, yet no string is added, since a name is
  // accepted only with its terminator inside the buffer. The two results may therefore differ.
  EXPECT_EQ(raw.EnumerateDeviceNames(none), 3u);
  EXPECT_EQ(none.GetLength(), 0u);

  // A count below the names present limits the strings.
  NamesRecorder two({u"a", u"b", u"c"});
  struct One : NamesRecorder {
    using NamesRecorder::NamesRecorder;
    uint32_t EnumerateDevices(char16_t* b, uint32_t l) override {
      NamesRecorder::EnumerateDevices(b, l);
      return 1;
    }
  } one({u"a", u"b", u"c"});
  MSystem::SObjectArray<MSystem::SString> first;
  EXPECT_EQ(one.EnumerateDeviceNames(first), 1u);
  EXPECT_EQ(first.GetLength(), 1u);
}

TEST(MGLSoundRecorderTest, FrontEndDefaultsForwardingAndOwnership) {
  MirelGL::MGLSoundRecorder front;
  float volumes[2] = {};
  // With no recorder set, Read gives 0 bytes and Close succeeds because there is nothing to close;
  // the calls that would need a recorder report failure with 1.
  EXPECT_EQ(front.Read(volumes, 8), 0u);
  EXPECT_EQ(front.Start(0), 1);
  EXPECT_EQ(front.Close(), 0);
  EXPECT_EQ(front.PrepareStream(100), 1);
  EXPECT_EQ(front.Stop(), 1);
  EXPECT_EQ(front.GetVolume(volumes, 2), 1);
  EXPECT_EQ(front.SetVolume(volumes, 2), 1);
  EXPECT_FALSE(front.IsRecording());

  int deaths = 0;
  auto* owned = new NamesRecorder({u"x"}, &deaths);
  front.SetRecorder(owned, true);
  EXPECT_EQ(front.Start(0), 7);
  EXPECT_EQ(front.Read(volumes, 8), 7u);
  EXPECT_TRUE(front.IsRecording());
  NamesRecorder borrowed({u"y"}, &deaths);
  // Replacing a recorder that was handed over with true deletes it, which brings deaths to 1. The
  // borrowed one lives on the stack, so the front end must not delete it. It is also destroyed
  // before front, being declared later, and the null below detaches it in time.
  front.SetRecorder(&borrowed, false);
  EXPECT_EQ(deaths, 1);
  front.SetRecorder(nullptr, false);
  EXPECT_EQ(deaths, 1);
}

TEST(MGLSoundRecorderTest, FirstUsePicksThePlatformRecorderOnce) {
  MGLSoundFormat format{0, 44100, 2, 16};
  {
    TestSource source({u"Mic"}, {});
    MirelGL::MGLSoundRecorder front;
    EXPECT_TRUE(MirelGL::MGLSoundRecorder::IsCoreAudioAvailable());
    // Open is the first call that needs a recorder, so the choice is made here and kept.
    EXPECT_EQ(front.Open(0, &format), 0);
    EXPECT_NE(dynamic_cast<MirelGL::MGLWinCoreAudioRecorder*>(front.GetRecorder()), nullptr);
    platform::ClearAudioCaptureTestSource();
    // The source now has no devices, the state in which a new front end would pick the waveIn
    // recorder. The old front end must still hold its Core Audio recorder and simply list nothing.
    platform::SetAudioCaptureTestSource({}, {}, {44100, 2, 16, false}, {});
    char16_t buffer[8];
    EXPECT_EQ(front.EnumerateDevices(buffer, 8), 0u);
    EXPECT_NE(dynamic_cast<MirelGL::MGLWinCoreAudioRecorder*>(front.GetRecorder()), nullptr);
  }
  {
    // Neither captures nor monitors: Core Audio counts as unavailable, and the fallback is chosen
    // by EnumerateDevices this time instead of Open. Opening device 0 then fails because the list
    // is empty.
    TestSource source({}, {});
    MirelGL::MGLSoundRecorder front;
    EXPECT_FALSE(MirelGL::MGLSoundRecorder::IsCoreAudioAvailable());
    char16_t buffer[8];
    EXPECT_EQ(front.EnumerateDevices(buffer, 8), 0u);
    EXPECT_NE(dynamic_cast<MirelGL::MGLWin32MMSoundRecorder*>(front.GetRecorder()), nullptr);
    EXPECT_EQ(front.Open(0, &format), 1);
  }
}

// --- waveIn recorder ---

TEST(MGLWin32MMSoundRecorderTest, PrepareStartVolumeOverATestSource) {
  const std::vector<uint8_t> pcm = Pattern(2500, 1);
  TestSource source({u"Mic", u"Line In"}, {u"Monitor of Out"}, {44100, 2, 16, false}, pcm);
  MirelGL::MGLWin32MMSoundRecorder recorder;
  char16_t buffer[32] = {};
  EXPECT_EQ(recorder.EnumerateDevices(buffer, 32), 2u);  // no monitor sources
  // Preparing and starting both need an open device. Index 2 is refused further down because two
  // captures give the indices 0 and 1; the monitor does not extend the range.
  EXPECT_EQ(recorder.PrepareStream(1000), 1);
  EXPECT_EQ(recorder.Start(0), 1);
  MGLSoundFormat format{0, 44100, 2, 16};
  EXPECT_EQ(recorder.Open(2, &format), 1);
  ASSERT_EQ(recorder.Open(1, &format), 0);

  struct Case {
    uint32_t bytes, half;
  } cases[] = {{1000, 1000}, {0, 11024}, {3, 11024}, {1003, 1000}};
  for (const Case& c : cases) {
    EXPECT_EQ(recorder.PrepareStream(c.bytes), 0);
    EXPECT_EQ(recorder.GetHalfBufferSize(), c.half) << c.bytes;
  }
  ASSERT_EQ(recorder.PrepareStream(1000), 0);
  EXPECT_EQ(recorder.Start(0), 0);
  // A second Start while recording succeeds and changes nothing; the queue count below is still 1.
  EXPECT_EQ(recorder.Start(0), 0);
  EXPECT_EQ(recorder.GetQueueCount(), 1u);
  EXPECT_TRUE(recorder.IsRecording());
  // Two full halves reached the queue; the rest waits in the current half.
  std::vector<uint8_t> got(4000);
  // The 2500 bytes fill two halves of 1000. Read is called once without waiting, so Start must
  // already have queued them by the time it returns.
  EXPECT_EQ(recorder.Read(got.data(), 4000), 2000u);
  EXPECT_EQ(recorder.Stop(), 0);
  EXPECT_EQ(recorder.Stop(), 0);
  // Stop pushes the partly filled half into the queue, and Read still works afterwards. That
  // yields the last 500 bytes; dropping them would cut the end off a recording.
  EXPECT_EQ(recorder.Read(got.data() + 2000, 2000), 500u);
  got.resize(2500);
  EXPECT_EQ(got, pcm);

  // Starting from 0.5 shows that GetVolume really writes the 1.0 values. This recorder reports
  // full volume but refuses to set one.
  float volumes[2] = {0.5f, 0.5f};
  EXPECT_EQ(recorder.GetVolume(volumes, 2), 0);
  EXPECT_EQ(volumes[0], 1.0f);
  EXPECT_EQ(volumes[1], 1.0f);
  EXPECT_EQ(recorder.SetVolume(volumes, 2), 1);
  EXPECT_EQ(recorder.Close(), 0);
  EXPECT_EQ(recorder.PrepareStream(1000), 1);
}

TEST(MGLWin32MMSoundRecorderTest, StartWithoutPrepareUsesASixteenthOfASecond) {
  TestSource source({u"Mic"}, {}, {8000, 1, 8, false}, Pattern(600, 2));
  MirelGL::MGLWin32MMSoundRecorder recorder;
  MGLSoundFormat format{0, 8000, 1, 8};
  ASSERT_EQ(recorder.Open(0, &format), 0);
  EXPECT_EQ(recorder.Start(0), 0);
  // 8000 frames a second of 1 byte each, divided by 16, is 500 bytes. Of the 600 bytes fed, one
  // half is complete; the other 100 stay in the current half, as nothing calls Stop before the
  // Read.
  EXPECT_EQ(recorder.GetHalfBufferSize(), 500u);
  uint8_t got[600];
  EXPECT_EQ(recorder.Read(got, 600), 500u);
}

TEST(MGLWin32MMSoundRecorderTest, RecordsTheDiskDriversInputFile) {
  platform::ClearAudioCaptureTestSource();
  // The driver is chosen when SDL's audio starts: none may hold it open.
  MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
  // Half a second of 4-byte frames, 88200 bytes, well above the 32768 compared below, so the file
  // does not run out first.
  const std::vector<uint8_t> pcm = Pattern(44100 * 4 / 2, 3);
  const std::string path = testing::TempDir() + "recorder_input.raw";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(pcm.data(), 1, pcm.size(), f);
  std::fclose(f);
  // SDL reads these variables when its audio starts, so they must be set before the recorder first
  // lists or opens a device. The delay is the disk driver's pause between buffers, kept short to
  // speed up the test.
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv input("SDL_DISKAUDIOFILEIN", path);
  ScopedEnv delay("SDL_DISKAUDIODELAY", "1");

  MirelGL::MGLWin32MMSoundRecorder recorder;
  char16_t names[256] = {};
  ASSERT_GE(recorder.EnumerateDevices(names, 256), 1u);
  MGLSoundFormat format{0, 44100, 2, 16};
  ASSERT_EQ(recorder.Open(0, &format), 0);
  ASSERT_EQ(recorder.PrepareStream(4096), 0);
  ASSERT_EQ(recorder.Start(0), 0);
  const size_t want = 32768;
  std::vector<uint8_t> got;
  // Data arrives from another thread at its own pace, so the loop polls, and the 10 second limit
  // turns a stalled driver into a failed assertion instead of a hang.
  const uint64_t until = platform::TickCount64() + 10000;
  uint8_t piece[4096];
  while (got.size() < want && platform::TickCount64() < until) {
    const uint32_t n = recorder.Read(piece, sizeof piece);
    got.insert(got.end(), piece, piece + n);
    if (n == 0) platform::Sleep(2);
  }
  EXPECT_EQ(recorder.Stop(), 0);
  EXPECT_EQ(recorder.Close(), 0);
  // Must stay an ASSERT: with fewer bytes the comparison below would run past the end of got.
  ASSERT_GE(got.size(), want);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + want, pcm.begin()));
  std::remove(path.c_str());
}

// --- Core Audio recorder ---


std::vector<uint8_t> FloatStereo(uint32_t frames) {
  std::vector<uint8_t> bytes(frames * 8);
  for (uint32_t i = 0; i < frames; ++i) {
    const float left = 0.25f, right = -0.5f;
    std::memcpy(&bytes[i * 8], &left, 4);
    std::memcpy(&bytes[i * 8 + 4], &right, 4);
  }
  return bytes;
}


TEST(MGLWinCoreAudioRecorderTest, ReadConvertsAndResamplesAtTheExactRatio) {
  MirelGL::MGLWinCoreAudioRecorder recorder;
  std::vector<uint8_t> out(17640);
  EXPECT_EQ(recorder.Read(out.data(), 17640), 0u);  // not opened
  recorder.OpenForTest({1, 48000, 2, 32}, {0, 44100, 2, 16});
  EXPECT_EQ(recorder.Read(out.data(), 17640), 0u);  // empty queue
  EXPECT_EQ(recorder.GetConsumedFrames(), 0u);
  EXPECT_EQ(recorder.GetProducedFrames(), 0u);
  const std::vector<uint8_t> data = FloatStereo(960);
  recorder.AppendDeviceDataForTest(data.data(), static_cast<uint32_t>(data.size()));
  // 960 device frames * 44100 / 48000 = 882 output frames of 4 bytes, or 3528 bytes. The buffer
  // has room for 4410 frames, so the queue is the limit here, not the request.
  ASSERT_EQ(recorder.Read(out.data(), 17640), 3528u);
  EXPECT_EQ(recorder.GetConsumedFrames(), 960u);
  EXPECT_EQ(recorder.GetProducedFrames(), 882u);
  int16_t first[2];
  std::memcpy(first, out.data(), 4);
  // Full scale is 32768: 0.25 gives 8192 and -0.5 gives -16384.
  EXPECT_EQ(first[0], 8192);
  EXPECT_EQ(first[1], -16384);
}

TEST(MGLWinCoreAudioRecorderTest, ChannelMappingDepthsAndOutputWidths) {
  // Device and requested rates are equal, so these cases show the sample conversion alone. An
  // 8-bit 0xC0 is 192 - 128 = 64, and 64 * 256 = 0x4000. The float bytes 00 00 00 40 are 2.0,
  // clamped to 0x7FFF, whose high byte 0x7F + 128 is 0xFF. The float -1.0 becomes -32768, whose
  // high byte -128 + 128 is 0.
  struct Case {
    MGLSoundFormat device, requested;
    std::vector<uint8_t> frames;  // two device frames
    std::vector<uint8_t> expected;  // the first output frame
  } cases[] = {
      // mono from stereo 16: the left channel
      {{0, 8000, 2, 16}, {0, 8000, 1, 16}, {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x78, 0x56}, {0x34, 0x12}},
      // stereo from mono: doubled
      {{0, 8000, 1, 16}, {0, 8000, 2, 16}, {0x34, 0x12, 0x34, 0x12}, {0x34, 0x12, 0x34, 0x12}},
      // 8-bit device to 16 bits
      {{0, 8000, 1, 8}, {0, 8000, 1, 16}, {0xC0, 0xC0}, {0x00, 0x40}},
      // 24-bit device: upper two bytes
      {{0, 8000, 1, 24}, {0, 8000, 1, 16}, {0x11, 0x22, 0x33, 0x11, 0x22, 0x33}, {0x22, 0x33}},
      // 32-bit integer device: high half
      {{0, 8000, 1, 32}, {0, 8000, 1, 16}, {1, 2, 0xAB, 0xCD, 1, 2, 0xAB, 0xCD}, {0xAB, 0xCD}},
      // float clamped; 8-bit output = high byte + 128
      {{1, 8000, 1, 32}, {0, 8000, 1, 8}, {0, 0, 0x00, 0x40, 0, 0, 0x00, 0x40}, {0xFF}},
      // float -1.0 to 8 bits
      {{1, 8000, 1, 32}, {0, 8000, 1, 8}, {0, 0, 0x80, 0xBF, 0, 0, 0x80, 0xBF}, {0x00}},
  };
  for (const Case& c : cases) {
    MirelGL::MGLWinCoreAudioRecorder recorder;
    recorder.OpenForTest(c.device, c.requested);
    recorder.AppendDeviceDataForTest(c.frames.data(), static_cast<uint32_t>(c.frames.size()));
    std::vector<uint8_t> out(64, 0xEE);
    const uint32_t n = recorder.Read(out.data(), 64);
    // Two device frames give two output frames, hence twice the expected length; the first one is
    // compared.
    ASSERT_EQ(n, 2 * c.expected.size());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.expected.size()), c.expected);
  }
}

TEST(MGLWinCoreAudioRecorderTest, TwentyFourBitOutputDropsTheFrames) {
  MirelGL::MGLWinCoreAudioRecorder recorder;
  recorder.OpenForTest({1, 48000, 2, 32}, {0, 48000, 2, 24});
  const std::vector<uint8_t> data = FloatStereo(100);
  recorder.AppendDeviceDataForTest(data.data(), static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> out(600);
  EXPECT_EQ(recorder.Read(out.data(), 600), 0u);
  // The 100 frames are used up although no bytes come out, so an output width the converter cannot
  // write does not let the queue grow. The buffer is not the cause: 100 frames of 6 bytes would
  // fit its 600.
  EXPECT_EQ(recorder.GetConsumedFrames(), 100u);
  EXPECT_EQ(recorder.Read(out.data(), 600), 0u);
  EXPECT_EQ(recorder.GetConsumedFrames(), 100u);
}

TEST(MGLWinCoreAudioRecorderTest, ProducedFollowsConsumedOverUnevenPieces) {
  MirelGL::MGLWinCoreAudioRecorder recorder;
  recorder.OpenForTest({1, 48000, 2, 32}, {0, 44100, 2, 16});
  const std::vector<uint8_t> piece = FloatStereo(997);
  std::vector<uint8_t> out(4 * 4096);
  uint64_t fed = 0;
  uint64_t delivered = 0;
  uint32_t sizes[] = {4, 40, 400, 4000, 17640, 1236, 8};
  uint32_t k = 0;
  // Runs on after the last piece until the queue is drained. The requests average about 788 output
  // frames a turn while a piece yields about 910, so a backlog builds up during feeding.
  while (fed < 1000000 || recorder.GetConsumedFrames() < fed) {
    if (fed < 1000000) {
      // Pieces vary from 985 to 997 frames, and the last is shortened so that exactly 1000000 are
      // fed.
      const uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(997 - k % 13, 1000000 - fed));
      recorder.AppendDeviceDataForTest(piece.data(), frames * 8);
      fed += frames;
    }
    const uint32_t asked = std::min<uint32_t>(sizes[k++ % 7], static_cast<uint32_t>(out.size()));
    const uint32_t n = recorder.Read(out.data(), asked);
    ASSERT_LE(n, asked);
    delivered += n / 4;
    // The produced total must equal the rounded-down ratio of the consumed total after every Read.
    // Rounding per call instead would lose fractions with the tiny requests and drift; at the end
    // 1000000 * 44100 / 48000 is exactly 918750.
    ASSERT_EQ(recorder.GetProducedFrames(), recorder.GetConsumedFrames() * 44100 / 48000);
    // Bounds the loop in case Read stops consuming.
    ASSERT_LT(k, 100000u);
  }
  EXPECT_EQ(recorder.GetConsumedFrames(), 1000000u);
  EXPECT_EQ(delivered, recorder.GetProducedFrames());
  EXPECT_EQ(delivered, uint64_t{1000000} * 44100 / 48000);
}

TEST(MGLWinCoreAudioRecorderTest, DeviceIndicesAreCapturesThenMonitors) {
  const std::vector<uint8_t> pcm = FloatStereo(480);
  TestSource source({u"Mic A", u"Mic B"}, {u"Monitor of Speakers"}, {48000, 2, 32, true}, pcm);
  MirelGL::MGLWinCoreAudioRecorder recorder;
  char16_t names[64] = {};
  ASSERT_EQ(recorder.EnumerateDevices(names, 64), 3u);
  // The names take 6 + 6 + 20 = 32 units. The four units after them must still be zero.
  EXPECT_EQ(std::u16string(names, 36), std::u16string(u"Mic A\0Mic B\0Monitor of Speakers\0", 32) + std::u16string(4, 0));
  struct Case {
    uint32_t index;
    int32_t result;
    bool loopback;
  } cases[] = {{0, 0, false}, {1, 0, false}, {2, 0, true}, {3, 1, false}};
  MGLSoundFormat format{0, 48000, 2, 16};
  for (const Case& c : cases) {
    EXPECT_EQ(recorder.Open(c.index, &format), c.result) << c.index;
    EXPECT_EQ(recorder.IsLoopback(), c.loopback) << c.index;
  }
  // Recording through the capture thread, in the device's own format.
  ASSERT_EQ(recorder.Open(2, &format), 0);
  EXPECT_EQ(recorder.GetDeviceFormat().format, 1u);
  EXPECT_EQ(recorder.GetDeviceFormat().bitsPerSample, 32u);
  EXPECT_EQ(recorder.PrepareStream(0), 0);
  EXPECT_EQ(recorder.Start(0), 0);
  EXPECT_EQ(recorder.Start(0), 0);
  std::vector<uint8_t> out(4 * 480);
  uint32_t got = 0;
  const uint64_t until = platform::TickCount64() + 5000;
  // The capture thread fills the queue in its own time, so partial reads are appended until all
  // 480 frames of 4 bytes are there or 5 seconds pass.
  while (got < out.size() && platform::TickCount64() < until) {
    got += recorder.Read(out.data() + got, static_cast<uint32_t>(out.size()) - got);
    platform::Sleep(1);
  }
  EXPECT_EQ(got, out.size());
  EXPECT_EQ(recorder.Stop(), 0);
  EXPECT_FALSE(recorder.IsRecording());
  float volume = 0;
  EXPECT_EQ(recorder.GetVolume(&volume, 1), 1);
  EXPECT_EQ(recorder.SetVolume(&volume, 1), 1);
  EXPECT_EQ(recorder.Close(), 0);
  EXPECT_EQ(recorder.PrepareStream(0), 0 + 1);

  // Without monitor sources the render index does not exist.
  platform::SetAudioCaptureTestSource({u"Mic A", u"Mic B"}, {}, {48000, 2, 32, true}, pcm);
  EXPECT_EQ(recorder.Open(2, &format), 1);
}

TEST(MGLWinCoreAudioRecorderTest, LoopbackRecordsASinkToneAtItsPitch) {
  platform::ClearAudioCaptureTestSource();
  if (platform::CountAudioCaptureDevices(platform::AudioCaptureFlow::monitor) == 0)
    GTEST_SKIP() << "no PulseAudio or PipeWire monitor source";
  platform::AudioOutputSystem* system = platform::OpenAudioOutputSystem();
  ASSERT_NE(system, nullptr);
  platform::AudioOutputDevice* device = platform::OpenAudioOutputDevice(system, {48000, 1, 16});
  ASSERT_NE(device, nullptr);
  // 1 kHz: 48 samples a period, looped.
  std::vector<int16_t> tone(4800);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * i / 48.0));
  platform::AudioBuffer* buffer = platform::CreateAudioBuffer(device, {48000, 1, 16}, 9600);
  ASSERT_NE(buffer, nullptr);
  platform::WriteAudioBuffer(buffer, 0, tone.data(), 9600);
  platform::PlayAudioBuffer(buffer, true);

  MirelGL::MGLWinCoreAudioRecorder recorder;
  const uint32_t captures = platform::CountAudioCaptureDevices(platform::AudioCaptureFlow::capture);
  MGLSoundFormat format{0, 44100, 1, 16};
  // Monitors follow the captures, so the number of captures is the index of the first monitor.
  ASSERT_EQ(recorder.Open(captures, &format), 0);
  ASSERT_EQ(recorder.Start(0), 0);
  std::vector<int16_t> got;
  const uint64_t until = platform::TickCount64() + 3000;
  int16_t piece[1024];
  while (got.size() < 44100 && platform::TickCount64() < until) {
    const uint32_t n = recorder.Read(piece, sizeof piece);
    got.insert(got.end(), piece, piece + n / 2);
    platform::Sleep(5);
  }
  // The recorder stops listening first; then buffer, device and system go in the reverse order of
  // their creation.
  recorder.Close();
  platform::ReleaseAudioBuffer(buffer);
  platform::CloseAudioOutputDevice(device);
  platform::CloseAudioOutputSystem(system);
  // Guards the subtraction below, which is unsigned and would wrap with fewer samples. Using the
  // last half second also leaves out the start, where the tone may not have arrived yet.
  ASSERT_GE(got.size(), 22050u);
  // Rising zero crossings over the last half second: about 500.
  size_t crossings = 0;
  for (size_t i = got.size() - 22050; i + 1 < got.size(); ++i)
    if (got[i] < 0 && got[i + 1] >= 0) ++crossings;
  // Half a second of 1 kHz has 500 rising crossings. Samples passed on at 48000 without resampling
  // would give 22050 / 48, about 459, which falls outside the tolerance.
  EXPECT_NEAR(static_cast<double>(crossings), 500.0, 25.0);
}

}  // namespace mgl_sound_recorder_test
