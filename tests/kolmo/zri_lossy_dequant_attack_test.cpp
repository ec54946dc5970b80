// Hostile streams through the lossy decoder's dequantisation: exponents over
// their whole range changing at every macroblock, blocks of no, one, 63 and
// 64 non-zero coefficients, picture sizes that are no multiples of 8 or 16,
// a decoder reused for a picture of other tables, and corrupt and cut
// streams. The SSE2 and plain kernels and the one-thread and row-job decodes
// must give the same result code, and the same pixels where they succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kolmo/zri_lossy_kernels.h"
#include "system/s_system.h"
#include "zri_lossy_stream.h"

namespace zri_lossy_dequant_attack_test {

using namespace Kolmo;
using namespace zri_test;

struct Shape {
  const char* name;
  int32_t width, height;
  uint32_t channels, transformation, sampling;
};

const Shape kShapes[] = {
    {"grey 1x1", 1, 1, 1, kZRITransformDCT, kZRISamplingFull},
    {"grey 17x9", 17, 9, 1, kZRITransformDCT, kZRISamplingFull},
    {"grey 7x70 in rows", 7, 70, 1, kZRITransformDCT, kZRISamplingFull},
    {"colour 33x50 in rows", 33, 50, 3, kZRITransformDCT, kZRISamplingFull},
    {"colour 4:1:1 23x49 in rows", 23, 49, 3, kZRITransformDCT, kZRISamplingHalfChroma},
    {"alpha 18x66 in rows", 18, 66, 4, kZRITransformDCT, kZRISamplingFull},
    {"alpha 4:1:1 9x48 in rows", 9, 48, 4, kZRITransformDCT, kZRISamplingHalfChroma},
    {"lapped colour 21x13", 21, 13, 3, kZRITransformLOT, kZRISamplingFull},
    {"lapped alpha 4:1:1 15x31", 15, 31, 4, kZRITransformLOT, kZRISamplingHalfChroma},
};

uint32_t BlocksPerMacroblock(const Shape& s) {
  if (s.sampling == kZRISamplingFull) return 4 * s.channels;
  return s.channels == 4 ? 10 : s.channels == 3 ? 6 : 4;
}

// How the coefficients of block k of macroblock m are filled.
enum class Fill { kZero, kAll64, kAllBut63, kOnlyLast, kOnlyDC, kMixed };

int8_t Value(uint32_t seed) {
  const int v = static_cast<int>(seed * 2654435761u >> 24) - 128;
  return static_cast<int8_t>(v == 0 ? 1 : v);  // never zero
}

std::vector<int8_t> Block(Fill fill, uint32_t m, uint32_t k) {
  std::vector<int8_t> b(64, 0);
  const uint32_t seed = 977 * m + 31 * k;
  // The zigzag's last coefficient is raster position 63.
  switch (fill == Fill::kMixed ? static_cast<Fill>((m + k) % 5) : fill) {
    case Fill::kZero: break;
    case Fill::kAll64:
      for (uint32_t r = 0; r < 64; ++r) b[r] = Value(seed + r);
      break;
    case Fill::kAllBut63:
      for (uint32_t r = 0; r < 63; ++r) b[r] = Value(seed + r);
      break;
    case Fill::kOnlyLast: b[63] = Value(seed); break;
    case Fill::kOnlyDC:
    default: b[0] = Value(seed); break;
  }
  return b;
}

// Exponent t of macroblock m: all 256 values, the pair changing at every
// macroblock, or one pair throughout.
int8_t Exponent(bool changing, uint32_t m, uint32_t t) {
  if (!changing) return static_cast<int8_t>(t ? -2 : 1);
  return static_cast<int8_t>(static_cast<int>((m * 37 + t * 101 + 3) % 256) - 128);
}

LossyStream MakeStream(const Shape& s, Fill fill, bool changing, uint32_t tableSeed) {
  LossyStream stream;
  stream.channels = s.channels;
  stream.sampling = s.sampling;
  const bool lapped = s.transformation == kZRITransformLOT;
  stream.dcDifferences = !lapped;
  for (uint32_t i = 0; i < stream.tables.size(); ++i)
    stream.tables[i] = static_cast<uint8_t>((i * 53 + tableSeed * 7) % 256);
  const uint32_t extra = lapped ? 1 : 0;
  const uint32_t macroblocks = ((s.width + 15) / 16 + extra) * ((s.height + 15) / 16 + extra);
  for (uint32_t m = 0; m < macroblocks; ++m) {
    Macroblock mb;
    mb.exponent[0] = Exponent(changing, m, 0);
    mb.exponent[1] = Exponent(changing, m, 1);
    for (uint32_t k = 0; k < BlocksPerMacroblock(s); ++k) mb.blocks.push_back(Block(fill, m, k));
    stream.macroblocks.push_back(mb);
  }
  return stream;
}

MirelGL::MGLImageInfo OutputOf(const Shape& s) {
  return s.channels == 1 ? Image(s.width, s.height, 2, 8) : Image(s.width, s.height, 0x04000001, 32);
}

struct Outcome {
  int32_t result = -1;
  std::vector<uint8_t> pixels;
  uint32_t contexts = 0;
};

// One decode of the stream on a fresh decoder (or on `reused` when given).
Outcome DecodeWith(const Shape& s, const std::vector<uint8_t>& stream, bool plain, uint32_t processors,
                   MGLImageDecoder* reused = nullptr) {
  const uint64_t saved = MSystem::g_cpuFeatures;
  if (plain) MSystem::g_cpuFeatures &= ~MSystem::CPU_FEATURE_SSE2;
  Outcome o;
  MGLImageDecoder fresh;
  MGLImageDecoder& d = reused ? *reused : fresh;
  if (!reused) {
    d.SetProcessorCount(processors);
    o.result = d.Initialize(LossyHeader(s.width, s.height, s.channels, s.transformation, s.sampling));
  } else {
    o.result = 0;
  }
  if (o.result == 0) {
    o.contexts = d.LineContextCount();
    const MirelGL::MGLImageInfo info = OutputOf(s);
    o.pixels.assign(size_t(s.width) * s.height * (info.depth / 8), 0x5A);
    o.result = Decode(d, stream, info, o.pixels);
  }
  MSystem::g_cpuFeatures = saved;
  return o;
}

// Every way of decoding gives the outcome of the plain one-thread decode.
// The result code of the plain one-thread decode.
int32_t ExpectSameEverywhere(const Shape& s, const std::vector<uint8_t>& stream, bool mustDecode) {
  const Outcome reference = DecodeWith(s, stream, true, 1);
  if (mustDecode) {
    EXPECT_EQ(reference.result, 0);
  }
  for (bool plain : {false, true})
    for (uint32_t processors : {1u, 4u}) {
      if (plain && processors == 1) continue;
      SCOPED_TRACE(testing::Message() << (plain ? "plain" : "SSE2") << ", " << processors << " processors");
      const Outcome o = DecodeWith(s, stream, plain, processors);
      EXPECT_EQ(o.result, reference.result);
      // A failed decode leaves what it wrote so far, which depends on
      // how far each row job came: only the code is compared.
      if (o.result == 0 && reference.result == 0) {
        EXPECT_EQ(o.pixels, reference.pixels);
      }
    }
  return reference.result;
}

TEST(ZRILossyDequantAttack, KernelsEqualTheRuleForEveryBlockCountFillAndShift) {
  // Symbol i x blocks + k is zigzag coefficient i of block k; its value is
  // the low 16 bits of symbol x entry, shifted right by the block table's
  // shift. Symbols exactly 64 a block, so a read past them is seen.
  uint32_t state = 5;
  auto next = [&] { return state = state * 1103515245u + 12345u, state >> 16; };
  for (uint32_t blocks = 1; blocks <= 17; ++blocks)
    for (Fill fill : {Fill::kZero, Fill::kAll64, Fill::kAllBut63, Fill::kOnlyLast, Fill::kOnlyDC, Fill::kMixed})
      for (uint32_t shift = 0; shift < 16; shift += 3) {
        std::vector<uint8_t> symbols(64 * blocks);
        for (uint32_t k = 0; k < blocks; ++k) {
          const std::vector<int8_t> raster = Block(fill, shift, k);
          for (uint32_t i = 0; i < 64; ++i) symbols[i * blocks + k] = static_cast<uint8_t>(raster[kZRIZigzag[i]]);
        }
        int16_t tables[128];
        uint8_t codes[64];
        for (uint8_t& c : codes) c = static_cast<uint8_t>(next());
        zriBuildRasterDequantTable(tables, codes, static_cast<int8_t>(next()));
        zriBuildRasterDequantTable(tables + 64, codes, static_cast<int8_t>(next()));
        std::vector<uint8_t> which(blocks);
        for (uint8_t& w : which) w = static_cast<uint8_t>(next() & 1);
        const uint32_t rs[2] = {shift, 15 - shift};
        std::vector<int16_t> rule(64 * blocks);
        for (uint32_t k = 0; k < blocks; ++k)
          for (uint32_t i = 0; i < 64; ++i) {
            const uint32_t r = kZRIZigzag[i];
            const int32_t product = static_cast<int8_t>(symbols[i * blocks + k]) * tables[64 * which[k] + r];
            rule[64 * k + r] = static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(product)) >> rs[which[k]]);
          }
        for (bool plain : {false, true}) {
          const uint64_t saved = MSystem::g_cpuFeatures;
          if (plain) MSystem::g_cpuFeatures &= ~MSystem::CPU_FEATURE_SSE2;
          std::vector<int16_t> out(64 * blocks, 0x3333);
          zriDequantizeMacroblock(symbols.data(), blocks, tables, which.data(), rs, out.data());
          MSystem::g_cpuFeatures = saved;
          ASSERT_EQ(out, rule) << blocks << " blocks, shift " << shift << (plain ? ", plain" : ", SSE2");
        }
      }
}

