/*
 * Adds a picture to the sound player. Normally the sound graph is the clock and a second player,
 * an MGLDSRenderMediaPlayer, draws frames timed to it; when the sound graph cannot open the file,
 * that second player runs the whole movie (m_bSilent). Control calls change the sound first, then
 * SyncPicture moves the picture to the state that the flags and the view window ask for, while
 * silent mode drives the picture directly. Opening, starting and placing go to the UI thread
 * through RunOnUiThread once a view window is set. m_csPicture guards the picture and its state,
 * and the picture must be closed before the sound graph it reads.
 */
#include "common/mirelgl/media/mgl_dshow_media_player.h"

#include "common/mirelgl/media/mgl_ds_render_filter.h"
#include "common/mirelgl/media/mgl_ds_render_media_player.h"
#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "system/mgl_abstract_window.h"
#include "system/s_file.h"
#include "system/s_file_interface.h"
#include "system/s_system.h"

namespace MirelGL {

ZSLRuntimeClass MGLDirectShowMediaPlayer::m_RuntimeClass = {"MirelGL::MGLDirectShowMediaPlayer",
                                                            &MGLMediaPlayerInterface::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLDirectShowMediaPlayer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLDirectShowMediaPlayer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The runtime record covers the media interface chain only, so the audio player and SProcedure are
// matched on their own. DynamicCast tests in the same order, so an ancestor shared with the audio
// player is reached through the media interface.
bool MGLDirectShowMediaPlayer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &MGLDirectShowAudioPlayer::m_RuntimeClass ||
         MSystem::SProcedure::IsProcedureRecord(rc);
}
ZSLObject* MGLDirectShowMediaPlayer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<MGLMediaPlayerInterface*>(this);
  if (rc == &MGLDirectShowAudioPlayer::m_RuntimeClass) return static_cast<MGLDirectShowAudioPlayer*>(this);
  return MSystem::SProcedure::IsProcedureRecord(rc) ? MSystem::SProcedure::AsObjectPointer() : nullptr;
}

int32_t MGLDirectShowMediaPlayer::UISyncProcedure::Run() {
  int32_t expected = statePending;
  // The state leaves pending once only, to running or to abandoned. The exchange lets just one of
  // the UI thread and the waiting poster win, so a poster that gave up knows the member will not
  // run later.
  if (!m_nState.compare_exchange_strong(expected, stateRunning)) return 1;  // given up
  auto* target = reinterpret_cast<MGLDirectShowMediaPlayer*>(reinterpret_cast<char*>(m_pTarget) + m_nAdjustment);
  m_nResult = (target->*m_pfnMember)();
  m_nState = stateDone;
  return m_nResult;
}

void MGLDirectShowMediaPlayer::UISyncProcedure::EndProcedure() {
  // Ended unrun (its window went first): the poster sees a failure.
  if (Abandon()) m_nResult = 1;
  // The result must be final before the signal, as the poster reads it as soon as its wait ends.
  // The hold goes last because letting go may delete this object.
  m_evComplete.SetSignal();
  ReleaseHold();
}

// True only when the member has not started and now never will.
bool MGLDirectShowMediaPlayer::UISyncProcedure::Abandon() {
  int32_t expected = statePending;
  return m_nState.compare_exchange_strong(expected, stateAbandoned);
}

// The poster and the UI side each let go once and the later one deletes the object, so neither may
// touch it after its own release.
void MGLDirectShowMediaPlayer::UISyncProcedure::ReleaseHold() {
  if (--m_nHolds == 0) delete this;
}

// If the mutex cannot be made, no picture is ever created, since the picture would have to lock
// it: sound still plays, but a movie without sound does not open.
MGLDirectShowMediaPlayer::MGLDirectShowMediaPlayer() { m_bPictureMutex = m_mutexPicture.Create() == 0; }

MGLDirectShowMediaPlayer::~MGLDirectShowMediaPlayer() {
  // The picture goes first, while the sound graph it reads is still there.
  ClosePicture();
  m_bHasVideo = false;
  MGLDirectShowAudioPlayer::Close();
  delete m_pAVIReader;
  m_pAVIReader = nullptr;
}

