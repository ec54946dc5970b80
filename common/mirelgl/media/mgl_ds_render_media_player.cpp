#include "common/mirelgl/media/mgl_ds_render_media_player.h"

#include <cmath>
#include <string>

#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "common/mirelgl/media/mgl_ds_file_source.h"
#include "common/mirelgl/media/mgl_ds_render_filter.h"
#include "common/mirelgl/media/mgl_media_audio_graph.h"
#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "platform/audio_file_decoder.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/text.h"
#include "system/mgl_abstract_window.h"
#include "system/s_date_time.h"
#include "system/s_file.h"
#include "system/s_file_interface.h"
#include "system/s_procedure.h"
#include "system/s_system.h"
#include "system/s_thread.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLDSRenderMediaPlayer, "MirelGL::MGLDSRenderMediaPlayer")

using Lock = MSystem::SCriticalSection::AutoLock;

namespace {

constexpr uint32_t kOpenFlags = 18;  // read, shared for reading
constexpr int64_t kSyncTryMs = 10;
// How long a frame waits for the view window's lock before it is given up:
// the holder may be stopping this player.
constexpr int64_t kWindowLockMs = 100;
constexpr int32_t kWaitTaken = 0;
constexpr int32_t kLiveWaitMs = 50;  // how long the streaming thread waits for a live frame
constexpr uint64_t kAnyRenderContext = ~uint64_t{0};

MSystem::SFile* AsPlainFile(MSystem::SFileInterface* file) {
  return file && file->IsKindOf(&MSystem::SFile::m_RuntimeClass) ? static_cast<MSystem::SFile*>(file) : nullptr;
}

MGLVideoPixelFormat SubtypeOf(platform::VideoLayout layout) {
  switch (layout) {
    case platform::VideoLayout::bgr24: return MGLVideoPixelFormat::bgr24;
    case platform::VideoLayout::bgr0: return MGLVideoPixelFormat::bgr0;
    case platform::VideoLayout::bgra: return MGLVideoPixelFormat::bgra;
    case platform::VideoLayout::yuyv422: return MGLVideoPixelFormat::yuyv422;
    case platform::VideoLayout::yvyu422: return MGLVideoPixelFormat::yvyu422;
    case platform::VideoLayout::uyvy422: return MGLVideoPixelFormat::uyvy422;
    default: return MGLVideoPixelFormat::other;
  }
}

// The file source's bytes for the demuxers.
class SourceBytes : public platform::MediaByteSource {
 public:
  explicit SourceBytes(MGLDSFileSource* source) : m_pSource(source) {}
  int32_t ReadAt(int64_t position, uint8_t* buffer, int32_t size) override {
    int64_t total = 0, available = 0;
    m_pSource->Length(&total, &available);
    if (position >= total || size <= 0) return 0;
    int32_t got = 0;
    return m_pSource->SyncRead(position, size, buffer, &got) < 0 ? -1 : got;
  }
  int64_t Size() override {
    int64_t total = 0, available = 0;
    m_pSource->Length(&total, &available);
    return total;
  }

 private:
  MGLDSFileSource* m_pSource;
};

}  // namespace

// The graph's stop-watch: the system's, or one on a time source the
// player was given.
class GraphWatch {
 public:
  GraphWatch() = default;
  void Use(MGLMediaTimeSource* source) {
    m_source = source;
    m_start = source ? source->Now() : 0;
    m_stored = 0;
    m_paused = m_system.m_paused;
    if (m_paused) m_stored = m_system.GetRealTime();
  }
  bool IsPaused() const { return m_source ? m_paused : m_system.m_paused; }
  // Milliseconds.
  double GetRealTime() const {
    if (!m_source) return m_system.GetRealTime();
    return m_paused ? m_stored : static_cast<double>(m_source->Now() - m_start) / 10000.0;
  }
  void SetTime(int64_t ms) {
    if (!m_source) return m_system.SetTime(ms);
    m_start = m_source->Now() - ms * 10000;
    m_stored = static_cast<double>(ms);
    m_paused = false;
  }
  void Pause() {
    if (!m_source) return m_system.Pause();
    if (m_paused) return;
    m_stored = GetRealTime();
    m_paused = true;
  }
  void Resume() {
    if (!m_source) return m_system.Resume();
    if (!m_paused) return;
    m_start = m_source->Now() - std::llround(m_stored * 10000.0);
    m_paused = false;
  }

