// The bytecode machine's kernels on its interpreter and on its native code
// (the generic x86-64 assembler), with LuaJIT and its compiler on as the
// peer, printed as ratios at the end; and the JIT driver's compile time per
// KiB of bytecode for a generated 1 MiB module.
//
// Kernels and engines are tables: a new kernel is one row of kKernels, a
// new engine (an assembler with other features) one row of kEngines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/qlncs_bench_kernels.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "platform/clock.h"
#include "system/s_system.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <luajit.h>
#include <lualib.h>
}

namespace {

using namespace qlncs_bench;
using ZCSMirel2::ExecutableModuleMaker;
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

// One kernel: the machine's code (one function at code offset 0), an
// optional data block whose address is its first argument, its number
// argument, the expected result, and the Lua function of the same kernel.
struct Kernel {
  const char* name;
  Code (*code)();
  uint32_t dataBytes;
  int64_t argument;
  uint64_t expected;
  const char* luaFunction;
  int iterations;  // 0: as many as Google Benchmark wants
};

const Kernel kKernels[] = {
    {"Fib", FibCode, 0, kFibArgument, 196418, "fib", 0},
    {"Loop", LoopCode, 0, kLoopSteps, static_cast<uint64_t>(kLoopSteps), "loop", 3},
    {"Sieve", SieveCode, kSieveSize + 1, kSieveSize, 78498, "sieve", 0},
};

// A machine engine: whether the module is compiled, and with which
// feature word.
struct Engine {
  const char* name;
  bool compiled;
  uint64_t features;
};

const Engine kEngines[] = {
    {"Interpreter", false, 0},
    {"GenericJIT", true, 0},
};

// The kernel as a loaded (and maybe compiled) module on its own machine.
// The module outlives the machine.
class Machine {
 public:
  Machine(const Kernel& kernel, const Engine& engine) {
    const Code code = kernel.code();
    module_.BeginFunction(u"kernel");
    module_.EmitBytes(code.Bytes().data(), static_cast<uint32_t>(code.Bytes().size()));
    module_.EndFunction();
    vm_ = std::make_unique<BenchVM>();
    ok_ = module_.FinishImages() == 0 && vm_->LoadModule(&module_, -1) == nullptr;
    if (ok_ && engine.compiled)
      ok_ = module_.CompileNativeCode(0, engine.features) == 0 && module_.GetPatchedEntryCount() > 0;
    if (kernel.dataBytes) {
      data_ = new ZCSMirel2::BufferObject;
      data_->Allocate(kernel.dataBytes, 0);
      dataAddress_ = vm_->RegisterObject(data_, ZCSMirel2::kKindLocal);
    }
    entry_ = vm_->FindFunction(u"kernel");
  }
  ~Machine() { vm_.reset(); }
  bool Ok() const { return ok_ && entry_; }
  uint64_t Run(const Kernel& kernel) {
    std::vector<uint64_t> arguments;
    if (data_) {
      std::memset(data_->GetBuffer(), 0, kernel.dataBytes);
      arguments.push_back(dataAddress_);
    }
    arguments.push_back(static_cast<uint64_t>(kernel.argument));
    return vm_->CallFunction(entry_, arguments.data(), static_cast<uint32_t>(arguments.size()));
  }

