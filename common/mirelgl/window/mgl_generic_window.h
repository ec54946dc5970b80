// MGLGenericWindow: the engine's window over a platform window, with its own
// UI thread.
//
// Threads: a top-level window owns a UI thread (an MSystem::SThread) that
// creates the platform window, owns it and runs its message loop; a child
// window is created on its parent's UI thread and shares that loop. Every
// call that creates, destroys or restyles the platform window runs there,
// directly (CallMethodOnUIThread) or through PostUIThread (a registered
// message whose procedure runs under the window lock).
//
// Waits for the UI thread: a caller never waits without limit while it
// holds the window lock (UnlockAll before, Relock after), and every wait
// also ends when the window's quit event is set (WM_NCDESTROY) or the UI
// thread ends, so a window or thread gone first never hangs a caller.
//
// Content: the window's view producer (owned, in the embedded view
// framework) renders the views between its BeginRender and EndRender, on
// the UI thread for paints or on the caller of UpdateWindow when it can;
// the window tells it of its life, sizes, moves and full screen.
//
// The window lock guards the producer's images: a render context holds it
// from GetRenderContext to ReleaseRenderContext, and the size changes that
// remake the images take it on the UI thread, so a resize never frees an
// image another thread is drawing into.
//
// Class: the window class "Quillon4_MGLGenericWindow"; when a class of that
// name with a procedure of somebody else is registered already, the
// class "Quillon4_MGLGenericWindow0" is registered instead and unregistered
// again when its last window is destroyed.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/mirelgl/window/mgl_display_mode.h"
#include "common/mirelgl/window/mgl_window_menu.h"
#include "common/mirelgl/window/mgl_window_producer.h"
#include "platform/waitable.h"
#include "platform/window.h"
#include "platform/window_input.h"
#include "system/mgl_abstract_window.h"
#include "system/s_object.h"

namespace MSystem {
class SThread;
class SSharableMutex;
}

namespace MirelGL {

struct MGLImageBuffer;

// A frame procedure drives the frames while it is set: OnFrame(idle, 0)
// returns non-zero when the frame is not to be rendered now.
class MGLFrameProcedure {
 public:
  virtual ~MGLFrameProcedure() = default;
  virtual int32_t OnFrame(bool idle, uintptr_t reserved) = 0;
};

class MGLGenericWindow : public MGLAbstractWindow {
  ZSL_DECLARE_CLASS(MGLGenericWindow, MGLAbstractWindow)
 public:
  using Method = int32_t (MGLGenericWindow::*)(void* argument);

  static constexpr const char* kClassName = "Quillon4_MGLGenericWindow";
  static constexpr const char* kForeignClassName = "Quillon4_MGLGenericWindow0";
  // Most messages ProcessUserInput handles in one call.
  static constexpr int32_t kMaxInputMessages = 256;
  // First wait of a call onto the UI thread before the lock is let go.
  static constexpr uint32_t kCallTimeoutMs = 100;

  MGLGenericWindow();
  // The producer is owned (deleted with the window); it may be null.
  explicit MGLGenericWindow(MGLWindowViewProducer* producer);
  // Closes the window when it is still open.
  ~MGLGenericWindow() override;

