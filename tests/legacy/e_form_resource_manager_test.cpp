// The form resource manager: skins from Qiv archives (images, sounds,
// styles, pages), its failures and reports, duplicate ids and image
// references.
#include <cstring>
#include <string>
#include <vector>

#include "legacy/sound/qma_sound_stream.h"
#include "legacy/widget/e_form_resource_manager.h"
#include "legacy/widget/zgl_widget_messages.h"
#include "tests/legacy/qma_sound_file.h"
#include "tests/legacy/skin_archive_support.h"
#include "tests/legacy/widget_test_support.h"

namespace msg = zgl_widget_messages;

namespace e_form_resource_manager_test {

// A manager that keeps its reports.
class RecordingManager : public EFormResourceManager {
 public:
  // Reports are appended as they come, so comparing the list checks their order and number as well
  // as their words.
  void ReportError(const char* message) override { reports.push_back(message); }
  std::vector<std::string> reports;
};

// Each entry has a job: ids given twice among images, styles and pages, files that cannot be
// opened, an image file named as a sound, an unknown resource tag, and a page tag with a capital.
// The root is "Skin" here and "skin" in other descriptions, and both load.
const char* kSystemInf =
    "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\n"
    "<Skin>\n"
    " <resource>\n"
    "  <image id=\"bg\" src=\"img\\bg.zri\"/>\n"
    "  <image id=\"bg\" src=\"small.zri\"/>\n"
    "  <image id=\"missing\" src=\"nothere.zri\"/>\n"
    "  <sound id=\"short\" src=\"short.zri\"/>\n"
    "  <sound id=\"long\" src=\"long.zri\"/>\n"
    "  <sound id=\"nosound\" src=\"small.zri\"/>\n"
    "  <sound id=\"absent\" src=\"absent.zri\"/>\n"
    "  <other id=\"x\"/>\n"
    " </resource>\n"
    " <declare_style>\n"
    "  <button id=\"b1\" n=\"1\"/>\n"
    "  <frame id=\"b1\" n=\"2\"/>\n"
    " </declare_style>\n"
    " <window id=\"w\" n=\"1\"/><page id=\"p\"/><window id=\"w\" n=\"2\"/><Window id=\"upper\"/>\n"
    "</Skin>\n";

// Packs a description with the files it names. nothere.zri and absent.zri are left out on purpose
// of the failure cases, and bg.zri goes into the second list because its source lies under img\.
// The two sound files differ in their argument, which is what leads to the two modes checked
// below.
std::string Skin(const std::string& systemInf = kSystemInf) {
  return skin_test::WriteSkin({{"system.inf", systemInf},
                               {"small.zri", skin_test::ImageFile(8, 8)},
                               {"short.zri", skin_test::SoundFile(-1)},
                               {"long.zri", skin_test::SoundFile(100000)}},
                              {{"bg.zri", skin_test::ImageFile(64, 32)}});
}

// Adds nothing to the base fixture; each test makes its own manager on the stack.
class FormResourceManagerTest : public WidgetTest {};

TEST_F(FormResourceManagerTest, SkinFillsResourcesStylesAndPages) {
  skin_test::SkinFile skin(Skin());
  RecordingManager m;
  EDescription* tree = new EDescription;
  ASSERT_EQ(m.LoadSkin(&skin.file, tree), ZSL_SUCCESS);
  delete tree;  // the manager keeps copies
  // bg twice, missing (placeholder), short, long: 5.
  EXPECT_EQ(m.GetResourceCount(), 5u);
  auto* bg = zsl_cast<ZGLAnimation>(m.FindResource(u"bg"));
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(bg->GetWidth(), 64);  // the first entered
  // An image that cannot be opened still enters its id, with a 16 x 16 placeholder, so lookups by
  // that id succeed. A sound that fails enters nothing, as the two null checks below show.
  auto* missing = zsl_cast<ZGLAnimation>(m.FindResource(u"missing"));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->GetWidth(), 16);
  EXPECT_EQ(missing->GetHeight(), 16);
  auto* shortSound = zsl_cast<QMASoundStream>(m.FindResource(u"short"));
  auto* longSound = zsl_cast<QMASoundStream>(m.FindResource(u"long"));
  ASSERT_NE(shortSound, nullptr);
  ASSERT_NE(longSound, nullptr);
  EXPECT_EQ(shortSound->GetMode(), QMASoundStream::modeDecoded);
  EXPECT_EQ(longSound->GetMode(), QMASoundStream::modeStreamMemory);
  EXPECT_EQ(m.FindResource(u"nosound"), nullptr);
  EXPECT_EQ(m.FindResource(u"absent"), nullptr);
  // small.zri opens but is no sound, so its message says it could not be read in; the other two
  // files could not be opened at all. The unknown "other" tag is passed over silently.
  EXPECT_EQ(m.reports, (std::vector<std::string>{"image タグ : nothere.zri を開けませんでした。",
                                                 "sound タグ : small.zri を読み込めませんでした。",
                                                 "sound タグ : absent.zri を開けませんでした。"}));
  // Both styles are counted although they share the id "b1". Lookup gives the first, the button,
  // whatever its tag.
  ASSERT_EQ(m.GetStyleCount(), 2u);
  ASSERT_NE(m.FindStyle(u"b1"), nullptr);
  EXPECT_EQ(m.FindStyle(u"b1")->GetTag(), u"button");
  EXPECT_EQ(m.GetPageCount(), 2u);
  ASSERT_NE(m.FindPage(u"w"), nullptr);
  // Pages work the other way round from resources and styles: the second "w" replaces the first,
  // which is why two pages are counted and n is "2".
  EXPECT_EQ(*m.FindPage(u"w")->FindAttributeValue(u"n"), u"2");
  EXPECT_NE(m.FindPage(u"p"), nullptr);
  // The tag "Window" is not taken as a page, because here the case matters.
  EXPECT_EQ(m.FindPage(u"upper"), nullptr);
  // A second load adds resources and styles and replaces the pages.
  skin_test::SkinFile again(Skin(
      "<skin><resource><image id=\"bg\" src=\"small.zri\"/></resource><page id=\"q\"/></skin>"));
  // The tree argument may be null when the caller does not want the parsed description.
  ASSERT_EQ(m.LoadSkin(&again.file, nullptr), ZSL_SUCCESS);
  // Five from the first load plus one. The new "bg" is 8 wide, but the older one is still found
  // first, so the width stays 64.
  EXPECT_EQ(m.GetResourceCount(), 6u);
  EXPECT_EQ(zsl_cast<ZGLAnimation>(m.FindResource(u"bg"))->GetWidth(), 64);
  // The second skin declares no styles, and the two from the first load remain.
  EXPECT_EQ(m.GetStyleCount(), 2u);
  EXPECT_EQ(m.GetPageCount(), 1u);
  EXPECT_EQ(m.FindPage(u"w"), nullptr);
  m.Clear();
  // The counts are unsigned, so a sum of 0 means that all three are empty.
  EXPECT_EQ(m.GetResourceCount() + m.GetStyleCount() + m.GetPageCount(), 0u);
}

