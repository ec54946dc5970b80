// Welds of many point sets (s3d_point_welder.h).
#include "common/mirelglx/render/modifier/s3d_point_welder.h"

#include <algorithm>
#include <vector>

namespace MirelGL {

using Patch = S3DMeshEditor::Patch;
using PatchPoint = S3DMeshEditor::PatchPoint;
using Seam = S3DMeshEditor::Seam;

namespace {

// A point of no degenerate group: a seam holds it only by naming it, and it
// links to nothing of its patch.
bool Plain(const PatchPoint& p) {
  return p.pPatch && p.iPoint < p.pPatch->GetPointCount() && p.pPatch->GetDegenerateMap(p.iPoint) == 0;
}

}  // namespace

void S3DPointWelder::Rebuild() {
  m_seamOf.clear();
  const S3DMeshEditor::SeamList& seams = m_work.GetSeams();
  for (uint32_t s = 0; s < seams.GetLength(); ++s) {
    Seam* seam = const_cast<Seam*>(seams.GetAt(s));
    if (!seam) continue;
    for (uint32_t i = 0; i < seam->GetCount(); ++i) {
      auto [it, added] = m_seamOf.emplace(seam->Entries()[i], seam);
      if (!added && it->second != seam) it->second = nullptr;
    }
  }
  m_dirty = false;
}

void S3DPointWelder::Merge(const S3DMeshEditor::SeamList& seams) {
  S3DMeshEditor::SeamList& list = m_work.GetSeams();
  if (&seams == &list) return;
  for (uint32_t s = 0; s < seams.GetLength(); ++s) {
    const Seam* seam = seams.GetAt(s);
    if (!seam) continue;
    if (m_dirty) Rebuild();
    bool alone = true;
    for (uint32_t i = 0; i < seam->GetCount() && alone; ++i)
      alone = Plain(seam->Entries()[i]) && !m_seamOf.count(seam->Entries()[i]);
    if (alone) {
      auto* copy = new Seam(*seam);
      for (uint32_t i = 0; i < copy->GetCount(); ++i) m_seamOf[copy->Entries()[i]] = copy;
      list.Add(copy);
      continue;
    }
    S3DMeshEditor::SeamList one;
    one.Add(new Seam(*seam));
    list.MergeSeams(one);
    m_dirty = true;
  }
}

void S3DPointWelder::Weld(const S3DMeshEditor::PointSet& set) {
  // (One point is welded again with what it links to: the editor's weld.)
  bool plain = set.GetLength() > 1;
  // Points of degenerate groups go to ShrinkPoints before the map is built
  // again for them.
  for (uint32_t i = 0; i < set.GetLength() && plain; ++i) plain = Plain(set[i]);
  if (plain && m_dirty) Rebuild();
  if (plain && WeldHere(set)) return;
  m_work.ShrinkPoints(set, 0);
  m_dirty = true;
}

bool S3DPointWelder::WeldHere(const S3DMeshEditor::PointSet& set) {
  std::vector<Seam*> held;
  std::vector<PatchPoint> all;
  for (uint32_t i = 0; i < set.GetLength(); ++i) {
    const PatchPoint& p = set[i];
    if (!Plain(p)) return false;
    auto it = m_seamOf.find(p);
    if (it == m_seamOf.end()) {
      all.push_back(p);
      continue;
    }
    Seam* seam = it->second;
    if (!seam) return false;
    if (std::find(held.begin(), held.end(), seam) != held.end()) continue;
    held.push_back(seam);
    for (uint32_t k = 0; k < seam->GetCount(); ++k) {
      const PatchPoint& q = seam->Entries()[k];
      // A member another seam holds too would leave that seam as well.
      const auto other = m_seamOf.find(q);
      if (!Plain(q) || other == m_seamOf.end() || other->second != seam) return false;
      all.push_back(q);
    }
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  S3DMeshEditor::SeamList& seams = m_work.GetSeams();
  for (Seam* seam : held)
    for (uint32_t s = seams.GetLength(); s-- > 0;)
      if (seams.GetAt(s) == seam) {
        seams.RemoveAt(s);
        break;
      }
  for (const PatchPoint& p : all) m_seamOf.erase(p);
  // Points of one patch become one degenerate group; the first of each
  // patch goes into the seam.
  std::vector<PatchPoint> firsts;
  std::vector<uint32_t> run;
  for (size_t i = 0; i < all.size();) {
    Patch* patch = all[i].pPatch;
    run.clear();
    size_t j = i;
    for (; j < all.size() && all[j].pPatch == patch; ++j) run.push_back(all[j].iPoint);
    patch->SetFaceNormalsStale();
    if (run.size() > 1) patch->MakeDegenerateGroup(0, run.data(), static_cast<uint32_t>(run.size()));
    firsts.push_back(all[i]);
    i = j;
  }
  if (firsts.size() > 1) {
    auto* seam = new Seam(0);
    for (const PatchPoint& p : firsts) {
      seam->Add(p);
      m_seamOf[p] = seam;
    }
    seams.Add(seam);
  }
  m_work.SetModified();
  return true;
}

}  // namespace MirelGL
