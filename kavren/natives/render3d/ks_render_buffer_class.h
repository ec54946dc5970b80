// "RenderBuffer": the script face of the engine's recorder of 3D drawing
// (S3DRenderBufferInterface), with its three feature records
// "EnvMappingParam" (44 bytes), "OffsetBorderParam" (12) and
// "OptionalContextSet" (56).
//
// Rules of the class:
//  - script records are converted to the engine's records where their
//    layouts differ (the environment map, the context set); "pImage",
//    "pShader" and texture uniforms are host handles, resolved by type
//    (null for a forged, stale or mistyped number) and handed back as
//    handles;
//  - every count × record size is formed in 64 bits and a negative count
//    is refused; a data array shorter than its count asks counts as absent,
//    and a call that would make the engine read past one is refused.
#pragma once

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

using KSRenderBufferWrapperClass = KSWrapperClassOf<MirelGL::S3DRenderBufferInterface>;

class KSRenderBufferClass : public KSRenderBufferWrapperClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSRenderBufferWrapperClass::KSRenderBufferWrapperClass;
  void DefineMembers(KSContext* context) override;

  KS_NATIVE_CLASS(EnvMappingParamClass, KSStructuredPointerClass)
  KS_NATIVE_CLASS(OffsetBorderParamClass, KSStructuredPointerClass)
  KS_NATIVE_CLASS(OptionalContextSetClass, KSStructuredPointerClass)
};

// The render buffer part of a script value's engine object (a recorded
// buffer, a vertex buffer, a render context), or null.
MirelGL::S3DRenderBufferInterface* RenderBufferOfObject(MSystem::SObject* object);

// The RenderBuffer methods, declared again by classes that implement the
// interface ("RenderContext").
void DeclareRenderBufferMethods(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors);

}  // namespace Kavren
