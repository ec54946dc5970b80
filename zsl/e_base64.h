// Base64 (RFC 4648 alphabet, '=' padding, no line breaks) between bytes and
// byte text.
#pragma once
#include <cstdint>

#include "zsl/e_stream_buffer.h"
#include "zsl/e_string.h"
#include "zsl/zsl_result.h"

// The group coder shared with the system layer's Base64.
// Four characters of one to three bytes (n = 1..3), '=' filling the rest.
void zslBase64EncodeGroup(const uint8_t* bytes, uint32_t n, char16_t out[4]);
void zslBase64EncodeGroup(const uint8_t* bytes, uint32_t n, char out[4]);
// Decodes four code units into the 24 bits of *group ('=' counts as 0);
// returns the number of '=' among them, or -1 when one is outside the
// alphabet.
int32_t zslBase64DecodeGroup(const uint32_t units[4], uint32_t* group);

// Appends the bytes of the text (length < 0: up to the terminator) to the
// buffer. White space may stand before each group of four; a group with
// padding ends the text. Returns 0, or 1 for a character outside the
// alphabet or a group cut short; the bytes decoded before it stay in the
// buffer.
ZSLResult zslDecodeBase64(EStreamBuffer& buffer, const char* text, int32_t length = -1);
// Replaces the string's content with the Base64 text of n bytes. Returns 0;
// 1 (nothing changed) when the text would exceed a string's range.
ZSLResult zslEncodeBase64(const void* bytes, EString& text, uint32_t n);
