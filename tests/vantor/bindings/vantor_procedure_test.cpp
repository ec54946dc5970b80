// Script functions run as engine procedures: on another thread the task is
// current only for the call, a throwing function ends normally, and a
// procedure the runner refuses is ended (the runtime's counts show it
// gone with its task and function).
#include <gtest/gtest.h>

#include <thread>

#include "system/s_procedure.h"
#include "tests/vantor/compiler/vantor_function_test.h"
#include "vantor/bindings/vantor_procedure.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_thread_state.h"

namespace VantorCompilerTest {
namespace vantor_procedure_test {

class BindingProcedure : public FunctionFixture {
 protected:
  // A new task of the machine's Task class (one reference for the caller).
  LPtr<LTaskObj> NewTask() {
    return LPtr<LTaskObj>(new LTaskObj(m_vm->GetBuiltInClassAt(builtInTask)));
  }
  // Runs procedure as a runner does, on a thread of its own whose current
  // task is marker; the task current inside the call is seen by put().
  static LTaskObj* RunElsewhere(MSystem::SProcedure* procedure, LTaskObj* marker) {
    LTaskObj* after = nullptr;
    std::thread([&] {
      CurrentThreadState().task = marker;
      procedure->BeginProcedure();
      procedure->Run();
      after = CurrentThreadState().task;
      CurrentThreadState().task = nullptr;
      procedure->EndProcedure();
    }).join();
    return after;
  }
};

LTaskObj* g_seenTask = nullptr;
void SeeTask(LContext& context) {
  (void)context;
  g_seenTask = LTaskObj::GetCurrent();
}

TEST_F(BindingProcedure, RunsInItsTaskAndRestoresTheThreadsTask) {
  m_vm->AddNativeFunction(u"seeTask", SeeTask);
  Source(u"native void seeTask();\nvoid body() { seeTask(); put(7); }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LPtr<LTaskObj> task = NewTask();
  ASSERT_TRUE(task);
  LFunctionObj* body = Global(u"body");
  ASSERT_NE(body, nullptr);
  LPtr<LTaskObj> other = NewTask();
  LTaskObj* marker = other.Ptr();
  const int64_t live = Object::LiveBlocks();
  g_seenTask = nullptr;
  LTaskObj* after = RunElsewhere(new LProcedure(task.Ptr(), body), marker);
  EXPECT_EQ(g_seenTask, task.Ptr());
  EXPECT_EQ(after, marker);
  ASSERT_EQ(Trace().size(), 1u);
  EXPECT_EQ(Trace()[0], 7);
  // EndProcedure deleted it and let go of both references.
  EXPECT_EQ(Object::LiveBlocks(), live);
}

// A device runs the procedure on its own thread between two slices of the
// task's main call (suspended mid-loop): the procedure's call nests above
// the suspended one, and the main call then goes on to its own result.
// Run again after the task finished, it still runs and ends normally.
TEST_F(BindingProcedure, RunsBetweenTheSlicesOfItsTasksSuspendedCall) {
  Source(u"long counted;\n"
         u"void body() { put(counted); }\n"
         u"long main() { long i = 0; while (i < 200000) { i = i + 1; counted = i; } return i + 5; }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LPtr<LTaskObj> task = NewTask();
  LFunctionObj* body = Global(u"body");
  LFunctionObj* main = Global(u"main");
  ASSERT_NE(body, nullptr);
  ASSERT_NE(main, nullptr);
  const int64_t live = Object::LiveBlocks();
  ASSERT_FALSE(task->BeginCall(main));
  // One short slice: the loop is suspended part way.
  EXPECT_FALSE(task->ContinueCall(0));
  EXPECT_FALSE(task->IsFinished());
  LPtr<LTaskObj> other = NewTask();
  RunElsewhere(new LProcedure(task.Ptr(), body), other.Ptr());
  ASSERT_EQ(Trace().size(), 1u);
  EXPECT_GT(Trace()[0], 0);
  EXPECT_LT(Trace()[0], 200000);
  while (!task->ContinueCall(10)) {
  }
  EXPECT_EQ(task->GetReturned(*m_context).AsInteger(), 200005);
  RunElsewhere(new LProcedure(task.Ptr(), body), other.Ptr());
  ASSERT_EQ(Trace().size(), 2u);
  EXPECT_EQ(Trace()[1], 200000);
  other = nullptr;
  EXPECT_EQ(Object::LiveBlocks(), live);
}

TEST_F(BindingProcedure, AThrowingFunctionEndsNormally) {
  Source(u"void body() { put(1); throw new Exception(\"stop\"); put(2); }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LPtr<LTaskObj> task = NewTask();
  LFunctionObj* body = Global(u"body");
  ASSERT_NE(body, nullptr);
  const int64_t live = Object::LiveBlocks();
  auto* procedure = new LProcedure(task.Ptr(), body);
  EXPECT_EQ(procedure->Run(), 0);
  ASSERT_EQ(Trace().size(), 1u);
  procedure->EndProcedure();
  EXPECT_EQ(Object::LiveBlocks(), live);
}

TEST_F(BindingProcedure, ARefusedProcedureIsEnded) {
  Source(u"void body() { put(3); }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LPtr<LTaskObj> task = NewTask();
  LFunctionObj* body = Global(u"body");
  ASSERT_NE(body, nullptr);
  const int64_t live = Object::LiveBlocks();
  const struct {
    int32_t status;
    bool taken;
  } runners[] = {{1, false}, {-1, false}, {0, true}};
  for (const auto& r : runners) {
    MSystem::SProcedure* given = nullptr;
    const bool taken = LProcedure::HandOver(new LProcedure(task.Ptr(), body), [&](MSystem::SProcedure* procedure) {
      given = procedure;
      return r.status;
    });
    EXPECT_EQ(taken, r.taken) << r.status;
    ASSERT_NE(given, nullptr);
    if (taken) {
      given->Run();
      given->EndProcedure();
    }
    EXPECT_EQ(Object::LiveBlocks(), live) << r.status;
  }
  EXPECT_EQ(Trace().size(), 1u);  // only the taken one ran
  EXPECT_FALSE(LProcedure::HandOver(new LProcedure(task.Ptr(), body), nullptr));
  EXPECT_EQ(Object::LiveBlocks(), live);
}

}  // namespace
}  // namespace VantorCompilerTest
