// Pose animators: the base class and the pose player, their copies, their
// playback and their state records.
#include "common/mirelgl/model/s3d_model_pose_animator.h"

#include <cmath>
#include <cstring>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelglx/sprite/mgl_bezier.h"
#include "system/s_critical_section.h"
#include "system/s_file_interface.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

// Plays a pose on a dynamic model item: the setters fix a time range in seconds, Update advances
// the clock, and Apply hands the pose the current time and a rate. An animator may own two others,
// one it fades from and one that follows it, so together they form a tree, which is copied,
// searched and deleted with explicit work lists. Ownership moves only through the fade and
// follow-on calls and when Update gives a follow-on to the item. State records cover an animator
// and its follow-on chain, but no fades.
ZSL_IMPLEMENT_NAMED_CLASS(S3DDynamicModelItem::PoseAnimator, "MirelGL::S3DDynamicModelItem::PoseAnimator")
ZSL_IMPLEMENT_NAMED_CLASS(S3DModelPoseAnimator, "MirelGL::S3DModelPoseAnimator")

namespace {

// Gives null for an animator of another kind, which the tree walks then treat as a leaf.
S3DModelPoseAnimator* AsPoseAnimator(S3DDynamicModelItem::PoseAnimator* animator) {
  return animator ? zsl_cast<S3DModelPoseAnimator>(animator) : nullptr;
}

// Little-endian fields of the state record.
template <class T>
bool WriteField(MSystem::SFileInterface* file, T value) {
  // The bytes are copied in host memory order, so the record is little-endian only on a
  // little-endian machine.
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  return file->Write(bytes, sizeof(T)) == sizeof(T);
}

template <class T>
bool ReadField(MSystem::SFileInterface* file, T& value) {
  uint8_t bytes[sizeof(T)];
  // A short read returns before the copy, so value keeps what it had.
  if (file->Read(bytes, sizeof(T)) != sizeof(T)) return false;
  std::memcpy(&value, bytes, sizeof(T));
  return true;
}

}  // namespace

// ---------------------------------------------------------------- base

S3DDynamicModelItem::PoseAnimator::PoseAnimator(const PoseAnimator& other)
    : MSystem::SObject(other), m_nLayer(other.m_nLayer), m_nFlags(other.m_nFlags), m_fpWeight(other.m_fpWeight) {}

S3DDynamicModelItem::PoseAnimator::~PoseAnimator() = default;

bool S3DDynamicModelItem::PoseAnimator::Update(S3DDynamicModelItem*, uint32_t) { return true; }
void S3DDynamicModelItem::PoseAnimator::Apply(S3DModelBuffer*) {}
void S3DDynamicModelItem::PoseAnimator::Finish(S3DDynamicModelItem*) {}
void S3DDynamicModelItem::PoseAnimator::Stop(S3DDynamicModelItem*) {}
// Either of the two low flag bits is enough. SetPose clears bit 0, so after it only bit 1 can make
// this true.
bool S3DDynamicModelItem::PoseAnimator::IsDiscardable() { return (m_nFlags & 3) != 0; }

S3DDynamicModelItem::PoseAnimator* S3DDynamicModelItem::PoseAnimator::Duplicate() { return new PoseAnimator(*this); }

// ---------------------------------------------------------------- copies and deletion

S3DModelPoseAnimator::S3DModelPoseAnimator(const S3DModelPoseAnimator& other, ShallowTag)
    : PoseAnimator(other),
      m_strPoseName(other.m_strPoseName),
      m_fPlaying(other.m_fPlaying),
      m_fLooping(other.m_fLooping),
      m_fpSpeed(other.m_fpSpeed),
      m_fpTime(other.m_fpTime),
      m_fpEnd(other.m_fpEnd),
      m_fpLoopStart(other.m_fpLoopStart),
      m_fpLoopEnd(other.m_fpLoopEnd),
      m_fpFadeTime(other.m_fpFadeTime),
      m_fpFadeDuration(other.m_fpFadeDuration),
      m_fadeCurve(other.m_fadeCurve) {
  // The copy counts itself as a further use of the pose, because its destructor will count one use
  // off.
  HoldPose(other.GetPose());
}

S3DModelPoseAnimator::S3DModelPoseAnimator(const S3DModelPoseAnimator& other)
    : S3DModelPoseAnimator(other, ShallowTag{}) {
  CopyChildrenFrom(other);
}