  // ---- Display, full screen, sizes and layout (mgl_generic_window_display.cpp) ----
  // A top-level window on a UI thread of its own whose display size stays
  // as asked (the producer scales it into the client area); full screen
  // above level 2.
  int32_t CreateDisplay(const char16_t* caption, int32_t cooperation, int32_t width, int32_t height,
                        int32_t bitsPerPixel, int32_t refreshRate) override;
  int32_t CloseDisplay() override { return CloseWindow(); }
  int32_t ChangeDisplaySize(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t refreshRate) override;
  int32_t GetDisplaySize(MGLSize* size) override;
  int32_t EnableChangePhysicalMode(bool enable) override;
  int32_t EnableZBuffer(bool enable) override;
  bool IsSupportedStereoDisplayMode(const char16_t* method) override;
  // On the UI thread: a mode the producer does not support gets a display
  // method, the producer wrapped for it (a name without a method unwraps
  // it); then the producer's answer. 1 without a producer or window.
  int32_t SetStereoDisplayMode(const char16_t* method, uint64_t parameter) override;
  int32_t InitWindowPosition(int32_t x, int32_t y, const MGLSize* outerSize) override;
  int32_t GetNormalWindowPosition(MGLPoint* position, MGLSize* size) override;
  int32_t GetInternalDisplayPosition(MGLImageRect* renderRect, MGLImageRect* displayRect) override;
  int32_t SetExteriorBackgroundFrame(uint32_t flags, uint32_t rgb, MGLImageObject* tile, MGLImageObject* left,
                                     MGLImageObject* right, MGLImageObject* upper, MGLImageObject* under) override;
  int32_t SetWindowLayout(uint32_t layout, int32_t x, int32_t y) override;
  RealPoint* ScreenPositionFromClient(RealPoint* point) override;
  RealPoint* ClientPositionFromScreen(RealPoint* point) override;
  int32_t MoveCursorPosition(int32_t x, int32_t y, uint64_t pointer) override;
  int32_t GetCursorPosition(MGLPoint* position, uint64_t pointer) override;
  // The refresh rate of the monitor that holds the window; 0 unknown.
  uint32_t GetMonitorFrequency() override;
  bool IsWindowActive() override { return m_hWindow && IsActiveFlag(); }

  // ---- Producer, render contexts and the window lock ----
  // A context handed out holds the window lock until it is given back on
  // the same thread; null when the lock is not had within 100 ms.
  S3DRenderContext* GetRenderContext(uint64_t reserved) override;
  void ReleaseRenderContext(S3DRenderContext* context) override;
  S3DRenderDevice* GetRenderDevice() override;
  int32_t LockWindow(int64_t timeoutMs) override;
  int32_t LockWindow(const char* file, int32_t line, int64_t timeoutMs) override;
  int32_t UnlockWindow() override;
  int32_t UnlockAll() override;
  int32_t Relock(int32_t count) override;
  // Holds of the calling thread on the window's mutex; 0 when it holds none.
  int32_t GetLockCount() override;
  // The mutex of the window lock (null: MSystem::g_mutexGlobal).
  void SetWindowMutex(MSystem::SSharableMutex* mutex) { m_pWindowMutex = mutex; }

  // The main producer; replacing it deletes an owned one.
  MGLWindowViewProducer* GetViewProducer() const { return m_framework.GetMainProducer(); }
  void SetViewProducer(MGLWindowViewProducer* producer, bool owned);
  // The view framework's secondary producers, each under the window lock
  // (MGLWindowViewFramework has the results).
  int32_t AddSecondaryView(MGLSecondaryViewProducer* view, bool select = false);
  int32_t RemoveSecondaryView(MGLSecondaryViewProducer* view);
  int32_t SelectSecondaryView(MGLSecondaryViewProducer* view, bool select = true);
  MGLWindowViewFramework& GetViewFramework() { return m_framework; }
  // The framework's last hold on the producers ended: sizes changed during
  // the frame reach the producer now.
  void OnProducersReleased();
  // The thread rendering now (0 none).
  uint32_t GetRenderThread() const { return m_nRenderThread; }

  // ---- Statistics switches ----
  // The statistics listener receives the render device's record with the
  // timer-listener mean and longest call (ms) appended each second.
  class StatisticsInterface {
   public:
    virtual ~StatisticsInterface() = default;
    virtual void OnStatistics(MGLGenericWindow* window, const void* record) = 0;
  };
  // Size of the render device's part of the statistics record.
  static constexpr size_t kDeviceStatisticsBytes = 256;
  struct StatisticsRecord {
    uint8_t device[kDeviceStatisticsBytes];
    double msecTimerMean;
    double msecTimerLongest;
  };
  // On: the frame rate in the caption, with the trace as given; off keeps
  // the trace setting.
  void ShowFrameRate(bool inCaption, bool trace);
  void SetStatisticsInterface(StatisticsInterface* listener);
  bool IsFrameRateInCaption() const { return m_bFrameRateInCaption; }

