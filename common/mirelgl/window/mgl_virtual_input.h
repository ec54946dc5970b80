// MirelGL::MGLVirtualInput: keys, mouse buttons and wheel, joysticks, VR
// controllers, on-screen buttons and named commands as one stream of input
// events.
//
// Every event passes two maps: the filter map (held by the input filter, the
// window's post listener) and the input map. A map is an array of owned
// entries, ascending by input event and never holding two equal inputs, so
// a lookup is a binary search. Mapping follows chains of entries for at
// most kMapChainLimit further steps, so a cycle ends.
//
// States: m_buttonStates[number][code] for joystick numbers below
// kJoyStickCount and codes below kButtonCodes only (other numbers and codes,
// negative ones included, still pass the maps and the queue): bit 31 the
// pressed bit, bits 0-30 the press counter. The button mask of a current
// state record holds the pressed bits; its other fields the last polled or
// set values. The previous records hold the last raw state of the poll.
//
// Locking: the maps, queues, states and device data change only under the
// object's recursive mutex (Lock with no limit, Unlock), by default
// MSystem::g_mutexGlobal. A mapped event is copied out under that lock and
// handed on by value, so a map rewritten by another thread never leaves a
// reader with a freed entry. Within a poll the VR producer's own lock is
// always taken after this one.
#pragma once
#include <cstdint>
#include <optional>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_joystick.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MSystem {
class SSharableMutex;
class SXMLDocument;
}  // namespace MSystem

namespace MirelGL {

class MGLSprite;
class MGLSpriteButton;
class MGLVRViewProducer;
class MGLWindowSprite;

class MGLVirtualInput : public MGLObject {
  ZSL_DECLARE_CLASS(MGLVirtualInput, MGLObject)
 public:
  // DynamicCast also answers the sprite mouse and key listener records
  // with the input filter's parts: the filter is the post listener that a
  // window sprite refers to through this object.
  // Device types.
  enum : int32_t {
    deviceKeyboard = 0,
    deviceMouse = 1,
    deviceJoyStick = 2,
    deviceCommand = 3,
    deviceSignal = 4,
  };
  // Keyboard codes: virtual key and context bits.
  enum : int64_t {
    vkeyCodeMask = 0xFFFF,
    vkeyContextMask = 0xFF0000,
    vkeyContextCapital = 0x10000,
    vkeyContextShift = 0x100000,
    vkeyContextControl = 0x200000,
    vkeyContextMenu = 0x400000,
  };
  // Mouse codes.
  enum : int64_t {
    mouseLeft = 1,
    mouseRight = 2,
    mouseMiddle = 4,
    mouseWheelNegative = 38,
    mouseWheelPositive = 40,
  };
  // Joystick codes.
  enum : int64_t {
    joyUp = 0,
    joyDown = 1,
    joyLeft = 2,
    joyRight = 3,
    joyButton1 = 4,
    joyButton2,
    joyButton3,
    joyButton4,
    joyButton5,
    joyButton6,
    joyButton7,
    joyButton8,
    joyRightStickUp = 20,
    joyRightStickDown = 21,
    joyRightStickLeft = 22,
    joyRightStickRight = 23,
  };
  // Joystick numbers.
  enum : int64_t {
    joyStickId1 = 0,
    joyStickId2 = 1,
    joyStickXInput1 = 2,
    joyStickXInput2,
    joyStickXInput3,
    joyStickXInput4,
    joyStickUser1 = 6,
    joyStickUser2,
    joyStickUser3,
    joyStickUser4,
  };
  // Behaviour flags.
  enum : uint64_t {
    behaviorAnalogToDirection = 1,  // polled sticks press direction buttons
  };
  // Command priorities (those of MGLSprite::OnCommand).
  enum : int32_t {
    commandLow = -5,
    commandBelow = -1,
    commandNormal = 0,
    commandAbove = 1,
  };

  static constexpr int32_t kJoyStickCount = 10;   // joystick numbers 0-9
  static constexpr int32_t kPolledJoySticks = 6;  // 0-5 come from the device
  static constexpr int32_t kButtonCodes = 36;     // codes with a state
  static constexpr int32_t kMapChainLimit = 256;  // further mapping steps
  static constexpr uint32_t kDefaultQueueLimit = 16;
  static constexpr uint32_t kPressedBit = 0x80000000u;
  static constexpr uint32_t kCounterMask = 0x7FFFFFFFu;
  static constexpr uint64_t kRepollMs = 5;  // getters poll when older
  static constexpr float kStickThreshold = 0.5f;

