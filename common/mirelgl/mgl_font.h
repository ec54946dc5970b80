// MirelGL's font objects: the abstract font (metrics and 8-bit coverage of
// one character), the facade MGLFont that picks a registered bitmap font or
// the window-system font by face, and the window-system font itself.
//
// MGLFont's process-wide tables: m_pFontRemap maps a face name to the face
// used in its place (an SString value); m_pFontStock maps a face name to a
// registered bitmap font, owned by the table. Both are null until their
// first insertion and after the graphics library's last close; both change
// under MSystem::g_csmutexGlobal. Keys compare unit by unit, case-sensitive.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/font_face.h"
#include "platform/log_font.h"
#include "system/s_object.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"

namespace MirelGL {

struct MGLFontStyle {
  enum : uint32_t {
    styleItalic = 0x1,
    styleBold = 0x2,
    styleNoSmooth = 0x10000,
    styleDoubleResolution = 0x20000,
  };
  static constexpr const char16_t* StandardFont = u"Default";
  static constexpr const char16_t* FixedPitchFont = u"FixedDefault";
  static constexpr size_t kStreamSize = 12;

  uint32_t nStyles = 0;
  int32_t nSize = 0;
  const char16_t* strFace = nullptr;  // owned by the holder of the record

  // {nStyles, nSize, 0} as little-endian words; reading leaves strFace null.
  void WriteFontStyle(uint8_t out[kStreamSize]) const;
  void ReadFontStyle(const uint8_t in[kStreamSize]);
};

// Resolves the face through the remap table; weight 700 or 0; the face in
// Shift-JIS cut to 31 bytes on a character boundary.
void ToLogFont(const MGLFontStyle& style, platform::LogFont* out);
// The face goes to *face and style->strFace points at it; a negative
// (em) height becomes a point size at 96 pixels per inch.
void FromLogFont(const platform::LogFont& in, MGLFontStyle* style, std::u16string* face);

struct MGLFontMetrics {
  int32_t nAttributes = 0;
  int32_t nAscent = 0;
  int32_t nDescent = 0;
  int32_t nLeading = 0;
  int32_t nAdvance = 0;
  int32_t nHeight = 0;
  int32_t xGlyph = 0;
  int32_t yGlyph = 0;
  int32_t wGlyph = 0;
  int32_t hGlyph = 0;
};

class MGLImageObject;

class MGLFontObject : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLFontObject, MSystem::SObject)
 public:
  MGLFontObject() = default;
  ~MGLFontObject() override;

  // A new font for the style, owned by the caller (an MGLFont here).
  virtual MGLFontObject* CreateFontInstance(const MGLFontStyle& style);
  // 0 when the style is selected.
  virtual int CreateFont(const MGLFontStyle& style);
  // Metrics of one UTF-16 unit and, with a buffer, its coverage bitmap
  // (wGlyph x hGlyph bytes); 0 on success. A buffer smaller than the glyph
  // is left alone and the call returns 1.
 virtual int GetMetrics(uint8_t* buffer, size_t bufferSize, MGLFontMetrics* metrics, char16_t code);

  // The glyph as a new wGlyph x hGlyph 32-bit ARGB image of the colour
  // scaled by its coverage (premultiplied); the metrics to *metrics.
  int DrawCharacter(MGLImageObject* image, MGLFontMetrics* metrics, char16_t code, uint32_t colour);
  // Blends each glyph of the text onto image, pen from (x, y) (the cell's
  // top left); the last error met, 0 when none.
  int DrawString(MGLImageObject* image, int x, int y, const char16_t* text, uint32_t colour);
};

class MGLFont : public MGLFontObject {
 public:
  using ZSLBaseClass = MGLFontObject;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
  const char* GetClassName() const override { return m_RuntimeClass.m_pszClassName; }
  // Own classes first, then the implementation's.
  MGLFont() = default;
  ~MGLFont() override;

  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // A bitmap font registered under the face, else the window-system font.
  int CreateFont(const MGLFontStyle& style) override;
  int GetMetrics(uint8_t* buffer, size_t bufferSize, MGLFontMetrics* metrics, char16_t code) override;
  MGLFontObject* GetImplementation() const { return m_pImpl; }

  // Makes target the face used for face (replacing an earlier one); a null
  // target stores an empty text.
  static void SetFontRemap(const char16_t* face, const char16_t* target);
  // Follows the remaps from face; a chain is cut after kMaxRemapHops hops
  // (a cycle), giving the last name reached.
  static std::u16string ResolveFontRemap(const char16_t* face);
  static constexpr int kMaxRemapHops = 16;
  // The stock owns loader from here on; an earlier one of the face is deleted.
  static void RegisterBitmapFont(const char16_t* face, MGLFontObject* loader);
  static uint32_t GetBitmapFontCount();
  static MGLFontObject* GetBitmapFontAt(uint32_t index);
  static MGLFontObject* FindBitmapFont(const char16_t* face);
  // Installed families, then every remap key and every stock face.
  static void EnumFontFaces(std::vector<std::u16string>* list);
  static void InitializeDefaultFonts();
  // Of "a;b;c", the first candidate that is an installed, remapped or
  // registered face, else the last one; a face without ';' stays.
  static std::u16string SelectAvailableFace(const char16_t* face);
  // Deletes every font of the stock; the table itself stays.
  static void ClearFontStock();
  // The close: deletes both tables with their entries and sets them to null.
  static void ReleaseFontTables();

  static MSystem::SStrSortObjectArray<MSystem::SString>* m_pFontRemap;
  static MSystem::SStrSortObjectArray<MGLFontObject>* m_pFontStock;

 private:
  void DropImplementation();
  MGLFontObject* m_pImpl = nullptr;
  bool m_bOwnsImpl = false;
};

// The window-system font, drawn by the platform's font faces.
class MGLWindowsFont : public MGLFontObject {
  ZSL_DECLARE_CLASS(MGLWindowsFont, MGLFontObject)
 public:
  MGLWindowsFont();
  ~MGLWindowsFont() override;

  int CreateFont(const MGLFontStyle& style) override;
  int GetMetrics(uint8_t* buffer, size_t bufferSize, MGLFontMetrics* metrics, char16_t code) override;

  // Coverage of each 65-level grey value (0..64).
  static const uint8_t* LevelTable();
  // Halves a doubled glyph: each output byte sums a 2 x 2 block of the
  // doubled grid aligned to even coordinates (clamped to 255). src holds
  // levels already mapped to coverage, srcW x srcH, whose doubled origin is
  // (x2, y2); dst is (dstW x dstH) at origin (x2 >> 1, y2 >> 1).
  static void ReduceDoubleGlyph(const uint8_t* src, int srcW, int srcH, int x2, int y2, uint8_t* dst, int dstW,
                                int dstH);

 private:
  // A rendered character: the face's shared glyph cache serves every font
  // of the same face, size and style; the last character is held here too,
  // so the call with a buffer after the one without looks up nothing.
  struct Last {
    char16_t code = 0;
    bool grey = false;
    std::shared_ptr<const platform::CachedFaceGlyph> glyph;
  };
  const Last& Query(char16_t code);

  std::unique_ptr<platform::FontFace> m_face;
  Last m_last;
  bool m_bSmooth = true;
  bool m_bDouble = false;
};

}  // namespace MirelGL
