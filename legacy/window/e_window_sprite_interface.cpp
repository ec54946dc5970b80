#include "legacy/window/e_window_sprite_interface.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "legacy/sprite/e_image_sprite.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/virtual_keys.h"
#include "platform/waitable.h"
#include "platform/window_cursor.h"
#include "platform/window_messages.h"
#include "simd/zgl_kernel_context.h"
#include "zsl/e_input_filter.h"

ZSLRuntimeClass EWindowSpriteInterface::m_RuntimeClass = {"EWindowSpriteInterface",
                                                          &ESpriteInterface::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* EWindowSpriteInterface::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* EWindowSpriteInterface::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool EWindowSpriteInterface::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || EWindowInterface::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* EWindowSpriteInterface::DynamicCast(const ZSLRuntimeClass* rc) {
  // The window side answers for itself and for the root class.
  if (EWindowInterface::m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<EWindowInterface*>(this);
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ESprite*>(this);
  return ESpriteInterface::DynamicCast(rc);
}

namespace {

int16_t Low16(intptr_t v) { return static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFF); }
int16_t High16(intptr_t v) { return static_cast<int16_t>((static_cast<uint32_t>(v) >> 16) & 0xFFFF); }
intptr_t PackPoint(int32_t x, int32_t y) {
  return static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(x))) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}

// The client-area mouse messages; the wheel carries screen positions.
constexpr uint32_t kFirstMouseMessage = 0x0200, kLastMouseMessage = 0x020E;
bool IsMouseMessage(uint32_t message) {
  return message >= kFirstMouseMessage && message <= kLastMouseMessage && message != platform::WM_MOUSEWHEEL;
}

ZSLResult WaitResult(platform::WaitResult r) {
  switch (r) {
    case platform::WAIT_SIGNALLED:
    case platform::WAIT_ABANDONED: return ZSL_SUCCESS;
    case platform::WAIT_TIMED_OUT: return ZSL_TIMEOUT;
    default: return ZSL_FAILURE;
  }
}

// The operations zsl's input filter reaches through its call table.
const EWindowSpriteInterfaceCalls kFilterCalls = {
    [](EWindowSpriteInterface* s, uint32_t t) { return s->Lock(t); },
    [](EWindowSpriteInterface* s) { return s->Unlock(); },
    [](EWindowSpriteInterface* s, const char16_t* text, int32_t p1, int32_t p2, int32_t priority, bool replace) {
      s->PostCommandPath(text, p1, p2, priority, replace);
    },
    [](EWindowSpriteInterface* s, EInputFilter* f) { s->SetInputFilter(f); },
    [](EWindowSpriteInterface* s) { return s->GetWindow(); },
};
// Registered when this file is linked, which any window sprite needs.
const bool g_filterCallsRegistered = (zslRegisterWindowSpriteInterfaceCalls(&kFilterCalls), true);

}  // namespace

uint32_t EWindowSpriteInterface::DefaultClock() { return platform::TickCount(); }

EWindowSpriteInterface::EWindowSpriteInterface(EWindowSpriteInterface* owner) {
  (void)g_filterCallsRegistered;
  m_mutex.Create(0);
  m_eventTick.CreateManualEvent(0);
  m_eventRelease.CreateManualEvent(1);
  m_eventPainted.CreateManualEvent(0);
  m_eventCommand.CreateManualEvent(0);
  m_nLastTick = m_pfnClock();
  if (owner) SetOwnerWindowSprite(owner);
}

EWindowSpriteInterface::~EWindowSpriteInterface() {
  // Deleted from inside its own window procedure or paint: those calls stop
  // touching it, and the lock levels they took go back now (a mutex is not
  // destroyed held, an owner's is not left held).
  for (AliveFrame* frame = m_pFrames; frame; frame = frame->outer) {
    frame->Unlock();
    frame->alive = false;
  }
  m_pFrames = nullptr;
  // A filter that still serves this interface must not keep pointing at it.
  if (m_pFilter && m_pFilter->GetSpriteInterface() == this) m_pFilter->EndFilter();
  if (m_pDrawImage) m_pDrawImage->RemoveNotify(this);
  m_pOffscreen = nullptr;
  for (PaintKernelTable*& engine : m_engines)
    if (engine) {
      engine->Release(engine);
      engine = nullptr;
    }
  ReleasePendingPumps();
  Detach();  // even from inside its own callback, the lock held
  for (EWindowSpriteInterface* owned : m_owned) owned->m_pOwner = nullptr;
  m_owned.clear();
  m_commands.RemoveAll();
}

