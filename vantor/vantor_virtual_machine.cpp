#include "vantor/vantor_virtual_machine.h"

#include "vantor/vantor_class.h"
#include "vantor/vantor_thread_state.h"

namespace Vantor {

constinit std::atomic<LVirtualMachine*> LVirtualMachine::s_pCurrent{nullptr};

LVirtualMachine::LVirtualMachine() : LObject(nullptr) {}

LVirtualMachine::~LVirtualMachine() {
  LVirtualMachine* self = this;
  s_pCurrent.compare_exchange_strong(self, nullptr, std::memory_order_relaxed);
  Release();
}

LObject* LVirtualMachine::CloneObject() { return new LVirtualMachine(); }

LObject* LVirtualMachine::DuplicateObject() { return new LVirtualMachine(); }

LVirtualMachine* LVirtualMachine::GetCurrent() {
  // The compiler's and the context's machines are consulted once those
  // exist on the thread; until then only the process-wide machine counts.
  return s_pCurrent.load(std::memory_order_relaxed);
}

LNamespace* LVirtualMachine::GetGlobalNamespace() const {
  LNamespace* global = m_globalNamespace.Ptr();
  LPtr<LNamespace>::AddRef(global);
  return global;
}

void LVirtualMachine::SetGlobalNamespace(LNamespace* global) {
  LPtr<LNamespace>::AddRef(global);
  m_globalNamespace = global;
}

LVirtualMachine* MachineOf(const LClass* cls) {
  if (cls && cls->m_machine) return cls->m_machine;
  return LVirtualMachine::GetCurrent();
}

}  // namespace Vantor
