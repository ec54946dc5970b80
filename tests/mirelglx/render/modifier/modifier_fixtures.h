// Small editors for the modifier tests.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"

namespace modifier_test {

using Editor = MirelGL::S3DMeshEditor;
using Patch = Editor::Patch;
using PatchPoint = Editor::PatchPoint;

inline uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// A columns x lines grid patch placed by at(c, l) (uv (c, l)), appended to
// the editor with the editor's layers.
inline Patch* AddGrid(Editor& editor, const char16_t* name, uint32_t columns, uint32_t lines,
                      const std::function<std::vector<float>(uint32_t, uint32_t)>& at, uint32_t flags = 0) {
  Patch* patch = new Patch(&editor.GetSeams());
  patch->SetName(MSystem::SString(name));
  patch->SetFlags(flags);
  patch->SetSize(columns, lines);
  for (uint32_t l = 0; l < lines; ++l)
    for (uint32_t c = 0; c < columns; ++c) {
      const uint32_t p = patch->IndexOf(c, l);
      const std::vector<float> xyz = at(c, l);
      const float uv[2] = {float(c), float(l)};
      patch->SetPosition(p, xyz.data());
      patch->SetUV(p, uv);
    }
  editor.AddPatch(patch);
  return patch;
}

// A flat grid in z = 0 at (c, l) + offset.
inline Patch* AddFlatGrid(Editor& editor, const char16_t* name, uint32_t columns, uint32_t lines, float dx = 0,
                          float dy = 0, uint32_t flags = 0) {
  return AddGrid(
      editor, name, columns, lines, [=](uint32_t c, uint32_t l) { return std::vector<float>{c + dx, l + dy, 0.0f}; },
      flags);
}

inline std::vector<float> Vec(const float* v) { return {v[0], v[1], v[2]}; }
inline std::u16string Name(const Patch* p) { return std::u16string(p->GetName().GetString(), p->GetName().GetLength()); }

// Every patch of the editor keeps its invariants against the seam list.
inline ::testing::AssertionResult EditorInvariants(const Editor& editor) {
  for (uint32_t i = 0; i < editor.GetPatchCount(); ++i) {
    const Patch* p = editor.GetPatchAt(i);
    if (!p) return ::testing::AssertionFailure() << "null patch " << i;
    ::testing::AssertionResult r = meshedit_test::PatchInvariants(*p, &editor.GetSeams());
    if (!r) return r << " (patch " << i << ")";
    if (p->GetWeightLayerCount() != editor.GetWeightLayerCount())
      return ::testing::AssertionFailure() << "patch " << i << " holds " << p->GetWeightLayerCount() << " layers";
  }
  for (uint32_t s = 0; s < editor.GetSeams().GetLength(); ++s) {
    const Editor::Seam* seam = editor.GetSeams().GetAt(s);
    for (uint32_t e = 0; seam && e < seam->GetCount(); ++e)
      if (editor.IndexOfPatch(seam->Entries()[e].pPatch) < 0)
        return ::testing::AssertionFailure() << "seam " << s << " names a patch the editor lacks";
  }
  return editor.IsValid() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "IsValid";
}

// An item whose global transform is given.
class PlacedItem : public composer_test::TestItem {
 public:
  void GetGlobalTransform(MirelGL::S3DMatrix& matrix, MirelGL::S3DVector& position) override {
    matrix = m_matrix;
    position = m_position;
  }
  MirelGL::S3DMatrix m_matrix;
  MirelGL::S3DVector m_position{0.0, 0.0, 0.0};
};

// The search as written: for every target every anchor, from g + 1, the
// best replaced only on a strictly smaller squared distance.
inline std::vector<int32_t> LiteralAnchors(const std::vector<float>& anchors, const std::vector<float>& targets,
                                           float g) {
  std::vector<int32_t> out(targets.size() / 3, -1);
  for (size_t t = 0; t < out.size(); ++t) {
    float best = g + 1.0f;
    int32_t id = -1;
    for (size_t a = 0; a < anchors.size() / 3; ++a) {
      const float dx = targets[3 * t] - anchors[3 * a], dy = targets[3 * t + 1] - anchors[3 * a + 1],
                  dz = targets[3 * t + 2] - anchors[3 * a + 2];
      const float d = dx * dx + dy * dy + dz * dz;
      if (d < best) {
        best = d;
        id = static_cast<int32_t>(a);
      }
    }
    if (best <= g) out[t] = id;
  }
  return out;
}

}  // namespace modifier_test
