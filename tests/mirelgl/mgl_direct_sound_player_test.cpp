// The sound output: stream halves, static buffers to their end and around
// their loop, the writer's guard and the half tracking stepped by the test
// pump, volume conversion both ways, the global mutex during the pre-fill,
// the front end's player creator, and whole runs on SDL's disk driver.
#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <vector>

#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "common/mirelgl/media/mgl_sound_mixer_line_player.h"
#include "common/mirelgl/media/mgl_sound_player.h"
#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "system/s_synchronism.h"
#include "tests/support/scoped_env.h"
#include "tests/support/eventually.h"

namespace mgl_direct_sound_player_test {

using MirelGL::MGLDirectSoundPlayer;
using MirelGL::MGLSoundFormat;
using MirelGL::MGLSoundPlayerInterface;

// Rate 44100, two channels, 16 bits: a frame is 4 bytes and two samples. The tests use both
// factors, so 400 bytes are 100 frames, or sample index 200.
constexpr MGLSoundFormat kCD = {0, 44100, 2, 16};

// Mixes the given number of frames into a zeroed buffer, on the calling thread, and returns them
// interleaved, left sample first. Nothing else advances the device in these tests, so the play
// cursor moves by exactly the frames asked for.
std::vector<int16_t> Pump(uint32_t frames) {
  std::vector<int16_t> out(size_t{frames} * 2);
  platform::PumpAudioOutput(MGLDirectSoundPlayer::m_idsbPrimary, out.data(), frames);
  return out;
}

// The device in the CD format, mixing only when the test pumps it.
class PumpedOutput : public ::testing::Test {
 protected:
  // The release comes first so that a device left by an earlier test cannot be reused with its old
  // driver. Pumping can be switched on only after the initialization, which makes the primary
  // buffer it is set on.
  void SetUp() override {
    MGLDirectSoundPlayer::ReleaseDirectSound();
    ASSERT_EQ(MGLDirectSoundPlayer::InitializeDirectSound(kCD), 0);
    platform::SetAudioOutputPumped(MGLDirectSoundPlayer::m_idsbPrimary, true);
  }
  void TearDown() override { MGLDirectSoundPlayer::ReleaseDirectSound(); }
  // As a member it is set before SetUp opens the device, and it goes only after TearDown has
  // released it.
  ScopedEnv m_driver{"SDL_AUDIODRIVER", "dummy"};
};

// Samples over the whole 16-bit range. The fixed seed makes each run use the same data, and noise
// makes a shifted, dropped or scaled sample show up as a mismatch.
std::vector<int16_t> Noise(size_t samples, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<int16_t> v(samples);
  for (auto& s : v) s = static_cast<int16_t>(sample(random));
  return v;
}

TEST_F(PumpedOutput, StreamHalvesAndRefusals) {
  MGLDirectSoundPlayer player;
  EXPECT_EQ(player.Stop(), 1);  // no buffer
  EXPECT_EQ(player.Play(0), 1);
  ASSERT_EQ(player.Open(&kCD), 0);
  ASSERT_EQ(player.PrepareStream(0), 0);
  // A request of 0 gives the default: two halves of 65536 bytes, 16384 frames each, in one buffer
  // of 131072 bytes.
  EXPECT_EQ(player.GetHalfSize(), 65536u);
  EXPECT_EQ(platform::GetAudioBufferSize(player.GetBuffer()), 131072u);
  ASSERT_EQ(player.PrepareStream(100), 0);
  // A size is not taken literally: 100 gives halves of 56 bytes, which are 14 whole frames each.
  EXPECT_EQ(player.GetHalfSize(), 56u);
  // A stream cannot be sought. The player is not playing here, so the refusal comes from the kind
  // of buffer; the stream test below asks again while playing.
  EXPECT_EQ(player.SeekPosition(0), 1);
  EXPECT_EQ(player.Stop(), 1);  // not playing

  // Formats that would divide by zero or that the output cannot take.
  const MGLSoundFormat refused[] = {{0, 0, 2, 16}, {0, 44100, 0, 16}, {0, 44100, 2, 12}, {0, 44100, 2, 0}};
  for (const MGLSoundFormat& format : refused) EXPECT_EQ(player.Open(&format), 1);
}

TEST_F(PumpedOutput, StaticBufferPlaysExactlyOnceOrLooped) {
  MGLDirectSoundPlayer player;
  ASSERT_EQ(player.Open(&kCD), 0);
  // 1000 frames, which are 2000 samples or 4000 bytes.
  const std::vector<int16_t> sound = Noise(2 * 1000, 1);
  EXPECT_EQ(player.WriteStatic(sound.data(), 3), 1);  // less than one frame
  ASSERT_EQ(player.WriteStatic(sound.data(), 4000), 0);
  EXPECT_EQ(player.Write(sound.data(), 4), 0u);  // not a stream
  EXPECT_FALSE(player.IsPlaying());
  ASSERT_EQ(player.Play(0), 0);
  EXPECT_TRUE(player.IsPlaying());
  std::vector<int16_t> out = Pump(600);
  EXPECT_EQ(player.GetPlayingPosition(), 601);  // the cursor counts the copied first frame
  // The two pumps ask for 1200 frames of a 1000-frame sound. The first 2000 samples must be the
  // sound and the last 400 silence, and the player must have stopped by itself, without a call to
  // Stop.
  std::vector<int16_t> rest = Pump(600);
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 2000), sound);
  for (size_t i = 2000; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_FALSE(player.IsPlaying());

  ASSERT_EQ(player.Play(MGLSoundPlayerInterface::playLoop), 0);
  // One round of the loop is 1001 frames, the sound and the copied frame, so 2002 frames are two
  // rounds. Frames 0 to 999 are the sound, 1000 is the copy, 1001 to 2000 the sound again and 2001
  // the copy.
  out = Pump(2002);
  // At the wrap the first frame plays twice: its copy, then itself.
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 2000), sound);
  EXPECT_EQ(out[2000], sound[0]);
  EXPECT_EQ(out[2001], sound[1]);
  EXPECT_EQ(std::vector<int16_t>(out.begin() + 2002, out.begin() + 4002), sound);
  EXPECT_EQ(out[4002], sound[0]);
  EXPECT_TRUE(player.IsPlaying());
  ASSERT_EQ(player.Stop(), 0);
  EXPECT_FALSE(player.IsPlaying());

  // Seeking by bytes, pausing and restarting keep the place.
  ASSERT_EQ(player.SeekPosition(400), 0);
  ASSERT_EQ(player.Play(0), 0);
  out = Pump(10);
  // Byte 400 is frame 100, whose left sample has index 200.
  EXPECT_EQ(out[0], sound[200]);
  ASSERT_EQ(player.Pause(), 0);
  // A second pause is refused with 1 and leaves the player paused.
  EXPECT_EQ(player.Pause(), 1);
  EXPECT_TRUE(player.IsPaused());
  out = Pump(10);
  EXPECT_EQ(out[0], 0);
  ASSERT_EQ(player.Restart(), 0);
  out = Pump(10);
  // 10 frames were heard after the seek, so playing goes on at frame 110, sample 220. The 10
  // frames pumped during the pause gave silence and did not move the cursor.
  EXPECT_EQ(out[0], sound[220]);
}

