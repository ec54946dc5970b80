// The letterer on a font with fixed metrics: line breaking, alignment,
// tabs, vertical writing, decoration and composition.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_letterer.h"
#include "paint_recorder.h"
#include "support/fixed_test_font.h"

namespace mgl_letterer_test {

using MirelGL::MGLImageBounds;
using MirelGL::MGLImageBuffer;
using MirelGL::MGLLetterer;
using MirelGL::MGLLetteringContext;
using MirelGL::MGLPoint;
using Decoration = MGLLetterer::Decoration;

// Reads four bytes per pixel, so it suits the ARGB images that decorating or composing makes, not
// the 8-bit glyphs that Layout leaves. Rows are pitchLine bytes apart, which may be more than 4 x
// width. Nothing checks x and y against the image.
uint32_t PixelAt(const MGLImageBuffer* image, int x, int y) {
  return *reinterpret_cast<const uint32_t*>(image->pixels + ptrdiff_t(y) * image->info.pitchLine + 4 * x);
}

struct Placed {
  int x, y;
  bool operator==(const Placed& o) const { return x == o.x && y == o.y; }
};
// Lets a failed comparison of positions print the coordinates instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Placed& p) { return os << "(" << p.x << "," << p.y << ")"; }

// With this font a narrow letter is 8 x 16 and a wide one 16 x 16, each a solid box. The positions
// expected below can be added up from these sizes.
class LettererTest : public ::testing::Test {
 protected:
  // A context with its defaults and a rectangle from (0, 0). Layout moves the context's cursor, so
  // a second layout with the same context goes on where the first ended.
  MGLLetteringContext Box(int right, int bottom) {
    MGLLetteringContext c;
    c.rectWritable = MGLImageBounds(0, 0, right, bottom);
    return c;
  }
  // Letter positions only; the offset of the glyph within its letter, xGlyph and yGlyph, is not
  // part of them.
  std::vector<Placed> Positions() const {
    std::vector<Placed> out;
    for (uint32_t i = 0; i < letterer.GetLetterCount(); ++i)
      out.push_back({letterer.GetLetterAt(i).xLetter, letterer.GetLetterAt(i).yLetter});
    return out;
  }
  std::u16string Codes() const {
    std::u16string out;
    for (uint32_t i = 0; i < letterer.GetLetterCount(); ++i) out += char16_t(letterer.GetLetterAt(i).wchLetter);
    return out;
  }

  test_support::FixedTestFont font;
  MGLLetterer letterer;
};

TEST(LetteringContextTest, DefaultsAndStreamForm) {
  MGLLetteringContext c;
  EXPECT_EQ(c.rectWritable, MGLImageBounds(0, 0, -1, -1));
  EXPECT_EQ(c.scalePitch, 0x10000);
  EXPECT_EQ(c.minHyphening, 7);
  EXPECT_EQ(c.maxProhibition, 3);
  ASSERT_EQ(std::u16string(c.strProhibition).size(), 44u);
  EXPECT_EQ(c.strProhibition[0], u',');
  EXPECT_EQ(c.strProhibition[11], u'。');
  EXPECT_EQ(c.strProhibition[43], u'～');

  c.ptCursor = MGLPoint(-3, 4);
  c.rectWritable = MGLImageBounds(1, 2, 300, 400);
  c.typeAlignment = 3;
  c.flagVertical = 1;
  c.pitchChar = 5;
  c.maxProhibition = 9;
  // The stream is little-endian: cursor in bytes 0 to 7, rectangle in 8 to 23, then alignment and
  // vertical flag of two bytes each. The first byte is 0xFD, the low byte of -3. Bytes 68 to 71
  // are written as 0 because the prohibition string is a pointer and cannot travel.
  uint8_t bytes[MGLLetteringContext::kStreamSize];
  c.Write(bytes);
  EXPECT_EQ(bytes[0], 0xFD);
  EXPECT_EQ(bytes[24], 3);
  EXPECT_EQ(bytes[26], 1);
  EXPECT_EQ(bytes[28], 5);
  EXPECT_EQ(bytes[64], 9);
  EXPECT_EQ(std::vector<uint8_t>(bytes + 68, bytes + 72), std::vector<uint8_t>(4, 0));

  const char16_t own[] = u"x";
  MGLLetteringContext back;
  // Read has to leave this pointer alone, so it is set before the read and compared as a pointer
  // afterwards.
  back.strProhibition = own;
  back.Read(bytes);
  EXPECT_EQ(back.ptCursor, c.ptCursor);
  EXPECT_EQ(back.rectWritable, c.rectWritable);
  EXPECT_EQ(back.typeAlignment, 3);
  EXPECT_EQ(back.flagVertical, 1);
  EXPECT_EQ(back.pitchChar, 5);
  EXPECT_EQ(back.maxProhibition, 9);
  EXPECT_EQ(back.strProhibition, own);
}

TEST(LetteringDecorationTest, StreamFormDropsTheGradientAndClamps) {
  const uint32_t colours[] = {1, 2};
  Decoration d;
  d.nFlags = Decoration::flagBorder | Decoration::flagGradation;
  d.widthBorder = 2;
  d.ptShadow = MGLPoint(-3, 4);
  d.pGradation = colours;
  d.nGradationCount = 2;
  d.nGradationPeriod = 10;
  uint8_t bytes[Decoration::kStreamSize];
  // The gradient's colours stay behind: bytes 36 to 39 are 0, though the count of 2 is still
  // written at byte 40. Read therefore sets the count to 0 together with the null pointer, or a
  // later decoration would look for two colours at null. The period survives.
  d.Write(bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes + 36, bytes + 40), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(bytes[40], 2);
  Decoration back;
  back.pGradation = colours;
  back.Read(bytes);
  EXPECT_EQ(back.nFlags, d.nFlags);
  EXPECT_EQ(back.rgbaBody, 0xFFFFFFFFu);
  EXPECT_EQ(back.widthBorder, 2);
  EXPECT_EQ(back.ptShadow, MGLPoint(-3, 4));
  EXPECT_EQ(back.pGradation, nullptr);
  EXPECT_EQ(back.nGradationCount, 0u);
  EXPECT_EQ(back.nGradationPeriod, 10u);

  // After a round trip border widths lie within 0 to 32 and shadow offsets within -256 to 256, so
  // a stream cannot ask for a huge image.
  d.widthBorder = -5;
  d.widthBorder2 = 1000;
  d.ptShadow = MGLPoint(100000, -100000);
  d.Write(bytes);
  back.Read(bytes);
  EXPECT_EQ(back.widthBorder, 0);
  EXPECT_EQ(back.widthBorder2, 32);
  EXPECT_EQ(back.ptShadow, MGLPoint(256, -256));
}

// The default rectangle ends at -1 on both axes, which leaves room for no letter. A null text and
// an empty one answer 0 as well.
TEST_F(LettererTest, DefaultRectangleOverflowsAtOnce) {
  MGLLetteringContext c;
  EXPECT_EQ(letterer.Layout(&font, &c, u"abc"), 0);
  EXPECT_EQ(letterer.GetLetterCount(), 0u);
  EXPECT_EQ(letterer.Layout(&font, &c, nullptr), 0);
  EXPECT_EQ(letterer.Layout(&font, &c, u""), 0);
}

TEST_F(LettererTest, LastLineFollowsTheAlignment) {
  struct Case {
    uint16_t alignment;
    int first, second, pen;
  };
  // Two letters take 16 of 99, which leaves 83. Alignment 1 starts at 83, alignment 2 at 42, half
  // of it rounded up. Alignment 3 stretches the gap until the last letter ends at 100, so that its
  // last pixel column is 99. The cursor ends behind the last letter in each case.
  const Case cases[] = {{0, 0, 8, 16}, {1, 83, 91, 99}, {2, 42, 50, 58}, {3, 0, 92, 100}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.alignment);
    MGLLetterer l;
    MGLLetteringContext c = Box(99, 99);
    c.typeAlignment = k.alignment;
    EXPECT_EQ(l.Layout(&font, &c, u"ab"), 2);
    EXPECT_EQ(l.GetLetterAt(0).xLetter, k.first);
    EXPECT_EQ(l.GetLetterAt(1).xLetter, k.second);
    EXPECT_EQ(c.ptCursor, MGLPoint(k.pen, 0));
  }
}

