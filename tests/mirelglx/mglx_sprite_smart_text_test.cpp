// The smart text view on a fixed-metrics font: paragraph cutting, lazy
// paragraph sprites, scrolling and its clamps, bars, copies and the stream.
#include "common/mirelglx/sprite/mglx_sprite_smart_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelglx/sprite/mgl_sprite_scroll_bar.h"
#include "support/fixed_test_font.h"
#include "support/memory_file.h"

namespace MirelGL {
namespace mglx_sprite_smart_text_test {

using View = MGLSpriteSmartTextView;
using MSystem::SXMLDocument;
using test_support::MemoryFile;

// Each test lays out text with a font whose metrics are fixed, so heights and scroll positions can
// be given as exact pixels. The view makes sprites only for the paragraphs it needs to fill
// itself, so most tests set a style and a size, then the text, and look at which paragraphs hold a
// sprite. The font tables are shared state, emptied before and after each test so that no font
// carries over.
class SmartTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MGLFont::ReleaseFontTables();
    MGLFont::RegisterBitmapFont(u"Fixed", new test_support::FixedTestFont);
    MGLFont::SetFontRemap(u"Default", u"Fixed");
  }
  void TearDown() override { MGLFont::ReleaseFontTables(); }

  // Face "Fixed" at 16 with the given line pitch, 200 pixels wide.
  static void Style(View* view, int32_t pitch) {
    MGLSpriteMessage::MessageStyle style;
    style.textStyle.font.strFace = u"Fixed";
    style.textStyle.font.nSize = 16;
    // The bounds are inclusive: 0 to 199 is 200 pixels.
    style.textStyle.context.rectWritable = MGLImageBounds(0, 0, 199, 9999);
    style.textStyle.context.pitchLine = pitch;
    // Without a ruby face and size, the view derives both from the text font.
    style.fontRuby.strFace = nullptr;
    style.fontRuby.nSize = 0;
    view->SetTextParameter(style);
  }

  // One flag for each paragraph: true while it has a sprite. A freed paragraph stays in the list,
  // so the length does not change with scrolling.
  static std::vector<bool> Sprites(View* view) {
    std::vector<bool> out;
    for (uint32_t i = 0; i < view->GetParagraphCount(); ++i) out.push_back(view->GetParagraph(i)->pMessage != nullptr);
    return out;
  }

  // Six one-line paragraphs, 40 pixels each, in a 200 x 100 view.
  static void SixLines(View* view) {
    Style(view, 40);
    ASSERT_EQ(view->SetViewSize(200, 100, false), 0);
    view->SetText(u"A\nB\nC\nD\nE\nF");
  }
};

// Writes the direct children only: text as it stands, an element as its bare tag. What is inside
// an element does not show, so <b>C\nD</b> reads as <b>.
std::u16string Describe(const SXMLDocument& node) {
  std::u16string out;
  for (uint32_t i = 0; i < node.GetChildCount(); ++i) {
    const SXMLDocument* child = node.GetChildAt(i);
    if (i) out += u"|";
    if (child->GetTagType() == SXMLDocument::tagElement)
      out += u"<" + std::u16string(child->GetTagName().GetString()) + u">";
    else
      out += child->GetText().GetString();
  }
  return out;
}

TEST_F(SmartTextTest, TextIsCutAtLineFeedsAndBrElements) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> paragraphs;
  };
  // The separator stays at the end of the paragraph it closes, and one at the very end opens an
  // empty last paragraph. A line feed inside an element does not cut, so B, the bold part and E
  // stay together. Empty text still gives one paragraph.
  const Case cases[] = {
      {u"A\nB", {u"A\n", u"B"}},
      {u"A<br/>B", {u"A|<br>", u"B"}},
      {u"", {u""}},
      {u"A\n", {u"A\n", u""}},
      {u"A\n\nB<b>C\nD</b>E", {u"A\n", u"\n", u"B|<b>|E"}},
      {u"<broken>A", {u"<broken>"}},
  };
  for (const Case& c : cases) {
    // Narrowing each character to a byte works because the cases hold plain ASCII only.
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    View view;
    Style(&view, 0);
    view.SetText(c.text);
    std::vector<std::u16string> got;
    for (uint32_t i = 0; i < view.GetParagraphCount(); ++i) got.push_back(Describe(view.GetParagraph(i)->content));
    EXPECT_EQ(got, c.paragraphs);
  }
}