TEST_F(PumpedOutput, VolumeConversionBothWays) {
  // Volume and pan are hundredths of a decibel, 2000 times the base-10 logarithm of a factor. The
  // louder side gives the volume and the pan holds the other side's distance from it, negative
  // when the left is louder: (1, 0.5) gives volume 0 and pan -602. A factor of 0 stands at -10000,
  // and factors above 1 are cut to 0.
  struct Case {
    float left, right;
    int32_t volume, pan;
  } cases[] = {
      {0.5f, 0.5f, static_cast<int32_t>(std::trunc(std::log10(0.5) * 2000)), 0},
      {0.1f, 0.1f, static_cast<int32_t>(std::trunc(std::log10(static_cast<double>(0.1f)) * 2000)), 0},
      {1.0f, 0.0f, 0, -10000},
      {0.0f, 1.0f, 0, 10000},
      {1.0f, 0.5f, 0, static_cast<int32_t>(std::trunc(std::log10(0.5) * 2000))},
      {0.0f, 0.0f, -10000, 0},
      {2.0f, 2.0f, 0, 0},
  };
  // The expected values are truncated toward zero, so the float's own error matters. 0.1f lies a
  // little above 0.1, which makes its product -1999.99 and the result -1999; the double 0.1 would
  // give -2000. This is why the table widens 0.1f itself.
  for (const Case& c : cases) {
    int32_t volume, pan;
    MirelGL::MGLVolumeFactorsToDecibels(c.left, c.right, &volume, &pan);
    EXPECT_EQ(volume, c.volume) << c.left << " " << c.right;
    EXPECT_EQ(pan, c.pan) << c.left << " " << c.right;
  }
  float left, right;
  MirelGL::MGLDecibelsToVolumeFactors(-602, 0, &left, &right);
  // -602 is the truncated value for one half, so the way back gives about 0.50003 and not exactly
  // 0.5.
  EXPECT_NEAR(left, 0.5f, 0.001f);
  EXPECT_EQ(left, right);
  MirelGL::MGLDecibelsToVolumeFactors(0, 10000, &left, &right);
  EXPECT_EQ(left, 0.0f);
  EXPECT_EQ(right, 1.0f);

  // The device applies them: one value gives both sides, (1, 0) silences the right.
  MGLDirectSoundPlayer player;
  EXPECT_EQ(player.SetVolume(&left, 1), 1);  // no buffer
  player.Open(&kCD);
  // A constant signal lets a single output sample show the gain of its side.
  const std::vector<int16_t> sound(2000, 20000);
  player.WriteStatic(sound.data(), 4000);
  const float pair[2] = {1.0f, 0.0f};
  ASSERT_EQ(player.SetVolume(pair, 2), 0);
  // Starts at values no volume has, so a GetVolume that left them untouched would fail the checks
  // below.
  float got[2] = {9, 9};
  ASSERT_EQ(player.GetVolume(got, 2), 0);
  EXPECT_EQ(got[0], 1.0f);
  EXPECT_EQ(got[1], 0.0f);
  player.Play(0);
  std::vector<int16_t> out = Pump(4);
  EXPECT_EQ(out[0], 20000);
  EXPECT_EQ(out[1], 0);
  const float half = 0.5f;
  player.SetVolume(&half, 1);
  out = Pump(4);
  // The factor turns into -602 hundredths of a decibel on the way, about 0.50003, so the sample
  // may miss 10000 by a little. Both sides must still be equal, because one value sets them both.
  EXPECT_NEAR(out[0], 10000, 30);
  EXPECT_EQ(out[0], out[1]);
}

