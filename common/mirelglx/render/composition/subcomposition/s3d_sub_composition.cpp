// The sub-composition item: properties, the life of its main and dynamic
// instances, the time mapping, event forwarding and the delayed deletion of
// released instances. Requests, particles and views are in
// s3d_sub_composition_instancing.cpp.
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"

#include <cmath>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "kavren/ks_reference.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

using Composition = S3DSceneComposer::Composition;
using CompositionInfo = S3DSceneComposer::CompositionInfo;

namespace {

constexpr const char16_t* kMethodNames[] = {u"frame", u"timer", u"timemap"};
constexpr int32_t kMethodCount = 3;
// A composition asking for a jump in every frame it is set to would keep
// the frame setter going for ever: it follows this many jumps a call.
constexpr int kMaxJumpsPerSet = 64;

// Releases a start hold of instance: the last one lets it play.
void ReleaseStartHold(Composition* instance) {
  if (instance->GetPauseCount() <= 0) instance->PauseComposition();
  instance->RestartComposition();
}

bool IsRunning(const Composition* instance) {
  return instance->IsPlayingComposition() && !instance->IsPausedComposition();
}

}  // namespace

// --- runtime class

ZSLRuntimeClass S3DSubCompositionSerializer::m_RuntimeClass = {
    "MirelGL::S3DSubCompositionSerializer", &S3DSceneComposer::ItemBasicSerializer::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* S3DSubCompositionSerializer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DSubCompositionSerializer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool S3DSubCompositionSerializer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc) ||
         S3DParticleRenderTarget::m_RuntimeClass.IsDerivedFrom(rc) ||
         S3DInstancingItemInterface::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* S3DSubCompositionSerializer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));
  if (S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<S3DSceneComposer::ItemCommonSerializer*>(this));
  if (S3DParticleRenderTarget::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<S3DParticleRenderTarget*>(this));
  if (S3DInstancingItemInterface::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<S3DInstancingItemInterface*>(this));
  return nullptr;
}

ZSL_IMPLEMENT_NAMED_CLASS(S3DSubCompositionSerializer::DelayRemoveInstanceProc,
                          "MirelGL::S3DSubCompositionSerializer::DelayRemoveInstanceProc")

// --- properties

const PROPERTY_DESCRIPTOR S3DSubCompositionSerializer::kSubCompositionProperties[9] = {
    {u"ref_composition", typeSelector, 0x1005, u"参照コンポジション", nullptr, 0, 0},
    {u"comp_visible", typeBoolean, 0x1010, u"コンポジション表示", nullptr, 0, 0},
    {u"pool_instance", typeBoolean, 0x1000, u"インスタンスプール", u"コンポジションを再利用します", 0, 0},
    {u"timemap_method", typeSelector, 0x1015, u"タイムマップ", nullptr, 0, 0},
    {u"auto_stop", typeBoolean, 0x1001, u"自動停止",
     u"コンポジションのタイムラインの末尾まで到達すると自動的に停止する", 0, 0},
    {u"auto_release", typeBoolean, 0x1001, u"自動解放",
     u"コンポジションのタイムラインの末尾まで到達すると自動的に解放する（※動的インスタンスのみ）", 0, 0},
    {u"timemap_loop", typeBoolean, 0x1001, u"ループ", nullptr, 0, 0},
    {u"timemap_offset", typeScalar, 0x1001, u"フレームオフセット", nullptr, 0, 0},
    {u"timemap_frame", typeScalar, 0x1000, u"再生フレーム", nullptr, 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST S3DSubCompositionSerializer::kSubCompositionChain = {
    &S3DSceneComposer::ItemCommonSerializer::kItemChain, 9, kSubCompositionProperties};

S3DSubCompositionSerializer::S3DSubCompositionSerializer()
    : ItemBasicSerializer(u"sub_composition", &kSubCompositionChain) {
  S3DScene::Item::SetDrawLayer(S3DScene::phaseDynamicItem1);
  S3DScene::Item::SetItemFlags(S3DScene::Item::itemRender | S3DScene::Item::itemCollision |
                               S3DScene::Item::itemTimer | S3DScene::Item::itemUpdateFrame);
  S3DScene::Item::SetLayerMask(S3DScene::Item::GetLayerMask() | (uint32_t{1} << S3DScene::phasePrerender));
}

S3DSubCompositionSerializer::~S3DSubCompositionSerializer() {
  DeleteAllInstances(true);
  {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    for (uint32_t i = 0; i < m_holders.GetLength(); ++i) m_holders[i]->OnSubCompositionGone();
    m_holders.SetLength(0);
  }
  for (uint32_t i = 0; i < m_released.GetLength(); ++i) delete m_released[i];
  m_released.FreeStorage();
  for (uint32_t i = 0; i < m_views.GetLength(); ++i) delete m_views[i];
  m_views.FreeStorage();
  m_active.FreeStorage();
  m_pending.FreeStorage();
  m_instancing.FreeStorage();
  m_pool.FreeStorage();
  m_requests.FreeStorage();
  m_holders.FreeStorage();
}

double S3DSubCompositionSerializer::GetScalar(uint32_t index) {
  if (index == kOffsetIndex) return m_fpOffset;
  if (index == kFrameIndex) return m_fpFrame;
  return ItemBasicSerializer::GetScalar(index);
}

void S3DSubCompositionSerializer::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::Finite(value)) return;
  if (index == kOffsetIndex) {
    m_fpOffset = value;
  } else if (index == kFrameIndex) {
    m_fpFrame = value;
  } else {
    ItemBasicSerializer::SetScalar(index, value);
  }
}

