#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/jit_arena.h"
#include "support/process_maps.h"

namespace platform_jit_arena_test {

using test_support::PermissionsAt;

// The arena's count is back where it was when the test ends.
class JitArenaTest : public ::testing::Test {
 protected:
  void SetUp() override { m_committed = platform::JitCommittedBytes(); }
  void TearDown() override {
    platform::FailNextJitCommits(0);
    EXPECT_EQ(platform::JitCommittedBytes(), m_committed);
  }
  size_t m_committed = 0;
};

TEST_F(JitArenaTest, RunsGoFromWritableToExecutableAndBackToNoAccess) {
  uint8_t* base = platform::JitArenaBase();
  ASSERT_NE(base, nullptr);
  const size_t page = platform::JitPageSize();
  size_t committed = 0;
  auto* p = static_cast<uint8_t*>(platform::CommitJitPages(page + 1, &committed));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(committed, 2 * page);
  EXPECT_GE(p, base);
  EXPECT_LE(p + committed, base + platform::kJitArenaBytes);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
  for (size_t i = 0; i < committed; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(PermissionsAt(p), "rw-p");
  p[0] = 0xC3;  // ret
  ASSERT_TRUE(platform::SealJitPages(p, committed));
  EXPECT_EQ(PermissionsAt(p), "r-xp");
  EXPECT_EQ(PermissionsAt(p + page), "r-xp");
  reinterpret_cast<void (*)()>(p)();
  EXPECT_TRUE(test_support::WritableExecutableMappings(base, base + platform::kJitArenaBytes).empty());
  platform::ReleaseJitPages(p, committed);
  EXPECT_EQ(PermissionsAt(p), "---p");
  // The run is handed out again, its old bytes gone.
  auto* q = static_cast<uint8_t*>(platform::CommitJitPages(2 * page));
  EXPECT_EQ(q, p);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[0], 0);
  platform::ReleaseJitPages(q, 2 * page);
}

TEST_F(JitArenaTest, FreedRunsJoinAndAreTakenFirstFit) {
  const size_t page = platform::JitPageSize();
  void* a = platform::CommitJitPages(page);
  void* b = platform::CommitJitPages(page);
  void* c = platform::CommitJitPages(page);
  ASSERT_TRUE(a && b && c);
  platform::ReleaseJitPages(a, page);
  platform::ReleaseJitPages(b, page);
  // a and b joined: two pages fit where they were.
  void* d = platform::CommitJitPages(2 * page);
  EXPECT_EQ(d, a);
  platform::ReleaseJitPages(c, page);
  platform::ReleaseJitPages(d, 2 * page);
}

TEST_F(JitArenaTest, RefusesWhatIsNotItsOwn) {
  const size_t page = platform::JitPageSize();
  static uint8_t outside[64];
  EXPECT_FALSE(platform::SealJitPages(outside, 64));
  platform::ReleaseJitPages(outside, 64);  // ignored
  void* p = platform::CommitJitPages(page);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(platform::SealJitPages(static_cast<uint8_t*>(p) + 1, 16));  // not a page start
  EXPECT_FALSE(platform::SealJitPages(p, 0));
  // Sizes that would wrap when rounded to pages.
  EXPECT_FALSE(platform::SealJitPages(p, ~size_t{0}));
  platform::ReleaseJitPages(p, ~size_t{0} - 1);  // ignored
  EXPECT_EQ(test_support::PermissionsAt(p), "rw-p");
  platform::ReleaseJitPages(p, page);
  EXPECT_EQ(platform::CommitJitPages(0), nullptr);
  EXPECT_EQ(platform::CommitJitPages(platform::kJitArenaBytes + 1), nullptr);
}

TEST_F(JitArenaTest, FailureHookAndExhaustionFailCommits) {
  const size_t page = platform::JitPageSize();
  platform::FailNextJitCommits(2);
  EXPECT_EQ(platform::CommitJitPages(page), nullptr);
  EXPECT_EQ(platform::CommitJitPages(page), nullptr);
  void* p = platform::CommitJitPages(page);
  EXPECT_NE(p, nullptr);
  // More than is left of the arena.
  EXPECT_EQ(platform::CommitJitPages(platform::kJitArenaBytes), nullptr);
  platform::ReleaseJitPages(p, page);
}

TEST_F(JitArenaTest, RunsGivenBackTwiceOrNeverCommittedAreRefused) {
  // A run released twice would go on the free list twice and be handed to
  // two owners; sealing a free run would make dropped pages executable.
  const size_t page = platform::JitPageSize();
  auto* a = static_cast<uint8_t*>(platform::CommitJitPages(page));
  auto* b = static_cast<uint8_t*>(platform::CommitJitPages(page));
  auto* c = static_cast<uint8_t*>(platform::CommitJitPages(page));
  ASSERT_TRUE(a && b && c);
  const size_t committed = platform::JitCommittedBytes();
  platform::ReleaseJitPages(a, page);
  platform::ReleaseJitPages(b, page);  // joins a
  platform::ReleaseJitPages(b, page);  // again: refused
  platform::ReleaseJitPages(a, 2 * page);
  EXPECT_EQ(platform::JitCommittedBytes(), committed - 2 * page);
  EXPECT_FALSE(platform::SealJitPages(a, page));
  EXPECT_EQ(PermissionsAt(a), "---p");
  // Half free, half committed.
  EXPECT_FALSE(platform::SealJitPages(b, 2 * page));
  platform::ReleaseJitPages(b, 2 * page);
  EXPECT_EQ(PermissionsAt(c), "rw-p");
  // The free pages go to one owner each.
  auto* d = static_cast<uint8_t*>(platform::CommitJitPages(2 * page));
  auto* e = static_cast<uint8_t*>(platform::CommitJitPages(page));
  ASSERT_TRUE(d && e);
  EXPECT_TRUE(e + page <= d || d + 2 * page <= e);
  // Past the top of what was ever handed out.
  uint8_t* top = std::max({c, d + page, e}) + page;
  EXPECT_FALSE(platform::SealJitPages(top, page));
  platform::ReleaseJitPages(top, page);
  platform::ReleaseJitPages(c, page);
  platform::ReleaseJitPages(d, 2 * page);
  platform::ReleaseJitPages(e, page);
}

}  // namespace
