// The style readers: each record's defaults when elements and attributes
// are missing, the fallbacks of the button states, the required elements
// with their reports, and the images they resolve.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "legacy/widget/e_form_resource_manager.h"
#include "legacy/widget/zgl_widget_messages.h"
#include "tests/legacy/widget_test_support.h"

namespace e_form_style_readers_test {

// Feeds small style elements to the readers of the form resource manager and checks the records
// they fill. The fixture enters three images whose sizes all differ, so a width or height in a
// record tells which image was taken. Style parses a text into the fixture's tree and returns its
// element, which a reader then turns into a record. Readers return 0 for success and 1 for
// failure, and the manager's recorded reports show which failures are also announced. Many cases
// set a missing element against an empty one, because the two give different defaults.
class RecordingManager : public EFormResourceManager {
 public:
  void ReportError(const char* message) override { reports.push_back(message); }
  std::vector<std::string> reports;
};

class StyleReaderTest : public WidgetTest {
 protected:
  // A new manager for each test, so declared styles and reports do not carry over from one test to
  // the next.
  void SetUp() override {
    WidgetTest::SetUp();
    m = new RecordingManager;
    // Images: a 10 x 20, b 30 x 5, c 4 x 4.
    const struct {
      const char16_t* id;
      int32_t w, h;
    } images[] = {{u"a", 10, 20}, {u"b", 30, 5}, {u"c", 4, 4}};
    for (const auto& i : images) {
      auto* anim = new ZGLAnimation;
      anim->CreateImage(kArgb, i.w, i.h, 32, 0);
      m->AddResource(i.id, anim);
    }
  }
  void TearDown() override {
    delete m;
    root.DeleteAllChildren();
    WidgetTest::TearDown();
  }
  // The style element of a text.
  const EDescription* Style(const char* xml) {
    // Drops the previous text's tree, so a pointer from an earlier Style call must not be used
    // after this one.
    root.DeleteAllChildren();
    EXPECT_EQ(ParseDescription(root, xml), ZSL_SUCCESS);
    // Child 0 is the text's top element; the readers do not look at its tag here, which is why
    // "s", "b" or "p" will do.
    return root.GetChildAt(0);
  }
  RecordingManager* m = nullptr;
  EDescription root;
};

TEST_F(StyleReaderTest, TextStyleDefaults) {
  struct Case {
    const char* xml;
    // Each case carries its own checks, run on the record after the reader has filled it.
    std::function<void(const ZGL_TEXT_STYLE&)> check;
  } cases[] = {
      {"<s/>",
       [](const ZGL_TEXT_STYLE& s) {
         EXPECT_EQ(s.align, 0);
         EXPECT_EQ(s.lineHeight, 16);
         // The corners are inclusive: 0 to 639 and 0 to 479 stand for an area of 640 x 480.
         EXPECT_TRUE(SameRect(s.layout, ZGL_RECT(0, 0, 639, 479)));
         EXPECT_EQ(s.font.lfHeight, 16);
         EXPECT_EQ(s.font.lfCharSet, 1);
         // Without a font element the face name stays empty, while an empty font element, in the
         // next case, brings in a named face.
         EXPECT_EQ(s.font.lfFaceName[0], 0);
         EXPECT_EQ(s.shadowTransparency, 256);
         EXPECT_EQ(s.shadowX, 0);
         EXPECT_EQ(s.flags, 0);
         EXPECT_EQ(s.borderTransparency, 256);
         EXPECT_EQ(s.text, nullptr);
       }},
      {"<s><arrange left=\"5\" top=\"6\" width=\"10\"/><font/><shadow/><border/></s>",
       [](const ZGL_TEXT_STYLE& s) {
         // An arrange element without align gives 0, just like no arrange at all. An align that is
         // present but empty, or spelt "Left" with a capital, gives 4 in the cases below.
         EXPECT_EQ(s.align, 0);
         // Right is 5 + 10 - 1 = 14. No height is given, so 480 is used and bottom is 6 + 480 - 1
         // = 485.
         EXPECT_TRUE(SameRect(s.layout, ZGL_RECT(5, 6, 14, 485)));
         EXPECT_STREQ(s.font.lfFaceName, "ＭＳ Ｐゴシック");
         EXPECT_EQ(s.font.lfWeight, 0);
         // The mere presence of a shadow element moves the offset from 0 to 1 on both axes.
         EXPECT_EQ(s.shadowX, 1);
         EXPECT_EQ(s.shadowY, 1);
         EXPECT_EQ(s.shadowTransparency, 256);
         // An empty border element is enough to set its flag; the shadow element beside it sets
         // none.
         EXPECT_EQ(s.flags, ZGL_TEXT_BORDER);
         EXPECT_EQ(s.borderTransparency, 256);
       }},
      {"<s><arrange align=\"\"/></s>", [](const ZGL_TEXT_STYLE& s) { EXPECT_EQ(s.align, 4); }},
      {"<s><arrange align=\"accordance\"/></s>", [](const ZGL_TEXT_STYLE& s) { EXPECT_EQ(s.align, 4); }},
      {"<s><arrange align=\"Left\"/></s>", [](const ZGL_TEXT_STYLE& s) { EXPECT_EQ(s.align, 4); }},
      {"<s><arrange align=\"center\" pitch=\"12\" line_height=\"20\"/></s>",
       [](const ZGL_TEXT_STYLE& s) {
         EXPECT_EQ(s.align, 3);
         EXPECT_EQ(s.pitch, 12);
         EXPECT_EQ(s.lineHeight, 20);
       }},
      {"<s><font size=\"-9\" bold=\"true\" italic=\"true\" face=\"NoSuchFaceA;NoSuchFaceB\"/>"
       "<text color=\"10H\" transparency=\"3\"/></s>",
       [](const ZGL_TEXT_STYLE& s) {
         // A negative size is passed on with its sign.
         EXPECT_EQ(s.font.lfHeight, -9);
         EXPECT_EQ(s.font.lfWeight, 700);
         EXPECT_EQ(s.font.lfItalic, 1);
         // Neither face in the list exists, and the last name is the one kept.
         EXPECT_STREQ(s.font.lfFaceName, "NoSuchFaceB");
         // The colour is written 10H, which is hexadecimal.
         EXPECT_EQ(s.textColour, 16);
         EXPECT_EQ(s.textTransparency, 3);
       }},
      {"<s><font face=\"abcdefghijabcdefghijabcdefghijabcdefghij\"/></s>",
       [](const ZGL_TEXT_STYLE& s) { EXPECT_EQ(std::strlen(s.font.lfFaceName), 31u); }},
  };
  // The last case has a face name of 40 characters, which is cut to 31 so that the terminating
  // zero still fits the field.
  for (const Case& c : cases) {
    ZGL_TEXT_STYLE s;
    // Filled with a non-zero pattern so that a field the reader forgets to write shows up as a
    // wrong value instead of a lucky zero.
    std::memset(&s, 0xCC, sizeof s);
    EXPECT_EQ(m->ReadTextStyle(&s, Style(c.xml)), 0);
    c.check(s);
  }
}

TEST_F(StyleReaderTest, ButtonStatesFallBackAndSizeGrows) {
  ZGL_BUTTON_STYLE s;
  // Room supplied by the caller for images that are cut out by a rectangle. It has to live as long
  // as the style that is read with it.
  ZGL_IMAGE_INFO views[ZGL_BUTTON_VIEWS];
  ASSERT_EQ(m->ReadButtonStyle(&s, Style("<b><normal image=\"a\"/></b>"), views), 0);
  EXPECT_EQ(s.type, ZGL_BUTTON_IMAGE);
  // Only "normal" is given, so all states show image "a", and each one has the default text style
  // with a line height of 16.
  for (int i = 0; i < ZGL_BUTTON_STATE_COUNT; ++i) {
    ASSERT_NE(s.images[i], nullptr) << i;
    EXPECT_EQ(s.images[i]->width, 10);
    EXPECT_EQ(s.texts[i].lineHeight, 16);
  }
  EXPECT_EQ(s.width, 10);
  EXPECT_EQ(s.height, 20);
  // With pushed and normal: pushed_focus, push_disabled and active_pushed
  // take pushed; a mask with "rect" widens the size.
  ASSERT_EQ(m->ReadButtonStyle(&s,
                               Style("<b><arrange type=\"toggle\"/><normal image=\"a\"/><pushed image=\"b\"/>"
                                     "<mask image=\"c:RECT(0,0,2,30)\" rect=\"true\"/></b>"),
                               views),
            0);
  // The description's word for this type is "toggle".
  EXPECT_EQ(s.type, ZGL_BUTTON_RADIO);
  // By state index: 2, 3, 5 and 6 show "b", which is the pushed state and the three that borrow
  // from it; the others show "a".
  const int widths[ZGL_BUTTON_STATE_COUNT] = {10, 10, 30, 30, 10, 30, 30};
  for (int i = 0; i < ZGL_BUTTON_STATE_COUNT; ++i) EXPECT_EQ(s.images[i]->width, widths[i]) << i;
  ASSERT_NE(s.mask, nullptr);
  EXPECT_EQ(s.mask->width, 2);
  // The rectangle asks for 30 rows, but image "c" has only 4, so the mask is cut to 2 x 4.
  EXPECT_EQ(s.mask->height, 4);
  EXPECT_EQ(s.flags, ZGL_BUTTON_RECT_HIT);
  // Width and height are each the largest over the images, taken separately: 30 comes from "b" and
  // 20 from "a".
  EXPECT_EQ(s.width, 30);
  EXPECT_EQ(s.height, 20);
  // Types; a state whose image does not resolve keeps a zero text style.
  struct Case {
    const char* xml;
    int32_t type;
  } types[] = {{"<b><arrange/></b>", ZGL_BUTTON_PUSH},
               {"<b><arrange type=\"check\"/></b>", ZGL_BUTTON_CHECK},
               {"<b><arrange type=\"button\"/><normal image=\"none\"/></b>", ZGL_BUTTON_PUSH}};
  // The record still holds the previous style, so the null image and the zero line height show
  // that the reader clears old values. An absent state and one whose image is unknown end up the
  // same.
  for (const Case& c : types) {
    ASSERT_EQ(m->ReadButtonStyle(&s, Style(c.xml), views), 0);
    EXPECT_EQ(s.type, c.type);
    EXPECT_EQ(s.images[0], nullptr);
    EXPECT_EQ(s.texts[0].lineHeight, 0);
  }
}

TEST_F(StyleReaderTest, ProgressBarAndFrameNeedTheirElements) {
  ZGL_PROGRESS_BAR_STYLE p;
  ZGL_IMAGE_INFO views[ZGL_SCROLL_VIEWS];
  // The three frame images have different sizes, so the sums below tell the direction in which
  // they were laid out.
  const char* parts = "<frame left=\"a\" right=\"c\" way=\"b\"/><bar left=\"c\" right=\"c\" way=\"c\"/>";
  ASSERT_EQ(m->ReadProgressBarStyle(&p, Style((std::string("<p><arrange bar_x=\"3\"/>") + parts + "</p>").c_str()),
                                    views),
            0);
  // An arrange element without a type makes the bar horizontal; without any arrange element, in
  // the next call, it is vertical.
  EXPECT_EQ(p.horizontal, 1);
  EXPECT_EQ(p.barX, 3);
  // Horizontal: the frame's widths add up, 10 + 30 + 4 = 44, and the height is the tallest part,
  // 20.
  EXPECT_EQ(p.width, 44);
  EXPECT_EQ(p.height, 20);
  ASSERT_EQ(m->ReadProgressBarStyle(&p, Style((std::string("<p>") + parts + "</p>").c_str()), views), 0);
  EXPECT_EQ(p.horizontal, 0);
  EXPECT_EQ(p.width, 30);
  // Vertical: the heights add up, 20 + 5 + 4 = 29, and the width is the widest part, 30.
  EXPECT_EQ(p.height, 29);
  ASSERT_EQ(m->ReadProgressBarStyle(
                &p, Style((std::string("<p><arrange type=\"vert\"/>") + parts + "</p>").c_str()), views),
            0);
  EXPECT_EQ(p.horizontal, 0);
  struct Case {
    const char* xml;
    // A missing element is reported, but a frame image that does not resolve fails the style
    // without a word.
    const char* report;  // null: none
  } failures[] = {
      {"<p><bar/></p>", zgl_widget_messages::kProgressFrameMissing},
      {"<p><frame left=\"a\" right=\"c\" way=\"b\"/></p>", zgl_widget_messages::kProgressBarMissing},
      {"<p><frame left=\"a\" right=\"nothing\" way=\"b\"/><bar/></p>", nullptr},
  };
  for (const Case& c : failures) {
    // Cleared for each case, because the whole list is compared.
    m->reports.clear();
    EXPECT_EQ(m->ReadProgressBarStyle(&p, Style(c.xml), views), 1);
    EXPECT_EQ(m->reports, c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{});
  }
  ZGL_FRAME_STYLE f;
  m->reports.clear();
  EXPECT_EQ(m->ReadFrameStyle(&f, Style("<f/>"), views), 1);
  EXPECT_EQ(m->reports, std::vector<std::string>{zgl_widget_messages::kFrameImageMissing});
  // One image is enough for a frame style, and the parts that are not named stay null. Index 0 is
  // upper_left and index 4 is pane.
  ASSERT_EQ(m->ReadFrameStyle(&f, Style("<f><image upper_left=\"a\" pane=\"b:RECT(1,1,2,2)\"/></f>"), views), 0);
  EXPECT_NE(f.parts[0], nullptr);
  EXPECT_EQ(f.parts[1], nullptr);
  ASSERT_NE(f.parts[4], nullptr);
  EXPECT_EQ(f.parts[4]->width, 2);
}

TEST_F(StyleReaderTest, ScrollBarButtonsStatesAndReports) {
  ZGL_SCROLL_BAR_STYLE s;
  ZGL_IMAGE_INFO views[ZGL_SCROLL_VIEWS];
  // All four states must be present, as the first failure case below shows.
  const std::string states =
      "<normal bar=\"c\" column=\"b\"/><focus bar=\"c\"/><tracking bar=\"c\"/><disabled bar=\"c\"/>";
  ASSERT_EQ(m->ReadScrollBarStyle(&s, Style(("<s>" + states + "</s>").c_str()), views), 0);
  EXPECT_EQ(s.horizontal, 0);
  EXPECT_EQ(s.up.type, 0);  // no up_button element
  // The largest of the parts: "b", the column, is 30 x 5 and outweighs the 4 x 4 bar.
  EXPECT_EQ(s.width, 30);
  EXPECT_EQ(s.height, 5);
  EXPECT_EQ(s.progress[0], nullptr);
  ASSERT_EQ(m->ReadScrollBarStyle(&s,
                                  Style(("<s><arrange type=\"horz\" bar_offset=\"7\"/><track left=\"2\"/>"
                                         "<up_button/><down_button><normal image=\"a\"/></down_button>" +
                                         states + "</s>")
                                            .c_str()),
                                  views),
            0);
  EXPECT_EQ(s.horizontal, 1);
  // For a horizontal bar, bar_offset is the distance across the track and goes to Y; the offset
  // along the track follows from the up button.
  EXPECT_EQ(s.barOffsetY, 7);
  EXPECT_EQ(s.barOffsetX, 0);  // the up button's width
  EXPECT_EQ(s.trackLeft, 2);
  // An up_button element without images gives a type of its own, different from the 0 left when
  // the element is absent.
  EXPECT_EQ(s.up.type, ZGL_BUTTON_NONE);
  EXPECT_EQ(s.down.width, 10);
  // The down button shows "a", 20 high, which is now the tallest part.
  EXPECT_EQ(s.height, 20);
  // A declared button style by id.
  EDescription declared;
  ASSERT_EQ(ParseDescription(declared, "<button id=\"up\"><normal image=\"b\"/></button>"), ZSL_SUCCESS);
  // The style must be declared before the scroll bar is read, since up_button finds it by its id.
  m->DeclareStyle(declared.GetChildAt(0));
  ASSERT_EQ(m->ReadScrollBarStyle(&s, Style(("<s><up_button style=\"up\"/>" + states + "</s>").c_str()), views), 0);
  EXPECT_EQ(s.up.width, 30);
  // The bar is vertical again, so the offset along the track is the height of the up button, 5 for
  // image "b".
  EXPECT_EQ(s.barOffsetY, 5);
  struct Case {
    const char* xml;
    const char* report;
  } failures[] = {
      {"<s><normal bar=\"c\"/><focus bar=\"c\"/><disabled bar=\"c\"/></s>",
       "scroll_bar スタイル : tracking タグが見つかりません。"},
      {"<s><normal bar=\"zz\"/></s>", "scroll_bar スタイル : zz つまみ画像の指定が不正です。"},
  };
  for (const Case& c : failures) {
    // The second case lacks the other states as well, yet gives one report: reading ends at the
    // first fault.
    m->reports.clear();
    EXPECT_EQ(m->ReadScrollBarStyle(&s, Style(c.xml), views), 1);
    EXPECT_EQ(m->reports, std::vector<std::string>{c.report});
  }
}

TEST_F(StyleReaderTest, EditListViewAndComboListDefaults) {
  ZGL_EDIT_STYLE e;
  ZGL_IMAGE_INFO views[ZGL_SCROLL_VIEWS];
  m->reports.clear();
  EXPECT_EQ(m->ReadEditStyle(&e, Style("<e/>"), views), 1);
  EXPECT_EQ(m->reports, std::vector<std::string>{zgl_widget_messages::kEditFrameMissing});
  // text_way_image is missing. The reader still returns 0, but the size stays 1 x 1 and the other
  // fields checked here stay at zero.
  ASSERT_EQ(m->ReadEditStyle(&e, Style("<e><frame left_image=\"a\" right_image=\"b\"/></e>"), views), 0);
  EXPECT_EQ(e.width, 1);
  EXPECT_EQ(e.height, 1);
  EXPECT_EQ(e.editBottom, 0);
  EXPECT_EQ(e.caretInterval, 0);
  EXPECT_EQ(e.font.lfHeight, 0);
  EXPECT_FALSE(e.separateImeFont);
  ASSERT_EQ(m->ReadEditStyle(&e,
                             Style("<e><arrange type=\"multiline\"/><frame left_image=\"a\" right_image=\"b\" "
                                   "text_way_image=\"c\"/><caret/><font size=\"12\"/><ime_font bold=\"true\"/>"
                                   "<edit top=\"2\" sel_color=\"9\"/></e>"),
                             views),
            0);
  EXPECT_EQ(e.multiline, 1);
  // Left, right and middle image side by side: 10 + 30 + 4. The height is that of the tallest, 20.
  EXPECT_EQ(e.width, 44);
  EXPECT_EQ(e.height, 20);
  EXPECT_EQ(e.editTop, 2);
  // The bottom is inclusive and was not given, so it is the last row, 20 - 1. The top of 2 does
  // not shift it.
  EXPECT_EQ(e.editBottom, 19);
  // The empty caret element brings in this interval; in the record read before, without the
  // element, it was 0.
  EXPECT_EQ(e.caretInterval, 500);
  EXPECT_EQ(e.caretColour, 500);
  EXPECT_EQ(e.font.lfHeight, 12);
  EXPECT_STREQ(e.font.lfFaceName, "ＭＳ Ｐゴシック");
  // Set by the presence of an ime_font element. That font has its own defaults: its height is 16
  // and not the 12 of the font element.
  EXPECT_TRUE(e.separateImeFont);
  EXPECT_EQ(e.imeFont.lfWeight, 700);
  EXPECT_EQ(e.imeFont.lfHeight, 16);
  EXPECT_EQ(e.selectedTextColour, 9);

  ZGL_LIST_VIEW_STYLE l;
  // The normal element is required; focus alone is not enough.
  EXPECT_EQ(m->ReadListViewStyle(&l, Style("<l><focus/></l>")), 1);
  ASSERT_EQ(m->ReadListViewStyle(&l, Style("<l><normal back_color=\"5\"/><pushed back_color=\"6\"/></l>")), 0);
  // Without an arrange element the line height stays 0, while one that omits line_height gives 16,
  // as seen below.
  EXPECT_EQ(l.lineHeight, 0);
  // Index 2 is the pushed state with its own colour 6; the other three take 5 from normal.
  const int32_t backs[ZGL_LIST_STATE_COUNT] = {5, 5, 6, 5};
  for (int i = 0; i < ZGL_LIST_STATE_COUNT; ++i) EXPECT_EQ(l.items[i].backColour, backs[i]);
  ASSERT_EQ(m->ReadListViewStyle(&l, Style("<l><arrange type=\"sel_multiple\"/><normal/></l>")), 0);
  EXPECT_EQ(l.lineHeight, 16);
  EXPECT_EQ(l.multipleSelection, 1);

  auto* c = new ZGL_COMBO_LIST_STYLE;
  // One row of views for each of five parts, so that cut-out images of one part do not overwrite
  // those of another.
  auto* areas = new ZGL_IMAGE_INFO[5][ZGL_COMBO_PART_VIEWS];
  ASSERT_EQ(m->ReadComboListStyle(c, Style("<c><list_view><normal/></list_view></c>"), areas), 0);
  // The type is 0 without an arrange element, 2 when the element has no type, and 1 for
  // "dropdown".
  EXPECT_EQ(c->type, 0);
  // An exact comparison: only the part that the description names is marked as present.
  EXPECT_EQ(c->parts, ZGL_COMBO_LIST_VIEW);
  // Parts that are not named are zeroed, so their sizes can be read without checking the flags
  // first.
  EXPECT_EQ(c->edit.width, 0);
  ASSERT_EQ(m->ReadComboListStyle(c, Style("<c><arrange/><list_frame><image/></list_frame></c>"), areas), 0);
  EXPECT_EQ(c->type, 2);
  EXPECT_EQ(c->parts, ZGL_COMBO_LIST_FRAME);
  // The edit part has no frame element, and its failure fails the whole combo style. The type has
  // already been stored by then, as the next line shows.
  EXPECT_EQ(m->ReadComboListStyle(c, Style("<c><arrange type=\"dropdown\"/><edit_text/></c>"), areas), 1);
  EXPECT_EQ(c->type, 1);
  delete c;
  delete[] areas;
}

}  // namespace
