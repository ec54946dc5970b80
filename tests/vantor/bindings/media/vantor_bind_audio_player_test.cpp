// AudioPlayer and AudioInputStream from scripts (SDL's dummy driver): the
// global line volumes, the line mask, channel volumes and fades, a player
// with nothing open, and the stream of a PCM file written for the test:
// its format, checked reads against the bytes written, seeks, and a stream
// that outlives its player; and a PCM file played through SDL's disk
// driver. The fixture checks that both heaps return to their starting
// counts.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "support/eventually.h"
#include "zsl/zsl_heap.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tests/mirelgl/wave_builder.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/media/vantor_audio_stream_owners.h"

namespace VantorCompilerTest {
namespace vantor_bind_audio_player_test {

using MirelGL::MGLAudioPlayer;

constexpr char kNull[] = "NullPointerException: null ポインタを参照しています";

// 2 channels, 16 bits, 1000 sample frames of the builder's byte ramp.
constexpr uint32_t kFrames = 1000;
constexpr uint32_t kFrameBytes = 4;

class AudioScript : public StructureScript {
 protected:
  // The first fade starts the stock worker thread, which stays for the
  // process (one engine block): started once here, before any count.
  static void SetUpTestSuite() {
    MGLAudioPlayer::CreateMutexAll();
    {
      MGLAudioPlayer player;
      const float target = 0.5f;
      player.BeginFadeVolume(&target, 1, 1);
    }
    EXPECT_TRUE(test_support::Eventually("the fade procedure to end",
                                         [] { return !MGLAudioPlayer::IsFadeProcedureRunning(); }));
    MGLAudioPlayer::DeleteMutexAll();
  }
  void SetUp() override {
    MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();  // the device opens on this test's driver
    MGLAudioPlayer::CreateMutexAll();
    StructureScript::SetUp();
    m_path = m_dir.Path() + "/ramp.wav";
    wave_test::WriteFile(m_path, wave_test::Pcm(2, 22050, 16, kFrames * kFrameBytes));
  }
  void TearDown() override {
    Kept().Reset();
    EXPECT_TRUE(test_support::Eventually("the fade procedure to end",
                                         [] { return !MGLAudioPlayer::IsFadeProcedureRunning(); }));
    for (uint32_t line = 0; line < 32; ++line) MGLAudioPlayer::SetLineVolume(line, 1.0);
    StructureScript::TearDown();
    MGLAudioPlayer::DeleteMutexAll();
    MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
  }
  std::u16string Quoted() const { return u"\"" + wave_test::Wide(m_path) + u"\""; }
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  int64_t Value(const char16_t* name, int64_t a, int64_t b) {
    const LValue values[2] = {LValue(typeInt64, uint64_t(a)), LValue(typeInt64, uint64_t(b))};
    const auto run = Run(Global(name), values, 2);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  std::string Raised(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    return run.exception ? ExceptionText(run) : "";
  }
  using StructureScript::Raised;
  using StructureScript::Value;

  ScopedEnv m_audio{"SDL_AUDIODRIVER", "dummy"};
  TempDir m_dir;
  std::string m_path;
};

TEST_F(AudioScript, LineVolumesOutsideTheThirtyTwoLinesReadOneAndStoreNothing) {
  Script(u"long get(long line) { return (long)(Quillon4.AudioPlayer.getLineVolume((int)line) * 1000); }\n"
         u"long set(long line) { Quillon4.AudioPlayer.setLineVolume((int)line, 0.5); return 0; }\n");
  struct Case {
    int64_t line;
    int64_t afterSet;  // thousandths
  };
  const Case cases[] = {{32, 1000}, {-1, 1000}, {40, 1000}, {7, 500}, {31, 500}, {0, 500}};
  for (const Case& c : cases) {
    EXPECT_EQ(Value(u"get", c.line), 1000) << c.line;
    Value(u"set", c.line);
    EXPECT_EQ(Value(u"get", c.line), c.afterSet) << c.line;
  }
  // Nothing outside the lines was stored anywhere.
  EXPECT_EQ(MGLAudioPlayer::GetLineVolume(8), 1.0);
}

TEST_F(AudioScript, TheLineMaskAlwaysHoldsTheFirstTwoLines) {
  Script(u"Quillon4.AudioPlayer p;\n"
         u"long make() { p = new Quillon4.AudioPlayer(); return p.getVolumeLineMask(); }\n"
         u"long mask(long m) { p.setVolumeLineMask(m); return p.getVolumeLineMask(); }\n"
         u"long line(long n) { p.setVolumeLine((int)n); return p.getVolumeLineMask(); }\n"
         u"long reset(long n) { p.resetVolumeLine((int)n); return p.getVolumeLineMask(); }\n"
         u"long clear() { p.clearAllVolumeLines(); return p.getVolumeLineMask(); }\n"
         u"long end() { p = null; return 0; }\n");
  EXPECT_EQ(Value(u"make"), 3);
  struct Case {
    const char16_t* call;
    int64_t argument;
    int64_t mask;
  };
  const Case cases[] = {
      {u"mask", 0, 3},           {u"mask", 0x100000010, 0x13}, {u"line", 33, 0x13}, {u"line", 36, 0x13},
      {u"line", 5, 0x33},        {u"line", -1, 0x80000033},    {u"reset", 0, 0x80000033},
      {u"reset", 1, 0x80000033}, {u"reset", 63, 0x33},         {u"reset", 4, 0x23},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Value(c.call, c.argument), c.mask) << LString(c.call).ToMultiByte() << " " << c.argument;
  EXPECT_EQ(Value(u"clear"), 3);
  EXPECT_EQ(Value(u"end"), 0);
}

TEST_F(AudioScript, ChannelVolumesAndFades) {
  Script(u"Quillon4.AudioPlayer p;\n"
         u"long make() { p = new Quillon4.AudioPlayer(); float v[2]; v[0] = 0.5; v[1] = 0.25; return p.setVolume(v, 2) ? 1 : 0; }\n"
         u"long read(long i) { float v[3]; if (!p.getVolume(v, 3)) return -1; return (long)(v[(int)i] * 1000); }\n"
         u"long fade(long ms) { float v[2]; v[0] = 0.75; v[1] = 1; p.beginFadeVolume(v, 2, (int)ms); return p.isVolumeFading() ? 1 : 0; }\n"
         u"long flush() { p.flushFadeVolume(); return p.isVolumeFading() ? 1 : 0; }\n"
         u"long cancel() { p.cancelFadeVolume(); return p.isVolumeFading() ? 1 : 0; }\n"
         u"long shortGet() { float v[1]; p.getVolume(v, 2); return 0; }\n"
         u"long shortSet() { float v[1]; p.setVolume(v, 2); return 0; }\n"
         u"long shortFade() { float v[1]; p.beginFadeVolume(v, 2, 0); return 0; }\n"
         u"long negative() { float v[1]; p.getVolume(v, -1); return 0; }\n"
         u"long none() { p.setVolume(null, 1); return 0; }\n"
         u"long end() { p = null; return 0; }\n");
  EXPECT_EQ(Value(u"make"), 1);
  EXPECT_EQ(Value(u"read", 0), 500);
  EXPECT_EQ(Value(u"read", 1), 250);
  EXPECT_EQ(Value(u"read", 2), 1000);  // no volume of its own
  // At once, and never fading.
  EXPECT_EQ(Value(u"fade", 0), 0);
  EXPECT_EQ(Value(u"read", 0), 750);
  EXPECT_EQ(Value(u"read", 1), 1000);
  EXPECT_EQ(Value(u"make"), 1);
  EXPECT_EQ(Value(u"fade", 60000), 1);
  EXPECT_EQ(Value(u"flush"), 0);
  EXPECT_EQ(Value(u"read", 0), 750);
  EXPECT_EQ(Value(u"make"), 1);
  EXPECT_EQ(Value(u"fade", 60000), 1);
  EXPECT_EQ(Value(u"cancel"), 0);
  EXPECT_LT(Value(u"read", 0), 750);
  // The channel count is read once and checked against the block.
  for (const char16_t* name : {u"shortGet", u"shortSet", u"shortFade", u"negative", u"none"})
    EXPECT_EQ(Raised(name), kNull) << LString(name).ToMultiByte();
  EXPECT_EQ(Value(u"end"), 0);
}

// Non-finite targets and line volumes on a playing player, fades of the
// longest duration (-1 as unsigned) and of 1 ms, and nine or no channels:
// nothing faults, and a player let go mid-fade takes its fade along (the
// fixture waits for the fade procedure to end and checks the heaps).
TEST_F(AudioScript, NonFiniteFadesAndPlayersGoneMidFade) {
  Script(std::u16string(u"Quillon4.AudioPlayer p;\n"
                        u"long make() { p = new Quillon4.AudioPlayer(); if (!p.open(") +
         Quoted() +
         u", 0)) return -1;\n  return p.play(0) ? 1 : 0; }\n"
         u"long fade(long kind, long ms) { float v[9]; double nan = 0.0 / 0.0; double inf = 1.0 / 0.0;\n"
         u"  double x = -inf; if (kind == 0) x = nan; if (kind == 1) x = inf; for (int i = 0; i < 9; i++) v[i] = x;\n"
         u"  p.beginFadeVolume(v, 9, (int)ms); p.setVolumeLine(7); Quillon4.AudioPlayer.setLineVolume(7, v[0]);\n"
         u"  p.setVolume(v, kind == 2 ? 0 : 9); return p.isVolumeFading() ? 1 : 0; }\n"
         u"long read() { float v[9]; p.getVolume(v, 9); return 0; }\n"
         u"long end() { p = null; return 0; }\n");
  struct Case {
    int64_t kind;  // NaN, +inf, -inf
    int64_t ms;
    int64_t fading;
  };
  const Case cases[] = {{0, -1, 1}, {1, -1, 1}, {2, 1, 1}, {0, 0, 0}, {1, 30, 1}};
  for (const Case& c : cases) {
    ASSERT_EQ(Value(u"make"), 1);
    // The fade procedure makes a whole pass over the player (or has ended).
    const uint64_t passes = MirelGL::MGLAudioPlayer::GetFadePassCount();
    EXPECT_EQ(Value(u"fade", c.kind, c.ms), c.fading) << c.kind << " " << c.ms;
    EXPECT_TRUE(test_support::Eventually("a fade pass over the player", [&] {
      return MirelGL::MGLAudioPlayer::GetFadePassCount() >= passes + 2 ||
             !MirelGL::MGLAudioPlayer::IsFadeProcedureRunning();
    }));
    EXPECT_EQ(Value(u"read"), 0);
    EXPECT_EQ(Value(u"end"), 0);
  }
}

// Nothing open: playback fails, getters give 0, the volumes still work,
// and the stream is null.
TEST_F(AudioScript, APlayerWithNothingOpen) {
  Script(u"long closed() { Quillon4.AudioPlayer p = new Quillon4.AudioPlayer(); long r = 0;\n"
         u"  if (p.close()) r |= 1; if (p.play(0)) r |= 2; if (p.stop()) r |= 4; if (p.setLoop(true, 0, -1)) r |= 8;\n"
         u"  if (p.pause()) r |= 16; if (p.restart()) r |= 32; if (p.isPlaying()) r |= 64; if (p.isPaused()) r |= 128;\n"
         u"  r += (p.getSampleFrequency() + p.getTotalLength() + p.getPosition()) * 256; p.seekPosition(10);\n"
         u"  if (p.getAudioStream() != null) r |= 1 << 20; if (p.open(\"/no/such.wav\", 0)) r |= 1 << 21;\n"
         u"  float v[1]; if (!p.getVolume(v, 1)) r |= 1 << 22; if (!p.setVolume(v, 1)) r |= 1 << 23; return r; }\n"
         u"long release() { Quillon4.AudioPlayer p = new Quillon4.AudioPlayer(); p.releaseAudioStream(null); return 0; }\n"
         u"long createNull() { Quillon4.AudioPlayer p = new Quillon4.AudioPlayer(); p.create(null, 0); return 0; }\n");
  EXPECT_EQ(Value(u"closed"), 0);
  EXPECT_EQ(Raised(u"release"), kNull);
  EXPECT_EQ(Raised(u"createNull"), kNull);
}

constexpr char16_t kStream[] =
    u"Quillon4.AudioPlayer p; Quillon4.AudioInputStream s; uint8 got[4000];\n"
    u"long format() { int* f = s.getAudioFormat(); return f[0] * 1000000000 + f[1] * 1000 + f[2] * 100 + f[3]; }\n"
    u"long length() { return s.getAudioLength(); }\n"
    u"long read(long n) { uint8 b[400]; long r = s.readAudio(b, (int)n); for (int i = 0; i < r * 4; i++) got[i] = b[i]; return r; }\n"
    u"long readShort(long n) { uint8 b[399]; return s.readAudio(b, (int)n); }\n"
    u"long readHuge(long n) { uint8 b[400]; return s.readAudio(b, (int)n); }\n"
    u"long got(long i) { return got[(int)i]; }\n"
    u"long seek(long n) { return s.seekAudio(n) ? 1 : 0; }\n"
    u"long info() { Quillon4.MediaOptionalInfo i = s.getAudioOptinalInfo(); if (i == null) return -1;\n"
    u"  return i.flags * 10 + (i.title == \"\" ? 1 : 0); }\n"
    u"long release() { p.releaseAudioStream(s); return 0; }\n"
    u"long dropPlayer() { p = null; return 0; }\n"
    u"long end() { p = null; s = null; return 0; }\n";

TEST_F(AudioScript, TheStreamReadsWhatTheFileHolds) {
  Script(std::u16string(u"long open() { p = new Quillon4.AudioPlayer(); if (!p.open(") + Quoted() +
         u", 0)) return -1;\n  s = p.getAudioStream(); return s == null ? 0 : 1; }\n" + kStream);
  ASSERT_EQ(Value(u"open"), 1);
  EXPECT_EQ(Value(u"format"), 22050 * 1000 + 2 * 100 + 16);
  EXPECT_EQ(Value(u"length"), kFrames);
  EXPECT_EQ(Value(u"info"), 1);
  EXPECT_EQ(Value(u"read", 100), 100);
  const wave_test::Bytes ramp = wave_test::Samples(kFrames * kFrameBytes);
  for (uint32_t i = 0; i < 400; i += 37) EXPECT_EQ(Value(u"got", i), ramp[i]) << i;
  EXPECT_EQ(Value(u"seek", 900), 1);
  EXPECT_EQ(Value(u"read", 100), 100);
  for (uint32_t i = 0; i < 400; i += 37) EXPECT_EQ(Value(u"got", i), ramp[900 * kFrameBytes + i]) << i;
  // Near the end fewer come.
  EXPECT_EQ(Value(u"seek", 950), 1);
  EXPECT_EQ(Value(u"read", 100), 50);
  EXPECT_EQ(Value(u"read", 0), 0);
  Value(u"release");
  EXPECT_EQ(Value(u"end"), 0);
}

// 100 samples of 4 bytes need 400: one byte less, a negative count (2^31
// as an int), or a count whose byte size passes 2^31 - 1 (0x40000064 × 4
// is 400 in its low 32 bits, which a 32-bit size check would let through)
// raise before the stream reads.
TEST_F(AudioScript, ReadsAreSizedInSixtyFourBits) {
  Script(std::u16string(u"long open() { p = new Quillon4.AudioPlayer(); if (!p.open(") + Quoted() +
         u", 0)) return -1;\n  s = p.getAudioStream(); return s == null ? 0 : 1; }\n" + kStream);
  ASSERT_EQ(Value(u"open"), 1);
  struct Case {
    const char16_t* call;
    int64_t samples;
  };
  const Case cases[] = {{u"readShort", 100},
                        {u"read", -1},
                        {u"readHuge", int64_t(1) << 31},
                        {u"readHuge", 0x40000064},
                        {u"readHuge", 0x7FFFFFFF},
                        {u"read", 101}};
  for (const Case& c : cases)
    EXPECT_EQ(Raised(c.call, c.samples), kNull) << LString(c.call).ToMultiByte() << " " << c.samples;
  // Nothing was read meanwhile.
  EXPECT_EQ(Value(u"read", 100), 100);
  EXPECT_EQ(Value(u"got", 0), 0);
  EXPECT_EQ(Value(u"end"), 0);
}

// The stream belongs to its player: once the last owner of the player
// lets it go, every stream method raises.
TEST_F(AudioScript, AStreamOutlivingItsPlayerRaises) {
  Script(std::u16string(u"long open() { p = new Quillon4.AudioPlayer(); if (!p.open(") + Quoted() +
         u", 0)) return -1;\n  s = p.getAudioStream(); return s == null ? 0 : 1; }\n" + kStream);
  ASSERT_EQ(Value(u"open"), 1);
  EXPECT_EQ(Value(u"dropPlayer"), 0);
  for (const char16_t* name : {u"format", u"length", u"info"}) EXPECT_EQ(Raised(name), kNull);
  EXPECT_EQ(Raised(u"read", 10), kNull);
  EXPECT_EQ(Raised(u"seek", 0), kNull);
  EXPECT_EQ(Value(u"end"), 0);
}

// Files that lie about their format or size, and a second open under a
// held stream: each opens or fails, and a read of 100 sample frames into
// 400 bytes either raises (the format needs more) or reads what fits; the
// stream of a reopened player reads the new file or raises, and letting
// another player's stream go leaves both players as they were.
TEST_F(AudioScript, LyingFilesAndReopensNeverReadPastTheBlock) {
  using wave_test::Chunk;
  using wave_test::Format;
  using wave_test::Riff;
  using wave_test::Samples;
  const wave_test::Bytes good = wave_test::Pcm(2, 22050, 16, kFrames * kFrameBytes);
  struct Case {
    const char* name;
    wave_test::Bytes bytes;
  };
  const Case cases[] = {
      {"noChannels", Riff({Chunk("fmt ", Format(1, 0, 22050, 16)), Chunk("data", Samples(400))})},
      {"nineChannels", Riff({Chunk("fmt ", Format(1, 9, 22050, 16)), Chunk("data", Samples(9 * 2 * 50))})},
      {"hugeChannels", Riff({Chunk("fmt ", Format(1, 65535, 22050, 16)), Chunk("data", Samples(4000))})},
      {"noBits", Riff({Chunk("fmt ", Format(1, 2, 22050, 0)), Chunk("data", Samples(400))})},
      {"twelveBits", Riff({Chunk("fmt ", Format(1, 2, 22050, 12)), Chunk("data", Samples(400))})},
      {"hugeBits", Riff({Chunk("fmt ", Format(1, 2, 22050, 65535)), Chunk("data", Samples(400))})},
      {"noRate", Riff({Chunk("fmt ", Format(1, 2, 0, 16)), Chunk("data", Samples(400))})},
      {"dataLies", Riff({Chunk("fmt ", Format(1, 2, 22050, 16)), Chunk("data", Samples(40), 0x7FFFFFF0)})},
      {"dataHuge", Riff({Chunk("fmt ", Format(1, 2, 22050, 16)), Chunk("data", Samples(40), 0xFFFFFFFF)})},
      {"truncated", wave_test::Bytes(good.begin(), good.begin() + 30)},
      {"cutInData", wave_test::Bytes(good.begin(), good.begin() + 50)},
      {"empty", {}},
  };
  std::u16string paths = u"String pathOf(long i) {\n";
  int64_t index = 0;
  for (const Case& c : cases) {
    const std::string path = m_dir.Path() + "/" + c.name + ".wav";
    wave_test::WriteFile(path, c.bytes);
    paths += u"  if (i == " + std::u16string(LString(std::to_string(index++).c_str()).c_str()) + u") return \"" +
             wave_test::Wide(path) + u"\";\n";
  }
  paths += u"  return " + Quoted() + u"; }\n";
  Script(paths + kStream +
         u"Quillon4.AudioPlayer q;\n"
         u"long open(long i) { p = new Quillon4.AudioPlayer(); if (!p.open(pathOf(i), 0)) return -1;\n"
         u"  s = p.getAudioStream(); return s == null ? 0 : 1; }\n"
         u"long reopen(long i) { return p.open(pathOf(i), 0) ? 1 : 0; }\n"
         u"long other() { q = new Quillon4.AudioPlayer(); if (!q.open(pathOf(-1), 0)) return -1;\n"
         u"  q.releaseAudioStream(s); p.releaseAudioStream(q.getAudioStream()); return q.getTotalLength(); }\n");
  index = 0;
  for (const Case& c : cases) {
    const int64_t i = index++;
    const int64_t opened = Value(u"open", i);
    if (opened == 1) {
      const std::string raised = Raised(u"readHuge", 100);
      if (raised.empty()) {
        const int64_t r = Value(u"readHuge", 100);
        EXPECT_GE(r, 0) << c.name;
        EXPECT_LE(r, 100) << c.name;
      } else {
        EXPECT_EQ(raised, kNull) << c.name;
      }
      // Reopened on the sound file under the held stream, then on this one.
      for (const int64_t again : {int64_t(-1), i}) {
        Value(u"reopen", again);
        const std::string reread = Raised(u"readHuge", 10);
        EXPECT_TRUE(reread.empty() || reread == kNull) << c.name << " " << reread;
      }
      EXPECT_EQ(Value(u"other"), kFrames) << c.name;
    }
    EXPECT_EQ(Value(u"end"), 0) << c.name;
  }
}

// A clone owns its own player: it plays on after the original is let go.
TEST_F(AudioScript, AClonedPlayerIsItsOwn) {
  Script(std::u16string(u"Quillon4.AudioPlayer p; Quillon4.AudioPlayer c;\n"
                        u"long make() { p = new Quillon4.AudioPlayer(); if (!p.open(") +
         Quoted() +
         u", 0)) return -1;\n  p.setVolumeLine(5); c = p.clonePlayer(); p = null; if (c == null) return -2;\n"
         u"  return c.getTotalLength() * 1000 + c.getVolumeLineMask(); }\n"
         u"long end() { c = null; return 0; }\n");
  EXPECT_EQ(Value(u"make"), int64_t(kFrames) * 1000 + 0x23);
  EXPECT_EQ(Value(u"end"), 0);
}

// Seeks anywhere in 64 bits: the frame is clamped to the sound (0 ..
// its length) before it becomes a byte offset, and the position reads
// back where the player is.
TEST_F(AudioScript, SeeksAreClampedToTheSoundBeforeTheyBecomeOffsets) {
  Script(std::u16string(u"Quillon4.AudioPlayer p;\n"
                        u"long open() { p = new Quillon4.AudioPlayer(); return p.open(") +
         Quoted() +
         u", 0) ? 1 : 0; }\n"
         u"long seek(long frame) { p.seekPosition(frame); return p.getPosition(); }\n"
         u"long end() { p = null; return 0; }\n");
  struct Case {
    int64_t frame;
    int64_t position;
  };
  const Case cases[] = {
      {-INT64_MAX, 0},          {INT64_MIN, 0},           {-100000, 0}, {-1, 0}, {0, 0}, {500, 500},
      {kFrames, kFrames},       {kFrames + 1, kFrames},   {1000000000000, kFrames},
      {INT64_MAX / 4 + 1, kFrames}, {INT64_MAX, kFrames}, {250, 250},
  };
  ASSERT_EQ(Value(u"open"), 1);
  for (const Case& c : cases) EXPECT_EQ(Value(u"seek", c.frame), c.position) << c.frame;
  EXPECT_EQ(Value(u"end"), 0);
}

// One player shared by two script threads: one opens and closes the file,
// the other sets the loop and stops; the player's calls take turns, so
// every open succeeds and nothing reaches a replaced device player.
TEST_F(AudioScript, APlayerSharedByTwoScriptThreadsTakesTheirCallsInTurn) {
  Script(std::u16string(u"class Shared { public Quillon4.AudioPlayer p; }\n"
                        u"long shared() { Shared s = new Shared(); s.p = new Quillon4.AudioPlayer(); keep(s); return 0; }\n"
                        u"long opener(Shared s) { long ok = 0; for (int i = 0; i < 150; i++) {\n"
                        u"  if (s.p.open(") +
         Quoted() +
         u", 0)) ok++; s.p.close(); } return ok; }\n"
         u"long looper(Shared s) { for (int i = 0; i < 1500; i++) { s.p.setLoop(true, 0, -1); s.p.stop(); }\n"
         u"  return 1500; }\n");
  Value(u"shared");
  ASSERT_TRUE(Kept());
  LFunctionObj* lives[2] = {Global(u"opener"), Global(u"looper")};
  ASSERT_NE(lives[0], nullptr);
  ASSERT_NE(lives[1], nullptr);
  const LValue argument(LType(Kept()->m_class), Kept());
  const std::array<int64_t, 2> results = CallSideBySide(lives[0], lives[1], &argument, 1);
  EXPECT_EQ(results[0], 150);
  EXPECT_EQ(results[1], 1500);
}

// The same player's stream read on a second script thread while the first
// opens and closes (each frees the stream): a read either runs on a live
// stream, or waited and finds it gone (NullPointerException), never a
// freed one.
TEST_F(AudioScript, AStreamReadOnAnotherThreadTakesTurnsWithItsPlayer) {
  Script(std::u16string(u"class Shared { public Quillon4.AudioPlayer p; }\n"
                        u"long shared() { Shared s = new Shared(); s.p = new Quillon4.AudioPlayer(); keep(s); return 0; }\n"
                        u"long opener(Shared s) { long ok = 0; for (int i = 0; i < 150; i++) {\n"
                        u"  if (s.p.open(") +
         Quoted() +
         u", 0)) ok++; s.p.close(); } return ok; }\n"
         u"long reader(Shared s) { long calls = 0; for (int i = 0; i < 1500; i++) {\n"
         u"  Quillon4.AudioInputStream a = s.p.getAudioStream(); if (a == null) { calls++; continue; }\n"
         u"  try { uint8 b[400]; a.readAudio(b, 100); a.seekAudio(0); a.getAudioLength(); } catch (Exception e) { }\n"
         u"  calls++; } return calls; }\n");
  Value(u"shared");
  ASSERT_TRUE(Kept());
  LFunctionObj* lives[2] = {Global(u"opener"), Global(u"reader")};
  ASSERT_NE(lives[0], nullptr);
  ASSERT_NE(lives[1], nullptr);
  const LValue argument(LType(Kept()->m_class), Kept());
  const std::array<int64_t, 2> results = CallSideBySide(lives[0], lives[1], &argument, 1);
  EXPECT_EQ(results[0], 150);
  EXPECT_EQ(results[1], 1500);
}

// The engine's own passes over the playing players (the fade worker, a line
// volume changed on another thread) call into a player while a script
// thread opens, plays and closes it, each of which replaces the device
// buffer: those calls take turns with the pass, so no pass reaches a
// buffer that is gone. One script thread plays the fading player round
// after round; the other changes a line volume, each change a pass over
// the playing list.
TEST_F(AudioScript, ThePassesOverPlayingPlayersTakeTurnsWithOpenAndClose) {
  Script(std::u16string(u"class Shared { public Quillon4.AudioPlayer p; public boolean done; }\n"
                        u"long shared() { Shared s = new Shared(); s.p = new Quillon4.AudioPlayer(); keep(s); return 0; }\n"
                        u"long player(Shared s) { long ok = 0; float v[2]; for (int i = 0; i < 3000; i++) {\n"
                        u"  if (s.p.open(") +
         Quoted() +
         u", 0)) ok++; s.p.play(0); v[0] = 0.25; v[1] = 0.5; s.p.beginFadeVolume(v, 2, 60000);\n"
         u"  s.p.play(0); s.p.close(); } s.done = true; return ok; }\n"
         u"long lines(Shared s) { long changes = 0; while (!s.done) {\n"
         u"  Quillon4.AudioPlayer.setLineVolume(0, (changes % 10) * 0.1); changes++; } return changes > 0 ? 1 : 0; }\n");
  Value(u"shared");
  ASSERT_TRUE(Kept());
  LFunctionObj* lives[2] = {Global(u"player"), Global(u"lines")};
  ASSERT_NE(lives[0], nullptr);
  ASSERT_NE(lives[1], nullptr);
  const LValue argument(LType(Kept()->m_class), Kept());
  const std::array<int64_t, 2> results = CallSideBySide(lives[0], lives[1], &argument, 1);
  EXPECT_EQ(results[0], 3000);
  EXPECT_EQ(results[1], 1);  // the changes overlapped the rounds
}

// sameGate(player, stream): whether a call on the stream takes the
// player's call gate.
void SameGateNative(LContext& context) {
  LNativeArguments arguments(context);
  auto player = Vantor::Binding::ResolveArg<MirelGL::MGLAudioPlayerInterface>(arguments);
  auto stream = Vantor::Binding::ResolveArg<MirelGL::MGLAudioInputStream>(arguments);
  namespace streams = Vantor::Binding::AudioStreams;
  Vantor::Binding::ReturnBoolean(context, player && stream &&
                                              streams::GateKeyOf(streams::KeyOf(stream.object)) ==
                                                  streams::PlayerKeyOf(*player));
}

// A released stream stays its player's until the player's next open or
// close (the engine's release frees nothing): its calls go on taking the
// player's gate, so a close on another thread still waits for its reads.
// Releasing another player's stream leaves that stream its own player's.
TEST_F(AudioScript, AReleasedStreamStillTakesItsPlayersGate) {
  m_vm->AddNativeFunction(u"sameGate", SameGateNative);
  Script(std::u16string(u"native boolean sameGate(Quillon4.AudioPlayer p, Quillon4.AudioInputStream s);\n"
                        u"Quillon4.AudioPlayer a; Quillon4.AudioPlayer b; Quillon4.AudioInputStream sa; Quillon4.AudioInputStream sb;\n"
                        u"long open() { a = new Quillon4.AudioPlayer(); b = new Quillon4.AudioPlayer();\n"
                        u"  if (!a.open(") +
         Quoted() + u", 0) || !b.open(" + Quoted() +
         u", 0)) return -1;\n"
         u"  sa = a.getAudioStream(); sb = b.getAudioStream(); return sameGate(a, sa) && sameGate(b, sb) ? 1 : 0; }\n"
         u"long releaseOwn() { a.releaseAudioStream(sa); return (sameGate(a, sa) ? 1 : 0) + sa.getAudioLength() * 10; }\n"
         u"long releaseOther() { a.releaseAudioStream(sb); return (sameGate(b, sb) ? 1 : 0) + (sameGate(a, sb) ? 10 : 0); }\n"
         u"long end() { a = null; b = null; sa = null; sb = null; return 0; }\n");
  ASSERT_EQ(Value(u"open"), 1);
  EXPECT_EQ(Value(u"releaseOwn"), 1 + int64_t(kFrames) * 10);
  EXPECT_EQ(Value(u"releaseOther"), 1);
  EXPECT_EQ(Value(u"end"), 0);
}

// Two threads each release the other player's stream into their own
// player, again and again: each call holds its own player's gate and
// takes the other's too, which the other thread holds in the other order.
// The gates are taken together (one backs off), so both threads end.
TEST_F(AudioScript, CrossedReleasesOnTwoThreadsBothEnd) {
  Script(std::u16string(u"class Shared { public Quillon4.AudioPlayer a; public Quillon4.AudioPlayer b;\n"
                        u"  public Quillon4.AudioInputStream sa; public Quillon4.AudioInputStream sb; }\n"
                        u"long shared() { Shared s = new Shared(); s.a = new Quillon4.AudioPlayer(); s.b = new Quillon4.AudioPlayer();\n"
                        u"  if (!s.a.open(") +
         Quoted() + u", 0) || !s.b.open(" + Quoted() +
         u", 0)) return -1;\n"
         u"  s.sa = s.a.getAudioStream(); s.sb = s.b.getAudioStream(); keep(s); return s.sa != null && s.sb != null ? 1 : 0; }\n"
         u"long intoA(Shared s) { for (int i = 0; i < 3000; i++) { s.a.releaseAudioStream(s.sb); s.sb.getAudioLength(); }\n"
         u"  return 3000; }\n"
         u"long intoB(Shared s) { for (int i = 0; i < 3000; i++) { s.b.releaseAudioStream(s.sa); s.sa.getAudioLength(); }\n"
         u"  return 3000; }\n");
  ASSERT_EQ(Value(u"shared"), 1);
  ASSERT_TRUE(Kept());
  LFunctionObj* const lives[2] = {Global(u"intoA"), Global(u"intoB")};
  ASSERT_NE(lives[0], nullptr);
  ASSERT_NE(lives[1], nullptr);
  const LValue argument(LType(Kept()->m_class), Kept());
  std::atomic<int32_t> ended{0};
  int64_t results[2] = {0, 0};
  std::thread threads[2];
  for (int t = 0; t < 2; t++)
    threads[t] = std::thread([&, t] {
      LContext context(m_vm);
      LContext::SetCurrent(&context);
      const LContext::CallResult run = context.SyncCallFunction(lives[t], &argument, 1);
      results[t] = run.exception ? -1 : int64_t(run.value.m_slot);
      LContext::SetCurrent(nullptr);
      ended++;
    });
  const bool bothEnded = test_support::Eventually("both crossed release loops to end", [&] { return ended.load() == 2; });
  if (!bothEnded) {
    // Deadlocked threads cannot be joined: stop here with the failure said.
    std::fprintf(stderr, "crossed releases deadlocked\n");
    std::abort();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(results[0], 3000);
  EXPECT_EQ(results[1], 3000);
}

// handOut(): the test's own player, handed out as a composer hands out its
// assets (the script object owns nothing; the reference clears when the
// test deletes the player).
MGLAudioPlayer*& HandedOutPlayer() {
  static MGLAudioPlayer* player = nullptr;
  return player;
}
void HandOutNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.AudioPlayer", HandedOutPlayer());
}

// A handed-out player whose owner frees it while releaseAudioStream waits
// at the player's gate: once let through, the call raises and never
// reaches the freed player; the released stream's own player is as before.
TEST_F(AudioScript, AHandedOutPlayerFreedWhileAReleaseWaitsAtItsGateRaises) {
  m_vm->AddNativeFunction(u"handOut", HandOutNative);
  HandedOutPlayer() = new MGLAudioPlayer;
  Script(std::u16string(u"native Quillon4.AudioPlayer handOut();\n"
                        u"Quillon4.AudioPlayer h; Quillon4.AudioPlayer b; Quillon4.AudioInputStream sb;\n"
                        u"long open() { h = handOut(); b = new Quillon4.AudioPlayer(); if (!b.open(") +
         Quoted() +
         u", 0)) return -1;\n"
         u"  sb = b.getAudioStream(); return h != null && sb != null ? 1 : 0; }\n"
         u"long release() { h.releaseAudioStream(sb); return 1; }\n"
         u"long length() { return sb.getAudioLength(); }\n"
         u"long end() { h = null; b = null; sb = null; return 0; }\n");
  ASSERT_EQ(Value(u"open"), 1);
  const void* key = Vantor::Binding::AudioStreams::PlayerKeyOf(*HandedOutPlayer());
  LFunctionObj* life = Global(u"release");
  ASSERT_NE(life, nullptr);
  EXPECT_EQ(RaisedWhileTheGateIsHeld(key, life, "the release to wait at the player's gate",
                                     [] {
                                       delete HandedOutPlayer();
                                       HandedOutPlayer() = nullptr;
                                     }),
            kNull);
  EXPECT_EQ(Vantor::Binding::CallGate::CallsOn(key), 0);
  EXPECT_EQ(Value(u"length"), kFrames);
  EXPECT_EQ(Value(u"end"), 0);
}

// A stream call whose wait for its player's gate would close a ring: the
// player's gate is held by a thread that waits for a gate this thread's
// outer call holds. The stream's call raises in place of running without
// the gate (it would race a close of the player), and the other thread
// goes on once this thread's outer call ends.
TEST_F(AudioScript, AStreamCallWhoseWaitWouldCloseARingRaises) {
  m_vm->AddNativeFunction(u"handOut", HandOutNative);
  HandedOutPlayer() = new MGLAudioPlayer;
  Script(std::u16string(u"native Quillon4.AudioPlayer handOut();\n"
                        u"Quillon4.AudioPlayer h; Quillon4.AudioInputStream s;\n"
                        u"long open() { h = handOut(); if (!h.open(") +
         Quoted() +
         u", 0)) return -1;\n"
         u"  s = h.getAudioStream(); return s != null ? 1 : 0; }\n"
         u"long length() { return s.getAudioLength(); }\n"
         u"long end() { h = null; s = null; return 0; }\n");
  ASSERT_EQ(Value(u"open"), 1);
  const void* player = Vantor::Binding::AudioStreams::PlayerKeyOf(*HandedOutPlayer());
  static const int outer = 0;
  auto held = std::make_unique<Vantor::Binding::CallGate>(&outer);
  std::atomic<bool> through{false};
  std::thread other([&] {
    Vantor::Binding::CallGate onPlayer(player);
    Vantor::Binding::CallGate onOuter(&outer);
    through = !onOuter.Refused();
  });
  ASSERT_TRUE(test_support::Eventually("the other thread to wait for the outer gate",
                                       [&] { return Vantor::Binding::CallGate::CallsOn(&outer) == 2; }));
  const uint64_t refusals = Vantor::Binding::CallGate::RefusalCount();
  EXPECT_EQ(Raised(u"length"), "Exception: the object is held by a call that waits for this thread's call");
  EXPECT_EQ(Vantor::Binding::CallGate::RefusalCount(), refusals + 1);
  held.reset();
  other.join();
  EXPECT_TRUE(through.load());
  EXPECT_EQ(Vantor::Binding::CallGate::CallsOn(player), 0);
  EXPECT_EQ(Value(u"length"), kFrames);
  EXPECT_EQ(Value(u"end"), 0);
  delete HandedOutPlayer();
  HandedOutPlayer() = nullptr;
}

// noteKey(s): records the gate key of a stream while it lives.
const void*& NotedStreamKey() {
  static const void* key = nullptr;
  return key;
}
void NoteKeyNative(LContext& context) {
  LNativeArguments arguments(context);
  auto stream = Vantor::Binding::ResolveArg<MirelGL::MGLAudioInputStream>(arguments);
  if (stream) NotedStreamKey() = Vantor::Binding::AudioStreams::KeyOf(stream.object);
}

// The stream-owner table holds the live streams only. A player's stream
// lives as long as the player's decoder (through closes and reopens), so
// over many rounds on one player the table keeps one entry and the engine
// heap its count; once the player is let go (inside the round or after
// it) the table is back to its size and the dead stream's address names
// no owner, so an object made there later takes its own gate.
TEST_F(AudioScript, TheStreamOwnerTableForgetsStreamsThatDied) {
  namespace streams = Vantor::Binding::AudioStreams;
  m_vm->AddNativeFunction(u"noteKey", NoteKeyNative);
  const struct {
    const char16_t* name;
    const char16_t* round;  // over the player p made for the row
    size_t live;            // the row's streams alive after its rounds
  } cases[] = {
      {u"releasedThenClosed",
       u"Quillon4.AudioInputStream s = p.getAudioStream(); noteKey(s); p.releaseAudioStream(s); p.close();", 1},
      {u"closed", u"noteKey(p.getAudioStream()); p.close();", 1},
      {u"reopened", u"noteKey(p.getAudioStream()); if (!p.open(PATH, 0)) return -1; p.close();", 1},
      {u"playerLetGo",
       u"Quillon4.AudioPlayer q = new Quillon4.AudioPlayer(); if (!q.open(PATH, 0)) return -1;\n"
       u"  Quillon4.AudioInputStream s = q.getAudioStream(); noteKey(s); q.releaseAudioStream(s); s = null; q = null;",
       0},
  };
  std::u16string source = u"native void noteKey(Quillon4.AudioInputStream s);\nQuillon4.AudioPlayer p;\n"
                          u"long make() { p = new Quillon4.AudioPlayer(); return 0; }\n"
                          u"long end() { p = null; return 0; }\n";
  for (const auto& c : cases) {
    std::u16string round = c.round;
    for (size_t at; (at = round.find(u"PATH")) != std::u16string::npos;) round.replace(at, 4, Quoted());
    source += std::u16string(u"long ") + c.name + u"(long n) { for (int i = 0; i < n; i++) {\n  if (!p.open(" +
              Quoted() + u", 0)) return -1;\n  " + round + u" }\n  return n; }\n";
  }
  Script(source);
  const size_t entries = streams::OwnerCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.name).ToMultiByte());
    ASSERT_EQ(Value(u"make"), 0);
    ASSERT_EQ(Value(c.name, 2), 2);  // the engine's first-use blocks
    EXPECT_EQ(streams::OwnerCount(), entries + c.live);
    const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    EXPECT_EQ(Value(c.name, 200), 200);
    EXPECT_EQ(streams::OwnerCount(), entries + c.live);
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
    EXPECT_EQ(Value(u"end"), 0);
    EXPECT_EQ(streams::OwnerCount(), entries);
    ASSERT_NE(NotedStreamKey(), nullptr);
    EXPECT_EQ(streams::GateKeyOf(NotedStreamKey()), NotedStreamKey());
    NotedStreamKey() = nullptr;
  }
}

