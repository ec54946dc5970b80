// The scene's update section, jobs and workers, and the frame step.
//
// Rules that always hold:
//  - jobs are queued only while the update nesting count is above 0 and
//    fewer than the worker limit are pending; otherwise the poster runs the
//    work itself, so no posting fails and the queue stays bounded;
//  - the job lock guards the free and pending arrays, the per-thread table
//    and worker starts, and is never held while a job runs; a counter's own
//    section is entered under the job lock (attaching) or alone (finishing);
//  - every job counted on a counter finishes on it exactly once, so its
//    event is signalled exactly when nothing it counts is outstanding;
//  - a job runs only on a thread that holds the scene lock: the updating
//    thread, or a worker that joined it as a sharer (a worker that cannot
//    join runs nothing and leaves its jobs to the waiting thread);
//  - the workers-idle event is reset and set under the job lock, so a
//    worker that ends at once cannot set it before its start resets it.
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_light.h"

#include "platform/thread.h"
#include "system/s_scoped_locks.h"
#include "system/s_thread.h"

namespace MirelGL {

namespace {

using JobSection = MSystem::SSectionHold;

bool Contains(const MSystem::SArray<S3DScene::JobCounter*>& list, const S3DScene::JobCounter* counter) {
  for (uint32_t i = 0; i < list.GetLength(); ++i)
    if (list.GetData()[i] == counter) return true;
  return false;
}

// The three job bodies.
void RunTimerJob(S3DScene::Job* job) { job->target->OnTimer(job->scene, job->elapsedMs); }
void RunPhaseJob(S3DScene::Job* job) { job->target->PrepareToRender(job->scene, job->phase); }

using CounterList = MSystem::SArray<S3DScene::JobCounter*>;

// The scene whose job this thread is running, if any: a section closed from
// inside a job must not wait for the jobs and workers that include itself.
thread_local const S3DScene* t_jobScene = nullptr;
// The counters of that running job: whatever the job posts is counted on
// them too, so a group waits for work started under it at any depth, on
// whichever thread each level runs.
thread_local const MSystem::SArray<S3DScene::JobCounter*>* t_jobCounters = nullptr;

// How many jobs run on this thread's stack, one inside the other.
thread_local int32_t t_jobDepth = 0;

// Where the space being finished on this thread notes what it meets (its
// items' lights, cameras and contributions, nested preparations); null
// outside a preparation and inside a job until the job's own walk sets it.
thread_local S3DScene::FrameNotes* t_frameNotes = nullptr;
thread_local const S3DScene* t_frameNotesScene = nullptr;

// Counts one more job on the counter, once per job.
void AttachOnce(S3DScene::Job* job, S3DScene::JobCounter* counter) {
  if (!counter || Contains(job->counters, counter)) return;
  job->counters.Add(counter);
  counter->Add();
}

// The per-thread counter lists live on the engine heap like the rest.
struct HeapCounterList : CounterList {
  static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
  static void operator delete(void* pointer) noexcept { ZSLObject::operator delete(pointer); }
};

}  // namespace

// ---- Counters ----

void S3DScene::JobCounter::Add() {
  MSystem::SSectionHold lock(m_cs);
  if (m_nCount++ == 0) m_event.ResetSignal();
}

void S3DScene::JobCounter::Finish() {
  MSystem::SSectionHold lock(m_cs);
  if (--m_nCount == 0) m_event.SetSignal();
}

int32_t S3DScene::JobCounter::GetCount() {
  MSystem::SSectionHold lock(m_cs);
  const int32_t n = m_nCount;
  return n;
}

// ---- Delayed removal ----

ZSLRuntimeClass S3DScene::SpaceDelayRemoveProc::m_RuntimeClass = {"MirelGL::S3DScene::SpaceDelayRemoveProc",
                                                                  &ZSLObject::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* S3DScene::SpaceDelayRemoveProc::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DScene::SpaceDelayRemoveProc::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool S3DScene::SpaceDelayRemoveProc::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MSystem::SProcedure::IsProcedureRecord(rc);
}
ZSLObject* S3DScene::SpaceDelayRemoveProc::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return this;
  return MSystem::SProcedure::IsProcedureRecord(rc) ? MSystem::SProcedure::AsObjectPointer() : nullptr;
}

