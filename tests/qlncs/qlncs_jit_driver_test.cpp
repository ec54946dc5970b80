// The module's JIT driver: which functions it compiles, where it patches
// entry points, what it keeps and gives back, and compiled modules run on
// a machine against their interpreted results.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/qlncs/jit/zcs_jit_x86_generic_assembler.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_jit_support.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_processor.h"
#include "platform/clock.h"
#include "platform/jit_arena.h"
#include "support/heap_balance.h"
#include "system/s_environment.h"
#include "system/s_system.h"
#include "tests/qlncs/jit_runner.h"
#include "tests/qlncs/vm_test_support.h"
#include "support/eventually.h"

namespace qlncs_jit_driver_test {

using ZCSMirel2::ExecutableModule;
using ZCSMirel2::ExecutableModuleMaker;
using ZCSMirel2::MakeAddress;
using ZCSMirel2Processor::REG_SP;

// jump-if-set r, to the code offset `to`, placed at `at`.
std::vector<uint8_t> JumpIfSet(uint8_t r, uint32_t at, uint32_t to) {
  const uint32_t rel = to - (at + 6);
  return {0xD3, r, static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8), static_cast<uint8_t>(rel >> 16),
          static_cast<uint8_t>(rel >> 24)};
}

void Emit(ExecutableModuleMaker& m, const std::vector<uint8_t>& bytes) {
  m.EmitBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Functions laid out for the driver's rules, each starting at a known
// offset (positions below are relative to the function).
struct EdgeModule {
  EdgeModule() {
    // "spaced": branch targets 12 and 15, three bytes apart.
    m.BeginFunction(u"spaced");
    spaced = m.GetCodePosition();
    Emit(m, JumpIfSet(1, 0, 12));
    Emit(m, JumpIfSet(2, 6, 15));
    Emit(m, {0x90, 1, 1, 0x90, 2, 2, 0x9B, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0xD8});
    m.EndFunction();
    // "tail": a branch target 3 bytes before the function's end.
    m.BeginFunction(u"tail");
    tail = m.GetCodePosition();
    Emit(m, JumpIfSet(1, 0, 10));
    Emit(m, {0x90, 1, 1, 0xD8, 0x90, 2, 2});
    m.EndFunction();
    // The same code without the compile flag, with no size, and lying
    // past the image.
    for (const char16_t* name : {u"unflagged", u"unsized", u"outside"}) {
      m.BeginFunction(name);
      Emit(m, JumpIfSet(1, 0, 10));
      Emit(m, {0x90, 1, 1, 0xD8, 0x90, 2, 2, 0xD8});
      m.EndFunction();
    }
    EXPECT_EQ(m.FinishImages(), 0u);
    m.m_tableFunction.FindValue(u"unflagged")->flags &= ~ExecutableModule::kFunctionCompile;
    m.m_tableFunction.FindValue(u"unsized")->sizeCode = -1;
    m.m_tableFunction.FindValue(u"outside")->offsetCode = m.m_imageCode.GetLength() - 4;
    original.assign(m.m_imageCode.GetBuffer(), m.m_imageCode.GetBuffer() + m.m_imageCode.GetLength());
  }
  const uint8_t* Code() const { return m.m_imageCode.GetBuffer(); }
  const uint8_t* Bitmap() { return static_cast<const uint8_t*>(m.m_imageCode.GetBufferAt(2)); }
  // Every byte that differs from the original image, as an offset list.
  std::vector<uint32_t> Patched() const {
    std::vector<uint32_t> out;
    for (uint32_t o = 0; o < original.size(); ++o)
      if (Code()[o] != original[o]) out.push_back(o);
    return out;
  }
  ExecutableModuleMaker m;
  uint32_t spaced = 0, tail = 0;
  std::vector<uint8_t> original;
};

class DriverTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    MSystem::Initialize();
    HeapBalancedTest::SetUp();
  }
  void TearDown() override {
    HeapBalancedTest::TearDown();
    MSystem::Finalize();
  }
};

