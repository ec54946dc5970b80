// SceneCommon: an item's draw layer ("item class") and drawing priority.
//
// Invariants:
// - Draw layer and priority are stored unchecked and read back
//   zero-extended; without a scene item they read 0 and ignore writes.
// - Every method runs under the scene call lock (the opening's), the lock
//   the scene's step holds while it sorts its items by them.
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"

#include "openings/quillon4_SceneCommon.h"

namespace Vantor::Binding::SceneCommonBody {

int64_t getItemClass(LContext&, Self& common) {
  MirelGL::S3DScene::Item* item = common.GetItem();
  return uint32_t(item ? item->GetDrawLayer() : 0);
}

void setItemClass(LContext&, Self& common, int32_t layer) {
  if (MirelGL::S3DScene::Item* item = common.GetItem()) item->SetDrawLayer(layer);
}

int64_t getRenderPriority(LContext&, Self& common) {
  MirelGL::S3DScene::Item* item = common.GetItem();
  return uint32_t(item ? item->GetRenderOption() : 0);
}

void setRenderPriority(LContext&, Self& common, int32_t priority) {
  if (MirelGL::S3DScene::Item* item = common.GetItem()) item->SetRenderOption(priority);
}

}  // namespace Vantor::Binding::SceneCommonBody
