// The editor under records, meshes and calls a hostile user makes: grids
// whose sizes lie, soups that make welding quadratic, repeated reads into a
// used editor, write -> read -> write of every patch kind after subdivision
// and welding, two threads on one set, editors holding empty patch slots.
// Objects made are counted by the heap's own block count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "system/s_thread.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_render_buffer.h"
#include "common/mirelglx/render/meshedit/s3d_primitive_data.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"
#include "tests/support/cpu_clock.h"

namespace meshedit_test {
namespace s3d_mesh_editor_attack_test {

using MirelGL::S3DMeshData;
using MirelGL::S3DMeshEditor;
using MirelGL::S4DFloatVector;
using Mesh = S3DMeshData::Mesh;
using Bytes = MSystem::SArray<unsigned char>;
using BuildOptions = S3DMeshEditor::BuildOptions;

uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// The processor time of this thread: other programs on a loaded machine
// do not move it.
double Now() { return test_support::ThreadCpuSeconds(); }
double Seconds(double since) { return Now() - since; }

void PutWord(Bytes& b, uint32_t at, uint32_t value) {
  if (b.GetLength() < at + 4) b.SetLength(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
Bytes& Attribute(Mesh& mesh, const char16_t* name) { return *const_cast<Bytes*>(mesh.FindAttribute(name)); }

std::vector<uint8_t> Block(S3DMeshData& set) {
  Bytes bytes;
  const uint32_t size = set.WriteToBytes(bytes);
  return std::vector<uint8_t>(bytes.GetData(), bytes.GetData() + size);
}

// Every patch kind in one editor, welded: an open grid with a hole, sharp
// edges and extra triangles; a grid wrapping its columns closed by a pole;
// a grid whose last line is degenerated onto one point; all seamed.
void FillEveryKind(S3DMeshEditor& editor) {
  editor.InsertWeightLayer(0, u"w\U0001F600");
  Patch* open = editor.CreatePatch();
  FillGrid(*open, 4, 3);
  open->SetFaceMap(open->IndexOf(1, 1), 0);
  const float extra[6] = {0, -1, 0, 1, -1, 0};
  open->InsertExtraPoints(extra, 2);
  const uint32_t t[3] = {12, 13, 0};
  open->InsertTriangle(0, 1, t);
  open->SharpEdges().Add(Types::PointPair(1, 2));
  for (uint32_t p = 0; p < open->GetPointCount(); ++p) open->SetWeight(p, 0, 0.125f * p);
  editor.AddPatch(open);

  Patch* column = editor.CreatePatch();
  FillGrid(*column, 4, 3, Patch::PATCH_WRAP_COLUMNS);
  for (uint32_t l = 0; l < 3; ++l)
    for (uint32_t c = 0; c < 4; ++c) {
      const float a = float(c) * 1.5707964f;
      const float r = l == 2 ? 0.0f : 1.0f;
      const float xyz[3] = {r * std::cos(a), float(l) + 5, r * std::sin(a)};
      column->SetPosition(c, l, xyz);
    }
  const uint32_t pole[4] = {column->IndexOf(0, 2), column->IndexOf(1, 2), column->IndexOf(2, 2),
                            column->IndexOf(3, 2)};
  column->MakeDegenerateGroup(0, pole, 4);
  editor.AddPatch(column);

  Patch* second = editor.CreatePatch();
  FillGrid(*second, 3, 3);
  editor.AddPatch(second);
  // The open grid's right side welded to the second grid's left side.
  for (uint32_t l = 0; l < 3; ++l) {
    const Types::PatchPoint seam[] = {Types::PatchPoint(open, open->IndexOf(3, l)),
                                      Types::PatchPoint(second, second->IndexOf(0, l))};
    editor.GetSeams().AddSeam(0, seam, 2);
  }
  editor.Update(BuildOptions());
}

// --- lying grids

// A record whose grid has no points but billions of lines (or columns):
// the grid holds no point, so nothing may walk its lines one by one.
TEST(MeshEditorAttackTest, GridsWithoutPointsButBillionsOfLines) {
  const struct {
    uint32_t columns, lines;
    bool read;
  } cases[] = {{0, 0xFFFFFFFFu, false}, {0xFFFFFFFFu, 0, false}, {0, 0x7FFFFFFFu, false},
               {0x80000000u, 0, false}, {0, 1u << 24, true}, {1u << 24, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.lines));
    const uint64_t before = UsedBlocks();
    {
      S3DMeshEditor source;
      Patch* patch = source.CreatePatch();
      FillGrid(*patch, 2, 2);
      source.AddPatch(patch);
      S3DMeshData set;
      source.WriteMeshRecords(set);
      Bytes& header = Attribute(*set.GetMeshAt(0), u"patch_header");
      PutWord(header, 4, c.columns);
      PutWord(header, 8, c.lines);
      const double start = Now();
      S3DMeshEditor editor;
      EXPECT_EQ(editor.ReadMeshRecords(set), c.read);
      editor.Update(BuildOptions());
      for (uint32_t method = 0; method < 4; ++method)
        for (uint32_t i = 0; i < editor.GetPatchCount(); ++i) {
          Types::PatchRenderBuffer render;
          BuildOptions options;
          options.m_flags = method;
          editor.GetPatchAt(i)->BuildRenderBuffer(render, options);
        }
      S3DMeshData again;
      editor.WriteMeshRecords(again);
      S3DMeshEditor finer;
      BuildOptions options;
      options.m_divColumns = options.m_divLines = 2;
      finer.Subdivide(editor, options);
      EXPECT_LT(Seconds(start), 0.5);
      for (uint32_t i = 0; i < editor.GetPatchCount(); ++i) EXPECT_TRUE(PatchInvariants(*editor.GetPatchAt(i)));
    }
    EXPECT_EQ(UsedBlocks(), before);
  }
}

// --- welding in bounded time

// Points that can weld with nothing (no numbers for positions, normals of
// zero length or no numbers) all in one spot: each must not be tested
// against every other.
TEST(MeshEditorAttackTest, WeldingOfPointsThatCanWeldNothingIsNotQuadratic) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    S4DFloatVector position, normal;
  } cases[] = {
      {"zero normals", {1, 2, 3, 0}, {0, 0, 0, 0}},
      {"normals that are no numbers", {1, 2, 3, 0}, {nan, 0, 1, 0}},
      {"infinite normals", {1, 2, 3, 0}, {inf, 0, 0, 0}},
      {"positions that are no numbers", {nan, nan, nan, 0}, {0, 0, 1, 0}},
      {"infinite positions", {inf, -inf, inf, 0}, {0, 0, 1, 0}},
  };
  constexpr uint32_t kPoints = 30000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh mesh;
    mesh.m_primitiveType = 4;
    mesh.m_vertexCount = kPoints + 2;
    for (uint32_t i = 0; i < kPoints; ++i) {
      mesh.m_positions.Add(c.position);
      mesh.m_normals.Add(c.normal);
      // Two sound points among them still weld.
      if (i == 7 || i == kPoints - 7) {
        mesh.m_positions.Add(S4DFloatVector{1, 2, 3, 0});
        mesh.m_normals.Add(S4DFloatVector{0, 0, 2, 0});
      }
    }
    const double start = Now();
    Patch patch;
    patch.LoadPlainMesh(mesh);
    EXPECT_LT(Seconds(start), 0.5);
    EXPECT_EQ(patch.GetPointCount(), kPoints + 2);
    EXPECT_EQ(Members(patch, 8), (std::vector<uint32_t>{8, kPoints - 5}));
    EXPECT_EQ(patch.GetDegenerateSet().GetGroupCount(), 1u);
  }
}

