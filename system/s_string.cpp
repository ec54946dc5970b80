/*
 * Implements the storage, comparison, search, editing and conversion of a counted UTF-16 string.
 * Methods that change the text first make room, then write the units, and mostly finish in
 * Terminate, which sets the length, writes the closing zero and empties the copy buffer; edits
 * that keep the length only empty the copy. A string without a buffer (null) is kept apart from an
 * empty one with a buffer, though comparisons treat the two as equal. Running out of memory or
 * exceeding a size limit ends the process, so callers get no error to check.
 */
#include "system/s_string.h"

#include "platform/process.h"
#include "system/zsl_stub.h"
#include "zsl/zsl_codepage.h"
#include "zsl/zsl_heap.h"
#include "zsl/zsl_memory.h"

namespace MSystem {

// DynamicCast compares the class name by pointer, so this one object has to supply the name for
// every string.
ZSLRuntimeClass SString::m_RuntimeClass = {"MSystem::SString", nullptr, nullptr};

static_assert(sizeof(SString) == 32, "buffer, length, capacity and the copy buffer");

namespace {

[[noreturn]] void OutOfMemory() { platform::FatalExit("MSystem::SString: 文字列のメモリを確保できません。", 3); }

uint32_t Fold(uint32_t unit) { return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit; }
uint32_t Same(uint32_t unit) { return unit; }
// Narrow bytes take part as signed values.
int32_t Unit(char c) { return static_cast<signed char>(c); }
int32_t Unit(char16_t c) { return c; }
// The signed twin of Fold: narrow bytes from 0x80 up arrive as negative values and must pass
// through unchanged.
int32_t FoldSigned(int32_t v) { return v >= 'a' && v <= 'z' ? v - ('a' - 'A') : v; }

template <class C>
uint32_t Measure(const C* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  // The largest length accepted is UINT32_MAX - 1, which leaves room in 32 bits for the
  // terminator.
  if (n >= UINT32_MAX) OutOfMemory();
  return static_cast<uint32_t>(n);
}

// A string's text against a null-terminated text; see SString::Compare.
template <class C, bool kFold>
int32_t CompareWithText(const SString& s, const C* text) {
  uint32_t length = s.GetLength();
  // A null text equals an empty string and sorts before any other.
  if (!text) return length ? 1 : 0;
  if (s.IsNull()) return text[0] ? -1 : 0;
  const char16_t* units = s.GetData();
  for (uint32_t i = 0; i < length; ++i) {
    int32_t a = units[i];
    int32_t b = Unit(text[i]);
    if (kFold) {
      a = FoldSigned(a);
      b = FoldSigned(b);
    }
    // Both sides fit in 17 signed bits, so the difference cannot overflow. A narrow byte 0x82
    // counts as -126 and sorts below every unit: 'A' against it gives 65 + 126 = 191.
    if (a != b) return a - b;
    if (b == 0) return 1;  // a zero inside the string meets the text's end
  }
  // The whole string matched, so the text is either equal or longer: "ab" against "abc" finds 'c'
  // at index 2 and gives -1.
  return text[length] ? -1 : 0;
}

// Standard null-terminated comparison with the null conventions of
// CompareText.
template <class C, bool kFold>
int32_t CompareTexts(const C* a, const C* b) {
  if (!b) return a ? 1 : 0;
  if (!a) return b[0] ? -1 : 0;
  for (size_t i = 0;; ++i) {
    int32_t x = Unit(a[i]);
    int32_t y = Unit(b[i]);
    if (kFold) {
      x = FoldSigned(x);
      y = FoldSigned(y);
    }
    // Equal zeros mean that both texts ended together; a single zero is already a difference, so
    // neither text is read past its end.
    if (x != y || x == 0) return x - y;
  }
}

template <uint32_t (*F)(uint32_t)>
int32_t CompareStrings(const SString& a, const SString& b) {
  uint32_t n = a.GetLength() < b.GetLength() ? a.GetLength() : b.GetLength();
  for (uint32_t i = 0; i < n; ++i) {
    int32_t x = static_cast<int32_t>(F(a[i]));
    int32_t y = static_cast<int32_t>(F(b[i]));
    if (x != y) return x - y;
  }
  // With a common start the shorter string sorts first: "ab" against "abcd" gives -2. Zeros inside
  // the strings are ordinary units here, unlike in the comparisons with a terminated text.
  return static_cast<int32_t>(a.GetLength()) - static_cast<int32_t>(b.GetLength());
}

template <uint32_t (*F)(uint32_t)>
int32_t ComparePrefixText(const char16_t* text, const char16_t* prefix) {
  if (!prefix) return 0;
  // A null text acts as an empty one, whose terminator would be compared with the prefix's first
  // unit; an empty prefix therefore still gives 0.
  if (!text) return -static_cast<int32_t>(prefix[0]);
  for (size_t i = 0; prefix[i]; ++i) {
    int32_t x = static_cast<int32_t>(F(text[i]));
    int32_t y = static_cast<int32_t>(F(prefix[i]));
    // A text shorter than the prefix stops here, as its terminator differs from the non-zero
    // prefix unit, so no unit after it is read.
    if (x != y) return x - y;
  }
  return 0;
}

}  // namespace

void* SString::operator new(size_t size) noexcept {
  void* block = zslHeapAllocate(nullptr, size, 0);
  if (!block) OutOfMemory();
  return block;
}

void SString::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

// ---------------------------------------------------------------------------
// Storage

void SString::ReserveKeeping(uint64_t units, const char16_t** text) {
  // Callers add the terminator in 64 bits, so a length of UINT32_MAX reaches this test as a larger
  // number instead of wrapping to 0.
  if (units > UINT32_MAX) OutOfMemory();
  const char16_t* old = GetData();
  // realloc keeps the whole old capacity, so an offset into it stays valid.
  bool inside = text && *text && old && *text >= old && *text < old + m_nCapacity;
  size_t offset = inside ? static_cast<size_t>(*text - old) : 0;
  Reserve(static_cast<uint32_t>(units));
  if (inside) *text = GetData() + offset;
}

// Needs a buffer with a capacity of at least n + 1. Units below n must already be in place, as
// only the closing zero is written.
void SString::Terminate(uint32_t n) {
  m_nLength = n;
  GetData()[n] = 0;
  ResetCopy();
}

SString::SString(const SString& other) : SArray<char16_t>() {
  // A null source leaves the new string null, while an empty source with a buffer gets a buffer of
  // one terminator.
  if (other.IsNull()) return;
  uint32_t n = other.m_nLength;
  Reserve(n + 1);
  zslMoveMemory(GetData(), other.GetData(), size_t{n} * 2);
  Terminate(n);
}

SString::SString(SString&& other) noexcept : SArray<char16_t>(static_cast<SArray<char16_t>&&>(other)) {
  // The base constructor has taken over the text, so the source's copy no longer matches anything
  // it holds.
  other.m_copy.Clear();
}

SString& SString::operator=(const SString& other) {
  if (&other == this) return *this;
  if (other.IsNull()) {
    FreeBuffer();
    return *this;
  }
  uint32_t n = other.m_nLength;
  // A buffer that is already large enough is reused, so assigning a short text to a long string
  // keeps its capacity.
  if (m_nCapacity < n + 1) Reserve(n + 1);
  zslMoveMemory(GetData(), other.GetData(), size_t{n} * 2);
  Terminate(n);
  return *this;
}

SString& SString::operator=(SString&& other) noexcept {
  if (&other != this) {
    SArray<char16_t>::operator=(static_cast<SArray<char16_t>&&>(other));
    // Both texts have changed hands, so neither copy buffer may survive.
    ResetCopy();
    other.ResetCopy();
  }
  return *this;
}

SString& SString::operator=(const char16_t* text) {
  if (!text) {
    FreeBuffer();
    return *this;
  }
  uint32_t n = Measure(text);
  ReserveKeeping(uint64_t{n} + 1, &text);
  zslMoveMemory(GetData(), text, size_t{n} * 2);
  Terminate(n);
  return *this;
}

SString& SString::operator=(const char* text) {
  SetMultiByte(text, -1);
  return *this;
}

void SString::SetString(const char16_t* text, int32_t n) {
  if (!text) {
    FreeBuffer();
    return;
  }
  uint32_t count = n < 0 ? Measure(text) : static_cast<uint32_t>(n);
  const char16_t* buffer = GetData();
  // The upper bound includes the terminator's position. A pointer into the spare capacity beyond
  // it takes the other branch, where ReserveKeeping moves the pointer along with the buffer.
  if (buffer && text >= buffer && text <= buffer + m_nLength) {
    // A text inside the current text: copied down in place, cut at the end
    // of the capacity.
    uint32_t room = m_nCapacity - static_cast<uint32_t>(text - buffer) - 1;
    if (count > room) count = room;
  } else {
    ReserveKeeping(uint64_t{count} + 1, &text);
  }
  zslMoveMemory(GetData(), text, size_t{count} * 2);
  Terminate(count);
}

void SString::SetMultiByte(const char* text, int32_t n) {
  if (!text) {
    FreeBuffer();
    return;
  }
  uint32_t bytes = n < 0 ? Measure(text) : static_cast<uint32_t>(n);
  if (bytes > INT32_MAX) OutOfMemory();
  // The first call, without a destination, only counts the units; the second fills a buffer
  // reserved for exactly that many and a terminator.
  int32_t units = zslConvertSJISToWide(text, static_cast<int32_t>(bytes), nullptr, 0);
  Reserve(static_cast<uint32_t>(units) + 1);
  zslConvertSJISToWide(text, static_cast<int32_t>(bytes), GetData(), units);
  Terminate(static_cast<uint32_t>(units));
}

void SString::SetUTF8(const char* bytes, int32_t n) {
  // Null bytes count as zero length and leave an empty string with a buffer, whereas SetMultiByte
  // makes the string null.
  uint32_t count = !bytes ? 0 : n < 0 ? Measure(bytes) : static_cast<uint32_t>(n);
  if (count > INT32_MAX) OutOfMemory();
  int32_t units = count ? zslConvertUTF8ToWide(nullptr, 0, bytes, static_cast<int32_t>(count)) : 0;
  Reserve(static_cast<uint32_t>(units) + 1);
  if (units) zslConvertUTF8ToWide(GetData(), units, bytes, static_cast<int32_t>(count));
  Terminate(static_cast<uint32_t>(units));
}

int32_t SString::SetUTF32(const uint32_t* codePoints, int32_t n) {
  uint32_t count = 0;
  if (codePoints) {
    if (n >= 0) {
      count = static_cast<uint32_t>(n);
    } else {
      while (codePoints[count]) ++count;
    }
  }
  uint64_t units = count;
  // Each value above 0xFFFF takes a second unit: {0x41, 0x1F600} needs 3 units.
  for (uint32_t i = 0; i < count; ++i) units += codePoints[i] > 0xFFFF;
  if (units >= INT32_MAX) OutOfMemory();
  Reserve(static_cast<uint32_t>(units) + 1);
  char16_t* out = GetData();
  uint32_t k = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t c = codePoints[i];
    if (c > 0xFFFF) {
      // For 0x1F600 the offset is 0xF600, which splits into 0x3D and 0x200 and gives the units
      // 0xD83D and 0xDE00.
      uint32_t pair = SplitSurrogates(c);
      out[k++] = static_cast<char16_t>(pair >> 16);
      out[k++] = static_cast<char16_t>(pair);
    } else {
      out[k++] = static_cast<char16_t>(c);
    }
  }
  Terminate(k);
  return static_cast<int32_t>(k);
}

