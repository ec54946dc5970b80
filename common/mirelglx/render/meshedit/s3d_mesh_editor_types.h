// The mesh editor's shared value types and container instances.
//
// S3DMeshEditorTypes holds the nested names of the editor (Patch, Seam,
// PatchPoint, ...); the editor class derives from it, so every name reads
// S3DMeshEditor::Patch there, while the patches, seams and their sets need
// nothing of the editor itself. Value types are plain records, copied whole:
//
//   PatchPoint   {patch, point}            order: patch address, point
//   SelectPoint  {patch, point, weight}    order and equality ignore weight
//   PatchFace    {patch, face}             order: patch address, face
//   PointPair    {smaller, larger}         order: smaller, larger
//   PatchEdge    {smaller, larger, patch}  order: patch, smaller, larger
//   PatchLine    {direction, index, patch} order: patch, direction, index
//   EdgePoint    {smaller, larger, t}      t measured from the smaller end
//
// Patch addresses are compared as uintptr_t. Sets of these records are
// MSystem::SArraySet instances (system/s_array_set.h).
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_array_set.h"

namespace MirelGL {

struct S3DMeshEditorTypes {
  class Patch;
  class Seam;
  class SeamList;
  class DegenerateSet;
  class PatchRenderBuffer;
  class SeamEdgeMap;
  struct WeightLayerInfo;

  struct PatchPoint {
    Patch* pPatch = nullptr;
    uint32_t iPoint = 0;
    PatchPoint() = default;
    PatchPoint(Patch* patch, uint32_t point) : pPatch(patch), iPoint(point) {}
    bool operator==(const PatchPoint& o) const { return pPatch == o.pPatch && iPoint == o.iPoint; }
    bool operator<(const PatchPoint& o) const {
      if (pPatch != o.pPatch) return Address(pPatch) < Address(o.pPatch);
      return iPoint < o.iPoint;
    }
  };

  struct SelectPoint {
    Patch* pPatch = nullptr;
    uint32_t iPoint = 0;
    float weight = 0.0f;
    SelectPoint() = default;
    SelectPoint(Patch* patch, uint32_t point, float w) : pPatch(patch), iPoint(point), weight(w) {}
    SelectPoint(const PatchPoint& p, float w) : pPatch(p.pPatch), iPoint(p.iPoint), weight(w) {}
    bool operator==(const SelectPoint& o) const { return pPatch == o.pPatch && iPoint == o.iPoint; }
    bool operator<(const SelectPoint& o) const {
      if (pPatch != o.pPatch) return Address(pPatch) < Address(o.pPatch);
      return iPoint < o.iPoint;
    }
  };

  struct PatchFace {
    Patch* pPatch = nullptr;
    uint32_t iFace = 0;
    PatchFace() = default;
    PatchFace(Patch* patch, uint32_t face) : pPatch(patch), iFace(face) {}
    bool operator==(const PatchFace& o) const { return pPatch == o.pPatch && iFace == o.iFace; }
    bool operator<(const PatchFace& o) const {
      if (pPatch != o.pPatch) return Address(pPatch) < Address(o.pPatch);
      return iFace < o.iFace;
    }
  };

  struct PointPair {
    uint32_t iSmaller = 0;
    uint32_t iLarger = 0;
    PointPair() = default;
    PointPair(uint32_t a, uint32_t b) : iSmaller(a < b ? a : b), iLarger(a < b ? b : a) {}
    bool operator==(const PointPair& o) const = default;
    bool operator<(const PointPair& o) const {
      return iSmaller != o.iSmaller ? iSmaller < o.iSmaller : iLarger < o.iLarger;
    }
  };

  struct PatchEdge {
    uint32_t iSmaller = 0;
    uint32_t iLarger = 0;
    Patch* pPatch = nullptr;
    PatchEdge() = default;
    PatchEdge(Patch* patch, uint32_t a, uint32_t b)
        : iSmaller(a < b ? a : b), iLarger(a < b ? b : a), pPatch(patch) {}
    bool operator==(const PatchEdge& o) const = default;
    bool operator<(const PatchEdge& o) const {
      if (pPatch != o.pPatch) return Address(pPatch) < Address(o.pPatch);
      return iSmaller != o.iSmaller ? iSmaller < o.iSmaller : iLarger < o.iLarger;
    }
  };

  struct PatchLine {
    int32_t iDirection = 0;  // 0 a line, 1 a column
    uint32_t iIndex = 0;
    Patch* pPatch = nullptr;
    PatchLine() = default;
    PatchLine(Patch* patch, int32_t direction, uint32_t index)
        : iDirection(direction), iIndex(index), pPatch(patch) {}
    bool operator==(const PatchLine& o) const = default;
    bool operator<(const PatchLine& o) const {
      if (pPatch != o.pPatch) return Address(pPatch) < Address(o.pPatch);
      return iDirection != o.iDirection ? iDirection < o.iDirection : iIndex < o.iIndex;
    }
  };

  struct EdgePoint {
    uint32_t iSmaller = 0;
    uint32_t iLarger = 0;
    float t = 0.0f;
    EdgePoint() = default;
    // t runs from a; stored from the smaller end, so swapped ends turn it over.
    EdgePoint(uint32_t a, uint32_t b, float at)
        : iSmaller(a < b ? a : b), iLarger(a < b ? b : a), t(a < b ? at : 1.0f - at) {}
  };

  // The build options of Update, the buffer output and subdivision (64
  // bytes, a member of the editor object).
  struct BuildOptions {
    static constexpr uint32_t BUILD_EDGE_METHOD_MASK = 0x3;
    static constexpr uint32_t BUILD_EDGE_BY_ANGLE = 0x4;
    static constexpr uint32_t BUILD_PRIMITIVE_SET = 0x10;
    static constexpr uint32_t BUILD_UNIQUE_EDGES = 0x20;
    uint32_t m_flags = 5;
    float m_edgeAngle = 30.0f;
    uint32_t m_divColumns = 1;
    uint32_t m_divLines = 1;
    uint32_t m_divMethod = 1;
    uint32_t m_primitive = 0;
    uint8_t m_reserved[40] = {};
  };

  // A new point of a subdivided patch that lies on a source edge found in
  // the seam-edge map: t measured from the smaller source point.
  struct SplitRecord {
    uint32_t iSmaller;
    uint32_t iLarger;
    float t;
    uint32_t iPoint;
  };

  struct Vector3 {
    float x, y, z;
  };
  struct TexCoord {
    float u, v;
  };

  static uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

  using PointSet = MSystem::SArraySet<PatchPoint>;
  using SelectSet = MSystem::SArraySet<SelectPoint>;
  using FaceSet = MSystem::SArraySet<PatchFace>;
  using EdgeSet = MSystem::SArraySet<PatchEdge>;
  using LineSet = MSystem::SArraySet<PatchLine>;
  using PointPairSet = MSystem::SArraySet<PointPair>;
};
static_assert(sizeof(S3DMeshEditorTypes::BuildOptions) == 64, "the options record keeps its size");
static_assert(sizeof(S3DMeshEditorTypes::SplitRecord) == 16, "split records are 16 bytes");

}  // namespace MirelGL