// Runs a member on the window's UI thread and waits for its result; without a window it runs
// directly on the caller's thread. Returns 1 when the member was never run. The caller must not
// hold m_csPicture, which PlaceVideoWindow takes on the other thread.
int32_t MGLDirectShowMediaPlayer::RunOnUiThread(UISyncProcedure::Member member) {
  MGLAbstractWindow* window = m_pViewWindow;
  if (!window) return (this->*member)();
  auto* procedure = new UISyncProcedure(this, member, syncMutex);
  if (procedure->m_evComplete.Create(0) != 0) {
    delete procedure;
    return 1;
  }
  if (window->PostUIThread(procedure) != 0) {
    // Refused: never run, so never let go by the UI thread.
    if (procedure->Abandon()) {
      // Deleted outright, not by ReleaseHold: the UI side will never give up its hold, so the
      // count would not reach zero.
      delete procedure;
      return 1;
    }
  }
  // The UI procedure may take the sync mutex: give up every level held here
  // for the wait, then take the same number back.
  MSystem::SSharableMutex* mutex = procedure->m_pSyncMutex;
  int32_t levels = mutex ? mutex->UnlockAllShared() : 0;
  // The poll step: Close on the UI thread waits for it to end while this
  // procedure waits for that thread.
  const bool poll = monitorThread && monitorThread->IsCurrentThread();
  int32_t result = 1;
  for (;;) {
    if (procedure->m_evComplete.Wait(poll ? kUiWaitSliceMs : -1) == 0) {
      result = procedure->m_nResult;
      break;
    }
    // The monitor thread waits in slices so that it can see a stop request. If the UI thread has
    // already begun the member, Abandon fails and the wait goes on to its end; otherwise the
    // result stays 1 and the UI side frees the procedure later.
    if (poll && monitorStop.Wait(0) == 0 && procedure->Abandon()) break;
  }
  // Uses the mutex noted before the wait, so a SetSyncMutex in between cannot make it lock a
  // different one.
  if (levels > 0) mutex->Relock(levels);
  procedure->ReleaseHold();
  return result;
}

int32_t MGLDirectShowMediaPlayer::DoOpen() {
  MSystem::SString copy = m_strMediaPath;
  // The audio player's Open calls the virtual Close, which drops the former picture and its size
  // as well. The picture is therefore opened only afterwards, when graph and path are also set. A
  // sound without a picture still counts as opened.
  int32_t status = MGLDirectShowAudioPlayer::Open(copy.GetString(), 0, m_pOpener);
  if (status != 0) status = OpenSilent();
  else OpenPicture();
  if (status != 0) return status;
  // Opened with no auto-show: hidden until placed.
  m_videoWindow = VideoWindow{};
  return 0;
}

// No picture stream (or one the sink refuses) means no video window.
void MGLDirectShowMediaPlayer::OpenPicture() {
  if (!m_bPictureMutex) return;
  auto* picture = new MGLDSRenderMediaPlayer;
  picture->SetTimeSource(m_pPictureTime);
  // With a mutex of its own, the picture can present frames while someone holds the player's sync
  // mutex.
  picture->SetSyncMutex(&m_mutexPicture);
  picture->SetShowCuedFrame(true);
  MGLSize size;
  // Takes path, the real path found by the audio player, because m_strMediaPath may be a name that
  // only the opener understands.
  if (!graph || picture->OpenPicture(path.GetString(), graph) != 0 || picture->GetVideoSize(&size) != 0 ||
      size.w <= 0 || size.h <= 0) {
    delete picture;
    return;
  }
  MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
  // Published only once it is fully open and has a size, so other threads see either no picture or
  // a usable one.
  m_pPicture = picture;
  m_ePicture = pictureStopped;
  m_nVideoWidth = size.w;
  m_nVideoHeight = size.h;
  m_bHasVideo = true;
}

