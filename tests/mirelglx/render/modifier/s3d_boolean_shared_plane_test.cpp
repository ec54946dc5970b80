// The boolean modifier on operands that share planes, as a careless or
// hostile user builds them: faces one plane only within rounding or just
// outside the tolerance, slivers and zero-area triangles and T-junctions in
// the shared plane, operands meeting at an edge or a corner, a box in a
// corner of another, every scale, dense grids, results fed back in, and
// coordinates that are not numbers. Every result closed, its volume the
// exact one (boxes) and the union and the intersection together both
// operands.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/mirelglx/render/modifier/s3d_boolean_mesh_controller.h"
#include "common/mirelglx/render/modifier/s3d_boolean_mesh_editor.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "tests/mirelglx/render/modifier/boolean_fixtures.h"
#include "tests/mirelglx/render/modifier/modifier_fixtures.h"
#include "tests/support/cpu_clock.h"

namespace MirelGL {
namespace s3d_boolean_shared_plane_test {

using namespace modifier_test;
using boolean_fixture::Collect;
using boolean_fixture::Triangles;
using boolean_fixture::Volume;

struct Soup {
  std::vector<double> points;
  std::vector<uint32_t> triangles;
  uint32_t Id(double x, double y, double z) {
    for (uint32_t i = 0; i * 3 < points.size(); ++i)
      if (points[3 * i] == x && points[3 * i + 1] == y && points[3 * i + 2] == z) return i;
    points.insert(points.end(), {x, y, z});
    return uint32_t(points.size() / 3 - 1);
  }
};

struct Box {
  double lo[3], hi[3];
  double Volume() const { return (hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2]); }
};

double Overlap(const Box& a, const Box& b) {
  double v = 1;
  for (int k = 0; k < 3; ++k) v *= std::max(0.0, std::min(a.hi[k], b.hi[k]) - std::max(a.lo[k], b.lo[k]));
  return v;
}

// A closed outward box of n x n points a face (floats, so both sides see the
// same corners).
Soup GridBox(const Box& box, uint32_t n) {
  Soup s;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      const int b = (axis + 1) % 3, c = (axis + 2) % 3;
      auto at = [&](uint32_t i, uint32_t j) {
        double x[3];
        x[axis] = side ? box.hi[axis] : box.lo[axis];
        x[b] = box.lo[b] + (box.hi[b] - box.lo[b]) * double(i) / double(n - 1);
        x[c] = box.lo[c] + (box.hi[c] - box.lo[c]) * double(j) / double(n - 1);
        for (double& v : x) v = double(float(v));
        return s.Id(x[0], x[1], x[2]);
      };
      for (uint32_t i = 0; i + 1 < n; ++i)
        for (uint32_t j = 0; j + 1 < n; ++j) {
          const uint32_t q[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
          if (side) s.triangles.insert(s.triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
          else s.triangles.insert(s.triangles.end(), {q[0], q[2], q[1], q[0], q[3], q[2]});
        }
    }
  return s;
}

void AddSoup(Editor& e, const Soup& s, const char16_t* name = u"soup") {
  boolean_fixture::AddSoup(e, s.points, s.triangles, name);
}

// Unmatched directed edges after welding corners within a share of the
// scale (1e-6 of it).
size_t OpenEdges(const Triangles& t, double scale) { return boolean_fixture::OpenEdgesOnGrid(t, 1e6 / scale); }

bool AllFinite(const Triangles& t) {
  for (const auto& a : t.list)
    for (float x : a)
      if (!std::isfinite(x)) return false;
  return true;
}

class BooleanSharedPlaneTest : public ::testing::Test {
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
  Triangles Run(const Soup& a, const Soup& b, const char16_t* type) {
    Editor work;
    AddSoup(work, a);
    boolean->GetOperand().Clear();
    AddSoup(boolean->GetOperand(), b);
    boolean->SetString(1, type);
    boolean->ApplyToMesh(&work, item->GetEditor());
    EXPECT_TRUE(EditorInvariants(work));
    return Collect(work);
  }
  // "or", "and", "gouge_out" of a and b against the exact volumes.
  void Check(const Soup& a, const Soup& b, double va, double vb, double overlap, double scale) {
    const double cube = scale * scale * scale;
    const struct {
      const char16_t* type;
      double want;
    } ops[] = {{u"or", va + vb - overlap}, {u"and", overlap}, {u"gouge_out", va - overlap}};
    double got[3] = {};
    for (int o = 0; o < 3; ++o) {
      SCOPED_TRACE(testing::Message() << "operation " << o);
      const Triangles t = Run(a, b, ops[o].type);
      got[o] = Volume(t);
      EXPECT_NEAR(got[o], ops[o].want, 1e-3 * (va + vb) + 1e-9 * cube);
      EXPECT_EQ(OpenEdges(t, scale), 0u);
      EXPECT_TRUE(AllFinite(t));
    }
    EXPECT_NEAR(got[0] + got[1], va + vb, 1e-3 * (va + vb));
  }
  uint64_t m_before = 0;
  S3DMeshEditorSerializer* item = nullptr;
  S3DBooleanMeshController* boolean = nullptr;
};

Box Scaled(Box b, double s) {
  for (int k = 0; k < 3; ++k) b.lo[k] *= s, b.hi[k] *= s;
  return b;
}

// A soup turned about a unit axis through c (rounded to floats again).
Soup Turned(Soup s, const double axis[3], double angle, const double c[3]) {
  const double co = std::cos(angle), si = std::sin(angle);
  for (size_t i = 0; i + 2 < s.points.size(); i += 3) {
    double p[3];
    for (int k = 0; k < 3; ++k) p[k] = s.points[i + k] - c[k];
    const double dot = axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2];
    const double x[3] = {axis[1] * p[2] - axis[2] * p[1], axis[2] * p[0] - axis[0] * p[2], axis[0] * p[1] - axis[1] * p[0]};
    for (int k = 0; k < 3; ++k) s.points[i + k] = double(float(p[k] * co + x[k] * si + axis[k] * dot * (1 - co) + c[k]));
  }
  return s;
}

// Box pairs in shared planes, each at every scale, as built and turned by
// one rotation that is not exact: the exact volumes of the float boxes.
TEST_F(BooleanSharedPlaneTest, BoxPairsInSharedPlanesAtEveryScale) {
  const Box unit{{0, 0, 0}, {1, 1, 1}};
  // The joint diagonal is about 1.8: the plane tolerance about 1.8e-4.
  const struct {
    const char* name;
    Box b;
    uint32_t na, nb;
  } rows[] = {
      {"a box in a corner, three faces shared", {{0, 0, 0}, {0.5, 0.5, 0.5}}, 3, 2},
      {"a box in a corner, other grids", {{0, 0, 0}, {0.6, 0.7, 0.4}}, 4, 3},
      {"an edge shared alone", {{1, 1, 0}, {2, 2, 1}}, 3, 3},
      {"part of an edge shared", {{1, 0.25, 1}, {2, 0.75, 2}}, 3, 2},
      {"a corner shared alone", {{1, 1, 1}, {2, 2, 2}}, 2, 3},
      {"face to face, a quarter", {{0.5, 0.5, 1}, {1.5, 1.5, 2}}, 3, 3},
      {"top just below the plane, within", {{0.25, 0.25, 0.5}, {0.75, 0.75, 1 - 0.5e-4}}, 3, 2},
      {"top just above the plane, within", {{0.25, 0.25, 0.5}, {0.75, 0.75, 1 + 0.5e-4}}, 3, 2},
      {"top below the plane, outside", {{0.25, 0.25, 0.5}, {0.75, 0.75, 1 - 3e-4}}, 3, 2},
      {"top above the plane, outside", {{0.25, 0.25, 0.5}, {0.75, 0.75, 1 + 3e-4}}, 3, 2},
      {"top at the tolerance", {{0.25, 0.25, 0.5}, {0.75, 0.75, 1 + 1.8e-4}}, 3, 2},
      {"standing a rounding above", {{0.25, 0.25, 1 + 1e-7}, {0.75, 0.75, 1.5}}, 3, 2},
      {"sunk a rounding below", {{0.25, 0.25, 1 - 1e-7}, {0.75, 0.75, 1.5}}, 3, 2},
  };
  const double axis[3] = {0.6, 0.48, 0.64};
  for (const auto& row : rows)
    for (double scale : {1e-6, 1e-3, 1.0, 1e3, 1e6})
      for (double turn : {0.0, 0.7}) {
      SCOPED_TRACE(testing::Message() << row.name << " at " << scale << " turned " << turn);
      const Box a = Scaled(unit, scale), b = Scaled(row.b, scale);
      const double centre[3] = {0.5 * scale, 0.5 * scale, 0.5 * scale};
      const Soup sa = Turned(GridBox(a, row.na), axis, turn, centre), sb = Turned(GridBox(b, row.nb), axis, turn, centre);
      // The volumes of the float corners.
      Box fa = a, fb = b;
      for (int k = 0; k < 3; ++k) {
        fa.lo[k] = float(fa.lo[k]), fa.hi[k] = float(fa.hi[k]);
        fb.lo[k] = float(fb.lo[k]), fb.hi[k] = float(fb.hi[k]);
      }
      Check(sa, sb, fa.Volume(), fb.Volume(), Overlap(fa, fb), scale);
    }
}

// The unit box with its top face given by the triangles in place of the
// grid's (the corners at 0, 0.5 and 1 of the 3 x 3 grid).
Soup WithTop(const std::vector<std::array<double, 2>>& top) {
  Soup s = GridBox(Box{{0, 0, 0}, {1, 1, 1}}, 3);
  std::vector<uint32_t> kept;
  for (size_t i = 0; i < s.triangles.size(); i += 3) {
    bool upper = true;
    for (int k = 0; k < 3; ++k) upper = upper && s.points[3 * s.triangles[i + k] + 2] == 1.0;
    if (!upper) kept.insert(kept.end(), s.triangles.begin() + long(i), s.triangles.begin() + long(i) + 3);
  }
  s.triangles = kept;
  for (const auto& p : top) s.triangles.push_back(s.Id(p[0], p[1], 1.0));
  return s;
}

// Slivers, zero-area triangles and T-junctions in the top face, under a box
// standing on it and one sunk through it.
TEST_F(BooleanSharedPlaneTest, SliversAndTJunctionsInTheSharedPlane) {
  std::vector<std::array<double, 2>> grid;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const double x0 = 0.5 * i, y0 = 0.5 * j, x1 = x0 + 0.5, y1 = y0 + 0.5;
      grid.insert(grid.end(), {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}});
    }
  auto plus = [](std::vector<std::array<double, 2>> a, const std::vector<std::array<double, 2>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* name;
    std::vector<std::array<double, 2>> top;
  } rows[] = {
      // A pair of zero-area triangles along the grid line y = 0.5, facing
      // both ways (closed as a pair).
      {"zero-area triangles", plus(grid, {{0, 0.5}, {0.5, 0.5}, {1, 0.5}, {1, 0.5}, {0.5, 0.5}, {0, 0.5}})},
      // The left half one quad: (0.5, 0.5) and (0, 0.5) lie on its sides.
      {"T-junctions", {{0, 0}, {0.5, 0}, {0.5, 1}, {0, 0}, {0.5, 1}, {0, 1},
                       {0.5, 0}, {1, 0}, {1, 0.5}, {0.5, 0}, {1, 0.5}, {0.5, 0.5},
                       {0.5, 0.5}, {1, 0.5}, {1, 1}, {0.5, 0.5}, {1, 1}, {0.5, 1}}},
      // Each quad cut along its diagonal through a point a hair off it.
      {"slivers", {{0, 0}, {0.5, 0}, {0.25, 0.2500001}, {0.5, 0}, {0.5, 0.5}, {0.25, 0.2500001},
                   {0.5, 0.5}, {0, 0.5}, {0.25, 0.2500001}, {0, 0.5}, {0, 0}, {0.25, 0.2500001},
                   {0.5, 0}, {1, 0}, {1, 0.5}, {0.5, 0}, {1, 0.5}, {0.5, 0.5},
                   {0, 0.5}, {0.5, 0.5}, {0.5, 1}, {0, 0.5}, {0.5, 1}, {0, 1},
                   {0.5, 0.5}, {1, 0.5}, {1, 1}, {0.5, 0.5}, {1, 1}, {0.5, 1}}},
  };
  const Box others[] = {{{0.25, 0.25, 1}, {0.75, 0.75, 1.5}}, {{0.25, 0.25, 0.5}, {0.75, 0.75, 1}},
                        {{0.1, 0.2, 0.5}, {0.45, 0.8, 1.5}}};
  for (const auto& row : rows)
    for (const Box& other : others) {
      SCOPED_TRACE(testing::Message() << row.name << " against a box from " << other.lo[2] << " to " << other.hi[2]);
      const Soup a = WithTop(row.top);
      Box fb = other;
      for (int k = 0; k < 3; ++k) fb.lo[k] = float(fb.lo[k]), fb.hi[k] = float(fb.hi[k]);
      Check(a, GridBox(other, 3), 1.0, fb.Volume(), Overlap(Box{{0, 0, 0}, {1, 1, 1}}, fb), 1.0);
    }
}

