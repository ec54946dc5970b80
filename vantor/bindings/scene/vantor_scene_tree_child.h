// The child argument of the scene-tree bindings (Scene's addSceneItem and
// detachSceneItem, SceneSpace's addChild and removeChild): a composition
// space, or the scene item of a composer item.
//
// Invariants:
// - A null argument, or one whose native object is no engine reference,
//   raises NullPointerException; a reference whose engine object died, or
//   an object of any other kind, is no child (nothing happens, no raise).
// - Adding follows the tree's own rule: a space or item leaves the list
//   that held it before it joins the new one, and a space that would close
//   a loop is refused, so every object is listed by at most one space.
//   A loop through a sub-composition's instance (placed on its item, whose
//   transform it follows) is refused too: the instance's item, or a space
//   above it, never goes under the instance.
// - The reference share is kept for the call, so the child lives while it
//   is moved; the lists change under the scene lock (the one frames walk
//   them under and dying members take to leave them).
#pragma once
#include "common/mirelglx/render/s3d_scene.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

struct TreeChild {
  std::shared_ptr<LReference> reference;
  MirelGL::S3DScene::Space* space = nullptr;
  MirelGL::S3DScene::Item* item = nullptr;
};

// Reads the next argument into child; false after NullPointerException.
bool ReadTreeChild(LContext& context, LNativeArguments& arguments, TreeChild& child);

// Into or out of parent's lists: true when the child was added (removed);
// false for no child, a refused space or item, or one that was not there.
bool AddTreeChild(MirelGL::S3DScene::Space& parent, const TreeChild& child);
bool RemoveTreeChild(MirelGL::S3DScene::Space& parent, const TreeChild& child);

}  // namespace Vantor::Binding
