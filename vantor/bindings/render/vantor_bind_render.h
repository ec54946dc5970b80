// What the render bindings share: the class paths of the objects they hand
// out, the one part of a render context a reference points at, and the
// recorded buffer behind a vertex buffer.
//
// A render context is a paint context and a render buffer at once (two
// engine-object parts). Script objects refer to its paint-context part,
// whose cast answers for the context, the paint context and the render
// buffer alike.
#pragma once
#include <cstdint>
#include <new>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace MirelGL {
class S3DRenderBuffer;
}

namespace Vantor::Binding {

constexpr const char16_t* kRenderContextPath = u"Quillon4.RenderContext";
constexpr const char16_t* kRenderDevicePath = u"Quillon4.RenderDevice";
constexpr const char16_t* kMaterialPath = u"Quillon4.Material";
constexpr const char16_t* kVertexBufferPath = u"Quillon4.VertexBuffer";
constexpr const char16_t* kVertexVariantBufferPath = u"Quillon4.VertexVariantBuffer";

inline MSystem::SObject* PaintPartOf(MirelGL::S3DRenderContextInterface* context) {
  return static_cast<MirelGL::MGLPaintContextInterface*>(context);
}

// The part of a vertex buffer its script objects refer to (the render
// buffer, whose cast answers for the whole).
inline MSystem::SObject* BufferPartOf(MirelGL::S3DVertexBufferInterface* buffer) {
  return static_cast<MirelGL::S3DRenderBufferInterface*>(buffer);
}

// A new non-owning "Quillon4.RenderContext" object over renderer (null for
// none).
void ReturnRenderContext(LContext& context, MirelGL::S3DRenderContextInterface* renderer);

// The recorded buffer holding a vertex buffer's data (a proxy's inner
// one), or null when it has none.
MirelGL::S3DRenderBuffer* RecordedBufferOf(MirelGL::S3DVertexBufferInterface* buffer);

// Runs body; an allocation failure inside it becomes a script Exception
// ("out of memory") on context instead of reaching the host.
template <class Body>
void CatchingAllocationFailure(LContext& context, Body body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    context.ThrowException(u"out of memory", u"Exception");
  }
}

// The host's switch for scripts' Environment.loadEnvironment: while off
// (the default) the environment machine skips its update check and
// downloads, so no script starts network access by loading one.
void AllowScriptEnvironmentNetwork(bool allowed);
bool ScriptEnvironmentNetworkAllowed();

// Test seams of attachMultiTargetImages: how many per-element tables it
// has built, and a failed allocation of the next one.
uint64_t MultiTargetTablesBuilt();
void FailNextMultiTargetTable();

}  // namespace Vantor::Binding