// Each pass pops one pair and gives the copy its two children, queueing those that are pose
// animators. The work list replaces recursion, so a long chain costs list entries and not stack.
void S3DModelPoseAnimator::CopyChildrenFrom(const S3DModelPoseAnimator& other) {
  // (source, copy) pairs whose children are still to be copied.
  struct Pending {
    const S3DModelPoseAnimator* source;
    S3DModelPoseAnimator* copy;
  };
  MSystem::SArray<Pending> work;
  work.Add(Pending{&other, this});
  while (work.GetLength()) {
    const Pending p = work[work.GetLength() - 1];
    work.SetLength(work.GetLength() - 1);
    PoseAnimator* const sources[2] = {p.source->m_pFadeFrom, p.source->m_pFollowOn};
    PoseAnimator** const slots[2] = {&p.copy->m_pFadeFrom, &p.copy->m_pFollowOn};
    for (int i = 0; i < 2; ++i) {
      if (!sources[i]) continue;
      if (const S3DModelPoseAnimator* child = AsPoseAnimator(sources[i])) {
        // Linked to its parent with its own child pointers still null; they are filled when its
        // pair is popped.
        auto* copy = new S3DModelPoseAnimator(*child, ShallowTag{});
        *slots[i] = copy;
        if (copy) work.Add(Pending{child, copy});
      } else {
        *slots[i] = sources[i]->Duplicate();
      }
    }
  }
}

// Accepts null. Children are queued before their parent is deleted, so the order is parents first.
void S3DModelPoseAnimator::DeleteTree(PoseAnimator* animator) {
  MSystem::SArray<PoseAnimator*> work;
  if (animator) work.Add(animator);
  while (work.GetLength()) {
    PoseAnimator* a = work[work.GetLength() - 1];
    work.SetLength(work.GetLength() - 1);
    if (S3DModelPoseAnimator* p = AsPoseAnimator(a)) {
      if (p->m_pFadeFrom) work.Add(p->m_pFadeFrom);
      if (p->m_pFollowOn) work.Add(p->m_pFollowOn);
      // Unlinked so that the destructor run by the delete below finds no children and does not
      // descend into them a second time.
      p->m_pFadeFrom = nullptr;
      p->m_pFollowOn = nullptr;
    }
    delete a;
  }
}

S3DModelPoseAnimator::~S3DModelPoseAnimator() {
  PoseAnimator* fade = m_pFadeFrom;
  PoseAnimator* follow = m_pFollowOn;
  m_pFadeFrom = m_pFollowOn = nullptr;
  DeleteTree(fade);
  DeleteTree(follow);
  HoldPose(nullptr);
}

S3DDynamicModelItem::PoseAnimator* S3DModelPoseAnimator::Duplicate() { return new S3DModelPoseAnimator(*this); }

// ---------------------------------------------------------------- the pose

S3DModelPose* S3DModelPoseAnimator::GetPose() const {
  MSystem::SObject* target = m_pose.GetTarget();
  return target ? zsl_cast<S3DModelPose>(target) : nullptr;
}

void S3DModelPoseAnimator::HoldPose(S3DModelPose* pose) {
  // Under the global lock, which a dying pose needs to clear its
  // references: the old pose cannot finish dying while it is counted off.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (S3DModelPose* old = GetPose()) {
    // The same pose again must not be counted twice: one animator is one use.
    if (old == pose) return;
    old->DecrementUse();
  }
  m_pose.SetReference(pose);
  if (pose) pose->AddUse();
}

// Restarts from time 0 but keeps speed, looping and loop bounds. A null pose or one of duration 0
// leaves the animator stopped with end 0.
void S3DModelPoseAnimator::SetPose(S3DModelPose* pose) {
  HoldPose(pose);
  m_strPoseName.SetString(nullptr);
  m_nFlags &= ~uint32_t{1};
  m_fPlaying = false;
  m_fpTime = 0.0;
  m_fpEnd = 0.0;
  if (pose) {
    const uint32_t duration = pose->GetMetaInfo().duration;
    if (duration) {
      // Pose durations are in milliseconds and animator times in seconds: 2500 gives an end of
      // 2.5.
      m_fpEnd = duration * 0.001;
      m_fPlaying = true;
    }
  }
}

// The start is not stored apart from the current time. An end at or before the start leaves the
// animator stopped.
void S3DModelPoseAnimator::SetPlayRange(double start, double end) {
  m_fpTime = start;
  m_fpEnd = end;
  m_fPlaying = end > start;
}

