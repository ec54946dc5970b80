// A Vantor machine constructed, initialised and destroyed (what a scene
// layer pays for each script machine), against Lua 5.4's luaL_newstate,
// luaL_openlibs and lua_close in the same run. Each reports microseconds
// per ready machine; the ratio is Vantor's time over Lua's.
#include <benchmark/benchmark.h>

#include "vantor/vantor_virtual_machine.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

void BM_VantorMachine(benchmark::State& state) {
  for (auto _ : state) {
    auto* machine = new Vantor::LVirtualMachine();
    machine->Initialize();
    benchmark::DoNotOptimize(machine->GetStringClass());
    Vantor::LPtr<Vantor::LVirtualMachine>::Release(machine);
  }
}
BENCHMARK(BM_VantorMachine)->Unit(benchmark::kMicrosecond);

void BM_LuaState(benchmark::State& state) {
  for (auto _ : state) {
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    benchmark::DoNotOptimize(lua);
    lua_close(lua);
  }
}
BENCHMARK(BM_LuaState)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
