#include "kavren/ks_virtual_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kavren/ks_core_classes.h"
#include "kavren/ks_thread.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"
#include "support/temp_dir.h"
#include "system/s_file_interface.h"
#include "system/s_system.h"


namespace ks_virtual_machine_test {
using namespace Kavren;
using kavren_test::MachineTest;

using MachineLife = HeapBalancedTest;

TEST_F(MachineLife, InitialiseResetAndDestroyLeaveTheHeapBalanced) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  EXPECT_NE(vm->FindClass(u"Object"), nullptr);
  vm->Reset();
  vm->Initialize(0);
  EXPECT_NE(vm->FindClass(u"HashMap"), nullptr);
  MSystem::SSyncReference host(vm);  // an engine holder of the machine
  // The machine's own contexts and main thread refer to it until a reset.
  EXPECT_EQ(vm->GetRefCount(), 4);
  vm->Reset();
  EXPECT_EQ(vm->GetRefCount(), 1);
  EXPECT_EQ(host.GetTarget(), vm);  // a reset machine is still the same machine
  KSObject::ReleaseWithoutContext(vm);
  EXPECT_EQ(host.GetTarget(), nullptr);
}

// Before the system layer is up the process-wide lock does not exist and
// every locked path would run unlocked: a machine does not start then (no
// class, no main context). Started with the lock, it works.
TEST_F(MachineLife, AMachineDoesNotStartWithoutTheProcessWideLock) {
  auto* vm = new KSVirtualMachine;
  MSystem::SCriticalSection* lock = MSystem::g_csmutexGlobal;
  MSystem::g_csmutexGlobal = nullptr;
  vm->Initialize(0);
  MSystem::g_csmutexGlobal = lock;
  EXPECT_EQ(vm->GetInitializationStep(), 0);
  EXPECT_EQ(vm->FindClass(u"Object"), nullptr);
  EXPECT_EQ(vm->GetMainContext(), nullptr);
  vm->Initialize(0);
  EXPECT_NE(vm->FindClass(u"Object"), nullptr);
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

TEST_F(MachineTest, CoreClassesAreDefinedWithObjectAsBase) {
  KSClass* object = vm->FindClass(u"Object");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetBaseClass(), nullptr);
  EXPECT_TRUE(object->IsDefined());
  KSClass* function = vm->FindClass(u"Function");
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(function->GetBaseClass(), vm->FindClass(u"HashMap"));
  EXPECT_EQ(vm->FindClass(u"Class")->GetBaseClass(), object);
  EXPECT_EQ(vm->FindClass(u"IOException")->GetBaseClass(), vm->FindClass(u"Exception"));
}

}  // namespace

#include <atomic>
#include <thread>

#include "kavren/ks_number.h"
#include "support/scoped_env.h"
#include "system/s_date_time.h"
#include "system/s_url_opener.h"

