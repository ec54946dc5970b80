// MGLOpenGLVertexBuffer: the OpenGL copy of a render buffer, one node of
// its device-buffer chain. The meshes are laid out in one GL vertex buffer
// and one index buffer per context (a GLResource record each); changes
// noticed through the chain mark records dirty and Commit uploads them on
// the context's thread. Skinned or morphed meshes can carry their
// per-vertex data in a float texture ("texture for vertex").
//
// The lock guards the record list, the slots and the dirty state; uploads
// run with the lock released once the dirty state is taken. GL objects are
// deleted on the context's thread through BufferDestroyer.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/s3d_render_device.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_procedure.h"

namespace MirelGL {

class MGLImageObject;
class MGLOpenGLContext;
class MGLOpenGLShaderProgram;

class MGLOpenGLVertexBuffer : public S3DVertexDeviceBufferInterface {
  ZSL_DECLARE_CLASS(MGLOpenGLVertexBuffer, S3DVertexDeviceBufferInterface)
 public:
  // Upload flags: what changed.
  enum : uint32_t {
    uploadPositions = 0x1,
    uploadNormals = 0x2,
    uploadTexCoords = 0x4,
    uploadColors = 0x8,
    uploadMorphPositions = 0x10,
    uploadMorphNormals = 0x20,
    uploadMorphTexCoords = 0x40,
    uploadMorphColors = 0x80,
    uploadIndices = 0x100,
    uploadSubIndices = 0x1E00,
    uploadBoneWeights = 0x2000,
    uploadExtendAttributes = 0x4000,
    uploadAll = 0xFFFF,
  };
  static constexpr uint32_t kInterleavedStride = 40;
  static constexpr uint32_t kMorphBytesPerVertex = 80;
  static constexpr uint32_t kInstanceBytes = 56;
  static constexpr uint32_t kMaxVertexArraySets = 4;
  static constexpr uint32_t kVertexTextureFormat = 0x4004003;
  // Control flag of the render buffer: base arrays one after the other.
  static constexpr uint32_t kBufferNoInterleave = 0x4;

  // Rows of a mesh's vertex texture.
  struct VertexTextureLayout {
    uint32_t width = 0, height = 0;
    uint32_t morphPositionRow = 0, morphNormalRow = 0, rowsPerArray = 0;
    uint32_t boneWeightRow = 0, boneIndexRow = 0, extendRow = 0, extendTexels = 0;
    uint32_t firstFreeRow = 0, areaRow = 0, areaCapacity = 0;
  };
  // n vertices, E extended words, M morph targets, B bones.
  static VertexTextureLayout ComputeVertexTextureLayout(uint32_t n, uint32_t e, uint32_t m, uint32_t b);

  struct MeshSlot {
    S3DRenderBuffer::RenderEntry* mesh = nullptr;
    bool cpuOnly = false;
    bool vertexTexture = false;
    // More vertices than 16-bit indices reach: not drawn from a record with
    // 16-bit indices (traced once).
    bool needsWideIndices = false;
    bool narrowTraced = false;
    // The shading the mesh's attributes are prepared for (0x700 when its
    // material asks for texture axes, else 0x300).
    uint32_t shadingFlags = 0;
    uint64_t vertexOffset = 0;
    uint64_t indexOffset = 0;
    uint64_t subIndexOffset[4] = {};
    // Bit k: sub-index list k has its own space (its offset may be 0).
    uint8_t subIndexReserved = 0;
    uint64_t morphOffset = 0;
    uint64_t boneWeightOffset = 0;
    // The counts the reserved space holds; a mesh grown beyond them gets
    // new space before it is uploaded again.
    uint32_t reservedVertices = 0;
    uint32_t reservedIndices = 0;
    // Groups of four bone weights the space at boneWeightOffset holds.
    uint32_t reservedBoneGroups = 0;
    VertexTextureLayout layout;
  };

