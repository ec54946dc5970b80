// Patch render buffers, the editor's update with seam welding, and the
// output into vertex buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_render_buffer.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_output_test {

using MirelGL::S3DMeshEditor;
using MirelGL::S3DVertexBuffer;
using MirelGL::S3DVertexBufferInterface;
using BuildOptions = S3DMeshEditor::BuildOptions;
using RenderBuffer = Types::PatchRenderBuffer;

// Block count of the global heap, for comparing the state before and after a scope in which
// everything built has been destroyed again.
uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// Brings normals and border data up to date by hand. Tests that build a render buffer straight
// from a patch call it after their edits, because no S3DMeshEditor::Update runs for them.
void Refresh(Patch& patch) {
  patch.UpdateFaceNormals();
  patch.UpdateVertexNormals();
  patch.UpdateBorderPoints();
}

// Copies m_nIndexCount entries and takes the length from that count, not from the array. The
// triangle test reads its index list through it too, so the result isn't tied to groups of four.
std::vector<uint32_t> Quads(const RenderBuffer& b) {
  return std::vector<uint32_t>(b.m_arrayIndex.GetData(), b.m_arrayIndex.GetData() + b.m_nIndexCount);
}

// The build method, 0 to 3, sits in the low bits of m_flags, and option bits such as
// BUILD_EDGE_BY_ANGLE are combined with it by OR.
BuildOptions Method(uint32_t method, uint32_t extra = 0) {
  BuildOptions o;
  o.m_flags = method | extra;
  return o;
}

// --- render buffers

TEST(MeshEditorRenderBufferTest, EveryMethodOfAnEmptyGridIsEmpty) {
  // The patch holds one extra point but no grid faces, so the point alone must not yield a vertex
  // under any of the four methods.
  Patch patch;
  const float extra[3] = {1, 2, 3};
  patch.InsertExtraPoints(extra, 1);
  for (uint32_t method = 0; method < 4; ++method) {
    RenderBuffer buffer;
    patch.BuildRenderBuffer(buffer, Method(method));
    EXPECT_EQ(buffer.m_nVertexCount, 0u) << method;
    EXPECT_EQ(buffer.m_nIndexCount, 0u) << method;
  }
}

TEST(MeshEditorRenderBufferTest, SmoothBufferSharesOneVertexPerPoint) {
  // Nine points and four faces: a shared vertex per point gives 9 vertices, and four corners per
  // face give 16 indices.
  Patch patch;
  FillGrid(patch, 3, 3);
  Refresh(patch);
  RenderBuffer buffer;
  // The selection lives in the buffer and names layer 0 before the patch has one; the layer only
  // has to exist by the time of the build below.
  buffer.m_arraySelectedLayers.Add(0);
  patch.InsertWeightLayers(0, 1);
  patch.SetWeight(4, 0, 0.5f);
  Refresh(patch);
  patch.BuildSmoothBuffer(buffer);
  EXPECT_EQ(buffer.m_nVertexCount, 9u);
  EXPECT_EQ(buffer.m_nIndexCount, 16u);
  EXPECT_EQ(buffer.m_nWeightsPerVertex, 1u);
  EXPECT_EQ(buffer.m_arrayWeight.GetLength(), 9u);

  // A hole: three quads, and the corner that touched only that face has
  // no vertex.
  patch.SetFaceMap(0, 0);
  // The same buffer is built a second time, so the counts must be replaced and not added to. With
  // face 0 gone, 3 * 4 = 12 indices remain, and point 0 is the corner no other face uses, leaving
  // 8 vertices.
  Refresh(patch);
  patch.BuildSmoothBuffer(buffer);
  EXPECT_EQ(buffer.m_nIndexCount, 12u);
  EXPECT_EQ(buffer.m_nVertexCount, 8u);
  // m_arraySource maps a vertex back to its patch point, which is how the dropped point 0 can be
  // recognised after the vertices have been renumbered.
  for (uint32_t v = 0; v < buffer.m_nVertexCount; ++v) EXPECT_NE(buffer.m_arraySource[v], 0u);
}

