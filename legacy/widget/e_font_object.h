// EFontObject: a GDI font description (LOGFONTA) and the HFONT made from
// it. The handle is owned: it is made only by CreateFont and deleted by
// DeleteFont, CreateFont and the destructor. Face names longer than 31
// bytes are cut to 31 on a character boundary.
#pragma once
#include <cstdint>

#include "legacy/widget/zgl_gdi_font.h"
#include "zsl/zsl_object.h"

class EFontObject : public ZSLObject {
  ZSL_DECLARE_CLASS(EFontObject, ZSLObject)
 public:
  // Every field 0 but the character set (DEFAULT_CHARSET); an empty face.
  EFontObject();
  EFontObject(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight, uint8_t italic,
              uint8_t underline, uint8_t strikeOut, uint8_t charSet, uint8_t outPrecision, uint8_t clipPrecision,
              uint8_t quality, uint8_t pitchAndFamily, const char* face);
  // A copy of the record, no handle.
  explicit EFontObject(const LOGFONTA* font);
  ~EFontObject() override;
  EFontObject(const EFontObject&) = delete;
  EFontObject& operator=(const EFontObject&) = delete;

  int32_t GetSize(int32_t* width) const;
  void SetSize(int32_t height, int32_t width);
  int32_t GetWeight() const { return m_font.lfWeight; }
  void SetWeight(int32_t weight) { m_font.lfWeight = weight; }
  bool IsItalic() const { return m_font.lfItalic != 0; }
  void SetItalic(uint8_t italic) { m_font.lfItalic = italic; }
  bool IsUnderline() const { return m_font.lfUnderline != 0; }
  void SetUnderline(uint8_t underline) { m_font.lfUnderline = underline; }
  bool IsStrikeOut() const { return m_font.lfStrikeOut != 0; }
  void SetStrikeOut(uint8_t strikeOut) { m_font.lfStrikeOut = strikeOut; }
  uint8_t GetCharSet() const { return m_font.lfCharSet; }
  void SetCharSet(uint8_t charSet) { m_font.lfCharSet = charSet; }
  uint8_t GetPitchAndFamily() const { return m_font.lfPitchAndFamily; }
  void SetPitchAndFamily(uint8_t pitchAndFamily) { m_font.lfPitchAndFamily = pitchAndFamily; }
  char* GetFaceName() { return m_font.lfFaceName; }
  void SetFaceName(const char* face) { zglSetFaceName(m_font.lfFaceName, face); }

  // Replaces the handle with one made from the record (null on failure).
  HFONT CreateFont();
  void DeleteFont();

  HFONT GetHandle() const { return m_hFont; }
  const LOGFONTA& GetLogFont() const { return m_font; }

 private:
  HFONT m_hFont = nullptr;
  LOGFONTA m_font;
};
