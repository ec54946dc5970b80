/*
 * Runs the platform's video capture calls against scripted devices and frames rather than a real
 * camera. A test fills the fixture's device and frame lists, then lists or finds devices; the
 * streaming tests go on to open a listed format, read frame by frame and close the stream. The
 * fixture hands the script over before the body and checks afterwards that no handle or mapping is
 * left, so a test that opens a stream has to close it. Scripted times are microseconds; a frame's
 * start comes back in 100 ns units counted from the first frame.
 */
#include "platform/video_capture.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>

#include "tests/platform/replay_video_capture_io.h"

namespace platform_video_capture_test {

class VideoCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetVideoCaptureIo(&io); }
  void TearDown() override {
    // The script dies with the fixture, so its address is withdrawn first. The two counts then
    // show whether what the test opened and mapped was given back.
    platform::SetVideoCaptureIo(nullptr);
    EXPECT_EQ(io.openHandles, 0);
    EXPECT_EQ(io.mapped, 0);
  }
  replay::Io io;
};

TEST_F(VideoCaptureTest, NoDevices) {
  EXPECT_TRUE(platform::ListVideoCaptureDevices().empty());
  platform::VideoCaptureDevice d;
  EXPECT_FALSE(platform::FindVideoCaptureDevice(nullptr, &d));
}

TEST_F(VideoCaptureTest, ListsCaptureNodesInNameOrderWithFormats) {
  // Scripted in the opposite of the expected order, so a listing that just kept the script's order
  // would fail.
  io.devices.push_back(replay::Camera("/dev/video10", "", "Second"));
  io.devices.push_back(replay::Camera("/dev/video2", "/dev/v4l/by-id/usb-Cam-video-index0", "First"));
  replay::Device output;
  output.node = "/dev/video3";
  output.caps = V4L2_CAP_VIDEO_OUTPUT;
  io.devices.push_back(output);
  const auto devices = platform::ListVideoCaptureDevices();
  ASSERT_EQ(devices.size(), 2u);
  // The by-id link is preferred as the path, with the node kept beside it. The other camera has no
  // link, so its node serves as its path.
  EXPECT_EQ(devices[0].path, "/dev/v4l/by-id/usb-Cam-video-index0");
  EXPECT_EQ(devices[0].node, "/dev/video2");
  EXPECT_EQ(devices[0].name, "First");
  EXPECT_EQ(devices[1].path, "/dev/video10");
  const auto& f = devices[0].formats;
  ASSERT_EQ(f.size(), 4u);
  struct Want {
    uint32_t fourcc;
    int32_t w, h;
    int64_t interval;
    platform::VideoLayout layout;
  } want[] = {{V4L2_PIX_FMT_YUYV, 640, 480, 333333, platform::VideoLayout::yuyv422},
              {V4L2_PIX_FMT_YUYV, 640, 480, 666666, platform::VideoLayout::yuyv422},
              {V4L2_PIX_FMT_YUYV, 320, 240, 333333, platform::VideoLayout::yuyv422},
              {V4L2_PIX_FMT_MJPEG, 1280, 720, 333333, platform::VideoLayout::other}};
  // A format's capability is its index in the list. Later tests count on this order: index 2 is
  // YUYV 320x240 and index 3 is MJPEG 1280x720.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f[i].capability, int32_t(i));
    EXPECT_EQ(f[i].fourcc, want[i].fourcc);
    EXPECT_EQ(f[i].width, want[i].w);
    EXPECT_EQ(f[i].height, want[i].h);
    EXPECT_EQ(f[i].interval, want[i].interval);
    EXPECT_EQ(f[i].layout, want[i].layout);
  }
  // An interval counts 100 ns units, so 333333 gives about 30.00003 frames a second. An interval
  // of 0 gives a rate of 0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(platform::VideoCaptureFrameRate(333333), 10000000.0 / 333333.0);
  EXPECT_EQ(platform::VideoCaptureFrameRate(0), 0);
}

