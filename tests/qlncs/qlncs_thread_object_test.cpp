// Thread objects: procedure phases on system threads and frame by frame,
// the local storage natives, stack growth and its limits, abort and
// suspension.
#include "common/qlncs/qlncs_thread_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "common/qlncs/zcs_mirel2_instructions.h"
#include "common/qlncs/zcs_mirel2_processor.h"
#include "platform/clock.h"
#include "support/heap_balance.h"
#include "tests/qlncs/processor_test_support.h"
#include "tests/qlncs/vm_test_support.h"
#include "support/eventually.h"

namespace qlncs_thread_object_test {

using namespace vm_test;
using ZCSMirel2::MakeAddress;
using ZCSMirel2::ThreadObject;

constexpr char16_t kOverflowText[] = u"スタックオーバーフローが発生しました";

// A load-immediate handler that counts its runs.
std::atomic<int> g_countedLoadImmediates{0};
void CountedLoadImmediate(ZCSMirel2Processor::Context* c) {
  ++g_countedLoadImmediates;
  ZCSMirel2Processor::g_handlers[0x9B](c);
}

// System calls of the test programs: 1 sleeps one frame, 2 records r1,
// 3 raises "boom", 4 waits without limit on the caller's own thread object
// through the Wait native and records its code.
class ThreadVM : public TestVM {
 public:
  const char16_t* CallNakedFunction(Context* context, uint32_t number, uint64_t*) override {
    if (number == 1) context->SleepFrames(1);
    if (number == 2) {
      std::lock_guard<std::mutex> hold(mutex);
      calls.push_back(context->m_registers[1]);
    }
    if (number == 3) return u"boom";
    if (number == 5) {
      // Takes and releases the world lock, as a system call that registers
      // or releases an object does.
      ZCSMirel2Processor::AutoLockAllContexts world;
    }
    if (number == 7) {
      // Replaces the handler of an opcode the loop runs inline, as a tracing
      // tool may between two instructions of a run (no world lock).
      context->m_handlers[0x9B] = CountedLoadImmediate;
    }
    if (number == 8) {
      // The same under a world lock, as another thread would.
      ZCSMirel2Processor::AutoLockAllContexts world;
      context->m_handlers[0x9B] = CountedLoadImmediate;
    }
    if (number == 9) {
      std::thread other([context] {
        ZCSMirel2Processor::AutoLockAllContexts world;
        context->m_handlers[0x9B] = CountedLoadImmediate;
      });
      other.join();
    }
    if (number == 6 && nestedEntry) {
      // A host call of a function in another code block on the same
      // context, between two instructions of the outer run.
      const uint64_t saved = context->m_registers[1];
      const uint64_t ip = context->GetIP();
      if (const char16_t* text = static_cast<ZCSMirel2::ThreadObject*>(context)->CallFunction(nestedEntry, nullptr, 0))
        return text;
      context->m_registers[1] = saved;
      context->SetIP(ip);
    }
    if (number == 4) {
      platform::Sleep(50);  // lets the starter finish storing the thread handle
      uint64_t args[2] = {MakeAddress(static_cast<ZCSMirel2::Object*>(context->m_pOwner)->m_handle, 0),
                          ~uint64_t{0}};
      if (const char16_t* text = zcs_nakedcall_MSystem_Thread_Wait(context, args)) return text;
      std::lock_guard<std::mutex> hold(mutex);
      calls.push_back(context->m_registers[REG_ACC]);
    }
    return nullptr;
  }
  uint32_t WaitForContext(Context*, MSystem::SSynchronismInterface* wait, int64_t timeoutMs) override {
    return static_cast<uint32_t>(wait->Wait(timeoutMs));
  }
  void ReportException(Context*, const char16_t* message) override {
    std::lock_guard<std::mutex> hold(mutex);
    reported.push_back(message);
  }
  std::vector<uint64_t> Calls() {
    std::lock_guard<std::mutex> hold(mutex);
    return calls;
  }
  std::vector<std::u16string> Reported() {
    std::lock_guard<std::mutex> hold(mutex);
    return reported;
  }
  std::mutex mutex;
  uint64_t nestedEntry = 0;
  std::vector<uint64_t> calls;
  std::vector<std::u16string> reported;
};

// move r1 = mark; syscall 2
void Mark(CodeWriter& c, uint64_t mark) { c.B({0x9B, 1}).Q(mark).B({0xD6}).D(2); }

class ThreadObjectTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    vm = new ThreadVM;
    code = new ZCSMirel2::BufferObject;
    data = new ZCSMirel2::BufferObject;
    data->Allocate(256, 0);
    std::memset(data->GetBuffer(), 0, 256);
    codeSegment = ZCSMirel2::SegmentOf(vm->RegisterObject(code, ZCSMirel2::kKindLocal));
    dataSegment = ZCSMirel2::SegmentOf(vm->RegisterObject(data, ZCSMirel2::kKindLocal));
    caller = new ThreadObject;
    caller->Attach(vm);
  }
  void TearDown() override {
    delete vm;  // closes and deletes every registered object
    HeapBalancedTest::TearDown();
  }


 public:
  // Functions at known offsets; returns the offset of each.
  uint32_t Add(CodeWriter& c, const CodeWriter& function) {
    const uint32_t at = c.Size();
    for (uint8_t b : function.Bytes()) c.B({b});
    return at;
  }
  void Load(const CodeWriter& c) {
    code->Allocate(c.Size(), 0);
    std::memcpy(code->GetBuffer(), c.Bytes().data(), c.Size());
  }

 protected:
  uint64_t Entry(uint32_t offset) const { return MakeAddress(codeSegment, offset); }
  // A procedure object at data offset 0: its table at 8 (body, first, last).
  uint64_t Procedure(uint32_t body, uint32_t first, uint32_t last) {
    const uint64_t words[4] = {MakeAddress(dataSegment, 8), Entry(body), Entry(first), Entry(last)};
    std::memcpy(data->GetBuffer(), words, sizeof words);
    return MakeAddress(dataSegment, 0);
  }
  // A registered, unattached thread object.
  ThreadObject* NewThread() {
    ThreadObject* t = ZCSMirel2::NewThreadObject();
    vm->RegisterObject(t, ZCSMirel2::kKindContext);
    return t;
  }

  ThreadVM* vm = nullptr;
  ZCSMirel2::BufferObject* code = nullptr;
  ZCSMirel2::BufferObject* data = nullptr;
  uint32_t codeSegment = 0;
  uint32_t dataSegment = 0;
  ThreadObject* caller = nullptr;
};

