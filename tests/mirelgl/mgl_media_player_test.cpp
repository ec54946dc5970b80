// The media player front end: empty answers, the choice of the concrete
// player, attached players, volume lines joined on Play, clones, kinds and
// casts through the embedded audio player, and destruction during a fade.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "common/mirelgl/media/mgl_media_player.h"
#include "common/mirelgl/media/mgl_mzi_media_player.h"
#include "mzi_test_movie.h"
#include "platform/clock.h"
#include "stub_players.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace mgl_media_player_test {

using MirelGL::MGLAudioPlayer;
using MirelGL::MGLAudioPlayerInterface;
using MirelGL::MGLMediaPlayer;
using MirelGL::MGLMediaPlayerInterface;
using test_support::Eventually;

// A concrete player answering fixed codes and recording volumes.
class FakeMediaPlayer : public test_support::StubMediaPlayer {
 public:
  // The deaths counter belongs to the test and has to outlive the player, since the destructor
  // writes to it. Null turns the counting off.
  explicit FakeMediaPlayer(int32_t openCode = 0, std::atomic<int>* deaths = nullptr)
      : openCode(openCode), deaths(deaths) {}
  ~FakeMediaPlayer() override {
    if (deaths) ++*deaths;
  }
  // Open and Create share one preset code and look at none of their arguments, so a test can pass
  // any path or file and still choose success (0) or failure.
  int32_t Open(const char16_t*, int64_t, MSystem::SEnvironmentInterface*) override { return openCode; }
  int32_t Create(MSystem::SFileInterface*, bool, int64_t) override { return openCode; }
  // The clone takes over the open code and the death counter but not the flags, the playing state
  // or the recorded volumes. Sharing the counter means that the death of either object shows in
  // it. The caller owns the result.
  MGLAudioPlayerInterface* ClonePlayer() override { return new FakeMediaPlayer(openCode, deaths); }
  // Close, Stop and SetVideoView answer 5, 6 and 9. These differ from each other and from the 0
  // and 1 seen elsewhere, so a test can tell that the front returned the concrete player's own
  // code.
  int32_t Close() override { return 5; }
  int32_t Play(int64_t flags) override {
    playFlags = flags;
    playing = true;
    return 0;
  }
  int32_t Stop() override {
    playing = false;
    return 6;
  }
  int32_t SetVolume(const float* v, uint32_t n) override {
    // The pause comes before the lock is taken, so Last() is not held up by it. It stretches the
    // call and makes it likelier that a delete on the test's thread meets a volume call still
    // under way.
    if (slowVolume) platform::Sleep(2);
    std::lock_guard<std::mutex> hold(mutex);
    last.assign(v, v + n);
    return 0;
  }
  bool IsPlaying() override { return playing; }
  uint32_t GetSampleFrequency() override { return 1000; }
  int64_t GetTotalLength() override { return 1234; }
  // Writes through the pointer without a null check, so callers have to pass a real size.
  int32_t GetVideoSize(MirelGL::MGLSize* size) override {
    size->w = 4;
    size->h = 3;
    return 0;
  }
  int32_t SetVideoView(MirelGL::MGLAbstractWindow*, const MirelGL::MGLImageRect*, uint32_t, uint32_t) override {
    return 9;
  }

  // Returns a copy made under the lock, so a test can compare it while a fade goes on replacing
  // the recorded values.
  std::vector<float> Last() {
    std::lock_guard<std::mutex> hold(mutex);
    return last;
  }
  int32_t openCode;
  std::atomic<int>* deaths;
  std::atomic<bool> playing{false};
  std::atomic<bool> slowVolume{false};
  // Stays at -1 until Play stores the flags it was given.
  int64_t playFlags = -1;
  // Guards last alone; the playing and slowVolume flags are atomics and need no lock.
  std::mutex mutex;
  std::vector<float> last;
};