TEST_F(VideoCaptureTest, DriverAnswersAreChecked) {
  replay::Device broken = replay::Camera("/dev/video0", "", "Broken");
  broken.failEnumWith = EIO;  // listed without formats
  io.devices.push_back(broken);
  replay::Device big;
  big.node = "/dev/video1";
  big.card = "Big";
  // Neither size lists an interval, which is why the 640x480 format that is kept reports 0.
  big.formats.push_back({V4L2_PIX_FMT_YUYV, {{100000, 480, {}}, {640, 480, {}}}});
  replay::Device range;
  range.node = "/dev/video2";
  range.card = "Range";
  range.formats.push_back({V4L2_PIX_FMT_UYVY, {{16, 16, {}}, {1920, 1080, {}}}, true});
  io.devices.push_back(big);
  io.devices.push_back(range);
  const auto devices = platform::ListVideoCaptureDevices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_TRUE(devices[0].formats.empty());
  ASSERT_EQ(devices[1].formats.size(), 1u);  // the oversized one refused
  EXPECT_EQ(devices[1].formats[0].width, 640);
  EXPECT_EQ(devices[1].formats[0].interval, 0);
  ASSERT_EQ(devices[2].formats.size(), 2u);  // a range: smallest and largest
  EXPECT_EQ(devices[2].formats[0].width, 16);
  EXPECT_EQ(devices[2].formats[1].height, 1080);
}

TEST_F(VideoCaptureTest, StreamsFramesDropsShortOnesAndEndsOnLoss) {
  io.devices.push_back(replay::Camera("/dev/video0", "", "Cam"));
  io.frames.push_back(replay::YuyvFrame(320, 240, 7, 1000000));
  // YUYV takes two bytes a pixel, so a whole frame here is 320 * 2 * 240 = 153600 bytes, against
  // the 100 given.
  io.frames.push_back({std::vector<uint8_t>(100, 1), 1033333});  // short: dropped
  io.frames.push_back(replay::YuyvFrame(320, 240, 9, 1066666));
  io.loseAtEnd = true;
  platform::VideoCaptureDevice d;
  ASSERT_TRUE(platform::FindVideoCaptureDevice("/dev/video0", &d));
  platform::VideoCaptureStream* s = platform::OpenVideoCaptureStream(d, d.formats[2]);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(io.streaming);
  platform::VideoFileFrame frame;
  // A read answers 1 with a frame, 0 when it has none to give this time and -1 once the device is
  // lost.
  ASSERT_EQ(platform::ReadVideoCaptureFrame(s, &frame, 10), 1);
  EXPECT_EQ(frame.width, 320);
  EXPECT_EQ(frame.pitch, 640);
  EXPECT_EQ(frame.length, 640 * 240);
  EXPECT_EQ(frame.start, 0);
  EXPECT_EQ(frame.data[0], 7);
  EXPECT_EQ(frame.data[1], 0x80);
  // The dropped frame uses up a read of its own: the call does not go on to the next frame, so a
  // caller has to keep reading after a 0.
  EXPECT_EQ(platform::ReadVideoCaptureFrame(s, &frame, 10), 0);
  ASSERT_EQ(platform::ReadVideoCaptureFrame(s, &frame, 10), 1);
  // (1066666 - 1000000) us * 10 = 666660. The dropped frame in between does not shift the time.
  EXPECT_EQ(frame.start, 666660);
  EXPECT_EQ(frame.data[0], 9);
  EXPECT_EQ(platform::ReadVideoCaptureFrame(s, &frame, 10), -1);
  // The loss is lasting, and the stream still has to be closed by the caller.
  EXPECT_EQ(platform::ReadVideoCaptureFrame(s, &frame, 10), -1);
  platform::CloseVideoCaptureStream(s);
  EXPECT_FALSE(io.streaming);
}

TEST_F(VideoCaptureTest, RefusedFormatKeepsTheDevicesOwn) {
  replay::Device d = replay::Camera("/dev/video0", "", "Cam");
  d.keepsFormat = V4L2_PIX_FMT_UYVY;
  io.devices.push_back(d);
  platform::VideoCaptureDevice dev;
  ASSERT_TRUE(platform::FindVideoCaptureDevice(nullptr, &dev));
  platform::VideoCaptureStream* s = platform::OpenVideoCaptureStream(dev, dev.formats[0]);
  ASSERT_NE(s, nullptr);
  // YUYV 640x480 was asked for, yet opening succeeds with the device's own UYVY at 320 wide. Code
  // that reads frames must therefore go by the stream's format, not by the one it requested.
  const platform::VideoCaptureFormat now = platform::VideoCaptureStreamFormat(s);
  EXPECT_EQ(now.layout, platform::VideoLayout::uyvy422);
  EXPECT_EQ(now.width, 320);
  platform::CloseVideoCaptureStream(s);
}

