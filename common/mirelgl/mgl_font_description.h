// MGLFontDescription: a font as the sprite text layer records it {style
// flags, height, face name}, and its form for the window system.
#pragma once
#include <cstdint>
#include <string>

#include "platform/log_font.h"

namespace MirelGL {

struct MGLFontDescription {
  enum : uint32_t {
    styleItalic = 0x1,
    styleBold = 0x2,
  };
  uint32_t flagsStyle = 0;
  int32_t nHeight = 0;
  std::u16string strFaceName;

  // Bold gives weight 700 (else 400), italic the italic flag; the face in
  // Shift-JIS, cut at a character boundary to what the window system keeps.
  void ToLogFont(platform::LogFont* out) const;
};

}  // namespace MirelGL
