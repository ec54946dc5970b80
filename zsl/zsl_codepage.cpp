// The engine's code-page arithmetic and converters. Shift-JIS <-> UTF-16 is
// the platform's code page 932 conversion (the same tables serve the OS
// boundary); EUC-JP and UTF-8 are converted here.
#include "zsl/zsl_codepage.h"

#include <emmintrin.h>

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
  // How many of n units still fit (all of them when only counting).
  size_t Room(size_t n) const {
    if (!m_pBuffer) return n;
    size_t room = static_cast<size_t>(m_nCapacity - m_nCount);
    return room < n ? room : n;
  }
  // Where the next unit goes (only with a buffer), and n units written there.
  Unit* Next() const { return m_pBuffer + m_nCount; }
  void Advance(size_t n) { m_nCount += static_cast<int64_t>(n); }

 private:
  Unit* m_pBuffer;
  int64_t m_nCapacity;
  int64_t m_nCount = 0;
};

// ASCII runs are converted sixteen units at a time: text is mostly ASCII
// and the sequence logic below is needed only for the other characters.
// The number of bytes below 0x80 at the start of the n bytes.
size_t AsciiRun(const unsigned char* in, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    if (high) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(high)));
  }
  while (i < n && in[i] < 0x80) ++i;
  return i;
}

// The number of units below 0x80 at the start of the n units.
size_t AsciiRun(const char16_t* in, size_t n) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128()));
    if (mask != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(~mask))) / 2;
  }
  while (i < n && in[i] < 0x80) ++i;
  return i;
}

// Copies n ASCII bytes as units, and n ASCII units as bytes.
void WidenAscii(char16_t* out, const unsigned char* in, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
  }
  for (; i < n; ++i) out[i] = in[i];
}

void NarrowAscii(char* out, const char16_t* in, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
  }
  for (; i < n; ++i) out[i] = static_cast<char>(in[i]);
}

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
    size_t run = AsciiRun(in + i, out.Room(n - i));
    if (run) {
      if (output) WidenAscii(out.Next(), in + i, run);
      out.Advance(run);
      i += run;
      continue;
    }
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
    size_t run = AsciiRun(text + i, out.Room(n - i));
    if (run) {
      if (output) NarrowAscii(out.Next(), text + i, run);
      out.Advance(run);
      i += run;
      if (i == n) break;
    }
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
