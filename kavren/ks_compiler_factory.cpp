/*
 * Publishes one process-wide factory pointer without copying the factory; a later registration
 * replaces the earlier.
 */
#include "kavren/ks_compiler_factory.h"

#include <atomic>

namespace Kavren {

namespace {
std::atomic<const KSCompilerFactory*> g_factory{nullptr};
}

bool SetCompilerFactory(const KSCompilerFactory* factory) {
  // Release pairs with the getter's acquire, so a reader sees the factory's fields filled in.
  g_factory.store(factory, std::memory_order_release);
  return true;
}

const KSCompilerFactory* GetCompilerFactory() { return g_factory.load(std::memory_order_acquire); }

}  // namespace Kavren
