#include "vantor/bindings/vantor_script_lock.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_trace.h"

namespace Vantor::Binding {

namespace {

struct Levels {
  std::unique_ptr<MSystem::SSyncReference> owner;
  std::thread::id thread;
  // The task current when the levels were taken (null: none); compared,
  // never followed.
  const LTaskObj* task = nullptr;
  ScriptUnlock unlock = nullptr;
  const char* what = "";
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

// Drops the entries of dead owners and of released levels. Under
// RegistryMutex.
void Prune() {
  std::vector<Levels>& registry = Registry();
  for (size_t i = 0; i < registry.size();) {
    if (!registry[i].owner->GetTarget() || registry[i].count <= 0)
      registry.erase(registry.begin() + std::ptrdiff_t(i));
    else
      ++i;
  }
}

// The calling thread's entry for owner in its current task; null when
// there is none. Under RegistryMutex.
Levels* Find(MSystem::SObject* owner) {
  Prune();
  const std::thread::id self = std::this_thread::get_id();
  const LTaskObj* task = LTaskObj::GetCurrent();
  for (Levels& levels : Registry())
    if (levels.owner->GetTarget() == owner && levels.thread == self && levels.task == task) return &levels;
  return nullptr;
}

void OnTaskEnd(LTaskObj* task) { ReleaseTaskScriptLocks(task); }

}  // namespace

void NoteScriptLockTaken(MSystem::SObject* owner, ScriptUnlock unlock, const char* what) {
  if (!owner) return;
  // The notice is installed by the first level a script takes: before that
  // no task holds anything to release.
  static const bool installed = (LTaskObj::SetTaskEndNotice(&OnTaskEnd), true);
  (void)installed;
  std::lock_guard<std::mutex> hold(RegistryMutex());
  if (Levels* levels = Find(owner)) {
    levels->count++;
    return;
  }
  Registry().push_back(Levels{std::make_unique<MSystem::SSyncReference>(owner), std::this_thread::get_id(),
                              LTaskObj::GetCurrent(), unlock, what ? what : "", 1});
}

bool TakeBackScriptLock(MSystem::SObject* owner) {
  std::lock_guard<std::mutex> hold(RegistryMutex());
  Levels* levels = owner ? Find(owner) : nullptr;
  if (!levels) return false;
  // A level given back drops its entry at once: the entry's reference lives
  // on the engine heap, which a task-less caller never prunes otherwise.
  if (--levels->count <= 0) Prune();
  return true;
}

int32_t ScriptLockLevels(MSystem::SObject* owner) {
  std::lock_guard<std::mutex> hold(RegistryMutex());
  Levels* levels = owner ? Find(owner) : nullptr;
  return levels ? levels->count : 0;
}

void ReleaseTaskScriptLocks(LTaskObj* task) {
  if (!task) return;
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> hold(RegistryMutex());
  // Most tasks hold nothing: they end without touching any reference (a
  // task may be destroyed under the references' global lock).
  bool holds = false;
  for (const Levels& levels : Registry()) holds = holds || levels.task == task;
  if (!holds) return;
  Prune();
  for (Levels& levels : Registry()) {
    if (levels.task != task) continue;
    MSystem::SObject* owner = levels.owner->GetTarget();
    if (levels.thread != self || !levels.unlock) {
      TraceOutput("Vantor: a task ended holding %d level(s) of a %s lock taken on another thread; left held\n",
                  int(levels.count), levels.what);
    } else {
      TraceOutput("Vantor: a task ended holding %d level(s) of a %s lock; released\n", int(levels.count),
                  levels.what);
      for (; levels.count > 0; levels.count--) levels.unlock(owner);
    }
    levels.count = 0;
  }
  Prune();
}

}  // namespace Vantor::Binding
