// S3DSceneComposer::Composition: one live instance of a composition
// definition, the root of a tree of composition objects and at once a node
// of the run-time scene tree (keyword "composition").
//
// Rules that hold throughout:
// - Ownership: an object added with a name belongs to the name map, an
//   unnamed one to the child list of the space serializer it hangs under;
//   the run-time lists only link. Released and queue-removed objects go
//   to the released list and die with the composition.
// - The name map stays sorted by name (unsigned 16-bit code units); names
//   are made unique only by AddNamedItem.
// - The lock guards the two removal queues only; the name map, the child
//   lists and the run-time lists belong to the thread that runs the timer.
// - Paths resolve outwards through the parent compositions; walks along
//   nested compositions (path look-ups, broadcasts) stop after
//   SceneLimits::kMaxCompositionNesting levels, so a composition reachable from itself through
//   name maps cannot recurse without end. The parent, fixed at
//   construction, makes no loop: the scene look-up climbs it whole.
// - pauseCount changes atomically; pause, restart, play, stop, finish and
//   posting a frame change the count, the flags and the posted frame under
//   one lock (scripts call them from other threads); the other playback
//   members belong to the timer's thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_str_sort_object_array.h"
#include "vantor/vantor_instant_evaluator.h"

namespace MirelGL {

class S3DCompositionEditorInterface;

class S3DSceneComposer::Composition : public S3DSceneComposer::SpaceSerializer {
  ZSL_DECLARE_CLASS(Composition, SpaceSerializer)
 public:
  using S3DScene::Space::operator new;
  using S3DScene::Space::operator delete;

  static constexpr uint32_t kCompositionFlag = 0x8;
  // The fixed step without a definition.
  static constexpr int32_t kDefaultMsPerFrame = 16;

  // A deferred removal: the object under owner, and the object as a space
  // (null when it is none).
  struct RemovalRequest {
    SpaceSerializer* owner;
    ItemSerializer* object;
    S3DScene::Space* space;
  };

  Composition(S3DSceneComposer* composer, CompositionInfo* definition, Composition* parent, uint32_t flags);
  Composition(const Composition&) = delete;
  Composition& operator=(const Composition&) = delete;
  ~Composition() override;

  S3DSceneComposer* GetComposer() override { return m_pComposer; }
  Composition* GetParentComposition() const { return m_pParent; }
  CompositionInfo* GetDefinition() const;
  S3DCompositionEditorInterface* GetCompositionEditor() override { return m_pEditor; }
  S3DScene* GetCompositionScene() override { return GetScene(); }

  // --- space part
  S3DScene* GetScene() const override;
  S3DVector GetGlobalPosition() override;
  // The own global transform, expressed in space's frame when space is
  // given (the zero transform when space's matrix has no inverse); null.
  S3DScene::Space* GetTransformIn(S3DMatrix& matrix, S3DVector& position, S3DScene::Space* space) override;
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  void OnTimer(void* context, uint32_t elapsedMs) override;
  // The step in the parent's walk: BeginTimerSteps takes the removal
  // queues and the time (the timeline steps, when the own timer is off)
  // and answers the steps of the spaces below; BeforeTimerStep runs one
  // timeline step and opens the step's job group, EndTimerStep runs the
  // serializer's step and closes the group (waiting for its jobs).
  bool StepsInTimerWalk() const override;
  uint32_t BeginTimerSteps(S3DScene* scene, uint32_t& elapsedMs) override;
  void BeforeTimerStep(S3DScene* scene) override;
  void EndTimerStep(S3DScene* scene, uint32_t elapsedMs) override;
  bool NotifiesInWalk() const override;
  bool IsEmbedded() override { return m_pParent || m_fEmbedded; }
  void ApplyTreeParameters(double frame, int32_t mode) override;

  // --- serializer part
  const char16_t* GetTypeName() override { return u"Quillon4.SceneComposition"; }
  SpaceSerializer* GetComposition() override { return this; }
  void GetParentTransform(S3DMatrix& matrix, S3DVector& position) override;
  void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) override;
  void BroadcastPreOrder(intptr_t argument, void* record, ZSLObject* object) override;
  void BroadcastPostOrder(intptr_t argument, intptr_t argument2) override;
  void OnUpdateFrame(double frame, intptr_t mode) override;
  void ResetParameters();

