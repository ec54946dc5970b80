// Arbitrary bytes as one function, compiled by the generic x86-64
// assembler and run natively on one machine, interpreted on another: every
// register, the status, ip, the data and the stack block must agree. A run
// that a watchdog had to stop (an endless loop) is not compared, nor the
// misaligned-stack bit; any other difference prints both states and aborts.
// Entry points are patched to the native-entry opcode in the code, as the
// driver does: an instruction the interpreter runs across an entry byte
// other than its own first one (code entered in the middle of an
// instruction) reads that byte, so such a run is not compared either.
#include <array>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/qlncs/jit/zcs_jit_code_buffer.h"
#include "common/qlncs/jit/zcs_jit_native_compiler.h"
#include "common/qlncs/jit/zcs_jit_x86_generic_assembler.h"
#include "common/qlncs/zcs_jit_support.h"
#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_decoder.h"
#include "common/qlncs/zcs_mirel2_instructions.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "platform/jit_arena.h"

namespace {

using namespace ZCSMirel2Processor;
using ZCSMirel2JIT::X86CodeBuffer;
using ZCSMirel2JIT::X86GenericAssembler;

class FuzzVM : public ZCSMirel2::StandardVM {
 public:
  ZCSMirel2::Object* NewObject(Context*, uint32_t) override { return nullptr; }
  const char16_t* CallNakedFunction(Context*, uint32_t, uint64_t*) override { return nullptr; }
  uint64_t AllocateBuffer(uint32_t, uint32_t) override { return 0; }
  uint64_t ReallocateBuffer(uint64_t, uint32_t) override { return 0; }
  void FreeBuffer(uint64_t, Context*) override {}
  void ReportException(Context*, const char16_t*) override {}
};

constexpr uint32_t kDataBase = 0x100, kDataLength = 256;
constexpr uint32_t kStackBase = 0x1000, kStackLength = 512;
constexpr uint32_t kRunMs = 20;

// The instruction starts the oracle ran, recorded through its handler table.
thread_local std::vector<uint8_t>* t_ran = nullptr;
template <size_t kOpcode>
void Traced(Context* context) {
  const uint32_t at = context->m_ip.offset;
  if (t_ran && at < t_ran->size()) (*t_ran)[at] = 1;
  g_handlers[kOpcode](context);
}
template <size_t... kOpcodes>
constexpr std::array<Handler, 256> TracedTable(std::index_sequence<kOpcodes...>) {
  return {&Traced<kOpcodes>...};
}
constexpr std::array<Handler, 256> kTraced = TracedTable(std::make_index_sequence<256>());

// One machine with a code, a data and a stack block and one context.
struct Bench {
  explicit Bench(const uint8_t* bytes, uint32_t size) : context(new Context) {
    code = new ZCSMirel2::BufferObject;
    data = new ZCSMirel2::BufferObject;
    stack = new ZCSMirel2::BufferObject;
    code->Allocate(size, 0);
    std::memcpy(code->GetBuffer(), bytes, size);
    data->Allocate(kDataLength, kDataBase);
    for (uint32_t i = 0; i < kDataLength; ++i) data->GetBuffer()[i] = static_cast<uint8_t>(i * 13);
    stack->Allocate(kStackLength, kStackBase);
    std::memset(stack->GetBuffer(), 0, kStackLength);
    codeSegment = ZCSMirel2::SegmentOf(vm.RegisterObject(code, ZCSMirel2::kKindLocal));
    dataSegment = ZCSMirel2::SegmentOf(vm.RegisterObject(data, ZCSMirel2::kKindLocal));
    stackSegment = ZCSMirel2::SegmentOf(vm.RegisterObject(stack, ZCSMirel2::kKindLocal));
    const uint64_t sp = ZCSMirel2::MakeAddress(stackSegment, kStackBase + kStackLength);
    context->Initialize(sp);
    context->m_pMachine = &vm;
    context->ResetRegisters();
    uint64_t* r = context->m_registers;
    r[REG_SP] = sp;
    r[1] = 1, r[2] = ~uint64_t{0}, r[4] = 0x7FFFFFFF, r[5] = 0x8000000000000000ull, r[6] = 64;
    r[3] = ZCSMirel2::MakeAddress(dataSegment, kDataBase + 64);
    r[9] = ZCSMirel2::MakeAddress(stackSegment, kStackBase + 256);
    context->FlushAddressCache();
    Context::RefillAddress(context.get(), &context->m_stack, ZCSMirel2::OffsetOf(sp), stackSegment);
    context->m_pCodeImage = code->GetBuffer();
    context->m_lengthCode = size;
    context->SetIP(ZCSMirel2::MakeAddress(codeSegment, 0));
    context->SetStatus(0);
  }
  ~Bench() { context->m_pMachine = nullptr; }