namespace ks_virtual_machine_test {

using kavren_test::ObjectText;
using kavren_test::PendingMessage;
using kavren_test::Text;

TEST_F(MachineTest, CreatingATakenGlobalNameFailsAndSettingReplacesOnce) {
  KSObject* first = ctx->NewString(u"first");
  KSObject* created = vm->CreateMember(ctx, u"g", KSObject::AddRef(first));
  EXPECT_EQ(created, first);
  ctx->ReleaseObject(created);
  KSObject* second = ctx->NewString(u"second");
  KSObject::AddRef(second);
  EXPECT_EQ(vm->CreateMember(ctx, u"g", second), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"g は二重定義です");
  EXPECT_EQ(second->GetRefCount(), 1);
  ctx->ClearException();
  KSObject* found = vm->GetMember(ctx, u"g");
  EXPECT_EQ(found, first);
  ctx->ReleaseObject(found);

  EXPECT_EQ(first->GetRefCount(), 2);  // ours and the machine's
  KSObject* set = vm->SetMember(ctx, u"g", second);
  EXPECT_EQ(set, second);
  EXPECT_EQ(first->GetRefCount(), 1);  // released exactly once
  ctx->ReleaseObject(set);
  ctx->ReleaseObject(first);
}

TEST_F(MachineTest, PrimitiveCodesAndPointerElementTypes) {
  EXPECT_EQ(vm->GetPrimitiveTypeCode(vm->FindClass(u"boolean")), 32);
  EXPECT_EQ(vm->GetPrimitiveTypeCode(vm->FindClass(u"byte")), 33);
  EXPECT_EQ(vm->GetPrimitiveTypeCode(vm->FindClass(u"double")), 39);
  EXPECT_EQ(vm->GetPrimitiveTypeCode(vm->FindClass(u"Integer")), -1);
  EXPECT_EQ(vm->GetPrimitiveTypeCode(nullptr), -1);
  EXPECT_EQ(vm->GetPointerElementType(vm->FindClass(u"Uint8Pointer")), 0);
  EXPECT_EQ(vm->GetPointerElementType(vm->FindClass(u"Float64Pointer")), 8);
  EXPECT_EQ(vm->GetPointerElementType(vm->FindClass(u"Object")), 9);
  EXPECT_EQ(vm->GetClassAt(vm->GetClassCount()), nullptr);
  EXPECT_EQ(vm->GetClassAt(-1), nullptr);
  EXPECT_NE(vm->GetClassAt(0), nullptr);
}

KSObject* NativeOne(KSContext*, uintptr_t, KSObject*, KSObject**, int32_t) { return nullptr; }

TEST_F(MachineTest, NativeFunctionNamesAndTheStaticRecords) {
  const struct {
    const char16_t* name;
    const char16_t* key;
  } rows[] = {
      {u"_a__b_c", u"a.b_c"}, {u"a_b", u"a.b"}, {u"x.y", u"x.y"}, {u"_x__", u"x."}, {u"plain", u"plain"}, {u"", u""},
  };
  for (const auto& row : rows) EXPECT_EQ(Text(KSVirtualMachine::NativeFunctionKey(row.name)), row.key);

  KSVirtualMachine::NativeFunctionRecord record{u"_Test__native_one", &NativeOne, nullptr};
  record.next = KSVirtualMachine::PushNativeFunctionRecord(&record);
  vm->RegisterNativeFunctions();
  KSVirtualMachine::PushNativeFunctionRecord(record.next);  // the list as it was
  KSVirtualMachine::NativeCallback callback = nullptr;
  uintptr_t data = 5;
  EXPECT_EQ(vm->FindNativeFunction(&callback, &data, nullptr, u"Test.native_one"), 0);
  EXPECT_EQ(callback, &NativeOne);
  EXPECT_EQ(data, 0u);
  vm->AddNativeFunction(u"Test.native_one", &NativeOne, 9);
  EXPECT_EQ(vm->FindNativeFunction(&callback, &data, nullptr, u"Test.native_one"), 0);
  EXPECT_EQ(data, 9u);
  EXPECT_EQ(vm->FindNativeFunction(&callback, &data, nullptr, u"Test.native"), 1);
}

TEST_F(MachineTest, IncludePathsAndFileOpeners) {
  ScopedEnv env("KAVREN_TEST_INCLUDE", "A;;B;");
  vm->AddIncludePaths(u"KAVREN_TEST_INCLUDE");
  ASSERT_EQ(vm->GetIncludePathCount(), 2);
  EXPECT_EQ(Text(*vm->GetIncludePath(0)), u"A");
  EXPECT_EQ(Text(*vm->GetIncludePath(1)), u"B");
  vm->AddIncludePaths(u"KAVREN_TEST_NO_SUCH_VARIABLE");
  EXPECT_EQ(vm->GetIncludePathCount(), 2);
  vm->AddIncludePath(nullptr);
  EXPECT_EQ(vm->GetIncludePathCount(), 3);

  MSystem::SStandardFileOpener first;
  MSystem::SStandardFileOpener second;
  vm->AddFileOpener(&first);
  vm->AddFileOpener(&first);
  vm->RemoveFileOpener(&second);
  EXPECT_EQ(vm->GetFileOpenerCount(), 1);
  vm->AddFileOpener(&second);
  vm->RemoveFileOpener(&first);
  EXPECT_EQ(vm->GetFileOpener(0), &second);
  vm->RemoveFileOpener(&second);
  EXPECT_EQ(vm->GetFileOpenerCount(), 0);
  EXPECT_EQ(vm->LockCompileContext(), vm->GetCompileContext());
  vm->UnlockCompileContext();
}

// The file of a document being read is searched before the other openers
// while it is pushed; one listed already is not pushed again.
TEST_F(MachineTest, AnIncludeSourceIsSearchedFirstWhileItIsPushed) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/one");
  std::filesystem::create_directories(dir.Path() + "/two");
  for (const char* folder : {"one", "two"}) {
    std::ofstream(dir.Path() + "/" + folder + "/doc.xml") << "<scene/>";
    std::ofstream(dir.Path() + "/" + folder + "/lib.ks") << folder;
  }
  auto open = [&](const char* name) {
    MSystem::SString path;
    path.SetUTF8((dir.Path() + "/" + name).c_str());
    return MSystem::OpenFile(path.GetString(), 18);
  };
  auto firstByte = [&]() {
    MSystem::SFileInterface* file = vm->OpenScriptFile(u"lib.ks");
    char c = 0;
    if (file) file->Read(&c, 1);
    delete file;
    return c;
  };
  MSystem::SFileInterface* one = open("one/doc.xml");
  MSystem::SFileInterface* two = open("two/doc.xml");
  ASSERT_TRUE(one && two);
  vm->AddFileOpener(one);
  EXPECT_EQ(firstByte(), 'o');
  EXPECT_TRUE(vm->PushIncludeSource(two));
  EXPECT_EQ(vm->GetFileOpener(0), two);
  EXPECT_EQ(firstByte(), 't') << "the pushed document's folder first";
  EXPECT_FALSE(vm->PushIncludeSource(two)) << "listed already";
  EXPECT_FALSE(vm->PushIncludeSource(one));
  EXPECT_FALSE(vm->PushIncludeSource(nullptr));
  vm->PopIncludeSource(two);
  EXPECT_EQ(vm->GetFileOpenerCount(), 1);
  EXPECT_EQ(firstByte(), 'o');
  vm->RemoveFileOpener(one);
  delete one;
  delete two;
}

