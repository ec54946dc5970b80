// The standard machine's module table, its own contexts and host calls,
// waiting for contexts, lookups, file access and shut-down.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "platform/clock.h"
#include "support/debug_capture.h"
#include "support/heap_balance.h"
#include "system/s_file_interface.h"
#include "system/s_synchronism.h"
#include "system/s_system.h"
#include "system/zsl_stub.h"
#include "tests/qlncs/vm_test_support.h"
#include "support/eventually.h"

namespace qlncs_mirel2_std_vm_modules_test {

using namespace vm_test;
using ZCSMirel2::ExecutableModuleMaker;
using ZCSMirel2::MakeAddress;
using ZCSMirel2::ThreadObject;
using ZCSMirel2Processor::Context;
using ZCSMirel2Processor::REG_SP;

// System call 3 raises "boom"; reports are recorded.
class HostVM : public TestVM {
 public:
  // A returned text raises an exception in the calling code and null lets it go on. Number 4 also
  // returns null, after taking the lock inside GetObjectLocked, so code looping on it keeps
  // competing for that lock.
  const char16_t* CallNakedFunction(Context*, uint32_t number, uint64_t*) override {
    if (number == 4) GetObjectLocked(0);  // a native that takes the machine's lock
    return number == 3 ? u"boom" : nullptr;
  }
  // Calls on several threads may report at once, so the list is guarded. The text is copied into a
  // string, so the message pointer need not outlive the report.
  void ReportException(Context*, const char16_t* message) override {
    std::lock_guard<std::mutex> hold(mutex);
    reported.push_back(message);
  }
  // Guards reported while machine code may be running. The tests read the list without it, after
  // their calls have returned.
  std::mutex mutex;
  std::vector<std::u16string> reported;
};

// fact(n), n at [sp + 8], calling itself at offset 0 of its code.
void EmitFactorial(ExecutableModuleMaker& m) {
  // Must be the first function emitted, because the call inside it names offset 0. Jump distances
  // count from the end of the jump: the one at 17 is 6 bytes long, so 23 + 30 = 53. r1 is loaded
  // again after the call because the inner run overwrites it. For n = 3 the calls go down to n =
  // 1, which gives 1, then acc becomes 1 * 2 * 3 = 6; n = 0 takes the same short way and gives 1.
  m.BeginFunction(u"fact");
  const uint8_t code[] = {
      0x81, REG_SP << 3, 1, 8, 0, 0, 0,  // 0: r1 = n
      0x98, 3, 1, 0xFE, 0xFF, 0xFF, 0xFF,  // 7: r3 = n - 2
      0xC2, 3, 240,                        // 14: r3 = n - 2 < 0
      0xD3, 3, 30, 0, 0, 0,                // 17: to 53 when n < 2
      0x98, 4, 1, 0xFF, 0xFF, 0xFF, 0xFF,  // 23: r4 = n - 1
      0xDC, 4,                             // 30: push r4
      0xD4, 0, 0, 0, 0,                    // 32: call fact
      0x9A, 8, 0, 0, 0,                    // 37: drop the argument
      0x81, REG_SP << 3, 1, 8, 0, 0, 0,  // 42: r1 = n
      0xA2, 0, 1,                          // 49: acc *= n
      0xD8,                                // 52: ret
      0x9B, 0, 1, 0, 0, 0, 0, 0, 0, 0,     // 53: acc = 1
      0xD8,                                // 63: ret
  };
  m.EmitBytes(code, sizeof code);
  m.EndFunction();
}

// A module with fact at 0, then "boom" (raises) and "one" (acc = 1).
struct BuiltModule {
  // The order matters: fact has to land at offset 0. The positions of the other two are read just
  // after BeginFunction, so boom and one hold entry offsets within the code image, which become
  // callable through MakeAddress with the code segment.
  BuiltModule() {
    EmitFactorial(m);
    m.BeginFunction(u"boom");
    boom = m.GetCodePosition();
    // System call 3, whose number is stored in four bytes with the low one first, followed by a
    // return that is not reached when the call raises.
    const uint8_t raise[] = {0xD6, 3, 0, 0, 0, 0xD8};
    m.EmitBytes(raise, sizeof raise);
    m.EndFunction();
    m.BeginFunction(u"one");
    one = m.GetCodePosition();
    m.EmitLoadInteger(0, 1);
    m.EmitReturn();
    m.EndFunction();
    // Zero means the images were built. A failure here marks the running test as failed but does
    // not stop it.
    EXPECT_EQ(m.FinishImages(), 0u);
  }
  ExecutableModuleMaker m;
  uint32_t boom = 0;
  uint32_t one = 0;
};

// Owns the machine and the modules for one test. The base class's set-up and tear-down run inside
// Initialize and Finalize, with the machine created after the one and destroyed before the other.
class ModulesTest : public HeapBalancedTest {
 protected:
  // The system layer's global locks guard the pool and the system context.
  void SetUp() override {
    MSystem::Initialize();
    HeapBalancedTest::SetUp();
    vm = new HostVM;
  }
  // The machine goes first because its table holds plain pointers to the modules. Both are gone
  // before the base class's tear-down runs, and Finalize comes last since the locks it ends are
  // used until then.
  void TearDown() override {
    delete vm;
    modules.clear();
    HeapBalancedTest::TearDown();
    MSystem::Finalize();
  }
  // The reference stays valid when the vector grows, because the vector moves the owning pointers
  // and not the modules themselves. Tests can therefore hold several at once.
  BuiltModule& NewModule() {
    modules.push_back(std::make_unique<BuiltModule>());
    return *modules.back();
  }
  // Looks fact up by name on each call, so it needs a module that is attached at that moment. The
  // flag picks between the pooled contexts and the plain call.
  uint64_t Fact(uint64_t n, bool pooled) {
    const uint64_t entry = vm->FindFunction(u"fact");
    return pooled ? vm->CallFunctionPooled(entry, &n, 1) : vm->CallFunction(entry, &n, 1);
  }