// ---- owner chain ----------------------------------------------------------

EWindowSpriteInterface* EWindowSpriteInterface::GetTopOwner() {
  EWindowSpriteInterface* top = this;
  while (top->m_pOwner) top = top->m_pOwner;  // no cycle, at most kMaxOwnerDepth steps
  return top;
}

int32_t EWindowSpriteInterface::DepthBelowTop() const {
  int32_t depth = 0;
  for (const EWindowSpriteInterface* at = m_pOwner; at; at = at->m_pOwner) ++depth;
  return depth;
}

int32_t EWindowSpriteInterface::HeightBelow(int32_t limit) const {
  if (limit <= 0) return 0;
  int32_t height = 0;
  for (const EWindowSpriteInterface* owned : m_owned) height = std::max(height, 1 + owned->HeightBelow(limit - 1));
  return height;
}

ZSLResult EWindowSpriteInterface::SetOwnerWindowSprite(EWindowSpriteInterface* owner) {
  if (owner == m_pOwner) return ZSL_SUCCESS;
  if (owner) {
    for (EWindowSpriteInterface* at = owner; at; at = at->m_pOwner)
      if (at == this) return ZSL_FAILURE;  // a cycle
    if (owner->DepthBelowTop() + 1 + HeightBelow(kMaxOwnerDepth + 1) > kMaxOwnerDepth) return ZSL_FAILURE;
  }
  // A holder of the chain's lock would unlock through the new top and
  // leave the old top's mutex held for ever.
  if (GetTopOwner()->m_holderThread.load() != 0) return ZSL_FAILURE;
  Detach();
  m_pOwner = owner;
  if (owner) owner->m_owned.push_back(this);
  return ZSL_SUCCESS;
}

