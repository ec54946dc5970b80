/*
 * Drives the capture player against a scripted video device layer instead of real cameras. A test
 * fills io with devices and frames, opens a device by path and capability number, and plays; the
 * player then puts the pictures into its frame image and calls the listener, which reads them
 * under the image lock and raises atomic counters that the test waits on. The device layer has to
 * be in place before the player is used and has to outlive it, which the fixture sees to. After
 * each test the handle and mapping counts must be back at zero.
 */
#include "common/mirelgl/media/mgl_ds_video_capture_player.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/mirelgl/media/mgl_ds_render_filter.h"
#include "common/mirelgl/media/mgl_media_player.h"
#include "common/mirelgl/mgl_image.h"
#include "platform/clock.h"
#include "tests/platform/replay_video_capture_io.h"
#include "support/eventually.h"

namespace mgl_ds_video_capture_player_test {

using namespace MirelGL;
using DeviceInfo = MGLVideoCaptureInterface::DeviceInfo;

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetVideoCaptureIo(&io); }
  // Players are locals of the test bodies, so they are already destroyed here and the counts also
  // cover what their destructors give back.
  void TearDown() override {
    platform::SetVideoCaptureIo(nullptr);
    EXPECT_EQ(io.openHandles, 0);
    EXPECT_EQ(io.mapped, 0);
  }
  void TwoCameras() {
    io.devices.push_back(replay::Camera("/dev/video0", "/dev/v4l/by-id/usb-Front", "Front Cam"));
    // The empty second argument leaves this camera without a by-id link, so it is listed under its
    // node path, while the first one is listed under its link.
    io.devices.push_back(replay::Camera("/dev/video1", "", "Back Cam"));
  }
  replay::Io io;
};

// Counts frames and ends; keeps the first byte of the frame image.
class Listener : public MGLMediaPlayerFrameNotification {
 public:
  void OnUpdateFrame(MGLMediaPlayerInterface* p) override {
    // The downcast holds because these tests attach the listener only to MGLDSVideoCapturePlayer,
    // which derives from MGLDSRenderMediaPlayer.
    auto* sink = static_cast<MGLDSRenderMediaPlayer*>(p)->GetRenderer();
    MSystem::SCriticalSection::AutoLock hold(&sink->GetImageLock());
    MGLImageInfo info;
    MGLImage& image = sink->GetFrameImage();
    if (const void* pixels = image.LockBuffer(&info, MGLImage::lockRead, nullptr)) {
      firstByte = *static_cast<const uint8_t*>(pixels);
      // lastByte starts at -1, outside 0 to 255, so the first readable frame counts as a change;
      // later ones count only when their byte differs from the one before.
      if (firstByte != lastByte) ++changes;
      lastByte = firstByte.load();
      width = info.width;
      image.UnlockBuffer(MGLImage::lockRead);
    }
    // Raised last, so a test that sees the count reach n also sees the width and changes left by
    // those n frames.
    ++frames;
  }
  void OnEndOfStream(MGLMediaPlayerInterface*) override { ++ends; }
  std::atomic<int> frames{0}, ends{0}, firstByte{-1}, lastByte{-1}, changes{0}, width{0};
};

bool WaitUntil(const std::atomic<int>& value, int atLeast) {
  test_support::Eventually("the count to reach its mark", [&] { return value >= atLeast; });
  return value >= atLeast;
}

TEST_F(CaptureTest, ClassRecordAndCasts) {
  MGLDSVideoCapturePlayer player;
  EXPECT_STREQ(player.GetClassName(), "MirelGL::MGLDSVideoCapturePlayer");
  for (const ZSLRuntimeClass* rc :
       {&MGLDSVideoCapturePlayer::m_RuntimeClass, &MGLDSRenderMediaPlayer::m_RuntimeClass,
        &MGLMediaPlayerInterface::m_RuntimeClass, &MGLAudioPlayerInterface::m_RuntimeClass,
        &MSystem::SObject::m_RuntimeClass, &ZSLObject::m_RuntimeClass, &MGLVideoCaptureInterface::m_RuntimeClass})
    EXPECT_TRUE(player.IsKindOf(rc)) << rc->m_pszClassName;
  // Starting from the render player's side makes zsl_cast cross over to a sibling base, where the
  // pointer may need adjusting and cannot just be reinterpreted.
  ZSLObject* asPlayer = static_cast<MGLDSRenderMediaPlayer*>(&player);
  EXPECT_EQ(zsl_cast<MGLVideoCaptureInterface>(asPlayer), static_cast<MGLVideoCaptureInterface*>(&player));
  EXPECT_EQ(zsl_cast<MGLDSRenderMediaPlayer>(asPlayer), static_cast<MGLDSRenderMediaPlayer*>(&player));
  EXPECT_EQ(zsl_cast<MGLMediaPlayer>(asPlayer), nullptr);
  EXPECT_EQ(MGLVideoCaptureInterface::m_RuntimeClass.m_pfnCreateObject, nullptr);
  DeviceInfo info;
  EXPECT_STREQ(info.GetClassName(), "MirelGL::MGLVideoCaptureInterface::DeviceInfo");
  EXPECT_TRUE(info.m_strDevicePath.IsEmpty());
  EXPECT_EQ(info.m_arrayFormat.GetLength(), 0u);
}

