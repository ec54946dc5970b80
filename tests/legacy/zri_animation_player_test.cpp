// The movie player: frames in order, skipping to key frames behind a late
// clock, the 64-bit sound clock, the stop request, the sound format checks
// and a movie with sound on a real device (SDL's disk driver).
#include "legacy/window/zri_animation_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kolmo/zri_animation_writer.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "platform/window_messages.h"
#include "platform/window_present.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tests/kolmo/zri_test_images.h"
#include "tests/legacy/e_sprite_test_support.h"
#include "zsl/e_memory_file.h"

namespace zri_animation_player_test {

constexpr int32_t kW = 16, kH = 8;
constexpr uint32_t kFrames = 10, kTotalMs = 300;  // 30 ms a frame
constexpr uint32_t kSoundPerFrame = 662;           // about 30 ms at 22050 Hz

// A movie of kFrames frames, key frames every interval (0: the first only),
// sound before every frame when asked.
std::vector<uint8_t> MakeMovie(uint32_t interval, bool sound, bool lossy = false) {
  const ZRIImageInfo i = kolmo_test::MovieHeader(lossy, kW, kH);
  EMemoryFile file;
  file.Create(0);
  ZRIAnimationWriter w;
  EXPECT_EQ(w.Open(&file), ZSL_SUCCESS);
  EXPECT_EQ(w.BeginFileHeader(interval), ZSL_SUCCESS);
  EXPECT_EQ(w.WriteImageInfo(i), ZSL_SUCCESS);
  if (sound) {
    EXPECT_EQ(w.WriteSoundInfo(kolmo_test::MovieSoundHeader()), ZSL_SUCCESS);
  }
  EXPECT_EQ(w.EndFileHeader(), ZSL_SUCCESS);
  EXPECT_EQ(w.BeginStream(), ZSL_SUCCESS);
  std::vector<int16_t> pcm(2 * size_t{kSoundPerFrame});
  for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = int16_t(3000 * std::sin(k * 0.05));
  for (uint32_t f = 0; f < kFrames; ++f) {
    if (sound) {
      EXPECT_EQ(w.WriteSound(pcm.data(), kSoundPerFrame), ZSL_SUCCESS);
    }
    std::vector<uint8_t> px = kolmo_test::WaveScene(kW, kH, 2 * static_cast<int>(f), static_cast<int>(f));
    EXPECT_EQ(w.WriteImageFrame(kolmo_test::PlainZgl(i, px)), ZSL_SUCCESS);
  }
  EXPECT_EQ(w.EndStream(kTotalMs), ZSL_SUCCESS);
  w.Close();
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// A device whose position follows a test clock: blocks are taken as they
// come and handed back when the stream stops.
class ClockDevice : public EWaveOutDevice {
 public:
  explicit ClockDevice(const uint64_t* ms) : m_ms(ms) {}
  WAVEHDR* AllocateBuffer(EWaveStreamBuffer* stream, void* data, uint32_t length) override {
    WAVEHDR* h = new WAVEHDR;
    h->lpData = static_cast<uint8_t*>(data);
    h->dwBufferLength = length;
    h->dwUser = reinterpret_cast<uintptr_t>(stream);
    return h;
  }
  ZSLResult FreeBuffer(WAVEHDR* header) override {
    delete header;
    return 0;
  }
  ZSLResult PlayBuffer(EWaveStreamBuffer* stream, WAVEHDR* header) override {
    Lock();
    m_played.push_back(header);
    while (WAVEHDR* next = stream->GetNextBuffer(this)) m_played.push_back(next);
    Unlock();
    ++starts;
    return 0;
  }
  ZSLResult StopStream(EWaveStreamBuffer* stream) override {
    Lock();
    std::vector<WAVEHDR*> done;
    done.swap(m_played);
    for (WAVEHDR* h : done) stream->OnBufferDone(h, h->lpData, h->dwBufferLength);
    Unlock();
    return 0;
  }
  uint64_t GetPlayingPosition(EWaveStreamBuffer*) override { return *m_ms * 22050 / 1000; }
  size_t Played() const { return m_played.size(); }
  int starts = 0;

 private:
  const uint64_t* m_ms;
  std::vector<WAVEHDR*> m_played;
};

// A player on a test clock that waits by moving the clock; a late clock
// jumps ahead once, after the first frame.
class TestPlayer : public ZRIAnimationPlayer {
 public:
  TestPlayer() {
    SetClock([this] { return static_cast<uint32_t>(ms); });
  }
  int32_t Wait(uint32_t milliseconds) override {
    ms += milliseconds;
    return 0;
  }
  int32_t DrawFrame(platform::WindowHandle window, int32_t x, int32_t y, const ZGL_SIZE* size, ZGLDrawImage* draw,
                    const ZGL_IMAGE_INFO* frame, uint32_t waitMs) override {
    EXPECT_NE(frame, nullptr);
    if (++drawn == stopAfter) Stop();
    const int32_t r = ZRIAnimationPlayer::DrawFrame(window, x, y, size, draw, frame, waitMs);
    if (drawn == 1) ms += lateBy;
    return r;
  }
  void UseDevice(EWaveOutDevice* device) { m_pDevice = device; }
  uint64_t ms = 1000;
  uint64_t lateBy = 0;
  int drawn = 0;
  int stopAfter = -1;
};

struct Movie {
  std::vector<uint8_t> bytes;
  EMemoryFile file;
  Movie(uint32_t interval, bool sound, bool lossy = false) : bytes(MakeMovie(interval, sound, lossy)) {
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
};

std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
  std::vector<uint32_t> v;
  for (uint32_t f = from; f < to; ++f) v.push_back(f);
  return v;
}

// The frame buffers live in the image heap: it balances too.
class AnimationPlayerTest : public kolmo_test::TransformTablesTest {
 protected:
  void SetUp() override {
    kolmo_test::TransformTablesTest::SetUp();
    m_imageBlocks = ImageHeapBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(ImageHeapBlocks(), m_imageBlocks);
    kolmo_test::TransformTablesTest::TearDown();
  }
  uint32_t m_imageBlocks = 0;
};

// Ends the process when the guarded work has not finished in time: a hang
// must fail the run, not stall it.
class Watchdog {
 public:
  explicit Watchdog(uint32_t limitMs)
      : m_thread([this, limitMs] {
          const uint32_t start = platform::TickCount();
          while (!m_finished) {
            if (platform::TickCount() - start > limitMs) {
              std::fprintf(stderr, "watchdog: play, seek and stop hung\n");
              std::abort();
            }
            platform::Sleep(5);
          }
        }) {}
  ~Watchdog() {
    m_finished = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_finished{false};
  std::thread m_thread;
};

TEST_F(AnimationPlayerTest, PlaysEveryFrameInOrderAndStopsBeforeTheLastFrame) {
  Movie movie(0, false);
  TestPlayer player;
  ASSERT_EQ(player.OpenMovie(&movie.file, nullptr, -30, 0), ZSL_SUCCESS);
  EXPECT_EQ(player.Play(6, nullptr, 0, 0, nullptr, ZRIAnimationPlayer::kPlayNoDrop, nullptr), 0);
  EXPECT_EQ(player.ShownFrames(), Range(0, 6));
  EXPECT_EQ(player.GetStopFrame(), 6u);
  // Played on from the frame it ended on, to the end; waiting kept the pace.
  const uint64_t before = player.ms;
  EXPECT_EQ(player.PlayToEnd(nullptr, 0, 0, nullptr, ZRIAnimationPlayer::kPlayNoDrop, nullptr), 0);
  EXPECT_EQ(player.ShownFrames(), Range(5, kFrames));
  EXPECT_GE(player.ms - before, uint64_t{(kFrames - 6 - 1) * 30 - 30});
}

// A lossy movie decodes each reference ahead of the frames before it; its
// last frame is played all the same.
TEST_F(AnimationPlayerTest, LossyMoviesPlayToTheirLastFrame) {
  for (uint32_t interval : {0u, 4u}) {
    Movie movie(interval, false, true);
    TestPlayer player;
    ASSERT_EQ(player.OpenMovie(&movie.file, nullptr, 0, 0), ZSL_SUCCESS);
    EXPECT_EQ(player.PlayToEnd(nullptr, 0, 0, nullptr, ZRIAnimationPlayer::kPlayNoDrop, nullptr), 0);
    EXPECT_EQ(player.ShownFrames(), Range(0, kFrames)) << interval;
  }
}

TEST_F(AnimationPlayerTest, LateClockSkipsToAKeyFrameUnlessDroppingIsForbidden) {
  for (const bool noDrop : {false, true}) {
    Movie movie(5, false);  // key frames 0 and 5
    TestPlayer player;
    player.lateBy = 200;  // after frame 0 the clock says frame 6 or 7
    ASSERT_EQ(player.OpenMovie(&movie.file, nullptr, -30, 0), ZSL_SUCCESS);
    EXPECT_EQ(player.PlayToEnd(nullptr, 0, 0, nullptr, noDrop ? ZRIAnimationPlayer::kPlayNoDrop : 0, nullptr), 0);
    const std::vector<uint32_t>& shown = player.ShownFrames();
    ASSERT_GE(shown.size(), 2u);
    if (noDrop) {
      EXPECT_EQ(shown, Range(0, kFrames));
    } else {
      EXPECT_EQ(shown[1], 5u);  // the key frame, not 1
      for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]);
    }
  }
}

TEST_F(AnimationPlayerTest, StopRequestEndsPlayWithFourOnce) {
  Movie movie(0, false);
  TestPlayer player;
  player.stopAfter = 3;
  ASSERT_EQ(player.OpenMovie(&movie.file, nullptr, -30, 0), ZSL_SUCCESS);
  EXPECT_EQ(player.PlayToEnd(nullptr, 0, 0, nullptr, ZRIAnimationPlayer::kPlayNoDrop, nullptr), 4);
  EXPECT_EQ(player.ShownFrames().size(), 3u);
  EXPECT_EQ(player.PlayToEnd(nullptr, 0, 0, nullptr, ZRIAnimationPlayer::kPlayNoDrop, nullptr), 0);
  player.SetStopFrame(-1);
  EXPECT_EQ(player.GetStopFrame(), 0u);
}

// The pump between frames takes the thread's messages; a quit request
// among them is the application's, and stays for its own loop.
TEST_F(AnimationPlayerTest, MessagesPumpedBetweenFramesKeepTheQuitRequest) {
  Movie movie(0, false);
  TestPlayer player;
  ASSERT_EQ(player.OpenMovie(&movie.file, nullptr, -30, 0), ZSL_SUCCESS);
  platform::PostQuitMessage(7);
  EXPECT_EQ(player.Play(4, nullptr, 0, 0, nullptr,
                        ZRIAnimationPlayer::kPlayNoDrop | ZRIAnimationPlayer::kPlayProcessMessages, nullptr),
            0);
  EXPECT_EQ(player.ShownFrames(), Range(0, 4));
  platform::ThreadMessage m{};
  ASSERT_TRUE(platform::PeekMessage(&m, nullptr, 0, 0, true));
  EXPECT_EQ(m.message, platform::WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(platform::PeekMessage(&m, nullptr, 0, 0, true));
}

// Played to the end, a second and third play show the last frame only and
// end at once; with sound the device gets every block back each time.
TEST_F(AnimationPlayerTest, PlayingAgainAfterTheEndShowsTheLastFrameOnly) {
  for (const bool sound : {false, true}) {
    uint64_t ms = 0;
    ClockDevice device(&ms);
    Movie movie(5, sound);
    TestPlayer player;
    ASSERT_EQ(player.OpenMovie(&movie.file, sound ? &device : nullptr, 4, 0), ZSL_SUCCESS);
    EXPECT_EQ(player.PlayToEnd(nullptr, 0, 0, nullptr, ZRIAnimationPlayer::kPlayNoDrop, nullptr), 0);
    EXPECT_EQ(player.ShownFrames(), Range(0, kFrames)) << sound;
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(player.PlayToEnd(nullptr, 0, 0, nullptr, 0, nullptr), 0);
      EXPECT_EQ(player.ShownFrames(), std::vector<uint32_t>{kFrames - 1}) << sound;
      EXPECT_EQ(player.Play(0, nullptr, 0, 0, nullptr, 0, nullptr), 0);
      EXPECT_EQ(player.ShownFrames().size(), 1u) << sound;
    }
    EXPECT_EQ(player.QueuedSoundCount(), 0u);
    EXPECT_EQ(device.Played(), 0u);
  }
}

TEST_F(AnimationPlayerTest, SoundFormatsOutsideTheRangeAreNotOpened) {
  uint64_t ms = 0;
  ClockDevice device(&ms);
  TestPlayer player;
  EXPECT_FALSE(player.OpenSoundDevice(2, 22050, 16));  // no device
  player.UseDevice(&device);
  struct Case {
    uint32_t channels, rate, bits;
    bool opens;
  };
  const Case cases[] = {{2, 22050, 16, true}, {1, 8000, 8, true},    {8, 48000, 16, true}, {0, 22050, 16, false},
                        {9, 22050, 16, false}, {2, 22050, 24, false}, {2, 0, 16, false}};
  for (const Case& c : cases) {
    player.SetFormat(nullptr);
    EXPECT_EQ(player.OpenSoundDevice(c.channels, c.rate, c.bits), c.opens) << c.channels << " " << c.rate << " " << c.bits;
    EXPECT_EQ(player.GetFormat() != nullptr, c.opens);
  }
  ASSERT_TRUE(player.OpenSoundDevice(8, 48000, 16));
  const WAVEFORMATEX* f = player.GetFormat();
  EXPECT_EQ(f->nAvgBytesPerSec, 48000u * 16);
  EXPECT_EQ(f->nBlockAlign, 16);
}

TEST_F(AnimationPlayerTest, LongSoundClockKeepsSyncPast32Bits) {
  uint64_t ms = 0;
  ClockDevice device(&ms);
  Movie movie(0, true);
  TestPlayer player;
  ASSERT_EQ(player.OpenMovie(&movie.file, &device, -30, 0), ZSL_SUCCESS);
  ASSERT_TRUE(player.IsSoundOpen());
  player.PlaySound();
  EXPECT_GE(device.starts, 1);
  // 120 s and 250 s of 22050 Hz: samples x 1000 passes 2^32 at the second.
  for (const uint64_t at : {uint64_t{1000}, uint64_t{120000}, uint64_t{250000}}) {
    ms = at;
    const uint64_t t = player.GetPlaybackTime();
    EXPECT_LE(t > at ? t - at : at - t, uint64_t{kTotalMs / kFrames}) << at;
  }
  player.StopSound();
  EXPECT_EQ(device.Played(), 0u);
}

TEST_F(AnimationPlayerTest, MovieWithSoundPlaysOnTheDiskDevice) {
  TempDir dir;
  const std::string path = dir.Path() + "/out.raw";
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", path);
  ScopedEnv delay("SDL_DISKAUDIODELAY", "2");
  EWaveOutDevice device;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 22050;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 22050 * 4;
  format.wBitsPerSample = 16;
  ASSERT_EQ(device.Open(&format), ZSL_SUCCESS);
  {
    Movie movie(0, true);
    ZRIAnimationPlayer player;
    ASSERT_EQ(player.OpenMovie(&movie.file, &device, 4, 0), ZSL_SUCCESS);
    ASSERT_TRUE(player.IsSoundOpen());
    EXPECT_EQ(player.PlayToEnd(nullptr, 0, 0, nullptr, ZRIAnimationPlayer::kPlayNoDrop, nullptr), 0);
    EXPECT_EQ(player.ShownFrames(), Range(0, kFrames));
    EXPECT_EQ(player.QueuedSoundCount(), 0u);
  }
  device.Close();
}

// Preload threads come and go while other players seek, play and stop on
// other threads: each round must end (a seek waits for its thread's answer).
TEST_F(AnimationPlayerTest, RepeatedPlaySeekAndStopUnderParallelLoadNeverHang) {
  const std::vector<uint8_t> bytes = MakeMovie(5, true);
  Watchdog watchdog(60000);
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&bytes, &failures, t] {
      uint64_t ms = 0;
      ClockDevice device(&ms);
      for (int round = 0; round < 12; ++round) {
        EMemoryFile file;
        file.Attach(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        TestPlayer player;
        player.stopAfter = 2 + (round + t) % 3;
        if (player.OpenMovie(&file, &device, 4, 0) != ZSL_SUCCESS) ++failures;
        if (player.SeekToFrame(static_cast<uint32_t>((round * 3 + t) % kFrames)) != ZSL_SUCCESS) ++failures;
        const int32_t r = player.PlayToEnd(nullptr, 0, 0, nullptr, 0, nullptr);
        if (r != 0 && r != 4) ++failures;
        if (player.SeekToFrame(0) != ZSL_SUCCESS) ++failures;
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
}

// Frames reach the window: the client area reads back as the frame shown,
// drawn directly and through a draw image.
TEST_F(AnimationPlayerTest, DrawnFramesReadBackFromTheWindow) {
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  static int instance;
  platform::WindowClass c;
  c.procedure = &platform::DefaultWindowProcedure;
  c.instance = &instance;
  c.className = "PlayerTestWindow";
  ASSERT_NE(platform::RegisterWindowClass(c), 0);
  platform::WindowHandle window =
      platform::CreateWindow(0, "PlayerTestWindow", "movie", platform::WS_POPUP, 0, 0, kW, kH, nullptr, 0, &instance,
                             nullptr);
  ASSERT_NE(window, nullptr);
  for (const bool through : {false, true}) {
    Movie movie(0, false);
    TestPlayer player;
    ZGLDrawImage draw;
    ASSERT_EQ(player.OpenMovie(&movie.file, nullptr, -30, 0), ZSL_SUCCESS);
    ASSERT_EQ(player.Play(3, window, 0, 0, nullptr, ZRIAnimationPlayer::kPlayNoDrop, through ? &draw : nullptr), 0);
    const ZGL_IMAGE_INFO* shown = player.GetCurrentImage();
    ASSERT_NE(shown, nullptr);
    EXPECT_LT(shown->pitch, 0);  // bottom-up frame buffers
    platform::PixelImage client;
    ASSERT_TRUE(platform::ReadClientPixels(window, &client));
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        wrong += (client.At(x, y) & 0xFFFFFF) != (zglGetPixel(shown, x, y) & 0xFFFFFF);
    EXPECT_EQ(wrong, 0) << (through ? "draw image" : "direct");
  }
  platform::DestroyWindow(window);
  platform::UnregisterWindowClass("PlayerTestWindow", &instance);
  platform::StopUiThread();
}

}  // namespace

namespace zri_animation_player_test {

// The window is closed while the movie plays (by the pumped messages, or
// from another thread): the frames after it go nowhere and play ends as
// it would have.
class ClosingPlayer : public TestPlayer {
 public:
  int32_t DrawFrame(platform::WindowHandle window, int32_t x, int32_t y, const ZGL_SIZE* size, ZGLDrawImage* draw,
                    const ZGL_IMAGE_INFO* frame, uint32_t waitMs) override {
    if (drawn == 2) {
      if (fromThread) {
        std::thread([window] { platform::PostToWindow(window, platform::WM_CLOSE, 0, 0); }).join();
      } else {
        platform::DestroyWindow(window);
      }
    }
    return TestPlayer::DrawFrame(window, x, y, size, draw, frame, waitMs);
  }
  bool fromThread = false;
};

TEST_F(AnimationPlayerTest, AWindowClosedWhilePlayingEndsNothingEarly) {
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  static int instance;
  platform::WindowClass c;
  c.procedure = &platform::DefaultWindowProcedure;
  c.instance = &instance;
  c.className = "ClosingPlayerWindow";
  ASSERT_NE(platform::RegisterWindowClass(c), 0);
  for (const bool fromThread : {false, true}) {
    for (const bool through : {false, true}) {
      platform::WindowHandle window = platform::CreateWindow(0, "ClosingPlayerWindow", "movie", platform::WS_POPUP,
                                                             0, 0, kW, kH, nullptr, 0, &instance, nullptr);
      ASSERT_NE(window, nullptr);
      Movie movie(0, false);
      ClosingPlayer player;
      player.fromThread = fromThread;
      ZGLDrawImage draw;
      ASSERT_EQ(player.OpenMovie(&movie.file, nullptr, -30, 0), ZSL_SUCCESS);
      EXPECT_EQ(player.Play(8, window, 0, 0, nullptr,
                            ZRIAnimationPlayer::kPlayNoDrop | ZRIAnimationPlayer::kPlayProcessMessages,
                            through ? &draw : nullptr),
                0);
      EXPECT_EQ(player.ShownFrames(), Range(0, 8)) << fromThread << through;
      EXPECT_FALSE(platform::IsWindow(window)) << fromThread << through;
    }
  }
  platform::UnregisterWindowClass("ClosingPlayerWindow", &instance);
  platform::StopUiThread();
}

}  // namespace