TEST(MeshEditorRenderBufferTest, QuadLayoutForwardReversedAndShifted) {
  // Corners are listed row by row, so 0 and 3 are diagonal and the outline runs 0, 1, 3, 2.
  // Reversing swaps the two entries of each row. One shifter step turns {0, 1, 2, 3} into {1, 3,
  // 0, 2}; applying that step again gives {3, 2, 1, 0}, and a third time {2, 0, 3, 1}, as the
  // table expects.
  const struct {
    const char* what;
    uint8_t map, shifter;
    uint32_t method;
    std::vector<uint32_t> quad;  // in corner points C0..C3 = 0, 1, 2, 3 (or vertices v..v+3)
  } cases[] = {
      {"forward", 1, 0, 1, {0, 1, 2, 3}},
      {"reversed", 255, 0, 1, {1, 0, 3, 2}},
      {"shifter 1", 1, 1, 1, {1, 3, 0, 2}},
      {"shifter 2", 1, 2, 1, {3, 2, 1, 0}},
      {"shifter 3", 1, 3, 1, {2, 0, 3, 1}},
      {"flat reversed", 255, 0, 3, {1, 0, 3, 2}},
      {"split shifter 1", 1, 1, 2, {1, 3, 0, 2}},
  };
  for (const auto& c : cases) {
    Patch patch;
    FillGrid(patch, 2, 2);
    patch.SetFaceMap(0, c.map);
    patch.SetFaceShifter(0, c.shifter);
    Refresh(patch);
    RenderBuffer buffer;
    patch.BuildRenderBuffer(buffer, Method(c.method));
    ASSERT_EQ(buffer.m_nIndexCount, 4u) << c.what;
    std::vector<uint32_t> got;
    // Indices are translated to patch points first, so one expected list serves both the methods
    // that share vertices and those that split them.
    for (uint32_t k : Quads(buffer)) got.push_back(buffer.m_arraySource[k]);
    EXPECT_EQ(got, c.quad) << c.what;
    // Methods 2 and 3 give the face four vertices of its own. It is the only face, so they are 0
    // to 3 and the raw indices must already match the corner order.
    if (c.method >= 2) {
      EXPECT_EQ(Quads(buffer), c.quad) << c.what;  // vertices v .. v + 3 in corner order
      EXPECT_EQ(buffer.m_nVertexCount, 4u);
    }
    // The only method 3 case is a reversed face, hence the minus sign: the buffer's normal is
    // turned over while the one stored in the patch is not.
    if (c.method == 3) {
      const float* fn = patch.GetFaceNormal(0);
      for (uint32_t v = 0; v < 4; ++v) {
        EXPECT_EQ(buffer.m_arrayNormal[v].z, -fn[2]) << v;
      }
    }
  }
}

// A strip of two faces folded along its middle column by an angle.
void FoldedStrip(Patch& patch, double degrees) {
  // Points 0, 1, 2 form the first row and 3, 4, 5 the second, so the middle column is points 1 and
  // 4. Only the last column moves, swinging about x = 1: at 0 degrees it lies at (2, l, 0), at 90
  // degrees at (1, l, 1).
  FillGrid(patch, 3, 2);
  const double a = degrees * M_PI / 180.0;
  for (uint32_t l = 0; l < 2; ++l) {
    const float p[3] = {float(1 + std::cos(a)), float(l), float(std::sin(a))};
    patch.SetPosition(2, l, p);
  }
  Refresh(patch);
}

