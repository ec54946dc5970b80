// The 3D recording interfaces.
//
// S3DRenderBufferInterface: the recording surface (shading flags, custom
// shader and uniforms, a matrix transformation stack, offset border,
// optional features, primitives, whole vertex buffers, flush). Render
// contexts draw what they receive; vertex buffers keep it.
// S3DVertexVariantBuffer: per-instance state of a vertex buffer (bones,
// morph weights, drawn meshes and their materials).
// S3DVertexBufferInterface: a stored vertex buffer. Its first base is the
// render buffer, its second the variant with its own sub-object: the kind
// test answers true for both, and the dynamic cast to the variant gives
// that sub-object.
// S3DVertexDeviceBufferInterface: a node of the chain of device-side copies
// a vertex buffer keeps. A node owns the rest of the chain behind it.
//
// Slot order is part of the contract: every renderer and buffer overrides
// these in this order.
//
// Vertex data: positions and normals four floats per vertex, texture
// coordinates two, colours one S3DColor pair (the multiplier's alpha is the
// vertex alpha), 32-bit indices. Any array but the positions may be null.
#pragma once
#include <cstdint>

#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLImageObject;
class S3DMaterial;
class S3DRenderContextInterface;
class S3DVertexBufferInterface;
class S3DVertexDeviceBufferInterface;
struct S3DMatrix;
struct S3DVector;
struct S4DFloatMatrix;

// Primitive types.
constexpr int32_t primitivePoint = 0;
constexpr int32_t primitivePointForm = 1;  // point form without a script name
constexpr int32_t primitiveLine = 2;
constexpr int32_t primitiveLineStrip = 3;
constexpr int32_t primitiveTriangle = 4;
constexpr int32_t primitiveTriangleStrip = 5;

// Recording flags of the add operations.
constexpr uint32_t renderFenceOrder = 1;
constexpr uint32_t renderAutoNormal = 256;
constexpr uint32_t renderAutoColor = 512;
constexpr uint32_t renderAutoTexAxis = 1024;

// Uniform types of SetCustomShaderUniform.
constexpr int32_t uniformInt = 0;
constexpr int32_t uniformFloat = 1;
constexpr int32_t uniformVector2D = 2;
constexpr int32_t uniformVector3D = 3;
constexpr int32_t uniformVector4D = 4;
constexpr int32_t uniformMatrix2x2 = 5;
constexpr int32_t uniformMatrix3x3 = 6;
constexpr int32_t uniformMatrix4x4 = 7;
constexpr int32_t uniformTexture = 8;

// Optional features (renderers may accept unnamed ones 5 and 8 to 10).
constexpr int32_t featureSRGB = 0;
constexpr int32_t featureEnvMap = 1;
constexpr int32_t featureOffsetBorder = 2;
constexpr int32_t featureFaceCulling = 3;
constexpr int32_t featureDepthMask = 4;
constexpr int32_t featureContextSet = 6;
constexpr int32_t featureOrderPriority = 7;

constexpr int32_t faceCullingDefault = 0;
constexpr int32_t faceCullingBack = 1;
constexpr int32_t faceCullingFront = 2;
constexpr int32_t faceCullingNo = 3;

constexpr int32_t depthMaskDefault = 0;
constexpr int32_t depthMaskEnable = 1;
constexpr int32_t depthMaskNoWrite = 2;
constexpr int32_t depthMaskNoWriteGT = 3;
constexpr int32_t depthMaskNoTest = 4;

constexpr int32_t blendDefault = 0;
constexpr int32_t blendProductedSrc = 1;
constexpr int32_t blendAdd = 2;
constexpr int32_t blendUnproductedSrc = 3;
constexpr int32_t blendCopy = 4;
constexpr int32_t blendDstMasked = 5;
constexpr int32_t blendMulColor = 6;

constexpr uint32_t envMappingHemisphere = 0;
constexpr uint32_t envMappingSphere = 1;
constexpr uint32_t envMappingCube = 2;
constexpr uint32_t envMappingViewport = 3;
constexpr uint32_t envMappingTypeMask = 255;
constexpr uint32_t envMappingRefraction = 256;

