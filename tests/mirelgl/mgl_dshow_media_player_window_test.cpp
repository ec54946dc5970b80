// The DirectShow media player painting its picture into a real window under
// SDL's offscreen driver: a display of 64 x 48 shown at twice its size, a
// movie of one colour per frame whose sound the test pulls through a
// capture route, so the sound's clock moves only when the test says.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "audio_capture_route.h"
#include "avi_builder.h"
#include "common/mirelgl/media/mgl_ds_render_filter.h"
#include "common/mirelgl/media/mgl_ds_render_media_player.h"
#include "common/mirelgl/media/mgl_dshow_media_player.h"
#include "common/mirelgl/media/mgl_media_time_source.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/window/mgl_quillon3_window_producer.h"
#include "common/mirelgl/window/mgl_window.h"
#include "counting_frame_listener.h"
#include "platform/canvas.h"
#include "platform/clock.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "platform/window_present.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_synchronism.h"

namespace mgl_dshow_media_player_window_test {

using namespace MirelGL;
using media_test::CountingListener;
using test_support::Eventually;
using AW = MGLAbstractWindow;

constexpr MGLSoundFormat kStereo = {0, 44100, 2, 16};
constexpr uint32_t kBackground = 0x402010;
constexpr int kFrames = 40;  // 2 s at 20 frames a second
// The view rectangle in display coordinates and where the display's double
// size puts it in the client area.
const MGLImageRect kView(8, 6, 32, 24);
const MGLImageRect kPlaced(16, 12, 64, 48);

uint32_t ColourOf(int frame) { return uint32_t(20 + 5 * frame) << 16 | uint32_t(230 - 4 * frame) << 8 | 90; }

int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

bool Near(uint32_t a, uint32_t b, int tolerance = 3) {
  for (int shift : {0, 8, 16})
    if (std::abs(Channel(a, shift) - Channel(b, shift)) > tolerance) return false;
  return true;
}

// The movie frame whose colour the pixel shows, or -1.
int FrameOf(uint32_t pixel) {
  const int f = (Channel(pixel, 16) - 20 + 2) / 5;
  return f >= 0 && f < kFrames && Near(pixel, ColourOf(f)) ? f : -1;
}

// A window whose UI thread takes no procedure.
class UnplacedWindow : public MGLAbstractWindow {
 public:
  void* GetWindowHandle() override { return nullptr; }
  int32_t PostUIThread(MSystem::SProcedure*) override { return 1; }
};

class DirectShowPictureWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    avi_test::Movie movie;
    movie.width = 16;
    movie.height = 12;
    movie.frames = kFrames;
    movie.rate = 20;
    movie.soundRate = 8000;
    for (int f = 0; f < kFrames; ++f) movie.colours.push_back(ColourOf(f));
    const avi_test::Bytes bytes = movie.Build();
    const std::string file = m_dir.Path() + "/colours.avi";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    m_path = audio_test::Wide(file);