void S3DModelPoseAnimator::SetLoop(bool looping, double loopStart, double loopEnd) {
  m_fLooping = looping;
  m_fpLoopStart = loopStart;
  // An empty or reversed loop range falls back to the end as it is now: with end 2.5, bounds 0 and
  // 0 loop up to 2.5. A later change of the end does not move it, so set the range first.
  m_fpLoopEnd = loopEnd > loopStart ? loopEnd : m_fpEnd;
}

// ---------------------------------------------------------------- fades and follow-ons

bool S3DModelPoseAnimator::IsReachableFrom(PoseAnimator* animator) const {
  MSystem::SArray<PoseAnimator*> work;
  if (animator) work.Add(animator);
  while (work.GetLength()) {
    PoseAnimator* a = work[work.GetLength() - 1];
    work.SetLength(work.GetLength() - 1);
    if (a == this) return true;
    if (S3DModelPoseAnimator* p = AsPoseAnimator(a)) {
      if (p->m_pFadeFrom) work.Add(p->m_pFadeFrom);
      if (p->m_pFollowOn) work.Add(p->m_pFollowOn);
    }
  }
  return false;
}

// The search starts at the two children, so this animator itself is not found. It must hold before
// a takeover that the newcomer is not already owned here.
bool S3DModelPoseAnimator::OwnsBelow(const PoseAnimator* animator) const {
  MSystem::SArray<PoseAnimator*> work;
  if (m_pFadeFrom) work.Add(m_pFadeFrom);
  if (m_pFollowOn) work.Add(m_pFollowOn);
  while (work.GetLength()) {
    PoseAnimator* a = work[work.GetLength() - 1];
    work.SetLength(work.GetLength() - 1);
    if (a == animator) return true;
    if (S3DModelPoseAnimator* p = AsPoseAnimator(a)) {
      if (p->m_pFadeFrom) work.Add(p->m_pFadeFrom);
      if (p->m_pFollowOn) work.Add(p->m_pFollowOn);
    }
  }
  return false;
}

void S3DModelPoseAnimator::FadeFromPose(S3DModelPose* pose, double duration, double easeIn, double easeOut) {
  auto* from = new S3DModelPoseAnimator;
  if (!from) return;
  from->SetPose(pose);
  // SetPose took the end from the pose's own duration; both fields are overwritten so the end is
  // the fade duration, even for a pose without a duration.
  from->m_fpEnd = duration;
  from->m_fPlaying = duration > 0.0;
  if (!FadeFromAnimator(from, duration, easeIn, easeOut)) delete from;
}

bool S3DModelPoseAnimator::FadeFromAnimator(PoseAnimator* animator, double duration, double easeIn,
                                            double easeOut) {
  // One owned further down would die with the old subtree or have two owners.
  if (!animator || IsReachableFrom(animator) || (animator != m_pFadeFrom && OwnsBelow(animator))) return false;
  // Passing the present fade-from animator again only restarts the fade; deleting it here would
  // destroy the very animator to fade from.
  if (animator != m_pFadeFrom) {
    DeleteTree(m_pFadeFrom);
    m_pFadeFrom = animator;
  }
  m_fpFadeTime = 0.0;
  m_fpFadeDuration = duration;
  // Four cubic Bezier control values. Eases of 1 and 1 give 0, 1/3, 2/3, 1, a straight ramp; eases
  // of 0 and 0 give 0, 0, 1, 1, flat at both ends.
  m_fadeCurve.SetLength(4);
  if (m_fadeCurve.GetLength() == 4) {
    m_fadeCurve[0] = 0.0;
    m_fadeCurve[1] = easeIn / 3.0;
    m_fadeCurve[2] = 1.0 - easeOut / 3.0;
    m_fadeCurve[3] = 1.0;
  }
  return true;
}

bool S3DModelPoseAnimator::SetFollowOn(PoseAnimator* animator) {
  // Must come before the ownership test, which would refuse the present follow-on as one owned
  // below.
  if (animator == m_pFollowOn) return true;
  if (animator && (IsReachableFrom(animator) || OwnsBelow(animator))) return false;
  DeleteTree(m_pFollowOn);
  m_pFollowOn = animator;
  return true;
}

// ---------------------------------------------------------------- playback