  HostVM* vm = nullptr;
  // Modules outlive the machine's use of them: deleted after it.
  std::vector<std::unique_ptr<BuiltModule>> modules;
};

// A segment word has the kind in its top byte and the slot in the lower 24 bits: kind 1 (code) in
// slot 2 gives 0x01000002, and kinds 4, 5 and 6 are the global, const and shared images.
TEST_F(ModulesTest, AttachingGivesTheImagesTheirSegmentWordsAndDetachingFreesTheSlot) {
  BuiltModule& a = NewModule();
  BuiltModule& b = NewModule();
  BuiltModule& c = NewModule();
  BuiltModule& d = NewModule();
  EXPECT_EQ(vm->AddModule(&a.m), 0);
  EXPECT_EQ(vm->AddModule(&b.m), 1);
  EXPECT_EQ(vm->AddModule(&c.m), 2);
  EXPECT_EQ(c.m.m_indexModule, 2);
  EXPECT_EQ(c.m.m_imageCode.m_handle, 0x01000002u);
  EXPECT_EQ(c.m.m_imageGlobal.m_handle, 0x04000002u);
  EXPECT_EQ(c.m.m_imageConst.m_handle, 0x05000002u);
  EXPECT_EQ(c.m.m_imageShared.m_handle, 0x06000002u);
  // The cast turns the image pointer into its Object base, the type that the lookup returns, so
  // that the two compare as the same object.
  EXPECT_EQ(vm->GetObject(0x01000002), static_cast<ZCSMirel2::Object*>(&c.m.m_imageCode));
  EXPECT_EQ(vm->GetModuleCount(), 3u);
  // Detaching empties the slot but does not move later modules down, as their handles contain
  // their slot numbers. The hole at 2 is then what the next AddModule fills.
  vm->DetachModule(&c.m);
  EXPECT_EQ(c.m.m_imageCode.m_handle, 0u);
  EXPECT_EQ(c.m.m_imageShared.m_handle, 0u);
  EXPECT_EQ(c.m.m_indexModule, -1);
  EXPECT_EQ(vm->GetModuleAt(2), nullptr);
  EXPECT_EQ(vm->GetObject(0x01000002), nullptr);
  EXPECT_EQ(vm->IndexOfModule(&c.m), -1);
  EXPECT_EQ(vm->AddModule(&d.m), 2);
  EXPECT_EQ(d.m.m_imageCode.m_handle, 0x01000002u);
  // Detaching one that is not in the table leaves everything alone.
  vm->DetachModule(&c.m);
  EXPECT_EQ(vm->GetModuleAt(2), &d.m);
  // Indexes past the end and below zero are both answered with null, so callers may probe the
  // table without checking the count first.
  EXPECT_EQ(vm->GetModuleAt(99), nullptr);
  EXPECT_EQ(vm->GetModuleAt(-1), nullptr);
}

// These calls touch the table alone: m_indexModule stays -1 and the same module may stand in two
// slots. Storing at 3 grows the table to 4 entries with 0 to 2 empty, so InsertModule picks 0.
// RemoveModule then takes out the entry at 0 and leaves the one at 3.
TEST_F(ModulesTest, TableOperationsStoreWithoutBinding) {
  BuiltModule& a = NewModule();
  EXPECT_EQ(vm->SetModuleAt(3, &a.m), 3);
  EXPECT_EQ(vm->GetModuleCount(), 4u);
  EXPECT_EQ(a.m.m_indexModule, -1);
  EXPECT_EQ(vm->InsertModule(&a.m), 0);
  vm->RemoveModule(&a.m);
  EXPECT_EQ(vm->IndexOfModule(&a.m), 3);
  vm->ClearModuleAt(3);
  EXPECT_EQ(vm->IndexOfModule(&a.m), -1);
  EXPECT_EQ(vm->SetModuleAt(-1, &a.m), -1);
}

TEST_F(ModulesTest, FactorialRunsThroughTheSystemContextAndThePool) {
  BuiltModule& a = NewModule();
  // With -1 the machine chooses the slot itself. A null result means success; otherwise it is the
  // text of the failure.
  ASSERT_EQ(vm->LoadModule(&a.m, -1), nullptr);
  EXPECT_EQ(vm->FindFunction(u"fact"), MakeAddress(0x01000000, 0));
  EXPECT_EQ(vm->FindFunction(u"none"), 0u);
  EXPECT_EQ(Fact(5, false), 120u);
  // The largest factorial that fits in 64 bits, which is why the threads below keep their
  // arguments under 21.
  EXPECT_EQ(Fact(20, false), 2432902008176640000u);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (uint64_t n = 1; n < 40; ++n) {
        uint64_t expected = 1;
        // Works out the expected value apart from the machine. With n = 20 and t = 3 the argument
        // is 23 % 21 = 2, giving 2; argument 0 skips the loop and leaves 1, as fact does.
        for (uint64_t k = 2; k <= (n + t) % 21; ++k) expected *= k;
        // Threads just count mismatches; the check itself is made once, after they have all
        // joined.
        if (Fact((n + t) % 21, true) != expected) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  ZCSMirel2::StandardVM::FUNCTION_LOCATION where;
  // An offset inside a function is enough, not just its entry: boom + 1 falls within the system
  // call instruction. Zero means found, and the empty slot 5 below gives 1.
  EXPECT_EQ(vm->FindFunctionInfo(where, a.boom + 1, 0x01000000), 0u);
  EXPECT_EQ(std::u16string(where.name), u"boom");
  EXPECT_EQ(where.module, &a.m);
  EXPECT_EQ(vm->FindFunctionInfo(where, 0, 0x01000005), 1u);
}

// Zero alone cannot tell a failed call from a function that returned 0, so the report is what
// shows the failure. One report per call, from either way of calling, makes two in the list.
TEST_F(ModulesTest, ExceptionsOfHostCallsAreReportedOnceAndGiveZero) {
  BuiltModule& a = NewModule();
  vm->AddModule(&a.m);
  EXPECT_EQ(vm->CallFunction(MakeAddress(0x01000000, a.boom), nullptr, 0), 0u);
  EXPECT_EQ(vm->CallFunctionPooled(MakeAddress(0x01000000, a.boom), nullptr, 0), 0u);
  EXPECT_EQ(vm->reported, (std::vector<std::u16string>{u"boom", u"boom"}));
  // A call that raised must leave the machine fit for the next one.
  EXPECT_EQ(vm->CallFunction(MakeAddress(0x01000000, a.one), nullptr, 0), 1u);
}

TEST_F(ModulesTest, FailingInitialiserTextIsReturnedAndTheModuleStays) {
  BuiltModule& a = NewModule();
  // The initialiser and finaliser lists hold code offsets, not full addresses. The first entry
  // passes and the second raises, so the text returned must come from a later entry than the
  // first.
  a.m.m_arrayInitFunction.Add(a.one);
  a.m.m_arrayInitFunction.Add(a.boom);
  const char16_t* text = vm->LoadModule(&a.m, -1);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"boom");
  EXPECT_EQ(vm->IndexOfModule(&a.m), 0);
  // Finalisers: a failing one keeps it attached, then all passing detach.
  a.m.m_arrayFinalFunction.Add(a.boom);
  // A failing finaliser stops the unloading: its text is returned and the module keeps slot 0, so
  // unloading can be tried again once the cause is gone.
  ASSERT_NE(vm->UnloadModule(&a.m), nullptr);
  EXPECT_EQ(vm->IndexOfModule(&a.m), 0);
  a.m.m_arrayFinalFunction[0] = a.one;
  EXPECT_EQ(vm->UnloadModule(&a.m), nullptr);
  EXPECT_EQ(vm->IndexOfModule(&a.m), -1);
  EXPECT_EQ(a.m.m_indexModule, -1);
}

// A zero in the header counts as not set and gives the default, just as an empty table does. The
// header is read at the time of asking, so values changed after attaching show at once.
TEST_F(ModulesTest, SizesComeFromTheSlotZeroModuleElseTheDefaults) {
  EXPECT_EQ(vm->GetStackSize(), 4096u);
  EXPECT_EQ(vm->GetHeapBlockSize(), 61440u);
  BuiltModule& a = NewModule();
  a.m.m_header.sizeStack = 0;
  a.m.m_header.sizeHeapBlock = 0;
  vm->AddModule(&a.m);
  EXPECT_EQ(vm->GetStackSize(), 4096u);
  EXPECT_EQ(vm->GetHeapBlockSize(), 61440u);
  a.m.m_header.sizeStack = 8192;
  a.m.m_header.sizeHeapBlock = 12345;
  EXPECT_EQ(vm->GetStackSize(), 8192u);
  EXPECT_EQ(vm->GetHeapBlockSize(), 12345u);
}

TEST_F(ModulesTest, WaitForContextStepsAndAnswers) {
  // A bare context whose state is set by hand; no thread runs it, so the answers depend on nothing
  // but m_runState, the event and the time limit.
  auto* context = new Context;
  MSystem::SSignalEvent event;
  ASSERT_EQ(event.Create(0), 0);
  context->m_runState = ZCSMirel2Processor::RUN_STATE_RUNNING;
  std::thread signaller([&] {
    platform::Sleep(30);
    event.SetSignal();
  });
  // Waits without a limit until the signaller sets the event about 30 ms later; 0 is the answer
  // for a signalled event.
  EXPECT_EQ(vm->WaitForContext(context, &event, -1), 0u);
  signaller.join();
  // Clears the earlier signal so that it cannot satisfy the next wait.
  event.ResetSignal();
  // One short step: the event is not set again, so a wait for it would
  // last; it ends timed out (4).
  EXPECT_EQ(vm->WaitForContext(context, &event, 0), 4u);
  // Without an event there is nothing but the time limit to end the wait while the context is
  // running.
  EXPECT_EQ(vm->WaitForContext(context, nullptr, 25), 4u);
  context->m_runState = ZCSMirel2Processor::RUN_STATE_IDLE;
  // An idle context ends the wait with 2 although the event is unset. If the state were not looked
  // at, this wait without a limit would hang.
  EXPECT_EQ(vm->WaitForContext(context, &event, -1), 2u);
  delete context;
}

TEST_F(ModulesTest, CallVirtualOnNoBlockTracesAndReturnsZero) {
  DebugCapture capture;
  // Nothing is registered under this segment, so the call ends before any machine code runs. The
  // trace gives segment and offset in hexadecimal and the index in decimal.
  EXPECT_EQ(vm->CallVirtual(MakeAddress(0x07000123, 0x10), 3, nullptr, 0), 0u);
  EXPECT_NE(capture.Text().find("invalid object 07000123:00000010 to call virtual #3"), std::string::npos);
  EXPECT_EQ(vm->CallVirtualPooled(MakeAddress(0x07000123, 0x10), 3, nullptr, 0), 0u);
}

TEST_F(ModulesTest, CallVirtualReachesTheTableEntry) {
  BuiltModule& a = NewModule();
  vm->AddModule(&a.m);
  auto* object = new ZCSMirel2::BufferObject;
  object->Allocate(32, 0);
  const uint32_t seg = ZCSMirel2::SegmentOf(vm->RegisterObject(object, ZCSMirel2::kKindLocal));
  // The first word of an object points to its table, here placed 8 bytes further on in the same
  // block. Entry 1 is read at 8 + 1 * 8 = 16, where the address of fact stands; entry 0 is left
  // empty.
  const uint64_t words[3] = {MakeAddress(seg, 8), 0, MakeAddress(0x01000000, 0)};
  std::memcpy(object->GetBuffer(), words, sizeof words);
  const uint64_t n = 6;
  EXPECT_EQ(vm->CallVirtual(MakeAddress(seg, 0), 1, &n, 1), 720u);
  EXPECT_EQ(vm->CallVirtualPooled(MakeAddress(seg, 0), 1, &n, 1), 720u);
  DebugCapture capture;
  // Entry 3 would start at 8 + 3 * 8 = 32, just past the end of the 32-byte block, so it is
  // refused with a trace instead of being read.
  EXPECT_EQ(vm->CallVirtual(MakeAddress(seg, 0), 3, &n, 1), 0u);
  EXPECT_NE(capture.Text().find("invalid index"), std::string::npos);
}

// An opener that knows every name and counts the questions.
class CountingOpener : public MSystem::SFileOpener {
 public:
  // Refuses the file after counting, so a question reaching this opener shows in opens while the
  // machine gets nothing back.
  MSystem::SFileInterface* OpenFile(const char16_t*, uint32_t) override {
    ++opens;
    return nullptr;
  }
  bool IsExistingFile(const char16_t*) override {
    ++asks;
    return true;
  }
  int32_t GetFileStatus(const char16_t*, MSystem::FILE_STATUS&) override { return 1; }
  void ListFiles(MSystem::SObjectArray<MSystem::SString>&, const char16_t*) override {}
  void ListDirectories(MSystem::SObjectArray<MSystem::SString>&, const char16_t*) override {}
  int opens = 0;
  int asks = 0;
};

TEST_F(ModulesTest, FilesAskModuleOpenersUnlessStandardOrWritten) {
  BuiltModule& a = NewModule();
  CountingOpener opener;
  a.m.m_pFileOpener = &opener;
  vm->AddModule(&a.m);
  EXPECT_TRUE(vm->CanOpenFile(u"anything"));
  EXPECT_EQ(opener.asks, 1);
  // The machine's lock is free for another thread afterwards.
  std::atomic<bool> took{false};
  // Another thread has to try, because a lock left held by this one would show as the other
  // waiting in Lock.
  std::thread other([&] {
    vm->Lock();
    took = true;
    vm->Unlock();
  });
  // Polls for about two seconds at least before giving up, so a kept lock shows as a failed check
  // and not as a hang.
  for (int i = 0; i < 2000 && !took; ++i) platform::Sleep(1);
  EXPECT_TRUE(took.load());
  // Gives up a lock that was left held, so that the other thread can finish and the join below
  // returns.
  if (!took) vm->Unlock();
  other.join();
  // A standard stream name is settled by the machine without asking the module's opener, so the
  // count stays 0.
  MSystem::SFileInterface* out = vm->OpenFile(u"<stdout>", 0);
  EXPECT_EQ(opener.opens, 0);
  delete out;
  // The opener is asked and refuses, so the result may be null, which delete accepts.
  delete vm->OpenFile(u"/nonexistent/quillon/none", ZCSMirel2::kKindDefault);
  EXPECT_EQ(opener.opens, 1);
  // With 4 as the second argument the module openers are passed over, so the count stays at 1. The
  // directory does not exist, so no file is created either.
  delete vm->OpenFile(u"/nonexistent/quillon/none", 4);
  EXPECT_EQ(opener.opens, 1);
  // The opener is a local that ends with this test, while the module lives until tear-down and
  // must not keep a pointer to it.
  a.m.m_pFileOpener = nullptr;
}

TEST_F(ModulesTest, ContextsAreMadeOnceAndPooled) {
  ThreadObject* primary = vm->GetPrimaryThread();
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(vm->GetPrimaryThread(), primary);
  // Peeking returns the existing context without making one, which lets a test ask whether there
  // is one at all.
  EXPECT_EQ(vm->PeekPrimaryThread(), primary);
  EXPECT_EQ(primary->m_handle >> 24, ZCSMirel2::kSegmentContextObject);
  ThreadObject* system = vm->LockSystemContext();
  ASSERT_NE(system, nullptr);
  EXPECT_NE(system, primary);
  vm->UnlockSystemContext(system);
  ThreadObject* pooled = vm->AcquireContext();
  vm->ReleaseContext(pooled);
  // A released context is handed out again in place of a new one.
  EXPECT_EQ(vm->AcquireContext(), pooled);
  vm->ReleaseContext(pooled);
  // Reset leaves the primary context in being, unlike Shutdown, after which peeking gives null.
  vm->Reset();
  EXPECT_NE(vm->PeekPrimaryThread(), nullptr);
}

// zsl_stub_malloc refusing every block from now on.
void* (*g_realMalloc)(size_t) = nullptr;
// Stands in for the allocator through the zsl_stub_malloc pointer; null is how malloc reports that
// no memory is left.
void* NoMemory(size_t) { return nullptr; }

TEST_F(ModulesTest, NoContextMeansNullAndFailingCallers) {
  BuiltModule& a = NewModule();
  vm->AddModule(&a.m);
  // Built before the allocator is swapped, since building a module needs memory itself.
  BuiltModule& b = NewModule();
  g_realMalloc = zsl_stub_malloc;
  zsl_stub_malloc = NoMemory;
  ThreadObject* primary = vm->GetPrimaryThread();
  ThreadObject* system = vm->LockSystemContext();
  ThreadObject* pooled = vm->AcquireContext();
  // Results are kept in locals and checked after the allocator is back, so the shortage covers
  // just the calls being tested.
  const uint64_t called = vm->CallFunction(MakeAddress(0x01000000, a.one), nullptr, 0);
  const uint64_t calledPooled = vm->CallFunctionPooled(MakeAddress(0x01000000, a.one), nullptr, 0);
  const char16_t* loaded = vm->LoadModule(&b.m, -1);
  zsl_stub_malloc = g_realMalloc;
  EXPECT_EQ(primary, nullptr);
  EXPECT_EQ(system, nullptr);
  EXPECT_EQ(pooled, nullptr);
  EXPECT_EQ(called, 0u);
  EXPECT_EQ(calledPooled, 0u);
  // Even without memory LoadModule must return some text, as null would mean success.
  EXPECT_NE(loaded, nullptr);
  // With memory again all goes on.
  EXPECT_EQ(vm->CallFunction(MakeAddress(0x01000000, a.one), nullptr, 0), 1u);
}

TEST_F(ModulesTest, AttachingWhileContextsRunIsClean) {
  BuiltModule& a = NewModule();
  vm->AddModule(&a.m);
  std::vector<BuiltModule*> more;
  // Built before the threads start, so the loops below do nothing but attach and detach while
  // calls run.
  for (int i = 0; i < 12; ++i) more.push_back(&NewModule());
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      const uint64_t entry = MakeAddress(0x01000000, 0);
      while (!stop) {
        const uint64_t n = 10;
        // Slot 0 is not touched during the run, so 10! = 3628800 is the one right answer; a wrong
        // or failed lookup while the table grows would give something else.
        if (vm->CallFunctionPooled(entry, &n, 1) != 3628800) ++wrong;
      }
    });
  for (BuiltModule* m : more) vm->AddModule(&m->m);
  for (BuiltModule* m : more) vm->DetachModule(&m->m);
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ModulesTest, ShutdownEndsProgramThreadsAndForgetsEverything) {
  BuiltModule& a = NewModule();
  vm->AddModule(&a.m);
  // A program thread spinning in a loop, registered as programs do.
  auto* data = new ZCSMirel2::BufferObject;
  data->Allocate(64, 0);
  const uint32_t seg = ZCSMirel2::SegmentOf(vm->RegisterObject(data, ZCSMirel2::kKindLocal));
  auto* spin = new ZCSMirel2::BufferObject;
  // Adds 1 to r2 in 7 bytes, then jumps back: the jump ends at 12 and 0xF4 is -12, so it lands on
  // 0. The return after it is not reached, and the thread ends only if stopped from outside.
  const uint8_t loop[] = {0x98, 2, 2, 1, 0, 0, 0, 0xD0, 0xF4, 0xFF, 0xFF, 0xFF, 0xD8};
  spin->Allocate(sizeof loop, 0);
  std::memcpy(spin->GetBuffer(), loop, sizeof loop);
  const uint32_t code = ZCSMirel2::SegmentOf(vm->RegisterObject(spin, ZCSMirel2::kKindLocal));
  // An object laid out as for a virtual call: word 0 points to the table at offset 8, whose first
  // entry is the spinning code. The entries after it return at once.
  const uint64_t words[4] = {MakeAddress(seg, 8), MakeAddress(code, 0), MakeAddress(0x01000000, a.one),
                             MakeAddress(0x01000000, a.one)};
  std::memcpy(data->GetBuffer(), words, sizeof words);
  ThreadObject* thread = ZCSMirel2::NewThreadObject();
  vm->RegisterObject(thread, ZCSMirel2::kKindLocal);
  ThreadObject* caller = vm->GetPrimaryThread();
  thread->BeginThread(caller, MakeAddress(seg, 0));
  // Gives the new thread about a second or more to start, so that the shut-down meets a running
  // thread.
  for (int i = 0; i < 1000 && !thread->IsRunning(); ++i) platform::Sleep(1);
  EXPECT_TRUE(thread->IsRunning());
  DebugCapture capture;
  // The thread cannot end by itself, so returning from here at all means that it was stopped. The
  // trace shows it was aborted.
  vm->Shutdown();
  EXPECT_NE(capture.Text().find("aborted thread"), std::string::npos);
  EXPECT_EQ(vm->GetModuleCount(), 0u);
  EXPECT_EQ(vm->PeekPrimaryThread(), nullptr);
  EXPECT_EQ(vm->GetObject(seg), nullptr);
  EXPECT_EQ(vm->GetObjectHeap(ZCSMirel2::kSegmentContextObject).GetLiveCount(), 0u);
}