 private:
  MSystem::SStopWatch m_system;
  MGLMediaTimeSource* m_source = nullptr;
  int64_t m_start = 0;
  double m_stored = 0;
  bool m_paused = false;
};

// The media back end standing in for the filter graph: a video decoder
// feeding the frame sink from the decode thread, the audio graph, the
// clock and the event queue.
struct MGLDSRenderMediaPlayer::Graph : public Filter::Clock,
                                       public Filter::EventSink,
                                       public Filter::PositionSource,
                                       public MSystem::SProcedure {
  enum State { stateStopped, statePaused, stateRunning };

  explicit Graph(MGLDSRenderMediaPlayer* owner) : player(owner) { watch.Pause(); }
  ~Graph() override {
    StopThread();
    delete audio;
    platform::CloseVideoFileDecoder(video);
    delete bytes;
  }

  // --- Clock: the sound played while there is sound, else the stop-watch
  // carried on from the last reading. ---
  int64_t GetTime() override {
    Lock hold(&clockLock);
    MGLMediaAudioGraph* const sound = audio ? audio : outsideSound;
    if (sound && audioClock) {
      double seconds = 0;
      if (sound->GetCurrentPosition(&seconds) == 0) {
        int64_t t = static_cast<int64_t>(std::llround(seconds * 1e7));
        if (t != lastAudio) {
          lastAudio = t;
          Anchor(t);
          return t;
        }
      }
    }
    return anchor + static_cast<int64_t>(std::llround(watch.GetRealTime() * 10000.0));
  }
  void Anchor(int64_t t) {
    anchor = t;
    const bool paused = watch.IsPaused();
    watch.SetTime(0);
    if (paused) watch.Pause();
  }
  void SetClock(int64_t t) {
    Lock hold(&clockLock);
    lastAudio = -1;
    Anchor(t);
  }

  // --- Events ---
  int32_t Notify(int32_t code, intptr_t, intptr_t) override {
    if (code == kEC_COMPLETE) videoComplete = true;
    return kS_OK;
  }
  // One event without waiting; with video the sink's end is the event.
  bool GetEvent(int32_t* code) {
    if (audio && !video) return audio->GetEvent(code);
    if (videoComplete && !completeTaken) {
      completeTaken = true;
      *code = kEC_COMPLETE;
      return true;
    }
    return false;
  }

  // --- Positions (100 ns) ---
  int64_t Duration() {
    int64_t d = video ? platform::VideoFileDuration(video) : 0;
    double seconds = 0;
    if (audio && audio->GetDuration(&seconds) == 0) {
      const int64_t a = static_cast<int64_t>(std::llround(seconds * 1e7));
      if (a > d) d = a;
    }
    return d;
  }
  int32_t GetStopPosition(int64_t* stop) override {
    *stop = stopTime >= 0 ? stopTime : Duration();
    return kS_OK;
  }
  int32_t GetCurrentPosition(int64_t* position) override {
    *position = state == stateStopped ? position_ : GetTime();
    return kS_OK;
  }
  void PutStopTime(int64_t t) {
    stopTime = t >= Duration() ? -1 : t;
    if (audio) audio->PutStopTime(static_cast<double>(t) / 1e7);
  }

  // --- The decode thread ---
  int32_t Run() override {
    MediaTypeState typeState;
    while (!quit) {
      if (videoEnded) {
        if (loopRequested) {
          loopRequested = false;
          SeekOnThread(loopTarget);
          continue;
        }
        threadWake.Wait(5);
        continue;
      }
      platform::VideoFileFrame frame;
      int32_t r = 0;
      if (live) {
        r = live->NextFrame(&frame, kLiveWaitMs);
        if (quit) break;
        if (r == 0) continue;
        if (r > 0) {
          // Buffer stamps are moved onto the graph clock at the run's first frame.
          if (!liveBased) {
            liveBase = frame.start - GetTime();
            liveBased = true;
          }
          frame.start -= liveBase;
          frame.stop -= liveBase;
        }
      } else {
        r = platform::DecodeVideoFileFrame(video, &frame);
      }
      if (quit) break;
      if (r <= 0 || (!live && stopTime >= 0 && frame.start >= stopTime)) {
        videoEnded = true;
        // A decoder that fails for good ends the stream once and is reported;
        // a lost live source just ends it.
        if (r < 0 && !live) player->m_pRenderer->AbortStream(kE_FAIL);
        else player->m_pRenderer->PinEndOfStream();
        continue;
      }
      Filter::MediaType type;
      type.subtype = SubtypeOf(frame.layout);
      type.format.width = frame.width;
      type.format.height = -frame.height;  // top-down rows
      type.format.bitCount = static_cast<uint16_t>(frame.bitCount);
      type.format.frameTime = video ? platform::VideoFileFrameTime(video) : liveFrameTime;
      Filter::Sample sample;
      sample.data = frame.data;
      sample.length = frame.length;
      sample.start = frame.start;
      sample.stop = frame.stop;
      sample.discontinuity = frame.discontinuity;
      if (!typeState.Same(type)) sample.newType = &type;
      const int32_t result = player->m_pRenderer->Receive(&sample);
      if (result >= 0 || result == kVFW_E_TYPE_NOT_ACCEPTED) typeState.Take(type);
    }
    return 0;
  }
  struct MediaTypeState {
    bool valid = false;
    Filter::MediaType last;
    bool Same(const Filter::MediaType& t) const {
      return valid && t.subtype == last.subtype && t.format.width == last.format.width &&
             t.format.height == last.format.height && t.format.bitCount == last.format.bitCount;
    }
    void Take(const Filter::MediaType& t) {
      last = t;
      valid = true;
    }
  };

  bool OnThread() const { return thread.IsCurrentThread(); }

  void StartThread() {
    if ((!video && !live) || threadRunning) return;
    quit = false;
    liveBased = false;
    threadRunning = thread.BeginThread(this) == 0;
  }
  void StopThread() {
    if (!threadRunning) return;
    quit = true;
    threadWake.SetSignal();
    player->m_pRenderer->PinBeginFlush();
    thread.Wait(-1);
    thread.Close();
    threadRunning = false;
    threadWake.ResetSignal();
    player->m_pRenderer->PinEndFlush();
  }

  // Seek on the decode thread itself (a loop pass).
  void SeekOnThread(int64_t t) {
    player->m_pRenderer->PinBeginFlush();
    if (video) platform::SeekVideoFile(video, t);
    if (audio) audio->PutCurrentPosition(static_cast<double>(t) / 1e7);
    SetClock(t);
    videoEnded = false;
    videoComplete = completeTaken = false;
    player->m_pRenderer->PinEndFlush();
  }

  int32_t Seek(int64_t t) {
    if (t < 0) t = 0;
    if (OnThread()) {
      SeekOnThread(t);
      return 0;
    }
    const bool restart = threadRunning;
    StopThread();
    if (video) platform::SeekVideoFile(video, t);
    if (audio) audio->PutCurrentPosition(static_cast<double>(t) / 1e7);
    position_ = t;
    SetClock(t);
    videoEnded = false;
    videoComplete = completeTaken = false;
    if (restart) StartThread();
    return 0;
  }

  // --- Control ---
  int32_t RunGraph() {
    if (state == stateRunning) return kS_OK;
    // From stopped the sink is cued first: the first frame is in before the
    // graph runs.
    if (state == stateStopped) {
      const int32_t r = PauseGraph();
      if (r < 0) return r;
    }
    if (audio && audio->Run() != 0) return kE_FAIL;
    watch.Resume();
    const int32_t r = player->m_pRenderer->Run(0);
    if (r < 0) return r;
    state = stateRunning;
    StartThread();
    return kS_OK;
  }
  int32_t PauseGraph() {
    if (state == statePaused) return kS_OK;
    if (state == stateStopped) {
      if (needSeek) Seek(position_);
      needSeek = true;
      SetClock(position_);
    }
    const int32_t r = player->m_pRenderer->Pause();
    if (audio && audio->Pause() != 0) return kE_FAIL;
    watch.Pause();
    state = statePaused;
    StartThread();
    return r < 0 ? r : kS_OK;
  }
  int32_t StopGraph() {
    if (state == stateStopped) return kS_OK;
    position_ = GetTime();
    StopThread();
    player->m_pRenderer->Stop();
    if (audio) audio->Stop();
    watch.Pause();
    state = stateStopped;
    return kS_OK;
  }

  MGLDSRenderMediaPlayer* player;
  platform::VideoFileDecoder* video = nullptr;
  LiveSource* live = nullptr;
  int64_t liveBase = 0;
  int64_t liveFrameTime = 0;
  bool liveBased = false;
  MGLMediaAudioGraph* audio = nullptr;
  // Another player's sound, read as the clock only (never run, paused,
  // sought or deleted here).
  MGLMediaAudioGraph* outsideSound = nullptr;
  platform::MediaByteSource* bytes = nullptr;
  bool audioClock = true;
  MSystem::SCriticalSection clockLock;
  GraphWatch watch;
  int64_t anchor = 0;
  int64_t lastAudio = -1;
  int64_t stopTime = -1;
  int64_t position_ = 0;
  bool needSeek = false;
  State state = stateStopped;
  MSystem::SThread thread;
  MSystem::SSignalEvent threadWake;
  bool threadRunning = false;
  volatile bool quit = false;
  volatile bool videoEnded = false;
  volatile bool loopRequested = false;
  int64_t loopTarget = 0;
  volatile bool videoComplete = false;
  bool completeTaken = false;
};