// Played through SDL's disk driver at full volume, the file's samples
// reach the device unchanged and in order.
class AudioDiskScript : public AudioScript {
 protected:
  std::vector<int16_t> Recorded() {
    MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();  // the last block reaches the file
    std::ifstream file(m_output, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
  std::string m_output = m_dir.Path() + "/device.raw";
  ScopedEnv m_disk{"SDL_AUDIODRIVER", "disk"};
  ScopedEnv m_file{"SDL_DISKAUDIOFILE", m_output};
};

TEST_F(AudioDiskScript, APcmFilePlaysItsSamples) {
  m_path = m_dir.Path() + "/cd.wav";
  wave_test::WriteFile(m_path, wave_test::Pcm(2, 44100, 16, 8820 * kFrameBytes));
  Script(u"Quillon4.AudioPlayer p;\n"
         u"long play() { p = new Quillon4.AudioPlayer(); if (!p.open(" + Quoted() + u", 0)) return -1;\n"
         u"  return p.play(0) ? 1 : 0; }\n"
         u"long playing() { return p.isPlaying() ? 1 : 0; }\n"
         u"long end() { p = null; return 0; }\n");
  ASSERT_EQ(Value(u"play"), 1);
  EXPECT_TRUE(test_support::Eventually("the file to play to its end", [&] { return Value(u"playing") == 0; }));
  const wave_test::Bytes bytes = wave_test::Samples(8820 * kFrameBytes);
  std::vector<int16_t> expected(bytes.size() / 2);
  std::memcpy(expected.data(), bytes.data(), bytes.size());
  // The device writes what it was given to its file as it plays it.
  EXPECT_TRUE(test_support::Eventually("the samples to reach the device's file", [&] {
    std::ifstream file(m_output, std::ios::binary);
    std::vector<char> written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(written.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), written.data(), samples.size() * 2);
    return std::search(samples.begin(), samples.end(), expected.begin(), expected.end()) != samples.end();
  }));
  EXPECT_EQ(Value(u"end"), 0);
  const std::vector<int16_t> recorded = Recorded();
  auto at = std::search(recorded.begin(), recorded.end(), expected.begin(), expected.end());
  ASSERT_NE(at, recorded.end()) << recorded.size() << " samples recorded";
  EXPECT_EQ((at - recorded.begin()) % 2, 0);
}

}  // namespace
}  // namespace VantorCompilerTest
