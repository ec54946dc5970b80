// Literal primaries read from the source: numbers, characters and strings,
// and the reserved words standing for a value, a primitive conversion or an
// operator function's name.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Reserved-word codes as ParseReservedWordExpr receives them. They also index s_reservedWordTable,
// so the two must change together; wordFirstType to wordLastType is an inclusive range that is
// tested as a whole.
enum : int32_t {
  wordOperator = 32,
  wordFirstType = 46,
  wordLastType = 64,
  wordThis = 65,
  wordSuper = 66,
  wordGlobal = 67,
  wordNull = 68,
  wordFalse = 69,
  wordTrue = 70,
};

// The exponent is held within this bound: beyond it every double is
// already infinity or zero, and the count cannot overflow.
constexpr int64_t kMaxExponent = 100000;

// Digits and the letters A-F in either case; -1 for anything else.
int32_t DigitValue(char16_t c) {
  // The digit is not compared with a radix here, so callers must stop at or reject one too large
  // for theirs: in "1.5f" the suffix comes back as 15.
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Past the end this reads as 0, which is no digit, so lookahead scans stop there without a bounds
// test of their own.
char16_t CharAt(const LStringParser& parser, uint32_t index) {
  return index < parser.GetEnd() ? parser[index] : 0;
}

// Stands for null, and is also the placeholder result after many errors, so that the caller gets a
// value object instead of a null pointer.
LCompiler::XValue DefaultValue() { return std::make_shared<LExprValue>(); }

}  // namespace