S3DScene::SpaceDelayRemoveProc::SpaceDelayRemoveProc(MSystem::SArray<ZSLObject*>& pending) {
  m_objects = pending;
  pending.SetLength(0);
}

S3DScene::SpaceDelayRemoveProc::~SpaceDelayRemoveProc() {
  DeleteAll();
  m_objects.FreeStorage();
}

void S3DScene::SpaceDelayRemoveProc::DeleteAll() {
  for (uint32_t i = 0; i < m_objects.GetLength(); ++i) delete m_objects.GetData()[i];
  m_objects.SetLength(0);
}

int32_t S3DScene::SpaceDelayRemoveProc::Run() {
  DeleteAll();
  return 0;
}

// ---- Update section ----

int32_t S3DScene::BeginUpdate() {
  m_updateWatch.SetTime(0);
  if (MSystem::SSharableMutex* sync = GetSyncObject()) sync->Wait(-1);
  __atomic_add_fetch(&m_nUpdateNesting, 1, __ATOMIC_ACQ_REL);
  return 0;
}

int32_t S3DScene::EndUpdate() {
  // A close without an open would release a lock not held and leave the
  // count below 0, which turns every later section's jobs into inline calls.
  if (GetUpdateNesting() <= 0) return 1;
  // A close inside a job runs nothing deep down: the outer close does.
  if (t_jobScene != this || t_jobDepth < kMaxNestedJobs) RunPendingJobs();
  // Inside one of this scene's jobs the outer section's close does the
  // waiting: the counter and the running workers count this very job.
  if (t_jobScene != this) {
    if (m_pUpdateCounter) m_pUpdateCounter->GetEvent().Wait(-1);
    m_workersIdle.Wait(-1);
    JobSection lock(m_csJobs);
  }
  __atomic_sub_fetch(&m_nUpdateNesting, 1, __ATOMIC_ACQ_REL);
  if (MSystem::SSharableMutex* sync = GetSyncObject()) sync->Release();
  m_fpLastUpdateMs = m_updateWatch.GetRealTime();
  return 0;
}

int32_t S3DScene::WaitForJobs() {
  if (m_pUpdateCounter) m_pUpdateCounter->GetEvent().Wait(-1);
  return 0;
}

int32_t S3DScene::LockShared() {
  MSystem::SSharableMutex* sync = GetSyncObject();
  return sync ? sync->Share() : 0;
}

int32_t S3DScene::UnlockShared() {
  MSystem::SSharableMutex* sync = GetSyncObject();
  return sync ? sync->Unshare() : 0;
}

// ---- Jobs ----

S3DScene::Job* S3DScene::AllocateSpaceJob(Space* space, void (*run)(Job* job)) {
  if (!space || GetUpdateNesting() <= 0) return nullptr;
  Job* job = nullptr;
  {
    JobSection lock(m_csJobs);
    while (!job && m_freeJobs.GetLength()) {
      job = m_freeJobs.GetData()[m_freeJobs.GetLength() - 1];
      m_freeJobs.SetLength(m_freeJobs.GetLength() - 1);
    }
  }
  if (!job) {
    job = new Job;
    if (!job) return nullptr;
    job->scene = this;
  }
  job->target = space;
  job->run = run;
  return job;
}

S3DScene::ThreadCounters* S3DScene::FindThreadCounters(uint32_t thread, uint32_t* insertAt) {
  uint32_t low = 0, high = m_threadCounters.GetLength();
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    const uint32_t id = m_threadCounters.GetData()[middle].thread;
    if (id == thread) return &m_threadCounters.GetData()[middle];
    if (id < thread)
      low = middle + 1;
    else
      high = middle;
  }
  if (insertAt) *insertAt = low;
  return nullptr;
}

