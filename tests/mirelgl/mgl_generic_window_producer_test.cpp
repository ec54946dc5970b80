// The generic window with a view producer under SDL's offscreen driver:
// the order of the producer's calls, rendering on the UI thread and on the
// caller, secondary views, render contexts, statistics and the window's
// own lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelgl/window/mgl_window_producer.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "support/eventually.h"
#include "support/window_pump.h"
#include "system/s_procedure.h"
#include "system/s_synchronism.h"


namespace mgl_generic_window_producer_test {
using namespace MirelGL;
using test_support::Eventually;

// Counts the frame brackets and tells apart the two uses of GetStatistics: with a record it fills
// in data for a listener, with null it is asked to report by itself.
class CountingDevice : public S3DRenderDevice {
 public:
  std::atomic<int> begins{0}, ends{0}, statistics{0}, selfReports{0};
  int32_t BeginFrame() override {
    ++begins;
    return 0;
  }
  int32_t EndFrame() override {
    ++ends;
    return 0;
  }
  void GetStatistics(void* record) override {
    if (!record) {
      ++selfReports;
      return;
    }
    // A marker in the first byte. StatisticsRecorder reads it back from device[0], which proves
    // that the device's data reached the listener inside the window's record.
    static_cast<uint8_t*>(record)[0] = 0x5A;
    ++statistics;
  }
};

// Records every call the window makes, by name, with the calling thread
// and the window lock's holds while rendering.
class RecordingProducer : public MGLWindowViewProducer {
 public:
  // The flag behind deleted must outlive the producer, since the destructor writes to it. It lets
  // a test see when the window frees the producer.
  explicit RecordingProducer(std::atomic<bool>* deleted = nullptr) : m_pDeleted(deleted) {}
  ~RecordingProducer() override {
    if (m_pDeleted) *m_pDeleted = true;
  }

  std::atomic<uint32_t> capabilities{0};
  // Any value but 0 makes BeginRender refuse the frame. It is set before the window is created
  // where a test wants every frame refused.
  std::atomic<int32_t> beginResult{0};
  std::atomic<bool> presentsWholeWindow{false};
  std::atomic<uint32_t> renderThread{0};
  std::atomic<int32_t> holdsWhileRendering{-1};
  // All bits set means that no present has happened yet, which keeps the start value apart from a
  // present with flags 0.
  std::atomic<uint64_t> lastPresentFlags{~0ull};
  std::atomic<int> presents{0};
  std::atomic<bool> rendering{false};  // between BeginRender and EndRender
  // A plain pointer, not atomic: set it before CreateWindow, when no UI thread can be reading it
  // yet. The test owns the device.
  CountingDevice* device = nullptr;