// No sound graph: the whole movie through the render player, which must
// find a picture in it.
int32_t MGLDirectShowMediaPlayer::OpenSilent() {
  if (!m_bPictureMutex) return 1;
  auto* picture = new MGLDSRenderMediaPlayer;
  picture->SetTimeSource(m_pPictureTime);
  picture->SetSyncMutex(&m_mutexPicture);
  picture->SetShowCuedFrame(true);
  MGLSize size;
  if (picture->Open(m_strMediaPath.GetString(), 0, m_pOpener) != 0 || !picture->GetRenderer() ||
      !picture->GetRenderer()->IsConnected() || picture->GetVideoSize(&size) != 0 || size.w <= 0 || size.h <= 0) {
    delete picture;
    return 1;
  }
  // SetLoop reaches the picture only when a silent one exists, so a loop set before opening has to
  // be handed over here.
  picture->SetLoop(looping, loopStart, loopEnd);
  MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
  m_pPicture = picture;
  m_ePicture = pictureStopped;
  m_nVideoWidth = size.w;
  m_nVideoHeight = size.h;
  m_bHasVideo = true;
  m_bSilent = true;
  // A new picture counts its ends from zero, and PollSilentEnd compares against this.
  m_nEndsSeen = 0;
  return 0;
}

int32_t MGLDirectShowMediaPlayer::PlaySilent() {
  {
    MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
    if (!m_pPicture) return 1;
    // Noted before Play, so ends of earlier runs are not reported again and one that comes right
    // after the start is not missed.
    m_nEndsSeen = m_pPicture->GetStreamEnds();
    if (m_pPicture->Play(0) != 0) return 1;
    m_ePicture = pictureRunning;
  }
  playing = true;
  paused = false;
  if (looping) StartMonitor();
  return 0;
}

int32_t MGLDirectShowMediaPlayer::StopSilent() {
  MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
  if (!m_pPicture) return 1;
  // The join happens with m_csPicture held, so nothing the decode thread calls may take that lock.
  m_pPicture->Stop();  // joins the decode thread
  m_ePicture = pictureStopped;
  playing = false;
  return 0;
}

bool MGLDirectShowMediaPlayer::PollSilentEnd() {
  uint32_t ends;
  {
    MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
    if (!m_pPicture) return true;
    ends = m_pPicture->GetStreamEnds();
  }
  // Any change of the count is one report: if it goes from 2 to 4 between two polls, the listener
  // is called once.
  if (ends == m_nEndsSeen.exchange(ends)) return false;
  // The picture has looped by itself, or ended.
  {
    SyncLock hold(syncMutex);
    // m_csPicture is already released here, so the listener can call back into the player without
    // holding it.
    if (m_pListener) m_pListener->OnEndOfStream(this);
  }
  if (looping) return false;
  StopSilent();
  return true;
}

// Before the sound graph goes: the picture reads it as its clock.
void MGLDirectShowMediaPlayer::ClosePicture() {
  MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
  delete m_pPicture;  // joins its decode thread
  m_pPicture = nullptr;
  m_ePicture = pictureStopped;
  // Later calls go to the sound player again.
  m_bSilent = false;
}

void MGLDirectShowMediaPlayer::SyncPicture() {
  MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
  if (!m_pPicture || m_bSilent) return;
  PictureState want = pictureStopped;
  // Without a view window the picture stays stopped even while the sound plays, so nothing is
  // decoded unseen. With one it runs, or is paused if the paused flag is set.
  if (playing && m_pViewWindow.load()) want = paused ? picturePaused : pictureRunning;
  const PictureState now = m_ePicture;
  if (want == now) return;
  if (want == pictureStopped) {
    m_pPicture->Stop();
  } else {
    // Only a start from stopped needs a seek, to join the sound where it is now: 12.5 seconds
    // becomes 12500. Between paused and running the picture keeps its place.
    if (now == pictureStopped) {
      // The sound graph lives while the picture does; its position has a
      // lock of its own.
      double seconds = 0;
      if (graph && graph->GetCurrentPosition(&seconds) == 0 && seconds > 0)
        m_pPicture->SeekPosition(static_cast<int64_t>(seconds * 1000.0));
      else m_pPicture->SeekPosition(0);
    }
    if (want == pictureRunning) m_pPicture->Play(0);
    else m_pPicture->Pause();
  }
  m_ePicture = want;
}