TEST(MeshEditorRenderBufferTest, PartialEdgesSplitAlongSharpFolds) {
  // An unsplit strip has 6 vertices. When the fold is sharp, points 1 and 4 each gain a copy for
  // each of the two faces, 6 + 2 * 2 = 10, with the copies appended as 6 to 9. The 31 and 29
  // degree rows bracket the default limit of 30.
  const struct {
    const char* what;
    double fold;
    bool byAngle, sharpSet;
    uint32_t vertices;
  } cases[] = {
      {"31 degrees, sharp by 30", 31, true, false, 10},
      {"29 degrees, sharp by 30", 29, true, false, 6},
      {"90 degrees by the sharp-edge set", 90, false, true, 10},
      {"90 degrees, neither", 90, false, false, 6},
      {"flat strip", 0, true, false, 6},
  };
  for (const auto& c : cases) {
    Patch patch;
    FoldedStrip(patch, c.fold);
    // The pair names the two ends of the middle column, the edge both faces share. It splits
    // without BUILD_EDGE_BY_ANGLE; lacking both, even a 90 degree fold stays smooth.
    if (c.sharpSet) patch.SharpEdges().Add(Types::PointPair(1, 4));
    RenderBuffer buffer;
    buffer.m_arraySelectedLayers.Add(0);
    patch.InsertWeightLayers(0, 1);
    // Repeated although FoldedStrip already refreshed, because the weight layer was inserted
    // since.
    Refresh(patch);
    patch.BuildRenderBuffer(buffer, Method(0, c.byAngle ? BuildOptions::BUILD_EDGE_BY_ANGLE : 0));
    EXPECT_EQ(buffer.m_nVertexCount, c.vertices) << c.what;
    EXPECT_EQ(buffer.m_nIndexCount, 8u) << c.what;
    // One layer is selected, so there is one weight per vertex, and the split copies must carry
    // theirs as well.
    EXPECT_EQ(buffer.m_arrayWeight.GetLength(), c.vertices) << c.what;
    if (c.vertices == 10) {
      // Each split vertex takes its own face's normal: the first face lies
      // in the xy plane.
      for (uint32_t v = 6; v < 8; ++v) {
        // The absolute value keeps the check independent of which way the face winds.
        EXPECT_NEAR(std::fabs(buffer.m_arrayNormal[v].z), 1.0f, 1e-6f) << c.what;
        EXPECT_EQ(buffer.m_arrayPosition[v].w, 0.0f);
      }
      // A copy still reports the point it came from, so data looked up by source point stays
      // reachable after a split.
      for (uint32_t v = 6; v < 10; ++v) EXPECT_TRUE(buffer.m_arraySource[v] == 1 || buffer.m_arraySource[v] == 4);
    }
  }
}

// A strip whose first and last columns coincide (closed by degeneration)
// connects its end faces across that seam, so the sharp test is made there
// too: folded flat back onto itself, every corner splits; with the last
// column moved off the first, the seam is a border and is not split.
TEST(MeshEditorRenderBufferTest, PartialEdgesConnectAcrossColumnsThatCoincide) {
  // Both cases fold the second face back over the first, so the middle column always splits,
  // giving 6 + 4 = 10. When the end columns coincide, the corners at 0, 3, 2 and 5 split as well:
  // 6 + 2 faces * 4 corners = 14.
  for (const bool closed : {true, false}) {
    Patch patch;
    FillGrid(patch, 3, 2);
    for (uint32_t l = 0; l < 2; ++l) {
      const float last[3] = {closed ? 0.0f : 0.5f, float(l), 0};
      patch.SetPosition(2, l, last);
    }
    Refresh(patch);
    RenderBuffer buffer;
    patch.BuildRenderBuffer(buffer, Method(0, BuildOptions::BUILD_EDGE_BY_ANGLE));
    EXPECT_EQ(buffer.m_nVertexCount, closed ? 14u : 10u) << closed;
  }
}

TEST(MeshEditorRenderBufferTest, TriangleBufferAndBounds) {
  Patch patch;
  FillGrid(patch, 2, 2);
  patch.SetFaceMap(0, 0);  // drawn whatever its face map
  const float extra[3] = {5, -1, 2};
  patch.InsertExtraPoints(extra, 1);
  // Extra points are numbered after the grid's, so with a 2 by 2 grid the first extra point is 4.
  const uint32_t t[3] = {0, 4, 1};
  patch.InsertTriangle(0, 1, t);
  Refresh(patch);
  RenderBuffer buffer;
  patch.BuildTriangleBuffer(buffer);
  EXPECT_EQ(buffer.m_nVertexCount, 5u);
  // The grid face comes first, cut along its 0-3 diagonal, and the inserted triangle follows with
  // its corners unchanged.
  EXPECT_EQ(Quads(buffer), (std::vector<uint32_t>{0, 3, 1, 0, 2, 3, 0, 4, 1}));
  MirelGL::S3DFloatVector lo, hi;
  // All three limits checked below come from the extra point (5, -1, 2), so bounds taken over the
  // grid alone would fail. A buffer without vertices has no bounds and returns false.
  ASSERT_TRUE(buffer.GetBounds(lo, hi));
  EXPECT_EQ(lo.y, -1.0f);
  EXPECT_EQ(hi.x, 5.0f);
  EXPECT_EQ(hi.z, 2.0f);
  RenderBuffer empty;
  EXPECT_FALSE(empty.GetBounds(lo, hi));
}

// --- update and welding

