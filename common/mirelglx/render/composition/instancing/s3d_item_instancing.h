// S3DItemInstancingSerializer: the instance list that an instancing item
// embeds (own instances kept as one Base64 property text, generated ones
// gathered from the item's controllers every frame, the per-frame render
// list and the batch dispatch to multi-renderers), with the small
// interfaces that controllers and items mix in to take part.
//
// Rules that hold throughout:
// - An instance is an S4DFloatMatrix (row-major, translation in column 3)
//   plus an S3DColor; multiplier alpha 254 or 255 is opaque.
// - Instance numbering: own instances first, then generated ones; in
//   generated mode the generated list already starts with copies of the own
//   ones and an index names a generated instance directly.
// - The block is a 4-byte count and 72-byte records, little-endian; the
//   property and text forms put the 16-byte header {0x100, 0, block size, 0}
//   in front. Counts from outside are checked in 64 bits against the real
//   size before any array grows, and above SceneLimits::kMaxInstances they are refused.
// - The index map (pick number -> instance index, -1 for a removed one)
//   stores only its live entries, sorted by pick number, beside its length:
//   a removed instance's entry leaves the storage, so every edit costs the
//   live entries, not every insert ever made.
// - A generated instance names the item that pushed it through a slot of
//   the source table, a reference the engine clears when the item dies: a
//   pusher deleted between two frames is never read through the list.
// - The member is a plain object (no virtual operations). Only GetRefIndex
//   and IndexOfRef lock it; every other operation expects the caller to hold
//   its recursive lock.
// - Per-frame arrays keep their storage: a steady scene allocates nothing.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_screen_projection.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DScene;
class S3DItemInstancingSerializer;

// A controller that supplies instances.
class S3DInstancingEntryInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(S3DInstancingEntryInterface, ZSLObject)
 public:
  ~S3DInstancingEntryInterface() override = default;
  // The count and the supplier's arrays.
  virtual uint32_t GetInstances(const S4DFloatMatrix*& matrices, const S3DColor*& colors) = 0;
};

// A supplier whose instances can be removed one by one.
class S3DInstancingEntryEditInterface : public S3DInstancingEntryInterface {
  ZSL_DECLARE_CLASS(S3DInstancingEntryEditInterface, S3DInstancingEntryInterface)
 public:
  virtual bool RemoveEntryInstance(uint32_t index) = 0;
};

// A controller that is told about, or rewrites, the instance list.
class S3DPotentialInstancingInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(S3DPotentialInstancingInterface, ZSLObject)
 public:
  ~S3DPotentialInstancingInterface() override = default;
  virtual void OnInstancesUpdated(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count);
  // True when the controller has a rewritten list (GetModifiedInstances).
  virtual bool ModifyInstances(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count);
  // The new count; both pointers set to the controller's arrays.
  virtual uint32_t GetModifiedInstances(const S4DFloatMatrix*& matrices, const S3DColor*& colors);
  virtual void OnInsertInstance(S3DItemInstancingSerializer* member, uint32_t index, const S4DFloatMatrix& matrix,
                                const S3DColor& color);
  virtual void OnRemoveInstance(S3DItemInstancingSerializer* member, uint32_t index);
};

// An item that owns a member and accepts pushed instances.
class S3DInstancingItemInterface : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DInstancingItemInterface, MSystem::SObject)
 public:
  ~S3DInstancingItemInterface() override = default;
  // Appends to the generated list under the member's lock.
  virtual void AddInstances(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count,
                            S3DSceneComposer::ItemSerializer* source) = 0;
  virtual S3DItemInstancingSerializer* GetInstancingSerializer() = 0;
};

// The interface of an object (a controller mixing one in), or null.
template <class I>
I* S3DInstancingInterfaceOf(ZSLObject* object) {
  return object ? static_cast<I*>(object->DynamicCast(&I::m_RuntimeClass)) : nullptr;
}

// The class test and cast of a class that mixes instancing interfaces into
// its primary base (a controller): each interface answers with its own
// subobject, everything else with the primary one.
template <class Self, class... Interfaces>
bool S3DMixinKindOf(const ZSLRuntimeClass* rc) {
  return Self::m_RuntimeClass.IsDerivedFrom(rc) || (Interfaces::m_RuntimeClass.IsDerivedFrom(rc) || ...);
}
template <class Self, class... Interfaces>
ZSLObject* S3DMixinCast(Self* self, const ZSLRuntimeClass* rc) {
  if (Self::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<typename Self::ZSLBaseClass*>(self));
  ZSLObject* found = nullptr;
  ((found = found ? found
                  : (Interfaces::m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<Interfaces*>(self))
                                                                  : nullptr)),
   ...);
  return found;
}
// The runtime-class record and root operations of such a class (declared
// with ZSL_DECLARE_CLASS(Class, PrimaryBase)).
#define S3D_IMPLEMENT_INSTANCING_MIXIN(Class, Name, Creator, ...)                                              \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &Class::ZSLBaseClass::m_RuntimeClass, Creator};              \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; }                           \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; }                           \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const { return MirelGL::S3DMixinKindOf<Class, __VA_ARGS__>(rc); } \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) { return MirelGL::S3DMixinCast<Class, __VA_ARGS__>(this, rc); }

