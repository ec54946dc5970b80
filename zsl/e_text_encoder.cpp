/*
 * Converts between byte texts and wide text by a numeric kind, and guesses the kind of unlabelled
 * bytes. The zslDecodeText and zslEncodeText overloads check the kind, turn null input into empty
 * input, cap the length and pick a helper for the encoding. Where a ready converter exists it is
 * called twice, first to count and then to write; the other helpers build their output unit by
 * unit, the two JIS-based encoders through ByteSink. DetectEncoding stands apart and only reads
 * its input.
 */
#include "zsl/e_text_encoder.h"

#include <cstring>

#include "zsl/e_stream_buffer.h"
#include "zsl/zsl_codepage.h"

namespace {

const char kInvalidEncoding[] = "不正な文字エンコーディングが指定されました。";

// The order must match the ZSL_ENCODING constants, because a name's position here is returned as
// its kind.
const char* const kEncodingNames[] = {"shift_jis", "utf-8", "iso-2022-jp", "euc-jp", "utf-16"};
constexpr int32_t kEncodingCount = sizeof(kEncodingNames) / sizeof(kEncodingNames[0]);

constexpr uint8_t kEsc = 0x1B;

// ISO-2022-JP escape sequences: three bytes each, and the mode they select.
struct JisEscape {
  uint8_t bytes[3];
  bool doubleByte;
};
// The decoder accepts all of these, while the encoder writes only the two sequences below.
constexpr JisEscape kJisEscapes[] = {
    {{kEsc, '$', 'B'}, true},
    {{kEsc, '$', '@'}, true},
    {{kEsc, '(', 'B'}, false},
    {{kEsc, '(', 'J'}, false},
};
constexpr uint8_t kEnterDoubleByte[] = {kEsc, '$', 'B'};
constexpr uint8_t kReturnToAscii[] = {kEsc, '(', 'B'};

int FoldCase(int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (FoldCase(static_cast<unsigned char>(*a)) != FoldCase(static_cast<unsigned char>(*b))) return false;
  }
  // Both strings must end together, so a name that is only a prefix does not match.
  return *a == *b;
}

// The number of continuation bytes a UTF-8 lead byte announces: 1 plus the
// run of 1-bits from bit 5 down.
int Utf8Continuations(uint8_t lead) {
  // 0xC3 gives 1, 0xE3 gives 2 and 0xF0 gives 3.
  int count = 1;
  for (uint32_t bit = 0x20; bit && (lead & bit); bit >>= 1) ++count;
  return count;
}

// The JIS code of a unit, '?' when it has none.
uint16_t JisCode(char16_t unit) {
  int32_t code = zslWideToJIS(unit);
  return code < 0 ? '?' : static_cast<uint16_t>(code);
}

// The first pass, without an output buffer, returns the units needed, and the second writes them.
// Writing starts at the front of the buffer, so earlier text is overwritten.
void DecodeShiftJis(EWideString& text, const char* in, uint32_t n) {
  int32_t length = static_cast<int32_t>(n);
  int32_t count = zslConvertSJISToWide(in, length, nullptr, 0);
  char16_t* out = text.GetBuffer(static_cast<uint32_t>(count));
  int32_t written = zslConvertSJISToWide(in, length, out, count);
  text.ReleaseBuffer(written);
}

void DecodeUtf8(EWideString& text, const char* in, uint32_t n) {
  int32_t length = static_cast<int32_t>(n);
  // This converter takes its output before its input, unlike the Shift-JIS and EUC ones.
  int32_t count = zslConvertUTF8ToWide(nullptr, 0, in, length);
  uint32_t start = text.GetLength();
  char16_t* out = text.GetBuffer(start + static_cast<uint32_t>(count));
  int32_t written = zslConvertUTF8ToWide(out + start, count, in, length);
  text.ReleaseBuffer(static_cast<int32_t>(start + static_cast<uint32_t>(written)));
}

void DecodeEucJp(EWideString& text, const char* in, uint32_t n) {
  int32_t length = static_cast<int32_t>(n);
  int32_t count = zslConvertEUCToWide(in, length, nullptr, 0);
  uint32_t start = text.GetLength();
  char16_t* out = text.GetBuffer(start + static_cast<uint32_t>(count));
  int32_t written = zslConvertEUCToWide(in, length, out + start, count);
  text.ReleaseBuffer(static_cast<int32_t>(start + static_cast<uint32_t>(written)));
}

