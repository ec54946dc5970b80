// Calls from compiled code to compiled code as host calls, whose callee's
// return comes straight back to the call: every way out of that (a return
// to another address, host frames too deep, an error or a native call
// inside the callee, a stack overflow, an abort, the world lock, a
// recompile between calls) leaves the machine as the interpreter leaves it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/jit/zcs_jit_x86_generic_assembler.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_processor.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/heap_balance.h"
#include "system/s_system.h"
#include "tests/qlncs/jit_runner.h"
#include "tests/qlncs/vm_test_support.h"

namespace qlncs_jit_host_call_test {

using ZCSMirel2::ExecutableModuleMaker;
using ZCSMirel2::MakeAddress;
using ZCSMirel2Processor::REG_SP;
using vm_test::CodeWriter;

constexpr uint8_t kLoadSp = REG_SP << 3;  // M byte: 64-bit load through sp

// A machine that records the exceptions its runs report, and whose naked
// call 7 counts itself and fails once its count reaches failAt.
class RecordingVM : public ZCSMirel2::StandardVM {
 public:
  ZCSMirel2::Object* NewObject(ZCSMirel2Processor::Context*, uint32_t) override { return nullptr; }
  const char16_t* CallNakedFunction(ZCSMirel2Processor::Context*, uint32_t number, uint64_t*) override {
    if (number != 7) return u"no such native";
    ++nativeCalls;
    return nativeCalls == failAt ? u"the native failed" : nullptr;
  }
  uint64_t AllocateBuffer(uint32_t, uint32_t) override { return 0; }
  uint64_t ReallocateBuffer(uint64_t, uint32_t) override { return 0; }
  void FreeBuffer(uint64_t, ZCSMirel2Processor::Context*) override {}
  void ReportException(ZCSMirel2Processor::Context*, const char16_t* text) override {
    reports.emplace_back(text ? text : u"");
  }
  std::atomic<uint64_t> nativeCalls{0};
  uint64_t failAt = 0;
  std::vector<std::u16string> reports;
};

// The interpreter and both back ends.
struct Engine {
  const char* name;
  bool compiled;
  uint64_t features;
};
constexpr Engine kEngines[] = {{"interpreter", false, 0}, {"generic", true, 0}, {"sse2", true, 0x73}};

// fib(n), n at [sp + 8], calling itself; offsets in the comments are the
// function's.
void EmitFib(ExecutableModuleMaker& m) {
  m.BeginFunction(u"fib");
  const uint32_t start = m.GetCodePosition();
  CodeWriter c;
  c.B({0x81, kLoadSp, 1}).D(8);  // 0: r1 = n
  c.B({0x90, 3, 1});             // 7: r3 = n
  c.B({0x98, 3, 1}).D(-2u);      // 10: r3 = n - 2
  c.B({0xC2, 3, 240});           // 17: r3 = n - 2 < 0
  c.B({0xD3, 3}).D(79 - 26);     // 20: to 79 when n < 2
  c.B({0x98, 4, 1}).D(-1u);      // 26: r4 = n - 1
  c.B({0xDC, 4});                // 33: push r4
  c.B({0xD4}).D(start);          // 35: call fib
  c.B({0x9A}).D(8);              // 40: drop the argument
  c.B({0xDC, 0});                // 45: push fib(n - 1)
  c.B({0x81, kLoadSp, 1}).D(16); // 47: r1 = n
  c.B({0x98, 4, 1}).D(-2u);      // 54: r4 = n - 2
  c.B({0xDC, 4});                // 61: push r4
  c.B({0xD4}).D(start);          // 63: call fib
  c.B({0x9A}).D(8);              // 68: drop the argument
  c.B({0xDD, 5});                // 73: pop fib(n - 1)
  c.B({0xA0, 0, 5});             // 75: acc += r5
  c.B({0xD8});                   // 78: ret
  c.B({0x90, 0, 1});             // 79: acc = n
  c.B({0xD8});                   // 82: ret
  m.EmitBytes(c.Bytes().data(), c.Size());
  m.EndFunction();
}

uint64_t Fib(uint64_t n) { return n < 2 ? n : Fib(n - 1) + Fib(n - 2); }

// sum(n) = n + sum(n - 1), sum(0) = 0; with `native`, each level first
// calls naked function 7.
void EmitSum(ExecutableModuleMaker& m, bool native) {
  m.BeginFunction(u"sum");
  const uint32_t start = m.GetCodePosition();
  CodeWriter c;
  c.B({0x81, kLoadSp, 1}).D(8);  // r1 = n
  if (native) c.B({0xD6}).D(7);  // syscall 7
  const uint32_t test = c.Size();
  c.B({0x90, 3, 1});         // r3 = n
  c.B({0xC0, 3, 240});       // r3 = n != 0
  const uint32_t leaf = test + 6 + 6 + 7 + 2 + 5 + 5 + 7 + 3 + 1;
  c.B({0xD2, 3}).D(leaf - (test + 12));  // to the leaf when n == 0
  c.B({0x98, 4, 1}).D(-1u);  // r4 = n - 1
  c.B({0xDC, 4});            // push r4
  c.B({0xD4}).D(start);      // call sum
  c.B({0x9A}).D(8);          // drop the argument
  c.B({0x81, kLoadSp, 1}).D(8);  // r1 = n
  c.B({0xA0, 0, 1});         // acc += n
  c.B({0xD8});               // ret
  EXPECT_EQ(c.Size(), leaf);
  c.B({0x9B, 0}).Q(0);       // leaf: acc = 0
  c.B({0xD8});
  m.EmitBytes(c.Bytes().data(), c.Size());
  m.EndFunction();
}

// caller(n) calls the callee n times; the callee moves its return address
// on by `skip` bytes. Skip 0 returns to "acc += 1000000" (each call adds
// 1000001), 7 to the jump after it (an offset without an entry: the
// interpreter takes over), 12 past the jump (another entry). With
// `separate`, the callee is a function of its own.
void EmitCaller(ExecutableModuleMaker& m, uint32_t skip, bool separate) {
  m.BeginFunction(u"caller");
  const uint32_t start = m.GetCodePosition();
  CodeWriter c;
  c.B({0x81, kLoadSp, 1}).D(8);  // 0: r1 = n
  c.B({0x9B, 0}).Q(0);           // 7: acc = 0
  c.B({0xD4}).D(start + 61);     // 17: call the callee
  c.B({0x98, 0, 0}).D(1000000);  // 22: acc += 1000000
  c.B({0xD0}).D(0);              // 29: jump 34
  c.B({0x98, 0, 0}).D(1);        // 34: acc += 1
  c.B({0x98, 1, 1}).D(-1u);      // 41: r1 -= 1
  c.B({0x90, 6, 1});             // 48: r6 = r1
  c.B({0xC0, 6, 240});           // 51: r6 = r1 != 0
  c.B({0xD3, 6}).D(17 - 60u);    // 54: to 17 while r6
  c.B({0xD8});                   // 60: ret
  CodeWriter callee;
  callee.B({0xDD, 5});           // 61: pop the return address
  callee.B({0x98, 5, 5}).D(skip);  // 63: moved on by skip
  callee.B({0xDC, 5});           // 70: push it
  callee.B({0xD8});              // 72: ret
  m.EmitBytes(c.Bytes().data(), c.Size());
  if (separate) {
    m.EndFunction();
    m.BeginFunction(u"callee");
    EXPECT_EQ(m.GetCodePosition(), start + 61);
  }
  m.EmitBytes(callee.Bytes().data(), callee.Size());
  m.EndFunction();
}

// f: push r1; call f; move r5, r5; ret: a recursion without end (the move
// puts the call's return address more than 4 bytes before the end, where
// an entry may lie).
void EmitEndless(ExecutableModuleMaker& m) {
  m.BeginFunction(u"endless");
  const uint32_t start = m.GetCodePosition();
  CodeWriter c;
  c.B({0xDC, 1}).B({0xD4}).D(start).B({0x90, 5, 5}).B({0xD8});
  m.EmitBytes(c.Bytes().data(), c.Size());
  m.EndFunction();
}

class HostCallTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    MSystem::Initialize();
    HeapBalancedTest::SetUp();
  }
  // A fresh machine with one module made by emit, loaded and, for a
  // compiled engine, compiled.
  template <typename EmitFunction>
  bool Make(const Engine& engine, EmitFunction emit) {
    vm.reset();
    vm = std::make_unique<RecordingVM>();
    module = std::make_unique<ExecutableModuleMaker>();
    emit(*module);
    if (module->FinishImages() != 0 || vm->LoadModule(module.get(), -1) != nullptr) return false;
    if (engine.compiled && (module->CompileNativeCode(0, engine.features) != 0 || module->GetPatchedEntryCount() == 0))
      return false;
    return true;
  }
  uint64_t Call(const char16_t* name, uint64_t argument) {
    return vm->CallFunction(vm->FindFunction(name), &argument, 1);
  }
  void TearDown() override {
    vm.reset();
    module.reset();
    HeapBalancedTest::TearDown();
    MSystem::Finalize();
  }
  std::unique_ptr<RecordingVM> vm;
  std::unique_ptr<ExecutableModuleMaker> module;
};

