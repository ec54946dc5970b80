/*
 * Times and shows decoded video frames: a frame handed in by the streaming thread is dropped,
 * drawn at once or held until the reference clock reaches its time, then copied into an image for
 * the player to present. Receive runs that path through PrepareReceive, WaitForRenderTime and
 * Render, while Run, Pause, Stop and the flush calls change state under the interface lock and
 * release the waiting thread through events. The pending sample and the end-of-stream flags are
 * shared under the renderer lock. Measured lateness, wait and render times feed back into the next
 * drop decision and into the quality messages. The end of the stream is held back until no sample
 * is pending and the last stop time is near.
 */
#include "common/mirelgl/media/mgl_ds_render_filter.h"

#include <cmath>
#include <cstdlib>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "platform/clock.h"
#include "platform/waitable.h"

namespace MirelGL {

using Lock = MSystem::SCriticalSection::AutoLock;

namespace {

constexpr int64_t kMonitorAllowance = 80000;  // 8 ms
constexpr int32_t kWaitSliceMs = 100;
constexpr int64_t kEndOfStreamAtOnceMs = 50;

bool IsSet(MSystem::SSignalEvent& event) { return event.Wait(0) == 0; }

}  // namespace

bool GetVideoSubtypeFormat(MGLVideoPixelFormat subtype, uint32_t* format, uint32_t* depth) {
  uint32_t f = 0, d = 0;
  switch (subtype) {
    case MGLVideoPixelFormat::bgr24: f = formatRGB, d = 24; break;
    case MGLVideoPixelFormat::bgr0: f = formatRGB, d = 32; break;
    case MGLVideoPixelFormat::bgra: f = formatARGB, d = 32; break;
    case MGLVideoPixelFormat::yuyv422: f = 0x204, d = 16; break;
    case MGLVideoPixelFormat::yvyu422: f = 0x304, d = 16; break;
    case MGLVideoPixelFormat::uyvy422: f = 0x404, d = 16; break;
    default: break;
  }
  // Either output may be null; CheckMediaType passes null for both and uses just the yes or no.
  if (format) *format = f;
  if (depth) *depth = d;
  return f != 0;
}

// The end-of-stream timer: one thread per filter, woken when a timer is set.
class EndOfStreamTimer : public MSystem::SProcedure {
 public:
  explicit EndOfStreamTimer(MGLDSRenderMediaPlayer::Filter* filter) : m_pFilter(filter) {}
  // Polls the time source in steps of at most 10 ms while a timer is set, and sleeps on the kick
  // event otherwise. The timer fields are read under the renderer lock, so clearing m_uTimerId
  // under that lock cancels a timer that has not fired.
  int32_t Run() override {
    for (;;) {
      if (m_pFilter->m_evTimerQuit.Wait(0) == 0) return 0;
      int64_t wait = 10;
      {
        Lock hold(&m_pFilter->m_csRenderer);
        if (m_pFilter->m_uTimerId) {
          int64_t left = m_pFilter->m_uTimerDue - m_pFilter->TickTime() / 10000;
          if (left <= 0) {
            // The id is cleared first because SendEndOfStream returns at once while a timer is
            // set. It measures the delay again, so a clock that fell behind gets a new timer
            // instead of an early end.
            m_pFilter->m_uTimerId = 0;
            m_pFilter->SendEndOfStream();
            continue;
          }
          wait = left < 10 ? left : 10;
        } else {
          // Reset under the lock that SendEndOfStream's callers hold when it sets the kick, so a
          // timer set after this point still wakes the wait. The 1000 ms limit makes the loop look
          // at the quit event again even if a kick was reset here.
          m_pFilter->m_evTimerKick.ResetSignal();
          wait = 1000;
        }
      }
      if (wait > 1 && m_pFilter->m_uTimerId == 0) m_pFilter->m_evTimerKick.Wait(wait);
      else platform::Sleep(static_cast<uint32_t>(wait));
    }
  }

