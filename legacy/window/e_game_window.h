// EGameWindow: the top-level window of an old-layer game.
//
// Invariants: the logical size is the game's screen; the client offset and
// client size give the displayed area inside the client area (letterboxed
// when the window has another shape; FitClientArea keeps them). While a
// display mode of this window is set (m_nModeDisplay >= 0) the window is
// responsible for giving the desktop mode back (on leaving full screen,
// destruction and deactivation). Every operation runs on the window's
// thread except SetOptions, which sends itself there. Errors are the
// system's message texts; sizes of 0 or less are refused, never divided by.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/display.h"
#include "platform/window.h"
#include "zsl/e_display_mode.h"
#include "zsl/e_string.h"
#include "zsl/e_window.h"

struct ZGL_POINT;

// Display flags.
constexpr uint32_t EGW_CONFINE_CURSOR = 0x1;
constexpr uint32_t EGW_FULL_SCREEN = 0x2;
constexpr uint32_t EGW_TOPMOST = 0x4;

// Options (0x00FF0000 are commands, not kept).
constexpr uint32_t EGW_DBLCLKS = 0x1, EGW_CLOSE = 0x2, EGW_BLACK_BACKGROUND = 0x4, EGW_IME = 0x8,
                   EGW_MINIMIZE_BOX = 0x10, EGW_SCREEN_SAVE = 0x20, EGW_MONITOR_POWER = 0x40,
                   EGW_POWER_SUSPEND = 0x80, EGW_SIZABLE = 0x100, EGW_MAXIMIZE_BOX = 0x200,
                   EGW_KEEP_ASPECT = 0x400, EGW_FREE_SIZE = 0x800, EGW_CHILD = 0x1000, EGW_POPUP = 0x2000,
                   EGW_HIDDEN = 0x4000, EGW_NO_MONITOR_FIT = 0x8000, EGW_CMD_OPEN_IME = 0x10000,
                   EGW_CMD_MINIMIZE = 0x20000, EGW_CMD_MAXIMIZE = 0x40000, EGW_COMMANDS = 0x00FF0000;

struct EGW_SIZE {
  int32_t cx = 0, cy = 0;
};

class EGameWindow : public EWindow {
  ZSL_DECLARE_CLASS(EGameWindow, EWindow)
 public:
  static const char kAlreadyCreated[];
  static const char kCreateFailed[];
  static const char kNotCreated[];
  static const char kNoDisplayMode[];
  static constexpr const char* kOptionMessageName = "QLN_GAMEWINDOW_SET_OPT_FLAG";
  static constexpr int32_t kMaxClassCounter = 255;

  // The interface (the window sprite) sees the messages left over.
  explicit EGameWindow(EWindowInterface* windowInterface = nullptr) : EWindow(windowInterface) {}
  ~EGameWindow() override;

  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  intptr_t DefaultWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

  virtual void OnActivate() {}
  virtual void OnDeactivate() {}
  virtual ZSLResult ChangeDisplayMode(int32_t width, int32_t height, int32_t bits, uint32_t frequency,
                                      const EGW_SIZE* clientSize);
  virtual ZSLResult CreateGameWindow(const char* title, uint32_t displayFlags, int32_t width, int32_t height,
                                     int32_t bits, uint32_t frequency, const platform::WindowPoint* position,
                                     const EGW_SIZE* windowSize, platform::WindowHandle parent,
                                     const EGW_SIZE* clientSize);
  ZSLResult CreateGameWindow(const char* title, uint32_t displayFlags, int32_t width, int32_t height, int32_t bits,
                             uint32_t frequency, const platform::WindowPoint* position, platform::WindowHandle parent) {
    return CreateGameWindow(title, displayFlags, width, height, bits, frequency, position, nullptr, parent, nullptr);
  }
  virtual ZSLResult ChangeScreenSize(int32_t width, int32_t height, int32_t bits, uint32_t frequency,
                                     const EGW_SIZE* clientSize);
  virtual ZSLResult SetDisplayFlags(uint32_t flags);
  virtual ZSLResult DestroyGameWindow();
  virtual bool IsActive() { return m_nActive != 0; }