TEST(MeshEditorUpdateTest, UpdateRunsOnlyWhenModified) {
  S3DMeshEditor editor;
  Patch* patch = editor.CreatePatch();
  FillGrid(*patch, 2, 2);
  editor.AddPatch(patch);
  // Clearing the flag after AddPatch leaves the patch with pending face changes that the editor
  // isn't aware of, so the next Update must do nothing.
  editor.ClearModified();
  editor.Update(BuildOptions());
  EXPECT_TRUE(patch->AreFacesChanged());  // not run
  // Carries the patch's own pending changes up to the editor's modified flag, which is what lets
  // the second Update run.
  editor.CheckPatchesModified();
  EXPECT_TRUE(editor.IsModified());
  // Cleared beforehand so that the last check shows Update doesn't leave the data marked dirty
  // itself.
  editor.ClearDataDirty();
  editor.Update(BuildOptions());
  EXPECT_FALSE(patch->AreFacesChanged());
  EXPECT_FALSE(editor.IsModified());
  EXPECT_FALSE(editor.IsDataDirty());
}

// Two single-point patches on one seam, each point in a degenerate group
// of two.
struct WeldFixture {
  S3DMeshEditor editor;
  Patch* a;
  Patch* b;
  // The patches have no grid, only two extra points each. The seam joins point 0 of each patch, so
  // point 1 can change only through its degenerate group; the tests read point 1 to see that the
  // weld reached it.
  WeldFixture(const float pa[3], const float na[3], const float pb[3], const float nb[3], uint32_t seamFlags = 0) {
    a = editor.CreatePatch();
    b = editor.CreatePatch();
    for (Patch* p : {a, b}) {
      const float zero[3] = {0, 0, 0};
      p->InsertExtraPoints(zero, 1);
      p->InsertExtraPoints(zero, 1);
      p->SetFlags(Patch::PATCH_TRIANGLE_MESH);
      editor.AddPatch(p);
    }
    a->SetPosition(0, pa), a->SetPosition(1, pa), a->SetNormal(0, na), a->SetNormal(1, na);
    b->SetPosition(0, pb), b->SetPosition(1, pb), b->SetNormal(0, nb), b->SetNormal(1, nb);
    const uint32_t group[2] = {0, 1};
    a->MakeDegenerateGroup(Patch::DEGENERATE_KEEP_NORMALS, group, 2);
    b->MakeDegenerateGroup(Patch::DEGENERATE_KEEP_NORMALS, group, 2);
    const PatchPoint seam[2] = {PatchPoint(a, 0), PatchPoint(b, 0)};
    editor.GetSeams().AddSeam(seamFlags, seam, 2);
  }
};

TEST(MeshEditorUpdateTest, WeldMovesSeamsAndGroupsToTheirMean) {
  // The mean of x = 0 and x = 2 is 1, expected at all four points. The normals are equal, so only
  // positions are in play.
  const float pa[3] = {0, 0, 0}, pb[3] = {2, 0, 0}, n[3] = {0, 0, 1};
  WeldFixture f(pa, n, pb, n);
  f.editor.WeldSeams(BuildOptions());
  for (Patch* p : {f.a, f.b})
    for (uint32_t q = 0; q < 2; ++q) EXPECT_EQ(Position(*p, q), (std::vector<float>{1, 0, 0}));
  // With seam flag 1 the weld must leave positions alone, so b stays at x = 2.
  WeldFixture kept(pa, n, pb, n, 1);
  kept.editor.WeldSeams(BuildOptions());
  EXPECT_EQ(Position(*kept.b, 1), (std::vector<float>{2, 0, 0}));
}

