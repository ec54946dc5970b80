// The lock a script call into a scene object takes, the same for both
// script layers (their natives and bindings of one scene class cannot
// disagree on it): the scene lock, the process-wide mutex a scene's update
// holds while it steps, so a call neither sees nor leaves a value half
// written. Taken before the call checks its receiver, so an object a frame
// deletes under the lock is found alive or not at all. Recursive on one
// thread: a call may enter the engine's own gate, which takes it again.
#pragma once
#include "system/s_scoped_locks.h"

namespace MirelGL {

class S3DSceneCallHold {
 public:
  S3DSceneCallHold() = default;
  S3DSceneCallHold(const S3DSceneCallHold&) = delete;
  S3DSceneCallHold& operator=(const S3DSceneCallHold&) = delete;

  // False when the system layer has no scene lock (nothing is held).
  bool Holds() const { return m_hold.Holds(); }
  // Gives the lock back before the scope ends (before a call raises in
  // its script); later calls do nothing.
  void Unlock() { m_hold.Unlock(); }

 private:
  MSystem::SSystemHold m_hold;
};

}  // namespace MirelGL
