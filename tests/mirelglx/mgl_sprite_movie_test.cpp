// The movie sprite over the engine's media player and a 10-frame MZI movie:
// playback forwarding, the video view, frames, painting, the stream form
// with its restored playback state, copies and the sprite lock around
// stopping.
#include "common/mirelglx/sprite/mgl_sprite_movie.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_mzi_media_player.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tests/mirelgl/mzi_test_movie.h"
#include "tests/mirelglx/ten_frame_movie_test.h"
#include "tests/mirelglx/recording_paint_context.h"

namespace MirelGL {
namespace mgl_sprite_movie_test {

using test::RecordingPaintContext;
using test_support::Eventually;
using test_support::MemoryFile;

// The engine's MZI player, recording the views it is given.
class ViewRecordingPlayer : public MGLMZIMediaPlayer {
 public:
  // The fourth argument of SetVideoView, flags2, is passed on to the real player but not kept
  // here, so `flags` always means the third one.
  struct View {
    MGLAbstractWindow* window;
    MGLImageRect rect;
    uint32_t flags;
  };
  int32_t SetVideoView(MGLAbstractWindow* window, const MGLImageRect* view, uint32_t viewFlags,
                       uint32_t flags2) override {
    {
      // The recorder's lock covers only the push and is given up before the engine's SetVideoView
      // runs. A view can also come from the player's frame notification, so the list has to be
      // guarded against the test's own reads.
      std::lock_guard<std::mutex> hold(lock);
      views.push_back({window, view ? *view : MGLImageRect(), viewFlags});
    }
    return MGLMZIMediaPlayer::SetVideoView(window, view, viewFlags, flags2);
  }
  size_t ViewCount() {
    std::lock_guard<std::mutex> hold(lock);
    return views.size();
  }
  View LastView() {
    // Returns a copy, so the caller can look at it after the lock is gone. back() needs at least
    // one entry: check ViewCount() first.
    std::lock_guard<std::mutex> hold(lock);
    return views.back();
  }
  std::mutex lock;
  std::vector<View> views;
};

class SpriteMovieTest : public sprite_test::TenFrameMovieTest {
 protected:
  // Swaps the sprite's concrete player for a recording one over the same
  // movie, listening as the sprite's did.
  static ViewRecordingPlayer* Record(MGLSpriteMovie& movie) {
    // No test deletes the recorder. It is handed to the movie's player by AttachPlayer, and the
    // callers use the returned pointer only while the sprite is still there.
    auto* recorder = new ViewRecordingPlayer;
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which does not compile in a
    // function that returns a pointer.
    EXPECT_EQ(recorder->Open(Path().c_str(), 0, nullptr), 0);
    movie.GetPlayer()->AttachPlayer(recorder, true);
    recorder->SetNotificationListener(&movie);
    return recorder;
  }
};

// With no player the forwarded calls answer 1, the failure code, and the getters answer zero,
// false or an empty size.
TEST_F(SpriteMovieTest, WithoutAPlayerEveryOperationFails) {
  MGLSpriteMovie movie;
  float volumes[2] = {};
  EXPECT_EQ(movie.PlayMovie(0), 1);
  EXPECT_EQ(movie.StopMovie(), 1);
  EXPECT_EQ(movie.PauseMovie(), 1);
  EXPECT_EQ(movie.RestartMovie(), 1);
  EXPECT_EQ(movie.SetMovieLoop(true), 1);
  EXPECT_EQ(movie.SetVolume(volumes, 2), 1);
  EXPECT_EQ(movie.GetVolume(volumes, 2), 1);
  EXPECT_EQ(movie.SetVolumeLine(4), 1);
  EXPECT_EQ(movie.ResetVolumeLines(), 1);
  EXPECT_FALSE(movie.IsMoviePlaying());
  EXPECT_FALSE(movie.IsMoviePaused());
  EXPECT_EQ(movie.GetMovieFrequency(), 0u);
  EXPECT_EQ(movie.GetMovieLength(), 0);
  EXPECT_EQ(movie.GetMoviePosition(), 0);
  // These two have no result to check; they only have to return when there is no player to forward
  // to.
  movie.SeekMovie(100);
  movie.UpdateVideoView();
  EXPECT_EQ(movie.GetMovieSize(), MGLSize());
  // Closing is the exception among the failing calls: with nothing open it still reports 0.
  EXPECT_EQ(movie.CloseMovieFile(), 0);
  EXPECT_STREQ(movie.GetScriptBaseName(), "MovieSprite");
  EXPECT_STREQ(movie.GetScriptClassName(), "Quillon4.MovieSprite");
  // A missing file, a null path and an empty one must all fail and leave neither a player nor a
  // remembered path behind.
  EXPECT_NE(movie.OpenMovieFile(u"/no/such/movie.mzi"), 0);
  EXPECT_NE(movie.OpenMovieFile(nullptr), 0);
  EXPECT_NE(movie.OpenMovieFile(u""), 0);
  EXPECT_EQ(movie.GetPlayer(), nullptr);
  EXPECT_TRUE(movie.GetMoviePath().IsEmpty());
}

TEST_F(SpriteMovieTest, OpensAndClosesTheMovie) {
  MGLSpriteMovie movie;
  ASSERT_EQ(movie.OpenMovieFile(Path().c_str()), 0);
  ASSERT_NE(movie.GetPlayer(), nullptr);
  EXPECT_EQ(movie.GetMovieSize(), MGLSize(24, 16));
  // 1000 units at 1000 units per second is one second for ten frames, so a frame comes about every
  // 100 ms. The sleeps, seeks and tolerances in the tests below are chosen against that.
  EXPECT_EQ(movie.GetMovieLength(), 1000);
  EXPECT_EQ(movie.GetMovieFrequency(), 1000u);
  EXPECT_EQ(movie.SetMovieLoop(true, 200, 700), 0);
  int64_t start = 0, end = 0;
  EXPECT_TRUE(movie.IsMovieLoop(&start, &end));
  EXPECT_EQ(start, 200);
  EXPECT_EQ(end, 700);
  MGLImageRect r;
  ASSERT_TRUE(movie.GetRectangle(&r));
  // GetRectangle gives the last column and row, not the size: a 24 x 16 movie at the origin ends
  // at 23, 15. The view rectangles checked further down use the same type but carry 24 and 16
  // themselves.
  EXPECT_EQ(r.w, 23);
  EXPECT_EQ(r.h, 15);
  EXPECT_EQ(movie.CloseMovieFile(), 0);
  EXPECT_EQ(movie.GetPlayer(), nullptr);
  // The loop range goes with the player. Both out pointers may be null when only the yes or no is
  // wanted.
  EXPECT_FALSE(movie.IsMovieLoop(nullptr, nullptr));
  EXPECT_TRUE(movie.GetMoviePath().IsEmpty());
  EXPECT_EQ(movie.GetMovieSize(), MGLSize());
}

TEST_F(SpriteMovieTest, PlayFlagsChooseTheViewFlagsAndNoWindowGivesANullWindow) {
  struct Case {
    int64_t flags;
    uint32_t viewFlags;
  };
  // Bit 0 of the play flags decides. Set, as in 1 and 3, it gives view flags 0; clear, as in 0, it
  // gives 2. The case 3 shows that bit 1 makes no difference.
  for (const Case& c : {Case{1, 0}, Case{0, 2}, Case{3, 0}}) {
    MGLSpriteMovie movie;
    movie.SetPosition(5, 7);
    ASSERT_EQ(movie.OpenMovieFile(Path().c_str()), 0);
    ViewRecordingPlayer* player = Record(movie);
    EXPECT_EQ(movie.PlayMovie(c.flags), 0);
    ASSERT_GE(player->ViewCount(), 1u);
    const ViewRecordingPlayer::View v = player->views.front();
    EXPECT_EQ(v.flags, c.viewFlags) << c.flags;
    EXPECT_EQ(v.window, nullptr);
    EXPECT_EQ(movie.GetHostWindowSprite(), nullptr);
    // The view is the sprite's position followed by the movie's size, not a right and bottom edge.
    EXPECT_EQ(v.rect, MGLImageRect(5, 7, 24, 16));
    EXPECT_EQ(movie.StopMovie(), 0);
  }
}

TEST_F(SpriteMovieTest, AFrameAfterAMoveUpdatesTheViewAndAStillOneDoesNot) {
  MGLWindowSprite window;
  auto movie = std::make_unique<MGLSpriteMovie>();
  movie->SetPosition(10, 20);
  window.AddChild(movie.get());
  ASSERT_EQ(movie->OpenMovieFile(Path().c_str()), 0);
  ViewRecordingPlayer* player = Record(*movie);
  movie->UpdateVideoView();
  ASSERT_EQ(player->ViewCount(), 1u);
  EXPECT_EQ(movie->GetHostWindowSprite(), &window);
  EXPECT_EQ(player->LastView().window, window.GetWindow());
  EXPECT_EQ(player->LastView().rect, MGLImageRect(10, 20, 24, 16));
  // The notification is called by hand and the movie is never played, so no playback frame can add
  // a view and the counts are exact. The sprite has not moved since UpdateVideoView, so the count
  // stays at 1; after the move from x = 10 to 20 it becomes 2.
  movie->OnUpdateFrame(player);
  EXPECT_EQ(player->ViewCount(), 1u);
  movie->SetPosition(20, 20);
  movie->OnUpdateFrame(player);
  ASSERT_EQ(player->ViewCount(), 2u);
  EXPECT_EQ(player->LastView().rect, MGLImageRect(20, 20, 24, 16));
  EXPECT_EQ(movie->GetVideoView(), MGLImageRect(20, 20, 24, 16));
  // Every frame repaints the sprite's area.
  EXPECT_NE(window.GetUpdateState(), 0);
  // The unique_ptr owns the movie, not the window, so the two are separated before either is
  // destroyed.
  window.DetachChild(movie.get());
}

TEST_F(SpriteMovieTest, TheEndOfTheMovieIsHeardAndClearedByPlay) {
  MGLSpriteMovie movie;
  ASSERT_EQ(movie.OpenMovieFile(Path().c_str()), 0);
  // Starting at 850 of 1000 leaves about 150 ms to play, so the end arrives without waiting for
  // the whole movie.
  movie.SeekMovie(850);
  ASSERT_EQ(movie.PlayMovie(0), 0);
  EXPECT_TRUE(Eventually("the end of the movie", [&] { return movie.HasEndedOfDuration(); }));
  EXPECT_EQ(movie.StopMovie(), 0);
  // The reset comes after the stop: a movie still running could report its end again between the
  // reset and the check.
  movie.ResetEndOfDuration();
  EXPECT_FALSE(movie.HasEndedOfDuration());
}

TEST_F(SpriteMovieTest, PaintDrawsTheFrameInsideItsOwnTransformation) {
  MGLSpriteMovie movie;
  movie.SetPosition(3, 4);
  movie.SetTransparency(64);
  ASSERT_EQ(movie.OpenMovieFile(Path().c_str()), 0);
  RecordingPaintContext ctx;
  // The movie is open but was never played, and there is still a frame to draw.
  movie.Paint(&ctx, nullptr, -1);
  using K = RecordingPaintContext::Kind;
  std::vector<K> kinds;
  for (const auto& e : ctx.events) kinds.push_back(e.kind);
  // An ASSERT, because the lines below index the first four events. They must come in this order:
  // the transformation is pushed and filled in before the frame is drawn, and popped after it, so
  // that it does not leak into what is painted next.
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(kinds[0], K::kPush);
  EXPECT_EQ(kinds[1], K::kAppend);
  EXPECT_EQ(ctx.events[1].transparency, 64);
  // a13 is the horizontal shift, here the x of SetPosition(3, 4).
  EXPECT_EQ(ctx.events[1].affine.a13, 3.0);
  EXPECT_EQ(kinds[2], K::kDraw);
  EXPECT_EQ(kinds[3], K::kPop);
  // Without a movie only the sprite's own painting is left.
  movie.CloseMovieFile();
  RecordingPaintContext plain;
  movie.Paint(&plain, nullptr, -1);
  EXPECT_TRUE(plain.Of(K::kDraw).empty());
}

std::vector<uint8_t> SpriteData(MGLSprite& sprite) {
  MemoryFile file;
  // The qualified call goes past the movie sprite's override and writes only the base sprite's
  // part. Its length tells the tests where the movie's own tail begins.
  EXPECT_EQ(sprite.MGLSprite::WriteData(&file), 0);
  return file.Contents();
}

TEST_F(SpriteMovieTest, SavingWithoutAPlayerWritesTheGoldenTail) {
  MGLSpriteMovie movie;
  MemoryFile file;
  ASSERT_EQ(movie.WriteData(&file), 0);
  std::vector<uint8_t> bytes = file.Contents();
  const std::vector<uint8_t> base = SpriteData(movie);
  // The tail is 20 bytes, then eight groups of 4, then 16 more: 20 + 32 + 16 = 68. The size has to
  // be settled first, since the comparison below reads base.size() bytes from the saved data.
  ASSERT_EQ(bytes.size(), base.size() + 68);
  EXPECT_TRUE(std::equal(base.begin(), base.end(), bytes.begin()));
  const std::vector<uint8_t> tail(bytes.begin() + base.size(), bytes.end());
  std::vector<uint8_t> golden = {0, 0, 0, 0,  0, 0, 0, 0,  1, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) golden.insert(golden.end(), {0x00, 0x00, 0x80, 0x3F});
  golden.insert(golden.end(), 16, 0);
  EXPECT_EQ(tail, golden);
  // Loading it opens nothing.
  MemoryFile in(bytes);
  MGLSpriteMovie loaded;
  EXPECT_EQ(loaded.ReadData(&in), 0);
  EXPECT_EQ(loaded.GetPlayer(), nullptr);
  // Reset is the step that resumes a saved playback; with nothing saved it has nothing to do and
  // still succeeds.
  EXPECT_EQ(loaded.Reset(), 0);
  // Cut anywhere in the tail, it fails.
  for (size_t cut : {size_t(0), size_t(4), size_t(20), size_t(67)}) {
    // The cuts leave no tail at all, one field, the first 20 bytes, and everything but the last
    // byte. The base part is whole each time, so the failure comes from the movie's own reading.
    MemoryFile shortIn(std::vector<uint8_t>(bytes.begin(), bytes.begin() + base.size() + cut));
    MGLSpriteMovie partial;
    EXPECT_EQ(partial.ReadData(&shortIn), 1) << cut;
  }
}

TEST_F(SpriteMovieTest, AShortWriteFails) {
  MGLSpriteMovie movie;
  ASSERT_EQ(movie.OpenMovieFile(Path().c_str()), 0);
  const size_t base = SpriteData(movie).size();
  // The room is counted past the base part. 70 is more than the 68 bytes a sprite without a movie
  // needs, but an open movie writes a longer record, so that one has to fail too.
  for (size_t room : {size_t(2), size_t(30), size_t(70)}) {
    MemoryFile file;
    file.capacity = base + room;
    EXPECT_EQ(movie.WriteData(&file), 1) << room;
  }
}

TEST_F(SpriteMovieTest, SavedPlayingAndPausedComesBackPausedAtThePosition) {
  std::vector<uint8_t> bytes;
  int64_t position = 0;
  {
    MGLSpriteMovie movie;
    ASSERT_EQ(movie.OpenMovieFile(Path().c_str()), 0);
    ASSERT_EQ(movie.SetMovieLoop(true, 100, 900), 0);
    movie.SeekMovie(400);
    ASSERT_EQ(movie.PlayMovie(0), 0);
    // Play joins the player's own line; one more on top.
    ASSERT_EQ(movie.SetVolumeLine(37), 0);
    ASSERT_EQ(movie.PauseMovie(), 0);
    EXPECT_TRUE(movie.IsMoviePlaying());
    EXPECT_TRUE(movie.IsMoviePaused());
    position = movie.GetMoviePosition();
    MemoryFile file;
    ASSERT_EQ(movie.WriteData(&file), 0);
    bytes = file.Contents();
  }
  MemoryFile in(bytes);
  MGLSpriteMovie loaded;
  ASSERT_EQ(loaded.ReadData(&in), 0);
  ASSERT_NE(loaded.GetPlayer(), nullptr);
  // Reading opens the movie and restores the loop and the volume lines, but does not start it.
  // Playing and pausing again is left to Reset below, so the order ReadData, then Reset, matters.
  EXPECT_FALSE(loaded.IsMoviePlaying());
  int64_t start = 0, end = 0;
  EXPECT_TRUE(loaded.IsMovieLoop(&start, &end));
  EXPECT_EQ(start, 100);
  EXPECT_EQ(end, 900);
  auto* audio = static_cast<MGLAudioPlayer*>(loaded.GetPlayer()->DynamicCast(&MGLAudioPlayer::m_RuntimeClass));
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->GetVolumeLineMask(), 3u | 1u << MGLMediaPlayer::kDefaultVolumeLine | 1u << 5);
  EXPECT_EQ(loaded.Reset(), 0);
  EXPECT_TRUE(loaded.IsMoviePlaying());
  EXPECT_TRUE(loaded.IsMoviePaused());
  EXPECT_FALSE(loaded.IsDirectDraw());
  // Restoring goes through a seek and a start, so the position may be off by up to one frame, 100
  // units.
  EXPECT_NEAR(double(loaded.GetMoviePosition()), double(position), 100.0);
  EXPECT_EQ(loaded.ResetVolumeLines(), 0);
  // Only the lines added by playing and by SetVolumeLine are dropped; the two lowest bits stay.
  EXPECT_EQ(audio->GetVolumeLineMask(), 3u);
  EXPECT_EQ(loaded.StopMovie(), 0);
}

TEST_F(SpriteMovieTest, ACopyTakesAClonedPlayerAndItsState) {
  MGLSpriteMovie movie;
  ASSERT_EQ(movie.OpenMovieFile(Path().c_str()), 0);
  ASSERT_EQ(movie.SetMovieLoop(true, 0, 900), 0);
  movie.SeekMovie(300);
  ASSERT_EQ(movie.PlayMovie(0), 0);
  ASSERT_EQ(movie.PauseMovie(), 0);
  std::unique_ptr<MGLObject> copy(movie.Duplicate());
  auto* t = static_cast<MGLSpriteMovie*>(copy->DynamicCast(&MGLSpriteMovie::m_RuntimeClass));
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->GetPlayer(), nullptr);
  // The copy must have a player of its own. Sharing one would let either sprite stop or close the
  // other's movie.
  EXPECT_NE(t->GetPlayer(), movie.GetPlayer());
  EXPECT_EQ(t->GetMoviePath().GetLength(), movie.GetMoviePath().GetLength());
  EXPECT_EQ(t->GetMovieSize(), MGLSize(24, 16));
  EXPECT_TRUE(t->IsMovieLoop(nullptr, nullptr));
  EXPECT_TRUE(t->IsMoviePaused());
  EXPECT_NEAR(double(t->GetMoviePosition()), double(movie.GetMoviePosition()), 100.0);
  // The copy goes first, while the original is still paused; stopping the original afterwards
  // shows that its player was left alone.
  copy.reset();
  EXPECT_EQ(movie.StopMovie(), 0);
}

