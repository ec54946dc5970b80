// Random sequences of grid, triangle, group, edge and seam edits on two
// patches that share a seam list: after every step both patches pass the
// invariant checker (run under the sanitizers in the sanitized build).
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_random_edits_test {

class RandomEditor {
 public:
  // A hostile editor also gives indexes at and past every end (up to all
  // bits set), fractions that are no numbers or lie past 0..1, groups that
  // name a point twice, and seams made of another seam's own entries.
  explicit RandomEditor(uint32_t seed, bool hostile = false) : m_random(seed), m_hostile(hostile) {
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
    if (m_hostile && Below(4) == 0) return HostileStep(p);
    switch (Below(20)) {
      case 0:
        p.InsertLine(m_hostile ? Index(p.GetLines()) : Below(p.GetLines() + 2), HostileFraction());
        return "InsertLine";
      case 1:
        p.InsertColumn(m_hostile ? Index(p.GetColumns()) : Below(p.GetColumns() + 2), HostileFraction());
        return "InsertColumn";
      case 2:
        p.RemoveLine(m_hostile ? Index(p.GetLines()) : Below(p.GetLines() + 1));
        return "RemoveLine";
      case 3:
        p.RemoveColumn(m_hostile ? Index(p.GetColumns()) : Below(p.GetColumns() + 1));
        return "RemoveColumn";
      case 4:
        p.SwapLine(m_hostile ? Index(p.GetLines()) : Below(p.GetLines() + 1),
                   m_hostile ? Index(p.GetLines()) : Below(p.GetLines() + 1));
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
  // An index for an array of n: inside it, or (hostile) at or past its end.
  uint32_t Index(uint32_t n) {
    if (!m_hostile || Below(4)) return Below(n + 1);
    const uint32_t far[] = {n, n + 1, n + 2, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u, 0x7FFFFFFFu};
    return far[Below(7)];
  }
  float HostileFraction() {
    if (!m_hostile || Below(3)) return Fraction();
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), -1.0f, 2.0f, 1e30f, -0.0f};
    return odd[Below(7)];
  }

  // Hostile edits beyond the plain ones.
  const char* HostileStep(Patch& p) {
    const uint32_t points = p.GetPointCount();
    switch (Below(8)) {
      case 0:
        p.RemoveTriangle(Index(p.GetTriangleCount()));
        return "RemoveTriangle far";
      case 1:
        p.RemoveExtraPoints(Index(p.GetExtraPointCount()), Index(4));
        return "RemoveExtraPoints far";
      case 2: {
        if (!points) return "none";
        uint32_t members[5];
        const uint32_t n = 1 + Below(5);
        for (uint32_t i = 0; i < n; ++i) members[i] = i && Below(2) ? members[i - 1] : Below(points);
        p.MakeDegenerateGroup(Below(2), members, n);
        return "MakeDegenerateGroup with repeats";
      }
      case 3:
        if (m_seams.GetLength() && m_seams[0]) {
          Seam* seam = m_seams[Below(m_seams.GetLength())];
          if (seam) m_seams.AddSeam(Below(4), seam->Entries().GetData(), seam->GetCount());
        }
        return "AddSeam of a seam's own entries";
      case 4: {
        MSystem::SArray<uint8_t> block;
        MirelGL::meshedit::PatchList patches;
        for (Patch* q : m_patches) patches.Add(q);
        m_seams.WriteSeamsBlob(block, patches);
        m_seams.ReadSeamsBlob(block.GetData(), block.GetLength(), patches);
        for (uint32_t i = 0; i < patches.GetLength(); ++i) patches[i] = nullptr;  // not owned here
        return "seams written and read back";
      }
      case 5: {
        // Read into a copy: a corrupt block may leave a mapped point outside
        // its group's members, which the groups' own check allows but the
        // invariant checker does not; the copy must still be valid, and
        // normals and edits must run on it.
        MSystem::SArray<uint8_t> block;
        p.WriteDegenerateSetBlob(block);
        if (block.GetLength() && Below(2)) block[Below(block.GetLength())] ^= uint8_t(1 + Below(255));
        Patch copy;
        copy.CopyFrom(p);
        copy.ReadDegenerateSetBlob(block.GetData(), block.GetLength() - (Below(3) ? 0 : Below(block.GetLength())));
        if (!copy.IsDegenerateSetValid()) return "degenerate set read from a block: invalid";
        copy.UpdateNormals();
        copy.RemoveLine(Index(copy.GetLines()));
        copy.InsertColumn(Index(copy.GetColumns()), HostileFraction());
        if (!copy.IsDegenerateSetValid()) return "degenerate set read from a block: invalid after edits";
        if (p.ReadDegenerateSetBlob(block.GetData(), block.GetLength()) && !p.IsDegenerateSetValid())
          return "degenerate set read from a block: invalid";
        p.RebuildDegenerateMembers();
        return "degenerate set read from a block";
      }
      case 6:
        p.InsertWeightLayers(Index(p.GetWeightLayerCount()), Below(3));
        p.RemoveWeightLayers(Index(p.GetWeightLayerCount()), Index(2));
        p.SwapWeightLayers(Index(p.GetWeightLayerCount()), Index(p.GetWeightLayerCount()));
        return "weight layers";
      default: {
        Patch& other = *m_patches[Below(2)];
        if (&other != &p) p.CopyRegion(other, Index(other.GetColumns()), Index(other.GetLines()), Index(4), Index(4));
        return "CopyRegion";
      }
    }
  }

  std::mt19937 m_random;
  bool m_hostile;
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

// Longer hostile runs on more seeds; the heap's block count shows that the
// seams and patches made and deleted on the way are all freed.
TEST(MeshEditorRandomEditsTest, HostileSequencesKeepThePatchesConsistent) {
  const uint64_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  for (uint32_t seed = 100; seed < 160; ++seed) {
    RandomEditor editor(seed, true);
    for (uint32_t step = 0; step < 600; ++step) {
      const char* what = editor.Step();
      ASSERT_EQ(std::string(what).find("invalid"), std::string::npos) << "seed " << seed << " step " << step << " " << what;
      for (uint32_t i = 0; i < 2; ++i)
        ASSERT_TRUE(PatchInvariants(editor.patch(i), &editor.seams()))
            << "seed " << seed << " step " << step << " after " << what << " on patch " << i;
    }
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

}  // namespace
}  // namespace meshedit_test
