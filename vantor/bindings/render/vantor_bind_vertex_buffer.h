// What the two halves of the VertexBuffer bindings share.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "vantor/vantor_context.h"

namespace Vantor::Binding {

// A new non-owning "Quillon4.Material" object over material (null for none).
void ReturnMaterial(LContext& context, MirelGL::S3DMaterial* material);

// The vertex count of the buffer's mesh iMesh; 0 when there is no such mesh.
uint32_t MeshVertexCount(MirelGL::S3DVertexBufferInterface& buffer, int32_t iMesh);

}  // namespace Vantor::Binding
