// The boolean modifier and its mesh operation: the types on disjoint and
// overlapping boxes (enclosed volumes against the exact ones, closed
// results), the emitted names, flags and slots, and the cases that change
// nothing.
#include "common/mirelglx/render/modifier/s3d_boolean_mesh_controller.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/meshedit/s3d_primitive_data.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "tests/mirelglx/render/modifier/boolean_fixtures.h"
#include "tests/mirelglx/render/modifier/cgal_oracle.h"
#include "tests/mirelglx/render/modifier/modifier_fixtures.h"
#include "tests/support/cpu_clock.h"

namespace MirelGL {
namespace s3d_boolean_mesh_controller_test {

using namespace modifier_test;

// An axis-aligned box of six n x n grid faces, outward.
void AddBox(Editor& e, const float lo[3], const float hi[3], uint32_t n = 3, int32_t slot = 0, uint32_t flags = 0) {
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      const int b = (axis + 1) % 3, c = (axis + 2) % 3;
      Patch* p = AddGrid(
          e, u"box", n, n,
          [&](uint32_t i, uint32_t j) {
            std::vector<float> x(3);
            x[axis] = side ? hi[axis] : lo[axis];
            // The second side runs the other way so both face out.
            const float s = float(i) / (n - 1), t = float(j) / (n - 1);
            x[b] = lo[b] + (hi[b] - lo[b]) * (side ? t : s);
            x[c] = lo[c] + (hi[c] - lo[c]) * (side ? s : t);
            return x;
          },
          flags);
      p->SetLayer(slot);
    }
}


// A closed box of 8 shared corners and 12 triangles in one patch, outward.
void AddSolidBox(Editor& e, const float lo[3], const float hi[3]) {
  S3DPrimitiveData d;
  d.m_vertexCount = 8;
  for (uint32_t i = 0; i < 8; ++i) {
    d.m_positions.Add(S4DFloatVector{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2], 0});
    d.m_normals.Add(S4DFloatVector{0, 0, 0, 0});
    d.m_texCoords.Add(S2DFloatVector{0, 0});
    d.m_colors.Add(S3DColor{0xFFFFFFFFu, 0});
  }
  const uint32_t q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : q)
    for (uint32_t k : {f[0], f[1], f[2], f[0], f[2], f[3]}) d.m_indices.Add(k);
  d.m_indexCount = 36;
  Patch* p = new Patch(&e.GetSeams());
  p->SetName(MSystem::SString(u"solid"));
  p->SetFlags(Patch::PATCH_TRIANGLE_MESH);
  p->LoadTriangleMesh(d);
  e.AddPatch(p);
}


// One triangle patch of a soup (shared corners).
void AddSoup(Editor& e, const cgal_oracle::Soup& soup) {
  boolean_fixture::AddSoup(e, soup.points, soup.triangles, u"soup");
}

// The points as floats, so both sides see the same corners.
void Round(cgal_oracle::Soup& s) {
  for (double& x : s.points) x = double(float(x));
}

cgal_oracle::Soup Icosphere(double r, const double c[3], int levels) {
  std::vector<std::array<double, 3>> v;
  std::vector<std::array<uint32_t, 3>> f;
  boolean_fixture::UnitIcosphere(levels, v, f);
  cgal_oracle::Soup s;
  for (const auto& p : v)
    for (int k = 0; k < 3; ++k) s.points.push_back(c[k] + r * p[k]);
  for (const auto& tri : f) s.triangles.insert(s.triangles.end(), tri.begin(), tri.end());
  Round(s);
  return s;
}

// A closed cylinder along y: n sides, caps as fans about their centres.
cgal_oracle::Soup Cylinder(double r, double y0, double y1, const double c[3], uint32_t n) {
  cgal_oracle::Soup s;
  for (uint32_t i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    for (double y : {y0, y1}) s.points.insert(s.points.end(), {c[0] + r * std::cos(a), y, c[2] + r * std::sin(a)});
  }
  const uint32_t bottom = 2 * n, top = 2 * n + 1;
  s.points.insert(s.points.end(), {c[0], y0, c[2], c[0], y1, c[2]});
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = (i + 1) % n;
    const uint32_t b0 = 2 * i, t0 = 2 * i + 1, b1 = 2 * j, t1 = 2 * j + 1;
    s.triangles.insert(s.triangles.end(), {b0, t0, t1, b0, t1, b1, bottom, b0, b1, top, t1, t0});
  }
  Round(s);
  return s;
}

