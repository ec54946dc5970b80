/*
 * Converts bytes to Base64 text and back, four characters for three bytes. One template encodes a
 * group for both character widths and also serves the loop over a whole buffer. Decoding gathers
 * four characters at a time, and the group decoder's padding count says how many bytes to keep.
 * Both whole-buffer functions reserve room first, write into it directly and then commit the count
 * written.
 */
#include "zsl/e_base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each byte in the alphabet, -1 outside it.
struct DecodeTable {
  int8_t value[256];
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    // Runs after the -1 fill and overwrites it for the 64 valid bytes; '=' stays -1 here because
    // the group decoder tests for it first.
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr DecodeTable kDecode;

// Reads no more than the n bytes given. One byte 0x4D makes the group 0x4D0000, whose first two
// six-bit parts are 19 and 16: "TQ==".
template <class C>
void EncodeGroup(const uint8_t* in, uint32_t n, C* out) {
  uint32_t group = uint32_t{in[0]} << 16;
  if (n > 1) group |= uint32_t{in[1]} << 8;
  if (n > 2) group |= in[2];
  out[0] = static_cast<C>(kAlphabet[group >> 18]);
  out[1] = static_cast<C>(kAlphabet[group >> 12 & 63]);
  out[2] = static_cast<C>(n > 1 ? kAlphabet[group >> 6 & 63] : '=');
  out[3] = static_cast<C>(n > 2 ? kAlphabet[group & 63] : '=');
}

}  // namespace

void zslBase64EncodeGroup(const uint8_t* bytes, uint32_t n, char16_t out[4]) { EncodeGroup(bytes, n, out); }
void zslBase64EncodeGroup(const uint8_t* bytes, uint32_t n, char out[4]) { EncodeGroup(bytes, n, out); }

int32_t zslBase64DecodeGroup(const uint32_t units[4], uint32_t* group) {
  uint32_t bits = 0;
  int32_t padding = 0;
  for (int k = 0; k < 4; ++k) {
    uint32_t c = units[k];
    // Units can be wider than a byte, so the range is tested before the table is indexed.
    int value = c == '=' ? 0 : c < 256 ? kDecode.value[c] : -1;
    if (value < 0) return -1;
    padding += c == '=';
    bits = bits << 6 | static_cast<uint32_t>(value);
  }
  *group = bits;
  return padding;
}

ZSLResult zslDecodeBase64(EStreamBuffer& buffer, const char* text, int32_t length) {
  if (!text) return ZSL_SUCCESS;
  uint32_t n = 0;
  if (length >= 0) {
    n = static_cast<uint32_t>(length);
  } else {
    while (text[n]) ++n;
  }
  if (n == 0) return ZSL_SUCCESS;
  // Four characters give at most three bytes.
  uint8_t* out = buffer.PutBuffer(n / 4 * 3 + 3);
  uint32_t count = 0;
  ZSLResult result = ZSL_SUCCESS;
  for (uint32_t i = 0;;) {
    while (i < n && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
    if (i == n) break;
    uint32_t units[4];
    int k = 0;
    for (; k < 4 && i < n; ++k) units[k] = static_cast<unsigned char>(text[i++]);
    uint32_t group = 0;
    // A cut group is rejected before the call, since part of units would be unset.
    int32_t padding = k < 4 ? -1 : zslBase64DecodeGroup(units, &group);
    // A bad character, a cut group, or nothing but padding.
    if (padding < 0 || padding > 2) {
      result = ZSL_FAILURE;
      break;
    }
    out[count++] = static_cast<uint8_t>(group >> 16);
    if (padding < 2) out[count++] = static_cast<uint8_t>(group >> 8);
    if (padding < 1) out[count++] = static_cast<uint8_t>(group);
    if (padding) break;
  }
  buffer.Flush(count);
  return result;
}

ZSLResult zslEncodeBase64(const void* bytes, EString& text, uint32_t n) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  if (!in) n = 0;
  // Computed in 64 bits because n + 2 could wrap in 32; 4 bytes give 6 / 3 * 4 = 8 characters.
  uint64_t size = (uint64_t{n} + 2) / 3 * 4;
  // Beyond a string's range: refused rather than cut.
  if (size > INT32_MAX / 2) return ZSL_FAILURE;
  char* out = text.GetBuffer(static_cast<uint32_t>(size));
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; i += 3, count += 4) EncodeGroup(in + i, n - i < 3 ? n - i : 3, out + count);
  text.ReleaseBuffer(static_cast<int32_t>(count));
  return ZSL_SUCCESS;
}
