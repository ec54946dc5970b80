// The sync window capture and the AVI capture, headless: a system window
// whose every redraw presents a numbered picture (in an offscreen window of
// the platform), a sprite window attached to it, and the recorded file read
// back by the engine's AVI reader.
#include "common/mirelglx/extra/mgl_windows_avi_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_sound_mixer_line_player.h"
#include "common/mirelgl/media/mgl_sound_player.h"
#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "platform/canvas.h"
#include "platform/clock.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "platform/window_present.h"
#include "system/mgl_abstract_window.h"
#include "system/s_procedure.h"


namespace mgl_windows_avi_capture_test {
using namespace MirelGL;

constexpr char kClass[] = "AVICaptureTestWindow";

// Pixel (x, y) of the picture presented at redraw k.
uint32_t Scene(uint32_t k, int32_t x, int32_t y) {
  // The colours depend on k as well as on the position, so a skipped or repeated redraw shows up
  // as wrong pixels. Scene(1, 0, 0) is 0xFF010205. The pictures repeat after 256 redraws.
  return 0xFF000000u | (uint32_t((x * 7 + k) & 255) << 16) | (uint32_t((y * 3 + 2 * k) & 255) << 8) |
         uint32_t((k * 5) & 255);
}

// Stands in for an application window: a redraw requested by the capture paints the next numbered
// picture and presents it to the offscreen platform window.
class SceneWindow : public MGLAbstractWindow {
 public:
  platform::WindowHandle handle = nullptr;
  int32_t width = 0, height = 0;
  // Atomic because redraws happen while the test thread is sleeping or polling, so they come from
  // another thread.
  std::atomic<uint32_t> redraws{0};
  std::atomic<bool> mouseDetached{false};

  void* GetWindowHandle() override { return handle; }
  // Reports the stored size and not that of the platform window, which lets a test fake an empty
  // client area by setting width to 0.
  int32_t GetWindowClientRect(MGLImageRect* rect) override {
    *rect = MGLImageRect(0, 0, width, height);
    return 0;
  }
  // Runs the procedure at once on the calling thread instead of queueing it, with the begin and
  // end calls around it.
  int32_t PostUIThread(MSystem::SProcedure* procedure) override {
    procedure->BeginProcedure();
    procedure->Run();
    procedure->EndProcedure();
    return 0;
  }
  int32_t UpdateWindow(UpdateParameter*) override {
    // The flag stays set once a redraw has seen the window without its mouse interface, so it can
    // be checked after the capture.
    if (!GetMouseInterface()) mouseDetached = true;
    // Counts before painting, so the first redraw shows picture 1 and not 0.
    uint32_t k = ++redraws;
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) pixels[size_t(y) * width + x] = Scene(k, x, y);
    platform::PresentSource source;
    source.pixels = pixels.data();
    source.width = width;
    source.height = height;
    source.pitch = int64_t(width) * 4;
    return platform::PresentPixels(handle, source, 0, 0, width, height) ? 0 : 1;
  }
};

class AVICaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    platform::WindowClass c;
    c.procedure = &platform::DefaultWindowProcedure;
    c.className = kClass;
    platform::RegisterWindowClass(c);
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a literal.
    char name[] = "/tmp/quillon-avi-capture-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    m_dir = name;
  }
  void TearDown() override {
    // The window goes before its class, and the UI thread last. The handle is still null if Open
    // was not reached or failed.
    if (m_window.handle) platform::DestroyWindow(m_window.handle);
    platform::UnregisterWindowClass(kClass, nullptr);
    platform::StopUiThread();
    std::string command = "rm -rf '" + m_dir + "'";
    (void)std::system(command.c_str());
  }
  void Open(int32_t width, int32_t height) {
    m_window.width = width;
    m_window.height = height;
    m_window.handle = platform::CreateWindow(0, kClass, "capture", platform::WS_POPUP, 0, 0, width, height, nullptr,
                                             0, nullptr, nullptr);
    ASSERT_NE(m_window.handle, nullptr);
    m_sprite.AttachHostWindow(&m_window);
    // The capture is expected to take this interface away while it runs and to put it back on
    // Stop.
    m_window.SetMouseInterface(&m_sprite);
  }
  std::u16string Path(const char* name) {
    // Widens byte by byte, which is right for the ASCII names used here.
    std::string p = m_dir + "/" + name;
    return std::u16string(p.begin(), p.end());
  }
  // Waits (at most 20 s) until the capture has made n frames.
  static void WaitFrames(MGLSyncWindowCapture& capture, uint32_t n) {
    // Running out of time is not reported; the assertions after the call have to notice missing
    // frames.
    for (int i = 0; i < 20000 && capture.GetFramesCaptured() < n; ++i) platform::Sleep(1);
  }

  SceneWindow m_window;
  // Declared after the window it is attached to, so it is destroyed before that window.
  MGLWindowSprite m_sprite;
  std::string m_dir;
};

