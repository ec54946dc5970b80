// printf-style formatting: the argument supplier interface and the argument
// list that SString::Format builds from a variable argument list.
//
// Directive syntax: '%', flags from " #+-0", a decimal width, '.' and a
// decimal precision, size letters from "Llh", one conversion character;
// "%%" is one '%'. There is no '*'. SStringParser::FormatString formats with
// a supplier; only the '0' flag acts, and hexadecimal digits are upper case.
//
// An argument list holds one record per directive that takes an argument:
// kind 0 (integer; characters too), 1 (real) or 2 (text). A record of
// another kind than the directive asks for is converted (GetNext...).
#pragma once
#include <cstdarg>
#include <cstdint>

#include "system/s_array.h"
#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace MSystem {

// Not rooted in ZSLObject; the runtime class is answered without virtual
// slots, as for SString.
class SStringFormatSupplier {
 public:
  virtual int64_t GetNextInteger() = 0;
  virtual double GetNextReal() = 0;
  virtual char16_t GetNextChar() = 0;
  // out's buffer, or null (out untouched) when there is no argument.
  virtual const char16_t* GetNextString(SString& out) = 0;

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const { return &m_RuntimeClass; }
  const char* GetClassName() const { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const { return rc == &m_RuntimeClass; }
  SStringFormatSupplier* DynamicCast(const ZSLRuntimeClass* rc) {
    return rc && rc->m_pszClassName == m_RuntimeClass.m_pszClassName ? this : nullptr;
  }

 protected:
  SStringFormatSupplier() = default;
  // Not virtual: suppliers are never deleted through the interface.
  ~SStringFormatSupplier() = default;
};

class SStringFormatArgList : public SStringFormatSupplier {
 public:
  enum : int32_t { kindInteger = 0, kindReal = 1, kindString = 2 };

  struct Argument {
    int32_t kind;
    int64_t integer;
    double real;
    SString text;
  };

  SStringFormatArgList() = default;
  SStringFormatArgList(const SStringFormatArgList&) = delete;
  SStringFormatArgList& operator=(const SStringFormatArgList&) = delete;
  ~SStringFormatArgList();

  int64_t GetNextInteger() override;
  double GetNextReal() override;
  char16_t GetNextChar() override;
  const char16_t* GetNextString(SString& out) override;

  static ZSLRuntimeClass m_RuntimeClass;
  virtual const ZSLRuntimeClass* GetRuntimeClass() const;
  virtual const char* GetClassName() const;
  virtual bool IsKindOf(const ZSLRuntimeClass* rc) const;
  virtual SStringFormatArgList* DynamicCast(const ZSLRuntimeClass* rc);

  void AddInteger(int64_t value);
  void AddReal(double value);
  void AddChar(char16_t unit);
  void AddString(const char16_t* text);

  // One record per directive of the format, taken from the arguments:
  // d i o x X an int (a long long with 'l' or 'L'), e f g E G a double,
  // c C an int holding the unit, s S a const char16_t*.
  void SetArguments(const char16_t* format, ...);
  void SetArgumentsV(const char16_t* format, va_list args);
  // The same for a Shift-JIS format: c C take a signed byte in an int,
  // s S a Shift-JIS const char*.
  void SetArgumentsMultiByte(const char* format, ...);
  void SetArgumentsMultiByteV(const char* format, va_list args);

  uint32_t GetArgumentCount() const { return m_arguments.GetLength(); }
  const Argument* GetArgumentAt(uint32_t i) const { return m_arguments.GetAt(i); }
  int32_t GetNextIndex() const { return m_nNextIndex; }

 private:
  // The record at the next index (null past the end); the index moves on.
  const Argument* TakeNext();
  Argument* Append(int32_t kind);
  void Collect(const char16_t* format, va_list args, bool narrow);

  SObjectArray<Argument> m_arguments;
  int32_t m_nNextIndex = 0;
};

}  // namespace MSystem
