// Subdivision: sizes and clamped factors, linear and Bezier resampling,
// poles, seams rebuilt across welded edges running either way, extra
// triangles that keep their points, the patches' own attributes kept and
// colours blended without drift.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_subdivide_test {

using MirelGL::S3DMeshEditor;
using BuildOptions = S3DMeshEditor::BuildOptions;

uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

BuildOptions Factors(uint32_t columns, uint32_t lines, uint32_t method = 0) {
  BuildOptions o;
  o.m_divColumns = columns;
  o.m_divLines = lines;
  o.m_divMethod = method;
  return o;
}

void ExpectAllValid(const S3DMeshEditor& editor) {
  EXPECT_TRUE(editor.IsValid());
  for (uint32_t i = 0; i < editor.GetPatchCount(); ++i)
    EXPECT_TRUE(PatchInvariants(*editor.GetPatchAt(i), &editor.GetSeams())) << i;
}

TEST(MeshEditorSubdivideTest, SubdividedSizesAndClampedFactors) {
  const struct {
    uint32_t columns, lines, flags, cf, lf, wantC, wantL;
  } cases[] = {
      {3, 2, 0, 2, 1, 5, 2},
      {4, 2, Patch::PATCH_WRAP_COLUMNS, 2, 1, 8, 2},
      {3, 3, Patch::PATCH_WRAP_LINES, 3, 2, 7, 6},
      {1, 4, 0, 8, 1, 1, 4},
      {3, 2, 0, 0xFFFFFFFF, 0xFFFFFFFE, 3, 2},  // negative: held to 0, no change
      {3, 2, 0, 1000, 9, 17, 9},               // held to 8
  };
  for (const auto& c : cases) {
    Patch patch;
    FillGrid(patch, c.columns, c.lines, c.flags);
    uint32_t columns = 0, lines = 0;
    S3DMeshEditor::GetSubdividedSize(&columns, &lines, patch, c.cf, c.lf);
    EXPECT_EQ(columns, c.wantC) << c.columns << " x " << c.lines << " by " << c.cf;
    EXPECT_EQ(lines, c.wantL) << c.columns << " x " << c.lines << " by " << c.lf;
  }
}

TEST(MeshEditorSubdivideTest, LinearResamplingOfOpenAndWrappingGrids) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor source;
    source.InsertWeightLayer(0, u"w");
    Patch* open = source.CreatePatch();
    FillGrid(*open, 3, 2);
    for (uint32_t p = 0; p < 6; ++p) open->SetWeight(p, 0, float(p));
    source.AddPatch(open);
    Patch* ring = source.CreatePatch();
    FillGrid(*ring, 4, 1, Patch::PATCH_WRAP_COLUMNS);
    source.AddPatch(ring);
    S3DMeshEditor out;
    out.Subdivide(source, Factors(2, 1));
    ASSERT_EQ(out.GetPatchCount(), 2u);
    const Patch& a = *out.GetPatchAt(0);
    EXPECT_EQ(a.GetColumns(), 5u);
    EXPECT_EQ(a.GetLines(), 2u);
    for (uint32_t j = 0; j < 5; ++j) {
      EXPECT_EQ(Position(a, j), (std::vector<float>{0.5f * j, 0, 0})) << j;
      EXPECT_EQ(Position(a, 5 + j), (std::vector<float>{0.5f * j, 1, 0})) << j;
    }
    EXPECT_EQ(a.GetWeight(1, 0), 0.5f);
    EXPECT_EQ(a.GetWeight(8, 0), 4.5f);  // between source points 4 and 5
    EXPECT_EQ(out.FindWeightLayer(u"w"), 0);
    const Patch& r = *out.GetPatchAt(1);
    EXPECT_EQ(r.GetColumns(), 8u);
    EXPECT_EQ(Position(r, 7), (std::vector<float>{1.5f, 0, 0}));  // halfway between 3 and 0
    EXPECT_EQ(Position(r, 6), (std::vector<float>{3, 0, 0}));
    EXPECT_EQ(out.GetSeams().GetLength(), 0u);
    ExpectAllValid(out);
    EXPECT_FALSE(out.IsModified());  // updated at the end
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorSubdivideTest, FactorsOfOneCopyEveryPatchAndMakeNoSeams) {
  S3DMeshEditor source;
  Patch* a = source.CreatePatch();
  FillGrid(*a, 3, 3);
  source.AddPatch(a);
  Patch* b = source.CreatePatch();
  FillGrid(*b, 3, 3);
  source.AddPatch(b);
  const PatchPoint seam[2] = {PatchPoint(a, 2), PatchPoint(b, 0)};
  source.GetSeams().AddSeam(0, seam, 2);
  S3DMeshEditor out;
  out.Subdivide(source, Factors(1, 1));
  ASSERT_EQ(out.GetPatchCount(), 2u);
  for (uint32_t p = 0; p < 9; ++p) EXPECT_EQ(Position(*out.GetPatchAt(0), p), Position(*a, p));
  EXPECT_EQ(out.GetSeams().GetLength(), 0u);
  ExpectAllValid(out);
}

