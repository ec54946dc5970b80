// SceneSoundItem under attack: volumes that are no volume, instances made
// past the maximum in a loop, instances used after the sound's resource
// died or was replaced, an owner item deleted under its instances, and one
// item shared by two script threads while its frame update runs on a
// third. The sound is a player that plays until stopped and notes the
// volumes it is given (every clone shares one log). The heaps' counts come
// back after every test (the fixture).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_item.h"
#include "common/mirelglx/render/composition/items/s3d_sound_item_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composition/fake_sound_player.h"
#include "platform/clock.h"
#include "support/scoped_env.h"
#include "support/test_data.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {
void Quillon4_SceneSoundItem_init(LContext& context);
}

namespace VantorCompilerTest {
namespace vantor_bind_scene_sound_item_attack_test {

using MirelGL::S3DSoundItemSerializer;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

struct PlayerLog {
  std::atomic<int> live{0};
  std::mutex lock;
  std::vector<float> volumes;  // every value any clone was given
};

class NotingPlayer : public sound_test::FakeSoundPlayer<NotingPlayer, PlayerLog> {
 public:
  using FakeSoundPlayer::FakeSoundPlayer;
  int32_t SetVolume(const float* values, uint32_t count) override {
    std::lock_guard<std::mutex> hold(m_log->lock);
    m_log->volumes.insert(m_log->volumes.end(), values, values + count);
    return 0;
  }
};

MirelGL::S3DSceneComposer::ItemSerializer*& Owner() {
  static MirelGL::S3DSceneComposer::ItemSerializer* owner = nullptr;
  return owner;
}
void OwnerNative(LContext& context) { Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneItem", Owner()); }
// The constructor called again on an item that has instances.
void ReinitNative(LContext& context) { Vantor::Binding::Quillon4_SceneSoundItem_init(context); }

constexpr char16_t kSounds[] =
    u"native Quillon4.SceneItem owner();\n"
    u"native void reinit(Quillon4.SceneSoundItem item);\n"
    u"Quillon4.SceneSoundItem item;\n"
    u"Quillon4.SceneSoundItem.Instance first; Quillon4.SceneSoundItem.Instance x;\n"
    u"double v[3]; double d[1];\n"
    u"long make() { item = new Quillon4.SceneSoundItem(); keep(item); return 0; }\n"
    u"long playAt(double volume) { x = item.createInstance(0, volume, null, null, null); item.playInstance(x); return 0; }\n"
    u"long strangeVolumes() { double zero = 0.0; playAt(zero / zero); playAt(-1.0); playAt(-zero / zero);\n"
    u"  playAt(1.0 / zero); playAt(-1.0 / zero); return 0; }\n"
    u"long fineVolumes() { playAt(0.25); playAt(2.0); return 0; }\n"
    u"long flood(long n) { first = item.createInstance(0, 1.0, null, null, null); long valid = 0;\n"
    u"  for (int i = 0; i < n; i++) { x = item.createInstance(0, 1.0, null, null, null); item.playInstance(x);\n"
    u"    if (item.isValidInstance(x)) valid++; } return valid; }\n"
    u"long firstValid() { return item.isValidInstance(first) ? 1 : 0; }\n"
    u"long bare() { x = item.createInstance(0, 1.0, null, null, null); return 0; }\n"
    u"long owned() { x = item.createInstance(2, 1.0, owner(), null, null); return 0; }\n"
    u"long valid() { return item.isValidInstance(x) ? 1 : 0; }\n"
    u"long play() { item.playInstance(x); return 0; }\n"
    u"long time() { d[0] = -1.0; return item.getPlayingTimeOfInstance(d, x) ? 1 : 0; }\n"
    u"long again() { reinit(item); return 0; }\n"
    u"long made() { x = new Quillon4.SceneSoundItem.Instance(); return 0; }\n"
    u"long untouched() { return d[0] == -1.0 ? 1 : 0; }\n"
    u"long churn(long rounds) { long caught = 0; for (int i = 0; i < rounds; i++) {\n"
    u"    Quillon4.SceneSoundItem.Instance z = item.createInstance(i % 2, 1.0, null, null, null);\n"
    u"    try { item.playInstance(z); v[0] = i; item.setInstancePosition(z, v); item.getPlayingTimeOfInstance(d, z);\n"
    u"      item.isValidInstance(z); if (i % 3 != 0) item.removeInstance(z); } catch (Exception e) { caught++; } }\n"
    u"  return caught; }\n";

class SoundItemAttack : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_resource = new NotingPlayer(&m_log);
    m_vm->AddNativeFunction(u"owner", OwnerNative);
    m_vm->AddNativeFunction(u"reinit", ReinitNative);
    Script(kSounds);
    Value(u"make");
    ASSERT_NE(Own(), nullptr);
    Own()->ReplaceResource(m_resource);
  }
  void TearDown() override {
    delete Owner();
    Owner() = nullptr;
    delete m_resource;
    StructureScript::TearDown();  // the item goes with the script
    EXPECT_EQ(m_log.live.load(), 0) << "every clone went with its item";
  }
  S3DSoundItemSerializer* Own() {
    return dynamic_cast<S3DSoundItemSerializer*>(KeptEngine<MirelGL::S3DSceneComposer::ItemSerializer>());
  }
  using StructureScript::Value;
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  std::vector<float> Volumes() {
    std::lock_guard<std::mutex> hold(m_log.lock);
    std::vector<float> out;
    out.swap(m_log.volumes);
    return out;
  }
  void Frame() { Own()->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 16u); }