// Recursions at and past the depth that host calls may take (2048 nested
// calls): the deeper levels jump as before, and every return finds its
// way, into host calls and out of them.
TEST_F(HostCallTest, RecursionsAtAndPastTheHostCallDepthAgreeWithTheInterpreter) {
  struct Case {
    const char* program;
    uint64_t n, expected;
  };
  const Case cases[] = {{"fib", 1, 1},          {"fib", 20, Fib(20)},         {"sum", 1, 1},
                        {"sum", 2047, 2047 * 2048 / 2}, {"sum", 2048, 2048 * 2049 / 2}, {"sum", 2049, 2049 * 2050 / 2},
                        {"sum", 5000, 5000 * 5001 / 2}};
  for (const Engine& engine : kEngines) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(engine.name) + " " + c.program + "(" + std::to_string(c.n) + ")");
      const bool fib = std::string(c.program) == "fib";
      ASSERT_TRUE(Make(engine, [&](ExecutableModuleMaker& m) { fib ? EmitFib(m) : EmitSum(m, false); }));
      const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
      EXPECT_EQ(Call(fib ? u"fib" : u"sum", c.n), c.expected);
      // Twice on one machine: the first run leaves nothing behind.
      EXPECT_EQ(Call(fib ? u"fib" : u"sum", c.n), c.expected);
      if (engine.compiled) {
        EXPECT_GT(ZCSMirel2JIT::X86GenericAssembler::EnteredStubs(), entered);
      }
      EXPECT_TRUE(vm->reports.empty());
    }
  }
}

