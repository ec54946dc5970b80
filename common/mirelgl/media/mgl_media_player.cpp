/*
 * Stands in front of a concrete media player: it creates one when media is opened, replaces it
 * when it refuses the media, and passes the other calls on. m_audio refers to the same player for
 * volume, the playing list and class queries, so it is detached before a player is opened, closed
 * or deleted and attached again by Opened or Play. m_ownPlayer decides whether a player may be
 * deleted and replaced. The object may hold no player at all, and every forwarding call allows for
 * that.
 */
#include "common/mirelgl/media/mgl_media_player.h"

#include "common/mirelgl/media/mgl_ds_render_media_player.h"
#include "common/mirelgl/media/mgl_ds_video_capture_player.h"
#include "common/mirelgl/media/mgl_mzi_media_player.h"

namespace MirelGL {

namespace {

// The engine's own movie player: a media player without a concrete player
// tries it first.
MGLMediaPlayerInterface* NewFirstPlayer() { return new MGLMZIMediaPlayer; }

// The player that takes media the first one refuses: the media back end's.
MGLMediaPlayerInterface* NewFallbackPlayer() { return new MGLDSRenderMediaPlayer; }

}  // namespace

// A media player is also what its volume front answers for (an
// MGLAudioPlayer, and through it the concrete player's classes).
ZSLRuntimeClass MGLMediaPlayer::m_RuntimeClass = {"MirelGL::MGLMediaPlayer", &MGLMediaPlayerInterface::m_RuntimeClass,
                                                  nullptr};
const ZSLRuntimeClass* MGLMediaPlayer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLMediaPlayer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool MGLMediaPlayer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || m_audio.IsKindOf(rc);
}
// The own class chain is tried first, so a base shared with m_audio resolves to this object.
// Otherwise the result comes from m_audio and need not be this object.
ZSLObject* MGLMediaPlayer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return this;
  return m_audio.DynamicCast(rc);
}

MGLMediaPlayer* MGLMediaPlayer::CreateVideoCapturePlayer() {
  auto* capture = new MGLDSVideoCapturePlayer;
  if (!capture) return nullptr;
  auto* front = new MGLMediaPlayer(capture);
  if (!front) delete capture;
  return front;
}

// A player given here is owned from now on. With null the object starts empty, and Open or Create
// makes the player.
MGLMediaPlayer::MGLMediaPlayer(MGLMediaPlayerInterface* player)
    : m_pPlayer(player), m_ownPlayer(player != nullptr), m_audio(player, false) {}

MGLMediaPlayer::~MGLMediaPlayer() {
  // Leaves the list while m_audio still has its player, which DropPlayer then detaches.
  m_audio.LeavePlayingList();
  DropPlayer();
}

// The members are cleared before the delete, so the object no longer points to the old player
// while that one is destroyed. A borrowed player is just let go.
void MGLMediaPlayer::DropPlayer() {
  m_audio.AttachPlayer(nullptr);
  MGLMediaPlayerInterface* old = m_pPlayer;
  bool owned = m_ownPlayer;
  m_pPlayer = nullptr;
  m_ownPlayer = false;
  if (owned) delete old;
}

// Attaching the held player again does not delete it and merely updates the ownership. The return
// value is the new player, not the one replaced.
MGLMediaPlayerInterface* MGLMediaPlayer::AttachPlayer(MGLMediaPlayerInterface* player, bool own) {
  m_audio.AttachPlayer(nullptr);
  if (m_pPlayer != player && m_ownPlayer) delete m_pPlayer;
  m_pPlayer = player;
  m_ownPlayer = player && own;
  m_audio.AttachPlayer(player);
  return player;
}

int32_t MGLMediaPlayer::Opened() {
  m_audio.AttachPlayer(m_pPlayer);
  return 0;
}

