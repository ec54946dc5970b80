/*
 * Lists V4L2 capture nodes and streams frames from one of them. Listing opens each node in turn,
 * asks what it offers and closes it again; a stream opens the node anew and keeps its own handle.
 * Opening a stream settles the format, maps and queues the driver's buffers and starts streaming.
 * Each read then gives the previous buffer back, waits, and takes the next filled one. JPEG
 * pictures pass through the video decoder into memory the stream owns, while other frames point
 * straight into the mapped buffer.
 */
#include "platform/video_capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/video_decoder.h"

namespace platform {

namespace {

// Bounds on what a driver may list, so a looping driver cannot hang us.
constexpr uint32_t kMaxEnumIndex = 256;
// Limits the whole list; the index bound alone would still allow 256 x 256 x 256 entries.
constexpr size_t kMaxFormats = 4096;
// A request, not a promise: the driver may grant another number, and 1 to kMaxBuffers are
// accepted.
constexpr uint32_t kBufferCount = 4;
constexpr uint32_t kMaxBuffers = 32;

class SystemVideoCaptureIo : public VideoCaptureIo {
 public:
  std::vector<std::string> ListNodes() override {
    std::vector<std::string> nodes;
    if (DIR* dir = opendir("/dev")) {
      while (dirent* e = readdir(dir))
        if (std::strncmp(e->d_name, "video", 5) == 0) nodes.push_back(std::string("/dev/") + e->d_name);
      closedir(dir);
    }
    return nodes;
  }
  // Compares fully resolved paths, since by-id entries are symbolic links. When several links
  // reach the node, the smallest name wins, so the answer does not depend on directory order.
  std::string StableLink(const std::string& node) override {
    std::string found;
    char* target = realpath(node.c_str(), nullptr);
    if (!target) return found;
    if (DIR* dir = opendir("/dev/v4l/by-id")) {
      while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string link = std::string("/dev/v4l/by-id/") + e->d_name;
        char* resolved = realpath(link.c_str(), nullptr);
        if (resolved && std::strcmp(resolved, target) == 0 && (found.empty() || link < found)) found = link;
        std::free(resolved);
      }
      closedir(dir);
    }
    std::free(target);
    return found;
  }
  // Non-blocking, so that VIDIOC_DQBUF answers EAGAIN instead of waiting; the waiting is left to
  // WaitReadable and its timeout.
  int Open(const std::string& node) override { return ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
  void Close(int handle) override { ::close(handle); }
  int Ioctl(int handle, unsigned long request, void* arg, int* error) override {
    const int r = ::ioctl(handle, request, arg);
    *error = r < 0 ? errno : 0;
    return r < 0 ? -1 : 0;
  }
  void* Map(int handle, size_t length, int64_t offset) override {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, handle, static_cast<off_t>(offset));
    return p == MAP_FAILED ? nullptr : p;
  }
  void Unmap(void* address, size_t length) override { ::munmap(address, length); }
  int WaitReadable(int handle, int timeoutMs) override {
    pollfd p{handle, POLLIN, 0};
    for (;;) {
      const int r = ::poll(&p, 1, timeoutMs);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) return 0;
      // Error and hang-up flags mean a lost device even when POLLIN is set as well.
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
      return 1;
    }
  }
};

SystemVideoCaptureIo g_systemIo;
// Not owned and never null: SetVideoCaptureIo turns null into the system object, so callers use it
// unchecked.
VideoCaptureIo* g_io = &g_systemIo;

// An ioctl retried while a signal interrupts it.
int Call(int handle, unsigned long request, void* arg, int* error) {
  // Makes at most 101 attempts (tries 0 to 100), then hands EINTR to the caller as an ordinary
  // failure.
  for (int tries = 0;; ++tries) {
    const int r = g_io->Ioctl(handle, request, arg, error);
    if (r == 0 || *error != EINTR || tries >= 100) return r;
  }
}

