// The Vantor interpreter on five programs against Lua 5.4 and CPython 3.11
// in the same run: (a) a 10^7 summing loop, (b) recursive fib(27), (c) 10^6
// reads and writes of an int field through a Pointer (a table field, an
// object attribute), (d) 10^6 script calls of a native taking two integers
// (a C function), (e) 10^6 calls of an empty script function from C++
// (lua_call, PyObject_CallNoArgs). The peers' sources are compiled outside
// the timed loop. Each reports ns per loop step or call ("per_op", seconds per operation); the
// ratio to Vantor is the peer's ns/op over Vantor's. BM_CodeAddressCheck
// is the check a return makes on the code address it pops.
#include <Python.h>
#include <benchmark/benchmark.h>

#include "bench/vantor_vm_programs.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

using namespace VantorBench;

#include "bench/vantor_bench_cases.h"

// The bare dispatch: 10^6 nop words and a return.
void BM_Vantor_Nops(benchmark::State& state) {
  static LPtr<LFunctionObj> nops = [] {
    CodeBuilder b;
    for (int32_t i = 0; i < 1000000; i++) b.Nop();
    b.Return();
    return LPtr<LFunctionObj>(MakeScriptFunction(Vantor().machine, b.Finish()));
  }();
  for (auto _ : state) benchmark::DoNotOptimize(Vantor().Call(nops.Ptr()));
  SetPerOp(state, 1000000);
}
BENCHMARK(BM_Vantor_Nops)->Unit(benchmark::kMillisecond);

// The live-code lookup a return does on the address it pops.
void BM_CodeAddressCheck(benchmark::State& state) {
  const void* code = Vantor().fib->m_code.get();
  for (auto _ : state) benchmark::DoNotOptimize(LCodeBuffer::IsLive(code));
}
BENCHMARK(BM_CodeAddressCheck);

// ---- Lua 5.4 ----

#include "bench/vantor_vm_peers.h"

void BM_Lua_Sum(benchmark::State& state) {
  for (auto _ : state) LuaRun("sum", 0, 0);
  SetPerOp(state, kSumCount);
}
void BM_Lua_Fib(benchmark::State& state) {
  for (auto _ : state) LuaRun("fib", 1, kFibArgument);
  SetPerOp(state, 1);
}
void BM_Lua_Field(benchmark::State& state) {
  for (auto _ : state) LuaRun("field", 0, 0);
  SetPerOp(state, kLoopCount);
}
void BM_Lua_NativeCalls(benchmark::State& state) {
  for (auto _ : state) LuaRun("natives", 0, 0);
  SetPerOp(state, kLoopCount);
}
void BM_Lua_SyncCalls(benchmark::State& state) {
  lua_State* lua = Lua();
  lua_getglobal(lua, "empty");
  for (auto _ : state)
    for (int64_t i = 0; i < kLoopCount; i++) {
      lua_pushvalue(lua, -1);
      lua_call(lua, 0, 0);
    }
  lua_pop(lua, 1);
  SetPerOp(state, kLoopCount);
}
BENCHMARK(BM_Lua_Sum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Fib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Field)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_NativeCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_SyncCalls)->Unit(benchmark::kMillisecond);

// ---- CPython ----

void BM_Python_Sum(benchmark::State& state) {
  for (auto _ : state) PythonRun("sum_loop", nullptr);
  SetPerOp(state, kSumCount);
}
void BM_Python_Fib(benchmark::State& state) {
  PythonGlobals();
  PyObject* n = PyLong_FromLongLong(kFibArgument);
  for (auto _ : state) PythonRun("fib", n);
  Py_DECREF(n);
  SetPerOp(state, 1);
}
void BM_Python_Field(benchmark::State& state) {
  for (auto _ : state) PythonRun("field", nullptr);
  SetPerOp(state, kLoopCount);
}
void BM_Python_NativeCalls(benchmark::State& state) {
  for (auto _ : state) PythonRun("natives", nullptr);
  SetPerOp(state, kLoopCount);
}
void BM_Python_SyncCalls(benchmark::State& state) {
  PyObject* function = PyDict_GetItemString(PythonGlobals(), "empty");
  for (auto _ : state)
    for (int64_t i = 0; i < kLoopCount; i++) {
      PyObject* result = PyObject_CallNoArgs(function);
      Py_XDECREF(result);
    }
  SetPerOp(state, kLoopCount);
}
BENCHMARK(BM_Python_Sum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_Fib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_Field)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_NativeCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_SyncCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