TEST_F(LettererTest, WrappedLinesAreJustifiedAndIndented) {
  // Three letters take 48 and the fourth would pass 49, so the line wraps. A wrapped line is
  // justified even with alignment 0: its letters move from 0, 16, 32 to 0, 17, 34. The last line
  // is not stretched and starts at the indent of 4.
  MGLLetteringContext c = Box(49, 99);
  c.widthIndent = 4;
  EXPECT_EQ(letterer.Layout(&font, &c, u"あああああ"), 5);
  EXPECT_EQ(Positions(), (std::vector<Placed>{{0, 0}, {17, 0}, {34, 0}, {4, 16}, {20, 16}}));
  EXPECT_EQ(c.ptCursor, MGLPoint(36, 16));

  // A line feed ends a line with the context's alignment and no indent.
  MGLLetterer l;
  MGLLetteringContext d = Box(49, 99);
  d.typeAlignment = 1;
  d.widthIndent = 4;
  // The line feed counts as a letter of its own with no width, hence 3.
  EXPECT_EQ(l.Layout(&font, &d, u"あ\nあ"), 3);
  EXPECT_EQ(l.GetLetterAt(0).xLetter, 49 - 16);
  EXPECT_EQ(l.GetLetterAt(1).cxLetter, 0);
  EXPECT_EQ(l.GetLetterAt(2).xLetter, 49 - 16);
  EXPECT_EQ(l.GetLetterAt(2).yLetter, 16);
}

TEST_F(LettererTest, ProhibitedLettersPullTheLetterBefore) {
  struct Case {
    const char16_t* text;
    int right;
    std::vector<Placed> positions;
  };
  // In the first case the line keeps two letters of 32, and justifying moves the second from 16 to
  // 34. In the second case four letters fit and the fifth is prohibited at a line start, as are
  // the two before it, so all three go down with the letter before them. The lone letter left has
  // no gap to stretch and stays at 0.
  const Case cases[] = {
      // "。" would start the line: the "あ" before it comes along.
      {u"あああ。", 49, {{0, 0}, {34, 0}, {0, 16}, {16, 16}}},
      // A run of three prohibited letters takes one more letter with it.
      {u"あい。、」", 64, {{0, 0}, {0, 16}, {16, 16}, {32, 16}, {48, 16}}},
  };
  for (const Case& k : cases) {
    MGLLetterer l;
    MGLLetteringContext c = Box(k.right, 99);
    EXPECT_EQ(l.Layout(&font, &c, k.text), int32_t(k.positions.size()));
    std::vector<Placed> got;
    for (uint32_t i = 0; i < l.GetLetterCount(); ++i) got.push_back({l.GetLetterAt(i).xLetter, l.GetLetterAt(i).yLetter});
    EXPECT_EQ(got, k.positions);
  }
}

TEST_F(LettererTest, ShortWordsMoveWholeAndLongOnesAreHyphenated) {
  // Makes W 16 wide where other narrow letters are 8, so that it overflows a line on which a
  // hyphen still fits.
  font.broad = u"W";
  struct Case {
    const char16_t* text;
    std::u16string codes;
    std::vector<Placed> positions;
  };
  // The line holds 79. In the second case the letters up to g take 64: W would end at 80, a hyphen
  // ends at 72. In the third the letters up to h take 72, a hyphen would end at 80, so h goes down
  // and the hyphen takes its place.
  const Case cases[] = {
      // Four letters stand before the overflow: the word and its space move.
      {u"abcd efghij",
       u"abcd efghij",
       {{0, 0}, {24, 0}, {48, 0}, {72, 0}, {0, 16}, {8, 16}, {16, 16}, {24, 16}, {32, 16}, {40, 16}, {48, 16}}},
      // Six or more: the word breaks with a hyphen, which fits here.
      {u"a bcdefgW",
       u"a bcdefg-W",
       {{0, 0}, {9, 0}, {18, 0}, {27, 0}, {36, 0}, {45, 0}, {54, 0}, {63, 0}, {72, 0}, {0, 16}}},
      // The hyphen itself does not fit: one letter more moves down.
      {u"a bcdefghijk",
       u"a bcdefg-hijk",
       {{0, 0},
        {9, 0},
        {18, 0},
        {27, 0},
        {36, 0},
        {45, 0},
        {54, 0},
        {63, 0},
        {72, 0},
        {0, 16},
        {8, 16},
        {16, 16},
        {24, 16}}},
  };
  for (const Case& k : cases) {
    MGLLetterer l;
    MGLLetteringContext c = Box(79, 99);
    // The inserted hyphen is a letter like the others and counts in the result: 12 characters of
    // text give 13 letters in the last case.
    EXPECT_EQ(l.Layout(&font, &c, k.text), int32_t(k.codes.size()));
    std::u16string codes;
    std::vector<Placed> got;
    for (uint32_t i = 0; i < l.GetLetterCount(); ++i) {
      codes += char16_t(l.GetLetterAt(i).wchLetter);
      got.push_back({l.GetLetterAt(i).xLetter, l.GetLetterAt(i).yLetter});
    }
    EXPECT_TRUE(codes == k.codes);
    EXPECT_EQ(got, k.positions);
  }
}

