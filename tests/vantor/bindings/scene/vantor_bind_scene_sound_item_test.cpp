// SceneSoundItem from scripts over an item the script makes, its sound a
// player that plays until stopped (every clone shares one log): instances
// created with and without their optional Pointers, the item's maximum,
// removal twice, playing time, automatic removal at the frame update, an
// instance of another item, objects of another class, and instances made
// and removed by a script while the frame update runs on another thread.
// The heaps' counts come back after every test (the fixture).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelglx/render/composition/items/s3d_sound_item_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composition/fake_sound_player.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_sound_item_test {

using MirelGL::MGLAudioPlayerInterface;
using MirelGL::S3DSoundItemSerializer;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

struct PlayerLog {
  std::atomic<int> live{0};
};

// A player that plays until stopped and clones itself; 44100 Hz, at sample
// 22050 once started.
class FakePlayer : public sound_test::FakeSoundPlayer<FakePlayer, PlayerLog> {
 public:
  using FakeSoundPlayer::FakeSoundPlayer;
};

MirelGL::S3DSceneComposer::ItemSerializer*& Stranger() {
  static MirelGL::S3DSceneComposer::ItemSerializer* stranger = nullptr;
  return stranger;
}
// An object of another class where an instance is declared.
void StrangerNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneItem", Stranger());
}

constexpr char16_t kSounds[] =
    u"native Quillon4.SceneSoundItem.Instance stranger();\n"
    u"Quillon4.SceneSoundItem item; Quillon4.SceneSoundItem other;\n"
    u"Quillon4.SceneSoundItem.Instance first; Quillon4.SceneSoundItem.Instance x; Quillon4.SceneSoundItem.Instance y;\n"
    u"double m[9]; double v[3]; double d[1];\n"
    u"long make() { item = new Quillon4.SceneSoundItem(); keep(item); other = new Quillon4.SceneSoundItem(); return 0; }\n"
    u"long bare(long flags) { x = item.createInstance((int)flags, 0.5, null, null, null); return x == null ? 0 : 1; }\n"
    u"long placed() { m[0] = 2.0; m[4] = 3.0; m[8] = 4.0; v[0] = 1.0; v[1] = -2.0; v[2] = 3.5;\n"
    u"  x = item.createInstance(0, 1.0, item, m, v); return 0; }\n"
    u"long shortPlaced() { uint8 sm[71]; uint8 sv[23]; x = item.createInstance(0, 1.0, null, sm, sv); return 0; }\n"
    u"long three() { first = item.createInstance(0, 1.0, null, null, null); item.createInstance(0, 1.0, null, null, null);\n"
    u"  x = item.createInstance(0, 1.0, null, null, null); return item.isValidInstance(x) ? 1 : 0; }\n"
    u"long firstValid() { return item.isValidInstance(first) ? 1 : 0; }\n"
    u"long valid() { return item.isValidInstance(x) ? 1 : 0; }\n"
    u"long remove() { item.removeInstance(x); return 0; }\n"
    u"long play() { item.playInstance(x); return 0; }\n"
    u"long time() { d[0] = -1.0; boolean playing = item.getPlayingTimeOfInstance(d, x); capture(d, 8); return playing ? 1 : 0; }\n"
    u"long move() { v[0] = 9.0; v[1] = 8.0; v[2] = 7.0; item.setInstancePosition(x, v); return 0; }\n"
    u"long shortMove() { uint8 s[23]; item.setInstancePosition(x, s); return 0; }\n"
    u"long shortTime() { uint8 s[7]; return item.getPlayingTimeOfInstance(s, x) ? 1 : 0; }\n"
    u"long ofOther() { y = other.createInstance(0, 1.0, null, null, null); d[0] = -1.0;\n"
    u"  long r = (item.isValidInstance(y) ? 1 : 0) + (item.getPlayingTimeOfInstance(d, y) ? 10 : 0);\n"
    u"  item.removeInstance(y); item.playInstance(y); item.setInstancePosition(y, v); capture(d, 8);\n"
    u"  return r + (other.isValidInstance(y) ? 100 : 0); }\n"
    u"long nullValid() { return item.isValidInstance(null) ? 1 : 0; }\n"
    u"long nullRemove() { item.removeInstance(null); return 0; }\n"
    u"long strangerValid() { return item.isValidInstance(stranger()) ? 1 : 0; }\n"
    u"long strangerPlay() { item.playInstance(stranger()); return 0; }\n"
    u"long churn() { long caught = 0; for (int i = 0; i < 1000; i++) {\n"
    u"    Quillon4.SceneSoundItem.Instance z = item.createInstance(i % 2, 1.0, null, null, null);\n"
    u"    try { item.playInstance(z); item.setInstancePosition(z, v); item.getPlayingTimeOfInstance(d, z);\n"
    u"      item.isValidInstance(z); item.removeInstance(z); } catch (Exception e) { caught++; } }\n"
    u"  return caught; }\n";

class SoundItemScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_resource = new FakePlayer(&m_log);
    Stranger() = new MirelGL::S3DSoundItemSerializer;
    m_vm->AddNativeFunction(u"stranger", StrangerNative);
    Script(kSounds);
    Value(u"make");
    ASSERT_NE(Own(), nullptr);
    Own()->ReplaceResource(m_resource);
  }
  void TearDown() override {
    delete Stranger();
    Stranger() = nullptr;
    delete m_resource;  // the item's reference to it clears
    StructureScript::TearDown();  // the items go with the script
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
  double Seconds() {
    double value = -999.0;
    if (Captured().size() >= 8) std::memcpy(&value, Captured().data(), 8);
    return value;
  }
  // The frame update of the item (its timer step), as the scene runs it.
  void Frame() { Own()->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 16u); }

  PlayerLog m_log;
  FakePlayer* m_resource = nullptr;
};

TEST_F(SoundItemScript, OptionalPointersKeepTheOriginAndIdentity) {
  EXPECT_EQ(Value(u"bare", 0), 1);
  ASSERT_EQ(Own()->GetInstanceCount(), 1u);
  const S3DSoundItemSerializer::Instance* made = Own()->GetInstanceAt(0);
  EXPECT_EQ(made->m_vLocal.x, 0.0);
  EXPECT_EQ(made->m_vLocal.y, 0.0);
  EXPECT_EQ(made->m_vLocal.z, 0.0);
  const MirelGL::S3DMatrix identity;
  EXPECT_EQ(std::memcmp(&made->m_matLocal, &identity, sizeof identity), 0);
  EXPECT_EQ(made->m_fpVolume, 0.5);
  EXPECT_NE(made->m_pPlayer, nullptr);
  EXPECT_EQ(made->m_owner.Get(), nullptr);
  // Short Pointers keep the defaults too.
  Value(u"shortPlaced");
  made = Own()->GetInstanceAt(0);
  EXPECT_EQ(std::memcmp(&made->m_matLocal, &identity, sizeof identity), 0);
  EXPECT_EQ(made->m_vLocal.x, 0.0);
  // Full ones are copied, and the source item is kept.
  Value(u"placed");
  made = Own()->GetInstanceAt(0);
  EXPECT_EQ(made->m_vLocal.y, -2.0);
  EXPECT_EQ(made->m_vLocal.z, 3.5);
  EXPECT_EQ(made->m_matLocal.m[1][1], 3.0);
  EXPECT_EQ(made->m_matLocal.m[2][2], 4.0);
  EXPECT_EQ(made->m_matLocal.m[0][1], 0.0);
  EXPECT_EQ(made->m_owner.Get(), static_cast<MirelGL::S3DSceneComposer::ItemSerializer*>(Own()));
  Value(u"move");
  EXPECT_EQ(Own()->GetInstanceAt(0)->m_vLocal.x, 9.0);
  EXPECT_EQ(Value(u"valid"), 1);
}

TEST_F(SoundItemScript, BeyondTheMaximumTheOldestGoesAndItsObjectHoldsNothing) {
  Own()->SetInteger(25, 2);  // the item's maximum instance count
  EXPECT_EQ(Value(u"three"), 1);
  EXPECT_EQ(Own()->GetInstanceCount(), 2u);
  EXPECT_EQ(Raised(u"firstValid"), kNullText);
}

