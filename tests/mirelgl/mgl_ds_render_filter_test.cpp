/*
 * Checks the sink that decides when decoded frames are drawn and copies them into an image, first
 * its timing and then its streaming states. The timing tests replace real time with a clock set by
 * hand and ask ShouldDrawSampleNow about one sample after another. The sink tests connect a media
 * type, call Run or Pause, push samples through Receive and read back events, counters or pixels.
 * The fakes at the filter's edges are declared before the filter that holds their address, so they
 * outlive it. Times count units of 100 ns, so 10000 is one millisecond.
 */
#include "common/mirelgl/media/mgl_ds_render_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "platform/clock.h"
#include "system/s_date_time.h"

namespace MirelGL {
namespace mgl_ds_render_filter_test {

using Filter = MGLDSRenderMediaPlayer::Filter;

// Time stands still until a test stores a new value, so a sample's lateness is exact and does not
// depend on how fast the machine runs.
class FakeClock : public Filter::Clock {
 public:
  int64_t GetTime() override { return now.load(); }
  std::atomic<int64_t> now{0};
};

class FakeSupplier : public Filter::QualitySink {
 public:
  // Keeps the newest message and a count, which lets a test check both that quality was reported
  // and what the last report said.
  int32_t Notify(Filter*, const Filter::Quality& q) override {
    last = q;
    ++count;
    return kS_OK;
  }
  Filter::Quality last;
  int count = 0;
};

// Events can arrive while the test thread sleeps, as the delayed end of stream does, so the list
// is filled and counted under a mutex.
class RecordingEvents : public Filter::EventSink {
 public:
  int32_t Notify(int32_t code, intptr_t p1, intptr_t) override {
    std::lock_guard<std::mutex> hold(lock);
    // The tick lets a test measure when an event came, not just that it came.
    events.push_back({code, p1, platform::TickCount64()});
    return kS_OK;
  }
  int Count(int32_t code) {
    std::lock_guard<std::mutex> hold(lock);
    int n = 0;
    for (auto& e : events) n += e.code == code;
    return n;
  }
  struct Event {
    int32_t code;
    intptr_t param;
    uint64_t tick;
  };
  std::mutex lock;
  std::vector<Event> events;
};

constexpr int64_t kDuration = 400000;  // 40 ms

// Runs the render stop-watch on the global clock so the render average
// reaches about 15 ms, which turns off the "renders fast" draw condition.
void RaiseRenderAverage(Filter& f) {
  // The global clock mode is static state shared by every stop-watch, so it is switched on just
  // for these renders and off again before returning. Left on, it would also govern the renders of
  // later tests.
  MSystem::SStopWatch::SetGlobalClockMode(true);
  for (int i = 0; i < 5; ++i) {
    f.OnRenderStart(nullptr);
    // Each render appears to take 20 ms without any real waiting.
    MSystem::SStopWatch::AddGlobalClock(20);
    f.OnRenderEnd(nullptr);
  }
  MSystem::SStopWatch::SetGlobalClockMode(false);
}

// Draws frames on time so the frame average settles near the duration;
// returns the start of the next slot.
int64_t SettleOnTime(Filter& f, FakeClock& clock, int frames) {
  int64_t s = 10000000;
  for (int i = 0; i < frames; ++i, s += kDuration) {
    // The filter takes 80000 (8 ms) off a sample's times, so adding it here makes the shifted
    // start equal to s, the time on the clock. Each frame is then exactly on time.
    int64_t start = s + 80000, end = start + kDuration;
    clock.now = s;
    EXPECT_EQ(kS_OK, f.ShouldDrawSampleNow(nullptr, &start, &end));
  }
  // After 40 frames this is 10000000 + 40 * 400000 = 26000000, one duration after the last frame
  // drawn.
  return s;
}

// With no earlier frame to compare with, a late sample is still drawn, even when the render
// average is high and no supplier could catch up.
TEST(MGLDSRenderFilterTiming, FirstSampleHalfSecondLateIsDrawn) {
  FakeClock clock;
  Filter f(nullptr);
  f.SetSyncSource(&clock);
  RaiseRenderAverage(f);
  int64_t start = 10000000, end = start + kDuration;
  clock.now = 15000000;
  EXPECT_EQ(kS_OK, f.ShouldDrawSampleNow(nullptr, &start, &end));
}

TEST(MGLDSRenderFilterTiming, LateSamplesWithAndWithoutSupplier) {
  // Each pair sits on both sides of a limit. With a supplier the limit is four durations: 160 ms
  // late is drawn and 161 ms is dropped. Without one it is half a duration, 20 ms: 15 ms late is
  // drawn and 25 ms is dropped.
  struct Case {
    bool supplier;
    int64_t late;
    int32_t expected;
  } cases[] = {
      {true, 4 * kDuration, kS_OK},        // a supplier catches up: drawn
      {true, 4 * kDuration + 10000, kE_FAIL},
      {false, kDuration / 2 + 50000, kE_FAIL},  // over half a duration: dropped
      {false, kDuration / 2 - 50000, kS_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late);
    FakeClock clock;
    FakeSupplier supplier;
    // A new filter for each case keeps the averages and counters of one case out of the next.
    Filter f(nullptr);
    f.SetSyncSource(&clock);
    if (c.supplier) f.SetSink(&supplier);
    // Without this the "renders fast" condition could draw the late samples and hide the limits
    // under test.
    RaiseRenderAverage(f);
    int64_t s = SettleOnTime(f, clock, 40);
    int64_t start = s + 80000, end = start + kDuration;
    // The shifted start is s, so the lateness the filter sees is exactly c.late.
    clock.now = s + c.late;
    EXPECT_EQ(c.expected, f.ShouldDrawSampleNow(nullptr, &start, &end));
    // A drop puts the normal count at -1, which tells it apart from a frame that was drawn.
    if (c.expected == kE_FAIL) { EXPECT_EQ(-1, f.GetNormalCount()); }
    if (c.supplier) {
      EXPECT_GT(supplier.count, 0);
      // For 160 ms late the proportion is 1000 - 1600000 / 10000 = 840, and for 161 ms it is 839.
      EXPECT_EQ(1000 - c.late / 10000, supplier.last.proportion);  // 1000 - late in ms
    }
  }
}

TEST(MGLDSRenderFilterTiming, FarEarlyWaitsAndSmallStartIsNotShifted) {
  FakeClock clock;
  Filter f(nullptr);
  f.SetSyncSource(&clock);
  int64_t start = 20000000, end = start + kDuration;
  clock.now = 20000000 - 9100000;  // 910 ms early
  // kS_FALSE means the sample is neither drawn nor dropped yet: its time has still to come.
  EXPECT_EQ(kS_FALSE, f.ShouldDrawSampleNow(nullptr, &start, &end));

  // A second filter makes this a first sample again, free of the waiting one above.
  Filter g(nullptr);
  g.SetSyncSource(&clock);
  int64_t small = 50000, smallEnd = small + kDuration;
  clock.now = 50000;
  EXPECT_EQ(kS_OK, g.ShouldDrawSampleNow(nullptr, &small, &smallEnd));
  // A start of 50000 is below the 80000 shift and would turn negative, so both times must come
  // back unchanged.
  EXPECT_EQ(50000, small);
  EXPECT_EQ(50000 + kDuration, smallEnd);

  Filter h(nullptr);
  h.SetSyncSource(&clock);
  // A start equal to the shift is the smallest that is moved: 80000 becomes 0, and the end goes
  // from 480000 to 400000.
  int64_t edge = 80000, edgeEnd = edge + kDuration;
  clock.now = 0;
  h.ShouldDrawSampleNow(nullptr, &edge, &edgeEnd);
  EXPECT_EQ(kDuration, edgeEnd);  // 8 ms taken off
}

TEST(MGLDSRenderFilterTiming, NotifySetsThrottle) {
  Filter f(nullptr);
  struct {
    int32_t proportion;
    int32_t throttle;
  } cases[] = {{500, 253028}, {0, 1998622}, {1000, 0}, {1500, 0}, {999, 3516}, {400, 355855}};
  // One filter takes all the proportions in turn, so the 1000 that follows 0 also shows that a new
  // message replaces the old throttle: 1998622 goes back to 0. Proportions of 1000 and above ask
  // for no slowing down.
  for (auto c : cases) {
    Filter::Quality q;
    q.proportion = c.proportion;
    EXPECT_EQ(kS_OK, f.Notify(nullptr, q));
    EXPECT_EQ(c.throttle, f.GetThrottle()) << c.proportion;
  }
}

TEST(MGLDSRenderFilterTiming, SendQualityWithoutSinkIsFalse) {
  Filter f(nullptr);
  EXPECT_EQ(kS_FALSE, f.SendQuality(100000, 0));
}

// A long run in which each drawn frame is a full second late, to check that the sums behind the
// statistics stay exact.
TEST(MGLDSRenderFilterTiming, ThreeThousandFramesASecondLateKeepStatistics) {
  FakeClock clock;
  Filter f(nullptr);
  f.SetSyncSource(&clock);
  int64_t s = 10000000;
  for (int i = 0; i < 3000; ++i, s += kDuration) {
    int64_t start = s + 80000, end = start + kDuration;
    // The shifted start is s, so this is 10000000 units, or 1000 ms, after it.
    clock.now = s + 10000000;
    // Dropped samples must not reach the render calls, since those feed the render average and the
    // jitter.
    if (f.ShouldDrawSampleNow(nullptr, &start, &end) != kE_FAIL) {
      f.OnRenderStart(nullptr);
      f.OnRenderEnd(nullptr);
    }
  }
  int32_t drawn = 0, avg = 0, dev = 0, jitter = 0;
  f.get_FramesDrawn(&drawn);
  f.get_AvgSyncOffset(&avg);
  f.get_DevSyncOffset(&dev);
  f.get_Jitter(&jitter);
  // More than 2150 drawn frames put the sum of squares past 32 bits: at 2151 frames it is 2149 *
  // 1000 * 1000 = 2149000000, above 2147483647. A 32-bit sum would spoil the deviation below.
  EXPECT_GT(drawn, 2150);
  // Frames from the third on are summed, each 1000 ms late; the average
  // divides by drawn - 1.
  const double n = drawn - 1, sum = 1000.0 * (drawn - 2);
  // The cast truncates: with 2151 frames drawn the average is 2149000 / 2150 = 999.53, which gives
  // 999.
  EXPECT_EQ(static_cast<int32_t>(sum / n), avg);
  // The sample variance is computed from the two sums, and the root is rounded, not truncated. At
  // 2151 frames the root is about 21.57, so the result is 22.
  EXPECT_EQ(std::llround(std::sqrt((1000.0 * sum - sum * sum / n) / (n - 1))), dev);
  EXPECT_GE(jitter, 0);
  EXPECT_EQ(kE_POINTER, f.get_FramesDrawn(nullptr));
}

// --- The frame sink ---

Filter::MediaType Type(MGLVideoPixelFormat subtype, int32_t w, int32_t h, uint16_t bits) {
  // The height keeps its sign: positive means bottom-up rows, negative top-down.
  Filter::MediaType t;
  t.subtype = subtype;
  t.format.width = w;
  t.format.height = h;
  t.format.bitCount = bits;
  t.format.frameTime = kDuration;
  return t;
}

// Returns the image as packed rows, without padding between them, so that it can be compared byte
// for byte. A failed lock fails the test and gives an empty result.
std::vector<uint8_t> ReadImage(Filter& f, MGLImageInfo* info) {
  MGLImage& image = f.GetFrameImage();
  void* p = image.LockBuffer(info, MGLImage::lockRead, nullptr);
  EXPECT_NE(nullptr, p);
  if (!p) return {};
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < info->height; ++y) {
    // The row start is found from pitchLine, since a line may be longer than its visible pixels.
    const uint8_t* row = static_cast<const uint8_t*>(p) + static_cast<int64_t>(y) * info->pitchLine;
    out.insert(out.end(), row, row + info->width * info->pitchPixel);
  }
  image.UnlockBuffer(MGLImage::lockRead);
  return out;
}

TEST(MGLDSRenderFilterSink, SubtypeFormats) {
  struct {
    MGLVideoPixelFormat subtype;
    uint32_t format, depth;
  } cases[] = {{MGLVideoPixelFormat::bgr24, formatRGB, 24}, {MGLVideoPixelFormat::bgr0, formatRGB, 32},
               {MGLVideoPixelFormat::bgra, formatARGB, 32},  {MGLVideoPixelFormat::yuyv422, 0x204, 16},
               {MGLVideoPixelFormat::yvyu422, 0x304, 16},    {MGLVideoPixelFormat::uyvy422, 0x404, 16}};
  for (auto c : cases) {
    // Starting from 9 shows that the outputs are really written, which matters most below, where a
    // refused subtype must set both to 0.
    uint32_t f = 9, d = 9;
    EXPECT_TRUE(GetVideoSubtypeFormat(c.subtype, &f, &d));
    EXPECT_EQ(c.format, f);
    EXPECT_EQ(c.depth, d);
  }
  uint32_t f = 9, d = 9;
  EXPECT_FALSE(GetVideoSubtypeFormat(MGLVideoPixelFormat::other, &f, &d));
  EXPECT_EQ(0u, f);
  EXPECT_EQ(0u, d);
}

TEST(MGLDSRenderFilterSink, RefusesUnknownLayoutsAndBadSizes) {
  Filter f(nullptr);
  // An RGB565 stream reaches the sink as a layout it does not know.
  EXPECT_EQ(kS_FALSE, f.CheckMediaType(Type(MGLVideoPixelFormat::other, 4, 4, 16)));
  EXPECT_EQ(kVFW_E_TYPE_NOT_ACCEPTED, f.ReceiveConnection(Type(MGLVideoPixelFormat::other, 4, 4, 16)));
  EXPECT_FALSE(f.IsConnected());
  // Three separate reasons to refuse: no rows, a width out of range, and a bit count that does not
  // fit the subtype.
  EXPECT_NE(kS_OK, f.SetMediaType(Type(MGLVideoPixelFormat::bgr24, 4, 0, 24)));
  EXPECT_NE(kS_OK, f.SetMediaType(Type(MGLVideoPixelFormat::bgr24, 40000, 4, 24)));
  EXPECT_NE(kS_OK, f.SetMediaType(Type(MGLVideoPixelFormat::bgr24, 4, 4, 32)));
  // A negative height is valid, and the refusals before it do not keep the filter from connecting.
  EXPECT_EQ(kS_OK, f.ReceiveConnection(Type(MGLVideoPixelFormat::bgr24, 4, -4, 24)));
  EXPECT_EQ(kS_OK, f.Disconnect());
  EXPECT_EQ(kS_FALSE, f.Disconnect());
}

struct SinkCase {
  MGLVideoPixelFormat subtype;
  int32_t height;  // sign: positive bottom-up
  uint16_t bits;
};

TEST(MGLDSRenderFilterSink, FrameCopyOrientationAndConversion) {
  const SinkCase cases[] = {{MGLVideoPixelFormat::bgr24, 3, 24},   {MGLVideoPixelFormat::bgr24, -3, 24},
                            {MGLVideoPixelFormat::bgr0, 3, 32},    {MGLVideoPixelFormat::yuyv422, -3, 16},
                            {MGLVideoPixelFormat::uyvy422, -3, 16}, {MGLVideoPixelFormat::yvyu422, -3, 16}};
  for (const SinkCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.subtype) * 100 + c.height);
    const int32_t w = 4, h = c.height < 0 ? -c.height : c.height;
    const int32_t pitch = w * c.bits / 8;
    std::vector<uint8_t> data(static_cast<size_t>(pitch) * h);
    // Stepping by 37 gives different values for 256 bytes in a row, and the largest frame here has
    // 48, so a misplaced byte cannot go unnoticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    Filter f(nullptr);
    ASSERT_EQ(kS_OK, f.ReceiveConnection(Type(c.subtype, w, c.height, c.bits)));
    ASSERT_EQ(kS_OK, f.Run(0));
    Filter::Sample s;
    s.data = data.data();
    s.length = static_cast<int32_t>(data.size());
    // A sample without times has no slot to wait for, so the copy can be checked right after
    // Receive.
    s.timeValid = false;
    ASSERT_EQ(kS_OK, f.Receive(&s));
    MGLImageInfo info;
    std::vector<uint8_t> got = ReadImage(f, &info);
    ASSERT_EQ(w, info.width);
    ASSERT_EQ(h, info.height);

