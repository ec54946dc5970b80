#include "common/mirelglx/sprite/mgl_joystick.h"

#include <atomic>
#include <cstring>

#include "platform/joystick.h"
#include "system/mgl_abstract_window.h"
#include "system/s_procedure.h"
#include "zsl/e_input_filter.h"

namespace MirelGL {
namespace UI {

ZSL_IMPLEMENT_NAMED_CLASS(MGLJoyStick, "MirelGL::UI::MGLJoyStick")

namespace {
constexpr uint32_t kMultimediaMask = 0x3;
constexpr uint32_t kAxisMax = 65535;
}  // namespace

struct MGLJoyStick::CaptureState {
  platform::Handle hReady = platform::CreateEvent(true, false);
  void* hWindow = nullptr;
  uint32_t mask = 0;
  std::atomic<uint32_t> captured{0};  // multimedia joysticks taken (bits 0-1)
  std::atomic<bool> cancelled{false};
  ~CaptureState() {
    if (hReady) platform::CloseHandle(hReady);
  }
  static void Release(uint32_t bits) {
    for (int32_t i = 0; i < 2; ++i)
      if (bits & (1u << i)) platform::ReleaseJoystickCapture(i);
  }
};

// Posted to the UI thread; deletes itself when it has run.
class MGLJoyStick::CaptureProcedure : public MSystem::SProcedure {
 public:
  explicit CaptureProcedure(std::shared_ptr<CaptureState> state) : m_state(std::move(state)) {}
  int32_t Run() override {
    CaptureState& s = *m_state;
    if (!s.cancelled.load()) {
      auto window = static_cast<platform::WindowHandle>(s.hWindow);
      uint32_t got = 0;
      for (int32_t i = 0; i < 2; ++i)
        if ((s.mask & (1u << i)) && window && platform::CaptureJoystick(window, i, kCapturePeriod)) got |= 1u << i;
      s.captured.fetch_or(got);
      // The first read of the pads wakes their state copies.
      for (int32_t pad = 0; pad < platform::kMaxGamePads; ++pad) {
        if (!(s.mask & (4u << pad))) continue;
        platform::GamePadState st;
        platform::ReadGamePad(pad, &st);
      }
      // Cancelled meanwhile: the device has gone or let go; release here.
      if (s.cancelled.load()) CaptureState::Release(s.captured.exchange(0));
    }
    platform::SetEvent(s.hReady);
    return 0;
  }
  void EndProcedure() override { delete this; }

 private:
  std::shared_ptr<CaptureState> m_state;
};

MGLJoyStick::MGLJoyStick() = default;

MGLJoyStick::~MGLJoyStick() { CancelCapture(); }

void MGLJoyStick::CancelCapture() {
  if (m_pState) {
    m_pState->cancelled.store(true);
    CaptureState::Release(m_pState->captured.exchange(0));
    m_pState.reset();
  }
  m_dwDeviceMask = 0;
  m_bCaptured = false;
}

int32_t MGLJoyStick::BeginCapture(MGLAbstractWindow* window, uint32_t deviceMask) {
  if (!window || m_bCaptured) return 1;
  auto state = std::make_shared<CaptureState>();
  if (!state->hReady) return 1;
  state->hWindow = window->GetWindowHandle();
  state->mask = deviceMask;
  auto* procedure = new CaptureProcedure(state);
  if (!procedure) return 1;
  if (window->PostUIThread(procedure) != 0) {
    delete procedure;
    return 1;
  }
  m_pState = std::move(state);
  m_dwDeviceMask = deviceMask;
  m_bCaptured = true;
  return platform::WaitForOne(m_pState->hReady, static_cast<uint32_t>(kCaptureWait)) == platform::WAIT_SIGNALLED ? 0
                                                                                                                : 5;
}

int32_t MGLJoyStick::WaitReadyCapture(int64_t timeoutMs) {
  if (!m_pState) return 1;
  uint32_t ms = timeoutMs < 0 ? platform::kInfinite
                              : static_cast<uint32_t>(timeoutMs >= platform::kInfinite ? platform::kInfinite - 1 : timeoutMs);
  return platform::WaitForOne(m_pState->hReady, ms) == platform::WAIT_SIGNALLED ? 0 : 4;
}

int32_t MGLJoyStick::ReleaseCapture(MGLAbstractWindow* window) {
  if (!window) return 1;
  CancelCapture();
  return 0;
}

bool MGLJoyStick::ReadMultimediaJoystick(int32_t number, JOYSTICK_STATE* state) {
  platform::JoystickState st;
  if (!platform::ReadJoystick(number, &st)) return false;
  std::memset(state, 0, sizeof(*state));
  state->x = EInputAxisValue(st.x, 0, kAxisMax);
  state->y = EInputAxisValue(st.y, 0, kAxisMax);
  state->z = EInputAxisValue(st.z, 0, kAxisMax);
  state->r = EInputAxisValue(st.r, 0, kAxisMax);
  state->buttons = EInputPovBits(st.pov) | (static_cast<uint64_t>(st.buttons) << buttonFirst);
  return true;
}

bool MGLJoyStick::ReadGamePad(int32_t pad, JOYSTICK_STATE* state) {
  platform::GamePadState st;
  if (!platform::ReadGamePad(pad, &st)) return false;
  std::memset(state, 0, sizeof(*state));
  state->x = EInputPadAxis(st.thumbLX, kEInputLeftDeadZone, false);
  state->y = EInputPadAxis(st.thumbLY, kEInputLeftDeadZone, true);
  state->z = EInputPadAxis(st.thumbRX, kEInputRightDeadZone, false);
  state->r = EInputPadAxis(st.thumbRY, kEInputRightDeadZone, true);
  uint64_t buttons = st.buttons;
  if (st.leftTrigger >= kTriggerPress) buttons |= buttonLeftTrigger;
  if (st.rightTrigger >= kTriggerPress) buttons |= buttonRightTrigger;
  state->buttons = buttons;
  state->leftTrigger = static_cast<float>(st.leftTrigger) / 255.0f;
  state->rightTrigger = static_cast<float>(st.rightTrigger) / 255.0f;
  return true;
}

int32_t MGLJoyStick::GetState(JOYSTICK_STATE* state, int32_t number) {
  if (!state || number < 0 || number >= kJoySticks) return -1;
  if (!(m_dwDeviceMask & (1u << number))) return 3;
  bool ok = (m_dwDeviceMask & kMultimediaMask & (1u << number)) ? ReadMultimediaJoystick(number, state)
                                                                 : ReadGamePad(number - 2, state);
  return ok ? 0 : -1;
}

}  // namespace UI
}  // namespace MirelGL