// Room for n units and a terminator, with length and terminator left as they were. After writing,
// the caller must set the length with ReleaseBuffer or SetTextLength.
char16_t* SString::GetBuffer(uint32_t n) {
  ReserveKeeping(uint64_t{n} + 1, nullptr);
  return GetData();
}

void SString::ReleaseBuffer(int32_t n) {
  if (IsNull()) return;
  // The last place of the capacity belongs to the terminator, so neither a given length nor the
  // scan for a zero goes beyond it.
  uint32_t limit = m_nCapacity - 1;
  uint32_t length;
  if (n >= 0) {
    length = static_cast<uint32_t>(n) < limit ? static_cast<uint32_t>(n) : limit;
  } else {
    const char16_t* units = GetData();
    length = 0;
    while (length < limit && units[length]) ++length;
  }
  Terminate(length);
}

// Units between the old length and n are not initialised; the caller is expected to have written
// them, or to write them afterwards.
void SString::SetTextLength(uint32_t n) {
  ReserveKeeping(uint64_t{n} + 1, nullptr);
  Terminate(n);
}

void SString::FreeBuffer() {
  FreeStorage();
  ResetCopy();
}

const char16_t* SString::GetTerminatedCopy() {
  if (IsNull()) return nullptr;
  // The copy buffer only grows here, but the text is copied again on each call.
  if (m_copy.GetLength() < m_nLength + 1) m_copy.SetLength(m_nLength + 1);
  zslMoveMemory(m_copy.GetData(), GetData(), size_t{m_nLength} * 2);
  m_copy[m_nLength] = 0;
  return m_copy.GetData();
}

