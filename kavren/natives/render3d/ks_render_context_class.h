// "RenderContext": the script face of the engine's 3D render contexts
// (S3DRenderContextInterface), with the records "RenderContext.Light" (64
// bytes, the engine's S3DLightEntry) and "RenderContext.ShadowMapInfo" (120
// bytes, S3DRenderContextInterface::ShadowMapInfo).
//
// Rules of the class:
//  - derived from "PaintContext" and implementing "RenderBuffer": both
//    families of methods act on the same engine object;
//  - a failed `this` raises "RenderContext.m の this が null です" (no
//    exception class); a required record argument with too few bytes
//    raises "RenderContext.m の引数が null です" (IllegalArgumentException)
//    and the engine is not called;
//  - counts × record sizes are formed in 64 bits; a negative count asks for
//    more than any buffer holds;
//  - a context given to a renderable sprite's "onRender" is borrowed for
//    that call only: the sprite empties the wrapper afterwards.
#pragma once

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

using KSRenderContextWrapperClass = KSWrapperClassOf<MirelGL::S3DRenderContextInterface>;

class KSRenderContextClass : public KSRenderContextWrapperClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSRenderContextWrapperClass::KSRenderContextWrapperClass;
  // Base "PaintContext", interface "RenderBuffer", then the members.
  void Initialize(KSContext* context) override;
  void DefineMembers(KSContext* context) override;

  KS_NATIVE_CLASS(LightClass, KSStructuredPointerClass)
  KS_NATIVE_CLASS(ShadowMapInfoClass, KSStructuredPointerClass)
};

// A new wrapper of the class "RenderContext" that borrows the context (or
// owns it when owned is true); null without the class or the context.
KSNativeObject* NewRenderContextWrapper(KSContext* context, MirelGL::S3DRenderContextInterface* renderer, bool owned);

}  // namespace Kavren
