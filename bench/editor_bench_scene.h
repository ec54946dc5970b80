// The mesh editor the rebuild and subdivision benchmarks share: 16 patches
// of 64 x 64 points tiling a wavy 4 x 4 sheet, the shared borders welded by
// seams (one seam per place, corners joining four patches), and the same
// quads as plain arrays for the peers.
#pragma once
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "system/s_system.h"

namespace editor_bench {

constexpr uint32_t kTiles = 4, kPoints = 64;

inline void EnsureSystem() {
  static const bool up = (MSystem::Initialize(), true);
  (void)up;
}

inline void Place(uint32_t gx, uint32_t gy, float out[3]) {
  const float x = float(gx) / 16.0f, y = float(gy) / 16.0f;
  out[0] = x, out[1] = y, out[2] = 0.25f * std::sin(x) * std::cos(y);
}

// The editor; quads and positions of the same surface for the peers (per
// patch vertices, as the editor holds them).
struct Scene {
  MirelGL::S3DMeshEditor editor;
  std::vector<float> positions, uvs;  // 3 and 2 per vertex
  std::vector<int> quads;             // 4 per face, c,l / c1,l / c1,l1 / c,l1 (counter-clockwise)

  Scene() {
    EnsureSystem();
    using PatchPoint = MirelGL::S3DMeshEditor::PatchPoint;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<PatchPoint>> places;
    for (uint32_t ty = 0; ty < kTiles; ++ty)
      for (uint32_t tx = 0; tx < kTiles; ++tx) {
        MirelGL::S3DMeshEditor::Patch* patch = editor.CreatePatch();
        patch->SetSize(kPoints, kPoints);
        const int base = int(positions.size() / 3);
        for (uint32_t l = 0; l < kPoints; ++l)
          for (uint32_t c = 0; c < kPoints; ++c) {
            const uint32_t gx = tx * (kPoints - 1) + c, gy = ty * (kPoints - 1) + l;
            float p[3];
            Place(gx, gy, p);
            const float uv[2] = {float(c) / (kPoints - 1), float(l) / (kPoints - 1)};
            patch->SetPosition(c, l, p);
            patch->SetUV(patch->IndexOf(c, l), uv);
            positions.insert(positions.end(), p, p + 3);
            uvs.insert(uvs.end(), uv, uv + 2);
            if (c == 0 || l == 0 || c == kPoints - 1 || l == kPoints - 1)
              places[{gx, gy}].push_back(PatchPoint(patch, patch->IndexOf(c, l)));
          }
        for (uint32_t l = 0; l + 1 < kPoints; ++l)
          for (uint32_t c = 0; c + 1 < kPoints; ++c) {
            const int a = base + int(c + l * kPoints);
            const int q[4] = {a, a + 1, a + 1 + int(kPoints), a + int(kPoints)};
            quads.insert(quads.end(), q, q + 4);
          }
        editor.AddPatch(patch);
      }
    for (auto& [place, points] : places)
      if (points.size() > 1) editor.GetSeams().AddSeam(0, points.data(), uint32_t(points.size()));
  }
  uint32_t VertexCount() const { return uint32_t(positions.size() / 3); }
  uint32_t FaceCount() const { return uint32_t(quads.size() / 4); }
};

}  // namespace editor_bench
