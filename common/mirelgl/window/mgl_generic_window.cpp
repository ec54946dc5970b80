/*
 * Runs a top-level window on a UI thread of its own and lets other threads work with it; a child
 * window shares its parent's thread. StartWindow starts that thread, whose ThreadMain creates the
 * window, reports through m_hCreated and then runs the message loop. Other threads get in through
 * CallMethodOnUIThread, which posts a record and waits, or PostUIThread, which does not wait.
 * StaticProcedure ties the handle to the object and passes messages to WindowProcedure, which runs
 * posted procedures, rendering jobs and the frame tick under the window lock. m_queueMutex guards
 * the lists of queued, registered and running procedures. Closing stops the jobs first, then
 * destroys the window on its own thread, then waits for the thread.
 */
#include "common/mirelgl/window/mgl_generic_window.h"

#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/window/mgl_window_icon.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelgl/window/mgl_window_style.h"
#include "platform/clock.h"
#include "platform/codepage_932.h"
#include "platform/display.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/window_cursor.h"
#include "system/s_file_interface.h"
#include "system/s_procedure.h"
#include "system/s_synchronism.h"
#include "system/s_thread.h"
#include "system/s_trace.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLGenericWindow, "MirelGL::MGLGenericWindow")

namespace {

// The registered message whose lParam is a procedure to run on the UI
// thread under the window lock. Its wParam tells who releases the
// procedure: a call record lives on its waiting caller's stack; a posted
// procedure is ended by the window, also when the window goes before it ran.
uint32_t UIProcedureMessage() {
  static const uint32_t message = platform::RegisterWindowMessage("QLN4_WINDOW_CALL_UI_PROCEDURE");
  return message;
}
// EndDroppedProcedures filters on the second value, so it never touches a call record, whose
// caller may have returned and taken its stack frame along.
constexpr uintptr_t kCallRecord = 0;
constexpr uintptr_t kPostedProcedure = 1;

// Asks the UI thread to run the pending rendering jobs.
uint32_t RenderProcedureMessage() {
  static const uint32_t message = platform::RegisterWindowMessage("QLN4_WINDOW_CALL_RENDER_PROCEDURE");
  return message;
}

constexpr uintptr_t kFrameTimer = 1;
// About 62 ticks a second (1000 / 16).
constexpr uint32_t kFrameTimerMs = 16;

// Class registration and the unregistering after a destroy, in one order.
std::mutex g_classMutex;

void RunProcedure(MSystem::SProcedure* procedure) {
  procedure->BeginProcedure();
  procedure->Run();
  // The procedure may delete itself here, so it is not touched afterwards.
  procedure->EndProcedure();
}

// Procedures posted to a window that went are never dispatched: each is
// ended without running, so one that deletes itself or has a waiter lets
// go. Runs on the window's own thread, whose queue holds them.
void EndDroppedProcedures(platform::WindowHandle window) {
  std::vector<platform::ThreadMessage> dropped;
  platform::RemoveWindowMessages(platform::CurrentThreadId32(), window, UIProcedureMessage(), kPostedProcedure, false,
                                 &dropped);
  for (const platform::ThreadMessage& m : dropped)
    if (m.lParam) reinterpret_cast<MSystem::SProcedure*>(m.lParam)->EndProcedure();
}

}  // namespace

// The body of the UI thread. The window owns it and deletes it in ReleaseThread, after the thread
// has ended.
class MGLGenericWindow::UIThreadProcedure : public MSystem::SProcedure {
 public:
  explicit UIThreadProcedure(MGLGenericWindow* window) : m_pWindow(window) {}
  int32_t Run() override {
    m_pWindow->ThreadMain();
    return 0;
  }

 private:
  MGLGenericWindow* m_pWindow;
};

// A call onto the UI thread; lives on the caller's stack. The caller may
// return before it ran only when the UI thread can no longer start it (the
// window is destroyed, so its message is dropped, or the thread ended).
struct MGLGenericWindow::CallRecord : public MSystem::SProcedure {
  MGLGenericWindow* window = nullptr;
  Method method = nullptr;
  void* argument = nullptr;
  std::mutex mutex;
  // May fail; CallMethodOnUIThread checks it before it posts the record.
  platform::Handle event = platform::CreateEvent(true, false);
  bool started = false;
  // Counts as failed until Run stores the method's own result.
  int32_t result = 1;

  ~CallRecord() override { platform::CloseHandle(event); }
  void BeginProcedure() override {
    std::lock_guard<std::mutex> lock(mutex);
    // Tells WaitForCall, once the window is gone, whether a result is still to come.
    started = true;
  }
  int32_t Run() override {
    // Runs without the mutex: the waiting caller must be able to read started while the method is
    // busy.
    const int32_t r = (window->*method)(argument);
    std::lock_guard<std::mutex> lock(mutex);
    result = r;
    return r;
  }
  void EndProcedure() override {
    std::lock_guard<std::mutex> lock(mutex);
    // Set with the mutex held. The woken caller takes the same mutex before it returns, so the
    // record on its stack is not destroyed while SetEvent is still running.
    platform::SetEvent(event);
  }
};

