// What the two halves of the VertexBuffer bindings share.
#pragma once
#include <cstdint>
#include <memory>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_engine_file.h"

namespace Vantor::Binding {

// The receiver of the call on context resolved again, for a body that
// keeps its reference (the opening resolved it; the typed receiver
// carries no reference).
Resolved<MirelGL::S3DVertexBufferInterface> ReceiverOf(LContext& context);

// A new non-owning "Quillon4.Material" object over material (null for none).
void ReturnMaterial(LContext& context, MirelGL::S3DMaterial* material);

// The vertex count of the buffer's mesh iMesh; 0 when there is no such mesh.
uint32_t MeshVertexCount(MirelGL::S3DVertexBufferInterface& buffer, int32_t iMesh);

// What a buffer names by plain pointer and the binding keeps alive for it:
// materials (of meshes and the default) and listed instance variants.
// A variant's materials are only noted (not kept alive by the variant);
// updateVertexVariant keeps those still alive with the buffer whose meshes
// then name them. Recorded: what a render buffer or context recorded an
// entry with (a primitive's material, a drawn vertex buffer), kept until
// the receiver is finished (its recorded entries played) or dies. Source:
// the items an instancing item's temporary instances name, while it lives.
enum class KeptFor { material, instance, variantMaterial, recorded, source };
// Keeps object's reference while part (a buffer's render-buffer part)
// lives, once per object and kind.
void KeepWithBuffer(MSystem::SObject* part, const std::shared_ptr<LReference>& object, KeptFor kind);
// Lets go of what part keeps of kind, but an object whose engine object is
// except.
void ReleaseKept(MSystem::SObject* part, KeptFor kind, const ZSLObject* except = nullptr);
// Notes material as one of variant's, without keeping it alive.
void NoteVariantMaterial(MSystem::SObject* variant, const std::shared_ptr<LReference>& material);
// Keeps the materials noted for variant that are still alive with part.
void KeepVariantMaterials(MSystem::SObject* variant, MSystem::SObject* part);

}  // namespace Vantor::Binding