 private:
  ExecutableModuleMaker module_;
  std::unique_ptr<BenchVM> vm_;
  ZCSMirel2::BufferObject* data_ = nullptr;
  uint64_t dataAddress_ = 0;
  uint64_t entry_ = 0;
  bool ok_ = false;
};

void RunMachine(benchmark::State& state, const Kernel& kernel, const Engine& engine) {
  Machine machine(kernel, engine);
  if (!machine.Ok()) {
    state.SkipWithError("module not loaded or not compiled");
    return;
  }
  for (auto _ : state) {
    const uint64_t result = machine.Run(kernel);
    if (result != kernel.expected) {
      state.SkipWithError("wrong result");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

// LuaJIT with its compiler on.
class LuaJIT {
 public:
  LuaJIT() : L_(luaL_newstate()) {
    luaL_openlibs(L_);
    luaJIT_setmode(L_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_ON);
    if (luaL_loadstring(L_, kLuaKernels) || lua_pcall(L_, 0, 0, 0)) lua_pop(L_, 1);
  }
  ~LuaJIT() { lua_close(L_); }
  int64_t Call(const char* name, int64_t argument) {
    lua_getglobal(L_, name);
    lua_pushinteger(L_, static_cast<lua_Integer>(argument));
    if (lua_pcall(L_, 1, 1, 0)) {
      lua_pop(L_, 1);
      return -1;
    }
    const auto result = static_cast<int64_t>(lua_tointeger(L_, -1));
    lua_pop(L_, 1);
    return result;
  }

 private:
  lua_State* L_;
};

void RunLuaJIT(benchmark::State& state, const Kernel& kernel) {
  LuaJIT lua;
  for (auto _ : state) {
    if (static_cast<uint64_t>(lua.Call(kernel.luaFunction, kernel.argument)) != kernel.expected) {
      state.SkipWithError("wrong result");
      break;
    }
  }
}

// --- compile time

// A 1 MiB module of 4 KiB functions: register arithmetic, loads through
// sp, stores through r3, short forward branches and calls to function 0.
class GeneratedModule {
 public:
  static constexpr uint32_t kFunctionBytes = 4096;
  static constexpr uint32_t kFunctions = 256;

  GeneratedModule() {
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      return seed;
    };
    for (uint32_t f = 0; f < kFunctions; ++f) {
      char16_t name[16];
      for (int i = 0; i < 4; ++i) name[i] = static_cast<char16_t>(u'a' + (f >> (4 * i) & 15));
      name[4] = 0;
      module.BeginFunction(name);
      const uint32_t start = module.GetCodePosition();
      while (module.GetCodePosition() - start < kFunctionBytes - 16) Emit(next);
      module.EmitReturn();
      module.EndFunction();
    }
    ok = module.FinishImages() == 0;
    bytes = module.m_imageCode.GetLength();
  }

  ExecutableModuleMaker module;
  uint32_t bytes = 0;
  bool ok = false;

 private:
  template <typename Next>
  void Emit(Next& next) {
    auto reg = [&next] { return static_cast<uint8_t>(1 + next() % 6); };
    const uint8_t binary[] = {0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0xA7, 0xC0, 0xC2};
    uint8_t b[8];
    switch (next() % 8) {
      case 0: module.EmitBytes3(0x90, reg(), reg()); break;
      case 1: module.EmitAddImmediate(reg(), reg(), static_cast<int32_t>(next() % 1000) - 500); break;
      case 2:
      case 3: module.EmitBytes3(binary[next() % std::size(binary)], reg(), reg()); break;
      case 4:
        b[0] = 0x81, b[1] = Mode(0, 8), b[2] = reg();
        std::memcpy(b + 3, "\x08\0\0\0", 4);
        module.EmitBytes(b, 7);
        break;
      case 5:
        b[0] = 0x85, b[1] = Mode(static_cast<uint8_t>(next() % 4), 3), b[2] = reg();
        std::memcpy(b + 3, "\x10\0\0\0", 4);
        module.EmitBytes(b, 7);
        break;
      case 6:
        // jump-if-set over the next 3-byte instruction
        b[0] = 0xD3, b[1] = reg();
        std::memcpy(b + 2, "\x03\0\0\0", 4);
        module.EmitBytes(b, 6);
        module.EmitBytes3(0xA0, reg(), reg());
        break;
      default:
        b[0] = 0xD4;
        std::memset(b + 1, 0, 4);
        module.EmitBytes(b, 5);
        break;
    }
  }
};

// Made by the first run, gone before the system layer stops.
std::unique_ptr<GeneratedModule> g_generated;

void BM_CompileGeneratedModule(benchmark::State& state) {
  if (!g_generated) g_generated = std::make_unique<GeneratedModule>();
  GeneratedModule& generated = *g_generated;
  if (!generated.ok) {
    state.SkipWithError("module not built");
    return;
  }
  uint64_t driverMs = 0;
  int64_t fineTicks = 0;
  for (auto _ : state) {
    const uint64_t tick = platform::TickCount64();
    const int64_t begin = platform::PerformanceCounter();
    const uint32_t failed = generated.module.CompileNativeCode(0, 0);
    fineTicks += platform::PerformanceCounter() - begin;
    driverMs += platform::TickCount64() - tick;
    if (failed || generated.module.GetPatchedEntryCount() == 0) {
      state.SkipWithError("not compiled");
      return;
    }
  }
  const double kib = generated.bytes / 1024.0 * static_cast<double>(state.iterations());
  state.counters["ms/KiB"] = 1000.0 * static_cast<double>(fineTicks) / static_cast<double>(platform::PerformanceFrequency()) / kib;
  state.counters["driver ms/KiB"] = static_cast<double>(driverMs) / kib;
  state.counters["KiB"] = generated.bytes / 1024.0;
  state.counters["entries"] = generated.module.GetPatchedEntryCount();
}

// Keeps each run's time and prints the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred) times[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  void PrintRatios() const {
    std::printf("\nratios (time of the other engine / time of the engine; above 1: the engine is faster)\n");
    for (const Kernel& k : kKernels) {
      const std::string base = std::string(k.name) + "/";
      auto at = [&](const char* engine) {
        const auto it = times.find(base + engine);
        return it == times.end() ? 0.0 : it->second;
      };
      const double interpreter = at("Interpreter"), luajit = at("LuaJIT");
      for (const Engine& e : kEngines) {
        if (!e.compiled) continue;
        const double t = at(e.name);
        if (t <= 0) continue;
        std::printf("  %-8s %-12s over the interpreter %6.2fx, against LuaJIT %6.3fx\n", k.name, e.name,
                    interpreter > 0 ? interpreter / t : 0.0, luajit > 0 ? luajit / t : 0.0);
      }
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  MSystem::Initialize();
  for (const Kernel& k : kKernels) {
    for (const Engine& e : kEngines) {
      auto* b = benchmark::RegisterBenchmark((std::string(k.name) + "/" + e.name).c_str(),
                                             [&k, &e](benchmark::State& s) { RunMachine(s, k, e); });
      b->Unit(benchmark::kMillisecond);
      if (k.iterations) b->Iterations(k.iterations);
    }
    auto* b = benchmark::RegisterBenchmark((std::string(k.name) + "/LuaJIT").c_str(),
                                           [&k](benchmark::State& s) { RunLuaJIT(s, k); });
    b->Unit(benchmark::kMillisecond);
    if (k.iterations) b->Iterations(k.iterations);
  }
  benchmark::RegisterBenchmark("Compile/1MiB", BM_CompileGeneratedModule)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  std::fflush(stdout);
  g_generated.reset();
  benchmark::Shutdown();
  MSystem::Finalize();
  return 0;
}
