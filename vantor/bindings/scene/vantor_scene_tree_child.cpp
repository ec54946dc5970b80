// The child argument of the scene-tree bindings (vantor_scene_tree_child.h).
#include "vantor/bindings/scene/vantor_scene_tree_child.h"

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

using MirelGL::S3DScene;
using MirelGL::S3DSceneComposer;

bool ReadTreeChild(LContext& context, LNativeArguments& arguments, TreeChild& child) {
  child = TreeChild();
  child.reference = ReferenceFrom(arguments.NextNativeObject());
  if (!child.reference) {
    ThrowNull(context);
    return false;
  }
  // Composition spaces only: a space of another kind (a model's bone
  // space) belongs to its owner's own tree.
  if (auto* space = child.reference->GetObjectAs<S3DScene::Space>())
    child.space = dynamic_cast<S3DSceneComposer::SpaceSerializer*>(space);
  if (!child.space)
    if (auto* common = child.reference->GetObjectAs<S3DSceneComposer::ItemCommonSerializer>())
      child.item = common->GetItem();
  return true;
}

bool AddTreeChild(S3DScene::Space& parent, const TreeChild& child) {
  if (child.space) return parent.AddSpace(child.space);
  if (!child.item) return false;
  parent.AddItem(child.item);
  return true;
}

bool RemoveTreeChild(S3DScene::Space& parent, const TreeChild& child) {
  if (child.space) return parent.RemoveSpace(child.space);
  return child.item && parent.RemoveItem(child.item);
}

}  // namespace Vantor::Binding