// Standard functions: first marks 1, body marks 10, last marks 2.
struct Program {
  uint32_t first, body, last, thrower, sleeper, spinner, recurse, selfWaiter;
};

Program Build(ThreadObjectTest* test, CodeWriter& c) {
  Program p{};
  CodeWriter f;
  Mark(f, 1);
  f.B({0xD8});
  p.first = test->Add(c, f);
  CodeWriter b;
  Mark(b, 10);
  b.B({0xD8});
  p.body = test->Add(c, b);
  CodeWriter l;
  Mark(l, 2);
  l.B({0xD8});
  p.last = test->Add(c, l);
  p.thrower = test->Add(c, CodeWriter().B({0xD6}).D(3).B({0xD8}));
  // body that sleeps twice between two marks
  CodeWriter s;
  Mark(s, 10);
  s.B({0xD6}).D(1).B({0xD6}).D(1);
  Mark(s, 11);
  s.B({0xD8});
  p.sleeper = test->Add(c, s);
  // add r1, r1, 1; jump back
  p.spinner = test->Add(c, CodeWriter().B({0x98, 2, 2}).D(1).B({0xD0}).D(static_cast<uint32_t>(-12)));
  p.selfWaiter = test->Add(c, CodeWriter().B({0xD6}).D(4).B({0xD8}));
  // push r1; call self
  const uint32_t at = c.Size();
  p.recurse = test->Add(c, CodeWriter().B({0xDC, 1, 0xD4}).D(at));
  return p;
}

