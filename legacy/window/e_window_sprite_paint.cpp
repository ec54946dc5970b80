// How the window sprite's image reaches its window: the drawing sequence
// (a stereo view first when one is set), the unscaled copy, the parallel
// software stretch in bands with one draw engine per band worker, and the
// margins around a stretched image. Every copy into the window is the
// platform window present (ZGLDrawImage::ShowImage).
#include <algorithm>

#include "legacy/sprite/e_image_sprite.h"
#include "legacy/window/e_window_sprite_interface.h"
#include "platform/window_messages.h"
#include "simd/zgl_draw_image.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_kernel_context.h"
#include "system/s_parallel_procedure.h"
#include "system/s_system.h"

namespace {
constexpr uint32_t kStretchBlockFlags = 0x88000010;
constexpr uint32_t kFormatRgb = 1;
}  // namespace

// One band of the target per work item, each drawn by its worker's engine.
class EWindowSpriteInterface::ParallelStretchDraw : public MSystem::SParallelProcedure {
 public:
  // Keeps pointers to both images, and m_block points at this object's own m_matrix, so the object
  // must not be copied and the images must outlive the run. A band height of at least 1 makes
  // m_nNextRow advance at every step.
  ParallelStretchDraw(ZGL_IMAGE_INFO* target, const ZGL_IMAGE_INFO* source, int32_t bandHeight)
      : m_pTarget(target), m_nBandHeight(std::max(bandHeight, 1)) {
    const double tw = target->width, th = target->height, sw = source->width, sh = source->height;
    // Lines up the first and last pixels of both images: 101 pixels to 201 gives 200 / 100 = 2, so
    // pixel 100 lands on 200. A single pixel would divide by zero and takes the plain ratio.
    m_matrix[0] = static_cast<float>(source->width > 1 ? (tw - 1) / (sw - 1) : tw / sw);
    m_matrix[3] = static_cast<float>(source->height > 1 ? (th - 1) / (sh - 1) : th / sh);
    m_block.flags = kStretchBlockFlags;
    m_block.source = source;
    m_block.transform = m_matrix;
  }
  // Hands out the next band, or returns false when none is left. Height 100 in bands of 30 gives
  // rows 0-29, 30-59, 60-89 and 90-99. m_nNextRow changes without a lock, so two threads must not
  // be in here at once.
  bool PrepareProcedure(void* context) override {
    if (m_nNextRow >= m_pTarget->height) return false;
    auto* engine = static_cast<PaintKernelTable*>(context);
    // The clip is inclusive, hence the -1 on both edges; the 64-bit sum cannot overflow near the
    // end of a very tall target.
    const ZGL_RECT clip(0, m_nNextRow, m_pTarget->width - 1,
                        static_cast<int32_t>(std::min<int64_t>(int64_t{m_nNextRow} + m_nBandHeight - 1,
                                                               m_pTarget->height - 1)));
    engine->AttachTarget(engine, m_pTarget, &clip, nullptr);
    m_nNextRow = static_cast<int32_t>(std::min<int64_t>(int64_t{m_nNextRow} + m_nBandHeight, INT32_MAX));
    return true;
  }
  void RunProcedure(void* context) override {
    auto* engine = static_cast<PaintKernelTable*>(context);
    // The workers share one m_block and differ only in the clip attached beforehand. If preparing
    // fails, the band keeps what the buffer held before.
    if (engine->PrepareDrawImage(engine, &m_block) == 0) engine->DrawImage(engine);
  }

 private:
  ZGL_IMAGE_INFO* m_pTarget;
  int32_t m_nNextRow = 0;
  int32_t m_nBandHeight;
  ZGL_DRAW_IMAGE_PARAM m_block{};
  // A 2 by 2 scale: element 0 is across, element 3 is down, and the others stay 0.
  float m_matrix[4] = {1, 0, 0, 1};
};

// A band count of 0 means one per logical processor. The upper limit matters because StretchImage
// uses the result to index m_engines.
uint32_t EWindowSpriteInterface::GetBandCount() const {
  const uint32_t n = m_nBandCount ? m_nBandCount : MSystem::g_cpuLogicalCount;
  return std::clamp<uint32_t>(n, 1, kMaxDrawEngines);
}

