// Three simple filters on the filter base:
// - MGLSpriteFilterTransparencyDrawer draws the sprite's image with extra
//   transparency p0 (a drawing filter);
// - MGLSpriteFilterBlendAlpha wipes the image through an 8-bit alpha mask:
//   pixel factor e = 256 - (rate + 1) p0 + rate x mask, so p0 from 0 to 256
//   clears the pixels of low mask values first;
// - MGLSpriteFilterTone looks every channel up in a 256-entry table
//   (tables blue, green, red, alpha, as one 1,024-byte block), optionally
//   blended from the identity by p0 (morphing), through grey or YUV, and
//   premultiplied afterwards.
//
// Stream forms, after the base's 32 bytes, little-endian:
//   blend alpha: rate (4), the mask's path (32-bit count, UTF-16 units);
//   tone: morphing (4, 1 or 0), tone flags (4), the 1,024-byte tables.
// Tone files are record containers (SChunkFile) with the records
// "blue    ", "green   ", "red     ", "alpha   " (256 bytes each) and
// "info    " (the 4-byte tone flags); other records are skipped.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLSpriteFilterTransparencyDrawer : public MGLSpriteFilter {
  ZSL_DECLARE_CLASS(MGLSpriteFilterTransparencyDrawer, MGLSpriteFilter)
 public:
  MGLObject* Duplicate() override;
  bool IsDrawingFilter() override;
  // Nothing without an image or for p0 above 255; p0 > 0 combines with the
  // parameters' transparency.
  void Draw(MGLPaintContextInterface* context, const MGLPaintParam& param, MGLImageObject* image) override;
};

class MGLSpriteFilterBlendAlpha : public MGLSpriteFilter {
  ZSL_DECLARE_CLASS(MGLSpriteFilterBlendAlpha, MGLSpriteFilter)
 public:
  MGLSpriteFilterBlendAlpha() = default;
  // An attached mask is shared; an owned one is copied and the copy owns it.
  MGLSpriteFilterBlendAlpha(const MGLSpriteFilterBlendAlpha& other);
  MGLSpriteFilterBlendAlpha& operator=(const MGLSpriteFilterBlendAlpha&) = delete;
  ~MGLSpriteFilterBlendAlpha() override;

  MGLObject* Duplicate() override;
  // 1 on a short write or read; ReadData ends with LoadAlphaImage's result.
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void ApplyFilter(MGLPaintContextInterface* context, MGLImageObject* image) override;

  // A new owned mask from the file: 0, or 1 (no mask left) when it cannot
  // be loaded.
  int32_t LoadAlphaImage(const char16_t* path);
  // Refers to the image (not owned); the path is emptied.
  void AttachAlphaImage(MGLImageObject* image);
  void SetAlphaParameter(int32_t rate) { m_nRate = rate; }
  int32_t GetAlphaParameter() const { return m_nRate; }
  MGLImageObject* GetAlphaImage() const { return m_refAlpha.Get(); }
  const MSystem::SString& GetAlphaImagePath() const { return m_strPath; }

 private:
  void DeleteOwnedImage();

  MSystem::SString m_strPath;
  MGLImage* m_pOwnedImage = nullptr;
  MSystem::SSmartReference<MGLImageObject> m_refAlpha;
  int32_t m_nRate = 256;
};

class MGLSpriteFilterTone : public MGLSpriteFilter {
  ZSL_DECLARE_CLASS(MGLSpriteFilterTone, MGLSpriteFilter)
 public:
  static constexpr uint32_t kTableBytes = 1024;
  // Tone flags.
  static constexpr uint32_t toneZeroFloor = 0x1;
  static constexpr uint32_t tonePremultiply = 0x2;
  static constexpr uint32_t toneYUV = 0x4;
  static constexpr uint32_t toneGray = 0x8;
  // Table indices within the block.
  enum : int { tableBlue = 0, tableGreen = 1, tableRed = 2, tableAlpha = 3 };

  MGLSpriteFilterTone();
  MGLSpriteFilterTone(const MGLSpriteFilterTone& other) = default;
  MGLSpriteFilterTone& operator=(const MGLSpriteFilterTone&) = delete;

  MGLObject* Duplicate() override;
  // ReadData gives 1 when fewer than 1,024 table bytes arrive.
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void ApplyFilter(MGLPaintContextInterface* context, MGLImageObject* image) override;

  // 0, or 1 when the file cannot be opened or is no record container (the
  // tables are then left as they were).
  int32_t LoadToneFile(const char16_t* path);
  int32_t ReadToneFile(MSystem::SFileInterface* file);
  // Each table from the curve of the kind (toneBrightness ... toneGamma)
  // for its value; flags bit 0 sets entry 0 of every table to 0.
  void SetToneFilter(int32_t red, int32_t green, int32_t blue, int32_t alpha, int32_t kind, uint32_t flags);
  // Null tables are left as they are.
  void SetToneTables(const uint8_t* red, const uint8_t* green, const uint8_t* blue, const uint8_t* alpha,
                     uint32_t flags);
  uint32_t GetToneTables(uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha) const;
  void EnableMorphing(bool on) { m_bMorphing = on; }
  bool IsMorphing() const { return m_bMorphing; }
  uint32_t GetToneFlags() const { return m_nToneFlags; }
  const uint8_t* GetTable(int index) const { return m_tables[index]; }

  // Every entry (s x entry) >> 8 with s = factor x 256 rounded, 0..256.
  MGLSpriteFilterTone& operator*=(double factor);
  MGLSpriteFilterTone operator*(double factor) const;
  // Every entry the sum of both, saturated at 255.
  MGLSpriteFilterTone& operator+=(const MGLSpriteFilterTone& other);
  MGLSpriteFilterTone operator+(const MGLSpriteFilterTone& other) const;

 private:
  void ResetTables();

  bool m_bMorphing = true;
  uint32_t m_nToneFlags = 0;
  uint8_t m_tables[4][256];
};

}  // namespace MirelGL