TEST_F(ThreadObjectTest, ClassNamesAndCastsAnswerEveryPart) {
  ThreadObject* t = NewThread();
  EXPECT_STREQ(t->GetClassName(), "ZCSMirel2::ThreadObject");
  EXPECT_EQ(std::u16string(t->GetTypeName()), u"MSystem::Thread");
  ZCSMirel2::Object* object = t;
  for (const ZSLRuntimeClass* rc : {&ZCSMirel2::Object::m_RuntimeClass, &ZCSMirel2::Buffer::m_RuntimeClass,
                                    &ZCSMirel2Processor::ContextShell::m_RuntimeClass,
                                    &MSystem::SSynchronismInterface::m_RuntimeClass, &ThreadObject::m_RuntimeClass})
    EXPECT_TRUE(object->IsKindOf(rc)) << rc->m_pszClassName;
  EXPECT_EQ(object->DynamicCast(&ZCSMirel2::Buffer::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<ZCSMirel2::Buffer*>(t)));
  EXPECT_EQ(object->DynamicCast(&ZCSMirel2Processor::ContextShell::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<ZCSMirel2Processor::ContextShell*>(t)));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(static_cast<Context*>(t)) % 16, 0u);
  EXPECT_EQ(t->m_handle >> 24, ZCSMirel2::kSegmentContextObject);
}

TEST_F(ThreadObjectTest, SystemThreadRunsFirstBodyLastThenStops) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  ASSERT_EQ(t->BeginThread(caller, Procedure(p.body, p.first, p.last)), 0u);
  EXPECT_EQ(caller->m_registers[REG_ACC], 0u);
  EXPECT_EQ(t->Wait(5000), 0);
  EXPECT_EQ(vm->Calls(), (std::vector<uint64_t>{1, 10, 2}));
  EXPECT_FALSE(t->IsRunning());
  EXPECT_EQ(t->GetPhase(), 0u);
}

TEST_F(ThreadObjectTest, FailingFirstFunctionIsReportedAndSkipsTheRest) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  t->BeginThread(caller, Procedure(p.body, p.thrower, p.last));
  EXPECT_EQ(t->Wait(5000), 0);
  EXPECT_TRUE(vm->Calls().empty());
  EXPECT_EQ(vm->Reported(), (std::vector<std::u16string>{u"boom"}));
  EXPECT_FALSE(t->IsRunning());
}

TEST_F(ThreadObjectTest, FrameThreadWithoutSleepEndsAtOnce) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  EXPECT_EQ(t->BeginFrameThread(caller, Procedure(p.body, p.first, p.last), 256), nullptr);
  EXPECT_EQ(caller->m_registers[REG_ACC], 0u);
  EXPECT_EQ(vm->Calls(), (std::vector<uint64_t>{1, 10, 2}));
  EXPECT_FALSE(t->IsRunning());
  EXPECT_EQ(t->GetProcedure(), 0u);
}

TEST_F(ThreadObjectTest, SleepingFrameThreadGoesOnFrameByFrame) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  EXPECT_EQ(t->BeginFrameThread(caller, Procedure(p.sleeper, p.first, p.last), 0), nullptr);
  EXPECT_EQ(caller->m_registers[REG_ACC], 5u);
  EXPECT_EQ(vm->Calls(), (std::vector<uint64_t>{1, 10}));
  EXPECT_FALSE(t->IsRunning());
  int frames = 0;
  while (caller->m_registers[REG_ACC] == 5 && frames < 10) {
    ASSERT_EQ(t->ContinueFrameThread(caller), nullptr);
    ++frames;
  }
  EXPECT_EQ(caller->m_registers[REG_ACC], 0u);
  EXPECT_GE(frames, 2);
  EXPECT_EQ(vm->Calls(), (std::vector<uint64_t>{1, 10, 11, 2}));
  // Without a procedure it leaves acc alone.
  caller->m_registers[REG_ACC] = 77;
  EXPECT_EQ(t->ContinueFrameThread(caller), nullptr);
  EXPECT_EQ(caller->m_registers[REG_ACC], 77u);
}

TEST_F(ThreadObjectTest, FrameStackSizesBeyondTheRangeChangeNothing) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  for (uint32_t size : {0xFFFFFFF8u, 0x01000001u}) {
    caller->m_registers[REG_ACC] = 9;
    const char16_t* text = t->BeginFrameThread(caller, Procedure(p.body, p.first, p.last), size);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), kOverflowText);
    EXPECT_EQ(caller->m_registers[REG_ACC], 9u);
    EXPECT_EQ(t->GetLength(), 0u);
    EXPECT_TRUE(vm->Calls().empty());
  }
}

