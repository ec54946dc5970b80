/*
 * Carries a movie from its file to the view and the sound output. Open or Create hands the file to
 * the movie reader, Play starts Run on a thread, and a round of Run moves to the next frame, waits
 * until that frame is due, then tells the listener and presents it. Decoded sound enters through
 * OutputSound, waits in m_queue and leaves through Deliver, either at once or when the output asks
 * by OnStream. Pause, Stop and SeekPosition end the thread instead of idling it, so Run has to
 * pick up from whatever frame the movie stands on.
 */
#include "common/mirelgl/media/mgl_mzi_media_player.h"

#include <cstdlib>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "platform/clock.h"
#include "system/mgl_abstract_window.h"
#include "system/s_file_interface.h"
#include "system/s_scoped_locks.h"
#include "system/s_system.h"

namespace MirelGL {

using Lock = MSystem::SCriticalSection::AutoLock;

namespace {

// Results of the Wait calls here: 0 when the mutex or event was obtained, 4 when the time ran out.
// LockSyncUnlessStopping treats other values as a failed wait.
constexpr int32_t kWaitTaken = 0;
constexpr int32_t kWaitTimedOut = 4;
// The render context a presentation asks the view window for.
constexpr uint64_t kAnyRenderContext = ~uint64_t{0};

}  // namespace

ZSLRuntimeClass MGLMZIMediaPlayer::m_RuntimeClass = {"MirelGL::MGLMZIMediaPlayer",
                                                     &MGLMediaPlayerInterface::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLMZIMediaPlayer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLMZIMediaPlayer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The object has three base parts with class records of their own, so a question about one of them
// is answered here as well as in DynamicCast; the two must accept the same records.
bool MGLMZIMediaPlayer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || Kolmo::MGLMovieFilePlayer::m_RuntimeClass.IsDerivedFrom(rc) ||
         MSystem::SProcedure::IsProcedureRecord(rc);
}
// Each branch returns the address of the part that belongs to the record, since the parts lie at
// different places in the object. The order matters for a base record shared by several parts: the
// media player part answers first.
ZSLObject* MGLMZIMediaPlayer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<MGLMediaPlayerInterface*>(this);
  if (Kolmo::MGLMovieFilePlayer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<Kolmo::MGLMovieFilePlayer*>(this);
  if (MSystem::SProcedure::IsProcedureRecord(rc)) return MSystem::SProcedure::AsObjectPointer();
  return nullptr;
}

// -- the sound queue --------------------------------------------------------

void MGLMZIMediaPlayer::SoundStreamBuffer::Deliver(MGLSoundPlayerInterface* output) {
  // Works through the queue from the front. If the output takes 1000 bytes of a 4096-byte buffer,
  // the position moves to 1000 and the next call goes on there. A buffer leaves the queue only
  // when read to its end; an empty one is dropped without a write.
  while (GetLength() != 0) {
    MSystem::SByteBuffer* first = (*this)[0];
    uint32_t position = static_cast<uint32_t>(first->GetPosition());
    uint32_t length = first->Bytes::GetLength();
    if (position < length) {
      uint32_t accepted = output->Write(first->GetData() + position, length - position);
      // Keeps the position inside the buffer should the output report more than it was offered.
      if (accepted > length - position) accepted = length - position;
      position += accepted;
      first->Seek(position, 0);
      if (position < length) return;  // the output is full
    }
    RemoveAt(0);
  }
}

int32_t MGLMZIMediaPlayer::SoundStreamBuffer::OnStream(MGLSoundPlayerInterface* player) {
  m_pOwner->LockSync();
  Deliver(player);
  m_pOwner->UnlockSync();
  return 0;
}

uint32_t MGLMZIMediaPlayer::GetQueuedSoundBuffers() {
  LockSync();
  uint32_t n = m_queue.GetLength();
  UnlockSync();
  return n;
}

// -- construction -------------------------------------------------------------

MGLMZIMediaPlayer::MGLMZIMediaPlayer() : m_pSyncMutex(MSystem::g_mutexGlobal) {}

// The thread has to end first, because Run uses the sound, the queue, the locks and the movie
// state that are taken down after it.
MGLMZIMediaPlayer::~MGLMZIMediaPlayer() {
  StopThread();
  Kolmo::MGLMovieFilePlayer::Close();
  {
    Lock global(MSystem::g_csmutexGlobal);
    m_fileRef.ReleaseReference();
  }
  delete m_pStream;
  m_pStream = nullptr;
  m_bStream = false;
  m_stopEvent.Close();
  m_thread.Close();
  m_queue.RemoveAll();
  // m_queue is declared after m_sound and so is destroyed before it; the output must not keep it
  // as its listener.
  m_sound.SetListener(nullptr);
}

// The reference stores the file's SFileOpener part, so the way back to the file goes through that
// same class. Gives null when no file is held.
MSystem::SFileInterface* MGLMZIMediaPlayer::HeldFile() const {
  MSystem::SObject* target = m_fileRef.GetTarget();
  return target ? static_cast<MSystem::SFileInterface*>(static_cast<MSystem::SFileOpener*>(target)) : nullptr;
}

// -- locks and the thread ---------------------------------------------------

void MGLMZIMediaPlayer::LockSync() {
  if (m_pSyncMutex) m_pSyncMutex->Wait(-1);
}

// Pairs with LockSync and with a true result of LockSyncUnlessStopping. With a null sync mutex
// both LockSync and this do nothing.
void MGLMZIMediaPlayer::UnlockSync() {
  if (m_pSyncMutex) m_pSyncMutex->Release();
}

// On true the caller owes an UnlockSync; on false nothing is held. The stop event is looked at
// only after a failed try, so a free mutex gives true even when a stop is already requested. Run
// notices that stop at its timed wait instead.
bool MGLMZIMediaPlayer::LockSyncUnlessStopping() {
  if (!m_pSyncMutex) return m_stopEvent.Wait(0) != kWaitTaken;
  for (;;) {
    int32_t result = m_pSyncMutex->Wait(kSyncTryMs);
    if (result == kWaitTaken) return true;
    if (m_stopEvent.Wait(0) == kWaitTaken) return false;
    if (result != kWaitTimedOut) platform::Sleep(1);  // a failing wait is not a busy loop
  }
}

// The event is made anew so that the signal which ended the previous thread cannot end this one.
// m_bThreadRunning is set only if the thread really began.
void MGLMZIMediaPlayer::StartThread() {
  m_stopEvent.Close();
  m_stopEvent.Create(0);
  m_thread.Close();
  if (m_thread.BeginThread(this) == 0) m_bThreadRunning = true;
}

// m_bThreadRunning also stays set after Run has returned by itself; the wait then ends at once and
// this only tidies up. The caller must not hold m_lock, because just the sync mutex is let go here
// and Run takes m_lock without watching for a stop.
void MGLMZIMediaPlayer::StopThread() {
  if (!m_bThreadRunning) return;
  m_stopEvent.SetSignal();
  // The thread may wait for the sync mutex this caller holds.
  int32_t levels = 0;
  // UnlockAll gives back how many levels this caller held, and Relock restores the same number, so
  // the caller's own unlocks still match.
  if (m_pSyncMutex && !m_thread.IsCurrentThread()) levels = m_pSyncMutex->UnlockAll();
  m_thread.Wait(-1);
  if (levels) m_pSyncMutex->Relock(levels);
  m_stopEvent.Close();
  m_thread.Close();
  m_bThreadRunning = false;
}

// -- opening ------------------------------------------------------------------

int32_t MGLMZIMediaPlayer::Open(const char16_t* path, int64_t, MSystem::SEnvironmentInterface* opener) {
  if (!path) return 1;
  // The new file is opened before the old movie is closed: a path that cannot be opened leaves the
  // current movie as it was.
  MSystem::SFileInterface* file = opener ? opener->OpenFile(path, kOpenFlags) : MSystem::OpenFile(path, kOpenFlags);
  if (!file) return 1;
  Close();
  if (Kolmo::MGLMovieFilePlayer::Open(file, true) != 0) {
    // A failed open does not take over the file, so it is still this method's to delete.
    delete file;
    return 1;
  }
  m_fileRef.SetReference(static_cast<MSystem::SFileOpener*>(file));
  m_nState = stateOpened;
  return 0;
}

// Closes the current movie even when the file is null or cannot be opened. On failure the file
// stays with the caller whatever takeOwnership says; ClonePlayer relies on this when it deletes
// its copy.
int32_t MGLMZIMediaPlayer::Create(MSystem::SFileInterface* file, bool takeOwnership, int64_t) {
  Close();
  if (!file) return 1;
  if (Kolmo::MGLMovieFilePlayer::Open(file, takeOwnership) != 0) return 1;
  m_fileRef.SetReference(static_cast<MSystem::SFileOpener*>(file));
  m_nState = stateOpened;
  return 0;
}

// The clone gets the file, rewound, and the sync mutex. Loop values, volume, view, listener and
// position are not carried over, and without a held file the clone stays closed.
MGLAudioPlayerInterface* MGLMZIMediaPlayer::ClonePlayer() {
  auto* clone = new MGLMZIMediaPlayer;
  if (!clone) return nullptr;
  if (MSystem::SFileInterface* file = HeldFile()) {
    if (MSystem::SFileInterface* copy = file->Duplicate()) {
      copy->Seek(0, 0);
      if (clone->Create(copy, true, 0) != 0) delete copy;
    }
  }
  clone->m_pSyncMutex = m_pSyncMutex;
  return clone;
}

int32_t MGLMZIMediaPlayer::Close() {
  // Relies on the numeric order of the states: playing and paused both lie at or above
  // statePlaying, and Stop brings either down to opened, which the next test then closes.
  if (m_nState >= statePlaying) Stop();
  if (m_nState >= stateOpened) {
    Kolmo::MGLMovieFilePlayer::Close();
    m_nState = stateClosed;
  }
  Lock global(MSystem::g_csmutexGlobal);
  m_fileRef.ReleaseReference();
  return 0;
}

// -- playing ------------------------------------------------------------------

int32_t MGLMZIMediaPlayer::Play(int64_t flags) {
  // Only an opened, stopped movie can be played; a paused one goes on through Restart.
  if (m_nState != stateOpened) return 1;
  m_nPlayFlags = flags;
  m_nState = statePlaying;
  if (!m_bThreadRunning) StartThread();
  return 0;
}

// Ends playing or pause alike. Nothing here rewinds, so a following Play starts at the frame the
// movie stands on.
int32_t MGLMZIMediaPlayer::Stop() {
  if (m_nState < statePlaying) return 1;
  StopThread();
  m_nState = stateOpened;
  return 0;
}

int32_t MGLMZIMediaPlayer::SetLoop(bool loop, int64_t loopStart, int64_t loopEnd) {
  Lock hold(&m_lock);
  m_bLoop = loop;
  m_nLoopStart = loopStart;
  // With a start of 5000, an end of 3000 or 5000 becomes -1, while 5001 is kept. A negative end
  // passes through unchanged.
  m_nLoopEnd = loopEnd >= 0 && loopEnd <= loopStart ? -1 : loopEnd;
  return 0;
}

bool MGLMZIMediaPlayer::GetLoop(int64_t* loopStart, int64_t* loopEnd) {
  Lock hold(&m_lock);
  if (loopStart) *loopStart = m_nLoopStart;
  if (loopEnd) *loopEnd = m_nLoopEnd;
  return m_bLoop;
}

int32_t MGLMZIMediaPlayer::Pause() {
  if (m_nState != statePlaying) return 1;
  StopThread();
  m_nState = statePaused;
  return 0;
}

int32_t MGLMZIMediaPlayer::Restart() {
  if (m_nState != statePaused) return 1;
  m_nState = statePlaying;
  if (!m_bThreadRunning) StartThread();
  return 0;
}

int32_t MGLMZIMediaPlayer::GetVolume(float* volumes, uint32_t channels) { return m_sound.GetVolume(volumes, channels); }
int32_t MGLMZIMediaPlayer::SetVolume(const float* volumes, uint32_t channels) {
  return m_sound.SetVolume(volumes, channels);
}

bool MGLMZIMediaPlayer::IsPlaying() {
  if (m_nState == statePaused) return true;
  // Waiting 0 ms on the thread times out only while it still runs, which tells a playing movie
  // from one that has reached its end.
  return m_nState == statePlaying && m_bThreadRunning && m_thread.Wait(0) == kWaitTimedOut;
}

// A negative time counts as 0. While playing, the thread is ended and begun again around the seek,
// so Run sets its clock from the new frame; this also revives a movie that had run to its end. An
// opened or paused movie only changes its frame.
void MGLMZIMediaPlayer::SeekPosition(int64_t ms) {
  if (m_nState == stateClosed) return;
  uint64_t frame = TimeToFrame(static_cast<uint64_t>(ms < 0 ? 0 : ms));
  bool restart = m_nState == statePlaying;
  if (restart) StopThread();
  LockSync();
  {
    Lock hold(&m_lock);
    SeekFrame(frame);
  }
  UnlockSync();
  if (restart) StartThread();
}

// Serves both GetAudioStream and GetVideoStream, which hand out parts of the same object. The
// player keeps ownership, which is why the two release methods do nothing. A failed attempt leaves
// m_bStream false, so the next call tries again.
MGLMZIMediaInputStream* MGLMZIMediaPlayer::EnsureStream() {
  if (m_bStream) return m_pStream;
  MSystem::SFileInterface* file = HeldFile();
  if (!file) return nullptr;
  MSystem::SFileInterface* copy = file->Duplicate();
  if (!copy) return nullptr;
  auto* stream = new MGLMZIMediaInputStream;
  if (!stream) {
    delete copy;
    return nullptr;
  }
  copy->Seek(0, 0);
  if (stream->Open(copy) != 0) {
    stream->Close();
    delete stream;
    delete copy;
    return nullptr;
  }
  m_pStream = stream;
  m_bStream = true;
  return stream;
}

MGLAudioInputStream* MGLMZIMediaPlayer::GetAudioStream() { return EnsureStream(); }

MGLVideoInputStream* MGLMZIMediaPlayer::GetVideoStream() {
  MGLMZIMediaInputStream* stream = EnsureStream();
  return stream ? static_cast<MGLVideoInputStream*>(stream) : nullptr;
}

// -- video --------------------------------------------------------------------

int32_t MGLMZIMediaPlayer::GetVideoSize(MGLSize* size) {
  Lock hold(&m_lock);
  MGLImageObject* image = GetCurrentImage();
  if (!image || !size) return 1;
  MGLImageInfo info;
  if (image->GetImageInfo(&info) != 0) return 1;
  size->w = info.width;
  size->h = info.height;
  return 0;
}

// A null window turns presentation off, and a null view gives a default rectangle. Run uses the
// rectangle only when it paints directly, with neither viewPostUpdate nor viewUpdateWindow set.
int32_t MGLMZIMediaPlayer::SetVideoView(MGLAbstractWindow* window, const MGLImageRect* view, uint32_t viewFlags,
                                        uint32_t flags2) {
  Lock hold(&m_lock);
  m_pViewWindow = window;
  m_viewRect = view ? *view : MGLImageRect();
  m_nViewFlags = viewFlags;
  m_nViewExtra = flags2;
  return 0;
}

int32_t MGLMZIMediaPlayer::DrawVideo(MGLPaintContextInterface* target, const MGLImageRect* dst, uint32_t drawFlags,
                                     uint32_t drawParam) {
  Lock hold(&m_lock);
  MGLImageObject* image = GetCurrentImage();
  if (!image || !target || !dst) return 1;
  MGLImageInfo info;
  if (image->GetImageInfo(&info) != 0) return 1;
  // The frame's sides as sizes: a bottom-up height counts by its magnitude.
  uint32_t width = static_cast<uint32_t>(std::abs(static_cast<int64_t>(info.width)));
  uint32_t height = static_cast<uint32_t>(std::abs(static_cast<int64_t>(info.height)));
  if (width == 0 || height == 0) return 1;
  // Scales the frame to the target and then moves it: a 640 x 480 frame into 1280 x 720 at (10,
  // 20) gets the factors 2 and 1.5 and the offset (10, 20). The zero test above keeps the
  // divisions valid.
  MGLAffine transform(static_cast<float>(dst->w) / static_cast<float>(width), 0.0f, 0.0f,
                      static_cast<float>(dst->h) / static_cast<float>(height), static_cast<float>(dst->x),
                      static_cast<float>(dst->y));
  MGLPaintParam param;
  param.nFlags = drawFlags;
  param.nTransparency = static_cast<int32_t>(drawParam);
  param.pAffine = &transform;
  return target->DrawImage(param, image, nullptr);
}

MGLMediaPlayerFrameNotification* MGLMZIMediaPlayer::SetNotificationListener(
    MGLMediaPlayerFrameNotification* listener) {
  Lock hold(&m_lock);
  MGLMediaPlayerFrameNotification* before = m_pListener;
  m_pListener = listener;
  return before;
}

// -- movie hooks --------------------------------------------------------------

bool MGLMZIMediaPlayer::OpenSound(uint32_t channels, uint32_t samplesPerSecond, uint32_t bitsPerSample) {
  MGLSoundFormat format{0, samplesPerSecond, channels, bitsPerSample};
  if (m_sound.Open(&format) != 0) return false;
  if (m_sound.PrepareStream(0) != 0) {
    m_sound.Close();
    return false;
  }
  // The queue becomes the listener only once the stream is prepared, so a failed open leaves no
  // listener set by this call.
  m_sound.SetListener(&m_queue);
  return true;
}

void MGLMZIMediaPlayer::CloseSound() {
  // Closed before the mutex is taken, since the output's thread may be inside OnStream waiting for
  // that same mutex.
  m_sound.Close();
  LockSync();
  m_queue.RemoveAll();
  UnlockSync();
}

void MGLMZIMediaPlayer::OutputSound(const void* pcm, uint32_t bytes) {
  LockSync();
  auto* buffer = new MSystem::SByteBuffer;
  if (buffer) {
    buffer->Write(pcm, bytes);
    // Writing leaves the position at the end of the data, and Deliver reads from the position on;
    // without the rewind the buffer would count as used up.
    buffer->Seek(0, 0);
    m_queue.Add(buffer);
    // While m_bSoundDelivery is false the sound just gathers in the queue, though OnStream can
    // still fetch it.
    if (m_bSoundDelivery) m_queue.Deliver(&m_sound);
  }
  UnlockSync();
}

void MGLMZIMediaPlayer::EmptyQueue() {
  Lock hold(&m_lock);
  m_queue.RemoveAll();
}

// The queue is emptied before the output plays, so sound left from an earlier place in the movie
// is not heard. If a stop is requested while the mutex is busy, the output is not started at all.
void MGLMZIMediaPlayer::StartSound() {
  if (!LockSyncUnlessStopping()) return;
  EmptyQueue();
  UnlockSync();
  m_sound.Play(0);
  Kolmo::MGLMovieFilePlayer::StartSound();
}

void MGLMZIMediaPlayer::StopSound() {
  Kolmo::MGLMovieFilePlayer::StopSound();
  m_sound.Stop();
  // When a stop cuts this short the old buffers stay queued; StartSound empties the queue before
  // it plays again.
  if (!LockSyncUnlessStopping()) return;
  EmptyQueue();
  UnlockSync();
}

// -- the playback thread --------------------------------------------------------

int32_t MGLMZIMediaPlayer::Run() {
  StartSound();
  // Sets the clock's zero back by the current frame's time. Starting at a frame due at 2000 ms
  // when the ticks read 10000 gives 8000, so elapsed begins at 2000 instead of 0.
  uint64_t startTime = MSystem::GetMillisecondTicks() - FrameToTime(GetCurrentFrame());
  int64_t skip = 0;
  for (;;) {
    if (!LockSyncUnlessStopping()) break;
    MSystem::SSectionHold lock(m_lock);
    const uint64_t count = GetFrameCount();
    const uint64_t current = GetCurrentFrame();
    bool end = false;
    // A step moves skip + 1 frames on. With 100 frames, current 97 and skip 3, the step would
    // reach 101, so skip becomes 1 and the step ends on frame 99. When frame 99 is already
    // current, skip becomes -1 and no step is made.
    if (current + static_cast<uint64_t>(skip) + 1 >= count) {
      end = true;
      skip = static_cast<int64_t>(count) - static_cast<int64_t>(current) - 2;  // lands on the last frame
    }
    bool proceed;
    if (!m_bLoop)
      proceed = true;
    else if (m_nLoopEnd < 0)
      proceed = !end;
    else
      proceed = !end && current + static_cast<uint64_t>(skip) + 1 < TimeToFrame(static_cast<uint64_t>(m_nLoopEnd));
    if (proceed) {
      // A skip of -1 means the last frame is already current, and the cast would turn it into a
      // huge count.
      if (skip >= 0) AdvanceFrames(static_cast<uint64_t>(skip));
      if (end) {
        // The listener is called on this thread with both the sync mutex and the player lock held.
        if (m_pListener) m_pListener->OnEndOfStream(this);
        lock.Unlock();
        UnlockSync();
        break;
      }
    } else {
      if (m_pListener) m_pListener->OnEndOfStream(this);
      // The sound output is stopped and started without the locks: stopping
      // waits for its refill thread, which may be waiting for the sync
      // mutex, and starting it lets go of the global mutex for a moment.
      lock.Unlock();
      UnlockSync();
      StopSound();
      if (!LockSyncUnlessStopping()) break;
      {
        Lock hold(&m_lock);
        if (m_nLoopStart > 0)
          SeekFrame(TimeToFrame(static_cast<uint64_t>(m_nLoopStart)));
        else
          ResetToFirstFrame();
      }
      UnlockSync();
      StartSound();
      // The jump changed the current frame, so the clock's zero is worked out again; otherwise
      // elapsed would still count from before the loop.
      startTime = MSystem::GetMillisecondTicks() - FrameToTime(GetCurrentFrame());
      if (!LockSyncUnlessStopping()) break;
      // Taken back after the sync mutex to keep the lock order; the code below expects both to be
      // held, as on the path without a jump.
      lock.Relock();
    }

    const uint64_t now = MSystem::GetMillisecondTicks();
    const uint64_t elapsed = now - startTime;
    const uint64_t shown = GetCurrentFrame();
    const uint64_t frameTime = FrameToTime(shown);
    const uint64_t total = GetTotalTime();
    // The frame that should be showing by now: with 100 frames in 4000 ms, 1000 ms elapsed gives
    // 25. A total time of 0 gives 0, which means no skipping.
    const uint64_t target = total ? elapsed * count / total : 0;
    skip = 0;
    if (target > shown) {
      int64_t pending = GetPendingBidirectional() < 0 ? 0 : GetPendingBidirectional();
      // Never passes over more than the pending bidirectional frames. With target 25 and shown 20,
      // 8 pending gives skip 4, and the next step lands on 25; 2 pending gives skip 2, and the
      // rest is left to later rounds.
      skip = static_cast<int64_t>(target - shown) < pending ? static_cast<int64_t>(target - shown) - 1 : pending;
    }
    const bool notify = m_pListener != nullptr;
    const bool present = m_pViewWindow != nullptr;
    const uint32_t viewFlags = m_nViewFlags;
    lock.Unlock();
    UnlockSync();

    // The frame was decoded ahead and is held until 1 ms before it is due: due at 200 with 180
    // elapsed waits 19. A late frame still waits 1 ms, so the stop event is looked at in each
    // round that gets this far.
    uint64_t wait = 1;
    if (frameTime > elapsed) {
      wait = frameTime - elapsed;
      if (wait > 1) wait -= 1;
    }
    if (m_stopEvent.Wait(static_cast<int64_t>(wait)) == kWaitTaken) break;

    if (notify) {
      if (!LockSyncUnlessStopping()) break;
      {
        // Under the player lock: a listener removed by SetNotificationListener
        // is never called afterwards.
        Lock hold(&m_lock);
        if (m_pListener) m_pListener->OnUpdateFrame(this);
      }
      UnlockSync();
    }

    if (!present) continue;
    if (viewFlags & (viewPostUpdate | viewUpdateWindow)) {
      if (viewFlags & viewPostUpdate) {
        if (!LockSyncUnlessStopping()) break;
        {
          Lock hold(&m_lock);
          if (m_pViewWindow) m_pViewWindow->PostUpdate(nullptr);
        }
        UnlockSync();
      }
      // Without the locks: the window's paint handler calls DrawVideo.
      if (viewFlags & viewUpdateWindow) {
        MGLAbstractWindow* window;
        {
          Lock hold(&m_lock);
          window = m_pViewWindow;
        }
        if (window) window->UpdateWindow(nullptr);
      }
    } else {
      if (!LockSyncUnlessStopping()) break;
      {
        // The view is read again under the lock: a window taken away by
        // SetVideoView is not painted afterwards.
        Lock hold(&m_lock);
        MGLAbstractWindow* window = m_pViewWindow;
        // The flags are read again too: if SetVideoView has meanwhile asked for posted or
        // immediate updates, nothing is painted directly in this round.
        if (window && !(m_nViewFlags & (viewPostUpdate | viewUpdateWindow))) {
          if (S3DRenderContext* context = window->GetRenderContext(kAnyRenderContext)) {
            // DrawVideo takes the player lock a second time, which the recursive lock allows. Its
            // result is not used, so the context is released whether or not the frame could be
            // drawn.
            DrawVideo(context, &m_viewRect, 0, 0);
            window->ReleaseRenderContext(context);
          }
        }
      }
      UnlockSync();
    }
  }
  // Every way out of the loop comes through here, with both locks already released.
  StopSound();
  return 0;
}

}  // namespace MirelGL
