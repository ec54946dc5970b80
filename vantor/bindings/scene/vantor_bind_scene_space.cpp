// SceneSpace, SceneCommon and SceneSubComposition: a script-made
// composition space and its child spaces and items; an item's draw layer
// and drawing priority; a sub-composition item's dynamic instances.
//
// Invariants:
// - addChild and removeChild take a composition space or the scene item of
//   a composer item (vantor_scene_tree_child.h): false for anything else,
//   NullPointerException for null or an object without engine reference.
//   `this` is a composition space reached through its scene space part (the
//   generated opening's space receiver), under the scene call lock, the
//   lock the Kavren space's members take.
// - Draw layer and priority are stored unchecked and read back
//   zero-extended; without a scene item they read 0 and ignore writes.
// - Instances are the sub-composition item's: a script object over one
//   refers to it without owning it, and reaches it no more once it is
//   released (the item may pool it for a later creation) or deleted: it is
//   then invalid and releasing it does nothing. The release methods and
//   isValidInstance raise for an argument that is no composition, and then
//   do nothing.
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "vantor/bindings/scene/vantor_scene_item_part.h"
#include "vantor/bindings/scene/vantor_scene_tree_child.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_instant_evaluator.h"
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

using MirelGL::S3DScene;
using MirelGL::S3DSceneComposer;
using MirelGL::S3DSubCompositionSerializer;
using Composition = S3DSceneComposer::Composition;
using ItemCommon = S3DSceneComposer::ItemCommonSerializer;
using SpaceSerializer = S3DSceneComposer::SpaceSerializer;

namespace {

// The receiver's scene item (null without one); null after the
// receiver's exception too, which `common` then tells apart.
S3DScene::Item* ItemOf(const Resolved<ItemCommon>& common) { return common ? common->GetItem() : nullptr; }

using ThisSub = ThisItem<S3DSubCompositionSerializer>;

// Every script object over object (any holder of the bindings' kind) lets
// it go, under the engine's reference lock: the object then reads as
// gone to scripts while the engine keeps it.
void CutScriptReferences(MSystem::SObject* object) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  for (;;) {
    LReference* script = nullptr;
    for (MSystem::SReference* at = object->GetFirstReference(); at && !script; at = at->GetNext())
      script = dynamic_cast<LReference*>(at);
    if (!script) return;
    script->ReleaseReference();
  }
}

// Told by every sub-composition item scripts made instances on: a
// released instance (which the item may pool and hand out again) is cut
// from the script objects over it, through either of its parts. One
// object for the process, so an item never outlives it.
class ScriptInstanceCutter final : public S3DSubCompositionSerializer::InstanceHolder {
 public:
  void OnInstanceReleased(Composition* instance) override {
    if (!instance) return;
    CutScriptReferences(static_cast<S3DScene::Space*>(instance));
    CutScriptReferences(static_cast<S3DSceneComposer::ItemSerializer*>(instance));
  }
  void OnSubCompositionGone() override {}
};

ScriptInstanceCutter& Cutter() {
  static ScriptInstanceCutter cutter;
  return cutter;
}

// The receiver and the instance argument, both resolved; the instance
// must be a composition (through its scene space part, as compositions
// are handed out). An instance object that was released or whose instance
// was deleted reaches nothing: gone runs instead of use.
template <class F, class G>
void WithInstance(LContext& context, F&& use, G&& gone) {
  LNativeArguments arguments(context);
  ThisSub item = ResolveThisItem<S3DSubCompositionSerializer>(context, arguments);
  if (!item) return;
  std::shared_ptr<LReference> reference = ReferenceFrom(arguments.NextNativeObject());
  if (reference && !reference->GetTarget()) {
    gone();
    return;
  }
  S3DScene::Space* space = reference ? reference->GetObjectAs<S3DScene::Space>() : nullptr;
  auto* instance = space ? dynamic_cast<Composition*>(space) : nullptr;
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
  item->AddInstanceHolder(&Cutter());
  Composition::UserObject record;
  record.m_kind = Composition::UserObject::kindValue;
  record.m_value = LValue(arguments.NextObject());  // adopts the reference handed out
  Composition* instance = item->CreateInstance(&record);
  ReturnEngineObject(context, u"Quillon4.SceneComposition",
                     instance ? static_cast<S3DSceneComposer::ItemSerializer*>(instance) : nullptr);
}

void Quillon4_SceneSubComposition_releaseInstance(LContext& context) {
  WithInstance(
      context, [](S3DSubCompositionSerializer& item, Composition* instance) { item.ReleaseInstance(instance); },
      [] {});
}

void Quillon4_SceneSubComposition_delayReleaseInstance(LContext& context) {
  WithInstance(
      context, [](S3DSubCompositionSerializer& item, Composition* instance) { item.DelayReleaseInstance(instance); },
      [] {});
}

void Quillon4_SceneSubComposition_isValidInstance(LContext& context) {
  WithInstance(
      context,
      [&context](S3DSubCompositionSerializer& item, Composition* instance) {
        ReturnBoolean(context, item.IsValidInstance(instance));
      },
      [&context] { ReturnBoolean(context, false); });
}

}  // namespace Vantor::Binding
