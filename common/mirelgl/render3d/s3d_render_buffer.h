// S3DRenderBuffer: the recorded render buffer of the 3D layer.
//
// Instead of drawing, the buffer stores every primitive list and every
// reference to another vertex buffer as a RenderEntry together with a
// snapshot of the transformation and of the rendering context current when
// it was recorded; renderers later receive the same calls back. The same
// class is the storage of vertex buffers and model meshes: each entry after
// the read cursor is one mesh.
//
// Everything an entry holds (the entry, its arrays, its snapshots) is
// carved from the scratch stack buffer (16-byte aligned) and given back at
// once by ClearBuffer; only transformation nodes, their uniform maps and the
// custom shader table live on the engine heap.
//
// Locking: the recursive lock guards the entries, the transformation stack,
// the uniforms and the owned objects. The context-state setters take no
// lock (the recording thread alone calls them). AllocatePrimitiveBuffer
// returns holding the lock; AddPrimitiveBuffer or FreePrimitiveBuffer
// releases it.
//
// Index lists and counts come from files and scripts: an index at or above
// the vertex count, missing positions or an unknown primitive type are
// refused (3) with nothing recorded.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/mgl_normal_tangent.h"
#include "common/mirelgl/render3d/s3d_optional_context_set.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_stack_buffer.h"
#include "system/s_synchronism.h"

namespace MirelGL {

class S3DShaderUniformTable;
class S3DPrimitiveBatch;

class S3DRenderBuffer : public S3DVertexBufferInterface {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // One custom-shader uniform of a context snapshot (copies in scratch).
  struct UniformRecord {
    char16_t* pName;
    int32_t type;
    void* pData;
    uint32_t count;
  };
  // Bytes of one element of a uniform type (texture types hold a pointer);
  // 0 for an unknown type.
  static uint32_t UniformElementSize(int32_t type);

  struct ContextRecord {
    OptionalContextSet state;
    UniformRecord* pUniforms;
    uint32_t countUniform;
    // The shader table's index of state.pShader (0 without a shader): the
    // playback asks the table whether that shader still lives.
    uint32_t shaderIndex;
  };

  // What an entry keeps of its transformation node.
  struct TransformRecord {
    S3DMatrix matrix;
    S3DVector offset;
    S3DColor color;
    uint32_t transparency;
    uint32_t priority;
    OptionalContextSet context;
  };

  // One element of the transformation stack (engine heap, recycled).
  struct TransformNode {
    S3DMatrix matrix;
    S3DVector offset;
    S3DColor color;
    uint32_t transparency;
    uint32_t priority;
    OptionalContextSet context;
    TransformNode* pLink;
    TransformRecord* pRecord;
    S3DShaderUniformTable* pUniformMap;  // sorted by name; owned
    ContextRecord* pContextRecord;
    UniformRecord* pUniformTable;
    uint32_t countUniform;
    // The saved state is the one before this node's push (or before the
    // first push over a node that was not pushed): pops and resets restore
    // it.
    uint8_t fContextSaved;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
  };

