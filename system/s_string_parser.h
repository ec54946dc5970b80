// MSystem::SStringParser: a cursor over a wide text.
//
// The parser reads either its own string (the SString base) or a text that
// lives elsewhere (attached in place). Invariants:
//  - 0 <= position <= length after every operation; the text need not be
//    zero-terminated, and a unit at or beyond the length reads as 0;
//  - when the parser reads its own string, text is the string's buffer and
//    length its length (a string without a buffer is no text, length 0);
//  - the file name, when set, is a zero-terminated copy owned by the parser,
//    allocated through the allocator hooks.
//
// Reading operations advance the position; operations that only look
// (IsNumber, SeekWildcard searches of the usage matcher) restore it.
// Bracketed elements are skipped with an explicit stack of open brackets,
// so any depth of nesting costs heap memory, never machine stack.
//
// Token classes: white space (0-32, U+00A0, U+FEFF) and the end are
// tokenInvalid; a run of word characters (ASCII letters, digits, '?', '@',
// '_' and every unit from 0x80 up) is tokenNormal; one of " ' ( ) , ; < > [
// ] { } is tokenSpecialMark; a run of the other ASCII delimiters is
// tokenPunctuation.
//
// Slot order after ZSLObject's five is fixed (derived readers override it):
//   5 LoadTextFile 6 ReadTextFile 7 SavePosition 8 RestorePosition
//   9 MarkPosition 10 SubString 11 GetMarkedString 12 GetStringFrom
//   13 GetLineAt 14 GetLineString 15 SkipSpace 16 PassLine 17 SeekSpace
//   18 SeekCharacter 19 SkipToken 20 SkipElement 21 SkipElementsUntil
//   22 ReadLine 23 NextLine 24 NextStringTermBySpace 25 NextWord
//   26 ReadUntilChar 27 NextUntilChar 28 NextToken 29 NextTokenString
//   30 ReadWordOrQuoted 31 NextWordOrQuoted 32 ReadElement 33 NextElement
//   34 ReadUntil 35 NextUntil 36 PassCharIn 37 PassString
//   38 PassStringNoCase 39 HasNextToken 40 IsNumber 41 NextInteger
//   42 ReadInteger 43 NextReal 44 ReadReal 45 FormatString
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_stream.h"
#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace MSystem {

class SStringFormatSupplier;

// One bit per ASCII unit (the tokenizer's character classes).
struct SAsciiUnitSet {
  uint32_t words[4];
  constexpr bool Has(char16_t unit) const { return unit < 128 && (words[unit >> 5] >> (unit & 31) & 1); }
  static constexpr SAsciiUnitSet Make(const char* members, bool controls) {
    SAsciiUnitSet set{};
    if (controls)
      for (int c = 0; c <= 32; ++c) set.words[c >> 5] |= 1u << (c & 31);
    for (const char* p = members; *p; ++p) {
      int c = static_cast<unsigned char>(*p);
      set.words[c >> 5] |= 1u << (c & 31);
    }
    return set;
  }
};

class SStringParser : public ZSLObject, public SString {
 public:
  // Token classes.
  enum : int32_t {
    tokenInvalid = -1,
    tokenNormal = 0,
    tokenPunctuation = 1,
    tokenSpecialMark = 2,
  };
  // Control flags.
  enum : uint32_t {
    ctrlNoEscInQuote = 0x01,
    ctrlNoEscInDQuote = 0x02,
    ctrlNoRadixPostfix = 0x04,
    ctrlCStyleNumber = 0x08,
    ctrlEscCSVInDQuote = 0x10,
  };
  // Number classes: the low byte is the radix (0 meaning 10).
  enum : int32_t {
    numberInvalid = -1,
    numberDefault = 0,
    numberInteger = 0,
    numberRadix2 = 2,
    numberRadix8 = 8,
    numberRadix10 = 10,
    numberRadix16 = 16,
    numberRadixMask = 0xFF,
    numberStyleOct = 0x108,
    numberStyleHex = 0x110,
    numberFlagReal = 0x200,
  };
  // PassLine's code for CR LF.
  static constexpr uint32_t kLineBreakCRLF = 0x000D000A;

  SStringParser() = default;
  SStringParser(const SStringParser& other);
  explicit SStringParser(const SString& text);
  explicit SStringParser(const char16_t* text, int32_t n = -1);
  explicit SStringParser(const char* text);
  ~SStringParser() override;
  SStringParser& operator=(const SStringParser& other);

