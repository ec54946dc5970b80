// Welds for the mirror and array modifiers: many point sets welded one after
// another exactly as S3DMeshEditor::ShrinkPoints(set, 0) would weld them,
// without its search of the whole seam list for every point.
//
// Rules that hold throughout:
// - A set is welded here when its points and every point of the seams that
//   hold them belong to no degenerate group and lie in at most one seam:
//   those seams are removed, the points of each patch become one degenerate
//   group (flags 0), face normals go stale and one seam (flags 0) of the
//   first point of each patch, in sorted order, is appended, which is what
//   ShrinkPoints does for such a set. Any other set goes to ShrinkPoints.
// - The seams made here are kept by the welder as groups of points and put
//   into the editor's list by Flush (and by the destructor): seams taken by
//   a weld leave the list in one pass, then the groups made since the last
//   flush are appended in the order their last weld or merge made them,
//   which is the list the welds one by one would leave. A group welded to
//   another moves its points into the larger one, so a seam repeated on a
//   thousand copies costs each point a logarithmic number of moves and
//   enters the list's index once, not once a copy.
// - The group of each point comes from a map of the editor's seams, built
//   when first needed and kept up to date by the welds made here; it is
//   built again after a weld through ShrinkPoints or a merge through
//   MergeSeams (the welder flushes first) and after Touched.
// - Between welds the editor's seam list may lag behind: the owner calls
//   Flush before reading or changing it, and Touched after changing it.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"

namespace MirelGL {

class S3DPointWelder {
 public:
  explicit S3DPointWelder(S3DMeshEditor& work) : m_work(work) {}
  ~S3DPointWelder() { Flush(); }
  S3DPointWelder(const S3DPointWelder&) = delete;
  S3DPointWelder& operator=(const S3DPointWelder&) = delete;
  // The editor's seams were changed by someone else (after a Flush).
  void Touched() { m_dirty = true; }
  // The editor's SeamList::MergeSeams(seams): a seam none of whose points
  // belongs to a degenerate group or to a seam of the editor is appended as
  // a copy here (MergeSeams finds nothing to merge it with); any other seam
  // goes through MergeSeams on its own, in turn.
  void Merge(const S3DMeshEditor::SeamList& seams);
  // Welds a sorted set of distinct points of the editor.
  void Weld(const S3DMeshEditor::PointSet& set);
  // Puts the welds made so far into the editor's seam list.
  void Flush();

 private:
  using PatchPoint = S3DMeshEditor::PatchPoint;
  struct Hash {
    size_t operator()(const PatchPoint& p) const {
      const uint64_t h = reinterpret_cast<uintptr_t>(p.pPatch) * 0x9E3779B97F4A7C15ull ^ (uint64_t{p.iPoint} << 1);
      return static_cast<size_t>(h ^ (h >> 31));
    }
  };
  // A group and a patch it has a point of.
  struct Member {
    uint32_t group;
    const S3DMeshEditor::Patch* patch;
    bool operator==(const Member& o) const { return group == o.group && patch == o.patch; }
  };
  struct MemberHash {
    size_t operator()(const Member& m) const {
      const uint64_t h = reinterpret_cast<uintptr_t>(m.patch) * 0x9E3779B97F4A7C15ull ^ (uint64_t{m.group} << 3);
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  // The points of one seam, listed or still to be put into the list.
  struct Group {
    std::vector<PatchPoint> points;
    // The editor's seam it stands for; null once a weld or a merge made it.
    S3DMeshEditor::Seam* listed = nullptr;
    uint64_t stamp = 0;  // the order of appending, for groups not listed
    uint32_t flags = 0;
    bool live = true;
    // A point in a degenerate group or in two seams: welds go to the editor.
    bool blocked = false;
    // Points of distinct patches, none twice: welds move points.
    bool distinct = true;
    // Made by a weld: the seam's entries are the points in sorted order.
    bool sorted = false;
  };
  bool WeldHere(const S3DMeshEditor::PointSet& set);
  // The set's welds where points repeat a patch: degenerate groups made.
  void WeldGathered(const std::vector<uint32_t>& held, const std::vector<PatchPoint>& fresh);
  uint32_t NewGroup(uint32_t flags);
  void Take(Group& group);
  void Rebuild();

  S3DMeshEditor& m_work;
  std::vector<Group> m_groups;
  // The group of each point; kTwoSeams for a point two seams hold.
  static constexpr uint32_t kTwoSeams = UINT32_MAX;
  std::unordered_map<PatchPoint, uint32_t, Hash> m_groupOf;
  std::unordered_set<Member, MemberHash> m_members;
  // Listed seams that welds took, to leave the list at the next flush.
  std::unordered_set<const S3DMeshEditor::Seam*> m_taken;
  uint64_t m_nextStamp = 0;
  bool m_pending = false;
  bool m_dirty = true;
};

}  // namespace MirelGL