TEST_F(CaptureTest, NoDevices) {
  MGLDSVideoCapturePlayer player;
  MSystem::SObjectArray<DeviceInfo> devices;
  devices.Add(new DeviceInfo);  // emptied first
  // Having no cameras is a success with an empty list; it is the open call below that fails.
  EXPECT_EQ(player.EnumerateDevices(&devices), 0);
  EXPECT_EQ(devices.GetLength(), 0u);
  EXPECT_EQ(player.CreateDeviceInfo(u"nope"), nullptr);
  EXPECT_EQ(player.CreateDeviceInfo(nullptr), nullptr);
  EXPECT_EQ(player.OpenDevicePath(nullptr, 0), 1);
}

TEST_F(CaptureTest, ListsDevicesAndFormats) {
  TwoCameras();
  MGLDSVideoCapturePlayer player;
  MSystem::SObjectArray<DeviceInfo> devices;
  ASSERT_EQ(player.EnumerateDevices(&devices), 0);
  ASSERT_EQ(devices.GetLength(), 2u);
  EXPECT_EQ(devices[0]->m_strDevicePath.Compare(u"/dev/v4l/by-id/usb-Front"), 0);
  EXPECT_EQ(devices[0]->m_strFriendlyName.Compare(u"Front Cam"), 0);
  EXPECT_EQ(devices[1]->m_strDevicePath.Compare(u"/dev/video1"), 0);
  const auto& f = devices[0]->m_arrayFormat;
  ASSERT_EQ(f.GetLength(), 4u);
  EXPECT_EQ(f[0].iCapability, 0);
  EXPECT_EQ(f[0].nWidth, 640);
  EXPECT_EQ(f[0].nHeight, 480);
  EXPECT_EQ(f[0].fmtImage, 0x204u);
  EXPECT_EQ(f[0].dwFlags, 1u);
  // Equals 10,000,000 / 333,333, slightly above 30, so a comparison with exactly 30 would fail.
  EXPECT_DOUBLE_EQ(f[0].rFrameRate, 30.00003000003);
  EXPECT_NEAR(f[1].rFrameRate, 15.0, 1e-4);
  // iCapability equals the place in the list and is the number the open calls take: 3 opens this
  // camera at 1280x720.
  EXPECT_EQ(f[3].iCapability, 3);
  EXPECT_EQ(f[3].fmtImage, 0u);  // MJPEG
  EXPECT_EQ(f[3].dwFlags, 0u);

  // Paths are compared exactly.
  DeviceInfo* byPath = player.CreateDeviceInfo(u"/dev/video1");
  ASSERT_NE(byPath, nullptr);
  EXPECT_EQ(byPath->m_strFriendlyName.Compare(u"Back Cam"), 0);
  // The returned info belongs to the caller.
  delete byPath;
  EXPECT_EQ(player.CreateDeviceInfo(u"/dev/VIDEO1"), nullptr);
  EXPECT_EQ(player.CreateDeviceInfo(u"/dev/video"), nullptr);
  DeviceInfo* first = player.CreateDeviceInfo(nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_strFriendlyName.Compare(u"Front Cam"), 0);
  delete first;
}

TEST_F(CaptureTest, OpenFailures) {
  TwoCameras();
  replay::Device bare = replay::Camera("/dev/video2", "", "Bare");
  // The camera is still present, but asking for its formats fails, so capability 0 cannot be found
  // on it.
  bare.failEnumWith = EIO;
  io.devices.push_back(bare);
  MGLDSVideoCapturePlayer player;
  EXPECT_EQ(player.OpenDevicePath(nullptr, 99), 1);   // unknown capability
  EXPECT_EQ(player.OpenDevicePath(u"/dev/video2", 0), 1);  // no formats
  DeviceInfo foreign;
  // The info does list a capability 0, but its device path is empty, so a matching format alone is
  // not enough to open.
  foreign.m_arrayFormat.Add({0, 640, 480, 30, 1, 0x204});
  EXPECT_EQ(player.OpenDevice(&foreign, 0), 1);
  EXPECT_EQ(player.OpenDevice(nullptr, 0), 1);
  EXPECT_FALSE(player.IsDeviceOpen());
  EXPECT_EQ(player.Close(), 0);
  EXPECT_EQ(player.Close(), 0);
}