void EWindowSpriteInterface::Detach() {
  if (m_pOwner) {
    auto& list = m_pOwner->m_owned;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  m_pOwner = nullptr;
}

// ---- lock -----------------------------------------------------------------

bool EWindowSpriteInterface::IsWindowThread() const {
  return m_windowThread.load() != 0 && m_windowThread.load() == platform::CurrentThreadId32();
}

bool EWindowSpriteInterface::HoldsLock() const {
  const EWindowSpriteInterface* top = this;
  while (top->m_pOwner) top = top->m_pOwner;
  return top->m_holderThread.load() == platform::CurrentThreadId32();
}

ZSLResult EWindowSpriteInterface::Lock(uint32_t milliseconds) {
  if (m_pOwner) return GetTopOwner()->Lock(milliseconds);
  const bool windowThread = IsWindowThread();
  // Taking the suspended lock back keeps the caller's time-out.
  if (windowThread && m_nLockSuspended && !TakeBackLock(milliseconds)) return ZSL_TIMEOUT;
  const ZSLResult r = WaitResult(platform::WaitForOne(m_mutex.GetHandle(), milliseconds));
  if (r != ZSL_SUCCESS) return r;
  const uint32_t me = platform::CurrentThreadId32();
  if (m_holderThread.load() == me) {
    ++m_holderDepth;
  } else {
    m_holderThread = me;
    m_holderDepth = 1;
  }
  if (windowThread) ++m_nLockDepth;
  return ZSL_SUCCESS;
}

ZSLResult EWindowSpriteInterface::Unlock() {
  if (m_pOwner) return GetTopOwner()->Unlock();
  const bool windowThread = IsWindowThread();
  if (windowThread && m_nLockSuspended) {
    // The mutex went away with SuspendLock: only the depth is kept.
    if (m_nLockDepth > 0) --m_nLockDepth;
    if (m_nLockDepth == 0) m_nLockSuspended = 0;
    return ZSL_SUCCESS;
  }
  if (m_holderThread.load() != platform::CurrentThreadId32()) return ZSL_FAILURE;
  if (--m_holderDepth == 0) m_holderThread = 0;
  if (m_mutex.Release() != ZSL_SUCCESS) {
    if (m_holderDepth++ == 0) m_holderThread = platform::CurrentThreadId32();
    return ZSL_FAILURE;
  }
  if (windowThread && m_nLockDepth > 0) --m_nLockDepth;
  return ZSL_SUCCESS;
}

void EWindowSpriteInterface::SuspendLock() {
  if (m_pOwner) return GetTopOwner()->SuspendLock();
  if (!IsWindowThread() || m_nLockSuspended) return;
  for (int32_t i = 0; i < m_nLockDepth; ++i) {
    if (--m_holderDepth == 0) m_holderThread = 0;
    m_mutex.Release();
  }
  m_nLockSuspended = 1;
}

void EWindowSpriteInterface::ResumeLock() {
  if (m_pOwner) return GetTopOwner()->ResumeLock();
  if (!IsWindowThread() || !m_nLockSuspended) return;
  TakeBackLock(ZSL_INFINITE);
}

bool EWindowSpriteInterface::TakeBackLock(uint32_t milliseconds) {
  if (m_nLockDepth > 0 && WaitResult(platform::WaitForOne(m_mutex.GetHandle(), milliseconds)) != ZSL_SUCCESS)
    return false;  // still suspended
  // The first take waited; the others are the owner's recursive ones.
  for (int32_t i = 0; i < m_nLockDepth; ++i) {
    if (i > 0) platform::WaitForOne(m_mutex.GetHandle(), ZSL_INFINITE);
    if (m_holderThread.load() == platform::CurrentThreadId32()) {
      ++m_holderDepth;
    } else {
      m_holderThread = platform::CurrentThreadId32();
      m_holderDepth = 1;
    }
  }
  m_nLockSuspended = 0;
  return true;
}

// ---- frames and threads ---------------------------------------------------

bool EWindowSpriteInterface::RunsEveryChainWindow(const EWindowSpriteInterface* member, uint32_t thread,
                                                  int32_t depth) {
  const uint32_t runs = member->m_windowThread.load();
  if (runs != 0 && runs != thread) return false;
  if (depth > kMaxOwnerDepth) return true;
  for (const EWindowSpriteInterface* owned : member->m_owned)
    if (!RunsEveryChainWindow(owned, thread, depth + 1)) return false;
  return true;
}

ZSLResult EWindowSpriteInterface::WaitFrame(uint32_t milliseconds) {
  EWindowSpriteInterface* top = GetTopOwner();
  // Only the windows' timers and paints end the wait: on the thread running
  // all of them it would last its whole time.
  if (IsWindowThread() && RunsEveryChainWindow(top, platform::CurrentThreadId32(), 0)) return ZSL_TIMEOUT;
  top->m_eventRelease.Reset();
  top->m_eventTick.Reset();
  const ZSLResult r = WaitResult(platform::WaitForOne(top->m_eventTick.GetHandle(), milliseconds));
  return r == ZSL_TIMEOUT ? ZSL_TIMEOUT : ZSL_SUCCESS;
}

void EWindowSpriteInterface::ReleaseFrame() { GetTopOwner()->m_eventRelease.Set(); }

ZSLResult EWindowSpriteInterface::WaitPainted(uint32_t milliseconds) {
  // This window's paint sets the event, on the window thread: there only a
  // paint already made ends the wait, which is a poll.
  if (IsWindowThread()) milliseconds = 0;
  const ZSLResult r = WaitResult(platform::WaitForOne(m_eventPainted.GetHandle(), milliseconds));
  if (r == ZSL_SUCCESS) m_eventPainted.Reset();
  return r;
}

platform::WindowHandle EWindowSpriteInterface::GetWindowHandle() {
  EWindow* window = GetWindow();
  return window ? window->GetHandle() : nullptr;
}

ZSLResult EWindowSpriteInterface::CallOnWindowThread(WindowProcedureCall procedure, intptr_t argument) {
  platform::WindowHandle window = GetWindowHandle();
  if (!window || !procedure) return ZSL_FAILURE;
  if (platform::GetWindowThread(window) == platform::CurrentThreadId32()) {
    procedure(argument);
    return ZSL_SUCCESS;
  }
  return platform::PostToWindow(window, kCallMessage, reinterpret_cast<uintptr_t>(procedure), argument)
             ? ZSL_SUCCESS
             : ZSL_FAILURE;
}

namespace {
// The state a posted pump shares with its caller: whoever lets go last
// frees it, so a caller gone after its time-out leaves nothing dangling.
// A pump not yet run is listed with the interface that posted it: the
// message is dropped when its window closes first, and the interface
// going away then releases the pump's part (a pump no longer listed, run
// late by another interface on the same window, does nothing).
struct PumpState {
  std::atomic<int32_t> references{2};
  std::atomic<uint32_t> count{0};
  ZSLEventObject done;
  const EWindowSpriteInterface* poster = nullptr;
  void Release() {
    if (--references == 0) delete this;
  }
  static void* operator new(size_t size) { return EPtrArray::AllocateElement(size); }
  static void operator delete(void* p) { EPtrArray::FreeElement(p); }
};

std::mutex g_pumpsGuard;
std::vector<PumpState*>& PendingPumps() {
  static std::vector<PumpState*> pending;
  return pending;
}

// Takes state off the list; false when it was not listed.
bool ClaimPump(PumpState* state) {
  std::lock_guard<std::mutex> hold(g_pumpsGuard);
  auto& pending = PendingPumps();
  const auto at = std::find(pending.begin(), pending.end(), state);
  if (at == pending.end()) return false;
  pending.erase(at);
  return true;
}

void PumpPending(std::atomic<uint32_t>& count) {
  platform::ThreadMessage message;
  while (count.load() > 0 && platform::PeekMessage(&message, nullptr, 0, 0, true)) {
    --count;
    if (message.message == platform::WM_QUIT) {
      platform::PostQuitMessage(static_cast<int>(message.wParam));  // the application's request stays
      break;
    }
    platform::TranslateMessage(message);
    platform::DispatchMessage(message);
  }
}

intptr_t PostedPump(intptr_t argument) {
  auto* state = reinterpret_cast<PumpState*>(argument);
  if (!ClaimPump(state)) return 0;
  PumpPending(state->count);
  state->done.Set();
  state->Release();
  return 0;
}
}  // namespace

void EWindowSpriteInterface::ReleasePendingPumps() {
  std::vector<PumpState*> mine;
  {
    std::lock_guard<std::mutex> hold(g_pumpsGuard);
    auto& pending = PendingPumps();
    for (size_t i = pending.size(); i > 0;) {
      --i;
      if (pending[i]->poster != this) continue;
      mine.push_back(pending[i]);
      pending.erase(pending.begin() + static_cast<ptrdiff_t>(i));
    }
  }
  for (PumpState* state : mine) state->Release();  // the part of the pump that never ran
}

ZSLResult EWindowSpriteInterface::PumpMessages(uint32_t count, uint32_t milliseconds) {
  platform::WindowHandle window = GetWindowHandle();
  if (!window) return ZSL_FAILURE;
  if (platform::GetWindowThread(window) == platform::CurrentThreadId32()) {
    std::atomic<uint32_t> left{count};
    PumpPending(left);
    return ZSL_SUCCESS;
  }
  // The window thread takes the lock for nearly every message: waiting for
  // it while holding the lock would wait for ever.
  if (HoldsLock()) return ZSL_FAILURE;
  auto* state = new PumpState;
  state->count = count;
  state->done.Create(0);
  state->poster = this;
  {
    std::lock_guard<std::mutex> hold(g_pumpsGuard);
    PendingPumps().push_back(state);
  }
  if (!platform::PostToWindow(window, kCallMessage, reinterpret_cast<uintptr_t>(&PostedPump),
                              reinterpret_cast<intptr_t>(state))) {
    ClaimPump(state);
    delete state;
    return ZSL_FAILURE;
  }
  const ZSLResult r = WaitResult(platform::WaitForOne(state->done.GetHandle(), milliseconds));
  if (r != ZSL_SUCCESS) state->count = 0;  // the pump, when it runs, stops at once
  state->Release();
  return r == ZSL_SUCCESS ? ZSL_SUCCESS : ZSL_TIMEOUT;
}

// ---- settings -------------------------------------------------------------

void EWindowSpriteInterface::EndPaintSuppression() {
  if (--m_nPaintSuppression != 0 || !m_bPaintSkipped) return;
  // The image stayed dirty through the skipped paint, so no later
  // invalidation counts as a change: the paint is asked for again here.
  m_bPaintSkipped = 0;
  platform::WindowHandle window = GetWindowHandle();
  if (!window || !platform::IsWindow(window)) return;
  platform::InvalidateRect(window, nullptr, false);  // (a layered one still pending)
}

void EWindowSpriteInterface::ReleaseImage() {
  if (--m_nImageHolds == 0) Invalidate(nullptr);
}

void EWindowSpriteInterface::SetInputFilter(EInputFilter* filter) {
  Lock(ZSL_INFINITE);
  m_pFilter = filter;
  Unlock();
}

void EWindowSpriteInterface::SetViewSprite(EImageSprite* sprite) {
  m_pViewSprite = sprite;
  if (!sprite) return;
  AddSprite(0, sprite);
  sprite->Show(true);
  AttachImage(sprite->GetInfo());
}

void EWindowSpriteInterface::RemoveViewSprite(EImageSprite* sprite) {
  if (!sprite || sprite != m_pViewSprite) return;
  ESpriteServer::RemoveSprite(sprite);
  AttachImage(nullptr);
  m_pViewSprite = nullptr;
}

void EWindowSpriteInterface::OnDrawImageLost(ZGLDrawImage*) {
  m_pOffscreen = nullptr;  // no surface is ever made here
  m_nOffscreenWidth = m_nOffscreenHeight = 0;
}

// ---- coordinates ----------------------------------------------------------

bool EWindowSpriteInterface::MappingScales() const {
  return m_bStretch && GetWidth() >= 2 && GetHeight() >= 2 && m_nStretchWidth > 0 && m_nStretchHeight > 0;
}

namespace {
int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
}  // namespace

void EWindowSpriteInterface::WindowToImage(ZGL_POINT& point) const {
  const int64_t x = int64_t{point.x} - (m_bStretch ? m_nStretchX : 0);
  const int64_t y = int64_t{point.y} - (m_bStretch ? m_nStretchY : 0);
  if (!MappingScales()) {
    point.x = Saturate(x);
    point.y = Saturate(y);
    return;
  }
  point.x = Saturate(x * GetWidth() / m_nStretchWidth);
  point.y = Saturate(y * GetHeight() / m_nStretchHeight);
}

void EWindowSpriteInterface::ImageToWindowPoint(ZGL_POINT& point) const {
  if (!MappingScales()) {
    point.x = Saturate(int64_t{point.x} + (m_bStretch ? m_nStretchX : 0));
    point.y = Saturate(int64_t{point.y} + (m_bStretch ? m_nStretchY : 0));
    return;
  }
  point.x = Saturate(int64_t{point.x} * m_nStretchWidth / GetWidth() + m_nStretchX);
  point.y = Saturate(int64_t{point.y} * m_nStretchHeight / GetHeight() + m_nStretchY);
}

void EWindowSpriteInterface::ImageToWindow(ZGL_POINT& point) { ImageToWindowPoint(point); }

bool EWindowSpriteInterface::ScreenToImage(ZGL_POINT& point) {
  platform::WindowHandle window = GetWindowHandle();
  platform::WindowPoint p{point.x, point.y};
  if (!window || !platform::ScreenToClient(window, &p)) return false;
  point = ZGL_POINT{p.x, p.y};
  WindowToImage(point);
  return true;
}

bool EWindowSpriteInterface::ImageToScreen(ZGL_POINT& point) {
  platform::WindowHandle window = GetWindowHandle();
  ImageToWindowPoint(point);
  platform::WindowPoint p{point.x, point.y};
  if (!window || !platform::ClientToScreen(window, &p)) return false;
  point = ZGL_POINT{p.x, p.y};
  return true;
}

void EWindowSpriteInterface::WindowToImageSize(ZGL_SIZE& size) const {
  if (!MappingScales()) return;
  size.cx = Saturate(int64_t{size.cx} * GetWidth() / m_nStretchWidth);
  size.cy = Saturate(int64_t{size.cy} * GetHeight() / m_nStretchHeight);
}

void EWindowSpriteInterface::ImageToWindowSize(ZGL_SIZE& size) const {
  if (!MappingScales()) return;
  size.cx = Saturate(int64_t{size.cx} * m_nStretchWidth / GetWidth());
  size.cy = Saturate(int64_t{size.cy} * m_nStretchHeight / GetHeight());
}

void EWindowSpriteInterface::PreTranslateMessage(EWINDOW_MESSAGE* message) {
  if (!m_bStretch || !message || !IsMouseMessage(message->message)) return;
  ZGL_POINT p{Low16(message->lParam), High16(message->lParam)};
  WindowToImage(p);
  message->lParam = PackPoint(p.x, p.y);
}

void EWindowSpriteInterface::UpdateHover() {
  platform::WindowHandle window = GetWindowHandle();
  if (!window) return;
  platform::WindowPoint cursor;
  if (!platform::GetCursorPosition(&cursor)) return;
  // No window-from-point here: the cursor is over this window when it lies
  // inside its window rectangle.
  platform::WindowRect frame;
  const bool over = platform::GetWindowRect(window, &frame) && cursor.x >= frame.left && cursor.x < frame.right &&
                    cursor.y >= frame.top && cursor.y < frame.bottom;
  platform::WindowPoint client = cursor;
  platform::ScreenToClient(window, &client);
  ZGL_POINT p{client.x, client.y};
  WindowToImage(p);
  platform::WindowRect area{0, 0, 0, 0};
  platform::GetClientRect(window, &area);
  Lock(ZSL_INFINITE);
  AliveFrame call(this, true);
  if (over || GetCaptureChild()) {
    if ((p.x < 0 || p.y < 0 || p.x > GetWidth() || p.y > GetHeight()) && !GetCaptureChild())
      OnMouseLeave(0, p.x, p.y);
    else if (client.x < area.right && client.y < area.bottom) {
      OnMouseMove(0, p.x, p.y);
      if (!call.alive) return;
      if (platform::GetWindowThread(window) == platform::CurrentThreadId32())
        OnSetCursor(p.x, p.y);
      else
        platform::PostToWindow(window, platform::WM_SETCURSOR, reinterpret_cast<uintptr_t>(window), 1);
    }
  } else {
    OnMouseLeave(0, p.x, p.y);
  }
  call.Unlock();
}

// ---- the sprite side ------------------------------------------------------

bool EWindowSpriteInterface::Invalidate(const ZGL_RECT* rect) {
  Lock(ZSL_INFINITE);
  const bool changed = ESpriteServer::Invalidate(rect);
  platform::WindowHandle window = GetWindowHandle();
  if (changed && window && platform::IsWindow(window)) {
    if (m_bLayered) {
      if (!m_bLayeredPending && !m_bInvalidateSuppressed) {
        // The whole window is asked to paint: the platform delivers a paint
        // only to a window with something to update (a bare posted one is
        // dropped once the window was painted).
        platform::InvalidateRect(window, nullptr, false);
        m_bLayeredPending = 1;
        m_eventPainted.Reset();  // a paint has been asked for, as below
      }
    } else if (!m_bInvalidateSuppressed) {
      if (rect) {
        ZGL_RECT r = *rect;
        platform::WindowRect w;
        if (m_bStretch) {
          ZGL_POINT a{r.left, r.top}, b{r.right, r.bottom};
          ImageToWindowPoint(a);
          ImageToWindowPoint(b);
          w = {Saturate(int64_t{a.x} - 1), Saturate(int64_t{a.y} - 1), Saturate(int64_t{b.x} + 3),
               Saturate(int64_t{b.y} + 3)};
        } else {
          w = {r.left, r.top, Saturate(int64_t{r.right} + 2), Saturate(int64_t{r.bottom} + 2)};
        }
        platform::InvalidateRect(window, &w, false);
      } else {
        platform::InvalidateRect(window, nullptr, false);
      }
      m_eventPainted.Reset();
    }
  }
  Unlock();
  return changed;
}

void EWindowSpriteInterface::SetEnabled(bool enabled) {
  if (platform::WindowHandle window = GetWindowHandle()) platform::EnableWindow(window, enabled);
  ESpriteInterface::SetEnabled(enabled);
  if (!enabled && GetHoverChild()) {
    platform::WindowPoint p{0, 0};
    platform::GetCursorPosition(&p);
    if (platform::WindowHandle window = GetWindowHandle()) platform::ScreenToClient(window, &p);
    GetHoverChild()->OnMouseLeave(0, p.x, p.y);
  }
}

bool EWindowSpriteInterface::OnWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam,
                                             intptr_t lParam) {
  if (ESpriteInterface::OnWindowMessage(window, message, wParam, lParam)) return true;
  if (message == platform::WM_KEYDOWN && wParam == platform::VK_TAB) {
    MoveFocus(!platform::IsKeyDown(platform::VK_SHIFT));
    return true;
  }
  return false;
}

