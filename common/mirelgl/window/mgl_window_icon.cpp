// Icon images (little-endian):
// - a DIB: a 40-byte (or longer) information header {size, width, height
//   (twice the image's: the colour rows and then the AND mask rows),
//   planes, bit count, compression 0, ...; colours used at 32}, a palette
//   of 4-byte BGRx entries for 1, 4 and 8 bits, the colour rows bottom-up
//   (each a multiple of 4 bytes), then the 1-bit AND mask rows (1 means
//   transparent). 32-bit colour carries alpha unless every alpha is 0.
// - a PNG image, as is.
// Every offset is checked against the image's size before it is read.
#include "common/mirelgl/window/mgl_window_icon.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/png_image.h"
#include "platform/window_icon.h"
#include "system/s_file.h"
#include "system/s_file_interface.h"
#include "system/s_stream.h"
#include "system/s_string.h"
#include "zsl/e_memory_file.h"
#include "zsl/e_win32_icon_file.h"
#include "zsl/zsl_bytes.h"

namespace MirelGL {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kOpenForReading = 0x12;  // existing file, read, share reading

// The length is tested before the bytes are compared, so a buffer shorter than the eight-byte
// signature answers false without being read past its end.
bool IsPng(const uint8_t* data, size_t size) {
  return size >= sizeof(kPngSignature) && std::memcmp(data, kPngSignature, sizeof(kPngSignature)) == 0;
}

bool DecodePng(const uint8_t* data, size_t size, platform::PixelImage* out) {
  platform::DialogIcon icon;
  if (!platform::DecodePngIcon(data, size, &icon)) return false;
  // The decoded size is checked before anything is stored, so a PNG with an empty or oversized
  // side leaves the caller's image as it was.
  if (icon.width <= 0 || icon.height <= 0 || icon.width > platform::kMaxIconSide ||
      icon.height > platform::kMaxIconSide)
    return false;
  out->width = icon.width;
  out->height = icon.height;
  out->pixels = std::move(icon.pixels);
  return true;
}

bool DecodeDib(const uint8_t* data, size_t size, platform::PixelImage* out) {
  if (size < kInfoHeaderSize) return false;
  const uint32_t headerSize = zslLoad32(data);
  const int64_t width = int32_t(zslLoad32(data + 4));
  // Height is read as signed, because a negative value marks rows stored top-down. Widening it to
  // 64 bits lets even the lowest 32-bit value be negated below.
  const int64_t doubledHeight = int32_t(zslLoad32(data + 8));
  const uint32_t bits = zslLoad16(data + 14);
  if (headerSize < kInfoHeaderSize || headerSize > size || zslLoad32(data + 16) != 0) return false;
  const bool topDown = doubledHeight < 0;
  // The stored height counts colour and mask rows together: 64 in the header gives an image 32
  // lines high.
  const int64_t height = (topDown ? -doubledHeight : doubledHeight) / 2;
  if (width <= 0 || width > platform::kMaxIconSide || height <= 0 || height > platform::kMaxIconSide) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  uint64_t colours = 0;
  if (bits <= 8) {
    colours = zslLoad32(data + 32);
    // A count of 0 means the full palette for the depth, so 4 bits give 16 entries. Depths above 8
    // bits keep 0 colours, and their rows then follow the header directly.
    if (colours == 0) colours = uint64_t{1} << bits;
    if (colours > 256) return false;
  }
  const uint64_t palette = headerSize;
  const uint64_t rows = palette + colours * 4;
  // Rows are rounded up to whole 32-bit words. A width of 17 at 4 bits is 68 bits, which takes 3
  // words or 12 bytes; its mask row of 17 bits takes 4 bytes.
  const uint64_t pitch = (uint64_t(width) * bits + 31) / 32 * 4;
  const uint64_t maskPitch = (uint64_t(width) + 31) / 32 * 4;
  const uint64_t maskRows = rows + pitch * uint64_t(height);
  // This one test covers the palette and all colour rows, since maskRows is the offset just past
  // them. The loops below rely on it and check no row again.
  if (maskRows > size) return false;
  // A plain bitmap may come without its mask: it is then opaque.
  const bool hasMask = maskRows + maskPitch * uint64_t(height) <= size;

  // Decoding fills a local image that is moved to the caller only at the end, so a bad palette
  // index halfway leaves the output untouched.
  platform::PixelImage image{static_cast<int>(width), static_cast<int>(height)};
  bool anyAlpha = false;
  for (int64_t y = 0; y < height; ++y) {
    const int64_t line = topDown ? y : height - 1 - y;
    const uint8_t* row = data + rows + uint64_t(line) * pitch;
    for (int64_t x = 0; x < width; ++x) {
      uint32_t argb;
      if (bits == 32) {
        const uint8_t* p = row + x * 4;
        argb = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        anyAlpha = anyAlpha || p[3] != 0;
      } else if (bits == 24) {
        const uint8_t* p = row + x * 3;
        argb = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      } else {
        const uint64_t bit = uint64_t(x) * bits;
        // Pixels are packed from the high bits down. At 4 bits, x = 2 starts at bit 8 and takes
        // the upper half of byte 1 (shift 4); x = 3 starts at bit 12 and takes the lower half
        // (shift 0).
        const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // A palette may hold fewer entries than the depth can address. An index beyond it would
        // read row data as a colour, so the whole image is refused.
        if (index >= colours) return false;
        const uint8_t* p = data + palette + index * 4;
        argb = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      }
      image.pixels[size_t(y) * size_t(width) + size_t(x)] = argb;
    }
  }
  // One nonzero alpha anywhere makes a 32-bit image keep its own alpha, and its mask is then
  // ignored. Known only once all colour rows are read, hence the second pass.
  const bool useMask = bits != 32 || !anyAlpha;
  for (int64_t y = 0; y < height; ++y) {
    const int64_t line = topDown ? y : height - 1 - y;
    const uint8_t* mask = hasMask ? data + maskRows + uint64_t(line) * maskPitch : nullptr;
    for (int64_t x = 0; x < width; ++x) {
      uint32_t& pixel = image.pixels[size_t(y) * size_t(width) + size_t(x)];
      if (!useMask) continue;
      // Opaque comes first, as a 32-bit image that reaches this point has alpha 0 everywhere and
      // would otherwise be invisible. The mask then clears single pixels: x = 10 tests 0x20 in
      // byte 1.
      pixel |= 0xFF000000u;
      if (mask && (mask[x / 8] & (0x80 >> (x % 8)))) pixel = 0;
    }
  }
  *out = std::move(image);
  return true;
}

// Preference of an ICO image: the larger first, then the deeper.
uint64_t Rank(const EWin32IconFile::ICON_ENTRY& entry) {
  // A side of 0 stands for 256, which does not fit the entry's byte. 256 x 256 shifted by 16 is
  // 2^32, so the rank needs 64 bits; the depth below it decides only between equal areas.
  const uint64_t w = entry.bWidth ? entry.bWidth : 256, h = entry.bHeight ? entry.bHeight : 256;
  return (w * h) << 16 | entry.wBitCount;
}

// Guards the map below. It is held for lookups and insertions only, not while a file is read or
// decoded.
std::mutex g_iconMutex;
// Icons loaded from files, by path; kept for the process.
std::map<std::u16string, uintptr_t>& LoadedIcons() {
  static auto* icons = new std::map<std::u16string, uintptr_t>;
  return *icons;
}

bool ReadWholeFile(const char16_t* path, std::vector<uint8_t>* bytes) {
  MSystem::SFile* file = MSystem::SFile::NewOpen(path, kOpenForReading);
  if (!file) return false;
  const uint64_t length = file->GetLength();
  bool read = false;
  // The limit bounds the allocation and keeps the length within the 32-bit read count. Empty
  // files, oversized files and short reads all answer false.
  if (length > 0 && length <= kMaxIconFileBytes) {
    bytes->resize(size_t(length));
    read = static_cast<MSystem::SInputStream*>(file)->Read(bytes->data(), uint32_t(length)) == length;
  }
  delete file;
  return read;
}

}  // namespace

