// Triangle data of collision entries and the three scans on it. The SSE
// forms compute four lanes with the same operations in the same order as
// the plain forms (no fused multiply-add, correctly rounded square roots)
// and handle the lanes of a mask in order, so both forms meet the same
// candidates in the same order and give the same hits.
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "system/s_system.h"

namespace MirelGL {

namespace {

using TriangleBlock = S3DCollision::TriangleBlock;
using GroupSphereBlock = S3DCollision::GroupSphereBlock;
using BoxBlock = S3DCollision::BoxBlock;

// Row numbers into TriangleBlock::v, which holds four triangles side by side, one per lane.
// Corners and normal take three consecutive rows (x, y, z), so A is rows 0 to 2 and the normal 9
// to 11. The unnumbered names continue from kCosB = 15 up to kRot = 19, the last of the 20 rows.
enum Row { kAx = 0, kBx = 3, kCx = 6, kNx = 9, kAB = 12, kAC = 13, kBC = 14, kCosB = 15, kSinB, kCosC, kSinC, kRot };

// Triangles per group, 2^(shift + 2): shift -2 gives 1, 0 gives 4, 3 gives 32. The clamp keeps the
// bit shift within 0 to 31, where it is defined for a 32-bit value. Groups of 1 or 2 triangles are
// smaller than a block, so a group can begin in the middle of one.
uint32_t GroupSize(int32_t shift) { return 1u << std::clamp(shift + 2, 0, 31); }

// Rounds up, so a last, partly filled group counts too: 9 triangles at shift 0 give (9 + 3) / 4 =
// 3 groups. The sum is made in 64 bits because count + g - 1 can pass the 32-bit range.
uint32_t GroupCount(uint32_t count, int32_t shift) {
  const uint64_t g = GroupSize(shift);
  return static_cast<uint32_t>((uint64_t{count} + g - 1) / g);
}

float EdgeLength(const S3DFloatVector& a, const S3DFloatVector& b) {
  return static_cast<float>(S3DFloatVector{a.x - b.x, a.y - b.y, a.z - b.z}.Length());
}

// The brackets fix the order of the additions. Float addition is not associative, so this grouping
// has to stay the same as in Dot3x4 or the two forms could differ in the last bit and accept
// different triangles.
float Dot3(float ax, float ay, float az, float bx, float by, float bz) { return (ax * bx + ay * by) + az * bz; }

// Fills one lane with a triangle, its corners renamed A, B, C so that BC is the longest edge. The
// largest angle then sits at A and the angles at B and C are acute, which the wedge tests rely on:
// checking the angle to both edges of a corner pins a point between them only while that angle is
// below 120 degrees.
void StoreTriangle(TriangleBlock& block, int lane, const S3DFloatVector p[3]) {
  const float d01 = EdgeLength(p[0], p[1]);
  const float d02 = EdgeLength(p[0], p[2]);
  const float d12 = EdgeLength(p[2], p[1]);
  int32_t rotation;
  // Picks the rotation that puts the longest edge at BC. With d01 = 3, d02 = 5, d12 = 4 the result
  // is 1: A = p[1], B = p[2], C = p[0], and BC is d02 = 5. Ties go to one definite rotation, so
  // equal input is stored the same way.
  if (d02 > d12)
    rotation = d01 <= d02 ? 1 : 2;
  else
    rotation = d01 <= d12 ? 0 : 2;
  // The three orders are cyclic shifts, not swaps, so the winding and with it the side the normal
  // points to stay as given.
  static constexpr int kOrder[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
  const S3DFloatVector& A = p[kOrder[rotation][0]];
  const S3DFloatVector& B = p[kOrder[rotation][1]];
  const S3DFloatVector& C = p[kOrder[rotation][2]];
  // Row r lists AB, AC and BC for rotation r and has to match kOrder. For rotation 1, AB joins
  // p[1] and p[2], hence d12 comes first.
  const float lengths[3][3] = {{d01, d02, d12}, {d12, d01, d02}, {d02, d12, d01}};
  const float ab = lengths[rotation][0], ac = lengths[rotation][1], bc = lengths[rotation][2];
  float(&v)[20][4] = block.v;
  for (int i = 0; i < 3; ++i) {
    v[kAx + i][lane] = A[i];
    v[kBx + i][lane] = B[i];
    v[kCx + i][lane] = C[i];
  }
  v[kAB][lane] = ab;
  v[kAC][lane] = ac;
  v[kBC][lane] = bc;
  S3DFloatVector n;
  float cosB = 1.0f, sinB = 0.0f, cosC = 1.0f, sinC = 0.0f;
  // With an edge of length zero the cosines below would divide by zero. Such a triangle keeps the
  // default normal and cosines of 1 with sines of 0.
  if (ab != 0.0f && ac != 0.0f && bc != 0.0f) {
    const S3DFloatVector e1{B.x - A.x, B.y - A.y, B.z - A.z};
    const S3DFloatVector e2{C.x - A.x, C.y - A.y, C.z - A.z};
    n = S3DFloatVector{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    const double length = n.Length();
    // Corners on one line have edges of non-zero length but a zero cross product; the check avoids
    // dividing by that zero and leaves the normal zero, which the scans use to recognise a
    // degenerate triangle.
    if (length > 0.0) n = n / length;
    // Cosine from the dot product of the two edges leaving B. For a 3-4-5 triangle with A at the
    // right angle, AB = 3 and AC = 4, this is 9 / (5 * 3) = 0.6, and cosC is 16 / (5 * 4) = 0.8.
    cosB = Dot3(A.x - B.x, A.y - B.y, A.z - B.z, C.x - B.x, C.y - B.y, C.z - B.z) / (bc * ab);
    cosC = Dot3(A.x - C.x, A.y - C.y, A.z - C.z, B.x - C.x, B.y - C.y, B.z - C.z) / (bc * ac);
    // Rounding can bring a cosine slightly above 1 in thin triangles; without the lower limit of 0
    // the root would then be NaN and the wedge tests would fail for the whole triangle.
    sinB = std::sqrt(std::max(1.0f - cosB * cosB, 0.0f));
    sinC = std::sqrt(std::max(1.0f - cosC * cosC, 0.0f));
  }
  v[kNx][lane] = n.x;
  v[kNx + 1][lane] = n.y;
  v[kNx + 2][lane] = n.z;
  v[kCosB][lane] = cosB;
  v[kSinB][lane] = sinB;
  v[kCosC][lane] = cosC;
  v[kSinC][lane] = sinC;
  // The rotation is stored as the bits of an integer in a float row, so it has to be read back
  // with memcpy as well. Its value is the index of the given corner that became A.
  std::memcpy(&v[kRot][lane], &rotation, 4);
}

// Rounding slack of the wedge tests, relative to the size of the numbers
// involved: a point on an edge two triangles share, or on a shared corner,
// is inside at least one of them whatever the rounding of q and of the
// dot products, so closed surfaces have no cracks.
constexpr float kEdgeSlack = 2e-6f;

float MaxAbs3(float x, float y, float z) { return std::max(std::max(std::fabs(x), std::fabs(y)), std::fabs(z)); }

// Point q on the triangle's plane inside the two widened wedges at B and C;
// scale is the largest coordinate of the query the point came from.
bool InsidePlain(const TriangleBlock& block, int l, float qx, float qy, float qz, float w, float scale) {
  const float(&v)[20][4] = block.v;
  const float ax = v[kAx][l], ay = v[kAx + 1][l], az = v[kAx + 2][l];
  const float bx = v[kBx][l], by = v[kBx + 1][l], bz = v[kBx + 2][l];
  const float cx = v[kCx][l], cy = v[kCx + 1][l], cz = v[kCx + 2][l];
  const float ab = v[kAB][l], ac = v[kAC][l], bc = v[kBC][l];
  const float qbx = qx - bx, qby = qy - by, qbz = qz - bz;
  // The size that rounding errors grow with. For q and query coordinates up to 100 and u = 10, the
  // slack taken off below is 2e-6 * (10 + 200) = 4.2e-4.
  const float m = MaxAbs3(qx, qy, qz) + scale;
  const float u = std::sqrt(Dot3(qbx, qby, qbz, qbx, qby, qbz));
  // The least length that q - B must have along each edge leaving B. Without widening it is u *
  // cosB, reached exactly when the angle to that edge equals the angle at B. Taking off w * sinB
  // lets in points about w outside the opposite side of the wedge: u = 5, cosB = 0.6, sinB = 0.8,
  // w = 0.5 gives 3.0 - 0.4 = 2.6 before the slack.
  const float kb = (u * v[kCosB][l] - w * v[kSinB][l]) - kEdgeSlack * (u + m);
  // Multiplying kb by the edge length saves normalising the edge. The comparison is negated so
  // that a NaN in q counts as outside; a plain > would let it through.
  if (!(ab * kb <= Dot3(ax - bx, ay - by, az - bz, qbx, qby, qbz))) return false;
  if (!(bc * kb <= Dot3(cx - bx, cy - by, cz - bz, qbx, qby, qbz))) return false;
  // The same test at C. The wedge at B is open on the side away from B, and the one at C closes
  // it, so the two together bound the triangle.
  const float qcx = qx - cx, qcy = qy - cy, qcz = qz - cz;
  const float t = std::sqrt(Dot3(qcx, qcy, qcz, qcx, qcy, qcz));
  const float kc = (t * v[kCosC][l] - w * v[kSinC][l]) - kEdgeSlack * (t + m);
  if (!(ac * kc <= Dot3(ax - cx, ay - cy, az - cz, qcx, qcy, qcz))) return false;
  return bc * kc <= Dot3(bx - cx, by - cy, bz - cz, qcx, qcy, qcz);
}

// Four dot products at once, grouped exactly as in Dot3.
__m128 Dot3x4(__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
}

// _mm_load_ps needs a 16-byte aligned address, so triangle blocks must be allocated with that
// alignment.
__m128 Row(const TriangleBlock& block, int r) { return _mm_load_ps(block.v[r]); }

// Which of four group spheres the ray of origin o and unit direction d
// (grown by radius r, length l) can touch: the bit mask, and in `back` the
// distance along the ray where each sphere begins.
int GroupSphereMask(const GroupSphereBlock& gb, __m128 ox, __m128 oy, __m128 oz, __m128 dx, __m128 dy, __m128 dz,
                    __m128 rv, __m128 lv, float back[4]) {
  const __m128 gx = _mm_sub_ps(_mm_load_ps(gb.v[0]), ox);
  const __m128 gy = _mm_sub_ps(_mm_load_ps(gb.v[1]), oy);
  const __m128 gz = _mm_sub_ps(_mm_load_ps(gb.v[2]), oz);
  // How far along the ray each centre lies. For a zero direction f is 0 and the tests below come
  // down to whether the origin lies inside the grown sphere.
  const __m128 f = Dot3x4(gx, gy, gz, dx, dy, dz);
  const __m128 s = _mm_add_ps(_mm_load_ps(gb.v[3]), rv);
  // A lower bound for where the ray enters: the sphere is entered at f - s when the ray goes
  // through its centre and later otherwise. A sphere of radius 2 centred 10 ahead, with r = 0.5,
  // begins at 7.5.
  const __m128 begin = _mm_sub_ps(f, s);
  // Drops spheres that lie wholly behind the origin; the next test drops those that begin past the
  // end of the ray.
  __m128 m = _mm_cmpge_ps(_mm_add_ps(f, s), _mm_setzero_ps());
  m = _mm_and_ps(m, _mm_cmple_ps(begin, lv));
  // The part of the centre's offset at right angles to the ray; its squared length is compared
  // with the squared radius, so no root is needed.
  const __m128 hx = _mm_sub_ps(gx, _mm_mul_ps(dx, f));
  const __m128 hy = _mm_sub_ps(gy, _mm_mul_ps(dy, f));
  const __m128 hz = _mm_sub_ps(gz, _mm_mul_ps(dz, f));
  m = _mm_and_ps(m, _mm_cmplt_ps(Dot3x4(hx, hy, hz, hx, hy, hz), _mm_mul_ps(s, s)));
  // Unaligned store, as a caller may pass a plain float array. Values are written for lanes
  // outside the mask too, and lanes beyond the group count can be set in the mask, so the caller
  // has to check both.
  _mm_storeu_ps(back, begin);
  return _mm_movemask_ps(m);
}

// The four lanes' inside mask, same steps as InsidePlain.
__m128 InsideSSE(const TriangleBlock& block, __m128 qx, __m128 qy, __m128 qz, __m128 w, __m128 scale) {
  // Only the sign bit is set in -0.0f, so andnot with it clears the sign and gives the absolute
  // value.
  const __m128 signBits = _mm_set1_ps(-0.0f);
  const __m128 slack = _mm_set1_ps(kEdgeSlack);
  const __m128 scaleQ = _mm_add_ps(_mm_max_ps(_mm_max_ps(_mm_andnot_ps(signBits, qx), _mm_andnot_ps(signBits, qy)),
                                         _mm_andnot_ps(signBits, qz)),
                              scale);
  const __m128 ax = Row(block, kAx), ay = Row(block, kAx + 1), az = Row(block, kAx + 2);
  const __m128 bx = Row(block, kBx), by = Row(block, kBx + 1), bz = Row(block, kBx + 2);
  const __m128 cx = Row(block, kCx), cy = Row(block, kCx + 1), cz = Row(block, kCx + 2);
  const __m128 qbx = _mm_sub_ps(qx, bx), qby = _mm_sub_ps(qy, by), qbz = _mm_sub_ps(qz, bz);
  const __m128 u = _mm_sqrt_ps(Dot3x4(qbx, qby, qbz, qbx, qby, qbz));
  const __m128 kb = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(u, Row(block, kCosB)), _mm_mul_ps(w, Row(block, kSinB))),
                               _mm_mul_ps(slack, _mm_add_ps(u, scaleQ)));
  // cmple is false when an operand is NaN, which matches the negated comparisons of the plain
  // form.
  __m128 m = _mm_cmple_ps(_mm_mul_ps(Row(block, kAB), kb),
                          Dot3x4(_mm_sub_ps(ax, bx), _mm_sub_ps(ay, by), _mm_sub_ps(az, bz), qbx, qby, qbz));
  m = _mm_and_ps(m, _mm_cmple_ps(_mm_mul_ps(Row(block, kBC), kb), Dot3x4(_mm_sub_ps(cx, bx), _mm_sub_ps(cy, by),
                                                                          _mm_sub_ps(cz, bz), qbx, qby, qbz)));
  const __m128 qcx = _mm_sub_ps(qx, cx), qcy = _mm_sub_ps(qy, cy), qcz = _mm_sub_ps(qz, cz);
  const __m128 t = _mm_sqrt_ps(Dot3x4(qcx, qcy, qcz, qcx, qcy, qcz));
  const __m128 kc = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(t, Row(block, kCosC)), _mm_mul_ps(w, Row(block, kSinC))),
                               _mm_mul_ps(slack, _mm_add_ps(t, scaleQ)));
  m = _mm_and_ps(m, _mm_cmple_ps(_mm_mul_ps(Row(block, kAC), kc), Dot3x4(_mm_sub_ps(ax, cx), _mm_sub_ps(ay, cy),
                                                                          _mm_sub_ps(az, cz), qcx, qcy, qcz)));
  m = _mm_and_ps(m, _mm_cmple_ps(_mm_mul_ps(Row(block, kBC), kc), Dot3x4(_mm_sub_ps(bx, cx), _mm_sub_ps(by, cy),
                                                                          _mm_sub_ps(bz, cz), qcx, qcy, qcz)));
  return m;
}

