// The MZI media player presenting into a real window under SDL's offscreen
// driver: each frame painted into the window's render context at the view
// rectangle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "common/mirelgl/media/mgl_mzi_media_player.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_window_producer.h"
#include "mzi_test_movie.h"
#include "platform/ui_thread.h"
#include "support/eventually.h"
#include "support/scoped_env.h"

namespace mgl_mzi_media_player_window_test {

using namespace MirelGL;
using mzi_test::MovieSpec;
using test_support::Eventually;

// Hands out one software render context drawing into an image.
class ImageProducer : public MGLWindowViewProducer {
 public:
  explicit ImageProducer(S3DRenderContext* context) : m_pContext(context) {}
  // The window's own frames (flag 1) have no 3D pass here.
  S3DRenderContext* GetRenderContext(MGLGenericWindow*, uint64_t flag, const MGLImageRect*, MGLImageObject*,
                                     MGLImageObject*, MGLImageObject*, MGLImageObject*) override {
    // Leaves before the counters, so gets and lastFlag reflect the player's requests and not the
    // window's own painting.
    if (flag == 1) return nullptr;
    lastFlag = flag;
    ++gets;
    return m_pContext;
  }
  // Counted against gets: a context that was handed out has to be given back.
  void ReleaseRenderContext(MGLGenericWindow*, S3DRenderContext*, uint64_t) override { ++releases; }
  std::atomic<int> gets{0}, releases{0};
  std::atomic<uint64_t> lastFlag{0};

 private:
  // Borrowed from the test, which keeps the context on its stack; the producer does not delete it.
  S3DRenderContext* m_pContext;
};

class MZIPlayerWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::StartUiThread("offscreen")); }
  void TearDown() override { platform::StopUiThread(); }
  ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
};

MovieSpec Spec() {
  MovieSpec spec;
  spec.frames = 6;
  spec.durationMs = 300;
  return spec;
}

TEST_F(MZIPlayerWindow, FramesArePaintedIntoTheRenderContextAtTheView) {
  const MovieSpec spec = Spec();
  const codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
  ASSERT_FALSE(bytes.empty());
  MGLImage target;
  ASSERT_EQ(target.CreateImage(96, 80, formatARGB, 32, 0), 0);
  S3DRenderContext context(S3DRenderContext::NewRenderContext(0), true);
  ASSERT_EQ(context.AttachTargetImage(&target, nullptr, nullptr), 0);
  // Unsmoothed stretching turns each frame pixel into a plain 2 x 2 block, which lets the picture
  // be halved again below by taking every second pixel.
  context.SetPaintFlags(paintUnsmoothStretch);
  context.FillClearTarget(0xFF000000u, clearTargetColor);

  auto* producer = new ImageProducer(&context);
  MGLGenericWindow window(producer);
  ASSERT_EQ(window.CreateWindow(u"movie", 96, 80, 0, nullptr), 0);
  MGLMZIMediaPlayer player;
  ASSERT_EQ(player.Create(new codec_test::MemoryFile(bytes), true, 0), 0);
  // The view covers columns 16 to 79 and rows 8 to 71, so it fits inside the 96 x 80 target and
  // leaves a margin on all sides.
  const MGLImageRect view{16, 8, 64, 64};
  ASSERT_EQ(player.SetVideoView(&window, &view, 0, 0), 0);
  ASSERT_EQ(player.Play(0), 0);
  ASSERT_TRUE(Eventually("the movie to end", [&] { return !player.IsPlaying(); }));
  player.Stop();
  // At least half of the 6 frames must have been painted; a loaded machine may skip some.
  EXPECT_GE(producer->gets.load(), 3);
  EXPECT_EQ(producer->gets.load(), producer->releases.load());
  EXPECT_EQ(producer->lastFlag.load(), ~uint64_t{0});
  // Takes the window away from the player before the target is read and the window closed.
  player.SetVideoView(nullptr, nullptr, 0, 0);

  // The view holds a frame of the movie at twice its size; outside it the
  // target stays clear.
  MGLImageBuffer drawn;
  MGLImageBufferLock lock(&target, drawn, MGLImageObject::lockRead);
  ASSERT_TRUE(lock.IsLocked());
  std::vector<uint8_t> halved(size_t(spec.width) * spec.height * 4);
  // Undoes the doubling by reading the top left pixel of each block: frame pixel (5, 3) comes from
  // target column 16 + 10 = 26 and row 8 + 6 = 14.
  for (int y = 0; y < spec.height; ++y)
    for (int x = 0; x < spec.width; ++x)
      for (int k = 0; k < 4; ++k)
        halved[(size_t(y) * spec.width + x) * 4 + k] =
            drawn.pixels[(8 + 2 * y) * drawn.info.pitchLine + (16 + 2 * x) * 4 + k];
  // Whichever frame is found is accepted, as long as one matches; a negative result means none
  // did.
  const int32_t frame = mzi_test::IdentifyFrame(spec, halved.data(), spec.width * 4);
  ASSERT_GE(frame, 0);
  // The picture is compared by its signal to noise ratio and not byte for byte, so small coding
  // errors pass.
  EXPECT_GT(mzi_test::Psnr(mzi_test::FrameError(spec, uint32_t(frame), halved.data(), spec.width * 4)), 25.0);
  const uint32_t corner = *reinterpret_cast<const uint32_t*>(drawn.pixels + 2 * drawn.info.pitchLine + 2 * 4);
  // Pixel (2, 2) lies left of and above the view. The mask drops alpha, leaving the black the
  // target was cleared to.
  EXPECT_EQ(corner & 0xFFFFFFu, 0u);
  EXPECT_EQ(window.CloseWindow(), 0);
}

}  // namespace
