/*
 * Calls row combiners and blend operations directly on small buffers and compares the results with
 * hand-worked constants, with the plain forms, or with formulas recomputed in double precision.
 * The fixture supplies one paint context whose level, colour, depth value and row buffer are the
 * shared state, so a test sets these before it calls. Combiners take source, target and an
 * optional depth row as arguments, while blend operations work in place on the context's row
 * buffer. Two tables pair a function with its expected pixel formula, and the loops over them also
 * check depth writes and the bytes around the row. The random generators have fixed seeds, so a
 * failure repeats.
 */
#include "simd/zgl_pixel_combiners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "simd/processor_forms.h"
#include "simd/zgl_tone.h"

namespace zgl_pixel_combiners_test {

// A paint context with a row buffer of its own, for calling combiners and
// operations directly.
class CombinerTest : public ::testing::Test {
 protected:
  // The library is initialised before the context is created, and TearDown undoes the two in
  // reverse order. Level 0 at the end gives each test an unfaded start with both tone tables
  // filled.
  void SetUp() override {
    qlnInitializeLibrary();
    m_ctx = zglCreatePaintKernel();
    ASSERT_NE(m_ctx, nullptr);
    m_row.assign(512, 0);
    // The context holds a raw pointer into the vector, so m_row must not be resized or reassigned
    // to a larger size after this point.
    m_ctx->rowBuffer = reinterpret_cast<uint8_t*>(m_row.data());
    SetLevel(0);
  }
  void TearDown() override {
    m_ctx->Release(m_ctx);
    qlnCloseLibrary();
  }
  // Sets the transparency together with the two tone tables derived from it, because some forms
  // are tested through the tables and others through arithmetic on the level. Changing only one of
  // them would make the two kinds disagree. Level 0 gives table arguments 0 and -256, and level
  // 256 gives -256 and 0.
  void SetLevel(int32_t level) {
    m_ctx->transparency = level;
    zglMakeToneTable(m_ctx->channelTables[0], -level, 0);
    zglMakeToneTable(m_ctx->channelTables[1], level - 256, 0);
  }
  // Runs a combiner on a row of one pixel. Source and target are copies, so the blended value
  // comes back only through the return value, while a depth entry is updated in the caller's
  // variable. A null depth runs the combiner without a depth test.
  uint32_t Combine32(ZGLPixelCombiner c, uint32_t source, uint32_t target, uint32_t* depth = nullptr) {
    c(m_ctx, &source, reinterpret_cast<uint8_t*>(&target), depth, 1);
    return target;
  }
  uint32_t Combine24(ZGLPixelCombiner c, uint32_t source, uint32_t target) {
    // The target is three bytes with the lowest byte of the value first, and the top byte of the
    // argument is dropped. The source stays a 32-bit pixel, so its alpha still takes part.
    uint8_t t[3] = {static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8), static_cast<uint8_t>(target >> 16)};
    c(m_ctx, &source, t, nullptr, 1);
    return t[0] | t[1] << 8 | t[2] << 16;
  }
  // Reloads the first pixel of the row on each call, so successive calls do not build on each
  // other's results. Colour and level come from the context and must be set beforehand.
  uint32_t Operate(ZGLBlendOperation op, uint32_t pixel) {
    m_row[0] = pixel;
    op(m_ctx, 1);
    return m_row[0];
  }

  PaintKernelTable* m_ctx = nullptr;
  std::vector<uint32_t> m_row;
};

// The depth and level forms belong here too: with a null depth row and level 0 they must give the
// same result as the simple over.
const ZGLPixelCombiner kOver32[] = {zglCombine32Alpha, zglCombine32AlphaMMX, zglCombine32AlphaSSE,
                                    zglCombine32Level, zglCombine32LevelSSE, zglCombine32Depth,
                                    zglCombine32DepthSSE, zglCombine32DepthLevelSSE};

TEST_F(CombinerTest, OverRulesOnEveryDefaultCombiner) {
  for (ZGLPixelCombiner c : kOver32) {
    // Source 0 leaves the target; alpha 0 adds with saturation.
    EXPECT_EQ(Combine32(c, 0, 0x80123456), 0x80123456u);
    // With source alpha 0 the target keeps its full weight: F0 + 40 exceeds 255 and clamps to FF,
    // 10 + 20 gives 30, and 20 + 10 gives 30. The target alpha 80 is unchanged.
    EXPECT_EQ(Combine32(c, 0x00402010, 0x80F01020), 0x80FF3030u);
    // Alpha 128 over opaque black keeps the premultiplied colour.
    EXPECT_EQ(Combine32(c, 0x80804020, 0xFF000000), 0xFF804020u);
    // Source alpha 255 leaves the target a weight of 1/256, which rounds down to 0 for any byte,
    // so the source replaces the target and the result is opaque.
    EXPECT_EQ(Combine32(c, 0xFF112233, 0x00445566), 0xFF112233u);
  }
  for (ZGLPixelCombiner c : {zglCombine24Alpha, zglCombine24Level, zglCombine24Depth}) {
    EXPECT_EQ(Combine24(c, 0, 0x123456), 0x123456u);
    EXPECT_EQ(Combine24(c, 0x00402010, 0xF01020), 0xFF3030u);
    EXPECT_EQ(Combine24(c, 0x80804020, 0), 0x804020u);
  }
  // The copy form ignores both the source alpha and the old target, so no trace of 111111 remains.
  EXPECT_EQ(Combine24(zglCombine24Copy, 0x80804020, 0x111111), 0x804020u);
}