// Scales source into m_stretchBuffer and returns that buffer's image, which the next call
// overwrites. Null means an empty size, a buffer that could not be made or no engine at all.
ZGL_IMAGE_INFO* EWindowSpriteInterface::StretchImage(const ZGL_IMAGE_INFO& source, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0) return nullptr;
  if (!m_stretchBuffer.GetInfo() || m_stretchBuffer.GetWidth() != width || m_stretchBuffer.GetHeight() != height) {
    if (!m_stretchBuffer.CreateImage(kFormatRgb, width, height, 32, 1)) return nullptr;
    // Done only for a fresh buffer: the buffer is reused while the size stays the same, and
    // reversing it on every call would turn the picture over each time.
    m_stretchBuffer.ReverseLineOrder();
  }
  const uint32_t n = GetBandCount();
  // Engines are created on first use and kept. Only the unbroken run from the start is used, so if
  // the third of four fails, two engines draw, and height 101 gives bands of (101 + 1) / 2 = 51
  // and 50 rows.
  for (uint32_t i = 0; i < n; ++i)
    if (!m_engines[i]) m_engines[i] = zglCreatePaintKernel();
  uint32_t ready = 0;
  while (ready < n && m_engines[ready]) ++ready;
  if (ready == 0) return nullptr;
  ParallelStretchDraw draw(m_stretchBuffer.GetInfo(), &source,
                           static_cast<int32_t>((int64_t{height} + ready - 1) / ready));
  // draw lives on this stack and the buffer is handed out next, so Execute has to finish every
  // band before it returns.
  draw.Execute(reinterpret_cast<void* const*>(m_engines), ready);
  return m_stretchBuffer.GetInfo();
}

// Returns the caller's own image when it already has 32 bits, otherwise a converted copy in
// m_presentBuffer that lasts until the next conversion. Null means the conversion failed, and the
// callers then show nothing.
const ZGL_IMAGE_INFO* EWindowSpriteInterface::PresentableImage(const ZGL_IMAGE_INFO& image) {
  if (image.bitsPerPixel == 32) return &image;
  // The window present takes 32-bit pixels only: another depth showed nothing.
  if (!m_presentBuffer.GetInfo() || m_presentBuffer.GetWidth() != image.width ||
      m_presentBuffer.GetHeight() != image.height)
    if (!m_presentBuffer.CreateImage(kFormatRgb, image.width, image.height, 32, 0)) return nullptr;
  return m_presentBuffer.CopyImageFrom(&image) == 0 ? m_presentBuffer.GetInfo() : nullptr;
}

void EWindowSpriteInterface::Redraw(EWindow* window) { DrawingSequence(window); }

// Refreshes this sprite's image, then offers it to the stereo view if there is one, and falls back
// to PaintWindow when there is none or any of its steps fails.
void EWindowSpriteInterface::DrawingSequence(EWindow* window) {
  // The view sprite, when set, supplies the picture, yet UpdateImage below still runs on this
  // sprite.
  EImageSprite* receiving = m_pViewSprite ? m_pViewSprite : static_cast<EImageSprite*>(this);
  if (!receiving->GetInfo()) return;
  AliveFrame frame(this, false);
  // While a hold is in force the image is left as it stands and only shown again.
  if (m_nImageHolds.load() <= 0) UpdateImage();
  if (!frame.alive) return;  // deleted while drawing
  if (E3DSDisplayPlugin::I3DImageView* view = m_pStereoView) {
    // The receiving sprite's image and, for a stereo server, its second eye.
    const ZGL_IMAGE_INFO* images[2] = {receiving->GetInfo(), nullptr};
    if (auto* server = dynamic_cast<ESpriteServer*>(receiving)) images[1] = server->GetStereoImage().GetInfo();
    E3D_VIEW_IMAGE_DESC descs[2];
    const E3D_VIEW_IMAGE_DESC* list[2];
    int32_t count = 0;
    for (const ZGL_IMAGE_INFO* image : images) {
      // An absent second eye is skipped, so count is the number of filled entries in list.
      if (!image) continue;
      E3D_VIEW_IMAGE_DESC& d = descs[count];
      d = E3D_VIEW_IMAGE_DESC{};
      d.flags = E3D_VIEW_IMAGE_MEMORY | E3D_VIEW_IMAGE_SUBRECT;  // no device context here
      d.width = d.subWidth = image->width;
      d.height = d.subHeight = image->height;
      d.bitsPerPixel = image->bitsPerPixel;
      d.stride = image->pitch;
      d.pixels = image->pixels;
      list[count] = &d;
      ++count;
    }
    // Each step runs only if the one before succeeded, but EndView follows in every case, even
    // after a failed BeginView.
    ZSLResult r = view->BeginView(view);
    if (r == ZSL_SUCCESS) r = view->DrawImages(view, 3, 0, 0, list, count);
    if (r == ZSL_SUCCESS) r = view->ComposeView(view);
    if (r == ZSL_SUCCESS) r = view->PresentView(view, 0);
    view->EndView(view);
    if (r == ZSL_SUCCESS) return;
  }
  PaintWindow(window, receiving);
}