TEST_F(ThreadObjectTest, OwnThreadCannotRestartItself) {
  caller->m_registers[REG_ACC] = 0;
  caller->BeginThread(caller, 0);
  EXPECT_EQ(caller->m_registers[REG_ACC], 1u);
  const char16_t* text = caller->BeginFrameThread(caller, 0, 64);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"invalid this pointer at Thread::BeginFrameThread");
  EXPECT_FALSE(caller->HasSystemThread());
}

TEST_F(ThreadObjectTest, SpinningThreadIsAbortedWithinAboutASecond) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  t->BeginThread(caller, Procedure(p.spinner, p.first, p.last));
  EXPECT_EQ(t->Wait(50), 4);
  EXPECT_TRUE(t->IsRunning());
  // About a second; bounded at ten times that for a loaded machine.
  const uint64_t start = platform::TickCount64();
  t->Terminate();
  EXPECT_LT(platform::TickCount64() - start, 10000u);
  EXPECT_FALSE(t->IsRunning());
  // The abort skipped the last function.
  EXPECT_EQ(vm->Calls(), (std::vector<uint64_t>{1}));
}

// A thread that waits for itself without a limit would never end, and
// neither would a Terminate or shut-down that waits for it.
TEST_F(ThreadObjectTest, WaitingOnItsOwnThreadReturnsATimeOutAtOnce) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  t->BeginThread(caller, Procedure(p.selfWaiter, p.first, p.last));
  ASSERT_EQ(t->Wait(5000), 0);
  EXPECT_EQ(vm->Calls(), (std::vector<uint64_t>{1, 4, 2}));
}

TEST_F(ThreadObjectTest, SuspendParksTheThreadAndSavingLetsItGoOn) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  t->BeginThread(caller, Procedure(p.spinner, p.first, p.last));
  test_support::Eventually("the spinner to run", [&] { return t->GetPhase() == 2; });
  ASSERT_EQ(t->GetPhase(), 2u);
  t->Suspend(vm, caller);
  EXPECT_EQ(t->m_runState.load(), RUN_STATE_SUSPENDED);
  EXPECT_EQ(t->GetSavedState(), RUN_STATE_RUNNING);
  const uint64_t parked = t->m_registers[2];
  platform::Sleep(20);
  EXPECT_EQ(t->m_registers[2], parked);
  VectorWriter writer;
  EXPECT_EQ(t->SaveState(writer, vm, caller), 0u);
  test_support::Eventually("the counter to move again", [&] { return t->m_registers[2] != parked; });
  EXPECT_NE(t->m_registers[2], parked);
  t->Terminate();
}

TEST_F(ThreadObjectTest, StorageNativesWorkOnTheCallersOwnTable) {
  // A name at the last two bytes of its block: read there, not beyond.
  auto* names = new ZCSMirel2::BufferObject;
  names->Allocate(8, 0);
  const char16_t text[4] = {u'a', 0, u'x', u'y'};
  std::memcpy(names->GetBuffer(), text, 8);
  const uint32_t seg = ZCSMirel2::SegmentOf(vm->RegisterObject(names, ZCSMirel2::kKindLocal));
  uint64_t args[2] = {MakeAddress(seg, 0), 5};
  EXPECT_EQ(zcs_nakedcall_MSystem_Thread_SetLocalStorageAs(caller, args), nullptr);
  EXPECT_EQ(caller->m_registers[REG_ACC], 0u);
  args[1] = 6;
  zcs_nakedcall_MSystem_Thread_SetLocalStorageAs(caller, args);
  EXPECT_EQ(caller->m_registers[REG_ACC], 5u);
  args[0] = MakeAddress(seg, 6);  // "y" unterminated, at the block's end
  args[1] = 8;
  zcs_nakedcall_MSystem_Thread_SetLocalStorageAs(caller, args);
  EXPECT_EQ(caller->FindStorage(u"y") ? *caller->FindStorage(u"y") : 0, 8u);
  args[0] = MakeAddress(seg, 0);
  zcs_nakedcall_MSystem_Thread_GetLocalStorageAs(caller, args);
  EXPECT_EQ(caller->m_registers[REG_ACC], 6u);
  // Another thread object has its own table.
  ThreadObject* other = NewThread();
  other->Attach(vm);
  zcs_nakedcall_MSystem_Thread_GetLocalStorageAs(other, args);
  EXPECT_EQ(other->m_registers[REG_ACC], 0u);
  // Outside every block: an empty name.
  args[0] = MakeAddress(seg, 8);
  zcs_nakedcall_MSystem_Thread_GetLocalStorageAs(caller, args);
  EXPECT_EQ(caller->m_registers[REG_ACC], 0u);
}

