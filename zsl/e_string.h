// The old layer's strings: the template EGenString and its two instances,
// EString (bytes in the ANSI code page, Shift-JIS) and EWideString (UTF-16
// units in char16_t).
//
// Layout and rules of an EGenString:
//   m_pBuffer    the characters followed by a 0, or null (read as "")
//   m_nLength    characters in use, the terminator not counted
//   m_nCapacity  characters the block holds besides the terminator
// - Capacity n >= 1: the string owns a block of n + 1 characters on the
//   default ZSL heap and frees it. Capacity 0 with a buffer: the text is
//   borrowed; ReserveBuffer copies it into an owned block before anything is
//   appended or assigned. In-place edits (case, reversal, trimming,
//   ReleaseBuffer) write into whatever buffer is there.
// - After every operation that changes the length, buffer[length] == 0; an
//   owned string never has length > capacity.
// - Growth: an append to new length L' reserves L' + L'/2 + 1 when
//   L' >= capacity; construction from a text reserves L + L/2 + 1; a copy
//   reserves exactly max(L, 1); assignment from a string exactly L + 1.
// - When the heap cannot supply a block (after its own retry question), the
//   process ends with a message; no operation writes through a null buffer.
//
// The members are defined in e_string.cpp and instantiated there for the two
// character types; only the trivial accessors are inline.
#pragma once
#include <cstdint>

#include "zsl/zsl_object.h"

template <class C, class D>
class EGenString : public ZSLObject {
 public:
  typedef C CharType;

  EGenString() = default;
  EGenString(const EGenString& source);
  EGenString(EGenString&& source) noexcept;
  // A null text gives an empty string without a buffer; "" owns capacity 1.
  EGenString(const C* text);
  // n < 0: up to the terminator. A length of 0 allocates nothing.
  EGenString(const C* text, int32_t n);
  ~EGenString() override;

  D& operator=(const EGenString& source);
  D& operator=(EGenString&& source) noexcept;
  D& operator=(const C* text);
  D& operator+=(C c);
  D& operator+=(const C* text);
  D& operator+=(const EGenString& source);

  uint32_t GetLength() const { return m_nLength; }
  uint32_t GetCapacity() const { return m_nCapacity; }
  bool IsEmpty() const { return m_nLength == 0; }
  // The buffer itself; null for a string that has none.
  operator const C*() const { return m_pBuffer; }
  // The text, "" for a string without buffer: never null.
  const C* GetString() const { return m_pBuffer ? m_pBuffer : s_empty; }
  C GetAt(int32_t index) const {
    return (m_pBuffer && index >= 0 && static_cast<uint32_t>(index) < m_nLength) ? m_pBuffer[index] : C(0);
  }

  // Room for n characters and a terminator, for writing; the length stays.
  C* GetBuffer(uint32_t n);
  // Ends a write through GetBuffer: n >= 0 is the new length (at most the
  // capacity); n < 0 takes the length from the first 0.
  void ReleaseBuffer(int32_t n = -1);
  // Points the string at a text it does not own (capacity 0); an owned
  // buffer is freed first. The text is copied on the first append or
  // assignment, but in-place edits write into it.
  void BorrowBuffer(C* text, int32_t length = -1);

  D Left(int32_t n) const;
  D Right(int32_t n) const;
  // count -1: to the end.
  D Middle(int32_t start, int32_t count = -1) const;
  // Index of the first match at or after start, or -1. The byte form moves
  // over double-byte characters whole.
  int32_t Find(C c, int32_t start = 0) const;
  int32_t Find(const C* text, int32_t start = 0) const;

  // Negative, 0 or positive; bytes compare signed, wide units unsigned. A
  // null text equals an empty string.
  int Compare(const C* text) const;
  // ASCII letters folded to upper case, characters unsigned.
  int CompareNoCase(const C* text) const;
  bool operator==(const C* text) const { return Compare(text) == 0; }
  bool operator!=(const C* text) const { return Compare(text) != 0; }
  bool operator>(const C* text) const { return Compare(text) > 0; }
  // Sorts before the text; false for a null text.
  bool operator<(const C* text) const;
  // Two terminated texts, compared up to a's terminator; null equals "".
  static int CompareText(const C* a, const C* b);
  static int CompareTextNoCase(const C* a, const C* b);

  // Remove leading or trailing characters with codes up to 0x20.
  void TrimLeft();
  void TrimRight();