// Writes a ramp (left k, right -k for frame k) whenever it is asked.
class RampListener : public MirelGL::MGLSoundPlayerListener {
 public:
  // Requests come from the pre-fill inside Play, from the notification thread and from the test
  // itself. The lock keeps choosing the frames, writing them and advancing the counter one step;
  // without it two callers could write the same frames twice or out of order.
  int32_t OnStream(MGLSoundPlayerInterface* player) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (recordLevels && MSystem::g_mutexGlobal) levels.push_back(MSystem::g_mutexGlobal->GetLockCount());
    while (next < limit) {
      int16_t chunk[512];
      // The loop condition keeps next below limit, so the unsigned difference cannot wrap.
      uint32_t frames = std::min<uint32_t>(256, limit - next);
      for (uint32_t i = 0; i < frames; ++i) {
        // Past frame 32767 the number wraps into the 16-bit range: frame 40000 is written as
        // -25536 on the left and 25536 on the right. The test casts its expected value the same
        // way.
        chunk[2 * i] = static_cast<int16_t>(next + i);
        chunk[2 * i + 1] = static_cast<int16_t>(-static_cast<int32_t>(next + i));
      }
      uint32_t accepted = player->Write(chunk, frames * 4);
      // Only the accepted bytes count. If 400 of 1024 bytes are taken, the ramp moves on by 100
      // frames and the loop ends, and the next request makes the remaining frames again.
      next += accepted / 4;
      if (accepted < frames * 4) break;
    }
    return 0;
  }
  std::mutex m_lock;
  uint32_t next = 0;
  uint32_t limit = UINT32_MAX;
  bool recordLevels = false;
  std::vector<int32_t> levels;
};

