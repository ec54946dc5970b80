// The engine's code-page arithmetic and converters. Shift-JIS <-> UTF-16 is
// the platform's code page 932 conversion (the same tables serve the OS
// boundary); EUC-JP and UTF-8 are converted here.
#include "zsl/zsl_codepage.h"

#include <cstring>

namespace {

// Stores or counts output units under the capacity rule of the converters.
template <typename Unit>
class Output {
 public:
  Output(Unit* buffer, int32_t capacity) : m_pBuffer(buffer), m_nCapacity(capacity > 0 ? capacity : 0) {}

  // False once the output is full; the unit is then neither stored nor counted.
  bool Put(uint32_t unit) {
    if (m_pBuffer) {
      if (m_nCount >= m_nCapacity) return false;
      m_pBuffer[m_nCount] = static_cast<Unit>(unit);
    }
    ++m_nCount;
    return true;
  }

  int32_t Count() const { return static_cast<int32_t>(m_nCount); }

 private:
  Unit* m_pBuffer;
  int64_t m_nCapacity;
  int64_t m_nCount = 0;
};

size_t InputLength(const char* text, int32_t length) {
  if (!text) return 0;
  return length < 0 ? strlen(text) + 1 : static_cast<size_t>(length);
}

size_t InputLength(const char16_t* text, int32_t length) {
  if (!text) return 0;
  if (length >= 0) return static_cast<size_t>(length);
  size_t n = 0;
  while (text[n]) ++n;
  return n + 1;
}

uint32_t Decode(uint16_t code) {
  if (code < 0x80) return code;
  uint16_t unit = platform::LookupJisToUnicode(code);
  return unit ? unit : '?';
}

// JIS code or single byte of a unit, '?' when it has none.
uint16_t Encode(char16_t unit) {
  if (unit < 0x80) return unit;
  uint16_t code = platform::LookupUnicodeToJis(unit);
  return code ? code : '?';
}

}  // namespace

extern "C" {

bool zslIsSJISLeadByte(uint8_t byte) { return platform::IsSjisLeadByte(byte); }

uint16_t zslSJISToJIS(uint16_t code) { return platform::SjisToJis(code); }

uint16_t zslJISToSJIS(uint16_t code) { return platform::JisToSjis(code); }

uint16_t zslEUCToJIS(uint16_t code) {
  if ((code >> 8) == 0x8E) return code & 0xFF;
  if ((code & 0xFF) < 0xA0) return code;
  return code & 0x7F7F;
}

uint16_t zslJISToEUC(uint16_t code) {
  if (code < 0x100) return code >= 0xA0 && code <= 0xDF ? 0x8E00 + code : code;
  return code | 0x8080;
}

int32_t zslJISToWide(uint16_t code) {
  if (code < 0x80) return code;
  uint16_t unit = platform::LookupJisToUnicode(code);
  return unit ? unit : -1;
}

int32_t zslWideToJIS(char16_t unit) {
  if (unit < 0x80) return unit;
  uint16_t code = platform::LookupUnicodeToJis(unit);
  return code ? code : -1;
}

int32_t zslConvertSJISToWide(const char* text, int32_t length, char16_t* output, int32_t capacity) {
  return static_cast<int32_t>(platform::SjisToUtf16(text, length, output, capacity));
}

int32_t zslConvertWideToSJIS(const char16_t* text, int32_t length, char* output, int32_t capacity) {
  return static_cast<int32_t>(platform::Utf16ToSjis(text, length, output, capacity));
}

int32_t zslConvertEUCToWide(const char* text, int32_t length, char16_t* output, int32_t capacity) {
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  size_t n = InputLength(text, length);
  Output<char16_t> out(output, capacity);
  for (size_t i = 0; i < n;) {
    uint32_t a = in[i++];
    uint32_t unit = a;
    if (a >= 0x80 && i < n && in[i] != 0) {
      uint32_t b = in[i++];
      uint32_t code = a == 0x8E ? b : b < 0xA0 ? a << 8 | b : (a & 0x7F) << 8 | (b & 0x7F);
      unit = Decode(static_cast<uint16_t>(code));
    }
    if (!out.Put(unit)) break;
  }
  return out.Count();
}

int32_t zslConvertWideToEUC(const char16_t* text, int32_t length, char* output, int32_t capacity) {
  size_t n = InputLength(text, length);
  Output<char> out(output, capacity);
  for (size_t i = 0; i < n; ++i) {
    uint32_t code = Encode(text[i]);
    bool stored;
    if (code > 0xFF) {
      code |= 0x8080;
      stored = out.Put(code >> 8) && out.Put(code & 0xFF);
    } else if (code >= 0xA0 && code <= 0xDF) {
      stored = out.Put(0x8E) && out.Put(code);
    } else {
      stored = out.Put(code);
    }
    if (!stored) break;
  }
  return out.Count();
}

int32_t zslConvertUTF8ToWide(char16_t* output, int32_t capacity, const char* text, int32_t length) {
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  size_t n = InputLength(text, length);
  Output<char16_t> out(output, capacity);
  for (size_t i = 0; i < n;) {
    uint32_t lead = in[i++];
    uint32_t value = lead;
    if (lead >= 0x80) {
      // Continuation bytes: 1 plus the run of 1-bits from bit 5 down.
      int count = 1;
      for (uint32_t bit = 0x20; bit && (lead & bit); bit >>= 1) ++count;
      // A lead of seven 1-bits (0xBF, 0xFF) leaves no value bits.
      int bits = 6 - count;
      value = lead == 0xFF ? 0xFF : bits > 0 ? lead & ((1u << bits) - 1) : 0;
      for (; count > 0 && i < n && in[i] != 0; --count) value = value << 6 | (in[i++] & 0x3F);
    }
    bool stored;
    if (value < 0x10000) {
      stored = out.Put(value);
    } else {
      stored = out.Put((0xD800 + ((value - 0x10000) >> 10)) & 0xFFFF) && out.Put(0xDC00 + (value & 0x3FF));
    }
    if (!stored) break;
  }
  return out.Count();
}

int32_t zslConvertWideToUTF8(const char16_t* text, int32_t length, char* output, int32_t capacity) {
  size_t n = InputLength(text, length);
  Output<char> out(output, capacity);
  for (size_t i = 0; i < n; ++i) {
    uint32_t unit = text[i];
    bool stored;
    if (unit < 0x80) {
      stored = out.Put(unit);
    } else if (unit < 0x800) {
      stored = out.Put(0xC0 | unit >> 6) && out.Put(0x80 | (unit & 0x3F));
    } else {
      stored = out.Put(0xE0 | unit >> 12) && out.Put(0x80 | (unit >> 6 & 0x3F)) && out.Put(0x80 | (unit & 0x3F));
    }
    if (!stored) break;
  }
  return out.Count();
}

}  // extern "C"
