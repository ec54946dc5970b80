/*
 * Applies three effects to a sprite's image: added transparency, a blend with an alpha mask, and a
 * lookup of each channel in a table. The first draws the image itself with changed paint
 * parameters, while the other two lock the image's buffer and rewrite its pixels in place. All
 * three take their strength from m_p0, which nothing here sets. The mask and tone filters also
 * store themselves: WriteData and ReadData call the base class first and then handle their own
 * fields in the same order, so the two must be changed together.
 */
#include "common/mirelglx/sprite/mgl_sprite_simple_filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_file_open.h"
#include "common/mirelgl/mgl_image_filter.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "system/s_chunk_file.h"
#include "system/s_file_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteFilterTransparencyDrawer, "MirelGL::MGLSpriteFilterTransparencyDrawer")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteFilterBlendAlpha, "MirelGL::MGLSpriteFilterBlendAlpha")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteFilterTone, "MirelGL::MGLSpriteFilterTone")

namespace {

// The low byte goes first whatever the host's byte order: 0x01020304 is written as 04 03 02 01. A
// short write counts as failure.
bool WriteWord(MSystem::SFileInterface* file, uint32_t w) {
  const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
  return file->Write(b, 4) == 4;
}

// On a short read the target word is left unset, so callers must not use it after false.
bool ReadWord(MSystem::SFileInterface* file, uint32_t* w) {
  uint8_t b[4];
  if (file->Read(b, 4) != 4) return false;
  *w = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

// Narrows by saturating instead of wrapping, so a huge product keeps its sign and stays at the
// nearest limit.
int32_t ClampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// ---- Transparency drawer ----

MGLObject* MGLSpriteFilterTransparencyDrawer::Duplicate() { return new MGLSpriteFilterTransparencyDrawer(*this); }

bool MGLSpriteFilterTransparencyDrawer::IsDrawingFilter() { return true; }

// m_p0 above 255 means fully transparent and nothing is drawn; 0 or less draws with the caller's
// parameters unchanged. Values from 1 to 255 are combined with the transparency the caller already
// asked for.
void MGLSpriteFilterTransparencyDrawer::Draw(MGLPaintContextInterface* context, const MGLPaintParam& param,
                                             MGLImageObject* image) {
  if (!image || !context || m_p0 > 255) return;
  if (m_p0 <= 0) {
    context->DrawImage(param, image, nullptr);
    return;
  }
  // Works on a copy, as the caller's parameters are const and may serve other draws.
  MGLPaintParam faded = param;
  faded.nTransparency = CombineTransparency(m_p0, param.nTransparency);
  context->DrawImage(faded, image, nullptr);
}

// ---- Blend alpha ----

MGLSpriteFilterBlendAlpha::MGLSpriteFilterBlendAlpha(const MGLSpriteFilterBlendAlpha& other)
    : MGLSpriteFilter(other), m_strPath(other.m_strPath), m_nRate(other.m_nRate) {
  // A mask this filter owns is cloned, because each filter deletes its own image and sharing one
  // would delete it twice. An attached mask belongs to someone else and is only referenced again.
  if (other.m_pOwnedImage) {
    m_pOwnedImage = new MGLImage;
    if (m_pOwnedImage && m_pOwnedImage->CreateCloneBuffer(other.m_pOwnedImage, 0) == 0) {
      m_refAlpha = m_pOwnedImage;
    } else {
      // Without a clone the copy has no mask, and ApplyFilter then leaves images alone.
      DeleteOwnedImage();
    }
  } else {
    m_refAlpha = other.m_refAlpha;
  }
}

MGLSpriteFilterBlendAlpha::~MGLSpriteFilterBlendAlpha() {
  // The reference may point at the owned image, so it is released before that image is deleted.
  // The same order is kept wherever the mask is replaced.
  m_refAlpha.ReleaseReference();
  DeleteOwnedImage();
}

void MGLSpriteFilterBlendAlpha::DeleteOwnedImage() {
  delete m_pOwnedImage;
  m_pOwnedImage = nullptr;
}

MGLObject* MGLSpriteFilterBlendAlpha::Duplicate() { return new MGLSpriteFilterBlendAlpha(*this); }

// The former mask is dropped before loading, so after a failure, which returns 1, the filter has
// no mask at all. The path is remembered on success, since it is what WriteData stores in place of
// the pixels.
int32_t MGLSpriteFilterBlendAlpha::LoadAlphaImage(const char16_t* path) {
  m_refAlpha.ReleaseReference();
  DeleteOwnedImage();
  m_pOwnedImage = new MGLImage;
  if (!m_pOwnedImage || !path || m_pOwnedImage->LoadImage(path) != 0) {
    DeleteOwnedImage();
    return 1;
  }
  m_strPath.SetString(path);
  m_refAlpha = m_pOwnedImage;
  return 0;
}

// The image stays the caller's: it is referenced but never becomes m_pOwnedImage, so this filter
// does not delete it. Clearing the path keeps WriteData from naming a mask no longer in use.
void MGLSpriteFilterBlendAlpha::AttachAlphaImage(MGLImageObject* image) {
  m_strPath.SetString(u"");
  m_refAlpha.ReleaseReference();
  DeleteOwnedImage();
  m_refAlpha = image;
}

// Does nothing without a mask, or when either buffer can't be locked. The mask is locked for
// reading only.
void MGLSpriteFilterBlendAlpha::ApplyFilter(MGLPaintContextInterface*, MGLImageObject* image) {
  MGLImageObject* alpha = m_refAlpha.Get();
  if (!image || !alpha) return;
  MGLImageBuffer dst, mask;
  MGLImageBufferLock lockDst(image, dst, MGLImageObject::lockReadWrite);
  if (!lockDst.IsLocked()) return;
  MGLImageBufferLock lockMask(alpha, mask, MGLImageObject::lockRead);
  if (!lockMask.IsLocked()) return;
  // Images of other layouts are refused by the blend and left as they are.
  const int32_t intercept = ClampToInt32(256 - (int64_t(m_nRate) + 1) * m_p0);
  // The intercept starts at 256 for m_p0 0 and falls by m_nRate + 1 per step: with m_nRate 1 it is
  // 0 at m_p0 128 and -256 at 256. The product is formed in 64 bits and clamped afterwards.
  mglBlendWithAlphaChannel(&dst, &mask, m_nRate, intercept, 0, 0, nullptr);
}

ZSLResult MGLSpriteFilterBlendAlpha::WriteData(MSystem::SFileInterface* file) {
  if (MGLSpriteFilter::WriteData(file) != 0) return 1;
  if (!WriteWord(file, static_cast<uint32_t>(m_nRate))) return 1;
  return file->WriteString(m_strPath);
}

ZSLResult MGLSpriteFilterBlendAlpha::ReadData(MSystem::SFileInterface* file) {
  if (MGLSpriteFilter::ReadData(file) != 0) return 1;
  uint32_t rate;
  if (!ReadWord(file, &rate)) return 1;
  // The cast restores negative rates, which WriteData stored as their unsigned bit pattern.
  m_nRate = static_cast<int32_t>(rate);
  MSystem::SString path;
  if (const int32_t r = file->ReadString(path)) return r;
  // An attached mask was stored as an empty path: it is not restored.
  return LoadAlphaImage(path.GetTerminatedCopy());
}

// ---- Tone ----

MGLSpriteFilterTone::MGLSpriteFilterTone() { ResetTables(); }

// Identity tables: each value looks itself up, so a filter in this state changes no channel.
void MGLSpriteFilterTone::ResetTables() {
  for (auto& table : m_tables)
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
}

MGLObject* MGLSpriteFilterTone::Duplicate() { return new MGLSpriteFilterTone(*this); }

// The tables are written as one block in the order they have in m_tables, so reordering the table
// constants would change the meaning of stored data.
ZSLResult MGLSpriteFilterTone::WriteData(MSystem::SFileInterface* file) {
  if (MGLSpriteFilter::WriteData(file) != 0) return 1;
  if (!WriteWord(file, m_bMorphing ? 1 : 0) || !WriteWord(file, m_nToneFlags)) return 1;
  return file->Write(m_tables, kTableBytes) == kTableBytes ? 0 : 1;
}

ZSLResult MGLSpriteFilterTone::ReadData(MSystem::SFileInterface* file) {
  if (MGLSpriteFilter::ReadData(file) != 0) return 1;
  uint32_t morphing, flags;
  if (!ReadWord(file, &morphing) || !ReadWord(file, &flags)) return 1;
  // Read into a local block first: a stream that ends early leaves this class's flags and tables
  // as they were, though the base part has already been read.
  uint8_t tables[kTableBytes];
  if (file->Read(tables, kTableBytes) != kTableBytes) return 1;
  m_bMorphing = morphing != 0;
  m_nToneFlags = flags;
  std::memcpy(m_tables, tables, kTableBytes);
  return 0;
}

// The opened file belongs to this method, which deletes it whether or not the reading succeeded.
int32_t MGLSpriteFilterTone::LoadToneFile(const char16_t* path) {
  MSystem::SFileInterface* file = path ? mglOpenFileForReading(path) : nullptr;
  if (!file) return 1;
  const int32_t result = ReadToneFile(file);
  delete file;
  return result;
}

// Builds the filter from the records of a chunk file. The reset comes after a successful Open, so
// a file that is no chunk file changes nothing, while a table without a record ends up as
// identity. Records with other names are skipped, and the result is 0 even if none matched.
int32_t MGLSpriteFilterTone::ReadToneFile(MSystem::SFileInterface* file) {
  if (!file) return 1;
  MSystem::SChunkFile chunks;
  if (chunks.Open(file, false, 0, nullptr) != 0) return 1;
  ResetTables();
  m_nToneFlags = 0;
  struct Record {
    const char* id;
    int table;  // -1: the tone flags
  };
  // The names are padded with blanks to eight characters, the form they are matched in.
  static constexpr Record kRecords[] = {
      {"blue    ", tableBlue}, {"green   ", tableGreen}, {"red     ", tableRed}, {"alpha   ", tableAlpha},
      {"info    ", -1},
  };
  while (chunks.Descend(nullptr) == 0) {
    const uint8_t* id = chunks.GetCurrentChunkID();
    for (const Record& record : kRecords) {
      if (!id || !MSystem::SChunkFile::MatchChunkID(id, record.id)) continue;
      if (record.table >= 0) {
        // A short record fills what it holds; the rest stays identity.
        chunks.Read(m_tables[record.table], 256);
      } else {
        uint8_t b[4] = {};
        if (chunks.Read(b, 4) == 4)
          m_nToneFlags = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
      }
      break;
    }
    // Leaves the current chunk so that the next Descend finds the one following it; if that fails,
    // what has been read so far is kept.
    if (chunks.Ascend() != 0) break;
  }
  chunks.Close();
  return 0;
}

// Builds all four tables from one amount per channel and a common kind, replacing their former
// contents.
void MGLSpriteFilterTone::SetToneFilter(int32_t red, int32_t green, int32_t blue, int32_t alpha, int32_t kind,
                                        uint32_t flags) {
  mglMakeToneFilter(m_tables[tableRed], red, kind);
  mglMakeToneFilter(m_tables[tableGreen], green, kind);
  mglMakeToneFilter(m_tables[tableBlue], blue, kind);
  mglMakeToneFilter(m_tables[tableAlpha], alpha, kind);
  // The flags are kept whole, but toneZeroFloor takes effect just below, on entry 0 of each table,
  // and ApplyFilter does not test it. It has to follow the building of the tables, which would
  // overwrite those entries.
  m_nToneFlags = flags;
  // Each table named: a loop over them makes GCC 12 see a write past the
  // first table when it vectorises the store.
  if (flags & toneZeroFloor)
    m_tables[tableRed][0] = m_tables[tableGreen][0] = m_tables[tableBlue][0] = m_tables[tableAlpha][0] = 0;
}

// A null pointer keeps that channel's table; the flags are replaced in any case. Each array given
// must hold 256 bytes. Unlike SetToneFilter, this leaves entry 0 as supplied even with
// toneZeroFloor.
void MGLSpriteFilterTone::SetToneTables(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                                        const uint8_t* alpha, uint32_t flags) {
  if (red) std::memcpy(m_tables[tableRed], red, 256);
  if (green) std::memcpy(m_tables[tableGreen], green, 256);
  if (blue) std::memcpy(m_tables[tableBlue], blue, 256);
  if (alpha) std::memcpy(m_tables[tableAlpha], alpha, 256);
  m_nToneFlags = flags;
}

// Null pointers skip channels, so passing four nulls just asks for the flags.
uint32_t MGLSpriteFilterTone::GetToneTables(uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha) const {
  if (red) std::memcpy(red, m_tables[tableRed], 256);
  if (green) std::memcpy(green, m_tables[tableGreen], 256);
  if (blue) std::memcpy(blue, m_tables[tableBlue], 256);
  if (alpha) std::memcpy(alpha, m_tables[tableAlpha], 256);
  return m_nToneFlags;
}

// Scales by s / 256 with s limited to 0..256. Factor 0.5 gives s = 128 and turns 255 into 127;
// factors of 1 and more change nothing. The negated comparison also sends NaN to 0, which a plain
// scaled <= 0 would let through to the cast.
MGLSpriteFilterTone& MGLSpriteFilterTone::operator*=(double factor) {
  const double scaled = std::nearbyint(factor * 256.0);
  const uint32_t s = !(scaled > 0.0) ? 0 : scaled > 256.0 ? 256 : static_cast<uint32_t>(scaled);
  for (auto& table : m_tables)
    for (auto& entry : table) entry = static_cast<uint8_t>((s * entry) >> 8);
  return *this;
}

MGLSpriteFilterTone MGLSpriteFilterTone::operator*(double factor) const {
  MGLSpriteFilterTone out(*this);
  out *= factor;
  return out;
}

// Sums stop at 255 where a byte would wrap: 200 + 100 gives 255, not 44. Flags and strength stay
// those of the left side. Together with operator*= this mixes tones, though rounding down loses a
// little: two identity tables at 0.5 add up to 254 for input 255.
MGLSpriteFilterTone& MGLSpriteFilterTone::operator+=(const MGLSpriteFilterTone& other) {
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 256; ++i)
      m_tables[t][i] = static_cast<uint8_t>(std::min(255, m_tables[t][i] + other.m_tables[t][i]));
  return *this;
}

MGLSpriteFilterTone MGLSpriteFilterTone::operator+(const MGLSpriteFilterTone& other) const {
  MGLSpriteFilterTone out(*this);
  out += other;
  return out;
}

void MGLSpriteFilterTone::ApplyFilter(MGLPaintContextInterface*, MGLImageObject* image) {
  if (!image) return;
  uint8_t morphed[4][256];
  const uint8_t(*tables)[256] = m_tables;
  // Morphing mixes each table with identity by m_p0 / 256: at 64, input 100 with table value 200
  // gives (100 * 192 + 64 * 200) >> 8 = 125. From 256 on the tables apply in full and are used
  // directly, as they are without morphing.
  if (m_bMorphing && m_p0 < 256) {
    const uint32_t w = static_cast<uint32_t>(std::max(m_p0, 0));
    for (int t = 0; t < 4; ++t)
      for (uint32_t i = 0; i < 256; ++i) morphed[t][i] = static_cast<uint8_t>((i * (256 - w) + w * m_tables[t][i]) >> 8);
    tables = morphed;
  }
  MGLImageBuffer buffer;
  MGLImageBufferLock lock(image, buffer, MGLImageObject::lockReadWrite);
  if (!lock.IsLocked()) return;
  auto apply = [&](MGLImageBuffer* b) {
    mglApplyToneImageFilter(b, nullptr, tables[tableRed], tables[tableGreen], tables[tableBlue],
                            tables[tableAlpha]);
  };
  // Gray takes precedence when both flags are set. The image is made gray first, so the tables
  // then work on the gray values.
  if (m_nToneFlags & toneGray) {
    mglMakeGrayImageFromRGB(&buffer);
    apply(&buffer);
  } else if (m_nToneFlags & toneYUV) {
    // The same pixels seen as YUV: converted in place, looked up, and back.
    MGLImageBuffer yuv;
    // Both descriptions share one pixel block and differ only in the format type, so the
    // conversion needs no second image.
    yuv.info = buffer.info;
    yuv.pixels = buffer.pixels;
    yuv.info.format = (buffer.info.format & ~formatTypeMask) | formatYUV;
    if (mglConvertImageBuffer(&yuv, &buffer, 0, 0, nullptr) == 0) {
      // The buffer still describes its pixels by the old format, so the tables named for red,
      // green and blue act on whatever components now lie in those places. If the first conversion
      // fails, both the lookup and the way back are skipped.
      apply(&buffer);
      mglConvertImageBuffer(&buffer, &yuv, 0, 0, nullptr);
    }
  } else {
    apply(&buffer);
  }
  // Comes last so that the colours are multiplied by the alpha that results from the lookup, and
  // not by the one the image came with.
  if (m_nToneFlags & tonePremultiply) mglMultiplyImageRGBAlpha(&buffer);
}

}  // namespace MirelGL
