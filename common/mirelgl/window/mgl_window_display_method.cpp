/*
 * Brings a rendered frame, one view or a stereo pair, to a window through a bitmap store attached
 * to the image. The base class does nothing and refuses; the plain method shows the left view. The
 * anaglyph and interleaved methods combine both views into an output image of their own, sized by
 * SetDisplaySize, and present that by the same plain path. With no right view they present the
 * left one directly.
 */
#include "common/mirelgl/window/mgl_window_display_method.h"

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_image_dib_section.h"
#include "platform/window.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowDisplayMethod, "MirelGL::MGLWindowDisplayMethod")
ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowGDIDisplayMethod, "MirelGL::MGLWindowGDIDisplayMethod")
ZSL_IMPLEMENT_NAMED_CLASS(MGLAnaglyphGDIDisplayMethod, "MirelGL::MGLAnaglyphGDIDisplayMethod")
ZSL_IMPLEMENT_NAMED_CLASS(MGLInterleavedGDIDisplayMethod, "MirelGL::MGLInterleavedGDIDisplayMethod")

void MGLWindowDisplayMethod::SetDisplaySize(MGLGenericWindow*, int32_t, int32_t) {}
void MGLWindowDisplayMethod::AttachWindow(MGLGenericWindow*) {}
void MGLWindowDisplayMethod::DetachWindow(MGLGenericWindow*) {}
void MGLWindowDisplayMethod::OnWindowMoved(MGLGenericWindow*) {}
bool MGLWindowDisplayMethod::EnterFullScreen(MGLGenericWindow*, int32_t, int32_t, bool, const char*) { return false; }
void MGLWindowDisplayMethod::LeaveFullScreen(MGLGenericWindow*) {}
bool MGLWindowDisplayMethod::PresentView(MGLGenericWindow*, MGLImageObject*, MGLImageObject*) { return false; }
int32_t MGLWindowDisplayMethod::SetStereoDisplayMode(MGLGenericWindow*, const char16_t*, uint64_t) { return 1; }
bool MGLWindowDisplayMethod::IsStereoView() { return false; }
bool MGLWindowDisplayMethod::IsSupportedStereoDisplayMode(MGLGenericWindow*, const char16_t*) { return false; }

