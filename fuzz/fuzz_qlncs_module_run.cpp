// Arbitrary bytes as an executable module file, three times: read, added
// to a machine that serves no naked call and allocates nothing, left
// interpreted or compiled to native code by the generic or the SSE2 back
// end, and the first functions of its table called on the machine's thread
// object. A watchdog aborts each call past its bound as
// ThreadObject::AbortRun does, so compiled code must stop wherever
// interpreted code stops; the machine gives the module back after the
// calls.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/qlncs/qlncs_executable_module.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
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

// One thread for every call: aborts the armed thread object past the bound.
class Watchdog {
 public:
  Watchdog() : m_thread([this] { Watch(); }) { m_thread.detach(); }
  void Arm(ZCSMirel2::ThreadObject* thread) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = thread;
    m_deadline = std::chrono::steady_clock::now() + kCallBound;
    m_cv.notify_one();
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = nullptr;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (!m_target) {
        m_cv.wait(lock);
      } else if (std::chrono::steady_clock::now() >= m_deadline) {
        m_target->AbortRun();
        m_deadline = std::chrono::steady_clock::now() + kCallBound;
      } else {
        m_cv.wait_until(lock, m_deadline);
      }
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  ZCSMirel2::ThreadObject* m_target = nullptr;
  std::chrono::steady_clock::time_point m_deadline;
  std::thread m_thread;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static Watchdog* watchdog = new Watchdog;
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