TEST(MeshEditorUpdateTest, WeldSharesNormalsWithinTheAngle) {
  // The normals lean 20 degrees to either side of z, so their mean is z itself. With
  // BUILD_EDGE_BY_ANGLE a normal may differ from the mean by at most half the edge angle; without
  // it there is no limit.
  const double a = 20 * M_PI / 180;
  const float p[3] = {0, 0, 0};
  const float na[3] = {float(std::sin(a)), 0, float(std::cos(a))}, nb[3] = {float(-std::sin(a)), 0, float(std::cos(a))};
  {
    WeldFixture f(p, na, p, nb);
    f.editor.WeldSeams(Method(1, BuildOptions::BUILD_EDGE_BY_ANGLE));  // 30 degrees: 20 from the mean is past 15
    // Exact comparison, since a refused normal must be left untouched and not merely end up close.
    EXPECT_EQ(f.a->GetNormal(1)[0], na[0]);
    EXPECT_EQ(f.b->GetNormal(1)[0], nb[0]);
  }
  {
    WeldFixture f(p, na, p, nb);
    f.editor.WeldSeams(Method(1));
    for (Patch* q : {f.a, f.b})
      for (uint32_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(q->GetNormal(k)[0], 0.0f, 1e-6f);
        EXPECT_NEAR(q->GetNormal(k)[2], 1.0f, 1e-6f);
      }
  }
  {
    BuildOptions wide = Method(1, BuildOptions::BUILD_EDGE_BY_ANGLE);
    // Half of 50 is 25, and 20 lies within it, so the normals that were kept apart at the default
    // angle are now shared.
    wide.m_edgeAngle = 50;  // 25 degrees allowed
    WeldFixture f(p, na, p, nb);
    f.editor.WeldSeams(wide);
    EXPECT_NEAR(f.a->GetNormal(0)[2], 1.0f, 1e-6f);
  }
}

// A reversed point (its faces mostly reversed) takes part with its normal
// turned over and receives the shared normal turned over again, so it
// still points out of its own reversed faces.
TEST(MeshEditorUpdateTest, AReversedPointReceivesTheNegatedSharedNormal) {
  S3DMeshEditor editor;
  Patch* a = editor.CreatePatch();
  Patch* b = editor.CreatePatch();
  FillGrid(*a, 2, 2);
  FillGrid(*b, 2, 2);
  b->SetFaceMap(0, 255);
  editor.AddPatch(a);
  editor.AddPatch(b);
  const float up[3] = {0, 0, 1}, down[3] = {0.6f, 0, -0.8f};
  a->SetNormal(3, up);
  b->SetNormal(0, down);
  // Only the border data is refreshed, not everything through Refresh, so the normals set by hand
  // above stay in place. IsBorderReversed depends on this having run after the face map changed.
  a->UpdateBorderPoints();
  b->UpdateBorderPoints();
  ASSERT_TRUE(b->IsBorderReversed(0, 0));
  ASSERT_FALSE(a->IsBorderReversed(1, 1));
  const PatchPoint seam[2] = {PatchPoint(a, 3), PatchPoint(b, 0)};
  editor.GetSeams().AddSeam(0, seam, 2);
  // The oriented normals are about 37 degrees apart, over 18 from their mean, so the default limit
  // of 15 would refuse them; the method is passed without BUILD_EDGE_BY_ANGLE.
  editor.WeldSeams(Method(1));
  // Oriented normals (0, 0, 1) and (-0.6, 0, 0.8): their mean, normalised.
  const float len = std::sqrt(0.6f * 0.6f + 1.8f * 1.8f);
  // The sum (-0.6, 0, 1.8) has length about 1.897, so a receives about (-0.316, 0, 0.949) and b
  // the exact opposite.
  EXPECT_NEAR(a->GetNormal(3)[0], -0.6f / len, 1e-6f);
  EXPECT_NEAR(a->GetNormal(3)[2], 1.8f / len, 1e-6f);
  EXPECT_NEAR(b->GetNormal(0)[0], 0.6f / len, 1e-6f);
  EXPECT_NEAR(b->GetNormal(0)[2], -1.8f / len, 1e-6f);
}

// --- output

struct Output {
  S3DVertexBuffer vb[4];
  // These pointers refer to this object's own vb array, so a copied Output would still write into
  // the original.
  S3DVertexBufferInterface* buffers[4] = {&vb[0], &vb[1], &vb[2], &vb[3]};
  MirelGL::S3DMaterial* materials[4] = {nullptr, nullptr, nullptr, nullptr};
  // Starts at a value no test expects, so a slot left empty must be set to 0 explicitly to pass.
  uint32_t counts[4] = {9, 9, 9, 9};

