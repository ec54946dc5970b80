// Motion sensors on SDL, and the scripted source (motion_sensor.h).
//
// Invariants: a MotionSensor* is a number of the sensor table (State::open,
// handle_table.h), never an address, so a closed sensor's handle finds
// nothing. Each open sensor's record is in that table; its SDL sensor (sdl)
// is touched only on the UI thread, and is null for a scripted sensor or
// once the UI thread has stopped. The table, the scripted queues and the
// counts are guarded by State::mutex.
#include "platform/motion_sensor.h"

#include <SDL.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/handle_table.h"
#include "platform/ui_thread.h"
#include "platform/ui_window.h"

namespace platform {

namespace {

struct SensorRecord {
  MotionSensorKind kind;
  bool scripted;
  SDL_Sensor* sdl = nullptr;
};

constexpr float kDegreesPerRadian = 57.29577951308232f;

struct Scripted {
  bool ok;
  MotionReading reading;
};

struct State {
  std::mutex mutex;
  HandleTable<SensorRecord> open{HandleKind::motionSensor};
  bool scripted = false;
  bool attached[kMotionSensorKinds] = {};
  std::deque<Scripted> queue[kMotionSensorKinds];
  MotionSensorRequests requests = {};
};
State& TheState() {
  static State* state = new State;
  return *state;
}

std::atomic<bool> g_sdlStarted{false};

// The UI thread stops: SDL closes its sensors with it.
void OnStop() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.open.ForEach([](uintptr_t, SensorRecord& sensor) {
    if (sensor.sdl) SDL_SensorClose(sensor.sdl);
    sensor.sdl = nullptr;
  });
  SDL_QuitSubSystem(SDL_INIT_SENSOR);
  g_sdlStarted = false;
}

// Runs work on the UI thread with SDL's sensors started.
template <class F>
bool OnSensorThread(F work) {
  if (!IsUiThreadRunning() && !StartUiThread(nullptr)) return false;
  bool ok = false;
  RunOnUiThread([&] {
    if (!g_sdlStarted) {
      if (SDL_InitSubSystem(SDL_INIT_SENSOR) != 0) return;
      AddUiStopHandler(&OnStop);
      g_sdlStarted = true;
    }
    ok = work();
  });
  return ok;
}

SDL_Sensor* OpenSdlSensor(MotionSensorKind kind) {
  if (kind == kCompass) return nullptr;
  const SDL_SensorType wanted = kind == kAccelerometer ? SDL_SENSOR_ACCEL : SDL_SENSOR_GYRO;
  SDL_Sensor* found = nullptr;
  OnSensorThread([&] {
    for (int i = 0; i < SDL_NumSensors() && !found; ++i)
      if (SDL_SensorGetDeviceType(i) == wanted) found = SDL_SensorOpen(i);
    return found != nullptr;
  });
  return found;
}

// SDL reads the accelerometer as the force that holds the device (+g
// upwards at rest) in m/s^2, the gyrometer in rad/s.
bool ReadSdlSensor(uintptr_t handle, MotionSensorKind kind, MotionReading* reading) {
  float data[3] = {};
  bool ok = false;
  // A thread that has stopped has closed the sensor: no new one is started.
  RunOnUiThread([&] {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    SensorRecord* sensor = s.open.Find(handle);
    ok = sensor && sensor->sdl && SDL_SensorGetData(sensor->sdl, data, 3) == 0;
  });
  if (!ok) return false;
  for (int i = 0; i < 3; ++i)
    reading->value[i] = kind == kAccelerometer ? -data[i] / SDL_STANDARD_GRAVITY : data[i] * kDegreesPerRadian;
  reading->present = 0x7;
  return true;
}

uintptr_t Key(MotionSensor* sensor) { return reinterpret_cast<uintptr_t>(sensor); }
MotionSensor* SensorOf(uintptr_t handle) { return reinterpret_cast<MotionSensor*>(handle); }

}  // namespace

MotionSensor* OpenMotionSensor(MotionSensorKind kind) {
  if (kind < 0 || kind >= kMotionSensorKinds) return nullptr;
  State& s = TheState();
  bool scripted;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    scripted = s.scripted;
    if (scripted) {
      ++s.requests.opens[kind];
      if (!s.attached[kind]) return nullptr;
      return SensorOf(s.open.Add({kind, true}));
    }
  }
  SDL_Sensor* sdl = OpenSdlSensor(kind);
  if (!sdl) return nullptr;
  std::lock_guard<std::mutex> lock(s.mutex);
  return SensorOf(s.open.Add({kind, false, sdl}));
}

bool ReadMotionSensor(MotionSensor* sensor, MotionReading* reading) {
  if (!sensor || !reading) return false;
  State& s = TheState();
  std::unique_lock<std::mutex> lock(s.mutex);
  const SensorRecord* record = s.open.Find(Key(sensor));
  if (!record) return false;
  const MotionSensorKind kind = record->kind;
  if (!record->scripted) {
    lock.unlock();
    return ReadSdlSensor(Key(sensor), kind, reading);
  }
  if (!s.scripted) return false;
  ++s.requests.reads[kind];
  std::deque<Scripted>& q = s.queue[kind];
  if (q.empty()) return false;
  const Scripted front = q.front();
  if (q.size() > 1) q.pop_front();
  if (front.ok) *reading = front.reading;
  return front.ok;
}

void CloseMotionSensor(MotionSensor* sensor) {
  if (!sensor) return;
  State& s = TheState();
  bool scripted;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    const SensorRecord* record = s.open.Find(Key(sensor));
    if (!record) return;
    scripted = record->scripted;
  }
  auto forget = [&] {
    std::lock_guard<std::mutex> lock(s.mutex);
    SensorRecord record{};
    if (s.open.Remove(Key(sensor), &record) && record.sdl) SDL_SensorClose(record.sdl);
  };
  // SDL's handle is closed on the UI thread, in turn with its stop (which
  // closes the handles still open); a thread that has stopped has closed
  // it already.
  if (scripted || !RunOnUiThread(forget)) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.open.Remove(Key(sensor));
  }
}

void UseScriptedMotionSensors(bool on) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.scripted = on;
  for (int k = 0; k < kMotionSensorKinds; ++k) {
    s.attached[k] = false;
    s.queue[k].clear();
  }
  s.requests = {};
}

void AttachScriptedMotionSensor(MotionSensorKind kind, bool attached) {
  if (kind < 0 || kind >= kMotionSensorKinds) return;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.attached[kind] = attached;
}

void QueueScriptedMotionReading(MotionSensorKind kind, const MotionReading& reading) {
  if (kind < 0 || kind >= kMotionSensorKinds) return;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.queue[kind].push_back({true, reading});
}

void QueueScriptedMotionFailure(MotionSensorKind kind) {
  if (kind < 0 || kind >= kMotionSensorKinds) return;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.queue[kind].push_back({false, {}});
}

MotionSensorRequests ScriptedMotionSensorRequests() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.requests;
}

}  // namespace platform
