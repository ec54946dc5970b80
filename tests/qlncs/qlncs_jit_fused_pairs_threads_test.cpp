// A recursion made of the stack forms that compiled code fuses ("push r;
// call", "add.sp 8; pop r") run by two threads at once on one machine,
// deep enough to grow their stacks and to pass the host-call depth, while
// a third compiles the module again and again (each compile gives the
// patched bytes back first) and a fourth takes the world lock: a thread
// that left native code between the two halves of a pair goes on
// interpreted and every sum comes out right. An exception handler whose
// address lies between the two halves of a pair. Both back ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/qlncs/jit/zcs_jit_x86_generic_assembler.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_processor.h"
#include "support/heap_balance.h"
#include "system/s_system.h"
#include "tests/qlncs/vm_test_support.h"

namespace qlncs_jit_fused_pairs_threads_test {

using ZCSMirel2::ExecutableModuleMaker;
using ZCSMirel2Processor::REG_SP;

// tri(n) at code offset 0 = n + tri(n - 1), tri(0) = 0. Each level keeps
// r6 around its call and adds the r6 its callee gave back, so a register
// lost or a slot pushed twice shows in the sum.
void EmitTriangle(ExecutableModuleMaker& m) {
  m.BeginFunction(u"tri");
  const uint8_t code[] = {
      0x81, REG_SP << 3, 1, 8, 0, 0, 0,     // 0: r1 = n
      0x98, 3, 1, 0xFF, 0xFF, 0xFF, 0xFF,   // 7: r3 = n - 1
      0xC2, 3, 240,                         // 14: r3 = n - 1 < 0
      0xD3, 3, 30, 0, 0, 0,                 // 17: to 53 when n is 0
      0xDC, 6,                              // 23: push r6
      0x90, 6, 1,                           // 25: r6 = n
      0x98, 4, 1, 0xFF, 0xFF, 0xFF, 0xFF,   // 28: r4 = n - 1
      0xDC, 4,                              // 35: push r4
      0xD4, 0, 0, 0, 0,                     // 37: call tri
      0xA0, 0, 6,                           // 42: acc += r6 (n again)
      0x9A, 8, 0, 0, 0,                     // 45: drop the argument
      0xDD, 6,                              // 50: and take r6 back
      0xD8,                                 // 52: ret
      0x9B, 0, 0, 0, 0, 0, 0, 0, 0, 0,      // 53: acc = 0
      0xD8,                                 // 63: ret
  };
  m.EmitBytes(code, sizeof code);
  m.EndFunction();
}

class FusedPairsThreadsTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    MSystem::Initialize();
    HeapBalancedTest::SetUp();
    vm = std::make_unique<vm_test::TestVM>();
  }
  void TearDown() override {
    vm.reset();
    module.reset();
    HeapBalancedTest::TearDown();
    MSystem::Finalize();
  }
  std::unique_ptr<vm_test::TestVM> vm;
  // The module outlives the machine that uses it.
  std::unique_ptr<ExecutableModuleMaker> module;
};

TEST_F(FusedPairsThreadsTest, TwoThreadsRecurseWhileTheModuleIsCompiledAgainAndTheWorldIsLocked) {
  for (const uint64_t features : {uint64_t{0}, uint64_t{0x10}}) {
    SCOPED_TRACE(features ? "SSE2" : "generic");
    vm.reset();
    module = std::make_unique<ExecutableModuleMaker>();
    vm = std::make_unique<vm_test::TestVM>();
    EmitTriangle(*module);
    ASSERT_EQ(module->FinishImages(), 0u);
    ASSERT_EQ(vm->LoadModule(module.get(), -1), nullptr);
    ASSERT_EQ(module->CompileNativeCode(0, features), 0u);
    const uint64_t tri = vm->FindFunction(u"tri");
    // Alone first: the compiled code is entered.
    const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
    uint64_t alone = 100;
    EXPECT_EQ(vm->CallFunction(tri, &alone, 1), 5050u);
    EXPECT_GT(ZCSMirel2JIT::X86GenericAssembler::EnteredStubs(), entered);
    // Then contended: a thread may run any part interpreted, as the code is
    // given back and patched again.
    constexpr uint64_t kDepths[] = {1, 100, 2047, 2049, 5000};
    constexpr int kCalls = 6;
    std::atomic<int> running{2};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 2; ++r)
      threads.emplace_back([&, r] {
        for (int i = 0; i < kCalls; ++i) {
          uint64_t n = kDepths[(i + r) % std::size(kDepths)];
          if (vm->CallFunction(tri, &n, 1) != n * (n + 1) / 2) ++wrong;
        }
        --running;
      });
    threads.emplace_back([&] {
      for (int i = 0; i < 200 && running.load(); ++i) module->CompileNativeCode(0, features);
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 200 && running.load(); ++i) ZCSMirel2Processor::AutoLockAllContexts world;
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(module->GetPatchedEntryCount(), 0u);
  }
}

// f sets up a handler record at sp whose address is the pop of the pair
// "add.sp 8; pop r4", then faults on a load from address 0. The handler
// pops the record's word (its own address) and returns it.
void EmitHandlerBetweenPair(ExecutableModuleMaker& m) {
  m.BeginFunction(u"f");
  const uint8_t code[] = {
      0xD4, 5, 0, 0, 0,                     // 0: call 5 (pushes its own address)
      0xDD, 7,                              // 5: pop r7 (the code segment's 5)
      0x98, 7, 7, 32, 0, 0, 0,              // 7: r7 = the address of 37
      0xDC, 7,                              // 14: push r7, the record
      0x90, 13, REG_SP,                     // 16: xp = sp
      0x9B, 3, 0, 0, 0, 0, 0, 0, 0, 0,      // 19: r3 = 0
      0x80, 3 << 3, 1,                      // 29: r1 = word at r3: a fault
      0x9A, 8, 0, 0, 0,                     // 32: add.sp 8
      0xDD, 4,                              // 37: pop r4, the handler
      0x90, 0, 4,                           // 39: acc = r4
      0xD8,                                 // 42: ret
  };
  m.EmitBytes(code, sizeof code);
  m.EndFunction();
}

TEST_F(FusedPairsThreadsTest, AnExceptionHandlerBetweenTheHalvesOfAPairRunsTheSecond) {
  for (const int compiled : {0, 1, 2}) {
    SCOPED_TRACE(compiled == 0 ? "interpreted" : compiled == 1 ? "generic" : "SSE2");
    vm.reset();
    module = std::make_unique<ExecutableModuleMaker>();
    vm = std::make_unique<vm_test::TestVM>();
    EmitHandlerBetweenPair(*module);
    ASSERT_EQ(module->FinishImages(), 0u);
    ASSERT_EQ(vm->LoadModule(module.get(), -1), nullptr);
    if (compiled) {
      ASSERT_EQ(module->CompileNativeCode(0, compiled == 2 ? 0x10 : 0), 0u);
    }
    const uint64_t f = vm->FindFunction(u"f");
    const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
    EXPECT_EQ(vm->CallFunction(f, nullptr, 0), f + 37);
    if (compiled) {
      EXPECT_GT(ZCSMirel2JIT::X86GenericAssembler::EnteredStubs(), entered);
    }
  }
}

}  // namespace qlncs_jit_fused_pairs_threads_test