  // Returns a copy taken under the mutex, so a test can search it by index while the UI thread
  // goes on adding calls.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
  }
  bool Saw(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& c : m_calls)
      if (c == call) return true;
    return false;
  }

  uint32_t GetCapabilityFlags() override { return capabilities; }
  // The log word is display, not view: a window attached with a 320 x 240 display over a 160 x 120
  // client area gives "display 320x240" here and "client 160x120" from the next method.
  void SetViewSize(MGLGenericWindow*, int32_t w, int32_t h) override {
    Note("display " + std::to_string(w) + "x" + std::to_string(h));
  }
  void SetDisplaySize(MGLGenericWindow*, int32_t w, int32_t h) override {
    Note("client " + std::to_string(w) + "x" + std::to_string(h));
  }
  void AttachWindow(MGLGenericWindow*) override { Note("attach"); }
  void DetachWindow(MGLGenericWindow*) override { Note("detach"); }
  void OnWindowMoved(MGLGenericWindow*) override { Note("moved"); }
  int32_t BeginRender(MGLGenericWindow* window) override {
    // A refusal returns before anything is noted: a refused frame leaves no "begin" in the log,
    // and rendering stays false.
    if (beginResult != 0) return beginResult;
    holdsWhileRendering = window->GetLockCount();
    rendering = true;
    Note("begin");
    return 0;
  }
  void EndRender(MGLGenericWindow*) override {
    rendering = false;
    Note("end");
  }
  bool PresentView(MGLGenericWindow*, uint64_t flags, bool primary) override {
    // The flags are stored before presents is raised, so that whoever waits for the count finds
    // the flags of that present or of a later one.
    lastPresentFlags = flags;
    ++presents;
    Note(primary ? "present" : "present secondary");
    return presentsWholeWindow;
  }
  // The frame's 3D pass asks with flag 1, the window's own callers with
  // theirs.
  S3DRenderContext* GetRenderContext(MGLGenericWindow* window, uint64_t flag, const MGLImageRect*, MGLImageObject*,
                                     MGLImageObject*, MGLImageObject*, MGLImageObject*) override {
    // The render thread is asked of the window and not of the platform: this checks what the
    // window has recorded for the time of the frame.
    if (flag == 1) {
      renderThread = window->GetRenderThread();
      Note("render");
    } else {
      Note("get context");
    }
    // The same context is handed out for every request. It is a member of the producer, so nobody
    // frees it and it is valid only as long as the producer lives.
    return &m_context;
  }
  void ReleaseRenderContext(MGLGenericWindow*, S3DRenderContext*, uint64_t flag) override {
    // Releases by the frame's own pass are left out, so "release context" in the log comes from a
    // caller that gave back a context of its own.
    if (flag != 1) Note("release context");
  }
  // The two results differ only so that a test can see both the argument going in and the result
  // coming out through the window.
  int32_t EnableZBuffer(MGLGenericWindow*, bool enable) override { return enable ? 0 : 1; }
  S3DRenderDevice* GetRenderDevice() override { return device; }

 private:
  void Note(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The cap keeps a window that paints for long from growing the log without end. At begin,
    // render, present and end for each frame it fills after about 1000 frames; calls after that
    // are dropped, so a long test should call Clear before looking for a late one.
    if (m_calls.size() < 4096) m_calls.push_back(call);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::atomic<bool>* m_pDeleted;
  S3DRenderContext m_context;
};

class Job : public MSystem::SProcedure {
 public:
  std::atomic<int> runs{0};
  std::atomic<uint32_t> thread{0};
  RecordingProducer* producer = nullptr;
  std::atomic<bool> insideRender{false};
  int32_t Run() override {
    thread = platform::CurrentThreadId32();
    // Sampled while the job runs, to show whether the window runs it between BeginRender and
    // EndRender.
    if (producer) insideRender = producer->rendering.load();
    // Raised last, so a test that has seen runs grow can read thread and insideRender.
    ++runs;
    return 0;
  }
};

// The index of the first call at or after `from`, or -1.
int Find(const std::vector<std::string>& calls, const std::string& call, int from = 0) {
  // The start must not be negative. Tests therefore assert that an earlier result is at least 0
  // before passing it on as from.
  for (int i = from; i < int(calls.size()); ++i)
    if (calls[i] == call) return i;
  return -1;
}

// A fresh UI thread for each test. It is stopped only after the test body's windows have been
// destroyed, because TearDown runs after the body.
class GenericWindowProducerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::StartUiThread("offscreen")); }
  void TearDown() override { platform::StopUiThread(); }
};

