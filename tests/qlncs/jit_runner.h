// Compiles a bench's code block as one function with the generic x86-64
// assembler and patches it as the driver does (entry table of offsets from
// the arena base, entry bitmap, 0xFF at every entry), so that the bench's
// interpreter loop enters the native code by itself. A second bench that is
// never compiled is the oracle.
#pragma once
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/jit/zcs_jit_code_buffer.h"
#include "common/qlncs/jit/zcs_jit_native_compiler.h"
#include "common/qlncs/jit/zcs_jit_x86_generic_assembler.h"
#include "common/qlncs/jit/zcs_jit_x86_sse2_assembler.h"
#include "platform/cpu_time.h"
#include "platform/jit_arena.h"
#include "support/heap_balance.h"
#include "tests/qlncs/processor_test_support.h"
#include "tests/qlncs/x86_disassembly.h"

namespace jit_test {

using ZCSMirel2JIT::X86CodeBuffer;
using ZCSMirel2JIT::X86GenericAssembler;

class NativeImage {
 public:
  NativeImage() = default;
  ~NativeImage() { Clear(); }

  // Compiles the bench's loaded code from the offset on as one function;
  // false when the prescan refuses it or a buffer failed (nothing is
  // patched then).
  bool Compile(vm_test::ProcessorBench& bench, uint32_t from = 0) {
    Clear();
    uint8_t* code = bench.code->GetBuffer();
    const uint32_t length = bench.context->m_lengthCode;
    m_main = std::make_unique<X86CodeBuffer>();
    m_cold = std::make_unique<X86CodeBuffer>();
    if (sse2) {
      m_mainAsm = new ZCSMirel2JIT::X86SSE2Assembler;
      m_coldAsm = new ZCSMirel2JIT::X86SSE2Assembler;
    } else {
      m_mainAsm = new X86GenericAssembler;
      m_coldAsm = new X86GenericAssembler;
    }
    m_mainAsm->output = m_mainAsm->mainBuffer = m_main.get();
    m_mainAsm->outOfLineBuffer = m_cold.get();
    m_coldAsm->output = m_coldAsm->mainBuffer = m_cold.get();
    m_compiler = std::make_unique<ZCSMirel2JIT::NativeCompiler>();
    m_compiler->SetAssemblers(m_mainAsm, m_coldAsm);
    m_table.assign((length + 15) & ~15u, 0);
    m_bitmap.assign((length + 7) / 8 + 1, 0);
    if (from > length) return false;
    m_compiler->SetFunction(code + from, m_table.data() + from, from, length - from);
    if (!m_compiler->Prescan()) return false;
    m_compiler->Compile();
    const bool bound = m_compiler->Bound();
    // Both assemblers finish, whichever fails.
    const bool mainFinished = m_mainAsm->FinishCode();
    const bool coldFinished = m_coldAsm->FinishCode();
    const bool finished = mainFinished && coldFinished;
    if (!bound || !finished) return false;
    const uint8_t* base = platform::JitArenaBase();
    ZCSMirel2Processor::g_pNativeCodeBase.store(base);
    // Table and bitmap before the 0xFF bytes, as the driver patches.
    for (const auto& e : m_compiler->Entries()) {
      const auto offset = static_cast<uint32_t>(e.stub - base);
      const uint32_t at = from + e.position;
      std::memcpy(m_table.data() + at, &offset, 4);
      m_bitmap[at >> 3] |= static_cast<uint8_t>(1u << (at & 7));
    }
    bench.context->m_pNativeEntry = m_table.data();
    bench.context->m_pEntryBitmap = m_bitmap.data();
    for (const auto& e : m_compiler->Entries()) code[from + e.position] = 0xFF;
    patched = static_cast<uint32_t>(m_compiler->Entries().size());
    return true;
  }