void S3DScene::AttachJobCounters(Job* job, JobCounter* counter) {
  JobSection lock(m_csJobs);
  AttachOnce(job, counter);
  if (t_jobScene == this && t_jobCounters)
    for (uint32_t i = 0; i < t_jobCounters->GetLength(); ++i) AttachOnce(job, t_jobCounters->GetData()[i]);
  if (ThreadCounters* entry = FindThreadCounters(platform::CurrentThreadId32(), nullptr))
    for (uint32_t i = 0; i < entry->counters->GetLength(); ++i) AttachOnce(job, entry->counters->GetData()[i]);
}

void S3DScene::RunJob(Job* job) {
  const S3DScene* outer = t_jobScene;
  const MSystem::SArray<JobCounter*>* outerCounters = t_jobCounters;
  S3DScene::FrameNotes* outerNotes = t_frameNotes;
  const S3DScene* outerNotesScene = t_frameNotesScene;
  t_jobScene = this;
  t_jobCounters = &job->counters;
  t_frameNotes = nullptr;  // a job's notes stay with its space
  ++t_jobDepth;
  job->run(job);
  --t_jobDepth;
  t_jobScene = outer;
  t_jobCounters = outerCounters;
  t_frameNotes = outerNotes;
  t_frameNotesScene = outerNotesScene;
  for (uint32_t i = 0; i < job->counters.GetLength(); ++i) job->counters.GetData()[i]->Finish();
  job->counters.SetLength(0);
  if (m_pUpdateCounter) m_pUpdateCounter->Finish();
  JobSection lock(m_csJobs);
  m_freeJobs.Add(job);
}

void S3DScene::RunPendingJobs() {
  for (;;) {
    Job* job = nullptr;
    {
      JobSection lock(m_csJobs);
      const uint32_t n = m_pendingJobs.GetLength();
      if (!n) return;
      job = m_pendingJobs.GetData()[n - 1];
      m_pendingJobs.SetLength(n - 1);
    }
    RunJob(job);
  }
}

uint32_t S3DScene::GetPendingJobCount() {
  JobSection lock(m_csJobs);
  return m_pendingJobs.GetLength();
}

bool S3DScene::QueueJob(Job* job, JobCounter* counter) {
  {
    JobSection lock(m_csJobs);
    ScheduleBackgroundTask();
    if (m_pendingJobs.GetLength() < static_cast<uint32_t>(m_nWorkerLimit) && m_pUpdateCounter) {
      AttachJobCounters(job, counter);
      m_pendingJobs.Add(job);
      m_pUpdateCounter->Add();
      return true;
    }
    m_freeJobs.Add(job);
  }
  return false;
}

bool S3DScene::TryPostSpaceTimer(Space* space, uint32_t elapsedMs) {
  Job* job = AllocateSpaceJob(space, &RunTimerJob);
  if (!job) return false;
  job->elapsedMs = elapsedMs;
  return QueueJob(job, nullptr);
}

bool S3DScene::TryPostSpacePrepare(Space* space, bool visible, JobCounter* counter) {
  Job* job = AllocateSpaceJob(space, &S3DScene::RunPrepareJob);
  if (!job) return false;
  job->visible = visible ? 1 : 0;
  return QueueJob(job, counter);
}

bool S3DScene::TryPostSpaceRenderEvent(Space* space, int32_t phase) {
  Job* job = AllocateSpaceJob(space, &RunPhaseJob);
  if (!job) return false;
  job->phase = phase;
  return QueueJob(job, nullptr);
}

void S3DScene::PostSpaceTimer(Space* space, uint32_t elapsedMs) {
  if (space && !TryPostSpaceTimer(space, elapsedMs)) space->OnTimer(this, elapsedMs);
}

