// The lock a script call into a scene itself takes, the same for both
// script layers: the scene's own lock (a scene sprite's sync lock, the
// scene lock for a plain scene), then the scene call lock. The order is the
// frame's: a scene sprite prepares and draws under its own lock, and the
// members its step deletes take the scene lock inside it; the scene
// sprite's setters take its own lock too. A call that took the scene call
// lock first and then waited for the sprite's would wait on a frame waiting
// on it.
//
// The resolving form finds its scene under the scene call lock (a scene
// its owner deletes under that lock is found alive or not at all) and then
// only tries the scene's own lock there, which waits for nobody; when the
// own lock is busy it lets the call lock go, lets other threads run and
// starts again, so the frame holding the own lock gets the call lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <type_traits>

#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_call_hold.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

class S3DSceneOwnCallHold {
 public:
  // A scene the caller already holds alive; a null scene takes the scene
  // call lock only.
  explicit S3DSceneOwnCallHold(S3DScene* scene) {
    m_own.emplace(scene);
    m_call.emplace();
  }
  // resolve() answers the scene (null: none), and is called again on every
  // round, each time under the scene call lock. With no scene the scene
  // call lock alone is held.
  template <class Resolve>
    requires std::is_invocable_v<Resolve&>
  explicit S3DSceneOwnCallHold(Resolve&& resolve) {
    for (;;) {
      m_call.emplace();
      S3DScene* scene = resolve();
      if (!scene) return;
      m_own.emplace(scene, 0);
      if (m_own->Holds()) return;
      m_own.reset();
      m_call.reset();
      ++RetryCount();
      std::this_thread::yield();
    }
  }
  ~S3DSceneOwnCallHold() {
    m_call.reset();
    m_own.reset();
  }
  S3DSceneOwnCallHold(const S3DSceneOwnCallHold&) = delete;
  S3DSceneOwnCallHold& operator=(const S3DSceneOwnCallHold&) = delete;

  // Whether the scene's own lock is held (false for a null scene or a
  // failed wait); the scene call lock is held as S3DSceneCallHold holds.
  bool HoldsOwn() const { return m_own && m_own->Holds(); }
  bool Holds() const { return m_call && m_call->Holds(); }

  // Rounds the resolving form started again because the own lock was busy
  // (all threads; for tests).
  static int64_t Retries() { return RetryCount().load(); }

 private:
  static std::atomic<int64_t>& RetryCount() {
    static std::atomic<int64_t> count{0};
    return count;
  }
  std::optional<MSystem::SObjectLockHold<S3DScene>> m_own;
  std::optional<S3DSceneCallHold> m_call;
};

}  // namespace MirelGL
