#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zsl/zsl_memory.h"
#include "zsl/zsl_processor.h"

namespace zsl_memory_test {

struct FlagsRestorer {
  uint32_t saved = g_qlnProcessorFlags;
  ~FlagsRestorer() { g_qlnProcessorFlags = saved; }
};

// The plain path and the SSE path are both checked for each case.
const uint32_t kFlagWords[] = {0, QLN_PROCESSOR_MMX | QLN_PROCESSOR_SSE | QLN_PROCESSOR_SSE2};

const size_t kSizes[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 127, 128, 129, 255, 511, 512, 513, 1000, 4099, 70001};

void Pattern(std::vector<unsigned char>& v, unsigned seed) {
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
}


TEST(ZslFillMemory, MatchesMemsetAtEveryAlignmentOnBothPaths) {
  FlagsRestorer restore;
  for (uint32_t flags : kFlagWords) {
    g_qlnProcessorFlags = flags;
    for (size_t size : kSizes) {
      for (size_t offset = 0; offset < 16; offset += 3) {
        std::vector<unsigned char> got(size + 64, 0xEE), want(size + 64, 0xEE);
        zslFillMemory(got.data() + offset, 0x1234, size);
        memset(want.data() + offset, 0x34, size);
        ASSERT_EQ(got, want) << "flags " << flags << " size " << size << " offset " << offset;
      }
    }
  }
}

TEST(ZslFillMemory, CountZeroWritesNothing) {
  unsigned char byte = 0x55;
  zslFillMemory(&byte, 0, 0);
  EXPECT_EQ(byte, 0x55);
}

TEST(ZslMoveMemory, MatchesMemmoveForDisjointAndOverlappingRanges) {
  FlagsRestorer restore;
  const long kShifts[] = {-129, -64, -33, -16, -9, -8, -1, 1, 3, 8, 16, 17, 32, 100, 513};
  for (uint32_t flags : kFlagWords) {
    g_qlnProcessorFlags = flags;
    for (size_t size : kSizes) {
      for (long shift : kShifts) {
        for (size_t srcOffset : {size_t{0}, size_t{5}, size_t{12}}) {
          std::vector<unsigned char> got(size + 1200), want;
          Pattern(got, static_cast<unsigned>(size + shift));
          want = got;
          unsigned char* base = got.data() + 600;
          zslMoveMemory(base + srcOffset + shift, base + srcOffset, size);
          memmove(want.data() + 600 + srcOffset + shift, want.data() + 600 + srcOffset, size);
          ASSERT_EQ(got, want) << "flags " << flags << " size " << size << " shift " << shift << " src " << srcOffset;
        }
      }
    }
  }
}

TEST(ZslMoveMemory, SameSourceAndDestinationTouchNothing) {
  std::vector<unsigned char> v(300);
  Pattern(v, 9);
  auto copy = v;
  zslMoveMemory(v.data() + 5, v.data() + 5, 200);
  EXPECT_EQ(v, copy);
}

TEST(ZslMoveMemory, LargeCopiesTakeThePrefetchingPath) {
  FlagsRestorer restore;
  g_qlnProcessorFlags = QLN_PROCESSOR_SSE;
  const size_t size = (1u << 20) + 77;
  std::vector<unsigned char> src(size + 32), dst(size + 32, 0);
  Pattern(src, 3);
  for (size_t align : {size_t{0}, size_t{4}}) {
    zslMoveMemory(dst.data() + 16, src.data() + 16 + align, size - align);
    ASSERT_EQ(memcmp(dst.data() + 16, src.data() + 16 + align, size - align), 0);
  }
}

// Every size around the small-size dispatch and the block loops, in both
// directions and with small distances between the ranges, where a store may
// reach bytes not read yet.
TEST(ZslMoveMemory, SizesAroundEachDispatchStepMatchMemmove) {
  FlagsRestorer restore;
  for (uint32_t flags : kFlagWords) {
    g_qlnProcessorFlags = flags;
    for (size_t size = 0; size <= 700; size += (size < 300 ? 1 : 37)) {
      for (long shift : {-200L, -33L, -16L, -15L, -1L, 1L, 2L, 15L, 16L, 31L, 32L, 127L, 128L, 200L}) {
        std::vector<unsigned char> got(size + 600), want;
        Pattern(got, static_cast<unsigned>(size * 3 + shift));
        want = got;
        size_t from = 250 + size % 13;
        zslMoveMemory(got.data() + from + shift, got.data() + from, size);
        memmove(want.data() + from + shift, want.data() + from, size);
        ASSERT_EQ(got, want) << "flags " << flags << " size " << size << " shift " << shift;
      }
    }
  }
}

TEST(ZslFillMemory, SizesAroundEachDispatchStepMatchMemset) {
  FlagsRestorer restore;
  for (uint32_t flags : kFlagWords) {
    g_qlnProcessorFlags = flags;
    for (size_t size = 0; size <= 700; ++size) {
      size_t offset = size % 32;
      std::vector<unsigned char> got(size + 64, 0xEE), want(size + 64, 0xEE);
      zslFillMemory(got.data() + offset, 0xA5, size);
      memset(want.data() + offset, 0xA5, size);
      ASSERT_EQ(got, want) << "flags " << flags << " size " << size;
    }
  }
}

TEST(ZslMoveMemory, LargeOverlappingCopiesTakeTheStreamingPath) {
  FlagsRestorer restore;
  g_qlnProcessorFlags = QLN_PROCESSOR_SSE;
  const size_t size = (5u << 20) + 13;
  for (long shift : {-4097L, -7L, 7L, 4097L}) {
    std::vector<unsigned char> got(size + 10000), want;
    Pattern(got, 11);
    want = got;
    zslMoveMemory(got.data() + 5000 + shift, got.data() + 5000, size);
    memmove(want.data() + 5000 + shift, want.data() + 5000, size);
    ASSERT_EQ(got, want) << "shift " << shift;
  }
}

}  // namespace zsl_memory_test
