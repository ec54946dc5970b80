/*
 * Merges a right-eye and a left-eye image into one 32-bit output picture, as a red against
 * blue-green anaglyph or as alternating screen rows or columns, and copies that picture to a
 * window. Buffers are sized first; the interleaved view gets its output from SetDisplayRect, the
 * anaglyph view from SetImageSize. A buffered pair goes into the eye images while a dirty
 * rectangle grows, and Flush merges just that rectangle into the output. Present shows the output
 * as it stands, so Flush has to run before it. Single images, and pairs drawn with the direct
 * flags, skip the eye images and the dirty rectangle.
 */
#include "legacy/window/e3d_stereo_display_views.h"

#include <algorithm>
#include <cstring>

#include "platform/window_messages.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_kernel_context.h"

namespace {

constexpr uint32_t kFormatRgb = 1;
constexpr uint32_t kCreateDib = 1;

// The sum is formed in 32 bits, so 255 and 255 give 510 and then 255 without wrapping. Halves
// round down: 100 and 51 give 75.
inline uint8_t Avg(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b) >> 1); }

// One routine per mode: n pixels of bpp bytes, byte 0 blue, 1 green, 2 red.
using AnaglyphRow = void (*)(uint8_t* out, const uint8_t* r, const uint8_t* l, int32_t n, int32_t bpp);

// Blue and green come from the right eye, red from the grey of the left eye. The nested averages
// weigh blue and green a quarter each and red a half: bytes 100, 200, 50 give 150, then 100. A
// fourth byte, if there is one, is left as it was.
void AnaglyphRow0(uint8_t* out, const uint8_t* r, const uint8_t* l, int32_t n, int32_t bpp) {
  for (int32_t i = 0; i < n; ++i, out += bpp, r += bpp, l += bpp) {
    out[0] = r[0];
    out[1] = r[1];
    out[2] = Avg(Avg(l[0], l[1]), l[2]);
  }
}

// Differs from mode 0 in the blue byte alone, which takes the mean of the right eye's blue and
// green.
void AnaglyphRow1(uint8_t* out, const uint8_t* r, const uint8_t* l, int32_t n, int32_t bpp) {
  for (int32_t i = 0; i < n; ++i, out += bpp, r += bpp, l += bpp) {
    out[0] = Avg(r[0], r[1]);
    out[1] = r[1];
    out[2] = Avg(Avg(l[0], l[1]), l[2]);
  }
}

// Both eyes are reduced to grey, with green weighing a half here: bytes 100, 200, 50 give 75, then
// 137.
void AnaglyphRow2(uint8_t* out, const uint8_t* r, const uint8_t* l, int32_t n, int32_t bpp) {
  for (int32_t i = 0; i < n; ++i, out += bpp, r += bpp, l += bpp) {
    const uint8_t grey = Avg(Avg(r[0], r[2]), r[1]);
    out[0] = grey;
    out[1] = grey;
    out[2] = Avg(Avg(l[0], l[2]), l[1]);
  }
}

// Indexed by m_nMode without a check, which holds because the constructor and SetMode keep the
// mode within 0 to kModeCount - 1. Raising kModeCount without adding a routine here would leave a
// null entry to be called.
constexpr AnaglyphRow kAnaglyphRows[E3DStereoDisplayAnaglyphView::kModeCount] = {AnaglyphRow0, AnaglyphRow1,
                                                                                 AnaglyphRow2};

// An image of the output's kind: 32-bit, rows reversed after creation;
// false when it could not be made.
bool MakeOutput(ZGLImage& image, int32_t width, int32_t height) {
  if (!image.CreateImage(kFormatRgb, width, height, 32, kCreateDib)) return false;
  zglFlipImageRows(image.GetInfo());
  return true;
}

// The buffers would silently become 1 x 1 for a side below 1.
bool UsableSides(int32_t width, int32_t height) { return width >= 1 && height >= 1; }

// The view of an inclusive rectangle of an image; false when none.
bool ViewOf(ZGL_IMAGE_INFO* out, const ZGL_IMAGE_INFO* image, const ZGL_RECT& rect) {
  // The bounds are inclusive, so right equal to left is still one column; only a smaller right or
  // bottom means empty.
  if (!image || rect.right < rect.left || rect.bottom < rect.top) return false;
  const ZGL_IMAGE_RECT part(rect);
  return zglClipImageView(out, image, &part) == 0;
}