S3DFloatVector Normal(const TriangleBlock& block, int l) {
  return S3DFloatVector{block.v[kNx][l], block.v[kNx + 1][l], block.v[kNx + 2][l]};
}

// Copies a hit into info; block must be the one holding triangle t, since the lane comes from t &
// 3. The stored block pointer refers to the entry's own array and is good only as long as that
// array. fpDistance is not touched here, so the ray scans set it themselves.
void RecordHit(S3DColliderHitInfo& info, S3DCollision::MeshCollision* entry, const TriangleBlock& block,
               uint32_t t, const S3DFloatVector& q) {
  const S3DFloatVector n = Normal(block, static_cast<int>(t & 3));
  info.ptLocalHit = info.ptHit = q;
  info.vLocalNormal = info.vNormal = n;
  info.iPrimitive = static_cast<int32_t>(t);
  info.pHitEntry = info.pHitSubEntry = entry;
  info.pTriangleBlock = &block;
}

// The checks the scans need before they read the arrays. When it fails, the sphere and ray scans
// report no hit, while IsInsideTriangles reports inside.
bool HasTriangles(const S3DCollision::MeshCollision* entry) {
  return entry && entry->type == S3DCollision::typeTriangles && entry->count && entry->pTriangleBlocks &&
         entry->pGroupSpheres;
}

