// Forms from a description: the window's buffer or background, every
// control kind with its style, priorities, tab order and group flags,
// scroll bars attached by id, nested objects and the reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/widget/e_animation_sprite.h"
#include "legacy/widget/e_button_sprite.h"
#include "legacy/widget/e_form_resource_manager.h"
#include "legacy/widget/e_list_view_sprite.h"
#include "legacy/widget/e_progress_bar_sprite.h"
#include "legacy/widget/e_scroll_bar_sprite.h"
#include "legacy/widget/e_static_frame_sprite.h"
#include "legacy/widget/e_static_text_sprite.h"
#include "legacy/widget/e_text_edit_sprite.h"
#include "legacy/widget/zgl_widget_messages.h"
#include "tests/legacy/form_test_support.h"
#include "tests/legacy/skin_archive_support.h"
#include "tests/legacy/widget_test_support.h"
#include "zsl/e_memory_file.h"

namespace e_form_controls_test {

namespace msg = zgl_widget_messages;

// Builds forms from description text and checks the sprites, flags and reports that come out. The
// recording manager keeps every report and every tag handed to the custom creator, so a test can
// compare whole lists and fail on an unexpected entry. The fixture owns one manager and at most
// one window. Build parses a skin, declares its pages, then calls SetupWindow before AddControls,
// and the tests look the controls up by id on the returned window. The last test takes the same
// path from a skin archive instead of a text.
class RecordingManager : public EFormResourceManager {
 public:
  void ReportError(const char* message) override { reports.push_back(message); }
  // Records the tag first and then lets the base class decide the result, so recording does not
  // change how a form is built.
  ESpriteInterface* CreateCustomControl(ESpriteInterface* window, EDescription* element) override {
    custom.push_back(std::u16string(element->GetTag().GetString()));
    return EFormResourceManager::CreateCustomControl(window, element);
  }
  std::vector<std::string> reports;
  std::vector<std::u16string> custom;
};

// Styles of every kind over images "a" (16 x 16), "wide" (64 x 48) and
// "px" (1 x 1).
const char kStyles[] =
    "<declare_style>"
    "<style id=\"txt\"><font face=\"Fixed\"/></style>"
    "<style id=\"frm\"><image upper_left=\"a\" upper=\"a\" upper_right=\"a\" left=\"a\" pane=\"a\" right=\"a\" "
    "under_left=\"a\" under=\"a\" under_right=\"a\"/></style>"
    "<style id=\"bar\"><arrange type=\"vert\"/><frame left=\"px\" right=\"px\" way=\"px\"/>"
    "<bar left=\"px\" right=\"px\" way=\"px\"/></style>"
    "<style id=\"btn\"><normal image=\"a\"/></style>"
    "<style id=\"sb\"><up_button><normal image=\"a\"/></up_button><down_button><normal image=\"a\"/></down_button>"
    "<normal bar=\"a\" column=\"a\"/><focus bar=\"a\"/><tracking bar=\"a\"/><disabled bar=\"a\"/></style>"
    "<style id=\"ed\"><arrange type=\"multiline\"/><frame left_image=\"a\" right_image=\"a\" text_way_image=\"a\"/>"
    "<font face=\"Fixed\"/></style>"
    "<style id=\"lv\"><normal/></style>"
    "<style id=\"cb\"><arrange type=\"dropdown\"/><edit_text style=\"ed\"/><list_view style=\"lv\"/></style>"
    "</declare_style>";


class FormTest : public WidgetTest {
 protected:
  // The base set-up runs first, and the images are entered before the styles that name them.
  void SetUp() override {
    WidgetTest::SetUp();
    m = new RecordingManager;
    const struct {
      const char16_t* id;
      int32_t w, h;
    } images[] = {{u"a", 16, 16}, {u"wide", 64, 48}, {u"px", 1, 1}};
    for (const auto& i : images) form_test::AddFilledImage(m, i.id, i.w, i.h);
    form_test::DeclareStyles(m, kStyles);
  }
  // The window goes first because it holds a pointer to the manager. A test that never built a
  // window leaves null here, which delete accepts.
  void TearDown() override {
    delete window;
    delete m;
    WidgetTest::TearDown();
  }
  // Declares the pages of a <skin> text and builds the first one.
  ESpriteInterface* Build(const std::string& skin, const char16_t* page) {
    EDescription root;
    // The checks in this method are EXPECT, not ASSERT, because ASSERT returns without a value and
    // so cannot be used in a method that returns a pointer.
    EXPECT_EQ(ParseDescription(root, skin.c_str()), ZSL_SUCCESS);
    // The parser hangs the text's top element under root, so child 0 is the skin element whose
    // children are the pages.
    m->DeclarePages(root.GetChildAt(0));
    // The window is kept in the member so that TearDown frees it. A second Build in one test would
    // overwrite the pointer and lose the first window.
    window = new ESpriteInterface;
    EDescription* p = m->FindPage(page);
    EXPECT_NE(p, nullptr);
    // SetupWindow gives 0 for success; a page whose background does not resolve gives 1, as a
    // later test shows.
    EXPECT_EQ(m->SetupWindow(window, p), 0);
    EXPECT_EQ(m->AddControls(window, p), ZSL_SUCCESS);
    return window;
  }
  RecordingManager* m = nullptr;
  ESpriteInterface* window = nullptr;
};

TEST_F(FormTest, EveryControlKindIsCreatedWithItsStyle) {
  ESpriteInterface* w = Build(
      "<skin><page id=\"main\" x=\"5\" y=\"7\">"
      "<image id=\"i\" rsrc=\"wide\"/>"
      "<static_frame id=\"f\" style=\"frm\" width=\"48\" height=\"32\"/>"
      "<static_text id=\"t\" style=\"txt\" text=\"hello\" width=\"40\" height=\"16\"/>"
      "<progress_bar id=\"p\" style=\"bar\" width=\"100\"/>"
      "<button id=\"b\" style=\"btn\" text=\"OK\" focus_se=\"ding\"/>"
      "<edit_text id=\"e\" style=\"ed\" text=\"typed\" width=\"64\" height=\"16\"/>"
      "<list_view id=\"list\" style=\"lv\" width=\"60\" height=\"48\" tab_stop=\"false\"/>"
      "<scroll_bar id=\"list_VSB\" style=\"sb\" width=\"48\"/>"
      "<combo_list id=\"c\" style=\"cb\" width=\"80\" height=\"64\"/>"
      "<Button id=\"upper\" style=\"btn\"/>"
      "<gauge id=\"g\"/>"
      "</page></skin>",
      u"main");
  // An empty list means that each style and image named above was found. It also shows that the
  // two unknown tags are passed on without a report.
  EXPECT_EQ(m->reports, std::vector<std::string>{});
  EXPECT_EQ(std::u16string(w->GetName().GetString()), u"main");
  EXPECT_EQ(w->GetFormResourceManager(), m);
  ZGL_SPRITE_PARAM p;
  w->GetParameters(p);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 7);
  ASSERT_NE(w->GetInfo(), nullptr);
  // The page names no background and no size, and its buffer comes out as 128 x 128.
  EXPECT_EQ(w->GetInfo()->width, 128);
  EXPECT_EQ(w->GetInfo()->height, 128);