// A 1280x720 JPEG: the left half (b, g, r) = (200, 40, 10), the right
// half (20, 120, 240).
replay::Frame JpegFrame(int64_t usec) {
  const int w = 1280, h = 720;
  std::vector<uint8_t> bgr(size_t{w} * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &bgr[(size_t(y) * w + x) * 3];
      const bool left = x < w / 2;
      p[0] = left ? 200 : 20;
      p[1] = left ? 40 : 120;
      p[2] = left ? 10 : 240;
    }
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Pitch 0 means rows without padding. Full-resolution chroma and quality 95 keep the colours
  // close enough for the tolerance of 4 in the checks below.
  const int rc = tjCompress2(tj, bgr.data(), w, 0, h, TJPF_BGR, &jpeg, &size, TJSAMP_444, 95, 0);
  // The bytes are copied before tjFree releases the library's buffer. A failed compression yields
  // an empty frame, which the test asserts against.
  replay::Frame f{rc == 0 ? std::vector<uint8_t>(jpeg, jpeg + size) : std::vector<uint8_t>{}, usec};
  tjFree(jpeg);
  tjDestroy(tj);
  return f;
}

TEST_F(VideoCaptureTest, MjpegFramesAreDecodedTo32BitsAndCorruptOnesDropped) {
  io.devices.push_back(replay::Camera("/dev/video0", "", "Cam"));
  io.frames.push_back(JpegFrame(1000000));
  ASSERT_FALSE(io.frames.back().bytes.empty());
  replay::Frame corrupt = JpegFrame(1033333);
  // Still begins like a JPEG, so looking at the first bytes would not be enough to refuse it.
  corrupt.bytes.resize(40);  // the header only
  io.frames.push_back(corrupt);
  io.frames.push_back({std::vector<uint8_t>(5000, 0x5a), 1050000});  // not a JPEG
  io.frames.push_back(JpegFrame(1066666));
  platform::VideoCaptureDevice d;
  ASSERT_TRUE(platform::FindVideoCaptureDevice(nullptr, &d));
  ASSERT_EQ(d.formats[3].fourcc, uint32_t{V4L2_PIX_FMT_MJPEG});
  platform::VideoCaptureStream* s = platform::OpenVideoCaptureStream(d, d.formats[3]);
  ASSERT_NE(s, nullptr);
  // The stream reports the decoded layout, although the device's list gives this format as other.
  EXPECT_EQ(platform::VideoCaptureStreamFormat(s).layout, platform::VideoLayout::bgr0);
  platform::VideoFileFrame frame;
  auto check = [&frame] {
    EXPECT_EQ(frame.width, 1280);
    EXPECT_EQ(frame.height, 720);
    EXPECT_EQ(frame.bitCount, 32);
    EXPECT_EQ(frame.layout, platform::VideoLayout::bgr0);
    EXPECT_EQ(frame.pitch, 1280 * 4);
    EXPECT_EQ(frame.length, 1280 * 4 * 720);
    struct Probe {
      int x, y;
      uint8_t b, g, r;
    } probes[] = {{5, 3, 200, 40, 10}, {600, 700, 200, 40, 10}, {700, 10, 20, 120, 240}, {1275, 716, 20, 120, 240}};
    // Two points on each side of the colour edge at x = 640, far enough away that compression does
    // not blend the halves.
    for (const Probe& p : probes) {
      const uint8_t* px = frame.data + size_t(p.y) * frame.pitch + size_t(p.x) * 4;
      SCOPED_TRACE(p.x);
      EXPECT_LE(std::abs(px[0] - p.b), 4);
      EXPECT_LE(std::abs(px[1] - p.g), 4);
      EXPECT_LE(std::abs(px[2] - p.r), 4);
      EXPECT_EQ(px[3], 255);
    }
  };
  ASSERT_EQ(platform::ReadVideoCaptureFrame(s, &frame, 10), 1);
  EXPECT_EQ(frame.start, 0);
  check();
  EXPECT_EQ(platform::ReadVideoCaptureFrame(s, &frame, 10), 0);  // truncated
  EXPECT_EQ(platform::ReadVideoCaptureFrame(s, &frame, 10), 0);  // garbage
  // Decoding recovers after two bad frames in a row.
  ASSERT_EQ(platform::ReadVideoCaptureFrame(s, &frame, 10), 1);
  EXPECT_EQ(frame.start, 666660);
  check();
  platform::CloseVideoCaptureStream(s);
}

}  // namespace