// --- reading into a used editor, again and again

TEST(MeshEditorAttackTest, SecondAndThirdReadsReplaceAndFreeWhatWasHeld) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor source;
    FillEveryKind(source);
    S3DMeshData set;
    source.WriteMeshRecords(set);
    const std::vector<uint8_t> first = Block(set);
    S3DMeshEditor editor;
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(editor.ReadMeshRecords(set)) << round;
      EXPECT_EQ(editor.GetPatchCount(), 3u) << round;
      EXPECT_EQ(editor.GetSeams().GetLength(), 3u) << round;
      EXPECT_EQ(editor.GetWeightLayerCount(), 1u) << round;
    }
    // Written back into the very set it was read from: the same block.
    editor.WriteMeshRecords(set);
    EXPECT_EQ(Block(set), first);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// --- write -> read -> write of every kind, after subdivision and welding

TEST(MeshEditorAttackTest, EveryPatchKindRoundTripsAfterSubdivisionAndWelding) {
  const struct {
    uint32_t columns, lines, method;
  } cases[] = {{1, 1, 0}, {2, 2, 0}, {3, 2, 0}, {2, 3, 1}, {8, 8, 0}, {0xFFFFFFFFu, 0x80000000u, 0}, {9, 100, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.lines) + " method " + std::to_string(c.method));
    const uint64_t before = UsedBlocks();
    {
      S3DMeshEditor source;
      FillEveryKind(source);
      BuildOptions options;
      options.m_divColumns = c.columns;
      options.m_divLines = c.lines;
      options.m_divMethod = c.method;
      S3DMeshEditor finer;
      finer.Subdivide(source, options);
      // A second subdivision into the same editor replaces the first.
      finer.Subdivide(source, options);
      for (uint32_t i = 0; i < finer.GetPatchCount(); ++i)
        EXPECT_TRUE(PatchInvariants(*finer.GetPatchAt(i), &finer.GetSeams())) << i;
      S3DMeshData set;
      finer.WriteMeshRecords(set);
      const std::vector<uint8_t> written = Block(set);
      S3DMeshData copy;
      ASSERT_TRUE(copy.ReadBlock(written.data(), uint32_t(written.size())));
      S3DMeshEditor back;
      ASSERT_TRUE(back.ReadMeshRecords(copy));
      ASSERT_EQ(back.GetPatchCount(), finer.GetPatchCount());
      EXPECT_EQ(back.GetSeams().GetLength(), finer.GetSeams().GetLength());
      for (uint32_t i = 0; i < back.GetPatchCount(); ++i)
        EXPECT_TRUE(PatchInvariants(*back.GetPatchAt(i), &back.GetSeams())) << i;
      S3DMeshData again;
      back.WriteMeshRecords(again);
      EXPECT_EQ(Block(again), written);
    }
    EXPECT_EQ(UsedBlocks(), before);
  }
}

// --- two threads