class S3DItemInstancingSerializer {
 public:
  static constexpr uint32_t kFormat = 0x100;
  static constexpr uint32_t kHeaderSize = 16;
  static constexpr uint32_t kRecordSize = 72;
  // Header + count + one record: the shortest text that holds an instance.
  static constexpr uint32_t kShortestText = kHeaderSize + 4 + kRecordSize;
  static constexpr uint32_t kBatchesInPlace = 16;

  enum SortMode : int32_t { sortNone = 0, sortOnlyTransparent = 1, sortAll = 2 };
  enum CullingMode : int32_t { cullNone = 0, cullByZ = 1, cullByFrustum = 2 };
  static const MSystem::KEYWORD_ENTRY kSortModeNames[];
  static const MSystem::KEYWORD_ENTRY kCullingModeNames[];

  struct SortKey {
    float depth;
    int32_t index;
  };
  struct Batch {
    int32_t first;
    int32_t count;
  };
  // What a multi-renderer may reshape before the draw. The four words pass
  // through to the target's RenderBufferTo (mask low, mask high, first and
  // end mesh); extra and extra2 belong to the scene.
  struct RenderBatch {
    S3DVertexBufferInterface* target;
    uint32_t maskLow;
    uint32_t maskHigh;
    int32_t firstMesh;
    int32_t endMesh;
    uint32_t count;
    const S4DFloatMatrix* matrices;
    const S3DColor* colors;
    const SortKey* keys;
    intptr_t extra2;
    uint32_t batchCount;
    uint32_t batchCapacity;
    Batch* batches;
  };

  // A controller that reshapes the draw batches.
  class MultiRenderer : public ZSLObject {
    ZSL_DECLARE_CLASS(MultiRenderer, ZSLObject)
   public:
    ~MultiRenderer() override = default;
    // False cancels the draw of the item for this pass.
    virtual bool PrepareRender(S3DScene* scene, S3DRenderBufferInterface* pass, S3DItemInstancingSerializer* member,
                               intptr_t extra, RenderBatch* record) = 0;
  };

  // A shared index object: the instance index it stands for. Deleting it
  // clears every reference to it.
  class RefIndex : public MSystem::SObject {
    ZSL_DECLARE_CLASS(RefIndex, MSystem::SObject)
   public:
    explicit RefIndex(int32_t index = 0) : m_nIndex(index) {}
    ~RefIndex() override = default;
    int32_t m_nIndex;
  };

  // A reference to one instance (or a whole item) and its snapshot record,
  // kept valid across insertions and removals (s3d_item_instance_ref.h).
  class InstanceRef;
  struct InstanceInfo;
  // Fills a reference with the index object of an instance and the item.
  void MakeInstanceRef(InstanceRef& out, S3DSceneComposer::ItemSerializer* item, int32_t index);

  // The view a render list is built for: the scene's camera matrix and
  // offset and its current projection.
  struct View {
    S3DMatrix camera;
    S3DVector offset{0.0, 0.0, 0.0};
    S3DScreenProjection projection;
  };

  S3DItemInstancingSerializer();
  S3DItemInstancingSerializer(const S3DItemInstancingSerializer&) = delete;
  S3DItemInstancingSerializer& operator=(const S3DItemInstancingSerializer&) = delete;
  ~S3DItemInstancingSerializer();

  // --- base transform
  void SetBaseRotation(const S3DQuaternion& q);
  void SetBaseScale(const S3DVector& scale);
  void UpdateBaseMatrix();
  const S3DQuaternion& GetBaseRotation() const { return m_qBaseRotation; }
  const S3DVector& GetBaseScale() const { return m_vBaseScale; }
  const S3DFloatMatrix& GetBaseMatrix() const { return m_matBase; }

