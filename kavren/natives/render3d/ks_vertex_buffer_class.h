// "VertexBuffer" (base "RenderBuffer", interface "VertexVariantBuffer"),
// its plain records "VertexBuffer.MeshInfo" and
// "VertexBuffer.PrimitiveBuffer", and "VertexVariantBuffer": the script
// faces of S3DVertexBufferInterface and S3DVertexVariantBuffer.
//
// Rules of these classes:
//  - every count × record size is formed in 64 bits, a negative count is
//    refused, and an array shorter than what the engine would read is
//    passed as absent (or the call refused where the engine reads it
//    regardless);
//  - the primitive-buffer protocol keeps its allocation natively, one per
//    engine buffer and thread (ks_primitive_buffers.h): the script's
//    record members are revocable views of the engine's arrays and are
//    never read back as addresses;
//  - "getMeshInfoAt" asks the mesh's own counts before it lets the engine
//    copy into script arrays;
//  - wrappers of variants made by "createVariantBuffer" and
//    "newReferenceVariantBuffer" own them (the engine hands them over).
#pragma once

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

// Instances wrap any engine object that casts to the vertex buffer
// interface; Initialize derives the class from "RenderBuffer" and adds the
// interface "VertexVariantBuffer".
class KSVertexBufferClass : public RGenericNativeObjectClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using RGenericNativeObjectClass::RGenericNativeObjectClass;
  bool AcceptsNativeObject(MSystem::SObject* object) override;
  void Initialize(KSContext* context) override;
  void DefineMembers(KSContext* context) override;

  // Prototype-object classes: plain objects with typed null pointers.
  class MeshInfoClass : public KSClass {
    KS_DECLARE_OWNER_CLASS()
   public:
    MeshInfoClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
    void DefineMembers(KSContext* context) override;
  };
  class PrimitiveBufferClass : public KSClass {
    KS_DECLARE_OWNER_CLASS()
   public:
    PrimitiveBufferClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
    void DefineMembers(KSContext* context) override;
  };
};

class KSVertexVariantBufferClass : public RGenericNativeObjectClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using RGenericNativeObjectClass::RGenericNativeObjectClass;
  bool AcceptsNativeObject(MSystem::SObject* object) override;
  void DefineMembers(KSContext* context) override;
};

// The engine object seen as a vertex buffer / variant buffer, or null.
MirelGL::S3DVertexBufferInterface* VertexBufferOfObject(MSystem::SObject* object);
MirelGL::S3DVertexVariantBuffer* VariantBufferOfObject(MSystem::SObject* object);

}  // namespace Kavren