// Two threads read the same set into their own editors at once, then write
// their own sets: both equal the single-threaded result.
TEST(MeshEditorAttackTest, TwoThreadsReadOneSet) {
  S3DMeshEditor source;
  FillEveryKind(source);
  S3DMeshData set;
  source.WriteMeshRecords(set);
  const std::vector<uint8_t> want = Block(set);
  std::vector<uint8_t> got[2];
  auto work = [&set](std::vector<uint8_t>* out) {
    for (int round = 0; round < 20; ++round) {
      S3DMeshEditor editor;
      if (!editor.ReadMeshRecords(set)) return;
      S3DMeshData mine;
      editor.WriteMeshRecords(mine);
      *out = Block(mine);
    }
  };
  std::thread a(work, &got[0]), b(work, &got[1]);
  a.join();
  b.join();
  EXPECT_EQ(got[0], want);
  EXPECT_EQ(got[1], want);
}

// --- empty patch slots

// An editor may hold null patch slots (InsertPatchAt takes a null patch):
// every editor-wide walk must step over them.
TEST(MeshEditorAttackTest, EditorWideOperationsStepOverEmptySlots) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor editor;
    FillEveryKind(editor);
    editor.InsertPatchAt(1, nullptr);
    editor.AddPatch(nullptr);
    editor.SetModified();
    editor.Update(BuildOptions());
    editor.InsertWeightLayer(0, u"x");
    editor.SwapWeightLayers(0, 1);
    editor.RemoveWeightLayers(0, 1);
    editor.NormalizeBoneWeights();
    editor.OptimizeBoneWeights();
    editor.AlignLinkedPoints();
    editor.IsValid();
    editor.CheckPatchesModified();
    MirelGL::S3DVertexBuffer vb[4];
    MirelGL::S3DVertexBufferInterface* buffers[4] = {&vb[0], &vb[1], &vb[2], &vb[3]};
    MirelGL::S3DMaterial* materials[4] = {};
    uint32_t counts[4] = {};
    editor.BuildMeshBuffers(buffers, materials, counts, nullptr, BuildOptions(), 0);
    EXPECT_EQ(counts[0], 3u);
    S3DMeshEditor copy;
    copy.CopyFrom(editor);
    S3DMeshEditor finer;
    BuildOptions options;
    options.m_divColumns = options.m_divLines = 2;
    finer.Subdivide(editor, options);
    S3DMeshData set;
    editor.WriteMeshRecords(set);
    S3DMeshEditor back;
    EXPECT_TRUE(back.ReadMeshRecords(set));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// --- render buffers in bounded time

// A fresh grid has every point at the origin: every face is collapsed, and
// the partial-edge builder's step over collapsed neighbours must not walk
// the whole line or column from every face.
TEST(MeshEditorAttackTest, PartialEdgesOfACollapsedGridAreNotCubic) {
  for (uint32_t flags : {0u, Patch::PATCH_WRAP_COLUMNS | Patch::PATCH_WRAP_LINES}) {
    Patch patch;
    patch.SetFlags(flags);
    patch.SetSize(300, 300);
    patch.UpdateFaceNormals();
    patch.UpdateVertexNormals();
    patch.UpdateBorderPoints();
    const double start = Now();
    Types::PatchRenderBuffer render;
    BuildOptions options;
    options.m_flags = BuildOptions::BUILD_EDGE_BY_ANGLE;
    patch.BuildRenderBuffer(render, options);
    EXPECT_LT(Seconds(start), 1.0) << flags;
    EXPECT_EQ(render.m_nIndexCount, 4 * uint64_t{patch.GetFaceColumnCount()} * patch.GetFaceLineCount()) << flags;
  }
}

// --- vertex buffers of every form

