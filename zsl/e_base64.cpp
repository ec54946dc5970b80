#include "zsl/e_base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each byte in the alphabet, -1 outside it.
struct DecodeTable {
  int8_t value[256];
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr DecodeTable kDecode;

}  // namespace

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
    uint32_t group = 0;
    int padding = 0;
    int k = 0;
    for (; k < 4 && i < n; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i++]);
      int value = c == '=' ? 0 : kDecode.value[c];
      if (value < 0) break;
      padding += c == '=';
      group = group << 6 | static_cast<uint32_t>(value);
    }
    // A bad character, a cut group, or nothing but padding.
    if (k < 4 || padding > 2) {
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
  uint64_t size = (uint64_t{n} + 2) / 3 * 4;
  // Beyond a string's range: refused rather than cut.
  if (size > INT32_MAX / 2) return ZSL_FAILURE;
  char* out = text.GetBuffer(static_cast<uint32_t>(size));
  uint32_t count = 0;
  uint32_t i = 0;
  for (; n - i >= 3; i += 3) {
    uint32_t group = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[count++] = kAlphabet[group >> 18];
    out[count++] = kAlphabet[group >> 12 & 63];
    out[count++] = kAlphabet[group >> 6 & 63];
    out[count++] = kAlphabet[group & 63];
  }
  if (n - i == 1) {
    uint32_t group = uint32_t{in[i]} << 16;
    out[count++] = kAlphabet[group >> 18];
    out[count++] = kAlphabet[group >> 12 & 63];
    out[count++] = '=';
    out[count++] = '=';
  } else if (n - i == 2) {
    uint32_t group = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8;
    out[count++] = kAlphabet[group >> 18];
    out[count++] = kAlphabet[group >> 12 & 63];
    out[count++] = kAlphabet[group >> 6 & 63];
    out[count++] = '=';
  }
  text.ReleaseBuffer(static_cast<int32_t>(count));
  return ZSL_SUCCESS;
}