  static bool HasState(int64_t number, int64_t code) {
    return number >= 0 && number < kJoyStickCount && code >= 0 && code < kButtonCodes;
  }

  struct InputEvent {
    int32_t typeDevice = deviceKeyboard;
    int64_t numDevice = 0;
    int64_t codeKey = 0;
    MSystem::SString strCommand;

    InputEvent() = default;
    InputEvent(int32_t type, int64_t number, int64_t code) : typeDevice(type), numDevice(number), codeKey(code) {}
    InputEvent(int32_t type, const char16_t* command) : typeDevice(type) { strCommand = command ? command : u""; }

    // Type, number, code (as signed values), then the command text: the
    // first difference that is not 0, or 0 for equal events.
    int64_t Compare(const InputEvent& other) const;
    bool operator==(const InputEvent& other) const { return Compare(other) == 0; }
    bool operator!=(const InputEvent& other) const { return Compare(other) != 0; }
    bool operator<(const InputEvent& other) const { return Compare(other) < 0; }
    bool operator>(const InputEvent& other) const { return Compare(other) > 0; }
  };

  struct Command {
    MSystem::SString strFullID;
    MSystem::SString strID;
    int64_t nParam = 0;
    int64_t nCode = 0;
    int32_t nPriority = 0;
    bool fOverwritable = false;
  };

  struct InputMapEntry {
    InputEvent input;
    InputEvent output;
  };

  class InputEventMap {
   public:
    InputEventMap() = default;
    InputEventMap(const InputEventMap&) = delete;
    InputEventMap& operator=(const InputEventMap&) = delete;

    // Inserts input -> output, replacing the output of an equal input.
    void SetEntry(const InputEvent& input, const InputEvent& output);
    // False when no entry has that input.
    bool RemoveEntry(const InputEvent& input);
    void RemoveAll() { m_entries.RemoveAll(); }
    // The entry whose input equals event, or null.
    const InputMapEntry* Find(const InputEvent& event) const;
    // The mapped event (context bits dropped when the exact code has no
    // entry, then the chain followed); nothing when no entry matches.
    std::optional<InputEvent> MapEvent(const InputEvent& event) const;

    uint32_t GetCount() const { return m_entries.GetLength(); }
    const InputMapEntry* GetEntryAt(uint32_t i) const { return m_entries.GetAt(i); }

   private:
    // The first index whose input is not below event; *found when equal.
    uint32_t LowerBound(const InputEvent& event, bool* found) const;
    MSystem::SObjectArray<InputMapEntry> m_entries;
  };

  // The window sprite's post listener: maps what the sprite tree left
  // unhandled through the filter map and hands it to its owner.
  class InputFilter : public MGLSpriteMouseListener, public MGLSpriteKeyListener {
   public:
    explicit InputFilter(MGLVirtualInput* owner = nullptr) : m_pOwner(owner) {}
    InputFilter(const InputFilter&) = delete;
    InputFilter& operator=(const InputFilter&) = delete;
    ~InputFilter() override;

    // True when the mapped event was delivered to the target sprite.
    virtual bool Dispatch(const InputEvent& event, bool down);

