// Helpers of the baking tests: a collider standing for a plane that writes
// fixed surface attributes into its hits, an image that counts its locks,
// a recording progress listener and the bakes' test hook for a scope.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_bake.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "support/heap_balance.h"
#include "system/s_system.h"
#include "system/s_thread.h"

namespace MirelGL {
namespace BakeTest {

// The plane z = planeZ, crossed by segments that pass it within the
// record's distance (or every segment, with everywhere). A hit carries the
// fields below; the record names no triangle, so it keeps them.
class PlaneCollider : public S3DCollider {
 public:
  struct Call {
    S3DVector start, end;
    float radius;
    float distance;  // the record's nearest distance on entry
  };
  bool GetBoundingSphere(S3DVector&, double&) override { return false; }
  bool IsTouchingSphere(const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  bool IsHitAgainstSphere(const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  bool IsSegmentCrossing(const S3DVector& start, const S3DVector& end, float radius,
                         S3DColliderHitInfo& info) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (record) calls.push_back(Call{start, end, radius, info.fpDistance});
      ++count;
    }
    if (sleepMs) MSystem::SleepMilliSec(uint32_t(sleepMs));
    if (hitWhen && !hitWhen(start, end)) return false;
    const S3DVector d{end.x - start.x, end.y - start.y, end.z - start.z};
    const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    double t = 0.0;
    if (!everywhere) {
      if (d.z == 0.0) return false;
      t = (planeZ - start.z) / d.z;
      if (t < 0.0 || t > 1.0 || t * length > info.fpDistance) return false;
    }
    info.fpDistance = float(t * length);
    info.ptHit = S3DFloatVector{float(start.x + t * d.x), float(start.y + t * d.y), float(start.z + t * d.z)};
    info.vNormal = normal;
    info.rgbVertexColor = mul;
    info.rgbVertexColor2 = add;
    info.pMaterial = material;
    info.sample = sample;
    if (colourOfStart) info.sample.rgbMain = colourOfStart(start);
    return true;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return count;
  }

  double planeZ = 0.0;
  bool everywhere = false;
  S3DFloatVector normal{0.0f, 0.0f, 1.0f};
  uint32_t mul = 0xFFFFFFFFu;
  uint32_t add = 0;
  S3DMaterial* material = nullptr;
  S3DMaterialSample sample;
  std::function<bool(const S3DVector&, const S3DVector&)> hitWhen;
  std::function<uint32_t(const S3DVector&)> colourOfStart;
  int sleepMs = 0;
  bool record = false;
  std::vector<Call> calls;
  size_t count = 0;

 private:
  std::mutex m_mutex;
};

// An image whose locks and unlocks are counted.
class CountingImage : public MGLImage {
 public:
  void* LockBuffer(MGLImageInfo* info, int32_t mode, const MGLImageRect* rect) override {
    void* p = MGLImage::LockBuffer(info, mode, rect);
    if (p) ++locks;
    return p;
  }
  int32_t UnlockBuffer(int32_t mode) override {
    ++unlocks;
    return MGLImage::UnlockBuffer(mode);
  }
  int locks = 0;
  int unlocks = 0;
};

class RecordingListener : public S3DBakeProgressListener {
 public:
  bool OnBakeProgress(uint64_t done, uint64_t total) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    calls.push_back({done, total});
    return answer;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return calls.size();
  }
  bool answer = true;
  std::vector<std::pair<uint64_t, uint64_t>> calls;

 private:
  std::mutex m_mutex;
};

// The bakes run on this many threads from this seed while in scope.
class FixedBake {
 public:
  FixedBake(uint32_t threads, uint32_t seed) { s3dSetBakeTestHook(threads, seed); }
  ~FixedBake() { s3dSetBakeTestHook(0, 1); }
  FixedBake(const FixedBake&) = delete;
  FixedBake& operator=(const FixedBake&) = delete;
};

// A fresh model per test with the engine heap balanced around it. Parked
// stock threads keep their blocks: none are parked at either end.
class BakeModelTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    MSystem::SThread::ReleaseStockThreads();
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    MSystem::SThread::ReleaseStockThreads();
    HeapBalancedTest::TearDown();
  }

  S3DModelBuffer* model = nullptr;
};

}  // namespace BakeTest
}  // namespace MirelGL