bool S3DModelPoseAnimator::Update(S3DDynamicModelItem* item, uint32_t elapsedMs) {
  if (m_pFadeFrom) {
    m_fpFadeTime += elapsedMs * 0.001;
    // The fade clock runs in real time, unscaled by speed, and also while the pose is stopped. A
    // fade of duration 0 ends at the first update.
    if (m_fpFadeTime >= m_fpFadeDuration) {
      DeleteTree(m_pFadeFrom);
      m_pFadeFrom = nullptr;
      m_fpFadeTime = m_fpFadeDuration;
    }
  }
  if (m_fPlaying) {
    // 16 ms at speed 2 moves the pose by 0.032 s.
    m_fpTime += elapsedMs * m_fpSpeed * 0.001;
    if (m_fLooping) {
      // The overshoot is dropped: in a loop from 1.0 to 2.0, time 2.03 becomes 1.0. A looping
      // animator does not report an end, so its follow-on waits.
      if (m_fpTime >= m_fpLoopEnd) m_fpTime = m_fpLoopStart;
      return false;
    }
    // A time equal to the end still counts as playing; the end is reported by the first update
    // that passes it.
    if (!(m_fpTime > m_fpEnd)) return false;
    m_fpTime = m_fpEnd;
    m_fPlaying = false;
    if (m_pFollowOn && item) {
      // The follow-on is the item's before it hears of it; the listener
      // may remove this animator, which is not touched afterwards.
      PoseAnimator* follow = m_pFollowOn;
      // Otherwise this animator's destructor would delete what the item now owns. Without an item
      // the follow-on simply stays here.
      m_pFollowOn = nullptr;
      const MSystem::SObjectLockHold<S3DScene::Item> lock(item);
      item->AddAnimator(follow);
    }
    return true;
  }
  // A stopped animator is reported as done only if it is flagged discardable and no fade is still
  // running.
  return IsDiscardable() && !m_pFadeFrom;
}

void S3DModelPoseAnimator::ApplyOwn(S3DModelBuffer* model) {
  S3DModelPose* pose = GetPose();
  if (!pose) return;
  double rate = m_fpWeight;
  // With weight 0.8 and a curve value of 0.5 the rate is 0.4. The duration test keeps the division
  // from a zero divisor.
  if (m_pFadeFrom && m_fpFadeDuration > 0.0)
    rate = m_fpWeight * mglEvaluateBezier(m_fadeCurve, m_fpFadeTime / m_fpFadeDuration);
  pose->ApplyPoseTo(model, rate, m_fpTime);
}

void S3DModelPoseAnimator::Apply(S3DModelBuffer* model) {
  // Each animator applies what it fades from first: the chain of fades is
  // collected, then applied from the innermost out.
  MSystem::SArray<S3DModelPoseAnimator*> chain;
  PoseAnimator* tail = nullptr;
  for (S3DModelPoseAnimator* a = this; a;) {
    // An animator without a pose ends the walk: neither it nor anything it fades from is applied.
    if (!a->GetPose()) break;
    chain.Add(a);
    PoseAnimator* from = a->m_pFadeFrom;
    a = AsPoseAnimator(from);
    // A fade-from of another kind cannot be walked further, so it applies itself, before the whole
    // chain.
    if (from && !a) tail = from;
  }
  if (tail) tail->Apply(model);
  // Each pose blends over what the model already holds, so the newest goes last: A fading from B
  // fading from C is collected A, B, C and applied C, B, A.
  for (uint32_t i = chain.GetLength(); i-- > 0;) chain[i]->ApplyOwn(model);
}

// Jumps to the end pose without handing the follow-on over, which only Update does.
void S3DModelPoseAnimator::Finish(S3DDynamicModelItem*) {
  if (!m_fPlaying) return;
  m_fpTime = m_fpEnd;
  m_fPlaying = false;
}

// Keeps the time, so Apply goes on showing the pose where it stopped.
void S3DModelPoseAnimator::Stop(S3DDynamicModelItem*) { m_fPlaying = false; }

// ---------------------------------------------------------------- state records

int32_t S3DModelPoseAnimator::WriteOwnRecord(MSystem::SFileInterface* file, uint32_t marker) const {
  const uint32_t state = (m_fPlaying ? statePlaying : 0) | (m_fLooping ? stateLooping : 0);
  const double reals[5] = {m_fpSpeed, m_fpTime, m_fpEnd, m_fpLoopStart, m_fpLoopEnd};
  // The order of the fields must match ReadOwnRecord exactly, as nothing in the record names them.
  if (!WriteField(file, m_nLayer) || !WriteField(file, m_nFlags) || !WriteField(file, m_fpWeight)) return 1;
  if (file->WriteString(m_strPoseName) != 0 || !WriteField(file, state)) return 1;
  for (double r : reals)
    if (!WriteField(file, r)) return 1;
  return WriteField(file, marker) ? 0 : 1;
}