void S3DScene::PostSpacePrepare(Space* space, bool visible, JobCounter* counter) {
  if (space && !TryPostSpacePrepare(space, visible, counter)) PrepareSpace(space, visible);
}

void S3DScene::PostSpaceRenderEvent(Space* space, int32_t phase) {
  if (space && !TryPostSpaceRenderEvent(space, phase)) space->PrepareToRender(this, phase);
}

S3DScene::JobCounter* S3DScene::AcquireJobCounter() {
  {
    JobSection lock(m_csJobs);
    const uint32_t n = m_freeCounters.GetLength();
    if (n) {
      JobCounter* counter = m_freeCounters.GetData()[n - 1];
      m_freeCounters.SetLength(n - 1);
      return counter;
    }
  }
  return new JobCounter;
}

void S3DScene::WaitJobCounter(JobCounter* counter) {
  if (!counter) return;
  while (!counter->IsSignalled()) {
    Job* job = nullptr;
    {
      JobSection lock(m_csJobs);
      const uint32_t n = m_pendingJobs.GetLength();
      for (uint32_t i = 0; i < n && !job; ++i) {
        if (Contains(m_pendingJobs.GetData()[i]->counters, counter)) {
          job = m_pendingJobs.GetData()[i];
          m_pendingJobs.RemoveAt(i);
        }
      }
      // Another's job is taken only while this thread's jobs nest shallow.
      if (!job && n && t_jobDepth < kMaxNestedJobs) {
        job = m_pendingJobs.GetData()[n - 1];
        m_pendingJobs.SetLength(n - 1);
      }
    }
    if (job)
      RunJob(job);
    else
      counter->GetEvent().Wait(1);
  }
  JobSection lock(m_csJobs);
  m_freeCounters.Add(counter);
}

S3DScene::JobCounter* S3DScene::PushThreadJobCounter() {
  JobCounter* counter = AcquireJobCounter();
  if (!counter) return nullptr;
  JobSection lock(m_csJobs);
  const uint32_t thread = platform::CurrentThreadId32();
  uint32_t at = 0;
  ThreadCounters* entry = FindThreadCounters(thread, &at);
  if (!entry) {
    HeapCounterList* list = new HeapCounterList;
    if (!list) {
      m_freeCounters.Add(counter);
      return nullptr;
    }
    m_threadCounters.Insert(at, ThreadCounters{thread, list});
    entry = &m_threadCounters.GetData()[at];
  }
  entry->counters->Add(counter);
  return counter;
}

void S3DScene::PopThreadJobCounter(JobCounter* counter) {
  if (!counter) return;
  WaitJobCounter(counter);
  JobSection lock(m_csJobs);
  if (ThreadCounters* entry = FindThreadCounters(platform::CurrentThreadId32(), nullptr)) {
    CounterList& list = *entry->counters;
    for (uint32_t i = 0; i < list.GetLength(); ++i) {
      if (list.GetData()[i] == counter) {
        list.RemoveAt(i);
        break;
      }
    }
  }
}

// ---- Workers ----

void S3DScene::ScheduleBackgroundTask() {
  const int32_t running = GetRunningWorkers();
  if (running >= m_nWorkerLimit) return;
  JobSection lock(m_csJobs);
  if (m_pendingJobs.GetLength() < static_cast<uint32_t>(running)) return;
  __atomic_add_fetch(&m_nRunningWorkers, 1, __ATOMIC_ACQ_REL);
  if (MSystem::SThread::RunOnStockThread(&BackgroundTaskProc, this))
    m_workersIdle.ResetSignal();
  else
    __atomic_sub_fetch(&m_nRunningWorkers, 1, __ATOMIC_ACQ_REL);
}

void S3DScene::BackgroundTaskProc(void* scene) { static_cast<S3DScene*>(scene)->BackgroundTask(); }