// Flush clears the flag but leaves the old rectangle behind, so a clear flag means replace, not
// unite. Otherwise the result is the bounding box: {0, 0, 9, 9} with {20, 5, 29, 14} gives {0, 0,
// 29, 14}, including pixels that neither covered.
void Merge(bool& dirty, ZGL_RECT& into, const ZGL_RECT& r) {
  if (!dirty || into.right < into.left || into.bottom < into.top) {
    into = r;
  } else {
    into.left = std::min(into.left, r.left);
    into.top = std::min(into.top, r.top);
    into.right = std::max(into.right, r.right);
    into.bottom = std::max(into.bottom, r.bottom);
  }
  dirty = true;
}

// {x, y, x + w - 1, y + h - 1} without overflow.
ZGL_RECT PlacedRect(int32_t x, int32_t y, const ZGL_IMAGE_INFO& image) {
  // The last covered pixel, not one past it: a width of 5 at 10 ends at 14. An end beyond the
  // 32-bit range is held at its limit.
  auto last = [](int32_t at, int32_t size) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{at} + size - 1, INT32_MIN, INT32_MAX));
  };
  return ZGL_RECT(x, y, last(x, image.width), last(y, image.height));
}

}  // namespace

// ---- Anaglyph -------------------------------------------------------------

E3DStereoDisplayAnaglyphView::E3DStereoDisplayAnaglyphView(ZGLDrawImage* drawImage, int32_t mode)
    : m_pDrawImage(drawImage), m_nMode(mode >= 0 && mode < kModeCount ? mode : 0) {
  // A mode out of range has already become 0 here, whereas SetMode refuses it and keeps the
  // current one. The registration is undone in the destructor, so that the draw image does not
  // notify a view that is gone.
  if (m_pDrawImage) m_pDrawImage->AddNotify(this);
}

E3DStereoDisplayAnaglyphView::~E3DStereoDisplayAnaglyphView() {
  if (m_pDrawImage) m_pDrawImage->RemoveNotify(this);
  m_pStaging = nullptr;
  ReleasePaint(&m_pPaint);
}

ZSLResult E3DStereoDisplayAnaglyphView::SetMode(int32_t mode) {
  if (mode < 0 || mode >= kModeCount) return ZSL_INVALID_PARAMETER;
  m_nMode = mode;
  return ZSL_SUCCESS;
}

PaintKernelTable* E3DStereoDisplayAnaglyphView::Paint() { return m_pPaint; }

// Only the staging surface is dropped. The eye images and the output stay usable, and the next
// SetImageSize asks for a new surface.
void E3DStereoDisplayAnaglyphView::OnDrawImageLost(ZGLDrawImage*) { m_pStaging = nullptr; }