TEST(MeshEditorSubdivideTest, BezierBlendFollowsTheNormals) {
  auto blend = [](float tilt) {
    Patch::PatchPointData a, b;
    a.position[0] = 0, b.position[0] = 2;
    a.normal[2] = b.normal[2] = 1;
    a.normal[0] = -tilt, b.normal[0] = tilt;  // tilted towards each other when tilt > 0
    Patch::BezierBlendPointData(a, b, 0.5f);
    return std::vector<float>{a.position[0], a.position[1], a.position[2]};
  };
  EXPECT_EQ(blend(0), (std::vector<float>{1, 0, 0}));
  const std::vector<float> bulge = blend(0.5f);
  EXPECT_NEAR(bulge[0], 1.0f, 1e-6f);
  EXPECT_GT(bulge[2], 0.1f);  // away from the tilt: the curve rises over the chord
  // A chord of no length blends linearly.
  Patch::PatchPointData c, d;
  d.uv[0] = 1;
  Patch::BezierBlendPointData(c, d, 0.25f);
  EXPECT_EQ(c.uv[0], 0.25f);
}

TEST(MeshEditorSubdivideTest, APoleStaysAPole) {
  for (uint32_t method : {0u, 1u}) {
    S3DMeshEditor source;
    Patch* patch = source.CreatePatch();
    FillGrid(*patch, 3, 3);
    const float top[3] = {1, 0, 0};
    for (uint32_t c = 0; c < 3; ++c) patch->SetPosition(c, 0, top);
    const uint32_t pole[3] = {0, 1, 2};
    patch->MakeDegenerateGroup(0, pole, 3);
    source.AddPatch(patch);
    S3DMeshEditor out;
    out.Subdivide(source, Factors(2, 2, method));
    const Patch& p = *out.GetPatchAt(0);
    ASSERT_EQ(p.GetColumns(), 5u);
    ASSERT_EQ(p.GetLines(), 5u);
    const std::vector<uint32_t> members = Members(p, 0);
    EXPECT_EQ(members, (std::vector<uint32_t>{0, 1, 2, 3, 4})) << method;
    for (uint32_t q = 5; q < p.GetPointCount(); ++q) EXPECT_EQ(p.GetDegenerateMap(q), 0u) << q;
    ExpectAllValid(out);
  }
}

