// Composition playback (s3d_composer_composition.h): the life-cycle
// messages, the timer step, applying the tree at a frame, seeking and the
// binding to a scene for rendering.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/s3d_scene_camera.h"

namespace MirelGL {

using Composition = S3DSceneComposer::Composition;
using CompositionInfo = S3DSceneComposer::CompositionInfo;

namespace {

// The index of "space_ignore" in the space serializer's chain.
constexpr uint32_t kIgnoreIndex = 17;

// The messages of the life cycle, one per call.
constexpr const char16_t* kInitializeMessage = u"InitializeItem";
constexpr const char16_t* kStartMessage = u"StartItem";
constexpr const char16_t* kStopMessage = u"StopItem";
constexpr const char16_t* kFinishMessage = u"FinishItem";

}  // namespace

// --- life cycle

void Composition::InitializeItems(S3DScene* scene) {
  // Held as a reference: a scene deleted during the messages is not
  // bound again.
  MSystem::SSmartReference<S3DScene> previous(m_boundScene.Get());
  if (scene) m_boundScene = scene;
  OnExtendNotify(kInitializeMessage, nullptr, 0, nullptr);
  m_boundScene = previous.Get();
}

void Composition::PlayComposition() {
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_fFinished = false;
    m_fPlaying = true;
    m_fPaused = false;
    m_nPauseCount.store(0);
  }
  OnExtendNotify(kStartMessage, nullptr, 0, nullptr);
}

void Composition::StopComposition() {
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_fPlaying = false;
    m_fPaused = false;
    m_nPauseCount.store(0);
  }
  OnExtendNotify(kStopMessage, nullptr, 0, nullptr);
}

void Composition::FinishComposition() {
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_fFinished = true;
    m_fPlaying = false;
    m_fPaused = false;
    m_nPauseCount.store(0);
  }
  OnExtendNotify(kFinishMessage, nullptr, 0, nullptr);
}

// Scripts pause, restart and post from other threads: each call changes
// the count and the flags as one, so that a pause and a restart that cross
// leave the state of one order or the other, never a paused composition
// whose count says it runs.
void Composition::PauseComposition() {
  std::lock_guard<std::mutex> hold(m_stateLock);
  m_nPauseCount.fetch_add(1);
  m_fPaused = true;
}

int32_t Composition::RestartComposition() {
  std::lock_guard<std::mutex> hold(m_stateLock);
  const int32_t count = m_nPauseCount.fetch_sub(1) - 1;
  if (count <= 0) {
    m_fPlaying = true;
    m_fPaused = false;
  }
  return count;
}

void Composition::PostTimelineFrame(double frame) {
  std::lock_guard<std::mutex> hold(m_stateLock);
  m_fpPostedFrame = frame;
  m_fFramePosted = true;
  if (m_fPlaying) {
    m_fPaused = false;
    m_nPauseCount.store(0);
  }
}

bool Composition::TakePostedFrame(double& frame) {
  // Read and cleared as one: a frame posted between the two would be lost.
  std::lock_guard<std::mutex> hold(m_stateLock);
  if (!m_fFramePosted) return false;
  frame = m_fpPostedFrame;
  m_fFramePosted = false;
  return true;
}

// --- parameters

void Composition::ResetParameters() {
  ApplyParameters(0.0, 3);
  for (uint32_t i = 0; i < m_names.GetLength(); ++i)
    if (ItemSerializer* object = m_names.GetValueAt(i)) object->ResetParameters();
  m_fpCurrentFrame = 0.0;
  OnUpdateFrame(0.0, 3);
}

void Composition::OnUpdateFrame(double frame, intptr_t mode) {
  for (uint32_t i = 0; i < m_names.GetLength(); ++i)
    if (ItemSerializer* object = m_names.GetValueAt(i)) object->OnUpdateFrame(frame, mode);
  SpaceSerializer::OnUpdateFrame(frame, mode);
}

