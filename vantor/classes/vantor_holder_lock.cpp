#include "vantor/classes/vantor_holder_lock.h"

namespace Vantor {

std::recursive_mutex& NativeHolderMutex() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace Vantor