  // Every chunk of both buffers disassembles without an invalid
  // instruction (data at a chunk's end is none here: these buffers hold
  // only code).
  bool DisassemblesCleanly(std::string* bad) const {
    for (const X86CodeBuffer* b : {m_main.get(), m_cold.get()}) {
      for (const ZCSMirel2JIT::CodeChunk* c = b->Head(); c; c = c->next) {
        const Disassembly d = Disassemble(c->start, c->used, reinterpret_cast<uint64_t>(c->start));
        if (d.decoded != c->used) {
          *bad = "invalid instruction at +" + std::to_string(d.decoded);
          return false;
        }
        if (!d.aboveSse2.empty()) {
          *bad = "above SSE2: " + d.aboveSse2.front();
          return false;
        }
      }
    }
    return true;
  }

  // The main buffer's code as disassembly lines, one per instruction, for
  // a look at what a kernel compiles to.
  std::vector<std::string> MainListing() const {
    std::vector<std::string> out;
    if (!m_main) return out;
    for (const ZCSMirel2JIT::CodeChunk* c = m_main->Head(); c; c = c->next) {
      const Disassembly d = Disassemble(c->start, c->used, reinterpret_cast<uint64_t>(c->start));
      out.insert(out.end(), d.lines.begin(), d.lines.end());
    }
    return out;
  }

  // The first 16-byte memory operand of an instruction that needs it
  // 16-aligned and whose address is not known aligned (a register file cell
  // at a multiple of 16 from RBX, or a RIP-relative constant); "" if none.
  // Only the unaligned moves may touch VM memory.
  std::string AlignedAccessNotKnownAligned() const {
    for (const X86CodeBuffer* b : {m_main.get(), m_cold.get()}) {
      for (const ZCSMirel2JIT::CodeChunk* c = b->Head(); c; c = c->next) {
        const Disassembly d = Disassemble(c->start, c->used, reinterpret_cast<uint64_t>(c->start));
        for (size_t i = 0; i < d.lines.size(); ++i) {
          const std::string& line = d.lines[i];
          const size_t at = line.find("xmmword ptr [");
          if (at == std::string::npos) continue;
          const std::string mnemonic = line.substr(0, line.find(' '));
          if (mnemonic == "movups" || mnemonic == "movdqu" || mnemonic == "movupd") continue;
          const std::string operand = line.substr(at + 13, line.find(']', at) - at - 13);
          if ((operand.rfind("rip", 0) == 0 && d.ripTargets[i] % 16 == 0) || operand == "rbx") continue;
          unsigned long disp = 0;
          if (operand.rfind("rbx + 0x", 0) == 0 && operand.find_first_not_of("0123456789abcdef", 8) == std::string::npos) {
            disp = std::stoul(operand.substr(8), nullptr, 16);
            if (disp % 16 == 0) continue;
          }
          return line;
        }
      }
    }
    return "";
  }

  void Clear() {
    if (m_compiler) m_compiler->FreeLabels();
    m_compiler.reset();
    delete m_mainAsm;
    delete m_coldAsm;
    m_mainAsm = m_coldAsm = nullptr;
    m_main.reset();
    m_cold.reset();
    patched = 0;
  }

  uint32_t patched = 0;
  // Compiles with the SSE2 assemblers (the driver's choice for a feature
  // mask with 0x10).
  bool sse2 = false;