// Nodes in name order, /dev/video2 before /dev/video10.
bool NodeLess(const std::string& a, const std::string& b) {
  // Length decides first: /dev/video2 has 11 characters and /dev/video10 has 12, so number order
  // holds without parsing digits.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// MJPEG is listed as other; OpenVideoCaptureStream changes the layout to bgr0 once it has a
// decoder for it.
VideoLayout LayoutOf(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return VideoLayout::yuyv422;
    case V4L2_PIX_FMT_YVYU: return VideoLayout::yvyu422;
    case V4L2_PIX_FMT_UYVY: return VideoLayout::uyvy422;
    case V4L2_PIX_FMT_BGR24: return VideoLayout::bgr24;
    case V4L2_PIX_FMT_XBGR32: return VideoLayout::bgr0;
    default: return VideoLayout::other;
  }
}

// With 0 for other, the computed row is 0 bytes and the pitch comes from the driver's bytesperline
// alone.
int32_t BitsOf(VideoLayout layout) {
  switch (layout) {
    case VideoLayout::bgr24: return 24;
    case VideoLayout::bgr0:
    case VideoLayout::bgra: return 32;
    case VideoLayout::yuyv422:
    case VideoLayout::yvyu422:
    case VideoLayout::uyvy422: return 16;
    default: return 0;
  }
}

// Turns a fraction of a second into 100 ns units, rounded down: 1/30 gives 10000000 / 30 = 333333.
// The product of a 32-bit numerator and 10000000 fits in 64 bits. A zero denominator gives 0,
// which stands for no interval.
int64_t IntervalUnits(const v4l2_fract& f) {
  if (f.denominator == 0) return 0;
  const uint64_t units = uint64_t{f.numerator} * 10000000u / f.denominator;
  return units > INT64_MAX ? 0 : static_cast<int64_t>(units);
}

// Tests the driver's unsigned values, so the later casts to int32_t cannot turn negative.
bool SizeFits(uint32_t w, uint32_t h) {
  return w > 0 && h > 0 && w <= uint32_t(kVideoCaptureMaxSide) && h <= uint32_t(kVideoCaptureMaxSide);
}

// The formats of an open node; false when an enumeration fails (not the
// list's normal end).
bool EnumerateFormats(int handle, std::vector<VideoCaptureFormat>* out) {
  int error = 0;
  for (uint32_t fi = 0; fi < kMaxEnumIndex; ++fi) {
    v4l2_fmtdesc desc{};
    desc.index = fi;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Call(handle, VIDIOC_ENUM_FMT, &desc, &error) != 0) {
      // EINVAL is V4L2's answer to an index past the end, so it ends the list normally; the two
      // inner loops follow the same rule.
      if (error == EINVAL) break;
      return false;
    }
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (uint32_t si = 0; si < kMaxEnumIndex; ++si) {
      v4l2_frmsizeenum size{};
      size.index = si;
      size.pixel_format = desc.pixelformat;
      if (Call(handle, VIDIOC_ENUM_FRAMESIZES, &size, &error) != 0) {
        if (error == EINVAL) break;
        return false;
      }
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(size.discrete.width, size.discrete.height);
        continue;
      }
      // A range lists its smallest and largest sizes.
      sizes.emplace_back(size.stepwise.min_width, size.stepwise.min_height);
      sizes.emplace_back(size.stepwise.max_width, size.stepwise.max_height);
      // The answer at index 0 describes the whole range, so there is no further index to ask for.
      break;
    }
    for (const auto& [w, h] : sizes) {
      // A skipped size uses up no capability number, because the number is taken from the length
      // of the output.
      if (!SizeFits(w, h)) continue;
      std::vector<int64_t> intervals;
      for (uint32_t ii = 0; ii < kMaxEnumIndex; ++ii) {
        v4l2_frmivalenum ival{};
        ival.index = ii;
        ival.pixel_format = desc.pixelformat;
        ival.width = w;
        ival.height = h;
        if (Call(handle, VIDIOC_ENUM_FRAMEINTERVALS, &ival, &error) != 0) {
          if (error == EINVAL) break;
          return false;
        }
        if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
          intervals.push_back(IntervalUnits(ival.discrete));
          continue;
        }
        // The minimum is the shortest interval, so a range is listed with its fastest rate only.
        intervals.push_back(IntervalUnits(ival.stepwise.min));
        break;
      }
      // A size without intervals still gets one entry; opening it then leaves the device's rate
      // alone.
      if (intervals.empty()) intervals.push_back(0);
      for (int64_t interval : intervals) {
        // A full list counts as success and keeps the entries gathered so far.
        if (out->size() >= kMaxFormats) return true;
        VideoCaptureFormat f;
        // With two sizes of three intervals each, the second size starts at 3.
        f.capability = static_cast<int32_t>(out->size());
        f.fourcc = desc.pixelformat;
        f.width = static_cast<int32_t>(w);
        f.height = static_cast<int32_t>(h);
        f.interval = interval;
        f.layout = LayoutOf(desc.pixelformat);
        out->push_back(f);
      }
    }
  }
  return true;
}