  // Indices and vertex count of mesh m of slot s.
  std::vector<uint32_t> Indices(int s, uint32_t m, uint32_t* vertices = nullptr, int32_t* type = nullptr) {
    // Reads the mesh in two calls: the first, with room for no vertices, yields the sizes, and the
    // second fills the arrays. A missing mesh gives an empty list and leaves the optional results
    // unwritten.
    S3DVertexBufferInterface::MeshInfo info{};
    if (vb[s].GetMeshInfoAt(info, int32_t(m), 0) != 0) return {};
    const uint32_t count = info.countPrimitive * (info.typeMesh == 4 ? 3 : info.typeMesh == 2 ? 2 : 1);
    // One spare element keeps data() pointing at real storage when the count is zero; the list is
    // cut back to its true length afterwards.
    std::vector<uint32_t> out(count + 1);
    std::vector<MirelGL::S4DFloatVector> positions(info.countVertex + 1);
    S3DVertexBufferInterface::MeshInfo copy{};
    copy.pvVertex = positions.data();
    copy.pIndexedList = out.data();
    vb[s].GetMeshInfoAt(copy, int32_t(m), info.countVertex);
    out.resize(count);
    if (vertices) *vertices = info.countVertex;
    if (type) *type = info.typeMesh;
    return out;
  }
};

TEST(MeshEditorOutputTest, OneQuadAsTrianglesLinesPointsAndUniqueEdges) {
  // m_primitive counts only together with BUILD_PRIMITIVE_SET: 0 without the flag still gives
  // triangles, while 0 with it gives points. Plain lines follow the outline 0, 1, 3, 2, and unique
  // lines write the same four sides with the lower point first.
  const struct {
    const char* what;
    uint32_t flags, primitive;
    std::vector<uint32_t> indices;
  } cases[] = {
      {"triangles", 1, 0, {0, 2, 3, 0, 3, 1}},
      {"lines", 1 | BuildOptions::BUILD_PRIMITIVE_SET, 2, {0, 1, 1, 3, 3, 2, 2, 0}},
      {"points", 1 | BuildOptions::BUILD_PRIMITIVE_SET, 0, {0, 1, 2, 3}},
      {"unique lines", 1 | BuildOptions::BUILD_PRIMITIVE_SET | BuildOptions::BUILD_UNIQUE_EDGES, 2,
       {0, 1, 1, 3, 2, 3, 0, 2}},
  };
  for (const auto& c : cases) {
    S3DMeshEditor editor;
    Patch* patch = editor.CreatePatch();
    FillGrid(*patch, 2, 2);
    editor.AddPatch(patch);
    BuildOptions options;
    options.m_flags = c.flags;
    options.m_primitive = c.primitive;
    Output out;
    editor.BuildMeshBuffers(out.buffers, out.materials, out.counts, nullptr, options, 0);
    EXPECT_EQ(out.counts[0], 1u) << c.what;
    EXPECT_EQ(out.counts[1], 0u) << c.what;
    ASSERT_EQ(out.vb[0].GetMeshCount(), 1u) << c.what;
    EXPECT_EQ(out.Indices(0, 0), c.indices) << c.what;
  }
  // Unique edges: two quads sharing a side write it once.
  S3DMeshEditor editor;
  Patch* patch = editor.CreatePatch();
  FillGrid(*patch, 3, 2);
  editor.AddPatch(patch);
  BuildOptions options;
  options.m_flags = 1 | BuildOptions::BUILD_PRIMITIVE_SET | BuildOptions::BUILD_UNIQUE_EDGES;
  options.m_primitive = 2;
  Output out;
  editor.BuildMeshBuffers(out.buffers, out.materials, out.counts, nullptr, options, 0);
  // Two quads have eight sides, one of them common, which leaves seven edges of two indices each.
  EXPECT_EQ(out.Indices(0, 0).size(), 2u * 7u);
}

