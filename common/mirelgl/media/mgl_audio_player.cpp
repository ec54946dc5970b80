/*
 * Forwards playback calls to one concrete player and multiplies its channel volumes by the shared
 * line factors. A change made by the owner goes straight through ApplyVolumeLines to the concrete
 * SetVolume. A line change or a fade step instead walks a snapshot of the playing list, looks each
 * player up again under m_pMutexAll, counts it in `applying` and calls SetVolume after letting go.
 * Calls that rebuild the device buffer hold a DeviceChange, so they and these passes keep out of
 * each other's way.
 */
#include "common/mirelgl/media/mgl_audio_player.h"

#include <algorithm>
#include <atomic>

#include "common/mirelgl/media/mgl_audio_decoding_player.h"
#include "common/mirelgl/media/mgl_dshow_audio_player.h"
#include "platform/clock.h"
#include "system/s_date_time.h"
#include "system/s_object.h"
#include "system/s_synchronism.h"

namespace MirelGL {

using Lock = MSystem::SCriticalSection::AutoLock;

// Kind tests the front end cannot answer itself go to its concrete player.
ZSLRuntimeClass MGLAudioPlayer::m_RuntimeClass = {"MirelGL::MGLAudioPlayer", &MGLAudioPlayerInterface::m_RuntimeClass,
                                                  nullptr};
const ZSLRuntimeClass* MGLAudioPlayer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLAudioPlayer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The front end's own class chain answers first, then the wrapped player's. The test against
// `this` stops endless recursion should a player be attached to itself.
bool MGLAudioPlayer::IsKindOf(const ZSLRuntimeClass* rc) const {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return true;
  return player && player != this && player->IsKindOf(rc);
}
// The result may be the concrete player instead of this object, and then it lives only until
// ReplacePlayer deletes or swaps it.
ZSLObject* MGLAudioPlayer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return this;
  return player && player != this ? player->DynamicCast(rc) : nullptr;
}

MSystem::SCriticalSection* MGLAudioPlayer::m_pMutexAll = nullptr;
float MGLAudioPlayer::m_lineVolumes[lineCount] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                                  1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                                  1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
MGLAudioPlayer* MGLAudioPlayer::m_pPlayingHead = nullptr;
MSystem::SThread* MGLAudioPlayer::m_pFadeThread = nullptr;
bool MGLAudioPlayer::m_bFadeWake = false;

namespace {
// Only the number itself is read and no other data is published through it, so relaxed ordering is
// enough.
std::atomic<uint64_t> g_fadePasses{0};
}  // namespace

uint64_t MGLAudioPlayer::GetFadePassCount() { return g_fadePasses.load(std::memory_order_relaxed); }

// Calls are not counted: after two creates, one DeleteMutexAll removes the mutex.
void MGLAudioPlayer::CreateMutexAll() {
  if (!m_pMutexAll) m_pMutexAll = new MSystem::SCriticalSection;
}

void MGLAudioPlayer::DeleteMutexAll() {
  delete m_pMutexAll;
  m_pMutexAll = nullptr;
}

bool MGLAudioPlayer::IsFadeProcedureRunning() {
  Lock all(m_pMutexAll);
  return m_pFadeThread != nullptr;
}

// The source's lock covers just the copy of mask and volumes and is free again before ClonePlayer
// runs. Fade state and list links are not copied, so the copy starts at the source's current
// level, not fading and outside the list.
MGLAudioPlayer::MGLAudioPlayer(const MGLAudioPlayer& other) : MGLAudioPlayerInterface(other) {
  {
    Lock hold(&const_cast<MGLAudioPlayer&>(other).lock);
    lineMask = other.lineMask;
    volumes = other.volumes;
  }
  if (other.player) {
    player = other.player->ClonePlayer();
    ownsPlayer = player != nullptr;
    ApplyVolumeLines();
  }
}

