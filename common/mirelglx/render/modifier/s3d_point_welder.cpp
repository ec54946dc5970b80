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
  // The tests run in this order because the degenerate map may only be asked about an index inside
  // the patch. A null patch or a stale index counts as not plain, which sends its set to
  // ShrinkPoints.
  return p.pPatch && p.iPoint < p.pPatch->GetPointCount() && p.pPatch->GetDegenerateMap(p.iPoint) == 0;
}

}  // namespace

// Callers keep the returned index, not a reference, since a later emplace_back can move the
// groups. An index stays valid until Rebuild, because a group emptied by a weld keeps its slot and
// is only marked not live.
uint32_t S3DPointWelder::NewGroup(uint32_t flags) {
  m_groups.emplace_back();
  m_groups.back().flags = flags;
  m_groups.back().stamp = m_nextStamp++;
  return static_cast<uint32_t>(m_groups.size() - 1);
}

void S3DPointWelder::Take(Group& group) {
  if (group.listed) m_taken.insert(group.listed);
  group.listed = nullptr;
}

// Flush comes first because clearing the groups would lose welds that are not in the list yet.
// m_nextStamp runs on, so stamps do not repeat.
void S3DPointWelder::Rebuild() {
  Flush();
  m_groups.clear();
  m_groupOf.clear();
  m_members.clear();
  m_taken.clear();
  const S3DMeshEditor::SeamList& seams = m_work.GetSeams();
  for (uint32_t s = 0; s < seams.GetLength(); ++s) {
    Seam* seam = seams.GetAt(s);
    if (!seam) continue;
    const uint32_t g = NewGroup(seam->GetFlags());
    Group& group = m_groups[g];
    group.listed = seam;
    for (uint32_t i = 0; i < seam->GetCount(); ++i) {
      const PatchPoint& p = seam->Entries()[i];
      group.points.push_back(p);
      auto [it, added] = m_groupOf.emplace(p, g);
      // With seam 0 holding A and B and seam 1 holding B and C, B is first mapped to 0 and then
      // becomes kTwoSeams. A point repeated inside one seam keeps its group but fails the insert
      // below.
      if (!added && it->second != g) it->second = kTwoSeams;
      if (!m_members.insert(Member{g, p.pPatch}).second) group.distinct = false;
    }
  }
  // This needs a pass of its own: in the example above, seam 0 was read before B was known to be
  // shared, and both groups have to be blocked.
  for (Group& group : m_groups)
    for (const PatchPoint& p : group.points)
      if (!Plain(p) || m_groupOf[p] == kTwoSeams) {
        group.blocked = true;
        break;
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
      alone = Plain(seam->Entries()[i]) && !m_groupOf.count(seam->Entries()[i]);
    if (alone) {
      // The copy keeps the seam's flags, and sorted stays false so that Flush keeps the entry
      // order. Mapping the points at once lets the next seam of the same list be found as touching
      // this one.
      const uint32_t g = NewGroup(seam->GetFlags());
      Group& group = m_groups[g];
      for (uint32_t i = 0; i < seam->GetCount(); ++i) {
        const PatchPoint& p = seam->Entries()[i];
        group.points.push_back(p);
        m_groupOf[p] = g;
        if (!m_members.insert(Member{g, p.pPatch}).second) group.distinct = false;
      }
      m_pending = true;
      continue;
    }
    Flush();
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
  // WeldHere returns false only before it changes anything, so the fallback starts from the same
  // state. Flush then puts pending seams where ShrinkPoints can see them.
  if (plain && WeldHere(set)) return;
  Flush();
  m_work.ShrinkPoints(set, 0);
  m_dirty = true;
}

bool S3DPointWelder::WeldHere(const S3DMeshEditor::PointSet& set) {
  std::vector<uint32_t> held;
  std::vector<PatchPoint> fresh;
  for (uint32_t i = 0; i < set.GetLength(); ++i) {
    const PatchPoint& p = set[i];
    if (!Plain(p)) return false;
    auto it = m_groupOf.find(p);
    if (it == m_groupOf.end()) {
      fresh.push_back(p);
      continue;
    }
    const uint32_t g = it->second;
    if (g == kTwoSeams || m_groups[g].blocked) return false;
    if (std::find(held.begin(), held.end(), g) == held.end()) held.push_back(g);
  }
  // The largest group takes the others' points when every patch has one
  // point in the weld; otherwise the points are gathered and sorted.
  bool distinct = true;
  uint32_t target = 0;
  size_t most = 0;
  for (uint32_t g : held) {
    distinct = distinct && m_groups[g].distinct;
    if (m_groups[g].points.size() >= most) {
      most = m_groups[g].points.size();
      target = g;
    }
  }
  if (distinct) {
    std::unordered_set<const Patch*> seen;
    // A point may move only if its patch has no point in the target and none among the points
    // already passed. If the target covers patches A and B, one point of C passes and a second one
    // makes distinct false. With no held group, target 0 is not a real choice and is not looked
    // up.
    auto moves = [&](const PatchPoint& p) {
      return seen.insert(p.pPatch).second && !(!held.empty() && m_members.count(Member{target, p.pPatch}));
    };
    for (size_t i = 0; i < fresh.size() && distinct; ++i) distinct = moves(fresh[i]);
    for (size_t k = 0; k < held.size() && distinct; ++k)
      if (held[k] != target)
        for (size_t i = 0; i < m_groups[held[k]].points.size() && distinct; ++i)
          distinct = moves(m_groups[held[k]].points[i]);
  }
  if (!distinct) {
    WeldGathered(held, fresh);
    return true;
  }
  if (held.empty()) {
    target = NewGroup(0);
  } else if (!m_groups[target].sorted) {
    // A seam no weld made yet: its points' normals go stale as they join.
    Take(m_groups[target]);
    for (const PatchPoint& p : m_groups[target].points) p.pPatch->SetFaceNormalsStale();
  } else {
    Take(m_groups[target]);
  }
  auto join = [&](const PatchPoint& p) {
    m_groupOf[p] = target;
    m_members.insert(Member{target, p.pPatch});
    p.pPatch->SetFaceNormalsStale();
    m_groups[target].points.push_back(p);
  };
  for (uint32_t g : held) {
    if (g == target) continue;
    Group& from = m_groups[g];
    Take(from);
    for (const PatchPoint& p : from.points) {
      m_members.erase(Member{g, p.pPatch});
      join(p);
    }
    std::vector<PatchPoint>().swap(from.points);
    from.live = false;
  }
  for (const PatchPoint& p : fresh) join(p);
  Group& group = m_groups[target];
  group.flags = 0;
  // The new stamp moves the group to the end: groups stamped 4 and 7 and welded at stamp 9 are
  // appended after one stamped 8. Sorting the points waits for Flush, so a run of welds pays for
  // it once.
  group.stamp = m_nextStamp++;
  group.sorted = true;
  m_work.SetModified();
  m_pending = true;
  return true;
}

void S3DPointWelder::WeldGathered(const std::vector<uint32_t>& held, const std::vector<PatchPoint>& fresh) {
  std::vector<PatchPoint> all(fresh);
  for (uint32_t g : held) {
    Group& from = m_groups[g];
    Take(from);
    for (const PatchPoint& p : from.points) {
      all.push_back(p);
      m_members.erase(Member{g, p.pPatch});
    }
    std::vector<PatchPoint>().swap(from.points);
    from.live = false;
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (const PatchPoint& p : all) m_groupOf.erase(p);
  // Points of one patch become one degenerate group; the first of each
  // patch goes into the seam.
  std::vector<PatchPoint> firsts;
  std::vector<uint32_t> run;
  bool grouped = false;
  // Sorting has put the points of a patch side by side: A1, A4, B2 gives A the group {1, 4} and
  // leaves A1 and B2 as firsts. A1 and A4 alone leave one first, and no seam is made.
  for (size_t i = 0; i < all.size();) {
    Patch* patch = all[i].pPatch;
    run.clear();
    size_t j = i;
    for (; j < all.size() && all[j].pPatch == patch; ++j) run.push_back(all[j].iPoint);
    patch->SetFaceNormalsStale();
    if (run.size() > 1) {
      patch->MakeDegenerateGroup(0, run.data(), static_cast<uint32_t>(run.size()));
      grouped = true;
    }
    firsts.push_back(all[i]);
    i = j;
  }
  if (firsts.size() > 1) {
    const uint32_t g = NewGroup(0);
    Group& group = m_groups[g];
    group.sorted = true;
    // A first point whose patch got a group is no longer plain, so later welds touching this seam
    // go to the editor. If only a repeated point was dropped, no group was made and the seam stays
    // open to welds here.
    group.blocked = grouped;
    for (const PatchPoint& p : firsts) {
      group.points.push_back(p);
      m_groupOf[p] = g;
      m_members.insert(Member{g, p.pPatch});
    }
  }
  m_work.SetModified();
  m_pending = true;
}

void S3DPointWelder::Flush() {
  if (!m_pending) return;
  m_pending = false;
  S3DMeshEditor::SeamList& list = m_work.GetSeams();
  if (!m_taken.empty()) {
    std::vector<uint32_t> slots;
    for (uint32_t s = 0; s < list.GetLength(); ++s)
      if (m_taken.count(list.GetAt(s))) slots.push_back(s);
    list.RemoveSlots(slots.data(), static_cast<uint32_t>(slots.size()));
    m_taken.clear();
  }
  std::vector<uint32_t> made;
  for (uint32_t g = 0; g < m_groups.size(); ++g)
    if (m_groups[g].live && !m_groups[g].listed) made.push_back(g);
  std::sort(made.begin(), made.end(), [&](uint32_t l, uint32_t r) { return m_groups[l].stamp < m_groups[r].stamp; });
  for (uint32_t g : made) {
    Group& group = m_groups[g];
    if (group.sorted) std::sort(group.points.begin(), group.points.end());
    auto* seam = new Seam(group.flags);
    if (!seam) {
      m_dirty = true;  // the map names a seam the list lacks
      continue;
    }
    for (const PatchPoint& p : group.points) seam->Add(p);
    list.Add(seam);
    // From here on the group stands for a listed seam: the next Flush skips it, and a later weld
    // can take the seam out again.
    group.listed = seam;
  }
}

}  // namespace MirelGL
