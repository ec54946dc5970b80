// The path curve: its block and text forms, the lazy re-encoding, the
// generic byte access, hostile blocks, and the float Bezier helpers with
// their segment search.
#include "common/mirelglx/render/composition/controllers/s3d_path_curve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "system/s_text_encoding.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_path_curve_test {

using Point = S3DPathCurve::Point;

Point MakePoint(float base) {
  Point p{};
  p.vPosition = {base, base + 1, base + 2};
  p.vControlIn = {base - 1, base, base + 1};
  p.vControlOut = {base + 1, base + 2, base + 3};
  p.fpWidthScale = 1;
  p.fpHeightScale = 2;
  p.fpLengthScale = 3;
  p.fpRoll = 45;
  p.rgbColor = 0xFF102030;
  p.iMesh = 1;
  return p;
}

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// A block of the given points with its header as the encoder writes it;
// count and length may be overridden.
std::vector<uint8_t> Block(const std::vector<Point>& points, int64_t count = -1, int64_t length = -1) {
  std::vector<uint8_t> b(32 + points.size() * 60, 0);
  const uint32_t n = count < 0 ? static_cast<uint32_t>(points.size()) : static_cast<uint32_t>(count);
  Put(b, 0, 0x300);
  Put(b, 8, length < 0 ? n * 60 + 16 : static_cast<uint32_t>(length));
  Put(b, 16, n);
  if (!points.empty()) std::memcpy(b.data() + 32, points.data(), points.size() * 60);
  return b;
}

std::u16string Text(const std::vector<uint8_t>& b) {
  MSystem::SString text;
  MSystem::EncodeBase64(text, b.data(), static_cast<uint32_t>(b.size()));
  return text.GetString();
}

std::vector<uint8_t> Decode(const char16_t* text) {
  MSystem::SArray<unsigned char> bytes;
  EXPECT_EQ(MSystem::DecodeBase64(bytes, text), 0);
  return std::vector<uint8_t>(bytes.GetData(), bytes.GetData() + bytes.GetLength());
}

bool SamePoint(const Point& a, const Point& b) { return std::memcmp(&a, &b, sizeof(Point)) == 0; }

class PathCurveTest : public HeapBalancedTest {};