// A code block that tells whether a thread still ran when it was freed.
ThreadObject* g_watched = nullptr;
// Written by the destructor of WatchedCode and read by the test after the shut-down.
bool g_runningAtRelease = false;
class WatchedCode : public ZCSMirel2::BufferObject {
 public:
  // Runs before the base class gives up the buffer, so the code bytes are still there when the
  // question is asked. It reads the watched thread object, which must therefore still exist when
  // this block is freed.
  ~WatchedCode() override {
    if (g_watched) g_runningAtRelease = g_watched->HasSystemThread();
  }
};

TEST_F(ModulesTest, ShutdownEndsThreadsAttachedInTheContextHeap) {
  BuiltModule& a = NewModule();
  vm->AddModule(&a.m);
  auto* data = new ZCSMirel2::BufferObject;
  data->Allocate(64, 0);
  const uint32_t seg = ZCSMirel2::SegmentOf(vm->RegisterObject(data, ZCSMirel2::kKindLocal));
  // loop: a native taking the machine's lock, then back
  auto* spin = new WatchedCode;
  // System call 4 takes 5 bytes and the jump another 5, ending at 10; 0xF6 is -10, back to 0.
  // Since the thread needs the lock on each pass, a shut-down that held it while waiting for the
  // thread would not finish.
  const uint8_t loop[] = {0xD6, 4, 0, 0, 0, 0xD0, 0xF6, 0xFF, 0xFF, 0xFF};
  spin->Allocate(sizeof loop, 0);
  std::memcpy(spin->GetBuffer(), loop, sizeof loop);
  const uint32_t code = ZCSMirel2::SegmentOf(vm->RegisterObject(spin, ZCSMirel2::kKindLocal));
  const uint64_t words[4] = {MakeAddress(seg, 8), MakeAddress(code, 0), MakeAddress(0x01000000, a.one),
                             MakeAddress(0x01000000, a.one)};
  std::memcpy(data->GetBuffer(), words, sizeof words);
  // Never registered: starting it attaches it with kind 3.
  ThreadObject* thread = ZCSMirel2::NewThreadObject();
  thread->BeginThread(vm->GetPrimaryThread(), MakeAddress(seg, 0));
  EXPECT_EQ(thread->m_handle >> 24, ZCSMirel2::kSegmentContextObject);
  for (int i = 0; i < 1000 && thread->GetPhase() != 2; ++i) platform::Sleep(1);
  // A frame step on it from another context does not run it a second time.
  ThreadObject* other = vm->AcquireContext();
  // A marker: if the step ran the thread's code in this context or copied a result into it,
  // register 0 would no longer be 77.
  other->m_registers[0] = 77;
  EXPECT_EQ(thread->ContinueFrameThread(other), nullptr);
  EXPECT_EQ(other->m_registers[0], 77u);
  vm->ReleaseContext(other);
  DebugCapture capture;
  g_watched = thread;
  // Starts as true so that the test also fails if the destructor does not run during the
  // shut-down.
  g_runningAtRelease = true;
  vm->Shutdown();
  // The shut-down frees the thread object, so the pointer must not be used by a later destructor.
  g_watched = nullptr;
  // The thread ended before the code it runs was freed.
  EXPECT_FALSE(g_runningAtRelease);
  EXPECT_NE(capture.Text().find("aborted thread"), std::string::npos);
  EXPECT_EQ(vm->GetObjectHeap(ZCSMirel2::kSegmentContextObject).GetLiveCount(), 0u);
}

