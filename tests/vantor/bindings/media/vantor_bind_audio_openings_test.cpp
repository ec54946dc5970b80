// The audio classes' openings from scripts over a recording player (any
// engine player, not the engine's volume front): the playback path, the
// loop switch read as the boolean's one byte (the bits above it are not
// the value's), and a table of wrong receivers and arguments that each
// raise NullPointerException before the player is asked.
#include <cstdint>

#include "tests/mirelglx/render/composition/fake_sound_player.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_audio_openings_test {

constexpr char kNull[] = "NullPointerException: null ポインタを参照しています";

struct Log {
  int32_t live = 0;
};

// Records what the openings hand the player; counts every call.
class Recorder : public sound_test::FakeSoundPlayer<Recorder, Log> {
 public:
  using FakeSoundPlayer::FakeSoundPlayer;
  int32_t Play(int64_t flags) override {
    ++calls;
    playFlags = flags;
    return FakeSoundPlayer::Play(flags);
  }
  int32_t SetLoop(bool on, int64_t start, int64_t end) override {
    ++calls;
    loop = on;
    loopStart = start;
    loopEnd = end;
    return 0;
  }
  int32_t SetVolume(const float*, uint32_t) override {
    ++calls;
    return 0;
  }
  int32_t GetVolume(float*, uint32_t) override {
    ++calls;
    return 0;
  }
  void ReleaseAudioStream(MirelGL::MGLAudioInputStream*) override { ++calls; }

  int32_t calls = 0;
  int64_t playFlags = 0;
  bool loop = false;
  int64_t loopStart = 0, loopEnd = 0;
};

Recorder*& Player() {
  static Recorder* player = nullptr;
  return player;
}
void RecorderNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.AudioPlayer", Player());
}
// wide(word): a boolean whose word is the given one.
void WideNative(LContext& context) {
  LNativeArguments arguments(context);
  context.rval = LValue(typeBoolean, uint64_t(arguments.NextInt64()));
}

constexpr char16_t kCalls[] =
    u"native Quillon4.AudioPlayer recorder();\nnative boolean wide(long word);\n"
    u"Quillon4.AudioPlayer asPlayer(Object o) { return (Quillon4.AudioPlayer)o; }\n"
    u"Quillon4.AudioInputStream asStream(Object o) { return (Quillon4.AudioInputStream)o; }\n"
    u"long play() { Quillon4.AudioPlayer p = recorder(); return (p.play(7) ? 1 : 0) + (p.isPlaying() ? 10 : 0)\n"
    u"  + p.getPosition() * 100; }\n"
    u"long loop(long word) { return recorder().setLoop(wide(word), 5, 9) ? 1 : 0; }\n"
    // Wrong receivers.
    u"long nullPlayer() { Quillon4.AudioPlayer p = null; p.play(0); return 0; }\n"
    u"long imageAsPlayer() { asPlayer(new Quillon4.Image()).setLoop(true, 0, 1); return 0; }\n"
    u"long lineOnAnotherPlayer() { recorder().setVolumeLine(3); return 0; }\n"
    u"long fadeOnAnotherPlayer() { float v[1]; recorder().beginFadeVolume(v, 1, 0); return 0; }\n"
    u"long nullStream() { Quillon4.AudioInputStream s = null; s.seekAudio(0); return 0; }\n"
    u"long playerAsStream() { asStream(recorder()).getAudioLength(); return 0; }\n"
    u"long imageAsStream() { uint8 b[4]; asStream(new Quillon4.Image()).readAudio(b, 1); return 0; }\n"
    // Wrong arguments.
    u"long shortVolumes() { float v[1]; recorder().setVolume(v, 2); return 0; }\n"
    u"long nullVolumes() { recorder().getVolume(null, 1); return 0; }\n"
    u"long playerAsStreamArgument() { recorder().releaseAudioStream(asStream(recorder())); return 0; }\n"
    u"long nullStreamArgument() { recorder().releaseAudioStream(null); return 0; }\n";

class AudioOpeningsScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"recorder", RecorderNative);
    m_vm->AddNativeFunction(u"wide", WideNative);
    Player() = new Recorder(&m_log);
    Script(kCalls);
  }
  void TearDown() override {
    delete Player();
    Player() = nullptr;
    EXPECT_EQ(m_log.live, 0);
    StructureScript::TearDown();
  }
  Log m_log;
};

TEST_F(AudioOpeningsScript, AnyPlayerPlaysThroughItsOpenings) {
  EXPECT_EQ(Value(u"play"), 22050 * 100 + 11);
  EXPECT_EQ(Player()->playFlags, 7);
}

// A word of 0x100 is false: read as a whole word it switched the loop on.
TEST_F(AudioOpeningsScript, TheLoopSwitchIsTheBooleansOneByte) {
  const struct {
    uint64_t word;
    bool loop;
  } cases[] = {{1, true}, {0, false}, {0x100, false}, {0x101, true}, {0xff00, false}, {0x80, true}};
  for (const auto& c : cases) {
    Player()->loop = !c.loop;
    const LValue word(typeInt64, c.word);
    const auto run = Run(Global(u"loop"), &word, 1);
    EXPECT_FALSE(run.exception) << c.word;
    EXPECT_EQ(int64_t(run.value.m_slot), 1) << c.word;
    EXPECT_EQ(Player()->loop, c.loop) << c.word;
    EXPECT_EQ(Player()->loopStart, 5);
    EXPECT_EQ(Player()->loopEnd, 9);
  }
}

TEST_F(AudioOpeningsScript, AWrongReceiverOrArgumentRaisesBeforeThePlayerIsAsked) {
  const char16_t* const raising[] = {
      u"nullPlayer",   u"imageAsPlayer", u"lineOnAnotherPlayer",     u"fadeOnAnotherPlayer", u"nullStream",
      u"playerAsStream", u"imageAsStream", u"shortVolumes",          u"nullVolumes",         u"playerAsStreamArgument",
      u"nullStreamArgument",
  };
  for (const char16_t* name : raising) EXPECT_EQ(Raised(name), kNull) << LString(name).ToMultiByte();
  EXPECT_EQ(Player()->calls, 0);
}

}  // namespace vantor_bind_audio_openings_test
}  // namespace VantorCompilerTest
