// ZGLMediaLoader: the readers (BMP, ZRI/MZI, system codecs) and the
// dispatch. Rules in zgl_media_loader.h.
#include "legacy/image/zgl_media_loader.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/mirelgl/media/mgl_gdiplus_binding.h"
#include "common/mirelgl/mgl_windows_bitmap.h"
#include "legacy/image/zgl_media_stream.h"
#include "platform/raster_codecs.h"
#include "system/s_limits.h"
#include "zsl/e_raw_file.h"
#include "zsl/zri_file.h"
#include "zsl/zsl_codepage.h"

// Turns a file or an open stream into frames and steps held by the loader, then converts them to
// the format and depth asked for. The dispatch tries several readers in turn, with the system
// codecs last; a failed reader leaves the file position moved, so it is set back before the next
// one. The BMP and codec readers clear earlier frames first and end in Finish. The codec path
// needs the system library, which a use count shared by all loaders loads and unloads.
ZSL_IMPLEMENT_CLASS(ZGLMediaLoader)

namespace {

constexpr uint32_t kOpenRead = 0x12;  // read, shared for reading
constexpr uint32_t kHeadersSize = 54;
// Lines beyond this size must be in the file before they are allocated.
constexpr uint64_t kTrustedLineBytes = uint64_t(64) << 20;
// The most bytes the codec path copies out of a stream.
constexpr uint64_t kMaxCodecBytes = uint64_t(1) << 31;
// Decoded frames beyond 64 MiB need a byte of the stream per 65,536 of
// them: no codec packs pixels tighter (deflate stops near 1,032 : 1, times
// 32 for a 1-bit picture held at 32 bits), so a header that lies about its
// size takes no large allocation before the data runs out.
constexpr uint64_t kTrustedFrameBytes = uint64_t(64) << 20;
constexpr uint64_t kFrameBytesPerStreamByte = 65536;

uint32_t Get16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

MirelGL::GdiplusBinding& Library() {
  static MirelGL::GdiplusBinding binding;
  return binding;
}
// The use count and the binding change together under this lock: loaders
// of several threads begin and end uses at once.
std::mutex& LibraryLock() {
  static std::mutex lock;
  return lock;
}
int32_t g_nUseCount = 0;

// One Begin and one End around a codec operation, on every path.
struct MediaLibraryUse {
  MediaLibraryUse() { ZGLMediaLoader::BeginMediaLibrary(); }
  ~MediaLibraryUse() { ZGLMediaLoader::EndMediaLibrary(); }
  MediaLibraryUse(const MediaLibraryUse&) = delete;
  MediaLibraryUse& operator=(const MediaLibraryUse&) = delete;
};

bool SideInRange(int64_t v) { return v >= 1 && v <= MSystem::Limits::kMaxImageSide; }

// The extension of an ANSI name; empty when it has none.
const char* ExtensionOf(const char* name) {
  const char* dot = nullptr;
  for (const char* p = name; *p; ++p) {
    const uint8_t c = static_cast<uint8_t>(*p);
    // In Shift-JIS the second byte of a pair can be 0x5C, the code of a backslash, so pairs are
    // skipped whole; a lead byte at the very end stops the scan.
    if (zslIsSJISLeadByte(c)) {
      if (p[1] == '\0') break;
      ++p;
      continue;
    }
    // A separator drops a dot found earlier: "a.b/c" has no extension, while "x.tar.bmp" gives
    // "bmp".
    if (c == '/' || c == '\\') dot = nullptr;
    else if (c == '.') dot = p;
  }
  return dot ? dot + 1 : "";
}

// Folds the letters of the name alone, so want has to be lower case. The last test needs both
// strings to end together: "bm" does not match "bmp".
bool ExtensionIs(const char* extension, const char* want) {
  for (; *extension && *want; ++extension, ++want) {
    char a = *extension, b = *want;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return *extension == *want;
}

// Rounds to the nearest: c = 200 with a = 128 gives (25,600 + 127) / 255 = 100, and a = 255 leaves
// c as it is.
uint8_t Premultiply(uint32_t c, uint32_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }

// One frame of a decoded raster as an old-layer buffer (bottom-up, row 0
// the top).
ZGL_IMAGE_INFO* FrameFromRaster(const platform::RasterImage& image, uint32_t index, uint32_t format) {
  const platform::RasterImage::Frame& frame = image.frames[index];
  const bool indexed = (image.flags & platform::rasterIndexed) != 0;
  uint32_t formatType = 1;
  if (indexed) formatType = (image.flags & platform::rasterPaletteGray) ? 2 : ZGL_IMAGE_PALETTED | 1;
  else if (image.flags & (platform::rasterAlpha | platform::rasterPremultiplied)) formatType = ZGL_IMAGE_ALPHA | 1;
  else if (format & ZGL_IMAGE_ALPHA) formatType = ZGL_IMAGE_ALPHA | 1;
  ZGL_IMAGE_INFO* b = zglCreateImageBuffer(formatType, image.width, image.height, indexed ? 8 : 32, 0);
  if (b == nullptr) return nullptr;
  // Flipped before the copy, because the raster's rows arrive top line first; LoadBMP reads bottom
  // line first and flips afterwards.
  zglFlipImageRows(b);
  if (indexed) {
    const uint32_t n = std::min<uint32_t>(frame.paletteCount, b->paletteCount);
    for (uint32_t i = 0; i < n; ++i) b->palette[i] = frame.palette[i] & 0xFFFFFF;
    if (formatType != 2) b->paletteCount = n;
    if (image.flags & platform::rasterPaletteAlpha) {
      // The first fully transparent entry becomes the key. Partial alpha is lost, as the palette
      // copy above drops the top byte.
      for (uint32_t i = 0; i < n; ++i)
        if ((frame.palette[i] >> 24) == 0) {
          b->formatFlags |= ZGL_IMAGE_KEYED;
          b->key = i;
          break;
        }
    }
  }
  const size_t stride = image.Stride();
  const bool straight = (image.flags & platform::rasterAlpha) != 0;
  for (int32_t y = 0; y < image.height; ++y) {
    uint8_t* row = b->pixels + static_cast<intptr_t>(b->pitch) * y;
    const uint8_t* src = frame.pixels.data() + stride * static_cast<size_t>(y);
    std::memcpy(row, src, stride);
    if (straight) {
      // Held multiplied by alpha, as the system bitmaps lock them.
      for (int32_t x = 0; x < image.width; ++x) {
        uint8_t* p = row + 4 * x;
        for (int c = 0; c < 3; ++c) p[c] = Premultiply(p[c], p[3]);
      }
    }
  }
  return b;
}

}  // namespace

// --- media library ---

void ZGLMediaLoader::BeginMediaLibrary() {
  std::lock_guard<std::mutex> hold(LibraryLock());
  // The count rises whatever Load achieves, so each Begin needs its End; IsGdiplusAvailable tells
  // whether the library is there.
  if (g_nUseCount++ == 0) Library().Load();
}

void ZGLMediaLoader::EndMediaLibrary() {
  std::lock_guard<std::mutex> hold(LibraryLock());
  // An End without a Begin is ignored. A count of -1 would make the next Begin miss the step from
  // 0 and skip its load.
  if (g_nUseCount <= 0) return;
  if (--g_nUseCount == 0) Library().Unload();
}

bool ZGLMediaLoader::IsGdiplusAvailable() {
  std::lock_guard<std::mutex> hold(LibraryLock());
  return Library().library != nullptr;
}
int32_t ZGLMediaLoader::GetMediaLibraryUseCount() {
  std::lock_guard<std::mutex> hold(LibraryLock());
  return g_nUseCount;
}
// Returned without the lock: another loader's last End may unload the binding, so hold a use while
// working with the reference.
const MirelGL::GdiplusBinding& ZGLMediaLoader::MediaLibrary() { return Library(); }

// --- shared ends ---

uintptr_t ZGLMediaLoader::Finish(uint32_t format, uint32_t bits) {
  if (Rewind() != 0) return 1;
  return static_cast<uintptr_t>(ConvertFrames(format, bits));
}

// --- BMP ---

uintptr_t ZGLMediaLoader::LoadBMP(ZSLFileObject* file, uint32_t format, uint32_t bits) {
  DeleteAnimation();
  if (file == nullptr) return 1;
  // The pixel offset in the headers counts from here, so a bitmap may start inside a longer file.
  const uint64_t start = file->GetLargePosition();
  uint8_t h[kHeadersSize];
  if (file->Read(h, kHeadersSize) != kHeadersSize) return 1;
  if (!MirelGL::mglCheckBitmapHeaders(h) || Get32(h + 30) != 0) return 1;
  const uint32_t pixelOffset = Get32(h + 10);
  const int32_t width = static_cast<int32_t>(Get32(h + 18));
  const int32_t height = static_cast<int32_t>(Get32(h + 22));
  const uint32_t depth = Get16(h + 28);
  // A negative height (top line first) would be taken as stored: refused.
  if (!SideInRange(width) || !SideInRange(height)) return 1;
  uint32_t entries = 0;
  uint8_t table[256 * 4];
  switch (depth) {
    case 1:
    case 4:
    case 8: {
      entries = 1u << depth;
      // A count of 0 stands for the full table: 2, 16 or 256 entries. A larger count than the
      // depth allows is refused before it can overrun table.
      const uint32_t used = Get32(h + 46);
      if (used > entries) return 1;
      if (used) entries = used;
      if (file->Read(table, entries * 4) != entries * 4) return 1;
      break;
    }
    case 16:
    case 24:
    case 32: break;
    default: return 1;
  }
  // Lines are padded to 4 bytes: 5 pixels of 24 bits give (120 + 31) / 8 = 18, masked to 16 for 15
  // bytes of colour.
  const uint64_t pitch = ((uint64_t(width) * depth + 31) / 8) & ~uint64_t(3);
  const uint64_t lines = pitch * uint64_t(height);
  // At least the first line must be there (a file without one is no
  // picture), and all of them above 64 MiB.
  const uint64_t length = file->GetLargeLength();
  // The first test keeps the subtraction in the second from wrapping when the pixel offset points
  // past the end of the file.
  if (length < start + pixelOffset || length - start - pixelOffset < (lines > kTrustedLineBytes ? lines : pitch))
    return 1;
  ZGL_IMAGE_INFO* b = zglCreateImageBuffer(entries ? ZGL_IMAGE_PALETTED | 1 : 1, width, height, depth, 0);
  if (b == nullptr) return 1;
  const uint32_t copied = std::min(b->paletteCount, entries);
  for (uint32_t i = 0; i < copied; ++i) b->palette[i] = Get32(table + 4 * i);
  if (entries) b->paletteCount = copied;
  if (MirelGL::mglIsGreyRampTable(table, copied)) b->formatFlags = 2;
  AddFrame(b);
  AddStep(0);
  AttachImage(b);
  if (file->SeekLarge(static_cast<int64_t>(start + pixelOffset), 0) == start + pixelOffset) {
    for (int32_t y = 0; y < height; ++y) {
      // A short read ends the reading; the rest stays zero.
      if (file->Read(b->pixels + static_cast<intptr_t>(b->pitch) * y, static_cast<uint32_t>(pitch)) != pitch) break;
    }
  }
  zglFlipImageRows(b);
  return Finish(format, bits);
}

// --- system codecs ---

uintptr_t ZGLMediaLoader::LoadCodecStream(ZSLFileObject* file, uint32_t format, uint32_t bits) {
  // Must come before the availability test, which would otherwise find the library unloaded when
  // no other loader holds it. The destructor ends the use on each return.
  MediaLibraryUse use;
  DeleteAnimation();
  if (file == nullptr || !IsGdiplusAvailable()) return 1;
  const uint64_t position = file->GetLargePosition();
  const uint64_t length = file->GetLargeLength();
  // The bytes from the position on, not the whole length from there.
  if (length <= position || length - position > kMaxCodecBytes) return 1;
  std::vector<uint8_t> bytes(static_cast<size_t>(length - position));
  for (size_t done = 0; done < bytes.size();) {
    // Read takes a 32-bit count and may deliver less than asked, so the copy runs in pieces of up
    // to 1 GiB; 0 bytes before the end is a failure.
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 30));
    const uint32_t got = file->Read(bytes.data() + done, want);
    if (got == 0) return 1;
    done += got;
  }
  ZGLMemoryRasterStream stream(std::move(bytes));
  platform::RasterImage image;
  platform::RasterLimits limits;
  limits.maxSide = MSystem::Limits::kMaxImageSide;
  // A stream of 2,048 bytes backs 128 MiB of frames; one of 1,024 or fewer gets the 64 MiB floor.
  // The limit preset in limits.maxBytes still caps both.
  const uint64_t backed = uint64_t(stream.Bytes().size()) * kFrameBytesPerStreamByte;
  limits.maxBytes = std::min(limits.maxBytes, std::max(kTrustedFrameBytes, backed));
  if (platform::DecodeRaster(&stream, limits, &image) != 0 || image.frames.empty()) return 1;
  const uint32_t n = static_cast<uint32_t>(image.frames.size());
  SetTotalTime(n * kCodecFrameMs);
  for (uint32_t i = 0; i < n; ++i) {
    ZGL_IMAGE_INFO* f = FrameFromRaster(image, i, format);
    if (f == nullptr) return 1;
    AddFrame(f);
    AddStep(i);
  }
  return Finish(format, bits);
}

