// Where compiled statements raise their exceptions: the source line an
// exception reports, whether a throw statement or a native raised it, and
// nothing once the code is gone.
#include "tests/vantor/compiler/vantor_statements_test.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_text_file.h"

namespace VantorCompilerTest {
namespace {

using VantorThrownSource = StatementFixture;

TEST_F(VantorThrownSource, TheRaisingStatementsLine) {
  const struct {
    const char16_t* text;
    const char16_t* exceptionClass;
    int64_t line;
  } cases[] = {
      {u"long a = 1;\nlong z = 0;\na = a / z;\nreturn a;", u"ArithmeticException", 3},
      {u"long a = 1;\n\n  long z = a - 1; a = a / z; return a;", u"ArithmeticException", 3},
      {u"String s = null;\nlong n = 0;\nn = s.length();\nreturn n;", u"NullPointerException", 3},
      {u"long z = 0; long a = 1 / z;\nreturn 1;", u"ArithmeticException", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LFunctionObj* function = Statements(c.text);
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    ASSERT_TRUE(function->m_code && function->m_code->m_source);
    function->m_code->m_source->m_fileName = u"three.vs";
    const auto run = Run(function);
    auto* exception = dynamic_cast<LExceptionObj*>(run.exception.Ptr());
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(exception->m_class->m_name, c.exceptionClass);
    LString name;
    LStringParser::LineInfo line{};
    ASSERT_TRUE(exception->GetThrownSource(name, line));
    EXPECT_EQ(name, u"three.vs");
    EXPECT_EQ(line.line, c.line);
    // The exception does not keep the code: with its function gone it has
    // no source to tell.
    m_compiled.clear();
    m_context->ClearException();
    EXPECT_FALSE(exception->GetThrownSource(name, line));
  }
}

}  // namespace
}  // namespace VantorCompilerTest
