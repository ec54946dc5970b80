// S3DMeshEditorSerializer ("mesh_editor"): a scene item that holds an
// editable patch mesh (its editor object), turns it into up to four
// material parts and four collision meshes, draws the parts once per
// instance, deforms the mesh by bones and runs its modifiers and mesh
// generators on a private copy of its editor (the update pipeline,
// s3d_mesh_editor_item_update.cpp).
//
// Rules that hold throughout:
// - The own editor is never changed to show a result: controllers and bones
//   work on a working copy that lives for one update only.
// - The item is the end point of its own bridge (IsBridgeEnabled true): the
//   editor object's edits reach the item's enabled controllers that are
//   bridges through GetOwnerControllerCount / GetOwnerController.
// - Subdivision factors are stored as given below 9 (9 or more as 8, a
//   negative value as given, so a saved item reads back the same) and used
//   as 0..8 (UseFactor); a subdivision beyond MeshBudget::kMaxPoints is left
//   out.
// - m_lock (recursive) guards the generated instances and the particle
//   scratch arrays; everything else runs on the scene's thread. Where both
//   are held, m_lock comes before the instance list's lock.
// - The object has several ZSLObject roots (the scene item first, the
//   serializer, the bridge, the particle target, the instancing
//   interface): each interface is handed out by its own part.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_render_target.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item_shared.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_bridge.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"
#include "common/mirelglx/render/modifier/s3d_mesh_modifier.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DBoneSerializer;
class S3DMaterial;
class S3DRenderBuffer;