TEST_F(FormResourceManagerTest, SkinFailuresGiveTheirMessages) {
  // The text begins with a valid skin element, so only its size can cause the refusal: 17 x
  // 1048576 spaces after 7 characters. The last case has 1000 trailing spaces and loads, which
  // shows that padding alone is no error.
  const std::string big = "<skin/>" + std::string((size_t(17) << 20), ' ');
  struct Case {
    std::string bytes;
    // The expected message, or null where the load must succeed.
    const char* result;
  } cases[] = {
      {"not an archive at all, just some bytes that go on for a while....................", msg::kArchiveNotOpened},
      {skin_test::WriteSkin({{"other.inf", "<skin/>"}}), msg::kSystemInfNotOpened},
      {skin_test::WriteSkin({{"system.inf", ""}}), msg::kSkinTagMissing},
      {skin_test::WriteSkin({{"system.inf", "<form><page id=\"a\"/></form>"}}), msg::kSkinTagMissing},
      // A description of 17 MiB is refused before it is read.
      {skin_test::WriteSkin({{"system.inf", big}}), msg::kSystemInfNotOpened},
      {skin_test::WriteSkin({{"system.inf", "<skin><page id=\"a\"/></skin>" + std::string(1000, ' ')}}), nullptr},
  };
  for (const Case& c : cases) {
    skin_test::SkinFile skin(c.bytes);
    // A fresh manager for each case, so the page counts below come from this load alone.
    RecordingManager m;
    const ZSLResult r = m.LoadSkin(&skin.file, nullptr);
    if (c.result) {
      // On failure the result value is itself the address of the message text, hence the cast.
      EXPECT_STREQ(reinterpret_cast<const char*>(r), c.result);
      // A refused skin leaves no pages behind, not even the one inside the "form" root.
      EXPECT_EQ(m.GetPageCount(), 0u);
    } else {
      EXPECT_EQ(r, ZSL_SUCCESS);
      EXPECT_EQ(m.GetPageCount(), 1u);
    }
  }
}