void SString::SetCharAt(uint32_t i, char16_t unit) {
  // An index at the length is refused too, which protects the terminator.
  if (i >= m_nLength) return;
  GetData()[i] = unit;
  ResetCopy();
}

uint32_t SString::GetTextLength(const char16_t* text) { return Measure(text); }

// ---------------------------------------------------------------------------
// Appending

SString& SString::Append(const char16_t* text, uint32_t n) {
  if (!text || n == 0) return *this;
  uint64_t total = uint64_t{m_nLength} + n + 1;
  // The text may be part of this string, so its pointer is corrected if the buffer moves. Length
  // and terminator change only after the copy, which keeps a self-append intact.
  if (m_nCapacity < total) ReserveKeeping(total, &text);
  zslMoveMemory(GetData() + m_nLength, text, size_t{n} * 2);
  Terminate(m_nLength + n);
  return *this;
}

SString& SString::operator+=(const SString& other) {
  // Appending nothing returns before any reservation, so a null string stays null.
  if (other.m_nLength == 0) return *this;
  return Append(other.GetData(), other.m_nLength);
}

SString& SString::operator+=(const char16_t* text) {
  if (!text) return *this;
  return Append(text, Measure(text));
}

SString& SString::AppendChar(char16_t unit) {
  // Exactly length + 2 when it does not fit; Append alone would skip a 0 unit.
  ReserveKeeping(uint64_t{m_nLength} + 2, nullptr);
  GetData()[m_nLength] = unit;
  Terminate(m_nLength + 1);
  return *this;
}