  EXPECT_TRUE(EAnimationSprite::From(w->FindSpriteByName(u"i")));
  EXPECT_TRUE(EStaticFrameSprite::From(w->FindSpriteByName(u"f")));
  auto* text = EStaticTextSprite::From(w->FindSpriteByName(u"t"));
  ASSERT_TRUE(text);
  EXPECT_EQ(std::u16string(text->GetText()), u"hello");
  auto* bar = EProgressBarSprite::From(w->FindSpriteByName(u"p"));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->GetInfo()->height, 100);  // a vertical bar: "width" is its length
  EXPECT_TRUE(EButtonSprite::From(w->FindSpriteByName(u"b")));
  auto* edit = ETextEditSprite::From(w->FindSpriteByName(u"e"));
  ASSERT_TRUE(edit);
  EXPECT_EQ(std::u16string(edit->GetText()), u"typed");
  // The flag comes from the arrange type "multiline" in style "ed", not from the element itself.
  EXPECT_TRUE(edit->IsMultiLine());
  auto* list = EListViewSprite::From(w->FindSpriteByName(u"list"));
  ASSERT_TRUE(list);
  auto* scroll = EScrollBarSprite::From(w->FindSpriteByName(u"list_VSB"));
  ASSERT_TRUE(scroll);
  // The bar finds its list by id: "list_VSB" without the "_VSB" ending is "list", which stands
  // earlier in the page.
  EXPECT_EQ(scroll->GetTarget(), list);
  auto* combo = EComboListSprite::From(w->FindSpriteByName(u"c"));
  ASSERT_TRUE(combo);
  EXPECT_NE(combo->GetEdit(), nullptr);
  EXPECT_NE(combo->GetListView(), nullptr);
  // Tags compare exactly; an unknown one reaches the custom creator.
  EXPECT_EQ(w->FindSpriteByName(u"upper"), nullptr);
  EXPECT_EQ(m->custom, (std::vector<std::u16string>{u"Button", u"gauge"}));

  // Priorities 0, 16, 32 ... in document order; the list is no tab stop.
  EXPECT_EQ(w->IndexOfChild(w->FindSpriteByName(u"i")), 0);
  // Nine controls were made, from the image to the combo list, so the next free priority is 144.
  // The two custom tags used up no step.
  EXPECT_EQ(w->GetNextControlPriority(), 9 * 16);
  // Only tab_stop "false" on the list removes the flag; the window itself stays focusable.
  EXPECT_FALSE(list->GetInterfaceFlags() & ESPRITE_FOCUSABLE);
  EXPECT_TRUE(w->GetInterfaceFlags() & ESPRITE_FOCUSABLE);
}