    bool OnMouseWheel(MGLSprite* sprite, int32_t delta, double x, double y, uint64_t flags) override;
    bool OnLButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags) override;
    bool OnLButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags) override;
    bool OnRButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags) override;
    bool OnRButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags) override;
    bool OnKeyDown(MGLSprite* sprite, uint64_t vkey, uint64_t flags) override;
    bool OnKeyUp(MGLSprite* sprite, uint64_t vkey, uint64_t flags) override;
    bool OnCommand(MGLSprite* sprite, const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                   bool overwritable) override;

    MGLVirtualInput* GetOwner() const { return m_pOwner; }
    void SetTargetSprite(MGLSprite* sprite);
    MGLSprite* GetTargetSprite() const;
    InputEventMap& GetFilterMap() { return m_map; }

   private:
    bool Deliver(const InputEvent& event, bool down);
    // The filter map's result for event, copied under the owner's lock.
    std::optional<InputEvent> MapThroughFilter(const InputEvent& event);

    MGLVirtualInput* m_pOwner;
    MSystem::SSmartReference<MGLSprite> m_refTarget;
    InputEventMap m_map;
  };

  class PollingTimer : public MGLSpriteTimer {
    ZSL_DECLARE_CLASS(PollingTimer, MGLSpriteTimer)
   public:
    explicit PollingTimer(MGLVirtualInput* input = nullptr);
    bool OnTimer(MGLSprite* sprite, uint32_t msecElapsed) override;
    MGLVirtualInput* GetVirtualInput() const { return m_refInput.Get(); }

   private:
    MSystem::SSmartReference<MGLVirtualInput> m_refInput;
  };

  class JoyButtonListener : public MGLSpriteButtonListener, public MGLBasicForm::ItemInteractive {
   public:
    JoyButtonListener(MGLVirtualInput* input, int64_t code, int64_t number);
    bool OnButtonPushed(MGLSpriteButton* button, bool repeat) override;
    bool OnChangedButtonStatus(MGLSpriteButton* button) override;
    // The same for a form item; only MGLBasicForm::Button items count.
    virtual bool OnChangedFormButtonStatus(MGLBasicForm::Item* item, uint64_t param1, uint64_t param2);
    bool IsPressed() const { return m_fPressed; }

   private:
    bool ChangeStatus(bool pushed);

    MSystem::SSmartReference<MGLVirtualInput> m_refInput;
    int64_t m_nNumber;
    int64_t m_nCode;
    bool m_fPressed = false;
  };

  MGLVirtualInput();
  MGLVirtualInput(const MGLVirtualInput&) = delete;
  MGLVirtualInput& operator=(const MGLVirtualInput&) = delete;
  ~MGLVirtualInput() override;

  // --- virtual operations, in slot order
  // 0 after a poll, 1 when the device is not captured or not ready.
  virtual int32_t PollJoyStick();
  virtual bool GetAnalogJoyPosition(float* x, float* y, float* z, float* r, int64_t number);
  virtual bool GetJoyStickState(UI::MGLJoyStick::JOYSTICK_STATE* state, int64_t number);
  virtual bool IsJoyButtonPushing(int64_t code, int64_t number);
  virtual int32_t Lock(int64_t timeoutMs = -1);
  virtual int32_t Lock(const char* file, int line, int64_t timeoutMs);
  virtual int32_t Unlock();
  virtual int32_t UnlockAll();
  virtual int32_t Relock(int32_t count);
  virtual int32_t GetLockCount();

  void SetSyncMutex(MSystem::SSharableMutex* mutex) { m_pMutex = mutex; }
  MSystem::SSharableMutex* GetSyncMutex() const { return m_pMutex; }

  // --- events
  void OnInputDown(const InputEvent& event);
  void OnInputUp(const InputEvent& event);
  // 0 when an event was taken, 1 when the queue is empty (out untouched).
  int32_t GetInputEvent(InputEvent& out);
  void SetInputQueueLimit(uint32_t limit) {
    if (limit) m_nQueueLimit = limit;
  }
  uint32_t GetInputQueueLimit() const { return m_nQueueLimit; }
  void FlushInputQueue();
  uint32_t GetInputQueueLength();

  // --- button states
  uint32_t GetJoyButtonPushed(int64_t code, int64_t number);
  void ResetJoyButtonPushed(int64_t code, int64_t number);
  void ResetAllJoyButtonPushed();

  // --- commands
  void AddCommand(const char16_t* name, int64_t param, int64_t code, int32_t priority, bool overwritable);
  int32_t GetCommand(Command& out);
  void FlushCommandQueue();

  // --- maps
  void AddFilter(const InputEvent& input, const InputEvent& output);
  void AddInputMap(const InputEvent& input, const InputEvent& output);
  void RemoveFilter(const InputEvent& input);
  void RemoveInputMap(const InputEvent& input);
  void RemoveAllFilter();
  void RemoveAllInputMap();
  // The mapped event, copied under the lock; nothing when unmapped.
  std::optional<InputEvent> GetFilterAs(const InputEvent& event);
  std::optional<InputEvent> GetInputMapAs(const InputEvent& event);
  // 1 when the file cannot be read as XML (the map stays as it was), else
  // the result of the matching Read operation.
  int32_t LoadPrefilter(const char16_t* path);
  int32_t LoadPostfilter(const char16_t* path);
  // 0, or 1 when there is no "filter" element (the map is then empty).
  int32_t ReadPrefilter(MSystem::SXMLDocument* node);
  int32_t ReadPostfilter(MSystem::SXMLDocument* node);

  // --- binding and devices
  // An input attached to a window (this one or another) is first detached
  // from it: one window, one polling timer at a time.
  void AttachPostListenerToWindow(MGLWindowSprite* window, uint32_t deviceMask);
  // The polling timer and the capture go only with the window attached to;
  // the window's post listeners are cleared in any case.
  void DetachPostListenerToWindow(MGLWindowSprite* window);
  void SetSoftwareAnalogPosition(float x, float y, float z, float r, int64_t number);
  void SetVRViewProducer(MGLVRViewProducer* producer, int32_t number);
  uint64_t GetBehaviorFlags() const { return m_nBehaviorFlags; }
  void SetBehaviorFlags(uint64_t flags) { m_nBehaviorFlags = flags; }
  uint32_t GetJoyStickDeviceMask() const { return m_nDeviceMask; }

  InputFilter& GetInputFilter() { return m_filter; }
  UI::MGLJoyStick& GetJoyStickDevice() { return m_joyStick; }
  bool IsCaptured() const { return m_fCaptured; }
  bool IsCapturePending() const { return m_fCapturePending; }
  PollingTimer* GetPollingTimer() const { return m_pPollingTimer; }

 private:
  // Holds the object's lock for a scope (nothing when the wait failed).
  class Hold {
   public:
    explicit Hold(MGLVirtualInput* input) : m_pInput(input), m_fHeld(input->Lock(-1) == 0) {}
    ~Hold() {
      if (m_fHeld) m_pInput->Unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    MGLVirtualInput* m_pInput;
    bool m_fHeld;
  };

  void AddEntry(InputEventMap& map, const InputEvent& input, const InputEvent& output);
  int32_t LoadFilterFile(InputEventMap& map, const char16_t* path);
  int32_t ReadFilterNode(InputEventMap& map, MSystem::SXMLDocument* node);
  // Press or release of one joystick code.
  void SendJoy(int64_t number, int64_t code, bool down);
  // Presses and releases for a stick moved from (px, py) to (x, y).
  void SendStick(int64_t number, float px, float py, float x, float y, int64_t codeLeft, int64_t codeRight,
                 int64_t codeUp, int64_t codeDown);
  void SendButtonChanges(int64_t number, uint64_t previous, uint64_t current);
  void PollVRControllers();

  InputFilter m_filter;
  InputEventMap m_inputMap;
  bool m_fCaptured = false;
  bool m_fCapturePending = false;
  bool m_connected[kJoyStickCount] = {};
  UI::MGLJoyStick m_joyStick;
  UI::MGLJoyStick::JOYSTICK_STATE m_current[kJoyStickCount] = {};
  UI::MGLJoyStick::JOYSTICK_STATE m_previous[kJoyStickCount] = {};
  MSystem::SSmartReference<MGLVRViewProducer> m_refVRProducer;
  int32_t m_nVRJoyStick = 0;
  uint32_t m_nDeviceMask = 0;
  uint64_t m_nLastPollTime = 0;
  PollingTimer* m_pPollingTimer = nullptr;
  // The window sprite attached to (its sprite part; clears when it goes):
  // one window and one polling timer at a time.
  MSystem::SSmartReference<MGLSprite> m_refAttachedWindow;
  uint64_t m_nBehaviorFlags = 0;
  uint32_t m_buttonStates[kJoyStickCount][kButtonCodes] = {};
  MSystem::SObjectArray<InputEvent> m_eventQueue;
  uint32_t m_nQueueLimit = kDefaultQueueLimit;
  MSystem::SObjectArray<Command> m_commandQueue;
  MSystem::SSharableMutex* m_pMutex;
};

}  // namespace MirelGL
