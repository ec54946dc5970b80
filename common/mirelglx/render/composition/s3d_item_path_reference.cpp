// An item's reference named by a path (see the header).
#include "common/mirelglx/render/composition/s3d_item_path_reference.h"

#include "common/mirelglx/render/composer/s3d_composer_composition.h"

namespace MirelGL {

bool ResolveItemPath(S3DSceneComposer::ItemSerializer* owner, const MSystem::SString& path,
                     MSystem::SSyncReference& ref) {
  // This test comes before the composition lookup, so an owner in no composition can still clear
  // its reference.
  if (path.IsEmpty()) {
    ref.ReleaseReference();
    return true;
  }
  // The cast gives null both for no composition and for one of another type; returning here leaves
  // ref untouched.
  auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(owner->GetComposition());
  if (!composition) return false;
  S3DSceneComposer::ItemSerializer* found = composition->FindItemByPath(path.GetString());
  // A path that finds nothing stores null, so the earlier item is let go even though the answer is
  // false.
  ref.SetReference(found ? static_cast<MSystem::SObject*>(found) : nullptr);
  return found != nullptr;
}

}  // namespace MirelGL