// Two patches welded along a whole edge that runs opposite ways in them:
// with factor 3 the new points at t = 1/3 on one side are those at 2/3 on
// the other, and they are welded in pairs at one place.
TEST(MeshEditorSubdivideTest, WeldedEdgesRunningOppositeWaysStayWelded) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor source;
    Patch* a = source.CreatePatch();
    FillGrid(*a, 2, 2);  // column 1 at x = 1, y = line
    Patch* b = source.CreatePatch();
    FillGrid(*b, 2, 2);
    for (uint32_t l = 0; l < 2; ++l)
      for (uint32_t c = 0; c < 2; ++c) {
        const float p[3] = {1.0f + c, 1.0f - l, 0};  // column 0 at x = 1, y = 1 - line
        b->SetPosition(c, l, p);
      }
    source.AddPatch(a);
    source.AddPatch(b);
    const PatchPoint low[2] = {PatchPoint(a, 1), PatchPoint(b, 2)}, high[2] = {PatchPoint(a, 3), PatchPoint(b, 0)};
    source.GetSeams().AddSeam(0, low, 2);
    source.GetSeams().AddSeam(0, high, 2);
    for (uint32_t factor : {2u, 3u, 4u}) {
      S3DMeshEditor out;
      out.Subdivide(source, Factors(1, factor));
      const Patch* na = out.GetPatchAt(0);
      const Patch* nb = out.GetPatchAt(1);
      ASSERT_EQ(na->GetLines(), factor + 1);
      // Every point of a's column 1 is welded to the point of b's column 0
      // at the same place, corners included.
      EXPECT_EQ(out.GetSeams().GetLength(), factor + 1) << factor;
      for (uint32_t s = 0; s < out.GetSeams().GetLength(); ++s) {
        const auto& entries = out.GetSeams()[s]->Entries();
        ASSERT_EQ(entries.GetLength(), 2u) << factor;
        EXPECT_NE(entries[0].pPatch, entries[1].pPatch);
        EXPECT_EQ(Position(*entries[0].pPatch, entries[0].iPoint), Position(*entries[1].pPatch, entries[1].iPoint))
            << factor << " seam " << s;
      }
      for (uint32_t l = 0; l <= factor; ++l) {
        // Welding the wrong pair would pull both to their mean.
        EXPECT_NEAR(na->GetPosition(na->IndexOf(1, l))[1], float(l) / float(factor), 1e-6f) << factor << " " << l;
        EXPECT_NEAR(nb->GetPosition(nb->IndexOf(0, l))[1], 1.0f - float(l) / float(factor), 1e-6f) << factor;
        EXPECT_GE(out.GetSeams().FindSeamOfPoint(PatchPoint(const_cast<Patch*>(na), na->IndexOf(1, l))), 0) << l;
        EXPECT_GE(out.GetSeams().FindSeamOfPoint(PatchPoint(const_cast<Patch*>(nb), nb->IndexOf(0, l))), 0) << l;
      }
      ExpectAllValid(out);
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Two patches whose points all lie in one seam (the worst a file can ask):
// each grid edge's welded pairs are found by looking a welded point's grid
// neighbours up in the other end's set, so the pairs tested are at most
// four per member per edge, and grow with members x edges, not with the
// square of the members.
TEST(MeshEditorSubdivideTest, SeamMapsTestFourPairsPerMemberAndEdge) {
  const uint64_t before = UsedBlocks();
  uint64_t tests[2] = {};
  const uint32_t sides[2] = {4, 8};
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t side = sides[k], grid = side * side;
    S3DMeshEditor source;
    std::vector<PatchPoint> members;
    for (int i = 0; i < 2; ++i) {
      Patch* patch = source.CreatePatch();
      FillGrid(*patch, side, side);
      source.AddPatch(patch);
      for (uint32_t p = 0; p < grid; ++p) members.push_back(PatchPoint(patch, p));
    }
    source.GetSeams().AddSeam(0, members.data(), uint32_t(members.size()));
    S3DMeshEditor out;
    const uint64_t start = S3DMeshEditor::SeamPairTestsForTests();
    out.Subdivide(source, Factors(2, 2));
    tests[k] = S3DMeshEditor::SeamPairTestsForTests() - start;
    ASSERT_EQ(out.GetPatchCount(), 2u);
    // Each patch's map visits at most two edges a point, each against the
    // whole seam of the point, four neighbours each.
    const uint64_t bound = 2 * (2ull * grid) * members.size() * 4;
    EXPECT_GT(tests[k], 0u);
    EXPECT_LE(tests[k], bound) << side;
  }
  // Four times the members, 4.7 times the edges and a few more inner
  // neighbours: 22 times; the square of the members would give 75.
  EXPECT_LE(tests[1], 32 * tests[0]);
  EXPECT_EQ(UsedBlocks(), before);
}

