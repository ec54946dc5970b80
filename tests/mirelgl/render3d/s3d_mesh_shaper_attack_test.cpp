// Hostile use of the vertex buffer proxy, the mesh shaper and the
// single-precision axis rotations: lying counts, degenerate paths, odd
// vectors, chains of proxies, temporary objects the proxy must not take,
// and two threads recording through one proxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/render3d/s3d_render_vertex_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "mirelgl/render3d/mesh_shaper_test_support.h"
#include "support/heap_balance.h"

namespace s3d_mesh_shaper_attack_test {

using namespace MirelGL;
using namespace shaper_test;

constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class MeshShaperAttackTest : public ShaperFixture {};

// An object whose deletion is counted.
class Counted : public MSystem::SObject {
 public:
  explicit Counted(int* alive) : m_alive(alive) { ++*m_alive; }
  ~Counted() override { --*m_alive; }

 private:
  int* m_alive;
};

S3DMeshShaper::DiscParameter Disc(uint32_t points, uint32_t rings) {
  S3DMeshShaper::DiscParameter p{};
  p.vAxis = {0, 0, 1};
  p.fpInnerRadius = 1;
  p.fpRadiusSpan = 1;
  p.fpScaleX = p.fpScaleY = 1;
  p.fpUScale = p.fpVScale = 1;
  p.nPoints = points;
  p.nRings = rings;
  return p;
}

S3DMeshShaper::TubeParameter Tube(uint32_t around, uint32_t flags = 0, uint32_t capRows = 0) {
  S3DMeshShaper::TubeParameter p{};
  p.nFlags = flags;
  p.fpRadius = 0.5f;
  p.nPoints = around;
  p.nCapRows = capRows;
  p.fpUScale = p.fpVScale = 1;
  p.rgbColor = 0xFF112233;
  return p;
}

const S3DColor kCross[3] = {{0xFF345678, 1}, {0x80ABCDEF, 2}, {0x12000000, 3}};

S3DMeshShaper::RibbonParameter Ribbon(uint32_t n) {
  S3DMeshShaper::RibbonParameter p{};
  p.fpUScale = p.fpVScale = 1;
  p.pCrossColors = kCross;
  p.nCrossPoints = n;
  return p;
}

// The object a buffer is deleted as.
ZSLObject* AsObject(S3DVertexBufferInterface* vb) { return static_cast<S3DRenderBufferInterface*>(vb); }

bool Finite(const S4DFloatVector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// ---- counts ----

// Counts at the 32-bit edges, whose products wrap in 32 or 64 bits, draw
// nothing, call nothing and allocate nothing on either output path.
TEST_F(MeshShaperAttackTest, CountsAtTheIntegerEdgesDrawNothing) {
  struct GridCase {
    uint32_t flags, segments, strips;
  } grids[] = {
      {0x00, kMaxU32, kMaxU32}, {0x01, kMaxU32, kMaxU32}, {0x02, kMaxU32, kMaxU32}, {0x03, kMaxU32, kMaxU32},
      {0x31, kMaxU32, 2},       {0x02, 0x7FFFFFFF, 3},    {0x01, 0x10000, 0x10000}, {0x32, 1u << 30, 1u << 30},
      {0x00, 0, kMaxU32},       {0x10, 5, 0},             {0x30, 5, 1},
  };
  for (const GridCase& g : grids) {
    SCOPED_TRACE(testing::Message() << "flags " << g.flags << " s " << g.segments << " r " << g.strips);
    S3DMeshShaper::GridLayout layout;
    EXPECT_EQ(S3DMeshShaper::CalcGridLayout(layout, g.flags, g.segments, g.strips), 0u);
    EXPECT_EQ(shaper->RenderGrid(rb, nullptr, g.flags, g.segments, g.strips, nullptr, nullptr, nullptr, nullptr), 1);
  }
  EXPECT_EQ(rb->calls, 0);

  S3DVertexBuffer vb;
  const S4DFloatVector path[2] = {{0, 0, 0, 0}, {0, 0, 1, 0}};
  const float widths[2] = {1, 1};
  S3DMeshShaper::CylinderParameter cylinder{};
  cylinder.nPoints = kMaxU32;
  cylinder.nSegments = kMaxU32;
  S3DMeshShaper::SphereParameter sphere{};
  sphere.nPoints = kMaxU32;
  sphere.nRows = kMaxU32;
  for (const auto& [points, rings] : {std::pair{kMaxU32, kMaxU32}, std::pair{kMaxU32, 2u}, std::pair{3u, kMaxU32}}) {
    EXPECT_EQ(shaper->RenderDisc(rb, nullptr, Disc(points, rings)), 1);
    EXPECT_EQ(S3DMeshShaper::AddDisc(&vb, Disc(points, rings)), 1);
  }
  EXPECT_EQ(shaper->RenderCylinder(rb, nullptr, cylinder, true), 1);
  EXPECT_EQ(S3DMeshShaper::AddCylinder(&vb, cylinder, false), 1);
  EXPECT_EQ(shaper->RenderSphere(rb, nullptr, sphere, false), 1);
  EXPECT_EQ(S3DMeshShaper::AddSphere(&vb, sphere, true), 1);
  for (uint32_t cross : {0u, 1u, 0x80000000u, kMaxU32}) {
    EXPECT_EQ(shaper->RenderRibbon(rb, {0, 1, 0}, nullptr, Ribbon(cross), 2, path, widths, nullptr), 1);
    EXPECT_EQ(S3DMeshShaper::AddRibbon(&vb, {0, 1, 0}, Ribbon(cross), 2, path, widths, nullptr), 1);
  }
  EXPECT_EQ(shaper->RenderRibbon(rb, {0, 1, 0}, nullptr, Ribbon(2), kMaxU32, path, widths, nullptr), 1);
  EXPECT_EQ(shaper->RenderRibbonByDepth(rb, {0, 1, 0}, {}, nullptr, Ribbon(kMaxU32), 2, 1, path, nullptr), 1);
  for (const S3DMeshShaper::TubeParameter& t : {Tube(kMaxU32), Tube(4, 3, kMaxU32), Tube(4, 1, 0x80000000u)}) {
    EXPECT_EQ(shaper->RenderTube(rb, nullptr, t, {1, 0, 0}, 2, path, nullptr, nullptr, false), 1);
    EXPECT_EQ(S3DMeshShaper::AddTube(&vb, t, {1, 0, 0}, 2, path, nullptr, nullptr), 1);
  }
  EXPECT_EQ(shaper->RenderTube(rb, nullptr, Tube(4), {1, 0, 0}, kMaxU32, path, nullptr, nullptr, false), 1);
  EXPECT_EQ(rb->calls, 0);
  EXPECT_EQ(vb.GetMeshCount(), 0u);
  EXPECT_EQ(shaper->GetVertices().GetLength(), 0u);
  EXPECT_EQ(shaper->GetIndices().GetLength(), 0u);
  EXPECT_EQ(shaper->GetPointValues().GetLength(), 0u);
}

// Null arrays and a vertex buffer that has nothing to record into give 1
// and leave nothing behind.
TEST_F(MeshShaperAttackTest, NullInputsAndAnEmptyVertexBufferGiveOne) {
  const S4DFloatVector path[2] = {{0, 0, 0, 0}, {0, 0, 1, 0}};
  const float widths[2] = {1, 1};
  S3DMeshShaper::RibbonParameter noColours = Ribbon(2);
  noColours.pCrossColors = nullptr;
  EXPECT_EQ(shaper->RenderRibbon(rb, {0, 1, 0}, nullptr, Ribbon(2), 2, nullptr, widths, nullptr), 1);
  EXPECT_EQ(shaper->RenderRibbon(rb, {0, 1, 0}, nullptr, Ribbon(2), 2, path, nullptr, nullptr), 1);
  EXPECT_EQ(shaper->RenderRibbon(rb, {0, 1, 0}, nullptr, noColours, 2, path, widths, nullptr), 1);
  EXPECT_EQ(shaper->RenderRibbonByDepth(rb, {0, 1, 0}, {}, nullptr, Ribbon(2), 2, 1, nullptr, nullptr), 1);
  EXPECT_EQ(shaper->RenderTube(rb, nullptr, Tube(4), {1, 0, 0}, 2, nullptr, nullptr, nullptr, false), 1);
  EXPECT_EQ(shaper->RenderDisc(nullptr, nullptr, Disc(5, 2)), 1);
  EXPECT_EQ(shaper->RenderBox(nullptr, nullptr, {}, {1, 1, 1}), 1);
  EXPECT_EQ(rb->calls, 0);

  S3DVertexBuffer empty(nullptr, false);
  EXPECT_EQ(S3DMeshShaper::AddDisc(&empty, Disc(5, 2)), 1);
  EXPECT_EQ(S3DMeshShaper::AddTube(&empty, Tube(4), {1, 0, 0}, 2, path, nullptr, nullptr), 1);
  EXPECT_EQ(S3DMeshShaper::AddRibbon(&empty, {0, 1, 0}, Ribbon(2), 2, path, widths, nullptr), 1);
  EXPECT_EQ(S3DMeshShaper::AddDisc(nullptr, Disc(5, 2)), 1);
  S3DVertexBufferInterface::PrimitiveBuffer prmbuf{};
  S3DMeshShaper::GridLayout layout{};
  EXPECT_EQ(S3DMeshShaper::AddGridToVertexBuffer(nullptr, prmbuf, {}, layout), 1);
}

// Sizes and radii beyond the float range, NaN among them, give vertices of
// whatever value but never a crash, and the indices stay inside the mesh.
TEST_F(MeshShaperAttackTest, NonFiniteSizesKeepIndicesInRange) {
  for (float bad : {kInf, -kInf, kNaN, 3e38f}) {
    SCOPED_TRACE(bad);
    S3DMeshShaper::DiscParameter d = Disc(5, 3);
    d.fpInnerRadius = bad;
    d.vAxis = {bad, 0, bad};
    ASSERT_EQ(shaper->RenderDisc(rb, nullptr, d), 0);
    S3DMeshShaper::SphereParameter s{};
    s.fpRadius = bad;
    s.fpScaleX = s.fpScaleY = s.fpScaleZ = 1;
    s.fpLatitudeStart = bad;
    s.fpLatitudeEnd = 90;
    s.nPoints = 4;
    s.nRows = 3;
    ASSERT_EQ(shaper->RenderSphere(rb, nullptr, s, true), 0);
    for (uint32_t i : rb->last.indices) EXPECT_LT(i, rb->last.countVertex);
    const S4DFloatVector path[3] = {{0, 0, 0, 0}, {bad, 0, 1, 0}, {0, bad, 2, 0}};
    const float widths[3] = {bad, 1, bad};
    ASSERT_EQ(shaper->RenderRibbon(rb, {0, bad, 1}, nullptr, Ribbon(3), 3, path, widths, nullptr), 0);
    for (uint32_t i : rb->last.indices) EXPECT_LT(i, rb->last.countVertex);
    ASSERT_EQ(shaper->RenderRibbonByDepth(rb, {0, 0, 1}, {bad, 0, 0}, nullptr, Ribbon(3), 3, bad, path, nullptr), 0);
    S3DMeshShaper::TubeParameter t = Tube(4, 3, 2);
    t.fpRadius = bad;
    ASSERT_EQ(shaper->RenderTube(rb, nullptr, t, {bad, 0, 0}, 3, path, nullptr, nullptr, true), 0);
    for (uint32_t i : rb->last.indices) EXPECT_LT(i, rb->last.countVertex);
    ASSERT_EQ(shaper->RenderBox(rb, nullptr, {bad, 0, 0}, {bad, bad, 1}), 0);
  }
}

// ---- degenerate paths ----

// Repeated points at the start, in the middle or at the end of a tube's path
// neither tilt a ring out of the plane across the path nor spoil its
// vertices: every ring of a straight path along +x stands across x.
TEST_F(MeshShaperAttackTest, TubeRepeatedPointsKeepRingsAcrossThePath) {
  const S4DFloatVector a{0, 0, 0, 0}, b{1, 0, 0, 0}, c{2, 0, 0, 0};
  const std::vector<std::vector<S4DFloatVector>> paths = {
      {a, a, b, c}, {a, b, b, c}, {a, b, c, c}, {a, a, b, b}, {a, b, b, b, c},
  };
  for (size_t n = 0; n < paths.size(); ++n) {
    for (uint32_t flags : {0u, 3u}) {
      SCOPED_TRACE(testing::Message() << "path " << n << " flags " << flags);
      const auto& path = paths[n];
      const uint32_t count = static_cast<uint32_t>(path.size());
      ASSERT_EQ(shaper->RenderTube(rb, nullptr, Tube(4, flags, 2), {0, 1, 0}, count, path.data(), nullptr, nullptr,
                                   false),
                0);
      const Mesh& m = rb->last;
      const uint32_t capRings = flags ? 2 : 0;
      ASSERT_EQ(m.countVertex, 4 * (count + 2 * capRings));
      for (uint32_t ring = 0; ring < count; ++ring) {
        for (uint32_t j = 0; j < 4; ++j) {
          const uint32_t k = (capRings + ring) * 4 + j;
          SCOPED_TRACE(testing::Message() << "ring " << ring << " vertex " << j);
          ASSERT_TRUE(Finite(m.vertices[k]));
          EXPECT_NEAR(m.vertices[k].x, path[ring].x, 1e-5);
          EXPECT_NEAR(Distance(XYZ(m.vertices[k]), XYZ(path[ring])), 0.5, 1e-5);
          EXPECT_NEAR(XYZ(m.normals[k]).Length(), 1.0, 1e-5);
        }
      }
      for (const S4DFloatVector& v : m.vertices) EXPECT_TRUE(Finite(v));
      for (const S4DFloatVector& v : m.normals) EXPECT_TRUE(Finite(v));
    }
  }
}

// A path made of one point repeated, and a path that turns straight back on
// itself, give finite vertices on both output paths, the same on each.
TEST_F(MeshShaperAttackTest, CollapsedAndReversedPathsStayFinite) {
  const std::vector<std::vector<S4DFloatVector>> paths = {
      {{1, 2, 3, 0}, {1, 2, 3, 0}},
      {{1, 2, 3, 0}, {1, 2, 3, 0}, {1, 2, 3, 0}},
      {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}},
      {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}},
      {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}},  // collinear with the facing direction below
  };
  const float widths[4] = {1, 1, 1, 1};
  for (size_t n = 0; n < paths.size(); ++n) {
    SCOPED_TRACE(n);
    const auto& path = paths[n];
    const uint32_t count = static_cast<uint32_t>(path.size());
    for (uint32_t ribbonFlags : {0u, 1u}) {
      S3DMeshShaper::RibbonParameter p = Ribbon(3);
      p.nFlags = ribbonFlags;
      ASSERT_EQ(shaper->RenderRibbon(rb, {1, 0, 0}, nullptr, p, count, path.data(), widths, nullptr), 0);
      const Mesh drawn = rb->last;
      for (const S4DFloatVector& v : drawn.vertices) EXPECT_TRUE(Finite(v));
      S3DVertexBuffer vb;
      ASSERT_EQ(S3DMeshShaper::AddRibbon(&vb, {1, 0, 0}, p, count, path.data(), widths, nullptr), 0);
      const Mesh added = ReadBack(&vb);
      EXPECT_TRUE(SameBits(drawn.vertices, added.vertices));
      EXPECT_TRUE(SameBits(drawn.indices, added.indices));
    }
    ASSERT_EQ(shaper->RenderTube(rb, nullptr, Tube(5, 3, 2), {1, 0, 0}, count, path.data(), nullptr, nullptr, false),
              0);
    const Mesh drawn = rb->last;
    for (const S4DFloatVector& v : drawn.vertices) EXPECT_TRUE(Finite(v));
    for (const S4DFloatVector& v : drawn.normals) EXPECT_TRUE(Finite(v));
    S3DVertexBuffer vb;
    ASSERT_EQ(S3DMeshShaper::AddTube(&vb, Tube(5, 3, 2), {1, 0, 0}, count, path.data(), nullptr, nullptr), 0);
    const Mesh added = ReadBack(&vb);
    EXPECT_TRUE(SameBits(drawn.vertices, added.vertices));
    EXPECT_TRUE(SameBits(drawn.normals, added.normals));
    EXPECT_TRUE(SameBits(drawn.indices, added.indices));
  }
  S3DFloatVector side;
  const S4DFloatVector same[2] = {{1, 2, 3, 0}, {1, 2, 3, 0}};
  S3DMeshShaper::GetPathSideVector(2, side, same);
  ExpectNear3(side, {1, 0, 0});
  const S4DFloatVector up[2] = {{1, 2, 3, 0}, {1, 5, 3, 0}};
  S3DMeshShaper::GetPathSideVector(2, side, up);
  ExpectNear3(side, {1, 0, 0});
}