MGLGenericWindow::MGLGenericWindow() {}

MGLGenericWindow::~MGLGenericWindow() {
  CloseWindow();
  // Also when the window went some other way: no worker outlives the object.
  AbortAsyncJobs();
  EndQueuedRenderingJobs();
  // CloseWindow leaves the thread object alone when it is called on the UI thread itself; a later
  // destruction from another thread releases it here.
  ReleaseThread();
}

const char* MGLGenericWindow::GetRegisteredClassName() {
  std::lock_guard<std::mutex> lock(g_classMutex);
  // The usual name is given up only when a different window procedure has registered it; then the
  // windows use the fallback name.
  platform::WindowProcedure existing = platform::GetClassProcedure(kClassName, nullptr);
  return existing && existing != &StaticProcedure ? kForeignClassName : kClassName;
}

// Only the topmost window has a thread and a thread id, so questions about the UI thread go to it.
MGLGenericWindow* MGLGenericWindow::TopLevel() {
  MGLGenericWindow* window = this;
  while (window->m_pParent) window = window->m_pParent;
  return window;
}

bool MGLGenericWindow::IsUIThread() {
  MGLGenericWindow* top = TopLevel();
  // False while the top window has no handle, even on its own thread.
  return top->m_hWindow && top->m_nThreadId == platform::CurrentThreadId32();
}

// Takes on a window made elsewhere. With m_bExternal set, calls onto the UI thread are refused and
// CloseWindow merely forgets the handle.
void MGLGenericWindow::SetExternalHandle(platform::WindowHandle window) {
  m_hWindow = window;
  m_bExternal = window != nullptr;
  SetActiveFlag(window != nullptr);
}

// ---- Creation and closing ----

int32_t MGLGenericWindow::CreateWindow(const char16_t* caption, int32_t width, int32_t height, uint32_t flags,
                                       MGLAbstractWindow* parent) {
  // A thread left from an earlier window also blocks a new one until ReleaseThread has removed it.
  if (m_hWindow || m_pThread) return 1;
  m_nCooperationLevel = 0;
  m_nBitsPerPixel = m_nRefreshRate = 0;
  return StartWindow(false, caption, width, height, flags, parent);
}

int32_t MGLGenericWindow::StartWindow(bool display, const char16_t* caption, int32_t width, int32_t height,
                                      uint32_t flags, MGLAbstractWindow* parent) {
  m_bDisplay = display;
  m_bFullScreen = false;  // a window closed in full screen starts windowed
  m_caption = caption ? caption : u"";
  m_nWidth = width;
  m_nHeight = height;
  m_nCreateFlags = flags;
  m_pParent = zsl_cast<MGLGenericWindow>(parent);
  // Fresh events for each start: a signal left from an earlier window would end the waits of this
  // one at once.
  for (platform::Handle* h : {&m_hCreated, &m_hQuit}) {
    if (*h) platform::CloseHandle(*h);
    *h = platform::CreateEvent(true, false);
  }
  // Stays a failure if the thread ends before it could report.
  m_nCreateResult = 1;
  if (m_pParent) {
    // A child lives on its parent's UI thread.
    if (!m_pParent->m_hWindow) return 1;
    // Called on the parent, whose handle receives the message; the child has no handle yet and
    // travels as the argument.
    return m_pParent->CallMethodOnUIThread(&MGLGenericWindow::CreateChildOnUIThread, this);
  }
  m_pThread = new MSystem::SThread;
  m_pThreadProcedure = new UIThreadProcedure(this);
  if (m_pThread->BeginThread(m_pThreadProcedure) != 0) {
    ReleaseThread();
    return 1;
  }
  // The first wait has no time limit, so it never reaches the step that gives up the window lock:
  // a caller holding the lock keeps it during creation.
  WaitForUIThread(m_hCreated, platform::kInfinite, nullptr, false);
  // ThreadMain enters no message loop after a failure and ends. Releasing the thread here lets
  // CreateWindow be tried again.
  if (m_nCreateResult != 0) ReleaseThread();
  return m_nCreateResult;
}

int32_t MGLGenericWindow::CreateChildOnUIThread(void* argument) {
  auto* child = static_cast<MGLGenericWindow*>(argument);
  if (child->CreateWindowOnUIThread() != 0) return 1;
  return child->FinishWindowOnUIThread();
}

