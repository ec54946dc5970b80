// The held mesh's property forms and owner queries (s3d_held_mesh.h).
#include "common/mirelglx/render/modifier/s3d_held_mesh.h"

#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"

namespace MirelGL::HeldMesh {

const char16_t* GetText(S3DMeshEditorObject& object) { return object.GetMeshText(); }

void SetText(S3DMeshEditorObject& object, const char16_t* text) { object.SetMeshText(text); }

uint32_t GetBlock(S3DMeshEditorObject& object, void* buffer, uint32_t size) {
  uint32_t directory = 0;
  const uint32_t whole = object.MeasureMeshBlock(directory);
  if (whole < kHeaderSize) return 0;
  if (!buffer) return whole;
  if (size == kHeaderSize) {
    const uint32_t header[4] = {S3DMeshData::kEditorFormat, 0, whole - kHeaderSize, 0};
    std::memcpy(buffer, header, sizeof header);
    return kHeaderSize;
  }
  if (size != whole) return 0;
  std::memset(buffer, 0, size);
  return object.WriteMeshBlock(buffer, size, directory) ? whole : 0;
}

uint32_t SetBlock(S3DMeshEditorObject& object, const void* buffer, uint32_t size) {
  return buffer && object.ReadMeshBlock(buffer, size) ? size : 0;
}

S3DMeshEditorSerializer* OwnerItem(S3DSceneComposer::Controller& controller) {
  S3DSceneComposer::ItemSerializer* owner = controller.GetOwnerSerializer();
  return owner ? S3DMeshEditorSerializer::FromObject(static_cast<S3DSceneComposer::ParameterProperty*>(owner))
               : nullptr;
}

int32_t UpdateOwner(S3DSceneComposer::Controller& controller) {
  S3DMeshEditorSerializer* item = OwnerItem(controller);
  if (!item || !controller.GetComposition()) return 0;
  return item->UpdateMesh();
}

S3DMaterial* OwnerMaterial(S3DSceneComposer::Controller& controller, uint32_t slot) {
  S3DSceneComposer::ItemSerializer* owner = controller.GetOwnerSerializer();
  ZSLObject* cast = owner ? owner->DynamicCast(&S3DMeshEditorInterface::m_RuntimeClass) : nullptr;
  return cast ? static_cast<S3DMeshEditorInterface*>(cast)->GetMaterial(slot) : nullptr;
}

void OwnerTransform(S3DSceneComposer::Controller& controller, S3DMatrix& matrix, S3DVector& position) {
  matrix = S3DMatrix();
  position = S3DVector{0.0, 0.0, 0.0};
  if (S3DSceneComposer::ItemSerializer* owner = controller.GetOwnerSerializer())
    owner->GetGlobalTransform(matrix, position);
}

}  // namespace MirelGL::HeldMesh
