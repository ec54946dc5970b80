// The seam list's index: welds and linked-point lookups over many seams in
// time near-linear in the seams, with the answers of a plain walk of the
// list.
#include <gtest/gtest.h>


#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "tests/mirelglx/render/meshedit/object_tool_fixtures.h"
#include "zsl/zsl_heap.h"
#include "tests/support/cpu_clock.h"

namespace meshedit_test {
namespace s3d_mesh_editor_seam_index_test {

using Object = S3DMeshEditorObject;

constexpr uint32_t kColumns = 20000, kWeldColumns = 10000, kPatches = 1000;

// The sanitized build runs these cases several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSlower = 4.0;
#else
constexpr double kSlower = 1.0;
#endif

// The processor time of this thread: other programs on a loaded machine
// do not move it.
double Now() { return test_support::ThreadCpuSeconds(); }

// Two faces of every patch: each sweep makes copies welded to its source.
void SelectTwoFacesEach(Object& object) {
  for (uint32_t i = 0; i < object.GetPatchCount(); ++i) {
    Patch* p = object.GetPatchAt(i);
    object.m_selFaces.InsertSorted(PatchFace(p, 0));
    object.m_selFaces.InsertSorted(PatchFace(p, 1));
  }
}

// Two grids of n columns, line 1 of the first welded point by point to
// line 0 of the second.
void TwoWeldedGrids(Object& o, uint32_t n) {
  Patch* p = AddToolGrid(o, n, 2);
  Patch* q = AddToolGrid(o, n, 2);
  for (uint32_t c = 0; c < n; ++c) {
    const PatchPoint pair[2] = {PatchPoint(p, n + c), PatchPoint(q, c)};
    o.GetSeams().AddSeam(0, pair, 2);
  }
}

// Each case takes many times its budget with a walk of the whole seam list
// per lookup (optimised: 3.6 s, 2.3 s, 7.5 s and 5.4 s; sanitized: 15 s,
// 10 s, 29 s and 12 s). What the weld still spends beyond the seams is mostly
// the removal of the welded seams from the list (a move of the later slots).
TEST(MeshEditorSeamIndexTest, ManySeamsAreWeldedAndLookedUpWithoutQuadraticWork) {
  const struct {
    const char* name;
    double budget;
    std::function<void(Object&)> build, run, check;
  } cases[] = {
      {"weld two lines", 1.5, [](Object& o) { TwoWeldedGrids(o, kWeldColumns); },
       [](Object& o) {
         o.WeldLines(PatchLine(o.GetPatchAt(0), 0, 0), PatchLine(o.GetPatchAt(0), 0, 1), 0, false, PointSet(),
                     nullptr);
       },
       [](Object& o) {
         EXPECT_EQ(o.GetSeams().GetLength(), kWeldColumns);
         Patch* p = o.GetPatchAt(0);
         for (uint32_t c = 0; c < kWeldColumns; c += 997) {
           PointSet linked;
           ASSERT_TRUE(o.GetLinkedPoints(linked, PatchPoint(p, c)));
           EXPECT_EQ(linked.GetLength(), 3u) << c;
         }
       }},
      {"linked points of every welded point", 1.0, [](Object& o) { TwoWeldedGrids(o, kColumns); },
       [](Object& o) {
         for (uint32_t i = 0; i < 2; ++i)
           for (uint32_t c = 0; c < kColumns; ++c) {
             PointSet linked;
             o.GetLinkedPoints(linked, PatchPoint(o.GetPatchAt(i), i ? c : kColumns + c));
             ASSERT_EQ(linked.GetLength(), 2u) << c;
           }
       },
       [](Object& o) { EXPECT_EQ(o.GetSeams().GetLength(), kColumns); }},
      {"hatch a line", 1.0, [](Object& o) { AddToolGrid(o, kColumns, 2); },
       [](Object& o) { o.HatchLine(PatchLine(o.GetPatchAt(0), 0, 0), nullptr); },
       [](Object& o) {
         // The cap is a patch of its own, each of its points welded to the
         // line's.
         ASSERT_EQ(o.GetPatchCount(), 2u);
         EXPECT_EQ(o.GetSeams().GetLength(), kColumns);
         PointSet linked;
         ASSERT_TRUE(o.GetLinkedPoints(linked, PatchPoint(o.GetPatchAt(0), kColumns / 2)));
         EXPECT_EQ(linked.GetLength(), 2u);
       }},
      {"sweep patches with back copies", 2.0,
       [](Object& o) {
         // A strip of grids, each one's last column welded to the next one's
         // first.
         for (uint32_t i = 0; i < kPatches; ++i) {
           Patch* p = AddToolGrid(o, 3, 3);
           if (!i) continue;
           Patch* before = o.GetPatchAt(i - 1);
           for (uint32_t l = 0; l < 3; ++l) {
             const PatchPoint pair[2] = {PatchPoint(before, 3 * l + 2), PatchPoint(p, 3 * l)};
             o.GetSeams().AddSeam(0, pair, 2);
           }
         }
         SelectTwoFacesEach(o);
       },
       [](Object& o) { o.SweepSelectFaces(true, nullptr); },
       [](Object& o) {
         EXPECT_GT(o.GetPatchCount(), kPatches);
         EXPECT_GT(o.GetSeams().GetLength(), kPatches);
         for (uint32_t i = 0; i < o.GetPatchCount(); i += 97)
           EXPECT_TRUE(PatchInvariants(*o.GetPatchAt(i), &o.GetSeams())) << i;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Object object;
    c.build(object);
    const double start = Now();
    c.run(object);
    const double took = Now() - start;
    std::printf("%s: %.3f s\n", c.name, took);
    EXPECT_LT(took, c.budget * kSlower);
    c.check(object);
  }
}

// The first seam holding the point by a plain walk of the list.
int32_t WalkedSeamOf(const SeamList& seams, const PatchPoint& point) {
  for (uint32_t s = 0; s < seams.GetLength(); ++s)
    if (seams[s] && seams[s]->IndexOfPoint(point) >= 0) return int32_t(s);
  return -1;
}

// Random seam, group and grid edits on three patches bound to one list (or,
// after a swap, to the other): after every step each point's seam, by the
// index, is the one a walk of the list finds, and removing a point takes it
// from that seam. The heap's block count shows every seam and list freed.
TEST(MeshEditorSeamIndexTest, LookupsAnswerAsAWalkOfTheListAfterEveryEdit) {
  const uint64_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    auto below = [&](uint32_t n) { return n ? uint32_t(random() % n) : 0u; };
    SeamList lists[2];
    uint32_t bound = 0;
    Patch* patches[3];
    for (Patch*& p : patches) {
      p = new Patch(&lists[0]);
      FillGrid(*p, 2 + below(3), 2 + below(3));
    }
    auto point = [&](Patch* p) { return PatchPoint(p, below(p->GetPointCount() + 1)); };
    auto check = [&](const char* what, uint32_t step) {
      const SeamList& seams = lists[bound];
      for (Patch* p : patches)
        for (uint32_t q = 0; q <= p->GetPointCount(); ++q)
          ASSERT_EQ(seams.FindSeamOfPoint(PatchPoint(p, q)), WalkedSeamOf(seams, PatchPoint(p, q)))
              << "seed " << seed << " step " << step << " after " << what << " point " << q;
      for (uint32_t q = 0; q < 3; ++q)
        ASSERT_EQ(seams.FindSeamOfPoint(PatchPoint(nullptr, q)), WalkedSeamOf(seams, PatchPoint(nullptr, q)));
    };
    for (uint32_t step = 0; step < 200; ++step) {
      SeamList& seams = lists[bound];
      Patch* p = patches[below(3)];
      const char* what = "";
      switch (below(16)) {
        case 0:
        case 1:
        case 2: {
          PatchPoint chosen[3];
          const uint32_t n = 1 + below(3);
          for (uint32_t i = 0; i < n; ++i) chosen[i] = point(patches[below(3)]);
          seams.AddSeam(below(4), chosen, n);
          what = "AddSeam";
          break;
        }
        case 3: {
          const PatchPoint q = point(p);
          const int32_t walked = WalkedSeamOf(seams, q);
          const uint32_t count = walked >= 0 ? seams[uint32_t(walked)]->GetCount() : 0;
          ASSERT_EQ(seams.RemovePointFromSeams(q), walked);
          if (walked >= 0 && count > 1) {
            EXPECT_EQ(seams[uint32_t(walked)]->GetCount(), count - 1);
          }
          what = "RemovePointFromSeams";
          break;
        }
        case 4:
          seams.RemoveAt(below(seams.GetLength() + 1));
          what = "RemoveAt";
          break;
        case 5: {
          SeamList other;
          const PatchPoint chosen[2] = {point(patches[below(3)]), point(patches[below(3)])};
          other.AddSeam(below(4), chosen, 2);
          seams.MergeSeams(other);
          what = "MergeSeams";
          break;
        }
        case 6:
          p->InsertLine(below(p->GetLines() + 1), 0.5f);
          what = "InsertLine";
          break;
        case 7:
          p->InsertColumn(below(p->GetColumns() + 1), 0.5f);
          what = "InsertColumn";
          break;
        case 8:
          if (p->GetLines() > 1) p->RemoveLine(below(p->GetLines()));
          what = "RemoveLine";
          break;
        case 9:
          if (p->GetColumns() > 1) p->RemoveColumn(below(p->GetColumns()));
          what = "RemoveColumn";
          break;
        case 10:
          p->SwapLine(below(p->GetLines()), below(p->GetLines()));
          what = "SwapLine";
          break;
        case 11: {
          uint32_t members[3] = {below(p->GetPointCount()), below(p->GetPointCount()), below(p->GetPointCount())};
          const uint32_t n = members[0] == members[1] || members[1] == members[2] || members[0] == members[2] ? 1 : 3;
          p->MakeDegenerateGroup(0, members, n);
          what = "MakeDegenerateGroup";
          break;
        }
        case 12:
          p->DissolveDegenerateGroup(below(p->GetPointCount()));
          what = "DissolveDegenerateGroup";
          break;
        case 13: {
          MirelGL::meshedit::PatchList list;
          for (Patch* q : patches) list.Add(q);
          // Reading drops entries past their patch's points (left by
          // ReplacePatch onto a smaller patch); a block read once is
          // stable, and one with no such entry is read as written.
          bool inside = true;
          for (uint32_t k = 0; k < seams.GetLength(); ++k)
            for (uint32_t i = 0; i < seams[k]->GetCount(); ++i) {
              const PatchPoint& e = seams[k]->Entries()[i];
              inside &= !e.pPatch || e.iPoint < e.pPatch->GetPointCount();
            }
          MSystem::SArray<uint8_t> blocks[3];
          for (uint32_t round = 0; round < 3; ++round) {
            seams.WriteSeamsBlob(blocks[round], list);
            ASSERT_TRUE(seams.ReadSeamsBlob(blocks[round].GetData(), blocks[round].GetLength(), list));
          }
          auto bytes = [](const MSystem::SArray<uint8_t>& b) {
            return std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetLength());
          };
          EXPECT_EQ(bytes(blocks[1]), bytes(blocks[2]));
          if (inside) {
            EXPECT_EQ(bytes(blocks[0]), bytes(blocks[1]));
          }
          for (uint32_t i = 0; i < list.GetLength(); ++i) list[i] = nullptr;  // not owned here
          what = "written and read";
          break;
        }
        case 14: {
          // Copied into the other list and swapped back: the index goes with
          // the seams.
          SeamList& other = lists[1 - bound];
          other.CopyFrom(seams);
          seams.RemoveAll();
          seams.SwapWith(other);
          if (below(2)) {
            bound = 1 - bound;
            seams.SwapWith(lists[bound]);
            for (Patch* q : patches) q->SetSeams(&lists[bound]);
          }
          what = "copied and swapped";
          break;
        }
        default: {
          Patch* q = patches[below(3)];
          if (q != p) seams.ReplacePatch(p, q);
          what = "ReplacePatch";
          break;
        }
      }
      check(what, step);
      if (HasFatalFailure()) break;
    }
    for (Patch* p : patches) delete p;
    if (HasFatalFailure()) break;
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

}  // namespace
}  // namespace meshedit_test