TEST_F(CombinerTest, FullTransparencyLeavesTarget) {
  // At level 256 the source is scaled by 0, alpha included, so even an opaque source acts like
  // source 0.
  SetLevel(256);
  for (ZGLPixelCombiner c : {zglCombine32Level, zglCombine32LevelSSE, zglCombine32DepthLevelSSE})
    EXPECT_EQ(Combine32(c, 0xFF804020, 0x80123456), 0x80123456u);
  EXPECT_EQ(Combine24(zglCombine24Level, 0xFF804020, 0x123456), 0x123456u);
}

TEST_F(CombinerTest, GreyOverWithZeroSourceKeepsTarget) {
  // Trying all 256 grey values catches a rounding loss of one that a single sample could miss.
  for (uint32_t t = 0; t < 256; ++t) {
    uint8_t target = static_cast<uint8_t>(t);
    const uint32_t source = 0;
    zglCombine8Grey(m_ctx, &source, &target, nullptr, 1);
    EXPECT_EQ(target, t);
  }
  uint8_t target = 10;
  const uint32_t white = 0xFFFFFFFF;
  zglCombine8Grey(m_ctx, &white, &target, nullptr, 1);
  EXPECT_EQ(target, 255);
}

TEST_F(CombinerTest, DepthTests) {
  m_ctx->depthValue = 100;
  uint32_t depth = 99;
  // A pixel is drawn when z is at most the entry. Here 100 is greater than 99, so it is skipped;
  // the next case shows that equality passes.
  EXPECT_EQ(Combine32(zglCombine32Depth, 0xFF010203, 0, &depth), 0u);  // z above the entry
  depth = 100;
  EXPECT_EQ(Combine32(zglCombine32Depth, 0xFF010203, 0, &depth), 0xFF010203u);
  EXPECT_EQ(depth, 100u);
  depth = 500;
  EXPECT_EQ(Combine32(zglCombine32Depth, 0x80010203, 0, &depth), 0x80010203u);
  EXPECT_EQ(depth, 500u);  // only opaque pixels write the depth
  // The entry is still 500 because the half-transparent pixel drew without storing its depth. The
  // opaque one now lowers it to 100.
  EXPECT_EQ(Combine32(zglCombine32Depth, 0xFF010203, 0, &depth), 0xFF010203u);
  EXPECT_EQ(depth, 100u);
  // The SSE form compares signed: an entry of 2^31 or more is below z.
  depth = 0x80000000u;
  // Read as signed, the entry is the lowest 32-bit value, so z = 100 lies above it and the pixel
  // is skipped. This call must come before the plain one, which passes and overwrites the entry
  // with 100.
  EXPECT_EQ(Combine32(zglCombine32DepthSSE, 0xFF010203, 0, &depth), 0u);
  EXPECT_EQ(Combine32(zglCombine32Depth, 0xFF010203, 0, &depth), 0xFF010203u);
}

// Every SIMD combiner against its plain reference over random and special
// pixels, counts 0-300 and every target alignment.
TEST_F(CombinerTest, SimdFormsMatchPlain) {
  std::mt19937 rng(7);
  const uint32_t special[] = {0, 0xFF000000, 0x00FFFFFF, 0xFFFFFFFF, 0x00402010, 0x80804020, 0x01010101};
  std::vector<uint32_t> src(301);
  // Sixteen spare bytes hold the largest offset of 12 after a 300-pixel row and leave room to
  // notice writes beyond it.
  std::vector<uint8_t> a(301 * 4 + 16), b(301 * 4 + 16);
  struct Pair {
    ZGLPixelCombiner plain, simd;
    int32_t level;
  };
  // Each pair is run without a depth row, so the signed and unsigned compares cannot make the two
  // forms differ here. The level and cross-fade pairs use intermediate levels so that the scaling
  // really rounds.
  const Pair pairs[] = {{zglCombine32Copy, zglCombine32CopySSE, 0},   {zglCombine32Alpha, zglCombine32AlphaMMX, 0},
                        {zglCombine32Alpha, zglCombine32AlphaSSE, 0}, {zglCombine32Level, zglCombine32LevelSSE, 77},
                        {zglMode32Add, zglMode32AddMMX, 0},           {zglMode32Subtract, zglMode32SubtractMMX, 0},
                        {zglMode32Multiply, zglMode32MultiplyMMX, 0}, {zglMode32Dodge, zglMode32DodgeMMX, 0},
                        {zglMode32CrossFade, zglMode32CrossFadeMMX, 90}, {zglMode32Mask, zglMode32MaskMMX, 0}};
  for (const Pair& p : pairs) {
    SetLevel(p.level);
    for (int32_t count : {0, 1, 2, 3, 5, 8, 127, 128, 129, 300}) {
      for (int32_t align = 0; align < 16; align += 4) {
        for (int32_t i = 0; i < count; ++i) src[i] = (rng() & 3) ? rng() : special[rng() % 7];
        // Both buffers get identical random bytes in full, not just in the row, so the comparison
        // below also reveals a stray write before or after the row by either form.
        for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(rng());
        p.plain(m_ctx, src.data(), a.data() + align, nullptr, count);
        p.simd(m_ctx, src.data(), b.data() + align, nullptr, count);
        ASSERT_EQ(a, b) << "count " << count << " align " << align;
      }
    }
  }
}

