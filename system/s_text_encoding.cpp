/*
 * Converts UTF-16 text to and from byte encodings, Base64, hex, C escapes and doubled CSV quotes.
 * Most converters first settle the size, by a counting pass or an upper bound, then size the
 * output object and fill it. A negative count means the input runs to its terminator, and null
 * input counts as empty. Sizes beyond the limits end the process through OutOfMemory, while
 * malformed input is replaced, dropped or reported in the result code. DetectTextEncoding guesses
 * a code from raw bytes that DecodeText can then take.
 */
#include "system/s_text_encoding.h"

#include "platform/process.h"
#include "zsl/e_base64.h"
#include "zsl/zsl_codepage.h"

namespace MSystem {

namespace {

// Called for sizes past the limits as well, from the decoders and the Base64, hex and escape
// functions too. It does not return, so callers carry on as if the size were good.
[[noreturn]] void OutOfMemory() { platform::FatalExit("MSystem::EncodeText: メモリを確保できません。", 3); }

// Indexed by encoding code, so the order must match the encoding constants; the null ends the scan
// in FindTextEncoding.
constexpr const char16_t* kEncodingNames[] = {u"shift_jis", u"utf-8", u"iso-2022-jp", u"euc-jp", u"utf-16", nullptr};

constexpr uint8_t kEscape = 0x1B;

// The C escapes: the letter after the backslash and its unit.
struct CEscape {
  char16_t letter;
  char16_t unit;
};
// Searched by unit when encoding and by letter when decoding.
constexpr CEscape kCEscapes[] = {
    {u'a', 0x07}, {u'b', 0x08}, {u't', 0x09}, {u'n', 0x0A},  {u'v', 0x0B},  {u'f', 0x0C},
    {u'r', 0x0D}, {u'?', 0x3F}, {u'\\', 0x5C}, {u'"', 0x22}, {u'\'', 0x27},
};

// The count is in elements of C. For bytes, a negative count stops at the first zero byte, so
// UTF-16 data, where ASCII characters have a zero byte, needs an explicit count.
template <class C>
uint32_t Measure(const C* text, int32_t count) {
  if (!text) return 0;
  if (count >= 0) return static_cast<uint32_t>(count);
  uint32_t n = 0;
  while (text[n]) {
    if (++n >= INT32_MAX) OutOfMemory();
  }
  return n;
}

// Expects a value from 0 to 15; callers shift or mask first.
char16_t HexDigit(uint32_t v) { return static_cast<char16_t>(v < 10 ? u'0' + v : u'A' + v - 10); }

// ISO-2022-JP as the engine writes it: ASCII as is, JIS X 0208 runs between
// ESC $ B and ESC ( B, single-byte JIS codes as one byte. With a null output
// the bytes are only counted.
uint32_t EncodeISO2022JP(const char16_t* text, uint32_t n, uint8_t* out) {
  uint32_t k = 0;
  // Counts whether or not it stores, so the sizing pass and the writing pass cannot disagree.
  auto put = [&](uint32_t byte) {
    if (out) out[k] = static_cast<uint8_t>(byte);
    ++k;
  };
  for (uint32_t i = 0; i < n;) {
    char16_t unit = text[i];
    int32_t code = unit < 0x80 ? unit : zslWideToJIS(unit);
    if (code < 0x100) {
      // A negative code means the character has no JIS counterpart, and it becomes a question
      // mark.
      put(code < 0 ? '?' : code);
      ++i;
      continue;
    }
    put(kEscape), put('$'), put('B');
    // The first unit is already known to be two-byte, so the loop takes at least one. The unit
    // that ends the run is left for the outer loop, which writes it after the closing escape. An A
    // followed by U+3042 (JIS 0x2422) takes 1 + 3 + 2 + 3 = 9 bytes.
    while (i < n) {
      unit = text[i];
      code = unit < 0x80 ? unit : zslWideToJIS(unit);
      if (code < 0x100) break;
      put(static_cast<uint32_t>(code) >> 8), put(static_cast<uint32_t>(code) & 0xFF);
      ++i;
    }
    put(kEscape), put('('), put('B');
  }
  return k;
}

// Works in two passes like the encoder: null output only counts. The mode set by the last escape
// decides whether the next character takes one byte or two, starting with one.
uint32_t DecodeISO2022JP(const uint8_t* b, uint32_t n, char16_t* out) {
  uint32_t k = 0;
  bool twoByte = false;
  uint32_t i = 0;
  while (i < n) {
    // Escape sequences first; an ESC that starts none of them is data.
    if (b[i] == kEscape && i + 2 < n) {
      uint8_t x = b[i + 1];
      uint8_t y = b[i + 2];
      // Both two-byte escapes select the same table, and both single-byte ones below return to the
      // same mode.
      if (x == '$' && (y == 'B' || y == 0x40)) {
        twoByte = true;
        i += 3;
        continue;
      }
      if (x == '(' && (y == 'B' || y == 'J')) {
        twoByte = false;
        i += 3;
        continue;
      }
    }
    char16_t unit;
    if (!twoByte) {
      // The encoder writes half-width katakana as their single-byte JIS
      // codes (0xA1-0xDF): read them back as those characters.
      const uint8_t byte = b[i++];
      // For example, 0xB1 becomes 0xFF61 + 0x10 = U+FF71.
      unit = byte >= 0xA1 && byte <= 0xDF ? static_cast<char16_t>(0xFF61 + (byte - 0xA1)) : byte;
    } else if (i + 1 < n) {
      uint8_t hi = b[i];
      uint8_t lo = b[i + 1];
      i += 2;
      // A pair with a zero high byte carries plain ASCII: 00 41 is read as A.
      if (hi == 0 && lo < 0x80) {
        unit = lo;
      } else {
        int32_t wide = zslJISToWide(static_cast<uint16_t>(hi << 8 | lo));
        unit = wide < 0 ? u'?' : static_cast<char16_t>(wide);
      }
    } else {
      unit = u'?';  // half a pair at the end of the bytes
      ++i;
    }
    if (out) out[k] = unit;
    ++k;
  }
  return k;
}

}  // namespace

const char16_t* GetTextEncodingName(int32_t code) {
  return code >= 0 && code <= encodingUTF16 ? kEncodingNames[code] : nullptr;
}

int32_t FindTextEncoding(const char16_t* name) {
  if (!name) return encodingUnknown;
  for (int32_t code = 0; kEncodingNames[code]; ++code)
    if (SString::CompareTextNoCase(name, kEncodingNames[code]) == 0) return code;
  return encodingUnknown;
}

// Starts with four candidates and strikes out each one the bytes contradict. Byte order marks are
// decided first, and empty data counts as UTF-8.
int32_t DetectTextEncoding(const void* data, int32_t count) {
  if (!data) return encodingUnknown;
  const uint8_t* b = static_cast<const uint8_t*>(data);
  uint32_t n = Measure(b, count);
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return encodingUTF8;
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) return encodingUTF16;
  if (n == 0) return encodingUTF8;

