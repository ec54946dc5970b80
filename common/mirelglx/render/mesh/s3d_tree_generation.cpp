// The tree controller's growth: ring segments, side branches and leaf
// clusters (s3d_tree_mesh_builder.h).
//
// The draw order defines the tree: a segment draws its bend, its whole
// upper limb grows, then it draws its branch count and each side branch
// in index order with that branch's whole subtree. The recursion of that
// order runs on a stack of segment records on the heap; a record resumes
// where it left off when the subtree above it is done.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelglx/render/mesh/s3d_mesh_generator_support.h"
#include "common/mirelglx/render/mesh/s3d_tree_mesh_builder.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_array.h"

namespace MirelGL {

using Tree = S3DTreeMeshBuilderController;

namespace {

// Grows a tree from the controller's properties, with tapering tubes going into one vertex buffer
// and leaf primitives into the other. GenerateMesh checks the properties, seeds the generator and
// clears the counters. Grow then works through its segment records, calling BuildRing for the wood
// and BuildLeaves where a limb is too thin or the segment cap is met, and BuildLeaves places its
// leaves through EmitLeaf. They share m_random, so adding, dropping or reordering a draw changes
// what grows after it. Vertex caps and failed allocations drop output but no draws.
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.283185307179586;
// The leaves of one generation (each a primitive list) fit one primitive.
static_assert(uint64_t{MeshLimits::kMaxTreeLeaves} * 10 <= MeshLimits::kMaxPrimitiveVertices,
              "the leaves stay within one primitive's vertices");

// Columns p and q turned by a (in double from the float components):
// cp <- cp cos a + sign cq sin a, cq <- cq cos a - sign cp sin a.
void TurnColumns(S3DFloatMatrix& F, int p, int q, double sign, double a) {
  const double c = std::cos(a), s = std::sin(a) * sign;
  for (int row = 0; row < 3; ++row) {
    // Both old values are read before either is written, because the second formula still needs
    // the old column p.
    const double vp = F.m[row][p], vq = F.m[row][q];
    F.m[row][p] = static_cast<float>(vp * c + vq * s);
    F.m[row][q] = static_cast<float>(vq * c - vp * s);
  }
}
// With this sign the growth column 2 leans toward column 1: a quarter turn puts the old column 1
// into column 2. Grow relies on it to tilt a side branch and BuildLeaves to make leaves hang.
void Xrot(S3DFloatMatrix& F, double a) { TurnColumns(F, 1, 2, -1.0, a); }
void Yrot(S3DFloatMatrix& F, double a) { TurnColumns(F, 0, 2, -1.0, a); }
void Zrot(S3DFloatMatrix& F, double a) { TurnColumns(F, 0, 1, 1.0, a); }

S3DFloatVector Add(const S3DFloatVector& a, const S3DFloatVector& b, float s) {
  return {a.x + b.x * s, a.y + b.y * s, a.z + b.z * s};
}

// The initial frame: local z (growth) along -y.
S3DFloatMatrix RootFrame() { return S3DFloatMatrix(1, 0, 0, 0, 0, -1, 0, 1, 0); }

}  // namespace

// One segment of the growth and where it stands.
struct Tree::Segment {
  // start draws the tube and pushes the continuing limb, afterLimb draws the branch count, and
  // branches handles one side branch per visit.
  enum Phase : uint8_t { start, afterLimb, branches };
  // Orientations of the lower and upper ring. The limb's next segment takes this top as its
  // bottom, so the two rings at a joint coincide.
  S3DFloatMatrix bottom, top;
  S3DFloatVector origin;
  float v, radius, length;
  // depth counts the side branches taken since the trunk, which is 0; level counts segments from
  // the root, starting at 1, along limbs and branches alike.
  uint32_t depth, level;
  Phase phase = start;
  // Kept from the start for the side branches.
  S3DFloatVector tip;
  float tipV = 0, tipRadius = 0;
  // Direction around the limb in which the continuation bent; the side branches are spread out
  // from it.
  double a1 = 0;
  // The side branches.
  uint32_t count = 0, next = 0;
  // Upper bound for a side branch's radius; each branch then draws between half of it and all of
  // it.
  float branchRadius = 0;
  double phi0 = 0, step = 0;
};

// Works in unsigned arithmetic so that the product wraps mod 2^32 for negative and large seeds.
// Seed 0 gives 2744427879 and seed 1 gives 2760241131.
uint32_t Tree::SeedState(int32_t seed) {
  const uint32_t s = static_cast<uint32_t>(seed);
  return (s * 15813251u - 1550539417u) ^ s;
}

// The comparisons are written so that a NaN fails them. Root thickness is tested as a float
// because Grow uses it as one, and a large finite double can become infinite there. The division
// count is known to be at least 2 before it is cast to unsigned.
bool Tree::Preconditions(S3DVertexBufferInterface* const* buffers, uint32_t count) const {
  return count >= 2 && buffers && buffers[0] && buffers[1] && m_trunkDivCount >= 2 &&
         SceneLimits::WithinCap(static_cast<uint32_t>(m_trunkDivCount), MeshLimits::kMaxTrunkDivisions) &&
         m_leafThickness > 0.0 && m_segLength > 0.0 && std::fabs(m_trunkShrink) < 1.0 &&
         std::fabs(m_branchShrink) < 1.0 && m_branchCount >= 0 && m_branchRandom >= 0 &&
         std::isfinite(static_cast<float>(m_rootThickness)) && m_rootThickness > 0.0;
}

void Tree::GenerateMesh(S3DScene*, ItemSerializer*, S3DVertexBufferInterface* const* buffers, uint32_t count) {
  if (!Preconditions(buffers, count)) return;
  // Reseeding on every call, instead of going on from the last state, is what makes a repeated
  // generation identical.
  m_random.SetSeed(SeedState(m_randomSeed));
  m_segmentCount = 0;
  m_leafCount = 0;
  m_ringVertices = 0;
  Grow(buffers[0], buffers[1]);
}

// A refusal leaves the total as it was. Rings of one generation are all the same size, so once one
// is refused the later ones are too.
bool Tree::TakeRingVertices(uint32_t count) {
  if (!SceneLimits::WithinCap(m_ringVertices + count, MeshLimits::kMaxPrimitiveVertices)) return false;
  m_ringVertices += count;
  return true;
}

// Writes an open tube with no end caps between the ring at s.origin and the ring at top. Twelve
// divisions give 26 vertices and 72 indices: the seam column is stored twice so that u can run
// from 0 to 1 without wrapping.
void Tree::BuildRing(S3DVertexBufferInterface* vb, const S2DFloatVector* turns, const Segment& s,
                     const S3DFloatVector& top, float topRadius, float topV) {
  // The draws go on as if it were written.
  const uint32_t d = static_cast<uint32_t>(m_trunkDivCount);
  // The switch is tested first, so rings that are not wanted take nothing from the vertex budget.
  if (m_noBranchMesh || !TakeRingVertices(2 * d + 2)) return;
  S3DPrimitiveBufferScope scope(vb, primitiveTriangle, 6 * d, 2 * d + 2);
  if (scope.GetAllocateResult() != 0) return;
  S3DVertexBufferInterface::PrimitiveBuffer& pb = scope.Buffer();
  const float unit = 1.0f / static_cast<float>(d);
  for (uint32_t j = 0; j <= d; ++j) {
    const float t = static_cast<float>(j) * unit;
    const float c = turns[j].x, sn = turns[j].y;
    // The turned circle point serves both as the offset from the axis and as the normal, so
    // normals point straight out and ignore the taper.
    const S3DFloatVector nb = s.bottom * S3DFloatVector{c, sn, 0.0f};
    const S3DFloatVector nt = s.top * S3DFloatVector{c, sn, 0.0f};
    const S3DFloatVector pb0 = Add(s.origin, nb, s.radius), pt = Add(top, nt, topRadius);
    // Even vertices belong to the lower ring and odd ones to the upper; the index pattern below
    // depends on this interleaving.
    pb.pvVertex[2 * j] = S4DFloatVector{pb0.x, pb0.y, pb0.z, 0.0f};
    pb.pvVertex[2 * j + 1] = S4DFloatVector{pt.x, pt.y, pt.z, 0.0f};
    pb.pvNormal[2 * j] = S4DFloatVector{nb.x, nb.y, nb.z, 0.0f};
    pb.pvNormal[2 * j + 1] = S4DFloatVector{nt.x, nt.y, nt.z, 0.0f};
    pb.pvUVMap[2 * j] = S2DFloatVector{t, s.v};
    pb.pvUVMap[2 * j + 1] = S2DFloatVector{t, topV};
    pb.pColor[2 * j] = pb.pColor[2 * j + 1] = MeshGenerator::OpaqueWhite();
  }
  uint32_t* index = pb.pIndexedList;
  for (uint32_t k = 0; k < d; ++k) {
    // Two triangles per side: k = 0 gives 0,3,1 and 0,2,3. The last side reaches vertices 2d and
    // 2d + 1, the doubled seam, so no index wraps round.
    const uint32_t quad[6] = {2 * k, 2 * k + 3, 2 * k + 1, 2 * k, 2 * k + 2, 2 * k + 3};
    index = std::copy(quad, quad + 6, index);
  }
  scope.Add(nullptr, 0);
}

// Each pass of the loop does one phase of the top record. Whatever that pass pushes is finished
// completely before the record is visited again, which keeps the draws in depth-first order.
void Tree::Grow(S3DVertexBufferInterface* trunk, S3DVertexBufferInterface* leaves) {
  std::vector<Segment> stack;
  auto push = [&stack](const S3DFloatMatrix& bottom, const S3DFloatMatrix& top, const S3DFloatVector& origin, float v,
                       float radius, float length, uint32_t depth, uint32_t level) {
    // The record is filled before push_back may move the stack's storage, so the arguments may
    // still refer to the current top.
    Segment s;
    s.bottom = bottom, s.top = top, s.origin = origin;
    s.v = v, s.radius = radius, s.length = length, s.depth = depth, s.level = level;
    stack.push_back(s);
  };
  // Each ring's (cos, sin) around the limb, the same for every ring.
  const uint32_t d = static_cast<uint32_t>(m_trunkDivCount);
  std::vector<S2DFloatVector> turns(d + 1);
  for (uint32_t j = 0; j <= d; ++j) {
    const float t = static_cast<float>(j) * (1.0f / static_cast<float>(d));
    // The closing angle is set to exactly 0 so the last column matches the first bit for bit; the
    // sine of a rounded full turn would not be exactly 0 and could open the seam.
    const double theta = j == d ? 0.0 : t * kTwoPi;
    turns[j] = S2DFloatVector{static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))};
  }
  const S3DFloatMatrix root = RootFrame();
  push(root, root, S3DFloatVector{0, 0, 0}, 0.0f, static_cast<float>(m_rootThickness), static_cast<float>(m_segLength),
       0, 1);
  // BuildLeaves takes the highest leaf index, not a count: 4 leaves pass 3, and a count of 0 or
  // less still gives one leaf. The subtraction is in 64 bits so the smallest int cannot overflow.
  const int64_t tipLeaves = std::max<int64_t>(int64_t{m_tipLeafCount} - 1, 0);
  while (!stack.empty()) {
    Segment& s = stack.back();
    if (s.phase == Segment::start) {
      // The counter rises only for limbs that are thick enough, since the first test
      // short-circuits. With the defaults the trunk radius runs 0.2, 0.14, 0.098 and so on, and
      // the eighth value, about 0.0165, is under 0.02, so seven segments are built. Past the cap
      // each new record ends in leaves, which lets the stack drain.
      if (m_leafThickness >= s.radius ||
          !SceneLimits::WithinCap(uint64_t{++m_segmentCount} + 1, MeshLimits::kMaxTreeSegments)) {
        // Copied out because pop_back destroys the record that s refers to.
        const S3DFloatMatrix top = s.top;
        const S3DFloatVector origin = s.origin;
        stack.pop_back();
        BuildLeaves(leaves, top, origin, tipLeaves);
        continue;
      }
      // The radius factor is held to 0..0.9 while the length below uses the raw value: a shrink of
      // 0.95 narrows by 0.9 but shortens by 0.95. The bound makes the radius fall steadily to the
      // leaf thickness.
      const float topRadius =
          s.radius * static_cast<float>(std::min(std::max(m_trunkShrink, 0.0), 0.9));
      const S3DFloatVector tip = Add(s.origin, s.top.GetColumn(2), s.length);
      // The limb and the side branches start from this v, so the texture runs on across the joint.
      // The default 3.0 x 1.5 adds 4.5 for the first segment.
      const float topV = static_cast<float>(m_trunkVScale * s.length + s.v);
      BuildRing(trunk, turns.data(), s, tip, topRadius, topV);
      // The bend of the limb's continuation.
      const double a1 = kPi * m_random.NextSpread();
      const float a2 = static_cast<float>(m_random.NextFraction()) * static_cast<float>(m_trunkAngle * kPi / 180.0);
      // Unit vector in the segment's local frame, tilted by a2 from local z; a2 = 0 gives (0, 0,
      // 1), a straight continuation.
      const S3DFloatVector d{static_cast<float>(-std::sin(a1) * std::sin(a2)),
                             static_cast<float>(std::cos(a1) * std::sin(a2)), static_cast<float>(std::cos(a2))};
      S3DFloatMatrix next = s.top;
      next.RotateOnVector(d);
      // The phase and the values for the branches must be stored before the push, which can
      // reallocate the stack and leave s dangling.
      s.phase = Segment::afterLimb;
      s.tip = tip, s.tipV = topV, s.tipRadius = topRadius, s.a1 = a1;
      const S3DFloatMatrix top = s.top;
      const float length = static_cast<float>(m_trunkShrink * s.length);
      const uint32_t depth = s.depth, level = s.level + 1;
      push(top, next, tip, topV, topRadius, length, depth, level);  // s is not used past here
      continue;
    }
    if (s.phase == Segment::afterLimb) {
      // Lower trunk segments stay bare and leave before any branch draw. With the default of 2,
      // level 1 has no side branches and level 2 is the first that may. Side branches have depth
      // above 0 and are exempt.
      if (s.depth == 0 && static_cast<int64_t>(s.level) < m_rootTrunkLength) {
        stack.pop_back();
        continue;
      }
      const uint32_t x = m_random.NextSequence(static_cast<uint32_t>(m_branchRandom));
      const int64_t extra = m_branchRandom == 0 ? 0 : x;
      // Summed in 64 bits, then held to at most 10 side branches per segment.
      const int64_t n = std::clamp<int64_t>(int64_t{m_branchCount} + extra, 0, 10);
      s.branchRadius = s.radius * static_cast<float>(std::min(std::max(m_branchShrink, 0.0), 0.9));
      // Branches start half the trunk angle past the bend and share the rest of the circle in n +
      // 1 parts. Three branches at 10 degrees have a step of 87.5, so they sit 5, 92.5 and 180
      // degrees past a1 before jitter.
      s.phi0 = m_trunkAngle * kPi / 360.0 + s.a1;
      s.step = (360.0 - m_trunkAngle) * kPi / ((n + 1) * 180.0);
      s.count = static_cast<uint32_t>(n), s.next = 0;
      s.phase = Segment::branches;
      if (n == 0) stack.pop_back();
      continue;
    }
    if (s.next >= s.count) {
      stack.pop_back();
      continue;
    }
    // Advanced before the push, so the next visit to this record takes the following branch.
    const uint32_t i = s.next++;
    const double phi = i * s.step + s.phi0 + m_random.NextSpread() * (s.step * 0.25);
    const double tau =
        (static_cast<float>(m_random.NextFraction() * m_branchAngleRandom) + m_branchAngle) * kPi / 180.0;
    S3DFloatMatrix F = s.top;
    // These turn the frame about its own axes: first round the limb to phi, then away from it by
    // tau. Swapping them would give another direction.
    Zrot(F, phi);
    Xrot(F, tau);
    // Bent upwards: half way from the branch's direction toward -y.
    const S3DFloatVector dir = F.GetColumn(2);
    S3DFloatMatrix bend;
    // The target keeps x and z and moves y half way to -1: a level branch with y = 0 aims at y =
    // -0.5.
    bend.RotateFromTo(dir, S3DFloatVector{dir.x, dir.y * 0.5f - 0.5f, dir.z});
    // Multiplied from the left because dir is in model space, unlike the local turns above.
    F = bend * F;
    const float rr = static_cast<float>((1.0 - m_random.NextFraction() * 0.5) * s.branchRadius);
    const S3DFloatVector tip = s.tip;
    // A branch already too thin becomes a leaf cluster at the joint and takes no segment from the
    // cap. The 0 asks for a single leaf, unless the direction counts as upward and BuildLeaves
    // uses its own count.
    if (m_leafThickness >= rr) {
      BuildLeaves(leaves, F, tip, 0);
      continue;
    }
    const float v = s.tipV, length = static_cast<float>(m_trunkShrink * s.length);
    const uint32_t depth = s.depth + 1, level = s.level + 1;
    push(F, F, tip, v, rr, length, depth, level);
  }
}

