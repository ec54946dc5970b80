/*
 * Keeps the current package pointer in per-thread state, so threads loading at once stay
 * independent.
 */
#include "vantor/compiler/vantor_package.h"

#include "vantor/vantor_thread_state.h"

namespace Vantor {

LPackage* LPackage::GetCurrent() { return CurrentThreadState().package; }

void LPackage::SetCurrent(LPackage* package) { CurrentThreadState().package = package; }

}  // namespace Vantor
