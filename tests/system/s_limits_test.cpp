// The shared caps' compare: WithinCap is exact across signs and widths, so
// a reader may hand it a count of any type without a wrap deciding.
#include "system/s_limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace s_limits_test {

using MSystem::Limits::WithinCap;

// The compare runs while the table is built, so each row can pass its own argument types and the
// loop sees just the bool.
struct CapCase {
  const char* name;
  bool within;
  bool expected;
};

TEST(SystemWithinCap, TheCompareIsExactAcrossSignsAndWidths) {
  // Turned into a signed type this value would become -1 and pass the cap, just as -1 turned
  // unsigned would become huge and fail.
  constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
  // Each row breaks one kind of careless compare. The 32-bit row adds 2^32 to the cap, so its low
  // 32 bits equal the cap and a compare that cut the count to 32 bits would let it through.
  const CapCase cases[] = {
      {"at the cap", WithinCap(MSystem::Limits::kMaxImageSide, MSystem::Limits::kMaxImageSide), true},
      {"one past the cap", WithinCap(int64_t{MSystem::Limits::kMaxImageSide} + 1, MSystem::Limits::kMaxImageSide),
       false},
      {"a negative count under an unsigned cap", WithinCap(int64_t{-1}, MSystem::Limits::kMaxWholeBlockBytes), true},
      {"an unsigned count past a signed cap's type", WithinCap(kHuge, MSystem::Limits::kMaxDocumentNesting), false},
      {"a count past 32 bits under a 32-bit cap",
       WithinCap(uint64_t{MSystem::Limits::kMaxHttpHeadLines} + (uint64_t{1} << 32), MSystem::Limits::kMaxHttpHeadLines),
       false},
      {"a wide block count at its cap", WithinCap(uint64_t{0x7FFFFFF0}, MSystem::Limits::kMaxWholeBlockBytes), true},
      {"a wide block count past it", WithinCap(uint64_t{0x7FFFFFF1}, MSystem::Limits::kMaxWholeBlockBytes), false},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.within, c.expected);
  }
  static_assert(WithinCap(MSystem::Limits::kMaxDocumentNesting, MSystem::Limits::kMaxDocumentNesting),
                "the compare is usable in constant expressions");
}

}  // namespace s_limits_test
