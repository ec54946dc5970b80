#include "vantor/bindings/vantor_procedure.h"

#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_thread_state.h"

namespace Vantor {

LProcedure::LProcedure(LTaskObj* task, LFunctionObj* function) : m_task(task), m_function(function) {
  LPtr<LTaskObj>::AddRef(m_task);
  LPtr<LFunctionObj>::AddRef(m_function);
}

LProcedure::~LProcedure() {
  LPtr<LFunctionObj>::Release(m_function);
  LPtr<LTaskObj>::Release(m_task);
}

int32_t LProcedure::Run() {
  if (!m_task || !m_function) return 0;
  // The task's own call swaps the current task too; the thread's task is
  // put back here as well, whatever the call left behind.
  LThreadState& state = CurrentThreadState();
  LTaskObj* saved = state.task;
  {
    LContext::CallResult result = m_task->SyncCallFunction(m_function);
    (void)result;  // the value and an exception are dropped unread
  }
  state.task = saved;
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
