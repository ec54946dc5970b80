// The loop's own way to a word at sp (straight into the stack record)
// against the handlers' way through the address cache, on random programs
// of accesses at sp of every width and displacement, pushes, pops and
// "add.sp", sp moved into the data block and back by general instructions,
// and stores into the stack block through another register read back at
// sp. One bench runs the loop with the standard tables; the other has one
// handler replaced, which sends every load and store through its handler.
// Both must end with the same status, registers, ip and bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "tests/qlncs/processor_test_support.h"

namespace zcs_mirel2_sp_word_paths_test {

using namespace vm_test;

constexpr uint32_t kRounds = 3000;

// The standard nop, but not the standard table's entry.
void NopByHandler(Context* c) { c->m_ip.offset += 1; }

class SpWordGenerator {
 public:
  explicit SpWordGenerator(uint64_t seed) : m_rng(seed) {}

  CodeWriter Make() {
    CodeWriter w;
    const uint32_t count = 2 + Pick(16);
    for (uint32_t i = 0; i < count; ++i) Instruction(w);
    w.B({0xFD});
    return w;
  }

 private:
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }
  uint8_t Reg() { return static_cast<uint8_t>(16 + Pick(8)); }
  // Mostly words (the loop's short way), else any width.
  uint8_t Width() { return static_cast<uint8_t>(Pick(3) ? 0 : Pick(8)); }
  // Mostly near sp, now and then across an end of the block or far.
  uint32_t Displacement() {
    static const int32_t kNear[] = {-16, -8, 0, 8, 16, 24};
    static const int32_t kFar[] = {-4, 4, 200, 248, 252, 256, 0x7FFFFFF8};
    if (Pick(6)) return static_cast<uint32_t>(kNear[Pick(std::size(kNear))]);
    return static_cast<uint32_t>(kFar[Pick(std::size(kFar))]);
  }
  void Instruction(CodeWriter& w) {
    const uint8_t sp = static_cast<uint8_t>(Width() | REG_SP << 3);
    switch (Pick(11)) {
      case 0: w.B({0x81, sp, Reg()}).D(Displacement()); break;
      case 1: w.B({0x85, sp, Reg()}).D(Displacement()); break;
      case 2: w.B({0x80, sp, Reg()}); break;
      case 3: w.B({0x84, sp, Pick(4) ? Reg() : uint8_t{REG_SP}}); break;
      case 4: w.B({static_cast<uint8_t>(Pick(2) ? 0xDC : 0xDD), Reg()}); break;
      case 5: {
        static const int32_t kAmounts[] = {8, -8, 16, -16, 8, -8, 16, -16, 4, -4};
        w.B({0x9A}).D(static_cast<uint32_t>(kAmounts[Pick(std::size(kAmounts))]));
        break;
      }
      // A word into the stack block through r7 (a copy of sp), then read
      // at sp.
      case 6: w.B({0x85, 0 | 7 << 3, Reg()}).D(Displacement()).B({0x81, 0 | REG_SP << 3, Reg()}).D(Displacement()); break;
      case 7: w.B({0x90, REG_SP, static_cast<uint8_t>(Pick(2) ? 3 : 7)}); break;  // sp into the data block or back
      case 8: w.B({0x98, 7, 7}).D(static_cast<uint32_t>(Pick(2) ? 8 : -8)); break;
      case 9: w.B({0x90, 7, REG_SP}); break;
      default: w.B({0x98, REG_SP, REG_SP}).D(static_cast<uint32_t>(Pick(2) ? 8 : -12)); break;  // sp moved generally
    }
  }
  std::mt19937_64 m_rng;
};

class SpWordPathsTest : public HeapBalancedTest {};

TEST_F(SpWordPathsTest, LoopAndHandlersAgreeOnRandomAccessesAtSp) {
  uint32_t faulted = 0, ran = 0, failures = 0;
  for (uint64_t seed = 1; seed <= kRounds && failures < 5; ++seed) {
    const CodeWriter code = SpWordGenerator(seed).Make();
    std::mt19937_64 values(seed * 104729);
    // sp anywhere from below the block's base to above its top, aligned
    // more often than not.
    const uint32_t spLow = ProcessorBench::kStackBase - 16 + 8 * static_cast<uint32_t>(values() % 36) +
                           (values() % 4 ? 0 : 4);
    uint64_t v[8];
    for (uint64_t& x : v) x = values();
    ProcessorBench loop, handlers;
    handlers.context->m_handlers[0xFE] = NopByHandler;
    for (ProcessorBench* b : {&loop, &handlers}) {
      for (uint32_t i = 0; i < ProcessorBench::kStackLength; ++i) b->stack->GetBuffer()[i] = static_cast<uint8_t>(i * 29 + 3);
      for (uint32_t i = 0; i < ProcessorBench::kDataLength; ++i) b->data->GetBuffer()[i] = static_cast<uint8_t>(i * 37 + 11);
      b->R(REG_SP) = ZCSMirel2::MakeAddress(b->stackSegment, spLow);
      b->R(3) = b->DataAddress(ProcessorBench::kDataBase + 64);
      b->R(7) = b->R(REG_SP);
      for (uint32_t i = 0; i < 8; ++i) b->R(16 + i) = v[i];
      b->RefreshStack();
      b->Load(code);
    }
    const uint32_t expected = handlers.Run();
    const uint32_t got = loop.Run();
    ++ran;
    if (expected != STATUS_MACHINE_INTERRUPT) ++faulted;
    if (got != expected || !(Snapshot(loop) == Snapshot(handlers))) {
      ++failures;
      std::string hex;
      char b[4];
      for (const uint8_t x : code.Bytes()) snprintf(b, sizeof b, "%02x ", x), hex += b;
      ADD_FAILURE() << "seed " << seed << ", sp " << std::hex << spLow << ", status by the handlers " << expected
                    << ", by the loop " << got << ", ip " << handlers.context->m_ip.offset << " / "
                    << loop.context->m_ip.offset << ": " << hex;
    }
  }
  // Both ends happen: runs that fault and runs that reach the stop.
  EXPECT_GT(faulted, ran / 10);
  EXPECT_LT(faulted, ran - ran / 10);
}

}  // namespace zcs_mirel2_sp_word_paths_test