// Every form a vertex buffer records meshes in (indexed triangles with and
// without normals or colours, strips, consecutive triangles, lines, points)
// loads every vertex; a mesh without colours gives its points the colour
// of a new point (white), not a colour of zero that draws them black and
// transparent.
TEST(MeshEditorAttackTest, LoadVertexBufferOfEveryForm) {
  using MirelGL::S3DColor;
  const S4DFloatVector v[4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}};
  const S4DFloatVector n[4] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  const S3DColor red[4] = {{0xFFFF0000u, 1}, {0xFFFF0000u, 1}, {0xFFFF0000u, 1}, {0xFFFF0000u, 1}};
  const uint32_t idx[6] = {0, 1, 2, 2, 1, 3};
  const struct {
    const char* what;
    int32_t (*add)(MirelGL::S3DVertexBuffer&, const S4DFloatVector*, const S4DFloatVector*, const S3DColor*,
                   const uint32_t*);
    uint32_t triangles;
    bool coloured;
  } cases[] = {
      {"triangles with colours",
       [](MirelGL::S3DVertexBuffer& b, const S4DFloatVector* p, const S4DFloatVector* q, const S3DColor* c,
          const uint32_t* i) { return b.AddIndexedTriangleList(nullptr, 0, 2, 4, p, q, nullptr, c, i); },
       2, true},
      {"triangles",
       [](MirelGL::S3DVertexBuffer& b, const S4DFloatVector* p, const S4DFloatVector* q, const S3DColor*,
          const uint32_t* i) { return b.AddIndexedTriangleList(nullptr, 0, 2, 4, p, q, nullptr, nullptr, i); },
       2, false},
      {"triangles without normals",
       [](MirelGL::S3DVertexBuffer& b, const S4DFloatVector* p, const S4DFloatVector*, const S3DColor*,
          const uint32_t* i) { return b.AddIndexedTriangleList(nullptr, 0, 2, 4, p, nullptr, nullptr, nullptr, i); },
       2, false},
      {"a strip",
       [](MirelGL::S3DVertexBuffer& b, const S4DFloatVector* p, const S4DFloatVector* q, const S3DColor* c,
          const uint32_t*) { return b.AddTriangleStrip(nullptr, 0, 2, p, q, nullptr, c); },
       0, true},
      {"a strip without colours",
       [](MirelGL::S3DVertexBuffer& b, const S4DFloatVector* p, const S4DFloatVector* q, const S3DColor*,
          const uint32_t*) { return b.AddTriangleStrip(nullptr, 0, 2, p, q, nullptr, nullptr); },
       0, false},
      {"lines",
       [](MirelGL::S3DVertexBuffer& b, const S4DFloatVector* p, const S4DFloatVector* q, const S3DColor*,
          const uint32_t* i) { return b.AddIndexedPrimitive(nullptr, 0, 2, 6, 4, p, q, nullptr, nullptr, i); },
       0, false},
      {"points",
       [](MirelGL::S3DVertexBuffer& b, const S4DFloatVector* p, const S4DFloatVector* q, const S3DColor*,
          const uint32_t*) { return b.AddIndexedPrimitive(nullptr, 0, 0, 4, 4, p, q, nullptr, nullptr, nullptr); },
       0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = UsedBlocks();
    {
      MirelGL::S3DVertexBuffer vb;
      ASSERT_EQ(c.add(vb, v, n, red, idx), 0);
      // A coloured triangle list after it, whose indices are offset by 4.
      ASSERT_EQ(vb.AddIndexedTriangleList(nullptr, 0, 2, 4, v, n, nullptr, red, idx), 0);
      Patch patch;
      patch.LoadVertexBuffer(&vb);
      ASSERT_EQ(patch.GetPointCount(), 8u);
      EXPECT_EQ(patch.GetTriangleCount(), c.triangles + 2);
      for (uint32_t p = 0; p < 8; ++p) {
        const S3DColor want = p < 4 && !c.coloured ? S3DColor{0xFFFFFFFFu, 0} : red[0];
        EXPECT_EQ(patch.GetColor(p)->rgbMul, want.rgbMul) << p;
        EXPECT_EQ(patch.GetColor(p)->rgbAdd, want.rgbAdd) << p;
      }
      EXPECT_EQ(patch.Triangles()[3 * c.triangles + 5], 7u);
      EXPECT_TRUE(PatchInvariants(patch));
      MirelGL::S3DPrimitiveData data;
      ASSERT_TRUE(data.FromVertexBuffer(&vb));
      EXPECT_EQ(data.m_colors[0].rgbMul, c.coloured ? 0xFFFF0000u : 0xFFFFFFFFu);
    }
    EXPECT_EQ(UsedBlocks(), before);
  }
}

// --- installing twice

// A patch the editor holds already, inserted again, is not listed twice
// (the editor would delete it twice): the call answers where it is.
TEST(MeshEditorAttackTest, APatchInsertedTwiceIsHeldOnce) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor editor;
    Patch* first = editor.CreatePatch();
    FillGrid(*first, 2, 2);
    Patch* second = editor.CreatePatch();
    FillGrid(*second, 3, 2);
    EXPECT_EQ(editor.AddPatch(first), 0u);
    EXPECT_EQ(editor.AddPatch(second), 1u);
    EXPECT_EQ(editor.AddPatch(first), 0u);
    EXPECT_EQ(editor.InsertPatchAt(0, second), 1u);
    EXPECT_EQ(editor.InsertPatchAt(99, first), 0u);
    ASSERT_EQ(editor.GetPatchCount(), 2u);
    EXPECT_EQ(editor.GetPatchAt(0), first);
    EXPECT_EQ(editor.GetPatchAt(1), second);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// --- into a real render pass

