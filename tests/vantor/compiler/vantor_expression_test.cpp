// The expression parser: errors where an operand or an operator should
// stand, the priority ladder (folded), the limit and terminators, casts and
// parentheses, prefix and postfix operators over locals (run), assignment
// chains, and the nesting bound.
#include <cmath>
#include <cstdlib>
#include <string>

#include "vantor_call_fixture.h"
#include "vantor/vantor_string_parser.h"

namespace VantorCompilerTest {
namespace vantor_expression_test {

// Feeds short source texts to the expression parser and checks the value, the errors, the stopping
// place or the result of running the code. Begin opens a function, Local adds variables to it,
// Parse compiles into it, and RunReturning closes it and runs it, in that order. Const takes the
// separate constant path, with a parser of its own. Both Parse and Const overwrite m_position.
// Parse does not clear earlier errors, so a test calls Restart or Begin where it needs a clean
// state. The later groups of tests reuse this fixture under other names.
class VantorExpression : public CallFixture {
 protected:
  void TearDown() override {
    // The parser goes before the base fixture is torn down; left to the destructor, it would
    // outlive that teardown.
    m_parser.reset();
    CallFixture::TearDown();
  }
  // Parses text from its start; m_position is where the parser stopped.
  XValue Parse(const std::u16string& text, const char16_t* terminators = nullptr, int32_t priority = 1) {
    // The parser is kept in a member so that a test can still read the unread text after Parse
    // returns.
    m_parser = std::make_unique<LStringParser>(LString(text.c_str(), text.size()));
    // Makes the fixture's compiler the current one just for this call; the scope ends with the
    // function.
    LCurrentCompilerScope current(&C());
    XValue value;
    C().ParseExpression(value, *m_parser, nullptr, terminators, priority);
    m_position = m_parser->GetIndex();
    return value;
  }
  // A constant expression evaluated on its own.
  LValue Const(const std::u16string& text, const char16_t* terminators = nullptr) {
    // A local parser leaves m_parser as it was, so after Const m_position no longer refers to the
    // text held there.
    LStringParser parser{LString(text.c_str(), text.size())};
    LValue value;
    LCompiler::EvalConstExpr(value, parser, *m_vm, nullptr, terminators, 1);
    m_position = parser.GetIndex();
    return value;
  }
  // Must come before Local and Parse in tests that emit code: it discards the previous state,
  // opens a function nest and emits the enter instruction with the frame size.
  void Begin(int32_t frameWords) {
    Restart();
    m_ctx->m_pNest = std::make_shared<CodeNest>(CodeNest::nestFunction);
    C().AddCode(codeFuncEnter, 0, 0, 0, frameWords);
  }
  // Loads the value, moves it from its stack position to the return value and ends the function.
  // Since that closes the code, a test calls Begin again before it compiles another function. The
  // result is the raw 64-bit slot, which callers cast to the signed type they expect.
  uint64_t RunReturning(const XValue& value, int32_t code) {
    XValue loaded = C().LoadValue(value);
    C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(loaded)), 0, uint32_t(code), Stack().GetCount());
    C().AddCode(codeFuncLeave);
    C().AddCode(codeReturn);
    const auto run = Run(Function());
    EXPECT_FALSE(run.exception);
    return run.value.m_slot;
  }

  std::unique_ptr<LStringParser> m_parser;
  uint32_t m_position = 0;
};