TEST_F(MachineTest, ACoreMachineHasNoThreadClassAndAClasslessMainThread) {
  EXPECT_EQ(vm->FindClass(u"Thread"), nullptr);
  ASSERT_NE(vm->GetMainThread(), nullptr);
  EXPECT_EQ(vm->GetMainThread()->GetClass(), nullptr);
  KSObject* owner = vm->GetMainContext()->GetOwner();
  EXPECT_EQ(owner, vm->GetMainThread());
  ctx->ReleaseObject(owner);
}

TEST(MachineDerived, ADerivedMachineSharesItsMastersClasses) {
  KSVirtualMachine master;
  master.Initialize(0);
  {
    KSVirtualMachine derived;
    derived.InitializeFrom(&master);
    EXPECT_TRUE(derived.IsDerived());
    EXPECT_EQ(derived.FindClass(u"HashMap"), master.FindClass(u"HashMap"));
    EXPECT_EQ(derived.GetClassCount(), master.GetClassCount());
    derived.Reset();
  }
  KSClass* hashMap = master.FindClass(u"HashMap");
  ASSERT_NE(hashMap, nullptr);
  EXPECT_EQ(hashMap->GetBaseClass(), master.FindClass(u"Object"));
  KSContext context(&master, nullptr);
  KSObject* map = context.CreateInstance(hashMap);
  ASSERT_NE(map, nullptr);
  context.ReleaseObject(map);
}

// A class that records whether the global lock was held when it died.
class LockProbeClass : public KSClass {
 public:
  LockProbeClass(KSClass* cls, int* lockCountAtDeath) : KSClass(cls, u"Probe", 0), m_pLockCount(lockCountAtDeath) {}
  ~LockProbeClass() override { *m_pLockCount = MSystem::g_csmutexGlobal->GetLockCount(); }

 private:
  int* m_pLockCount;
};