TEST_F(SmartTextTest, StyleKeepsOwnFacesAndDerivesTheRubySize) {
  View view;
  std::u16string face = u"Fixed";
  MGLSpriteMessage::MessageStyle style;
  style.textStyle.font.strFace = face.c_str();
  style.textStyle.font.nSize = 16;
  style.fontRuby.strFace = nullptr;
  style.fontRuby.nSize = 0;
  view.SetTextParameter(style);
  // Changes the buffer the style pointed to; the view has to hold its own copy of the name for the
  // next checks to pass.
  face = u"Other";
  EXPECT_EQ(std::u16string(view.GetTextParameter().textStyle.font.strFace), u"Fixed");
  EXPECT_EQ(std::u16string(view.GetRubyFontStyle().strFace), u"Fixed");
  EXPECT_EQ(view.GetRubyFontStyle().nSize, 6);
}

TEST_F(SmartTextTest, ParagraphSpritesAreMadeUntilTheViewIsFull) {
  View view;
  SixLines(&view);
  ASSERT_EQ(view.GetParagraphCount(), 6u);
  // The bottoms lie at 40, 80 and 120. The third reaches the view height of 100, so no more
  // sprites are made.
  EXPECT_EQ(Sprites(&view), (std::vector<bool>{true, true, true, false, false, false}));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(view.GetParagraph(i)->top, int32_t(40 * i));
    EXPECT_EQ(view.GetParagraph(i)->height, 40);
    EXPECT_EQ(view.GetParagraph(i)->pMessage->GetParent(), &view);
  }
  // A height of -1 marks a paragraph that has not been laid out yet.
  EXPECT_EQ(view.GetParagraph(3)->height, -1);
  // 120 laid out plus one line for each of the three others.
  EXPECT_EQ(view.GetContentHeight(), 240);
  // The range is the whole content height, not the furthest position, which is 240 - 100 = 140.
  EXPECT_EQ(view.GetScrollRange(View::scrollVert), 240);
  EXPECT_EQ(view.GetScrollRange(View::scrollHorz), 0);
}

TEST_F(SmartTextTest, LastLineWithLettersCountsOneLine) {
  View view;
  Style(&view, 0);
  ASSERT_EQ(view.SetViewSize(200, 100, false), 0);
  view.SetText(u"AB");
  ASSERT_EQ(view.GetParagraphCount(), 1u);
  EXPECT_EQ(view.GetParagraph(0)->height, 16);
  EXPECT_EQ(view.GetContentHeight(), 16);
}

TEST_F(SmartTextTest, ViewWithoutSizeMakesOnlyTheFirstSprite) {
  View view;
  Style(&view, 40);
  view.SetText(u"A\nB\nC");
  // With a height of 0 the view is full after the first paragraph.
  EXPECT_EQ(Sprites(&view), (std::vector<bool>{true, false, false}));
}

