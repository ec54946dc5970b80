// Code a hostile file could hold, run on the bench: addresses at the edges
// of blocks and of the 64-bit space, register ranges, control transfers to
// the ends of the image and extreme operands. Every row either runs to its
// stop or faults with nothing changed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/qlncs/zcs_mirel2_instructions.h"
#include "tests/qlncs/processor_test_support.h"

namespace {

using namespace vm_test;
using ZCSMirel2::MakeAddress;

constexpr uint32_t kStop = STATUS_MACHINE_INTERRUPT;
constexpr uint32_t kTop = ProcessorBench::kStackBase + ProcessorBench::kStackLength;

class HostileCodeTest : public ProcessorTest {
 protected:
  // Runs the code followed by 0xFD: kStop when it ran through, else the
  // fault, in which case nothing may have changed.
  uint32_t RunChecked(CodeWriter code) {
    code.B({0xFD});
    bench->Load(code);
    const Snapshot before(*bench);
    const uint32_t status = bench->Run();
    if (status != kStop) EXPECT_TRUE(Snapshot(*bench) == before);
    return status;
  }
};

TEST_F(HostileCodeTest, ZeroCountPushOnAnEmptyStackNeedsNoRoom) {
  // A zero-count push moves nothing; asking the owner for room could never
  // end, as growth keeps sp at the block's top.
  const struct {
    const char* name;
    uint32_t sp;
    uint32_t status;
  } rows[] = {
      {"at the top", kTop, kStop},
      {"inside", kTop - 8, kStop},
      {"at the base", ProcessorBench::kStackBase, kStop},
      {"above the top", kTop + 8, STATUS_STACK_EXTENSION},
      {"below the base", ProcessorBench::kStackBase - 8, STATUS_STACK_EXTENSION},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bench->R(REG_SP) = MakeAddress(bench->stackSegment, row.sp);
    for (uint8_t first : {uint8_t{0}, uint8_t{255}}) {
      EXPECT_EQ(RunChecked(CodeWriter().B({0xDE, first, 0})), row.status);
      EXPECT_EQ(bench->SpLow(), row.sp);
      C().SetStatus(0);
    }
  }
}

}  // namespace