// ---- single-precision rotations ----

void ExpectRotation(const S3DFloatMatrix& r) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double dot = 0;
      for (int k = 0; k < 3; ++k) dot += double(r.m[k][i]) * r.m[k][j];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-5) << i << ", " << j;
    }
  }
}

// Opposite, parallel, zero, tiny, huge and non-finite vectors give a proper
// rotation; where a and b have directions it turns a onto b.
TEST(MeshShaperRotationAttackTest, RotationBetweenOddVectors) {
  struct Case {
    S3DFloatVector a, b;
    bool turnsOnto;
  } cases[] = {
      {{1, 0, 0}, {-1, 0, 0}, true},
      {{0, 1, 0}, {0, -1, 0}, true},
      {{0, 0, 1}, {0, 0, -1}, true},
      {{1, 2, 3}, {-2, -4, -6}, true},
      {{0, 3e37f, 0}, {0, -3e37f, 0}, true},
      {{3e37f, 3e37f, 0}, {0, 3e37f, 3e37f}, true},
      {{1, 0, 0}, {1, 1e-9f, 0}, true},
      {{1, 0, 0}, {-1, 1e-9f, 0}, true},
      {{0, 0, 0}, {0, 0, 0}, false},
      {{0, 0, 0}, {1, 0, 0}, false},
      {{1, 0, 0}, {0, 0, 0}, false},
      {{kNaN, 0, 0}, {0, 1, 0}, false},
      {{kInf, 0, 0}, {0, 1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.a.x << ", " << c.a.y << ", " << c.a.z << ") -> (" << c.b.x << ", "
                                    << c.b.y << ", " << c.b.z << ")");
    S3DFloatMatrix r;
    r.SetRotationBetween(c.a, c.b);
    ExpectRotation(r);
    S3DFloatVector a = c.a, b = c.b;
    if (c.turnsOnto) ExpectNear3(r * a.Normalize(), b.Normalize(), 1e-5);
  }
}

// An axis of no length, huge or non-finite still gives a rotation matrix.
TEST(MeshShaperRotationAttackTest, AxisRotationAboutOddAxes) {
  const S3DFloatVector axes[] = {{0, 0, 0}, {0, 3e38f, 0}, {3e38f, 3e38f, 3e38f}, {1e-30f, 0, 1e-30f}, {0, 0, -1}};
  for (const S3DFloatVector& axis : axes) {
    SCOPED_TRACE(testing::Message() << axis.x << ", " << axis.y << ", " << axis.z);
    S3DFloatMatrix r;
    r.SetAxisRotation(std::sin(1.0), std::cos(1.0), axis);
    ExpectRotation(r);
  }
}

// ---- the vertex buffer proxy ----

class VertexBufferProxyAttackTest : public HeapBalancedTest {};

// A cycle through several proxies is refused wherever it would close, and
// the chains stay as they were.
TEST_F(VertexBufferProxyAttackTest, CycleThroughSeveralProxiesIsRefused) {
  auto* a = new S3DVertexBuffer;
  auto* b = new S3DVertexBuffer(a, true);
  auto* c = new S3DVertexBuffer(b, true);
  auto* d = new S3DVertexBuffer(c, true);
  S3DVertexBufferInterface* inner = a->GetRenderVertexBuffer();
  EXPECT_EQ(a->SetRenderVertexBuffer(d, false), 3);
  EXPECT_EQ(a->SetRenderVertexBuffer(b, false), 3);
  EXPECT_EQ(b->SetRenderVertexBuffer(d, false), 3);
  EXPECT_EQ(c->SetRenderVertexBuffer(c, false), 3);
  // Through the owned inner buffer: it would be deleted under the new one.
  EXPECT_EQ(c->SetRenderVertexBuffer(d, true), 3);
  EXPECT_EQ(a->GetRenderVertexBuffer(), inner);
  EXPECT_EQ(d->GetRenderVertexBuffer(), c);
  const S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  ASSERT_EQ(d->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(a->GetMeshCount(), 1u);
  delete d;  // the whole chain goes with it
}

// A temporary object given twice is held once and deleted once.
TEST_F(VertexBufferProxyAttackTest, TemporaryObjectGivenTwiceIsDeletedOnce) {
  int alive = 0;
  S3DVertexBuffer vb;
  auto* once = new Counted(&alive);
  auto* other = new Counted(&alive);
  vb.AddTemporaryObject(once);
  vb.AddTemporaryObject(other);
  vb.AddTemporaryObject(once);
  EXPECT_EQ(vb.GetTemporaryObjectCount(), 2u);
  vb.ClearBuffer();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(vb.GetTemporaryObjectCount(), 0u);
}

// Buffers on the proxy's chain of inner buffers, and buffers whose chain
// leads to the proxy, are not taken as temporary objects: deleting them at
// the next ClearBuffer would pull a buffer from under a chain still in use.
TEST_F(VertexBufferProxyAttackTest, BuffersOnTheChainAreNotTakenAsTemporaryObjects) {
  auto* outer = new S3DVertexBuffer(new S3DVertexBuffer, true);
  auto* middle = static_cast<S3DVertexBuffer*>(outer->GetRenderVertexBuffer());
  S3DVertexBufferInterface* innermost = middle->GetRenderVertexBuffer();
  auto* viewer = new S3DVertexBuffer(outer, false);
  outer->AddTemporaryObject(AsObject(innermost));
  outer->AddTemporaryObject(static_cast<S3DVertexVariantBuffer*>(innermost));
  outer->AddTemporaryObject(AsObject(viewer));
  middle->AddTemporaryObject(AsObject(innermost));
  EXPECT_EQ(outer->GetTemporaryObjectCount(), 0u);
  EXPECT_EQ(middle->GetTemporaryObjectCount(), 0u);
  outer->ClearBuffer();
  const S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  EXPECT_EQ(viewer->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(innermost->GetMeshCount(), 1u);
  delete viewer;
  delete outer;
  // An unrelated buffer is still taken, and goes at ClearBuffer.
  S3DVertexBuffer holder;
  holder.AddTemporaryObject(AsObject(new S3DVertexBuffer));
  EXPECT_EQ(holder.GetTemporaryObjectCount(), 1u);
  holder.ClearBuffer();
  EXPECT_EQ(holder.GetTemporaryObjectCount(), 0u);
}

// A proxy added into itself records a reference to its own inner buffer;
// playing it into a render buffer ends and the heap balances.
TEST_F(VertexBufferProxyAttackTest, ProxyAddedIntoItselfPlaysBackAndEnds) {
  auto* vb = new S3DVertexBuffer;
  const S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  ASSERT_EQ(vb->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 0);
  vb->AddVertexBuffer(nullptr, 0, vb);
  auto* target = new S3DRenderBuffer;
  vb->RenderBufferTo(target, 0, 0, 0, -1, 0, nullptr, nullptr);
  target->ClearBuffer();
  delete target;
  vb->ClearBuffer();
  delete vb;
}

// Two threads adding shapes through one proxy, each with its own shaper
// (a shaper is one thread's): every mesh arrives whole.
TEST_F(VertexBufferProxyAttackTest, TwoThreadsAddShapesThroughOneProxy) {
  auto* vb = new S3DVertexBuffer;
  constexpr int kRounds = 50;
  const S4DFloatVector path[3] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}};
  std::vector<int32_t> failures(2, 0);
  auto work = [&](int who) {
    for (int i = 0; i < kRounds; ++i) {
      if (S3DMeshShaper::AddDisc(vb, Disc(5 + who, 3)) != 0) ++failures[who];
      if (S3DMeshShaper::AddTube(vb, Tube(4 + who, 3, 2), {1, 0, 0}, 3, path, nullptr, nullptr) != 0)
        ++failures[who];
    }
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures[0] + failures[1], 0);
  ASSERT_EQ(vb->GetMeshCount(), uint32_t{4 * kRounds});
  for (uint32_t i = 0; i < vb->GetMeshCount(); ++i) {
    const Mesh m = ReadBack(vb, static_cast<int32_t>(i));
    ASSERT_GT(m.countVertex, 0u);
    for (uint32_t index : m.indices) ASSERT_LT(index, m.countVertex);
  }
  delete vb;
}

}  // namespace

