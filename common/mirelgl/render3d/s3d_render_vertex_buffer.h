// S3DRenderVertexBuffer: the render buffer behind every S3DVertexBuffer.
// Played into a target it hands over ranges of itself as vertex buffers
// (runs of meshes with the same material and transformation), so that a
// renderer holding a device copy draws from that copy.
#pragma once

#include "common/mirelgl/render3d/s3d_render_buffer.h"

namespace MirelGL {

class S3DRenderVertexBuffer : public S3DRenderBuffer {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  S3DRenderVertexBuffer() = default;

  // RenderMeshRangesTo with this buffer as the variant source; no lock.
  int32_t RenderBufferTo(S3DRenderBufferInterface* target, uint32_t maskLow, uint32_t maskHigh, int32_t iFirst,
                         int32_t iEnd, int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance,
                         const S3DColor* pColorInstance) override;
};

// A new render vertex buffer on the engine heap (null without memory).
S3DRenderVertexBuffer* NewRenderVertexBuffer();

}  // namespace MirelGL
