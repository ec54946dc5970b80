// The instant evaluator under hostile use: texts that never end, syntax
// cut at every character, huge and deeply nested texts, names and strings
// outside the BMP or holding a character 0, one evaluator shared by threads, a function replaced
// while another thread runs it, begun calls that outlive their evaluator.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "compiler/vantor_function_test.h"
#include "vantor/vantor_instant_evaluator.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_thread_state.h"

namespace vantor_instant_evaluator_attack_test {

using namespace Vantor;
using VantorCompilerTest::FunctionFixture;

// Builds one machine with a few small script functions, then has evaluators on it compile texts
// and run them on tasks. CompileExpression stores a function in the evaluator, an Evaluate form
// runs it, and m_lastException then tells a run that raised from one that simply gave 0. The
// script functions supply the conditions: loops and recursion without end, a throw, and a sleep
// that leaves time to act in the middle of a run. A run that overlaps another gets a task of its
// own, while the evaluator is shared.
class VantorInstantEvaluatorAttack : public FunctionFixture {
 protected:
  void SetUp() override {
    FunctionFixture::SetUp();
    m_vm->AddNativeFunction(u"sleep", LThreadObj::method_sleep);
    Source(
        u"native void sleep(long ms);\n"
        u"class Holder { public double x = 2.5; }\n"
        u"long spin() { long i = 0; while (true) { i = i + 1; } return i; }\n"
        u"long counter = 0;\n"
        u"long spinGlobal() { while (true) { counter = counter + 1; } return 0; }\n"
        u"long deep(long n) { return deep(n + 1) + 1; }\n"
        u"long fails(long v) { throw \"boom \" + v; return v; }\n"
        u"long waits() { sleep(40); return 8; }\n");
    ASSERT_EQ(Text(), u"");
    // LPtr takes over the reference it is given and adds none, so the Reset in TearDown gives up
    // the fixture's hold.
    m_task = LPtr<LTaskObj>(m_vm->NewTask());
  }
  void TearDown() override {
    // The task was made by m_vm, so it is let go before the base class tears its part down.
    m_task.Reset();
    FunctionFixture::TearDown();
  }
  LPtr<LTaskObj> m_task;
};

TEST_F(VantorInstantEvaluatorAttack, TextsThatNeverEndStopAtTheLimit) {
  const char16_t* texts[] = {u"spin()", u"spinGlobal()", u"deep(0)"};
  for (const char16_t* text : texts) {
    SCOPED_TRACE(LString(text).ToMultiByte());
    LInstantEvaluator evaluator(m_vm);
    evaluator.m_timeLimitMs = 50;
    ASSERT_TRUE(evaluator.CompileExpression(text, nullptr, LInstantEvaluator::kindLong, nullptr));
    const auto start = std::chrono::steady_clock::now();
    // An aborted run gives the null value, which converts to 0. As 0 is also an ordinary result,
    // the exception is what proves the abort.
    EXPECT_EQ(evaluator.EvaluateAsInteger(m_task.Ptr(), nullptr), 0);
    EXPECT_TRUE(evaluator.m_lastException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The task runs again afterwards.
    ASSERT_TRUE(evaluator.CompileExpression(u"5", nullptr, LInstantEvaluator::kindLong, nullptr));
    EXPECT_EQ(evaluator.EvaluateAsInteger(m_task.Ptr(), nullptr), 5);
  }
}

TEST_F(VantorInstantEvaluatorAttack, SyntaxCutAtEveryCharacterFailsCleanly) {
  const std::u16string full = u"(Holder().x * 2.0 + fails(3)) / \"\U0001F600\".length() > 1 ? [1, 2][0] : -(7 % 3)";
  // Runs from the empty text to the whole one. The emoji takes two UTF-16 units, so one cut falls
  // between its surrogates.
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    LInstantEvaluator evaluator(m_vm);
    const std::u16string text = full.substr(0, cut);
    // No result is checked, since some cuts are complete expressions: the one ending after
    // "fails(3))" can compile, and its run then throws.
    if (evaluator.CompileExpression(text.c_str(), nullptr, -1, nullptr)) evaluator.EvaluateAndDiscard(m_task.Ptr(), nullptr);
  }
}

TEST_F(VantorInstantEvaluatorAttack, HugeAndDeepTextsGiveAnAnswerOrAMessage) {
  // Grows by two characters from one until it reaches 131072 or more, so it ends at 131073
  // characters: 65537 ones joined by 65536 plus signs.
  std::u16string sum = u"1";
  while (sum.size() < (1u << 17)) sum += u"+1";
  std::u16string parens(10000, u'(');
  parens += u"1";
  parens += std::u16string(10000, u')');
  std::u16string negations;
  for (int i = 0; i < 10000; ++i) negations += u"-(";
  negations += u"1" + std::u16string(10000, u')');
  struct Case {
    const char* name;
    const std::u16string* text;
  } cases[] = {{"sum", &sum}, {"parens", &parens}, {"negations", &negations}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LInstantEvaluator evaluator(m_vm);
    if (evaluator.CompileExpression(c.text->c_str(), nullptr, LInstantEvaluator::kindLong, nullptr)) {
      evaluator.EvaluateAndDiscard(m_task.Ptr(), nullptr);
    } else {
      // Messages accumulate over compilations, so the fresh evaluator per case ties this one to
      // the text just refused.
      EXPECT_GT(evaluator.m_messages.GetLength(), 0u);
    }
  }
}

TEST_F(VantorInstantEvaluatorAttack, TextOutsideTheBmpAndCharacterZeroTravelWhole) {
  LInstantEvaluator evaluator(m_vm);
  ASSERT_TRUE(evaluator.CompileExpression(u"\"a\U0001F600\U00020B9F\" + \"z\"", nullptr, -1, nullptr))
      << LString(evaluator.m_messages.GetString()).ToMultiByte();
  // Six UTF-16 units are expected: one each for a and z, two for each character between them.
  EXPECT_EQ(evaluator.EvaluateAsString(m_task.Ptr(), nullptr), MSystem::SString(u"a\U0001F600\U00020B9Fz"));
  // A character 0 inside the text keeps what follows it.
  LInstantEvaluator zero(m_vm);
  // The doubled backslash passes the escape itself to the script compiler. A real character 0 here
  // would end the zero-terminated text early.
  ASSERT_TRUE(zero.CompileExpression(u"\"a\\0b\"", nullptr, -1, nullptr))
      << LString(zero.m_messages.GetString()).ToMultiByte();
  const MSystem::SString joined = zero.EvaluateAsString(m_task.Ptr(), nullptr);
  // Both sides are built with a length, because building from the pointer alone would stop at the
  // 0 and compare just "a".
  EXPECT_EQ(std::u16string(joined.GetString(), joined.GetLength()), std::u16string(u"a\0b", 3));
  // A name outside the BMP: an answer or a message, no crash.
  LInstantEvaluator named(m_vm);
  if (!named.CompileExpression(u"\U0001F600 + 1", nullptr, -1, nullptr)) {
    EXPECT_GT(named.m_messages.GetLength(), 0u);
  }
  // A lone surrogate in a string.
  LInstantEvaluator lone(m_vm);
  if (lone.CompileExpression(u"\"\xD800\"", nullptr, -1, nullptr)) lone.EvaluateAndDiscard(m_task.Ptr(), nullptr);
}

TEST_F(VantorInstantEvaluatorAttack, ACompilationReplacingARunningFunctionLeavesTheRunWhole) {
  LInstantEvaluator evaluator(m_vm);
  ASSERT_TRUE(evaluator.CompileExpression(u"waits() * 2 + 1", nullptr, LInstantEvaluator::kindLong, nullptr));
  std::atomic<int64_t> got{-1};
  std::thread runner([&] {
    LPtr<LTaskObj> task(m_vm->NewTask());
    got = evaluator.EvaluateAsInteger(task.Ptr(), nullptr);
    if (evaluator.m_lastException) {
      LString text;
      evaluator.m_lastException->AsString(text);
      ADD_FAILURE() << text.ToMultiByte();
    }
  });
  // Gives the runner time to get into waits(), whose 40 ms sleep then spans the compilation below.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(evaluator.CompileExpression(u"2", nullptr, LInstantEvaluator::kindLong, nullptr));
  runner.join();
  // The old function finishes with 8 * 2 + 1 = 17, and the next run uses the new one and gives 2.
  EXPECT_EQ(got.load(), 17);
  EXPECT_EQ(evaluator.EvaluateAsInteger(m_task.Ptr(), nullptr), 2);
}

// A native inside a run evaluates the same evaluator again, then compiles
// over it: the inner run gives its value, the outer run ends whole.
LInstantEvaluator* g_reentered = nullptr;
// The inner run needs a second task, because m_task is still busy with the outer call.
LTaskObj* g_innerTask = nullptr;
int64_t g_innerValue = -1;

void Reenter(LContext& context) {
  // Evaluation comes before compilation, so the inner run still uses guarded() * 2 + 1 and not the
  // 5 that replaces it.
  g_innerValue = g_reentered->EvaluateAsInteger(g_innerTask, nullptr);
  g_reentered->CompileExpression(u"5", nullptr, LInstantEvaluator::kindLong, nullptr);
  context.rval = LValue(typeInt64, uint64_t{10});
}

TEST_F(VantorInstantEvaluatorAttack, ARunThatReentersItsEvaluator) {
  m_vm->AddNativeFunction(u"reenter", Reenter);
  // The counter ends the recursion: the outer call sets once to 1 and enters reenter(), the inner
  // one sets it to 2 and returns 100.
  Source(u"native long reenter();\nlong once = 0;\nlong guarded() { once = once + 1; if (once > 1) return 100; return reenter(); }\n");
  ASSERT_EQ(Text(), u"");
  LInstantEvaluator evaluator(m_vm);
  ASSERT_TRUE(evaluator.CompileExpression(u"guarded() * 2 + 1", nullptr, LInstantEvaluator::kindLong, nullptr));
  LPtr<LTaskObj> inner(m_vm->NewTask());
  g_reentered = &evaluator;
  g_innerTask = inner.Ptr();
  // The outer run gets 10 from the native, so 10 * 2 + 1 = 21; the inner run had 100 * 2 + 1 =
  // 201.
  EXPECT_EQ(evaluator.EvaluateAsInteger(m_task.Ptr(), nullptr), 21);
  EXPECT_EQ(g_innerValue, 201);
  EXPECT_FALSE(evaluator.m_lastException);
  EXPECT_EQ(evaluator.EvaluateAsInteger(m_task.Ptr(), nullptr), 5);
  // Both globals point at objects that end with this test.
  g_reentered = nullptr;
  g_innerTask = nullptr;
}

TEST_F(VantorInstantEvaluatorAttack, OneEvaluatorRunByTwoThreads) {
  LInstantEvaluator evaluator(m_vm);
  ASSERT_TRUE(evaluator.CompileExpression(u"fails(4)", nullptr, LInstantEvaluator::kindLong, nullptr));
  auto run = [&] {
    LPtr<LTaskObj> task(m_vm->NewTask());
    // Each run raises, so the two threads replace the same m_lastException up to 400 times between
    // them.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(evaluator.EvaluateAsInteger(task.Ptr(), nullptr), 0);
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  EXPECT_TRUE(evaluator.m_lastException);
}

TEST_F(VantorInstantEvaluatorAttack, ABegunCallOutlivesItsEvaluator) {
  auto* evaluator = new LInstantEvaluator(m_vm);
  ASSERT_TRUE(evaluator->CompileExpression(u"waits() + 1", nullptr, LInstantEvaluator::kindLong, nullptr));
  // False means the call has not ended: it is waiting in sleep(40) when the evaluator is deleted,
  // and the task alone carries it on to 8 + 1 = 9.
  EXPECT_FALSE(evaluator->BeginEvaluate(m_task.Ptr(), nullptr));
  delete evaluator;
  while (!m_task->ContinueCall(20)) {
  }
  EXPECT_EQ(m_task->GetReturned(*m_context).AsInteger(), 9);
}

// The class of "this" or of the result must be one of the evaluator's
// machine: a function compiled over another machine's class would keep
// that class past the other machine's release.
TEST_F(VantorInstantEvaluatorAttack, ClassesOfAnotherMachineAreRefused) {
  auto* other = new LVirtualMachine();
  other->Initialize();
  {
    LCompiler compiler(other, nullptr);
    LSourceFile source(LString(u"class Foreign { public double x = 1.5; }\n").c_str());
    compiler.CompileSource(&source);
  }
  LClass* foreign = other->GetClassByPath(u"Foreign");
  ASSERT_NE(foreign, nullptr);
  LInstantEvaluator evaluator(m_vm);
  ASSERT_TRUE(evaluator.CompileExpression(u"3", nullptr, LInstantEvaluator::kindLong, nullptr));
  LFunctionObj* kept = evaluator.m_function.Ptr();
  // Foreign does have an x, so the text itself fits the class and the refusal comes from the
  // class's machine.
  EXPECT_FALSE(evaluator.CompileExpression(u"x * 2.0", foreign, LInstantEvaluator::kindDouble, nullptr));
  EXPECT_FALSE(evaluator.CompileExpression(u"Holder()", nullptr, LInstantEvaluator::kindObject, foreign));
  EXPECT_EQ(evaluator.m_function.Ptr(), kept);
  LPtr<LVirtualMachine>::Release(other);
  m_vm->SetCurrent();
  // The other machine is released by now, so this run shows that the kept function does not depend
  // on it.
  EXPECT_EQ(evaluator.EvaluateAsInteger(m_task.Ptr(), nullptr), 3);
  EXPECT_EQ(evaluator.GetThisClass(), nullptr);
}

}  // namespace
