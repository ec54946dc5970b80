// The old sound layer against hostile use: formats that lie, volumes and
// positions that are no numbers, sounds stopped or deleted while an output
// still works on them, files the writer made read back.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "legacy/sound/e_wave_mixing_server.h"
#include "legacy/sound/e_wave_sound.h"
#include "platform/clock.h"
#include "support/heap_balance.h"
#include "tests/legacy/sound_test_support.h"
#include "support/scoped_env.h"
#include "zsl/e_memory_file.h"
#include "support/eventually.h"

namespace sound_hostile_use_test {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

using sound_test::Pcm;

// A sound played on a mixing server in stream output, stepped by the test.
using sound_test::StreamOutputTest;

// A PCM record whose block align disagrees with channels x bits would let
// the mixer read frames of the declared size from headers cut by the other.
TEST_F(StreamOutputTest, BlockAlignThatLiesIsRefused) {
  struct Case {
    uint16_t channels, bits, blockAlign;
  } cases[] = {{2, 16, 1}, {2, 16, 3}, {1, 16, 1}, {2, 8, 1}, {1, 8, 2}, {2, 16, 8}};
  std::vector<uint8_t> data(401, 0x40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockAlign);
    WAVEFORMATEX f = Pcm(c.channels, 22050, c.bits);
    f.nBlockAlign = c.blockAlign;
    EWaveSound sound(m_server);
    ASSERT_EQ(sound.SetWaveData(&f, data.data(), static_cast<uint32_t>(data.size())), 0u);
    EXPECT_NE(sound.PlayRange(0, -1, false, -1), 0u);
    EXPECT_NE(sound.Play(false, platform::kNoHandle), 0u);
    EXPECT_FALSE(sound.IsPlaying());
    Render(8192);
    EXPECT_EQ(m_server->GetChannelCount(), 0u);
  }
}

// The mix applies a volume clamped to [-1, 1] (no number: 0); a change of
// volume must take out what was mixed and put in what now applies.
TEST_F(StreamOutputTest, VolumeChangesAtTheExtremesRewriteWhatIsMixed) {
  struct Case {
    float first, second;
    int16_t before, after;
  } cases[] = {{1, 2, 1000, 1000},       {2, 1, 1000, 1000},      {2, 0.5f, 1000, 500},   {1.5f, 0.25f, 1000, 250},
               {1, -1, 1000, -1000},     {-1, 1, -1000, 1000},    {-2, 0.5f, -1000, 500}, {kNaN, 1, 0, 1000},
               {1, kNaN, 1000, 0},       {kInf, 0.5f, 1000, 500}, {0.5f, -kInf, 500, -1000}};
  const WAVEFORMATEX f = Pcm(1, 22050, 16);
  std::vector<int16_t> samples(30000, 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " -> " << c.second);
    // Open anew: the output starts at frame 0, blocks of 4096 frames.
    ASSERT_EQ(m_server->OpenStreamOutput(m_output, 100, 33, 22050, 1, 16), 0u);
    m_output->Clear();  // what the close before flushed
    EWaveSound sound(m_server);
    ASSERT_EQ(sound.SetWaveData(&f, samples.data(), 60000), 0u);
    sound.SetVolume(c.first, c.first);
    ASSERT_EQ(sound.Play(false, platform::kNoHandle), 0u);
    m_server->RenderFrames(1000);
    sound.SetVolume(c.second, c.second);
    // The 1000 frames heard keep the first volume; all mixed after them,
    // before the change or after it, follow the second.
    const std::vector<int16_t> out = Render(3 * 4096);
    ASSERT_EQ(out.size(), 3u * 4096);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < 1000 ? c.before : c.after) << i;
    float l = 0, r = 0;
    sound.GetVolume(&l, &r);
    EXPECT_TRUE(l == c.second || (std::isnan(l) && std::isnan(c.second)));
    sound.Stop();
  }
}

