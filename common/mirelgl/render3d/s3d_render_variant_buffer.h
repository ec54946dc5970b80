// S3DRenderVariantBuffer: a vertex buffer that draws the meshes of a render
// buffer (referred to, not owned; a source deleted first is let go of, and
// the buffer then draws nothing) with its own
// variant state and its own list of instances, which renderers draw
// instanced in multi-instancing mode.
#pragma once

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "system/s_critical_section.h"

namespace MirelGL {

class S3DRenderVariantBuffer : public S3DVertexBuffer {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // Takes variant (may be null: then every variant slot answers as for a
  // missing mesh).
  S3DRenderVariantBuffer(S3DRenderBuffer* source, S3DRenderBuffer::VariantBuffer* variant);
  ~S3DRenderVariantBuffer() override;

  S3DRenderBuffer::VariantBuffer* GetVariantBuffer() const { return m_pVariant; }
  // The render buffer whose meshes this buffer draws.
  S3DRenderBuffer* GetSourceBuffer() const {
    return m_pTarget && m_pTarget->IsKindOf(&S3DRenderBuffer::m_RuntimeClass) ? static_cast<S3DRenderBuffer*>(m_pTarget)
                                                                                : nullptr;
  }

  // The source's mesh ranges with this buffer as the variant source.
  int32_t RenderBufferTo(S3DRenderBufferInterface* target, uint32_t maskLow, uint32_t maskHigh, int32_t iFirst,
                         int32_t iEnd, int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance,
                         const S3DColor* pColorInstance) override;
  int32_t EnableMultiInstancingMode(bool flagEnable) override;
  bool IsMultiInstancingMode() override;
  uint32_t GetInstancingCount() override;
  // count, or 0 when first + count passes the instances.
  uint32_t GetInstancingEntries(S3DVertexVariantBuffer** variants, S4DFloatMatrix* matrices, S3DColor* colors,
                                uint32_t first, uint32_t count) override;
  int32_t ClearAllInstance() override;
  int32_t AddInstanceVariant(S3DVertexVariantBuffer* vvb, const S4DFloatMatrix& matrix,
                             const S3DColor& color) override;
  S3DVertexBufferInterface* GetRenderVertexBuffer() override;

  int32_t SetBoneMatrix(int32_t iMesh, uint32_t nCount, const S3DFloatMatrix* matrices,
                        const S3DFloatVector* positions) override;
  uint32_t GetBoneMatrix(int32_t iMesh, uint32_t nCount, S3DFloatMatrix* matrices,
                         S3DFloatVector* positions) override;
  int32_t SetMorphingApplication(int32_t iMesh, const int32_t* pTarget, const float* pApplication,
                                 uint32_t nTargetCount) override;
  int32_t GetMorphingApplication(int32_t iMesh, int32_t* pTarget, float* pApplication,
                                 int32_t iTargetIndex) override;
  int32_t EnableToRenderMesh(int32_t iFirst = 0, int32_t iEnd = -1, bool fEnable = true) override;
  bool IsEnabledToRenderMesh(int32_t iMesh) override;
  int32_t SetMaterialToRenderMesh(int32_t iMesh, S3DMaterial* material) override;
  S3DMaterial* GetMaterialToRenderMesh(int32_t iMesh) override;

 private:
  // Follows the source: when it is deleted first the buffer loses it and
  // draws nothing (every slot then answers as without an inner buffer).
  class SourceLink : public MSystem::SSyncReference {
   public:
    explicit SourceLink(S3DRenderVariantBuffer& owner) : m_owner(owner) {}
    void OnTargetDeleted() override { m_owner.m_pTarget = nullptr; }

   private:
    S3DRenderVariantBuffer& m_owner;
  };

  S3DRenderBuffer::VariantBuffer* m_pVariant;
  SourceLink m_sourceLink{*this};
  uint8_t m_fMultiInstancing = 0;
  MSystem::SArray<S4DFloatMatrix> m_instanceMatrices;
  MSystem::SArray<S3DColor> m_instanceColors;
  MSystem::SArray<S3DVertexVariantBuffer*> m_instanceVariants;
  MSystem::SCriticalSection m_instanceLock;
};

}  // namespace MirelGL