const MGLSoundFormat kSound = {0, 44100, 2, 16};


TEST_F(AVICaptureTest, FramesAndSoundInVirtualTime) {
  Open(40, 30);
  MGLWindowsAVICapture capture;
  EXPECT_TRUE(capture.IsKindOf(&MGLSyncWindowCapture::m_RuntimeClass));
  EXPECT_TRUE(capture.IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_NE(MSystem::SProcedure::FromObject(&capture), nullptr);
  EXPECT_EQ(MSystem::SProcedure::FromObject(&capture), static_cast<MSystem::SProcedure*>(&capture));
  EXPECT_STREQ(capture.GetClassName(), "MirelGL::MGLWindowsAVICapture");

  EXPECT_EQ(capture.Stop(), 0);  // idle
  EXPECT_EQ(capture.End(), 0);
  ASSERT_EQ(capture.Start(&m_sprite, Path("a.avi").c_str(), false, MGLSyncWindowCapture::flagNoRealTime, 30, &kSound),
            0);
  // A start during a running capture is refused and must leave the first recording undisturbed.
  EXPECT_EQ(capture.Start(&m_sprite, Path("b.avi").c_str(), false, 0, 30, &kSound), 1);
  WaitFrames(capture, 4);
  // A sound opened now plays into the capture's mixer.
  MGLSoundPlayer player;
  ASSERT_EQ(player.Open(&kSound), 0);
  EXPECT_NE(zsl_cast<MGLSoundMixerLinePlayer>(player.GetOutput()), nullptr);
  // 4410 sample frames in stereo are 0.1 seconds, about three video frames of 1455, so the eight
  // frames waited for below cover the tone.
  std::vector<int16_t> tone(4410 * 2, 3000);
  ASSERT_EQ(player.WriteStatic(tone.data(), uint32_t(tone.size() * 2)), 0);
  ASSERT_EQ(player.Play(0), 0);
  const uint32_t soundFrom = capture.GetFramesCaptured();
  WaitFrames(capture, soundFrom + 8);
  EXPECT_EQ(capture.Stop(), 0);
  EXPECT_EQ(capture.GetStatus(), 0);
  EXPECT_TRUE(m_window.mouseDetached);
  EXPECT_EQ(m_window.GetMouseInterface(), static_cast<MGLMouseInterface*>(&m_sprite));
  player.Close();
  // The creator is gone: a new player is no line of the mixer.
  MGLSoundPlayer after;
  after.Open(&kSound);
  EXPECT_EQ(zsl_cast<MGLSoundMixerLinePlayer>(after.GetOutput()), nullptr);

  // Read after Stop, when the number no longer grows, so it can be compared with the lengths in
  // the file.
  const uint32_t frames = capture.GetFramesCaptured();
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(Path("a.avi").c_str()), 0);
  EXPECT_EQ(reader.GetVideoLength(), frames);
  // Rate divided by scale is the frame rate: 30 * 65536 / 65536 = 30.
  EXPECT_EQ(reader.GetVideoStreamHeader()->rate, 30u * 65536);
  EXPECT_EQ(reader.GetVideoStreamHeader()->scale, 65536u);
  // 33 ms a frame at 44100 Hz: 1455 sample frames each.
  EXPECT_EQ(reader.GetAudioLength(), uint64_t(frames) * 1455);
  MGLImageInfo info;
  ASSERT_EQ(reader.GetImageFormat(&info), 0);
  EXPECT_EQ(info.width, 40);
  EXPECT_EQ(info.depth, 24u);
  std::vector<uint8_t> pixels(40 * 30 * 4);
  MGLImageInfo argb;
  argb.format = formatARGB, argb.depth = 32, argb.width = 40, argb.height = 30, argb.pitchPixel = 4,
  argb.pitchLine = 160;
  for (uint32_t i = 0; i < frames; ++i) {
    ASSERT_EQ(reader.ReadFrame(argb, pixels.data()), 0) << i;
    int wrong = 0;
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        uint32_t v;
        std::memcpy(&v, &pixels[size_t(y) * 160 + x * 4], 4);
        // Frame i of the file is redraw i + 1, since redraws count from 1. Alpha is masked out
        // because the recorded video has 24 bits a pixel.
        wrong += (v & 0xFFFFFF) != (Scene(i + 1, x, y) & 0xFFFFFF);
      }
    EXPECT_EQ(wrong, 0) << "frame " << i;
  }
  // Silence before the sound was opened, the tone after.
  std::vector<int16_t> sound(size_t(frames) * 1455 * 2);
  ASSERT_EQ(reader.ReadAudio(sound.data(), frames * 1455), frames * 1455);
  EXPECT_EQ(sound[0], 0);
  bool heard = false;
  // The frame number becomes an index into interleaved stereo samples: 1455 sample frames of two
  // values for each video frame.
  for (size_t i = size_t(soundFrom) * 1455 * 2; i < sound.size() && !heard; ++i) heard = sound[i] == 3000;
  EXPECT_TRUE(heard);
}