void Composition::ApplyTreeParameters(double frame, int32_t mode) {
  const bool timelineMode = mode == 0 || mode == 1;
  bool apply = true;
  if (timelineMode && IsDeferred()) {
    // A sequenced "space_ignore" that turns false at the frame wakes it.
    S3DSceneComposer::Sequencer* s = GetParameter(kIgnoreIndex);
    if (!s || s->GetFrameBoolean(frame))
      apply = false;
    else
      SetDeferred(false);
  }
  if (apply) {
    for (uint32_t i = 0; i < GetChildCount(); ++i)
      if (ItemSerializer* child = GetChild(i)) child->ApplyParameters(frame, mode);
    ApplyParameters(frame, mode);
    for (uint32_t i = 0; i < m_names.GetLength(); ++i)
      if (ItemSerializer* object = m_names.GetValueAt(i)) object->ApplyParameters(frame, mode);
    OnUpdateFrame(frame, mode);
  }
  const CompositionInfo* definition = GetDefinition();
  S3DScene* scene = GetScene();
  if (timelineMode && m_fOwnTimerOff && m_fTimerOnSeek && scene && definition) {
    // Moving forwards moves the run-time timers by the same time.
    const double seconds = definition->FrameToSeconds(frame) - definition->FrameToSeconds(m_fpCurrentFrame);
    // A seek past the timers' 32-bit milliseconds gives them the longest
    // time (lround of such a time overflows, and cut to 32 bits it was any).
    const double ms = std::round(seconds * 1000.0);
    if (seconds > 0.001)
      SpaceSerializer::OnTimer(scene, ms < double{UINT32_MAX} ? static_cast<uint32_t>(ms) : UINT32_MAX);
  }
  m_fpCurrentFrame = frame;
}

// --- timer

double Composition::ClampToLastFrame(const CompositionInfo* definition, double next) {
  // A frame that is no number (a script's post, a step of NaN) or minus
  // infinity would hold the timeline there for good (floor + 1 keeps it):
  // it restarts at 0, as the sequencers read such a time.
  if (!(next > -HUGE_VAL)) next = 0.0;
  const double last = static_cast<double>(definition->GetTotalFrames());
  if (next > last) {
    m_fPlaying = false;
    return last;
  }
  return next;
}

void Composition::StepTimelineTo(S3DScene* scene, double next, int32_t mode) {
  if (next == m_fpCurrentFrame) return;
  ApplyTreeParameters(next, mode);
  double posted = 0.0;
  while (TakePostedFrame(posted)) ApplyTreeParameters(posted, 2);
  if (scene) scene->OnTimersNotified(this);
}

void Composition::OnTimer(void* context, uint32_t elapsedMs) { OnTimer(static_cast<S3DScene*>(context), elapsedMs); }

void Composition::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  uint32_t ms = elapsedMs;
  for (uint32_t steps = BeginTimerSteps(scene, ms); steps > 0; --steps) {
    BeforeTimerStep(scene);
    S3DScene::Space::OnTimer(scene, ms);
    EndTimerStep(scene, ms);
  }
}

bool Composition::StepsInTimerWalk() const { return typeid(*this) == typeid(Composition); }

bool Composition::NotifiesInWalk() const { return typeid(*this) == typeid(Composition); }

uint32_t Composition::BeginTimerSteps(S3DScene* scene, uint32_t& elapsedMs) {
  FlushRemovalQueues();
  m_fStepsFixed = m_fFixedStep && m_nMsPerFrame != 0;
  if (!m_fStepsFixed) {
    AdvanceTime(scene, elapsedMs);
    return m_fOwnTimerOff ? 0 : 1;
  }
  int64_t n = (static_cast<int64_t>(elapsedMs) + m_nMsRemainder) / m_nMsPerFrame;
  if (n < 0) n = 0;
  if (n > 1) n -= 1;  // late by several steps: one fewer now, the rest carried
  // A stall longer than kMaxCatchUpMs is not replayed step by step (a
  // whole 32-bit time would be hundreds of millions of steps): the steps of
  // that long run now and the rest of the time is dropped.
  const int64_t most = std::max<int64_t>(1, kMaxCatchUpMs / m_nMsPerFrame);
  if (n > most) {
    n = most;
    m_nMsRemainder = 0;
  } else {
    m_nMsRemainder = m_nMsRemainder + static_cast<int64_t>(elapsedMs) - int64_t{m_nMsPerFrame} * n;
  }
  elapsedMs = static_cast<uint32_t>(m_nMsPerFrame);
  if (!m_fOwnTimerOff) return static_cast<uint32_t>(n);
  for (int64_t step = 0; step < n; ++step) FixedTimelineStep(scene);
  return 0;
}

