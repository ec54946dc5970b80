/*
 * The code plays a movie file inside a sprite: playback calls go to an owned media player, whose
 * thread reports new frames back for painting. OpenMovieFile must succeed before the other
 * operations have a player to work on. PlayMovie then hands the player its place on the window,
 * OnUpdateFrame follows the sprite when it moves and asks for a repaint, and Paint draws the
 * current frame. m_playLock puts the operations in sequence, while the sprite lock guards fields
 * shared with painting and notifications. Loading takes two steps: ReadData opens the movie and
 * Reset starts it.
 */
#include "common/mirelglx/sprite/mgl_sprite_movie.h"

#include <algorithm>
#include <cstring>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "system/s_file_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteMovie, "MirelGL::MGLSpriteMovie")

namespace {

using MSystem::SFileInterface;

// Writes the low n bytes of v, lowest byte first, whatever the machine's own byte order:
// 0x12345678 with n = 4 goes out as 78 56 34 12. n must not exceed 8, the size of the local array.
bool WriteBytes(SFileInterface* f, uint64_t v, uint32_t n) {
  uint8_t b[8];
  for (uint32_t k = 0; k < n; ++k) b[k] = uint8_t(v >> (8 * k));
  return f->Write(b, n) == n;
}

// The reverse of WriteBytes. On a short read *v keeps its earlier value, so callers give it a
// start value.
bool ReadBytes(SFileInterface* f, uint64_t* v, uint32_t n) {
  uint8_t b[8];
  if (f->Read(b, n) != n) return false;
  *v = 0;
  for (uint32_t k = 0; k < n; ++k) *v |= uint64_t(b[k]) << (8 * k);
  return true;
}

// Lets go of every level of the sprite lock the calling thread holds for
// the scope, and takes them again at its end.
class SyncLockReleased {
 public:
  // Between construction and destruction the caller does not hold the sprite lock even if it did
  // before, so anything it read under that lock may have changed by the time it has the lock back.
  explicit SyncLockReleased(MGLSprite* sprite) : m_pSprite(sprite), m_nLevels(sprite->UnlockSyncAll()) {}
  ~SyncLockReleased() {
    // A thread that held no level has nothing to take back. This is what lets these scopes nest:
    // an inner one finds the lock already let go and restores nothing.
    if (m_nLevels > 0) m_pSprite->RelockSync(m_nLevels);
  }
  SyncLockReleased(const SyncLockReleased&) = delete;
  SyncLockReleased& operator=(const SyncLockReleased&) = delete;

 private:
  MGLSprite* m_pSprite;
  int32_t m_nLevels;
};

// One playback operation: the caller's sprite lock let go first (the
// playback thread may wait for it), then the other threads' operations
// kept out; the sprite lock is taken again after the operation lock goes.
class PlayOperation {
 public:
  PlayOperation(MGLSprite* sprite, MSystem::SCriticalSection& lock) : m_released(sprite), m_hold(&lock) {}

 private:
  // The order of these two members matters. Members are built from top to bottom and destroyed in
  // reverse, so the sprite lock goes before m_playLock is waited for and comes back after
  // m_playLock is free. Swapped, a thread could wait for one lock while holding the other.
  SyncLockReleased m_released;
  MSystem::SCriticalSection::AutoLock m_hold;
};

}  // namespace

MGLSpriteMovie::~MGLSpriteMovie() {
  DetachSyncTimeout(kDestructorLockTimeout);
  // The fields are cleared before the player is deleted, so a notification still running finds no
  // player through GetPlayer.
  MGLMediaPlayer* player = m_bHasPlayer ? m_pPlayer : nullptr;
  m_pPlayer = nullptr;
  m_bHasPlayer = false;
  DeletePlayerUnlocked(player);
}

void MGLSpriteMovie::DeletePlayerUnlocked(MGLMediaPlayer* player) {
  if (!player) return;
  SyncLockReleased released(this);
  // The player's thread may be inside OnUpdateFrame: the listener goes
  // before the player, both without the sprite lock.
  player->SetNotificationListener(nullptr);
  delete player;
}

// Null both without a player and when the player's runtime class does not derive from
// MGLAudioPlayer; the volume line calls then return 1.
MGLAudioPlayer* MGLSpriteMovie::AudioPart() const {
  MGLMediaPlayer* player = GetPlayer();
  return player ? static_cast<MGLAudioPlayer*>(player->DynamicCast(&MGLAudioPlayer::m_RuntimeClass)) : nullptr;
}