TEST_F(CombinerTest, BlendOperations) {
  m_ctx->colour = 0x00204080;
  for (ZGLBlendOperation add : {zglBlendAddColour, zglBlendAddColourMMX}) {
    EXPECT_EQ(Operate(add, 0x00102030), 0x00102030u);
    // Worked for the top colour byte: 255 * (0x20 + 1) / 256 rounds down to 0x20, and 0x10 + 0x20
    // = 0x30. The case before it has alpha 0, so nothing is added.
    EXPECT_EQ(Operate(add, 0xFF102030), 0xFF3060B0u);
  }
  // Intermediate alphas: the plain form weights by a + 1, the MMX one by P + 1.
  EXPECT_EQ(Operate(zglBlendAddColour, 0x80000000), 0x80102040u);
  // The two weightings round to the same bytes here: 129 * 32 / 256 and 128 * 33 / 256 both come
  // to 16. Other alphas can part them, so the forms are not compared with each other on random
  // pixels.
  EXPECT_EQ(Operate(zglBlendAddColourMMX, 0x80000000), 0x80102040u);
  m_ctx->colour = 0xFFFFFFFF;
  // A colour byte of 255 counts as 256/256, which makes white an exact identity.
  EXPECT_EQ(Operate(zglBlendMultiplyColour, 0x80402010), 0x80402010u);
  EXPECT_EQ(Operate(zglBlendMultiplyColourMMX, 0x80402010), 0x80402010u);
  EXPECT_EQ(Operate(zglBlendPremultiply, 0x00FFFFFF), 0u);
  EXPECT_EQ(Operate(zglBlendPremultiply, 0xFF123456), 0xFF123456u);
  // The weight is alpha + 1: 128 * (127 + 1) / 256 = 64, or 0x40. Alpha itself is kept.
  EXPECT_EQ(Operate(zglBlendPremultiply, 0x7F808080), 0x7F404040u);
  EXPECT_EQ(Operate(zglBlendPremultiplyMMX, 0x7F808080), 0x7F404040u);
  // Colour key: only the exact pixel goes.
  m_ctx->colour = 0xFF00FF00;
  for (ZGLBlendOperation key : {zglBlendColourKey, zglBlendColourKeyMMX}) {
    EXPECT_EQ(Operate(key, 0xFF00FF00), 0u);
    EXPECT_EQ(Operate(key, 0xFE00FF00), 0xFE00FF00u);
    EXPECT_EQ(Operate(key, 0xFF01FF00), 0xFF01FF00u);
  }
  // Level and complement level, table and arithmetic forms alike.
  SetLevel(128);
  for (uint32_t x : {0u, 1u, 0x80u, 0xFFu, 0x12345678u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Operate(zglBlendLevel, x), Operate(zglBlendLevelMMX, x));
    EXPECT_EQ(Operate(zglBlendComplementLevel, x), Operate(zglBlendComplementLevelMMX, x));
  }
  // At level 128 each byte is halved and rounded down, so FF becomes 7F.
  EXPECT_EQ(Operate(zglBlendLevel, 0xFF804020), 0x7F402010u);
  // The complement form fades the inverted pixel and inverts it back: 0 becomes FF, fades to 7F
  // and returns as 80. It therefore moves bytes towards 255 instead of 0.
  EXPECT_EQ(Operate(zglBlendComplementLevel, 0), 0x80808080u);
  // The MMX multiply folds the level in.
  m_ctx->colour = 0xFFFFFFFF;
  // The colour byte 255 first fades to 127, and the added 1 makes the factor 128/256, so the
  // result equals that of the level operation. This relies on level 128 still being set.
  EXPECT_EQ(Operate(zglBlendMultiplyColourMMX, 0xFF804020), 0x7F402010u);
}

TEST_F(CombinerTest, ComposePixelFormsDifferByAtMostOne) {
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t t = rng(), s = rng();
    // Both functions take the target first, the reverse of the combiners' source-then-target
    // order.
    const uint32_t a = zglComposePixelPlain(t, s), b = zglComposePixelSse(t, s);
    for (int c = 0; c < 4; ++c) {
      // The bytes are converted to int before subtracting, so a difference of -1 does not wrap to
      // a huge unsigned value.
      const int d = static_cast<int>((a >> (8 * c)) & 0xFF) - static_cast<int>((b >> (8 * c)) & 0xFF);
      ASSERT_LE(std::abs(d), 1) << std::hex << t << " " << s;
    }
  }
  EXPECT_EQ(zglComposePixelPlain(0x12345678, 0xFFABCDEF), 0xFFABCDEFu);
}