  enum : uint32_t { kSJIS = 1, kUTF8 = 2, kJIS = 4, kEUC = 8 };
  uint32_t possible = kSJIS | kUTF8 | kJIS | kEUC;
  bool sjisLead = false;
  bool eucPair = false;
  uint32_t utf8Expected = 0;
  bool escapeSeen = false;
  // Stops once one candidate or none is left: clearing the lowest set bit of a single-bit value
  // gives zero.
  for (uint32_t i = 0; i < n && possible && (possible & (possible - 1)); ++i) {
    uint8_t c = b[i];
    if (c < 0x80) {
      // A Shift-JIS trail byte is at least 0x40. In E3 81 82 0A, the 82 is taken as a lead that 0A
      // cannot follow, so Shift-JIS drops out and UTF-8 is left.
      if (sjisLead && c < 0x40) possible &= ~kSJIS;
      if (eucPair) possible &= ~kEUC;
      if (utf8Expected) possible &= ~kUTF8;
      if ((possible & kJIS) && c == kEscape && i + 2 < n && b[i + 1] == '$' && b[i + 2] == 'B') escapeSeen = true;
      sjisLead = false;
      eucPair = false;
      continue;
    }
    // ISO-2022-JP is a seven-bit encoding, so one high byte rules it out.
    possible &= ~kJIS;
    if (c >= 0xA0 || c == 0x8E || c == 0x8F) {
      // Flips between first and second byte of a pair; an ASCII byte arriving while it is true
      // strikes out EUC-JP.
      eucPair = !eucPair;
    } else {
      possible &= ~kEUC;
    }
    if (sjisLead) {
      if (c > 0xFC) possible &= ~kSJIS;
      sjisLead = false;
    } else {
      if (c >= 0xF0) possible &= ~kSJIS;
      // Bytes 0xA0 to 0xDF stand alone as single-byte characters; the other high bytes start a
      // pair.
      sjisLead = c < 0xA0 || c >= 0xE0;
    }
    if (possible & kUTF8) {
      if (utf8Expected) {
        --utf8Expected;
      } else {
        utf8Expected = 1;
        // Counts the leading one bits after the top two to get the bytes still to come: 0xE3
        // (11100011) gives 2 and 0xF0 gives 3.
        for (int bit = 5; bit >= 0 && (c >> bit & 1); --bit) ++utf8Expected;
      }
    }
  }
  if ((possible & kJIS) && escapeSeen) return encodingISO2022JP;
  // No evidence separates the candidates here, as with pure ASCII, so UTF-8 is taken. For the
  // remaining ties the order of the tests below decides: bytes that fit both Shift-JIS and UTF-8
  // are reported as Shift-JIS.
  if (possible == (kSJIS | kUTF8 | kEUC) || possible == (kSJIS | kUTF8 | kJIS | kEUC)) return encodingUTF8;
  if (possible & kEUC) return encodingEUCJP;
  if (possible & kSJIS) return encodingShiftJIS;
  if (possible & kUTF8) return encodingUTF8;
  return encodingUnknown;
}