MGLAudioPlayer::~MGLAudioPlayer() {
  // Out of the list first, so no pass picks this player up again; then
  // wait for a pass that is still calling into it.
  {
    Lock all(m_pMutexAll);
    Lock own(&lock);
    LeavePlayingList();
  }
  // Waits until `applying` is zero, then deletes the concrete player if it is owned.
  ReplacePlayer(nullptr, false);
}

// -- the playing list ---------------------------------------------------

bool MGLAudioPlayer::ListHolds(const MGLAudioPlayer* p) {
  for (const MGLAudioPlayer* q = m_pPlayingHead; q; q = q->next)
    if (q == p) return true;
  return false;
}

bool MGLAudioPlayer::IsInPlayingList() {
  Lock all(m_pMutexAll);
  return ListHolds(this);
}

// Joining twice does no harm, because a player already linked stays where it is.
void MGLAudioPlayer::JoinPlayingList() {
  Lock all(m_pMutexAll);
  if (!ListHolds(this)) {
    prev = nullptr;
    next = m_pPlayingHead;
    if (m_pPlayingHead) m_pPlayingHead->prev = this;
    m_pPlayingHead = this;
  }
  // A fade begun before Play makes no progress while the player is outside the list, and the fade
  // procedure may have ended meanwhile, so it is started or woken here.
  if (fadeDuration != 0) EnsureFadeProcedure();
}

void MGLAudioPlayer::LeavePlayingList() {
  Lock all(m_pMutexAll);
  // Without this test a player outside the list, whose prev is null, would be taken for the head
  // and its null next would drop the whole list.
  if (!ListHolds(this)) return;
  if (prev)
    prev->next = next;
  else
    m_pPlayingHead = next;
  if (next) next->prev = prev;
  prev = next = nullptr;
}

// -- the concrete player --------------------------------------------------

void MGLAudioPlayer::ReplacePlayer(MGLAudioPlayerInterface* replacement, bool owns) {
  MGLAudioPlayerInterface* old = nullptr;
  bool ownedOld = false;
  // A pass may be waiting inside the player for the global mutex (its
  // default sync lock); a caller holding that mutex lets go meanwhile.
  int32_t levels = 0;
  bool released = false;
  for (;;) {
    {
      Lock all(m_pMutexAll);
      // The test and the swap share one hold of m_pMutexAll, so no pass can count itself in
      // between them and go on to use the old player.
      if (applying == 0) {
        old = player;
        ownedOld = ownsPlayer;
        player = replacement;
        ownsPlayer = replacement && owns;
        break;
      }
    }
    // The global mutex is given up once, at the first wait, and its levels are kept so that the
    // same number is taken back after the swap.
    if (!released) {
      levels = MSystem::UnlockAllSystem();
      released = true;
    }
    platform::Sleep(1);
  }
  if (levels) MSystem::RelockSystem(levels);
  // Deleted with this function's lock released. Attaching the player that is already held does not
  // delete it: AttachPlayer(GetPlayer()) only turns ownership off.
  if (old && ownedOld && old != replacement) delete old;
}

void MGLAudioPlayer::AttachPlayer(MGLAudioPlayerInterface* replacement) { ReplacePlayer(replacement, false); }

MGLAudioPlayer::DeviceChange::DeviceChange(MGLAudioPlayer* player) : m_player(player) {
  // As ReplacePlayer: a pass may be waiting inside the player for the
  // global mutex, which a caller holding it lets go meanwhile.
  int32_t levels = 0;
  bool released = false;
  for (;;) {
    {
      Lock all(m_pMutexAll);
      if (player->applying == 0) {
        // A count and not a flag, so when two threads overlap, passes stay out until the last of
        // the calls has ended.
        ++player->changing;
        break;
      }
    }
    if (!released) {
      levels = MSystem::UnlockAllSystem();
      released = true;
    }
    platform::Sleep(1);
  }
  if (levels) MSystem::RelockSystem(levels);
}

MGLAudioPlayer::DeviceChange::~DeviceChange() {
  Lock all(m_pMutexAll);
  --m_player->changing;
}

