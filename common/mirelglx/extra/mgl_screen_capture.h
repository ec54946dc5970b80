// MGLScreenCapture: copies a rectangle of the desktop, or the contents of
// one top-level window, into a 32-bit image; and turns remote input into
// system keyboard and mouse input (static operations).
//
// The window is an X11 window id; the X work is in platform/x11_screen.h.
// A capture writes into the image's pixel-section store (key 256, made on
// first use) and commits that section into the image. Without an X display
// Capture answers null and the input operations trace and drop what they
// are given.
//
// Input mapping: a key's code is taken to its low 8 bits; the extended-key
// flag of the original system has no meaning here. Releasing 0x10, 0xA0 or
// 0xA1 sends a second key-up of 0x10, releasing 0x11, 0xA2 or 0xA3 one of
// 0x11. Buttons: left 1, right 3, middle 2, extra 8 and 9; the wheel turns
// delta * 120 / 256 units, 120 to a notch. Absolute moves go through the
// 0..65535 screen scale (64-bit arithmetic) and back to screen pixels.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/extra/mgl_streaming_video_coder.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class MGLScreenCapture : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLScreenCapture, ZSLObject)
 public:
  MGLScreenCapture() = default;
  MGLScreenCapture(const MGLScreenCapture&) = delete;
  MGLScreenCapture& operator=(const MGLScreenCapture&) = delete;
  ~MGLScreenCapture() override = default;

  // window = the id (0: the desktop rectangle), flag = false,
  // captureLayered = true; the other two arguments are ignored.
  void SetTargetWindow(uint64_t window, uintptr_t, uintptr_t);
  void SetCapturePosition(int32_t x, int32_t y);
  // Recreates the image only when the size changes.
  void SetCaptureSize(int32_t width, int32_t height);

  uint64_t GetTargetWindow() const { return m_window; }
  bool GetFlag() const { return m_flag; }
  bool GetCaptureLayered() const { return m_captureLayered; }
  int32_t GetCaptureX() const { return m_x; }
  int32_t GetCaptureY() const { return m_y; }
  int32_t GetCaptureWidth() const { return m_width; }
  int32_t GetCaptureHeight() const { return m_height; }

  // The image, or null: the window is gone, the image has no pixels, or
  // there is no X display.
  MGLImage* Capture();

  static void SendKey(int64_t code, bool release);
  // Codes 0 left down, 1 left up, 2 right down, 3 right up, 4 middle down,
  // 5 middle up, 6 wheel by delta, 7/8 extra button 1 down/up, 9/10 extra
  // button 2 down/up; others do nothing. 0.
  static int32_t SendMouseButton(int32_t code, int32_t delta);
  static void MoveMouse(int32_t x, int32_t y, bool relative);

 private:
  uint64_t m_window = 0;
  bool m_flag = false;
  bool m_captureLayered = false;  // kept; the X server's root image holds every window
  int32_t m_x = 0;
  int32_t m_y = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  MGLImage m_image;
};

// What a streaming connection captures: a window (0: none) or the desktop
// rectangle.
struct MGLStreamCaptureArea {
  uint64_t window = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The capture of the streaming frame step, for the host's CapturePicture:
// a capture window that still exists gives the capture size; one that has
// gone is forgotten and the whole screen taken instead (area, target window,
// position and size reset); without a window the capture keeps its size and
// position. Then one capture; the picture points into the capture's image.
// False when there is no picture.
bool mglStreamCapturePicture(MGLScreenCapture& capture, MGLStreamCaptureArea& area, MGLStreamPicture& picture);

}  // namespace MirelGL
