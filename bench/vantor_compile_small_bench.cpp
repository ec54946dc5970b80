// Latency of small compiles on one initialised machine: a constant
// expression (the type reader's case), an expression function and a
// statement list (the instant evaluator's cases), against Lua 5.4's
// luaL_loadstring of the same computations. The ratio is Vantor's time per
// compile over Lua's, reported with each Vantor case.
#include <benchmark/benchmark.h>

#include <time.h>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_virtual_machine.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

using namespace Vantor;

// Monotonic nanoseconds.
double Now() {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return double(at.tv_sec) * 1e9 + double(at.tv_nsec);
}

struct Machine {
  Machine() {
    machine = new LVirtualMachine();
    machine->Initialize();
    machine->SetCurrent();
    context = new LContext(machine, 256);
    context->SetCurrent();
  }
  LVirtualMachine* machine;
  LContext* context;
};

Machine& Vm() {
  static Machine machine;
  return machine;
}

// Nanoseconds per luaL_loadstring of text, measured once.
double LuaNanoseconds(const char* text) {
  lua_State* lua = luaL_newstate();
  const int rounds = 20000;
  const double start = Now();
  for (int i = 0; i < rounds; i++) {
    luaL_loadstring(lua, text);
    lua_pop(lua, 1);
  }
  const double ns = (Now() - start) / rounds;
  lua_close(lua);
  return ns;
}

void Report(benchmark::State& state, double vantorNs, const char* luaText) {
  const double luaNs = LuaNanoseconds(luaText);
  state.counters["us_per_compile"] = vantorNs / 1000;
  state.counters["lua_us"] = luaNs / 1000;
  state.counters["ratio"] = luaNs > 0 ? vantorNs / luaNs : 0;
}

template <class Compile>
void Measure(benchmark::State& state, Compile compile, const char* luaText) {
  Vm();
  const double start = Now();
  int64_t rounds = 0;
  for (auto _ : state) {
    compile();
    rounds++;
  }
  const double ns = (Now() - start) / double(rounds > 0 ? rounds : 1);
  Report(state, ns, luaText);
}

void BM_EvalConstExpr(benchmark::State& state) {
  const LString text(u"3 * 4 + 5");
  Measure(
      state,
      [&] {
        LValue value;
        benchmark::DoNotOptimize(LCompiler::EvalConstExpr(value, text.c_str(), text.size()));
      },
      "return 3*4+5");
}
BENCHMARK(BM_EvalConstExpr);

void BM_CompileExpressionAsFunc(benchmark::State& state) {
  const LString text(u"1.5 * 4 + 2");
  Measure(
      state,
      [&] {
        LPtr<LFunctionObj> function = LCompiler::CompileExpressionAsFunc(*Vm().machine, text, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(function.Ptr());
      },
      "return 1.5*4+2");
}
BENCHMARK(BM_CompileExpressionAsFunc);

void BM_CompileStatementsAsFunc(benchmark::State& state) {
  const LString text(u"long s = 0; s = s * 3 + 7; return s;");
  Measure(
      state,
      [&] {
        LPtr<LFunctionObj> function =
            LCompiler::CompileStatementsAsFunc(*Vm().machine, text, LType(typeInt64), nullptr, nullptr);
        benchmark::DoNotOptimize(function.Ptr());
      },
      "local s = 0; s = s*3+7; return s");
}
BENCHMARK(BM_CompileStatementsAsFunc);

}  // namespace

BENCHMARK_MAIN();