// A result fed back in as the next operation's work: three boxes that share
// faces joined, then one cut out that shares their planes.
TEST_F(BooleanSharedPlaneTest, ResultsFedBackIn) {
  const Box steps[] = {{{1, 0, 0}, {2, 1, 1}}, {{0.5, 0, 1}, {1.5, 1, 2}}, {{0, 0.25, 0}, {2, 0.75, 1}}};
  const char16_t* types[] = {u"or", u"or", u"gouge_out"};
  const double volumes[] = {2.0, 3.0, 2.0};
  Editor work;
  AddSoup(work, GridBox(Box{{0, 0, 0}, {1, 1, 1}}, 3));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    boolean->GetOperand().Clear();
    AddSoup(boolean->GetOperand(), GridBox(steps[i], 3));
    boolean->SetString(1, types[i]);
    boolean->ApplyToMesh(&work, item->GetEditor());
    EXPECT_TRUE(EditorInvariants(work));
    const Triangles t = Collect(work);
    EXPECT_NEAR(Volume(t), volumes[i], 1e-4);
    EXPECT_EQ(OpenEdges(t, 1.0), 0u);
  }
}

// Dense grids on a shared plane: the work grows with the pieces, not with
// the pieces times the planes (CPU time, with a wide margin).
TEST_F(BooleanSharedPlaneTest, DenseGridsOnASharedPlaneFinish) {
  for (uint32_t n : {9u, 33u}) {
    SCOPED_TRACE(n);
    const Soup a = GridBox(Box{{0, 0, 0}, {1, 1, 1}}, 2);
    const Soup b = GridBox(Box{{0, 0, 1}, {1, 1, 2}}, n);
    const double start = test_support::ThreadCpuSeconds();
    const Triangles t = Run(a, b, u"or");
    EXPECT_LT(test_support::ThreadCpuSeconds() - start, 20.0);
    EXPECT_NEAR(Volume(t), 2.0, 1e-4);
    EXPECT_EQ(OpenEdges(t, 1.0), 0u);
  }
}

