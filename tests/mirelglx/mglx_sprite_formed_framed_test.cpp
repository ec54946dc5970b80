// The form-framed sprite: frame geometry, client areas, the caption.
#include "common/mirelglx/sprite/mglx_sprite_formed_framed.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/mirelglx/sprite/mgl_basic_form_containers.h"
#include "support/fixed_test_font.h"
#include "system/s_xml_document.h"

namespace MirelGL {
namespace mglx_sprite_formed_framed_test {

using Framed = MGLSpriteFormFramed;

// The font tables are shared by the whole process, so the fixture empties them before and after a
// test and installs one test font. A font left behind could otherwise change caption rendering in
// the next test.
class SpriteFormFramedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MGLFont::ReleaseFontTables();
    MGLFont::RegisterBitmapFont(u"Fixed", new test_support::FixedTestFont);
    // A lookup of the Default face ends at the test font too, so text without an explicit face
    // still finds a registered font.
    MGLFont::SetFontRemap(u"Default", u"Fixed");
  }
  void TearDown() override { MGLFont::ReleaseFontTables(); }

  static Framed::FrameStyle Style() {
    Framed::FrameStyle style;
    style.textStyle.textStyle.font.strFace = u"Fixed";
    style.textStyle.textStyle.font.nSize = 16;
    style.textStyle.fontRuby.nSize = 0;
    // The rectangle holds four margins, not a size: left 8, top 24, right 8, bottom 8. A client of
    // 300 x 200 therefore needs a frame of 300 + 8 + 8 = 316 by 200 + 24 + 8 = 232.
    style.rectInnerMargin = MGLImageRect(8, 24, 8, 8);
    style.captionLeft = 4;
    style.captionTop = 2;
    return style;
  }
};

TEST_F(SpriteFormFramedTest, FrameAndClientGeometry) {
  Framed sprite;
  // Without a frame there is nothing to resize: the call answers 1 and both client getters give
  // null.
  EXPECT_EQ(sprite.SetClientSize(MGLSize(10, 10)), 1);
  EXPECT_EQ(sprite.GetClientForm(), nullptr);
  EXPECT_EQ(sprite.GetClientSprite(), nullptr);
  sprite.SetFrameStyleParameter(Style());
  EXPECT_EQ(sprite.GetFrameStyle().textStyle.fontRuby.nSize, 6);  // two fifths of 16
  ASSERT_EQ(sprite.CreateFrame(u"", MGLSize(300, 200), false), 0);
  ASSERT_NE(sprite.GetForm(), nullptr);
  EXPECT_EQ(sprite.GetForm()->GetRect().w, 316);
  EXPECT_EQ(sprite.GetForm()->GetRect().h, 232);
  ASSERT_NE(sprite.GetFrameItem(), nullptr);
  EXPECT_EQ(sprite.GetFrameItem()->GetSize().w, 316);
  EXPECT_EQ(sprite.GetFrameItem()->GetImageSet(), nullptr);  // no image set: the rest still works
  MGLBasicForm* client = sprite.GetClientForm();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(sprite.GetClientForm(), client);
  EXPECT_FLOAT_EQ(client->GetParentItem()->GetPosition().x, 8.0f);
  EXPECT_FLOAT_EQ(client->GetParentItem()->GetPosition().y, 24.0f);
  MGLSpriteFormed* clientSprite = sprite.GetClientSprite();
  ASSERT_NE(clientSprite, nullptr);
  EXPECT_EQ(sprite.GetClientSprite(), clientSprite);
  // Item 0 is the client item, recognised by the top margin of 24; the frame item comes later in
  // the form.
  EXPECT_EQ(sprite.GetForm()->GetItemAt(0)->GetPosition().y, 24.0f);  // the client items stand in front

  EXPECT_EQ(sprite.SetClientSize(MGLSize(300, 200)), 0);
  // Form and frame item are resized along with the client: 100 + 16 = 116 wide, 50 + 32 = 82 high.
  EXPECT_EQ(sprite.SetClientSize(MGLSize(100, 50)), 0);
  EXPECT_EQ(sprite.GetForm()->GetRect().w, 116);
  EXPECT_EQ(sprite.GetFrameItem()->GetSize().h, 82);

  sprite.DestroyFrame();
  EXPECT_EQ(sprite.GetForm(), nullptr);
  EXPECT_EQ(sprite.GetClientForm(), nullptr);
}