TEST_F(PathCurveTest, TextsOfValidAndInvalidBlocks) {
  const Point p0 = MakePoint(1), p1 = MakePoint(10);
  std::vector<uint8_t> one = Block({p0});
  ASSERT_EQ(one.size(), 92u);
  std::vector<uint8_t> cut(one.begin(), one.end() - 1);
  std::vector<uint8_t> foreign = one;
  Put(foreign, 0, 0x301);
  // The length field is not read: 999 and 0 are both accepted.
  const std::vector<uint8_t> oddLength = Block({p0, p1}, -1, 999), zeroLength = Block({p0, p1}, -1, 0);
  // A count the bytes do not hold, and one whose 32-bit count x 60 + 32
  // wraps to a small number (0x4444445 x 60 = 2^32 + 44).
  const std::vector<uint8_t> overCount = Block({p0, p1}, 3), wrapCount = Block({p0, p1}, 0x4444445),
                             hugeCount = Block({p0, p1}, 0xFFFFFFFF);
  const struct {
    const char* name;
    std::u16string text;
    uint32_t points;
  } cases[] = {
      {"one point, 92 bytes", Text(one), 1},
      {"91 bytes", Text(cut), 0},
      {"other magic", Text(foreign), 0},
      {"length 999", Text(oddLength), 2},
      {"length 0", Text(zeroLength), 2},
      {"count 3 in 2 points", Text(overCount), 0},
      {"count wrapping 32 bits", Text(wrapCount), 0},
      {"count 2^32 - 1", Text(hugeCount), 0},
      {"not Base64", u"@@@@####", 0},
      {"empty", u"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S3DPathCurve curve;
    curve.SetText(c.text.c_str());
    EXPECT_EQ(curve.GetPointCount(), c.points);
    // The text is kept as given, whatever it held.
    EXPECT_EQ(std::u16string(curve.GetText()), c.text);
    EXPECT_FALSE(curve.IsModified());
    MSystem::SArray<Point> parsed;
    EXPECT_EQ(S3DPathCurve::ParseText(c.text.c_str(), parsed), c.points != 0);
    EXPECT_EQ(parsed.GetLength(), c.points);
    if (c.points) {
      EXPECT_TRUE(SamePoint(*curve.GetPoint(0), p0));
      EXPECT_TRUE(SamePoint(parsed[0], p0));
    }
  }
  S3DPathCurve curve;
  curve.SetText(nullptr);
  EXPECT_EQ(curve.GetPointCount(), 0u);
}

TEST_F(PathCurveTest, PointsEncodeToTheirBlockAndBackLazily) {
  const Point pts[3] = {MakePoint(0), MakePoint(5), MakePoint(9)};
  S3DPathCurve curve;
  curve.SetPoints(2, pts);
  EXPECT_EQ(Decode(curve.GetText()), Block({pts[0], pts[1]}));
  EXPECT_EQ(curve.GetBinarySize(), 2u * 60 + 16);
  const std::u16string before = curve.GetText();
  curve.InsertPoint(1, pts[2]);
  curve.MarkModified();
  // The text changes at the next read only.
  EXPECT_EQ(std::u16string(curve.GetText()), before);
  const std::u16string after = curve.GetString();
  EXPECT_NE(after, before);
  EXPECT_FALSE(curve.IsModified());
  EXPECT_EQ(Decode(after.c_str()), Block({pts[0], pts[2], pts[1]}));
  // Back through the text.
  S3DPathCurve copy;
  copy.SetString(after.c_str());
  ASSERT_EQ(copy.GetPointCount(), 3u);
  EXPECT_TRUE(SamePoint(*copy.GetPoint(1), pts[2]));
  // Editors without MarkModified leave the text alone.
  curve.RemovePoint(0);
  EXPECT_EQ(std::u16string(curve.GetString()), after);
}

TEST_F(PathCurveTest, PointEditorsIgnoreIndicesPastTheCount) {
  const Point a = MakePoint(1), b = MakePoint(2), c = MakePoint(3);
  S3DPathCurve curve;
  curve.SetPointData(1, &a);
  EXPECT_FALSE(curve.IsModified());
  EXPECT_EQ(curve.GetPoint(1), nullptr);
  curve.SetPoint(5, b);
  curve.RemovePoint(5);
  EXPECT_EQ(curve.GetPointCount(), 1u);
  curve.InsertPoint(99, b);  // clamped: appended
  curve.InsertPoint(0, c);
  ASSERT_EQ(curve.GetPointCount(), 3u);
  EXPECT_TRUE(SamePoint(*curve.GetPoint(0), c));
  EXPECT_TRUE(SamePoint(*curve.GetPoint(1), a));
  EXPECT_TRUE(SamePoint(*curve.GetPoint(2), b));
  curve.SetPoint(1, c);
  EXPECT_TRUE(SamePoint(*curve.GetPoint(1), c));
  // Copying a curve's own points into itself.
  curve.SetPointData(2, curve.GetPoints() + 1);
  ASSERT_EQ(curve.GetPointCount(), 2u);
  EXPECT_TRUE(SamePoint(*curve.GetPoint(0), c));
  EXPECT_TRUE(SamePoint(*curve.GetPoint(1), b));
}

TEST_F(PathCurveTest, ByteAccessGivesSizesHeadersAndWholeBlocks) {
  const Point pts[2] = {MakePoint(0), MakePoint(4)};
  S3DPathCurve curve;
  curve.SetPoints(2, pts);
  const uint32_t full = 2 * 60 + 32;
  EXPECT_EQ(curve.GetVectorX(nullptr, 0), full);
  uint8_t header[16];
  EXPECT_EQ(curve.GetVectorX(header, 16), 16u);
  const std::vector<uint8_t> want = Block({pts[0], pts[1]});
  EXPECT_EQ(std::memcmp(header, want.data(), 16), 0);
  // The header's length is the full size minus 16.
  EXPECT_EQ(header[8] | header[9] << 8, full - 16);
  std::vector<uint8_t> whole(full);
  EXPECT_EQ(curve.GetVectorX(whole.data(), full), full);
  EXPECT_EQ(whole, want);
  for (uint32_t size : {0u, 15u, 17u, full - 1, full + 1}) EXPECT_EQ(curve.GetVectorX(whole.data(), size), 0u);
  // WriteBinary alone: {count, 0, 0, 0} and the points.
  std::vector<uint8_t> binary(curve.GetBinarySize());
  EXPECT_EQ(curve.WriteBinary(binary.data()), 2u * 60 + 16);
  EXPECT_EQ(std::vector<uint8_t>(binary.begin(), binary.end()), std::vector<uint8_t>(want.begin() + 16, want.end()));
}

TEST_F(PathCurveTest, SetVectorXTakesValidBlocksOnly) {
  const Point pts[2] = {MakePoint(0), MakePoint(4)};
  S3DPathCurve curve;
  curve.SetPoints(1, pts);
  const std::u16string text = curve.GetText();
  std::vector<uint8_t> foreign = Block({pts[0], pts[1]});
  Put(foreign, 0, 0x200);
  const std::vector<uint8_t> good = Block({pts[0], pts[1]}), wrap = Block({pts[0], pts[1]}, 0x4444445);
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
    uint32_t size;
  } refused[] = {{"other magic", foreign, static_cast<uint32_t>(foreign.size())},
                 {"short", good, static_cast<uint32_t>(good.size()) - 1},
                 {"header only", good, 16},
                 {"count wrapping 32 bits", wrap, static_cast<uint32_t>(wrap.size())}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(curve.SetVectorX(c.bytes.data(), c.size), 0u);
    EXPECT_EQ(curve.GetPointCount(), 1u);
    EXPECT_EQ(std::u16string(curve.GetText()), text);
  }
  EXPECT_EQ(curve.SetVectorX(nullptr, 200), 0u);
  // Accepted: the length field plus 16 comes back, whatever it says.
  EXPECT_EQ(curve.SetVectorX(good.data(), static_cast<uint32_t>(good.size())), 2u * 60 + 32);
  EXPECT_EQ(curve.GetPointCount(), 2u);
  EXPECT_FALSE(curve.IsModified());
  EXPECT_EQ(Decode(curve.GetText()), good);
  const std::vector<uint8_t> odd = Block({pts[0]}, -1, 4);
  EXPECT_EQ(curve.SetVectorX(odd.data(), static_cast<uint32_t>(odd.size())), 20u);
  EXPECT_EQ(curve.GetPointCount(), 1u);
  // A length field whose sum with 16 wraps 32 bits: the block is taken, so
  // the answer is no 0 (which says nothing was taken) but the bytes read.
  for (uint32_t lying : {0xFFFFFFF0u, 0xFFFFFFFFu, 0xFFFFFFF5u}) {
    SCOPED_TRACE(lying);
    const std::vector<uint8_t> huge = Block({pts[0], pts[1]}, -1, lying);
    EXPECT_EQ(curve.SetVectorX(huge.data(), static_cast<uint32_t>(huge.size())), 2u * 60 + 32);
    EXPECT_EQ(curve.GetPointCount(), 2u);
    curve.SetPoints(1, pts);
  }
}