    // What the image layer's own conversion gives for the upright rows.
    uint32_t srcFormat = 0, depth = 0;
    GetVideoSubtypeFormat(c.subtype, &srcFormat, &depth);
    std::vector<uint8_t> upright(data.size());
    for (int32_t y = 0; y < h; ++y) {
      // For a bottom-up frame of three rows, upright row 0 comes from stored row 2 and row 2 from
      // stored row 0. Top-down rows keep their place.
      int32_t from = c.height > 0 ? h - 1 - y : y;
      std::memcpy(&upright[static_cast<size_t>(y) * pitch], &data[static_cast<size_t>(from) * pitch], pitch);
    }
    MGLImageBuffer src, dst;
    src.info.format = srcFormat;
    src.info.depth = c.bits;
    src.info.width = w;
    src.info.height = h;
    src.info.pitchPixel = c.bits / 8;
    src.info.pitchLine = pitch;
    src.pixels = upright.data();
    std::vector<uint8_t> expected(got.size());
    dst.info = info;
    // ReadImage returned packed rows, so the expected image needs the packed pitch and not the
    // pitch of the sink's image.
    dst.info.pitchLine = info.width * info.pitchPixel;
    dst.pixels = expected.data();
    ASSERT_EQ(0, mglConvertImageBuffer(&dst, &src, 0, 0, nullptr));
    EXPECT_EQ(expected, got);
    if (c.subtype == MGLVideoPixelFormat::bgr24 && c.height > 0) {
      // A check that does not go through the converter: with 12 bytes a row, the top line must
      // equal the bytes from 24 to 35.
      EXPECT_EQ(0, std::memcmp(got.data(), &data[2 * pitch], pitch));  // the last stored row on top
    }
    f.Stop();
  }
}