// Coordinates that are not numbers in either operand, in a shared plane:
// the operation ends, emits only finite corners and keeps the heaps even.
TEST_F(BooleanSharedPlaneTest, CoordinatesThatAreNotNumbers) {
  const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
  for (double x : bad)
    for (int which = 0; which < 2; ++which) {
      SCOPED_TRACE(testing::Message() << x << " in operand " << which);
      Soup a = GridBox(Box{{0, 0, 0}, {1, 1, 1}}, 3), b = GridBox(Box{{0.5, 0, 0}, {1.5, 1, 1}}, 3);
      (which ? b : a).points[4] = x;
      for (const char16_t* type : {u"or", u"and", u"gouge_out", u"material"}) {
        const Triangles t = Run(a, b, type);
        EXPECT_TRUE(AllFinite(t));
      }
    }
}

// Several work meshes with colliders and "each_operation", and "material":
// two boxes side by side, an operand across both in their planes.
TEST_F(BooleanSharedPlaneTest, SeveralWorkMeshesWithCollidersAndMaterials) {
  for (const char16_t* type : {u"or", u"and", u"gouge_out", u"material"}) {
    SCOPED_TRACE(std::u16string(type).size());
    Editor work;
    AddSoup(work, GridBox(Box{{0, 0, 0}, {1, 1, 1}}, 3), u"left");
    AddSoup(work, GridBox(Box{{1, 0, 0}, {2, 1, 1}}, 2), u"right");
    for (uint32_t i = 0; i < work.GetPatchCount(); ++i)
      work.GetPatchAt(i)->SetFlags(work.GetPatchAt(i)->GetFlags() | Patch::PATCH_COLLIDER);
    boolean->GetOperand().Clear();
    AddSoup(boolean->GetOperand(), GridBox(Box{{0.5, 0, 0.5}, {1.5, 1, 1}}, 3));
    boolean->SetString(1, type);
    boolean->SetBoolean(2, true);
    boolean->SetInteger(3, 1);
    boolean->ApplyToMesh(&work, item->GetEditor());
    EXPECT_TRUE(EditorInvariants(work));
    const std::u16string name(type);
    // The hidden collider copies are left out of the visible triangles.
    const Triangles t = Collect(work);
    const double want = name == u"or" ? 2.0 : name == u"and" ? 0.5 : name == u"gouge_out" ? 1.5 : 2.0;
    EXPECT_NEAR(Volume(t), want, 1e-4);
    EXPECT_EQ(OpenEdges(t, 1.0), 0u);
  }
}

