// "MovieSprite" without a movie and with a short clip played through the
// landed media player (dummy audio driver).
#include "kavren/natives/sprite/ks_movie_sprite_class.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "sprite_test_support.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tests/mirelgl/mzi_test_movie.h"


namespace ks_movie_sprite_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLSpriteMovie;

class MovieSpriteTest : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  void SetUp() override {
    MirelGL::MGLAudioPlayer::CreateMutexAll();
    SpriteMachineTest::SetUp();
    ASSERT_TRUE(Keep(u"mv", u"return new MovieSprite();"));
    movie = EngineOf<MGLSpriteMovie>(u"mv");
    ASSERT_NE(movie, nullptr);
  }
  void TearDown() override {
    Forget(u"mv");
    EXPECT_TRUE(test_support::Eventually("the fade procedure to end",
                                         [] { return !MirelGL::MGLAudioPlayer::IsFadeProcedureRunning(); }));
    SpriteMachineTest::TearDown();
    MirelGL::MGLAudioPlayer::DeleteMutexAll();
  }
  // A clip of a fifth of a second, four frames; its path as a script literal.
  std::u16string WriteClip() {
    mzi_test::MovieSpec clip;
    clip.width = 24;
    clip.height = 16;
    clip.frames = 4;
    clip.durationMs = 200;
    const auto bytes = mzi_test::WriteMovie(clip);
    const std::string path = dir.Path() + "/short.mzi";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return u"\"" + std::u16string(path.begin(), path.end()) + u"\"";
  }

  // The clip's bytes cut to size and with a byte flipped at flip (none
  // for a negative flip); its path as a script literal.
  std::u16string WriteDamagedClip(const char* name, size_t size, long flip) {
    mzi_test::MovieSpec clip;
    clip.width = 24;
    clip.height = 16;
    clip.frames = 4;
    clip.durationMs = 200;
    auto bytes = mzi_test::WriteMovie(clip);
    if (size < bytes.size()) bytes.resize(size);
    if (flip >= 0 && static_cast<size_t>(flip) < bytes.size()) bytes[static_cast<size_t>(flip)] ^= 0xFF;
    const std::string path = dir.Path() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return u"\"" + std::u16string(path.begin(), path.end()) + u"\"";
  }

  ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
  TempDir dir;
  MGLSpriteMovie* movie = nullptr;
};

TEST_F(MovieSpriteTest, WithoutAMovieEverythingAnswersFalseOrZero) {
  const ScriptCase cases[] = {
      {u"return \"\" + mv.playMovie() + mv.stopMovie() + mv.pauseMovie() + mv.restartMovie() + "
       u"mv.setMovieLoop() + mv.isMoviePlaying() + mv.isMoviePaused() + mv.hasEndedOfDuration();",
       u"falsefalsefalsefalsefalsefalsefalsefalse"},
      {u"return \"\" + mv.getMovieLength() + mv.getMoviePosition() + mv.getMovieFrequency() + "
       u"mv.getMovieSize().w + mv.getMovieSize().h;",
       u"00000"},
      {u"var v = new float[2]; return \"\" + mv.getVolume(v, 2) + mv.setVolume(v, 2) + mv.setVolumeLine(3);",
       u"falsefalsenull"},
      {u"return \"\" + mv.closeMovieFile() + mv.openMovieFile(\"/no/such.mzi\") + MovieSprite.playDrawDirect;",
       u"truefalse1"},
  };
  ExpectResults(cases, RowCount(cases));
  EXPECT_EQ(Run(u"mv.seekMovie(5); mv.resetEndOfDuration(); return 1;"), u"1");
}

TEST_F(MovieSpriteTest, AClipPlaysAndReportsItsEnd) {
  const std::u16string clip = WriteClip();
  ASSERT_EQ(Run((u"return mv.openMovieFile(" + clip + u");").c_str()), u"true");
  const ScriptCase cases[] = {
      {u"var s = mv.getMovieSize(); return \"\" + s.w + \",\" + s.h + \",\" + (mv.getMovieLength() > 0);",
       u"24,16,true"},
      // Channel counts: none reads nothing, out of range answers false.
      {u"var v = new float[2]; v[0] = 5; var ok = mv.getVolume(v, 0); return \"\" + ok + v[0];", u"true5"},
      {u"var v = new float[2]; return \"\" + mv.getVolume(v, -1) + mv.getVolume(v, 257) + mv.setVolume(v, -1);",
       u"falsefalsefalse"},
      // A short array reads as 0 past its end.
      {u"var v = new float[1]; v[0] = 0.5; return \"\" + mv.setVolume(v, 2);", u"true"},
  };
  ExpectResults(cases, RowCount(cases));
  // The draw-direct bit chooses the view mode until a play without it.
  EXPECT_EQ(Run(u"return mv.playMovie(MovieSprite.playDrawDirect);"), u"true");
  EXPECT_TRUE(movie->IsDirectDraw());
  EXPECT_EQ(Run(u"return \"\" + mv.pauseMovie() + mv.isMoviePaused() + mv.restartMovie();"), u"truetruetrue");
  EXPECT_TRUE(movie->IsDirectDraw());
  EXPECT_EQ(Run(u"return \"\" + mv.stopMovie() + mv.playMovie();"), u"truetrue");
  EXPECT_FALSE(movie->IsDirectDraw());
  // The end flag stays set until reset or the next play.
  EXPECT_TRUE(test_support::Eventually("the clip to end", [&] { return movie->HasEndedOfDuration(); }));
  EXPECT_EQ(Run(u"return mv.hasEndedOfDuration();"), u"true");
  EXPECT_EQ(Run(u"mv.resetEndOfDuration(); return mv.hasEndedOfDuration();"), u"false");
  EXPECT_EQ(Run(u"return mv.closeMovieFile();"), u"true");
  EXPECT_EQ(Run(u"return mv.isMoviePlaying();"), u"false");
}