ZSLResult E3DStereoDisplayAnaglyphView::SetImageSize(int32_t, int32_t, int32_t width, int32_t height, int32_t) {
  if (!UsableSides(width, height)) return ZSL_FAILURE;  // the buffers stay
  // A pending rectangle refers to the contents of the old buffers, so it is dropped before they
  // are replaced.
  m_bDirty = false;
  bool made = true;
  // CreateImage stands before "&& made" so that the second eye is still created when the first one
  // fails; the other order would skip it.
  for (ZGLImage& eye : m_eyes) made = eye.CreateImage(kFormatRgb, width, height, 32, 0) && made;
  made = MakeOutput(m_output, width, height) && made;
  // A null staging surface does not count as a failure; the result depends on the two eyes and the
  // output alone.
  m_pStaging = m_pDrawImage ? m_pDrawImage->CreateOffscreenSurface(width, height) : nullptr;
  return made ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult E3DStereoDisplayAnaglyphView::DrawImages(uint32_t flags, int32_t x, int32_t y,
                                                   const E3D_VIEW_IMAGE_DESC* const* images, int32_t count) {
  if (count != 1 && count != 2) return ZSL_ABORTED;
  if (!images) return ZSL_ABORTED;
  ZGL_IMAGE_INFO info[2];
  if (count == 1) {
    if (!GetViewImageInfo(&info[0], images[0])) return ZSL_ABORTED;
    if (!m_output.GetInfo()) return ZSL_PENDING;
    DrawImageInto(&m_pPaint, m_output.GetInfo(), info[0], x, y, nullptr);
    return ZSL_SUCCESS;
  }
  for (int i = 0; i < 2; ++i)
    if (!GetViewImageInfo(&info[i], images[i])) return ZSL_ABORTED;
  // The rectangle covers both images even if their sizes differ: 100 x 50 and 80 x 60 at (10, 10)
  // give {10, 10, 109, 69}. It is then cut to the output, so that the views taken from it stay
  // inside the buffers.
  ZGL_RECT r = PlacedRect(x, y, info[0]);
  const ZGL_RECT r1 = PlacedRect(x, y, info[1]);
  r.right = std::max({x, r.right, r1.right});
  r.bottom = std::max({y, r.bottom, r1.bottom});
  const int32_t w = m_output.GetWidth(), h = m_output.GetHeight();
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, w - 1);
  r.bottom = std::min(r.bottom, h - 1);
  // Flag 1 merges straight from the caller's images, which needs equal sizes. It also needs the
  // pair to lie wholly inside the output: a cut rectangle gives a smaller view, and
  // ComposeAnaglyph refuses unequal sizes. Pairs of unequal size take the buffered way below.
  if ((flags & 1) && info[0].width == info[1].width && info[0].height == info[1].height) {
    ZGL_IMAGE_INFO view;
    if (!ViewOf(&view, m_output.GetInfo(), r)) return ZSL_FAILURE;
    return ComposeAnaglyph(&view, &info[0], &info[1]);
  }
  for (int i = 0; i < 2; ++i) DrawImageInto(&m_pPaint, m_eyes[i].GetInfo(), info[i], x, y, nullptr);
  Merge(m_bDirty, m_dirty, r);
  return ZSL_SUCCESS;
}

ZSLResult E3DStereoDisplayAnaglyphView::Flush() {
  if (!m_bDirty) return ZSL_SUCCESS;
  // Cleared before the work, so a merge that fails is not tried again by the next Flush.
  m_bDirty = false;
  ZGL_IMAGE_INFO out, right, left;
  // One rectangle cuts all three views, which gives them the equal sizes ComposeAnaglyph demands.
  // Image 0 is the right eye and image 1 the left.
  if (!ViewOf(&out, m_output.GetInfo(), m_dirty) || !ViewOf(&right, m_eyes[0].GetInfo(), m_dirty) ||
      !ViewOf(&left, m_eyes[1].GetInfo(), m_dirty))
    return ZSL_FAILURE;
  return ComposeAnaglyph(&out, &right, &left);
}

ZSLResult E3DStereoDisplayAnaglyphView::ComposeAnaglyph(const ZGL_IMAGE_INFO* out, const ZGL_IMAGE_INFO* right,
                                                        const ZGL_IMAGE_INFO* left) {
  if (!out || !right || !left) return ZSL_PENDING;
  // The row routines walk all three images with one width and one pixel size, so any difference
  // would make them read or write outside a row.
  if (out->width != right->width || out->width != left->width || out->height != right->height ||
      out->height != left->height || out->bitsPerPixel != right->bitsPerPixel ||
      out->bitsPerPixel != left->bitsPerPixel)
    return ZSL_FAILURE;
  if (out->bitsPerPixel != 24 && out->bitsPerPixel != 32) return ZSL_FAILURE;
  const AnaglyphRow row = kAnaglyphRows[m_nMode];
  const int32_t bpp = static_cast<int32_t>(out->bitsPerPixel / 8);
  // The row offset is computed as a signed wide product, so it holds for images whose rows run
  // upwards in memory as well.
  for (int32_t y = 0; y < out->height; ++y)
    row(out->pixels + static_cast<ptrdiff_t>(y) * out->pitch, right->pixels + static_cast<ptrdiff_t>(y) * right->pitch,
        left->pixels + static_cast<ptrdiff_t>(y) * left->pitch, out->width, bpp);
  return ZSL_SUCCESS;
}