bool UseSSE() { return (MSystem::g_cpuFeatures & MSystem::CPU_FEATURE_SSE) != 0; }

// Outcome of one candidate handed to the callback.
enum class Candidate { kAccepted, kSkipped, kEnd };

// Runs before RecordHit, so during the call the hit fields of info still describe the previous
// hit, if there was one. An answer of 0 accepts the candidate, 2 ends the scan, and other values
// skip just this triangle.
Candidate AskCallback(S3DColliderHitInfo& info, S3DCollision::MeshCollision* entry, const TriangleBlock& block,
                      uint32_t t, const S3DFloatVector& q) {
  const S3DFloatVector n = Normal(block, static_cast<int>(t & 3));
  const int32_t answer = info.CallCandidateCallback(&q, &n, entry, static_cast<int32_t>(t));
  if (answer == 0) return Candidate::kAccepted;
  return answer == 2 ? Candidate::kEnd : Candidate::kSkipped;
}

}  // namespace

// ---- building ----

int32_t mglCollisionGroupShift(uint32_t count) {
  // The logarithm of 0 is minus infinity, which cannot be converted to an integer.
  if (count == 0) return 0;
  // Half the base-2 logarithm of count / 16, which makes the group size 2^(s + 2) about the square
  // root of count, so the number of groups and the triangles per group stay balanced. For 2000
  // triangles: log2(125) is about 6.97, half of it 3.48, floor 3, so 63 groups of up to 32.
  const double s = std::floor(std::log(count * 0.0625) / std::log(2.0) * 0.5);
  // Shift -2 already means one triangle per group, so going lower would change nothing in
  // GroupSize.
  return std::max(static_cast<int32_t>(s), -2);
}

// Four triangles per block, rounded up: 5 triangles need 2 blocks. The builder clears this many
// blocks, so the array must have room for them.
uint32_t mglCollisionTriangleBlockCount(uint32_t count) { return static_cast<uint32_t>((uint64_t{count} + 3) / 4); }

// Counts blocks of four group spheres. The shift has to be the one used for building and scanning,
// as it decides how many groups there are.
uint32_t mglCollisionGroupBlockCount(uint32_t count, int32_t shift) {
  return static_cast<uint32_t>((uint64_t{GroupCount(count, shift)} + 3) / 4);
}

namespace {

// The box tree: level 0 has a box per triangle block, four to a box block;
// each level above has a box per box block of the level below, up to a
// level of one box block. `first[k]` is level k's first box block and
// `boxes[k]` its box count; returns the number of levels.
constexpr int kMaxBoxLevels = 17;
// For 100 triangles level 0 has 25 boxes in 7 blocks, level 1 has 7 boxes in 2 blocks and level 2
// has 2 boxes in 1 block: first = {0, 7, 9}, boxes = {25, 7, 2}, 3 levels. The largest 32-bit
// count gives 2^30 boxes at level 0 and 15 levels, so arrays of kMaxBoxLevels suffice.
int BoxLevels(uint32_t count, uint32_t* first, uint32_t* boxes) {
  uint32_t n = static_cast<uint32_t>((uint64_t{count} + 3) / 4);
  uint32_t at = 0;
  int levels = 0;
  if (n == 0) return 0;
  for (;;) {
    const uint32_t blocks = (n + 3) / 4;
    first[levels] = at;
    boxes[levels] = n;
    ++levels;
    at += blocks;
    // A level that fits one block is the root. The check comes after the level is stored, so even
    // a single triangle gets one level.
    if (blocks == 1) return levels;
    n = blocks;
  }
}

// Start value for minima and maxima and the limit of an unbounded box: finite, but close to the
// largest float.
constexpr float kHuge = 3e38f;
// A triangle whose smallest angle has a sine below this gets an unbounded
// box: the widened edge tests of such slivers reach far from the corners.
constexpr float kSliverSine = 0.05f;

// Writes one box into a lane: rows 0 to 2 are the low corner, 3 to 5 the high corner and row 6 the
// factor by which the ray scan multiplies its radius when it grows the box.
void SetBox(BoxBlock& b, int lane, const float* lo, const float* hi, float widen) {
  for (int i = 0; i < 3; ++i) {
    b.v[i][lane] = lo[i];
    b.v[3 + i][lane] = hi[i];
  }
  b.v[6][lane] = widen;
  b.v[7][lane] = 0.0f;
}

// The sine of the smallest angle of triangle (a, b, c); 0 when degenerate.
float SmallestSine(const float* a, const float* b, const float* c) {
  const float* p[3] = {a, b, c};
  float smallest = 1.0f;
  for (int k = 0; k < 3; ++k) {
    const float* o = p[k];
    const float* u = p[(k + 1) % 3];
    const float* w = p[(k + 2) % 3];
    const float ux = u[0] - o[0], uy = u[1] - o[1], uz = u[2] - o[2];
    const float wx = w[0] - o[0], wy = w[1] - o[1], wz = w[2] - o[2];
    const float cx = uy * wz - uz * wy, cy = uz * wx - ux * wz, cz = ux * wy - uy * wx;
    const float lu = std::sqrt(ux * ux + uy * uy + uz * uz), lw = std::sqrt(wx * wx + wy * wy + wz * wz);
    // A zero-length edge has no angle; returning 0 puts the triangle below kSliverSine, so its box
    // becomes unbounded.
    if (!(lu > 0.0f && lw > 0.0f)) return 0.0f;
    // The length of the cross product over the product of the edge lengths is the sine of the
    // angle at o. A 3-4-5 triangle gives 1, 0.8 and 0.6, so the result is 0.6.
    smallest = std::min(smallest, std::sqrt(cx * cx + cy * cy + cz * cz) / (lu * lw));
  }
  return std::isfinite(smallest) ? smallest : 0.0f;
}

}  // namespace