int32_t MGLGenericWindow::CreateWindowOnUIThread() {
  platform::EnsureMessageQueue();
  const char* className;
  {
    std::lock_guard<std::mutex> lock(g_classMutex);
    // The same choice as in GetRegisteredClassName, which cannot be called here because it would
    // lock g_classMutex a second time.
    platform::WindowProcedure existing = platform::GetClassProcedure(kClassName, nullptr);
    className = existing && existing != &StaticProcedure ? kForeignClassName : kClassName;
    // Windows of this type share one class, so only the first of them registers it.
    if (platform::GetClassProcedure(className, nullptr) != &StaticProcedure) {
      platform::WindowClass wc;
      wc.procedure = &StaticProcedure;
      wc.className = className;
      platform::RegisterWindowClass(wc);
    }
  }
  // While set, this window still has to try to unregister the class.
  m_className = className;
  const std::string title = WindowText();
  const uint32_t style = ComputeStyle();
  // A top-level window starts where it was asked to, else centred on the
  // primary screen, and inside its monitor.
  int32_t x = 0, y = 0;
  // A child starts at 0, 0 of its parent.
  if (!m_pParent) {
    platform::WindowRect screen{};
    if (m_bInitialPosition) {
      x = m_nInitialX;
      y = m_nInitialY;
    } else if (platform::GetDisplayBounds(0, &screen)) {
      // On a 1920x1080 screen an 800x600 window starts at 560, 240.
      x = (screen.right - screen.left - m_nWidth) / 2;
      y = (screen.bottom - screen.top - m_nHeight) / 2;
    }
    MGLPoint position(x, y);
    MGLSize size(m_nWidth, m_nHeight);
    // With keepSize true the window is only moved; one larger than the monitor keeps its size.
    m_displayMode.FitRectToMonitor(&position, &size, true);
    x = position.x;
    y = position.y;
  }
  platform::WindowHandle parent = m_pParent ? m_pParent->m_hWindow.load() : nullptr;
  // The last argument comes back in WM_NCCREATE, where StaticProcedure stores the new handle in
  // m_hWindow, so messages sent during creation already find the object.
  platform::WindowHandle window = platform::CreateWindow(0, className, title.c_str(), style, x, y, m_nWidth,
                                                         m_nHeight, parent, 0, nullptr, this);
  if (!window) {
    std::lock_guard<std::mutex> lock(g_classMutex);
    // Takes back the registration made above; it stays if other windows still use the class.
    platform::UnregisterWindowClass(className, nullptr);
    m_className = nullptr;
    return 1;
  }
  EnableWindowInput();
  if (!m_pParent) SetMenuOnUIThread(nullptr);
  if (!m_pParent) mglApplySettingsIcon(window, MSystem::SEnvironmentInterface::m_pDefault);
  m_nSecondStart = platform::TickCount64();
  platform::SetWindowTimer(window, kFrameTimer, kFrameTimerMs, nullptr);
  // Typed text comes as UTF-16 units; sent WM_CHAR bytes are still joined.
  platform::SetWindowUtf16Text(window, true);
  // The size asked for is the client area's: grow the window by its frame.
  platform::WindowRect client{}, outer{};
  platform::GetClientRect(window, &client);
  platform::GetWindowRect(window, &outer);
  // The client rectangle starts at 0, so right and bottom are its size. If a window created 800
  // wide has a client area of 784, the frame takes 16 and the outer width becomes 816.
  int32_t outerWidth = outer.right - outer.left + m_nWidth - client.right;
  int32_t outerHeight = outer.bottom - outer.top + m_nHeight - client.bottom;
  // A given initial size is taken as the outer size, without adding the frame, and serves for one
  // creation only.
  if (m_bInitialSize && (m_nOptionalFlags & flagVariableWindowSize)) {
    outerWidth = m_nInitialWidth;
    outerHeight = m_nInitialHeight;
  }
  m_bInitialSize = false;
  if (outerWidth != outer.right - outer.left || outerHeight != outer.bottom - outer.top)
    platform::SetWindowPos(window, 0, 0, 0, outerWidth, outerHeight, platform::SWP_NOMOVE | platform::SWP_NOZORDER);
  m_nCreateResult = 0;
  return 0;
}

void MGLGenericWindow::ThreadMain() {
  platform::EnsureMessageQueue();
  // Set before the window exists, because IsUIThread is already asked by messages that arrive
  // during creation.
  m_nThreadId = platform::CurrentThreadId32();
  int32_t result = 1;
  if (m_bDisplay)
    result = CreateDisplayOnUIThread();
  else if (CreateWindowOnUIThread() == 0)
    result = FinishWindowOnUIThread();
  m_nCreateResult = result;
  // Signalled after the result is stored, since the thread waiting in StartWindow reads it as soon
  // as it wakes.
  platform::SetEvent(m_hCreated);
  if (result == 0) RunMessageLoop();
}

