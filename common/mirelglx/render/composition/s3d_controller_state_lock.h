// S3DControllerStateLock: holds, for a scope, the lock of the serializer
// that owns a controller: the lock every dispatch of the serializer's
// controller list holds (the timer step, frame updates, render events,
// mesh and instance draws, notifications).
//
// Rules that hold throughout:
// - A setter that replaces state its controller's dispatched calls read
//   (curves, key tables and lists, image, model and space references)
//   takes this lock first, so it waits for a running step and the step
//   never sees the state half replaced or freed.
// - Without an owner there is no step to wait for: nothing is held.
// - The owner is read again once its lock is held: a controller moved to
//   another serializer meanwhile is held by the new one's lock.
// - The lock is recursive: a setter that a step calls on its own thread
//   (sequencers applying values, scripts run by the step) goes on at once.
#pragma once
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"

namespace MirelGL {

class S3DControllerStateLock {
 public:
  explicit S3DControllerStateLock(const S3DSceneComposer::Controller* controller) {
    for (;;) {
      S3DSceneComposer::ItemSerializer* owner = controller ? controller->GetOwnerSerializer() : nullptr;
      if (!owner) return;
      owner->Lock();
      if (controller->GetOwnerSerializer() == owner) {
        m_owner = owner;
        return;
      }
      owner->Unlock();
    }
  }
  ~S3DControllerStateLock() {
    if (m_owner) m_owner->Unlock();
  }
  S3DControllerStateLock(const S3DControllerStateLock&) = delete;
  S3DControllerStateLock& operator=(const S3DControllerStateLock&) = delete;

 private:
  S3DSceneComposer::ItemSerializer* m_owner = nullptr;
};

}  // namespace MirelGL
