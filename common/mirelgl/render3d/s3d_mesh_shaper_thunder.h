// S3DMeshShaper::ThunderContext: the jagged polyline of a lightning bolt
// through a few key points.
//
// Between two key points a segment gets n = nearest(distance / joint length)
// points (1 to 16), each displaced across the segment by a slow wave offset
// (drifting from the previous towards the current pair, redrawn every wave
// length of travel) plus a fresh joint jitter. The noise is a linear
// congruential generator whose 32-bit seed the caller keeps:
//   seed = seed x 251 + 9685387 (mod 2^32), value = int32(seed) x A x 2^-31,
// a value in [-A, A).
//
// Invariants: points and parameters have the same length; every parameter
// lies in [0, key count], rising along the bolt; after an extension the last
// point's parameter is the key count. The key points after the first are
// never emitted themselves (the last point of a segment lies near its key).
// The context takes no lock; its owner rebuilds or extends it from one
// thread at a time.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "system/s_array.h"

namespace MirelGL {

struct S3DMeshShaper::ThunderParameter {
  double fpJointAmplitude;  // the largest per-point jitter
  double fpJointLength;     // distance between inserted points
  double fpWaveAmplitude;   // the largest wave offset
  double fpWaveLength;      // travel after which new wave offsets are drawn
};

struct S3DMeshShaper::ThunderContext {
  static constexpr uint32_t kMaxJoints = 16;  // points of one key segment

  MSystem::SArray<S4DFloatVector> points;  // (x, y, z, 0)
  MSystem::SArray<double> parameters;      // key segment index + fraction
  uint32_t nKeyCount = 0;
  S3DFloatVector vLastKey;
  double waveCurrent[2] = {0, 0};   // offsets the path drifts towards
  double wavePrevious[2] = {0, 0};  // offsets it drifts from
  double fpWaveDistance = 0;        // travel since the current pair was drawn

  // Contexts owned through an SObjectArray live on the default ZSL heap.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // One draw: advances seed, returns a value in [-amplitude, amplitude).
  static double Random(uint32_t& seed, double amplitude);

  // Empties the context and takes the first key point (parameter 0).
  void Start(uint32_t& seed, const S3DVector& point, const ThunderParameter& param);
  // Adds the segment from the last key point to point; nothing when the two
  // lie closer than 1e-7. On a context never started it starts.
  void Extend(uint32_t& seed, const S3DVector& point, const ThunderParameter& param);
  // Start with the first point and Extend with the others; no points (or a
  // null list) empties the context with key count 0.
  void Build(uint32_t& seed, const ThunderParameter& param, uint32_t countPoint, const S3DVector* pPoints);
  uint32_t GetKeyCount() const { return nKeyCount; }
  // Drops the points of the first key segment and renumbers the rest (the
  // trail of limited length).
  void DropFirstKey();
};

}  // namespace MirelGL
