#include "common/mirelglx/sprite/mgl_joystick.h"

#include <mutex>

#include "system/mgl_abstract_window.h"
#include "system/s_procedure.h"

namespace MirelGL {
namespace UI {

ZSL_IMPLEMENT_NAMED_CLASS(MGLJoyStick, "MirelGL::UI::MGLJoyStick")

namespace {

constexpr uint32_t kPovCentred = platform::kPovCentred;
constexpr uint32_t kPovRight = 9000, kPovDown = 18000, kPovLeft = 27000;

// 2 (value - min) / (max - min) - 1, the differences unsigned, divided in
// single precision.
float Axis(uint32_t value, uint32_t minimum, uint32_t maximum) {
  const uint32_t range = maximum - minimum;
  if (range == 0) return 0.0f;
  return 2.0f * static_cast<float>(value - minimum) / static_cast<float>(range) - 1.0f;
}

// value / 32768 when its magnitude reaches the dead zone, else 0.
float PadAxis(int16_t value, int32_t deadZone, bool negate) {
  const int32_t v = value;
  if ((v < 0 ? -v : v) < deadZone) return 0.0f;
  const float f = static_cast<float>(v) / 32768.0f;
  return negate ? -f : f;
}

// Posts a job wrapped in a sync procedure and waits for it; true when it
// finished within the time. The wrapper deletes itself (and the job) once
// the job has ended. False without posting leaves the job to the caller.
enum class Posted { finished, pending, failed };
Posted PostAndWait(MGLAbstractWindow* window, MSystem::SProcedure* job, int64_t timeoutMs) {
  auto* sync = new MSystem::SSyncProcedure(job, true);
  if (!sync) return Posted::failed;
  if (window->PostUIThread(sync) != 0) {
    delete sync;  // never run; the job goes back to the caller
    return Posted::failed;
  }
  const int32_t waited = sync->Wait(timeoutMs);
  sync->Release();
  return waited == 0 ? Posted::finished : Posted::pending;
}

}  // namespace

// What a capture job and its joystick share: the joystick, until it cuts
// the link. Run holds the mutex throughout, so a joystick that cuts the
// link waits for a job running on it.
struct MGLJoyStick::JobLink {
  std::mutex mutex;
  MGLJoyStick* joystick;
  explicit JobLink(MGLJoyStick* j) : joystick(j) {}
};

class MGLJoyStick::BeginJoyStickProc : public MSystem::SProcedure {
 public:
  BeginJoyStickProc(std::shared_ptr<JobLink> link, void* window) : m_link(std::move(link)), m_hWindow(window) {}
  int32_t Run() override {
    std::lock_guard<std::mutex> lock(m_link->mutex);
    MGLJoyStick* j = m_link->joystick;
    if (!j) return 0;
    const uint32_t mask = j->m_deviceMask;
    if (mask & kGamePadMask) {
      JOYSTICK_STATE scratch;
      for (int32_t u = 0; u < kGamePads; ++u)
        if (mask & (4u << u)) j->ReadGamePad(&scratch, u);
    }
    // Read into locals, then handed over under the state lock: a caller
    // may poll while this job runs late on the UI thread.
    platform::JoystickCaps caps[kMultimedia];
    for (int32_t i = 0; i < kMultimedia; ++i)
      if (!platform::GetJoystickCaps(i, &caps[i])) caps[i] = platform::JoystickCaps{};
    uint32_t captured = 0;
    auto window = static_cast<platform::WindowHandle>(m_hWindow);
    for (int32_t i = 0; i < kMultimedia; ++i)
      if ((mask & (1u << i)) && platform::CaptureJoystick(window, i, kCapturePeriod)) captured |= 1u << i;
    {
      std::lock_guard<std::mutex> state(j->m_stateLock);
      for (int32_t i = 0; i < kMultimedia; ++i) j->m_caps[i] = caps[i];
      if (captured) {
        for (JOYSTICK_STATE& last : j->m_lastState) {
          last.x = last.y = last.z = last.r = 0.0f;
          last.buttons = 0;
        }
      }
      j->m_capturedMask = captured;
    }
    j->m_readyEvent.SetSignal();
    return 0;
  }

 private:
  std::shared_ptr<JobLink> m_link;
  void* m_hWindow;
};

class MGLJoyStick::ReleaseJoyStickProc : public MSystem::SProcedure {
 public:
  ReleaseJoyStickProc(uint32_t captured, void* window) : m_captured(captured), m_hWindow(window) {}
  int32_t Run() override {
    Release(m_captured);
    return 0;
  }
  static void Release(uint32_t captured) {
    for (int32_t i = 0; i < kMultimedia; ++i)
      if (captured & (1u << i)) platform::ReleaseJoystickCapture(i);
  }

