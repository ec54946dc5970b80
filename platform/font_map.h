// Windows font names and the installed fonts that stand in for them.
//
// The engine's dialogs and texts name Windows faces ("ＭＳ Ｐゴシック",
// "MS Shell Dlg", ...). Each maps to a family installed from Debian:
// proportional faces to IPAexGothic, fixed-pitch ones to IPAGothic. The
// table in font_map.cpp is the only place that says so.
#pragma once
#include <string>

namespace platform {

struct FontFaceMapping {
  const char* windowsFace;  // Shift-JIS; null for the fallback entries
  const char* family;       // fontconfig family name
  bool fixedPitch;
};

// The mapping for a Windows face name (Shift-JIS, ASCII letters in any
// case). An unknown or empty name maps to the proportional family, or to the
// fixed-pitch one when the caller asks for a fixed-pitch font.
const FontFaceMapping& MapWindowsFontFace(const char* ansiFace, bool wantFixedPitch = false);

// The Windows faces of the table, count in *count.
const FontFaceMapping* WindowsFontFaces(size_t* count);

// Loads fontconfig's configuration on the first call (every later one
// answers at once); false when it cannot be loaded. Every use of fontconfig
// goes through it first.
bool LoadFontConfiguration();

// The font file that fontconfig has for a family. When the family itself is
// not installed, a font with Japanese coverage is taken instead and
// *exactMatch (when given) is false. Returns false when fontconfig finds no
// font file at all.
bool FindFontFile(const char* family, std::string* path, int* faceIndex, bool* exactMatch = nullptr);

}  // namespace platform
