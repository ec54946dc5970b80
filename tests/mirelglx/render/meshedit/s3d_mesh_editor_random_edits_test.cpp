// Random sequences of grid, triangle, group, edge and seam edits on two
// patches that share a seam list: after every step both patches pass the
// invariant checker (run under the sanitizers in the sanitized build).
#include <gtest/gtest.h>

#include <random>

#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"

namespace meshedit_test {
namespace {

class RandomEditor {
 public:
  explicit RandomEditor(uint32_t seed) : m_random(seed) {
    for (Patch*& patch : m_patches) {
      patch = new Patch(&m_seams);
      FillGrid(*patch, 1 + Below(4), 1 + Below(4), Below(4));
      patch->InsertWeightLayers(0, Below(3));
    }
  }
  ~RandomEditor() {
    for (Patch* patch : m_patches) delete patch;
  }

  // One random edit; its name for the failure message.
  const char* Step() {
    Patch& p = *m_patches[Below(2)];
    const uint32_t points = p.GetPointCount();
    const uint32_t grid = p.GetGridPointCount();
    switch (Below(20)) {
      case 0:
        p.InsertLine(Below(p.GetLines() + 2), Fraction());
        return "InsertLine";
      case 1:
        p.InsertColumn(Below(p.GetColumns() + 2), Fraction());
        return "InsertColumn";
      case 2:
        p.RemoveLine(Below(p.GetLines() + 1));
        return "RemoveLine";
      case 3:
        p.RemoveColumn(Below(p.GetColumns() + 1));
        return "RemoveColumn";
      case 4:
        p.SwapLine(Below(p.GetLines() + 1), Below(p.GetLines() + 1));
        return "SwapLine";
      case 5: {
        const float xyz[6] = {Fraction(), Fraction(), 1, Fraction(), 1, Fraction()};
        p.InsertExtraPoints(xyz, 1 + Below(2));
        return "InsertExtraPoints";
      }
      case 6:
        p.RemoveExtraPoints(Below(p.GetExtraPointCount() + 1), 1 + Below(2));
        return "RemoveExtraPoints";
      case 7:
        p.InsertPoints(grid + Below(points - grid + 1), 1 + Below(3));
        return "InsertPoints";
      case 8:
        if (!points) return "none";
        {
          const uint32_t corners[3] = {Below(points), Below(points), Below(points)};
          p.InsertTriangle(Below(p.GetTriangleCount() + 2), uint8_t(Below(256)), corners);
        }
        return "InsertTriangle";
      case 9:
        p.RemoveTriangle(Below(p.GetTriangleCount() + 1));
        return "RemoveTriangle";
      case 10:
      case 11: {
        if (!points) return "none";
        uint32_t members[4];
        const uint32_t n = 1 + Below(4);
        for (uint32_t i = 0; i < n; ++i) members[i] = Below(points);
        // A point named twice would be a member twice; keep the group a set.
        uint32_t unique[4], count = 0;
        for (uint32_t i = 0; i < n; ++i) {
          bool seen = false;
          for (uint32_t k = 0; k < count; ++k) seen |= unique[k] == members[i];
          if (!seen) unique[count++] = members[i];
        }
        p.MakeDegenerateGroup(Below(2), unique, count);
        return "MakeDegenerateGroup";
      }
      case 12:
        if (points) p.DissolveDegenerateGroup(Below(points));
        return "DissolveDegenerateGroup";
      case 13:
        p.RemoveSmallDegenerateGroups();
        p.ShrinkDegeneratedPoints();
        return "RemoveSmallDegenerateGroups";
      case 14:
        p.RebuildDegenerateMembers();
        p.UpdateNormals();
        return "RebuildDegenerateMembers";
      case 15:
        if (points > 1) p.SharpEdges().InsertSorted(Types::PointPair(Below(points - 1), points - 1));
        return "sharp edge";
      case 16:
      case 17: {
        PatchPoint chosen[3];
        uint32_t n = 0;
        for (uint32_t i = 0; i < 3; ++i) {
          Patch* q = m_patches[Below(2)];
          if (q->GetPointCount()) chosen[n++] = PatchPoint(q, Below(q->GetPointCount()));
        }
        m_seams.AddSeam(Below(4), chosen, n);
        return "AddSeam";
      }
      case 18:
        if (points) m_seams.RemovePointFromSeams(PatchPoint(&p, Below(points)));
        return "RemovePointFromSeams";
      default:
        if (Below(8) == 0) {
          p.SetSize(1 + Below(4), 1 + Below(4));
          return "SetSize";
        }
        if (p.GetFaceCount()) p.SetFaceMap(Below(p.GetFaceCount()), uint8_t(Below(256)));
        p.UpdateNormals();
        return "UpdateNormals";
    }
  }

  Patch& patch(uint32_t i) { return *m_patches[i]; }
  const SeamList& seams() const { return m_seams; }

 private:
  uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(m_random() % n) : 0; }
  float Fraction() { return float(m_random() % 1001) / 1000.0f; }

  std::mt19937 m_random;
  SeamList m_seams;
  Patch* m_patches[2] = {};
};

TEST(MeshEditorRandomEditsTest, EverySequenceKeepsThePatchesConsistent) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    RandomEditor editor(seed);
    for (uint32_t step = 0; step < 250; ++step) {
      const char* what = editor.Step();
      for (uint32_t i = 0; i < 2; ++i)
        ASSERT_TRUE(PatchInvariants(editor.patch(i), &editor.seams()))
            << "seed " << seed << " step " << step << " after " << what << " on patch " << i;
    }
  }
}

}  // namespace
}  // namespace meshedit_test
