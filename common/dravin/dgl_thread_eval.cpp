// The thread's evaluation helpers and its two evaluator caches.
//
// Both caches are sorted by the text's contents: one compiled evaluator per
// distinct text for the thread's life, whatever buffer the text comes from
// (a module loaded later may reuse the address of an old attribute text).
#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_thread.h"
#include "system/s_scoped_locks.h"
#include "vantor/vantor_instant_evaluator.h"
#include "vantor/vantor_task_obj.h"

namespace DravinGL {

namespace {
int32_t CompareText(const char16_t* a, const char16_t* b) {
  if (!a) a = u"";
  if (!b) b = u"";
  while (*a && *a == *b) ++a, ++b;
  return static_cast<int32_t>(*a) - static_cast<int32_t>(*b);
}
}  // namespace

DGLThread::EvaluatorEntry::~EvaluatorEntry() { delete evaluator; }

Vantor::LInstantEvaluator* DGLThread::CachedEvaluator(MSystem::SObjectArray<EvaluatorEntry>& cache,
                                                      const char16_t* text, bool function) {
  if (!m_pKernel || !m_pKernel->GetVantorMachine()) return nullptr;
  MSystem::SSectionHold lock(m_lock);
  uint32_t low = 0, high = cache.GetLength();
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    const int32_t c = CompareText(cache[mid]->text.GetString(), text);
    if (c == 0) {
      Vantor::LInstantEvaluator* found = cache[mid]->evaluator;
      return found;
    }
    if (c < 0)
      low = mid + 1;
    else
      high = mid;
  }
  auto* evaluator = new Vantor::LInstantEvaluator(m_pKernel->GetVantorMachine());
  cache.InsertAt(low, new EvaluatorEntry(text ? text : u"", evaluator));
  const bool compiled = function ? evaluator->CompileFunction(text, GetThisClass())
                                 : evaluator->CompileExpression(text, GetThisClass(), -1, nullptr);
  lock.Unlock();
  if (!compiled) m_pKernel->Trace(evaluator->m_messages.GetString());
  return evaluator;
}

bool DGLThread::HasPendingCall() const { return m_task && m_task->IsStarted() && !m_task->IsFinished(); }

void DGLThread::AbandonPendingCall() {
  if (HasPendingCall()) m_task->Abort();
  m_pPendingCallOwner = nullptr;
}

Vantor::LInstantEvaluator* DGLThread::GetExpressionEvaluator(const char16_t* text) {
  return CachedEvaluator(m_expressionCache, text, false);
}

Vantor::LInstantEvaluator* DGLThread::GetFunctionEvaluator(const char16_t* text) {
  return CachedEvaluator(m_functionCache, text, true);
}

}  // namespace DravinGL
