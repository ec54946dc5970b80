// The graphics layer's abstract window: every operation of a window as a
// virtual operation with a harmless default, the eight listener pointers
// through which the window hands its events to the program, the frame
// pacing record and the process-wide window list. The windows themselves
// derive from it in the graphics layer; the listener types live there too
// and are only declared ahead here.
//
// Invariants:
// - The list is singly linked through m_pNextWindow from s_pFirstWindow, in
//   registration order; it is changed and read only under
//   MSystem::g_csmutexGlobal. A window is in the list at most once.
// - The listener fields are written only under the window lock
//   (LockWindow, MSystem::g_mutexGlobal), and dispatch reads them under it,
//   so a replaced listener receives nothing after its setter returned.
// - The window owns no listener.
#pragma once
#include <cstdint>

#include "system/s_object.h"

namespace MSystem {
class SProcedure;
}

namespace MirelGL {

class MGLPaintInterface;
class MGLTimerInterface;
class MGLMouseInterface;
class MGLKeyInterface;
class MGLCharInputInterface;
class MGLCommandInterface;
class MGLWindowMenu;
class MGLImageObject;
class S3DRenderDevice;
class S3DRenderContext;
struct MGLPoint;
struct MGLSize;
struct MGLImageRect;

class MGLAbstractWindow : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLAbstractWindow, MSystem::SObject)
 public:
  // Cooperation levels; above 2 is full screen, above 6 also topmost.
  enum : int32_t {
    modeWindow = 0,
    modeNormal = 1,
    modeFullScreen = 3,
    modeExclusive = 7,
  };
  // Optional flags (also the creation flags of CreateDisplay). The four
  // "Do" flags are requests carried out once and then cleared.
  enum : uint64_t {
    flagUseDblClick = 0x1,
    flagAllowClose = 0x2,
    flagBlackBack = 0x4,
    flagEnableIME = 0x8,
    flagAllowMinimize = 0x10,
    flagGrantScreenSave = 0x20,
    flagGrantMonitorSave = 0x40,
    flagGrantPowerSuspend = 0x80,
    flagVariableWindowSize = 0x100,
    flagAllowMaximize = 0x200,
    flagChildWindow = 0x1000,
    flagPopupWindow = 0x2000,
    flagInvisibleWindow = 0x4000,
    flagOpenIME = 0x10000,
    flagDoMinimize = 0x20000,
    flagDoMaximize = 0x40000,
    flagDoNormalize = 0x80000,
  };
  // CreateWindow creation flags.
  enum : uint32_t { flagLayeredWindow = 0x1 };
  // SetWindowLayout: docking in the low four bits, alignment in 4-5.
  enum : uint32_t {
    layoutDockingMask = 15,
    layoutNothing = 0,
    layoutOffsetClient = 1,
    layoutDockingLeft = 2,
    layoutDockingRight = 3,
    layoutDockingUpper = 4,
    layoutDockingUnder = 5,
    layoutAlignMask = 48,
    layoutAlignLeft = 0,
    layoutAlignTop = 0,
    layoutAlignCenter = 16,
    layoutAlignRight = 32,
    layoutAlignBottom = 32,
    layoutAlignAccording = 48,
    layoutTypeClient = 0,
    layoutTypeWindow = 64,
  };
  // SetExteriorBackgroundFrame.
  enum : uint32_t { exteriorFillColor = 1, exteriorStretch = 2 };
  // PostRenderingThread post types; 3 registers without running.
  enum : int32_t { postNormal = 0, postDelay = 1, postAsyncNoRender = 2, postRegisterOnly = 3 };
  // Pointer identifier: the button in bits 16-23; touch contacts carry
  // pointerTouch plus their slot.
  enum : uint64_t {
    pointerButtonMask = 0xFF0000,
    pointerLeft = 0,
    pointerRight = 0x10000,
    pointerMiddle = 0x20000,
    pointerTouch = 0x1000000,
  };
  // Key context bits beside the key code.
  enum : uint64_t {
    vkeyCapsLock = 0x10000,
    vkeyShift = 0x100000,
    vkeyControl = 0x200000,
    vkeyAlt = 0x400000,
    vkeyContextMask = 0xFF0000,
    vkeyCodeMask = 0xFFFF,
  };

  // Frame pacing record, the caller's storage (32 bytes; the script layer
  // names it "UpdateParameter" with these field names).
  struct UpdateParameter {
    enum : uint64_t {
      updateVSync = 0x1,       // presentation waits for the retrace: sleep only part
      updateWaitFrames = 0x2,  // pacing enabled
    };
    uint64_t flagsUpdate;
    uint32_t framesPerSec;  // 0 disables pacing
    uint32_t framesPast;    // frames the next update advances (1 to 4)
    int64_t msecLastUpdate;
    uint32_t msecRendering;
    int32_t msecFrameError;
  };
  static constexpr uint32_t kUpdateParameterSize = 32;
  static constexpr uint32_t kMaxFramesPast = 4;

  // The clock and the sleep of the pacing; tests replace them.
  struct PacingClock {
    uint64_t (*now)();
    void (*sleep)(uint32_t milliseconds);
  };
  static void SetPacingClock(const PacingClock* clock);  // null: the engine clock

  // A point of doubles, converted in place by the position operations.
  struct RealPoint {
    double x;
    double y;
  };

  MGLAbstractWindow() = default;
  MGLAbstractWindow(const MGLAbstractWindow&) = delete;
  MGLAbstractWindow& operator=(const MGLAbstractWindow&) = delete;
  // Leaves the list when still in it.
  ~MGLAbstractWindow() override;

  // ---- Virtual operations in slot order; 0 success, 1 failure ----
  virtual int32_t CreateDisplay(const char16_t* caption, int32_t cooperation, int32_t width, int32_t height,
                                int32_t bitsPerPixel, int32_t refreshRate);
  virtual int32_t CloseDisplay();
  virtual uint64_t GetOptionalFlags();
  virtual void SetOptionalFlags(uint64_t flags);
  virtual int32_t ChangeCooperationLevel(int32_t level);
  virtual int32_t GetCooperationLevel();
  virtual int32_t ChangeDisplaySize(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t refreshRate);
  virtual int32_t GetDisplaySize(MGLSize* size);
  virtual int32_t EnableChangePhysicalMode(bool enable);
  virtual int32_t EnableZBuffer(bool enable);
  virtual int32_t SetStereoDisplayMode(const char16_t* method, uint64_t parameter);
  virtual bool IsSupportedStereoDisplayMode(const char16_t* method);
  virtual int32_t InitWindowPosition(int32_t x, int32_t y, const MGLSize* outerSize);
  virtual int32_t GetNormalWindowPosition(MGLPoint* position, MGLSize* size);
  virtual int32_t GetInternalDisplayPosition(MGLImageRect* renderRect, MGLImageRect* displayRect);
  virtual int32_t SetExteriorBackgroundFrame(uint32_t flags, uint32_t rgb, MGLImageObject* tile, MGLImageObject* left,
                                             MGLImageObject* right, MGLImageObject* upper, MGLImageObject* under);
  virtual int32_t CreateWindow(const char16_t* caption, int32_t width, int32_t height, uint32_t flags,
                               MGLAbstractWindow* parent);
  virtual int32_t CloseWindow();
  virtual int32_t SetWindowLayout(uint32_t layout, int32_t x, int32_t y);
  virtual int32_t ChangeWindowSize(int32_t width, int32_t height);
  virtual int32_t GetWindowClientRect(MGLImageRect* rect);
  virtual RealPoint* ScreenPositionFromClient(RealPoint* point);
  virtual RealPoint* ClientPositionFromScreen(RealPoint* point);
  virtual int32_t PostUpdate(const MGLImageRect* rect);
  virtual int32_t UpdateWindow(UpdateParameter* parameter);
  virtual int32_t ProcessUserInput(int64_t msecLimit);
  virtual int32_t PostRenderingThread(MSystem::SProcedure* procedure, int32_t postType);
  // Runs the procedure (BeginProcedure, Run, EndProcedure) on the window's
  // UI thread: at once when the caller is that thread, else posted to it.
  // A window that is not open runs it at once on the caller while it is
  // active. 0 when run or posted; 1 for a null procedure, a closed inactive
  // window, or a window whose thread cannot take the post (the caller may
  // then run the procedure itself rather than wait for ever).
  virtual int32_t PostUIThread(MSystem::SProcedure* procedure);
  virtual bool IsWindowActive();
  virtual int32_t SetWindowCaption(const char16_t* caption);
  virtual int32_t ShowCursor(bool show);
  virtual bool IsShowCursor();
  virtual int32_t SetCursor(const char16_t* cursor);
  virtual int32_t MoveCursorPosition(int32_t x, int32_t y, uint64_t pointer);
  virtual int32_t GetCursorPosition(MGLPoint* position, uint64_t pointer);
  virtual uint32_t GetMonitorFrequency();
  virtual int32_t AttachMenu(MGLWindowMenu* menu);
  virtual MGLPaintInterface* SetPaintInterface(MGLPaintInterface* listener);
  virtual MGLPaintInterface* SetDirectPaintInterface(MGLPaintInterface* listener);
  virtual MGLTimerInterface* SetTimerInterface(MGLTimerInterface* listener);
  virtual MGLMouseInterface* SetMouseInterface(MGLMouseInterface* listener);
  virtual MGLMouseInterface* SetDirectMouseInterface(MGLMouseInterface* listener);
  // Pure in the model; here 1 by default, so that windows of the system
  // layer's tests need not implement the graphics side.
  virtual int32_t CaptureMouse(uint64_t pointer);
  virtual int32_t ReleaseMouse(uint64_t pointer);
  virtual MGLKeyInterface* SetKeyInterface(MGLKeyInterface* listener);
  virtual MGLCharInputInterface* SetCharInputInterface(MGLCharInputInterface* listener);
  virtual MGLCommandInterface* SetCommandInterface(MGLCommandInterface* listener);
  // Null / nothing by default (pure in the model, as above).
  virtual S3DRenderContext* GetRenderContext(uint64_t reserved);
  virtual void ReleaseRenderContext(S3DRenderContext* context);
  virtual S3DRenderDevice* GetRenderDevice();
  // Wait results: 0 acquired, 4 time-out, 1 error; -1 waits without limit.
  virtual int32_t LockWindow(int64_t timeoutMs);
  virtual int32_t LockWindow(const char* file, int32_t line, int64_t timeoutMs);
  virtual int32_t UnlockWindow();
  virtual int32_t UnlockAll();
  virtual int32_t Relock(int32_t count);
  virtual int32_t GetLockCount();
  // The window's native handle (an owner for boxes and dialogs).
  virtual void* GetWindowHandle() = 0;

  // The listener fields as they stand (read under the window lock).
  MGLPaintInterface* GetPaintInterface() const { return m_pPaintInterface; }
  MGLPaintInterface* GetDirectPaintInterface() const { return m_pDirectPaintInterface; }
  MGLTimerInterface* GetTimerInterface() const { return m_pTimerInterface; }
  MGLMouseInterface* GetMouseInterface() const { return m_pMouseInterface; }
  MGLMouseInterface* GetDirectMouseInterface() const { return m_pDirectMouseInterface; }
  MGLKeyInterface* GetKeyInterface() const { return m_pKeyInterface; }
  MGLCharInputInterface* GetCharInputInterface() const { return m_pCharInputInterface; }
  MGLCommandInterface* GetCommandInterface() const { return m_pCommandInterface; }

  // Frame pacing after an update that spent msecRendering rendering, on a
  // monitor of refreshRate Hz (0 unknown); sleeps when the frame is early.
  static void PaceFrame(UpdateParameter* parameter, uint32_t msecRendering, uint32_t refreshRate);

  // Set while the window is active (activation within its own thread).
  void SetActiveFlag(bool active) { m_bActive = active; }
  bool IsActiveFlag() const { return m_bActive; }

  // ---- The window list (all under MSystem::g_csmutexGlobal) ----
  // Appends the window at the end of the list unless it is linked already.
  void AddToWindowList();
  // Unlinks every occurrence of the window.
  void RemoveFromWindowList();
  // The first listed window whose GetWindowHandle is handle, or null.
  static MGLAbstractWindow* FindWindowByHandle(void* handle);
  static MGLAbstractWindow* GetNextWindow(MGLAbstractWindow* window);
  // The first window, read under the global lock / without it.
  static MGLAbstractWindow* GetFirstWindow();
  static MGLAbstractWindow* GetFirstWindowUnlocked() { return s_pFirstWindow; }
  // The first window's handle (the owner of the layer's boxes), asked while
  // the global lock keeps the window from leaving; null without a window.
  static void* GetFirstWindowHandle();
  MGLAbstractWindow* GetNextWindow() const { return m_pNextWindow; }

 private:
  bool IsInWindowList() const;
  template <class T>
  T* ExchangeListener(T*& field, T* listener);

  static MGLAbstractWindow* s_pFirstWindow;

  MGLPaintInterface* m_pPaintInterface = nullptr;
  MGLPaintInterface* m_pDirectPaintInterface = nullptr;
  MGLTimerInterface* m_pTimerInterface = nullptr;
  MGLMouseInterface* m_pMouseInterface = nullptr;
  MGLMouseInterface* m_pDirectMouseInterface = nullptr;
  MGLKeyInterface* m_pKeyInterface = nullptr;
  MGLCharInputInterface* m_pCharInputInterface = nullptr;
  MGLCommandInterface* m_pCommandInterface = nullptr;
  MGLAbstractWindow* m_pNextWindow = nullptr;
  bool m_bActive = false;
};

static_assert(sizeof(MGLAbstractWindow::UpdateParameter) == MGLAbstractWindow::kUpdateParameterSize);

}  // namespace MirelGL