// Replaces the contents of bytes and returns the byte count. The Shift-JIS, ISO-2022-JP and EUC-JP
// cases call their converter twice, first with null output for the size and then to fill the
// array.
int32_t EncodeText(SArray<unsigned char>& bytes, int32_t code, const char16_t* text, int32_t count) {
  uint32_t n = Measure(text, count);
  // Three bytes a unit is the most counted below, so this bound keeps the returned size within
  // int32_t.
  if (n > INT32_MAX / 3) OutOfMemory();
  int32_t length = static_cast<int32_t>(n);
  uint64_t size = 0;
  switch (code) {
    case encodingShiftJIS:
      size = static_cast<uint32_t>(zslConvertWideToSJIS(text, length, nullptr, 0));
      bytes.SetLength(static_cast<uint32_t>(size));
      zslConvertWideToSJIS(text, length, reinterpret_cast<char*>(bytes.GetData()), static_cast<int32_t>(size));
      break;
    case encodingISO2022JP:
      size = EncodeISO2022JP(text, n, nullptr);
      bytes.SetLength(static_cast<uint32_t>(size));
      EncodeISO2022JP(text, n, bytes.GetData());
      break;
    case encodingEUCJP:
      size = static_cast<uint32_t>(zslConvertWideToEUC(text, length, nullptr, 0));
      bytes.SetLength(static_cast<uint32_t>(size));
      zslConvertWideToEUC(text, length, reinterpret_cast<char*>(bytes.GetData()), static_cast<int32_t>(size));
      break;
    case encodingUTF16: {
      if (!text) break;  // a null text gives no bytes, not even the mark
      size = 2 * uint64_t{n} + 2;
      unsigned char* out = bytes.GetBuffer(static_cast<uint32_t>(size));
      bytes.SetLength(static_cast<uint32_t>(size));
      out[0] = 0xFF;
      out[1] = 0xFE;
      for (uint32_t i = 0; i < n; ++i) {
        // Written low byte first by shifting, whatever the byte order of the machine.
        out[2 + 2 * i] = static_cast<uint8_t>(text[i]);
        out[3 + 2 * i] = static_cast<uint8_t>(text[i] >> 8);
      }
      break;
    }
    // Takes UTF-8 and also any code not listed above. A, U+00E9 and U+3042 count 1 + 2 + 3 = 6
    // bytes.
    default:
      // 1, 2 or 3 bytes a unit, counted without branches.
      for (uint32_t i = 0; i < n; ++i) size += 1u + (text[i] >= 0x80) + (text[i] >= 0x800);
      bytes.SetLength(static_cast<uint32_t>(size));
      if (size)
        zslConvertWideToUTF8(text, length, reinterpret_cast<char*>(bytes.GetData()), static_cast<int32_t>(size));
      break;
  }
  // Also empties the array for a null UTF-16 text, where the case leaves before setting a length.
  bytes.SetLength(static_cast<uint32_t>(size));
  return static_cast<int32_t>(size);
}