TEST(SoundVolumeLawTest, DirectSoundVolumeOfNoNumbersStaysInRange) {
  struct Case {
    double left, right;
    int32_t volume, pan;
  } cases[] = {{kNaN, 1, 0, 10000},  {1, kNaN, 0, -10000}, {kNaN, kNaN, -10000, 0}, {1, -0.5, 0, -10000},
               {-1, -1, -10000, 0},  {kInf, kInf, 0, 0},   {kInf, 1, 0, -10000},    {-kInf, 1, 0, 10000},
               {2, 1, 0, -602}};
  for (const Case& c : cases) {
    int32_t volume = 1, pan = 1;
    EWaveMixingServer::DirectSoundVolume(c.left, c.right, &volume, &pan);
    EXPECT_EQ(volume, c.volume) << c.left << " " << c.right;
    EXPECT_EQ(pan, c.pan) << c.left << " " << c.right;
  }
}

// A position or motion that is no number: the gains stay what they were
// (no jump to full volume, no NaN gain); infinitely far away is silent.
TEST(SoundEffectHostileTest, NoNumbersInSpaceGiveSaneGains) {
  struct Case {
    E3DSoundEffect::Vector position, motion;
    float left, right;
  } cases[] = {
      {{kNaN, 0, 0}, {0, 0, 0}, 0.25f, 0.5f},      // unknown: unchanged
      {{0, kNaN, 4}, {0, 0, 0}, 0.25f, 0.5f},      // unknown: unchanged
      {{kInf, 0, 0}, {0, 0, 0}, 0.0f, 0.0f},       // infinitely far
      {{0, -kInf, kInf}, {0, 0, 0}, 0.0f, 0.0f},   // infinitely far
      {{0, 0, 100}, {kNaN, 0, 0}, 0.01f, 0.01f},   // motion unknown: none
      {{0, 0, 100}, {0, 0, kInf}, 0.01f, 0.01f},   // motion unknown: none
      {{3, 0, 4}, {0, 0, 0}, 0.08f, 0.32f},        // the ordinary case
      {{1e30f, 0, 0}, {0, 0, 0}, 0.0f, 0.0f},      // far but finite
  };
  // A reference distance below zero or of no number is ignored.
  for (double reference : {-1.0, -1e-9, static_cast<double>(kNaN)}) {
    SCOPED_TRACE(reference);
    E3DSoundEffect effect;
    effect.SetReferenceDistance(reference);
    effect.SetPosition({3, 0, 4}, false);
    EXPECT_EQ(effect.UpdateEffect(), 0u);
    float l, r;
    effect.GetVolume(&l, &r);
    EXPECT_NEAR(l, 0.08f, 1e-6);
    EXPECT_NEAR(r, 0.32f, 1e-6);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position.x << " " << c.position.y << " " << c.motion.x);
    E3DSoundEffect effect;
    effect.m_fVolume[0] = 0.25f;
    effect.m_fVolume[1] = 0.5f;
    effect.SetPosition(c.position, false);
    effect.SetMotion(c.motion);
    EXPECT_EQ(effect.UpdateEffect(), 0u);
    float l, r;
    effect.GetVolume(&l, &r);
    EXPECT_NEAR(l, c.left, 1e-6);
    EXPECT_NEAR(r, c.right, 1e-6);
  }
}

// On the plain device, pumped by the test: the completions of a stop go to
// the task thread; none may reach the sound after Stop or its deletion,
// and a stopped sound hands out no further piece.
class PumpedSoundTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_device = new EWaveOutDevice;
    const WAVEFORMATEX f = Pcm(1, 8000, 16);
    ASSERT_EQ(m_device->Open(&f), 0u);
    platform::SetAudioOutputPumped(m_device->GetOutputDevice(), true);
  }
  void TearDown() override {
    delete m_device;
    HeapBalancedTest::TearDown();
  }
  std::vector<int16_t> Pump(uint32_t frames) {
    std::vector<int16_t> out(frames);
    platform::PumpAudioOutput(m_device->GetOutputDevice(), out.data(), frames);
    return out;
  }
  ScopedEnv m_driver{"SDL_AUDIODRIVER", "dummy"};
  EWaveOutDevice* m_device = nullptr;
};