cgal_oracle::Soup BoxSoup(const float lo[3], const float hi[3]) {
  cgal_oracle::Soup s;
  for (uint32_t i = 0; i < 8; ++i)
    s.points.insert(s.points.end(), {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
  const uint32_t q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : q) s.triangles.insert(s.triangles.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
  return s;
}

using boolean_fixture::Collect;
using boolean_fixture::Triangles;
using boolean_fixture::Volume;

// Unmatched directed edges after welding corners closer than 1e-4.
size_t OpenEdges(const Triangles& t) { return boolean_fixture::OpenEdgesOnGrid(t, 1e4); }

class BooleanMeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_before = UsedBlocks();
    item = new S3DMeshEditorSerializer;
    boolean = new S3DBooleanMeshController;
    item->AddController(boolean);
    item->ProcessPendingControllers();
  }
  void TearDown() override {
    delete static_cast<S3DScene::Item*>(item);
    EXPECT_EQ(UsedBlocks(), m_before);
  }
  std::vector<std::u16string> Names(const Editor& e) {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < e.GetPatchCount(); ++i) out.push_back(Name(e.GetPatchAt(i)));
    return out;
  }
  uint64_t m_before = 0;
  S3DMeshEditorSerializer* item = nullptr;
  S3DBooleanMeshController* boolean = nullptr;
};

const float kLo[3] = {0, 0, 0}, kHi[3] = {1, 1, 1};

TEST_F(BooleanMeshTest, TheBoxesFaceOut) {
  Editor e;
  AddBox(e, kLo, kHi);
  const Triangles t = Collect(e);
  EXPECT_NEAR(Volume(t), 1.0, 1e-6);
  EXPECT_EQ(OpenEdges(t), 0u);
}

TEST_F(BooleanMeshTest, OverlappingBoxesGiveTheExactVolumesAndClosedSurfaces) {
  // No plane or grid line of one box in a plane of the other.
  const float lo2[3] = {0.37f, 0.29f, 0.21f}, hi2[3] = {1.41f, 1.23f, 1.33f};
  const double overlap = (1.0 - double(0.37f)) * (1.0 - double(0.29f)) * (1.0 - double(0.21f));
  const double b = (double(1.41f) - double(0.37f)) * (double(1.23f) - double(0.29f)) * (double(1.33f) - double(0.21f));
  const struct {
    const char16_t* type;
    double volume;
  } rows[] = {{u"or", 1.0 + b - overlap}, {u"and", overlap}, {u"gouge_out", 1.0 - overlap}};
  for (const auto& row : rows) {
    Editor work;
    AddBox(work, kLo, kHi);
    boolean->GetOperand().Clear();
    AddBox(boolean->GetOperand(), lo2, hi2);
    boolean->SetString(1, row.type);
    boolean->ApplyToMesh(&work, item->GetEditor());
    const Triangles t = Collect(work);
    EXPECT_NEAR(Volume(t), row.volume, 1e-3 * row.volume) << std::u16string(row.type).size();
    EXPECT_EQ(OpenEdges(t), 0u) << std::u16string(row.type).size();
    EXPECT_TRUE(EditorInvariants(work));
  }
}

// The operation has no length of its own: the same two boxes scaled from a
// micrometre to a thousand kilometres give the same volumes and closed
// surfaces. Fixed thresholds on a triangle's area and a walk's length made
// boxes below about a millimetre lose most of their volume.
TEST_F(BooleanMeshTest, TheSameBoxesAtEveryScaleGiveTheSameVolumes) {
  const float a[3] = {0.37f, 0.29f, 0.21f}, b[3] = {1.41f, 1.23f, 1.33f};
  for (const float scale : {1e-6f, 1e-5f, 1e-4f, 1e-3f, 1.0f, 1e3f, 1e6f})
    for (const char16_t* type : {u"or", u"and", u"gouge_out"}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " type " << std::u16string(type).size());
      float lo1[3], hi1[3], lo2[3], hi2[3];
      double overlap = 1, va = 1, vb = 1;
      for (int k = 0; k < 3; ++k) {
        lo1[k] = 0, hi1[k] = scale, lo2[k] = a[k] * scale, hi2[k] = b[k] * scale;
        overlap *= double(hi1[k]) - lo2[k];
        va *= double(hi1[k]) - lo1[k];
        vb *= double(hi2[k]) - lo2[k];
      }
      const double expected = type == std::u16string(u"or") ? va + vb - overlap
                              : type == std::u16string(u"and") ? overlap
                                                               : va - overlap;
      Editor work;
      AddBox(work, lo1, hi1);
      boolean->GetOperand().Clear();
      AddBox(boolean->GetOperand(), lo2, hi2);
      boolean->SetString(1, type);
      boolean->ApplyToMesh(&work, item->GetEditor());
      Triangles t = Collect(work);
      EXPECT_NEAR(Volume(t), expected, 1e-3 * expected);
      // Closed, judged at the unit scale.
      for (auto& corners : t.list)
        for (float& x : corners) x /= scale;
      EXPECT_EQ(OpenEdges(t), 0u);
      EXPECT_TRUE(EditorInvariants(work));
    }
}