// Truncated and corrupt clips open or refuse, and whatever opened plays,
// seeks and closes without harm; a second open replaces the first.
TEST_F(MovieSpriteTest, DamagedClipsOpenOrRefuseAndNeverHarm) {
  const size_t whole = static_cast<size_t>(-1);
  const struct {
    const char* name;
    size_t size;
    long flip;
  } clips[] = {
      {"empty.mzi", 0, -1},   {"four.mzi", 4, -1},    {"head.mzi", 24, -1},  {"half.mzi", 300, -1},
      {"short1.mzi", whole, -1}, {"magic.mzi", whole, 0}, {"count.mzi", whole, 12}, {"mid.mzi", whole, 200},
  };
  for (const auto& c : clips) {
    SCOPED_TRACE(c.name);
    size_t size = c.size;
    if (size == whole && c.flip < 0) {
      mzi_test::MovieSpec spec;
      spec.width = 24;
      spec.height = 16;
      spec.frames = 4;
      spec.durationMs = 200;
      size = mzi_test::WriteMovie(spec).size() - 1;
    }
    const std::u16string clip = WriteDamagedClip(c.name, size, c.flip);
    const std::u16string run = u"var ok = mv.openMovieFile(" + clip + u"); var p = mv.playMovie(); mv.seekMovie(1 << 40); "
                               u"mv.seekMovie(-5); var v = new float[3]; mv.getVolume(v, 3); mv.setVolume(v, 3); "
                               u"return \"\" + (ok || !p) + mv.stopMovie() + mv.closeMovieFile();";
    const std::u16string got = Run(run.c_str());
    EXPECT_TRUE(got == u"truetruetrue" || got == u"truefalsetrue") << std::string(got.begin(), got.end());
    EXPECT_EQ(Run(u"return mv.isMoviePlaying();"), u"false");
  }
  // A second open while the first plays.
  const std::u16string clip = WriteClip();
  const std::u16string twice = u"mv.openMovieFile(" + clip + u"); mv.playMovie(); return \"\" + mv.openMovieFile(" +
                               clip + u") + mv.playMovie() + mv.closeMovieFile();";
  EXPECT_EQ(Run(twice.c_str()), u"truetruetrue");
}

// Play, stop, pause, seek and close from a second thread while scripts do
// the same and the volume is read with odd channel counts.
TEST_F(MovieSpriteTest, PlayAndStopFromTwoThreads) {
  const std::u16string clip = WriteClip();
  ASSERT_EQ(Run((u"return mv.openMovieFile(" + clip + u");").c_str()), u"true");
  std::atomic<bool> stop{false};
  std::thread other([&] {
    float volumes[3] = {};
    for (int i = 0; !stop.load(std::memory_order_acquire); ++i) {
      switch (i % 5) {
        case 0: movie->PlayMovie(0); break;
        case 1: movie->PauseMovie(); break;
        case 2: movie->SeekMovie(i); break;
        case 3: movie->GetVolume(volumes, 3); break;
        default: movie->StopMovie(); break;
      }
    }
  });
  const std::u16string reopen = u"mv.closeMovieFile(); return mv.openMovieFile(" + clip + u") ? 1 : 1;";
  const char16_t* steps[] = {u"mv.playMovie(); return 1;", u"mv.stopMovie(); return 1;",
                             u"var v = new float[5]; mv.getVolume(v, 5); mv.setVolume(v, 1); return 1;",
                             u"mv.restartMovie(); mv.getMoviePosition(); return 1;", reopen.c_str()};
  for (int i = 0; i < 150; ++i) EXPECT_EQ(Run(steps[i % 5]), u"1");
  stop.store(true, std::memory_order_release);
  other.join();
  EXPECT_EQ(Run(u"return \"\" + mv.closeMovieFile() + mv.isMoviePlaying();"), u"truefalse");
}

// A machine reset while its movies play, twice over: the scripts' sprites
// go with their players and playback threads, and the next machine plays.
TEST_F(MovieSpriteTest, AMachineResetWhileItsMoviesPlay) {
  const std::u16string clip = WriteClip();
  for (int round = 0; round < 2; ++round) {
    auto* machine = new Kavren::KSVirtualMachine;
    machine->Initialize(-1);
    auto* context = new Kavren::KSContext(machine, nullptr);
    const std::u16string play = u"var a = new MovieSprite(); a.openMovieFile(" + clip + u"); a.setMovieLoop(true); "
                                u"var b = new MovieSprite(); b.openMovieFile(" + clip + u"); "
                                u"return \"\" + a.playMovie() + b.playMovie() + b.pauseMovie();";
    EXPECT_EQ(kavren_test::RunScript(context, play.c_str()), u"truetruetrue");
    machine->Reset();
    delete context;
    Kavren::KSObject::ReleaseWithoutContext(machine);
  }
  EXPECT_EQ(Run((u"return \"\" + mv.openMovieFile(" + clip + u") + mv.playMovie();").c_str()), u"truetrue");
}

}  // namespace