int32_t MGLGenericWindow::DestroyOnUIThread(void*) {
  if (!m_hWindow) return 1;
  m_bDestroying = true;
  // A switched display gets its desktop mode back with the window.
  if (m_bFullScreenActive || m_bDisplayChanged) LeaveFullScreen();
  // Kept in a local: WM_NCDESTROY clears m_hWindow while DestroyWindow runs, and the handle is
  // still needed to find the dropped messages.
  platform::WindowHandle window = m_hWindow;
  platform::DestroyWindow(window);
  // Posted while the window was going, after its last message was handled.
  EndDroppedProcedures(window);
  m_bDestroying = false;
  std::lock_guard<std::mutex> lock(g_classMutex);
  // Fails harmlessly while other windows of the class remain.
  if (m_className) platform::UnregisterWindowClass(m_className, nullptr);
  m_className = nullptr;
  return 0;
}

int32_t MGLGenericWindow::CloseWindow() {
  if (m_hWindow) {
    // Jobs are stopped while the window still exists, as they may be using it.
    AbortAsyncJobs();
    EndQueuedRenderingJobs();
  }
  // A window whose procedure was replaced belongs to someone else: it gets detached, not
  // destroyed.
  if (m_pfnPrevProcedure) return DetachWindow();
  if (m_bExternal) {
    SetExternalHandle(nullptr);
    return 0;
  }
  if (!m_hWindow && !m_pThread) return 1;
  if (m_hWindow) {
    if (IsUIThread())
      DestroyOnUIThread(nullptr);
    else
      CallMethodOnUIThread(&MGLGenericWindow::DestroyOnUIThread, nullptr);
  }
  // A thread cannot wait for its own end. When the window is closed from its UI thread, the thread
  // object stays for the destructor.
  if (m_pThread && !m_pThread->IsCurrentThread()) ReleaseThread();
  {
    // A window destroyed behind the object's back (not through
    // DestroyOnUIThread) left its class registered: it goes now.
    std::lock_guard<std::mutex> lock(g_classMutex);
    if (m_className && !m_hWindow) platform::UnregisterWindowClass(m_className, nullptr);
    if (!m_hWindow) m_className = nullptr;
  }
  m_parentRef.ReleaseReference();
  return 0;
}

void MGLGenericWindow::ReleaseThread() {
  if (m_pThread) {
    if (m_pThread->IsCurrentThread()) return;  // the thread ends by itself; the destructor cleans up
    RequestQuit();
    if (m_hQuit) platform::SetEvent(m_hQuit);
    // The first timeout of 0 makes the wait give up the window lock at once if the thread is still
    // running, since it may need that lock to finish.
    if (m_pThread->GetHandle()) WaitForUIThread(m_pThread->GetHandle(), 0, nullptr, false);
    delete m_pThread;
    m_pThread = nullptr;
  }
  // Deleted last, because the thread was executing it until it ended.
  delete m_pThreadProcedure;
  m_pThreadProcedure = nullptr;
  for (platform::Handle* h : {&m_hCreated, &m_hQuit}) {
    if (*h) platform::CloseHandle(*h);
    *h = platform::kNoHandle;
  }
}

// ---- Styles, level, cursor and caption ----

uint32_t MGLGenericWindow::ComputeStyle() const {
  uint64_t flags = m_nOptionalFlags;
  if (m_pParent) flags |= flagChildWindow;
  // Starts from the style of the live window, or from 0 before there is one.
  return mglComputeWindowStyle(m_hWindow ? platform::GetWindowStyle(m_hWindow) : 0, flags, m_bFullScreen);
}

int32_t MGLGenericWindow::ApplyStylesOnUIThread(void*) {
  if (!m_hWindow) return 1;
  ApplyStyles(m_bFullScreenActive);
  return 0;
}

void MGLGenericWindow::SetOptionalFlags(uint64_t flags) {
  m_nOptionalFlags = flags;
  if (m_hWindow) platform::SetWindowComposition(m_hWindow, (flags & flagEnableIME) != 0);
  // Styles are changed on the UI thread only; ApplyStylesOnUIThread recomputes them from the flags
  // stored above.
  if (m_hWindow && !m_bExternal) CallMethodOnUIThread(&MGLGenericWindow::ApplyStylesOnUIThread, nullptr);
}

int32_t MGLGenericWindow::ChangeCooperationLevel(int32_t level) {
  if (level == m_nCooperationLevel) return 0;
  if (!m_hWindow || m_bExternal) return 1;
  // The argument may point to the stack because the call does not return while the method is
  // running.
  CallMethodOnUIThread(&MGLGenericWindow::ChangeLevelOnUIThread, &level);
  return 0;
}

