// A path's points enter through a binary block (a script's record, a
// document's decoded text): a point with a NaN or infinite real is
// refused with the whole block, so nothing that follows the path is
// placed at NaN; every finite block is taken as it stands.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "common/mirelglx/render/composition/controllers/s3d_path_curve.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_path_curve_reals_test {

using Point = S3DPathCurve::Point;

class PathCurveRealsTest : public HeapBalancedTest {};

std::vector<Point> FourPoints() {
  std::vector<Point> points(4);
  for (int k = 0; k < 4; ++k) {
    points[k].vPosition = {float(k), 0, float(2 * k)};
    points[k].vControlIn = {float(k), 1, 0};
    points[k].vControlOut = {0, float(k), 1};
    points[k].fpWidthScale = points[k].fpHeightScale = points[k].fpLengthScale = 1.0f;
    points[k].fpRoll = 15.0f * k;
    points[k].rgbColor = 0xFF00FF00u;
    points[k].iMesh = k;
  }
  return points;
}

std::vector<uint8_t> BlockOf(const std::vector<Point>& points) {
  S3DPathCurve curve;
  curve.SetPoints(uint32_t(points.size()), points.data());
  std::vector<uint8_t> block(curve.GetVectorX(nullptr, 0));
  EXPECT_EQ(curve.GetVectorX(block.data(), uint32_t(block.size())), block.size());
  return block;
}

// The float fields of a point, by their offset in its 60-byte form.
const size_t kRealOffsets[] = {
    offsetof(Point, vPosition),    offsetof(Point, vPosition) + 4,  offsetof(Point, vPosition) + 8,
    offsetof(Point, vControlIn),   offsetof(Point, vControlIn) + 4, offsetof(Point, vControlIn) + 8,
    offsetof(Point, vControlOut),  offsetof(Point, vControlOut) + 4, offsetof(Point, vControlOut) + 8,
    offsetof(Point, fpWidthScale), offsetof(Point, fpHeightScale),  offsetof(Point, fpLengthScale),
    offsetof(Point, fpRoll)};

TEST_F(PathCurveRealsTest, ABlockWithANonFiniteRealAnywhereChangesNothing) {
  const std::vector<Point> held = FourPoints();
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::signaling_NaN(),
                       std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (uint32_t point : {0u, 3u}) {
    for (size_t offset : kRealOffsets) {
      for (float value : bad) {
        SCOPED_TRACE(testing::Message() << "point " << point << " offset " << offset << " value " << value);
        std::vector<uint8_t> block = BlockOf(held);
        std::memcpy(block.data() + S3DPathCurve::kBlockHeaderBytes + point * S3DPathCurve::kPointBytes + offset,
                    &value, 4);
        S3DPathCurve curve;
        curve.SetPoints(uint32_t(held.size()), held.data());
        EXPECT_EQ(curve.SetVectorX(block.data(), uint32_t(block.size())), 0u);
        ASSERT_EQ(curve.GetPointCount(), 4u);
        EXPECT_EQ(std::memcmp(curve.GetPoints(), held.data(), 4 * sizeof(Point)), 0);
        MSystem::SArray<Point> parsed;
        EXPECT_FALSE(S3DPathCurve::ParseBlock(block.data(), block.size(), parsed));
        EXPECT_EQ(parsed.GetLength(), 0u);
      }
    }
  }
}

TEST_F(PathCurveRealsTest, FiniteExtremesAndTheColourAndMeshWordsAreTakenAsTheyStand) {
  std::vector<Point> points = FourPoints();
  points[1].vPosition.x = std::numeric_limits<float>::max();
  points[2].fpRoll = -0.0f;
  points[3].vControlOut.z = std::numeric_limits<float>::denorm_min();
  // Words that are no reals: a colour and a mesh number whose bits read as
  // NaN floats are kept.
  points[0].rgbColor = 0x7FC00001u;
  points[0].iMesh = int32_t(0xFFC00000u);
  const std::vector<uint8_t> block = BlockOf(points);
  S3DPathCurve curve;
  EXPECT_EQ(curve.SetVectorX(block.data(), uint32_t(block.size())), block.size());
  ASSERT_EQ(curve.GetPointCount(), 4u);
  EXPECT_EQ(std::memcmp(curve.GetPoints(), points.data(), 4 * sizeof(Point)), 0);
}

}  // namespace s3d_path_curve_reals_test
}  // namespace MirelGL
