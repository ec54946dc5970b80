// Doubles beyond the single range narrowed to singles under every rounding
// mode: the interpreter's narrowing against the IEEE result of the mode,
// and the float store, "dcvt.d2f" and "frcp.32" of the interpreter against
// both back ends, whose conversions follow the processor's mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "common/qlncs/zcs_mirel2_instructions.h"
#include "platform/cpu.h"
#include "tests/qlncs/jit_runner.h"
#include "tests/qlncs/rounding_modes.h"

namespace zcs_jit_narrowing_rounding_test {

using platform::FloatRounding;
using vm_test::CodeWriter;
using vm_test::ProcessorBench;
using rounding_test::kModes;
using rounding_test::Mode;
using rounding_test::RoundingScope;

// What a value narrows to: the largest single or infinity, of its sign.
enum Result { kMax, kInf };

struct Case {
  const char* what;
  double value;
  Result byMode[4];  // in the order of kModes
};
constexpr Case kCases[] = {
    {"just above the largest single", 0x1.fffffe8p+127, {kMax, kMax, kInf, kMax}},
    {"the half-way point to 2^128", 0x1.ffffffp+127, {kInf, kMax, kInf, kMax}},
    {"far beyond", 1e300, {kInf, kMax, kInf, kMax}},
    {"just below the lowest single", -0x1.fffffe8p+127, {kMax, kInf, kMax, kMax}},
    {"far below", -1e39, {kInf, kInf, kMax, kMax}},
};

uint32_t Expected(double value, Result r) {
  const float magnitude = r == kInf ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
  return ZCSMirel2Processor::SingleBits(value < 0 ? -magnitude : magnitude);
}

TEST(NarrowingRoundingTest, InterpreterNarrowingFollowsTheMode) {
  for (size_t m = 0; m < std::size(kModes); ++m) {
    RoundingScope scope(kModes[m].mode);
    for (const Case& c : kCases) {
      EXPECT_EQ(ZCSMirel2Processor::SingleBits(ZCSMirel2Processor::DoubleToSingle(c.value)),
                Expected(c.value, c.byMode[m]))
          << c.what << ", rounding " << kModes[m].what;
    }
    // Values in range round by the mode as before: 1 + 3/4 of a unit (read
    // at run time: a constant would be narrowed by the compiler, to nearest).
    volatile double threeQuarters = 1.0 + 0x3p-25;
    const float inRange = ZCSMirel2Processor::DoubleToSingle(threeQuarters);
    EXPECT_EQ(inRange, kModes[m].mode == FloatRounding::kNearest || kModes[m].mode == FloatRounding::kUp
                           ? 1.0f + 0x1p-23f
                           : 1.0f)
        << kModes[m].what;
  }
}

class NarrowingDifferentialTest : public jit_test::DifferentialTest {};

// Float stores of the five values, "dcvt.d2f" of two pairs of them and
// "frcp.32" of the smallest positive and negative denormals (their
// reciprocals lie beyond the single range).
CodeWriter NarrowingProgram() {
  CodeWriter w;
  for (uint8_t i = 0; i < 5; ++i) w.B({0x85, 4 | 3 << 3, static_cast<uint8_t>(16 + i)}).D(4u * i);
  w.B({0xE4, 0x32, 22, 16});
  w.B({0xE4, 0x32, 24, 18});
  w.B({0xE4, 0x05, 26, 28});
  w.B({0xE4, 0x05, 27, 30});
  w.B({0xD6}).D(0x77);
  return w;
}

TEST_F(NarrowingDifferentialTest, BothBackEndsAgreeWithTheInterpreterInEveryMode) {
  const CodeWriter code = NarrowingProgram();
  for (size_t m = 0; m < std::size(kModes); ++m) {
    RoundingScope scope(kModes[m].mode);
    for (const bool sse2 : {false, true}) {
      image.sse2 = sse2;
      Compare(code,
              [&](ProcessorBench& b) {
                b.R(3) = b.DataAddress(ProcessorBench::kDataBase);
                for (uint32_t i = 0; i < 5; ++i) b.R(16 + i) = ZCSMirel2Processor::DoubleBits(kCases[i].value);
                b.R(26) = 0x1234567800000000ull;
                b.R(27) = 0x8765432100000000ull;
                b.R(28) = 1;
                b.R(30) = 0x80000001u;
              },
              std::string("rounding ") + kModes[m].what + (sse2 ? ", SSE2" : ", generic"));
      for (uint32_t i = 0; i < 5; ++i) {
        uint32_t stored;
        std::memcpy(&stored, oracle->DataHost(ProcessorBench::kDataBase + 4 * i), 4);
        EXPECT_EQ(stored, Expected(kCases[i].value, kCases[i].byMode[m]))
            << kCases[i].what << ", rounding " << kModes[m].what;
      }
    }
  }
}

}  // namespace zcs_jit_narrowing_rounding_test