TEST_F(LettererTest, TabStops) {
  struct Case {
    int pitchTab, pitchChar, offsetChar, start, advance;
  };
  // The advance goes to the next multiple of the tab pitch: from 10 to 64 is 54, from 70 to 128 is
  // 58. A tab pitch of 0 takes four character pitches, so 4 x 10 = 40 and the advance is 30. When
  // that gives zero or less, as with 4 x (1 - 9), the pitch is 64. A tab already on a stop moves a
  // full pitch, as from 0.
  const Case cases[] = {
      {64, 0, 0, 10, 54},  {0, 0, 0, 10, 54},  {0, 10, 0, 10, 30}, {0, 0, 0, 70, 58},
      {-5, 0, 0, 0, 64},   {0, 4, -4, 10, 54},  // 4 x (4 - 4) would divide by zero
      {0, 1, -9, 10, 54},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.pitchTab << " " << k.pitchChar << " " << k.offsetChar);
    MGLLetterer l;
    MGLLetteringContext c = Box(999, 99);
    c.pitchTab = k.pitchTab;
    c.pitchChar = k.pitchChar;
    c.offsetChar = k.offsetChar;
    c.ptCursor.x = k.start;
    EXPECT_EQ(l.Layout(&font, &c, u"\t"), 1);
    EXPECT_EQ(l.GetLetterAt(0).cxLetter, k.advance);
  }
  MGLLetteringContext c = Box(999, 99);
  EXPECT_EQ(letterer.Layout(&font, &c, u"a\tb"), 3);
  EXPECT_EQ(Positions(), (std::vector<Placed>{{0, 0}, {8, 0}, {64, 0}}));
  EXPECT_EQ(c.ptCursor.x, 72);
}

TEST_F(LettererTest, SpacesHaveAdvancesButNoImage) {
  MGLLetteringContext c = Box(999, 99);
  // Blanks are kept as letters with an advance and a null pGlyph, so code that walks the letters
  // has to test the pointer. They count in the rectangle too, even at the end: 8 + 8 + 8 + 16 =
  // 40.
  EXPECT_EQ(letterer.Layout(&font, &c, u"a b\u3000"), 4);
  const MGLLetterer::Letter& a = letterer.GetLetterAt(0);
  ASSERT_NE(a.pGlyph, nullptr);
  EXPECT_EQ(a.pGlyph->info.format, MirelGL::formatGray);
  EXPECT_EQ(a.pGlyph->info.depth, 8u);
  EXPECT_EQ(a.pGlyph->info.width, 8);
  EXPECT_EQ(a.pGlyph->info.height, 16);
  EXPECT_EQ(a.pGlyph->pixels[5], 255);
  EXPECT_EQ(letterer.GetLetterAt(1).pGlyph, nullptr);
  EXPECT_EQ(letterer.GetLetterAt(1).cxLetter, 8);
  EXPECT_EQ(letterer.GetLetterAt(3).pGlyph, nullptr);
  EXPECT_EQ(letterer.GetLetterAt(3).cxLetter, 16);
  EXPECT_EQ(letterer.GetLettersRect(), MirelGL::MGLImageRect(0, 0, 40, 16));
}

TEST_F(LettererTest, PitchesAndFailedMetrics) {
  // A letter whose metrics fail stays in the list with no glyph and no advance, so letter indices
  // still match the text. Here x and the c after it both stand at 40.
  font.failing = u"x";
  MGLLetteringContext c = Box(999, 99);
  // The extra pitch goes in where the width class changes: 8 + 3 = 11 for the wide letter, then 11
  // + 16 + 5 = 32 for b.
  c.pitchNarrowToWide = 3;
  c.pitchWideToNarrow = 5;
  EXPECT_EQ(letterer.Layout(&font, &c, u"aあbxc"), 5);
  EXPECT_EQ(Positions(), (std::vector<Placed>{{0, 0}, {11, 0}, {32, 0}, {40, 0}, {40, 0}}));
  EXPECT_EQ(letterer.GetLetterAt(3).pGlyph, nullptr);
  EXPECT_EQ(letterer.GetLetterAt(3).cxLetter, 0);

  // pitchChar places every letter at its own pitch; scalePitch only tests
  // the line end.
  MGLLetterer l;
  MGLLetteringContext d = Box(49, 99);
  d.pitchChar = 10;
  // At its plain width the third letter would end at 20 + 16 = 36, well inside 49, so its move to
  // the next line comes from scalePitch. The second letter stays at 10: with pitchChar set, the
  // wrapped line is not stretched.
  d.scalePitch = 0x20000;
  EXPECT_EQ(l.Layout(&font, &d, u"あいう"), 3);
  EXPECT_EQ(l.GetLetterAt(1).xLetter, 10);
  EXPECT_EQ(l.GetLetterAt(2).yLetter, 16);
}

TEST_F(LettererTest, LineHeightAboveTheLettersShiftsThemDown) {
  MGLLetteringContext c = Box(23, 99);
  // Lines of 24 hold letters of 16, and the glyphs move down 6 of the 8 left over. Composed, the
  // image runs from the first glyph's top at 6 to the second's bottom at 24 + 6 + 16 = 46, which
  // makes it 40 high.
  c.pitchLine = 24;
  EXPECT_EQ(letterer.Layout(&font, &c, u"aい"), 2);
  EXPECT_EQ(letterer.GetLetterAt(0).yGlyph, 6);
  EXPECT_EQ(letterer.GetLetterAt(1).yLetter, 24);
  EXPECT_EQ(letterer.ComposeLetters(), 0);
  ASSERT_EQ(letterer.GetLetterCount(), 1u);
  const MGLLetterer::Letter& all = letterer.GetLetterAt(0);
  EXPECT_EQ(all.yGlyph, 6);
  EXPECT_EQ(all.cyLetter, 40);
  EXPECT_EQ(all.pGlyph->info.height, 40);
}