bool S3DSubCompositionSerializer::GetBoolean(uint32_t index) {
  switch (index) {
    case kVisibleIndex: return m_fVisible;
    case kPoolIndex: return m_fPool;
    case kAutoStopIndex: return m_fAutoStop;
    case kAutoReleaseIndex: return m_fAutoRelease;
    case kLoopIndex: return m_fLoop;
    default: return ItemBasicSerializer::GetBoolean(index);
  }
}

void S3DSubCompositionSerializer::SetBoolean(uint32_t index, bool value) {
  switch (index) {
    case kVisibleIndex: SetCompositionVisible(value); break;
    case kPoolIndex: m_fPool = value; break;
    case kAutoStopIndex: m_fAutoStop = value; break;
    case kAutoReleaseIndex: m_fAutoRelease = value; break;
    case kLoopIndex: m_fLoop = value; break;
    default: ItemBasicSerializer::SetBoolean(index, value);
  }
}

const char16_t* S3DSubCompositionSerializer::GetString(uint32_t index) {
  if (index == kRefCompositionIndex) return m_strName.GetString();
  if (index == kMethodIndex) return kMethodNames[m_nMethod];
  return ItemBasicSerializer::GetString(index);
}

void S3DSubCompositionSerializer::SetString(uint32_t index, const char16_t* text) {
  if (index == kRefCompositionIndex) {
    CompositionInfo* found = nullptr;
    if (text && *text)
      if (S3DSceneComposer* composer = GetComposer()) found = composer->FindComposition(text, true);
    SetComposition(found, text);
  } else if (index == kMethodIndex) {
    for (int32_t i = 0; i < kMethodCount; ++i)
      if (text && MSystem::SString(text) == MSystem::SString(kMethodNames[i])) m_nMethod = i;
  } else {
    ItemBasicSerializer::SetString(index, text);
  }
}

bool S3DSubCompositionSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == kRefCompositionIndex) {
    if (S3DSceneComposer* composer = GetComposer()) composer->EnumCompositionNames(out, true);
    return true;
  }
  if (index == kMethodIndex) {
    for (const char16_t* name : kMethodNames) out.Add(new MSystem::SString(name));
    return true;
  }
  return ItemBasicSerializer::GetChoiceList(index, out);
}

bool S3DSubCompositionSerializer::IsPropertyEnabled(uint32_t index) {
  if ((index >= 6 && index <= 11) || index == 17) return false;
  switch (index) {
    case kMethodIndex: return m_fVisible;
    case kLoopIndex: return m_fVisible && m_nMethod != methodTimeMap;
    case kOffsetIndex: return m_fVisible && m_nMethod == methodFrame;
    case kFrameIndex: return m_fVisible && m_nMethod == methodTimeMap;
    default: return true;
  }
}

const char16_t* S3DSubCompositionSerializer::GetGroupCaption(uint32_t group) {
  switch (group) {
    case 0: return u"基本設定";
    case 1: return u"サブコンポジション";
    default: return nullptr;
  }
}

// --- instances

Composition* S3DSubCompositionSerializer::UseMain() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (m_pMain) ++m_nInUse;
  return m_pMain;
}