    window.SetOptionalFlags(AW::flagPopupWindow | AW::flagVariableWindowSize);
    const MGLSize outer(128, 96);
    window.InitWindowPosition(0, 0, &outer);
    ASSERT_EQ(window.CreateDisplay(u"movie", 0, 64, 48, 0, 0), 0);
    platform::WindowRect client{};
    ASSERT_TRUE(platform::GetClientRect(window.GetPlatformWindow(), &client));
    ASSERT_EQ(client.right, 128);
    ASSERT_EQ(client.bottom, 96);
    // The producer makes its images on the window's thread as the sizes
    // arrive; nobody draws before they are final.
    ASSERT_TRUE(platform::FlushUiEvents());
    ASSERT_TRUE(Eventually("the producer's sizes", [&] { return ProducerSized(); }));
    ASSERT_TRUE(platform::FlushUiEvents());
    platform::Sleep(20);
    ASSERT_TRUE(ProducerSized());
    FillDisplay(kBackground);
  }
  void TearDown() override {
    window.CloseDisplay();
    platform::StopUiThread();
  }

  bool ProducerSized() {
    MGLQuillon3WindowProducer* producer = window.GetQuillon3Producer();
    MGLImageInfo logical{}, client{};
    return producer && producer->GetLogicalColor().GetImageInfo(&logical) == 0 &&
           producer->GetClientColor().GetImageInfo(&client) == 0 && logical.width == 64 && logical.height == 48 &&
           client.width == 128 && client.height == 96;
  }
  // Paints the whole display in one colour through the render context.
  void FillDisplay(uint32_t rgb) {
    ASSERT_EQ(window.LockWindow(-1), 0);
    S3DRenderContext* context = window.GetRenderContext(~uint64_t{0});
    if (context) {
      context->FillRectangle(0, 0, 64, 48, 0xFF000000u | rgb, 0, 0);
      window.ReleaseRenderContext(context);
    }
    window.UnlockWindow();
    ASSERT_NE(context, nullptr);
  }
  platform::PixelImage Client() {
    platform::PixelImage image;
    EXPECT_TRUE(platform::ReadClientPixels(window.GetPlatformWindow(), &image));
    return image;
  }
  // The frame shown over the whole placed rectangle (its border pixels are
  // left to the scaling), or -1 when it is not one frame there.
  int ShownFrame() {
    const platform::PixelImage image = Client();
    if (image.width < 128 || image.height < 96) return -1;
    const int frame = FrameOf(image.At(kPlaced.x + kPlaced.w / 2, kPlaced.y + kPlaced.h / 2));
    if (frame < 0) return -1;
    for (int y = kPlaced.y + 2; y < kPlaced.y + kPlaced.h - 2; y += 3)
      for (int x = kPlaced.x + 2; x < kPlaced.x + kPlaced.w - 2; x += 3)
        if (FrameOf(image.At(x, y)) != frame) return -1;
    return frame;
  }
  // Whether everything outside the placed rectangle (three pixels clear of
  // its edges) keeps the background.
  bool OutsideUntouched() {
    const platform::PixelImage image = Client();
    for (int y = 0; y < image.height; y += 2)
      for (int x = 0; x < image.width; x += 2) {
        const bool near = x >= kPlaced.x - 3 && x < kPlaced.x + kPlaced.w + 3 && y >= kPlaced.y - 3 &&
                          y < kPlaced.y + kPlaced.h + 3;
        if (!near && !Near(image.At(x, y), kBackground)) return false;
      }
    return true;
  }
  bool PlacedShowsBackground() {
    const platform::PixelImage image = Client();
    for (int y = kPlaced.y + 2; y < kPlaced.y + kPlaced.h - 2; y += 3)
      for (int x = kPlaced.x + 2; x < kPlaced.x + kPlaced.w - 2; x += 3)
        if (!Near(image.At(x, y), kBackground)) return false;
    return true;
  }
  // The same movie without a sound stream.
  std::u16string SilentMovie() {
    avi_test::Movie movie;
    movie.width = 16;
    movie.height = 12;
    movie.frames = kFrames;
    movie.rate = 20;
    for (int f = 0; f < kFrames; ++f) movie.colours.push_back(ColourOf(f));
    const avi_test::Bytes bytes = movie.Build();
    const std::string file = m_dir.Path() + "/silent.avi";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return audio_test::Wide(file);
  }
  // Shows the movie in the view and plays it until frame 5 is on screen.
  void PlayUntilFrameFive(MGLDirectShowMediaPlayer& player, audio_test::CaptureRoute& route) {
    ASSERT_EQ(player.SetVideoView(&window, &kView, 0, 0), 0);
    ASSERT_EQ(player.Open(m_path.c_str(), 0, nullptr), 0);
    ASSERT_EQ(player.Play(0), 0);
    route.Pull(300);
    ASSERT_TRUE(Eventually("a frame", [&] { return ShownFrame() >= 5; }));
  }
  int32_t FramesDrawn(MGLDirectShowMediaPlayer& player) {
    int32_t drawn = 0;
    if (MGLDSRenderMediaPlayer* picture = player.GetPicture()) picture->GetRenderer()->get_FramesDrawn(&drawn);
    return drawn;
  }

  ScopedEnv m_audio{"SDL_AUDIODRIVER", "dummy"};
  TempDir m_dir;
  std::u16string m_path;
  MGLWindow window;
};

// The picture's own clock, moved only by the test.
class SteppedTime : public MGLMediaTimeSource {
 public:
  int64_t Now() override { return m_now.load(); }
  void Advance(int64_t ms) {
    m_now.fetch_add(ms * 10000);
    m_advancedMs.fetch_add(ms);
  }
  int64_t AdvancedMs() const { return m_advancedMs.load(); }

