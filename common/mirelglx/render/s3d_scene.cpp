// The scene object: its settings, effector lists, procedures and lock.
#include "common/mirelglx/render/s3d_scene.h"

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"

#include <cmath>
#include <string>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_object.h"

#include "system/s_scoped_locks.h"
#include "system/s_synchronism.h"
#include "system/s_system.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DScene, "MirelGL::S3DScene")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::Effector, "MirelGL::S3DScene::Effector")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::LayeredEffector, "MirelGL::S3DScene::LayeredEffector")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::Timer, "MirelGL::S3DScene::Timer")

int32_t S3DScene::FindPhase(const char16_t* name) {
  if (!name) return -1;
  // The comparison is exact, case included, and the index found is the phase number itself.
  for (int32_t i = 0; i < kPhaseCount; ++i)
    if (std::u16string_view(kPhaseNames[i]) == std::u16string_view(name)) return i;
  return -1;
}

// Without a global mutex there is nothing to wait for and the answer is 0, the same value
// UnlockGlobal returns, so callers need no separate path for that state.
int32_t S3DScene::LockGlobal(int64_t timeoutMs) {
  MSystem::SSharableMutex* mutex = MSystem::g_mutexGlobal;
  return mutex ? mutex->Wait(timeoutMs) : 0;
}

int32_t S3DScene::UnlockGlobal() {
  if (MSystem::SSharableMutex* mutex = MSystem::g_mutexGlobal) mutex->Release();
  return 0;
}

int32_t S3DScene::GetGlobalLockCount() {
  MSystem::SSharableMutex* mutex = MSystem::g_mutexGlobal;
  return mutex ? mutex->GetLockCount() : 0;
}

namespace {

// Scene lock, then the list lock, for the effector operations.
class ListSection {
 public:
  ListSection(S3DScene* scene, MSystem::SCriticalSection& list) : m_scene(scene), m_list(&list) {}

 private:
  // Members are built in the order they are declared here, whatever the initialiser list says, and
  // destroyed in reverse. Swapping these two would turn the lock order round, and a thread that
  // holds the scene lock while it waits for the list lock could then deadlock with an effector
  // operation.
  MSystem::SObjectLockHold<S3DScene> m_scene;  // taken first, given back last
  MSystem::SSectionHold m_list;
};

}  // namespace

S3DScene::S3DScene() {
  const int32_t processors = static_cast<int32_t>(MSystem::GetProcessorCount());
  // One processor is left for the calling thread: 8 processors allow up to 7 workers, subject to
  // kMaxWorkers, and a single processor allows 0.
  SetWorkerLimit(processors - 1);
  m_root.SetOwnerObject(this);
  m_workersIdle.Create(1);
  m_pUpdateCounter = new JobCounter;
}

S3DScene::~S3DScene() {
  // Comes first so that started procedures have been aborted and their workers waited for before
  // the lists and records below are freed.
  StopProcedures();
  ClearEffectors();
  ClearPostEffectors();
  m_effectors.FreeStorage();
  m_postEffectors.FreeStorage();
  // The sorted lists hold plain pointers to effectors the scene does not own, so their storage
  // goes but the effectors are not deleted.
  m_sortedEffectors.FreeStorage();
  m_sortedPostEffectors.FreeStorage();
  m_layered16.ReleaseReference();
  m_layered17.ReleaseReference();
  // Records and counters are recycled while the scene lives and go here.
  for (uint32_t i = 0; i < m_freeJobs.GetLength(); ++i) delete m_freeJobs[i];
  for (uint32_t i = 0; i < m_pendingJobs.GetLength(); ++i) delete m_pendingJobs[i];
  for (uint32_t i = 0; i < m_freeCounters.GetLength(); ++i) delete m_freeCounters[i];
  for (uint32_t i = 0; i < m_threadCounters.GetLength(); ++i) {
    // The next line gives back the memory of the array object without running its destructor, so
    // the storage it holds has to be freed here first.
    m_threadCounters[i].counters->FreeStorage();
    ZSLObject::operator delete(m_threadCounters[i].counters);
  }
  m_freeJobs.FreeStorage();
  m_pendingJobs.FreeStorage();
  m_freeCounters.FreeStorage();
  m_threadCounters.FreeStorage();
  m_privateSpaces.FreeStorage();
  ClearFrameLights();
  m_lights.FreeStorage();
  delete m_pUpdateCounter;
}

void S3DScene::SetWorkerLimit(int32_t limit) {
  m_nWorkerLimit = limit < 0 ? 0 : limit > kMaxWorkers ? kMaxWorkers : limit;
}