// The whole digits are accumulated twice, as an integer and as a double, because only the point
// tells which one is wanted. Without a point the result is an integer, so an exponent or f suffix
// is accepted only after one: "1e5" stops at e, whose digit value 14 is not below 10, and is
// reported with the parser still on that character.
void LCompiler::ParseNumberLiteral(XValue& result, LStringParser& parser) {
  const bool negative = parser.HasNextChars(u"+-") == u'-';
  parser.PassSpace();
  int32_t radix = 10;
  const uint32_t start = parser.GetIndex();
  // A 0 that is the last character has no prefix letter to look at and stays decimal.
  if (parser.CurrentChar() == u'0' && start + 1 < parser.GetEnd()) {
    switch (CharAt(parser, start + 1)) {
      case u'b': case u'B': radix = 2; break;
      case u'o': case u'O': radix = 8; break;
      case u't': case u'T': radix = 10; break;
      case u'x': case u'X': radix = 16; break;
      default: radix = 0; break;
    }
    if (radix) {
      parser.SeekIndex(start + 2);
    } else {
      // Without a prefix letter the run of octal digits decides, read ahead without moving the
      // parser. "017" is octal 15 with a warning; "09" and "017.5" stop at the 9 and the point and
      // are decimal; a lone "0" before other text is octal zero without a warning, since scan has
      // not moved.
      uint32_t scan = start + 1;
      while (CharAt(parser, scan) >= u'0' && CharAt(parser, scan) <= u'7') scan++;
      const char16_t stop = CharAt(parser, scan);
      if (stop == u'.' || stop == u'8' || stop == u'9') {
        radix = 10;
      } else {
        radix = 8;
        if (scan > start + 1) ReportWarningOnCurrent(msgOctalPrefixAdvised, 2, nullptr, nullptr);
      }
    }
  }
  // Unsigned accumulation: the 64-bit wrap is the literal's meaning.
  const uint32_t digitsStart = parser.GetIndex();
  uint64_t integer = 0;
  double wholePart = 0.0;  // the same digits unwrapped, for a floating literal
  for (int32_t digit; (digit = DigitValue(parser.CurrentChar())) >= 0; parser.SkipIndex(1)) {
    if (digit >= radix) {
      ReportErrorOnCurrent(msgBadNumberLiteral, nullptr, nullptr);
      result = LExprValue::ConstInteger(0);
      return;
    }
    integer = integer * uint64_t(radix) + uint64_t(digit);
    wholePart = wholePart * radix + digit;
  }
  // The point belongs to the literal only right after its digits.
  if (parser.CurrentChar() != u'.') {
    // Negation is done unsigned, where it cannot overflow: "-1" gives 2^64 - 1, which converts to
    // -1.
    result = LExprValue::ConstInteger(int64_t(negative ? 0 - integer : integer));
    return;
  }
  parser.SkipIndex(1);
  double sum = 0.0;
  double factor = 1.0 / radix;
  for (int32_t digit; (digit = DigitValue(parser.CurrentChar())) >= 0; parser.SkipIndex(1)) {
    if (digit >= radix) {
      // Below radix 16, E and F are no digits but may start an exponent or a suffix, so they end
      // the fraction, while A to D are errors. In radix 16 all six are taken as digits: "0x1.8" is
      // 1 + 8/16 = 1.5.
      const char16_t c = parser.CurrentChar();
      if (c == u'E' || c == u'e' || c == u'F' || c == u'f') break;
      ReportErrorOnCurrent(msgBadNumberLiteral, nullptr, nullptr);
      result = LExprValue::ConstDouble(0.0);
      return;
    }
    sum += digit * factor;
    factor /= radix;
  }
  double number = wholePart + sum;
  // The exponent is written in decimal and scales by ten in the smaller radixes too: "0b1.1e2" is
  // 1.5 * 100 = 150.
  if (radix <= 10 && (parser.CurrentChar() == u'E' || parser.CurrentChar() == u'e')) {
    parser.SkipIndex(1);
    bool negativeExponent = false;
    if (parser.CurrentChar() == u'+' || parser.CurrentChar() == u'-') {
      negativeExponent = parser.CurrentChar() == u'-';
      parser.SkipIndex(1);
    }
    int64_t exponent = 0;
    for (; LStringParser::IsCharNumber(parser.CurrentChar()); parser.SkipIndex(1)) {
      exponent = std::min<int64_t>(exponent * 10 + (parser.CurrentChar() - u'0'), kMaxExponent);
    }
    if (negativeExponent) exponent = -exponent;
    number *= std::pow(10.0, double(exponent));
  }
  if (radix == 10) {
    // Decimal digits are rounded once, as the C library does: summing and
    // scaling loses the last bits and the smallest denormals.
    std::string ascii;
    // The text begins after a "0t" prefix, which strtod does not know, and ends before the f
    // suffix. The sign is not part of it and is applied afterwards.
    for (uint32_t at = digitsStart; at < parser.GetIndex(); at++) ascii += char(parser[at]);
    number = std::strtod(ascii.c_str(), nullptr);
  }
  if (negative) number = -number;
  if (parser.CurrentChar() == u'f' || parser.CurrentChar() == u'F') {
    parser.SkipIndex(1);
    result = LExprValue::ConstFloat(number);
    return;
  }
  result = LExprValue::ConstDouble(number);
}

void LCompiler::ParseStringLiteral(XValue& result, LStringParser& parser, char16_t quote) {
  parser.PassSpace();
  if (parser.CurrentChar() != quote) {
    OnError(msgSyntaxError, nullptr, nullptr);
    result = LExprValue::ConstString(m_vm, LString());
    return;
  }
  parser.SkipIndex(1);
  LString text;
  if (!parser.NextEnclosedString(text, quote, u"\r\n"))
    OnError(quote == u'\'' ? msgUnclosedCharLiteral : msgUnclosedString, nullptr, nullptr);
  // After an unclosed literal is reported, whatever text was gathered is still decoded, so the
  // expression keeps a constant as its result.
  const LString decoded = text.empty() ? LString() : LStringParser::DecodeStringLiteral(text.c_str(), uint32_t(text.size()));
  // A character literal is an integer, the first UTF-16 unit after decoding: 'AB' gives 65 and an
  // empty literal gives 0.
  if (quote == u'\'') {
    result = LExprValue::ConstInteger(decoded.empty() ? 0 : int64_t(uint16_t(decoded[0])));
    return;
  }
  result = LExprValue::ConstString(m_vm, decoded);
}