// Fills a device from an open node; false when it is not a capture device.
bool Describe(int handle, const std::string& node, VideoCaptureDevice* device) {
  v4l2_capability cap{};
  int error = 0;
  if (Call(handle, VIDIOC_QUERYCAP, &cap, &error) != 0) return false;
  // capabilities describes the whole physical device, device_caps just the opened node. One camera
  // can have several nodes, and the node's own answer keeps those without capture out of the list.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) return false;
  device->node = node;
  device->path = g_io->StableLink(node);
  if (device->path.empty()) device->path = node;
  const char* card = reinterpret_cast<const char*>(cap.card);
  // The length is bounded by the array, so a name that fills it without a terminator is not read
  // past its end.
  device->name.assign(card, strnlen(card, sizeof cap.card));
  device->formats.clear();
  // A failed enumeration discards the partial list, but the device is still reported.
  if (!EnumerateFormats(handle, &device->formats)) device->formats.clear();
  return true;
}

std::vector<std::string> SortedNodes() {
  std::vector<std::string> nodes = g_io->ListNodes();
  std::sort(nodes.begin(), nodes.end(), NodeLess);
  return nodes;
}

}  // namespace

// Handles and mappings belong to the object that made them, so streams must be closed before
// switching.
void SetVideoCaptureIo(VideoCaptureIo* io) { g_io = io ? io : &g_systemIo; }
VideoCaptureIo* GetVideoCaptureIo() { return g_io; }

// An interval of 333333 gives about 30.00003, as the rounding in IntervalUnits is not undone.
double VideoCaptureFrameRate(int64_t interval) { return interval > 0 ? 10000000.0 / static_cast<double>(interval) : 0; }

std::vector<VideoCaptureDevice> ListVideoCaptureDevices() {
  std::vector<VideoCaptureDevice> devices;
  for (const std::string& node : SortedNodes()) {
    const int handle = g_io->Open(node);
    if (handle < 0) continue;
    VideoCaptureDevice device;
    if (Describe(handle, node, &device)) devices.push_back(std::move(device));
    g_io->Close(handle);
  }
  return devices;
}

// Stops at the first match and leaves later nodes unopened; *device is written only on success.
// The match is on path, not node: when a by-id link exists, asking for the plain node name does
// not find the device.
bool FindVideoCaptureDevice(const char* path, VideoCaptureDevice* device) {
  for (const std::string& node : SortedNodes()) {
    const int handle = g_io->Open(node);
    if (handle < 0) continue;
    VideoCaptureDevice d;
    const bool ok = Describe(handle, node, &d);
    g_io->Close(handle);
    if (ok && (!path || d.path == path)) {
      *device = std::move(d);
      return true;
    }
  }
  return false;
}

