// The look-ups that every serializer and controller answers through its
// composition: composer, manager, scene, editor and objects by path.
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"

namespace MirelGL {

using ItemSerializer = S3DSceneComposer::ItemSerializer;
using Controller = S3DSceneComposer::Controller;
using Composition = S3DSceneComposer::Composition;

namespace {

// Answers look-ups by passing them up to the owning composition, with null when a link on the way
// is missing. Items reach it by casting what GetComposition returns; controllers ask their owner
// for the composer and manager, but go to the composition itself for paths.
Composition* CompositionOf(S3DSceneComposer::SpaceSerializer* space) { return dynamic_cast<Composition*>(space); }

}  // namespace

S3DSceneComposer* ItemSerializer::GetComposer() {
  Composition* c = CompositionOf(GetComposition());
  // An object that is its own composition stops here with null, as forwarding would only ask the
  // same object again.
  return c && c != this ? c->GetComposer() : nullptr;
}

S3DCompositionManager* ItemSerializer::GetCompositionManager() {
  // Going through GetComposer brings its guard along.
  S3DSceneComposer* composer = GetComposer();
  return composer ? composer->GetCompositionManager() : nullptr;
}

S3DScene* ItemSerializer::GetCompositionScene() {
  Composition* c = CompositionOf(GetComposition());
  return c && c != this ? c->GetScene() : nullptr;
}

S3DCompositionEditorInterface* ItemSerializer::GetCompositionEditor() {
  Composition* c = CompositionOf(GetComposition());
  return c && c != this ? c->GetCompositionEditor() : nullptr;
}

S3DSceneComposer* Controller::GetComposer() { return m_pOwner ? m_pOwner->GetComposer() : nullptr; }

S3DCompositionManager* Controller::GetCompositionManager() {
  return m_pOwner ? m_pOwner->GetCompositionManager() : nullptr;
}

ItemSerializer* Controller::FindItemByPath(const char16_t* path) {
  Composition* c = CompositionOf(GetComposition());
  return c ? c->FindItemByPath(path) : nullptr;
}

S3DSceneComposer::SpaceSerializer* Controller::FindSpaceByPath(const char16_t* path) {
  // An item found at the path that is not a space gives null, just like a path that finds nothing.
  return dynamic_cast<S3DSceneComposer::SpaceSerializer*>(FindItemByPath(path));
}

}  // namespace MirelGL