TEST_F(FormResourceManagerTest, ImageReferencesResolveWholeImagesAndRectangles) {
  EFormResourceManager m;
  auto* bg = new ZGLAnimation;
  // 64 x 32 pixels at 32 bits; the rectangles below are measured against this size.
  ASSERT_NE(bg->CreateImage(kArgb, 64, 32, 32, 0), nullptr);
  m.AddResource(u"bg", bg);
  m.AddResource(u"plain", new EDescription);  // found, but no image
  // A rectangle that starts well but is malformed, such as three numbers or "x" for a number,
  // makes the whole reference fail instead of falling back to the full image. Lower-case "rect" is
  // not seen as a rectangle, so the whole image is given. A space before the colon becomes part of
  // the id, and "bg " is not found. 10H is hexadecimal, so it reads as 16.
  struct Case {
    const char16_t* text;
    bool resolves;
    bool hasRect;
    int32_t rect[4];
  } cases[] = {
      {u"bg", true, false, {}},
      {u"  bg", true, false, {}},
      {u"bg:RECT(0,0,32,16)", true, true, {0, 0, 32, 16}},
      {u"bg: RECT ( 1 , 2 , 3 , 4 ) tail", true, true, {1, 2, 3, 4}},
      {u"bg:RECT(10H,0,20H,8)", true, true, {16, 0, 32, 8}},
      {u"bg:RECT(0,0,32)", false, false, {}},
      {u"bg:RECT 0,0,32,16", false, false, {}},
      {u"bg:RECT(0,0,x,16)", false, false, {}},
      {u"bg:rect(0,0,32,16)", true, false, {}},
      {u"bg:", true, false, {}},
      {u"bg :RECT(0,0,32,16)", false, false, {}},
      {u"plain", false, false, {}},
      {u"nothing", false, false, {}},
  };
  for (const Case& c : cases) {
    // Starts as a non-null dummy that is never followed, so a null afterwards proves that the call
    // itself cleared it.
    ZGLAnimation* a = reinterpret_cast<ZGLAnimation*>(1);
    int32_t rect[4] = {-1, -1, -1, -1};
    int32_t* r = m.ResolveImageReference(c.text, &a, rect);
    EXPECT_EQ(a != nullptr, c.resolves) << std::string(c.text, c.text + 3).size();
    EXPECT_EQ(r != nullptr, c.hasRect);
    if (c.hasRect) {
      // The returned pointer is the caller's own array; null is the sign that no rectangle was
      // given.
      EXPECT_EQ(r, rect);
      EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(c.rect, c.rect + 4));
    }
  }
  ZGL_IMAGE_INFO view;
  // Without a rectangle the image's own record is returned and view is not used. This also shows
  // that the manager holds the very object that was added.
  EXPECT_EQ(m.GetImage(u"bg", &view), bg->GetInfo());
  // The rectangle is cut to the image: 64 - 60 leaves 4 columns and 32 - 30 leaves 2 rows.
  ZGL_IMAGE_INFO* part = m.GetImage(u"bg:RECT(60,30,10,10)", &view);
  ASSERT_EQ(part, &view);
  EXPECT_EQ(view.width, 4);
  EXPECT_EQ(view.height, 2);
  // The view shares the image's pixels: 30 rows down and 60 pixels of 4 bytes across, with no copy
  // made.
  EXPECT_EQ(view.pixels, bg->GetInfo()->pixels + 30 * bg->GetInfo()->pitch + 60 * 4);
  // Nothing remains after cutting here: x = 64 is one past the last column, and in the next case
  // -20 + 10 ends left of the image.
  EXPECT_EQ(m.GetImage(u"bg:RECT(64,0,10,10)", &view), nullptr);
  EXPECT_EQ(m.GetImage(u"bg:RECT(-20,0,10,10)", &view), nullptr);
  // Left plus width is 4294966000, which would wrap to -1296 in 32 bits. The rectangle must be
  // refused all the same.
  EXPECT_EQ(m.GetImage(u"bg:RECT(2147483000,0,2147483000,10)", &view), nullptr);
  EXPECT_EQ(m.GetImage(u"plain", &view), nullptr);
}

}  // namespace