TEST(MGLDSRenderFilterSink, ShortSampleIsNotRead) {
  Filter f(nullptr);
  ASSERT_EQ(kS_OK, f.ReceiveConnection(Type(MGLVideoPixelFormat::bgr24, 8, -8, 24)));
  ASSERT_EQ(kS_OK, f.Run(0));
  // Seven rows of 24 bytes make 168, while an 8 x 8 frame needs 192. The sample is still accepted
  // and counted as drawn.
  std::vector<uint8_t> data(8 * 3 * 7, 0xAB);  // one row short
  Filter::Sample s;
  s.data = data.data();
  s.length = static_cast<int32_t>(data.size());
  s.timeValid = false;
  EXPECT_EQ(kS_OK, f.Receive(&s));
  int32_t drawn = 0;
  f.get_FramesDrawn(&drawn);
  EXPECT_EQ(1, drawn);
  f.Stop();
}

// With no connected input no sample or end of stream can arrive, so Run itself has to report
// completion.
TEST(MGLDSRenderFilterSink, RunWithoutVideoEndsAtOnce) {
  RecordingEvents events;
  Filter f(nullptr);
  f.SetEventSink(&events);
  EXPECT_EQ(kS_OK, f.Run(0));
  EXPECT_EQ(1, events.Count(kEC_COMPLETE));
}