TEST_F(PumpedSoundTest, StoppedOrDeletedSoundGetsNoMoreCompletions) {
  const WAVEFORMATEX f = Pcm(1, 8000, 16);
  std::vector<int16_t> samples(4000, 1234);
  for (int deleteIt = 0; deleteIt < 2; ++deleteIt) {
    SCOPED_TRACE(deleteIt);
    auto* sound = new EWaveSound(m_device);
    ASSERT_EQ(sound->SetWaveData(&f, samples.data(), 8000), 0u);
    // Looped pieces of rate / 8 samples: every completion asks for one more.
    ASSERT_EQ(sound->PlayRange(0, -1, true, 0), 0u);
    EXPECT_EQ(Pump(500)[499], 1234);
    if (deleteIt) {
      delete sound;
    } else {
      EXPECT_EQ(sound->Stop(), 0u);
      EXPECT_FALSE(sound->IsPlaying());
    }
    // Time for any completion still on its way to the task thread.
    platform::Sleep(100);
    std::vector<int16_t> after = Pump(2000);
    for (int16_t s : after) ASSERT_EQ(s, 0);
    if (!deleteIt) delete sound;
  }
}

std::vector<uint8_t> WriteOut(EWaveSound* sound) {
  EMemoryFile file;
  file.Create(64);
  EXPECT_EQ(sound->WriteWaveFile(&file), 0u);
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

ZSLResult ReadFrom(EWaveSound* sound, std::vector<uint8_t> bytes) {
  EMemoryFile file;
  file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return sound->ReadWaveFile(&file);
}

// A record of odd size (a compressed format with an odd cbSize) is written
// without pad byte; read back it must give the same file, as must one
// whose odd chunk has the pad byte.
TEST_F(StreamOutputTest, OddFormatRecordsReadBackWhatWasWritten) {
  std::vector<uint8_t> record(19, 0);
  WAVEFORMATEX f{};
  f.wFormatTag = 0x11;
  f.nChannels = 1;
  f.nSamplesPerSec = 8000;
  f.nBlockAlign = 256;
  f.wBitsPerSample = 4;
  f.cbSize = 1;
  std::memcpy(record.data(), &f, sizeof f);
  record[18] = 0x5A;
  std::vector<uint8_t> data(512, 0x33);
  EWaveSound sound;
  ASSERT_EQ(sound.SetWaveData(reinterpret_cast<const WAVEFORMATEX*>(record.data()), data.data(), 512), 0u);
  const std::vector<uint8_t> written = WriteOut(&sound);
  ASSERT_EQ(written.size(), 44u + 3 + 512);
  EWaveSound back;
  ASSERT_EQ(ReadFrom(&back, written), 0u);
  EXPECT_EQ(back.GetDataLength(), 512u);
  EXPECT_EQ(WriteOut(&back), written);
  // The same file with the pad byte after the record reads the same.
  std::vector<uint8_t> padded(written.begin(), written.begin() + 39);
  padded.push_back(0);
  padded.insert(padded.end(), written.begin() + 39, written.end());
  padded[4] = static_cast<uint8_t>(padded.size() - 8);
  padded[5] = static_cast<uint8_t>((padded.size() - 8) >> 8);
  EWaveSound pad;
  ASSERT_EQ(ReadFrom(&pad, padded), 0u);
  EXPECT_EQ(WriteOut(&pad), written);
}

// The original released, read anew or deleted while the copy that shares
// its bytes plays, or before it plays: the copy plays the bytes it shares.
TEST_F(StreamOutputTest, SharedBytesOutliveTheOriginal) {
  const WAVEFORMATEX f = Pcm(1, 22050, 16);
  std::vector<int16_t> samples(3000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i + 1);
  std::vector<int16_t> other(10, 7);
  enum { kDelete, kRelease, kReplace } const ends[] = {kDelete, kRelease, kReplace};
  for (auto end : ends) {
    for (bool whilePlaying : {false, true}) {
      SCOPED_TRACE(testing::Message() << end << " " << whilePlaying);
      ASSERT_EQ(m_server->OpenStreamOutput(m_output, 100, 33, 22050, 1, 16), 0u);
      m_output->Clear();
      auto* original = new EWaveSound(m_server);
      ASSERT_EQ(original->SetWaveData(&f, samples.data(), 6000), 0u);
      EWaveSound copy(m_server), second(m_server);
      ASSERT_EQ(copy.ShareSound(original), 0u);
      ASSERT_EQ(second.ShareSound(&copy), 0u);  // a share of a share counts too
      EXPECT_EQ(second.GetData(), original->GetData());
      auto finish = [&] {
        if (end == kDelete) delete original;
        if (end == kRelease) original->Release();
        if (end == kReplace) original->SetWaveData(&f, other.data(), 20);
      };
      if (!whilePlaying) finish();
      ASSERT_EQ(copy.Play(false, platform::kNoHandle), 0u);
      m_server->RenderFrames(500);
      if (whilePlaying) finish();
      if (end != kDelete) delete original;
      const std::vector<int16_t> out = Render(3 * 4096);
      ASSERT_GE(out.size(), samples.size());
      EXPECT_TRUE(std::equal(samples.begin(), samples.end(), out.begin()));
      copy.Stop();
    }
  }
}

// Two sounds sharing each other from two threads at once: neither waits
// for the other's lock while it holds its own.
TEST(SoundShareThreadsTest, CrossedSharesDoNotLockUp) {
  const WAVEFORMATEX f = Pcm(1, 22050, 16);
  std::vector<int16_t> samples(100, 5);
  EWaveSound a, b;
  ASSERT_EQ(a.SetWaveData(&f, samples.data(), 200), 0u);
  ASSERT_EQ(b.SetWaveData(&f, samples.data(), 200), 0u);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  auto share = [&](EWaveSound* to, EWaveSound* from) {
    while (!stop) {
      to->ShareSound(from);
      if (!to->GetFormat()) to->SetWaveData(&f, samples.data(), 200);
      ++rounds;
    }
  };
  std::thread one(share, &a, &b), two(share, &b, &a);
  int last = -1, stalls = 0;
  for (int i = 0; i < 20 && stalls < 8; ++i) {
    platform::Sleep(10);
    const int now = rounds.load();
    stalls = now == last ? stalls + 1 : 0;
    last = now;
  }
  stop = true;
  if (stalls >= 8) {
    ADD_FAILURE() << "crossed shares locked up";
    std::abort();
  }
  one.join();
  two.join();
  EXPECT_GT(rounds.load(), 10);
}

// A read that fails part way leaves nothing of the file behind.
TEST_F(StreamOutputTest, FailedReadLeavesTheSoundEmpty) {
  const WAVEFORMATEX f = Pcm(1, 22050, 16);
  std::vector<int16_t> samples(100, 5);
  EWaveSound sound(m_server);
  ASSERT_EQ(sound.SetWaveData(&f, samples.data(), 200), 0u);
  std::vector<uint8_t> good = WriteOut(&sound);
  const size_t cuts[] = {good.size() - 1, 44, 40, 30, 12};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    EXPECT_NE(ReadFrom(&sound, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut))), 0u);
    EXPECT_EQ(sound.GetFormat(), nullptr);
    EXPECT_EQ(sound.GetData(), nullptr);
    EXPECT_EQ(sound.GetDataLength(), 0u);
    EXPECT_EQ(sound.Play(false, platform::kNoHandle), 1u);
    // The same sound reads a whole file again.
    ASSERT_EQ(ReadFrom(&sound, good), 0u);
    EXPECT_EQ(sound.GetSampleCount(), 100u);
  }
}

}  // namespace

