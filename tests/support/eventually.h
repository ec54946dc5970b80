// Waiting in tests for what another thread or process brings about: a
// condition polled on the real clock until it holds, with a time-out
// generous enough for a slow, busy machine. A wait ends as soon as its
// condition holds, so only a failing test pays for the time-out; when it
// runs out, the failure says what was awaited and for how long.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"

namespace test_support {

constexpr uint32_t kWaitTimeoutMs = 60000;

inline ::testing::AssertionResult Eventually(const std::string& what, const std::function<bool()>& condition,
                                             uint32_t timeoutMs = kWaitTimeoutMs) {
  uint64_t start = platform::TickCount64();
  for (;;) {
    if (condition()) return ::testing::AssertionSuccess();
    uint64_t waited = platform::TickCount64() - start;
    if (waited >= timeoutMs)
      return ::testing::AssertionFailure() << "timed out after " << waited << " ms waiting for " << what;
    platform::Sleep(2);
  }
}

}  // namespace test_support
