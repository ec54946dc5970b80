// Addresses whose base and scaled index leave the data block's segment and
// whose displacement brings the sum back (or carries it into the next
// segment): compiled code on both assemblers takes the segment and the
// range from the whole 64-bit sum, as the interpreter does.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/qlncs/jit_runner.h"

namespace zcs_jit_address_sum_test {

using vm_test::CodeWriter;
using vm_test::ProcessorBench;

constexpr uint8_t kBase = 3, kIndex = 11, kData = 20;
constexpr uint32_t kTypes[] = {0, 5, 2, 7};  // 8, 4, 2 and 1 bytes
constexpr int32_t kSizes[] = {8, 4, 2, 1};

// op base + index << shift + disp (indexed forms) or base + disp.
void Access(CodeWriter& w, uint8_t op, uint32_t type, uint32_t shift, uint32_t disp) {
  if (op & 2)
    w.B({op, static_cast<uint8_t>((shift >> 1) << 7 | kBase << 3 | type), static_cast<uint8_t>((shift & 1) << 7 | kIndex),
         kData});
  else
    w.B({op, static_cast<uint8_t>(kBase << 3 | type), kData});
  w.D(disp);
}

class AddressSumTest : public jit_test::DifferentialTest {
 protected:
  // Runs op once (a second access through the same registers at disp - 8
  // when twice) with the base at segment offset baseOffset (segment
  // data - 1 when below) and the index as given; compares both assemblers.
  void Check(uint8_t op, uint32_t type, uint32_t shift, int64_t index, int32_t disp, uint32_t baseOffset, bool below,
             bool twice, const std::string& label) {
    CodeWriter w;
    Access(w, op, type, shift, static_cast<uint32_t>(disp));
    if (twice) Access(w, op, type, shift, static_cast<uint32_t>(disp - 8));
    w.B({0xD6}).D(0x77);
    const auto prepare = [&](ProcessorBench& b) {
      b.R(kBase) = ZCSMirel2::MakeAddress(b.dataSegment - (below ? 1 : 0), baseOffset);
      b.R(kIndex) = static_cast<uint64_t>(index);
      b.R(kData) = 0x1122334455667788ull;
      for (uint32_t i = 0; i < ProcessorBench::kDataLength; ++i) b.data->GetBuffer()[i] = static_cast<uint8_t>(7 * i + 1);
    };
    for (const bool sse2 : {false, true}) {
      image.sse2 = sse2;
      Compare(w, prepare, label + (sse2 ? " sse2" : " generic"));
    }
  }
};

// The attacker's case: store.q [r3 + r11*8 + 0x1D0], r11 = -50, the block
// at offset 0x100: the sum lies 0x40 into the block.
TEST_F(AddressSumTest, ANegativeIndexBroughtBackByTheDisplacementLandsInTheBlock) {
  for (const uint8_t op : {uint8_t{0x83}, uint8_t{0x87}})
    Check(op, 0, 3, -50, 0x1D0, ProcessorBench::kDataBase, false, false, "op " + std::to_string(op));
  // The store really wrote: r20's bytes 0x40 into the block.
  EXPECT_EQ(jit->data->GetBuffer()[0x40], 0x88);
}

// Base + index << shift lies below the segment; the displacement brings the
// sum to the block's start, inside it, its last bytes, across its end, past
// it, just before it and below the segment again.
TEST_F(AddressSumTest, NegativeIndicesWithDisplacementsAroundTheBlock) {
  const int32_t length = static_cast<int32_t>(ProcessorBench::kDataLength);
  for (const uint8_t op : {uint8_t{0x83}, uint8_t{0x87}}) {
    for (uint32_t t = 0; t < 4; ++t) {
      const int32_t n = kSizes[t];
      for (uint32_t shift = 0; shift < 4; ++shift) {
        const int64_t index = -(int64_t{0x400} >> shift) - 1;
        const int64_t scaled = index * (int64_t{1} << shift);
        for (const int32_t at : {0, 0x40, length - n, length - n + 1, length, -1,
                                 -static_cast<int32_t>(ProcessorBench::kDataBase) - 1}) {
          const auto disp = static_cast<int32_t>(at - scaled);
          for (const bool twice : {false, true})
            Check(op, kTypes[t], shift, index, disp, ProcessorBench::kDataBase, false, twice,
                  "op " + std::to_string(op) + " type " + std::to_string(kTypes[t]) + " shift " +
                      std::to_string(shift) + " at " + std::to_string(at) + (twice ? " twice" : ""));
        }
      }
    }
  }
}

// The base lies at the end of the segment below; the displacement carries
// the sum into the data block's segment (with and without a negative
// index): the interpreter looks the sum's segment up and so must compiled
// code.
TEST_F(AddressSumTest, ADisplacementCarryingIntoTheNextSegmentUsesThatSegment) {
  const int32_t length = static_cast<int32_t>(ProcessorBench::kDataLength);
  const uint32_t top = 0xFFFFFFF0u;
  const int32_t toBlock = static_cast<int32_t>(0x10 + ProcessorBench::kDataBase);
  for (const uint8_t op : {uint8_t{0x81}, uint8_t{0x85}, uint8_t{0x83}, uint8_t{0x87}}) {
    for (const int32_t at : {0, 0x40, length - 8, length - 7, -1}) {
      const std::string label = "op " + std::to_string(op) + " at " + std::to_string(at);
      if (op & 2) {
        for (uint32_t shift = 0; shift < 4; ++shift)
          Check(op, 0, shift, -3, toBlock + at + (3 << shift), top, true, false, label + " shift " + std::to_string(shift));
      } else {
        Check(op, 0, 0, 0, toBlock + at, top, true, false, label);
      }
    }
  }
}

}  // namespace