namespace {
intptr_t CaptureOnWindowThread(intptr_t window) {
  platform::SetCaptureWindow(reinterpret_cast<platform::WindowHandle>(window));
  return 0;
}
intptr_t ReleaseCaptureOnWindowThread(intptr_t) {
  platform::ReleaseCaptureWindow();
  return 0;
}
}  // namespace

void EWindowSpriteInterface::SetCapture(ESpriteInterface* sprite) {
  if (platform::WindowHandle window = GetWindowHandle())
    CallOnWindowThread(&CaptureOnWindowThread, reinterpret_cast<intptr_t>(window));
  ESpriteInterface::SetCapture(sprite);
}

void EWindowSpriteInterface::ReleaseCapture(ESpriteInterface* sprite) {
  if (GetWindowHandle()) CallOnWindowThread(&ReleaseCaptureOnWindowThread, 0);
  ESpriteInterface::ReleaseCapture(sprite);
}

// ---- the window side ------------------------------------------------------

void EWindowSpriteInterface::AttachWindow(EWindow* window) {
  EWindowInterface::AttachWindow(window);
  m_nLastTick = m_pfnClock();
}

EWindow* EWindowSpriteInterface::GetWindow() {
  for (EWindowSpriteInterface* at = this; at; at = at->m_pOwner)
    if (at->m_pWindow) return at->m_pWindow;
  return nullptr;
}

