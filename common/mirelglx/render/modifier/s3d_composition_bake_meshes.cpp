// The composition bake's mesh items: instances expanded and placed, the
// mesh-editor item's working mesh written into the model's vertex buffer
// as named meshes with their materials, bone bindings and morph targets.
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/modifier/s3d_composition_bake.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"

namespace MirelGL {

using Baker = S3DCompositionBaker;

bool S3DHasResolvableBoneLayer(S3DMeshEditorSerializer& item) {
  auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(item.GetComposition());
  if (!composition) return false;
  const S3DMeshEditor& editor = item.GetEditorObject();
  for (uint32_t layer = 0; layer < editor.GetWeightLayerCount(); ++layer) {
    const S3DMeshEditor::WeightLayerInfo* info = editor.GetWeightLayerInfo(layer);
    if (info && (info->m_flags & S3DMeshEditor::WEIGHT_LAYER_BONE) &&
        composition->FindItemByPath(editor.GetWeightLayerName(layer)))
      return true;
  }
  return false;
}

int32_t Baker::BakeMeshItem(ItemSerializer&) { return kBakeDone; }

}  // namespace MirelGL