TEST_F(DriverTest, PatchesOnlyFlaggedSizedFunctionsInsideTheImageAtSpacedEntries) {
  EdgeModule e;
  ASSERT_EQ(e.m.CompileNativeCode(0, 0), 0u);
  // spaced: its start and the target 12 are entries, the target 15 three
  // bytes later is not. tail: its start is, its target 10 in the last 4
  // bytes is not. Nothing of the other functions is patched.
  const std::vector<uint32_t> patched = e.Patched();
  auto has = [&patched](uint32_t o) { return std::find(patched.begin(), patched.end(), o) != patched.end(); };
  EXPECT_TRUE(has(e.spaced) && has(e.spaced + 12) && has(e.tail));
  EXPECT_FALSE(has(e.spaced + 15) || has(e.tail + 10));
  for (uint32_t o : patched) {
    EXPECT_TRUE(o < e.tail + 13) << o;
    EXPECT_EQ(e.Code()[o], 0xFF) << o;
  }
  EXPECT_EQ(e.m.GetPatchedEntryCount(), patched.size());
  // Companion 1 keeps the image as it was; every patched byte has its
  // bitmap bit and a table word inside the arena, and no other bit is set.
  EXPECT_EQ(std::memcmp(e.m.m_imageCode.GetCompanion1(), e.original.data(), e.original.size()), 0);
  const uint8_t* bitmap = e.Bitmap();
  ASSERT_NE(bitmap, nullptr);
  for (uint32_t o = 0; o < e.original.size(); ++o) {
    const bool marked = bitmap[o >> 3] >> (o & 7) & 1;
    EXPECT_EQ(marked, e.Code()[o] != e.original[o]) << o;
    if (!marked) continue;
    uint32_t word;
    std::memcpy(&word, e.m.m_imageCode.GetCompanion0() + o, 4);
    EXPECT_LT(word, platform::kJitArenaBytes) << o;
  }
}

TEST_F(DriverTest, RecompilingAndClearingGiveThePatchedBytesBack) {
  EdgeModule e;
  ASSERT_EQ(e.m.CompileNativeCode(0, ~uint64_t{0}), 0u);
  const std::vector<uint32_t> first = e.Patched();
  ASSERT_FALSE(first.empty());
  // A second compile starts from the original bytes (companion 1 is not
  // overwritten with 0xFF bytes) and patches the same places.
  ASSERT_EQ(e.m.CompileNativeCode(0, 0), 0u);
  EXPECT_EQ(e.Patched(), first);
  EXPECT_EQ(std::memcmp(e.m.m_imageCode.GetCompanion1(), e.original.data(), e.original.size()), 0);
  const size_t committed = platform::JitCommittedBytes();
  EXPECT_GT(committed, 0u);
  e.m.Clear();
  EXPECT_EQ(e.m.GetPatchedEntryCount(), 0u);
  EXPECT_EQ(e.m.m_imageCode.GetBufferAt(2), nullptr);
  EXPECT_LT(platform::JitCommittedBytes(), committed);
}

TEST_F(DriverTest, NoExecutableMemoryLeavesEveryFunctionInterpreted) {
  EdgeModule e;
  platform::FailNextJitCommits(1000);
  EXPECT_EQ(e.m.CompileNativeCode(0, 0), 1u);
  platform::FailNextJitCommits(0);
  EXPECT_TRUE(e.Patched().empty());
  EXPECT_EQ(e.m.GetPatchedEntryCount(), 0u);
  EXPECT_EQ(e.Bitmap(), nullptr);
}

TEST_F(DriverTest, AnEmptyModuleHasNothingToCompile) {
  ExecutableModule m;
  EXPECT_EQ(m.CompileNativeCode(0, 0), 1u);
  EXPECT_EQ(m.GetPatchedEntryCount(), 0u);
}

// fact(n), n at [sp + 8], calling itself at offset 0 of its code; with
// `add`, the sum n + ... + 1 in place of the product.
void EmitFactorial(ExecutableModuleMaker& m, const char16_t* name, bool add = false) {
  m.BeginFunction(name);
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
      static_cast<uint8_t>(add ? 0xA0 : 0xA2), 0, 1,  // 49: acc *= n (or += n)
      0xD8,                                // 52: ret
      0x9B, 0, 1, 0, 0, 0, 0, 0, 0, 0,     // 53: acc = 1
      0xD8,                                // 63: ret
  };
  m.EmitBytes(code, sizeof code);
  m.EndFunction();
}

class CompiledModuleTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    vm = new vm_test::TestVM;
  }
  void TearDown() override {
    delete vm;
    modules.clear();
    DriverTest::TearDown();
  }
  vm_test::TestVM* vm = nullptr;
  // Modules outlive the machines that use them.
  std::vector<std::unique_ptr<ExecutableModuleMaker>> modules;
};

