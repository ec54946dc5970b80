// The audio player front end: volume lines and masks, fades driven by the
// fade procedure, the playing list, the choice of the concrete player, and
// a fade into a player that takes the global mutex while another thread
// holding it plays.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_capture_route.h"
#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_audio_decoding_player.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_dshow_audio_player.h"
#include "platform/clock.h"
#include "stub_players.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "system/s_memory_file.h"
#include "wave_builder.h"

namespace mgl_audio_player_lines_test {

using MirelGL::MGLAudioPlayer;
using MirelGL::MGLAudioPlayerInterface;
using test_support::Eventually;

// Records the volumes it is given; plays while told to.
class FakePlayer : public test_support::StubAudioPlayer {
 public:
  // The clone is blank and carries no volumes over, so any volumes found in a cloned FakePlayer
  // were given to it by the front end.
  MGLAudioPlayerInterface* ClonePlayer() override { return new FakePlayer; }
  int32_t Play(int64_t) override {
    playing = true;
    return 0;
  }
  int32_t Stop() override {
    playing = false;
    return 0;
  }
  // A fade step may call this from another thread while the test reads, so the volumes are
  // replaced under the mutex and Last copies them out under the same one.
  int32_t SetVolume(const float* v, uint32_t n) override {
    std::lock_guard<std::mutex> hold(mutex);
    last.assign(v, v + n);
    ++calls;
    return 0;
  }
  bool IsPlaying() override { return playing; }
  uint32_t GetSampleFrequency() override { return 44100; }

