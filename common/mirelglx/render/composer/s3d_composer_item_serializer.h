// S3DSceneComposer::ItemSerializer: the composition object that describes
// one scene item or space: its properties (a static chain of descriptor
// tables), their sequencers, its controllers and the elements it keeps.
//
// Rules that hold throughout:
// - Property chain: each class has one static node {next = its base's node,
//   count, entries}; the base-most node holds the lowest indexes, so entry k
//   of a node has index k + the counts of every node after it.
// - The controller list is walked (timer, frame updates, listener events,
//   notifications, broadcasts, parameter application) only under the
//   serializer's recursive lock, so no other thread changes it meanwhile.
// - A change asked for by the walking thread while a walk runs is queued:
//   additions as controller pointers, removals as the controllers (never
//   as indexes, which an intervening change would shift); queues are
//   resolved at the start of the next dispatch. So a controller is never
//   deleted during one of its own calls. A controller detached during a
//   walk leaves a null slot that the walk skips and that is closed up when
//   the outermost walk ends.
// - Summary words (the OR of the controllers' flag and render request
//   words) are rebuilt by OnTimer and UpdateControllers and grow with each
//   addition in between; they are read by the render gates of other
//   threads, hence atomic.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter_property.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

class S3DCompositionManager;
class S3DCompositionEditorInterface;
class S3DModelPose;