// Owns the handle, the mappings and the decoder. The defaults mark what has not been acquired yet,
// which lets CloseVideoCaptureStream undo an opening that stopped halfway.
struct VideoCaptureStream {
  int handle = -1;
  VideoCaptureFormat format;
  int32_t pitch = 0;
  // Pitch times height: the least a packed buffer must hold, and the length reported for packed
  // and decoded frames.
  uint32_t imageSize = 0;
  struct Buffer {
    void* address = nullptr;
    size_t length = 0;
  };
  // Indexed by the driver's buffer number.
  std::vector<Buffer> buffers;
  int32_t held = -1;  // the buffer handed out last, queued again on the next read
  bool streaming = false;
  // Never cleared, so after one device failure later reads return -1 at once.
  bool lost = false;
  // Kept apart from firstStamp because 0 is itself a possible time stamp.
  bool haveFirst = false;
  int64_t firstStamp = 0;
  // MJPEG devices: each buffer is decoded, then widened to 32 bits top-down.
  VideoDecoder* decoder = nullptr;
  std::vector<uint8_t> decoded;  // bottom-up BGR rows from the decoder
  std::vector<uint8_t> picture;  // the frame handed out
};

// Also cleans up after a failed opening. Streaming stops first so that the driver no longer writes
// to the buffers, and they are unmapped before the driver is asked to free them. Errors are
// ignored, since closing goes on regardless.
void CloseVideoCaptureStream(VideoCaptureStream* s) {
  if (!s) return;
  int error = 0;
  if (s->streaming) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    Call(s->handle, VIDIOC_STREAMOFF, &type, &error);
  }
  for (auto& b : s->buffers)
    if (b.address) g_io->Unmap(b.address, b.length);
  if (s->handle >= 0) {
    // A count of 0 asks the driver to free its buffers.
    v4l2_requestbuffers req{};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    Call(s->handle, VIDIOC_REQBUFS, &req, &error);
    g_io->Close(s->handle);
  }
  CloseVideoDecoder(s->decoder);
  delete s;
}