  using ZSLObject::operator new;
  using ZSLObject::operator delete;

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  // The parser for its own and ZSLObject's records; its string part (to be
  // read as an SString*) for the string's record.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // --- slots 5-45
  // 0, or 1 when the file cannot be opened. encoding: 0-4 as in
  // s_text_encoding.h, -1 detect, anything else UTF-8.
  virtual int32_t LoadTextFile(const char16_t* path, int32_t encoding);
  // Reads to the end of the stream or up to a byte 0x1A. Returns 0.
  virtual int32_t ReadTextFile(SInputStream* stream, int32_t encoding);
  virtual void SavePosition() { m_nMark = m_nPosition; }
  virtual void RestorePosition() { m_nPosition = m_nMark; }
  virtual void MarkPosition() { m_nMark = m_nPosition; }
  virtual SString SubString(uint32_t start, int32_t count);
  virtual SString GetMarkedString();
  virtual SString GetStringFrom(uint32_t start);
  // 1-based line number of index; the line's first index in *lineStart.
  virtual int32_t GetLineAt(uint32_t index, uint32_t* lineStart);
  // out = the line holding index (with its break); index becomes the
  // 1-based column. Returns the line number.
  virtual int32_t GetLineString(SString& out, uint32_t& index);
  virtual bool SkipSpace();
  // 13, 10, kLineBreakCRLF, or 0 when the text ended first.
  virtual uint32_t PassLine();
  virtual void SeekSpace();
  virtual void SeekCharacter(char16_t unit, uint32_t flags);
  virtual int32_t SkipToken();
  virtual void SkipElement(uint32_t flags);
  virtual void SkipElementsUntil(const char16_t* units, uint32_t flags);
  virtual uint32_t ReadLine(SString& out);
  virtual SString NextLine(uint32_t* code);
  virtual bool NextStringTermBySpace(SString& out);
  virtual SString NextWord();
  virtual char16_t ReadUntilChar(SString& out, char16_t unit, uint32_t flags);
  virtual SString NextUntilChar(char16_t unit, uint32_t flags, char16_t* passed);
  virtual int32_t NextToken(SString& out);
  virtual SString NextTokenString(int32_t* tokenClass);
  virtual bool ReadWordOrQuoted(SString& out, uint32_t flags);
  virtual SString NextWordOrQuoted(uint32_t flags);
  virtual bool ReadElement(SString& out, uint32_t flags);
  virtual SString NextElement(uint32_t flags);
  virtual char16_t ReadUntil(SString& out, const char16_t* units, uint32_t flags);
  virtual SString NextUntil(const char16_t* units, uint32_t flags, char16_t* passed);
  virtual char16_t PassCharIn(const char16_t* units);
  virtual bool PassString(const char16_t* text);
  virtual bool PassStringNoCase(const char16_t* text);
  virtual bool HasNextToken(const char16_t* text);
  virtual int32_t IsNumber(uint32_t flags);
  virtual int64_t NextInteger(int32_t numberClass);
  virtual int64_t ReadInteger(int32_t* numberClass, uint32_t flags);
  virtual double NextReal(int32_t numberClass);
  virtual double ReadReal(int32_t* numberClass, uint32_t flags);
  virtual const char16_t* FormatString(SString& out, SStringFormatSupplier& supplier);

  // --- text and state
  void AttachOwnString();
  void AttachParser(const SStringParser& other);
  uint32_t AttachString(const SString& text);
  uint32_t AttachString(const SString& text, uint32_t start, int32_t end);
  void AttachText(const char16_t* text, int32_t n);
  void Detach();
  void SetText(const SString& text);
  void SetText(const char16_t* text, int32_t n = -1);
  void SetText(const char* text, int32_t n);
  void SetFileName(const char16_t* name);
  uint32_t SetPosition(uint32_t i);

  const char16_t* GetText() const { return m_pText; }
  uint32_t GetTextLength() const { return m_nTextLength; }
  uint32_t GetPosition() const { return m_nPosition; }
  uint32_t GetMark() const { return m_nMark; }
  // Null when the text came from no file.
  const char16_t* GetFileName() const { return m_pszFileName; }
  SString& GetOwnString() { return *this; }

  bool IsEnd() const { return m_nPosition >= m_nTextLength; }
  char16_t CurrentChar() const { return UnitAt(m_nPosition); }
  char16_t NextChar() { return m_nPosition < m_nTextLength ? m_pText[m_nPosition++] : 0; }
  char16_t UnitAt(uint32_t i) const { return i < m_nTextLength ? m_pText[i] : 0; }
  bool SeekString(const char16_t* text);
  bool SeekAnyCharacter(const char16_t* units);

  // --- numbers, arrays and comma-separated values
  // Each returns the count of values stored.
  uint32_t NextIntegerArray(int64_t* values, uint32_t n, uint32_t flags, const char16_t* separators);
  uint32_t NextHexIntegerArray(int64_t* values, uint32_t n, const char16_t* separators);
  uint32_t NextRealArray(double* values, uint32_t n, uint32_t flags, const char16_t* separators);
  // 0, or 1 for a quoted field left open or followed by stray units.
  int32_t ReadCSVLine(SObjectArray<SString>& fields);
  int32_t ParseCommaSeparatedValues(SObjectArray<SString>& fields);
  static int32_t ParseCommaSeparatedValues(SObjectArray<SString>& fields, const char16_t* text, int32_t count);
  static int32_t ParseCommaSeparatedValues(SObjectArray<SString>& fields, const char16_t* text);

  // --- character classes of the tokenizer
  static bool IsSpaceUnit(char16_t unit) { return unit <= 32 || unit == 0xA0 || unit == 0xFEFF; }
  static bool IsSpecialMark(char16_t unit) { return kSpecialMarks.Has(unit); }
  static bool IsDelimiter(char16_t unit) { return kDelimiters.Has(unit); }
  // True when unit is non-zero and one of the zero-terminated set.
  static bool IsUnitIn(char16_t unit, const char16_t* units);
  static constexpr SAsciiUnitSet kSpecialMarks = SAsciiUnitSet::Make("\"'(),;<>[]{}", false);
  static constexpr SAsciiUnitSet kDelimiters = SAsciiUnitSet::Make("!\"#$%&'()*+,-./:;<=>[\\]^`{|}~\x7F", true);

 private:
  // Skips one element (units null, single) or elements until a unit of
  // units; brackets are tracked on an explicit stack.
  void SkipElements(const char16_t* units, bool single, uint32_t flags);
  void ReadOwnString();
  void ReleaseFileName();
  // The units [start, end) as a string (empty when end <= start).
  SString Span(uint32_t start, uint32_t end) const;
  void AssignSpan(SString& out, uint32_t start, uint32_t end) const;

  const char16_t* m_pText = nullptr;
  uint32_t m_nTextLength = 0;
  uint32_t m_nPosition = 0;
  uint32_t m_nMark = 0;
  char16_t* m_pszFileName = nullptr;
};

}  // namespace MSystem