TEST_F(SpriteMovieTest, StoppingWhileHoldingTheSpriteLockDuringFramesReturns) {
  // The sprite has a lock of its own: the playback thread blocks on it in
  // the frame notification while this thread holds it and stops.
  for (int round = 0; round < 2; ++round) {
    // Declared outside the sprite's block, so that the lock outlives the sprite that points to it.
    MSystem::SSharableMutex own;
    ASSERT_EQ(own.Create(), 0);
    {
      MGLSpriteMovie movie;
      movie.SetSyncLock(&own);
      ASSERT_EQ(movie.OpenMovieFile(Path().c_str()), 0);
      ASSERT_EQ(movie.PlayMovie(0), 0);
      ASSERT_EQ(movie.LockSync(-1), 0);
      // Locked twice on purpose. Giving up a single level would still shut the playback thread
      // out, so stopping has to let go of both while it waits and take both back, which the count
      // of 2 afterwards checks.
      ASSERT_EQ(movie.LockSync(-1), 0);
      platform::Sleep(250);  // two frames come due
      if (round == 0) {
        EXPECT_EQ(movie.StopMovie(), 0);
        EXPECT_EQ(movie.GetSyncLockCount(), 2);
        EXPECT_EQ(movie.PlayMovie(0), 0);
        platform::Sleep(250);
        EXPECT_EQ(movie.CloseMovieFile(), 0);
      }
      EXPECT_EQ(movie.GetSyncLockCount(), 2);
      movie.UnlockSync();
      // The second round leaves the destructor to stop, still locked once.
    }
    // Two levels were taken and one returned, so one is left. The destructor must hand the lock
    // back as it found it, and the test then clears it before the lock itself is destroyed.
    EXPECT_EQ(own.GetLockCount(), 1);
    own.UnlockAll();
  }
}