// A welded edge whose last point is a pole of its patch: the pole's new
// point is welded through the editor's own welding (its group kept whole),
// the others directly; the pole stays a pole.
TEST(MeshEditorSubdivideTest, APoleOnAWeldedEdgeStaysAPoleAndWelded) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor source;
    Patch* a = source.CreatePatch();
    FillGrid(*a, 2, 3);
    Patch* b = source.CreatePatch();
    FillGrid(*b, 2, 3);
    const float apex[3] = {1, 2, 0};
    a->SetPosition(0, 2, apex);
    for (uint32_t l = 0; l < 3; ++l) {
      const float p[3] = {1.0f, float(l), 0};
      b->SetPosition(0, l, p);
      const float q[3] = {2.0f, float(l), 0};
      b->SetPosition(1, l, q);
    }
    const uint32_t pole[2] = {4, 5};  // a's line 2
    a->MakeDegenerateGroup(0, pole, 2);
    source.AddPatch(a);
    source.AddPatch(b);
    for (uint32_t l = 0; l < 3; ++l) {
      const PatchPoint seam[2] = {PatchPoint(a, a->IndexOf(1, l)), PatchPoint(b, b->IndexOf(0, l))};
      source.GetSeams().AddSeam(0, seam, 2);
    }
    S3DMeshEditor out;
    out.Subdivide(source, Factors(1, 2));
    const Patch* na = out.GetPatchAt(0);
    ASSERT_EQ(na->GetLines(), 5u);
    EXPECT_EQ(Members(*na, na->IndexOf(0, 4)), (std::vector<uint32_t>{8, 9}));
    EXPECT_EQ(out.GetSeams().GetLength(), 5u);
    for (uint32_t l = 0; l < 5; ++l)
      EXPECT_GE(out.GetSeams().FindSeamOfPoint(PatchPoint(const_cast<Patch*>(na), na->IndexOf(1, l))), 0) << l;
    ExpectAllValid(out);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// A grid with extra points and triangles: extra corners move with the
// extra points, grid corners go to the new grid point at the same place.
TEST(MeshEditorSubdivideTest, ExtraTrianglesKeepTheirPoints) {
  S3DMeshEditor source;
  Patch* patch = source.CreatePatch();
  FillGrid(*patch, 2, 2);
  const float extra[3] = {7, 7, 7};
  patch->InsertExtraPoints(extra, 1);
  const uint32_t t[3] = {3, 4, 1};  // grid (1, 1), the extra point, grid (1, 0)
  patch->InsertTriangle(0, 1, t);
  source.AddPatch(patch);
  S3DMeshEditor out;
  out.Subdivide(source, Factors(2, 2));
  const Patch& p = *out.GetPatchAt(0);
  ASSERT_EQ(p.GetGridPointCount(), 9u);
  ASSERT_EQ(p.GetPointCount(), 10u);
  ASSERT_EQ(p.GetTriangleCount(), 1u);
  uint32_t corners[3];
  p.GetTriangle(0, corners);
  EXPECT_EQ(Position(p, corners[0]), Position(*patch, 3));
  EXPECT_EQ(Position(p, corners[1]), Position(*patch, 4));
  EXPECT_EQ(Position(p, corners[2]), Position(*patch, 1));
  EXPECT_EQ(corners[1], 9u);
  ExpectAllValid(out);
}

// Small sources for the tables below: an open grid, one wrapping its
// columns, and one wrapping its lines with a pole on line 0. Each has its
// own name, output slot, flags, a shifted face and sharp edges, among
// them an edge across the wrap.
struct Fixture {
  const char16_t* name;
  uint32_t columns, lines, flags;
  int32_t slot;
  uint32_t shiftedFace;
  uint8_t shift;
  std::vector<std::pair<uint32_t, uint32_t>> sharp;  // grid edges (c, l) -> next column or line
  bool pole;
};

const Fixture kFixtures[] = {
    {u"open", 3, 3, 0, 2, 3, 1, {{0, 0}, {2, 1}}, false},
    {u"ring", 4, 2, Patch::PATCH_WRAP_COLUMNS | Patch::PATCH_COLLIDER, 3, 3, 2, {{3, 1}, {1, 0}}, false},
    {u"cap", 3, 3, Patch::PATCH_WRAP_LINES | Patch::PATCH_HIDDEN, 5, 7, 3, {{1, 2}, {0, 1}}, true},
};

