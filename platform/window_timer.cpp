// Window timers: one service thread queues WM_TIMER for the owner threads.
//
// Invariants (guarded by TimerState::mutex): a window holds each id at most
// once; every timer's window was valid when the timer was set and its
// timers are removed when it is destroyed. A tick is queued only when none
// for that timer waits in the owner's queue (PostWindowMessageOnce), and
// the next one is due an interval after it, so a busy receiver sees one
// tick rather than a pile.
#include <algorithm>
// std::chrono comes through <condition_variable>: <chrono> itself holds a
// text that the Shift-JIS execution set cannot take.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/message_queue.h"
#include "platform/window_internal.h"

namespace platform {

using namespace window_detail;

namespace {

// Shorter intervals are raised to this.
constexpr uint32_t kMinimumInterval = 10;
constexpr uint32_t kMaximumInterval = 0x7FFFFFFF;

using Clock = std::chrono::steady_clock;

struct Timer {
  WindowHandle window;
  uintptr_t id;
  uint32_t interval;
  TimerRoutine routine;
  uint32_t owner;
  Clock::time_point due;
};

struct TimerState {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Timer> timers;
  bool running = false;
};
// Never freed: the service thread runs until the process ends.
TimerState& State() {
  static TimerState* state = new TimerState;
  return *state;
}

void ServiceThread() {
  TimerState& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (s.timers.empty()) {
      s.changed.wait(lock);
      continue;
    }
    Clock::time_point next = s.timers.front().due;
    for (const Timer& t : s.timers) next = std::min(next, t.due);
    if (Clock::now() < next) {
      s.changed.wait_until(lock, next);
      continue;
    }
    Clock::time_point now = Clock::now();
    for (Timer& t : s.timers) {
      if (t.due > now) continue;
      PostWindowMessageOnce(t.owner, t.window, WM_TIMER, t.id, reinterpret_cast<intptr_t>(t.routine));
      t.due = now + std::chrono::milliseconds(t.interval);
    }
  }
}

}  // namespace

uintptr_t SetWindowTimer(WindowHandle window, uintptr_t id, uint32_t intervalMs, TimerRoutine routine) {
  uint32_t owner = GetWindowThread(window);
  if (!owner) return 0;
  uint32_t interval = std::clamp(intervalMs, kMinimumInterval, kMaximumInterval);
  TimerState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    Timer timer{window, id, interval, routine, owner, Clock::now() + std::chrono::milliseconds(interval)};
    auto it = std::find_if(s.timers.begin(), s.timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it != s.timers.end())
      *it = timer;
    else
      s.timers.push_back(timer);
    if (!s.running) {
      s.running = true;
      std::thread(ServiceThread).detach();
    }
  }
  s.changed.notify_one();
  return id ? id : 1;
}

bool KillWindowTimer(WindowHandle window, uintptr_t id) {
  TimerState& s = State();
  uint32_t owner;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = std::find_if(s.timers.begin(), s.timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == s.timers.end()) return false;
    owner = it->owner;
    s.timers.erase(it);
  }
  RemoveWindowMessages(owner, window, WM_TIMER, id, false);
  return true;
}

namespace window_detail {

void KillAllWindowTimers(WindowHandle window) {
  TimerState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::erase_if(s.timers, [&](const Timer& t) { return t.window == window; });
}

bool IsTimerRoutine(WindowHandle window, uintptr_t id, intptr_t routine) {
  TimerState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const Timer& t : s.timers)
    if (t.window == window && t.id == id) return reinterpret_cast<intptr_t>(t.routine) == routine;
  return false;
}

}  // namespace window_detail

}  // namespace platform