TEST_F(PumpedOutput, StreamPlaysWithoutGapOrRepeat) {
  MGLDirectSoundPlayer player;
  RampListener listener;
  player.SetListener(&listener);
  player.Open(&kCD);
  ASSERT_EQ(player.PrepareStream(0), 0);
  // Switched on after PrepareStream, so only requests made from Play on are recorded.
  listener.recordLevels = true;
  // The global mutex is held twice when Play starts. Each recorded request must see a count of 1,
  // and Play must return with the count back at 2 so that the two unlocks below match.
  ASSERT_EQ(MSystem::LockSystem(-1), 0);
  ASSERT_EQ(MSystem::LockSystem(-1), 0);
  ASSERT_EQ(player.Play(0), 0);
  EXPECT_EQ(MSystem::g_mutexGlobal->GetLockCount(), 2);
  MSystem::UnlockSystem();
  MSystem::UnlockSystem();
  {
    // The notification thread may be inside the listener by now, so the recorded levels are read
    // under the listener's lock.
    std::lock_guard<std::mutex> lock(listener.m_lock);
    listener.recordLevels = false;
    ASSERT_FALSE(listener.levels.empty());
    for (int32_t level : listener.levels) EXPECT_EQ(level, 1);
  }
  EXPECT_TRUE(player.IsNotifying());
  EXPECT_EQ(player.SeekPosition(0), 1);
  uint32_t frame = 0;
  for (int block = 0; block < 88; ++block) {  // 2 s in blocks of 1024 frames
    // 88 blocks are 90112 frames, 360448 bytes, so the cursor goes round the 131072-byte buffer
    // twice and into a third round. Each block frees 4096 bytes, which the request at the end of
    // the loop fills again.
    std::vector<int16_t> out = Pump(1024);
    for (uint32_t i = 0; i < 1024; ++i, ++frame) {
      ASSERT_EQ(out[2 * i], static_cast<int16_t>(frame)) << frame;
      ASSERT_EQ(out[2 * i + 1], static_cast<int16_t>(-static_cast<int32_t>(frame))) << frame;
    }
    listener.OnStream(&player);  // as the notification thread would
  }
  EXPECT_EQ(player.GetPlayingPosition(), 88 * 1024);
  // The position counts frames but the base counts bytes, and it grows by a whole buffer at each
  // wrap: 360448 / 131072 is 2, so the base is 262144.
  EXPECT_EQ(player.GetPlayedBase(), 131072u * (88 * 1024 * 4 / 131072));
  ASSERT_EQ(player.Stop(), 0);
  EXPECT_FALSE(player.IsNotifying());
  EXPECT_EQ(player.GetPlayHalf(), -1);
  // After Stop the position is computed without clearing any half.
  const uint32_t written = player.GetHalfWritePosition(0);
  player.GetPlayingPosition();
  EXPECT_EQ(player.GetHalfWritePosition(0), written);
}