ZSLResult E3DStereoDisplayAnaglyphView::Present(uint32_t) {
  // A window closed under the view is no window.
  if (!m_window || !platform::IsWindow(m_window) || !m_output.GetInfo()) return ZSL_PENDING;
  const ZGL_IMAGE_INFO& out = *m_output.GetInfo();
  // Without a display rectangle the output appears at the client origin in its own size.
  const int32_t x = m_bDisplayRect ? m_nRectX : 0, y = m_bDisplayRect ? m_nRectY : 0;
  const int32_t w = m_bDisplayRect ? m_nRectWidth : out.width, h = m_bDisplayRect ? m_nRectHeight : out.height;
  // No staging surface exists (no DirectDraw): always the window copy,
  // stretched when the sizes differ.
  ZGLDrawImage::ShowImage(m_window, out, x, y, w, h);
  return ZSL_SUCCESS;
}

// ---- Interleaved ----------------------------------------------------------

E3DStereoDisplayInterleaved::E3DStereoDisplayInterleaved(bool rows, bool swap) : m_bRows(rows), m_bSwap(swap) {}

E3DStereoDisplayInterleaved::~E3DStereoDisplayInterleaved() { ReleasePaint(&m_pPaint); }

PaintKernelTable* E3DStereoDisplayInterleaved::Paint() { return m_pPaint; }

// Recomputes all that depends on sizes and position, so it has to run after any change of eye
// size, output size, display rectangle or window position. The factors are 16.16 fixed point: 0
// and 2 lead from eye to output in x and y, 1 and 3 lead back. An eye 400 wide on an output 800
// wide gives 0x20000 and 0x8000.
void E3DStereoDisplayInterleaved::UpdateLayout() {
  const int64_t wo = m_output.GetWidth(), ho = m_output.GetHeight();
  const int64_t we = m_eyes[0].GetWidth(), he = m_eyes[0].GetHeight();
  for (int64_t& f : m_factors) f = 0x10000;
  if (m_eyes[0].GetInfo()) {
    if (we > 0 && wo > 0) {
      m_factors[0] = wo * 0x10000 / we;
      m_factors[1] = we * 0x10000 / wo;
    }
    if (he > 0 && ho > 0) {
      m_factors[2] = ho * 0x10000 / he;
      m_factors[3] = he * 0x10000 / ho;
    }
  }
  // The eyes must alternate by screen line, not by window line, so the origin is taken to screen
  // coordinates first. With no live window the client position is used as it is.
  platform::WindowPoint origin{m_bDisplayRect ? m_nRectX : 0, m_bDisplayRect ? m_nRectY : 0};
  if (m_window && platform::IsWindow(m_window)) platform::ClientToScreen(m_window, &origin);
  const int32_t coordinate = m_bRows ? origin.y : origin.x;
  m_bParity = ((coordinate & 1) != 0) != !m_bSwap;
}

ZSLResult E3DStereoDisplayInterleaved::OnWindowMessage(platform::WindowHandle window, uint32_t message, uintptr_t,
                                                       intptr_t, int32_t) {
  if (message != platform::WM_MOVE) return ZSL_SUCCESS;
  const bool parity = m_bParity;
  UpdateLayout();
  // A move by an even distance keeps each eye on its screen lines and needs no repaint; an odd one
  // along the interleaved axis flips the parity.
  if (parity != m_bParity && window) platform::InvalidateRect(window, nullptr, false);
  return ZSL_SUCCESS;
}