TEST_F(ThreadObjectTest, InstanceNativesRefuseOtherObjects) {
  uint64_t args[3] = {MakeAddress(dataSegment, 0), 0, 0};
  using Native = const char16_t* (*)(Context*, uint64_t*);
  const std::pair<Native, const char16_t*> rows[] = {
      {zcs_nakedcall_MSystem_Thread_IsRunning, u"invalid this pointer at Thread::IsRunning"},
      {zcs_nakedcall_MSystem_Thread_Wait, u"invalid this pointer at Thread::Wait"},
      {zcs_nakedcall_MSystem_Thread_BeginThread, u"invalid this pointer at Thread::BeginThread"},
      {zcs_nakedcall_MSystem_Thread_BeginFrameThread, u"invalid this pointer at Thread::BeginFrameThread"},
      {zcs_nakedcall_MSystem_Thread_ContinueFrameThread, u"invalid this pointer at Thread::ContinueFrameThread"},
      {zcs_nakedcall_MSystem_Thread_ThrowException, u"invalid this pointer at Thread::ThrowException"},
  };
  for (const auto& [native, text] : rows) {
    const char16_t* got = native(caller, args);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::u16string(got), text);
  }
  // The caller itself is a thread: current thread and its procedure.
  zcs_nakedcall_MSystem_Thread_GetCurrentThread(caller, args);
  EXPECT_EQ(caller->m_registers[REG_ACC], MakeAddress(caller->m_handle, 0));
  args[0] = MakeAddress(caller->m_handle, 0);
  zcs_nakedcall_MSystem_Thread_IsRunning(caller, args);
  EXPECT_EQ(caller->m_registers[REG_ACC], 0u);
}

TEST_F(ThreadObjectTest, StackGrownFromEmptyKeepsEveryValue) {
  ThreadObject* t = NewThread();
  t->Attach(vm);
  std::vector<uint64_t> first(300), second(300);
  for (uint64_t i = 0; i < 300; ++i) first[i] = 1000 + i, second[i] = 5000 + i;
  ASSERT_EQ(t->PushValues(first.data(), 300), nullptr);
  EXPECT_EQ(t->GetLength(), 4096u);
  const uint32_t firstAt = ZCSMirel2::OffsetOf(t->m_registers[REG_SP]);
  ASSERT_EQ(t->PushValues(second.data(), 300), nullptr);
  EXPECT_EQ(t->GetLength(), 8192u);
  const uint32_t secondAt = ZCSMirel2::OffsetOf(t->m_registers[REG_SP]);
  for (uint32_t i = 0; i < 300; ++i) {
    uint64_t v;
    std::memcpy(&v, t->TranslateLocked(firstAt + 8 * i, t->m_handle, 8), 8);
    EXPECT_EQ(v, first[i]);
    std::memcpy(&v, t->TranslateLocked(secondAt + 8 * i, t->m_handle, 8), 8);
    EXPECT_EQ(v, second[i]);
  }
}

// The part a growth adds below the moved stack holds zeros: neither host
// bytes nor the old copy of the values that moved up.
TEST_F(ThreadObjectTest, StackGrowthAddsOnlyZeros) {
  ThreadObject* t = NewThread();
  t->Attach(vm);
  std::vector<uint64_t> values(300, 0xA5A5A5A5A5A5A5A5ull);
  ASSERT_EQ(t->PushValues(values.data(), 300), nullptr);
  ASSERT_EQ(t->PushValues(values.data(), 300), nullptr);
  ASSERT_EQ(t->GetLength(), 8192u);
  const uint32_t at = ZCSMirel2::OffsetOf(t->m_registers[REG_SP]);
  const uint8_t* low = static_cast<const uint8_t*>(t->TranslateLocked(t->GetBase(), t->m_handle, at - t->GetBase()));
  ASSERT_NE(low, nullptr);
  for (uint32_t i = 0; i < at - t->GetBase(); ++i) ASSERT_EQ(low[i], 0) << i;
}

// Stack sizes of the machine the growth starts from.
class SizedVM : public ThreadVM {
 public:
  uint32_t GetStackSize() override { return size; }
  uint32_t size = 0;
};

