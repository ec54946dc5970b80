// Compile speed of whole Vantor sources against javac and CPython's
// py_compile. One generator writes the same program in the three languages:
// n functions of eight lines (int and double arithmetic, locals, an if, a
// for loop, a call of the previous function). Vantor compiles in-process
// into an initialised machine (a fresh machine per compile, made outside
// the timing); javac and "python3 -m py_compile" run as processes at both
// sizes, and their lines per second come from the difference of the two,
// which cancels their start-up. BM_Ratios prints all three and the ratios.
//
// BM_Flatness compiles one function of n statements with n/10 breaks out of
// a try/finally inside a loop and n/10 labels with gotos: the time per
// statement must not grow with n. BM_Run_* run the VM benchmark's summing
// loop, fib(27), the field loop through a Pointer and native calls compiled
// from source, beside the same
// programs laid out by the code builder (BM_Vantor_*) and the Lua 5.4 and
// CPython peers ("per_op": seconds per loop step or call).
#include <Python.h>
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "bench/vantor_vm_programs.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_virtual_machine.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

using namespace Vantor;
using namespace VantorBench;

double Now() {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return double(at.tv_sec) + double(at.tv_nsec) * 1e-9;
}

size_t LinesOf(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// ---- the generator ----

std::string VantorText(int n) {
  std::string s;
  for (int i = 0; i < n; i++) {
    const std::string k = std::to_string(i);
    s += "long f" + k + "(long a, double d) {\n";
    s += "  long s = a * 3 + " + k + ";\n";
    s += "  double t = d * 0.5 + 1.25;\n";
    s += "  if (s > 100) { s = s - 7; }\n";
    s += "  for (long j = 0; j < 4; j++) { s = s + j * 2; }\n";
    s += "  t = t * 2.0 - 0.5;\n";
    s += i ? "  return f" + std::to_string(i - 1) + "(s, t) + 1;\n" : "  return s;\n";
    s += "}\n";
  }
  return s;
}

std::string Java(int n) {
  std::string s = "public class Gen {\n";
  for (int i = 0; i < n; i++) {
    const std::string k = std::to_string(i);
    s += "static long f" + k + "(long a, double d) {\n";
    s += "  long s = a * 3 + " + k + ";\n";
    s += "  double t = d * 0.5 + 1.25;\n";
    s += "  if (s > 100) { s = s - 7; }\n";
    s += "  for (long j = 0; j < 4; j++) { s = s + j * 2; }\n";
    s += "  t = t * 2.0 - 0.5;\n";
    s += i ? "  return f" + std::to_string(i - 1) + "(s, t) + 1;\n" : "  return s;\n";
    s += "}\n";
  }
  return s + "}\n";
}

std::string Python(int n) {
  std::string s;
  for (int i = 0; i < n; i++) {
    const std::string k = std::to_string(i);
    s += "def f" + k + "(a, d):\n";
    s += "    s = a * 3 + " + k + "\n";
    s += "    t = d * 0.5 + 1.25\n";
    s += "    if s > 100: s = s - 7\n";
    s += "    for j in range(4): s = s + j * 2\n";
    s += "    t = t * 2.0 - 0.5\n";
    s += i ? "    return f" + std::to_string(i - 1) + "(s, t) + 1\n" : "    return s\n";
    s += "\n";
  }
  return s;
}

// ---- Vantor in-process ----

class QuietCompiler : public LCompiler {
 public:
  using LCompiler::LCompiler;
  void OutputMessage(const LString& line) override {
    if (shown++ < 5) std::fprintf(stderr, "%s\n", line.ToMultiByte().c_str());
  }
  int shown = 0;
};

void BenchPut(LContext& context) {
  LNativeArguments arguments(context);
  benchmark::DoNotOptimize(arguments.NextInt64());
}

// A fresh initialised machine with a current context.
struct Machine {
  Machine() {
    vm = new LVirtualMachine();
    vm->Initialize();
    vm->SetCurrent();
    vm->AddNativeFunction(u"put", BenchPut);
    context = new LContext(vm, 256);
    context->SetCurrent();
  }
  ~Machine() {
    delete context;
    LPtr<LVirtualMachine>::Release(vm);
  }
  // Seconds of one CompileSource of text; aborts on a compile error (the
  // figure of a failed compile means nothing). The source is registered
  // with the machine's source cache, as a loaded file is, so the compiled
  // bodies share it; unregistered, each body takes a copy of the whole text.
  double Compile(const std::string& text, bool registered = true) {
    auto source = std::make_shared<LSourceFile>(LString(text.c_str()).c_str());
    if (registered) vm->GetSourceProducer().m_parserSources[source.get()] = source;
    QuietCompiler compiler(vm, nullptr);
    const double start = Now();
    compiler.CompileSource(source.get());
    const double seconds = Now() - start;
    if (compiler.m_nErrors) {
      std::fprintf(stderr, "vantor_compile_bench: %d compile errors\n", int(compiler.m_nErrors));
      std::abort();
    }
    return seconds;
  }
  LFunctionObj* Global(const char16_t* name) {
    LFunctionList* list = vm->m_globalNamespace->GetFunctionListAs(name);
    return list && !list->m_functions.empty() ? list->m_functions[0].Ptr() : nullptr;
  }
  LVirtualMachine* vm;
  LContext* context;
};

// Best seconds of a few compiles of text, each into a fresh machine.
double VantorSeconds(const std::string& text, int rounds) {
  double best = 1e30;
  for (int r = 0; r < rounds; r++) {
    Machine machine;
    best = std::min(best, machine.Compile(text));
  }
  return best;
}

// ---- the peers as processes ----

std::string TempDir() {
  static std::string dir = [] {
    char name[] = "/tmp/vantor_compile_bench.XXXXXX";
    if (!mkdtemp(name)) std::abort();
    return std::string(name);
  }();
  return dir;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Best wall seconds of a few runs of command.
double ProcessSeconds(const std::string& command, int rounds) {
  double best = 1e30;
  for (int r = 0; r < rounds; r++) {
    const double start = Now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "vantor_compile_bench: failed: %s\n", command.c_str());
      std::abort();
    }
    best = std::min(best, Now() - start);
  }
  return best;
}

