// EInputFilter: turns a window's keys, mouse buttons, wheel and motion, two
// joysticks and four game pads into input events, passes each through an
// assignment table and acts on the result: virtual joysticks count presses,
// keys are re-posted to the window, commands go to a window sprite
// interface, and events queue up for a thread that waits for them.
//
// Invariants:
// - m_arrAssignments is ascending by INPUT_EVENT order (device, device
//   number, code, command; the priority takes no part) and holds each input
//   once; an element owns its output event.
// - A BUTTON_STATUS entry: bit 31 pressed now, bits 0-30 presses since the
//   last reset. Raw states are 0x80000000 (pressed) or 0.
// - m_arrQueue holds at most m_nQueueLimit events, oldest first;
//   m_hQueueEvent is set exactly while it is not empty.
// - m_nMouseThreshold >= 1, so mouse stepping always ends.
// - m_lock guards the assignments and the queue. Everything else is
//   written on the window's thread (joystick entries and axes are whole
//   32-bit values that other threads may read at any time).
//
// Settings are loaded from and saved to a description node "filter":
//   flags="joy_mouse stick_key ..." ("normal" for none)
//   mouse_base_x, mouse_base_y, mouse_threshold (with "joy_mouse" only)
//   joystick_threshold (real), joystick_count
//   <key_assign><input device=... device_number=... key=... command=...
//   cmd_priority=.../><output .../></key_assign> ...
// where key is "up", "down", "left", "right", "button:n", "code:n" or
// "ascii:c".
#pragma once
#include <cstdint>

#include "platform/joystick.h"
#include "platform/waitable.h"
#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"
#include "zsl/e_window.h"
#include "zsl/zsl_object.h"
#include "zsl/zsl_result.h"
#include "zsl/zsl_sync_object.h"

class EDescription;
class EInputFilter;
class EWindowSpriteInterface;

// The window sprite lives in the old layer above this folder: the filter
// reaches the few operations it needs through this table, which the old
// layer registers when it is linked. Without it, AttachSpriteInterface
// answers 1.
struct EWindowSpriteInterfaceCalls {
  ZSLResult (*Lock)(EWindowSpriteInterface* sprite, uint32_t milliseconds);
  ZSLResult (*Unlock)(EWindowSpriteInterface* sprite);
  // Queues a command by its path text on the top-most owner.
  void (*PostCommandPath)(EWindowSpriteInterface* sprite, const char16_t* path, int32_t param1, int32_t param2,
                          int32_t priority, bool replace);
  void (*SetInputFilter)(EWindowSpriteInterface* sprite, EInputFilter* filter);
  EWindow* (*GetWindow)(EWindowSpriteInterface* sprite);
};
void zslRegisterWindowSpriteInterfaceCalls(const EWindowSpriteInterfaceCalls* calls);
const EWindowSpriteInterfaceCalls* zslGetWindowSpriteInterfaceCalls();

// Conversions of raw device values, shared by every reader of the devices.
// Game pad sticks: values strictly inside +-dead zone are 0.
constexpr int32_t kEInputLeftDeadZone = 7849;
constexpr int32_t kEInputRightDeadZone = 8689;
// (position - minimum) * 2 / (maximum - minimum) - 1; 0 without a range.
float EInputAxisValue(uint32_t position, uint32_t minimum, uint32_t maximum);
// value / 32768, 0 inside the dead zone, negated with flip.
float EInputPadAxis(int16_t value, int32_t deadZone, bool flip);
// A hat's point of view as the joystick direction bits (joyUp ... joyRight).
uint32_t EInputPovBits(uint32_t pov);

class EInputFilter : public ZSLObject {
  ZSL_DECLARE_CLASS(EInputFilter, ZSLObject)