  // --- modes
  bool SetSortModeByName(const char16_t* name);
  bool SetCullingModeByName(const char16_t* name);
  void SetSortMode(int32_t mode) { m_iSortMode = mode; }
  int32_t GetSortMode() const { return m_iSortMode; }
  void SetCullingMode(int32_t mode) { m_iCullingMode = mode; }
  int32_t GetCullingMode() const { return m_iCullingMode; }
  void ResetCullingMode() { m_iCullingMode = cullNone; }
  void SetBillboard(bool on) { m_fBillboard = on; }
  bool IsBillboard() const { return m_fBillboard; }
  void SetBillboardMatrix(const S3DFloatMatrix& m) { m_matBillboard = m; }
  void SetNearDistance(float d) { m_fNearDistance = d; }
  void SetFarDistance(float d) { m_fFarDistance = d; }
  float GetNearDistance() const { return m_fNearDistance; }
  float GetFarDistance() const { return m_fFarDistance; }
  bool IsGeneratedMode() const { return m_fGenerated; }

  // --- instances
  uint32_t GetInstanceCount() const { return m_arrayMatrix.GetLength(); }
  bool GetInstance(uint32_t index, S4DFloatMatrix& matrix, S3DColor& color) const;
  bool GetInstanceAt(uint32_t index, S4DFloatMatrix& matrix, S3DColor& color) const;
  uint32_t GetOwnInstances(const S4DFloatMatrix*& matrices, const S3DColor*& colors) const;
  uint32_t GetGeneratedInstances(const S4DFloatMatrix*& matrices, const S3DColor*& colors) const;
  uint32_t GetRenderList(const S4DFloatMatrix*& matrices, const S3DColor*& colors) const;
  uint32_t GetSortKeys(const SortKey*& keys, int32_t& transparentStart) const;
  uint32_t GetRawCount() const { return m_arrayRawLinear.GetLength(); }
  // (generated mode ? 0 : own count) + generated count.
  uint32_t GetDrawnInstanceCount() const;

  // --- text and binary forms
  const char16_t* GetInstanceText() const { return m_strInstances.GetString(); }
  void DecodeInstanceText(const char16_t* text);
  void ReloadInstanceText();
  // A block {count, records}; false (nothing changed) when size is short
  // for its count or the count is above the cap.
  bool SetInstanceBlock(const void* block, uint64_t size);
  uint32_t GetInstanceBlockSize() const;
  // Writes GetInstanceBlockSize() bytes; returns that size.
  uint32_t WriteInstances(void* out) const;
  bool ReadInstances(const void* block, uint64_t size);
  bool EncodeInstances(const void* block, uint64_t size);
  void SaveInstanceText();
  void WriteInstanceText();
  // The owner's binary property (type 12): GetVectorX and SetVectorX.
  uint32_t GetBinaryProperty(void* buffer, uint32_t size) const;
  uint32_t SetBinaryProperty(const void* buffer, uint32_t size);

  // --- editing
  void InsertInstance(uint32_t index, const S4DFloatMatrix& matrix, const S3DColor& color,
                      S3DSceneComposer::ItemSerializer* item);
  void RemoveInstance(uint32_t index, S3DSceneComposer::ItemSerializer* item);
  void ShiftForInsert(uint32_t index);
  // True when a map entry became -1.
  bool ShiftForRemove(uint32_t index);

  // --- generated instances
  void ClearGeneratedInstances();
  void AddGeneratedInstances(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count,
                             S3DSceneComposer::ItemSerializer* source);
  void SetGeneratedInstances(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count);
  void CopyOwnToGenerated(S3DSceneComposer::ItemSerializer* item);
  void CollectInstances(S3DSceneComposer::ItemSerializer* item);
  void NotifyInstanceModifiers(S3DSceneComposer::ItemSerializer* item);

  // --- index map and index objects
  uint32_t ResetIndexMap();
  int32_t GetIndexMapEntry(uint32_t n) const;
  int32_t FindIndexMapEntry(int32_t value) const;
  bool RemoveIndexMapEntry(uint32_t n);
  uint32_t GetIndexMapLength() const { return m_nIndexMapLength; }
  // Entries stored (those that name an instance).
  uint32_t GetIndexMapRecordCount() const { return m_arrayIndexMap.GetLength(); }
  int32_t GetIndexOfRenderPosition(uint32_t p) const;
  // The item that pushed the generated instance of pick number n (null for
  // none) and its index there; gone is set when the item that pushed it has
  // been deleted since.
  S3DSceneComposer::ItemSerializer* GetInstanceSource(int32_t& sourceIndex, uint32_t n, bool* gone = nullptr) const;
  // Source slots in use this frame (one per run of pushes by one item).
  uint32_t GetSourceSlotCount() const { return m_nSourceSlots; }
  RefIndex* GetRefIndex(int32_t index);
  int32_t IndexOfRef(const RefIndex* ref);
  uint32_t GetRefIndexCount() const { return m_arrayRefIndex.GetLength(); }

