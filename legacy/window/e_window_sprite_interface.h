// EWindowSpriteInterface: an interface sprite tree bound to one window.
//
// The sprite's own image is the window's content: WM_PAINT redraws the
// dirty parts (the server's UpdateImage) and copies the image into the
// window, stretched or not, or hands it to a stereo view. The window
// procedure turns messages into the interface operations, runs a 16 ms
// frame timer that advances sprite time, and holds the lock while it
// dispatches; other threads take the same lock before they touch the tree,
// pace themselves by WaitFrame/ReleaseFrame, and queue work for the window
// thread (CallOnWindowThread, PumpMessages). Widgets post commands into a
// priority queue that any thread reads (GetCommand).
//
// Invariants:
// - The owner chain has no cycle and no member deeper than kMaxOwnerDepth
//   below its top: a setting that would break either is refused, so every
//   member reaches the real top. The lock, the frame events and the command
//   queue used are the top's. A sprite going away leaves its owner's list
//   and frees the sprites it owns of itself (they become tops).
// - The lock is a recursive mutex; the window thread also counts its depth
//   so SuspendLock can hand the mutex away and ResumeLock take it back as
//   deep. m_holderThread/m_holderDepth name the thread holding the mutex
//   (written only by that thread).
// - The command queue is in descending priority, first come first within
//   a priority; its event is set while a command is queued.
// - The three counters change only by atomic increments and decrements.
//
// 64-bit adaptation: window handles and message parameters are the
// platform's; the procedure of CallOnWindowThread takes and returns a
// pointer-sized value (message 1025 carries it in lParam).
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "kolmo/zgl_image.h"
#include "legacy/sprite/e_sprite_interface.h"
#include "legacy/window/e3d_stereo_display.h"
#include "legacy/window/zgl_draw_image.h"
#include "platform/window.h"
#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"
#include "zsl/e_window.h"
#include "zsl/zsl_sync_object.h"

class EInputFilter;
class EImageSprite;
struct PaintKernelTable;

// A queued command: who posted it (its path below the window sprite) and
// what it carried.
class EWndSpriteCmd : public ZSLObject {
  ZSL_DECLARE_CLASS(EWndSpriteCmd, ZSLObject)
 public:
  EWndSpriteCmd() = default;
  EWndSpriteCmd(const EWndSpriteCmd& other) { *this = other; }
  EWndSpriteCmd& operator=(const EWndSpriteCmd& other);

  int32_t m_nPriority = 0;
  EWideString m_wstrName;  // the part of the path after the last '\' or '/'
  EWideString m_wstrPath;  // names from below the window sprite to the sender, joined by '\'
  int32_t m_nParam1 = 0;
  int32_t m_nParam2 = 0;
};

// Margins around a stretched image; filled in by its owner.
struct EWindowSpriteMargins {
  uint32_t flags;        // bit 0 fill with the colour, bit 1 scale the tiles
  uint8_t colour[4];     // blue, green, red, spare
  const ZGL_IMAGE_INFO* images[5];  // default, left, right, top, bottom
};

class EWindowSpriteInterface : public ESpriteInterface, public EWindowInterface, public ZGLDrawImage::INotify {
 public:
  using ZSLBaseClass = ESpriteInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using ESprite::operator new;
  using ESprite::operator delete;

  static constexpr int32_t kMaxOwnerDepth = 64;
  static constexpr uint32_t kTimerId = 1;
  static constexpr uint32_t kTimerInterval = 16;    // ms
  static constexpr uint32_t kMinimumElapsed = 6;     // ms before time advances
  static constexpr uint32_t kMaximumElapsed = 10000;  // ms per step at most
  static constexpr uint32_t kFrameReleaseWait = 100;  // ms
  static constexpr uint32_t kCallMessage = 0x0401;    // 1025: run a procedure
  static constexpr uint32_t kAdjustMessage = 0x0402;  // 1026: follow the owner
  static constexpr uint32_t kMaxDrawEngines = 32;

  using WindowProcedureCall = intptr_t (*)(intptr_t argument);
  using Clock = uint32_t (*)();

  // With an owner that would make a cycle or too deep a chain, none.
  explicit EWindowSpriteInterface(EWindowSpriteInterface* owner = nullptr);
  ~EWindowSpriteInterface() override;

