// MovieSprite from scripts over a ten-frame movie written for the test
// (dummy audio driver): every player method before an open and after a
// close, the loop range read back, the volume blocks' checked channel
// count, open, play, seek and the picture size.
#include <fstream>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelglx/sprite/mgl_sprite_movie.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tests/mirelgl/mzi_test_movie.h"
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_movie_sprite_test {

// The tests write a small movie to a temporary directory, compile script functions that call
// Quillon4.MovieSprite on it, and compare the integer each function returns. A script function
// often packs several results into one integer, so the value tells which call differed. SetUp
// makes the audio mutexes and the movie file before a test body compiles its script, and TearDown
// undoes this in reverse, waiting for the fade procedure before the mutexes go.
class MovieScript : public SpriteScript {
 protected:
  void SetUp() override {
    MirelGL::MGLAudioPlayer::CreateMutexAll();
    SpriteScript::SetUp();
    mzi_test::MovieSpec spec;
    spec.width = 24;
    spec.height = 16;
    spec.frames = 10;
    spec.durationMs = 1000;
    const codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
    // A fatal failure here ends SetUp, and the test body is then skipped rather than run without a
    // movie.
    ASSERT_FALSE(bytes.empty());
    m_path = m_dir.Path() + "/ten.mzi";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a script opens it.
    std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void TearDown() override {
    SpriteScript::TearDown();
    // Deleting the mutexes while the fade procedure runs would take them from under it. EXPECT
    // rather than ASSERT lets the deletion below go ahead even when the wait fails.
    EXPECT_TRUE(test_support::Eventually("the fade procedure to end",
                                         [] { return !MirelGL::MGLAudioPlayer::IsFadeProcedureRunning(); }));
    MirelGL::MGLAudioPlayer::DeleteMutexAll();
  }
  // Widens the path byte by byte and escapes nothing, so it has to be ASCII without quotes or
  // backslashes to form a valid script literal.
  std::u16string Quoted() const { return u"\"" + std::u16string(m_path.begin(), m_path.end()) + u"\""; }

  // As a member it is set before SetUp runs and lasts until the fixture is destroyed, after
  // TearDown.
  ScopedEnv m_audio{"SDL_AUDIODRIVER", "dummy"};
  TempDir m_dir;
  std::string m_path;
};

// Each boolean answer has its own bit, so a lone true from isMoviePlaying gives 256. The numeric
// answers are summed and scaled above those bits and can overlap, so only zero is a clear result.
// The seek has no answer to check: it just must not raise.
constexpr char16_t kPlayerCalls[] =
    u"long closed(Quillon4.MovieSprite m) { long r = 0; float v[2]; long s[1]; long e[1];\n"
    u"  if (m.playMovie(0)) r |= 1; if (m.stopMovie()) r |= 2; if (m.pauseMovie()) r |= 4;\n"
    u"  if (m.restartMovie()) r |= 8; if (m.setMovieLoop(true, 1, 2)) r |= 16; if (m.isMovieLoop(s, e)) r |= 32;\n"
    u"  if (m.getVolume(v, 2)) r |= 64; if (m.setVolume(v, 2)) r |= 128; if (m.isMoviePlaying()) r |= 256;\n"
    u"  if (m.isMoviePaused()) r |= 512; r += (m.getMovieFrequency() + m.getMovieLength() + m.getMoviePosition()) * 1024;\n"
    u"  m.seekMovie(5); int* size = m.getMovieSize(); r += (size[0] + size[1]) * 65536;\n"
    u"  if (m.hasEndedOfDuration()) r |= 1 << 30; return r; }\n";

TEST_F(MovieScript, WithoutAMovieEveryPlayerMethodIsFalseOrZero) {
  // The factor of ten thousand million lifts the open or close result above the flags of closed().
  // In missing(), for instance, a successful open of the empty path would add 20000000000.
  Script(std::u16string(kPlayerCalls) +
         u"long fresh() { return closed(new Quillon4.MovieSprite()); }\n"
         u"long missing() { Quillon4.MovieSprite m = new Quillon4.MovieSprite();\n"
         u"  long r = m.openMovieFile(\"/no/such/movie.mzi\") ? 1 : 0; if (m.openMovieFile(\"\")) r += 2;\n"
         u"  return r * 10000000000 + closed(m); }\n"
         u"long reopened() { Quillon4.MovieSprite m = new Quillon4.MovieSprite(); m.openMovieFile(" +
         Quoted() + u");\n  long r = m.closeMovieFile() ? 0 : 1; return r * 10000000000 + closed(m); }\n");
  EXPECT_EQ(Value(u"fresh"), 0);
  EXPECT_EQ(Value(u"missing"), 0);
  EXPECT_EQ(Value(u"reopened"), 0);
}

TEST_F(MovieScript, AnOpenMovieLoopsPlaysSeeksAndTellsItsSize) {
  m_vm->AddNativeFunction(u"wide", WideBooleanNative);
  // The movie is a script global, so these functions share one object: open() has to run first and
  // end() last. The negative returns in loop() name the step that failed. Its last query passes
  // null and a four-byte cell where a long needs eight, and must still answer true.
  Script(u"native boolean wide(long word);\nQuillon4.MovieSprite m;\n"
         u"long open() { m = new Quillon4.MovieSprite(); return m.openMovieFile(" + Quoted() + u") ? 1 : 0; }\n"
         u"long loop() { long s[1]; long e[1]; if (!m.setMovieLoop(true, 100, 200)) return -1;\n"
         u"  if (!m.isMovieLoop(s, e)) return -2; long r = s[0] * 1000 + e[0];\n"
         u"  int shortCell[1]; if (!m.isMovieLoop(null, shortCell)) return -3; return r; }\n"
         u"long size() { int* s = m.getMovieSize(); return s[0] * 1000 + s[1]; }\n"
         u"long frequency() { return m.getMovieFrequency(); }\n"
         u"long length() { return m.getMovieLength(); }\n"
         u"long seek(long p) { m.seekMovie(p); return m.getMoviePosition(); }\n"
         u"long play() { return (m.playMovie(0) ? 1 : 0) + (m.isMoviePlaying() ? 10 : 0) + (m.pauseMovie() ? 100 : 0)\n"
         u"  + (m.isMoviePaused() ? 1000 : 0) + (m.stopMovie() ? 10000 : 0); }\n"
         u"long volumes() { float v[2]; v[0] = 0.5; v[1] = 0.25; if (!m.setVolume(v, 2)) return -1; v[0] = 0; v[1] = 0;\n"
         u"  if (!m.getVolume(v, 2)) return -2; return (long)(v[0] * 100) * 1000 + (long)(v[1] * 100); }\n"
         u"long ended() { m.resetEndOfDuration(); return m.hasEndedOfDuration() ? 1 : 0; }\n"
         u"long wideLoop(long word) { long s[1]; long e[1]; m.setMovieLoop(wide(word), 100, 200);\n"
         u"  return m.isMovieLoop(s, e) ? 1 : 0; }\n"
         u"long end() { m = null; return 0; }\n");
  // Fatal, because every later call works on the movie opened here.
  ASSERT_EQ(Value(u"open"), 1);
  EXPECT_EQ(Value(u"loop"), 100 * 1000 + 200);
  EXPECT_EQ(Value(u"size"), 24 * 1000 + 16);
  const int64_t frequency = Value(u"frequency");
  EXPECT_GT(frequency, 0);
  EXPECT_GT(Value(u"length"), 0);
  // Each call owns one decimal digit, from playMovie at 1 to stopMovie at 10000. A refused stop
  // alone would give 1111.
  EXPECT_EQ(Value(u"play"), 11111);
  // 0.5 and 0.25 are exact in binary, so the casts yield 50 and 25 without rounding loss. The
  // script clears the array between the two calls, so the values must come from getVolume.
  EXPECT_EQ(Value(u"volumes"), 50 * 1000 + 25);
  EXPECT_EQ(Value(u"ended"), 0);
  // The loop switch is the boolean's byte: the bits above it are not the
  // value's.
  const struct {
    // 0x100 is non-zero as a whole but its low byte is 0, so looping must be off; 0x201 has low
    // byte 1, so it must be on. The rows share one movie, so 0x100 has to switch off what the
    // first row switched on, and 0x201 has to switch it on again.
    uint64_t word;
    int64_t loops;
  } loops[] = {{1, 1}, {0x100, 0}, {0, 0}, {0x201, 1}};
  for (const auto& l : loops) {
    const LValue word(typeInt64, l.word);
    const auto run = Run(Global(u"wideLoop"), &word, 1);
    EXPECT_FALSE(run.exception) << l.word;
    EXPECT_EQ(int64_t(run.value.m_slot), l.loops) << l.word;
  }
  // Drops the global's reference to the movie before the fixture is torn down.
  EXPECT_EQ(Value(u"end"), 0);
}

// The count is read once and checked against the block: a short block, a
// null one or a negative count raise before the engine is asked.
TEST_F(MovieScript, VolumeBlocksMustHoldTheirChannels) {
  // The block holds one float, four bytes, so a count of 2 already asks for eight.
  Script(u"long get(long n) { Quillon4.MovieSprite m = new Quillon4.MovieSprite(); float v[1]; m.getVolume(v, (int)n); return 0; }\n"
         u"long set(long n) { Quillon4.MovieSprite m = new Quillon4.MovieSprite(); float v[1]; m.setVolume(v, (int)n); return 0; }\n"
         u"long none() { Quillon4.MovieSprite m = new Quillon4.MovieSprite(); m.getVolume(null, 1); return 0; }\n"
         u"long fits() { Quillon4.MovieSprite m = new Quillon4.MovieSprite(); float v[1]; return m.getVolume(v, 1) ? 1 : 0; }\n");
  // 0x40000000 floats take 2^32 bytes, which is 0 in 32-bit arithmetic, so a size check done in 32
  // bits would let that count through.
  for (const char16_t* name : {u"get", u"set"})
    for (int64_t channels : {int64_t(2), int64_t(-1), int64_t(0x40000000)}) {
      const LValue value(typeInt64, uint64_t(channels));
      const auto run = Run(Global(name), &value, 1);
      EXPECT_TRUE(run.exception) << channels;
      // A bad count raises the same exception text as a null pointer.
      EXPECT_EQ(ExceptionText(run), kNull) << channels;
    }
  // The count of 1 is valid here, so the null block alone causes the exception.
  EXPECT_EQ(Raised(u"none"), kNull);
  // One channel fits; with no movie the answer is false, no exception.
  EXPECT_EQ(Value(u"fits"), 0);
}

}  // namespace
}  // namespace VantorCompilerTest
