// LString: cutting, searching, trimming, case, splitting and the code
// conversions (UTF-8, UTF-16, UTF-32, code page 932).
//
// UTF-8 here is the lenient form of the language: the encoder writes any
// code point up to 31 bits (lead bytes C0, E0, F0, F8, FC), the decoder
// takes a lead byte's count of continuation bytes from its 1 bits below
// bit 6 without testing the continuation bytes' top bits, so every byte
// sequence decodes. FE and FF, which no encoder writes, stand for
// themselves (U+00FE, U+00FF) and take no continuation byte.
#include "vantor/vantor_string.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage_932.h"

namespace Vantor {

namespace {

// Counts the units before the terminating zero. It does not test for null, so its callers Find,
// Split and ReplaceWithPeriod turn a null text away first.
size_t Length16(const char16_t* text) {
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

inline bool IsTrimSpace(char16_t c) { return c <= 0x20; }

// Continuation bytes that follow a byte of 0x80 or more: 1 plus the 1 bits
// counted from bit 5 downwards; FE and FF none.
inline int TrailCount(uint8_t lead) {
  if (lead >= 0xFE) return 0;
  // Bit 6 is not looked at, so a byte of 0x80 to 0xBF gets a count as well. 0xE3 has bit 5 set and
  // bit 4 clear, which gives 2; 0xBF has bits 5 to 1 set, which gives 6, the largest result.
  // FromUTF8 shifts by 6 - n and relies on that limit.
  int n = 1;
  for (int bit = 5; bit >= 1 && (lead >> bit & 1); bit--) n++;
  return n;
}

inline void AppendUtf16(std::u16string& out, uint32_t code) {
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
  } else {
    // 0xD7C0 is 0xD800 less 0x40, so the 0x10000 offset is taken out in the same addition. U+1F600
    // gives 0x7D + 0xD7C0 = 0xD83D, then 0x200 | 0xDC00 = 0xDE00.
    out.push_back(static_cast<char16_t>((code >> 10) + 0xD7C0));
    out.push_back(static_cast<char16_t>((code & 0x3FF) | 0xDC00));
  }
}

}  // namespace

LString::LString(const char16_t* text) {
  if (text) assign(text);
}

LString::LString(const char16_t* text, size_t length) {
  if (text && length) assign(text, length);
}

LString::LString(const char* text) {
  // FromMultiByte ends with OnModified, but during construction that virtual call reaches
  // LString's own empty version and not one of a derived class.
  if (text) FromMultiByte(text, std::strlen(text));
}

LString::LString(const char* text, size_t length) {
  if (text && length) FromMultiByte(text, length);
}

LString::LString(const std::string& text) { FromMultiByte(text); }

LString::LString(int64_t value, int32_t prec, int32_t radix) { IntegerOf(value, prec, radix); }

LString::LString(double value, int32_t prec, bool exponent) { NumberOf(value, prec, exponent); }

LString LString::Left(uint32_t count) const { return LString(substr(0, std::min<size_t>(count, size()))); }

LString LString::Right(uint32_t count) const {
  size_t n = std::min<size_t>(count, size());
  return LString(substr(size() - n));
}

LString LString::Middle(uint32_t first, uint32_t count) const {
  // Has to come before the subtraction below, which would wrap for a first beyond the end, and
  // before substr, which throws there. For "abcde", first 3 and count 10, the length is min(10, 2)
  // and the result "de".
  if (first >= size()) return LString();
  return LString(substr(first, std::min<size_t>(count, size() - first)));
}

LString& LString::Chop(uint32_t count) {
  // The clamp keeps the subtraction from wrapping: a count above the length empties the text. The
  // hook runs even if nothing was cut.
  resize(size() - std::min<size_t>(count, size()));
  OnModified();
  return *this;
}

int32_t LString::Find(const char16_t* text, uint32_t first) const {
  if (!text || !*text) return -1;
  size_t m = Length16(text), n = size();
  // Without this test n - m below would wrap. With 5 units and a text of 2 the last possible start
  // is 3, so a first of 4 returns -1 without a search.
  if (m > n) return -1;
  size_t start = std::min<size_t>(first, n);
  if (start > n - m) return -1;
  size_t found = find(text, start, m);
  return found == npos ? -1 : static_cast<int32_t>(found);
}

LString& LString::TrimRight() {
  size_t n = size();
  while (n > 0 && IsTrimSpace((*this)[n - 1])) n--;
  resize(n);
  OnModified();
  return *this;
}

LString LString::GetTrimRight() const {
  size_t n = size();
  while (n > 0 && IsTrimSpace((*this)[n - 1])) n--;
  return LString(substr(0, n));
}

LString LString::GetTrimLeft() const {
  size_t i = 0;
  while (i < size() && IsTrimSpace((*this)[i])) i++;
  if (i == size()) return LString();
  return Middle(static_cast<uint32_t>(i), static_cast<uint32_t>(size() - i));
}

LString LString::GetTrim() const {
  LString result = GetTrimLeft();
  result.TrimRight();
  return result;
}

LString& LString::MakeUpper() {
  for (char16_t& c : *this)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
  return *this;
}

LString& LString::MakeLower() {
  for (char16_t& c : *this)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
  return *this;
}

LString LString::GetUpper() const {
  LString copy(*this);
  return copy.MakeUpper();
}

LString LString::GetLower() const {
  LString copy(*this);
  return copy.MakeLower();
}

LString LString::GetReverse() const {
  std::vector<uint32_t> codes;
  // Reversing the units directly would turn D83D DE00 into DE00 D83D, which is no pair. As a code
  // point the pair moves as one value, and FromUTF32 splits it again in the right order.
  ToUTF32(codes);
  std::reverse(codes.begin(), codes.end());
  LString result;
  result.FromUTF32(codes);
  return result;
}

LString LString::Repeat(int32_t n) const {
  // Doubling: the piece is appended for each bit of |n|.
  uint32_t k = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  LString piece = n < 0 ? GetReverse() : *this;
  LString result;
  // At each turn piece holds the text "bit" times. For n = 5 (binary 101) it is appended at 1,
  // skipped at 2 and appended at 4. For n = 0 the loop does not run and the result is empty.
  for (uint32_t bit = 1; k != 0; bit <<= 1) {
    if (k & bit) {
      result.append(piece);
      k &= ~bit;
    }
    // Leaving here, once the highest bit is done, saves a last doubling whose result would go
    // unused.
    if (k == 0) break;
    piece.append(piece);
  }
  return result;
}

void LString::Split(std::vector<LString>& out, const char16_t* separator) const {
  // Without a separator the whole text is one piece, even when it is empty.
  if (!separator || !*separator) {
    out.push_back(*this);
    return;
  }
  size_t m = Length16(separator), start = 0;
  for (size_t found; (found = find(separator, start, m)) != npos;) {
    out.emplace_back(substr(start, found - start));
    start = found + m;
  }
  // An empty rest is not appended, though empty pieces elsewhere are: with "," the text ",a,,b,"
  // gives "", "a", "", "b", and an empty text gives nothing.
  if (start < size()) out.emplace_back(substr(start));
}

LString LString::ReplaceWithPeriod(const char16_t* separator) const {
  if (!separator || !*separator) return *this;
  size_t m = Length16(separator), start = 0;
  LString result;
  for (size_t found; (found = find(separator, start, m)) != npos;) {
    result.append(*this, start, found - start);
    result.push_back(u'.');
    start = found + m;
  }
  // start is at most size(), which append accepts as a position, so a text ending in the separator
  // adds nothing here. Matches do not overlap: "aaa" with separator "aa" becomes ".a".
  result.append(*this, start, npos);
  return result;
}

void LString::ToMultiByte(std::string& out) const {
  // Called twice: the result of the first call, made without a buffer, sizes out for the second,
  // which writes the bytes.
  ptrdiff_t n = platform::Utf16ToSjis(data(), static_cast<ptrdiff_t>(size()), nullptr, 0);
  out.resize(static_cast<size_t>(n));
  platform::Utf16ToSjis(data(), static_cast<ptrdiff_t>(size()), out.data(), n);
}

std::string LString::ToMultiByte() const {
  std::string out;
  ToMultiByte(out);
  return out;
}

LString& LString::FromMultiByte(const std::string& text) { return FromMultiByte(text.data(), text.size()); }

LString& LString::FromMultiByte(const char* text, size_t length) {
  ptrdiff_t n = platform::SjisToUtf16(text, static_cast<ptrdiff_t>(length), nullptr, 0);
  // The resize comes before the second reading of text, so text must not point into this string's
  // own storage.
  resize(static_cast<size_t>(n));
  platform::SjisToUtf16(text, static_cast<ptrdiff_t>(length), data(), n);
  OnModified();
  return *this;
}

void LString::ToUTF16(std::vector<uint16_t>& out) const { out.assign(begin(), end()); }

LString& LString::FromUTF16(const std::vector<uint16_t>& units) { return FromUTF16(units.data(), units.size()); }

LString& LString::FromUTF16(const uint16_t* units, size_t count) {
  assign(units, units + count);
  OnModified();
  return *this;
}

void LString::ToUTF32(std::vector<uint32_t>& out) const {
  const char16_t* p = data();
  size_t n = size();
  // A code takes at least one unit, so n entries are enough; the surplus left by surrogate pairs
  // is cut off at the end.
  out.resize(n);
  uint32_t* o = out.data();
  for (size_t i = 0; i < n; i++) {
    uint32_t c = p[i];
    if ((c & 0xFC00) == 0xD800 && i + 1 < n && (p[i + 1] & 0xFC00) == 0xDC00) {
      // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600. A surrogate without its partner
      // skips this branch and is stored as its own value.
      c = ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00u) + 0x10000;
      i++;
    }
    *o++ = c;
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

LString& LString::FromUTF32(const std::vector<uint32_t>& codes) { return FromUTF32(codes.data(), codes.size()); }

LString& LString::FromUTF32(const uint32_t* codes, size_t count) {
  std::u16string text;
  text.reserve(count);
  for (size_t i = 0; i < count; i++) AppendUtf16(text, codes[i]);
  // The qualified call replaces the characters alone and leaves a derived object's other members
  // to OnModified, which therefore has to follow.
  std::u16string::operator=(std::move(text));
  OnModified();
  return *this;
}

void LString::ToUTF8(std::vector<uint8_t>& out) const {
  // One pass over the units, with the results of ToUTF32 then encoding.
  const char16_t* p = data();
  size_t n = size();
  // Three bytes per unit is the upper bound: a single unit takes at most three, and a pair takes
  // four for its two units.
  out.resize(n * 3);
  uint8_t* o = out.data();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII, four units at a time.
    while (i + 4 <= n) {
      uint64_t quad;
      std::memcpy(&quad, p + i, 8);
      // The mask is the same for each of the four units, so byte order does not matter. A unit of
      // 0x80 or more sets a masked bit and hands over to the single step below, after which the
      // fast loop is tried again.
      if (quad & 0xFF80FF80FF80FF80ull) break;
      o[0] = static_cast<uint8_t>(p[i]);
      o[1] = static_cast<uint8_t>(p[i + 1]);
      o[2] = static_cast<uint8_t>(p[i + 2]);
      o[3] = static_cast<uint8_t>(p[i + 3]);
      o += 4;
      i += 4;
    }
    if (i >= n) break;
    uint32_t c = p[i++];
    if (c < 0x80) {
      *o++ = static_cast<uint8_t>(c);
    } else if (c < 0x800) {
      o[0] = static_cast<uint8_t>(0xC0 | c >> 6);
      o[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      o += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i < n && p[i] >= 0xDC00 && p[i] <= 0xDFFF) {
      c = ((c - 0xD800) << 10) + (p[i++] - 0xDC00u) + 0x10000;
      o[0] = static_cast<uint8_t>(0xF0 | c >> 18);
      o[1] = static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F));
      o[2] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
      o[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      o += 4;
    } else {
      // Unpaired surrogates arrive here too and are encoded like other units: D800 becomes ED A0
      // 80.
      o[0] = static_cast<uint8_t>(0xE0 | c >> 12);
      o[1] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
      o[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      o += 3;
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

LString& LString::FromUTF8(const uint8_t* bytes, size_t count) {
  // Every byte yields at most one unit: a code point of two units takes at
  // least four bytes.
  std::u16string text;
  text.resize(count);
  char16_t* o = text.data();
  size_t i = 0;
  while (i < count) {
    while (i + 8 <= count) {
      uint64_t oct;
      std::memcpy(&oct, bytes + i, 8);
      // A byte of 0x80 or more has its top bit set, so one such byte among the eight sends the
      // decoder to the single step.
      if (oct & 0x8080808080808080ull) break;
      for (int k = 0; k < 8; k++) o[k] = bytes[i + k];
      o += 8;
      i += 8;
    }
    if (i >= count) break;
    uint32_t lead = bytes[i++];
    if (lead < 0x80) {
      *o++ = static_cast<char16_t>(lead);
      continue;
    }
    // The common complete two- and three-byte forms first, as the general
    // rule below would decode them.
    if (lead >= 0xE0 && lead < 0xF0 && i + 1 < count) {
      *o++ = static_cast<char16_t>((lead & 0x0F) << 12 | (bytes[i] & 0x3Fu) << 6 | (bytes[i + 1] & 0x3Fu));
      i += 2;
      continue;
    }
    if (lead >= 0xC0 && lead < 0xE0 && i < count) {
      *o++ = static_cast<char16_t>((lead & 0x1F) << 6 | (bytes[i++] & 0x3Fu));
      continue;
    }
    int n = TrailCount(static_cast<uint8_t>(lead));
    // Keeps the payload bits of the lead byte. For F0 9F 98 80, n is 3 and the mask 7, leaving 0;
    // the loop then adds 1F, 18 and 00 in groups of six bits, which makes 0x1F600.
    uint32_t c = n ? lead & ((1u << (6 - n)) - 1) : lead;
    // Input that ends inside a sequence ends the loop early, and the bits read so far become the
    // code: a final C3 alone yields U+0003.
    for (int k = 0; k < n && i < count; k++) c = c << 6 | (bytes[i++] & 0x3F);
    if (c < 0x10000) {
      *o++ = static_cast<char16_t>(c);
    } else {
      o[0] = static_cast<char16_t>((c >> 10) + 0xD7C0);
      o[1] = static_cast<char16_t>((c & 0x3FF) | 0xDC00);
      o += 2;
    }
  }
  text.resize(static_cast<size_t>(o - text.data()));
  std::u16string::operator=(std::move(text));
  OnModified();
  return *this;
}

bool LString::IsValidUTF8(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count;) {
    uint8_t lead = bytes[i++];
    if (lead < 0x80) continue;
    // FE and FF never occur in UTF-8.
    if (lead < 0xC0 || lead >= 0xFE) return false;
    int n = TrailCount(lead);
    // Only the number of continuation bytes and their top two bits are tested, not the decoded
    // value. Input that ends inside a sequence is invalid here, while FromUTF8 still decodes it.
    for (int k = 0; k < n; k++, i++)
      if (i >= count || (bytes[i] & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace Vantor