// Places n + 1 leaves at p. A direction close enough to -y makes a top cluster, which replaces
// both the shape and the n passed in.
void Tree::BuildLeaves(S3DVertexBufferInterface* vb, const S3DFloatMatrix& F, const S3DFloatVector& p, int64_t n) {
  S3DFloatVector d = F.GetColumn(2);
  d.Normalize();
  const double cosTop = std::cos(m_topLeafAngle * kPi / 180.0);
  // With d normalized, -d.y is the cosine of its angle to straight up; the default 20 degrees
  // needs more than about 0.94.
  const bool topCluster = -d.y > cosTop;
  S3DFloatMatrix L;
  int32_t shape = m_leafShape;
  if (topCluster) {
    const double theta = kPi * m_random.NextSpread();
    const float c = static_cast<float>(std::cos(theta)), s = static_cast<float>(std::sin(theta));
    // A random spin about the vertical axis, applied from the left so that it acts in model space.
    L = S3DFloatMatrix(c, 0, s, 0, 1, 0, -s, 0, c) * F;
    shape = m_topLeafShape;
    n = std::max<int64_t>(int64_t{m_topLeafCount} - 1, 0);
  } else {
    L.RotateOnVector(d);
    double hang = m_leafHangAngle * kPi / 180.0;
    // Hanging fades out as the direction rises. Here -d.y is at most cosTop, so the factor stays
    // within 0..1 and reaches 0 just where top clusters take over.
    if (d.y < 0) hang *= 1.0 + d.y / cosTop;
    Xrot(L, hang);
  }
  n = std::min<int64_t>(n, MeshLimits::kMaxClusterLeaves - 1);
  const double ra = m_leafAngleRandom * kPi / 180.0, rf = m_leafFaceAngle * kPi / 180.0;
  for (int64_t k = 0; k <= n; ++k) {
    S3DFloatMatrix R = L;
    if (topCluster) {
      // Top leaves are spaced evenly round the axis, then jittered: two leaves stand 180 degrees
      // apart, give or take ra.
      Zrot(R, kTwoPi * k / (n + 1) + m_random.NextSpread() * ra);
    } else {
      // Separate statements fix the order of the three draws; inside one expression the order
      // could vary.
      const double alpha = m_random.NextSpread() * ra;
      const double beta = m_random.NextSpread() * ra;
      const double gamma = m_random.NextSpread() * rf;
      Xrot(R, alpha);
      Yrot(R, beta);
      Zrot(R, gamma);
    }
    // Held at 0 so that a large random ratio shrinks a leaf to nothing and cannot mirror it.
    const float size = static_cast<float>(std::max(1.0 + m_random.NextSpread() * m_leafSizeRandom, 0.0));
    // The leaf's draws are all made by now, so a leaf that EmitLeaf drops does not disturb the
    // ones after it.
    EmitLeaf(vb, shape, R, size, p);
  }
}