void DecodeIso2022Jp(EWideString& text, const uint8_t* in, uint32_t n) {
  // Every character takes at least one byte.
  uint32_t start = text.GetLength();
  char16_t* out = text.GetBuffer(start + n) + start;
  uint32_t count = 0;
  bool doubleByte = false;
  for (uint32_t i = 0; i < n;) {
    // An ESC that starts none of the known sequences, or has fewer than two bytes after it, is
    // handled as data: one character in single-byte mode, the first half of a pair in double-byte
    // mode.
    if (in[i] == kEsc && n - i >= 3) {
      const JisEscape* found = nullptr;
      for (const JisEscape& e : kJisEscapes) {
        if (memcmp(in + i, e.bytes, 3) == 0) found = &e;
      }
      if (found) {
        doubleByte = found->doubleByte;
        i += 3;
        continue;
      }
    }
    if (!doubleByte) {
      out[count++] = in[i++];
      continue;
    }
    if (n - i < 2) {  // half a character at the end
      out[count++] = '?';
      break;
    }
    uint8_t b = in[i];
    uint8_t c = in[i + 1];
    i += 2;
    if (b == 0 && c < 0x80) {
      out[count++] = c;
    } else {
      int32_t unit = zslJISToWide(static_cast<uint16_t>(b << 8 | c));
      out[count++] = unit < 0 ? u'?' : static_cast<char16_t>(unit);
    }
  }
  text.ReleaseBuffer(static_cast<int32_t>(start + count));
}

void DecodeUtf16(EWideString& text, const uint8_t* in, uint32_t n) {
  uint32_t count = n / 2;  // an odd last byte is dropped
  char16_t* out = text.GetBuffer(count);
  // Low byte first: 0x42 0x30 becomes 0x3042. A leading byte order mark is kept as a character.
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<char16_t>(in[2 * i] | in[2 * i + 1] << 8);
  text.ReleaseBuffer(static_cast<int32_t>(count));
}

// Collects encoded bytes and stores them into the string at the end.
class ByteSink {
 public:
  // The string's length is only right once the destructor has run, so the string must not be read
  // while the sink lives.
  ByteSink(EString& bytes, uint32_t reserve) : m_bytes(bytes) { m_pOut = bytes.GetBuffer(reserve); m_nRoom = reserve; }
  ~ByteSink() { m_bytes.ReleaseBuffer(static_cast<int32_t>(m_nCount)); }
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  void Put(uint32_t byte) {
    if (m_nCount == m_nRoom) {
      // The added 16 lets even a room of 0 grow; 8 becomes 28.
      m_nRoom = m_nRoom + m_nRoom / 2 + 16;
      // The length is set first so that the bytes so far belong to the string when it gets the
      // larger buffer.
      m_bytes.ReleaseBuffer(static_cast<int32_t>(m_nCount));
      m_pOut = m_bytes.GetBuffer(m_nRoom);
    }
    m_pOut[m_nCount++] = static_cast<char>(byte);
  }
  void Put(const uint8_t* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) Put(bytes[i]);
  }

 private:
  EString& m_bytes;
  char* m_pOut;
  uint32_t m_nRoom;
  uint32_t m_nCount = 0;
};

void EncodeShiftJis(EString& bytes, const char16_t* text, uint32_t length) {
  int32_t n = static_cast<int32_t>(length);
  int32_t count = zslConvertWideToSJIS(text, n, nullptr, 0);
  char* out = bytes.GetBuffer(static_cast<uint32_t>(count));
  int32_t written = zslConvertWideToSJIS(text, n, out, count);
  bytes.ReleaseBuffer(written);
}

void EncodeUtf8(EString& bytes, const char16_t* text, uint32_t length) {
  int32_t n = static_cast<int32_t>(length);
  int32_t count = zslConvertWideToUTF8(text, n, nullptr, 0);
  char* out = bytes.GetBuffer(static_cast<uint32_t>(count));
  int32_t written = zslConvertWideToUTF8(text, n, out, count);
  bytes.ReleaseBuffer(written);
}

void EncodeIso2022Jp(EString& bytes, const char16_t* text, uint32_t length) {
  ByteSink sink(bytes, length + length / 2 + 8);
  bool doubleByte = false;
  for (uint32_t i = 0; i < length; ++i) {
    uint16_t code = JisCode(text[i]);
    if (code > 0xFF) {
      // Escapes are written only when the mode changes. For 'A', U+3042, 'B' the output is 41, 1B
      // 24 42, 24 22, 1B 28 42, 42.
      if (!doubleByte) sink.Put(kEnterDoubleByte, 3);
      doubleByte = true;
      sink.Put(code >> 8);
      sink.Put(code & 0xFF);
      continue;
    }
    if (doubleByte) sink.Put(kReturnToAscii, 3);
    doubleByte = false;
    sink.Put(code);
  }
  // Text that ends in double-byte mode is closed, so whatever is appended later starts in ASCII.
  if (doubleByte) sink.Put(kReturnToAscii, 3);
}