VideoCaptureStream* OpenVideoCaptureStream(const VideoCaptureDevice& device, const VideoCaptureFormat& format) {
  auto* s = new VideoCaptureStream;
  s->handle = g_io->Open(device.node);
  if (s->handle < 0) {
    delete s;
    return nullptr;
  }
  int error = 0;
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.pixelformat = format.fourcc;
  fmt.fmt.pix.width = static_cast<uint32_t>(format.width);
  fmt.fmt.pix.height = static_cast<uint32_t>(format.height);
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  Call(s->handle, VIDIOC_S_FMT, &fmt, &error);  // a refusal leaves the device's format
  // Reads the format back, because the driver may have adjusted the request or kept its own; the
  // sizes below are computed from this answer.
  v4l2_format now{};
  now.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Call(s->handle, VIDIOC_G_FMT, &now, &error) != 0 || !SizeFits(now.fmt.pix.width, now.fmt.pix.height)) {
    CloseVideoCaptureStream(s);
    return nullptr;
  }
  // Keeps the requested capability and interval, then overwrites what the driver decided.
  s->format = format;
  s->format.fourcc = now.fmt.pix.pixelformat;
  s->format.width = static_cast<int32_t>(now.fmt.pix.width);
  s->format.height = static_cast<int32_t>(now.fmt.pix.height);
  s->format.layout = LayoutOf(now.fmt.pix.pixelformat);
  const bool jpeg = now.fmt.pix.pixelformat == V4L2_PIX_FMT_MJPEG || now.fmt.pix.pixelformat == V4L2_PIX_FMT_JPEG;
  if (jpeg) {
    // Compressed frames reach the caller as 32-bit pictures.
    s->decoder = OpenVideoDecoder(V4L2_PIX_FMT_MJPEG, s->format.width, s->format.height, nullptr, 0);
    if (!s->decoder) {
      CloseVideoCaptureStream(s);
      return nullptr;
    }
    s->format.layout = VideoLayout::bgr0;
    // The driver's value does not describe the decoded picture; with 0 here the pitch becomes
    // width x 4.
    now.fmt.pix.bytesperline = 0;
  }
  // 640 pixels of yuyv422 need 640 x 16 / 8 = 1280 bytes. A larger bytesperline means padding
  // behind each row and wins; a smaller one is overruled.
  const uint64_t row = uint64_t{now.fmt.pix.width} * uint64_t(BitsOf(s->format.layout)) / 8;
  const uint64_t pitch = now.fmt.pix.bytesperline > row ? now.fmt.pix.bytesperline : row;
  const uint64_t image = pitch * now.fmt.pix.height;
  // Checked while still in 64 bits, before the values are narrowed.
  if (pitch > INT32_MAX / 2 || image > INT32_MAX / 2) {
    CloseVideoCaptureStream(s);
    return nullptr;
  }
  s->pitch = static_cast<int32_t>(pitch);
  s->imageSize = static_cast<uint32_t>(image);
  if (jpeg) {
    // The decoder writes 24-bit rows padded to 4 bytes: a width of 638 needs 1914 bytes and takes
    // 1916.
    const uint64_t stride = ((uint64_t{now.fmt.pix.width} * 24 + 31) / 32) * 4;
    s->decoded.resize(stride * now.fmt.pix.height);
    s->picture.resize(image);
  }

  if (format.interval > 0) {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Interval over 10000000 is the frame time in seconds; an interval too large for the 32-bit
    // field is clamped.
    parm.parm.capture.timeperframe.numerator = static_cast<uint32_t>(std::min<int64_t>(format.interval, UINT32_MAX));
    parm.parm.capture.timeperframe.denominator = 10000000;
    Call(s->handle, VIDIOC_S_PARM, &parm, &error);  // the device may keep its rate
  }

  v4l2_requestbuffers req{};
  req.count = kBufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  // The driver writes the number it granted back into count, so the checks apply to its answer.
  if (Call(s->handle, VIDIOC_REQBUFS, &req, &error) != 0 || req.count == 0 || req.count > kMaxBuffers) {
    CloseVideoCaptureStream(s);
    return nullptr;
  }
  // Entries not yet mapped hold a null address, which closing skips.
  s->buffers.resize(req.count);
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer buf{};
    buf.index = i;
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (Call(s->handle, VIDIOC_QUERYBUF, &buf, &error) != 0 || buf.length == 0) {
      CloseVideoCaptureStream(s);
      return nullptr;
    }
    void* address = g_io->Map(s->handle, buf.length, buf.m.offset);
    if (!address) {
      CloseVideoCaptureStream(s);
      return nullptr;
    }
    // Recorded before queueing, so that a failure there still unmaps this buffer.
    s->buffers[i] = {address, buf.length};
    if (Call(s->handle, VIDIOC_QBUF, &buf, &error) != 0) {
      CloseVideoCaptureStream(s);
      return nullptr;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Call(s->handle, VIDIOC_STREAMON, &type, &error) != 0) {
    CloseVideoCaptureStream(s);
    return nullptr;
  }
  // Set only after success, so closing sends VIDIOC_STREAMOFF just for a stream that started.
  s->streaming = true;
  return s;
}

namespace {

// The decoder's bottom-up 24-bit rows as top-down 32-bit ones (alpha 255).
void WidenDecoded(VideoCaptureStream* s) {
  const size_t w = static_cast<size_t>(s->format.width);
  const size_t h = static_cast<size_t>(s->format.height);
  // Must equal the stride used to size decoded when the stream was opened.
  const size_t stride = ((w * 24 + 31) / 32) * 4;
  for (size_t y = 0; y < h; ++y) {
    // Flips the picture: with 480 rows, output row 0 comes from decoded row 479.
    const uint8_t* from = s->decoded.data() + stride * (h - 1 - y);
    uint8_t* to = s->picture.data() + static_cast<size_t>(s->pitch) * y;
    for (size_t x = 0; x < w; ++x) {
      to[x * 4] = from[x * 3];
      to[x * 4 + 1] = from[x * 3 + 1];
      to[x * 4 + 2] = from[x * 3 + 2];
      to[x * 4 + 3] = 255;
    }
  }
}

}  // namespace

