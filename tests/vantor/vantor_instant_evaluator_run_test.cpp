// The instant evaluator compiling and running: return-type kinds, the
// message and function rules of failed compilations, "this" handed over
// (cast, uncast, none), the last exception of each run, the typed forms,
// a begun call that waits, and the thread's current task around runs.
#include <gtest/gtest.h>

#include <string>

#include "compiler/vantor_function_test.h"
#include "vantor/vantor_instant_evaluator.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_thread_state.h"

namespace vantor_instant_evaluator_run_test {

using namespace Vantor;
using VantorCompilerTest::FunctionFixture;

class VantorInstantEvaluatorRun : public FunctionFixture {
 protected:
  void SetUp() override {
    FunctionFixture::SetUp();
    m_vm->AddNativeFunction(u"sleep", LThreadObj::method_sleep);
    Source(
        u"native void sleep(long ms);\n"
        u"class Holder { public double x = 2.5; public long n = 4; }\n"
        u"class Other { public long k = 1; }\n"
        u"long fails(long v) { throw \"boom \" + v; return v; }\n"
        u"long waits() { sleep(30); return 8; }\n");
    ASSERT_EQ(Text(), u"");
    m_holder = Class(u"Holder");
    m_other = Class(u"Other");
    ASSERT_NE(m_holder, nullptr);
    ASSERT_NE(m_other, nullptr);
    m_task = LPtr<LTaskObj>(m_vm->NewTask());
  }
  void TearDown() override {
    m_task.Reset();
    m_objects.clear();
    FunctionFixture::TearDown();
  }
  LClass* Class(const char16_t* name) { return m_vm->GetClassByPath(name); }
  // A new instance of the class, kept until the test ends.
  LObject* New(LClass* cls) {
    LContext::CallResult made = m_context->SyncCallFunction(
        Expression(std::u16string(cls == m_holder ? u"Holder()" : u"Other()")), nullptr, 0);
    EXPECT_FALSE(made.exception);
    m_objects.push_back(made.value.GetObject());
    return m_objects.back().Ptr();
  }

  LClass* m_holder = nullptr;
  LClass* m_other = nullptr;
  LPtr<LTaskObj> m_task;
  std::vector<LPtr<LObject>> m_objects;
};

TEST_F(VantorInstantEvaluatorRun, KindsGiveTheirDeclaredTypes) {
  struct Case {
    const char16_t* text;
    int32_t kind;
    int32_t code;
    uint64_t slot;
  } cases[] = {
      {u"1 < 2", LInstantEvaluator::kindBoolean, typeBoolean, 1},
      {u"7 / 2", LInstantEvaluator::kindLong, typeInt64, 3},
      {u"7 / 2", LInstantEvaluator::kindDouble, typeDouble, std::bit_cast<uint64_t>(3.0)},
      {u"1.5 * 3", LInstantEvaluator::kindDouble, typeDouble, std::bit_cast<uint64_t>(4.5)},
      // Other kinds: the expression's own type (an int here).
      {u"40 + 2", -1, typeUint8, 42},
      {u"40 + 2", 4, typeUint8, 42},
      {u"40 + 2", 0, typeUint8, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte() + " kind " + std::to_string(c.kind));
    LInstantEvaluator evaluator(m_vm);
    ASSERT_TRUE(evaluator.CompileExpression(c.text, nullptr, c.kind, nullptr));
    EXPECT_EQ(evaluator.m_function->m_prototype->GetReturnType().m_code, c.code);
    const LValue value = evaluator.Evaluate(m_task.Ptr(), nullptr);
    EXPECT_EQ(value.m_type.m_code, c.code);
    EXPECT_EQ(value.m_slot, c.slot);
    EXPECT_FALSE(evaluator.m_lastException);
  }
  // Kind 5: an object of the class given; without one the compiler
  // decides (a declared object type of no class would refuse the text).
  LInstantEvaluator typed(m_vm), plain(m_vm);
  ASSERT_TRUE(typed.CompileExpression(u"Holder()", nullptr, LInstantEvaluator::kindObject, m_holder));
  EXPECT_EQ(typed.m_function->m_prototype->GetReturnType().m_class, m_holder);
  ASSERT_TRUE(plain.CompileExpression(u"\"abc\"", nullptr, LInstantEvaluator::kindObject, nullptr))
      << LString(plain.m_messages.GetString()).ToMultiByte();
  EXPECT_EQ(plain.m_function->m_prototype->GetReturnType().m_class, m_vm->GetStringClass());
  EXPECT_EQ(plain.EvaluateAsString(m_task.Ptr(), nullptr), MSystem::SString(u"abc"));
  LPtr<LObject> made = typed.EvaluateAsObject(m_task.Ptr(), nullptr);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->m_class, m_holder);
}