TEST_F(ModulesTest, ASlotBeyondTheHandlesRangeRunsNoInitialiser) {
  BuiltModule& a = NewModule();
  a.m.m_arrayInitFunction.Add(a.boom);
  // Slot numbers have 24 bits, up to 0x00FFFFFF. This one is the first above and would spill into
  // the kind byte of the segment word. The load has to be refused before the initialiser runs,
  // hence a text other than boom and an empty report list.
  const char16_t* text = vm->LoadModule(&a.m, 0x01000000);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::u16string(text), u"boom");
  EXPECT_TRUE(vm->reported.empty());
  EXPECT_EQ(vm->IndexOfModule(&a.m), -1);
}

// A module carries one index and one set of handles, so a second slot would leave the first
// without a match. The refusals for slots 3 and 5 must not grow the table either, so the count
// stays 1.
TEST_F(ModulesTest, ABoundModuleIsNotAttachedAgain) {
  BuiltModule& a = NewModule();
  EXPECT_EQ(vm->AddModule(&a.m), 0);
  EXPECT_EQ(vm->AddModule(&a.m), -1);
  EXPECT_EQ(vm->AttachModuleAt(3, &a.m), -1);
  EXPECT_NE(vm->LoadModule(&a.m, 5), nullptr);
  EXPECT_EQ(vm->GetModuleCount(), 1u);
  EXPECT_EQ(a.m.m_imageCode.m_handle, 0x01000000u);
  vm->DetachModule(&a.m);
  // Once detached no slot refers to its images.
  for (uint32_t slot = 0; slot < 8; ++slot) EXPECT_EQ(vm->GetObject(0x01000000 | slot), nullptr) << slot;
}