void EncodeEucJp(EString& bytes, const char16_t* text, uint32_t length) {
  // No unit takes more than two bytes, so this room is enough from the start.
  ByteSink sink(bytes, length * 2);
  for (uint32_t i = 0; i < length; ++i) {
    uint16_t code = JisCode(text[i]);
    if (code > 0xFF) {
      // EUC-JP marks both bytes of a pair with the high bit: 0x2422 becomes 0xA4 0xA2.
      code |= 0x8080;
      sink.Put(code >> 8);
      sink.Put(code & 0xFF);
    } else if (code >= 0xA1 && code <= 0xDF) {
      // 0x8E announces one half-width katakana byte.
      sink.Put(0x8E);
      sink.Put(code);
    } else {
      sink.Put(code);
    }
  }
}

void EncodeUtf16(EString& bytes, const char16_t* text, uint32_t length) {
  if (length > UINT32_MAX / 4) length = UINT32_MAX / 4;  // beyond any string's range
  char* out = bytes.GetBuffer(length * 2);
  for (uint32_t i = 0; i < length; ++i) {
    out[2 * i] = static_cast<char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  bytes.ReleaseBuffer(static_cast<int32_t>(length * 2));
}

}  // namespace

int32_t zslGetEncodingIndex(const char* name) {
  if (!name) return ZSL_ENCODING_SHIFT_JIS;
  for (int32_t kind = 0; kind < kEncodingCount; ++kind) {
    if (EqualsNoCase(name, kEncodingNames[kind])) return kind;
  }
  return ZSL_ENCODING_SHIFT_JIS;
}

const char* zslGetEncodingName(int32_t kind) {
  // Kind 4 has no name here: the writers that label their output never
  // label it UTF-16.
  return kind >= 0 && kind < ZSL_ENCODING_UTF16 ? kEncodingNames[kind] : nullptr;
}

const char* zslDecodeText(EWideString& text, const void* bytes, uint32_t n, int32_t kind) {
  if (kind < 0 || kind >= kEncodingCount) return kInvalidEncoding;
  static const char kNone[1] = {0};
  // Null input counts as zero bytes whatever n says, and the helpers still get a valid pointer.
  const char* in = bytes ? static_cast<const char*>(bytes) : kNone;
  if (!bytes) n = 0;
  // The converters count in 32-bit signed lengths.
  if (n > INT32_MAX / 2) n = INT32_MAX / 2;
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(in);
  switch (kind) {
    case ZSL_ENCODING_SHIFT_JIS: DecodeShiftJis(text, in, n); break;
    case ZSL_ENCODING_UTF8: DecodeUtf8(text, in, n); break;
    case ZSL_ENCODING_ISO_2022_JP: DecodeIso2022Jp(text, raw, n); break;
    case ZSL_ENCODING_EUC_JP: DecodeEucJp(text, in, n); break;
    default: DecodeUtf16(text, raw, n); break;
  }
  return nullptr;
}

const char* zslDecodeText(EWideString& text, const EString& bytes, int32_t kind) {
  return zslDecodeText(text, bytes.GetString(), bytes.GetLength(), kind);
}

const char* zslEncodeText(EString& bytes, const char16_t* text, uint32_t length, int32_t kind) {
  if (kind < 0 || kind >= kEncodingCount) return kInvalidEncoding;
  static const char16_t kNone[1] = {0};
  if (!text) {
    text = kNone;
    length = 0;
  }
  // UTF-8 takes up to three bytes a unit; with at most 536,870,911 units its count still fits
  // int32_t.
  if (length > INT32_MAX / 4) length = INT32_MAX / 4;
  switch (kind) {
    case ZSL_ENCODING_SHIFT_JIS: EncodeShiftJis(bytes, text, length); break;
    case ZSL_ENCODING_UTF8: EncodeUtf8(bytes, text, length); break;
    case ZSL_ENCODING_ISO_2022_JP: EncodeIso2022Jp(bytes, text, length); break;
    case ZSL_ENCODING_EUC_JP: EncodeEucJp(bytes, text, length); break;
    default: EncodeUtf16(bytes, text, length); break;
  }
  return nullptr;
}

const char* zslEncodeText(EString& bytes, const EWideString& text, int32_t kind) {
  return zslEncodeText(bytes, text.GetString(), text.GetLength(), kind);
}