ESpriteInterface* EWindowSpriteInterface::Receiver() {
  ESpriteInterface* view = m_pViewSprite ? ESpriteInterface::From(m_pViewSprite) : nullptr;
  return view ? view : this;
}

EInputFilter* EWindowSpriteInterface::Filter() {
  if (m_pFilter) return m_pFilter;
  if (m_pOwner && m_pOwner->m_pFilter) return m_pOwner->m_pFilter;
  // A filter serving another sprite that has no window but this one (an
  // owned sprite): this window's procedure is the only one to show it the
  // window's messages.
  if (EWindow* window = m_pWindow)
    if (EInputFilter* filter = window->GetFilter())
      if (EWindowSpriteInterface* served = filter->GetSpriteInterface(); served && served->GetWindow() == window)
        return filter;
  return nullptr;
}

void EWindowSpriteInterface::ShowFilter(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                                        intptr_t lParam) {
  if (EInputFilter* filter = Filter()) {
    EWINDOW_MESSAGE record{window, message, wParam, lParam, 0, 0, 0};
    filter->FilterMessage(&record);
  }
}

intptr_t EWindowSpriteInterface::WindowProc(EWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  m_windowThread = platform::CurrentThreadId32();
  EWINDOW_MESSAGE record{window->GetHandle(), message, wParam, lParam, 0, 0, 0};
  PreTranslateMessage(&record);
  lParam = record.lParam;
  if (message == platform::WM_PAINT || message == platform::WM_TIMER) {
    EWindowSpriteInterface* top = GetTopOwner();
    top->m_eventTick.Set();
    platform::WaitForOne(top->m_eventRelease.GetHandle(), kFrameReleaseWait);
  }
  return Dispatch(window, message, wParam, lParam);
}