 private:
  std::unique_ptr<X86CodeBuffer> m_main, m_cold;
  X86GenericAssembler* m_mainAsm = nullptr;
  X86GenericAssembler* m_coldAsm = nullptr;
  std::unique_ptr<ZCSMirel2JIT::NativeCompiler> m_compiler;
  std::vector<uint8_t> m_table, m_bitmap;
};

// Bounds runs: a wrong compile of a counted loop would spin for ever.
// Past the bound the machine interrupt stops the armed context at its next
// check (every backward branch tests it, compiled or interpreted). The
// bound is on the processor time of the thread that armed it (a loaded
// machine that leaves the run waiting does not stop it), with a minute of
// real time more for a run that waits instead of spinning. One thread
// serves every run of a test.
class RunWatchdog {
 public:
  RunWatchdog() : m_thread([this] { Watch(); }) {}
  ~RunWatchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_quit = true;
    }
    m_cv.notify_one();
    m_thread.join();
  }
  RunWatchdog(const RunWatchdog&) = delete;
  RunWatchdog& operator=(const RunWatchdog&) = delete;

  // Called on the thread that then runs the context.
  void Arm(ZCSMirel2Processor::Context* context, uint32_t boundMs) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_context = context;
      m_fired = false;
      m_clock = platform::CurrentThreadCpuClock();
      m_boundNs = uint64_t{boundMs} * 1000000u;
      m_cpuStart = platform::ThreadCpuTimeNs(m_clock);
      const auto now = std::chrono::steady_clock::now();
      m_deadline = now + std::chrono::milliseconds(boundMs);
      m_lastDeadline = now + std::chrono::milliseconds(boundMs) + std::chrono::minutes(1);
    }
    m_cv.notify_one();
  }
  // Ends the watch; true when the bound had passed and the run was stopped.
  // Nothing touches the context after this returns.
  bool Disarm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_context = nullptr;
    return m_fired;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
      if (!m_context) {
        m_cv.wait(lock);
      } else if (const auto now = std::chrono::steady_clock::now(); now >= m_deadline) {
        const uint64_t spent = platform::ThreadCpuTimeNs(m_clock) - m_cpuStart;
        if (spent >= m_boundNs || now >= m_lastDeadline) {
          m_context->OrStatus(ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT);
          m_context = nullptr;
          m_fired = true;
        } else {
          // Not spent yet: at the earliest when the rest could be.
          m_deadline = now + std::chrono::nanoseconds(m_boundNs - spent);
        }
      } else {
        m_cv.wait_until(lock, m_deadline);
      }
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  ZCSMirel2Processor::Context* m_context = nullptr;
  std::chrono::steady_clock::time_point m_deadline, m_lastDeadline;
  platform::ThreadCpuClock m_clock;
  uint64_t m_boundNs = 0, m_cpuStart = 0;
  bool m_fired = false;
  bool m_quit = false;
  std::thread m_thread;
};

// The system call number the harness serves with TestNakedFunction.
constexpr uint32_t kTestNakedNumber = 0x55;

// A naked function as the machine would call it: its two arguments at sp
// (zero where sp's slots leave the stack block), results in r0 and r2.
inline void TestNakedFunction(vm_test::ProcessorBench& bench) {
  ZCSMirel2Processor::Context& c = *bench.context;
  uint64_t arguments[2] = {};
  const uint32_t inside = c.CountStackSlots();
  const uint8_t* atSp = inside ? c.m_stack.host + (static_cast<uint32_t>(c.m_registers[ZCSMirel2Processor::REG_SP]) - c.m_stack.base) : nullptr;
  for (uint32_t i = 0; i < 2 && i < inside; ++i) std::memcpy(&arguments[i], atSp + 8 * i, 8);
  c.m_registers[0] = arguments[0] + c.m_registers[1] * 3;
  c.m_registers[2] ^= arguments[1] + 0x9E3779B97F4A7C15ull;
}

