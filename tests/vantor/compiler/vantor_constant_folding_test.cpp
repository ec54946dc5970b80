// Integer operators folded over constants give what the same operators
// give at run time over long variables holding the constants: literals of
// every kind (decimal, hexadecimal, octal, binary, negative, past 32 bits)
// under every integer operator, and the folded value stored into each
// integer type.
#include <string>
#include <vector>

#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_constant_folding_test {

class VantorConstantFolding : public FunctionFixture {
 protected:
  // What the statements put, compiled from the whole source.
  std::vector<int64_t> Puts(const std::u16string& text) {
    Trace().clear();
    Source(text);
    EXPECT_TRUE(Errors().empty()) << LString(text).ToMultiByte() << "\n" << LString(Text()).ToMultiByte();
    return Trace();
  }
};

const char16_t* const kLiterals[] = {u"7", u"0x1F", u"017", u"0b101", u"300", u"70000", u"5000000000", u"1"};
const char16_t* const kBinary[] = {u"+", u"-", u"*", u"/", u"%", u"&", u"|", u"^", u"<<", u">>"};
const char16_t* const kComparisons[] = {u"<", u"<=", u">", u">=", u"==", u"!="};

TEST_F(VantorConstantFolding, BinaryOperatorsFoldAsLongVariablesRun) {
  for (const char16_t* a : kLiterals) {
    for (const char16_t* b : kLiterals) {
      std::u16string folded = u"{ ";
      std::u16string run = std::u16string(u"{ long x = -") + a + u"; long y = " + b + u"; long z = -" + b + u"; ";
      for (const char16_t* op : kBinary) {
        // The shift counts stay small: a count past 63 is no common value.
        const bool shift = op[0] == u'<' || op[0] == u'>';
        const std::u16string right = shift ? u"3" : std::u16string(b);
        folded += u"put(-" + std::u16string(a) + u" " + op + u" " + right + u"); ";
        folded += u"put(" + std::u16string(a) + u" " + op + u" -" + right + u"); ";
        run += u"put(x " + std::u16string(op) + u" " + (shift ? u"3" : u"y") + u"); ";
        run += u"put(-x " + std::u16string(op) + u" " + (shift ? u"-3" : u"z") + u"); ";
      }
      for (const char16_t* op : kComparisons) {
        folded += u"if (-" + std::u16string(a) + u" " + op + u" " + b + u") put(1); else put(0); ";
        run += u"if (x " + std::u16string(op) + u" y) put(1); else put(0); ";
      }
      folded += u"}";
      run += u"}";
      const std::vector<int64_t> expected = Puts(run);
      EXPECT_EQ(Puts(folded), expected) << LString(folded).ToMultiByte();
    }
  }
}

TEST_F(VantorConstantFolding, UnaryOperatorsAndStoresFoldAsTheyRun) {
  struct Case {
    const char16_t* folded;
    std::vector<int64_t> puts;
  };
  const Case cases[] = {
      {u"{ if (-1 < 0) put(1); else put(0); }", {1}},
      {u"{ put(-7 / 3); put(-7 % 3); put(-7 >> 1); }", {-2, -1, -4}},
      {u"{ int k = -10 / 3; put(k); short s = -10 / 3; put(s); byte b = -10 / 3; put(b); }", {-3, -3, -3}},
      {u"{ long l = -10 / 3; put(l); long m = ~0; put(m); put(-(-7)); put(~7 / 2); }", {-3, -1, 7, -4}},
      {u"{ put(1 << 40); put((1 << 40) >> 38); put(-(1 << 62) / 2); }",
       {int64_t(1) << 40, 4, -(int64_t(1) << 61)}},
      {u"{ if (0 - 7 / 3 == -2) put(1); else put(0); if (-300 < -299) put(1); else put(0); }", {1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(Puts(c.folded), c.puts) << LString(c.folded).ToMultiByte();
}

// Typed constants keep their type's arithmetic, which is what variables of
// that type give at run time.
TEST_F(VantorConstantFolding, TypedConstantsFoldAsVariablesOfTheirType) {
  const char16_t* const types[] = {u"byte", u"short", u"int", u"long", u"uint8", u"uint16", u"uint", u"ulong"};
  for (const char16_t* type : types) {
    const std::u16string t = type;
    const std::vector<int64_t> run =
        Puts(u"{ " + t + u" a = 7; " + t + u" b = 3; put(-a / b); put(a - b * 4); if (a - 8 < b) put(1); else put(0); }");
    const std::vector<int64_t> folded = Puts(u"{ put(-(" + t + u")7 / (" + t + u")3); put((" + t + u")7 - (" + t +
                                             u")3 * 4); if ((" + t + u")7 - 8 < (" + t +
                                             u")3) put(1); else put(0); }");
    EXPECT_EQ(folded, run) << LString(t).ToMultiByte();
  }
}

}  // namespace
}  // namespace VantorCompilerTest
