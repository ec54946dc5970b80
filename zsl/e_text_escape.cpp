/*
 * Rewrites wide text to and from two escaped forms, backslash escapes and markup entities. The
 * decoders work inside the string's own buffer, the write index never passing the read index,
 * while the encoders build a new string and move it in at the end. Entity encoding runs in two
 * passes that must agree: zslEntitiesLength sizes the buffer and zslWriteEntities fills it, both
 * relying on NeedsEntity and EntityName.
 */
#include "zsl/e_text_escape.h"

#include <cstring>
#include <utility>

#include "platform/process.h"

namespace {

// Backslash letters and the characters they stand for.
struct EscapeLetter {
  char16_t letter;
  char16_t character;
};
constexpr EscapeLetter kDecodedLetters[] = {
    {'n', 0x0A}, {'r', 0x0D}, {'t', 0x09}, {'v', 0x0B}, {'b', 0x08}, {'a', 0x07}, {'f', 0x0C},
};
// Other characters below 0x20, such as 0x0B, are written in hexadecimal even where the decoder
// also knows a letter.
constexpr EscapeLetter kEncodedLetters[] = {
    {'"', '"'}, {'\'', '\''}, {'n', 0x0A}, {'r', 0x0D}, {'t', 0x09}, {'\\', '\\'},
};

struct Entity {
  const char16_t* name;
  char16_t character;
};
// Encoding looks up names only above 0x20, so a space is written as a number and never as nbsp.
constexpr Entity kEntities[] = {
    {u"lt", '<'}, {u"gt", '>'}, {u"quot", '"'}, {u"amp", '&'}, {u"nbsp", ' '},
};

const char16_t kHexDigits[] = u"0123456789ABCDEF";

bool IsOctalDigit(char16_t c) { return c >= '0' && c <= '7'; }
bool IsDecimalDigit(char16_t c) { return c >= '0' && c <= '9'; }

// An empty string with room for n characters.
EWideString Reserved(uint32_t n) {
  EWideString s;
  s.GetBuffer(n);
  s.ReleaseBuffer(0);
  return s;
}

bool NameEquals(const char16_t* text, uint32_t length, const char16_t* name) {
  uint32_t i = 0;
  for (; i < length; ++i) {
    // A 0 in the text must not match the name's terminator and read on.
    if (name[i] == 0 || text[i] != name[i]) return false;
  }
  return name[i] == 0;
}

}  // namespace

ZSLResult DecodeEscapes(EWideString& text) {
  uint32_t length = text.GetLength();
  if (length == 0) return ZSL_SUCCESS;
  // The result is never longer than the text, so it is written over it.
  char16_t* s = text.GetBuffer(length);
  uint32_t out = 0;
  for (uint32_t i = 0; i < length;) {
    char16_t c = s[i++];
    if (c != '\\') {
      s[out++] = c;
      continue;
    }
    if (i == length) break;  // a backslash at the end is dropped
    char16_t d = s[i++];
    if (d == 'x') {
      uint32_t value = 0;
      // At most three hexadecimal digits are taken: \x0414 gives 0x041 and then a plain 4. With no
      // digit the result is character 0.
      for (int n = 0; n < 3 && i < length && EWideString::HexDigitValue(s[i]) >= 0; ++n) {
        value = value * 16 + static_cast<uint32_t>(EWideString::HexDigitValue(s[i++]));
      }
      s[out++] = static_cast<char16_t>(value);
    } else if (IsOctalDigit(d)) {
      uint32_t value = d - '0';
      // The first octal digit is already in value: \101 gives 65.
      for (int n = 1; n < 3 && i < length && IsOctalDigit(s[i]); ++n) value = value * 8 + (s[i++] - '0');
      s[out++] = static_cast<char16_t>(value);
    } else {
      char16_t decoded = d;  // any other character stands for itself
      for (const EscapeLetter& e : kDecodedLetters) {
        if (e.letter == d) decoded = e.character;
      }
      s[out++] = decoded;
    }
  }
  text.ReleaseBuffer(static_cast<int32_t>(out));
  return ZSL_SUCCESS;
}

ZSLResult EncodeEscapes(EWideString& text) {
  uint32_t length = text.GetLength();
  const char16_t* s = text.GetString();
  EWideString out = Reserved(length + length / 4 + 8);
  for (uint32_t i = 0; i < length; ++i) {
    char16_t c = s[i];
    const EscapeLetter* letter = nullptr;
    for (const EscapeLetter& e : kEncodedLetters) {
      if (e.character == c) letter = &e;
    }
    if (letter) {
      out += u'\\';
      out += letter->letter;
    } else if (c < 0x20) {
      out += u'\\';
      out += u'x';
      // The decoder takes up to three digits, so a hex digit that follows needs a padded escape:
      // 0x01 before A becomes \x001A, whereas \x01A would be read as 0x1A.
      if (i + 1 < length && EWideString::HexDigitValue(s[i + 1]) >= 0) out += u'0';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    } else {
      out += c;
    }
  }
  // s points into text, so text is replaced only after the loop.
  text = std::move(out);
  return ZSL_SUCCESS;
}