int32_t MGLGenericWindow::SetCursor(const char16_t* cursor) {
  const char16_t* name = cursor ? cursor : u"IDC_ARROW";
  if (m_cursorName == name) return 0;
  const uint32_t id = mglFindStandardCursor(name);
  // An unknown name gives the arrow, but the name itself is remembered, so asking for it again
  // returns early above.
  m_nCursorId = id ? id : mglCursorArrow;
  m_cursorName = name;
  return 0;
}

int32_t MGLGenericWindow::ShowCursor(bool show) {
  m_bShowCursor = show;
  return 0;
}

int32_t MGLGenericWindow::SetTextOnUIThread(void*) {
  if (!m_hWindow) return 1;
  platform::SetWindowText(m_hWindow, WindowText().c_str());
  return 0;
}

int32_t MGLGenericWindow::SetWindowCaption(const char16_t* caption) {
  m_caption = caption ? caption : u"";
  if (!m_hWindow || m_bExternal) return 0;
  return CallMethodOnUIThread(&MGLGenericWindow::SetTextOnUIThread, nullptr);
}

// ---- Waiting for and calling onto the UI thread ----

int32_t MGLGenericWindow::WaitForUIThread(platform::Handle handle, uint32_t firstTimeoutMs, const char* trace,
                                          bool stopOnQuit) {
  // Returns 0 when the handle was signalled, 2 when the window's quit event was, 3 when the UI
  // thread ended and 1 when the wait failed. Waiting for the thread as well keeps a caller from
  // hanging on an answer that can no longer come.
  MGLGenericWindow* top = TopLevel();
  platform::Handle handles[3];
  size_t count = 0;
  handles[count++] = handle;
  if (stopOnQuit && m_hQuit && m_hQuit != handle) handles[count++] = m_hQuit;
  if (top->m_pThread && top->m_pThread->GetHandle() != handle) handles[count++] = top->m_pThread->GetHandle();
  size_t index = 0;
  platform::WaitResult r = platform::WaitForAny(handles, count, firstTimeoutMs, &index);
  // The first wait keeps the caller's holds on the window lock. If it times out, the UI thread may
  // be stuck on that very lock, so the holds are given up for the second wait and taken again by
  // the same count.
  if (r == platform::WAIT_TIMED_OUT) {
    if (trace) MSystem::Trace("%s", trace);
    const int32_t holds = UnlockAll();
    r = platform::WaitForAny(handles, count, platform::kInfinite, &index);
    Relock(holds);
  }
  if (r != platform::WAIT_SIGNALLED) return 1;
  // Told apart by handle, not by index: the thread is entry 2 when the quit event is listed and
  // entry 1 when it is not.
  return index == 0 ? 0 : handles[index] == m_hQuit ? 2 : 3;
}

int32_t MGLGenericWindow::WaitForCall(CallRecord& record) {
  int32_t reason =
      WaitForUIThread(record.event, kCallTimeoutMs, "Timeout for MGLGenericWindow::CallMethodOnUIThread.\n", true);
  if (reason == 2) {
    // The window is gone. A call that had started (it destroyed the window
    // itself) still finishes; one that had not never will.
    bool started;
    {
      std::lock_guard<std::mutex> lock(record.mutex);
      started = record.started;
    }
    // The quit event stays signalled for a window that is gone, so this wait leaves it out;
    // otherwise it would return at once.
    if (started) reason = WaitForUIThread(record.event, platform::kInfinite, nullptr, false);
  }
  if (reason != 0) return 1;
  std::lock_guard<std::mutex> lock(record.mutex);
  return record.result;
}

int32_t MGLGenericWindow::CallMethodOnUIThread(Method method, void* argument) {
  // Posting from the UI thread would make it wait for a message that only it can handle.
  if (IsUIThread()) return (this->*method)(argument);
  CallRecord record;
  record.window = this;
  record.method = method;
  record.argument = argument;
  if (!record.event || !m_hWindow || m_bExternal) return 1;
  // Only the record's address travels in the message. If posting fails, nobody else knows the
  // record and it can go with this frame.
  if (!platform::PostToWindow(m_hWindow, UIProcedureMessage(), kCallRecord, reinterpret_cast<intptr_t>(&record)))
    return 1;
  return WaitForCall(record);
}

// A result of 1 means that the procedure was neither run nor ended, so it is still the caller's to
// release.
int32_t MGLGenericWindow::PostUIThread(MSystem::SProcedure* procedure) {
  if (!procedure) return 1;
  if (!m_hWindow || m_bExternal) {
    // An external window's messages are not used for this; while it is active, the procedure runs
    // on the calling thread.
    if (!IsActiveFlag() || !m_bExternal) return 1;
    RunProcedure(procedure);
    return 0;
  }
  // Runs at once, ahead of procedures that other threads have already posted.
  if (IsUIThread()) {
    RunProcedure(procedure);
    return 0;
  }
  return platform::PostToWindow(m_hWindow, UIProcedureMessage(), kPostedProcedure, reinterpret_cast<intptr_t>(procedure))
             ? 0
             : 1;
}

