// Replays recorded V4L2 driver answers for the capture layer: devices with
// their capability, card name and format tables, and a script of frames
// for streaming. No camera is needed.
#pragma once
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/video_capture.h"

namespace replay {

// Plays the V4L2 driver behind platform::VideoCaptureIo from tables that a test fills in. Open
// hands out a device's index as its handle, and Ioctl answers the enumeration calls from that
// device's formats. The chosen format lives in current: S_FMT stores it, G_FMT returns it and
// REQBUFS sizes the buffers from it, so the format has to be set before buffers are requested.
// After QUERYBUF, Map and QBUF, each successful DQBUF copies the next scripted frame into the
// buffer that was queued first.
struct Size {
  uint32_t width, height;
  std::vector<v4l2_fract> intervals;  // discrete intervals
};
struct Format {
  uint32_t fourcc;
  std::vector<Size> sizes;  // discrete sizes
  // When this is set, sizes needs two entries, because ENUM_FRAMESIZES reads both ends of the
  // range.
  bool stepwise = false;    // sizes[0] min, sizes[1] max, as a range
};
struct Frame {
  std::vector<uint8_t> bytes;
  // DQBUF splits this into seconds and a remainder: 1500000 comes out as tv_sec 1 and tv_usec
  // 500000.
  int64_t usec = 0;
};
struct Device {
  std::string node;
  std::string link;  // by-id link, or ""
  uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  std::string card;
  std::vector<Format> formats;
  int failEnumWith = 0;      // ENUM_FMT answers this errno
  uint32_t keepsFormat = 0;  // S_FMT refused; the device runs with this fourcc
  // Copied into each G_FMT answer, zero included, over the value that S_FMT stored.
  uint32_t bytesPerLine = 0;
};

class Io : public platform::VideoCaptureIo {
 public:
  std::vector<Device> devices;
  std::deque<Frame> frames;      // handed out in order while streaming
  bool loseAtEnd = false;        // after the last frame the device is gone
  // Counts down by one for each interrupted QUERYCAP and is shared by the devices, so 2 would
  // interrupt the first two calls.
  int eintrOnce = 1;             // the first QUERYCAP is interrupted once
  std::vector<unsigned long> calls;
  // Opens less closes, and below it maps less unmaps; both are back at zero once the caller has
  // released what it took.
  int openHandles = 0;
  int mapped = 0;
  bool streaming = false;
  // One format for the whole Io, not one per device.
  v4l2_pix_format current{};

