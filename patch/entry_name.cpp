#include "patch/entry_name.h"

#include <cstdint>

#include "platform/codepage_932.h"

const char* EntryNameFault(const char* name) {
  if (!name || !*name) return "the name is empty";
  if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) return "the name is \".\" or \"..\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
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
    if (*p >= 0x80 && platform::ConvertSjisToUnicode(*p) == '?')
      return "the name holds a byte that is no code-page-932 character";
  }
  return nullptr;
}

bool IsSafeEntryName(const char* name) { return EntryNameFault(name) == nullptr; }
