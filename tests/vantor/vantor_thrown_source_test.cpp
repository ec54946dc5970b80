// Containers and exceptions in compiled statements: the source line an
// exception reports (nothing once the code is gone), and element stores
// into array literals given to Array variables and to typed ones.
#include "tests/vantor/compiler/vantor_statements_test.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_text_file.h"

namespace VantorCompilerTest {
namespace vantor_thrown_source_test {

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

using VantorLiteralStores = StatementFixture;

// An array literal given to the generic Array type holds any element; a
// typed array keeps refusing elements of another class, also when it is
// reached through an Array variable.
TEST_F(VantorLiteralStores, GenericAndTypedArrays) {
  const struct {
    const char16_t* text;
    int64_t expected;  // -1: ClassCastException
  } cases[] = {
      {u"Array a = [4, 5]; a[0] = \"xyz\"; return sizeof a[0];", 3},
      {u"Integer[] t = [4, 5]; t[1] = 6; Integer v = t[1]; return 0 + v;", 6},
      {u"Integer[] t = [4, 5]; Object s = \"xyz\"; Array a = t; a[1] = s; Integer v = t[1]; return 0 + v;", -1},
      {u"Integer[] t = [4, 5]; Array a = t; a[0] = \"xyz\"; return 0;", -1},
      // Each pass stores into its own copy of the literal.
      {u"long s = 0; for (int i = 0; i < 3; i++) { Array a = [4, 5]; Integer v = a[0]; s += v; a[0] = \"xyz\"; } "
       u"return s;",
       12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LFunctionObj* function = Statements(c.text);
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    const auto run = Run(function);
    if (c.expected < 0) {
      ASSERT_TRUE(run.exception);
      EXPECT_EQ(run.exception->m_class->m_name, u"ClassCastException");
      m_context->ClearException();
    } else {
      ASSERT_FALSE(run.exception);
      EXPECT_EQ(int64_t(run.value.m_slot), c.expected);
    }
  }
  // The class each variable's array has.
  const struct {
    const char16_t* text;
    LClass* arrayClass;
  } classes[] = {
      {u"Array a = [4, 5]; return a;", m_vm->GetArrayClass()},
      {u"Integer[] t = [4, 5]; return t;", m_vm->GetArrayClassOf(m_vm->GetIntegerClass())},
      {u"Integer[] t = [4, 5]; Array a = t; return a;", m_vm->GetArrayClassOf(m_vm->GetIntegerClass())},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LFunctionObj* function = Statements(c.text, LType(m_vm->GetArrayClass()));
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    const auto run = Run(function);
    ASSERT_FALSE(run.exception);
    ASSERT_TRUE(run.value.m_object);
    EXPECT_EQ(run.value.m_object->m_class, c.arrayClass);
  }
}

}  // namespace
}  // namespace VantorCompilerTest
