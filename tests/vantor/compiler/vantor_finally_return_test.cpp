// A return inside a finally clause: its value is the function's result,
// the value an earlier return put aside and the exception pending when the
// clause began are dropped, and every object involved is released once.
#include <cstdint>
#include <string>

#include "vantor/vantor_boxed_values.h"
#include "vantor_statements_test.h"

namespace VantorCompilerTest {
namespace vantor_finally_return_test {

class VantorFinallyReturn : public StatementFixture {
 protected:
  struct Outcome {
    bool exception = false;
    LValue value;
    bool balanced = false;
  };
  // Runs a compiled function; the stack pointer must come back where it was.
  Outcome RunBalanced(LFunctionObj* function) {
    Outcome outcome;
    LContext::Registers before;
    m_context->SaveRegisters(before);
    auto run = Run(function);
    LContext::Registers after;
    m_context->SaveRegisters(after);
    outcome.balanced = before.sp == after.sp && before.fp == after.fp;
    outcome.exception = run.exception.Ptr() != nullptr;
    outcome.value = run.value;
    return outcome;
  }
};

TEST_F(VantorFinallyReturn, TheClauseValueWinsOverTheGuardedReturnAndThePendingException) {
  const struct {
    const char16_t* text;
    int64_t value;
  } runs[] = {
      {u"try { return 1; } finally { return 2; }", 2},
      {u"try { throw \"x\"; } finally { return 3; }", 3},
      {u"long s = 0; try { s = 1; return s; } finally { return s + 10; }", 11},
      {u"try { return 1; } finally { long t = 8; long u = 1; return t + u; }", 9},
      // An inner clause's return passes through the outer finally, which
      // keeps it when it does not return itself.
      {u"long s = 0; try { try { return 1; } finally { s = 5; return 2 + s; } } finally { s = 100; } return 0;", 7},
      {u"try { try { return 1; } finally { return 2; } } finally { return 3; }", 3},
      {u"try { try { throw \"a\"; } finally { return 2; } } catch (String m) { return 9; } return 0;", 2},
      // A return from a catch clause runs the finally clause once.
      {u"long s = 0; try { throw \"e\"; } catch (String m) { s = 4; return s; } finally { s = 50; } return 0;", 4},
      {u"try { throw \"e\"; } catch (String m) { return 4; } finally { return 5; }", 5},
      {u"try { throw \"e\"; } catch (String m) { throw \"f\"; } finally { return 6; }", 6},
      // A finally clause returning on one pass of a loop only.
      {u"long s = 0; for (int i = 0; i < 5; i++) { try { s += i; } finally { if (i == 3) return s; } } return -1;", 6},
      {u"long s = 0; for (int i = 0; i < 5; i++) { try { if (i == 1) break; s += 1; } finally { if (i == 9) "
       u"return 0; } } return s;",
       1},
      // A return inside a finally clause inside a finally clause.
      {u"try { return 1; } finally { try { return 2; } finally { return 3; } }", 3},
      {u"try { return 1; } finally { try { throw \"q\"; } finally { return 4; } }", 4},
      {u"try { return 1; } finally { try { return 2; } finally { long k = 0; } }", 2},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(LString(run.text).ToMultiByte());
    LFunctionObj* function = Statements(run.text);
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    const Outcome outcome = RunBalanced(function);
    EXPECT_FALSE(outcome.exception);
    EXPECT_EQ(int64_t(outcome.value.m_slot), run.value);
    EXPECT_TRUE(outcome.balanced);
  }
}

// Object results: the put-aside value and the pending exception are given
// back, the clause's value reaches the caller with one reference. Each
// function runs several times so a release too many or too few shows in
// the heaps' counts and the counted objects.
TEST_F(VantorFinallyReturn, ObjectResultsAreReleasedOnce) {
  const struct {
    const char16_t* text;
    int64_t count;
  } runs[] = {
      {u"try { return [1]; } finally { return [1, 2]; }", 2},
      {u"try { throw \"xyz\"; } finally { return [1, 2, 3]; }", 3},
      {u"Array a = [1]; try { return a; } finally { Array b = [2, 3]; return b; }", 2},
      {u"Array a = [1]; try { return a; } finally { return a; }", 1},
      {u"Array a = [1]; try { try { return a; } finally { return [a, a]; } } finally { a = null; }", 2},
      {u"Array a = [1]; try { throw \"e\"; } catch (String m) { return [m]; } finally { return [[0], a]; }", 2},
      {u"try { throw \"e\"; } catch (String m) { return [m, m]; } finally { Array t = [1]; }", 2},
      {u"for (int i = 0; i < 3; i++) { try { throw [i]; } finally { if (i == 0) return [i, i, i, i]; } } "
       u"return null;",
       4},
  };
  for (const auto& run : runs) {
    const std::u16string text = run.text;
    SCOPED_TRACE(LString(text).ToMultiByte());
    LFunctionObj* function = Statements(text, LType(m_vm->GetArrayClass()));
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    const int64_t compiled = Object::LiveBlocks();
    for (int pass = 0; pass < 3; pass++) {
      Outcome outcome = RunBalanced(function);
      EXPECT_FALSE(outcome.exception);
      EXPECT_TRUE(outcome.balanced);
      ASSERT_NE(outcome.value.m_object.Ptr(), nullptr);
      EXPECT_EQ(outcome.value.m_object->GetElementCount(), run.count);
      outcome.value = LValue();
      EXPECT_EQ(Object::LiveBlocks(), compiled) << "pass " << pass;
    }
  }
}

// A String result chosen by the clause, its text intact after the others
// were given back.
TEST_F(VantorFinallyReturn, StringResultsKeepTheClauseText) {
  const struct {
    const char16_t* text;
    const char16_t* result;
  } runs[] = {
      {u"try { return \"a\"; } finally { return \"bb\"; }", u"bb"},
      {u"try { throw \"x\"; } finally { return \"ccc\"; }", u"ccc"},
      {u"String s = \"p\"; try { s = s + \"q\"; return s; } finally { return s + \"r\"; }", u"pqr"},
      {u"String s = \"p\"; try { throw s + \"t\"; } catch (String m) { return m; } finally { s = null; }", u"pt"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(LString(run.text).ToMultiByte());
    LFunctionObj* function = Statements(run.text, LType(m_vm->GetStringClass()));
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    const int64_t compiled = Object::LiveBlocks();
    for (int pass = 0; pass < 2; pass++) {
      Outcome outcome = RunBalanced(function);
      EXPECT_FALSE(outcome.exception);
      EXPECT_TRUE(outcome.balanced);
      auto* string = dynamic_cast<LStringObj*>(outcome.value.m_object.Ptr());
      ASSERT_NE(string, nullptr);
      EXPECT_EQ(std::u16string(string->m_text), std::u16string(run.result));
      outcome.value = LValue();
      EXPECT_EQ(Object::LiveBlocks(), compiled) << "pass " << pass;
    }
  }
}

}  // namespace
}  // namespace VantorCompilerTest