// The first Open creates a decoding player, while later ones reuse whatever player is present. If
// that one fails, an owned DirectShow player replaces it and tries the same path. When both fail
// no player is left, so the next Open starts again with a decoding player.
int32_t MGLAudioPlayer::Open(const char16_t* path, int64_t flags, MSystem::SEnvironmentInterface* opener) {
  DeviceChange change(this);
  if (!player) ReplacePlayer(new MGLAudioDecodingPlayer, true);
  int32_t status = player->Open(path, flags, opener);
  if (status != 0) {
    auto* fallback = new MGLDirectShowAudioPlayer;
    ReplacePlayer(fallback, true);
    status = fallback->Open(path, flags, opener);
    if (status != 0) ReplacePlayer(nullptr, false);
  }
  ApplyVolumeLines();
  return status;
}

// There is no fallback here: a failing player stays in place and its status goes to the caller.
int32_t MGLAudioPlayer::Create(MSystem::SFileInterface* file, bool takeOwnership, int64_t flags) {
  DeviceChange change(this);
  if (!player) ReplacePlayer(new MGLAudioDecodingPlayer, true);
  int32_t status = player->Create(file, takeOwnership, flags);
  ApplyVolumeLines();
  return status;
}

MGLAudioPlayerInterface* MGLAudioPlayer::ClonePlayer() {
  if (!player) return new MGLAudioPlayer;
  // Passing true is right even for a null clone, since the constructor takes ownership only of a
  // non-null player.
  auto* clone = new MGLAudioPlayer(player->ClonePlayer(), true);
  Lock own(&lock);
  // Mask and volumes are only stored; the clone's Open, Play or next volume change sends them to
  // its player.
  clone->lineMask = lineMask;
  clone->volumes = volumes;
  return clone;
}

int32_t MGLAudioPlayer::Close() {
  if (!player) return 1;
  DeviceChange change(this);
  LeavePlayingList();
  return player->Close();
}

int32_t MGLAudioPlayer::Play(int64_t flags) {
  if (!player) return 1;
  int32_t status;
  {
    DeviceChange change(this);
    // Volumes go out before the start so that the sound does not begin at an old level. Joining
    // before Play lets a line change that arrives during the start find this player.
    ApplyVolumeLines();
    JoinPlayingList();
    status = player->Play(flags);
  }
  // The volumes a pass computed meanwhile, on the buffer now playing.
  ApplyVolumeLines();
  return status;
}

// The volumes stay at the last step computed, not at the targets: a fade from 1.0 to 0.0 stopped
// halfway leaves 0.5 stored.
int32_t MGLAudioPlayer::Stop() {
  if (!player) return 1;
  DeviceChange change(this);
  {
    Lock all(m_pMutexAll);
    Lock own(&lock);
    LeavePlayingList();
    fadeDuration = 0;  // the fade ends where it is
  }
  return player->Stop();
}

int32_t MGLAudioPlayer::SetLoop(bool loop, int64_t loopStart, int64_t loopEnd) {
  if (!player) return 1;
  DeviceChange change(this);
  return player->SetLoop(loop, loopStart, loopEnd);
}
int32_t MGLAudioPlayer::Pause() {
  if (!player) return 1;
  DeviceChange change(this);
  return player->Pause();
}
int32_t MGLAudioPlayer::Restart() {
  if (!player) return 1;
  DeviceChange change(this);
  return player->Restart();
}
// These queries forward without a DeviceChange, so they neither wait for a pass nor keep one out.
bool MGLAudioPlayer::IsPlaying() { return player && player->IsPlaying(); }
bool MGLAudioPlayer::IsPaused() { return player && player->IsPaused(); }
uint32_t MGLAudioPlayer::GetSampleFrequency() { return player ? player->GetSampleFrequency() : 0; }
int64_t MGLAudioPlayer::GetTotalLength() { return player ? player->GetTotalLength() : 0; }
int64_t MGLAudioPlayer::GetPosition() { return player ? player->GetPosition() : 0; }
void MGLAudioPlayer::SeekPosition(int64_t position) {
  if (!player) return;
  DeviceChange change(this);
  player->SeekPosition(position);
}
MGLAudioInputStream* MGLAudioPlayer::GetAudioStream() { return player ? player->GetAudioStream() : nullptr; }
void MGLAudioPlayer::ReleaseAudioStream(MGLAudioInputStream* stream) {
  if (player) player->ReleaseAudioStream(stream);
}
void MGLAudioPlayer::SetSyncMutex(MSystem::SSharableMutex* mutex) {
  if (player) player->SetSyncMutex(mutex);
}