  PlayerLog m_log;
  NotingPlayer* m_resource = nullptr;
};

// Outside a scene (no listener) an instance plays at its volume times the
// item's: a volume that is not a number or negative is silence, an
// infinite one full volume, never a value a mixer cannot play.
TEST_F(SoundItemAttack, VolumesThatAreNoVolumeReachThePlayerWithinRange) {
  Volumes();
  Value(u"strangeVolumes");
  const std::vector<float> strange = Volumes();
  ASSERT_EQ(strange.size(), 10u) << "two channels for each of five plays";
  const float expected[] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  for (size_t i = 0; i < strange.size(); i++) EXPECT_EQ(strange[i], expected[i]) << i;
  // Finite volumes stay as given.
  Value(u"fineVolumes");
  EXPECT_EQ(Volumes(), (std::vector<float>{0.25f, 0.25f, 2.0f, 2.0f}));
}

// Past the maximum, in a loop: the list never grows beyond it, every object
// but the newest holds nothing, and the players of the instances that went
// wait in the pool (no more than the maximum are ever made beyond it).
TEST_F(SoundItemAttack, InstancesMadePastTheMaximumInALoop) {
  Own()->SetInteger(25, 1);
  EXPECT_EQ(Value(u"flood", 500), 500);
  EXPECT_EQ(Own()->GetInstanceCount(), 1u);
  EXPECT_EQ(Raised(u"firstValid"), kNullText);
  // An instance object the script made itself holds no instance.
  Value(u"made");
  for (const char16_t* name : {u"valid", u"play", u"time"}) EXPECT_EQ(Raised(name), kNullText);
  EXPECT_LE(Own()->GetPooledPlayerCount(), 1u);
  EXPECT_LE(m_log.live.load(), 3) << "the resource, the newest instance's player and one pooled";
  Own()->SetInteger(25, -5);  // no maximum
  EXPECT_EQ(Value(u"flood", 20), 20);
  EXPECT_EQ(Own()->GetInstanceCount(), 22u);
}

// The resource dies (the store let it go): a new instance has no player,
// plays nothing and has no time, the buffer untouched; a new resource drops
// every instance, whose objects then hold nothing.
TEST_F(SoundItemAttack, InstancesAfterTheResourceDiedOrWasReplaced) {
  Value(u"bare");
  delete m_resource;
  m_resource = nullptr;
  EXPECT_EQ(Value(u"valid"), 1);
  Value(u"play");
  EXPECT_EQ(Value(u"time"), 1) << "its player was cloned before";
  Value(u"bare");
  EXPECT_EQ(Own()->GetInstanceAt(0)->m_pPlayer, nullptr);
  Value(u"play");
  EXPECT_EQ(Value(u"time"), 0);
  EXPECT_EQ(Value(u"untouched"), 1);
  EXPECT_EQ(Value(u"valid"), 1);
  m_resource = new NotingPlayer(&m_log);
  Own()->ReplaceResource(m_resource);
  EXPECT_EQ(Own()->GetInstanceCount(), 0u);
  for (const char16_t* name : {u"valid", u"play", u"time"}) EXPECT_EQ(Raised(name), kNullText);
  Value(u"bare");
  Value(u"play");
  EXPECT_EQ(Value(u"time"), 1) << "the new sound plays";
}

// The constructor run again on the item: the old item goes with its
// instances and their players (the heap counts and the players' log say
// so at the end), their objects hold nothing, and the new item works.
TEST_F(SoundItemAttack, AnItemConstructedAgainDropsItsInstances) {
  Value(u"bare");
  Value(u"play");
  const int players = m_log.live.load();
  Value(u"again");
  EXPECT_LT(m_log.live.load(), players) << "the old item's players went";
  ASSERT_NE(Own(), nullptr);
  EXPECT_EQ(Own()->GetInstanceCount(), 0u);
  EXPECT_EQ(Raised(u"valid"), kNullText);
  Own()->ReplaceResource(m_resource);
  Value(u"bare");
  Value(u"play");
  EXPECT_EQ(Value(u"time"), 1);
}

