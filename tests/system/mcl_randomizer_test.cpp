#include "system/mcl_randomizer.h"

#include <gtest/gtest.h>

namespace mcl_randomizer_test {

using MirelCL::MCLRandomizer;

TEST(MclRandomizerTest, SequenceFollowsTheGenerator) {
  MCLRandomizer r;
  EXPECT_EQ(r.GetSeed(), 1u);
  EXPECT_EQ(r.NextSequence(0), 9685638u);
  EXPECT_EQ(r.NextSequence(0), 2440780525u);
  MCLRandomizer seeded(0);
  EXPECT_EQ(seeded.GetSeed(), 2744427879u);
  seeded.Seed(12345);
  EXPECT_EQ(seeded.GetSeed(), 12345u ^ (12345u * 15813251u - 1550539417u));
  seeded.SetSeed(77);
  EXPECT_EQ(seeded.GetSeed(), 77u);

  // Result rules: the raw seed, seed mod n for large n, else the seed
  // without its low 8 bits mod n.
  struct Case { uint32_t n, expected; };
  const uint32_t next = 77u * 251u + 9685387u;
  for (Case c : {Case{0, next}, Case{1, 0}, Case{1000, (next >> 8) % 1000},
                 Case{0x1000000, next % 0x1000000}, Case{0xFFFFFFFF, next % 0xFFFFFFFFu}}) {
    MCLRandomizer g;
    g.SetSeed(77);
    EXPECT_EQ(g.NextSequence(c.n), c.expected) << c.n;
  }

  // Seeded alike, NextSequence repeats.
  MCLRandomizer a(99), b(99);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.NextSequence(1000), b.NextSequence(1000));
}

TEST(MclRandomizerTest, StirredDrawsStayInRange) {
  MCLRandomizer r;
  r.Randomize();
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(r.Next(1), 0u);
    EXPECT_LT(r.Next(6), 6u);
    EXPECT_LT(r.Next(0x20000000), 0x20000000u);
  }
  // Next(0) is the seed after the draw.
  uint32_t raw = r.Next(0);
  EXPECT_EQ(raw, r.GetSeed());
}

TEST(MclRandomizerTest, FloatsStayInsideTheirHalfOpenRanges) {
  // The seeds that give the extreme results.
  MCLRandomizer r;
  const uint32_t top = 0xFFFFFFFFu;
  // Choose s so that s * 251 + 9685387 = top (251 is odd, so it has an inverse).
  uint32_t inverse = 1;
  for (int i = 0; i < 5; ++i) inverse *= 2 - 251u * inverse;
  r.SetSeed((top - 9685387u) * inverse);
  float f = r.NextFloat(1.0f);
  EXPECT_LT(f, 1.0f);
  EXPECT_GT(f, 0.999f);
  r.SetSeed((0x7FFFFFFFu - 9685387u) * inverse);
  double d = r.NextDouble(1.0);
  EXPECT_LT(d, 1.0);
  EXPECT_GT(d, 0.999);
  r.SetSeed((0x80000000u - 9685387u) * inverse);
  EXPECT_EQ(r.NextDouble(1.0), -1.0);
  r.SetSeed((0u - 9685387u) * inverse);
  EXPECT_EQ(r.NextFloat(5.0f), 0.0f);
  for (int i = 0; i < 10000; ++i) {
    float x = r.NextFloat(2.0f);
    EXPECT_TRUE(x >= 0.0f && x < 2.0f);
    double y = r.NextDouble(3.0);
    EXPECT_TRUE(y >= -3.0 && y < 3.0);
  }
}

TEST(MclRandomizerTest, RuntimeClass) {
  MCLRandomizer r;
  EXPECT_STREQ(r.GetClassName(), "MirelCL::MCLRandomizer");
  EXPECT_EQ(r.GetRuntimeClass()->m_pBaseClass, nullptr);
  EXPECT_EQ(r.GetRuntimeClass()->m_pfnCreateObject, nullptr);
  EXPECT_TRUE(r.IsKindOf(&MCLRandomizer::m_RuntimeClass));
  EXPECT_FALSE(r.IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_EQ(r.DynamicCast(&MCLRandomizer::m_RuntimeClass), &r);
  EXPECT_EQ(r.DynamicCast(&ZSLObject::m_RuntimeClass), nullptr);
}

TEST(MclRandomizerTest, SpreadAndFractionRepeatExactly) {
  // From seed 1 the steps are 9685638 and 2440780525 (negative as int32);
  // the draws read them without any clock stirring.
  MCLRandomizer r;
  EXPECT_EQ(r.NextSpread(), 9685638.0 / 2147483648.0);
  EXPECT_EQ(r.GetSeed(), 9685638u);
  EXPECT_EQ(r.NextSpread(), -1854186771.0 / 2147483648.0);
  MCLRandomizer f;
  EXPECT_EQ(f.NextFraction(), 37834.0 / 16777216.0);
  EXPECT_EQ(f.NextFraction(), (2440780525u >> 8) / 16777216.0);

  // The ends of the half-open ranges: seeds whose next step is the extreme word.
  uint32_t inverse = 1;
  for (int i = 0; i < 5; ++i) inverse *= 2 - 251u * inverse;
  struct Case { uint32_t word; double spread, fraction; };
  for (Case c : {Case{0x80000000u, -1.0, 0.5}, Case{0x7FFFFFFFu, 2147483647.0 / 2147483648.0, 8388607.0 / 16777216.0},
                 Case{0xFFFFFFFFu, -1.0 / 2147483648.0, 16777215.0 / 16777216.0}, Case{0u, 0.0, 0.0}}) {
    MCLRandomizer a, b;
    a.SetSeed((c.word - 9685387u) * inverse);
    b.SetSeed(a.GetSeed());
    EXPECT_EQ(a.NextSpread(), c.spread) << c.word;
    EXPECT_EQ(b.NextFraction(), c.fraction) << c.word;
    EXPECT_EQ(a.GetSeed(), c.word);
  }

  // Two generators seeded alike give the same mixed sequence.
  MCLRandomizer x, y;
  x.SetSeed(4242);
  y.SetSeed(4242);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(x.NextSpread(), y.NextSpread());
    EXPECT_EQ(x.NextFraction(), y.NextFraction());
  }
}

}  // namespace
