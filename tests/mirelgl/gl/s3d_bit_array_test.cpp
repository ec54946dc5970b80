// The bit array against std::vector<bool> on random sets of 0 to 130 bits
// with random unused tail bits, then the edge cases one by one: empty sets,
// a 10-bit set's tail, clipped ranges, offsets, and storage that a grown
// set must not show.
#include "common/mirelgl/gl/s3d_bit_array.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "system/s_heap_memory.h"

namespace MirelGL {
namespace s3d_bit_array_test {

using Bits = std::vector<bool>;

// An array of n bits with the given members; the unused bits of the last
// byte are random (a longer array cut back keeps them).
S3DBitArray Make(const Bits& bits, std::mt19937& random) {
  S3DBitArray a;
  const uint32_t n = static_cast<uint32_t>(bits.size());
  a.SetLength((n + 7) / 8 * 8);
  for (uint32_t i = n; i < (n + 7) / 8 * 8; ++i)
    if (random() & 1) a.Set(i);
  a.SetLength(n);
  for (uint32_t i = 0; i < n; ++i)
    if (bits[i]) a.Set(i);
  return a;
}

Bits RandomBits(uint32_t n, std::mt19937& random) {
  Bits bits(n);
  // Some sets all zero or all one, the rest of mixed density.
  const uint32_t kind = random() % 6;
  for (uint32_t i = 0; i < n; ++i)
    bits[i] = kind == 0 ? false : kind == 1 ? true : (random() % 4) < (kind - 1) % 4;
  return bits;
}

Bits Read(const S3DBitArray& a) {
  Bits bits(a.GetLength());
  for (uint32_t i = 0; i < a.GetLength(); ++i) bits[i] = a.Test(i);
  return bits;
}

// The unused bits of the last byte.
uint8_t Tail(const S3DBitArray& a) {
  if (a.GetLength() % 8 == 0) return 0;
  return a.GetData()[a.GetByteLength() - 1] & (0xFF >> (a.GetLength() % 8));
}

class BitArrayAgainstVector : public ::testing::Test {
 protected:
  std::mt19937 m_random{18144};
};

TEST_F(BitArrayAgainstVector, TestsCountsAndRanges) {
  for (uint32_t n = 0; n <= 130; ++n) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(testing::Message() << n << " bits, round " << round);
      Bits expected = RandomBits(n, m_random);
      S3DBitArray a = Make(expected, m_random);
      ASSERT_EQ(a.GetByteLength(), (n + 7) / 8);
      const uint8_t tail = Tail(a);
      ASSERT_EQ(Read(a), expected);
      EXPECT_FALSE(a.Test(n));
      uint32_t ones = 0;
      for (bool b : expected) ones += b;
      EXPECT_EQ(a.CountOnes(), ones);
      EXPECT_EQ(a.IsAllZero(), ones == 0);
      EXPECT_EQ(a.IsAllOne(), ones == n);

      const uint32_t first = m_random() % (n + 10);
      const uint32_t count = round == 7 ? 0xFFFFFFFF : m_random() % (n + 10);
      const bool value = m_random() & 1;
      a.SetRange(first, count, value);
      for (uint64_t i = first; i < uint64_t{first} + count && i < n; ++i) expected[i] = value;
      EXPECT_EQ(Read(a), expected);
      EXPECT_EQ(Tail(a), tail);

      a.Invert();
      expected.flip();
      EXPECT_EQ(Read(a), expected);
      EXPECT_EQ(Tail(a), tail);

      const uint32_t set = m_random() % (n + 3);
      a.Set(set);
      if (set < n) expected[set] = true;
      EXPECT_EQ(Read(a), expected);
      EXPECT_EQ(Tail(a), tail);
    }
  }
}

TEST_F(BitArrayAgainstVector, CombinationsBelowBothCounts) {
  for (uint32_t n = 0; n <= 130; n += (n < 20 ? 1 : 7)) {
    for (uint32_t m = 0; m <= 130; m += (m < 20 ? 1 : 9)) {
      SCOPED_TRACE(testing::Message() << n << " bits with " << m);
      const Bits x = RandomBits(n, m_random), y = RandomBits(m, m_random);
      const S3DBitArray b = Make(y, m_random);
      const uint32_t shorter = n < m ? n : m;
      bool meets = false;
      for (uint32_t i = 0; i < shorter; ++i) meets |= x[i] && y[i];
      EXPECT_EQ(Make(x, m_random).Intersects(b), meets);

      S3DBitArray a = Make(x, m_random);
      uint8_t tail = Tail(a);
      a.Or(b);
      Bits expected = x;
      for (uint32_t i = 0; i < shorter; ++i) expected[i] = x[i] || y[i];
      EXPECT_EQ(Read(a), expected);
      EXPECT_EQ(Tail(a), tail);

      a = Make(x, m_random);
      tail = Tail(a);
      a.AndNot(b);
      expected = x;
      for (uint32_t i = 0; i < shorter; ++i) expected[i] = x[i] && !y[i];
      EXPECT_EQ(Read(a), expected);
      EXPECT_EQ(Tail(a), tail);
    }
  }
}

