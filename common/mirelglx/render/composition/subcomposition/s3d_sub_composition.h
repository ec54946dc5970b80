// The sub-composition item ("sub_composition"): plays instances of another
// composition definition as spaces of the live scene. The main instance
// follows the containing composition (or a timer, or a sequenced frame);
// dynamic instances are made and released on request, each with its own
// clock; instancing instances show the instance requests of one frame
// (instancing controllers, callers of the instancing interface, particle
// emitters), one instance per request.
//
// Rules that hold throughout:
// - An instance is in exactly one place: main, active list, instancing
//   list, pool, released list or a DelayRemoveInstanceProc. Pending
//   releases name instances that are still in the active list.
// - The item's recursive lock guards every list, the requests and the
//   view bindings; events, frame changes and timer steps of instances run
//   outside it (list elements are fetched one at a time under it).
// - An instance fetched that way is in use until its call returns (a count
//   under the lock): while any is in use, instances that a replaced
//   composition, a hidden item or a release leave behind wait in the
//   released list instead of being deleted, so neither an instance's own
//   event nor another thread pulls an instance away from under its user.
// - A released instance is never deleted by the thread that released it
//   inside a frame: it goes to the released list and from there, after
//   the frame, to the scene's procedure queue (at once only when the
//   scene's procedures are not started). Every holder of a reference to it
//   (a sub-composition instance item) is cleared under the lock before the
//   instance is queued, so nothing keeps a pointer to a deleted instance.
// - Instances are compositions made by the composer's CreateComposition,
//   which refuses a definition already being instantiated up the parent
//   chain: a composition containing itself, directly or through nested
//   items, gets no instance and does not recurse. Nor does an item whose
//   composition is nested deeper than SceneLimits::kMaxCompositionNesting levels.
// - Instancing instances are capped at SceneLimits::kMaxInstancingInstances per item;
//   requests beyond the cap are dropped for that frame.
// - The item drives the frames of its instances: each instance's own
//   timeline stepping is off (its timer step runs the space timers only).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_render_target.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_procedure.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DSubCompositionSerializer : public S3DSceneComposer::ItemBasicSerializer,
                                    public S3DParticleRenderTarget,
                                    public S3DInstancingItemInterface {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  using Composition = S3DSceneComposer::Composition;
  using CompositionInfo = S3DSceneComposer::CompositionInfo;
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;

  enum TimeMapMethod : int32_t { methodFrame = 0, methodTimer = 1, methodTimeMap = 2 };
  static constexpr uint32_t kRefCompositionIndex = 19;
  static constexpr uint32_t kVisibleIndex = 20;
  static constexpr uint32_t kPoolIndex = 21;
  static constexpr uint32_t kMethodIndex = 22;
  static constexpr uint32_t kAutoStopIndex = 23;
  static constexpr uint32_t kAutoReleaseIndex = 24;
  static constexpr uint32_t kLoopIndex = 25;
  static constexpr uint32_t kOffsetIndex = 26;
  static constexpr uint32_t kFrameIndex = 27;
  static const PROPERTY_DESCRIPTOR kSubCompositionProperties[9];
  static const PROPERTY_DESCRIPTOR_LIST kSubCompositionChain;
  // Deletes released instances on the scene's procedure queue.
  class DelayRemoveInstanceProc : public ZSLObject, public MSystem::SProcedure {
    ZSL_DECLARE_CLASS(DelayRemoveInstanceProc, ZSLObject)
   public:
    using ZSLObject::operator new;
    using ZSLObject::operator delete;
    // Takes every element of instances, which is left empty.
    explicit DelayRemoveInstanceProc(MSystem::SArray<Composition*>& instances);
    ~DelayRemoveInstanceProc() override;
    int32_t Run() override;
    uint32_t GetCount() const { return m_instances.GetLength(); }

   private:
    void DeleteAll();
    MSystem::SPointerArray<Composition> m_instances;
  };

  // The two words of a caller's view record, stored and passed on as they are.
  struct ViewRecord {
    uint32_t word0 = 0;
    uint32_t word1 = 0;
  };

  // Something that keeps a pointer to one of the item's dynamic instances
  // (a sub-composition instance item): told, under the item's lock, when
  // that instance is released, before it is pooled or queued for deletion.
  class InstanceHolder {
   public:
    virtual ~InstanceHolder() = default;
    virtual void OnInstanceReleased(Composition* instance) = 0;
    // The item is being deleted: the holder forgets it (and calls it no more).
    virtual void OnSubCompositionGone() = 0;
  };

  S3DSubCompositionSerializer();
  ~S3DSubCompositionSerializer() override;

  // --- properties
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t group) override;
  const char16_t* GetTypeName() override { return u"Quillon4.SceneSubComposition"; }

  // --- operations
  void SetComposition(CompositionInfo* info, const char16_t* name);
  CompositionInfo* GetCompositionInfo() const { return m_info.Get(); }
  void SetCompositionVisible(bool on);
  // A new playing dynamic instance (frame 0, mode 3), or null; the
  // argument (a script value record, a script object, or an engine object
  // whose reference on context passes to the instance) is its creation
  // argument.
  Composition* CreateInstance(const Composition::UserObject* argument = nullptr);
  Composition* CreateInstance(Vantor::LObject* object);
  Composition* CreateInstance(Kavren::KSObject* object, Kavren::KSContext* context);
  void ReleaseInstance(Composition* instance);
  void DelayReleaseInstance(Composition* instance);
  bool IsValidInstance(Composition* instance);
  uint32_t GetInstanceCount();
  Composition* GetInstance(uint32_t index);
  Composition* GetMainInstance() const { return m_pMain; }
  uint32_t GetPoolCount();
  uint32_t GetInstancingCount();
  Composition* GetInstancingInstance(uint32_t index);
  uint32_t GetReleasedCount();
  // Runs f(instance) while instance is one of the active instances, kept
  // from deletion meanwhile; false (f not run) when it is not active.
  template <class F>
  bool UseInstance(Composition* instance, F f);
  // Holders are told of releases; the holder is not owned.
  void AddInstanceHolder(InstanceHolder* holder);
  void RemoveInstanceHolder(InstanceHolder* holder);

  // Maps frame onto the composition's timeline and sets it on instance;
  // true when the end was reached. frame receives the frame set (a jump
  // target when the instance asked for one).
  bool SetInstanceFrame(Composition* instance, double& frame, int32_t mode);
  void ProcessPendingReleases(S3DScene* scene);
  void ProcessPendingReleases();

  // --- secondary views
  void AttachSecondaryView(S3DScene* scene, const ViewRecord& record, MGLSecondaryViewProducer* producer);
  int32_t DetachSecondaryView(S3DScene* scene, MGLSecondaryViewProducer* producer);
  uint32_t GetViewBindingCount();
  bool GetViewBinding(uint32_t index, ViewRecord& record, MGLSecondaryViewProducer*& producer, S3DScene*& scene);

  // --- S3DInstancingItemInterface
  void AddInstances(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count,
                    S3DSceneComposer::ItemSerializer* source) override;
  S3DItemInstancingSerializer* GetInstancingSerializer() override { return nullptr; }

  // --- S3DParticleRenderTarget (the particle forms of the requests)
  bool GetAnimationDuration(double& seconds) override;
  int32_t GetFrameCount() override;
  void GetInverseTransform(S3DMatrix& matrix, S3DVector& position) override;
  void AddBillboards(uint32_t count, const float* positions, const int32_t* frames, const S3DColor* colors,
                     const float* sizes, const float* orientations, const float* aspects) override;
  bool IsInstanceTarget() override { return true; }
  void AddInstances(uint32_t count, const float* points, const Trail* trails, const int32_t* frames,
                    const S3DColor* colors, const float* matrices) override;
  uint32_t GetRequestCount();
  // Request i's transform, colour pair and frame; false out of range.
  bool GetRequest(uint32_t index, S4DFloatMatrix& matrix, S3DColor& color, uint32_t& frame);
  // How often the lock was taken by a request call (a test reads it).
  uint32_t GetRequestLockCount() const { return m_nRequestLocks; }

  // --- serializer and item steps
  void ApplyParameters(double time, int32_t mode) override;
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  void OnTimer(void* context, uint32_t elapsedMs) override { ItemBasicSerializer::OnTimer(context, elapsedMs); }
  void OnUpdateFrame(S3DScene* scene) override;
  using ItemBasicSerializer::OnUpdateFrame;
  void OnRenderEvent(S3DScene* scene, int32_t layer) override;
  void OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object) override;
  uint32_t Notify(void* context, uint32_t flags) override;
  void OnItemEvent0(intptr_t value) override;
  // Then every instance's tree, as for the item event.
  void AttachScene(S3DScene* scene, int32_t width, int32_t height) override;
  void DetachScene(S3DScene* scene) override;
  void OnPrepareToRender(intptr_t a, intptr_t b) override;
  void OnItemRenderEvent(S3DScene* scene, int32_t layer) override;
  void OnItemRenderCollision(S3DScene* scene, S3DCollision* collector) override;
  void OnItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) override;

  bool IsInitialized() const { return m_fInitialized; }
  bool IsStarted() const { return m_fStarted; }
  double GetTimeMapFrame() const { return m_fpFrame; }

 private:
  struct ViewBinding {
    ViewRecord record;
    MSystem::SSmartReference<MGLSecondaryViewProducer> producer;
    MSystem::SSmartReference<S3DScene> scene;
  };
  struct Request {
    S4DFloatMatrix matrix;
    S3DColor color;
    uint32_t frame;
  };

  Composition* NewInstance(const Composition::UserObject* argument);
  // Frame 0 with mode 3, the start hold released, listed as active.
  Composition* StartDynamic(Composition* instance);
  void DetachInstance(Composition* instance);
  // Running and held marks and the start-hold count cleared, "StopItem" sent.
  static void StopInstance(Composition* instance);
  // Advances a running instance by seconds at the composition's rate.
  bool AdvanceInstance(Composition* instance, double& frame, double seconds);
  // Every instance of every list (main, active, instancing; pooled too
  // with pooled), fetched one at a time under the lock.
  template <class F>
  void ForEachInstance(bool pooled, F f);
  // f on each element of list, one turn for each element it had at the
  // start; an element fetched under the lock, in use for its call. After
  // a call the walk goes on after that element wherever it now stands, so
  // an instance released meanwhile (by its own event, say) costs no other
  // instance its turn.
  template <class F>
  void ForEachIn(MSystem::SPointerArray<Composition>& list, F f);
  void CreateMainInstance();
  // now: deleted at once (the item is going); else through Discard.
  void DeleteAllInstances(bool now);
  // The main instance counted in use, or null.
  Composition* UseMain();
  void EndUse();
  // Holds the in-use count of one fetched instance for a scope.
  class InUse {
   public:
    InUse(S3DSubCompositionSerializer* item, Composition* instance) : m_item(item), m_instance(instance) {}
    ~InUse() {
      if (m_instance) m_item->EndUse();
    }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

   private:
    S3DSubCompositionSerializer* m_item;
    Composition* m_instance;
  };
  // Under the lock, instance already detached: deleted now when no
  // instance is in use, else left for the next pending-release pass.
  void Discard(Composition* instance);
  void AppendRequest(const Request& request);
  void PlaceInstancingInstances(S3DScene* scene, bool shown);
  void TellHolders(Composition* instance);
  // The last instance waiting for its delayed release, taken out of the
  // list under the lock; null when none waits.
  Composition* TakePending();

  bool m_fInheritedMode = false;
  MSystem::SString m_strName;
  MSystem::SSmartReference<CompositionInfo> m_info;
  double m_fpFrame = 0.0;
  double m_fpOffset = 0.0;
  double m_fpLastTime = 0.0;
  int32_t m_nMethod = methodFrame;
  bool m_fVisible = true;
  bool m_fPool = true;
  bool m_fAutoStop = true;
  bool m_fAutoRelease = false;
  bool m_fLoop = false;
  bool m_fInitialized = false;
  bool m_fStarted = false;
  Composition* m_pMain = nullptr;
  MSystem::SPointerArray<Composition> m_active;
  MSystem::SPointerArray<Composition> m_pending;
  MSystem::SPointerArray<Composition> m_released;
  MSystem::SPointerArray<Composition> m_instancing;
  MSystem::SPointerArray<Composition> m_pool;
  MSystem::SArray<Request> m_requests;
  S3DVector m_anchor{0.0, 0.0, 0.0};
  MSystem::SCriticalSection m_lock;
  MSystem::SPointerArray<ViewBinding> m_views;
  MSystem::SPointerArray<InstanceHolder> m_holders;
  uint32_t m_nRequestLocks = 0;
  uint32_t m_nInUse = 0;
};