TEST_F(SmartTextTest, WheelAndDragClampButSetScrollPosDoesNot) {
  View view;
  SixLines(&view);
  // Scroll down past the end: clamped to content - view (240 - 100).
  EXPECT_TRUE(view.OnMouseWheel(256 * 100, 0, 0, 0));
  // 100 turns of 256 at 40 pixels each would be 4000. A positive delta scrolls down.
  EXPECT_EQ(view.GetScrollPos(View::scrollVert), 140);
  EXPECT_TRUE(view.OnMouseWheel(-256 * 100, 0, 0, 0));
  EXPECT_EQ(view.GetScrollPos(View::scrollVert), 0);
  // One notch of 128 is half a line of 40.
  view.OnMouseWheel(128, 0, 0, 0);
  EXPECT_EQ(view.GetScrollPos(View::scrollVert), 20);

  // SetScrollPos takes the value as given, so a caller who needs it in range has to limit it
  // beforehand.
  view.SetScrollPos(-50, View::scrollVert);
  EXPECT_EQ(view.GetScrollPos(View::scrollVert), -50);
  view.SetScrollPos(5000, View::scrollVert);
  EXPECT_EQ(view.GetScrollPos(View::scrollVert), 5000);
  view.SetScrollPos(7, View::scrollHorz);
  EXPECT_EQ(view.GetScrollPos(View::scrollHorz), 7);
  // Each direction has its own position; setting one leaves the other alone.
  EXPECT_EQ(view.GetScrollPos(View::scrollVert), 5000);

  view.SetScrollPos(0, View::scrollVert);
  EXPECT_TRUE(view.OnLButtonDown(0, 80, 0));
  view.OnMouseMove(0, 50.4, 0);
  // The text follows the pointer: moving up from 80 to 50.4 is 29.6 pixels, which comes out as a
  // whole 30.
  EXPECT_EQ(view.GetScrollPos(View::scrollVert), 30);
  view.OnMouseMove(0, -1000, 0);
  EXPECT_EQ(view.GetScrollPos(View::scrollVert), view.GetContentHeight() - 100);
  EXPECT_TRUE(view.OnLButtonUp(0, 0, 0));
  // After the release, moves must no longer scroll.
  const int32_t kept = view.GetScrollPos(View::scrollVert);
  view.OnMouseMove(0, 500, 0);
  EXPECT_EQ(view.GetScrollPos(View::scrollVert), kept);

  View shortView;
  Style(&shortView, 40);
  ASSERT_EQ(shortView.SetViewSize(200, 100, false), 0);
  shortView.SetText(u"A");
  shortView.OnMouseWheel(256 * 3, 0, 0, 0);
  // The content of 40 is lower than the view, so 40 - 100 is negative and the limit becomes 0.
  EXPECT_EQ(shortView.GetScrollPos(View::scrollVert), 0);
}

TEST_F(SmartTextTest, ScrollingFreesParagraphsAboveAndShowsThemAgain) {
  View view;
  SixLines(&view);
  view.SetScrollPos(100, View::scrollVert);
  // A: bottom 40 - 100 < 1 freed; B: bottom 80 freed; C, D, E in view; E's
  // bottom 200 - 100 reaches the view height.
  EXPECT_EQ(Sprites(&view), (std::vector<bool>{false, false, true, true, true, false}));
  // Its top of 80 less the scroll position of 100.
  EXPECT_EQ(view.GetParagraph(2)->pMessage->GetPosition().y, -20.0);
  // Freeing a sprite keeps the measured top and height, so the paragraph can be placed again when
  // the view scrolls back and the content height stays at 240.
  EXPECT_EQ(view.GetParagraph(0)->top, 0);
  EXPECT_EQ(view.GetParagraph(0)->height, 40);
  view.SetScrollPos(0, View::scrollVert);
  EXPECT_EQ(Sprites(&view), (std::vector<bool>{true, true, true, false, false, false}));
  ASSERT_NE(view.GetParagraph(1)->pMessage, nullptr);
  EXPECT_EQ(view.GetParagraph(1)->pMessage->GetPosition().y, 40.0);
  // The sprite made anew must carry its text again, not just exist.
  EXPECT_GT(view.GetParagraph(1)->pMessage->GetMessageItemCount(), 0u);
  EXPECT_EQ(view.GetContentHeight(), 240);
}

TEST_F(SmartTextTest, BarsFollowTheViewAndTheViewFollowsTheBar) {
  View view;
  SixLines(&view);
  MGLSpriteScrollBar bar;
  view.AttachScrollBar(&bar, View::scrollVert);
  // A bar gets the furthest position, 240 - 100, whereas GetScrollRange of the view gives the full
  // height.
  EXPECT_EQ(bar.GetScrollRange(0), 140);
  view.OnMouseWheel(256, 0, 0, 0);
  EXPECT_EQ(bar.GetScrollPos(0), 40);
  // SetScrollPos leaves the bars alone.
  view.SetScrollPos(10, View::scrollVert);
  EXPECT_EQ(bar.GetScrollPos(0), 40);

  // The view listens to the bar through its listener part.
  bar.SetListener(static_cast<MGLSpriteScrollListener*>(&view));
  EXPECT_EQ(bar.GetListener(), static_cast<MGLSpriteScrollListener*>(&view));
  EXPECT_TRUE(view.IsKindOf(&MGLSpriteScrollListener::m_RuntimeClass));
  bar.SetScrollPos(60, 0);
  // OnScroll takes the position from the bar, here 60. It is called by hand, so the test does not
  // depend on the bar to notify.
  EXPECT_FALSE(view.OnScroll(&bar, 0));
  EXPECT_EQ(view.GetScrollPos(View::scrollVert), 60);

  // The direction does not match the one the bar was attached for, so it stays attached and the
  // next turn takes it from 60 to 100.
  view.DetachScrollBar(&bar, View::scrollHorz);
  view.OnMouseWheel(256, 0, 0, 0);
  EXPECT_EQ(bar.GetScrollPos(0), 100);
  view.DetachScrollBar(&bar, View::scrollVert);
  view.OnMouseWheel(-256, 0, 0, 0);
  EXPECT_EQ(bar.GetScrollPos(0), 100);
  bar.SetListener(static_cast<MGLSpriteScrollListener*>(nullptr));
}