  struct RenderEntry {
    // Sort key, compared as one 64-bit value with the state word high.
    uint32_t nDepthKey;
    uint32_t nStateKey;
    // Header.
    int32_t typePrimitive;  // -1: meshes [iFirstMesh, iEndMesh) of pVertexBuffer
    uint32_t nFlags;
    TransformRecord* pTransform;
    ContextRecord* pContext;
    S3DVertexBufferInterface* pVertexBuffer;
    int32_t iFirstMesh;
    int32_t iEndMesh;
    uint8_t fEnabled;
    // Counts.
    uint32_t countPrimitive;
    uint32_t countIndex;
    uint32_t capacityIndex;
    uint32_t countVertex;
    // Bounds.
    S3DFloatVector vBoxMax;
    S3DFloatVector vBoxMin;
    S3DFloatVector vCenter;
    float fpRadius;
    S3DMaterial* pMaterial;
    // Vertex arrays.
    S4DFloatVector* pvVertex;
    S4DFloatVector* pvNormal;
    S2DFloatVector* pvUVMap;
    S3DColor* pColor;
    S4DFloatVector* pvTexAxisU;
    S4DFloatVector* pvTexAxisV;
    uint32_t* pIndex;
    // Sub-index lists.
    uint32_t* pSubIndex[4];
    uint32_t countSubIndex[4];
    int32_t nSubMeshSelector;  // -1 automatic
    float fpSubMeshDensity;
    // Extended attributes.
    uint32_t nExtendAttributes;
    uint32_t* pExtendAttribute;
    // Instancing (type -1).
    uint32_t countInstance;
    S4DFloatMatrix* pInstanceMatrix;
    S3DColor* pInstanceColor;
    // Bones.
    uint32_t countBone;
    uint32_t countWeightMap;
    uint8_t fDeformChanged;
    uint32_t countFullWeight;
    float** ppWeightRows;
    uint32_t** ppJointRows;
    S3DFloatMatrix* pBoneMatrix;
    S3DFloatVector* pBoneOffset;
    // Deformation outputs.
    S4DFloatVector* pvDeformedVertex;
    S4DFloatVector* pvDeformedNormal;
    S2DFloatVector* pvDeformedUVMap;
    S3DColor* pDeformedColor;
    S4DFloatVector* pvMorphedVertex;
    S4DFloatVector* pvMorphedNormal;
    float* pMorphWeightSum;
    S4DFloatVector* pvSkinnedVertex;
    S4DFloatVector* pvSkinnedNormal;
    // Morphing.
    uint32_t countMorphTarget;
    uint8_t fApplicationChanged;
    uint8_t fPerVertexWeighted;
    int32_t* pApplicationTarget;
    float* pApplicationWeight;
    uint32_t countApplication;
    S4DFloatVector* pvTargetVertex;
    S4DFloatVector* pvTargetNormal;
    S2DFloatVector* pvTargetUVMap;
    S3DColor* pTargetColor;
    S4DFloatVector* pvTargetAxisU;
    S4DFloatVector* pvTargetAxisV;
    uint8_t* pTargetFullWeight;
    float* pTargetWeight;
    // Batch state of the draw paths: the first bone the weights use,
    // counted from 1 (0 and 1: from the first bone; the GPU palette starts
    // at the group of four holding it), and deformation on the processor
    // whatever the program could do.
    uint32_t nFirstBone;
    uint8_t fProcessOnCPU;

    uint64_t SortKey() const { return (uint64_t{nStateKey} << 32) | nDepthKey; }
  };

  // Primitive lists of one frame packed into one entry (types 0-1, 2-3, 4-5).
  struct DeviceBatchSlot {
    uint32_t nReserved = 0;
    RenderEntry* pEntry = nullptr;
    uint8_t fHandedOut = 0;
    PrimitiveBuffer handed;
    uint32_t usedVertex = 0;
    uint32_t usedIndex = 0;
    uint32_t capacityVertex = 0;
    uint32_t capacityIndex = 0;
    MSystem::SArray<S4DFloatVector> positions;
    MSystem::SArray<S4DFloatVector> normals;
    MSystem::SArray<S2DFloatVector> uvs;
    MSystem::SArray<S3DColor> colors;
    MSystem::SArray<uint32_t> indices;
    // Counts of the buffer handed out last (not part of the slot's record).
    uint32_t handedVertex = 0;
    uint32_t handedIndex = 0;
  };

  // The per-mesh state of a buffer taken out for one model instance: which
  // meshes are drawn, their materials, bone matrices and morph
  // applications. Independent of the buffer once made; UpdateVertexVariant
  // applies it back while the mesh count matches. Its owner serialises its
  // use (no lock).
  class VariantBuffer : public S3DVertexVariantBuffer {
    ZSL_DECLARE_CLASS(VariantBuffer, S3DVertexVariantBuffer)
   public:
    struct Record {
      uint8_t fEnabled;
      uint8_t fBonesChanged;
      uint8_t fApplicationChanged;
      uint8_t fMaterialChanged;
      S3DMaterial* pMaterial;
      uint32_t countBone;
      uint32_t iFirstBone;  // in the shared bone arrays
      uint32_t countMorphTarget;
      uint32_t iFirstPair;  // in the shared application arrays (room: targets + 1)
      uint32_t countApplication;
    };

