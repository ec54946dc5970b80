// Video capture devices on V4L2. Devices are the /dev/video* nodes that
// offer video capture, in name order; a device's path is its
// /dev/v4l/by-id link when one exists (stable across plugging), else the
// node. Formats are pixel format x frame size x frame interval in the
// driver's enumeration order; a format's capability number is its place in
// that list. Frames stream through mmap buffers.
//
// Every OS call goes through a VideoCaptureIo, so tests can replay recorded
// driver answers; the default one is the real system. Driver answers are
// input: sizes past the caps are refused, short buffers dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio_file_decoder.h"

namespace platform {

class VideoCaptureIo {
 public:
  virtual ~VideoCaptureIo() = default;
  // The /dev/videoN nodes present (any order).
  virtual std::vector<std::string> ListNodes() = 0;
  // The /dev/v4l/by-id link that points at the node, or "".
  virtual std::string StableLink(const std::string& node) = 0;
  virtual int Open(const std::string& node) = 0;  // a handle, or -1
  virtual void Close(int handle) = 0;
  // 0, or -1 with the errno value in *error.
  virtual int Ioctl(int handle, unsigned long request, void* arg, int* error) = 0;
  virtual void* Map(int handle, size_t length, int64_t offset) = 0;  // null on failure
  virtual void Unmap(void* address, size_t length) = 0;
  // 1 when a frame is ready, 0 after the timeout, -1 when the device is lost.
  virtual int WaitReadable(int handle, int timeoutMs) = 0;
};

// The I/O in use; null restores the real system. Not thread-safe: set it
// before any device is used.
void SetVideoCaptureIo(VideoCaptureIo* io);
VideoCaptureIo* GetVideoCaptureIo();

constexpr int32_t kVideoCaptureMaxSide = 16384;

struct VideoCaptureFormat {
  int32_t capability = 0;
  uint32_t fourcc = 0;
  int32_t width = 0;
  int32_t height = 0;
  int64_t interval = 0;  // 100 ns per frame; 0 when the driver gives none
  VideoLayout layout = VideoLayout::other;  // other: needs decoding
};

struct VideoCaptureDevice {
  std::string path;  // the stable path scripts store
  std::string node;  // the /dev/videoN to open
  std::string name;  // the driver's card name
  std::vector<VideoCaptureFormat> formats;
};

// Frames per second of an interval in 100 ns units; 0 for none.
double VideoCaptureFrameRate(int64_t interval);

std::vector<VideoCaptureDevice> ListVideoCaptureDevices();
// The device with exactly this path (null: the first); false when none.
bool FindVideoCaptureDevice(const char* path, VideoCaptureDevice* device);

struct VideoCaptureStream;
// Sets the format (a refusal leaves the device's own), maps the buffers
// and starts streaming; null on failure. An MJPEG device streams decoded
// 32-bit pictures (layout bgr0); a buffer that does not decode is dropped.
VideoCaptureStream* OpenVideoCaptureStream(const VideoCaptureDevice& device, const VideoCaptureFormat& format);
void CloseVideoCaptureStream(VideoCaptureStream* stream);
// 1 with a frame (valid until the next call; start from the buffer's time
// stamp, relative to the first frame), 0 after the timeout or a dropped
// buffer, -1 once the device is lost (then always -1).
int32_t ReadVideoCaptureFrame(VideoCaptureStream* stream, VideoFileFrame* frame, int timeoutMs);
// The format the device runs with.
VideoCaptureFormat VideoCaptureStreamFormat(const VideoCaptureStream* stream);

}  // namespace platform
