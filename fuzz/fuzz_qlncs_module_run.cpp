// Arbitrary bytes as an executable module file, three times: read, added
// to a machine that serves no naked call and allocates nothing, left
// interpreted or compiled to native code by the generic or the SSE2 back
// end, and the first functions of its table called on the machine's thread
// object. A watchdog aborts each call past its bound as
// ThreadObject::AbortRun does, so compiled code must stop wherever
// interpreted code stops; the machine gives the module back after the
// calls.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/qlncs/qlncs_executable_module.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "fuzz/fuzz_watchdog.h"
#include "system/s_smart_buffer.h"
#include "system/s_system.h"

namespace {

using ZCSMirel2::ExecutableModule;
using ZCSMirel2Processor::Context;

constexpr auto kCallBound = std::chrono::milliseconds(20);
// Calls past this many functions are not made: a table of thousands of
// looping functions would cost seconds for one input.
constexpr uint32_t kMaxCalls = 16;

class FuzzVM : public ZCSMirel2::StandardVM {
 public:
  ZCSMirel2::Object* NewObject(Context*, uint32_t) override { return nullptr; }
  const char16_t* CallNakedFunction(Context*, uint32_t, uint64_t*) override { return u"no naked calls"; }
  uint64_t AllocateBuffer(uint32_t, uint32_t) override { return 0; }
  uint64_t ReallocateBuffer(uint64_t, uint32_t) override { return 0; }
  void FreeBuffer(uint64_t, Context*) override {}
  void ReportException(Context*, const char16_t*) override {}
};

// One thread for every call: aborts the armed thread object past the bound,
// again every bound, as ThreadObject::AbortRun does.
using Watchdog = FuzzWatchdog<ZCSMirel2::ThreadObject>;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static Watchdog* watchdog =
      new Watchdog(kCallBound, [](ZCSMirel2::ThreadObject* thread) { thread->AbortRun(); }, true);
  // The feature words: none (interpreted), generic (no 0x10), SSE2.
  for (const uint64_t features : {uint64_t{0}, uint64_t{0xFFFFFFFF000000EF}, uint64_t{0xFFFFFFFF000000FF}}) {
    MSystem::SSmartBuffer file;
    if (size) file.Write(data, static_cast<uint32_t>(size));
    file.Seek(0, 0);
    auto* module = new ExecutableModule;
    auto* machine = new FuzzVM;
    if (module->ReadModule(&file) == 0 && machine->AddModule(module) >= 0) {
      if (features) module->CompileNativeCode(0, features);
      if (ZCSMirel2::ThreadObject* thread = machine->LockSystemContext()) {
        const uint32_t functions = module->m_tableFunction.GetLength();
        for (uint32_t i = 0; i < functions && i < kMaxCalls; ++i) {
          const uint64_t entry =
              ZCSMirel2::MakeAddress(module->m_imageCode.m_handle, module->m_tableFunction.GetValueAt(i).offsetCode);
          const uint64_t arguments[2] = {1, 2};
          watchdog->Arm(thread);
          thread->CallFunction(entry, arguments, 2);
          watchdog->Disarm();
        }
        machine->UnlockSystemContext(thread);
      }
      machine->DetachModule(module);
    }
    delete machine;
    module->Clear();
    delete module;
  }
  return 0;
}