TEST_F(LettererTest, FullRectangleReturnsTheFirstLetterLeftOut) {
  // Two letters of 16 fill a line of 32 exactly, and two lines fit. The cursor is left at the
  // start of the third line, which has no room.
  MGLLetteringContext c = Box(32, 31);
  EXPECT_EQ(letterer.Layout(&font, &c, u"ああああああ"), 4);
  EXPECT_EQ(letterer.GetLetterCount(), 4u);
  EXPECT_EQ(c.ptCursor, MGLPoint(0, 32));
  // Letters held before the call stay; the count is this call's.
  c.ptCursor = MGLPoint(0, 0);
  EXPECT_EQ(letterer.Layout(&font, &c, u"ab"), 2);
  EXPECT_EQ(letterer.GetLetterCount(), 6u);
}

TEST_F(LettererTest, ZeroLineAdvanceEnds) {
  // A font of height 0 gives lines with no advance, and a letter of 16 does not fit a line of 9.
  // Wrapping would never reach the bottom, so Layout has to end by itself.
  for (int pitchLine : {0, -5}) {
    test_support::FixedTestFont flat;
    flat.height = 0;
    MGLLetterer l;
    MGLLetteringContext c = Box(9, 99);
    c.pitchLine = pitchLine;
    EXPECT_EQ(l.Layout(&flat, &c, u"ああ"), 0);
  }
  // A line feed with no advance is no reason to stop.
  test_support::FixedTestFont flat;
  flat.height = 0;
  MGLLetteringContext c = Box(99, 99);
  // A line feed uses up a character of the text, so the loop still comes to an end without an
  // advance.
  EXPECT_EQ(letterer.Layout(&flat, &c, u"a\nb"), 3);
}

