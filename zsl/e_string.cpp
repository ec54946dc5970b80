/*
 * Stores, compares and edits byte and UTF-16 text through one template, so that both string types
 * follow the same buffer rules. New text goes through ReserveBuffer: Assign replaces the content,
 * Append extends it, and the number setters reserve a fixed room and write their characters
 * straight into the buffer. m_nCapacity decides ownership, and 0 means there is nothing to free.
 * Text of the other character type is converted by the platform layer first and then enters
 * through AssignConverted. Searching, case changes, reversal and path scanning advance with Step
 * to keep double-byte characters whole, while comparing and cutting work on single units.
 */
#include "zsl/e_string.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/process.h"
#include "platform/text.h"
#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CLASS(EString)
ZSL_IMPLEMENT_CLASS(EWideString)

namespace {

// Also ends the process when a length does not fit 32 bits. Since it does not return, callers use
// the block or the narrowed length right after the check.
[[noreturn]] void OutOfMemory() {
  platform::FatalExit("EGenString::ReserveBuffer: 文字列のメモリを確保できません。", 3);
}

// The reservation for a text that grows to length n: n + n/2 + 1.
uint32_t Grown(uint64_t n) {
  // Worked out in 64 bits so that the sum cannot wrap before the range check. A length of 10 gives
  // 10 + 5 + 1 = 16.
  uint64_t reserve = n + n / 2 + 1;
  if (reserve > UINT32_MAX) OutOfMemory();
  return static_cast<uint32_t>(reserve);
}

template <class C>
uint32_t TextLength(const C* text) {
  size_t n = 0;
  while (text[n]) ++n;
  if (n > UINT32_MAX) OutOfMemory();
  return static_cast<uint32_t>(n);
}

// Character codes for comparisons: bytes are signed in the ordinary
// comparison, unsigned everywhere else; wide units are always unsigned.
int SignedCode(char c) { return static_cast<signed char>(c); }
// A 16-bit unit fits an int, so the difference of two codes cannot overflow.
int SignedCode(char16_t c) { return c; }
int Code(char c) { return static_cast<unsigned char>(c); }
int Code(char16_t c) { return c; }
int FoldedCode(int code) { return (code >= 'a' && code <= 'z') ? code - ('a' - 'A') : code; }

// The step from one character to the next: a Shift-JIS lead byte takes its
// trail byte along.
uint32_t Step(char c) { return platform::IsAnsiLeadByte(static_cast<unsigned char>(c)) ? 2 : 1; }
// A surrogate pair counts as two steps, because wide text is handled unit by unit.
uint32_t Step(char16_t) { return 1; }

// Ask this only at a character boundary: in Shift-JIS the code of '\\' (0x5C) can also be a trail
// byte, as in 0x83 0x5C.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

template <class C, class D>
const C EGenString<C, D>::s_empty[1] = {0};

// ---------------------------------------------------------------------------
// Buffer

template <class C, class D>
void EGenString<C, D>::ReserveBuffer(uint32_t n) {
  // Capacity 0 is the mark for "owns nothing", so a request for 0 still has to yield an owned
  // block of 1.
  uint32_t capacity = n ? n : 1;
  size_t bytes = (size_t{capacity} + 1) * sizeof(C);
  if (!m_pBuffer) {
    C* block = static_cast<C*>(zslHeapAllocate(nullptr, bytes, 0));
    if (!block) OutOfMemory();
    block[0] = 0;
    m_pBuffer = block;
    m_nLength = 0;
  } else if (m_nCapacity == 0) {
    // The borrowed text is only read here and is not freed; from now on the string owns its copy.
    C* block = static_cast<C*>(zslHeapAllocate(nullptr, bytes, 0));
    if (!block) OutOfMemory();
    // A borrowed text longer than the new block keeps what fits, so the
    // length never runs past the block.
    if (m_nLength > capacity) m_nLength = capacity;
    memcpy(block, m_pBuffer, m_nLength * sizeof(C));
    block[m_nLength] = 0;
    m_pBuffer = block;
  } else {
    // This branch also shrinks. Taking 12 characters from capacity 16 down to 8 keeps the first 8
    // and puts the terminator at index 8. Pointers obtained from the buffer earlier may be stale
    // afterwards.
    C* block = static_cast<C*>(zslHeapReallocate(nullptr, m_pBuffer, bytes, 0));
    if (!block) OutOfMemory();
    m_pBuffer = block;
    if (m_nLength > capacity) {
      m_nLength = capacity;
      block[capacity] = 0;
    }
  }
  m_nCapacity = capacity;
}

template <class C, class D>
void EGenString<C, D>::FreeString() {
  // A borrowed text has capacity 0 and stays with its owner; only the pointer to it is dropped.
  if (m_nCapacity) zslHeapFree(nullptr, m_pBuffer, 0);
  m_pBuffer = nullptr;
  m_nLength = 0;
  m_nCapacity = 0;
}

template <class C, class D>
C* EGenString<C, D>::GetBuffer(uint32_t n) {
  // Keeps the capacity above n, not just equal to it: n = 5 with capacity 5 reserves 6. A borrowed
  // text has capacity 0, so it is always copied into an owned block before the caller writes.
  if (n >= m_nCapacity) {
    // n + 1 would wrap to 0 and reserve a single character.
    if (n == UINT32_MAX) OutOfMemory();
    ReserveBuffer(n + 1);
  }
  return m_pBuffer;
}

template <class C, class D>
void EGenString<C, D>::ReleaseBuffer(int32_t n) {
  if (!m_pBuffer) return;
  if (m_nCapacity == 0) {
    // A borrowed text is only known to reach its terminator.
    uint32_t length = 0;
    while (length < m_nLength && m_pBuffer[length]) ++length;
    // The room behind a borrowed text is unknown, so n can shorten it but not lengthen it.
    if (n >= 0 && static_cast<uint32_t>(n) < length) length = static_cast<uint32_t>(n);
    m_nLength = length;
    m_pBuffer[length] = 0;
    return;
  }
  if (n >= 0) {
    // Writing the terminator behind the block would corrupt the heap.
    m_nLength = static_cast<uint32_t>(n) < m_nCapacity ? static_cast<uint32_t>(n) : m_nCapacity;
  } else {
    uint32_t length = 0;
    while (length < m_nCapacity && m_pBuffer[length]) ++length;
    m_nLength = length < m_nCapacity ? length : m_nCapacity - 1;
  }
  m_pBuffer[m_nLength] = 0;
}

template <class C, class D>
void EGenString<C, D>::BorrowBuffer(C* text, int32_t length) {
  // The old block is freed before the new pointer is stored, so text must not point into it. Only
  // the pointer is kept, so the text must outlive its use by this string.
  FreeString();
  if (!text) return;
  m_pBuffer = text;
  m_nLength = length < 0 ? TextLength(text) : static_cast<uint32_t>(length);
}

template <class C, class D>
bool EGenString<C, D>::Overlaps(const C* text) const {
  if (!m_pBuffer || !text) return false;
  // Compared as integers, because the order of pointers into unrelated blocks is unspecified in
  // C++.
  uintptr_t p = reinterpret_cast<uintptr_t>(text);
  uintptr_t begin = reinterpret_cast<uintptr_t>(m_pBuffer);
  // A borrowed text has capacity 0, so its length gives the extent; an owned block counts in full,
  // including the part behind the text.
  uint32_t extent = m_nLength > m_nCapacity ? m_nLength : m_nCapacity;
  return p >= begin && p <= begin + extent * sizeof(C);
}

// Sets the text to length characters of text after reserving reserve
// characters. A text inside this string's own buffer is copied aside first,
// since reserving may move or replace the buffer.
template <class C, class D>
void EGenString<C, D>::Assign(const C* text, uint32_t length, uint32_t reserve) {
  if (length && Overlaps(text)) {
    // The temporary has no buffer yet, so its own Assign cannot overlap, and the second call reads
    // from the temporary's block. The recursion therefore ends after one level.
    EGenString aside;
    aside.Assign(text, length, length);
    Assign(aside.m_pBuffer, length, reserve);
    return;
  }
  // reserve must be at least length, since the copy below does not check it again. An owned block
  // is resized to exactly this size, even when that makes it smaller.
  ReserveBuffer(reserve);
  if (length) memcpy(m_pBuffer, text, length * sizeof(C));
  m_nLength = length;
  m_pBuffer[length] = 0;
}

template <class C, class D>
void EGenString<C, D>::Append(const C* text, uint32_t length) {
  // Added in 64 bits, so two long texts cannot wrap to a small length; Grown then rejects a sum
  // that is too large.
  uint64_t newLength = uint64_t{m_nLength} + length;
  // Capacity 0 always enters here, which gives a string without buffer its first block and copies
  // a borrowed text before it is extended. With capacity 10, going from 6 to 10 characters
  // reserves 16.
  if (newLength >= m_nCapacity) {
    if (length && Overlaps(text)) {
      EGenString aside;
      aside.Assign(text, length, length);
      Append(aside.m_pBuffer, length);
      return;
    }
    ReserveBuffer(Grown(newLength));
  }
  // When the room suffices, appending a string to itself needs no copy aside: the source ends at
  // m_nLength, exactly where the target begins.
  if (length) memcpy(m_pBuffer + m_nLength, text, length * sizeof(C));
  m_nLength = static_cast<uint32_t>(newLength);
  m_pBuffer[m_nLength] = 0;
}

// ---------------------------------------------------------------------------
// Construction and assignment

template <class C, class D>
EGenString<C, D>::EGenString(const EGenString& source) : ZSLObject(source) {
  uint32_t length = source.m_nLength;
  // The copy owns its block even when the source is borrowed or has no buffer.
  ReserveBuffer(length ? length : 1);
  if (length) memcpy(m_pBuffer, source.m_pBuffer, length * sizeof(C));
  m_nLength = length;
  m_pBuffer[length] = 0;
}

template <class C, class D>
EGenString<C, D>::EGenString(EGenString&& source) noexcept
    : ZSLObject(source), m_pBuffer(source.m_pBuffer), m_nLength(source.m_nLength), m_nCapacity(source.m_nCapacity) {
  // Ownership has moved, so the source must forget the block or both destructors would free it. A
  // borrowed text stays borrowed in the new string.
  source.m_pBuffer = nullptr;
  source.m_nLength = 0;
  source.m_nCapacity = 0;
}

template <class C, class D>
EGenString<C, D>::EGenString(const C* text) {
  if (!text) return;
  uint32_t length = TextLength(text);
  Assign(text, length, Grown(length));
}

template <class C, class D>
EGenString<C, D>::EGenString(const C* text, int32_t n) {
  // A given n is taken as it is, without looking for a terminator, so the text must hold n
  // readable characters and may contain zeros.
  uint32_t length = !text ? 0 : n < 0 ? TextLength(text) : static_cast<uint32_t>(n);
  if (length) Assign(text, length, Grown(length));
}

template <class C, class D>
EGenString<C, D>::~EGenString() {
  if (m_nCapacity) zslHeapFree(nullptr, m_pBuffer, 0);
}

template <class C, class D>
D& EGenString<C, D>::operator=(const EGenString& source) {
  if (&source != this) {
    uint32_t length = source.m_nLength;
    // An empty source leaves an owned block in place for later use. A string that owns nothing
    // gets a new block instead, so that the terminator is not written into a borrowed text.
    if (length || m_nCapacity == 0) {
      Assign(source.m_pBuffer, length, length + 1);
    } else {
      m_nLength = 0;
      m_pBuffer[0] = 0;
    }
  }
  return static_cast<D&>(*this);
}

template <class C, class D>
D& EGenString<C, D>::operator=(EGenString&& source) noexcept {
  if (&source != this) {
    // The old block has to go before the pointer is overwritten, as nothing else refers to it.
    if (m_nCapacity) zslHeapFree(nullptr, m_pBuffer, 0);
    m_pBuffer = source.m_pBuffer;
    m_nLength = source.m_nLength;
    m_nCapacity = source.m_nCapacity;
    source.m_pBuffer = nullptr;
    source.m_nLength = 0;
    source.m_nCapacity = 0;
  }
  return static_cast<D&>(*this);
}

template <class C, class D>
D& EGenString<C, D>::operator=(const C* text) {
  D& self = static_cast<D&>(*this);
  // Assigning the string's own start changes nothing. A pointer further inside the buffer passes
  // this test and is copied aside by Assign.
  if (text && text == m_pBuffer) return self;
  if (!text) {
    // Null leaves an already empty string untouched, even one without a buffer; a longer text is
    // replaced by an empty owned block of capacity 1.
    if (m_nLength == 0) return self;
    Assign(nullptr, 0, 1);
    return self;
  }
  uint32_t length = TextLength(text);
  Assign(text, length, Grown(length));
  return self;
}

template <class C, class D>
D& EGenString<C, D>::operator+=(C c) {
  Append(&c, 1);
  return static_cast<D&>(*this);
}

template <class C, class D>
D& EGenString<C, D>::operator+=(const C* text) {
  // Null adds nothing, yet a string without buffer comes out of Append with an owned, terminated
  // one.
  Append(text, text ? TextLength(text) : 0);
  return static_cast<D&>(*this);
}

template <class C, class D>
D& EGenString<C, D>::operator+=(const EGenString& source) {
  Append(source.m_pBuffer, source.m_nLength);
  return static_cast<D&>(*this);
}

namespace {

// A copy of a with b appended; for a text first, the text made a string.
template <class D, class B>
D Concatenate(const D& a, const B& b) {
  // The copy reserves just its own length, so the append normally has to grow it: "abc" + "defg"
  // starts with capacity 3 and ends with 7 + 3 + 1 = 11.
  D result(a);
  result += b;
  return result;
}

}  // namespace

EString operator+(const EString& a, const EString& b) { return Concatenate(a, b); }
EString operator+(const EString& a, const char* b) { return Concatenate(a, b); }
EString operator+(const char* a, const EString& b) { return Concatenate(EString(a), b); }
EWideString operator+(const EWideString& a, const EWideString& b) { return Concatenate(a, b); }
EWideString operator+(const EWideString& a, const char16_t* b) { return Concatenate(a, b); }
EWideString operator+(const char16_t* a, const EWideString& b) { return Concatenate(EWideString(a), b); }

// ---------------------------------------------------------------------------
// Pieces and searching

template <class C, class D>
D EGenString<C, D>::Left(int32_t n) const {
  if (n <= 0 || !m_pBuffer) return D();
  // n counts units, so in a byte string a double-byte character counts as two. A larger n gives
  // the whole text.
  uint32_t count = static_cast<uint32_t>(n) < m_nLength ? static_cast<uint32_t>(n) : m_nLength;
  return D(m_pBuffer, static_cast<int32_t>(count));
}

template <class C, class D>
D EGenString<C, D>::Right(int32_t n) const {
  if (n <= 0 || !m_pBuffer) return D();
  uint32_t count = static_cast<uint32_t>(n) < m_nLength ? static_cast<uint32_t>(n) : m_nLength;
  // For "abcdef" and n = 2 the piece starts at 6 - 2 = 4 and reads "ef".
  return D(m_pBuffer + (m_nLength - count), static_cast<int32_t>(count));
}

template <class C, class D>
D EGenString<C, D>::Middle(int32_t start, int32_t count) const {
  if (!m_pBuffer) return D();
  // 64-bit positions keep start + count from overflowing.
  uint64_t first = start < 0 ? 0 : static_cast<uint64_t>(start);
  if (first >= m_nLength) return D();
  uint64_t n = m_nLength - first;
  // A negative count, or one reaching past the end, leaves n at the rest of the text: length 10,
  // start 7, count 5 gives 12 > 10, so 3 characters are taken.
  if (count >= 0 && first + static_cast<uint64_t>(count) <= m_nLength) n = static_cast<uint64_t>(count);
  return D(m_pBuffer + first, static_cast<int32_t>(n));
}

template <class C, class D>
int32_t EGenString<C, D>::Find(C c, int32_t start) const {
  if (!m_pBuffer) return -1;
  // In a byte string start has to lie on a character boundary, or the stepping runs out of phase
  // with the characters.
  for (uint32_t i = start < 0 ? 0 : static_cast<uint32_t>(start); i < m_nLength; i += Step(m_pBuffer[i])) {
    if (m_pBuffer[i] == c) return static_cast<int32_t>(i);
  }
  return -1;
}

template <class C, class D>
int32_t EGenString<C, D>::Find(const C* text, int32_t start) const {
  if (!text) return -1;
  uint32_t n = TextLength(text);
  uint32_t i = start < 0 ? 0 : static_cast<uint32_t>(start);
  // An empty text matches at start itself, up to and including the end of the string. This comes
  // before the buffer test, so a string without buffer also finds it at 0.
  if (n == 0) return i <= m_nLength ? static_cast<int32_t>(i) : -1;
  if (!m_pBuffer) return -1;
  // Matches start on character boundaries only, so that a trail byte never
  // begins a match.
  for (; i < m_nLength && n <= m_nLength - i; i += Step(m_pBuffer[i])) {
    // The loop tests i < m_nLength before it subtracts, because a step of 2 can land behind the
    // end and the unsigned difference would wrap. It also ensures that n characters remain for the
    // comparison.
    if (memcmp(m_pBuffer + i, text, n * sizeof(C)) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Comparison

template <class C, class D>
int EGenString<C, D>::Compare(const C* text) const {
  // The empty side counts as code 0. Since bytes are signed, "" compares greater than a text
  // starting with 0x83: the result is -(-125) = 125.
  if (m_nLength == 0 || !m_pBuffer) return text ? -SignedCode(text[0]) : 0;
  if (!text) return SignedCode(m_pBuffer[0]);
  for (uint32_t i = 0; i < m_nLength; ++i) {
    int a = SignedCode(m_pBuffer[i]);
    int b = SignedCode(text[i]);
    if (a != b) return a - b;
    // A 0 inside the string met the text's end: nothing of the text is
    // left to read.
    if (b == 0) return i + 1 < m_nLength ? 1 : 0;
  }
  // All characters matched, so the next one in the text decides: "abc" against "abcd" gives -'d',
  // and equal texts give 0.
  return -SignedCode(text[m_nLength]);
}

template <class C, class D>
int EGenString<C, D>::CompareNoCase(const C* text) const {
  if (!m_pBuffer) {
    if (!text) return 0;
    if constexpr (std::is_same_v<C, char16_t>) return text[0] ? -1 : 0;
    return -1;
  }
  if (!text) return m_nLength ? 1 : 0;
  for (uint32_t i = 0; i < m_nLength; ++i) {
    int a = FoldedCode(Code(m_pBuffer[i]));
    int b = FoldedCode(Code(text[i]));
    if (a != b) return a - b;
    if (b == 0) return i + 1 < m_nLength ? 1 : 0;
  }
  return -FoldedCode(Code(text[m_nLength]));
}

template <class C, class D>
bool EGenString<C, D>::operator<(const C* text) const {
  // The null test is needed because Compare can be negative for a null text, namely when the
  // string starts with a byte above 0x7F.
  return text && Compare(text) < 0;
}

template <class C, class D>
int EGenString<C, D>::CompareText(const C* a, const C* b) {
  if (!a) a = s_empty;
  if (!b) b = s_empty;
  uint32_t i = 0;
  for (; a[i]; ++i) {
    // If b ends first, its 0 differs from the nonzero a[i] and the loop returns, so b is not read
    // past its terminator.
    int d = SignedCode(a[i]) - SignedCode(b[i]);
    if (d) return d;
  }
  return -SignedCode(b[i]);
}

template <class C, class D>
int EGenString<C, D>::CompareTextNoCase(const C* a, const C* b) {
  if (!a) a = s_empty;
  if (!b) b = s_empty;
  uint32_t i = 0;
  for (; a[i]; ++i) {
    // Codes are unsigned here, so bytes above 0x7F sort after ASCII, whereas CompareText puts them
    // before it.
    int d = FoldedCode(Code(a[i])) - FoldedCode(Code(b[i]));
    if (d) return d;
  }
  return -FoldedCode(Code(b[i]));
}

// ---------------------------------------------------------------------------
// Editing

template <class C, class D>
void EGenString<C, D>::TrimLeft() {
  if (!m_pBuffer) return;
  // Code gives unsigned values; with signed ones every byte above 0x7F would be negative and be
  // trimmed like a blank.
  uint32_t skip = 0;
  while (skip < m_nLength && Code(m_pBuffer[skip]) <= 0x20) ++skip;
  if (skip == 0) return;
  // Source and target overlap, so memcpy would not do. The text moves down within the same buffer,
  // and no block is allocated.
  memmove(m_pBuffer, m_pBuffer + skip, (m_nLength - skip) * sizeof(C));
  m_nLength -= skip;
  m_pBuffer[m_nLength] = 0;
}

template <class C, class D>
void EGenString<C, D>::TrimRight() {
  if (!m_pBuffer) return;
  // Walking back byte by byte cannot cut a Shift-JIS character in half, because trail bytes start
  // at 0x40.
  uint32_t length = m_nLength;
  while (length > 0 && Code(m_pBuffer[length - 1]) <= 0x20) --length;
  if (length == m_nLength) return;
  m_nLength = length;
  m_pBuffer[length] = 0;
}

// ---------------------------------------------------------------------------
// Numbers

template <class C, class D>
int EGenString<C, D>::HexDigitValue(C c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

namespace {

// Writes the decimal digits of v at text and returns how many.
template <class C>
uint32_t WriteDigits(C* text, uint64_t v) {
  // Counting first lets the digits be filled in from the right: 305 needs 3 places and writes 5,
  // 0, 3 at indexes 2, 1, 0. The count starts at 1 so that 0 gives "0". No terminator is written.
  uint32_t count = 1;
  for (uint64_t rest = v / 10; rest; rest /= 10) ++count;
  for (uint32_t i = count; i-- > 0; v /= 10) text[i] = static_cast<C>('0' + v % 10);
  return count;
}

// The first value above the range of int64_t. SetReal stays below it, since converting a larger
// double to int64_t is undefined.
constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

template <class C, class D>
void EGenString<C, D>::SetInteger(int64_t value) {
  // The longest result is a sign and 19 digits, well within 32.
  ReserveBuffer(32);
  uint32_t length = 0;
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    m_pBuffer[length++] = '-';
    // Negated as unsigned, because the smallest int64_t has no positive counterpart; its magnitude
    // comes out as 2^63.
    magnitude = 0 - magnitude;
  }
  length += WriteDigits(m_pBuffer + length, magnitude);
  m_nLength = length;
  m_pBuffer[length] = 0;
}

template <class C, class D>
void EGenString<C, D>::SetHexadecimal(uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  ReserveBuffer(32);
  // Takes the highest four bits first, with shifts 28, 24 down to 0, so leading zeros stay: 0x1A
  // gives "0000001A".
  for (int i = 0; i < 8; ++i) m_pBuffer[i] = kDigits[(value >> (28 - 4 * i)) & 15];
  m_nLength = 8;
  m_pBuffer[8] = 0;
}

template <class C, class D>
void EGenString<C, D>::SetReal(double value) {
  ReserveBuffer(32);
  uint32_t length = 0;
  if (!std::isfinite(value) || std::fabs(value) >= kTwoTo63) {
    // No fixed form fits 64 bits: the shortest exponent form that reads back
    // exactly.
    char text[32];
    // to_chars writes no terminator, so r.ptr marks the end. The longest double in this form has
    // 24 characters, which fits both buffers.
    std::to_chars_result r = std::to_chars(text, text + sizeof(text), value, std::chars_format::scientific);
    for (const char* p = text; p < r.ptr; ++p) m_pBuffer[length++] = static_cast<C>(*p);
    m_nLength = length;
    m_pBuffer[length] = 0;
    return;
  }
  // Negative zero is not below 0, so it is written without a sign.
  if (value < 0) {
    m_pBuffer[length++] = '-';
    value = -value;
  }
  // Nine fraction digits, fewer when the scaled value would not fit in 64
  // bits; those values have at least 19 significant digits either way.
  int width = 9;
  int64_t scale = 1000000000;
  // 1e10 * 1e9 = 1e19 exceeds 2^63, so that value drops to width 8 and scale 1e8.
  while (width > 0 && value * static_cast<double>(scale) + 0.5 >= kTwoTo63) {
    --width;
    scale /= 10;
  }
  // Rounds at the last fraction digit before splitting, so 2.9999999999 becomes 3000000000 /
  // 1000000000 = 3.
  int64_t whole = static_cast<int64_t>(value * static_cast<double>(scale) + 0.5) / scale;
  double rest = (value - static_cast<double>(whole)) * static_cast<double>(scale) + 0.5;
  // When rounding has raised whole above the value, the difference is negative; the clamp keeps
  // that from turning into a negative digit.
  int64_t fraction = rest < 0 ? 0 : static_cast<int64_t>(rest);
  if (fraction >= scale) {  // rounding carried into the integer part
    ++whole;
    fraction -= scale;
  }
  // whole * scale stays within 64 bits, so integer and fraction digits together number at most 19;
  // with sign and point they fit the reserved 32.
  length += WriteDigits(m_pBuffer + length, static_cast<uint64_t>(whole));
  m_pBuffer[length++] = '.';
  // Ends as soon as the remainder is 0, which drops trailing zeros but keeps inner ones: 1.05 has
  // the fraction 50000000 and writes 0, then 5. A whole number ends with the point, as in "2.".
  for (int written = 0; fraction != 0 && written < width; ++written) {
    scale /= 10;
    int64_t digit = fraction / scale;
    m_pBuffer[length++] = static_cast<C>('0' + digit);
    fraction -= digit * scale;
  }
  m_nLength = length;
  m_pBuffer[length] = 0;
}

template <class C, class D>
void EGenString<C, D>::AssignConverted(const C* text, size_t length) {
  // Half the 32-bit range leaves room for the extra half and the 1 that Grown adds.
  if (length > UINT32_MAX / 2) OutOfMemory();
  uint32_t n = static_cast<uint32_t>(length);
  Assign(text, n, Grown(n));
}

// The header declares these two instances extern, so other sources link to the code generated
// here. Every member must therefore compile for both character types.
template class EGenString<char, EString>;
template class EGenString<char16_t, EWideString>;

// ---------------------------------------------------------------------------
// EString

EString::EString(const char16_t* wide, int32_t n) {
  if (!wide) return;
  // The length is taken from the converted text, since one wide unit can become two bytes.
  std::string text = platform::WideToAnsi(wide, n < 0 ? std::u16string::npos : static_cast<size_t>(n));
  AssignConverted(text.data(), text.size());
}

EString& EString::operator=(const char16_t* wide) {
  if (!wide) {
    Assign(nullptr, 0, 1);
    return *this;
  }
  std::string text = platform::WideToAnsi(wide);
  AssignConverted(text.data(), text.size());
  return *this;
}

void EString::MakeUpper() {
  // Stepping matters because a trail byte can have the code of a letter: in 0x83 0x61 the second
  // byte equals 'a' and must stay.
  for (uint32_t i = 0; m_pBuffer && i < m_nLength; i += Step(m_pBuffer[i])) {
    if (m_pBuffer[i] >= 'a' && m_pBuffer[i] <= 'z') m_pBuffer[i] -= 'a' - 'A';
  }
}

void EString::MakeLower() {
  for (uint32_t i = 0; m_pBuffer && i < m_nLength; i += Step(m_pBuffer[i])) {
    if (m_pBuffer[i] >= 'A' && m_pBuffer[i] <= 'Z') m_pBuffer[i] += 'a' - 'A';
  }
}

void EString::Reverse() {
  if (!m_pBuffer) return;
  // Swap the bytes of every double-byte character, then reverse the whole
  // text: the pairs come out in their original order.
  for (uint32_t i = 0; i < m_nLength;) {
    // A lead byte at the very end has no partner and is moved as a single byte. For 'A' 0x83 0x5C
    // the swap gives 'A' 0x5C 0x83, and the reversal then gives 0x83 0x5C 'A'.
    if (Step(m_pBuffer[i]) == 2 && i + 1 < m_nLength) {
      std::swap(m_pBuffer[i], m_pBuffer[i + 1]);
      i += 2;
    } else {
      ++i;
    }
  }
  // j is the end of the open range, so an empty text fails the first test and j - 1 does not wrap.
  for (uint32_t i = 0, j = m_nLength; i + 1 < j; ++i, --j) std::swap(m_pBuffer[i], m_pBuffer[j - 1]);
}

namespace {

// Positions in a file path: behind the last separator, and of the last '.'
// behind it (-1 when there is none).
struct PathMarks {
  uint32_t nameStart = 0;
  // 64 bits hold every 32-bit index as well as the -1.
  int64_t lastDot = -1;
};

PathMarks ScanPath(const char* text, uint32_t length) {
  PathMarks marks;
  for (uint32_t i = 0; i < length; i += Step(text[i])) {
    if (IsSeparator(text[i])) {
      marks.nameStart = i + 1;
      // A '.' seen so far belongs to a folder: in "a.b\c" the name starts at 4 and has no dot.
      marks.lastDot = -1;
    } else if (text[i] == '.') {
      marks.lastDot = i;
    }
  }
  return marks;
}

}  // namespace

const char* EString::GetFileName() {
  // Reserving a buffer means the result is never null, which is why this method is not const. The
  // pointer leads into the string's own buffer and is valid only until that is changed or freed.
  if (!m_pBuffer) ReserveBuffer(16);
  return m_pBuffer + ScanPath(m_pBuffer, m_nLength).nameStart;
}

const char* EString::GetFileExtension() {
  if (!m_pBuffer) ReserveBuffer(16);
  PathMarks marks = ScanPath(m_pBuffer, m_nLength);
  // Without a dot the result points at the terminator and reads as "".
  return marks.lastDot < 0 ? m_pBuffer + m_nLength : m_pBuffer + marks.lastDot + 1;
}

EString EString::GetFileTitle() const {
  if (!m_pBuffer) return EString();
  PathMarks marks = ScanPath(m_pBuffer, m_nLength);
  // ScanPath resets the dot at each separator, so end is never before nameStart. "a\b.tar.gz"
  // gives "b.tar", and a name starting with its only dot gives an empty title.
  uint32_t end = marks.lastDot < 0 ? m_nLength : static_cast<uint32_t>(marks.lastDot);
  return EString(m_pBuffer + marks.nameStart, static_cast<int32_t>(end - marks.nameStart));
}

EString EString::GetFileDirectory() const {
  if (!m_pBuffer) return EString();
  // nameStart is also the length of the folder part: "C:\a\b.txt" gives "C:\a\". A name without
  // separator gives an empty string, since ':' is not a separator.
  return EString(m_pBuffer, static_cast<int32_t>(ScanPath(m_pBuffer, m_nLength).nameStart));
}

// ---------------------------------------------------------------------------
// EWideString

EWideString::EWideString(char16_t c) {
  ReserveBuffer(15);
  m_pBuffer[0] = c;
  m_pBuffer[1] = 0;
  m_nLength = 1;
}

EWideString::EWideString(const char* ansi, int32_t n) {
  if (!ansi) return;
  std::u16string text = platform::AnsiToWide(ansi, n < 0 ? std::string::npos : static_cast<size_t>(n));
  AssignConverted(text.data(), text.size());
}

// The number forms convert the byte text, as every wide text from a number.
EWideString::EWideString(uint32_t value) : EWideString(EString(value).GetString()) {}
EWideString::EWideString(double value) : EWideString(EString(value).GetString()) {}

EWideString& EWideString::operator=(char16_t c) {
  // A longer owned block is cut down to 15 characters here, and its old text is overwritten.
  ReserveBuffer(15);
  m_pBuffer[0] = c;
  m_pBuffer[1] = 0;
  m_nLength = 1;
  return *this;
}

EWideString& EWideString::operator=(const char* ansi) {
  if (!ansi) {
    Assign(nullptr, 0, 1);
    return *this;
  }
  std::u16string text = platform::AnsiToWide(ansi);
  AssignConverted(text.data(), text.size());
  return *this;
}

int32_t EWideString::ToInteger(int32_t radix, bool allowSign, bool* error) const {
  // This start value is the result when no digit is found. With an even radix it vanishes at the
  // first digit: 0x80000000 * 10 is a multiple of 2^32, so "12" gives 1 and then 12.
  uint32_t value = 0x80000000u;
  bool negative = false;
  bool noDigit = true;
  bool badDigit = false;
  for (uint32_t i = 0; i < m_nLength; ++i) {
    char16_t c = m_pBuffer[i];
    int digit = HexDigitValue(c);
    if (digit >= 0) {
      // Letters A to F count as digits before the radix is checked, so "1A" in radix 10 stops here
      // with an error and the value 1.
      if (digit >= radix) {
        badDigit = true;
        break;
      }
      // Wraps modulo 2^32, so "FFFFFFFF" in radix 16 returns -1.
      value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
      noDigit = false;
      // A sign counts only before the first digit, and only once; a later one ends the reading.
      allowSign = false;
    } else if ((c == '+' || c == '-') && allowSign) {
      negative = c == '-';
      allowSign = false;
    } else if (c > 0x20) {
      // Characters up to 0x20 are skipped wherever they stand, so "1 2" reads as 12. Any other
      // character ends the number without being an error.
      break;
    }
  }
  if (error) *error = badDigit || noDigit;
  return static_cast<int32_t>(negative ? 0 - value : value);
}

double EWideString::ToReal(int32_t radix, bool* error) const {
  double value = 0;
  double weight = 1;
  bool negative = false;
  bool allowSign = true;
  bool afterPoint = false;
  bool noDigit = true;
  bool badDigit = false;
  for (uint32_t i = 0; i < m_nLength; ++i) {
    char16_t c = m_pBuffer[i];
    int digit = HexDigitValue(c);
    if (digit >= 0) {
      if (digit >= radix) {
        badDigit = true;
        break;
      }
      if (afterPoint) {
        // Each fraction digit is worth one radix step less: in "2.5" the weight becomes 0.1 and
        // adds 0.5.
        weight /= radix;
        value += digit * weight;
      } else {
        value = value * radix + digit;
      }
      noDigit = false;
      allowSign = false;
    } else if (c == '.' && !afterPoint) {
      // A second point does not enter this branch and ends the reading. Without any digit the
      // result is 0 and error is set.
      afterPoint = true;
    } else if ((c == '+' || c == '-') && allowSign) {
      negative = c == '-';
      allowSign = false;
    } else if (c > 0x20) {
      break;
    }
  }
  if (error) *error = badDigit || noDigit;
  return negative ? -value : value;
}

int32_t EWideString::GetRadix(bool allowPoint) const {
  bool anyDigit = false;
  // Tested up front because a letter such as 'H' alone would otherwise pass for a radix mark.
  for (uint32_t i = 0; i < m_nLength && !anyDigit; ++i) anyDigit = HexDigitValue(m_pBuffer[i]) >= 0;
  if (!anyDigit) return -1;
  bool allowSign = true;
  for (uint32_t i = 0; i < m_nLength; ++i) {
    char16_t c = m_pBuffer[i];
    if (HexDigitValue(c) >= 0) {
      allowSign = false;
    } else if ((c == '+' || c == '-') && allowSign) {
      allowSign = false;
    } else if (c == '.' && allowPoint) {
      allowPoint = false;
    } else if (c > 0x20) {
      // The first character that is not a digit, an accepted sign or point, or a blank decides:
      // "1FH" gives 16 and "17O" gives 8. Hexadecimal letters alone do not, so "1F" gives 10.
      if (c == 'H' || c == 'h') return 16;
      if (c == 'O' || c == 'o') return 8;
      return 10;
    }
  }
  return 10;
}
