// Caps of the Vantor runtime shared by several of its files: sizes a
// script's values may grow to. Past a cap an operation fails in its own
// way (an exception, a null text) and makes nothing. A cap that is one
// class's own stays with the class.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Vantor {

// Longest text, in UTF-16 units, a String or StringBuf grows to (by a
// repeat, a resize, a join, an append) and a pointer's text expression is
// written to.
constexpr uint64_t kMaxTextUnits = 268435455;

// Most elements an element store grows an array to; a fixed dimension
// past it draws the compiler's warning of an array too long.
constexpr uint64_t kMaxArrayElements = 268435455;

// Most bytes one ArrayBuffer holds.
constexpr size_t kMaxBufferBytes = 0x7FFFFFFF;

}  // namespace Vantor
