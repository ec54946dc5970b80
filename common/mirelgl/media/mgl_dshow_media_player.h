// MirelGL::MGLDirectShowMediaPlayer: the DirectShow audio player with the
// video operations of the media player interface. The movie's picture goes
// to a video window placed over an engine window (the view window); every
// open and placement runs on that window's UI thread (RunOnUiThread), the
// caller giving up the sync mutex while it waits.
//
// There is no system video renderer here: the video window is a record of
// where the picture is placed and whether it is shown, and the picture is
// the render player's decode path opened on the movie's picture alone
// (MGLDSRenderMediaPlayer::OpenPicture). Its frames are timed to the sound
// this player plays and drawn into the view window's render context at the
// view rectangle (display coordinates, which the window's producer shows at
// the placed rectangle of the client area), only while the video window is
// shown. The picture decodes while the sound plays and a view window is
// set, holds its last frame while paused (a seek then shows the frame it
// moved to) and stops with the sound.
//
// A movie without sound plays on its picture alone: the render player
// opened on the whole file, its stop-watch the clock. Play, Pause, Restart,
// Stop, seeking, positions, the length, looping and the end-of-stream
// notification then go to the picture, which decodes while playing whether
// or not a view window is set (it is the clock), drawing only while one is.
//
// Locks: m_csPicture guards the picture object and its state. Its holder
// never waits for a window's UI thread, nor without limit for the sync
// mutex or the window lock: it may join the picture's decode thread, which
// gives a frame up when the window lock is not had within 100 ms or a stop
// begins, and otherwise waits only for the platform UI thread that
// presents. So it can be taken with the sync mutex held or on a window's
// UI thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/media/mgl_dshow_audio_player.h"
#include "common/mirelgl/media/mgl_media_player_interface.h"
#include "system/s_critical_section.h"
#include "system/s_synchronism.h"

namespace MirelGL {

class MGLDSRenderMediaPlayer;
class MGLMediaTimeSource;
class MGLWindowsAVIReader;

class MGLDirectShowMediaPlayer : public MGLMediaPlayerInterface, public MGLDirectShowAudioPlayer {
  ZSL_DECLARE_CLASS(MGLDirectShowMediaPlayer, MGLMediaPlayerInterface)
 public:
  static constexpr uint32_t kVideoWindowStyle = 0x56000000;  // child, visible, clip siblings and children
  static constexpr int32_t kShowState = 5;
  static constexpr int64_t kPlacementPeriodMs = 1000;
  static constexpr int32_t kUiWaitSliceMs = 10;

  // The video window as last placed.
  struct VideoWindow {
    void* owner = nullptr;
    void* messageDrain = nullptr;
    uint32_t style = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool visible = false;
    int32_t state = 0;
    int32_t placements = 0;
  };

  // Runs a member operation of the player on a UI thread and signals its
  // end; the poster waits on the completion event. Made on the heap and
  // held by the poster and the UI thread (each lets go once): a poster may
  // give up a procedure not yet begun, which then runs nothing.
  class UISyncProcedure : public MSystem::SProcedure {
   public:
    using Member = int32_t (MGLDirectShowMediaPlayer::*)();
    enum State : int32_t { statePending, stateRunning, stateDone, stateAbandoned };
    UISyncProcedure(MGLDirectShowMediaPlayer* target, Member member, MSystem::SSharableMutex* mutex)
        : m_pTarget(target), m_pfnMember(member), m_pSyncMutex(mutex) {}
    int32_t Run() override;
    void EndProcedure() override;
    // True when the procedure had not begun and now never will.
    bool Abandon();
    void ReleaseHold();

    MSystem::SSignalEvent m_evComplete;
    std::atomic<int32_t> m_nState{statePending};
    std::atomic<int32_t> m_nHolds{2};
    MGLDirectShowMediaPlayer* m_pTarget;
    Member m_pfnMember;
    intptr_t m_nAdjustment = 0;
    MSystem::SSharableMutex* m_pSyncMutex;
    int32_t m_nResult = 0;
  };

  MGLDirectShowMediaPlayer();
  ~MGLDirectShowMediaPlayer() override;

  int32_t Open(const char16_t* path, int64_t flags, MSystem::SEnvironmentInterface* opener) override;
  int32_t Create(MSystem::SFileInterface* file, bool takeOwnership, int64_t flags) override;
  MGLAudioPlayerInterface* ClonePlayer() override;
  int32_t Close() override;
  int32_t Play(int64_t flags) override;
  int32_t Stop() override;
  int32_t SetLoop(bool loop, int64_t loopStart, int64_t loopEnd) override;
  int32_t Pause() override;
  int32_t Restart() override;
  int32_t GetVolume(float* volumes, uint32_t channels) override;
  int32_t SetVolume(const float* volumes, uint32_t channels) override;
  bool IsPlaying() override;
  bool IsPaused() override { return paused; }
  uint32_t GetSampleFrequency() override { return 1000; }
  int64_t GetTotalLength() override;
  int64_t GetPosition() override;
  void SeekPosition(int64_t ms) override;
  MGLAudioInputStream* GetAudioStream() override;
  void ReleaseAudioStream(MGLAudioInputStream*) override {}
  void SetSyncMutex(MSystem::SSharableMutex* mutex) override { syncMutex = mutex; }
  int32_t GetVideoSize(MGLSize* size) override;
  int32_t SetVideoView(MGLAbstractWindow* window, const MGLImageRect* view, uint32_t viewFlags,
                       uint32_t flags2) override;
  int32_t DrawVideo(MGLPaintContextInterface* target, const MGLImageRect* dst, uint32_t drawFlags,
                    uint32_t drawParam) override;
  // Swapped under the sync mutex; the poll thread calls the listener under
  // the same mutex, so a replaced listener is never called after this returns.
  MGLMediaPlayerFrameNotification* SetNotificationListener(MGLMediaPlayerFrameNotification* listener) override;
  MGLVideoInputStream* GetVideoStream() override;
  void ReleaseVideoStream(MGLVideoInputStream*) override {}

