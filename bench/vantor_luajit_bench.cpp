// The Vantor interpreter on the programs of vantor_vm_bench.cpp against
// LuaJIT 2.1 with its compiler off and on, in one run (a binary of its own:
// LuaJIT and Lua 5.4 export the same names). "per_op": seconds per loop step or call.
#include <benchmark/benchmark.h>

#include "bench/vantor_vm_programs.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <luajit.h>
#include <lualib.h>
}

namespace {

using namespace VantorBench;

#include "bench/vantor_bench_cases.h"

// The loop lengths are literals: sum takes 10,000,000 steps, field and natives 1,000,000 each.
// They must match the counts given to SetPerOp, or per_op is wrong.
const char* const kLuaPrograms = R"(
function sum() local s = 0 for i = 0, 9999999 do s = s + i end return s end
function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
function field() local t = {x = 0} for i = 1, 1000000 do t.x = t.x + 1 end return t.x end
function natives() local add = add for i = 0, 999999 do add(i, 1) end end
function empty() end
)";

// Raises a Lua error for an argument that is not a number. The returned 1 is the number of results
// on the stack.
int LuaAdd(lua_State* lua) {
  lua_pushinteger(lua, luaL_checkinteger(lua, 1) + luaL_checkinteger(lua, 2));
  return 1;
}

// state.range(0): 0 with the compiler off, 1 with it on.
lua_State* LuaJit(bool jit) {
  // One state per mode, made on first use, indexed by the flag and kept for later cases.
  static lua_State* states[2] = {};
  if (!states[jit]) {
    lua_State* state = luaL_newstate();
    luaL_openlibs(state);
    // Set after the libraries are opened, because opening the jit library switches the compiler
    // on.
    luaJIT_setmode(state, 0, LUAJIT_MODE_ENGINE | (jit ? LUAJIT_MODE_ON : LUAJIT_MODE_OFF));
    lua_register(state, "add", LuaAdd);
    if (luaL_dostring(state, kLuaPrograms) != 0) abort();
    states[jit] = state;
  }
  return states[jit];
}

void LuaRun(lua_State* lua, const char* name, int arguments, lua_Integer argument) {
  lua_getglobal(lua, name);
  if (arguments) lua_pushinteger(lua, argument);
  // Pops the function and its arguments and leaves exactly one value, nil where the function
  // returns nothing, so the single pop below restores the stack.
  lua_call(lua, arguments, 1);
  benchmark::DoNotOptimize(lua_tointeger(lua, -1));
  lua_pop(lua, 1);
}

void BM_LuaJit_Sum(benchmark::State& state) {
  for (auto _ : state) LuaRun(LuaJit(state.range(0)), "sum", 0, 0);
  SetPerOp(state, kSumCount);
}
void BM_LuaJit_Fib(benchmark::State& state) {
  for (auto _ : state) LuaRun(LuaJit(state.range(0)), "fib", 1, kFibArgument);
  // Counts one operation per pass: per_op is the whole recursive run.
  SetPerOp(state, 1);
}
void BM_LuaJit_Field(benchmark::State& state) {
  for (auto _ : state) LuaRun(LuaJit(state.range(0)), "field", 0, 0);
  SetPerOp(state, kLoopCount);
}
void BM_LuaJit_NativeCalls(benchmark::State& state) {
  for (auto _ : state) LuaRun(LuaJit(state.range(0)), "natives", 0, 0);
  SetPerOp(state, kLoopCount);
}
void BM_LuaJit_SyncCalls(benchmark::State& state) {
  lua_State* lua = LuaJit(state.range(0));
  lua_getglobal(lua, "empty");
  for (auto _ : state)
    for (int64_t i = 0; i < kLoopCount; i++) {
      // lua_call consumes the function, so a copy is pushed each time while the original stays in
      // place.
      lua_pushvalue(lua, -1);
      lua_call(lua, 0, 0);
    }
  lua_pop(lua, 1);
  SetPerOp(state, kLoopCount);
}
// Each case runs twice, with argument 0 and then 1.
BENCHMARK(BM_LuaJit_Sum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaJit_Fib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaJit_Field)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaJit_NativeCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaJit_SyncCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