TEST_F(CaptureTest, MjpegFormatOpensAsA32BitPicture) {
  TwoCameras();
  MGLDSVideoCapturePlayer player;
  ASSERT_EQ(player.OpenDevicePath(nullptr, 3), 0);
  EXPECT_TRUE(player.IsDeviceOpen());
  MGLSize size{};
  ASSERT_EQ(player.GetVideoSize(&size), 0);
  EXPECT_EQ(size.w, 1280);
  EXPECT_EQ(size.h, 720);
  EXPECT_EQ(player.Close(), 0);
  EXPECT_FALSE(player.IsDeviceOpen());
}

TEST_F(CaptureTest, FramesReachTheImageAndListener) {
  TwoCameras();
  // The fill values run 0x20, 0x40 up to 0xC0 without wrapping, so neighbouring frames differ;
  // with the step away from -1 that makes six changes, and a picture shown twice or skipped would
  // lower the count.
  for (int i = 0; i < 6; ++i) io.frames.push_back(replay::YuyvFrame(320, 240, uint8_t(0x20 + i * 0x20), 1000000 + i * 33333));
  MGLDSVideoCapturePlayer player;
  ASSERT_EQ(player.OpenDevicePath(nullptr, 2), 0);
  EXPECT_TRUE(player.IsDeviceOpen());
  MGLSize size{};
  ASSERT_EQ(player.GetVideoSize(&size), 0);
  EXPECT_EQ(size.w, 320);
  EXPECT_EQ(size.h, 240);
  Listener listener;
  player.SetNotificationListener(&listener);
  ASSERT_EQ(player.Play(0), 0);
  ASSERT_TRUE(WaitUntil(listener.frames, 6));
  EXPECT_EQ(listener.width, 320);
  EXPECT_EQ(listener.changes, 6);  // each frame's own picture reached the image
  EXPECT_EQ(player.Stop(), 0);
  EXPECT_EQ(player.Close(), 0);
  EXPECT_FALSE(player.IsDeviceOpen());
  EXPECT_EQ(player.Close(), 0);
  // The listener is declared after the player and so is destroyed first; it has to be detached
  // before the test returns.
  player.SetNotificationListener(nullptr);
}

TEST_F(CaptureTest, DeviceLossEndsTheStreamOnce) {
  TwoCameras();
  io.frames.push_back(replay::YuyvFrame(640, 480, 1, 0));
  io.frames.push_back(replay::YuyvFrame(640, 480, 2, 33333));
  io.loseAtEnd = true;
  MGLDSVideoCapturePlayer player;
  ASSERT_EQ(player.OpenDevicePath(u"/dev/v4l/by-id/usb-Front", 0), 0);
  Listener listener;
  player.SetNotificationListener(&listener);
  ASSERT_EQ(player.Play(0), 0);
  ASSERT_TRUE(WaitUntil(listener.ends, 1));
  // Leaves time for a wrongly repeated end notification to show up before the count is checked.
  platform::Sleep(100);
  EXPECT_EQ(listener.ends, 1);
  // The test does not insist that both scripted frames are delivered before the loss is reported.
  EXPECT_GE(listener.frames, 1);
  player.SetNotificationListener(nullptr);
  EXPECT_EQ(player.Close(), 0);
}

TEST_F(CaptureTest, CloseWhilePlayingJoinsTheThread) {
  TwoCameras();
  // The script is long so that frames should remain when Close comes after 30 ms, with no Stop
  // before it.
  for (int i = 0; i < 200; ++i) io.frames.push_back(replay::YuyvFrame(320, 240, 3, i * 33333));
  MGLDSVideoCapturePlayer player;
  ASSERT_EQ(player.OpenDevicePath(nullptr, 2), 0);
  ASSERT_EQ(player.Play(0), 0);
  platform::Sleep(30);
  EXPECT_EQ(player.Close(), 0);
  EXPECT_FALSE(io.streaming);
}

TEST_F(CaptureTest, FrontEndOverANewPlayer) {
  TwoCameras();
  MGLMediaPlayer* front = MGLMediaPlayer::CreateVideoCapturePlayer();
  ASSERT_NE(front, nullptr);
  ASSERT_NE(front->GetPlayer(), nullptr);
  auto* capture = zsl_cast<MGLVideoCaptureInterface>(static_cast<ZSLObject*>(front->GetPlayer()));
  ASSERT_NE(capture, nullptr);
  EXPECT_FALSE(static_cast<MGLDSVideoCapturePlayer*>(capture)->IsDeviceOpen());
  EXPECT_EQ(io.openHandles, 0);
  // Deleting the front end is the only cleanup; the player inside it is not deleted separately.
  delete front;
}

}  // namespace