  MGLSize GetClientSize() const { return MGLSize(m_nClientWidth, m_nClientHeight); }
  // A client point in display coordinates and back, through the
  // producer's scaling and rounded; unchanged without a producer.
  void ClientToDisplayPoint(int32_t* x, int32_t* y);
  void DisplayToClientPoint(int32_t* x, int32_t* y);
  // A vertical display length (a font height) in client units.
  int32_t DisplayToClientSize(int32_t size);
  bool IsFullScreenActive() const { return m_bFullScreenActive; }
  bool IsScaledDisplay() const { return m_bScaledDisplay; }
  bool IsLayeredWindow() const { return m_bLayered; }
  bool IsMinimizedByDeactivation() const { return m_bMinimizedByDeactivation; }
  bool IsDisplayChanged() const { return m_bDisplayChanged; }
  MGLDisplayMode& GetDisplayMode() { return m_displayMode; }
  uint32_t GetLayoutFlags() const { return m_nLayoutFlags; }

  int32_t CreateWindow(const char16_t* caption, int32_t width, int32_t height, uint32_t flags,
                       MGLAbstractWindow* parent) override;
  int32_t CloseWindow() override;
  int32_t PostUpdate(const MGLImageRect* rect) override;
  // Without a parameter paints a pending update region (WM_PAINT, 100 ms);
  // with one, ticks a frame-procedure window, asks for a paint with the
  // caller's lock holds let go and paces the frame.
  int32_t UpdateWindow(UpdateParameter* parameter) override;
  int32_t ProcessUserInput(int64_t msecLimit) override;
  int32_t PostRenderingThread(MSystem::SProcedure* procedure, int32_t postType) override;
  int32_t PostUIThread(MSystem::SProcedure* procedure) override;
  void* GetWindowHandle() override { return m_hWindow; }
  uint64_t GetOptionalFlags() override { return m_nOptionalFlags; }
  // Applied to a created window's style on its UI thread.
  void SetOptionalFlags(uint64_t flags) override;
  // The same level gives 0 at once.
  int32_t ChangeCooperationLevel(int32_t level) override;
  int32_t GetCooperationLevel() override { return m_nCooperationLevel; }
  // Null is the arrow; a name neither standard nor known falls back to the
  // arrow and is kept as the identifier.
  int32_t SetCursor(const char16_t* cursor) override;
  int32_t ShowCursor(bool show) override;
  bool IsShowCursor() override { return m_bShowCursor; }
  // Stores the caption and sets the window text (Shift-JIS).
  int32_t SetWindowCaption(const char16_t* caption) override;

  // Set and read under the window's critical section.
  void SetFrameProcedure(MGLFrameProcedure* procedure);
  MGLFrameProcedure* GetFrameProcedure();
  // The frame tick (timer 1, every 16 ms): the timer listener, the
  // per-second frame rate and posting of pending rendering jobs.
  virtual void OnFrameTick();
  // Frames presented in the last whole second; seconds the tick counted.
  int32_t GetFrameRate() const { return m_nFrameRate; }
  int32_t GetSecondsCounted() const { return m_nSeconds; }
  // Counts a presented frame.
  void CountFrame() { ++m_nFramesThisSecond; }
  // Paints a frame (WM_PAINT and the loops): nothing while a frame tick or
  // another paint is in progress; the views render, the frame is counted
  // when presented and what is left of the update region is validated.
  virtual void OnPaintMessage();
  // Presents a buffer (any format the converters read; a negative line
  // pitch is a bottom-up store) in the client area at (x, y), stretched to
  // size when given. 0, or 1 for no window or an unreadable buffer.
  int32_t PresentBuffer(const MGLImageBuffer& buffer, int32_t x, int32_t y, const MGLSize* size);
  // The frame rate the frame-rate loop paces itself to (default 60).
  void SetLoopFrameRate(int32_t rate) { m_nLoopFrameRate = rate > 0 ? rate : 60; }
  // Paints done by OnPaintMessage; milliseconds between the last two ticks.
  int32_t GetPaintCount() const { return m_nPaintCount; }
  double GetLastFrameInterval() const { return m_lastFrameInterval; }