  FuzzVM vm;
  std::unique_ptr<Context> context;
  ZCSMirel2::BufferObject *code, *data, *stack;
  uint32_t codeSegment = 0, dataSegment = 0, stackSegment = 0;
};

// Compiles the bench's code as one function and patches it as the driver
// does; false when the prescan refuses it or a buffer fails.
class NativeImage {
 public:
  ~NativeImage() {
    if (compiler_) compiler_->FreeLabels();
    compiler_.reset();
    delete mainAsm_;
    delete coldAsm_;
  }
  bool Compile(Bench& bench) {
    uint8_t* code = bench.code->GetBuffer();
    const uint32_t length = bench.context->m_lengthCode;
    main_ = std::make_unique<X86CodeBuffer>();
    cold_ = std::make_unique<X86CodeBuffer>();
    mainAsm_ = new X86GenericAssembler;
    coldAsm_ = new X86GenericAssembler;
    mainAsm_->output = mainAsm_->mainBuffer = main_.get();
    mainAsm_->outOfLineBuffer = cold_.get();
    coldAsm_->output = coldAsm_->mainBuffer = cold_.get();
    compiler_ = std::make_unique<ZCSMirel2JIT::NativeCompiler>();
    compiler_->SetAssemblers(mainAsm_, coldAsm_);
    table_.assign((length + 15) & ~15u, 0);
    bitmap_.assign((length + 7) / 8 + 1, 0);
    compiler_->SetFunction(code, table_.data(), 0, length);
    if (!compiler_->Prescan()) return false;
    compiler_->Compile();
    const bool bound = compiler_->Bound();
    // Both buffers are finished, whether or not the first one fails.
    const bool mainFinished = mainAsm_->FinishCode();
    const bool finished = coldAsm_->FinishCode() && mainFinished;
    if (!bound || !finished) return false;
    const uint8_t* base = platform::JitArenaBase();
    g_pNativeCodeBase.store(base);
    for (const auto& e : compiler_->Entries()) {
      const auto offset = static_cast<uint32_t>(e.stub - base);
      std::memcpy(table_.data() + e.position, &offset, 4);
      bitmap_[e.position >> 3] |= static_cast<uint8_t>(1u << (e.position & 7));
    }
    bench.context->m_pNativeEntry = table_.data();
    bench.context->m_pEntryBitmap = bitmap_.data();
    for (const auto& e : compiler_->Entries()) code[e.position] = ZCSMirel2Processor::kOpNativeEntry;
    return !compiler_->Entries().empty();
  }
  // True when an instruction that ran in the original code covers an entry
  // byte past its first one.
  bool RanAcrossAnEntry(const uint8_t* original, const std::vector<uint8_t>& ran) const {
    for (const auto& e : compiler_->Entries())
      for (uint32_t at = e.position >= kMaxInstructionLength ? e.position - kMaxInstructionLength : 0; at < e.position; ++at)
        if (ran[at] && at + g_instructionLength[original[at]] > e.position) return true;
    return false;
  }

 private:
  std::unique_ptr<X86CodeBuffer> main_, cold_;
  X86GenericAssembler* mainAsm_ = nullptr;
  X86GenericAssembler* coldAsm_ = nullptr;
  std::unique_ptr<ZCSMirel2JIT::NativeCompiler> compiler_;
  std::vector<uint8_t> table_, bitmap_;
};

// Runs a context with a time bound; true when the bound stopped it.
bool BoundedRun(Context& context, uint32_t* status) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false, fired = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!cv.wait_for(lock, std::chrono::milliseconds(kRunMs), [&] { return done; })) {
      context.OrStatus(STATUS_MACHINE_INTERRUPT);
      fired = true;
    }
  });
  *status = context.ExecuteCore();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
  return fired;
}

// The machine drops a lone misaligned-stack bit and runs on (no operation
// consumes it); compiled code never raises it. A run that stops on that bit
// alone goes on, as the machine's would; true when the bound stopped it.
bool RunPastMisalignment(Context& context, uint32_t* status) {
  for (int i = 0; i < 64; ++i) {
    if (BoundedRun(context, status)) return true;
    if (*status != STATUS_MISALIGNED_STACK) return false;
    context.ClearStatus(STATUS_MISALIGNED_STACK);
  }
  return true;
}

void Report(Bench& o, uint32_t expected, Bench& n, uint32_t got) {
  std::fprintf(stderr, "status: interpreter %x, native %x\nip: interpreter %016" PRIx64 ", native %016" PRIx64 "\n",
               expected, got, o.context->GetIP(), n.context->GetIP());
  for (int r = 0; r < 256; ++r)
    if (o.context->m_registers[r] != n.context->m_registers[r])
      std::fprintf(stderr, "r%d: interpreter %016" PRIx64 ", native %016" PRIx64 "\n", r, o.context->m_registers[r],
                   n.context->m_registers[r]);
  if (std::memcmp(o.data->GetBuffer(), n.data->GetBuffer(), kDataLength)) std::fprintf(stderr, "data differs\n");
  if (std::memcmp(o.stack->GetBuffer(), n.stack->GetBuffer(), kStackLength)) std::fprintf(stderr, "stack differs\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const auto length = static_cast<uint32_t>(size);
  auto oracle = std::make_unique<Bench>(data, length);
  auto native = std::make_unique<Bench>(data, length);
  NativeImage image;
  if (!image.Compile(*native)) return 0;
  uint32_t expected = 0, got = 0;
  std::vector<uint8_t> ran(length, 0);
  std::memcpy(oracle->context->m_handlers, kTraced.data(), sizeof oracle->context->m_handlers);
  t_ran = &ran;
  const bool stoppedOracle = RunPastMisalignment(*oracle->context, &expected);
  t_ran = nullptr;
  const bool stoppedNative = RunPastMisalignment(*native->context, &got);
  if (stoppedOracle || stoppedNative) return 0;
  // Compiled code does not raise the misaligned-stack bit (it has no
  // message of its own and the next run clears it).
  bool same = (expected & ~STATUS_MISALIGNED_STACK) == (got & ~STATUS_MISALIGNED_STACK) && oracle->context->GetIP() == native->context->GetIP() &&
              std::memcmp(oracle->context->m_registers, native->context->m_registers, 256 * 8) == 0 &&
              std::memcmp(oracle->data->GetBuffer(), native->data->GetBuffer(), kDataLength) == 0 &&
              std::memcmp(oracle->stack->GetBuffer(), native->stack->GetBuffer(), kStackLength) == 0;
  if (!same && image.RanAcrossAnEntry(data, ran)) return 0;
  if (!same) {
    Report(*oracle, expected, *native, got);
    std::abort();
  }
  return 0;
}
