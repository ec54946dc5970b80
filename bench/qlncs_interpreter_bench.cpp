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

constexpr int64_t kFibArgument = 27;
constexpr int64_t kLoopSteps = 100000000;
constexpr int64_t kSieveSize = 1000000;

// --- the machine

class BenchVM : public ZCSMirel2::StandardVM {
 public:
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
  uint32_t OnStackExtension(uint32_t flags) override {
    return (flags & ~STATUS_STACK_EXTENSION) | STATUS_STACK_OVERFLOW;
  }
};

class Code {
 public:
  Code& B(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  Code& D(int64_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return *this;
  }
  Code& Q(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// M byte: width code, base register.
constexpr uint8_t Mode(uint8_t width, uint8_t base) { return static_cast<uint8_t>(width | base << 3); }

// fib(n), n at [sp + 8]; the offsets are in the comments.
Code FibCode() {
  Code c;
  c.B({0x81, Mode(0, 8), 1}).D(8);             // 0: load r1 = n
  c.B({0x90, 3, 1});                           // 7: move r3 = r1
  c.B({0x98, 3, 1}).D(-2);                     // 10: r3 = n - 2
  c.B({0xC2, 3, 240});                         // 17: r3 = r3 < 0
  c.B({0xD3, 3}).D(79 - 26);                   // 20: n < 2 -> 79
  c.B({0x98, 4, 1}).D(-1);                     // 26: r4 = n - 1
  c.B({0xDC, 4});                              // 33: push r4
  c.B({0xD4}).D(0);                            // 35: call fib
  c.B({0x9A}).D(8);                            // 40: drop the argument
  c.B({0xDC, 0});                              // 45: push fib(n - 1)
  c.B({0x81, Mode(0, 8), 1}).D(16);            // 47: load r1 = n
  c.B({0x98, 4, 1}).D(-2);                     // 54: r4 = n - 2
  c.B({0xDC, 4});                              // 61: push r4
  c.B({0xD4}).D(0);                            // 63: call fib
  c.B({0x9A}).D(8);                            // 68: drop the argument
  c.B({0xDD, 5});                              // 73: pop fib(n - 1)
  c.B({0xA0, 0, 5});                           // 75: acc += r5
  c.B({0xD8});                                 // 78: ret
  c.B({0x90, 0, 1});                           // 79: acc = n
  c.B({0xD8});                                 // 82: ret
  return c;
}

// Instructions fib(n) executes: 7 per base call, 18 per other call.
int64_t FibInstructions(int64_t n) {
  int64_t a = 0, b = 1;  // F(0), F(1)
  for (int64_t i = 0; i < n + 1; ++i) {
    const int64_t t = a + b;
    a = b;
    b = t;
  }
  const int64_t leaves = a;  // F(n + 1)
  return 7 * leaves + 18 * (leaves - 1);
}

// while (i < n) ++i; n at [sp + 8].
Code LoopCode() {
  Code c;
  c.B({0x81, Mode(0, 8), 2}).D(8);  // 0: load r2 = n
  c.B({0x9B, 1}).Q(0);              // 7: r1 = 0
  c.B({0x98, 1, 1}).D(1);           // 17: r1 += 1
  c.B({0x90, 3, 1});                // 24: r3 = r1
  c.B({0xC2, 3, 2});                // 27: r3 = r1 < n
  c.B({0xD3, 3}).D(17 - 36);        // 30: -> 17
  c.B({0x90, 0, 1});                // 36: acc = r1
  c.B({0xD8});                      // 39: ret
  return c;
}

// Primes up to n; flags at the address [sp + 8], n at [sp + 16].
Code SieveCode() {
  Code c;
  c.B({0x81, Mode(0, 8), 10}).D(8);   // 0: r10 = flags
  c.B({0x81, Mode(0, 8), 11}).D(16);  // 7: r11 = n
  c.B({0x9B, 0}).Q(0);                // 14: count = 0
  c.B({0x9B, 2}).Q(2);                // 24: i = 2
  c.B({0x90, 3, 11});                 // 34: r3 = n
  c.B({0xC2, 3, 2});                  // 37: r3 = n < i
  c.B({0xD3, 3}).D(105 - 46);         // 40: -> 105
  c.B({0x82, Mode(7, 10), 2, 4});     // 46: r4 = flags[i]
  c.B({0xD3, 4}).D(93 - 56);          // 50: composite -> 93
  c.B({0x98, 0, 0}).D(1);             // 56: count += 1
  c.B({0x90, 5, 2});                  // 63: j = i
  c.B({0xA2, 5, 2});                  // 66: j *= i
  c.B({0x90, 6, 11});                 // 69: r6 = n
  c.B({0xC2, 6, 5});                  // 72: r6 = n < j
  c.B({0xD3, 6}).D(93 - 81);          // 75: -> 93
  c.B({0x86, Mode(7, 10), 5, 241});   // 81: flags[j] = 1
  c.B({0xA0, 5, 2});                  // 85: j += i
  c.B({0xD0}).D(69 - 93);             // 88: -> 69
  c.B({0x98, 2, 2}).D(1);             // 93: i += 1
  c.B({0xD0}).D(34 - 105);            // 100: -> 34
  c.B({0xD8});                        // 105: ret
  return c;
}

int64_t SieveInstructions(int64_t n) {
  std::vector<uint8_t> flags(n + 1, 0);
  int64_t count = 4 + 3;  // set-up, and the last test
  for (int64_t i = 2; i <= n; ++i) {
    count += 5 + 2;
    if (flags[i]) continue;
    count += 3;
    for (int64_t j = i * i; j <= n; j += i) flags[j] = 1, count += 6;
    count += 3;
  }
  return count + 1;
}

// One machine with a code block, a data block and a context.
class Machine {
 public:
  explicit Machine(const Code& code, uint32_t dataBytes = 0) {
    auto* image = new ZCSMirel2::BufferObject;
    image->Allocate(static_cast<uint32_t>(code.Bytes().size()), 0);
    std::memcpy(image->GetBuffer(), code.Bytes().data(), code.Bytes().size());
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
    shell_->Initialize(ZCSMirel2::MakeAddress(stackSegment, 1 << 16));
    shell_->m_pMachine = &vm_;
  }
  ~Machine() { delete shell_; }
  uint64_t Call(std::initializer_list<uint64_t> arguments) {
    std::vector<uint64_t> slots(arguments);
    if (shell_->CallFunction(ZCSMirel2::MakeAddress(codeSegment_, 0), slots.data(),
                             static_cast<uint32_t>(slots.size())))
      return ~uint64_t{0};
    return shell_->m_registers[REG_ACC];
  }
  ZCSMirel2::BufferObject* Data() { return data_; }
  uint64_t DataAddress() const { return dataAddress_; }

 private:
  BenchVM vm_;
  BenchShell* shell_ = nullptr;
  ZCSMirel2::BufferObject* data_ = nullptr;
  uint64_t dataAddress_ = 0;
  uint32_t codeSegment_ = 0;
};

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
  SetRate(state, 4 * kLoopSteps + 4);
}

void BM_Qlncs_Sieve(benchmark::State& state) {
  Machine machine(SieveCode(), kSieveSize + 1);
  for (auto _ : state) {
    std::memset(machine.Data()->GetBuffer(), 0, kSieveSize + 1);
    const uint64_t result = machine.Call({machine.DataAddress(), kSieveSize});
    if (result != 78498) state.SkipWithError("wrong sieve");
  }
  SetRate(state, SieveInstructions(kSieveSize));
}

// --- the Lua peer

constexpr const char* kLuaKernels = R"(
function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
function loop(n) local i = 0 while i < n do i = i + 1 end return i end
function sieve(n)
  local flags, count = {}, 0
  for i = 2, n do
    if not flags[i] then
      count = count + 1
      for j = i * i, n, i do flags[j] = true end
    end
  end
  return count
end
)";

class Lua {
 public:
  Lua() : L_(luaL_newstate()) {
    luaL_openlibs(L_);
#ifdef QLNCS_BENCH_LUAJIT
    luaJIT_setmode(L_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
#endif
    if (luaL_loadstring(L_, kLuaKernels) || lua_pcall(L_, 0, 0, 0)) lua_pop(L_, 1);
  }
  ~Lua() { lua_close(L_); }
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

void BM_Lua_Sieve(benchmark::State& state) {
  Lua lua;
  for (auto _ : state)
    if (lua.Call("sieve", kSieveSize) != 78498) state.SkipWithError("wrong sieve");
}

BENCHMARK(BM_Qlncs_Fib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Fib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qlncs_Loop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Lua_Loop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Qlncs_Sieve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Sieve)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