ZSLResult E3DStereoDisplayInterleaved::SetImageSize(int32_t, int32_t, int32_t width, int32_t height, int32_t) {
  if (!UsableSides(width, height)) return ZSL_FAILURE;  // the buffers stay
  bool made = true;
  // An eye that already has the right size is kept with its contents, so calling this again with
  // the same size loses nothing.
  for (ZGLImage& eye : m_eyes)
    if (!eye.GetInfo() || eye.GetWidth() != width || eye.GetHeight() != height)
      made = eye.CreateImage(kFormatRgb, width, height, 32, 0) && made;
  // Unlike in the anaglyph view, a pending rectangle survives a successful call; a failed creation
  // drops it.
  m_bDirty = m_bDirty && made;
  UpdateLayout();
  return made ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult E3DStereoDisplayInterleaved::SetDisplayRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!UsableSides(width, height)) return ZSL_FAILURE;  // rectangle and output stay
  // The base call comes first because UpdateLayout below reads the stored position. The output
  // takes the size of the display rectangle, not that of the eyes.
  E3DStereoDisplayInterface::SetDisplayRect(x, y, width, height);
  bool made = true;
  if (!m_output.GetInfo() || m_output.GetWidth() != width || m_output.GetHeight() != height)
    made = MakeOutput(m_output, width, height);
  UpdateLayout();
  return made ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult E3DStereoDisplayInterleaved::DrawImages(uint32_t flags, int32_t x, int32_t y,
                                                  const E3D_VIEW_IMAGE_DESC* const* images, int32_t count) {
  if (count != 1 && count != 2) return ZSL_ABORTED;
  if (!images) return ZSL_ABORTED;
  ZGL_IMAGE_INFO info[2];
  if (count == 1) {
    if (!GetViewImageInfo(&info[0], images[0])) return ZSL_ABORTED;
    if (!m_output.GetInfo() || !m_eyes[0].GetInfo()) return ZSL_PENDING;
    float scale[4] = {1, 0, 0, 1};
    const int32_t we = m_eyes[0].GetWidth();
    // A single image is given in eye coordinates but drawn on the output, so it is scaled by the
    // ratio of the two: a rectangle 800 wide over eyes 400 wide gives 2.
    if (m_bDisplayRect && we >= 1) {
      scale[0] = static_cast<float>(m_nRectWidth) / static_cast<float>(we);
      scale[3] = static_cast<float>(m_nRectHeight) / static_cast<float>(m_eyes[0].GetHeight());
    }
    DrawImageInto(&m_pPaint, m_output.GetInfo(), info[0], x, y, scale);
    return ZSL_SUCCESS;
  }
  // Both flag bits are needed for the direct way. The two rectangles are worked out before
  // anything is written, so an unusable second image leaves the output untouched. The null origin
  // makes sampling start at each image's own corner.
  if ((flags & 3) == 3) {
    ZGL_RECT rects[2];
    for (int i = 0; i < 2; ++i) {
      if (!GetViewImageInfo(&info[i], images[i])) return ZSL_FAILURE;
      rects[i] = EyeRectToOutput(PlacedRect(x, y, info[i]));
    }
    const ZGL_IMAGE_INFO* const pair[2] = {&info[0], &info[1]};
    InterleaveEyes(rects, pair, nullptr);
    return ZSL_SUCCESS;
  }
  for (int i = 0; i < 2; ++i) {
    // An image that cannot be read or drawn is passed over and the call still succeeds; only
    // images really drawn enlarge the dirty rectangle.
    if (!GetViewImageInfo(&info[i], images[i])) continue;
    if (!DrawImageInto(&m_pPaint, m_eyes[i].GetInfo(), info[i], x, y, nullptr)) continue;
    Merge(m_bDirty, m_dirty, PlacedRect(x, y, info[i]));
  }
  return ZSL_SUCCESS;
}

ZSLResult E3DStereoDisplayInterleaved::Flush() {
  if (!m_bDirty) return ZSL_SUCCESS;
  m_bDirty = false;
  const ZGL_RECT r = EyeRectToOutput(m_dirty);
  const ZGL_RECT rects[2] = {r, r};
  const ZGL_IMAGE_INFO* const pair[2] = {m_eyes[0].GetInfo(), m_eyes[1].GetInfo()};
  // The eye buffers are sampled from the corner of the dirty rectangle, in eye pixels, to match
  // the output rectangle it was mapped to.
  const ZGL_POINT origin{m_dirty.left, m_dirty.top};
  InterleaveEyes(rects, pair, &origin);
  return ZSL_SUCCESS;
}

ZSLResult E3DStereoDisplayInterleaved::Present(uint32_t) {
  if (!m_output.GetInfo()) return ZSL_PENDING;
  if (!m_window || !platform::IsWindow(m_window)) return ZSL_PENDING;
  const ZGL_IMAGE_INFO& out = *m_output.GetInfo();
  // The output already has the size of the display rectangle, so it is shown without stretching.
  ZGLDrawImage::ShowImage(m_window, out, m_bDisplayRect ? m_nRectX : 0, m_bDisplayRect ? m_nRectY : 0, out.width,
                          out.height);
  return ZSL_SUCCESS;
}

