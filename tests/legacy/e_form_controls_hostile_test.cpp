// Forms from descriptions a hostile skin would hold: objects that refer
// to their own page many times over, long chains of pages, a form built
// twice into one window, sizes at the ends of their range and tags that
// are nearly known.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "legacy/sprite/e_sprite_interface.h"
#include "legacy/widget/e_form_resource_manager.h"
#include "legacy/widget/zgl_widget_messages.h"
#include "tests/legacy/form_test_support.h"
#include "tests/legacy/widget_test_support.h"

namespace e_form_controls_hostile_test {

namespace msg = zgl_widget_messages;

// Records reports and custom tags, and counts the objects asked for; past
// a guard it builds no more, so a fault shows as a count, not a machine
// out of memory.
class CountingManager : public EFormResourceManager {
 public:
  static constexpr int32_t kGuard = 20000;
  void ReportError(const char* message) override { reports.push_back(message); }
  ESpriteInterface* CreateCustomControl(ESpriteInterface* window, EDescription* element) override {
    custom.push_back(std::u16string(element->GetTag().GetString()));
    return EFormResourceManager::CreateCustomControl(window, element);
  }
  ESpriteInterface* CreateObject(ESpriteInterface* window, EDescription* element) override {
    if (++objects > kGuard) return nullptr;
    return EFormResourceManager::CreateObject(window, element);
  }
  std::vector<std::string> reports;
  std::vector<std::u16string> custom;
  int32_t objects = 0;
};

// A style of every sized kind over the image "a".
const char kHostileStyles[] =
    "<declare_style>"
    "<style id=\"txt\"><font face=\"Fixed\"/></style>"
    "<style id=\"frm\"><image upper_left=\"a\" upper=\"a\" upper_right=\"a\" left=\"a\" pane=\"a\" right=\"a\" "
    "under_left=\"a\" under=\"a\" under_right=\"a\"/></style>"
    "<style id=\"bar\"><arrange type=\"vert\"/><frame left=\"a\" right=\"a\" way=\"a\"/>"
    "<bar left=\"a\" right=\"a\" way=\"a\"/></style>"
    "<style id=\"btn\"><arrange type=\"5\"/><normal image=\"a\"/></style>"
    "<style id=\"sb\"><up_button><normal image=\"a\"/></up_button><down_button><normal image=\"a\"/></down_button>"
    "<normal bar=\"a\" column=\"a\"/></style>"
    "<style id=\"ed\"><arrange type=\"multiline\"/><frame left_image=\"a\" right_image=\"a\" text_way_image=\"a\"/>"
    "<font face=\"Fixed\"/></style>"
    "<style id=\"lv\"><normal/></style>"
    "<style id=\"cb\"><arrange type=\"dropdown\"/><edit_text style=\"ed\"/><list_view style=\"lv\"/></style>"
    "</declare_style>";

// The direct children of a sprite named name.
int CountNamed(ESpriteInterface* parent, const char16_t* name) {
  int n = 0;
  for (uint32_t i = 0; i < parent->GetSpriteCount(); ++i) {
    ESpriteInterface* child = ESpriteInterface::From(parent->GetSpriteAt(i));
    if (child && child->GetName() == name) ++n;
  }
  return n;
}

// Levels of sub-forms named o below a form, following the first each time.
int Depth(ESpriteInterface* form) {
  int levels = 0;
  for (ESpriteInterface* s = form->FindSpriteByName(u"o"); s && levels < 100; s = s->FindSpriteByName(u"o")) ++levels;
  return levels;
}


class FormHostileTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    m = new CountingManager;
    form_test::AddFilledImage(m, u"a", 32, 32);
    form_test::DeclareStyles(m, kHostileStyles);
  }
  void TearDown() override {
    delete window;
    delete m;
    WidgetTest::TearDown();
  }
  // Declares the pages of a <skin> text and builds the named one.
  ESpriteInterface* Build(const std::string& skin, const char16_t* page) {
    EDescription root;
    EXPECT_EQ(ParseDescription(root, skin.c_str()), ZSL_SUCCESS);
    m->DeclarePages(root.GetChildAt(0));
    delete window;
    window = new ESpriteInterface;
    EDescription* p = m->FindPage(page);
    EXPECT_NE(p, nullptr);
    if (!p) return window;
    m->SetupWindow(window, p);
    m->AddControls(window, p);
    return window;
  }
  CountingManager* m = nullptr;
  ESpriteInterface* window = nullptr;
};

