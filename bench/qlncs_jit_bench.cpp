// The bytecode machine's kernels on its interpreter and on its native code
// (the generic and the SSE2 x86-64 assemblers), with LuaJIT and its
// compiler on as the peer for the scalar kernels, printed as ratios at the
// end; and the JIT driver's compile time per KiB of bytecode for a
// generated 1 MiB module.
//
// Kernels and engines are tables: a new kernel is one row of kKernels, a
// new engine (an assembler with other features) one row of kEngines.
#include <benchmark/benchmark.h>

#include <cmath>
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

// --- double, packed and float4 kernels

constexpr int64_t kTwoBodySteps = 1000000;
constexpr uint32_t kBlockBytes = 1 << 20;

uint64_t DoubleBits(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  return v;
}

// The same operation on r and r + 1 (fused into a pair).
void Pair(Code& c, uint8_t op, uint8_t d, uint8_t s) {
  c.B({op, d, s}).B({op, static_cast<uint8_t>(d + 1), static_cast<uint8_t>(s + 1)});
}
// r7 -= 1; back to top while it is not 0 (the branch at `at`).
void CountDown(Code& c, uint32_t top) {
  c.B({0x98, 7, 7}).D(-1).B({0x90, 6, 7}).B({0xC0, 6, 240});
  const auto at = static_cast<int64_t>(c.Bytes().size());
  c.B({0xD3, 6}).D(static_cast<int64_t>(top) - (at + 6));
}

// An n-body step for two bodies in the plane, n steps at [sp + 8]: p1
// (r16, r17), p2 (r18, r19), v1 (r20, r21), v2 (r22, r23), dt (r24, r25),
// mass r26, 1.0 r27; acc = round(x1 * 1e9).
Code TwoBodyCode() {
  Code c;
  c.B({0x81, Mode(0, 8), 7}).D(8);
  const double start[] = {0, 0, 1, 0, 0, 0.5, 0, -0.5, 1e-4, 1e-4, 0.25, 1.0};
  for (uint8_t i = 0; i < 12; ++i) c.B({0x9B, static_cast<uint8_t>(16 + i)}).Q(DoubleBits(start[i]));
  const auto top = static_cast<uint32_t>(c.Bytes().size());
  Pair(c, 0x90, 28, 16);                                  // d = p1
  Pair(c, 0xB1, 28, 18);                                  // d -= p2
  c.B({0x90, 30, 28}).B({0xB2, 30, 28});                  // dx * dx
  c.B({0x90, 31, 29}).B({0xB2, 31, 29});                  // dy * dy
  c.B({0xB0, 30, 31});                                    // d2
  c.B({0xE1, 0x03, 31, 30}).B({0xB2, 31, 30});            // sqrt(d2) * d2
  c.B({0x90, 30, 27}).B({0xB3, 30, 31});                  // 1 / d2^1.5
  c.B({0xB2, 30, 26}).B({0xB2, 30, 24}).B({0x90, 31, 30});  // * m * dt
  Pair(c, 0xB2, 28, 30);                                  // the impulse
  Pair(c, 0xB1, 20, 28);                                  // v1 -= impulse
  Pair(c, 0xB0, 22, 28);                                  // v2 += impulse
  Pair(c, 0x90, 28, 20), Pair(c, 0xB2, 28, 24), Pair(c, 0xB0, 16, 28);  // p1 += v1 dt
  Pair(c, 0x90, 28, 22), Pair(c, 0xB2, 28, 24), Pair(c, 0xB0, 18, 28);  // p2 += v2 dt
  CountDown(c, top);
  c.B({0x9B, 29}).Q(DoubleBits(1e9)).B({0xB2, 16, 29}).B({0xE1, 0x0A, 0, 16});
  return c.B({0xD8});
}

// The C++ form of the same steps, for the expected result.
uint64_t TwoBodyExpected() {
  double p[4] = {0, 0, 1, 0}, v[4] = {0, 0.5, 0, -0.5};
  const double dt = 1e-4, m = 0.25;
  for (int64_t i = 0; i < kTwoBodySteps; ++i) {
    const double dx = p[0] - p[2], dy = p[1] - p[3];
    const double d2 = dx * dx + dy * dy;
    const double s = 1.0 / (std::sqrt(d2) * d2) * m * dt;
    const double ix = dx * s, iy = dy * s;
    v[0] -= ix, v[1] -= iy, v[2] += ix, v[3] += iy;
    p[0] += v[0] * dt, p[1] += v[1] * dt, p[2] += v[2] * dt, p[3] += v[3] * dt;
  }
  return static_cast<uint64_t>(std::llrint(p[0] * 1e9));
}