TEST(MGLDSRenderFilterSink, PauseIsIntermediateUntilASample) {
  Filter f(nullptr);
  ASSERT_EQ(kS_OK, f.ReceiveConnection(Type(MGLVideoPixelFormat::bgr24, 2, 2, 24)));
  // kS_FALSE says the pause is not complete: the state is already paused, but there is no frame to
  // show yet.
  EXPECT_EQ(kS_FALSE, f.Pause());
  int32_t state = -1;
  EXPECT_EQ(kVFW_S_STATE_INTERMEDIATE, f.GetState(0, &state));
  EXPECT_EQ(Filter::statePaused, state);
  std::vector<uint8_t> data(12, 1);
  Filter::Sample s;
  s.data = data.data();
  s.length = 12;
  s.start = 0;
  s.stop = kDuration;
  // Receive holds its caller while the filter is paused, so it needs a thread of its own.
  std::thread streaming([&] { f.Receive(&s); });
  for (int i = 0; i < 2000 && f.GetState(0, &state) != kS_OK; ++i) platform::Sleep(1);
  EXPECT_EQ(kS_OK, f.GetState(0, &state));
  EXPECT_TRUE(f.HaveCurrentSample());
  // Stop has to come before the join. The streaming thread is still inside Receive, and joining it
  // first would wait forever.
  f.Stop();  // the waiting sample is let go
  streaming.join();
  EXPECT_FALSE(f.HaveCurrentSample());
}

