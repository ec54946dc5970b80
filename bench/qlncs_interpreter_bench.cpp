// The bytecode interpreter side by side with a Lua interpreter on three
// kernels: recursive fib(27) (call, ret, push, pop), a 10^8-step
// add/compare/branch loop and a sieve of 10^6 with byte loads and stores.
// The machine's kernels are hand-encoded; Lua's are precompiled functions
// run through lua_pcall.
//
// Lua 5.4 and LuaJIT export the same names, so this file is built twice:
// with QLNCS_BENCH_LUAJIT the peer is LuaJIT with its compiler off (its
// interpreter alone), else Lua 5.4.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/zcs_mirel2_context_shell.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "bench/qlncs_bench_kernels.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#ifdef QLNCS_BENCH_LUAJIT
#include <luajit.h>
#endif
}

namespace {

using namespace ZCSMirel2Processor;
using namespace qlncs_bench;

// --- the machine

class BenchVM : public ZCSMirel2::StandardVM {
 public:
  // The kernels only compute, branch, call themselves and touch memory that Machine has
  // registered, so these overrides are stubs.
  ZCSMirel2::Object* NewObject(Context*, uint32_t) override { return nullptr; }
  const char16_t* CallNakedFunction(Context*, uint32_t, uint64_t*) override { return nullptr; }
  uint64_t AllocateBuffer(uint32_t, uint32_t) override { return 0; }
  uint64_t ReallocateBuffer(uint64_t, uint32_t) override { return 0; }
  void FreeBuffer(uint64_t, Context*) override {}
  uint32_t WaitForContext(Context*, MSystem::SSynchronismInterface*, int64_t) override { return 0; }
  void ReportException(Context*, const char16_t*) override {}
  uint64_t FindFunction(const char16_t*) override { return 0; }
};

class BenchShell : public ContextShell {
 public:
  // Turns a request for more stack into an overflow: the extension bit is cleared and the overflow
  // bit set, so the stack keeps its fixed 64 KiB.
  uint32_t OnStackExtension(uint32_t flags) override {
    return (flags & ~STATUS_STACK_EXTENSION) | STATUS_STACK_OVERFLOW;
  }
};

// One machine with a code block, a data block and a context.
class Machine {
 public:
  // Registers the code, the stack and, if asked for, a data block with vm_, then sets up the shell
  // on that stack. All of this happens once per benchmark, outside the timed loop.
  explicit Machine(const Code& code, uint32_t dataBytes = 0) {
    auto* image = new ZCSMirel2::BufferObject;
    image->Allocate(static_cast<uint32_t>(code.Bytes().size()), 0);
    std::memcpy(image->GetBuffer(), code.Bytes().data(), code.Bytes().size());
    // Only the segment is kept, as Call enters each kernel at offset 0.
    codeSegment_ = ZCSMirel2::SegmentOf(vm_.RegisterObject(image, ZCSMirel2::kKindLocal));
    auto* stack = new ZCSMirel2::BufferObject;
    stack->Allocate(1 << 16, 0);
    const uint32_t stackSegment = ZCSMirel2::SegmentOf(vm_.RegisterObject(stack, ZCSMirel2::kKindLocal));
    if (dataBytes) {
      data_ = new ZCSMirel2::BufferObject;
      data_->Allocate(dataBytes, 0);
      dataAddress_ = vm_.RegisterObject(data_, ZCSMirel2::kKindLocal);
    }
    shell_ = new BenchShell;
    // Starts at offset 65536, the end of the block, because the stack grows downwards: a push
    // moves fib's n from [sp + 8] to [sp + 16].
    shell_->Initialize(ZCSMirel2::MakeAddress(stackSegment, 1 << 16));
    shell_->m_pMachine = &vm_;
  }
  // The shell points at vm_, so it goes first; vm_ is destroyed after this body has run.
  ~Machine() { delete shell_; }
  // The first argument ends up at [sp + 8] and the second at [sp + 16], where the kernels load
  // them. A nonzero status from CallFunction gives all ones, which matches no expected result, so
  // the benchmarks' checks catch it.
  uint64_t Call(std::initializer_list<uint64_t> arguments) {
    std::vector<uint64_t> slots(arguments);
    if (shell_->CallFunction(ZCSMirel2::MakeAddress(codeSegment_, 0), slots.data(),
                             static_cast<uint32_t>(slots.size())))
      return ~uint64_t{0};
    return shell_->m_registers[REG_ACC];
  }
  // The host's view of the data block, null when dataBytes was 0; DataAddress is the same block as
  // the bytecode addresses it.
  ZCSMirel2::BufferObject* Data() { return data_; }
  uint64_t DataAddress() const { return dataAddress_; }