bool mglDecodeIconImage(const uint8_t* data, size_t size, platform::PixelImage* out) {
  if (!data || !out) return false;
  return IsPng(data, size) ? DecodePng(data, size, out) : DecodeDib(data, size, out);
}

bool mglDecodeIconFile(const uint8_t* data, size_t size, platform::PixelImage* out) {
  if (!data || !out || size == 0 || size > kMaxIconFileBytes) return false;
  if (IsPng(data, size)) return DecodePng(data, size, out);
  // The icon reader takes a file; the memory file only reads the bytes.
  EMemoryFile file;
  file.Attach(const_cast<uint8_t*>(data), uint32_t(size));
  EWin32IconFile icon;
  if (icon.ReadIcon(&file) != ZSL_SUCCESS) return false;
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < icon.GetImageCount(); ++i) order.push_back(i);
  // Equal ranks keep their order in the file, because the sort is stable and the comparison
  // strict.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return Rank(*icon.GetEntry(a)) > Rank(*icon.GetEntry(b)); });
  // An image that fails to decode is passed over for the next in rank, so a damaged large one
  // still leaves a smaller one usable.
  for (uint32_t i : order)
    if (mglDecodeIconImage(icon.GetImageData(i), icon.GetImageSize(i), out)) return true;
  return false;
}

