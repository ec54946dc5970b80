// What the statement compilers report: one message per statement, the
// return-path rule, labels, misplaced words, name clashes and hiding,
// modifiers and types of locals, initialiser lists, return, with and
// synchronized, the nesting bound; and the failure paths of the entry
// points (null results, the current compiler kept, nothing leaked).
#include <string>

#include "vantor_statements_test.h"
#include "vantor/compiler/vantor_compile_context.h"

namespace VantorCompilerTest {
namespace vantor_statement_messages_test {

// Compiles short statement and expression texts and checks three things together: the message
// code, the number of message lines, and whether a function came back. Errors give a null
// function, while codes 170 and 171 are reported and still leave one that can be used. The
// remaining tests cover what surrounds a failure: the compiler that was current before, the
// objects left on the heap, and the string that receives the messages.
class VantorStatementMessages : public StatementFixture {};

TEST_F(VantorStatementMessages, EachCaseReportsItsMessage) {
  struct Case {
    const char16_t* text;
    bool returnsLong;  // else void
    int32_t message;   // 0: compiles without any message
    int32_t lines;     // message lines expected (0: not checked)
  };
  // The line counts pin down one message per statement: "nothing + nowhere" has two unknown names
  // in one statement and gives 1 line, while the same names in two statements give 2.
  const Case cases[] = {
      {u"return 1; long x;", true, 0, 0},
      {u"long x; return 1; x = 2;", true, 77, 1},
      {u"long x = 1;", true, 77, 1},
      {u"long x; x = 1;", false, 0, 0},
      {u"{ x: } { x: }", false, 29, 1},
      {u"else", false, 31, 1},
      {u"catch;", false, 31, 1},
      {u"int x; int x;", false, 27, 1},
      {u"int x; { int x; }", false, 170, 1},
      {u"static int x;", false, 171, 1},
      {u"return 5;", false, 128, 1},
      {u"return 5", true, 127, 1},
      {u"long a = nothing + nowhere;", false, 56, 1},
      {u"long a = nothing; long b = nowhere;", false, 56, 2},
      {u"int[3] a = [1, 2, 3, 4];", false, 40, 1},
      {u"int a[3] = [1, 2, 3, 4];", false, 40, 1},
      {u"int a[3] = [1 2];", false, 0, 1},
      {u"int a[3] = 5;", false, 39, 1},
      {u"TVec v = w;", false, 39, 1},
      {u"fetch_addr Pointer p;", false, 112, 1},
      {u"long 1x;", false, 57, 1},
      {u"long a b;", false, 129, 1},
      {u"auto = 1;", false, 57, 1},
      {u"auto q;", false, 43, 1},
      {u"auto q = 1", false, 127, 1},
      {u"with 1;", false, 129, 1},
      {u"with (1", false, 60, 1},
      {u"synchronized (5) { }", false, 147, 1},
      {u"synchronized (5) { long r = unknown; }", false, 147, 2},
      {u"long x = 1 long y = 2;", false, 84, 1},
      {u"int x = 1; x;", false, 0, 0},
      {u"for (;;) {}", false, 0, 0},
      {u"typedef T = int;", false, 46, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LFunctionObj* function = Statements(c.text, c.returnsLong ? LType(typeInt64) : LType());
    // For example "int x; { int x; }" reports 170 and still returns a function, while "int x; int
    // x;" reports 27 and returns null. A new code that does not stop the compile must be added
    // here.
    const bool isError = c.message != 0 && c.message != 170 && c.message != 171;
    // A row with message 0 but a line count, such as "int a[3] = [1 2];", falls through to the
    // count alone: one line is expected and its code is left open.
    if (c.message == 0) {
      if (c.lines == 0) {
        EXPECT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
        EXPECT_TRUE(m_messages.empty()) << LString(m_messages).ToMultiByte();
      }
    } else {
      EXPECT_TRUE(HasMessage(c.message)) << LString(m_messages).ToMultiByte();
      EXPECT_EQ(function == nullptr, isError);
    }
    if (c.lines) {
      EXPECT_EQ(LineCount(), c.lines) << LString(m_messages).ToMultiByte();
    }
  }
}

TEST_F(VantorStatementMessages, HundredThousandNestedBlocksReportOnceWithoutRecursing) {
  // One level of recursion per brace would put 100000 levels on the native stack, so message 31
  // has to come from a bound on the nesting.
  const std::u16string text(100000, u'{');
  LFunctionObj* function = Statements(text, LType());
  EXPECT_EQ(function, nullptr);
  EXPECT_TRUE(HasMessage(31));
}

TEST_F(VantorStatementMessages, EmptyExpressionIsNullAndTheCurrentCompilerStays) {
  // A second compiler is made current so that there is something to restore: both failing compiles
  // below must put back this one, not null.
  RecordingCompiler outer(m_vm, nullptr);
  LCurrentCompilerScope current(&outer);
  EXPECT_EQ(Expression(u""), nullptr);
  EXPECT_TRUE(HasMessage(67));
  EXPECT_EQ(LCompiler::GetCurrent(), &outer);
  EXPECT_EQ(Statements(u"long x = ;"), nullptr);
  EXPECT_EQ(LCompiler::GetCurrent(), &outer);
}

TEST_F(VantorStatementMessages, FailedCompilesLeaveNothingBehind) {
  // The fixture's tear-down compares the heap's count of live objects.
  for (int i = 0; i < 10000; i++) {
    LString messages;
    LPtr<LFunctionObj> failed = LCompiler::CompileExpressionAsFunc(*m_vm, LString(u"(1 + \"a\" nothing"), nullptr,
                                                                   &messages, nullptr);
    ASSERT_FALSE(failed);
    ASSERT_FALSE(messages.empty());
  }
  for (int i = 0; i < 200; i++) {
    // No messages string is passed here, so errors must also be survivable with nowhere to write
    // them. The unknown name comes last, after a nested block with a String local has been
    // compiled, so there is already work to throw away.
    LPtr<LFunctionObj> failed = LCompiler::CompileStatementsAsFunc(
        *m_vm, LString(u"{ long a = 1; { String s = \"t\"; return s; } } unknown;"), LType(typeInt64), nullptr,
        nullptr);
    ASSERT_FALSE(failed);
  }
}

// Messages string: every line appended in order, nothing between, and the
// change hook once per line.
class CountingString : public LString {
 public:
  void OnModified() override { modified++; }
  int32_t modified = 0;
};

TEST_F(VantorStatementMessages, MessagesStringReceivesEveryLineInOrder) {
  CountingString messages;
  LPtr<LFunctionObj> function = LCompiler::CompileStatementsAsFunc(
      *m_vm, LString(u"long a = one;\nlong b = two;\nlong c = three;"), LType(), nullptr, &messages);
  EXPECT_FALSE(function);
  const size_t one = messages.find(u"one"), two = messages.find(u"two"), three = messages.find(u"three");
  ASSERT_NE(one, std::u16string::npos);
  ASSERT_NE(two, std::u16string::npos);
  ASSERT_NE(three, std::u16string::npos);
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  int32_t lines = 0;
  for (char16_t c : messages) lines += c == u'\n';
  EXPECT_EQ(lines, 3);
  // Two lines appended in one go would call the hook once and make modified smaller than the
  // number of line ends.
  EXPECT_EQ(messages.modified, lines);
  EXPECT_EQ(messages.back(), u'\n');
}

}  // namespace
}  // namespace VantorCompilerTest
