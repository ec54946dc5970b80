// Calls from engine threads into an adapter's script task.
//
// The engine keeps an adapter (a listener, timer or controller made by a
// script) by a reference that the script side may clear at any moment.
// The delivering thread therefore pins the adapter for the call: it reads
// the reference's target and attaches a reference of its own in one step
// under MSystem::g_csmutexGlobal, so the adapter (or its holder) cannot die
// between the read and the call, and lets go after the call. Calls into
// one adapter's task are serialised by the adapter's recursive gate, so a
// task never runs on two threads at once (a call the script makes back
// into the engine may deliver again on the same thread).
#pragma once
#include <mutex>
#include <utility>

#include "system/s_object.h"

namespace Vantor {

class LPinnedTarget {
 public:
  // Pins from's target as it is now (nothing when from is empty).
  explicit LPinnedTarget(const MSystem::SReference& from);
  LPinnedTarget(const LPinnedTarget&) = delete;
  LPinnedTarget& operator=(const LPinnedTarget&) = delete;

  MSystem::SObject* Get() const { return m_pin.GetTarget(); }
  explicit operator bool() const { return Get() != nullptr; }

 private:
  MSystem::SSyncReference m_pin;
};

// The serialising gate of one adapter.
class LAdapterGate {
 public:
  // Runs call(target) with from's target pinned and the gate held; false
  // (call not run) when from refers to nothing.
  template <class F>
  bool CallPinned(const MSystem::SReference& from, F&& call) {
    LPinnedTarget pin(from);
    if (!pin) return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::forward<F>(call)(pin.Get());
    return true;
  }

 private:
  std::recursive_mutex m_mutex;
};

}  // namespace Vantor