// Option mask of featureContextSet.
constexpr uint32_t optionShadingFlag = 1;
constexpr uint32_t optionCustomShader = 2;
constexpr uint32_t optionBorderParam = 4;
constexpr uint32_t optionFaceCulling = 8;
constexpr uint32_t optionDepthMask = 16;
constexpr uint32_t optionContextAll = 511;

// Buffer control flags.
constexpr uint32_t bufferAutoMerge = 1;
constexpr uint32_t bufferKeepDeviceBuffer = 2;

// Vertices per primitive of types 0 to 5 (1, 1, 2, 2, 3, 3); 0 for others.
int32_t GetPrimitiveVertexCount(int32_t typePrimitive);

class S3DRenderBufferInterface : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DRenderBufferInterface, MSystem::SObject)
 public:
  virtual void SetShadingFlag(uint64_t nShadingMethod) = 0;
  virtual uint64_t GetShadingFlag() = 0;
  // The custom shader for what follows; null detaches.
  virtual void AttachCustomShader(MSystem::SObject* shader) = 0;
  virtual MSystem::SObject* GetCustomShader() = 0;
  virtual void AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                                          int32_t transparency = 0) = 0;
  virtual void SetMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                                       int32_t transparency = 0) = 0;
  virtual void GetMatrixTransformation(S3DMatrix& mat, S3DVector& pos, S3DColor& color, int32_t& transparency) = 0;
  // The same names as the paint context's: a render context answers both
  // with one operation over one stack.
  virtual int32_t PushTransformation() = 0;
  virtual int32_t PopTransformation() = 0;
  // Identity, no colour, transparency 0.
  virtual int32_t ResetTransformation() = 0;
  // count elements of the type for the named uniform.
  virtual void SetCustomShaderUniform(const char16_t* idUniform, int32_t type, const void* pData, uint32_t count) = 0;
  virtual void ResetCustomShaderUniform() = 0;
  // Keeps keeper referred to beside the texture uniform of that name while
  // it holds image (set just before), until the uniform is set again or
  // reset: the uniform holds its image as a plain pointer, and a counted
  // holder keeps the image alive. A uniform that holds another image by
  // now (set again in between, on another thread) is left as it is: the
  // keeper belongs to the image only. Buffers that keep no uniforms ignore
  // it.
  virtual void KeepCustomShaderUniformObject(const char16_t* idUniform, const MGLImageObject* image,
                                             MSystem::SObject* keeper) {
    (void)idUniform;
    (void)image;
    (void)keeper;
  }
  // The render mode and its two parameters for what follows, kept with
  // the render state (a pop puts the previous ones back). A buffer that
  // knows no modes ignores them.
  virtual void SetRenderMode(int32_t mode) { (void)mode; }
  virtual void SetRenderModeParameters(float p1, float p2) {
    (void)p1;
    (void)p2;
  }
  virtual void SetOffsetBorderColor(uint32_t rgbColor) = 0;
  virtual void SetOffsetBorderCoefficient(float coefficient1, float coefficient2) = 0;
  // 0 success, 3 block too small, another value an unsupported feature.
  virtual int32_t SetOptionalFeature(int32_t feature, int32_t param1, const void* pParam2, uint32_t sizeOfParam2) = 0;
  virtual int32_t GetOptionalFeature(int32_t feature, int32_t param1, void* pParam2, uint32_t sizeOfParam2) = 0;
  // The add operations: 0 success, non-zero failure; a null material is
  // the receiver's default.
  virtual int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                                         uint32_t countVertex, const S4DFloatVector* vVertex,
                                         const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                                         const S3DColor* color, const uint32_t* pIndex) = 0;
  // One strip of countTriangle + 2 vertices.
  virtual int32_t AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                                   const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                   const S2DFloatVector* vUV, const S3DColor* color) = 0;
  // A null index list means consecutive vertices.
  virtual int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                      uint32_t countIndex, uint32_t countVertex, const S4DFloatVector* vVertex,
                                      const S4DFloatVector* vNormal, const S2DFloatVector* vUV, const S3DColor* color,
                                      const uint32_t* pIndex) = 0;
  // Meshes [iFirst, iEnd) (-1: to the end), once per instance when
  // nInstancing is above 0.
  virtual int32_t AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb,
                                  int32_t iFirst = 0, int32_t iEnd = -1, int32_t nInstancing = 0,
                                  const S4DFloatMatrix* pMatrixInstance = nullptr,
                                  const S3DColor* pColorInstance = nullptr) = 0;
  virtual int32_t Flush() = 0;
  // Kept alive until the recording is finished or cleared, then deleted.
  virtual void AddTemporaryObject(ZSLObject* object) = 0;

  // Typed forms of SetCustomShaderUniform.
  void SetCustomShaderUniformInt(const char16_t* id, const int32_t* data, uint32_t count) {
    SetCustomShaderUniform(id, uniformInt, data, count);
  }
  void SetCustomShaderUniformFloat(const char16_t* id, const float* data, uint32_t count) {
    SetCustomShaderUniform(id, uniformFloat, data, count);
  }
  void SetCustomShaderUniformVector2D(const char16_t* id, const float* data, uint32_t count) {
    SetCustomShaderUniform(id, uniformVector2D, data, count);
  }
  void SetCustomShaderUniformVector3D(const char16_t* id, const float* data, uint32_t count) {
    SetCustomShaderUniform(id, uniformVector3D, data, count);
  }
  void SetCustomShaderUniformVector4D(const char16_t* id, const float* data, uint32_t count) {
    SetCustomShaderUniform(id, uniformVector4D, data, count);
  }
  void SetCustomShaderUniformMatrix4x4(const char16_t* id, const S4DFloatMatrix* data, uint32_t count) {
    SetCustomShaderUniform(id, uniformMatrix4x4, data, count);
  }
  // Texture-type data are arrays of image pointers.
  void SetCustomShaderUniformTexture(const char16_t* id, MGLImageObject* image) {
    SetCustomShaderUniform(id, uniformTexture, &image, 1);
  }
  // The nine elements of each matrix, row by row without the rows' fourth
  // floats, through a scratch array; nothing is passed when it cannot be
  // allocated or when count matrices are asked for from none.
  void SetCustomShaderUniformMatrix3x3(const char16_t* id, const S3DFloatMatrix* matrices, uint32_t count);
};