// Two threads adding the same module at once: one binds it, the other must
// leave no slot behind that still names it (it would outlive a detach and
// be looked up after the module is gone).
TEST_F(ModulesTest, AddingOneModuleFromTwoThreadsLeavesItInOneSlot) {
  BuiltModule& a = NewModule();
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> ready{0};
    int32_t slots[2] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] {
        // Both threads wait until the other has arrived, which brings the two AddModule calls as
        // close together as possible.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        slots[i] = vm->AddModule(&a.m);
      });
    for (std::thread& th : threads) th.join();
    // One call must give a slot and the other a negative number. Both threads have joined by now,
    // so leaving the test here is possible.
    ASSERT_EQ((slots[0] >= 0) + (slots[1] >= 0), 1) << round;
    uint32_t named = 0;
    // Counts slots that hold the module, which IndexOfModule cannot do as it gives a single index.
    for (uint32_t i = 0; i < vm->GetModuleCount(); ++i) named += vm->GetModuleAt(static_cast<int32_t>(i)) == &a.m;
    ASSERT_EQ(named, 1u) << round;
    vm->DetachModule(&a.m);
    ASSERT_EQ(vm->IndexOfModule(&a.m), -1) << round;
  }
}

// A shut-down while a pooled host call runs: the call is aborted and ends
// before its context is freed, and the pool keeps no freed context.
TEST_F(ModulesTest, ShutdownAbortsPooledCallsInFlightBeforeFreeingThem) {
  auto* maker = new ExecutableModuleMaker;
  std::unique_ptr<ExecutableModuleMaker> owned(maker);
  maker->BeginFunction(u"spin");
  // The jump is 5 bytes long and 0xFB is -5, so it goes back to its own start.
  const uint8_t loop[] = {0xD0, 0xFB, 0xFF, 0xFF, 0xFF, 0xD8};  // jump to itself
  maker->EmitBytes(loop, sizeof loop);
  maker->EndFunction();
  ASSERT_EQ(maker->FinishImages(), 0u);
  ASSERT_EQ(vm->AddModule(maker), 0);
  const uint64_t entry = vm->FindFunction(u"spin");
  std::atomic<bool> returned{false};
  std::thread host([&] {
    vm->CallFunctionPooled(entry, nullptr, 0);
    returned = true;
  });
  // Wait until the call runs in its pooled context.
  auto& contexts = vm->GetObjectHeap(ZCSMirel2::kSegmentContextObject);
  // A live object in this heap shows that the host call has made its context; the short sleep
  // after it gives the call time to enter the loop.
  for (int i = 0; i < 2000 && contexts.GetLiveCount() == 0; ++i) platform::Sleep(1);
  platform::Sleep(20);
  EXPECT_FALSE(returned.load());
  vm->Shutdown();
  // Read before the join, so it asks that the host call has come back by the time Shutdown
  // returns.
  EXPECT_TRUE(returned.load());
  host.join();
  EXPECT_EQ(contexts.GetLiveCount(), 0u);
  // The pool keeps no freed context: the next one is made anew.
  ThreadObject* fresh = vm->AcquireContext();
  EXPECT_EQ(contexts.GetLiveCount(), 1u);
  vm->ReleaseContext(fresh);
}

