// The process's peak resident memory: known, never falling, and it counts
// memory the process has touched.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace process_test {

TEST(ProcessTest, PeakResidentMemoryCountsTouchedMemoryAndNeverFalls) {
  const uint64_t before = platform::PeakResidentBytes();
  ASSERT_GT(before, 0u);
  constexpr size_t kBytes = size_t(64) << 20;
  auto block = std::make_unique<unsigned char[]>(kBytes);
  std::memset(block.get(), 0x5A, kBytes);
  const uint64_t touched = platform::PeakResidentBytes();
  EXPECT_GE(touched, before);
  EXPECT_GE(touched, uint64_t(kBytes));
  block.reset();
  EXPECT_GE(platform::PeakResidentBytes(), touched);
}

}  // namespace
