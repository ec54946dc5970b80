// The scene's sound item: channel volumes from the listener, the timer
// step, PlaySoundItem, the player's ownership and the saved form. A
// recording player stands in for a sound device.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_sound_item.h"
#include "scene_test_support.h"
#include "support/eventually.h"
#include "support/memory_file.h"

namespace s3d_scene_sound_item_test {

using namespace MirelGL;
using test_support::MemoryFile;
using Camera = S3DScene::Camera;
using SoundItem = S3DScene::SoundItem;
using Bytes = std::vector<uint8_t>;

// Records the volumes and plays it is given; plays while told to.
class RecordingPlayer : public MGLAudioPlayerInterface {
 public:
  explicit RecordingPlayer(int* deaths = nullptr) : m_pDeaths(deaths) {}
  ~RecordingPlayer() override {
    if (m_pDeaths) ++*m_pDeaths;
  }
  int32_t Open(const char16_t*, int64_t, MSystem::SEnvironmentInterface*) override { return 1; }
  int32_t Create(MSystem::SFileInterface*, bool, int64_t) override { return 1; }
  MGLAudioPlayerInterface* ClonePlayer() override { return nullptr; }
  int32_t Close() override { return 0; }
  int32_t Play(int64_t flags) override {
    plays.push_back(flags);
    playing = true;
    return playResult;
  }
  int32_t Stop() override {
    playing = false;
    return 0;
  }
  int32_t SetLoop(bool, int64_t, int64_t) override { return 0; }
  int32_t Pause() override { return 0; }
  int32_t Restart() override { return 0; }
  int32_t GetVolume(float*, uint32_t) override { return 1; }
  int32_t SetVolume(const float* volumes, uint32_t channels) override {
    EXPECT_EQ(channels, 2u);
    volumeCalls.push_back({volumes[0], volumes[1]});
    return 0;
  }
  bool IsPlaying() override { return playing; }
  bool IsPaused() override { return false; }
  uint32_t GetSampleFrequency() override { return 44100; }
  int64_t GetTotalLength() override { return 0; }
  int64_t GetPosition() override { return 0; }
  void SeekPosition(int64_t) override {}
  MGLAudioInputStream* GetAudioStream() override { return nullptr; }
  void ReleaseAudioStream(MGLAudioInputStream*) override {}
  void SetSyncMutex(MSystem::SSharableMutex*) override {}

  struct Pair {
    float left, right;
  };
  std::vector<Pair> volumeCalls;
  std::vector<int64_t> plays;
  bool playing = false;
  int32_t playResult = 0;