// Plays samples against a clock that runs with real time.
class RealClock : public Filter::Clock {
 public:
  // Milliseconds times 10000 give the 100 ns units of the sample times.
  int64_t GetTime() override { return static_cast<int64_t>(platform::TickCount64() - base) * 10000; }
  uint64_t base = platform::TickCount64();
};

TEST(MGLDSRenderFilterSink, EndOfStreamAtTheLastEndTime) {
  for (int64_t stop : {int64_t(3000000), int64_t(200000)}) {  // 300 ms away, then 20 ms
    SCOPED_TRACE(stop);
    RealClock clock;
    RecordingEvents events;
    Filter f(nullptr);
    f.SetEventSink(&events);
    f.SetSyncSource(&clock);
    ASSERT_EQ(kS_OK, f.ReceiveConnection(Type(MGLVideoPixelFormat::bgr24, 2, 2, 24)));
    const uint64_t t0 = platform::TickCount64();
    // Time zero is moved to just before Run(0), so that the sample times and the measured delay
    // start from the same point.
    clock.base = t0;
    ASSERT_EQ(kS_OK, f.Run(0));
    std::vector<uint8_t> data(12, 1);
    Filter::Sample s;
    s.data = data.data();
    s.length = 12;
    s.start = 0;
    s.stop = stop;
    ASSERT_EQ(kS_OK, f.Receive(&s));
    ASSERT_EQ(kS_OK, f.PinEndOfStream());
    // Ends less than 500000 units (50 ms) away are reported inside PinEndOfStream. The 20 ms case
    // takes this path, the 300 ms case has to wait.
    if (stop < 500000) {
      EXPECT_EQ(1, events.Count(kEC_COMPLETE));  // under 50 ms: at once
    } else {
      EXPECT_EQ(0, events.Count(kEC_COMPLETE));
      for (int i = 0; i < 2000 && events.Count(kEC_COMPLETE) == 0; ++i) platform::Sleep(1);
      ASSERT_EQ(1, events.Count(kEC_COMPLETE));
      const uint64_t at = events.events.back().tick - t0;
      // The window around 300 ms allows 20 ms for coarse ticks and a much longer delay for a busy
      // machine.
      EXPECT_GE(at, 280u);
      EXPECT_LE(at, 600u);
    }
    EXPECT_TRUE(f.IsEndOfStreamDelivered());
    f.Stop();
  }
}