TEST(ZRILossyDequantAttack, EveryFillAndExponentDecodesTheSameEveryWay) {
  const struct {
    const char* name;
    Fill fill;
  } fills[] = {{"no coefficient", Fill::kZero},        {"all 64", Fill::kAll64},
               {"all but the last", Fill::kAllBut63}, {"only the last", Fill::kOnlyLast},
               {"only the DC", Fill::kOnlyDC},        {"mixed", Fill::kMixed}};
  for (const Shape& s : kShapes)
    for (const auto& f : fills)
      for (bool changing : {true, false}) {
        SCOPED_TRACE(std::string(s.name) + ", " + f.name + (changing ? ", changing exponents" : ""));
        ExpectSameEverywhere(s, MakeStream(s, f.fill, changing, 1).Build(), true);
        if (HasFailure()) return;
      }
  // The DCT shapes named "in rows" do reach the row jobs (lapped pictures
  // decode on the calling thread whatever the contexts).
  for (const Shape& s : kShapes) {
    if (s.transformation == kZRITransformLOT) continue;
    const Outcome o = DecodeWith(s, MakeStream(s, Fill::kZero, false, 1).Build(), false, 4);
    EXPECT_EQ(o.contexts > 0, std::string(s.name).find("in rows") != std::string::npos) << s.name;
  }
}