MGLDSRenderMediaPlayer::MGLDSRenderMediaPlayer() : m_pSyncMutex(MSystem::g_mutexGlobal) { m_evStopping.Create(0); }

MGLDSRenderMediaPlayer::~MGLDSRenderMediaPlayer() {
  Close();
  delete m_pAVIReader;
  m_pAVIReader = nullptr;
}

void MGLDSRenderMediaPlayer::LockSync() {
  if (m_pSyncMutex) m_pSyncMutex->Wait(-1);
}

void MGLDSRenderMediaPlayer::UnlockSync() {
  if (m_pSyncMutex) m_pSyncMutex->Release();
}

int32_t MGLDSRenderMediaPlayer::OpenGraph(const char* nativePath, MSystem::SFileInterface* file, bool takeOwnership,
                                          MGLMediaAudioGraph* outsideSound) {
  auto* graph = new Graph(this);
  graph->watch.Use(m_pTimeSource);
  graph->watch.Pause();
  graph->threadWake.Create(0);
  m_pRenderer = new Filter(this);
  m_pRenderer->SetTimeSource(m_pTimeSource);
  if (outsideSound) {
    graph->outsideSound = outsideSound;
    graph->video = platform::OpenVideoFileDecoder(nativePath);
  } else if (file) {
    m_pFileSource = new MGLDSFileSource(file, takeOwnership);
    graph->bytes = new SourceBytes(m_pFileSource);
    graph->video = platform::OpenVideoSourceDecoder(graph->bytes);
    auto* audio = new MGLMediaAudioGraph;
    if (audio->RenderSource(graph->bytes) == 0) graph->audio = audio;
    else delete audio;
  } else {
    graph->video = platform::OpenVideoFileDecoder(nativePath);
    auto* audio = new MGLMediaAudioGraph;
    if (audio->RenderFile(m_strMediaPath.GetString()) == 0) graph->audio = audio;
    else delete audio;
  }
  m_pGraph = graph;
  if (!graph->video && !graph->audio) return 1;
  m_pRenderer->SetSyncSource(graph);
  m_pRenderer->SetEventSink(graph);
  m_pRenderer->SetPositionSource(graph);
  if (graph->video) {
    // The sink is connected by the first frame's type; a file whose video
    // the sink refuses plays its sound alone.
    platform::VideoFileFrame first;
    if (platform::DecodeVideoFileFrame(graph->video, &first) == 1) {
      Filter::MediaType type;
      type.subtype = SubtypeOf(first.layout);
      type.format.width = first.width;
      type.format.height = -first.height;
      type.format.bitCount = static_cast<uint16_t>(first.bitCount);
      type.format.frameTime = platform::VideoFileFrameTime(graph->video);
      m_pRenderer->ReceiveConnection(type);
    }
    platform::SeekVideoFile(graph->video, 0);
    if (!m_pRenderer->IsConnected()) {
      platform::CloseVideoFileDecoder(graph->video);
      graph->video = nullptr;
      if (!graph->audio) return 1;
    }
  }
  return 0;
}