// The projection is written to out for whatever view is asked; only the return value tells view 0
// (0) from the others (3).
int32_t S3DScene::GetViewProjection(ScreenProjection& out, int32_t view) const {
  out = m_projection;
  return view == 0 ? 0 : 3;
}

// The current projection is set along with the stored one, so a different current projection does
// not outlast this call.
void S3DScene::SetProjection(const ScreenProjection& projection) {
  m_projection = projection;
  m_currentProjection = projection;
}

// The offset and the explicit view transforms exclude each other, and the last setter called wins.
// m_fParallaxViews is true while the explicit transforms are in force, not the offset.
void S3DScene::SetParallax(double x, double y, double z) {
  m_fpParallax[0] = x;
  m_fpParallax[1] = y;
  m_fpParallax[2] = z;
  m_fParallaxViews = false;
}

void S3DScene::SetViewTransforms(const ViewTransform& view0, const ViewTransform& view1) {
  m_explicitViews[0] = view0;
  m_explicitViews[1] = view1;
  m_fParallaxViews = true;
}

// The stored offset is written out in either mode; false tells the caller that explicit view
// transforms have replaced it.
bool S3DScene::GetParallax(double& x, double& y, double& z) const {
  x = m_fpParallax[0];
  y = m_fpParallax[1];
  z = m_fpParallax[2];
  return !m_fParallaxViews;
}

// The scene has no lock of its own: each scene locks the same global mutex, so holding one scene
// keeps out users of the others too. The second argument is not used.
int32_t S3DScene::Lock(int64_t timeoutMs, int64_t) { return LockGlobal(timeoutMs); }

int32_t S3DScene::Unlock() { return UnlockGlobal(); }

int32_t S3DScene::GetLockCount() { return GetGlobalLockCount(); }

MSystem::SSharableMutex* S3DScene::GetSyncObject() { return MSystem::g_mutexGlobal; }

void S3DScene::OnTimersNotified(Space*) {}

// The order matters: the point is turned by the inverse view before the eye is added, otherwise
// the eye position would be turned as well. An item facing the view at p = (0, 0, 5) ends 5 units
// from the eye along the turned z axis, plus the origin offset. itemAtEye alone moves the point
// and leaves the matrix as it is.
void S3DScene::PlaceCameraRelative(uint32_t flags, S3DMatrix& m, S3DVector& p) const {
  if (flags & Item::itemFacingView) {
    p = m_matInverseView * p;
    m = m_matInverseView * m;
  }
  if (flags & (Item::itemAtEye | Item::itemFacingView)) p += m_vEye;
  p += m_vOriginOffset;
}

// Measures from the origin of the buffer's current transformation, not from the extent of what is
// drawn. Both bounds count as failing: with near 10 and far 1000, distances of exactly 10 and 1000
// fail. Without a buffer or a requested test nothing fails, and the matrix is not fetched.
bool S3DScene::FailsDistanceTest(S3DRenderBufferInterface* buffer, bool nearTest, bool farTest) const {
  if (!buffer || (!nearTest && !farTest)) return false;
  S3DMatrix m;
  S3DVector o;
  S3DColor color{};
  int32_t transparency = 0;
  buffer->GetMatrixTransformation(m, o, color, transparency);
  const double distance = (m_matView * o - m_vCamera).Length();
  return (nearTest && distance <= m_fpVisibleNear) || (farTest && distance >= m_fpVisibleFar);
}

bool S3DScene::AddSpace(Space* space) {
  // The masks and collision shapes the space brings are the update
  // section's and the collision pass's work.
  return space && m_root.AddSpace(space);
}

void S3DScene::SetLayerTextureMode(int32_t phase, int32_t modeA, int32_t modeB) {
  // An unknown phase is ignored here and reads back as 0, 0 from the getter, so neither method
  // indexes outside the tables.
  if (!IsPhase(phase)) return;
  m_nLayerTextureModes[0][phase] = modeA;
  m_nLayerTextureModes[1][phase] = modeB;
}

void S3DScene::GetLayerTextureMode(int32_t phase, int32_t& modeA, int32_t& modeB) const {
  modeA = IsPhase(phase) ? m_nLayerTextureModes[0][phase] : 0;
  modeB = IsPhase(phase) ? m_nLayerTextureModes[1][phase] : 0;
}

