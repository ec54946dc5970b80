// Arbitrary bytes as a code image beside a data block, run as a VM function
// on a context shell. A watchdog changes the run state after a few
// milliseconds, so endless loops end; every fault must come back as an
// exception text, never as a host fault.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/zcs_mirel2_context_shell.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "platform/clock.h"

namespace {

using namespace ZCSMirel2Processor;

class FuzzVM : public ZCSMirel2::StandardVM {
 public:
  ZCSMirel2::Object* NewObject(Context*, uint32_t) override { return nullptr; }
  const char16_t* CallNakedFunction(Context*, uint32_t number, uint64_t*) override {
    return number & 1 ? u"system call" : nullptr;
  }
  uint64_t AllocateBuffer(uint32_t, uint32_t) override { return 0; }
  uint64_t ReallocateBuffer(uint64_t, uint32_t) override { return 0; }
  void FreeBuffer(uint64_t, Context*) override {}
  uint32_t WaitForContext(Context*, MSystem::SSynchronismInterface*, int64_t) override { return 0; }
  void ReportException(Context*, const char16_t*) override {}
  uint64_t FindFunction(const char16_t*) override { return 0; }
};

class FuzzShell : public ContextShell {
 public:
  uint32_t OnStackExtension(uint32_t flags) override {
    return (flags & ~STATUS_STACK_EXTENSION) | STATUS_STACK_OVERFLOW;
  }
};

constexpr uint32_t kRunMs = 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 16)) return 0;
  FuzzVM* vm = new FuzzVM;
  auto* code = new ZCSMirel2::BufferObject;
  auto* block = new ZCSMirel2::BufferObject;
  auto* stack = new ZCSMirel2::BufferObject;
  code->Allocate(static_cast<uint32_t>(size), 0);
  std::memcpy(code->GetBuffer(), data, size);
  block->Allocate(4096, 0);
  std::memset(block->GetBuffer(), 0, 4096);
  stack->Allocate(1024, 0x1000);
  const uint32_t codeSegment = ZCSMirel2::SegmentOf(vm->RegisterObject(code, ZCSMirel2::kKindLocal));
  vm->RegisterObject(block, ZCSMirel2::kKindLocal);
  const uint32_t stackSegment = ZCSMirel2::SegmentOf(vm->RegisterObject(stack, ZCSMirel2::kKindLocal));

  FuzzShell* shell = new FuzzShell;
  shell->Initialize(ZCSMirel2::MakeAddress(stackSegment, 0x1400));
  shell->m_pMachine = vm;
  std::atomic<bool> done{false};
  // Keeps stopping the context until it has returned: a state change made
  // between two runs is overwritten by the next run's start.
  std::thread watchdog([&] {
    uint32_t waited = 0;
    while (!done.load()) {
      platform::Sleep(1);
      if (++waited >= kRunMs) shell->SetRunState(RUN_STATE_IDLE);
    }
  });
  shell->CallFunction(ZCSMirel2::MakeAddress(codeSegment, 0), nullptr, 0);
  done = true;
  watchdog.join();
  delete shell;
  delete vm;
  return 0;
}