void Composition::FixedTimelineStep(S3DScene* scene) {
  const CompositionInfo* definition = GetDefinition();
  if (definition && m_fPlaying && !m_fPaused) {
    if (m_fTimelineEnabled) {
      double next = m_fUseFrameStep ? m_fpCurrentFrame + m_fpFrameStep : std::floor(m_fpCurrentFrame) + 1.0;
      int32_t mode = 0;
      if (TakePostedFrame(next)) mode = 2;
      StepTimelineTo(scene, ClampToLastFrame(definition, next), mode);
    }
  } else if (m_fTimelineEnabled) {
    OnUpdateFrame(m_fpCurrentFrame, 1);
  }
}

void Composition::BeforeTimerStep(S3DScene* scene) {
  if (!m_fStepsFixed) return;
  FixedTimelineStep(scene);
  // The space timers run in a job group of the scene: every job they
  // post is finished before the next step begins.
  m_pStepGroup = scene ? scene->PushThreadJobCounter() : nullptr;
}

void Composition::EndTimerStep(S3DScene* scene, uint32_t elapsedMs) {
  SpaceSerializer::EndTimerStep(scene, elapsedMs);
  if (S3DScene::JobCounter* group = m_pStepGroup) {
    m_pStepGroup = nullptr;
    scene->PopThreadJobCounter(group);
  }
}

void Composition::AdvanceTime(S3DScene* scene, uint32_t elapsedMs) {
  const CompositionInfo* definition = GetDefinition();
  if (m_fPlaying && !m_fPaused) {
    if (!m_fTimelineEnabled || !definition) return;
    const uint32_t scale = definition->GetFrameScale();
    const double delta = scale ? static_cast<double>(elapsedMs) / 1000.0 *
                                     static_cast<double>(definition->GetFramesPerSec()) / static_cast<double>(scale)
                               : 0.0;
    double target = m_fpCurrentFrame + delta;
    int32_t mode = 0;
    if (TakePostedFrame(target)) mode = 2;
    StepTimelineTo(scene, ClampToLastFrame(definition, target), mode);
  } else if (m_fTimelineEnabled) {
    OnUpdateFrame(m_fpCurrentFrame, 1);
  }
}

// --- scene binding

void Composition::ApplySceneParameters(S3DScene* scene, const CompositionInfo::ScreenSize& size) {
  if (!scene) return;
  if (const CompositionInfo* definition = GetDefinition()) {
    definition->ApplyToScene(*scene, size);
    ItemSerializer* found = FindItemByPath(definition->GetDefaultCamera());
    S3DScene::Camera* camera = nullptr;
    if (auto* common = dynamic_cast<ItemCommonSerializer*>(found))
      camera = dynamic_cast<S3DScene::Camera*>(common->GetItem());
    if (!camera) camera = dynamic_cast<S3DScene::Camera*>(found);
    scene->SetCurrentCamera(camera);
  }
  // The scene keeps no pairs of render options yet: nothing to copy.
}

void Composition::PrepareToRenderScene(S3DRenderDevice*, S3DScene* scene, intptr_t argument) {
  m_boundScene = scene;
  // The run time's prepare events take a render context in their first
  // word (the model item asks it for its device): a device there would be
  // read as a context, so the word stays null.
  const intptr_t d = 0;
  for (uint32_t i = 0; i < GetSpaceCount(); ++i)
    if (S3DScene::Space* child = GetSpace(i)) child->BroadcastPrepareToRender(d, argument);
  for (uint32_t i = 0; i < GetItemCount(); ++i)
    if (S3DScene::Item* item = GetItem(i)) item->OnPrepareToRender(d, argument);
  OnPrepareToRender(d, argument);
}

}  // namespace MirelGL