// Yields the audio player embedded in the media player, found by a cast to its class. The pointer
// belongs to the media player: it must not be deleted and is good just as long as that player
// lives. It would be null if the cast were refused.
MGLAudioPlayer* VolumeFront(MGLMediaPlayer& player) {
  return static_cast<MGLAudioPlayer*>(player.DynamicCast(&MGLAudioPlayer::m_RuntimeClass));
}

// Line volumes and the playing list are static state of MGLAudioPlayer, shared by the tests in
// this process. The fixture therefore brackets each test: mutexes are created first, line volumes
// are set to 1.0 before and after, and the mutexes are deleted last.
struct MediaPlayerFront : ::testing::Test {
  void SetUp() override {
    MGLAudioPlayer::CreateMutexAll();
    for (uint32_t line = 0; line < MGLAudioPlayer::lineCount; ++line) MGLAudioPlayer::SetLineVolume(line, 1.0);
  }
  void TearDown() override {
    for (uint32_t line = 0; line < MGLAudioPlayer::lineCount; ++line) MGLAudioPlayer::SetLineVolume(line, 1.0);
    // The players are locals of the test body and are gone by now, but the fade procedure may need
    // a moment to notice. Waiting for it keeps the mutexes from being deleted while it still runs.
    EXPECT_TRUE(Eventually("the fade procedure to end", [] { return !MGLAudioPlayer::IsFadeProcedureRunning(); }));
    MGLAudioPlayer::DeleteMutexAll();
  }
  // As a fixture member it is built before SetUp and destroyed after TearDown, so SDL's dummy
  // driver is selected for the whole test and no sound device is needed.
  ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
};