class S3DVertexVariantBuffer : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DVertexVariantBuffer, MSystem::SObject)
 public:
  // One matrix and position per bone; count must equal the mesh's bones.
  virtual int32_t SetBoneMatrix(int32_t iMesh, uint32_t nCount, const S3DFloatMatrix* matrices,
                                const S3DFloatVector* positions) = 0;
  // Copies min(count, bones); count 0 gives the bone count; 0 for a
  // missing mesh.
  virtual uint32_t GetBoneMatrix(int32_t iMesh, uint32_t nCount, S3DFloatMatrix* matrices,
                                 S3DFloatVector* positions) = 0;
  virtual int32_t SetMorphingApplication(int32_t iMesh, const int32_t* pTarget, const float* pApplication,
                                         uint32_t nTargetCount) = 0;
  // 0 success, 1 for a missing mesh or entry.
  virtual int32_t GetMorphingApplication(int32_t iMesh, int32_t* pTarget, float* pApplication,
                                         int32_t iTargetIndex) = 0;
  virtual int32_t EnableToRenderMesh(int32_t iFirst = 0, int32_t iEnd = -1, bool fEnable = true) = 0;
  virtual bool IsEnabledToRenderMesh(int32_t iMesh) = 0;
  virtual int32_t SetMaterialToRenderMesh(int32_t iMesh, S3DMaterial* material) = 0;
  virtual S3DMaterial* GetMaterialToRenderMesh(int32_t iMesh) = 0;
};

class S3DVertexBufferInterface : public S3DRenderBufferInterface, public S3DVertexVariantBuffer {
 public:
  using ZSLBaseClass = S3DRenderBufferInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  // True for this class, both bases and their roots.
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  // The variant sub-object for S3DVertexVariantBuffer, the object itself
  // for this class, the render buffer and the roots.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  // The vertex buffer an answer of DynamicCast for anything but the variant
  // stands for (null stays null); from the variant sub-object, cast to this
  // class first.
  static S3DVertexBufferInterface* FromCast(ZSLObject* object) {
    return object ? static_cast<S3DVertexBufferInterface*>(static_cast<S3DRenderBufferInterface*>(object)) : nullptr;
  }

