// Code inserted before jumps that leave try statements, many times in one
// function: every jump and clause index recorded before an insert keeps
// pointing at its destination, so the function computes what its text says.
#include <cstdint>
#include <string>

#include "vantor_statements_test.h"

namespace VantorCompilerTest {
namespace vantor_insert_code_test {

class VantorInsertCode : public StatementFixture {};

TEST_F(VantorInsertCode, JumpsKeepTheirDestinationsAcrossManyInserts) {
  // Each group breaks out of a finally-guarded loop body (an insert before
  // the break), jumps forward over a statement and backward once through a
  // label; later groups' inserts move the code of the earlier ones.
  const int groups = 300;
  std::u16string text = u"long a = 7; long s = 1; long back = 0;\n";
  uint64_t s = 1;
  const uint64_t a = 7;
  for (int i = 0; i < groups; i++) {
    const std::u16string k(LString().IntegerOf(i));
    const int breakAt = i % 2;
    text += u"for (long r = 0; r < 2; r++) { try { s = s + 1; s = s * 3; if (r == " +
            std::u16string(LString().IntegerOf(breakAt)) + u") break; s = s - 2; } finally { s = s + 1; } }\n";
    text += u"goto F" + k + u"; s = s + 5; F" + k + u": s = s - 1;\n";
    text += u"B" + k + u": back++; if (back % 2 == 1) goto B" + k + u"; s = s + a;\n";
    for (int r = 0; r < 2; r++) {
      s = s + 1;
      s = s * 3;
      if (r == breakAt) {
        s = s + 1;
        break;
      }
      s = s - 2;
      s = s + 1;
    }
    s = s - 1;
    s = s + a;
  }
  text += u"return s;";
  LFunctionObj* function = Statements(text);
  ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
  LContext::Registers before;
  m_context->SaveRegisters(before);
  const auto run = Run(function);
  LContext::Registers after;
  m_context->SaveRegisters(after);
  ASSERT_FALSE(run.exception);
  EXPECT_EQ(run.value.m_slot, s);
  EXPECT_EQ(before.sp, after.sp);
}

// A try statement's clause indexes are recorded like jumps: clauses after
// many inserted words still catch and finish.
TEST_F(VantorInsertCode, ClauseIndexesFollowInsertedWords) {
  std::u16string text = u"long s = 0;\n";
  int64_t expected = 0;
  for (int i = 0; i < 100; i++) {
    text += u"for (long r = 0; r < 3; r++) { try { if (r == 1) break; throw \"e\"; } catch (String m) { s += 2; } "
            u"finally { s += 1; } }\n";
    expected += 2 + 1 + 1;
  }
  text += u"return s;";
  LFunctionObj* function = Statements(text);
  ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
  EXPECT_EQ(int64_t(Result(function)), expected);
}

}  // namespace
}  // namespace VantorCompilerTest