 private:
  BenchVM vm_;
  BenchShell* shell_ = nullptr;
  ZCSMirel2::BufferObject* data_ = nullptr;
  uint64_t dataAddress_ = 0;
  uint32_t codeSegment_ = 0;
};

// Takes the instructions of one iteration; the counter multiplies them by the iteration count and
// divides by the time. fib(27) executes 7 * 317811 + 18 * 317810 = 7,945,257, so 10 ms per
// iteration would show as about 795 million per second.
void SetRate(benchmark::State& state, int64_t instructions) {
  state.counters["VM instr/s"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Qlncs_Fib(benchmark::State& state) {
  Machine machine(FibCode());
  for (auto _ : state) {
    const uint64_t result = machine.Call({kFibArgument});
    if (result != 196418) state.SkipWithError("wrong fib");
    benchmark::DoNotOptimize(result);
  }
  SetRate(state, FibInstructions(kFibArgument));
}

void BM_Qlncs_Loop(benchmark::State& state) {
  Machine machine(LoopCode());
  for (auto _ : state) {
    const uint64_t result = machine.Call({kLoopSteps});
    if (result != kLoopSteps) state.SkipWithError("wrong loop");
  }
  // Each step is an add, a move, a compare and a branch; two instructions set up and two finish,
  // 400,000,004 in all.
  SetRate(state, 4 * kLoopSteps + 4);
}

void BM_Qlncs_Sieve(benchmark::State& state) {
  // One byte more than the limit, because the flags are indexed by the number itself, up to and
  // including kSieveSize.
  Machine machine(SieveCode(), kSieveSize + 1);
  for (auto _ : state) {
    // Wipes the marks left by the previous run so that each iteration starts from the same state;
    // the clearing is part of the measured time.
    std::memset(machine.Data()->GetBuffer(), 0, kSieveSize + 1);
    const uint64_t result = machine.Call({machine.DataAddress(), kSieveSize});
    if (result != 78498) state.SkipWithError("wrong sieve");
  }
  // The count comes from running the same sieve in C++, so it is done after the timed loop.
  SetRate(state, SieveInstructions(kSieveSize));
}

// --- the Lua peer

class Lua {
 public:
  Lua() : L_(luaL_newstate()) {
    luaL_openlibs(L_);
#ifdef QLNCS_BENCH_LUAJIT
    // Index 0 with the engine mode applies to the whole state. It has to follow luaL_openlibs,
    // since opening the jit library switches the compiler on.
    luaJIT_setmode(L_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
#endif
    // Running the chunk defines fib, loop and sieve as globals. If that fails, the message is
    // dropped and each later Call returns -1, because calling a nil global is an error.
    if (luaL_loadstring(L_, kLuaKernels) || lua_pcall(L_, 0, 0, 0)) lua_pop(L_, 1);
  }
  ~Lua() { lua_close(L_); }
  // lua_pcall replaces the function and its argument with one value, the result or an error
  // message, so a single pop on either path leaves the stack as it was.
  int64_t Call(const char* name, int64_t argument) {
    lua_getglobal(L_, name);
    lua_pushinteger(L_, static_cast<lua_Integer>(argument));
    if (lua_pcall(L_, 1, 1, 0)) {
      lua_pop(L_, 1);
      return -1;
    }
    const int64_t result = static_cast<int64_t>(lua_tointeger(L_, -1));
    lua_pop(L_, 1);
    return result;
  }

 private:
  lua_State* L_;
};

void BM_Lua_Fib(benchmark::State& state) {
  Lua lua;
  for (auto _ : state)
    if (lua.Call("fib", kFibArgument) != 196418) state.SkipWithError("wrong fib");
}

void BM_Lua_Loop(benchmark::State& state) {
  Lua lua;
  for (auto _ : state)
    if (lua.Call("loop", kLoopSteps) != kLoopSteps) state.SkipWithError("wrong loop");
}

// The kernel builds a new flags table on each call, so nothing needs clearing here, but the
// table's growth and collection count towards the time.
void BM_Lua_Sieve(benchmark::State& state) {
  Lua lua;
  for (auto _ : state)
    if (lua.Call("sieve", kSieveSize) != 78498) state.SkipWithError("wrong sieve");
}

BENCHMARK(BM_Qlncs_Fib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Fib)->Unit(benchmark::kMillisecond);
// A call takes 10^8 steps, so the count is fixed at three instead of being raised until a minimum
// time is reached.
BENCHMARK(BM_Qlncs_Loop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Lua_Loop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Qlncs_Sieve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Sieve)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