  void SetInteger(int64_t value);
  // The value as exactly 8 upper-case hexadecimal digits.
  void SetHexadecimal(uint32_t value);
  // Decimal with up to 9 fraction digits and no trailing zeros ("2.", "2.5").
  // Values too large for that keep all their integer digits and fewer
  // fraction digits; from 2^63 on, and for infinities and NaN, the shortest
  // exponent form that reads back to the same value ("1e+20").
  void SetReal(double value);
  // '0'-'9' -> 0-9, 'A'-'F' and 'a'-'f' -> 10-15, else -1.
  static int HexDigitValue(C c);

  // Makes room for n (at least 1) characters plus the terminator; see the
  // rules above.
  virtual void ReserveBuffer(uint32_t n);
  // Frees an owned buffer and leaves the string empty without buffer.
  virtual void FreeString();

 protected:
  void Assign(const C* text, uint32_t length, uint32_t reserve);
  // Takes the converted text of another string kind.
  void AssignConverted(const C* text, size_t length);
  void Append(const C* text, uint32_t length);
  bool Overlaps(const C* text) const;

  C* m_pBuffer = nullptr;
  uint32_t m_nLength = 0;
  uint32_t m_nCapacity = 0;

  static const C s_empty[1];
};

class EString : public EGenString<char, EString> {
  ZSL_DECLARE_CLASS(EString, ZSLObject)

 public:
  using EGenString::EGenString;
  using EGenString::operator=;
  EString() = default;
  EString(const EString&) = default;
  EString(EString&&) = default;
  EString& operator=(const EString&) = default;
  EString& operator=(EString&&) = default;
  // Converted from UTF-16 to the ANSI code page; n < 0 up to the terminator.
  EString(const char16_t* wide, int32_t n = -1);
  explicit EString(int32_t value) { SetInteger(value); }
  explicit EString(uint32_t value) { SetHexadecimal(value); }
  explicit EString(double value) { SetReal(value); }
  // A single char would otherwise become its decimal code.
  EString(char) = delete;
  EString& operator=(const char16_t* wide);

  // ASCII letters only; double-byte characters are left whole.
  void MakeUpper();
  void MakeLower();
  // Reverses the characters; a double-byte character keeps its byte order.
  void Reverse();

  // File names: separators '\\' and '/'; double-byte characters whole.
  // The text after the last separator.
  const char* GetFileName();
  // The text after the last '.' of the file name, or the end of the text.
  const char* GetFileExtension();
  // The file name up to its last '.'.
  EString GetFileTitle() const;
  // The text up to and including the last separator.
  EString GetFileDirectory() const;
};

class EWideString : public EGenString<char16_t, EWideString> {
  ZSL_DECLARE_CLASS(EWideString, ZSLObject)

 public:
  using EGenString::EGenString;
  using EGenString::operator=;
  EWideString() = default;
  EWideString(const EWideString&) = default;
  EWideString(EWideString&&) = default;
  EWideString& operator=(const EWideString&) = default;
  EWideString& operator=(EWideString&&) = default;
  // One character, capacity 15.
  explicit EWideString(char16_t c);
  // Converted from the ANSI code page; n < 0 up to the terminator.
  EWideString(const char* ansi, int32_t n = -1);
  explicit EWideString(int32_t value) { SetInteger(value); }
  explicit EWideString(uint32_t value);
  explicit EWideString(double value);
  EWideString(char) = delete;
  EWideString& operator=(char16_t c);
  EWideString& operator=(const char* ansi);

  // Reads the whole text as an integer; error (when given) is set when a
  // digit is not below the radix or there is no digit.
  int32_t ToInteger(int32_t radix, bool allowSign, bool* error) const;
  double ToReal(int32_t radix, bool* error) const;
  // 16 for a trailing 'H', 8 for 'O', else 10; -1 without any digit.
  int32_t GetRadix(bool allowPoint) const;

  // This folder joined with a file name (e_file_path.cpp): an empty name
  // gives the folder, a name with a drive stands alone, a rooted name goes
  // under the folder's drive, any other follows the folder and a '\'.
  EWideString CombinePath(const char16_t* name) const;
};

// Concatenation: a new string.
EString operator+(const EString& a, const EString& b);
EString operator+(const EString& a, const char* b);
EString operator+(const char* a, const EString& b);
EWideString operator+(const EWideString& a, const EWideString& b);
EWideString operator+(const EWideString& a, const char16_t* b);
EWideString operator+(const char16_t* a, const EWideString& b);

extern template class EGenString<char, EString>;
extern template class EGenString<char16_t, EWideString>;