uint32_t mglCollisionBoxBlockCount(uint32_t count) {
  uint32_t first[kMaxBoxLevels], boxes[kMaxBoxLevels];
  const int levels = BoxLevels(count, first, boxes);
  // The root is the last level and has one block, so its position plus one is the total: 9 + 1 =
  // 10 blocks for 100 triangles.
  return levels ? first[levels - 1] + 1 : 0;
}

// Builds the tree from the bottom up out of the corners stored in the triangle blocks, so
// mglBuildCollisionTriangles has to run first with the same count. boxes needs room for
// mglCollisionBoxBlockCount(count) blocks.
void mglBuildCollisionBoxes(S3DCollision::BoxBlock* boxes, const S3DCollision::TriangleBlock* blocks, uint32_t count) {
  if (!boxes || !blocks) return;
  uint32_t first[kMaxBoxLevels], n[kMaxBoxLevels];
  const int levels = BoxLevels(count, first, n);
  if (!levels) return;
  const float emptyLo[3] = {kHuge, kHuge, kHuge}, emptyHi[3] = {-kHuge, -kHuge, -kHuge};
  // Lanes that receive no box keep a low corner above their high corner, so they add nothing when
  // a level above takes the union.
  for (uint32_t k = 0; k < mglCollisionBoxBlockCount(count); ++k)
    for (int lane = 0; lane < 4; ++lane) SetBox(boxes[k], lane, emptyLo, emptyHi, 0.0f);
  // Level 0: the corners of each triangle block's triangles, widened by the
  // edge tests' slack over the box's own size.
  for (uint32_t tb = 0; tb < n[0]; ++tb) {
    float lo[3] = {kHuge, kHuge, kHuge}, hi[3] = {-kHuge, -kHuge, -kHuge};
    float widen = 0.0f;
    bool unbounded = false;
    // Stops at count, because the unused lanes of the last block are zero and would stretch the
    // box to the origin.
    for (uint32_t l = 0; l < 4 && uint64_t{tb} * 4 + l < count; ++l) {
      const TriangleBlock& b = blocks[tb];
      float corner[3][3];
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i) {
          corner[c][i] = b.v[3 * c + i][l];
          lo[i] = std::min(lo[i], corner[c][i]);
          hi[i] = std::max(hi[i], corner[c][i]);
        }
      const float sine = SmallestSine(corner[0], corner[1], corner[2]);
      // A sharp corner lets a widened wedge reach further out, so the growth factor rises as the
      // sine falls: 4 / 0.6 is about 6.7, and the limit of 0.05 caps it at 80. The negated test
      // sends a NaN to the unbounded side.
      if (!(sine >= kSliverSine)) unbounded = true;
      else widen = std::max(widen, 4.0f / sine);
    }
    // One sliver or degenerate triangle makes the box of its whole block unbounded, and through
    // the unions the boxes above it as well. Those boxes cut away little, but no crossing is lost.
    if (unbounded) {
      for (int i = 0; i < 3; ++i) {
        lo[i] = -kHuge;
        hi[i] = kHuge;
      }
    } else {
      float extent = 0.0f;
      for (int i = 0; i < 3; ++i) extent = std::max({extent, std::fabs(lo[i]), std::fabs(hi[i]), hi[i] - lo[i]});
      // With widen = 6.7 and extent = 100 the box grows by about 0.067 on each side. The query's
      // radius and size are not known here; the ray scan adds growth for them.
      const float grow = widen * 1e-4f * extent + 1e-6f;
      for (int i = 0; i < 3; ++i) {
        lo[i] -= grow;
        hi[i] += grow;
      }
    }
    // Box tb goes to lane tb & 3 of box block tb / 4: tb = 6 lands in lane 2 of the level's second
    // block.
    SetBox(boxes[first[0] + tb / 4], static_cast<int>(tb & 3), lo, hi, widen);
  }
  // Each level above: the union of a box block's four boxes.
  for (int k = 1; k < levels; ++k)
    for (uint32_t j = 0; j < n[k]; ++j) {
      // Box j of level k encloses box block j of the level below. The ray scan uses this equality
      // when it takes a child's box number as the block index one level down.
      const BoxBlock& below = boxes[first[k - 1] + j];
      float lo[3] = {kHuge, kHuge, kHuge}, hi[3] = {-kHuge, -kHuge, -kHuge};
      float widen = 0.0f;
      for (int lane = 0; lane < 4; ++lane) {
        for (int i = 0; i < 3; ++i) {
          lo[i] = std::min(lo[i], below.v[i][lane]);
          hi[i] = std::max(hi[i], below.v[3 + i][lane]);
        }
        // The parent takes the largest factor of its children. With a smaller one it could grow
        // less than a child and be rejected where the child would have been met.
        widen = std::max(widen, below.v[6][lane]);
      }
      SetBox(boxes[first[k] + j / 4], static_cast<int>(j & 3), lo, hi, widen);
    }
}