 private:
  std::atomic<int64_t> m_now{int64_t{1} << 40};
  std::atomic<int64_t> m_advancedMs{0};
};

TEST_F(DirectShowPictureWindow, FramesFollowTheSoundAtThePlacedRectangle) {
  audio_test::CaptureRoute route(kStereo);
  SteppedTime time;
  MGLDirectShowMediaPlayer player;
  player.SetPictureTimeSource(&time);
  ASSERT_EQ(player.SetVideoView(&window, &kView, 0, 0), 0);
  ASSERT_EQ(player.Open(m_path.c_str(), 0, nullptr), 0);
  ASSERT_TRUE(player.HasVideoWindow());
  MGLSize size;
  ASSERT_EQ(player.GetVideoSize(&size), 0);
  EXPECT_EQ(size, MGLSize(16, 12));
  EXPECT_FALSE(player.IsPictureRunning());  // opened, not played
  EXPECT_FALSE(player.IsSilent());

  ASSERT_EQ(player.Play(0), 0);
  const MGLDirectShowMediaPlayer::VideoWindow& placed = player.GetVideoWindow();
  EXPECT_TRUE(placed.visible);
  EXPECT_EQ(MGLImageRect(placed.x, placed.y, placed.width, placed.height), kPlaced);
  EXPECT_TRUE(player.IsPictureRunning());

  // 1.5 s of sound played at once while the picture's own clock stands
  // still: the picture jumps to frame 29 or later by the sound alone, and
  // never past the sound's 1.5 s (frames of 50 ms).
  constexpr int64_t kHeardMs = 1500;
  route.Pull(kHeardMs);
  int frame = -1;
  ASSERT_TRUE(Eventually("a late frame", [&] { return (frame = ShownFrame()) >= 29; }));
  EXPECT_LE(frame, kHeardMs / 50 + 1);
  EXPECT_EQ(time.AdvancedMs(), 0);
  EXPECT_TRUE(OutsideUntouched());

  // No more sound: the picture goes on by its own clock, step by step, and
  // never ahead of the time that clock has moved on past the sound.
  ASSERT_TRUE(Eventually("frames by the picture's own clock", [&] {
    time.Advance(5);
    frame = ShownFrame();
    return frame >= 35;
  }));
  EXPECT_LE(frame, (kHeardMs + time.AdvancedMs()) / 50 + 1);
  EXPECT_TRUE(OutsideUntouched());
  EXPECT_EQ(player.Close(), 0);
  EXPECT_EQ(player.GetPicture(), nullptr);
}

TEST_F(DirectShowPictureWindow, PauseHoldsTheLastFrameAndHidingStopsDrawing) {
  audio_test::CaptureRoute route(kStereo);
  MGLDirectShowMediaPlayer player;
  ASSERT_NO_FATAL_FAILURE(PlayUntilFrameFive(player, route));

  ASSERT_EQ(player.Pause(), 0);
  EXPECT_FALSE(player.IsPictureRunning());
  platform::Sleep(60);  // a frame on its way settles
  const int held = ShownFrame();
  ASSERT_GE(held, 5);
  route.Pull(300);
  platform::Sleep(300);
  EXPECT_EQ(ShownFrame(), held);

  // Placed elsewhere while paused: the held frame moves with the window.
  const MGLImageRect dst(0, 0, 64, 48);
  ASSERT_EQ(player.DrawVideo(nullptr, &dst, 0, 0), 0);
  EXPECT_EQ(FrameOf(Client().At(64, 48)), held);
  EXPECT_EQ(FrameOf(Client().At(124, 92)), held);
  ASSERT_EQ(player.DrawVideo(nullptr, &kView, 0, 0), 0);

  ASSERT_EQ(player.Restart(), 0);
  route.Pull(300);
  ASSERT_TRUE(Eventually("the picture to go on", [&] { return ShownFrame() > held; }));

  // Hidden: the picture stops and nothing is drawn while the sound plays.
  ASSERT_EQ(player.SetVideoView(nullptr, &kView, 0, 0), 0);
  EXPECT_FALSE(player.GetVideoWindow().visible);
  EXPECT_FALSE(player.IsPictureRunning());
  FillDisplay(kBackground);
  for (int i = 0; i < 6; ++i) {
    route.Pull(50);
    platform::Sleep(50);
  }
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_TRUE(PlacedShowsBackground());

  // Shown again: the picture takes up the sound's position.
  const int64_t position = player.GetPosition();
  ASSERT_EQ(player.SetVideoView(&window, &kView, 0, 0), 0);
  EXPECT_TRUE(player.IsPictureRunning());
  route.Pull(50);
  ASSERT_TRUE(Eventually("the picture again", [&] { return ShownFrame() >= position / 50 - 1; }));

  // Moved to a window that cannot be placed: the first one is not drawn
  // into any more.
  UnplacedWindow elsewhere;
  EXPECT_EQ(player.SetVideoView(&elsewhere, &kView, 0, 0), 1);
  FillDisplay(kBackground);
  for (int i = 0; i < 4; ++i) {
    route.Pull(50);
    platform::Sleep(50);
  }
  EXPECT_TRUE(PlacedShowsBackground());
  EXPECT_EQ(player.Close(), 0);
}