  struct VertexArrayEntry {
    uint32_t vertexArray = 0;
    bool needsSetup = true;
    uint32_t state[4] = {};
    // Where the streams were specified from: a moved mesh or new buffer
    // names specify them again.
    uint64_t places[4] = {};
  };
  struct VertexArraySet {
    MSystem::SArray<VertexArrayEntry> entries;
    MGLOpenGLShaderProgram* program = nullptr;
    // Tells a program apart from a deleted one made at the same address.
    uint64_t serial = 0;
  };

  class GLResource : public S3DRenderDevice::Notify {
   public:
    GLResource(MGLOpenGLVertexBuffer* owner, MGLOpenGLContext* context);
    ~GLResource() override;
    // The context releases its resources: leave the owner and go.
    void OnNotify(S3DRenderDevice* device) override;

    void BindBuffers();
    void UnbindBuffers();
    // Writes the base arrays of n vertices at an offset of the bound
    // vertex buffer, in this record's layout.
    void UploadBaseArrays(uint64_t offset, const S4DFloatVector* positions, const S4DFloatVector* normals,
                          const S2DFloatVector* texCoords, const S3DColor* colors, uint32_t n);
    // True when the instance buffer was (re)allocated.
    bool ReserveInstances(uint32_t count);
    void UploadInstances(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count);
    // serial: the program's own number (a set of another serial at the
    // program's address is set up again).
    VertexArraySet* GetVertexArraySet(MGLOpenGLShaderProgram* program, uint64_t serial = 0);
    VertexArrayEntry* GetVertexArrays(MGLOpenGLShaderProgram* program, uint32_t index, uint32_t count,
                                      uint64_t serial = 0);
    void MarkAllVertexArrays();
    uint32_t GetVertexArraySetCount() const { return m_setCount; }
    VertexArraySet* GetVertexArraySetAt(uint32_t i) const { return i < m_setCount ? m_sets[i] : nullptr; }
    // False when the mesh must not be drawn from this record.
    bool IsMeshDrawable(uint32_t mesh) const;

    MGLOpenGLVertexBuffer* owner;
    GLResource* next = nullptr;
    MGLOpenGLContext* context;
    uint32_t dirtyFlags = uploadAll;
    bool deformedUploaded = false;
    // Per mesh: 1 while the base arrays hold arrays the processor made.
    MSystem::SArray<uint8_t> deformedMeshes;
    bool interleaved = false;
    uint32_t dirtyFirst = 0;
    uint32_t dirtyEnd = 0;
    uint32_t vertexBuffer = 0;
    uint32_t indexBuffer = 0;
    uint32_t instanceBuffer = 0;
    uint32_t indexType;
    uint64_t vertexCapacity = 0;
    uint64_t indexCapacity = 0;
    uint64_t instanceCapacity = 0;
    MSystem::SArray<uint8_t> interleaveScratch;
    MSystem::SArray<float> boneScratch;
    MSystem::SArray<uint16_t> shortIndexScratch;
    MSystem::SArray<float> instanceScratch;
    MSystem::SArray<MSystem::SObject*> keptObjects;

   private:
    VertexArraySet* m_sets[kMaxVertexArraySets] = {};
    uint32_t m_setCount = 0;
  };

  // Deletes a record's GL objects on a device thread.
  class BufferDestroyer : public MSystem::SProcedure {
   public:
    BufferDestroyer(MGLOpenGLContext* context, GLResource* record, uint32_t vertexBuffer, uint32_t indexBuffer,
                    uint32_t instanceBuffer)
        : m_context(context), m_record(record), m_vertexBuffer(vertexBuffer), m_indexBuffer(indexBuffer),
          m_instanceBuffer(instanceBuffer) {}
    int32_t Run() override;
    MSystem::SArray<uint32_t> vertexArrays;

   private:
    MGLOpenGLContext* m_context;
    GLResource* m_record;
    uint32_t m_vertexBuffer, m_indexBuffer, m_instanceBuffer;
  };

  explicit MGLOpenGLVertexBuffer(S3DRenderBuffer* renderBuffer);
  // Deletes the records, releases the vertex images; the base deletes the
  // rest of the chain.
  ~MGLOpenGLVertexBuffer() override;