// ---- Input, updates and rendering jobs ----

int32_t MGLGenericWindow::ProcessInputOnUIThread(void* limit) {
  const int64_t msecLimit = *static_cast<int64_t*>(limit);
  const uint64_t start = platform::TickCount64();
  // Stops when the queue is empty, at kMaxInputMessages or when the time is up. The time is
  // checked after a message, so a limit of 0 still handles one.
  for (int32_t handled = 0; handled < kMaxInputMessages;) {
    platform::ThreadMessage message;
    if (!platform::PeekMessage(&message, nullptr, 0, 0, true)) break;
    if (message.message == platform::WM_QUIT) {
      // The message has just been taken off the queue and the outer loop will not see it, so the
      // wish to quit is recorded here.
      RequestQuit();
      break;
    }
    platform::TranslateMessage(message);
    platform::DispatchMessage(message);
    ++handled;
    if (int64_t(platform::TickCount64() - start) >= msecLimit) break;
  }
  return 0;
}

int32_t MGLGenericWindow::ProcessUserInput(int64_t msecLimit) {
  if (!m_hWindow || m_bExternal) return 1;
  CallMethodOnUIThread(&MGLGenericWindow::ProcessInputOnUIThread, &msecLimit);
  return 0;
}

void MGLGenericWindow::SetFrameProcedure(MGLFrameProcedure* procedure) {
  std::lock_guard<std::mutex> lock(m_frameMutex);
  m_pFrameProcedure = procedure;
}

MGLFrameProcedure* MGLGenericWindow::GetFrameProcedure() {
  std::lock_guard<std::mutex> lock(m_frameMutex);
  return m_pFrameProcedure;
}

void MGLGenericWindow::OnFrameTick() {
  // Held through the timer callback and the statistics, so neither runs alongside another thread
  // that holds the window lock.
  LockWindow(-1);
  ++m_nFrameReentry;
  if (MGLTimerInterface* timer = GetTimerInterface()) {
    const double start = MillisecondsNow();
    timer->OnTimer(this, 1);
    const double spent = MillisecondsNow() - start;
    m_timerTotal += spent;
    if (spent > m_timerLongest) m_timerLongest = spent;
    ++m_nTimerCalls;
  }
  const uint64_t now = platform::TickCount64();
  // The period closes on the first tick past 999 ms: with ticks exactly 16 ms apart that is the
  // 63rd, at 1008 ms. The rate is the number of frames in that period, not scaled to a full
  // second.
  if (now - m_nSecondStart > 999) {
    m_nFrameRate = m_nFramesThisSecond;
    m_nFramesThisSecond = 0;
    m_nSecondStart = now;
    ++m_nSeconds;
    if (m_bFrameRateInCaption && !m_caption.empty() && m_hWindow)
      platform::SetWindowText(m_hWindow, WindowText().c_str());
    if ((m_bFrameRateTrace || m_pStatistics) && m_nFrameRate != 0) {
      MSystem::Trace("--------------------\nFrame Per Second %d\n", m_nFrameRate.load());
      if (S3DRenderDevice* device = GetRenderDevice()) {
        if (m_pStatistics) {
          StatisticsRecord record{};
          device->GetStatistics(record.device);
          // Without a timer interface no calls are counted, and the mean is 0 instead of a
          // division by zero.
          record.msecTimerMean = m_nTimerCalls ? m_timerTotal / m_nTimerCalls : 0.0;
          record.msecTimerLongest = m_timerLongest;
          m_pStatistics->OnStatistics(this, &record);
        } else {
          device->GetStatistics(nullptr);
        }
      }
      MSystem::Trace("--------------------\n\n");
    }
    m_nTimerCalls = 0;
    m_timerTotal = m_timerLongest = 0;
  }
  --m_nFrameReentry;
  // Posted, not run here: WindowProcedure brackets the jobs with BeginRender and EndRender when it
  // handles the message.
  if (GetRenderingQueueLength() != 0) platform::PostToWindow(m_hWindow, RenderProcedureMessage(), 0, 0);
  UnlockWindow();
  m_lastFrameInterval = FrameStopwatch();
  m_frameStart = MillisecondsNow();
  m_nLastTickTime = platform::TickCount();
}

int32_t MGLGenericWindow::PostUpdate(const MGLImageRect*) {
  if (!m_hWindow) return 1;
  if (GetFrameProcedure()) return 0;
  platform::InvalidateRect(m_hWindow, nullptr, false);
  return 0;
}