    int32_t SetBoneMatrix(int32_t iMesh, uint32_t nCount, const S3DFloatMatrix* matrices,
                          const S3DFloatVector* positions) override;
    uint32_t GetBoneMatrix(int32_t iMesh, uint32_t nCount, S3DFloatMatrix* matrices,
                           S3DFloatVector* positions) override;
    // No completion with a base pair here: the pairs are stored as given.
    int32_t SetMorphingApplication(int32_t iMesh, const int32_t* pTarget, const float* pApplication,
                                   uint32_t nTargetCount) override;
    int32_t GetMorphingApplication(int32_t iMesh, int32_t* pTarget, float* pApplication,
                                   int32_t iTargetIndex) override;
    int32_t EnableToRenderMesh(int32_t iFirst = 0, int32_t iEnd = -1, bool fEnable = true) override;
    bool IsEnabledToRenderMesh(int32_t iMesh) override;
    int32_t SetMaterialToRenderMesh(int32_t iMesh, S3DMaterial* material) override;
    S3DMaterial* GetMaterialToRenderMesh(int32_t iMesh) override;
    // The enabled bytes into buffer's entries when the counts match.
    void CopyEnabledTo(S3DRenderBuffer* buffer);

    Record* RecordAt(int32_t iMesh) {
      return iMesh >= 0 && static_cast<uint32_t>(iMesh) < m_records.GetLength() ? &m_records[iMesh] : nullptr;
    }
    // The record's material; null once a material given to
    // SetMaterialToRenderMesh has been deleted.
    S3DMaterial* MaterialAt(uint32_t i) const;

    MSystem::SArray<Record> m_records;
    // Per mesh, the link that follows a material given to
    // SetMaterialToRenderMesh (a script may drop it while the variant still
    // names it); none for the materials taken from the buffer's entries.
    MSystem::SObjectArray<MSystem::SSyncReference> m_materialLinks;
    MSystem::SArray<S3DFloatMatrix> m_boneMatrices;
    MSystem::SArray<S3DFloatVector> m_boneOffsets;
    MSystem::SArray<int32_t> m_applicationTargets;
    MSystem::SArray<float> m_applicationWeights;
  };

  S3DRenderBuffer();
  ~S3DRenderBuffer() override;
  S3DRenderBuffer(const S3DRenderBuffer&) = delete;
  S3DRenderBuffer& operator=(const S3DRenderBuffer&) = delete;

  // Render buffer slots.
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
  // 0 recorded; 1 refused by AddEntryData; 3 bad arguments (nothing recorded).
  int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, uint32_t countIndex,
                              uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                              const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  // 0 recorded; 3 for a null vertex buffer.
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb, int32_t iFirst = 0,
                          int32_t iEnd = -1, int32_t nInstancing = 0, const S4DFloatMatrix* pMatrixInstance = nullptr,
                          const S3DColor* pColorInstance = nullptr) override;
  int32_t Flush() override;
  void AddTemporaryObject(ZSLObject* object) override;

  // Variant slots: bones, morph applications, the enabled byte and the
  // material of each entry.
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

  // Vertex buffer slots.
  uint32_t GetBufferControlFlags() override;
  void SetBufferControlFlags(uint32_t flags) override;
  S3DMaterial* GetDefaultMaterial() override;
  void AttachDefaultMaterial(S3DMaterial* material) override;
  // Returns holding the lock, also on failure (1, null pointers: a block
  // above 2 GiB or memory that cannot be carved).
  int32_t AllocatePrimitiveBuffer(PrimitiveBuffer& prmbuf, int32_t typePrimitive, uint32_t countIndex,
                                  uint32_t countVertex) override;
  // 0 recorded, 1 refused, 3 bad arguments; releases the lock that
  // AllocatePrimitiveBuffer left held (and runs under it when none was).
  int32_t AddPrimitiveBuffer(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, PrimitiveBuffer& prmbuf,
                             uint32_t countIndex, uint32_t countVertex) override;
  // 0 and the lock released; 1 when the calling thread does not hold it.
  // Only the scratch buffer handed out last is rolled back.
  int32_t FreePrimitiveBuffer(PrimitiveBuffer& prmbuf) override;
  uint32_t GetMeshCount() override;
  int32_t GetMeshInfoAt(MeshInfo& info, int32_t iMesh, uint32_t nCopyVertices, uint32_t iFirstVertex = 0,
                        uint32_t flags = 0) override;
  // countTriangle triangles: UpdateIndexedPrimitiveList with 3 n indices.
  int32_t UpdateIndexedTriangleList(int32_t iMesh, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                    const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                    const S2DFloatVector* vUVMap, const S3DColor* pColor,
                                    const uint32_t* pIndex) override;
  // countTriangle triangles: n + 2 indices and vertices, no index list.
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
  void ClearBuffer() override;
  void SetBufferUnitSize(uint32_t size) override;
  // The radius is the full diagonal of the box (not half of it).
  double GetCircumscribedSphere(S3DFloatVector& vCenter) override;
  // (0, 0, 0) both without meshes; true when there is at least one mesh.
  bool GetCircumscribedParallelepiped(S3DFloatVector& vMin, S3DFloatVector& vMax) override;
  S3DVertexDeviceBufferInterface* FindDeviceBuffer(uint32_t key) override;
  S3DVertexDeviceBufferInterface* FindDeviceBufferOf(const ZSLRuntimeClass* rc) override;
  void AttachDeviceBuffer(S3DVertexDeviceBufferInterface* node) override;
  // Detaches the chain under the lock and deletes it after leaving it.
  void ReleaseAllDeviceResources() override;
  // Plays entries [iFirst, iEnd) after the read cursor into target (iEnd
  // below iFirst: to the last), under the lock for the whole playback,
  // without consuming them; with instance matrices once per instance. 3 for
  // a null target, else 0 or the last non-zero result of the target.
  int32_t RenderBufferTo(S3DRenderBufferInterface* target, uint32_t maskLow, uint32_t maskHigh, int32_t iFirst,
                         int32_t iEnd, int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance,
                         const S3DColor* pColorInstance) override;

