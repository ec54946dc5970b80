/*
 * Converts a path curve between its point list, its binary block and that block's Base64 text, and
 * evaluates piecewise cubic Bezier paths in float. Text and block input both have to pass the
 * magic, a size test and a finiteness test before their points are kept. The text acts as a cache
 * of the points, so a point edited in place shows up in it only after MarkModified and then
 * UpdateText or GetString. The evaluators first turn a parameter over the whole path into a
 * segment and a local parameter, then weigh that segment's four points.
 */
#include "common/mirelglx/render/composition/controllers/s3d_path_curve.h"

#include <cstring>

#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_text_encoding.h"

namespace MirelGL {

namespace {

// Assembled byte by byte, so p may have any alignment; the casts to uint32_t keep the shift by 24
// out of a signed int's sign bit.
uint32_t ReadWord(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WriteWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The 32 header bytes of a block of count points.
void WriteBlockHeader(uint8_t* p, uint32_t count) {
  // The clear supplies the zero words at 4, 12 and 20 to 31; only three words are written over it.
  // Two points give a length field of 2 x 60 + 16 = 136 in a block of 152 bytes.
  std::memset(p, 0, S3DPathCurve::kBlockHeaderBytes);
  WriteWord(p, S3DPathCurve::kMagic);
  WriteWord(p + 8, count * S3DPathCurve::kPointBytes + S3DPathCurve::kHeaderBytes);
  WriteWord(p + 16, count);
}

// The points are stored as they lie in memory: the engine runs on
// little-endian machines only, where a point's 15 words are its block form.
void CopyPoints(void* out, const S3DPathCurve::Point* points, uint32_t count) {
  // An empty list may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (count) std::memcpy(out, points, size_t{count} * S3DPathCurve::kPointBytes);
}

}  // namespace

namespace {

// Every real of every point finite: a NaN point would place whatever
// follows the path at NaN (and every child of it).
bool FinitePoints(const MSystem::SArray<S3DPathCurve::Point>& points) {
  for (uint32_t i = 0; i < points.GetLength(); ++i) {
    const S3DPathCurve::Point& point = points[i];
    // Colour and mesh index are left out: they are integers, so every bit pattern is a valid
    // value.
    const float reals[] = {point.vPosition.x,   point.vPosition.y,   point.vPosition.z,     point.vControlIn.x,
                           point.vControlIn.y,  point.vControlIn.z,  point.vControlOut.x,   point.vControlOut.y,
                           point.vControlOut.z, point.fpWidthScale,  point.fpHeightScale,   point.fpLengthScale,
                           point.fpRoll};
    if (!SceneLimits::FiniteFloats(reals, sizeof reals / sizeof *reals)) return false;
  }
  return true;
}

}  // namespace

bool S3DPathCurve::ParseBlock(const uint8_t* bytes, uint64_t size, MSystem::SArray<Point>& points) {
  points.SetLength(0);
  if (!bytes || size < kLeastBlockBytes || ReadWord(bytes) != kMagic) return false;
  // Held in 64 bits so that the product below cannot wrap: a count of 71582789 times 60 is 44 in
  // 32 bits, and with the header 76, which would pass for a 92-byte block.
  const uint64_t count = ReadWord(bytes + 16);
  if (count * kPointBytes + kBlockHeaderBytes > size) return false;
  points.SetLength(static_cast<uint32_t>(count));
  if (count) std::memcpy(points.GetData(), bytes + kBlockHeaderBytes, static_cast<size_t>(count) * kPointBytes);
  // The points are tested after the copy, so a refusal has to empty the list again; the caller
  // never sees part of a refused block.
  if (FinitePoints(points)) return true;
  points.SetLength(0);
  return false;
}

bool S3DPathCurve::ParseText(const char16_t* text, MSystem::SArray<Point>& points) {
  points.SetLength(0);
  if (!text) return false;
  MSystem::SArray<unsigned char> bytes;
  if (MSystem::DecodeBase64(bytes, text) != 0) return false;
  return ParseBlock(bytes.GetData(), bytes.GetLength(), points);
}

void S3DPathCurve::SetText(const char16_t* text) {
  // The text is kept even when it does not parse, so GetString returns it unchanged until the
  // points are marked modified.
  m_text.SetString(text ? text : u"");
  m_points.SetLength(0);
  m_fModified = false;
  ParseText(text, m_points);
}

void S3DPathCurve::Encode(uint32_t count, const Point* points) {
  MSystem::SArray<unsigned char> block;
  block.SetLength(count * kPointBytes + kBlockHeaderBytes);
  WriteBlockHeader(block.GetData(), count);
  CopyPoints(block.GetData() + kBlockHeaderBytes, points, count);
  MSystem::EncodeBase64(m_text, block.GetData(), block.GetLength());
}

void S3DPathCurve::SetPoints(uint32_t count, const Point* points) {
  if (!points) count = 0;
  // Encoded before the list is replaced, because points may lie inside this curve's own list and
  // SetPointData discards the old one.
  Encode(count, points);
  SetPointData(count, points);
  m_fModified = false;
}

void S3DPathCurve::UpdateText() {
  if (!m_fModified) return;
  Encode(GetPointCount(), GetPoints());
  m_fModified = false;
}

// Takes no size, so the buffer must hold GetBinarySize bytes. The count comes first here because
// this output is the block from offset 16 on, which is how GetVectorX uses it.
uint32_t S3DPathCurve::WriteBinary(void* buffer) const {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  std::memset(p, 0, kHeaderBytes);
  WriteWord(p, GetPointCount());
  CopyPoints(p + kHeaderBytes, GetPoints(), GetPointCount());
  return GetBinarySize();
}

const S3DPathCurve::Point* S3DPathCurve::GetPoint(uint32_t index) const {
  return index < GetPointCount() ? &m_points[index] : nullptr;
}

void S3DPathCurve::SetPoint(uint32_t index, const Point& point) {
  if (index < GetPointCount()) m_points[index] = point;
}

void S3DPathCurve::InsertPoint(uint32_t index, const Point& point) {
  m_points.Insert(index < GetPointCount() ? index : GetPointCount(), point);
}

void S3DPathCurve::RemovePoint(uint32_t index) {
  if (index < GetPointCount()) m_points.RemoveAt(index);
}

void S3DPathCurve::SetPointData(uint32_t count, const Point* points) {
  if (!points) count = 0;
  // The source may lie inside this list: copied out first.
  MSystem::SArray<Point> copy;
  copy.SetLength(count);
  CopyPoints(copy.GetData(), points, count);
  m_points = static_cast<MSystem::SArray<Point>&&>(copy);
}

const char16_t* S3DPathCurve::GetString() {
  UpdateText();
  return m_text.GetString();
}

uint32_t S3DPathCurve::GetVectorX(void* buffer, uint32_t size) const {
  const uint32_t full = GetBinarySize() + kHeaderBytes;
  if (!buffer) return full;
  // A header request cannot be confused with a full one, since the full size is at least 32, even
  // for an empty curve.
  if (size == kHeaderBytes) {
    uint8_t block[kBlockHeaderBytes];
    WriteBlockHeader(block, GetPointCount());
    std::memcpy(buffer, block, kHeaderBytes);
    return kHeaderBytes;
  }
  if (size != full) return 0;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint8_t block[kBlockHeaderBytes];
  WriteBlockHeader(block, GetPointCount());
  std::memcpy(p, block, kHeaderBytes);
  WriteBinary(p + kHeaderBytes);
  return full;
}

uint32_t S3DPathCurve::SetVectorX(const void* buffer, uint32_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  // Each test comes before SetPoints, so a refused buffer leaves points and text as they were. A
  // bare 32-byte header with count 0 is accepted here and empties the curve, whereas ParseBlock
  // wants at least 92 bytes.
  if (!p || size < kBlockHeaderBytes || ReadWord(p) != kMagic) return 0;
  const uint64_t count = ReadWord(p + 16);
  if (count * kPointBytes + kBlockHeaderBytes > size) return 0;
  const uint32_t length = ReadWord(p + 8);
  // The points may be unaligned in the caller's buffer: copied as bytes.
  MSystem::SArray<Point> points;
  points.SetLength(static_cast<uint32_t>(count));
  if (count) std::memcpy(points.GetData(), p + kBlockHeaderBytes, static_cast<size_t>(count) * kPointBytes);
  if (!FinitePoints(points)) return 0;
  SetPoints(points.GetLength(), points.GetData());
  // A length field whose sum wraps 32 bits would answer 0 or a few bytes
  // (0 says nothing was taken): the bytes read instead.
  if (length > UINT32_MAX - kHeaderBytes) return static_cast<uint32_t>(count * kPointBytes + kBlockHeaderBytes);
  return length + kHeaderBytes;
}

uint32_t S3DFindBezierSegment(uint32_t countPoint, double& t) {
  // The division drops points that do not complete a segment: 9 points give k = 2 and only the
  // first 7 are used. The test for 0 keeps countPoint - 1 from wrapping.
  const uint32_t k = countPoint ? (countPoint - 1) / 3 : 0;
  if (k == 0) return 0;
  // The search stops at k - 1 at the latest, and the negated comparison makes a NaN t end there
  // too, so the index stays in range whatever t is.
  uint32_t i = 0;
  while (i + 1 < k && !(static_cast<double>(i + 1) / k >= t)) ++i;
  // With 7 points (k = 2), t = 0.75 gives segment 1 and (0.75 - 0.5) x 2 = 0.5. A joint belongs to
  // the segment it ends: t = 0.5 gives segment 0 with t = 1.
  t = (t - static_cast<double>(i) / k) * k;
  return i;
}

namespace {

struct BezierWeights {
  double w[4];
};

// The cubic Bernstein weights, which add up to 1 apart from rounding: u = 0.5 gives 0.125, 0.375,
// 0.375, 0.125.
BezierWeights WeightsAt(double u) {
  const double h = 1.0 - u;
  return {{h * h * h, 3.0 * u * h * h, 3.0 * u * u * h, u * u * u}};
}

// Each product rounded to float, then summed in float in point order.
float WeightedSum(float a, float b, float c, float d, const BezierWeights& w) {
  const float p0 = static_cast<float>(a * w.w[0]);
  const float p1 = static_cast<float>(b * w.w[1]);
  const float p2 = static_cast<float>(c * w.w[2]);
  const float p3 = static_cast<float>(d * w.w[3]);
  return ((p0 + p1) + p2) + p3;
}

}  // namespace

S3DFloatVector EvaluateBezierFloat(const S3DFloatVector* points, uint32_t count, double t) {
  // Four points guarantee k of at least 1, so p[3] below is at most point 3k, which is inside the
  // list.
  if (!points || count < 4) return {};
  const uint32_t i = S3DFindBezierSegment(count, t);
  const S3DFloatVector* p = points + 3 * i;
  const BezierWeights w = WeightsAt(t);
  return {WeightedSum(p[0].x, p[1].x, p[2].x, p[3].x, w), WeightedSum(p[0].y, p[1].y, p[2].y, p[3].y, w),
          WeightedSum(p[0].z, p[1].z, p[2].z, p[3].z, w)};
}

S2DFloatVector EvaluateBezierPath2D(const S2DFloatVector* points, uint32_t count, double t) {
  if (!points || count < 4) return {};
  const uint32_t i = S3DFindBezierSegment(count, t);
  const S2DFloatVector* p = points + 3 * i;
  const BezierWeights w = WeightsAt(t);
  return {WeightedSum(p[0].x, p[1].x, p[2].x, p[3].x, w), WeightedSum(p[0].y, p[1].y, p[2].y, p[3].y, w)};
}

// Here t is the parameter within the segment, not over a longer path. Repeated mixing leaves two
// points whose difference is the result: x values 0, 1, 2, 3 at t = 0.5 give 2 - 1 = 1, a third of
// the derivative 3. Coinciding control points can give a zero vector, for example at t = 0 when
// the first two are equal, so check before normalising.
void BezierTangentFloat(S3DFloatVector& out, const S3DFloatVector* points, uint32_t count, double t) {
  if (!points || count < 4) return;
  const float tf = static_cast<float>(t), r = static_cast<float>(1.0 - t);
  auto mix = [&](const S3DFloatVector& a, const S3DFloatVector& b) {
    return S3DFloatVector{r * a.x + tf * b.x, r * a.y + tf * b.y, r * a.z + tf * b.z};
  };
  const S3DFloatVector a = mix(points[1], points[2]);
  out = mix(a, mix(points[2], points[3])) - mix(mix(points[0], points[1]), a);
}

// The result can go to EvaluateBezierFloat with a count of 4, which is a single segment, so the
// parameter is used as it is.
void GetCurveSegment(const S3DPathCurve& curve, uint32_t k, S3DFloatVector out[4]) {
  const S3DPathCurve::Point& a = curve.GetPoints()[k];
  const S3DPathCurve::Point& b = curve.GetPoints()[k + 1];
  out[0] = a.vPosition;
  out[1] = a.vControlOut;
  out[2] = b.vControlIn;
  out[3] = b.vPosition;
}

}  // namespace MirelGL
