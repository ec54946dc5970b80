// A render buffer for device tests: the recording slots answer nothing,
// the mesh records are filled by the test.
#pragma once
#include "common/mirelgl/render3d/s3d_render_buffer.h"

namespace test_support {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class StubRenderBuffer : public MirelGL::S3DRenderBuffer {
 public:
  using S3DColor = MirelGL::S3DColor;
  using S3DMatrix = MirelGL::S3DMatrix;
  using S3DVector = MirelGL::S3DVector;
  using S3DMaterial = MirelGL::S3DMaterial;
  using S4DFloatVector = MirelGL::S4DFloatVector;
  using S2DFloatVector = MirelGL::S2DFloatVector;
  using S3DFloatVector = MirelGL::S3DFloatVector;
  using S3DFloatMatrix = MirelGL::S3DFloatMatrix;
  using S4DFloatMatrix = MirelGL::S4DFloatMatrix;
  using S3DVertexVariantBuffer = MirelGL::S3DVertexVariantBuffer;
  using S3DVertexBufferInterface = MirelGL::S3DVertexBufferInterface;

  void SetShadingFlag(uint64_t nShadingMethod) override {}
  // Stays 0 whatever was set: after SetShadingFlag(5) this still returns 0.
  uint64_t GetShadingFlag() override { return {}; }
  void AttachCustomShader(MSystem::SObject* shader) override {}
  // Null even after AttachCustomShader, which does not hold on to the shader it is given.
  MSystem::SObject* GetCustomShader() override { return {}; }
  void AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color, int32_t transparency) override {}
  void SetMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color, int32_t transparency) override {}
  // All four outputs keep what the caller had in them, so initialize them before the call if they
  // are read afterwards.
  void GetMatrixTransformation(S3DMatrix& mat, S3DVector& pos, S3DColor& color, int32_t& transparency) override {}
  int32_t PushTransformation() override { return {}; }
  // No stack is kept, so a pop without a matching push returns 0 as well; unbalanced calls can't
  // be detected through this stub.
  int32_t PopTransformation() override { return {}; }
  int32_t ResetTransformation() override { return {}; }
  void SetCustomShaderUniform(const char16_t* idUniform, int32_t type, const void* pData, uint32_t count) override {}
  void ResetCustomShaderUniform() override {}
  void SetOffsetBorderColor(uint32_t rgbColor) override {}
  void SetOffsetBorderCoefficient(float coefficient1, float coefficient2) override {}
  int32_t SetOptionalFeature(int32_t feature, int32_t param1, const void* pParam2, uint32_t sizeOfParam2) override { return {}; }
  // Returns 0 without writing to pParam2, so the caller's buffer keeps its old bytes.
  int32_t GetOptionalFeature(int32_t feature, int32_t param1, void* pParam2, uint32_t sizeOfParam2) override { return {}; }
  // The 0 is what the proxy tests expect from a successful add, yet no mesh is recorded. Code
  // under test goes on as if the geometry had been taken.
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override { return {}; }
  int32_t AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUV, const S3DColor* color) override { return {}; }
  int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, uint32_t countIndex, uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override { return {}; }
  // A null vb gets 0 too, unlike RecordingInner in the proxy tests, which answers 3.
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb, int32_t iFirst, int32_t iEnd, int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance, const S3DColor* pColorInstance) override { return {}; }
  int32_t Flush() override { return {}; }
  // The object is neither stored nor deleted, so ownership stays with the caller; a test that
  // passes a new object must delete it itself.
  void AddTemporaryObject(ZSLObject* object) override {}
  int32_t SetBoneMatrix(int32_t iMesh, uint32_t nCount, const S3DFloatMatrix* matrices, const S3DFloatVector* positions) override { return {}; }
  // A count of 0, with both arrays left unwritten.
  uint32_t GetBoneMatrix(int32_t iMesh, uint32_t nCount, S3DFloatMatrix* matrices, S3DFloatVector* positions) override { return {}; }
  int32_t SetMorphingApplication(int32_t iMesh, const int32_t* pTarget, const float* pApplication, uint32_t nTargetCount) override { return {}; }
  int32_t GetMorphingApplication(int32_t iMesh, int32_t* pTarget, float* pApplication, int32_t iTargetIndex) override { return {}; }
  int32_t EnableToRenderMesh(int32_t iFirst, int32_t iEnd, bool fEnable) override { return {}; }
  // False for every mesh, even after EnableToRenderMesh was called with true and returned 0. Code
  // that skips disabled meshes by this answer skips them all.
  bool IsEnabledToRenderMesh(int32_t iMesh) override { return {}; }
  int32_t SetMaterialToRenderMesh(int32_t iMesh, S3DMaterial* material) override { return {}; }
  S3DMaterial* GetMaterialToRenderMesh(int32_t iMesh) override { return {}; }
  // Returns 0 but leaves info as it was, so a caller that trusts the result reads its own initial
  // values.
  int32_t GetMeshInfoAt(MeshInfo& info, int32_t iMesh, uint32_t nCopyVertices, uint32_t iFirstVertex, uint32_t flags) override { return {}; }
  // iMesh is not checked against any mesh count, so an index out of range also gives 0; the same
  // holds for the other update slots.
  int32_t UpdateIndexedTriangleList(int32_t iMesh, uint32_t nFlags, uint32_t countIndex, uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap, const S3DColor* pColor, const uint32_t* pIndex) override { return {}; }
  int32_t UpdateTriangleStrip(int32_t iMesh, uint32_t nFlags, uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap, const S3DColor* pColor) override { return {}; }
  int32_t UpdateIndexedPrimitiveList(int32_t iMesh, uint32_t nFlags, uint32_t countIndex, uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap, const S3DColor* pColor, const uint32_t* pIndex) override { return {}; }
  int32_t UpdateSubIndexedTriangleList(int32_t iMesh, int32_t iSubList, uint32_t nReserved, uint32_t countTriangle, const uint32_t* pIndex) override { return {}; }
  int32_t SetExtendVertexAttribute(int32_t iMesh, uint32_t nWordsPerVertex, uint32_t countVertex, const uint32_t* pData) override { return {}; }
  int32_t SetSubMeshDensity(int32_t iMesh, float fpDensity, uint32_t flags) override { return {}; }
  int32_t SetBoneWeightMap(int32_t iMesh, uint32_t nCount, const float* const* pWeightMaps) override { return {}; }
  int32_t SetBoneJointMap(int32_t iMesh, uint32_t nBoneCount, uint32_t nJointCount, const uint32_t* pJointMaps) override { return {}; }
  int32_t AllocateMorphing(int32_t iMesh, uint32_t nTargetCount) override { return {}; }
  int32_t SetMorphingTargetMesh(int32_t iMesh, int32_t iMorphTarget, uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap, const S3DColor* pColor) override { return {}; }
  int32_t SetMorphingTargetWeight(int32_t iMesh, int32_t iMorphTarget, uint32_t countVertex, const float* pWeight) override { return {}; }
  // Null, so a caller has to test the result before using it.
  S3DVertexVariantBuffer* CreateVariantBuffer() override { return {}; }
  int32_t UpdateVertexVariant(S3DVertexVariantBuffer* vvb, int32_t iFirst, int32_t iEnd) override { return {}; }
  S3DVertexBufferInterface* NewReferenceVariantBuffer() override { return {}; }
  // The radius is 0.0 and vCenter is not written, so the centre is whatever the caller put there.
  double GetCircumscribedSphere(S3DFloatVector& vCenter) override { return {}; }
};
#pragma GCC diagnostic pop

}  // namespace test_support
