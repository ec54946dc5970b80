// The mesh shaper's grid: layouts and their limits, the exact index order,
// RenderGrid; and, for every shape, the two output paths agreeing, a
// refused primitive buffer given back, and shapes drawn again and again
// allocating nothing once the arrays are large enough.
#include "common/mirelgl/render3d/s3d_mesh_shaper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "support/heap_balance.h"
#include "system/zsl_stub.h"
#include "mirelgl/render3d/mesh_shaper_test_support.h"
#include "zsl/zsl_heap.h"

namespace s3d_mesh_shaper_test {

using namespace MirelGL;
using namespace shaper_test;
using Layout = S3DMeshShaper::GridLayout;
using Triangle = std::vector<uint32_t>;

// The layout must come first, as it gives the size of the array that MakeGridIndices fills. Both
// calls need the same flags and s, while r reaches the second one just through the layout. The
// size is computed as size_t so that three times the count cannot wrap in 32 bits.
std::vector<uint32_t> Indices(uint32_t flags, uint32_t s, uint32_t r, Layout* out = nullptr) {
  Layout layout;
  const uint32_t triangles = S3DMeshShaper::CalcGridLayout(layout, flags, s, r);
  std::vector<uint32_t> indices(size_t{3} * triangles);
  S3DMeshShaper::MakeGridIndices(flags, s, layout, indices.data());
  if (out) *out = layout;
  return indices;
}

// t counts triangles, not indices.
Triangle At(const std::vector<uint32_t>& indices, size_t t) {
  return {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
}

// A ring has s + 1 vertices and there are r + 1 rows. 0x01 joins a ring's last vertex to its
// first, 0x02 joins the last ring to ring 0, and 0x10 and 0x20 shrink the first and last row to
// one vertex. With 0x30, s 3 and r 2 that leaves 1 + 4 + 1 = 6 vertices: the ring starts at 1,
// ends before 5, and two fans of 3 triangles leave no strip.
TEST(MeshShaperGridTest, LayoutsCountTrianglesVerticesAndStrips) {
  struct Case {
    uint32_t flags, s, r;
    Layout want;
  } cases[] = {
      {0x10, 3, 0, {0, 0, 0, 0, 0}},
      {0x30, 3, 1, {0, 0, 0, 0, 0}},
      {0x00, 3, 2, {12, 12, 0, 12, 2}},
      {0x01, 3, 2, {16, 12, 0, 12, 2}},
      {0x30, 3, 2, {6, 6, 1, 5, 0}},
      {0x31, 3, 2, {8, 6, 1, 5, 0}},
      {0x10, 3, 2, {9, 9, 1, 9, 1}},
      {0x20, 3, 2, {9, 9, 0, 8, 1}},
      {0x02, 3, 2, {18, 12, 0, 12, 3}},
      {0x03, 3, 2, {24, 12, 0, 12, 3}},
      {0x01, 0, 5, {10, 6, 0, 6, 5}},  // one point around: zero-area quads
      {0x00, 0, 5, {0, 0, 0, 0, 0}},
      {0x40, 3, 2, {12, 12, 0, 12, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " s " << c.s << " r " << c.r);
    Layout layout;
    EXPECT_EQ(S3DMeshShaper::CalcGridLayout(layout, c.flags, c.s, c.r), c.want.countTriangle);
    // For an empty layout just the returned triangle count is checked; the other fields are not
    // relied on.
    if (c.want.countTriangle == 0) continue;
    EXPECT_EQ(layout.countTriangle, c.want.countTriangle);
    EXPECT_EQ(layout.countVertex, c.want.countVertex);
    EXPECT_EQ(layout.iFirstRing, c.want.iFirstRing);
    EXPECT_EQ(layout.iEnd, c.want.iEnd);
    EXPECT_EQ(layout.countStrip, c.want.countStrip);
  }
}

// Counts from scripts: products that leave 32 bits and layouts beyond
// 2^28 vertices or indices are empty, so nothing is allocated for them.
TEST(MeshShaperGridTest, LayoutsAboveTheLimitAreEmpty) {
  // The limit of 2^28 = 268435456 lies between the two cases with s 1: r 44739242 needs 268435452
  // indices and fits, and one more row needs 6 more and does not. In the 2^14 case the vertices
  // alone, 16385 x 16385 = 268468225, are too many.
  struct Case {
    uint32_t flags, s, r, triangles;
  } cases[] = {
      {0x00, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},  // (s + 1) wraps to 0 in 32 bits
      {0x03, 0xFFFFFFFEu, 1, 0},
      {0x00, 1u << 14, 1u << 14, 0},  // (2^14 + 1)^2 vertices
      {0x00, 1, 44739242, 89478484},  // 3 x triangles = 268435452 indices
      {0x00, 1, 44739243, 0},         // 268435458 indices
      {0x30, 0xFFFFFFFFu, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "s " << c.s << " r " << c.r);
    Layout layout;
    EXPECT_EQ(S3DMeshShaper::CalcGridLayout(layout, c.flags, c.s, c.r), c.triangles);
    if (c.triangles) {
      // Vertices have the same limit as indices, so it is checked separately.
      EXPECT_LE(uint64_t{layout.countVertex}, S3DMeshShaper::kMaxGridElements);
    }
  }
}

TEST(MeshShaperGridTest, IndicesComeInTheirFixedOrder) {
  // Rings have 4 vertices, so the first quad has corners 0, 1, 4 and 5 and is split along 1 to 4.
  // A strip has 3 quads, or 6 triangles, so triangle 6 opens the second strip.
  const auto plain = Indices(0, 3, 2);
  ASSERT_EQ(plain.size(), 36u);
  EXPECT_EQ(At(plain, 0), (Triangle{0, 1, 4}));
  EXPECT_EQ(At(plain, 1), (Triangle{1, 5, 4}));
  EXPECT_EQ(At(plain, 6), (Triangle{4, 5, 8}));  // second strip

  // Closing adds a fourth quad to each strip, from vertex 3 back to 0, stored after the other
  // three as triangles 6 and 7.
  const auto closed = Indices(0x01, 3, 2);
  ASSERT_EQ(closed.size(), 48u);
  EXPECT_EQ(At(closed, 6), (Triangle{3, 0, 7}));
  EXPECT_EQ(At(closed, 7), (Triangle{0, 4, 7}));

  // Vertex 0 is the start pole, 1 to 4 the single ring and 5 the end pole. The start fan takes the
  // ring backwards and the end fan forwards, which keeps the winding the same on both.
  EXPECT_EQ(Indices(0x30, 3, 2),
            (std::vector<uint32_t>{0, 2, 1, 0, 3, 2, 0, 4, 3, 1, 2, 5, 2, 3, 5, 3, 4, 5}));
  // With the ring closed each fan has 4 triangles, and the fourth joins vertex 4 back to 1.
  const auto capsClosed = Indices(0x31, 3, 2);
  EXPECT_EQ(At(capsClosed, 3), (Triangle{0, 1, 4}));
  EXPECT_EQ(At(capsClosed, 7), (Triangle{4, 1, 5}));

  // The wrapped third strip joins ring 2 (vertices 8 to 11) to ring 0.
  const auto wrapped = Indices(0x02, 3, 2);
  // Three strips of 6 triangles with 3 indices each; the wrapped strip starts at triangle 12.
  ASSERT_EQ(wrapped.size(), 54u);
  EXPECT_EQ(At(wrapped, 12), (Triangle{8, 9, 0}));
  EXPECT_EQ(At(wrapped, 13), (Triangle{9, 1, 0}));
  EXPECT_EQ(At(wrapped, 17), (Triangle{11, 3, 2}));

  // 0x40 swaps the second and third index of a triangle and leaves the order of the triangles as
  // it is.
  const auto reversed = Indices(0x40, 3, 2);
  EXPECT_EQ(At(reversed, 0), (Triangle{0, 4, 1}));
  EXPECT_EQ(At(reversed, 1), (Triangle{1, 4, 5}));
}

// Every combination writes exactly 3 x triangles indices, each below the
// vertex count, and nothing past them.
TEST(MeshShaperGridTest, EveryLayoutStaysInsideItsCounts) {
  // The sets include mixtures such as 0x12 and 0x32, where rings are wrapped although an end is a
  // single vertex. These must stay within their counts as well.
  const uint32_t flagSets[] = {0, 0x01, 0x02, 0x03, 0x10, 0x20, 0x30, 0x31, 0x11, 0x21, 0x12, 0x32, 0x71, 0x43};
  constexpr uint32_t kGuard = 0xDEADBEEF;
  for (uint32_t flags : flagSets) {
    for (uint32_t s = 0; s <= 4; ++s) {
      for (uint32_t r = 0; r <= 4; ++r) {
        SCOPED_TRACE(testing::Message() << "flags " << flags << " s " << s << " r " << r);
        Layout layout;
        const uint32_t triangles = S3DMeshShaper::CalcGridLayout(layout, flags, s, r);
        // Eight guard values follow the indices. For an empty layout the array is nothing but
        // guards, so the call must write nothing at all.
        std::vector<uint32_t> out(size_t{3} * triangles + 8, kGuard);
        S3DMeshShaper::MakeGridIndices(flags, s, layout, out.data());
        for (size_t i = 0; i < size_t{3} * triangles; ++i) ASSERT_LT(out[i], layout.countVertex) << "index " << i;
        for (size_t i = size_t{3} * triangles; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard);
      }
    }
  }
}

class MeshShaperTest : public ShaperFixture {};

TEST_F(MeshShaperTest, RenderGridRecordsTheTriangleCount) {
  EXPECT_TRUE(shaper->IsKindOf(&S3DMeshShaper::m_RuntimeClass));
  EXPECT_STREQ(shaper->GetClassName(), "MirelGL::S3DMeshShaper");
  // An empty layout, or no render buffer: 1, the buffer never called.
  EXPECT_EQ(shaper->RenderGrid(rb, nullptr, 0x10, 3, 0, nullptr, nullptr, nullptr, nullptr), 1);
  // Two rows that are both poles have no ring between them, so there is nothing to draw.
  EXPECT_EQ(shaper->RenderGrid(rb, nullptr, 0x30, 3, 1, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(shaper->RenderGrid(nullptr, nullptr, 0, 3, 2, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(rb->calls, 0);
  // The refusals come before the index array is prepared, so it is still empty.
  EXPECT_EQ(shaper->GetIndices().GetLength(), 0u);

  std::vector<S4DFloatVector> positions(12);
  // Any distinct address will do as the material: it is compared below and must not be read
  // through.
  auto* material = reinterpret_cast<S3DMaterial*>(&positions);
  // 7 is neither the shaper's success 0 nor its refusal 1, so getting it back shows that the
  // buffer's own result is passed on.
  rb->result = 7;
  EXPECT_EQ(shaper->RenderGrid(rb, material, 0x01, 3, 2, positions.data(), nullptr, nullptr, nullptr), 7);
  ASSERT_EQ(rb->calls, 1);
  EXPECT_EQ(rb->last.material, material);
  EXPECT_EQ(rb->last.nFlags, 0u);
  // The buffer is given triangles, 16 here, not the 48 indices.
  EXPECT_EQ(rb->last.countTriangle, 16u);
  EXPECT_EQ(rb->last.countVertex, 12u);
  EXPECT_TRUE(rb->last.normals.empty());
  EXPECT_FALSE(rb->last.hasUV);
  // The indices drawn must be those of the static functions for the same flags and sizes.
  EXPECT_EQ(rb->last.indices, Indices(0x01, 3, 2));
}

// Vertex and index arrays grow to multiples of 256, so 257 needs 512 and 600 needs 768. Frame
// rectangles grow in steps of 16, so 17 needs 32. Point values are different: they take exactly
// the requested length, and go down from 5 to 2.
TEST_F(MeshShaperTest, WorkArraysGrowInStepsAndNeverShrink) {
  ASSERT_TRUE(shaper->PrepareVertexArrays(1));
  EXPECT_EQ(shaper->GetVertices().GetLength(), 256u);
  EXPECT_EQ(shaper->GetColors().GetLength(), 256u);
  ASSERT_TRUE(shaper->PrepareVertexArrays(256));
  EXPECT_EQ(shaper->GetVertices().GetLength(), 256u);
  ASSERT_TRUE(shaper->PrepareVertexArrays(257));
  EXPECT_EQ(shaper->GetNormals().GetLength(), 512u);
  // A small request after a large one keeps the 512 entries, so alternating shapes do not
  // reallocate.
  ASSERT_TRUE(shaper->PrepareVertexArrays(3));
  EXPECT_EQ(shaper->GetUVs().GetLength(), 512u);
  ASSERT_TRUE(shaper->PrepareIndexArray(600));
  EXPECT_EQ(shaper->GetIndices().GetLength(), 768u);
  ASSERT_TRUE(shaper->PrepareFrameRects(17));
  EXPECT_EQ(shaper->GetFrameRects().GetLength(), 32u);
  ASSERT_TRUE(shaper->PreparePointValues(5));
  EXPECT_EQ(shaper->GetPointValues().GetLength(), 5u);
  ASSERT_TRUE(shaper->PreparePointValues(2));
  EXPECT_EQ(shaper->GetPointValues().GetLength(), 2u);
  // Beyond the limit: refused, the arrays as they were.
  EXPECT_FALSE(shaper->PrepareVertexArrays(S3DMeshShaper::kMaxGridElements + 1));
  // The count is passed in 64 bits. Cut to 32 bits, 3 x (2^32 - 1) would still be huge, but the
  // 2^40 of the next call would become 0 and be accepted.
  EXPECT_FALSE(shaper->PrepareIndexArray(uint64_t{3} * 0xFFFFFFFFu));
  EXPECT_FALSE(shaper->PreparePointValues(uint64_t{1} << 40));
  EXPECT_EQ(shaper->GetVertices().GetLength(), 512u);
  EXPECT_EQ(shaper->GetIndices().GetLength(), 768u);
}

// ---- every shape through both paths ----

struct Shapes {
  S3DMeshShaper::DiscParameter disc{};
  S3DMeshShaper::CylinderParameter cylinder{};
  S3DMeshShaper::SphereParameter sphere{};
  S3DMeshShaper::RibbonParameter ribbon{};
  S3DMeshShaper::TubeParameter tube{};
  // The ribbon, disc and tube calls point into these member arrays. A copied Shapes would still
  // point into the original, so an object is built in place and passed by reference.
  S3DColor cross[3] = {{0xFF102030, 1}, {0x80405060, 2}, {0x10708090, 3}};
  S3DColor rings[3] = {{0xFFFFFFFF, 0}, {0x11223344, 5}, {0x55667788, 6}};
  float profile[3] = {0, 0.4f, 1.0f};
  S4DFloatVector path[4] = {{0, 0, 0, 1}, {1, 0.5f, 0, 2}, {2, 0.5f, 1, 3}, {2, 2, 1, 4}};
  float widths[4] = {0.5f, 1, 1.5f, 0.25f};
  // 300 lies outside a ribbon's range, and the tube's -5 and 300 outside its own, so the clamping
  // of both output paths is compared too.
  uint32_t ribbonOpacity[4] = {10, 300, 255, 0};
  float factors[4] = {1, 0.5f, 2, 1};
  int32_t tubeOpacity[4] = {256, 128, -5, 300};
  S3DFloatVector facing{0.2f, -1, 0.3f};
  S3DFloatVector up{0, 1, 0};

  Shapes() {
    // The structs are filled by position, so reordering the fields of a parameter type would shift
    // these values. The counts have to match the arrays: 3 rings for 3 ring colours.
    disc = {{1, 2, 3}, {0.3f, -1, 2}, 0.5f, 1.5f, 2, 1, 3, 4, 7, rings, 3};
    cylinder = {{0, 1, 0}, {1, 1, 0}, 0.75f, 3, 6, 3, 2, 5, 0.25f, 0.5f, {0xFF00FF00, 0x10}};
    sphere = {2, 1, 0.5f, 1.5f, -60, 75, 9, 5, 1, 2, 0.5f, 0.25f, {0xFFFFFFFF, 0}, nullptr, 0};
    // The 3 cross points match both the cross colours and the width profile.
    ribbon = {0, 2, 0.5f, 0.25f, 0.125f, cross, 3, profile};
    tube = {S3DMeshShaper::tubeStartCap | S3DMeshShaper::tubeEndCap, 0.5f, 5, 2, 1, 0.5f, 0.25f, 0, 0.75f,
            0xC0112233, 0x01020304};
  }
};

// render needs a shaper, whose work arrays it fills, while add calls static functions and needs
// just the target buffer.
struct ShapeCase {
  const char* name;
  std::function<int32_t(S3DMeshShaper&, S3DRenderBufferInterface*)> render;
  std::function<int32_t(S3DVertexBufferInterface*)> add;
};

// The closures hold s by reference, so it must outlive the returned list, and later changes to s
// are seen when they run.
std::vector<ShapeCase> AllShapes(Shapes& s) {
  return {
      {"disc", [&](S3DMeshShaper& m, S3DRenderBufferInterface* b) { return m.RenderDisc(b, nullptr, s.disc); },
       [&](S3DVertexBufferInterface* vb) { return S3DMeshShaper::AddDisc(vb, s.disc); }},
      {"cylinder",
       [&](S3DMeshShaper& m, S3DRenderBufferInterface* b) { return m.RenderCylinder(b, nullptr, s.cylinder, false); },
       [&](S3DVertexBufferInterface* vb) { return S3DMeshShaper::AddCylinder(vb, s.cylinder, false); }},
      {"inside-out cylinder",
       [&](S3DMeshShaper& m, S3DRenderBufferInterface* b) { return m.RenderCylinder(b, nullptr, s.cylinder, true); },
       [&](S3DVertexBufferInterface* vb) { return S3DMeshShaper::AddCylinder(vb, s.cylinder, true); }},
      {"sphere",
       [&](S3DMeshShaper& m, S3DRenderBufferInterface* b) { return m.RenderSphere(b, nullptr, s.sphere, false); },
       [&](S3DVertexBufferInterface* vb) { return S3DMeshShaper::AddSphere(vb, s.sphere, false); }},
      {"inside-out sphere",
       [&](S3DMeshShaper& m, S3DRenderBufferInterface* b) { return m.RenderSphere(b, nullptr, s.sphere, true); },
       [&](S3DVertexBufferInterface* vb) { return S3DMeshShaper::AddSphere(vb, s.sphere, true); }},
      {"ribbon",
       [&](S3DMeshShaper& m, S3DRenderBufferInterface* b) {
         // The 4 is the length of the path, widths and opacity arrays, which must stay equal.
         return m.RenderRibbon(b, s.facing, nullptr, s.ribbon, 4, s.path, s.widths, s.ribbonOpacity);
       },
       [&](S3DVertexBufferInterface* vb) {
         return S3DMeshShaper::AddRibbon(vb, s.facing, s.ribbon, 4, s.path, s.widths, s.ribbonOpacity);
       }},
      {"tube",
       [&](S3DMeshShaper& m, S3DRenderBufferInterface* b) {
         // The tube is drawn outside out because AddTube has no other orientation to compare with.
         return m.RenderTube(b, nullptr, s.tube, s.up, 4, s.path, s.factors, s.tubeOpacity, false);
       },
       [&](S3DVertexBufferInterface* vb) {
         return S3DMeshShaper::AddTube(vb, s.tube, s.up, 4, s.path, s.factors, s.tubeOpacity);
       }},
  };
}

TEST_F(MeshShaperTest, BothOutputPathsGiveTheSameMesh) {
  Shapes s;
  s.ribbon.nFlags = S3DMeshShaper::ribbonClosed;  // closed path: wrapped grid
  for (const ShapeCase& c : AllShapes(s)) {
    SCOPED_TRACE(c.name);
    // Resetting the counter per shape lets the check below demand exactly one draw call for it.
    rb->calls = 0;
    ASSERT_EQ(c.render(*shaper, rb), 0);
    ASSERT_EQ(rb->calls, 1);
    // A fresh buffer for each shape, so one mesh is expected and ReadBack returns the right one.
    S3DVertexBuffer vb;
    ASSERT_EQ(c.add(&vb), 0);
    ASSERT_EQ(vb.GetMeshCount(), 1u);
    const Mesh added = ReadBack(&vb);
    EXPECT_EQ(added.countVertex, rb->last.countVertex);
    EXPECT_EQ(added.countTriangle, rb->last.countTriangle);
    // The comparison is bit by bit, without tolerance: both paths have to do the same arithmetic
    // in the same order.
    EXPECT_TRUE(SameBits(added.vertices, rb->last.vertices));
    EXPECT_TRUE(SameBits(added.normals, rb->last.normals));
    EXPECT_TRUE(SameBits(added.indices, rb->last.indices));
    // Both meshes must have texture coordinates; otherwise two empty arrays would count as equal.
    ASSERT_TRUE(added.hasUV && rb->last.hasUV);
    EXPECT_TRUE(SameBits(added.uvs, rb->last.uvs));
    ASSERT_TRUE(added.hasColor && rb->last.hasColor);
    EXPECT_TRUE(SameBits(added.colors, rb->last.colors));
  }
}

// A vertex buffer that cannot hand out the primitive buffer: its result
// comes back, and a render buffer's hold taken by the refused allocation is
// given back (another thread could never record into it again).
TEST_F(MeshShaperTest, ARefusedPrimitiveBufferIsGivenBack) {
  // Within the layout limits (268435452 indices), but 89478486 vertices
  // are more than the 2 GiB a primitive buffer may take.
  S3DMeshShaper::SphereParameter huge{};
  // Two columns by 44739243 rows make the 89478486 vertices, and 44739242 quads x 6 the 268435452
  // indices.
  huge.nPoints = 1;
  huge.nRows = 44739242;
  auto* target = new S3DRenderBuffer;
  EXPECT_EQ(S3DMeshShaper::AddSphere(target, huge, false), 1);
  // This is an ASSERT because a hold that was kept could block the other thread below, and the
  // join would then not return.
  ASSERT_FALSE(target->IsLockedByCurrentThread());
  // Starting at 99 shows that the 0 was written by the other thread.
  uint32_t meshes = 99;
  std::thread other([&] { meshes = target->GetMeshCount(); });
  other.join();
  EXPECT_EQ(meshes, 0u);
  delete target;

  S3DVertexBuffer empty(nullptr, false);
  Shapes s;
  for (const ShapeCase& c : AllShapes(s)) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.add(&empty), 1);
    // The refusal and a null buffer give the same result, 1.
    EXPECT_EQ(c.add(nullptr), 1);
  }
}

// Allocation counts of the system layer's hooks (the render path's arrays
// and the vertex buffer's blocks come from them), for the calling thread
// only: the system layer's own threads may allocate meanwhile.
struct CountingHooks {
  // The hooks are plain function pointers, so the replacements cannot capture and the state has to
  // be static. Two objects alive at once would overwrite each other's saved hooks.
  static inline std::atomic<int> calls{0};
  static inline std::thread::id owner;
  static inline void* (*s_malloc)(size_t) = nullptr;
  static inline void* (*s_realloc)(void*, size_t) = nullptr;
  // The order matters: the old hooks, the counter and the owner are set before the replacements go
  // in, because another thread may allocate through them at once.
  CountingHooks() {
    s_malloc = zsl_stub_malloc;
    s_realloc = zsl_stub_relloc;
    calls = 0;
    owner = std::this_thread::get_id();
    zsl_stub_malloc = [](size_t n) {
      if (std::this_thread::get_id() == owner) ++calls;
      return s_malloc(n);
    };
    // Growing an existing block counts as well, so an array that is enlarged in place does not go
    // unnoticed.
    zsl_stub_relloc = [](void* block, size_t n) {
      if (std::this_thread::get_id() == owner) ++calls;
      return s_realloc(block, n);
    };
  }
  // Restoring in the destructor puts the old hooks back even when a failed assertion leaves the
  // scope early.
  ~CountingHooks() {
    zsl_stub_malloc = s_malloc;
    zsl_stub_relloc = s_realloc;
  }
};

TEST_F(MeshShaperTest, ShapesDrawnAgainAllocateNothing) {
  Shapes s;
  const std::vector<ShapeCase> shapes = AllShapes(s);
  // ASSERT returns from the enclosing function, here the lambda, which therefore returns nothing.
  // A failed draw ends this round but not the test.
  auto drawAll = [&] {
    for (const ShapeCase& c : shapes) ASSERT_EQ(c.render(*shaper, rb), 0) << c.name;
    ASSERT_EQ(shaper->RenderBox(rb, nullptr, {1, 2, 3}, {1, 1, 1}), 0);
    // This shape fills the point values, with 4 each time, so the exactly sized array keeps its
    // length from round to round.
    ASSERT_EQ(shaper->RenderRibbonByDepth(rb, s.facing, {0, 0, -5}, nullptr, s.ribbon, 4, 0.1f, s.path, nullptr), 0);
  };
  // Warm-up: the arrays (and the capture's copies) reach their sizes.
  for (int i = 0; i < 2; ++i) drawAll();
  // Taken after the warm-up, so blocks that the arrays keep are already included. The comparison
  // at the end would reveal a block that was gained and not returned.
  const uint32_t heapBlocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  {
    // The inner scope removes the hooks before the heap is measured again.
    CountingHooks hooks;
    // Drawing all the shapes in turn makes large and small ones share the work arrays, so an array
    // that shrank for one would have to grow for the next and be counted.
    for (int frame = 0; frame < 100; ++frame) drawAll();
    EXPECT_EQ(CountingHooks::calls, 0);
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, heapBlocks);
}

}  // namespace