TEST_F(ThreadObjectTest, GrowthStartsAtLeastAt4096AndNeverPasses16MiB) {
  for (uint32_t size : {0u, 5000u}) {
    SizedVM sized;
    sized.size = size;
    ThreadObject* t = ZCSMirel2::NewThreadObject();
    t->Attach(&sized);
    const uint64_t one = 1;
    ASSERT_EQ(t->PushValues(&one, 1), nullptr);
    EXPECT_EQ(t->GetLength(), size < 4096 ? 4096u : size);
    // Doubling 5000 passes 16 MiB: capped there.
    std::vector<uint64_t> many(0x1000000 / 8 - 8, 7);
    ASSERT_EQ(t->PushValues(many.data(), static_cast<uint32_t>(many.size())), nullptr);
    EXPECT_EQ(t->GetLength(), 0x01000000u);
    EXPECT_EQ(t->GetBase(), 0u);
    ASSERT_NE(t->PushValues(many.data(), 64), nullptr);
    EXPECT_EQ(t->GetLength(), 0x01000000u);
  }
}

TEST_F(ThreadObjectTest, DeepRecursionEndsInStackOverflow) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  t->Attach(vm);
  const char16_t* text = t->CallFunction(Entry(p.recurse), nullptr, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(t->GetLength(), 0x01000000u);
  ASSERT_EQ(vm->Reported().size(), 1u);
}

