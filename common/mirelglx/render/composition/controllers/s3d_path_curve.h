// S3DPathCurve: the Bezier path value of the path-curve properties, kept as
// a point list and as the Base64 text of its binary block.
//
// Point (60 bytes, also its form inside the block): position, control in,
// control out (3 floats each), width, height and length scale, roll in
// degrees (floats), BGRA colour, mesh index. Segment k of n points (n >= 2)
// runs from point k to k + 1 through position k, control out k, control
// in k + 1, position k + 1.
//
// Block, little-endian:
//   0   magic 0x300          4   0
//   8   count x 60 + 16      12  0       (the length of what follows 16)
//   16  count                20  three zero words
//   32  count points
// A block is read when it holds at least 92 bytes (one point), starts with
// the magic and holds count x 60 + 32 bytes (worked out in 64 bits); its
// length field is not read. Anything else is no curve: an empty list.
//
// The point list is authoritative for evaluation; the text is re-encoded
// from it lazily: the point editors leave modified alone, whoever edits
// calls MarkModified, and the next GetString (UpdateText) re-encodes.
// SetText, SetPoints and UpdateText clear modified.
//
// The float Bezier helpers of the path controllers live here too, beside
// the 2D path evaluation that shares their segment search.
#pragma once
#include <cstdint>

#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DPathCurve {
 public:
  struct Point {
    S3DFloatVector vPosition;
    S3DFloatVector vControlIn;   // before the point: second control of the segment ending here
    S3DFloatVector vControlOut;  // after the point: first control of the segment starting here
    float fpWidthScale;
    float fpHeightScale;
    float fpLengthScale;
    float fpRoll;  // degrees
    uint32_t rgbColor;  // BGRA
    int32_t iMesh;
  };
  static_assert(sizeof(Point) == 60, "a point is its 60-byte block form");

  static constexpr uint32_t kMagic = 0x300;
  static constexpr uint32_t kPointBytes = 60;
  static constexpr uint32_t kHeaderBytes = 16;  // magic, 0, length, 0
  static constexpr uint32_t kBlockHeaderBytes = 32;
  static constexpr uint32_t kLeastBlockBytes = kBlockHeaderBytes + kPointBytes;

  S3DPathCurve() = default;
  S3DPathCurve(const S3DPathCurve&) = delete;
  S3DPathCurve& operator=(const S3DPathCurve&) = delete;

  // Keeps the text as given, empties the list, clears modified, then takes
  // the points of a valid block.
  void SetText(const char16_t* text);
  // Encodes the text from the points, copies them, clears modified.
  void SetPoints(uint32_t count, const Point* points);
  // Re-encodes when modified; clears it.
  void UpdateText();
  // The points of a valid block into points (true), else points empty.
  static bool ParseText(const char16_t* text, MSystem::SArray<Point>& points);
  // The points of a valid block in bytes (the decoded text) into points.
  static bool ParseBlock(const uint8_t* bytes, uint64_t size, MSystem::SArray<Point>& points);

  // count x 60 + 16.
  uint32_t GetBinarySize() const { return GetPointCount() * kPointBytes + kHeaderBytes; }
  // {count, 0, 0, 0}, then the points; returns GetBinarySize.
  uint32_t WriteBinary(void* buffer) const;

  uint32_t GetPointCount() const { return m_points.GetLength(); }
  const Point* GetPoints() const { return m_points.GetData(); }
  // Null past the count.
  const Point* GetPoint(uint32_t index) const;
  void SetPoint(uint32_t index, const Point& point);     // ignored past the count
  void InsertPoint(uint32_t index, const Point& point);  // index clamped to the count
  void RemovePoint(uint32_t index);                      // ignored past the count
  void SetPointData(uint32_t count, const Point* points);  // modified untouched
  void MarkModified() { m_fModified = true; }
  bool IsModified() const { return m_fModified; }
  // The text as it stands (no re-encoding).
  const char16_t* GetText() const { return m_text.GetString(); }

  // The property protocol shared by the path controllers.
  // UpdateText, then the text.
  const char16_t* GetString();
  void SetString(const char16_t* text) { SetText(text); }
  // No buffer: the full size count x 60 + 32; size 16: the header, 16; the
  // full size: the header and WriteBinary, the full size; else 0.
  uint32_t GetVectorX(void* buffer, uint32_t size) const;
  // A valid block of size bytes: SetPoints with its points, and the
  // header's length field + 16 (count x 60 + 32 when that sum wraps 32
  // bits); else 0 and nothing changed.
  uint32_t SetVectorX(const void* buffer, uint32_t size);

 private:
  void Encode(uint32_t count, const Point* points);

  MSystem::SString m_text;
  MSystem::SArray<Point> m_points;
  bool m_fModified = false;
};

// The segment of a piecewise cubic path of count points (3k + 1) at t over
// the whole path: the first i of 0 .. k - 2 with (i + 1) / k >= t, else
// k - 1; t becomes (t - i / k) k. With k = 0 the index is 0 and t is left
// as it is.
uint32_t S3DFindBezierSegment(uint32_t countPoint, double& t);

// Value at t (0 .. 1 over the whole path) of count float vectors (3k + 1);
// fewer than 4 give (0, 0, 0). Weights in double, each product rounded to
// float before the float sum; t outside 0 .. 1 extrapolates an end segment.
S3DFloatVector EvaluateBezierFloat(const S3DFloatVector* points, uint32_t count, double t);
// One third of the derivative of the first segment at t (not normalised)
// into out; fewer than 4 vectors leave out unchanged.
void BezierTangentFloat(S3DFloatVector& out, const S3DFloatVector* points, uint32_t count, double t);
// The 2D form of EvaluateBezierFloat; fewer than 4 points give (0, 0).
S2DFloatVector EvaluateBezierPath2D(const S2DFloatVector* points, uint32_t count, double t);

// The four control points of segment k of a curve (k + 1 below the count).
void GetCurveSegment(const S3DPathCurve& curve, uint32_t k, S3DFloatVector out[4]);

}  // namespace MirelGL