  void SetOptions(uint32_t options);
  uint32_t GetOptions() const { return m_nOptions; }
  uint32_t GetDisplayFlags() const { return m_nDisplayFlags; }
  uint32_t ComputeWindowStyle(uint32_t style) const;
  uint32_t ComputeClassStyle(uint32_t classStyle) const;
  uint32_t GetExtendedStyle() const;
  void EnableDisplayModeChange(bool enable) { m_nKeepDesktopMode = enable ? 0 : 1; }
  bool IsDisplayModeChangeEnabled() const { return m_nKeepDesktopMode == 0; }
  // Image point -> screen point and back (false when the window cannot map).
  bool ImageToScreen(platform::WindowPoint& point) const;
  bool ScreenToImage(platform::WindowPoint& point) const;
  const platform::WindowPoint& GetClientOffset() const { return m_clientOffset; }
  const EGW_SIZE& GetClientSize() const { return m_clientSize; }
  const EGW_SIZE& GetScreenSize() const { return m_screenSize; }
  const EGW_SIZE& GetLogicalSize() const { return m_logicalSize; }
  int32_t GetBitsPerPixel() const { return m_nBits; }
  uint32_t GetFrequency() const { return m_nFrequency; }
  uint32_t IsModeDiffers() const { return m_nModeDiffers; }
  void SetClientOffset(int32_t x, int32_t y) { m_clientOffset = {x, y}; }
  void SetClientSize(int32_t cx, int32_t cy) { m_clientSize = {cx, cy}; }
  void SetLogicalSize(int32_t cx, int32_t cy) { m_logicalSize = {cx, cy}; }
  bool GetNormalWindowRect(platform::WindowRect& out) const;
  void ResizeToLogicalSize();
  void SetClientAreaSize(int32_t width, int32_t height);
  // The displayed area of the client area (cw x ch) at the logical aspect.
  void FitClientArea(bool resizeWindow);
  void FitClientAreaTo(int32_t clientWidth, int32_t clientHeight, bool resizeWindow);
  static const char* GetClassNameBase() { return "Quillon_GameWindow"; }
  // The module instance the game window classes belong to.
  static void* GetModuleInstance();
  const EString& GetRegisteredClassName() const { return m_strClassName; }
  uint32_t GetOptionMessage() const { return m_nOptionMessage; }

  // The first free class name of the instance: the base, then the base and
  // 0 ... 255; empty when every one is taken.
  static EString FindFreeClassName(void* instance);
  // The smallest listed mode not smaller than the request, of the depth
  // kind asked (0 any, above 8 more than 8, else at most 8); false when none.
  static bool ChooseDisplayMode(const std::vector<platform::DisplayMode>& modes, int32_t width, int32_t height,
                                int32_t bits, uint32_t frequency, int32_t desktopBits, uint32_t desktopFrequency,
                                platform::DisplayMode* out);
  // The rectangle a user's size drag proposes, kept at the logical aspect
  // (frame the outer size less the client size).
  void KeepAspect(uint32_t edge, platform::WindowRect& rect, const EGW_SIZE& frame) const;

 protected:
  bool CanKeepAspect() const;
  bool IsFullScreen() const { return (m_nDisplayFlags & EGW_FULL_SCREEN) != 0; }
  void ApplyOptions(uint32_t options);
  void RestoreDisplay();
  void CentreClientOffset();
  void MoveToScreen();
  void Confine(bool on);
  static void SetHighPriority(bool high);
  EGW_SIZE FrameSize() const;
  int32_t DisplayOfWindow() const;

  EString m_strClassName;
  platform::WindowPoint m_clientOffset{0, 0};
  EGW_SIZE m_clientSize;
  EGW_SIZE m_screenSize;
  EGW_SIZE m_logicalSize;
  int32_t m_nBits = 0;
  uint32_t m_nFrequency = 0;
  uint32_t m_nKeepDesktopMode = 0;
  uint32_t m_nCreated = 0;
  uint32_t m_nModeDiffers = 0;
  uint32_t m_nActive = 0;
  uint32_t m_nReactivationPending = 0;
  uint32_t m_nDisplayFlags = 0;
  uint32_t m_nOptions = EGW_BLACK_BACKGROUND;
  uint32_t m_nOptionMessage = 0;
  EDisplayMode m_displayMode;
  platform::WindowPoint m_monitorOrigin{0, 0};
  platform::WindowRect m_normalRect{0, 0, 0, 0};
  int32_t m_nModeDisplay = -1;  // the display whose mode this window set
};