// Tries the held player, then a fallback. If both fail, the object is left empty and returns the
// first player's status, so the next call starts over with the first kind. A fallback that
// succeeds is kept, and the next Open asks it first.
int32_t MGLMediaPlayer::Open(const char16_t* path, int64_t flags, MSystem::SEnvironmentInterface* opener) {
  if (!m_pPlayer) {
    m_pPlayer = NewFirstPlayer();
    m_ownPlayer = m_pPlayer != nullptr;
    if (!m_pPlayer) return 1;
  }
  m_audio.AttachPlayer(nullptr);
  int32_t status = m_pPlayer->Open(path, flags, opener);
  if (status == 0) return Opened();
  // A borrowed player is not replaced: it stays in place and its status goes to the caller.
  if (!m_ownPlayer) return status;
  DropPlayer();
  MGLMediaPlayerInterface* fallback = NewFallbackPlayer();
  if (!fallback) return status;
  m_pPlayer = fallback;
  m_ownPlayer = true;
  if (fallback->Open(path, flags, opener) == 0) return Opened();
  DropPlayer();
  return status;
}

// Follows the same steps as Open, but on an open file whose position the first attempt may move.
int32_t MGLMediaPlayer::Create(MSystem::SFileInterface* file, bool takeOwnership, int64_t flags) {
  if (!m_pPlayer) {
    m_pPlayer = NewFirstPlayer();
    m_ownPlayer = m_pPlayer != nullptr;
    if (!m_pPlayer) return 1;
  }
  // The fallback reads the same bytes as the first attempt.
  uint64_t start = file ? file->GetPosition() : 0;
  m_audio.AttachPlayer(nullptr);
  int32_t status = m_pPlayer->Create(file, takeOwnership, flags);
  if (status == 0) return Opened();
  if (!m_ownPlayer) return status;
  DropPlayer();
  MGLMediaPlayerInterface* fallback = NewFallbackPlayer();
  if (!fallback) return status;
  m_pPlayer = fallback;
  m_ownPlayer = true;
  // Goes back to where the caller left the file, not to its beginning: media that starts at byte
  // 512 is read again from 512.
  if (file) file->Seek(static_cast<int64_t>(start), 0);
  if (fallback->Create(file, takeOwnership, flags) == 0) return Opened();
  DropPlayer();
  return status;
}

// An empty player gives an empty clone, and so does a copy that is not a media player, which is
// deleted here. Of this object's own settings, the volume line is carried over.
MGLAudioPlayerInterface* MGLMediaPlayer::ClonePlayer() {
  if (!m_pPlayer) return new MGLMediaPlayer;
  // A concrete clone of another kind cannot be held as a media player.
  MGLAudioPlayerInterface* copy = m_pPlayer->ClonePlayer();
  auto* concrete = copy ? zsl_cast<MGLMediaPlayerInterface>(copy) : nullptr;
  if (copy && !concrete) delete copy;
  auto* clone = new MGLMediaPlayer(concrete);
  if (!clone) {
    delete concrete;
    return nullptr;
  }
  clone->m_nVolumeLine = m_nVolumeLine;
  return clone;
}

// The concrete player is kept, so a later Open uses it again. Closing without a player returns 1.
int32_t MGLMediaPlayer::Close() {
  if (!m_pPlayer) return 1;
  m_audio.AttachPlayer(nullptr);
  return m_pPlayer->Close();
}

// The volume lines are applied and the playing list is joined before the concrete player starts,
// so it starts with the right volume. Attaching here also covers a player that Close or a failed
// Open left detached.
int32_t MGLMediaPlayer::Play(int64_t flags) {
  if (!m_pPlayer) return 1;
  m_audio.AttachPlayer(m_pPlayer);
  m_audio.lineMask = MGLAudioPlayer::kFixedLines | (1u << (static_cast<uint32_t>(m_nVolumeLine) & 31));
  m_audio.ApplyVolumeLines();
  m_audio.JoinPlayingList();
  return m_pPlayer->Play(flags);
}

int32_t MGLMediaPlayer::Stop() {
  if (!m_pPlayer) return 1;
  m_audio.LeavePlayingList();
  return m_pPlayer->Stop();
}