// [r1] = op([r1], [r2]) over 1 MiB in 16-byte steps (fused pair loads and
// stores), the data block's address at [sp + 8], the step count at
// [sp + 16]; acc = 0. The blend is padd.ub (0xE2), the float4 kernel
// vmul.32 then vadd.32 of a constant vector (0xE4).
Code BlockCode(bool float4) {
  Code c;
  c.B({0x81, Mode(0, 8), 1}).D(8).B({0x81, Mode(0, 8), 7}).D(16);
  c.B({0x98, 2, 1}).D(kBlockBytes);
  c.B({0x9B, 20}).Q(0x3E8000003F000000ull).B({0x9B, 21}).Q(0x3F8000003E000000ull);
  const auto top = static_cast<uint32_t>(c.Bytes().size());
  c.B({0x81, Mode(0, 1), 16}).D(0).B({0x81, Mode(0, 1), 17}).D(8);
  c.B({0x81, Mode(0, 2), 18}).D(0).B({0x81, Mode(0, 2), 19}).D(8);
  if (float4)
    c.B({0xE4, 0x12, 16, 18}).B({0xE4, 0x10, 16, 20});
  else
    c.B({0xE2, 0x00, 16, 18}).B({0xE2, 0x00, 17, 19});
  c.B({0x85, Mode(0, 1), 16}).D(0).B({0x85, Mode(0, 1), 17}).D(8);
  c.B({0x98, 1, 1}).D(16).B({0x98, 2, 2}).D(16);
  CountDown(c, top);
  return c.B({0x90, 0, 7}).B({0xD8});
}
Code BlendCode() { return BlockCode(false); }
Code Float4Code() { return BlockCode(true); }

constexpr const char* kLuaTwoBody = R"(
function twobody(n)
  local x1, y1, x2, y2, u1, w1, u2, w2 = 0, 0, 1, 0, 0, 0.5, 0, -0.5
  local dt, m = 1e-4, 0.25
  for i = 1, n do
    local dx, dy = x1 - x2, y1 - y2
    local d2 = dx * dx + dy * dy
    local s = 1.0 / (math.sqrt(d2) * d2) * m * dt
    local ix, iy = dx * s, dy * s
    u1, w1, u2, w2 = u1 - ix, w1 - iy, u2 + ix, w2 + iy
    x1, y1, x2, y2 = x1 + u1 * dt, y1 + w1 * dt, x2 + u2 * dt, y2 + w2 * dt
  end
  return math.floor(x1 * 1e9 + 0.5)
end
)";

// Dynamic: the two-body result is computed at start-up. Kernels without a
// Lua function have no LuaJIT run.
const Kernel kKernels[] = {
    {"Fib", FibCode, 0, kFibArgument, 196418, "fib", 0},
    {"Loop", LoopCode, 0, kLoopSteps, static_cast<uint64_t>(kLoopSteps), "loop", 3},
    {"Sieve", SieveCode, kSieveSize + 1, kSieveSize, 78498, "sieve", 0},
    {"TwoBody", TwoBodyCode, 0, kTwoBodySteps, TwoBodyExpected(), "twobody", 0},
    {"Blend1MiB", BlendCode, 2 * kBlockBytes, kBlockBytes / 16, 0, nullptr, 0},
    {"Float4x1MiB", Float4Code, 2 * kBlockBytes, kBlockBytes / 16, 0, nullptr, 0},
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
    {"SSE2JIT", true, 0x73},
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
    if (luaL_loadstring(L_, kLuaTwoBody) || lua_pcall(L_, 0, 0, 0)) lua_pop(L_, 1);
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
    // With repetitions the median stands for the run; the mean, spread and
    // variation coefficient are no times.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name != "median") continue;
        medians[name] = true;
      } else if (medians[name]) {
        continue;
      }
      times[name] = r.GetAdjustedRealTime();
    }
  }
  void PrintRatios() const {
    std::printf("\nratios (time of the other engine / time of the engine; above 1: the engine is faster)\n");
    for (const Kernel& k : kKernels) {
      const std::string base = std::string(k.name) + "/";
      auto at = [&](const char* engine) {
        const auto it = times.find(base + engine);
        return it == times.end() ? 0.0 : it->second;
      };
      const double interpreter = at("Interpreter"), luajit = at("LuaJIT"), generic = at("GenericJIT");
      for (const Engine& e : kEngines) {
        if (!e.compiled) continue;
        const double t = at(e.name);
        if (t <= 0) continue;
        std::printf("  %-11s %-12s over the interpreter %6.2fx, over the generic JIT %6.2fx, against LuaJIT %6.3fx\n",
                    k.name, e.name, interpreter > 0 ? interpreter / t : 0.0, generic > 0 ? generic / t : 0.0,
                    luajit > 0 ? luajit / t : 0.0);
      }
    }
  }
  std::map<std::string, double> times;
  std::map<std::string, bool> medians;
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
    if (!k.luaFunction) continue;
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
