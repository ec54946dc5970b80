// S3DMeshBufferItemSerializer ("mesh_buffer", script type
// "Quillon4.SceneMeshBuffer"): a scene item of one to four material slots,
// each a material name, its resolved material, a static mesh set and a
// vertex buffer. At prepare time the buffers are refilled from the mesh
// sets and the item's mesh controllers add theirs; the buffers are drawn
// once or once per instance, rendered into the item's collision set, and
// particles can become instances of the mesh.
//
// Rules that hold throughout:
// - m_meshData and m_vertexBuffers both have m_materialCount entries (1 to
//   4), none null; the four material names stay stored whatever the count.
// - Modes ("dynamic_mesh"): 0 static (controllers' output merged into one
//   primitive per slot after a change), 1 updatable (controllers update at
//   every prerender pass), 2 dynamic (refilled every prepare step,
//   controllers generate at every prerender pass).
// - m_lock (recursive) guards the buffers, the slot arrays and the work
//   arrays, and is held across every controller call; a script keeps it
//   past its call only through the bindings' lockMeshBuffer (its own
//   thread, the controller list's lock taken first, given back by its
//   unlock or when its task ends). Where it and the instance list's lock are both held,
//   m_lock is taken first. Mesh controllers are called inside a walk of the
//   controller list (the serializer's lock, taken before m_lock): one
//   removed meanwhile is deleted after the walk, never during its call.
// - The object has four ZSLObject roots (the scene item first, the
//   serializer, the particle target, the instancing interface): the cast
//   hands each interface out by its own part, everything else by the item's
//   or the serializer's root as the bullet item does.
// - Mesh properties of a slot at or beyond the count answer an empty text
//   and 0 bytes and store nothing.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_render_target.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item_shared.h"
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DMaterial;
class S3DMeshData;
class S3DVertexBuffer;

