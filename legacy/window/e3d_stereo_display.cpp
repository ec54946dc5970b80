/*
 * Bridges a record of plain function pointers to C++ virtual calls, and holds the image helpers
 * the concrete displays share. A host call enters through kEntries, finds the display from the
 * record's address and lands in the override or in the base's default. Destroy deletes the display
 * together with the record inside it, so the host's pointer is dead afterwards. For drawing, a
 * display first turns a descriptor into an image description with GetViewImageInfo and then passes
 * that to DrawImageInto.
 */
#include "legacy/window/e3d_stereo_display.h"

#include "simd/zgl_draw_image.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_kernel_context.h"

namespace {
using E3DSDisplayPlugin::I3DImageView;

// The entries use the result unchecked, so the host must pass a live record obtained from
// GetInterface.
E3DStereoDisplayInterface* Of(I3DImageView* view) { return E3DStereoDisplayInterface::FromInterface(view); }

// Entry 0 deletes; the others forward in table order.
const I3DImageView kEntries = {
    [](I3DImageView* v) { delete Of(v); },
    [](I3DImageView* v) { return Of(v)->IsFullScreenDevice(); },
    [](I3DImageView* v) { return Of(v)->GetImageKinds(); },
    [](I3DImageView* v) { return Of(v)->GetPreferredImageKind(); },
    [](I3DImageView* v, platform::WindowHandle w) { return Of(v)->SetWindow(w); },
    [](I3DImageView* v) { return Of(v)->ReleaseWindow(); },
    [](I3DImageView* v) { return Of(v)->Reserved1(); },
    [](I3DImageView* v) { return Of(v)->Reserved2(); },
    [](I3DImageView* v, platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp, int32_t r) {
      return Of(v)->OnWindowMessage(w, m, wp, lp, r);
    },
    [](I3DImageView* v, int32_t r1, int32_t r2, int32_t w, int32_t h, int32_t r3) {
      return Of(v)->SetImageSize(r1, r2, w, h, r3);
    },
    [](I3DImageView* v, int32_t x, int32_t y, int32_t w, int32_t h) { return Of(v)->SetDisplayRect(x, y, w, h); },
    [](I3DImageView* v, uintptr_t m, int32_t w, int32_t h, int32_t b, int32_t r) {
      return Of(v)->EnterFullScreen(m, w, h, b, r);
    },
    [](I3DImageView* v) { return Of(v)->LeaveFullScreen(); },
    [](I3DImageView* v, uint32_t f, int32_t x, int32_t y, const E3D_VIEW_IMAGE_DESC* const* images, int32_t n) {
      return Of(v)->DrawImages(f, x, y, images, n);
    },
    [](I3DImageView* v) { return Of(v)->Flush(); },
    [](I3DImageView* v, uint32_t f) { return Of(v)->Present(f); },
};
// Catches a field added to the record without raising kEntryCount: sixteen pointers of 8 bytes
// make 128. The order of the entries is not checked here.
static_assert(sizeof(I3DImageView) == E3DStereoDisplayInterface::kEntryCount * sizeof(void*));
}  // namespace

E3DStereoDisplayInterface::E3DStereoDisplayInterface() {
  m_holder.record = kEntries;
  m_holder.display = this;
}

E3DStereoDisplayInterface* E3DStereoDisplayInterface::FromInterface(I3DImageView* view) {
  // The cast holds because record is the first member of Holder and so shares its address. A copy
  // of the record elsewhere has no display behind it and cannot be used.
  return view ? reinterpret_cast<Holder*>(view)->display : nullptr;
}

ZSLResult E3DStereoDisplayInterface::SetWindow(platform::WindowHandle window) {
  m_window = window;
  return ZSL_SUCCESS;
}

ZSLResult E3DStereoDisplayInterface::ReleaseWindow() {
  m_window = nullptr;
  return ZSL_SUCCESS;
}

ZSLResult E3DStereoDisplayInterface::OnWindowMessage(platform::WindowHandle, uint32_t, uintptr_t, intptr_t,
                                                     int32_t) {
  return ZSL_SUCCESS;
}

