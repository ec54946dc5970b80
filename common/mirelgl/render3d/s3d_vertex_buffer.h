// S3DVertexBuffer: the vertex buffer scripts and models hold. It stores
// nothing itself: every slot goes to its inner buffer (the buffer that keeps
// the data, an S3DRenderVertexBuffer by default), the variant slots to the
// inner buffer's variant sub-object, except:
//   AddVertexBuffer      the added buffer is replaced by its inner buffer, so
//                        inner buffers only ever receive inner buffers;
//   AddTemporaryObject   kept here, in the owning temporary-object array;
//   ClearBuffer          forwarded, then the temporary objects are deleted
//                        (the array keeps its storage);
//   GetRenderVertexBuffer the inner buffer;
//   IsModelIntoView, CountOfTotalPolygons, CountOfTotalVertices are the
//                        interface's, reaching the inner buffer through the
//                        forwarded slots.
// An owned inner buffer goes with this object or when it is replaced; the
// temporary objects go after it. Without an inner buffer (its creation
// failed) every forwarded slot answers failure (1, -1 where the interface's
// default does, null, 0 or false) and nothing is dereferenced. No lock: the
// inner buffer serialises its own operations, and AddTemporaryObject and
// ClearBuffer of one proxy must not run at once.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "system/s_array.h"

namespace MirelGL {

class S3DVertexBuffer : public S3DVertexBufferInterface {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // Over a new S3DRenderVertexBuffer of its own (no inner buffer when it
  // cannot be made).
  S3DVertexBuffer();
  // Over target; owned: the destructor deletes it.
  S3DVertexBuffer(S3DVertexBufferInterface* target, bool owned);
  ~S3DVertexBuffer() override;
  S3DVertexBuffer(const S3DVertexBuffer&) = delete;
  S3DVertexBuffer& operator=(const S3DVertexBuffer&) = delete;

  // Deletes the current inner buffer when owned, then takes target with the
  // given ownership: 0. Refused (3, nothing changed) when target's chain of
  // inner buffers leads back to this buffer (every slot would forward for
  // ever), passes through the owned current inner buffer (which would be
  // deleted under it) or through a temporary object (deleted by the next
  // ClearBuffer). The current buffer given again only changes the
  // ownership.
  int32_t SetRenderVertexBuffer(S3DVertexBufferInterface* target, bool owned);
  // The temporary objects held until the next ClearBuffer.
  uint32_t GetTemporaryObjectCount() const { return m_subBuffers.GetLength(); }

  // Replaces every mesh of the target by one primitive list (the meshes'
  // data through GetMeshInfoAt). 0, 1 when the meshes cannot be joined, or
  // what the re-recording returned.
  int32_t MergeMeshes();

