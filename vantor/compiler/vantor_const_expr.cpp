// The constant-expression services the loaders and the type reader call:
// number literals and literal constants.
#include <cmath>
#include <cstdlib>
#include <string>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

bool IsSpace(char16_t c) { return LStringParser::IsCharSpace(c); }

// Narrows the caller's own pointer and length in place; blank text ends with length 0, so callers
// test the length before reading a character.
void Trim(const char16_t*& text, size_t& length) {
  while (length && IsSpace(*text)) text++, length--;
  while (length && IsSpace(text[length - 1])) length--;
}

// Letters of either case count on from 10, so the result can reach 35 ('z'); the caller must still
// compare it with its radix. -1 means neither digit nor letter.
int32_t DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return -1;
}

// Copies the bit pattern instead of converting the number, because an LValue is built from a
// 64-bit payload plus a type.
uint64_t DoubleBits(double value) {
  uint64_t bits;
  static_assert(sizeof bits == sizeof value);
  __builtin_memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

// The return value tells whether the text starts like a number, not whether it is well formed.
// False means no digit follows the optional sign, as in "abc" or ".5". A malformed number such as
// "12ab" returns true with an int32 0, and is reported if the caller asked for it.
bool LCompiler::ParseNumberLiteral(LValue& value, const char16_t* text, size_t length, bool report) {
  value = LValue();
  if (!text) return false;
  Trim(text, length);
  // Kept with its sign and prefix, so that an error message shows the literal as it was written.
  const char16_t* const whole = text;
  const size_t wholeLength = length;
  bool negative = false;
  if (length && (*text == u'-' || *text == u'+')) {
    negative = *text == u'-';
    text++, length--;
    Trim(text, length);
  }
  if (!length || DigitValue(*text) < 0 || DigitValue(*text) > 9) return false;
  int32_t radix = 10;
  bool prefixed = false;
  if (length >= 2 && text[0] == u'0') {
    switch (text[1]) {
      case u'b': case u'B': radix = 2, prefixed = true; break;
      case u'o': case u'O': radix = 8, prefixed = true; break;
      case u't': case u'T': radix = 10, prefixed = true; break;
      case u'x': case u'X': radix = 16, prefixed = true; break;
      default: break;
    }
    if (prefixed) text += 2, length -= 2;
  }
  bool fraction = false;
  if (radix == 10) {
    // Searched in decimal only, since 'e' is an ordinary digit in hexadecimal: 0x1E is 30.
    for (size_t i = 0; i < length; i++) {
      if (text[i] == u'.' || text[i] == u'e' || text[i] == u'E') fraction = true;
    }
    // A bare leading zero means octal: "017" gives 15 and "08" is malformed. A lone "0" stays
    // decimal, and so does "0t17", which gives 17.
    if (!prefixed && !fraction && length >= 2 && text[0] == u'0') radix = 8;
  }
  auto bad = [&]() {
    if (report) {
      const std::u16string shown(whole, wholeLength);
      ReportErrorOnCurrent(msgBadNumberLiteral, shown.c_str(), nullptr);
    }
    value = LValue(typeInt32, 0);
    return true;
  };
  if (fraction) {
    std::string ascii;
    for (size_t i = 0; i < length; i++) {
      const char16_t c = text[i];
      // Must come before the narrowing below, which would otherwise turn U+0135 into the digit
      // '5'.
      if (c >= 0x80) return bad();
      ascii += char(c);
    }
    char* end = nullptr;
    double number = std::strtod(ascii.c_str(), &end);
    // strtod stops at the first character it cannot use, so leftovers as in "1.5f" or "1e" make
    // the literal malformed.
    if (!end || *end) return bad();
    if (negative) number = -number;
    value = LValue(typeDouble, DoubleBits(number));
    return true;
  }
  // Reached with nothing left when a prefix stands alone, as in "0x".
  if (!length) return bad();
  uint64_t number = 0;
  for (size_t i = 0; i < length; i++) {
    const int32_t digit = DigitValue(text[i]);
    if (digit < 0 || digit >= radix) return bad();
    number = number * uint64_t(radix) + uint64_t(digit);  // wraps as the machine does
  }
  if (negative) number = 0 - number;
  const int64_t signedNumber = int64_t(number);
  // The type follows the wrapped, signed value: 0xFFFFFFFF is 4294967295 and becomes int64, while
  // -0x80000000 still fits int32.
  const bool fitsInt = signedNumber >= INT32_MIN && signedNumber <= INT32_MAX;
  value = LValue(fitsInt ? typeInt32 : typeInt64, number);
  return true;
}

namespace {

// The evaluator's own compiler: what it reports is shown nowhere.
class ConstExprCompiler : public LCompiler {
 public:
  using LCompiler::LCompiler;
  // Only the text is dropped; Evaluate learns of errors from m_nErrors and m_errStatement.
  void OutputMessage(const LString&) override {}
};

// Puts the thread's current context back when the scope ends.
class CurrentContextScope {
 public:
  explicit CurrentContextScope(LContext* context) : m_saved(LContext::GetCurrent()) { context->SetCurrent(); }
  ~CurrentContextScope() { LContext::SetCurrent(m_saved); }
  CurrentContextScope(const CurrentContextScope&) = delete;
  CurrentContextScope& operator=(const CurrentContextScope&) = delete;

 private:
  LContext* m_saved;
};

// With failed the result is empty, with notConstant it carries just the expression's type, and
// with constant both type and value.
enum class ConstOutcome { failed, notConstant, constant };

ConstOutcome Evaluate(LValue& result, LStringParser& parser, LVirtualMachine& vm,
                      const LCompiler::NamespaceList* namespaces, const char16_t* terminators, int32_t priority) {
  result = LValue();
  // Declared in this order so that the context goes (after being put back)
  // before the compiler does.
  ConstExprCompiler compiler(&vm, &parser);
  LCurrentCompilerScope compilerScope(&compiler);
  LContext context(&vm, 256);
  CurrentContextScope contextScope(&context);
  LCompiler::XValue value;
  compiler.ParseExpression(value, parser, namespaces, terminators, priority);
  // Loading can itself fail or raise an error, so value and error state are checked after it.
  if (value) value = compiler.LoadValue(value);
  if (!value || compiler.m_nErrors != 0 || compiler.m_errStatement != 0) return ConstOutcome::failed;
  if (!value->IsConstExpr()) {
    result = LValue();
    result.m_type = value->m_value.m_type;
    return ConstOutcome::notConstant;
  }
  result = value->m_value;
  return ConstOutcome::constant;
}

}  // namespace

// The outcome is dropped here: a result with a type may come from a constant or from an expression
// that is not one.
LValue& LCompiler::EvalConstExpr(LValue& result, LStringParser& parser, LVirtualMachine& vm,
                                 const NamespaceList* namespaces, const char16_t* terminators, int32_t priority) {
  Evaluate(result, parser, vm, namespaces, terminators, priority);
  return result;
}

// Reads up to a "]", which is left for the caller to consume. A failed or non-constant expression
// gives 0, the same as a real constant 0.
int64_t LCompiler::EvalConstExprAsInteger(LStringParser& parser, LVirtualMachine& vm, const NamespaceList* namespaces) {
  LValue value;
  if (Evaluate(value, parser, vm, namespaces, u"]", prioritySemicolon) != ConstOutcome::constant) return 0;
  return value.AsInteger();
}

namespace {

// A lone literal: numbers, texts, true, false, null.
bool EvalLiteral(LValue& value, const char16_t* text, size_t length) {
  value = LValue();
  if (!text) return false;
  Trim(text, length);
  if (!length) return false;
  const std::u16string word(text, length);
  if (word == u"true" || word == u"false") {
    value = LValue(typeBoolean, word == u"true" ? 1 : 0);
    return true;
  }
  // The value stays the empty one set above, so only the return value tells null from text that is
  // no literal.
  if (word == u"null") return true;
  if (length >= 2 && text[0] == u'"' && text[length - 1] == u'"') {
    // One literal only: an unescaped quote inside ends it early.
    for (size_t i = 1; i + 1 < length; i++) {
      if (text[i] == u'\\') {
        i++;
        continue;
      }
      if (text[i] == u'"') return false;
    }
    // The closing quote counts only after an even run of backslashes: one before it escapes it,
    // two are an escaped backslash and the text does end there.
    if (length >= 3 && text[length - 2] == u'\\') {
      size_t slashes = 0;
      for (size_t i = length - 2; i > 0 && text[i] == u'\\'; i--) slashes++;
      if (slashes % 2) return false;
    }
    LVirtualMachine* machine = LVirtualMachine::GetCurrent();
    LClass* stringClass = machine ? machine->GetStringClass() : nullptr;
    LStringObj* object = new LStringObj(stringClass, LStringParser::DecodeStringLiteral(text + 1, uint32_t(length - 2)));
    if (!object) return false;
    value = LValue(LType(typeStringObj), object);
    if (stringClass) value.m_type = LType(stringClass);
    return true;
  }
  // A number is one run of digits, letters, '.' and '_' after an optional
  // sign, with a sign only after an exponent mark; anything else is an
  // expression this evaluator does not compute.
  const size_t digits = (*text == u'-' || *text == u'+') ? 1 : 0;
  // Setting bit 0x20 lowers the letter, so "0X" matches too.
  const bool hex = length >= digits + 2 && text[digits] == u'0' && (text[digits + 1] | 0x20) == u'x';
  for (size_t i = 0; i < length; i++) {
    const char16_t c = text[i];
    const bool part = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                      c == u'.' || c == u'_';
    // "1e+2" passes as one number, but in "0x1E+2" the E is a digit and the plus an addition, so
    // that text is left to the compiler, as is "1+2".
    const bool sign = (c == u'-' || c == u'+') &&
                      (i == 0 || (!hex && (text[i - 1] == u'e' || text[i - 1] == u'E')));
    if (!part && !sign) return false;
  }
  // Words such as "abc" pass the scan above but come back false here, and so go on to the
  // compiler.
  return LCompiler::ParseNumberLiteral(value, text, length, true);
}

}  // namespace

// Tries the text as a lone literal first and compiles it only if that declines. Whenever this
// returns false, value is empty.
bool LCompiler::EvalConstExpr(LValue& value, const char16_t* text, size_t length) {
  // Lone literals (the initial values of native tables) need no compiler.
  if (EvalLiteral(value, text, length)) return true;
  value = LValue();
  LVirtualMachine* machine = LVirtualMachine::GetCurrent();
  if (!text || !machine || length > UINT32_MAX) return false;
  LStringParser parser(LString(text, length));
  if (Evaluate(value, parser, *machine, nullptr, nullptr, prioritySemicolon) != ConstOutcome::constant) {
    value = LValue();
    return false;
  }
  // The whole text is the expression.
  if (parser.PassSpace()) {
    // Evaluate has already stored a constant, which must not outlive the failure.
    value = LValue();
    return false;
  }
  return true;
}

}  // namespace Vantor
