// The sound item serializer: the instance limit, instances released when
// their player stops, auto play's distance band, the start sample and a
// resource name the store does not hold.
#include "common/mirelglx/render/composition/items/s3d_sound_item_serializer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "mirelglx/render/composition/fake_sound_player.h"
#include "mirelglx/render/composition/procedure_test_support.h"
#include "support/temp_dir.h"

namespace s3d_sound_item_serializer_test {

using MirelGL::S3DSoundItemSerializer;
using MirelGL::S3DVector;
using procedure_test::HeapBlocks;

// What every clone of one resource shares: live players and the last seek.
struct PlayerLog {
  int live = 0;
  int64_t lastSeek = -1;
  int64_t length = 0;
};

// A player that plays until stopped and clones itself; its length is the
// log's, it reports sample 0 and notes the last seek.
class FakePlayer : public sound_test::FakeSoundPlayer<FakePlayer, PlayerLog> {
 public:
  using FakeSoundPlayer::FakeSoundPlayer;
  int64_t GetTotalLength() override { return m_log->length; }
  int64_t GetPosition() override { return 0; }
  void SeekPosition(int64_t position) override { m_log->lastSeek = position; }
};

// A stand-alone item with a fake resource; the resource outlives it.
struct SoundFixture {
  SoundFixture() : resource(new FakePlayer(&log)), item(new S3DSoundItemSerializer) {
    item->ReplaceResource(resource.get());
  }
  ~SoundFixture() { delete item; }
  SoundFixture(const SoundFixture&) = delete;
  SoundFixture& operator=(const SoundFixture&) = delete;
  FakePlayer* MainPlayer() const { return static_cast<FakePlayer*>(item->GetAudioPlayer()); }

