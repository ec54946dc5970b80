// DravinGL::DGLThread: a cooperative script thread of a kernel.
//
// So far the thread holds its kernel only, which is what the code cache of
// the elements it runs compares against; its frames, positions, waits and
// saved state are built on this class.
#pragma once

#include "common/dravin/dgl_object.h"

namespace DravinGL {

class DGLThread : public DGLObject {
  ZSL_DECLARE_CLASS(DGLThread, DGLObject)
 public:
  explicit DGLThread(DGLKernel* kernel = nullptr) : m_pKernel(kernel) {}
  ~DGLThread() override = default;

  DGLKernel* GetKernel() override { return m_pKernel; }

 protected:
  DGLKernel* m_pKernel;
};

}  // namespace DravinGL
