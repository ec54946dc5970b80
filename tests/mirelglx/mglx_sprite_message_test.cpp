// The message sprite on a fixed-metrics font: the clock and the appearance
// animation, links and the shell, markup layout, and the stream record.
#include "common/mirelglx/sprite/mglx_sprite_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image.h"
#include <cmath>
#include "common/mirelgl/mgl_object.h"
#include "support/eventually.h"
#include "support/fixed_test_font.h"
#include "support/memory_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace MirelGL {
namespace mglx_sprite_message_test {

using Message = MGLSpriteMessage;
using test_support::MemoryFile;

// Font tables belong to MGLFont as a whole, not to a sprite, so the fixture empties them before
// and after each test. Otherwise a face registered for one test would still be there for the next.
class SpriteMessageTest : public ::testing::Test {
 protected:
  // Releasing first gives the registration empty tables to start from. The remap sends the name
  // Default to the fixed-metrics font as well, so expected positions can be worked out by hand: a
  // narrow letter is half the size wide, a wide one the full size.
  void SetUp() override {
    MGLFont::ReleaseFontTables();
    MGLFont::RegisterBitmapFont(u"Fixed", new test_support::FixedTestFont);
    MGLFont::SetFontRemap(u"Default", u"Fixed");
  }
  void TearDown() override { MGLFont::ReleaseFontTables(); }

  // Face "Fixed" at size (wide letters size x size), width x 400 pixels.
  static void Style(Message* sprite, int32_t size, int32_t width = 400, int32_t perChar = 0, int32_t fade = 0) {
    // Bounds are inclusive, so width - 1 and 399 give width x 400 pixels. The ruby size is two
    // fifths in integer arithmetic: 16 gives 6, 24 gives 9. With perChar and fade left at 0 the
    // items need no waiting, which suits the layout tests. The closing reset makes the next text
    // start a fresh message under this style.
    Message::MessageStyle style;
    style.textStyle.font.strFace = u"Fixed";
    style.textStyle.font.nSize = size;
    style.textStyle.context.rectWritable = MGLImageBounds(0, 0, width - 1, 399);
    style.fontRuby.strFace = u"Fixed";
    style.fontRuby.nSize = size * 2 / 5;
    Message::ViewActionStyle action;
    action.msecPerChar = perChar;
    action.msecFade = fade;
    sprite->SetMessageStyle(style, action);
    sprite->ResetMessage();
  }