namespace sound_hostile_use_test {

// The server closed while sounds play in each of its modes: the sounds
// stop or play anew on the closed server without a crash, and nothing
// stays behind.
class ServerCloseTest : public HeapBalancedTest {};

TEST_F(ServerCloseTest, ClosedWhileSoundsPlayInEveryMode) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  const WAVEFORMATEX f = Pcm(1, 22050, 16);
  std::vector<int16_t> samples(20000, 300);
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    EStreamBuffer output;
    auto* server = new EWaveMixingServer;
    ZSLResult r = 1;
    if (mode == 0) r = server->OpenStreamOutput(&output, 100, 33, 22050, 1, 16);
    if (mode == 1) r = server->OpenTimerOutput(50, 10, 22050, 1, 16);
    if (mode == 2) r = server->Open(50, 10, 22050, 1, 16);
    if (mode == 3) r = server->OpenDirectSound(50, 10, 22050, 1, 16);
    ASSERT_EQ(r, 0u);
    auto* once = new EWaveSound(server);
    auto* looped = new EWaveSound(server);
    ASSERT_EQ(once->SetWaveData(&f, samples.data(), 40000), 0u);
    ASSERT_EQ(looped->ShareSound(once), 0u);
    ASSERT_EQ(once->Play(false, platform::kNoHandle), 0u);
    ASSERT_EQ(looped->PlayRange(0, -1, true, 100), 0u);
    looped->Pause();
    looped->Restart();
    if (mode == 0) server->RenderFrames(3000);
    platform::Sleep(mode == 0 ? 0 : 30);
    server->Close();
    EXPECT_EQ(server->GetChannelCount(), 0u);
    // On the closed server: a stop, a pause, a volume, a new play (refused).
    EXPECT_EQ(looped->Stop(), 0u);
    looped->Pause();
    looped->SetVolume(kNaN, 2);
    EXPECT_NE(once->Play(false, platform::kNoHandle), 0u);
    EXPECT_EQ(server->RenderFrames(100), 1u);
    delete once;
    // Closing twice, then the sound goes after its server's close.
    server->Close();
    delete looped;
    delete server;
  }
}