TEST_F(PumpedOutput, WriterKeepsItsGuardAndHalvesAreCleared) {
  MGLDirectSoundPlayer player;
  RampListener listener;
  listener.limit = 1024;  // 4096 bytes, then nothing
  player.SetListener(&listener);
  player.Open(&kCD);
  player.PrepareStream(0);
  ASSERT_EQ(player.Play(0), 0);
  // The pre-fill inside Play has already written the 1024 frames. Without a listener no later
  // request can write, so the write positions below depend on this test alone.
  player.SetListener(nullptr);
  EXPECT_EQ(player.GetHalfWritePosition(0), 4096u);
  Pump(2048);  // the cursor at byte 8192, past what was written
  const std::vector<int16_t> tail(200, 7);
  // The half's write position, 4096, lies behind the cursor at 8192. Data put there would not be
  // heard in this round, so the writer has to jump ahead of the cursor first.
  ASSERT_EQ(player.Write(tail.data(), 400), 400u);
  // One millisecond ahead: 44100 x 4 / 1024 = 172 bytes, to the next frame 176.
  EXPECT_EQ(player.GetHalfWritePosition(0), 8192u + 176 + 400);
  std::vector<int16_t> out = Pump(200);
  // The skipped 176 bytes are 44 frames, or 88 samples, and must be silent. The 200 samples of the
  // tail follow directly, up to index 288.
  for (int i = 0; i < 88; ++i) ASSERT_EQ(out[i], 0) << i;
  for (int i = 88; i < 288; ++i) ASSERT_EQ(out[i], 7) << i;

  // Into half 1: half 0 is cleared and free again.
  Pump(16384 - 2048 - 200 + 10);
  // 2048 and 200 frames were pumped before, so the total is one half, 16384 frames, plus 10. The
  // cursor is now in half 1.
  EXPECT_EQ(player.GetPlayingPosition(), 16384 + 10);
  EXPECT_EQ(player.GetPlayHalf(), 1);
  EXPECT_EQ(player.GetHalfWritePosition(0), 0u);
  EXPECT_EQ(player.GetPlayedBase(), 0u);
  Pump(16384);
  // One more half wraps the cursor to frame 10 of half 0. The base has grown by 131072 bytes,
  // 32768 frames, so the position keeps rising instead of starting over.
  EXPECT_EQ(player.GetPlayingPosition(), 32768 + 10);
  EXPECT_EQ(player.GetPlayHalf(), 0);
  EXPECT_EQ(player.GetPlayedBase(), 131072u);
}

// Stops its player from the notification thread, once.
class StoppingListener : public MirelGL::MGLSoundPlayerListener {
 public:
  int32_t OnStream(MGLSoundPlayerInterface* player) override {
    // Play makes its pre-fill request on the test's thread, which the owner tag filters out. That
    // test comes first, so the pre-fill does not use up the flag; the exchange then lets only the
    // first request from another thread call Stop.
    if (platform::CurrentThreadTag() != owner && !stopped.exchange(true)) result = player->Stop();
    return 0;
  }
  uintptr_t owner = platform::CurrentThreadTag();
  std::atomic<bool> stopped{false};
  // Stays -1 until Stop has returned, a value apart from the 0 and 1 the player answers with.
  std::atomic<int32_t> result{-1};
};

TEST_F(PumpedOutput, NotificationThreadMayStopItsPlayer) {
  MGLDirectSoundPlayer player;
  StoppingListener listener;
  player.SetListener(&listener);
  player.Open(&kCD);
  ASSERT_EQ(player.PrepareStream(4096), 0);
  ASSERT_EQ(player.Play(0), 0);
  // Nothing pumps the device during this wait: the notification thread makes its requests by
  // itself. The wait is bounded at about 3 seconds, so a missing request fails the test instead of
  // hanging it.
  for (int waited = 0; waited < 3000 && !listener.stopped; waited += 5) platform::Sleep(5);
  ASSERT_TRUE(listener.stopped);
  test_support::Eventually("the player to stop", [&] { return !player.IsPlaying(); });
  EXPECT_EQ(listener.result, 0);
  EXPECT_FALSE(player.IsPlaying());
  // Playing again waits for the old thread and starts a new one.
  ASSERT_EQ(player.Play(0), 0);
  EXPECT_TRUE(player.IsNotifying());
  // The listener's flag is already set, so in this second run the requests do nothing and the
  // test's own Stop ends the thread.
  EXPECT_EQ(player.Stop(), 0);
  EXPECT_FALSE(player.IsNotifying());
}