TEST_F(GenericWindowProducerTest, TheProducerIsToldOfTheWindowsLifeAndRendersEachPaintOnTheUIThread) {
  // Declared outside the inner block so that it is still there when the window's destructor
  // deletes the producer.
  std::atomic<bool> deleted{false};
  {
    auto* producer = new RecordingProducer(&deleted);
    // The device comes before the window in the block and is destroyed after it, so the producer's
    // pointer stays good until the window has gone.
    CountingDevice device;
    producer->device = &device;
    MGLGenericWindow window(producer);
    EXPECT_EQ(window.GetViewProducer(), producer);
    ASSERT_EQ(window.CreateWindow(u"producer", 64, 48, 0, nullptr), 0);
    const uint32_t uiThread = platform::GetWindowThread(window.GetPlatformWindow());
    {
      const std::vector<std::string> calls = producer->Calls();
      const int attach = Find(calls, "attach");
      ASSERT_GE(attach, 0);
      EXPECT_GE(Find(calls, "display 64x48", attach), 0);
      EXPECT_GE(Find(calls, "client 64x48", attach), 0);
    }
    ASSERT_TRUE(Eventually("frames presented", [&] { return producer->presents >= 3; }));
    // Each frame: begin, the views, the present, end; under one lock hold,
    // with the UI thread recorded as the render thread while it renders.
    const std::vector<std::string> calls = producer->Calls();
    // A call that is missing from the log gives -1 and, as begin is at least 0, fails the
    // comparison that expects it after begin. The order checks thus cover presence too.
    const int begin = Find(calls, "begin");
    ASSERT_GE(begin, 0);
    const int render = Find(calls, "render", begin);
    const int present = Find(calls, "present", begin);
    const int end = Find(calls, "end", begin);
    EXPECT_LT(begin, render);
    EXPECT_LT(render, present);
    EXPECT_LT(present, end);
    EXPECT_EQ(producer->renderThread, uiThread);
    EXPECT_EQ(producer->holdsWhileRendering, 1);
    EXPECT_EQ(window.GetRenderThread(), 0u);
    EXPECT_GE(device.begins, 1);
    EXPECT_EQ(device.begins, device.ends);
    EXPECT_EQ(window.GetRenderDevice(), &device);
    EXPECT_EQ(window.EnableZBuffer(true), 0);
    EXPECT_EQ(window.EnableZBuffer(false), 1);
    // With SWP_NOSIZE the two zeros are not taken as a size; only the position 12, 34 applies. The
    // producer hears of it on the UI thread, so the test has to wait.
    platform::SetWindowPos(window.GetPlatformWindow(), 0, 12, 34, 0, 0,
                           platform::SWP_NOSIZE | platform::SWP_NOZORDER);
    EXPECT_TRUE(Eventually("told of the move", [&] { return producer->Saw("moved"); }));
    // Rendering jobs run inside the producer's render brackets.
    Job job;
    // Set before the job is posted, since the UI thread may run it at once.
    job.producer = producer;
    EXPECT_EQ(window.PostRenderingThread(&job, MGLAbstractWindow::postDelay), 0);
    ASSERT_TRUE(Eventually("the job ran", [&] { return job.runs == 1; }));
    EXPECT_TRUE(job.insideRender);
    EXPECT_EQ(job.thread, uiThread);

    // Closing detaches the producer but does not free it, so its log can still be read here. The
    // deletion comes with the window's destructor at the end of the block.
    EXPECT_EQ(window.CloseWindow(), 0);
    EXPECT_TRUE(producer->Saw("detach"));
    EXPECT_FALSE(deleted);
  }
  // The window owned its producer.
  EXPECT_TRUE(deleted);
}

TEST_F(GenericWindowProducerTest, AProducerThatCannotRenderPresentsNothingYetRenderingJobsRun) {
  auto* producer = new RecordingProducer;
  // Set before the window gets the producer, so that not even the first frame can begin.
  producer->beginResult = 1;
  MGLGenericWindow window(producer);
  ASSERT_EQ(window.CreateWindow(u"refusing", 64, 48, 0, nullptr), 0);
  const uint32_t uiThread = platform::GetWindowThread(window.GetPlatformWindow());
  // A delayed job waits for the frame tick, which posts the render message.
  Job job;
  EXPECT_EQ(window.PostRenderingThread(&job, MGLAbstractWindow::postDelay), 0);
  ASSERT_TRUE(Eventually("the job ran", [&] { return job.runs == 1; }));
  EXPECT_EQ(job.thread, uiThread);
  // One counted second must pass, or a rate of 0 would only mean that nothing had been measured
  // yet.
  ASSERT_TRUE(Eventually("seconds counted", [&] { return window.GetSecondsCounted() >= 1; }));
  EXPECT_EQ(producer->presents, 0);
  EXPECT_FALSE(producer->Saw("end"));
  EXPECT_EQ(window.GetFrameRate(), 0);
  EXPECT_EQ(window.CloseWindow(), 0);
}