TEST_F(CombinerTest, ModeTablesAndDodge) {
  const BlendRoutineTables& t = g_zglBlendRoutineTables;
  // These mode numbers have no combiner and must hold null, so a caller indexing the tables has to
  // check the entry first. The 8-bit table ends earlier, with nulls from 6 on, while the operation
  // table has no gaps.
  for (int i : {7, 11, 12, 13, 14, 15}) {
    EXPECT_EQ(t.modes32MMX[i], nullptr);
    EXPECT_EQ(t.modes32Plain[i], nullptr);
  }
  for (int i = 6; i < 16; ++i) EXPECT_EQ(t.modes8[i], nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_NE(t.operationsPlain[i], nullptr);
  // Entry s holds 16384 / (255 - s) rounded down, so 0 gives 64, a factor of one after the shift
  // by 6. Entry 255 would divide by zero and takes the value of entry 254.
  EXPECT_EQ(g_zglDodgeTable[0], 64u);
  EXPECT_EQ(g_zglDodgeTable[254], 16384u);
  EXPECT_EQ(g_zglDodgeTable[255], 16384u);
  EXPECT_EQ(g_zglDodgeTable[128], 16384u / 127);
}

// The MMX dodge computes R[s] instead of reading the table: every source
// and target byte against the table.
TEST_F(CombinerTest, DodgeMmxMatchesTheTableForEveryByte) {
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(g_zglDodgeTable[i], i < 255 ? 16384 / (255 - i) : 16384u) << i;
  std::vector<uint32_t> source(256), target(256);
  // Repeating the index in all four bytes runs each source value through every colour channel at
  // once, so one row of 256 pixels covers all source values for a given target.
  for (uint32_t i = 0; i < 256; ++i) source[i] = i * 0x01010101u;
  for (uint32_t t = 0; t < 256; ++t) {
    std::fill(target.begin(), target.end(), t * 0x01010101u);
    zglMode32DodgeMMX(m_ctx, source.data(), reinterpret_cast<uint8_t*>(target.data()), nullptr, 256);
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t c = std::min<uint32_t>((t * g_zglDodgeTable[i]) >> 6, 255);
      // Only the three colour bytes are dodged; the top byte must remain the target's t although
      // the source's top byte varies too.
      ASSERT_EQ(target[i], c * 0x010101u | t << 24) << "s " << i << " t " << t;
    }
  }
}

TEST_F(CombinerTest, ModeFormulas) {
  for (auto mul : {zglMode32Multiply, zglMode32MultiplyMMX}) {
    EXPECT_EQ(Combine32(mul, 0xFFFFFFFF, 0x80123456), 0x80123456u);
    EXPECT_EQ(Combine32(mul, 0xFF000000, 0x80123456), 0x80000000u);
  }
  // Against a white source the factor is 16384 / 64 = 256: byte 80 clamps to FF, byte 01 becomes
  // 256 and clamps to FF, and byte 00 stays 0 because the factor multiplies it. The target alpha
  // is kept.
  for (auto dodge : {zglMode32Dodge, zglMode32DodgeMMX}) EXPECT_EQ(Combine32(dodge, 0x00FFFFFF, 0x80000180), 0x800000FFu | 0xFF00);
  EXPECT_EQ(Combine32(zglMode32Screen, 0x00000000, 0x80123456), 0x80123456u);
  EXPECT_EQ(Combine32(zglMode32Lighten, 0x00302010, 0x80102030), 0x80302030u);
  EXPECT_EQ(Combine32(zglMode32Darken, 0xFF302010, 0x00102030), 0x00102010u);
  for (auto fade : {zglMode32CrossFade, zglMode32CrossFadeMMX}) {
    SetLevel(0);
    // The level weighs only the target, and the source is added as it is. At level 0 just the
    // source remains; at 256 the target counts in full, so a zero source must leave it unchanged.
    EXPECT_EQ(Combine32(fade, 0x40302010, 0xFFFFFFFF), 0x40302010u);
    SetLevel(256);
    EXPECT_EQ(Combine32(fade, 0, 0x80123456), 0x80123456u);
  }
  uint8_t grey = 100;
  const uint32_t s = 0x000000FF;
  zglMode8Dodge(m_ctx, &s, &grey, nullptr, 1);
  EXPECT_EQ(grey, 255);
  grey = 0;
  zglMode8Dodge(m_ctx, &s, &grey, nullptr, 1);
  EXPECT_EQ(grey, 0);
  // A depth entry below z skips the pixel, unsigned in the plain forms.
  m_ctx->depthValue = 10;
  uint32_t depth = 9;
  EXPECT_EQ(Combine32(zglMode32Add, 0x00010101, 0, &depth), 0u);
  // As unsigned this entry is far above z, so the plain form draws, while the MMX form sees a
  // negative number and skips. Add does not write depth, so one entry serves both calls in either
  // order.
  depth = 0x90000000u;
  EXPECT_EQ(Combine32(zglMode32Add, 0x00010101, 0, &depth), 0x00010101u);
  EXPECT_EQ(Combine32(zglMode32AddMMX, 0x00010101, 0, &depth), 0u);
}

}  // namespace

