// SceneSubComposition: a sub-composition item's dynamic instances.
//
// Invariants:
// - Instances are the sub-composition item's: a script object over one
//   refers to it without owning it, and reaches it no more once it is
//   released (the item may pool it for a later creation) or deleted: it is
//   then invalid and releasing it does nothing. The release methods and
//   isValidInstance raise for an argument that is no composition, and then
//   do nothing.
// - No method takes the scene call lock (the opening takes none), as
//   before: the item is an instancing item, whose list a script may hold
//   across calls, and the scene's step takes the scene lock before it.
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "vantor/vantor_instant_evaluator.h"

#include "openings/quillon4_SceneSubComposition.h"

namespace Vantor::Binding::SceneSubCompositionBody {

using MirelGL::S3DScene;
using MirelGL::S3DSceneComposer;
using Composition = S3DSceneComposer::Composition;

namespace {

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
class ScriptInstanceCutter final : public Self::InstanceHolder {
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

// The instance argument, which must be a composition (through its scene
// space part, as compositions are handed out). An instance object that was
// released or whose instance was deleted reaches nothing: gone runs
// instead of use.
template <class F, class G>
void WithInstance(LContext& context, LNativeArguments& arguments, F&& use, G&& gone) {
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
  use(instance);
}

}  // namespace

// Reads its own argument: any object, or null, reaching the instance as a
// script value. The instance is handed out without ownership.
void createInstance(LContext& context, Self& item, LNativeArguments& arguments) {
  item.AddInstanceHolder(&Cutter());
  Composition::UserObject record;
  record.m_kind = Composition::UserObject::kindValue;
  record.m_value = LValue(arguments.NextObject());  // adopts the reference handed out
  Composition* instance = item.CreateInstance(&record);
  ReturnEngineObject(context, u"Quillon4.SceneComposition",
                     instance ? static_cast<S3DSceneComposer::ItemSerializer*>(instance) : nullptr);
}

// The three below read their own argument: a released instance's object
// (no target) is told apart from an object that is no composition.
void releaseInstance(LContext& context, Self& item, LNativeArguments& arguments) {
  WithInstance(
      context, arguments, [&](Composition* instance) { item.ReleaseInstance(instance); }, [] {});
}

void delayReleaseInstance(LContext& context, Self& item, LNativeArguments& arguments) {
  WithInstance(
      context, arguments, [&](Composition* instance) { item.DelayReleaseInstance(instance); }, [] {});
}

void isValidInstance(LContext& context, Self& item, LNativeArguments& arguments) {
  WithInstance(
      context, arguments, [&](Composition* instance) { ReturnBoolean(context, item.IsValidInstance(instance)); },
      [&context] { ReturnBoolean(context, false); });
}

}  // namespace Vantor::Binding::SceneSubCompositionBody

namespace Vantor::Binding {

void Quillon4_SceneSubComposition_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThisItem<MirelGL::S3DSubCompositionSerializer>(arguments);
}

}  // namespace Vantor::Binding