TEST(ZRILossyDequantAttack, AReusedDecoderBuildsTheNewPicturesTables) {
  // The same exponents in both pictures, other tables: tables kept from the
  // first picture would decode the second wrongly.
  for (const Shape& s : kShapes)
    for (bool plain : {false, true})
      for (uint32_t processors : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << s.name << (plain ? ", plain, " : ", SSE2, ") << processors);
        const std::vector<uint8_t> first = MakeStream(s, Fill::kMixed, false, 1).Build();
        const std::vector<uint8_t> second = MakeStream(s, Fill::kMixed, false, 2).Build();
        const Outcome alone = DecodeWith(s, second, plain, processors);
        ASSERT_EQ(alone.result, 0);
        MGLImageDecoder d;
        d.SetProcessorCount(processors);
        ASSERT_EQ(d.Initialize(LossyHeader(s.width, s.height, s.channels, s.transformation, s.sampling)), 0);
        ASSERT_EQ(DecodeWith(s, first, plain, processors, &d).result, 0);
        const Outcome after = DecodeWith(s, second, plain, processors, &d);
        ASSERT_EQ(after.result, 0);
        ASSERT_EQ(after.pixels, alone.pixels);
      }
}

TEST(ZRILossyDequantAttack, CorruptAndCutStreamsFailAlikeEveryWay) {
  uint32_t state = 2024;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (const Shape& s : kShapes) {
    const std::vector<uint8_t> good = MakeStream(s, Fill::kMixed, true, 3).Build();
    std::vector<std::vector<uint8_t>> bad;
    // Cut at the header, in the tables and exponents, and in the
    // coefficients.
    for (size_t n : {size_t{0}, size_t{3}, size_t{9}, good.size() / 3, good.size() / 2, good.size() - 5})
      if (n < good.size()) bad.emplace_back(good.begin(), good.begin() + n);
    const size_t cuts = bad.size();
    // Bytes changed near the start (tables, exponents) and anywhere.
    for (int i = 0; i < 24; ++i) {
      std::vector<uint8_t> b = good;
      const size_t at = i < 6 ? 5 + next() % std::min<size_t>(good.size() - 5, 40) : next() % good.size();
      b[at] = static_cast<uint8_t>(b[at] ^ (1u << (next() % 8)) ^ (i % 3 == 0 ? 0xFF : 0));
      bad.push_back(b);
    }
    uint32_t failed = 0;
    for (size_t i = 0; i < bad.size(); ++i) {
      SCOPED_TRACE(testing::Message() << s.name << ", bad stream " << i);
      const int32_t result = ExpectSameEverywhere(s, bad[i], false);
      failed += result != 0;
      // A stream cut more than a word's padding short never decodes.
      if (i < cuts) {
        EXPECT_NE(result, 0);
      }
      if (HasFailure()) return;
    }
    // Some changed bytes break the stream, others land where any value
    // decodes.
    EXPECT_GT(failed, cuts) << s.name;
  }
}

}  // namespace zri_lossy_dequant_attack_test