void S3DSubCompositionSerializer::EndUse() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  --m_nInUse;
}

void S3DSubCompositionSerializer::Discard(Composition* instance) {
  if (m_nInUse)
    m_released.Add(instance);
  else
    delete instance;
}

void S3DSubCompositionSerializer::DeleteAllInstances(bool now) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  auto drop = [&](Composition* instance) {
    if (now)
      delete instance;
    else
      Discard(instance);
  };
  if (m_pMain) {
    TellHolders(m_pMain);
    DetachInstance(m_pMain);
    drop(m_pMain);
    m_pMain = nullptr;
  }
  for (MSystem::SPointerArray<Composition>* list : {&m_active, &m_instancing}) {
    for (uint32_t i = 0; i < list->GetLength(); ++i) {
      TellHolders((*list)[i]);
      DetachInstance((*list)[i]);
      drop((*list)[i]);
    }
    list->SetLength(0);
  }
  m_pending.SetLength(0);
  for (uint32_t i = 0; i < m_pool.GetLength(); ++i) {
    DetachInstance(m_pool[i]);
    drop(m_pool[i]);
  }
  m_pool.SetLength(0);
}

void S3DSubCompositionSerializer::CreateMainInstance() {
  Composition* instance = NewInstance(nullptr);
  if (!instance) return;
  double frame = m_fpFrame;
  if (instance->GetCurrentPlayingFrame() != frame) instance->ApplyTreeParameters(frame, 2);
  ReleaseStartHold(instance);
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (instance->GetDefinition() != m_info.Get()) {  // replaced meanwhile
    TellHolders(instance);
    DetachInstance(instance);
    Discard(instance);
    return;
  }
  if (m_pMain) {  // another thread made one meanwhile: this one is spare
    m_pool.Add(instance);
    return;
  }
  m_pMain = instance;
}

void S3DSubCompositionSerializer::SetComposition(CompositionInfo* info, const char16_t* name) {
  m_strName.SetString(name ? name : u"");
  if (info == m_info.Get()) return;
  m_info = info;
  DeleteAllInstances(false);
  if (m_fVisible) CreateMainInstance();
}

void S3DSubCompositionSerializer::SetCompositionVisible(bool on) {
  m_fVisible = on;
  if (!on) {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    Composition* main = m_pMain;
    m_pMain = nullptr;
    if (!main) return;
    if (m_fPool) {
      m_pool.Add(main);
    } else {
      TellHolders(main);
      DetachInstance(main);
      Discard(main);
    }
    return;
  }
  bool none;
  {
    const MSystem::SSectionHold hold(m_lock);
    none = m_pMain == nullptr;
  }
  if (none) CreateMainInstance();
}

Composition* S3DSubCompositionSerializer::NewInstance(const Composition::UserObject* argument) {
  Composition* instance = nullptr;
  {
    const MSystem::SSectionHold hold(m_lock);
    const uint32_t pooled = m_pool.GetLength();
    instance = pooled ? m_pool[pooled - 1] : nullptr;
    if (instance) m_pool.RemoveAt(pooled - 1);
  }
  if (instance) {
    // The former creator's argument never stays with the reused instance.
    const Composition::UserObject none;
    instance->SetUserObject(argument ? *argument : none);
    if (m_fStarted) instance->PlayComposition();
    return instance;
  }
  CompositionInfo* info = m_info.Get();
  auto* containing = dynamic_cast<Composition*>(GetComposition());
  S3DSceneComposer* composer = containing ? containing->GetComposer() : nullptr;
  if (!info || !composer) return nullptr;
  // Deeper than the composer's walks reach (paths, broadcasts), an instance
  // could be neither found nor told of events, and a long enough chain of
  // distinct compositions would exhaust the stack: none is made there.
  int depth = 0;
  for (const Composition* up = containing; up; up = up->GetParentComposition())
    if (!SceneLimits::WithinCap(++depth, SceneLimits::kMaxCompositionNesting)) return nullptr;
  // Refused (null) when the definition is already being made up the parent
  // chain: a composition that contains itself gets no instance.
  instance = composer->CreateComposition(info, containing, 0);
  if (!instance) return nullptr;
  if (argument) instance->SetUserObject(*argument);
  instance->SetLocalMatrix(S3DMatrix());
  instance->SetLocalPosition(S3DVector{0.0, 0.0, 0.0});
  instance->SetAttachedItem(static_cast<S3DScene::Item*>(this));
  instance->SetEditMode(m_fInheritedMode);
  instance->DisableTimeline();  // the item sets its frames
  instance->PauseComposition();  // the start hold, released by the caller
  instance->ResetParameters();
  if (m_fInitialized) {
    S3DScene* scene = S3DScene::Item::GetScene();
    if (!scene) {
      MSystem::SCriticalSection::AutoLock hold(&m_lock);
      if (m_views.GetLength()) scene = m_views[0]->scene.Get();
    }
    instance->InitializeItems(scene);
  }
  // Attached to every bound view (the bindings are read under the lock).
  for (uint32_t i = 0;; ++i) {
    MSystem::SSectionHold hold(m_lock);
    ViewBinding* binding = i < m_views.GetLength() ? m_views[i] : nullptr;
    ViewRecord record;
    MGLSecondaryViewProducer* producer = nullptr;
    S3DScene* scene = nullptr;
    if (binding) {
      record = binding->record;
      producer = binding->producer.Get();
      scene = binding->scene.Get();
    }
    hold.Unlock();
    if (!binding) break;
    if (scene) S3DForwardSecondaryView(instance, scene, &record, producer);
  }
  if (m_fStarted) instance->PlayComposition();
  return instance;
}