// Two benches on the same code: the oracle interprets, the other runs the
// compiled code; everything an instruction may change must agree.
class DifferentialTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    oracle = std::make_unique<vm_test::ProcessorBench>();
    jit = std::make_unique<vm_test::ProcessorBench>();
  }
  void TearDown() override {
    image.Clear();
    oracle.reset();
    jit.reset();
    HeapBalancedTest::TearDown();
  }

  // Loads the code into both, prepares both, compiles one and runs both
  // once; reports any difference under the given label.
  void Compare(const vm_test::CodeWriter& code, const std::function<void(vm_test::ProcessorBench&)>& prepare,
               const std::string& label) {
    EXPECT_TRUE(Same(code, prepare)) << label << Difference();
  }

  // Loads the code into both benches, prepares both, compiles one and runs
  // both once; true when everything agrees (status, registers, ip, data,
  // stack) and native code ran.
  bool Same(const vm_test::CodeWriter& code, const std::function<void(vm_test::ProcessorBench&)>& prepare) {
    for (vm_test::ProcessorBench* b : {oracle.get(), jit.get()}) {
      std::memset(b->data->GetBuffer(), 0, vm_test::ProcessorBench::kDataLength);
      std::memset(b->stack->GetBuffer(), 0, vm_test::ProcessorBench::kStackLength);
      b->context->ResetRegisters();
      b->R(8) = ZCSMirel2::MakeAddress(b->stackSegment, vm_test::ProcessorBench::kStackBase + vm_test::ProcessorBench::kStackLength);
      b->Load(code);
      if (prepare) prepare(*b);
      b->RefreshStack();
    }
    m_note.clear();
    if (!image.Compile(*jit)) return m_note = "\n  not compiled", false;
    if (image.patched == 0) return m_note = "\n  no entry patched", false;
    std::string bad;
    if (!image.DisassemblesCleanly(&bad)) return m_note = "\n  " + bad, false;
    const uint64_t entered = X86GenericAssembler::EnteredStubs();
    const uint32_t expected = BoundedRun(*oracle, "interpreter");
    // The control bits (rounding, masks, flush to zero); the sticky
    // exception flags are set by the interpreter's arithmetic as well.
    const uint32_t mxcsrBefore = _mm_getcsr() & ~0x3Fu;
    const uint32_t got = BoundedRun(*jit, "native");
    if ((_mm_getcsr() & ~0x3Fu) != mxcsrBefore) m_note += "\n  MXCSR changed";
    if (X86GenericAssembler::EnteredStubs() == entered) m_note += "\n  no stub entered";
    if (got != expected) {
      char line[96];
      snprintf(line, sizeof line, "\n  status: interpreter %x, native %x", expected, got);
      m_note += line;
    }
    return m_note.empty() && vm_test::Snapshot(*jit) == vm_test::Snapshot(*oracle);
  }

  // Runs a bench under the watchdog; a stopped run is noted, so it counts
  // as a mismatch.
  uint32_t BoundedRun(vm_test::ProcessorBench& bench, const char* who) {
    watchdog.Arm(bench.context.get(), runBoundMs);
    uint32_t status = bench.Run();
    // System calls to the test naked function are served and the run goes
    // on after them, into native code again through the next entry.
    for (uint32_t served = 0; status == ZCSMirel2Processor::STATUS_SYSTEM_CALL &&
                              bench.context->m_numberSystemCall == kTestNakedNumber && served < 10000;
         ++served) {
      TestNakedFunction(bench);
      ++servedSystemCalls;
      bench.context->ClearStatus(ZCSMirel2Processor::STATUS_SYSTEM_CALL);
      status = bench.Run();
    }
    if (watchdog.Disarm()) {
      char line[96];
      snprintf(line, sizeof line, "\n  %s run stopped after %u ms of processor time", who, runBoundMs);
      m_note += line;
    }
    return status;
  }

  std::string Difference() {
    const vm_test::Snapshot o(*oracle), j(*jit);
    std::string out = m_note;
    char line[160];
    for (int r = 0; r < 256; ++r) {
      if (o.registers[r] == j.registers[r]) continue;
      snprintf(line, sizeof line, "\n  r%d: interpreter %016llx, native %016llx", r,
               static_cast<unsigned long long>(o.registers[r]), static_cast<unsigned long long>(j.registers[r]));
      out += line;
    }
    if (o.ip != j.ip) {
      snprintf(line, sizeof line, "\n  ip: interpreter %llx, native %llx", static_cast<unsigned long long>(o.ip),
               static_cast<unsigned long long>(j.ip));
      out += line;
    }
    if (o.data != j.data) out += "\n  data differs";
    if (o.stack != j.stack) out += "\n  stack differs";
    return out;
  }

  std::unique_ptr<vm_test::ProcessorBench> oracle, jit;
  NativeImage image;
  RunWatchdog watchdog;
  uint64_t servedSystemCalls = 0;  // by both engines, over the test
  uint32_t runBoundMs = 2000;  // per run; short programs take microseconds
  std::string m_note;
};

}  // namespace jit_test