int32_t S3DModelPoseAnimator::WriteState(MSystem::SFileInterface* file) {
  if (!file) return 1;
  // A chain ReadState would refuse is not written: the record must load.
  uint32_t follows = 0;
  for (S3DModelPoseAnimator* a = AsPoseAnimator(m_pFollowOn); a; a = AsPoseAnimator(a->m_pFollowOn))
    if (++follows > kMaxFollowOns) return 1;
  for (S3DModelPoseAnimator* a = this; a;) {
    // A follow-on of another kind reads as null here, so the chain ends with marker 0 and that
    // animator is not recorded.
    S3DModelPoseAnimator* next = AsPoseAnimator(a->m_pFollowOn);
    if (a->WriteOwnRecord(file, next ? 1 : 0) != 0) return 1;
    a = next;
  }
  return 0;
}

int32_t S3DModelPoseAnimator::ReadOwnRecord(S3DModelPoseLibrary* library, MSystem::SFileInterface* file,
                                            uint32_t* marker) {
  uint32_t state = 0;
  double reals[5];
  if (!ReadField(file, m_nLayer) || !ReadField(file, m_nFlags) || !ReadField(file, m_fpWeight)) return 1;
  // ReadString grows its buffer only as units arrive: a lying count costs
  // no more than the stream holds.
  if (file->ReadString(m_strPoseName) != 0 || !ReadField(file, state)) return 1;
  for (double& r : reals)
    if (!ReadField(file, r)) return 1;
  if (!ReadField(file, *marker)) return 1;
  // Layer, flags, weight and name are overwritten even when a later field is short, which is why
  // ReadState calls this on fresh animators only.
  m_fPlaying = (state & statePlaying) != 0;
  m_fLooping = (state & stateLooping) != 0;
  m_fpSpeed = reals[0];
  m_fpTime = reals[1];
  m_fpEnd = reals[2];
  m_fpLoopStart = reals[3];
  m_fpLoopEnd = reals[4];
  // Only the name is stored, so the pose is found again through the library. Without a library the
  // animator keeps the name but holds no pose.
  HoldPose(library ? library->GetPoseAs(m_strPoseName.GetString(), false) : nullptr);
  return 0;
}

int32_t S3DModelPoseAnimator::ReadState(S3DModelPoseLibrary* library, MSystem::SFileInterface* file) {
  if (!file) return 1;
  // Read into fresh animators; only a whole chain replaces what this one has.
  auto* head = new S3DModelPoseAnimator;
  if (!head) return 1;
  uint32_t marker = 0;
  int32_t result = head->ReadOwnRecord(library, file, &marker);
  S3DModelPoseAnimator* last = head;
  // Any marker other than 1 ends the chain. The head and 256 follow-ons are accepted; a marker
  // asking for one more fails the read.
  for (uint32_t n = 0; result == 0 && marker == 1; ++n) {
    if (n >= kMaxFollowOns) {
      result = 1;
      break;
    }
    auto* next = new S3DModelPoseAnimator;
    if (!next) {
      result = 1;
      break;
    }
    // Linked before it is read, so that deleting the head's tree on failure frees this one too.
    last->m_pFollowOn = next;
    last = next;
    result = next->ReadOwnRecord(library, file, &marker);
  }
  if (result != 0) {
    DeleteTree(head);
    return 1;
  }
  m_nLayer = head->m_nLayer;
  m_nFlags = head->m_nFlags;
  m_fpWeight = head->m_fpWeight;
  m_strPoseName = head->m_strPoseName;
  // This animator takes its use of the pose while the head still has its own, so the count does
  // not drop to nothing in between.
  HoldPose(head->GetPose());
  m_fPlaying = head->m_fPlaying;
  m_fLooping = head->m_fLooping;
  m_fpSpeed = head->m_fpSpeed;
  m_fpTime = head->m_fpTime;
  m_fpEnd = head->m_fpEnd;
  m_fpLoopStart = head->m_fpLoopStart;
  m_fpLoopEnd = head->m_fpLoopEnd;
  if (head->m_pFollowOn) {
    PoseAnimator* follow = head->m_pFollowOn;
    // Detached so that deleting the head below leaves the chain alive for its new owner.
    head->m_pFollowOn = nullptr;
    DeleteTree(m_pFollowOn);
    m_pFollowOn = follow;
  }
  delete head;
  return 0;
}

}  // namespace MirelGL
