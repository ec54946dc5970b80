// The mesh a modifier holds of its own (the morph target, the boolean
// operand, the baked mesh): an editor object whose saved form is the
// modifier's "mesh_editor" property, in the forms of the item's own
// "mesh_editor" property, and the owner item it reaches for materials,
// transform and rebuilding.
//
// Rules that hold throughout:
// - Reads refresh the saved form from the editor when the editor's data is
//   stale; writes read the editor back, and a text or block the editor
//   refuses leaves editor and saved form as they were (nothing taken).
// - The binary form starts with the header {528, 0, size - 16, 0}; a
//   request of exactly 16 bytes receives the header alone; any other size
//   but the whole block's gets nothing.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"

namespace MirelGL {

class S3DMeshEditorSerializer;

namespace HeldMesh {

inline constexpr uint32_t kHeaderSize = 16;

const char16_t* GetText(S3DMeshEditorObject& object);
void SetText(S3DMeshEditorObject& object, const char16_t* text);
uint32_t GetBlock(S3DMeshEditorObject& object, void* buffer, uint32_t size);
uint32_t SetBlock(S3DMeshEditorObject& object, const void* buffer, uint32_t size);

// The mesh-editor item that holds the controller, or null.
S3DMeshEditorSerializer* OwnerItem(S3DSceneComposer::Controller& controller);
// The owner item rebuilds its mesh when it has a composition; its answer, or 0.
int32_t UpdateOwner(S3DSceneComposer::Controller& controller);
// The owner's material through its editor interface; null without one.
S3DMaterial* OwnerMaterial(S3DSceneComposer::Controller& controller, uint32_t slot);
// The owner's global transform; the identity and a zero position without one.
void OwnerTransform(S3DSceneComposer::Controller& controller, S3DMatrix& matrix, S3DVector& position);

}  // namespace HeldMesh
}  // namespace MirelGL