  // The frame-rate trace switch (F12 alone toggles it).
  bool IsFrameRateTrace() const { return m_bFrameRateTrace; }
  // A wheel message's amount: one notch (120) is 256.
  static int32_t WheelAmount(uintptr_t wParam);
  // Caps Lock toggled, Shift, Control and Alt down as context bits.
  static uint64_t KeyContext();

  // The cursor over a hit-test area outside the client: the sizing cursors
  // on the edges of a sizable window, else the arrow.
  static uint32_t CursorOfHitTest(uint32_t hitTest, bool variableSize);
  // Shows the window's cursor when the show flag is set, else none.
  virtual void OnSetCursorMessage();

  const std::u16string& GetCursorName() const { return m_cursorName; }
  uint32_t GetCursorId() const { return m_nCursorId; }

  // Runs method(argument) on the UI thread and returns its result: at once
  // on the UI thread, else posted; 1 when the post fails or the window or
  // its thread goes first.
  int32_t CallMethodOnUIThread(Method method, void* argument);
  // Whether the calling thread is the UI thread of the top-level window.
  bool IsUIThread();
  // Both loops end at their next test.
  void RequestQuit() { m_bQuitRequested = true; }
  // A native handle the object did not create: the window is then active.
  void SetExternalHandle(platform::WindowHandle window);
  // The class name the windows are created with.
  static const char* GetRegisteredClassName();

  platform::WindowHandle GetPlatformWindow() const { return m_hWindow; }
  // Whether this object started a UI thread of its own.
  bool HasOwnUIThread() const { return m_pThread != nullptr; }
  // Rendering jobs waiting for the UI thread; procedures registered with
  // post type 3.
  size_t GetRenderingQueueLength();
  size_t GetRegisteredProcedureCount();

  // ---- Input: capture, touch, composition, menu commands, size and
  // activation (mgl_generic_window_input.cpp) ----
  // The mouse goes to the window even outside it (on the UI thread); 1
  // when not created.
  int32_t CaptureMouse(uint64_t pointer) override;
  int32_t ReleaseMouse(uint64_t pointer) override;
  // The touch contact table: a contact's slot is its index (UI thread).
  const std::vector<uint32_t>& GetTouchContacts() const { return m_touchContacts; }
  // Takes an existing platform window: its styles give the flags, its
  // procedure is chained (unhandled messages go to it) and given back by
  // CloseWindow. 1 for a null or unreadable window, one of this class's
  // own, or when this object has a window already. The client size is read
  // from the window; displaySize is not read here (a display's size is the
  // display operations' own).
  int32_t AttachWindow(platform::WindowHandle window, const MGLSize* displaySize);
  bool IsAttached() const { return m_pfnPrevProcedure != nullptr; }

  // ---- Menu bar (mgl_generic_window_menu.cpp) ----
  // The menu's bar is shown as a strip above the client area of a
  // top-level window (its height counts as frame); the menu gets a
  // reference back to this window, the previous menu loses its. 0.
  int32_t AttachMenu(MGLWindowMenu* menu) override;
  MGLWindowMenu* GetAttachedMenu();

