// SceneSpace: a script-made composition space and its child spaces and
// items.
//
// Invariants:
// - addChild and removeChild take a composition space or the scene item of
//   a composer item (vantor_scene_tree_child.h): false for anything else,
//   NullPointerException for null or an object without engine reference.
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "vantor/bindings/scene/vantor_scene_item_part.h"
#include "vantor/bindings/scene/vantor_scene_tree_child.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

using MirelGL::S3DScene;
using MirelGL::S3DSceneComposer;
using SpaceSerializer = S3DSceneComposer::SpaceSerializer;

namespace {

// `this` as a composition space: through its scene space part, then the
// language's cast (a space of another kind is a missing receiver).
SpaceSerializer* ResolveSpace(LContext& context, LNativeArguments& arguments, Resolved<S3DScene::Space>& space) {
  space = ResolveThis<S3DScene::Space>(arguments);
  if (!space) return nullptr;
  auto* serializer = dynamic_cast<SpaceSerializer*>(space.object);
  if (!serializer) ThrowNull(context);
  return serializer;
}

void ChangeChild(LContext& context, bool (*change)(S3DScene::Space&, const TreeChild&)) {
  LNativeArguments arguments(context);
  Resolved<S3DScene::Space> held;
  SpaceSerializer* space = ResolveSpace(context, arguments, held);
  TreeChild child;
  if (space && ReadTreeChild(context, arguments, child)) ReturnBoolean(context, change(*space, child));
}

}  // namespace

void Quillon4_SceneSpace_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThisItem<SpaceSerializer>(arguments);
}

void Quillon4_SceneSpace_addChild(LContext& context) { ChangeChild(context, AddTreeChild); }

void Quillon4_SceneSpace_removeChild(LContext& context) { ChangeChild(context, RemoveTreeChild); }

}  // namespace Vantor::Binding