// After a shut-down no segment reaches a module's images (their owner may
// free them) and the modules can be added again.
TEST_F(ModulesTest, ShutdownLeavesNoModuleBound) {
  BuiltModule& a = NewModule();
  BuiltModule& b = NewModule();
  ASSERT_EQ(vm->AddModule(&a.m), 0);
  ASSERT_EQ(vm->AddModule(&b.m), 1);
  vm->Shutdown();
  // The four image kinds of slot 0, then code and shared of slot 1.
  for (uint32_t segment : {0x01000000u, 0x04000000u, 0x05000000u, 0x06000000u, 0x01000001u, 0x06000001u})
    EXPECT_EQ(vm->GetObject(segment), nullptr) << std::hex << segment;
  EXPECT_EQ(b.m.m_indexModule, -1);
  EXPECT_EQ(b.m.m_imageCode.m_handle, 0u);
  // The table starts again from 0, so b moves from slot 1 to slot 0 and gets new handles; its old
  // segment 0x01000001 must stay empty.
  EXPECT_EQ(vm->AddModule(&b.m), 0);
  EXPECT_EQ(vm->GetObject(0x01000000), static_cast<ZCSMirel2::Object*>(&b.m.m_imageCode));
  EXPECT_EQ(vm->GetObject(0x01000001), nullptr);
  EXPECT_EQ(Fact(5, true), 120u);
}

// Detaching and attaching again the module that pooled calls are running:
// each call gives its value or fails cleanly (0), nothing else.
TEST_F(ModulesTest, DetachingTheRunningModuleFailsCallsCleanly) {
  BuiltModule& a = NewModule();
  ASSERT_EQ(vm->AddModule(&a.m), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      // The module returns to slot 0 in each round, so this address stays right whenever the
      // module is attached.
      const uint64_t entry = MakeAddress(0x01000000, 0);
      while (!stop) {
        const uint64_t n = 10;
        const uint64_t r = vm->CallFunctionPooled(entry, &n, 1);
        // A call that meets the gap between detaching and attaching gives 0, and one that finds
        // its code throughout gives 10!. A third value would mean that a call went on with a
        // broken state.
        if (r != 3628800 && r != 0) ++wrong;
      }
    });
  for (int round = 0; round < 200; ++round) {
    vm->DetachModule(&a.m);
    ASSERT_EQ(vm->AddModule(&a.m), 0);
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