  std::vector<float> Last() {
    std::lock_guard<std::mutex> hold(mutex);
    return last;
  }
  // Atomic because the fade procedure can ask IsPlaying while the test plays or stops. Tests also
  // clear it directly to imitate a sound that ends without Stop.
  std::atomic<bool> playing{false};
  std::mutex mutex;
  std::vector<float> last;
  int calls = 0;
};

class AudioPlayerLines : public ::testing::Test {
 protected:
  // The line volumes are static and outlive a single test, so each test starts with all of them at
  // 1.0.
  void SetUp() override {
    MGLAudioPlayer::CreateMutexAll();
    for (uint32_t line = 0; line < MGLAudioPlayer::lineCount; ++line) MGLAudioPlayer::SetLineVolume(line, 1.0);
  }
  void TearDown() override {
    for (uint32_t line = 0; line < MGLAudioPlayer::lineCount; ++line) MGLAudioPlayer::SetLineVolume(line, 1.0);
    // The fade procedure has to be over before the mutexes are deleted, because it may still be
    // using them. Players are gone by now, so it has nothing left to fade and only has to be
    // waited for.
    EXPECT_TRUE(Eventually("the fade procedure to end", [] { return !MGLAudioPlayer::IsFadeProcedureRunning(); }));
    MGLAudioPlayer::DeleteMutexAll();
  }
};

TEST_F(AudioPlayerLines, MasksKeepTheFixedLines) {
  MGLAudioPlayer player;
  // Bits 0 and 1 are the fixed lines. Setting a mask of 0, resetting one of them or clearing all
  // lines leaves 3.
  EXPECT_EQ(player.GetVolumeLineMask(), 3u);
  player.SetVolumeLineMask(0);
  EXPECT_EQ(player.GetVolumeLineMask(), 3u);
  player.ResetVolumeLine(MGLAudioPlayer::lineTotal);
  EXPECT_EQ(player.GetVolumeLineMask(), 3u);
  player.SetVolumeLine(MGLAudioPlayer::lineVoice);
  player.SetVolumeLine(32 + MGLAudioPlayer::lineMusic);  // the line number wraps at 32
  // 0x53 is the fixed 3 with bits 4 and 6. Taking the voice line away leaves 0x13, so voice is bit
  // 6 and music bit 4, reached here through 36 wrapped at 32.
  EXPECT_EQ(player.GetVolumeLineMask(), 0x53u);
  player.ResetVolumeLine(MGLAudioPlayer::lineVoice);
  EXPECT_EQ(player.GetVolumeLineMask(), 0x13u);
  player.ClearAllVolumeLines();
  EXPECT_EQ(player.GetVolumeLineMask(), 3u);

  MGLAudioPlayer::SetVolumeLineMaskOf(&player, 0x80);
  EXPECT_EQ(player.GetVolumeLineMask(), 0x83u);
  FakePlayer foreign;
  MGLAudioPlayer::SetVolumeLineMaskOf(&foreign, 0x80);  // ignored
  MGLAudioPlayer::SetVolumeLineMaskOf(nullptr, 0x80);
  // Line volumes do not wrap as the mask bits do: a line outside the range reads as 1.0 and cannot
  // be set.
  EXPECT_EQ(MGLAudioPlayer::GetLineVolume(32), 1.0);
  MGLAudioPlayer::SetLineVolume(40, 0.0);  // ignored
  EXPECT_EQ(MGLAudioPlayer::GetLineVolume(40), 1.0);
}

TEST_F(AudioPlayerLines, LineChangeReachesPlayingPlayersOnly) {
  // The front ends own these outputs, as the true argument says; the plain pointers are kept just
  // to look at what arrives.
  auto* musicOut = new FakePlayer;
  auto* voiceOut = new FakePlayer;
  MGLAudioPlayer music(musicOut, true), voice(voiceOut, true);
  music.SetVolumeLine(MGLAudioPlayer::lineMusic);
  float v[2] = {0.8f, 0.4f};
  music.SetVolume(v, 2);
  voice.SetVolume(v, 2);
  music.Play(0);
  voice.Play(0);
  MGLAudioPlayer::SetLineVolume(MGLAudioPlayer::lineMusic, 0.5);
  // The music line at 0.5 halves 0.8 and 0.4. Halving is exact in floating point, so the results
  // can be compared without a tolerance. The voice player does not use that line and keeps its
  // volumes.
  EXPECT_EQ(musicOut->Last(), (std::vector<float>{0.4f, 0.2f}));
  EXPECT_EQ(voiceOut->Last(), (std::vector<float>{0.8f, 0.4f}));
  float stored[4] = {};
  music.GetVolume(stored, 4);
  EXPECT_EQ(stored[0], 0.8f);  // the stored volumes stay
  EXPECT_EQ(stored[1], 0.4f);
  EXPECT_EQ(stored[2], 1.0f);
  EXPECT_EQ(stored[3], 1.0f);

  // A player that ended by itself leaves the list at the next change.
  musicOut->playing = false;
  int calls = musicOut->calls;
  // The change of line is what finds the ended player: it gets no further volumes, which the
  // unchanged call count shows, and is dropped from the list, while the one still playing stays.
  MGLAudioPlayer::SetLineVolume(MGLAudioPlayer::lineMusic, 0.25);
  EXPECT_EQ(musicOut->calls, calls);
  EXPECT_FALSE(music.IsInPlayingList());
  EXPECT_TRUE(voice.IsInPlayingList());

  // Without stored volumes two factors carry the product of the lines.
  MGLAudioPlayer fresh(new FakePlayer, true);
  fresh.SetVolumeLine(MGLAudioPlayer::lineMusic);
  fresh.Play(0);
  EXPECT_EQ(static_cast<FakePlayer*>(fresh.GetPlayer())->Last(), (std::vector<float>{0.25f, 0.25f}));
}

TEST_F(AudioPlayerLines, FadesRunWhilePlayingAndEndExactly) {
  auto* out = new FakePlayer;
  MGLAudioPlayer player(out, true);
  float zero[2] = {0.0f, 0.5f};
  // 0 ms: at once.
  player.BeginFadeVolume(zero, 2, 0);
  EXPECT_FALSE(player.IsVolumeFading());
  EXPECT_EQ(out->Last(), (std::vector<float>{0.0f, 0.5f}));

  float up[2] = {1.0f, 1.0f};
  // The fade is recorded at once but moves only while the player plays, so the volume is still 0.0
  // after the sleep and the fade is still pending.
  player.BeginFadeVolume(up, 2, 150);
  EXPECT_TRUE(player.IsVolumeFading());
  platform::Sleep(100);  // not playing: the fade waits
  float now[2];
  player.GetVolume(now, 2);
  EXPECT_EQ(now[0], 0.0f);
  EXPECT_TRUE(player.IsVolumeFading());

  player.Play(0);
  EXPECT_TRUE(Eventually("the fade to end", [&] { return !player.IsVolumeFading(); }));
  player.GetVolume(now, 2);
  // The end is compared exactly: the last step has to set the targets themselves and not a sum of
  // steps that comes close.
  EXPECT_EQ(now[0], 1.0f);
  EXPECT_EQ(now[1], 1.0f);
  EXPECT_EQ(out->Last(), (std::vector<float>{1.0f, 1.0f}));
}

TEST_F(AudioPlayerLines, StopEndsAFadeWhereItIs) {
  auto* out = new FakePlayer;
  MGLAudioPlayer player(out, true);
  float target[2] = {0.0f, 0.0f};
  player.Play(0);
  // A fade of 60 seconds cannot finish within the test. It falls by 0.1 in 6 seconds, so a volume
  // between 0.9 and 1.0 shows that Stop left it where it was, neither at the target nor back at
  // the start.
  player.BeginFadeVolume(target, 2, 60000);
  EXPECT_TRUE(Eventually("a step", [&] {
    float v[2];
    player.GetVolume(v, 2);
    return v[0] < 1.0f;
  }));
  player.Stop();
  EXPECT_FALSE(player.IsVolumeFading());
  float v[2];
  player.GetVolume(v, 2);
  EXPECT_GT(v[0], 0.9f);  // started at 1.0, 1.0 (nothing stored)
  EXPECT_LT(v[0], 1.0f);
  // Time enough for a fade that was still running to take another step; the volume must not have
  // moved.
  platform::Sleep(70);
  float later[2];
  player.GetVolume(later, 2);
  EXPECT_EQ(later[0], v[0]);
}

TEST_F(AudioPlayerLines, FewerTargetsThanVolumesStillEnd) {
  MGLAudioPlayer player(new FakePlayer, true);
  float four[4] = {0.2f, 0.2f, 0.6f, 0.8f};
  player.SetVolume(four, 4);
  player.Play(0);
  float two[2] = {1.0f, 0.0f};
  // Two targets for four volumes: the first two fade and the others keep 0.6 and 0.8. The fade
  // must count as ended although those two never had a target to reach.
  player.BeginFadeVolume(two, 2, 60);
  EXPECT_TRUE(Eventually("the fade to end", [&] { return !player.IsVolumeFading(); }));
  float v[4];
  player.GetVolume(v, 4);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 0.6f);
  EXPECT_EQ(v[3], 0.8f);

