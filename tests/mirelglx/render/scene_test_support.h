// Helpers of the scene tests: matrix and vector checks, a count of the
// engine heap's blocks, and a saving mapper attached for a test's scope.
#pragma once
#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "system/s_thread.h"
#include "zsl/zsl_heap.h"

namespace scene_test {

inline void ExpectNear(const MirelGL::S3DVector& a, const MirelGL::S3DVector& b, double tolerance = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

inline void ExpectNear(const MirelGL::S3DMatrix& a, const MirelGL::S3DMatrix& b, double tolerance = 1e-12) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << "row " << i << " column " << j;
}

// Rotation by angle about z.
inline MirelGL::S3DMatrix RotationZ(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return MirelGL::S3DMatrix(c, -s, 0, s, c, 0, 0, 0, 1);
}

inline uint32_t HeapBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// The stock pool keeps its threads (engine objects, with the blocks their
// first jobs made) parked between jobs, and a loaded machine may start
// another: let them go so that the count shows the scene's own blocks.
inline uint32_t HeapBlocksWithoutStockThreads() {
  MSystem::SThread::ReleaseStockThreads();
  return HeapBlocks();
}

// The saving mapper that items' saved forms name their objects through,
// attached for the scope of a test.
struct AttachedMapper {
  MirelGL::MGLObjectSavingMapper mapper;
  AttachedMapper() { mapper.Attach(); }
  ~AttachedMapper() { mapper.Detach(); }
};

}  // namespace scene_test