template <class F>
inline void S3DSubCompositionSerializer::ForEachInstance(bool pooled, F f) {
  if (Composition* main = UseMain()) {
    InUse use(this, main);
    f(main);
  }
  MSystem::SPointerArray<Composition>* lists[] = {&m_active, &m_instancing, pooled ? &m_pool : nullptr};
  for (MSystem::SPointerArray<Composition>* list : lists)
    if (list) ForEachIn(*list, f);
}

template <class F>
inline void S3DSubCompositionSerializer::ForEachIn(MSystem::SPointerArray<Composition>& list, F f) {
  m_lock.Lock();
  const uint32_t turns = list.GetLength();
  m_lock.Unlock();
  uint32_t i = 0;
  for (uint32_t turn = 0; turn < turns; ++turn) {
    m_lock.Lock();
    Composition* instance = list.GetAt(i);
    Composition* next = instance ? list.GetAt(i + 1) : nullptr;  // compared only
    if (instance) ++m_nInUse;
    m_lock.Unlock();
    if (!instance) break;
    f(instance);
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    --m_nInUse;  // the end of its use and the next position under one lock
    if (list.GetAt(i) == instance) {
      ++i;
      continue;
    }
    const int32_t at = list.IndexOf(instance);
    if (at >= 0) {
      i = static_cast<uint32_t>(at) + 1;
      continue;
    }
    // Gone: the one after it comes next (where it stands now).
    const int32_t nextAt = next ? list.IndexOf(next) : -1;
    if (nextAt >= 0) i = static_cast<uint32_t>(nextAt);
  }
}

template <class F>
inline bool S3DSubCompositionSerializer::UseInstance(Composition* instance, F f) {
  {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    if (!instance || m_active.IndexOf(instance) < 0) return false;
    ++m_nInUse;
  }
  InUse use(this, instance);
  f(instance);
  return true;
}

// Attaches (record given) or detaches (record null) the secondary view of
// producer in scene to every sub-composition item of instance.
void S3DForwardSecondaryView(S3DSceneComposer::Composition* instance, S3DScene* scene,
                             const S3DSubCompositionSerializer::ViewRecord* record,
                             MGLSecondaryViewProducer* producer);

}  // namespace MirelGL