namespace s3d_mesh_shaper_attack_test {

// Repeated points at the start of a ribbon's path do not collapse the first
// sections: without a profile and with 2 cross points every edge lies half
// the width from its centre.
TEST_F(MeshShaperAttackTest, RibbonRepeatedPointsKeepTheirWidth) {
  const S4DFloatVector a{0, 0, 0, 0}, b{1, 0, 0, 0}, c{2, 0, 0, 0};
  const std::vector<std::vector<S4DFloatVector>> paths = {{a, a, b, c}, {a, a, a, b}, {a, b, b, c}, {a, b, c, c}};
  const float widths[4] = {2, 2, 2, 2};
  for (size_t n = 0; n < paths.size(); ++n) {
    SCOPED_TRACE(n);
    const uint32_t count = static_cast<uint32_t>(paths[n].size());
    ASSERT_EQ(shaper->RenderRibbon(rb, {0, 0, 1}, nullptr, Ribbon(2), count, paths[n].data(), widths, nullptr), 0);
    const Mesh& m = rb->last;
    ASSERT_EQ(m.countVertex, 3 * count);
    for (uint32_t i = 0; i < count; ++i) {
      SCOPED_TRACE(testing::Message() << "section " << i);
      const S3DFloatVector centre = XYZ(m.vertices[3 * i + 1]);
      EXPECT_NEAR(Distance(XYZ(m.vertices[3 * i]), centre), 1.0, 1e-5);
      EXPECT_NEAR(Distance(XYZ(m.vertices[3 * i + 2]), centre), 1.0, 1e-5);
      EXPECT_NEAR(m.vertices[3 * i].x, centre.x, 1e-5);  // across the path
    }
  }
}

// A sphere's colour callback that draws through the same shaper does not
// pull the work arrays from under the band being written: the inner call
// gives 1 and the outer band is whole.
S3DMeshShaper* g_reentered = nullptr;
CapturingBuffer* g_reenteredBuffer = nullptr;
int32_t g_innerResult = -1;

void DrawFromColorCallback(S3DColor& color, int32_t, const S3DMeshShaper::SphereParameter*, double, double) {
  color.rgbMul = 0xFF00FF00u;
  S3DMeshShaper::SphereParameter big{};
  big.fpRadius = 1;
  big.fpScaleX = big.fpScaleY = big.fpScaleZ = 1;
  big.fpLatitudeStart = -90;
  big.fpLatitudeEnd = 90;
  big.nPoints = 64;
  big.nRows = 64;
  const int32_t results[] = {
      g_reentered->RenderSphere(g_reenteredBuffer, nullptr, big, false),
      g_reentered->RenderDisc(g_reenteredBuffer, nullptr, Disc(300, 300)),
      g_reentered->RenderBox(g_reenteredBuffer, nullptr, {}, {1, 1, 1}),
  };
  for (int32_t r : results) g_innerResult = std::max(g_innerResult, r);
}

TEST_F(MeshShaperAttackTest, SphereColourCallbackDrawingThroughTheShaperIsRefused) {
  CapturingBuffer inner;
  g_reentered = shaper;
  g_reenteredBuffer = &inner;
  g_innerResult = -1;
  S3DMeshShaper::SphereParameter s{};
  s.fpRadius = 1;
  s.fpScaleX = s.fpScaleY = s.fpScaleZ = 1;
  s.fpLatitudeStart = -90;
  s.fpLatitudeEnd = 90;
  s.nPoints = 4;
  s.nRows = 2;
  s.pfnColor = DrawFromColorCallback;
  ASSERT_EQ(shaper->RenderSphere(rb, nullptr, s, false), 0);
  EXPECT_EQ(g_innerResult, 1);
  EXPECT_EQ(inner.calls, 0);
  const Mesh& m = rb->last;
  ASSERT_EQ(m.countVertex, 15u);
  for (const S3DColor& c : m.colors) EXPECT_EQ(c.rgbMul, 0xFF00FF00u);
  for (uint32_t k = 0; k < m.countVertex; ++k) EXPECT_NEAR(XYZ(m.vertices[k]).Length(), 1.0, 1e-5) << k;
  // Outside the callback the shaper draws again.
  s.pfnColor = nullptr;
  EXPECT_EQ(shaper->RenderSphere(rb, nullptr, s, false), 0);
  EXPECT_EQ(shaper->RenderBox(rb, nullptr, {}, {1, 1, 1}), 0);
  g_reentered = nullptr;
  g_reenteredBuffer = nullptr;
}

}  // namespace

