// "ModelBuffer" (base "VertexBuffer"): the script face of S3DModelBuffer,
// a model loaded from and saved to files and streams, with its texture,
// material and pose libraries.
//
// Rules of the class:
//  - file paths and MIME types reach the engine as the script wrote them
//    (an absent or null type as the empty text: none); the engine picks the
//    reader or writer ("modle/gltf+binary" selects the glTF importer);
//  - "readModel" and "writeModel" take the file of a stream or random
//    access file, pinned and locked for the call as the stream natives do;
//    anything else answers false without calling the engine;
//  - the library getters borrow the libraries, those of the reference
//    model for an instance.
#pragma once

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSModelBufferClass : public RGenericNativeObjectClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using RGenericNativeObjectClass::RGenericNativeObjectClass;
  bool AcceptsNativeObject(MSystem::SObject* object) override;
  // Base "VertexBuffer", then the members.
  void Initialize(KSContext* context) override;
  void DefineMembers(KSContext* context) override;
};

// The engine object seen as a model buffer, or null.
MirelGL::S3DModelBuffer* ModelBufferOfObject(MSystem::SObject* object);

}  // namespace Kavren
