// Hostile use of the movie sprite: threads that close what another paints,
// and records that lie.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/sprite/mgl_sprite_movie.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tests/mirelgl/mzi_test_movie.h"
#include "tests/mirelglx/ten_frame_movie_test.h"

namespace MirelGL {
namespace mgl_sprite_movie_edge_test {

using test_support::Eventually;
using test_support::MemoryFile;

class MovieEdgeTest : public sprite_test::TenFrameMovieTest {};

// Holds a paint inside the sprite's transformation (after the movie
// sprite has looked at its player, before it draws) until told to go on or
// a time-out passes.
class HeldMovie : public MGLSpriteMovie {
 public:
  bool GetTransformation(MGLPaintParam* param, MGLAffine* matrix, const Virtual3DParam* parent3D,
                         int32_t eye) override {
    if (hold.exchange(false)) {
      held = true;
      const uint64_t end = platform::TickCount64() + 100;
      while (!release.load() && platform::TickCount64() < end) platform::Sleep(1);
    }
    return MGLSpriteMovie::GetTransformation(param, matrix, parent3D, eye);
  }
  std::atomic<bool> hold{false}, held{false}, release{false};
};

// The window paints on its own thread while a script closes the movie:
// the paint keeps the player it draws, and closing waits for it.
TEST_F(MovieEdgeTest, ClosingWhileAnotherThreadPaintsTheMovie) {
  MGLImage target;
  ASSERT_EQ(target.CreateImage(32, 32, formatARGB, 32, 0), 0);
  for (const bool stopFirst : {false, true}) {
    HeldMovie movie;
    ASSERT_EQ(movie.OpenMovieFile(Path().c_str()), 0);
    ASSERT_EQ(movie.PlayMovie(0), 0);
    movie.hold = true;
    std::thread painter([&] {
      S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
      ASSERT_EQ(context.AttachTargetImage(&target, nullptr, nullptr), 0);
      movie.Paint(&context, nullptr, -1);
      context.Finish();
      context.DetachTargetImage();
    });
    ASSERT_TRUE(Eventually("the paint to be held", [&] { return movie.held.load(); }));
    if (stopFirst) { EXPECT_EQ(movie.StopMovie(), 0); }
    EXPECT_EQ(movie.CloseMovieFile(), 0);
    movie.release = true;
    painter.join();
    EXPECT_EQ(movie.GetPlayer(), nullptr);
  }
}

// A lock given to the sprite after the movie was opened is not the one the
// player's thread holds: painting under it while frames come still returns,
// and frames that find it free still reach the sprite.
TEST_F(MovieEdgeTest, PaintingUnderALockSetAfterOpeningReturns) {
  MSystem::SSharableMutex own;
  ASSERT_EQ(own.Create(), 0);
  MGLImage target;
  ASSERT_EQ(target.CreateImage(32, 32, formatARGB, 32, 0), 0);
  {
    MGLSprite parent;
    MGLSpriteMovie movie;
    parent.AddChild(&movie);
    ASSERT_EQ(movie.OpenMovieFile(Path().c_str()), 0);
    movie.SetSyncLock(&own);
    ASSERT_EQ(movie.PlayMovie(0), 0);
    S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
    // 400 ms of paints, and at least eleven however loaded the machine is
    // (a paint stuck on the lock ends the loop at the limit).
    const uint64_t begin = platform::TickCount64();
    int paints = 0;
    while ((platform::TickCount64() < begin + 400 || paints <= 10) && platform::TickCount64() < begin + 10000) {
      // A frame coming due meanwhile waits for the lock; the paint then
      // waits for the player.
      ASSERT_EQ(movie.LockSync(-1), 0);
      platform::Sleep(3);
      ASSERT_EQ(context.AttachTargetImage(&target, nullptr, nullptr), 0);
      movie.Paint(&context, nullptr, -1);
      context.Finish();
      context.DetachTargetImage();
      movie.UnlockSync();
      platform::Sleep(1);
      ++paints;
    }
    EXPECT_GT(paints, 10);
    parent.FlushImage(-1);
    EXPECT_TRUE(Eventually("a frame to post an update", [&] { return parent.GetUpdateState() != 0; }));
    EXPECT_EQ(movie.StopMovie(), 0);
    parent.DetachChild(&movie);
  }
  EXPECT_EQ(own.GetLockCount(), 0);
}

// Volume arrays that are not there fail; the player's volumes stay.
TEST_F(MovieEdgeTest, VolumeCountsWithoutAnArrayFail) {
  MGLSpriteMovie movie;
  ASSERT_EQ(movie.OpenMovieFile(Path().c_str()), 0);
  const float half[2] = {0.5f, 0.5f};
  ASSERT_EQ(movie.SetVolume(half, 2), 0);
  struct Case {
    uint32_t count;
    int32_t result;
  };
  for (const Case& c : {Case{8, 1}, Case{1, 1}, Case{0xFFFFFFFFu, 1}, Case{0, 0}}) {
    EXPECT_EQ(movie.SetVolume(nullptr, c.count), c.result) << c.count;
    EXPECT_EQ(movie.GetVolume(nullptr, c.count), c.result) << c.count;
  }
  float got[2] = {};
  ASSERT_EQ(movie.GetVolume(got, 2), 0);
  EXPECT_EQ(got[0], 0.5f);
  EXPECT_EQ(got[1], 0.5f);
}

}  // namespace
}  // namespace MirelGL