namespace s3d_mesh_shaper_attack_test {

// A sphere's colour callback that adds a sphere into the vertex buffer the
// outer band is being written for: both bands arrive whole.
S3DVertexBufferInterface* g_reenteredVb = nullptr;
int g_depth = 0;

void AddFromColorCallback(S3DColor& color, int32_t, const S3DMeshShaper::SphereParameter* param, double, double) {
  color.rgbMul = 0xFF0000FFu;
  if (g_depth > 0) return;
  ++g_depth;
  S3DMeshShaper::SphereParameter big = *param;
  big.nPoints = 32;
  big.nRows = 32;
  big.pfnColor = nullptr;
  S3DMeshShaper::AddSphere(g_reenteredVb, big, false);
  --g_depth;
}

TEST_F(MeshShaperAttackTest, SphereColourCallbackAddingIntoTheSameVertexBuffer) {
  auto* vb = new S3DVertexBuffer;
  g_reenteredVb = vb;
  S3DMeshShaper::SphereParameter s{};
  s.fpRadius = 1;
  s.fpScaleX = s.fpScaleY = s.fpScaleZ = 1;
  s.fpLatitudeStart = -90;
  s.fpLatitudeEnd = 90;
  s.nPoints = 4;
  s.nRows = 2;
  s.pfnColor = AddFromColorCallback;
  EXPECT_EQ(S3DMeshShaper::AddSphere(vb, s, false), 0);
  for (uint32_t i = 0; i < vb->GetMeshCount(); ++i) {
    const Mesh m = ReadBack(vb, static_cast<int32_t>(i));
    for (uint32_t k = 0; k < m.countVertex; ++k) EXPECT_NEAR(XYZ(m.vertices[k]).Length(), 1.0, 1e-5) << k;
    for (uint32_t index : m.indices) EXPECT_LT(index, m.countVertex);
  }
  g_reenteredVb = nullptr;
  delete vb;
}

}  // namespace