TEST_F(BitArrayAgainstVector, CombinationsAtAnOffset) {
  for (uint32_t n = 0; n <= 130; n += (n < 24 ? 1 : 5)) {
    for (uint32_t m : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 64u, 65u, 130u}) {
      for (uint32_t offset = 0; offset <= 17; ++offset) {
        SCOPED_TRACE(testing::Message() << n << " bits, " << m << " at " << offset);
        const Bits x = RandomBits(n, m_random), y = RandomBits(m, m_random);
        const S3DBitArray b = Make(y, m_random);
        for (bool isXor : {false, true}) {
          S3DBitArray a = Make(x, m_random);
          const uint8_t tail = Tail(a);
          if (isXor)
            a.XorAt(offset, b);
          else
            a.AndAt(offset, b);
          Bits expected = x;
          for (uint32_t i = 0; i < m && offset + i < n; ++i)
            expected[offset + i] = isXor ? x[offset + i] != y[i] : x[offset + i] && y[i];
          EXPECT_EQ(Read(a), expected) << (isXor ? "XorAt" : "AndAt");
          EXPECT_EQ(Tail(a), tail);
        }
      }
    }
  }
}

TEST_F(BitArrayAgainstVector, WithItselfAsTheOther) {
  for (uint32_t n : {1u, 9u, 16u, 37u, 130u}) {
    for (uint32_t offset : {0u, 1u, 5u, 8u, 13u}) {
      SCOPED_TRACE(testing::Message() << n << " bits at " << offset);
      const Bits x = RandomBits(n, m_random);
      S3DBitArray a = Make(x, m_random);
      a.XorAt(offset, a);
      Bits expected = x;
      for (uint32_t i = 0; offset + i < n; ++i) expected[offset + i] = x[offset + i] != x[i];
      EXPECT_EQ(Read(a), expected);
      S3DBitArray c = Make(x, m_random);
      c.AndAt(offset, c);
      expected = x;
      for (uint32_t i = 0; offset + i < n; ++i) expected[offset + i] = x[offset + i] && x[i];
      EXPECT_EQ(Read(c), expected);
    }
    S3DBitArray a = Make(RandomBits(n, m_random), m_random);
    const Bits before = Read(a);
    a.Or(a);
    EXPECT_EQ(Read(a), before);
    EXPECT_EQ(a.Intersects(a), !a.IsAllZero());
    a.AndNot(a);
    EXPECT_TRUE(a.IsAllZero());
  }
}

TEST(S3DBitArray, EmptySet) {
  S3DBitArray empty, other;
  other.SetLength(10);
  other.Fill(true);
  EXPECT_TRUE(empty.IsAllZero());
  EXPECT_TRUE(empty.IsAllOne());
  EXPECT_EQ(empty.CountOnes(), 0u);
  EXPECT_FALSE(empty.Intersects(other));
  EXPECT_FALSE(other.Intersects(empty));
  EXPECT_FALSE(empty.Test(0));
  // Nothing to change, nothing to read out of bounds.
  empty.Set(0);
  empty.SetRange(0, 100, true);
  empty.Or(other);
  empty.AndNot(other);
  empty.AndAt(0, other);
  empty.XorAt(0, other);
  empty.Invert();
  empty.Fill(true);
  EXPECT_EQ(empty.GetLength(), 0u);
  EXPECT_EQ(empty.GetByteLength(), 0u);
  other.AndAt(3, empty);
  other.XorAt(0, empty);
  other.Or(empty);
  EXPECT_TRUE(other.IsAllOne());
}

TEST(S3DBitArray, TenBitsAndTheirTail) {
  S3DBitArray a, b;
  a.SetLength(10);
  b.SetLength(10);
  a.Fill(true);
  a.SetRange(0, 10, false);
  // The six unused bits are still set: neither test nor count sees them.
  EXPECT_EQ(a.GetData()[1], 0x3F);
  EXPECT_TRUE(a.IsAllZero());
  EXPECT_EQ(a.CountOnes(), 0u);
  // All ten set, the six unused bits clear: still all one.
  b.Fill(false);
  b.SetRange(0, 10, true);
  EXPECT_EQ(b.GetData()[1], 0xC0);
  EXPECT_TRUE(b.IsAllOne());
  EXPECT_EQ(b.CountOnes(), 10u);
  b.Fill(false);
  b.SetRange(8, 2, true);
  a.Fill(false);
  a.Or(b);
  EXPECT_TRUE(a.Test(8));
  EXPECT_TRUE(a.Test(9));
  EXPECT_EQ(a.CountOnes(), 2u);
  EXPECT_EQ(a.GetData()[1], 0xC0);
  // Invert keeps the tail bits.
  a.Invert();
  EXPECT_EQ(a.GetData()[0], 0xFF);
  EXPECT_EQ(a.GetData()[1], 0x00);
  a.Fill(true);
  a.Invert();
  EXPECT_EQ(a.GetData()[1], 0x3F);
}

