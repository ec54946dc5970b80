// The Vantor text type: a UTF-16 standard string that is also a Vantor
// object.
//
// Lengths, indexes and counts are UTF-16 code units, unsigned 32-bit (a
// negative number given as one acts as a very large one). Get... operations
// return a new string; Chop, TrimRight, MakeUpper, MakeLower, SetAt and the
// From... conversions change this one. The operations that change the text
// and are listed as such run the change hook OnModified afterwards (Chop,
// TrimRight, the From... conversions, IntegerOf, NumberOf); code that
// changes a string through the standard string's own operations calls it
// itself. Strings order code unit by code unit as unsigned values.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vantor/vantor_object.h"

namespace Vantor {

class LStringParser;

class LString : public Object, public std::u16string {
 public:
  LString() = default;
  LString(const char16_t* text);
  LString(const char16_t* text, size_t length);
  LString(const std::u16string& text) : std::u16string(text) {}
  LString(std::u16string&& text) : std::u16string(std::move(text)) {}
  // Narrow texts are in the system's code page (932).
  LString(const char* text);
  LString(const char* text, size_t length);
  LString(const std::string& text);
  // Numbers (IntegerOf, NumberOf).
  LString(int64_t value, int32_t prec, int32_t radix);
  LString(double value, int32_t prec, bool exponent);
  LString(const LString&) = default;
  LString(LString&&) = default;
  ~LString() override = default;

  LString& operator=(const LString&) = default;
  LString& operator=(LString&&) = default;
  LString& operator=(const std::u16string& text) {
    std::u16string::operator=(text);
    return *this;
  }
  LString& operator=(const char16_t* text) {
    if (text) std::u16string::operator=(text);
    else clear();
    return *this;
  }

  // The change hook; empty here.
  virtual void OnModified() {}

  uint32_t GetLength() const { return static_cast<uint32_t>(size()); }

  // Cutting.
  LString Left(uint32_t count) const;
  LString Right(uint32_t count) const;
  LString Middle(uint32_t first, uint32_t count) const;
  LString& Chop(uint32_t count);

  // Index of the first occurrence at or after first; -1 for none, for a
  // null or empty text.
  int32_t Find(const char16_t* text, uint32_t first = 0) const;

  // White space here is U+0000 to U+0020 only.
  LString& TrimRight();
  LString GetTrimRight() const;
  LString GetTrimLeft() const;
  LString GetTrim() const;

  // ASCII letters only; OnModified does not run.
  LString& MakeUpper();
  LString& MakeLower();
  LString GetUpper() const;
  LString GetLower() const;

  // Code points reversed: surrogate pairs stay together.
  LString GetReverse() const;
  // n times; n < 0: GetReverse -n times.
  LString Repeat(int32_t n) const;
  // Appends the pieces; the array is not cleared.
  void Split(std::vector<LString>& out, const char16_t* separator) const;

  char16_t GetAt(uint32_t index) const { return index < size() ? (*this)[index] : 0; }
  char16_t BackAt(uint32_t index) const { return index < size() ? (*this)[size() - 1 - index] : 0; }
  void SetAt(uint32_t index, uint32_t code) {
    if (index < size()) (*this)[index] = static_cast<char16_t>(code);
  }

  // Every occurrence of separator replaced by ".".
  LString ReplaceWithPeriod(const char16_t* separator) const;

  // Conversions. Code page 932: a unit without mapping becomes '?'.
  void ToMultiByte(std::string& out) const;
  std::string ToMultiByte() const;
  LString& FromMultiByte(const std::string& text);
  LString& FromMultiByte(const char* text, size_t length);
  void ToUTF16(std::vector<uint16_t>& out) const;
  LString& FromUTF16(const std::vector<uint16_t>& units);
  LString& FromUTF16(const uint16_t* units, size_t count);
  void ToUTF32(std::vector<uint32_t>& out) const;
  LString& FromUTF32(const std::vector<uint32_t>& codes);
  LString& FromUTF32(const uint32_t* codes, size_t count);
  void ToUTF8(std::vector<uint8_t>& out) const;
  LString& FromUTF8(const std::vector<uint8_t>& bytes) { return FromUTF8(bytes.data(), bytes.size()); }
  LString& FromUTF8(const uint8_t* bytes, size_t count);
  static bool IsValidUTF8(const std::vector<uint8_t>& bytes) { return IsValidUTF8(bytes.data(), bytes.size()); }
  static bool IsValidUTF8(const uint8_t* bytes, size_t count);

  // Numbers.
  LString& IntegerOf(int64_t value, int32_t prec = 0, int32_t radix = 10);
  int64_t AsInteger(bool* has = nullptr, int32_t radix = 10) const;
  LString& NumberOf(double value, int32_t prec = 0, bool exponent = false);
  double AsNumber(bool* has = nullptr) const;

  // Placeholders "%(" name ")" replaced by what the name gives.
  static LString Format(const char16_t* format, const std::function<LString(const LString&)>& lookup);
  // The name read as an index into the array; out of range gives nothing.
  static LString Format(const char16_t* format, const std::vector<LString>& values);
  // The name looked up as it stands; a missing key gives nothing.
  static LString Format(const char16_t* format, const std::map<LString, LString>& values);

  // Wherever match accepts the text at the parser's index (moving it just
  // behind a match of one character or more), the matched characters are
  // replaced by replacement's result for them.
  LString Replace(const std::function<bool(LStringParser&)>& match,
                  const std::function<LString(const LString&)>& replacement) const;
};

}  // namespace Vantor
