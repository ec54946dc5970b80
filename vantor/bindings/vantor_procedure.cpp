#include "vantor/bindings/vantor_procedure.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <vector>

#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_virtual_machine.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_thread_state.h"

namespace Vantor {

// The references of a procedure, listed by machine while they are held.
struct LProcedure::Held {
  std::mutex mutex;  // held by a run and by letting go
  LVirtualMachine* machine = nullptr;
  LTaskObj* task = nullptr;
  LFunctionObj* function = nullptr;
  bool listed = false;
  std::list<std::shared_ptr<Held>>::iterator where;

  // Under mutex: the references go, function first.
  void LetGo() {
    LPtr<LFunctionObj>::Release(function);
    LPtr<LTaskObj>::Release(task);
    function = nullptr;
    task = nullptr;
  }
};

namespace {

// The procedures this thread is running, innermost last.
thread_local std::vector<const LProcedure::Held*> t_running;
// Machines released from inside a run of theirs on this thread, each with
// a reference: released again once no run of theirs is left on it.
thread_local std::vector<LVirtualMachine*> t_deferred;

bool RunningHere(const LProcedure::Held* held) {
  for (const LProcedure::Held* running : t_running)
    if (running == held) return true;
  return false;
}

bool RunningHere(const LVirtualMachine* machine) {
  for (const LProcedure::Held* running : t_running)
    if (running->machine == machine) return true;
  return false;
}

// After a run: the deferred releases whose machines have no run left here.
void ReleaseDeferred() {
  for (size_t i = 0; i < t_deferred.size();) {
    LVirtualMachine* machine = t_deferred[i];
    if (RunningHere(machine)) {
      ++i;
      continue;
    }
    t_deferred.erase(t_deferred.begin() + static_cast<std::ptrdiff_t>(i));
    machine->Release();
    LPtr<LVirtualMachine>::Release(machine);
    i = 0;  // the release may have changed the list
  }
}

// A release made from inside a run of the machine on this thread (a native
// its function calls) would wait for that run for ever, and its classes
// are still in use: it is left until the run returned. Not so for a
// machine whose count reached 0 (its destructor's release).
bool MayReleaseNow(LVirtualMachine* machine) {
  if (machine->m_refCount.load(std::memory_order_acquire) <= 0 || !RunningHere(machine)) return true;
  if (std::find(t_deferred.begin(), t_deferred.end(), machine) == t_deferred.end()) {
    LPtr<LVirtualMachine>::AddRef(machine);
    t_deferred.push_back(machine);
  }
  return false;
}

[[maybe_unused]] const bool g_releaseDeferral = (LVirtualMachine::SetReleaseDeferral(MayReleaseNow), true);

std::mutex& ListMutex() {
  static std::mutex mutex;
  return mutex;
}
std::list<std::shared_ptr<LProcedure::Held>>& Listed() {
  static std::list<std::shared_ptr<LProcedure::Held>> list;
  return list;
}

// The machine is being released: every procedure of it lets its references
// go, a running one once its run ended. A run may queue more procedures
// meanwhile, so the list is walked until none of the machine is left.
void ReleaseProceduresOf(LVirtualMachine* machine) {
  for (;;) {
    std::vector<std::shared_ptr<LProcedure::Held>> batch;
    {
      std::lock_guard<std::mutex> lock(ListMutex());
      auto& list = Listed();
      for (auto it = list.begin(); it != list.end();) {
        if ((*it)->machine != machine) {
          ++it;
          continue;
        }
        (*it)->listed = false;
        batch.push_back(*it);
        it = list.erase(it);
      }
    }
    if (batch.empty()) return;
    for (auto& held : batch) {
      // The machine's destructor inside one of its runs here: the run's
      // lock is this thread's already.
      if (RunningHere(held.get())) {
        held->LetGo();
        continue;
      }
      std::lock_guard<std::mutex> lock(held->mutex);
      held->LetGo();
    }
  }
}

[[maybe_unused]] const bool g_releaseHook = (LVirtualMachine::AddReleaseHook(ReleaseProceduresOf), true);

}  // namespace

LProcedure::LProcedure(LTaskObj* task, LFunctionObj* function) : m_held(std::make_shared<Held>()) {
  m_held->task = task;
  m_held->function = function;
  LPtr<LTaskObj>::AddRef(task);
  LPtr<LFunctionObj>::AddRef(function);
  m_held->machine = task && task->m_context ? task->m_context->m_pVM : nullptr;
  if (m_held->machine) {
    std::lock_guard<std::mutex> lock(ListMutex());
    m_held->where = Listed().insert(Listed().end(), m_held);
    m_held->listed = true;
  }
}

LProcedure::~LProcedure() {
  {
    std::lock_guard<std::mutex> lock(ListMutex());
    if (m_held->listed) Listed().erase(m_held->where);
    m_held->listed = false;
  }
  std::lock_guard<std::mutex> lock(m_held->mutex);
  m_held->LetGo();
}

int32_t LProcedure::Run() {
  {
    std::lock_guard<std::mutex> hold(m_held->mutex);
    if (!m_held->task || !m_held->function) return 0;
    // The task's own call swaps the current task too; the thread's task is
    // put back here as well, whatever the call left behind.
    LThreadState& state = CurrentThreadState();
    LTaskObj* saved = state.task;
    t_running.push_back(m_held.get());
    {
      LContext::CallResult result = m_held->task->SyncCallFunction(m_held->function);
      (void)result;  // the value and an exception are dropped unread
    }
    t_running.pop_back();
    state.task = saved;
  }
  // Outside the run's lock: the release lets this procedure go too.
  ReleaseDeferred();
  return 0;
}

bool LProcedure::HandOver(LProcedure* procedure, const std::function<int32_t(MSystem::SProcedure*)>& submit) {
  if (!procedure) return false;
  if (submit && submit(procedure) == 0) return true;
  // Refused: nobody ran or will delete it.
  delete procedure;
  return false;
}

}  // namespace Vantor
