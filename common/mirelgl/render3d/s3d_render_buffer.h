// S3DRenderBuffer: the vertex buffer that keeps recorded meshes in memory.
// This is the part the device copies read: the mesh records, the buffer
// control flags, the flush of pending data, the per-mesh preparation of
// vertex attributes for a shading, and the chain of device buffers (the
// buffer owns its head node, each node the rest). The recording operations
// complete the class.
//
// The mesh records and the chain are guarded by the buffer's lock; the
// arrays a record points to belong to the buffer.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"

namespace MirelGL {

class S3DRenderBuffer : public S3DVertexBufferInterface {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // Buffer control flags.
  enum : uint32_t {
    bufferAutoMerge = 0x1,         // batching slots on
    bufferKeepDeviceBuffer = 0x2,  // device copies keep their objects when the meshes are cleared
    bufferNoInterleave = 0x4,      // device copies lay the base arrays one after the other
  };

  // One morph target of a mesh: n elements per array, any array may be null.
  struct MorphTarget {
    S4DFloatVector* pvVertex = nullptr;
    S4DFloatVector* pvNormal = nullptr;
    S2DFloatVector* pvUVMap = nullptr;
    S3DColor* pColor = nullptr;
    S4DFloatVector* pvAxisX = nullptr;
    S4DFloatVector* pvAxisY = nullptr;
    float* pWeight = nullptr;  // per vertex; null: weight 1
  };

  // One mesh. Arrays hold countVertex elements (indices countIndex).
  struct RenderEntry {
    S3DMaterial* pMaterial = nullptr;
    int32_t typePrimitive = 0;
    uint32_t countPrimitive = 0;
    uint32_t countVertex = 0;
    uint32_t countIndex = 0;
    S4DFloatVector* pvVertex = nullptr;
    S4DFloatVector* pvNormal = nullptr;
    S2DFloatVector* pvUVMap = nullptr;
    S3DColor* pColor = nullptr;
    S4DFloatVector* pvAxisX = nullptr;
    S4DFloatVector* pvAxisY = nullptr;
    uint32_t* pIndexedList = nullptr;
    uint32_t* pSubIndexedList[4] = {};
    uint32_t countSubIndex[4] = {};
    uint32_t nExtendAttributeSize = 0;  // words per vertex
    uint32_t* pExtendAttribute = nullptr;
    // Bones: countWeightMap weight arrays (one per bone without index
    // maps), and optional bone index arrays beside them.
    uint32_t countBone = 0;
    uint32_t countWeightMap = 0;
    float* const* pWeightMaps = nullptr;
    uint32_t* const* pBoneIndexMaps = nullptr;
    uint32_t countMorphTarget = 0;
    MorphTarget* pMorphTargets = nullptr;
    uint64_t flagsPrepared = 0;         // shading the attributes were prepared for
    MSystem::SArray<S3DColor> defaultColors;  // made by the preparation

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
  };

  S3DRenderBuffer() = default;
  S3DRenderBuffer(const S3DRenderBuffer&) = delete;
  S3DRenderBuffer& operator=(const S3DRenderBuffer&) = delete;
  // Deletes the mesh records and the device chain.
  ~S3DRenderBuffer() override;

  uint32_t GetBufferControlFlags() override { return m_controlFlags; }
  void SetBufferControlFlags(uint32_t flags) override { m_controlFlags = flags; }
  uint32_t GetMeshCount() override;
  // The record of a mesh, null past the end.
  RenderEntry* GetRenderEntry(uint32_t iMesh);
  // Appends a record (the buffer owns it); its index.
  uint32_t AppendRenderEntry(RenderEntry* entry);
  // Moves what the recording keeps pending into the mesh records.
  virtual void FlushPendingData() {}
  // Makes the attributes a shading needs: default colour pairs (white
  // multiplier, no addend) where the mesh has none. 0, 1 for no mesh.
  virtual int32_t PrepareVertexAttributes(uint32_t iMesh, uint64_t shadingFlags);

  S3DVertexDeviceBufferInterface* FindDeviceBuffer(uint32_t key) override;
  S3DVertexDeviceBufferInterface* FindDeviceBufferOf(const ZSLRuntimeClass* rc) override;
  void AttachDeviceBuffer(S3DVertexDeviceBufferInterface* node) override;
  S3DVertexDeviceBufferInterface* GetDeviceBufferHead() const { return m_pDeviceHead; }

  MSystem::SCriticalSection& GetLock() { return m_cs; }

 protected:
  // Deletes every record (not the device chain).
  void DeleteRenderEntries();

  MSystem::SCriticalSection m_cs;
  MSystem::SArray<RenderEntry*> m_entries;
  uint32_t m_controlFlags = 0;
  S3DVertexDeviceBufferInterface* m_pDeviceHead = nullptr;
};

}  // namespace MirelGL
