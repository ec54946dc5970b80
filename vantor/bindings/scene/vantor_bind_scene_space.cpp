// SceneSpace, SceneCommon and SceneSubComposition: a script-made
// composition space and its child spaces and items; an item's draw layer
// and drawing priority; a sub-composition item's dynamic instances.
//
// Invariants:
// - addChild and removeChild take a composition space or the scene item of
//   a composer item (vantor_scene_tree_child.h): false for anything else,
//   NullPointerException for null or an object without engine reference.
// - Draw layer and priority are stored unchecked and read back
//   zero-extended; without a scene item they read 0 and ignore writes.
// - Instances are the sub-composition item's: a script object over one
//   refers to it without owning it, and reads as null once it is deleted.
//   The release methods and isValidInstance raise for an argument that is
//   no composition, and then do nothing.
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composition/s3d_sub_composition.h"
#include "vantor/bindings/scene/vantor_scene_item_part.h"
#include "vantor/bindings/scene/vantor_scene_tree_child.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_instant_evaluator.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

using MirelGL::S3DScene;
using MirelGL::S3DSceneComposer;
using MirelGL::S3DSubCompositionSerializer;
using Composition = S3DSceneComposer::Composition;
using ItemCommon = S3DSceneComposer::ItemCommonSerializer;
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

// The receiver's scene item (null without one); null after the
// receiver's exception too, which `common` then tells apart.
S3DScene::Item* ItemOf(const Resolved<ItemCommon>& common) { return common ? common->GetItem() : nullptr; }

using ThisSub = ThisItem<S3DSubCompositionSerializer>;

// The receiver and the instance argument, both resolved; the instance
// must be a composition (through its scene space part, as compositions
// are handed out).
template <class F>
void WithInstance(LContext& context, F&& use) {
  LNativeArguments arguments(context);
  ThisSub item = ResolveThisItem<S3DSubCompositionSerializer>(context, arguments);
  if (!item) return;
  Resolved<S3DScene::Space> space = ResolveArg<S3DScene::Space>(arguments);
  auto* instance = space ? dynamic_cast<Composition*>(space.object) : nullptr;
  if (!instance) {
    ThrowNull(context);
    return;
  }
  use(*item.object, instance);
}

}  // namespace

// ---- SceneSpace ----

void Quillon4_SceneSpace_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThisItem<SpaceSerializer>(arguments);
}

void Quillon4_SceneSpace_addChild(LContext& context) { ChangeChild(context, AddTreeChild); }

void Quillon4_SceneSpace_removeChild(LContext& context) { ChangeChild(context, RemoveTreeChild); }

// ---- SceneCommon ----

void Quillon4_SceneCommon_getItemClass(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<ItemCommon> common = ResolveThis<ItemCommon>(arguments);
  if (!common) return;
  S3DScene::Item* item = ItemOf(common);
  ReturnInteger(context, uint32_t(item ? item->GetDrawLayer() : 0));
}

void Quillon4_SceneCommon_setItemClass(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<ItemCommon> common = ResolveThis<ItemCommon>(arguments);
  if (S3DScene::Item* item = ItemOf(common)) item->SetDrawLayer(arguments.NextInt32());
}

void Quillon4_SceneCommon_getRenderPriority(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<ItemCommon> common = ResolveThis<ItemCommon>(arguments);
  if (!common) return;
  S3DScene::Item* item = ItemOf(common);
  ReturnInteger(context, uint32_t(item ? item->GetRenderOption() : 0));
}

void Quillon4_SceneCommon_setRenderPriority(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<ItemCommon> common = ResolveThis<ItemCommon>(arguments);
  if (S3DScene::Item* item = ItemOf(common)) item->SetRenderOption(arguments.NextInt32());
}

// ---- SceneSubComposition ----

void Quillon4_SceneSubComposition_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThisItem<S3DSubCompositionSerializer>(arguments);
}

// The argument (any object, or null) reaches the instance as a script
// value; the instance is handed out without ownership.
void Quillon4_SceneSubComposition_createInstance(LContext& context) {
  LNativeArguments arguments(context);
  ThisSub item = ResolveThisItem<S3DSubCompositionSerializer>(context, arguments);
  if (!item) return;
  Composition::UserObject record;
  record.m_kind = Composition::UserObject::kindValue;
  record.m_value = LValue(arguments.NextObject());  // adopts the reference handed out
  Composition* instance = item->CreateInstance(&record);
  ReturnEngineObject(context, u"Quillon4.SceneComposition",
                     instance ? static_cast<S3DSceneComposer::ItemSerializer*>(instance) : nullptr);
}

void Quillon4_SceneSubComposition_releaseInstance(LContext& context) {
  WithInstance(context, [](S3DSubCompositionSerializer& item, Composition* instance) { item.ReleaseInstance(instance); });
}

void Quillon4_SceneSubComposition_delayReleaseInstance(LContext& context) {
  WithInstance(context,
               [](S3DSubCompositionSerializer& item, Composition* instance) { item.DelayReleaseInstance(instance); });
}

void Quillon4_SceneSubComposition_isValidInstance(LContext& context) {
  WithInstance(context, [&context](S3DSubCompositionSerializer& item, Composition* instance) {
    ReturnBoolean(context, item.IsValidInstance(instance));
  });
}

}  // namespace Vantor::Binding
