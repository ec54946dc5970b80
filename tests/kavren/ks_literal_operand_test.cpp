// A number literal that is the whole right operand of an arithmetic or
// comparison operator is read without a copy; one in parentheses is read
// as a term, with its copy. Each script runs in both forms ("`2`" is "2"
// or "(2)") and gives the same text, and stepping or assigning what such
// an operator gave never changes the literal for the next pass.
#include <gtest/gtest.h>

#include <string>

#include "kavren_test_support.h"

namespace ks_literal_operand_test {
using kavren_test::MachineTest;
using kavren_test::RunScript;

std::u16string WithLiterals(const char16_t* text, bool grouped) {
  std::u16string out;
  bool open = false;
  for (const char16_t* p = text; *p; ++p) {
    if (*p == u'`') {
      out += grouped ? (open ? u")" : u"(") : u"";
      open = !open;
    } else {
      out += *p;
    }
  }
  return out;
}

class LiteralOperands : public MachineTest {};

TEST_F(LiteralOperands, BareAndGroupedLiteralsGiveTheSameResults) {
  const kavren_test::ScriptCase cases[] = {
      // What the operator gave is stepped and added to: the literal stays.
      {u"var s = 0; for (var i = 0; i < `3`; i++) { var t = i + `1`; t++; t += `1`; s += t; } return s;", u"12"},
      {u"function f(n) { var k = n - `1`; k += `10`; k++; return k; } return f(5) * 100 + f(5);", u"1515"},
      {u"function fib(n) { return n < `2` ? n : fib(n - `1`) + fib(n - `2`); } return fib(12);", u"144"},
      // Integer overflow wraps as before; reals and mixed kinds keep theirs.
      {u"var m = 9223372036854775807; return m + `1`;", u"-9223372036854775808"},
      {u"var m = -9223372036854775807; return m - `2`;", u"9223372036854775807"},
      {u"var d = 1.5; return d * `2`;", u"3."},
      {u"var n = 7; return n / `2`;", u"3"},
      {u"var n = 7; return n / `2.0`;", u"3.5"},
      {u"var n = 7; return n % `0`;", u"!零除算エラー"},
      {u"var n = 7; return n / `0`;", u"!零除算エラー"},
      // What binds tighter than the operator takes the literal as its own
      // left operand; a comparison then a conditional.
      {u"var n = 3; return n - `1` * 2;", u"1"},
      {u"var n = 3; return n - `1` - 1;", u"1"},
      {u"var n = 3; return (n < `2` ? 10 : 20) + (n >= `3` ? 1 : 2);", u"21"},
      {u"var n = 3; return n == `3`;", u"true"},
      {u"var n = 3; return n << `2` | 1;", u"24"},  // "|" binds tighter than "<<"
      // A text or an array on the left reads a copy (they are no numbers).
      {u"var t = \"a\"; return t + `1` + `2`;", u"a12"},
      {u"var a = [1]; var b = a + `2`; return b;", u"!未定義の + 演算子です"},
      // A typed local: its kind stays what the operator gives.
      {u"int k = 5; var r = k + `1`; r++; return r * 10 + k;", u"75"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
    const std::u16string bare = WithLiterals(cases[i].text, false);
    const std::u16string grouped = WithLiterals(cases[i].text, true);
    const std::u16string expected = RunScript(ctx, grouped.c_str());
    EXPECT_EQ(expected, cases[i].result) << i << " grouped";
    EXPECT_EQ(RunScript(ctx, bare.c_str()), expected) << i;
    // Run again: a literal changed by the first run would show here.
    EXPECT_EQ(RunScript(ctx, bare.c_str()), expected) << i << " again";
  }
}

}  // namespace ks_literal_operand_test
