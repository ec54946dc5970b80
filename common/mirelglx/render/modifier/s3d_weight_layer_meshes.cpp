// The normal and displacement steps (s3d_weight_layer_meshes.h).
#include "common/mirelglx/render/modifier/s3d_weight_layer_meshes.h"

#include <algorithm>

namespace MirelGL {

namespace {

using Patch = S3DMeshEditor::Patch;

// The pair of patch j, or null when it is to be left alone.
Patch* PairAt(S3DMeshEditor& work, const S3DMeshEditor& source, uint32_t j, const Patch** a) {
  *a = source.GetPatchAt(j);
  // The caller's a is set before any check, so it may be null when the result is null; callers
  // test the result before they use a.
  Patch* b = work.GetPatchAt(j);
  if (!*a || !b || ((*a)->GetFlags() & Patch::PATCH_NO_COLLIDER)) return nullptr;
  // Equal point counts let the callers use one index k both for the weights of the source patch
  // and for the points of the working patch.
  return (*a)->GetPointCount() == b->GetPointCount() ? b : nullptr;
}

}  // namespace

int32_t S3DChooseWeightLayer(const S3DMeshEditor& source, const std::u16string& name) {
  const uint32_t layers = source.GetWeightLayerCount();
  if (layers == 0) return -1;
  for (uint32_t i = 0; i < layers; ++i) {
    const char16_t* n = source.GetWeightLayerName(i);
    // A layer without a name compares as empty text, so an empty search text picks the first
    // unnamed layer before the fallback to layer 0 applies.
    if ((n ? std::u16string(n) : std::u16string()) == name) return static_cast<int32_t>(i);
  }
  return 0;
}

bool S3DNormalMesh::Apply(S3DMeshEditor& work, const S3DMeshEditor& source) const {
  const int32_t layer = S3DChooseWeightLayer(source, layerName);
  if (layer < 0) return false;
  const float target[3] = {static_cast<float>(normal[0]), static_cast<float>(normal[1]),
                           static_cast<float>(normal[2])};
  const float c = static_cast<float>(coverage);
  const uint32_t count = std::min(work.GetPatchCount(), source.GetPatchCount());
  for (uint32_t j = 0; j < count; ++j) {
    const Patch* a = nullptr;
    Patch* b = PairAt(work, source, j, &a);
    if (!b) continue;
    // The blend below starts from the normals these updates leave on the working patch, so they
    // run before the first GetNormal.
    b->UpdateVertexNormals();
    b->UpdateBorderPoints();
    b->SetTriangleMeshFlag();
    for (uint32_t k = 0; k < b->GetPointCount(); ++k) {
      // With coverage 2, a weight of 0.3 gives 0.6, and a weight of 0.75 gives 1.5, held to 1,
      // which puts the target in place of the normal. A negative product gives 0 and keeps the
      // normal.
      const float g = std::clamp(c * a->GetWeight(k, static_cast<uint32_t>(layer)), 0.0f, 1.0f);
      const float* n = b->GetNormal(k);
      float out[3];
      for (int i = 0; i < 3; ++i)
        out[i] = n[i] + static_cast<float>(static_cast<double>(target[i] - n[i]) * static_cast<double>(g));
      b->SetNormal(k, out);
    }
    b->SetModified();
  }
  // Reached even when each pair was skipped: true tells that a layer was found, not that a point
  // changed.
  work.SetModified();
  return true;
}

bool S3DDisplacementMesh::Apply(S3DMeshEditor& work, const S3DMeshEditor& source) const {
  const int32_t layer = S3DChooseWeightLayer(source, layerName);
  if (layer < 0) return false;
  const float base = static_cast<float>(baseWeight);
  const float s = static_cast<float>(scale);
  const uint32_t count = std::min(work.GetPatchCount(), source.GetPatchCount());
  for (uint32_t j = 0; j < count; ++j) {
    const Patch* a = nullptr;
    Patch* b = PairAt(work, source, j, &a);
    if (!b) continue;
    b->UpdateVertexNormals();
    b->UpdateBorderPoints();
    for (uint32_t k = 0; k < b->GetPointCount(); ++k) {
      // With base 0.5 and scale 4, a weight of 0.75 moves the point 1 normal length outward and a
      // weight of 0.25 moves it 1 inward; a weight equal to the base leaves it in place.
      const double t =
          static_cast<double>(a->GetWeight(k, static_cast<uint32_t>(layer)) - base) * static_cast<double>(s);
      const float* n = b->GetNormal(k);
      const float* p = b->GetPosition(k);
      float out[3];
      for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(n[i] * t) + p[i];
      b->SetPosition(k, out);
    }
    // The points have moved, so face normals taken from the old positions no longer fit. The
    // normal step needs no such mark because it leaves positions alone.
    b->SetFaceNormalsStale();
  }
  work.SetModified();
  return true;
}

}  // namespace MirelGL