// Holds the notification thread inside its first request until let go.
class HoldingListener : public MirelGL::MGLSoundPlayerListener {
 public:
  int32_t OnStream(MGLSoundPlayerInterface*) override {
    // The pre-fill must return at once. It runs on the thread that later sets release, so holding
    // it here would keep Play from ever returning.
    if (platform::CurrentThreadTag() == owner) return 0;  // the pre-fill
    calls++;
    inside = true;
    while (!release) platform::Sleep(1);
    inside = false;
    return 0;
  }
  uintptr_t owner = platform::CurrentThreadTag();
  std::atomic<int32_t> calls{0};
  // Shared between the test's thread and the notification thread, hence atomic.
  std::atomic<bool> inside{false}, release{false};
};

TEST_F(PumpedOutput, ReplacingTheListenerWaitsForTheRequestInProgress) {
  MGLDirectSoundPlayer player;
  HoldingListener listener;
  player.SetListener(&listener);
  player.Open(&kCD);
  ASSERT_EQ(player.PrepareStream(4096), 0);
  ASSERT_EQ(player.Play(0), 0);
  for (int waited = 0; waited < 3000 && !listener.inside; waited += 1) platform::Sleep(1);
  ASSERT_TRUE(listener.inside);
  std::atomic<bool> returned{false};
  // SetListener has to block until the request ends, and only this test lets the request go.
  // Called on the test's own thread it would wait for itself, so a second thread makes the call.
  std::thread clearer([&] {
    player.SetListener(nullptr);
    returned = true;
  });
  platform::Sleep(30);
  // The request still runs: the listener's owner may not free it yet.
  EXPECT_FALSE(returned);
  listener.release = true;
  clearer.join();
  // OnStream clears this flag as its last step, so a false value after the join shows that
  // SetListener waited for the request to finish.
  EXPECT_FALSE(listener.inside);
  const int32_t calls = listener.calls;
  platform::Sleep(30);
  EXPECT_EQ(listener.calls, calls);  // never called again
  EXPECT_EQ(player.Stop(), 0);
}

// The pointer is the one handed to SetPlayerCreator, given back on each call. It must be the
// mixer, since the cast checks nothing, and the mixer must outlive the lines made on it.
MGLSoundPlayerInterface* MakeLine(void* mixer) {
  return new MirelGL::MGLSoundMixerLinePlayer(static_cast<MirelGL::MGLSoundSoftwareMixer*>(mixer));
}

TEST_F(PumpedOutput, InstalledCreatorRoutesToAMixerLine) {
  MirelGL::MGLSoundSoftwareMixer mixer;
  mixer.SetFormat(kCD);
  MirelGL::MGLSoundPlayer::SetPlayerCreator(&MakeLine, &mixer);
  {
    MirelGL::MGLSoundPlayer player;
    EXPECT_EQ(player.Play(0), 1);  // no output yet
    ASSERT_EQ(player.Open(&kCD), 0);
    // The front end answers run-time class questions for the output it holds, so both the class
    // test and the cast reach the mixer line through it.
    EXPECT_TRUE(player.IsKindOf(&MirelGL::MGLSoundMixerLinePlayer::m_RuntimeClass));
    EXPECT_NE(zsl_cast<MirelGL::MGLSoundMixerLinePlayer>(&player), nullptr);
    // 882 samples are 441 frames, 1764 bytes or exactly 10 ms at 44100 Hz, so one mix of 10 ms
    // gives the whole sound unchanged.
    const std::vector<int16_t> sound(882, 321);
    ASSERT_EQ(player.WriteStatic(sound.data(), 1764), 0);
    ASSERT_EQ(player.Play(0), 0);
    mixer.Mix(10);
    std::vector<int16_t> out(882);
    ASSERT_EQ(mixer.ReadOutput(out.data(), 1764), 1764u);
    EXPECT_EQ(out, sound);
  }
  EXPECT_EQ(mixer.GetInputCount(), 0u);  // the line left with its player
  // The creator is shared by the whole process. Left in place it would make later players build
  // lines on a mixer that is gone when this test ends.
  MirelGL::MGLSoundPlayer::SetPlayerCreator(nullptr, nullptr);
  MirelGL::MGLSoundPlayer player;
  ASSERT_EQ(player.Open(&kCD), 0);
  EXPECT_TRUE(player.IsKindOf(&MGLDirectSoundPlayer::m_RuntimeClass));
}