  // Playback.
  // Consumes the published entries, taking the lock only to take and to
  // give back each one; entries published meanwhile are played too.
  int32_t PlayBackEntries(S3DRenderBufferInterface* target);
  // Sends one entry (context, transformation, primitive or vertex buffer);
  // lastContext and contextCopy are the playback's context cache.
  int32_t PlayBackEntry(S3DRenderBufferInterface* target, RenderEntry* entry, const ContextRecord*& lastContext,
                        OptionalContextSet& contextCopy, bool& copyValid);
  // The entry at the read cursor when one is published (the cursor
  // advances and it counts as in play), else null.
  RenderEntry* TakeNextEntry();
  // As TakeNextEntry, but never the entry at end or after it.
  RenderEntry* TakeNextEntryBefore(uint32_t end);
  // PlayBackEntries that stops before entry end: the entries published
  // after a reading of GetPlaybackRange wait for the next playback.
  int32_t PlayBackEntriesBefore(S3DRenderBufferInterface* target, uint32_t end);
  // The read cursor and the published count, read together under the lock.
  void GetPlaybackRange(uint32_t& cursor, uint32_t& published);
  // Sets the read cursor back to cursor (under the lock) so that the same
  // entries can be played again, as a second eye's view needs. False, the
  // cursor unchanged, when entries are in play or cursor lies past the
  // current cursor or the recorded entries (a clear came between).
  bool RewindReadCursor(uint32_t cursor);
  // Gives back an entry taken by TakeNextEntry; the last one signals idle.
  void ReturnEntry(RenderEntry* entry);
  // Hands the entries to target as ranges of a vertex buffer (runs of the
  // same material and transformation); variant answers which meshes are
  // enabled and whether it draws several instances. No lock is taken.
  int32_t RenderMeshRangesTo(S3DRenderBufferInterface* target, S3DVertexBufferInterface* variant, uint32_t maskLow,
                             uint32_t maskHigh, uint32_t iFirst, int32_t iEnd, int32_t nInstancing,
                             const S4DFloatMatrix* pMatrixInstance, const S3DColor* pColorInstance);
  // Fills the instance scratch arrays from count vertex-buffer entries from
  // iFirst (offsets relative to reference); the number of instances.
  uint32_t BuildInstanceArrays(uint32_t iFirst, uint32_t count, const S3DVector& reference);
  const S4DFloatMatrix* GetInstanceMatrices() const { return m_instanceMatrices.GetData(); }
  const S3DColor* GetInstanceColors() const { return m_instanceColors.GetData(); }
  // ClearBuffer, then every entry of source replayed into this buffer (the
  // caller keeps source unchanged meanwhile: its lock is not taken).
  int32_t CopyFrom(S3DRenderBuffer* source);
  // Builds what flags ask for and the entry lacks: 0x100 normals, 0x200
  // colours (white, no addend), 0x400 texture axes (with texture
  // coordinates; filled for type 4 with indices or 5 without).
  void PrepareVertexAttributes(RenderEntry* entry, uint32_t flags);