TEST_F(GenericWindowProducerTest, UpdateWindowRendersOnTheCallerWhenTheProducerCan) {
  auto* producer = new RecordingProducer;
  producer->capabilities = MGLWindowViewProducer::capRenderOnCallingThread;
  MGLGenericWindow window(producer);
  ASSERT_EQ(window.CreateWindow(u"caller", 64, 48, 0, nullptr), 0);
  // Stop the UI thread's own paints: a frame procedure that never paints.
  struct Never : MGLFrameProcedure {
    int32_t OnFrame(bool, uintptr_t) override { return 1; }
  } never;
  window.SetFrameProcedure(&never);
  // Lets a paint that was under way at the switch come to its end, so the count taken below grows
  // only through this thread's own calls.
  platform::Sleep(50);
  MGLAbstractWindow::UpdateParameter parameter{};
  // This request must reach the producer as present flag 1, which is checked below.
  parameter.flagsUpdate = MGLAbstractWindow::UpdateParameter::updateVSync;
  const int before = producer->presents;
  // The hold is kept on purpose: a frame rendered on the calling thread can take the same lock
  // again, so nothing has to be let go and the producer sees 2 holds.
  ASSERT_EQ(window.LockWindow(-1), 0);
  EXPECT_EQ(window.UpdateWindow(&parameter), 0);
  window.UnlockWindow();
  EXPECT_EQ(producer->presents, before + 1);
  EXPECT_EQ(producer->renderThread, platform::CurrentThreadId32());
  EXPECT_EQ(producer->holdsWhileRendering, 2);  // the caller's hold and the frame's
  EXPECT_EQ(producer->lastPresentFlags, 1u);
  // The window writes the time of the update back into the caller's parameter, which started at 0.
  EXPECT_NE(parameter.msecLastUpdate, 0);

  // A render context is had and given back on the caller, and presents.
  S3DRenderContext* context = window.GetRenderContext(0);
  EXPECT_NE(context, nullptr);
  EXPECT_EQ(window.GetRenderThread(), platform::CurrentThreadId32());
  window.ReleaseRenderContext(context);
  EXPECT_TRUE(producer->Saw("release context"));
  // One present came from UpdateWindow and one from giving the context back, hence two more than
  // before.
  EXPECT_EQ(producer->presents, before + 2);
  // The procedure is a local declared after the window and is destroyed first, so the window must
  // let go of it here.
  window.SetFrameProcedure(nullptr);
  EXPECT_EQ(window.CloseWindow(), 0);
  EXPECT_EQ(window.GetRenderContext(0), nullptr);
}

TEST_F(GenericWindowProducerTest, TheExteriorFrameRefersToItsImagesWithoutOwningThem) {
  MGLGenericWindow window;
  MGLWindowViewFramework& framework = window.GetViewFramework();
  // On the heap, so that the test can end this image while the frame still refers to it. The other
  // image sits on the stack and is not freed by the frame either.
  auto* tile = new MGLImage;
  MGLImage under;
  EXPECT_EQ(window.SetExteriorBackgroundFrame(MGLWindowViewFramework::frameScaleImages, 0x123456, tile, nullptr,
                                              nullptr, nullptr, &under),
            0);
  EXPECT_EQ(framework.GetExteriorFlags(), uint32_t(MGLWindowViewFramework::frameScaleImages));
  EXPECT_EQ(framework.GetExteriorColor(), 0x123456u);
  EXPECT_EQ(framework.GetExteriorImage(MGLWindowViewFramework::exteriorTile), tile);
  EXPECT_EQ(framework.GetExteriorImage(MGLWindowViewFramework::exteriorLeft), nullptr);
  EXPECT_EQ(framework.GetExteriorImage(MGLWindowViewFramework::exteriorUnder), &under);
  // An image that dies first leaves an empty place, not a dangling one.
  delete tile;
  EXPECT_EQ(framework.GetExteriorImage(MGLWindowViewFramework::exteriorTile), nullptr);
  EXPECT_EQ(framework.GetExteriorImage(MGLWindowViewFramework::exteriorUnder), &under);
}

class StatisticsRecorder : public MGLGenericWindow::StatisticsInterface {
 public:
  std::atomic<int> calls{0};
  std::atomic<int> firstByte{0};
  std::atomic<double> timerMean{-1}, timerLongest{-1};
  void OnStatistics(MGLGenericWindow*, const void* record) override {
    // The record arrives as an untyped pointer and is copied out field by field; the pointer
    // itself is not kept after the call.
    auto* r = static_cast<const MGLGenericWindow::StatisticsRecord*>(record);
    firstByte = r->device[0];
    timerMean = r->msecTimerMean;
    timerLongest = r->msecTimerLongest;
    // Raised after the fields are stored, so the first count seen by the test comes with values
    // and not with the start values of -1.
    ++calls;
  }
};