TEST_F(MediaPlayerFront, AnEmptyPlayerAnswersTheDefaults) {
  MGLMediaPlayer player;
  EXPECT_EQ(player.GetPlayer(), nullptr);
  EXPECT_EQ(player.GetPlayVolumeLine(), 2);
  EXPECT_EQ(player.Play(0), 1);
  EXPECT_EQ(player.Stop(), 1);
  EXPECT_EQ(player.Close(), 1);
  EXPECT_EQ(player.SetLoop(true, 0, 10), 1);
  EXPECT_EQ(player.Pause(), 1);
  EXPECT_EQ(player.Restart(), 1);
  float v[2] = {0.5f, 0.5f};
  EXPECT_EQ(player.GetVolume(v, 2), 1);
  EXPECT_EQ(player.SetVolume(v, 2), 1);
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_FALSE(player.IsPaused());
  EXPECT_EQ(player.GetSampleFrequency(), 0u);
  EXPECT_EQ(player.GetTotalLength(), 0);
  EXPECT_EQ(player.GetPosition(), 0);
  EXPECT_EQ(player.GetAudioStream(), nullptr);
  MirelGL::MGLSize size;
  EXPECT_EQ(player.GetVideoSize(&size), 1);
  // The odd one out: without a player SetVideoView reports 0, while the neighbouring operations
  // report 1.
  EXPECT_EQ(player.SetVideoView(nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(player.DrawVideo(nullptr, nullptr, 0, 0), 1);
  EXPECT_EQ(player.SetNotificationListener(nullptr), nullptr);
  EXPECT_EQ(player.GetVideoStream(), nullptr);
  // The Play refused above must not have left the front in the playing list.
  EXPECT_FALSE(VolumeFront(player)->IsInPlayingList());
}

TEST_F(MediaPlayerFront, KindsAndCastsGoThroughTheVolumeFront) {
  // No delete is needed here: the constructor takes the concrete player over, as OwnsPlayer
  // confirms below.
  auto* concrete = new FakeMediaPlayer;
  MGLMediaPlayer player(concrete);
  EXPECT_EQ(player.GetPlayer(), concrete);
  EXPECT_TRUE(player.OwnsPlayer());
  const ZSLRuntimeClass* own[] = {&MGLMediaPlayer::m_RuntimeClass, &MGLMediaPlayerInterface::m_RuntimeClass,
                                  &MGLAudioPlayerInterface::m_RuntimeClass, &MSystem::SObject::m_RuntimeClass,
                                  &ZSLObject::m_RuntimeClass};
  for (const ZSLRuntimeClass* rc : own) {
    EXPECT_TRUE(player.IsKindOf(rc)) << rc->m_pszClassName;
    EXPECT_EQ(player.DynamicCast(rc), &player) << rc->m_pszClassName;
  }
  // MGLAudioPlayer is not in the list above, yet the answer is yes, because the question is passed
  // on to the embedded front. The cast then returns that front, whose address differs from the
  // media player's.
  EXPECT_TRUE(player.IsKindOf(&MGLAudioPlayer::m_RuntimeClass));
  MGLAudioPlayer* front = VolumeFront(player);
  ASSERT_NE(front, nullptr);
  EXPECT_NE(static_cast<void*>(front), static_cast<void*>(&player));
  EXPECT_EQ(front->GetPlayer(), concrete);
  EXPECT_FALSE(player.IsKindOf(&MirelGL::MGLSoundPlayerInterface::m_RuntimeClass));
  // The line mask helper of audio players reaches a media player too.
  MGLAudioPlayer::SetVolumeLineMaskOf(&player, 0x40);
  // Bit 6 comes from the call, 0x40. Bits 0 and 1, together 3, are in the mask although the caller
  // did not pass them, which gives 0x43.
  EXPECT_EQ(front->GetVolumeLineMask(), 0x43u);
}

TEST_F(MediaPlayerFront, NeitherPlayerLeavesNoPlayerAndTheFirstCode) {
  TempDir dir;
  const std::string junk = dir.Path() + "/junk.mzi";
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before Open reads it.
  std::ofstream(junk, std::ios::binary) << "no movie here";
  std::u16string path(junk.begin(), junk.end());
  MGLMediaPlayer player;
  EXPECT_EQ(player.Open(path.c_str(), 0, nullptr), 1);
  EXPECT_EQ(player.GetPlayer(), nullptr);

  codec_test::MemoryFile file(codec_test::Bytes(64, 0x33));
  file.Seek(5, 0);
  // The file lives on the stack, hence false: it must not be taken over and deleted.
  EXPECT_EQ(player.Create(&file, false, 0), 1);
  EXPECT_EQ(player.GetPlayer(), nullptr);
  EXPECT_EQ(player.Play(0), 1);

  // An owned player that refuses: deleted, nothing left.
  std::atomic<int> deaths{0};
  player.AttachPlayer(new FakeMediaPlayer(7, &deaths), true);
  // A 7 rather than the 1 seen above shows that the attached player was asked and that its own
  // code came back.
  EXPECT_EQ(player.Open(u"x", 0, nullptr), 7);
  EXPECT_EQ(player.GetPlayer(), nullptr);
  EXPECT_EQ(deaths.load(), 1);
}

// The counterpart for a player attached with false. A failed Open or Create drops it as the
// front's volume source but leaves it attached, so a later Open can succeed with the same object.
// It is declared before the front and so outlives it.
TEST_F(MediaPlayerFront, AnAttachedPlayerIsKeptAfterAFailure) {
  std::atomic<int> deaths{0};
  FakeMediaPlayer kept(7, &deaths);
  MGLMediaPlayer player;
  EXPECT_EQ(player.AttachPlayer(&kept, false), &kept);
  EXPECT_EQ(player.Open(u"x", 0, nullptr), 7);
  EXPECT_EQ(player.GetPlayer(), &kept);
  codec_test::MemoryFile file(codec_test::Bytes(8, 0));
  EXPECT_EQ(player.Create(&file, false, 0), 7);
  EXPECT_EQ(player.GetPlayer(), &kept);
  EXPECT_EQ(VolumeFront(player)->GetPlayer(), nullptr);  // no media: no source
  kept.openCode = 0;
  EXPECT_EQ(player.Open(u"x", 0, nullptr), 0);
  EXPECT_EQ(VolumeFront(player)->GetPlayer(), &kept);
  // Replacing an owned player deletes it; a kept one survives.
  player.AttachPlayer(new FakeMediaPlayer(0, &deaths), true);
  // Still 0: the fake on the stack has been replaced by an owned one without being deleted.
  EXPECT_EQ(deaths.load(), 0);
  player.AttachPlayer(nullptr, true);
  EXPECT_EQ(deaths.load(), 1);
  // Attaching null with true does not count as owning, since there is nothing to own.
  EXPECT_FALSE(player.OwnsPlayer());
}

TEST_F(MediaPlayerFront, PlayJoinsItsLine) {
  struct Case {
    int32_t line;
    uint32_t mask;
  };
  const Case cases[] = {{5, 0x23}, {33, 3}, {2, 7}, {31, 0x80000003u}, {-1, 0x80000003u}};
  for (const Case& c : cases) {
    // Each case gets a new player, so that a bit joined for one line cannot show up in the mask
    // expected for the next.
    auto* concrete = new FakeMediaPlayer;
    MGLMediaPlayer player(concrete);
    player.SetPlayVolumeLine(c.line);
    EXPECT_EQ(player.GetPlayVolumeLine(), c.line);
    EXPECT_EQ(player.Play(0x55), 0);
    EXPECT_EQ(concrete->playFlags, 0x55);
    EXPECT_EQ(VolumeFront(player)->GetVolumeLineMask(), c.mask) << c.line;
    EXPECT_TRUE(VolumeFront(player)->IsInPlayingList());
    EXPECT_EQ(player.Stop(), 6);
    EXPECT_FALSE(VolumeFront(player)->IsInPlayingList());
  }
}

TEST_F(MediaPlayerFront, LineVolumesAndFadesReachTheConcretePlayer) {
  auto* concrete = new FakeMediaPlayer;
  MGLMediaPlayer player(concrete);
  player.SetPlayVolumeLine(MGLAudioPlayer::lineMusic);
  float v[2] = {0.5f, 1.0f};
  EXPECT_EQ(player.SetVolume(v, 2), 0);
  float got[2] = {};
  EXPECT_EQ(player.GetVolume(got, 2), 0);
  EXPECT_EQ(got[0], 0.5f);
  ASSERT_EQ(player.Play(0), 0);
  // The concrete player receives its own volume times the line volume: 0.5 and 1.0 at line volume
  // 0.5 arrive as 0.25 and 0.5. Play had to come first, because it joins the front to the music
  // line and to the playing list.
  MGLAudioPlayer::SetLineVolume(MGLAudioPlayer::lineMusic, 0.5);
  EXPECT_EQ(concrete->Last(), (std::vector<float>{0.25f, 0.5f}));
  MGLAudioPlayer::SetLineVolume(MGLAudioPlayer::lineVoice, 0.1);  // not its line
  EXPECT_EQ(concrete->Last(), (std::vector<float>{0.25f, 0.5f}));
  float silent[2] = {0.0f, 0.0f};
  VolumeFront(player)->BeginFadeVolume(silent, 2, 60);
  // The fade works in the background, so the test polls for its end value. Silence is 0 whatever
  // the line volume is, which allows an exact comparison.
  EXPECT_TRUE(Eventually("the fade to end", [&] { return concrete->Last() == std::vector<float>{0.0f, 0.0f}; }));
  // Closed: the source is dropped, so later line changes do not reach it.
  EXPECT_EQ(player.Close(), 5);
  MGLAudioPlayer::SetLineVolume(MGLAudioPlayer::lineMusic, 1.0);
  EXPECT_EQ(concrete->Last(), (std::vector<float>{0.0f, 0.0f}));
  player.Stop();
}

TEST_F(MediaPlayerFront, ClonesKeepTheLineOnlyWithAPlayer) {
  MGLMediaPlayer empty;
  empty.SetPlayVolumeLine(7);
  std::unique_ptr<MGLAudioPlayerInterface> emptyClone(empty.ClonePlayer());
  auto* e = static_cast<MGLMediaPlayer*>(emptyClone.get());
  EXPECT_EQ(e->GetPlayer(), nullptr);
  EXPECT_EQ(e->GetPlayVolumeLine(), 2);

  std::atomic<int> deaths{0};
  MGLMediaPlayer player(new FakeMediaPlayer(0, &deaths));
  player.SetPlayVolumeLine(7);
  {
    std::unique_ptr<MGLAudioPlayerInterface> clone(player.ClonePlayer());
    auto* c = static_cast<MGLMediaPlayer*>(clone.get());
    ASSERT_NE(c->GetPlayer(), nullptr);
    EXPECT_NE(c->GetPlayer(), player.GetPlayer());
    EXPECT_TRUE(c->OwnsPlayer());
    EXPECT_EQ(c->GetPlayVolumeLine(), 7);
  }
  // The one death is that of the clone's fake, which shares this counter. The original is still
  // alive here and dies at the end of the test.
  EXPECT_EQ(deaths.load(), 1);
}

TEST_F(MediaPlayerFront, ForwardsTheVideoOperations) {
  auto* concrete = new FakeMediaPlayer;
  MGLMediaPlayer player(concrete);
  MirelGL::MGLSize size;
  EXPECT_EQ(player.GetVideoSize(&size), 0);
  EXPECT_EQ(size.w, 4);
  EXPECT_EQ(player.SetVideoView(nullptr, nullptr, 0, 0), 9);
  EXPECT_EQ(player.DrawVideo(nullptr, nullptr, 0, 0), 0);
  // A marker address with no object behind it. That works because the pointer is just stored and
  // handed back here; a frame callback through it would crash.
  auto* listener = reinterpret_cast<MirelGL::MGLMediaPlayerFrameNotification*>(0x1000);
  EXPECT_EQ(player.SetNotificationListener(listener), nullptr);
  EXPECT_EQ(player.SetNotificationListener(nullptr), listener);
  EXPECT_EQ(player.GetTotalLength(), 1234);
  EXPECT_EQ(player.GetSampleFrequency(), 1000u);
}

// What outlives a concrete player: the counts of its volume calls and of
// its deaths.
struct FadeProbe {
  // Atomic because a fade may raise the counts while the test reads them.
  std::atomic<int> volumeCalls{0};
  std::atomic<int> deaths{0};
};

class ProbedMediaPlayer : public FakeMediaPlayer {
 public:
  // The base is built without a death counter, so a death is counted once, in the destructor
  // below, and not a second time by the base.
  explicit ProbedMediaPlayer(FadeProbe* probe) : probe(probe) { slowVolume = true; }
  ~ProbedMediaPlayer() override { ++probe->deaths; }
  int32_t SetVolume(const float* v, uint32_t n) override {
    // Counted on entry, before the slow part, so a call that is still under way is already in the
    // number the test reads.
    ++probe->volumeCalls;
    return FakeMediaPlayer::SetVolume(v, n);
  }
  FadeProbe* probe;
};

// Deleted while playing and fading: the concrete player dies once, the fade
// has called into it before, and nothing calls into it after the delete;
// the fade procedure, with nothing left in the playing list, ends. A player
// that lives on keeps playing and fading meanwhile.
TEST_F(MediaPlayerFront, DestroyingAPlayingPlayerDuringAFadeIsClean) {
  // Declared before the survivor, so it is still there when the survivor's concrete player writes
  // its death into it at the end of the test.
  FadeProbe other;
  auto* survivorConcrete = new ProbedMediaPlayer(&other);
  MGLMediaPlayer survivor(survivorConcrete);
  ASSERT_EQ(survivor.Play(0), 0);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    FadeProbe probe;
    auto* player = new MGLMediaPlayer(new ProbedMediaPlayer(&probe));
    ASSERT_EQ(player->Play(0), 0);
    float target[2] = {0.0f, 0.0f};
    VolumeFront(*player)->BeginFadeVolume(target, 2, 500);
    float slow[2] = {0.5f, 0.5f};
    // Much longer than the other fade, so the survivor still has volume steps to receive after the
    // delete and can show that the fade procedure goes on.
    VolumeFront(survivor)->BeginFadeVolume(slow, 2, 10000);
    ASSERT_TRUE(Eventually("the fade to reach the player", [&] { return probe.volumeCalls.load() > 1; }));
    // Waits of 0, 7, 14, 21 and 28 over the five rounds make the delete fall at different points
    // of the fade.
    platform::Sleep(round * 7);
    delete player;
    EXPECT_EQ(probe.deaths.load(), 1);
    // Read after the delete has returned. Were a fade call still on its way to the dead player,
    // the count would have grown by the comparison below.
    const int callsAtDelete = probe.volumeCalls.load();
    const int survivorCalls = other.volumeCalls.load();
    // Several fade periods: the survivor is still served, the dead one not.
    EXPECT_TRUE(Eventually("the survivor's fade to go on", [&] { return other.volumeCalls.load() > survivorCalls + 2; }));
    EXPECT_EQ(probe.volumeCalls.load(), callsAtDelete);
    EXPECT_TRUE(VolumeFront(survivor)->IsInPlayingList());
    EXPECT_TRUE(survivor.IsPlaying());
  }
  EXPECT_EQ(survivor.Stop(), 6);
  EXPECT_FALSE(VolumeFront(survivor)->IsInPlayingList());
  // The survivor's long fade need not run out: once Stop has taken it off the playing list,
  // nothing is left to serve and the procedure ends.
  EXPECT_TRUE(Eventually("the fade procedure to end", [] { return !MGLAudioPlayer::IsFadeProcedureRunning(); }));
  EXPECT_EQ(other.deaths.load(), 0);
}

TEST_F(MediaPlayerFront, OpensAnMZIMovieWithTheEnginePlayer) {
  mzi_test::MovieSpec spec;
  const codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
  ASSERT_FALSE(bytes.empty());
  TempDir dir;
  const std::string path = dir.Path() + "/movie.mzi";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::u16string wide(path.begin(), path.end());
  MGLMediaPlayer player;
  ASSERT_EQ(player.Open(wide.c_str(), 0, nullptr), 0);
  ASSERT_NE(player.GetPlayer(), nullptr);
  // The engine's class is no base of the front. The yes comes from the concrete player that Open
  // chose, so this shows which one it is.
  EXPECT_TRUE(player.IsKindOf(&MirelGL::MGLMZIMediaPlayer::m_RuntimeClass));
  EXPECT_NE(player.DynamicCast(&MirelGL::MGLMZIMediaPlayer::m_RuntimeClass), nullptr);
  EXPECT_EQ(player.GetTotalLength(), int64_t(spec.durationMs));
  // With 1000 units to a second, positions and lengths are in milliseconds, which is why the total
  // length above equals durationMs directly.
  EXPECT_EQ(player.GetSampleFrequency(), 1000u);
  EXPECT_EQ(player.Play(0), 0);
  EXPECT_TRUE(Eventually("the movie to end", [&] { return !player.IsPlaying(); }));
  EXPECT_EQ(player.Stop(), 0);

  // A memory file: Create by the engine player too.
  auto* file = new codec_test::MemoryFile(bytes);
  MGLMediaPlayer second;
  // With true the player takes the heap file over, so the test does not delete it.
  ASSERT_EQ(second.Create(file, true, 0), 0);
  EXPECT_TRUE(second.IsKindOf(&MirelGL::MGLMZIMediaPlayer::m_RuntimeClass));
  // Left playing and fading: the destructor stops both cleanly.
  ASSERT_EQ(second.Play(0), 0);
  float quiet[2] = {0.2f, 0.2f};
  VolumeFront(second)->BeginFadeVolume(quiet, 2, 400);
  // The wait is far shorter than the 400 of the fade, so the destructor at the end of the test
  // meets a movie that is still playing and fading.
  platform::Sleep(50);
}

}  // namespace