TEST_F(AVICaptureTest, RowsOfAnOddWidthAndRefusedStarts) {
  Open(641, 480);
  MGLWindowsAVICapture capture;
  EXPECT_EQ(capture.Start(&m_sprite, Path("z.avi").c_str(), false, 1, 0, &kSound), 1);  // no frames per second
  EXPECT_EQ(capture.Start(nullptr, Path("z.avi").c_str(), false, 1, 30, &kSound), 1);
  EXPECT_EQ(capture.Start(&m_sprite, Path("z.avi").c_str(), false, 1, 30, nullptr), 1);
  ASSERT_EQ(capture.Start(&m_sprite, Path("w.avi").c_str(), false, 1, 30, &kSound), 0);
  WaitFrames(capture, 1);
  capture.Stop();
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(Path("w.avi").c_str()), 0);
  EXPECT_EQ(reader.GetOutputFormat().width, 641);
  // 641 pixels of 3 bytes are 1923 bytes, rounded up to a multiple of four: 1924 for each row.
  EXPECT_EQ(reader.GetOutputFormat().sizeImage, 1924u * 480);
  ASSERT_EQ(reader.ReadStreamChunk(true), 0);
  EXPECT_EQ(reader.GetLastChunkSize(), 1924u * 480);
  // A window without client area records nothing.
  m_window.width = 0;
  EXPECT_EQ(capture.Start(&m_sprite, Path("v.avi").c_str(), false, 1, 30, &kSound), 1);
}


// Takes frames until the given one, then fails.
class FailingVideo : public MGLVideoOutputStream {
 public:
  explicit FailingVideo(uint32_t failAt) : m_failAt(failAt) {}
  int32_t PrepareVideo(const MGLImageInfo&, uint64_t, uint64_t, const MGLMediaOptionalInfo*) override { return 0; }
  // The frame numbered failAt fails, and so would any later one: with 3 the results are 0, 0, 1.
  // The counter therefore also tells whether the loop went on after the failure.
  int32_t WriteFrame(const MGLImageInfo& info, const void*) override {
    last = info;
    return ++written >= m_failAt ? 1 : 0;
  }
  std::atomic<uint32_t> written{0};
  // Not atomic, unlike the counter, so the test reads it after End.
  MGLImageInfo last;

 private:
  uint32_t m_failAt;
};


TEST_F(AVICaptureTest, AFailingStreamEndsTheLoop) {
  Open(16, 8);
  MGLSyncWindowCapture capture;
  FailingVideo video(3);
  capture.SetWindow(&m_sprite);
  // Passing no sound stream is allowed; the capture then delivers video alone.
  capture.SetOutputStreams(&video, nullptr);
  MGLImageInfo info;
  info.format = formatRGB, info.depth = 24, info.width = 16, info.height = 8;
  EXPECT_EQ(capture.Begin(1, 0, info, kSound), 1);  // no interval
  ASSERT_EQ(capture.Begin(1, 33, info, kSound), 0);
  EXPECT_EQ(capture.Begin(1, 33, info, kSound), 1);
  for (int i = 0; i < 5000 && video.written < 3; ++i) platform::Sleep(1);
  // Longer than the 33 ms interval, so a loop that ignored the failure would have time to write a
  // fourth frame.
  platform::Sleep(50);
  EXPECT_EQ(capture.End(), 0);
  EXPECT_EQ(video.written, 3u);
  // End itself returns 0; the failure of the stream is kept in the status.
  EXPECT_EQ(capture.GetStatus(), 1);
  EXPECT_EQ(video.last.width, 16);
  EXPECT_EQ(capture.End(), 0);
}

}  // namespace mgl_windows_avi_capture_test