 private:
  int* m_pDeaths;
};

// Volumes of an item at position seen by a listener at the origin looking
// along +z (the view is the identity).
void VolumesAt(const SoundItem& item, const S3DVector& position, float out[2], const Camera* camera = nullptr) {
  item.ComputeVolumes(out, S3DMatrix(), S3DVector{}, S3DMatrix(), position, camera, 1.0);
}

TEST(SceneSoundItem, ANewItemIsSteppedByItsSpaceAndHasTheDescribedDefaults) {
  SoundItem item;
  EXPECT_TRUE(item.GetItemFlags() & S3DScene::Item::itemTimer);
  EXPECT_EQ(item.GetAudioPlayer(), nullptr);
  EXPECT_EQ(item.GetSoundFlags(), 0u);
  EXPECT_EQ(item.GetVolume(), 1.0);
  EXPECT_EQ(item.GetFadeStart(), 30.0);
  EXPECT_EQ(item.GetFadeLength(), 10.0);
  EXPECT_EQ(item.GetAttenuationPower(), 1.0);
  EXPECT_EQ(item.GetReferenceDistance(), 1.0);
  scene_test::ExpectNear(item.GetFacing(), S3DVector{0, 0, 1}, 0.0);
  EXPECT_EQ(item.GetInnerCosine(), 0.0);
  EXPECT_EQ(item.GetConeTerm(), -1.0);
  EXPECT_EQ(item.GetOuterGain(), 0.1);
  EXPECT_NEAR(item.GetInnerAngle(), 90.0, 1e-12);
  EXPECT_NEAR(item.GetOuterAngle(), 90.0, 1e-12);
  EXPECT_STREQ(item.GetClassName(), "MirelGL::S3DScene::SoundItem");
}

TEST(SceneSoundItem, VolumesFollowDistanceEarsConeAndFade) {
  const double example = 0.2 * (1.0 + 1.0 / std::sqrt(2.0)) / 2.0;  // about 0.171
  struct Case {
    const char* what;
    uint32_t flags;
    double volume, power;
    bool narrowCone;
    S3DVector position;
    double left, right;
  };
  // A narrow cone: inner 30, outer 30 degrees, outer gain 0.1, facing +z
  // (away from the listener at the origin).
  const double coneFactor = (1.0 + 1.0 / std::sqrt(2.0)) / 2.0;
  const Case cases[] = {
      {"the example", 0, 1.0, 1.0, false, {0, 0, 5}, example, example},
      {"faded to half at 35", SoundItem::soundDistanceFade, 1.0, 0.0, false, {0, 0, 35}, coneFactor / 2,
       coneFactor / 2},
      {"faded out at 40", SoundItem::soundDistanceFade, 1.0, 0.0, false, {0, 0, 40}, 0.0, 0.0},
      {"faded out beyond", SoundItem::soundDistanceFade, 1.0, 0.0, false, {0, 0, 100}, 0.0, 0.0},
      {"no panning", SoundItem::soundNoPanning, 2.5, 1.0, false, {3, 0, 5}, 1.0, 1.0},
      {"outside the cone", SoundItem::soundCone, 0.5, 0.0, true, {0, 0, 5}, 0.05 * coneFactor,
       0.05 * coneFactor},
      {"on the right ear's side", 0, 1.0, 0.0, false, {1, 0, 0}, 0.5 * (1 - 1 / std::sqrt(2.0)),
       0.5 * (1 + 1 / std::sqrt(2.0))},
  };
  for (const Case& c : cases) {
    SoundItem item;
    item.SetSoundFlags(c.flags);
    item.SetVolume(c.volume);
    item.SetAttenuation(c.power, 1.0);
    if (c.narrowCone) item.SetCone(S3DVector{0, 0, 1}, 0.1, 30.0, 30.0);
    float out[2];
    VolumesAt(item, c.position, out);
    EXPECT_NEAR(out[0], c.left, 1e-6) << c.what;
    EXPECT_NEAR(out[1], c.right, 1e-6) << c.what;
  }
  // A source behind the listener is still heard on both ears.
  SoundItem item;
  float out[2];
  VolumesAt(item, S3DVector{0.5, 0, -4}, out);
  EXPECT_GT(out[0], 0.0f);
  EXPECT_GT(out[1], 0.0f);
}

TEST(SceneSoundItem, AttenuationThatIsNotANumberGivesSilenceNotNaN) {
  // A negative reference distance to a fractional power has no real value.
  SoundItem item;
  item.SetAttenuation(1.5, -2.0);
  float out[2];
  VolumesAt(item, S3DVector{0, 0, 5}, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
}

TEST(SceneSoundItem, AnEarAngleOf0GivesFiniteVolumes) {
  Camera camera;
  camera.SetEarAngle(0.0);  // cosine 1: x / (1 - c) was infinite
  SoundItem item;
  const S3DVector positions[] = {{0, 0, 5}, {1, 0, 1}, {-1, 0, 1}};
  for (const S3DVector& p : positions) {
    float out[2];
    VolumesAt(item, p, out, &camera);
    EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1])) << p.x;
    EXPECT_GE(out[0], 0.0f);
    EXPECT_LE(out[0], 1.0f);
    EXPECT_LE(out[1], 1.0f);
  }
}