// -- volumes and lines ----------------------------------------------------

int32_t MGLAudioPlayer::GetVolume(float* out, uint32_t channels) {
  // Line factors are left out: after SetVolume with 0.5 this gives 0.5 even when a line halves
  // what is heard.
  Lock own(&lock);
  uint32_t stored = std::min(channels, volumes.GetLength());
  for (uint32_t i = 0; i < channels; ++i) out[i] = i < stored ? volumes[i] : 1.0f;
  return 0;
}

void MGLAudioPlayer::StoreVolumes(const float* values, uint32_t count) {
  // The array grows but never shrinks, so setting one channel after two leaves the second at its
  // earlier level.
  if (volumes.GetLength() < count) volumes.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) volumes[i] = values[i];
}

int32_t MGLAudioPlayer::SetVolume(const float* values, uint32_t count) {
  {
    Lock own(&lock);
    StoreVolumes(values, count);
  }
  ApplyVolumeLines();
  return 0;
}

MGLAudioPlayer::Factors MGLAudioPlayer::ComputeFactors() {
  Factors f;
  for (float& v : f.values) v = 1.0f;
  uint32_t stored = std::min(volumes.GetLength(), kMaxChannels);
  for (uint32_t i = 0; i < stored; ++i) f.values[i] = volumes[i];
  // At least two channels go out, so that the lines scale both stereo sides even when no volume
  // has been stored.
  f.count = std::max(stored, 2u);
  for (uint32_t line = 0; line < lineCount; ++line)
    if (lineMask & (1u << line))
      for (uint32_t i = 0; i < f.count; ++i) f.values[i] *= m_lineVolumes[line];
  return f;
}

void MGLAudioPlayer::ApplyVolumeLines() {
  if (!player) return;
  Factors f;
  {
    // The factors are copied out under `lock`, and the concrete player is called after it is
    // released.
    Lock own(&lock);
    f = ComputeFactors();
  }
  player->SetVolume(f.values, f.count);
}

void MGLAudioPlayer::FinishApply(const Factors& factors) {
  player->SetVolume(factors.values, factors.count);
  Lock all(m_pMutexAll);
  // This is the last touch of the object: once the count is zero, a waiting ReplacePlayer may go
  // on, and with it the destructor.
  --applying;
}

void MGLAudioPlayer::SetVolumeLineMask(uint32_t mask) {
  // The fixed lines are forced in, so a mask of 0x10 is kept as 0x13.
  lineMask = mask | kFixedLines;
  ApplyVolumeLines();
}

void MGLAudioPlayer::SetVolumeLine(uint32_t line) {
  lineMask |= 1u << (line & 31);
  ApplyVolumeLines();
}

void MGLAudioPlayer::ResetVolumeLine(uint32_t line) {
  lineMask = (lineMask & ~(1u << (line & 31))) | kFixedLines;
  ApplyVolumeLines();
}

void MGLAudioPlayer::ClearAllVolumeLines() {
  lineMask = kFixedLines;
  ApplyVolumeLines();
}

void MGLAudioPlayer::SetVolumeLineMaskOf(MGLAudioPlayerInterface* p, uint32_t mask) {
  if (!p) return;
  ZSLObject* cast = p->DynamicCast(&m_RuntimeClass);
  if (cast) static_cast<MGLAudioPlayer*>(cast)->SetVolumeLineMask(mask);
}

void MGLAudioPlayer::SetLineVolume(uint32_t line, double volume) {
  if (line >= lineCount) return;
  m_lineVolumes[line] = static_cast<float>(volume);
  // Only listed players are updated now; others pick up the new factor at their next
  // ApplyVolumeLines.
  ReapplyAll();
}

