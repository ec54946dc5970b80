// "MovieSprite" without a movie and with a short clip played through the
// landed media player (dummy audio driver).
#include "kavren/natives/sprite/ks_movie_sprite_class.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "sprite_test_support.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tests/mirelgl/mzi_test_movie.h"

using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLSpriteMovie;

namespace {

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

}  // namespace