void S3DSubCompositionSerializer::StopInstance(Composition* instance) { instance->StopComposition(); }

void S3DSubCompositionSerializer::DetachInstance(Composition* instance) {
  if (m_fStarted) StopInstance(instance);
  if (m_fInitialized) instance->FinishComposition();
  // Each binding is read under the lock: another thread may replace it.
  for (uint32_t i = 0;; ++i) {
    MSystem::SSectionHold hold(m_lock);
    ViewBinding* binding = m_views.GetAt(i);
    S3DScene* scene = binding ? binding->scene.Get() : nullptr;
    MGLSecondaryViewProducer* producer = binding ? binding->producer.Get() : nullptr;
    hold.Unlock();
    if (!binding) break;
    if (scene) S3DForwardSecondaryView(instance, scene, nullptr, producer);
  }
}

Composition* S3DSubCompositionSerializer::CreateInstance(const Composition::UserObject* argument) {
  return StartDynamic(NewInstance(argument));
}

Composition* S3DSubCompositionSerializer::CreateInstance(Vantor::LObject* object) {
  Composition* instance = NewInstance(nullptr);
  if (instance) instance->SetUserObject(object);
  return StartDynamic(instance);
}

Composition* S3DSubCompositionSerializer::CreateInstance(Kavren::KSObject* object, Kavren::KSContext* context) {
  Composition* instance = NewInstance(nullptr);
  if (!instance) {
    // The caller's reference was to pass to the instance: with none it is
    // released here, or it would never be.
    Kavren::ReleaseObjectRef release(object, context);
    return nullptr;
  }
  instance->SetUserObject(object, context);
  return StartDynamic(instance);
}

Composition* S3DSubCompositionSerializer::StartDynamic(Composition* instance) {
  if (!instance) return nullptr;
  instance->ApplyTreeParameters(0.0, 3);
  ReleaseStartHold(instance);
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  m_active.Add(instance);
  return instance;
}

void S3DSubCompositionSerializer::TellHolders(Composition* instance) {
  // Under the lock: a holder asking for the instance meanwhile waits.
  for (uint32_t i = 0; i < m_holders.GetLength(); ++i) m_holders[i]->OnInstanceReleased(instance);
}

void S3DSubCompositionSerializer::ReleaseInstance(Composition* instance) {
  MSystem::SSectionHold hold(m_lock);
  const int32_t at = instance ? m_active.IndexOf(instance) : -1;
  if (at < 0) return;
  m_active.RemoveAt(static_cast<uint32_t>(at));
  const int32_t pendingAt = m_pending.IndexOf(instance);
  if (pendingAt >= 0) m_pending.RemoveAt(static_cast<uint32_t>(pendingAt));
  TellHolders(instance);
  const bool pool = m_fPool;
  hold.Unlock();
  // The events run outside the lock; the instance is in no list meanwhile.
  if (pool) {
    StopInstance(instance);
  } else {
    DetachInstance(instance);
  }
  hold.Relock();
  // The composition may have been replaced meanwhile (by the instance's
  // own "StopItem", or on another thread): the pool keeps none of the
  // former one.
  const bool stale = pool && instance->GetDefinition() != m_info.Get();
  if (!stale) (pool ? m_pool : m_released).Add(instance);
  hold.Unlock();
  if (!stale) return;
  DetachInstance(instance);
  hold.Relock();
  m_released.Add(instance);
}