TEST_F(BooleanMeshTest, TriangleMeshBoxesWithSharedCorners) {
  // One patch of 12 triangles each: the cut of long triangles that cross
  // the whole face.
  const float lo2[3] = {0.37f, 0.29f, 0.21f}, hi2[3] = {1.41f, 1.23f, 1.33f};
  const double overlap = (1.0 - double(0.37f)) * (1.0 - double(0.29f)) * (1.0 - double(0.21f));
  const double b = (double(1.41f) - double(0.37f)) * (double(1.23f) - double(0.29f)) * (double(1.33f) - double(0.21f));
  const struct {
    const char16_t* type;
    double volume;
  } rows[] = {{u"or", 1.0 + b - overlap}, {u"and", overlap}, {u"gouge_out", 1.0 - overlap}, {u"cut_out", -1.0}};
  for (const auto& row : rows) {
    Editor work;
    AddSolidBox(work, kLo, kHi);
    ASSERT_NEAR(Volume(Collect(work)), 1.0, 1e-6);
    boolean->GetOperand().Clear();
    AddSolidBox(boolean->GetOperand(), lo2, hi2);
    boolean->SetString(1, row.type);
    boolean->ApplyToMesh(&work, item->GetEditor());
    const Triangles t = Collect(work);
    if (row.volume > 0) {
      EXPECT_NEAR(Volume(t), row.volume, 1e-3 * row.volume) << std::u16string(row.type).size();
      EXPECT_EQ(OpenEdges(t), 0u);
    } else {
      EXPECT_GT(OpenEdges(t), 0u) << "the part inside alone is open";
    }
    EXPECT_TRUE(EditorInvariants(work));
  }
}


TEST_F(BooleanMeshTest, CgalAgreesOnClosedMeshes) {
  const double c0[3] = {0.013, 0.021, -0.017}, c1[3] = {0.05, 0.0, 0.031};
  const float lo[3] = {-0.6f, -0.55f, -0.8f}, hi[3] = {0.7f, 0.65f, 0.45f};
  const float blo[3] = {0.31f, 0.27f, 0.19f}, bhi[3] = {1.37f, 1.29f, 1.23f};
  const struct {
    const char* name;
    cgal_oracle::Soup a, b;
    const char16_t* type;
    cgal_oracle::Op op;
  } rows[] = {
      {"box or box", BoxSoup(kLo, kHi), BoxSoup(blo, bhi), u"or", cgal_oracle::Op::kUnion},
      // Two nodes of a cut polygon closer than the triangulator's merge
      // tolerance: the sliver between them was dropped (3 unmatched edges).
      {"icosphere gouge cylinder", Icosphere(1.0, c0, 2), Cylinder(0.4, -1.5, 1.5, c1, 24), u"gouge_out",
       cgal_oracle::Op::kDifference},
      // The box's corner pokes through one sphere triangle: the piece inside
      // is an island bounded by a closed cut (7 unmatched edges without it).
      {"sphere and box", Icosphere(1.0, c0, 2), BoxSoup(lo, hi), u"and", cgal_oracle::Op::kIntersection},
  };
  for (const auto& row : rows) {
    ASSERT_GT(cgal_oracle::Volume(row.a), 0.0) << row.name;
    ASSERT_GT(cgal_oracle::Volume(row.b), 0.0) << row.name;
    const double want = cgal_oracle::BooleanVolume(row.a, row.b, row.op);
    ASSERT_GT(want, 0.0) << row.name;
    Editor work;
    AddSoup(work, row.a);
    boolean->GetOperand().Clear();
    AddSoup(boolean->GetOperand(), row.b);
    boolean->SetString(1, row.type);
    boolean->ApplyToMesh(&work, item->GetEditor());
    const Triangles t = Collect(work);
    EXPECT_NEAR(Volume(t), want, 1e-3 * want) << row.name;
    EXPECT_EQ(OpenEdges(t), 0u) << row.name;
    EXPECT_TRUE(EditorInvariants(work)) << row.name;
  }
}