double MGLAudioPlayer::GetLineVolume(uint32_t line) { return line < lineCount ? m_lineVolumes[line] : 1.0; }

void MGLAudioPlayer::ReapplyAll() {
  MSystem::SObjectArray<MSystem::SSyncReference> snapshot;
  {
    Lock all(m_pMutexAll);
    // The snapshot allows m_pMutexAll to be dropped between players. The references do not keep a
    // player usable, hence the fresh lookup of each target below.
    for (MGLAudioPlayer* p = m_pPlayingHead; p; p = p->next) snapshot.Add(new MSystem::SSyncReference(p));
  }
  for (uint32_t i = 0; i < snapshot.GetLength(); ++i) {
    MGLAudioPlayer* p = nullptr;
    {
      Lock all(m_pMutexAll);
      auto* target = static_cast<MGLAudioPlayer*>(snapshot[i]->GetTarget());
      if (!target || !ListHolds(target) || !target->player || target->changing) continue;
      p = target;
      ++p->applying;
    }
    // Read without m_pMutexAll: the count taken above keeps the concrete player from being
    // replaced or deleted meanwhile.
    if (p->player->IsPlaying()) {
      Factors f;
      {
        Lock own(&p->lock);
        f = p->ComputeFactors();
      }
      p->FinishApply(f);
    } else {
      // Ended on its own: leaves the list at this line change.
      Lock all(m_pMutexAll);
      // Takes m_pMutexAll a second time, which its recursion allows. Unlinking and uncounting
      // share one hold, so the destructor cannot finish in between.
      p->LeavePlayingList();
      --p->applying;
    }
  }
}

// -- fades ----------------------------------------------------------------

bool MGLAudioPlayer::FlushUnderLocks() {
  if (fadeDuration == 0) return false;
  bool changed = fadeTarget.GetLength() != 0;
  // The targets are stored as given, so the final level carries no rounding from the
  // interpolation.
  if (changed) StoreVolumes(fadeTarget.GetData(), fadeTarget.GetLength());
  fadeStart.FreeStorage();
  fadeTarget.FreeStorage();
  fadeDuration = 0;
  fadeElapsed = 0;
  return changed;
}

// The volumes keep the level the fade had reached, unlike FlushFadeVolume, which jumps to the
// targets.
void MGLAudioPlayer::CancelFadeVolume() {
  if (fadeDuration == 0) return;
  Lock all(m_pMutexAll);
  Lock own(&lock);
  fadeStart.FreeStorage();
  fadeTarget.FreeStorage();
  fadeDuration = 0;
  fadeElapsed = 0;
}

void MGLAudioPlayer::FlushFadeVolume() {
  bool changed;
  {
    Lock all(m_pMutexAll);
    Lock own(&lock);
    changed = FlushUnderLocks();
  }
  if (changed) ApplyVolumeLines();
}

void MGLAudioPlayer::BeginFadeVolume(const float* targets, uint32_t channels, uint32_t milliseconds) {
  // Cancelling first makes the new fade start from the level reached: a fade from 1.0 to 0.0 over
  // 1000 ms, replaced at 400 ms, goes on from 0.6.
  CancelFadeVolume();
  // A fadeDuration of 0 means no fade, so a fade without length becomes a plain SetVolume.
  if (milliseconds == 0) {
    SetVolume(targets, channels);
    return;
  }
  {
    Lock all(m_pMutexAll);
    Lock own(&lock);
    fadeStart = volumes;
    fadeTarget.SetLength(channels);
    for (uint32_t i = 0; i < channels; ++i) fadeTarget[i] = targets[i];
    while (fadeStart.GetLength() < fadeTarget.GetLength()) fadeStart.Add(1.0f);
    // Fewer targets than stored volumes: the others keep their level, so
    // both arrays have one length and the fade can end.
    while (fadeTarget.GetLength() < fadeStart.GetLength()) fadeTarget.Add(fadeStart[fadeTarget.GetLength()]);
    if (fadeStart.GetLength() == 0) return;  // nothing to fade
    fadeDuration = milliseconds;
    fadeElapsed = 0;
  }
  EnsureFadeProcedure();
}

