// The selection analysis (faces, holes, edges, lines of a point set)
// against the plain form it replaced: every corner looked up in the set,
// every side's line listed and sorted. Random selections over patches of
// every wrap, strips, holes and extra triangles must give the same sets.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"

namespace meshedit_test {
namespace s3d_mesh_editor_analyze_selection_test {

using MirelGL::S3DMeshEditor;
using SelectPoint = Types::SelectPoint;
using SelectSet = Types::SelectSet;
using FaceSet = Types::FaceSet;
using EdgeSet = Types::EdgeSet;
using LineSet = Types::LineSet;
using PatchFace = Types::PatchFace;
using PatchEdge = Types::PatchEdge;
using PatchLine = Types::PatchLine;

// The lookup passes 0 as the third value while the test stores 1, so a hit depends on patch and
// point alone. Any index from 0 up counts as found.
bool Selected(const SelectSet& selection, Patch* patch, uint32_t point) {
  return selection.Find(SelectPoint(patch, point, 0.0f)) >= 0;
}

// Slot f names the grid point at its first corner, and the corners go round the quad from there.
// The next column and line are taken modulo the size: with C = 4 and L = 3, slot 5 gives 5, 6, 10,
// 9 and the last slot, 11, wraps to 11, 8, 0, 3. C and L must not be zero.
void SlotCorners(const Patch& patch, uint32_t f, uint32_t out[4], uint32_t* c, uint32_t* r) {
  const uint32_t C = patch.GetColumns(), L = patch.GetLines();
  *c = f % C;
  *r = f / C;
  const uint32_t c1 = (*c + 1) % C, r1 = (*r + 1) % L;
  out[0] = *c + *r * C;
  out[1] = c1 + *r * C;
  out[2] = c1 + r1 * C;
  out[3] = *c + r1 * C;
}

// There is one slot for each grid point, but slots past the face columns or face lines hold no
// face.
bool HasGridFace(const Patch& patch, uint32_t c, uint32_t r) {
  return c < patch.GetFaceColumnCount() && r < patch.GetFaceLineCount();
}

template <class S>
void SortUnique(S& set) {
  set.Sort();
  set.Unique();
}

// The plain form, as it stood.
void ReferenceAnalyze(const S3DMeshEditor&, FaceSet& faces, FaceSet& holes, EdgeSet& edges, LineSet& lines,
                      const SelectSet& selection) {
  using PatchPointers = S3DMeshEditor::PatchPointers;
  auto CollectPatches = [](PatchPointers& out, const SelectSet& s) { S3DMeshEditor::CollectPatches(out, s); };

  faces.Clear();
  holes.Clear();
  edges.Clear();
  lines.Clear();
  LineSet candidates;
  PatchPointers patches;
  CollectPatches(patches, selection);
  for (uint32_t i = 0; i < patches.GetLength(); ++i) {
    Patch* patch = patches[i];
    if (!patch) continue;
    const uint32_t C = patch->GetColumns(), L = patch->GetLines(), g = C * L;
    // A grid one point wide or high has sides but no quads, so its slots are walked even without a
    // face.
    const bool strip = C == 1 || L == 1;
    for (uint32_t f = 0; f < g; ++f) {
      uint32_t corner[4], c, r;
      SlotCorners(*patch, f, corner, &c, &r);
      const bool face = HasGridFace(*patch, c, r);
      // Without this, the modulo in SlotCorners would join the last column or line of an open grid
      // to its first.
      if (!strip && !face) continue;
      bool on[4];
      for (uint32_t k = 0; k < 4; ++k) on[k] = Selected(selection, patch, corner[k]);
      // The line or column each side lies on: line r, column c + 1, line
      // r + 1, column c.
      const PatchLine sideLine[4] = {PatchLine(patch, 0, r), PatchLine(patch, 1, (c + 1) % C),
                                     PatchLine(patch, 0, (r + 1) % L), PatchLine(patch, 1, c)};
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t a = corner[k], b = corner[(k + 1) % 4];
        // In a strip two corners of a slot coincide: with C = 1 and L = 6, slot 2 has corners 2,
        // 2, 3, 3 and only the sides between 2 and 3 count. Slot 5 has 5, 5, 0, 0, so a strip also
        // gets the closing edge from 5 to 0.
        if (!on[k] || !on[(k + 1) % 4] || a == b) continue;
        edges.Add(PatchEdge(patch, a, b));
        candidates.Add(sideLine[k]);
      }
      if (on[0] && on[1] && on[2] && on[3] && face) {
        // A face map of zero marks a hole. Faces are sorted after the walk, but holes are not, so
        // each hole goes in at its sorted place.
        if (patch->GetFaceMap(f) != 0) faces.Add(PatchFace(patch, f));
        else holes.InsertSorted(PatchFace(patch, f));
      }
    }
    // Triangles are numbered after the g grid slots, so triangle k has face index g + k. Their
    // sides give edges but never line candidates.
    for (uint32_t k = 0; k < patch->GetTriangleCount(); ++k) {
      uint32_t corner[3];
      patch->GetTriangle(k, corner);
      bool on[3];
      for (uint32_t j = 0; j < 3; ++j) on[j] = Selected(selection, patch, corner[j]);
      for (uint32_t j = 0; j < 3; ++j) {
        const uint32_t a = corner[j], b = corner[(j + 1) % 3];
        if (on[j] && on[(j + 1) % 3] && a != b) edges.Add(PatchEdge(patch, a, b));
      }
      if (on[0] && on[1] && on[2]) {
        if (patch->GetFaceMap(g + k) != 0) faces.Add(PatchFace(patch, g + k));
        else holes.InsertSorted(PatchFace(patch, g + k));
      }
    }
  }
  SortUnique(faces);
  // Neighbouring faces add their common side twice, and Keys would show the duplicate.
  SortUnique(edges);
  SortUnique(candidates);
  for (uint32_t i = 0; i < candidates.GetLength(); ++i) {
    const PatchLine& line = candidates[i];
    const uint32_t C = line.pPatch->GetColumns(), L = line.pPatch->GetLines();
    bool whole = true;
    if (line.iDirection == 1) {
      for (uint32_t r = 0; r < L && whole; ++r) whole = Selected(selection, line.pPatch, line.iIndex + r * C);
    } else {
      for (uint32_t c = 0; c < C && whole; ++c) whole = Selected(selection, line.pPatch, line.iIndex * C + c);
    }
    if (whole) lines.Add(line);
  }
}

template <class S>
std::vector<std::vector<uint64_t>> Keys(const S& set) {
  std::vector<std::vector<uint64_t>> out;
  for (uint32_t i = 0; i < set.GetLength(); ++i) {
    const auto& e = set[i];
    if constexpr (std::is_same_v<S, FaceSet>) out.push_back({Types::Address(e.pPatch), e.iFace});
    else if constexpr (std::is_same_v<S, EdgeSet>) out.push_back({Types::Address(e.pPatch), e.iSmaller, e.iLarger});
    else out.push_back({Types::Address(e.pPatch), uint64_t(e.iDirection), e.iIndex});
  }
  return out;
}

TEST(MeshEditorAnalyzeSelectionTest, SameSetsAsThePlainForm) {
  std::mt19937 random(237);
  S3DMeshEditor editor;
  const struct {
    uint32_t columns, lines, flags;
  } shapes[] = {{4, 3, 0}, {5, 4, Patch::PATCH_WRAP_COLUMNS}, {3, 5, Patch::PATCH_WRAP_LINES},
                {4, 4, Patch::PATCH_WRAP_LINES | Patch::PATCH_WRAP_COLUMNS}, {1, 6, 0}, {6, 1, 0},
                {1, 1, 0}, {2, 2, Patch::PATCH_WRAP_COLUMNS}};
  std::vector<Patch*> patches;
  for (const auto& s : shapes) {
    Patch* patch = editor.CreatePatch();
    FillGrid(*patch, s.columns, s.lines, s.flags);
    const float extra[6] = {9, 9, 9, 8, 8, 8};
    patch->InsertExtraPoints(extra, 2);
    const uint32_t g = s.columns * s.lines;
    // The extra points are g and g + 1, after the grid's. In the 1 x 1 grid g - 1 is 0, so the
    // second triangle names point 0 twice and has a side without length.
    const uint32_t t0[3] = {0, g, g + 1}, t1[3] = {g - 1, g + 1, 0};
    patch->InsertTriangle(0, 1, t0);
    patch->InsertTriangle(1, 1, t1);
    for (uint32_t f = 0; f < patch->GetFaceCount(); ++f)
      if (random() % 4 == 0) patch->SetFaceMap(f, 0);
    editor.AddPatch(patch);
    patches.push_back(patch);
  }
  for (int round = 0; round < 200; ++round) {
    SelectSet selection;
    // Densities 0, 1 and 2 keep about 1/2, 2/3 and 3/4 of the points, and 3 keeps all, so whole
    // lines and faces turn up often enough to be compared.
    const uint32_t density = random() % 4;  // 1 in 2 to all
    for (Patch* patch : patches) {
      if (random() % 5 == 0) continue;
      for (uint32_t p = 0; p < patch->GetPointCount(); ++p)
        if (density == 3 || random() % (density + 2) != 0) selection.Add(SelectPoint(patch, p, 1.0f));
    }
    // Points were added in the order the patches were made, which need not be the set's order.
    SortUnique(selection);
    FaceSet f1, h1, f2, h2;
    EdgeSet e1, e2;
    LineSet l1, l2;
    editor.AnalyzeSelection(f1, h1, e1, l1, selection);
    ReferenceAnalyze(editor, f2, h2, e2, l2, selection);
    ASSERT_EQ(Keys(f1), Keys(f2)) << round;
    ASSERT_EQ(Keys(h1), Keys(h2)) << round;
    ASSERT_EQ(Keys(e1), Keys(e2)) << round;
    ASSERT_EQ(Keys(l1), Keys(l2)) << round;
  }
}

}  // namespace
}  // namespace meshedit_test