int32_t MGLDSRenderMediaPlayer::OpenLiveGraph(LiveSource* source, platform::VideoLayout layout, int32_t width,
                                              int32_t height, int32_t bitCount, int64_t frameTime) {
  auto* graph = new Graph(this);
  graph->watch.Use(m_pTimeSource);
  graph->watch.Pause();
  graph->threadWake.Create(0);
  graph->audioClock = false;
  m_pRenderer = new Filter(this);
  m_pRenderer->SetTimeSource(m_pTimeSource);
  m_pGraph = graph;
  m_pRenderer->SetSyncSource(graph);
  m_pRenderer->SetEventSink(graph);
  m_pRenderer->SetPositionSource(graph);
  Filter::MediaType type;
  type.subtype = SubtypeOf(layout);
  type.format.width = width;
  type.format.height = -height;  // top-down rows
  type.format.bitCount = static_cast<uint16_t>(bitCount);
  type.format.frameTime = frameTime;
  if (m_pRenderer->ReceiveConnection(type) != kS_OK || !m_pRenderer->IsConnected()) return 1;
  graph->live = source;
  graph->liveFrameTime = frameTime;
  return 0;
}

int32_t MGLDSRenderMediaPlayer::Open(const char16_t* path, int64_t, MSystem::SEnvironmentInterface* opener) {
  Close();
  if (!path) return 1;
  MSystem::SString real;
  if (MSystem::GetRealPath(real, path) != 0 || real.GetLength() == 0) {
    MSystem::SFileInterface* opened =
        opener ? opener->OpenFile(path, kOpenFlags) : MSystem::OpenFile(path, kOpenFlags);
    MSystem::SFile* plain = AsPlainFile(opened);
    if (plain) real = plain->GetFileName();
    delete opened;
    if (!plain) {
      Close();
      return 1;
    }
  }
  m_strMediaPath = real;
  std::string native;
  if (!platform::MapUtf8Path(platform::Utf16ToUtf8(real.GetString()), &native) ||
      OpenGraph(native.c_str(), nullptr, false, nullptr) != 0) {
    Close();
    return 1;
  }
  return 0;
}