TEST_F(VantorInstantEvaluatorRun, FailedCompilationsAppendTheirMessagesAndKeepTheFunction) {
  LInstantEvaluator evaluator(m_vm);
  // Before any compilation: the null value; the last exception untouched.
  LPtr<LObject> marker(New(m_other));
  LPtr<LObject>::AddRef(marker.Ptr());
  evaluator.m_lastException = marker;
  EXPECT_TRUE(evaluator.Evaluate(m_task.Ptr(), nullptr).IsNullObject());
  EXPECT_EQ(evaluator.m_lastException.Ptr(), marker.Ptr());
  EXPECT_EQ(evaluator.GetThisClass(), nullptr);

  EXPECT_FALSE(evaluator.CompileExpression(u"1 +", nullptr, 2, nullptr));
  const std::u16string first(evaluator.m_messages.GetString(), evaluator.m_messages.GetLength());
  ASSERT_FALSE(first.empty());
  EXPECT_FALSE(evaluator.CompileExpression(u"nosuchname * 2", nullptr, 2, nullptr));
  const std::u16string both(evaluator.m_messages.GetString(), evaluator.m_messages.GetLength());
  ASSERT_GT(both.size(), first.size());
  EXPECT_EQ(both.substr(0, first.size()), first);  // the first set, then the second
  EXPECT_FALSE(evaluator.m_function);

  ASSERT_TRUE(evaluator.CompileExpression(u"6 * 7", nullptr, 2, nullptr));
  LFunctionObj* good = evaluator.m_function.Ptr();
  EXPECT_FALSE(evaluator.CompileExpression(u"6 *", nullptr, 2, nullptr));
  EXPECT_EQ(evaluator.m_function.Ptr(), good);  // kept
  EXPECT_EQ(evaluator.EvaluateAsInteger(m_task.Ptr(), nullptr), 42);
  EXPECT_FALSE(evaluator.m_lastException);  // replaced by the run's (none)
  // Without a machine nothing changes.
  LInstantEvaluator none(nullptr);
  EXPECT_FALSE(none.CompileExpression(u"1", nullptr, 2, nullptr));
  EXPECT_EQ(none.m_messages.GetLength(), 0u);
}

TEST_F(VantorInstantEvaluatorRun, StatementTextsCompileAsFunctionBodiesAndAFailureKeepsTheOldOne) {
  LInstantEvaluator evaluator(m_vm);
  LObject* holder = New(m_holder);
  ASSERT_TRUE(evaluator.CompileFunction(u"n = n * 10; x = 1.5;", m_holder));
  EXPECT_EQ(evaluator.GetThisClass(), m_holder);
  LFunctionObj* good = evaluator.m_function.Ptr();
  EXPECT_FALSE(evaluator.CompileFunction(u"n = ;", m_holder));
  EXPECT_GT(evaluator.m_messages.GetLength(), 0u);
  EXPECT_EQ(evaluator.m_function.Ptr(), good);  // kept
  evaluator.EvaluateAndDiscard(m_task.Ptr(), holder);
  LInstantEvaluator read(m_vm);
  ASSERT_TRUE(read.CompileExpression(u"n", m_holder, 2, nullptr));
  EXPECT_EQ(read.EvaluateAsInteger(m_task.Ptr(), holder), 40);
  LInstantEvaluator none(nullptr);
  EXPECT_FALSE(none.CompileFunction(u"return;", nullptr));
}

