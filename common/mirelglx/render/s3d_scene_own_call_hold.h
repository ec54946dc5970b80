// The lock a script call into a scene itself takes, the same for both
// script layers: the scene's own lock (a scene sprite's sync lock, the
// scene lock for a plain scene), then the scene call lock. The order is the
// frame's: a scene sprite prepares and draws under its own lock, and the
// members its step deletes take the scene lock inside it; the scene
// sprite's setters take its own lock too. A call that took the scene call
// lock first and then the sprite's would wait on a frame waiting on it.
#pragma once
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_call_hold.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

class S3DSceneOwnCallHold {
 public:
  // A null scene takes the scene call lock only.
  explicit S3DSceneOwnCallHold(S3DScene* scene) : m_own(scene) {}
  S3DSceneOwnCallHold(const S3DSceneOwnCallHold&) = delete;
  S3DSceneOwnCallHold& operator=(const S3DSceneOwnCallHold&) = delete;

  // Whether the scene's own lock is held (false for a null scene or a
  // failed wait); the scene call lock is held as S3DSceneCallHold holds.
  bool HoldsOwn() const { return m_own.Holds(); }
  bool Holds() const { return m_call.Holds(); }

 private:
  // Members in taking order: the own lock is made first and ends last.
  MSystem::SObjectLockHold<S3DScene> m_own;
  S3DSceneCallHold m_call;
};

}  // namespace MirelGL