ZSLResult DecodeEntities(EWideString& text) {
  uint32_t length = text.GetLength();
  if (length == 0) return ZSL_SUCCESS;
  // Every entity is longer than its character: written over the text.
  char16_t* s = text.GetBuffer(length);
  uint32_t out = 0;
  uint32_t semicolon = 0;  // the next ';' at or after the scan, or length
  for (uint32_t i = 0; i < length;) {
    char16_t c = s[i];
    if (c != '&') {
      s[out++] = s[i++];
      continue;
    }
    // A ';' once found is reused until the scan passes it, so repeated '&' do not search the same
    // stretch again. In "&a &lt;" the first '&' stays, and the second uses the same ';' and gives
    // '<'.
    if (semicolon <= i) {
      semicolon = i + 1;
      while (semicolon < length && s[semicolon] != ';') ++semicolon;
    }
    if (semicolon >= length) {  // no ';' after it: the rest stays
      while (i < length) s[out++] = s[i++];
      break;
    }
    // Blanks around the name are skipped, so "& lt ;" also gives '<'.
    uint32_t begin = i + 1;
    uint32_t end = semicolon;
    while (begin < end && s[begin] <= 0x20) ++begin;
    while (end > begin && s[end - 1] <= 0x20) --end;
    bool known = false;
    char16_t decoded = 0;
    if (begin < end && s[begin] == '#') {
      uint32_t value = 0;
      // The mask keeps the low 16 bits at each digit, so a long number cannot overflow: 65601
      // gives 65.
      for (uint32_t k = begin + 1; k < end && IsDecimalDigit(s[k]); ++k) value = (value * 10 + (s[k] - '0')) & 0xFFFF;
      decoded = static_cast<char16_t>(value);
      known = true;
    } else {
      for (const Entity& e : kEntities) {
        if (NameEquals(s + begin, end - begin, e.name)) {
          decoded = e.character;
          known = true;
        }
      }
    }
    if (known) {
      s[out++] = decoded;
      // The scan goes on after the ';', so a decoded '&' is not decoded again: "&amp;lt;" gives
      // "&lt;".
      i = semicolon + 1;
    } else {
      s[out++] = s[i++];  // the '&' stays; what follows is read on
    }
  }
  text.ReleaseBuffer(static_cast<int32_t>(out));
  return ZSL_SUCCESS;
}

namespace {

// Characters below 0x40 that the entity writer replaces: all up to 0x20,
// '"', '&', '<' and '>'.
constexpr uint64_t kEscapedBelow40 = 0x1FFFFFFFFull | 1ull << '"' | 1ull << '&' | 1ull << '<' | 1ull << '>';

// The range test must come first, since a shift by 64 or more is undefined.
bool NeedsEntity(char16_t c) { return c < 0x40 && (kEscapedBelow40 >> c & 1); }

// The entity name of a character above 0x20, or null.
const char16_t* EntityName(char16_t c) {
  for (const Entity& e : kEntities) {
    if (e.character == c) return e.name;
  }
  return nullptr;
}

}  // namespace

// Must count exactly what zslWriteEntities writes. For "a<\nb" with indent 2 that is 4 units, plus
// 3 for '<', 4 for the newline's number and 4 for the line break and tabs: 15.
uint64_t zslEntitiesLength(const char16_t* text, uint32_t n, int32_t indent) {
  uint64_t total = n;
  for (uint32_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    if (!NeedsEntity(c)) continue;
    if (c > 0x20) {
      const char16_t* name = EntityName(c);
      uint32_t length = 0;
      while (name[length]) ++length;
      total += length + 1;  // '&' name ';' in place of the character
      continue;
    }
    total += c < 10 ? 3 : 4;  // "&#" digits ';'
    // A newline is followed by a real line break and tabs only when more text comes after it; a
    // negative indent turns them off.
    if (c == '\n' && i + 1 < n && indent >= 0) total += 2 + static_cast<uint32_t>(indent);
  }
  return total;
}

char16_t* zslWriteEntities(char16_t* out, const char16_t* text, uint32_t n, int32_t indent) {
  for (uint32_t i = 0; i < n;) {
    uint32_t start = i;
    while (i < n && !NeedsEntity(text[i])) ++i;
    if (i > start) {
      memcpy(out, text + start, (i - start) * sizeof(char16_t));
      out += i - start;
      if (i == n) break;
    }
    char16_t c = text[i++];
    *out++ = u'&';
    if (c > 0x20) {
      for (const char16_t* name = EntityName(c); *name; ++name) *out++ = *name;
      *out++ = u';';
      continue;
    }
    *out++ = u'#';
    // c is at most 32 here, so two digits are enough.
    if (c >= 10) *out++ = static_cast<char16_t>('0' + c / 10);
    *out++ = static_cast<char16_t>('0' + c % 10);
    *out++ = u';';
    if (c == '\n' && i < n && indent >= 0) {
      *out++ = u'\r';
      *out++ = u'\n';
      for (int32_t t = 0; t < indent; ++t) *out++ = u'\t';
    }
  }
  return out;
}

ZSLResult zslEncodeEntities(EWideString& output, const char16_t* text, int32_t indent, int32_t length) {
  uint32_t n = 0;
  if (text) {
    // A negative length means the text ends at its first 0; with a given length, zeros inside are
    // written as numbers.
    if (length >= 0) {
      n = static_cast<uint32_t>(length);
    } else {
      while (text[n]) ++n;
    }
  }
  uint64_t units = zslEntitiesLength(text, n, indent);
  // Beyond any string's range: the ending of a string grown that far.
  if (units >= UINT32_MAX / 2) platform::FatalExit("EGenString::ReserveBuffer: 文字列のメモリを確保できません。", 3);
  EWideString out = Reserved(static_cast<uint32_t>(units > n + 16 ? units : n + 16));
  char16_t* at = out.GetBuffer(static_cast<uint32_t>(units));
  out.ReleaseBuffer(static_cast<int32_t>(zslWriteEntities(at, text, n, indent) - at));
  // The output is replaced only now, so text may point into it.
  output = std::move(out);
  return ZSL_SUCCESS;
}
