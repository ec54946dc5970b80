// Tasks and threads used as a hostile script would: many threads let go
// at once, threads acting on themselves, time values at their edges,
// finish and throw racing with the end, and machines released under
// blocked threads. Every test ends with the heaps' counts back where they
// were (the fixture checks them).
#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "compiler/vantor_function_test.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_thread_state.h"

namespace VantorCompilerTest {
namespace vantor_tasks_attack_test {

int64_t NowMs() { return Ticks100ns() / 10000; }

std::atomic<int32_t> g_refusedSelf{0};
std::atomic<int32_t> g_selfWaitFalse{0};
LVirtualMachine* g_machine = nullptr;

// From inside a thread: begin itself again, which must be refused.
void BeginSelf(LContext&) {
  auto* self = dynamic_cast<LThreadObj*>(LTaskObj::GetCurrent());
  if (self && self->StartThread(self->m_function.Ptr()) == LThreadObj::StartResult::refused) g_refusedSelf++;
}
// From inside a thread: every thread of the machine ended (itself skipped).
void TerminateAll(LContext&) {
  if (g_machine) g_machine->TerminateAllThreads();
}

// From inside a thread: a task driven to its end on the thread's stack.
LTaskObj* g_inner = nullptr;
void RunInner(LContext&) {
  while (g_inner && !g_inner->ContinueCall(-1)) {
  }
}

class VantorTasksAttack : public FunctionFixture {
 protected:
  void SetUp() override {
    FunctionFixture::SetUp();
    g_refusedSelf = 0;
    g_selfWaitFalse = 0;
    g_machine = m_vm;
    m_vm->AddNativeFunction(u"sleep", LThreadObj::method_sleep);
    m_vm->AddNativeFunction(u"beginSelf", BeginSelf);
    m_vm->AddNativeFunction(u"terminateAll", TerminateAll);
    m_vm->AddNativeFunction(u"runInner", RunInner);
  }
  void TearDown() override {
    m_vm->TerminateAllThreads();
    m_tasks.clear();
    m_natives.clear();
    g_machine = nullptr;
    FunctionFixture::TearDown();
  }
  LFunctionObj* Compile(const std::u16string& text, const char16_t* name) {
    Source(u"native void sleep(long ms);\nnative void beginSelf();\nnative void terminateAll();\n"
           u"native void runInner();\n" +
           text);
    EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
    LFunctionObj* function = Global(name);
    EXPECT_NE(function, nullptr);
    return function;
  }
  LTaskObj* Task() {
    m_tasks.emplace_back(m_vm->NewTaskAs(LType(typeInt64)));
    return m_tasks.back().Ptr();
  }
  LThreadObj* Thread() {
    m_tasks.emplace_back(m_vm->NewThreadAs(LType(typeInt64)));
    return static_cast<LThreadObj*>(m_tasks.back().Ptr());
  }
  // A native of the Task or Thread class wrapped as a function a thread
  // or a task can run.
  LFunctionObj* Native(LNativeEntry entry) {
    m_natives.emplace_back(new LFunctionObj(m_vm->GetFunctionClass(), std::make_shared<LPrototype>()));
    m_natives.back()->SetNativeEntry(entry, 0);
    return m_natives.back().Ptr();
  }
  static LValue Object(LObject* object) {
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }

  std::vector<LPtr<LTaskObj>> m_tasks;
  std::vector<LPtr<LFunctionObj>> m_natives;
};

const char16_t kSpin[] = u"long spin() { long n = 0; while (n >= 0) { n++; } return n; }\n";

TEST_F(VantorTasksAttack, FiftyThreadsLetGoAtOnceEndAndFreeThemselves) {
  LFunctionObj* f = Compile(u"long f() { sleep(20); return 1; }", u"f");
  for (int32_t round = 0; round < 2; round++) {
    std::vector<LPtr<LThreadObj>> threads;
    for (int32_t i = 0; i < 50; i++) {
      threads.emplace_back(m_vm->NewThread());
      EXPECT_EQ(threads.back()->StartThread(f), LThreadObj::StartResult::started);
    }
    threads.clear();  // the list and the procedures hold them now
    m_vm->TerminateAllThreads();
    EXPECT_EQ(m_vm->m_firstThread, nullptr);
    EXPECT_EQ(m_vm->m_threadProcedures, 0);
  }
}

TEST_F(VantorTasksAttack, AThreadActingOnItself) {
  LFunctionObj* again = Compile(u"long f() { beginSelf(); put(1); return 2; }", u"f");
  LThreadObj* thread = Thread();
  EXPECT_EQ(thread->StartThread(again), LThreadObj::StartResult::started);
  EXPECT_TRUE(thread->WaitUntilFinished(-1));
  EXPECT_EQ(g_refusedSelf.load(), 1);
  EXPECT_EQ(thread->GetReturned(*m_context).m_slot, 2u);
  // Waiting for itself with a time-out: the time-out ends it.
  LThreadObj* waiter = Thread();
  const LValue self[] = {Object(waiter), LValue(typeInt64, 30)};
  const int64_t start = NowMs();
  EXPECT_EQ(waiter->StartThread(Native(LTaskObj::method_waitFor1), self, 2), LThreadObj::StartResult::started);
  EXPECT_TRUE(waiter->WaitUntilFinished(-1));
  EXPECT_GE(NowMs() - start, 25);
  EXPECT_EQ(waiter->GetReturned(*m_context).m_slot, 0u);  // false: not finished while waiting
  m_vm->TerminateAllThreads();
  // A thread ending every thread of its machine, itself among them, while
  // others sleep.
  LFunctionObj* sleeper = Compile(u"long s() { sleep(100000); return 1; }\nlong t() { terminateAll(); "
                                  u"put(3); sleep(100000); return 4; }",
                                  u"s");
  LThreadObj* asleep = Thread();
  EXPECT_EQ(asleep->StartThread(sleeper), LThreadObj::StartResult::started);
  LThreadObj* ender = Thread();
  EXPECT_EQ(ender->StartThread(Global(u"t")), LThreadObj::StartResult::started);
  EXPECT_TRUE(asleep->WaitUntilFinished(-1));
  EXPECT_TRUE(ender->WaitUntilFinished(-1));
  // Itself it aborted last: it ends as soon as it runs on.
  EXPECT_EQ(Trace(), std::vector<int64_t>{1});
}

TEST_F(VantorTasksAttack, AThreadEndingAllThreadsFromATaskItDrivesSkipsItself) {
  // The current task is the inner one, but the OS thread is the thread's:
  // waiting for that thread there would never end.
  LFunctionObj* outer = Compile(u"long inner() { terminateAll(); return 1; }\n"
                                u"long outer() { runInner(); put(5); sleep(100000); return 2; }",
                                u"outer");
  LTaskObj* task = Task();
  EXPECT_FALSE(task->BeginCall(Global(u"inner")));
  g_inner = task;
  LThreadObj* thread = Thread();
  EXPECT_EQ(thread->StartThread(outer), LThreadObj::StartResult::started);
  EXPECT_TRUE(thread->WaitUntilFinished(-1));
  EXPECT_TRUE(task->IsFinished());
  EXPECT_TRUE(Trace().empty());  // aborted once it ran on
  g_inner = nullptr;
}

TEST_F(VantorTasksAttack, TimeValuesAtTheirEdges) {
  LFunctionObj* spin = Compile(kSpin, u"spin");
  const int64_t edges[] = {0, 1, std::numeric_limits<int32_t>::max(), int64_t(std::numeric_limits<int32_t>::max()) + 1,
                           std::numeric_limits<int64_t>::max()};
  LTaskObj* task = Task();
  EXPECT_FALSE(task->BeginCall(spin));
  for (int64_t edge : edges) {
    const LValue arguments[] = {Object(task), LValue(typeInt64, uint64_t(edge))};
    const int64_t start = NowMs();
    LContext::CallResult result = m_context->SyncCallFunction(Native(LTaskObj::method_proceed), arguments, 2);
    EXPECT_FALSE(result.exception);
    EXPECT_FALSE(result.value.AsBoolean());
    EXPECT_LT(NowMs() - start, 5000) << edge;  // clipped to a short slice
  }
  task->Abort();
  EXPECT_TRUE(task->IsFinished());
  // sleep: negative lengths sleep not at all, the longest is cut by finish.
  for (int64_t length : {std::numeric_limits<int64_t>::min(), int64_t(-1), int64_t(0)}) {
    LThreadObj* thread = Thread();
    const LValue argument(typeInt64, uint64_t(length));
    const int64_t start = NowMs();
    const LThreadObj::StartResult started = thread->StartThread(Native(LThreadObj::method_sleep), &argument, 1);
    EXPECT_NE(started, LThreadObj::StartResult::refused);
    EXPECT_TRUE(thread->WaitUntilFinished(-1));
    EXPECT_LT(NowMs() - start, 5000) << length;
  }
  for (int64_t length : {int64_t(std::numeric_limits<int32_t>::max()) + 1, std::numeric_limits<int64_t>::max()}) {
    LThreadObj* thread = Thread();
    const LValue argument(typeInt64, uint64_t(length));
    EXPECT_EQ(thread->StartThread(Native(LThreadObj::method_sleep), &argument, 1), LThreadObj::StartResult::started);
    EXPECT_FALSE(thread->WaitUntilFinished(20));
    thread->Abort();
    EXPECT_TRUE(thread->WaitUntilFinished(-1));
  }
  // waitFor at the edges: a finished task is seen at once, the longest
  // time-out ends when another thread finishes the task.
  for (int64_t timeout : {std::numeric_limits<int64_t>::min(), int64_t(-1), std::numeric_limits<int64_t>::max()}) {
    LTaskObj* running = Task();
    EXPECT_FALSE(running->BeginCall(spin));
    std::thread finisher([&] {
      running->ContinueCall(5);
      running->Abort();
    });
    const LValue arguments[] = {Object(running), LValue(typeInt64, uint64_t(timeout))};
    LContext::CallResult result = m_context->SyncCallFunction(Native(LTaskObj::method_waitFor1), arguments, 2);
    finisher.join();
    EXPECT_FALSE(result.exception);
    EXPECT_TRUE(result.value.AsBoolean()) << timeout;
  }
}

TEST_F(VantorTasksAttack, FinishThrowAndReadsRacingWithTheEnd) {
  LFunctionObj* f = Compile(u"long f() { long n = 0; while (n < 2000) { n++; } return 7; }", u"f");
  for (int32_t round = 0; round < 40; round++) {
    LThreadObj* thread = Thread();
    EXPECT_EQ(thread->StartThread(f), LThreadObj::StartResult::started);
    std::thread reader([&] {
      while (!thread->IsFinished()) {
        LValue value = thread->GetReturned(*m_context);
        LPtr<LObject> exception = thread->GetUnhandledException();
        (void)value;
      }
    });
    std::thread racer([&, round] {
      if (round % 2) {
        thread->Abort();
      } else {
        thread->Throw(m_context->NewString(u"raced"));
      }
    });
    racer.join();
    EXPECT_TRUE(thread->WaitUntilFinished(-1));
    reader.join();
    // Thrown after the end as well: nothing runs, nothing is kept.
    thread->Throw(m_context->NewString(u"late"));
    thread->Abort();
  }
  m_vm->TerminateAllThreads();
  m_tasks.clear();
}

TEST_F(VantorTasksAttack, ATaskThrownIntoItselfWhileIdleIsNotKept) {
  // The context of an idle task keeps nothing thrown at it: a task thrown
  // into itself would otherwise hold itself for good.
  for (bool begun : {false, true}) {
    LPtr<LTaskObj> task(m_vm->NewTask());
    if (begun) {
      LFunctionObj* f = Compile(u"long f() { return 1; }", u"f");
      EXPECT_FALSE(task->BeginCall(f));
      EXPECT_TRUE(task->ContinueCall(-1));
    }
    LPtr<LObject>::AddRef(task.Ptr());
    task->Throw(task.Ptr());
    EXPECT_EQ(task->m_refCount.load(), 1) << begun;
  }
}

// On a machine of its own: released while threads wait in join, waitFor
// and sleep, on a task nobody proceeds.
TEST(VantorTasksAttackRelease, ReleasingTheMachineEndsThreadsBlockedInWaits) {
  const int64_t live = Object::LiveBlocks();
  auto* machine = new LVirtualMachine();
  machine->Initialize();
  {
    auto native = [&](LNativeEntry entry) {
      LPtr<LFunctionObj> function(new LFunctionObj(machine->GetFunctionClass(), std::make_shared<LPrototype>()));
      function->SetNativeEntry(entry, 0);
      return function;
    };
    LPtr<LFunctionObj> join = native(LTaskObj::method_waitFor0);
    LPtr<LFunctionObj> waitFor = native(LTaskObj::method_waitFor1);
    LPtr<LFunctionObj> sleep = native(LThreadObj::method_sleep);
    LPtr<LTaskObj> idle(machine->NewTask());
    // Begun, never proceeded: it never finishes on its own.
    EXPECT_FALSE(idle->BeginCall(sleep.Ptr(), std::vector<LValue>{LValue(typeInt64, 100000)}.data(), 1));
    LPtr<LObject>::AddRef(idle.Ptr());
    LPtr<LObject>::AddRef(idle.Ptr());
    const LValue joinArguments[] = {LValue(idle.Ptr())};
    const LValue waitArguments[] = {LValue(idle.Ptr()), LValue(typeInt64, std::numeric_limits<int64_t>::max())};
    const LValue sleepArguments[] = {LValue(typeInt64, std::numeric_limits<int64_t>::max())};
    LPtr<LThreadObj> a(machine->NewThread()), b(machine->NewThread()), c(machine->NewThread());
    EXPECT_EQ(a->StartThread(join.Ptr(), joinArguments, 1), LThreadObj::StartResult::started);
    EXPECT_EQ(b->StartThread(waitFor.Ptr(), waitArguments, 2), LThreadObj::StartResult::started);
    EXPECT_EQ(c->StartThread(sleep.Ptr(), sleepArguments, 1), LThreadObj::StartResult::started);
  }
  const int64_t start = NowMs();
  machine->Release();
  EXPECT_LT(NowMs() - start, 10000);
  EXPECT_EQ(machine->m_firstThread, nullptr);
  LPtr<LVirtualMachine>::Release(machine);
  EXPECT_EQ(Object::LiveBlocks(), live);
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_tasks_attack_test {

TEST(VantorArgumentListAttack, LyingIndicesChangeNothing) {
  const size_t lying[] = {LArgumentList::kMaxCount, LArgumentList::kMaxCount + 1, size_t(1) << 40,
                          std::numeric_limits<size_t>::max() - 1, std::numeric_limits<size_t>::max()};
  for (size_t index : lying) {
    LArgumentList list;
    list.AddArgument(u"a", LType(typeInt32));
    EXPECT_FALSE(list.SetTypeAt(index, LType(typeDouble))) << index;
    EXPECT_FALSE(list.SetNameAt(index, u"b")) << index;
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetTypeAt(index).m_code, typeObject);
    EXPECT_EQ(list.GetNameAt(index), nullptr);
  }
  // The last index allowed still grows the list.
  LArgumentList longest;
  EXPECT_TRUE(longest.SetTypeAt(LArgumentList::kMaxCount - 1, LType(typeInt64)));
  EXPECT_TRUE(longest.SetNameAt(LArgumentList::kMaxCount - 1, nullptr));
  EXPECT_EQ(longest.GetCount(), LArgumentList::kMaxCount);
  EXPECT_TRUE(longest.AcceptsAll(longest));
}

}  // namespace
}  // namespace VantorCompilerTest
