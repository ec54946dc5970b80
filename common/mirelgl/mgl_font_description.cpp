/*
 * Fills a window-system font record from a recorded font, copying the height unchanged and cutting
 * the converted face name to fit.
 */
#include "common/mirelgl/mgl_font_description.h"

#include <vector>

#include "platform/codepage_932.h"

namespace MirelGL {

void MGLFontDescription::ToLogFont(platform::LogFont* out) const {
  if (!out) return;
  out->height = nHeight;
  out->weight = (flagsStyle & styleBold) ? platform::kFontWeightBold : platform::kFontWeightNormal;
  out->italic = (flagsStyle & styleItalic) != 0;
  // Shift-JIS needs at most two bytes for each UTF-16 unit, so a 5-unit name gets 11 bytes, one of
  // them spare.
  std::vector<char> bytes(strFaceName.size() * 2 + 1);
  const ptrdiff_t length =
      platform::Utf16ToSjis(strFaceName.c_str(), ptrdiff_t(strFaceName.size()), bytes.data(), ptrdiff_t(bytes.size()));
  // Whole characters only: a double-byte character never loses its trail.
  size_t kept = 0;
  for (size_t at = 0; at < size_t(length);) {
    const size_t step = platform::IsSjisLeadByte(uint8_t(bytes[at])) ? 2 : 1;
    if (at + step > size_t(length) || at + step > platform::kFaceNameSize - 1) break;
    at += step;
    kept = at;
  }
  out->face.assign(bytes.data(), kept);
}

}  // namespace MirelGL