TEST_F(SmartTextTest, RectangleCoversTheViewSize) {
  View view;
  Style(&view, 40);
  MGLImageRect rect;
  // A view without a size has no rectangle.
  EXPECT_FALSE(view.GetRectangle(&rect));
  ASSERT_EQ(view.SetViewSize(200, 100, false), 0);
  view.SetPosition(10, 20);
  ASSERT_TRUE(view.GetRectangle(&rect));
  // Inclusive bounds.
  EXPECT_EQ(rect.x, 10);
  EXPECT_EQ(rect.y, 20);
  // The w and h fields hold the right and bottom edges here: 10 + 200 - 1 = 209 and 20 + 100 - 1 =
  // 119.
  EXPECT_EQ(rect.w, 209);
  EXPECT_EQ(rect.h, 119);
}

TEST_F(SmartTextTest, BufferedSizeAndClearing) {
  View view;
  // The last argument asks for a buffer; a later call without it drops the buffer again.
  ASSERT_EQ(view.SetViewSize(64, 32, true), 0);
  EXPECT_TRUE(view.IsBuffered());
  ASSERT_EQ(view.SetViewSize(50, 20, false), 0);
  EXPECT_FALSE(view.IsBuffered());
  EXPECT_EQ(view.GetViewWidth(), 50);
  view.ClearViewSize();
  EXPECT_EQ(view.GetViewHeight(), 0);
}

TEST_F(SmartTextTest, DuplicateMakesParagraphsAnew) {
  View view;
  SixLines(&view);
  // Scrolls the source first, so that the copy starting at 0, with sprites for its first three
  // paragraphs, shows that it shares neither position nor sprites.
  view.SetScrollPos(100, View::scrollVert);
  std::unique_ptr<View> copy(static_cast<View*>(view.Duplicate()));
  ASSERT_NE(copy, nullptr);
  MSystem::SString text;
  ASSERT_TRUE(copy->GetText(&text));
  EXPECT_EQ(text, u"A\nB\nC\nD\nE\nF");
  EXPECT_EQ(copy->GetViewHeight(), 100);
  EXPECT_EQ(copy->GetScrollPos(View::scrollVert), 0);
  EXPECT_EQ(Sprites(copy.get()), (std::vector<bool>{true, true, true, false, false, false}));
  EXPECT_EQ(std::u16string(copy->GetRubyFontStyle().strFace), u"Fixed");
}

TEST_F(SmartTextTest, SaveLoadSaveIsIdentical) {
  View view;
  SixLines(&view);
  // A position other than 0 shows that the stream carries it.
  view.SetScrollPos(30, View::scrollVert);
  MemoryFile first;
  ASSERT_EQ(view.WriteData(&first), 0);
  MemoryFile in(first.Contents());
  View loaded;
  ASSERT_EQ(loaded.ReadData(&in), 0);
  EXPECT_EQ(loaded.GetScrollPos(View::scrollVert), 30);
  EXPECT_EQ(loaded.GetParagraphCount(), 6u);
  MemoryFile second;
  ASSERT_EQ(loaded.WriteData(&second), 0);
  EXPECT_EQ(first.Contents(), second.Contents());

  // Every truncation fails cleanly.
  const std::vector<uint8_t> bytes = first.Contents();
  // Cuts at 0, 7, 14 and so on, beginning with an empty file. Each cut is read into a fresh view,
  // so one failed load cannot affect the next.
  for (size_t cut = 0; cut < bytes.size(); cut += 7) {
    MemoryFile shortFile(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    View broken;
    EXPECT_NE(broken.ReadData(&shortFile), 0) << cut;
  }
}

}  // namespace
}  // namespace MirelGL