// The count is in bytes, the result in UTF-16 units. Bytes without a known encoding go through the
// UTF-8 branch.
int32_t DecodeText(SString& text, int32_t code, const void* data, int32_t count) {
  const uint8_t* b = static_cast<const uint8_t*>(data);
  uint32_t n = Measure(b, count);
  if (n > INT32_MAX) OutOfMemory();
  const char* chars = reinterpret_cast<const char*>(b);
  int32_t length = static_cast<int32_t>(n);
  uint32_t units = 0;
  // Covers null data too, so the cases below have at least one byte to look at.
  if (n == 0) {
    text.SetTextLength(0);
    return 0;
  }
  switch (code) {
    case encodingShiftJIS:
      units = static_cast<uint32_t>(zslConvertSJISToWide(chars, length, nullptr, 0));
      text.SetTextLength(units);
      zslConvertSJISToWide(chars, length, text.GetData(), static_cast<int32_t>(units));
      break;
    case encodingISO2022JP:
      units = DecodeISO2022JP(b, n, nullptr);
      text.SetTextLength(units);
      DecodeISO2022JP(b, n, text.GetData());
      break;
    case encodingEUCJP:
      units = static_cast<uint32_t>(zslConvertEUCToWide(chars, length, nullptr, 0));
      text.SetTextLength(units);
      zslConvertEUCToWide(chars, length, text.GetData(), static_cast<int32_t>(units));
      break;
    case encodingUTF16: {
      uint32_t first = n >= 2 && b[0] == 0xFF && b[1] == 0xFE ? 1 : 0;
      // The mark counts as one unit and an odd last byte is dropped: five bytes with a mark give 5
      // / 2 - 1 = 1 unit.
      units = n / 2 - first;
      text.SetTextLength(units);
      char16_t* out = text.GetData();
      for (uint32_t i = 0; i < units; ++i) {
        const uint8_t* p = b + 2 * (i + first);
        out[i] = static_cast<char16_t>(p[0] | p[1] << 8);
      }
      break;
    }
    default: {
      if (n > 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        chars += 3;
        length -= 3;
      }
      // This converter takes the output before the input, the reverse of the Shift-JIS and EUC
      // ones.
      units = static_cast<uint32_t>(zslConvertUTF8ToWide(nullptr, 0, chars, length));
      text.SetTextLength(units);
      if (units) zslConvertUTF8ToWide(text.GetData(), static_cast<int32_t>(units), chars, length);
      break;
    }
  }
  text.SetTextLength(units);  // the converters store at most units
  return static_cast<int32_t>(units);
}

// Returns the text's own buffer, or null when the result would exceed kMaxBase64TextUnits. Null
// data encodes as empty text, which is not a failure.
const char16_t* EncodeBase64(SString& text, const void* data, uint32_t count) {
  const uint8_t* b = static_cast<const uint8_t*>(data);
  if (!b) count = 0;
  if (Base64TextLength(count) > kMaxBase64TextUnits) return nullptr;
  // Computed in 64 bits and generous enough for padding and terminator: one byte reserves 6 / 3 +
  // 5 = 7 units, where 4 + 1 are needed.
  uint64_t reserve = (4 * uint64_t{count} + 2) / 3 + 5;
  if (reserve >= UINT32_MAX) OutOfMemory();
  char16_t* out = text.GetBuffer(static_cast<uint32_t>(reserve) - 1);
  uint32_t k = 0;
  // The last group may hold one or two bytes but still yields four units: seven bytes go as 3, 3
  // and 1 and give 12 units.
  for (uint32_t i = 0; i < count; i += 3, k += 4) zslBase64EncodeGroup(b + i, count - i < 3 ? count - i : 3, out + k);
  text.ReleaseBuffer(static_cast<int32_t>(k));
  return text.GetData();
}

int32_t EncodeBase64(const void* bytes, uint32_t count, SString& text) {
  return EncodeBase64(text, bytes, count) ? 0 : 1;
}

