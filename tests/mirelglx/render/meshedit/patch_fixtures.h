// Small patches for the mesh editor tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_seam.h"

namespace meshedit_test {

using Types = MirelGL::S3DMeshEditorTypes;
using Patch = Types::Patch;
using Seam = Types::Seam;
using SeamList = Types::SeamList;
using PatchPoint = Types::PatchPoint;

// A grid in the xy plane: point (c, l) at (c, l, 0) with uv (c, l) and the
// colour pair {0xFF000000 | point, point}, so every point is told apart.
inline void FillGrid(Patch& patch, uint32_t columns, uint32_t lines, uint32_t flags = 0) {
  patch.SetFlags(flags);
  patch.SetSize(columns, lines);
  for (uint32_t l = 0; l < lines; ++l)
    for (uint32_t c = 0; c < columns; ++c) {
      const uint32_t p = patch.IndexOf(c, l);
      const float xyz[3] = {float(c), float(l), 0.0f};
      const float uv[2] = {float(c), float(l)};
      patch.SetPosition(p, xyz);
      patch.SetUV(p, uv);
      patch.SetColor(p, MirelGL::S3DColor{0xFF000000u | p, p});
    }
}

inline std::vector<uint8_t> FaceMaps(const Patch& patch) {
  return std::vector<uint8_t>(patch.FaceMaps().GetData(), patch.FaceMaps().GetData() + patch.FaceMaps().GetLength());
}

inline std::vector<uint32_t> Members(const Patch& patch, uint32_t point) {
  Patch::Group group;
  const uint32_t* m = patch.GetDegenerateGroup(&group, point);
  return m ? std::vector<uint32_t>(m, m + group.count) : std::vector<uint32_t>();
}

inline std::vector<uint32_t> Entries(const Seam& seam) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < seam.GetCount(); ++i) out.push_back(seam.Entries()[i].iPoint);
  return out;
}

inline std::vector<float> Position(const Patch& patch, uint32_t p) {
  const float* v = patch.GetPosition(p);
  return {v[0], v[1], v[2]};
}

}  // namespace meshedit_test