const char* zslEncodeText(EStreamBuffer& bytes, const char16_t* text, uint32_t length, int32_t kind) {
  if (kind < 0 || kind >= kEncodingCount) return kInvalidEncoding;
  if (!text) length = 0;
  if (length > INT32_MAX / 4) length = INT32_MAX / 4;
  // The kind is checked before this, so an unknown kind is refused even with empty text.
  if (length == 0) return nullptr;
  // Shift-JIS and UTF-8 are converted straight into the buffer: counted
  // first, then written in place.
  int32_t (*convert)(const char16_t*, int32_t, char*, int32_t) = nullptr;
  if (kind == ZSL_ENCODING_SHIFT_JIS) convert = zslConvertWideToSJIS;
  if (kind == ZSL_ENCODING_UTF8) convert = zslConvertWideToUTF8;
  if (!convert) {
    EString encoded;
    // The result can be dropped because the kind was checked above.
    zslEncodeText(encoded, text, length, kind);
    bytes.Write(encoded.GetString(), encoded.GetLength());
    return nullptr;
  }
  int32_t n = static_cast<int32_t>(length);
  int32_t count = convert(text, n, nullptr, 0);
  if (count <= 0) return nullptr;
  uint8_t* out = bytes.PutBuffer(static_cast<uint32_t>(count));
  // The count flushed is the one the second pass reports, not the estimate.
  bytes.Flush(static_cast<uint32_t>(convert(text, n, reinterpret_cast<char*>(out), count)));
  return nullptr;
}

// Candidates are struck out byte by byte while more than one is left:
// - a byte from 0x80 up rules out ISO-2022-JP, and EUC-JP unless it is
//   0xA0 or above (or the single-shift bytes 0x8E, 0x8F), which opens or
//   closes an EUC pair;
// - Shift-JIS: a trail byte above 0xFC, or a byte from 0xF0 up where a lead
//   byte could stand, rules it out; 0x80-0x9F and 0xE0 up are lead bytes;
// - UTF-8: a lead byte announces its continuation bytes;
// - a byte below 0x80 rules out whatever still expected a second byte: a
//   Shift-JIS trail (only below 0x40), an EUC pair, UTF-8 continuations.
int32_t DetectEncoding(const void* bytes, uint32_t n) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  if (!in) n = 0;
  bool shiftJis = true, utf8 = true, iso2022 = true, eucJp = true;
  bool shiftJisLead = false, eucPair = false, escapeSeen = false;
  int utf8Expected = 0;
  // The bools add up as integers; once one candidate is left, the remaining bytes are not read. E3
  // 81 82 0A ends as UTF-8: 0x81 strikes out EUC-JP, and 0x0A strikes out Shift-JIS because 0x82
  // looked like a lead byte.
  for (uint32_t i = 0; i < n && shiftJis + utf8 + iso2022 + eucJp > 1; ++i) {
    uint8_t b = in[i];
    if (b >= 0x80) {
      iso2022 = false;
      if (b < 0xA0 && b != 0x8E && b != 0x8F) {
        eucJp = false;
      } else {
        eucPair = !eucPair;
      }
      // A pending trail is settled before the lead tests, so a trail byte such as 0xE0 is not
      // taken for a new lead.
      if (shiftJisLead) {
        if (b > 0xFC) shiftJis = false;
        shiftJisLead = false;
      } else if (b >= 0xF0) {
        shiftJis = false;
      } else if (b <= 0x9F || b >= 0xE0) {
        // Bytes 0xA0 to 0xDF do not get here: they stand alone and leave no trail pending.
        shiftJisLead = true;
      }
      utf8Expected = utf8Expected == 0 ? Utf8Continuations(b) : utf8Expected - 1;
      continue;
    }
    if (shiftJisLead && b < 0x40) shiftJis = false;
    if (eucPair) eucJp = false;
    // utf8Expected is not cleared with the other two below: where it is not 0, UTF-8 is already
    // out.
    if (utf8Expected) utf8 = false;
    // The sequence strikes out no other candidate, so it is only remembered. The length test keeps
    // the two bytes read ahead inside the input.
    if (iso2022 && b == kEsc && n - i >= 3 && in[i + 1] == '$' && in[i + 2] == 'B') escapeSeen = true;
    shiftJisLead = false;
    eucPair = false;
  }
  // Text wholly below 0x80 leaves the other candidates standing too, so the escape has to decide
  // first.
  if (iso2022 && escapeSeen) return ZSL_ENCODING_ISO_2022_JP;
  // Ties are settled by order: with all three left Shift-JIS wins, otherwise EUC-JP goes before
  // Shift-JIS and Shift-JIS before UTF-8. A4 A2 0A leaves Shift-JIS and EUC-JP, and the answer is
  // EUC-JP.
  if (shiftJis && utf8 && eucJp) return ZSL_ENCODING_SHIFT_JIS;
  if (eucJp) return ZSL_ENCODING_EUC_JP;
  if (shiftJis) return ZSL_ENCODING_SHIFT_JIS;
  if (utf8) return ZSL_ENCODING_UTF8;
  return -1;
}

int32_t DetectEncoding(const EString& bytes) { return DetectEncoding(bytes.GetString(), bytes.GetLength()); }