 private:
  uint32_t m_captured;
  void* m_hWindow;  // the window the joysticks were captured to
};

MGLJoyStick::MGLJoyStick() { m_readyEvent.Create(0); }

MGLJoyStick::~MGLJoyStick() { CutCaptureJob(); }

void MGLJoyStick::CutCaptureJob() {
  if (!m_pCaptureJob) return;
  {
    std::lock_guard<std::mutex> lock(m_pCaptureJob->mutex);
    m_pCaptureJob->joystick = nullptr;
  }
  m_pCaptureJob.reset();
}

int32_t MGLJoyStick::BeginCapture(MGLAbstractWindow* window, uint32_t deviceMask) {
  if (!window) return 1;
  // A job still in flight is replaced by this one.
  CutCaptureJob();
  if (GetCapturedMask() & kMultimediaMask) return 1;
  m_deviceMask = deviceMask;
  m_readyEvent.ResetSignal();
  auto link = std::make_shared<JobLink>(this);
  auto* job = new BeginJoyStickProc(link, window->GetWindowHandle());
  m_pCaptureJob = link;
  switch (PostAndWait(window, job, kCaptureWait)) {
    case Posted::finished: return 0;
    case Posted::pending: return 5;
    case Posted::failed: break;
  }
  delete job;
  CutCaptureJob();
  return 1;
}

int32_t MGLJoyStick::WaitReadyCapture(int64_t timeoutMs) { return m_readyEvent.Wait(timeoutMs); }

int32_t MGLJoyStick::ReleaseCapture(MGLAbstractWindow* window) {
  if (!window) return 1;
  m_readyEvent.Wait(kReleaseReadyWait);
  // A job that has not run by now must not capture afterwards.
  CutCaptureJob();
  m_readyEvent.ResetSignal();
  if (const uint32_t captured = GetCapturedMask() & kMultimediaMask) {
    auto* job = new ReleaseJoyStickProc(captured, window->GetWindowHandle());
    if (PostAndWait(window, job, kCaptureWait) == Posted::failed) {
      // No UI thread to run it: the captures must not outlive the window.
      delete job;
      ReleaseJoyStickProc::Release(captured);
    }
  }
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_capturedMask = 0;
  }
  return 0;
}

uint64_t MGLJoyStick::PovButtons(uint32_t pov) {
  if (pov == kPovCentred) return 0;
  uint64_t bits = 0;
  if (pov < kPovRight || pov > kPovLeft) bits |= buttonUp;
  if (pov > kPovRight && pov < kPovLeft) bits |= buttonDown;
  if (pov > 0 && pov < kPovDown) bits |= buttonRight;
  if (pov > kPovDown) bits |= buttonLeft;
  return bits;
}

void MGLJoyStick::ConvertJoystick(const platform::JoystickCaps& caps, const platform::JoystickState& raw,
                                  JOYSTICK_STATE* state) {
  state->Clear();
  state->x = Axis(raw.x, caps.xMin, caps.xMax);
  state->y = Axis(raw.y, caps.yMin, caps.yMax);
  if (caps.hasZ) state->z = Axis(raw.z, caps.zMin, caps.zMax);
  if (caps.hasR) state->r = Axis(raw.r, caps.rMin, caps.rMax);
  // Button n (bit n - 1) lands on bit n + 3: a left rotation by 4 of the
  // 32-bit word, so buttons 29-32 fold onto the hat's bits 0-3.
  const uint32_t b = raw.buttons;
  state->buttons = static_cast<uint32_t>(b << buttonFirst | b >> (32 - buttonFirst)) | PovButtons(raw.pov);
}

void MGLJoyStick::ConvertGamePad(const platform::GamePadState& raw, JOYSTICK_STATE* state) {
  state->Clear();
  uint64_t buttons = raw.buttons;
  if (raw.leftTrigger >= kTriggerPress) {
    buttons |= buttonLeftTrigger;
    state->leftTrigger = static_cast<float>(raw.leftTrigger) / 255.0f;
  }
  if (raw.rightTrigger >= kTriggerPress) {
    buttons |= buttonRightTrigger;
    state->rightTrigger = static_cast<float>(raw.rightTrigger) / 255.0f;
  }
  state->buttons = buttons;
  state->x = PadAxis(raw.thumbLX, kLeftDeadZone, false);
  state->y = PadAxis(raw.thumbLY, kLeftDeadZone, true);
  state->z = PadAxis(raw.thumbRX, kRightDeadZone, false);
  state->r = PadAxis(raw.thumbRY, kRightDeadZone, true);
}

int32_t MGLJoyStick::ReadJoystick(JOYSTICK_STATE* state, int32_t number) {
  platform::JoystickCaps caps;
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    if (!(m_capturedMask & (1u << number))) return -1;
    caps = m_caps[number];
  }
  platform::JoystickState raw;
  if (!platform::ReadJoystick(number, &raw)) return -1;
  ConvertJoystick(caps, raw, state);
  std::lock_guard<std::mutex> hold(m_stateLock);
  m_lastState[number] = *state;
  return 0;
}

// From a poll and from the capture job on the UI thread.
int32_t MGLJoyStick::ReadGamePad(JOYSTICK_STATE* state, int32_t user) {
  platform::GamePadState raw;
  const bool read = platform::ReadGamePad(user, &raw);
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    if (!read) {
      m_xinputConnected &= ~(1u << user);
      return -1;
    }
    m_xinputConnected |= 1u << user;
    m_xinputState[user] = raw;
  }
  ConvertGamePad(raw, state);
  return 0;
}

int32_t MGLJoyStick::PollJoyStick(JOYSTICK_STATE* state, int32_t index) {
  // Scripts pass any index: it is checked before it is shifted.
  if (index < 0 || index > 31 || !(m_deviceMask & (1u << index))) return 3;
  if (!state) return -1;
  if (index < kMultimedia) return ReadJoystick(state, index);
  if (index < kJoySticks) return ReadGamePad(state, index - kMultimedia);
  return -1;
}

}  // namespace UI
}  // namespace MirelGL
