// One thread that aborts the armed target once its bound has passed. A
// target that keeps running after an abort (a thread object whose run
// swallows one) is aborted again every bound while `repeat` is set;
// otherwise it is disarmed after its abort. Arm and Disarm come from the
// fuzzed thread; the watchdog thread lives for the whole process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

template <typename Target>
class FuzzWatchdog {
 public:
  using AbortFunction = void (*)(Target*);
  FuzzWatchdog(std::chrono::milliseconds bound, AbortFunction abort, bool repeat)
      : m_bound(bound), m_abort(abort), m_repeat(repeat), m_thread([this] { Watch(); }) {
    m_thread.detach();
  }
  void Arm(Target* target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = target;
    m_deadline = std::chrono::steady_clock::now() + m_bound;
    m_cv.notify_one();
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = nullptr;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (!m_target) {
        m_cv.wait(lock);
      } else if (std::chrono::steady_clock::now() >= m_deadline) {
        m_abort(m_target);
        if (m_repeat)
          m_deadline = std::chrono::steady_clock::now() + m_bound;
        else
          m_target = nullptr;
      } else {
        m_cv.wait_until(lock, m_deadline);
      }
    }
  }
  const std::chrono::milliseconds m_bound;
  const AbortFunction m_abort;
  const bool m_repeat;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  Target* m_target = nullptr;
  std::chrono::steady_clock::time_point m_deadline;
  std::thread m_thread;
};