// Shows the image unscaled at the corner, unscaled at the stretch position, or stretched, and then
// paints the margins around it. A null window means the sprite's own.
void EWindowSpriteInterface::PaintWindow(EWindow* window, ZGLImage* image) {
  platform::WindowHandle hwnd = window ? window->GetHandle() : GetWindowHandle();
  if (!hwnd || !image || !image->GetInfo()) return;
  // Minimised: the style bit, or the platform's placement (which keeps it).
  platform::WindowPlacement placement{};
  const auto minimised = static_cast<uint32_t>(platform::SW_SHOWMINIMIZED);
  if ((platform::GetWindowStyle(hwnd) & platform::WS_MINIMIZE) ||
      (platform::GetWindowPlacement(hwnd, &placement) && placement.showCommand == minimised))
    return;
  const ZGL_IMAGE_INFO& source = *image->GetInfo();
  // This rectangle must end up as the one really drawn, since the margins are measured from it.
  int32_t dx = 0, dy = 0, dw = source.width, dh = source.height;
  if (!m_bStretch) {
    if (const ZGL_IMAGE_INFO* shown = PresentableImage(source))
      ZGLDrawImage::ShowImage(hwnd, *shown, 0, 0, source.width, source.height);
  } else if (m_nStretchWidth == source.width && m_nStretchHeight == source.height) {
    // The stretch size equals the image size, so the picture only moves and the band workers are
    // not needed.
    dx = m_nStretchX;
    dy = m_nStretchY;
    if (const ZGL_IMAGE_INFO* shown = PresentableImage(source)) ZGLDrawImage::ShowImage(hwnd, *shown, dx, dy, dw, dh);
  } else {
    dx = m_nStretchX;
    dy = m_nStretchY;
    dw = m_nStretchWidth;
    dh = m_nStretchHeight;
    if (dw <= 0 || dh <= 0) return;
    // Leaves the margins unpainted too, unlike a failed PresentableImage above, after which they
    // are still drawn.
    if (!StretchImage(source, dw, dh)) return;
    ZGLDrawImage::ShowImage(hwnd, *m_stretchBuffer.GetInfo(), dx, dy, dw, dh);
  }

  // Margins around the drawn rectangle.
  platform::WindowRect client{0, 0, 0, 0};
  platform::GetClientRect(hwnd, &client);
  const uint32_t flags = m_margins.flags;
  // Packs the bytes with colour[0] lowest and full alpha: {0x10, 0x20, 0x30} becomes 0xFF302010.
  const uint32_t colour = 0xFF000000u | uint32_t{m_margins.colour[2]} << 16 | uint32_t{m_margins.colour[1]} << 8 |
                          m_margins.colour[0];
  // A one-pixel image that ShowImage scales over any rectangle. It points at solidPixel, which
  // therefore has to live as long as it does.
  ZGL_IMAGE_INFO solid{};
  uint32_t solidPixel = colour;
  solid.size = ZGL_IMAGE_INFO_PLAIN;
  solid.formatFlags = kFormatRgb;
  solid.pixels = reinterpret_cast<uint8_t*>(&solidPixel);
  solid.width = solid.height = 1;
  solid.bitsPerPixel = 32;
  solid.pitch = solid.imageBytes = 4;
  auto fill = [&](int64_t l, int64_t t, int64_t r, int64_t b) {
    // Without flag 1 no colour is painted. Empty or reversed spans are dropped here, so band can
    // pass what it computes unchecked.
    if (!(flags & 1) || r <= l || b <= t) return;
    ZGLDrawImage::ShowImage(hwnd, solid, static_cast<int32_t>(l), static_cast<int32_t>(t),
                            static_cast<int32_t>(r - l), static_cast<int32_t>(b - t));
  };
  auto tileImage = [&](int side) -> const ZGL_IMAGE_INFO* {
    // A side without its own image takes image 0. Other depths than 32 bits are refused because
    // the present would reject them.
    const ZGL_IMAGE_INFO* tile = m_margins.images[side] ? m_margins.images[side] : m_margins.images[0];
    return tile && tile->width > 0 && tile->height > 0 && tile->bitsPerPixel == 32 ? tile : nullptr;
  };
  // One band per side, worked out across it (a: x for left and right, y for top
  // and bottom) and along it (b); tiles run along the drawn length, and flag 2
  // scales them to that length.
  auto band = [&](int side, bool acrossX) {
    // Sides 1 and 3 are left and top, 2 and 4 right and bottom.
    const bool nearSide = side == 1 || side == 3;
    const int64_t da = acrossX ? dx : dy, la = acrossX ? dw : dh;
    const int64_t db = acrossX ? dy : dx, lb = acrossX ? dh : dw;
    const int64_t clientA = acrossX ? client.right : client.bottom;
    const int64_t clientB = acrossX ? client.bottom : client.right;
    // No margin exists when the drawn rectangle touches or passes this client edge.
    if (nearSide ? da <= 0 : da + la >= clientA) return;
    const ZGL_IMAGE_INFO* tile = tileImage(side);
    int64_t ta = 0, tb = 0;
    if (tile) {
      ta = acrossX ? tile->width : tile->height;
      tb = acrossX ? tile->height : tile->width;
      if (flags & 2) {
        // Keeps the tile's proportions: 10 across and 50 along, on a drawn length of 200, becomes
        // 40 and 200. tb must still be the old length in this line.
        ta = lb * ta / tb;
        tb = lb;
      }
    }
    // Tiles sit against the drawn edge and grow outwards, so on a near side pa may be negative and
    // the tile runs off the window.
    const int64_t pa = nearSide ? da - ta : da + la;
    // Scaling can round ta down to 0, and then only the colour is painted. A positive tb is also
    // what ends the loop.
    if (tile && ta > 0 && tb > 0)
      for (int64_t pb = db; pb < db + lb; pb += tb)
        ZGLDrawImage::ShowImage(hwnd, *tile, static_cast<int32_t>(acrossX ? pa : pb),
                                static_cast<int32_t>(acrossX ? pb : pa), static_cast<int32_t>(acrossX ? ta : tb),
                                static_cast<int32_t>(acrossX ? tb : ta));
    // The colour covers what remains beyond the tile: with dx 100 and a tile 30 wide, the tile
    // takes 70..100 and the fill 0..70.
    const int64_t from = nearSide ? 0 : (tile ? pa + ta : da + la);
    const int64_t to = nearSide ? (tile ? pa : da) : clientA;
    if (acrossX)
      fill(from, 0, to, clientB);
    else
      fill(0, from, clientB, to);
  };
  // Left and right come first; the top and bottom fills span the full client width and so have the
  // last word in the corners.
  for (const int side : {1, 2}) band(side, true);
  for (const int side : {3, 4}) band(side, false);
}