 public:
  // Devices of an event.
  enum : int32_t {
    deviceKeyboard = 0,
    deviceMouse = 1,
    deviceJoystick = 2,
    deviceCommand = 3,
    deviceSignal = 4,
  };
  // Mouse codes.
  enum : int32_t {
    mouseLeft = 1,
    mouseRight = 2,
    mouseMiddle = 4,
    mouseExtra = 5,
    mouseWheelTowards = 38,  // the wheel turned towards the user
    mouseWheelAway = 40,
  };
  // Joystick codes: directions, then buttons from codeButton0.
  enum : int32_t {
    joyUp = 0,
    joyDown = 1,
    joyLeft = 2,
    joyRight = 3,
    codeButton0 = 4,
    kJoystickCodes = 36,
  };
  // Flags.
  enum : uint32_t {
    flagNormal = 0,
    flagJoyMouse = 0x1,      // mouse motion presses directions of joystick 0
    flagStickMouse = 0x2,    // held directions move the cursor
    flagStickKey = 0x4,      // assignments that end in a key re-post it
    flagTransparent = 0x100, // never consume a message
    flagContextKey = 0x200,  // key codes carry the modifier bits
  };
  // Modifier bits of keyboard codes with flagContextKey.
  enum : uint32_t {
    modifierShift = 0x1000,
    modifierControl = 0x2000,
    modifierAlt = 0x4000,
    modifierCapsLock = 0x8000,
  };
  // Physical joysticks: 0 and 1 the joysticks, 2 to 5 the game pads 0 to 3.
  static constexpr int kPhysicalJoysticks = 6;
  static constexpr int kGamePads = 4;
  // At most this many virtual joysticks come from a description file.
  static constexpr int32_t kMaxJoystickCount = 256;
  // An assignment chain is followed at most this many steps past the first.
  static constexpr int kMaxChain = 16;

  // One input or output event; also the key of the assignment table.
  struct INPUT_EVENT {
    int32_t device = deviceKeyboard;
    int32_t number = 0;
    int32_t code = 0;
    EWideString command;
    int32_t priority = 0;

    INPUT_EVENT() = default;
    INPUT_EVENT(int32_t d, int32_t n, int32_t c) : device(d), number(n), code(c) {}
    INPUT_EVENT(const INPUT_EVENT&) = default;
    INPUT_EVENT& operator=(const INPUT_EVENT&) = default;
    // Device, number, code (signed), then command.
    int Compare(const INPUT_EVENT& other) const;
    bool operator==(const INPUT_EVENT& other) const { return Compare(other) == 0; }

    static void* operator new(size_t size) { return EPtrArray::AllocateElement(size); }
    static void operator delete(void* p) { EPtrArray::FreeElement(p); }
  };

  // One virtual joystick.
  struct BUTTON_STATUS {
    int32_t m_status[kJoystickCodes] = {};

    static void* operator new(size_t size) { return EPtrArray::AllocateElement(size); }
    static void operator delete(void* p) { EPtrArray::FreeElement(p); }
  };

  typedef ETagSortArray<INPUT_EVENT, INPUT_EVENT> EAssignmentArray;

  EInputFilter();
  EInputFilter(const EInputFilter&) = delete;
  EInputFilter& operator=(const EInputFilter&) = delete;
  ~EInputFilter() override;

  // Slot 5: true when the message is consumed (never with "transparent").
  virtual bool FilterMessage(const EWINDOW_MESSAGE* message);
  // Slots 6 and 7: the window took this filter, or let it go.
  virtual void OnAttach(EWindow* window);
  virtual void OnDetach(EWindow* window);
  // Slots 8 and 9.
  virtual EWindow* GetWindow();
  virtual EWindowSpriteInterface* GetSpriteInterface();

  ZSLResult AttachWindow(EWindow* window);
  ZSLResult AttachSpriteInterface(EWindowSpriteInterface* spriteInterface);
  ZSLResult EndFilter();
  // 1 without a window; on another thread than the window's, the window's
  // thread is asked to begin.
  ZSLResult BeginFilter();

  // 1 when the description has no "filter" child.
  ZSLResult LoadFilter(const EDescription* description);
  ZSLResult SaveFilter(EDescription* description);
  ZSLResult ClearFilter();
  // 1 for a key not recognised for a keyboard, mouse or joystick event.
  static ZSLResult ReadEvent(INPUT_EVENT* event, const EDescription* node);
  static ZSLResult WriteEvent(EDescription* node, const INPUT_EVENT* event);