class S3DMeshEditorSerializer : public S3DSceneComposer::ItemBasicSerializer,
                                public S3DMeshEditorBridge,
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

  // The nested name of the modifier base.
  using MeshController = S3DMeshModifierController;

  static constexpr uint32_t kParts = 4;
  static constexpr uint32_t kOwnPropertyCount = 30;  // 19 .. 48
  enum Property : uint32_t {
    propMeshEditor = 19,
    propPrimitiveType,
    propEdgeMethod,
    propEdgeByAngle,
    propEdgeAngle,
    propDivAhead,
    propDivMethod,
    propDivHorz,
    propDivVert,
    propMaterial0,
    propMaterial1,
    propMaterial2,
    propMaterial3,
    propEnableCollider,
    propEnableColliderAll,
    propColliderClasses,
    propCollisionAlpha,
    propColDivHorz,
    propColDivVert,
    propFreezeMesh,
    propEnableBone,
    propBoneRef,
    propBoneAutoMap,
    propBoneClearMap,
    propBoneMatrixMap,
    propBoneNormalizeWeight,
    propBoneOptimizeWeight,
    propInstancing,
    propSortInstance,
    propBakeInstanceToMesh,
  };
  static const PROPERTY_DESCRIPTOR kEditorProperties[kOwnPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kEditorChain;
  static const MSystem::KEYWORD_ENTRY kEdgeMethodNames[];
  static const MSystem::KEYWORD_ENTRY kDivMethodNames[];
  // The vertex buffers' control flags (bit 1: keep the device buffer).
  static constexpr uint32_t kPartBufferFlags = 2;
  // The layers besides the item's own: prerender (2) and prerender2 (3).
  static constexpr uint32_t kPrerenderLayers = 0x4 | 0x8;
  static constexpr uint32_t kLayerClassBits = 22;
  // The message of an item that is not frozen, at initialisation.
  static const char16_t kNotFrozenMessage[];
  // The message of an update refused because a modifier step would pass
  // the working mesh's budget (MeshBudget::kMaxPoints); once per run of
  // refusals.
  static const char16_t kPastBudgetMessage[];

  S3DMeshEditorSerializer();
  ~S3DMeshEditorSerializer() override;
  // The item behind any root of the object, or null.
  static S3DMeshEditorSerializer* FromObject(ZSLObject* object);
  // A stored subdivision factor as used: 0..8.
  static uint32_t UseFactor(int32_t stored) { return stored < 0 ? 0u : stored > 8 ? 8u : uint32_t(stored); }

  // --- properties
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
  const char16_t* GetGroupCaption(uint32_t category) override;

  // --- serializer events
  uint32_t Notify(void* context, uint32_t flags) override;
  void ApplyParameters(double time, int32_t mode) override;
  void OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object) override;

  // --- the frame
  // The scene's per-frame prepare step (state flag 0x8).
  void OnUpdateFrame(S3DScene* scene) override;
  using ItemBasicSerializer::OnUpdateFrame;
  void OnPrepareToRender(intptr_t a, intptr_t b) override;
  void OnItemRenderEvent(S3DScene* scene, int32_t layer) override;
  void OnItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) override;
  void OnItemRenderCollision(S3DScene* scene, S3DCollision* collector) override;

  // --- bridge (the item is the end point of its own)
  const S3DMeshEditor* GetEditor() const override { return &m_editorObject; }
  S3DMeshEditor* GetEditor() override { return &m_editorObject; }
  // The update with the item's scene; 0 without one.
  int32_t UpdateMesh() override;
  S3DMaterial* GetMaterial(uint32_t slot) override { return slot < kParts ? m_materials[slot] : nullptr; }
  void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) override {
    S3DScene::Item::GetGlobalTransform(matrix, position);
  }
  ZSLObject* GetOwnerObject() override { return static_cast<S3DSceneComposer::ItemCommonSerializer*>(this); }
  bool IsBridgeEnabled() override { return true; }
  // The controllers, a disabled one answering null.
  uint32_t GetOwnerControllerCount() override;
  ZSLObject* GetOwnerController(uint32_t index) override;
  using S3DMeshEditorBridge::AddPatch;
  using S3DMeshEditorBridge::InsertPatchAt;
  using S3DMeshEditorBridge::RemovePatchAt;

  // --- particle target (as the mesh-buffer item's)
  bool GetAnimationDuration(double& seconds) override;
  int32_t GetFrameCount() override;
  void GetInverseTransform(S3DMatrix& matrix, S3DVector& position) override;
  void AddBillboards(uint32_t count, const float* positions, const int32_t* frames, const S3DColor* colors,
                     const float* sizes, const float* orientations, const float* aspects) override;
  bool IsInstanceTarget() override { return true; }
  void AddInstances(uint32_t count, const float* points, const Trail* trails, const int32_t* frames,
                    const S3DColor* colors, const float* matrices) override;

  // --- instancing interface
  void AddInstances(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count,
                    S3DSceneComposer::ItemSerializer* source) override;
  S3DItemInstancingSerializer* GetInstancingSerializer() override { return &m_instancing; }

  // --- the update pipeline (s3d_mesh_editor_item_update.cpp)
  void UpdateMesh(S3DScene* scene);
  // Runs the controllers on *work (replaced by a copy held in holder when a
  // step changes the mesh); true when any ran. Each modifier's output is
  // counted before it runs: past the working mesh's budget the chain stops
  // and refused is set (the update then keeps the last buffers).
  bool RunControllerChain(S3DScene* scene, S3DMeshEditor*& work, S3DMeshEditor*& holder, bool* refused = nullptr);
  void AppendGeneratedMesh(S3DMeshEditor& work, S3DSceneComposer::Controller* generator, S3DScene* scene,
                           S3DVertexBuffer* const buffers[kParts]);
  void BuildRenderBuffers(S3DMeshEditor& work);
  void BuildCollision(S3DMeshEditor& editor);
  bool ApplyBoneDeformation(S3DMeshEditor& work);
  void ResolveMaterials();
  void ResolveBoneSpace();
  // The index the chain starts at (the last enabled baked modifier, or 0).
  uint32_t FindChainStart();
  // True when a record of that name is in the object's class chain: the
  // classes the item names (the baked modifier, the bone space) land with
  // later slices and are told by name.
  static bool IsKindOfNamed(const ZSLObject* object, const char* className);

  // --- bone weight maps and instance baking (s3d_mesh_editor_item_bones.cpp)
  // One bone of a tree as a segment in item space, with its layer (-1
  // until made) and its weight at the current point.
  struct BoneSegment {
    S3DBoneSerializer* bone;
    float origin[3];
    float direction[3];
    float length;
    MSystem::SString path;
    int32_t layer;
    float weight;
  };
  // Appends the segments of bone and its sub-bones; a bone without a name
  // or without an entry in the composition is left out with its subtree.
  static void CollectBoneSegments(S3DScene::Item& item, S3DBoneSerializer& bone,
                                  S3DSceneComposer::Composition& composition, std::vector<BoneSegment>& out);
  void AutoMapBoneWeights(S3DSceneComposer::Composition& composition, S3DBoneSerializer& root);
  void ClearBoneWeightMaps();
  void SetBoneBindMatrices(S3DSceneComposer::Composition& composition);
  void BakeInstancesToMesh();
  // Points by T (positions L p + t, normals L n made unit), colours after
  // the instance record.
  static void TransformPatch(S3DMeshEditor::Patch& patch, const S4DFloatMatrix& transform, const S3DColor& record);

  // --- own state
  S3DMeshEditorObject& GetEditorObject() { return m_editorObject; }
  S3DMeshEditor::BuildOptions& Options() { return *m_editorObject.GetOptions(); }
  S3DItemInstancingSerializer& GetInstancing() { return m_instancing; }
  S3DVertexBuffer& GetPartBuffer(uint32_t part) { return m_vertexBuffers[part < kParts ? part : 0]; }
  S3DCollision& GetPartCollision(uint32_t part) { return m_collisions[part < kParts ? part : 0]; }
  uint32_t GetPartContent(uint32_t part) const { return part < kParts ? m_partHasContent[part] : 0; }
  uint32_t GetPartCollisionContent(uint32_t part) const { return part < kParts ? m_partHasCollision[part] : 0; }
  S3DMaterial* GetMaterialAt(uint32_t part) const { return part < kParts ? m_materials[part] : nullptr; }
  // A part's material set directly (the next name resolution replaces it).
  void SetMaterialAt(uint32_t part, S3DMaterial* material) {
    if (part < kParts) m_materials[part] = material;
  }
  S3DScene::Space* GetBoneSpace() const { return m_boneSpace.Get(); }
  bool IsColliderDirty() const { return m_colliderDirty != 0; }
  bool IsFrozenBuilt() const { return m_frozenBuilt != 0; }
  bool IsDynamicOutput() const { return m_dynamicOutput != 0; }
  // Builds made so far (a test's probe of "rebuilt or not").
  uint64_t GetBuildCount() const { return m_buildCount; }
  // Working copies made by the last update (0: built from the own editor).
  uint32_t GetLastCopyCount() const { return m_lastCopies; }
  // Updates refused so far because a step would pass the budget.
  uint64_t GetRefusedUpdateCount() const { return m_refusedUpdates; }
  MSystem::SCriticalSection& GetLock() { return m_lock; }
  // Marks the own editor for rebuilding (both change flags).
  void MarkForRebuild() { m_editorObject.SetModified(); }

 private:
  void CollectFrameInstances();
  // A fresh copy of the own editor, or null when it cannot be made.
  S3DMeshEditor* CopyOwnEditor();
  void SetFactor(int32_t& stored, int32_t value);

  S3DMeshEditorObject m_editorObject;
  S3DItemInstancingSerializer m_instancing;
  S3DMaterial* m_materials[kParts] = {};
  MSystem::SString m_materialNames[kParts];
  S3DVertexBuffer m_vertexBuffers[kParts];
  uint32_t m_partHasContent[kParts] = {};
  uint8_t m_enableCollider = 0;
  uint8_t m_enableColliderAll = 0;
  uint8_t m_colliderDirty = 1;
  uint32_t m_colliderClasses = 1;
  int32_t m_collisionAlpha = 255;
  // The stored factors ("mesh_div_*" live in the build options as used).
  int32_t m_divHorz = 1;
  int32_t m_divVert = 1;
  int32_t m_colDivHorz = 1;
  int32_t m_colDivVert = 1;
  S3DCollision m_collisions[kParts];
  uint32_t m_partHasCollision[kParts] = {};
  uint8_t m_divAhead = 0;
  uint8_t m_freezeMesh = 0;
  uint8_t m_frozenBuilt = 0;
  uint8_t m_dynamicOutput = 0;
  uint8_t m_enableBone = 0;
  MSystem::SString m_boneRef;
  MSystem::SSmartReference<S3DScene::Space> m_boneSpace;
  S3DMeshItemShared::ParticleInstances m_particles;
  MSystem::SCriticalSection m_lock;
  uint64_t m_buildCount = 0;
  uint32_t m_lastCopies = 0;
  uint64_t m_refusedUpdates = 0;
  uint8_t m_refusalReported = 0;
  // Set while UpdateMesh runs: a controller asking for an update then
  // (through the bridge) is not followed into a recursion.
  uint8_t m_updating = 0;
};

}  // namespace MirelGL