TEST(MGLDSRenderFilterSink, RefusedNewTypeEndsOnceAndRefusesUntilFlush) {
  RecordingEvents events;
  Filter f(nullptr);
  f.SetEventSink(&events);
  ASSERT_EQ(kS_OK, f.ReceiveConnection(Type(MGLVideoPixelFormat::bgr24, 2, 2, 24)));
  ASSERT_EQ(kS_OK, f.Run(0));
  std::vector<uint8_t> data(16, 1);
  Filter::MediaType bad = Type(MGLVideoPixelFormat::other, 2, 2, 16);
  Filter::Sample s;
  s.data = data.data();
  s.length = 12;
  s.timeValid = false;
  s.newType = &bad;
  // A refused type change is an error for the whole stream, not for one sample. The later samples
  // carry no new type and are still turned away.
  EXPECT_EQ(kVFW_E_TYPE_NOT_ACCEPTED, f.Receive(&s));
  s.newType = nullptr;
  EXPECT_EQ(kVFW_E_RUNTIME_ERROR, f.Receive(&s));
  EXPECT_EQ(kVFW_E_RUNTIME_ERROR, f.Receive(&s));
  // Three refused calls give one abort and one completion, so a listener does not handle the same
  // failure twice.
  EXPECT_EQ(1, events.Count(kEC_ERRORABORT));
  EXPECT_EQ(1, events.Count(kEC_COMPLETE));
  // A flush clears the error. The type accepted at connection is still in force, so the same
  // sample can now be drawn.
  f.PinBeginFlush();
  f.PinEndFlush();
  EXPECT_EQ(kS_OK, f.Receive(&s));
  int32_t drawn = 0;
  f.get_FramesDrawn(&drawn);
  EXPECT_EQ(1, drawn);
  f.Stop();
}

