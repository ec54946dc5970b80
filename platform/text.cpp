#include "platform/text.h"

#include <iconv.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

std::atomic<const AnsiCodePage*> g_codePage{nullptr};

// Fallback converter over the C library's CP932 tables.
std::u16string IconvAnsiToWide(const char* text, size_t length) {
  std::u16string out;
  iconv_t cd = iconv_open("UTF-16LE", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (size_t i = 0; i < length; ++i) out.push_back(static_cast<unsigned char>(text[i]));
    return out;
  }
  char* in = const_cast<char*>(text);
  size_t inLeft = length;
  while (inLeft > 0) {
    char16_t buffer[256];
    char* o = reinterpret_cast<char*>(buffer);
    size_t outLeft = sizeof(buffer);
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    out.append(buffer, (sizeof(buffer) - outLeft) / 2);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out.push_back(u'\xFFFD');
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

std::string IconvWideToAnsi(const char16_t* text, size_t length) {
  std::string out;
  iconv_t cd = iconv_open("CP932", "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (size_t i = 0; i < length; ++i) out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    return out;
  }
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text));
  size_t inLeft = length * 2;
  while (inLeft > 0) {
    char buffer[512];
    char* o = buffer;
    size_t outLeft = sizeof(buffer);
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    out.append(buffer, sizeof(buffer) - outLeft);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out.push_back('?');
      in += 2;
      inLeft = inLeft >= 2 ? inLeft - 2 : 0;
    }
  }
  iconv_close(cd);
  return out;
}

size_t Length(const char* text, size_t length) { return length == std::string::npos ? strlen(text) : length; }
size_t Length(const char16_t* text, size_t length) {
  if (length != std::u16string::npos) return length;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

void InstallAnsiCodePage(const AnsiCodePage* codePage) { g_codePage.store(codePage); }

std::u16string AnsiToWide(const char* text, size_t length) {
  if (!text) return {};
  length = Length(text, length);
  const AnsiCodePage* cp = g_codePage.load();
  if (!cp) return IconvAnsiToWide(text, length);
  std::u16string out(cp->ansiToWide(text, length, nullptr, 0), u'\0');
  out.resize(cp->ansiToWide(text, length, out.data(), out.size()));
  return out;
}

std::string WideToAnsi(const char16_t* text, size_t length) {
  if (!text) return {};
  length = Length(text, length);
  const AnsiCodePage* cp = g_codePage.load();
  if (!cp) return IconvWideToAnsi(text, length);
  std::string out(cp->wideToAnsi(text, length, nullptr, 0), '\0');
  out.resize(cp->wideToAnsi(text, length, out.data(), out.size()));
  return out;
}

bool IsAnsiLeadByte(unsigned char byte) {
  const AnsiCodePage* cp = g_codePage.load();
  if (cp) return cp->isLeadByte(byte);
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  if (!text) return out;
  length = Length(text, length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const char* text, size_t length) {
  std::u16string out;
  if (!text) return out;
  length = Length(text, length);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < length) {
    uint32_t c = s[i];
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra == 0) {
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    bool ok = extra > 0 && i + static_cast<size_t>(extra) <= length - 1;
    uint32_t v = ok ? (c & (0x3Fu >> extra)) : 0;
    for (int k = 1; ok && k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else v = (v << 6) | (s[i + k] & 0x3F);
    }
    if (!ok || v < kMin[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
      out.push_back(u'\xFFFD');
      ++i;
      continue;
    }
    i += static_cast<size_t>(extra) + 1;
    if (v >= 0x10000) {
      v -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(v));
    }
  }
  return out;
}

std::string AnsiToUtf8(const char* text, size_t length) {
  std::u16string wide = AnsiToWide(text, length);
  return Utf16ToUtf8(wide.data(), wide.size());
}

std::string Utf8ToAnsi(const char* text, size_t length) {
  std::u16string wide = Utf8ToUtf16(text, length);
  return WideToAnsi(wide.data(), wide.size());
}

}  // namespace platform