  std::vector<std::string> ListNodes() override {
    std::vector<std::string> nodes;
    // The list runs backwards: devices {a, b} are listed as b, a, so a caller that wants them
    // ordered has to sort them itself.
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) nodes.push_back(it->node);
    return nodes;
  }
  std::string StableLink(const std::string& node) override { return Find(node)->link; }
  int Open(const std::string& node) override {
    for (size_t i = 0; i < devices.size(); ++i)
      if (devices[i].node == node) {
        ++openHandles;
        // The handle is an index, so 0 is a valid handle and devices must keep its order while one
        // is open.
        return static_cast<int>(i);
      }
    return -1;
  }
  void Close(int) override { --openHandles; }
  void* Map(int, size_t length, int64_t offset) override {
    std::lock_guard<std::mutex> hold(lock);
    // QUERYBUF reports a buffer's index as its offset, so offset picks a buffer here and is no
    // byte position. The length must be exactly the one QUERYBUF gave.
    if (offset < 0 || size_t(offset) >= buffers.size() || buffers[offset].size() != length) return nullptr;
    ++mapped;
    return buffers[offset].data();
  }
  void Unmap(void*, size_t) override { --mapped; }
  int WaitReadable(int, int timeoutMs) override {
    std::unique_lock<std::mutex> hold(lock);
    // Needs a frame and a queued buffer, the same two things DQBUF needs, so an answer of 1 means
    // a DQBUF will find both.
    if (!frames.empty() && !queued.empty()) return 1;
    // The loss shows only after the last frame has been taken, so the whole script is delivered
    // first.
    if (frames.empty() && loseAtEnd) return -1;
    // The lock is dropped before the sleep so that another thread can queue a buffer meanwhile.
    // The sleep is at most 5 ms, so 0 can come back well before timeoutMs and the caller has to
    // ask again.
    hold.unlock();
    platform_sleep(timeoutMs < 5 ? timeoutMs : 5);
    return 0;
  }
  int Ioctl(int handle, unsigned long request, void* arg, int* error) override {
    std::lock_guard<std::mutex> hold(lock);
    // Noted before the answer is worked out, so refused and interrupted requests are in the list
    // too.
    calls.push_back(request);
    // The -1 of a failed Open turns into a huge index, and at() throws instead of reading outside
    // devices.
    Device& d = devices.at(static_cast<size_t>(handle));
    *error = 0;
    switch (request) {
      case VIDIOC_QUERYCAP: {
        if (eintrOnce > 0) {
          --eintrOnce;
          return Fail(EINTR, error);
        }
        auto* cap = static_cast<v4l2_capability*>(arg);
        std::memset(cap, 0, sizeof *cap);
        std::strncpy(reinterpret_cast<char*>(cap->card), d.card.c_str(), sizeof cap->card);
        cap->capabilities = d.caps;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(arg);
        if (d.failEnumWith) return Fail(d.failEnumWith, error);
        // EINVAL past the last entry is how V4L2 ends an enumeration; callers count index up from
        // 0 until they get it.
        if (f->index >= d.formats.size()) return Fail(EINVAL, error);
        f->pixelformat = d.formats[f->index].fourcc;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        const Format* f = FormatOf(d, s->pixel_format);
        if (!f) return Fail(EINVAL, error);
        if (f->stepwise) {
          if (s->index > 0) return Fail(EINVAL, error);
          s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          // The order is minimum, maximum and step of the width, then the same for the height; a
          // step of 1 admits each size in between.
          s->stepwise = {f->sizes[0].width, f->sizes[1].width, 1, f->sizes[0].height, f->sizes[1].height, 1};
          return 0;
        }
        if (s->index >= f->sizes.size()) return Fail(EINVAL, error);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {f->sizes[s->index].width, f->sizes[s->index].height};
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* iv = static_cast<v4l2_frmivalenum*>(arg);
        const Format* f = FormatOf(d, iv->pixel_format);
        if (!f) return Fail(EINVAL, error);
        // Sizes are matched exactly, so within a stepwise range only its two end sizes can have
        // intervals.
        for (const Size& s : f->sizes)
          if (s.width == iv->width && s.height == iv->height) {
            if (iv->index >= s.intervals.size()) return Fail(EINVAL, error);
            iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            iv->discrete = s.intervals[iv->index];
            return 0;
          }
        return Fail(EINVAL, error);
      }
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        if (d.keepsFormat) {
          current.pixelformat = d.keepsFormat;
          return Fail(EBUSY, error);
        }
        current = f->fmt.pix;
        return 0;
      }
      case VIDIOC_G_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        // S_FMT on such a device sets only the fourcc. Without a size made up here, REQBUFS would
        // compute buffers of just 64 bytes.
        if (d.keepsFormat && current.width == 0) {
          current.width = 320;
          current.height = 240;
        }
        f->fmt.pix = current;
        f->fmt.pix.bytesperline = d.bytesPerLine;
        return 0;
      }
      case VIDIOC_S_PARM: return Fail(EINVAL, error);  // the device keeps its rate
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        // A count of zero frees the buffers. Pointers from Map dangle after this, so unmapping
        // comes first.
        if (r->count == 0) {
          buffers.clear();
          queued.clear();
          return 0;
        }
        // Three buffers are given whatever number was asked for, so the caller must read count
        // back.
        r->count = 3;
        // Four bytes a pixel leave ample room for YUYV, which takes two: 640x480 gives 1228864
        // bytes for a frame of 614400. Starting from size_t keeps the product out of 32-bit
        // arithmetic.
        const size_t size = size_t{current.width} * current.height * 4 + 64;
        buffers.assign(r->count, std::vector<uint8_t>(size));
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= buffers.size()) return Fail(EINVAL, error);
        b->length = static_cast<uint32_t>(buffers[b->index].size());
        b->m.offset = b->index;
        return 0;
      }
      case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= buffers.size()) return Fail(EINVAL, error);
        queued.push_back(b->index);
        return 0;
      }
      case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        // Checked before anything is popped, so a frame is not lost when no buffer is queued for
        // it.
        if (frames.empty() || queued.empty()) return Fail(EAGAIN, error);
        const uint32_t index = queued.front();
        queued.pop_front();
        Frame fr = std::move(frames.front());
        frames.pop_front();
        std::vector<uint8_t>& buf = buffers[index];
        // A frame longer than the buffer is cut at its end. After a shorter one the buffer still
        // holds older bytes, so only the first bytesused bytes belong to the frame.
        const size_t n = fr.bytes.size() < buf.size() ? fr.bytes.size() : buf.size();
        std::memcpy(buf.data(), fr.bytes.data(), n);
        b->index = index;
        b->bytesused = static_cast<uint32_t>(n);
        b->timestamp.tv_sec = fr.usec / 1000000;
        b->timestamp.tv_usec = fr.usec % 1000000;
        b->flags = 0;
        return 0;
      }
      case VIDIOC_STREAMON: streaming = true; return 0;
      case VIDIOC_STREAMOFF: streaming = false; return 0;
      default: return Fail(ENOTTY, error);
    }
  }

 private:
  static void platform_sleep(int ms) {
    // tv_nsec must stay below one second, so ms has to be under 1000; WaitReadable passes at most
    // 5.
    timespec t{0, long(ms) * 1000000L};
    nanosleep(&t, nullptr);
  }
  static int Fail(int e, int* error) {
    *error = e;
    return -1;
  }
  Device* Find(const std::string& node) {
    for (Device& d : devices)
      if (d.node == node) return &d;
    return nullptr;
  }
  static const Format* FormatOf(const Device& d, uint32_t fourcc) {
    for (const Format& f : d.formats)
      if (f.fourcc == fourcc) return &f;
    return nullptr;
  }
  std::mutex lock;
  std::vector<std::vector<uint8_t>> buffers;
  std::deque<uint32_t> queued;
};