// SDL's disk driver writes the device's output to a file in real time.
class DiskOutput : public ::testing::Test {
 protected:
  // The device is not switched to pumping here: it runs on its own thread and in real time, so
  // these tests wait for it.
  void SetUp() override {
    MGLDirectSoundPlayer::ReleaseDirectSound();
    ASSERT_EQ(MGLDirectSoundPlayer::InitializeDirectSound(kCD), 0);
  }
  void TearDown() override {
    MGLDirectSoundPlayer::ReleaseDirectSound();
    std::remove(m_path.c_str());
  }
  // Closes the device, which closes its file, and reads the file.
  std::vector<int16_t> Recorded() {
    MGLDirectSoundPlayer::ReleaseDirectSound();
    std::ifstream file(m_path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
  // Asks before each sleep, so a player that has already stopped returns at once. False means the
  // time ran out.
  static bool WaitUntilStopped(MGLSoundPlayerInterface& player, uint32_t ms) {
    for (uint32_t waited = 0; waited < ms; waited += 20) {
      if (!player.IsPlaying()) return true;
      platform::Sleep(20);
    }
    return false;
  }

  // The process id keeps test processes running side by side from writing to one file. The path is
  // declared before the variable that passes it to SDL, because members are initialized in this
  // order.
  std::string m_path = ::testing::TempDir() + "quillon_disk_audio_" + std::to_string(platform::CurrentProcessId()) + ".raw";
  ScopedEnv m_driver{"SDL_AUDIODRIVER", "disk"};
  ScopedEnv m_file{"SDL_DISKAUDIOFILE", m_path};
};

TEST_F(DiskOutput, StaticSoundAtZeroDecibelsIsExact) {
  MGLDirectSoundPlayer player;
  ASSERT_EQ(player.Open(&kCD), 0);
  const std::vector<int16_t> sound = Noise(2 * 8820, 7);  // 0.2 s
  ASSERT_EQ(player.WriteStatic(sound.data(), static_cast<uint32_t>(sound.size() * 2)), 0);
  ASSERT_EQ(player.Play(0), 0);
  ASSERT_TRUE(WaitUntilStopped(player, 5000));
  // The device's last block reaches the file on the device's thread.
  std::vector<int16_t> recorded;
  std::vector<int16_t>::iterator at;
  EXPECT_TRUE(test_support::Eventually("the sound in the file", [&] {
    // Each try reads the file again and replaces the vector, which invalidates the earlier
    // iterator, so the search must follow directly. Both live outside the lambda because the
    // checks below still use them.
    recorded = Recorded();
    at = std::search(recorded.begin(), recorded.end(), sound.begin(), sound.end());
    return at != recorded.end();
  }));
  ASSERT_NE(at, recorded.end());
  // The sound must begin on a left sample. An odd index would mean that the channels changed
  // places.
  EXPECT_EQ((at - recorded.begin()) % 2, 0);
}

// A 440 Hz sine on the left, the frame number on the right, 2 s long.
class SineListener : public MirelGL::MGLSoundPlayerListener {
 public:
  // Used for both the written data and the expected data, so rounding cannot make them differ.
  // Frame 25 is close to a quarter period and gives the peak, 10000, well inside the 16-bit range.
  static int16_t Left(uint32_t k) { return static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * 440 * k / 44100.0))); }
  int32_t OnStream(MGLSoundPlayerInterface* player) override {
    std::lock_guard<std::mutex> lock(m_lock);
    while (next < kFrames) {
      int16_t chunk[2048];
      const uint32_t frames = std::min<uint32_t>(1024, kFrames - next);
      for (uint32_t i = 0; i < frames; ++i) {
        chunk[2 * i] = Left(next + i);
        chunk[2 * i + 1] = static_cast<int16_t>(next + i);
      }
      const uint32_t accepted = player->Write(chunk, frames * 4);
      next += accepted / 4;
      if (accepted < frames * 4) break;
    }
    return 0;
  }
  static constexpr uint32_t kFrames = 88200;
  std::mutex m_lock;
  uint32_t next = 0;
};