namespace s3d_mesh_shaper_attack_test {

// A temporary object that owns a buffer of the proxy's chain would delete
// it at ClearBuffer; a temporary object made the inner buffer would be
// deleted under the proxy. Both are refused and the chain keeps working.
TEST_F(VertexBufferProxyAttackTest, TemporaryObjectsNeverShareTheChain) {
  auto* shared = new S3DRenderVertexBuffer;
  auto* vb = new S3DVertexBuffer(shared, false);
  auto* owner = new S3DVertexBuffer(shared, true);
  vb->AddTemporaryObject(AsObject(owner));
  EXPECT_EQ(vb->GetTemporaryObjectCount(), 0u);

  auto* held = new S3DRenderVertexBuffer;
  vb->AddTemporaryObject(AsObject(held));
  ASSERT_EQ(vb->GetTemporaryObjectCount(), 1u);
  EXPECT_EQ(vb->SetRenderVertexBuffer(held, true), 3);
  auto* over = new S3DVertexBuffer(held, false);
  EXPECT_EQ(vb->SetRenderVertexBuffer(over, true), 3);
  EXPECT_EQ(vb->GetRenderVertexBuffer(), shared);
  vb->ClearBuffer();  // deletes held
  delete over;
  const S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  EXPECT_EQ(vb->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(shared->GetMeshCount(), 1u);
  delete vb;
  delete owner;  // deletes shared
}

}  // namespace