TEST_F(FormHostileTest, PagesThatReferToThemselvesManyTimesStopSoon) {
  struct Case {
    const char* skin;
    const char16_t* page;
  };
  const Case cases[] = {
      // Two and three references to the page itself.
      {"<skin><page id=\"s\"><object id=\"o\" style=\"s\"/><object id=\"b\" style=\"s\"/></page></skin>", u"s"},
      {"<skin><page id=\"s\"><object id=\"o\" style=\"s\"/><object id=\"b\" style=\"s\"/>"
       "<object id=\"c\" style=\"s\"/></page></skin>",
       u"s"},
      // Two pages referring to each other, twice each.
      {"<skin><page id=\"x\"><object id=\"o\" style=\"y\"/><object id=\"b\" style=\"y\"/></page>"
       "<page id=\"y\"><object id=\"o\" style=\"x\"/><object id=\"b\" style=\"x\"/></page></skin>",
       u"x"},
  };
  for (const Case& c : cases) {
    m->reports.clear();
    m->objects = 0;
    ESpriteInterface* w = Build(c.skin, c.page);
    // The first chain goes the whole depth; the loop is not followed again.
    EXPECT_EQ(Depth(w), 16) << c.skin;
    EXPECT_LT(m->objects, 200) << c.skin;
    // Reported once for the whole build.
    EXPECT_EQ(m->reports, std::vector<std::string>{msg::kNestedTooDeep}) << c.skin;
    EXPECT_EQ(m->GetNestingDepth(), 0);
  }
  // Once the build is over, the next one may nest the whole depth again.
  m->reports.clear();
  ESpriteInterface* again = Build(cases[0].skin, u"s");
  EXPECT_EQ(Depth(again), 16);
}

TEST_F(FormHostileTest, ManyObjectsOfDistinctPagesAreBounded) {
  // Sixteen pages, each holding eight objects of the next: 8^15 forms if
  // each were built.
  std::string skin = "<skin>";
  for (int p = 0; p < 16; ++p) {
    skin += "<page id=\"p" + std::to_string(p) + "\">";
    if (p < 15)
      for (int k = 0; k < 8; ++k)
        skin += "<object id=\"" + std::string(k == 0 ? "o" : "b" + std::to_string(k)) + "\" style=\"p" +
                std::to_string(p + 1) + "\"/>";
    skin += "</page>";
  }
  skin += "</skin>";
  ESpriteInterface* w = Build(skin, u"p0");
  // The built ones and, in each, its refused siblings.
  EXPECT_LE(m->objects, 9 * EFormResourceManager::kMaxObjects);
  EXPECT_EQ(Depth(w), 15);
  EXPECT_EQ(m->reports, std::vector<std::string>{msg::kNestedTooDeep});
  EXPECT_EQ(m->GetNestingDepth(), 0);
  // A chain of seventeen distinct pages: sixteen levels, then the report.
  std::string chain = "<skin>";
  for (int p = 0; p < 18; ++p)
    chain += "<page id=\"c" + std::to_string(p) + "\"><object id=\"o\" style=\"c" + std::to_string(p + 1) +
             "\"/></page>";
  chain += "</skin>";
  m->reports.clear();
  m->objects = 0;
  ESpriteInterface* c = Build(chain, u"c0");
  EXPECT_EQ(Depth(c), 16);
  EXPECT_EQ(m->reports, std::vector<std::string>{msg::kNestedTooDeep});
}