// Operands that are not closed solids or face inward, in the work's planes:
// a sheet in the box's top face, the box open at its top, the box turned
// inside out. Whatever they are taken for, the work's result is closed and
// valid and the operation ends.
TEST_F(BooleanSharedPlaneTest, SheetsOpenAndInsideOutOperands) {
  Soup sheet;
  {
    const uint32_t q[4] = {sheet.Id(0.25, 0.25, 1), sheet.Id(0.75, 0.25, 1), sheet.Id(0.75, 0.75, 1),
                           sheet.Id(0.25, 0.75, 1)};
    sheet.triangles = {q[0], q[1], q[2], q[0], q[2], q[3]};
  }
  Soup open = GridBox(Box{{0.25, 0.25, 0.5}, {0.75, 0.75, 1}}, 3);
  {
    std::vector<uint32_t> kept;
    for (size_t i = 0; i < open.triangles.size(); i += 3) {
      bool upper = true;
      for (int k = 0; k < 3; ++k) upper = upper && open.points[3 * open.triangles[i + k] + 2] == 1.0;
      if (!upper) kept.insert(kept.end(), open.triangles.begin() + long(i), open.triangles.begin() + long(i) + 3);
    }
    open.triangles = kept;
  }
  Soup inverted = GridBox(Box{{0.5, 0, 0}, {1.5, 1, 1}}, 3);
  for (size_t i = 0; i < inverted.triangles.size(); i += 3) std::swap(inverted.triangles[i], inverted.triangles[i + 2]);
  const struct {
    const char* name;
    const Soup* operand;
  } rows[] = {{"a sheet in the top face", &sheet}, {"a box open at the top", &open}, {"an inside-out box", &inverted}};
  const Soup a = GridBox(Box{{0, 0, 0}, {1, 1, 1}}, 3);
  for (const auto& row : rows)
    for (const char16_t* type : {u"or", u"and", u"gouge_out", u"material"}) {
      SCOPED_TRACE(testing::Message() << row.name << " " << std::u16string(type).size());
      Editor work;
      AddSoup(work, a);
      boolean->GetOperand().Clear();
      AddSoup(boolean->GetOperand(), *row.operand);
      boolean->SetString(1, type);
      boolean->ApplyToMesh(&work, item->GetEditor());
      EXPECT_TRUE(EditorInvariants(work));
      const Triangles t = Collect(work);
      EXPECT_TRUE(AllFinite(t));
      // An inside-out operand is taken as the box it bounds; of the open
      // ones only the work's own pieces can close, the operand's are its
      // choice.
      const std::u16string name(type);
      if (row.operand == &inverted) {
        EXPECT_EQ(OpenEdges(t, 1.0), 0u);
        EXPECT_NEAR(Volume(t), name == u"or" ? 1.5 : name == u"and" ? 0.5 : name == u"gouge_out" ? 0.5 : 1.0, 1e-4);
      } else if (name == u"material") {
        EXPECT_EQ(OpenEdges(t, 1.0), 0u);
        EXPECT_NEAR(Volume(t), 1.0, 1e-4);
      }
    }
}