// Recursive calls through the interpreter into compiled code and returns
// straight into compiled code; a caller whose callee stays interpreted.
TEST_F(CompiledModuleTest, CompiledCallsAndReturnsAgreeWithTheInterpreter) {
  struct Case {
    bool compileFact;
    uint64_t n, expected;
  };
  const Case cases[] = {{true, 1, 1}, {true, 10, 3628800}, {true, 20, 2432902008176640000ull}, {false, 10, 3628800}};
  for (const Case& c : cases) {
    delete vm;
    vm = new vm_test::TestVM;
    modules.push_back(std::make_unique<ExecutableModuleMaker>());
    ExecutableModuleMaker* module = modules.back().get();
    EmitFactorial(*module, u"fact");
    // twice(n) = 2 * fact(n): it calls fact at offset 0.
    module->BeginFunction(u"twice");
    const uint32_t twice = module->GetCodePosition();
    (void)twice;
    const uint8_t body[] = {0x81, REG_SP << 3, 1, 8, 0, 0, 0,  // r1 = n
                            0xDC, 1,                           // push r1
                            0xD4, 0, 0, 0, 0,                  // call fact (code offset 0)
                            0x9A, 8, 0, 0, 0,                  // drop the argument
                            0xA0, 0, 0,                        // acc += acc
                            0xD8};
    module->EmitBytes(body, sizeof body);
    module->EndFunction();
    ASSERT_EQ(module->FinishImages(), 0u);
    if (!c.compileFact) module->m_tableFunction.FindValue(u"fact")->flags &= ~ExecutableModule::kFunctionCompile;
    ASSERT_EQ(vm->LoadModule(module, -1), nullptr);
    ASSERT_EQ(module->CompileNativeCode(0, 0), 0u);
    EXPECT_GT(module->GetPatchedEntryCount(), 0u);
    const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
    uint64_t n = c.n;
    EXPECT_EQ(vm->CallFunction(vm->FindFunction(u"twice"), &n, 1), 2 * c.expected) << c.n << c.compileFact;
    EXPECT_GT(ZCSMirel2JIT::X86GenericAssembler::EnteredStubs(), entered);
    if (c.compileFact) {
      EXPECT_EQ(vm->CallFunction(vm->FindFunction(u"fact"), &n, 1), c.expected) << c.n;
    }
  }
}

// A recursion deep enough to outgrow the first stack block: native pushes
// leave for the stack's growth and come back, with the interpreter's sum.
TEST_F(CompiledModuleTest, DeepRecursionGrowsTheStackUnderCompiledCode) {
  uint64_t results[2] = {};
  for (int compiled = 0; compiled < 2; ++compiled) {
    delete vm;
    vm = new vm_test::TestVM;
    modules.push_back(std::make_unique<ExecutableModuleMaker>());
    ExecutableModuleMaker* module = modules.back().get();
    EmitFactorial(*module, u"fact", true);
    ASSERT_EQ(module->FinishImages(), 0u);
    ASSERT_EQ(vm->LoadModule(module, -1), nullptr);
    if (compiled) { ASSERT_EQ(module->CompileNativeCode(0, 0), 0u); }
    const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
    uint64_t n = 20000;
    results[compiled] = vm->CallFunction(vm->FindFunction(u"fact"), &n, 1);
    if (compiled) {
      EXPECT_GT(ZCSMirel2JIT::X86GenericAssembler::EnteredStubs(), entered);
    }
  }
  EXPECT_EQ(results[0], uint64_t{20000} * 20001 / 2);
  EXPECT_EQ(results[1], results[0]);
}

// sum(n) = n + (n - 1) + ... + 1, n at [sp + 8], by a counted loop.
void EmitSum(ExecutableModuleMaker& m) {
  m.BeginFunction(u"sum");
  const uint8_t code[] = {
      0x81, REG_SP << 3, 1, 8, 0, 0, 0,    // 0: r1 = n
      0x9B, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // 7: acc = 0
      0xA0, 0, 1,                          // 17: acc += r1
      0x98, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF,  // 20: r1 -= 1
      0x90, 6, 1,                          // 27: r6 = r1
      0xC0, 6, 240,                        // 30: r6 = r6 != 0
      0xD3, 6, 0xEA, 0xFF, 0xFF, 0xFF,     // 33: to 17 while r6
      0xD8,                                // 39: ret
  };
  m.EmitBytes(code, sizeof code);
  m.EndFunction();
}

