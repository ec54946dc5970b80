#include "common/mirelgl/media/mgl_dshow_media_player.h"

#include <string>

#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "platform/audio_file_decoder.h"
#include "platform/path.h"
#include "platform/text.h"
#include "system/mgl_abstract_window.h"
#include "system/s_file.h"
#include "system/s_file_interface.h"
#include "system/s_system.h"

namespace MirelGL {

ZSLRuntimeClass MGLDirectShowMediaPlayer::m_RuntimeClass = {"MirelGL::MGLDirectShowMediaPlayer",
                                                            &MGLMediaPlayerInterface::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLDirectShowMediaPlayer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLDirectShowMediaPlayer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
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
  auto* target = reinterpret_cast<MGLDirectShowMediaPlayer*>(reinterpret_cast<char*>(m_pTarget) + m_nAdjustment);
  m_nResult = (target->*m_pfnMember)();
  return m_nResult;
}

MGLDirectShowMediaPlayer::~MGLDirectShowMediaPlayer() {
  m_bHasVideo = false;
  MGLDirectShowAudioPlayer::Close();
  delete m_pAVIReader;
  m_pAVIReader = nullptr;
}

int32_t MGLDirectShowMediaPlayer::RunOnUiThread(UISyncProcedure::Member member) {
  if (!m_pViewWindow) return (this->*member)();
  UISyncProcedure procedure(this, member, syncMutex);
  if (procedure.m_evComplete.Create(0) != 0) return 1;
  if (m_pViewWindow->PostUIThread(&procedure) != 0) return 1;
  // The UI procedure may take the sync mutex: give up every level held here
  // for the wait, then take the same number back.
  int32_t levels = procedure.m_pSyncMutex ? procedure.m_pSyncMutex->UnlockAllShared() : 0;
  procedure.m_evComplete.Wait(-1);
  if (levels > 0) procedure.m_pSyncMutex->Relock(levels);
  return procedure.m_nResult;
}

int32_t MGLDirectShowMediaPlayer::DoOpen() {
  MSystem::SString copy = m_strMediaPath;
  int32_t status = MGLDirectShowAudioPlayer::Open(copy.GetString(), 0, m_pOpener);
  if (status != 0) return status;
  // The picture's size from the movie's video decoder; no video stream
  // means no video window.
  std::string native;
  if (!platform::MapUtf8Path(platform::Utf16ToUtf8(path.GetString()), &native)) return 0;
  platform::VideoFileDecoder* decoder = platform::OpenVideoFileDecoder(native.c_str());
  if (!decoder) return 0;
  platform::VideoFileFrame frame;
  if (platform::DecodeVideoFileFrame(decoder, &frame) == 1) {
    m_nVideoWidth = frame.width;
    m_nVideoHeight = frame.height;
    m_bHasVideo = true;
  }
  platform::CloseVideoFileDecoder(decoder);
  // Opened with no auto-show: hidden until placed.
  m_videoWindow = VideoWindow{};
  return 0;
}

int32_t MGLDirectShowMediaPlayer::Open(const char16_t* file, int64_t, MSystem::SEnvironmentInterface* opener) {
  Close();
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
  if (!m_strMediaPath.IsEmpty()) clone->Open(m_strMediaPath.GetString(), 0, nullptr);
  clone->syncMutex = syncMutex;
  return static_cast<MGLMediaPlayerInterface*>(clone);
}

int32_t MGLDirectShowMediaPlayer::Close() {
  m_bHasVideo = false;
  m_nVideoWidth = m_nVideoHeight = 0;
  return MGLDirectShowAudioPlayer::Close();
}

int32_t MGLDirectShowMediaPlayer::StartPlayOnUiThread() {
  PlaceVideoWindow();
  int32_t status = MGLDirectShowAudioPlayer::Play(m_nPlayFlags);
  if (status == 0 && !monitorRunning) StartMonitor();
  return status;
}

int32_t MGLDirectShowMediaPlayer::Play(int64_t flags) {
  if (!m_pViewWindow) return MGLDirectShowAudioPlayer::Play(flags);
  m_nPlayFlags = flags;
  return RunOnUiThread(&MGLDirectShowMediaPlayer::StartPlayOnUiThread);
}

int32_t MGLDirectShowMediaPlayer::Stop() { return MGLDirectShowAudioPlayer::Stop(); }
int32_t MGLDirectShowMediaPlayer::SetLoop(bool loop, int64_t start, int64_t end) {
  return MGLDirectShowAudioPlayer::SetLoop(loop, start, end);
}
int32_t MGLDirectShowMediaPlayer::Pause() { return MGLDirectShowAudioPlayer::Pause(); }
int32_t MGLDirectShowMediaPlayer::Restart() { return MGLDirectShowAudioPlayer::Restart(); }
int32_t MGLDirectShowMediaPlayer::GetVolume(float* volumes, uint32_t channels) {
  return MGLDirectShowAudioPlayer::GetVolume(volumes, channels);
}
int32_t MGLDirectShowMediaPlayer::SetVolume(const float* volumes, uint32_t channels) {
  return MGLDirectShowAudioPlayer::SetVolume(volumes, channels);
}
bool MGLDirectShowMediaPlayer::IsPlaying() { return MGLDirectShowAudioPlayer::IsPlaying(); }
int64_t MGLDirectShowMediaPlayer::GetTotalLength() { return MGLDirectShowAudioPlayer::GetTotalLength(); }
int64_t MGLDirectShowMediaPlayer::GetPosition() { return MGLDirectShowAudioPlayer::GetPosition(); }
void MGLDirectShowMediaPlayer::SeekPosition(int64_t ms) { MGLDirectShowAudioPlayer::SeekPosition(ms); }

MGLWindowsAVIReader* MGLDirectShowMediaPlayer::EnsureAVIReader() {
  if (!m_pAVIReader && !m_strMediaPath.IsEmpty()) {
    auto* reader = new MGLWindowsAVIReader;
    if (reader->Open(m_strMediaPath.GetString()) != 0) {
      delete reader;
      return nullptr;
    }
    m_pAVIReader = reader;
    m_bAVIReaderMade = true;
  }
  return m_pAVIReader;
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
  {
    SyncLock hold(syncMutex);
    m_pViewWindow = window;
    if (view) {
      m_nViewX = view->x;
      m_nViewY = view->y;
      m_nViewWidth = view->w;
      m_nViewHeight = view->h;
    }
  }
  if (!m_bHasVideo) return 0;
  if (!window) {
    m_videoWindow.visible = false;
    return 0;
  }
  return RunOnUiThread(&MGLDirectShowMediaPlayer::PlaceVideoWindow) == 0 ? 0 : 1;
}

int32_t MGLDirectShowMediaPlayer::DrawVideo(MGLPaintContextInterface*, const MGLImageRect* dst, uint32_t, uint32_t) {
  if (!m_bHasVideo || !m_pViewWindow) return 1;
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
  if (!known || (shown.x == 0 && shown.y == 0 && shown.w == display.w && shown.h == display.h)) {
    v.x = m_nViewX;
    v.y = m_nViewY;
    v.width = m_nViewWidth;
    v.height = m_nViewHeight;
  } else if (display.w != 0 && display.h != 0) {
    // 32-bit arithmetic, multiply then divide, as the window system takes it.
    v.x = shown.x + static_cast<int32_t>(static_cast<uint32_t>(m_nViewX) * static_cast<uint32_t>(shown.w)) / display.w;
    v.y = shown.y + static_cast<int32_t>(static_cast<uint32_t>(m_nViewY) * static_cast<uint32_t>(shown.h)) / display.h;
    v.width = static_cast<int32_t>(static_cast<uint32_t>(m_nViewWidth) * static_cast<uint32_t>(shown.w)) / display.w;
    v.height =
        static_cast<int32_t>(static_cast<uint32_t>(m_nViewHeight) * static_cast<uint32_t>(shown.h)) / display.h;
  }
  v.visible = true;
  v.state = kShowState;
  ++v.placements;
  return 0;
}

MGLMediaPlayerFrameNotification* MGLDirectShowMediaPlayer::SetNotificationListener(
    MGLMediaPlayerFrameNotification* listener) {
  SyncLock hold(syncMutex);
  MGLMediaPlayerFrameNotification* previous = m_pListener;
  m_pListener = listener;
  return previous;
}

bool MGLDirectShowMediaPlayer::OnMonitor() {
  int64_t now = static_cast<int64_t>(MSystem::GetMillisecondTicks());
  if (now - m_nLastPlacement >= kPlacementPeriodMs && m_bHasVideo && m_pViewWindow) {
    RunOnUiThread(&MGLDirectShowMediaPlayer::PlaceVideoWindow);
    m_nLastPlacement = now;
  }
  {
    SyncLock hold(syncMutex);
    if (m_pListener) m_pListener->OnUpdateFrame(this);
  }
  return MGLDirectShowAudioPlayer::OnMonitor();
}

// Called by the audio player's poll step under the sync mutex.
void MGLDirectShowMediaPlayer::OnLoopEnd() {
  if (m_pListener) m_pListener->OnEndOfStream(this);
}

int32_t MGLDirectShowMediaPlayer::Run() {
  m_nLastPlacement = static_cast<int64_t>(MSystem::GetMillisecondTicks());
  return MGLDirectShowAudioPlayer::Run();
}

}  // namespace MirelGL