int32_t MGLDSRenderMediaPlayer::OpenPicture(const char16_t* path, MGLMediaAudioGraph* sound) {
  Close();
  if (!path || !sound) return 1;
  m_strMediaPath = path;
  std::string native;
  if (!platform::MapUtf8Path(platform::Utf16ToUtf8(path), &native) ||
      OpenGraph(native.c_str(), nullptr, false, sound) != 0 || !m_pGraph->video) {
    Close();
    return 1;
  }
  return 0;
}

int32_t MGLDSRenderMediaPlayer::Create(MSystem::SFileInterface* file, bool takeOwnership, int64_t) {
  Close();
  if (!file) return 1;
  MSystem::SFile* plain = AsPlainFile(file);
  MSystem::SString path;
  if (plain) path = plain->GetFileName();
  if (OpenGraph(nullptr, file, takeOwnership, nullptr) != 0) {
    Close();
    return 1;
  }
  if (plain) m_strMediaPath = path;
  return 0;
}

MGLAudioPlayerInterface* MGLDSRenderMediaPlayer::ClonePlayer() {
  auto* clone = new MGLDSRenderMediaPlayer;
  clone->SetTimeSource(m_pTimeSource);
  if (!m_strMediaPath.IsEmpty()) clone->Open(m_strMediaPath.GetString(), 0, nullptr);
  clone->SetSyncMutex(m_pSyncMutex);
  return clone;
}