 protected:
  // On the UI thread: makes the platform window. 0 or 1.
  virtual int32_t CreateWindowOnUIThread();
  // A message as the window receives it, with the time and the pointer's
  // last known screen position.
  struct MessageRecord {
    platform::WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    uint32_t time;
    int32_t x, y;
  };
  // True sends the message straight to the default procedure instead of
  // WindowProcedure (never WM_NCDESTROY, which the object must see).
  virtual bool FilterMessage(const MessageRecord&) { return false; }
  // The window procedure of the object; the default handling otherwise.
  virtual intptr_t WindowProcedure(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Listener calls of the messages, under the window lock; true when handled.
  bool OnMouseMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  virtual void OnMouseLeaveWindow();
  virtual bool OnKeyDownMessage(uint64_t vkey, uint64_t context);
  virtual bool OnKeyUpMessage(uint64_t vkey, uint64_t context);
  virtual bool OnCharMessage(char16_t unit);
  virtual void OnSetFocusMessage();
  virtual void OnKillFocusMessage();
  // WM_CLOSE: "ID_APP_EXIT" to the command listener; the window stays.
  virtual void OnCloseMessage();
  void SendCommand(const char16_t* command, int32_t p1, int32_t p2);
  // Runs the rendering jobs queued so far.
  void RunRenderingJobs();
  // Renders the views and presents them in the client area, under the
  // window lock, on the painting thread; true when a frame was presented.
  // Without a producer nothing renders.
  virtual bool RenderAndPresent();
  // On the UI thread: CreateDisplay's part with the stored arguments. 0 or 1.
  virtual int32_t CreateDisplayOnUIThread();
  // Placement messages (WM_MOVE); they go on to the rest of the handling
  // afterwards.
  void OnDisplayMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Touch, composition: listener calls under the window lock; the
  // composition ones return whether the default handling is skipped.
  virtual void OnTouchInput(const platform::TouchRecord& record);
  virtual bool OnStartCompositionMessage(uintptr_t wParam, intptr_t lParam);
  virtual bool OnEndCompositionMessage(uintptr_t wParam, intptr_t lParam);
  virtual bool OnCompositionMessage(uintptr_t wParam, intptr_t lParam);
  // The display size whose aspect ratio the client area keeps as the user
  // sizes the window, and whose half is the smallest outer size; false for
  // a window that is not a scaled display.
  virtual bool GetAspectDisplaySize(MGLSize* size);

 private:
  class UIThreadProcedure;
  struct CallRecord;
  static intptr_t StaticProcedure(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam);
  int32_t DestroyOnUIThread(void*);
  virtual bool DispatchMouse(MGLMouseInterface* listener, uint32_t message, uintptr_t wParam, int32_t x, int32_t y);
  bool OnCharByte(uint8_t byte, bool* deferred);
  // The input messages of the table; true when handled (*result is then
  // the procedure's result).
  bool HandleInputMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result);
  // WM_SETCURSOR (hit test in lParam's low word); 0.
  intptr_t OnCursorMessage(intptr_t lParam);
  int32_t ApplyStylesOnUIThread(void*);
  int32_t SetTextOnUIThread(void*);
  uint32_t ComputeStyle() const;
  int32_t CreateChildOnUIThread(void* child);
  int32_t ProcessInputOnUIThread(void* limit);
  virtual void RunMessageLoop();
  // The two loops of RunMessageLoop: true ends the thread, false switches.
  bool RunFrameRateLoop();
  bool RunProcedureLoop();
  // Calls the frame procedure's OnFrame under the critical section; false
  // when none is set.
  bool CallFrameProcedure(bool idle, int32_t* result);
  // Milliseconds since the frame tick's stopwatch last restarted.
  double FrameStopwatch() const;
  // The performance clock in milliseconds.
  static double MillisecondsNow();
  void ThreadMain();
  // Waits for the handle, with the quit event and the thread as reasons to
  // stop; the caller's holds on the window lock are let go after the first
  // timeoutMs. 0 when the handle was signalled.
  int32_t WaitForUIThread(platform::Handle handle, uint32_t firstTimeoutMs, const char* trace, bool stopOnQuit);
  int32_t WaitForCall(CallRecord& record);
  void ReleaseThread();
  MGLGenericWindow* TopLevel();

