#include "vantor/bindings/vantor_adapter_call.h"

namespace Vantor {

LPinnedTarget::LPinnedTarget(const MSystem::SReference& from) {
  // The global lock is recursive: the attach inside takes it again.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (MSystem::SObject* target = from.GetTarget()) m_pin.SetReference(target);
}

}  // namespace Vantor