// A letter wider than the line fits on no line: the rectangle fills with
// empty lines and nothing is placed. The cursor ends where the lines took
// it, reached at once even when billions of lines of 1 fit (it once walked
// them one by one).
TEST_F(LettererTest, LetterWiderThanEveryLineFillsTheRectangleAtOnce) {
  struct Case {
    bool vertical;
    int right, bottom, pitchLine, indent;
    MGLPoint start, end;
  };
  // Lines of 16 from 0 end at 6 x 16 = 96, lines of 10 from 3 at 3 + 9 x 10 = 93. A pitch of 200
  // still takes one step. Columns run to the left: 84 - 7 x 16 = -28. The other coordinate ends at
  // the indent, not at the start value. The last two cases come close to INT32_MAX, where adding a
  // pitch carelessly would overflow.
  const Case cases[] = {
      {false, 9, 99, 0, 0, MGLPoint(0, 0), MGLPoint(0, 96)},
      {false, 9, 99, 0, 2, MGLPoint(5, 0), MGLPoint(2, 96)},
      {false, 9, 99, 10, 0, MGLPoint(0, 3), MGLPoint(0, 93)},
      {false, 9, 99, 200, 0, MGLPoint(0, 0), MGLPoint(0, 200)},
      {true, 99, 9, 0, 0, MGLPoint(84, 0), MGLPoint(-28, 0)},
      {true, 99, 9, 7, 1, MGLPoint(84, 0), MGLPoint(-14, 1)},
      {false, 9, INT32_MAX - 10, 1, 0, MGLPoint(0, 0), MGLPoint(0, INT32_MAX - 9)},
      {true, 99, 9, 1, 0, MGLPoint(INT32_MAX - 5, 0), MGLPoint(-2, 0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(&k - cases);
    MGLLetterer l;
    MGLLetteringContext c = Box(k.right, k.bottom);
    c.flagVertical = k.vertical ? 1 : 0;
    c.pitchLine = k.pitchLine;
    c.widthIndent = k.indent;
    c.ptCursor = k.start;
    EXPECT_EQ(l.Layout(&font, &c, u"あい"), 0);
    EXPECT_EQ(l.GetLetterCount(), 0u);
    EXPECT_EQ(c.ptCursor, k.end);
  }
}

TEST_F(LettererTest, VerticalColumnsRunRightToLeft) {
  // A column of 39 holds two letters of 16, and justifying moves the second from 16 to 24. Columns
  // step left by the letters' 16, from 84 to 68 to 52, and the short last column is not stretched.
  MGLLetteringContext c = Box(99, 39);
  c.flagVertical = 1;
  c.pitchLine = 0;
  c.ptCursor = MGLPoint(84, 0);
  EXPECT_EQ(letterer.Layout(&font, &c, u"あああああ"), 5);
  EXPECT_EQ(Positions(), (std::vector<Placed>{{84, 0}, {84, 24}, {68, 0}, {68, 24}, {52, 0}}));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(letterer.GetLetterAt(i).yGlyph, 0);
  EXPECT_EQ(c.ptCursor, MGLPoint(52, 16));
}

class DecorationTest : public LettererTest {
 protected:
  // The letter of 'a' (an 8 x 16 solid glyph), decorated.
  const MGLLetterer::Letter& Decorated(const Decoration& d) {
    // The reference returned belongs to the shared letterer and is good until the next call, which
    // removes the letters first. Tests that decorate twice finish with the first result before
    // they ask for the second.
    MGLLetteringContext c = Box(99, 99);
    letterer.RemoveLettersFrom(0);
    EXPECT_EQ(letterer.Layout(&font, &c, u"a"), 1);
    letterer.DecorateLetters(d, 0, -1);
    return letterer.GetLetterAt(0);
  }
};

TEST_F(DecorationTest, PlainWhiteOnlyConverts) {
  // Even with nothing to draw, the 8-bit glyph becomes a 32-bit ARGB image.
  const MGLLetterer::Letter& l = Decorated(Decoration());
  EXPECT_EQ(l.pGlyph->info.format, MirelGL::formatARGB);
  EXPECT_EQ(PixelAt(l.pGlyph, 3, 3), 0xFFFFFFFFu);
}

TEST_F(DecorationTest, BodyColourWithoutFlags) {
  Decoration d;
  d.rgbaBody = 0xFF00FF00;
  const MGLLetterer::Letter& l = Decorated(d);
  EXPECT_EQ(l.pGlyph->info.width, 8);
  EXPECT_EQ(PixelAt(l.pGlyph, 7, 15), 0xFF00FF00u);
}

TEST_F(DecorationTest, UnionSizes) {
  struct Case {
    uint32_t flags;
    int border, border2, dx, dy;
    int w, h, xGlyph, yGlyph;
  };
  // The image covers body, borders and shadow together, and xGlyph and yGlyph move so that the
  // body stays where it was. A border of 2 gives 8 + 4 by 16 + 4 at (-2, -2). A shadow to the
  // lower right widens the image but leaves the offset at 0; one to the upper left moves it. The
  // width of 1000 is cut to 32: 8 + 64 = 72.
  const Case cases[] = {
      {Decoration::flagBorder, 2, 0, 0, 0, 12, 20, -2, -2},
      {Decoration::flagShadow, 0, 0, 3, 4, 11, 20, 0, 0},
      {Decoration::flagShadow, 0, 0, -3, -4, 11, 20, -3, -4},
      {Decoration::flagBorder | Decoration::flagShadow, 1, 0, 3, 4, 12, 21, -1, -1},
      {Decoration::flagBorder | Decoration::flagBorder2, 1, 2, 0, 0, 14, 22, -3, -3},
      {Decoration::flagBorder2, 0, 2, 0, 0, 8, 16, 0, 0},  // a second border needs the first
      {Decoration::flagBorder, 1000, 0, 0, 0, 72, 80, -32, -32},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.flags << " " << k.border << " " << k.dx);
    Decoration d;
    d.nFlags = k.flags;
    d.widthBorder = k.border;
    d.widthBorder2 = k.border2;
    d.ptShadow = MGLPoint(k.dx, k.dy);
    d.rgbaBorder = d.rgbaBorder2 = d.rgbaShadow = 0xFF000000;
    const MGLLetterer::Letter& l = Decorated(d);
    EXPECT_EQ(l.pGlyph->info.width, k.w);
    EXPECT_EQ(l.pGlyph->info.height, k.h);
    EXPECT_EQ(l.xGlyph, k.xGlyph);
    EXPECT_EQ(l.yGlyph, k.yGlyph);
  }
}

TEST_F(DecorationTest, BorderGrowsStepByStepBehindTheBody) {
  Decoration d;
  d.nFlags = Decoration::flagBorder;
  d.widthBorder = 2;
  d.rgbaBody = 0xFFFF0000;
  d.rgbaBorder = 0xFF0000FF;
  const MGLLetterer::Letter& l = Decorated(d);
  // The body begins at (2, 2) in the new image. Distance is counted in steps along the axes: (0,
  // 2) and (1, 1) are both two steps from that corner and get the border. The outer corners are
  // out of reach, so the border's corners are cut off.
  EXPECT_EQ(PixelAt(l.pGlyph, 2, 2), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(l.pGlyph, 0, 2), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(l.pGlyph, 1, 1), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(l.pGlyph, 0, 0), 0u);  // four steps away
  EXPECT_EQ(PixelAt(l.pGlyph, 11, 19), 0u);
}

TEST_F(DecorationTest, ShadowFollowsTheBodyOrTheBorder) {
  Decoration d;
  d.nFlags = Decoration::flagShadow;
  d.ptShadow = MGLPoint(3, 4);
  d.rgbaBody = 0xFFFF0000;
  d.rgbaShadow = 0x80000000;
  const MGLLetterer::Letter& plain = Decorated(d);
  // The shadow covers columns 3 to 10 and rows 4 to 19. (9, 18) lies in it alone and keeps the
  // half alpha, at (3, 4) the body covers it, and (9, 2) lies outside both.
  EXPECT_EQ(PixelAt(plain.pGlyph, 9, 18), 0x80000000u);
  EXPECT_EQ(PixelAt(plain.pGlyph, 3, 4), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(plain.pGlyph, 9, 2), 0u);

  d.nFlags |= Decoration::flagBorder;
  d.widthBorder = 1;
  d.rgbaBorder = 0xFFFFFFFF;
  const MGLLetterer::Letter& bordered = Decorated(d);
  // Union {-1, -1} to {10, 19}: the shadow of the border reaches (10, 19).
  EXPECT_EQ(PixelAt(bordered.pGlyph, 11, 20), 0x80000000u);
  EXPECT_EQ(PixelAt(bordered.pGlyph, 0, 1), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(bordered.pGlyph, 1, 1), 0xFFFF0000u);
}

TEST_F(DecorationTest, GradationRows) {
  const uint32_t colours[] = {0xFF000000, 0xFFFFFFFF};
  Decoration d;
  d.nFlags = Decoration::flagGradation;
  d.pGradation = colours;
  d.nGradationCount = 2;
  // With no period the colours spread over the glyph's 16 rows, so row 8 is halfway. Halves of 255
  // cut down to 127 add up to alpha FE and colour 7F.
  const MGLLetterer::Letter& l = Decorated(d);
  EXPECT_EQ(PixelAt(l.pGlyph, 0, 0), 0xFF000000u);
  EXPECT_EQ(PixelAt(l.pGlyph, 0, 8), 0xFE7F7F7Fu);

  // The gradient starts again after 8 rows, so row 12 equals row 4 and row 8 has the first colour.
  d.nGradationPeriod = 8;
  const MGLLetterer::Letter& cycled = Decorated(d);
  EXPECT_EQ(PixelAt(cycled.pGlyph, 0, 4), PixelAt(cycled.pGlyph, 0, 12));
  EXPECT_EQ(PixelAt(cycled.pGlyph, 0, 8), 0xFF000000u);

  // One colour has no second to blend with and fills every row.
  d.nGradationCount = 1;
  EXPECT_EQ(PixelAt(Decorated(d).pGlyph, 0, 15), 0xFF000000u);
}

// Decorations of a glyph-like letter (an anti-aliased ring, semi-
// transparent, of odd width) keep the very bytes the step-by-step border
// growth gave: each case's hash was taken from that form.
TEST_F(DecorationTest, BordersAndShadowKeepTheirBytes) {
  struct Case {
    uint32_t flags;
    int border, border2, dx, dy;
    uint64_t hash;
  };
  const uint32_t both = Decoration::flagBorder | Decoration::flagBorder2;
  const Case cases[] = {
      {Decoration::flagBorder, 1, 0, 0, 0, 17216180763070670176ull},
      {Decoration::flagBorder, 3, 0, 0, 0, 469796085087862856ull},
      {Decoration::flagBorder | Decoration::flagShadow, 2, 0, 3, -2, 9382127650768029875ull},
      {both, 2, 3, 0, 0, 9187406389644704257ull},
      {both | Decoration::flagShadow, 3, 2, 2, 4, 14232871898434894374ull},
      {both | Decoration::flagShadow, 0, 4, -3, 1, 7509344001227862970ull},
      {both | Decoration::flagShadow, 32, 32, 5, 7, 12865803499159446751ull},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.flags << " " << k.border << " " << k.border2);
    MirelGL::MGLImageInfo info;
    info.format = MirelGL::formatARGB;
    info.depth = 32;
    info.width = 13;
    info.height = 11;
    MGLImageBuffer* glyph = MirelGL::mglAllocateImageBuffer(info, 0);
    ASSERT_NE(glyph, nullptr);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 13; ++x) {
        // The ring has its centre at (6, 5) and a radius of 4, where alpha is 255. Alpha falls by
        // 20 for each unit of squared distance: 20 - 16 = 4 units away leaves 255 - 80 = 175, and
        // 13 units away is clear.
        const int off = std::abs((x - 6) * (x - 6) + (y - 5) * (y - 5) - 16) * 20;
        const uint32_t a = off >= 255 ? 0 : 255 - uint32_t(off);
        *reinterpret_cast<uint32_t*>(glyph->pixels + ptrdiff_t(y) * glyph->info.pitchLine + 4 * x) =
            (a << 24) | (a * 0x010101u & 0x7F3FFFu);
      }
    letterer.RemoveLettersFrom(0);
    letterer.AddLetter(glyph, 0, 0, 1, 2, 14, 12, u'o');
    Decoration d;
    d.nFlags = k.flags;
    d.widthBorder = k.border;
    d.widthBorder2 = k.border2;
    d.ptShadow = MGLPoint(k.dx, k.dy);
    d.rgbaBody = 0xFFE0C0A0;
    d.rgbaBorder = 0xC0103050;
    d.rgbaBorder2 = 0x80FF2000;
    d.rgbaShadow = 0x60000000;
    letterer.DecorateLetters(d, 0, -1);
    const MGLLetterer::Letter& l = letterer.GetLetterAt(0);
    // The table's values depend on this start value, on the low byte being mixed first and on the
    // order of the fields below. Changing any of them makes every stored hash useless.
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) hash = (hash ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    };
    // Offset and size go in before the pixels, so a result with the same bytes in another shape or
    // place gives another hash.
    mix(uint32_t(l.xGlyph));
    mix(uint32_t(l.yGlyph));
    mix(uint32_t(l.pGlyph->info.width));
    mix(uint32_t(l.pGlyph->info.height));
    for (int y = 0; y < l.pGlyph->info.height; ++y)
      for (int x = 0; x < l.pGlyph->info.width; ++x) mix(PixelAt(l.pGlyph, x, y));
    EXPECT_EQ(hash, k.hash);
  }
}