// ---- Playback operations ----

int32_t MGLSpriteMovie::OpenMovieFile(const char16_t* path) {
  PlayOperation operation(this, m_playLock);
  // The old movie goes first, even if the new one then fails to open. The nested PlayOperation
  // takes m_playLock a second time on the same thread, which works because that lock is counted.
  CloseMovieFile();
  auto* player = new MGLMediaPlayer;
  if (!player) return 1;
  if (const int32_t r = player->Open(path, 0, nullptr)) {
    delete player;
    return r;
  }
  // The player's thread takes the sprite's lock before its own, as every
  // caller holding the sprite's lock does (painting, looping, the view).
  player->SetSyncMutex(GetSyncLock());
  SyncLock lock(this);
  // Remembered so that OnUpdateFrame can tell whether the sprite still uses the lock the player's
  // thread already holds.
  m_pPlayerLock = GetSyncLock();
  m_strPath.SetString(path ? path : u"");
  m_pPlayer = player;
  m_bHasPlayer = true;
  m_bEnded = false;
  // The listener is set only after the player fields are filled and while the sprite lock is held,
  // so the first notification cannot see a half-opened movie.
  player->SetNotificationListener(this);
  MGLSize size;
  // If the player reports no video size, m_sizeVideo keeps the default that CloseMovieFile gave
  // it.
  if (player->GetVideoSize(&size) == 0) m_sizeVideo = size;
  PostUpdateSelf();
  return 0;
}

int32_t MGLSpriteMovie::CloseMovieFile() {
  PlayOperation operation(this, m_playLock);
  MGLMediaPlayer* player = nullptr;
  {
    SyncLock lock(this);
    if (m_bHasPlayer) {
      PostUpdateSelf();
      // The player is detached under the sprite lock, so Paint either finishes with it first or no
      // longer finds it. The deletion follows outside the lock, because it waits for the playback
      // thread.
      player = m_pPlayer;
      m_pPlayer = nullptr;
      m_bHasPlayer = false;
    }
  }
  DeletePlayerUnlocked(player);
  SyncLock lock(this);
  m_strPath.SetString(u"");
  m_nLoop = 0;
  m_sizeVideo = MGLSize();
  return 0;
}

int32_t MGLSpriteMovie::PlayMovie(int64_t flags) {
  PlayOperation operation(this, m_playLock);
  MGLMediaPlayer* player = GetPlayer();
  if (!player) return 1;
  // Set before UpdateVideoView, which picks the view flags from it.
  m_bDirectDraw = (flags & 1) != 0;
  UpdateVideoView();
  // Cleared before Play: cleared afterwards, it could wipe out the end notice of a very short
  // movie.
  m_bEnded = false;
  return player->Play(flags);
}

int32_t MGLSpriteMovie::StopMovie() {
  PlayOperation operation(this, m_playLock);
  MGLMediaPlayer* player = GetPlayer();
  if (!player) return 1;
  SyncLockReleased released(this);
  return player->Stop();
}

// Pausing and seeking wait for the playback thread as stopping does.
int32_t MGLSpriteMovie::PauseMovie() {
  PlayOperation operation(this, m_playLock);
  MGLMediaPlayer* player = GetPlayer();
  if (!player) return 1;
  SyncLockReleased released(this);
  return player->Pause();
}

int32_t MGLSpriteMovie::RestartMovie() {
  PlayOperation operation(this, m_playLock);
  MGLMediaPlayer* player = GetPlayer();
  if (!player) return 1;
  UpdateVideoView();
  return player->Restart();
}

int32_t MGLSpriteMovie::SetMovieLoop(bool loop, int64_t loopStart, int64_t loopEnd) {
  PlayOperation operation(this, m_playLock);
  // The sprite lock is taken inside m_playLock, the same order as in the other operations.
  SyncLock lock(this);
  MGLMediaPlayer* player = GetPlayer();
  if (!player) return 1;
  const int32_t r = player->SetLoop(loop, loopStart, loopEnd);
  // The loop settings are kept whatever SetLoop returned; the caller gets the player's own result.
  m_nLoop = loop ? 1 : 0;
  m_nLoopStart = loopStart;
  m_nLoopEnd = loopEnd;
  return r;
}

bool MGLSpriteMovie::IsMovieLoop(int64_t* loopStart, int64_t* loopEnd) const {
  if (loopStart) *loopStart = m_nLoopStart;
  if (loopEnd) *loopEnd = m_nLoopEnd;
  return m_nLoop != 0;
}