TEST_F(DirectShowPictureWindow, SeekWhilePausedShowsTheFrameThere) {
  audio_test::CaptureRoute route(kStereo);
  MGLDirectShowMediaPlayer player;
  ASSERT_NO_FATAL_FAILURE(PlayUntilFrameFive(player, route));
  ASSERT_EQ(player.Pause(), 0);
  platform::Sleep(60);

  // Forward and back, with no sound pulled: each frame shows and stays.
  for (const auto& [ms, frame] : {std::pair{1500, 30}, std::pair{250, 5}}) {
    player.SeekPosition(ms);
    ASSERT_TRUE(Eventually("the frame sought", [&, f = frame] { return ShownFrame() == f; })) << ms;
    platform::Sleep(100);
    EXPECT_EQ(ShownFrame(), frame) << ms;
    EXPECT_TRUE(player.IsPaused());
    EXPECT_FALSE(player.IsPictureRunning());
  }
  ASSERT_EQ(player.Restart(), 0);
  route.Pull(300);
  ASSERT_TRUE(Eventually("the picture to go on", [&] { return ShownFrame() > 5; }));
  EXPECT_LT(ShownFrame(), 30);
  EXPECT_EQ(player.Close(), 0);
}

// A seek while stopped shows the frame there as while paused, and a frame
// shown only that way (cued, never drawn in time) moves with the window.
TEST_F(DirectShowPictureWindow, SeekWhileStoppedShowsTheFrameAndReplacingRepaintsIt) {
  audio_test::CaptureRoute route(kStereo);
  MGLDirectShowMediaPlayer player;
  ASSERT_EQ(player.SetVideoView(&window, &kView, 0, 0), 0);
  ASSERT_EQ(player.Open(m_path.c_str(), 0, nullptr), 0);
  ASSERT_EQ(player.DrawVideo(nullptr, &kView, 0, 0), 0);  // placed, nothing to show yet
  EXPECT_TRUE(PlacedShowsBackground());
  player.SeekPosition(1500);
  ASSERT_TRUE(Eventually("the frame sought", [&] { return ShownFrame() == 30; }));
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_FALSE(player.IsPictureRunning());
  EXPECT_EQ(FramesDrawn(player), 0);

  const MGLImageRect dst(0, 0, 64, 48);
  ASSERT_EQ(player.DrawVideo(nullptr, &dst, 0, 0), 0);
  EXPECT_EQ(FrameOf(Client().At(64, 48)), 30);
  EXPECT_EQ(FrameOf(Client().At(124, 92)), 30);  // outside the first place
  ASSERT_EQ(player.DrawVideo(nullptr, &kView, 0, 0), 0);
  EXPECT_EQ(ShownFrame(), 30);

  // Play runs on from there.
  ASSERT_EQ(player.Play(0), 0);
  EXPECT_TRUE(player.IsPictureRunning());
  route.Pull(300);
  ASSERT_TRUE(Eventually("the picture to go on", [&] { return ShownFrame() > 30; }));
  ASSERT_EQ(player.Stop(), 0);
  EXPECT_FALSE(player.IsPictureRunning());
  EXPECT_EQ(player.Close(), 0);
}