int32_t MGLGenericWindow::PostRenderingThread(MSystem::SProcedure* procedure, int32_t postType) {
  if (!m_hWindow || !procedure) return 1;
  // An asynchronous job runs on a worker thread, a registered one is never run but gets aborted
  // when the window closes, a normal one runs at once on the UI thread, and the rest wait in the
  // queue for a frame tick.
  if (postType == postAsyncNoRender) {
    // Stock workers run the asynchronous jobs; closing aborts and awaits them.
    auto* job = new AsyncJob{this, procedure};
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      // Listed before the worker starts: a job that finishes immediately must find its entry, and
      // a closing window must see the job.
      m_asyncRunning.push_back(procedure);
    }
    if (MSystem::SThread::RunOnStockThread(&MGLGenericWindow::RunAsyncJob, job)) return 0;
    delete job;
    // No worker took the job, so its entry goes again; otherwise AbortAsyncJobs would wait for it
    // forever. The procedure was not ended and stays with the caller.
    FinishAsyncJob(procedure);
    return 1;
  }
  if (postType == postRegisterOnly) {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // Registering the same procedure twice keeps one entry, so it is aborted once.
    for (MSystem::SProcedure* p : m_registered)
      if (p == procedure) return 0;
    m_registered.push_back(procedure);
    return 0;
  }
  if (postType == postNormal && IsUIThread()) {
    LockWindow(-1);
    // A producer that cannot render now is left alone; the job still runs.
    MGLWindowViewProducer* producer = GetViewProducer();
    const bool began = producer && producer->BeginRender(this) == 0;
    // The producer pointer is used again after the jobs, which may do anything to the window, so
    // the hold spans them and EndRender.
    m_framework.HoldProducers();
    // Jobs queued earlier go first, which keeps the order of posting.
    if (GetRenderingQueueLength() != 0) RunRenderingJobs();
    RunProcedure(procedure);
    if (began) producer->EndRender(this);
    m_framework.ReleaseProducers();
    UnlockWindow();
    return 0;
  }
  std::lock_guard<std::mutex> lock(m_queueMutex);
  // OnFrameTick finds the queue filled and posts the message that runs it.
  m_renderingQueue.push_back(procedure);
  return 0;
}

void MGLGenericWindow::RunAsyncJob(void* argument) {
  AsyncJob* job = static_cast<AsyncJob*>(argument);
  MSystem::SProcedure* procedure = job->procedure;
  MGLGenericWindow* window = job->window;
  delete job;
  procedure->BeginProcedure();
  procedure->Run();
  // Off the running list before it ends: a procedure may delete itself in
  // EndProcedure, and a closing window aborts what the list holds.
  window->FinishAsyncJob(procedure);
  // The window may be destroyed by now, since a closing thread waits only for the running list to
  // empty. From here on only the procedure may be touched.
  procedure->EndProcedure();
}

void MGLGenericWindow::FinishAsyncJob(MSystem::SProcedure* procedure) {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  for (auto it = m_asyncRunning.begin(); it != m_asyncRunning.end(); ++it) {
    // Removes one entry per finished job, so a procedure posted twice stays listed until its
    // second run is done.
    if (*it == procedure) {
      m_asyncRunning.erase(it);
      break;
    }
  }
  // Notified with the mutex held: the waiting thread cannot go on to destroy the window and this
  // condition before the call has returned.
  if (m_asyncRunning.empty()) m_asyncIdle.notify_all();
}

void MGLGenericWindow::AbortAsyncJobs() {
  std::vector<MSystem::SProcedure*> reached;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // Taken out of the member, so a second call, as the destructor makes after CloseWindow, does
    // not abort them again.
    reached.swap(m_registered);
    // Under the lock: a running job leaves the list (FinishAsyncJob, which
    // needs the lock) before it may free itself, so none is freed here.
    for (MSystem::SProcedure* procedure : m_asyncRunning) procedure->AbortProcedure(0);
  }
  for (MSystem::SProcedure* procedure : reached) procedure->AbortProcedure(0);
  // The workers may need the window lock to finish: the caller's holds go.
  const int32_t holds = UnlockAll();
  {
    std::unique_lock<std::mutex> lock(m_queueMutex);
    // Returns at once when no worker is running. New entries made during the wait are waited for
    // too.
    m_asyncIdle.wait(lock, [this] { return m_asyncRunning.empty(); });
  }
  Relock(holds);
}

void MGLGenericWindow::RunRenderingJobs() {
  std::vector<MSystem::SProcedure*> jobs;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // Swapped out so the jobs run without the mutex: a job may post another one, which then waits
    // for the next round instead of deadlocking.
    jobs.swap(m_renderingQueue);
  }
  for (MSystem::SProcedure* job : jobs) RunProcedure(job);
}

