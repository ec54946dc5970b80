// The Task and Thread classes: their natives called as the script calls
// them, driving functions compiled from sources. The sources reach the
// static natives (rest, sleep, getCurrent) through native declarations of
// their own names; each test ends with every thread joined and the heaps'
// counts back where they were.
#include <atomic>
#include <mutex>
#include <thread>

#include "compiler/vantor_function_test.h"
#include "platform/cpu.h"
#include "platform/thread.h"
#include "tests/vantor/vantor_code_builder.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_thread_state.h"

namespace VantorCompilerTest {
namespace vantor_task_natives_test {

int64_t NowMs() { return Ticks100ns() / 10000; }

// What the probes saw: the current task, the current thread.
std::mutex g_seenMutex;
std::vector<LObject*>& Seen() {
  static std::vector<LObject*> seen;
  return seen;
}
void Record(LContext& context, void (*probe)(LContext&)) {
  probe(context);
  std::lock_guard<std::mutex> lock(g_seenMutex);
  Seen().push_back(context.rval.m_object.Ptr());
  context.rval = LValue();
}
void SeeTask(LContext& context) { Record(context, LTaskObj::method_getCurrent); }
void SeeThread(LContext& context) { Record(context, LThreadObj::method_getCurrent); }

// The task a source proceeds from inside its own function.
LTaskObj* g_inner = nullptr;
void RunInner(LContext&) {
  while (!g_inner->ContinueCall(-1)) {
  }
}

// Tasks each proceeding the next from inside their function.
std::vector<LTaskObj*> g_chain;
size_t g_chainNext = 0;
void ProceedNext(LContext&) {
  if (g_chainNext < g_chain.size()) g_chain[g_chainNext++]->ContinueCall(-1);
}

// The current task proceeding and finishing itself from inside its slice.
std::atomic<int32_t> g_selfProceeded{0};
void ProceedSelf(LContext&) {
  if (!LTaskObj::GetCurrent()->ContinueCall(-1)) g_selfProceeded++;
}
void FinishSelf(LContext&) { LTaskObj::GetCurrent()->Abort(); }

std::atomic<int64_t> g_reached{0};
std::atomic<int64_t> g_held{0};
void Held(LContext& context) { context.rval = LValue(typeInt64, uint64_t(g_held.load())); }
void Reach(LContext& context) {
  LNativeArguments arguments(context);
  g_reached = arguments.NextInt64();
}

class VantorTaskNatives : public FunctionFixture {
 protected:
  void SetUp() override {
    FunctionFixture::SetUp();
    {
      std::lock_guard<std::mutex> lock(g_seenMutex);
      Seen().clear();
    }
    g_reached = 0;
    m_vm->AddNativeFunction(u"rest", LTaskObj::method_rest);
    m_vm->AddNativeFunction(u"sleep", LThreadObj::method_sleep);
    m_vm->AddNativeFunction(u"seeTask", SeeTask);
    m_vm->AddNativeFunction(u"seeThread", SeeThread);
    m_vm->AddNativeFunction(u"runInner", RunInner);
    m_vm->AddNativeFunction(u"reach", Reach);
    m_vm->AddNativeFunction(u"proceedNext", ProceedNext);
    m_vm->AddNativeFunction(u"proceedSelf", ProceedSelf);
    m_vm->AddNativeFunction(u"held", Held);
    m_vm->AddNativeFunction(u"finishSelf", FinishSelf);
  }
  void TearDown() override {
    m_vm->TerminateAllThreads();
    m_tasks.clear();
    FunctionFixture::TearDown();
  }