  // Five arrays: positions, normals, texture coordinates, colours, indices.
  struct PrimitiveBuffer {
    S4DFloatVector* pvVertex = nullptr;
    S4DFloatVector* pvNormal = nullptr;
    S2DFloatVector* pvUVMap = nullptr;
    S3DColor* pColor = nullptr;
    uint32_t* pIndexedList = nullptr;
  };

  // What GetMeshInfoAt reports. The caller clears it and sets the
  // destinations; a destination the mesh has no data for comes back null.
  struct MeshInfo {
    S3DMaterial* pMaterial;
    int32_t typeMesh;
    uint32_t countPrimitive;
    uint32_t countVertex;
    uint32_t nReserved1;  // left as the caller set it
    S3DFloatVector vCenter;
    float fpRadius;
    S4DFloatVector* pvVertex;
    S4DFloatVector* pvNormal;
    S2DFloatVector* pvUVMap;
    S3DColor* pColor;
    uint32_t* pIndexedList;
    uint32_t* pSubIndexedList[4];
    // In: the capacity of each sub-index destination in indices. Out: the
    // list's index count; a list longer than its capacity is not copied
    // and its destination comes back null.
    uint32_t countSubIndex[4];
    uint32_t nSubMeshFlags;
    float fpSubMeshDensity;
    uint32_t nExtendAttributeSize;  // 32-bit words per vertex, 0 for none
    uint32_t* pExtendAttribute;
    // In: the capacity of pIndexedList in indices, 0 for a destination of
    // the whole list. A list longer than it is not copied and pIndexedList
    // comes back null: a caller that sized its destination from an earlier
    // query of the counts is not written past when the mesh grew since.
    uint32_t countIndexCapacity;
  };

  int32_t PushTransformation() override = 0;
  int32_t PopTransformation() override = 0;
  int32_t ResetTransformation() override = 0;

