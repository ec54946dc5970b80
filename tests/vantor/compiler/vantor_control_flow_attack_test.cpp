// Hostile control flow compiled and run: jumps out of and into try
// clauses, repeated labels, odd switches, indexes at the edges and
// collections changed by their own loop. Every run must end with the
// stack pointer where it was and the heaps as they were.
#include <cstdint>
#include <string>
#include <vector>

#include "vantor_statements_test.h"

namespace VantorCompilerTest {
namespace vantor_control_flow_attack_test {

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

// Jumps that leave finally and catch clauses, exceptions thrown while one
// is pending, and labels jumped back to across object declarations: the
// values the source computes, the stack where it was, no object left.
TEST_F(VantorControlFlowAttack, JumpsOutOfClausesKeepTheStackAndTheHeaps) {
  const struct {
    const char16_t* text;
    int64_t value;
  } runs[] = {
      {u"long s = 0; for (int i = 0; i < 5; i++) { try { s++; } finally { break; } } return s;", 1},
      {u"long s = 0; for (int i = 0; i < 5; i++) { try { s++; } finally { continue; } } return s;", 5},
      {u"long s = 0; try { s = 1; } finally { goto Out; } s = 9; Out: return s;", 1},
      {u"long s = 0; try { try { throw \"a\"; } finally { throw \"bb\"; } } catch (String m) { s = sizeof m; } "
       u"return s;",
       2},
      {u"long s = 0; try { throw \"e\"; } catch (String m) { goto Out; } s = 9; Out: return s;", 0},
      {u"long s = 0; try { try { throw \"e\"; } catch (String m) { goto Out; } finally { s += 10; } } "
       u"finally { s += 100; } s = 9; Out: return s;",
       110},
      {u"long s = 0; for (int i = 0; i < 3; i++) { try { try { if (i == 1) break; s++; } finally { s += 10; } } "
       u"finally { s += 100; } } return s;",
       221},
      {u"long s = 0; do { try { s++; continue; } finally { s += 10; } } while (s < 30); return s;", 33},
      {u"long s = 0; switch (s) { case 0: try { s = 1; break; } finally { s += 10; } case 1: s = 99; } return s;", 11},
      {u"long s = 0; try { for (x : [1, 2]) { try { throw \"e\"; } finally { s += x; } } } "
       u"catch (String m) { s += 10; } return s;",
       11},
      {u"long n = 0; L: String t = \"x\"; n++; if (n < 3) goto L; return n;", 3},
      {u"long n = 0; L: { Array t = [n]; n++; if (n < 3) goto L; } return n;", 3},
      {u"long s = 0; Array a = [1, 2, 3]; for (x : a) { s++; a = null; } return s;", 3},
      {u"long s = 0; Map m = {a: 1, b: 2}; for (v : m) { s++; m = null; } return s;", 2},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(LString(run.text).ToMultiByte());
    const Outcome outcome = Try(run.text);
    ASSERT_TRUE(outcome.compiled) << LString(m_messages).ToMultiByte();
    EXPECT_FALSE(outcome.exception);
    EXPECT_EQ(outcome.value, run.value);
    EXPECT_TRUE(outcome.balanced);
  }
  // A try without clauses lets the exception through with the stack
  // unwound.
  const Outcome uncaught = Try(u"long s = 0; try { throw \"x\"; } return s;");
  ASSERT_TRUE(uncaught.compiled);
  EXPECT_TRUE(uncaught.exception);
  EXPECT_TRUE(uncaught.balanced);
  // Into a clause or a loop body from outside, and a label twice: refused.
  for (const char16_t* text : {
           u"long i = 0; goto In; while (i < 3) { In: i++; } return i;",
           u"long s = 0; goto In; try { In: s = 1; } finally { s += 10; } return s;",
           u"long s = 0; goto In; try { s = 1; } catch { In: s = 2; } return s;",
           u"long s = 0; goto In; try { s = 1; } finally { In: s += 10; } return s;",
           u"long s = 0; try { s = 1; In: s += 1; } finally { s += 10; } if (s < 30) goto In; return s;",
           u"long s = 0; L: s++; L: s++; return s;",
       }) {
    SCOPED_TRACE(LString(text).ToMultiByte());
    EXPECT_FALSE(Try(text).compiled);
    EXPECT_FALSE(m_messages.empty());
  }
}

}  // namespace
}  // namespace VantorCompilerTest
