#include "common/mirelglx/extra/mgl_screen_capture.h"

#include "common/mirelgl/mgl_image_system_memory.h"
#include "common/mirelgl/window/mgl_image_dib_section.h"
#include "platform/x11_screen.h"
#include "zsl/zsl_result.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLScreenCapture, "MirelGL::MGLScreenCapture")

namespace {

// Format 1 with 32 bits a pixel: bytes blue, green, red, unused.
constexpr uint32_t kCaptureFormat = formatRGB;
constexpr uint32_t kCaptureDepth = 32;

// Mouse codes of SendMouseButton: X button and release; button 0 is the
// wheel.
struct ButtonRow {
  uint32_t button;
  bool release;
};
constexpr ButtonRow kButtonRows[] = {
    {1, false}, {1, true}, {3, false}, {3, true}, {2, false}, {2, true},
    {0, false}, {8, false}, {8, true}, {9, false}, {9, true},
};
constexpr int32_t kWheelCode = 6;

void Key(uint32_t virtualKey, bool release) {
  if (!platform::InjectKey(virtualKey, release))
    zslTrace("MGLScreenCapture: key %02X %s dropped\n", virtualKey, release ? "up" : "down");
}

}  // namespace

void MGLScreenCapture::SetTargetWindow(uint64_t window, uintptr_t, uintptr_t) {
  m_window = window;
  m_flag = false;
  m_captureLayered = true;
}

void MGLScreenCapture::SetCapturePosition(int32_t x, int32_t y) {
  m_x = x;
  m_y = y;
}

void MGLScreenCapture::SetCaptureSize(int32_t width, int32_t height) {
  if (width == m_width && height == m_height) return;
  m_width = width;
  m_height = height;
  m_image.CreateImage(width, height, kCaptureFormat, kCaptureDepth, 0);
}

MGLImage* MGLScreenCapture::Capture() {
  int32_t w = 0, h = 0;
  if (m_window && !platform::GetCaptureWindowSize(m_window, &w, &h)) return nullptr;
  MGLImageBuffer* buffer = m_image.GetBuffer();
  MGLImageWin32DIBitmap* section = buffer ? mglFindImageWin32DIBitmap(&m_image) : nullptr;
  if (!section) return nullptr;
  // The flush makes the section on first use and clears its dirty state.
  section->Flush(buffer);
  const MGLImageBuffer& s = section->GetSectionBuffer();
  if (!section->GetSectionPixels() || s.info.depth != kCaptureDepth) return nullptr;
  const platform::ScreenPixels target{s.pixels, s.info.width, s.info.height, s.info.pitchLine};
  const bool taken = m_window ? platform::CaptureWindowPixels(m_window, target)
                              : platform::CaptureScreenPixels(m_x, m_y, target);
  if (!taken) return nullptr;
  // Commit: the whole section back into the image.
  const MGLImageRect all(0, 0, s.info.width, s.info.height);
  section->InvalidateRect(buffer, &all);
  section->Reload(buffer, nullptr);
  return &m_image;
}

void MGLScreenCapture::SendKey(int64_t code, bool release) {
  Key(uint32_t(code) & 0xFF, release);
  if (!release) return;
  if (code == 0x10 || code == 0xA0 || code == 0xA1) Key(0x10, true);
  if (code == 0x11 || code == 0xA2 || code == 0xA3) Key(0x11, true);
}

int32_t MGLScreenCapture::SendMouseButton(int32_t code, int32_t delta) {
  if (code < 0 || code >= int32_t(sizeof(kButtonRows) / sizeof(kButtonRows[0]))) return 0;
  const bool sent = code == kWheelCode ? platform::InjectWheel(int64_t(delta) * 120 / 256)
                                       : platform::InjectButton(kButtonRows[code].button, kButtonRows[code].release);
  if (!sent) zslTrace("MGLScreenCapture: mouse code %d dropped\n", code);
  return 0;
}

void MGLScreenCapture::MoveMouse(int32_t x, int32_t y, bool relative) {
  bool sent;
  if (relative) {
    sent = platform::InjectRelativeMove(x, y);
  } else {
    int32_t w = 0, h = 0;
    if (platform::GetScreenSize(&w, &h) && (w <= 0 || h <= 0)) return;  // no screen to move on
    sent = w > 0 && h > 0 && platform::InjectNormalizedMove(int64_t(x) * 65535 / w, int64_t(y) * 65535 / h);
  }
  if (!sent) zslTrace("MGLScreenCapture: mouse move dropped\n");
}

bool mglStreamCapturePicture(MGLScreenCapture& capture, MGLStreamCaptureArea& area, MGLStreamPicture& picture) {
  if (area.window) {
    int32_t w = 0, h = 0;
    if (platform::GetCaptureWindowSize(area.window, &w, &h)) {
      capture.SetCaptureSize(w, h);
    } else {
      int32_t sw = 0, sh = 0;
      platform::GetScreenSize(&sw, &sh);
      area = MGLStreamCaptureArea{0, 0, 0, sw, sh};
      capture.SetTargetWindow(0, 0, 0);
      capture.SetCapturePosition(0, 0);
      capture.SetCaptureSize(sw, sh);
    }
  }
  MGLImage* image = capture.Capture();
  MGLImageBuffer* buffer = image ? image->GetBuffer() : nullptr;
  MGLImageInfo info;
  void* pixels = buffer ? mglGetImageBufferMemory(buffer, &info) : nullptr;
  if (!pixels || info.depth != 32 || info.width <= 0 || info.height <= 0 || info.pitchLine < info.width * 4)
    return false;
  picture = MGLStreamPicture{static_cast<uint8_t*>(pixels), info.width, info.height, info.pitchLine};
  return true;
}

}  // namespace MirelGL