  // Slots after the render buffer's, in order.
  virtual uint32_t GetBufferControlFlags();
  virtual void SetBufferControlFlags(uint32_t flags);
  virtual S3DMaterial* GetDefaultMaterial();
  virtual void AttachDefaultMaterial(S3DMaterial* material);
  // One block of 48 bytes per vertex (positions at 0, normals at 16 n,
  // texture coordinates at 32 n, colours at 40 n) and one of 4 bytes per
  // index (none for 0 indices). 0; 1 with nothing allocated when a block
  // would pass 2^31 bytes or memory runs out.
  virtual int32_t AllocatePrimitiveBuffer(PrimitiveBuffer& prmbuf, int32_t typePrimitive, uint32_t countIndex,
                                          uint32_t countVertex);
  // AddIndexedPrimitive with the buffer's arrays, then FreePrimitiveBuffer;
  // the add result.
  virtual int32_t AddPrimitiveBuffer(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                     PrimitiveBuffer& prmbuf, uint32_t countIndex, uint32_t countVertex);
  virtual int32_t FreePrimitiveBuffer(PrimitiveBuffer& prmbuf);
  virtual uint32_t GetMeshCount() = 0;
  // 0 success, 1 no such mesh, 3 first vertex not below the vertex count.
  // Flags 0x1: with the current morphing; 0x2: deformed by the bones.
  virtual int32_t GetMeshInfoAt(MeshInfo& info, int32_t iMesh, uint32_t nCopyVertices, uint32_t iFirstVertex = 0,
                                uint32_t flags = 0) = 0;
  // Triangle counts: 3 n indices; a strip has n + 2 vertices.
  virtual int32_t UpdateIndexedTriangleList(int32_t iMesh, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                            const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                            const S2DFloatVector* vUVMap, const S3DColor* pColor,
                                            const uint32_t* pIndex) = 0;
  virtual int32_t UpdateTriangleStrip(int32_t iMesh, uint32_t nFlags, uint32_t countTriangle,
                                      const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                      const S2DFloatVector* vUVMap, const S3DColor* pColor) = 0;
  virtual int32_t UpdateIndexedPrimitiveList(int32_t iMesh, uint32_t nFlags, uint32_t countIndex,
                                             uint32_t countVertex, const S4DFloatVector* vVertex,
                                             const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap,
                                             const S3DColor* pColor, const uint32_t* pIndex) = 0;
  virtual int32_t UpdateSubIndexedTriangleList(int32_t iMesh, int32_t iSubList, uint32_t nReserved,
                                               uint32_t countTriangle, const uint32_t* pIndex) = 0;
  virtual int32_t SetExtendVertexAttribute(int32_t iMesh, uint32_t nWordsPerVertex, uint32_t countVertex,
                                           const uint32_t* pData) = 0;
  virtual int32_t SetSubMeshDensity(int32_t iMesh, float fpDensity, uint32_t flags) = 0;
  virtual int32_t SetBoneWeightMap(int32_t iMesh, uint32_t nCount, const float* const* pWeightMaps) = 0;
  virtual int32_t SetBoneJointMap(int32_t iMesh, uint32_t nBoneCount, uint32_t nJointCount,
                                  const uint32_t* pJointMaps) = 0;
  virtual int32_t AllocateMorphing(int32_t iMesh, uint32_t nTargetCount) = 0;
  virtual int32_t SetMorphingTargetMesh(int32_t iMesh, int32_t iMorphTarget, uint32_t countVertex,
                                        const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                        const S2DFloatVector* vUVMap, const S3DColor* pColor) = 0;
  virtual int32_t SetMorphingTargetWeight(int32_t iMesh, int32_t iMorphTarget, uint32_t countVertex,
                                          const float* pWeight) = 0;
  // A new variant with a copy of the current per-mesh state; caller owns.
  virtual S3DVertexVariantBuffer* CreateVariantBuffer() = 0;
  virtual int32_t UpdateVertexVariant(S3DVertexVariantBuffer* vvb, int32_t iFirst = 0, int32_t iEnd = -1) = 0;
  // A new buffer drawing these meshes (not owned) with its own variant
  // state; caller owns.
  virtual S3DVertexBufferInterface* NewReferenceVariantBuffer() = 0;
  // Replays meshes [iFirst, iEnd) into another render buffer; materials
  // whose shading flags meet the 64-bit mask (maskHigh:maskLow) are
  // skipped. 1 here (not supported).
  virtual int32_t RenderBufferTo(S3DRenderBufferInterface* target, uint32_t maskLow, uint32_t maskHigh,
                                 int32_t iFirst, int32_t iEnd, int32_t nInstancing,
                                 const S4DFloatMatrix* pMatrixInstance, const S3DColor* pColorInstance);
  // The context's sphere test for the circumscribed sphere with radius
  // (scale + 1) r + margin.
  virtual bool IsModelIntoView(S3DRenderContextInterface* rc, double scale, double margin);
  virtual void ClearBuffer();
  virtual void ReleaseAllDeviceResources();
  virtual void SetBufferUnitSize(uint32_t size);
  // The radius; the centre goes to vCenter.
  virtual double GetCircumscribedSphere(S3DFloatVector& vCenter) = 0;
  // Bounds of all meshes' positions; false (outputs untouched) when no
  // mesh has vertices.
  virtual bool GetCircumscribedParallelepiped(S3DFloatVector& vMin, S3DFloatVector& vMax);
  virtual uint32_t CountOfTotalPolygons();
  virtual uint32_t CountOfTotalVertices();
  // 0 when supported; -1 by default.
  virtual int32_t EnableMultiInstancingMode(bool flagEnable);
  virtual bool IsMultiInstancingMode();
  // Whether the buffer wants an instancing item's instances handed to its
  // multi-renderers (LOD and the like) before it draws them; false here.
  virtual bool IsMultiRendererWanted();
  // Whether a batch of no instances still draws the buffer once (with n 0
  // and no arrays RenderBufferTo draws the plain model); false here.
  virtual bool DrawsWithoutInstances();
  virtual uint32_t GetInstancingCount();
  // Entries [first, first + count); count, or 0 without copying when the
  // range passes the end.
  virtual uint32_t GetInstancingEntries(S3DVertexVariantBuffer** variants, S4DFloatMatrix* matrices,
                                        S3DColor* colors, uint32_t first, uint32_t count);
  virtual int32_t ClearAllInstance();
  virtual int32_t AddInstanceVariant(S3DVertexVariantBuffer* vvb, const S4DFloatMatrix& matrix,
                                     const S3DColor& color);
  // The buffer that holds the data (a proxy's inner buffer).
  virtual S3DVertexBufferInterface* GetRenderVertexBuffer();
  virtual S3DVertexDeviceBufferInterface* FindDeviceBuffer(uint32_t key) = 0;
  virtual S3DVertexDeviceBufferInterface* FindDeviceBufferOf(const ZSLRuntimeClass* rc) = 0;
  // Pushes the node at the head of the chain; the buffer owns it.
  virtual void AttachDeviceBuffer(S3DVertexDeviceBufferInterface* node) = 0;
};