// A YUYV + MJPEG camera: YUYV 640x480 at 333,333 x 100 ns and 15 fps,
// 320x240 at 30 fps; MJPEG 1280x720 at 30 fps.
inline Device Camera(const std::string& node, const std::string& link, const std::string& card) {
  Device d;
  d.node = node;
  d.link = link;
  d.card = card;
  // The first interval is a hair off 1/30 second, so code that compares rates meets a fraction
  // that does not reduce to 1/30.
  d.formats.push_back({V4L2_PIX_FMT_YUYV,
                       {{640, 480, {{333333, 10000000}, {1, 15}}}, {320, 240, {{1, 30}}}}});
  d.formats.push_back({V4L2_PIX_FMT_MJPEG, {{1280, 720, {{1, 30}}}}});
  return d;
}

// A grey frame of a packed 4:2:2 picture: luma `value`, neutral chroma.
inline Frame YuyvFrame(uint32_t width, uint32_t height, uint8_t value, int64_t usec) {
  Frame f{std::vector<uint8_t>(size_t{width} * height * 2, 0x80), usec};
  // YUYV keeps luma in the even bytes and chroma in the odd ones, which stay at 0x80: two pixels
  // of value 0x10 are 10 80 10 80.
  for (size_t i = 0; i < f.bytes.size(); i += 2) f.bytes[i] = value;
  return f;
}

}  // namespace replay
