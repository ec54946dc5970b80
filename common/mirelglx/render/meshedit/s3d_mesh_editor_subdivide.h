// The working data of a subdivision: per source patch, the seam-edge map
// from a grid edge (smaller, larger point) to the edges of other patches it
// is welded to, with the OR of the seam flags of its points.
//
// Each corresponding edge is kept in `edges` (sorted by patch, smaller,
// larger); the ones that run the other way along the weld (the smaller end
// of this edge welded to the larger end of that one) are also in
// `reversed`, so that a split point at t here matches 1 - t there.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_containers.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_types.h"

namespace MirelGL {

struct S3DMeshEditorSeamEdge {
  S3DMeshEditorTypes::EdgeSet edges;
  S3DMeshEditorTypes::EdgeSet reversed;
  uint32_t flags = 0;
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

class S3DMeshEditorTypes::SeamEdgeMap {
 public:
  using Entry = S3DMeshEditorSeamEdge;
  SeamEdgeMap() = default;
  SeamEdgeMap(const SeamEdgeMap&) = delete;
  SeamEdgeMap& operator=(const SeamEdgeMap&) = delete;
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  Entry* Find(uint32_t a, uint32_t b) const {
    Entry* const* e = const_cast<Map&>(m_map).Find(PointPair(a, b));
    return e ? *e : nullptr;
  }
  bool Contains(uint32_t a, uint32_t b) const { return Find(a, b) != nullptr; }
  // The entry of the edge, made on first use.
  Entry* Get(uint32_t a, uint32_t b);
  // Every corresponding edge's patch through the table (old -> new); an
  // edge whose patch is not in it keeps its patch. Lists sorted again.
  void RemapPatches(const meshedit::SAddressMap<Patch*, Patch*>& table);
  uint32_t GetCount() const { return m_map.GetCount(); }

 private:
  using Map = meshedit::SAddressMap<PointPair, Entry*, true>;
  Map m_map;
};

}  // namespace MirelGL
