// "SoundPlayer", its Format and Listener from script, on SDL's dummy
// output: the format arithmetic, counts cut to the pointer's bytes, volume
// arrays shorter than the channel count, and the stream listener's
// lifetime against requests running on the notification thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../sprite/sprite_test_support.h"
#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "common/mirelgl/media/mgl_sound_player.h"
#include "kavren/natives/media/ks_sound_player_class.h"
#include "platform/clock.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"

namespace ks_sound_player_class_test {

using sprite_test::SpriteMachineTest;

// Records what the front end passes on, in place of a device.
uint32_t g_staticBytes = ~0u;
uint32_t g_staticSum = 0;
class RecordingOutput : public MirelGL::MGLDirectSoundPlayer {
 public:
  int32_t WriteStatic(const void* data, uint32_t bytes) override {
    // Touches every byte handed on: a read past the buffer shows under ASan.
    const auto* p = static_cast<const uint8_t*>(data);
    g_staticSum = 0;
    for (uint32_t i = 0; i < bytes; ++i) g_staticSum += p[i];
    g_staticBytes = bytes;
    return 0;
  }
  // Channel i answers 0.5 + i; what is set is kept for the next get.
  int32_t GetVolume(float* volumes, uint32_t channels) override {
    for (uint32_t i = 0; i < channels; ++i) volumes[i] = i < kept.size() ? kept[i] : 0.5f + float(i);
    return 0;
  }
  int32_t SetVolume(const float* volumes, uint32_t channels) override {
    kept.assign(volumes, volumes + channels);
    return 0;
  }
  std::vector<float> kept;
};
MirelGL::MGLSoundPlayerInterface* MakeRecording(void*) { return new RecordingOutput; }

class SoundPlayerClassTest : public SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x08; }
  void SetUp() override {
    // What earlier tests left in the process's pools goes before the count
    // (the device here, its parked worker thread in the fixture).
    MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
    SpriteMachineTest::SetUp();
  }
  void TearDown() override {
    MirelGL::MGLSoundPlayer::SetPlayerCreator(nullptr, nullptr);
    // The device and the output's pooled worker thread are the process's,
    // not the script's: given back before the heap count.
    MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
    SpriteMachineTest::TearDown();
  }
  ScopedEnv m_driver{"SDL_AUDIODRIVER", "dummy"};
};

constexpr char16_t kBytes[] =
    u"function bytes(n) { ArrayBuffer a = new ArrayBuffer(n); Uint8Pointer p = new Uint8Pointer(1); p = a; "
    u"for (var i = 0; i < n; i++) p[i] = i + 1; return p; } "
    u"function cd() { var f = new SoundPlayer.Format(); f.frequency = 44100; f.channels = 2; f.bitsPerSample = 16; "
    u"return f; } ";

std::u16string With(const char16_t* text) { return std::u16string(kBytes) + text; }

