// MirelGL::MGLDSRenderMediaPlayer::Filter: the frame sink of the render
// media player. The player's decode thread is the streaming thread: it hands
// each decoded frame to Receive, which keeps it pending, waits on the
// reference clock until its presentation time, copies it into the frame
// image and lets the player present it; the end of the stream is reported
// to the event sink at the end time of the last sample. Lateness is measured
// per sample and told to a quality sink (the decoder, when one listens).
//
// Times are reference times: 100 ns units. Results are the graph's codes
// (kS_OK, kS_FALSE, the failures below); nothing throws.
//
// Locks: the interface lock before the renderer lock; the image lock is
// taken alone. Receive holds neither while it waits for the render time.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/mirelgl/media/mgl_ds_render_media_player.h"
#include "common/mirelgl/media/mgl_media_time_source.h"
#include "common/mirelgl/mgl_image.h"
#include "system/s_critical_section.h"
#include "system/s_date_time.h"
#include "system/s_procedure.h"
#include "system/s_synchronism.h"
#include "system/s_thread.h"

namespace MirelGL {

// Result codes of the graph.
constexpr int32_t kS_OK = 0;
constexpr int32_t kS_FALSE = 1;
constexpr int32_t kE_NOTIMPL = static_cast<int32_t>(0x80004001u);
constexpr int32_t kE_POINTER = static_cast<int32_t>(0x80004003u);
constexpr int32_t kE_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t kE_UNEXPECTED = static_cast<int32_t>(0x8000FFFFu);
constexpr int32_t kVFW_E_RUNTIME_ERROR = static_cast<int32_t>(0x8004020Bu);
constexpr int32_t kVFW_E_NOT_CONNECTED = static_cast<int32_t>(0x80040209u);
constexpr int32_t kVFW_E_NOT_STOPPED = static_cast<int32_t>(0x80040224u);
constexpr int32_t kVFW_E_WRONG_STATE = static_cast<int32_t>(0x80040227u);
constexpr int32_t kVFW_E_START_TIME_AFTER_END = static_cast<int32_t>(0x80040228u);
constexpr int32_t kVFW_E_TYPE_NOT_ACCEPTED = static_cast<int32_t>(0x8004022Au);
constexpr int32_t kVFW_E_SAMPLE_REJECTED = static_cast<int32_t>(0x8004022Bu);
constexpr int32_t kVFW_S_STATE_INTERMEDIATE = 0x40237;

// Event codes sent to the event sink.
constexpr int32_t kEC_COMPLETE = 1;
constexpr int32_t kEC_ERRORABORT = 3;

// Pixel layouts a decoder delivers, as the sink knows them.
enum class MGLVideoPixelFormat : int32_t {
  other = 0,
  bgr24,    // 3 bytes B, G, R
  bgr0,     // 4 bytes B, G, R, unused
  bgra,     // 4 bytes B, G, R, A
  yuyv422,  // Y0 U Y1 V
  yvyu422,  // Y0 V Y1 U
  uyvy422,  // U Y0 V Y1
};

// The engine's format word and bit depth for a decoder's layout; false
// (0, 0) for a layout the sink does not take.
bool GetVideoSubtypeFormat(MGLVideoPixelFormat subtype, uint32_t* format, uint32_t* depth);

class MGLDSRenderMediaPlayer::Filter {
 public:
  enum State : int32_t { stateStopped = 0, statePaused = 1, stateRunning = 2 };

  // The connection's video format: the fields of the stream's bitmap header
  // the sink reads. A positive height with compression 0 is bottom-up.
  struct VideoFormat {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    int64_t frameTime = 0;  // average time per frame
  };
  struct MediaType {
    MGLVideoPixelFormat subtype = MGLVideoPixelFormat::other;
    VideoFormat format;
  };
  // A decoded frame.
  struct Sample {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    int64_t start = 0;
    int64_t stop = 0;
    bool timeValid = true;
    bool discontinuity = false;
    const MediaType* newType = nullptr;  // set when the layout changes here
  };