// The sharp edges of a fixture as point pairs: the first of each table
// entry runs along the line, the second down the column.
std::vector<std::pair<uint32_t, uint32_t>> SharpPairs(const Fixture& f) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  const auto [c0, l0] = f.sharp[0];
  out.push_back({c0 + l0 * f.columns, (c0 + 1) % f.columns + l0 * f.columns});
  const auto [c1, l1] = f.sharp[1];
  out.push_back({c1 + l1 * f.columns, c1 + ((l1 + 1) % f.lines) * f.columns});
  return out;
}

Patch* MakeFixture(S3DMeshEditor& editor, const Fixture& f) {
  Patch* patch = editor.CreatePatch();
  FillGrid(*patch, f.columns, f.lines, f.flags);
  patch->SetName(MSystem::SString(f.name));
  patch->SetLayer(f.slot);
  patch->SetFaceShifter(f.shiftedFace, f.shift);
  for (const auto& [p, q] : SharpPairs(f)) patch->SharpEdges().InsertSorted(Types::PointPair(p, q));
  if (f.pole) {
    const float apex[3] = {1, 0, 0};
    std::vector<uint32_t> members;
    for (uint32_t c = 0; c < f.columns; ++c) {
      patch->SetPosition(c, 0, apex);
      members.push_back(c);
    }
    patch->MakeDegenerateGroup(0, members.data(), uint32_t(members.size()));
  }
  editor.AddPatch(patch);
  return patch;
}

// Every patch keeps its name, output slot and flags; every new face takes
// the shifter of the source face it lies in; a sharp source edge stays
// sharp along exactly the new edges on it; for every factor and method.
TEST(MeshEditorSubdivideTest, SubdividedPatchesKeepTheirOwnAttributes) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor source;
    for (const Fixture& f : kFixtures) MakeFixture(source, f);
    for (uint32_t method : {0u, 1u})
      for (uint32_t fc = 1; fc <= 8; ++fc)
        for (uint32_t fl = 1; fl <= 8; ++fl) {
          S3DMeshEditor out;
          out.Subdivide(source, Factors(fc, fl, method));
          ASSERT_EQ(out.GetPatchCount(), 3u);
          for (uint32_t k = 0; k < 3; ++k) {
            const Fixture& f = kFixtures[k];
            const Patch& p = *out.GetPatchAt(k);
            const std::string at = std::to_string(k) + " by " + std::to_string(fc) + " x " + std::to_string(fl) +
                                   " method " + std::to_string(method);
            EXPECT_TRUE(p.GetName() == MSystem::SString(f.name)) << at;
            EXPECT_EQ(p.GetLayer(), f.slot) << at;
            EXPECT_EQ(p.GetFlags(), f.flags) << at;
            const bool wrapC = f.flags & Patch::PATCH_WRAP_COLUMNS, wrapL = f.flags & Patch::PATCH_WRAP_LINES;
            const uint32_t a = wrapC ? f.columns * fc : fc * (f.columns - 1) + 1;
            const uint32_t b = wrapL ? f.lines * fl : fl * (f.lines - 1) + 1;
            ASSERT_EQ(p.GetColumns(), a) << at;
            ASSERT_EQ(p.GetLines(), b) << at;
            // New column j lies in source column j / factor, open or wrapping.
            for (uint32_t i = 0; i < b; ++i)
              for (uint32_t j = 0; j < a; ++j) {
                const uint32_t from = j / fc + (i / fl) * f.columns;
                EXPECT_EQ(p.GetFaceShifter(j + i * a), from == f.shiftedFace ? f.shift : 0) << at << " face " << j
                                                                                              << ", " << i;
              }
            std::set<std::pair<uint32_t, uint32_t>> want, got;
            const auto [c0, l0] = f.sharp[0];
            for (uint32_t j = c0 * fc; j < (c0 + 1) * fc; ++j) {
              const uint32_t p0 = j + l0 * fl * a, p1 = (j + 1) % a + l0 * fl * a;
              want.insert({std::min(p0, p1), std::max(p0, p1)});
            }
            const auto [c1, l1] = f.sharp[1];
            for (uint32_t i = l1 * fl; i < (l1 + 1) * fl; ++i) {
              const uint32_t p0 = c1 * fc + i * a, p1 = c1 * fc + ((i + 1) % b) * a;
              want.insert({std::min(p0, p1), std::max(p0, p1)});
            }
            for (uint32_t e = 0; e < p.SharpEdges().GetLength(); ++e)
              got.insert({p.SharpEdges()[e].iSmaller, p.SharpEdges()[e].iLarger});
            EXPECT_EQ(got, want) << at;
            EXPECT_EQ(p.SharpEdges().GetLength(), want.size()) << at;  // sorted, no duplicates
          }
          ExpectAllValid(out);
        }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// A sharp pair that is no grid edge (a grid point and an extra point) and
