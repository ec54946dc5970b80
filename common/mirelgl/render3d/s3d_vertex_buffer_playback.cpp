/*
 * Resolves a vertex buffer to the render buffer behind it and plays a range of its meshes into a
 * target. A buffer that resolves to none draws itself through its virtual RenderBufferTo.
 */
#include "common/mirelgl/render3d/s3d_vertex_buffer_playback.h"

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_variant_buffer.h"

namespace MirelGL {

S3DRenderBuffer* S3DRenderBufferOf(S3DVertexBufferInterface* vb, S3DRenderVariantBuffer*& named) {
  named = nullptr;
  if (!vb) return nullptr;
  // The runtime class is tested before each cast, as static_cast checks nothing itself.
  if (vb->IsKindOf(&S3DRenderVariantBuffer::m_RuntimeClass)) {
    named = static_cast<S3DRenderVariantBuffer*>(vb);
    return named->GetSourceBuffer();
  }
  return vb->IsKindOf(&S3DRenderBuffer::m_RuntimeClass) ? static_cast<S3DRenderBuffer*>(vb) : nullptr;
}

int32_t S3DPlayVertexBuffer(S3DRenderBufferInterface* target, S3DVertexBufferInterface* vb, int32_t first,
                            int32_t end, int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance,
                            const S3DColor* pColorInstance) {
  if (!target || !vb) return 3;
  S3DRenderVariantBuffer* named = nullptr;
  S3DRenderBuffer* buffer = S3DRenderBufferOf(vb, named);
  if (!buffer) {
    // A variant buffer over no render buffer has nothing to draw.
    if (named) return 1;
    return vb->RenderBufferTo(target, 0, 0, first, end, nInstancing, pMatrixInstance, pColorInstance);
  }
  if (named) {
    S3DRenderBuffer::VariantBuffer* variant = named->GetVariantBuffer();
    if (!variant) return 0;
    // Must run before playback, which reads the source's state; a nonzero result stops here with 1
    // and nothing is drawn.
    if (buffer->UpdateVertexVariant(variant, first, end)) return 1;
  }
  // The qualified name bypasses virtual dispatch, so a derived buffer's override cannot send the
  // ranges back here.
  return buffer->S3DRenderBuffer::RenderBufferTo(target, 0, 0, first, end, nInstancing, pMatrixInstance,
                                                 pColorInstance);
}

}  // namespace MirelGL
