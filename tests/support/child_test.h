// Runs a command that starts a child test (usually this test program with a
// filter) and checks that it ends in time with exit code 0.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/child_process.h"
#include "platform/waitable.h"

namespace test_support {

inline void ExpectChildPasses(const std::string& command, uint32_t milliseconds = 120000) {
  platform::Handle process = platform::kNoHandle;
  ASSERT_TRUE(platform::SpawnProcess(nullptr, command.c_str(), nullptr, nullptr, &process, nullptr)) << command;
  EXPECT_EQ(platform::WaitForOne(process, milliseconds), platform::WAIT_SIGNALLED);
  uint32_t code = 1;
  EXPECT_TRUE(platform::GetExitCode(process, &code));
  EXPECT_EQ(code, 0u);
  platform::CloseHandle(process);
}

}  // namespace test_support