  // --- objects
  void AddItemChildOf(SpaceSerializer* owner, ItemSerializer* object, const char16_t* name) override;
  void AddNamedItem(const char16_t* name, ItemSerializer* object);
  void MakeUniqueName(MSystem::SString& name) const;
  // The rule itself over any set of names: a free name stays; else trailing
  // digits go (one character always remains) and base + n for n = 1, 2, ...
  // is tried until free is true.
  // With next given, base + n is tried from *next on, and *next is the n
  // taken afterwards (unchanged when the name was free as it stood).
  static void MakeUniqueNameIn(MSystem::SString& name, bool (*isFree)(const char16_t* name, const void* set),
                               const void* set, uint64_t* next = nullptr);
  int32_t RenameItem(ItemSerializer* object, const char16_t* name);
  void RemoveName(ItemSerializer* object);
  const char16_t* GetItemName(ItemSerializer* object) const;
  uint32_t GetNamedCount() const { return m_names.GetLength(); }
  ItemSerializer* GetNamedAt(uint32_t i) const { return m_names.GetValueAt(i); }
  ItemSerializer* FindItemByPath(const char16_t* path) const;
  S3DScene::Space* FindSpace(const char16_t* path) const;
  void EnumeratePaths(MSystem::SObjectArray<MSystem::SString>& out, const char16_t* prefix) const;
  void EnumerateItemPaths(MSystem::SObjectArray<MSystem::SString>& out, const ZSLRuntimeClass* rc,
                          const char16_t* prefix) const;
  void EnumerateItems(MSystem::SPointerArray<ItemSerializer>& out, const ZSLRuntimeClass* rc) const;

  // 0 when removed, 1 when the object is neither named nor owner's child.
  int32_t RemoveChild(SpaceSerializer* owner, ItemSerializer* object);
  int32_t ReleaseChild(SpaceSerializer* owner, ItemSerializer* object);
  int32_t DetachChild(SpaceSerializer* owner, ItemSerializer* object);
  void PostDelayRemoveItem(SpaceSerializer* owner, ItemSerializer* object);
  void FlushRemovalQueues();
  uint32_t GetQueuedRemovalCount();
  uint32_t GetReleasedCount() const { return m_released.GetLength(); }
  ItemSerializer* GetReleasedAt(uint32_t i) const { return m_released.GetAt(i); }

  // --- binding
  void SetAttachedItem(S3DScene::Item* item) { m_attachedItem = item; }
  S3DScene::Item* GetAttachedItem() const;
  void SetBoundScene(S3DScene* scene) { m_boundScene = scene; }
  void SetEditor(S3DCompositionEditorInterface* editor) { m_pEditor = editor; }
  // The editing application's host (not owned); a nested composition
  // without one of its own answers its parent's; null without any.
  void SetEditHost(EditHost* host) { m_pEditHost = host; }
  EditHost* GetEditHost() const {
    const Composition* c = this;
    for (int depth = 0; c && SceneLimits::WithinCap(depth, SceneLimits::kMaxCompositionNesting);
         c = c->m_pParent, ++depth)
      if (c->m_pEditHost) return c->m_pEditHost;
    return nullptr;
  }
  void SetEditMode(bool edit) { m_fEditMode = edit; }
  bool IsEditMode() const { return m_fEditMode; }
  // Quiet initialisation: items write no notices of their own at
  // "InitializeItem" (the mesh-editor item's unfrozen notice).
  void SetQuietInit(bool quiet) { m_bQuietInit = quiet ? 1 : 0; }
  bool IsQuietInit() const { return m_bQuietInit != 0; }

  // --- script user object: replacing one releases the old
  using UserObject = Vantor::LInstantEvaluator::Result;
  // A script object, held as a script value (code 1).
  void SetUserObject(Vantor::LObject* object);
  // An engine object; the caller's reference passes to the composition (code 0).
  void SetUserObject(Kavren::KSObject* object, Kavren::KSContext* context);
  // Another record, copied whole (its engine object gains a reference).
  void SetUserObject(const UserObject& record);
  // The object held in the script value, or null.
  Vantor::LPtr<Vantor::LObject> GetUserObject() const;
  // The record, null while none was set.
  const UserObject* GetUserObjectRecord() const { return m_userObject.get(); }

  // --- playback (s3d_composer_composition_playback.cpp)
  void InitializeItems(S3DScene* scene);
  void PlayComposition();
  void StopComposition();
  void FinishComposition();
  void PauseComposition();
  int32_t RestartComposition();
  bool IsPlayingComposition() const { return m_fPlaying; }
  bool IsPausedComposition() const { return m_fPlaying && m_fPaused; }
  bool IsCompositionFinished() const { return m_fFinished; }
  void ClearFinished() { m_fFinished = false; }
  double GetCurrentPlayingFrame() const { return m_fpCurrentFrame; }
  void PostTimelineFrame(double frame);
  bool TakePostedFrame(double& frame);
  bool IsFramePosted() const { return m_fFramePosted; }
  void SetTimerMode(bool runOwnTimer, bool timerOnSeek) {
    m_fOwnTimerOff = !runOwnTimer;
    m_fTimerOnSeek = timerOnSeek;
  }
  bool IsOwnTimerRunning() const { return !m_fOwnTimerOff; }
  bool IsTimerOnSeek() const { return m_fTimerOnSeek; }
  void DisableTimeline() { m_fTimelineEnabled = false; }
  void DisableFixedStep() { m_fFixedStep = false; }
  bool IsFixedStep() const { return m_fFixedStep; }
  void SetFrameStep(double step, bool use) {
    m_fpFrameStep = step;
    m_fUseFrameStep = use;
  }
  double GetFrameStep() const { return m_fpFrameStep; }
  bool IsFrameStepUsed() const { return m_fUseFrameStep; }
  // The longest late time one timer call replays in fixed steps.
  static constexpr int64_t kMaxCatchUpMs = 10000;
  int32_t GetMsPerFrame() const { return m_nMsPerFrame; }
  int64_t GetMsRemainder() const { return m_nMsRemainder; }
  int32_t GetPauseCount() const { return m_nPauseCount.load(); }
  // The free step's timeline part alone (no space timers).
  void AdvanceTime(S3DScene* scene, uint32_t elapsedMs);
  void ApplySceneParameters(S3DScene* scene, const CompositionInfo::ScreenSize& size);
  void PrepareToRenderScene(S3DRenderDevice* device, S3DScene* scene, intptr_t argument);