// Coarse faces under dense grids cost as the pieces they are cut into: the
// pieces tried against a plane grow with the grid's cells (four times the
// cells, at most six times the tries), not with the cells times the sides.
TEST_F(BooleanSharedPlaneTest, DenseGridCutsGrowWithTheCells) {
  uint64_t tries[2] = {};
  const uint32_t sizes[2] = {17, 33};
  for (int i = 0; i < 2; ++i) {
    const Soup a = GridBox(Box{{0, 0, 0}, {1, 1, 1}}, 2);
    const Soup b = GridBox(Box{{0, 0, 1}, {1, 1, 2}}, sizes[i]);
    const uint64_t before = S3DBooleanMeshEditor::PieceCutCount();
    const Triangles t = Run(a, b, u"or");
    tries[i] = S3DBooleanMeshEditor::PieceCutCount() - before;
    EXPECT_NEAR(Volume(t), 2.0, 1e-4) << sizes[i];
    EXPECT_EQ(OpenEdges(t, 1.0), 0u) << sizes[i];
  }
  EXPECT_LE(tries[1], 6 * tries[0]) << tries[0] << " then " << tries[1];
}

// Coarse faces under dense grids: each of the work's two top triangles is
// cut by thousands of the operand's sides.
TEST_F(BooleanSharedPlaneTest, CoarseFacesUnderDenseGridsStayClosed) {
  for (uint32_t n : {65u}) {
    SCOPED_TRACE(n);
    const Soup a = GridBox(Box{{0, 0, 0}, {1, 1, 1}}, 2);
    const Soup b = GridBox(Box{{0, 0, 1}, {1, 1, 2}}, n);
    const Soup c = GridBox(Box{{0.25, 0.25, 0.5}, {0.75, 0.75, 1}}, n / 2 + 1);
    for (const Soup* other : {&b, &c}) {
      const double start = test_support::ThreadCpuSeconds();
      const Triangles t = Run(a, *other, u"or");
      EXPECT_LT(test_support::ThreadCpuSeconds() - start, 60.0);
      EXPECT_NEAR(Volume(t), other == &b ? 2.0 : 1.0, 1e-4);
      EXPECT_EQ(OpenEdges(t, 1.0), 0u);
    }
  }
}

}  // namespace s3d_boolean_shared_plane_test
}  // namespace MirelGL