  // Deformation (the lock held by the caller, or taken here when not).
  // Recomputes the morphed arrays when the application changed, then
  // skins.
  void ApplyMorphing(RenderEntry* entry);
  // Recomputes the skinned positions and normals when the bones changed;
  // an entry whose bone matrices were never set stays unskinned.
  void ApplySkinning(RenderEntry* entry);
  // The morph step of ApplyMorphing alone (the morphed arrays, unskinned).
  void MorphEntry(RenderEntry* entry);
  // Skins info's positions and normals in place as vertices first ..
  // first + count - 1 of the entry (the lock held by the caller).
  void SkinRange(MeshInfo& info, RenderEntry* entry, uint32_t first, uint32_t count);
  // Morphs vertices first .. first + count - 1 of the entry as its current
  // application gives them into info's destinations (positions; normals,
  // texture coordinates and colours where both info and the entry have
  // them), as ApplyMorphing would for the whole mesh; the entry's own
  // arrays stay. Nothing for a range past the vertices.
  void MorphRange(MeshInfo& info, RenderEntry* entry, uint32_t first, uint32_t count);
  // A sphere over the positions of all meshes as they are drawn (morphed,
  // then skinned): centre the middle of their box, radius the distance to
  // the farthest. 0 and a zero centre without vertices.
  double GetDeformedBoundingSphere(S3DFloatVector& vCenter);
  // True when playback sends the entry's deformed positions (and normals).
  static bool IsSkinned(const RenderEntry* entry) { return entry->countBone && entry->pBoneMatrix; }
  static bool IsMorphed(const RenderEntry* entry) { return entry->countMorphTarget && entry->countApplication; }

  // ---- Operations of the draw paths ----
  // The arrays a batch is drawn with after the processor's work; null where
  // the mesh has no such array.
  struct ProcessedArrays {
    const S4DFloatVector* positions;
    const S4DFloatVector* normals;
    const S2DFloatVector* texCoords;
    const S3DColor* colors;
  };
  // Morphs (and with skin, skins) a mesh entry into the buffer's own arrays
  // and answers them (the recorded arrays where it does not deform): 0, or
  // 1 for a null entry, one without positions or memory that cannot be had.
  // Without skin the bones are left to the device (morphed, unskinned).
  virtual int32_t ProcessBatchOnCPU(RenderEntry* entry, bool skin, ProcessedArrays& out);
  // Normals of client arrays that have none: kind 4 with indices smooth,
  // without them flat; kind 5 without indices smooth along the strip. The
  // normals (in work), or null for any other kind, an index list whose
  // indices pass the vertices or memory that cannot be had.
  static const S4DFloatVector* MakeFaceNormals(MSystem::SArray<S4DFloatVector>& work, int32_t kind,
                                               uint32_t countIndex, uint32_t countVertex,
                                               const S4DFloatVector* positions, const uint32_t* indices);
  // The texture axes (tangents and bitangents, normalised) that a
  // client-array draw asks for with flag 0x400, from positions and texture
  // coordinates of the kinds MakeFaceNormals takes; they live in work until
  // ReleaseMorphArrays. False (work released) when none can be made.
  struct MorphArrays {
    S3DTangentSpaceBuilder builder;
    const S4DFloatVector* axisX = nullptr;
    const S4DFloatVector* axisY = nullptr;
  };
  static bool MakeMorphArrays(MorphArrays& work, int32_t kind, uint32_t countIndex, uint32_t countVertex,
                              const S4DFloatVector* positions, const S2DFloatVector* texCoords,
                              const uint32_t* indices);
  static void ReleaseMorphArrays(MorphArrays& work);
  // The first-bone value of a mesh (see RenderEntry::nFirstBone): 0, or 1
  // without the mesh or for a value past its bones.
  int32_t SetFirstBone(int32_t iMesh, uint32_t firstBone);
  // Every mesh of the buffer deformed on the processor.
  void SetProcessOnCPU(bool on) { m_fProcessOnCPU = on ? 1 : 0; }
  bool IsProcessingOnCPU() const { return m_fProcessOnCPU != 0; }