TEST_F(DecorationTest, RepeatedLettersShareTheirDecoration) {
  font.failing = u"";
  // A wide b: other pixels than a's, so only the repeats share.
  font.broad = u"b";
  MGLLetteringContext c = Box(99, 99);
  ASSERT_EQ(letterer.Layout(&font, &c, u"abab"), 4);
  Decoration d;
  d.nFlags = Decoration::flagBorder;
  d.widthBorder = 1;
  d.rgbaBorder = 0xFF0000FF;
  letterer.DecorateLetters(d, 0, -1);
  EXPECT_EQ(letterer.GetLetterAt(0).pGlyph, letterer.GetLetterAt(2).pGlyph);
  EXPECT_NE(letterer.GetLetterAt(0).pGlyph, letterer.GetLetterAt(1).pGlyph);
  EXPECT_EQ(letterer.GetLetterAt(2).xGlyph, -1);
  // One reference for each of the two letters that show the image. Both letters also need their
  // own xGlyph of -1, since the offset is kept in the letter and not in the image.
  EXPECT_EQ(letterer.GetLetterAt(2).pGlyph->references, 2);

  // Colouring in place leaves a shared image alone.
  Decoration green;
  green.rgbaBody = 0xFF00FF00;
  // Letter 0 is to be coloured alone, but its image also belongs to letter 2. The colour has to go
  // onto a copy, or letter 2 would turn green as well.
  letterer.DecorateLetters(green, 0, 1);
  EXPECT_EQ(PixelAt(letterer.GetLetterAt(0).pGlyph, 1, 1), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(letterer.GetLetterAt(2).pGlyph, 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(letterer.GetLetterAt(2).pGlyph, 0, 1), 0xFF0000FFu);
}

TEST_F(LettererTest, ComposeMergesLettersOrFailsOnSpaces) {
  MGLLetteringContext c = Box(99, 99);
  c.ptCursor = MGLPoint(5, 7);
  // The blank moves the first glyph to 5 + 8 = 13 and adds nothing itself, so the composed letter
  // starts at 13 and is 16 wide.
  EXPECT_EQ(letterer.Layout(&font, &c, u" ab"), 3);
  EXPECT_EQ(letterer.ComposeLetters(), 0);
  ASSERT_EQ(letterer.GetLetterCount(), 1u);
  const MGLLetterer::Letter& all = letterer.GetLetterAt(0);
  EXPECT_EQ(all.xLetter, 13);
  EXPECT_EQ(all.yLetter, 7);
  EXPECT_EQ(all.xGlyph, 0);
  EXPECT_EQ(all.cxLetter, 16);
  EXPECT_EQ(all.pGlyph->info.width, 16);
  EXPECT_EQ(all.pGlyph->info.format, MirelGL::formatARGB);
  EXPECT_EQ(PixelAt(all.pGlyph, 15, 15), 0xFFFFFFFFu);

  MGLLetterer spaces;
  MGLLetteringContext d = Box(99, 99);
  EXPECT_EQ(spaces.Layout(&font, &d, u"  \u3000"), 3);
  // With no image to merge, composing reports 1, yet the letters are gone all the same.
  EXPECT_EQ(spaces.ComposeLetters(), 1);
  EXPECT_EQ(spaces.GetLetterCount(), 0u);
}

TEST_F(LettererTest, LetterHelpers) {
  EXPECT_EQ(letterer.GetLettersRect(), MirelGL::MGLImageRect());
  Decoration d;
  MGLLetterer::Letter copy;
  EXPECT_EQ(letterer.CopyFirstLetter(&copy, d), 1);

  MGLLetteringContext c = Box(99, 99);
  letterer.Layout(&font, &c, u"ab");
  // An index past the end is brought back to the end, and the result is the index really used: 2
  // after two letters.
  EXPECT_EQ(letterer.InsertLetter(100, nullptr, 1, 2, 0, 0, 3, 4, u'z'), 2u);
  EXPECT_EQ(letterer.InsertLetter(0, nullptr, 1, 2, 0, 0, 3, 4, u'y'), 0u);
  EXPECT_EQ(Codes(), u"yabz");

  d.rgbaBody = 0xFF00FF00;
  letterer.RemoveLettersFrom(0);
  letterer.Layout(&font, &c, u"a");
  // The copy gets the decoration and the source letter keeps its 8-bit glyph. The copy's image
  // belongs to the caller, who has to release it.
  ASSERT_EQ(letterer.CopyFirstLetter(&copy, d), 0);
  ASSERT_NE(copy.pGlyph, nullptr);
  EXPECT_NE(copy.pGlyph, letterer.GetLetterAt(0).pGlyph);
  EXPECT_EQ(PixelAt(copy.pGlyph, 0, 0), 0xFF00FF00u);
  EXPECT_EQ(letterer.GetLetterAt(0).pGlyph->info.depth, 8u);
  MirelGL::mglReleaseImageBuffer(copy.pGlyph);

  MirelGL::MGLImage image;
  MGLPoint offset;
  int32_t advance = 0;
  EXPECT_EQ(letterer.RenderCharacter(&image, &offset, &advance, &font, d, u'あ'), 0);
  EXPECT_EQ(advance, 16);
  EXPECT_EQ(image.GetWidth(), 16);
  uint32_t argb = 0;
  image.GetPixel(&argb, 4, 4);
  EXPECT_EQ(argb, 0xFF00FF00u);
}

// A copy of a composed (32-bit) first letter never shares or changes the
// letter's own pixels, whatever the decoration makes of it.
TEST_F(LettererTest, CopyOfComposedLetterLeavesTheLetterAlone) {
  MGLLetteringContext c = Box(99, 99);
  letterer.Layout(&font, &c, u"ab");
  ASSERT_EQ(letterer.ComposeLetters(), 0);
  // Kept as a bare pointer, to see after each copy that the letter still has the very same image
  // and not just an equal one.
  MirelGL::MGLImageBuffer* front = letterer.GetLetterAt(0).pGlyph;
  ASSERT_NE(front, nullptr);
  ASSERT_EQ(front->info.format, MirelGL::formatARGB);
  const uint32_t before = PixelAt(front, 1, 1);
  ASSERT_EQ(before, 0xFFFFFFFFu);  // inside the test font's box
  struct Case {
    uint32_t body;
    uint32_t flags;
  };
  const Case cases[] = {
      {0xFFFFFFFF, 0},                   // nothing to do: still a copy
      {0xFF00FF00, 0},                   // coloured in place on a private copy
      {0xFF0000FF, Decoration::flagBorder},  // a new, larger image
  };
  for (const Case& k : cases) {
    Decoration d;
    d.rgbaBody = k.body;
    d.nFlags = k.flags;
    d.widthBorder = 1;
    d.rgbaBorder = 0xFF000000;
    MGLLetterer::Letter copy;
    ASSERT_EQ(letterer.CopyFirstLetter(&copy, d), 0);
    ASSERT_NE(copy.pGlyph, nullptr);
    EXPECT_NE(copy.pGlyph, front) << std::hex << k.body;
    EXPECT_EQ(letterer.GetLetterAt(0).pGlyph, front);
    EXPECT_EQ(PixelAt(front, 1, 1), before) << std::hex << k.body;
    // The letter's pixel is all ones, so tinting it gives the body colour itself. With a border
    // the image is larger and its coordinates are shifted, so that case is left out.
    if (!k.flags) { EXPECT_EQ(PixelAt(copy.pGlyph, 1, 1), before & k.body) << std::hex << k.body; }
    // The copy is the caller's own: writing it leaves the letter alone.
    MirelGL::mglFillImageBuffer(copy.pGlyph, &k.body, nullptr);
    EXPECT_EQ(PixelAt(front, 1, 1), before);
    MirelGL::mglReleaseImageBuffer(copy.pGlyph);
  }
}

// A decoration share carries decorated letters from one call to the next,
// but only to letters alike in code, placement and pixels and decorated
// alike (a gradient by its colours, not its address).
TEST_F(LettererTest, SharedDecorationsServeOnlyAlikeLetters) {
  // The fixed font with half-covered glyphs: same boxes, other pixels.
  struct DimFont : test_support::FixedTestFont {
    // Codes, boxes and advances stay those of the base font; only the coverage drops to 128. The
    // buffer may be null when metrics alone are wanted, so it is tested before it is filled.
    int GetMetrics(uint8_t* buffer, size_t size, MirelGL::MGLFontMetrics* m, char16_t code) override {
      const int result = FixedTestFont::GetMetrics(buffer, size, m, code);
      if (buffer && result == 0) std::memset(buffer, 128, size_t(m->wGlyph) * size_t(m->hGlyph));
      return result;
    }
  } dim;
  // Not const: the last case rewrites these colours while gradient still points at them, so the
  // address stays the same and the content differs.
  uint32_t colours[2] = {0xFF00FF00, 0xFF0000FF};
  Decoration red, green, gradient;
  red.rgbaBody = 0xFFFF0000;
  green.rgbaBody = 0xFF00FF00;
  gradient.nFlags = Decoration::flagGradation;
  gradient.pGradation = colours;
  gradient.nGradationCount = 2;

  MGLLetterer::DecorationShare share;
  // Each piece is laid out by a fresh letterer, as the message sprite does.
  auto piece = [&](MirelGL::MGLFontObject* f, const char16_t* text, const Decoration& d, bool shared) {
    auto l = std::make_unique<MGLLetterer>();
    MGLLetteringContext c = Box(99, 99);
    l->Layout(f, &c, text);
    if (shared)
      l->DecorateLettersShared(d, 0, -1, &share);
    else
      l->DecorateLetters(d, 0, -1);
    return l;
  };
  // The sizes are compared first, since the pixel loop would otherwise read past the smaller
  // image. Rows are read through their own pitch, so padding does not count.
  auto samePixels = [](const MGLImageBuffer* a, const MGLImageBuffer* b) {
    if (a->info.width != b->info.width || a->info.height != b->info.height) return false;
    for (int y = 0; y < a->info.height; ++y)
      for (int x = 0; x < a->info.width; ++x)
        if (PixelAt(a, x, y) != PixelAt(b, x, y)) return false;
    return true;
  };

  auto first = piece(&font, u"ab", red, true);
  auto second = piece(&font, u"ba", red, true);
  EXPECT_EQ(second->GetLetterAt(0).pGlyph, first->GetLetterAt(1).pGlyph);
  EXPECT_EQ(second->GetLetterAt(1).pGlyph, first->GetLetterAt(0).pGlyph);
  // Four letters were decorated, but the second piece found both of its letters in the share and
  // added no entry.
  EXPECT_EQ(share.GetCount(), 2u);

  struct Case {
    const char* what;
    MirelGL::MGLFontObject* font;
    const Decoration* decoration;
    uint32_t newColours[2];  // the gradient's colours before this piece
  };
  const Case cases[] = {
      {"another colour", &font, &green, {0xFF00FF00, 0xFF0000FF}},
      {"other pixels", &dim, &red, {0xFF00FF00, 0xFF0000FF}},
      {"a gradient", &font, &gradient, {0xFF00FF00, 0xFF0000FF}},
      {"its colours changed in place", &font, &gradient, {0xFFFFFF00, 0xFF00FFFF}},
  };
  // Keeps the earlier pieces and their images alive. If one were freed, a new image could get the
  // same address and the pointer comparisons below would mean nothing.
  std::vector<std::unique_ptr<MGLLetterer>> kept;
  for (const Case& k : cases) {
    colours[0] = k.newColours[0];
    colours[1] = k.newColours[1];
    auto shared = piece(k.font, u"a", *k.decoration, true);
    // The same letter decorated without the share, as the measure of what the shared result has to
    // look like.
    auto alone = piece(k.font, u"a", *k.decoration, false);
    const MGLImageBuffer* image = shared->GetLetterAt(0).pGlyph;
    ASSERT_NE(image, nullptr) << k.what;
    for (const auto& earlier : kept) EXPECT_NE(image, earlier->GetLetterAt(0).pGlyph) << k.what;
    EXPECT_NE(image, first->GetLetterAt(0).pGlyph) << k.what;
    EXPECT_TRUE(samePixels(image, alone->GetLetterAt(0).pGlyph)) << k.what;
    kept.push_back(std::move(shared));
  }
  share.Clear();
  EXPECT_EQ(share.GetCount(), 0u);
  // The letters keep their images after the share lets go of them.
  EXPECT_EQ(PixelAt(second->GetLetterAt(0).pGlyph, 0, 0), 0xFFFF0000u);
}

// Letters of other codes whose glyphs have the same pixels and placement
// (the fixed font draws every letter as one full box, as a font draws
// every character it lacks) are decorated once: each bordered letter once
// cost the whole dilation again, seconds for a fuzzed message of boxes.
// Letters of other pixels are still decorated on their own.
TEST_F(LettererTest, LettersOfOtherCodesWithTheSamePixelsShareOneDecoration) {
  Decoration bordered;
  bordered.nFlags = Decoration::flagBorder | Decoration::flagShadow;
  bordered.widthBorder = 3;
  bordered.ptShadow = MGLPoint(2, 2);
  // Decorated by itself with nothing to share, as the reference for the shared image below.
  MGLLetterer alone;
  MGLLetteringContext one = Box(99, 99);
  alone.Layout(&font, &one, u"a");
  alone.DecorateLetters(bordered, 0, -1);
  MGLLetterer l;
  MGLLetteringContext c = Box(99, 99);
  l.Layout(&font, &c, u"abcab");
  ASSERT_EQ(l.GetLetterCount(), 5u);
  l.DecorateLetters(bordered, 0, -1);
  // The offsets are compared as well, because they are stored per letter: a shared image with a
  // missing offset would be drawn 3 pixels off.
  for (int32_t i = 1; i < 5; ++i) {
    EXPECT_EQ(l.GetLetterAt(i).pGlyph, l.GetLetterAt(0).pGlyph) << i;
    EXPECT_EQ(l.GetLetterAt(i).xGlyph, l.GetLetterAt(0).xGlyph) << i;
    EXPECT_EQ(l.GetLetterAt(i).yGlyph, l.GetLetterAt(0).yGlyph) << i;
  }
  // The shared result is what decorating the letter alone makes.
  const MGLImageBuffer* a = alone.GetLetterAt(0).pGlyph;
  const MGLImageBuffer* b = l.GetLetterAt(3).pGlyph;
  ASSERT_EQ(a->info.width, b->info.width);
  ASSERT_EQ(a->info.height, b->info.height);
  for (int32_t y = 0; y < a->info.height; ++y)
    for (int32_t x = 0; x < a->info.width; ++x) ASSERT_EQ(PixelAt(a, x, y), PixelAt(b, x, y)) << x << "," << y;
  // A wide letter has other pixels: a decoration of its own.
  font.broad = u"w";
  MGLLetterer mixed;
  MGLLetteringContext m = Box(99, 99);
  mixed.Layout(&font, &m, u"aw");
  mixed.DecorateLetters(bordered, 0, -1);
  EXPECT_NE(mixed.GetLetterAt(1).pGlyph, mixed.GetLetterAt(0).pGlyph);
}

TEST_F(LettererTest, PaintsEachLetterImageAtItsPlace) {
  MGLLetteringContext c = Box(99, 99);
  c.ptCursor = MGLPoint(0, 10);
  letterer.Layout(&font, &c, u"a b");
  PaintRecorder recorder;
  // The paint position is the given offset plus the letter's own: (100 + 0, 200 + 10) for a, and
  // 100 + 16 for b, behind the blank. The blank has no image and causes no draw, so there are two.
  EXPECT_EQ(letterer.PaintLettersTo(&recorder, 100, 200), 0);
  ASSERT_EQ(recorder.draws.size(), 2u);
  EXPECT_EQ(recorder.draws[0].param.ptPaint, MGLPoint(100, 210));
  EXPECT_EQ(recorder.draws[1].param.ptPaint, MGLPoint(116, 210));
  EXPECT_EQ(recorder.draws[1].image->GetWidth(), 8);
  // Painting again reuses the images.
  MirelGL::MGLImageObject* first = recorder.draws[0].image;
  letterer.PaintLettersTo(&recorder, 0, 0);
  EXPECT_EQ(recorder.draws[2].image, first);
}

}  // namespace