void S3DScene::SetCubeMapImage(MGLImageObject* image, MGLImageObject* depth) {
  // The comparison has to come before the assignment. Setting the same colour image again requests
  // no update, even with another depth image, and a request already pending stays.
  if (image != m_pCubeImage) m_fCubeMapUpdate = true;
  m_pCubeImage = image;
  m_pCubeDepthImage = depth;
}

// ---- Effectors ----

MSystem::SObject* S3DScene::AsSObject(ZSLObject* object) {
  return object ? zsl_cast<MSystem::SObject>(object) : nullptr;
}

MSystem::SSmartObject* S3DScene::NewHolder(ZSLObject* object) { return new MSystem::SSmartObject(object); }

// Looks through both effector lists and both layered slots for a holder that already wraps the
// object, so that one adopted in several places shares a single holder; a new one is made only
// when none is found. It walks the lists, so the adopting methods enter their ListSection before
// they call it.
MSystem::SSmartObject* S3DScene::HolderFor(ZSLObject* object) const {
  auto held = [object](MSystem::SObject* target) -> MSystem::SSmartObject* {
    auto* holder = target ? zsl_cast<MSystem::SSmartObject>(target) : nullptr;
    return holder && holder->GetObject() == object ? holder : nullptr;
  };
  for (const EffectorList* list : {&m_effectors, &m_postEffectors})
    for (uint32_t i = 0; i < list->GetLength(); ++i)
      if (MSystem::SSmartObject* holder = held((*list)[i]->GetTarget())) return holder;
  for (const MSystem::SSyncReference* slot : {&m_layered16, &m_layered17})
    if (MSystem::SSmartObject* holder = held(slot->GetTarget())) return holder;
  return NewHolder(object);
}

// The list owns the reference object made here, and RemoveFirst and ClearList delete it. Because
// no null entry is ever added, the walks over the lists can use each entry unchecked. A null
// target still makes an entry, one that refers to nothing.
void S3DScene::AppendReference(EffectorList& list, MSystem::SObject* target) {
  auto* reference = new MSystem::SSyncReference;
  if (!reference) return;
  reference->SetReference(target);
  list.Add(reference);
}

// Removes one entry per call, so an effector added twice needs two removals. A null effector
// removes the first entry whose target is null.
void S3DScene::RemoveFirst(EffectorList& list, Effector* effector) {
  for (uint32_t i = 0; i < list.GetLength(); ++i) {
    MSystem::SObject* target = list[i]->GetTarget();
    bool match;
    if (!effector) {
      match = target == nullptr;
    } else {
      // Both sides are brought to a ZSLObject pointer by way of Effector, because the target is
      // held as an SObject and its address need not equal the effector's.
      match = target && target->DynamicCast(&Effector::m_RuntimeClass) == static_cast<ZSLObject*>(effector);
      // An adopted effector answers through its holder.
      if (!match && target)
        if (auto* holder = zsl_cast<MSystem::SSmartObject>(target))
          match = holder->GetObject() == static_cast<ZSLObject*>(effector);
    }
    if (match) {
      delete list[i];
      list.RemoveAt(i);
      return;
    }
  }
}

void S3DScene::ClearList(EffectorList& list) {
  for (uint32_t i = 0; i < list.GetLength(); ++i) delete list[i];
  list.SetLength(0);
}

void S3DScene::AddEffector(Effector* effector) {
  ListSection section(this, m_csList);
  AppendReference(m_effectors, effector);
}

void S3DScene::AdoptEffector(ZSLObject* object) {
  ListSection section(this, m_csList);
  if (MSystem::SSmartObject* holder = HolderFor(object)) AppendReference(m_effectors, holder);
}

void S3DScene::RemoveEffector(Effector* effector) {
  ListSection section(this, m_csList);
  RemoveFirst(m_effectors, effector);
}

void S3DScene::ClearEffectors() {
  ListSection section(this, m_csList);
  ClearList(m_effectors);
}

void S3DScene::AddPostEffector(Effector* effector) {
  ListSection section(this, m_csList);
  AppendReference(m_postEffectors, effector);
}

void S3DScene::AdoptPostEffector(ZSLObject* object) {
  ListSection section(this, m_csList);
  if (MSystem::SSmartObject* holder = HolderFor(object)) AppendReference(m_postEffectors, holder);
}

void S3DScene::RemovePostEffector(Effector* effector) {
  ListSection section(this, m_csList);
  RemoveFirst(m_postEffectors, effector);
}

void S3DScene::ClearPostEffectors() {
  ListSection section(this, m_csList);
  ClearList(m_postEffectors);
}