  // The reference clock (100 ns); the back end's is the sound played.
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual int64_t GetTime() = 0;
  };
  struct Quality {
    int32_t type = 0;  // 0 famine, 1 flood
    int32_t proportion = 1000;
    int64_t late = 0;
    int64_t timeStamp = 0;
  };
  // Whoever takes quality messages (the decoder).
  class QualitySink {
   public:
    virtual ~QualitySink() = default;
    virtual int32_t Notify(Filter* sender, const Quality& quality) = 0;
  };
  // The graph's event queue.
  class EventSink {
   public:
    virtual ~EventSink() = default;
    virtual int32_t Notify(int32_t code, intptr_t param1, intptr_t param2) = 0;
  };
  // What the seeking pass-through asks the source for.
  class PositionSource {
   public:
    virtual ~PositionSource() = default;
    virtual int32_t GetStopPosition(int64_t* stop) = 0;
    virtual int32_t GetCurrentPosition(int64_t* position) = 0;
  };

  explicit Filter(MGLDSRenderMediaPlayer* player);
  ~Filter();
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Graph membership.
  void SetSyncSource(Clock* clock);
  // Where the sink reads the time for its statistics and its end-of-stream
  // timer (null: the real clock). Set before the graph runs.
  void SetTimeSource(MGLMediaTimeSource* source) { m_pTimeSource = source ? source : &MGLMediaTimeSource::Real(); }
  void SetEventSink(EventSink* sink) { m_pEventSink = sink; }
  void SetPositionSource(PositionSource* source) { m_pPositionSource = source; }
  int32_t SetSink(QualitySink* sink);  // IQualityControl::SetSink
  int32_t Notify(Filter* sender, const Quality& quality);  // IQualityControl::Notify

  // The input side: connection by the decoder's first type.
  int32_t ReceiveConnection(const MediaType& type);
  int32_t Disconnect();
  bool IsConnected() const { return m_bConnected; }

  // State changes.
  int32_t Stop();
  int32_t Pause();
  int32_t Run(int64_t start);
  int32_t GetState(int64_t timeoutMs, int32_t* state);

  // The streaming thread's calls.
  int32_t Receive(const Sample* sample);
  int32_t PinEndOfStream();
  // A decoder that fails for good: the error is reported once, the stream
  // ends, and samples are refused until a flush.
  int32_t AbortStream(int32_t error);
  int32_t PinBeginFlush();
  int32_t PinEndFlush();

  int32_t CheckMediaType(const MediaType& type) const;
  int32_t SetMediaType(const MediaType& type);
  int32_t CheckStreaming();

  // The seeking pass-through's media time.
  int32_t RegisterMediaTime(const Sample* sample);
  void ResetMediaTime();
  void MarkEndOfStream();
  int32_t GetMediaTime(int64_t* start);
  int32_t GetPosition(int64_t* position);

  // IQualProp.
  int32_t get_FramesDroppedInFilter(int32_t* value);
  int32_t get_FramesDrawn(int32_t* value);
  int32_t get_AvgFrameRate(int32_t* value);
  int32_t get_Jitter(int32_t* value);
  int32_t get_AvgSyncOffset(int32_t* value);
  int32_t get_DevSyncOffset(int32_t* value);

  // Quality decisions (public for the streaming thread's helpers and tests).
  static int32_t TimeDiff(int64_t difference);
  int32_t ShouldDrawSampleNow(const Sample* sample, int64_t* start, int64_t* end);
  int32_t SendQuality(int32_t late, int64_t realStream);
  void OnWaitEnd();
  void OnRenderStart(const Sample* sample);
  void OnRenderEnd(const Sample* sample);
  void ResetStreamingTimes();
  void OnStopStreaming();

  // The frame image, under the image lock.
  MSystem::SCriticalSection& GetImageLock() { return m_csImage; }
  MGLImage& GetFrameImage() { return m_imgFrame; }
  // Whether the frame image holds a frame, drawn in time or cued while
  // paused (the frames-drawn count leaves cued frames out).
  bool HoldsFrame() const { return m_bHoldsFrame; }
  bool IsStreaming() const { return m_bStreaming; }
  bool IsEndOfStream() const { return m_bEOS; }
  bool IsEndOfStreamDelivered() const { return m_bEOSDelivered; }
  bool HaveCurrentSample();
  int32_t GetThrottle() const { return m_iThrottle; }
  int32_t GetNormalCount() const { return m_nNormal; }

