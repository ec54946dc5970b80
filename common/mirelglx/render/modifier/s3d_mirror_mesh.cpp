// The mirror step (s3d_mirror_mesh.h).
#include "common/mirelglx/render/modifier/s3d_mirror_mesh.h"

#include <cmath>
#include <vector>

#include "common/mirelglx/render/modifier/s3d_modifier_math.h"
#include "common/mirelglx/render/modifier/s3d_point_welder.h"

namespace MirelGL {

namespace {

using Patch = S3DMeshEditor::Patch;

// An empty needle is found at 0 of any non-empty name, nowhere in an empty one.
size_t FindIn(const std::u16string& name, const std::u16string& needle) {
  if (name.empty()) return std::u16string::npos;
  return name.find(needle);
}

// No length test is needed: compare clamps the range to the end of s, so a shorter s simply
// compares unequal.
bool StartsWith(const std::u16string& s, const std::u16string& p) { return s.compare(0, p.size(), p) == 0; }
bool EndsWith(const std::u16string& s, const std::u16string& p) {
  // The size test must come first, as the unsigned subtraction would wrap for a shorter s and
  // compare would throw.
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

std::u16string LayerName(const S3DMeshEditor& editor, uint32_t i) {
  const char16_t* n = editor.GetWeightLayerName(i);
  return n ? std::u16string(n) : std::u16string();
}

}  // namespace

// The right name is tried before the left, so a name holding both has its right part replaced. A
// name with neither comes back unchanged, which Apply takes as having no counterpart. Under
// kMatchEnd, "arm右" becomes "arm左".
std::u16string S3DMirrorMesh::MirroredWeightName(const std::u16string& name) const {
  const std::u16string& r = rightName;
  const std::u16string& l = leftName;
  switch (nameRule) {
    case kMatchLead:
      if (StartsWith(name, r)) return l + name.substr(r.size());
      if (StartsWith(name, l)) return r + name.substr(l.size());
      return name;
    case kMatchEnd:
      if (EndsWith(name, r)) return name.substr(0, name.size() - r.size()) + l;
      if (EndsWith(name, l)) return name.substr(0, name.size() - l.size()) + r;
      return name;
    // Covers kInclusive and any unlisted value; only the first occurrence is replaced.
    default: {
      size_t p = FindIn(name, r);
      if (p != std::u16string::npos) return name.substr(0, p) + l + name.substr(p + r.size());
      p = FindIn(name, l);
      if (p != std::u16string::npos) return name.substr(0, p) + r + name.substr(p + l.size());
      return name;
    }
  }
}

// Must skip the same patches as Apply. A plain patch of 100 points and a flagged one of 30 give 2
// * 100 + 30 = 230.
uint64_t S3DMirrorMesh::CountOutputPoints(const S3DMeshEditor& work) {
  uint64_t points = 0;
  for (uint32_t k = 0; k < work.GetPatchCount(); ++k)
    if (const Patch* p = work.GetPatchAt(k))
      points += (p->GetFlags() & Patch::PATCH_NO_COLLIDER) ? p->GetPointCount() : 2 * uint64_t{p->GetPointCount()};
  return points;
}

void S3DMirrorMesh::Apply(S3DMeshEditor& work, const float* itemTransform) const {
  using namespace ModifierMath;
  // Reflection: M = diag(s), T = B - M B.
  const int a = axis == 1 ? 1 : axis == 2 ? 2 : 0;
  float s[3] = {1.0f, 1.0f, 1.0f};
  s[a] = -1.0f;
  float b[3], t[3];
  for (int i = 0; i < 3; ++i) {
    b[i] = static_cast<float>(basePosition[i]);
    // The offset is twice the base on the mirrored axis and 0 on the others. With x mirrored about
    // 3, t is 6 and a point at 5 lands on -5 + 6 = 1.
    t[i] = b[i] - s[i] * b[i];
  }

  // Weight layers named for one side get their counterpart.
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  if (mirrorWeight && itemTransform) {
    float w[16], wi[16];
    for (int i = 0; i < 16; ++i) w[i] = itemTransform[i];
    Invert4(wi, w);
    // Fixed before the loop, so layers appended below are not themselves given counterparts.
    const uint32_t n = work.GetWeightLayerCount();
    for (uint32_t i = 0; i < n; ++i) {
      const std::u16string own = LayerName(work, i);
      const std::u16string c = MirroredWeightName(own);
      if (c == own) continue;
      int32_t h = -1;
      // Searches up to the live count, so a counterpart created earlier in this loop is found
      // rather than created twice.
      for (uint32_t k = 0; k < work.GetWeightLayerCount(); ++k)
        if (LayerName(work, k) == c) {
          h = static_cast<int32_t>(k);
          break;
        }
      if (h >= 0) {
        // A pair is recorded only from its lower index; recorded from both ends, the weight swap
        // below would run twice and undo itself. Layers 2 and 5 give (2, 5) at i = 2 and nothing
        // at i = 5.
        if (static_cast<uint32_t>(h) > i && static_cast<uint32_t>(h) < n) pairs.emplace_back(i, uint32_t(h));
        continue;
      }
      const uint32_t index = work.GetWeightLayerCount();
      work.InsertWeightLayer(index, c.c_str());
      const S3DMeshEditor::WeightLayerInfo* from = work.GetWeightLayerInfo(i);
      S3DMeshEditor::WeightLayerInfo info;
      if (from) info = *from;
      // X = W G; [M L3 M | M t + T]; G' = W' X'.
      float x[16];
      Multiply4(x, w, info.m_matBind);
      float y[16] = {};
      for (int r = 0; r < 3; ++r) {
        // Only terms with exactly one index on the mirrored axis change sign. Reflecting on both
        // sides keeps the determinant, so a rotation stays a rotation.
        for (int k = 0; k < 3; ++k) y[4 * r + k] = s[r] * x[4 * r + k] * s[k];
        y[4 * r + 3] = s[r] * x[4 * r + 3] + t[r];
      }
      y[15] = 1.0f;
      Multiply4(info.m_matBind, wi, y);
      work.SetWeightLayerInfo(index, info);
      pairs.emplace_back(i, index);
    }
  }

  S3DMeshEditor::SeamList seams;
  // Works on a separate list, so the seams can be redirected to the copies while the editor keeps
  // its own until the merge at the end.
  seams.CopyFrom(work.GetSeams());
  const float gap = static_cast<float>(seamGap);
  // Copies are appended, so this bound keeps them from being mirrored again.
  const uint32_t p0 = work.GetPatchCount();
  S3DPointWelder welder(work);
  for (uint32_t k = 0; k < p0; ++k) {
    Patch* src = work.GetPatchAt(k);
    if (!src) continue;
    if (src->GetFlags() & Patch::PATCH_NO_COLLIDER) {
      seams.RemovePatchPoints(src, 0, src->GetPointCount());
      continue;
    }
    Patch* copy = new Patch(&work.GetSeams());
    copy->CopyFrom(*src);
    MSystem::SString name(src->GetName());
    name += u"_mirror";
    copy->SetName(name);
    copy->SetModified();
    work.InsertPatchAt(work.GetPatchCount(), copy);
    seams.ReplacePatch(src, copy);
    const uint32_t layers = copy->GetWeightLayerCount();
    const uint32_t points = src->GetPointCount();
    for (uint32_t j = 0; j < points; ++j) {
      float p[3], nn[3], pm[3], nm[3];
      for (int i = 0; i < 3; ++i) {
        // Both points are held in locals because the weld branch overwrites the source as well as
        // the copy.
        p[i] = src->GetPosition(j)[i];
        nn[i] = src->GetNormal(j)[i];
        pm[i] = s[i] * p[i] + t[i];
        // Normals are directions, so they take the reflection without the offset.
        nm[i] = s[i] * nn[i];
      }
      const float dx = pm[0] - p[0], dy = pm[1] - p[1], dz = pm[2] - p[2];
      // The gap is measured from point to image, twice the distance to the plane: a gap of 0.2
      // welds points up to 0.1 away from it.
      if (seamFlag && std::sqrt(dx * dx + dy * dy + dz * dz) <= gap) {
        float m[3], mn[3];
        for (int i = 0; i < 3; ++i) {
          // The midpoint lies on the plane: with base 0, 0.05 and its image -0.05 meet at 0.
          m[i] = (p[i] + pm[i]) / 2.0f;
          mn[i] = (nn[i] + nm[i]) / 2.0f;
        }
        Normalize3(mn);
        src->SetPosition(j, m);
        src->SetNormal(j, mn);
        copy->SetPosition(j, m);
        copy->SetNormal(j, mn);
        src->SetFaceNormalsStale();
        copy->SetFaceNormalsStale();
        S3DMeshEditor::PointSet weld;
        weld.Add(S3DMeshEditor::PatchPoint(src, j));
        weld.Add(S3DMeshEditor::PatchPoint(copy, j));
        weld.Sort();
        welder.Weld(weld);
      } else {
        copy->SetPosition(j, pm);
        copy->SetNormal(j, nm);
        copy->SetFaceNormalsStale();
      }
      if (mirrorWeight)
        for (const auto& [la, lb] : pairs) {
          // The pairs index the editor's layers, so any beyond this patch's own layer count are
          // passed over.
          if (la >= layers || lb >= layers) continue;
          // Both weights are read before either is written. A source point with 0.8 on la and 0 on
          // lb gives its copy 0 and 0.8; welded points are swapped too, and the source keeps its
          // weights.
          const float wa = copy->GetWeight(j, la), wb = copy->GetWeight(j, lb);
          copy->SetWeight(j, la, wb);
          copy->SetWeight(j, lb, wa);
        }
    }
    const uint32_t faces = copy->GetFaceCount();
    for (uint32_t f = 0; f < faces; ++f) {
      // The map is negated as a signed byte, so 1 is stored as 255 and 0 stays 0; the shifter has
      // its lowest bit flipped, so 2 becomes 3.
      copy->SetFaceMap(f, static_cast<uint8_t>(-static_cast<int8_t>(src->GetFaceMap(f))));
      copy->SetFaceShifter(f, static_cast<uint8_t>(src->GetFaceShifter(f) ^ 1u));
    }
    copy->SetAllChanged();
  }
  // One welder serves all patches and is flushed once, after the last copy is filled and before
  // the redirected seams are merged.
  welder.Flush();
  work.GetSeams().MergeSeams(seams);
  work.SetModified();
}

}  // namespace MirelGL
