#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fault.h"
#include "platform/virtual_memory.h"


namespace platform_fault_test {
using namespace platform;

volatile uintptr_t g_zero = 0;

// Faults the compiler cannot see coming, hidden from the sanitizers' own
// checks.
__attribute__((noinline, no_sanitize("undefined", "address"))) void WriteThroughNull() {
  *reinterpret_cast<volatile int*>(g_zero) = 1;
}
__attribute__((noinline, no_sanitize("undefined"))) void DivideByZero() {
  volatile int a = 1;
  volatile int b = static_cast<int>(g_zero);
  a = a / b;
}
__attribute__((noinline)) void IllegalInstruction() { asm volatile("ud2"); }
__attribute__((noinline)) void Halt() { asm volatile("hlt"); }

// A filter that tells the fault's code, and for a breakpoint whether the
// address is the int3 byte itself, then ends the process.
int TellAndExit(FaultRecord* record, FaultContext* context) {
  char text[64];
  unsigned char byte = 0;
  ReadMemorySafely(record->address, &byte, 1);
  int n = snprintf(text, sizeof(text), "code=%08X at-cc=%d rip-is-address=%d\n", record->code, byte == 0xCC,
                   context->rip == record->address);
  WriteErrorSafely(text, static_cast<size_t>(n));
  std::_Exit(3);
}


TEST(PlatformFault, GuardedCallSurvivesAFault) {
  EXPECT_TRUE(RunFaultGuarded([](void*) {}, nullptr));
  EXPECT_FALSE(RunFaultGuarded([](void*) { WriteThroughNull(); }, nullptr));
  // Nested guards: the inner fault ends only the inner call.
  static int reached = 0;
  reached = 0;
  EXPECT_TRUE(RunFaultGuarded(
      [](void*) {
        EXPECT_FALSE(RunFaultGuarded([](void*) { DivideByZero(); }, nullptr));
        reached = 1;
      },
      nullptr));
  EXPECT_EQ(reached, 1);
  // Faults are delivered normally again afterwards; a raised fault signal
  // counts too.
  EXPECT_FALSE(RunFaultGuarded([](void*) { IllegalInstruction(); }, nullptr));
  EXPECT_FALSE(RunFaultGuarded([](void*) { raise(SIGBUS); }, nullptr));
}

TEST(PlatformFault, ReadMemorySafelyStopsAtTheFirstUnreadableByte) {
  size_t page = PageSize();
  auto* memory = static_cast<unsigned char*>(CommitMemory(2 * page));
  ASSERT_NE(memory, nullptr);
  ReleaseMemory(memory + page, page);  // the second page is gone
  memset(memory, 0xAB, page);
  unsigned char buffer[64];
  EXPECT_EQ(ReadMemorySafely(reinterpret_cast<uint64_t>(memory), buffer, sizeof(buffer)), sizeof(buffer));
  EXPECT_EQ(buffer[63], 0xAB);
  EXPECT_EQ(ReadMemorySafely(reinterpret_cast<uint64_t>(memory + page - 10), buffer, sizeof(buffer)), 10u);
  EXPECT_EQ(ReadMemorySafely(reinterpret_cast<uint64_t>(memory + page), buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(ReadMemorySafely(0, buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(ReadMemorySafely(0x0000800000000000ull, buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(ReadMemorySafely(~uint64_t{0} - 4, buffer, sizeof(buffer)), 0u);  // wraps the address space
  ReleaseMemory(memory, page);
}

TEST(PlatformFault, FaultsArriveWithTheirCodes) {
  struct Case {
    void (*fault)();
    const char* expected;
  } cases[] = {
      {WriteThroughNull, "code=C0000005"},
      {DivideByZero, "code=C0000094"},
      {IllegalInstruction, "code=C000001D"},
      {Halt, "code=C0000096"},
      {[] { asm volatile("int3"); }, "code=80000003 at-cc=1 rip-is-address=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          InstallFaultFilter(TellAndExit);
          c.fault();
          std::_Exit(0);
        },
        testing::ExitedWithCode(3), c.expected);
  }
}

}  // namespace platform_fault_test