// A count without an array is a wrong argument, not an array at 0.
int32_t MGLSpriteMovie::SetVolume(const float* volumes, uint32_t count) {
  PlayOperation operation(this, m_playLock);
  MGLMediaPlayer* player = GetPlayer();
  return player && (volumes || count == 0) ? player->SetVolume(volumes, count) : 1;
}

int32_t MGLSpriteMovie::GetVolume(float* volumes, uint32_t count) {
  PlayOperation operation(this, m_playLock);
  MGLMediaPlayer* player = GetPlayer();
  return player && (volumes || count == 0) ? player->GetVolume(volumes, count) : 1;
}

int32_t MGLSpriteMovie::SetVolumeLine(int32_t line) {
  PlayOperation operation(this, m_playLock);
  MGLAudioPlayer* audio = AudioPart();
  if (!audio) return 1;
  audio->SetVolumeLine(static_cast<uint32_t>(line) & 31);
  return 0;
}

int32_t MGLSpriteMovie::ResetVolumeLines() {
  PlayOperation operation(this, m_playLock);
  MGLAudioPlayer* audio = AudioPart();
  if (!audio) return 1;
  audio->SetVolumeLineMask(3);
  return 0;
}

bool MGLSpriteMovie::IsMoviePlaying() {
  PlayOperation operation(this, m_playLock);
  MGLMediaPlayer* player = GetPlayer();
  return player && player->IsPlaying();
}

bool MGLSpriteMovie::IsMoviePaused() {
  PlayOperation operation(this, m_playLock);
  MGLMediaPlayer* player = GetPlayer();
  return player && player->IsPaused();
}

uint32_t MGLSpriteMovie::GetMovieFrequency() {
  PlayOperation operation(this, m_playLock);
  MGLMediaPlayer* player = GetPlayer();
  return player ? player->GetSampleFrequency() : 0;
}

int64_t MGLSpriteMovie::GetMovieLength() {
  PlayOperation operation(this, m_playLock);
  MGLMediaPlayer* player = GetPlayer();
  return player ? player->GetTotalLength() : 0;
}

int64_t MGLSpriteMovie::GetMoviePosition() {
  PlayOperation operation(this, m_playLock);
  MGLMediaPlayer* player = GetPlayer();
  return player ? player->GetPosition() : 0;
}

void MGLSpriteMovie::SeekMovie(int64_t position) {
  PlayOperation operation(this, m_playLock);
  MGLMediaPlayer* player = GetPlayer();
  if (!player) return;
  SyncLockReleased released(this);
  player->SeekPosition(position);
}

// ---- The video view ----

MGLImageRect MGLSpriteMovie::VideoRectangle() {
  // While it is mapped, the rectangle holds its last column and row in w and h, not a width and
  // height. A 640 x 480 video starts as (0, 0, 639, 479); under a plain shift by (10, 20) it
  // becomes (10, 20, 649, 499).
  MGLImageRect r(0, 0, m_sizeVideo.w - 1, m_sizeVideo.h - 1);
  {
    SyncLock lock(this);
    // Bounded like every walk up the tree.
    MGLSprite* sprite = this;
    for (int depth = 0; sprite && depth < 100000; ++depth) {
      sprite->LocalToGlobalRect(&r);
      sprite = sprite->GetParent();
    }
  }
  // Turns the inclusive corners back into a size: 649 - 10 + 1 = 640. The subtraction is done in
  // 64 bits so that far-apart corners do not overflow.
  return MGLImageRect(r.x, r.y, static_cast<int32_t>(int64_t(r.w) - r.x + 1),
                      static_cast<int32_t>(int64_t(r.h) - r.y + 1));
}

// The view is stored under the sprite lock and handed to the player after
// it: the player calls OnUpdateFrame holding its own lock.
void MGLSpriteMovie::UpdateVideoView() {
  MGLMediaPlayer* player = GetPlayer();
  if (!player) return;
  MGLImageRect view;
  MGLAbstractWindow* window = nullptr;
  {
    SyncLock lock(this);
    m_rectView = VideoRectangle();
    m_pHostWindow = MGLWindowSprite::FindWindowSprite(this, nullptr);
    view = m_rectView;
    // Without a window sprite above this one the player is given a null window, and OnUpdateFrame
    // tries again at each frame.
    if (m_pHostWindow) window = m_pHostWindow->GetWindow();
  }
  player->SetVideoView(window, &view, m_bDirectDraw ? kViewFlagsDirect : kViewFlagsPainted, 0);
}

