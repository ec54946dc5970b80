// SceneComposition: playback of a composition (flags and the atomic pause
// count as the composition keeps them), preparing it for a scene and a
// device, removals at once or at the next frame, and the one script object
// a script keeps in it.
//
// Invariants:
// - Every argument object is resolved before the engine is called; a null
//   or wrong-kind one raises NullPointerException and nothing changes,
//   except the scene of initializeItems, which may be missing.
// - A removal takes a space of this composition (or the composition) and
//   an item listed under it; any other pair, another composition's among
//   them, changes nothing.
// - The composition keeps its user object as a counted script value; the
//   script gets the same object back, not a copy.
// - `this` is a composition reached through its scene space part (the
//   generated opening's space receiver): another space is no receiver.
// - Locks: the flags, the frame post, the removals and the user object
//   run under the scene call lock, as the Kavren composition's members do.
//   The calls given a scene (apply, prepare, initialize) take that scene's
//   own lock and then the scene call lock (MirelGL::S3DSceneOwnCallHold):
//   a scene sprite's setters, which they reach, take the sprite's lock, and
//   its frame holds that lock while its members take the scene lock. The
//   playback steps take no lock of the binding's, as before: their
//   messages reach the items, which take what they need.
#include <cstring>
#include <optional>

#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_own_call_hold.h"
#include "vantor/bindings/scene/vantor_scene_user_object.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

#include "openings/quillon4_SceneComposition.h"

