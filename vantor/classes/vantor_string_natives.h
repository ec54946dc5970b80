// The operator routines of the String and StringBuf classes. Operands are
// object words (borrowed); an object result carries one reference for the
// caller, 0 is null. Routines that make objects use the calling thread's
// current context and give null without one.
#pragma once
#include <cstdint>

#include "vantor/vantor_limits.h"

namespace Vantor {

// Texts longer than kMaxTextUnits are refused where a text grows by a
// repeat, a resize, a join or an append: IndexOutOfBoundsException,
// nothing made.

// Comparisons: a word that is no String is the empty text; units compare
// unsigned, the shorter text first.
uint64_t OpStringEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpStringNotEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpStringLess(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpStringLessEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpStringGreater(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpStringGreaterEqual(uint64_t left, uint64_t right, int64_t extra);
// "+" with a String: the joined texts; the left String itself when the
// right word is no String.
uint64_t OpStringAddString(uint64_t left, uint64_t right, int64_t extra);
// "+" with a long, a double (its bits) or any object's string form.
uint64_t OpStringAddLong(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpStringAddDouble(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpStringAddObject(uint64_t left, uint64_t right, int64_t extra);
// "*": the text repeated by the right word's low 32 bits (signed); a
// negative count repeats the text with its code points reversed.
uint64_t OpStringRepeat(uint64_t left, uint64_t right, int64_t extra);
// "/": a new String[] of the pieces between the separators.
uint64_t OpStringSplit(uint64_t left, uint64_t right, int64_t extra);
// StringBuf ":=" and "+=": the left StringBuf with a reference added; a
// left word that is no StringBuf raises NullPointerException and gives
// null.
uint64_t OpStringBufAssign(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpStringBufAppend(uint64_t left, uint64_t right, int64_t extra);

}  // namespace Vantor