 private:
  MGLDSRenderMediaPlayer::Filter* m_pFilter;
};

using Filter = MGLDSRenderMediaPlayer::Filter;

Filter::Filter(MGLDSRenderMediaPlayer* player) : m_pPlayer(player) {
  m_evComplete.Create(1);
  m_evRender.Create(0);
  m_evThread.Create(1);
  m_evTimerQuit.Create(0);
  m_evTimerKick.Create(0);
  ResetStreamingTimes();
}

Filter::~Filter() {
  // The timer thread uses this object's members and takes the renderer lock, so it is ended before
  // the members go and waited for without that lock held.
  m_evTimerQuit.SetSignal();
  m_evTimerKick.SetSignal();
  if (m_timerThread.IsRunning()) m_timerThread.Wait(-1);
  m_timerThread.Close();
  delete m_pTimerProc;
  {
    Lock hold(&m_csRenderer);
    m_bEOSDelivered = false;
    if (m_bStreaming) {
      m_bStreaming = false;
      m_swStreaming.Pause();
    }
  }
  ClearPendingSample();
}

// --- Timing and quality ---

int32_t Filter::TimeDiff(int64_t x) {
  if (x > 500000000) return 500000000;
  if (x < -500000000) return -500000000;
  return static_cast<int32_t>(x);
}

// Decides one sample's fate: kS_OK draws it now, kS_FALSE waits for its time, kE_FAIL drops it. It
// also updates the running averages, so it is not a plain query.
int32_t Filter::ShouldDrawSampleNow(const Sample* sample, int64_t* start, int64_t* end) {
  // Times move 8 ms earlier, so a start of 400000 becomes 320000. A start below 80000 is left
  // alone and does not turn negative.
  if (*start >= kMonitorAllowance) {
    *start -= kMonitorAllowance;
    *end -= kMonitorAllowance;
  }
  // ScheduleSample builds its wait target from this stamp, not from the start adjusted for
  // earliness further down.
  m_trRememberedStampForPerf = *start;
  const int64_t now = m_pClock->GetTime();
  m_llTimeOffset = now - TickTime();
  const int64_t real = now - m_tStart;
  // Positive means late: with a stream time of 400000 and a start of 320000 the sample is 80000,
  // or 8 ms, late.
  const int32_t late = TimeDiff(real - *start);
  // Counts as having a supplier that reacts to quality messages only if a sink is set and answers
  // kS_OK.
  const bool supplier = SendQuality(late, real) == kS_OK;

  const int32_t duration = static_cast<int32_t>(static_cast<uint32_t>(*end - *start));
  // A length within 1/32 of the known one counts as the same rate. For 333333 the slack is 10416,
  // so 340000 keeps the averages and 400000 restarts them. At the start m_trDuration is 0, so the
  // first nonzero length is taken over.
  const int32_t t = m_trDuration / 32;
  if (duration < m_trDuration - t || duration > m_trDuration + t) {
    m_trFrameAvg = duration;
    m_trDuration = duration;
  }
  // m_nNormal is -1 when this method dropped the previous sample. A discontinuity counts as a drop
  // only when a supplier listens.
  const bool justDropped = (supplier && sample && sample->discontinuity) || m_nNormal == -1;

  // Earliness is zero or negative. A late sample clears it, a less early one replaces it, and a
  // much earlier one lets it fade by an eighth: from -80000, a sample 200000 early gives -70000.
  if (late > 0) m_trEarliness = 0;
  else if (late >= m_trEarliness || justDropped) m_trEarliness = late;
  else m_trEarliness = m_trEarliness - m_trEarliness / 8;

  // The new wait has a quarter of the weight: an average of 40000 and a sample 80000 early give
  // 50000.
  const int32_t newWaitAvg = static_cast<int32_t>(((late < 0 ? -static_cast<int64_t>(late) : 0) + 3 * static_cast<int64_t>(m_trWaitAvg)) / 4);
  int64_t frame = real - m_trLastDraw;
  if (frame > 10000000) frame = 10000000;

  const int64_t d = m_trDuration;
  // One of these is enough to draw: rendering takes at most a third of the frame time, the
  // lateness is tolerable, the recent waits average over 8 ms, or nothing was drawn for a second.
  // Tolerable means up to four frame lengths when the supplier can catch up, otherwise under half
  // of one.
  bool draw = 3 * static_cast<int64_t>(m_trRenderAvg) <= m_trFrameAvg;
  draw = draw || (supplier ? late <= 4 * d : 2 * static_cast<int64_t>(late) < d);
  draw = draw || m_trWaitAvg > 80000;
  draw = draw || real - m_trLastDraw > 10000000;
  if (!draw) {
    m_trWaitAvg = newWaitAvg;
    m_nNormal = -1;
    return kE_FAIL;
  }

  // Draws without waiting to catch up after a drop, when frames come over 1/16 slower than their
  // length, or when the sample is under one frame early and waits have been short.
  bool atOnce = justDropped || (m_trFrameAvg > d + d / 16 && late > -10 * d) ||
                (late + d > 0 && m_trWaitAvg <= 20000);
  // A sample more than 0.9 s early waits even after a drop.
  if (late < -9000000) atOnce = false;
  if (atOnce) {
    m_nNormal = 0;
    m_trLate = late;
    m_trWaitAvg = static_cast<int32_t>(3 * static_cast<int64_t>(m_trWaitAvg) / 4);
    m_trFrameAvg = static_cast<int32_t>((frame + 3 * static_cast<int64_t>(m_trFrameAvg)) / 4);
    m_trLastDraw = real;
    m_trFrame = static_cast<int32_t>(frame);
    if (late < m_trEarliness) m_trEarliness = late;
    return kS_OK;
  }
  ++m_nNormal;
  // Normal pacing restarts the frame average at the nominal length, so earlier slow frames no
  // longer force drawing at once.
  m_trFrameAvg = duration;
  *start += m_trEarliness > -duration ? m_trEarliness : -duration;
  m_trWaitAvg = newWaitAvg;
  int32_t result;
  if (late < 0) {
    // The draw has not happened yet, so the planned start stands in for the draw time.
    frame = TimeDiff(*start - m_trLastDraw);
    m_trLastDraw = *start;
    m_trLate = TimeDiff(*start - m_trRememberedStampForPerf);
    result = kS_FALSE;
  } else {
    m_trLastDraw = real;
    m_trLate = late;
    result = kS_OK;
  }
  m_trFrame = static_cast<int32_t>(frame);
  return result;
}

// Builds the quality message from the lateness and the averages, and returns the sink's answer, or
// kS_FALSE without a sink. Until a frame average exists the proportion stays at 1000.
int32_t Filter::SendQuality(int32_t late, int64_t real) {
  Quality q;
  q.type = m_trFrameAvg >= 0 && static_cast<int64_t>(m_trFrameAvg) <= 2 * static_cast<int64_t>(m_trRenderAvg) ? 1 : 0;
  q.proportion = 1000;
  if (m_trFrameAvg >= 0) {
    if (late > 0) {
      // One thousandth less per millisecond late: 200 ms gives 800, and from 500 ms on it stays at
      // 500.
      q.proportion = 1000 - late / 10000;
      if (q.proportion < 500) q.proportion = 500;
    } else if (m_trWaitAvg > 20000 && late < -20000) {
      // This test also keeps the divisor below positive.
      if (m_trWaitAvg >= m_trFrameAvg || static_cast<int64_t>(m_trFrameAvg) + 20000 <= m_trWaitAvg) {
        q.proportion = 2000;
      } else {
        // Asks for more as waits grow: a frame average of 333333 with a wait average of 120000
        // gives 333333000 / 233333 = 1428.
        int64_t p = static_cast<int64_t>(m_trFrameAvg) * 1000 / (static_cast<int64_t>(m_trFrameAvg) + 20000 - m_trWaitAvg);
        q.proportion = static_cast<int32_t>(p > 2000 ? 2000 : p);
      }
    }
  }
  q.late = static_cast<int64_t>(late) + m_trRenderAvg / 2;
  q.timeStamp = real;
  QualitySink* sink = m_pQualitySink;
  return sink ? sink->Notify(this, q) : kS_FALSE;
}

void Filter::OnWaitEnd() {
  const int32_t now = static_cast<int32_t>(static_cast<uint32_t>(TickTime()));
  if (m_trRememberedStampForPerf != 0) {
    m_trLate = static_cast<int32_t>(m_llTimeOffset + now - m_tStart - m_trRememberedStampForPerf);
    m_trFrame = static_cast<int32_t>(static_cast<uint32_t>(now - m_trRememberedStampForPerf));
  } else {
    m_trLate = 0;
    m_trFrame = 0;
  }
  m_trRememberedStampForPerf = now;
}

// Adds the last lateness and frame interval to the statistics in milliseconds. The first frames
// are left out and large values are limited to one second, so a start or a single stall does not
// swamp the sums.
void Filter::OnRenderStart(const Sample*) {
  int64_t ms = m_trLate / 10000;
  bool add = true;
  if (ms > 1000 || ms < -1000) {
    if (m_cFramesDrawn <= 1) add = false;
    else ms = ms > 0 ? 1000 : -1000;
  }
  if (add && m_cFramesDrawn > 1) {
    m_iTotAcc += ms;
    m_iSumSqAcc += ms * ms;
  }
  if (m_cFramesDrawn > 2) {
    int64_t f = m_trFrame / 10000;
    // A negative interval is as meaningless as a huge one, so both count as one second.
    if (f > 1000 || f < 0) f = 1000;
    m_iSumFrameTime += f;
    m_iSumSqFrameTime += f * f;
  }
  ++m_cFramesDrawn;
  m_swRender.SetTime(0);
  m_swRender.Resume();
}

void Filter::OnRenderEnd(const Sample*) {
  const int32_t tr = static_cast<int32_t>(std::llround(m_swRender.GetRealTime() * 10000.0));
  // A sudden spike stays out of the average but is remembered as the last time, so a second slow
  // render does count. With average and last at 20000, a first 100000 is skipped and a second one
  // raises the average to 40000.
  if (tr < 2 * static_cast<int64_t>(m_trRenderAvg) || tr < 2 * static_cast<int64_t>(m_trRenderLast))
    m_trRenderAvg = static_cast<int32_t>((tr + 3 * static_cast<int64_t>(m_trRenderAvg)) / 4);
  m_trRenderLast = tr;
  platform::Sleep(m_iThrottle > 0 ? static_cast<uint32_t>(m_iThrottle / 10000) : 0);
}

// Puts the pacing state and the statistics back to their start values; OnStartStreaming calls it
// for each new run. A frame average of -1 means none is known yet.
void Filter::ResetStreamingTimes() {
  m_trRememberedStampForPerf = 0;
  m_trLastDraw = -1000;
  m_trEarliness = 0;
  m_trWaitAvg = 0;
  m_trFrameAvg = -1;
  m_trDuration = 0;
  m_nNormal = 0;
  m_trRenderAvg = 0;
  m_trRenderLast = 0;
  m_iThrottle = 0;
  m_cFramesDropped = 0;
  m_cFramesDrawn = 0;
  m_trLate = 0;
  m_trFrame = 0;
  m_iTotAcc = m_iSumSqAcc = 0;
  m_iSumFrameTime = m_iSumSqFrameTime = 0;
  m_swStreaming.SetTime(0);
  m_swStreaming.Resume();
}

void Filter::OnStopStreaming() { m_swStreaming.Pause(); }

int32_t Filter::Notify(Filter*, const Quality& quality) {
  // Turns a proportion below 1000 into a pause after each render: 500 gives 388880000 / 667 -
  // 330000 = 253028, which OnRenderEnd sleeps as 25 ms.
  m_iThrottle = quality.proportion < 1000 ? 388880000 / (quality.proportion + 167) - 330000 : 0;
  return kS_OK;
}

int32_t Filter::SetSink(QualitySink* sink) {
  m_pQualitySink = sink;
  return kS_OK;
}

// Sample deviation from running sums, so no list of values is kept: 1, 2 and 3 have squares 14 and
// sum 6, giving (14 - 12) / 2 = 1. Rounding can push the variance just below zero, hence the clamp
// before the root.
int32_t Filter::StandardDeviation(int32_t n, int64_t squareSum, int64_t sum) const {
  if (!m_pClock || n <= 1) return 0;
  const double s = static_cast<double>(sum);
  const double v = (static_cast<double>(squareSum) - s * s / n) / (n - 1);
  return static_cast<int32_t>(std::llround(std::sqrt(v > 0 ? v : 0.0)));
}

int32_t Filter::get_FramesDroppedInFilter(int32_t* value) {
  if (!value) return kE_POINTER;
  Lock hold(&m_csInterface);
  *value = m_cFramesDropped;
  return kS_OK;
}
int32_t Filter::get_FramesDrawn(int32_t* value) {
  if (!value) return kE_POINTER;
  Lock hold(&m_csInterface);
  *value = m_cFramesDrawn;
  return kS_OK;
}
// The rate is in hundredths of a frame per second: 300 frames in 10000 ms give 3000.
int32_t Filter::get_AvgFrameRate(int32_t* value) {
  if (!value) return kE_POINTER;
  Lock hold(&m_csInterface);
  const double ms = m_swStreaming.GetRealTime();
  *value = ms < 1e-8 ? 0 : static_cast<int32_t>(std::llround(m_cFramesDrawn * 100000.0 / ms));
  return kS_OK;
}
int32_t Filter::get_Jitter(int32_t* value) {
  if (!value) return kE_POINTER;
  Lock hold(&m_csInterface);
  *value = StandardDeviation(m_cFramesDrawn - 2, m_iSumSqFrameTime, m_iSumFrameTime);
  return kS_OK;
}
int32_t Filter::get_AvgSyncOffset(int32_t* value) {
  if (!value) return kE_POINTER;
  Lock hold(&m_csInterface);
  *value = m_pClock && m_cFramesDrawn > 1 ? static_cast<int32_t>(m_iTotAcc / (m_cFramesDrawn - 1)) : 0;
  return kS_OK;
}
int32_t Filter::get_DevSyncOffset(int32_t* value) {
  if (!value) return kE_POINTER;
  Lock hold(&m_csInterface);
  *value = StandardDeviation(m_cFramesDrawn - 1, m_iSumSqAcc, m_iTotAcc);
  return kS_OK;
}

// --- Media types ---

int32_t Filter::CheckMediaType(const MediaType& type) const {
  return GetVideoSubtypeFormat(type.subtype, nullptr, nullptr) ? kS_OK : kS_FALSE;
}

int32_t Filter::SetMediaType(const MediaType& type) {
  const VideoFormat& f = type.format;
  uint32_t srcFormat = 0, srcDepth = 0;
  if (!GetVideoSubtypeFormat(type.subtype, &srcFormat, &srcDepth)) return kS_FALSE;
  // A frame must have rows and fit the image limits; the sample layout must
  // agree with the format's depth.
  const int64_t height = std::llabs(static_cast<int64_t>(f.height));
  if (f.width <= 0 || height == 0 || f.width > mglImageMaxSide || height > mglImageMaxSide) return kE_FAIL;
  if (f.bitCount != srcDepth) return kE_FAIL;
  const uint32_t imageFormat = type.subtype == MGLVideoPixelFormat::bgra ? formatARGB : formatRGB;
  // The 16-bit layouts are converted on copy, so their image gets 32 bits.
  const uint32_t depth = f.bitCount < 24 ? 32 : f.bitCount;
  Lock hold(&m_csImage);
  // Cleared before the image is recreated, because the old frame does not survive it.
  m_bHoldsFrame = false;
  if (m_imgFrame.CreateImage(f.width, static_cast<int32_t>(height), imageFormat, depth, 0, 1, 0) != 0) return kE_FAIL;
  // The stored format changes only once the image exists, so a failed call leaves the previous
  // format in place.
  m_format = f;
  m_subtype = type.subtype;
  m_srcFormat = srcFormat;
  m_srcDepth = srcDepth;
  return kS_OK;
}

// --- Frame copy ---

int32_t Filter::DoRenderSample(const Sample* sample) {
  if (!sample->data) return kE_POINTER;
  const int32_t height = m_format.height < 0 ? -m_format.height : m_format.height;
  const int32_t bytesPerPixel = m_format.bitCount / 8;
  if (height <= 0 || sample->length <= 0) return kE_FAIL;
  // The row size comes from the buffer, so padded rows work: 1228800 bytes over 480 rows give 2560
  // bytes a row.
  int32_t pitch = sample->length / height;
  // A short sample is not read past its end.
  if (static_cast<int64_t>(pitch) < static_cast<int64_t>(m_format.width) * bytesPerPixel) return kE_FAIL;
  MGLImageBuffer src;
  src.info.format = m_srcFormat;
  src.info.depth = m_format.bitCount;
  src.info.width = m_format.width;
  src.info.height = height;
  src.info.pitchPixel = bytesPerPixel;
  src.info.pitchLine = pitch;
  src.pixels = const_cast<uint8_t*>(sample->data);
  if (m_format.compression == 0 && m_format.height >= 0) {
    // For a bottom-up source, reading starts at the last row and steps backwards, which turns the
    // picture upright during the copy.
    src.pixels += static_cast<int64_t>(pitch) * (height - 1);
    src.info.pitchLine = -pitch;
  }
  {
    Lock hold(&m_csImage);
    MGLImageBuffer dst;
    void* pixels = m_imgFrame.LockBuffer(&dst.info, MGLImage::lockWrite, nullptr);
    if (pixels) {
      dst.pixels = static_cast<uint8_t*>(pixels);
      mglConvertImageBuffer(&dst, &src, 0, 0, nullptr);
      m_imgFrame.UnlockBuffer(MGLImage::lockWrite);
      m_bHoldsFrame = true;
    }
  }
  // Called after the image lock is released, so presenting does not start with it held here.
  if (m_pPlayer) m_pPlayer->PresentFrame();
  return kS_OK;
}

int32_t Filter::Render(const Sample* sample) {
  // The sample is null when a flush or stop took it away during the wait; nothing is drawn or
  // counted then.
  if (!sample || !m_bStreaming) return kS_FALSE;
  OnRenderStart(sample);
  DoRenderSample(sample);
  OnRenderEnd(sample);
  return kS_OK;
}

// --- Receive path ---

int32_t Filter::CheckStreaming() {
  if (m_state == stateStopped) return kVFW_E_WRONG_STATE;
  if (m_bFlushing) return kS_FALSE;
  if (m_bRuntimeError) return kVFW_E_RUNTIME_ERROR;
  return kS_OK;
}

int32_t Filter::CheckReceivedSample(const Sample* sample) {
  if (!sample) return kE_POINTER;
  int32_t r = CheckStreaming();
  if (r != kS_OK) return r;
  if (sample->newType && CheckMediaType(*sample->newType) != kS_OK) {
    // Set before the abort is sent, so Receive does not report the same failure a second time.
    m_bRuntimeError = true;
    {
      // The pin's end of stream under both locks.
      Lock hold2(&m_csRenderer);
      FilterEndOfStream();
    }
    NotifyEvent(kEC_ERRORABORT, kVFW_E_TYPE_NOT_ACCEPTED, 0);
    return kVFW_E_TYPE_NOT_ACCEPTED;
  }
  return kS_OK;
}

// Accepts a sample as the pending one, or refuses it. On kS_OK m_bInReceive stays true and
// FilterReceive must clear it; the failure paths clear it here, since Stop and a flush wait for
// it.
int32_t Filter::PrepareReceive(const Sample* sample) {
  Lock hold(&m_csInterface);
  m_bInReceive = true;
  int32_t r = CheckReceivedSample(sample);
  if (r != kS_OK) {
    m_bInReceive = false;
    return r == kS_FALSE ? kE_FAIL : r;
  }
  if (sample->newType) {
    r = SetMediaType(*sample->newType);
    if (r != kS_OK) {
      m_bInReceive = false;
      return r == kS_FALSE ? kE_FAIL : r;
    }
  }
  Lock hold2(&m_csRenderer);
  // One sample may be pending at a time, and none is accepted after the end of the stream.
  if (m_pPending || m_bEOS) {
    m_evComplete.SetSignal();
    m_bInReceive = false;
    return kE_UNEXPECTED;
  }
  RegisterMediaTime(sample);
  // While paused the sample is kept without a time; StartStreaming schedules it when the filter
  // runs.
  if (!m_bStreaming || ScheduleSample(sample)) {
    // The stop time later decides when SendEndOfStream reports the end.
    m_tSignal = sample->stop;
    m_pPending = sample;
    return kS_OK;
  }
  m_bInReceive = false;
  return kVFW_E_SAMPLE_REJECTED;
}

// Returns true when the sample is due and false when a stop or flush ends the wait; that event is
// checked first, so it wins over a due sample.
bool Filter::WaitForRenderTime() {
  for (;;) {
    if (IsSet(m_evThread)) return false;
    if (IsSet(m_evRender)) return true;
    int64_t sliceMs = kWaitSliceMs;
    Clock* clock = m_pClock;
    // Without a scheduled time, as while paused, the loop keeps waiting for an event in 100 ms
    // slices.
    if (m_dwAdvise && clock) {
      const int64_t left = m_tAdviseTarget - clock->GetTime();
      if (left <= 0) {
        m_evRender.SetSignal();
        continue;
      }
      // The clock is read again after each slice, so a clock that changes pace is followed:
      // 2500000 left waits 100 ms, 5000 left waits 1 ms.
      sliceMs = left / 10000;
      if (sliceMs < 1) sliceMs = 1;
      if (sliceMs > kWaitSliceMs) sliceMs = kWaitSliceMs;
    }
    platform::Handle handles[2] = {m_evRender.GetHandle(), m_evThread.GetHandle()};
    size_t index = 0;
    platform::WaitForAny(handles, 2, static_cast<uint32_t>(sliceMs), &index);
  }
}

int32_t Filter::FilterReceive(const Sample* sample) {
  int32_t r = PrepareReceive(sample);
  // A dropped sample is normal for the caller, not an error.
  if (r == kVFW_E_SAMPLE_REJECTED) return kS_OK;
  if (r < 0) return r;
  // Whatever happens, the sample's data belongs to the caller after return.
  struct DropOnReturn {
    Filter* f;
    const Sample* s;
    ~DropOnReturn() {
      Lock hold(&f->m_csRenderer);
      if (f->m_pPending == s) f->m_pPending = nullptr;
    }
  } drop{this, sample};
  if (m_state == statePaused) {
    // Stop and PinBeginFlush hold the interface lock while they wait for this flag, so it must be
    // false before this thread asks for that lock, or both would hang.
    m_bInReceive = false;
    {
      Lock hold(&m_csInterface);
      if (m_state == stateStopped) return kS_OK;
      m_bInReceive = true;
    }
    // The first frame has arrived, so a GetState waiting for the pause to finish can return.
    m_evComplete.SetSignal();
    // The cued frame shown while paused; it is rendered again at its time.
    if (m_pPlayer && m_pPlayer->ShowsCuedFrame()) DoRenderSample(sample);
  }
  const bool render = WaitForRenderTime();
  OnWaitEnd();
  if (!render) {
    m_bInReceive = false;
    return kS_OK;
  }
  m_dwAdvise = 0;
  // Cleared before the lock for the same reason as in the paused branch. The state is then checked
  // again, because a stop may have come in between.
  m_bInReceive = false;
  Lock hold(&m_csInterface);
  if (m_state == stateStopped) return kS_OK;
  Lock hold2(&m_csRenderer);
  Render(m_pPending);
  m_pPending = nullptr;
  // An end of stream that arrived while this sample was pending was held back, and is sent or
  // timed here.
  SendEndOfStream();
  // Resets the render event, so the next sample waits for its own schedule.
  CancelNotification();
  return kS_OK;
}

int32_t Filter::Receive(const Sample* sample) {
  const int32_t r = FilterReceive(sample);
  if (r < 0) {
    Lock hold(&m_csInterface);
    // Failures caused by a stop or flush are expected and stay silent. A real one is reported
    // once, as m_bRuntimeError blocks repeats until Stop or PinEndFlush clears it.
    if (m_state != stateStopped && !m_bFlushing && !m_bRuntimeError) {
      NotifyEvent(kEC_ERRORABORT, r, 0);
      Lock hold2(&m_csRenderer);
      if (m_bStreaming && !m_bEOSDelivered) NotifyEndOfStream();
      m_bRuntimeError = true;
    }
  }
  return r;
}

// A sample without valid times, or a filter without a clock, gives kS_OK and is drawn at once. A
// stop before the start is a failure, which ScheduleSample counts as a drop.
int32_t Filter::GetSampleTimes(const Sample* sample, int64_t* start, int64_t* end) {
  if (!sample->timeValid) return kS_OK;
  *start = sample->start;
  *end = sample->stop;
  if (*end < *start) return kVFW_E_START_TIME_AFTER_END;
  if (!m_pClock) return kS_OK;
  return ShouldDrawSampleNow(sample, start, end);
}

bool Filter::ScheduleSample(const Sample* sample) {
  if (!sample) {
    ++m_cFramesDropped;
    return false;
  }
  int64_t start = 0, end = 0;
  const int32_t r = GetSampleTimes(sample, &start, &end);
  if (r < 0) {
    ++m_cFramesDropped;
    return false;
  }
  if (r == kS_OK) {
    m_evRender.SetSignal();
    return true;
  }
  // A timed wait on the clock up to the remembered stamp.
  m_tAdviseTarget = m_trRememberedStampForPerf + m_tStart;
  // Marks the target as active; the waiting itself is done by WaitForRenderTime.
  m_dwAdvise = 1;
  return true;
}

int32_t Filter::CancelNotification() {
  const bool had = m_dwAdvise != 0;
  m_dwAdvise = 0;
  m_evRender.ResetSignal();
  return had ? kS_FALSE : kS_OK;
}

void Filter::ClearPendingSample() {
  Lock hold(&m_csRenderer);
  m_pPending = nullptr;
}

bool Filter::HaveCurrentSample() {
  Lock hold(&m_csRenderer);
  return m_pPending != nullptr;
}

int32_t Filter::NotifyEvent(int32_t code, intptr_t p1, intptr_t p2) {
  EventSink* sink = m_pEventSink;
  if (!sink) return kE_NOTIMPL;
  if (code == kEC_COMPLETE) p2 = reinterpret_cast<intptr_t>(this);
  return sink->Notify(code, p1, p2);
}

// Callers hold the interface lock and must first have set m_evThread, or a thread waiting for its
// render time would not leave.
void Filter::WaitForReceiveToComplete() {
  while (m_bInReceive) platform::Sleep(1);
}

// --- State changes ---

void Filter::Inactive() {
  ResetMediaTime();
  ClearPendingSample();
}

// Decides whether a pause is complete at once. Coming from stopped, a connected filter answers
// kS_FALSE until a first sample or the end of the stream arrives and sets m_evComplete.
int32_t Filter::CompleteStateChange(int32_t oldState) {
  if (!m_bConnected || m_bEOS || (m_pPending && oldState != stateStopped)) {
    m_evComplete.SetSignal();
    return kS_OK;
  }
  m_evComplete.ResetSignal();
  return kS_FALSE;
}

int32_t Filter::Stop() {
  Lock hold(&m_csInterface);
  if (m_state == stateStopped) return kS_OK;
  if (!m_bConnected) {
    m_state = stateStopped;
    return kS_OK;
  }
  m_bRuntimeError = false;
  Inactive();
  m_state = stateStopped;
  StopStreaming();
  // Releases the streaming thread before the wait below. The event stays relevant until Pause or
  // Run resets it.
  m_evThread.SetSignal();
  ResetEndOfStream();
  {
    Lock hold2(&m_csRenderer);
    CancelNotification();
  }
  m_evComplete.SetSignal();
  WaitForReceiveToComplete();
  return kS_OK;
}

int32_t Filter::Pause() {
  Lock hold(&m_csInterface);
  const int32_t old = m_state;
  if (old == statePaused) return CompleteStateChange(old);
  if (!m_bConnected) {
    m_state = statePaused;
    return CompleteStateChange(old);
  }
  m_state = statePaused;
  StopStreaming();
  m_evThread.ResetSignal();
  ResetEndOfStream();
  {
    Lock hold2(&m_csRenderer);
    CancelNotification();
  }
  // Coming from running, the pending sample is kept, so its thread goes on waiting and the frame
  // is scheduled again on the next run.
  if (old == stateStopped) ClearPendingSample();
  return CompleteStateChange(old);
}

int32_t Filter::Run(int64_t start) {
  Lock hold(&m_csInterface);
  const int32_t old = m_state;
  if (old == stateRunning) return kS_OK;
  if (!m_bConnected) {
    // Without a connection no data will come, so completion is reported right away.
    NotifyEvent(kEC_COMPLETE, kS_OK, 0);
    m_state = stateRunning;
    return kS_OK;
  }
  m_evComplete.SetSignal();
  // Must be set before streaming starts, because scheduling and the end-of-stream delay add it to
  // sample times.
  m_tStart = start;
  if (old == stateStopped) {
    // Pause clears leftovers of the last run. It takes the interface lock again, so this code
    // counts on a lock its owner can re-enter.
    int32_t r = Pause();
    if (r < 0) return r;
  }
  m_state = stateRunning;
  m_evThread.ResetSignal();
  if (old == stateStopped) ClearPendingSample();
  return StartStreaming();
}

int32_t Filter::GetState(int64_t timeoutMs, int32_t* state) {
  if (!state) return kE_POINTER;
  const bool done = m_evComplete.Wait(timeoutMs) == 0;
  *state = m_state;
  return done ? kS_OK : kVFW_S_STATE_INTERMEDIATE;
}

int32_t Filter::OnStartStreaming() {
  ResetStreamingTimes();
  return kS_OK;
}

int32_t Filter::StartStreaming() {
  Lock hold(&m_csRenderer);
  if (m_bStreaming) return kS_OK;
  m_bStreaming = true;
  OnStartStreaming();
  if (m_pPending) {
    // If the sample fails its timing, the event is still set, so the thread waiting in Receive is
    // released.
    if (!ScheduleSample(m_pPending)) m_evRender.SetSignal();
    return kS_OK;
  }
  // The end may have arrived during the pause, when nothing could be reported.
  return SendEndOfStream();
}

int32_t Filter::StopStreaming() {
  Lock hold(&m_csRenderer);
  // Cleared so that the end is reported again if the filter resumes after it.
  m_bEOSDelivered = false;
  if (m_bStreaming) {
    m_bStreaming = false;
    OnStopStreaming();
  }
  return kS_OK;
}

// --- End of stream ---

int32_t Filter::FilterEndOfStream() {
  if (m_state == stateStopped) return kS_OK;
  m_bEOS = true;
  // The sample still pending comes first; FilterReceive sends the end after drawing it.
  if (m_pPending) return kS_OK;
  m_evComplete.SetSignal();
  if (!m_bStreaming) return kS_OK;
  SendEndOfStream();
  if (m_pPlayer) m_pPlayer->OnRendererEndOfStream();
  return kS_OK;
}

int32_t Filter::PinEndOfStream() {
  Lock hold(&m_csInterface);
  Lock hold2(&m_csRenderer);
  const int32_t r = CheckStreaming();
  if (r != kS_OK) return r;
  return FilterEndOfStream();
}

int32_t Filter::AbortStream(int32_t error) {
  Lock hold(&m_csInterface);
  if (m_state == stateStopped || m_bFlushing || m_bRuntimeError) return kS_FALSE;
  m_bRuntimeError = true;
  {
    Lock hold2(&m_csRenderer);
    FilterEndOfStream();
  }
  NotifyEvent(kEC_ERRORABORT, error, 0);
  return kS_OK;
}

// Reports the end when the last sample's stop time is under 50 ms away, otherwise sets a timer:
// 300000 left is 30 ms and goes out now, 1200000 left waits 120 ms. Callers hold the renderer
// lock.
int32_t Filter::SendEndOfStream() {
  if (!m_bEOS || m_bEOSDelivered || m_uTimerId) return kS_OK;
  if (!m_pClock) return NotifyEndOfStream();
  const int64_t delayMs = (m_tStart + m_tSignal - m_pClock->GetTime()) / 10000;
  if (delayMs < kEndOfStreamAtOnceMs) return NotifyEndOfStream();
  if (!m_timerThread.IsRunning()) {
    if (!m_pTimerProc) m_pTimerProc = new EndOfStreamTimer(this);
    // If the thread cannot start, an early report is better than none.
    if (m_timerThread.BeginThread(m_pTimerProc) != 0) return NotifyEndOfStream();
  }
  m_uTimerDue = TickTime() / 10000 + delayMs;
  m_uTimerId = 1;
  m_evTimerKick.SetSignal();
  return kS_OK;
}

int32_t Filter::NotifyEndOfStream() {
  if (!m_bStreaming) return kS_OK;
  m_uTimerId = 0;
  // Moves the reported position to the stop position before the event sink hears of completion.
  MarkEndOfStream();
  m_bEOSDelivered = true;
  return NotifyEvent(kEC_COMPLETE, kS_OK, 0);
}

// Clearing the id also cancels a timer that is still counting.
int32_t Filter::ResetEndOfStream() {
  Lock hold(&m_csRenderer);
  m_uTimerId = 0;
  m_bEOS = false;
  m_bEOSDelivered = false;
  m_tSignal = 0;
  return kS_OK;
}

// --- Flushing ---

int32_t Filter::PinBeginFlush() {
  Lock hold(&m_csInterface);
  {
    Lock hold2(&m_csRenderer);
    // New samples are refused from here on, before the waiting thread is released and waited for.
    m_bFlushing = true;
    if (m_state == statePaused) m_evComplete.ResetSignal();
    m_evThread.SetSignal();
    CancelNotification();
    m_pPending = nullptr;
  }
  WaitForReceiveToComplete();
  return ResetEndOfStream();
}

int32_t Filter::PinEndFlush() {
  Lock hold(&m_csInterface);
  Lock hold2(&m_csRenderer);
  ResetMediaTime();
  // Left set, it would make the next sample give up its wait at once.
  m_evThread.ResetSignal();
  m_bFlushing = false;
  m_bRuntimeError = false;
  return kS_OK;
}

// --- Connection ---

int32_t Filter::BreakConnect() {
  // The sink is forgotten even when the call then fails. m_bConnected is left for the callers to
  // clear.
  m_pQualitySink = nullptr;
  if (!m_bConnected) return kS_FALSE;
  if (m_state != stateStopped) return kVFW_E_NOT_STOPPED;
  ResetEndOfStream();
  ClearPendingSample();
  return kS_OK;
}

int32_t Filter::CompleteConnect() {
  Lock hold(&m_csInterface);
  if (m_state == stateRunning) return StartStreaming();
  return kS_OK;
}

int32_t Filter::ReceiveConnection(const MediaType& type) {
  {
    Lock hold(&m_csRenderer);
    if (m_bConnected) return static_cast<int32_t>(0x80040204u);  // VFW_E_ALREADY_CONNECTED
    if (m_state != stateStopped) return kVFW_E_NOT_STOPPED;
    if (CheckMediaType(type) != kS_OK) return kVFW_E_TYPE_NOT_ACCEPTED;
    const int32_t r = SetMediaType(type);
    if (r != kS_OK) return r == kS_FALSE ? kE_FAIL : r;
    m_bConnected = true;
  }
  // Runs after the renderer lock is released, because CompleteConnect takes the interface lock,
  // which must come first.
  const int32_t r = CompleteConnect();
  if (r < 0) {
    BreakConnect();
    m_bConnected = false;
    return r;
  }
  return kS_OK;
}

int32_t Filter::Disconnect() {
  Lock hold(&m_csRenderer);
  if (m_state != stateStopped) return kVFW_E_NOT_STOPPED;
  if (!m_bConnected) return kS_FALSE;
  BreakConnect();
  m_bConnected = false;
  return kS_OK;
}

// With a null clock samples are drawn on arrival and the end is reported without delay.
void Filter::SetSyncSource(Clock* clock) {
  Lock hold(&m_csInterface);
  m_pClock = clock;
}

// --- Seeking pass-through ---

int32_t Filter::RegisterMediaTime(const Sample* sample) {
  if (!sample->timeValid) return kE_FAIL;
  Lock hold(&m_csPosition);
  m_mediaStart = sample->start;
  m_mediaStop = sample->stop;
  m_bMediaTimeValid = true;
  return kS_OK;
}

void Filter::ResetMediaTime() {
  Lock hold(&m_csPosition);
  m_mediaStart = m_mediaStop = 0;
  m_bMediaTimeValid = false;
}

// Puts both media times at the source's stop position, so GetPosition reads the very end. The
// source is asked before the position lock is taken, and without valid times or an answer nothing
// changes.
void Filter::MarkEndOfStream() {
  int64_t stop = 0;
  if (!m_bMediaTimeValid || !m_pPositionSource || m_pPositionSource->GetStopPosition(&stop) != kS_OK) return;
  Lock hold(&m_csPosition);
  m_mediaStart = m_mediaStop = stop;
}

int32_t Filter::GetMediaTime(int64_t* start) {
  Lock hold(&m_csPosition);
  if (!m_bMediaTimeValid) return kE_FAIL;
  *start = m_mediaStart;
  return kS_OK;
}

int32_t Filter::GetPosition(int64_t* position) {
  if (!position) return kE_POINTER;
  // The time of the last registered sample is preferred; the source is asked only while there is
  // none, as after a flush.
  if (GetMediaTime(position) == kS_OK) return kS_OK;
  if (!m_pPositionSource) return kE_NOTIMPL;
  return m_pPositionSource->GetCurrentPosition(position);
}

}  // namespace MirelGL