// Unwraps a holder, so callers get the object itself whether it was added directly or adopted.
ZSLObject* S3DScene::EntryObject(const MSystem::SSyncReference* entry) {
  MSystem::SObject* target = entry ? entry->GetTarget() : nullptr;
  if (auto* holder = target ? zsl_cast<MSystem::SSmartObject>(target) : nullptr) return holder->GetObject();
  return target;
}

ZSLObject* S3DScene::GetEffectorAt(uint32_t index) const {
  return index < m_effectors.GetLength() ? EntryObject(m_effectors[index]) : nullptr;
}

bool S3DScene::SetLayeredEffector(int32_t phase, LayeredEffector* effector) {
  // Only the two layered phases have a slot. A null effector is accepted and empties it.
  if (phase != phaseLayered1 && phase != phaseLayered2) return false;
  ListSection section(this, m_csList);
  (phase == phaseLayered1 ? m_layered16 : m_layered17).SetReference(effector);
  return true;
}

bool S3DScene::AdoptLayeredEffector(int32_t phase, ZSLObject* object) {
  if (phase != phaseLayered1 && phase != phaseLayered2) return false;
  // Entered before HolderFor runs, since that search reads the lists this section guards.
  ListSection section(this, m_csList);
  (phase == phaseLayered1 ? m_layered16 : m_layered17).SetReference(object ? HolderFor(object) : nullptr);
  return true;
}

S3DScene::LayeredEffector* S3DScene::GetLayeredEffector(int32_t phase) const {
  if (phase != phaseLayered1 && phase != phaseLayered2) return nullptr;
  MSystem::SObject* target = (phase == phaseLayered1 ? m_layered16 : m_layered17).GetTarget();
  if (!target) return nullptr;
  // The holder is tried first because an adopted object is reachable only through it. A held
  // object of another kind gives null, as does an empty holder.
  if (auto* holder = zsl_cast<MSystem::SSmartObject>(target))
    return holder->GetObject() ? zsl_cast<LayeredEffector>(holder->GetObject()) : nullptr;
  return zsl_cast<LayeredEffector>(target);
}

// Gives the place after the entries of the same layer, so equal layers keep their order of
// insertion. With layers 1, 3, 3, 5, a new 3 goes to index 3 and a new 7 to the end. The result is
// right only while the list is already sorted.
uint32_t S3DScene::FindEffectorPosition(const MSystem::SArray<DrawLayerEffector*>& list, int32_t layer) {
  for (uint32_t i = 0; i < list.GetLength(); ++i)
    if (list[i] && list[i]->GetDrawLayer() > layer) return i;
  return list.GetLength();
}

uint32_t S3DScene::GetCombinedLayerMask(const MSystem::SArray<DrawLayerEffector*>& list) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < list.GetLength(); ++i)
    if (list[i]) mask |= list[i]->GetDrawLayerMask();
  return mask;
}

void S3DScene::InsertSorted(MSystem::SArray<DrawLayerEffector*>& list, DrawLayerEffector* effector) {
  if (!effector) return;
  // The two callers below already hold m_csList, so this section relies on the same thread being
  // able to enter it again.
  MSystem::SSectionHold lock(m_csList);
  list.Insert(FindEffectorPosition(list, effector->GetDrawLayer()), effector);
}

void S3DScene::InsertSortedEffector(DrawLayerEffector* effector) {
  if (!effector) return;
  MSystem::SSectionHold lock(m_csList);
  // The borrowed list records the effector in the same locked step as the sorted list, so other
  // holders of the lock do not see one without the other.
  m_borrowedEffectors.Add(effector);
  InsertSorted(m_sortedEffectors, effector);
}

void S3DScene::InsertSortedPostEffector(DrawLayerEffector* effector) {
  if (!effector) return;
  MSystem::SSectionHold lock(m_csList);
  m_borrowedEffectors.Add(effector);
  InsertSorted(m_sortedPostEffectors, effector);
}

// The lists keep bare pointers, so an effector has to be withdrawn before it is destroyed. Every
// occurrence goes from all three lists: a, x, b, x becomes a, b. The entries kept move down in
// their old order, so the sorted lists stay sorted.
void S3DScene::WithdrawSortedEffector(const DrawLayerEffector* effector) {
  if (!effector) return;
  MSystem::SSectionHold lock(m_csList);
  for (auto* list : {&m_sortedEffectors, &m_sortedPostEffectors, &m_borrowedEffectors}) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list->GetLength(); ++i)
      if ((*list)[i] != effector) (*list)[kept++] = (*list)[i];
    list->SetLength(kept);
  }
}

