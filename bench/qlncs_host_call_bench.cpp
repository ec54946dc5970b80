// Host calls into the machine: a trivial VM function (its argument back)
// called through the pool (CallFunctionPooled) and through the system
// context (CallFunction), against lua_pcall of a trivial Lua 5.4 function.
// Each reports calls per second; compare the rates as a ratio.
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

class BenchVM : public ZCSMirel2::StandardVM {
 public:
  ZCSMirel2::Object* NewObject(Context*, uint32_t) override { return nullptr; }
  const char16_t* CallNakedFunction(Context*, uint32_t, uint64_t*) override { return nullptr; }
  uint64_t AllocateBuffer(uint32_t, uint32_t) override { return 0; }
  uint64_t ReallocateBuffer(uint64_t, uint32_t) override { return 0; }
  void FreeBuffer(uint64_t, Context*) override {}
  void ReportException(Context*, const char16_t*) override {}
};

// A module whose function "echo" returns its one argument.
struct Machine {
  Machine() {
    MSystem::Initialize();
    module = new ZCSMirel2::ExecutableModuleMaker;
    module->BeginFunction(u"echo");
    const uint8_t code[] = {0x81, ZCSMirel2Processor::REG_SP << 3, 0, 8, 0, 0, 0, 0xD8};
    module->EmitBytes(code, sizeof code);
    module->EndFunction();
    module->FinishImages();
    vm = new BenchVM;
    vm->LoadModule(module, -1);
    entry = vm->FindFunction(u"echo");
  }
  ~Machine() {
    // The module's memory goes back to the system layer's heaps.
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

void BM_CallFunctionPooled(benchmark::State& state) {
  Machine& m = TheMachine();
  uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    benchmark::DoNotOptimize(m.vm->CallFunctionPooled(m.entry, &n, 1));
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CallFunction(benchmark::State& state) {
  Machine& m = TheMachine();
  uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    benchmark::DoNotOptimize(m.vm->CallFunction(m.entry, &n, 1));
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LuaPcall(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_dostring(L, "function echo(x) return x end");
  lua_Integer n = 0;
  for (auto _ : state) {
    lua_getglobal(L, "echo");
    lua_pushinteger(L, ++n);
    if (lua_pcall(L, 1, 1, 0) == 0) benchmark::DoNotOptimize(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CallFunctionPooled)->Iterations(1000000);
BENCHMARK(BM_CallFunction)->Iterations(1000000);
BENCHMARK(BM_LuaPcall)->Iterations(1000000);

}  // namespace

BENCHMARK_MAIN();
