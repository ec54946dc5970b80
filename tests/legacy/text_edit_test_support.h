// Helpers of the text edit tests: an edit held for one test, and the style
// of an edit on the fixed face (units of 8 / 16 pixels, lines of 16).
#pragma once
#include <cstring>
#include <memory>

#include "legacy/widget/e_text_edit_sprite.h"

struct EditDeleter {
  void operator()(ETextEditSprite* e) const { delete e; }
};
using EditPtr = std::unique_ptr<ETextEditSprite, EditDeleter>;

// One line of 16 in a box 64 tall, its caret blinking every 400 ms.
inline ZGL_EDIT_STYLE EditStyle(bool multiline, int32_t width) {
  ZGL_EDIT_STYLE s;
  std::memset(&s, 0, sizeof s);
  s.multiline = multiline ? 1 : 0;
  s.width = width;
  s.height = 64;
  s.editBottom = 15;
  s.caretInterval = 400;
  s.font.lfCharSet = DEFAULT_CHARSET;
  std::strcpy(s.font.lfFaceName, "Fixed");
  s.textColour = 0xFFFFFF;
  s.caretColour = 0x3050FF;
  return s;
}