int32_t MGLDSRenderMediaPlayer::Close() {
  if (m_bPlaying) Stop();
  if (m_pGraph) m_pGraph->StopGraph();
  if (m_pRenderer) {
    m_pRenderer->SetSyncSource(nullptr);
    m_pRenderer->SetEventSink(nullptr);
    m_pRenderer->SetPositionSource(nullptr);
  }
  delete m_pGraph;
  m_pGraph = nullptr;
  delete m_pRenderer;
  m_pRenderer = nullptr;
  delete m_pFileSource;
  m_pFileSource = nullptr;
  m_strMediaPath = u"";
  return 0;
}

int32_t MGLDSRenderMediaPlayer::Play(int64_t) {
  if (!m_pGraph) return 1;
  int32_t result = 0;
  const int32_t r = m_pGraph->RunGraph();
  if (r < 0) {
    result = 1;  // decoding or sound cannot start
  } else if (r == kS_OK) {
    int32_t state = 0;
    const int32_t s = m_pRenderer->GetState(1000, &state);
    // Still cueing: the graph runs on once the first frame is in.
    result = (s == kS_OK || s == kVFW_S_STATE_INTERMEDIATE) && state == Filter::stateRunning ? 0 : 1;
  }
  LockSync();
  m_bPlaying = result == 0;
  m_bPaused = false;
  UnlockSync();
  return result;
}

int32_t MGLDSRenderMediaPlayer::Stop() {
  if (!m_pGraph) return 1;
  m_evStopping.SetSignal();
  m_pGraph->StopGraph();
  LockSync();
  m_bPlaying = false;
  m_evStopping.ResetSignal();
  UnlockSync();
  return 0;
}

int32_t MGLDSRenderMediaPlayer::Pause() {
  if (!m_pGraph) return 1;
  m_pGraph->PauseGraph();
  LockSync();
  m_bPaused = true;
  UnlockSync();
  return 0;
}

int32_t MGLDSRenderMediaPlayer::Restart() {
  if (!m_pGraph) return 1;
  const int32_t r = m_pGraph->RunGraph();
  LockSync();
  m_bPaused = false;
  UnlockSync();
  return r < 0 ? 1 : 0;
}

int32_t MGLDSRenderMediaPlayer::SetLoop(bool loop, int64_t loopStart, int64_t loopEnd) {
  LockSync();
  m_bLoop = loop;
  m_nLoopStart = loopStart;
  m_nLoopEnd = loopEnd;
  if (m_pGraph) {
    const int64_t duration = m_pGraph->Duration();
    int64_t stop = duration;
    if (loopEnd > 0 && loopEnd * 10000 < duration) stop = loopEnd * 10000;
    m_pGraph->PutStopTime(stop);
  }
  UnlockSync();
  return 0;
}

