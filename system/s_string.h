// MSystem::SString: the system layer's UTF-16 text.
//
// Layout (32 bytes): the SArray<char16_t> fields {buffer, length, capacity}
// and a second array, the copy buffer, that GetTerminatedCopy fills.
// Invariants: with a buffer, capacity >= length + 1 and buffer[length] == 0;
// without one, length and capacity are 0. Units are stored as given (no
// normalisation, surrogates not joined); case folding touches 'a'-'z' only.
// Every change of the text empties the copy buffer.
//
// Storage: assignment, appending and Repeat reserve exactly length + 1 and
// never shrink; only InsertChar and the inherited array operations use the
// amortised growth rule. Texts passed in may point into this string's own
// buffer (self-appends included): the text is located again after the buffer
// moves.
//
// Narrow texts are Shift-JIS (the ANSI code page), converted with the
// engine's own tables. A string created with new lives on the default ZSL
// heap, as the owning string arrays expect.
#pragma once
#include <cstddef>
#include <cstdint>

#include "system/s_array.h"
#include "zsl/zsl_object.h"

namespace MSystem {

class SString : public SArray<char16_t> {
 public:
  // One entry of a mapping table: every occurrence of the key becomes the
  // replacement (null: removed).
  struct SMappingPair {
    const char16_t* pszKey;
    const char16_t* pszReplacement;
  };

  SString() = default;
  SString(const SString& other);
  SString(SString&& other) noexcept;
  SString(const char16_t* text, int32_t n = -1) { SetString(text, n); }
  SString(const char* text, int32_t n = -1) { SetMultiByte(text, n); }
  SString(int64_t value, int32_t digits, int32_t radix) { SetInteger(value, digits, radix); }
  SString(double value, int32_t digits) { SetNumber(value, digits); }
  ~SString() = default;  // the copy buffer goes first, then the buffer

  static void* operator new(size_t size) noexcept;
  static void* operator new(size_t, void* address) noexcept { return address; }
  static void operator delete(void* block) noexcept;
  static void operator delete(void*, void*) noexcept {}

  // --- assignment and storage
  SString& operator=(const SString& other);
  SString& operator=(SString&& other) noexcept;
  SString& operator=(const char16_t* text);
  SString& operator=(const char* text);
  void SetString(const char16_t* text, int32_t n = -1);
  void SetMultiByte(const char* text, int32_t n = -1);
  void SetUTF8(const char* bytes, int32_t n = -1);
  // Returns the unit count.
  int32_t SetUTF32(const uint32_t* codePoints, int32_t n = -1);
  char16_t* GetBuffer(uint32_t n);
  void ReleaseBuffer(int32_t n = -1);
  void SetTextLength(uint32_t n);
  void FreeBuffer();
  const char16_t* GetTerminatedCopy();
  void ResetCopy() { m_copy.Clear(); }

  // The text, or an empty text when there is no buffer.
  const char16_t* GetString() const { return IsNull() ? u"" : GetData(); }
  uint32_t GetTextLength() const { return m_nLength; }
  bool IsEmpty() const { return m_nLength == 0; }

  // --- access
  char16_t GetCharAt(uint32_t i) const { return i < m_nLength ? GetData()[i] : 0; }
  char16_t GetCharFromEnd(uint32_t i) const { return i < m_nLength ? GetData()[m_nLength - 1 - i] : 0; }
  void SetCharAt(uint32_t i, char16_t unit);
  static uint32_t GetTextLength(const char16_t* text);

  // --- appending
  SString& operator+=(const SString& other);
  SString& operator+=(const char16_t* text);
  SString& AppendChar(char16_t unit);
  SString& AppendChar(char unit);  // the byte widened as a signed value
  SString& AppendMultiByte(const char* text);
  // Appends n units of text (no terminator needed).
  SString& Append(const char16_t* text, uint32_t n);

  // --- comparison (negative, zero or positive)
  int32_t Compare(const SString& other) const;
  int32_t CompareNoCase(const SString& other) const;
  int32_t Compare(const char16_t* text) const;
  int32_t Compare(const char* text) const;
  int32_t CompareNoCase(const char16_t* text) const;
  int32_t CompareNoCase(const char* text) const;
  static int32_t CompareText(const char16_t* a, const char16_t* b);
  static int32_t CompareText(const char* a, const char* b);
  static int32_t CompareTextNoCase(const char16_t* a, const char16_t* b);
  static int32_t CompareTextNoCase(const char* a, const char* b);
  static int32_t CompareTextPrefix(const char16_t* text, const char16_t* prefix);
  static int32_t CompareTextPrefixNoCase(const char16_t* text, const char16_t* prefix);
  int32_t ComparePrefix(const char16_t* text) const;
  int32_t ComparePrefixNoCase(const char16_t* text) const;
  bool operator==(const char16_t* text) const;
  bool operator!=(const char16_t* text) const { return !(*this == text); }
  bool operator==(const SString& other) const { return Compare(other) == 0; }
  bool operator!=(const SString& other) const { return Compare(other) != 0; }