TEST_F(BooleanMeshTest, EmptyAndNonFiniteOperandsFinishWithValidPatches) {
  const float inf = INFINITY, nan = NAN;
  const struct {
    const char* name;
    float lo[3], hi[3];
    bool empty;
  } rows[] = {{"empty operand", {0, 0, 0}, {1, 1, 1}, true},
              {"no number", {nan, 0, 0}, {1, 1, 1}, false},
              {"infinite", {-inf, 0.2f, 0.3f}, {inf, 0.7f, 0.8f}, false},
              {"flat", {0.2f, 0.2f, 0.5f}, {0.8f, 0.8f, 0.5f}, false},
              {"huge", {-1e30f, -1e30f, -1e30f}, {1e30f, 1e30f, 1e30f}, false}};
  for (const auto& row : rows)
    for (const char16_t* type : {u"cut", u"cut_out", u"and", u"gouge_out", u"or", u"material"}) {
      Editor work;
      AddBox(work, kLo, kHi);
      boolean->GetOperand().Clear();
      if (!row.empty) AddBox(boolean->GetOperand(), row.lo, row.hi);
      boolean->SetString(1, type);
      boolean->ApplyToMesh(&work, item->GetEditor());
      EXPECT_TRUE(EditorInvariants(work)) << row.name;
      if (row.empty && std::u16string(type) == u"cut") {
        EXPECT_NEAR(Volume(Collect(work)), 1.0, 1e-6) << "nothing to cut: all kept";
      }
    }
}

TEST_F(BooleanMeshTest, DisjointOperands) {
  const float lo2[3] = {3, 0, 0}, hi2[3] = {4, 1, 1};
  // "cut": every working triangle stays, nothing of the operand.
  Editor work;
  AddBox(work, kLo, kHi);
  const size_t before = Collect(work).list.size();
  AddBox(boolean->GetOperand(), lo2, hi2);
  boolean->SetString(1, u"cut");
  boolean->ApplyToMesh(&work, item->GetEditor());
  EXPECT_EQ(Names(work), (std::vector<std::u16string>{u"bool_dst0"}));
  EXPECT_EQ(Collect(work).list.size(), before);
  EXPECT_TRUE(work.GetPatchAt(0)->GetFlags() & Patch::PATCH_TRIANGLE_MESH);
  // "and": no triangles; only the patch without collision is left.
  Editor both;
  AddBox(both, kLo, kHi);
  AddFlatGrid(both, u"keep", 2, 2, 9.0f, 0.0f, Patch::PATCH_NO_COLLIDER);
  boolean->SetString(1, u"and");
  boolean->ApplyToMesh(&both, item->GetEditor());
  EXPECT_EQ(Names(both), (std::vector<std::u16string>{u"keep"}));
}

TEST_F(BooleanMeshTest, NothingAppendsTheOperand) {
  Editor work;
  AddFlatGrid(work, u"w", 2, 2);
  AddFlatGrid(boolean->GetOperand(), u"o", 3, 2);
  EXPECT_EQ(std::u16string(boolean->GetString(1)), u"nothing");
  boolean->ApplyToMesh(&work, item->GetEditor());
  EXPECT_EQ(Names(work), (std::vector<std::u16string>{u"w", u"o"}));
  EXPECT_EQ(work.GetPatchAt(1)->GetPointCount(), 6u);
  EXPECT_TRUE(EditorInvariants(work));
}