TEST_F(SpriteFormFramedTest, CaptionRendersOncePerTextAndIsDrawnLast) {
  Framed sprite;
  sprite.SetFrameStyleParameter(Style());
  sprite.CreateFrame(u"", MGLSize(100, 50), false);
  EXPECT_EQ(sprite.GetCaptionImage(), nullptr);
  sprite.SetCaption(u"Title");
  // Setting the same text again must not render a second time, so the count below stays at 1.
  sprite.SetCaption(u"Title");
  EXPECT_EQ(sprite.GetCaptionRenderCount(), 1u);
  ASSERT_NE(sprite.GetCaptionImage(), nullptr);
  EXPECT_EQ(sprite.GetCaptionPosition(), MGLPoint(4, 2));
  sprite.OnBeginPaint();
  const MGLDrawImageParamList* list = sprite.GetDrawList();
  ASSERT_GE(list->GetCount(), 1u);
  // Images later in the list are painted over earlier ones, so the caption has to be the last
  // entry to stay visible above the frame.
  EXPECT_EQ(list->Images()[list->GetCount() - 1], sprite.GetCaptionImage());
  sprite.SetCaption(u"");
  EXPECT_EQ(sprite.GetCaptionImage(), nullptr);
}

TEST_F(SpriteFormFramedTest, DuplicateHasFrameButNoClient) {
  Framed sprite;
  sprite.SetFrameStyleParameter(Style());
  sprite.CreateFrame(u"A", MGLSize(40, 30), false);
  // The client form exists in the source before copying; otherwise the item count of 1 in the copy
  // would prove nothing about leaving the client out.
  ASSERT_NE(sprite.GetClientForm(), nullptr);
  std::unique_ptr<MGLObject> object(sprite.Duplicate());
  auto* copy = zsl_cast<Framed>(object.get());
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->GetForm(), nullptr);
  EXPECT_EQ(copy->GetForm()->GetItemCount(), 1u);  // the frame only
  EXPECT_TRUE(copy->GetCaption() == u"A");
  EXPECT_EQ(copy->GetClientSize().w, 40);
}

TEST_F(SpriteFormFramedTest, OversizedBufferedClientGetsNoBuffer) {
  Framed sprite;
  sprite.SetFrameStyleParameter(Style());
  // Buffering is asked for, but a width of 100000 is more than a buffer accepts. The client is
  // still created and works unbuffered.
  sprite.CreateFrame(u"", MGLSize(100000, 20), true);
  ASSERT_NE(sprite.GetClientForm(), nullptr);
  auto* sub = zsl_cast<MGLBasicForm::SubForm>(sprite.GetClientForm()->GetParentItem());
  ASSERT_NE(sub, nullptr);
  EXPECT_FALSE(sub->IsBuffered());
  MGLSpriteFormed* client = sprite.GetClientSprite();
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(client->IsBuffered());
}

TEST_F(SpriteFormFramedTest, ReadFrameStyleTakesElevenMargins) {
  MSystem::SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(u"<s inner_margin_left=\"1\" inner_margin_top=\"2\" inner_margin_right=\"3\""
                          u" inner_margin_bottom=\"4\" back_margin_left=\"5\" back_margin_top=\"6\""
                          u" back_margin_right=\"7\" back_margin_bottom=\"8\" caption_left=\"9\" caption_top=\"10\""
                          u" caption_right=\"11\"><font face=\"Fixed\" size=\"16\"/></s>",
                          nullptr),
            0);
  Framed::FrameStyle style;
  MSystem::SString face, ruby;
  ASSERT_EQ(
      Framed::ReadFrameStyle(nullptr, &style, &face, &ruby, doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"s")),
      0);
  EXPECT_EQ(style.rectInnerMargin.h, 4);
  EXPECT_EQ(style.rectBackMargin.x, 5);
  EXPECT_EQ(style.captionRight, 11);
  EXPECT_EQ(style.pImageSet, nullptr);
  // The font tag gives no ruby size, so it is derived from the text size: 16 * 2 / 5 = 6.4, cut to
  // 6.
  EXPECT_EQ(style.textStyle.fontRuby.nSize, 6);
}

}  // namespace
}  // namespace MirelGL