// The module is patched while another thread runs its loop in the
// interpreter: that thread reaches a 0xFF byte, enters native code there
// and still gets the right sum.
TEST_F(CompiledModuleTest, PatchingWhileAnotherThreadRunsTheModule) {
  modules.push_back(std::make_unique<ExecutableModuleMaker>());
  ExecutableModuleMaker* module = modules.back().get();
  EmitSum(*module);
  ASSERT_EQ(module->FinishImages(), 0u);
  ASSERT_EQ(vm->LoadModule(module, -1), nullptr);
  const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
  const uint64_t n = 4000000;
  uint64_t result = 0;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    uint64_t argument = n;
    result = vm->CallFunction(vm->FindFunction(u"sum"), &argument, 1);
    done = true;
  });
  const uint64_t start = platform::TickCount64();
  while (ZCSMirel2Processor::countRuningContext.load() == 0 && !done && platform::TickCount64() - start < test_support::kWaitTimeoutMs)
    std::this_thread::yield();
  EXPECT_EQ(module->CompileNativeCode(0, 0), 0u);
  runner.join();
  EXPECT_EQ(result, n * (n + 1) / 2);
  EXPECT_GT(module->GetPatchedEntryCount(), 0u);
  EXPECT_GT(ZCSMirel2JIT::X86GenericAssembler::EnteredStubs(), entered);
}

// Two threads sum in the module while two others compile it again and
// again (each compile gives the patched bytes back first) and a fifth
// takes the world lock: the runners leave native code, go on interpreted
// and enter the new code, and both sums come out right.
TEST_F(CompiledModuleTest, RecompilingWhileOtherThreadsRunItsCompiledCode) {
  modules.push_back(std::make_unique<ExecutableModuleMaker>());
  ExecutableModuleMaker* module = modules.back().get();
  EmitSum(*module);
  ASSERT_EQ(module->FinishImages(), 0u);
  ASSERT_EQ(vm->LoadModule(module, -1), nullptr);
  ASSERT_EQ(module->CompileNativeCode(0, 0), 0u);
  const uint64_t n = 3000000;
  std::atomic<int> running{2};
  uint64_t results[2] = {};
  std::vector<std::thread> threads;
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&, r] {
      uint64_t argument = n;
      results[r] = vm->CallFunction(vm->FindFunction(u"sum"), &argument, 1);
      --running;
    });
  for (int c = 0; c < 2; ++c)
    threads.emplace_back([&] {
      for (int i = 0; i < 200 && running.load(); ++i) vm->CompileRunTimeModule(module);
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 200 && running.load(); ++i) ZCSMirel2Processor::AutoLockAllContexts world;
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(results[0], n * (n + 1) / 2);
  EXPECT_EQ(results[1], n * (n + 1) / 2);
  EXPECT_GT(module->GetPatchedEntryCount(), 0u);
}

// The module is unloaded and destroyed while a pooled context runs its
// compiled loop: that context leaves native code for the world lock, finds
// no code block at its ip and stops with an error; nothing runs freed code.
TEST_F(CompiledModuleTest, UnloadingAModuleWhileItsCompiledLoopRuns) {
  auto module = std::make_unique<ExecutableModuleMaker>();
  EmitSum(*module);
  ASSERT_EQ(module->FinishImages(), 0u);
  ASSERT_EQ(vm->LoadModule(module.get(), -1), nullptr);
  ASSERT_EQ(module->CompileNativeCode(0, 0), 0u);
  const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
  const uint64_t n = 400000000;
  const uint64_t function = vm->FindFunction(u"sum");
  uint64_t result = 1;
  std::thread runner([&] {
    uint64_t argument = n;
    result = vm->CallFunctionPooled(function, &argument, 1);
  });
  const uint64_t start = platform::TickCount64();
  while (ZCSMirel2JIT::X86GenericAssembler::EnteredStubs() == entered && platform::TickCount64() - start < test_support::kWaitTimeoutMs)
    std::this_thread::yield();
  EXPECT_EQ(vm->UnloadModule(module.get()), nullptr);
  module.reset();
  runner.join();
  EXPECT_NE(result, n * (n + 1) / 2);
}

