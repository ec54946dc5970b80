/*
 * Fills a LOGFONTA record and has GDI make a font handle from it on request. The constructors and
 * SetSize touch only the record, so a changed size or face reaches the handle at the next
 * CreateFont. CreateFont deletes the old handle first, and the destructor deletes the last one.
 */
#include "legacy/widget/e_font_object.h"

#include <cstring>

ZSL_IMPLEMENT_CLASS(EFontObject)

EFontObject::EFontObject() {
  std::memset(&m_font, 0, sizeof m_font);
  m_font.lfCharSet = DEFAULT_CHARSET;
}

EFontObject::EFontObject(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight,
                         uint8_t italic, uint8_t underline, uint8_t strikeOut, uint8_t charSet, uint8_t outPrecision,
                         uint8_t clipPrecision, uint8_t quality, uint8_t pitchAndFamily, const char* face) {
  std::memset(&m_font, 0, sizeof m_font);
  m_font.lfHeight = height;
  m_font.lfWidth = width;
  m_font.lfEscapement = escapement;
  m_font.lfOrientation = orientation;
  m_font.lfWeight = weight;
  m_font.lfItalic = italic;
  m_font.lfUnderline = underline;
  m_font.lfStrikeOut = strikeOut;
  m_font.lfCharSet = charSet;
  m_font.lfOutPrecision = outPrecision;
  m_font.lfClipPrecision = clipPrecision;
  m_font.lfQuality = quality;
  m_font.lfPitchAndFamily = pitchAndFamily;
  SetFaceName(face);
}

EFontObject::EFontObject(const LOGFONTA* font) {
  std::memset(&m_font, 0, sizeof m_font);
  if (font) {
    m_font = *font;
    // The record's face may lack its terminator or end in a lead byte
    // without its trail: cut as every other face is.
    char face[LF_FACESIZE];
    std::memcpy(face, font->lfFaceName, LF_FACESIZE);
    // The array holds 32 bytes, so a face that fills them all loses its last byte here and
    // zglSetFaceName reads a terminated string of at most 31.
    face[LF_FACESIZE - 1] = 0;
    zglSetFaceName(m_font.lfFaceName, face);
  } else {
    m_font.lfCharSet = DEFAULT_CHARSET;
  }
}

EFontObject::~EFontObject() { DeleteFont(); }

int32_t EFontObject::GetSize(int32_t* width) const {
  if (width) *width = m_font.lfWidth;
  return m_font.lfHeight;
}

void EFontObject::SetSize(int32_t height, int32_t width) {
  m_font.lfHeight = height;
  m_font.lfWidth = width;
}

HFONT EFontObject::CreateFont() {
  // A handle fetched earlier through GetHandle is no longer valid after this call, even if making
  // the new one fails.
  DeleteFont();
  m_hFont = CreateFontIndirectA(&m_font);
  return m_hFont;
}

void EFontObject::DeleteFont() {
  if (m_hFont && DeleteObject(m_hFont)) m_hFont = nullptr;
}
