// MirelGL::MGLDSRenderMediaPlayer: the movie player that takes what the
// engine's own movie player refuses. The platform's media back end (Graph)
// demuxes and decodes the file; a decode thread, the streaming thread, hands
// each video frame to the frame sink (Filter, mgl_ds_render_filter.h), which
// waits for its time on the graph's clock, copies it into the frame image
// and calls PresentFrame. Sound goes as 16-bit PCM through a sound player
// (the media audio graph), and its frames played are the clock; without
// sound a stop-watch is. Positions and loop points are milliseconds.
//
// Locks: the sync mutex (MSystem::g_mutexGlobal unless set) guards the
// player's flags, loop points, view and listener, and is taken around
// position and volume changes. The streaming thread only tries it
// (TryLockForFrame), giving up while Stop or a seek runs, so a holder of
// the mutex cannot dead-lock against a frame being presented. A frame is
// drawn into the view window under the window's lock (the window paints
// with the same render context), given up when that lock is not had soon.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/media/mgl_media_player_interface.h"
#include "system/s_string.h"
#include "system/s_synchronism.h"

namespace MSystem {
class SSharableMutex;
class SFileInterface;
class SEnvironmentInterface;
}  // namespace MSystem
namespace platform {
enum class VideoLayout : int32_t;
struct VideoFileFrame;
}  // namespace platform

namespace MirelGL {

class MGLDSFileSource;
class MGLMediaAudioGraph;
class MGLWindowsAVIReader;

class MGLMediaTimeSource;

class MGLDSRenderMediaPlayer : public MGLMediaPlayerInterface {
  ZSL_DECLARE_CLASS(MGLDSRenderMediaPlayer, MGLMediaPlayerInterface)
 public:
  class Filter;
  struct Graph;

  MGLDSRenderMediaPlayer();
  ~MGLDSRenderMediaPlayer() override;
  MGLDSRenderMediaPlayer(const MGLDSRenderMediaPlayer&) = delete;
  MGLDSRenderMediaPlayer& operator=(const MGLDSRenderMediaPlayer&) = delete;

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
  bool IsPaused() override { return m_bPaused; }
  uint32_t GetSampleFrequency() override { return 1000; }
  int64_t GetTotalLength() override;
  int64_t GetPosition() override;
  void SeekPosition(int64_t ms) override;
  MGLAudioInputStream* GetAudioStream() override;
  void ReleaseAudioStream(MGLAudioInputStream*) override {}
  void SetSyncMutex(MSystem::SSharableMutex* mutex) override { m_pSyncMutex = mutex; }
  int32_t GetVideoSize(MGLSize* size) override;
  int32_t SetVideoView(MGLAbstractWindow* window, const MGLImageRect* view, uint32_t viewFlags,
                       uint32_t flags2) override;
  int32_t DrawVideo(MGLPaintContextInterface* target, const MGLImageRect* dst, uint32_t drawFlags,
                    uint32_t drawParam) override;
  MGLMediaPlayerFrameNotification* SetNotificationListener(MGLMediaPlayerFrameNotification* listener) override;
  MGLVideoInputStream* GetVideoStream() override;
  void ReleaseVideoStream(MGLVideoInputStream*) override {}
  using MGLAudioPlayerInterface::GetVolume;
  using MGLAudioPlayerInterface::SetVolume;

  // Opens only the picture of a movie whose sound another player plays
  // (path in the engine's form, a file of the file system): frames are timed
  // to that player's sound graph, which this player only reads (it must
  // outlive the picture: close this player first). 0, or 1 when the file
  // has no picture the sink takes.
  int32_t OpenPicture(const char16_t* path, MGLMediaAudioGraph* sound);

  // Whether a frame cued while paused (the first after a seek or a pause
  // from stopped) is shown at once, as a paused video player shows the
  // frame it was moved to. Off unless set.
  void SetShowCuedFrame(bool show) { m_bShowCued = show; }
  bool ShowsCuedFrame() const { return m_bShowCued; }
  // Where the picture's own clock, its waits and its end of stream read
  // the time (null: the real clock; not owned, it must outlive the
  // player). Taken when the graph opens.
  void SetTimeSource(MGLMediaTimeSource* source) { m_pTimeSource = source; }
  // Ends of stream handled so far (each loop pass counts one).
  uint32_t GetStreamEnds() const { return m_nStreamEnds; }

  // Called by the frame sink on the streaming thread.
  bool TryLockForFrame();
  void OnRendererEndOfStream();
  void PresentFrame();

  MSystem::SSharableMutex* GetSyncMutex() const { return m_pSyncMutex; }
  const MSystem::SString& GetMediaPath() const { return m_strMediaPath; }
  Filter* GetRenderer() const { return m_pRenderer; }
  bool HasGraph() const { return m_pGraph != nullptr; }
  // Where the stream ends (the loop end or the media's end), milliseconds;
  // 0 without media.
  int64_t GetStopTime();

 protected:
  // A live picture in place of a file: the streaming thread takes frames
  // from NextFrame (1 a frame, 0 none within the timeout, -1 the source is
  // gone: the stream ends once). Frame times are the source's own; they are
  // moved onto the graph's clock at the first frame of each run.
  class LiveSource {
   public:
    virtual ~LiveSource() = default;
    virtual int32_t NextFrame(platform::VideoFileFrame* frame, int32_t timeoutMs) = 0;
  };
  // Opens the graph over a live source (not owned: it must outlive the
  // graph, so close the player before it); 0, or 1 when the sink refuses
  // the picture's type.
  int32_t OpenLiveGraph(LiveSource* source, platform::VideoLayout layout, int32_t width, int32_t height,
                        int32_t bitCount, int64_t frameTime);

 private:
  // outsideSound: the clock of a picture opened alone (OpenPicture).
  int32_t OpenGraph(const char* nativePath, MSystem::SFileInterface* file, bool takeOwnership,
                    MGLMediaAudioGraph* outsideSound);
  void LockSync();
  void UnlockSync();
  // The view window's lock, tried for a short while; false when not had or
  // when a stop begins.
  bool LockViewWindow();
  MGLWindowsAVIReader* EnsureAVIReader();

  Graph* m_pGraph = nullptr;
  MGLMediaTimeSource* m_pTimeSource = nullptr;
  MGLDSFileSource* m_pFileSource = nullptr;
  Filter* m_pRenderer = nullptr;
  MSystem::SSignalEvent m_evStopping;
  MSystem::SSharableMutex* m_pSyncMutex;
  MSystem::SString m_strMediaPath;
  bool m_bPlaying = false;
  bool m_bPaused = false;
  bool m_bLoop = false;
  int64_t m_nLoopStart = 0;
  int64_t m_nLoopEnd = 0;
  MGLAbstractWindow* m_pViewWindow = nullptr;
  MGLImageRect m_viewRect;
  MGLMediaPlayerFrameNotification* m_pListener = nullptr;
  MGLWindowsAVIReader* m_pAVIReader = nullptr;
  bool m_bAVIReaderMade = false;
  std::atomic<bool> m_bShowCued{false};
  std::atomic<uint32_t> m_nStreamEnds{0};
};

}  // namespace MirelGL