TEST(SceneSoundItem, HostileSettingsGiveChannelVolumesWithin0And1) {
  // A negative volume was handed on as a negative channel volume (a mixer
  // plays it inverted at full strength), and an ear cosine below -1 (not a
  // cosine; -infinity from a file) silenced the item.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    uint32_t flags;
    double volume, power, reference, earCosine;
    S3DVector position;
    double want;  // both channels; -1: anything within 0..1
  };
  const double example = 0.2 * (1.0 + 1.0 / std::sqrt(2.0)) / 2.0;
  const Case cases[] = {
      {"negative volume", 0, -1.0, 1.0, 1.0, -1.0, {0, 0, 5}, 0.0},
      {"negative volume, no panning", SoundItem::soundNoPanning, -3.0, 1.0, 1.0, -1.0, {0, 0, 5}, 0.0},
      {"volume NaN", 0, nan, 1.0, 1.0, -1.0, {0, 0, 5}, 0.0},
      {"volume infinite", 0, inf, 1.0, 1.0, -1.0, {0, 0, 5}, 1.0},
      {"ear cosine -5", 0, 1.0, 1.0, 1.0, -5.0, {0, 0, 5}, example},
      {"ear cosine -infinity", 0, 1.0, 1.0, 1.0, -inf, {0, 0, 5}, example},
      {"ear cosine NaN", 0, 1.0, 1.0, 1.0, nan, {0, 0, 5}, -1},
      {"ear cosine 5", 0, 1.0, 1.0, 1.0, 5.0, {0, 0, 5}, -1},
      {"at the listener", 0, 1.0, 1.0, 1.0, -1.0, {0, 0, 0}, 0.5},
      {"reference distance 0", 0, 1.0, 1.0, 0.0, -1.0, {0, 0, 5}, 0.0},
      {"negative power", 0, 1.0, -1.0, 1.0, -1.0, {0, 0, 5}, -1},
      {"infinite power", 0, 1.0, inf, 1.0, -1.0, {0, 0, 0.5}, 1.0},
      {"position NaN", 0, 1.0, 1.0, 1.0, -1.0, {nan, 0, 5}, 0.0},
      {"position infinite", 0, 1.0, 1.0, 1.0, -1.0, {inf, 0, 5}, -1},
  };
  for (const Case& c : cases) {
    SoundItem item;
    item.SetSoundFlags(c.flags);
    item.SetVolume(c.volume);
    item.SetAttenuation(c.power, c.reference);
    Camera camera;
    camera.SetEarCosine(c.earCosine);
    float out[2];
    VolumesAt(item, c.position, out, &camera);
    for (float v : out) {
      EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << c.what << ": " << v;
      if (c.want >= 0.0) {
        EXPECT_NEAR(v, c.want, 1e-6) << c.what;
      }
    }
  }
}

// A scene whose root space holds a sound item at (0, 0, 5) and a camera.
struct SoundScene {
  S3DScene scene;
  Camera camera;
  SoundItem item;
  RecordingPlayer* player;
  explicit SoundScene(int* deaths = nullptr) : player(new RecordingPlayer(deaths)) {
    scene.GetRootSpace().AddItem(&camera);
    scene.GetRootSpace().AddItem(&item);
    item.SetLocalPosition(S3DVector{0, 0, 5});
    item.SetAudioPlayer(player);
  }
  ~SoundScene() {
    scene.GetRootSpace().RemoveItem(&item);
    scene.GetRootSpace().RemoveItem(&camera);
  }
};

TEST(SceneSoundItem, TheTimerStepSetsVolumesOnlyWhilePlayingAndWithACamera) {
  SoundScene s;
  s.item.OnTimer(&s.scene, 16);  // no camera
  EXPECT_TRUE(s.player->volumeCalls.empty());
  s.scene.SetMainCamera(&s.camera);
  EXPECT_EQ(s.scene.GetListenerCamera(), &s.camera);
  s.item.OnTimer(&s.scene, 16);  // not playing
  EXPECT_TRUE(s.player->volumeCalls.empty());
  s.player->playing = true;
  s.scene.OnTimer(16);  // through the space's step of items with flag 0x4
  ASSERT_EQ(s.player->volumeCalls.size(), 1u);
  const double example = 0.2 * (1.0 + 1.0 / std::sqrt(2.0)) / 2.0;
  EXPECT_NEAR(s.player->volumeCalls[0].left, example, 1e-6);
  EXPECT_NEAR(s.player->volumeCalls[0].right, example, 1e-6);
  s.scene.DetachCamera(&s.camera);
  EXPECT_EQ(s.scene.GetListenerCamera(), nullptr);
  // A main camera that dies leaves the reference empty.
  {
    Camera passing;
    s.scene.SetMainCamera(&passing);
    EXPECT_EQ(s.scene.GetMainCamera(), &passing);
  }
  EXPECT_EQ(s.scene.GetMainCamera(), nullptr);
  s.item.OnTimer(&s.scene, 16);
  EXPECT_EQ(s.player->volumeCalls.size(), 1u);
}