void MGLDirectShowMediaPlayer::SeekPicture(int64_t ms) {
  MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
  if (!m_pPicture) return;
  // A silent picture is moved even when stopped, since no sound position exists to be picked up
  // later. With sound but no window, a stopped picture needs no seek here: SyncPicture moves it
  // when it starts.
  if (m_bSilent || m_ePicture != pictureStopped) {
    m_pPicture->SeekPosition(ms < 0 ? 0 : ms);
  } else if (m_pViewWindow.load()) {
    // Stopped with sound: the picture is cued paused at the new place, so
    // its frame shows there as after a seek while paused; play runs on from
    // it and a stop stops it.
    m_pPicture->SeekPosition(ms < 0 ? 0 : ms);
    // If the pause fails the state stays stopped, so the next start seeks to the sound's position
    // again.
    if (m_pPicture->Pause() == 0) m_ePicture = picturePaused;
  }
}

int32_t MGLDirectShowMediaPlayer::Open(const char16_t* file, int64_t, MSystem::SEnvironmentInterface* opener) {
  Close();
  // Members run by RunOnUiThread take no arguments, so the path and the opener travel in fields,
  // as Play's flags do in m_nPlayFlags.
  m_strMediaPath = file ? file : u"";
  m_pOpener = opener;
  if (!file) return 1;
  if (!m_pViewWindow) return DoOpen();
  return RunOnUiThread(&MGLDirectShowMediaPlayer::DoOpen);
}

int32_t MGLDirectShowMediaPlayer::Create(MSystem::SFileInterface* file, bool takeOwnership, int64_t flags) {
  if (!file || !file->IsKindOf(&MSystem::SFile::m_RuntimeClass)) return 1;
  MSystem::SString name = static_cast<MSystem::SFile*>(file)->GetFileName();
  int32_t status = Open(name.GetString(), flags, nullptr);
  if (status == 0 && takeOwnership) delete file;
  return status;
}

MGLAudioPlayerInterface* MGLDirectShowMediaPlayer::ClonePlayer() {
  auto* clone = new MGLDirectShowMediaPlayer;
  // Set before Open, which hands the time source to the new picture. View, loop and listener are
  // not carried over.
  clone->m_pPictureTime = m_pPictureTime;
  if (!m_strMediaPath.IsEmpty()) clone->Open(m_strMediaPath.GetString(), 0, nullptr);
  clone->syncMutex = syncMutex;
  return static_cast<MGLMediaPlayerInterface*>(clone);
}

// m_strMediaPath is kept on purpose: DoOpen passes through here by way of the audio player's Open,
// and OpenSilent needs the path afterwards.
int32_t MGLDirectShowMediaPlayer::Close() {
  ClosePicture();
  m_bHasVideo = false;
  m_nVideoWidth = m_nVideoHeight = 0;
  return MGLDirectShowAudioPlayer::Close();
}

int32_t MGLDirectShowMediaPlayer::StartPlayOnUiThread() {
  // Placed before the start, so the first frame already has its window and rectangle.
  PlaceVideoWindow();
  int32_t status = m_bSilent ? PlaySilent() : MGLDirectShowAudioPlayer::Play(m_nPlayFlags);
  // The audio player starts the monitor only for loops; a movie needs it in any case, to place the
  // window again and to call the listener.
  if (status == 0 && !monitorRunning) StartMonitor();
  return status;
}

int32_t MGLDirectShowMediaPlayer::Play(int64_t flags) {
  int32_t status;
  if (!m_pViewWindow.load()) {
    status = m_bSilent ? PlaySilent() : MGLDirectShowAudioPlayer::Play(flags);
  } else {
    m_nPlayFlags = flags;
    status = RunOnUiThread(&MGLDirectShowMediaPlayer::StartPlayOnUiThread);
  }
  // Does nothing for a silent movie, whose picture PlaySilent has already started.
  SyncPicture();
  return status;
}

