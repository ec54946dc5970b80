// Runs a piece of test work on a thread with a small stack and waits for
// it: a walk that nests one call per level overflows there at a depth the
// tests reach quickly, so a test shows that a walk does not recurse.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/thread.h"

namespace test_support {

inline void RunOnSmallStack(const std::function<void()>& work, size_t stackSize = 256 * 1024) {
  platform::Handle thread = platform::CreateThread(
      [](void* argument) -> uint32_t {
        (*static_cast<const std::function<void()>*>(argument))();
        return 0;
      },
      const_cast<std::function<void()>*>(&work), stackSize, nullptr);
  ASSERT_NE(thread, platform::kNoHandle);
  EXPECT_EQ(platform::WaitForOne(thread, platform::kInfinite), platform::WAIT_SIGNALLED);
  platform::CloseHandle(thread);
}

}  // namespace test_support
