// Hostile statement texts: frames larger than the stack, arrays larger
// than a layout, deep nests of every kind, long statement lists and text
// with characters the tokeniser does not expect. Each gives a message (or
// compiles) without a crash, a hang or a leak.
#include <string>

#include "vantor_statements_test.h"

namespace VantorCompilerTest {
namespace vantor_statements_attack_test {

class VantorStatementsAttack : public StatementFixture {};

TEST_F(VantorStatementsAttack, SizesBeyondLayoutsAndFramesAreRefused) {
  const struct {
    const char16_t* text;
    int32_t message;
  } cases[] = {
      {u"int a[1000000000];", 22},
      {u"int a[0];", 22},
      {u"int a[-3];", 22},
      {u"long[10000000] a; long[10000000] b;", 19},
      {u"int a[4;", 61},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    EXPECT_EQ(Statements(c.text, LType()), nullptr);
    EXPECT_TRUE(HasMessage(c.message)) << LString(m_messages).ToMultiByte();
  }
}

TEST_F(VantorStatementsAttack, DeepNestsOfEveryKindStopAtTheBound) {
  const std::u16string openers[] = {u"with (1) ", u"synchronized (\"s\") ", u"{ ", u"x: { "};
  for (const auto& opener : openers) {
    SCOPED_TRACE(LString(opener).ToMultiByte());
    std::u16string text;
    for (int i = 0; i < 20000; i++) text += opener;
    text += u";";
    EXPECT_EQ(Statements(text, LType()), nullptr);
    // The statement bound (31), or the expression bound (38) when the
    // innermost level is an object expression.
    EXPECT_TRUE(HasMessage(31) || HasMessage(38)) << LString(m_messages.substr(0, 200)).ToMultiByte();
  }
  std::u16string list = u"int[2] a = ";
  for (int i = 0; i < 20000; i++) list += u"[";
  EXPECT_EQ(Statements(list + u"1;", LType()), nullptr);
  EXPECT_FALSE(m_messages.empty());
}

TEST_F(VantorStatementsAttack, LongStatementListsCompileAndRun) {
  std::u16string text = u"long v = 0;";
  for (int i = 0; i < 20000; i++) text += u" v = v + 1;";
  text += u" return v;";
  LFunctionObj* function = Statements(text);
  ASSERT_NE(function, nullptr) << LString(m_messages.substr(0, 200)).ToMultiByte();
  EXPECT_EQ(Result(function), 20000u);
  EXPECT_GE(function->m_code->m_arraySourceRanges.size(), 20000u);
}

TEST_F(VantorStatementsAttack, UnexpectedCharactersEndInMessages) {
  const std::u16string texts[] = {
      std::u16string(u"long a\0= 1;", 11), u"\u00A0\uFEFF long b = 2;", u"} } ) ] ;", u"@@@ ###", u"\"open",
      u"'", u"long c = 1 /* open", u"return", u"auto", u"synchronized", u"with", u"static", u"const",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(LString(text).ToMultiByte());
    Statements(text, LType(typeInt64));
    EXPECT_FALSE(m_messages.empty());
    Expression(text);
  }
}

}  // namespace
}  // namespace VantorCompilerTest
