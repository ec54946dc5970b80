// The code document's elements and their handler cache.
#include "common/dravin/dgl_code.h"

#include "common/dravin/dgl_thread.h"

namespace DravinGL {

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
  m_pKernel = kernel;
  m_pProcessor = processor;
  m_pfnHandler = handler;
}

bool DGLCode::TryInvokeHandler(DGLThread* thread, int32_t& result) {
  if (!m_pfnHandler || !thread || !m_pKernel || thread->GetKernel() != m_pKernel) return false;
  result = m_pfnHandler(m_pProcessor, thread, this);
  return true;
}

int32_t DGLCode::InvokeHandler(DGLThread* thread) {
  int32_t result = EPIC_NO_HANDLER;
  return TryInvokeHandler(thread, result) ? result : EPIC_NO_HANDLER;
}

DGLCode* DGLCode::GetCodeAt(int32_t index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= GetChildCount()) return nullptr;
  MSystem::SXMLDocument* child = GetChildAt(static_cast<uint32_t>(index));
  return child && child->IsKindOf(&m_RuntimeClass) ? static_cast<DGLCode*>(child) : nullptr;
}

}  // namespace DravinGL