class S3DMeshBufferItemSerializer : public S3DSceneComposer::ItemBasicSerializer,
                                    public S3DParticleRenderTarget,
                                    public S3DInstancingItemInterface {
 public:
  using ZSLBaseClass = S3DSceneComposer::ItemBasicSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;

  // The nested names of the mesh interface and its controller base.
  using MeshInterface = S3DMeshInterface;
  using MeshController = S3DMeshController;

  enum MeshMode : int32_t { meshStatic = 0, meshUpdatable = 1, meshDynamic = 2 };
  static constexpr uint32_t kMaxSlots = 4;
  static constexpr uint32_t kFirstOwnProperty = 19;
  static constexpr uint32_t kOwnPropertyCount = 25;  // 19 .. 43
  enum Property : uint32_t {
    propDynamicMesh = 19,
    propMaterialCount,
    propMaterial,
    propMeshData,
    propMaterial1,
    propMeshData1,
    propMaterial2,
    propMeshData2,
    propMaterial3,
    propMeshData3,
    propEnableCollider,
    propColliderClasses,
    propCollisionAlpha,
    propVisibleMask,
    propColliderMask,
    propEnableInstancing,
    propInstancing,
    propInstanceRotate,
    propInstanceZoom,
    propSortingMethod,
    propCullingMethod,
    propCullingNearZ,
    propCullingFarZ,
    propCullingOffset,
    propCullingAngleGap,
  };
  static const PROPERTY_DESCRIPTOR kMeshProperties[kOwnPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kMeshChain;
  static const MSystem::KEYWORD_ENTRY kMeshModeNames[];
  // Buffer control flags of a slot buffer: auto merge and keep the device
  // buffer.
  static constexpr uint32_t kSlotBufferFlags = 3;
  // The layers besides the item's own: prerender (2) and prerender2 (3).
  static constexpr uint32_t kPrerenderLayers = 0x4 | 0x8;
  // The collision set's classes: scene (layer) bits below, user classes from.
  static constexpr uint32_t kLayerClassBits = 22;

  S3DMeshBufferItemSerializer();
  ~S3DMeshBufferItemSerializer() override;
  // The item behind any root of the object, or null.
  static S3DMeshBufferItemSerializer* FromObject(ZSLObject* object);

  // --- properties
  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetTypeName() override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

  // --- serializer events
  void OnAttachController(S3DSceneComposer::Controller* controller) override;
  void OnDetachController(S3DSceneComposer::Controller* controller) override;
  uint32_t Notify(void* context, uint32_t flags) override;
  void ApplyParameters(double time, int32_t mode) override;

  // --- the frame
  // The scene's per-frame prepare step (state flag 0x8).
  void OnUpdateFrame(S3DScene* scene) override;
  using ItemBasicSerializer::OnUpdateFrame;
  // The composition's prepare event: a render context in a (its device
  // takes every slot buffer), b passed on.
  void OnPrepareToRender(intptr_t a, intptr_t b) override;
  void OnItemRenderEvent(S3DScene* scene, int32_t layer) override;
  void OnItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) override;
  void OnItemRenderCollision(S3DScene* scene, S3DCollision* collector) override;

  // --- particle target
  bool GetAnimationDuration(double& seconds) override;
  int32_t GetFrameCount() override;
  void GetInverseTransform(S3DMatrix& matrix, S3DVector& position) override;
  // Positions {x, y, z, -}; colours or null; sizes (first scales) or null;
  // orientations {x, y, z, roll} or null; aspects (second scales) or null.
  void AddBillboards(uint32_t count, const float* positions, const int32_t* frames, const S3DColor* colors,
                     const float* sizes, const float* orientations, const float* aspects) override;
  bool IsInstanceTarget() override { return true; }
  void AddInstances(uint32_t count, const float* points, const Trail* trails, const int32_t* frames,
                    const S3DColor* colors, const float* matrices) override;
  // The 64-byte transform of one particle (the frame of AddBillboards).
  static void ParticleTransform(S4DFloatMatrix& out, const float* position, float firstScale, const float* secondScale,
                                const float* orientation);

  // --- instancing interface
  void AddInstances(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count,
                    S3DSceneComposer::ItemSerializer* source) override;
  S3DItemInstancingSerializer* GetInstancingSerializer() override { return &m_instancing; }

  // --- own operations
  void SetMaterialCount(int32_t count);
  int32_t GetMaterialCount() const { return m_materialCount; }
  void SetMaterialAt(S3DMaterial* material, const char16_t* name, uint32_t slot);
  S3DMaterial* GetMaterialAt(uint32_t slot) const { return slot < kMaxSlots ? m_materials[slot] : nullptr; }
  const char16_t* GetMaterialNameAt(uint32_t slot) const {
    return slot < kMaxSlots ? m_materialNames[slot].GetString() : nullptr;
  }
  S3DMeshData* GetMeshDataAt(uint32_t slot) const { return m_meshData.GetAt(slot); }
  S3DVertexBuffer* GetVertexBufferAt(uint32_t slot) const { return m_vertexBuffers.GetAt(slot); }
  bool IsInstancingEnabled() const { return m_enableInstancing; }
  void RequestMeshUpdate() { m_meshChanged = true; }
  bool IsMeshChanged() const { return m_meshChanged; }
  // Refills of the buffers so far (read under the lock): who adds to them
  // from outside can tell whether what it added is still there.
  uint64_t GetRefillCount() const { return m_refillCount; }
  bool IsCollisionStale() const { return m_collisionStale; }
  int32_t GetMeshMode() const { return m_meshMode; }
  S3DVertexBuffer* GetDynamicVertexBuffer() const {
    return m_meshMode == meshDynamic ? m_vertexBuffers.GetAt(0) : nullptr;
  }
  // The slot buffers (copied into the scratch list) and their count; the
  // caller holds the lock while it uses them.
  S3DVertexBufferInterface* const* GetVertexBuffers(uint32_t& count);
  void FillVertexBuffers(S3DScene* context, S3DVertexBufferInterface* const* buffers, uint32_t count);
  static void InvokeGenerateMesh(S3DScene* context, S3DSceneComposer::ItemSerializer* serializer,
                                 S3DVertexBufferInterface* const* buffers, uint32_t count) {
    S3DInvokeMeshControllers(context, serializer, buffers, count, false);
  }
  void ResolveMaterials();
  void RefillVertexBuffers();
  void GenerateControllerMeshes(S3DScene* context);
  void UpdateControllerMeshes(S3DScene* context);
  void MergeVertexBuffers();
  void RebuildCollision();
  S3DCollision& GetCollision() { return m_collision; }
  S3DItemInstancingSerializer& GetInstancing() { return m_instancing; }
  MSystem::SCriticalSection& GetLock() { return m_lock; }
  uint32_t GetColliderClasses() const { return m_colliderClasses; }
  int32_t GetCollisionAlpha() const { return m_collisionAlpha; }

 private:
  // The slot of a material or mesh property (index - 21) / 2.
  static uint32_t SlotOf(uint32_t index) { return (index - propMaterial) / 2; }
  static bool IsMeshProperty(uint32_t index) { return index >= propMeshData && index <= propMeshData3 && !(index & 1); }
  static bool IsMaterialProperty(uint32_t index) {
    return index >= propMaterial && index <= propMaterial3 && (index & 1);
  }
  // The prepare steps shared by the frame and the prepare event.
  void CollectFrameInstances();

  int32_t m_meshMode = meshDynamic;
  bool m_meshChanged = true;
  uint64_t m_refillCount = 0;
  bool m_enableCollider = false;
  bool m_collisionStale = true;
  bool m_enableInstancing = false;
  int32_t m_materialCount = 0;
  uint32_t m_colliderClasses = 1;
  uint32_t m_visibleMask = 0xF;
  uint32_t m_colliderMask = 0xF;
  MSystem::SObjectArray<S3DMeshData> m_meshData;
  S3DMaterial* m_materials[kMaxSlots] = {};
  MSystem::SString m_materialNames[kMaxSlots];
  MSystem::SObjectArray<S3DVertexBuffer> m_vertexBuffers;
  MSystem::SArray<S3DVertexBufferInterface*> m_bufferList;
  S3DCollision m_collision;
  S3DItemInstancingSerializer m_instancing;
  int32_t m_collisionAlpha = 255;
  double m_cullingOffset = 0.0;
  double m_cullingAngleGap = 0.0;
  S3DMeshItemShared::ParticleInstances m_particles;
  MSystem::SCriticalSection m_lock;
  MSystem::SString m_textScratch;
};

}  // namespace MirelGL