// Every patch kind, every render method, every primitive kind and output
// mode, drawn by the software renderer from the written vertex buffers: it
// draws, and nothing reads past the buffers (ASan) or stays behind (heap).
TEST(MeshEditorAttackTest, EveryKindDrawsThroughTheSoftwareRenderer) {
  using MirelGL::S3DSoftwareRenderer;
  constexpr int32_t kW = 64, kH = 48;
  MSystem::SThread::ReleaseStockThreads();
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor editor;
    FillEveryKind(editor);
    // Into the view: at z = 10 a point's screen position is its x, y.
    for (uint32_t i = 0; i < editor.GetPatchCount(); ++i) {
      Patch& patch = *editor.GetPatchAt(i);
      for (uint32_t p = 0; p < patch.GetPointCount(); ++p) {
        const float* v = patch.GetPosition(p);
        const float xyz[3] = {4 + 7 * v[0], 4 + 5 * v[1], 10 + v[2]};
        patch.SetPosition(p, xyz);
      }
    }
    editor.GetPatchAt(2)->SetLayer(3);
    editor.SetModified();
    MirelGL::S3DSurfaceAttribute surface;
    surface.colorBase = MirelGL::S3DColor{0, 0x3060C0};
    MirelGL::S3DMaterial material(surface);
    const struct {
      uint32_t flags, primitive;
    } kinds[] = {{0, 0}, {BuildOptions::BUILD_PRIMITIVE_SET, 0}, {BuildOptions::BUILD_PRIMITIVE_SET, 2},
                 {BuildOptions::BUILD_PRIMITIVE_SET | BuildOptions::BUILD_UNIQUE_EDGES, 2}};
    for (uint32_t method = 0; method < 4; ++method)
      for (const auto& kind : kinds)
        for (uint32_t mode : {0u, 1u, 2u, 6u}) {
          SCOPED_TRACE("method " + std::to_string(method) + " flags " + std::to_string(kind.flags) + " mode " +
                       std::to_string(mode));
          MirelGL::S3DVertexBuffer vb[4];
          MirelGL::S3DVertexBufferInterface* buffers[4] = {&vb[0], &vb[1], &vb[2], &vb[3]};
          MirelGL::S3DMaterial* materials[4] = {&material, &material, &material, &material};
          uint32_t counts[4] = {};
          BuildOptions options;
          options.m_flags = method | BuildOptions::BUILD_EDGE_BY_ANGLE | kind.flags;
          options.m_primitive = kind.primitive;
          editor.SetModified();
          editor.BuildMeshBuffers(buffers, materials, counts, nullptr, options, mode);
          MirelGL::MGLImage target, zbuffer;
          ASSERT_EQ(target.CreateImage(kW, kH, MirelGL::formatARGB, 32, 0), 0);
          ASSERT_EQ(zbuffer.CreateImage(kW, kH, MirelGL::formatARGB, 32, 0), 0);
          {
            MirelGL::MGLImageBuffer rec;
            MirelGL::MGLImageBufferLock lock(&zbuffer, rec, MirelGL::MGLImageObject::lockReadWrite);
            const float far = 1e30f;
            for (int32_t y = 0; y < kH; ++y)
              for (int32_t x = 0; x < kW; ++x) std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine + 4 * x, &far, 4);
          }
          S3DSoftwareRenderer renderer;
          renderer.SetWorkerLimit(0);
          const float screen[3] = {0.0f, 0.0f, 10.0f};
          renderer.SetProjectionScreen(screen, 1.0, 1.0);
          ASSERT_EQ(renderer.AttachTargetImage(&target, &zbuffer, nullptr), 0);
          // Every written index names a vertex of its mesh.
          const bool triangles = kind.flags == 0;
          uint32_t meshes = 0;
          for (auto& buffer : vb) {
            for (uint32_t m = 0; m < buffer.GetMeshCount(); ++m) {
              MirelGL::S3DVertexBufferInterface::MeshInfo info{};
              ASSERT_EQ(buffer.GetMeshInfoAt(info, int32_t(m), 0), 0);
              const uint32_t per = info.typeMesh == 4 ? 3 : info.typeMesh == 2 ? 2 : 1;
              std::vector<uint32_t> indices(size_t{info.countPrimitive} * per + 1);
              std::vector<S4DFloatVector> positions(info.countVertex + 1);
              MirelGL::S3DVertexBufferInterface::MeshInfo copy{};
              copy.pvVertex = positions.data();
              copy.pIndexedList = indices.data();
              copy.countIndexCapacity = uint32_t(indices.size());
              ASSERT_EQ(buffer.GetMeshInfoAt(copy, int32_t(m), info.countVertex), 0);
              for (size_t k = 0; k + 1 < indices.size(); ++k) ASSERT_LT(indices[k], info.countVertex) << k;
              ++meshes;
            }
            // The renderer draws triangles only (points and lines answer 1).
            if (triangles && buffer.GetMeshCount()) {
              EXPECT_EQ(renderer.AddVertexBuffer(nullptr, 0, &buffer, 0, -1, 0, nullptr, nullptr), 0);
            }
          }
          renderer.Finish();
          size_t lit = 0;
          {
            MirelGL::MGLImageBuffer rec;
            MirelGL::MGLImageBufferLock lock(&target, rec, MirelGL::MGLImageObject::lockRead);
            for (int32_t y = 0; y < kH; ++y)
              for (int32_t x = 0; x < kW; ++x) {
                uint32_t v;
                std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + 4 * x, 4);
                lit += v != 0;
              }
          }
          renderer.DetachTargetImage();
          if (mode != 2 && mode != 6) {
            EXPECT_GT(meshes, 0u);
            if (triangles) {
              EXPECT_GT(lit, 0u);
            }
          }
        }
  }
  MSystem::SThread::ReleaseStockThreads();
  EXPECT_EQ(UsedBlocks(), before);
}

// --- random editors through subdivision and the records