  // ---- the sprite side ----
  bool Invalidate(const ZGL_RECT* rect) override;
  void SetEnabled(bool enabled) override;
  bool OnWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void PostCommand(ESpriteInterface* sender, int32_t param1, int32_t param2, int32_t priority,
                   bool replace) override;
  void SetCapture(ESpriteInterface* sprite) override;
  void ReleaseCapture(ESpriteInterface* sprite) override;
  void ImageToWindow(ZGL_POINT& point) override;

  // 0 held, 4 after the time-out (ZSL_INFINITE: none).
  virtual ZSLResult Lock(uint32_t milliseconds = ZSL_INFINITE);
  // 0, or 1 when the release failed.
  virtual ZSLResult Unlock();
  virtual void SuspendLock();
  virtual void ResumeLock();
  virtual void AdjustToOwner(platform::WindowHandle owner);

  // ---- the window side ----
  void AttachWindow(EWindow* window) override;
  EWindow* GetWindow() override;
  intptr_t WindowProc(EWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // Mouse positions of a stretched window become image positions.
  virtual void PreTranslateMessage(EWINDOW_MESSAGE* message);
  platform::WindowHandle GetWindowHandle();

  void OnDrawImageLost(ZGLDrawImage* drawImage) override;
  void OnDrawImageRestored(ZGLDrawImage*) override {}
  void OnDrawImageDestroyed(ZGLDrawImage*) override { m_pDrawImage = nullptr; }

  // ---- frames and threads ----
  // 0, 4 on time-out; 4 at once on the thread running every window of the
  // chain (nothing else could end the wait).
  ZSLResult WaitFrame(uint32_t milliseconds);
  void ReleaseFrame();
  // 0, 4 on time-out, 1 on a failed wait; on the window thread a poll (4
  // at once unless a paint was made since the last wait).
  ZSLResult WaitPainted(uint32_t milliseconds);
  // 0 run or posted; 1 without window or procedure, or when posting failed.
  ZSLResult CallOnWindowThread(WindowProcedureCall procedure, intptr_t argument);
  // Dispatches up to count pending messages on the window thread. 0 done,
  // 4 after the time-out (the posted pump is cancelled), 1 without window,
  // when posting failed, or when another thread asks while holding the
  // lock (the window thread would wait for it: refused).
  ZSLResult PumpMessages(uint32_t count, uint32_t milliseconds);
  bool IsWindowThread() const;
  bool HoldsLock() const;

  // ---- owner chain ----
  // 0, or 1 when the owner would close a cycle or make a chain deeper
  // than kMaxOwnerDepth, or while a thread holds the chain's lock (the
  // owner stays as it was).
  ZSLResult SetOwnerWindowSprite(EWindowSpriteInterface* owner);
  EWindowSpriteInterface* GetOwnerWindowSprite() const { return m_pOwner; }
  EWindowSpriteInterface* GetTopOwner();

  // ---- settings ----
  void SetViewSprite(EImageSprite* sprite);
  void RemoveViewSprite(EImageSprite* sprite);
  EImageSprite* GetViewSprite() const { return m_pViewSprite; }
  void SetInputFilter(EInputFilter* filter);
  EInputFilter* GetInputFilter() const { return m_pFilter; }
  void SetPaintSuppressed(bool suppressed) { m_bInvalidateSuppressed = suppressed ? 1 : 0; }
  void BeginPaintSuppression() { ++m_nPaintSuppression; }
  // Ending the last suppression asks again for a paint skipped under it.
  void EndPaintSuppression();
  void HoldImage() { ++m_nImageHolds; }
  void ReleaseImage();
  void HoldTimer() { ++m_nTimerHolds; }
  void ReleaseTimer() { --m_nTimerHolds; }
  // The millisecond clock of the timer (tests); the last tick starts now.
  void SetClock(Clock clock) {
    m_pfnClock = clock ? clock : DefaultClock;
    m_nLastTick = m_pfnClock();
  }

  // ---- coordinates (64-bit products, truncated toward zero) ----
  void WindowToImage(ZGL_POINT& point) const;
  void ImageToWindowPoint(ZGL_POINT& point) const;
  bool ScreenToImage(ZGL_POINT& point);
  bool ImageToScreen(ZGL_POINT& point);
  void WindowToImageSize(ZGL_SIZE& size) const;
  void ImageToWindowSize(ZGL_SIZE& size) const;
  void UpdateHover();
  void ResendMouseMove() { UpdateHover(); }

  // ---- command queue ----
  void PostCommandPath(const char16_t* path, int32_t param1, int32_t param2, int32_t priority, bool replace);
  void QueueCommand(EWndSpriteCmd* command, bool replace);
  ZSLResult GetCommand(EWndSpriteCmd* out, uint32_t milliseconds, bool remove);
  ZSLResult GetCommandObject(EWndSpriteCmd** out, uint32_t milliseconds, bool remove);
  bool HasCommand();
  void RemoveCommands(bool enabled, int32_t priorityBound);
  void EnableCommandQueue(bool enabled) { m_bCommandQueue = enabled ? 1 : 0; }
  bool IsCommandQueueEnabled() const { return m_bCommandQueue != 0; }
  platform::Handle GetCommandEvent() { return GetTopOwner()->m_eventCommand.GetHandle(); }

  // ---- layering and owner attachment ----
  ZSLResult SetLayered(bool on);
  ZSLResult SetTransparency(int32_t transparency);
  ZSLResult UpdateLayered();
  uint8_t GetConstantAlpha() const { return m_blend[2]; }
  bool IsLayered() const { return m_bLayered != 0; }
  // The opaque runs of an image as rectangles (right and bottom outside),
  // in the 32-byte header + 16 per rectangle record; empty for null.
  static std::vector<uint8_t> CreateImageRegion(const ZGL_IMAGE_INFO* image, uint32_t threshold);
  void AttachToOwner(uint32_t mode, int32_t x, int32_t y);
  void NotifyAttachedWindows();
  void AddAttachedWindow(platform::WindowHandle window);
  void RemoveAttachedWindow(platform::WindowHandle window);
  uint32_t GetAttachedCount();

  // ---- painting ----
  // The drawing sequence into the window, without the paint-suppression
  // and layered tests of WM_PAINT.
  void Redraw(EWindow* window);
  // The image into the window's client area: unscaled, or stretched to the
  // destination with the margins around it.
  void PaintWindow(EWindow* window, ZGLImage* image);
  ZSLResult DrawThroughDrawImage(EWindow* window, ZGLImage* image);
  void SetStretch(const ZGL_POINT* position, const ZGL_SIZE* size);
  bool IsStretching() const { return m_bStretch != 0; }
  void SetDrawImage(ZGLDrawImage* drawImage);
  // Under the lock: once it returns, no paint uses the previous view, so
  // the host may destroy it.
  void SetStereoView(E3DSDisplayPlugin::I3DImageView* view);
  EWindowSpriteMargins& GetMargins() { return m_margins; }
  ZGLImage& GetStretchBuffer() { return m_stretchBuffer; }
  // The source scaled into the stretch buffer (made again at another
  // size) in bands of ceil(height / n) rows on n persistent draw engines;
  // null for an empty size or when nothing could be made.
  ZGL_IMAGE_INFO* StretchImage(const ZGL_IMAGE_INFO& source, int32_t width, int32_t height);
  // The image as the window present takes it: itself when 32-bit, else
  // its copy in the present buffer (null when none could be made).
  const ZGL_IMAGE_INFO* PresentableImage(const ZGL_IMAGE_INFO& image);
  // Bands of the parallel stretch: the processors unless set (1..32).
  void SetBandCount(uint32_t count) { m_nBandCount = count; }
  uint32_t GetBandCount() const;

 protected:
  class ParallelStretchDraw;
  static uint32_t DefaultClock();
  ESpriteInterface* Receiver();
  EInputFilter* Filter();
  // Waits for this queue's event; with a first command it comes back locked,
  // else unlocked with *result set (timed out or failed).
  EWndSpriteCmd* LockFirstCommand(uint32_t milliseconds, ZSLResult* result);
  void ShowFilter(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  intptr_t Dispatch(EWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  void DrawingSequence(EWindow* window);
  // The longest owner chain below this sprite (0 without owned sprites).
  int32_t HeightBelow(int32_t limit) const;
  int32_t DepthBelowTop() const;
  bool MappingScales() const;
  // The window thread's take of the suspended mutex, as deep as before;
  // false (still suspended) after the time-out.
  bool TakeBackLock(uint32_t milliseconds);
  // Whether thread runs the window of member and of all it owns (or they
  // have none yet).
  static bool RunsEveryChainWindow(const EWindowSpriteInterface* member, uint32_t thread, int32_t depth);
  // Leaves the owner's list; no owner after.
  void Detach();

  // A call of the window procedure (or of a paint it makes) on the stack
  // of this sprite's thread: a callback inside it may delete the sprite,
  // whose destructor then marks the frame dead (and gives back the lock
  // level the frame holds), so the call touches nothing of it after.
  struct AliveFrame {
    AliveFrame(EWindowSpriteInterface* sprite, bool holdsLock)
        : self(sprite), outer(sprite->m_pFrames), locked(holdsLock) {
      // The frame unlinks itself when it ends (or the sprite's destructor
      // forgets it): the sprite never keeps the address past the call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
      sprite->m_pFrames = this;
#pragma GCC diagnostic pop
    }
    ~AliveFrame() {
      if (alive) self->m_pFrames = outer;
    }
    AliveFrame(const AliveFrame&) = delete;
    AliveFrame& operator=(const AliveFrame&) = delete;
    // Gives back the frame's lock level while the sprite lives.
    void Unlock() {
      if (!alive || !locked) return;
      locked = false;
      self->Unlock();
    }
    EWindowSpriteInterface* self;
    AliveFrame* outer;
    bool locked;
    bool alive = true;
  };
  // Frees the shared part of pumps this interface posted that never ran.
  void ReleasePendingPumps();

  uint8_t m_bTrackMouse = 1;
  uint8_t m_bLayered = 0;
  uint8_t m_bLayeredPending = 0;
  uint8_t m_bInvalidateSuppressed = 0;
  uint8_t m_bPumping = 0;
  uint8_t m_bPaintSkipped = 0;  // a paint came while painting was suppressed
  uint8_t m_blend[4] = {0, 0, 255, 0};  // operation, flags, constant alpha, alpha format
  ZSLMutexObject m_mutex;
  std::atomic<uint32_t> m_windowThread{0};
  int32_t m_nLockDepth = 0;
  int32_t m_nLockSuspended = 0;
  std::atomic<uint32_t> m_holderThread{0};
  int32_t m_holderDepth = 0;
  ZSLEventObject m_eventTick;
  ZSLEventObject m_eventRelease;
  uint32_t m_nLastTick = 0;
  ZSLEventObject m_eventPainted;
  EWindowSpriteInterface* m_pOwner = nullptr;
  std::vector<EWindowSpriteInterface*> m_owned;  // sprites whose owner this is
  uint8_t m_bCommandQueue = 0;
  ZSLEventObject m_eventCommand;
  EObjArray<EWndSpriteCmd> m_commands;
  EInputFilter* m_pFilter = nullptr;
  uint8_t m_bStretch = 0;
  int32_t m_nStretchX = 0, m_nStretchY = 0, m_nStretchWidth = 0, m_nStretchHeight = 0;
  uint8_t m_bParallelStretch = 1;  // the software stretch is the only one here
  ZGLImage m_stretchBuffer;
  ZGLImage m_presentBuffer;  // a 32-bit copy of an image of another depth
  PaintKernelTable* m_engines[kMaxDrawEngines] = {};
  uint32_t m_nBandCount = 0;
  std::atomic<int32_t> m_nPaintSuppression{0};
  ZGLDrawImage* m_pDrawImage = nullptr;
  void* m_pOffscreen = nullptr;
  int32_t m_nOffscreenWidth = 0, m_nOffscreenHeight = 0;
  EImageSprite* m_pViewSprite = nullptr;
  E3DSDisplayPlugin::I3DImageView* m_pStereoView = nullptr;
  std::atomic<int32_t> m_nImageHolds{0};
  std::atomic<int32_t> m_nTimerHolds{0};
  std::vector<platform::WindowHandle> m_attached;
  uint32_t m_nAttachMode = 0;
  int32_t m_nAttachX = 0, m_nAttachY = 0;
  EWindowSpriteMargins m_margins{};
  Clock m_pfnClock = DefaultClock;
  AliveFrame* m_pFrames = nullptr;  // the innermost frame running on this sprite
};
