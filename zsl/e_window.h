// EWindow, the old layer's object around one window, and EWindowInterface,
// an object that sees the window's messages beside it.
//
// Rules:
// - Every window of a class registered through EWindow, and every window
//   taken over by one, runs SharedWindowProc: it finds its EWindow in the
//   window's user data (stored at WM_NCCREATE from the creation parameter,
//   or when the window is taken over) and calls WindowProc; a window whose
//   user data is null or names the EWindow of another window goes to the
//   default procedure.
// - WindowProc runs on the window's thread. It holds m_lock while the input
//   filter and the interface look at a message, so attaching or detaching
//   them from another thread waits for a message in progress; the
//   interface's WindowProc and the default procedure run after the lock is
//   left.
// - An EWindow that goes while its window lives leaves the window to the
//   default procedure (a window taken over gets its procedure and user data
//   back): no message reaches a deleted object.
#pragma once
#include <cstdint>

#include "platform/window.h"
#include "zsl/zsl_object.h"
#include "zsl/zsl_result.h"
#include "zsl/zsl_sync_object.h"

class EInputFilter;
class EWindow;

// A message as the filter and the interface see it. The last three fields
// are always 0.
struct EWINDOW_MESSAGE {
  platform::WindowHandle hWnd;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  uint32_t time;
  int32_t ptX;
  int32_t ptY;
};

class EWindowInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(EWindowInterface, ZSLObject)

 public:
  EWindowInterface() = default;
  EWindowInterface(const EWindowInterface&) = delete;
  EWindowInterface& operator=(const EWindowInterface&) = delete;
  // Detaches itself from its window under the window's lock.
  ~EWindowInterface() override;

  // Attaching to another window takes the interface from the one before;
  // detaching from a window that is not its own changes nothing.
  virtual void AttachWindow(EWindow* window);
  virtual void DetachWindow(EWindow* window);
  virtual EWindow* GetWindow();
  // What the window does with a message the interface did not consume:
  // here the window's default procedure.
  virtual intptr_t WindowProc(EWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Non-zero when the interface consumed the message; 0 here.
  virtual ZSLResult FilterMessage(const EWINDOW_MESSAGE* message);

 protected:
  EWindow* m_pWindow = nullptr;
};

class EWindow : public ZSLObject {
  ZSL_DECLARE_CLASS(EWindow, ZSLObject)

 public:
  // Results of CreateWindow and DestroyWindow.
  static const char kCreateFailedMessage[];
  static const char kDestroyFailedMessage[];
  // Extra bytes of the windows of classes registered here.
  static constexpr int32_t kWindowExtraBytes = 4;

  // No window yet; the interface (if any) is attached.
  explicit EWindow(EWindowInterface* windowInterface = nullptr);
  // Takes over an existing window: its messages come here first, and its
  // former procedure becomes the default one.
  EWindow(platform::WindowHandle window, EWindowInterface* windowInterface = nullptr);
  EWindow(const EWindow&) = delete;
  EWindow& operator=(const EWindow&) = delete;
  ~EWindow() override;

  // Slot 5: a message of the window (see the rules above).
  virtual intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Slot 6: the former procedure of a window taken over, else the system's.
  virtual intptr_t DefaultWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Slot 7: 0, or kCreateFailedMessage when the window cannot be made
  // (unknown class, no display, refused by its procedure).
  virtual ZSLResult CreateWindow(const char* className, const char* title, uint32_t style, uint32_t exStyle,
                                 int32_t x, int32_t y, int32_t width, int32_t height, platform::WindowHandle parent,
                                 uintptr_t menu, void* instance);
  // Slot 8: 0, or kDestroyFailedMessage (no window, or not on its thread).
  virtual ZSLResult DestroyWindow();

  platform::WindowHandle GetHandle() const { return m_hWnd; }
  EInputFilter* GetFilter() const { return m_pFilter; }
  EWindowInterface* GetInterface() const { return m_pInterface; }
  // The old filter is told it is detached, the new one that it is attached.
  void SetFilter(EInputFilter* filter);
  void DetachInterface();
  // The lock that guards the filter and interface pointers.
  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }

  // Classes whose windows run the shared procedure, with 4 extra bytes.
  // The description's procedure and extra bytes are replaced.
  static uint16_t RegisterClass(const platform::WindowClass& description);
  static uint16_t RegisterClass(uint32_t style, const char* className, void* instance, uintptr_t icon,
                                uintptr_t cursor, uintptr_t background);
  static bool UnregisterClass(const char* className, void* instance);
  static intptr_t SharedWindowProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam);

  // Thin wrappers on the window's handle.
  uint32_t GetStyle() const;
  uint32_t SetStyle(uint32_t style);
  uint32_t GetExStyle() const;
  uint32_t SetExStyle(uint32_t exStyle);
  uintptr_t GetIcon() const;
  // The class's icon, then WM_SETICON for the big and the small icon;
  // returns the last message's result.
  intptr_t SetIcon(uintptr_t icon);
  platform::WindowHandle SetCapture();
  // Windows here have no regions: both fail (0).
  int32_t GetWindowRgn(uintptr_t region) const;
  int32_t SetWindowRgn(uintptr_t region, bool redraw);
  bool MoveWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
  bool SetWindowPos(intptr_t insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);
  bool GetWindowPlacement(platform::WindowPlacement* placement) const;
  bool SetWindowPlacement(const platform::WindowPlacement* placement);
  bool GetWindowRect(platform::WindowRect* rect) const;
  bool GetClientRect(platform::WindowRect* rect) const;
  uintptr_t BeginPaint(platform::PaintRecord* paint);
  bool EndPaint(const platform::PaintRecord* paint);
  uintptr_t GetDC();
  bool ReleaseDC(uintptr_t deviceContext);
  bool InvalidateRect(const platform::WindowRect* rect, bool erase);
  bool GetUpdateRect(platform::WindowRect* rect, bool erase) const;
  bool UpdateWindow();
  bool ShowWindow(int32_t command);
  bool ClientToScreen(platform::WindowPoint* point) const;
  bool ScreenToClient(platform::WindowPoint* point) const;
  bool ScrollWindow(int32_t dx, int32_t dy, const platform::WindowRect* scroll, const platform::WindowRect* clip);
  // The region type of the update area: 2 (one rectangle), or 0 on failure.
  // There are no regions, so updateRegion is not filled.
  int32_t ScrollWindowEx(int32_t dx, int32_t dy, const platform::WindowRect* scroll, const platform::WindowRect* clip,
                         uintptr_t updateRegion, platform::WindowRect* update, uint32_t flags);
  uintptr_t SetTimer(uintptr_t id, uint32_t intervalMs, platform::TimerRoutine routine);
  bool KillTimer(uintptr_t id);
  int MessageBox(const char* text, const char* caption, uint32_t type);
  bool PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  intptr_t SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Non-zero when the message was handled within the time.
  intptr_t SendMessageTimeout(uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t flags,
                              uint32_t timeoutMs, intptr_t* result);

 protected:
  friend class EWindowInterface;

  platform::WindowHandle m_hWnd = nullptr;
  EInputFilter* m_pFilter = nullptr;
  EWindowInterface* m_pInterface = nullptr;
  platform::WindowProcedure m_pfnPrevProc = &platform::DefaultWindowProcedure;
  // The user data of a window taken over, given back at the end.
  intptr_t m_savedUserData = 0;
  ZSLCriticalSection m_lock;
};