// Random editors (grids of every wrap, holes, poles, points welded within
// and across patches, extra triangles; on every other seed some points at
// positions that are no numbers) subdivided by random factors and
// methods, then written, read and written again: the invariants hold after
// each step and the second block equals the first.
TEST(MeshEditorAttackTest, RandomEditorsSubdivideAndRoundTrip) {
  const uint64_t before = UsedBlocks();
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto below = [&random](uint32_t n) { return n ? uint32_t(random() % n) : 0u; };
    S3DMeshEditor editor;
    for (uint32_t k = 0, layers = below(3); k < layers; ++k) editor.InsertWeightLayer(k, u"layer");
    for (uint32_t k = 0, patches = 1 + below(3); k < patches; ++k) {
      Patch* patch = editor.CreatePatch();
      FillGrid(*patch, 1 + below(5), 1 + below(5), below(4));
      for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
        const float xyz[3] = {float(below(4)), float(below(4)), float(below(3))};
        if (below(3) == 0) patch->SetPosition(p, xyz);
        const float hostile[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0};
        if (seed % 2 == 0 && below(12) == 0) patch->SetPosition(p, hostile);
        for (uint32_t w = 0; w < patch->GetWeightLayerCount(); ++w) patch->SetWeight(p, w, 0.25f * below(5));
      }
      for (uint32_t f = 0; f < patch->GetGridPointCount(); ++f)
        if (below(6) == 0) patch->SetFaceMap(f, below(2) ? 0 : 0x81);
      if (below(2) && patch->GetPointCount()) {
        const float extra[3] = {9, 9, 9};
        patch->InsertExtraPoints(extra, 1);
        const uint32_t n = patch->GetPointCount();
        const uint32_t corners[3] = {n - 1, below(n - 1), below(n - 1)};
        patch->InsertTriangle(0, 1, corners);
      }
      editor.AddPatch(patch);
    }
    for (uint32_t weld = 0, welds = below(5); weld < welds; ++weld) {
      Types::PointSet points;
      for (uint32_t k = 0, n = 2 + below(3); k < n; ++k) {
        Patch* patch = editor.GetPatchAt(below(editor.GetPatchCount()));
        points.Add(Types::PatchPoint(patch, below(patch->GetGridPointCount())));
      }
      points.Sort();
      points.Unique();
      editor.ShrinkPoints(points, below(2));
    }
    editor.Update(BuildOptions());
    for (uint32_t i = 0; i < editor.GetPatchCount(); ++i)
      ASSERT_TRUE(PatchInvariants(*editor.GetPatchAt(i), &editor.GetSeams())) << i;
    BuildOptions options;
    options.m_divColumns = below(5);
    options.m_divLines = below(5);
    options.m_divMethod = below(2);
    S3DMeshEditor finer;
    finer.Subdivide(editor, options);
    ASSERT_EQ(finer.GetPatchCount(), editor.GetPatchCount());
    for (uint32_t i = 0; i < finer.GetPatchCount(); ++i)
      ASSERT_TRUE(PatchInvariants(*finer.GetPatchAt(i), &finer.GetSeams())) << "subdivided " << i;
    MirelGL::S3DVertexBuffer vb[4];
    MirelGL::S3DVertexBufferInterface* buffers[4] = {&vb[0], &vb[1], &vb[2], &vb[3]};
    MirelGL::S3DMaterial* materials[4] = {};
    uint32_t counts[4] = {};
    for (uint32_t method = 0; method < 4; ++method) {
      options.m_flags = method | BuildOptions::BUILD_EDGE_BY_ANGLE;
      finer.SetModified();
      finer.BuildMeshBuffers(buffers, materials, counts, nullptr, options, 1);
    }
    S3DMeshData set;
    finer.WriteMeshRecords(set);
    const std::vector<uint8_t> written = Block(set);
    S3DMeshData copy;
    ASSERT_TRUE(copy.ReadBlock(written.data(), uint32_t(written.size())));
    S3DMeshEditor back;
    ASSERT_TRUE(back.ReadMeshRecords(copy));
    for (uint32_t i = 0; i < back.GetPatchCount(); ++i)
      ASSERT_TRUE(PatchInvariants(*back.GetPatchAt(i), &back.GetSeams())) << "read " << i;
    S3DMeshData again;
    back.WriteMeshRecords(again);
    EXPECT_EQ(Block(again), written);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// --- welding points that are not the editor's