  ZSLResult AddAssignment(const INPUT_EVENT& input, const INPUT_EVENT& output);
  ZSLResult RemoveAssignment(const INPUT_EVENT& input);
  // The output assigned to the event, or null; valid until the table
  // changes.
  const INPUT_EVENT* FindAssignment(const INPUT_EVENT& event);
  // Copies of the inputs assigned to an output equal to the event.
  ZSLResult GetInputsOf(EObjArray<INPUT_EVENT>* list, const INPUT_EVENT& event);
  uint32_t GetAssignmentCount();

  // True when the event has an assignment.
  bool ProcessEvent(const INPUT_EVENT& event, bool pressed);

  void SetFlags(uint32_t flags) { m_dwFlags = flags; }
  uint32_t GetFlags() const { return m_dwFlags; }
  // Sets "joy_mouse" too; a threshold below 1 counts as 1.
  void SetMouseBase(int32_t x, int32_t y, int32_t threshold);
  void SetJoystickThreshold(float fraction);
  float GetJoystickThreshold() const { return m_fJoystickThreshold; }
  ZSLResult SetJoystickCount(int32_t count);
  int32_t GetJoystickCount() const { return static_cast<int32_t>(m_arrJoysticks.GetCount()); }
  int32_t GetMouseBaseX() const { return m_nMouseBaseX; }
  int32_t GetMouseBaseY() const { return m_nMouseBaseY; }
  int32_t GetMouseThreshold() const { return m_nMouseThreshold; }

  ZSLResult SetQueueLimit(int32_t limit);
  ZSLResult PostEvent(const INPUT_EVENT& event);
  // 0 with the oldest event, or 4 on time-out, on a message arriving while
  // pumping, and on an empty queue.
  ZSLResult WaitEvent(INPUT_EVENT* event, uint32_t timeoutMs, bool pump);

  // x, y, z (or right x) and r (or right y); four zeros for no joystick.
  ZSLResult GetStickPosition(float* out, int32_t number);
  ZSLResult GetStickXY(float* out, int32_t number);
  uint32_t IsButtonDown(int32_t code, int32_t number);
  uint32_t GetPressCount(int32_t code, int32_t number);
  // A code above 35 means every entry; 1 for a bad joystick number.
  ZSLResult ResetPressCount(int32_t number, int32_t code);
  ZSLResult ReleaseButton(int32_t number, int32_t code);

  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }
  static uint32_t GetModifierState();
  void ClearCaptureFlags() { m_dwCaptureFlags = 0; }

 protected:
  void PollJoystick(int number);
  void PollGamePad(int pad, bool report);
  void ReleaseAll();
  void StepMouse(const EWINDOW_MESSAGE* message);
  void MoveCursorToBase();
  bool Consumed() const { return !(m_dwFlags & flagTransparent); }
  // The effective event of a chain, under the lock.
  bool ResolveLocked(const INPUT_EVENT& event, INPUT_EVENT* effective);

  EWindow* m_pWindow = nullptr;
  EWindowSpriteInterface* m_pSpriteInterface = nullptr;
  uint32_t m_dwFlags = 0;
  uint32_t m_uBeginMessage = 0;
  EAssignmentArray m_arrAssignments;
  EObjArray<BUTTON_STATUS> m_arrJoysticks;
  EObjArray<INPUT_EVENT> m_arrQueue;
  int32_t m_nQueueLimit = 0;
  platform::Handle m_hQueueEvent = platform::kNoHandle;
  uint32_t m_dwCaptureFlags = 0;
  float m_fJoystickThreshold = 0.01f;
  float m_fAxes[kPhysicalJoysticks][4] = {};
  int32_t m_nRawStates[kPhysicalJoysticks][kJoystickCodes] = {};
  platform::JoystickCaps m_caps[kPhysicalJoysticks] = {};
  uint32_t m_dwPadConnected = 0;
  platform::GamePadState m_padStates[kGamePads] = {};
  int32_t m_nMouseBaseX = 320;
  int32_t m_nMouseBaseY = 160;
  int32_t m_nMouseThreshold = 16;
  uint32_t m_dwModifierState = 0;
  ZSLCriticalSection m_lock;
};