// A compiled caller in one module calls through a register into a
// compiled function of another module (a far jump: the run preparation
// switches code image, entry table and bitmap) and is returned to across
// the segments again; interpreted, half compiled and both compiled agree.
TEST_F(CompiledModuleTest, FarCallsBetweenCompiledModulesHandOverBothWays) {
  const uint64_t n = 1000;
  for (int compiled = 0; compiled < 4; ++compiled) {
    delete vm;
    vm = new vm_test::TestVM;
    modules.push_back(std::make_unique<ExecutableModuleMaker>());
    ExecutableModuleMaker* callee = modules.back().get();
    EmitSum(*callee);
    ASSERT_EQ(callee->FinishImages(), 0u);
    modules.push_back(std::make_unique<ExecutableModuleMaker>());
    ExecutableModuleMaker* caller = modules.back().get();
    caller->BeginFunction(u"outer");
    const uint8_t body[] = {0x81, REG_SP << 3, 1, 8,  0, 0, 0,  // r1 = the callee's address
                            0x81, REG_SP << 3, 2, 16, 0, 0, 0,  // r2 = n
                            0xDC, 2,                            // push r2
                            0xD5, 1,                            // call r1 (another segment)
                            0x9A, 8, 0, 0, 0,                   // drop the argument
                            0xA0, 0, 0,                         // acc += acc
                            0x90, 5, 0,                         // r5 = acc
                            0xA0, 0, 5,                         // acc += r5
                            0xD8};
    caller->EmitBytes(body, sizeof body);
    caller->EndFunction();
    ASSERT_EQ(caller->FinishImages(), 0u);
    ASSERT_EQ(vm->LoadModule(callee, -1), nullptr);
    ASSERT_EQ(vm->LoadModule(caller, -1), nullptr);
    if (compiled & 1) { ASSERT_EQ(callee->CompileNativeCode(0, 0), 0u); }
    if (compiled & 2) { ASSERT_EQ(caller->CompileNativeCode(0, 0), 0u); }
    const uint64_t sum = vm->FindFunction(u"sum");
    ASSERT_NE(ZCSMirel2::SegmentOf(sum), ZCSMirel2::SegmentOf(vm->FindFunction(u"outer")));
    const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
    const uint64_t arguments[2] = {sum, n};
    EXPECT_EQ(vm->CallFunction(vm->FindFunction(u"outer"), arguments, 2), 4 * (n * (n + 1) / 2)) << compiled;
    if (compiled) {
      EXPECT_GT(ZCSMirel2JIT::X86GenericAssembler::EnteredStubs(), entered) << compiled;
    }
  }
}

// Modules a program loads while it runs: compiled by the environment's
// switches, or with every feature when there is no environment.
TEST_F(CompiledModuleTest, RunTimeModulesFollowTheEnvironmentsJitSwitch) {
  auto* environment = new MSystem::SEnvironment;
  for (int on = 0; on < 2; ++on) {
    delete vm;
    vm = new vm_test::TestVM;
    vm->SetEnvironment(environment);
    environment->EnableMirel2JITCompiler(on != 0);
    modules.push_back(std::make_unique<ExecutableModuleMaker>());
    ExecutableModuleMaker* module = modules.back().get();
    EmitSum(*module);
    ASSERT_EQ(module->FinishImages(), 0u);
    ASSERT_EQ(vm->LoadRunTimeModule(module, -1), nullptr);
    EXPECT_EQ(module->GetPatchedEntryCount() > 0, on != 0);
    const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
    uint64_t n = 1000;
    EXPECT_EQ(vm->CallFunction(vm->FindFunction(u"sum"), &n, 1), n * (n + 1) / 2);
    EXPECT_EQ(ZCSMirel2JIT::X86GenericAssembler::EnteredStubs() > entered, on != 0);
  }
  delete vm;
  vm = nullptr;
  delete environment;
  // Without an environment every feature bit is offered.
  vm = new vm_test::TestVM;
  if (!vm->GetEnvironment()) {
    modules.push_back(std::make_unique<ExecutableModuleMaker>());
    ExecutableModuleMaker* module = modules.back().get();
    EmitSum(*module);
    ASSERT_EQ(module->FinishImages(), 0u);
    ASSERT_EQ(vm->LoadRunTimeModule(module, -1), nullptr);
    EXPECT_GT(module->GetPatchedEntryCount(), 0u);
  }
}

// A machine whose system call 5 loads a module while the calling program
// runs (its context waits in the system call, outside the interpreter
// loop, so the world lock does not wait for it).
class LoadingVM : public vm_test::TestVM {
 public:
  const char16_t* CallNakedFunction(ZCSMirel2Processor::Context*, uint32_t number, uint64_t*) override {
    if (number == 5 && pending) {
      loaded = LoadRunTimeModule(pending, -1) == nullptr;
      pending = nullptr;
    }
    return nullptr;
  }
  ExecutableModule* pending = nullptr;
  bool loaded = false;
};