  // The pointers still belong to the sprite, so take the list after the layout it is meant to
  // describe and drop it before the message is laid out again.
  static std::vector<const Message::MessageItem*> Items(Message* sprite) {
    std::vector<const Message::MessageItem*> out;
    for (uint32_t i = 0; i < sprite->GetMessageItemCount(); ++i) out.push_back(sprite->GetMessageItem(i));
    return out;
  }
};

// ---- Clock and appearance ----

TEST_F(SpriteMessageTest, ItemsStartOnePerCharAndTheEndWaitsForTheLastFade) {
  // The letters start at 0, 50, 100 and 150, but the end is not 150 + 200. It counts from the time
  // the next letter would start, 4 x 50 = 200, plus the fade of 200, which gives 400. The frames
  // of 399 and 1 check both sides of that boundary.
  Message sprite;
  Style(&sprite, 16, 400, 50, 200);
  sprite.AddMessageText(u"ABCD");
  const auto items = Items(&sprite);
  ASSERT_EQ(items.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(items[i]->msecStart, 50 * i);
  EXPECT_EQ(sprite.GetEndTime(), 400u);
  sprite.UpdateFrame(399);
  EXPECT_TRUE(sprite.IsMessagePending());
  sprite.UpdateFrame(1);
  EXPECT_FALSE(sprite.IsMessagePending());
  EXPECT_EQ(sprite.GetDisplayTime(), 400u);
}

// The ratio is in 256ths, so 512 doubles the clock: 100 ms shows 200, and a further 150 ms would
// reach 500 but stops at the end time of 400.
TEST_F(SpriteMessageTest, SpeedRatioScalesTheClock) {
  Message sprite;
  Style(&sprite, 16, 400, 50, 200);
  sprite.AddMessageText(u"ABCD");
  sprite.SetMessageSpeedRatio(512);
  sprite.UpdateFrame(100);
  EXPECT_EQ(sprite.GetDisplayTime(), 200u);
  sprite.UpdateFrame(150);
  EXPECT_EQ(sprite.GetDisplayTime(), 400u);  // capped at the end

  sprite.ResetMessage();
  sprite.AddMessageText(u"ABCD");
  // Scaled like the others, this ratio would turn 1 ms into 256, short of the 400 needed. The
  // message is finished all the same, so 0x10000 means "show everything at once", while 0xFFFF is
  // still an ordinary factor.
  sprite.SetMessageSpeedRatio(0x10000);
  sprite.UpdateFrame(1);
  EXPECT_FALSE(sprite.IsMessagePending());
}

// A long frame at a high ratio: ratio x elapsed passes 2^32 and must not
// wrap to a small step (65535 x 65538 is 2^32 + 65534).
TEST_F(SpriteMessageTest, LongFramesAtHighRatiosShowAtLeastWhatTheyOwe) {
  // Wrapped to 32 bits, the first product would be 65534 and advance the clock by just 255; the
  // second would be 0 and not move it at all. The fourth row shows the division rounding down:
  // 65535 / 256 is 255. Ratio 0 stops the clock however long the frame is.
  const struct {
    uint32_t ratio, elapsed;
    uint32_t shown;  // of an end time of 400 000
  } cases[] = {
      {0xFFFF, 65538, 400000},  // owes 16 777 471
      {256, 0x01000000, 400000},  // 2^32 exactly: owes 16 777 216
      {256, 300000, 300000},
      {0xFFFF, 1, 255},
      {0, 0xFFFFFFFF, 0},
  };
  for (const auto& c : cases) {
    // A new sprite for each row keeps the clock starting at 0. The end time is 4 x 75000 + 100000
    // = 400000, far enough away that 300000 can be told apart from the cap.
    Message sprite;
    Style(&sprite, 16, 400, 75000, 100000);
    sprite.AddMessageText(u"ABCD");
    ASSERT_EQ(sprite.GetEndTime(), 400000u);
    sprite.SetMessageSpeedRatio(c.ratio);
    sprite.UpdateFrame(c.elapsed);
    EXPECT_EQ(sprite.GetDisplayTime(), c.shown) << c.ratio << " x " << c.elapsed;
  }
}

// Delays and fades as scripts give them: negative ones count as none and
// sums stop at the clock's end instead of wrapping, so once everything is
// shown every item is drawn and start times never go back.
TEST_F(SpriteMessageTest, NegativeAndHugeDelaysLoseNoItems) {
  // thirdStart is 64 bits wide so that it can hold 0xFFFFFFFF and still have a negative marker.
  // With 0x7FFFFFFF per letter the third start is 2 x 0x7FFFFFFF = 0xFFFFFFFE, which still fits;
  // the fourth would not and has to stop at the clock's end.
  const struct {
    int32_t perChar, fade;
    const char16_t* text;
    int64_t thirdStart;  // -1: any
  } cases[] = {
      {50, -100, u"ABCD", 100},
      {-1, 0, u"ABCD", 0},
      {-50, 200, u"ABCD", 0},
      {0x7FFFFFFF, 0, u"ABCD", 0xFFFFFFFE},
      {10, 0, u"AB<wait time=\"-100\"/>CD", 20},
      // 20 + 2^32 - 15 would wrap to 5, before the second item.
      {10, 0, u"AB<wait time=\"2147483647\"/><wait time=\"2147483634\"/>CD", 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    Message sprite;
    Style(&sprite, 16, 400, c.perChar, c.fade);
    sprite.LayoutTaggedText(c.text);
    const auto items = Items(&sprite);
    ASSERT_EQ(items.size(), 4u) << c.perChar << " " << c.fade;
    // Items are compared in layout order: a sum that wrapped would show up as a later letter
    // starting before an earlier one.
    for (size_t i = 1; i < items.size(); ++i)
      EXPECT_GE(items[i]->msecStart, items[i - 1]->msecStart) << c.perChar << " " << c.fade << " item " << i;
    if (c.thirdStart >= 0) {
      EXPECT_EQ(items[2]->msecStart, uint32_t(c.thirdStart)) << c.perChar << " " << c.fade;
    }
    // Flushing moves the clock to the end. Items may start at that very last tick with no fade, so
    // all four are listed only if an item counts as visible from its start time on, that time
    // included.
    sprite.FlushMessage();
    MGLDrawImageParamList list;
    sprite.AddItemsToList(&list);
    EXPECT_EQ(list.GetCount(), 4u) << c.perChar << " " << c.fade;
  }
}

// A view action with huge or NaN moves and zooms (script floats as they
// stand) gives a rectangle without overflowing its sums.
TEST_F(SpriteMessageTest, HugeViewActionsGiveARectangle) {
  // NaN compares false with everything, so a range check written as a plain pair of comparisons
  // lets it through. That is why it has a row of its own beside the huge values.
  const float nan = std::nanf("");
  const struct {
    float moveX, moveY, zoomX, rotation;
  } cases[] = {
      {1e30f, 0, 1, 0}, {0, -1e30f, 1, 0}, {0, 0, 1e30f, 0}, {0, 0, -1e30f, 1}, {nan, nan, nan, nan}, {0, 0, 1, 1e30f},
  };
  for (const auto& c : cases) {
    Message sprite;
    Style(&sprite, 16, 400, 0, 200);
    // Starting from the sprite's current action keeps the 200 ms fade that Style gave it. A
    // default action would lose it, and the moves and zooms are applied while an item is still
    // appearing.
    Message::ViewActionStyle action = sprite.GetViewActionStyle();
    action.vMove = S2DFloatVector(c.moveX, c.moveY);
    action.vZoom = S2DFloatVector(c.zoomX, 1);
    action.zRotation = c.rotation;
    sprite.SetViewActionStyle(action);
    sprite.AddMessageText(u"AB");
    MGLImageRect rect;
    EXPECT_TRUE(sprite.GetRectangle(&rect)) << c.moveX << " " << c.zoomX;
    // 100 of 200 ms puts both letters in the middle of their appearance, so the render has to work
    // with the extreme move, zoom and rotation and not with the items' resting places.
    sprite.UpdateFrame(100);
    MGLImage out;
    MGLPoint origin;
    EXPECT_EQ(sprite.RenderToImage(&out, &origin), 0) << c.moveX << " " << c.zoomX;
  }
}

// Lettering words at the int edges (script blocks as they stand) spread
// or push the items to the edges: the circumscribed rectangle still holds
// every item with right >= left, and a render wider than an int refuses.
TEST_F(SpriteMessageTest, ItemsAtTheIntEdgesKeepTheirRectangleAndRender) {
  // The member pointer lets one loop set a different lettering word per row. A null pointer means
  // the value goes into the pen position instead, on both axes.
  const struct {
    int32_t MGLLetteringContext::*word;  // null: the pen
    int32_t value;
    uint16_t vertical;
  } cases[] = {
      {&MGLLetteringContext::pitchChar, INT32_MIN, 0},
      {&MGLLetteringContext::pitchChar, INT32_MAX, 1},
      {&MGLLetteringContext::pitchLine, INT32_MIN, 0},
      {nullptr, INT32_MAX, 0},
      {nullptr, INT32_MAX, 1},
      {nullptr, INT32_MIN, 1},
  };
  for (const auto& c : cases) {
    Message sprite;
    Message::MessageStyle style;
    style.textStyle.font.strFace = u"Fixed";
    style.textStyle.font.nSize = 16;
    style.textStyle.context.rectWritable = MGLImageBounds(0, 0, 399, 399);
    style.textStyle.context.flagVertical = c.vertical;
    if (c.word)
      style.textStyle.context.*c.word = c.value;
    else
      style.textStyle.context.ptCursor = MGLPoint(c.value, c.value);
    sprite.SetMessageStyle(style);
    sprite.ResetMessage();
    sprite.AddMessageText(u"AB\nCD");
    sprite.FlushMessage();
    MGLImageBounds b;
    // No rectangle means that nothing could be laid out from such values. That is an accepted
    // outcome, and there is nothing further to compare.
    if (!sprite.GetCircumscribedRect(&b)) continue;
    EXPECT_GE(b.right, b.left) << c.value << " " << c.vertical;
    EXPECT_GE(b.bottom, b.top) << c.value << " " << c.vertical;
    MGLImage out;
    MGLPoint origin;
    // The size is computed in 64 bits because right - left + 1 can itself exceed an int: edges at
    // INT32_MIN and 0 are 2^31 + 1 pixels apart, counting both.
    const int64_t width = int64_t(b.right) - b.left + 1, height = int64_t(b.bottom) - b.top + 1;
    const int32_t rendered = sprite.RenderToImage(&out, &origin);
    // A size beyond an int must give 1. A size that fits an int may still be too big to allocate,
    // so a failure there is tolerated and the dimensions are checked just when the render reports
    // 0.
    if (width > INT32_MAX || height > INT32_MAX) {
      EXPECT_EQ(rendered, 1) << c.value << " " << c.vertical;
    } else if (rendered == 0) {
      EXPECT_EQ(out.GetImageSize().w, width);
      EXPECT_EQ(out.GetImageSize().h, height);
    }
  }
}

TEST_F(SpriteMessageTest, AppearanceFadesAndMovesTheItem) {
  Message sprite;
  Message::MessageStyle style;
  Style(&sprite, 16, 400, 0, 200);
  // The move is the offset at the start of the appearance and shrinks to nothing by its end. The
  // action is changed before the text is added, so the item is laid out with the move already set.
  Message::ViewActionStyle action = sprite.GetViewActionStyle();
  action.vMove = S2DFloatVector(0.0f, 20.0f);
  sprite.SetViewActionStyle(action);
  sprite.AddMessageText(u"A");
  const Message::MessageItem* item = sprite.GetMessageItem(0);
  ASSERT_NE(item, nullptr);

  MGLDrawImageParamList list;
  sprite.AddItemsToList(&list);
  EXPECT_EQ(list.GetCount(), 0u);  // e = 0: fully transparent

  sprite.UpdateFrame(100);
  // AddItemsToList appends to what the list holds, so the list has to be cleared before each
  // count.
  list.Clear();
  sprite.AddItemsToList(&list);
  ASSERT_EQ(list.GetCount(), 1u);
  // At 100 of 200 ms the progress is 0.5. Transparency is 256 x 0.5 = 128, and the move falls with
  // the square of what remains: 20 x 0.5 x 0.5 = 5 pixels. While the item moves, its place is in
  // the affine matrix, with a13 and a23 as the translation. p refers into the list, so it is not
  // read after the next Clear.
  const MGLPaintParam& p = list.Params()[0];
  EXPECT_EQ(p.nTransparency, 128);
  ASSERT_NE(p.pAffine, nullptr);
  EXPECT_NEAR(p.pAffine->a13, item->xItem + item->xImage, 1e-4);
  EXPECT_NEAR(p.pAffine->a23, item->yItem + item->yImage + 5, 1e-4);

  sprite.UpdateFrame(100);
  list.Clear();
  sprite.AddItemsToList(&list);
  ASSERT_EQ(list.GetCount(), 1u);
  // Once the appearance is over, the item is opaque (transparency 0) and its place is given by
  // ptPaint.
  EXPECT_EQ(list.Params()[0].nTransparency, 0);
  EXPECT_EQ(list.Params()[0].ptPaint, MGLPoint(item->xItem + item->xImage, item->yItem + item->yImage));
}

TEST_F(SpriteMessageTest, SetTextFontRelaysAndShowsEverything) {
  Message sprite;
  Style(&sprite, 16, 400, 50, 200);
  sprite.AddMessageText(u"ABCD");
  // At 120 ms three of the four letters have started and none has finished fading, so the message
  // is plainly unfinished before the font changes. Laying it out again must end the animation and
  // not restart it.
  sprite.UpdateFrame(120);
  ASSERT_TRUE(sprite.IsMessagePending());
  sprite.SetTextFont(u"Fixed", 24);
  EXPECT_FALSE(sprite.IsMessagePending());
  ASSERT_EQ(sprite.GetMessageItemCount(), 4u);
  EXPECT_EQ(sprite.GetMessageItem(1)->xItem,
            12);  // narrow letters of the new size
}

TEST_F(SpriteMessageTest, RenderToImageCoversTheItems) {
  Message sprite;
  Style(&sprite, 16);
  MGLImage image;
  MGLPoint origin;
  // Without items there is no area to render, and the call answers 1 instead of producing an empty
  // image.
  EXPECT_EQ(sprite.RenderToImage(&image, &origin), 1);
  sprite.AddMessageText(u"AB");
  ASSERT_EQ(sprite.RenderToImage(&image, &origin), 0);
  // Two narrow letters of 8 pixels side by side make 16, and the image is cut to them, not to the
  // 400 x 400 writable rectangle.
  EXPECT_EQ(image.GetImageSize().w, 16);
  EXPECT_EQ(image.GetImageSize().h, 16);
}

// Text pieces decorated alike share their letters' images; a piece in
// another colour gets its own.
TEST_F(SpriteMessageTest, PiecesShareDecoratedLettersOnlyWhenAlike) {
  Message sprite;
  Style(&sprite, 16);
  sprite.LayoutTaggedText(u"A<font body_argb=\"FFFF0000\">A</font>A<phrase>A</phrase>");
  auto items = Items(&sprite);
  ASSERT_EQ(items.size(), 4u);
  // Reads one pixel inside the letter, away from its edge, to learn the body colour. The colour
  // shows which decoration was used; the buffer comparisons below show whether the pixels are
  // shared, which equal colours alone would not prove.
  auto colour = [](const Message::MessageItem* item) {
    uint32_t argb = 0;
    item->pImage->GetPixel(&argb, 1, 1);
    return argb;
  };
  EXPECT_EQ(colour(items[0]), 0xFFFFFFFFu);
  EXPECT_EQ(colour(items[1]), 0xFFFF0000u);
  EXPECT_EQ(colour(items[2]), 0xFFFFFFFFu);
  EXPECT_EQ(colour(items[3]), 0xFFFFFFFFu);
  EXPECT_EQ(items[0]->pImage->GetBuffer(), items[2]->pImage->GetBuffer());
  EXPECT_EQ(items[0]->pImage->GetBuffer(), items[3]->pImage->GetBuffer());
  EXPECT_NE(items[0]->pImage->GetBuffer(), items[1]->pImage->GetBuffer());
}

TEST_F(SpriteMessageTest, AtlasTakesTheImagesAndRefusesWhenFull) {
  Message sprite;
  Style(&sprite, 16);
  // The atlas has to be in place before the text, since letters are packed into it as they are
  // laid out.
  sprite.SetCharacterAtlas(30, 20);
  sprite.AddMessageText(u"ABC");
  const Message::CharacterAtlas* atlas = sprite.GetCharacterAtlas();
  ASSERT_NE(atlas, nullptr);
  // 8 + 2 per letter: three fit in one 30-pixel row, all 18 high.
  EXPECT_EQ(atlas->x, 30);
  EXPECT_EQ(atlas->row, 18);
  // A full atlas must not cost the message a letter: D is still laid out and has an image of its
  // own, although the atlas has no room for it.
  sprite.AddMessageText(u"D");  // a new row would need 36 pixels
  EXPECT_EQ(sprite.GetMessageItemCount(), 4u);
  EXPECT_NE(sprite.GetMessageItem(3)->pImage, nullptr);
}

// ---- Links ----

TEST_F(SpriteMessageTest, LinkStatesFollowTheMouse) {
  Message sprite;
  Style(&sprite, 16);
  sprite.LayoutTaggedText(u"<a href=\"\">AB</a>CD");
  // The link covers two narrow letters, x from 0 to 15, so x = 4 is on it and x = 20 falls on the
  // C that follows.
  Message::LinkItem* link = sprite.FindLinkAt(4, 4);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(sprite.FindLinkAt(20, 4), nullptr);
  // State 0 is at rest, 1 is under the mouse and 2 is pressed. Releasing the button away from the
  // link does not count as a click and leaves the state at 2; it is the next mouse move that sets
  // it back to 0.
  sprite.OnMouseMove(4, 4, 0);
  EXPECT_EQ(link->nLinkState, 1);
  EXPECT_TRUE(sprite.OnLButtonDown(4, 4, 0));
  EXPECT_EQ(link->nLinkState, 2);
  EXPECT_FALSE(sprite.OnLButtonUp(30, 4, 0));  // released elsewhere
  EXPECT_EQ(link->nLinkState, 2);
  sprite.OnMouseMove(30, 4, 0);
  EXPECT_EQ(link->nLinkState, 0);
  EXPECT_TRUE(sprite.IsHitSprite(4, 4));
}

TEST_F(SpriteMessageTest, WrappedLinkHasOneHitRectanglePerLine) {
  Message sprite;
  // A 40-pixel line takes two wide letters of 16 (32 pixels) and not a third, so four letters fill
  // two lines. The link remains a single item with one rectangle per line, and a point in the
  // second rectangle must find the same link.
  Style(&sprite, 16, 40);
  sprite.LayoutTaggedText(u"<a href=\"x\">\u3042\u3044\u3046\u3048</a>");
  ASSERT_EQ(sprite.GetMessageItemCount(), 1u);
  const Message::LinkItem* link = sprite.GetMessageItem(0)->pLink.get();
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(link->rectsHit.size(), 2u);
  EXPECT_NE(link->rectsHit[0].top, link->rectsHit[1].top);
  EXPECT_EQ(sprite.FindLinkAt(2, link->rectsHit[1].top + 2), link);
  // Each state image carries the underline on its second-lowest row.
  for (int s = 0; s < 3; ++s) ASSERT_NE(link->pLinkImages[s], nullptr);
}

// Adds nothing to the fixture; the separate name lets the test that starts a process be selected
// or skipped by itself.
class LinkShellTest : public SpriteMessageTest {};

TEST_F(LinkShellTest, OnlyWebLinksReachTheShell) {
  TempDir dir;
  const std::string log = dir.Path() + "/opened.txt";
  {
    std::ofstream script(dir.Path() + "/xdg-open");
    script << "#!/bin/sh\necho \"$1\" >> '" << log << "'\n";
  }
  std::error_code made;
  std::filesystem::permissions(dir.Path() + "/xdg-open", std::filesystem::perms::owner_all, made);
  ASSERT_FALSE(made);
  const char* path = std::getenv("PATH");
  // The directory goes in front so that this xdg-open is found before a real one. The old PATH
  // stays behind it because other programs may still be needed, and ScopedEnv limits the change to
  // this test.
  ScopedEnv env("PATH", dir.Path() + ":" + (path ? path : "/usr/bin:/bin"));

  Message sprite;
  Style(&sprite, 16);
  // One href for each kind that must not be opened: a local file, a bare program name and a scheme
  // other than the web's. They are clicked first, so a wrongly started opener has the longest time
  // to reach the log.
  const char16_t* refused[] = {u"file:///bin/sh", u"run.exe", u"mailto:a@b"};
  for (const char16_t* href : refused) {
    Message::LinkItem link;
    link.strHref = href;
    sprite.OnLinkClicked(&link);
  }
  Message::LinkItem web;
  web.strHref = u"HTTPS://x.test/a";
  web.strHref = u"https://x.test/a";
  sprite.OnLinkClicked(&web);
  // Reads the log afresh on each call, because another process writes it. Before the file exists
  // the result is an empty string, which the wait below takes as "not yet".
  auto contents = [&] {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_TRUE(test_support::Eventually("the opener's log", [&] { return !contents().empty(); }));
  // The opener runs on its own, so its first line is no proof that nothing else is coming. The
  // pause gives a second opener time to write, and the exact comparison would then fail on the
  // extra line.
  platform::Sleep(100);
  EXPECT_EQ(contents(), "https://x.test/a\n");
}

// ---- Markup ----

TEST_F(SpriteMessageTest, FontSizeForms) {
  // From the base size of 16, 150% gives 24, +4 gives 20 and a bare 30 is absolute. A line height
  // of 200% spreads the lines to 32 but leaves the letter at 16. The size 100000 is cut to 512;
  // its pitch of 0 means there is no second line to measure.
  struct Case {
    const char16_t* markup;
    int32_t height;  // of the first letter's image
    int32_t pitch;   // from the first line to the second
  } cases[] = {
      {u"<font size=\"150%\">A<br/>B</font>", 24, 24}, {u"<font size=\"+4\">A<br/>B</font>", 20, 20},
      {u"<font size=\"30\">A<br/>B</font>", 30, 30},   {u"<font line_height=\"200%\">A<br/>B</font>", 16, 32},
      {u"<font size=\"100000\">A</font>", 512, 0},
  };
  for (const Case& c : cases) {
    Message sprite;
    Style(&sprite, 16, 4000);
    sprite.LayoutTaggedText(c.markup);
    const auto items = Items(&sprite);
    ASSERT_GE(items.size(), 1u);
    EXPECT_EQ(items[0]->pImage->GetImageSize().h, c.height) << std::string(c.markup, c.markup + 10);
    if (c.pitch) {
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(items[1]->yItem - items[0]->yItem, c.pitch);
    }
    EXPECT_EQ(sprite.GetWorkingFontStyle().nSize,
              16);  // restored after the element
  }
}

TEST_F(SpriteMessageTest, BorderWidthsAreClamped) {
  Message sprite;
  Style(&sprite, 16);
  // Taken as they stand, these widths would ask for an image around one letter far larger than
  // memory. Getting an item back depends on cutting them down first.
  sprite.LayoutTaggedText(u"<font border_width=\"7FFFFFFF\" border2_width=\"FFFF\">A</font>");
  EXPECT_EQ(sprite.GetMessageItemCount(), 1u);
}

TEST_F(SpriteMessageTest, PhraseMovesWholeAndBreaksOnRetry) {
  {
    Message sprite;
    Style(&sprite, 16, 100);
    // Four wide letters take 64 of the 100 pixels. Two letters of the phrase would still fit, but
    // all three need 48 and end at 112, so the whole phrase goes to the next line.
    sprite.LayoutTaggedText(u"\u3042\u3042\u3042\u3042<phrase>\u3044\u3044\u3044</phrase>");
    const auto items = Items(&sprite);
    ASSERT_EQ(items.size(), 7u);
    for (int i = 4; i < 7; ++i) EXPECT_EQ(items[i]->yItem, items[0]->yItem + 16);
    EXPECT_EQ(items[4]->xItem, 0);
  }
  {
    Message sprite;
    Style(&sprite, 16, 100);
    // The phrase is 8 x 16 = 128 pixels, wider than a whole line, so moving it down cannot be
    // enough. It restarts at the left of line two, where six letters (96 pixels) fit, and the last
    // two go to y = 32.
    sprite.LayoutTaggedText(
        u"\u3042<phrase>\u3044\u3044\u3044\u3044\u3044\u3044\u3044\u3044</"
        u"phrase>");
    const auto items = Items(&sprite);
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[1]->xItem, 0);  // started over on the next line
    EXPECT_EQ(items[1]->yItem, 16);
    EXPECT_EQ(items[8]->yItem, 32);  // and broke once more
  }
}

TEST_F(SpriteMessageTest, RubyCentresOverTheBase) {
  Message sprite;
  Style(&sprite, 24);
  Message::MessageStyle style = sprite.GetMessageStyle();
  MGLFontStyle ruby = style.fontRuby;
  ruby.nSize = 8;
  ruby.strFace = u"Fixed";
  sprite.SetRubyFontStyle(ruby);
  sprite.LayoutTaggedText(u"<ruby reading=\"\u3042\u3044\u3046\">\u6f22\u5b57</ruby>");
  const auto items = Items(&sprite);
  ASSERT_EQ(items.size(), 5u);
  // The items are two base letters followed by three ruby letters. The base is 2 x 24 = 48 pixels
  // wide, so each ruby letter gets a share of 16 and sits in its middle: 8, 24 and 40.
  const int32_t centres[] = {8, 24, 40};
  for (int k = 0; k < 3; ++k) {
    const auto* r = items[2 + k];
    EXPECT_EQ(r->xItem + r->pImage->GetImageSize().w / 2, centres[k]);
    // A ruby letter takes the start time of a base letter so that the two appear together: the
    // first two go with the first base letter, the third with the second.
    EXPECT_EQ(r->msecStart, items[k < 2 ? 0 : 1]->msecStart);
  }
}

TEST_F(SpriteMessageTest, RubyWithoutReadingOrFontLaysOutTheBase) {
  Message sprite;
  Style(&sprite, 24);
  // An empty reading and a missing one are treated alike: the base is laid out without ruby. The
  // message is not reset before the next markup, so the count goes on from 2 to 3 when a ruby size
  // of 0 drops the reading there too.
  sprite.LayoutTaggedText(u"<ruby reading=\"\">\u6f22</ruby><ruby>\u5b57</ruby>");
  EXPECT_EQ(sprite.GetMessageItemCount(), 2u);
  MGLFontStyle ruby = sprite.GetRubyFontStyle();
  ruby.nSize = 0;
  ruby.strFace = u"Fixed";
  sprite.SetRubyFontStyle(ruby);
  sprite.LayoutTaggedText(u"<ruby reading=\"\u3042\">\u6f22</ruby>");
  EXPECT_EQ(sprite.GetMessageItemCount(), 3u);
}

TEST_F(SpriteMessageTest, WaitAndSpeedChangeStartTimes) {
  Message sprite;
  Style(&sprite, 16, 400, 50, 0);
  // Each letter moves the next start on by the speed in force. A starts at 0, B at 50 + 500 = 550,
  // C at 600, D at 610 and E at 620: D was still inside the fast element, so E follows it by 10.
  // The element's end brings back the speed of 50.
  sprite.LayoutTaggedText(u"A<wait time=\"500\"/>B<speed ms_per_char=\"10\">CD</speed>E");
  const auto items = Items(&sprite);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[1]->msecStart, 550u);
  EXPECT_EQ(items[2]->msecStart, 600u);
  EXPECT_EQ(items[3]->msecStart, 610u);
  EXPECT_EQ(items[4]->msecStart, 620u);
  EXPECT_EQ(sprite.GetViewActionStyle().msecPerChar, 50);
}

TEST_F(SpriteMessageTest, AlignmentElementsMoveTheirLine) {
  Message sprite;
  Style(&sprite, 16, 100);
  sprite.LayoutTaggedText(u"<right>AB</right><br/><center>AB</center>");
  const auto items = Items(&sprite);
  ASSERT_EQ(items.size(), 4u);
  // Two letters are 16 pixels wide and the right edge is at 99, so right alignment starts at 83
  // and centring at 83 / 2 = 41, rounded down.
  EXPECT_EQ(items[0]->xItem, 99 - 16);
  EXPECT_EQ(items[2]->xItem, (99 - 16) / 2);
  EXPECT_EQ(sprite.CountLineChanges(0), 1u);
}

TEST_F(SpriteMessageTest, DeepNestingIsBounded) {
  for (int depth : {10, 100}) {
    std::u16string markup;
    for (int i = 0; i < depth; ++i) markup += u"<b>";
    markup += u"A";
    for (int i = 0; i < depth; ++i) markup += u"</b>";
    Message sprite;
    Style(&sprite, 16);
    sprite.LayoutTaggedText(markup.c_str());
    // The limit itself is already too deep: a letter is laid out when its depth is below
    // kMaxMarkupDepth, and text nested further is dropped rather than followed by more recursion.
    EXPECT_EQ(sprite.GetMessageItemCount(), depth < Message::kMaxMarkupDepth ? 1u : 0u) << depth;
  }
}

TEST_F(SpriteMessageTest, FullRectangleStopsTheWalk) {
  Message sprite;
  Style(&sprite, 16, 32);
  Message::MessageStyle style = sprite.GetMessageStyle();
  // 32 x 16 pixels hold one line of four narrow letters, so the text runs out of room inside the
  // first run. The plain text must still be complete, including the IJ of an element that no
  // longer fits.
  style.textStyle.context.rectWritable = MGLImageBounds(0, 0, 31, 15);
  sprite.SetMessageStyle(style);
  sprite.ResetMessage();
  // A null node counts as nothing to lay out and reports success.
  EXPECT_EQ(sprite.LayoutNode(nullptr), 0);
  sprite.LayoutTaggedText(u"ABCDEFGH<b>IJ</b>");
  EXPECT_LT(sprite.GetMessageItemCount(), 8u);
  MSystem::SString plain = sprite.GetPlainText();
  EXPECT_TRUE(plain == u"ABCDEFGHIJ");
}

TEST_F(SpriteMessageTest, MalformedMarkupLaysOutWhatParsed) {
  Message sprite;
  Style(&sprite, 16);
  // The size is no number and the closing tag is cut off. AB stands before both faults in the
  // markup and must survive; what becomes of C is left open.
  sprite.LayoutTaggedText(u"AB<font size=\"x%\">C</fo");
  EXPECT_GE(sprite.GetMessageItemCount(), 2u);
}

TEST_F(SpriteMessageTest, BottomAlignmentMovesItemsAndLinkRectangles) {
  Message sprite;
  Style(&sprite, 16);
  Message::MessageStyle style = sprite.GetMessageStyle();
  style.textStyle.boxAlign = MGLSpriteText::TextParameter::alignBoxBottom;
  sprite.SetMessageStyle(style);
  sprite.ResetMessage();
  sprite.LayoutTaggedText(u"<a href=\"x\">AB</a>");
  ASSERT_EQ(sprite.GetMessageItemCount(), 1u);
  MGLImageBounds b;
  ASSERT_TRUE(sprite.GetCircumscribedRect(&b));
  // The one line of 16 pixels moves to the bottom of the 400, to y from 384 to 399. Hit rectangles
  // must move with it: y = 4 no longer finds the link and y = 392 does.
  EXPECT_EQ(b.bottom, 399);
  EXPECT_EQ(sprite.FindLinkAt(4, 4), nullptr);
  EXPECT_NE(sprite.FindLinkAt(4, 392), nullptr);
}

TEST_F(SpriteMessageTest, LongRubyStaysOverItsBase) {
  Message sprite;
  Style(&sprite, 24);
  MGLFontStyle ruby = sprite.GetRubyFontStyle();
  ruby.nSize = 8;
  ruby.strFace = u"Fixed";
  sprite.SetRubyFontStyle(ruby);
  // Twelve narrow ruby letters of 4 pixels make 48, twice the width of the 24-pixel base. One base
  // item and twelve ruby items share the same yItem, which a reading that wrapped to another line
  // would not.
  sprite.LayoutTaggedText(u"<ruby reading=\"abcdefghijkl\">\u6f22</ruby>");
  const auto items = Items(&sprite);
  ASSERT_EQ(items.size(), 13u);
  for (size_t k = 1; k < items.size(); ++k) EXPECT_EQ(items[k]->yItem, items[0]->yItem);
}

// ---- Stream ----

TEST_F(SpriteMessageTest, SaveLoadSaveIsByteIdentical) {
  Message sprite;
  Style(&sprite, 16, 400, 50, 200);
  sprite.LayoutTaggedText(u"AB<font size=\"20\">C</font><a href=\"https://x\">D</a>");
  // Stops the clock in mid-animation so that the record has to carry a display time other than 0
  // or the end.
  sprite.UpdateFrame(120);
  MemoryFile out;
  ASSERT_EQ(MGLObject::WriteObject(&sprite, &out), 0);
  MemoryFile in(out.Contents());
  std::unique_ptr<MGLObject> object(MGLObject::ReadObject(&in));
  auto* back = zsl_cast<Message>(object.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetDisplayTime(), 120u);
  EXPECT_EQ(back->GetEndTime(), sprite.GetEndTime());
  // The pen position has to come back too, since text added after loading continues from it.
  EXPECT_EQ(back->GetLetteringContext().ptCursor, sprite.GetLetteringContext().ptCursor);
  EXPECT_EQ(back->GetMessageItemCount(), sprite.GetMessageItemCount());
  MemoryFile again;
  ASSERT_EQ(MGLObject::WriteObject(back, &again), 0);
  EXPECT_EQ(out.Contents(), again.Contents());

  // Every cut of the record fails cleanly.
  const std::vector<uint8_t> bytes = out.Contents();
  // Steps of 7 keep the number of reads down and, as 7 is odd, still cut four-byte fields at each
  // of their offsets. No result is expected of a short record; the read just has to return, and
  // the pointer frees whatever it gives.
  for (size_t cut = 0; cut < bytes.size(); cut += 7) {
    MemoryFile shortIn(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    std::unique_ptr<MGLObject> none(MGLObject::ReadObject(&shortIn));
    (void)none;
  }
}

TEST_F(SpriteMessageTest, DuplicateSharesImagesWithLinksReset) {
  Message sprite;
  Style(&sprite, 16);
  sprite.LayoutTaggedText(u"A<a href=\"x\">B</a>");
  // x = 10 is on B, so the original's link is in state 1 when it is copied. The mouse state
  // belongs to the original, and the copy's link must begin at 0.
  sprite.OnMouseMove(10, 4, 0);
  std::unique_ptr<MGLObject> object(sprite.Duplicate());
  auto* copy = zsl_cast<Message>(object.get());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetMessageItemCount(), 2u);
  EXPECT_EQ(copy->GetMessageItem(1)->pLink->nLinkState, 0);
  EXPECT_EQ(copy->GetCharacterAtlas(), nullptr);
  MSystem::SString a, b;
  sprite.GetText(&a);
  copy->GetText(&b);
  EXPECT_TRUE(a == b);
}

TEST_F(SpriteMessageTest, ReadMessageStyleFillsRubyLinksAndAction) {
  MSystem::SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(u"<style><font face=\"Fixed\" size=\"16\"/>"
                          u"<link><focus><text color=\"0x00FF00\"/></focus></link>"
                          u"<action speed=\"30\" fade=\"100\" move_y=\"4.5\"/></style>",
                          nullptr),
            0);
  // The parsed document is a container around the root, so the style element has to be fetched
  // from it before it can be read.
  MSystem::SXMLDocument* element = doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"style");
  ASSERT_NE(element, nullptr);
  Message::MessageStyle style;
  Message::ViewActionStyle action;
  MSystem::SString face, rubyFace;
  ASSERT_EQ(Message::ReadMessageStyle(&style, &action, &face, &rubyFace, element), 0);
  EXPECT_EQ(style.fontRuby.nSize, 6);  // 2 x 16 / 5
  // Link decorations are indexed by link state. State 0 is not in the markup and keeps its default
  // of opaque blue; state 1 takes the focus colour, with full alpha added to the six given digits.
  EXPECT_EQ(style.decoLink[0].rgbaBody, 0xFF0000FFu);
  EXPECT_EQ(style.decoLink[1].rgbaBody, 0xFF00FF00u);
  EXPECT_EQ(action.msecPerChar, 30);
  EXPECT_EQ(action.msecFade, 100);
  EXPECT_FLOAT_EQ(action.vMove.y, 4.5f);
  EXPECT_FLOAT_EQ(action.vZoom.x,
                  0.0f);  // an action without zoom grows from nothing
}