  void SetShadingFlag(uint64_t nShadingMethod) override;
  uint64_t GetShadingFlag() override;
  void AttachCustomShader(MSystem::SObject* shader) override;
  MSystem::SObject* GetCustomShader() override;
  void AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                                  int32_t transparency = 0) override;
  void SetMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                               int32_t transparency = 0) override;
  void GetMatrixTransformation(S3DMatrix& mat, S3DVector& pos, S3DColor& color, int32_t& transparency) override;
  int32_t PushTransformation() override;
  int32_t PopTransformation() override;
  int32_t ResetTransformation() override;
  void SetCustomShaderUniform(const char16_t* idUniform, int32_t type, const void* pData, uint32_t count) override;
  void KeepCustomShaderUniformObject(const char16_t* idUniform, const MGLImageObject* image,
                                     MSystem::SObject* keeper) override;
  void ResetCustomShaderUniform() override;
  void SetOffsetBorderColor(uint32_t rgbColor) override;
  void SetOffsetBorderCoefficient(float coefficient1, float coefficient2) override;
  int32_t SetOptionalFeature(int32_t feature, int32_t param1, const void* pParam2, uint32_t sizeOfParam2) override;
  int32_t GetOptionalFeature(int32_t feature, int32_t param1, void* pParam2, uint32_t sizeOfParam2) override;
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                 const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                 const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  int32_t AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                           const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                           const S3DColor* color) override;
  int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, uint32_t countIndex,
                              uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                              const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb, int32_t iFirst = 0,
                          int32_t iEnd = -1, int32_t nInstancing = 0, const S4DFloatMatrix* pMatrixInstance = nullptr,
                          const S3DColor* pColorInstance = nullptr) override;
  int32_t Flush() override;
  void AddTemporaryObject(ZSLObject* object) override;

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

  uint32_t GetBufferControlFlags() override;
  void SetBufferControlFlags(uint32_t flags) override;
  S3DMaterial* GetDefaultMaterial() override;
  void AttachDefaultMaterial(S3DMaterial* material) override;
  int32_t AllocatePrimitiveBuffer(PrimitiveBuffer& prmbuf, int32_t typePrimitive, uint32_t countIndex,
                                  uint32_t countVertex) override;
  int32_t AddPrimitiveBuffer(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, PrimitiveBuffer& prmbuf,
                             uint32_t countIndex, uint32_t countVertex) override;
  int32_t FreePrimitiveBuffer(PrimitiveBuffer& prmbuf) override;
  uint32_t GetMeshCount() override;
  int32_t GetMeshInfoAt(MeshInfo& info, int32_t iMesh, uint32_t nCopyVertices, uint32_t iFirstVertex = 0,
                        uint32_t flags = 0) override;
  int32_t UpdateIndexedTriangleList(int32_t iMesh, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                    const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                    const S2DFloatVector* vUVMap, const S3DColor* pColor,
                                    const uint32_t* pIndex) override;
  int32_t UpdateTriangleStrip(int32_t iMesh, uint32_t nFlags, uint32_t countTriangle, const S4DFloatVector* vVertex,
                              const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap,
                              const S3DColor* pColor) override;
  int32_t UpdateIndexedPrimitiveList(int32_t iMesh, uint32_t nFlags, uint32_t countIndex, uint32_t countVertex,
                                     const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                     const S2DFloatVector* vUVMap, const S3DColor* pColor,
                                     const uint32_t* pIndex) override;
  int32_t UpdateSubIndexedTriangleList(int32_t iMesh, int32_t iSubList, uint32_t nReserved, uint32_t countTriangle,
                                       const uint32_t* pIndex) override;
  int32_t SetExtendVertexAttribute(int32_t iMesh, uint32_t nWordsPerVertex, uint32_t countVertex,
                                   const uint32_t* pData) override;
  int32_t SetSubMeshDensity(int32_t iMesh, float fpDensity, uint32_t flags) override;
  int32_t SetBoneWeightMap(int32_t iMesh, uint32_t nCount, const float* const* pWeightMaps) override;
  int32_t SetBoneJointMap(int32_t iMesh, uint32_t nBoneCount, uint32_t nJointCount,
                          const uint32_t* pJointMaps) override;
  int32_t AllocateMorphing(int32_t iMesh, uint32_t nTargetCount) override;
  int32_t SetMorphingTargetMesh(int32_t iMesh, int32_t iMorphTarget, uint32_t countVertex,
                                const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                const S2DFloatVector* vUVMap, const S3DColor* pColor) override;
  int32_t SetMorphingTargetWeight(int32_t iMesh, int32_t iMorphTarget, uint32_t countVertex,
                                  const float* pWeight) override;
  S3DVertexVariantBuffer* CreateVariantBuffer() override;
  int32_t UpdateVertexVariant(S3DVertexVariantBuffer* vvb, int32_t iFirst = 0, int32_t iEnd = -1) override;
  S3DVertexBufferInterface* NewReferenceVariantBuffer() override;
  int32_t RenderBufferTo(S3DRenderBufferInterface* target, uint32_t maskLow, uint32_t maskHigh, int32_t iFirst,
                         int32_t iEnd, int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance,
                         const S3DColor* pColorInstance) override;
  // The interface's test; false without an inner buffer.
  bool IsModelIntoView(S3DRenderContextInterface* rc, double scale, double margin) override;
  void ClearBuffer() override;
  void ReleaseAllDeviceResources() override;
  void SetBufferUnitSize(uint32_t size) override;
  double GetCircumscribedSphere(S3DFloatVector& vCenter) override;
  bool GetCircumscribedParallelepiped(S3DFloatVector& vMin, S3DFloatVector& vMax) override;
  int32_t EnableMultiInstancingMode(bool flagEnable) override;
  bool IsMultiInstancingMode() override;
  // The inner buffer's answer; false without one.
  bool IsMultiRendererWanted() override;
  uint32_t GetInstancingCount() override;
  uint32_t GetInstancingEntries(S3DVertexVariantBuffer** variants, S4DFloatMatrix* matrices, S3DColor* colors,
                                uint32_t first, uint32_t count) override;
  int32_t ClearAllInstance() override;
  int32_t AddInstanceVariant(S3DVertexVariantBuffer* vvb, const S4DFloatMatrix& matrix,
                             const S3DColor& color) override;
  S3DVertexBufferInterface* GetRenderVertexBuffer() override;
  S3DVertexDeviceBufferInterface* FindDeviceBuffer(uint32_t key) override;
  S3DVertexDeviceBufferInterface* FindDeviceBufferOf(const ZSLRuntimeClass* rc) override;
  void AttachDeviceBuffer(S3DVertexDeviceBufferInterface* node) override;

 protected:
  S3DVertexBufferInterface* m_pTarget;  // the inner buffer
  uint8_t m_fOwned;                      // m_pTarget goes with this object
  MSystem::SObjectArray<ZSLObject> m_subBuffers;  // the temporary objects
};

}  // namespace MirelGL
