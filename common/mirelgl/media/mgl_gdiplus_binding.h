// GdiplusBinding: the table of system raster codecs that the GDI+ image
// decoder and encoder work through, and the lookups in it.
//
// The table is built in: one row per codec that platform/raster_codecs
// can run (JPEG, GIF, TIFF, PNG), each both decoder and encoder. Load binds
// it: library points at the rows while there are any, null when the table
// is empty (then the registries leave the decoder and encoder out). Class
// and format identifiers were chosen once and never change.
#pragma once
#include <cstdint>

#include "platform/raster_codecs.h"
#include "system/s_string.h"

namespace MirelGL {

struct GdiplusGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
bool operator==(const GdiplusGuid& a, const GdiplusGuid& b);

// Codec flags of a row.
constexpr uint32_t gdiplusCodecEncoder = 0x1;
constexpr uint32_t gdiplusCodecDecoder = 0x2;
constexpr uint32_t gdiplusCodecSupportBitmap = 0x4;
constexpr uint32_t gdiplusCodecBuiltin = 0x10000;

struct GdiplusCodecInfo {
  GdiplusGuid classId;
  GdiplusGuid formatId;
  const char16_t* codecName;
  const char16_t* filenameExtension;  // ';'-separated patterns
  const char16_t* mimeType;
  uint32_t flags;
  platform::RasterKind kind;
};

class GdiplusBinding {
 public:
  void* library = nullptr;  // the bound table, null when empty
  uintptr_t token = 0;      // nothing to start: always 0

  GdiplusBinding() = default;
  GdiplusBinding(const GdiplusBinding&) = delete;
  GdiplusBinding& operator=(const GdiplusBinding&) = delete;

  void Load();
  void Unload();

  // The rows and their count; null (count 0) when unbound.
  const GdiplusCodecInfo* GetDecoderList(uint32_t* count) const;
  const GdiplusCodecInfo* GetEncoderList(uint32_t* count) const;

  // Extension without its dot (null matches an empty extension), ASCII
  // letters folded.
  bool FindDecoderByExtension(const char16_t* extension, GdiplusGuid* classId) const;
  bool FindEncoderByExtension(const char16_t* extension, MSystem::SString& mimeType, GdiplusGuid* classId) const;
  bool FindDecoderByMIMEType(const char16_t* mimeType, GdiplusGuid* classId) const;
  bool FindEncoderByMIMEType(const char16_t* mimeType, GdiplusGuid* classId) const;

  // The row of a class identifier in a list; null when none.
  static const GdiplusCodecInfo* FindRow(const GdiplusCodecInfo* rows, uint32_t count, const GdiplusGuid& classId);

  // Test seam: while set, Load binds an empty table (the path of a system
  // without the codecs).
  static void SetEmptyTableForTesting(bool empty);
};

}  // namespace MirelGL