// Works in two passes: first it stores the triangles, then it computes the group spheres from the
// stored corners. Null output arrays end it at once; null positions or indices still give count
// triangles, all of them degenerate.
void mglBuildCollisionTriangles(S3DCollision::GroupSphereBlock* groups, S3DCollision::TriangleBlock* blocks,
                                int32_t shift, uint32_t count, const S4DFloatVector* positions, uint32_t countVertex,
                                const uint32_t* indices) {
  if (!groups || !blocks) return;
  // Clearing also covers the unused lanes of the last blocks, which then hold a zero sphere or a
  // zero normal.
  std::memset(static_cast<void*>(groups), 0, size_t{mglCollisionGroupBlockCount(count, shift)} * sizeof(*groups));
  std::memset(static_cast<void*>(blocks), 0, size_t{mglCollisionTriangleBlockCount(count)} * sizeof(*blocks));
  for (uint32_t t = 0; t < count; ++t) {
    S3DFloatVector p[3];
    bool valid = positions && indices;
    // The three indices are checked before a position is read, so no vertex outside the array is
    // touched. The index product is made in 64 bits because 3 * t can pass the 32-bit range.
    for (int k = 0; k < 3 && valid; ++k) valid = indices[3 * uint64_t{t} + k] < countVertex;
    // An index outside the vertices, or a corner that is not a finite
    // number (which would spoil its group's sphere), leaves all corners at
    // the origin.
    for (int k = 0; k < 3 && valid; ++k) {
      const S4DFloatVector& s = positions[indices[3 * uint64_t{t} + k]];
      p[k] = S3DFloatVector{s.x, s.y, s.z};
      valid = std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z);
    }
    // The triangle is kept as a degenerate one instead of being left out, so triangle t stays in
    // lane t & 3 of block t / 4 and iPrimitive still matches the index list.
    if (!valid) p[0] = p[1] = p[2] = S3DFloatVector{};
    StoreTriangle(blocks[t / 4], static_cast<int>(t & 3), p);
  }
  const uint32_t size = GroupSize(shift);
  const uint32_t groupCount = GroupCount(count, shift);
  for (uint32_t g = 0; g < groupCount; ++g) {
    const uint64_t t0 = uint64_t{g} * size;
    const uint64_t t1 = std::min<uint64_t>(t0 + size, count);
    float lo[3], hi[3];
    // Starts the bounds from a real corner, so the origin does not enter them by accident. A group
    // below groupCount has at least one triangle, so this lane is filled.
    for (int i = 0; i < 3; ++i) lo[i] = hi[i] = blocks[t0 / 4].v[kAx + i][t0 & 3];
    for (uint64_t t = t0; t < t1; ++t) {
      const TriangleBlock& b = blocks[t / 4];
      for (int corner = 0; corner < 9; corner += 3)
        for (int i = 0; i < 3; ++i) {
          const float v = b.v[corner + i][t & 3];
          lo[i] = std::min(lo[i], v);
          hi[i] = std::max(hi[i], v);
        }
    }
    GroupSphereBlock& gb = groups[g / 4];
    const int lane = static_cast<int>(g & 3);
    for (int i = 0; i < 3; ++i) gb.v[i][lane] = (lo[i] + hi[i]) * 0.5f;
    // Half the diagonal of the group's box, with 0.5005 in place of 0.5 to make the sphere 0.1
    // percent larger and cover rounding in the centre and in the scans. A box of 3 by 4 by 0 gets
    // 2.5025 instead of 2.5.
    gb.v[3][lane] = static_cast<float>(
        S3DFloatVector{(hi[0] - lo[0]) * 0.5005f, (hi[1] - lo[1]) * 0.5005f, (hi[2] - lo[2]) * 0.5005f}.Length());
  }
}

// ---- sphere contact ----

bool S3DCollision::HitSphereTriangles(MeshCollision* entry, const S3DFloatVector& centre, float radius,
                                      S3DColliderHitInfo& info, uint32_t first) {
  // first is the lowest triangle index to test, so passing the last hit's iPrimitive + 1 continues
  // behind it.
  return UseSSE() ? HitSphereTrianglesSSE(entry, centre, radius, info, first)
                  : HitSphereTrianglesPlain(entry, centre, radius, info, first);
}

// Returns the first accepted triangle in index order, which need not be the nearest or deepest
// one. info receives hit data only when the result is true.
bool S3DCollision::HitSphereTrianglesPlain(MeshCollision* entry, const S3DFloatVector& c, float r,
                                           S3DColliderHitInfo& info, uint32_t first) {
  if (!HasTriangles(entry)) return false;
  const uint32_t count = entry->count;
  const uint32_t size = GroupSize(entry->nGroupShift);
  const uint32_t groupCount = GroupCount(count, entry->nGroupShift);
  // Edges are widened by a tenth of the radius: for a radius of 5, the centre's projection may lie
  // about 0.5 outside an edge and still count as contact.
  const float w = 0.1f * r;
  const float scale = MaxAbs3(c.x, c.y, c.z);
  for (uint32_t g = 0; g < groupCount; ++g) {
    const GroupSphereBlock& gb = entry->pGroupSpheres[g / 4];
    const int gl = static_cast<int>(g & 3);
    const float dx = c.x - gb.v[0][gl], dy = c.y - gb.v[1][gl], dz = c.z - gb.v[2][gl];
    const float reach = gb.v[3][gl] + r;
    // Compares squares to avoid a root. A centre that is NaN fails the comparison, so the group is
    // skipped.
    if (!(Dot3(dx, dy, dz, dx, dy, dz) < reach * reach)) continue;
    const uint64_t t1 = std::min<uint64_t>(uint64_t{g} * size + size, count);
    // The first group may begin below first and then starts at first; for a group that ends before
    // it the range is empty.
    for (uint64_t t = std::max<uint64_t>(uint64_t{g} * size, first); t < t1; ++t) {
      const TriangleBlock& b = entry->pTriangleBlocks[t / 4];
      const int l = static_cast<int>(t & 3);
      const float nx = b.v[kNx][l], ny = b.v[kNx + 1][l], nz = b.v[kNx + 2][l];
      // A degenerate triangle (normal 0) would pass every wedge test.
      if (nx == 0.0f && ny == 0.0f && nz == 0.0f) continue;
      // Signed distance of the centre from the triangle's plane. The absolute value is tested
      // next, so contact counts from both sides.
      const float d = Dot3(c.x - b.v[kAx][l], c.y - b.v[kAx + 1][l], c.z - b.v[kAx + 2][l], nx, ny, nz);
      if (!(std::fabs(d) < r)) continue;
      // The centre moved back along the normal by d, that is, its projection onto the plane; this
      // point is also reported as the hit point.
      const S3DFloatVector q{c.x - nx * d, c.y - ny * d, c.z - nz * d};
      if (!InsidePlain(b, l, q.x, q.y, q.z, w, scale)) continue;
      const Candidate answer = AskCallback(info, entry, b, static_cast<uint32_t>(t), q);
      // Ending the scan reports no contact, even though this candidate passed the geometric tests.
      if (answer == Candidate::kEnd) return false;
      if (answer == Candidate::kSkipped) continue;
      RecordHit(info, entry, b, static_cast<uint32_t>(t), q);
      return true;
    }
  }
  return false;
}