// The working mesh's budget counts each step before it runs: "nothing"
// answers the points it will hold after appending the operand, and a step
// that changes nothing answers the work's own count.
TEST_F(BooleanMeshTest, NothingCountsTheOperandItAppends) {
  const struct {
    const char* what;
    uint32_t columns, lines;  // of the operand (0: none)
    bool primitiveSet;
    uint64_t counted;  // the work holds 2 x 2 points
  } cases[] = {
      {"an operand", 3, 2, false, 4 + 6},
      {"a larger operand", 40, 30, false, 4 + 1200},
      {"no operand", 0, 0, false, 4},
      {"an output of points", 3, 2, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boolean->GetOperand().Clear();
    if (c.columns) AddFlatGrid(boolean->GetOperand(), u"o", c.columns, c.lines);
    item->Options().m_flags &= ~Editor::BuildOptions::BUILD_PRIMITIVE_SET;
    if (c.primitiveSet) {
      item->Options().m_flags |= Editor::BuildOptions::BUILD_PRIMITIVE_SET;
      item->Options().m_primitive = 0;
    }
    Editor work;
    AddFlatGrid(work, u"w", 2, 2);
    const uint64_t counted = boolean->CountOutputPoints(work, item->GetEditor());
    boolean->ApplyToMesh(&work, item->GetEditor());
    EXPECT_EQ(S3DMeshModifierController::CountPoints(work), c.counted);
    EXPECT_EQ(counted, c.counted);
  }
}

TEST_F(BooleanMeshTest, ReplacedMaterialIsASlotAndCollidersAreNamed) {
  const float lo2[3] = {0.37f, 0.29f, 0.21f}, hi2[3] = {1.41f, 1.23f, 1.33f};
  for (const auto& [given, used] : std::vector<std::pair<int32_t, int32_t>>{{2, 2}, {7, 3}, {-4, 0}}) {
    Editor work;
    AddBox(work, kLo, kHi, 3, 0, Patch::PATCH_COLLIDER);
    boolean->GetOperand().Clear();
    AddBox(boolean->GetOperand(), lo2, hi2);
    boolean->SetString(1, u"material");
    boolean->SetInteger(3, given);
    boolean->SetBoolean(2, true);
    boolean->ApplyToMesh(&work, item->GetEditor());
    EXPECT_EQ(boolean->GetInteger(3), given);
    EXPECT_EQ(Names(work), (std::vector<std::u16string>{u"bool_dst0", u"bool_col_dst0", u"bool_dst20", u"bool_col_src0"}));
    ASSERT_EQ(work.GetPatchCount(), 4u);
    EXPECT_EQ(work.GetPatchAt(2)->GetLayer(), used) << given;
    EXPECT_EQ(work.GetPatchAt(3)->GetLayer(), 0) << "the collider copy keeps its own slot";
    EXPECT_EQ(work.GetPatchAt(1)->GetFlags() & 0x0Cu, 0x0Cu);
    EXPECT_EQ(work.GetPatchAt(3)->GetFlags() & 0x0Cu, 0x0Cu);
    // The outside and the re-materialed inside together are the box (the
    // collider copies are hidden).
    const Triangles t = Collect(work);
    EXPECT_NEAR(Volume(t), 1.0, 1e-3);
    EXPECT_EQ(OpenEdges(t), 0u);
  }
}

TEST_F(BooleanMeshTest, NoOwnerOrAnOutputOfPointsChangesNothing) {
  S3DBooleanMeshController alone;
  alone.SetString(1, u"or");
  AddBox(alone.GetOperand(), kLo, kHi);
  Editor work;
  AddFlatGrid(work, u"w", 2, 2);
  work.Update(Editor::BuildOptions{});
  alone.ApplyToMesh(&work, &work);
  EXPECT_EQ(Names(work), std::vector<std::u16string>{u"w"});
  EXPECT_FALSE(work.IsModified());
  item->Options().m_flags |= Editor::BuildOptions::BUILD_PRIMITIVE_SET;
  item->Options().m_primitive = 0;
  boolean->SetString(1, u"or");
  boolean->ApplyToMesh(&work, item->GetEditor());
  EXPECT_EQ(Names(work), std::vector<std::u16string>{u"w"});
  EXPECT_FALSE(work.IsModified());
}

// A soup turned by angle about a unit axis through its centre c, moved by d.
cgal_oracle::Soup Turned(cgal_oracle::Soup s, const double axis[3], double angle, const double c[3], const double d[3]) {
  const double co = std::cos(angle), si = std::sin(angle);
  for (size_t i = 0; i + 2 < s.points.size(); i += 3) {
    double p[3], q[3];
    for (int k = 0; k < 3; ++k) p[k] = s.points[i + k] - c[k];
    const double dot = axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2];
    const double x[3] = {axis[1] * p[2] - axis[2] * p[1], axis[2] * p[0] - axis[0] * p[2], axis[0] * p[1] - axis[1] * p[0]};
    for (int k = 0; k < 3; ++k) q[k] = p[k] * co + x[k] * si + axis[k] * dot * (1 - co);
    for (int k = 0; k < 3; ++k) s.points[i + k] = q[k] + c[k] + d[k];
  }
  Round(s);
  return s;
}