ZSLResult E3DStereoDisplayInterface::SetDisplayRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  m_nRectX = x;
  m_nRectY = y;
  m_nRectWidth = width;
  m_nRectHeight = height;
  // Marks the rectangle as given. Until then the displays treat it as absent, whatever the numbers
  // are.
  m_bDisplayRect = true;
  return ZSL_SUCCESS;
}

int32_t E3DStereoDisplayInterface::EnterFullScreen(uintptr_t, int32_t, int32_t, int32_t, int32_t) { return 0; }

ZSLResult E3DStereoDisplayInterface::Present(uint32_t) { return ZSL_SUCCESS; }

// Builds the result in a local and copies it out at the end, so info is untouched when the answer
// is false.
bool E3DStereoDisplayInterface::GetViewImageInfo(ZGL_IMAGE_INFO* info, const E3D_VIEW_IMAGE_DESC* desc) {
  if (!info || !desc || !(desc->flags & E3D_VIEW_IMAGE_MEMORY) || !desc->pixels) return false;
  // Sizes and depths the composing routines cannot walk are unreadable.
  if (desc->width <= 0 || desc->height <= 0 || (desc->bitsPerPixel != 24 && desc->bitsPerPixel != 32)) return false;
  // Rows must hold their pixels whichever way they run: 10 pixels of 24 bits need 30 bytes, so
  // strides of 32 and -32 pass and 28 fails.
  const int64_t rowBytes = int64_t{desc->width} * (desc->bitsPerPixel / 8);
  if (desc->stride == 0 || (desc->stride > 0 ? desc->stride : -int64_t{desc->stride}) < rowBytes) return false;
  const int64_t bytes = (desc->stride > 0 ? desc->stride : -int64_t{desc->stride}) * int64_t{desc->height};
  // imageBytes is a 32-bit field, so larger images are refused before the cast below.
  if (bytes > INT32_MAX) return false;
  ZGL_IMAGE_INFO plain{};
  plain.size = ZGL_IMAGE_INFO_PLAIN;
  plain.formatFlags = 1;
  plain.pixels = desc->pixels;
  plain.width = desc->width;
  plain.height = desc->height;
  plain.bitsPerPixel = desc->bitsPerPixel;
  // The sign is kept: with pixels at row 0, a negative pitch steps down through a bottom-up image.
  plain.pitch = desc->stride;
  plain.imageBytes = static_cast<int32_t>(bytes);
  if (desc->flags & E3D_VIEW_IMAGE_SUBRECT) {
    const ZGL_IMAGE_RECT part(desc->subX, desc->subY, desc->subWidth, desc->subHeight);
    ZGL_IMAGE_INFO narrowed;
    // An empty part (zero wide, or starting at the edge) describes no image.
    if (zglClipImageView(&narrowed, &plain, &part) != 0 || narrowed.width <= 0 || narrowed.height <= 0) return false;
    plain = narrowed;
  }
  *info = plain;
  return true;
}

bool E3DStereoDisplayInterface::DrawImageInto(PaintKernelTable** paint, const ZGL_IMAGE_INFO* target,
                                              const ZGL_IMAGE_INFO& source, int32_t x, int32_t y,
                                              const float* transform) {
  if (!target) return false;
  // The context is made once and stays with the caller, while the target is attached anew on each
  // call, so one context can serve both eyes.
  if (!*paint) *paint = zglCreatePaintKernel();
  PaintKernelTable* p = *paint;
  if (!p || p->AttachTarget(p, target, nullptr, nullptr) != 0) return false;
  ZGL_DRAW_IMAGE_PARAM block{};
  block.x = x;
  block.y = y;
  block.source = &source;
  block.transform = transform;
  // A refused preparation draws nothing but still returns true; false stands for a missing target
  // or a failed setup.
  if (p->PrepareDrawImage(p, &block) == 0) p->DrawImage(p);
  return true;
}

void E3DStereoDisplayInterface::ReleasePaint(PaintKernelTable** paint) {
  // The pointer is cleared below, so a second call does nothing and a later DrawImageInto makes a
  // new context.
  if (*paint) (*paint)->Release(*paint);
  *paint = nullptr;
}
