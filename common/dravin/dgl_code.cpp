// The code document's elements and their handler cache.
#include "common/dravin/dgl_code.h"

#include <thread>

#include "common/dravin/dgl_thread.h"

namespace DravinGL {

// Gives code nodes their run-time class and a handler cache that can be read without a lock.
// SetHandler publishes kernel, processor and handler as one unit by moving a counter from even to
// odd and back to even. TryInvokeHandler copies the three, checks that the counter has not moved,
// and calls the handler from its copies. InvokeHandler wraps that for callers that need no
// distinction between a miss and an answer, and GetCodeAt gives typed access to children.
ZSLRuntimeClass DGLCode::m_RuntimeClass = {"DravinGL::DGLCode", &MSystem::SXMLDocument::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* DGLCode::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* DGLCode::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The node's error part answers for the parser error interface, as for
// every XML node.
bool DGLCode::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MSystem::SXMLDocument::IsKindOf(rc);
}
ZSLObject* DGLCode::DynamicCast(const ZSLRuntimeClass* rc) {
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(this) : MSystem::SXMLDocument::DynamicCast(rc);
}


DGLCode::DGLCode() { SetElementClass(&m_RuntimeClass); }

MSystem::SXMLDocument* DGLCode::CreateElement() { return new DGLCode; }

void DGLCode::SetHandler(DGLKernel* kernel, DGLEpicProcessor* processor, EpicFunction handler) {
  // One writer at a time: the count is taken from even to odd.
  uint32_t sequence = m_nCacheSequence.load(std::memory_order_relaxed);
  for (;;) {
    if (sequence & 1) {
      std::this_thread::yield();
      sequence = m_nCacheSequence.load(std::memory_order_relaxed);
      continue;
    }
    // The weak exchange may fail without a rival, and a failure reloads sequence, so the loop
    // tests for odd again before retrying.
    if (m_nCacheSequence.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed))
      break;
  }
  // Orders the odd count before the field stores: a reader that picks up a new field must then
  // also see that the count has moved.
  std::atomic_thread_fence(std::memory_order_release);
  m_pKernel.store(kernel, std::memory_order_relaxed);
  m_pProcessor.store(processor, std::memory_order_relaxed);
  m_pfnHandler.store(handler, std::memory_order_relaxed);
  // sequence still holds the even value from before the exchange, so a count of 4 goes to 5 while
  // writing and to 6 here.
  m_nCacheSequence.store(sequence + 2, std::memory_order_release);
}

bool DGLCode::TryInvokeHandler(DGLThread* thread, int32_t& result) {
  if (!thread) return false;
  const uint32_t before = m_nCacheSequence.load(std::memory_order_acquire);
  if (before & 1) return false;
  DGLKernel* const kernel = m_pKernel.load(std::memory_order_relaxed);
  DGLEpicProcessor* const processor = m_pProcessor.load(std::memory_order_relaxed);
  const EpicFunction handler = m_pfnHandler.load(std::memory_order_relaxed);
  // Keeps the three loads ahead of the second look at the count. If it was 4 before and is now 5
  // or 6, the copies may be mixed and are thrown away.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (m_nCacheSequence.load(std::memory_order_relaxed) != before) return false;
  if (!handler || !kernel || thread->GetKernel() != kernel) return false;
  // The call uses the checked local copies, so a SetHandler during the handler's run cannot change
  // what is being called.
  result = handler(processor, thread, this);
  return true;
}

int32_t DGLCode::InvokeHandler(DGLThread* thread) {
  int32_t result = EPIC_NO_HANDLER;
  return TryInvokeHandler(thread, result) ? result : EPIC_NO_HANDLER;
}

DGLCode* DGLCode::GetCodeAt(int32_t index) const {
  // The sign is tested first, since the cast would turn -1 into a huge unsigned index.
  if (index < 0 || static_cast<uint32_t>(index) >= GetChildCount()) return nullptr;
  MSystem::SXMLDocument* child = GetChildAt(static_cast<uint32_t>(index));
  return child && child->IsKindOf(&m_RuntimeClass) ? static_cast<DGLCode*>(child) : nullptr;
}

}  // namespace DravinGL