// Seeded pairs of closed solids of every kind against CGAL: turned boxes,
// spheres against boxes and spheres, nested solids and axis-aligned boxes.
// Every result is closed, its volume CGAL's, and the union and the
// intersection together hold both operands.
TEST_F(BooleanMeshTest, SeededPairsAgreeWithCgal) {
  std::mt19937 random(9413);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), angle(0.1, 3.0), size(0.4, 1.6);
  auto axis = [&](double a[3]) {
    double n = 0;
    do {
      for (int k = 0; k < 3; ++k) a[k] = unit(random);
      n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    } while (n < 0.2);
    for (int k = 0; k < 3; ++k) a[k] /= n;
  };
  auto box = [&](double s, const double c[3]) {
    const float lo[3] = {float(c[0] - s / 2), float(c[1] - s / 2), float(c[2] - s / 2)};
    const float hi[3] = {float(c[0] + s / 2), float(c[1] + s / 2), float(c[2] + s / 2)};
    return BoxSoup(lo, hi);
  };
  auto turnedBox = [&](double s, const double c[3]) {
    double a[3];
    axis(a);
    const double zero[3] = {0, 0, 0};
    return Turned(box(s, c), a, angle(random), c, zero);
  };
  auto point = [&](double r, double c[3]) {
    for (int k = 0; k < 3; ++k) c[k] = r * unit(random);
  };
  struct Row {
    std::string name;
    cgal_oracle::Soup a, b;
  };
  std::vector<Row> rows;
  for (int i = 0; i < 6; ++i) {
    double c0[3], c1[3];
    point(0.1, c0);
    point(0.6, c1);
    rows.push_back({"turned boxes " + std::to_string(i), turnedBox(1.0, c0), turnedBox(size(random), c1)});
  }
  for (int i = 0; i < 4; ++i) {
    double c0[3], c1[3];
    point(0.1, c0);
    point(0.7, c1);
    rows.push_back({"sphere and turned box " + std::to_string(i), Icosphere(1.0, c0, 2), turnedBox(size(random), c1)});
  }
  for (int i = 0; i < 3; ++i) {
    double c0[3], c1[3];
    point(0.1, c0);
    point(0.7, c1);
    rows.push_back({"sphere and box " + std::to_string(i), Icosphere(1.0, c0, 2), box(size(random), c1)});
  }
  for (int i = 0; i < 4; ++i) {
    double c0[3], c1[3];
    point(0.1, c0);
    point(0.9, c1);
    rows.push_back({"spheres " + std::to_string(i), Icosphere(1.0, c0, 2), Icosphere(0.5 * size(random), c1, 2)});
  }
  {
    const double c0[3] = {0.011, -0.007, 0.013}, c1[3] = {0.05, 0.03, -0.02};
    rows.push_back({"sphere in sphere", Icosphere(1.0, c0, 2), Icosphere(0.5, c1, 2)});
    rows.push_back({"sphere around sphere", Icosphere(0.5, c1, 2), Icosphere(1.0, c0, 2)});
    rows.push_back({"box in sphere", Icosphere(1.0, c0, 2), turnedBox(0.6, c1)});
  }
  for (int i = 0; i < 6; ++i) {
    double c0[3], c1[3];
    point(0.1, c0);
    point(0.6, c1);
    rows.push_back({"boxes " + std::to_string(i), box(1.0, c0), box(size(random), c1)});
  }
  const struct {
    const char16_t* type;
    cgal_oracle::Op op;
  } ops[] = {{u"or", cgal_oracle::Op::kUnion}, {u"and", cgal_oracle::Op::kIntersection},
             {u"gouge_out", cgal_oracle::Op::kDifference}};
  for (const Row& row : rows) {
    const double va = cgal_oracle::Volume(row.a), vb = cgal_oracle::Volume(row.b);
    ASSERT_GT(va, 0.0) << row.name;
    ASSERT_GT(vb, 0.0) << row.name;
    double got[3] = {};
    for (int o = 0; o < 3; ++o) {
      const double want = cgal_oracle::BooleanVolume(row.a, row.b, ops[o].op);
      ASSERT_GE(want, 0.0) << row.name;
      Editor work;
      AddSoup(work, row.a);
      boolean->GetOperand().Clear();
      AddSoup(boolean->GetOperand(), row.b);
      boolean->SetString(1, ops[o].type);
      boolean->ApplyToMesh(&work, item->GetEditor());
      const Triangles t = Collect(work);
      got[o] = Volume(t);
      EXPECT_NEAR(got[o], want, 1e-3 * (va + vb)) << row.name << " " << o;
      EXPECT_EQ(OpenEdges(t), 0u) << row.name << " " << o;
      EXPECT_TRUE(EditorInvariants(work)) << row.name;
    }
    EXPECT_NEAR(got[0] + got[1], va + vb, 1e-3 * (va + vb)) << row.name;
  }
}