// --- dispatch ---

uintptr_t ZGLMediaLoader::LoadMediaFile(const char* name, uint32_t format, uint32_t bits, int32_t frameLimit,
                                        uint32_t byteLimit) {
  DeleteAnimation();
  if (name == nullptr) return 1;
  const char* extension = ExtensionOf(name);
  ERawFile file;
  // The extension picks just the first attempt: a misnamed file, or one its reader refuses, goes
  // on to the readers below, which go by content. The bmp and psd branches close the file first
  // because it is opened again there.
  if (ExtensionIs(extension, "bmp")) {
    if (ZSLResult r = file.Open(name, kOpenRead)) return r;
    const uintptr_t result = LoadBMP(&file, format, bits);
    file.Close();
    if (result == 0) return 0;
  } else if (ExtensionIs(extension, "avi")) {
    if (LoadAVI(name, format, bits, frameLimit, byteLimit) == 0) return 0;
  } else if (ExtensionIs(extension, "psd")) {
    if (ZSLResult r = file.Open(name, kOpenRead)) return r;
    const uintptr_t result = LoadPSD(&file, format, bits, frameLimit, byteLimit);
    file.Close();
    if (result == 0) return 0;
  }
  if (ZSLResult r = file.Open(name, kOpenRead)) return r;
  if (LoadAnimation(&file, nullptr, 0) == 0) {
    file.Close();
    return static_cast<uintptr_t>(ConvertFrames(format == kFormatAlpha ? 0 : format, format == kFormatAlpha ? 0 : bits));
  }
  // The codec reader takes the bytes from the current position to the end, and LoadAnimation has
  // moved that position.
  file.SeekLarge(0, 0);
  const uintptr_t result = LoadCodecStream(&file, format, bits);
  file.Close();
  return result;
}

