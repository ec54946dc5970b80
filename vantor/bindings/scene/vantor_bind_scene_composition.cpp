// SceneComposition: playback of a composition (flags and the atomic pause
// count as the composition keeps them), preparing it for a scene and a
// device, removals at once or at the next frame, and the one script object
// a script keeps in it.
//
// Invariants:
// - Every argument object is resolved before the engine is called; a null
//   or wrong-kind one raises NullPointerException and nothing changes,
//   except the scene of initializeItems, which may be missing.
// - The composition keeps its user object as a counted script value; the
//   script gets the same object back, not a copy.
#include <cstring>

#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "vantor/bindings/scene/vantor_scene_user_object.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

using Composition = MirelGL::S3DSceneComposer::Composition;
using Space = MirelGL::S3DSceneComposer::SpaceSerializer;
using Item = MirelGL::S3DSceneComposer::ItemSerializer;

namespace {

// Spaces and compositions cast by their run-time class to their scene
// space part; the language's cast reaches the composer class from it.
template <class T>
Resolved<T> FromSpace(Resolved<MirelGL::S3DScene::Space>&& space) {
  Resolved<T> resolved;
  resolved.object = space ? dynamic_cast<T*>(space.object) : nullptr;
  if (resolved.object) resolved.reference = std::move(space.reference);
  return resolved;
}
Resolved<Composition> ResolveComposition(LNativeArguments& arguments) {
  Resolved<Composition> composition = FromSpace<Composition>(ResolveThis<MirelGL::S3DScene::Space>(arguments));
  // A space that is no composition (a missing receiver raised already).
  if (!composition && !arguments.m_context->except) ThrowNull(*arguments.m_context);
  return composition;
}

template <void (Composition::*Step)()>
void PlaybackStep(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Composition> composition = ResolveComposition(arguments);
  if (composition) (composition.object->*Step)();
}

template <bool (Composition::*Flag)() const>
void PlaybackFlag(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Composition> composition = ResolveComposition(arguments);
  if (composition) ReturnBoolean(context, (composition.object->*Flag)());
}

// The space and item pair of the two removals, both resolved first.
struct Pair {
  Resolved<Space> space;
  Resolved<Item> item;
};
bool NextPair(LContext& context, LNativeArguments& arguments, Pair& pair) {
  pair.space = FromSpace<Space>(ResolveArg<MirelGL::S3DScene::Space>(arguments));
  pair.item = ResolveArg<Item>(arguments);
  if (pair.space && pair.item) return true;
  ThrowNull(context);
  return false;
}

// The composition removes a named object whatever space it is given; a
// pair whose item is no child of its space (the space itself, an ancestor,
// another space's item) is no removal, and would otherwise delete it.
bool IsChildOf(Pair& pair) { return pair.space->IndexOfSubItem(pair.item.object) >= 0; }

}  // namespace

void Quillon4_SceneComposition_applySceneParameters(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Composition> composition = ResolveComposition(arguments);
  if (!composition) return;
  Resolved<MirelGL::S3DScene> scene = ResolveArg<MirelGL::S3DScene>(arguments);
  const uint8_t* data = arguments.NextPointer(int64_t(sizeof(MirelGL::S3DSceneComposer::CompositionInfo::ScreenSize)));
  if (!scene || !data) {
    ThrowNull(context);
    return;
  }
  MirelGL::S3DSceneComposer::CompositionInfo::ScreenSize size;
  std::memcpy(&size, data, sizeof size);
  composition->ApplySceneParameters(scene.object, size);
}

void Quillon4_SceneComposition_prepareToRender(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Composition> composition = ResolveComposition(arguments);
  if (!composition) return;
  Resolved<MirelGL::S3DRenderDevice> device = ResolveArg<MirelGL::S3DRenderDevice>(arguments);
  Resolved<MirelGL::S3DScene> scene = ResolveArg<MirelGL::S3DScene>(arguments);
  if (!device || !scene) {
    ThrowNull(context);
    return;
  }
  composition->PrepareToRenderScene(device.object, scene.object, intptr_t(arguments.NextInt32()));
}

// A missing or non-scene argument keeps the current scene.
void Quillon4_SceneComposition_initializeItems(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Composition> composition = ResolveComposition(arguments);
  if (!composition) return;
  Resolved<MirelGL::S3DScene> scene = ResolveArg<MirelGL::S3DScene>(arguments);
  composition->InitializeItems(scene.object);
}

void Quillon4_SceneComposition_playComposition(LContext& context) { PlaybackStep<&Composition::PlayComposition>(context); }
void Quillon4_SceneComposition_stopCompositoin(LContext& context) { PlaybackStep<&Composition::StopComposition>(context); }
void Quillon4_SceneComposition_pauseCompositoin(LContext& context) {
  PlaybackStep<&Composition::PauseComposition>(context);
}
void Quillon4_SceneComposition_finishComposition(LContext& context) {
  PlaybackStep<&Composition::FinishComposition>(context);
}

void Quillon4_SceneComposition_restartComposition(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Composition> composition = ResolveComposition(arguments);
  if (composition) composition->RestartComposition();
}

void Quillon4_SceneComposition_isPlayingComposition(LContext& context) {
  PlaybackFlag<&Composition::IsPlayingComposition>(context);
}
void Quillon4_SceneComposition_isPausedComposition(LContext& context) {
  PlaybackFlag<&Composition::IsPausedComposition>(context);
}
void Quillon4_SceneComposition_isCompositionFinished(LContext& context) {
  PlaybackFlag<&Composition::IsCompositionFinished>(context);
}
void Quillon4_SceneComposition_isEditMode(LContext& context) { PlaybackFlag<&Composition::IsEditMode>(context); }

void Quillon4_SceneComposition_getCurrentPlayingFrame(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Composition> composition = ResolveComposition(arguments);
  if (composition) ReturnDouble(context, composition->GetCurrentPlayingFrame());
}

void Quillon4_SceneComposition_postTimelineFrame(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Composition> composition = ResolveComposition(arguments);
  if (composition) composition->PostTimelineFrame(arguments.NextDouble());
}

// At once; the engine answers 0 for a removal.
void Quillon4_SceneComposition_removeSpaceChild(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Composition> composition = ResolveComposition(arguments);
  Pair pair;
  if (composition && NextPair(context, arguments, pair))
    ReturnBoolean(context, IsChildOf(pair) && composition->RemoveChild(pair.space.object, pair.item.object) == 0);
}

// Queued for the composition's next frame (a pair queued twice once); a
// pair that is no parent and child is not queued.
void Quillon4_SceneComposition_postDelayRemoveItem(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Composition> composition = ResolveComposition(arguments);
  Pair pair;
  if (composition && NextPair(context, arguments, pair) && IsChildOf(pair))
    composition->PostDelayRemoveItem(pair.space.object, pair.item.object);
}

void Quillon4_SceneComposition_getUserObject(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Composition> composition = ResolveComposition(arguments);
  if (!composition) return;
  LPtr<LObject> kept = composition->GetUserObject();
  LObject* object = kept.Ptr();
  if (!object) {
    ReturnNull(context);
    return;
  }
  LPtr<LObject>::AddRef(object);
  context.rval = LValue(object);
}

void Quillon4_SceneComposition_setUserObject(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Composition> composition = ResolveComposition(arguments);
  if (!composition) return;
  LPtr<LObject> object(arguments.NextObject());
  if (!object) {
    ThrowNull(context);
    return;
  }
  SetScriptUserObject(composition.object, object.Ptr());
}

}  // namespace Vantor::Binding