// From here on a call without a player has a fixed answer: 1 for most status results, 0 for counts
// and positions, false or null for the rest.
int32_t MGLMediaPlayer::SetLoop(bool loop, int64_t loopStart, int64_t loopEnd) {
  return m_pPlayer ? m_pPlayer->SetLoop(loop, loopStart, loopEnd) : 1;
}
int32_t MGLMediaPlayer::Pause() { return m_pPlayer ? m_pPlayer->Pause() : 1; }
int32_t MGLMediaPlayer::Restart() { return m_pPlayer ? m_pPlayer->Restart() : 1; }
int32_t MGLMediaPlayer::GetVolume(float* volumes, uint32_t channels) {
  // Volume goes through m_audio, not straight to the player, so it passes the same place that
  // applies the volume lines in Play.
  return m_pPlayer ? m_audio.GetVolume(volumes, channels) : 1;
}
int32_t MGLMediaPlayer::SetVolume(const float* volumes, uint32_t channels) {
  return m_pPlayer ? m_audio.SetVolume(volumes, channels) : 1;
}
bool MGLMediaPlayer::IsPlaying() { return m_pPlayer && m_pPlayer->IsPlaying(); }
bool MGLMediaPlayer::IsPaused() { return m_pPlayer && m_pPlayer->IsPaused(); }
uint32_t MGLMediaPlayer::GetSampleFrequency() { return m_pPlayer ? m_pPlayer->GetSampleFrequency() : 0; }
int64_t MGLMediaPlayer::GetTotalLength() { return m_pPlayer ? m_pPlayer->GetTotalLength() : 0; }
int64_t MGLMediaPlayer::GetPosition() { return m_pPlayer ? m_pPlayer->GetPosition() : 0; }
void MGLMediaPlayer::SeekPosition(int64_t position) {
  if (m_pPlayer) m_pPlayer->SeekPosition(position);
}
MGLAudioInputStream* MGLMediaPlayer::GetAudioStream() { return m_pPlayer ? m_pPlayer->GetAudioStream() : nullptr; }
// Goes to the player held at the time of the call, so a stream must be given back before its
// player is replaced. The same holds for video streams.
void MGLMediaPlayer::ReleaseAudioStream(MGLAudioInputStream* stream) {
  if (m_pPlayer) m_pPlayer->ReleaseAudioStream(stream);
}
void MGLMediaPlayer::SetSyncMutex(MSystem::SSharableMutex* mutex) {
  if (m_pPlayer) m_pPlayer->SetSyncMutex(mutex);
}
int32_t MGLMediaPlayer::GetVideoSize(MGLSize* size) { return m_pPlayer ? m_pPlayer->GetVideoSize(size) : 1; }
// Without a player this returns 0, unlike the status calls around it. The view is not remembered,
// so it has to be set again once a player exists.
int32_t MGLMediaPlayer::SetVideoView(MGLAbstractWindow* window, const MGLImageRect* view, uint32_t viewFlags,
                                     uint32_t flags2) {
  return m_pPlayer ? m_pPlayer->SetVideoView(window, view, viewFlags, flags2) : 0;
}
int32_t MGLMediaPlayer::DrawVideo(MGLPaintContextInterface* target, const MGLImageRect* dst, uint32_t drawFlags,
                                  uint32_t drawParam) {
  return m_pPlayer ? m_pPlayer->DrawVideo(target, dst, drawFlags, drawParam) : 1;
}
// Without a player the listener is not kept, and null is returned.
MGLMediaPlayerFrameNotification* MGLMediaPlayer::SetNotificationListener(MGLMediaPlayerFrameNotification* listener) {
  return m_pPlayer ? m_pPlayer->SetNotificationListener(listener) : nullptr;
}
MGLVideoInputStream* MGLMediaPlayer::GetVideoStream() { return m_pPlayer ? m_pPlayer->GetVideoStream() : nullptr; }
void MGLMediaPlayer::ReleaseVideoStream(MGLVideoInputStream* stream) {
  if (m_pPlayer) m_pPlayer->ReleaseVideoStream(stream);
}

}  // namespace MirelGL