void MGLSpriteMovie::OnUpdateFrame(MGLMediaPlayerInterface*) {
  // This thread holds the lock the player was given. A lock the sprite took
  // on since then is only tried: its holder may be waiting for the player
  // (to draw a frame), and the frame is then left to the next one.
  if (LockSync(GetSyncLock() == m_pPlayerLock ? -1 : 0) != 0) return;
  // The view is sent again only when the mapped rectangle differs from the stored one, or while no
  // host window has been found.
  const bool moved = !m_pHostWindow || VideoRectangle() != m_rectView;
  if (moved) UpdateVideoView();
  PostUpdateSelf();
  UnlockSync();
}

// Runs on the playback thread without the sprite lock, which is why the flag is atomic. It stays
// set until ResetEndOfDuration or the next start clears it.
void MGLSpriteMovie::OnEndOfStream(MGLMediaPlayerInterface*) { m_bEnded = true; }

// ---- Painting and geometry ----

void MGLSpriteMovie::Paint(MGLPaintContextInterface* context, const Virtual3DParam* parent3D, int32_t eye) {
  // Painting runs on the window's thread: the lock keeps a close on another
  // thread from deleting the player while its frame is drawn.
  SyncLock lock(this);
  if (MGLMediaPlayer* player = GetPlayer(); player && context) {
    MGLPaintParam param;
    MGLAffine matrix;
    if (GetTransformation(&param, &matrix, parent3D, eye)) {
      context->PushTransformation();
      context->AppendTransformation(matrix, param.nTransparency);
      // The target starts at the origin in the video's own size; the transformation pushed above
      // places and scales it.
      const MGLImageRect dst(0, 0, m_sizeVideo.w, m_sizeVideo.h);
      player->DrawVideo(context, &dst, param.nFlags, 0);
      context->PopTransformation();
    }
  }
  // Called with or without a player or a usable transformation, and after the frame, so what the
  // base class paints comes on top of the video.
  MGLSprite::Paint(context, parent3D, eye);
}

bool MGLSpriteMovie::GetRectangle(MGLImageRect* rect) {
  if (GetPlayer()) {
    MGLImageRect mapped(0, 0, m_sizeVideo.w - 1, m_sizeVideo.h - 1);
    if (LocalToGlobalRect(&mapped)) {
      MGLImageRect own;
      if (MGLSprite::GetRectangle(&own)) {
        // Both rectangles carry inclusive right and bottom edges in w and h, so their union is
        // plain minima and maxima: (0, 0, 639, 479) and (600, 400, 799, 599) give (0, 0, 799,
        // 599).
        mapped.x = std::min(mapped.x, own.x);
        mapped.y = std::min(mapped.y, own.y);
        mapped.w = std::max(mapped.w, own.w);
        mapped.h = std::max(mapped.h, own.h);
      }
      if (rect) *rect = mapped;
      return true;
    }
  }
  return MGLSprite::GetRectangle(rect);
}

const char* MGLSpriteMovie::GetScriptBaseName() { return "MovieSprite"; }
const char* MGLSpriteMovie::GetScriptClassName() { return "Quillon4.MovieSprite"; }

// ---- Copying and stream form ----

MGLObject* MGLSpriteMovie::Duplicate() {
  auto* t = new MGLSpriteMovie;
  if (!t) return nullptr;
  CopySpriteTo(t);
  MGLMediaPlayer* source = GetPlayer();
  if (!source) return t;
  MGLAudioPlayerInterface* clone = source->ClonePlayer();
  auto* player = clone ? static_cast<MGLMediaPlayer*>(clone->DynamicCast(&MGLMediaPlayer::m_RuntimeClass)) : nullptr;
  if (!player) {
    // A clone of another class cannot be used here and has no other owner. The copy is then
    // returned without a movie.
    delete clone;
    return t;
  }
  player->SetSyncMutex(t->GetSyncLock());
  {
    SyncLock lock(t);
    t->m_pPlayerLock = t->GetSyncLock();
    t->m_pPlayer = player;
    t->m_bHasPlayer = true;
    t->m_strPath = m_strPath;
    MGLSize size;
    if (player->GetVideoSize(&size) == 0) t->m_sizeVideo = size;
    player->SetNotificationListener(t);
  }
  // The remaining state goes through the copy's own operations, loop and position before playback
  // starts.
  t->SetMovieLoop(m_nLoop != 0, m_nLoopStart, m_nLoopEnd);
  t->SeekMovie(source->GetPosition());
  if (source->IsPlaying()) {
    t->PlayMovie(m_bDirectDraw ? 1 : 0);
    // Asked only inside the playing branch, as in WriteData: a paused movie is one that reports
    // both playing and paused.
    if (source->IsPaused()) player->Pause();
  }
  return t;
}

