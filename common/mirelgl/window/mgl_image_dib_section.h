// MGLImageWin32DIBitmap: the store (key 256) that keeps a bottom-up pixel
// section in step with an image buffer, so that code painting into a
// window or a pixel image can use an image object's pixels.
//
// The section has the source's width, height and depth; its lines are
// padded to 4 bytes and stored bottom-up, so the section buffer describes
// it with pitchLine = -(((depth x width + 31) / 8) & ~3) and a pixel
// pointer at the top line. Type formatBGR becomes formatRGB (flags kept),
// so a BGR source goes through the converter.
//
// Dirty state: "whole dirty" (set at construction) takes every pixel on the
// next flush; otherwise a valid dirty rectangle grows to the smallest
// rectangle holding each new one. A flush copies (same format and depth)
// or converts the dirty rectangle from the source and clears it; a reload
// does the same the other way, from the section into the buffer. Either
// way "whole dirty" stands for the section's full rectangle.
//
// The section is an engine heap block in place of a GDI DIB section; no
// device context is needed to present it (see PaintToDC).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer_interface.h"

namespace MirelGL {

class MGLImageObject;

// The header the section is made from, as the 40-byte bitmap header.
struct MGLDIBitmapHeader {
  uint32_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;  // 0: uncompressed RGB
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};
static_assert(sizeof(MGLDIBitmapHeader) == 40, "bitmap header is 40 bytes");
constexpr uint32_t mglDIBitmapHeaderSize = 40;
// The one raster operation that painting an image supports: plain copy.
constexpr uint32_t mglRasterCopy = 0x00CC0020;

class MGLImageWin32DIBitmap : public MGLImageBufferInterface {
  ZSL_DECLARE_CLASS(MGLImageWin32DIBitmap, MGLImageBufferInterface)
 public:
  MGLImageWin32DIBitmap();
  ~MGLImageWin32DIBitmap() override;

  int32_t InvalidateRect(MGLImageBuffer* buffer, const MGLImageRect* rect) override;
  int32_t Flush(MGLImageBuffer* buffer) override;
  int32_t Reload(MGLImageBuffer* buffer, const MGLImageRect* rect) override;
  int32_t Invalidate() override;
  bool IsReleasedWithImage(MGLImageObject* image) override;

  // The section's layout and top line; pixels null when there is no section.
  const MGLImageBuffer& GetSectionBuffer() const { return m_section; }
  const MGLDIBitmapHeader& GetHeader() const { return m_header; }
  uint8_t* GetSectionPixels() const { return m_sectionPixels; }
  bool IsWholeDirty() const { return m_bWholeDirty; }
  bool IsRectDirty() const { return m_bRectDirty; }
  const MGLImageRect& GetDirtyRect() const { return m_rectDirty; }

 private:
  bool CreateSection(const MGLImageBuffer& source);

  bool m_bWholeDirty = true;
  bool m_bRectDirty = false;
  MGLImageRect m_rectDirty;
  MGLDIBitmapHeader m_header;
  uint8_t* m_sectionPixels = nullptr;  // bottom line first
  MGLImageBuffer m_section;            // describes the section, top line first
};

// The DIB store of an image object, attached when it has none; null for a
// null image or when the store of key 256 is of another class.
MGLImageWin32DIBitmap* mglFindImageWin32DIBitmap(MGLImageObject* image);

}  // namespace MirelGL