// Only the exact words "true" and "false" change a flag. "TRUE" and "yes" leave the button as its
// constructor made it.
TEST_F(FormTest, TabStopsAndGroupStartsFollowTheDescription) {
  ESpriteInterface* w = Build(
      "<skin><page id=\"p\">"
      "<button id=\"a\" style=\"btn\" group=\"true\" tab_stop=\"true\"/>"
      "<button id=\"b\" style=\"btn\" group=\"false\" tab_stop=\"false\"/>"
      "<button id=\"c\" style=\"btn\" group=\"TRUE\" tab_stop=\"yes\"/>"
      "</page></skin>",
      u"p");
  struct Case {
    const char16_t* id;
    bool group, tab;
  };
  // The defaults are read from a fresh button instead of being written down here, so the third
  // case holds whatever they are.
  EButtonSprite plain;
  const bool groupDefault = plain.GetInterfaceFlags() & ESPRITE_GROUP_BOUNDARY;
  const bool tabDefault = plain.GetInterfaceFlags() & ESPRITE_FOCUSABLE;
  const Case cases[] = {{u"a", true, true}, {u"b", false, false}, {u"c", groupDefault, tabDefault}};
  for (const Case& c : cases) {
    ESpriteInterface* s = w->FindSpriteByName(c.id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ((s->GetInterfaceFlags() & ESPRITE_GROUP_BOUNDARY) != 0, c.group);
    EXPECT_EQ((s->GetInterfaceFlags() & ESPRITE_FOCUSABLE) != 0, c.tab);
  }
}

// A bad element is reported and building goes on: Build still expects success from both of its
// calls although four elements of this page fail.
TEST_F(FormTest, BackgroundsAndFailedElementsReport) {
  ESpriteInterface* w = Build(
      "<skin><page id=\"p\" bg=\"wide:RECT(8,8,16,16)\">"
      "<static_text id=\"t\" style=\"nothing\"><command/></static_text>"
      "<image id=\"i\" rsrc=\"missing\"/>"
      "<image id=\"j\" rsrc=\"wide:RECT(100,100,4,4)\"/>"
      "<object id=\"o\" style=\"nopage\"/>"
      "<scroll_bar id=\"list_vsb\" style=\"sb\"/>"
      "</page></skin>",
      u"p");
  // The reports stand in document order. RECT(100,100,4,4) starts beyond the 64 x 48 image, so it
  // has its own message, different from the one for an unknown id.
  EXPECT_EQ(m->reports, (std::vector<std::string>{std::string("static_text : nothing") + msg::kStyleMissing,
                                                  "image タグ : missing",
                                                  std::string("image タグ : wide:RECT(100,100,4,4)") +
                                                      msg::kRectOutsideImage,
                                                  std::string("object : nopage") + msg::kPageMissing}));
  // The whole image is the buffer; the background shows the rectangle.
  ASSERT_NE(w->GetInfo(), nullptr);
  EXPECT_EQ(w->GetInfo()->width, 64);
  EXPECT_FALSE(w->IsBackgroundFill());
  // The background is a child sprite under the fixed name ID_BG. Its 16 pixels come from
  // RECT(8,8,16,16), while the buffer above keeps the full 64 of "wide".
  ESpriteInterface* bg = w->FindSpriteByName(u"ID_BG");
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(bg->GetInfo()->width, 16);
  // The lower-case ending attaches to nothing.
  auto* scroll = EScrollBarSprite::From(w->FindSpriteByName(u"list_vsb"));
  ASSERT_TRUE(scroll);
  EXPECT_EQ(scroll->GetTarget(), nullptr);
  // A background that does not resolve.
  m->reports.clear();
  EDescription root;
  ASSERT_EQ(ParseDescription(root, "<page id=\"q\" bg=\"none\"/>"), ZSL_SUCCESS);
  ESpriteInterface other;
  // A failed set-up returns 1, makes one report and leaves the window without a manager.
  EXPECT_EQ(m->SetupWindow(&other, root.GetChildAt(0)), 1);
  EXPECT_EQ(m->reports, std::vector<std::string>{std::string("none") + msg::kImageResourceMissing});
  EXPECT_EQ(other.GetFormResourceManager(), nullptr);
}

// The page contains an object that shows the same page, so without a limit building it would never
// end. One object per page means one chain, and therefore a single report where the chain is cut.
TEST_F(FormTest, ObjectsNestSixteenDeepAndThenReport) {
  ESpriteInterface* w = Build(
      "<skin><page id=\"self\"><static_text id=\"t\" style=\"txt\"/><object id=\"o\" style=\"self\"/></page>"
      "</skin>",
      u"self");
  EXPECT_EQ(m->reports, std::vector<std::string>{msg::kNestedTooDeep});
  // The depth is back at 0 after the cut, so the next form starts with the full sixteen levels.
  EXPECT_EQ(m->GetNestingDepth(), 0);
  int levels = 0;
  // Each step looks for "o" inside the object just found. Sixteen lookups succeed and the
  // seventeenth gives null.
  for (ESpriteInterface* s = w->FindSpriteByName(u"o"); s; s = s->FindSpriteByName(u"o")) {
    ++levels;
    // Stops a chain that is far too long, so that the test fails on the count instead of looping
    // on.
    if (levels > 20) break;
  }
  EXPECT_EQ(levels, 16);
}

TEST_F(FormTest, AFormFromASkinArchive) {
  const std::string systemInf =
      "<?xml version=\"1.0\" encoding=\"shift_jis\"?>"
      "<skin><resource><image id=\"a\" src=\"img\\a.zri\"/><image id=\"back\" src=\"back.zri\"/></resource>"
      "<declare_style>"
      "<style id=\"btn\"><normal image=\"a\"/></style>"
      "<style id=\"lv\"><arrange line_height=\"16\"/><normal/></style>"
      "<style id=\"sb\"><up_button><normal image=\"a\"/></up_button><down_button><normal image=\"a\"/>"
      "</down_button><normal bar=\"a\"/><focus bar=\"a\"/><tracking bar=\"a\"/><disabled bar=\"a\"/></style>"
      "<style id=\"ed\"><frame left_image=\"a\" right_image=\"a\" text_way_image=\"a\"/></style>"
      "</declare_style>"
      "<page id=\"form\" bg=\"back\">"
      "<list_view id=\"names\" style=\"lv\" width=\"64\" height=\"48\"/>"
      "<scroll_bar id=\"names_VSB\" style=\"sb\" x=\"64\" width=\"48\"/>"
      "<edit_text id=\"name\" style=\"ed\" y=\"50\" text=\"名前\"/>"
      "<button id=\"ok\" style=\"btn\" x=\"80\" y=\"50\" text=\"OK\"/>"
      "</page></skin>";
  // The second list holds the files that the description reaches under img\, the first those at
  // the top of the archive.
  skin_test::SkinFile skin(skin_test::WriteSkin({{"system.inf", systemInf}, {"back.zri", skin_test::ImageFile(128, 80)}},
                                                {{"a.zri", skin_test::ImageFile(16, 16)}}));
  EDescription* tree = new EDescription;
  ASSERT_EQ(m->LoadSkin(&skin.file, tree), ZSL_SUCCESS);
  // The page is looked up and built after the tree is gone, so nothing below may depend on the
  // tree.
  delete tree;
  // Stored in the fixture's member, so TearDown frees it even when one of the ASSERT lines below
  // leaves the test early.
  window = new ESpriteInterface;
  EDescription* page = m->FindPage(u"form");
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(m->SetupWindow(window, page), 0);
  ASSERT_EQ(m->AddControls(window, page), ZSL_SUCCESS);
  EXPECT_EQ(m->reports, std::vector<std::string>{});
  // The page gives no size; 128 is the width of back.zri, its background.
  EXPECT_EQ(window->GetInfo()->width, 128);
  auto* list = EListViewSprite::From(window->FindSpriteByName(u"names"));
  auto* bar = EScrollBarSprite::From(window->FindSpriteByName(u"names_VSB"));
  ASSERT_TRUE(list);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->GetTarget(), list);
  auto* edit = ETextEditSprite::From(window->FindSpriteByName(u"name"));
  ASSERT_TRUE(edit);
  // The description declares shift_jis, and the text must arrive as the right UTF-16 characters.
  EXPECT_EQ(std::u16string(edit->GetText()), u"名前");
  ASSERT_TRUE(EButtonSprite::From(window->FindSpriteByName(u"ok")));
  ZGL_POINT at = window->FindSpriteByName(u"ok")->GetSpritePosition();
  EXPECT_EQ(at.x, 80);
  EXPECT_EQ(at.y, 50);
  // The tab order is the document order.
  EXPECT_LT(window->IndexOfChild(list), window->IndexOfChild(edit));
}

}  // namespace e_form_controls_test