class SlowTimer : public MGLTimerInterface {
 public:
  // Each call takes about 2 ms, which gives the timer statistics something to measure. The test
  // asks only for 1 ms as the longest, to leave room for a coarse clock.
  void OnTimer(MGLAbstractWindow*, uint64_t) override { platform::Sleep(2); }
};

TEST_F(GenericWindowProducerTest, StatisticsEachSecondAndTheFrameRateInTheCaption) {
  auto* producer = new RecordingProducer;
  CountingDevice device;
  producer->device = &device;
  MGLGenericWindow window(producer);
  StatisticsRecorder statistics;
  SlowTimer timer;
  // Both listeners are set before the window exists, so the first counted second already includes
  // them. They are declared after the window and must be taken off before the test ends.
  window.SetStatisticsInterface(&statistics);
  window.SetTimerInterface(&timer);
  // The first argument turns on the rate in the caption, the second the trace. Passing false for
  // the trace later does not switch it off again.
  window.ShowFrameRate(true, false);
  ASSERT_EQ(window.CreateWindow(u"stats", 64, 48, 0, nullptr), 0);
  ASSERT_TRUE(Eventually("statistics", [&] { return statistics.calls >= 1; }));
  EXPECT_EQ(statistics.firstByte, 0x5A);
  EXPECT_GE(statistics.timerLongest, 1.0);
  EXPECT_GT(statistics.timerMean, 0.0);
  EXPECT_LE(statistics.timerMean, statistics.timerLongest);
  const std::string prefix = "stats / FPS ";
  ASSERT_TRUE(Eventually("the rate in the caption", [&] {
    // rfind from position 0 can match only at the start, so this is a test for the prefix. The
    // number after it depends on the machine and is not checked.
    return platform::GetWindowText(window.GetPlatformWindow()).rfind(prefix, 0) == 0;
  }));
  // Without a listener the device reports by itself.
  window.SetStatisticsInterface(nullptr);
  window.ShowFrameRate(true, true);
  ASSERT_TRUE(Eventually("the device's own report", [&] { return device.selfReports >= 1; }));
  window.ShowFrameRate(false, false);
  EXPECT_TRUE(window.IsFrameRateTrace());  // switching off keeps the trace
  // With the display switched off the caption is the plain title again, without the added rate.
  EXPECT_EQ(platform::GetWindowText(window.GetPlatformWindow()), "stats");
  window.SetTimerInterface(nullptr);
  EXPECT_EQ(window.CloseWindow(), 0);
}

TEST_F(GenericWindowProducerTest, TheLockCountIsTheCallersHoldsOnTheWindowsOwnMutex) {
  // Declared before the window, so that the mutex outlives the window that has been told to use
  // it.
  MSystem::SSharableMutex mutex;
  ASSERT_EQ(mutex.Create(), 0);
  MGLGenericWindow window;
  // No platform window is created in this test: locking works on the mutex alone. The mutex is set
  // before the first lock so that all holds fall on the same one.
  window.SetWindowMutex(&mutex);
  EXPECT_EQ(window.GetLockCount(), 0);
  ASSERT_EQ(window.LockWindow(-1), 0);
  // The overload that takes a file and a line adds a hold to the same count as the plain one.
  ASSERT_EQ(window.LockWindow(__FILE__, __LINE__, -1), 0);
  EXPECT_EQ(window.GetLockCount(), 2);
  EXPECT_EQ(MSystem::g_mutexGlobal->GetLockCount(), 0);  // not the global lock
  std::atomic<int32_t> other{-1};
  // The count belongs to the calling thread: while this thread has 2 holds, another one reads 0.
  // The start value of -1 shows that the thread really wrote its answer.
  std::thread thread([&] { other = window.GetLockCount(); });
  thread.join();
  EXPECT_EQ(other, 0);
  // UnlockAll returns the depth it let go, and that number is what Relock needs to restore the
  // same depth.
  EXPECT_EQ(window.UnlockAll(), 2);
  EXPECT_EQ(window.GetLockCount(), 0);
  EXPECT_EQ(window.Relock(2), 0);
  EXPECT_EQ(window.GetLockCount(), 2);
  window.UnlockWindow();
  window.UnlockWindow();
  EXPECT_EQ(window.GetLockCount(), 0);
}

// Leaves every message to the default handling, so whatever the producer is told comes from the
// attaching window and not from this procedure.
intptr_t PlainProcedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return platform::DefaultWindowProcedure(w, m, wp, lp);
}