// A run's system calls go on with what the run's preparation read (the
// code block, the address cache, the stack record), unless one released a
// world lock, flushed the cache or ran this context in another block; each
// row counts the preparations (cache flushes) of one call and the marks.
TEST_F(ThreadObjectTest, SystemCallsKeepTheRunsPreparationUntilTheWorldOrTheCodeChanges) {
  // The nested function, in a block of its own: marks 7 and returns.
  auto* other = new ZCSMirel2::BufferObject;
  CodeWriter n;
  Mark(n, 7);
  n.B({0xD8});
  other->Allocate(n.Size(), 0);
  std::memcpy(other->GetBuffer(), n.Bytes().data(), n.Size());
  vm->nestedEntry = MakeAddress(ZCSMirel2::SegmentOf(vm->RegisterObject(other, ZCSMirel2::kKindLocal)), 0);

  struct Row {
    const char* name;
    uint32_t between;  // the system call between the marks (0: none)
    uint32_t flushes;  // preparations of the whole call
    std::vector<uint64_t> marks;
  };
  const Row rows[] = {
      {"plain system calls", 0, 1, {1, 2, 3, 4}},
      {"a world lock each time", 5, 4, {1, 2, 3, 4}},
      // The nested run's own preparation, and the outer one's again after it.
      {"a nested run in another block", 6, 7, {1, 7, 2, 7, 3, 7, 4}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CodeWriter c;
    CodeWriter f;
    for (uint64_t mark = 1; mark <= 4; ++mark) {
      Mark(f, mark);
      if (row.between && mark < 4) f.B({0xD6}).D(row.between);
    }
    f.B({0xD8});
    const uint32_t at = Add(c, f);
    Load(c);
    // The first call grows the empty stack (a flush of its own).
    EXPECT_EQ(caller->CallFunction(Entry(at), nullptr, 0), nullptr);
    vm->calls.clear();
    const uint32_t before = caller->m_countCacheFlushes;
    EXPECT_EQ(caller->CallFunction(Entry(at), nullptr, 0), nullptr);
    EXPECT_EQ(caller->m_countCacheFlushes - before, row.flushes);
    EXPECT_EQ(vm->Calls(), row.marks);
  }
}

// A handler entry replaced in the middle of a run under a world lock (by
// another thread, or by the run's own system call) is called from the next
// instruction on; one that a nested run's system call replaces, from the
// outer run's next instruction after it.
TEST_F(ThreadObjectTest, AHandlerReplacedMidRunUnderAWorldLockRunsFromTheNextInstruction) {
  auto* other = new ZCSMirel2::BufferObject;
  CodeWriter n;
  n.B({0xD6}).D(7);
  Mark(n, 7);
  n.B({0xD8});
  other->Allocate(n.Size(), 0);
  std::memcpy(other->GetBuffer(), n.Bytes().data(), n.Size());
  vm->nestedEntry = MakeAddress(ZCSMirel2::SegmentOf(vm->RegisterObject(other, ZCSMirel2::kKindLocal)), 0);
  struct Row {
    const char* name;
    uint32_t replacing;  // the system call that replaces the entry
    int counted;         // load-immediates run through the replaced entry
    std::vector<uint64_t> marks;
  };
  const Row rows[] = {
      {"replaced under the world lock by the run's own system call", 8, 2, {1, 2, 3}},
      {"replaced under the world lock by another thread", 9, 2, {1, 2, 3}},
      {"replaced by a system call of a nested run", 6, 2, {1, 7, 2, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CodeWriter c;
    CodeWriter f;
    Mark(f, 1);
    f.B({0xD6}).D(row.replacing);
    for (uint64_t mark = 2; mark <= 3; ++mark) Mark(f, mark);
    f.B({0xD8});
    const uint32_t at = Add(c, f);
    Load(c);
    // The first call grows the empty stack; the tables are standard.
    std::memcpy(caller->m_handlers, ZCSMirel2Processor::g_handlers.data(), sizeof caller->m_handlers);
    EXPECT_EQ(caller->CallFunction(Entry(at), nullptr, 0), nullptr);
    std::memcpy(caller->m_handlers, ZCSMirel2Processor::g_handlers.data(), sizeof caller->m_handlers);
    vm->calls.clear();
    g_countedLoadImmediates = 0;
    EXPECT_EQ(caller->CallFunction(Entry(at), nullptr, 0), nullptr);
    EXPECT_EQ(g_countedLoadImmediates.load(), row.counted);
    EXPECT_EQ(vm->Calls(), row.marks);
    std::memcpy(caller->m_handlers, ZCSMirel2Processor::g_handlers.data(), sizeof caller->m_handlers);
  }
}

TEST_F(ThreadObjectTest, SaveAndLoadKeepRegistersRecordAndStorage) {
  ThreadObject* t = NewThread();
  t->Attach(vm);
  t->SetStorage(u"k", 42);
  t->m_registers[7] = 0x1234;
  const uint64_t one = 1;
  t->PushValues(&one, 1);
  VectorWriter writer;
  ASSERT_EQ(t->SaveState(writer, vm, caller), 0u);
  const size_t recordAt = 8 + t->GetLength() + 2048;
  uint32_t tenth;
  std::memcpy(&tenth, writer.bytes_.data() + recordAt + 36, 4);
  EXPECT_EQ(tenth, 0u);
  ThreadObject* u = NewThread();
  u->Attach(vm);
  VectorReader reader(writer.bytes_);
  ASSERT_EQ(u->LoadState(reader, vm, caller), 0u);
  EXPECT_EQ(u->m_registers[7], 0x1234u);
  ASSERT_NE(u->FindStorage(u"k"), nullptr);
  EXPECT_EQ(*u->FindStorage(u"k"), 42u);
  // Short streams fail.
  for (size_t cut : {size_t{4}, recordAt + 10, recordAt + 40 + 2}) {
    VectorReader shortReader(std::vector<uint8_t>(writer.bytes_.begin(), writer.bytes_.begin() + cut));
    EXPECT_EQ(u->LoadState(shortReader, vm, caller), 1u) << cut;
  }
}

TEST_F(ThreadObjectTest, ThrowWithoutHandlerHandsTheTextBackReadWithinItsBlock) {
  auto* texts = new ZCSMirel2::BufferObject;
  texts->Allocate(6, 0);
  const char16_t text[3] = {u'e', u'r', u'r'};  // no terminator in the block
  std::memcpy(texts->GetBuffer(), text, 6);
  const uint32_t seg = ZCSMirel2::SegmentOf(vm->RegisterObject(texts, ZCSMirel2::kKindLocal));
  ThreadObject* t = NewThread();
  t->Attach(vm);
  uint64_t args[2] = {MakeAddress(t->m_handle, 0), MakeAddress(seg, 0)};
  const char16_t* got = zcs_nakedcall_MSystem_Thread_ThrowException(caller, args);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::u16string(got), u"err");
  args[1] = MakeAddress(seg, 6);
  got = zcs_nakedcall_MSystem_Thread_ThrowException(caller, args);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::u16string(got), u"");
}

TEST_F(ThreadObjectTest, ANewBeginAbortsTheRunningThreadFirst) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  t->BeginThread(caller, Procedure(p.spinner, p.first, p.last));
  test_support::Eventually("the spinner to run", [&] { return t->GetPhase() == 2; });
  t->BeginThread(caller, Procedure(p.body, p.first, p.last));
  EXPECT_EQ(caller->m_registers[REG_ACC], 0u);
  EXPECT_EQ(t->Wait(5000), 0);
  EXPECT_EQ(vm->Calls(), (std::vector<uint64_t>{1, 1, 10, 2}));
}

