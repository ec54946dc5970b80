// The cubic spline given indices and points a caller should not give:
// the last index, null arrays, repeated and unordered positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "common/mirelgl/s3d_cubic_spline.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace {

class CubicSplineAttackTest : public HeapBalancedTest {};

// The last 32-bit index has no count after it: setting it changes nothing
// (the count index + 1 wraps to 0 and the write landed past the storage).
TEST_F(CubicSplineAttackTest, TheLastIndexIsRefused) {
  for (uint32_t before : {0u, 3u}) {
    S3DCubicSpline s;
    for (uint32_t i = 0; i < before; ++i) s.AddSegment(1, 2, 3, 4, double(i));
    s.SetSegment(UINT32_MAX, 9, 9, 9, 9, 9);
    EXPECT_EQ(before, s.GetCount());
    EXPECT_EQ(nullptr, s.GetSegment(UINT32_MAX));
    if (before) { EXPECT_EQ(4.0, s.GetLastSegment()->d); }
  }
}

}  // namespace
}  // namespace MirelGL
