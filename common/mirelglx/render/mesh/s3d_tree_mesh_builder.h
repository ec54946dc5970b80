// S3DTreeMeshBuilderController ("treee_mesh_builder", three e): a
// procedural tree of tapering ring segments (buffer 0) that bend at random
// and branch, with leaf cards where the growth stops (buffer 1). The
// properties are here; the growth is in s3d_tree_generation.cpp.
//
// Rules that hold throughout:
// - One seeded generator: x <- 251 x + 9685387 (mod 2^32), read as a
//   signed draw x 2^-31 or a unit draw (x >> 8) 2^-24; it is the system
//   layer's MCLRandomizer (NextSpread, NextFraction, NextSequence), its
//   seed word set from the property at each generation, so equal
//   properties always give the same tree.
// - The growth keeps its own stack on the heap (limb first, then the side
//   branches in index order), so its depth never depends on the thread's
//   stack; at most MeshLimits::kMaxTreeSegments - 1 segments are built.
// - Values from compositions are stored as given (declared ranges are for
//   editing); at generation a non-finite or non-positive root thickness,
//   and more ring divisions than MeshLimits::kMaxTrunkDivisions, generate
//   nothing, and a leaf cluster has at most MeshLimits::kMaxClusterLeaves leaves.
// - One generation writes at most MeshLimits::kMaxPrimitiveVertices vertices (one primitive's
//   cap) into each buffer: rings past it are not written (their segments
//   still make their draws, so the leaves do not depend on the rings); the
//   leaf cap keeps the leaves below it (2^20 leaves of at most 10).
#pragma once
#include <cstdint>

#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/mcl_randomizer.h"

namespace MirelGL {

class S3DTreeMeshBuilderController : public S3DMeshController {
  ZSL_DECLARE_CLASS(S3DTreeMeshBuilderController, S3DMeshController)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  static constexpr uint32_t kPropertyCount = 28;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  static const char16_t* const kLeafShapeNames[3];
  enum LeafShape : int32_t { leafPlane = 0, leafPyramid, leafBothPyramid };

  S3DTreeMeshBuilderController();
  ~S3DTreeMeshBuilderController() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

  void GenerateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                    uint32_t count) override;
  void UpdateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                  uint32_t count) override;

  // The seed word a random_seed gives.
  static uint32_t SeedState(int32_t seed);
  // Working state of the last generation.
  uint32_t GetRandomState() const { return m_random.GetSeed(); }
  uint32_t GetSegmentCount() const { return m_segmentCount; }

 private:
  struct Segment;
  bool Preconditions(S3DVertexBufferInterface* const* buffers, uint32_t count) const;
  void Grow(S3DVertexBufferInterface* trunk, S3DVertexBufferInterface* leaves);
  // turns: (cos, sin) of each of the trunk_div_count + 1 ring angles.
  void BuildRing(S3DVertexBufferInterface* vb, const S2DFloatVector* turns, const Segment& s,
                 const S3DFloatVector& top, float topRadius, float topV);
  void BuildLeaves(S3DVertexBufferInterface* vb, const S3DFloatMatrix& F, const S3DFloatVector& p, int64_t n);
  // True (and counted) when count more ring vertices stay within
  // MeshLimits::kMaxPrimitiveVertices.
  bool TakeRingVertices(uint32_t count);
  void EmitLeaf(S3DVertexBufferInterface* vb, int32_t shape, const S3DFloatMatrix& R, float s,
                const S3DFloatVector& p);

  int32_t m_randomSeed = 1;
  bool m_noBranchMesh = false;
  double m_rootThickness = 0.2, m_leafThickness = 0.02, m_segLength = 1.5, m_leafWidth = 1.0, m_leafHeight = 1.0,
         m_leafSizeRandom = 0.2;
  uint32_t m_leafBaseColor = 0x00808080u;
  double m_trunkVScale = 3.0, m_trunkShrink = 0.7, m_branchShrink = 0.4;
  int32_t m_rootTrunkLength = 2, m_trunkDivCount = 12, m_branchCount = 3, m_branchRandom = 2;
  double m_trunkAngle = 10.0, m_branchAngle = 60.0, m_branchAngleRandom = 20.0;
  int32_t m_leafShape = leafPlane, m_topLeafShape = leafPlane;
  double m_leafSwell = 1.0, m_topLeafAngle = 20.0;
  int32_t m_tipLeafCount = 4, m_topLeafCount = 2;
  double m_leafHangAngle = 0.0, m_leafAngleRandom = 30.0, m_leafFaceAngle = 30.0;
  // The generator (its seed word is the generation's random state).
  MirelCL::MCLRandomizer m_random{1};
  uint32_t m_segmentCount = 0;
  uint32_t m_leafCount = 0;
  uint64_t m_ringVertices = 0;
};

}  // namespace MirelGL