TEST_F(SpriteMovieTest, APathOutsideTheBasicPlaneSurvivesSaving) {
  // "映画" and U+1F3AC (a clapper board) as one surrogate pair.
  const std::string name = s_dir->Path() + "/\xE6\x98\xA0\xE7\x94\xBB\xF0\x9F\x8E\xAC.mzi";
  std::filesystem::copy_file(s_path, name, std::filesystem::copy_options::overwrite_existing);
  // Widened byte by byte, which is right as long as the temporary directory's path is plain ASCII.
  std::u16string wide(s_dir->Path().begin(), s_dir->Path().end());
  // The same name as above in UTF-16: the last character takes four bytes there and two units
  // here. The comparison at the end uses GetLength, so losing half of the pair would show.
  wide += u"/\u6620\u753B\U0001F3AC.mzi";
  std::vector<uint8_t> bytes;
  {
    MGLSpriteMovie movie;
    ASSERT_EQ(movie.OpenMovieFile(wide.c_str()), 0);
    MemoryFile file;
    ASSERT_EQ(movie.WriteData(&file), 0);
    bytes = file.Contents();
  }
  MemoryFile in(bytes);
  MGLSpriteMovie loaded;
  ASSERT_EQ(loaded.ReadData(&in), 0);
  ASSERT_NE(loaded.GetPlayer(), nullptr);
  const MSystem::SString& path = loaded.GetMoviePath();
  EXPECT_EQ(std::u16string(path.GetString(), path.GetLength()), wide);
}