SString& SString::AppendChar(char unit) { return AppendChar(static_cast<char16_t>(static_cast<signed char>(unit))); }

SString& SString::AppendMultiByte(const char* text) {
  if (!text) return *this;
  // Converted in a temporary because SetMultiByte replaces the whole text of its string.
  SString converted;
  converted.SetMultiByte(text, -1);
  return *this += converted;
}

SString operator+(const SString& a, const SString& b) {
  SString result(a);
  result += b;
  return result;
}

SString operator+(const SString& a, const char16_t* b) {
  SString result(a);
  result += b;
  return result;
}

SString operator+(const SString& a, const char* b) {
  SString result(a);
  result.AppendMultiByte(b);
  return result;
}

SString operator*(const SString& a, int32_t n) {
  SString result(a);
  result.Repeat(n);
  return result;
}

// ---------------------------------------------------------------------------
// Comparison

int32_t SString::Compare(const SString& other) const { return CompareStrings<Same>(*this, other); }
int32_t SString::CompareNoCase(const SString& other) const { return CompareStrings<Fold>(*this, other); }
int32_t SString::Compare(const char16_t* text) const { return CompareWithText<char16_t, false>(*this, text); }
int32_t SString::Compare(const char* text) const { return CompareWithText<char, false>(*this, text); }
int32_t SString::CompareNoCase(const char16_t* text) const { return CompareWithText<char16_t, true>(*this, text); }
int32_t SString::CompareNoCase(const char* text) const { return CompareWithText<char, true>(*this, text); }
int32_t SString::CompareText(const char16_t* a, const char16_t* b) { return CompareTexts<char16_t, false>(a, b); }
int32_t SString::CompareText(const char* a, const char* b) { return CompareTexts<char, false>(a, b); }
int32_t SString::CompareTextNoCase(const char16_t* a, const char16_t* b) { return CompareTexts<char16_t, true>(a, b); }
int32_t SString::CompareTextNoCase(const char* a, const char* b) { return CompareTexts<char, true>(a, b); }
int32_t SString::CompareTextPrefix(const char16_t* text, const char16_t* prefix) {
  return ComparePrefixText<Same>(text, prefix);
}
int32_t SString::CompareTextPrefixNoCase(const char16_t* text, const char16_t* prefix) {
  return ComparePrefixText<Fold>(text, prefix);
}
int32_t SString::ComparePrefix(const char16_t* text) const {
  if (!text) return 0;
  // Gives what a comparison with an empty text would: 0 for an empty prefix, otherwise negative.
  if (IsNull()) return -static_cast<int32_t>(text[0]);
  return ComparePrefixText<Same>(GetData(), text);
}
int32_t SString::ComparePrefixNoCase(const char16_t* text) const {
  if (!text) return 0;
  if (IsNull()) return -static_cast<int32_t>(Fold(text[0]));
  return ComparePrefixText<Fold>(GetData(), text);
}

