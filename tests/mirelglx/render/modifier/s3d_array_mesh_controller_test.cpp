// The array modifier: the anchor search against the literal quadratic
// search, the copies, their names and transforms, the welds between
// consecutive copies and the closing weld, the count cap and patches left
// out.
#include "common/mirelglx/render/modifier/s3d_array_mesh_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/mirelglx/render/s3d_limits.h"
#include "tests/mirelglx/render/modifier/modifier_fixtures.h"

namespace MirelGL {
namespace s3d_array_mesh_controller_test {

using namespace modifier_test;

TEST(ArrayMeshAnchorsTest, TheGridFindsWhatTheLiteralSearchFinds) {
  std::mt19937 random(238);
  const float gaps[] = {0.0f, 0.5f, 0.25f, 0.1f, 1.0e-3f, 3.0f, 1.0e-12f};
  for (float gap : gaps) {
    const float g = static_cast<float>(double(gap) * double(gap));
    uint32_t matched = 0;
    for (int round = 0; round < 12; ++round) {
      // Points on a lattice of step gap / 2 (ties at equal distances and
      // points exactly at the gap), some repeated, some jittered by a unit
      // in the last place, some at +0 / -0 and near zero.
      const double step = gap > 0 ? gap / 2.0 : 0.25;
      std::uniform_int_distribution<int> cell(-4, 4), kind(0, 9);
      auto point = [&](std::vector<float>& out) {
        float p[3];
        for (float& v : p) {
          v = static_cast<float>(cell(random) * step);
          switch (kind(random)) {
            case 0: v = std::nextafter(v, 1e9f); break;
            case 1: v = std::nextafter(v, -1e9f); break;
            case 2: v = -0.0f; break;
            case 3: v = 1e-30f * cell(random); break;
            default: break;
          }
        }
        out.insert(out.end(), p, p + 3);
      };
      std::vector<float> anchors, targets;
      const int na = 1 + round * 9, nt = 1 + round * 11;
      for (int i = 0; i < na; ++i) point(anchors);
      for (int i = 0; i < nt; ++i) point(targets);
      // Repeated anchors make ties at the very same distance.
      anchors.insert(anchors.end(), anchors.begin(), anchors.begin() + 3 * (na / 2));
      std::vector<int32_t> grid;
      S3DArrayMesh::FindAnchors(anchors, targets, g, grid);
      ASSERT_EQ(grid, LiteralAnchors(anchors, targets, g)) << "gap " << gap << " round " << round;
      for (int32_t id : grid) matched += id >= 0;
    }
    EXPECT_GT(matched, 20u) << "the lattice gives matches at every gap " << gap;
  }
}

TEST(ArrayMeshAnchorsTest, ExactGapsFarPointsAndNoNumbers) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> anchors = {0, 0, 0, 0.5f, 0, 0, -0.5f, 0, 0, 1e30f, 0, 0, inf, 0, 0, nan, 0, 0, 3e38f, 3e38f, 0};
  const std::vector<float> targets = {0.25f, 0, 0, 0.75f, 0, 0, 1e30f, 0, 0, inf, 0, 0, nan, 0, 0, -0.0f, 0, 0,
                                      3e38f, 3e38f, 0, 0, 0.5f, 0};
  for (float gap : {0.0f, 0.25f, 0.5f, 1e20f, 1e30f}) {
    const float g = static_cast<float>(double(gap) * double(gap));
    std::vector<int32_t> grid;
    S3DArrayMesh::FindAnchors(anchors, targets, g, grid);
    EXPECT_EQ(grid, LiteralAnchors(anchors, targets, g)) << gap;
  }
  // 0.25 is exactly half way between two anchors: the first one wins.
  std::vector<int32_t> grid;
  S3DArrayMesh::FindAnchors(anchors, targets, 0.0625f, grid);
  EXPECT_EQ(grid[0], 0);
  EXPECT_EQ(grid[1], 1);  // exactly at the gap
}

TEST(ArrayMeshControllerTest, PropertiesAndDefaults) {
  S3DArrayMeshController a;
  ASSERT_EQ(a.GetPropertyCount(), 13u);
  const char16_t* keys[] = {u"position",   u"rotation",   u"zoom",      u"array_count", u"keep_original",
                            u"copy_original", u"move_delta", u"rot_center", u"rot_axis",   u"rot_angle",
                            u"zoom_delta", u"seam_flag",  u"seam_gap"};
  const int32_t types[] = {1, 4, 3, 7, 8, 8, 1, 1, 9, 6, 3, 8, 6};
  for (uint32_t i = 0; i < 13; ++i) {
    EXPECT_EQ(std::u16string(a.GetPropertyKey(i)), keys[i]) << i;
    EXPECT_EQ(a.GetPropertyType(i), types[i]) << i;
  }
  double lo = 0, hi = 0;
  EXPECT_TRUE(a.GetPropertyRange(9, lo, hi));
  EXPECT_EQ(hi, 180.0);
  EXPECT_EQ(a.GetInteger(3), 0);
  EXPECT_TRUE(a.GetBoolean(4));
  EXPECT_FALSE(a.GetBoolean(5));
  EXPECT_TRUE(a.GetBoolean(11));
  EXPECT_EQ(std::u16string(a.GetString(8)), u"y");
  S3DVector v;
  EXPECT_EQ(a.GetVector(v, 2).x, 1.0);
  EXPECT_EQ(a.GetVector(v, 10).z, 1.0);
  S3DMatrix m(2, 2, 2);
  EXPECT_EQ(a.GetMatrix(m, 0).m[0][0], 1.0);  // other indices read as the identity
  a.SetString(8, u"w");
  EXPECT_EQ(std::u16string(a.GetString(8)), u"y");
  EXPECT_EQ(std::u16string(a.GetGroupCaption(0)), u"複製配列");
}

// The seam that holds a point, as (patch index, point) pairs, sorted.
std::vector<std::pair<int32_t, uint32_t>> SeamOf(const Editor& e, Patch* patch, uint32_t point) {
  const int32_t s = e.GetSeams().FindSeamOfPoint(PatchPoint(patch, point));
  std::vector<std::pair<int32_t, uint32_t>> out;
  if (s < 0) return out;
  const Editor::Seam* seam = e.GetSeams().GetAt(uint32_t(s));
  for (uint32_t i = 0; i < seam->GetCount(); ++i)
    out.emplace_back(e.IndexOfPatch(seam->Entries()[i].pPatch), seam->Entries()[i].iPoint);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ArrayMeshControllerTest, ThreeUnmovedCopiesAreNamedAndWeldedInARing) {
  const uint64_t before = UsedBlocks();
  {
    Editor work;
    AddFlatGrid(work, u"grid", 3, 2);
    S3DArrayMeshController a;
    EXPECT_EQ(a.ApplyToMesh(&work, &work), &work);  // count 0: untouched
    EXPECT_EQ(work.GetPatchCount(), 1u);
    a.SetInteger(3, 3);
    a.ApplyToMesh(&work, &work);
    ASSERT_EQ(work.GetPatchCount(), 4u);
    const char16_t* names[] = {u"grid", u"grid.1", u"grid.2", u"grid.3"};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Name(work.GetPatchAt(i)), names[i]);
    for (uint32_t p = 0; p < 6; ++p) {
      for (uint32_t c = 1; c < 4; ++c)
        EXPECT_EQ(Vec(work.GetPatchAt(c)->GetPosition(p)), Vec(work.GetPatchAt(0)->GetPosition(p)));
      EXPECT_EQ(SeamOf(work, work.GetPatchAt(1), p), (std::vector<std::pair<int32_t, uint32_t>>{{1, p}, {2, p}, {3, p}}))
          << p;
      EXPECT_TRUE(SeamOf(work, work.GetPatchAt(0), p).empty()) << "the original is no copy";
    }
    EXPECT_TRUE(EditorInvariants(work));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Unmoved copies weld every point to the same point of every other copy: a
// seam that grows by one entry a copy. Each weld took the whole seam out of
// the list's index and put it back one entry longer (count 64: 1.1 M index
// operations, 512: 67 M). Now each seam enters the index once, and the seams
// are those the editor's own welds leave: one seam a point, in point order,
// its entries (every copy) in point order.
TEST(ArrayMeshControllerTest, UnmovedCopiesIndexEachSeamOnce) {
  const uint64_t before = UsedBlocks();
  {
    uint64_t operations[2] = {};
    const int32_t counts[2] = {64, 512};
    for (int run = 0; run < 2; ++run) {
      Editor work;
      AddFlatGrid(work, u"grid", 16, 16);
      S3DArrayMeshController a;
      a.SetInteger(3, counts[run]);
      const uint64_t start = Editor::SeamList::IndexOperationsForTests();
      a.ApplyToMesh(&work, &work);
      operations[run] = Editor::SeamList::IndexOperationsForTests() - start;
      const uint32_t n = uint32_t(counts[run]);
      ASSERT_EQ(work.GetPatchCount(), n + 1);
      ASSERT_EQ(work.GetSeams().GetLength(), 256u) << n;
      for (uint32_t p = 0; p < 256; ++p) {
        const Editor::Seam* seam = work.GetSeams().GetAt(p);
        ASSERT_EQ(seam->GetCount(), n) << n << " " << p;
        EXPECT_EQ(seam->GetFlags(), 0u);
        for (uint32_t i = 0; i < n; ++i) {
          EXPECT_EQ(seam->Entries()[i].iPoint, p);
          EXPECT_GT(work.IndexOfPatch(seam->Entries()[i].pPatch), 0) << "the original is no copy";
          if (i > 0) {
            EXPECT_TRUE(seam->Entries()[i - 1] < seam->Entries()[i]) << n << " " << p << " " << i;
          }
        }
      }
      if (run == 0) {
        EXPECT_TRUE(EditorInvariants(work));
      }
    }
    // 256 x 64 and 256 x 512 entries: a few operations an entry.
    EXPECT_LE(operations[0], 4u * 256u * 64u);
    EXPECT_LE(operations[1], 4u * 256u * 512u);
    EXPECT_LE(operations[1], 10u * operations[0]);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(ArrayMeshControllerTest, AQuarterTurnFourTimesAboutYClosesTheRing) {
  const uint64_t before = UsedBlocks();
  {
    Editor work;
    // A quarter cylinder about the y axis, t from 0 to 90 degrees, its ends
    // exactly on the axes.
    AddGrid(work, u"quarter", 4, 2, [](uint32_t c, uint32_t l) {
      const double t = 30.0 * c * M_PI / 180.0;
      const float x = c == 3 ? 0.0f : static_cast<float>(std::cos(t));
      const float z = c == 0 ? 0.0f : static_cast<float>(std::sin(t));
      return std::vector<float>{2 * x + 1, float(l), 2 * z};
    });
    S3DArrayMeshController a;
    a.SetInteger(3, 4);
    a.SetBoolean(4, false);  // the copies only
    a.SetString(8, u"y");
    a.SetScalar(9, 90.0);
    a.SetVector(7, S3DVector{1.0, 0.0, 0.0});
    a.SetScalar(12, 1e-3);
    a.ApplyToMesh(&work, &work);
    ASSERT_EQ(work.GetPatchCount(), 4u);
    // Copy m is turned by m quarter turns about the y axis through (1, 0, 0).
    const Patch* first = work.GetPatchAt(0);
    for (uint32_t m = 1; m < 4; ++m)
      for (uint32_t p = 0; p < first->GetPointCount(); ++p) {
        std::vector<float> q = Vec(first->GetPosition(p));
        for (uint32_t k = 0; k < m; ++k) q = {1.0f + q[2], q[1], -(q[0] - 1.0f)};
        const std::vector<float> got = Vec(work.GetPatchAt(m)->GetPosition(p));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], q[i], 1e-5) << m << " " << p;
      }
    // Each copy's last column meets the next copy's first, the last copy's
    // the first's: 4 x 2 seams of two points, welded to one position.
    ASSERT_EQ(work.GetSeams().GetLength(), 8u);
    for (uint32_t m = 0; m < 4; ++m)
      for (uint32_t l = 0; l < 2; ++l) {
        Patch* cur = work.GetPatchAt(m);
        const uint32_t next = (m + 1) % 4;
        EXPECT_EQ(SeamOf(work, cur, cur->IndexOf(0, l)),
                  (std::vector<std::pair<int32_t, uint32_t>>{{std::min<int32_t>(m, next), m < next ? cur->IndexOf(0, l) : cur->IndexOf(3, l)},
                                                             {std::max<int32_t>(m, next), m < next ? cur->IndexOf(3, l) : cur->IndexOf(0, l)}}))
            << m << " " << l;
        EXPECT_EQ(Vec(cur->GetPosition(cur->IndexOf(0, l))),
                  Vec(work.GetPatchAt(next)->GetPosition(cur->IndexOf(3, l))));
      }
    EXPECT_TRUE(EditorInvariants(work));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(ArrayMeshControllerTest, TheCountIsCapped) {
  Editor work;
  AddFlatGrid(work, u"p", 1, 1);
  S3DArrayMeshController a;
  a.SetInteger(3, 1 << 20);
  a.ApplyToMesh(&work, &work);
  EXPECT_EQ(work.GetPatchCount(), 1u + MeshLimits::kMaxArrayCount);
  EXPECT_EQ(a.GetInteger(3), 1 << 20);  // the stored value stays
  EXPECT_EQ(Name(work.GetPatchAt(work.GetPatchCount() - 1)), u"p.1024");
  for (int32_t count : {-1, 0, std::numeric_limits<int32_t>::min()}) {
    Editor e;
    AddFlatGrid(e, u"p", 1, 1);
    e.Update(Editor::BuildOptions{});
    a.SetInteger(3, count);
    a.ApplyToMesh(&e, &e);
    EXPECT_EQ(e.GetPatchCount(), 1u);
    EXPECT_FALSE(e.IsModified());
  }
}

TEST(ArrayMeshControllerTest, PatchesWithoutCollisionGiveEmptyCopiesThatNoSeamNames) {
  const uint64_t before = UsedBlocks();
  {
    Editor work;
    Patch* a = AddFlatGrid(work, u"a", 2, 2);
    Patch* skip = AddFlatGrid(work, u"skip", 2, 2, 1.0f, 0.0f, Patch::PATCH_NO_COLLIDER);
    const PatchPoint pair[2] = {PatchPoint(a, 1), PatchPoint(skip, 0)};
    work.GetSeams().AddSeam(0, pair, 2);
    S3DArrayMeshController c;
    c.SetInteger(3, 2);
    c.SetVector(6, S3DVector{0.0, 5.0, 0.0});
    c.ApplyToMesh(&work, &work);
    ASSERT_EQ(work.GetPatchCount(), 6u);
    const char16_t* names[] = {u"a", u"skip", u"a.1", u"skip.1", u"a.2", u"skip.2"};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Name(work.GetPatchAt(i)), names[i]);
    EXPECT_EQ(work.GetPatchAt(3)->GetPointCount(), 0u);
    EXPECT_EQ(work.GetPatchAt(5)->GetPointCount(), 0u);
    // Every seam entry names a point of its patch (none names an empty copy).
    EXPECT_TRUE(EditorInvariants(work));
    // The copies of a keep the point of the seam.
    EXPECT_EQ(SeamOf(work, work.GetPatchAt(2), 1), (std::vector<std::pair<int32_t, uint32_t>>{{2, 1}}));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(ArrayMeshControllerTest, SourcesKeptOrRemovedAndZoomThatCompounds) {
  const struct {
    bool keep, copy;
    uint32_t patches;
    float x0;  // x of point 1 of the first copy
  } rows[] = {{true, false, 3, 2.0f}, {true, true, 3, 7.0f}, {false, true, 2, 7.0f}, {false, false, 2, 2.0f}};
  for (const auto& row : rows) {
    Editor work, source;
    AddFlatGrid(work, u"w", 2, 1);
    AddFlatGrid(source, u"s", 2, 1, 6.0f);
    S3DArrayMeshController a;
    a.SetInteger(3, 2);
    a.SetBoolean(4, row.keep);
    a.SetBoolean(5, row.copy);
    a.SetVector(2, S3DVector{2.0, 1.0, 1.0});
    a.SetVector(10, S3DVector{3.0, 1.0, 1.0});
    a.SetBoolean(11, false);
    a.ApplyToMesh(&work, &source);
    ASSERT_EQ(work.GetPatchCount(), row.patches) << row.keep << row.copy;
    const uint32_t first = row.keep ? 1 : 0;
    const float x = row.copy ? 7.0f : 1.0f;
    EXPECT_EQ(work.GetPatchAt(first)->GetPosition(1)[0], 2.0f * x) << row.keep << row.copy;
    EXPECT_EQ(work.GetPatchAt(first + 1)->GetPosition(1)[0], 6.0f * x) << "zoom x zoom_delta";
    EXPECT_EQ(Name(work.GetPatchAt(first)), row.copy ? u"s.1" : u"w.1");
    EXPECT_TRUE(EditorInvariants(work));
  }
}

}  // namespace
}  // namespace MirelGL