// the shifter of an extra triangle follow their points and triangle.
TEST(MeshEditorSubdivideTest, ExtraTrianglesKeepTheirShiftersAndSharpPairs) {
  S3DMeshEditor source;
  Patch* patch = source.CreatePatch();
  FillGrid(*patch, 2, 2);
  const float extra[3] = {7, 7, 7};
  patch->InsertExtraPoints(extra, 1);
  const uint32_t t[3] = {3, 4, 1};
  patch->InsertTriangle(0, 1, t);
  patch->SetFaceShifter(4, 2);
  patch->SharpEdges().InsertSorted(Types::PointPair(3, 4));
  patch->SetLayer(1);
  source.AddPatch(patch);
  for (uint32_t method : {0u, 1u}) {
    S3DMeshEditor out;
    out.Subdivide(source, Factors(2, 2, method));
    const Patch& p = *out.GetPatchAt(0);
    ASSERT_EQ(p.GetPointCount(), 10u);
    EXPECT_EQ(p.GetFaceShifter(9), 2u) << method;
    ASSERT_EQ(p.SharpEdges().GetLength(), 1u) << method;
    EXPECT_EQ(p.SharpEdges()[0].iSmaller, 8u);  // grid (1, 1) is now (2, 2)
    EXPECT_EQ(p.SharpEdges()[0].iLarger, 9u);
    EXPECT_EQ(p.GetLayer(), 1);
  }
}

// The exact bilinear value of one channel at (s, t) between four colours.
double ExactChannel(uint32_t a, uint32_t b, uint32_t c, uint32_t d, int shift, double s, double t) {
  auto ch = [shift](uint32_t v) { return double((v >> shift) & 0xFF); };
  return (1 - t) * ((1 - s) * ch(a) + s * ch(b)) + t * ((1 - s) * ch(c) + s * ch(d));
}

// Blending two records: equal colours stay exactly as they are, and every
// channel is the nearest integer to the exact blend (t = 0 keeps the
// destination, t = 1 takes the source).
TEST(MeshEditorSubdivideTest, BlendedColoursAreCorrectlyRounded) {
  const uint32_t pairs[][2] = {{0xFFFFFFFF, 0xFFFFFFFF}, {0x00FFFFFF, 0x00FFFFFF}, {0x80808080, 0x80808080},
                               {0x00000000, 0xFFFFFFFF}, {0xFF00FF00, 0x00FF00FF}, {0x12345678, 0x9ABCDEF0},
                               {0x01010101, 0x02020202}};
  const float ts[] = {0.0f, 1e-8f, 0.1f, 0.25f, 1.0f / 3, 0.5f, 0.6f, 2.0f / 3, 0.875f, 0.999f, 1.0f, 1.5f};
  for (const auto& [x, y] : pairs)
    for (float t : ts) {
      Patch::PatchPointData d, s;
      d.colors[0] = d.colors[1] = x;
      s.colors[0] = s.colors[1] = y;
      Patch::BlendPointData(d, s, t);
      const double tc = t > 1 ? 1.0 : double(t);
      for (int k = 0; k < 2; ++k)
        for (int shift = 0; shift < 32; shift += 8) {
          const double exact = ExactChannel(x, y, x, y, shift, tc, 0);
          EXPECT_LE(std::fabs(double((d.colors[k] >> shift) & 0xFF) - exact), 0.5 + 1e-9)
              << std::hex << x << " to " << y << " at " << t << " channel " << shift;
        }
      if (x == y || t == 0) {
        EXPECT_EQ(d.colors[0], x) << std::hex << x << " at " << t;
      }
      if (t >= 1) {
        EXPECT_EQ(d.colors[0], y) << std::hex << y;
      }
    }
}