TEST_F(CompiledModuleTest, AModuleLoadedFromASystemCallIsCompiled) {
  delete vm;
  auto* loading = new LoadingVM;
  vm = loading;
  modules.push_back(std::make_unique<ExecutableModuleMaker>());
  ExecutableModuleMaker* program = modules.back().get();
  program->BeginFunction(u"load");
  const uint8_t body[] = {0xD6, 5, 0, 0, 0, 0x9B, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0xD8};  // syscall 5; acc = 7; ret
  program->EmitBytes(body, sizeof body);
  program->EndFunction();
  ASSERT_EQ(program->FinishImages(), 0u);
  ASSERT_EQ(vm->LoadModule(program, -1), nullptr);
  modules.push_back(std::make_unique<ExecutableModuleMaker>());
  ExecutableModuleMaker* library = modules.back().get();
  EmitSum(*library);
  ASSERT_EQ(library->FinishImages(), 0u);
  loading->pending = library;
  if (vm->GetEnvironment() && !vm->GetEnvironment()->IsEnabledMirel2JITCompiler()) GTEST_SKIP() << "JIT switched off";
  EXPECT_EQ(vm->CallFunction(vm->FindFunction(u"load"), nullptr, 0), 7u);
  EXPECT_TRUE(loading->loaded);
  EXPECT_GT(library->GetPatchedEntryCount(), 0u);
  uint64_t n = 100;
  EXPECT_EQ(vm->CallFunction(vm->FindFunction(u"sum"), &n, 1), n * (n + 1) / 2);
}

// A compiled loop whose system call compiles its own module again at
// every turn: the old code and patched bytes go while the calling context
// waits in the system call; the loop goes on interpreted, re-enters the
// new code at its branch target and sums right.
class RecompilingVM : public vm_test::TestVM {
 public:
  const char16_t* CallNakedFunction(ZCSMirel2Processor::Context*, uint32_t number, uint64_t*) override {
    if (number == 6 && self && CompileRunTimeModule(self) == 0) ++compiles;
    return nullptr;
  }
  ExecutableModule* self = nullptr;
  uint32_t compiles = 0;
};

TEST_F(CompiledModuleTest, ALoopRecompilingItsOwnModuleFromASystemCall) {
  delete vm;
  auto* recompiling = new RecompilingVM;
  vm = recompiling;
  modules.push_back(std::make_unique<ExecutableModuleMaker>());
  ExecutableModuleMaker* module = modules.back().get();
  module->BeginFunction(u"self");
  const uint8_t code[] = {
      0x81, REG_SP << 3, 1, 8, 0, 0, 0,    // 0: r1 = n
      0x9B, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // 7: acc = 0
      0xA0, 0, 1,                          // 17: acc += r1
      0xD6, 6, 0, 0, 0,                    // 20: syscall 6: compile this module
      0x98, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF,  // 25: r1 -= 1
      0x90, 6, 1,                          // 32: r6 = r1
      0xC0, 6, 240,                        // 35: r6 = r6 != 0
      0xD3, 6, 0xE5, 0xFF, 0xFF, 0xFF,     // 38: to 17 while r6
      0xD8,                                // 44: ret
  };
  module->EmitBytes(code, sizeof code);
  module->EndFunction();
  ASSERT_EQ(module->FinishImages(), 0u);
  ASSERT_EQ(vm->LoadModule(module, -1), nullptr);
  if (vm->GetEnvironment() && !vm->GetEnvironment()->IsEnabledMirel2JITCompiler()) GTEST_SKIP() << "JIT switched off";
  ASSERT_EQ(vm->CompileRunTimeModule(module), 0u);
  recompiling->self = module;
  const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
  uint64_t n = 60;
  EXPECT_EQ(vm->CallFunction(vm->FindFunction(u"self"), &n, 1), n * (n + 1) / 2);
  EXPECT_EQ(recompiling->compiles, n);
  EXPECT_GT(ZCSMirel2JIT::X86GenericAssembler::EnteredStubs(), entered);
  EXPECT_GT(module->GetPatchedEntryCount(), 0u);
}