TEST_F(DirectShowPictureWindow, LoopTakesThePictureBack) {
  audio_test::CaptureRoute route(kStereo);
  MGLDirectShowMediaPlayer player;
  ASSERT_EQ(player.SetVideoView(&window, &kView, 0, 0), 0);
  ASSERT_EQ(player.Open(m_path.c_str(), 0, nullptr), 0);
  ASSERT_EQ(player.SetLoop(true, 0, 500), 0);
  ASSERT_EQ(player.Play(0), 0);
  route.Pull(450);
  ASSERT_TRUE(Eventually("a frame near the loop end", [&] { return ShownFrame() >= 7; }));
  route.Pull(150);
  ASSERT_TRUE(Eventually("the loop start", [&] {
    route.Pull(5);
    const int f = ShownFrame();
    return f >= 0 && f <= 6;
  }, 5000));
  EXPECT_EQ(player.Stop(), 0);
  EXPECT_EQ(player.Close(), 0);
}

TEST_F(DirectShowPictureWindow, StopAndCloseMidPlayJoinTheDecodeThread) {
  audio_test::CaptureRoute route(kStereo);
  MSystem::SSharableMutex mutex;
  ASSERT_EQ(mutex.Create(), 0);
  {
    MGLDirectShowMediaPlayer player;
    player.SetSyncMutex(&mutex);
    ASSERT_EQ(player.SetVideoView(&window, &kView, 0, 0), 0);
    ASSERT_EQ(player.Open(m_path.c_str(), 0, nullptr), 0);
    ASSERT_EQ(player.Play(0), 0);
    route.Pull(200);
    ASSERT_TRUE(Eventually("frames", [&] { return FramesDrawn(player) >= 2; }));
    // Stopped by a holder of the sync mutex while frames arrive.
    ASSERT_EQ(mutex.Wait(-1), 0);
    ASSERT_EQ(mutex.Wait(-1), 0);
    EXPECT_EQ(player.Stop(), 0);
    EXPECT_FALSE(player.IsPictureRunning());
    EXPECT_EQ(mutex.GetLockCount(), 2);
    mutex.Release();
    mutex.Release();

    ASSERT_EQ(player.Play(0), 0);
    route.Pull(200);
    ASSERT_TRUE(Eventually("frames again", [&] { return FramesDrawn(player) >= 2; }));
    EXPECT_EQ(player.Close(), 0);
    EXPECT_EQ(player.GetPicture(), nullptr);

    ASSERT_EQ(player.Open(m_path.c_str(), 0, nullptr), 0);
    ASSERT_EQ(player.Play(0), 0);
    route.Pull(200);
    ASSERT_TRUE(Eventually("frames once more", [&] { return FramesDrawn(player) >= 1; }));
  }  // destroyed mid-play
  EXPECT_EQ(mutex.GetLockCount(), 0);

  // Without a view window the sound plays alone: no picture decoded.
  MGLDirectShowMediaPlayer player;
  ASSERT_EQ(player.Open(m_path.c_str(), 0, nullptr), 0);
  ASSERT_TRUE(player.HasVideoWindow());
  FillDisplay(kBackground);
  ASSERT_EQ(player.Play(0), 0);
  EXPECT_FALSE(player.IsPictureRunning());
  route.Pull(200);
  platform::Sleep(100);
  EXPECT_TRUE(PlacedShowsBackground());
  EXPECT_EQ(FramesDrawn(player), 0);
  EXPECT_EQ(player.Close(), 0);
}

