// The 2D value structures: "Point", "Size", "Rect" (32-bit int fields),
// "RGBColor" (four bytes: blue, green, red, alpha, read as one
// little-endian 0xAARRGGBB word) and "Vector2D" (two floats).
//
// Two ways of reaching a value's fields, fixed per method:
//  - record path: `this` and arguments are structure values with enough
//    bytes at their position, read and written in place;
//  - member path: the fields are read and written as members by name, so
//    a plain script object with those members works too.
// Neither path raises for a missing value: it reads as absent (false,
// null, 0), except where a class gives its own texts (RGBColor).
#pragma once

#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

KS_NATIVE_CLASS(KSPointClass, KSStructuredPointerClass)
KS_NATIVE_CLASS(KSSizeClass, KSStructuredPointerClass)
KS_NATIVE_CLASS(KSRectClass, KSStructuredPointerClass)
KS_NATIVE_CLASS(KSRGBColorClass, KSStructuredPointerClass)
KS_NATIVE_CLASS(KSVector2DClass, KSStructuredPointerClass)

// Shared by the classes of this family and the bindings that hand such
// values to scripts: a new value of the script class with the fields set
// by name (null when it cannot be made).
KSObject* NewPointValue(KSContext* context, int32_t x, int32_t y);
KSObject* NewSizeValue(KSContext* context, int32_t w, int32_t h);
KSObject* NewRectValue(KSContext* context, int32_t x, int32_t y, int32_t w, int32_t h);

// Writes the int arguments 0 .. count - 1 (fallback 0) as the record's
// first fields after the structure constructor; for Point, Size and Rect.
KSObject* ConstructIntRecord(KSContext* context, KSObject* self, KSObject** arguments, int32_t count,
                             const char16_t* scriptName, uint32_t fields);

}  // namespace Kavren