// A module compiled before it is loaded: loading relocates addresses in
// its code, which compiled code holds as immediates of the old image. The
// load drops the compiled code, so no call answers the old address.
TEST_F(CompiledModuleTest, AModuleCompiledBeforeItIsLoadedAnswersWithRelocatedAddresses) {
  modules.push_back(std::make_unique<ExecutableModuleMaker>());
  ExecutableModuleMaker* module = modules.back().get();
  module->BeginFunction(u"where");
  const uint32_t at = module->GetCodePosition();
  // acc = the address of this function (a code relocation), ret.
  const uint8_t code[] = {0x9B, 0, 0, 0, 0, 0, 0x05, 0, 0, 0x01, 0xD8};
  module->EmitBytes(code, sizeof code);
  module->EndFunction();
  ASSERT_EQ(module->FinishImages(), 0u);
  module->m_arrayCodeRelocation.Add(at + 2);
  ASSERT_EQ(module->CompileNativeCode(0, 0), 0u);
  ASSERT_GT(module->GetPatchedEntryCount(), 0u);
  ASSERT_EQ(vm->LoadModule(module, -1), nullptr);
  uint64_t relocated;
  std::memcpy(&relocated, module->m_imageCode.GetBuffer() + at + 2, 8);
  ASSERT_EQ(relocated >> 56, 0x01u);
  ASSERT_NE(relocated & 0xFFFFFF00000000ull, 0x00000500000000ull);
  EXPECT_EQ(module->GetPatchedEntryCount(), 0u);
  EXPECT_EQ(module->m_imageCode.GetBuffer()[at], 0x9B);
  EXPECT_EQ(vm->CallFunction(vm->FindFunction(u"where"), nullptr, 0), relocated);
  // Compiled again after the load, it answers the same natively.
  ASSERT_EQ(vm->CompileRunTimeModule(module), 0u);
  EXPECT_GT(module->GetPatchedEntryCount(), 0u);
  EXPECT_EQ(vm->CallFunction(vm->FindFunction(u"where"), nullptr, 0), relocated);
}

// Inside the interpreter loop (an instruction's handler) the compile is
// refused at once instead of waiting for the world lock held by itself.
ZCSMirel2::StandardVM* g_compilingVM = nullptr;
ExecutableModule* g_compiledModule = nullptr;
uint32_t g_compileResult = 0;

void CompilingNop(ZCSMirel2Processor::Context* c) {
  g_compileResult = g_compilingVM->CompileRunTimeModule(g_compiledModule);
  c->m_ip.offset += 1;
}

TEST_F(CompiledModuleTest, NoCompileInsideTheInterpreterLoop) {
  modules.push_back(std::make_unique<ExecutableModuleMaker>());
  ExecutableModuleMaker* module = modules.back().get();
  EmitSum(*module);
  ASSERT_EQ(module->FinishImages(), 0u);
  ASSERT_EQ(vm->LoadModule(module, -1), nullptr);
  EXPECT_FALSE(ZCSMirel2Processor::Context::IsInInterpreterLoop());
  auto bench = std::make_unique<vm_test::ProcessorBench>();
  bench->Load(vm_test::CodeWriter().B({0xFE}).B({0xD6}).D(0x77));
  bench->RefreshStack();
  bench->context->m_handlers[0xFE] = CompilingNop;
  g_compilingVM = vm;
  g_compiledModule = module;
  g_compileResult = 0;
  EXPECT_EQ(bench->Run(), ZCSMirel2Processor::STATUS_SYSTEM_CALL);
  EXPECT_EQ(g_compileResult, 1u);
  EXPECT_EQ(module->GetPatchedEntryCount(), 0u);
  EXPECT_FALSE(ZCSMirel2Processor::Context::IsInInterpreterLoop());
  bench.reset();
}

