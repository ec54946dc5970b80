// Narrowing to single at the edges, under every rounding mode: doubles
// around the largest single and the half-way point to 2^128 of both signs,
// around the smallest denormal single, zeros, infinities and NaNs with
// payloads, through the float store and "dcvt.d2f", and single reciprocals
// (and reciprocal square roots) of denormals around 2^-128, scalar and
// vector; the interpreter against both back ends, the
// thread's mode as it was after each run. A mode changed between two runs
// of one program (as a system call may) is followed by the next narrowing
// on every engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/cpu.h"
#include "tests/qlncs/jit_runner.h"
#include "tests/qlncs/rounding_modes.h"

namespace zcs_jit_narrowing_edges_test {

using platform::FloatRounding;
using vm_test::CodeWriter;
using vm_test::ProcessorBench;
using rounding_test::kModes;
using rounding_test::Mode;
using rounding_test::RoundingScope;

// Double bits; each is used with both signs.
constexpr uint64_t kMagnitudes[] = {
    0x47EFFFFFDFFFFFFFull,  // just below the largest single
    0x47EFFFFFE0000000ull,  // the largest single
    0x47EFFFFFE0000001ull,  // just above it
    0x47EFFFFFEFFFFFFFull,  // just below the half-way point to 2^128
    0x47EFFFFFF0000000ull,  // the half-way point
    0x47EFFFFFF0000001ull,  // just above it
    0x47F0000000000000ull,  // 2^128
    0x7FEFFFFFFFFFFFFFull,  // the largest double
    0x36A0000000000000ull,  // the smallest denormal single, 2^-149
    0x3690000000000000ull,  // half of it
    0x3690000000000001ull,  // just above half of it
    0x3680000000000000ull,  // a quarter of it
    0x0000000000000001ull,  // the smallest denormal double
    0x0000000000000000ull,  // zero
    0x7FF0000000000000ull,  // infinity
    0x7FF8000000000123ull,  // a quiet NaN with a payload
    0x7FF0000000000123ull,  // a signalling NaN with a payload
};
constexpr uint32_t kValues = 2 * std::size(kMagnitudes);
static_assert(kValues * 4 <= ProcessorBench::kDataLength, "one single a value in the data block");

// Singles whose reciprocals lie around the largest single and 2^128.
constexpr uint32_t kReciprocalOf[] = {0x00000001, 0x00200000, 0x00200001, 0x001FFFFF,
                                      0x80200000, 0x801FFFFF, 0x00400000, 0x80000001};

// r16 on: the values; r3: the data block. Each value stored as a single,
// each pair of them narrowed by "dcvt.d2f" into r100 on, each single above
// taken to its reciprocal into r150 on and to the reciprocal of its
// square root into r200 on; the vector forms of both into r210 and r220 on.
CodeWriter NarrowingProgram() {
  CodeWriter w;
  for (uint32_t i = 0; i < kValues; ++i)
    w.B({0x85, 4 | 3 << 3, static_cast<uint8_t>(16 + i)}).D(4 * i);
  for (uint32_t i = 0; i < kValues; i += 2)
    w.B({0xE4, 0x32, static_cast<uint8_t>(100 + i), static_cast<uint8_t>(16 + i)});
  for (uint32_t i = 0; i < std::size(kReciprocalOf); ++i) {
    w.B({0xE4, 0x05, static_cast<uint8_t>(150 + i), static_cast<uint8_t>(170 + i)});
    w.B({0xE4, 0x06, static_cast<uint8_t>(200 + i), static_cast<uint8_t>(170 + i)});
  }
  // The vector forms over the same singles, four lanes at a time.
  for (uint32_t i = 0; i < std::size(kReciprocalOf); i += 2) {
    w.B({0xE4, 0x15, static_cast<uint8_t>(210 + i), static_cast<uint8_t>(170 + i)});
    w.B({0xE4, 0x16, static_cast<uint8_t>(220 + i), static_cast<uint8_t>(170 + i)});
  }
  w.B({0xD6}).D(0x77);
  return w;
}

void Prepare(ProcessorBench& b) {
  b.R(3) = b.DataAddress(ProcessorBench::kDataBase);
  for (uint32_t i = 0; i < std::size(kMagnitudes); ++i) {
    b.R(16 + 2 * i) = kMagnitudes[i];
    b.R(17 + 2 * i) = kMagnitudes[i] | 0x8000000000000000ull;
  }
  for (uint32_t i = 0; i < std::size(kReciprocalOf); ++i) b.R(170 + i) = 0x5A5A5A5A00000000ull | kReciprocalOf[i];
}

class NarrowingEdgesTest : public jit_test::DifferentialTest {};

TEST_F(NarrowingEdgesTest, EveryModeAgreesWithTheInterpreterOnBothBackEnds) {
  const CodeWriter code = NarrowingProgram();
  for (const Mode& mode : kModes) {
    RoundingScope scope(mode.mode);
    for (const bool sse2 : {false, true}) {
      image.sse2 = sse2;
      Compare(code, Prepare, std::string("rounding ") + mode.what + (sse2 ? ", SSE2" : ", generic"));
      EXPECT_EQ(platform::CurrentFloatRounding(), mode.mode) << mode.what;
    }
  }
}

// Store r16 as a single at 0; the end (a system call); then again at 4.
TEST_F(NarrowingEdgesTest, AModeChangedBetweenTwoRunsIsFollowedByTheNext) {
  CodeWriter code;
  code.B({0x85, 4 | 3 << 3, 16}).D(0).B({0xD6}).D(0x77).B({0x85, 4 | 3 << 3, 16}).D(4).B({0xD6}).D(0x77);
  for (const Mode& first : kModes) {
    for (const Mode& second : kModes) {
      for (const bool sse2 : {false, true}) {
        image.sse2 = sse2;
        const std::string label = std::string(first.what) + " then " + second.what + (sse2 ? ", SSE2" : ", generic");
        uint32_t stored[2][2] = {};
        for (const bool native : {false, true}) {
          ProcessorBench& b = native ? *jit : *oracle;
          b.context->ResetRegisters();
          b.R(8) = ZCSMirel2::MakeAddress(b.stackSegment, ProcessorBench::kStackBase + ProcessorBench::kStackLength);
          b.Load(code);
          b.R(3) = b.DataAddress(ProcessorBench::kDataBase);
          b.R(16) = 0x47EFFFFFE8000000ull;  // between the largest single and the half-way point
          b.RefreshStack();
          if (native) {
            ASSERT_TRUE(image.Compile(b)) << label;
          }
          {
            RoundingScope scope(first.mode);
            EXPECT_EQ(b.Run(), ZCSMirel2Processor::STATUS_SYSTEM_CALL) << label;
          }
          b.context->ClearStatus(ZCSMirel2Processor::STATUS_SYSTEM_CALL);
          {
            RoundingScope scope(second.mode);
            EXPECT_EQ(b.Run(), ZCSMirel2Processor::STATUS_SYSTEM_CALL) << label;
          }
          std::memcpy(stored[native], b.DataHost(ProcessorBench::kDataBase), 8);
        }
        // Up gives infinity, the rest the largest single.
        const uint32_t max = 0x7F7FFFFF, inf = 0x7F800000;
        EXPECT_EQ(stored[0][0], first.mode == FloatRounding::kUp ? inf : max) << label;
        EXPECT_EQ(stored[0][1], second.mode == FloatRounding::kUp ? inf : max) << label;
        EXPECT_EQ(stored[1][0], stored[0][0]) << label;
        EXPECT_EQ(stored[1][1], stored[0][1]) << label;
      }
    }
  }
}

}  // namespace zcs_jit_narrowing_edges_test