TEST(PathCurveBezier, SegmentSearchAndEvaluation) {
  // 7 points: 2 segments. Point k sits at (k, 10 k, -k).
  S3DFloatVector p[7];
  S2DFloatVector q[7];
  for (int k = 0; k < 7; ++k) {
    p[k] = {float(k), float(10 * k), float(-k)};
    q[k] = {float(k), float(10 * k)};
  }
  const struct {
    double t;
    uint32_t segment;
    double u;
  } cases[] = {{0.0, 0, 0.0}, {0.25, 0, 0.5}, {0.5, 0, 1.0}, {0.75, 1, 0.5}, {1.0, 1, 1.0}, {1.5, 1, 2.0},
               {-0.5, 0, -1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    double t = c.t;
    EXPECT_EQ(S3DFindBezierSegment(7, t), c.segment);
    EXPECT_DOUBLE_EQ(t, c.u);
  }
  // Points on a straight line with even spacing: the curve at u is 3 u
  // past the segment's start.
  EXPECT_EQ(EvaluateBezierFloat(p, 7, 0.0), p[0]);
  EXPECT_EQ(EvaluateBezierFloat(p, 7, 0.5), p[3]);
  EXPECT_EQ(EvaluateBezierFloat(p, 7, 1.0), p[6]);
  const S3DFloatVector mid = EvaluateBezierFloat(p, 7, 0.75);
  EXPECT_FLOAT_EQ(mid.x, 4.5f);
  EXPECT_FLOAT_EQ(mid.y, 45.0f);
  EXPECT_EQ(EvaluateBezierPath2D(q, 7, 0.5).x, 3.0f);
  EXPECT_EQ(EvaluateBezierPath2D(q, 7, 1.0).y, 60.0f);
  EXPECT_EQ(EvaluateBezierPath2D(q, 7, 0.0).y, 0.0f);
  // Four vectors at t = 1: the fourth exactly.
  const S3DFloatVector four[4] = {{0.1f, 0.2f, 0.3f}, {5, -2, 1}, {-3, 7, 2}, {0.7f, -0.9f, 1.3f}};
  EXPECT_EQ(EvaluateBezierFloat(four, 4, 1.0), four[3]);
  // Too few points: zero; a one-segment search is 0 with t kept.
  EXPECT_EQ(EvaluateBezierFloat(four, 3, 0.5), S3DFloatVector{});
  const S2DFloatVector z = EvaluateBezierPath2D(q, 3, 0.5);
  EXPECT_EQ(z.x, 0.0f);
  EXPECT_EQ(z.y, 0.0f);
  double t = 0.3;
  EXPECT_EQ(S3DFindBezierSegment(3, t), 0u);
  EXPECT_EQ(t, 0.3);
  // The weights are doubles, each product rounded to float before the sum.
  const double u = 0.3, h = 1 - u;
  const float want = ((float(0.1f * (h * h * h)) + float(5.0f * (3 * u * h * h))) + float(-3.0f * (3 * u * u * h))) +
                     float(0.7f * (u * u * u));
  EXPECT_EQ(EvaluateBezierFloat(four, 4, 0.3).x, want);
}

TEST(PathCurveBezier, TangentIsAThirdOfTheDerivative) {
  const S3DFloatVector four[4] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 3, 3}};
  for (double t : {0.0, 0.25, 0.5, 1.0}) {
    SCOPED_TRACE(t);
    const double r = 1 - t;
    // B'(t) / 3 = r^2 (P1 - P0) + 2 r t (P2 - P1) + t^2 (P3 - P2).
    const double want[3] = {r * r * 1 + 2 * r * t * 1 + t * t * 1, 2 * r * t * 1 + t * t * 2, t * t * 3};
    S3DFloatVector out{9, 9, 9};
    BezierTangentFloat(out, four, 4, t);
    EXPECT_NEAR(out.x, want[0], 1e-6);
    EXPECT_NEAR(out.y, want[1], 1e-6);
    EXPECT_NEAR(out.z, want[2], 1e-6);
  }
  S3DFloatVector kept{9, 8, 7};
  BezierTangentFloat(kept, four, 3, 0.5);
  EXPECT_EQ(kept, (S3DFloatVector{9, 8, 7}));
}

}  // namespace
}  // namespace MirelGL
