// S3DRenderVertexBuffer: playback as vertex-buffer ranges.
#include "common/mirelgl/render3d/s3d_render_vertex_buffer.h"

namespace MirelGL {

ZSLRuntimeClass S3DRenderVertexBuffer::m_RuntimeClass = {"MirelGL::S3DRenderVertexBuffer",
                                                         &S3DRenderBuffer::m_RuntimeClass, nullptr};

const ZSLRuntimeClass* S3DRenderVertexBuffer::GetRuntimeClass() const { return &m_RuntimeClass; }

const char* S3DRenderVertexBuffer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The class record names S3DRenderBuffer as its one base, so the variant-buffer side is compared
// by hand; DynamicCast has to accept the same extra class.
bool S3DRenderVertexBuffer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return GetRuntimeClass()->IsDerivedFrom(rc) || rc == &S3DVertexVariantBuffer::m_RuntimeClass;
}

ZSLObject* S3DRenderVertexBuffer::DynamicCast(const ZSLRuntimeClass* rc) {
  // The two returns reach ZSLObject through different bases, so their addresses may differ. A
  // caller asking for the variant buffer needs the ZSLObject part of that base, or its own cast
  // down would go wrong.
  if (rc == &S3DVertexVariantBuffer::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DVertexVariantBuffer*>(this));
  return GetRuntimeClass()->IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(this))
                                              : nullptr;
}

int32_t S3DRenderVertexBuffer::RenderBufferTo(S3DRenderBufferInterface* target, uint32_t maskLow, uint32_t maskHigh,
                                              int32_t iFirst, int32_t iEnd, int32_t nInstancing,
                                              const S4DFloatMatrix* pMatrixInstance,
                                              const S3DColor* pColorInstance) {
  // iFirst is passed on as unsigned, so -1 would arrive as 4294967295, while iEnd keeps its sign.
  return RenderMeshRangesTo(target, this, maskLow, maskHigh, static_cast<uint32_t>(iFirst), iEnd, nInstancing,
                            pMatrixInstance, pColorInstance);
}

S3DRenderVertexBuffer* NewRenderVertexBuffer() { return new S3DRenderVertexBuffer; }

}  // namespace MirelGL