// Points past a patch's points or of a patch the editor does not hold
// (another editor's, or a free one deleted afterwards) are not welded: a
// seam names only the editor's points, and the editor's later walks read
// nothing past the arrays or of a deleted patch.
TEST(MeshEditorAttackTest, ShrinkPointsWeldsOnlyTheEditorsPoints) {
  const struct {
    const char* what;
    uint32_t point;  // of the second patch
    int foreign;     // 0 the editor's; 1 another editor's; 2 a free patch deleted after
  } cases[] = {
      {"a point past the end", 99, 0},
      {"all bits", 0xFFFFFFFFu, 0},
      {"another editor's patch", 0, 1},
      {"a free patch deleted after", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = UsedBlocks();
    {
      S3DMeshEditor editor, other;
      Patch* a = editor.CreatePatch();
      FillGrid(*a, 2, 2);
      editor.AddPatch(a);
      Patch* b = editor.CreatePatch();
      FillGrid(*b, 2, 2);
      editor.AddPatch(b);
      Patch* elsewhere = other.CreatePatch();
      FillGrid(*elsewhere, 2, 2);
      other.AddPatch(elsewhere);
      Patch* loose = new Patch;
      FillGrid(*loose, 2, 2);
      Patch* target = c.foreign == 0 ? b : c.foreign == 1 ? elsewhere : loose;
      Types::PointSet points;
      points.Add(Types::PatchPoint(a, 0));
      points.Add(Types::PatchPoint(a, 3));
      points.Add(Types::PatchPoint(target, c.point));
      points.Sort();
      editor.ShrinkPoints(points, 0);
      delete loose;
      // The editor's own points are welded as a group of a; nothing else.
      EXPECT_EQ(editor.GetSeams().GetLength(), 0u);
      EXPECT_EQ(Members(*a, 0), (std::vector<uint32_t>{0, 3}));
      EXPECT_EQ(Members(*elsewhere, 0), std::vector<uint32_t>());
      for (uint32_t i = 0; i < editor.GetPatchCount(); ++i)
        EXPECT_TRUE(PatchInvariants(*editor.GetPatchAt(i), &editor.GetSeams())) << i;
      editor.SetModified();
      editor.Update(BuildOptions());
      S3DMeshEditor finer;
      BuildOptions options;
      options.m_divColumns = 2;
      finer.Subdivide(editor, options);
      EXPECT_TRUE(editor.IsValid());
    }
    EXPECT_EQ(UsedBlocks(), before);
  }
}

// --- writing again into the same set

// After each edit of the patch list, writing into the set written before
// (records reused, moved and dropped) gives the block a fresh set gets.
TEST(MeshEditorAttackTest, RewritingIntoTheSameSetEqualsAFreshWrite) {
  const struct {
    const char* what;
    void (*edit)(S3DMeshEditor&);
  } edits[] = {
      {"nothing", [](S3DMeshEditor&) {}},
      {"first patch removed", [](S3DMeshEditor& e) { e.RemovePatchAt(0); }},
      {"order swapped", [](S3DMeshEditor& e) { e.SwapPatchOrder(0, e.GetPatchCount() - 1); }},
      {"a patch put first",
       [](S3DMeshEditor& e) {
         Patch* patch = e.CreatePatch();
         FillGrid(*patch, 2, 3);
         e.InsertPatchAt(0, patch);
       }},
      {"an empty slot put first", [](S3DMeshEditor& e) { e.InsertPatchAt(0, nullptr); }},
      {"every patch removed", [](S3DMeshEditor& e) { e.RemoveAllPatches(); }},
      {"a layer added", [](S3DMeshEditor& e) { e.InsertWeightLayer(0, u"\xD83D"); }},
  };
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor editor;
    FillEveryKind(editor);
    S3DMeshData reused;
    editor.WriteMeshRecords(reused);
    for (const auto& e : edits) {
      SCOPED_TRACE(e.what);
      e.edit(editor);
      editor.WriteMeshRecords(reused);
      S3DMeshData fresh;
      editor.WriteMeshRecords(fresh);
      EXPECT_EQ(Block(reused), Block(fresh));
      S3DMeshEditor back;
      EXPECT_TRUE(back.ReadMeshRecords(reused));
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// --- repeated subdivision up to the limit

// Subdividing the result again by the largest factor grows each side
// 8-fold until the grid would pass a primitive's points; from there the
// grid stays as it is (sizes never wrap past 32 bits).
TEST(MeshEditorAttackTest, RepeatedSubdivisionStopsAtThePrimitiveLimit) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor editor;
    Patch* patch = editor.CreatePatch();
    FillGrid(*patch, 2, 2);
    editor.AddPatch(patch);
    BuildOptions options;
    options.m_divColumns = options.m_divLines = 8;
    options.m_divMethod = 0;
    for (uint32_t side : {9u, 65u}) {
      S3DMeshEditor finer;
      finer.Subdivide(editor, options);
      ASSERT_EQ(finer.GetPatchCount(), 1u);
      EXPECT_EQ(finer.GetPatchAt(0)->GetColumns(), side);
      EXPECT_EQ(finer.GetPatchAt(0)->GetLines(), side);
      editor.CopyFrom(finer);
    }
    // 65 x 8 - 7 = 513 a side; once more would be 4097 x 4097, past 2^24.
    Patch large;
    large.SetSize(513, 513);
    const struct {
      uint32_t cf, lf, columns, lines;
    } cases[] = {{8, 8, 513, 513}, {0xFFFFFFFFu, 8, 513, 4097}, {8, 0x80000000u, 4097, 513}, {8, 7, 4097, 3585}};
    for (const auto& c : cases) {
      uint32_t columns = 0, lines = 0;
      S3DMeshEditor::GetSubdividedSize(&columns, &lines, large, c.cf, c.lf);
      EXPECT_EQ(columns, c.columns) << c.cf << " " << c.lf;
      EXPECT_EQ(lines, c.lines) << c.cf << " " << c.lf;
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// --- a buffer changed by another thread while it is loaded

// One thread loads a vertex buffer again and again while another clears it
// and records meshes of other sizes: each load takes whole meshes of one
// moment or the other, with every triangle corner among its points.
TEST(MeshEditorAttackTest, LoadVertexBufferWhileAnotherThreadRewritesIt) {
  MirelGL::S3DVertexBuffer vb;
  std::vector<S4DFloatVector> positions, normals;
  std::vector<uint32_t> indices;
  for (uint32_t i = 0; i < 300; ++i) {
    positions.push_back(S4DFloatVector{float(i), float(i % 7), 0, 0});
    normals.push_back(S4DFloatVector{0, 0, 1, 0});
  }
  for (uint32_t t = 0; t + 2 < 300; ++t) {
    indices.push_back(t);
    indices.push_back(t + 1);
    indices.push_back(t + 2);
  }
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint32_t round = 0; round < 400; ++round) {
      vb.ClearBuffer();
      const uint32_t vertices = 3 + round % 297;
      for (uint32_t m = 0; m < 1 + round % 3; ++m)
        vb.AddIndexedTriangleList(nullptr, 0, vertices - 2, vertices, positions.data(), normals.data(), nullptr,
                                  nullptr, indices.data());
    }
    done = true;
  });
  uint32_t loads = 0;
  while (!done || loads < 5) {
    Patch patch;
    patch.LoadVertexBuffer(&vb);
    for (uint32_t k = 0; k < patch.Triangles().GetLength(); ++k)
      ASSERT_LT(patch.Triangles()[k], patch.GetPointCount()) << loads;
    ASSERT_TRUE(PatchInvariants(patch)) << loads;
    ++loads;
  }
  writer.join();
}

// --- unique edges of a patch with a grid and triangles

// The grid's sides are kept as pairs of render vertices, the triangles'
// as pairs of points: a triangle side is left out only when the grid drew
// the same two points, not when two vertex numbers happen to match.
TEST(MeshEditorAttackTest, UniqueTriangleSidesAreComparedByTheirPoints) {
  const struct {
    uint32_t method;
    uint32_t corners[3];
    std::vector<uint32_t> sides;  // of the triangle mesh
  } cases[] = {
      // Extra points 6 and 7: no side is a grid side, whatever the method.
      {2, {4, 6, 7}, {4, 6, 6, 7, 4, 7}},
      {3, {4, 6, 7}, {4, 6, 6, 7, 4, 7}},
      {1, {4, 6, 7}, {4, 6, 6, 7, 4, 7}},
      {0, {4, 6, 7}, {4, 6, 6, 7, 4, 7}},
      // Points 1 and 2 are a grid side: drawn once, by the grid.
      {2, {1, 2, 6}, {2, 6, 1, 6}},
      {1, {1, 2, 6}, {2, 6, 1, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + " corners " + std::to_string(c.corners[0]));
    S3DMeshEditor editor;
    Patch* patch = editor.CreatePatch();
    FillGrid(*patch, 3, 2);
    const float extra[6] = {5, 5, 0, 6, 6, 0};
    patch->InsertExtraPoints(extra, 2);
    patch->InsertTriangle(0, 1, c.corners);
    editor.AddPatch(patch);
    BuildOptions options;
    options.m_flags = c.method | BuildOptions::BUILD_PRIMITIVE_SET | BuildOptions::BUILD_UNIQUE_EDGES;
    options.m_primitive = 2;
    MirelGL::S3DVertexBuffer vb[4];
    MirelGL::S3DVertexBufferInterface* buffers[4] = {&vb[0], &vb[1], &vb[2], &vb[3]};
    MirelGL::S3DMaterial* materials[4] = {};
    uint32_t counts[4] = {};
    editor.BuildMeshBuffers(buffers, materials, counts, nullptr, options, 0);
    ASSERT_EQ(vb[0].GetMeshCount(), 2u);
    MirelGL::S3DVertexBufferInterface::MeshInfo info{};
    ASSERT_EQ(vb[0].GetMeshInfoAt(info, 1, 0), 0);
    std::vector<uint32_t> indices(2 * size_t{info.countPrimitive} + 1);
    std::vector<S4DFloatVector> positions(info.countVertex + 1);
    MirelGL::S3DVertexBufferInterface::MeshInfo copy{};
    copy.pvVertex = positions.data();
    copy.pIndexedList = indices.data();
    copy.countIndexCapacity = uint32_t(indices.size());
    ASSERT_EQ(vb[0].GetMeshInfoAt(copy, 1, info.countVertex), 0);
    indices.pop_back();
    EXPECT_EQ(indices, c.sides);
  }
}

// Two threads subdivide one source editor at once (the source is only
// read): both results equal the one made alone. Seam entries follow the
// patches' addresses, which differ from run to run, so the seams are
// compared as sets of (patch index, point).
std::string Picture(const S3DMeshEditor& editor) {
  S3DMeshEditor copy;
  copy.CopyFrom(editor);
  std::vector<std::vector<std::pair<int32_t, uint32_t>>> seams;
  for (uint32_t s = 0; s < copy.GetSeams().GetLength(); ++s) {
    const Types::Seam& seam = *copy.GetSeams().GetAt(s);
    std::vector<std::pair<int32_t, uint32_t>> entries;
    for (uint32_t i = 0; i < seam.GetCount(); ++i)
      entries.emplace_back(copy.IndexOfPatch(seam.Entries()[i].pPatch), seam.Entries()[i].iPoint);
    std::sort(entries.begin(), entries.end());
    seams.push_back(entries);
  }
  std::sort(seams.begin(), seams.end());
  std::string out;
  for (const auto& seam : seams) {
    for (const auto& e : seam) out += std::to_string(e.first) + ":" + std::to_string(e.second) + " ";
    out += "| ";
  }
  copy.GetSeams().RemoveAll();
  S3DMeshData set;
  copy.WriteMeshRecords(set);
  const std::vector<uint8_t> block = Block(set);
  return out + std::string(block.begin(), block.end());
}

TEST(MeshEditorAttackTest, TwoThreadsSubdivideOneSource) {
  S3DMeshEditor source;
  FillEveryKind(source);
  BuildOptions options;
  options.m_divColumns = 3;
  options.m_divLines = 2;
  auto image = [&source, &options]() {
    S3DMeshEditor finer;
    finer.Subdivide(source, options);
    return Picture(finer);
  };
  const std::string want = image();
  std::string got[2];
  std::thread a([&] { for (int i = 0; i < 10; ++i) got[0] = image(); });
  std::thread b([&] { for (int i = 0; i < 10; ++i) got[1] = image(); });
  a.join();
  b.join();
  EXPECT_EQ(got[0], want);
  EXPECT_EQ(got[1], want);
}

}  // namespace
}  // namespace meshedit_test