TEST_F(MachineTest, AReplacedRegisteredClassIsReleasedOnceOutsideTheLock) {
  int lockCount = -1;
  vm->RegisterClass(new LockProbeClass(ctx->GetClassClass(), &lockCount), 1);
  auto* replacement = new KSClass(ctx->GetClassClass(), u"Probe", 0);
  vm->RegisterClass(replacement, 1);
  EXPECT_EQ(lockCount, -1);  // kept for whoever found it, until the reset
  EXPECT_EQ(vm->FindClass(u"Probe"), replacement);
  EXPECT_EQ(replacement->GetRefCount(), 1);
  vm->Reset();
  EXPECT_EQ(lockCount, 0);  // deleted, and not under the lock
}

TEST_F(MachineTest, FindClassIsSafeWhileAnotherThreadDefinesGlobals) {
  // Every SetMember of a taken name deletes a record and inserts a new one
  // while the other thread searches the same table.
  // The writer starts once the reader reads: on a crowded machine it could
  // otherwise finish before the reader's first look-up.
  std::atomic<bool> reading{false}, done{false};
  std::thread writer([this, &reading, &done] {
    KSContext context(vm, nullptr);
    char16_t name[4] = u"v0";
    while (!reading) std::this_thread::yield();
    for (int i = 0; i < 20000; ++i) {
      name[1] = static_cast<char16_t>(u'0' + i % 8);
      context.ReleaseObject(vm->SetMember(&context, name, context.NewInteger(i, kIntegerInt64)));
    }
    done = true;
  });
  int lookups = 0;
  char16_t name[4] = u"v0";
  reading = true;
  do {
    name[1] = static_cast<char16_t>(u'0' + lookups % 9);
    EXPECT_EQ(vm->FindClass(name), nullptr);
    ++lookups;
  } while (!done);
  writer.join();
  EXPECT_GT(lookups, 0);
}

// One thread finds a class by name and uses it while another registers a
// new class of that name (a script's top level defining it again): the
// class found stays whole.
TEST_F(MachineTest, AClassFoundStaysWholeWhileAnotherThreadReplacesIt) {
  constexpr int kRounds = 3000;
  vm->RegisterClass(new KSClass(ctx->GetClassClass(), u"Redefined", 0), 1);
  ctx->ReleaseObject(vm->SetMember(ctx, u"Global", new KSClass(ctx->GetClassClass(), u"Global", 0)));
  std::atomic<bool> done{false};
  std::thread writer([this, &done] {
    KSContext context(vm, nullptr);
    for (int i = 0; i < kRounds; ++i) {
      vm->RegisterClass(new KSClass(vm->FindClass(u"Class"), u"Redefined", 0), 1);
      // A class held as a global of the machine, defined again.
      context.ReleaseObject(vm->SetMember(&context, u"Global", new KSClass(vm->FindClass(u"Class"), u"Global", 0)));
    }
    done = true;
  });
  int64_t rounds = 0;
  while (!done || rounds < 100) {
    for (const char16_t* name : {u"Redefined", u"Global"}) {
      KSClass* found = vm->FindClass(name);
      ASSERT_NE(found, nullptr);
      MSystem::SString full;
      found->GetFullName(full);
      EXPECT_EQ(kavren_test::Text(full), name);
      EXPECT_TRUE(found->IsDerivedFromName(name));
    }
    ++rounds;
  }
  writer.join();
}

TEST_F(MachineTest, PendingClassesAreInitialisedInOrder) {
  auto* first = new KSClass(ctx->GetClassClass(), u"First", 0);
  auto* second = new KSClass(ctx->GetClassClass(), u"Second", 0);
  vm->RegisterClass(first, 0);
  vm->AddPendingClass(second);
  vm->RegisterClass(second, 1);
  EXPECT_FALSE(first->IsDefined());
  vm->InitializePendingClasses();
  EXPECT_TRUE(first->IsDefined());
  EXPECT_TRUE(second->IsDefined());
  EXPECT_EQ(second->GetBaseClass(), ctx->GetObjectClass());
}