bool S3DCollision::HitSphereTrianglesSSE(MeshCollision* entry, const S3DFloatVector& c, float r,
                                         S3DColliderHitInfo& info, uint32_t first) {
  if (!HasTriangles(entry)) return false;
  const uint32_t count = entry->count;
  const uint32_t size = GroupSize(entry->nGroupShift);
  const uint32_t groupCount = GroupCount(count, entry->nGroupShift);
  const __m128 cx = _mm_set1_ps(c.x), cy = _mm_set1_ps(c.y), cz = _mm_set1_ps(c.z);
  const __m128 rv = _mm_set1_ps(r);
  const __m128 wv = _mm_set1_ps(0.1f * r);
  const __m128 scale = _mm_set1_ps(MaxAbs3(c.x, c.y, c.z));
  const __m128 zero = _mm_setzero_ps();
  const __m128 signBits = _mm_set1_ps(-0.0f);
  for (uint32_t gblock = 0; gblock < (groupCount + 3) / 4; ++gblock) {
    const GroupSphereBlock& gb = entry->pGroupSpheres[gblock];
    const __m128 dx = _mm_sub_ps(cx, _mm_load_ps(gb.v[0]));
    const __m128 dy = _mm_sub_ps(cy, _mm_load_ps(gb.v[1]));
    const __m128 dz = _mm_sub_ps(cz, _mm_load_ps(gb.v[2]));
    const __m128 reach = _mm_add_ps(_mm_load_ps(gb.v[3]), rv);
    const int groupMask = _mm_movemask_ps(_mm_cmplt_ps(Dot3x4(dx, dy, dz, dx, dy, dz), _mm_mul_ps(reach, reach)));
    for (int gl = 0; gl < 4; ++gl) {
      const uint32_t g = gblock * 4 + static_cast<uint32_t>(gl);
      // Lanes at or past groupCount hold zero spheres, which would pass the test for a sphere
      // covering the origin, so the index check is needed besides the mask.
      if (g >= groupCount || !(groupMask & (1 << gl))) continue;
      const uint64_t t0 = std::max<uint64_t>(uint64_t{g} * size, first);
      const uint64_t t1 = std::min<uint64_t>(uint64_t{g} * size + size, count);
      // Starts at the block boundary at or below t0, since blocks are computed whole. With first =
      // 6 the loop begins at 4, and lanes 0 and 1 are dropped by the t < t0 check below.
      for (uint64_t tb = t0 & ~uint64_t{3}; tb < t1; tb += 4) {
        const TriangleBlock& b = entry->pTriangleBlocks[tb / 4];
        const __m128 nx = Row(b, kNx), ny = Row(b, kNx + 1), nz = Row(b, kNx + 2);
        // Does the work of the plain form's zero-normal check: a lane stays if at least one
        // component of its normal is not zero.
        const __m128 nonZero =
            _mm_or_ps(_mm_or_ps(_mm_cmpneq_ps(nx, zero), _mm_cmpneq_ps(ny, zero)), _mm_cmpneq_ps(nz, zero));
        const __m128 d = Dot3x4(_mm_sub_ps(cx, Row(b, kAx)), _mm_sub_ps(cy, Row(b, kAx + 1)),
                                _mm_sub_ps(cz, Row(b, kAx + 2)), nx, ny, nz);
        const __m128 near = _mm_cmplt_ps(_mm_andnot_ps(signBits, d), rv);
        const __m128 qx = _mm_sub_ps(cx, _mm_mul_ps(nx, d));
        const __m128 qy = _mm_sub_ps(cy, _mm_mul_ps(ny, d));
        const __m128 qz = _mm_sub_ps(cz, _mm_mul_ps(nz, d));
        const int mask =
            _mm_movemask_ps(_mm_and_ps(_mm_and_ps(nonZero, near), InsideSSE(b, qx, qy, qz, wv, scale)));
        if (!mask) continue;
        // _mm_store_ps needs 16-byte alignment, which plain float arrays do not guarantee.
        alignas(16) float px[4], py[4], pz[4];
        _mm_store_ps(px, qx);
        _mm_store_ps(py, qy);
        _mm_store_ps(pz, qz);
        for (int l = 0; l < 4; ++l) {
          const uint64_t t = tb + static_cast<uint64_t>(l);
          if (t < t0 || t >= t1 || !(mask & (1 << l))) continue;
          const S3DFloatVector q{px[l], py[l], pz[l]};
          const Candidate answer = AskCallback(info, entry, b, static_cast<uint32_t>(t), q);
          if (answer == Candidate::kEnd) return false;
          if (answer == Candidate::kSkipped) continue;
          RecordHit(info, entry, b, static_cast<uint32_t>(t), q);
          return true;
        }
      }
    }
  }
  return false;
}

// ---- ray crossing ----

bool S3DCollision::CrossRayTriangles(MeshCollision* entry, const S3DFloatVector& origin, const S3DFloatVector& end,
                                     float radius, S3DColliderHitInfo& info) {
  // info.fpDistance must be set before the call: it is the limit below which a crossing is
  // accepted, and it is lowered to the distance of each accepted one. radius widens the edge tests
  // and the group spheres.
  return UseSSE() ? CrossRayTrianglesSSE(entry, origin, end, radius, info)
                  : CrossRayTrianglesPlain(entry, origin, end, radius, info);
}

namespace {

// A ray prepared for the scans: d has unit length, so distances along it are in world units, or is
// zero when both ends coincide.
struct Ray {
  S3DFloatVector o;
  S3DFloatVector d;
  float length;
  float scale;  // largest coordinate of the two ends
};

Ray MakeRay(const S3DFloatVector& origin, const S3DFloatVector& end) {
  Ray ray{origin, S3DFloatVector{}, 0.0f, 0.0f};
  const float ex = end.x - origin.x, ey = end.y - origin.y, ez = end.z - origin.z;
  ray.scale = std::max(MaxAbs3(origin.x, origin.y, origin.z), MaxAbs3(end.x, end.y, end.z));
  ray.length = std::sqrt(Dot3(ex, ey, ez, ex, ey, ez));
  // Without length there is no direction; d stays zero, the product with a normal is then 0, and
  // the scans skip the triangles as parallel.
  if (ray.length > 0.0f) ray.d = S3DFloatVector{ex / ray.length, ey / ray.length, ez / ray.length};
  return ray;
}

}  // namespace

// Visits the triangles in index order and leaves info with the nearest accepted crossing, because
// each acceptance lowers the bound for the rest.
bool S3DCollision::CrossRayTrianglesPlain(MeshCollision* entry, const S3DFloatVector& origin,
                                          const S3DFloatVector& end, float r, S3DColliderHitInfo& info) {
  if (!HasTriangles(entry)) return false;
  const Ray ray = MakeRay(origin, end);
  const S3DFloatVector& o = ray.o;
  const S3DFloatVector& d = ray.d;
  const uint32_t count = entry->count;
  const uint32_t size = GroupSize(entry->nGroupShift);
  const uint32_t groupCount = GroupCount(count, entry->nGroupShift);
  bool crossed = false;
  for (uint32_t g = 0; g < groupCount; ++g) {
    const GroupSphereBlock& gb = entry->pGroupSpheres[g / 4];
    const int gl = static_cast<int>(g & 3);
    const float gx = gb.v[0][gl] - o.x, gy = gb.v[1][gl] - o.y, gz = gb.v[2][gl] - o.z;
    const float f = Dot3(gx, gy, gz, d.x, d.y, d.z);
    const float s = gb.v[3][gl] + r;
    // Skips a sphere behind the origin, past the end of the ray, or beginning farther away than
    // the nearest crossing so far.
    if (!(f + s >= 0.0f) || !(f - s <= ray.length) || !(f - s <= info.fpDistance)) continue;
    // The centre's distance from the line, taken as a vector: |g|^2 - f^2
    // cancels away on long segments.
    const float hx = gx - d.x * f, hy = gy - d.y * f, hz = gz - d.z * f;
    if (!(Dot3(hx, hy, hz, hx, hy, hz) < s * s)) continue;
    const uint64_t t1 = std::min<uint64_t>(uint64_t{g} * size + size, count);
    for (uint64_t t = uint64_t{g} * size; t < t1; ++t) {
      const TriangleBlock& b = entry->pTriangleBlocks[t / 4];
      const int l = static_cast<int>(t & 3);
      const float nx = b.v[kNx][l], ny = b.v[kNx + 1][l], nz = b.v[kNx + 2][l];
      const float k = Dot3(nx, ny, nz, d.x, d.y, d.z);
      // k is the cosine between ray and normal. Near zero the ray runs along the plane and the
      // division below would blow up. The absolute value lets both faces be crossed, and a zero
      // normal is dropped here too.
      if (std::fabs(k) < 1e-6f) continue;
      // Distance from the origin to the plane along the normal, divided by k. A plane 6 away with
      // k = 0.5 is met at 12 along the ray.
      const float along =
          Dot3(b.v[kAx][l] - o.x, b.v[kAx + 1][l] - o.y, b.v[kAx + 2][l] - o.z, nx, ny, nz) / k;
      // The triangle test uses fpDistance as its limit; the ray's length takes part just in the
      // group test. The strict comparison leaves the earlier triangle in place when two lie at the
      // same distance.
      if (!(along >= 0.0f && along < info.fpDistance)) continue;
      const S3DFloatVector q{o.x + d.x * along, o.y + d.y * along, o.z + d.z * along};
      if (!InsidePlain(b, l, q.x, q.y, q.z, r, ray.scale)) continue;
      const Candidate answer = AskCallback(info, entry, b, static_cast<uint32_t>(t), q);
      // Unlike the sphere scan, ending here keeps a crossing accepted earlier, which info still
      // describes.
      if (answer == Candidate::kEnd) return crossed;
      if (answer == Candidate::kSkipped) continue;
      RecordHit(info, entry, b, static_cast<uint32_t>(t), q);
      info.fpDistance = along;
      crossed = true;
    }
  }
  return crossed;
}

