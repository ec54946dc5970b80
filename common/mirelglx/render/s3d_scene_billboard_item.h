// S3DScene::BillboardItem: camera-facing image quads that share one image
// and one parameter record, kept as parallel arrays.
//
// The positions' length is the billboard count. Frames follow it; the
// optional arrays (pairs, scales A, vectors, scales B) are used only while
// at least that long, and are then handed to the mesh shaper as they are.
//
// Saved form (little-endian): the item part (128), the image's name, the
// 28-byte parameter record with its image word written 0, shading words A
// and B, then each array as a 32-bit count and its elements (positions 16
// bytes, frames 4, pairs 8, scales A 4, vectors 16, scales B 4). Reading
// takes and checks the whole body first: a short read, a count that the
// bytes left cannot hold or a draw layer outside 0..21 gives 1 with
// nothing changed.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_array.h"

namespace MirelGL {

class S3DScene::BillboardItem : public S3DScene::Item {
  ZSL_DECLARE_CLASS(BillboardItem, Item)
 public:
  using Item::operator new;
  using Item::operator delete;
  using Parameters = S3DMeshShaper::BillboardDescription;
  static constexpr uint32_t kSavedParameterBytes = 28;

  BillboardItem();
  BillboardItem(const BillboardItem&) = delete;
  BillboardItem& operator=(const BillboardItem&) = delete;
  ~BillboardItem() override;

  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  // Hands the image to the device of context.
  void OnPrepareToRender(intptr_t context, intptr_t reserved) override;
  void Draw(S3DScene* scene, S3DRenderContextInterface* context, int32_t flagsA, int32_t flagsB) override;

  // One billboard at the origin.
  void SetSingleBillboard(MGLImageObject* image, uint32_t frame, uint32_t shadingA, uint32_t shadingB,
                          double centreX, double centreY, double zoomX, double zoomY, double angle, double zBias);
  void SetBillboards(const Parameters& parameters, uint32_t shadingA, uint32_t shadingB, uint32_t count,
                     const S4DFloatVector* positions, const uint32_t* frames, const S3DColor* pairs,
                     const float* scalesA, const S4DFloatVector* vectors, const float* scalesB);
  void AppendBillboards(uint32_t count, const S4DFloatVector* positions, const uint32_t* frames,
                        const S3DColor* pairs, const float* scalesA, const S4DFloatVector* vectors,
                        const float* scalesB);

  const Parameters& GetParameters() const { return m_parameters; }
  uint32_t GetShadingA() const { return m_nShadingA; }
  uint32_t GetShadingB() const { return m_nShadingB; }
  uint32_t GetBillboardCount() const { return m_positions.GetLength(); }
  const MSystem::SArray<S4DFloatVector>& GetPositions() const { return m_positions; }
  const MSystem::SArray<uint32_t>& GetFrames() const { return m_frames; }
  const MSystem::SArray<S3DColor>& GetPairs() const { return m_pairs; }
  const MSystem::SArray<float>& GetScalesA() const { return m_scalesA; }
  const MSystem::SArray<S4DFloatVector>& GetVectors() const { return m_vectors; }
  const MSystem::SArray<float>& GetScalesB() const { return m_scalesB; }
  S3DMeshShaper& GetShaper() { return m_shaper; }

  static constexpr S3DColor kDefaultPair{0xFFFFFFFFu, 0};
  static constexpr float kDefaultScale = 1.0f;
  static constexpr S4DFloatVector kDefaultVector{0.0f, 0.0f, 1.0f, 0.0f};

 protected:
  void ClearArrays();

  S3DMeshShaper m_shaper;
  Parameters m_parameters{nullptr, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  uint32_t m_nShadingA = 0;
  uint32_t m_nShadingB = 0;
  MSystem::SArray<S4DFloatVector> m_positions;
  MSystem::SArray<uint32_t> m_frames;
  MSystem::SArray<S3DColor> m_pairs;
  MSystem::SArray<float> m_scalesA;
  MSystem::SArray<S4DFloatVector> m_vectors;
  MSystem::SArray<float> m_scalesB;
};

}  // namespace MirelGL