TEST(SceneSoundItem, PlaySoundItemStartsThePlayerWithOrWithoutACamera) {
  SoundScene s;
  // Without any camera: played with the last volumes, none set now.
  EXPECT_EQ(s.scene.PlaySoundItem(&s.item, 0), 0);
  EXPECT_EQ(s.player->plays.size(), 1u);
  EXPECT_TRUE(s.player->volumeCalls.empty());
  // With the main camera: volumes first, then the play; the result is the
  // player's.
  s.scene.SetMainCamera(&s.camera);
  s.player->playResult = 7;
  EXPECT_EQ(s.scene.PlaySoundItem(&s.item, 3), 7);
  ASSERT_EQ(s.player->plays.size(), 2u);
  EXPECT_EQ(s.player->plays[1], 3);
  EXPECT_EQ(s.player->volumeCalls.size(), 1u);
  // Without a player: 1.
  SoundItem silent;
  EXPECT_EQ(s.scene.PlaySoundItem(&silent, 0), 1);
  EXPECT_EQ(s.scene.PlaySoundItem(nullptr, 0), 1);
  s.scene.SetMainCamera(nullptr);
}

TEST(SceneSoundItem, TheItemOwnsThePlayerItWasGiven) {
  const uint32_t before = scene_test::HeapBlocks();
  int deaths = 0;
  {
    SoundItem item;
    item.SetAudioPlayer(new RecordingPlayer(&deaths));
    RecordingPlayer* second = new RecordingPlayer(&deaths);
    item.SetAudioPlayer(second);
    EXPECT_EQ(deaths, 1);  // the first one's holder released
    EXPECT_EQ(item.GetAudioPlayer(), second);
    item.ReleaseAudioPlayer();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(item.GetAudioPlayer(), nullptr);
    item.ReleaseAudioPlayer();  // nothing held: nothing done
    RecordingPlayer* third = new RecordingPlayer(&deaths);
    item.SetAudioPlayer(third);
    // Giving the held player again keeps it (a second holder of the same
    // player deleted it while the new holder still pointed at it).
    item.SetAudioPlayer(third);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(item.GetAudioPlayer(), third);
    EXPECT_FALSE(third->IsPlaying());
  }
  EXPECT_EQ(deaths, 3);
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

// What a player used on another thread saw, kept outside the player so
// nothing is read from it once it may be gone.
struct SharedPlayerState {
  std::mutex mutex;
  std::condition_variable changed;
  bool inCall = false;
  bool released = false;
  int deaths = 0;
  int deathsSeenInCall = -1;
  int deathsSeenInPlay = -1;
};

// Waits inside SetVolume until the main thread has released it.
class BlockingPlayer : public RecordingPlayer {
 public:
  explicit BlockingPlayer(SharedPlayerState* state) : RecordingPlayer(&state->deaths), m_pState(state) {
    playing = true;
  }
  int32_t SetVolume(const float*, uint32_t) override {
    SharedPlayerState* s = m_pState;
    std::unique_lock<std::mutex> lock(s->mutex);
    s->inCall = true;
    s->changed.notify_all();
    s->changed.wait_for(lock, std::chrono::seconds(5), [s] { return s->released; });
    s->deathsSeenInCall = s->deaths;
    return 0;
  }
  int32_t Play(int64_t) override {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    m_pState->deathsSeenInPlay = m_pState->deaths;
    return 0;
  }

 private:
  SharedPlayerState* m_pState;
};

TEST(SceneSoundItem, APlayerReleasedWhileAnotherThreadSetsItsVolumesLivesUntilThatCallEnds) {
  // The timer step of a child space runs on a worker; PlaySoundItem may run
  // on any thread. A release meanwhile deleted the player under the call.
  for (const bool byTimer : {true, false}) {
    const uint32_t before = scene_test::HeapBlocks();
    SharedPlayerState state;
    {
      S3DScene scene;
      Camera camera;
      SoundItem item;
      scene.GetRootSpace().AddItem(&camera);
      scene.GetRootSpace().AddItem(&item);
      scene.SetMainCamera(&camera);
      item.SetLocalPosition(S3DVector{0, 0, 5});
      item.SetAudioPlayer(new BlockingPlayer(&state));
      std::thread worker([&] {
        if (byTimer) {
          item.OnTimer(&scene, 16);
        } else {
          scene.PlaySoundItem(&item, 0);
        }
      });
      {
        std::unique_lock<std::mutex> lock(state.mutex);
        state.changed.wait_for(lock, std::chrono::seconds(5), [&] { return state.inCall; });
      }
      item.ReleaseAudioPlayer();
      EXPECT_EQ(item.GetAudioPlayer(), nullptr);
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.released = true;
      }
      state.changed.notify_all();
      worker.join();
      EXPECT_EQ(state.deathsSeenInCall, 0) << byTimer;
      if (!byTimer) {
        EXPECT_EQ(state.deathsSeenInPlay, 0);
      }
      EXPECT_EQ(state.deaths, 1) << byTimer;  // gone once the call let go
      scene.SetMainCamera(nullptr);
      scene.GetRootSpace().RemoveItem(&item);
      scene.GetRootSpace().RemoveItem(&camera);
    }
    EXPECT_EQ(scene_test::HeapBlocks(), before);
  }
}

