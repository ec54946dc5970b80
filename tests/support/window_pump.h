// Tests of windows: running the calling thread's message loop until a
// condition holds, and delivering input given through SDL.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/ui_thread.h"
#include "platform/waitable.h"

namespace test_support {

// Generous (see support/eventually.h): a wait that ends early costs
// nothing, and a busy machine may take seconds to deliver an event.
constexpr uint32_t kWindowTimeoutMs = 60000;

// Dispatches every message queued for the calling thread.
inline void DrainMessages() {
  platform::ThreadMessage m;
  while (platform::PeekMessage(&m, nullptr, 0, 0, true)) {
    platform::TranslateMessage(m);
    platform::DispatchMessage(m);
  }
}

// Dispatches the calling thread's messages until done() holds (true) or
// the time is up (false).
inline bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = kWindowTimeoutMs) {
  uint64_t end = platform::TickCount64() + timeoutMs;
  for (;;) {
    DrainMessages();
    if (done()) return true;
    uint64_t now = platform::TickCount64();
    if (now >= end) return false;
    size_t index;
    platform::WaitForAnyOrMessage(nullptr, 0, static_cast<uint32_t>(std::min<uint64_t>(end - now, 20)), &index);
  }
}

// Dispatches messages for a while (for checks that something does not
// happen).
inline void PumpFor(uint32_t milliseconds) { PumpUntil([] { return false; }, milliseconds); }

// Lets the UI thread turn the input given so far into messages, then
// dispatches them.
inline void DeliverInput() {
  platform::FlushUiEvents();
  DrainMessages();
}

}  // namespace test_support
