// The icon and bitmap tables (window_icon.h); g_mutex guards both and is
// never held while waiting for the UI thread.
#include "platform/window_icon.h"

#include <SDL.h>

#include <mutex>

#include "platform/handle_table.h"
#include "platform/ui_thread.h"
#include "platform/window_cursor.h"

namespace platform {

namespace {

// Keeps pictures for icons, cursors and bitmaps in two tables and hands out numbers that name
// them. Pixels are copied in and out under one mutex, so an icon does not depend on the bitmaps it
// was built from, nor a caller on the table entry. Creation checks sizes once, and the later pixel
// loops rely on that. Standard cursors are made together on first demand and marked by their
// number, which keeps them from being destroyed. Showing an icon first flattens it to ARGB pixels,
// then passes those to the UI thread with the mutex already released.
struct IconRecord {
  PixelImage color;  // empty for a monochrome cursor
  PixelImage mask;
  int32_t xHotspot = 0, yHotspot = 0;
  bool icon = true;
  uint32_t standard = 0;  // the standard cursor's number; never destroyed
};

// Icon and bitmap numbers are handles of handle_table.h: above those of the
// standard icons and cursors, and never handed out twice.
std::mutex g_mutex;
// Call with g_mutex held. The table is allocated once and never freed, so it stays usable while
// other static objects are being destroyed at exit.
HandleTable<IconRecord>& Icons() {
  static auto* icons = new HandleTable<IconRecord>(HandleKind::icon);
  return *icons;
}
HandleTable<PixelImage>& Bitmaps() {
  static auto* bitmaps = new HandleTable<PixelImage>(HandleKind::bitmap);
  return *bitmaps;
}

// A set mask pixel; in an XOR mask the same value is also white.
constexpr uint32_t kSet = 0x00FFFFFF;

// The pixel count must match exactly because later loops index by width and height without further
// checks. The sides are tested for being positive before the casts to size_t.
bool Sound(const PixelImage& image, int maxWidth, int maxHeight) {
  return image.width > 0 && image.height > 0 && image.width <= maxWidth && image.height <= maxHeight &&
         image.pixels.size() == size_t(image.width) * size_t(image.height);
}

// The standard numbers, each with a cursor of its own.
constexpr uint32_t kStandard[] = {
    kCursorArrow,   kCursorIBeam,    kCursorWait,     kCursorCross,       kCursorUpArrow,
    kCursorSize,    kCursorSizeNWSE, kCursorSizeNESW, kCursorSizeWE,      kCursorSizeNS,
    kCursorSizeAll, kCursorNo,       kCursorHand,     kCursorAppStarting, kCursorHelp,
};
// Runs parallel to kStandard: entry i is the handle for kStandard[i].
uintptr_t g_standard[sizeof kStandard / sizeof kStandard[0]] = {};

// The arrow: 32 x 32, its AND mask above its XOR mask. A head of rows 0 to
// 12 widening by one a row, then a stem; black outline, white inside.
PixelImage ArrowMask() {
  constexpr int kSide = 32;
  // Starts fully transparent: the AND half is set here and the loop below clears the XOR half.
  PixelImage mask(kSide, 2 * kSide, kSet);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) mask.pixels[size_t(kSide + y) * kSide + x] = 0;
  auto put = [&](int x, int y, bool inside) {
    mask.pixels[size_t(y) * kSide + x] = 0;                          // AND clear: drawn
    mask.pixels[size_t(kSide + y) * kSide + x] = inside ? kSet : 0;  // XOR: white or black
  };
  // Row 5, for example, covers x 0 to 5: 0 and 5 are black, 1 to 4 white. Row 12 is drawn black
  // throughout as the base of the head.
  for (int y = 0; y <= 12; ++y)
    for (int x = 0; x <= y; ++x) put(x, y, x != 0 && x != y && y != 12);
  // Must follow the head: at row 12 it repaints x 5 and 6 white, opening the base into the stem.
  for (int y = 12; y <= 19; ++y)
    for (int x = 4; x <= 7; ++x) put(x, y, x != 4 && x != 7 && y != 19 && !(y == 12 && (x < 5 || x > 6)));
  return mask;
}

// Under g_mutex.
void MakeStandardCursors() {
  // The first handle doubles as the "already made" mark, since all entries are filled in one go
  // under the lock.
  if (g_standard[0]) return;
  const PixelImage mask = ArrowMask();
  for (size_t i = 0; i < sizeof kStandard / sizeof kStandard[0]; ++i) {
    IconRecord record;
    record.mask = mask;
    record.icon = false;
    record.standard = kStandard[i];
    g_standard[i] = Icons().Add(std::move(record));
  }
}

uintptr_t AddIcon(IconRecord record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Icons().Add(std::move(record));
}

}  // namespace

uintptr_t CreateBitmapFromPixels(const PixelImage& image) {
  if (!Sound(image, kMaxIconSide, kMaxBitmapHeight)) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  return Bitmaps().Add(image);
}

bool GetBitmapPixels(uintptr_t bitmap, PixelImage* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const PixelImage* image = Bitmaps().Find(bitmap);
  if (!image || !out) return false;
  *out = *image;
  return true;
}

bool DeleteBitmap(uintptr_t bitmap) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Bitmaps().Remove(bitmap);
}