bool S3DCollision::CrossRayTrianglesSSE(MeshCollision* entry, const S3DFloatVector& origin,
                                        const S3DFloatVector& end, float r, S3DColliderHitInfo& info) {
  if (!HasTriangles(entry)) return false;
  const Ray ray = MakeRay(origin, end);
  const uint32_t count = entry->count;
  const uint32_t size = GroupSize(entry->nGroupShift);
  const uint32_t groupCount = GroupCount(count, entry->nGroupShift);
  const __m128 ox = _mm_set1_ps(ray.o.x), oy = _mm_set1_ps(ray.o.y), oz = _mm_set1_ps(ray.o.z);
  const __m128 dx = _mm_set1_ps(ray.d.x), dy = _mm_set1_ps(ray.d.y), dz = _mm_set1_ps(ray.d.z);
  const __m128 rv = _mm_set1_ps(r);
  const __m128 lv = _mm_set1_ps(ray.length);
  const __m128 zero = _mm_setzero_ps();
  const __m128 parallel = _mm_set1_ps(1e-6f);
  const __m128 signBits = _mm_set1_ps(-0.0f);
  bool crossed = false;
  if (entry->pBoxBlocks) {
    // The same blocks, lanes, group tests and order as the scan below; the
    // box tree only leaves out triangle blocks that no lane of which could
    // pass the inside test at a distance below the current bound, walking
    // the rest in ascending order. A group's test is made where the scan
    // makes it: before its first lane, with the bound of that moment.
    uint32_t first[kMaxBoxLevels], boxes[kMaxBoxLevels];
    // The layout is worked out again from count and not stored, so the boxes must have been built
    // for the same number of triangles.
    const int levels = BoxLevels(count, first, boxes);
    // A component near zero is replaced by 1e-20 of the same sign, so the inverse stays finite. An
    // infinite inverse times a zero offset, as for an origin exactly on a box face, would be NaN.
    auto inverse = [](float d) { return 1.0f / (std::fabs(d) < 1e-20f ? std::copysign(1e-20f, d) : d); };
    const __m128 ix = _mm_set1_ps(inverse(ray.d.x)), iy = _mm_set1_ps(inverse(ray.d.y)),
                 iz = _mm_set1_ps(inverse(ray.d.z));
    // Signed and 64 bits wide, so that -1 cannot equal a 32-bit group number.
    int64_t openGroup = -1;       // the group whose test was made last
    bool openPasses = false;
    uint32_t openBlock = UINT32_MAX;  // group block of the cached group mask
    int openMask = 0;
    alignas(16) float openNearest[4];
    // Stack entries: level << 32 | index; level -1 (all ones) is a
    // triangle block.
    uint64_t stack[4 * kMaxBoxLevels + 8];
    int top = 0;
    stack[top++] = (uint64_t{uint32_t(levels - 1)} << 32) | 0u;
    while (top) {
      const uint64_t item = stack[--top];
      const uint32_t level = static_cast<uint32_t>(item >> 32);
      const uint32_t index = static_cast<uint32_t>(item);
      if (level != UINT32_MAX) {
        const BoxBlock& b = entry->pBoxBlocks[first[level] + index];
        // Read when the block is taken off the stack, so crossings found since it was pushed
        // already narrow the test.
        const float bound = info.fpDistance;
        // Allowance for rounding in the crossing points, growing with the coordinates and the
        // distance: scale 100 and bound 50 give 0.015.
        const float reach = 1e-4f * (ray.scale + std::fabs(bound)) + 1e-5f;
        // The box's factor is applied to the radius plus the allowance, as a widened wedge reaches
        // further than the radius at sharp corners.
        const __m128 grow = _mm_add_ps(_mm_mul_ps(_mm_load_ps(b.v[6]), _mm_add_ps(rv, _mm_set1_ps(reach))),
                                       _mm_set1_ps(reach));
        // Narrows the stretch of the ray inside the box for one axis. For a negative direction t1
        // and t2 come out swapped; the minimum and maximum put them in order.
        auto slab = [&](int axis, __m128 o, __m128 inv, __m128& near, __m128& far) {
          const __m128 t1 = _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(_mm_load_ps(b.v[axis]), grow), o), inv);
          const __m128 t2 = _mm_mul_ps(_mm_sub_ps(_mm_add_ps(_mm_load_ps(b.v[3 + axis]), grow), o), inv);
          near = _mm_max_ps(near, _mm_min_ps(t1, t2));
          far = _mm_min_ps(far, _mm_max_ps(t1, t2));
        };
        // Starting from 0 and the bound also rejects boxes behind the origin or beyond the nearest
        // crossing.
        __m128 near = zero, far = _mm_set1_ps(bound);
        slab(0, ox, ix, near, far);
        slab(1, oy, iy, near, far);
        slab(2, oz, iz, near, far);
        const int mask = _mm_movemask_ps(_mm_cmple_ps(near, far));
        // This check is needed because the slab test does not reject empty lanes: its minimum and
        // maximum turn their reversed limits into a huge box.
        const uint32_t children = boxes[level];  // the level's boxes: lanes past them are empty
        // Pushed from lane 3 down to 0 so that lane 0 is taken off first. This keeps the triangle
        // blocks in ascending order and the callback's sequence the same as in the plain scan.
        for (int lane = 3; lane >= 0; --lane) {
          const uint32_t child = index * 4 + static_cast<uint32_t>(lane);
          if (!(mask & (1 << lane)) || child >= children) continue;
          stack[top++] = (uint64_t{level == 0 ? UINT32_MAX : level - 1} << 32) | child;
        }
        continue;
      }
      const uint64_t tb = uint64_t{index} * 4;
      const TriangleBlock& b = entry->pTriangleBlocks[index];
      const __m128 nx = Row(b, kNx), ny = Row(b, kNx + 1), nz = Row(b, kNx + 2);
      const __m128 k = Dot3x4(nx, ny, nz, dx, dy, dz);
      const __m128 facing = _mm_cmpge_ps(_mm_andnot_ps(signBits, k), parallel);
      // Lanes with k near zero may divide to infinity or NaN; the facing mask removes them.
      const __m128 along = _mm_div_ps(Dot3x4(_mm_sub_ps(Row(b, kAx), ox), _mm_sub_ps(Row(b, kAx + 1), oy),
                                             _mm_sub_ps(Row(b, kAx + 2), oz), nx, ny, nz),
                                      k);
      const __m128 qx = _mm_add_ps(ox, _mm_mul_ps(dx, along));
      const __m128 qy = _mm_add_ps(oy, _mm_mul_ps(dy, along));
      const __m128 qz = _mm_add_ps(oz, _mm_mul_ps(dz, along));
      const int mask = _mm_movemask_ps(_mm_and_ps(facing, InsideSSE(b, qx, qy, qz, rv, _mm_set1_ps(ray.scale))));
      alignas(16) float at[4], px[4], py[4], pz[4];
      _mm_store_ps(at, along);
      _mm_store_ps(px, qx);
      _mm_store_ps(py, qy);
      _mm_store_ps(pz, qz);
      for (int l = 0; l < 4; ++l) {
        const uint64_t t = tb + static_cast<uint64_t>(l);
        if (t >= count) break;
        const uint32_t g = static_cast<uint32_t>(t / size);
        // A group spanning several blocks is tested once, while groups of 1 or 2 triangles change
        // in the middle of a block. With size 2, lanes 0 and 1 belong to one group and lanes 2 and
        // 3 to the next.
        if (int64_t{g} != openGroup) {
          openGroup = g;
          // The sphere mask depends on the ray alone, so it can be reused for the four groups of a
          // block; the comparison with the falling bound is made anew for each group.
          if (g / 4 != openBlock) {
            openBlock = g / 4;
            openMask = GroupSphereMask(entry->pGroupSpheres[openBlock], ox, oy, oz, dx, dy, dz, rv, lv, openNearest);
          }
          const int gl = static_cast<int>(g & 3);
          openPasses = (openMask & (1 << gl)) && openNearest[gl] <= info.fpDistance;
        }
        if (!openPasses || !(mask & (1 << l))) continue;
        if (!(at[l] >= 0.0f && at[l] < info.fpDistance)) continue;
        const S3DFloatVector q{px[l], py[l], pz[l]};
        const Candidate answer = AskCallback(info, entry, b, static_cast<uint32_t>(t), q);
        if (answer == Candidate::kEnd) return crossed;
        if (answer == Candidate::kSkipped) continue;
        RecordHit(info, entry, b, static_cast<uint32_t>(t), q);
        info.fpDistance = at[l];
        crossed = true;
      }
    }
    return crossed;
  }
  for (uint32_t gblock = 0; gblock < (groupCount + 3) / 4; ++gblock) {
    float nearest[4];
    const int groupMask = GroupSphereMask(entry->pGroupSpheres[gblock], ox, oy, oz, dx, dy, dz, rv, lv, nearest);
    for (int gl = 0; gl < 4; ++gl) {
      const uint32_t g = gblock * 4 + static_cast<uint32_t>(gl);
      // The distance bound is read now: earlier crossings lowered it.
      if (g >= groupCount || !(groupMask & (1 << gl)) || !(nearest[gl] <= info.fpDistance)) continue;
      const uint64_t t0 = uint64_t{g} * size;
      const uint64_t t1 = std::min<uint64_t>(t0 + size, count);
      // For groups smaller than a block, tb rounds down to the shared block, and the lanes of the
      // neighbouring groups are dropped in the loop below.
      for (uint64_t tb = t0 & ~uint64_t{3}; tb < t1; tb += 4) {
        const TriangleBlock& b = entry->pTriangleBlocks[tb / 4];
        const __m128 nx = Row(b, kNx), ny = Row(b, kNx + 1), nz = Row(b, kNx + 2);
        const __m128 k = Dot3x4(nx, ny, nz, dx, dy, dz);
        const __m128 facing = _mm_cmpge_ps(_mm_andnot_ps(signBits, k), parallel);
        const __m128 along = _mm_div_ps(Dot3x4(_mm_sub_ps(Row(b, kAx), ox), _mm_sub_ps(Row(b, kAx + 1), oy),
                                               _mm_sub_ps(Row(b, kAx + 2), oz), nx, ny, nz),
                                        k);
        const __m128 qx = _mm_add_ps(ox, _mm_mul_ps(dx, along));
        const __m128 qy = _mm_add_ps(oy, _mm_mul_ps(dy, along));
        const __m128 qz = _mm_add_ps(oz, _mm_mul_ps(dz, along));
        const int mask = _mm_movemask_ps(_mm_and_ps(facing, InsideSSE(b, qx, qy, qz, rv, _mm_set1_ps(ray.scale))));
        if (!mask) continue;
        alignas(16) float at[4], px[4], py[4], pz[4];
        _mm_store_ps(at, along);
        _mm_store_ps(px, qx);
        _mm_store_ps(py, qy);
        _mm_store_ps(pz, qz);
        for (int l = 0; l < 4; ++l) {
          const uint64_t t = tb + static_cast<uint64_t>(l);
          if (t < t0 || t >= t1 || !(mask & (1 << l))) continue;
          // Tested lane by lane and not in the mask, because an earlier lane of this same block
          // may just have lowered the bound.
          if (!(at[l] >= 0.0f && at[l] < info.fpDistance)) continue;
          const S3DFloatVector q{px[l], py[l], pz[l]};
          const Candidate answer = AskCallback(info, entry, b, static_cast<uint32_t>(t), q);
          if (answer == Candidate::kEnd) return crossed;
          if (answer == Candidate::kSkipped) continue;
          RecordHit(info, entry, b, static_cast<uint32_t>(t), q);
          info.fpDistance = at[l];
          crossed = true;
        }
      }
    }
  }
  return crossed;
}