void S3DScene::BackgroundTask() {
  // Without a share in the lock no job may run here: the jobs stay pending
  // for the thread that waits for them.
  if (LockShared() == 0) {
    RunPendingJobs();
    UnlockShared();
  }
  JobSection lock(m_csJobs);
  uint32_t at = 0;
  if (ThreadCounters* entry = FindThreadCounters(platform::CurrentThreadId32(), &at)) {
    const uint32_t index = static_cast<uint32_t>(entry - m_threadCounters.GetData());
    entry->counters->FreeStorage();
    ZSLObject::operator delete(entry->counters);
    m_threadCounters.RemoveAt(index);
  }
  if (__atomic_sub_fetch(&m_nRunningWorkers, 1, __ATOMIC_ACQ_REL) == 0) m_workersIdle.SetSignal();
}

// ---- Frame step ----

void S3DScene::PostSceneUpdate() {}

void S3DScene::OnTimer(uint32_t elapsedMs) {
  // Jobs of this step read the guard from worker threads.
  if (__atomic_load_n(&m_fTimerStep, __ATOMIC_ACQUIRE)) return;
  __atomic_store_n(&m_fTimerStep, true, __ATOMIC_RELEASE);
  if (!m_fPhysicsStepped) StepPhysics();
  m_fPhysicsStepped = false;
  if (!m_fPhysicsPaused) m_fpPendingPhysicsTime += static_cast<float>(elapsedMs) * 0.001f;
  BeginUpdate();
  m_root.OnTimer(this, elapsedMs);
  for (const EffectorList* list : {&m_effectors, &m_postEffectors})
    for (uint32_t i = 0; i < list->GetLength(); ++i)
      if (Effector* effector = zsl_cast<Effector>(EntryObject(list->GetData()[i])))
        effector->OnTimer(this, elapsedMs);
  for (int32_t phase : {phaseLayered1, phaseLayered2})
    if (LayeredEffector* effector = GetLayeredEffector(phase)) effector->OnTimer(this, elapsedMs);
  EndUpdate();
  __atomic_store_n(&m_fTimerStep, false, __ATOMIC_RELEASE);
}

void S3DScene::StepPhysics() {
  // The walk reads the tree that other threads change under the scene lock.
  Lock(-1, -1);
  StepPhysicsLocked();
  Unlock();
}

void S3DScene::StepPhysicsLocked() {
  S3DCollision& rootSet = m_physicsRoot.GetCollision();
  m_physicsRoot.ClearActors();
  rootSet.ClearBuffer();
  rootSet.SetSceneClassesMask((rootSet.GetSceneClassesMask() & 0x3FFFFF) | 0x10400000);
  rootSet.SetUserClassesMask(0);
  UpdateSpaceMasks(&m_root, true);
  if (m_fStaticCollisionDirty) {
    m_staticCollision.ClearBuffer();
    m_staticCollision.BeginBatchBuild();
    RenderCollisionMask(&m_staticCollision, &m_root, kStaticCollisionLayers);
    m_staticCollision.EndBatchBuild();
    m_fStaticCollisionDirty = false;
  }
  m_dynamicCollision.ClearBuffer();
  RenderCollisionMask(&m_dynamicCollision, &m_root, kDynamicCollisionLayers);
  if (m_fpPendingPhysicsTime > 0.001f) {
    m_physicsWatch.SetTime(0);
    const S3DPhysicsScene::Tolerances tolerances{m_fpPhysicsParameters[0], m_fpPhysicsParameters[1]};
    m_physicsRoot.Step(this, tolerances, m_fpPendingPhysicsTime);
    m_fpPendingPhysicsTime = 0.0f;
    const double e = m_physicsWatch.GetRealTime();
    ++m_physicsStatistics.steps;
    m_physicsStatistics.totalMs += e;
    if (e > m_physicsStatistics.longestMs) m_physicsStatistics.longestMs = e;
  }
  m_fPhysicsStepped = true;
}