void MGLGenericWindow::EndQueuedRenderingJobs() {
  // A window that goes renders no more frames: the jobs still waiting for
  // one are ended without running (as the UI posts it drops), so one that
  // deletes itself, or holds what its poster made, lets go.
  std::vector<MSystem::SProcedure*> jobs;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    jobs.swap(m_renderingQueue);
  }
  for (MSystem::SProcedure* job : jobs) job->EndProcedure();
}

size_t MGLGenericWindow::GetRenderingQueueLength() {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_renderingQueue.size();
}

size_t MGLGenericWindow::GetRegisteredProcedureCount() {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_registered.size();
}

// ---- The window procedure ----

intptr_t MGLGenericWindow::StaticProcedure(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                                           intptr_t lParam) {
  // The first point at which the object is known. A message that comes before it finds no user
  // data and takes the default path below.
  if (message == platform::WM_NCCREATE) {
    auto* info = reinterpret_cast<platform::WindowCreateInfo*>(lParam);
    auto* self = static_cast<MGLGenericWindow*>(info->createParam);
    platform::SetWindowUserData(window, reinterpret_cast<intptr_t>(self));
    if (self) self->m_hWindow = window;
  }
  auto* self = reinterpret_cast<MGLGenericWindow*>(platform::GetWindowUserData(window));
  if (!self) return platform::DefaultWindowProcedure(window, message, wParam, lParam);
  // The last message bypasses the filter: were it swallowed, m_hWindow would keep a dead handle
  // and the quit event would never be set.
  if (message != platform::WM_NCDESTROY) {
    MessageRecord record{window, message, wParam, lParam, platform::TickCount(), 0, 0};
    platform::WindowPoint pointer{};
    if (platform::GetLastPointerPosition(&pointer)) {
      record.x = pointer.x;
      record.y = pointer.y;
    }
    // A filtered message still gets the system's default handling, but the object does not see it.
    if (self->FilterMessage(record)) return platform::DefaultWindowProcedure(window, message, wParam, lParam);
  }
  return self->WindowProcedure(message, wParam, lParam);
}

intptr_t MGLGenericWindow::WindowProcedure(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // A local copy, because handling a message can destroy the window and clear m_hWindow.
  platform::WindowHandle window = m_hWindow;
  if (m_pfnPrevProcedure) PaintAttachedWindow(message);
  if (message == UIProcedureMessage() && lParam) {
    auto* procedure = reinterpret_cast<MSystem::SProcedure*>(lParam);
    LockWindow(-1);
    RunProcedure(procedure);
    UnlockWindow();
    return 0;
  }
  if (message == RenderProcedureMessage()) {
    // Several ticks may have posted this message before the first was handled; the later ones find
    // the queue empty and do nothing.
    if (GetRenderingQueueLength() != 0) {
      LockWindow(-1);
      // The jobs run even when the producer cannot render now.
      MGLWindowViewProducer* producer = GetViewProducer();
      const bool began = producer && producer->BeginRender(this) == 0;
      m_framework.HoldProducers();
      RunRenderingJobs();
      if (began) producer->EndRender(this);
      m_framework.ReleaseProducers();
      UnlockWindow();
    }
    return 0;
  }
  // No return here: a move goes on to the input handling and the default procedure.
  if (message == platform::WM_MOVE) OnDisplayMessage(message, wParam, lParam);
  if (message == platform::WM_SETCURSOR) return OnCursorMessage(lParam);
  if (message == platform::WM_PAINT) {
    OnPaintMessage();
    return 0;
  }
  // Timers with other ids fall through to the handling below.
  if (message == platform::WM_TIMER && wParam == kFrameTimer) {
    OnFrameTick();
    return 0;
  }
  if (message == platform::WM_NCDESTROY) {
    const intptr_t result = CallDefaultProcedure(window, message, wParam, lParam);
    OnAttachedWindowGone();
    platform::SetWindowUserData(window, 0);
    OnWindowGone();
    // Covers a window that was destroyed without DestroyOnUIThread, whose posted procedures would
    // otherwise never be ended.
    EndDroppedProcedures(window);
    platform::ForgetWindowInput(window);
    m_touchContacts.clear();
    m_nSizedWidth = m_nSizedHeight = -1;
    // Cleared before the event is set, so a thread woken by m_hQuit already finds the window gone.
    m_hWindow = nullptr;
    if (m_hQuit) platform::SetEvent(m_hQuit);
    return result;
  }
  intptr_t result = 0;
  if (HandleInputMessage(message, wParam, lParam, &result)) return result;
  return CallDefaultProcedure(window, message, wParam, lParam);
}

}  // namespace MirelGL
