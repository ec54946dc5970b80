#include "vantor/vantor_context.h"

#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_monitor.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

LContext::LContext(LVirtualMachine* machine, uint32_t stackWords)
    : m_pVM(machine),
      m_stack(std::make_shared<LStackBuffer>(stackWords)),
      // 0 in the low half, the context's own address in the high half.
      eximm(uint64_t(uint32_t(reinterpret_cast<uintptr_t>(this))) << 32) {
  m_pNullException = new LExceptionObj(machine ? machine->GetExceptionClass() : nullptr, u"null");
  if (machine && machine->GetDebugger()) m_pfnStep = &LContext::StepInstructionsDebug;
}

LContext::~LContext() {
  if (GetCurrent() == this) SetCurrent(nullptr);
  // References still owned by the stack die with it.
  ReleaseStackTo(-1);
  // A lock attempt left its entry in an object's list: take it out.
  DropPendingWaitEntry(this);
  m_debugState.reset();
  LPtr<LObject>::Release(m_pInterruptException);
  LPtr<LObject>::Release(except);
  LPtr<LObject>::Release(m_pNullException);
  LPtr<LObject>::Release(m_pThrowing);
}

}  // namespace Vantor
