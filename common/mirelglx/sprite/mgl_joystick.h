// MirelGL::UI::MGLJoyStick, the game-controller device of a virtual input
// and of scripts: two multimedia joysticks (devices 0 and 1, platform
// joysticks 0 and 1) captured to a window, and four game pads (devices 2 to
// 5, platform pads 0 to 3). Devices 6 to 9 are never served here.
//
// Capture: BeginCapture posts a BeginJoyStickProc (in an SSyncProcedure) to
// the window's UI thread and waits for it at most 100 ms; the job reads the
// requested pads once, the joysticks' capabilities, captures the requested
// joysticks (capturedMask) and sets readyEvent. ReleaseCapture lets a job
// in flight finish (1000 ms), then posts a ReleaseJoyStickProc.
//
// The job reaches the joystick through a link that the joystick cuts when
// it goes or releases before the job ran; a cut job touches nothing, so a
// UI thread that runs it late never writes into a joystick that is gone
// and never captures after a release.
//
// Polls run on the caller's thread and ask it for no lock. What the capture
// job and the polls share (capturedMask, the caps, the last states, the pad
// states and xinputConnected) is handed over under m_stateLock, held only
// for the copies: a job that runs late on the UI thread may meet a poll.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/mirelgl/mgl_object.h"
#include "platform/joystick.h"
#include "system/s_synchronism.h"

namespace MirelGL {
class MGLAbstractWindow;

namespace UI {

class MGLJoyStick : public MGLObject {
  ZSL_DECLARE_CLASS(MGLJoyStick, MGLObject)
 public:
  static constexpr int32_t kJoySticks = 6;      // devices 0-5 are served
  static constexpr int32_t kMultimedia = 2;     // devices 0-1
  static constexpr int32_t kGamePads = 4;       // devices 2-5
  static constexpr uint32_t kMultimediaMask = 0x3;
  static constexpr uint32_t kGamePadMask = 0x3C;
  static constexpr uint32_t kCapturePeriod = 15;      // ms, multimedia joysticks
  static constexpr int64_t kCaptureWait = 100;        // ms a caller waits for a job
  static constexpr int64_t kReleaseReadyWait = 1000;  // ms ReleaseCapture waits for a capture in flight
  static constexpr uint32_t kTriggerPress = 30;       // trigger bits and values from this value
  static constexpr int32_t kLeftDeadZone = 7849;
  static constexpr int32_t kRightDeadZone = 8689;

  // Button bits (the script constants).
  enum : uint64_t {
    buttonUp = 0x1,
    buttonDown = 0x2,
    buttonLeft = 0x4,
    buttonRight = 0x8,
    buttonFirst = 4,  // multimedia button n on bit n + 3 (29-32 fold onto 0-3)
    buttonLeftTrigger = 0x10000,
    buttonRightTrigger = 0x20000,
  };

  // The state record; scripts see its 56 bytes (14 little-endian words, the
  // button word taking two).
  struct JOYSTICK_STATE {
    float x, y, z, r;  // -1 to 1; y and r: pushed up is negative on a pad
    uint64_t buttons;
    float leftTrigger, rightTrigger;  // 0 to 1 (pads only)
    uint32_t reserved[6];             // always 0

    JOYSTICK_STATE& Clear() {
      *this = JOYSTICK_STATE{};
      return *this;
    }
  };
  static_assert(sizeof(JOYSTICK_STATE) == 56, "the script interface's 56-byte record");
  static_assert(offsetof(JOYSTICK_STATE, buttons) == 16 && offsetof(JOYSTICK_STATE, leftTrigger) == 24 &&
                    offsetof(JOYSTICK_STATE, rightTrigger) == 28,
                "the script interface's field offsets");

  MGLJoyStick();
  // Releases no capture (its users release it first); a job not yet run is
  // cut off.
  ~MGLJoyStick() override;
  MGLJoyStick(const MGLJoyStick&) = delete;
  MGLJoyStick& operator=(const MGLJoyStick&) = delete;

  // 1 for a null window, a multimedia joystick captured already, or a job
  // that cannot be posted; 0 when the capture job finished within 100 ms,
  // else 5 (the job still runs and sets the ready event).
  virtual int32_t BeginCapture(MGLAbstractWindow* window, uint32_t deviceMask);
  // The wait on the ready event: 0 set, 4 time-out, 1 failure.
  virtual int32_t WaitReadyCapture(int64_t timeoutMs);
  // 1 for a null window; else 0, with the joysticks released.
  virtual int32_t ReleaseCapture(MGLAbstractWindow* window);
  // 3 when the index is outside 0-31 or its bit is not in the device mask;
  // 0 with the record filled; -1 when the device cannot be read (not
  // captured, absent, or not served here).
  virtual int32_t PollJoyStick(JOYSTICK_STATE* state, int32_t index);

  uint32_t GetDeviceMask() const { return m_deviceMask; }
  uint32_t GetCapturedMask() const {
    std::lock_guard<std::mutex> hold(m_stateLock);
    return m_capturedMask;
  }
  uint32_t GetXInputConnected() const {
    std::lock_guard<std::mutex> hold(m_stateLock);
    return m_xinputConnected;
  }

  // The conversions of a poll. An axis whose range is empty reads 0.
  static void ConvertJoystick(const platform::JoystickCaps& caps, const platform::JoystickState& raw,
                              JOYSTICK_STATE* state);
  static void ConvertGamePad(const platform::GamePadState& raw, JOYSTICK_STATE* state);
  // The hat's direction bits for a point of view in hundredths of a degree.
  static uint64_t PovButtons(uint32_t pov);

 private:
  struct JobLink;
  class BeginJoyStickProc;
  class ReleaseJoyStickProc;

  // Cuts the link of the capture job, run or not.
  void CutCaptureJob();
  int32_t ReadJoystick(JOYSTICK_STATE* state, int32_t number);
  int32_t ReadGamePad(JOYSTICK_STATE* state, int32_t user);

  MSystem::SSignalEvent m_readyEvent;
  std::atomic<uint32_t> m_deviceMask{0};
  mutable std::mutex m_stateLock;
  uint32_t m_capturedMask = 0;
  platform::JoystickCaps m_caps[kMultimedia] = {};
  JOYSTICK_STATE m_lastState[kMultimedia] = {};
  uint32_t m_xinputConnected = 0;
  platform::GamePadState m_xinputState[kGamePads] = {};
  std::shared_ptr<JobLink> m_pCaptureJob;  // the last capture job posted
};

}  // namespace UI
}  // namespace MirelGL