ZGL_RECT E3DStereoDisplayInterleaved::EyeRectToOutput(const ZGL_RECT& rect) const {
  const int64_t we = m_eyes[0].GetWidth(), he = m_eyes[0].GetHeight();
  const int32_t wo = m_output.GetWidth(), ho = m_output.GetHeight();
  // A rectangle covering the whole eye maps to the whole output directly, without passing through
  // the truncated factors.
  if (rect.left <= 0 && rect.top <= 0 && int64_t{rect.right} + 1 >= we && int64_t{rect.bottom} + 1 >= he)
    return ZGL_RECT(0, 0, wo - 1, ho - 1);
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const int64_t fx = m_factors[0], fy = m_factors[2];
  // The start is truncated and the end rounded up, so partly covered output pixels are included.
  // With a factor of 1.5, eye columns 1 to 2 become 1 to 4: 1.5 is cut to 1, and 3 x 1.5 = 4.5
  // rounds up to 5, less one.
  return ZGL_RECT(clamp(rect.left * fx / 0x10000), clamp(rect.top * fy / 0x10000),
                  clamp(((int64_t{rect.right} + 1) * fx + 0xFFFF) / 0x10000 - 1),
                  clamp(((int64_t{rect.bottom} + 1) * fy + 0xFFFF) / 0x10000 - 1));
}

void E3DStereoDisplayInterleaved::InterleaveEyes(const ZGL_RECT rects[2], const ZGL_IMAGE_INFO* const images[2],
                                                 const ZGL_POINT* origin) {
  const int64_t sx = origin ? int64_t{origin->x} * 0x10000 : 0;
  int64_t sy = origin ? int64_t{origin->y} * 0x10000 : 0;
  const bool sameImages = images[0] && images[1] && images[0]->width == images[1]->width &&
                          images[0]->height == images[1]->height;
  const ZGL_RECT& r = rects[0];
  const bool sameRects = r.left == rects[1].left && r.top == rects[1].top && r.right == rects[1].right &&
                         r.bottom == rects[1].bottom;
  if (!m_bRows && sameImages && sameRects) {
    if (r.right < r.left || r.bottom < r.top) return;
    const int64_t width = int64_t{r.right} - r.left + 1;
    // In column mode both eyes write into the same rows, so the work is cut into bands of about
    // 0x20000 pixels, at least two rows high: 128 rows at a width of 1024. The column parity
    // depends on the left edge alone, so the cuts do not change the picture.
    const int64_t band = std::max<int64_t>(2, 0x20000 / width);
    for (int64_t top = r.top; top <= r.bottom; top += band) {
      const int64_t bottom = std::min<int64_t>(top + band - 1, r.bottom);
      const ZGL_RECT part(r.left, static_cast<int32_t>(top), r.right, static_cast<int32_t>(bottom));
      InterleaveEye(part, images[0], sx, sy, 0);
      InterleaveEye(part, images[1], sx, sy, 1);
      // Moves the source on by the rows just done; without it each band would repeat the source
      // rows of the first.
      sy += (bottom - top + 1) * m_factors[3];
    }
    return;
  }
  InterleaveEye(rects[0], images[0], sx, sy, 0);
  InterleaveEye(rects[1], images[1], sx, sy, 1);
}

void E3DStereoDisplayInterleaved::InterleaveEye(const ZGL_RECT& rect, const ZGL_IMAGE_INFO* image, int64_t sx,
                                                int64_t sy, int32_t eye) {
  const ZGL_IMAGE_INFO* out = m_output.GetInfo();
  if (!out || !image || !image->pixels) return;
  int64_t left = rect.left, top = rect.top;
  const int64_t right = std::min<int64_t>(rect.right, out->width - 1);
  const int64_t bottom = std::min<int64_t>(rect.bottom, out->height - 1);
  const int64_t ex = m_factors[1], ey = m_factors[3];
  // Cutting off the left or top must move the source start by the same distance, or the picture
  // would shift. Four columns cut at a step of 0x8000 skip two source pixels.
  if (left < 0) {
    sx += -left * ex;
    left = 0;
  }
  if (top < 0) {
    sy += -top * ey;
    top = 0;
  }
  if (right < left || bottom < top) return;
  // With parity set, eye 0 takes the even output lines and eye 1 the odd ones; with parity clear
  // they change places.
  const int64_t c = eye ^ (m_bParity ? 0 : 1);
  const int64_t pitch = out->pitch;
  if (m_bRows) {
    if ((top + c) & 1) {
      ++top;
      sy += ey;
    }
    const int64_t n = bottom - top + 1;
    if (n <= 0) return;
    // Every second row is written, so both row steps are doubled. The count rounds up because the
    // first row is already this eye's own: 5 rows left give 3.
    ResampleLines(out->pixels + top * pitch + left * 4, 4, 4, 2 * pitch, image, sx, sy, ex, 2 * ey,
                  static_cast<int32_t>(right - left + 1), static_cast<int32_t>((n + 1) / 2));
  } else {
    if ((left + c) & 1) {
      ++left;
      sx += ex;
    }
    const int64_t n = right - left + 1;
    if (n <= 0) return;
    // The same scheme along the row: samples go 8 bytes apart, which leaves the other eye's 4-byte
    // pixel between them untouched.
    ResampleLines(out->pixels + top * pitch + left * 4, 4, 8, pitch, image, sx, sy, 2 * ex, ey,
                  static_cast<int32_t>((n + 1) / 2), static_cast<int32_t>(bottom - top + 1));
  }
}