void S3DScene::RenderCollisionMask(S3DCollision* set, Space* space, uint32_t mask) {
  if (!set || !space || !(mask & space->m_nEffectiveLayerMask)) return;
  m_nCurrentCollisionMask = mask;
  set->SetSceneClassesMask(mask & 0x3FFFFF);
  set->SetUserClassesMask(0);
  space->RenderCollision(this, set, mask);
}

// ---- Masks and preparation ----

namespace {

// What a drawn, not excluded item adds to its space's masks.
void MergeItem(S3DScene::Item* item, uint32_t& phases, uint32_t& flags) {
  const uint32_t f = item->GetItemFlags();
  if (!(f & 3) || (f & S3DScene::Item::itemExcluded)) return;
  const int32_t layer = item->GetDrawLayer();
  phases |= (S3DScene::IsPhase(layer) ? uint32_t{1} << layer : 0) | item->GetLayerMask();
  flags |= f & 3;
}

}  // namespace

void S3DScene::UpdateSpaceMasks(Space* space, bool visible) {
  if (!space) return;
  // Children before their parent, on a stack of the walk's own.
  struct Frame {
    Space* space;
    bool visible;
    uint32_t next;
  };
  MSystem::SArray<Frame> stack;
  stack.Add(Frame{space, visible, 0});
  while (uint32_t depth = stack.GetLength()) {
    Frame& frame = stack[depth - 1];
    Space* s = frame.space;
    if (frame.next < s->m_spaces.GetLength()) {
      Space* child = s->m_spaces.GetData()[frame.next++];
      if (!child || (child->m_nFlags & Space::spaceExcluded)) continue;
      const bool childVisible = frame.visible && !(child->m_nFlags & Space::spaceHidden);
      stack.Add(Frame{child, childVisible, 0});  // frame is not used past this
      continue;
    }
    uint32_t phases = 0, flags = 0;
    for (uint32_t i = 0; i < s->m_spaces.GetLength(); ++i) {
      Space* child = s->m_spaces.GetData()[i];
      if (!child || (child->m_nFlags & Space::spaceExcluded)) continue;
      phases |= child->m_nEffectiveLayerMask;
      flags |= child->m_nEffectiveFlags & ~uint32_t{0x1E00};
    }
    if (frame.visible)
      for (uint32_t i = 0; i < s->m_items.GetLength(); ++i)
        if (Item* item = s->m_items.GetData()[i]) MergeItem(item, phases, flags);
    s->m_nEffectiveFlags = flags | s->m_nFlags;
    s->m_nEffectiveLayerMask = (phases | s->m_nExtraLayers) & ~s->m_nHiddenLayers;
    stack.SetLength(depth - 1);
  }
  stack.FreeStorage();
}

// ---- Notes of the preparation ----

struct S3DScene::FrameNote {
  static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
  static void operator delete(void* pointer) noexcept { ZSLObject::operator delete(pointer); }
  enum Kind : int32_t { light, camera, contribution, privateSpace };
  FrameNote* next = nullptr;
  Kind kind = contribution;
  // The light or camera, followed while the frame is prepared (either may
  // go meanwhile); the light's reference passes to the light list.
  MSystem::SSyncReference* item = nullptr;
  Space* space = nullptr;
  int32_t drawLayer = 0;
  double value = 0.0;  // the light total this note adds
};

namespace {

void Append(S3DScene::FrameNotes& to, S3DScene::FrameNotes& from) {
  if (!from.head) return;
  if (to.tail)
    to.tail->next = from.head;
  else
    to.head = from.head;
  to.tail = from.tail;
  from.head = from.tail = nullptr;
}

void Note(S3DScene::FrameNotes& to, S3DScene::FrameNote* note) {
  if (!note) return;  // out of memory: the note is lost, nothing else
  S3DScene::FrameNotes one{note, note};
  Append(to, one);
}

}  // namespace

void S3DScene::DropFrameNotes(FrameNotes& notes) {
  for (FrameNote* note = notes.head; note;) {
    FrameNote* next = note->next;
    delete note->item;
    delete note;
    note = next;
  }
  notes.head = notes.tail = nullptr;
}