TEST_F(SoundItemScript, RemovingTwiceRaisesTheSecondTime) {
  Value(u"bare", 0);
  Value(u"remove");
  EXPECT_EQ(Own()->GetInstanceCount(), 0u);
  for (const char16_t* name : {u"remove", u"valid", u"play", u"move", u"time"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
}

TEST_F(SoundItemScript, PlayingTimeOnlyOncePlaying) {
  Value(u"bare", 0);
  EXPECT_EQ(Value(u"time"), 0) << "right after create";
  Value(u"play");
  EXPECT_EQ(Value(u"time"), 1);
  EXPECT_EQ(Seconds(), 0.5);
  for (const char16_t* name : {u"shortMove", u"shortTime"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
  EXPECT_EQ(Own()->GetInstanceAt(0)->m_vLocal.x, 0.0) << "nothing moved";
}

TEST_F(SoundItemScript, ReleaseOnStopInstancesGoAtTheFrameUpdate) {
  // Played: kept while playing, gone at the first update after it ended.
  Value(u"bare", 1);
  Value(u"play");
  Frame();
  EXPECT_EQ(Value(u"valid"), 1);
  static_cast<FakePlayer*>(Own()->GetInstanceAt(0)->m_pPlayer)->Stop();
  Frame();
  EXPECT_EQ(Own()->GetInstanceCount(), 0u);
  EXPECT_EQ(Raised(u"valid"), kNullText);
  // Never played: gone at the next update.
  Value(u"bare", 1);
  EXPECT_EQ(Value(u"valid"), 1);
  Frame();
  EXPECT_EQ(Raised(u"valid"), kNullText);
  // Flags 0: stays.
  Value(u"bare", 0);
  Frame();
  EXPECT_EQ(Value(u"valid"), 1);
}

TEST_F(SoundItemScript, AnInstanceOfAnotherItemIsNoneOfThisOne) {
  Captured().clear();
  EXPECT_EQ(Value(u"ofOther"), 100) << "not valid here, no time, still the other's";
  EXPECT_EQ(Seconds(), -1.0) << "the time buffer untouched";
}

TEST_F(SoundItemScript, MissingOrForeignInstancesRaise) {
  Value(u"bare", 0);
  for (const char16_t* name : {u"nullValid", u"nullRemove", u"strangerValid", u"strangerPlay"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
  EXPECT_EQ(Own()->GetInstanceCount(), 1u);
  EXPECT_EQ(Stranger()->GetComposition(), nullptr) << "the stranger untouched";
}

// The frame update deletes finished instances on its own thread while the
// script makes, uses and removes them: each call holds the item's lock
// from resolving the instance to the end of the engine call, so no
// instance is used after it died (the sanitized build checks) and nothing
// waits forever.
TEST_F(SoundItemScript, InstancesMadeAndRemovedWhileTheFrameUpdateRunsElsewhere) {
  Own()->SetInteger(25, 0);
  std::atomic<bool> stop{false};
  std::thread scene([&] {
    while (!stop) Frame();
  });
  const int64_t caught = Value(u"churn");
  stop = true;
  scene.join();
  EXPECT_LE(caught, 500) << "only instances the update may take raise";
  Frame();
  EXPECT_EQ(Own()->GetInstanceCount(), 0u);
}

// The same while the item's sound is replaced over and over (a reload of
// the composer's store replaces it so), which drops every instance.
TEST_F(SoundItemScript, InstancesMadeAndRemovedWhileTheSoundIsReplacedElsewhere) {
  Own()->SetInteger(25, 0);
  FakePlayer second(&m_log);
  std::atomic<bool> stop{false};
  std::thread scene([&] {
    for (int round = 0; !stop; round++) {
      Own()->ReplaceResource(round % 2 ? m_resource : static_cast<MGLAudioPlayerInterface*>(&second));
      Frame();
    }
  });
  const int64_t caught = Value(u"churn");
  stop = true;
  scene.join();
  EXPECT_LE(caught, 1000);
  Own()->ReplaceResource(m_resource);
  EXPECT_EQ(Own()->GetInstanceCount(), 0u);
}

}  // namespace
}  // namespace VantorCompilerTest