TEST_F(VantorInstantEvaluatorRun, ThisIsCastOrLeftOut) {
  LInstantEvaluator evaluator(m_vm);
  ASSERT_TRUE(evaluator.CompileExpression(u"x * 2.0 + 1.0", m_holder, LInstantEvaluator::kindDouble, nullptr));
  EXPECT_EQ(evaluator.GetThisClass(), m_holder);
  LObject* holder = New(m_holder);
  EXPECT_EQ(evaluator.EvaluateAsDouble(m_task.Ptr(), holder), 6.0);
  EXPECT_FALSE(evaluator.m_lastException);
  // No object: no argument at all (the function then reads a missing
  // receiver and raises); an unrelated object: the failed cast's null.
  struct Case {
    LObject* object;
  } cases[] = {{nullptr}, {New(m_other)}};
  for (const Case& c : cases) {
    EXPECT_EQ(evaluator.EvaluateAsDouble(m_task.Ptr(), c.object), 0.0);
    EXPECT_TRUE(evaluator.m_lastException) << (c.object ? "unrelated" : "none");
  }
  // A function without owner takes no argument even when given an object.
  LInstantEvaluator free(m_vm);
  ASSERT_TRUE(free.CompileExpression(u"5", nullptr, 2, nullptr));
  EXPECT_EQ(free.EvaluateAsInteger(m_task.Ptr(), holder), 5);
  // On a context, the same.
  EXPECT_EQ(evaluator.Evaluate(m_context, holder).AsDouble(), 6.0);
  // A method called without its receiver is refused by the call (it read
  // the frame's return address as the object before).
  const LContext::CallResult bare = m_context->SyncCallFunction(evaluator.m_function.Ptr(), nullptr, 0);
  EXPECT_TRUE(bare.exception);
  EXPECT_TRUE(bare.value.IsNullObject());
}

TEST_F(VantorInstantEvaluatorRun, EachRunLeavesItsOwnExceptionAndTypedFormsConvertTheNullValue) {
  LInstantEvaluator evaluator(m_vm);
  ASSERT_TRUE(evaluator.CompileExpression(u"fails(1)", nullptr, -1, nullptr));
  LTaskObj* before = LTaskObj::GetCurrent();
  EXPECT_TRUE(evaluator.Evaluate(m_task.Ptr(), nullptr).IsNullObject());
  EXPECT_EQ(LTaskObj::GetCurrent(), before);
  ASSERT_TRUE(evaluator.m_lastException);
  const LPtr<LObject> first = evaluator.m_lastException;  // held, so its address is not reused
  EXPECT_FALSE(evaluator.EvaluateAsBoolean(m_task.Ptr(), nullptr));
  EXPECT_NE(evaluator.m_lastException.Ptr(), first.Ptr());  // each run its own
  EXPECT_EQ(evaluator.EvaluateAsInteger(m_task.Ptr(), nullptr), 0);
  EXPECT_EQ(evaluator.EvaluateAsDouble(m_task.Ptr(), nullptr), 0.0);
  EXPECT_EQ(evaluator.EvaluateAsString(m_task.Ptr(), nullptr).GetLength(), 0u);
  EXPECT_FALSE(evaluator.EvaluateAsObject(m_task.Ptr(), nullptr));
  evaluator.EvaluateAndDiscard(m_task.Ptr(), nullptr);
  EXPECT_TRUE(evaluator.m_lastException);
  EXPECT_EQ(LTaskObj::GetCurrent(), before);
  // A run that does not throw clears it.
  ASSERT_TRUE(evaluator.CompileExpression(u"3", nullptr, -1, nullptr));
  EXPECT_EQ(evaluator.EvaluateAsString(m_task.Ptr(), nullptr), MSystem::SString(u"3"));
  EXPECT_FALSE(evaluator.m_lastException);
  // A primitive value gives no object.
  EXPECT_FALSE(evaluator.EvaluateAsObject(m_task.Ptr(), nullptr));
  // Without a task: nothing runs, the null value.
  EXPECT_TRUE(evaluator.Evaluate(static_cast<LTaskObj*>(nullptr), nullptr).IsNullObject());
}

// Run from a native inside an outer task's call: the outer task is
// current before and after each inner run, also when the run throws; the
// run's own task is current inside it.
struct InnerRun {
  LInstantEvaluator* evaluator = nullptr;
  LTaskObj* task = nullptr;
  LTaskObj* before = nullptr;
  LTaskObj* after = nullptr;
  LObject* inside = nullptr;
  bool threw = false;
} g_inner;

void RunInner(LContext&) {
  g_inner.before = LTaskObj::GetCurrent();
  LPtr<LObject> current = g_inner.evaluator->EvaluateAsObject(g_inner.task, nullptr);
  g_inner.inside = current.Ptr();
  g_inner.threw = bool(g_inner.evaluator->m_lastException);
  g_inner.after = LTaskObj::GetCurrent();
}