// An item's image place is its offset plus the image's, less a link
// state's origin, each as a record holds it: the place saturates at the
// int edges instead of overflowing (a fuzzed record overflowed here).
TEST(SpriteMessageItem, ImagePlacesSaturateAtTheIntEdges) {
  struct Case {
    int32_t item, image, origin;  // the same on both axes
    bool link;
    int32_t place;
  };
  // The sum must be made in a wider type and clamped once at the end. The last row shows why:
  // INT32_MAX + INT32_MAX - INT32_MAX is exactly INT32_MAX, but clamping after the addition would
  // leave 0.
  const Case cases[] = {
      {10, 5, 0, false, 15},
      {10, 5, 3, true, 12},
      {INT32_MIN, -43, 0, false, INT32_MIN},
      {INT32_MAX, 1, 0, false, INT32_MAX},
      {INT32_MIN, 0, INT32_MAX, true, INT32_MIN},
      {INT32_MAX, INT32_MAX, INT32_MIN, true, INT32_MAX},
      {INT32_MAX, INT32_MAX, INT32_MAX, true, INT32_MAX},
  };
  for (const Case& c : cases) {
    Message::MessageItem item;
    item.xItem = item.yItem = c.item;
    item.xImage = item.yImage = c.image;
    if (c.link) {
      item.pLink = std::make_unique<Message::LinkItem>();
      // The state selects which origin is subtracted, so state 1 goes with ptOrigin[1]: 10 + 5 - 3
      // = 12.
      item.pLink->nLinkState = 1;
      item.pLink->ptOrigin[1] = MGLPoint(c.origin, c.origin);
    }
    MGLPoint at;
    // The item has no image, so the result is null, but the place is still worked out and stored.
    EXPECT_EQ(item.CurrentImage(&at), nullptr);
    EXPECT_EQ(at.x, c.place) << (&c - cases);
    EXPECT_EQ(at.y, c.place) << (&c - cases);
  }
}