// A callee that returns elsewhere than its call expects: the host call's
// frame stays behind (past 2048 such calls they stop being host calls),
// and the return goes to the entry of its real target, or out to the
// interpreter where that target has none.
TEST_F(HostCallTest, ACalleeReturningElsewhereGoesWhereItsReturnAddressSays) {
  struct Case {
    uint32_t skip;
    uint64_t perCall;
  };
  const Case cases[] = {{0, 1000001}, {7, 1}, {12, 1}};
  const uint64_t n = 3000;
  for (const Engine& engine : kEngines) {
    for (const bool separate : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(engine.name) + (separate ? ", callee apart" : ", one function") + ", skip " +
                     std::to_string(c.skip));
        ASSERT_TRUE(Make(engine, [&](ExecutableModuleMaker& m) { EmitCaller(m, c.skip, separate); }));
        EXPECT_EQ(Call(u"caller", n), n * c.perCall);
        EXPECT_EQ(Call(u"caller", 5), 5 * c.perCall);
        EXPECT_TRUE(vm->reports.empty());
      }
    }
  }
}

// A native called at every level of a recursion, failing at one call: the
// run ends with the native's message at that depth (inside host calls or
// past them), and the next run on the machine is sound.
TEST_F(HostCallTest, ANativeFailingInsideHostCallsEndsTheRunAsInterpreted) {
  struct Case {
    uint64_t n, failAt;
  };
  const Case cases[] = {{100, 1}, {100, 50}, {100, 101}, {3000, 2500}};
  for (const Case& c : cases) {
    std::vector<std::u16string> interpreted;
    for (const Engine& engine : kEngines) {
      SCOPED_TRACE(std::string(engine.name) + ", n " + std::to_string(c.n) + ", failing at " + std::to_string(c.failAt));
      ASSERT_TRUE(Make(engine, [](ExecutableModuleMaker& m) { EmitSum(m, true); }));
      vm->failAt = c.failAt;
      EXPECT_EQ(Call(u"sum", c.n), 0u);
      EXPECT_EQ(vm->nativeCalls.load(), c.failAt);
      ASSERT_FALSE(vm->reports.empty());
      if (!engine.compiled) interpreted = vm->reports;
      EXPECT_EQ(vm->reports, interpreted);
      vm->failAt = 0;
      vm->nativeCalls = 0;
      EXPECT_EQ(Call(u"sum", c.n), c.n * (c.n + 1) / 2);
      EXPECT_EQ(vm->nativeCalls.load(), c.n + 1);
      EXPECT_EQ(vm->reports, interpreted);
    }
  }
}

