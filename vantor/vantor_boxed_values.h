// Objects that box one script value: Integer, Double, String and
// StringBuf.
#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

#include "vantor/vantor_script_object.h"

namespace Vantor {

class LContext;

class LIntegerObj : public LObject {
 public:
  // "<init>(long val)": the receiver (an Integer) takes the value;
  // NullPointerException for any other receiver.
  static void method_init(LContext& context);
  LIntegerObj(LClass* integerClass, int64_t value) : LObject(integerClass), m_value(value) {}
  bool AsInteger(int64_t& value) override;
  bool AsDouble(double& value) override;
  // Signed decimal.
  bool AsString(LString& text) override;
  LObject* CloneObject() override;
  LObject* DuplicateObject() override;
  int64_t m_value;
};

class LDoubleObj : public LObject {
 public:
  // "<init>(double val)": the receiver (a Double) takes the word's double;
  // NullPointerException for any other receiver.
  static void method_init(LContext& context);
  LDoubleObj(LClass* doubleClass, double value) : LObject(doubleClass), m_value(value) {}
  // Truncated toward zero; NaN and values outside 64 bits give INT64_MIN.
  bool AsInteger(int64_t& value) override;
  bool AsDouble(double& value) override;
  // FormatNumberText with 14 digits.
  bool AsString(LString& text) override;
  // AsString, or FormatExactReal under kExpressionExactReals.
  bool AsExpression(LString& text, int32_t indent, int32_t options) override;
  LObject* CloneObject() override;
  LObject* DuplicateObject() override;
  double m_value;
};

class LStringObj : public LObject {
 public:
  // Null is the empty text.
  LStringObj(LClass* stringClass, const char16_t* text) : LObject(stringClass), m_text(text ? text : u"") {}
  LStringObj(LClass* stringClass, const LString& text) : LObject(stringClass), m_text(text) {}
  LStringObj(LClass* stringClass, LString&& text) : LObject(stringClass), m_text(std::move(text)) {}

  // The String class's natives. Constructors: from a String (init0), from
  // UTF-8 bytes, UTF-16 units and UTF-32 code points in a Pointer's window
  // (init1-init3). Index and count arguments are their low 32 bits,
  // unsigned. A StringBuf receiver is read under its lock.
  static void method_init0(LContext& context);
  static void method_init1(LContext& context);
  static void method_init2(LContext& context);
  static void method_init3(LContext& context);
  static void method_length(LContext& context);
  static void method_left(LContext& context);
  static void method_right(LContext& context);
  static void method_middle(LContext& context);
  static void method_find(LContext& context);
  static void method_upper(LContext& context);
  static void method_lower(LContext& context);
  static void method_trim(LContext& context);
  static void method_chop(LContext& context);
  static void method_charAt(LContext& context);
  static void method_backAt(LContext& context);
  static void method_replace(LContext& context);
  static void method_utf8(LContext& context);
  static void method_utf16(LContext& context);
  static void method_utf32(LContext& context);
  static void method_asInteger(LContext& context);
  static void method_asNumber(LContext& context);
  static void method_integerOf(LContext& context);
  static void method_numberOf(LContext& context);
  // The text parsed as a decimal integer or a number; false when it is none.
  bool AsInteger(int64_t& value) override;
  bool AsDouble(double& value) override;
  bool AsString(LString& text) override;
  // The text as a string literal.
  bool AsExpression(LString& text, int32_t indent, int32_t options) override;
  // The code units: their count, each as an Integer of the machine's
  // Integer class (null past the end), typed uint.
  int64_t GetElementCount() override;
  LObject* GetElementAt(int64_t index) override;
  void GetElementTypeAt(LType& type, int64_t index) override;
  // Strings are shared, never copied: this object with a reference added.
  LObject* CloneObject() override;
  LObject* DuplicateObject() override;
  LString m_text;
};

class LStringBufObj : public LStringObj {
 public:
  using LStringObj::LStringObj;

  // The StringBuf class's natives; each change is made under the lock.
  static void method_init(LContext& context);
  static void method_set(LContext& context);
  static void method_setIntegerOf(LContext& context);
  static void method_setNumberOf(LContext& context);
  static void method_setAt(LContext& context);
  static void method_resize(LContext& context);

  // The spin lock over the text (1 held, 0 free).
  void Lock() {
    while (m_lock.exchange(1, std::memory_order_acquire) == 1) {
    }
  }
  void Unlock() { m_lock.store(0, std::memory_order_release); }

  bool AsInteger(int64_t& value) override;
  bool AsDouble(double& value) override;
  bool AsString(LString& text) override;
  bool AsExpression(LString& text, int32_t indent, int32_t options) override;
  int64_t GetElementCount() override;
  LObject* GetElementAt(int64_t index) override;
  // The unit at index becomes the low 16 bits of the object's integer value
  // (read before the lock); past the end nothing changes. The object is
  // handed back.
  LObject* SetElementAt(int64_t index, LObject* object) override;
  // A new StringBuf with a copy of the current text.
  LObject* CloneObject() override;
  LObject* DuplicateObject() override;
  std::atomic<int32_t> m_lock{0};
};

// NumberOf with the exponent form, where that has digits to show. A finite
// value it would write as "nan" (the scaled value leaves 64 bits: about
// 9.2e4 to 1e8 at precision 14) takes the largest lower precision that
// gives digits; infinities are "inf" and "-inf"; NaN stays "nan".
void FormatNumberText(LString& text, double value, int32_t precision);
// The shortest text that reads back as the same double, with a point after
// its whole digits so that it reads as a real ("-0.0", "1.0e+22"); "nan",
// "inf" and "-inf" as FormatNumberText writes them.
void FormatExactReal(LString& text, double value);

}  // namespace Vantor