int32_t MGLDSRenderMediaPlayer::GetVolume(float* volumes, uint32_t channels) {
  if (!m_pGraph || !m_pGraph->audio || !volumes) return 1;
  LockSync();
  int32_t volume = 0, balance = 0;
  if (m_pGraph->audio->GetVolume(&volume) != 0) volume = 0;
  if (m_pGraph->audio->GetBalance(&balance) != 0) balance = 0;
  UnlockSync();
  float left, right;
  MGLDecibelsToVolumeFactors(volume, balance, &left, &right);
  if (channels >= 1) volumes[0] = left;
  if (channels >= 2) volumes[1] = right;
  return 0;
}

int32_t MGLDSRenderMediaPlayer::SetVolume(const float* volumes, uint32_t channels) {
  if (!m_pGraph || !m_pGraph->audio || !volumes) return 1;
  float left = 1.0f, right = 1.0f;
  if (channels == 1) left = right = volumes[0];
  if (channels >= 2) {
    left = volumes[0];
    right = volumes[1];
  }
  int32_t volume, balance;
  MGLVolumeFactorsToDecibels(left, right, &volume, &balance);
  LockSync();
  m_pGraph->audio->PutVolume(volume);
  m_pGraph->audio->PutBalance(balance);
  UnlockSync();
  return 0;
}

bool MGLDSRenderMediaPlayer::IsPlaying() {
  if (m_bPlaying && m_pGraph && m_pRenderer && !m_pRenderer->IsConnected()) {
    int32_t code = 0;
    LockSync();
    const bool got = m_pGraph->GetEvent(&code);
    UnlockSync();
    if (got && code == kEC_COMPLETE) OnRendererEndOfStream();
  }
  return m_bPlaying;
}

int64_t MGLDSRenderMediaPlayer::GetStopTime() {
  if (!m_pGraph) return 0;
  int64_t stop = 0;
  m_pGraph->GetStopPosition(&stop);
  return stop / 10000;
}

int64_t MGLDSRenderMediaPlayer::GetTotalLength() { return m_pGraph ? m_pGraph->Duration() / 10000 : 0; }

int64_t MGLDSRenderMediaPlayer::GetPosition() {
  if (!m_pGraph) return 0;
  int64_t position = 0;
  if (m_pRenderer->GetPosition(&position) != kS_OK) return 0;
  return position < 0 ? 0 : position / 10000;
}

void MGLDSRenderMediaPlayer::SeekPosition(int64_t ms) {
  if (!m_pGraph) return;
  const bool onThread = m_pGraph->OnThread();
  // The seek joins the decode thread, which may be waiting for the sync
  // mutex to present a frame: as for Stop, it gives that frame up.
  if (!onThread) {
    m_evStopping.SetSignal();
    LockSync();
  }
  m_pGraph->Seek(static_cast<int64_t>(static_cast<uint64_t>(ms) > (uint64_t(1) << 50) ? 0 : ms) * 10000);
  if (!onThread) {
    m_evStopping.ResetSignal();
    UnlockSync();
  }
}

MGLWindowsAVIReader* MGLDSRenderMediaPlayer::EnsureAVIReader() {
  return OpenAVIReaderOnce(&m_pAVIReader, &m_bAVIReaderMade, m_strMediaPath);
}

MGLAudioInputStream* MGLDSRenderMediaPlayer::GetAudioStream() {
  MGLWindowsAVIReader* reader = EnsureAVIReader();
  return reader ? static_cast<MGLAudioInputStream*>(reader) : nullptr;
}

MGLVideoInputStream* MGLDSRenderMediaPlayer::GetVideoStream() {
  MGLWindowsAVIReader* reader = EnsureAVIReader();
  return reader ? static_cast<MGLVideoInputStream*>(reader) : nullptr;
}

int32_t MGLDSRenderMediaPlayer::GetVideoSize(MGLSize* size) {
  if (!size) return 1;
  size->w = size->h = 0;
  if (!m_pRenderer) return 1;
  Lock hold(&m_pRenderer->GetImageLock());
  *size = m_pRenderer->GetFrameImage().GetImageSize();
  return 0;
}