// A recursion without end overflows the stack with the interpreter's
// error, through host calls and the jumps past them. The next call on that
// machine ends as the interpreter's does (the system context keeps the
// overflowed stack, so its arguments find no room).
TEST_F(HostCallTest, AnEndlessRecursionOverflowsTheStackWithAClearError) {
  std::vector<std::u16string> interpreted;
  uint64_t interpretedNext = 0;
  for (const Engine& engine : kEngines) {
    SCOPED_TRACE(engine.name);
    ASSERT_TRUE(Make(engine, [](ExecutableModuleMaker& m) {
      EmitEndless(m);
      EmitFib(m);
    }));
    EXPECT_EQ(Call(u"endless", 0), 0u);
    ASSERT_EQ(vm->reports.size(), 1u);
    EXPECT_FALSE(vm->reports[0].empty());
    const uint64_t next = Call(u"fib", 15);
    if (!engine.compiled) {
      interpreted = vm->reports;
      interpretedNext = next;
    }
    EXPECT_EQ(vm->reports, interpreted);
    EXPECT_EQ(next, interpretedNext);
  }
}

// The module compiled again between calls, by the other back end: each
// call runs the code there is then.
TEST_F(HostCallTest, ACalleeRecompiledBetweenCallsRunsItsNewCode) {
  ASSERT_TRUE(Make(kEngines[1], [](ExecutableModuleMaker& m) {
    EmitFib(m);
    EmitSum(m, false);
  }));
  const uint64_t features[] = {0x73, 0, 0x73};
  for (const uint64_t f : features) {
    SCOPED_TRACE(f);
    EXPECT_EQ(Call(u"fib", 18), Fib(18));
    EXPECT_EQ(Call(u"sum", 3000), 3000u * 3001 / 2);
    ASSERT_EQ(module->CompileNativeCode(0, f), 0u);
    EXPECT_EQ(Call(u"fib", 18), Fib(18));
    EXPECT_EQ(Call(u"sum", 3000), 3000u * 3001 / 2);
  }
  EXPECT_TRUE(vm->reports.empty());
}