// Subdivided colours: a constant colour stays exactly that colour, and
// every new channel is the nearest integer to the bilinear blend of the
// four source corners, for every factor, both methods, open and wrapping
// grids and across a pole.
TEST(MeshEditorSubdivideTest, SubdividedColoursDoNotDrift) {
  const uint64_t before = UsedBlocks();
  {
    auto mixed = [](uint32_t p) {
      uint32_t v = 0;
      for (int k = 0; k < 4; ++k) v |= ((p * 53u + uint32_t(k) * 97u + 11u) & 0xFFu) << (8 * k);
      return v;
    };
    for (bool constant : {true, false}) {
      S3DMeshEditor source;
      for (const Fixture& f : kFixtures) {
        Patch* patch = MakeFixture(source, f);
        for (uint32_t q = 0; q < patch->GetPointCount(); ++q)
          patch->SetColor(q, constant ? MirelGL::S3DColor{0xFFFFFFFFu, 0x00FFFFFFu}
                                      : MirelGL::S3DColor{mixed(q), mixed(q + 7) & 0x00FFFFFFu});
      }
      for (uint32_t method : {0u, 1u})
        for (uint32_t fc = 1; fc <= 8; ++fc)
          for (uint32_t fl = 1; fl <= 8; ++fl) {
            S3DMeshEditor out;
            out.Subdivide(source, Factors(fc, fl, method));
            for (uint32_t k = 0; k < 3; ++k) {
              const Fixture& f = kFixtures[k];
              const Patch& from = *source.GetPatchAt(k);
              const Patch& p = *out.GetPatchAt(k);
              const uint32_t a = p.GetColumns(), C = f.columns, L = f.lines;
              const std::string at = std::to_string(k) + " by " + std::to_string(fc) + " x " +
                                     std::to_string(fl) + " method " + std::to_string(method);
              for (uint32_t i = 0; i < p.GetLines(); ++i)
                for (uint32_t j = 0; j < a; ++j) {
                  const MirelGL::S3DColor got = *p.GetColor(j + i * a);
                  if (constant) {
                    EXPECT_EQ(got.rgbMul, 0xFFFFFFFFu) << at << " point " << j << ", " << i;
                    EXPECT_EQ(got.rgbAdd, 0x00FFFFFFu) << at << " point " << j << ", " << i;
                    continue;
                  }
                  const uint32_t c = j / fc, m = i / fl;
                  const uint32_t cn = (c + 1) % C, mn = (m + 1) % L;
                  const double s = double(j % fc) / fc, t = double(i % fl) / fl;
                  auto col = [&](uint32_t cc, uint32_t ll) {
                    // Past the last open column or line the weight is 0.
                    return *from.GetColor((cc < C ? cc : C - 1) + (ll < L ? ll : L - 1) * C);
                  };
                  const MirelGL::S3DColor A = col(c, m), B = col(cn, m), D = col(c, mn), E = col(cn, mn);
                  for (int shift = 0; shift < 32; shift += 8) {
                    const double mul = ExactChannel(A.rgbMul, B.rgbMul, D.rgbMul, E.rgbMul, shift, s, t);
                    const double add = ExactChannel(A.rgbAdd, B.rgbAdd, D.rgbAdd, E.rgbAdd, shift, s, t);
                    EXPECT_LE(std::fabs(double((got.rgbMul >> shift) & 0xFF) - mul), 0.5 + 1e-9)
                        << at << " point " << j << ", " << i << " channel " << shift;
                    EXPECT_LE(std::fabs(double((got.rgbAdd >> shift) & 0xFF) - add), 0.5 + 1e-9)
                        << at << " point " << j << ", " << i << " channel " << shift;
                  }
                }
            }
          }
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

}  // namespace
}  // namespace meshedit_test
