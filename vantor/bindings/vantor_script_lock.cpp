#include "vantor/bindings/vantor_script_lock.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vantor::Binding {

namespace {

struct Levels {
  std::unique_ptr<MSystem::SSyncReference> owner;
  std::thread::id thread;
  int32_t count = 0;
};

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<Levels>& Registry() {
  static std::vector<Levels> registry;
  return registry;
}

// The calling thread's entry for owner (entries of dead owners dropped on
// the way); null when there is none. Under RegistryMutex.
Levels* Find(MSystem::SObject* owner) {
  std::vector<Levels>& registry = Registry();
  const std::thread::id self = std::this_thread::get_id();
  Levels* found = nullptr;
  for (size_t i = 0; i < registry.size();) {
    MSystem::SObject* target = registry[i].owner->GetTarget();
    if (!target || registry[i].count <= 0) {
      registry.erase(registry.begin() + std::ptrdiff_t(i));
      continue;
    }
    if (target == owner && registry[i].thread == self) found = &registry[i];
    ++i;
  }
  return found;
}

}  // namespace

void NoteScriptLockTaken(MSystem::SObject* owner) {
  if (!owner) return;
  std::lock_guard<std::mutex> hold(RegistryMutex());
  if (Levels* levels = Find(owner)) {
    levels->count++;
    return;
  }
  Registry().push_back(Levels{std::make_unique<MSystem::SSyncReference>(owner), std::this_thread::get_id(), 1});
}

bool TakeBackScriptLock(MSystem::SObject* owner) {
  std::lock_guard<std::mutex> hold(RegistryMutex());
  Levels* levels = owner ? Find(owner) : nullptr;
  if (!levels) return false;
  levels->count--;
  return true;
}

int32_t ScriptLockLevels(MSystem::SObject* owner) {
  std::lock_guard<std::mutex> hold(RegistryMutex());
  Levels* levels = owner ? Find(owner) : nullptr;
  return levels ? levels->count : 0;
}

}  // namespace Vantor::Binding