TEST_F(VantorExpression, MisplacedOperandsAndOperatorsAreReported) {
  struct Case {
    const char16_t* text;
    const char16_t* terminators;
    int32_t error;
    const char16_t* shown;  // a text the message line holds
  };
  // Spacing matters in two rows. "x=-1" is read with the single operator "=-", which does not
  // exist, and "a?b" is read as one unknown name. Comparing the whole error list also proves that
  // a mistake is not reported twice.
  const Case cases[] = {
      {u"", u")", 67, nullptr},
      {u"   ", nullptr, 67, nullptr},
      {u")", u")", 67, nullptr},
      {u"1 b", nullptr, 84, u"'b'"},
      {u"1 $", nullptr, 85, u"'$'"},
      {u"1 ~ 2", nullptr, 83, u"~"},
      {u"/ 2", nullptr, 83, u"/"},
      {u"(int)", nullptr, 67, nullptr},
      {u"(1 + 2", nullptr, 60, nullptr},
      {u"nothing_here", nullptr, 56, u"nothing_here"},
      {u"x=-1", nullptr, 85, u"'=-'"},
      {u"a?b:c", nullptr, 56, u"a?b"},
      {u"- ", nullptr, 67, nullptr},
      {u"(int)(int)(int)", nullptr, 67, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh function for each text keeps one row's error out of the next row's list.
    Begin(4);
    Local(u"x", LType(typeInt32));
    const std::u16string text = c.text;
    XValue value = Parse(text, c.terminators);
    EXPECT_EQ(Errors(), std::vector<int32_t>{c.error}) << std::string(text.begin(), text.end());
    if (c.shown) {
      EXPECT_TRUE(Said(c.shown)) << std::string(text.begin(), text.end());
    }
    // Even after an error the parser hands back a value, so its callers need not test for null.
    EXPECT_TRUE(value != nullptr);
  }
}

TEST_F(VantorExpression, PrioritiesFollowTheLadder) {
  struct Case {
    const char16_t* text;
    int64_t value;
  };
  // The ladder differs from that of C. "6 ^ 3 | 4" is 6 ^ 7 = 1, because "|" binds tighter than
  // "^"; C would give 5. "1 << 2 & 1" is 1 << 0 = 1, where C would give 0. Equal priorities group
  // from the left: 10 - 4 - 3 is 3, not 9.
  const Case cases[] = {
      {u"1 + 2 * 3", 7},      {u"(1 + 2) * 3", 9},   {u"6 ^ 3 | 4", 1},    {u"1 << 2 & 1", 1},
      {u"10 - 4 - 3", 3},     {u"-2 * 3", -6},       {u"- - 5", 5},        {u"~0 + 2", 1},
      {u"1, 2", 2},           {u"(int)3.7 + 1", 4},  {u"100 / 10 / 5", 2}, {u"((((7))))", 7},
  };
  for (const Case& c : cases) {
    const LValue value = Const(c.text);
    EXPECT_EQ(value.AsInteger(), c.value) << std::u16string(c.text).size();
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorExpression, LimitAndTerminatorsLeaveTheRestUnread) {
  // A limit of 2 shuts out the comma operator, which is how a list can read one element at a time.
  XValue value = Parse(u"1, 2", nullptr, 2);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(value->m_value.AsInteger(), 1);
  EXPECT_EQ(m_position, 1u);  // before the comma, the space passed
  value = Parse(u"1 + 2 ]", u"]");
  EXPECT_EQ(value->m_value.AsInteger(), 3);
  // The terminator itself is not consumed: index 6 is the bracket, left for the caller.
  EXPECT_EQ(m_position, 6u);
  // A semicolon ends an expression even when no terminators are given.
  value = Parse(u"3 ; 4");
  EXPECT_EQ(value->m_value.AsInteger(), 3);
  EXPECT_EQ(m_position, 2u);
  value = Parse(u"2 * 3 + 4", nullptr, 12);  // "+" at 12 ends it
  EXPECT_EQ(value->m_value.AsInteger(), 6);
  // Index 6 is the plus sign: the product is finished and the sum is not begun.
  EXPECT_EQ(m_position, 6u);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorExpression, CastsAndParenthesesOverLocals) {
  Begin(4);
  Local(u"x", LType(typeInt64));
  // After an opening parenthesis the parser has to tell a type from an operand. Here it is a
  // variable, so the value keeps its own type.
  XValue value = Parse(u"(x)");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(value->m_value.m_type.m_code, typeInt64);
  value = Parse(u"(int)x");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(value->m_value.m_type.m_code, typeInt32);
  value = Parse(u"( int ) 2.5");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(value->m_value.m_type.m_code, typeInt32);
  // The cast of a constant folds at once and cuts 2.5 toward zero.
  EXPECT_EQ(value->m_value.AsInteger(), 2);
}

TEST_F(VantorExpression, PrefixAndPostfixOperatorsRun) {
  Begin(8);
  Local(u"x", LType(typeInt64));
  XValue done = Parse(u"x = 5");
  ASSERT_TRUE(Errors().empty());
  // Lets go of the first result, so that it is not held while the next expression is compiled.
  done.reset();
  // -x++ takes the old value, then x is 6.
  XValue value = Parse(u"-x++ * 10 + x");
  ASSERT_TRUE(Errors().empty());
  // -5 * 10 + 6 is -44. Had the postfix operator yielded the new value, the result would be -54.
  EXPECT_EQ(int64_t(RunReturning(value, typeInt64)), -44);
}

TEST_F(VantorExpression, AssignmentsGroupFromTheLeft) {
  Begin(8);
  Local(u"a", LType(typeInt64));
  Local(u"b", LType(typeInt64));
  Local(u"c", LType(typeInt64));
  XValue value = Parse(u"a = 1, b = 2, c = 3, a = b = c, x = -1");
  EXPECT_EQ(Errors(), std::vector<int32_t>{56});  // no x
  Begin(8);
  Local(u"a", LType(typeInt64));
  Local(u"b", LType(typeInt64));
  Local(u"c", LType(typeInt64));
  // "a = b = c" is taken as (a = b) = c: a becomes 2 and then 3, while b keeps its 2, giving 323.
  // Grouping from the right would set b to 3 and give 333.
  value = Parse(u"a = 1, b = 2, c = 3, a = b = c, a * 100 + b * 10 + c");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(int64_t(RunReturning(value, typeInt64)), 323);
  Begin(8);
  Local(u"x", LType(typeInt64));
  // With spaces, "=" and "-" are two operators, unlike the "x=-1" reported as an error above.
  value = Parse(u"x = -1, x");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(int64_t(RunReturning(value, typeInt64)), -1);
}

TEST_F(VantorExpression, DeepNestingIsRefused) {
  // The units nest by different routes: parentheses, prefix operators and casts. Each has to count
  // against the same kind of bound, or 100000 levels could exhaust the stack.
  for (const char16_t* unit : {u"(", u"- ", u"(int)", u"~ "}) {
    Restart();
    std::u16string text;
    for (int i = 0; i < 100000; i++) text += unit;
    text += u"1";
    XValue value = Parse(text);
    ASSERT_FALSE(Errors().empty());
    // Only the first error is fixed here; others may follow while the nested calls return.
    EXPECT_EQ(Errors().front(), 38);
    EXPECT_TRUE(value != nullptr);
  }
  // Nesting within the bound still compiles, and the count is given back.
  std::u16string text(200, u'(');
  text += u"1";
  text += std::u16string(200, u')');
  Restart();
  XValue value = Parse(text);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(value->m_value.AsInteger(), 1);
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_expression_test {

// Literals and the reserved words standing for values.
class VantorLiterals : public VantorExpression {
 protected:
  // One literal parsed with the fixture compiler current.
  XValue Literal(const std::u16string& text) {
    // Clears errors and warnings, so what a test reads afterwards belongs to this literal alone.
    // It discards declared locals too, so literals that need one go through Begin and Parse.
    Restart();
    return Parse(text);
  }
};

TEST_F(VantorLiterals, IntegerLiteralsTakeTheSmallestType) {
  struct Case {
    const char16_t* text;
    int32_t code;
    int64_t value;
    bool warns;  // the leading-0 octal warning
  };
  // The type is chosen from the 64-bit value: 18446744073709551615 has all bits set, reads as -1
  // and so fits typeInt8. A leading 0 means octal only if the digits allow it, hence 017 is 15
  // with a warning but 08 is plain 8, and 0t forces decimal. A character literal takes its first
  // character, and an empty one is 0.
  const Case cases[] = {
      {u"255", typeUint8, 255, false},
      {u"256", typeUint16, 256, false},
      {u"65536", typeUint32, 65536, false},
      {u"4294967296", typeInt64, 4294967296LL, false},
      {u"18446744073709551615", typeInt8, -1, false},
      {u"0x1F", typeUint8, 31, false},
      {u"0XfF", typeUint8, 255, false},
      {u"0b101", typeUint8, 5, false},
      {u"0o17", typeUint8, 15, false},
      {u"0t017", typeUint8, 17, false},
      {u"017", typeUint8, 15, true},
      {u"00", typeUint8, 0, true},
      {u"0", typeUint8, 0, false},
      {u"08", typeUint8, 8, false},
      {u"09", typeUint8, 9, false},
      {u"'A'", typeUint8, 65, false},
      {u"''", typeUint8, 0, false},
      {u"'ab'", typeUint8, 97, false},
      {u"'\\t'", typeUint8, 9, false},
  };
  for (const Case& c : cases) {
    const std::u16string text = c.text;
    XValue value = Literal(text);
    const std::string shown(text.begin(), text.end());
    ASSERT_TRUE(Errors().empty()) << shown;
    EXPECT_TRUE(value->IsConstExpr()) << shown;
    EXPECT_EQ(value->m_value.m_type.m_code, c.code) << shown;
    EXPECT_EQ(value->m_value.AsInteger(), c.value) << shown;
    EXPECT_EQ(m_compiler->warnings, c.warns ? std::vector<int32_t>{159} : std::vector<int32_t>{}) << shown;
    if (c.warns) {
      EXPECT_EQ(m_compiler->warningLevels, std::vector<int32_t>{2});
      EXPECT_EQ(m_compiler->lines.size(), 1u);  // level 2 is shown at level 3
    }
  }
  // The wrapped product needs the exact 64-bit wrap: 10^23 - 1 mod 2^64.
  uint64_t wrapped = 0;
  // Unsigned arithmetic wraps by definition in C++, so this loop gives the expected remainder
  // without relying on the parser.
  for (int i = 0; i < 23; i++) wrapped = wrapped * 10 + 9;
  EXPECT_EQ(Literal(u"99999999999999999999999")->m_value.AsInteger(), int64_t(wrapped));
}

TEST_F(VantorLiterals, FloatingLiteralsAndMalformedNumbers) {
  struct Case {
    const char16_t* text;
    int32_t code;
    double value;
  };
  // Fraction digits count in the literal's own radix: 0x1.8 is 1 + 8/16 and 0b1.1 is 1 + 1/2, both
  // 1.5.
  const Case cases[] = {
      {u"1.5e3", typeDouble, 1500.0}, {u"1.5e-3f", typeFloat, 1.5e-3}, {u"2.f", typeFloat, 2.0},
      {u"0x1.8", typeDouble, 1.5},    {u"1.", typeDouble, 1.0},        {u"0.5", typeDouble, 0.5},
      {u"0b1.1", typeDouble, 1.5},    {u"2.5E+1", typeDouble, 25.0},
  };
  for (const Case& c : cases) {
    const std::u16string text = c.text;
    XValue value = Literal(text);
    const std::string shown(text.begin(), text.end());
    ASSERT_TRUE(Errors().empty()) << shown;
    EXPECT_TRUE(m_compiler->warnings.empty()) << shown;
    EXPECT_EQ(value->m_value.m_type.m_code, c.code) << shown;
    EXPECT_DOUBLE_EQ(value->m_value.AsDouble(), c.value) << shown;
  }
  // Without a point neither an exponent nor the f suffix is accepted: "1e5" and "1f" fail where
  // "1.5e3" and "2.f" pass. The other two malformed numbers have a digit outside their radix.
  for (const char16_t* bad : {u"0b2", u"1e5", u"1f", u"0o8", u"1.5x"}) {
    Literal(bad);
    if (std::u16string(bad) == u"1.5x") {
      EXPECT_EQ(Errors(), std::vector<int32_t>{84});  // the number ends before x
      continue;
    }
    EXPECT_EQ(Errors(), std::vector<int32_t>{91}) << std::u16string(bad).size();
  }
  // Exponents far out saturate: the same infinity and zero, no overflow.
  EXPECT_EQ(Literal(u"1.0e99999999999")->m_value.AsDouble(), HUGE_VAL);
  EXPECT_EQ(Literal(u"1.0e-99999999999")->m_value.AsDouble(), 0.0);
}

TEST_F(VantorLiterals, DigitsAgreeWithTheCLibrary) {
  // A fixed seed makes a failing literal come back on the next run. It must not be zero, because
  // shifts and exclusive-ors would then yield zero for ever.
  uint64_t seed = 0x9E3779B97F4A7C15ULL;
  const auto next = [&seed]() {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  // The digit limits keep the numbers within 64 bits: 64 binary digits, 21 octal (63 bits), 19
  // decimal (below 10^19) and 16 hexadecimal. Beyond that strtoull stops at its maximum while the
  // parser wraps, and the two would disagree.
  const struct {
    int radix;
    const char16_t* prefix;
    int maxDigits;
  } radices[] = {{2, u"0b", 64}, {8, u"0o", 21}, {10, u"0t", 19}, {16, u"0x", 16}};
  for (const auto& r : radices) {
    for (int i = 0; i < 200; i++) {
      const int count = 1 + int(next() % uint64_t(r.maxDigits));
      std::string digits;
      for (int d = 0; d < count; d++) digits += "0123456789abcdef"[next() % uint64_t(r.radix)];
      const uint64_t expected = std::strtoull(digits.c_str(), nullptr, r.radix);
      // Decimal numbers get a prefix as well, since random digits may begin with 0 and would then
      // be read as octal.
      const std::u16string text = std::u16string(r.prefix) + std::u16string(digits.begin(), digits.end());
      XValue value = Literal(text);
      ASSERT_TRUE(Errors().empty()) << digits;
      // Compared as unsigned, because a number with its top bit set comes back negative from
      // AsInteger.
      EXPECT_EQ(uint64_t(value->m_value.AsInteger()), expected) << digits;
    }
  }
  for (int i = 0; i < 300; i++) {
    std::string text = std::to_string(next() % 100000) + "." + std::to_string(next() % 1000000);
    // The remainder 0 to 40 less 20 gives exponents from -20 to 20. The point written before it is
    // what makes the exponent legal.
    text += "e" + std::to_string(int(next() % 41) - 20);
    const double expected = std::strtod(text.c_str(), nullptr);
    XValue value = Literal(std::u16string(text.begin(), text.end()));
    ASSERT_TRUE(Errors().empty()) << text;
    const double got = value->m_value.AsDouble();
    // Allows an error of two steps between neighbouring doubles at the expected value, so the
    // tolerance grows with the number.
    EXPECT_LE(std::fabs(got - expected), 2 * (std::nextafter(expected, HUGE_VAL) - expected)) << text;
  }
}

TEST_F(VantorLiterals, StringLiterals) {
  struct Case {
    const char16_t* text;
    const char16_t* value;
    int32_t error;
  };
  // An unknown escape keeps its backslash. A string left open ends at the line break or at the end
  // of the text, and what was read so far is still the value, next to the error.
  const Case cases[] = {
      {u"\"a\\tb\"", u"a\tb", 0},
      {u"\"\\q\"", u"\\q", 0},
      {u"\"\"", u"", 0},
      {u"\"open\n\"", u"open", 65},
      {u"\"open", u"open", 65},
  };
  for (const Case& c : cases) {
    XValue value = Literal(c.text);
    EXPECT_EQ(Errors(), c.error ? std::vector<int32_t>{c.error} : std::vector<int32_t>{});
    LString text;
    value->m_value.AsString(text);
    EXPECT_EQ(std::u16string(text), std::u16string(c.value));
  }
  // An open single quote has an error number of its own, 64 and not 65.
  Literal(u"'open");
  EXPECT_EQ(Errors(), std::vector<int32_t>{64});
}

TEST_F(VantorLiterals, ReservedWordPrimaries) {
  struct Case {
    const char16_t* text;
    int32_t error;
  };
  // "int(3" gives the same 60 as the unclosed "(1 + 2", while "int 3" lacks the opening
  // parenthesis and gives 35.
  const Case cases[] = {
      {u"int 3", 35},       {u"int(3", 60},       {u"operator ( )", 50}, {u"operator $", 48},
      {u"operator [", 66},  {u"operator +", 56},  {u"this", 58},         {u"super", 59},
      {u"while", 32},
  };
  for (const Case& c : cases) {
    Literal(c.text);
    EXPECT_EQ(Errors(), std::vector<int32_t>{c.error}) << std::u16string(c.text).size();
  }
  EXPECT_EQ(Literal(u"true")->m_value.m_type.m_code, typeBoolean);
  EXPECT_EQ(Literal(u"true")->m_value.AsInteger(), 1);
  EXPECT_EQ(Literal(u"false")->m_value.AsInteger(), 0);
  EXPECT_TRUE(Literal(u"null")->m_value.IsNullObject());
  EXPECT_TRUE(Literal(u"global")->IsKind5WithNamespace());
  // The word form converts as an implicit conversion would: a warning.
  XValue value = Literal(u"int(3.7)");
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(value->m_value.m_type.m_code, typeInt32);
  EXPECT_EQ(value->m_value.AsInteger(), 3);
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{165});
  // The explicit cast reaches the same 3 without the warning. Literal has cleared the list, so the
  // 165 from above cannot linger.
  value = Literal(u"(int)3.7");
  EXPECT_TRUE(m_compiler->warnings.empty());
  EXPECT_EQ(value->m_value.AsInteger(), 3);
  // A "this" variable is found.
  Begin(4);
  Local(u"this", LType(m_cmp));
  // Parse is called and not Literal, whose Restart would throw away the variable just declared.
  value = Parse(u"this");
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(value->m_value.m_type.m_class, m_cmp);
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_expression_test {

using VantorConstantExpressions = VantorExpression;

TEST_F(VantorConstantExpressions, ConstantsFoldAndTheRestIsNull) {
  LValue value = Const(u"3 * 4]", u"]");
  EXPECT_EQ(value.AsInteger(), 12);
  EXPECT_EQ(m_position, 5u);
  // A text that cannot be evaluated yields a null object; the cause is not returned with it.
  EXPECT_TRUE(Const(u"").IsNullObject());
  EXPECT_TRUE(Const(u"1 +").IsNullObject());
  // The value filled in is also the one returned, so its type can be read in the same expression;
  // the temporary parser lives until that expression ends. Only the type code is checked, not the
  // text of a sum.
  EXPECT_EQ(LCompiler::EvalConstExpr(value, *std::make_unique<LStringParser>(u"\"a\" + 1").get(), *m_vm, nullptr,
                                     nullptr, 1)
                .m_type.m_code > typeDouble,
            true);
  // No terminators can be passed to this form, and it still stops at the closing bracket: 2 * 8 is
  // 16. A text with no constant value gives 0, as the next one shows.
  LStringParser dimension(u"2 * 8]");
  EXPECT_EQ(LCompiler::EvalConstExprAsInteger(dimension, *m_vm, nullptr), 16);
  LStringParser open(u"x]");
  EXPECT_EQ(LCompiler::EvalConstExprAsInteger(open, *m_vm, nullptr), 0);
}

TEST_F(VantorConstantExpressions, TheRunningCompilationIsLeftAsItWas) {
  Begin(4);
  Local(u"x", LType(typeInt32));
  // An outer compilation is now open and current, with x declared in it. The evaluations inside
  // must neither see x as a constant nor leave anything behind in that compilation.
  LCurrentCompilerScope current(&C());
  for (const char16_t* text : {u"x", u"x + 1", u"(1", u"1 2", u"7"}) {
    LStringParser parser{LString(text)};
    LValue value;
    LCompiler::EvalConstExpr(value, parser, *m_vm, nullptr, nullptr, 1);
    // The evaluation may install a compiler and a context of its own; both must be put back on
    // failure as well as on success.
    EXPECT_EQ(LCompiler::GetCurrent(), &C());
    EXPECT_EQ(LContext::GetCurrent(), m_context);
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(m_compiler->lines.empty());
    if (std::u16string(text) == u"7") {
      EXPECT_EQ(value.AsInteger(), 7);
    } else {
      EXPECT_TRUE(value.IsNullObject());
      // A null object reads as the integer 0, so a caller that needs to notice the failure has to
      // test IsNullObject.
      EXPECT_EQ(value.AsInteger(), 0);
    }
  }
  // The parse inside leaves the outer statement's error state alone too.
  EXPECT_EQ(m_compiler->m_errStatement, 0);
}

TEST_F(VantorConstantExpressions, TypeDimensionsAreExpressions) {
  LStringParser parser(u"int[2 * 3]");
  LType type;
  ASSERT_TRUE(parser.NextTypeExpr(type, true, m_vm, nullptr, true, true));
  // Six elements of 4 bytes each.
  EXPECT_EQ(type.GetDataBytes(), 24);
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_expression_test {

using VantorArrayLiterals = VantorExpression;

TEST_F(VantorArrayLiterals, ConstantArraysAndTheirCommonClass) {
  struct Case {
    const char16_t* text;
    int64_t count;
    LClass* (*elementClass)(LVirtualMachine*);
  };
  // The expected class is found by a function, because classes exist only once the virtual machine
  // runs; lambdas without captures convert to the plain pointer. Elements of different classes
  // fall back to the object class, equal nested arrays keep their own class, and a trailing comma
  // adds no element.
  const Case cases[] = {
      {u"[]", 0, [](LVirtualMachine*) -> LClass* { return nullptr; }},
      {u"[1, 2, 3]", 3, [](LVirtualMachine* vm) { return vm->GetIntegerClass(); }},
      {u"[1, 2,]", 2, [](LVirtualMachine* vm) { return vm->GetIntegerClass(); }},
      {u"[1.5, 2]", 2, [](LVirtualMachine* vm) { return vm->GetObjectClass(); }},
      {u"[\"a\", 1]", 2, [](LVirtualMachine* vm) { return vm->GetObjectClass(); }},
      {u"[[1], [2]]", 2, [](LVirtualMachine* vm) { return vm->GetArrayClassOf(vm->GetIntegerClass()); }},
  };
  for (const Case& c : cases) {
    Restart();
    XValue value = Parse(c.text);
    // The streamed part is evaluated only when the assertion fails, so lines[0] is not touched
    // while there are no errors.
    ASSERT_TRUE(Errors().empty()) << std::u16string(c.text).size() << " " << std::string(m_compiler->lines[0].begin(), m_compiler->lines[0].end());
    ASSERT_TRUE(value->IsConstExpr());
    LObject* array = value->m_value.m_object.Ptr();
    ASSERT_TRUE(array);
    EXPECT_EQ(array->GetElementCount(), c.count);
    LClass* element = c.elementClass(m_vm);
    EXPECT_EQ(array->m_class, m_vm->GetArrayClassOf(element)) << std::u16string(c.text).size();
  }
  Restart();
  // "2" is read where an operator should stand: the element reports 85
  // first; a terminator there is the missing separator.
  Parse(u"[1 2]");
  EXPECT_EQ(Errors(), std::vector<int32_t>{85});
  Restart();
  Parse(u"[1 ; 2] + 1");
  EXPECT_EQ(Errors(), std::vector<int32_t>{80});
  // Nested literals are bounded as every expression is.
  Restart();
  Parse(std::u16string(100000, u'['));
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().front(), 38);
}

TEST_F(VantorArrayLiterals, NonConstantElementsAreStoredAtRunTime) {
  Begin(4);
  Local(u"a", LType(typeInt64));
  XValue done = Parse(u"a = 7");
  done.reset();
  // The constant 1 comes after a non-constant element, so it is stored by code too. In the map
  // test below, a constant that comes first stays in the constant part.
  XValue value = Parse(u"[a, 1]");
  ASSERT_TRUE(Errors().empty());
  EXPECT_FALSE(value->IsConstExpr());
  EXPECT_EQ(CountOf(66), 2);  // obj.setat at 0 and 1
  EXPECT_EQ(value->m_value.m_type.m_class, m_vm->GetArrayClassOf(m_vm->GetIntegerClass()));
  // Run: a fresh array of the typed class holding [a, 1].
  XValue loaded = C().LoadValue(value);
  // RunReturning is not used here because the result is an object, which has to be read from the
  // run's object member and not from its slot.
  C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(loaded)), 0, typeObject, Stack().GetCount());
  C().AddCode(codeFuncLeave);
  C().AddCode(codeReturn);
  auto run = Run(Function());
  ASSERT_FALSE(run.exception);
  // A plain pointer into the result, so the run must stay alive while the array is examined.
  LObject* array = run.value.m_object.Ptr();
  ASSERT_TRUE(array);
  EXPECT_EQ(array->m_class, m_vm->GetArrayClassOf(m_vm->GetIntegerClass()));
  ASSERT_EQ(array->GetElementCount(), 2);
  // The -1 is the fallback, so a missing or non-integer element cannot pass for 7.
  EXPECT_EQ(array->GetIntegerAt(0, -1), 7);
  EXPECT_EQ(array->GetIntegerAt(1, -1), 1);
  // Outside a compilation only the constant part is built.
  ASSERT_TRUE(m_vm->m_globalNamespace->DefineObjectAs(u"s", LType(typeInt32), nullptr));
  LValue folded = Const(u"[1, s]");
  EXPECT_TRUE(folded.IsNullObject());  // 88: not constant
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_expression_test {

using VantorMapLiterals = VantorExpression;

// Narrows character by character, which suits the ASCII texts of these tables.
std::string Label(const char16_t* text) {
  const std::u16string wide(text);
  return std::string(wide.begin(), wide.end());
}

TEST_F(VantorMapLiterals, ConstantMapsAndTheirCommonClass) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> keys;
    LClass* (*elementClass)(LVirtualMachine*);
  };
  // A key may be a bare word, a string or a single-quoted literal. Escapes are resolved first, so
  // the third key is a real tab. The common class of the values is chosen as it is for arrays.
  const Case cases[] = {
      {u"{}", {}, [](LVirtualMachine*) -> LClass* { return nullptr; }},
      {u"{name: 1, \"a b\": 2}", {u"name", u"a b"}, [](LVirtualMachine* vm) { return vm->GetIntegerClass(); }},
      {u"{'\\t': 1,}", {u"\t"}, [](LVirtualMachine* vm) { return vm->GetIntegerClass(); }},
      {u"{a: \"x\", b: 2}", {u"a", u"b"}, [](LVirtualMachine* vm) { return vm->GetObjectClass(); }},
      {u"{a: {b: 1}}", {u"a"}, [](LVirtualMachine* vm) { return vm->GetMapClassOf(vm->GetIntegerClass()); }},
      {u"{a: [1], b: [2]}", {u"a", u"b"}, [](LVirtualMachine* vm) { return vm->GetArrayClassOf(vm->GetIntegerClass()); }},
  };
  for (const Case& c : cases) {
    Restart();
    XValue value = Parse(c.text);
    const std::string label = Label(c.text);
    ASSERT_TRUE(Errors().empty()) << label;
    ASSERT_TRUE(value->IsConstExpr()) << label;
    LObject* map = value->m_value.m_object.Ptr();
    ASSERT_TRUE(map) << label;
    EXPECT_EQ(map->GetElementCount(), int64_t(c.keys.size())) << label;
    // The index is negative when the key is missing.
    for (const std::u16string& key : c.keys) EXPECT_GE(map->FindElementAs(key), 0) << label;
    EXPECT_EQ(map->m_class, m_vm->GetMapClassOf(c.elementClass(m_vm))) << label;
    EXPECT_TRUE(dynamic_cast<LMapObj*>(map)) << label;
  }
  // The value of a key is the element's.
  Restart();
  XValue value = Parse(u"{k: 6 * 7}");
  LPtr<LObject> element(value->m_value.m_object->GetElementAs(u"k"));
  ASSERT_TRUE(element);
  int64_t number = 0;
  EXPECT_TRUE(element->AsInteger(number));
  EXPECT_EQ(number, 42);
}

TEST_F(VantorMapLiterals, MalformedKeysAndSeparators) {
  struct Case {
    const char16_t* text;
    int32_t error;
    int64_t kept;              // elements of the map built so far
    const char16_t* rest;      // what the parser stands before afterwards
  };
  // After a bad key the parser skips past the closing brace if it finds one, so " + 1" is left. At
  // a wrong separator it stays in front of it. A kept count of 0 means the map is not examined,
  // not that it is empty, and a null rest leaves the position untested.
  const Case cases[] = {
      {u"{1: 2} + 1", 71, 0, u" + 1"},
      {u"{a 1} + 1", 71, 0, u" + 1"},
      {u"{a: 1, +: 2} + 1", 71, 1, u" + 1"},
      {u"{\"open: 1}", 71, 0, u""},
      {u"{a: 1 ; b: 2}", 81, 1, u"; b: 2}"},
      // The word "b" stands where an operator should: the element's parse
      // reports it before the separator test.
      {u"{a: 1 b: 2}", 84, 0, nullptr},
      {u"{a: (1}", 85, 0, nullptr},
      {u"{", 71, 0, u""},
      {u"{a:", 67, 0, u""},
      {u"{'a\\'': 1, b}", 71, 1, u""},
      {u"[1, {a: 1]", 81, 0, nullptr},
  };
  for (const Case& c : cases) {
    Restart();
    XValue value = Parse(c.text);
    const std::string label = Label(c.text);
    ASSERT_FALSE(Errors().empty()) << label;
    EXPECT_EQ(Errors().front(), c.error) << label;
    ASSERT_TRUE(value) << label;
    // Elements read before the mistake survive it: "{a: 1, +: 2}" still holds a.
    if (c.kept > 0) {
      ASSERT_TRUE(value->m_value.m_object) << label;
      EXPECT_EQ(value->m_value.m_object->GetElementCount(), c.kept) << label;
    }
    if (c.rest) { EXPECT_EQ(std::u16string(m_parser->c_str() + m_position), c.rest) << label; }
  }
  // Nested literals are bounded as every expression is.
  Restart();
  std::u16string deep;
  for (int32_t i = 0; i < 20000; i++) deep += u"{a:";
  Parse(deep);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().front(), 38);
}

TEST_F(VantorMapLiterals, NonConstantValuesAreStoredAtRunTime) {
  Begin(4);
  Local(u"a", LType(typeInt64));
  XValue done = Parse(u"a = 7");
  done.reset();
  XValue value = Parse(u"{k: 1, v: a, w: 2}");
  ASSERT_TRUE(Errors().empty());
  EXPECT_FALSE(value->IsConstExpr());
  // The constant k needs no store; v does, and so does w, which is constant but comes after v.
  EXPECT_EQ(CountOf(67), 2);  // obj.setas of v and w
  EXPECT_EQ(value->m_value.m_type.m_class, m_vm->GetMapClassOf(m_vm->GetIntegerClass()));
  XValue loaded = C().LoadValue(value);
  C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(loaded)), 0, typeObject, Stack().GetCount());
  C().AddCode(codeFuncLeave);
  C().AddCode(codeReturn);
  auto run = Run(Function());
  ASSERT_FALSE(run.exception);
  LObject* map = run.value.m_object.Ptr();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->m_class, m_vm->GetMapClassOf(m_vm->GetIntegerClass()));
  // The count is 3 because k, built at compile time, is in the map along with the two stored while
  // running.
  EXPECT_EQ(map->GetElementCount(), 3);
  EXPECT_EQ(map->GetIntegerAs(u"v", -1), 7);
  EXPECT_EQ(map->GetIntegerAs(u"w", -1), 2);
  // Outside a compilation only the constant part is built.
  ASSERT_TRUE(m_vm->m_globalNamespace->DefineObjectAs(u"s", LType(typeInt32), nullptr));
  LValue folded = Const(u"{a: 1, b: s}");
  EXPECT_TRUE(folded.IsNullObject());  // 88: not constant
  LStringParser parser(u"{a: 1, b: s}");
  LCurrentCompilerScope current(&C());
  // Without a function context no code can be emitted, as in a constant evaluation. Calling
  // ParseMapLiteral directly shows the partial map, which Const hides behind a null object. The
  // context is put back right after the call.
  auto saved = C().m_pCtx;
  C().m_pCtx.reset();
  XValue partial;
  Restart();
  C().ParseMapLiteral(partial, parser, nullptr, nullptr);
  C().m_pCtx = saved;
  // The first error shown is the statement's: 88 for the element that needs code.
  ASSERT_FALSE(m_compiler->lines.empty());
  EXPECT_NE(m_compiler->lines.back().find(u"定数式として評価できません"), std::u16string::npos);
  ASSERT_TRUE(partial->m_value.m_object);
  // Only a is kept; b would have needed code.
  EXPECT_EQ(partial->m_value.m_object->GetElementCount(), 1);
  // The error does not stop the reading: the literal is consumed to its closing brace.
  EXPECT_EQ(parser.GetIndex(), parser.GetEnd());
}

}  // namespace
}  // namespace VantorCompilerTest