VideoCaptureFormat VideoCaptureStreamFormat(const VideoCaptureStream* s) { return s ? s->format : VideoCaptureFormat{}; }

int32_t ReadVideoCaptureFrame(VideoCaptureStream* s, VideoFileFrame* frame, int timeoutMs) {
  if (!s || s->lost) return -1;
  int error = 0;
  // The last frame may still point into this buffer, so it goes back to the driver only now.
  if (s->held >= 0) {
    v4l2_buffer buf{};
    buf.index = static_cast<uint32_t>(s->held);
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    s->held = -1;
    // EINVAL costs only this buffer, and streaming goes on with the rest; other errors mean the
    // device is lost.
    if (Call(s->handle, VIDIOC_QBUF, &buf, &error) != 0 && error != EINVAL) {
      s->lost = true;
      return -1;
    }
  }
  const int ready = g_io->WaitReadable(s->handle, timeoutMs);
  if (ready < 0) {
    s->lost = true;
    return -1;
  }
  if (ready == 0) return 0;
  v4l2_buffer buf{};
  buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buf.memory = V4L2_MEMORY_MMAP;
  if (Call(s->handle, VIDIOC_DQBUF, &buf, &error) != 0) {
    // Readiness does not guarantee a buffer, so finding none counts as a timeout.
    if (error == EAGAIN) return 0;
    s->lost = true;
    return -1;
  }
  if (buf.index >= s->buffers.size()) {
    s->lost = true;  // a driver answer we cannot give back
    return -1;
  }
  // Noted before the checks below, so that the buffer of a dropped frame is queued again too.
  s->held = static_cast<int32_t>(buf.index);
  const VideoCaptureStream::Buffer& b = s->buffers[buf.index];
  // Packed frames have a size known in advance, so a short one can be detected; compressed data
  // varies in length.
  const bool packed = s->format.layout != VideoLayout::other && !s->decoder;
  if ((buf.flags & V4L2_BUF_FLAG_ERROR) || buf.bytesused > b.length || (packed && buf.bytesused < s->imageSize) ||
      buf.bytesused == 0)
    return 0;  // a short or broken frame is dropped
  const uint8_t* data = static_cast<const uint8_t*>(b.address);
  if (s->decoder) {
    if (!DecodeVideoFrame(s->decoder, data, buf.bytesused, s->decoded.data(), s->decoded.size()))
      return 0;  // a corrupt picture is dropped
    WidenDecoded(s);
    // The frame now points into the stream's own picture, not the mapping.
    data = s->picture.data();
  }
  // Converts to 100 ns units: 2 s and 500000 us give 20000000 + 5000000 = 25000000.
  const int64_t stamp = int64_t{buf.timestamp.tv_sec} * 10000000 + int64_t{buf.timestamp.tv_usec} * 10;
  // Time zero is the first frame delivered; frames dropped before it do not count.
  if (!s->haveFirst) {
    s->haveFirst = true;
    s->firstStamp = stamp;
  }
  *frame = VideoFileFrame{};
  frame->data = data;
  // Other layouts report the bytes the driver wrote.
  frame->length = packed || s->decoder ? static_cast<int32_t>(s->imageSize) : static_cast<int32_t>(buf.bytesused);
  frame->pitch = s->pitch;
  frame->width = s->format.width;
  frame->height = s->format.height;
  frame->bitCount = BitsOf(s->format.layout);
  frame->layout = s->format.layout;
  frame->start = stamp - s->firstStamp;
  // Without an interval the frame lasts one unit, so stop is still later than start.
  frame->stop = frame->start + (s->format.interval > 0 ? s->format.interval : 1);
  return 1;
}

}  // namespace platform