class S3DVertexDeviceBufferInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(S3DVertexDeviceBufferInterface, ZSLObject)
 public:
  explicit S3DVertexDeviceBufferInterface(uint32_t key = 0) : m_nKey(key) {}
  S3DVertexDeviceBufferInterface(const S3DVertexDeviceBufferInterface&) = delete;
  S3DVertexDeviceBufferInterface& operator=(const S3DVertexDeviceBufferInterface&) = delete;
  // Deletes the rest of the chain.
  ~S3DVertexDeviceBufferInterface() override;

  // Notifications after the vertex buffer's change; each default passes
  // the call to the next node. The chain is walked in a loop: an override
  // that calls the default gets the next nodes told after it returns, and
  // a long chain does not nest one call per node.
  virtual void OnFlush(S3DVertexBufferInterface* vb);
  virtual void OnUpdatePrimitive(S3DVertexBufferInterface* vb, int32_t iMesh, uint32_t nFlags, uint32_t countIndex,
                                 uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                 const S2DFloatVector* vUVMap, const S3DColor* pColor, const uint32_t* pIndex);
  virtual void OnUpdateSubIndices(S3DVertexBufferInterface* vb, int32_t iMesh, int32_t iSubList, uint32_t nReserved,
                                  uint32_t countTriangle, const uint32_t* pIndex);
  virtual void OnSetExtendVertexAttribute(S3DVertexBufferInterface* vb, int32_t iMesh, uint32_t nWordsPerVertex,
                                          uint32_t countVertex, const uint32_t* pData);
  virtual void OnSetBoneWeightMap(S3DVertexBufferInterface* vb, int32_t iMesh, uint32_t nCount,
                                  const float* const* pWeightMaps);
  virtual void OnAllocateMorphing(S3DVertexBufferInterface* vb, int32_t iMesh, uint32_t nTargetCount);
  virtual void OnSetMorphingTargetMesh(S3DVertexBufferInterface* vb, int32_t iMesh, int32_t iMorphTarget,
                                       uint32_t countVertex, const S4DFloatVector* vVertex,
                                       const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap,
                                       const S3DColor* pColor);
  // All meshes were discarded; an implementation also releases its device
  // resources unless the buffer's control flags hold bufferKeepDeviceBuffer.
  virtual void OnClearBuffer(S3DVertexBufferInterface* vb);

  S3DVertexDeviceBufferInterface* GetNext() const { return m_pNext; }
  // Sets the next pointer (what it held is the caller's again). A node
  // whose chain leads back to this one is refused (false): a cycle would
  // pass notifications round for ever and delete nodes twice.
  bool SetNext(S3DVertexDeviceBufferInterface* next);
  // Unlinks the following node: this node's next becomes that node's next
  // and the detached node's next null. Returns the detached node.
  S3DVertexDeviceBufferInterface* DetachNext();
  uint32_t GetKey() const { return m_nKey; }
  void SetKey(uint32_t key) { m_nKey = key; }

 private:
  S3DVertexDeviceBufferInterface* m_pNext = nullptr;
  uint32_t m_nKey;
};

}  // namespace MirelGL

// ZSLObject is a base twice: the cast goes through the render buffer, so it
// also leads back from the variant sub-object.
template <>
inline MirelGL::S3DVertexBufferInterface* zsl_cast<MirelGL::S3DVertexBufferInterface>(ZSLObject* object) {
  return MirelGL::S3DVertexBufferInterface::FromCast(
      object ? object->DynamicCast(&MirelGL::S3DVertexBufferInterface::m_RuntimeClass) : nullptr);
}
