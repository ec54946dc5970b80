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
// - The seam of each point comes from a map of the editor's seams, built
//   when first needed, kept up to date by the welds made here and built
//   again after a weld through ShrinkPoints or after Touched (seams changed
//   from outside).
// - ShrinkPoints and MergeSeams look each point up in the whole seam list;
//   welding every point of a mesh, or repeating a mesh's seams on a thousand
//   copies, through them alone took time in the square of the points.
#pragma once
#include <cstdint>
#include <unordered_map>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"

namespace MirelGL {

class S3DPointWelder {
 public:
  explicit S3DPointWelder(S3DMeshEditor& work) : m_work(work) {}
  // The editor's seams were changed by someone else.
  void Touched() { m_dirty = true; }
  // The editor's SeamList::MergeSeams(seams): a seam none of whose points
  // belongs to a degenerate group or to a seam of the editor is appended as
  // a copy here (MergeSeams finds nothing to merge it with); any other seam
  // goes through MergeSeams on its own, in turn.
  void Merge(const S3DMeshEditor::SeamList& seams);
  // Welds a sorted set of distinct points of the editor.
  void Weld(const S3DMeshEditor::PointSet& set);

 private:
  struct Hash {
    size_t operator()(const S3DMeshEditor::PatchPoint& p) const {
      const uint64_t h = reinterpret_cast<uintptr_t>(p.pPatch) * 0x9E3779B97F4A7C15ull ^ (uint64_t{p.iPoint} << 1);
      return static_cast<size_t>(h ^ (h >> 31));
    }
  };
  bool WeldHere(const S3DMeshEditor::PointSet& set);
  void Rebuild();

  S3DMeshEditor& m_work;
  // The seam holding each point; null for a point two seams hold.
  std::unordered_map<S3DMeshEditor::PatchPoint, S3DMeshEditor::Seam*, Hash> m_seamOf;
  bool m_dirty = true;
};

}  // namespace MirelGL
