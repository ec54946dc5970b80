// How a renderer plays a vertex buffer handed to its AddVertexBuffer: the
// one rule every renderer follows, so a buffer draws alike through any of
// them.
//
// A render buffer (render vertex buffers among them) plays through the
// render buffer's own playback of its entries; a render variant buffer
// through its source's, after the variant's state (enabled meshes,
// materials, bones, morphing) is applied to the source. Any other buffer
// (a proxy, a model) draws itself into the renderer: what it adds (a
// model's placement) comes first, and the render buffer it holds comes
// back through the renderer's AddVertexBuffer as one of the two above.
// A render vertex buffer's own RenderBufferTo hands its ranges back to
// AddVertexBuffer, so calling it here would never end.
#pragma once
#include <cstdint>

namespace MirelGL {

struct S3DColor;
class S3DRenderBuffer;
class S3DRenderBufferInterface;
class S3DRenderVariantBuffer;
class S3DVertexBufferInterface;
struct S4DFloatMatrix;

// The render buffer vb stands for: vb itself, or a render variant buffer's
// source (named is then that variant buffer); null for any other buffer.
S3DRenderBuffer* S3DRenderBufferOf(S3DVertexBufferInterface* vb, S3DRenderVariantBuffer*& named);

// Plays meshes [first, end) of vb into target by the rule above; 3 for a
// null buffer or target, else the playback's result. A variant buffer
// without a variant shows nothing (0).
int32_t S3DPlayVertexBuffer(S3DRenderBufferInterface* target, S3DVertexBufferInterface* vb, int32_t first,
                            int32_t end, int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance,
                            const S3DColor* pColorInstance);

}  // namespace MirelGL