int32_t MGLDSRenderMediaPlayer::SetVideoView(MGLAbstractWindow* window, const MGLImageRect* view, uint32_t,
                                             uint32_t) {
  LockSync();
  m_pViewWindow = window;
  m_viewRect = view ? *view : MGLImageRect();
  UnlockSync();
  return 0;
}

int32_t MGLDSRenderMediaPlayer::DrawVideo(MGLPaintContextInterface* target, const MGLImageRect* dst,
                                          uint32_t drawFlags, uint32_t drawParam) {
  if (!m_pRenderer || !target || !dst) return 1;
  Lock hold(&m_pRenderer->GetImageLock());
  MGLImage& image = m_pRenderer->GetFrameImage();
  MGLImageInfo info;
  // No frame yet: nothing to scale by.
  if (image.GetImageInfo(&info) != 0 || info.width <= 0 || info.height == 0) return 1;
  const double sx = static_cast<double>(dst->w) / info.width;
  const double sy = static_cast<double>(dst->h) / std::abs(info.height);
  MGLAffine transform(static_cast<float>(sx), 0.0f, 0.0f, static_cast<float>(sy), static_cast<float>(dst->x),
                      static_cast<float>(dst->y));
  MGLPaintParam param;
  param.nFlags = drawFlags;
  param.nTransparency = static_cast<int32_t>(drawParam);
  param.pAffine = &transform;
  return target->DrawImage(param, &image, nullptr);
}

MGLMediaPlayerFrameNotification* MGLDSRenderMediaPlayer::SetNotificationListener(
    MGLMediaPlayerFrameNotification* listener) {
  LockSync();
  MGLMediaPlayerFrameNotification* before = m_pListener;
  m_pListener = listener;
  UnlockSync();
  return before;
}

bool MGLDSRenderMediaPlayer::TryLockForFrame() {
  if (!m_pSyncMutex) return m_evStopping.Wait(0) != kWaitTaken;
  for (;;) {
    const int32_t r = m_pSyncMutex->Wait(kSyncTryMs);
    if (r == kWaitTaken) return true;
    if (m_evStopping.Wait(0) == kWaitTaken) return false;
    if (r != 4) platform::Sleep(1);
  }
}

void MGLDSRenderMediaPlayer::OnRendererEndOfStream() {
  if (!TryLockForFrame()) return;
  ++m_nStreamEnds;
  if (m_pListener) m_pListener->OnEndOfStream(this);
  if (!m_bLoop) {
    m_bPlaying = false;
    UnlockSync();
    return;
  }
  const int64_t start = m_nLoopStart > 0 ? m_nLoopStart : 0;
  UnlockSync();
  if (!m_pGraph) return;
  if (m_pGraph->OnThread()) {
    // The decode thread rewinds itself once the end has been handled.
    m_pGraph->loopTarget = start * 10000;
    m_pGraph->loopRequested = true;
    return;
  }
  SeekPosition(start);
  m_pGraph->RunGraph();
}

bool MGLDSRenderMediaPlayer::LockViewWindow() {
  for (int64_t waited = 0; waited < kWindowLockMs; waited += kSyncTryMs) {
    if (m_pViewWindow->LockWindow(kSyncTryMs) == kWaitTaken) return true;
    if (m_evStopping.Wait(0) == kWaitTaken) return false;
  }
  return false;
}

void MGLDSRenderMediaPlayer::PresentFrame() {
  if (!TryLockForFrame()) return;
  if (m_pListener) {
    m_pListener->OnUpdateFrame(this);
  } else if (m_pViewWindow && LockViewWindow()) {
    // The window paints with the same render context under its lock.
    if (S3DRenderContext* context = m_pViewWindow->GetRenderContext(kAnyRenderContext)) {
      DrawVideo(context, &m_viewRect, 0, 0);
      m_pViewWindow->ReleaseRenderContext(context);
    }
    m_pViewWindow->UnlockWindow();
  }
  UnlockSync();
}

}  // namespace MirelGL