namespace {

bool SameName(const char16_t* a, const char16_t* b) {
  // Null matches nothing, not even another null. The loop stops at the first difference or at the
  // end of both, so "ab" against "abc" compares 0 with 'c' and fails.
  if (!a || !b) return false;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The output image at width x height, made anew when its size differs.
void SizeOutput(MGLImage& image, int32_t width, int32_t height) {
  // A matching size keeps the buffer. The width test sends an empty size on to the release even
  // when the image is already empty.
  if (image.GetImageSize() == MGLSize(width, height) && width > 0) return;
  image.ReleaseBuffer();
  if (width <= 0 || height <= 0) return;
  // A size the heap refuses leaves no output: presents then show nothing.
  image.CreateImage(width, height, formatARGB, 32, MGLImageObject::bufferOnMemory, 1);
}

// The output and both views locked for one frame.
struct FrameLocks {
  // The order of members matters: the buffers are built before the locks that fill them, and
  // destruction in reverse ends the locks while the buffers still exist.
  MGLImageBuffer out, first, second;
  MGLImageBufferLock outLock, firstLock, secondLock;
  FrameLocks(MGLImageObject* output, MGLImageObject* a, MGLImageObject* b)
      : outLock(output, out, MGLImageObject::lockReadWrite),
        firstLock(a, first, MGLImageObject::lockRead),
        secondLock(b, second, MGLImageObject::lockRead) {}
  // All three locked, of one size, the views 32-bit with 4-byte pixels.
  bool Match() const {
    if (!outLock.IsLocked() || !firstLock.IsLocked() || !secondLock.IsLocked()) return false;
    for (const MGLImageBuffer* b : {&out, &first, &second})
      if (b->info.width != out.info.width || b->info.height != out.info.height || b->info.depth != 32 ||
          b->info.pitchPixel != 4)
        return false;
    return out.info.width > 0 && out.info.height > 0;
  }
};

// The offset is worked out in 64 bits, so a tall image with a long line does not overflow an int.
uint8_t* Line(const MGLImageBuffer& b, int32_t y) { return b.pixels + int64_t(y) * b.info.pitchLine; }

// 0xAABBGGRR in memory as 0xAARRGGBB.
uint32_t ExchangeRedBlue(uint32_t v) { return ((v >> 16) & 0xFF) | ((v & 0xFF) << 16) | (v & 0xFF00FF00); }

}  // namespace

// ---- The plain method ----

bool MGLWindowGDIDisplayMethod::PresentPlain(MGLGenericWindow* window, MGLImageObject* image) {
  if (!window || !image) return false;
  // The lookup may attach a store to the image, which is why the flush below is needed even when
  // nothing was drawn since the last unlock.
  MGLImageWin32DIBitmap* store = mglFindImageWin32DIBitmap(image);
  if (!store) return false;
  // Each write unlock flushes the stores; a store attached just now takes
  // the whole image here.
  image->FlushBufferInterfaces();
  if (!store->GetSectionPixels()) return false;
  return window->PresentBuffer(store->GetSectionBuffer(), 0, 0, nullptr) == 0;
}

bool MGLWindowGDIDisplayMethod::PresentView(MGLGenericWindow* window, MGLImageObject* left, MGLImageObject*) {
  return PresentPlain(window, left);
}

int32_t MGLWindowGDIDisplayMethod::SetStereoDisplayMode(MGLGenericWindow*, const char16_t* method, uint64_t) {
  return SameName(method, GetIdentifier()) ? 0 : -1;
}

bool MGLWindowGDIDisplayMethod::IsSupportedStereoDisplayMode(MGLGenericWindow*, const char16_t* method) {
  return SameName(method, GetIdentifier());
}

// ---- Anaglyph ----

void MGLAnaglyphGDIDisplayMethod::SetDisplaySize(MGLGenericWindow*, int32_t width, int32_t height) {
  SizeOutput(m_image, width, height);
}

// Green comes from the first view, red from the second, and blue is the mean of both. The format
// is read from the first view only, so both must share one channel order.
bool MGLAnaglyphGDIDisplayMethod::MixViews(MGLImageObject* first, MGLImageObject* second) {
  FrameLocks locks(&m_image, first, second);
  if (!locks.Match()) return false;
  // The view's channels as blue, green, red in memory order, or red, green,
  // blue for a BGR view.
  const bool bgr = (locks.first.info.format & formatTypeMask) == formatBGR;
  const int ib = bgr ? 2 : 0, ir = bgr ? 0 : 2;
  for (int32_t y = 0; y < locks.out.info.height; ++y) {
    uint8_t* o = Line(locks.out, y);
    const uint8_t* a = Line(locks.first, y);
    const uint8_t* b = Line(locks.second, y);
    for (int32_t x = 0; x < locks.out.info.width; ++x, o += 4, a += 4, b += 4) {
      o[0] = uint8_t((a[ib] + b[ib]) >> 1);
      o[1] = a[1];
      // Red is half the second view's red plus a quarter each of its green and blue: 200, 100 and
      // 40 give 100 + 25 + 10 = 135. The most is 127 + 63 + 63 = 253, so the byte cannot overflow.
      // The fourth byte is left as it was.
      o[2] = uint8_t((b[ir] >> 1) + (b[1] >> 2) + (b[ib] >> 2));
    }
  }
  return true;
}

bool MGLAnaglyphGDIDisplayMethod::PresentView(MGLGenericWindow* window, MGLImageObject* left, MGLImageObject* right) {
  if (!right) return PresentPlain(window, left);
  // The locks end inside MixViews, so the output is unlocked and flushed before it is presented.
  MixViews(left, right);
  return PresentPlain(window, &m_image);
}

// ---- Interleaved ----

void MGLInterleavedGDIDisplayMethod::SetDisplaySize(MGLGenericWindow*, int32_t width, int32_t height) {
  SizeOutput(m_image, width, height);
}

void MGLInterleavedGDIDisplayMethod::OnWindowMoved(MGLGenericWindow* window) {
  auto handle = window ? static_cast<platform::WindowHandle>(window->GetWindowHandle()) : nullptr;
  if (!handle) return;
  platform::WindowPoint origin{0, 0};
  if (!platform::ClientToScreen(handle, &origin)) return;
  const int32_t along = (m_nMode & modeColumns) ? origin.x : origin.y;
  // The pattern has to follow the screen's lines, not the window's. A client origin at y = 101 is
  // odd and gives phase 2, which exchanges the views; with modeColumns x decides instead.
  const uint32_t phase = (along & 1) ? 2 : 0;
  // A move that keeps the parity, such as two pixels down, needs no new frame.
  if (m_nPhase.exchange(phase) == phase) return;
  window->PostUpdate(nullptr);
}

bool MGLInterleavedGDIDisplayMethod::InterleaveViews(MGLImageObject* first, MGLImageObject* second) {
  FrameLocks locks(&m_image, first, second);
  if (!locks.Match() || locks.first.info.pitchLine != locks.second.info.pitchLine) return false;
  // Both are read once, so a window move during the loop cannot change the order within a frame.
  const uint32_t mode = m_nMode, phase = m_nPhase;
  // Bit 2 of the mode and the phase cancel out: mode bit clear with phase 2 swaps the views, both
  // set does not.
  const bool swap = ((mode ^ phase) & 2) != 0;
  const MGLImageBuffer& lead = swap ? locks.second : locks.first;
  const MGLImageBuffer& trail = swap ? locks.first : locks.second;
  const bool bgr = (lead.info.format & formatTypeMask) == formatBGR;
  const bool columns = (mode & modeColumns) != 0;
  const int32_t w = locks.out.info.width;
  for (int32_t y = 0; y < locks.out.info.height; ++y) {
    auto* o = reinterpret_cast<uint32_t*>(Line(locks.out, y));
    const auto* a = reinterpret_cast<const uint32_t*>(Line(lead, y));
    const auto* b = reinterpret_cast<const uint32_t*>(Line(trail, y));
    // By rows, odd lines come wholly from the trailing view; by columns, the choice is made per
    // pixel on odd x below.
    if (!columns && (y & 1)) a = b;
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = (columns && (x & 1)) ? b[x] : a[x];
      o[x] = bgr ? ExchangeRedBlue(v) : v;
    }
  }
  return true;
}

bool MGLInterleavedGDIDisplayMethod::PresentView(MGLGenericWindow* window, MGLImageObject* left,
                                                 MGLImageObject* right) {
  if (!right) return PresentPlain(window, left);
  InterleaveViews(left, right);
  return PresentPlain(window, &m_image);
}

int32_t MGLInterleavedGDIDisplayMethod::SetStereoDisplayMode(MGLGenericWindow* window, const char16_t* method,
                                                             uint64_t parameter) {
  if (!SameName(method, GetIdentifier())) return -1;
  const auto mode = uint32_t(parameter);
  // The low 32 bits are the mode. Any bit in the high half forces the work below even when the
  // mode is unchanged.
  if (mode == m_nMode && (parameter >> 32) == 0) return 0;
  m_nMode = mode;
  // Follows the store of m_nMode, since the mode decides whether x or y sets the phase. It posts
  // an update only when the phase changes, hence the InvalidateRect after it.
  OnWindowMoved(window);
  if (auto handle = window ? static_cast<platform::WindowHandle>(window->GetWindowHandle()) : nullptr)
    platform::InvalidateRect(handle, nullptr, false);
  return 0;
}

}  // namespace MirelGL