  player.BeginFadeVolume(two, 2, 60000);
  // Cancel drops the fade, whereas Flush below jumps to its targets at once: the volume reads 0.5
  // directly after it, long before the 60 seconds are over.
  player.CancelFadeVolume();
  EXPECT_FALSE(player.IsVolumeFading());
  float target[2] = {0.5f, 0.5f};
  player.BeginFadeVolume(target, 2, 60000);
  player.FlushFadeVolume();
  EXPECT_FALSE(player.IsVolumeFading());
  player.GetVolume(v, 2);
  EXPECT_EQ(v[0], 0.5f);
}

TEST_F(AudioPlayerLines, KindsAndCopies) {
  auto* decoding = new MirelGL::MGLAudioDecodingPlayer;
  MGLAudioPlayer player(decoding, true);
  // The front end answers for the player it holds as well as for itself, and DynamicCast gives the
  // held object's own pointer. An empty front end has nobody to ask and denies the kind.
  EXPECT_TRUE(player.IsKindOf(&MirelGL::MGLAudioDecodingPlayer::m_RuntimeClass));
  EXPECT_EQ(player.DynamicCast(&MirelGL::MGLAudioDecodingPlayer::m_RuntimeClass),
            decoding->DynamicCast(&MirelGL::MGLAudioDecodingPlayer::m_RuntimeClass));
  EXPECT_EQ(player.DynamicCast(&MGLAudioPlayer::m_RuntimeClass), &player);
  EXPECT_FALSE(MGLAudioPlayer().IsKindOf(&MirelGL::MGLAudioDecodingPlayer::m_RuntimeClass));

  auto* out = new FakePlayer;
  MGLAudioPlayer source(out, true);
  source.SetVolumeLine(5);
  float v[2] = {0.5f, 0.5f};
  source.SetVolume(v, 2);
  MGLAudioPlayer copy(source);
  EXPECT_EQ(copy.GetVolumeLineMask(), 0x23u);
  ASSERT_NE(copy.GetPlayer(), nullptr);
  EXPECT_NE(copy.GetPlayer(), out);
  EXPECT_EQ(static_cast<FakePlayer*>(copy.GetPlayer())->Last(), (std::vector<float>{0.5f, 0.5f}));

  MGLAudioPlayer empty;
  EXPECT_EQ(empty.Play(0), 1);
  EXPECT_EQ(empty.Stop(), 1);
  EXPECT_EQ(empty.Close(), 1);
  EXPECT_FALSE(empty.IsPlaying());
  EXPECT_EQ(empty.GetSampleFrequency(), 0u);
  std::unique_ptr<MGLAudioPlayerInterface> clone(empty.ClonePlayer());
  EXPECT_NE(clone, nullptr);
}

class AudioPlayerFiles : public AudioPlayerLines {
 protected:
  void SetUp() override {
    AudioPlayerLines::SetUp();
    MirelGL::MGLAudioDecoderManager::Initialize();
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp, the decoders before the mutexes.
    MirelGL::MGLAudioDecoderManager::Finalize();
    AudioPlayerLines::TearDown();
  }
  TempDir m_dir;
};