// Operands whose faces lie in one plane, against the exact volumes of the
// boxes: the same box, one shared corner, faces in the box's planes, shared
// face planes. Rays judged the points on the other surface either way and
// edges inside the other's faces were never cut: the same 3 x 3-grid boxes
// gave "or" 2.667 with 79 open edges, "and" 0.625, "gouge_out" 1.125.
TEST_F(BooleanMeshTest, CoplanarFacesAndSharedCornersFinish) {
  const struct {
    float lo[3], hi[3];
  } operands[] = {{{0, 0, 0}, {1, 1, 1}},          // the same box
                  {{1, 1, 1}, {2, 2, 2}},          // one shared corner
                  {{0, 0.25f, 0.25f}, {1, 0.75f, 0.75f}},  // faces in the box's planes
                  {{0.5f, 0, 0}, {1.5f, 1, 1}}};   // shared face planes
  for (const auto& o : operands)
    for (const char16_t* type : {u"or", u"and", u"cut", u"gouge_out", u"material"}) {
      SCOPED_TRACE(testing::Message() << "operand from " << o.lo[0] << " " << o.lo[1] << " " << o.lo[2] << " type "
                                      << std::u16string(type).size());
      double overlap = 1, vb = 1;
      for (int k = 0; k < 3; ++k) {
        overlap *= std::max(0.0, std::min(double(kHi[k]), double(o.hi[k])) - std::max(double(kLo[k]), double(o.lo[k])));
        vb *= double(o.hi[k]) - o.lo[k];
      }
      Editor work;
      AddBox(work, kLo, kHi);
      boolean->GetOperand().Clear();
      AddBox(boolean->GetOperand(), o.lo, o.hi);
      boolean->SetString(1, type);
      const double start = test_support::ThreadCpuSeconds();
      boolean->ApplyToMesh(&work, item->GetEditor());
      EXPECT_LT(test_support::ThreadCpuSeconds() - start, 5.0);
      EXPECT_TRUE(EditorInvariants(work));
      const std::u16string name(type);
      if (name == u"cut") continue;  // the part outside alone, open
      const Triangles t = Collect(work);
      // "material" keeps the whole work, the part inside in another slot.
      const double want = name == u"or"    ? 1.0 + vb - overlap
                          : name == u"and" ? overlap
                          : name == u"gouge_out" ? 1.0 - overlap
                                                 : 1.0;
      EXPECT_NEAR(Volume(t), want, 1e-4);
      EXPECT_EQ(OpenEdges(t), 0u);
    }
}

