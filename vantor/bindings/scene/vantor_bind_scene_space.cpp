// SceneSpace: a script-made composition space and its child spaces and
// items.
//
// Invariants:
// - addChild and removeChild take a composition space or the scene item of
//   a composer item (vantor_scene_tree_child.h): false for anything else,
//   NullPointerException for null or an object without engine reference.
//   `this` is a composition space reached through its scene space part (the
//   generated opening's space receiver), under the scene call lock, the
//   lock the Kavren space's members take.
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "vantor/bindings/scene/vantor_scene_item_part.h"
#include "vantor/bindings/scene/vantor_scene_tree_child.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

#include "openings/quillon4_SceneSpace.h"

namespace Vantor::Binding::SceneSpaceBody {

// The child is any script object (no generated read takes one).
void Change(LContext& context, Self& space, LNativeArguments& arguments,
            bool (*change)(MirelGL::S3DScene::Space&, const TreeChild&)) {
  TreeChild child;
  if (ReadTreeChild(context, arguments, child)) ReturnBoolean(context, change(space, child));
}

void addChild(LContext& context, Self& space, LNativeArguments& arguments) {
  Change(context, space, arguments, AddTreeChild);
}

void removeChild(LContext& context, Self& space, LNativeArguments& arguments) {
  Change(context, space, arguments, RemoveTreeChild);
}

}  // namespace Vantor::Binding::SceneSpaceBody


namespace Vantor::Binding {

using SpaceSerializer = MirelGL::S3DSceneComposer::SpaceSerializer;

void Quillon4_SceneSpace_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThisItem<SpaceSerializer>(arguments);
}

}  // namespace Vantor::Binding
