/*
 * Checks that a guarded call turns a fault into a false result and lets the process go on, and
 * that an unguarded fault is reported by the installed reporter before the process ends.
 * ReadUnmapped supplies the memory fault for both.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "platform/fault_report.h"

namespace {

// The volatile read cannot be optimised away, and AddressSanitizer is kept from checking it first.
// The death test expects this same address in the report.
__attribute__((no_sanitize("address"))) void ReadUnmapped(void*) {
  volatile int* p = reinterpret_cast<volatile int*>(0x1000);
  (void)*p;
}

}  // namespace

TEST(PlatformFaultReport, GuardedCallsSurviveFaults) {
  int ran = 0;
  EXPECT_TRUE(platform::RunFaultGuarded([](void* c) { ++*static_cast<int*>(c); }, &ran));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(platform::RunFaultGuarded(ReadUnmapped, nullptr));
  EXPECT_FALSE(platform::RunFaultGuarded([](void*) { raise(SIGBUS); }, nullptr));
  // A fault inside a nested guard ends only the inner call.
  struct Nested {
    // Both fields start opposite to what is expected, so a body that never ran fails the test.
    bool inner = true;
    bool after = false;
  } n;
  EXPECT_TRUE(platform::RunFaultGuarded(
      [](void* c) {
        auto* s = static_cast<Nested*>(c);
        s->inner = platform::RunFaultGuarded(ReadUnmapped, nullptr);
        s->after = true;
      },
      &n));
  EXPECT_FALSE(n.inner);
  EXPECT_TRUE(n.after);
  // The fault signals are usable again after a caught fault.
  EXPECT_FALSE(platform::RunFaultGuarded(ReadUnmapped, nullptr));
}

TEST(PlatformFaultReportDeathTest, UnguardedFaultIsReportedAndEndsTheProcess) {
  // This style runs the test binary anew for each child, so reporters are installed only in the
  // children.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        platform::InstallFaultReporter();
        ReadUnmapped(nullptr);
      },
      "quillon: unhandled SIGSEGV at 0000000000001000 in thread [0-9]+");
  EXPECT_DEATH(
      {
        platform::InstallFaultReporter();
        raise(SIGILL);
      },
      "quillon: unhandled SIGILL");
}