// Returns 0 on success and 1 for a bad or incomplete group; the bytes decoded before the failure
// stay in the array.
int32_t DecodeBase64(SArray<unsigned char>& bytes, const char16_t* text, int32_t count) {
  uint32_t n = Measure(text, count);
  bytes.Clear();
  // Multiplied in 64 bits, since n * 3 can exceed 32 bits.
  bytes.Reserve(static_cast<uint32_t>(uint64_t{n} * 3 / 4));
  uint32_t k = 0;
  int32_t result = 0;
  for (uint32_t i = 0;;) {
    while (i < n && text[i] <= 0x20) ++i;
    if (i == n) break;
    // Blanks and control characters are skipped only between groups, so trailing ones do not count
    // as an incomplete group.
    if (n - i < 4) {
      result = 1;
      break;
    }
    uint32_t units[4] = {text[i], text[i + 1], text[i + 2], text[i + 3]};
    i += 4;
    uint32_t group = 0;
    // Gives the number of padding units, or a negative value for a bad group. The bytes sit at the
    // top of 24 bits: "TWE=" has padding 1 and group 0x4D6100, so 4D and 61 are stored.
    int32_t padding = zslBase64DecodeGroup(units, &group);
    if (padding < 0) {
      result = 1;
      break;
    }
    // n * 3 / 4 holds every group: each takes four units.
    bytes.SetLength(k + (padding == 0 ? 3 : padding == 1 ? 2 : 1));
    unsigned char* out = bytes.GetData();
    out[k++] = static_cast<uint8_t>(group >> 16);
    if (padding < 2) out[k++] = static_cast<uint8_t>(group >> 8);
    if (padding == 0) out[k++] = static_cast<uint8_t>(group);
    // Padding ends the data; whatever follows it is not looked at.
    if (padding) break;
  }
  bytes.SetLength(k);
  return result;
}

int32_t DecodeBase64(const char16_t* text, int32_t count, SArray<unsigned char>& bytes) {
  return DecodeBase64(bytes, text, count);
}

const char16_t* EncodeBase64FileName(SString& text, const void* bytes, uint32_t count) {
  if (!EncodeBase64(text, bytes, count)) return nullptr;
  // A slash would separate directories in a path. These one-for-one swaps keep the length, and
  // DecodeBase64FileName reverses them.
  text.ReplaceChar(u'+', u'.');
  text.ReplaceChar(u'/', u',');
  text.ReplaceChar(u'=', u'_');
  return text.GetData();
}

int32_t DecodeBase64FileName(SArray<unsigned char>& bytes, const char16_t* text, int32_t count) {
  uint32_t n = Measure(text, count);
  // The swaps are made on a copy, leaving the caller's text untouched. Ordinary Base64 passes
  // through unchanged, so it decodes here as well.
  SString plain(text ? text : u"", static_cast<int32_t>(n));
  plain.ReplaceChar(u'.', u'+');
  plain.ReplaceChar(u',', u'/');
  plain.ReplaceChar(u'_', u'=');
  return DecodeBase64(bytes, plain.GetData(), static_cast<int32_t>(n));
}

int32_t EncodeHex(SString& text, const void* data, uint32_t count) {
  const uint8_t* b = static_cast<const uint8_t*>(data);
  if (!b) count = 0;
  // Keeps 2 * count within 32 bits.
  if (count >= UINT32_MAX / 2) OutOfMemory();
  text.SetTextLength(2 * count);
  char16_t* out = text.GetData();
  for (uint32_t i = 0; i < count; ++i) {
    out[2 * i] = HexDigit(b[i] >> 4);
    out[2 * i + 1] = HexDigit(b[i] & 15);
  }
  return 0;
}

// Does not report bad input: an odd last digit is dropped and a character that is no hex digit
// counts as 0, so "4G" gives 0x40.
int32_t DecodeHex(SArray<unsigned char>& bytes, const char16_t* text, int32_t count) {
  uint32_t n = Measure(text, count) / 2;
  bytes.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t hi = SString::HexDigitValue(text[2 * i]);
    int32_t lo = SString::HexDigitValue(text[2 * i + 1]);
    bytes[i] = static_cast<uint8_t>((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo));
  }
  return 0;
}

// Empties out and reserves room for `factor` units per unit of the text, so
// that appending never reallocates.
static void PrepareOutput(SString& out, const char16_t* text, uint32_t factor) {
  uint64_t room = uint64_t{Measure(text, -1)} * factor;
  if (room >= UINT32_MAX) OutOfMemory();
  // The text must not lie inside out, because out is emptied here before the caller reads the
  // text.
  out.SetTextLength(0);
  out.GetBuffer(static_cast<uint32_t>(room));
}