// A compiled endless loop on another thread gives way to the world lock
// at its next backward branch.
TEST_F(DriverTest, TheWorldLockStopsACompiledEndlessLoopQuickly) {
  auto bench = std::make_unique<vm_test::ProcessorBench>();
  vm_test::CodeWriter endless;
  endless.B({0x90, 1, 2}).B({0xD3, 241}).D(0xFFFFFFFA).B({0xD6}).D(0x77);  // jump-if-set r241 (one) to itself
  bench->Load(endless);
  bench->RefreshStack();
  jit_test::NativeImage image;
  ASSERT_TRUE(image.Compile(*bench));
  const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
  uint32_t status = 0;
  std::thread runner([&] { status = bench->Run(); });
  // Bounded: without native code the loop is stopped all the same.
  for (const uint64_t begin = platform::TickCount64();
       ZCSMirel2JIT::X86GenericAssembler::EnteredStubs() == entered && platform::TickCount64() - begin < test_support::kWaitTimeoutMs;)
    std::this_thread::yield();
  EXPECT_GT(ZCSMirel2JIT::X86GenericAssembler::EnteredStubs(), entered);
  // The lock does not wait for a loop that never checks (that would be for
  // good): it returns; where it stopped is checked below.
  ZCSMirel2Processor::LockAllContexts();
  runner.join();
  ZCSMirel2Processor::UnlockAllContexts();
  EXPECT_TRUE(status & ZCSMirel2Processor::STATUS_GLOBAL_INTERRUPT) << std::hex << status;
  EXPECT_EQ(ZCSMirel2::OffsetOf(bench->context->GetIP()), 3u);
  image.Clear();
  bench.reset();
}

// Loops closed by a return and by no backward branch: "push r20; ret" back
// to the entry, and a call whose return lands on a return to the entry.
// Under both back ends a thread's abort (its state-change bit, as
// ThreadObject::AbortRun raises it) and the world lock stop them as they
// stop a backward branch. A loop that does not stop is let out by taking
// the entry bitmap away (its return then leaves native code), and the
// world lock, which would wait for it for ever, is not tried.
TEST_F(DriverTest, LoopsClosedByReturnsStopForAnAbortAndTheWorldLock) {
  auto bench = std::make_unique<vm_test::ProcessorBench>();
  const uint64_t entry = MakeAddress(bench->codeSegment, 0);
  vm_test::CodeWriter retLoop, callCycle;
  retLoop.B({0x9B, 20}).Q(entry).B({0xDC, 20, 0xD8});                         // move r20, entry; push r20; ret
  callCycle.B({0x9B, 20}).Q(entry).B({0xDC, 20}).B({0xD4}).D(17).B({0xD8});  // ...; call 17; 17: ret
  const std::pair<const char*, const vm_test::CodeWriter*> programs[] = {{"ret loop", &retLoop},
                                                                         {"call cycle", &callCycle}};
  for (const auto& [name, code] : programs) {
    for (const bool sse2 : {false, true}) {
      for (const bool worldLock : {false, true}) {
        SCOPED_TRACE(std::string(name) + (sse2 ? ", sse2" : ", generic") + (worldLock ? ", world lock" : ", abort"));
        bench->context->ResetRegisters();
        bench->R(REG_SP) =
            MakeAddress(bench->stackSegment, vm_test::ProcessorBench::kStackBase + vm_test::ProcessorBench::kStackLength);
        bench->Load(*code);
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
        for (const uint64_t begin = platform::TickCount64();
             ZCSMirel2JIT::X86GenericAssembler::EnteredStubs() == entered && platform::TickCount64() - begin < test_support::kWaitTimeoutMs;)
          std::this_thread::yield();
        EXPECT_GT(ZCSMirel2JIT::X86GenericAssembler::EnteredStubs(), entered);
        // A loop that never stops runs until the cap (a minute) and is then
        // stopped from outside: it must have stopped by itself.
        bool stoppedByItself = true;
        if (worldLock) {
          ZCSMirel2Processor::LockAllContexts();
          runner.join();
          ZCSMirel2Processor::UnlockAllContexts();
        } else {
          bench->context->OrStatus(ZCSMirel2Processor::STATUS_STATE_CHANGE);
          stoppedByItself = test_support::Eventually("the loop to stop", [&] { return done.load(); });
          if (!done.load()) reinterpret_cast<std::atomic<const uint8_t*>*>(&bench->context->m_pEntryBitmap)->store(nullptr);
          runner.join();
        }
        EXPECT_TRUE(stoppedByItself);
        const uint32_t expected =
            worldLock ? ZCSMirel2Processor::STATUS_GLOBAL_INTERRUPT : ZCSMirel2Processor::STATUS_STATE_CHANGE;
        EXPECT_TRUE(status & expected) << std::hex << status;
        image.Clear();
        if (!stoppedByItself) break;  // the other way would wait the whole cap again
      }
    }
  }
  bench.reset();
}

TEST(JitFeatures, TheFeatureWordOffersSse2OnEveryX86_64Processor) {
  EXPECT_EQ(ZCSMirel2JIT::GetSupportedFeatures(), 0x73u);
}

}  // namespace