  // Poll step, end hook and poll procedure of the audio player part.
  bool OnMonitor() override;
  void OnLoopEnd() override;
  int32_t Run() override;

  // Opens the stored path through the audio player part, then reads the
  // picture's size; run on the view window's UI thread when there is one.
  int32_t DoOpen();
  // Places the video window over the view rectangle (display coordinates
  // mapped to the client area) and shows it.
  int32_t PlaceVideoWindow();
  // Runs the operation on the view window's UI thread; 1 when posting fails.
  // The poll step gives its wait up (1) once a stop of the poll begins, so a
  // Close on that UI thread, which waits for the poll to end, cannot hang.
  int32_t RunOnUiThread(UISyncProcedure::Member member);

  bool HasVideoWindow() const { return m_bHasVideo; }
  const VideoWindow& GetVideoWindow() const { return m_videoWindow; }
  MSystem::SEnvironmentInterface* GetOpener() const { return m_pOpener; }
  const MSystem::SString& GetMediaPath() const { return m_strMediaPath; }
  MSystem::SSharableMutex* GetSyncMutex() const { return syncMutex; }
  // The picture's decode path (null without a picture); for tests.
  MGLDSRenderMediaPlayer* GetPicture() const { return m_pPicture; }
  bool IsPictureRunning() const { return m_ePicture == pictureRunning; }
  // The movie has no sound: the picture is played on its own clock.
  bool IsSilent() const { return m_bSilent; }
  // Where the picture's own clock reads the time (null: the real clock;
  // not owned, it must outlive the player); taken by the next Open.
  void SetPictureTimeSource(MGLMediaTimeSource* source) { m_pPictureTime = source; }

 private:
  enum PictureState { pictureStopped, picturePaused, pictureRunning };

  int32_t StartPlayOnUiThread();
  MGLWindowsAVIReader* EnsureAVIReader();
  // Opens the picture of the media path over the sound graph just opened.
  void OpenPicture();
  void ClosePicture();
  // Brings the picture to the sound's state: running while the sound plays
  // with a view window, paused while it is paused, else stopped. A start
  // from stopped begins at the sound's position.
  void SyncPicture();
  void SeekPicture(int64_t ms);
  // Opens a movie without sound on its picture alone; 0 or 1.
  int32_t OpenSilent();
  // The operations of a movie without sound.
  int32_t PlaySilent();
  int32_t StopSilent();
  // The poll step's end check of a movie without sound; true ends the poll.
  bool PollSilentEnd();

  bool m_bHasVideo = false;  // the basic video face: the movie has a picture
  MGLMediaTimeSource* m_pPictureTime = nullptr;
  int32_t m_nVideoWidth = 0;
  int32_t m_nVideoHeight = 0;
  std::atomic<MGLAbstractWindow*> m_pViewWindow{nullptr};
  int32_t m_nViewX = 0;
  int32_t m_nViewY = 0;
  int32_t m_nViewWidth = 0;
  int32_t m_nViewHeight = 0;
  MSystem::SString m_strMediaPath;
  MSystem::SEnvironmentInterface* m_pOpener = nullptr;
  int64_t m_nLastPlacement = 0;
  MGLMediaPlayerFrameNotification* m_pListener = nullptr;
  MGLWindowsAVIReader* m_pAVIReader = nullptr;
  bool m_bAVIReaderMade = false;
  VideoWindow m_videoWindow;
  int64_t m_nPlayFlags = 0;

  MSystem::SCriticalSection m_csPicture;
  MGLDSRenderMediaPlayer* m_pPicture = nullptr;
  std::atomic<PictureState> m_ePicture{pictureStopped};
  // The picture's own sync mutex: guards its view against its decode thread.
  MSystem::SSharableMutex m_mutexPicture;
  bool m_bPictureMutex = false;
  // Set by the end hook when the sound loops; the poll step then moves the
  // picture to the loop start.
  std::atomic<bool> m_bSilent{false};
  // Ends of the silent picture's stream already notified.
  std::atomic<uint32_t> m_nEndsSeen{0};
  std::atomic<bool> m_bLooped{false};
  int64_t m_nLoopTarget = 0;
};

}  // namespace MirelGL