ZSLResult MGLSpriteMovie::WriteData(SFileInterface* file) {
  if (const ZSLResult r = MGLSprite::WriteData(file)) return r;
  MGLMediaPlayer* player = GetPlayer();
  uint32_t state = 0;
  if (player && player->IsPlaying()) {
    state |= kStatePlaying;
    if (player->IsPaused()) state |= kStatePaused;
  }
  if (m_nLoop) state |= kStateLoop;
  MGLAudioPlayer* audio = AudioPart();
  // The mask is 1 without a player and 3 for a player without an audio part. ReadData sets bits 0
  // and 1 in either case.
  const uint32_t mask = player ? (audio ? audio->GetVolumeLineMask() : 3) : 1;
  float volumes[kVolumeChannels];
  // Filled first, so channels the player leaves alone are stored at 1.0.
  std::fill(volumes, volumes + kVolumeChannels, 1.0f);
  if (player) player->GetVolume(volumes, kVolumeChannels);
  bool ok = file->WriteString(m_strPath) == 0 && WriteBytes(file, state, 4) && WriteBytes(file, mask, 4) &&
            WriteBytes(file, uint64_t(player ? player->GetPosition() : 0), 8);
  for (float v : volumes) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    // The leading ok stops further writes after the first failure. Floats are stored by their bit
    // pattern, so they come back exactly.
    ok = ok && WriteBytes(file, bits, 4);
  }
  ok = ok && WriteBytes(file, uint64_t(m_nLoopStart), 8) && WriteBytes(file, uint64_t(m_nLoopEnd), 8);
  return ok ? 0 : 1;
}

ZSLResult MGLSpriteMovie::ReadData(SFileInterface* file) {
  if (const ZSLResult r = MGLSprite::ReadData(file)) return r;
  // The whole record is read into locals before anything is opened. A movie that cannot be opened
  // therefore still leaves the stream behind the record, and the result is 0.
  MSystem::SString path;
  uint64_t state = 0, mask = 0, position = 0, loopStart = 0, loopEnd = 0;
  float volumes[kVolumeChannels];
  bool ok = file->ReadString(path) == 0 && ReadBytes(file, &state, 4) && ReadBytes(file, &mask, 4) &&
            ReadBytes(file, &position, 8);
  for (float& v : volumes) {
    uint64_t bits = 0;
    ok = ok && ReadBytes(file, &bits, 4);
    const uint32_t word = static_cast<uint32_t>(bits);
    std::memcpy(&v, &word, 4);
  }
  ok = ok && ReadBytes(file, &loopStart, 8) && ReadBytes(file, &loopEnd, 8);
  m_bWasPlaying = m_bWasPaused = false;
  if (!ok) return 1;
  if (!path.IsEmpty() && OpenMovieFile(path.GetTerminatedCopy()) == 0) {
    if (MGLAudioPlayer* audio = AudioPart()) audio->SetVolumeLineMask(static_cast<uint32_t>(mask) | 3);
    // These calls must follow OpenMovieFile: it closes the earlier movie, which sets the loop flag
    // to 0, and it supplies the player they need.
    SetMovieLoop((state & kStateLoop) != 0, int64_t(loopStart), int64_t(loopEnd));
    SetVolume(volumes, kVolumeChannels);
    SeekMovie(int64_t(position));
    // Playback is only noted here; Reset starts it.
    m_bWasPlaying = (state & kStatePlaying) != 0;
    m_bWasPaused = (state & kStatePaused) != 0;
  }
  return 0;
}

ZSLResult MGLSpriteMovie::Reset() {
  if (const ZSLResult r = MGLSprite::Reset()) return r;
  if (!m_bWasPlaying) return 0;
  if (MGLMediaPlayer* player = GetPlayer()) {
    // Playback after loading uses the painted view, so the flag is cleared before UpdateVideoView
    // reads it.
    m_bDirectDraw = false;
    UpdateVideoView();
    m_bEnded = false;
    player->Play(0);
  }
  if (m_bWasPaused)
    if (MGLMediaPlayer* player = GetPlayer()) player->Pause();
  return 0;
}

}  // namespace MirelGL