TEST_F(VantorInstantEvaluatorRun, TheCurrentTaskIsTheSameBeforeAndAfterEachRun) {
  m_vm->AddNativeFunction(u"runInner", RunInner);
  Source(u"native void runInner();\nlong outer() { runInner(); return 1; }\nlong fails(long v) { throw \"x\"; return v; }\n");
  ASSERT_EQ(Text(), u"");
  LPtr<LTaskObj> outer(m_vm->NewTask());
  LInstantEvaluator evaluator(m_vm);
  g_inner = InnerRun{&evaluator, m_task.Ptr()};
  struct Case {
    const char16_t* text;
    bool throws;
  } cases[] = {{u"Task.getCurrent()", false}, {u"fails(2)", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    ASSERT_TRUE(evaluator.CompileExpression(c.text, nullptr, -1, nullptr));
    const LContext::CallResult result = outer->SyncCallFunction(Global(u"outer"));
    EXPECT_FALSE(result.exception);
    EXPECT_EQ(g_inner.before, outer.Ptr());
    EXPECT_EQ(g_inner.after, outer.Ptr());
    EXPECT_EQ(g_inner.threw, c.throws);
    if (!c.throws) {
      EXPECT_EQ(g_inner.inside, static_cast<LObject*>(m_task.Ptr()));
    }
  }
  EXPECT_EQ(LTaskObj::GetCurrent(), nullptr);
}

TEST_F(VantorInstantEvaluatorRun, PrepareFunctionTakesAFunctionOfItsMachine) {
  LInstantEvaluator evaluator(m_vm);
  EXPECT_FALSE(evaluator.PrepareFunction(nullptr, nullptr));
  LFunctionObj* waits = Global(u"waits");
  ASSERT_NE(waits, nullptr);
  ASSERT_TRUE(evaluator.PrepareFunction(waits, nullptr));
  EXPECT_EQ(evaluator.m_function.Ptr(), waits);
  EXPECT_EQ(evaluator.GetThisClass(), nullptr);
  // A function of another machine is refused; the old one stays.
  auto* other = new LVirtualMachine();
  other->Initialize();
  {
    LPtr<LFunctionObj> foreign = LCompiler::CompileExpressionAsFunc(*other, LString(u"1"), nullptr, nullptr, nullptr);
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(evaluator.PrepareFunction(foreign.Ptr(), nullptr));
    EXPECT_EQ(evaluator.m_function.Ptr(), waits);
  }
  LPtr<LVirtualMachine>::Release(other);
  m_vm->SetCurrent();
  EXPECT_EQ(evaluator.m_messages.GetLength(), 0u);
}

TEST_F(VantorInstantEvaluatorRun, ABegunCallThatWaitsEndsLater) {
  LInstantEvaluator evaluator(m_vm);
  EXPECT_TRUE(evaluator.BeginEvaluate(m_task.Ptr(), nullptr));  // nothing compiled: nothing runs
  ASSERT_TRUE(evaluator.PrepareFunction(Global(u"waits"), nullptr));
  EXPECT_TRUE(evaluator.BeginEvaluate(nullptr, nullptr));
  LTaskObj* before = LTaskObj::GetCurrent();
  EXPECT_FALSE(evaluator.BeginEvaluate(m_task.Ptr(), nullptr));
  EXPECT_EQ(LTaskObj::GetCurrent(), before);
  EXPECT_FALSE(m_task->IsFinished());
  while (!m_task->ContinueCall(20)) {
  }
  EXPECT_TRUE(m_task->IsFinished());
  EXPECT_EQ(m_task->GetReturned(*m_context).AsInteger(), 8);
}

TEST_F(VantorInstantEvaluatorRun, NothingIsLeftAfterTheEvaluatorIsDeleted) {
  // The engine heap's live blocks around evaluators that compiled, failed
  // and threw, with the task they ran in (the fixture checks the whole
  // test again at its end, after the machine). The first text expression
  // of a machine makes what the machine keeps for its type (3 blocks,
  // released with the machine), so one round runs before counting.
  m_task.Reset();
  {
    LInstantEvaluator warm(m_vm);
    warm.CompileExpression(u"\"text\"", nullptr, 5, nullptr);
  }
  const int64_t live = Object::LiveBlocks();
  {
    LPtr<LTaskObj> task(m_vm->NewTask());
    for (int round = 0; round < 3; ++round) {
      auto* evaluator = new LInstantEvaluator(m_vm);
      evaluator->CompileExpression(u"1 +", nullptr, 2, nullptr);
      evaluator->CompileExpression(u"fails(3)", nullptr, 2, nullptr);
      evaluator->EvaluateAndDiscard(task.Ptr(), nullptr);
      EXPECT_TRUE(evaluator->m_lastException);
      evaluator->CompileExpression(u"\"text\"", nullptr, 5, nullptr);
      EXPECT_TRUE(evaluator->EvaluateAsObject(task.Ptr(), nullptr));
      delete evaluator;
    }
  }
  EXPECT_EQ(Object::LiveBlocks(), live);
}

}  // namespace