// Several threads beginning the same thread object at once: each begin
// must end the thread it replaces, or one context would run on two system
// threads and the replaced thread would be lost (and keep running it).
TEST_F(ThreadObjectTest, BeginsFromSeveralThreadsAtOnceLeaveOneThread) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  const uint64_t procedure = Procedure(p.spinner, p.first, p.last);
  constexpr int kCallers = 4;
  ThreadObject* callers[kCallers];
  for (ThreadObject*& one : callers) {
    one = new ThreadObject;
    one->Attach(vm);
  }
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (ThreadObject* one : callers)
      threads.emplace_back([&, one] {
        ++ready;
        while (ready.load() < kCallers) std::this_thread::yield();
        t->BeginThread(one, procedure);
      });
    for (std::thread& th : threads) th.join();
  }
  t->Terminate();
  EXPECT_FALSE(t->HasSystemThread());
  // Nothing runs the context any longer: its counter stands still.
  const uint64_t counter = t->m_registers[2];
  platform::Sleep(30);
  EXPECT_EQ(t->m_registers[2], counter);
}

// Threads waiting for a thread object while another thread ends it: the
// system thread they wait on must not be deleted under them.
TEST_F(ThreadObjectTest, WaitersSeeTheEndOfATerminatedThread) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  const uint64_t procedure = Procedure(p.spinner, p.first, p.last);
  for (int round = 0; round < 10; ++round) {
    t->BeginThread(caller, procedure);
    std::atomic<int> started{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
      waiters.emplace_back([&] {
        ++started;
        const int32_t code = t->Wait(-1);
        EXPECT_TRUE(code == 0 || code == 1) << code;
      });
    while (started.load() < 4) std::this_thread::yield();
    platform::Sleep(2);
    t->Terminate();
    for (std::thread& th : waiters) th.join();
  }
}

TEST_F(ThreadObjectTest, ReleasingARunningThreadEndsIt) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  const uint32_t handle = t->m_handle;
  t->BeginThread(caller, Procedure(p.spinner, p.first, p.last));
  test_support::Eventually("the spinner to run", [&] { return t->GetPhase() == 2; });
  std::thread other([&] { vm->ReleaseHandle(MakeAddress(handle, 0), nullptr); });
  other.join();
  EXPECT_EQ(vm->GetObject(handle), nullptr);
}

TEST_F(ThreadObjectTest, ShortSaveFailsAndStillLetsTheThreadGoOn) {
  CodeWriter c;
  Program p = Build(this, c);
  Load(c);
  ThreadObject* t = NewThread();
  t->BeginThread(caller, Procedure(p.spinner, p.first, p.last));
  test_support::Eventually("the spinner to run", [&] { return t->GetPhase() == 2; });
  ASSERT_EQ(t->GetPhase(), 2u);
  for (uint32_t room : {0u, 12u, 2090u, 2098u}) {
    t->Suspend(vm, caller);
    EXPECT_EQ(t->m_runState.load(), RUN_STATE_SUSPENDED) << room;
    VectorWriter writer;
    writer.room = room;
    EXPECT_EQ(t->SaveState(writer, vm, caller), 1u) << room;
    EXPECT_EQ(t->m_runState.load(), RUN_STATE_RUNNING) << room;
  }
  // Saved alone without Suspend, a running thread is left running.
  VectorWriter writer;
  EXPECT_EQ(t->SaveState(writer, vm, caller), 0u);
  EXPECT_EQ(t->m_runState.load(), RUN_STATE_RUNNING);
  const uint64_t counted = t->m_registers[2];
  test_support::Eventually("the counter to move", [&] { return t->m_registers[2] != counted; });
  EXPECT_NE(t->m_registers[2], counted);
  t->Terminate();
}

}  // namespace
