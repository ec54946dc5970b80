#include "common/mirelglx/sprite/mgl_joystick.h"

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

// Posted to the UI thread; sets the device's ready event when it has run.
// It belongs to the device and outlives every post (the destructor waits).
class MGLJoyStick::CaptureProcedure : public MSystem::SProcedure {
 public:
  explicit CaptureProcedure(MGLJoyStick* owner) : m_pOwner(owner) {}
  int32_t Run() override {
    m_pOwner->RunCapture();
    return 0;
  }

 private:
  MGLJoyStick* m_pOwner;
};

MGLJoyStick::MGLJoyStick() : m_hReady(platform::CreateEvent(true, true)) {}

MGLJoyStick::~MGLJoyStick() {
  // A capture still running on the UI thread must finish before the
  // procedure goes.
  if (m_bPending && m_hReady) platform::WaitForOne(m_hReady, platform::kInfinite);
  delete m_pProcedure;
  for (int32_t i = 0; i < 2; ++i)
    if (m_dwCapturedJoysticks & (1u << i)) platform::ReleaseJoystickCapture(i);
  if (m_hReady) platform::CloseHandle(m_hReady);
}

void MGLJoyStick::RunCapture() {
  auto window = static_cast<platform::WindowHandle>(m_hWindow);
  for (int32_t i = 0; i < 2; ++i) {
    if (!(m_dwDeviceMask & (1u << i))) continue;
    // A joystick that is not there is simply not captured; reads still go on.
    if (window && platform::CaptureJoystick(window, i, kCapturePeriod)) m_dwCapturedJoysticks |= 1u << i;
  }
  // The first read of the pads wakes their state copies.
  for (int32_t pad = 0; pad < platform::kMaxGamePads; ++pad) {
    if (!(m_dwDeviceMask & (4u << pad))) continue;
    platform::GamePadState st;
    platform::ReadGamePad(pad, &st);
  }
  platform::SetEvent(m_hReady);
}

int32_t MGLJoyStick::BeginCapture(MGLAbstractWindow* window, uint32_t deviceMask) {
  if (!window || m_bCaptured || m_bPending || !m_hReady) return 1;
  if (!m_pProcedure) m_pProcedure = new CaptureProcedure(this);
  if (!m_pProcedure) return 1;
  m_hWindow = window->GetWindowHandle();
  m_dwDeviceMask = deviceMask;
  m_dwCapturedJoysticks = 0;
  platform::ResetEvent(m_hReady);
  m_bPending = true;
  if (window->PostUIThread(m_pProcedure) != 0) {
    m_bPending = false;
    platform::SetEvent(m_hReady);
    return 1;
  }
  m_bCaptured = true;
  if (platform::WaitForOne(m_hReady, static_cast<uint32_t>(kCaptureWait)) == platform::WAIT_SIGNALLED) {
    m_bPending = false;
    return 0;
  }
  return 5;
}

int32_t MGLJoyStick::WaitReadyCapture(int64_t timeoutMs) {
  if (!m_hReady) return 1;
  uint32_t ms = timeoutMs < 0 ? platform::kInfinite
                              : static_cast<uint32_t>(timeoutMs >= platform::kInfinite ? platform::kInfinite - 1 : timeoutMs);
  if (platform::WaitForOne(m_hReady, ms) != platform::WAIT_SIGNALLED) return 4;
  m_bPending = false;
  return 0;
}

int32_t MGLJoyStick::ReleaseCapture(MGLAbstractWindow* window) {
  if (!window) return 1;
  if (m_bPending) WaitReadyCapture(-1);
  for (int32_t i = 0; i < 2; ++i)
    if (m_dwCapturedJoysticks & (1u << i)) platform::ReleaseJoystickCapture(i);
  m_dwCapturedJoysticks = 0;
  m_bCaptured = false;
  return 0;
}

bool MGLJoyStick::ReadMultimediaJoystick(int32_t number, JoyStickState* state) {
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

bool MGLJoyStick::ReadGamePad(int32_t pad, JoyStickState* state) {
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

int32_t MGLJoyStick::GetState(JoyStickState* state, int32_t number) {
  if (!state || number < 0 || number >= kJoySticks) return -1;
  if (!(m_dwDeviceMask & (1u << number))) return 3;
  bool ok = (m_dwDeviceMask & kMultimediaMask & (1u << number)) ? ReadMultimediaJoystick(number, state)
                                                                 : ReadGamePad(number - 2, state);
  return ok ? 0 : -1;
}

}  // namespace UI
}  // namespace MirelGL