// Nearest-neighbour sampling with 16.16 source positions. The destination steps are in bytes, so
// the same loop serves rows and columns. A source that is neither 24-bit nor 32-bit writes
// nothing.
void E3DStereoDisplayInterleaved::ResampleLines(uint8_t* destination, int32_t destinationBytesPerPixel,
                                                int64_t stepAlong, int64_t stepBetween,
                                                const ZGL_IMAGE_INFO* source, int64_t sx, int64_t sy, int64_t stepX,
                                                int64_t stepY, int32_t samples, int32_t lines) {
  if (!destination || !source || !source->pixels || source->width <= 0 || source->height <= 0 || samples <= 0)
    return;
  const int64_t ws = source->width, hs = source->height;
  const int32_t sbpp = static_cast<int32_t>(source->bitsPerPixel / 8);
  if (sbpp != 3 && sbpp != 4) return;
  // The samples read from the source, those whose column lies inside it;
  // the rest repeat its last column. Bounds in 64 bits: a source 32,768
  // wide is 2^31 in 16.16. (The count is one more than the quotient: sample
  // k = quotient still lies inside, and repeating the last column there
  // showed a neighbour's pixel.)
  int64_t direct = samples;
  // For a source 4 wide, a start of 0, a step of 1.5 and 5 samples, the quotient is 2 and the
  // count 3: positions 0, 1.5 and 3 are read, while 4.5 and 6 repeat the last column.
  if (stepX > 0 && ((sx + stepX * samples) >> 16) >= ws)
    direct = std::clamp<int64_t>(((ws << 16) - sx - 1) / stepX + 1, 0, samples);
  // Left of the source (a negative start) reads column 0.
  const bool whole = sbpp == 4 && destinationBytesPerPixel == 4;
  // 1:1 along packed lines: the direct samples are one run of the row.
  const int64_t first = sx >> 16;
  const bool run = whole && stepX == 0x10000 && stepAlong == 4 && first >= 0 && first + direct <= ws;
  for (int32_t line = 0; line < lines; ++line, sy += stepY, destination += stepBetween) {
    // Positions above the source repeat its first row and those below it repeat its last, so the
    // row pointer stays inside the image.
    const int64_t row = std::clamp<int64_t>(sy >> 16, 0, hs - 1);
    const uint8_t* src = source->pixels + row * source->pitch;
    const uint8_t* last = src + (ws - 1) * sbpp;
    uint8_t* d = destination;
    int64_t pos = sx;
    if (run) {
      std::memcpy(d, src + first * 4, static_cast<size_t>(direct) * 4);
      for (int64_t k = direct; k < samples; ++k) std::memcpy(d + 4 * k, last, 4);
      continue;
    }
    for (int64_t k = 0; k < samples; ++k, pos += stepX, d += stepAlong) {
      const uint8_t* s = k < direct ? src + std::clamp<int64_t>(pos >> 16, 0, ws - 1) * sbpp : last;
      // If either side has 3-byte pixels, only the colour bytes are copied: a fourth byte in the
      // destination keeps its value, and nothing is read past the last 24-bit pixel.
      if (whole)
        std::memcpy(d, s, 4);
      else
        std::memcpy(d, s, 3);
    }
  }
}