TEST_F(DiskOutput, StreamedSineHasNoGapOrRepeat) {
  MGLDirectSoundPlayer player;
  SineListener listener;
  player.SetListener(&listener);
  ASSERT_EQ(player.Open(&kCD), 0);
  ASSERT_EQ(player.PrepareStream(0), 0);
  ASSERT_EQ(player.Play(0), 0);
  // Waits until the position is 4410 frames, 0.1 s, past the last written frame, so that Stop does
  // not cut off the end. The count of waits bounds the loop at about 6 seconds.
  for (int waited = 0; waited < 6000 && player.GetPlayingPosition() < SineListener::kFrames + 4410; waited += 20)
    platform::Sleep(20);
  player.Stop();
  std::vector<int16_t> expected(2 * SineListener::kFrames);
  for (uint32_t k = 0; k < SineListener::kFrames; ++k) {
    expected[2 * k] = SineListener::Left(k);
    expected[2 * k + 1] = static_cast<int16_t>(k);
  }
  const std::vector<int16_t> recorded = Recorded();
  // Only the first 256 frames are searched for. A gap later on then fails at its own sample in the
  // loop below, instead of making the whole search fail without a place.
  auto at = std::search(recorded.begin(), recorded.end(), expected.begin(), expected.begin() + 512);
  ASSERT_NE(at, recorded.end());
  // Makes sure the recording is long enough for the loop below to stay inside it.
  ASSERT_GE(recorded.end() - at, static_cast<ptrdiff_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(at[i], expected[i]) << "sample " << i;
}

TEST(SoundDevices, EnumerationAndMissingDriver) {
  {
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    MSystem::SObjectArray<MirelGL::MGLSoundDeviceId> ids, endpointIds;
    MSystem::SObjectArray<MSystem::SString> names, endpointNames;
    ASSERT_EQ(MGLDirectSoundPlayer::EnumerateDevices(ids, names), 0);
    ASSERT_GE(ids.GetLength(), 1u);
    EXPECT_EQ(ids[0], nullptr);  // the default device
    EXPECT_EQ(names.GetLength(), ids.GetLength());
    ASSERT_EQ(MGLDirectSoundPlayer::EnumerateEndpoints(endpointIds, endpointNames), 0);
    // The endpoint list leaves out the default device, so it is one entry shorter and holds no
    // null id.
    EXPECT_EQ(endpointIds.GetLength() + 1, ids.GetLength());
    for (uint32_t i = 0; i < endpointIds.GetLength(); ++i) ASSERT_NE(endpointIds[i], nullptr);
  }
  ScopedEnv driver("SDL_AUDIODRIVER", "quillon-no-such-driver");
  // The device opened before must go first, so that the next initialization opens one under the
  // new driver name and fails.
  MGLDirectSoundPlayer::ReleaseDirectSound();
  EXPECT_EQ(MGLDirectSoundPlayer::InitializeDirectSound(kCD), 1);
  MGLDirectSoundPlayer player;
  player.Open(&kCD);
  // A whole frame of 4 bytes, so WriteStatic's refusal comes from the missing output and not from
  // too little data.
  const int16_t frame[2] = {1, 2};
  EXPECT_EQ(player.WriteStatic(frame, 4), 1);
  EXPECT_EQ(player.PrepareStream(0), 1);
}

}  // namespace
