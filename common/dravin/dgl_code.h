// DravinGL::DGLCode: the element class of a loaded scenario module.
//
// Every node parsed into a DGLCode document is itself a DGLCode (the node's
// element class and CreateElement are its own). Each element caches the
// tag handler that runs it together with the kernel that resolved it and
// the processor that owns it; the cache answers only for that kernel, so
// two kernels sharing a module each resolve the tag for themselves.
#pragma once
#include <cstdint>

#include "common/dravin/dgl_epic_function.h"
#include "system/s_xml_document.h"

namespace DravinGL {

class DGLKernel;

class DGLCode : public MSystem::SXMLDocument {
  ZSL_DECLARE_CLASS(DGLCode, MSystem::SXMLDocument)
 public:
  DGLCode();
  ~DGLCode() override = default;

  MSystem::SXMLDocument* CreateElement() override;

  void SetHandler(DGLKernel* kernel, DGLEpicProcessor* processor, EpicFunction handler);
  DGLKernel* GetCachedKernel() const { return m_pKernel; }
  DGLEpicProcessor* GetCachedProcessor() const { return m_pProcessor; }
  EpicFunction GetCachedHandler() const { return m_pfnHandler; }

  // The cached handler's result when its kernel is the thread's kernel,
  // else EPIC_NO_HANDLER.
  int32_t InvokeHandler(DGLThread* thread);
  // The same, telling "not cached" apart from a handler that itself
  // answered -1: false when the cache does not answer for the thread's
  // kernel (result untouched). The kernel's dispatch resolves on false.
  bool TryInvokeHandler(DGLThread* thread, int32_t& result);

  // Child node number index as a DGLCode; null when out of range or the
  // child is no DGLCode.
  DGLCode* GetCodeAt(int32_t index) const;

 private:
  DGLKernel* m_pKernel = nullptr;
  EpicFunction m_pfnHandler = nullptr;
  DGLEpicProcessor* m_pProcessor = nullptr;
};

}  // namespace DravinGL