TEST_F(SpriteMovieTest, PaintingAndLoopingUnderAnOwnLockDuringFramesReturn) {
  // The player's frame thread and this thread meet the sprite's own lock
  // and the player's lock: both must take them in one order.
  MSystem::SSharableMutex own;
  ASSERT_EQ(own.Create(), 0);
  {
    MGLSpriteMovie movie;
    movie.SetSyncLock(&own);
    ASSERT_EQ(movie.OpenMovieFile(Path().c_str()), 0);
    ASSERT_EQ(movie.PlayMovie(0), 0);
    const uint64_t end = platform::TickCount64() + 400;
    int paints = 0;
    while (platform::TickCount64() < end) {
      ASSERT_EQ(movie.LockSync(-1), 0);
      RecordingPaintContext ctx;
      movie.Paint(&ctx, nullptr, -1);
      // Called on every turn because it reaches for the player while the sprite's lock is held,
      // the same nesting as Paint. Looping from 0 to the end also keeps frames coming.
      movie.SetMovieLoop(true, 0, -1);
      // The lock is kept for 3 ms more so that a frame falling due, one every 100 ms or so, is
      // likely to run into it.
      platform::Sleep(3);
      movie.UnlockSync();
      ++paints;
    }
    // A low bar on purpose: turns of some 3 ms would allow far more in 400 ms, while a thread
    // stuck on a lock would never get here.
    EXPECT_GT(paints, 10);
    EXPECT_EQ(movie.StopMovie(), 0);
  }
  EXPECT_EQ(own.GetLockCount(), 0);
}

TEST_F(SpriteMovieTest, MadeByName) {
  // The name is looked up with its namespace. The caller owns the object and deletes it through
  // the base class.
  MGLObject* made = static_cast<MGLObject*>(MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteMovie"));
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made->DynamicCast(&MGLSpriteMovie::m_RuntimeClass), nullptr);
  delete made;
}

}  // namespace
}  // namespace MirelGL