// The operations below change the sound first; the picture follows it.
int32_t MGLDirectShowMediaPlayer::Stop() {
  if (m_bSilent) return StopSilent();
  // The audio player's poll step and its IsPlaying end a run through this virtual Stop, so the
  // picture is stopped along with the sound there too.
  const int32_t status = MGLDirectShowAudioPlayer::Stop();
  SyncPicture();
  return status;
}
int32_t MGLDirectShowMediaPlayer::SetLoop(bool loop, int64_t start, int64_t end) {
  {
    // A silent picture loops by itself.
    MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
    if (m_bSilent && m_pPicture) m_pPicture->SetLoop(loop, start, end);
  }
  // Needed in silent mode as well: it stores the loop values that the monitor and IsPlaying read,
  // and starts the monitor if the movie is playing.
  return MGLDirectShowAudioPlayer::SetLoop(loop, start, end);
}
int32_t MGLDirectShowMediaPlayer::Pause() {
  if (m_bSilent) {
    MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
    if (!m_pPicture) return 1;
    // A stopped silent picture stays stopped and only the flag changes; Restart likewise wakes
    // only a paused one.
    if (m_ePicture != pictureStopped) {
      m_pPicture->Pause();
      m_ePicture = picturePaused;
    }
    paused = true;
    return 0;
  }
  const int32_t status = MGLDirectShowAudioPlayer::Pause();
  SyncPicture();
  return status;
}
int32_t MGLDirectShowMediaPlayer::Restart() {
  if (m_bSilent) {
    MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
    if (!m_pPicture) return 1;
    if (m_ePicture == picturePaused) {
      if (m_pPicture->Restart() != 0) return 1;
      m_ePicture = pictureRunning;
    }
    paused = false;
    return 0;
  }
  const int32_t status = MGLDirectShowAudioPlayer::Restart();
  SyncPicture();
  return status;
}
int32_t MGLDirectShowMediaPlayer::GetVolume(float* volumes, uint32_t channels) {
  return MGLDirectShowAudioPlayer::GetVolume(volumes, channels);
}
int32_t MGLDirectShowMediaPlayer::SetVolume(const float* volumes, uint32_t channels) {
  return MGLDirectShowAudioPlayer::SetVolume(volumes, channels);
}
bool MGLDirectShowMediaPlayer::IsPlaying() {
  if (!m_bSilent) return MGLDirectShowAudioPlayer::IsPlaying();
  bool ended;
  {
    MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
    // The picture stops by itself at the end of a run without a loop. This player's own flag
    // catches up here, or in the monitor's poll.
    ended = playing && !looping && m_pPicture && !m_pPicture->IsPlaying();
  }
  if (ended) StopSilent();
  return playing;
}
int64_t MGLDirectShowMediaPlayer::GetTotalLength() {
  if (m_bSilent) {
    MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
    return m_pPicture ? m_pPicture->GetTotalLength() : 0;
  }
  return MGLDirectShowAudioPlayer::GetTotalLength();
}
int64_t MGLDirectShowMediaPlayer::GetPosition() {
  if (m_bSilent) {
    MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
    return m_pPicture ? m_pPicture->GetPosition() : 0;
  }
  return MGLDirectShowAudioPlayer::GetPosition();
}
void MGLDirectShowMediaPlayer::SeekPosition(int64_t ms) {
  // The sound moves first, because the picture's frames are timed to it. A silent movie has only
  // the picture to move.
  if (!m_bSilent) MGLDirectShowAudioPlayer::SeekPosition(ms);
  SeekPicture(ms);
}

// The audio and video streams are two faces of this one reader. The player owns it and frees it in
// the destructor, so callers must not keep a stream beyond the player.
MGLWindowsAVIReader* MGLDirectShowMediaPlayer::EnsureAVIReader() {
  return OpenAVIReaderOnce(&m_pAVIReader, &m_bAVIReaderMade, m_strMediaPath);
}

MGLAudioInputStream* MGLDirectShowMediaPlayer::GetAudioStream() {
  MGLWindowsAVIReader* reader = EnsureAVIReader();
  return reader ? static_cast<MGLAudioInputStream*>(reader) : nullptr;
}