TEST_F(DirectShowPictureWindow, SilentMoviePlaysOnThePicturesOwnClock) {
  const std::u16string silent = SilentMovie();
  CountingListener listener;
  MGLDirectShowMediaPlayer player;
  ASSERT_EQ(player.SetVideoView(&window, &kView, 0, 0), 0);
  ASSERT_EQ(player.Open(silent.c_str(), 0, nullptr), 0);
  EXPECT_TRUE(player.IsSilent());
  ASSERT_TRUE(player.HasVideoWindow());
  MGLSize size;
  ASSERT_EQ(player.GetVideoSize(&size), 0);
  EXPECT_EQ(size, MGLSize(16, 12));
  EXPECT_NEAR(static_cast<double>(player.GetTotalLength()), 2000.0, 60.0);
  float volumes[2];
  EXPECT_EQ(player.GetVolume(volumes, 2), 1);  // nothing to set the volume of
  player.SetNotificationListener(&listener);

  const uint64_t start = platform::TickCount64();
  ASSERT_EQ(player.Play(0), 0);
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_TRUE(player.IsPictureRunning());
  EXPECT_TRUE(player.GetVideoWindow().visible);
  // Frames come at the movie's own pace: frame 6 is 300 ms in (a frame may
  // be shown a little early and ticks are whole milliseconds: 240 leaves
  // room for both and still rules out frames shown at once).
  ASSERT_TRUE(Eventually("frames on the movie's clock", [&] { return ShownFrame() >= 6; }));
  EXPECT_GE(platform::TickCount64() - start, 240u);
  EXPECT_TRUE(OutsideUntouched());

  ASSERT_EQ(player.Pause(), 0);
  EXPECT_TRUE(player.IsPaused());
  EXPECT_FALSE(player.IsPictureRunning());
  platform::Sleep(60);
  const int held = ShownFrame();
  const int64_t heldAt = player.GetPosition();
  ASSERT_GE(held, 6);
  platform::Sleep(200);
  EXPECT_EQ(ShownFrame(), held);
  EXPECT_EQ(player.GetPosition(), heldAt);
  EXPECT_TRUE(player.IsPlaying());
  // Moved while paused: the frame there is shown at once and held.
  player.SeekPosition(1000);
  ASSERT_TRUE(Eventually("the frame sought", [&] { return ShownFrame() == 20; }));
  EXPECT_NEAR(static_cast<double>(player.GetPosition()), 1000.0, 60.0);
  platform::Sleep(100);
  EXPECT_EQ(ShownFrame(), 20);
  ASSERT_EQ(player.Restart(), 0);
  ASSERT_TRUE(Eventually("the picture to go on", [&] { return ShownFrame() > 20; }));

  // Near the end without a loop: the end is told once and play stops.
  player.SeekPosition(1800);
  ASSERT_TRUE(Eventually("the end", [&] { return !player.IsPlaying(); }));
  ASSERT_TRUE(Eventually("the end told", [&] { return listener.ends.load() == 1; }));
  EXPECT_FALSE(player.IsPictureRunning());
  EXPECT_GE(ShownFrame(), 36);

  // Looping the first half second from the start: the picture comes back,
  // each pass told, and play goes on.
  ASSERT_EQ(player.SetLoop(true, 0, 500), 0);
  player.SeekPosition(0);
  ASSERT_EQ(player.Play(0), 0);
  ASSERT_TRUE(Eventually("a loop pass", [&] { return listener.ends.load() >= 2; }));
  ASSERT_TRUE(Eventually("the loop start", [&] {
    const int f = ShownFrame();
    return f >= 0 && f <= 3;
  }, 3000));
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_LE(player.GetPosition(), 520);

  EXPECT_EQ(player.Stop(), 0);
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_FALSE(player.IsPictureRunning());
  EXPECT_EQ(player.Close(), 0);
  EXPECT_FALSE(player.IsSilent());
  EXPECT_EQ(player.GetVideoSize(&size), 1);
}

TEST_F(DirectShowPictureWindow, SilentMovieKeepsTimeWithoutAViewWindow) {
  const std::u16string silent = SilentMovie();
  MGLDirectShowMediaPlayer player;
  ASSERT_EQ(player.Open(silent.c_str(), 0, nullptr), 0);
  ASSERT_TRUE(player.IsSilent());
  ASSERT_EQ(player.Play(0), 0);
  ASSERT_TRUE(Eventually("the position to move", [&] { return player.GetPosition() >= 200; }));
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_TRUE(PlacedShowsBackground());  // nothing drawn anywhere
  player.SeekPosition(1900);
  ASSERT_TRUE(Eventually("the end", [&] { return !player.IsPlaying(); }));

  // A file that is neither sound nor picture does not open.
  const std::string junk = m_dir.Path() + "/junk.avi";
  std::ofstream(junk, std::ios::binary) << "RIFF\x10\0\0\0AVI junk";
  EXPECT_EQ(player.Open(audio_test::Wide(junk).c_str(), 0, nullptr), 1);
  EXPECT_FALSE(player.IsSilent());
  EXPECT_FALSE(player.HasVideoWindow());
}

}  // namespace