int Count(const std::vector<std::string>& calls, const std::string& call) {
  int n = 0;
  // The comparison adds 1 for a match and 0 otherwise. The number matters where a second "detach"
  // must be told from the first, which Saw could not do.
  for (const std::string& c : calls) n += c == call;
  return n;
}

// A window made by somebody else, on the test's thread: attached with a
// display size, it is a scaled display that its producer renders.
TEST_F(GenericWindowProducerTest, AnAttachedWindowRendersThroughItsProducer) {
  platform::WindowClass foreignClass;
  foreignClass.procedure = &PlainProcedure;
  foreignClass.className = "ProducerAttachTest";
  ASSERT_NE(platform::RegisterWindowClass(foreignClass), 0);
  // A popup without a frame, so the client area is the full 160 x 120 that the test expects later.
  // This thread creates it and therefore has to handle its messages.
  platform::WindowHandle foreign = platform::CreateWindow(0, "ProducerAttachTest", "foreign",
                                                          platform::WS_POPUP | platform::WS_VISIBLE, 10, 10, 160,
                                                          120, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(foreign, nullptr);
  // Works off the messages left by the creation, so that they are not mixed with those that follow
  // the attachment.
  test_support::DrainMessages();
  {
    auto* producer = new RecordingProducer;
    MGLGenericWindow window(producer);
    // Twice the client area in each direction. A display size that differs from the client area is
    // what makes this a scaled display.
    const MGLSize display(320, 240);
    ASSERT_EQ(window.AttachWindow(foreign, &display), 0);
    EXPECT_TRUE(window.IsScaledDisplay());
    MGLSize size;
    window.GetDisplaySize(&size);
    EXPECT_EQ(size, display);
    EXPECT_EQ(window.GetClientSize(), MGLSize(160, 120));
    {
      const std::vector<std::string> calls = producer->Calls();
      const int attach = Find(calls, "attach");
      ASSERT_GE(attach, 0);
      EXPECT_GE(Find(calls, "display 320x240", attach), 0);
      EXPECT_GE(Find(calls, "client 160x120", attach), 0);
    }
    // Emptied so that the calls looked up below belong to the update asked for next and not to the
    // attachment.
    producer->Clear();
    EXPECT_EQ(window.PostUpdate(nullptr), 0);
    // The paint arrives as a message for this thread, which owns the window. Without pumping here
    // it would not be handled and the wait could not succeed.
    ASSERT_TRUE(test_support::PumpUntil([&] { return producer->presents >= 1; }));
    const std::vector<std::string> calls = producer->Calls();
    const int begin = Find(calls, "begin");
    ASSERT_GE(begin, 0);
    EXPECT_LT(begin, Find(calls, "render", begin));
    EXPECT_LT(Find(calls, "render", begin), Find(calls, "present", begin));
    EXPECT_LT(Find(calls, "present", begin), Find(calls, "end", begin));
    EXPECT_EQ(producer->renderThread, platform::CurrentThreadId32());  // the owner's thread paints

    // Closing an attached window only lets go of it. The foreign window lives on, which is why it
    // can be attached again below.
    EXPECT_EQ(window.CloseWindow(), 0);
    EXPECT_EQ(Count(producer->Calls(), "detach"), 1);
    EXPECT_EQ(MGLAbstractWindow::FindWindowByHandle(foreign), nullptr);
    // Attached again and destroyed by its owner: detached once more.
    ASSERT_EQ(window.AttachWindow(foreign, nullptr), 0);
    EXPECT_FALSE(window.IsScaledDisplay());
    // Destroyed on the thread that owns it, so the attached object has already heard of it when
    // the call returns: its handle is null and "detach" stands in the log a second time.
    platform::DestroyWindow(foreign);
    EXPECT_EQ(window.GetPlatformWindow(), nullptr);
    EXPECT_EQ(Count(producer->Calls(), "detach"), 2);
    EXPECT_EQ(MGLAbstractWindow::FindWindowByHandle(foreign), nullptr);
  }
  // The class can be removed only after its window is gone, and it must be removed so that the
  // name is free if the test is repeated in this process.
  platform::UnregisterWindowClass("ProducerAttachTest", nullptr);
}

}  // namespace