bool SString::operator==(const char16_t* text) const {
  if (!text) return m_nLength == 0;
  if (IsNull()) return text[0] == 0;
  const char16_t* units = GetData();
  for (uint32_t i = 0; i < m_nLength; ++i) {
    // The text's end is tested first, so a string with a zero inside its length never equals a
    // terminated text.
    if (text[i] == 0 || units[i] != text[i]) return false;
  }
  return text[m_nLength] == 0;
}

// ---------------------------------------------------------------------------
// Search and substrings

int32_t SString::Find(char16_t unit, uint32_t start) const {
  for (uint32_t i = start; i < m_nLength; ++i)
    if (GetData()[i] == unit) return static_cast<int32_t>(i);
  return -1;
}

namespace {

template <class C>
int32_t FindText(const SString& s, const C* text, uint32_t start) {
  uint32_t length = s.GetLength();
  // A start at or past the end finds nothing, even for an empty text; with a valid start an empty
  // text matches right there.
  if (!text || start >= length) return -1;
  uint32_t n = Measure(text);
  if (n > length) return -1;
  const char16_t* units = s.GetData();
  for (uint32_t p = start; p + n <= length; ++p) {
    uint32_t k = 0;
    while (k < n && units[p + k] == static_cast<char16_t>(Unit(text[k]))) ++k;
    if (k == n) return static_cast<int32_t>(p);
  }
  return -1;
}

}  // namespace

int32_t SString::Find(const char16_t* text, uint32_t start) const { return FindText(*this, text, start); }
int32_t SString::Find(const char* text, uint32_t start) const { return FindText(*this, text, start); }

SString SString::Left(uint32_t n) const {
  if (n > m_nLength) n = m_nLength;
  // A null string yields a null part, as SetString frees the buffer for a null pointer. The length
  // is passed explicitly because the part is not terminated at n.
  return SString(IsNull() ? nullptr : GetData(), static_cast<int32_t>(n));
}

SString SString::Right(uint32_t n) const {
  if (n > m_nLength) n = m_nLength;
  return SString(IsNull() ? nullptr : GetData() + (m_nLength - n), static_cast<int32_t>(n));
}

SString SString::Middle(uint32_t start, int32_t count) const {
  // Past the end the result is null, not an empty string with a buffer.
  if (start >= m_nLength) return SString();
  uint32_t rest = m_nLength - start;
  // A negative count means the rest: length 5, start 2 and count -1 give 3 units.
  uint32_t n = count < 0 || static_cast<uint32_t>(count) > rest ? rest : static_cast<uint32_t>(count);
  return SString(GetData() + start, static_cast<int32_t>(n));
}

// ---------------------------------------------------------------------------
// Editing in place

void SString::InsertChar(uint32_t i, char16_t unit) {
  uint32_t length = m_nLength;
  // An index past the end appends.
  if (i > length) i = length;
  SetLength(length + 1);  // amortised growth
  char16_t* units = GetData();
  // The tail moves up by one unit before the new unit is stored, as the two ranges overlap.
  zslMoveMemory(units + i + 1, units + i, size_t{length - i} * 2);
  units[i] = unit;
  uint32_t n = length + 1;
  // SetLength makes room for the units but need not leave a place for the terminator. Reserving
  // half as much again keeps repeated inserts from moving the buffer each time: n = 8 reserves 13.
  if (m_nCapacity < n + 1) Reserve(n + n / 2 + 1);
  Terminate(n);
}

void SString::RemoveCharAt(uint32_t i) {
  if (i >= m_nLength) return;
  RemoveAt(i);
  // RemoveAt has already lowered m_nLength, so this only puts the terminator at the new end and
  // empties the copy.
  Terminate(m_nLength);
}

void SString::ChopRight(uint32_t n) {
  if (IsNull()) return;
  // Chopping the whole length or more leaves an empty string that keeps its buffer.
  Terminate(n >= m_nLength ? 0 : m_nLength - n);
}