TEST(S3DBitArray, ClippedRangesAndOffsets) {
  S3DBitArray a;
  a.SetLength(16);
  a.SetRange(5, 100, true);
  EXPECT_EQ(a.GetData()[0], 0x07);
  EXPECT_EQ(a.GetData()[1], 0xFF);
  a.SetRange(16, 5, false);
  a.SetRange(3, 0, false);
  a.SetRange(0xFFFFFFFF, 0xFFFFFFFF, false);
  a.SetRange(6, 0xFFFFFFFF, false);
  EXPECT_EQ(a.CountOnes(), 1u);
  EXPECT_TRUE(a.Test(5));

  // AndAt(12, 8 bits) on 16 bits: bits 12..15 against the other's 0..3.
  a.Fill(true);
  S3DBitArray b;
  b.SetLength(8);
  b.SetRange(0, 8, true);
  b.SetRange(1, 2, false);  // 1001 1111
  a.AndAt(12, b);
  EXPECT_EQ(a.GetData()[0], 0xFF);
  EXPECT_EQ(a.GetData()[1], 0xF9);
  a.XorAt(12, b);
  EXPECT_EQ(a.GetData()[1], 0xF0);
  a.AndAt(16, b);
  a.XorAt(400, b);
  EXPECT_EQ(a.GetData()[1], 0xF0);
}

TEST(S3DBitArray, LengthsCopiesAndStorage) {
  S3DBitArray a;
  a.SetLength(10);
  a.Fill(true);
  // A grown set shows no bit that was outside it: the old tail and the new
  // bytes read 0.
  a.SetLength(30);
  EXPECT_EQ(a.GetByteLength(), 4u);
  EXPECT_EQ(a.CountOnes(), 10u);
  for (uint32_t i = 10; i < 30; ++i) EXPECT_FALSE(a.Test(i)) << i;
  // Cut back and grown again: the bits cut off do not come back.
  a.SetLength(4);
  a.SetLength(16);
  EXPECT_EQ(a.CountOnes(), 4u);
  a.SetLength(0);
  EXPECT_EQ(a.GetByteLength(), 0u);
  a.SetLength(9);
  EXPECT_TRUE(a.IsAllZero());

  S3DBitArray b = a;
  b.Set(3);
  EXPECT_FALSE(a.Test(3));
  a = b;
  EXPECT_TRUE(a.Test(3));
  EXPECT_EQ(a.GetLength(), 9u);
  a.Clear();
  EXPECT_TRUE(a.IsAllZero());
  EXPECT_TRUE(b.Test(3));
}

TEST(S3DBitArray, InvertInEveryStepWidth) {
  // 64-byte steps, then 8-byte steps, then single bytes and the tail.
  for (uint32_t n : {7u, 8u, 63u, 64u, 65u, 511u, 512u, 513u, 1000u, 4099u}) {
    S3DBitArray a;
    a.SetLength(n);
    for (uint32_t i = 0; i < n; i += 3) a.Set(i);
    a.Invert();
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(a.Test(i), i % 3 != 0) << n << " bits, bit " << i;
    EXPECT_EQ(a.CountOnes(), n - (n + 2) / 3);
  }
}

TEST(S3DBitArray, StorageGoesBackToTheHeap) {
  const size_t before = MSystem::g_pStdHeap->CountBlocks();
  {
    S3DBitArray a;
    a.SetLength(1000);
    S3DBitArray b = a;
    b.SetLength(5000);
    a = b;
    a.SetLength(3);
    EXPECT_GT(MSystem::g_pStdHeap->CountBlocks(), before);
  }
  EXPECT_EQ(MSystem::g_pStdHeap->CountBlocks(), before);
}

TEST(S3DBitArray, CountsNearTheTopOfTheRange) {
  // (n + 7) / 8 in 32 bits would wrap to 0 bytes for these counts.
  S3DBitArray a;
  a.SetLength(0xFFFFFFFF);
  ASSERT_EQ(a.GetByteLength(), 0x20000000u);
  EXPECT_FALSE(a.Test(0xFFFFFFFE));
  a.Set(0xFFFFFFFE);
  EXPECT_TRUE(a.Test(0xFFFFFFFE));
  EXPECT_EQ(a.GetData()[0x1FFFFFFF], 0x02);
  a.Set(0xFFFFFFFF);  // at the count: nothing
  EXPECT_FALSE(a.Test(0xFFFFFFFF));
  a.SetLength(0xFFFFFFF9);
  EXPECT_EQ(a.GetByteLength(), 0x1FFFFFFFu + 1);
  a.SetLength(0);
  EXPECT_EQ(a.GetByteLength(), 0u);
}

}  // namespace
}  // namespace MirelGL