void S3DScene::CommitFrameNotes(FrameNotes& notes) {
  MSystem::SSectionHold lock(m_csList);
  for (FrameNote* note = notes.head; note; note = note->next) {
    m_fpLightTotal += note->value;
    switch (note->kind) {
      case FrameNote::light:
        if (note->item) {
          m_lights.Add(note->item);
          note->item = nullptr;
        }
        break;
      case FrameNote::camera:
        if (!m_pFirstCamera && note->item)
          if (ZSLObject* target = note->item->GetTarget()) m_pFirstCamera = static_cast<Camera*>(target);
        break;
      case FrameNote::privateSpace: {
        // Descending draw layer; equal draw layers keep the walk's order.
        uint32_t at = 0;
        while (at < m_privateSpaces.GetLength() && m_privateSpaces.GetData()[at]->m_nDrawLayer >= note->drawLayer)
          ++at;
        m_privateSpaces.Insert(at, note->space);
        break;
      }
      case FrameNote::contribution:
        break;
    }
  }
  lock.Unlock();
  DropFrameNotes(notes);
}

void S3DScene::AddLightContribution(const S3DMatrix& matrix, const S3DVector& position, const S3DLightEntry& light) {
  const double value = LightContribution(matrix, position, light);
  // Inside a preparation the value joins the walk's notes, so the total
  // sums in the serial order whatever thread prepares the item.
  if (t_frameNotesScene == this && t_frameNotes) {
    if (FrameNote* note = new FrameNote) {
      note->value = value;
      Note(*t_frameNotes, note);
    }
    return;
  }
  MSystem::SSectionHold lock(m_csList);
  m_fpLightTotal += value;
}

void S3DScene::RunPrepareJob(Job* job) { job->scene->PrepareSubtree(job->target, job->visible != 0); }

void S3DScene::PrepareSpace(Space* space, bool visible) {
  if (!space) return;
  FrameNotes* outer = t_frameNotesScene == this ? t_frameNotes : nullptr;
  PrepareSubtree(space, visible);
  FrameNotes notes = space->m_preparedNotes;
  space->m_preparedNotes = FrameNotes{};
  // Called from inside a preparation (an item preparing a space it holds),
  // the notes join the walk's where the call was made.
  if (outer)
    Append(*outer, notes);
  else
    CommitFrameNotes(notes);
}

void S3DScene::PrepareSubtree(Space* space, bool visible) {
  // A space is entered (removals, children started), then finished once its
  // children are (items, the wait for the children's jobs, masks, hooks).
  // Children that are not queued as jobs are walked here on a stack of the
  // walk's own, so a deep tree nests no calls per level.
  struct Frame {
    Space* space;
    bool visible;
    uint32_t next;
    JobCounter* counter;
  };
  MSystem::SArray<Frame> stack;
  auto enter = [&](Space* s, bool shown) {
    DropFrameNotes(s->m_preparedNotes);  // left by a preparation no one took
    // Jobs only while this thread's jobs nest shallow (see kMaxNestedJobs).
    JobCounter* counter =
        GetUpdateNesting() > 0 && t_jobDepth < kMaxNestedJobs && s->m_spaces.GetLength() ? AcquireJobCounter() : nullptr;
    if (s->m_pendingRemovals.GetLength()) {
      if (m_fProceduresStarted) {
        MakeLastProcedureBarrier();
        if (auto* procedure = new SpaceDelayRemoveProc(s->m_pendingRemovals)) PostProcedure(procedure, 0, 0, false);
      } else {
        SpaceDelayRemoveProc now(s->m_pendingRemovals);
      }
    }
    stack.Add(Frame{s, shown, 0, counter});
  };
  enter(space, visible);
  while (uint32_t depth = stack.GetLength()) {
    Frame& frame = stack[depth - 1];
    Space* s = frame.space;
    if (frame.next < s->m_spaces.GetLength()) {
      Space* child = s->m_spaces.GetData()[frame.next++];
      if (!child || (child->m_nFlags & Space::spaceExcluded)) continue;
      const bool childVisible = frame.visible && !(child->m_nFlags & Space::spaceHidden);
      if (frame.counter && TryPostSpacePrepare(child, childVisible, frame.counter)) continue;
      enter(child, childVisible);  // frame is not used past this
      continue;
    }
    const Frame done = frame;
    stack.SetLength(depth - 1);
    FinishPreparedSpace(done.space, done.visible, done.counter);
  }
  stack.FreeStorage();
}