namespace zgl_pixel_combiners_test {

// The SIMD forms against their formulas, computed here in double precision
// and rounded down as the formulas say, over random rows of every count up
// to 300 at every byte offset of the target, with depth rows whose entries
// lie around z (including entries of 2^31 and more, where the signed and
// unsigned compares part).
double Ch(uint32_t p, int c) { return static_cast<double>((p >> (8 * c)) & 0xFF); }
// Expects a value that is not negative, since converting a negative double to an unsigned type is
// undefined. Formulas that subtract clamp at 0 first.
uint32_t Fl(double x) { return static_cast<uint32_t>(std::floor(x)); }
uint32_t Sat255(double x) { return x > 255 ? 255u : Fl(x); }
// Each entry must already be at most 255, or its excess bits would spill into the next channel.
uint32_t Pack(const uint32_t c[4]) { return c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24; }

// Premultiplied over by the rule of the default combiners.
uint32_t OverFormula(uint32_t s, uint32_t t) {
  // The target weight is 256 - alpha, so alpha 0 keeps the target exactly. The product is rounded
  // down before the source is added, and only the sum is clamped.
  const double k = 256 - Ch(s, 3);
  uint32_t c[4];
  for (int i = 0; i < 3; ++i) c[i] = Sat255(std::floor(Ch(t, i) * k / 256) + Ch(s, i));
  // Alpha is worked on its complement, so an opaque target stays opaque and the result cannot
  // exceed 255. With source alpha 128 and target alpha 64, 191 * 128 / 256 rounds down to 95 and
  // gives 160.
  c[3] = 255 - Fl((255 - Ch(t, 3)) * k / 256);
  return Pack(c);
}
// Scales alpha along with the colour, which keeps a premultiplied pixel consistent. Level 0 is the
// identity, 256 gives 0, and level 77 turns 255 into 178.
uint32_t FadeFormula(uint32_t p, int32_t level) {
  uint32_t c[4];
  for (int i = 0; i < 4; ++i) c[i] = Fl(Ch(p, i) * (256 - level) / 256);
  return Pack(c);
}

// The two compares part only when the top bit of an operand is set: z = 1000 passes against
// 0x80000000 unsigned and fails signed.
enum class DepthCompare { None, Unsigned, Signed };  // None: takes no depth row
enum class DepthWrite { Never, OnPass, OnOpaqueSource };

// The pixel function describes only a pixel that passes the depth test. The compare and write
// fields tell the test loop when a pixel is skipped and when its entry must become z. The level
// goes both to the context and to the formula, so the two cannot drift apart.
struct CombinerFormula {
  const char* name;
  ZGLPixelCombiner combiner;
  int32_t level;
  DepthCompare compare;
  DepthWrite write;
  uint32_t (*pixel)(uint32_t s, uint32_t t, int32_t level);
};

// The formulas are written out per combiner, so changing one form's rounding means changing its
// row alone. Depth level SSE is listed with the unsigned compare although its neighbours from the
// SIMD forms use the signed one.
const CombinerFormula kCombinerFormulas[] = {
    {"Copy SSE", zglCombine32CopySSE, 0, DepthCompare::None, DepthWrite::Never,
     [](uint32_t s, uint32_t, int32_t) { return s; }},
    {"Alpha MMX", zglCombine32AlphaMMX, 0, DepthCompare::None, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t) { return OverFormula(s, t); }},
    {"Alpha SSE", zglCombine32AlphaSSE, 0, DepthCompare::None, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t) { return OverFormula(s, t); }},
    {"Level SSE", zglCombine32LevelSSE, 77, DepthCompare::None, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t l) { return OverFormula(FadeFormula(s, l), t); }},
    {"Depth SSE", zglCombine32DepthSSE, 0, DepthCompare::Signed, DepthWrite::OnOpaqueSource,
     [](uint32_t s, uint32_t t, int32_t) { return OverFormula(s, t); }},
    {"Depth level SSE", zglCombine32DepthLevelSSE, 200, DepthCompare::Unsigned, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t l) { return OverFormula(FadeFormula(s, l), t); }},
    {"Add MMX", zglMode32AddMMX, 0, DepthCompare::Signed, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t) {
       uint32_t c[4] = {0, 0, 0, t >> 24};
       for (int i = 0; i < 3; ++i) c[i] = Sat255(Ch(t, i) + Ch(s, i));
       return Pack(c);
     }},
    {"Subtract MMX", zglMode32SubtractMMX, 0, DepthCompare::Signed, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t) {
       uint32_t c[4] = {0, 0, 0, t >> 24};
       // The clamp at 0 must come before the conversion in Fl, which cannot take a negative value.
       for (int i = 0; i < 3; ++i) c[i] = Fl(std::max(0.0, Ch(t, i) - Ch(s, i)));
       return Pack(c);
     }},
    {"Multiply MMX", zglMode32MultiplyMMX, 0, DepthCompare::Signed, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t) {
       uint32_t c[4] = {0, 0, 0, t >> 24};
       // Adding 1 to the source makes 255 an exact identity, while source 0 leaves t / 256, which
       // rounds to 0.
       for (int i = 0; i < 3; ++i) c[i] = Fl((Ch(s, i) + 1) * Ch(t, i) / 256);
       return Pack(c);
     }},
    {"Dodge MMX", zglMode32DodgeMMX, 0, DepthCompare::Signed, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t) {
       uint32_t c[4] = {0, 0, 0, t >> 24};
       for (int i = 0; i < 3; ++i) {
         // The quotient is rounded down before it is multiplied, as in the integer table; keeping
         // the fraction would give different bytes for some inputs. Source 255 takes the branch
         // that avoids a division by zero.
         const double r = Ch(s, i) < 255 ? std::floor(16384 / (255 - Ch(s, i))) : 16384;
         c[i] = Sat255(std::floor(Ch(t, i) * r / 64));
       }
       return Pack(c);
     }},
    {"Cross-fade MMX", zglMode32CrossFadeMMX, 90, DepthCompare::Signed, DepthWrite::OnPass,
     [](uint32_t s, uint32_t t, int32_t l) {
       uint32_t c[4];
       for (int i = 0; i < 4; ++i) c[i] = Sat255(std::floor(Ch(t, i) * l / 256) + Ch(s, i));
       return Pack(c);
     }},
    {"Mask MMX", zglMode32MaskMMX, 0, DepthCompare::Signed, DepthWrite::OnPass,
     [](uint32_t s, uint32_t t, int32_t) {
       const double m = Ch(s, 3) + 1;
       uint32_t c[4];
       for (int i = 0; i < 3; ++i) c[i] = Sat255(std::floor(Ch(t, i) * m / 256) + Ch(s, i));
       // Target alpha is scaled without adding the source alpha, unlike the colours. Source alpha
       // 128 turns target alpha 255 into 255 * 129 / 256, rounded down to 128.
       c[3] = Fl(Ch(t, 3) * m / 256);
       return Pack(c);
     }},
    {"Add", zglMode32Add, 0, DepthCompare::Unsigned, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t) {
       uint32_t c[4] = {0, 0, 0, t >> 24};
       for (int i = 0; i < 3; ++i) c[i] = Sat255(Ch(t, i) + Ch(s, i));
       return Pack(c);
     }},
    {"Multiply", zglMode32Multiply, 0, DepthCompare::Unsigned, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t) {
       uint32_t c[4] = {0, 0, 0, t >> 24};
       for (int i = 0; i < 3; ++i) c[i] = Fl((Ch(s, i) + 1) * Ch(t, i) / 256);
       return Pack(c);
     }},
    {"Dodge", zglMode32Dodge, 0, DepthCompare::Unsigned, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t) {
       uint32_t c[4] = {0, 0, 0, t >> 24};
       for (int i = 0; i < 3; ++i) {
         const double r = Ch(s, i) < 255 ? std::floor(16384 / (255 - Ch(s, i))) : 16384;
         c[i] = Sat255(std::floor(Ch(t, i) * r / 64));
       }
       return Pack(c);
     }},
    {"Lighten", zglMode32Lighten, 0, DepthCompare::Unsigned, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t) {
       uint32_t c[4] = {0, 0, 0, t >> 24};
       for (int i = 0; i < 3; ++i) c[i] = Fl(std::max(Ch(s, i), Ch(t, i)));
       return Pack(c);
     }},
    {"Darken", zglMode32Darken, 0, DepthCompare::Unsigned, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t) {
       uint32_t c[4] = {0, 0, 0, t >> 24};
       for (int i = 0; i < 3; ++i) c[i] = Fl(std::min(Ch(s, i), Ch(t, i)));
       return Pack(c);
     }},
    {"Screen", zglMode32Screen, 0, DepthCompare::Unsigned, DepthWrite::Never,
     [](uint32_t s, uint32_t t, int32_t) {
       uint32_t c[4] = {0, 0, 0, t >> 24};
       // Source 0 returns the target exactly. For 128 over 128 the product is 128 * 127 / 256,
       // rounded down to 63, which gives 192.
       for (int i = 0; i < 3; ++i) c[i] = 255 - Fl((256 - Ch(s, i)) * (255 - Ch(t, i)) / 256);
       return Pack(c);
     }},
    {"Cross-fade", zglMode32CrossFade, 90, DepthCompare::Unsigned, DepthWrite::OnPass,
     [](uint32_t s, uint32_t t, int32_t l) {
       uint32_t c[4];
       for (int i = 0; i < 4; ++i) c[i] = Sat255(std::floor(Ch(t, i) * l / 256) + Ch(s, i));
       return Pack(c);
     }},
    {"Mask", zglMode32Mask, 0, DepthCompare::Unsigned, DepthWrite::OnPass,
     [](uint32_t s, uint32_t t, int32_t) {
       const double m = Ch(s, 3) + 1;
       uint32_t c[4];
       for (int i = 0; i < 3; ++i) c[i] = Sat255(std::floor(Ch(t, i) * m / 256) + Ch(s, i));
       c[3] = Fl(Ch(t, 3) * m / 256);
       return Pack(c);
     }},
    {"Atop", zglMode32Atop, 0, DepthCompare::Unsigned, DepthWrite::OnPass,
     [](uint32_t s, uint32_t t, int32_t) {
       double sp[4];
       // The source is first weighted by the target alpha, and all four products are needed before
       // the next loop, because the reduced alpha sp[3] sets the weight left for the target. With
       // target alpha 127 an opaque source falls to alpha 127, leaving the target 129/256.
       for (int i = 0; i < 4; ++i) sp[i] = std::floor(Ch(s, i) * (Ch(t, 3) + 1) / 256);
       uint32_t c[4] = {0, 0, 0, t >> 24};
       for (int i = 0; i < 3; ++i) c[i] = Sat255(sp[i] + std::floor(Ch(t, i) * (256 - sp[3]) / 256));
       return Pack(c);
     }},
};

