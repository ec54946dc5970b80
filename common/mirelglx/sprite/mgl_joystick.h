// MirelGL::UI::MGLJoyStick, the game-controller device of a virtual input.
// Joysticks 0-1 are the multimedia joysticks 1 and 2 (platform joysticks 0
// and 1), 2-5 the game pads 1 to 4; the conversions of positions, hats and
// pads are those of the input filter (zsl/e_input_filter.h).
//
// The capture runs as a procedure on the window's UI thread. The procedure
// and the device share one capture state (ready event, captured joysticks,
// cancelled flag), so neither waits for the other: a device that goes, or
// releases, before its procedure ran cancels it, and whichever side comes
// last releases the joysticks taken.
#pragma once
#include <cstdint>
#include <memory>

#include "common/mirelgl/mgl_object.h"
#include "platform/waitable.h"

namespace MirelGL {
class MGLAbstractWindow;

namespace UI {

class MGLJoyStick : public MGLObject {
  ZSL_DECLARE_CLASS(MGLJoyStick, MGLObject)
 public:
  static constexpr int32_t kJoySticks = 6;
  static constexpr uint32_t kCapturePeriod = 15;    // ms, multimedia joysticks
  static constexpr int64_t kCaptureWait = 100;      // ms BeginCapture waits
  static constexpr uint32_t kTriggerPress = 30;     // trigger bits from this value
  // Button mask bits.
  enum : uint64_t {
    buttonUp = 0x1,
    buttonDown = 0x2,
    buttonLeft = 0x4,
    buttonRight = 0x8,
    buttonFirst = 4,  // multimedia buttons from this bit
    buttonLeftTrigger = 0x10000,
    buttonRightTrigger = 0x20000,
  };

  // The state record, copied as a whole; scripts see its 56 bytes (14
  // little-endian words, the button word taking two).
  struct JOYSTICK_STATE {
    float x, y, z, r;  // -1 to 1
    uint64_t buttons;
    float leftTrigger, rightTrigger;  // 0 to 1
    uint32_t reserved[6];

    // Every member, the reserved words included, to zero.
    JOYSTICK_STATE& Clear() {
      *this = JOYSTICK_STATE{};
      return *this;
    }
  };
  static_assert(sizeof(JOYSTICK_STATE) == 56, "the script interface's 56-byte record");

  MGLJoyStick();
  ~MGLJoyStick() override;

  // 1 for a null window or a capture already held; else the capture runs
  // on the window's UI thread: 0 when it finished within 100 ms, else 5.
  virtual int32_t BeginCapture(MGLAbstractWindow* window, uint32_t deviceMask);
  // 0 when the capture procedure has finished, 4 on time-out.
  virtual int32_t WaitReadyCapture(int64_t timeoutMs);
  // 1 for a null window, else 0.
  virtual int32_t ReleaseCapture(MGLAbstractWindow* window);
  // 0 and a filled record; 3 when number's bit is not in the device mask;
  // -1 when the joystick did not answer (or number is out of range).
  virtual int32_t GetState(JOYSTICK_STATE* state, int32_t number);

  bool IsCaptured() const { return m_bCaptured; }
  uint32_t GetDeviceMask() const { return m_dwDeviceMask; }

  // The conversions, for every reader of the devices.
  static bool ReadMultimediaJoystick(int32_t number, JOYSTICK_STATE* state);
  static bool ReadGamePad(int32_t pad, JOYSTICK_STATE* state);

 private:
  struct CaptureState;
  class CaptureProcedure;
  void CancelCapture();

  std::shared_ptr<CaptureState> m_pState;  // of the capture held or pending
  uint32_t m_dwDeviceMask = 0;
  bool m_bCaptured = false;
};

}  // namespace UI
}  // namespace MirelGL