  // Set and cleared on the UI thread, read from any thread (the state and
  // drawing calls check it before posting).
  std::atomic<platform::WindowHandle> m_hWindow{nullptr};
  MGLGenericWindow* m_pParent = nullptr;
  MSystem::SThread* m_pThread = nullptr;
  UIThreadProcedure* m_pThreadProcedure = nullptr;
  uint32_t m_nThreadId = 0;
  platform::Handle m_hCreated = platform::kNoHandle;
  platform::Handle m_hQuit = platform::kNoHandle;
  int32_t m_nCreateResult = 1;
  bool m_bExternal = false;
  std::atomic<bool> m_bQuitRequested{false};
  std::u16string m_caption;
  const char* m_className = nullptr;
  int32_t m_nWidth = 0, m_nHeight = 0;
  uint32_t m_nCreateFlags = 0;
  std::mutex m_frameMutex;
  MGLFrameProcedure* m_pFrameProcedure = nullptr;  // set while a frame procedure drives the loop
  std::atomic<int32_t> m_nFrameReentry{0};
  uint64_t m_nSecondStart = 0;
  int32_t m_nFramesThisSecond = 0;
  std::atomic<int32_t> m_nFrameRate{0};
  std::atomic<int32_t> m_nSeconds{0};
  double m_frameStart = 0;  // frame stopwatch start (ms on the performance clock)
  std::atomic<double> m_lastFrameInterval{0};
  double m_paintStart = 0;
  uint32_t m_nLastTickTime = 0;
  std::atomic<bool> m_bPaintInProgress{false};
  std::atomic<int32_t> m_nPaintCount{0};
  int32_t m_nLoopFrameRate = 60;
  uint64_t m_nOptionalFlags = 0;
  int32_t m_nCooperationLevel = 0;
  bool m_bFullScreen = false;
  bool m_bShowCursor = false;
  bool m_bFrameRateTrace = false;
  uint8_t m_nPendingLeadByte = 0;
  std::u16string m_cursorName = u"IDC_ARROW";
  uint32_t m_nCursorId = 32512;  // set while a frame procedure drives the loop

  // ---- Display, full screen and layout (mgl_generic_window_display.cpp) ----
  // One frame on the calling thread: the producer's BeginRender, the
  // device's frame around the views, the present with the flags, the
  // pending rendering jobs when asked, EndRender. False when the producer
  // is missing or cannot render now.
  bool RenderFrame(uint64_t presentFlags, bool runJobs);
  // Stores the creation arguments and starts the UI thread that makes the
  // display (or the window), waiting for its result.
  int32_t StartWindow(bool display, const char16_t* caption, int32_t width, int32_t height, uint32_t flags,
                      MGLAbstractWindow* parent);
  // CreateWindow's steps after the platform window exists. 0.
  int32_t FinishWindowOnUIThread();
  // The creation steps shared by windows and displays once the platform
  // window exists: listed, producer attached, sizes read.
  void FinishCreation();
  // The platform window is gone (WM_NCDESTROY): unlisted, producer detached.
  void OnWindowGone();
  // Appended to the parent's child list (for the layout).
  void AddChild(MGLGenericWindow* child);
  void RefreshSizes();
  // The display and client sizes to the producer, or, while a frame holds
  // the producers, when it ends.
  void TellProducerSizes();
  void FitOuterSizeToDisplay();
  void ApplyStyles(bool fullScreen);
  void EnterFullScreen();
  void LeaveFullScreen();
  // Lays the window out against its parent, then its children.
  void LayoutWindow();
  void LayoutChildren();
  // Activation in full screen: the window that deactivation minimised
  // returns to full screen; a full-screen window losing the activation to
  // another program leaves it and minimises.
  void ReturnToFullScreen();
  void MinimizeFromFullScreen();
  int32_t LayoutOnUIThread(void*);
  int32_t ChangeDisplaySizeOnUIThread(void* size);
  int32_t ChangeLevelOnUIThread(void* level);
  int32_t SetStereoDisplayModeOnUIThread(void* call);
  // The producer changed: it is told the sizes, and a paint is asked for.
  void UpdateDisplay();
  // Moves a window rectangle onto its monitor, keeping its size.
  void FitToMonitor(MGLImageRect* rect);
  // The caption as shown: with " / FPS n" while the frame rate is shown.
  std::string WindowText() const;

