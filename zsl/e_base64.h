// Base64 (RFC 4648 alphabet, '=' padding, no line breaks) between bytes and
// byte text.
#pragma once
#include <cstdint>

#include "zsl/e_stream_buffer.h"
#include "zsl/e_string.h"
#include "zsl/zsl_result.h"

// Appends the bytes of the text (length < 0: up to the terminator) to the
// buffer. White space may stand before each group of four; a group with
// padding ends the text. Returns 0, or 1 for a character outside the
// alphabet or a group cut short; the bytes decoded before it stay in the
// buffer.
ZSLResult zslDecodeBase64(EStreamBuffer& buffer, const char* text, int32_t length = -1);
// Replaces the string's content with the Base64 text of n bytes. Returns 0;
// 1 (nothing changed) when the text would exceed a string's range.
ZSLResult zslEncodeBase64(const void* bytes, EString& text, uint32_t n);