TEST_F(AudioPlayerFiles, OpenFallsBackCreateDoesNot) {
  std::string wav = m_dir.Path() + "/a.wav";
  wave_test::WriteFile(wav, wave_test::Pcm(2, 44100, 16, 4000));
  std::string flac = m_dir.Path() + "/a.flac";
  ASSERT_TRUE(audio_test::WriteSound(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, audio_test::Tone(4410, 2)));

  MGLAudioPlayer player;
  ASSERT_EQ(player.Open(wave_test::Wide(wav).c_str(), 0, nullptr), 0);
  EXPECT_TRUE(player.IsKindOf(&MirelGL::MGLAudioDecodingPlayer::m_RuntimeClass));
  // The decoding player cannot open the FLAC file, so Open goes on to the DirectShow player. That
  // one reports a sample frequency of 1000, not the 44100 of the file, so positions from the two
  // kinds are not in the same unit.
  ASSERT_EQ(player.Open(wave_test::Wide(flac).c_str(), 0, nullptr), 0);
  EXPECT_TRUE(player.IsKindOf(&MirelGL::MGLDirectShowAudioPlayer::m_RuntimeClass));
  EXPECT_EQ(player.GetSampleFrequency(), 1000u);
  EXPECT_EQ(player.Open(wave_test::Wide(m_dir.Path() + "/none.ogg").c_str(), 0, nullptr), 1);
  // When both kinds fail, no player is left behind, not even the one from the Open before.
  EXPECT_EQ(player.GetPlayer(), nullptr);

  std::vector<uint8_t> bytes(4000);
  FILE* f = fopen(flac.c_str(), "rb");
  bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
  fclose(f);
  MSystem::SMemoryReferenceFile memory;
  memory.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The same FLAC bytes that Open could play fail here, as Create tries the decoding player alone.
  // That player stays in place after the failure, unlike after a failed Open.
  EXPECT_EQ(player.Create(&memory, false, 0), 1);
  EXPECT_TRUE(player.IsKindOf(&MirelGL::MGLAudioDecodingPlayer::m_RuntimeClass));
}

TEST_F(AudioPlayerFiles, FlacThroughTheFrontEndEqualsItsDecode) {
  std::string flac = m_dir.Path() + "/b.flac";
  ASSERT_TRUE(audio_test::WriteSound(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, audio_test::Tone(22050, 2)));
  // FLAC is lossless, so the file decoded separately is what has to be heard, sample for sample.
  // The sound lasts half a second and 800 ms are pulled, enough to see it end as well.
  std::vector<int16_t> expected = audio_test::ReadSound(flac);
  audio_test::CaptureRoute route({0, 44100, 2, 16});
  MGLAudioPlayer player;
  ASSERT_EQ(player.Open(wave_test::Wide(flac).c_str(), 0, nullptr), 0);
  ASSERT_EQ(player.Play(0), 0);
  std::vector<int16_t> heard;
  for (int i = 0; i < 8; ++i) {
    std::vector<int16_t> block = route.Pull(100);
    heard.insert(heard.end(), block.begin(), block.end());
  }
  ASSERT_GE(heard.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
  EXPECT_FALSE(player.IsPlaying());
}

TEST_F(AudioPlayerFiles, PlayWhileHoldingTheGlobalMutexDuringAFade) {
  std::string flac = m_dir.Path() + "/c.flac";
  ASSERT_TRUE(audio_test::WriteSound(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, audio_test::Tone(44100, 2)));
  audio_test::CaptureRoute route({0, 44100, 2, 16});
  // On the heap because the other thread deletes it while the fade is still running.
  auto* player = new MGLAudioPlayer;
  ASSERT_EQ(player->Open(wave_test::Wide(flac).c_str(), 0, nullptr), 0);
  ASSERT_TRUE(player->IsKindOf(&MirelGL::MGLDirectShowAudioPlayer::m_RuntimeClass));
  ASSERT_EQ(player->Play(0), 0);
  float target[2] = {0.0f, 0.0f};
  // Five seconds outlast both sleeps of the other thread, so the fade is still active when Play is
  // called and again when the player is deleted.
  player->BeginFadeVolume(target, 2, 5000);

  std::atomic<int> reached{0};
  std::thread other([&] {
    MSystem::g_mutexGlobal->Wait(-1);
    platform::Sleep(100);  // fade steps now wait for the global mutex
    player->Play(0);
    reached = 1;
    platform::Sleep(100);
    delete player;  // waits for the step in progress, letting the mutex go
    reached = 2;
    // The deletion may let the global mutex go while it waits, but has to take it back to the same
    // depth, so this thread still holds it once and the Release after it is balanced.
    EXPECT_EQ(MSystem::g_mutexGlobal->GetLockCount(), 1);
    MSystem::g_mutexGlobal->Release();
  });
  // A deadlock between the fade step and the holder of the mutex shows here as a failed wait,
  // since reached gets to 2 just after both Play and the deletion have returned.
  EXPECT_TRUE(Eventually("Play and the deletion to return", [&] { return reached.load() == 2; }));
  other.join();
}

}  // namespace