MGLVideoInputStream* MGLDirectShowMediaPlayer::GetVideoStream() {
  MGLWindowsAVIReader* reader = EnsureAVIReader();
  return reader ? static_cast<MGLVideoInputStream*>(reader) : nullptr;
}

int32_t MGLDirectShowMediaPlayer::GetVideoSize(MGLSize* size) {
  if (!m_bHasVideo || !size) return 1;
  size->w = m_nVideoWidth;
  size->h = m_nVideoHeight;
  return 0;
}

int32_t MGLDirectShowMediaPlayer::SetVideoView(MGLAbstractWindow* window, const MGLImageRect* view, uint32_t,
                                               uint32_t) {
  MGLAbstractWindow* before;
  {
    SyncLock hold(syncMutex);
    before = m_pViewWindow.exchange(window);
    // A null view keeps the former rectangle, so the window can be changed alone.
    if (view) {
      m_nViewX = view->x;
      m_nViewY = view->y;
      m_nViewWidth = view->w;
      m_nViewHeight = view->h;
    }
  }
  // The window is remembered even without a picture, so that a later Open runs on its UI thread
  // and Play places the video there.
  if (!m_bHasVideo) return 0;
  if (window != before) {
    // The old window is never drawn into again, even when the new one
    // cannot be placed.
    MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
    if (m_pPicture) m_pPicture->SetVideoView(nullptr, nullptr, 0, 0);
  }
  if (!window) {
    {
      // Hidden: nothing is drawn once this returns, and nothing decoded.
      MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
      m_videoWindow.visible = false;
      if (m_pPicture) m_pPicture->SetVideoView(nullptr, nullptr, 0, 0);
    }
    SyncPicture();
    return 0;
  }
  const int32_t status = RunOnUiThread(&MGLDirectShowMediaPlayer::PlaceVideoWindow) == 0 ? 0 : 1;
  // If the sound was already playing without a window, the picture starts now, at the sound's
  // present position.
  SyncPicture();
  return status;
}

// Draws nothing into the target: it moves the video window to dst, or places it again at the last
// rectangle when dst is null.
int32_t MGLDirectShowMediaPlayer::DrawVideo(MGLPaintContextInterface*, const MGLImageRect* dst, uint32_t, uint32_t) {
  if (!m_bHasVideo || !m_pViewWindow.load()) return 1;
  if (dst) {
    m_nViewX = dst->x;
    m_nViewY = dst->y;
    m_nViewWidth = dst->w;
    m_nViewHeight = dst->h;
  }
  return RunOnUiThread(&MGLDirectShowMediaPlayer::PlaceVideoWindow) == 0 ? 0 : 1;
}