// The style's body and link decorations keep copies of their gradation
// colours; a duplicate and its working decoration point at its own.
TEST_F(SpriteMessageTest, StyleDecorationsKeepTheirOwnGradationColours) {
  Message sprite;
  {
    // The colours live just in this block. Everything read from the style afterwards must come
    // from the sprite's copies, since the caller's array is gone by then.
    std::vector<uint32_t> colours = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    Message::MessageStyle style;
    style.textStyle.font.strFace = u"Fixed";
    style.textStyle.decoration.pGradation = colours.data();
    style.textStyle.decoration.nGradationCount = 3;
    // This gradation starts at the second colour, so its copy must hold green and red, and index 0
    // of the kept one is green.
    style.decoLink[2].pGradation = colours.data() + 1;
    style.decoLink[2].nGradationCount = 2;
    sprite.SetMessageStyle(style);
  }
  const Message::MessageStyle& kept = sprite.GetMessageStyle();
  ASSERT_NE(kept.textStyle.decoration.pGradation, nullptr);
  EXPECT_EQ(kept.textStyle.decoration.pGradation[2], 0xFFFF0000u);
  ASSERT_NE(kept.decoLink[2].pGradation, nullptr);
  EXPECT_EQ(kept.decoLink[2].pGradation[0], 0xFF00FF00u);
  EXPECT_EQ(kept.decoLink[0].pGradation, nullptr);
  EXPECT_EQ(sprite.GetWorkingDecoration().pGradation, kept.textStyle.decoration.pGradation);
  std::unique_ptr<MGLObject> copy(sprite.Duplicate());
  auto* other = static_cast<Message*>(copy.get());
  // The duplicate needs arrays of its own: with shared pointers, destroying one sprite would leave
  // the other reading freed colours. Its working decoration must point into its own style for the
  // same reason.
  EXPECT_NE(other->GetMessageStyle().textStyle.decoration.pGradation, kept.textStyle.decoration.pGradation);
  EXPECT_EQ(other->GetMessageStyle().textStyle.decoration.pGradation[1], 0xFF00FF00u);
  EXPECT_EQ(other->GetWorkingDecoration().pGradation, other->GetMessageStyle().textStyle.decoration.pGradation);
  EXPECT_EQ(other->GetMessageStyle().decoLink[2].pGradation[1], 0xFFFF0000u);
}

}  // namespace
}  // namespace MirelGL