  // The sources compiled with the probes declared; the function of name.
  LFunctionObj* Compile(const std::u16string& text, const char16_t* name) {
    Source(u"native void rest();\nnative void sleep(long ms);\nnative void seeTask();\nnative void seeThread();\n"
           u"native void runInner();\nnative void reach(long v);\nnative void proceedNext();\n"
           u"native void proceedSelf();\nnative void finishSelf();\nnative long held();\n" +
           text);
    EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
    LFunctionObj* function = Global(name);
    EXPECT_NE(function, nullptr);
    return function;
  }
  LTaskObj* Task(const LType& result = LType(typeInt64)) {
    m_tasks.emplace_back(m_vm->NewTaskAs(result));
    return m_tasks.back().Ptr();
  }
  LThreadObj* Thread(const LType& result = LType(typeInt64)) {
    m_tasks.emplace_back(m_vm->NewThreadAs(result));
    return static_cast<LThreadObj*>(m_tasks.back().Ptr());
  }
  // The native of a method of the Task (or Thread) class; a static one
  // from the class's functions.
  LFunctionObj* Method(const char16_t* name, size_t overload = 0, bool thread = false) {
    LClass* cls = thread ? m_vm->GetThreadClass() : m_vm->GetTaskClass();
    std::vector<LFunctionObj*> found = Methods(cls, name);
    if (LFunctionList* statics = found.empty() ? cls->GetFunctionListAs(name) : nullptr)
      for (const LPtr<LFunctionObj>& function : statics->m_functions) found.push_back(function.Ptr());
    if (overload >= found.size()) {
      ADD_FAILURE() << "no method " << LString(name).ToMultiByte();
      return nullptr;
    }
    return found[overload];
  }
  static LValue Object(LObject* object) {
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  // A method called as a script calls it, on m_context.
  LContext::CallResult Call(LFunctionObj* method, std::vector<LValue> arguments) {
    return m_context->SyncCallFunction(method, arguments.data(), static_cast<int32_t>(arguments.size()));
  }
  bool CallBoolean(LFunctionObj* method, std::vector<LValue> arguments) {
    LContext::CallResult result = Call(method, std::move(arguments));
    EXPECT_FALSE(result.exception);
    return result.value.AsBoolean();
  }
  bool Begin(LTaskObj* task, LFunctionObj* function, bool thread = false) {
    return CallBoolean(Method(u"begin", 0, thread), {Object(task), Object(function)});
  }
  bool Proceed(LTaskObj* task, int64_t ms) {
    return CallBoolean(Method(u"proceed"), {Object(task), LValue(typeInt64, uint64_t(ms))});
  }
  LValue Returned(LTaskObj* task) { return Call(Method(u"getReturned"), {Object(task)}).value; }
  static LString TextOf(LObject* object) {
    LString text;
    if (object) object->AsString(text);
    return text;
  }
  std::vector<LObject*> SeenNow() {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    return Seen();
  }

  std::vector<LPtr<LTaskObj>> m_tasks;
};

const char16_t kSpin[] = u"long spin() { long n = 0; while (n >= 0) { n++; } return n; }\n";

TEST_F(VantorTaskNatives, ProceedRunsAtMostItsClippedSlice) {
  LFunctionObj* spin = Compile(kSpin, u"spin");
  LTaskObj* task = Task();
  EXPECT_FALSE(Begin(task, spin));
  EXPECT_TRUE(task->IsRunning());
  // 5000 is clipped to 100 ms: the slice ends after about that long.
  int64_t start = NowMs();
  EXPECT_FALSE(Proceed(task, 5000));
  const int64_t clipped = NowMs() - start;
  EXPECT_GE(clipped, 95);
  EXPECT_LT(clipped, 2500);
  start = NowMs();
  EXPECT_FALSE(Proceed(task, 0));
  EXPECT_LT(NowMs() - start, 2500);
  EXPECT_FALSE(CallBoolean(Method(u"isFinished"), {Object(task)}));
  // finish ends it at once; the function's result is null.
  EXPECT_FALSE(Call(Method(u"finish"), {Object(task)}).exception);
  EXPECT_TRUE(task->IsFinished());
  EXPECT_FALSE(task->IsRunning());
  EXPECT_TRUE(Proceed(task, 10));
  EXPECT_EQ(Returned(task).m_slot, 0u);
}

TEST_F(VantorTaskNatives, RestLeavesTheSliceAndTheNextProceedGoesOn) {
  LFunctionObj* f = Compile(u"long f() { put(1); rest(); put(2); rest(); put(3); return 30; }", u"f");
  LTaskObj* task = Task();
  EXPECT_FALSE(Begin(task, f));
  EXPECT_TRUE(Trace().empty());
  EXPECT_FALSE(Proceed(task, -1));
  EXPECT_EQ(Trace(), std::vector<int64_t>{1});
  EXPECT_FALSE(Proceed(task, -1));
  EXPECT_EQ(Trace(), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(Proceed(task, -1));
  EXPECT_EQ(Trace(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(Returned(task).m_slot, 30u);
  EXPECT_EQ(Returned(task).m_type.m_code, typeInt64);
  // begin on a finished task starts it again.
  EXPECT_FALSE(Begin(task, f));
  EXPECT_FALSE(task->IsFinished());
  EXPECT_TRUE(Returned(task).IsNullObject());
  while (!Proceed(task, -1)) {
  }
  EXPECT_EQ(Trace().size(), 6u);
}

TEST_F(VantorTaskNatives, ProceedWithoutLimitStopsWhenTheTaskWaits) {
  LFunctionObj* f = Compile(u"long f() { put(1); sleep(50); put(2); return 5; }", u"f");
  LTaskObj* task = Task();
  EXPECT_FALSE(Begin(task, f));
  int64_t start = NowMs();
  EXPECT_FALSE(Proceed(task, -1));  // the sleep began: the slice ends
  EXPECT_EQ(Trace(), std::vector<int64_t>{1});
  EXPECT_LT(NowMs() - start, 2500);
  while (!Proceed(task, 20)) {
  }
  EXPECT_GE(NowMs() - start, 45);
  EXPECT_EQ(Trace(), (std::vector<int64_t>{1, 2}));
}

TEST_F(VantorTaskNatives, WaitingForATaskEndsWithItOrWithTheTimeOut) {
  LFunctionObj* spin = Compile(kSpin, u"spin");
  LTaskObj* task = Task();
  EXPECT_FALSE(Begin(task, spin));
  LFunctionObj* waitFor1 = Method(u"waitFor", 1);
  // 0: false after the first slice in which it did not finish.
  EXPECT_FALSE(CallBoolean(waitFor1, {Object(task), LValue(typeInt64, 0)}));
  int64_t start = NowMs();
  EXPECT_FALSE(CallBoolean(waitFor1, {Object(task), LValue(typeInt64, 50)}));
  EXPECT_GE(NowMs() - start, 45);
  EXPECT_LT(NowMs() - start, 2500);
  // join and waitFor() return true once another thread finishes it, and
  // at once for a finished task.
  for (const char16_t* name : {u"join", u"waitFor"}) {
    LTaskObj* running = Task();
    EXPECT_FALSE(Begin(running, spin));
    std::thread finisher([&] {
      running->ContinueCall(20);
      running->Abort();
    });
    EXPECT_TRUE(CallBoolean(Method(name), {Object(running)}));
    finisher.join();
    EXPECT_TRUE(running->IsFinished());
    EXPECT_TRUE(CallBoolean(Method(name), {Object(running)}));
    EXPECT_TRUE(CallBoolean(waitFor1, {Object(running), LValue(typeInt64, 0)}));
  }
  task->Abort();
}

TEST_F(VantorTaskNatives, AnUncaughtExceptionFinishesTheTask) {
  LFunctionObj* f = Compile(u"long f() { put(1); throw \"broken\"; }", u"f");
  LTaskObj* task = Task();
  EXPECT_FALSE(Begin(task, f));
  EXPECT_TRUE(Proceed(task, -1));
  EXPECT_TRUE(CallBoolean(Method(u"isFinished"), {Object(task)}));
  LContext::CallResult exception = Call(Method(u"getUnhandledException"), {Object(task)});
  ASSERT_TRUE(exception.value.m_object);
  EXPECT_EQ(TextOf(exception.value.m_object.Ptr()), u"broken");
  EXPECT_FALSE(m_context->except);  // raised in the task, not in the caller
  // throw into a running task ends it with the object thrown.
  LFunctionObj* spin = Compile(kSpin, u"spin");
  LTaskObj* spinning = Task();
  EXPECT_FALSE(Begin(spinning, spin));
  EXPECT_FALSE(Proceed(spinning, 1));
  LPtr<LObject> thrown(m_context->NewString(u"stop"));
  EXPECT_FALSE(Call(Method(u"throw"), {Object(spinning), Object(thrown.Ptr())}).exception);
  EXPECT_TRUE(Proceed(spinning, 100));
  EXPECT_EQ(spinning->GetUnhandledException().Ptr(), thrown.Ptr());
}

TEST_F(VantorTaskNatives, ObjectTypedTasksBoxTheirPrimitiveResults) {
  Compile(u"long five() { return 5; }\ndouble half() { return 2.5; }\nString text() { return \"t\"; }", u"five");
  const struct {
    const char16_t* function;
    bool objectTask;
    int32_t code;
    const char16_t* className;
  } cases[] = {
      {u"five", true, typeIntegerObj, u"Integer"}, {u"half", true, typeDoubleObj, u"Double"},
      {u"five", false, typeInt64, nullptr},        {u"half", false, typeDouble, nullptr},
      {u"text", true, typeStringObj, u"String"},
  };
  for (const auto& k : cases) {
    LTaskObj* task = Task(k.objectTask ? LType(m_vm->GetObjectClass()) : LType(k.code));
    EXPECT_TRUE(task->BeginCall(Global(k.function)) || Proceed(task, -1));
    LValue value = Returned(task);
    if (!k.className) {
      EXPECT_EQ(value.m_type.m_code, k.code);
      continue;
    }
    ASSERT_TRUE(value.m_object) << LString(k.function).ToMultiByte();
    EXPECT_EQ(value.m_object->m_class->m_name, k.className);
    if (k.code == typeIntegerObj) { EXPECT_EQ(value.AsInteger(), 5); }
    if (k.code == typeDoubleObj) { EXPECT_EQ(value.AsDouble(), 2.5); }
  }
  // The plain Task class has an object result type too.
  LTaskObj* plain = Task(LType());
  plain->BeginCall(Global(u"five"));
  while (!plain->ContinueCall(-1)) {
  }
  LValue boxed = plain->GetReturned(*m_context);
  ASSERT_TRUE(boxed.m_object);
  EXPECT_EQ(boxed.AsInteger(), 5);
}

TEST_F(VantorTaskNatives, CurrentTaskIsTheInnermostOne) {
  LFunctionObj* outer =
      Compile(u"long inner() { seeTask(); return 1; }\nlong outer() { seeTask(); runInner(); seeTask(); return 2; }",
              u"outer");
  EXPECT_FALSE(Call(Method(u"getCurrent"), {}).value.m_object);  // outside any task
  LTaskObj* first = Task();
  LTaskObj* second = Task();
  g_inner = second;
  EXPECT_FALSE(Begin(second, Global(u"inner")));
  EXPECT_FALSE(Begin(first, outer));
  while (!Proceed(first, -1)) {
  }
  EXPECT_EQ(SeenNow(), (std::vector<LObject*>{first, second, first}));
  EXPECT_EQ(LTaskObj::GetCurrent(), nullptr);
  EXPECT_TRUE(second->IsFinished());
  // Thread.getCurrent inside a plain task is null.
  LFunctionObj* probe = Compile(u"long probe() { seeThread(); return 0; }", u"probe");
  LTaskObj* plain = Task();
  EXPECT_FALSE(Begin(plain, probe));
  EXPECT_TRUE(Proceed(plain, -1));
  EXPECT_EQ(SeenNow().back(), nullptr);
}

TEST_F(VantorTaskNatives, TasksNestedTooDeeplyRaiseInsteadOfOverflowing) {
  LFunctionObj* f = Compile(u"long f() { proceedNext(); put(1); return 1; }", u"f");
  g_chain.clear();
  g_chainNext = 0;
  for (int32_t i = 0; i < 300; i++) {
    g_chain.push_back(Task());
    EXPECT_FALSE(Begin(g_chain.back(), f));
  }
  g_chainNext = 1;
  EXPECT_TRUE(Proceed(g_chain[0], -1));
  // The innermost allowed task's call of the next one raised in it: it
  // ended by that exception before its put.
  size_t finished = 0, raised = 0;
  for (LTaskObj* task : g_chain) {
    finished += task->IsFinished();
    LPtr<LObject> exception = task->GetUnhandledException();
    if (exception && exception->m_class->m_name == u"IndexOutOfBoundsException") raised++;
  }
  EXPECT_EQ(raised, 1u);
  EXPECT_EQ(finished, 256u);
  EXPECT_EQ(Trace().size(), 255u);
  EXPECT_EQ(LTaskObj::GetCurrent(), nullptr);
  for (LTaskObj* task : g_chain) task->Abort();
  g_chain.clear();
}

TEST_F(VantorTaskNatives, ATaskProceedingOrFinishingItselfFromInsideIsSafe) {
  LFunctionObj* f = Compile(u"long f() { put(1); proceedSelf(); put(2); finishSelf(); put(3); return 4; }", u"f");
  g_selfProceeded = 0;
  LTaskObj* task = Task();
  EXPECT_FALSE(Begin(task, f));
  EXPECT_TRUE(Proceed(task, -1));
  EXPECT_EQ(g_selfProceeded.load(), 1);  // ran nothing from inside
  EXPECT_EQ(Trace(), (std::vector<int64_t>{1, 2}));  // finished before put(3)
  EXPECT_TRUE(task->IsFinished());
  EXPECT_TRUE(Returned(task).m_slot == 0);
  // A null thrown into a running task ends it like any throw, without an
  // object.
  LFunctionObj* spin = Compile(kSpin, u"spin");
  LTaskObj* spinning = Task();
  EXPECT_FALSE(Begin(spinning, spin));
  EXPECT_FALSE(Proceed(spinning, 1));
  EXPECT_FALSE(Call(Method(u"throw"), {Object(spinning), LValue(LType(m_vm->GetObjectClass()), nullptr)}).exception);
  for (int32_t i = 0; i < 100 && !Proceed(spinning, 100); i++) {
  }
  EXPECT_TRUE(spinning->IsFinished());
  // Throwing into a task that is not running changes nothing it runs.
  LTaskObj* idle = Task();
  LPtr<LObject> thrown(m_context->NewString(u"late"));
  LPtr<LObject>::AddRef(thrown.Ptr());
  idle->Throw(thrown.Ptr());
  EXPECT_FALSE(Begin(idle, f));
  EXPECT_TRUE(Proceed(idle, -1));
  EXPECT_FALSE(idle->GetUnhandledException());
}

TEST_F(VantorTaskNatives, CloneOfARunningTaskIsIdle) {
  LFunctionObj* spin = Compile(kSpin, u"spin");
  LTaskObj* task = Task();
  LPtr<LObject> member(m_context->NewString(u"member"));
  LPtr<LObject>::AddRef(member.Ptr());
  LPtr<LObject>::Release(task->SetElementAs(u"name", member.Ptr()));
  EXPECT_FALSE(Begin(task, spin));
  EXPECT_FALSE(Proceed(task, 1));
  for (bool duplicate : {false, true}) {
    LPtr<LObject> made(duplicate ? task->DuplicateObject() : task->CloneObject());
    auto* copy = dynamic_cast<LTaskObj*>(made.Ptr());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->m_class, task->m_class);
    EXPECT_FALSE(copy->IsStarted() || copy->IsRunning() || copy->IsFinished());
    EXPECT_FALSE(copy->m_function);
    EXPECT_NE(copy->m_context.get(), task->m_context.get());
    EXPECT_EQ(copy->m_context->m_pVM, m_vm);
    LPtr<LObject> name(copy->GetElementAs(u"name"));
    EXPECT_EQ(TextOf(name.Ptr()), u"member");
    // Never begun: proceed reports it finished with a null result.
    EXPECT_TRUE(Proceed(copy, 10));
    EXPECT_TRUE(Returned(copy).IsNullObject());
  }
  EXPECT_TRUE(task->IsRunning());
  task->Abort();
  EXPECT_TRUE(task->IsFinished());
}

TEST_F(VantorTaskNatives, NeverBegunTasksFinishWithANullResult) {
  LTaskObj* task = Task();
  EXPECT_FALSE(task->IsFinished());
  EXPECT_TRUE(Proceed(task, 10));
  EXPECT_TRUE(CallBoolean(Method(u"isFinished"), {Object(task)}));
  EXPECT_TRUE(Returned(task).IsNullObject());
  EXPECT_FALSE(Call(Method(u"getUnhandledException"), {Object(task)}).value.m_object);
  LTaskObj* finished = Task();
  EXPECT_FALSE(Call(Method(u"finish"), {Object(finished)}).exception);
  EXPECT_TRUE(finished->IsFinished());
}

TEST_F(VantorTaskNatives, MissingReceiversAndFunctionsRaiseNullPointer) {
  LFunctionObj* f = Compile(u"long f() { return 1; }", u"f");
  LTaskObj* task = Task();
  LPtr<LObject> stranger(m_context->NewString(u"not a task"));
  const LValue null(LType(m_vm->GetTaskClass()), nullptr);
  const struct {
    const char16_t* name;
    size_t overload;
    std::vector<LValue> arguments;
  } cases[] = {
      {u"begin", 0, {null, Object(f)}},
      {u"begin", 0, {Object(stranger.Ptr()), Object(f)}},
      {u"begin", 0, {Object(task), LValue(LType(m_vm->GetFunctionClass()), nullptr)}},
      {u"begin", 0, {Object(task), Object(stranger.Ptr())}},
      {u"proceed", 0, {null, LValue(typeInt64, 0)}},
      {u"isFinished", 0, {null}},
      {u"waitFor", 0, {null}},
      {u"waitFor", 1, {Object(stranger.Ptr()), LValue(typeInt64, 0)}},
      {u"join", 0, {null}},
      {u"getReturned", 0, {null}},
      {u"getUnhandledException", 0, {null}},
      {u"finish", 0, {null}},
      {u"throw", 0, {null, Object(stranger.Ptr())}},
      {u"proceed", 0, {}},
  };
  for (const auto& k : cases) {
    LContext::CallResult result = Call(Method(k.name, k.overload), k.arguments);
    ASSERT_TRUE(result.exception) << LString(k.name).ToMultiByte();
    EXPECT_EQ(result.exception->m_class->m_name, u"NullPointerException");
    EXPECT_EQ(TextOf(result.exception.Ptr()), u"null ポインタを参照しています");
    m_context->ClearException();
  }
  EXPECT_FALSE(task->IsStarted());  // nothing changed
  // A thread's begin refuses the same way.
  LThreadObj* thread = Thread();
  LContext::CallResult result =
      Call(Method(u"begin", 0, true), {Object(thread), LValue(LType(m_vm->GetFunctionClass()), nullptr)});
  ASSERT_TRUE(result.exception);
  EXPECT_EQ(result.exception->m_class->m_name, u"NullPointerException");
  EXPECT_EQ(thread->m_thread, nullptr);
}

TEST_F(VantorTaskNatives, FunctionsFoundByName) {
  Compile(u"long add(long a, long b) { return a + b; }\nlong add(double a) { return 7; }", u"add");
  LTaskObj* task = Task();
  const LValue two[] = {LValue(typeInt64, 2), LValue(typeInt64, 40)};
  LContext::CallResult sum = task->SyncCallFunctionAs(nullptr, u"add", two, 2);
  EXPECT_FALSE(sum.exception);
  EXPECT_EQ(sum.value.m_slot, 42u);
  const LValue real[] = {LValue(typeFloat, 0)};
  EXPECT_EQ(task->SyncCallFunctionAs(nullptr, u"add", real, 1).value.m_slot, 7u);
  LContext::CallResult missing = task->SyncCallFunctionAs(nullptr, u"absent", nullptr, 0);
  ASSERT_TRUE(missing.exception);
  EXPECT_EQ(missing.exception->m_class->m_name, u"NullPointerException");
  EXPECT_EQ(TextOf(missing.exception.Ptr()), u"関数の実装が存在しません");
  EXPECT_TRUE(missing.value.IsNullObject());
  // Begun by name; a name without function finishes the task at once.
  EXPECT_FALSE(task->BeginFunctionAs(nullptr, u"add", two, 2));
  while (!task->ContinueCall(-1)) {
  }
  EXPECT_EQ(task->GetReturned(*m_context).m_slot, 42u);
  EXPECT_TRUE(task->BeginFunctionAs(nullptr, u"absent", two, 2));
  EXPECT_TRUE(task->IsFinished());
  LPtr<LObject> exception = task->GetUnhandledException();
  ASSERT_TRUE(exception);
  EXPECT_EQ(TextOf(exception.Ptr()), u"null ポインタを参照しています");
  // A method of the object's class, with the object first.
  LPtr<LFunctionObj> isFinished = task->FindFunctionAs(task, u"isFinished", nullptr, 0);
  ASSERT_TRUE(isFinished);
  EXPECT_EQ(isFinished->m_name, u"isFinished");
  EXPECT_FALSE(task->FindFunctionAs(task, u"absent", nullptr, 0));
  LContext::CallResult finished = task->SyncCallFunctionAs(task, u"isFinished", nullptr, 0);
  EXPECT_FALSE(finished.exception);
  EXPECT_TRUE(finished.value.AsBoolean());
}

TEST_F(VantorTaskNatives, SuspendAndLockHoldsATaskStill) {
  LFunctionObj* spin = Compile(kSpin, u"spin");
  LTaskObj* task = Task();
  EXPECT_FALSE(Begin(task, spin));
  std::atomic<bool> stop{false};
  std::thread driver([&] {
    while (!stop && !task->ContinueCall(-1)) {
    }
  });
  {
    LContext::Suspension still = task->SuspendAndLock();
    EXPECT_TRUE(still.Holds());
    EXPECT_TRUE(task->IsRunning());
    EXPECT_FALSE(task->IsFinished());
  }
  stop = true;
  task->Abort();
  driver.join();
  EXPECT_TRUE(task->IsFinished());
}

// A driver calling again the moment its slice ends never keeps a
// suspender out: while a suspender waits, at most the slice running when
// it asked and one a driver began as it asked end before it holds the
// task, and none begins while it holds it. Counted in the driver's slices.
// A suspender sharing one processor with the driver and yielding it to
// anyone (as on a machine whose every core is busy) wakes too late to
// catch the lock between two slices: a driver taking the lock straight
// back (the fault) kept it out for thousands of slices.
TEST_F(VantorTaskNatives, ASuspenderGetsInWhileADriverSpins) {
  LFunctionObj* spin = Compile(kSpin, u"spin");
  constexpr uint64_t kMostWhileAsked = 1000;  // ends the driver should it shut the suspender out
  constexpr int kAttempts = 50;
  const int cpu = platform::CurrentProcessor();
  for (const bool crowded : {true, false})
    for (const int64_t sliceMs : {int64_t(0), int64_t(1)}) {
      SCOPED_TRACE(testing::Message() << (crowded ? "one processor, " : "") << sliceMs << " ms slices");
      LTaskObj* task = Task();
      EXPECT_FALSE(Begin(task, spin));
      const LContext& context = *task->m_context;
      std::atomic<bool> stop{false};
      std::atomic<uint64_t> slices{0}, endedWhileAsked{0};
      std::thread driver([&] {
        if (crowded && cpu >= 0) platform::KeepThreadOnProcessor(cpu);
        while (!stop && endedWhileAsked < kMostWhileAsked && !task->ContinueCall(sliceMs)) {
          slices++;
          if (context.m_suspendersWaiting.load() > 0) endedWhileAsked++;
        }
      });
      std::thread suspender([&] {
        if (crowded && cpu >= 0) {
          platform::KeepThreadOnProcessor(cpu);
          platform::RunCurrentThreadWhenIdle();
        }
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
          LContext::Suspension still = task->SuspendAndLock();
          const uint64_t granted = slices;
          // Held: a nested suspension on the holder's own thread is at once.
          LContext::Suspension again = task->SuspendAndLock();
          EXPECT_TRUE(again.Holds());
          again.Release();
          // Only the count of the slice that ended as the lock changed
          // hands may still move.
          EXPECT_LE(slices.load(), granted + 1);
          EXPECT_TRUE(task->IsRunning());
        }
      });
      suspender.join();
      EXPECT_LE(endedWhileAsked.load(), uint64_t{2 * kAttempts});
      stop = true;
      task->Abort();
      driver.join();
      EXPECT_TRUE(task->IsFinished());
    }
}

// ---- threads ----

TEST_F(VantorTaskNatives, ThreadBeginWithANativeFinishesWithoutAThread) {
  Compile(u"long unused() { return 0; }", u"unused");  // declares put
  LThreadObj* thread = Thread();
  LFunctionObj* native = Global(u"put");
  ASSERT_NE(native, nullptr);
  EXPECT_TRUE(Begin(thread, native, true));
  EXPECT_TRUE(thread->IsFinished());
  EXPECT_EQ(thread->m_thread, nullptr);
  EXPECT_EQ(m_vm->m_firstThread, nullptr);
}

TEST_F(VantorTaskNatives, ThreadSeesItselfAndJoinWaitsForIt) {
  LFunctionObj* f = Compile(u"long f() { seeThread(); seeTask(); sleep(30); put(2); return 9; }", u"f");
  LThreadObj* thread = Thread();
  EXPECT_FALSE(Begin(thread, f, true));
  EXPECT_NE(thread->m_thread, nullptr);
  EXPECT_TRUE(CallBoolean(Method(u"join"), {Object(thread)}));
  EXPECT_EQ(Trace(), std::vector<int64_t>{2});
  EXPECT_EQ(SeenNow(), (std::vector<LObject*>{thread, thread}));
  EXPECT_EQ(Call(Method(u"getReturned", 0, true), {Object(thread)}).value.m_slot, 9u);
  EXPECT_EQ(m_vm->m_firstThread, nullptr);
  m_vm->TerminateAllThreads();  // the procedure has let its reference go
  EXPECT_EQ(thread->m_refCount.load(), 1);
  // Ended: it begins again (the earlier OS thread joined first).
  EXPECT_FALSE(Begin(thread, f, true));
  EXPECT_TRUE(thread->WaitUntilFinished(-1));
  EXPECT_EQ(Trace(), (std::vector<int64_t>{2, 2}));
}

TEST_F(VantorTaskNatives, SleepLastsItsLengthAndFinishCutsItShort) {
  LFunctionObj* g = Compile(u"long f() { reach(1); sleep(1000); reach(2); return 1; }\n"
                            u"long g() { reach(1); sleep(100000); reach(2); return 1; }",
                            u"g");
  LThreadObj* sleeper = Thread();
  int64_t start = NowMs();
  EXPECT_FALSE(Begin(sleeper, Global(u"f"), true));
  EXPECT_TRUE(sleeper->WaitUntilFinished(-1));
  EXPECT_GE(NowMs() - start, 990);
  EXPECT_EQ(g_reached.load(), 2);
  // A long sleep wakes every 10 ms, so finish from another thread ends it
  // at the next wake.
  g_reached = 0;
  LThreadObj* thread = Thread();
  EXPECT_FALSE(Begin(thread, g, true));
  while (g_reached.load() != 1) std::this_thread::yield();
  for (start = NowMs(); NowMs() - start < 20;) std::this_thread::yield();  // asleep by now
  // The sleep lasts 100 s: the thread ends without it running out.
  const uint64_t runOut = LThreadObj::SleepsRunOutForTests();
  std::thread finisher([&] { thread->Abort(); });
  EXPECT_TRUE(thread->WaitUntilFinished(-1));
  finisher.join();
  EXPECT_EQ(LThreadObj::SleepsRunOutForTests(), runOut);
  EXPECT_EQ(g_reached.load(), 1);
}

TEST_F(VantorTaskNatives, WaitForOnARunningThreadTimesOut) {
  // The thread sleeps 100 s: a wait for it, not for its time, would last.
  LFunctionObj* f = Compile(u"long f() { sleep(100000); return 1; }", u"f");
  LThreadObj* thread = Thread();
  EXPECT_FALSE(Begin(thread, f, true));
  const int64_t start = NowMs();
  EXPECT_FALSE(CallBoolean(Method(u"waitFor", 1), {Object(thread), LValue(typeInt64, 50)}));
  // Timed out (false) with the thread still sleeping: it did not wait for it.
  EXPECT_GE(NowMs() - start, 45);
  EXPECT_FALSE(thread->IsFinished());
  thread->Abort();
  EXPECT_TRUE(CallBoolean(Method(u"waitFor"), {Object(thread)}));
}

// On a machine of its own: releasing it frees its classes under the
// fixture's objects.
TEST(VantorThreadRelease, ReleasingTheMachineFinishesItsRunningThreads) {
  const int64_t live = Object::LiveBlocks();
  auto* machine = new LVirtualMachine();
  machine->Initialize();
  {
    LPtr<LFunctionObj> sleep(new LFunctionObj(machine->GetFunctionClass(), std::make_shared<LPrototype>()));
    sleep->SetNativeEntry(LThreadObj::method_sleep, 0);
    VantorTest::CodeBuilder endless;
    auto loop = endless.NewLabel();
    endless.Bind(loop);
    endless.Jump(loop);
    LPtr<LFunctionObj> spin(VantorTest::MakeScriptFunction(machine, endless.Finish()));
    const LValue length(typeInt64, 100000);
    for (LFunctionObj* function : {sleep.Ptr(), spin.Ptr(), sleep.Ptr()}) {
      LPtr<LThreadObj> thread(machine->NewThread());
      EXPECT_FALSE(thread->IsFinished());
      EXPECT_EQ(thread->StartThread(function, &length, function == spin.Ptr() ? 0 : 1),
                LThreadObj::StartResult::started);
    }
  }
  // Only the list and the procedures hold the threads now.
  int32_t listed = 0;
  for (LThreadObj* thread = machine->m_firstThread; thread; thread = thread->m_nextThread) listed++;
  EXPECT_EQ(listed, 3);
  // The sleeps last 100 s: the release finishes them before they run out.
  const uint64_t runOut = LThreadObj::SleepsRunOutForTests();
  machine->Release();
  EXPECT_EQ(LThreadObj::SleepsRunOutForTests(), runOut);
  EXPECT_EQ(machine->m_firstThread, nullptr);
  EXPECT_EQ(machine->m_threadProcedures, 0);
  LPtr<LVirtualMachine>::Release(machine);
  EXPECT_EQ(Object::LiveBlocks(), live);
}

TEST_F(VantorTaskNatives, ARunningThreadOutlivesItsLastScriptReference) {
  LFunctionObj* f = Compile(u"long f() { reach(1); sleep(30); reach(2); return 1; }", u"f");
  for (int32_t round = 0; round < 4; round++) {
    g_reached = 0;
    LPtr<LThreadObj> thread(m_vm->NewThread());
    EXPECT_FALSE(Begin(thread.Ptr(), f, true));
    while (g_reached.load() == 0) std::this_thread::yield();
    thread.Reset();  // the list and the procedure hold it now
    while (g_reached.load() != 2) std::this_thread::yield();
    // The procedure drops the last reference on its own thread.
    m_vm->TerminateAllThreads();
    EXPECT_EQ(m_vm->m_threadProcedures, 0);
  }
}

TEST_F(VantorTaskNatives, SecondBeginWhileRunningIsRefused) {
  // The first function runs until the test lets it go, however loaded the
  // machine is.
  LFunctionObj* f = Compile(u"long f() { reach(1); while (held() != 0) { sleep(5); } put(1); return 3; }\n"
                            u"long g() { put(2); return 4; }",
                            u"f");
  g_held = 1;
  LThreadObj* thread = Thread();
  EXPECT_FALSE(Begin(thread, f, true));
  while (g_reached.load() == 0) std::this_thread::yield();
  std::thread* first = thread->m_thread.get();
  EXPECT_FALSE(Begin(thread, Global(u"g"), true));
  EXPECT_EQ(thread->m_thread.get(), first);
  // A Task.begin on the running thread is refused as well.
  EXPECT_FALSE(Begin(thread, Global(u"g")));
  EXPECT_FALSE(thread->IsFinished());
  g_held = 0;
  EXPECT_TRUE(thread->WaitUntilFinished(-1));
  EXPECT_EQ(Trace(), std::vector<int64_t>{1});
  EXPECT_EQ(Call(Method(u"getReturned", 0, true), {Object(thread)}).value.m_slot, 3u);
}

TEST_F(VantorTaskNatives, ThreadsBegunTogetherFromManyThreadsStartOnce) {
  // The callers start at one moment and the call outlasts them (an ended
  // call may be started again: a caller a loaded machine held back for
  // the call's whole length would rightly start it a second time).
  LFunctionObj* f = Compile(u"long f() { sleep(300); put(1); return 1; }", u"f");
  LThreadObj* thread = Thread();
  std::atomic<int32_t> started{0}, ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (int32_t i = 0; i < 4; i++)
    callers.emplace_back([&] {
      ready++;
      while (!go.load()) std::this_thread::yield();
      if (thread->Start(f)) started++;
    });
  while (ready.load() < 4) std::this_thread::yield();
  go = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_TRUE(thread->WaitUntilFinished(-1));
  m_vm->TerminateAllThreads();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(Trace(), std::vector<int64_t>{1});
}

// The task-end notice: told once when a call ends (a task proceeded here, a
// thread on its own OS thread), before the task reads as finished, and
// again when the object goes; a task of a call that never ended is told
// only when it goes. (A thread's object may go on its own OS thread
// later, so only its end is counted.)
struct EndNotice {
  LTaskObj* task;
  bool finished;
  std::thread::id thread;
};
std::mutex g_noticeMutex;
std::vector<EndNotice> g_notices;
void NoteEnd(LTaskObj* task) {
  std::lock_guard<std::mutex> lock(g_noticeMutex);
  g_notices.push_back({task, task->IsFinished(), std::this_thread::get_id()});
}
std::vector<EndNotice> NoticesOf(LTaskObj* task) {
  std::lock_guard<std::mutex> lock(g_noticeMutex);
  std::vector<EndNotice> of;
  for (const EndNotice& notice : g_notices)
    if (notice.task == task) of.push_back(notice);
  return of;
}

TEST_F(VantorTaskNatives, TheTaskEndNoticeHearsEveryEndAndDestruction) {
  struct Installed {
    LTaskEndNotice saved = LTaskObj::SetTaskEndNotice(NoteEnd);
    ~Installed() { LTaskObj::SetTaskEndNotice(saved); }
  } installed;
  {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    g_notices.clear();
  }
  LFunctionObj* five = Compile(std::u16string(kSpin) + u"long five() { return 5; }\n", u"five");
  LFunctionObj* spin = Global(u"spin");
  ASSERT_NE(spin, nullptr);
  LTaskObj* task = Task();
  task->BeginCall(five);
  while (!task->ContinueCall(-1)) {
  }
  LThreadObj* thread = Thread();
  ASSERT_TRUE(thread->Start(five));
  ASSERT_TRUE(thread->WaitUntilFinished(5000));
  LTaskObj* spinner = Task();
  spinner->BeginCall(spin);
  EXPECT_FALSE(spinner->ContinueCall(1));
  const std::thread::id self = std::this_thread::get_id();
  std::vector<EndNotice> ofTask = NoticesOf(task);
  ASSERT_EQ(ofTask.size(), 1u);
  EXPECT_FALSE(ofTask[0].finished);
  EXPECT_EQ(ofTask[0].thread, self);
  std::vector<EndNotice> ofThread = NoticesOf(thread);
  ASSERT_EQ(ofThread.size(), 1u);
  EXPECT_FALSE(ofThread[0].finished);
  EXPECT_NE(ofThread[0].thread, self);
  EXPECT_TRUE(NoticesOf(spinner).empty());
  m_tasks.clear();
  EXPECT_EQ(NoticesOf(task).size(), 2u);
  EXPECT_EQ(NoticesOf(spinner).size(), 1u);
}

}  // namespace
}  // namespace VantorCompilerTest