 protected:
  // Placed on an attached item: the whole transform through the item.
  S3DScene::Space* GetGlobalTransformLevel(S3DMatrix& matrix, S3DVector& position) override;

 private:
  enum class Removal { remove, release, detach };
  // The removal steps shared by the three calls and the queue flush.
  int32_t RemoveObject(SpaceSerializer* owner, ItemSerializer* object, Removal how);
  void QueueRemoval(MSystem::SArray<RemovalRequest>& queue, const RemovalRequest& request);
  // Root and everything owned below it (unnamed children of spaces, named
  // objects of compositions), at any depth: all of it dies with root. A
  // walk of its own stack; an object met again is not walked again.
  static void CollectBranch(const ItemSerializer* root, std::unordered_set<const ItemSerializer*>& branch);
  void FlushQueue(MSystem::SArray<RemovalRequest>& queue);
  int32_t FindNameIndexOf(const ItemSerializer* object) const;
  // After a name left the map: the counters of MakeUniqueName start over.
  void ForgetUniqueNameCounts();
  ItemSerializer* FindByPath(const char16_t* path, int depth) const;
  void Enumerate(MSystem::SObjectArray<MSystem::SString>* paths, MSystem::SPointerArray<ItemSerializer>* items,
                 const ZSLRuntimeClass* rc, const char16_t* prefix, int depth) const;
  // One timeline step to next with mode: the tree applied, posted jumps
  // taken, the scene told.
  void StepTimelineTo(S3DScene* scene, double next, int32_t mode);
  // The last frame clamp: beyond it, the last frame and playing cleared;
  // NaN and minus infinity give 0.
  double ClampToLastFrame(const CompositionInfo* definition, double next);
  // One fixed step's timeline part.
  void FixedTimelineStep(S3DScene* scene);

  S3DSceneComposer* m_pComposer;
  Composition* m_pParent;
  MSystem::SSmartReference<CompositionInfo> m_definition;
  MSystem::SSmartReference<S3DScene::Item> m_attachedItem;
  // Cleared when the scene is deleted first (it does not own the
  // composition), so no look-up reaches a freed scene.
  MSystem::SSmartReference<S3DScene> m_boundScene;
  S3DCompositionEditorInterface* m_pEditor = nullptr;
  EditHost* m_pEditHost = nullptr;
  bool m_fEmbedded;
  MSystem::SStrSortObjectArray<ItemSerializer> m_names;
  // Per base of MakeUniqueName, the n below which every base + n is taken:
  // names only added keep it true, so each search goes on where the last
  // one stopped; a name leaving the map drops them all.
  mutable std::map<std::u16string, uint64_t> m_uniqueFrom;
  // playback
  double m_fpCurrentFrame = 0.0;
  double m_fpPostedFrame = 0.0;
  double m_fpFrameStep = 1.0;
  // Set by other threads too (scripts): atomic, and changed together
  // with the pause count and the posted frame under the state lock.
  std::atomic<bool> m_fFinished{false};
  std::atomic<bool> m_fPlaying{false};
  std::atomic<bool> m_fPaused{false};
  bool m_fOwnTimerOff = false;
  // Whether the steps BeginTimerSteps answered are fixed ones, and the job
  // group of the step under way (between BeforeTimerStep and EndTimerStep).
  bool m_fStepsFixed = false;
  S3DScene::JobCounter* m_pStepGroup = nullptr;
  bool m_fTimerOnSeek = false;
  bool m_fTimelineEnabled = true;
  bool m_fUseFrameStep = false;
  bool m_fEditMode = false;
  uint8_t m_bQuietInit = 0;
  std::atomic<bool> m_fFramePosted{false};
  std::atomic<int32_t> m_nPauseCount{0};
  std::mutex m_stateLock;
  bool m_fFixedStep = true;
  int32_t m_nMsPerFrame;
  // Up to two steps' time: 64 bits, as a step may take 2^31 - 1 ms.
  int64_t m_nMsRemainder = 0;
  // removals
  MSystem::SArray<RemovalRequest> m_spaceRemovals;
  MSystem::SArray<RemovalRequest> m_itemRemovals;
  MSystem::SCriticalSection m_lock;
  MSystem::SObjectArray<ItemSerializer> m_released;
  std::unique_ptr<UserObject> m_userObject;
};

}  // namespace MirelGL