 private:
  friend class EndOfStreamTimer;
  int32_t BreakConnect();
  int32_t CompleteConnect();
  int32_t OnStartStreaming();
  int32_t DoRenderSample(const Sample* sample);
  int32_t Render(const Sample* sample);
  int32_t PrepareReceive(const Sample* sample);
  int32_t CheckReceivedSample(const Sample* sample);
  int32_t FilterReceive(const Sample* sample);
  bool ScheduleSample(const Sample* sample);
  int32_t GetSampleTimes(const Sample* sample, int64_t* start, int64_t* end);
  int32_t CancelNotification();
  void ClearPendingSample();
  int32_t NotifyEvent(int32_t code, intptr_t param1, intptr_t param2);
  int32_t CompleteStateChange(int32_t oldState);
  void WaitForReceiveToComplete();
  int32_t StartStreaming();
  int32_t StopStreaming();
  int32_t FilterEndOfStream();
  int32_t SendEndOfStream();
  int32_t NotifyEndOfStream();
  int32_t ResetEndOfStream();
  void Inactive();
  void OnTimer();
  int32_t StandardDeviation(int32_t n, int64_t squareSum, int64_t sum) const;
  bool WaitForRenderTime();

  MGLDSRenderMediaPlayer* m_pPlayer;
  MSystem::SCriticalSection m_csInterface;
  MSystem::SCriticalSection m_csRenderer;
  MSystem::SCriticalSection m_csImage;
  // The pending sample: the decoder keeps its data until Receive returns.
  const Sample* m_pPending = nullptr;
  EventSink* m_pEventSink = nullptr;
  Clock* m_pClock = nullptr;
  MGLMediaTimeSource* m_pTimeSource = &MGLMediaTimeSource::Real();
  // The time source in whole milliseconds, as 100 ns units.
  int64_t TickTime() const { return m_pTimeSource->Now() / 10000 * 10000; }
  PositionSource* m_pPositionSource = nullptr;
  QualitySink* m_pQualitySink = nullptr;
  int32_t m_state = stateStopped;
  int64_t m_tStart = 0;
  int64_t m_tSignal = 0;
  bool m_bStreaming = false;
  bool m_bEOS = false;
  bool m_bEOSDelivered = false;
  volatile bool m_bInReceive = false;
  uint32_t m_dwAdvise = 0;
  int64_t m_tAdviseTarget = 0;
  MSystem::SSignalEvent m_evComplete;
  MSystem::SSignalEvent m_evRender;
  MSystem::SSignalEvent m_evThread;
  uint32_t m_uTimerId = 0;
  int64_t m_uTimerDue = 0;  // tick of the end-of-stream timer

  // Timing and statistics.
  int64_t m_trRememberedStampForPerf = 0;
  int64_t m_trLastDraw = -1000;
  int64_t m_llTimeOffset = 0;
  int32_t m_trEarliness = 0;
  int32_t m_trWaitAvg = 0;
  int32_t m_trFrameAvg = -1;
  int32_t m_trDuration = 0;
  int32_t m_nNormal = 0;
  int32_t m_trRenderAvg = 0;
  int32_t m_trRenderLast = 0;
  int32_t m_iThrottle = 0;
  int32_t m_cFramesDropped = 0;
  int32_t m_cFramesDrawn = 0;
  int32_t m_trLate = 0;
  int32_t m_trFrame = 0;
  // The sums are 64-bit: squares of a long run of late frames pass 2^31.
  int64_t m_iTotAcc = 0;
  int64_t m_iSumSqAcc = 0;
  int64_t m_iSumFrameTime = 0;
  int64_t m_iSumSqFrameTime = 0;
  MSystem::SStopWatch m_swRender;
  MSystem::SStopWatch m_swStreaming;

  VideoFormat m_format;
  MGLVideoPixelFormat m_subtype = MGLVideoPixelFormat::other;
  MGLImage m_imgFrame;
  std::atomic<bool> m_bHoldsFrame{false};
  uint32_t m_srcFormat = 0;
  uint32_t m_srcDepth = 0;

  // The input pin's part.
  bool m_bConnected = false;
  bool m_bFlushing = false;
  bool m_bRuntimeError = false;

  // The pass-through's media time.
  MSystem::SCriticalSection m_csPosition;
  int64_t m_mediaStart = 0;
  int64_t m_mediaStop = 0;
  bool m_bMediaTimeValid = false;

  // The end-of-stream timer thread.
  MSystem::SSignalEvent m_evTimerQuit;
  MSystem::SSignalEvent m_evTimerKick;
  MSystem::SThread m_timerThread;
  MSystem::SProcedure* m_pTimerProc = nullptr;
};

}  // namespace MirelGL
