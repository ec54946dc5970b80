// DravinGL::DGLCode: the element class of a loaded scenario module.
//
// Every node parsed into a DGLCode document is itself a DGLCode (the node's
// element class and CreateElement are its own). Each element caches the
// tag handler that runs it together with the kernel that resolved it and
// the processor that owns it; the cache answers only for that kernel, so
// two kernels sharing a module each resolve the tag for themselves (also
// on two threads: a cache read while another kernel rewrites it answers
// "not cached", never a mix of the two).
#pragma once
#include <atomic>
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
  DGLKernel* GetCachedKernel() const { return m_pKernel.load(std::memory_order_relaxed); }
  DGLEpicProcessor* GetCachedProcessor() const { return m_pProcessor.load(std::memory_order_relaxed); }
  EpicFunction GetCachedHandler() const { return m_pfnHandler.load(std::memory_order_relaxed); }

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
  // Kernels on two threads may share a module: the three fields change
  // together under a sequence count (odd while written, one writer at a
  // time), and a read that overlaps a write answers "not cached".
  std::atomic<uint32_t> m_nCacheSequence{0};
  std::atomic<DGLKernel*> m_pKernel{nullptr};
  std::atomic<EpicFunction> m_pfnHandler{nullptr};
  std::atomic<DGLEpicProcessor*> m_pProcessor{nullptr};
};

}  // namespace DravinGL