int32_t MGLDirectShowMediaPlayer::PlaceVideoWindow() {
  MGLAbstractWindow* window = m_pViewWindow;
  if (!window) return 0;
  VideoWindow& v = m_videoWindow;
  v.owner = v.messageDrain = window->GetWindowHandle();
  v.style = kVideoWindowStyle;
  MGLSize display;
  MGLImageRect render;
  MGLImageRect shown;
  bool known = window->GetDisplaySize(&display) == 0 && window->GetInternalDisplayPosition(&render, &shown) == 0;
  // When the display fills the shown area exactly, or the window cannot tell, the view rectangle
  // is used unscaled. A display with a zero side would mean a division by zero, so the last placed
  // rectangle is kept.
  if (!known || (shown.x == 0 && shown.y == 0 && shown.w == display.w && shown.h == display.h)) {
    v.x = m_nViewX;
    v.y = m_nViewY;
    v.width = m_nViewWidth;
    v.height = m_nViewHeight;
  } else if (display.w != 0 && display.h != 0) {
    // 32-bit arithmetic, multiply then divide, as the window system takes it.
    v.x = shown.x + static_cast<int32_t>(static_cast<uint32_t>(m_nViewX) * static_cast<uint32_t>(shown.w)) / display.w;
    // With a display 480 high shown 960 high from y 60, a view y of 20 gives 60 + 20 * 960 / 480 =
    // 100. The product is made unsigned so that overflow wraps, then turned back to signed before
    // the division, so a view y of -10 still gives 60 - 20 = 40.
    v.y = shown.y + static_cast<int32_t>(static_cast<uint32_t>(m_nViewY) * static_cast<uint32_t>(shown.h)) / display.h;
    v.width = static_cast<int32_t>(static_cast<uint32_t>(m_nViewWidth) * static_cast<uint32_t>(shown.w)) / display.w;
    v.height =
        static_cast<int32_t>(static_cast<uint32_t>(m_nViewHeight) * static_cast<uint32_t>(shown.h)) / display.h;
  }
  v.visible = true;
  v.state = kShowState;
  ++v.placements;
  // The picture follows the video window. It draws into the window's render
  // context, which holds the display: the view rectangle there is the placed
  // rectangle in the client area. A picture not running shows its last
  // frame at the new place at once.
  MSystem::SCriticalSection::AutoLock hold(&m_csPicture);
  if (m_pPicture) {
    const MGLImageRect view(m_nViewX, m_nViewY, m_nViewWidth, m_nViewHeight);
    m_pPicture->SetVideoView(window, &view, 0, 0);
    // A running picture presents its next frame by itself, and before the first frame there is
    // nothing to show.
    MGLDSRenderMediaPlayer::Filter* sink = m_pPicture->GetRenderer();
    if (m_ePicture != pictureRunning && sink && sink->HoldsFrame()) m_pPicture->PresentFrame();
  }
  return 0;
}

MGLMediaPlayerFrameNotification* MGLDirectShowMediaPlayer::SetNotificationListener(
    MGLMediaPlayerFrameNotification* listener) {
  // The monitor calls the listener under this same mutex, so with a mutex set the old listener is
  // not being called by the monitor once this returns to a caller on another thread.
  SyncLock hold(syncMutex);
  MGLMediaPlayerFrameNotification* previous = m_pListener;
  m_pListener = listener;
  return previous;
}

bool MGLDirectShowMediaPlayer::OnMonitor() {
  int64_t now = static_cast<int64_t>(MSystem::GetMillisecondTicks());
  // Repeated at intervals so that the video follows a window that was moved or resized. It is done
  // before the sync mutex is taken, as the UI thread may need that mutex.
  if (now - m_nLastPlacement >= kPlacementPeriodMs && m_bHasVideo && m_pViewWindow) {
    RunOnUiThread(&MGLDirectShowMediaPlayer::PlaceVideoWindow);
    m_nLastPlacement = now;
  }
  {
    SyncLock hold(syncMutex);
    // Called on each poll, about every 33 ms, whether or not a new frame was shown.
    if (m_pListener) m_pListener->OnUpdateFrame(this);
  }
  if (m_bSilent) return PollSilentEnd();
  // At a loop this calls OnLoopEnd below, which only notes the target, because the sync mutex is
  // held there; the picture is moved after the call returns.
  const bool end = MGLDirectShowAudioPlayer::OnMonitor();
  // The sound went back to the loop start: the picture follows, outside the
  // sync mutex.
  if (m_bLooped.exchange(false)) SeekPicture(m_nLoopTarget);
  return end;
}

// Called by the audio player's poll step under the sync mutex.
void MGLDirectShowMediaPlayer::OnLoopEnd() {
  if (m_pListener) m_pListener->OnEndOfStream(this);
  // Read after the listener has run, since it may have switched the loop off. The audio player's
  // poll step reads the flag after this hook for its own decision too.
  if (looping) {
    m_nLoopTarget = loopStart < 0 ? 0 : loopStart;
    m_bLooped = true;
  }
}

int32_t MGLDirectShowMediaPlayer::Run() {
  // Play has just placed the window, so the first repeat comes a full period later.
  m_nLastPlacement = static_cast<int64_t>(MSystem::GetMillisecondTicks());
  return MGLDirectShowAudioPlayer::Run();
}

}  // namespace MirelGL
