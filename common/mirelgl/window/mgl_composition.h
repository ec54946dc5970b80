// The records a generic window and its character input listener exchange
// about an input-method composition.
#pragma once
#include <cstdint>

namespace MirelGL {

// Zero-filled by the window before OnStartComposition; the listener fills
// it and returns true to have it applied. Points and sizes are display
// coordinates.
struct MGLCompositionRequest {
  enum : uint32_t {
    compositionCaret = 0x1,  // caret position given
    compositionRect = 0x2,   // candidate rectangle given
    compositionFont = 0x4,   // font given
  };
  uint32_t flags;
  uint32_t unused;  // not read
  int32_t xCaret, yCaret;
  int32_t xRect, yRect, wRect, hRect;
  uint32_t fontStyle;  // MGLFontStyle style bits
  int32_t fontHeight;  // display units
  const char16_t* faceName;
  uint32_t reserved[8];
};

// Given to OnComposition.
struct MGLCompositionString {
  enum : uint32_t { compositionResult = 0x1 };  // the committed text; 0 while composing
  uint32_t flags;
  uint32_t reserved0;
  const char16_t* text;
  uint32_t reserved1;
  uint32_t length;  // UTF-16 units
  uint32_t reserved2;
};

}  // namespace MirelGL
