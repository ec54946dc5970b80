/*
 * Looks up image codecs by file extension, MIME type or class identifier in a constant four-row
 * table. Load points a binding at the table, and the list getters hand out its rows. The Find
 * members fetch that list and pass it to the two file-local searches, so before Load or after
 * Unload they find nothing. Rows are static data, so a row pointer already obtained stays valid
 * after Unload.
 */
#include "common/mirelgl/media/mgl_gdiplus_binding.h"

#include <cstring>

#include "system/s_string_parser.h"

namespace MirelGL {

namespace {

// Every row carries both the encoder and the decoder flag, which lets one table serve both lists.
constexpr uint32_t kRowFlags = gdiplusCodecEncoder | gdiplusCodecDecoder | gdiplusCodecSupportBitmap | gdiplusCodecBuiltin;

// The rows, decided once: order, identifiers and texts are fixed.
const GdiplusCodecInfo kCodecs[] = {
    {{0x7A51C001, 0x1D25, 0x4C0D, {0x9A, 0x51, 0x00, 0x00, 0x51, 0xC0, 0xDE, 0x01}},
     {0x7A51F001, 0x1D25, 0x4C0D, {0x9A, 0x51, 0x00, 0x00, 0x51, 0xF0, 0x4D, 0x01}},
     u"JPEG codec (libjpeg-turbo)", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg", kRowFlags, platform::RasterKind::jpeg},
    {{0x7A51C002, 0x1D25, 0x4C0D, {0x9A, 0x51, 0x00, 0x00, 0x51, 0xC0, 0xDE, 0x02}},
     {0x7A51F002, 0x1D25, 0x4C0D, {0x9A, 0x51, 0x00, 0x00, 0x51, 0xF0, 0x4D, 0x02}},
     u"GIF codec (giflib)", u"*.GIF", u"image/gif", kRowFlags, platform::RasterKind::gif},
    {{0x7A51C003, 0x1D25, 0x4C0D, {0x9A, 0x51, 0x00, 0x00, 0x51, 0xC0, 0xDE, 0x03}},
     {0x7A51F003, 0x1D25, 0x4C0D, {0x9A, 0x51, 0x00, 0x00, 0x51, 0xF0, 0x4D, 0x03}},
     u"TIFF codec (libtiff)", u"*.TIF;*.TIFF", u"image/tiff", kRowFlags, platform::RasterKind::tiff},
    {{0x7A51C004, 0x1D25, 0x4C0D, {0x9A, 0x51, 0x00, 0x00, 0x51, 0xC0, 0xDE, 0x04}},
     {0x7A51F004, 0x1D25, 0x4C0D, {0x9A, 0x51, 0x00, 0x00, 0x51, 0xF0, 0x4D, 0x04}},
     u"PNG codec (libpng)", u"*.PNG", u"image/png", kRowFlags, platform::RasterKind::png},
};
constexpr uint32_t kCodecCount = sizeof(kCodecs) / sizeof(kCodecs[0]);

// Shared by all bindings but read only in Load, so a change leaves a binding that is already
// loaded as it was.
bool g_emptyTable = false;

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

// Neither string may be null. The terminators are compared too, so a prefix does not match: "JPE"
// against "JPEG" fails at the fourth character, before either pointer runs past its end.
bool SameFolded(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
    if (!*a) return true;
  }
}

// The first row whose extension list holds the extension.
const GdiplusCodecInfo* FindByExtension(const GdiplusCodecInfo* rows, uint32_t count, const char16_t* extension) {
  const char16_t* wanted = extension ? extension : u"";
  for (uint32_t i = 0; i < count; ++i) {
    MSystem::SStringParser parser(rows[i].filenameExtension);
    while (!parser.IsEnd()) {
      MSystem::SString item;
      parser.ReadUntilChar(item, u';', 0);
      // For "*.JPG" the comparison starts at this index, so "jpg" matches through folding. A
      // pattern without a dot is compared whole.
      const uint32_t dot = item.FindFileExtensionIndex();
      const bool hasDot = item.Find(u'.') >= 0;
      const char16_t* text = item.GetString() ? item.GetString() : u"";
      if (SameFolded(hasDot ? text + dot : text, wanted)) return &rows[i];
    }
  }
  return nullptr;
}

const GdiplusCodecInfo* FindByMIMEType(const GdiplusCodecInfo* rows, uint32_t count, const char16_t* mimeType) {
  // Unlike a null extension, which is searched as an empty one, a null MIME type matches no row.
  if (!mimeType) return nullptr;
  for (uint32_t i = 0; i < count; ++i)
    if (MSystem::SString::CompareTextNoCase(rows[i].mimeType, mimeType) == 0) return &rows[i];
  return nullptr;
}

}  // namespace

// The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding between them, so a bytewise comparison
// sees only identifier data. A new field that brought padding would break this.
bool operator==(const GdiplusGuid& a, const GdiplusGuid& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

void GdiplusBinding::SetEmptyTableForTesting(bool empty) { g_emptyTable = empty; }

void GdiplusBinding::Load() {
  library = nullptr;
  token = 0;
  // The cast only fits the rows into the untyped pointer; GetDecoderList restores the const, and
  // the rows must never be written through library.
  if (!g_emptyTable && kCodecCount) library = const_cast<GdiplusCodecInfo*>(kCodecs);
}

void GdiplusBinding::Unload() {
  library = nullptr;
  token = 0;
}

// The count pointer must not be null, as it is written even when unbound.
const GdiplusCodecInfo* GdiplusBinding::GetDecoderList(uint32_t* count) const {
  *count = library ? kCodecCount : 0;
  return static_cast<const GdiplusCodecInfo*>(library);
}

const GdiplusCodecInfo* GdiplusBinding::GetEncoderList(uint32_t* count) const { return GetDecoderList(count); }

bool GdiplusBinding::FindDecoderByExtension(const char16_t* extension, GdiplusGuid* classId) const {
  uint32_t count = 0;
  const GdiplusCodecInfo* rows = GetDecoderList(&count);
  const GdiplusCodecInfo* row = rows ? FindByExtension(rows, count, extension) : nullptr;
  if (row && classId) *classId = row->classId;
  return row != nullptr;
}

// On failure both outputs keep their earlier values; classId may be null when only the MIME type
// is wanted.
bool GdiplusBinding::FindEncoderByExtension(const char16_t* extension, MSystem::SString& mimeType,
                                            GdiplusGuid* classId) const {
  uint32_t count = 0;
  const GdiplusCodecInfo* rows = GetEncoderList(&count);
  const GdiplusCodecInfo* row = rows ? FindByExtension(rows, count, extension) : nullptr;
  if (!row) return false;
  if (classId) *classId = row->classId;
  mimeType = row->mimeType;
  return true;
}

bool GdiplusBinding::FindDecoderByMIMEType(const char16_t* mimeType, GdiplusGuid* classId) const {
  uint32_t count = 0;
  const GdiplusCodecInfo* rows = GetDecoderList(&count);
  const GdiplusCodecInfo* row = rows ? FindByMIMEType(rows, count, mimeType) : nullptr;
  if (row && classId) *classId = row->classId;
  return row != nullptr;
}

bool GdiplusBinding::FindEncoderByMIMEType(const char16_t* mimeType, GdiplusGuid* classId) const {
  uint32_t count = 0;
  const GdiplusCodecInfo* rows = GetEncoderList(&count);
  const GdiplusCodecInfo* row = rows ? FindByMIMEType(rows, count, mimeType) : nullptr;
  if (row && classId) *classId = row->classId;
  return row != nullptr;
}

const GdiplusCodecInfo* GdiplusBinding::FindRow(const GdiplusCodecInfo* rows, uint32_t count,
                                                const GdiplusGuid& classId) {
  // Testing rows inside the condition makes a null list return null whatever the count.
  for (uint32_t i = 0; rows && i < count; ++i)
    if (rows[i].classId == classId) return &rows[i];
  return nullptr;
}

}  // namespace MirelGL
