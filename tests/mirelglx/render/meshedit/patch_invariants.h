// Test-side check of everything a patch (and the seams into it) must keep
// after any edit:
//   - every per-point array (positions, normals, uv, colours, degenerate
//     map) has the point count;
//   - every per-face array (face normals, face maps, face shifters) has
//     lines * columns + triangle count entries;
//   - the weights hold point count * layers;
//   - the degenerate set agrees with the map both ways (IsDegenerateSetValid,
//     and every mapped point is a member of its group);
//   - the sharp edges ascend strictly with smaller < larger < point count;
//   - the triangle array holds whole triangles, every corner a point;
//   - every seam entry naming the patch names one of its points.
// Use as EXPECT_TRUE(PatchInvariants(patch)) or with the seam list.
#pragma once
#include <gtest/gtest.h>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_seam.h"

namespace meshedit_test {

using Patch = MirelGL::S3DMeshEditorTypes::Patch;
using SeamList = MirelGL::S3DMeshEditorTypes::SeamList;

inline ::testing::AssertionResult PatchInvariants(const Patch& patch, const SeamList* seams = nullptr) {
  const uint32_t points = patch.GetPointCount();
  const struct {
    const char* name;
    uint32_t length;
  } perPoint[] = {
      {"normals", patch.Normals().GetLength()},
      {"uv", patch.UVs().GetLength()},
      {"colours", patch.Colors().GetLength()},
      {"degenerate map", patch.DegenerateMap().GetLength()},
  };
  for (const auto& a : perPoint)
    if (a.length != points)
      return ::testing::AssertionFailure() << a.name << " hold " << a.length << " entries for " << points << " points";
  if (patch.GetGridPointCount() > points)
    return ::testing::AssertionFailure() << "grid of " << patch.GetGridPointCount() << " points over " << points;
  if (patch.Triangles().GetLength() % 3)
    return ::testing::AssertionFailure() << "triangle array of " << patch.Triangles().GetLength();
  const uint32_t faces = patch.GetGridPointCount() + patch.GetTriangleCount();
  const struct {
    const char* name;
    uint32_t length;
  } perFace[] = {
      {"face normals", patch.FaceNormals().GetLength()},
      {"face maps", patch.FaceMaps().GetLength()},
      {"face shifters", patch.FaceShifters().GetLength()},
  };
  for (const auto& a : perFace)
    if (a.length != faces)
      return ::testing::AssertionFailure() << a.name << " hold " << a.length << " entries for " << faces << " faces";
  if (patch.Weights().GetLength() != points * patch.GetWeightLayerCount())
    return ::testing::AssertionFailure() << "weights " << patch.Weights().GetLength() << " for " << points
                                         << " points x " << patch.GetWeightLayerCount() << " layers";
  if (!patch.IsDegenerateSetValid()) return ::testing::AssertionFailure() << "degenerate set does not match the map";
  for (uint32_t p = 0; p < points; ++p) {
    const uint32_t entry = patch.GetDegenerateMap(p);
    if (!entry) continue;
    Patch::Group group;
    const uint32_t* members = patch.GetDegenerateGroup(&group, p);
    bool found = false;
    for (uint32_t i = 0; members && i < group.count; ++i) found |= members[i] == p;
    if (!found) return ::testing::AssertionFailure() << "point " << p << " maps to group " << entry - 1 << " but is no member";
  }
  const auto& edges = patch.SharpEdges();
  for (uint32_t i = 0; i < edges.GetLength(); ++i) {
    if (!(edges[i].iSmaller < edges[i].iLarger) || edges[i].iLarger >= points)
      return ::testing::AssertionFailure() << "sharp edge " << i << " (" << edges[i].iSmaller << ", "
                                           << edges[i].iLarger << ") out of order or range";
    if (i && !(edges[i - 1] < edges[i])) return ::testing::AssertionFailure() << "sharp edges not ascending at " << i;
  }
  for (uint32_t i = 0; i < patch.Triangles().GetLength(); ++i)
    if (patch.Triangles()[i] >= points)
      return ::testing::AssertionFailure() << "triangle corner " << i << " = " << patch.Triangles()[i];
  if (seams) {
    for (uint32_t s = 0; s < seams->GetLength(); ++s) {
      const auto* seam = seams->GetAt(s);
      if (!seam) continue;
      for (uint32_t i = 0; i < seam->GetCount(); ++i) {
        const auto& e = seam->Entries()[i];
        if (e.pPatch == &patch && e.iPoint >= points)
          return ::testing::AssertionFailure() << "seam " << s << " entry " << i << " = " << e.iPoint;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace meshedit_test
