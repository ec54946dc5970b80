#include "vantor/vantor_context.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "vantor/vantor_context_links.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_monitor.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// The contexts of each machine, and the lock of both this map and each
// context's machine link (it must outlive any one machine). A context that
// a machine's release is still detaching stays in `detaching` (with the
// releasing thread) until that work is done: its destructor waits for it.
struct ContextLinks {
  std::mutex lock;
  std::condition_variable detached;
  std::unordered_map<LVirtualMachine*, std::unordered_set<LContext*>> contexts;
  std::unordered_map<LContext*, std::thread::id> detaching;
};

ContextLinks& Links() {
  static ContextLinks* links = new ContextLinks;  // never destroyed: contexts may outlive statics
  return *links;
}

}  // namespace

LContext::LContext(LVirtualMachine* machine, uint32_t stackWords)
    : m_pVM(machine),
      m_stack(std::make_shared<LStackBuffer>(stackWords)),
      // 0 in the low half, the context's own address in the high half.
      eximm(uint64_t(uint32_t(reinterpret_cast<uintptr_t>(this))) << 32) {
  m_pNullException = new LExceptionObj(machine ? machine->GetExceptionClass() : nullptr, u"null");
  if (machine && machine->GetDebugger()) m_pfnStep = &LContext::StepInstructionsDebug;
  if (machine) {
    ContextLinks& links = Links();
    std::lock_guard<std::mutex> lock(links.lock);
    links.contexts[machine].insert(this);
  }
}

namespace {

// Gives back what an idle context of a released machine holds.
void DetachOne(LContext* context) {
  std::lock_guard<std::recursive_mutex> exec(context->m_mutexExec);
  // A context running on this thread (the machine released from one of
  // its natives) keeps its stack and registers; an idle one gives back
  // what they hold.
  if (context->m_state != LContext::stateRunning && context->m_state != LContext::stateWaiting) {
    context->ReleaseStackTo(-1);
    context->rval = LValue();
    LPtr<LObject>::Release(context->except);
    context->except = nullptr;
    LPtr<LObject>::Release(context->m_pThrowing);
    context->m_pThrowing = nullptr;
  }
  LPtr<LObject>::Release(context->m_pInterruptException);
  context->m_pInterruptException = nullptr;
  LObject* oldNull = context->m_pNullException;
  context->m_pNullException = new LExceptionObj(nullptr, u"null");
  // A running context's registers may hold the old null exception: each
  // reference moves to the new one.
  if (context->m_pThrowing == oldNull) {
    context->m_pThrowing = context->m_pNullException;
    LPtr<LObject>::AddRef(context->m_pThrowing);
    LPtr<LObject>::Release(oldNull);
  }
  if (context->except == oldNull) {
    context->except = context->m_pNullException;
    LPtr<LObject>::AddRef(context->except);
    LPtr<LObject>::Release(oldNull);
  }
  LPtr<LObject>::Release(oldNull);
}

}  // namespace

void DetachContextsOf(LVirtualMachine* machine) {
  std::unordered_set<LContext*> contexts;
  {
    ContextLinks& links = Links();
    std::lock_guard<std::mutex> lock(links.lock);
    auto found = links.contexts.find(machine);
    if (found == links.contexts.end()) return;
    contexts.swap(found->second);
    links.contexts.erase(found);
    const std::thread::id self = std::this_thread::get_id();
    for (LContext* context : contexts) {
      context->m_pVM = nullptr;
      links.detaching.emplace(context, self);
    }
  }
  for (LContext* context : contexts) {
    DetachOne(context);
    ContextLinks& links = Links();
    {
      std::lock_guard<std::mutex> lock(links.lock);
      links.detaching.erase(context);
    }
    links.detached.notify_all();
  }
}

LContext::~LContext() {
  if (GetCurrent() == this) SetCurrent(nullptr);
  {
    ContextLinks& links = Links();
    std::unique_lock<std::mutex> lock(links.lock);
    // A release detaching this context on another thread finishes with it first.
    links.detached.wait(lock, [&] {
      auto found = links.detaching.find(this);
      return found == links.detaching.end() || found->second == std::this_thread::get_id();
    });
    if (m_pVM) {
      auto found = links.contexts.find(m_pVM);
      if (found != links.contexts.end()) {
        found->second.erase(this);
        if (found->second.empty()) links.contexts.erase(found);
      }
    }
  }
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