  // --- render list and draw
  void BuildRenderList(S3DScene* scene, const S3DMatrix& itemMatrix, const S3DVector& itemPosition, double radius,
                       double marginAngle);
  void BuildRenderList(const View& view, const S3DMatrix& itemMatrix, const S3DVector& itemPosition, double radius,
                       double marginAngle);
  // The view-space culling test of the last BuildRenderList's view (or
  // of PrepareCulling's).
  bool IsCulled(const S3DFloatVector& p, double radius) const;
  // The culling record of a view alone (the first step of
  // BuildRenderList), for a test of a point outside the lists.
  void PrepareCulling(const View& view, double marginAngle);
  // The selection sort's order (largest depth first, a later key moving
  // ahead only when strictly deeper), found in n log n.
  static void SortByDepth(SortKey* keys, uint32_t count);
  // False when a multi-renderer cancelled the draw.
  bool DrawInstances(S3DScene* scene, S3DRenderBufferInterface* pass, S3DSceneComposer::ItemSerializer* item,
                     S3DVertexBufferInterface* target, intptr_t extra, uint32_t maskLow, uint32_t maskHigh,
                     int32_t firstMesh, int32_t endMesh, uint32_t count, const S4DFloatMatrix* matrices,
                     const S3DColor* colors, const SortKey* keys, intptr_t extra2);

  // --- lock
  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }
  int32_t UnlockAll();
  void Relock(int32_t depth);
  MSystem::SCriticalSection& GetLock() { return m_lock; }
  class ScopedLock {
   public:
    explicit ScopedLock(S3DItemInstancingSerializer* member) : m_pMember(member) {
      if (m_pMember) {
        m_pMember->Lock();
        m_bHeld = true;
      }
    }
    ~ScopedLock() {
      if (m_bHeld) m_pMember->Unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

   private:
    S3DItemInstancingSerializer* m_pMember;
    bool m_bHeld = false;
  };

 private:
  struct ViewRecord {
    double x0, y0, width, height, centreX, centreY, focal, scale, aspect;
    double planes[4][3];
  };
  S3DFloatMatrix BaseTimes(const S3DFloatMatrix& raw) const;
  // A live index map entry; every pick number without one reads -1.
  struct IndexMapRecord {
    uint32_t pick;
    int32_t index;
  };
  // The first stored entry whose pick number is at least n.
  uint32_t LowerIndexMapRecord(uint32_t n) const;

  MSystem::SString m_strInstances;
  S3DQuaternion m_qBaseRotation{1.0, 0.0, 0.0, 0.0};
  S3DVector m_vBaseScale{1.0, 1.0, 1.0};
  S3DFloatMatrix m_matBase;
  S3DFloatMatrix m_matBillboard;
  bool m_fBillboard = false;
  bool m_fGenerated = false;
  MSystem::SArray<S3DFloatMatrix> m_arrayRawLinear;
  MSystem::SArray<S4DFloatMatrix> m_arrayMatrix;
  MSystem::SArray<S3DColor> m_arrayColor;
  MSystem::SArray<S4DFloatMatrix> m_arrayGenMatrix;
  MSystem::SArray<S3DColor> m_arrayGenColor;
  // Per generated instance: its source slot + 1, 0 for none.
  MSystem::SArray<uint32_t> m_arrayGenSource;
  // The source table: slots [0, m_nSourceSlots) are this frame's; the
  // others keep their reference objects for the next frames (a steady
  // scene allocates nothing).
  MSystem::SObjectArray<MSystem::SSmartReference<S3DSceneComposer::ItemSerializer>> m_sourceSlots;
  uint32_t m_nSourceSlots = 0;
  // The slot + 1 of a source (0 for null), added at the end of this
  // frame's slots unless one of the last kSourceSlotSearch names it.
  static constexpr uint32_t kSourceSlotSearch = 8;
  uint32_t SourceSlotOf(S3DSceneComposer::ItemSerializer* source);
  MSystem::SArray<int32_t> m_arrayGenIndex;
  int32_t m_iSortMode = sortNone;
  int32_t m_iCullingMode = cullNone;
  float m_fNearDistance = 0.0f;
  float m_fFarDistance = 10000.0f;
  MSystem::SArray<S4DFloatMatrix> m_arrayRenderMatrix;
  MSystem::SArray<S3DColor> m_arrayRenderColor;
  MSystem::SArray<S4DFloatMatrix> m_arraySortMatrix;
  MSystem::SArray<S3DColor> m_arraySortColor;
  int32_t m_iTransparentStart = 0;
  MSystem::SArray<SortKey> m_arraySortKey;
  MSystem::SArray<IndexMapRecord> m_arrayIndexMap;
  uint32_t m_nIndexMapLength = 0;
  MSystem::SObjectArray<RefIndex> m_arrayRefIndex;
  ViewRecord m_view{};
  MSystem::SCriticalSection m_lock;
};

}  // namespace MirelGL