  // Own slots.
  virtual bool IsEmpty();
  // Ascending by 64-bit key; equal keys keep their order.
  virtual void SortEntries(RenderEntry** entries, uint32_t count);
  virtual bool AddEntryData(RenderEntry* entry, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                            const S2DFloatVector* vUV, const S3DColor* color);
  virtual void SetEntryVertexData(RenderEntry* entry, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                  const S2DFloatVector* vUV, const S3DColor* color);
  virtual void SetEntrySortKey(RenderEntry* entry, float depth);

  void EnableSortOnFlush(bool enable) { m_fSortOnFlush = enable ? 1 : 0; }
  void SetViewTransformation(const S3DMatrix& matrix, const S3DVector& offset);
  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }
  bool IsLockedByCurrentThread() const { return m_lock.GetLockCount() > 0; }

  bool GetCurrentFloatTransformation(S3DFloatMatrix& matrix, S3DFloatVector& offset);
  uint32_t GetCurrentTransparency();
  // Multiplier and addend; true when they differ from the default.
  bool GetCurrentColor(uint32_t& rgbMul, uint32_t& rgbAdd);
  TransformNode* HasPushedTransformation();

  // Mesh-level helpers.
  int32_t MergeEntries();
  // ClearBuffer, but the owned objects stay: the merged mesh that is
  // recorded next may refer to them (materials given as temporary objects).
  void ClearKeepingOwned();
  int32_t GatherEntries(S3DPrimitiveBatch& batch);
  void ComputeNormals(RenderEntry* entry);

  // Readers of the recorded state (mesh index relative to the read cursor).
  RenderEntry* GetEntryAt(int32_t iMesh);
  uint32_t GetShaderIndex() const { return m_nShaderIndex; }
  uint32_t GetOrderPriority() const { return m_nOrderPriority; }
  uint32_t GetPublishedCount() const { return m_nPublished; }
  const OptionalContextSet& GetContextState() const { return m_context; }
  MSystem::SStackBuffer& GetScratch() { return m_scratch; }
  const DeviceBatchSlot& GetBatchSlot(int i) const { return m_slots[i]; }

  // Axis-aligned box of n positions (x, y, z) in the plain and the SSE
  // form; both give the same box (floats ordered by their integer keys).
  static void CalcBoxPlain(S3DFloatVector& min, S3DFloatVector& max, const S4DFloatVector* v, uint32_t n);
  static void CalcBoxSSE(S3DFloatVector& min, S3DFloatVector& max, const S4DFloatVector* v, uint32_t n);
  // The form the processor word (SSE bit 8) selects.
  static void CalcBox(S3DFloatVector& min, S3DFloatVector& max, const S4DFloatVector* v, uint32_t n);

  // Node helpers.
  static bool IsDefaultColor(const S3DColor& color) {
    return (color.rgbMul & 0xFFFFFF) == 0xFFFFFF && (color.rgbAdd & 0xFFFFFF) == 0;
  }
  // Clears the node to the fresh state, deleting its uniform map.
  static void ResetNode(TransformNode* node);
  static void ReleaseNode(TransformNode* node);
  static void DeleteUniformMap(S3DShaderUniformTable* map);

 protected:
  // A zeroed block of the scratch memory; null when it cannot be carved.
  void* Carve(uint64_t bytes);
  // Entry header filled as the add operations do (arrays not carved).
  RenderEntry* NewEntry(S3DMaterial* material, uint32_t nFlags, int32_t type, uint32_t countIndex,
                        uint32_t countVertex);
  void AttachSnapshots(RenderEntry* entry);
  void AppendEntry(RenderEntry* entry);
  void InvalidateContext();
  TransformNode* TakeNode();
  TransformNode* CurrentOrNewNode();
  // The slot release or scratch roll-back of FreePrimitiveBuffer, without
  // leaving the lock.
  void GiveBackPrimitiveBuffer(PrimitiveBuffer& prmbuf);
  int32_t AppendToBatchSlot(DeviceBatchSlot& slot, uint32_t nFlags, int32_t type, uint32_t countIndex,
                            uint32_t countVertex);
  static int SlotOf(int32_t type) { return type < 2 ? 0 : (type < 4 ? 1 : 2); }
  uint32_t ShaderIndexOfFlags() const;
  // One playback of entries [first, end) without instancing, the lock held
  // by the caller.
  int32_t PlayRange(S3DRenderBufferInterface* target, uint64_t mask, uint32_t first, int32_t end);

  S3DMaterial* m_pDefaultMaterial = nullptr;
  uint32_t m_nControlFlags = 0;
  MSystem::SCriticalSection m_lock;
  MSystem::SSignalEvent m_idle;
  MSystem::SArray<RenderEntry*> m_entries;
  uint32_t m_nReadCursor = 0;
  int32_t m_nInPlay = 0;
  uint32_t m_nPublished = 0;
  MSystem::SStackBuffer m_scratch;
  uint8_t m_fSortOnFlush = 0;
  uint8_t m_fProcessOnCPU = 0;
  ContextRecord* m_pLastContext = nullptr;
  TransformNode* m_pCurrent = nullptr;
  TransformNode* m_pFreeNodes = nullptr;
  S3DMatrix m_viewMatrix;
  S3DVector m_viewOffset;
  uint8_t m_fBoundsValid = 0;
  S3DFloatVector m_boundsMin;
  S3DFloatVector m_boundsMax;
  OptionalContextSet m_context;
  uint32_t m_nShaderIndex = 1;
  // The shaders attached so far. A pair keeps its shader through a
  // synchronised reference, so a deleted shader empties it and commands
  // recorded with it draw with the default program; key is the address it
  // was attached at (the order of m_shaders), index its sort index (4 and
  // up, m_shadersByIndex[index - 4]). A new shader at the address of a
  // deleted one gets a pair of its own.
  struct ShaderPair {
    MSystem::SSyncReference pShader;
    uintptr_t key = 0;
    uint32_t index = 0;
  };
  MSystem::SObjectArray<ShaderPair> m_shadersByIndex;  // owns the pairs
  MSystem::SArray<ShaderPair*> m_shaders;              // sorted by key
 public:
  // The shader a recorded context draws with: its own while it lives,
  // null once it was deleted (or without one).
  MSystem::SObject* LiveShaderOf(const ContextRecord* record) const;

 private:
  uint32_t m_nOrderPriority = 4;
  MSystem::SArray<S4DFloatMatrix> m_instanceMatrices;
  MSystem::SArray<S3DColor> m_instanceColors;
  MSystem::SArray<S4DFloatVector> m_normalScratch;
  S3DTangentSpaceBuilder m_tangentWork;
  void* m_pLastVariant = nullptr;
  S3DVertexDeviceBufferInterface* m_pDeviceBuffers = nullptr;
  MSystem::SObjectArray<ZSLObject> m_owned;
  DeviceBatchSlot m_slots[3];
  // The scratch primitive buffer handed out last, to check the counts given
  // back with it.
  PrimitiveBuffer m_lastCarved;
  uint32_t m_lastCarvedVertex = 0;
  uint32_t m_lastCarvedIndex = 0;
};