class S3DSceneComposer::ItemSerializer : public S3DSceneComposer::ParameterProperty,
                                         public S3DScene::ItemEventListener {
  ZSL_DECLARE_CLASS(ItemSerializer, S3DSceneComposer::ParameterProperty)
 public:
  ItemSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain);
  ItemSerializer(const ItemSerializer&) = delete;
  ItemSerializer& operator=(const ItemSerializer&) = delete;
  ~ItemSerializer() override;

  const char16_t* GetTypeName() override;
  const char16_t* GetName() override { return m_strName.GetString(); }
  void SetName(const char16_t* text) override { m_strName.SetString(text); }
  uint32_t GetPropertyCount() override;
  const char16_t* GetPropertyKey(uint32_t index) override;
  const char16_t* GetPropertyLabel(uint32_t index) override;
  const char16_t* GetPropertyDescription(uint32_t index) override;
  int32_t FindProperty(const char16_t* key) override;
  int32_t GetPropertyType(uint32_t index) override;
  uint32_t GetPropertyFlags(uint32_t index) override;
  bool GetPropertyRange(uint32_t index, double& minimum, double& maximum) override;
  bool IsPropertyEnabled(uint32_t index) override;
  Sequencer* GetParameter(uint32_t index) override;
  Sequencer* GetOrCreateParameter(uint32_t index) override;
  void ResetParameter(uint32_t index) override;
  bool SetParameter(uint32_t index, Sequencer* sequencer) override;
  ResourceAssets* GetAssets() override;
  uint32_t FindPose(const char16_t* name) override;
  bool GetPoseName(MSystem::SString& out, uint32_t pose) override;

  // --- document element (s3d_composer_item_element.cpp)
  virtual int32_t ReadElement(S3DSceneComposer* composer, SpaceSerializer* composition, SpaceSerializer* parent,
                              MSystem::SXMLDocument& element);
  virtual int32_t ReadProperties(S3DSceneComposer* composer, SpaceSerializer* composition, SpaceSerializer* parent,
                                 MSystem::SXMLDocument& element);
  virtual int32_t KeepElement(S3DSceneComposer* composer, SpaceSerializer* composition, SpaceSerializer* parent,
                              MSystem::SXMLDocument& element);
  virtual int32_t ReadControllers(S3DSceneComposer* composer, SpaceSerializer* composition, SpaceSerializer* parent,
                                  MSystem::SXMLDocument& element);
  virtual int32_t WriteElement(intptr_t argument, MSystem::SXMLDocument& element, uint32_t writeFlags);

  void ResetParameters() { ApplyParameters(0.0, 3); }
  virtual void ApplyParameters(double time, int32_t mode);
  const char16_t* GetStyleName() const { return m_strStyle.IsEmpty() ? nullptr : m_strStyle.GetString(); }
  const char16_t* GetKeyword() const { return m_pwszKeyword; }
  const PROPERTY_DESCRIPTOR* GetPropertyDescriptor(uint32_t index) const;
  virtual Sequencer* CreateParameter(int32_t type);
  uint32_t GetKeptElementCount() const { return m_kept.GetLength(); }

  // --- controllers
  uint32_t GetControllerCount();
  int32_t FindControllerIndex(const char16_t* name);
  int32_t IndexOfController(const Controller* controller);
  int32_t FindControllerByClass(const ZSLRuntimeClass* runtimeClass, uint32_t start);
  Controller* GetController(uint32_t index);
  Controller* FindController(const char16_t* name);
  // The first controller that is a script instance whose script class is
  // named exactly so (a null name matches an empty one), else null; the
  // argument is the caller's and unused here.
  S3DSceneScriptInstance* FindScriptInstance(intptr_t argument, const char16_t* name);
  // That instance's script context (the instance owns it: valid while the
  // instance lives), or null.
  Kavren::KSContext* GetScriptContext(const char16_t* name);
  // That instance's Kavren object with one reference added (the caller
  // releases it), or null.
  Kavren::KSObject* GetScriptObject(const char16_t* name);
  // The index the controller has, or will have once the queue is resolved
  // when it was asked for during a walk (remove or detach take that index
  // too); -1 for null or a controller another serializer owns. Adding a
  // listed or queued controller again answers its index.
  virtual int32_t AddController(Controller* controller);
  // At min(index, count); during a walk queued as an addition.
  virtual int32_t InsertController(uint32_t index, Controller* controller);
  // 0, or 1 for an index out of range; during a walk the removal is queued.
  virtual int32_t RemoveController(uint32_t index);
  int32_t RemoveControllerByName(const char16_t* name);
  // The controller, no longer owned, or null.
  virtual Controller* DetachController(uint32_t index);
  Controller* DetachControllerByName(const char16_t* name);
  virtual void OnAttachController(Controller* controller);
  virtual void OnDetachController(Controller* controller);
  void QueueControllerAddition(Controller* controller);
  void QueueControllerRemoval(uint32_t index);
  void ProcessPendingControllers();
  // Each controller selected by the masks (its flags share a bit with
  // select, or its missing bits one with inverse) and not disabled gets
  // OnUpdateFrame; the summaries are rebuilt from every controller.
  void UpdateControllers(intptr_t argument, uint32_t selectMask, uint32_t inverseMask, double time);
  // Leaves a free name as it is; else its trailing digits become the first
  // free decimal number from 1.
  void MakeUniqueControllerName(MSystem::SString& name);
  uint32_t GetSummaryFlags() const { return m_nSummaryFlags.load(std::memory_order_relaxed); }
  uint32_t GetSummaryRenderRequest() const { return m_nSummaryRender.load(std::memory_order_relaxed); }

  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }
  // Takes the lock count times (a released nesting restored).
  void Relock(int count) { m_lock.Relock(count); }
  int UnlockAll() { return m_lock.UnlockAll(); }

  // --- place in the composition
  virtual SpaceSerializer* GetParentSpace();
  virtual SpaceSerializer* GetComposition();
  // Through the composition (s3d_composer_composition_lookups.cpp); null
  // outside one.
  virtual S3DSceneComposer* GetComposer();
  virtual S3DCompositionManager* GetCompositionManager();
  virtual S3DScene* GetCompositionScene();
  virtual S3DCompositionEditorInterface* GetCompositionEditor();
  virtual void GetParentTransform(S3DMatrix& matrix, S3DVector& position);
  virtual void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position);
  // The local transform that gives the wanted global one: the reference
  // transform (GetGlobalTransform) comes out in matrix and position, then
  // they become inverse x wanted and (wanted position - reference) x inverse
  // (row vectors; a singular reference, or one without a finite inverse,
  // gives the zero matrix at the origin).
  void SetGlobalTransform(S3DMatrix& matrix, S3DVector& position, const S3DMatrix& wantedMatrix,
                          const S3DVector& wantedPosition);
  // Towards the identity at the origin, or the reference item's transform.
  void ResetGlobalTransform(S3DMatrix& matrix, S3DVector& position, ItemSerializer* reference);
  virtual S3DColor& GetItemColor(S3DColor& out);
  // The model object the serializer shows (a model item's), and the
  // item's current pose; null here.
  virtual ZSLObject* GetModelObject();
  virtual S3DModelPose* GetCurrentPose();
  virtual uint32_t GetSubItemCount();
  virtual ItemSerializer* GetSubItem(uint32_t index);
  int32_t IndexOfSubItem(ItemSerializer* item);

  // --- notifications and steps
  uint32_t NotifyAll(void* context) { return Notify(context, 15); }
  virtual uint32_t Notify(void* context, uint32_t flags);
  virtual void BroadcastPreOrder(intptr_t argument, void* record, ZSLObject* object);
  virtual void BroadcastPostOrder(intptr_t argument, intptr_t argument2);
  virtual void OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object);
  virtual void OnTimer(void* context, uint32_t elapsedMs);
  virtual void OnUpdateFrame(double time, intptr_t argument);
  // The composition binds its items to the scene it is shown in (of the
  // render size given) and lets them go again: the enabled controllers'
  // OnAttachScene and OnDetachScene; spaces pass them on to their children.
  virtual void AttachScene(S3DScene* scene, int32_t width, int32_t height);
  virtual void DetachScene(S3DScene* scene);

  // --- S3DScene::ItemEventListener
  void OnItemEvent0(intptr_t value) override;
  void OnPrepareToRender(intptr_t a, intptr_t b) override;
  void OnItemRenderEvent(S3DScene* scene, int32_t layer) override;
  void OnItemRenderCollision(S3DScene* scene, S3DCollision* collector) override;
  void OnItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) override;
  void BeforeItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) override;
  void AfterItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) override;
  S3DScene::ItemEventListener* GetListenerInterface() { return this; }

 protected:
  // Holds the lock and marks a walk of the controller list for a scope.
  class ControllerWalk {
   public:
    explicit ControllerWalk(ItemSerializer& owner);
    ~ControllerWalk();
    ControllerWalk(const ControllerWalk&) = delete;
    ControllerWalk& operator=(const ControllerWalk&) = delete;

   private:
    ItemSerializer& m_owner;
  };
  // Calls f(controller) for each controller in the list under a walk;
  // with enabledOnly, disabled ones are skipped.
  template <class F>
  void ForEachController(bool enabledOnly, F f);
  bool IsWalking() const { return m_nWalks > 0; }
  void AddSummary(uint32_t flags, uint32_t render) {
    m_nSummaryFlags.fetch_or(flags, std::memory_order_relaxed);
    m_nSummaryRender.fetch_or(render, std::memory_order_relaxed);
  }
  void ClearSummary() {
    m_nSummaryFlags.store(0, std::memory_order_relaxed);
    m_nSummaryRender.store(0, std::memory_order_relaxed);
  }
  void DeleteKeptElements() { m_kept.RemoveAll(); }
  void KeepCopyOf(const MSystem::SXMLDocument& element);
  void AppendKeptElements(MSystem::SXMLDocument& element) const;

 private:
  // Adds now (not during a walk).
  int32_t AttachNow(uint32_t index, Controller* controller);
  // Removes and deletes now (not during a walk).
  void RemoveNow(uint32_t index);
  // The queued addition at the index AddController answered for it (count
  // + place in the queue), out of the queue and no longer owned; else null.
  Controller* TakeQueuedAddition(uint32_t index);
  // Removes (during a walk: queues the removal of) every controller an
  // element read created.
  void RemoveControllersFromElements();
  void CloseUpDetachedSlots();

  const char16_t* m_pwszKeyword;
  const PROPERTY_DESCRIPTOR_LIST* m_pChain;
  MSystem::SString m_strName;
  MSystem::SString m_strStyle;
  MSystem::SObjectArray<Sequencer> m_parameters;
  MSystem::SPointerArray<Controller> m_controllers;
  MSystem::SObjectArray<MSystem::SXMLDocument> m_kept;
  std::atomic<uint32_t> m_nSummaryFlags{0};
  std::atomic<uint32_t> m_nSummaryRender{0};
  MSystem::SCriticalSection m_lock;
  MSystem::SPointerArray<Controller> m_pendingAdditions;
  MSystem::SPointerArray<Controller> m_pendingRemovals;
  int32_t m_nWalks = 0;           // under the lock
  bool m_bDetachedSlots = false;  // null slots left by a detachment in a walk
};

template <class F>
inline void S3DSceneComposer::ItemSerializer::ForEachController(bool enabledOnly, F f) {
  ControllerWalk walk(*this);
  // The length is read on every step: nothing but this thread can change
  // the list now, and this thread's changes are queued or leave null slots.
  for (uint32_t i = 0; i < m_controllers.GetLength(); ++i) {
    Controller* c = m_controllers[i];
    if (!c || (enabledOnly && !c->IsControllerEnabled())) continue;
    f(c);
  }
}

}  // namespace MirelGL