// ---- inside ----

bool S3DCollision::IsInsideTriangles(const MeshCollision* entry, const S3DVector& p, double radius) {
  // Without triangles nothing bounds the space, so each point counts as inside.
  if (!HasTriangles(entry)) return true;
  // Treats the triangles as planes and asks that the point lie no more than radius in front of
  // each one; edges are ignored, so the answer describes the convex region behind the planes. For
  // a cube with faces at 1 from its centre and outward normals, a point at x = 1.5 is 0.5 in
  // front: outside for radius 0.4, inside for 0.5.
  for (uint32_t t = 0; t < entry->count; ++t) {
    const TriangleBlock& b = entry->pTriangleBlocks[t / 4];
    const int l = static_cast<int>(t & 3);
    // The products are made in double. A degenerate triangle has a zero normal and so distance 0,
    // which passes for a radius of 0 or more but makes the result false for a negative one.
    const double distance = (p.x - b.v[kAx][l]) * double(b.v[kNx][l]) + (p.y - b.v[kAx + 1][l]) * double(b.v[kNx + 1][l]) +
                            (p.z - b.v[kAx + 2][l]) * double(b.v[kNx + 2][l]);
    // Written so that a point or radius that is not a number is outside.
    if (!(distance <= radius)) return false;
  }
  return true;
}

}  // namespace MirelGL