void S3DSubCompositionSerializer::DelayReleaseInstance(Composition* instance) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // Only an active instance: a late request for one that went back to the
  // pool would release whoever took it from there.
  if (instance && m_active.IndexOf(instance) >= 0 && m_pending.IndexOf(instance) < 0) m_pending.Add(instance);
}

bool S3DSubCompositionSerializer::IsValidInstance(Composition* instance) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return instance && m_active.IndexOf(instance) >= 0;
}

uint32_t S3DSubCompositionSerializer::GetInstanceCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_active.GetLength();
}

Composition* S3DSubCompositionSerializer::GetInstance(uint32_t index) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_active.GetAt(index);
}

uint32_t S3DSubCompositionSerializer::GetPoolCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_pool.GetLength();
}

uint32_t S3DSubCompositionSerializer::GetInstancingCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_instancing.GetLength();
}

Composition* S3DSubCompositionSerializer::GetInstancingInstance(uint32_t index) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_instancing.GetAt(index);
}

uint32_t S3DSubCompositionSerializer::GetReleasedCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_released.GetLength();
}

void S3DSubCompositionSerializer::AddInstanceHolder(InstanceHolder* holder) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (holder && m_holders.IndexOf(holder) < 0) m_holders.Add(holder);
}

void S3DSubCompositionSerializer::RemoveInstanceHolder(InstanceHolder* holder) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const int32_t at = m_holders.IndexOf(holder);
  if (at >= 0) m_holders.RemoveAt(static_cast<uint32_t>(at));
}

Composition* S3DSubCompositionSerializer::TakePending() {
  const MSystem::SSectionHold hold(m_lock);
  const uint32_t n = m_pending.GetLength();
  Composition* instance = n ? m_pending[n - 1] : nullptr;
  if (instance) m_pending.RemoveAt(n - 1);
  return instance;
}

void S3DSubCompositionSerializer::ProcessPendingReleases(S3DScene* scene) {
  if (!scene) return ProcessPendingReleases();
  while (Composition* instance = TakePending()) ReleaseInstance(instance);
  DelayRemoveInstanceProc* proc = nullptr;
  {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    // Not while an instance is in use: a released one may still be it.
    if (m_released.GetLength() && !m_nInUse) proc = new DelayRemoveInstanceProc(m_released);
  }
  // Owned by the queue; run at once when the scene's procedures are not
  // started.
  if (proc) scene->PostProcedure(proc, 0, 0, false);
}

void S3DSubCompositionSerializer::ProcessPendingReleases() {
  while (Composition* instance = TakePending()) ReleaseInstance(instance);
  MSystem::SPointerArray<Composition> released;
  {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    if (m_nInUse) return;  // a released one may still be in use
    static_cast<MSystem::SArray<Composition*>&>(released) = m_released;
    m_released.SetLength(0);
  }
  for (uint32_t i = 0; i < released.GetLength(); ++i) delete released[i];
}

// --- time mapping

bool S3DSubCompositionSerializer::SetInstanceFrame(Composition* instance, double& frame, int32_t mode) {
  CompositionInfo* info = m_info.Get();
  if (!info || !instance) return false;
  const double length = static_cast<double>(info->GetTotalFrames());
  bool end = false;
  if (m_fLoop && length > 0.0) {
    if (frame < 0.0 || frame >= length) frame -= std::floor(frame / length) * length;
    if (!(frame >= 0.0 && frame < length)) frame = 0.0;  // NaN, or a rounding onto L
  } else {
    if (!(frame > 0.0)) frame = 0.0;  // NaN too
    if (frame >= length) frame = length;
    end = frame == length;
  }
  if (frame == instance->GetCurrentPlayingFrame()) {
    instance->OnUpdateFrame(frame, mode);
  } else {
    if ((mode == 0 || mode == 1) && frame < instance->GetCurrentPlayingFrame()) mode = 2;
    instance->ApplyTreeParameters(frame, mode);
    double target = 0.0;
    for (int jumps = 0; jumps < kMaxJumpsPerSet && instance->TakePostedFrame(target); ++jumps) {
      instance->ApplyTreeParameters(target, 2);
      frame = target;
      end = false;
    }
  }
  if (end && m_fAutoStop) StopInstance(instance);
  return end;
}