  // --- search and substrings
  int32_t Find(char16_t unit, uint32_t start = 0) const;
  int32_t Find(const char16_t* text, uint32_t start = 0) const;
  int32_t Find(const char* text, uint32_t start = 0) const;
  SString Left(uint32_t n) const;
  SString Right(uint32_t n) const;
  SString Middle(uint32_t start, int32_t count = -1) const;

  // --- editing in place
  void InsertChar(uint32_t i, char16_t unit);
  void RemoveCharAt(uint32_t i);
  void ChopRight(uint32_t n);
  void RemoveFirstChar();
  void ReplaceChar(char16_t from, char16_t to);
  void ReplaceChar(char from, char to);
  void MakeUpper();
  void MakeLower();
  void TrimRight();
  void TrimLeft();
  void Reverse();
  void Repeat(int32_t n);

  // --- width conversion in place (s_kana_conversion.cpp)
  void ToFullWidth();
  void ToHalfWidth();

  // --- mapping filter; the table sorted by key, keys non-empty
  static void SortMappingTable(SMappingPair* table, uint32_t count);
  SString MappingFilter(const SMappingPair* table, uint32_t count) const;

  // --- conversions out
  // Shift-JIS bytes and a zero byte after them (not counted); null and the
  // array's storage released for a string without a buffer.
  unsigned char* ToMultiByte(SArray<unsigned char>& bytes) const;
  // The conversion and its zero byte, both counted in the length.
  SArray<unsigned char> ToMultiByteString() const;
  SArray<unsigned char> ToUTF8() const;
  SArray<uint32_t> ToUTF32() const;

  // --- surrogates
  static bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
  static bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
  static uint32_t CombineSurrogates(uint32_t high, uint32_t low) { return (high - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000; }
  // (high surrogate << 16) | low surrogate.
  static uint32_t SplitSurrogates(uint32_t codePoint) {
    uint32_t v = codePoint - 0x10000;
    return (0xD800 + (v >> 10)) << 16 | (0xDC00 + (v & 0x3FF));
  }

  // --- numbers
  int64_t AsInteger(int32_t radix = 10, bool allowSign = true, bool* failed = nullptr) const;
  double AsNumber(bool* failed = nullptr) const;
  SString& SetInteger(int64_t value, int32_t digits = 0, int32_t radix = 10);
  SString& SetHexInteger(uint64_t value, int32_t digits = 0);
  SString& SetNumber(double value, int32_t digits = 0);
  static int32_t HexDigitValue(char16_t unit);

  // --- paths ('/', '\' and sep are separators)
  uint32_t FindFileNameIndex(char16_t sep = u'\\') const;
  uint32_t FindFileExtensionIndex(char16_t sep = u'\\') const;
  const char16_t* GetFileNamePointer(char16_t sep = u'\\') const;
  const char16_t* GetFileExtensionPointer(char16_t sep = u'\\') const;
  SString GetFileDirectoryPart(char16_t sep = u'\\') const;
  SString GetFileTitlePart(char16_t sep = u'\\') const;
  SString GetFileDrivePart(char16_t sep = u'\\') const;
  SString CombinePath(const char16_t* relative, char16_t sep = u'\\') const;
  SString CombinePath(const char* relative, char16_t sep = u'\\') const;
  SString GetRelativePath(const char16_t* target, int32_t maxLevels, char16_t sep = u'\\') const;
  SString& NormalizePath(char16_t sep = u'\\');

  // --- runtime class (not virtual: the string has no virtual table)
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const { return &m_RuntimeClass; }
  const char* GetClassName() const { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const { return rc == &m_RuntimeClass; }
  SString* DynamicCast(const ZSLRuntimeClass* rc) {
    return rc && rc->m_pszClassName == m_RuntimeClass.m_pszClassName ? this : nullptr;
  }

 private:
  // Makes room for n units and a terminator, exactly; a text pointer into
  // the old buffer is moved along with it.
  void ReserveKeeping(uint64_t units, const char16_t** text);
  void Terminate(uint32_t n);

  SArray<char16_t> m_copy;
};

SString operator+(const SString& a, const SString& b);
SString operator+(const SString& a, const char16_t* b);
SString operator+(const SString& a, const char* b);
SString operator*(const SString& a, int32_t n);

}  // namespace MSystem