void Tree::EmitLeaf(S3DVertexBufferInterface* vb, int32_t shape, const S3DFloatMatrix& R, float s,
                    const S3DFloatVector& p) {
  // The whole tree's leaves are bounded (each is a primitive list).
  if (!SceneLimits::WithinCap(uint64_t{m_leafCount} + 1, MeshLimits::kMaxTreeLeaves)) return;
  ++m_leafCount;
  const float w = static_cast<float>(m_leafWidth), l = static_cast<float>(m_leafHeight);
  const float bulge = static_cast<float>(w * m_leafSwell / 4.0);
  const uint32_t base = 0xFF000000u | (m_leafBaseColor & 0x00FFFFFFu);
  uint32_t middle = 0xFF000000u;
  // Averages each channel with white: 0x80 becomes 64 + 128 = 0xC0. The largest result is 127 +
  // 128 = 255, so nothing carries into the next channel.
  for (int shift = 0; shift < 24; shift += 8) middle |= (((base >> shift & 0xFFu) >> 1) + 128u) << shift;
  // The stem edge lies at z = 0 and the tip edge at z = l. Points 5 to 9 repeat 0 to 4 with the
  // apex on the other side, so each half keeps its own normals.
  const S3DFloatVector local[10] = {{-w / 2, 0, 0}, {w / 2, 0, 0}, {-w / 2, 0, l}, {w / 2, 0, l}, {0, -bulge, l / 2},
                                    {-w / 2, 0, 0}, {w / 2, 0, 0}, {-w / 2, 0, l}, {w / 2, 0, l}, {0, bulge, l / 2}};
  const S2DFloatVector uv[5] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}, {0.5f, 0.5f}};
  const uint32_t colour[5] = {base, base, 0xFFFFFFFFu, 0xFFFFFFFFu, middle};
  static const uint32_t kCard[6] = {0, 1, 3, 0, 3, 2};
  // The first 12 indices form one pyramid and the last 12 the opposite one, wound the other way.
  // The single pyramid uses just the first half, so the order matters.
  static const uint32_t kPyramids[24] = {0, 1, 4, 1, 3, 4, 3, 2, 4, 2, 0, 4, 6, 5, 9, 8, 6, 9, 7, 8, 9, 5, 7, 9};
  const uint32_t vertices = shape == leafPlane ? 4 : shape == leafPyramid ? 5 : 10;
  const uint32_t indices = shape == leafPlane ? 6 : shape == leafPyramid ? 12 : 24;
  const uint32_t* triangles = shape == leafPlane ? kCard : kPyramids;
  const uint32_t allocatedVertices = shape == leafPlane ? 4 : 10, allocatedIndices = shape == leafPlane ? 6 : 24;
  // A pyramid is allocated as the double one and added with its own counts.
  S3DVertexBufferInterface::PrimitiveBuffer pb;
  if (vb->AllocatePrimitiveBuffer(pb, primitiveTriangle, allocatedIndices, allocatedVertices) != 0) return;
  S3DFloatVector normals[10];
  if (shape == leafPlane) {
    const S3DFloatVector c1 = R.GetColumn(1);
    for (S3DFloatVector& n : normals) n = -c1;
  } else {
    for (uint32_t t = 0; t < indices; t += 3) {
      const uint32_t a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
      S3DFloatVector face = (local[b] - local[a]).ExteriorProduct(local[c] - local[a]);
      // Normalized before summing so that each face weighs the same at a shared vertex, whatever
      // its area.
      face.Normalize();
      normals[a] += face, normals[b] += face, normals[c] += face;
    }
    for (uint32_t v = 0; v < vertices; ++v) normals[v] = R * normals[v].Normalize();
  }
  for (uint32_t v = 0; v < vertices; ++v) {
    const S3DFloatVector turned = R * local[v];
    // Size scales about the stem's midpoint, the local origin, which therefore stays at p.
    pb.pvVertex[v] = S4DFloatVector{static_cast<float>(p.x + static_cast<double>(s) * turned.x),
                                    static_cast<float>(p.y + static_cast<double>(s) * turned.y),
                                    static_cast<float>(p.z + static_cast<double>(s) * turned.z), 0.0f};
    pb.pvNormal[v] = S4DFloatVector{normals[v].x, normals[v].y, normals[v].z, 0.0f};
    pb.pvUVMap[v] = uv[v % 5];
    pb.pColor[v] = S3DColor{colour[v % 5], 0u};
  }
  std::copy(triangles, triangles + indices, pb.pIndexedList);
  vb->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, pb, indices, vertices);
}

}  // namespace MirelGL
