// The child argument of the scene-tree bindings (vantor_scene_tree_child.h).
#include "vantor/bindings/scene/vantor_scene_tree_child.h"

#include <unordered_set>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "common/mirelglx/render/s3d_scene_call_hold.h"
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

namespace {

// Whether the child could be met on the way up from anywhere through an
// instance: only a sub-composition item has instances placed on it, and
// only a space that lists something can be above such an item. A tree built
// from the top down walks nothing.
bool MayBeAbove(const TreeChild& child) {
  if (child.space) return child.space->GetSpaceCount() || child.space->GetItemCount();
  return dynamic_cast<MirelGL::S3DSubCompositionSerializer*>(child.item) != nullptr;
}

// Whether the child is met on the way up from space: through parent links
// and owners, and from a composition placed on an item (a sub-composition's
// instance) through that item and its spaces, which the composition's
// transform follows too. The tree's own test knows the first two only.
bool IsAbove(S3DScene::Space* space, const TreeChild& child) {
  std::vector<S3DScene::Space*> pending{space};
  std::unordered_set<const S3DScene::Space*> seen;
  while (!pending.empty()) {
    S3DScene::Space* s = pending.back();
    pending.pop_back();
    if (!s || !seen.insert(s).second) continue;
    if (s == child.space) return true;
    pending.push_back(s->GetParentSpace());
    pending.push_back(s->GetOwnerSpace());
    auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(s);
    if (S3DScene::Item* item = composition ? composition->GetAttachedItem() : nullptr) {
      if (item == child.item) return true;
      pending.push_back(item->GetParentSpace());
      pending.push_back(item->GetOwnerSpace());
    }
  }
  return false;
}

}  // namespace

// The scene lock (the scene call lock both script layers take), under
// which frames walk the lists and members that die leave them: the
// script's thread changes them only while holding it.
bool AddTreeChild(S3DScene::Space& parent, const TreeChild& child) {
  if (!child.space && !child.item) return false;
  const MirelGL::S3DSceneCallHold lock;
  if (MayBeAbove(child) && IsAbove(&parent, child)) return false;
  if (child.space) return parent.AddSpace(child.space);
  parent.AddItem(child.item);
  return true;
}

bool RemoveTreeChild(S3DScene::Space& parent, const TreeChild& child) {
  if (!child.space && !child.item) return false;
  const MirelGL::S3DSceneCallHold lock;
  if (child.space) return parent.RemoveSpace(child.space);
  return parent.RemoveItem(child.item);
}

}  // namespace Vantor::Binding