// Scoped pairing of AllocatePrimitiveBuffer with AddPrimitiveBuffer or
// FreePrimitiveBuffer: the destructor frees what was not added.
class S3DPrimitiveBufferScope {
 public:
  S3DPrimitiveBufferScope(S3DVertexBufferInterface* vb, int32_t type, uint32_t countIndex, uint32_t countVertex)
      : m_vb(vb), m_type(type), m_nIndex(countIndex), m_nVertex(countVertex) {
    m_result = vb->AllocatePrimitiveBuffer(m_buffer, type, countIndex, countVertex);
  }
  ~S3DPrimitiveBufferScope() {
    if (!m_done) m_vb->FreePrimitiveBuffer(m_buffer);
  }
  S3DPrimitiveBufferScope(const S3DPrimitiveBufferScope&) = delete;
  S3DPrimitiveBufferScope& operator=(const S3DPrimitiveBufferScope&) = delete;
  int32_t GetAllocateResult() const { return m_result; }
  S3DVertexBufferInterface::PrimitiveBuffer& Buffer() { return m_buffer; }
  int32_t Add(S3DMaterial* material, uint32_t nFlags) {
    if (m_done) return 1;
    m_done = true;
    return m_vb->AddPrimitiveBuffer(material, nFlags, m_type, m_buffer, m_nIndex, m_nVertex);
  }

 private:
  S3DVertexBufferInterface* m_vb;
  S3DVertexBufferInterface::PrimitiveBuffer m_buffer;
  int32_t m_type;
  uint32_t m_nIndex;
  uint32_t m_nVertex;
  int32_t m_result = 1;
  bool m_done = false;
};

}  // namespace MirelGL
