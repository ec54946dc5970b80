/*
 * Checks names byte by byte as Shift-JIS text and makes UTF-8 text printable. EntryNameFault stops
 * at the first fault and returns a constant string the caller must not free; IsSafeEntryName only
 * asks whether there was one.
 */
#include "patch/entry_name.h"

#include <cstdint>

#include "platform/codepage_932.h"
#include "zsl/e_string.h"

const char* EntryNameFault(const char* name) {
  if (!name || !*name) return "the name is empty";
  if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) return "the name is \".\" or \"..\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    // Lead bytes are tested first so that the pair is consumed whole: 0x83 0x5C is looked up as
    // 0x835C and never reaches the separator test.
    if (platform::IsSjisLeadByte(*p)) {
      unsigned char trail = p[1];
      if (!trail) return "the name ends in the first byte of a double-byte character";
      uint16_t code = static_cast<uint16_t>(*p << 8 | trail);
      if (trail < 0x40 || trail == 0x7F || trail > 0xFC || platform::ConvertSjisToUnicode(code) == '?')
        return "the name holds a byte sequence that is no code-page-932 character";
      ++p;  // a trail byte may equal '\', but it is not one
      continue;
    }
    if (*p == '\\' || *p == '/') return "the name holds a path separator";
    if (*p == ':') return "the name holds ':' (a drive or a stream)";
    if (*p < 0x20) return "the name holds a control character";
    // The converter's '?' means no character here; the 0x80 bound lets a real '?' pass.
    if (*p >= 0x80 && platform::ConvertSjisToUnicode(*p) == '?')
      return "the name holds a byte that is no code-page-932 character";
  }
  return nullptr;
}

bool IsSafeEntryName(const char* name) { return EntryNameFault(name) == nullptr; }

bool SameEntryName(const char* a, const char* b) { return EString::CompareTextNoCase(a, b) == 0; }

// A backslash already in the text is copied unchanged, so the result is for reading and cannot be
// turned back.
std::string PrintableText(const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // At the end of the text next is 0, so a final 0xC2 is copied as it is.
    unsigned char next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // U+0080 to U+009F: C1 controls (a lone 0x9B is a CSI in some terminals).
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 15];
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