uintptr_t CreateIconFromPixels(const PixelImage& image) {
  if (!Sound(image, kMaxIconSide, kMaxIconSide)) return 0;
  IconRecord record;
  record.color = image;
  record.mask = PixelImage(image.width, image.height);
  // Alpha 0x40 gives 255 - 64 = 191, stored as 0xBFBFBF; GetIconPixels turns it back into 0x40.
  for (size_t i = 0; i < image.pixels.size(); ++i) record.mask.pixels[i] = (255 - (image.pixels[i] >> 24)) * 0x010101u;
  record.xHotspot = image.width / 2;
  record.yHotspot = image.height / 2;
  return AddIcon(std::move(record));
}

// Takes no lock itself: GetBitmapPixels and AddIcon each lock g_mutex, which is not recursive. The
// hot spot is stored unchecked; SetCursorHandle clamps it to the picture.
uintptr_t CreateIconIndirect(const IconInfo& info) {
  IconRecord record;
  record.icon = info.icon;
  record.xHotspot = info.xHotspot;
  record.yHotspot = info.yHotspot;
  if (!GetBitmapPixels(info.mask, &record.mask)) return 0;
  if (info.color) {
    // Equal sizes let GetIconPixels use one index for both colour and mask.
    if (!GetBitmapPixels(info.color, &record.color) || !Sound(record.color, kMaxIconSide, kMaxIconSide) ||
        record.color.width != record.mask.width || record.color.height != record.mask.height)
      return 0;
  } else if (record.mask.height % 2 != 0) {
    return 0;
  }
  return AddIcon(std::move(record));
}

bool DestroyIcon(uintptr_t icon) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const IconRecord* record = Icons().Find(icon);
  // Refusing standard cursors keeps the handles in g_standard valid.
  if (!record || record->standard) return false;
  return Icons().Remove(icon);
}

bool GetIconInfo(uintptr_t icon, IconInfo* out) {
  if (!out) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  const IconRecord* record = Icons().Find(icon);
  if (!record) return false;
  IconInfo info;
  info.icon = record->icon;
  info.xHotspot = record->xHotspot;
  info.yHotspot = record->yHotspot;
  info.mask = Bitmaps().Add(record->mask);
  if (!record->color.pixels.empty()) info.color = Bitmaps().Add(record->color);
  *out = info;
  return true;
}

bool GetIconPixels(uintptr_t icon, PixelImage* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const IconRecord* record = Icons().Find(icon);
  if (!record || !out) return false;
  const PixelImage& mask = record->mask;
  if (!record->color.pixels.empty()) {
    PixelImage image = record->color;
    for (size_t i = 0; i < image.pixels.size(); ++i)
      image.pixels[i] = (image.pixels[i] & 0xFFFFFF) | (255 - (mask.pixels[i] & 0xFF)) << 24;
    *out = std::move(image);
    return true;
  }
  // Without colour, the upper half of the mask is AND and the lower half XOR, so a 32 x 64 mask
  // gives a 32 x 32 picture.
  const int h = mask.height / 2;
  PixelImage image(mask.width, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < mask.width; ++x) {
      const bool andSet = (mask.At(x, y) & 0x808080) != 0;
      const uint32_t xorPixel = mask.At(x, h + y) & 0xFFFFFF;
      // AND clear gives the opaque XOR colour, both set gives opaque black, and AND set with XOR
      // clear gives a fully transparent pixel.
      image.pixels[size_t(y) * mask.width + x] = !andSet ? 0xFF000000 | xorPixel : xorPixel ? 0xFF000000 : 0;
    }
  *out = std::move(image);
  return true;
}

uintptr_t LoadStandardCursor(uint32_t id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  MakeStandardCursors();
  for (size_t i = 0; i < sizeof kStandard / sizeof kStandard[0]; ++i)
    if (kStandard[i] == id) return g_standard[i];
  return 0;
}

uint32_t StandardCursorOf(uintptr_t cursor) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const IconRecord* record = Icons().Find(cursor);
  // 0 means either an unknown handle or a picture that is not a standard cursor; SetCursorHandle
  // tells them apart through GetIconPixels.
  return record ? record->standard : 0;
}

bool ShowWindowIcon(WindowHandle window, uintptr_t icon) {
  PixelImage image;
  if (!GetIconPixels(icon, &image)) return false;
  WindowHandle top = window;
  // A child has no SDL window, so this climbs to the nearest ancestor with one, giving up after 64
  // steps.
  for (int depth = 0; top && !GetWindowSurfaceId(top) && depth < 64; ++depth) top = GetParentWindow(top);
  const uint32_t id = top ? GetWindowSurfaceId(top) : 0;
  if (!id) return false;
  bool shown = false;
  RunOnUiThread([&] {
    // Looked up again by id on the UI thread, because the window may have gone since the id was
    // read.
    SDL_Window* sdl = SDL_GetWindowFromID(id);
    if (!sdl) return;
    // The surface borrows the pixels of image rather than copying them, so it must be freed before
    // image goes out of scope.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image.pixels.data(), image.width, image.height, 32,
                                                              image.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_SetWindowIcon(sdl, surface);
    SDL_FreeSurface(surface);
    shown = true;
  });
  return shown;
}

}  // namespace platform