TEST_F(SoundPlayerClassTest, FormatReadsZeroAndConvertsIn64Bits) {
  const kavren_test::ScriptCase cases[] = {
      {u"var f = new SoundPlayer.Format(); return \"\" + f.format + f.frequency + f.channels + f.bitsPerSample;",
       u"0000"},
      {u"var f = new SoundPlayer.Format(); return \"\" + f.bytesToSamples(100) + \",\" + f.samplesToMilliSec(100) + "
       u"\",\" + f.samplesToBytes(100) + \",\" + f.milliSecToSamples(100);",
       u"0,0,0,0"},
      {u"var f = cd(); return \"\" + f.samplesToBytes(100) + \",\" + f.samplesToBytes(44100) + \",\" + "
       u"f.bytesToSamples(176400) + \",\" + f.samplesToMilliSec(44100) + \",\" + f.samplesToMilliSec(22050) + \",\" + "
       u"f.milliSecToSamples(1000);",
       u"400,176400,44100,1000,500,44100"},
      // Beyond 32 bits: an hour of 8 channels at 32 bits and 192 kHz.
      {u"var f = cd(); f.channels = 8; f.bitsPerSample = 32; f.frequency = 192000; "
       u"return \"\" + f.samplesToBytes(691200000) + \",\" + f.bytesToSamples(22118400000);",
       u"22118400000,691200000"},
      {u"var f = cd(); f.channels = 0; return f.bytesToSamples(400);", u"0"},
      {u"return SoundPlayer.formatSoundLinearPCM;", u"0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(With(c.text).c_str()), c.result) << std::u16string(c.text).size();
}

TEST_F(SoundPlayerClassTest, CountsAreCutToThePointersBytes) {
  MirelGL::MGLSoundPlayer::SetPlayerCreator(&MakeRecording, nullptr);
  const kavren_test::ScriptCase cases[] = {
      {u"var s = new SoundPlayer(); return s.open(null);", u"false"},
      {u"var s = new SoundPlayer(); return s.writeStatic(bytes(10), 4);", u"false"},  // not open
      {u"var s = new SoundPlayer(); s.open(cd()); return s.writeStatic(bytes(10), 1000);", u"true"},
      {u"var s = new SoundPlayer(); s.open(cd()); Uint8Pointer p = bytes(10); p += 4; return s.writeStatic(p, 1000);",
       u"true"},
      {u"var s = new SoundPlayer(); s.open(cd()); return s.writeStatic(bytes(10), -1);", u"false"},
      {u"var s = new SoundPlayer(); s.open(cd()); return s.writeStatic(null, 10);", u"false"},
      {u"var s = new SoundPlayer(); s.open(cd()); return s.write(null, 10);", u"0"},
      {u"var s = new SoundPlayer(); s.open(cd()); return s.write(bytes(10), -5);", u"0"},
  };
  // Bytes and byte sum the output got (none: ~0).
  const uint32_t expectedBytes[] = {~0u, ~0u, 10, 6, ~0u, ~0u, ~0u, ~0u};
  const uint32_t expectedSums[] = {0, 0, 55, 5 + 6 + 7 + 8 + 9 + 10, 0, 0, 0, 0};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    g_staticBytes = ~0u;
    g_staticSum = 0;
    EXPECT_EQ(Run(With(cases[i].text).c_str()), cases[i].result) << i;
    EXPECT_EQ(g_staticBytes, expectedBytes[i]) << i;
    EXPECT_EQ(g_staticSum, expectedSums[i]) << i;
  }
}

TEST_F(SoundPlayerClassTest, VolumeArraysShorterThanTheChannelCount) {
  MirelGL::MGLSoundPlayer::SetPlayerCreator(&MakeRecording, nullptr);
  const kavren_test::ScriptCase cases[] = {
      // Two elements, four channels: two written, none added.
      {u"var s = new SoundPlayer(); s.open(cd()); float[] v = new float[](); v.add(9.0); v.add(9.0); "
       u"var ok = s.getVolume(v, 4); return \"\" + ok + \",\" + v.length() + \",\" + v[0] + \",\" + v[1];",
       u"true,2,0.5,1.5"},
      // Missing elements read 0.
      {u"var s = new SoundPlayer(); s.open(cd()); float[] v = new float[](); v.add(0.25); s.setVolume(v, 3); "
       u"float[] w = new float[](); w.add(9.0); w.add(9.0); w.add(9.0); s.getVolume(w, 3); "
       u"return \"\" + w[0] + \",\" + w[1] + \",\" + w[2];",
       u"0.25,0.,0."},
      {u"var s = new SoundPlayer(); s.open(cd()); float[] v = new float[](); return \"\" + s.getVolume(v, -1) + "
       u"s.getVolume(v, 257) + s.setVolume(v, -1) + s.setVolume(v, 257) + s.getVolume(v, 256) + v.length();",
       u"falsefalsefalsefalsetrue0"},
      {u"var s = new SoundPlayer(); s.open(cd()); return s.getVolume(null, 2) + \",\" + s.setVolume(null, 2);",
       u"false,false"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(With(c.text).c_str()), c.result) << std::u16string(c.text).size();
}

// A listener feeding silence; n counts its requests.
constexpr char16_t kFeeder[] =
    u"class Feeder extends SoundPlayer.Listener { var n = 0; var buf = bytes(512); "
    u"void onStream(SoundPlayer p) { n++; p.write(buf, 512); } } ";

int64_t IntegerOf(Kavren::KSContext* ctx, const char16_t* text) {
  const std::u16string result = kavren_test::RunScript(ctx, text);
  return result.empty() || result[0] == u'!' ? -1 : std::stoll(std::string(result.begin(), result.end()));
}

int32_t AttachmentsOf(Kavren::KSVirtualMachine* vm, Kavren::KSContext* ctx, const char16_t* name, bool* listener) {
  Kavren::KSObject* kept = vm->GetMember(ctx, name);
  auto* wrapper = Kavren::ks_cast<Kavren::KSNativeObject>(kept ? kept->GetObject() : nullptr);
  const int32_t count = wrapper ? wrapper->GetAttachmentCount() : -1;
  if (listener) *listener = wrapper && wrapper->FindAttachedListener();
  ctx->ReleaseObject(kept);
  return count;
}

TEST_F(SoundPlayerClassTest, ListenerFeedsTheStreamAndIsNotCalledAfterItIsCleared) {
  ASSERT_TRUE(Keep(u"gl", (std::u16string(kBytes) + kFeeder + u"return new Feeder();").c_str()));
  ASSERT_TRUE(Keep(u"gs", With(u"function make() { var s = new SoundPlayer(); s.open(cd()); s.prepareStream(4096); "
                               u"s.setListener(gl); s.setListener(gl); s.play(); return s; } return make();").c_str()));
  // The same listener set twice: one attachment, found as the listener.
  bool found = false;
  EXPECT_EQ(AttachmentsOf(vm, ctx, u"gs", &found), 1);
  EXPECT_TRUE(found);
  EXPECT_TRUE(test_support::Eventually("twenty requests", [&] { return IntegerOf(ctx, u"return gl.n;") >= 20; }));
  EXPECT_EQ(Run(u"return gs.isPlaying();"), u"true");
  // Cleared from the script thread while requests run on the output's.
  const int64_t before = IntegerOf(ctx, u"gs.setListener(null); return gl.n;");
  platform::Sleep(40);
  EXPECT_EQ(IntegerOf(ctx, u"return gl.n;"), before);
  EXPECT_EQ(AttachmentsOf(vm, ctx, u"gs", &found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(Run(u"gs.setListener(gl); gs.setListener(null); gs.setListener(null); return gs.stop();"), u"true");
  EXPECT_EQ(AttachmentsOf(vm, ctx, u"gs", nullptr), 0);
  Forget(u"gs");
  Forget(u"gl");
}

// Released while requests run (a local of a function, so no machine global
// keeps it): the player and its thread go first, then the listener it
// kept; an onStream that raises changes nothing.
TEST_F(SoundPlayerClassTest, ReleasedWhileStreamingWithARaisingListener) {
  ASSERT_TRUE(Keep(u"gs", (std::u16string(kBytes) + kFeeder +
                           u"class Raiser extends Feeder { void onStream(SoundPlayer p) { n++; p.write(buf, 512); "
                           u"throw new Exception(\"x\"); } } "
                           u"function make() { var s = new SoundPlayer(); s.open(cd()); s.prepareStream(4096); "
                           u"s.setListener(new Raiser()); s.play(); return s; } return make();").c_str()));
  platform::Sleep(30);
  EXPECT_EQ(Run(u"return gs.isPlaying();"), u"true");
  Forget(u"gs");
}

}  // namespace

namespace ks_sound_player_class_test {

// A listener that hands the stream to a new listener from its own onStream,
// through the wrapper the request gave it (a wrapper that does not own the
// player): the new listener would be kept by nothing once that wrapper went,
// while the output still called it.
TEST_F(SoundPlayerClassTest, AListenerReplacedFromItsOwnRequest) {
  ASSERT_TRUE(Keep(u"gl", (std::u16string(kBytes) + kFeeder +
                           u"class Handing extends Feeder { void onStream(SoundPlayer p) { n++; "
                           u"p.write(buf, 512); if (n == 3) p.setListener(new Feeder()); } } "
                           u"return new Handing();").c_str()));
  ASSERT_TRUE(Keep(u"gs", With(u"var s = new SoundPlayer(); s.open(cd()); s.prepareStream(4096); "
                               u"s.setListener(gl); s.play(); return s;").c_str()));
  ASSERT_TRUE(test_support::Eventually("three requests", [&] { return IntegerOf(ctx, u"return gl.n;") >= 3; }));
  // Requests after the hand-over reach a living listener or none.
  platform::Sleep(60);
  EXPECT_EQ(Run(u"return gs.isPlaying();"), u"true");
  // The listener the script kept goes on being the player's.
  const int64_t later = IntegerOf(ctx, u"return gl.n;");
  EXPECT_TRUE(test_support::Eventually("a request after the hand-over",
                                       [&] { return IntegerOf(ctx, u"return gl.n;") > later; }));
  bool found = false;
  EXPECT_EQ(AttachmentsOf(vm, ctx, u"gs", &found), 1);
  EXPECT_TRUE(found);
  EXPECT_EQ(Run(u"return gs.stop();"), u"true");
  Forget(u"gs");
  Forget(u"gl");
}

// Listeners set and cleared from the script thread, again and again, while
// the output's thread runs requests every millisecond: none is called after
// the setListener that dropped it returned.
TEST_F(SoundPlayerClassTest, ListenersToggledWhileRequestsRun) {
  ASSERT_TRUE(Keep(u"gl", (std::u16string(kBytes) + kFeeder + u"return new Feeder();").c_str()));
  ASSERT_TRUE(Keep(u"gs", With(u"var s = new SoundPlayer(); s.open(cd()); s.prepareStream(64); "
                               u"s.setListener(gl); s.play(); return s;").c_str()));
  const std::u16string toggles =
      std::u16string(kBytes) + kFeeder +
      u"for (var i = 0; i < 2000; i++) { gs.setListener(new Feeder()); gs.setListener(gl); gs.setListener(null); "
      u"var before = gl.n; for (var k = 0; k < 20; k++) {} if (gl.n != before) return \"called\"; "
      u"gs.setListener(gl); } gs.setListener(null); return \"ok\";";
  EXPECT_EQ(Run(toggles.c_str()), u"ok");
  const int64_t before = IntegerOf(ctx, u"return gl.n;");
  platform::Sleep(20);
  EXPECT_EQ(IntegerOf(ctx, u"return gl.n;"), before);
  EXPECT_EQ(AttachmentsOf(vm, ctx, u"gs", nullptr), 0);
  Forget(u"gs");
  Forget(u"gl");
}

}  // namespace

namespace ks_sound_player_class_test {

// A machine reset while its player streams and its listener answers on
// the output's thread: the reset waits for a request in progress, refuses
// later ones, and frees the player (and its thread) before the listener.
TEST_F(SoundPlayerClassTest, AMachineResetWhileStreaming) {
  for (int round = 0; round < 3; ++round) {
    auto* machine = new Kavren::KSVirtualMachine;
    machine->Initialize(GroupMask());
    auto* context = new Kavren::KSContext(machine, nullptr);
    EXPECT_EQ(kavren_test::RunScript(
                  context, (std::u16string(kBytes) + kFeeder +
                            u"var l = new Feeder(); var s = new SoundPlayer(); s.open(cd()); s.prepareStream(64); "
                            u"s.setListener(l); s.play(); return 0;")
                               .c_str()),
              u"0");
    platform::Sleep(5 + 5 * round);
    machine->Reset();
    delete context;
    Kavren::KSObject::ReleaseWithoutContext(machine);
  }
}

}  // namespace