double JavacSeconds(int n) {
  const std::string dir = TempDir() + "/java" + std::to_string(n);
  std::system(("mkdir -p " + dir).c_str());
  WriteFile(dir + "/Gen.java", Java(n));
  return ProcessSeconds("javac -J-Xss16m -d " + dir + " " + dir + "/Gen.java", 3);
}

double PythonSeconds(int n) {
  const std::string path = TempDir() + "/gen" + std::to_string(n) + ".py";
  WriteFile(path, Python(n));
  return ProcessSeconds("/usr/bin/python3 -m py_compile " + path, 5);
}

constexpr int kSmall = 2000;
constexpr int kLarge = 10000;

// Measured figures, shared by the benchmarks and the ratios.
std::map<std::string, double>& Figures() {
  static std::map<std::string, double> figures;
  return figures;
}
double Figure(const std::string& key, double (*measure)(int), int n) {
  auto found = Figures().find(key);
  if (found != Figures().end()) return found->second;
  return Figures()[key] = measure(n);
}
double VantorAt(int n) { return VantorSeconds(VantorText(n), 3); }

void BM_VantorCompile(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string text = VantorText(n);
  double best = 1e30;
  for (auto _ : state) {
    Machine machine;
    const double seconds = machine.Compile(text);
    best = std::min(best, seconds);
    state.SetIterationTime(seconds);
  }
  Figures()["vantor" + std::to_string(n)] = best;
  state.counters["lines"] = double(LinesOf(text));
  state.counters["lines_per_s"] = benchmark::Counter(double(LinesOf(text)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VantorCompile)->Arg(kSmall)->Arg(kLarge)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same compile of an unregistered source: the time and memory grow
// with functions times text (kept at the small size: at the large one the
// copies exceed the memory of the machine).
void BM_VantorCompileUnregistered(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string text = VantorText(n);
  for (auto _ : state) {
    Machine machine;
    state.SetIterationTime(machine.Compile(text, false));
  }
  state.counters["lines_per_s"] = benchmark::Counter(double(LinesOf(text)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VantorCompileUnregistered)->Arg(kSmall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Lines per second from the two sizes' difference.
double DifferenceRate(size_t smallLines, double smallSeconds, size_t largeLines, double largeSeconds) {
  const double dt = largeSeconds - smallSeconds;
  return dt > 0 ? double(largeLines - smallLines) / dt : 0;
}

void BM_Ratios(benchmark::State& state) {
  for (auto _ : state) {
    const double v2 = Figure("vantor2000", VantorAt, kSmall), v10 = Figure("vantor10000", VantorAt, kLarge);
    const double j2 = Figure("javac2", JavacSeconds, kSmall), j10 = Figure("javac10", JavacSeconds, kLarge);
    const double p2 = Figure("python2", PythonSeconds, kSmall), p10 = Figure("python10", PythonSeconds, kLarge);
    const size_t vl2 = LinesOf(VantorText(kSmall)), vl10 = LinesOf(VantorText(kLarge));
    const size_t jl2 = LinesOf(Java(kSmall)), jl10 = LinesOf(Java(kLarge));
    const size_t pl2 = LinesOf(Python(kSmall)), pl10 = LinesOf(Python(kLarge));
    const double vantor = double(vl10) / v10;
    const double vantorDiff = DifferenceRate(vl2, v2, vl10, v10);
    const double javac = DifferenceRate(jl2, j2, jl10, j10);
    const double python = DifferenceRate(pl2, p2, pl10, p10);
    state.counters["vantor_lps"] = vantor;
    state.counters["vantor_diff_lps"] = vantorDiff;
    state.counters["javac_lps"] = javac;
    state.counters["py_compile_lps"] = python;
    state.counters["x_javac"] = javac > 0 ? vantor / javac : 0;
    state.counters["x_py_compile"] = python > 0 ? vantor / python : 0;
    state.counters["javac_s_2k"] = j2;
    state.counters["javac_s_10k"] = j10;
    state.counters["py_s_2k"] = p2;
    state.counters["py_s_10k"] = p10;
    state.counters["vantor_s_2k"] = v2;
    state.counters["vantor_s_10k"] = v10;
  }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- flatness: break out of finally, labels and gotos ----

std::string FlatnessSource(int n) {
  // n statements in all: n/10 breaks (each out of a try/finally inside a
  // one-round loop), n/10 labels with a goto each, the rest assignments.
  std::string s = "long g(long a) {\n  long s = a;\n";
  const int groups = n / 10;
  for (int i = 0; i < groups; i++) {
    const std::string k = std::to_string(i);
    s += "  for (long r = 0; r < 1; r++) { try { s = s + 1; s = s * 3; if (s > 0) break; s = s - 2; } finally { s = s + "
         "1; } }\n";
    s += "  goto L" + k + ";\n  s = s + 5;\n  L" + k + ": s = s - 1;\n  s = s + a;\n";
  }
  return s + "  return s;\n}\n";
}

void BM_Flatness(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string text = FlatnessSource(n);
  for (auto _ : state) {
    Machine machine;
    state.SetIterationTime(machine.Compile(text));
  }
  state.counters["per_statement"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Flatness)->Arg(100)->Arg(300)->Arg(1000)->Arg(3000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the interpreter programs compiled from source ----

#include "bench/vantor_bench_cases.h"
#include "bench/vantor_vm_peers.h"

void BenchAdd(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t a = arguments.NextInt64();
  const int64_t b = arguments.NextInt64();
  context.rval = LValue(typeInt64, uint64_t(a + b));
}

const char* const kVantorPrograms = R"(
native long add(long a, long b);
long sum() { long s = 0; for (long i = 0; i < 10000000; i++) s += i; return s; }
long fib(long n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
long natives() { for (long i = 0; i < 1000000; i++) add(i, 1); return 0; }
long field(int* p) { for (long i = 0; i < 1000000; i++) p[1] = p[1] + 1; return p[1]; }
)";

struct SourcePrograms {
  SourcePrograms() {
    machine.vm->AddNativeFunction(u"add", BenchAdd);
    machine.Compile(kVantorPrograms);
    sum = machine.Global(u"sum");
    fib = machine.Global(u"fib");
    natives = machine.Global(u"natives");
    field = machine.Global(u"field");
    if (!sum || !fib || !natives || !field) std::abort();
    // The same 8-byte buffer as the code builder's program, its int at
    // offset 4 reached as p[1]; the Pointer is of the parameter's type
    // (a host call refuses any other class, decision 122 of
    // docs/vantor-compiler-decisions.md).
    auto buffer = std::make_shared<LArrayBufStorage>(size_t(8));
    pointer = LPtr<LPointerObj>(new LPointerObj(machine.vm->GetPointerClassOf(LType(typeInt32)), buffer, 0));
  }
  uint64_t CallField() {
    // The value adopts the reference handed to it.
    LPtr<LObject>::AddRef(pointer.Ptr());
    const LValue argument(LType(pointer->m_class), static_cast<LObject*>(pointer.Ptr()));
    LContext::CallResult result = machine.context->SyncCallFunction(field, &argument, 1);
    if (result.exception) std::abort();
    return result.value.m_slot;
  }
  uint64_t Call(LFunctionObj* function, int64_t argument = -1) {
    LValue value(typeInt64, uint64_t(argument));
    LContext::CallResult result =
        machine.context->SyncCallFunction(function, argument >= 0 ? &value : nullptr, argument >= 0);
    if (result.exception) std::abort();
    return result.value.m_slot;
  }
  Machine machine;
  LFunctionObj* sum;
  LFunctionObj* fib;
  LFunctionObj* natives;
  LFunctionObj* field;
  LPtr<LPointerObj> pointer;
};

SourcePrograms& FromSource() {
  static SourcePrograms* programs = new SourcePrograms();
  return *programs;
}

void BM_Run_Sum(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FromSource().Call(FromSource().sum));
  SetPerOp(state, kSumCount);
}
void BM_Run_Fib(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FromSource().Call(FromSource().fib, kFibArgument));
  SetPerOp(state, 1);
}
void BM_Run_Field(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FromSource().CallField());
  SetPerOp(state, kLoopCount);
}
void BM_Lua_Field(benchmark::State& state) {
  for (auto _ : state) LuaRun("field", 0, 0);
  SetPerOp(state, kLoopCount);
}
void BM_Python_Field(benchmark::State& state) {
  for (auto _ : state) PythonRun("field", nullptr);
  SetPerOp(state, kLoopCount);
}
void BM_Run_NativeCalls(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FromSource().Call(FromSource().natives));
  SetPerOp(state, kLoopCount);
}
void BM_Lua_Sum(benchmark::State& state) {
  for (auto _ : state) LuaRun("sum", 0, 0);
  SetPerOp(state, kSumCount);
}
void BM_Lua_Fib(benchmark::State& state) {
  for (auto _ : state) LuaRun("fib", 1, kFibArgument);
  SetPerOp(state, 1);
}
void BM_Lua_NativeCalls(benchmark::State& state) {
  for (auto _ : state) LuaRun("natives", 0, 0);
  SetPerOp(state, kLoopCount);
}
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
void BM_Python_NativeCalls(benchmark::State& state) {
  for (auto _ : state) PythonRun("natives", nullptr);
  SetPerOp(state, kLoopCount);
}
BENCHMARK(BM_Run_Sum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Sum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_Sum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run_Fib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Fib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_Fib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run_Field)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Field)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_Field)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run_NativeCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_NativeCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_NativeCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