uintptr_t mglLoadSettingsIcon(MSystem::SEnvironmentInterface* settings) {
  if (!settings) return 0;
  MSystem::SString script, vestrel;
  std::u16string key;
  // The second key is consulted only when the first is absent or empty. A first key whose file
  // cannot be loaded gives 0, with no fallback to the second.
  if (settings->GetEnvironmentString(script, u"script\\icon\\src") && !script.IsEmpty())
    key = script.GetString();
  else if (settings->GetEnvironmentString(vestrel, u"vestrel\\icon\\src") && !vestrel.IsEmpty())
    key = vestrel.GetString();
  else
    return 0;
  {
    std::lock_guard<std::mutex> lock(g_iconMutex);
    auto it = LoadedIcons().find(key);
    if (it != LoadedIcons().end()) return it->second;
  }
  std::vector<uint8_t> bytes;
  platform::PixelImage image;
  // Failures are not remembered, so a later call with the same path tries the file again.
  if (!ReadWholeFile(key.c_str(), &bytes) || !mglDecodeIconFile(bytes.data(), bytes.size(), &image)) return 0;
  const uintptr_t icon = platform::CreateIconFromPixels(image);
  if (!icon) return 0;
  std::lock_guard<std::mutex> lock(g_iconMutex);
  // The lock was released during loading, so the path may exist by now. emplace then keeps the
  // earlier icon, which windows may already use, and the new one is destroyed.
  auto [it, added] = LoadedIcons().emplace(key, icon);
  if (!added) platform::DestroyIcon(icon);  // another window loaded it meanwhile
  return it->second;
}

// The icon stays owned by the process-wide map and may be shared by several windows, so a window
// must not destroy it when it closes.
bool mglApplySettingsIcon(platform::WindowHandle window, MSystem::SEnvironmentInterface* settings) {
  const uintptr_t icon = mglLoadSettingsIcon(settings);
  if (!icon || !platform::IsWindow(window)) return false;
  platform::SetClassIcon(window, icon);
  platform::SendToWindow(window, platform::WM_SETICON, platform::ICON_BIG, intptr_t(icon));
  platform::SendToWindow(window, platform::WM_SETICON, platform::ICON_SMALL, intptr_t(icon));
  return true;
}

}  // namespace MirelGL
