// Layered windows, image regions and windows that follow an owner window.
//
// Here a layered window is the platform window's opacity (the blend's
// constant alpha) with a shape made of the image's opaque pixels when the
// image carries alpha; per-pixel translucency beyond that shape is not
// available from the window system used, see docs.
#include <algorithm>
#include <cstring>

#include "legacy/window/e_window_sprite_interface.h"
#include "platform/display.h"
#include "platform/window_messages.h"

namespace {

// Four 32-bit fields and a bounding rectangle of four more make 32 bytes. Rectangle i then starts
// at 32 + 16 * i, which UpdateLayered relies on when it reads a record back.
constexpr uint32_t kRegionHeaderSize = 32;
constexpr uint32_t kRegionRectangles = 1;  // RDH_RECTANGLES
constexpr uint32_t kAlphaImage = 0x4000001;

// Stores the low byte first whatever the host's byte order. The caller must already have sized the
// vector to at least at + 4 bytes.
void Put32(std::vector<uint8_t>& out, size_t at, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t Get32(const std::vector<uint8_t>& in, size_t at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t{in[at + i]} << (8 * i);
  return static_cast<int32_t>(u);
}

// Whether pixel x of row is opaque, by depth and kind; scanned tells
// whether the image is read at all.
struct OpacityRule {
  // Left false, the image counts as one solid rectangle. The function pointer is then null, so
  // this must be tested before opaque is called.
  bool scanned = false;
  bool (*opaque)(const uint8_t* row, int32_t x, uint32_t key, uint32_t threshold) = nullptr;
};

// Byte 3 of the pixel is its alpha. A threshold of 1 keeps every pixel that is not fully clear,
// and 0 keeps them all.
bool Alpha32(const uint8_t* row, int32_t x, uint32_t, uint32_t threshold) { return row[4 * x + 3] >= threshold; }
// Compares all four bytes, the top one included, whereas the narrower rules mask the key to their
// pixel size. The memcpy allows rows that are not aligned to 4 bytes.
bool Key32(const uint8_t* row, int32_t x, uint32_t key, uint32_t) {
  uint32_t v;
  std::memcpy(&v, row + 4 * x, 4);
  return v != key;
}
bool Key24(const uint8_t* row, int32_t x, uint32_t key, uint32_t) {
  const uint8_t* p = row + 3 * x;
  return (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16) != (key & 0xFFFFFF);
}
bool Key16(const uint8_t* row, int32_t x, uint32_t key, uint32_t) {
  uint16_t v;
  std::memcpy(&v, row + 2 * x, 2);
  return v != (key & 0xFFFF);
}
bool Level8(const uint8_t* row, int32_t x, uint32_t, uint32_t threshold) { return row[x] >= threshold; }
bool Key8(const uint8_t* row, int32_t x, uint32_t key, uint32_t) { return row[x] != (key & 0xFF); }

// Alpha wins over the key at 32 bits, so an image with both flags ignores its key. At 24 and 16
// bits only the key counts, and an image with just the alpha flag there stays a whole rectangle.
// Model 2 is read as levels at 8 bits only.
OpacityRule RuleFor(const ZGL_IMAGE_INFO& image) {
  const uint32_t model = image.formatFlags & ZGL_IMAGE_COLOR_MODEL_MASK;
  const bool alpha = (image.formatFlags & ZGL_IMAGE_ALPHA) != 0, keyed = (image.formatFlags & ZGL_IMAGE_KEYED) != 0;
  if (model != 2 && !alpha && !keyed) return {};
  switch (image.bitsPerPixel) {
    case 32: return alpha ? OpacityRule{true, Alpha32} : keyed ? OpacityRule{true, Key32} : OpacityRule{};
    case 24: return keyed ? OpacityRule{true, Key24} : OpacityRule{};
    case 16: return keyed ? OpacityRule{true, Key16} : OpacityRule{};
    case 8: return model == 2 ? OpacityRule{true, Level8} : keyed ? OpacityRule{true, Key8} : OpacityRule{};
    default: return {};  // 1- and 4-bit keyed images: the whole rectangle
  }
}

}  // namespace

// Builds a region record by scanning rows for opaque runs and joining equal runs of neighbouring
// rows into taller rectangles. The vector is empty only for a null or zero-sized image; an image
// with no opaque pixel still yields a header, with a count of 0.
std::vector<uint8_t> EWindowSpriteInterface::CreateImageRegion(const ZGL_IMAGE_INFO* image, uint32_t threshold) {
  if (!image || image->width <= 0 || image->height <= 0) return {};
  struct Rect {
    int32_t left, top, right, bottom;
  };
  // Filled in the order rectangles close, not by their top edge: a tall one begun in row 0 may
  // come after short ones begun later.
  std::vector<Rect> done;
  const OpacityRule rule = RuleFor(*image);
  if (!rule.scanned || !image->pixels) {
    done.push_back({0, 0, image->width, image->height});
  } else {
    std::vector<Rect> open, next;
    // Runs are at least one pixel apart, so a row of 5 pixels has at most 3 of them, at 0, 2 and
    // 4.
    open.reserve(static_cast<size_t>(image->width + 1) / 2);
    for (int32_t y = 0; y < image->height; ++y) {
      // The pitch may be negative, and the product is formed in pointer width so that a large
      // image does not overflow 32 bits.
      const uint8_t* row = image->pixels + static_cast<ptrdiff_t>(y) * image->pitch;
      next.clear();
      size_t o = 0;  // the open rectangles are in left order, as the runs
      for (int32_t x = 0; x < image->width;) {
        while (x < image->width && !rule.opaque(row, x, image->key, threshold)) ++x;
        if (x >= image->width) break;
        // left is inside the run and x ends one past it, so right and bottom are exclusive
        // throughout.
        const int32_t left = x;
        while (x < image->width && rule.opaque(row, x, image->key, threshold)) ++x;
        while (o < open.size() && open[o].left < left) done.push_back(open[o++]);
        // Only a run with both edges equal extends a rectangle: pixels 2 to 4 opaque in rows 0 and
        // 1 give {2, 0, 5, 2}. If just the left edge matches, the old rectangle stays at o and is
        // closed by a later run or at the end of the row.
        if (o < open.size() && open[o].left == left && open[o].right == x) {
          Rect r = open[o++];
          r.bottom = y + 1;
          next.push_back(r);
        } else {
          next.push_back({left, y, x, y + 1});
        }
      }
      while (o < open.size()) done.push_back(open[o++]);
      // What grew or began in this row becomes the open set for the next; the old set is cleared
      // at the top of the loop.
      open.swap(next);
    }
    // Rectangles that reach the last row have no following row to close them.
    for (const Rect& r : open) done.push_back(r);
  }
  // Two rectangles make 64 bytes in all, while the size field at offset 12 holds 32, the
  // rectangles alone.
  std::vector<uint8_t> record(kRegionHeaderSize + 16 * done.size(), 0);
  Put32(record, 0, kRegionHeaderSize);
  Put32(record, 4, kRegionRectangles);
  Put32(record, 8, static_cast<int32_t>(done.size()));
  Put32(record, 12, static_cast<int32_t>(16 * done.size()));
  // The bounds are the whole image, not the tightest box around the rectangles.
  Put32(record, 16, 0);
  Put32(record, 20, 0);
  Put32(record, 24, image->width);
  Put32(record, 28, image->height);
  for (size_t i = 0; i < done.size(); ++i) {
    const size_t at = kRegionHeaderSize + 16 * i;
    Put32(record, at, done[i].left);
    Put32(record, at + 4, done[i].top);
    Put32(record, at + 8, done[i].right);
    Put32(record, at + 12, done[i].bottom);
  }
  return record;
}

// Turning layering off also restores full opacity and drops the shape, so nothing of the effect
// stays on the window. Turning it on needs an image, and starts again at full opacity even if
// SetTransparency had changed it.
ZSLResult EWindowSpriteInterface::SetLayered(bool on) {
  platform::WindowHandle window = GetWindowHandle();
  if (!window || !platform::IsWindow(window)) return ZSL_FAILURE;
  const uint32_t ex = platform::GetWindowExStyle(window);
  if (!on) {
    platform::SetWindowExStyle(window, ex & ~platform::WS_EX_LAYERED);
    platform::SetWindowOpacity(window, 255);
    platform::SetWindowShape(window, nullptr, 0);
    m_bLayered = 0;
    return ZSL_SUCCESS;
  }
  if (!GetInfo()) return ZSL_FAILURE;  // nothing to show
  m_blend[0] = 0;
  m_blend[1] = 0;
  m_blend[2] = 255;
  // Decides whether UpdateLayered cuts a shape. It is taken from the format at this moment, so an
  // image of another format needs SetLayered(true) again.
  m_blend[3] = GetFormatType() == kAlphaImage ? 1 : 0;
  // Must be set before UpdateLayered, which refuses to work on a window that is not layered.
  m_bLayered = 1;
  platform::SetWindowExStyle(window, ex | platform::WS_EX_LAYERED);
  UpdateLayered();
  return ZSL_SUCCESS;
}

ZSLResult EWindowSpriteInterface::SetTransparency(int32_t t) {
  platform::WindowHandle window = GetWindowHandle();
  if (!window || !platform::IsWindow(window) || !m_bLayered) return ZSL_FAILURE;
  t = std::max(t, 0);
  // Maps 0..256 onto opacity 255..0, with one value used twice in the middle: 127 and 128 both
  // give 128, 255 gives 1 and 256 gives 0.
  m_blend[2] = t >= 256 ? 0 : static_cast<uint8_t>(255 - t + (t >= 128 ? 1 : 0));
  return UpdateLayered();
}

ZSLResult EWindowSpriteInterface::UpdateLayered() {
  platform::WindowHandle window = GetWindowHandle();
  if (!window || !platform::IsWindow(window) || !m_bLayered || !GetInfo()) return ZSL_FAILURE;
  Lock(ZSL_INFINITE);
  // Passed true here, where the lock has just been taken, and false in DrawingSequence, which
  // takes none. On the normal path frame.Unlock() at the end releases it.
  AliveFrame frame(this, true);
  UpdateImage();
  // Past this point members are used again, so a sprite deleted during UpdateImage has to leave
  // here, without even unlocking.
  if (!frame.alive) return ZSL_FAILURE;  // deleted while drawing
  platform::SetWindowOpacity(window, m_blend[2]);
  std::vector<platform::WindowRect> shape;
  if (m_blend[3]) {
    // Per-pixel alpha: the window keeps the pixels that are not clear.
    const std::vector<uint8_t> region = CreateImageRegion(GetInfo(), 1);
    // Offset 8 is the rectangle count that CreateImageRegion wrote.
    const int32_t count = region.empty() ? 0 : Get32(region, 8);
    for (int32_t i = 0; i < count; ++i) {
      const size_t at = kRegionHeaderSize + 16 * static_cast<size_t>(i);
      shape.push_back({Get32(region, at), Get32(region, at + 4), Get32(region, at + 8), Get32(region, at + 12)});
    }
    // A count of 0 is what SetLayered passes to remove the shape, so a fully clear image needs one
    // empty rectangle to stay invisible.
    if (shape.empty()) shape.push_back({0, 0, 0, 0});  // nothing shows
  }
  platform::SetWindowShape(window, shape.data(), shape.size());
  if (const ZGL_IMAGE_INFO* shown = PresentableImage(*GetInfo()))
    ZGLDrawImage::ShowImage(window, *shown, 0, 0, GetWidth(), GetHeight());
  m_bLayeredPending = 0;
  frame.Unlock();
  return ZSL_SUCCESS;
}

// The low four bits of mode choose the placement, and 0 there detaches. Without an owner the
// window is just moved and the mode is not stored. Detaching stores the position but does not move
// the window.
void EWindowSpriteInterface::AttachToOwner(uint32_t mode, int32_t x, int32_t y) {
  platform::WindowHandle window = GetWindowHandle();
  if (!window) return;
  if (!m_pOwner) {
    platform::SetWindowPos(window, 0, x, y, 0, 0, platform::SWP_NOZORDER | platform::SWP_NOSIZE);
    return;
  }
  platform::WindowHandle owner = m_pOwner->GetWindowHandle();
  if (!owner) return;
  m_nAttachMode = mode;
  m_nAttachX = x;
  m_nAttachY = y;
  if (mode & 0xF) {
    m_pOwner->AddAttachedWindow(window);
    AdjustToOwner(owner);
  } else {
    m_pOwner->RemoveAttachedWindow(window);
  }
}

void EWindowSpriteInterface::AdjustToOwner(platform::WindowHandle owner) {
  platform::WindowHandle window = GetWindowHandle();
  if (!window) return;
  // Mode 0x12, for example, is placement 2 (left of the owner) with alignment 16 (centred along
  // the shared edge); 0x40 measures against the owner's outer frame instead of its client area.
  const uint32_t placement = m_nAttachMode & 0xF, align = m_nAttachMode & 0x30;
  const bool frame = (m_nAttachMode & 0x40) != 0;
  if (placement == 0) {
    platform::SetWindowPos(window, 0, m_nAttachX, m_nAttachY, 0, 0, platform::SWP_NOZORDER | platform::SWP_NOSIZE);
    return;
  }
  if (!owner || !platform::IsWindow(owner) || !GetInfo()) return;
  int64_t iw = GetWidth(), ih = GetHeight();
  platform::WindowRect r, o;
  platform::GetWindowRect(owner, &o);
  if (frame) {
    r = o;
  } else {
    platform::WindowRect c{0, 0, 0, 0};
    platform::GetClientRect(owner, &c);
    platform::WindowPoint at{0, 0};
    platform::ClientToScreen(owner, &at);
    // The client rectangle starts at 0, 0, so its right and bottom are sizes, added to the screen
    // position of its corner.
    r = {at.x, at.y, at.x + c.right, at.y + c.bottom};
  }
  const int64_t W = int64_t{r.right} - r.left, H = int64_t{r.bottom} - r.top;
  platform::WindowRect own, client{0, 0, 0, 0};
  platform::GetWindowRect(window, &own);
  platform::GetClientRect(window, &client);
  platform::WindowPoint origin{0, 0};
  platform::ClientToScreen(window, &origin);
  // The insets are the window's own border and caption. With its outer left edge at 100 and its
  // client area starting at 108, insetLeft is 8.
  const int64_t insetLeft = int64_t{origin.x} - own.left, insetTop = int64_t{origin.y} - own.top;
  const int64_t insetRight = int64_t{own.right} - client.right - origin.x;
  const int64_t insetBottom = int64_t{own.bottom} - client.bottom - origin.y;
  int64_t px = m_nAttachX, py = m_nAttachY;
  switch (placement) {
    // Placed inside the owner by offset, keeping the present client size rather than the image's.
    case 1:
      px = int64_t{r.left} + m_nAttachX;
      py = int64_t{r.top} + m_nAttachY;
      iw = client.right;
      ih = client.bottom;
      break;
    case 2:
    case 3: {
      int64_t y = m_nAttachY;
      // With H 300 and an image 50 by 100, alignment 16 adds 100, 32 adds 200, and 48 enlarges the
      // image to 150 by 300. The width is worked out before ih changes.
      if (align == 16) y += (H - ih) / 2;
      if (align == 32) y += H - ih;
      if (align == 48 && ih > 0) {
        iw = iw * H / ih;
        ih = H;
      }
      // Against the owner's client area the window moves up by its own top inset, so that the two
      // contents line up and not a caption with a content.
      py = r.top + y - (frame ? 0 : insetTop);
      // The side always touches the owner's outer frame, even when the alignment uses the client
      // area. m_nAttachX plays no part here, as m_nAttachY plays none above or below.
      px = placement == 2 ? o.left - insetLeft - insetRight - iw : o.right;
      break;
    }
    case 4:
    case 5: {
      int64_t x = m_nAttachX;
      if (align == 16) x += (W - iw) / 2;
      if (align == 32) x += W - iw;
      if (align == 48 && iw > 0) {
        ih = ih * W / iw;
        iw = W;
      }
      px = r.left + x - (frame ? 0 : insetLeft);
      py = placement == 4 ? o.top - insetTop - insetBottom - ih : o.bottom;
      break;
    }
    default: break;
  }
  const int64_t width = insetLeft + insetRight + iw, height = insetTop + insetBottom + ih;
  // Kept on the screen: inside the work area of the display it lands on.
  const auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
  platform::WindowRect target{clamp32(px), clamp32(py), clamp32(px + width), clamp32(py + height)};
  platform::WindowRect area;
  const int display = platform::DisplayFromRect(target);
  if (display >= 0 && platform::GetDisplayWorkArea(display, &area)) {
    const int64_t w = int64_t{target.right} - target.left, h = int64_t{target.bottom} - target.top;
    // The far edges are applied first and the near ones last, so a window larger than the area
    // keeps its top left corner visible: 1200 wide in 0..1000 gives -200, then 0.
    int64_t nx = std::min<int64_t>(target.left, int64_t{area.right} - w);
    int64_t ny = std::min<int64_t>(target.top, int64_t{area.bottom} - h);
    nx = std::max<int64_t>(nx, area.left);
    ny = std::max<int64_t>(ny, area.top);
    target = {clamp32(nx), clamp32(ny), clamp32(nx + w), clamp32(ny + h)};
  }
  platform::SetWindowPos(window, 0, target.left, target.top, target.right - target.left, target.bottom - target.top,
                         platform::SWP_NOZORDER);
}

void EWindowSpriteInterface::NotifyAttachedWindows() {
  platform::WindowHandle self = GetWindowHandle();
  Lock(ZSL_INFINITE);
  // Walks backwards because erasing moves the later entries down, which would make a forward walk
  // skip one.
  for (size_t i = m_attached.size(); i > 0;) {
    --i;
    if (!platform::IsWindow(m_attached[i]))
      m_attached.erase(m_attached.begin() + static_cast<ptrdiff_t>(i));
  }
  for (platform::WindowHandle attached : m_attached)
    platform::PostToWindow(attached, kAdjustMessage, 0, reinterpret_cast<intptr_t>(self));
  Unlock();
}

void EWindowSpriteInterface::AddAttachedWindow(platform::WindowHandle window) {
  Lock(ZSL_INFINITE);
  // Refusing duplicates keeps it to one adjust message per window and notice.
  if (window && std::find(m_attached.begin(), m_attached.end(), window) == m_attached.end())
    m_attached.push_back(window);
  Unlock();
}

void EWindowSpriteInterface::RemoveAttachedWindow(platform::WindowHandle window) {
  Lock(ZSL_INFINITE);
  m_attached.erase(std::remove(m_attached.begin(), m_attached.end(), window), m_attached.end());
  Unlock();
}

// May still count windows that have closed, since those are dropped only in NotifyAttachedWindows.
uint32_t EWindowSpriteInterface::GetAttachedCount() {
  Lock(ZSL_INFINITE);
  const auto n = static_cast<uint32_t>(m_attached.size());
  Unlock();
  return n;
}