void SString::RemoveFirstChar() {
  if (m_nLength == 0) return;
  char16_t* units = GetData();
  zslMoveMemory(units, units + 1, size_t{m_nLength} * 2);  // the terminator too
  Terminate(m_nLength - 1);
}

void SString::ReplaceChar(char16_t from, char16_t to) {
  for (uint32_t i = 0; i < m_nLength; ++i)
    if (GetData()[i] == from) GetData()[i] = to;
  ResetCopy();
}

void SString::ReplaceChar(char from, char to) {
  ReplaceChar(static_cast<char16_t>(Unit(from)), static_cast<char16_t>(Unit(to)));
}

void SString::MakeUpper() {
  for (uint32_t i = 0; i < m_nLength; ++i) GetData()[i] = static_cast<char16_t>(Fold(GetData()[i]));
  ResetCopy();
}

void SString::MakeLower() {
  for (uint32_t i = 0; i < m_nLength; ++i) {
    char16_t& c = GetData()[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
  }
  ResetCopy();
}

void SString::TrimRight() {
  // Everything up to 32 is trimmed, control characters and zeros included; the ideographic space
  // U+3000 is above that and stays.
  uint32_t n = m_nLength;
  while (n > 0 && GetData()[n - 1] <= 32) GetData()[--n] = 0;
  if (!IsNull()) Terminate(n);
}

void SString::TrimLeft() {
  uint32_t k = 0;
  while (k < m_nLength && GetData()[k] <= 32) ++k;
  // With nothing to trim, text and copy buffer stay untouched.
  if (k == 0) return;
  RemoveBetween(0, k);
  Terminate(m_nLength);
}

void SString::Reverse() {
  char16_t* units = GetData();
  // j is one past the right-hand unit. A length of 5 swaps 0 with 4 and 1 with 3, then stops at
  // the middle; a length of 0 fails the first test, so a null buffer is not touched.
  for (uint32_t i = 0, j = m_nLength; i + 1 < j; ++i, --j) {
    char16_t t = units[i];
    units[i] = units[j - 1];
    units[j - 1] = t;
  }
  ResetCopy();
}

void SString::Repeat(int32_t n) {
  // Widened so that INT32_MIN can be negated.
  int64_t times = n;
  if (times < 0) {
    // A negative count repeats the reversed text: "ab" times -2 becomes "baba".
    Reverse();
    times = -times;
  }
  if (times == 0) {
    // Zero repeats make the string null, not merely empty.
    FreeBuffer();
    return;
  }
  uint64_t length = m_nLength;
  uint64_t total = length * static_cast<uint64_t>(times);
  if (total >= UINT32_MAX) OutOfMemory();
  Reserve(static_cast<uint32_t>(total) + 1);
  char16_t* units = GetData();
  // The original is copy 0 and each further copy starts at length * k: "ab" three times writes at
  // 2 and 4. The terminator may be overwritten on the way and is written again afterwards.
  for (int64_t k = 1; k < times; ++k) zslMoveMemory(units + length * k, units, length * 2);
  Terminate(static_cast<uint32_t>(total));
}

// ---------------------------------------------------------------------------
// Mapping filter

void SString::SortMappingTable(SMappingPair* table, uint32_t count) {
  // A selection sort in place. The order is that of CompareText, by unsigned unit with a prefix
  // first, and MappingFilter's bisection depends on it.
  for (uint32_t i = 0; i + 1 < count; ++i) {
    uint32_t least = i;
    for (uint32_t j = i + 1; j < count; ++j)
      if (CompareText(table[j].pszKey, table[least].pszKey) < 0) least = j;
    if (least != i) {
      SMappingPair t = table[i];
      table[i] = table[least];
      table[least] = t;
    }
  }
}

SString SString::MappingFilter(const SMappingPair* table, uint32_t count) const {
  SString result;
  // GetString supplies an empty text for a null string, so the final Append gets a valid pointer.
  const char16_t* units = GetString();
  uint32_t length = m_nLength;
  // s marks the start of the text not yet copied and p the position being tested, so unmatched
  // text is appended in whole runs.
  uint32_t s = 0;
  uint32_t p = 0;
  while (p < length) {
    const SMappingPair* match = nullptr;
    uint32_t matched = 0;
    int32_t lo = 0;
    int32_t hi = static_cast<int32_t>(count) - 1;
    while (lo <= hi) {
      int32_t mid = lo + (hi - lo) / 2;
      const char16_t* key = table[mid].pszKey;
      uint32_t k = 0;
      // The terminator takes part: a key longer than the rest differs there.
      while (key[k] && p + k <= length && units[p + k] == key[k]) ++k;
      // The whole key was matched at p, and the bisection stops on it.
      if (!key[k]) {
        match = &table[mid];
        matched = k;
        break;
      }
      // Past the end the text counts as a zero, which is below any key unit and sends the search
      // to smaller, possibly shorter keys.
      char16_t unit = p + k < length ? units[p + k] : 0;
      if (unit < key[k]) {
        hi = mid - 1;
      } else {
        lo = mid + 1;
      }
    }
    // An empty key would match without advancing p and loop forever, so it is treated as no match.
    if (match && matched) {
      // With "ab" mapped to "Q", the text "xaby" appends "x" and then "Q", sets s and p to 3, and
      // gets its "y" after the loop.
      result.Append(units + s, p - s);
      // A null replacement appends nothing, which removes the key from the text.
      result += match->pszReplacement;
      p += matched;
      s = p;
    } else {
      ++p;
    }
  }
  result.Append(units + s, length - s);
  return result;
}

// ---------------------------------------------------------------------------
// Conversions out

unsigned char* SString::ToMultiByte(SArray<unsigned char>& bytes) const {
  if (IsNull()) {
    bytes.FreeStorage();
    return nullptr;
  }
  int32_t count = zslConvertWideToSJIS(GetData(), static_cast<int32_t>(m_nLength), nullptr, 0);
  bytes.SetLength(static_cast<uint32_t>(count));
  // The length is set first and one more byte reserved after it, so the zero byte has a place
  // without being counted.
  bytes.Reserve(static_cast<uint32_t>(count) + 1);
  unsigned char* out = bytes.GetData();
  zslConvertWideToSJIS(GetData(), static_cast<int32_t>(m_nLength), reinterpret_cast<char*>(out), count);
  out[count] = 0;
  return out;
}

SArray<unsigned char> SString::ToMultiByteString() const {
  SArray<unsigned char> bytes;
  if (IsNull()) return bytes;
  ToMultiByte(bytes);
  bytes.SetLength(bytes.GetLength() + 1);  // the zero byte, already written
  return bytes;
}

SArray<unsigned char> SString::ToUTF8() const {
  SArray<unsigned char> bytes;
  if (m_nLength == 0) return bytes;
  uint64_t count = 0;
  for (uint32_t i = 0; i < m_nLength; ++i) {
    char16_t c = GetData()[i];
    // 'A' counts 1, U+00E9 counts 2 and U+3042 counts 3. Each half of a surrogate pair is counted
    // as 3 on its own.
    count += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
  }
  if (count > INT32_MAX) OutOfMemory();
  // The capacity is rounded up to a multiple of 8, so 6 bytes reserve 8; the length is still the
  // exact count.
  bytes.Reserve(static_cast<uint32_t>((count + 7) & ~uint64_t{7}));
  bytes.SetLength(static_cast<uint32_t>(count));
  zslConvertWideToUTF8(GetData(), static_cast<int32_t>(m_nLength), reinterpret_cast<char*>(bytes.GetData()),
                       static_cast<int32_t>(count));
  return bytes;
}

SArray<uint32_t> SString::ToUTF32() const {
  SArray<uint32_t> values;
  const char16_t* units = GetData();
  uint32_t count = 0;
  // Counts a valid pair once by skipping its low half. The test must stay the same as in the loop
  // below, or values would be too short or too long.
  for (uint32_t i = 0; i < m_nLength; ++i, ++count)
    if (IsHighSurrogate(units[i]) && i + 1 < m_nLength && IsLowSurrogate(units[i + 1])) ++i;
  values.SetLength(count);
  uint32_t k = 0;
  for (uint32_t i = 0; i < m_nLength; ++i) {
    if (IsHighSurrogate(units[i]) && i + 1 < m_nLength && IsLowSurrogate(units[i + 1])) {
      // 0xD83D and 0xDE00 give 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
      values[k++] = CombineSurrogates(units[i], units[i + 1]);
      ++i;
    } else {
      // A surrogate without its partner is passed on as its own value.
      values[k++] = units[i];
    }
  }
  return values;
}

}  // namespace MSystem