// Pause, restart, volume and stop from three threads against the timer
// clock while the sound loops: no lock-up, no fault.
TEST_F(ServerCloseTest, PauseRestartAndVolumeRaceTheClock) {
  auto* server = new EWaveMixingServer;
  ASSERT_EQ(server->OpenTimerOutput(20, 5, 22050, 2, 16), 0u);
  const WAVEFORMATEX f = Pcm(2, 22050, 16);
  std::vector<int16_t> samples(8000, 100);
  auto* sound = new E3DSoundEffect(server);
  ASSERT_EQ(sound->SetWaveData(&f, samples.data(), 16000), 0u);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread player([&] {
    while (!stop) {
      sound->PlayRange(0, -1, true, 10);
      platform::Sleep(1);
      sound->Stop();
      ++rounds;
    }
  });
  std::thread pauser([&] {
    while (!stop) {
      sound->Pause();
      sound->Restart();
      sound->GetPlayingPosition();
      ++rounds;
    }
  });
  std::thread mover([&] {
    float x = 0;
    while (!stop) {
      sound->SetPosition({x, 0, 1}, true);
      sound->UpdateEffect();
      x = x > 3 ? -3 : x + 0.5f;
      ++rounds;
    }
  });
  int last = -1, stalls = 0;
  for (int i = 0; i < 30 && stalls < 10; ++i) {
    platform::Sleep(10);
    const int now = rounds.load();
    stalls = now == last ? stalls + 1 : 0;
    last = now;
  }
  stop = true;
  if (stalls >= 10) {
    ADD_FAILURE() << "pause, restart and volume locked up";
    std::abort();
  }
  player.join();
  pauser.join();
  mover.join();
  delete sound;
  delete server;
}

}  // namespace

namespace sound_hostile_use_test {

// Sample rates so far above the output's that a piece of a looping sound
// makes no output frame: the mixer must not go on fetching pieces forever.
TEST_F(ServerCloseTest, PiecesThatMakeNoFrameDoNotHangTheMixer) {
  const uint32_t rates[] = {0xFFFFFFFFu, 1u << 28, 4000000};
  std::vector<int16_t> samples(100, 9);
  for (uint32_t rate : rates) {
    SCOPED_TRACE(rate);
    EStreamBuffer output;
    EWaveMixingServer server;
    ASSERT_EQ(server.OpenStreamOutput(&output, 100, 33, 22050, 1, 16), 0u);
    const WAVEFORMATEX f = Pcm(1, rate, 16);
    EWaveSound sound(&server);
    ASSERT_EQ(sound.SetWaveData(&f, samples.data(), 200), 0u);
    std::atomic<bool> done{false};
    std::thread render([&] {
      if (sound.PlayRange(0, -1, true, 0) == 0) server.RenderFrames(3 * 4096);
      done = true;
    });
    test_support::Eventually("the rendering to end", [&] { return done.load(); });
    if (!done) {
      ADD_FAILURE() << "the mixer fetches pieces without end";
      std::abort();
    }
    render.join();
    sound.Stop();
  }
}

}  // namespace