void MGLAudioPlayer::EnsureFadeProcedure() {
  Lock all(m_pMutexAll);
  // A running procedure may be about to end after an idle pass. The wake flag makes it do one
  // more, which finds the new fade.
  if (m_pFadeThread)
    m_bFadeWake = true;
  else
    m_pFadeThread = MSystem::SThread::RunOnStockThread(&FadeProcedure, nullptr);
}

bool MGLAudioPlayer::FadeStep(uint32_t dt, Factors* factors, bool* apply) {
  Lock own(&lock);
  *apply = false;
  if (!ListHolds(this)) return false;
  if (fadeDuration == 0 || fadeStart.GetLength() == 0 || fadeStart.GetLength() != fadeTarget.GetLength())
    return false;
  // Saturates because a wrapped sum would look small and start the fade over.
  fadeElapsed = dt > UINT32_MAX - fadeElapsed ? UINT32_MAX : fadeElapsed + dt;
  if (fadeElapsed < fadeDuration) {
    // With start 1.0, target 0.0, duration 300 and elapsed 60 + 30 = 90, t is 0.3 and the stored
    // volume 0.7.
    double t = static_cast<double>(fadeElapsed) / fadeDuration;
    uint32_t n = fadeStart.GetLength();
    MSystem::SArray<float> values;
    values.SetLength(n);
    for (uint32_t i = 0; i < n; ++i)
      values[i] = static_cast<float>(fadeStart[i] + (fadeTarget[i] - fadeStart[i]) * t);
    StoreVolumes(values.GetData(), n);
    if (player) {
      *factors = ComputeFactors();
      *apply = true;
    }
    // The fade counts as going on even without a concrete player, so its volumes keep advancing.
    return true;
  }
  if (FlushUnderLocks() && player) {
    *factors = ComputeFactors();
    *apply = true;
  }
  return false;
}

void MGLAudioPlayer::FadeProcedure(void*) {
  MSystem::SStopWatch watch;
  int64_t last = watch.GetTime();
  for (;;) {
    platform::Sleep(kFadePeriodMs);
    int64_t now = watch.GetTime();
    // The step is the measured time, not the nominal period, so a late pass does not lengthen the
    // fade.
    uint32_t dt = static_cast<uint32_t>(now - last);
    MSystem::SObjectArray<MSystem::SSyncReference> snapshot;
    {
      Lock all(m_pMutexAll);
      for (MGLAudioPlayer* p = m_pPlayingHead; p; p = p->next) snapshot.Add(new MSystem::SSyncReference(p));
    }
    bool progressed = false;
    for (uint32_t i = 0; i < snapshot.GetLength(); ++i) {
      MGLAudioPlayer* p = nullptr;
      Factors f;
      bool apply = false;
      {
        Lock all(m_pMutexAll);
        auto* target = static_cast<MGLAudioPlayer*>(snapshot[i]->GetTarget());
        if (!target || !ListHolds(target)) continue;
        p = target;
        if (p->FadeStep(dt, &f, &apply)) progressed = true;
        if (p->changing) apply = false;  // its open or play applies the volumes
        if (apply) ++p->applying;
      }
      // Runs with m_pMutexAll released. The count taken above keeps the concrete player alive
      // until FinishApply is done.
      if (apply) p->FinishApply(f);
    }
    g_fadePasses.fetch_add(1, std::memory_order_relaxed);
    {
      Lock all(m_pMutexAll);
      // The decision to end and the clearing of m_pFadeThread share one hold. EnsureFadeProcedure
      // therefore either sets the flag in time or finds null and starts a new thread, and no fade
      // is left waiting.
      if (!progressed && !m_bFadeWake) {
        m_pFadeThread = nullptr;
        return;
      }
      m_bFadeWake = false;
    }
    // Taken from before the pass, so time spent inside SetVolume calls counts toward the next
    // step.
    last = now;
  }
}

}  // namespace MirelGL