  PlayerLog log;
  std::unique_ptr<FakePlayer> resource;
  S3DSoundItemSerializer* item;
};

TEST(SoundItemSerializer, TheInstanceLimitDropsTheOldestAndZeroMeansNoLimit) {
  const uint32_t before = HeapBlocks();
  {
    SoundFixture f;
    EXPECT_EQ(f.item->GetInteger(25), 4);
    S3DSoundItemSerializer::Instance* first = f.item->CreateInstance(1.0, 0, nullptr, nullptr, nullptr);
    for (int i = 0; i < 3; ++i) f.item->CreateInstance(1.0, 0, nullptr, nullptr, nullptr);
    EXPECT_TRUE(f.item->IsValidInstance(first));
    S3DSoundItemSerializer::Instance* fifth = f.item->CreateInstance(1.0, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(f.item->GetInstanceCount(), 4u);
    EXPECT_FALSE(f.item->IsValidInstance(first));
    EXPECT_EQ(f.item->GetInstanceAt(0), fifth);  // newest first
    EXPECT_EQ(f.item->GetPooledPlayerCount(), 1u);  // the oldest one's player went back

    f.item->SetInteger(25, 0);
    for (int i = 0; i < 6; ++i) f.item->CreateInstance(1.0, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(f.item->GetInstanceCount(), 10u);
    EXPECT_EQ(f.item->GetPooledPlayerCount(), 0u);  // the pooled player was taken first
    f.item->RemoveInstance(fifth);
    EXPECT_EQ(f.item->GetInstanceCount(), 9u);
    EXPECT_EQ(f.log.live, 1 + 10);  // the resource and every clone
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(SoundItemSerializer, AReleaseOnStopInstanceGoesAtTheStepAfterItsPlayerStops) {
  SoundFixture f;
  S3DSoundItemSerializer::Instance* kept = f.item->CreateInstance(1.0, 0, nullptr, nullptr, nullptr);
  S3DSoundItemSerializer::Instance* shot = f.item->CreateAndPlayInstance(0.5, S3DVector{1.0, 2.0, 3.0});
  ASSERT_TRUE(f.item->IsValidInstance(shot));
  auto* player = static_cast<FakePlayer*>(shot->m_pPlayer);
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(player->playing);
  f.item->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 16);
  EXPECT_TRUE(f.item->IsValidInstance(shot));
  player->Stop();
  f.item->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 16);
  EXPECT_FALSE(f.item->IsValidInstance(shot));
  EXPECT_TRUE(f.item->IsValidInstance(kept));  // no flags: it stays though silent
  EXPECT_EQ(f.item->GetPooledPlayerCount(), 1u);
}

TEST(SoundItemSerializer, AutoPlayStartsBelowReachPlusLatitudeAndStopsOnlyPastOneMore) {
  SoundFixture f;
  f.item->SetScalar(28, 30.0);
  f.item->SetScalar(29, 10.0);
  f.item->SetBoolean(26, true);
  f.item->SetBoolean(27, true);
  f.item->SetBoolean(23, true);
  f.item->SetActive(true);
  EXPECT_EQ(f.MainPlayer(), nullptr);  // auto play waits for the distance
  const struct {
    double distance;
    bool playing;
  } steps[] = {
      {45.0, false}, {39.5, true}, {40.5, true}, {40.99, true}, {41.5, false}, {40.5, false}, {39.9, true},
  };
  for (const auto& s : steps) {
    f.item->SetItemPosition(S3DVector{s.distance, 0.0, 0.0});
    f.item->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 16);
    FakePlayer* main = f.MainPlayer();
    EXPECT_EQ(main != nullptr && main->playing, s.playing) << "at " << s.distance;
  }
  f.item->SetActive(false);
  EXPECT_FALSE(f.MainPlayer()->playing);
}

TEST(SoundItemSerializer, TheStartSampleIsSeekTimesFrequencyClampedToTheSound) {
  SoundFixture f;
  f.log.length = 100000;
  const struct {
    double seek;
    int64_t sample;
  } cases[] = {
      {1.5, 66150}, {0.0, 0}, {-2.0, 0}, {10.0, 100000}, {1e300, 100000},
  };
  for (const auto& c : cases) {
    f.item->SetScalar(24, c.seek);
    f.log.lastSeek = -1;
    f.item->PlayMain();
    EXPECT_EQ(f.log.lastSeek, c.sample) << "seek " << c.seek;
  }
  // Without a known length the seek is only kept from going negative.
  f.log.length = 0;
  f.item->SetScalar(24, 1.5);
  f.item->PlayMain();
  EXPECT_EQ(f.log.lastSeek, 66150);
}

TEST(SoundItemSerializer, ANameTheStoreDoesNotHoldKeepsResourcePlayersAndInstances) {
  SoundFixture f;
  S3DSoundItemSerializer::Instance* a = f.item->CreateInstance(1.0, 0, nullptr, nullptr, nullptr);
  f.item->CreateInstance(1.0, 0, nullptr, nullptr, nullptr);
  f.item->RemoveInstance(a);
  ASSERT_EQ(f.item->GetPooledPlayerCount(), 1u);
  f.item->SetString(19, u"not_there");
  EXPECT_EQ(std::u16string(f.item->GetString(19)), u"not_there");
  EXPECT_EQ(f.item->GetResource(), f.resource.get());
  EXPECT_EQ(f.item->GetInstanceCount(), 1u);
  EXPECT_EQ(f.item->GetPooledPlayerCount(), 1u);
  // Another resource drops them all.
  PlayerLog other;
  FakePlayer replacement(&other);
  f.item->ReplaceResource(&replacement);
  EXPECT_EQ(f.item->GetInstanceCount(), 0u);
  EXPECT_EQ(f.item->GetPooledPlayerCount(), 0u);
  EXPECT_EQ(f.log.live, 1);
  f.item->ReplaceResource(f.resource.get());
}

TEST(SoundItemSerializer, VolumeLineKeywordsOutsideTheTableKeepTheValue) {
  SoundFixture f;
  EXPECT_EQ(std::u16string(f.item->GetString(21)), u"default");
  const struct {
    const char16_t* set;
    const char16_t* read;
  } cases[] = {{u"music", u"music"}, {u"bogus", u"music"}, {u"user15", u"user15"}, {u"default", u"default"}};
  for (const auto& c : cases) {
    f.item->SetString(21, c.set);
    EXPECT_EQ(std::u16string(f.item->GetString(21)), c.read);
  }
  EXPECT_EQ(std::u16string(f.item->GetTypeName()), u"Quillon4.SceneSoundItem");
  EXPECT_FALSE(f.item->IsPropertyEnabled(27));  // distance fade off
  f.item->SetBoolean(26, true);
  EXPECT_TRUE(f.item->IsPropertyEnabled(27));
  EXPECT_FALSE(f.item->IsPropertyEnabled(34));  // not directional
}

// Instances made, released twice and asked about from another thread while
// the timer step walks them: none is freed twice or read after its release.
TEST(SoundItemSerializer, InstancesReleasedTwiceFromAnotherThreadDuringTheTimerStep) {
  const uint32_t before = HeapBlocks();
  {
    SoundFixture f;
    f.item->SetInteger(25, 3);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> made{0};
    std::thread other([&] {
      while (!stop.load()) {
        S3DSoundItemSerializer::Instance* shot = f.item->CreateAndPlayInstance(0.5, S3DVector{1.0, 0.0, 0.0});
        S3DSoundItemSerializer::Instance* kept = f.item->CreateInstance(1.0, 0, nullptr, nullptr, nullptr);
        double seconds = 0.0;
        f.item->GetPlayingTimeOfInstance(shot, seconds);
        f.item->SetInstancePosition(kept, S3DVector{0.0, 1.0, 0.0});
        f.item->RemoveInstance(shot);
        f.item->RemoveInstance(shot);  // a second release of the same one
        f.item->RemoveInstance(kept);
        made.fetch_add(1);
      }
    });
    while (made.load() == 0) std::this_thread::yield();
    for (int step = 0; step < 2000 && made.load() < 5000; ++step)
      f.item->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 16);
    stop = true;
    other.join();
    f.item->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 16);
    EXPECT_EQ(f.item->GetInstanceCount(), 0u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// The resource belongs to the store: deleted there while the item holds it,
// it is never cloned again (new instances and the main playback get no
// player); a resource made where the dead one was is taken as new.
TEST(SoundItemSerializer, AResourceDeletedWhileHeldIsNeverClonedAgain) {
  const uint32_t before = HeapBlocks();
  {
    SoundFixture f;
    S3DSoundItemSerializer::Instance* a = f.item->CreateInstance(1.0, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(a->m_pPlayer, nullptr);
    f.resource.reset();
    EXPECT_EQ(f.item->GetResource(), nullptr);
    S3DSoundItemSerializer::Instance* b = f.item->CreateInstance(1.0, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(b->m_pPlayer, nullptr);
    f.item->PlayMain();
    EXPECT_EQ(f.item->GetAudioPlayer(), nullptr);
    EXPECT_EQ(f.item->GetInstanceCount(), 2u);
    f.item->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 16);
    // A new resource (at whatever address) is taken and cloned.
    f.resource = std::make_unique<FakePlayer>(&f.log);
    f.item->ReplaceResource(f.resource.get());
    EXPECT_EQ(f.item->GetResource(), f.resource.get());
    S3DSoundItemSerializer::Instance* c = f.item->CreateInstance(1.0, 0, nullptr, nullptr, nullptr);
    EXPECT_NE(c->m_pPlayer, nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// The composer loads its file a second time (a reload clears the store)
// while a composition made before plays instances of its sound item: the
// item never clones the resource the reload deleted.
TEST(SoundItemSerializer, ASecondLoadWhileInstancesPlayLeavesNoClonesOfTheDeletedResource) {
  const uint32_t before = HeapBlocks();
  PlayerLog log;
  {
    TempDir dir;
    composer_test::WriteFile(dir.Path() + "/scene.xml",
                             "<scene><compositions><composition id=\"main\" total_frames=\"10\"><space><children>"
                             "<sound_item id=\"s\"/></children></space></composition></compositions></scene>");
    MirelGL::S3DCompositionManager manager;
    MirelGL::S3DSceneComposer* composer = manager.CreateComposer();
    const std::string path = dir.Path() + "/scene.xml";
    const std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(composer->LoadComposeFile(wide.c_str()), 0);
    composer->GetAssets().AddResource(u"snd", new MirelGL::MGLAudioPlayer(new FakePlayer(&log), true), u"sound", u"",
                                      u"", nullptr);
    MirelGL::S3DSceneComposer::Composition* main = nullptr;
    if (MirelGL::S3DSceneComposer::CompositionInfo* info = composer->FindComposition(u"main"))
      main = composer->CreateComposition(info, nullptr, 0);
    ASSERT_NE(main, nullptr);
    auto* item = dynamic_cast<S3DSoundItemSerializer*>(main->FindItemByPath(u"s"));
    ASSERT_NE(item, nullptr);
    item->SetString(19, u"snd");
    ASSERT_NE(item->GetResource(), nullptr);
    S3DSoundItemSerializer::Instance* a = item->CreateInstance(1.0, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(a->m_pPlayer, nullptr);
    ASSERT_EQ(a->m_pPlayer->Play(0), 0);
    ASSERT_EQ(composer->LoadComposeFile(wide.c_str()), 0);
    ASSERT_EQ(composer->GetAssets().GetAudio(u"snd"), nullptr);
    EXPECT_EQ(item->GetResource(), nullptr);
    S3DSoundItemSerializer::Instance* b = item->CreateInstance(1.0, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(b->m_pPlayer, nullptr);
    item->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 16);
    EXPECT_EQ(item->GetInstanceCount(), 2u);
    delete main;
    delete composer;
  }
  EXPECT_EQ(log.live, 0);
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace


