// The machine's lifecycle: the current machine, InitializeFrom, Release,
// clones, the task and thread objects and the thread list, and the
// language class's "<init>" and "release".
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/classes/vantor_object_natives.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_monitor.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_thread_state.h"

namespace VantorTest {
namespace vantor_machine_threads_test {

// Takes machines through their whole life: becoming current, lending classes to other machines,
// running tasks and threads, and being released. Tests on the fixture share its machine and
// context and run functions assembled with CodeBuilder, while the plain ones make their own
// machines and put the process-wide state back with CurrentGuard. Reference counts are expected as
// exact numbers, so a change in who holds a class or a thread fails here. Where a check depends on
// a thread having got somewhere, a native function signals through a mutex and condition variable
// instead of the test sleeping.
constexpr uint8_t kLong = typeInt64;

// Restores the process-wide machine and the thread's compiler and context.
class CurrentGuard {
 public:
  // Saves plain pointers without taking references, so the saved machine, compiler and context
  // must outlive the guard. The compiler and context belong to the calling thread, so the guard
  // has to be made and destroyed on the same one.
  CurrentGuard()
      : m_machine(LVirtualMachine::s_pCurrent.load()),
        m_compiler(CurrentThreadState().compiler),
        m_context(CurrentThreadState().context) {}
  // Runs on an early return from a failed ASSERT as well, so later tests do not inherit a pointer
  // to a machine that is gone.
  ~CurrentGuard() {
    LVirtualMachine::s_pCurrent.store(m_machine);
    CurrentThreadState().compiler = m_compiler;
    CurrentThreadState().context = m_context;
  }

 private:
  LVirtualMachine* m_machine;
  LCompiler* m_compiler;
  LContext* m_context;
};

class VantorMachineLife : public MachineFixture {
 protected:
  // Hides the fixture's function of the same name. The return type is set to typeInt64 here so
  // that tests can read a result, and parameters lists the argument types the function declares.
  LFunctionObj* Function(CodeBuilder& code, std::vector<int32_t> parameters = {}) {
    LFunctionObj* function = MakeScriptFunction(m_vm, code.Finish(), kLong, std::move(parameters));
    return Keep(function);
  }
  // The first function of that name in cls's table (with a reference).
  LFunctionObj* Member(LClass* cls, const char16_t* name) {
    // The table maps a name to a list of indices, one for each overload; the first is taken. An
    // unknown name gives null, which the caller has to check. Keep holds on to the reference until
    // TearDown.
    LFunctionTable& table = cls->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.empty()) return nullptr;
    LFunctionObj* function = table.GetFunctionAt(found->second[0]);
    return Keep(function);
  }
  LFunctionObj* Sum(int64_t n) {
    CodeBuilder b;
    EmitSumOneTo(b, n);
    return Function(b);
  }
  // GetThreads adds a reference to each thread it returns. They are dropped at once so that later
  // count checks are not disturbed; the pointers are therefore good for comparing only, unless the
  // caller holds the threads itself.
  std::vector<LThreadObj*> Threads() {
    std::vector<LThreadObj*> threads;
    m_vm->GetThreads(threads);
    for (LThreadObj* thread : threads) LPtr<LObject>::Release(thread);
    return threads;
  }
};

TEST(VantorMachineCurrent, ProcessMachineFirstThenCompilerThenContext) {
  CurrentGuard guard;
  const int64_t live = Object::LiveBlocks();
  {
    auto* processWide = new LVirtualMachine();
    auto* compilerMachine = new LVirtualMachine();
    auto* contextMachine = new LVirtualMachine();
    auto* context = new LContext(contextMachine);
    LCompiler compiler(compilerMachine, nullptr);
    LThreadState& state = CurrentThreadState();
    // All three sources are emptied first, then filled from the weakest to the strongest: context,
    // compiler, process-wide machine. Each step must change the answer, which proves the
    // precedence.
    LVirtualMachine::s_pCurrent.store(nullptr);
    state.compiler = nullptr;
    state.context = nullptr;
    EXPECT_EQ(LVirtualMachine::GetCurrent(), nullptr);
    state.context = context;
    EXPECT_EQ(LVirtualMachine::GetCurrent(), contextMachine);
    state.compiler = &compiler;
    EXPECT_EQ(LVirtualMachine::GetCurrent(), compilerMachine);
    processWide->SetCurrent();
    EXPECT_EQ(LVirtualMachine::GetCurrent(), processWide);
    state.compiler = nullptr;
    EXPECT_EQ(LVirtualMachine::GetCurrent(), processWide);  // the context's machine is another
    // Destroying the process-wide machine leaves none.
    LPtr<LVirtualMachine>::Release(processWide);
    // Reads the stored pointer directly. GetCurrent would still find the machine of the context,
    // which is set until the next line.
    EXPECT_EQ(LVirtualMachine::s_pCurrent.load(), nullptr);
    // The thread's state is cleared before the context is deleted, so it never points to a deleted
    // object.
    state.context = nullptr;
    delete context;
    LPtr<LVirtualMachine>::Release(compilerMachine);
    LPtr<LVirtualMachine>::Release(contextMachine);
  }
  EXPECT_EQ(Object::LiveBlocks(), live);
}

TEST(VantorMachineRelease, NeverInitialisedMachineOnlyEmptiesItsNativeMaps) {
  CurrentGuard guard;
  const int64_t live = Object::LiveBlocks();
  auto* machine = new LVirtualMachine();
  machine->m_nativeFunctions[u"probe"] = [](LContext&) {};
  // Indexing the map is enough to create an entry with a default value, so both maps have
  // something to be emptied.
  machine->m_nativeBindings[u"probe"];
  machine->Release();
  EXPECT_TRUE(machine->m_nativeFunctions.empty());
  EXPECT_TRUE(machine->m_nativeBindings.empty());
  EXPECT_EQ(machine->GetGlobalNamespace(), nullptr);
  EXPECT_EQ(machine->m_class, nullptr);
  machine->TerminateAllThreads();  // empty list: returns at once
  LPtr<LVirtualMachine>::Release(machine);
  EXPECT_EQ(Object::LiveBlocks(), live);
}

TEST_F(VantorMachineLife, ClonesAndDuplicatesAreEmptyMachines) {
  for (bool clone : {true, false}) {
    // The returned object comes with a reference, which the LPtr takes over, so both kinds of copy
    // are released at the end of each round.
    LPtr<LObject> copy(clone ? m_vm->CloneObject() : m_vm->DuplicateObject());
    auto* machine = dynamic_cast<LVirtualMachine*>(copy.Ptr());
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->GetGlobalNamespace(), nullptr);
    for (int32_t index = 0; index < builtInClassCount; index++) EXPECT_EQ(machine->GetBuiltInClassAt(index), nullptr);
    EXPECT_TRUE(machine->GetPackages().empty());
  }
}

TEST_F(VantorMachineLife, InitializeFromSharesClassesAndItsReleaseLeavesThemUsable) {
  auto directory = std::make_shared<LSubDirectory>(nullptr, u"scripts");
  // Added before the sharing, because the list of directories is copied at that moment. The copy
  // holds the same directory object, as the pointer comparison below shows.
  m_vm->GetSourceProducer().m_directories.AddDirectory(directory);
  auto* shared = new LVirtualMachine();
  shared->InitializeFrom(m_vm);
  EXPECT_TRUE(shared->GetPackages().empty());
  EXPECT_TRUE(shared->m_sharedNamespace);
  EXPECT_EQ(shared->m_class, m_vm->m_class);
  EXPECT_EQ(shared->GetClassAs(u"String"), m_vm->GetStringClass());
  EXPECT_EQ(shared->GetClassAs(u"Vantor"), m_vm->GetClassAs(u"Vantor"));
  for (int32_t index = 0; index < builtInClassCount; index++)
    EXPECT_EQ(shared->GetBuiltInClassAt(index), m_vm->GetBuiltInClassAt(index));
  EXPECT_EQ(shared->m_nativeFunctions.size(), m_vm->m_nativeFunctions.size());
  ASSERT_EQ(shared->GetSourceProducer().m_directories.m_directories.size(), 1u);
  EXPECT_EQ(shared->GetSourceProducer().m_directories.m_directories[0], directory);
  // Sharing with itself or with an empty machine changes nothing.
  shared->InitializeFrom(shared);
  EXPECT_TRUE(shared->m_sharedNamespace);
  LPtr<LVirtualMachine> empty(new LVirtualMachine());
  empty->InitializeFrom(empty.Ptr());
  EXPECT_EQ(empty->GetGlobalNamespace(), nullptr);
  // An explicit release first, then the last reference: the destructor meets a machine that is
  // already released.
  shared->Release();
  LPtr<LVirtualMachine>::Release(shared);
  // The reference machine still runs scripts with its classes.
  EXPECT_EQ(m_vm->GetClassAs(u"String"), m_vm->GetStringClass());
  LContext::CallResult result = m_context->SyncCallFunction(Sum(100));
  EXPECT_FALSE(result.exception);
  // 1 + 2 + ... + 100 = 100 * 101 / 2 = 5050, computed by script code after the sharing machine is
  // gone.
  EXPECT_EQ(result.value.m_slot, 5050u);
  LPtr<LObject> text(m_context->NewString(u"still here"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->m_class, m_vm->GetStringClass());
}

// The link from a machine to the one it was made from is weak: the
// reference is not counted, every class of the borrowed table is (the
// pointer classes too, as the primary ones), and the reference's release
// marks the machines made from it, which keep their classes allocated. A
// machine made from another still goes on its own, leaving the reference
// as it was.
TEST_F(VantorMachineLife, AMachineMadeFromAnotherOutlivesItsReferenceKnowingItWent) {
  auto* reference = new LVirtualMachine();
  reference->Initialize();
  LClass* pointerClass = reference->GetBuiltInClassAt(builtInVoidPointer);
  LClass* stringClass = reference->GetStringClass();
  // The counts before sharing serve as a base, since the absolute numbers depend on what
  // initialisation made of these classes.
  const int32_t pointerCount = pointerClass->m_refCount.load();
  const int32_t stringCount = stringClass->m_refCount.load();
  LPtr<LVirtualMachine> made(new LVirtualMachine());
  made->InitializeFrom(reference);
  // Still 1, the creator's own reference. A counted link would keep the reference machine alive
  // when its owner lets it go further down.
  EXPECT_EQ(reference->m_refCount.load(), 1) << "the reference is not counted";
  // The copied namespace counts each class once, the table once more.
  EXPECT_EQ(stringClass->m_refCount.load(), stringCount + 2);
  EXPECT_EQ(pointerClass->m_refCount.load(), pointerCount + 2) << "a pointer class is counted as a primary one";
  ASSERT_TRUE(made->HasClasses());
  EXPECT_FALSE(made->HasLostReference());

  LPtr<LVirtualMachine> alone(new LVirtualMachine());
  alone->InitializeFrom(reference);
  // Gives back the classes this machine counted, without touching those of the reference or
  // marking the other machine made from it.
  alone->Release();
  EXPECT_FALSE(alone->HasClasses());
  EXPECT_FALSE(made->HasLostReference()) << "a machine made from the reference goes on its own";
  EXPECT_TRUE(reference->HasClasses());

  // The only reference, so the machine is destroyed here while another still uses its classes.
  LPtr<LVirtualMachine>::Release(reference);
  EXPECT_TRUE(made->HasLostReference());
  EXPECT_TRUE(made->HasClasses()) << "its counted classes stay allocated";
  EXPECT_EQ(made->GetBuiltInClassAt(builtInVoidPointer), pointerClass);
  // The reference's own holds have gone with it, so the count is now absolute: two, both belonging
  // to the machine that is left.
  EXPECT_EQ(pointerClass->m_refCount.load(), 2) << "the copied namespace's and the table's";
  made.Reset();
  alone.Reset();
}

// The machines a release hook of the test counts, and its runs per index.
std::atomic<LVirtualMachine*>& HookWatched() {
  static std::atomic<LVirtualMachine*> watched{nullptr};
  return watched;
}
// One counter for each hook number. Hooks are plain functions without captured data, so the
// counters and the watched machine have to be static.
std::atomic<int>* HookRuns() {
  static std::atomic<int> runs[16] = {};
  return runs;
}
template <int N>
void CountingHook(LVirtualMachine* machine) {
  // Hooks run for every machine that is released, including the fixture's own; only the watched
  // one counts. Each N makes a separate function and so a separate hook.
  if (machine == HookWatched().load()) HookRuns()[N]++;
}
// Adds hook 15 while a release runs its hooks.
void AddingHook(LVirtualMachine* machine) {
  // Changes the list of hooks while a release is going through it, so that walk must cope with the
  // list growing. At the second release the same hook is added again and must stay single.
  if (machine == HookWatched().load()) LVirtualMachine::AddReleaseHook(CountingHook<15>);
}

// A library above the runtime may add its release hook after any number of
// others (a host's own, added first): none is refused, each runs once at
// every release, one added twice is kept once, and one added by a hook
// while a release runs its hooks is kept and runs from the next release on
// (or this one), once.
TEST_F(VantorMachineLife, EveryReleaseHookAddedRunsOnceAtEachRelease) {
  using Hook = LVirtualMachine::ReleaseHook;
  const Hook hooks[] = {CountingHook<0>,  CountingHook<1>,  CountingHook<2>,  CountingHook<3>, CountingHook<4>,
                        CountingHook<5>,  CountingHook<6>,  CountingHook<7>,  CountingHook<8>, CountingHook<9>,
                        CountingHook<10>, CountingHook<11>, CountingHook<12>, AddingHook};
  for (size_t i = 0; i < std::size(hooks); i++) EXPECT_TRUE(LVirtualMachine::AddReleaseHook(hooks[i])) << i;
  // Adding a known hook counts as success, yet the counter for hook 3 must still show one run for
  // each release.
  EXPECT_TRUE(LVirtualMachine::AddReleaseHook(CountingHook<3>)) << "added twice";
  EXPECT_FALSE(LVirtualMachine::AddReleaseHook(nullptr));
  for (int release = 1; release <= 2; release++) {
    SCOPED_TRACE(release);
    LPtr<LVirtualMachine> machine(new LVirtualMachine());
    machine->Initialize();
    HookWatched() = machine.Ptr();
    // The counters are cleared for each round, so both releases are judged separately and not by a
    // running total.
    for (int i = 0; i < 16; i++) HookRuns()[i] = 0;
    machine->Release();
    // Watching ends before the machine is destroyed at the end of the round, so its destructor
    // cannot add to the counts.
    HookWatched() = nullptr;
    for (int i = 0; i <= 12; i++) EXPECT_EQ(HookRuns()[i].load(), 1) << "hook " << i;
    // During the first release the new hook may run or not, so 0 and 1 are both accepted; in the
    // second round exactly 1 is required.
    EXPECT_LE(HookRuns()[15].load(), 1) << "the hook added during the release";
    if (release == 2) {
      EXPECT_EQ(HookRuns()[15].load(), 1) << "the hook added during the first release";
    }
  }
}

TEST_F(VantorMachineLife, NewTasksAndThreadsHaveTheirClasses) {
  LPtr<LTaskObj> task(m_vm->NewTask());
  LPtr<LThreadObj> thread(m_vm->NewThread());
  ASSERT_TRUE(task && thread);
  EXPECT_EQ(task->m_class, m_vm->GetTaskClass());
  EXPECT_EQ(thread->m_class, m_vm->GetThreadClass());
  // A new thread is not in the machine's list yet, so it has no neighbours, and no system thread
  // is attached to it before Start.
  EXPECT_EQ(thread->m_prevThread, nullptr);
  EXPECT_EQ(thread->m_nextThread, nullptr);
  EXPECT_EQ(thread->m_thread, nullptr);
  LPtr<LTaskObj> typed(m_vm->NewTaskAs(LType(typeInt64)));
  LPtr<LThreadObj> typedThread(m_vm->NewThreadAs(LType(typeInt64)));
  ASSERT_TRUE(typed && typedThread);
  // The typed task must use the same class object a direct request returns, not a second class of
  // the same name.
  EXPECT_EQ(typed->m_class, m_vm->GetTaskClassAs(LType(typeInt64)));
  EXPECT_EQ(typedThread->m_class, m_vm->GetThreadClassAs(LType(typeInt64)));
}

TEST_F(VantorMachineLife, TaskRunsInSlicesAsTheCurrentTaskAndWakesWaiters) {
  LTaskObj* seen = nullptr;
  LFunctionObj* probe = Native([&](LContext&) { seen = LTaskObj::GetCurrent(); });
  CodeBuilder b;
  b.Call(probe);
  b.Return();
  LPtr<LTaskObj> task(m_vm->NewTask());
  // A timeout of 0 only asks: a task that has not begun is not finished, so the answer is false
  // without waiting.
  EXPECT_FALSE(task->WaitUntilFinished(0));
  EXPECT_TRUE(task->ContinueCall(10));  // nothing begun
  EXPECT_EQ(task->m_context->GetState(), LContext::stateFinished);
  // False is no failure here: it says that the call has not ended yet, and the task counts as
  // started right after.
  EXPECT_FALSE(task->BeginCall(Function(b)));
  EXPECT_TRUE(task->IsStarted());
  EXPECT_FALSE(task->IsFinished());
  std::thread waiter([&] { EXPECT_TRUE(task->WaitUntilFinished(-1)); });
  // Each call runs a limited slice and returns true once the function has ended. The waiter
  // started above sleeps without a time limit and depends on that end to wake it.
  while (!task->ContinueCall(10)) {
  }
  waiter.join();
  EXPECT_EQ(seen, task.Ptr());
  // The task is current only while one of its slices runs; between and after them this thread has
  // no current task.
  EXPECT_EQ(LTaskObj::GetCurrent(), nullptr);
  EXPECT_TRUE(task->IsFinished());
  // An endless task ends by an abort.
  CodeBuilder endless;
  auto loop = endless.NewLabel();
  endless.Bind(loop);
  endless.Jump(loop);
  LPtr<LTaskObj> spinning(m_vm->NewTask());
  EXPECT_FALSE(spinning->BeginCall(Function(endless)));
  EXPECT_FALSE(spinning->ContinueCall(1));
  // No slice is running at this point, so the abort must finish the task by itself; the wait with
  // timeout 0 would not give it time.
  spinning->Abort();
  EXPECT_TRUE(spinning->WaitUntilFinished(0));
  // A task never started is finished by its abort.
  LPtr<LTaskObj> idle(m_vm->NewTask());
  idle->Abort();
  EXPECT_TRUE(idle->IsFinished());
}

TEST_F(VantorMachineLife, ThreadListsItselfWhileRunningAndUnlinksAtItsEnd) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, proceed = false;
  LFunctionObj* gate = Native([&](LContext&) {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    // The condition is tested before sleeping and after each wake-up, so a notification that comes
    // early, or a wake-up without one, does no harm.
    changed.wait(lock, [&] { return proceed; });
  });
  CodeBuilder b;
  b.Call(gate);
  b.Return();
  LFunctionObj* function = Function(b);
  LPtr<LThreadObj> first(m_vm->NewThread());
  LPtr<LThreadObj> second(m_vm->NewThread());
  ASSERT_TRUE(first->Start(function));
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  EXPECT_FALSE(first->Start(function));  // already running
  // The second ends at once (a native returning), so only the first stays.
  ASSERT_TRUE(second->Start(Sum(10)));
  // Finishing includes leaving the list: when the wait returns, the thread must already be
  // unlinked, or the exact comparison in the next line would fail now and then.
  EXPECT_TRUE(second->WaitUntilFinished(-1));
  EXPECT_EQ(Threads(), std::vector<LThreadObj*>{first.Ptr()});
  {
    // Set under the same mutex the native function waits with, so the change cannot fall between
    // its test of the condition and its sleep.
    std::lock_guard<std::mutex> lock(mutex);
    proceed = true;
  }
  changed.notify_all();
  EXPECT_TRUE(first->WaitUntilFinished(-1));
  EXPECT_TRUE(Threads().empty());
  EXPECT_EQ(first->m_call.result.m_slot, 0u);
  // 10 * 11 / 2 = 55. The result stays readable in the thread object after the thread has ended,
  // while the first function leaves 0.
  EXPECT_EQ(second->m_call.result.m_slot, 55u);
}

TEST_F(VantorMachineLife, ListLinksHeadFirstAndRemovalKeepsTheOthers) {
  LPtr<LThreadObj> a(m_vm->NewThread()), b(m_vm->NewThread()), c(m_vm->NewThread());
  for (LThreadObj* thread : {a.Ptr(), b.Ptr(), c.Ptr()}) m_vm->AddThread(thread);
  // New threads go in at the head, so adding a, b, c lists c, b, a. Removing b then takes one from
  // the middle, and the calls further down take the head and the last one.
  EXPECT_EQ(Threads(), (std::vector<LThreadObj*>{c.Ptr(), b.Ptr(), a.Ptr()}));
  // One reference is held by the local pointer and one by the list; removal gives back the list's.
  EXPECT_EQ(b->m_refCount.load(), 2);
  m_vm->RemoveThread(b.Ptr());
  EXPECT_EQ(Threads(), (std::vector<LThreadObj*>{c.Ptr(), a.Ptr()}));
  EXPECT_EQ(b->m_prevThread, nullptr);
  EXPECT_EQ(b->m_nextThread, nullptr);
  EXPECT_EQ(b->m_refCount.load(), 1);
  m_vm->RemoveThread(b.Ptr());  // not listed: nothing changes
  EXPECT_EQ(b->m_refCount.load(), 1);
  m_vm->RemoveThread(c.Ptr());
  m_vm->RemoveThread(a.Ptr());
  EXPECT_TRUE(Threads().empty());
}

// Three threads that never end by themselves: an endless loop, a wait in
// a monitor, a native wait whose function never reports done.
TEST_F(VantorMachineLife, TerminateAllThreadsEndsEveryKindOfRunningThread) {
  std::mutex mutex;
  std::condition_variable changed;
  int32_t ready = 0;
  // Counts arrivals, so that the test terminates the threads only after all three have reached the
  // part that does not end.
  LFunctionObj* signal = Native([&](LContext&) {
    std::lock_guard<std::mutex> lock(mutex);
    ready++;
    changed.notify_all();
  });
  CodeBuilder endless;
  auto loop = endless.NewLabel();
  endless.Call(signal);
  endless.Bind(loop);
  endless.Jump(loop);
  CodeBuilder waiting;
  waiting.FncEnter(0);
  waiting.ObjSync(-5);
  // Signals after entering the monitor but before the wait begins, so the termination may arrive
  // just ahead of the wait or in the middle of it. The thread has to end in both cases.
  waiting.Call(signal);
  waiting.PushArg(0);
  waiting.MoveAp(1);
  waiting.Call(Native(NativeObjectWait));
  waiting.PopFree(3);
  waiting.FncLeave();
  waiting.Return();
  LFunctionObj* never = Native([&](LContext& context) {
    // The wait is set up with a condition that stays false, so it can only end by an abort. The
    // signal follows the setup, not the other way round.
    context.WaitFor([](int64_t) { return false; });
    std::lock_guard<std::mutex> lock(mutex);
    ready++;
    changed.notify_all();
  });
  LPtr<LObject> object(m_vm->GetObjectClass()->NewInstance());
  LObject* shared = object.Ptr();
  // The argument needs a reference of its own beside the one object holds, so one is added before
  // the value is made.
  LPtr<LObject>::AddRef(shared);
  const LValue argument(shared);
  std::vector<LPtr<LThreadObj>> threads;
  for (LFunctionObj* function : {Function(endless), Function(waiting, {typeObject}), never}) {
    threads.emplace_back(m_vm->NewThread());
    // All three functions are handed the same argument, though only the waiting one declares a
    // parameter.
    ASSERT_TRUE(threads.back()->Start(function, &argument, 1));
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return ready == 3; });
  }
  m_vm->TerminateAllThreads();
  EXPECT_TRUE(Threads().empty());
  for (const LPtr<LThreadObj>& thread : threads) {
    EXPECT_TRUE(thread->IsFinished());
    // Only the vector's reference is left: the list and the ended run have both given theirs back.
    EXPECT_EQ(thread->m_refCount.load(), 1);
  }
  // Monitor fields are read under the mutex they share. Both must be empty: an aborted wait has to
  // take itself off the waiting list and leave no owner behind.
  std::lock_guard<std::mutex> lock(LObject::s_mutex);
  EXPECT_EQ(object->m_waitingList, nullptr);
  EXPECT_EQ(object->m_monitorOwner, nullptr);
}

// ---- the language class ----

TEST_F(VantorMachineLife, LanguageClassInitialisesSharesAndReleasesMachines) {
  LClass* language = m_vm->GetClassAs(u"Vantor");
  ASSERT_NE(language, nullptr);
  LFunctionObj* init = Member(language, u"<init>");
  LFunctionObj* release = Member(language, u"release");
  ASSERT_TRUE(init && release);
  auto directory = std::make_shared<LSubDirectory>(nullptr, u"inc");
  m_vm->GetSourceProducer().m_directories.AddDirectory(directory);
  LPtr<LObject> made(language->NewInstance());
  auto* machine = dynamic_cast<LVirtualMachine*>(made.Ptr());
  ASSERT_NE(machine, nullptr);
  ASSERT_NE(machine, m_vm);
  EXPECT_EQ(machine->GetGlobalNamespace(), nullptr);
  // Adds a reference for the value it returns, so the arguments can be dropped after each call
  // while the machines stay held by their own pointers.
  auto object = [](LObject* value) {
    LPtr<LObject>::AddRef(value);
    return LValue(value);
  };
  {
    const LValue arguments[] = {object(machine)};
    EXPECT_FALSE(m_context->SyncCallFunction(init, arguments, 1).exception);
  }
  EXPECT_NE(machine->GetStringClass(), nullptr);
  // Called without a reference machine, "<init>" builds a separate set of classes; the machine's
  // own class nevertheless stays that of the calling machine.
  EXPECT_NE(machine->GetStringClass(), m_vm->GetStringClass());
  EXPECT_EQ(machine->m_class, language);
  ASSERT_EQ(machine->GetSourceProducer().m_directories.m_directories.size(), 1u);
  EXPECT_EQ(machine->GetSourceProducer().m_directories.m_directories[0], directory);
  // With a reference machine: its classes.
  LPtr<LObject> second(language->NewInstance());
  auto* sharing = dynamic_cast<LVirtualMachine*>(second.Ptr());
  ASSERT_NE(sharing, nullptr);
  {
    const LValue arguments[] = {object(sharing), object(machine)};
    EXPECT_FALSE(m_context->SyncCallFunction(init, arguments, 2).exception);
  }
  EXPECT_EQ(sharing->GetStringClass(), machine->GetStringClass());
  EXPECT_TRUE(sharing->m_sharedNamespace);
  // The sharing machine goes first, then the one whose classes it borrowed. Both must end up
  // without a namespace although the test still holds the objects.
  for (LVirtualMachine* released : {sharing, machine}) {
    const LValue arguments[] = {object(released)};
    EXPECT_FALSE(m_context->SyncCallFunction(release, arguments, 1).exception);
    EXPECT_EQ(released->GetGlobalNamespace(), nullptr);
  }
  // A null machine.
  for (LFunctionObj* function : {init, release}) {
    // A null that still carries the language class as its type, so the call gets as far as the
    // native function's own check.
    const LValue arguments[] = {LValue(LType(language), nullptr)};
    LContext::CallResult result = m_context->SyncCallFunction(function, arguments, 1);
    ASSERT_TRUE(result.exception);
    EXPECT_EQ(result.exception->m_class->m_name, u"NullPointerException");
    LString text;
    result.exception->AsString(text);
    EXPECT_EQ(text, u"null ポインタを参照しています");
    // The exception stays with the context until it is cleared, and the next round uses the same
    // context again.
    m_context->ClearException();
  }
  // The calling machine itself is left alone.
  {
    // Releasing the machine whose context is running this very call would pull its classes from
    // under the code, so the request is passed over without an exception.
    const LValue arguments[] = {object(m_vm)};
    EXPECT_FALSE(m_context->SyncCallFunction(release, arguments, 1).exception);
    LPtr<LNamespace> global(m_vm->GetGlobalNamespace());
    EXPECT_TRUE(global);
  }
}

}  // namespace
}  // namespace VantorTest