TEST(SceneSoundItem, TwoThreadsGivingOneItemTheSamePlayerMakeOneOwner) {
  // Both found the player not held yet and each wrapped it in a holder of
  // its own: two owners, and the player was deleted twice.
  const uint32_t before = scene_test::HeapBlocks();
  int deaths = 0;
  {
    SoundItem item;
    for (int round = 0; round < 300; ++round) {
      RecordingPlayer* player = new RecordingPlayer(&deaths);
      std::mutex mutex;
      std::condition_variable go;
      int ready = 0;
      auto give = [&] {
        {
          std::unique_lock<std::mutex> lock(mutex);
          ++ready;
          go.notify_all();
          go.wait(lock, [&] { return ready == 2; });
        }
        item.SetAudioPlayer(player);
      };
      std::thread a(give), b(give);
      a.join();
      b.join();
      EXPECT_EQ(item.GetAudioPlayer(), player);
      item.ReleaseAudioPlayer();
      ASSERT_EQ(deaths, round + 1) << round;
    }
  }
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

// ---- Saved form ----

template <class T>
void Put(Bytes& out, T value) {
  uint8_t raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  out.insert(out.end(), raw, raw + sizeof value);
}

using scene_test::AttachedMapper;

TEST(SceneSoundItemSavedForm, HoldsThePlayersNameAndTheSoundFieldsAndReadsBack) {
  RecordingPlayer player;
  AttachedMapper attached;
  attached.mapper.SetMapping(u"bgm", &player);
  SoundItem item;
  item.SetItemFlags(0x5);
  item.SetVolume(0.5);
  item.SetAttenuation(2.0, 3.0);   // the reference distance is not saved
  item.SetDistanceFade(1.0, 2.0);  // nor the fade
  item.SetCone(S3DVector{0, 1, 0}, 0.25, 60.0, 60.0);
  item.SetSoundFlags(7);
  Bytes golden;
  for (double d : {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0}) Put(golden, d);
  for (uint32_t w : {0u, 0u, 0u, 0x00FFFFFFu, 0u, 0u, 9u, 5u}) Put(golden, w);
  Put(golden, int32_t{3});
  for (char16_t c : std::u16string(u"bgm")) Put(golden, uint16_t(c));
  Put(golden, 0.5);
  Put(golden, 2.0);
  for (double d : {0.0, 1.0, 0.0}) Put(golden, d);
  Put(golden, item.GetInnerCosine());
  Put(golden, item.GetConeTerm());
  Put(golden, 0.25);
  // Holding a player it does not own: the reference points at it directly.
  MemoryFile in(golden);
  {
    SoundItem copy;
    ASSERT_EQ(copy.ReadData(&in), 0u);
    EXPECT_EQ(copy.GetAudioPlayer(), &player);
    EXPECT_EQ(copy.GetVolume(), 0.5);
    EXPECT_EQ(copy.GetAttenuationPower(), 2.0);
    EXPECT_EQ(copy.GetReferenceDistance(), 1.0);
    EXPECT_EQ(copy.GetSoundFlags(), 0u);
    EXPECT_NEAR(copy.GetInnerAngle(), 60.0, 1e-9);
    EXPECT_NEAR(copy.GetOuterAngle(), 60.0, 1e-9);
    MemoryFile out;
    ASSERT_EQ(copy.WriteData(&out), 0u);
    EXPECT_EQ(out.Contents(), golden);
  }
  MemoryFile out;
  RecordingPlayer* owned = new RecordingPlayer;
  item.SetAudioPlayer(owned);
  attached.mapper.SetMapping(u"bgm", owned);
  ASSERT_EQ(item.WriteData(&out), 0u);
  EXPECT_EQ(out.Contents(), golden);
}

TEST(SceneSoundItemSavedForm, WithoutAMapperOrWithABrokenRecordNothingChanges) {
  SoundItem item;
  MemoryFile out;
  EXPECT_EQ(item.WriteData(&out), 1u);
  Bytes body(128 + 4 + 64, 0);  // an empty name
  MemoryFile in(body);
  EXPECT_EQ(item.ReadData(&in), 1u);
  AttachedMapper attached;
  // A layer of 0 is fine, 30 is not; a cut record is refused whole.
  Bytes bad = body;
  const int32_t layer = 30;
  std::memcpy(bad.data() + 120, &layer, 4);
  const Bytes cut(body.begin(), body.end() - 1);
  for (const Bytes* b : {static_cast<const Bytes*>(&bad), &cut}) {
    MemoryFile file(*b);
    EXPECT_EQ(item.ReadData(&file), 1u);
    EXPECT_EQ(item.GetDrawLayer(), S3DScene::Item::kDefaultDrawLayer);
    EXPECT_EQ(item.GetVolume(), 1.0);
  }
  MemoryFile file(body);
  EXPECT_EQ(item.ReadData(&file), 0u);
  EXPECT_EQ(item.GetDrawLayer(), 0);
  EXPECT_EQ(item.GetVolume(), 0.0);
  EXPECT_EQ(item.GetAudioPlayer(), nullptr);
}

TEST(SceneSoundItemSavedForm, ReadingAgainReplacesThePlayerAndKeepsTheOneItOwns) {
  // A reload whose name maps to the player the item owns deleted that
  // player under the item; another name replaces (and frees) it.
  const uint32_t before = scene_test::HeapBlocks();
  int deaths = 0;
  {
    AttachedMapper attached;
    RecordingPlayer other;
    RecordingPlayer* owned = new RecordingPlayer(&deaths);
    const char16_t* const names[] = {u"\U0001F3B5\u8868", u"other"};
    attached.mapper.SetMapping(names[0], owned);
    attached.mapper.SetMapping(names[1], &other);
    SoundItem item;
    item.SetAudioPlayer(owned);
    item.SetVolume(0.25);
    MemoryFile saved;
    ASSERT_EQ(item.WriteData(&saved), 0u);
    for (int pass = 0; pass < 2; ++pass) {
      MemoryFile in(saved.Contents());
      ASSERT_EQ(item.ReadData(&in), 0u) << pass;
      EXPECT_EQ(deaths, 0) << pass;
      EXPECT_EQ(item.GetAudioPlayer(), owned) << pass;
      EXPECT_EQ(item.GetVolume(), 0.25);
    }
    // The same record naming the other player.
    const Bytes whole = saved.Contents();
    Bytes renamed(whole.begin(), whole.begin() + 128);
    Put(renamed, int32_t{5});
    for (char16_t c : std::u16string(names[1])) Put(renamed, uint16_t(c));
    renamed.insert(renamed.end(), whole.begin() + 128 + 4 + 2 * 3, whole.end());
    MemoryFile in(renamed);
    ASSERT_EQ(item.ReadData(&in), 0u);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(item.GetAudioPlayer(), &other);
    item.ReleaseAudioPlayer();
  }
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

// A stream that cannot tell its length: the name is bounded by its cap
// and the reads themselves.
class Unseekable : public MemoryFile {
 public:
  explicit Unseekable(const std::vector<uint8_t>& bytes) : MemoryFile(bytes) {}
  bool IsSeekable() override { return false; }
};

TEST(SceneSoundItemSavedForm, EveryCutAndEveryLyingNameCountIsRefusedAndChangesNothing) {
  RecordingPlayer player;
  AttachedMapper attached;
  attached.mapper.SetMapping(u"\U0001F3B5\u8868\\", &player);  // a pair, a CJK unit, a backslash
  Bytes golden;
  {
    SoundItem source;
    source.SetItemFlags(0x5);
    source.SetVolume(0.5);
    MemoryFile out;
    ASSERT_EQ(source.WriteData(&out), 0u);  // an empty name
    golden = out.Contents();
  }
  // The same record naming the player (4 UTF-16 units).
  Bytes named(golden.begin(), golden.begin() + 128);
  Put(named, int32_t{4});
  for (char16_t c : std::u16string(u"\U0001F3B5\u8868\\")) Put(named, uint16_t(c));
  named.insert(named.end(), golden.begin() + 132, golden.end());
  auto untouched = [](const SoundItem& item) {
    return item.GetVolume() == 1.0 && item.GetAudioPlayer() == nullptr &&
           item.GetItemFlags() == (S3DScene::Item::itemRender | S3DScene::Item::itemTimer);
  };
  for (const bool seekable : {true, false}) {
    for (size_t n = 0; n < named.size(); ++n) {
      SoundItem item;
      const Bytes cut(named.begin(), named.begin() + n);
      MemoryFile bounded(cut);
      Unseekable unbounded(cut);
      EXPECT_EQ(item.ReadData(seekable ? static_cast<MSystem::SFileInterface*>(&bounded) : &unbounded), 1u)
          << n << " " << seekable;
      EXPECT_TRUE(untouched(item)) << n << " " << seekable;
    }
    // Counts past the bytes left, past the cap, or below -1.
    const uint32_t before = scene_test::HeapBlocks();
    for (int32_t count : {5, 1000, 1 << 21, 0x7FFFFFFF, -2, INT32_MIN}) {
      Bytes lying = named;
      std::memcpy(lying.data() + 128, &count, 4);
      SoundItem item;
      MemoryFile bounded(lying);
      Unseekable unbounded(lying);
      EXPECT_EQ(item.ReadData(seekable ? static_cast<MSystem::SFileInterface*>(&bounded) : &unbounded), 1u)
          << count << " " << seekable;
      EXPECT_TRUE(untouched(item)) << count;
    }
    EXPECT_EQ(scene_test::HeapBlocks(), before);
    SoundItem item;
    MemoryFile bounded(named);
    Unseekable unbounded(named);
    ASSERT_EQ(item.ReadData(seekable ? static_cast<MSystem::SFileInterface*>(&bounded) : &unbounded), 0u);
    EXPECT_EQ(item.GetAudioPlayer(), &player);
    EXPECT_EQ(item.GetItemFlags(), 0x5u);
  }
}

// Notes whether another thread could take the global lock while the
// player died: a player's end that waits for its own threads (which take
// that lock) hung when it died under it.
class LockProbingPlayer : public RecordingPlayer {
 public:
  explicit LockProbingPlayer(int* freeAtDeath) : m_pFreeAtDeath(freeAtDeath) {}
  ~LockProbingPlayer() override {
    bool free = false;
    std::thread probe([&free] {
      // Other threads may hold it a moment: free if it ever comes free.
      free = static_cast<bool>(test_support::Eventually("the global lock to come free", [] {
        if (!MSystem::g_csmutexGlobal->TryLock()) return false;
        MSystem::g_csmutexGlobal->Unlock();
        return true;
      }));
    });
    probe.join();
    *m_pFreeAtDeath += free ? 1 : 0;
  }

 private:
  int* m_pFreeAtDeath;
};

TEST(SceneSoundItemSavedForm, AnOwnedPlayerDiesOutsideTheGlobalLockWhetherReleasedReplacedOrReadOver) {
  const uint32_t before = scene_test::HeapBlocks();
  int free = 0;
  int expected = 0;
  {
    AttachedMapper attached;
    SoundItem item;
    item.SetAudioPlayer(new LockProbingPlayer(&free));
    item.ReleaseAudioPlayer();  // released
    EXPECT_EQ(free, ++expected);
    item.SetAudioPlayer(new LockProbingPlayer(&free));
    item.SetAudioPlayer(new LockProbingPlayer(&free));  // replaced
    EXPECT_EQ(free, ++expected);
    MemoryFile saved;
    {
      SoundItem named;
      named.SetAudioPlayer(nullptr);
      ASSERT_EQ(named.WriteData(&saved), 0u);
    }
    MemoryFile in(saved.Contents());
    ASSERT_EQ(item.ReadData(&in), 0u);  // replaced by no player
    EXPECT_EQ(free, ++expected);
    EXPECT_EQ(item.GetAudioPlayer(), nullptr);
    item.SetAudioPlayer(new LockProbingPlayer(&free));
  }  // the item's end
  EXPECT_EQ(free, ++expected);
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

}  // namespace
