// ZGLMediaLoader: an animation that fills itself from BMP, PSD, ZRI/MZI
// and the system raster codecs (PNG, JPEG, GIF, TIFF), and writes BMP,
// PSD and the codecs' formats, and packed DIBs.
//
// Dispatch: LoadMediaFile picks a reader by the extension (text after the
// last '.' behind the last '/' or '\', Shift-JIS lead bytes and their
// trail bytes skipped, ASCII case ignored): "bmp", "avi", "psd", then the ZRI
// reader, then the system codecs; a reader that fails hands on to the
// next. LoadMediaStream tries ZRI, BMP, PSD and the codecs from the
// stream's position P, the codecs getting the length - P bytes after P.
//
// "gdiplus.dll present" is the system-codec table (MirelGL::GdiplusBinding)
// bound with rows; Begin/EndMediaLibrary keep its use count, binding it on
// the first use and unbinding it after the last (under one lock: threads
// may begin and end uses at once). Codec frames are 66 ms each.
//
// Limits against damaged input: sides 1..32,768 (BMP heights positive:
// top-down files fail with 1, as do compressed ones); used colours at most
// 2^depth; a BMP must hold its first line, and one whose lines would take
// more than 64 MiB all of them. Loaded images are bottom-up in memory (negative pitch), row 0
// the top of the picture.
#pragma once
#include <cstdint>

#include <vector>

#include "legacy/image/zgl_animation.h"
#include "platform/raster_codecs.h"
#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"

namespace MirelGL {
class GdiplusBinding;
}

class ZGLMediaLoader : public ZGLAnimation {
  ZSL_DECLARE_CLASS(ZGLMediaLoader, ZGLAnimation)
 public:
  // Conversion argument asking 32-bit RGB frames to be marked RGBA.
  static constexpr uint32_t kFormatAlpha = ZGL_IMAGE_ALPHA;
  // The time of one system-codec frame.
  static constexpr uint32_t kCodecFrameMs = 66;
  // Quality used by the MIME-type saves when none is given.
  static constexpr int32_t kDefaultQuality = 75;

  // One system codec, copied from its row of the codec table.
  struct CodecInfo : ZSLObject {
    EWideString codecName;
    EWideString dllName;
    EWideString formatDescription;
    EWideString filenameExtension;
    EWideString mimeType;
  };
  typedef EObjArray<CodecInfo> CodecList;  // owns its records
  // A codec's class identifier.
  struct CodecClassId {
    uint8_t bytes[16];
  };

  // The system bitmap of an image: a frame view over the buffer's own
  // memory (no copy: valid while the buffer lives), its pixel format code
  // and its palette (0xAARRGGBB entries).
  struct GdiplusBitmap {
    uint32_t pixelFormat = 0;
    uint32_t paletteFlags = 0;  // gdiplusPalette* bits
    std::vector<uint32_t> palette;
    platform::RasterFrameView view;
  };
  // Pixel format codes of the system bitmaps.
  enum : uint32_t {
    pixelFormat1bppIndexed = 0x00030101,
    pixelFormat4bppIndexed = 0x00030402,
    pixelFormat8bppIndexed = 0x00030803,
    pixelFormat16bppRGB555 = 0x00021005,
    pixelFormat24bppRGB = 0x00021808,
    pixelFormat32bppRGB = 0x00022009,
    pixelFormat32bppARGB = 0x0026200A,
  };
  enum : uint32_t { gdiplusPaletteHasAlpha = 1, gdiplusPaletteGrayScale = 2 };
  // The colour model of 32-bit pixels with alpha written as ARGB.
  static constexpr uint32_t kKindARGB = 0x2005;

  ZGLMediaLoader() = default;
  ~ZGLMediaLoader() override = default;

  // name in the ANSI code page. 0, the file's open message, or 1.
  uintptr_t LoadMediaFile(const char* name, uint32_t format, uint32_t bits, int32_t frameLimit = 0,
                          uint32_t byteLimit = 0);
  uintptr_t LoadMediaStream(ZSLFileObject* file, uint32_t format, uint32_t bits);
  // ZRI files: LoadPreviewImage's result; codec files: 0 or 1, the picture
  // scaled into the box by nearest neighbour.
  uintptr_t LoadThumbnail(const char* name, int32_t maxWidth, int32_t maxHeight, uint32_t options,
                          ZGL_SIZE* sizeOut, LoadProgress progress, uintptr_t userValue);
  uintptr_t LoadBMP(ZSLFileObject* file, uint32_t format, uint32_t bits);
  // The first video stream; frameLimit > 0 caps the frames (the total
  // time stays the whole stream's), byteLimit non-zero stops after the
  // frame whose bytes reach what is left of it. 0 or 1.
  uintptr_t LoadAVI(const char* name, uint32_t format, uint32_t bits, int32_t frameLimit, uint32_t byteLimit);
  // frameLimit -1: the merged picture; 0: the layers composed into one
  // frame; n > 0: up to n layers, a frame each (byteLimit non-zero stops
  // at the first frame that large). 0, 1 or the PSD reader's message.
  uintptr_t LoadPSD(ZSLFileObject* file, uint32_t format, uint32_t bits, int32_t frameLimit, uint32_t byteLimit);
  // The codec path over the bytes from the file's position to its end.
  uintptr_t LoadCodecStream(ZSLFileObject* file, uint32_t format, uint32_t bits);

  static void BeginMediaLibrary();
  static void EndMediaLibrary();
  static bool IsGdiplusAvailable();
  static int32_t GetMediaLibraryUseCount();
  // The codec table while the library is in use.
  static const MirelGL::GdiplusBinding& MediaLibrary();

  // Writers of the shown image.
  uintptr_t SaveBMP(ZSLFileObject* file);
  // The shown image as the merged picture; every frame as a layer when it
  // has alpha or there are several. The PSD writer's result, or 1.
  uintptr_t SavePSD(ZSLFileObject* file);
  // Every step as an uncompressed frame (24 and 32 bits as they are, other
  // depths as 32-bit copies); name in the ANSI code page. 0 when the file
  // was written whole, else 1.
  uintptr_t SaveAVI(const char* name);
  // MIME type compared ignoring ASCII case; quality capped at 100,
  // negative for the default. 0 or 1.
  uintptr_t SaveCodecStream(ZSLFileObject* file, const char16_t* mimeType, int32_t quality);
  // The codec rows in table order (the list is cleared first); 1 without
  // the codecs.
  static uintptr_t GetDecoderList(CodecList& list);
  static uintptr_t GetEncoderList(CodecList& list);
  // The first encoder whose MIME type equals mimeType (ASCII case
  // ignored); 0 when found, else 1.
  static uintptr_t FindEncoder(const char16_t* mimeType, CodecClassId* classId);
  // 0, or 1 without a shown image or for a kind or depth the system
  // bitmaps do not have (out cleared).
  uintptr_t CreateGdiplusBitmap(GdiplusBitmap* out);
  // One block of the global heap (free with zslHeapFree): header, palette,
  // lines bottom-up. null without a shown image.
  uint8_t* CreatePackedDIB(uint8_t** pixelsOut);
  // header points at a 40-byte BITMAPINFOHEADER; pixels null: they follow
  // it and its palette. 0, or 1 for sizes and counts out of range.
  uintptr_t SetFromDIB(const uint8_t* header, const uint8_t* pixels, uint32_t creationFlags);

 private:
  // The end of every successful load: step 0 shown, frames converted.
  uintptr_t Finish(uint32_t format, uint32_t bits);
};