// The world lock is granted while other threads run deep recursions of
// host calls (the returns' checks let it in), again and again, and the
// runs go on to their right results.
TEST_F(HostCallTest, TheWorldLockStopsDeepHostCallRecursions) {
  for (const Engine& engine : {kEngines[1], kEngines[2]}) {
    SCOPED_TRACE(engine.name);
    ASSERT_TRUE(Make(engine, [](ExecutableModuleMaker& m) {
      EmitFib(m);
      EmitSum(m, false);
    }));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> runs{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        while (!stop.load()) {
          uint64_t n = t ? 20 : 1500;
          const uint64_t result = vm->CallFunctionPooled(vm->FindFunction(t ? u"fib" : u"sum"), &n, 1);
          if (result != (t ? Fib(20) : uint64_t{1500} * 1501 / 2)) ++wrong;
          ++runs;
        }
      });
    EXPECT_TRUE(test_support::Eventually("two runs", [&] { return runs.load() >= 2; }));
    uint32_t granted = 0;
    for (int i = 0; i < 50; ++i) {
      ZCSMirel2Processor::AutoLockAllContexts world;
      ++granted;
    }
    const uint64_t before = runs.load();
    EXPECT_TRUE(test_support::Eventually("two more runs", [&] { return runs.load() >= before + 2; }));
    stop.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(granted, 50u);
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_TRUE(vm->reports.empty());
  }
}

// A cycle of calls whose callee returns to the caller's entry instead of
// after the call: host frames pile up to their limit, then the calls jump.
// It never branches backward, yet a thread's abort (its state-change bit)
// and the world lock stop it under both back ends.
TEST_F(HostCallTest, AnAbortOrTheWorldLockStopsACycleOfHostCalls) {
  auto bench = std::make_unique<vm_test::ProcessorBench>();
  const uint64_t entry = MakeAddress(bench->codeSegment, 0);
  CodeWriter cycle;
  cycle.B({0xD4}).D(9);                 // 0: call 9
  cycle.B({0x90, 5, 5}).B({0xD8});      // 5: never reached; 8: ret
  cycle.B({0xDD, 5});                   // 9: pop the return address
  cycle.B({0x9B, 20}).Q(entry);         // 11: r20 = the entry
  cycle.B({0xDC, 20}).B({0xD8});        // 21: push r20; ret
  for (const bool sse2 : {false, true}) {
    for (const bool worldLock : {false, true}) {
      SCOPED_TRACE(std::string(sse2 ? "sse2" : "generic") + (worldLock ? ", world lock" : ", abort"));
      bench->context->ResetRegisters();
      bench->R(REG_SP) =
          MakeAddress(bench->stackSegment, vm_test::ProcessorBench::kStackBase + vm_test::ProcessorBench::kStackLength);
      bench->Load(cycle);
      bench->RefreshStack();
      jit_test::NativeImage image;
      image.sse2 = sse2;
      ASSERT_TRUE(image.Compile(*bench));
      const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
      std::atomic<bool> done{false};
      uint32_t status = 0;
      std::thread runner([&] {
        status = bench->Run();
        done.store(true);
      });
      EXPECT_TRUE(test_support::Eventually(
          "native code entered", [&] { return ZCSMirel2JIT::X86GenericAssembler::EnteredStubs() > entered; }));
      if (worldLock) {
        ZCSMirel2Processor::LockAllContexts();
        runner.join();
        ZCSMirel2Processor::UnlockAllContexts();
      } else {
        bench->context->OrStatus(ZCSMirel2Processor::STATUS_STATE_CHANGE);
        const bool stopped = test_support::Eventually("the run stopped", [&] { return done.load(); });
        EXPECT_TRUE(stopped);
        if (!stopped) reinterpret_cast<std::atomic<const uint8_t*>*>(&bench->context->m_pEntryBitmap)->store(nullptr);
        runner.join();
      }
      const uint32_t expected =
          worldLock ? ZCSMirel2Processor::STATUS_GLOBAL_INTERRUPT : ZCSMirel2Processor::STATUS_STATE_CHANGE;
      EXPECT_TRUE(status & expected) << std::hex << status;
      // Stopped at the call's target or at the return's.
      const uint32_t ip = ZCSMirel2::OffsetOf(bench->context->GetIP());
      EXPECT_TRUE(ip == 0 || ip == 9) << ip;
      image.Clear();
    }
  }
  bench.reset();
}

}  // namespace qlncs_jit_host_call_test