// ---------------------------------------------------------------------------
// Threads

struct LoopState {
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
};

// while (true) f(); where f is a guarded call.
void LoopUntilStopped(KSThread*, KSContext* context, void* argument) {
  auto* state = static_cast<LoopState*>(argument);
  state->started.fetch_add(1);
  while (context->GetControlState() == kStateNormal) {
    KSContext::ReturnStateGuard call(context);
    context->Sleep(2);
  }
  state->ended.fetch_add(1);
}

void WaitUntilStarted(const LoopState& state, int count) {
  for (int i = 0; i < 5000 && state.started.load() < count; ++i) MSystem::SleepMilliSec(1);
}

TEST_F(MachineTest, StopAllThreadsStopsLoopingThreads) {
  LoopState state;
  KSThread* threads[3];
  for (auto& thread : threads) {
    thread = new KSThread(vm, nullptr, nullptr);
    ASSERT_EQ(thread->Start(&LoopUntilStopped, &state), 0);
  }
  WaitUntilStarted(state, 3);
  EXPECT_EQ(threads[0]->Start(&LoopUntilStopped, &state), 1);  // already running
  EXPECT_NE(vm->GetFirstThread(), nullptr);
  vm->StopAllThreads();
  EXPECT_EQ(vm->GetFirstThread(), nullptr);
  EXPECT_EQ(state.ended.load(), 3);
  EXPECT_EQ(vm->GetSectionCount(), 0);
  for (auto* thread : threads) {
    thread->Stop();  // not running: nothing
    KSObject::ReleaseWithoutContext(thread);
  }
}

TEST(MachineThreads, ResetStopsThreadsAndAnExclusiveSectionWaitsForThem) {
  KSVirtualMachine vm;
  vm.Initialize(0);
  LoopState state;
  auto* thread = new KSThread(&vm, nullptr, nullptr);
  ASSERT_EQ(thread->Start(&LoopUntilStopped, &state), 0);
  WaitUntilStarted(state, 1);
  // The thread loops until stopped: the section's wait ends by its time-out
  // (4), not early.
  MSystem::SStopWatch watch;
  EXPECT_EQ(vm.LockExclusive(50), 4);
  EXPECT_GE(watch.GetTime(), 45);
  vm.Reset();
  EXPECT_EQ(vm.GetFirstThread(), nullptr);
  EXPECT_EQ(state.ended.load(), 1);
  KSObject::ReleaseWithoutContext(thread);
  vm.Initialize(0);
  EXPECT_EQ(vm.LockExclusive(50), 0);
  vm.UnlockExclusive();
  EXPECT_EQ(vm.LockShared(50), 0);
  EXPECT_EQ(vm.LockExclusive(20), 4);
  vm.UnlockShared();
  EXPECT_EQ(vm.LockExclusive(20), 0);
  vm.UnlockExclusive();
}

// Stopped at once after its start, before the new thread has run a line:
// the thread is still stopped, and the list is empty afterwards.
TEST(MachineThreads, AThreadStoppedRightAfterItsStartEnds) {
  constexpr int kRounds = 20;
  KSVirtualMachine vm;
  vm.Initialize(0);
  for (int round = 0; round < kRounds; ++round) {
    LoopState state;
    auto* thread = new KSThread(&vm, nullptr, nullptr);
    ASSERT_EQ(thread->Start(&LoopUntilStopped, &state), 0);
    vm.StopAllThreads();
    bool running = thread->IsRunning();
    EXPECT_FALSE(running) << "round " << round;
    if (running) thread->Stop();  // not to leave it looping
    EXPECT_EQ(vm.GetFirstThread(), nullptr);
    EXPECT_EQ(vm.GetSectionCount(), 0);
    KSObject::ReleaseWithoutContext(thread);
  }
  // And by a reset, which deletes the classes the thread's context knows.
  LoopState state;
  auto* thread = new KSThread(&vm, nullptr, nullptr);
  ASSERT_EQ(thread->Start(&LoopUntilStopped, &state), 0);
  vm.Reset();
  bool running = thread->IsRunning();
  EXPECT_FALSE(running);
  if (running) thread->Stop();
  KSObject::ReleaseWithoutContext(thread);
}

