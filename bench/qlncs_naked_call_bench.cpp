// Naked calls from bytecode: a VM loop of 10^7 "syscall"s to a trivial
// native function, against a Lua 5.4 loop calling a trivial C function as
// many times. Each reports calls per second; compare the rates as a ratio.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "system/s_system.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

using ZCSMirel2Processor::Context;

// A hand-emitted bytecode function counts a register down and makes one naked call per round; the
// Lua side runs a numeric for loop over an equally empty C function. The bytecode machine is built
// once and shared, and a global counter proves that each requested call reached the native
// function.
constexpr int64_t kCalls = 10000000;
constexpr uint8_t kOpNotEqual = 0xC0;

class BenchVM : public ZCSMirel2::StandardVM {
 public:
  void ReportException(Context*, const char16_t*) override {}
};

// Raised by each native call and compared with the expected total after timing.
uint64_t g_calls = 0;
const char16_t* Nothing(Context*, uint64_t*) {
  ++g_calls;
  return nullptr;
}

// "loop" (n): n naked calls of "Bench::Nothing", n > 0.
struct Machine {
  Machine() {
    MSystem::Initialize();
    module = new ZCSMirel2::ExecutableModuleMaker;
    module->BeginFunction(u"loop");
    const uint8_t load[] = {0x81, ZCSMirel2Processor::REG_SP << 3, 1, 8, 0, 0, 0};  // r1 = n
    module->EmitBytes(load, sizeof load);
    // Taken after the load of n, so the jump back does not reload the counter.
    const uint32_t top = module->GetCodePosition();
    module->EmitNakedCall(u"Bench::Nothing");
    // The test follows the decrement. With n = 2 the first round leaves r1 = 1 and jumps, the
    // second leaves 0 and falls through to the return: two calls. Starting from 0 would step to -1
    // and keep looping, hence n > 0.
    module->EmitAddImmediate(1, 1, -1);
    module->EmitMove(2, 1);
    module->EmitBytes3(kOpNotEqual, 2, ZCSMirel2Processor::REG_ZERO);  // r2 = r1 != 0
    module->EmitJumpIfTrue(2, top);
    module->EmitReturn();
    module->EndFunction();
    module->FinishImages();
    vm = new BenchVM;
    // This must spell the emitted name "Bench::Nothing" with the prefix and with "::" as "_".
    vm->AddExternalFunction(u"zcs_nakedcall_Bench_Nothing", reinterpret_cast<void*>(&Nothing));
    vm->LoadModule(module, -1);
    entry = vm->FindFunction(u"loop");
  }
  // The machine is deleted before the module it loaded.
  ~Machine() {
    delete vm;
    delete module;
    MSystem::Finalize();
  }
  ZCSMirel2::ExecutableModuleMaker* module = nullptr;
  BenchVM* vm = nullptr;
  uint64_t entry = 0;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_NakedCallLoop(benchmark::State& state) {
  Machine& m = TheMachine();
  uint64_t n = kCalls;
  // Reset because the framework may enter this function more than once, while the check covers the
  // current run only.
  g_calls = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.vm->CallFunction(m.entry, &n, 1));
  // Every call made, or the figure means nothing.
  if (g_calls != uint64_t(state.iterations()) * kCalls) state.SkipWithError("the loop did not make every call");
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kCalls), benchmark::Counter::kIsRate);
}

int LuaNothing(lua_State*) { return 0; }

void BM_LuaCFunctionLoop(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_pushcfunction(L, LuaNothing);
  lua_setglobal(L, "nothing");
  // The function is held in a local that loop captures, so each round avoids a global table
  // lookup.
  luaL_dostring(L, "local f = nothing; function loop(n) for i = 1, n do f() end end");
  for (auto _ : state) {
    lua_getglobal(L, "loop");
    lua_pushinteger(L, kCalls);
    // No results are requested, so success leaves the stack empty; a failure leaves one message to
    // pop.
    if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
  }
  lua_close(L);
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kCalls), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_NakedCallLoop)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaCFunctionLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