// None would fall into the unsigned branch, but the caller does not offer a depth row to such
// combiners.
bool DepthPasses(DepthCompare compare, uint32_t z, uint32_t entry) {
  return compare == DepthCompare::Signed ? static_cast<int32_t>(z) <= static_cast<int32_t>(entry) : z <= entry;
}

TEST_F(CombinerTest, SimdFormsFollowTheirFormulas) {
  std::mt19937 rng(11);
  const uint32_t special[] = {0,          0xFF000000, 0x00FFFFFF, 0xFFFFFFFF, 0x00402010, 0x80804020,
                              0x01010101, 0xFEFEFEFE, 0x7F808080, 0x80FFFFFF, 0x00000001, 0xFF00FF00};
  const uint32_t z = 1000;
  // The entries surround z by one on each side and include both sides of the sign boundary, so a
  // wrong compare or a strict one shows up.
  const uint32_t depthValues[] = {999, 1000, 1001, 0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  auto pick = [&]() { return (rng() & 1) ? rng() : special[rng() % std::size(special)]; };
  std::vector<uint32_t> src(300), depth(300), depthBefore;
  std::vector<uint8_t> target(300 * 4 + 16), before;
  m_ctx->depthValue = z;
  for (const CombinerFormula& f : kCombinerFormulas) {
    SetLevel(f.level);
    // Counts go up by one to 40, covering each possible leftover after a SIMD block, then by 13 to
    // end exactly at 300. Longer rows use fewer offsets to limit the work.
    for (int32_t count = 0; count <= 300; count += (count < 40 ? 1 : 13)) {
      for (int32_t offset = 0; offset < 16; offset += (count < 40 ? 1 : 5)) {
        for (bool withDepth : {false, true}) {
          if (withDepth && f.compare == DepthCompare::None) continue;
          for (int32_t i = 0; i < count; ++i) {
            src[i] = pick();
            depth[i] = depthValues[rng() % std::size(depthValues)];
          }
          for (uint8_t& b : target) b = static_cast<uint8_t>(pick());
          // The combiner overwrites its inputs, so the expected pixel and the depth decision must
          // come from these copies.
          before = target;
          depthBefore = depth;
          f.combiner(m_ctx, src.data(), target.data() + offset, withDepth ? depth.data() : nullptr, count);
          for (int32_t i = 0; i < count; ++i) {
            uint32_t t, got;
            // Odd offsets leave the pixels unaligned, so they are read with memcpy rather than
            // through a uint32_t pointer.
            std::memcpy(&t, before.data() + offset + 4 * i, 4);
            std::memcpy(&got, target.data() + offset + 4 * i, 4);
            const bool pass = !withDepth || DepthPasses(f.compare, z, depthBefore[i]);
            ASSERT_EQ(got, pass ? f.pixel(src[i], t, f.level) : t)
                << f.name << " count " << count << " offset " << offset << " pixel " << i << std::hex << " source "
                << src[i] << " target " << t << " depth " << depthBefore[i];
            const bool writes =
                f.write == DepthWrite::OnPass || (f.write == DepthWrite::OnOpaqueSource && src[i] >> 24 == 255);
            // Without a depth row the entries must stay untouched, as they must for a pixel that
            // failed the test or a combiner that does not write.
            ASSERT_EQ(depth[i], withDepth && pass && writes ? z : depthBefore[i]) << f.name << " pixel " << i;
          }
          ASSERT_EQ(0, std::memcmp(before.data(), target.data(), offset)) << f.name;
          ASSERT_EQ(0, std::memcmp(before.data() + offset + 4 * count, target.data() + offset + 4 * count,
                                   target.size() - offset - 4 * count))
              << f.name << " wrote past the row";
        }
      }
    }
  }
}

// The blend operations' SIMD forms against their formulas, every count up to
// 40 and then some to 300, levels 0, 1, 128, 255 and 256.
struct OperationFormula {
  const char* name;
  ZGLBlendOperation operation;
  // Gets the pixel before the operation along with the context's colour and level; a formula
  // ignores what its operation does not use.
  uint32_t (*pixel)(uint32_t p, uint32_t colour, int32_t level);
};

const OperationFormula kOperationFormulas[] = {
    {"Add colour MMX", zglBlendAddColourMMX,
     [](uint32_t p, uint32_t P, int32_t l) {
       uint32_t c[4] = {0, 0, 0, p >> 24};
       // The fade follows the clamped addition, so a sum that saturated at 255 fades from 255 and
       // not from its larger true value.
       for (int i = 0; i < 3; ++i) c[i] = Sat255(Ch(p, i) + std::floor(Ch(p, 3) * (Ch(P, i) + 1) / 256));
       return l > 0 ? FadeFormula(Pack(c), l) : Pack(c);
     }},
    {"Multiply colour MMX", zglBlendMultiplyColourMMX,
     [](uint32_t p, uint32_t P, int32_t l) {
       uint32_t c[4];
       // The level scales the colour first and 1 is added afterwards. At level 256 the factor is
       // therefore 1, not 0, yet any byte times 1/256 still rounds to 0.
       for (int i = 0; i < 4; ++i) c[i] = Fl(Ch(p, i) * (std::floor(Ch(P, i) * (256 - l) / 256) + 1) / 256);
       return Pack(c);
     }},
    {"Premultiply MMX", zglBlendPremultiplyMMX,
     [](uint32_t p, uint32_t, int32_t l) {
       const uint32_t faded = FadeFormula(p, l > 0 ? l : 0);
       uint32_t c[4] = {0, 0, 0, faded >> 24};
       // The faded colour is multiplied by the alpha from before the fade. At level 128 an opaque
       // white pixel gives 127 in each byte; using the faded alpha would apply the level twice and
       // give 63.
       for (int i = 0; i < 3; ++i) c[i] = Fl(Ch(faded, i) * (Ch(p, 3) + 1) / 256);
       return Pack(c);
     }},
    {"Colour key MMX", zglBlendColourKeyMMX,
     [](uint32_t p, uint32_t P, int32_t l) { return p == P  ? 0u
                                                    : l > 0 ? FadeFormula(p, l)
                                                            : p; }},
    {"Level MMX", zglBlendLevelMMX, [](uint32_t p, uint32_t, int32_t l) { return FadeFormula(p, l); }},
    {"Complement level MMX", zglBlendComplementLevelMMX,
     [](uint32_t p, uint32_t, int32_t l) { return ~FadeFormula(~p, l); }},
    {"Level", zglBlendLevel, [](uint32_t p, uint32_t, int32_t l) { return FadeFormula(p, l); }},
    {"Complement level", zglBlendComplementLevel, [](uint32_t p, uint32_t, int32_t l) { return ~FadeFormula(~p, l); }},
};

// Rows in blocks of exactly their size, so that the address sanitizer sees
// any read or write past a row's end (or before its start), counts 0 to 17.
TEST_F(CombinerTest, SimdFormsStayInsideExactRows) {
  // With depth entries counting up from 0, the first five pixels fail and the later ones pass, so
  // longer rows mix both results.
  m_ctx->depthValue = 5;
  for (const CombinerFormula& f : kCombinerFormulas) {
    SetLevel(f.level);
    for (int32_t count = 0; count <= 17; ++count) {
      // Count 0 gets a block of one element. The test compares no values; an overrun shows only
      // when it runs under the address sanitizer.
      auto source = std::make_unique<uint32_t[]>(size_t(count) + (count == 0));
      auto target = std::make_unique<uint8_t[]>(size_t(count) * 4 + (count == 0));
      auto depth = std::make_unique<uint32_t[]>(size_t(count) + (count == 0));
      // The comma joins both assignments into the loop body, and the source product wraps modulo
      // 2^32 by design of unsigned arithmetic.
      for (int32_t i = 0; i < count; ++i) source[i] = 0x80402010u * uint32_t(i + 1), depth[i] = uint32_t(i);
      f.combiner(m_ctx, source.get(), target.get(), f.compare == DepthCompare::None ? nullptr : depth.get(), count);
    }
  }
  for (const OperationFormula* f = std::begin(kOperationFormulas); f != std::end(kOperationFormulas); ++f) {
    for (int32_t count = 0; count <= 17; ++count) {
      auto row = std::make_unique<uint32_t[]>(size_t(count) + (count == 0));
      m_ctx->rowBuffer = reinterpret_cast<uint8_t*>(row.get());
      f->operation(m_ctx, count);
    }
  }
  // The last temporary row has been freed by now, so the context must point at the fixture's row
  // again before anything else uses it.
  m_ctx->rowBuffer = reinterpret_cast<uint8_t*>(m_row.data());
}

TEST_F(CombinerTest, BlendOperationSimdFormsFollowTheirFormulas) {
  std::mt19937 rng(13);
  const uint32_t special[] = {0, 0xFF000000, 0x00FFFFFF, 0xFFFFFFFF, 0x80402010, 0x01FFFFFF, 0xFE000000};
  std::vector<uint32_t> in(300);
  for (const OperationFormula& f : kOperationFormulas) {
    for (int32_t level : {0, 1, 128, 255, 256}) {
      SetLevel(level);
      for (uint32_t colour : {0u, 0xFFFFFFFFu, 0xFF00FF00u, 0x80402010u, 0x12345678u}) {
        m_ctx->colour = colour;
        for (int32_t count = 0; count <= 300; count += (count < 40 ? 1 : 37)) {
          for (int32_t i = 0; i < count; ++i) {
            const uint32_t r = rng();
            // About a quarter of the pixels equal the colour, since random ones would hardly ever
            // hit the colour key. Another quarter are edge values and the rest are random.
            in[i] = (r & 3) == 0 ? colour : (r & 3) == 1 ? special[rng() % std::size(special)] : rng();
          }
          // The filler marks the whole 512-pixel row, so the last loop can detect a write beyond
          // count.
          std::fill(m_row.begin(), m_row.end(), 0xA5A5A5A5u);
          std::copy(in.begin(), in.begin() + count, m_row.begin());
          f.operation(m_ctx, count);
          for (int32_t i = 0; i < count; ++i)
            ASSERT_EQ(m_row[i], f.pixel(in[i], colour, level))
                << f.name << " level " << level << std::hex << " pixel " << in[i] << " colour " << colour;
          for (size_t i = count; i < m_row.size(); ++i) ASSERT_EQ(m_row[i], 0xA5A5A5A5u) << f.name << " past the row";
        }
      }
    }
  }
}

// The SSE single-pixel over by its own formula: (x k 257) >> 16.
TEST_F(CombinerTest, ComposePixelSseFollowsItsFormula) {
  std::mt19937 rng(5);
  for (int i = 0; i < 50000; ++i) {
    // The first 256 rounds step through each source alpha, with the target alternating between all
    // zeros and all ones; the rest are random.
    const uint32_t t = i < 256 ? 0xFFFFFFFFu * (i & 1) : rng(),
                   s = i < 256 ? static_cast<uint32_t>(i) << 24 | 0x00FF8001 : rng();
    // The weight here is 255 - alpha, and multiplying by 257 and dividing by 65536 approximates
    // division by 255. Source alpha 0 turns a target byte 255 into 254, where the 256-based rule
    // keeps 255, which is why the other test allows a difference of one.
    const double k = 255 - Ch(s, 3);
    uint32_t c[4];
    for (int j = 0; j < 3; ++j) c[j] = Sat255(Ch(s, j) + std::floor(Ch(t, j) * k * 257 / 65536));
    c[3] = 255 - Fl((255 - Ch(t, 3)) * k * 257 / 65536);
    ASSERT_EQ(zglComposePixelSse(t, s), Pack(c)) << std::hex << t << " " << s;
  }
}

}  // namespace
