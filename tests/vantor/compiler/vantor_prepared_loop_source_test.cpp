// Compiled loops over locals of every integer type (for, while, do and
// nested loops, updates that wrap, divide by zero or leave in the middle,
// counts that span instruction runs): the instruction run, where such
// loops run prepared, and the one-handler loop give the same result and
// exception.
#include <cstdint>
#include <string>

#include "vantor/vantor_call_counts.h"
#include "vantor/vantor_debugger.h"
#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_prepared_loop_source_test {

struct Ending {
  uint64_t value = 0;
  std::u16string exception;
  bool operator==(const Ending&) const = default;
};

const char16_t* const kTypes[] = {u"byte", u"ubyte", u"short", u"ushort", u"int", u"uint", u"long", u"ulong"};

// Each body runs over locals a and b of the type, n and k the arguments.
// The updates are assignments (a postfix i++ keeps the old value, so its
// words are no fused step).
const char16_t* const kBodies[] = {
    u"long i = 0; while (i < n) { a = a + k; i = i + 1; }",
    u"long i = 0; while (i < n) { a = a * k; b = b - a; i = i + 1; }",
    u"long i = n; while (i > 0) { a = a + i; i = i - 1; }",
    u"long i = 0; do { b = b + 1; i = i + 1; } while (i < n);",
    u"long i = 0; while (i < n) { a = a / k; i = i + 1; }",
    u"long i = 0; while (i < n) { long j = 0; while (j < 3) { a = a + j; j = j + 1; } i = i + 1; }",
    u"long i = 0; while (i < n) { if (a > k) a = a - k; else a = a + 3; i = i + 1; }",
    u"long i = 0; while (i < n) { ++a; if (a == k) break; b = b + a; i = i + 1; }",
    u"long i = 0; while (i != n) { a = a - k; b = b * 3; i = i + 1; }",
    u"long i = 0; while (i < n) { a = a + b; b = b + a; a = a - 1; b = b - 2; a = a * 3; b = b * 5; i = i + 1; }",
    u"long i = 0; while (i < n) { a = a + b; b = b + a; a = a - 1; b = b - 2; a = a * 3; i = i + 1; }",
    u"long i = 0; while (a != k && i < n) { a = a + 1; i = i + 1; }",
    u"for (long i = 0; i < n; i++) a = a + k;",
};
const int64_t kRights[] = {0, 1, -1, 3, INT64_MIN};

class VantorPreparedLoopSource : public FunctionFixture {
 protected:
  void TearDown() override {
    m_vm->SetDebugger(nullptr);
    FunctionFixture::TearDown();
  }
  Ending Call(bool handlers, LFunctionObj* function, int64_t n, int64_t k) {
    m_vm->SetDebugger(handlers ? &m_quiet : nullptr);
    m_context->m_pfnStep = handlers ? &LContext::StepInstructionsDebug : &LContext::StepInstructions;
    const LValue arguments[2] = {LValue(typeInt64, uint64_t(n)), LValue(typeInt64, uint64_t(k))};
    const LContext::CallResult run = m_context->SyncCallFunction(function, arguments, 2);
    Ending e;
    e.value = run.exception ? 0 : run.value.m_slot;
    if (run.exception && run.exception->m_class) e.exception = run.exception->m_class->m_name;
    return e;
  }
  LDebugger m_quiet;
};

TEST_F(VantorPreparedLoopSource, LoopsOverEveryIntegerTypeEndAsOnTheHandlers) {
  std::u16string source;
  auto name = [](size_t type, size_t body) {
    return u"f_" + std::u16string(kTypes[type]) + u"_" + std::u16string(1, char16_t(u'a' + body));
  };
  for (size_t type = 0; type < std::size(kTypes); ++type)
    for (size_t body = 0; body < std::size(kBodies); ++body)
      source += u"long " + name(type, body) + u"(long n, long k) { " + kTypes[type] + u" a = 5; " + kTypes[type] +
                u" b = 1; " + kBodies[body] + u" return a * 1000 + b; }\n";
  Source(source);
  ASSERT_EQ(m_compiler->errors.size(), 0u) << LString(Text()).ToMultiByte();
  int32_t raised = 0, runs = 0;
  for (size_t type = 0; type < std::size(kTypes); ++type) {
    for (size_t body = 0; body < std::size(kBodies); ++body) {
      LFunctionObj* function = Global(name(type, body).c_str());
      ASSERT_TRUE(function && function->m_code) << LString(name(type, body)).ToMultiByte();
      for (int64_t k : kRights) {
        for (int64_t n : {int64_t(0), int64_t(1), int64_t(9), int64_t(5000)}) {
          SCOPED_TRACE(LString(name(type, body)).ToMultiByte() + " k " + std::to_string(k) + " n " +
                       std::to_string(n));
          const Ending onHandlers = Call(true, function, n, k);
          const Ending inlined = Call(false, function, n, k);
          EXPECT_EQ(inlined, onHandlers) << "inline " << inlined.value << " handlers " << onHandlers.value;
          raised += !onHandlers.exception.empty();
          ++runs;
          if (HasFailure()) return;
        }
      }
    }
  }
  // Division by zero raises.
  EXPECT_GT(raised, 0);
  EXPECT_LT(raised, runs);
}

// A compiled for loop jumps back twice a turn, to its test and to its
// increment, and neither is a prepared loop (the test's jump pops one more
// word when taken, the increment keeps the old value): the run asks the
// table about each target a few times, not at every turn.
TEST_F(VantorPreparedLoopSource, ForLoopsThatAreNotPreparedAreNotAskedForAtEveryTurn) {
  Source(u"long f(long n) { long s = 0; for (long i = 0; i < n; i++) s = s + i; return s; }\n"
         u"long g(long n) { long s = 0; for (long i = 0; i < n; i++) for (long j = 0; j < 2; j++) s = s + j; "
         u"return s; }\n");
  ASSERT_EQ(m_compiler->errors.size(), 0u) << LString(Text()).ToMultiByte();
  struct Case {
    const char16_t* name;
    uint64_t result;
  };
  constexpr int64_t kTurns = 3000;
  for (const Case& c : {Case{u"f", uint64_t(kTurns * (kTurns - 1) / 2)}, Case{u"g", uint64_t(kTurns)}}) {
    SCOPED_TRACE(LString(c.name).ToMultiByte());
    LFunctionObj* function = Global(c.name);
    ASSERT_TRUE(function);
    const LValue argument(typeInt64, uint64_t(kTurns));
    const uint64_t before = PreparedLoopLookupsOnThisThread();
    const LContext::CallResult run = m_context->SyncCallFunction(function, &argument, 1);
    ASSERT_FALSE(run.exception);
    EXPECT_EQ(run.value.m_slot, c.result);
    EXPECT_LE(PreparedLoopLookupsOnThisThread() - before, 16u);
  }
}

}  // namespace vantor_prepared_loop_source_test
}  // namespace VantorCompilerTest