TEST(MGLDSRenderFilterSink, DecoderFailureEndsOnceAndRefusesUntilFlush) {
  RecordingEvents events;
  Filter f(nullptr);
  f.SetEventSink(&events);
  ASSERT_EQ(kS_OK, f.ReceiveConnection(Type(MGLVideoPixelFormat::bgr24, 2, 2, 24)));
  ASSERT_EQ(kS_OK, f.Run(0));
  EXPECT_EQ(kS_OK, f.AbortStream(kE_FAIL));
  // The second abort finds the stream already ended and reports nothing more, hence kS_FALSE and
  // the single events below.
  EXPECT_EQ(kS_FALSE, f.AbortStream(kE_FAIL));
  EXPECT_EQ(1, events.Count(kEC_ERRORABORT));
  EXPECT_EQ(1, events.Count(kEC_COMPLETE));
  std::vector<uint8_t> data(12, 1);
  Filter::Sample s;
  s.data = data.data();
  s.length = 12;
  s.timeValid = false;
  EXPECT_EQ(kVFW_E_RUNTIME_ERROR, f.Receive(&s));
  f.PinBeginFlush();
  f.PinEndFlush();
  EXPECT_EQ(kS_OK, f.Receive(&s));
  f.Stop();
}

TEST(MGLDSRenderFilterSink, NewAcceptedTypeResizesTheImage) {
  Filter f(nullptr);
  ASSERT_EQ(kS_OK, f.ReceiveConnection(Type(MGLVideoPixelFormat::bgr24, 2, 2, 24)));
  ASSERT_EQ(kS_OK, f.Run(0));
  // 6 x 4 pixels of 4 bytes, the size of a frame in the new type. The connected type would need
  // far less.
  std::vector<uint8_t> data(6 * 4 * 4, 7);
  Filter::MediaType next = Type(MGLVideoPixelFormat::bgr0, 6, -4, 32);
  Filter::Sample s;
  s.data = data.data();
  s.length = static_cast<int32_t>(data.size());
  s.timeValid = false;
  s.newType = &next;
  EXPECT_EQ(kS_OK, f.Receive(&s));
  MGLSize size = f.GetFrameImage().GetImageSize();
  EXPECT_EQ(6, size.w);
  // The type's height is -4, but the image reports its size without the sign.
  EXPECT_EQ(4, size.h);
  f.Stop();
}

TEST(MGLDSRenderFilterSink, PositionIsTheRenderedSampleStart) {
  class Source : public Filter::PositionSource {
   public:
    int32_t GetStopPosition(int64_t* stop) override {
      *stop = 99;
      return kS_OK;
    }
    int32_t GetCurrentPosition(int64_t* p) override {
      *p = 7;
      return kS_OK;
    }
  } source;
  Filter f(nullptr);
  int64_t pos = 0;
  // With neither a drawn sample nor a source there is no position to give.
  EXPECT_EQ(kE_NOTIMPL, f.GetPosition(&pos));
  f.SetPositionSource(&source);
  EXPECT_EQ(kS_OK, f.GetPosition(&pos));
  EXPECT_EQ(7, pos);
  ASSERT_EQ(kS_OK, f.ReceiveConnection(Type(MGLVideoPixelFormat::bgr24, 2, 2, 24)));
  ASSERT_EQ(kS_OK, f.Run(0));
  std::vector<uint8_t> data(12, 1);
  Filter::Sample s;
  s.data = data.data();
  s.length = 12;
  s.start = 1234;
  s.stop = 5678;
  ASSERT_EQ(kS_OK, f.Receive(&s));
  // Once a sample is drawn, its start takes precedence over the source, which would still answer
  // 7.
  EXPECT_EQ(kS_OK, f.GetPosition(&pos));
  EXPECT_EQ(1234, pos);
  // The flush forgets the drawn sample, so the position comes from the source again.
  f.PinBeginFlush();
  f.PinEndFlush();
  EXPECT_EQ(kS_OK, f.GetPosition(&pos));
  EXPECT_EQ(7, pos);
  f.Stop();
}

}  // namespace
}  // namespace MirelGL