TEST(MeshEditorOutputTest, SlotsModesAndSelection) {
  // Taken before the inner scope, so the editor, its patches and every Output are gone when the
  // count is compared at the end.
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor editor;
    // Each slot from 0 to 3 gets one patch with its own mix of flags, so a count of 1 shows which
    // mix a mode lets through. Slot 5 lies outside the four buffers and must add nothing to any of
    // them.
    const struct {
      int32_t slot;
      uint32_t flags;
    } patches[] = {
        {0, 0}, {5, 0}, {1, Patch::PATCH_HIDDEN | Patch::PATCH_COLLIDER}, {2, Patch::PATCH_COLLIDER | Patch::PATCH_NO_COLLIDER},
        {3, Patch::PATCH_NO_COLLIDER},
    };
    for (const auto& p : patches) {
      Patch* patch = editor.CreatePatch();
      FillGrid(*patch, 2, 2, p.flags);
      patch->SetLayer(p.slot);
      editor.AddPatch(patch);
    }
    // Mode 0 leaves out the hidden patch, and 2 takes those marked PATCH_COLLIDER. Adding 4 drops
    // those marked PATCH_NO_COLLIDER: 2 gives slots 1 and 2, 6 only slot 1. With 1 set, all four
    // slots are filled, even in mode 5.
    const struct {
      uint32_t mode;
      std::vector<uint32_t> counts;
    } modes[] = {
        {0, {1, 0, 1, 1}}, {1, {1, 1, 1, 1}}, {2, {0, 1, 1, 0}}, {6, {0, 1, 0, 0}}, {5, {1, 1, 1, 1}}, {4, {1, 0, 0, 0}},
    };
    for (const auto& m : modes) {
      Output out;
      editor.BuildMeshBuffers(out.buffers, out.materials, out.counts, nullptr, BuildOptions(), m.mode);
      EXPECT_EQ(std::vector<uint32_t>(out.counts, out.counts + 4), m.counts) << m.mode;
      for (int s = 0; s < 4; ++s) EXPECT_EQ(out.vb[s].GetMeshCount(), m.counts[s]) << m.mode << " " << s;
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// A patch with a grid and extra triangles: every point is a vertex of the
// triangle primitive, so the stored corners stay below the vertex count.
TEST(MeshEditorOutputTest, GridAndTrianglesDrawInsideTheirVertices) {
  // Grid points are 0 to 3 and the extra ones 4 and 5, so the triangle mixes both kinds. Face map
  // 255 swaps its last two corners, and 0 drops the triangle and its mesh.
  const struct {
    uint8_t map;
    std::vector<uint32_t> triangle;
  } cases[] = {{1, {4, 5, 3}}, {255, {4, 3, 5}}, {0, {}}};
  for (const auto& c : cases) {
    S3DMeshEditor editor;
    // The layer is added to the editor before the patch is created, and the patch then takes a
    // weight on layer 0 without an InsertWeightLayers call of its own.
    editor.InsertWeightLayer(0, u"attribute");
    Patch* patch = editor.CreatePatch();
    FillGrid(*patch, 2, 2);
    const float extra[6] = {5, 5, 5, 6, 6, 6};
    patch->InsertExtraPoints(extra, 2);
    const uint32_t t[3] = {4, 5, 3};
    patch->InsertTriangle(0, c.map, t);
    patch->SetWeight(5, 0, 0.5f);
    editor.AddPatch(patch);
    Output out;
    editor.BuildMeshBuffers(out.buffers, out.materials, out.counts, nullptr, BuildOptions(), 0);
    ASSERT_EQ(out.vb[0].GetMeshCount(), c.triangle.empty() ? 1u : 2u);
    if (c.triangle.empty()) continue;
    uint32_t vertices = 0;
    // Mesh 0 holds the grid and mesh 1 the triangle. All six points count as vertices although the
    // triangle uses three, which keeps corner number 5 in range.
    const std::vector<uint32_t> indices = out.Indices(0, 1, &vertices);
    EXPECT_EQ(vertices, 6u);
    EXPECT_EQ(indices, c.triangle);
    for (uint32_t k : indices) EXPECT_LT(k, vertices);
  }
  // Lines take every triangle, whatever its face map.
  S3DMeshEditor editor;
  // There is no grid here, so the triangle's lines form the slot's only mesh, at index 0.
  Patch* patch = editor.CreatePatch();
  const float extra[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  patch->InsertExtraPoints(extra, 3);
  const uint32_t t[3] = {0, 1, 2};
  patch->InsertTriangle(0, 0, t);
  editor.AddPatch(patch);
  BuildOptions options;
  options.m_flags = 1 | BuildOptions::BUILD_PRIMITIVE_SET;
  options.m_primitive = 2;
  Output out;
  editor.BuildMeshBuffers(out.buffers, out.materials, out.counts, nullptr, options, 0);
  ASSERT_EQ(out.vb[0].GetMeshCount(), 1u);
  EXPECT_EQ(out.Indices(0, 0), (std::vector<uint32_t>{0, 1, 1, 2, 2, 0}));
  EXPECT_EQ(out.counts[0], 1u);
}

}  // namespace
}  // namespace meshedit_test