// A closed box of n x n points a face, its corners shared.
cgal_oracle::Soup GridBoxSoup(const float lo[3], const float hi[3], uint32_t n) {
  cgal_oracle::Soup s;
  std::map<std::tuple<float, float, float>, uint32_t> ids;
  auto id = [&](const float x[3]) {
    const auto key = std::make_tuple(x[0], x[1], x[2]);
    auto it = ids.find(key);
    if (it != ids.end()) return it->second;
    const uint32_t k = uint32_t(ids.size());
    ids[key] = k;
    s.points.insert(s.points.end(), {double(x[0]), double(x[1]), double(x[2])});
    return k;
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      const int b = (axis + 1) % 3, c = (axis + 2) % 3;
      auto at = [&](uint32_t i, uint32_t j) {
        float x[3];
        x[axis] = side ? hi[axis] : lo[axis];
        const float u = float(i) / float(n - 1), v = float(j) / float(n - 1);
        x[b] = lo[b] + (hi[b] - lo[b]) * u;
        x[c] = lo[c] + (hi[c] - lo[c]) * v;
        return id(x);
      };
      for (uint32_t i = 0; i + 1 < n; ++i)
        for (uint32_t j = 0; j + 1 < n; ++j) {
          const uint32_t q[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
          // (b, c) turns about the axis: the high side faces out as is.
          if (side) s.triangles.insert(s.triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
          else s.triangles.insert(s.triangles.end(), {q[0], q[2], q[1], q[0], q[3], q[2]});
        }
    }
  return s;
}

// Seeded pairs of boxes with faces in one plane against CGAL: the same box,
// one face plane shared with a partial overlap, boxes touching face to face,
// a box standing on the bottom of a larger one (either as the operand),
// grids of other resolutions on the shared planes, boxes on a quarter
// lattice; each also turned, both by one rotation. Every result closed, its
// volume CGAL's, and the union and the intersection together hold both.
TEST_F(BooleanMeshTest, CoplanarPairsAgreeWithCgal) {
  static const double kAxis[3] = {0.45, 0.0, 0.55};
  std::mt19937 random(6151);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), angle(0.2, 3.0);
  std::uniform_int_distribution<int> lattice(0, 3), grid(2, 5);
  struct Row {
    std::string name;
    cgal_oracle::Soup a, b;
    const Row* unturned;
  };
  auto box = [](float x0, float y0, float z0, float x1, float y1, float z1, uint32_t n) {
    const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
    return GridBoxSoup(lo, hi, n);
  };
  std::vector<Row> rows = {
      {"the same box", box(0, 0, 0, 1, 1, 1, 3), box(0, 0, 0, 1, 1, 1, 3), nullptr},
      {"the same box, other grids", box(0, 0, 0, 1, 1, 1, 3), box(0, 0, 0, 1, 1, 1, 5), nullptr},
      {"one shared plane", box(0, 0, 0, 1, 1, 1, 3), box(0.5f, 0, 0.25f, 1.5f, 0.6f, 1.25f, 3), nullptr},
      {"shared planes, other grids", box(0, 0, 0, 1, 1, 1, 3), box(0.5f, 0, 0.25f, 1.5f, 1, 1.25f, 4), nullptr},
      {"face to face", box(0, 0, 0, 1, 1, 1, 3), box(0.25f, 0.3f, 1, 1.25f, 1.3f, 2, 3), nullptr},
      {"face to face, same face", box(0, 0, 0, 1, 1, 1, 3), box(0, 0, 1, 1, 1, 2, 4), nullptr},
      {"standing in a larger box", box(0, 0, 0, 1, 1, 1, 3), box(0.2f, 0.3f, 0, 0.7f, 0.8f, 0.6f, 3), nullptr},
      {"a larger box around", box(0.2f, 0.3f, 0, 0.7f, 0.8f, 0.6f, 2), box(0, 0, 0, 1, 1, 1, 5), nullptr},
      // A cap (a fan) in a face's plane: a region of the shared plane that
      // no side of the face bounds.
      {"a cylinder standing on the box", box(0, 0, 0, 1, 1, 1, 3), Cylinder(0.3, 1.0, 1.5, kAxis, 16), nullptr},
      {"a cylinder sunk in the box's bottom", box(0, 0, 0, 1, 1, 1, 3), Cylinder(0.3, 0.0, 0.6, kAxis, 16), nullptr},
      {"a cylinder up to the box's top", box(0, 0, 0, 1, 1, 1, 4), Cylinder(0.3, -0.5, 1.0, kAxis, 16), nullptr},
  };
  for (int i = 0; i < 6; ++i) {
    float c[6];
    for (int k = 0; k < 3; ++k) {
      // Overlapping in every axis: boxes meeting at an edge alone make
      // CGAL loop.
      const int a = lattice(random), b = std::uniform_int_distribution<int>(a + 1, 5)(random);
      c[k] = 0.25f * float(a), c[k + 3] = 0.25f * float(b);
    }
    const uint32_t na = uint32_t(grid(random)), nb = uint32_t(grid(random));
    std::string name = "lattice boxes " + std::to_string(na) + " and " + std::to_string(nb) + ":";
    for (const float x : c) name += " " + std::to_string(x);
    rows.push_back({name, box(0, 0, 0, 1, 1, 1, na),
                    box(c[0], c[1], c[2], c[3], c[4], c[5], nb), nullptr});
  }
  const size_t plain = rows.size();
  rows.reserve(2 * plain);
  for (size_t i = 0; i < plain; ++i) {
    double axis[3], n = 0;
    do {
      for (double& x : axis) x = unit(random);
      n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    } while (n < 0.2);
    for (double& x : axis) x /= n;
    const double turn = angle(random), centre[3] = {0.5, 0.5, 0.5}, zero[3] = {0, 0, 0};
    rows.push_back({rows[i].name + ", turned", Turned(rows[i].a, axis, turn, centre, zero),
                    Turned(rows[i].b, axis, turn, centre, zero), &rows[i]});
  }
  const struct {
    const char16_t* type;
    cgal_oracle::Op op;
  } ops[] = {{u"or", cgal_oracle::Op::kUnion}, {u"and", cgal_oracle::Op::kIntersection},
             {u"gouge_out", cgal_oracle::Op::kDifference}};
  for (const Row& row : rows) {
    const double va = cgal_oracle::Volume(row.a), vb = cgal_oracle::Volume(row.b);
    ASSERT_GT(va, 0.0) << row.name;
    ASSERT_GT(vb, 0.0) << row.name;
    double got[3] = {};
    for (int o = 0; o < 3; ++o) {
      // A turned pair against the volume before the turn: CGAL refuses or
      // loops on faces that are one plane only within rounding.
      const Row& oracle = row.unturned ? *row.unturned : row;
      const double want = cgal_oracle::BooleanVolume(oracle.a, oracle.b, ops[o].op);
      ASSERT_GE(want, 0.0) << row.name << " " << o;
      Editor work;
      AddSoup(work, row.a);
      boolean->GetOperand().Clear();
      AddSoup(boolean->GetOperand(), row.b);
      boolean->SetString(1, ops[o].type);
      boolean->ApplyToMesh(&work, item->GetEditor());
      const Triangles t = Collect(work);
      got[o] = Volume(t);
      EXPECT_NEAR(got[o], want, 1e-3 * (va + vb)) << row.name << " " << o;
      EXPECT_EQ(OpenEdges(t), 0u) << row.name << " " << o;
      EXPECT_TRUE(EditorInvariants(work)) << row.name;
    }
    EXPECT_NEAR(got[0] + got[1], va + vb, 1e-3 * (va + vb)) << row.name;
  }
}

}  // namespace
}  // namespace MirelGL