// ---- Procedures ----

int32_t S3DScene::StartProcedures() {
  // A second start answers 6 and leaves the running queue untouched, as the Reset below must not
  // hit workers in use.
  if (m_fProceduresStarted) return 6;
  m_procedures.Reset();
  m_procedures.RunAndWait();
  m_fProceduresStarted = true;
  return 0;
}

int32_t S3DScene::StopProcedures() {
  if (!m_fProceduresStarted) return 0;
  // Abort comes before the wait so the workers are told to end, and Reset comes after it so the
  // queue is not reset under a worker still running.
  m_procedures.Abort(1);
  m_procedures.WaitForNoWorkers(-1);
  m_procedures.Reset();
  m_fProceduresStarted = false;
  return 0;
}

int32_t S3DScene::WaitForProcedures(int64_t timeoutMs) {
  return m_fProceduresStarted ? m_procedures.WaitForIdle(timeoutMs) : 0;
}

int32_t S3DScene::PostProcedure(MSystem::SProcedure* procedure, intptr_t, intptr_t, bool barrier) {
  if (!procedure) return 0;
  m_procedures.Post(procedure, nullptr, true, barrier);
  // With no workers started, the queue is processed at once within this call and its result is
  // returned; otherwise the call returns 0 after posting. The two unnamed arguments are not used.
  if (!m_fProceduresStarted) return m_procedures.ProcessPending();
  return 0;
}

int32_t S3DScene::PostFunction(MSystem::SProcedureCaller::Function function, intptr_t argument, intptr_t queueArgument,
                               bool barrier) {
  auto* caller = new MSystem::SProcedureCaller(function, argument);
  if (!caller) return 0;
  // The function is given only argument, through the caller object; queueArgument goes to a
  // parameter that PostProcedure ignores.
  return PostProcedure(caller, queueArgument, 0, barrier);
}

// ---- Timers (their kinds are the animation code's) ----

void S3DScene::Effector::OnTimer(S3DScene*, uint32_t) {}

int32_t S3DScene::LayeredEffector::GetTransparency() const {
  const double t = std::nearbyint(m_fpParameter * 256.0);
  // Maps 0 to 1 onto 0 to 256, so 0.5 gives 128. The test is written as !(t > 0.0) so that a NaN
  // also gives 0, and both bounds are applied before the cast, which is undefined for values an
  // int32_t cannot hold.
  return !(t > 0.0) ? 0 : t > 256.0 ? 256 : static_cast<int32_t>(t);
}

int32_t S3DScene::LayeredEffector::DrawLayered(S3DScene*, S3DRenderContextInterface* context,
                                               MGLImageObject* const* buffers, uint32_t count, intptr_t) {
  // Only the first buffer is drawn, so a missing first buffer means nothing to draw, whatever the
  // count says.
  if (!context || !count || !buffers || !buffers[0]) return 0;
  MGLPaintParam param;
  param.nTransparency = GetTransparency();
  context->DrawImage(param, buffers[0], nullptr);
  return 0;
}

bool S3DScene::Timer::OnTimer(S3DScene*, Space*, uint32_t) { return true; }

bool S3DScene::Timer::Finish(S3DScene*, Space*) { return true; }

// ---- Physics scene item ----

ZSLRuntimeClass S3DScene::PhysicsSceneItem::m_RuntimeClass = {"MirelGL::S3DScene::PhysicsSceneItem",
                                                              &Item::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* S3DScene::PhysicsSceneItem::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DScene::PhysicsSceneItem::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

S3DScene::PhysicsSceneItem::~PhysicsSceneItem() = default;

bool S3DScene::PhysicsSceneItem::IsKindOf(const ZSLRuntimeClass* rc) const {
  // The runtime class record names Item as its one base, so the physics scene side is not in its
  // chain and has to be answered by hand.
  return rc == &S3DPhysicsScene::m_RuntimeClass || rc == &ZSLObject::m_RuntimeClass ||
         m_RuntimeClass.IsDerivedFrom(rc);
}

ZSLObject* S3DScene::PhysicsSceneItem::DynamicCast(const ZSLRuntimeClass* rc) {
  // The object reaches ZSLObject through both of its bases, and each cast names the branch it
  // takes. A request for the physics scene must get the pointer of that branch, because the one
  // through MGLObject may be a different address.
  if (rc == &S3DPhysicsScene::m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<S3DPhysicsScene*>(this));
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<MGLObject*>(this)) : nullptr;
}

}  // namespace MirelGL