intptr_t EWindowSpriteInterface::Dispatch(EWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  const platform::WindowHandle hwnd = window->GetHandle();
  Lock(ZSL_INFINITE);
  AliveFrame frame(this, true);
  ESpriteInterface* receiver = Receiver();
  const int32_t x = Low16(lParam), y = High16(lParam);
  auto handled = [&]() -> intptr_t {
    frame.Unlock();
    return 0;
  };
  switch (message) {
    case platform::WM_PAINT: {
      platform::PaintRecord paint{};
      platform::BeginPaint(hwnd, &paint);
      if (m_nPaintSuppression.load() > 0) {
        m_bPaintSkipped = 1;  // made when the suppression ends
      } else if (m_bLayered) {
        UpdateLayered();
      } else {
        DrawingSequence(window);
      }
      platform::EndPaint(hwnd, &paint);
      if (frame.alive) m_eventPainted.Set();
      return handled();
    }
    case platform::WM_CREATE: platform::SetWindowTimer(hwnd, kTimerId, kTimerInterval, nullptr); break;
    case platform::WM_SIZE:
    case platform::WM_MOVE: NotifyAttachedWindows(); break;
    case platform::WM_ACTIVATE:
      if ((wParam & 0xFFFF) == 0) receiver->ReleaseCapture(nullptr);
      break;
    case platform::WM_SETFOCUS: receiver->OnSetFocus(); break;
    case platform::WM_KILLFOCUS: receiver->OnKillFocus(); break;
    case platform::WM_SETCURSOR:
      if ((lParam & 0xFFFF) == 1) {
        platform::WindowPoint cursor{0, 0};
        platform::GetCursorPosition(&cursor);
        ZGL_POINT p{cursor.x, cursor.y};
        ScreenToImage(p);
        if (OnSetCursor(p.x, p.y)) return handled();
      }
      break;
    case platform::WM_TIMER: {
      const uint32_t now = m_pfnClock();
      if (m_nTimerHolds.load() > 0) {
        m_nLastTick = now;
        return handled();
      }
      const uint32_t elapsed = now - m_nLastTick;
      if (elapsed >= kMinimumElapsed) {
        m_nLastTick = now;
        ESprite* timed = m_pViewSprite ? static_cast<ESprite*>(m_pViewSprite) : static_cast<ESprite*>(this);
        timed->OnTimeElapsed(std::min(elapsed, kMaximumElapsed));
        if (!frame.alive) return 0;
      }
      if (receiver->OnTimerMessage(static_cast<uint32_t>(wParam))) {
        if (!frame.alive) return 0;
        ShowFilter(hwnd, message, wParam, lParam);
        return handled();
      }
      break;
    }
    case platform::WM_MOUSEMOVE:
      if (m_bTrackMouse) m_bTrackMouse = 0;  // the platform reports the leave itself
      receiver->OnMouseMove(static_cast<uint32_t>(wParam), x, y);
      break;
    case platform::WM_LBUTTONDOWN:
      if (receiver->OnLButtonDown(static_cast<uint32_t>(wParam), x, y)) return handled();
      break;
    case platform::WM_LBUTTONUP:
      if (receiver->OnLButtonUp(static_cast<uint32_t>(wParam), x, y)) {
        if (frame.alive) ShowFilter(hwnd, message, wParam, lParam);
        return handled();
      }
      break;
    case platform::WM_LBUTTONDBLCLK:
      if (receiver->OnLButtonDblClk(static_cast<uint32_t>(wParam), x, y)) return handled();
      break;
    case platform::WM_RBUTTONDOWN:
      if (receiver->OnRButtonDown(static_cast<uint32_t>(wParam), x, y)) return handled();
      break;
    case platform::WM_RBUTTONUP:
      if (receiver->OnRButtonUp(static_cast<uint32_t>(wParam), x, y)) {
        if (frame.alive) ShowFilter(hwnd, message, wParam, lParam);
        return handled();
      }
      break;
    case platform::WM_RBUTTONDBLCLK:
      if (receiver->OnRButtonDblClk(static_cast<uint32_t>(wParam), x, y)) return handled();
      break;
    case platform::WM_MOUSEWHEEL: {
      ZGL_POINT p{x, y};
      ScreenToImage(p);
      const int32_t delta = static_cast<int32_t>((wParam >> 16) & 0xFFFF);  // unsigned 16-bit
      if (receiver->OnMouseWheel(static_cast<uint32_t>(wParam & 0xFFFF), delta, p.x, p.y)) return handled();
      break;
    }
    case platform::WM_MOUSELEAVE:
      m_bTrackMouse = 1;
      frame.Unlock();
      UpdateHover();
      if (frame.alive) ShowFilter(hwnd, message, wParam, lParam);
      return 0;
    case platform::WM_USER:
      frame.Unlock();
      if (!m_bPumping) {
        m_bPumping = 1;
        std::atomic<uint32_t> count{static_cast<uint32_t>(wParam)};
        PumpPending(count);
        if (frame.alive) m_bPumping = 0;  // a pumped message may have deleted it
      }
      return 0;
    case kCallMessage:
      frame.Unlock();
      return wParam ? reinterpret_cast<WindowProcedureCall>(wParam)(lParam) : 0;
    case kAdjustMessage:
      frame.Unlock();
      AdjustToOwner(reinterpret_cast<platform::WindowHandle>(lParam));
      return 0;
    default: break;
  }
  if (!frame.alive) return 0;  // deleted by one of the callbacks above
  if (!receiver->OnWindowMessage(reinterpret_cast<uintptr_t>(hwnd), message, wParam, lParam)) {
    if (frame.alive) ShowFilter(hwnd, message, wParam, lParam);
    frame.Unlock();
    return window->DefaultWindowProc(message, wParam, lParam);
  }
  if (frame.alive && message == platform::WM_KEYUP) ShowFilter(hwnd, message, wParam, lParam);
  frame.Unlock();
  return 0;
}