namespace Vantor::Binding::SceneCompositionBody {

using Space = MirelGL::S3DSceneComposer::SpaceSerializer;
using Item = MirelGL::S3DSceneComposer::ItemSerializer;
using ScreenSize = MirelGL::S3DSceneComposer::CompositionInfo::ScreenSize;

static_assert(sizeof(ScreenSize) == 8, "the screen size crosses as two ints");

namespace {

// The space and item pair of the two removals, both resolved first; the
// space through its scene space part, as spaces are handed to scripts
// (no generated read reaches it so).
struct Pair {
  Resolved<Space> space;
  Resolved<Item> item;
};
bool NextPair(LContext& context, LNativeArguments& arguments, Pair& pair) {
  Resolved<MirelGL::S3DScene::Space> space = ResolveArg<MirelGL::S3DScene::Space>(arguments);
  pair.space.object = space ? dynamic_cast<Space*>(space.object) : nullptr;
  if (pair.space.object) pair.space.reference = std::move(space.reference);
  pair.item = ResolveArg<Item>(arguments);
  if (pair.space && pair.item) return true;
  ThrowNull(context);
  return false;
}

// The composition removes a named object whatever space it is given; a
// pair whose item is no child of its space (the space itself, an ancestor,
// another space's item) is no removal, and would otherwise delete it. So
// is a pair of another composition's tree, whose names would keep it.
bool IsChildOf(Self& composition, Pair& pair) {
  Space* own = &composition;
  if (pair.space.object != own && pair.space->GetComposition() != own) return false;
  return pair.space->IndexOfSubItem(pair.item.object) >= 0;
}

}  // namespace

// The calls given a scene read it themselves (hand): each round of the
// scene's hold resolves the scene argument at its word and checks the
// receiver again, under the scene call lock, so a scene or composition
// deleted on another thread before the locks is found alive or not at all.
namespace {

MirelGL::S3DScene* SceneUnderCallLock(LNativeArguments& arguments, int32_t word, const Resolved<Self>& composition,
                                      Resolved<MirelGL::S3DScene>& scene) {
  arguments.m_next = word;
  scene = ResolveArg<MirelGL::S3DScene>(arguments);
  if (!composition.reference || !composition.reference->GetTarget()) scene = {};
  return scene.object;
}

}  // namespace

void applySceneParameters(LContext& context, const Resolved<Self>& composition, LNativeArguments& arguments) {
  // The size first: a short one raises before the scene is touched.
  arguments.m_next = 2;
  const uint8_t* data = arguments.NextPointer(int64_t(sizeof(ScreenSize)));
  if (!data) return ThrowNull(context);
  ScreenSize size;
  std::memcpy(&size, data, sizeof size);
  Resolved<MirelGL::S3DScene> scene;
  const MirelGL::S3DSceneOwnCallHold lock([&] { return SceneUnderCallLock(arguments, 1, composition, scene); });
  if (!scene) return ThrowNull(context);
  composition->ApplySceneParameters(scene.object, size);
}

void prepareToRender(LContext& context, const Resolved<Self>& composition, LNativeArguments& arguments) {
  const Resolved<MirelGL::S3DRenderDevice> device = ResolveArg<MirelGL::S3DRenderDevice>(arguments);
  if (!device) return ThrowNull(context);
  arguments.m_next = 3;
  const int32_t argument = arguments.NextInt32();
  Resolved<MirelGL::S3DScene> scene;
  const MirelGL::S3DSceneOwnCallHold lock([&] { return SceneUnderCallLock(arguments, 2, composition, scene); });
  if (!scene) return ThrowNull(context);
  composition->PrepareToRenderScene(device.object, scene.object, intptr_t(argument));
}

// A missing or non-scene argument keeps the current scene (and takes no
// scene's lock).
void initializeItems(LContext&, const Resolved<Self>& composition, LNativeArguments& arguments) {
  if (!ResolveArg<MirelGL::S3DScene>(arguments)) return composition->InitializeItems(nullptr);
  Resolved<MirelGL::S3DScene> scene;
  const MirelGL::S3DSceneOwnCallHold lock([&] { return SceneUnderCallLock(arguments, 1, composition, scene); });
  // Gone before the locks: as if none was given (the receiver too).
  if (composition.reference && composition.reference->GetTarget()) composition->InitializeItems(scene.object);
}

void playComposition(LContext&, Self& composition) { composition.PlayComposition(); }
void stopCompositoin(LContext&, Self& composition) { composition.StopComposition(); }
void restartComposition(LContext&, Self& composition) { composition.RestartComposition(); }
void pauseCompositoin(LContext&, Self& composition) { composition.PauseComposition(); }
void finishComposition(LContext&, Self& composition) { composition.FinishComposition(); }

bool isPlayingComposition(LContext&, Self& composition) { return composition.IsPlayingComposition(); }
bool isPausedComposition(LContext&, Self& composition) { return composition.IsPausedComposition(); }
bool isCompositionFinished(LContext&, Self& composition) { return composition.IsCompositionFinished(); }
bool isEditMode(LContext&, Self& composition) { return composition.IsEditMode(); }

double getCurrentPlayingFrame(LContext&, Self& composition) { return composition.GetCurrentPlayingFrame(); }

void postTimelineFrame(LContext&, Self& composition, double frame) { composition.PostTimelineFrame(frame); }

// At once; the engine answers 0 for a removal.
void removeSpaceChild(LContext& context, Self& composition, LNativeArguments& arguments) {
  Pair pair;
  if (!NextPair(context, arguments, pair)) return;
  ReturnBoolean(context,
                IsChildOf(composition, pair) && composition.RemoveChild(pair.space.object, pair.item.object) == 0);
}

// Queued for the composition's next frame (a pair queued twice once); a
// pair that is no parent and child is not queued.
void postDelayRemoveItem(LContext& context, Self& composition, LNativeArguments& arguments) {
  Pair pair;
  if (NextPair(context, arguments, pair) && IsChildOf(composition, pair))
    composition.PostDelayRemoveItem(pair.space.object, pair.item.object);
}

void getUserObject(LContext& context, Self& composition) {
  LPtr<LObject> kept = composition.GetUserObject();
  LObject* object = kept.Ptr();
  if (!object) {
    ReturnNull(context);
    return;
  }
  LPtr<LObject>::AddRef(object);
  context.rval = LValue(object);
}

// Any script object (no generated read takes one); null raises.
void setUserObject(LContext& context, Self& composition, LNativeArguments& arguments) {
  LPtr<LObject> object(arguments.NextObject());
  if (!object) {
    ThrowNull(context);
    return;
  }
  SetScriptUserObject(&composition, object.Ptr());
}

}  // namespace Vantor::Binding::SceneCompositionBody