TEST_F(FormHostileTest, AFormBuiltTwiceIntoOneWindowHasOneBackground) {
  EDescription root;
  ASSERT_EQ(ParseDescription(root,
                             "<skin><page id=\"p\" bg=\"a:RECT(0,0,8,8)\"><static_text id=\"t\" style=\"txt\"/></page>"
                             "<page id=\"plain\" width=\"40\" height=\"20\"/>"
                             "<page id=\"named\"><static_text id=\"ID_BG\" style=\"txt\"/></page></skin>"),
            ZSL_SUCCESS);
  m->DeclarePages(root.GetChildAt(0));
  window = new ESpriteInterface;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(m->SetupWindow(window, m->FindPage(u"p")), 0);
    m->AddControls(window, m->FindPage(u"p"));
    EXPECT_EQ(CountNamed(window, u"ID_BG"), 1) << round;
  }
  EXPECT_EQ(window->GetInfo()->width, 32);
  // A plain page set up over it leaves no background of the old one.
  ASSERT_EQ(m->SetupWindow(window, m->FindPage(u"plain")), 0);
  EXPECT_EQ(CountNamed(window, u"ID_BG"), 0);
  EXPECT_EQ(window->GetInfo()->width, 40);
  EXPECT_TRUE(window->IsBackgroundFill());
  // A control of that name is a control: a later setup leaves it.
  m->AddControls(window, m->FindPage(u"named"));
  ASSERT_EQ(m->SetupWindow(window, m->FindPage(u"p")), 0);
  EXPECT_EQ(CountNamed(window, u"ID_BG"), 2);
}

TEST_F(FormHostileTest, SizesAtTheEndsOfTheirRangeAndNearlyKnownTags) {
  const char* sizes[] = {"-5", "2147483647", "-2147483648", "x"};
  for (const char* w : sizes)
    for (const char* h : sizes) {
      EDescription root;
      const std::string size = std::string(" width=\"") + w + "\" height=\"" + h + "\" x=\"" + w + "\" y=\"" + h + "\"";
      std::string page = "<page id=\"q\"" + size + ">";
      for (const char* kind : {"static_text style=\"txt\"", "static_frame style=\"frm\"", "progress_bar style=\"bar\"",
                               "button style=\"btn\"", "scroll_bar style=\"sb\"", "edit_text style=\"ed\"",
                               "list_view style=\"lv\"", "combo_list style=\"cb\""})
        page += std::string("<") + kind + size + "/>";
      page += "</page>";
      ASSERT_EQ(ParseDescription(root, page.c_str()), ZSL_SUCCESS);
      ESpriteInterface form;
      m->SetupWindow(&form, root.GetChildAt(0));
      m->AddControls(&form, root.GetChildAt(0));
      if (const ZGL_IMAGE_INFO* image = form.GetInfo()) {
        EXPECT_GT(image->width, 0);
        EXPECT_GT(image->height, 0);
      }
    }
  // Tags known but for their case or a character reach the custom maker.
  ESpriteInterface* w = Build(
      "<skin><page id=\"t\"><Button id=\"a\"/><edit_text_ id=\"b\"/><OBJECT id=\"c\" style=\"t\"/>"
      "<list_view2 id=\"d\"/></page></skin>",
      u"t");
  EXPECT_EQ(m->custom.size(), 4u);
  EXPECT_EQ(w->GetSpriteCount(), 0u);
}

TEST_F(FormHostileTest, BackgroundRectanglesOutsideTheirImage) {
  const char* refs[] = {"a:RECT(100,100,8,8)",
                        "a:RECT(0,0,-5,-5)",
                        "a:RECT(2147483647,2147483647,2147483647,2147483647)",
                        "a:RECT(-2147483648,-2147483648,2147483647,2147483647)",
                        "a:RECT(30,30,2147483647,2147483647)",
                        "a:RECT(0,0,0,0)",
                        "a:RECT(1,2,3",
                        "a:RECT()"};
  for (const char* ref : refs) {
    EDescription root;
    const std::string page = std::string("<page id=\"p\" bg=\"") + ref + "\"/>";
    ASSERT_EQ(ParseDescription(root, page.c_str()), ZSL_SUCCESS);
    ESpriteInterface form;
    m->SetupWindow(&form, root.GetChildAt(0));
    if (ESpriteInterface* bg = form.FindSpriteByName(u"ID_BG"))
      if (const ZGL_IMAGE_INFO* image = bg->GetInfo()) {
        EXPECT_LE(image->width, 32) << ref;
        EXPECT_LE(image->height, 32) << ref;
      }
  }
}

}  // namespace e_form_controls_hostile_test