// A script thread that stops all threads of its machine (a native call may
// reset the machine it runs on): the others end, it is aborted itself, and
// the call returns instead of waiting for its own end.
void StopAllFromWithin(KSThread* thread, KSContext* context, void* argument) {
  auto* state = static_cast<LoopState*>(argument);
  state->started.fetch_add(1);
  thread->GetMachine()->StopAllThreads();
  if (context->GetControlState() == kStateAbort) state->ended.fetch_add(1);
}

TEST(MachineThreads, StopAllThreadsCalledByAScriptThreadReturns) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  LoopState looping;
  LoopState stopping;
  auto* first = new KSThread(vm, nullptr, nullptr);
  ASSERT_EQ(first->Start(&LoopUntilStopped, &looping), 0);
  WaitUntilStarted(looping, 1);
  auto* second = new KSThread(vm, nullptr, nullptr);
  ASSERT_EQ(second->Start(&StopAllFromWithin, &stopping), 0);
  for (int i = 0; i < 5000 && stopping.ended.load() == 0; ++i) MSystem::SleepMilliSec(1);
  if (stopping.ended.load() == 0) {
    // Still spinning in its own stop: the machine cannot be reset any
    // more, so it is left behind.
    ADD_FAILURE() << "StopAllThreads on a script thread did not return";
    return;
  }
  EXPECT_EQ(looping.ended.load(), 1);
  EXPECT_EQ(second->WaitForEnd(5000), 0);
  EXPECT_EQ(vm->GetFirstThread(), nullptr);
  KSObject::ReleaseWithoutContext(first);
  KSObject::ReleaseWithoutContext(second);
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

// An unlock without a lock before it is ignored: the count of sections
// never goes below zero, where an exclusive section would wait for ever.
TEST(MachineThreads, AnUnmatchedSharedUnlockIsIgnored) {
  KSVirtualMachine vm;
  vm.Initialize(0);
  vm.UnlockShared();
  EXPECT_EQ(vm.GetSectionCount(), 0);
  // Taken, not timed out (4) waiting for a section that is not there.
  EXPECT_EQ(vm.LockExclusive(50), 0);
  vm.UnlockExclusive();
  EXPECT_EQ(vm.LockShared(50), 0);
  EXPECT_EQ(vm.GetSectionCount(), 1);
  vm.UnlockShared();
  vm.UnlockShared();
  EXPECT_EQ(vm.GetSectionCount(), 0);
}

TEST(MachineThreads, AThreadDroppedWhileRunningEndsOnItsOwn) {
  KSVirtualMachine vm;
  vm.Initialize(0);
  LoopState state;
  auto* thread = new KSThread(&vm, nullptr, nullptr);
  ASSERT_EQ(thread->Start(&LoopUntilStopped, &state), 0);
  WaitUntilStarted(state, 1);
  KSObject::ReleaseWithoutContext(thread);  // its context keeps it while it runs
  vm.StopAllThreads();
  EXPECT_EQ(state.ended.load(), 1);
  // The thread deletes itself at its end; the reset finds nothing left.
  for (int i = 0; i < 1000 && vm.GetRefCount() > 4; ++i) MSystem::SleepMilliSec(1);
  vm.Reset();
}

}  // namespace

namespace ks_virtual_machine_test {

TEST_F(MachineTest, InitialisingAnInitialisedMachineResetsItFirst) {
  delete ctx;  // made on the classes that go
  vm->Initialize(0x02);
  ctx = new KSContext(vm, nullptr);
  EXPECT_NE(vm->FindClass(u"Object"), nullptr);
  // The core classes, "StringParser", "UsageMatcher" (group 0x02), "String[]" (the
  // result class of HashMap.keys) and the array classes of the String and
  // StringParser parameters: "char[]", "int[]", "long[]" and "double[]".
  EXPECT_EQ(vm->GetClassCount(), 44);
  vm->InitializeFrom(vm);  // not from itself
  EXPECT_FALSE(vm->IsDerived());
}

}  // namespace
