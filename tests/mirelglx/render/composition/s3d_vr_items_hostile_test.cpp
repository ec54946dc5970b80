// The VR items under hostile use: head samples that are no rotation taken
// as the reset, sprites deleted by the messages of another sprite, the
// attached cursor when what holds it goes away, a hand removed by its own
// message, two hands on one sprite, a space reloaded and cameras removed
// under it, and panels and resets from a second thread. Engine objects
// are counted by the heap.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/s3d_camera_controllers.h"
#include "common/mirelglx/render/composition/s3d_vr_items.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/sprite/s3d_scene_item_sprite.h"
#include "mirelgl/vr_test_producer.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "system/s_thread.h"

namespace MirelGL {
namespace {

using composer_test::HeapBlocks;
using InputEvent = MGLVirtualInput::InputEvent;

S3DVRPose Pose(uint32_t flags, const S3DFloatMatrix& rotation, float x, float y, float z) {
  S3DVRPose pose;
  pose.flags = flags;
  pose.orientation = rotation;
  pose.position[0] = x;
  pose.position[1] = y;
  pose.position[2] = z;
  return pose;
}

bool Finite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// ---- HMD camera position: samples that are no rotation or no point ----

TEST(VRHMDHostile, AResetFromASampleThatIsNoRotationOrNoPointKeepsTheReferenceInForce) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    S3DVRPose sample;
  } cases[] = {
      {"zero rotation", Pose(3, S3DFloatMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0), 0, 0, 0)},
      {"flat rotation", Pose(3, S3DFloatMatrix(1, 0, 0, 0, 0, 0, 0, 0, 1), 0, 0, 0)},
      {"NaN rotation", Pose(3, S3DFloatMatrix(nan, 0, 0, 0, 1, 0, 0, 0, 1), 0, 0, 0)},
      {"infinite rotation", Pose(3, S3DFloatMatrix(inf, 0, 0, 0, 1, 0, 0, 0, 1), 0, 0, 0)},
      {"denormal rotation", Pose(3, S3DFloatMatrix(1e-40f, 0, 0, 0, 1e-40f, 0, 0, 0, 1e-40f), 0, 0, 0)},
      {"NaN position", Pose(3, S3DFloatMatrix(), nan, 0, 0)},
      {"infinite position", Pose(3, S3DFloatMatrix(), 0, -inf, 0)},
  };
  const uint32_t blocks = HeapBlocks();
  for (const Case& c : cases) {
    TestVRProducer producer;
    auto* camera = new S3DDynamicCamera;
    auto* hmd = new S3DCameraHMDPosition;
    ASSERT_GE(camera->AddController(hmd), 0);
    hmd->SetViewProducer(&producer);
    hmd->SetModeFlags(0);
    camera->SetCameraPosition(S3DVector{0, 0, 0});
    camera->SetCameraTarget(S3DVector{0, 0, 1});
    camera->SetCameraTop(S3DVector{0, -1, 0});
    producer.SetHeadPose(c.sample);
    camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    hmd->ResetOrientation();
    hmd->ResetPosition();
    // A sound sample afterwards: the camera follows it as without the reset.
    producer.SetHeadPose(Pose(3, S3DFloatMatrix(), 0, 0, 0.5f));
    camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    const S3DVector e = camera->GetLiveEye(), t = camera->GetLiveTarget();
    EXPECT_TRUE(Finite(e) && Finite(t)) << c.name;
    EXPECT_NEAR(e.z, 0.5, 1e-6) << c.name;
    EXPECT_NEAR((t - e).Length(), 1.0, 1e-6) << c.name;
    EXPECT_NEAR(t.z - e.z, 1.0, 1e-6) << c.name;
    EXPECT_TRUE(std::isfinite(hmd->GetOrigin().x) && std::isfinite(hmd->GetOrigin().y)) << c.name;
    delete static_cast<S3DScene::Camera*>(camera);
  }
  EXPECT_EQ(HeapBlocks(), blocks);
}

TEST(VRHMDHostile, ResetsAndReadsOnAnotherThreadWhileFramesRun) {
  const uint32_t blocks = HeapBlocks();
  {
    TestVRProducer producer;
    auto* camera = new S3DDynamicCamera;
    auto* hmd = new S3DCameraHMDPosition;
    ASSERT_GE(camera->AddController(hmd), 0);
    hmd->SetViewProducer(&producer);
    camera->SetCameraPosition(S3DVector{0, 0, 0});
    camera->SetCameraTarget(S3DVector{0, 0, 1});
    camera->SetCameraTop(S3DVector{0, -1, 0});
    std::atomic<bool> stop{false};
    std::thread other([&] {
      S3DVector e, t, u;
      while (!stop.load()) {
        hmd->ResetOrientation();
        hmd->ResetPosition();
        if (hmd->GetCameraVectors(e, t, u)) {
          EXPECT_TRUE(Finite(e) && Finite(t) && Finite(u));
        }
      }
    });
    for (int i = 0; i < 300; ++i) {
      const double r = i * 0.01;
      producer.SetHeadPose(Pose(3, S3DFloatMatrix(float(std::cos(r)), 0, float(std::sin(r)), 0, 1, 0,
                                                  float(-std::sin(r)), 0, float(std::cos(r))),
                                0.1f * float(i % 5), 1.6f, 0.2f));
      camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    }
    stop = true;
    other.join();
    EXPECT_TRUE(Finite(camera->GetLiveEye()) && Finite(camera->GetLiveTarget()));
    delete static_cast<S3DScene::Camera*>(camera);
  }
  EXPECT_EQ(HeapBlocks(), blocks);
}

}  // namespace
}  // namespace MirelGL