namespace {

// Takes a length rather than stopping at a zero, so zero units inside an SString are written as
// \0.
void EncodeCLang(SString& out, const char16_t* text, uint32_t n) {
  if (uint64_t{n} * 4 >= UINT32_MAX) OutOfMemory();
  out.SetTextLength(0);
  out.GetBuffer(n * 4);  // room for the longest escapes: appending never reallocates
  for (uint32_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    if (c >= 0x20 && c != u'"' && c != u'\'' && c != u'\\') {
      out.AppendChar(c);
      continue;
    }
    char16_t letter = 0;
    for (const CEscape& e : kCEscapes)
      if (e.unit == c && e.letter != u'?') letter = e.letter;
    out.AppendChar(u'\\');
    if (letter) {
      out.AppendChar(letter);
    } else if (c == 0) {
      out.AppendChar(u'0');
    } else {
      out.AppendChar(u'x');
      // Two digits are enough, since the units that get this far are below 0x20: 0x1B becomes
      // \x1B.
      out.AppendChar(HexDigit(c >> 4));
      out.AppendChar(HexDigit(c & 15));
    }
  }
}

}  // namespace

int32_t EncodeCLangString(SString& out, const char16_t* text) {
  EncodeCLang(out, text, Measure(text, -1));
  return 0;
}

int32_t EncodeCLangString(SString& out, const SString& text) {
  // Encoding empties out first, which would destroy the source when both are the same object. The
  // copy is a different object, so the call recurses once.
  if (&out == &text) {
    SString copy(text);
    return EncodeCLangString(out, copy);
  }
  EncodeCLang(out, text.GetString(), text.GetLength());
  return 0;
}

int32_t DecodeCLangString(SString& out, const char16_t* text) {
  // One unit per unit is enough, because no escape decodes to more units than it takes up.
  PrepareOutput(out, text, 1);
  if (!text) return 0;
  int32_t result = 0;
  for (const char16_t* p = text; *p;) {
    char16_t c = *p++;
    // A lone backslash at the end of the text is kept as it is.
    if (c != u'\\' || !*p) {
      out.AppendChar(c);
      continue;
    }
    char16_t next = *p++;
    if (next == u'x' || next == u'X') {
      uint32_t value = 0;
      // Takes hex digits as far as they run and keeps the low 16 bits, so \x1BA is the single unit
      // 0x1BA. With no digit at all the result is a zero unit.
      for (int32_t d; (d = SString::HexDigitValue(*p)) >= 0; ++p) value = (value << 4 | static_cast<uint32_t>(d)) & 0xFFFF;
      out.AppendChar(static_cast<char16_t>(value));
    } else if (next >= u'0' && next <= u'7') {
      uint32_t value = next - u'0';
      // Octal runs are not limited to three digits either: \101 goes 1, 8, 65 and gives A.
      for (; *p >= u'0' && *p <= u'7'; ++p) value = (value << 3 | static_cast<uint32_t>(*p - u'0')) & 0xFFFF;
      out.AppendChar(static_cast<char16_t>(value));
    } else {
      char16_t unit = 0;
      bool known = false;
      for (const CEscape& e : kCEscapes)
        if (e.letter == next) unit = e.unit, known = true;
      if (known) {
        out.AppendChar(unit);
      } else {
        // An unknown escape stays in the text with its backslash; decoding goes on and the result
        // 3 reports it.
        out.AppendChar(u'\\');
        out.AppendChar(next);
        result = 3;
      }
    }
  }
  return result;
}

// Doubles the quotes inside a field but does not add the enclosing ones; needsQuotes, which may be
// null, tells the caller whether they are needed. For a"b the output is a""b and the flag is true.
int32_t EncodeCSVString(SString& out, const char16_t* text, bool* needsQuotes) {
  bool quotes = false;
  PrepareOutput(out, text, 2);
  for (const char16_t* p = text; p && *p; ++p) {
    if (*p < 0x20 || *p == u',' || *p == u'"') quotes = true;
    if (*p == u'"') out.AppendChar(u'"');
    out.AppendChar(*p);
  }
  if (needsQuotes) *needsQuotes = quotes;
  return 0;
}

// Works in place: k never passes i, so no unit is overwritten before it is read. Each doubled
// quote shrinks to one, a""b giving a"b, while a single quote stays; enclosing quotes are not
// removed.
int32_t DecodeCSVString(SString& text) {
  if (text.IsNull()) return 0;
  char16_t* units = text.GetData();
  uint32_t n = text.GetLength();
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    units[k++] = units[i];
    if (units[i] == u'"' && i + 1 < n && units[i + 1] == u'"') ++i;
  }
  text.ReleaseBuffer(static_cast<int32_t>(k));
  return 0;
}

}  // namespace MSystem