namespace sound_hostile_use_test {

// Opening the server anew from any mode while its clock thread (timer
// output) or task thread (waveOut) wants the server lock: the old mode
// closes before the lock is taken, or the open waits for a thread that
// waits for it.
TEST_F(ServerCloseTest, ReopenWhileTheClockWantsTheLock) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  EStreamBuffer output;
  auto* server = new EWaveMixingServer;
  std::atomic<bool> done{false};
  std::thread reopen([&] {
    for (int round = 0; round < 6; ++round) {
      const bool waveOut = round % 2 == 1;
      ASSERT_EQ(waveOut ? server->Open(20, 5, 22050, 1, 16) : server->OpenTimerOutput(20, 5, 22050, 1, 16), 0u);
      // Another thread holds the lock until the mode's thread waits for it;
      // the open then competes with that thread for the lock.
      std::thread holder([&] {
        server->Lock();
        platform::Sleep(40);
        server->Unlock();
      });
      platform::Sleep(10);
      ASSERT_EQ(server->OpenStreamOutput(&output, 20, 5, 22050, 1, 16), 0u);
      holder.join();
      ASSERT_EQ(server->OpenTimerOutput(20, 5, 22050, 1, 16), 0u);
    }
    done = true;
  });
  for (int i = 0; i < 1000 && !done; ++i) platform::Sleep(10);
  if (!done) {
    ADD_FAILURE() << "reopening the server locked up";
    std::abort();
  }
  reopen.join();
  delete server;
}

}  // namespace

namespace sound_hostile_use_test {

// Buffer lengths too long for two blocks in 32 bits are refused in every
// mode, without waiting for a thread that waits for the server lock.
TEST_F(ServerCloseTest, HugeBufferLengthsAreRefusedInEveryMode) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  std::atomic<bool> done{false};
  std::thread open([&] {
    EStreamBuffer output;
    EWaveMixingServer server;
    for (int round = 0; round < 3; ++round) {
      const uint32_t ms = round == 0 ? 0xFFFFFFFFu : round == 1 ? 100000000u : 7000000u;
      EXPECT_NE(server.Open(ms, 10, 44100, 2, 16), 0u);
      EXPECT_FALSE(server.IsOpen());
      EXPECT_NE(server.OpenDirectSound(ms, 10, 44100, 2, 16), 0u);
      EXPECT_NE(server.OpenStreamOutput(&output, ms, 10, 44100, 2, 16), 0u);
      EXPECT_NE(server.OpenTimerOutput(ms, 10, 44100, 2, 16), 0u);
      EXPECT_FALSE(server.IsOpen());
    }
    done = true;
  });
  for (int i = 0; i < 1000 && !done; ++i) platform::Sleep(10);
  if (!done) {
    ADD_FAILURE() << "a refused open locked up";
    std::abort();
  }
  open.join();
}

}  // namespace

namespace sound_hostile_use_test {

// A sound that ended or stopped on the plain device and then went: the
// device keeps its headers registered (it frees none), and a later master
// volume must not reach the sound through them.
TEST_F(PumpedSoundTest, DeviceVolumeAfterTheSoundWentReachesNoSound) {
  const WAVEFORMATEX f = Pcm(1, 8000, 16);
  std::vector<int16_t> samples(400, 77);
  for (bool looped : {false, true}) {
    SCOPED_TRACE(looped);
    auto* sound = new EWaveSound(m_device);
    ASSERT_EQ(sound->SetWaveData(&f, samples.data(), 800), 0u);
    platform::Handle ended = platform::CreateEvent(true, false);
    ASSERT_EQ(looped ? sound->PlayRange(0, -1, true, 0) : sound->Play(false, ended), 0u);
    Pump(1000);
    if (!looped) {
      test_support::Eventually("the end event", [&] { return platform::IsEventSet(ended); });
      EXPECT_TRUE(platform::IsEventSet(ended));
    }
    delete sound;
    platform::CloseHandle(ended);
    const uint32_t pair[2] = {0x8000, 0x4000};
    EXPECT_EQ(m_device->SetVolume(pair), 0u);
    EXPECT_EQ(platform::GetAudioBlockGain(m_device->GetOutputDevice()), 0x40008000u);
  }
}

}  // namespace