ZSLResult EWindowSpriteInterface::DrawThroughDrawImage(EWindow*, ZGLImage* image) {
  if (!m_pDrawImage || !image || !image->GetInfo()) return ZSL_FAILURE;
  // No Direct3D device exists, so the copy needs an off-screen surface of
  // the image's size, which cannot be made without DirectDraw.
  if (!m_pOffscreen || m_nOffscreenWidth != image->GetWidth() || m_nOffscreenHeight != image->GetHeight()) {
    m_pOffscreen = m_pDrawImage->CreateOffscreenSurface(image->GetWidth(), image->GetHeight());
    if (!m_pOffscreen) return ZSL_FAILURE;
    m_nOffscreenWidth = image->GetWidth();
    m_nOffscreenHeight = image->GetHeight();
  }
  return ZSL_FAILURE;
}

// Needs both position and size; leaving out either one turns stretching off.
void EWindowSpriteInterface::SetStretch(const ZGL_POINT* position, const ZGL_SIZE* size) {
  platform::WindowHandle window = GetWindowHandle();
  if (position && size) {
    // Compared before the fields are overwritten, so that setting the same rectangle again causes
    // no repaint.
    const bool changed = !m_bStretch || m_nStretchX != position->x || m_nStretchY != position->y ||
                         m_nStretchWidth != size->cx || m_nStretchHeight != size->cy;
    m_nStretchX = position->x;
    m_nStretchY = position->y;
    m_nStretchWidth = size->cx;
    m_nStretchHeight = size->cy;
    m_bStretch = 1;
    if (m_pStereoView) m_pStereoView->SetViewRect(m_pStereoView, position->x, position->y, size->cx, size->cy);
    if (changed && window) platform::InvalidateRect(window, nullptr, true);
    return;
  }
  const bool was = m_bStretch != 0;
  m_bStretch = 0;
  // The stereo view goes back to the image's own size at the corner.
  if (m_pStereoView) m_pStereoView->SetViewRect(m_pStereoView, 0, 0, GetWidth(), GetHeight());
  if (was && window) platform::InvalidateRect(window, nullptr, true);
}

void EWindowSpriteInterface::SetStereoView(E3DSDisplayPlugin::I3DImageView* view) {
  Lock(ZSL_INFINITE);
  // The former view is not released here. Null sends DrawingSequence straight to PaintWindow.
  m_pStereoView = view;
  Unlock();
}

void EWindowSpriteInterface::SetDrawImage(ZGLDrawImage* drawImage) {
  // Leaving the old object first means the sprite is registered only with the one it holds, also
  // when the same object is set again.
  if (m_pDrawImage) m_pDrawImage->RemoveNotify(this);
  m_pDrawImage = drawImage;
  if (drawImage) drawImage->AddNotify(this);
}
