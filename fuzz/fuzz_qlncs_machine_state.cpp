// Arbitrary bytes loaded as a machine's saved state into an environment
// machine with a small module attached, followed by the link pass. The
// machine lives across inputs: each load first closes what the last one
// made. Threads are not resumed, so no restored code runs.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/qlncs/qlncs_environment_vm.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "system/s_stream.h"
#include "system/s_system.h"

namespace {

class BytesReader : public MSystem::SInputStream {
 public:
  BytesReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    const size_t left = m_size - m_position;
    const uint32_t n = bytes < left ? bytes : static_cast<uint32_t>(left);
    if (n) std::memcpy(buffer, m_data + m_position, n);
    m_position += n;
    return n;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_position = 0;
};

struct Fixture {
  Fixture() {
    MSystem::Initialize();
    machine = new ZCSMirel2::EnvironmentVM;
    module = new ZCSMirel2::ExecutableModuleMaker;
    module->BeginFunction(u"f");
    module->EmitLoadInteger(1, 5);
    module->EmitNakedCall(u"MSystem::Thread::IsRunning");
    module->EmitReturn();
    module->EndFunction();
    module->FinishImages();
    machine->LoadModule(module, -1);
    for (const char16_t* name : {u"MSystem::Buffer", u"MSystem::DualBuffer", u"MSystem::Reference",
                                 u"MSystem::HeapBuffer", u"MSystem::Thread"})
      machine->GetImportIndex(name);
    machine->GetPrimaryThread();
  }
  ZCSMirel2::EnvironmentVM* machine;
  ZCSMirel2::ExecutableModuleMaker* module;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static Fixture fixture;
  ZCSMirel2::EnvironmentVM* machine = fixture.machine;
  ZCSMirel2::ThreadObject* c = machine->LockSystemContext();
  if (!c) return 0;
  BytesReader reader(data, size);
  if (machine->LoadStateAll(reader, machine, c) == 0) machine->RestoreLinks(machine, c);
  machine->UnlockSystemContext(c);
  return 0;
}