void S3DSubCompositionSerializer::ApplyParameters(double time, int32_t mode) {
  ItemBasicSerializer::ApplyParameters(time, mode);
  Composition* main = UseMain();
  InUse use(this, main);
  if (main && IsRunning(main)) {
    if (m_nMethod == methodFrame) {
      if (mode == 0 || mode == 1)
        m_fpFrame += time - m_fpLastTime;
      else
        m_fpFrame = time - m_fpOffset;
      SetInstanceFrame(main, m_fpFrame, mode);
    } else if (m_nMethod == methodTimeMap) {
      SetInstanceFrame(main, m_fpFrame, 0);
    }
  }
  m_fpLastTime = time;
}

bool S3DSubCompositionSerializer::AdvanceInstance(Composition* instance, double& frame, double seconds) {
  CompositionInfo* info = m_info.Get();
  const uint32_t denominator = info ? info->GetFrameScale() : 0;
  if (denominator) frame += seconds * static_cast<double>(info->GetFramesPerSec()) / static_cast<double>(denominator);
  return SetInstanceFrame(instance, frame, 0);
}

void S3DSubCompositionSerializer::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  ItemBasicSerializer::OnTimer(scene, elapsedMs);
  if (elapsedMs == 0) return;
  ProcessPendingReleases(scene);
  const double seconds = static_cast<double>(elapsedMs) / 1000.0;
  if (Composition* main = UseMain()) {
    InUse use(this, main);
    if (m_nMethod == methodTimer && IsRunning(main)) AdvanceInstance(main, m_fpFrame, seconds);
    main->OnTimer(scene, elapsedMs);
  }
  ForEachIn(m_active, [&](Composition* instance) {
    if (IsRunning(instance)) {
      double frame = instance->GetCurrentPlayingFrame();
      if (AdvanceInstance(instance, frame, seconds) && m_fAutoRelease) DelayReleaseInstance(instance);
    }
    instance->OnTimer(scene, elapsedMs);
  });
}

// --- per-frame update and event forwarding

void S3DSubCompositionSerializer::OnUpdateFrame(S3DScene* scene) {
  ProcessPendingReleases(scene);
  // The prerender layer stays: the instancing controllers are asked for
  // their instances in its render event.
  uint32_t mask = uint32_t{1} << S3DScene::phasePrerender;
  const bool shown = (S3DScene::Item::GetItemFlags() & 0x1001) == 1;
  if (Composition* main = UseMain()) {
    InUse use(this, main);
    if (scene) {
      scene->PrepareSpace(main, m_fVisible && shown);
      mask |= main->GetEffectiveLayerMask();
    }
  }
  if (scene)
    ForEachIn(m_active, [&](Composition* instance) {
      scene->PrepareSpace(instance, shown);
      mask |= instance->GetEffectiveLayerMask();
    });
  S3DScene::Item::SetLayerMask(mask);
  PlaceInstancingInstances(scene, shown);
}

void S3DSubCompositionSerializer::OnItemEvent0(intptr_t value) {
  ItemBasicSerializer::OnItemEvent0(value);
  ForEachInstance(false, [&](Composition* c) { c->BroadcastEvent0(value); });
}

void S3DSubCompositionSerializer::AttachScene(S3DScene* scene, int32_t width, int32_t height) {
  ItemBasicSerializer::AttachScene(scene, width, height);
  ForEachInstance(false, [&](Composition* c) { c->AttachScene(scene, width, height); });
}

void S3DSubCompositionSerializer::DetachScene(S3DScene* scene) {
  ItemBasicSerializer::DetachScene(scene);
  ForEachInstance(false, [&](Composition* c) { c->DetachScene(scene); });
}

void S3DSubCompositionSerializer::OnPrepareToRender(intptr_t a, intptr_t b) {
  // The listener's part (the item's event reaches this same override).
  ItemCommonSerializer::OnPrepareToRender(a, b);
  S3DScene* scene = S3DScene::Item::GetScene();
  if (!m_fVisible && m_fPool) {
    // Keeps one pooled instance prepared for the next creation.
    if (Composition* spare = NewInstance(nullptr)) {
      {
        const MSystem::SSectionHold hold(m_lock);
        m_active.Add(spare);
        ++m_nInUse;
      }
      {
        InUse use(this, spare);
        spare->PrepareToRenderScene(nullptr, scene, b);
      }
      ReleaseInstance(spare);
    }
  }
  ForEachInstance(false, [&](Composition* c) { c->PrepareToRenderScene(nullptr, scene, b); });
}