// An instance that goes with its owner: the owner deleted, the next frame
// update removes it and its object holds nothing.
TEST_F(SoundItemAttack, AnInstanceGoesAtTheFrameAfterItsOwnerDied) {
  Owner() = new MirelGL::S3DBulletItemSerializer;
  Value(u"owned");
  Frame();
  EXPECT_EQ(Value(u"valid"), 1);
  delete Owner();
  Owner() = nullptr;
  Value(u"play");  // placed by the item itself now
  Frame();
  EXPECT_EQ(Own()->GetInstanceCount(), 0u);
  EXPECT_EQ(Raised(u"valid"), kNullText);
}

// One item used by scripts on two threads while a third runs its frame
// update: nothing is used after it died (the sanitized build checks),
// nothing waits forever, and what is left is what the scripts kept.
TEST_F(SoundItemAttack, OneItemSharedByTwoScriptThreadsAndTheFrameUpdate) {
  Own()->SetInteger(25, 0);
  std::atomic<bool> stop{false};
  std::thread scene([&] {
    while (!stop) Frame();
  });
  int64_t caught[2] = {0, 0};
  std::thread second([&] { caught[1] = Value(u"churn", 300); });
  caught[0] = Value(u"churn", 300);
  second.join();
  stop = true;
  scene.join();
  EXPECT_LE(caught[0] + caught[1], 600);
  Frame();
  // Kept, per thread: every third round's instance; those of flags 0 (one
  // in six rounds) surely, those of flag 1 when played before an update.
  EXPECT_GE(Own()->GetInstanceCount(), 2u * 50u);
  EXPECT_LE(Own()->GetInstanceCount(), 2u * 100u);
}


// The same item over a real player of a short wave file under SDL's dummy
// audio driver (its mixer runs on its own thread).
class RealSoundAttack : public StructureScript {
 protected:
  void SetUp() override {
    // What earlier tests left in the process's pools goes before the count.
    MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
    MirelGL::MGLAudioPlayer::CreateMutexAll();
    MirelGL::MGLAudioDecoderManager::Initialize();
    StructureScript::SetUp();
    const std::string path = TestDataPath("wave/pcm16.wav").string();
    m_resource = new MirelGL::MGLAudioPlayer;
    m_opened = m_resource->Open(std::u16string(path.begin(), path.end()).c_str(), 0, nullptr) == 0;
    Script(kSounds);
    Value(u"make");
    Own()->ReplaceResource(m_resource);
  }
  void TearDown() override {
    // Players and the device are the process's: gone before the count.
    if (Own()) Own()->ReplaceResource(nullptr);
    delete m_resource;
    for (int waited = 0; waited < 2000 && MirelGL::MGLAudioPlayer::IsFadeProcedureRunning(); waited += 5)
      platform::Sleep(5);
    MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
    StructureScript::TearDown();
    MirelGL::MGLAudioDecoderManager::Finalize();
    MirelGL::MGLAudioPlayer::DeleteMutexAll();
  }
  S3DSoundItemSerializer* Own() {
    return dynamic_cast<S3DSoundItemSerializer*>(KeptEngine<MirelGL::S3DSceneComposer::ItemSerializer>());
  }
  using StructureScript::Value;
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  void Frame() { Own()->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 16u); }

  ScopedEnv m_driver{"SDL_AUDIODRIVER", "dummy"};
  MirelGL::MGLAudioPlayer* m_resource = nullptr;
  bool m_opened = false;
};

// Played, timed, ended and removed at the next frame update; then made,
// played and removed by a script while another thread runs the frame
// update and the mixer plays.
TEST_F(RealSoundAttack, InstancesOfARealSoundPlayEndAndGoWhileTheFrameUpdateRuns) {
  ASSERT_TRUE(m_opened);
  Own()->SetInteger(25, 0);  // no maximum
  Value(u"bare");
  EXPECT_EQ(Value(u"time"), 0) << "right after create";
  Value(u"play");
  EXPECT_EQ(Value(u"time"), 1);
  Own()->GetInstanceAt(0)->m_pPlayer->Stop();
  Frame();
  EXPECT_EQ(Value(u"valid"), 1) << "flags 0 stay";
  Value(u"strangeVolumes");  // flags 0 too, silent or full
  ASSERT_EQ(Own()->GetInstanceCount(), 6u);
  std::atomic<bool> stop{false};
  std::thread scene([&] {
    while (!stop) Frame();
  });
  const int64_t caught = Value(u"churn", 200);
  stop = true;
  scene.join();
  EXPECT_LE(caught, 200);
  Frame();
  EXPECT_GE(Own()->GetInstanceCount(), 6u + 34u) << caught;
}

}  // namespace
}  // namespace VantorCompilerTest