void S3DScene::FinishPreparedSpace(Space* space, bool visible, JobCounter* counter) {
  FrameNotes own;
  FrameNotes* outerNotes = t_frameNotes;
  const S3DScene* outerScene = t_frameNotesScene;
  auto noting = [&](bool on) {
    t_frameNotes = on ? &own : outerNotes;
    t_frameNotesScene = on ? this : outerScene;
  };
  noting(true);
  uint32_t phases = 0, flags = 0;
  for (uint32_t i = 0; i < space->m_items.GetLength(); ++i) {
    Item* item = space->m_items.GetData()[i];
    if (!item) continue;
    const uint32_t f = item->GetItemFlags();
    const int32_t layer = item->GetDrawLayer();
    if (visible && (f & 3) && !(f & Item::itemExcluded)) {
      MergeItem(item, phases, flags);
      if (layer == phaseLight && item->IsKindOf(&Light::m_RuntimeClass)) {
        Light* light = static_cast<Light*>(item);
        if (FrameNote* note = new FrameNote) {
          note->kind = FrameNote::light;
          note->item = new MSystem::SSyncReference(light);
          S3DMatrix matrix;
          S3DVector position;
          light->GetGlobalTransform(matrix, position);
          note->value = LightContribution(matrix, position, light->GetLightEntry());
          Note(own, note);
        }
      }
      if (layer == phaseLight || layer == phaseCamera) item->OnRenderEvent(this, layer);
    }
    if (layer == phaseCamera && item->IsKindOf(&Camera::m_RuntimeClass)) {
      if (FrameNote* note = new FrameNote) {
        note->kind = FrameNote::camera;
        note->item = new MSystem::SSyncReference(static_cast<Camera*>(item));
        Note(own, note);
      }
    }
    if (f & Item::itemUpdateFrame) {
      item->OnUpdateFrame(this);
      if (visible) MergeItem(item, phases, flags);
    }
  }
  noting(false);
  if (counter) WaitJobCounter(counter);
  FrameNotes notes;
  for (uint32_t i = 0; i < space->m_spaces.GetLength(); ++i) {
    Space* child = space->m_spaces.GetData()[i];
    if (!child || (child->m_nFlags & Space::spaceExcluded)) continue;
    flags |= child->m_nEffectiveFlags & ~uint32_t{0x1E00};
    phases |= child->m_nEffectiveLayerMask;
    Append(notes, child->m_preparedNotes);  // the children's subtrees come first
  }
  space->m_nEffectiveFlags = flags | space->m_nFlags;
  space->m_nEffectiveLayerMask = (phases | space->m_nExtraLayers) & ~space->m_nHiddenLayers;
  if (space->m_nFlags & Item::itemUpdateFrame) {
    noting(true);
    space->OnUpdateFrame(this);
    noting(false);
  }
  Append(notes, own);
  if (space->m_nExtraLayers & (uint32_t{1} << phaseLayeredSpace)) {
    if (FrameNote* note = new FrameNote) {
      note->kind = FrameNote::privateSpace;
      note->space = space;
      note->drawLayer = space->m_nDrawLayer;
      Note(notes, note);
    }
  }
  DropFrameNotes(space->m_preparedNotes);
  space->m_preparedNotes = notes;
}

}  // namespace MirelGL
