// The bytecode machine's kernels run by the interpreter, by native code of
// the generic x86-64 assembler and by native code of the SSE2 assembler
// (the XMM register cache), and the double kernel also by LuaJIT with its
// compiler on:
//   - a two-body step in doubles (positions, velocities, an inverse cube
//     distance with a square root), 10^6 steps, registers only;
//   - a saturating byte blend over 1 MiB (padd.ub on fused 16-byte pairs);
//   - a float4 kernel over 1 MiB (vmul.32 then vadd.32 on float4 pairs).
// Each machine kernel is hand-encoded and ends in a system call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/qlncs/jit/zcs_jit_code_buffer.h"
#include "common/qlncs/jit/zcs_jit_native_compiler.h"
#include "common/qlncs/jit/zcs_jit_x86_generic_assembler.h"
#include "common/qlncs/jit/zcs_jit_x86_sse2_assembler.h"
#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "common/mirelgl/zcs_mirel2_processor.h"
#include "platform/jit_arena.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#include <luajit.h>
}

namespace {

using ZCSMirel2Processor::Context;

// The step count is shared by the value loaded into r7, the C++ reference and the Lua call. All
// three must run the same number of steps, or the result checks fail.
constexpr int64_t kSteps = 1000000;
// Size of one operand. The data block holds two of them back to back, and the loop handles 16
// bytes a step, so this must be a multiple of 16.
constexpr uint32_t kBlendBytes = 1 << 20;

// The kernels are pure register and memory loops, so the host hooks are stubs. FindFunction can
// answer 0 because Machine::Run sets the instruction pointer itself.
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

class Code {
 public:
  Code& B(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  // Appends the low four bytes, lowest first. The unsigned cast makes negative values wrap, so -1
  // becomes FF FF FF FF; bits above 32 are dropped.
  Code& D(int64_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return *this;
  }
  // The same register operation on r and r + 1 (fused into a pair).
  Code& Pair(uint8_t op, uint8_t d, uint8_t s) { return B({op, d, s}).B({op, static_cast<uint8_t>(d + 1), static_cast<uint8_t>(s + 1)}); }
  uint32_t Here() const { return static_cast<uint32_t>(bytes_.size()); }
  // r7 -= 1; loop to top while it is not 0.
  Code& CountDown(uint32_t top) {
    // The test comes after the decrement, so r7 must start at 1 or more. r6 is overwritten on each
    // pass, and a kernel body can't keep a value there.
    B({0x98, 7, 7}).D(-1);
    B({0x90, 6, 7});
    B({0xC0, 6, 240});
    const uint32_t at = Here();
    // The displacement counts from the end of the six-byte branch (opcode, register, four bytes).
    // In the two-body kernel top is 0 and the branch sits at 116, which gives 0 - 122 = -122.
    return B({0xD3, 6}).D(static_cast<int64_t>(top) - (at + 6));
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Two bodies in the plane: p1 (r16, r17), p2 (r18, r19), v1 (r20, r21),
// v2 (r22, r23), dt in r24 and r25, mass r26, 1.0 in r27.
Code TwoBodyCode() {
  // The code loads no start values: r7 and r16 to r27 must be set before every run. r28 to r31 are
  // scratch.
  Code c;
  const uint32_t top = c.Here();
  c.Pair(0x90, 28, 16);        // d = p1
  c.Pair(0xB1, 28, 18);        // d -= p2
  c.B({0x90, 30, 28}).B({0xB2, 30, 28});  // dx * dx
  c.B({0x90, 31, 29}).B({0xB2, 31, 29});  // dy * dy
  c.B({0xB0, 30, 31});                    // d2
  // r31 takes the root of r30 and is then multiplied by r30, so d2 has to stay in r30 until the
  // next line replaces it with 1.0 for the division.
  c.B({0xE1, 0x03, 31, 30}).B({0xB2, 31, 30});  // d2 * sqrt(d2)
  c.B({0x90, 30, 27}).B({0xB3, 30, 31});  // 1 / d2^1.5
  // Mass first, then dt, as in the C++ reference. The results are compared for equality, so
  // another order could fail through rounding alone.
  c.B({0xB2, 30, 26}).B({0xB2, 30, 24});  // * m * dt
  // The factor is copied to r31 because the pair multiply below scales r28 by r30 and r29 by r31.
  // dt is held in both r24 and r25 for the same reason.
  c.B({0x90, 31, 30});
  c.Pair(0xB2, 28, 30);        // impulse
  c.Pair(0xB1, 20, 28);        // v1 -= impulse
  c.Pair(0xB0, 22, 28);        // v2 += impulse
  // r28 and r29 hold the impulse until both velocities are updated; only then are they free as
  // scratch. Positions use the new velocities, as the reference does.
  c.Pair(0x90, 28, 20).Pair(0xB2, 28, 24).Pair(0xB0, 16, 28);  // p1 += v1 dt
  c.Pair(0x90, 28, 22).Pair(0xB2, 28, 24).Pair(0xB0, 18, 28);  // p2 += v2 dt
  c.CountDown(top);
  // The system call is the kernel's normal end: Run accepts no other status.
  return c.B({0xD6}).D(0x77);
}

// [r1] = op([r1], [r2]) in 16-byte steps, r3 the second operand.
Code BlockCode(bool float4) {
  Code c;
  const uint32_t top = c.Here();
  // The mode byte carries the base register shifted left by 3, here r1, and on the next line r2.
  // Displacements 0 and 8 bring the two halves of a 16-byte block into neighbouring registers.
  c.B({0x81, 1 << 3, 16}).D(0).B({0x81, 1 << 3, 17}).D(8);
  c.B({0x81, 2 << 3, 18}).D(0).B({0x81, 2 << 3, 19}).D(8);
  if (float4) {
    // A float4 operation names the first register of a pair, so one instruction covers r16 and
    // r17. The byte add works on one register and is issued twice. r20 and r21 hold the constant
    // vector, set by the caller.
    c.B({0xE4, 0x12, 16, 18});  // vmul.32
    c.B({0xE4, 0x10, 16, 20});  // vadd.32
  } else {
    c.B({0xE2, 0x00, 16, 18}).B({0xE2, 0x00, 17, 19});  // padd.ub
  }
  c.B({0x85, 1 << 3, 16}).D(0).B({0x85, 1 << 3, 17}).D(8);
  // Both pointers move on with the loop, so the caller has to reset r1 and r2 before the next run.
  c.B({0x98, 1, 1}).D(16).B({0x98, 2, 2}).D(16);
  c.CountDown(top);
  return c.B({0xD6}).D(0x77);
}

enum class Runner { kInterpreter, kGeneric, kSse2 };

// A machine with the code, a data block and a context; compiled as one
// function and patched as the driver does when a JIT runner is asked.
class Machine {
 public:
  Machine(const Code& code, Runner runner, uint32_t dataBytes) : context_(new Context) {
    code_ = new ZCSMirel2::BufferObject;
    code_->Allocate(static_cast<uint32_t>(code.Bytes().size()), 0);
    std::memcpy(code_->GetBuffer(), code.Bytes().data(), code.Bytes().size());
    codeSegment_ = ZCSMirel2::SegmentOf(vm_.RegisterObject(code_, ZCSMirel2::kKindLocal));
    auto* stack = new ZCSMirel2::BufferObject;
    stack->Allocate(1 << 12, 0);
    const uint32_t stackSegment = ZCSMirel2::SegmentOf(vm_.RegisterObject(stack, ZCSMirel2::kKindLocal));
    data_ = new ZCSMirel2::BufferObject;
    // A kernel without data still gets a 16-byte block, so Data and DataAddress have something to
    // refer to.
    data_->Allocate(dataBytes ? dataBytes : 16, 0);
    std::memset(data_->GetBuffer(), 0, dataBytes ? dataBytes : 16);
    dataAddress_ = vm_.RegisterObject(data_, ZCSMirel2::kKindLocal);
    // The stack pointer starts at the end of the 4 KiB stack block.
    context_->Initialize(ZCSMirel2::MakeAddress(stackSegment, 1 << 12));
    context_->m_pMachine = &vm_;
    if (runner != Runner::kInterpreter) Compile(runner == Runner::kSse2);
  }
  // Order matters: the compiler was given both assemblers and goes first, then the assemblers. The
  // code buffers they write to are members and outlive this body. For the interpreter the pointers
  // are null and the deletes do nothing.
  ~Machine() {
    context_->m_pMachine = nullptr;
    if (compiler_) compiler_->FreeLabels();
    compiler_.reset();
    delete main_;
    delete cold_;
  }

  // Runs from offset 0 to the system call; false when anything else ends it.
  bool Run() {
    // Code, entry tables, instruction pointer and status are set anew on each run. General
    // registers are not, so the caller loads the kernel's arguments first.
    context_->m_pCodeImage = code_->GetBuffer();
    context_->m_lengthCode = code_->GetLength();
    // Without compiled entries the context gets null tables.
    context_->m_pNativeEntry = table_.empty() ? nullptr : table_.data();
    context_->m_pEntryBitmap = bitmap_.empty() ? nullptr : bitmap_.data();
    context_->SetIP(ZCSMirel2::MakeAddress(codeSegment_, 0));
    context_->SetStatus(0);
    context_->FlushAddressCache();
    const uint64_t sp = context_->m_registers[ZCSMirel2Processor::REG_SP];
    Context::RefillAddress(context_.get(), &context_->m_stack, ZCSMirel2::OffsetOf(sp), ZCSMirel2::SegmentOf(sp));
    return context_->ExecuteCore() == ZCSMirel2Processor::STATUS_SYSTEM_CALL;
  }
  uint64_t& R(uint32_t r) { return context_->m_registers[r]; }
  uint8_t* Data() { return data_->GetBuffer(); }
  uint64_t DataAddress(uint32_t offset) const { return dataAddress_ + offset; }
  // Stays false for the interpreter and whenever Compile gives up early, so callers must check it
  // for the JIT runners.
  bool compiled = false;

 private:
  void Compile(bool sse2) {
    bufferMain_ = std::make_unique<ZCSMirel2JIT::X86CodeBuffer>();
    bufferCold_ = std::make_unique<ZCSMirel2JIT::X86CodeBuffer>();
    if (sse2) {
      main_ = new ZCSMirel2JIT::X86SSE2Assembler;
      cold_ = new ZCSMirel2JIT::X86SSE2Assembler;
    } else {
      main_ = new ZCSMirel2JIT::X86GenericAssembler;
      cold_ = new ZCSMirel2JIT::X86GenericAssembler;
    }
    // The main assembler has its own buffer and uses the cold one for out-of-line code; the cold
    // assembler writes straight into that same cold buffer.
    main_->output = main_->mainBuffer = bufferMain_.get();
    main_->outOfLineBuffer = bufferCold_.get();
    cold_->output = cold_->mainBuffer = bufferCold_.get();
    compiler_ = std::make_unique<ZCSMirel2JIT::NativeCompiler>();
    compiler_->SetAssemblers(main_, cold_);
    const uint32_t length = code_->GetLength();
    uint8_t* code = code_->GetBuffer();
    // The table has one byte per code byte, rounded up to 16, and the bitmap one bit per code
    // byte. The two-body code is 127 bytes long, giving 128 table bytes and 17 bitmap bytes. The
    // compiler receives the table's pointer, so it must not be resized afterwards.
    table_.assign((length + 15) & ~15u, 0);
    bitmap_.assign((length + 7) / 8 + 1, 0);
    compiler_->SetFunction(code, table_.data(), 0, length);
    if (!compiler_->Prescan()) return;
    compiler_->Compile();
    // The single & is deliberate in effect: FinishCode runs on both assemblers even if the first
    // one fails.
    if (!compiler_->Bound() || !(main_->FinishCode() & cold_->FinishCode())) return;
    const uint8_t* base = platform::JitArenaBase();
    ZCSMirel2Processor::g_pNativeCodeBase.store(base);
    for (const auto& e : compiler_->Entries()) {
      // Entries are stored as 32-bit offsets from the arena base, which is why the base is
      // published above before any run.
      const auto offset = static_cast<uint32_t>(e.stub - base);
      // Four bytes are written at the entry's code position, so entries closer than four bytes
      // would overwrite each other.
      std::memcpy(table_.data() + e.position, &offset, 4);
      // Position 13, for example, sets bit 5 of byte 1.
      bitmap_[e.position >> 3] |= static_cast<uint8_t>(1u << (e.position & 7));
    }
    // Opcodes are overwritten only after compilation has read them and the tables are filled. This
    // changes the machine's own copy, not the Code object.
    for (const auto& e : compiler_->Entries()) code[e.position] = 0xFF;
    compiled = !compiler_->Entries().empty();
  }

  BenchVM vm_;
  std::unique_ptr<Context> context_;
  ZCSMirel2::BufferObject* code_ = nullptr;
  ZCSMirel2::BufferObject* data_ = nullptr;
  uint64_t dataAddress_ = 0;
  uint32_t codeSegment_ = 0;
  std::unique_ptr<ZCSMirel2JIT::X86CodeBuffer> bufferMain_, bufferCold_;
  ZCSMirel2JIT::X86GenericAssembler* main_ = nullptr;
  ZCSMirel2JIT::X86GenericAssembler* cold_ = nullptr;
  std::unique_ptr<ZCSMirel2JIT::NativeCompiler> compiler_;
  std::vector<uint8_t> table_, bitmap_;
};

// Copies the bit pattern without converting the value: 1.0 becomes 0x3FF0000000000000. Real is the
// inverse.
uint64_t Bits(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  return v;
}
double Real(uint64_t v) {
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

// The same step in C++, for the result check.
double TwoBodyReference() {
  // The operations follow the machine kernel's order, because BM_TwoBody compares the final x of
  // the first body exactly.
  double p[4] = {0, 0, 1, 0}, v[4] = {0, 0.5, 0, -0.5};
  const double dt = 1e-4, m = 0.25;
  for (int64_t i = 0; i < kSteps; ++i) {
    const double dx = p[0] - p[2], dy = p[1] - p[3];
    const double d2 = dx * dx + dy * dy;
    double s = d2;
    s = std::sqrt(s) * d2;
    s = 1.0 / s * m * dt;
    const double ix = dx * s, iy = dy * s;
    v[0] -= ix, v[1] -= iy, v[2] += ix, v[3] += iy;
    p[0] += v[0] * dt, p[1] += v[1] * dt, p[2] += v[2] * dt, p[3] += v[3] * dt;
  }
  return p[0];
}

void BM_TwoBody(benchmark::State& state, Runner runner) {
  Machine machine(TwoBodyCode(), runner, 0);
  if (runner != Runner::kInterpreter && !machine.compiled) state.SkipWithError("not compiled");
  const double expected = TwoBodyReference();
  for (auto _ : state) {
    const double start[] = {0, 0, 1, 0, 0, 0.5, 0, -0.5, 1e-4, 1e-4, 0.25, 1.0};
    // The array order is the register layout: index 8 goes to r24 (dt) and index 11 to r27 (1.0).
    // It is reloaded each iteration because a run leaves the final state behind.
    for (uint32_t i = 0; i < 12; ++i) machine.R(16 + i) = Bits(start[i]);
    machine.R(7) = kSteps;
    if (!machine.Run() || Real(machine.R(16)) != expected) state.SkipWithError("wrong two-body result");
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_Block(benchmark::State& state, Runner runner, bool float4) {
  Machine machine(BlockCode(float4), runner, 2 * kBlendBytes);
  if (runner != Runner::kInterpreter && !machine.compiled) state.SkipWithError("not compiled");
  uint8_t* a = machine.Data();
  // Filled once, before timing. The first half is updated in place, so each run continues from the
  // previous result; the second half is only read.
  for (uint32_t i = 0; i < 2 * kBlendBytes; ++i) a[i] = static_cast<uint8_t>(i * 7);
  if (float4) {
    auto* f = reinterpret_cast<float*>(a);
    // Replaces the byte pattern with floats from 1.0 to 1.75 in steps of 0.125.
    for (uint32_t i = 0; i < 2 * kBlendBytes / 4; ++i) f[i] = 1.0f + static_cast<float>(i % 7) * 0.125f;
  }
  for (auto _ : state) {
    machine.R(1) = machine.DataAddress(0);
    machine.R(2) = machine.DataAddress(kBlendBytes);
    const float add[4] = {0.5f, -0.25f, 0.125f, 1.0f};
    // Sixteen bytes span two registers: r20 gets 0.5 and -0.25, r21 gets 0.125 and 1.0. The blend
    // kernel doesn't read them.
    std::memcpy(&machine.R(20), add, 16);
    machine.R(7) = kBlendBytes / 16;
    // Only the way the kernel ended is checked here, not the data.
    if (!machine.Run()) state.SkipWithError("the block kernel stopped");
  }
  // Counts the 1 MiB written per run, not the two operands loaded.
  state.SetBytesProcessed(state.iterations() * kBlendBytes);
}

// --- LuaJIT, its compiler on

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
  return x1
end
)";

void BM_TwoBodyLuaJIT(benchmark::State& state) {
  lua_State* lua = luaL_newstate();
  luaL_openlibs(lua);
  luaJIT_setmode(lua, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_ON);
  // Running the chunk only defines the global function; the loop below looks it up by name.
  if (luaL_dostring(lua, kLuaTwoBody)) state.SkipWithError("lua");
  const double expected = TwoBodyReference();
  for (auto _ : state) {
    lua_getglobal(lua, "twobody");
    lua_pushnumber(lua, static_cast<double>(kSteps));
    // Unlike the machine kernels, Lua's result may differ by up to 1e-9.
    if (lua_pcall(lua, 1, 1, 0) || std::fabs(lua_tonumber(lua, -1) - expected) > 1e-9)
      state.SkipWithError("wrong LuaJIT result");
    // A failed call leaves an error message and a good one its result, so one pop balances the
    // stack either way.
    lua_pop(lua, 1);
  }
  lua_close(lua);
  state.SetItemsProcessed(state.iterations() * kSteps);
}

BENCHMARK_CAPTURE(BM_TwoBody, interpreter, Runner::kInterpreter)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TwoBody, generic_jit, Runner::kGeneric)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TwoBody, sse2_jit, Runner::kSse2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoBodyLuaJIT)->Unit(benchmark::kMillisecond);
// The last argument picks the kernel: false for the byte blend, true for float4.
BENCHMARK_CAPTURE(BM_Block, blend_interpreter, Runner::kInterpreter, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Block, blend_generic_jit, Runner::kGeneric, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Block, blend_sse2_jit, Runner::kSse2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Block, float4_interpreter, Runner::kInterpreter, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Block, float4_generic_jit, Runner::kGeneric, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Block, float4_sse2_jit, Runner::kSse2, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