// Without a name the content decides: each reader starts from the position the stream came with,
// which need not be 0. The file stays open for the caller, its position wherever the last reader
// left it.
uintptr_t ZGLMediaLoader::LoadMediaStream(ZSLFileObject* file, uint32_t format, uint32_t bits) {
  DeleteAnimation();
  if (file == nullptr) return 1;
  const uint64_t position = file->GetLargePosition();
  if (LoadAnimation(file, nullptr, 0) == 0)
    return static_cast<uintptr_t>(ConvertFrames(format == kFormatAlpha ? 0 : format, format == kFormatAlpha ? 0 : bits));
  file->SeekLarge(static_cast<int64_t>(position), 0);
  if (LoadBMP(file, format, bits) == 0) return 0;
  file->SeekLarge(static_cast<int64_t>(position), 0);
  if (LoadPSD(file, format, bits, 0, 0) == 0) return 0;
  file->SeekLarge(static_cast<int64_t>(position), 0);
  return LoadCodecStream(file, format, bits) == 0 ? 0 : 1;
}

uintptr_t ZGLMediaLoader::LoadThumbnail(const char* name, int32_t maxWidth, int32_t maxHeight, uint32_t options,
                                        ZGL_SIZE* sizeOut, LoadProgress progress, uintptr_t userValue) {
  DeleteAnimation();
  if (name == nullptr) return 1;
  ERawFile file;
  if (file.Open(name, kOpenRead) != 0) return 1;
  {
    // Opened just to learn the type, then closed and rewound so that LoadPreviewImage reads the
    // file from its start.
    ZRIFile zri;
    const bool isZri = zri.Open(&file, 3) == ZSL_SUCCESS;
    zri.Close();
    if (isZri) {
      file.SeekLarge(0, 0);
      return LoadPreviewImage(&file, maxWidth, maxHeight, options, sizeOut, progress, userValue);
    }
  }
  file.SeekLarge(0, 0);
  // The full-size picture is decoded in a loader of its own, so this one receives just the
  // thumbnail. src belongs to full and must not be kept beyond the return.
  ZGLMediaLoader full;
  if (full.LoadCodecStream(&file, 0, 0) != 0) return 1;
  const ZGL_IMAGE_INFO* src = full.GetFrameImage(0);
  if (src == nullptr || maxWidth <= 0 || maxHeight <= 0) return 1;
  if (sizeOut) *sizeOut = {src->width, src->height};
  // The smaller ratio, also above 1: small pictures are enlarged.
  const double s = std::min(double(maxWidth) / src->width, double(maxHeight) / src->height);
  // 4,000 x 3,000 into 160 x 160 takes the ratio 0.04 and gives 160 x 120. A 5,000 x 10 strip into
  // 100 x 100 would round to height 0, hence the minimum of 1.
  const int32_t w = std::max<int32_t>(1, static_cast<int32_t>(src->width * s + 0.5));
  const int32_t h = std::max<int32_t>(1, static_cast<int32_t>(src->height * s + 0.5));
  if (progress && progress(this, userValue, 0, 1) != 0) return 1;
  // Same flags and depth as the source, so the loop below can carry pixel values over without
  // converting them.
  ZGL_IMAGE_INFO* out = CreateFrame(src->formatFlags, w, h, src->bitsPerPixel, 0);
  if (out == nullptr) return 1;
  zglFlipImageRows(out);
  if (out->palette && src->palette) {
    std::memcpy(out->palette, src->palette, 4 * std::min(out->paletteCount, src->paletteCount));
    out->paletteCount = std::min(out->paletteCount, src->paletteCount);
    out->key = src->key;
  }
  // Each pixel takes one source pixel, with the position rounded down: from 4,000 to 160 columns,
  // x = 1 reads column 25 and x = 159 column 3,975, so the index stays inside the source. The
  // product is 64-bit because two large sides can exceed 32 bits.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      zglSetPixel(out, x, y,
                  zglGetPixel(src, static_cast<int32_t>(int64_t(x) * src->width / w),
                              static_cast<int32_t>(int64_t(y) * src->height / h)));
  return 0;
}