  // The vertex buffer in the chain of a render buffer, made and attached
  // when missing; null for anything but a render buffer.
  static MGLOpenGLVertexBuffer* FromRenderBuffer(S3DVertexBufferInterface* buffer);
  void MarkDirty(uint32_t first, uint32_t end, uint32_t flags);
  // Brings the context's record up to date (context's thread); null for a
  // null context.
  GLResource* Commit(MGLOpenGLContext* context);
  GLResource* GetResource(MGLOpenGLContext* context);

  // Appends slots for the render buffer's new meshes.
  void OnAddMeshes(S3DVertexBufferInterface* vb);

  // ---- Chain notices (each passed on down the chain) ----
  void OnFlush(S3DVertexBufferInterface* vb) override;
  void OnUpdatePrimitive(S3DVertexBufferInterface* vb, int32_t iMesh, uint32_t nFlags, uint32_t countIndex,
                         uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                         const S2DFloatVector* vUVMap, const S3DColor* pColor, const uint32_t* pIndex) override;
  void OnUpdateSubIndices(S3DVertexBufferInterface* vb, int32_t iMesh, int32_t iSubList, uint32_t nReserved,
                          uint32_t countTriangle, const uint32_t* pIndex) override;
  void OnSetExtendVertexAttribute(S3DVertexBufferInterface* vb, int32_t iMesh, uint32_t nWordsPerVertex,
                                  uint32_t countVertex, const uint32_t* pData) override;
  void OnSetBoneWeightMap(S3DVertexBufferInterface* vb, int32_t iMesh, uint32_t nCount,
                          const float* const* pWeightMaps) override;
  void OnAllocateMorphing(S3DVertexBufferInterface* vb, int32_t iMesh, uint32_t nTargetCount) override;
  void OnSetMorphingTargetMesh(S3DVertexBufferInterface* vb, int32_t iMesh, int32_t iMorphTarget,
                               uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                               const S2DFloatVector* vUVMap, const S3DColor* pColor) override;
  void OnClearBuffer(S3DVertexBufferInterface* vb) override;

  // ---- Readings ----
  uint32_t GetSlotCount() const { return m_slots.GetLength(); }
  const MeshSlot* GetSlot(uint32_t i) const { return i < m_slots.GetLength() ? &m_slots[i] : nullptr; }
  MGLImageObject* GetVertexImage(uint32_t i) const { return i < m_images.GetLength() ? m_images[i] : nullptr; }
  uint64_t GetVertexBytes() const { return m_vertexBytes; }
  uint64_t GetIndexBytes() const { return m_indexBytes; }
  GLResource* GetFirstResource() const { return m_pFirstResource; }
  S3DRenderBuffer* GetRenderBuffer() const { return m_pRenderBuffer; }

  // The largest vertex texture side a new layout may take (the smallest
  // texture size of the live contexts; 2048 without any).
  static uint32_t VertexTextureLimit();

 private:
  void ReserveSpace(MeshSlot& slot);
  // New space for meshes grown since their space was reserved (render
  // buffer and own lock held); marks them dirty.
  void ReserveGrownMeshes(uint32_t end);
  void UploadMesh(GLResource* r, MGLImageObject* image, MeshSlot& slot, uint32_t flags);
  void WriteIndices(GLResource* r, MeshSlot& slot, uint64_t offset, const uint32_t* indices, uint32_t count);
  void FillVertexTexture(MGLImageObject* image, const MeshSlot& slot, uint32_t flags);
  void UploadBoneWeights(GLResource* r, uint64_t offset, const S3DRenderBuffer::RenderEntry& mesh);
  void DeleteRecords(GLResource* first);
  // False when the record was no longer in the list.
  bool Unlink(GLResource* record);

  MSystem::SCriticalSection m_cs;
  GLResource* m_pFirstResource = nullptr;
  S3DRenderBuffer* m_pRenderBuffer;
  MSystem::SArray<MeshSlot> m_slots;
  MSystem::SArray<MGLImageObject*> m_images;
  uint64_t m_vertexBytes = 0;
  uint64_t m_indexBytes = 0;
};

}  // namespace MirelGL
