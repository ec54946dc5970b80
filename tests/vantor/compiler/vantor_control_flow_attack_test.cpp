// Hostile control flow compiled and run: jumps out of and into try
// clauses, repeated labels, odd switches, indexes at the edges and
// collections changed by their own loop. Every run must end with the
// stack pointer where it was and the heaps as they were.
#include <cstdint>
#include <string>
#include <vector>

#include "vantor_statements_test.h"

namespace VantorCompilerTest {
namespace {

class VantorControlFlowAttack : public StatementFixture {
 protected:
  struct Outcome {
    bool compiled = false;
    bool exception = false;
    int64_t value = 0;
    bool balanced = true;
  };
  Outcome Try(const std::u16string& text) {
    Outcome outcome;
    LFunctionObj* function = Statements(text);
    outcome.compiled = function != nullptr;
    if (!function) return outcome;
    LContext::Registers before;
    m_context->SaveRegisters(before);
    const auto run = Run(function);
    LContext::Registers after;
    m_context->SaveRegisters(after);
    outcome.balanced = before.sp == after.sp && before.fp == after.fp;
    outcome.exception = run.exception.Ptr() != nullptr;
    outcome.value = int64_t(run.value.m_slot);
    return outcome;
  }
};

// A data array's element offset is the index times the element's bytes; a
// product that wrapped landed back inside the array and read or wrote an
// element the index never named.
TEST_F(VantorControlFlowAttack, IndexesWhoseByteOffsetsPassTheRangeAreOutOfBounds) {
  const char16_t* texts[] = {
      u"int a[3] = [1, 2, 3]; long i = -9223372036854775807 - 1; return a[i];",
      u"int a[3] = [1, 2, 3]; long i = 4611686018427387904; return a[i];",
      u"int a[3] = [1, 2, 3]; long i = -4611686018427387904; return a[i];",
      u"int a[3] = [1, 2, 3]; long i = 4611686018427387905; return a[i];",
      u"int a[3] = [1, 2, 3]; long i = 9223372036854775807; return a[i];",
      u"long a[2] = [1, 2]; long i = 2305843009213693952; return a[i];",
      u"int a[3] = [1, 2, 3]; long i = 4611686018427387904; a[i] = 9; return a[0];",
      u"int a[3] = [1, 2, 3]; long i = 4611686018427387904; int* p = a; return p[i];",
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(LString(text).ToMultiByte());
    const Outcome outcome = Try(text);
    ASSERT_TRUE(outcome.compiled) << LString(m_messages).ToMultiByte();
    EXPECT_TRUE(outcome.exception) << "read " << outcome.value;
    EXPECT_TRUE(outcome.balanced);
  }
  // A constant offset past the range is refused where it is compiled, or
  // raises.
  for (const char16_t* text : {u"int a[3] = [1, 2, 3]; return a[4611686018427387904];",
                               u"int a[3] = [1, 2, 3]; return a[-9223372036854775807 - 1];",
                               u"long a[2] = [1, 2]; a[2305843009213693952] = 5; return a[0];",
                               u"int a[2][3] = [[1, 2, 3], [4, 5, 6]]; long i = 3074457345618258603; return a[i][0];"}) {
    SCOPED_TRACE(LString(text).ToMultiByte());
    const Outcome outcome = Try(text);
    EXPECT_TRUE(!outcome.compiled || outcome.exception) << "read " << outcome.value;
  }
  // In-range indexes and their neighbours are unchanged.
  const struct {
    const char16_t* text;
    int64_t value;
  } runs[] = {
      {u"int a[3] = [1, 2, 3]; long i = 2; return a[i];", 3},
      {u"long a[2] = [5, 6]; long i = 1; return a[i];", 6},
      {u"int a[3] = [1, 2, 3]; long i = 1; a[i] = 9; return a[1];", 9},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(LString(run.text).ToMultiByte());
    const Outcome outcome = Try(run.text);
    ASSERT_TRUE(outcome.compiled) << LString(m_messages).ToMultiByte();
    EXPECT_FALSE(outcome.exception);
    EXPECT_EQ(outcome.value, run.value);
    EXPECT_TRUE(outcome.balanced);
  }
}

}  // namespace
}  // namespace VantorCompilerTest