void S3DSubCompositionSerializer::OnItemRenderEvent(S3DScene* scene, int32_t layer) {
  ItemBasicSerializer::OnItemRenderEvent(scene, layer);
  if (layer < 0 || layer > 31) return;
  ForEachInstance(false, [&](Composition* c) {
    if (c->GetEffectiveLayerMask() & (uint32_t{1} << layer)) c->PrepareToRender(scene, layer);
  });
}

void S3DSubCompositionSerializer::OnItemRenderCollision(S3DScene* scene, S3DCollision* collector) {
  ItemBasicSerializer::OnItemRenderCollision(scene, collector);
  if (!scene) return;
  const uint32_t mask = scene->GetCurrentCollisionMask();
  ForEachInstance(false, [&](Composition* c) {
    if (c->GetEffectiveLayerMask() & mask) c->RenderCollision(scene, collector, mask);
  });
}

void S3DSubCompositionSerializer::OnItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a,
                                                    int32_t b) {
  ItemBasicSerializer::OnItemRenderModel(scene, context, a, b);
  if (!scene) return;
  const int32_t d = scene->GetCurrentPhase();
  if (d < 0 || d > 31) return;
  ForEachInstance(false, [&](Composition* c) {
    if (c->GetEffectiveLayerMask() & (uint32_t{1} << d)) c->Render(scene, context, 0, d, a, b);
  });
}

void S3DSubCompositionSerializer::OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument,
                                                 ZSLObject* object) {
  ItemBasicSerializer::OnExtendNotify(message, text, argument, object);
  const MSystem::SString name(message ? message : u"");
  bool reachesPool = false;
  if (name == MSystem::SString(u"InitializeItem")) {
    m_fInitialized = true;
    if (auto* containing = dynamic_cast<Composition*>(GetComposition())) m_fInheritedMode = containing->IsEditMode();
    reachesPool = true;
  } else if (name == MSystem::SString(u"FinishItem")) {
    m_fInitialized = false;
    reachesPool = true;
  } else if (name == MSystem::SString(u"StartItem")) {
    m_fStarted = true;
  } else if (name == MSystem::SString(u"StopItem")) {
    m_fStarted = false;
  }
  ForEachInstance(reachesPool, [&](Composition* c) { c->OnExtendNotify(message, text, argument, object); });
}

uint32_t S3DSubCompositionSerializer::Notify(void* context, uint32_t flags) {
  uint32_t result = ItemBasicSerializer::Notify(context, flags);
  if (flags & 0x4) {
    const MSystem::SString name(m_strName);
    SetComposition(nullptr, nullptr);
    if (!name.IsEmpty()) {
      S3DSceneComposer* composer = GetComposer();
      SetComposition(composer ? composer->FindComposition(name.GetString(), true) : nullptr, name.GetString());
    }
  }
  if (Composition* main = UseMain()) {
    InUse use(this, main);
    result |= main->Notify(context, flags);
  }
  for (MSystem::SPointerArray<Composition>* list : {&m_instancing, &m_pool})
    ForEachIn(*list, [&](Composition* instance) { result |= instance->Notify(context, flags); });
  return result;
}

// --- delayed deletion

S3DSubCompositionSerializer::DelayRemoveInstanceProc::DelayRemoveInstanceProc(MSystem::SArray<Composition*>& instances) {
  static_cast<MSystem::SArray<Composition*>&>(m_instances) = instances;
  instances.SetLength(0);
}

S3DSubCompositionSerializer::DelayRemoveInstanceProc::~DelayRemoveInstanceProc() {
  DeleteAll();
  m_instances.FreeStorage();
}

void S3DSubCompositionSerializer::DelayRemoveInstanceProc::DeleteAll() {
  for (uint32_t i = 0; i < m_instances.GetLength(); ++i) delete m_instances[i];
  m_instances.SetLength(0);
}

int32_t S3DSubCompositionSerializer::DelayRemoveInstanceProc::Run() {
  DeleteAll();
  return 0;
}

}  // namespace MirelGL