void LCompiler::ParseReservedWordExpr(XValue& result, LStringParser& parser, int32_t tokenCode,
                                      const NamespaceList* namespaces) {
  // Cleared first because a failed ParseOperatorName returns without setting it, which leaves the
  // caller a null result.
  result.reset();
  if (tokenCode >= wordFirstType && tokenCode <= wordLastType) {
    const char16_t* word = s_reservedWordTable[tokenCode].word;
    if (!parser.HasNextChars(u"(")) {
      OnError(msgExpressionFailed, word, nullptr);
      result = DefaultValue();
      return;
    }
    XValue value;
    ParseExpression(value, parser, namespaces, u")", prioritySemicolon);
    if (!parser.HasNextChars(u")")) {
      OnError(msgUnmatchedParenthesis, nullptr, nullptr);
      result = value;
      return;
    }
    // After an error the operand is handed back unconverted, so the cast cannot add a second
    // report for the same statement.
    if (!value || m_errStatement != 0) {
      result = value ? value : DefaultValue();
      return;
    }
    result = CastValueTo(value, LType(int32_t(GetReservedWordValue(tokenCode))), false);
    return;
  }
  switch (tokenCode) {
    case wordThis:
      // The lookup may have reported its own error; the general message is added only if the
      // statement has none yet.
      result = GetThisValue();
      if (!result && m_errStatement == 0) OnError(msgNoThis, nullptr, nullptr);
      if (!result) result = DefaultValue();
      return;
    case wordSuper:
      result = GetSuperValue();
      if (!result && m_errStatement == 0) OnError(msgNoSuper, nullptr, nullptr);
      if (!result) result = DefaultValue();
      return;
    case wordGlobal:
      result = std::make_shared<LExprValue>(m_vm ? m_vm->m_globalNamespace.Ptr() : nullptr);
      return;
    case wordNull:
      result = DefaultValue();
      return;
    case wordFalse:
    case wordTrue:
      result = std::make_shared<LExprValue>(typeBoolean, tokenCode == wordTrue ? 1 : 0, true);
      return;
    case wordOperator: {
      LString name;
      if (!ParseOperatorName(name, parser)) return;
      result = ResolveSymbol(name, &parser, namespaces);
      if (!result) OnError(msgUndefinedSymbol, u"", name.c_str());
      return;
    }
    default:
      OnError(msgReservedWordSyntax,
              tokenCode >= 0 && tokenCode < kReservedWordCount ? s_reservedWordTable[tokenCode].word : nullptr,
              nullptr);
      result = DefaultValue();
      return;
  }
}

// Builds the name under which an operator function is looked up: symbol "[" with closing "]" gives
// "operator []". On failure the error is reported and the parser goes back to the symbol; name may
// then hold an incomplete text, so use it only when the result is true.
bool LCompiler::ParseOperatorName(LString& name, LStringParser& parser) {
  parser.PassSpace();
  const uint32_t start = parser.GetIndex();
  LString symbol;
  parser.NextToken(symbol);
  const int32_t code = FindOperator(symbol);
  const OperatorDesc* desc = code >= 0 ? GetOperatorDesc(code) : nullptr;
  if (!desc || !(desc->flags & operatorOverloadable)) {
    OnError(desc ? msgNotOverloadable : msgNotOperator, symbol.c_str(), nullptr);
    parser.SeekIndex(start);
    return false;
  }
  name = LString(u"operator ") + symbol;
  if (desc->closing) {
    if (!parser.HasNextToken(desc->closing)) {
      OnError(msgUnmatchedPair, symbol.c_str(), desc->closing);
      parser.SeekIndex(start);
      return false;
    }
    name += desc->closing;
  }
  return true;
}

}  // namespace Vantor
