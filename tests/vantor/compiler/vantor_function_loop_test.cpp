// Calls and closures inside loops: early returns and falling off the end,
// 10^5 times, leave the stack and the counted objects as they were.
#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_function_loop_test {

using VantorFunctionLoop = FunctionFixture;

// Compiles script functions whose loops and blocks are left early, then calls them 100000 times
// from one compiled function. A native made() supplies a new counted object for each call that
// takes one. The test compares the sum, the context's stack pointer before and after the run, and
// the number of counted objects still alive.
TEST_F(VantorFunctionLoop, EarlyReturnsInLoopsKeepTheStack) {
  LClass* counted = ScriptClass(u"Counted");
  counted->CompleteClass();
  LFunctionObj* made = MakeFunction(u"made", LType(counted), {});
  made->SetNativeEntry([counted](LContext& context) {
    context.rval = LValue(LType(counted), static_cast<LObject*>(new CountedObj(counted)));
  }, 0);
  LPtr<LFunctionObj> replaced(m_vm->m_globalNamespace->AddFunctionAs(u"made", made));
  Source(
      u"long early(Counted c, long k) { Counted d = c; for (long i = 0; i < 3; i++) { if (i == k) return i; } "
      u"return 9; }\n"
      u"void off(Counted c, long k) { Counted d = c; if (k > 0) { Counted e = d; } }\n");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  // Each pass adds 4: early returns 1 from inside its loop, and f(2) returns 2 + t = 3. off skips
  // its inner block only when i is 0.
  LFunctionObj* function = Statements(
      u"long s = 0; long t = 1;"
      u"auto f = function [t] (long n) : long { for (long i = 0; i < 10; i++) { if (i == n) return i + t; } return 0; };"
      u"for (long i = 0; i < 100000; i++) { s = s + early(made(), 1) + f(2); off(made(), i); }"
      u"return s;");
  ASSERT_NE(function, nullptr) << m_messages.ToMultiByte();
  const int32_t sp = m_context->m_stack->m_sp;
  EXPECT_EQ(Result(function), 100000u * 4u);
  EXPECT_EQ(m_context->m_stack->m_sp, sp);
  EXPECT_EQ(g_countedLive.load(), 0);
}

}  // namespace
}  // namespace VantorCompilerTest