  MGLWindowViewFramework m_framework{this, nullptr};
  // Sizes changed while a frame held the producers.
  bool m_bSizesPending = false;
  MGLDisplayMode m_displayMode;
  MSystem::SSharableMutex* m_pWindowMutex = nullptr;
  std::atomic<uint32_t> m_nRenderThread{0};
  bool m_bDisplay = false;  // made by CreateDisplay (the UI thread's mode)
  int32_t m_nBitsPerPixel = 0, m_nRefreshRate = 0;
  std::atomic<int32_t> m_nDisplayWidth{0}, m_nDisplayHeight{0};
  std::atomic<int32_t> m_nClientWidth{0}, m_nClientHeight{0};
  uint32_t m_nLayoutFlags = 0;
  int32_t m_nLayoutX = 0, m_nLayoutY = 0, m_nLayoutWidth = 0, m_nLayoutHeight = 0;
  bool m_bInitialPosition = false, m_bInitialSize = false, m_bKeepInitialSize = false;
  int32_t m_nInitialX = 0, m_nInitialY = 0, m_nInitialWidth = 0, m_nInitialHeight = 0;
  platform::WindowRect m_normalRect{0, 0, -1, -1};
  bool m_bScaledDisplay = false;
  bool m_bFullScreenActive = false;
  bool m_bProducerPresents = false;
  bool m_bChangePhysicalMode = false;
  bool m_bDisplayChanged = false;
  bool m_bMinimizedByDeactivation = false;
  std::atomic<bool> m_bDestroying{false};  // while the platform window is destroyed
  bool m_bLayered = false;
  bool m_bFrameRateInCaption = false;
  StatisticsInterface* m_pStatistics = nullptr;
  // Timer-listener calls of this second: count, total and longest (ms).
  int32_t m_nTimerCalls = 0;
  double m_timerTotal = 0, m_timerLongest = 0;
  MSystem::SSmartReference<MGLGenericWindow> m_parentRef;
  std::vector<MSystem::SSmartReference<MGLGenericWindow>> m_children;

  std::mutex m_queueMutex;
  std::vector<MSystem::SProcedure*> m_renderingQueue;
  // The asynchronous jobs: registered ones (type 3) and those running on
  // stock workers (type 2). Closing aborts them all with 0 and waits until
  // the running ones have ended.
  std::vector<MSystem::SProcedure*> m_registered;
  std::vector<MSystem::SProcedure*> m_asyncRunning;
  std::condition_variable m_asyncIdle;
  struct AsyncJob {
    MGLGenericWindow* window;
    MSystem::SProcedure* procedure;
  };
  static void RunAsyncJob(void* job);
  void FinishAsyncJob(MSystem::SProcedure* procedure);
  void AbortAsyncJobs();
  // Ends the queued rendering jobs without running them (the window goes).
  void EndQueuedRenderingJobs();

  // ---- Input (mgl_generic_window_input.cpp) ----
  // The messages of the table beyond mouse, keys and characters; true when
  // handled (*result is then the procedure's result).
  bool HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result);
  void OnTouchMessage(uintptr_t wParam, intptr_t lParam);
  void OnActivateMessage(uintptr_t wParam, intptr_t lParam);
  void OnSizeMessage(uintptr_t wParam, intptr_t lParam);
  void OnMenuCommand(uintptr_t wParam);
  // The platform's input options of a new or attached window.
  void EnableWindowInput();
  int32_t CaptureOnUIThread(void*);
  std::vector<uint32_t> m_touchContacts;
  int32_t m_nSizedWidth = -1, m_nSizedHeight = -1;  // client size at the last WM_SIZE
  bool m_bAdjustingAspect = false;
  platform::WindowProcedure m_pfnPrevProcedure = nullptr;  // of an attached window
  intptr_t m_prevUserData = 0;
  // Shows the attached menu's bar (or none) on the platform window.
  int32_t SetMenuOnUIThread(void*);
  MSystem::SSmartReference<MGLWindowMenu> m_refMenu;  // under MSystem::g_csmutexGlobal

  // ---- Attached windows (mgl_generic_window_attach.cpp) ----
  // The previous procedure of an attached window, else the default one.
  intptr_t CallDefaultProcedure(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  // An attached window's loop is not ours: a pending update is painted
  // once the last paint is more than 50 ms old.
  void PaintAttachedWindow(uint32_t message);
  // Gives the window back to its procedure; 0.
  int32_t DetachWindow();
  // At the attached window's WM_NCDESTROY.
  void OnAttachedWindowGone();
};

}  // namespace MirelGL
