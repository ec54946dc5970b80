// The widgets under hostile use: extreme sizes, positions and ranges,
// rectangles that overflow, clocks that jump, repeated loads, and a
// control deleted from inside its own notification. Each case holds
// without a fault and leaves the heaps as it found them.
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "legacy/sound/e_wave_mixing_server.h"
#include "legacy/sound/qma_sound_stream.h"
#include "legacy/widget/e_animation_sprite.h"
#include "legacy/widget/e_button_sprite.h"
#include "legacy/widget/e_font_object.h"
#include "legacy/widget/e_form_resource_manager.h"
#include "legacy/widget/e_progress_bar_sprite.h"
#include "legacy/widget/e_scroll_bar_sprite.h"
#include "legacy/widget/e_static_frame_sprite.h"
#include "legacy/widget/e_static_text_sprite.h"
#include "legacy/widget/zgl_widget_messages.h"
#include "platform/clock.h"
#include "platform/virtual_keys.h"
#include "platform/window_messages.h"
#include "tests/legacy/qma_sound_file.h"
#include "tests/legacy/skin_archive_support.h"
#include "tests/legacy/scroll_bar_test_support.h"
#include "tests/legacy/widget_test_support.h"

namespace e_widget_hostile_test {

// Adds nothing to its base; it gives these tests a suite of their own and a class that
// ButtonHostileTest can extend.
class WidgetHostileTest : public WidgetTest {};

// ---- Static text ------------------------------------------------------------

TEST_F(WidgetHostileTest, StaticTextScrollPositionsAtTheIntLimits) {
  // View heights 0 and 1 with positions far below and past the range.
  for (int32_t view : {0, 1, 48}) {
    // A new sprite for each view height, so a position left by one view cannot influence the next.
    EStaticTextSprite s;
    ZGL_TEXT_STYLE style = FixedTextStyle(u"0\n1\n2\n3\n4\n5\n6\n7\n8\n9");
    ASSERT_EQ(s.SetTextStyle(&style, 100, view), ZSL_SUCCESS) << view;
    const int32_t range = s.GetRange();
    for (int32_t p : {INT_MIN, INT_MIN + 1, -1000, -1, range + 1, INT_MAX}) {
      s.SetPosition(p);
      EXPECT_LE(s.GetPosition(), range) << view << " " << p;
      // GetInfo may be null, as for a view with no rows. When there is a view, it must not be
      // taller than the text image it is cut from.
      if (const ZGL_IMAGE_INFO* shown = s.GetInfo()) {
        EXPECT_LE(shown->height, s.GetTextImage().GetHeight());
      }
    }
    // After all the extremes the sprite must still answer an ordinary position exactly, which
    // shows that no odd value was left behind in it.
    s.SetPosition(0);
    EXPECT_EQ(s.GetPosition(), 0);
  }
}

TEST_F(WidgetHostileTest, StaticTextViewSizesAtTheIntLimits) {
  const struct {
    int32_t width, height;
  } sizes[] = {{INT_MIN, INT_MIN}, {-1, -1}, {0, 0}, {100, INT_MIN}, {INT_MIN, 100}};
  for (const auto& size : sizes) {
    EStaticTextSprite s;
    ZGL_TEXT_STYLE style = FixedTextStyle(u"ab\ncd");
    const ZSLResult r = s.SetTextStyle(&style, size.width, size.height);
    // Refusing the size is accepted as well as building it. After a success the range may not be
    // negative: text height minus a view of INT_MIN is more than INT_MAX, so a plain int
    // difference would wrap below zero.
    if (r == ZSL_SUCCESS) {
      EXPECT_GE(s.GetRange(), 0) << size.width << " " << size.height;
      EXPECT_GT(s.GetTextImage().GetHeight(), 0);
    }
  }
}

TEST_F(WidgetHostileTest, LayoutRectanglesAndSpacingAtTheIntLimits) {
  // The first box is wider than an int can tell, since INT_MAX - INT_MIN is 4294967295 and wraps
  // to -1. The second is turned inside out, and the last lies against the right limit, where
  // adding 1 to its edge overflows.
  const ZGL_RECT boxes[] = {ZGL_RECT(INT_MIN, INT_MIN, INT_MAX, INT_MAX), ZGL_RECT(INT_MAX, INT_MAX, INT_MIN, INT_MIN),
                            ZGL_RECT(0, 0, -1, -1), ZGL_RECT(0, 0, 0, 0), ZGL_RECT(INT_MAX - 4, 0, INT_MAX, 10)};
  const int32_t spacings[] = {0, -16, INT_MAX, INT_MIN};
  for (int32_t align = ZGL_ALIGN_LEFT; align <= ZGL_ALIGN_ACCORDANCE; ++align) {
    for (const ZGL_RECT& box : boxes) {
      // One value goes into line height, indent and pitch together, so their sums overflow too.
      // Each alignment meets 5 boxes times 4 spacings, 20 layouts.
      for (int32_t spacing : spacings) {
        ERealFontImage layout;
        ZGL_TEXT_STYLE style = FixedTextStyle(u"ab\ncdef ghijklmnop\u3002");
        style.align = align;
        style.layout = box;
        style.lineHeight = spacing;
        style.indent = spacing;
        style.pitch = spacing;
        // Starts at -1, so an extent that the layout never writes fails the checks below.
        int32_t extent[2] = {-1, -1};
        EXPECT_EQ(LayoutStyledText(&layout, &style, extent), 0);
        EXPECT_GE(extent[0], 0);
        EXPECT_GE(extent[1], 0);
      }
    }
  }
}

TEST_F(WidgetHostileTest, ThousandsOfLinesStopAtTheUnboundedBottom) {
  std::u16string text;
  // At 16 pixels a line, 5000 lines would need 80000 rows. The limit is reached after about 2048
  // of them, and a view of 48 rows still leaves a range above 32000.
  for (int i = 0; i < 5000; ++i) text += u"x\n";
  EStaticTextSprite s;
  ZGL_TEXT_STYLE style = FixedTextStyle(text.c_str());
  style.layout = ZGL_RECT(0, 0, 15, 47);
  ASSERT_EQ(s.SetTextStyle(&style, 16, 48), ZSL_SUCCESS);
  // Lines of 16 run down to the left-aligned bottom of 32767.
  EXPECT_LE(s.GetTextImage().GetHeight(), 32767 + 16);
  EXPECT_GT(s.GetRange(), 32000);
}

TEST_F(WidgetHostileTest, AFailedRenderKeepsThePreviousTextShown) {
  EStaticTextSprite s;
  ZGL_TEXT_STYLE style = FixedTextStyle(u"0\n1\n2\n3\n4\n5\n6\n7\n8\n9");
  ASSERT_EQ(s.SetTextStyle(&style, 100, 48), ZSL_SUCCESS);
  s.SetPosition(20);
  // The pixels are held in a vector of their own, so the comparison after the failed call does not
  // read the image it is checking.
  const std::vector<uint32_t> shown = Pixels(s.GetInfo());
  const int32_t range = s.GetRange();
  // A view too large for any image buffer.
  EXPECT_STREQ(reinterpret_cast<const char*>(s.SetTextStyle(&style, INT_MAX, 48)),
               zgl_widget_messages::kImageBufferFailed);
  ASSERT_NE(s.GetTextImage().GetInfo(), nullptr);
  const ZGL_IMAGE_INFO* text = s.GetTextImage().GetInfo();
  // The shown image is a window into the text image that begins at the scroll position, here 20
  // rows down. If a failed render replaced or released the text image, this pointer would no
  // longer match.
  EXPECT_EQ(s.GetInfo()->pixels, text->pixels + 20 * text->pitch);
  EXPECT_EQ(Pixels(s.GetInfo()), shown);
  EXPECT_EQ(s.GetRange(), range);
}

TEST_F(WidgetHostileTest, ButtonsAndScrollBarsMadeAgainAfterAFailureShowNoReleasedImage) {
  // Declared before the button and the scroll bar, so it is destroyed after both. Their styles
  // hold pointers to its image record.
  ZGLImage part;
  part.CreateImage(kArgb, 16, 20, 32, 0);
  ZGL_BUTTON_STYLE b;
  std::memset(&b, 0, sizeof b);
  b.type = ZGL_BUTTON_PUSH;
  b.images[0] = part.GetInfo();
  b.width = 16;
  b.height = 20;
  EButtonSprite button;
  ASSERT_EQ(button.CreateButton(&b), ZSL_SUCCESS);
  // A state other than the one shown at first, so the failed creation has to clear whichever image
  // is displayed and not just the first.
  button.SetButtonState(EButtonSprite::stateFocus);
  ASSERT_NE(button.GetInfo(), nullptr);
  ZGL_BUTTON_STYLE huge = b;
  huge.width = huge.height = INT_MAX;
  // A failed result carries a pointer to its message text, which is why it is cast and compared as
  // a string.
  EXPECT_STREQ(reinterpret_cast<const char*>(button.CreateButton(&huge)), zgl_widget_messages::kStateBufferFailed);
  EXPECT_EQ(button.GetInfo(), nullptr);
  // The state images are views of buffers that the failed creation gave up. Any pointer left in
  // one of them would lead to released memory at the next draw.
  for (int32_t state = 0; state < ZGL_BUTTON_STATE_COUNT; ++state) EXPECT_EQ(button.GetStateImage(state), nullptr);
  ASSERT_EQ(button.CreateButton(&b), ZSL_SUCCESS);
  EXPECT_EQ(button.GetInfo(), button.GetStateImage(button.GetDisplayedState()));

  ZGL_SCROLL_BAR_STYLE style;
  std::memset(&style, 0, sizeof style);
  style.width = 16;
  style.height = 260;
  for (auto& bar : style.bars) bar = part.GetInfo();
  style.progress[0] = part.GetInfo();
  EScrollBarSprite bar;
  ASSERT_EQ(bar.CreateScrollBar(&style), ZSL_SUCCESS);
  bar.SetScrollRange(10);
  bar.SetScrollPos(5);
  ASSERT_NE(bar.GetTrack().GetInfo(), nullptr);
  // Same style but with every thumb part missing, so creation fails after an earlier success.
  // Track, thumb and fill must all drop their images then.
  ZGL_SCROLL_BAR_STYLE none = style;
  for (auto& t : none.bars) t = nullptr;
  EXPECT_NE(bar.CreateScrollBar(&none), ZSL_SUCCESS);
  EXPECT_EQ(bar.GetTrack().GetInfo(), nullptr);
  EXPECT_EQ(bar.GetThumb().GetInfo(), nullptr);
  EXPECT_EQ(bar.GetFill().GetInfo(), nullptr);
  // A press must still be handled while the bar has no images and no thumb to measure; the
  // successful creation that follows shows the object can be used again.
  EXPECT_TRUE(bar.OnLButtonDown(0, 5, 100));
  ASSERT_EQ(bar.CreateScrollBar(&style), ZSL_SUCCESS);
  EXPECT_NE(bar.GetTrack().GetInfo(), nullptr);
}

TEST_F(WidgetHostileTest, LongFaceListsAreTriedOnlySoFar) {
  // Each candidate costs a font lookup: beyond the 64th none is tried, and
  // a list of thousands falls back to its last entry at once.
  auto list = [](int missing) {
    // Builds a list with the given number of unknown faces ahead of one that is expected to be
    // found, and ends it with a fallback entry that resolves to its own name.
    std::string text;
    for (int i = 0; i < missing; ++i) text += "NoSuchFace" + std::to_string(i) + ";";
    return text + "IPAexGothic;Last";
  };
  // With 63 missing names the findable face is the 64th candidate and is still tried. With 64 it
  // is the 65th, so the last entry is returned without a lookup of it.
  const struct {
    int missing;
    const char* result;
  } cases[] = {{0, "IPAexGothic"}, {63, "IPAexGothic"}, {64, "Last"}, {5000, "Last"}};
  for (const auto& c : cases) {
    EString faces(list(c.missing).c_str());
    EXPECT_STREQ(ResolveFontFace(&faces)->GetString(), c.result) << c.missing;
  }
}

// ---- Glyph layout -----------------------------------------------------------

TEST_F(WidgetHostileTest, JustifiedTextInTinyAndHugeBoxes) {
  for (int32_t width : {INT_MIN, -1, 0, 1, INT_MAX}) {
    for (int32_t x : {INT_MIN, 0, INT_MAX}) {
      ERealFontImage layout;
      layout.SetFontObject(FixedFont());
      EXPECT_EQ(layout.PutTextJustified(u"abc\u3042", x, 0, width), 0);
      // Three letters and one kana make four glyphs. The box may move or squeeze them, but no
      // width or start may cause one to be dropped.
      EXPECT_EQ(layout.GetGlyphCount(), 4) << width << " " << x;
    }
  }
}

TEST_F(WidgetHostileTest, SurrogatePairsAreLaidOutInBothDirections) {
  for (bool vertical : {false, true}) {
    ERealFontImage layout;
    layout.SetFontObject(FixedFont());
    layout.m_bVertical = vertical;
    // The pen starts at 639 for vertical text and at 0 for horizontal, so both directions begin
    // with room to advance.
    layout.m_xPen = vertical ? 639 : 0;
    // Pairs, a lone lead at the end, a lone trail at the start.
    const char16_t text[] = u"\xDC00" u"a\xD83D\xDE00" u"b\xD840\xDC0B\xD83D";
    // PutText returns UTF-16 units, not characters: two pairs, two letters and two lone halves
    // make 8. The literal above is cut into pieces because a letter such as "a" directly after a
    // hex escape would be read as another digit of it.
    EXPECT_EQ(layout.PutText(text), int32_t(std::char_traits<char16_t>::length(text)));
  }
}

TEST_F(WidgetHostileTest, GdiFontsOfAbsurdSizesLayOutEveryWay) {
  // The face's em is bounded (4096 pixels), so the huge sizes stay cheap
  // enough for one character each.
  for (int32_t height : {0, 1, -1, INT_MIN}) {
    // Only the INT_MIN height is marked huge; its layouts below then get a single character
    // instead of a mixed string.
    const bool huge = height == INT_MIN;
    EFontObject font(height, INT_MIN, 0, 0, INT_MAX, 1, 0, 0, 1, 0, 0, 0, 0, "\x82\x6C\x82\x72 \x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E");
    HFONT handle = font.CreateFont();
    if (!handle) continue;  // no face installed: nothing to lay out
    // Way 0 is horizontal, way 1 vertical and way 2 justified across INT_MAX. All three use the
    // one handle, so the font object must outlive the layouts.
    for (int way = 0; way < 3; ++way) {
      ERealFontImage layout;
      layout.m_hFont = handle;
      layout.m_bVertical = way == 1;
      layout.m_xPen = way == 1 ? 639 : 0;
      if (way == 2) {
        EXPECT_EQ(layout.PutTextJustified(huge ? u"A" : u"A\x3042", 0, 0, INT_MAX), 0);
      } else {
        EXPECT_GE(layout.PutText(huge ? u"\x3002" : u"A\x3002\xD83D\xDE00"), 0);
      }
    }
  }
}

TEST_F(WidgetHostileTest, FaceNamesWithCutDoubleByteCharactersAndWideFaces) {
  // A record whose face ends in a lead byte without its trail, or fills
  // all 32 bytes without a terminator.
  LOGFONTA record;
  // The cleared record supplies the terminator at index 31, behind the 30 letters and the lone
  // lead byte.
  std::memset(&record, 0, sizeof record);
  std::memset(record.lfFaceName, 'a', 30);
  record.lfFaceName[30] = char(0x82);
  // Both are cut on a character boundary, as a face set by name is.
  EFontObject lead(&record);
  // The 30 letters stay and the lead byte at index 30 goes, as it has no trail byte to form a
  // character with.
  EXPECT_EQ(std::strlen(lead.GetFaceName()), 30u);
  lead.CreateFont();
  std::memset(record.lfFaceName, 0x82, sizeof record.lfFaceName);
  EFontObject full(&record);
  // At most 31 bytes fit before a terminator, and 15 double-byte characters take 30 of them. A
  // 16th would lose its second half, so the face ends at 30.
  EXPECT_EQ(std::strlen(full.GetFaceName()), 30u);
  full.CreateFont();
  // Faces outside the basic plane through the static text's face list.
  EStaticTextSprite s;
  ZGL_TEXT_STYLE style = FixedTextStyle(u"ab");
  ASSERT_EQ(s.SetTextStyle(&style, 40, 20), ZSL_SUCCESS);
  // Pairs, halves parted by the separator, lists of nothing but separators, and a name of 20
  // characters that takes 40 bytes in double-byte form, more than the face field holds.
  for (const char16_t* faces : {u"\xD83D\xDE00;Fixed", u"\xD83D;\xDE00", u"\xD840\xDC0B", u";;", u";",
                                u"\x30D5\x30A9\x30F3\x30C8\x30D5\x30A9\x30F3\x30C8\x30D5\x30A9\x30F3\x30C8"
                                u"\x30D5\x30A9\x30F3\x30C8\x30D5\x30A9\x30F3\x30C8;x"}) {
    s.SetFontName(faces);
    EXPECT_LE(std::strlen(s.GetTextStyle().font.lfFaceName), 31u);
    // Changing the face must not lose the text, even when the face list is useless.
    EXPECT_EQ(std::u16string(s.GetText()), u"ab");
  }
}

// One GDI font used by two layouts on two threads at once (a font handle
// is shareable, as the window system's is).
TEST_F(WidgetHostileTest, OneGdiFontLaysOutOnTwoThreadsAtOnce) {
  EFontObject font(16, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0, "\x82\x6C\x82\x72 \x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E");
  HFONT handle = font.CreateFont();
  if (!handle) GTEST_SKIP() << "no font installed for the mapped face";
  std::u16string text;
  for (char16_t c = 0x3041; c < 0x3041 + 80; ++c) text += c;
  text += u"\nABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\x3002\x300D";
  // Each thread writes to its own vector and builds its own layouts, so the font handle is what
  // they share. Three rounds make it likely that the two threads overlap; the glyphs of the last
  // round are the ones kept.
  auto lay = [&](std::vector<GlyphAt>* out) {
    for (int round = 0; round < 3; ++round) {
      ERealFontImage layout;
      layout.m_hFont = handle;
      layout.m_nRight = 199;
      layout.PutText(text.c_str());
      *out = Glyphs(layout);
    }
  };
  std::vector<GlyphAt> a, b, alone;
  // The thread copies the lambda, but the text and the handle inside it are references to locals
  // of this test. The join must come before those go out of scope.
  std::thread other(lay, &b);
  lay(&a);
  other.join();
  // Runs after the join, so nothing else uses the font. This is the reference that both concurrent
  // results are compared with.
  lay(&alone);
  EXPECT_EQ(a, alone);
  EXPECT_EQ(b, alone);
}

// ---- Skin archives ----------------------------------------------------------

const char* kHostileSystemInf =
    "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\n"
    "<skin><resource>"
    "<image id=\"bg\" src=\"bg.zri\"/><image id=\"bg\" src=\"bg.zri\"/>"
    "<sound id=\"short\" src=\"short.zri\"/><sound id=\"long\" src=\"long.zri\"/>"
    "<sound id=\"dyn\" src=\"short.zri\" way=\"dynamic\"/><sound id=\"st\" src=\"bg.zri\" way=\"static\"/>"
    "</resource><declare_style><button id=\"b\"/><button id=\"b\"/></declare_style>"
    "<window id=\"w\"><page id=\"inner\"/></window><page id=\"p\"/></skin>\n";

// Replaces just the description; the image and both sounds stay in the archive, so a test can
// change what the skin declares without changing what it contains.
std::string HostileSkin(const std::string& systemInf = kHostileSystemInf) {
  return skin_test::WriteSkin({{"system.inf", systemInf},
                               {"bg.zri", skin_test::ImageFile(16, 8)},
                               {"short.zri", skin_test::SoundFile(-1)},
                               {"long.zri", skin_test::SoundFile(100000)}});
}

// Counts reports through the overridden hook, so a test can require that a load raised none.
class CountingManager : public EFormResourceManager {
 public:
  void ReportError(const char*) override { ++reports; }
  int reports = 0;
};

TEST_F(WidgetHostileTest, CutAndDamagedSkinsFailCleanly) {
  const std::string good = HostileSkin();
  {
    // The undamaged skin must load first, otherwise the failures below would prove nothing about
    // the damage. The count of 5 includes "bg" twice, as a repeated id is entered again.
    skin_test::SkinFile skin(good);
    CountingManager m;
    ASSERT_EQ(m.LoadSkin(&skin.file, nullptr), ZSL_SUCCESS);
    // "st" names an image as a static sound: not entered.
    ASSERT_EQ(m.GetResourceCount(), 5u);
  }
  std::vector<std::string> damaged;
  // Spreads the damage over at most 37 places, and the added 1 keeps the step above zero for a
  // tiny file. For 1000 bytes the step is 28, which gives 36 places and 108 damaged files.
  const size_t stride = 1 + good.size() / 37;
  for (size_t at = 0; at < good.size(); at += stride) {
    // The first cut is at 0, so an empty file is among the cases.
    damaged.push_back(good.substr(0, at));
    std::string flipped = good;
    // The mask has bits set, so the byte always changes, whatever its value was.
    flipped[at] = char(flipped[at] ^ 0xA5);
    damaged.push_back(flipped);
    std::string ones = good;
    // Four bytes of 0xFF turn a 32-bit size or count into its largest unsigned value, or -1 when
    // read as signed. The bound on i keeps the write inside the file near its end.
    for (size_t i = at; i < ones.size() && i < at + 4; ++i) ones[i] = char(0xFF);
    damaged.push_back(ones);
  }
  for (size_t i = 0; i < damaged.size(); ++i) {
    skin_test::SkinFile skin(damaged[i]);
    CountingManager m;
    EDescription tree;
    const ZSLResult r = m.LoadSkin(&skin.file, &tree);
    // Damage may hit bytes that do not matter, so success is accepted too. A load that fails must
    // leave no pages in this new manager.
    if (r != ZSL_SUCCESS) {
      EXPECT_EQ(m.GetPageCount(), 0u) << i;
    }
    // Whatever loaded is whole: images have pixels, sounds opened.
    for (const char16_t* id : {u"bg", u"short", u"long", u"dyn", u"st"}) {
      if (auto* a = zsl_cast<ZGLAnimation>(m.FindResource(id))) {
        EXPECT_NE(a->GetInfo(), nullptr) << i;
      }
    }
    ZGL_IMAGE_INFO view;
    // The result is not checked, since "bg" may be missing or have a different size; the call has
    // to cope with either.
    m.GetImage(u"bg:RECT(1,1,4,4)", &view);
  }
}

// Every byte of the head of each entry damaged: image and sound headers
// whose sizes and counts lie.
TEST_F(WidgetHostileTest, EntriesWhoseHeadersLie) {
  const std::string image = skin_test::ImageFile(16, 8), sound = skin_test::SoundFile(100000);
  const std::string good = HostileSkin();
  for (const std::string* entry : {&image, &sound}) {
    // Finds the entry by its bytes, which works because the archive stores it unchanged. The
    // assertion below stops the test if that is no longer so, before it damages the wrong place.
    const size_t start = good.find(*entry);
    ASSERT_NE(start, std::string::npos);
    for (size_t at = start; at < start + 64 && at < good.size(); ++at) {
      for (int kind = 0; kind < 2; ++kind) {
        std::string bytes = good;
        if (kind == 0) bytes[at] = char(bytes[at] ^ 0xA5);
        // Runs for the second kind alone, because the loop condition tests it; the first kind has
        // already changed its one byte above.
        for (size_t i = at; kind == 1 && i < bytes.size() && i < at + 4; ++i) bytes[i] = char(0xFF);
        skin_test::SkinFile skin(bytes);
        CountingManager m;
        // Refusal and success both count as correct here. What matters is that an image found
        // afterwards really has pixels.
        m.LoadSkin(&skin.file, nullptr);
        if (auto* a = zsl_cast<ZGLAnimation>(m.FindResource(u"bg"))) {
          EXPECT_NE(a->GetInfo(), nullptr) << at;
        }
      }
    }
  }
}

// Entry names whose double-byte characters end in 0x5C (a backslash as a
// single byte) and ids outside the basic plane.
TEST_F(WidgetHostileTest, PathsWithTrailBytesThatLookLikeBackslashes) {
  // "表" is 0x95 0x5C, "ソ" 0x83 0x5C in the archive's names; the
  // description is UTF-8 (the emoji as four bytes).
  const std::string table = "\x95\x5C.zri", so = "\x83\x5C\x83\x5C.zri";
  const std::string inf = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<skin><resource>"
                          "<image id=\"a\" src=\"img\\\xE8\xA1\xA8.zri\"/>"
                          "<image id=\"b\" src=\"\xE3\x82\xBD\xE3\x82\xBD.zri\"/>"
                          "<image id=\"\xF0\x9F\x98\x80\" src=\"\xE3\x82\xBD\xE3\x82\xBD.zri\"/></resource></skin>";
  // The second list holds the entry that the description reaches through "img\". A path search
  // that goes byte by byte would take the trail byte of a name for a separator and look for the
  // wrong entry.
  skin_test::SkinFile skin(skin_test::WriteSkin({{"system.inf", inf}, {so, skin_test::ImageFile(5, 3)}},
                                                {{table, skin_test::ImageFile(7, 2)}}));
  CountingManager m;
  ASSERT_EQ(m.LoadSkin(&skin.file, nullptr), ZSL_SUCCESS);
  EXPECT_EQ(m.reports, 0);
  auto* a = zsl_cast<ZGLAnimation>(m.FindResource(u"a"));
  auto* b = zsl_cast<ZGLAnimation>(m.FindResource(u"b"));
  auto* wide = zsl_cast<ZGLAnimation>(m.FindResource(u"\xD83D\xDE00"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(wide, nullptr);
  // The two files differ in width, 7 and 5, so the widths show which entry each id was resolved
  // to.
  EXPECT_EQ(a->GetWidth(), 7);
  EXPECT_EQ(b->GetWidth(), 5);
  EXPECT_EQ(wide->GetWidth(), 5);
  ZGL_IMAGE_INFO view;
  ASSERT_NE(m.GetImage(u"\xD83D\xDE00:RECT(1,1,2,2)", &view), nullptr);
  // The third number of a RECT reference is the width, so 2 is expected. The id before the colon
  // is a surrogate pair and has to survive the split.
  EXPECT_EQ(view.width, 2);
}

TEST_F(WidgetHostileTest, DeeplyNestedDescriptionsAreRefusedOrCopiedWhole) {
  for (int depth : {255, 10000}) {
    std::string inf = "<skin><window id=\"deep\">";
    // All the opening tags come before the closing ones, so each element is a child of the one
    // before it. A walk that recurses once per level therefore goes as deep as the number says.
    for (int i = 0; i < depth; ++i) inf += "<a>";
    for (int i = 0; i < depth; ++i) inf += "</a>";
    inf += "</window><declare_style><s id=\"deep\">";
    for (int i = 0; i < depth; ++i) inf += "<b>";
    for (int i = 0; i < depth; ++i) inf += "</b>";
    inf += "</s></declare_style></skin>";
    skin_test::SkinFile skin(skin_test::WriteSkin({{"system.inf", inf}}));
    CountingManager m;
    m.LoadSkin(&skin.file, nullptr);
    // Freeing the copied window and style trees is part of the test, as releasing a deep tree can
    // exhaust the stack just as building one can.
    m.Clear();
  }
}

TEST_F(WidgetHostileTest, ASecondLoadAndALoadAfterAFailureLeaveNothingStale) {
  skin_test::SkinFile first(HostileSkin());
  skin_test::SkinFile second(HostileSkin("<skin><page id=\"q\"/></skin>"));
  skin_test::SkinFile broken(HostileSkin("<form><page id=\"r\"/></form>"));
  CountingManager m;
  // One tree is passed to every load, so nodes of an earlier skin would show up in the later
  // counts.
  EDescription tree;
  ASSERT_EQ(m.LoadSkin(&first.file, &tree), ZSL_SUCCESS);
  EXPECT_NE(m.FindPage(u"w"), nullptr);
  // The caller's tree is read again, not added to: the second skin's pages.
  ASSERT_EQ(m.LoadSkin(&second.file, &tree), ZSL_SUCCESS);
  EXPECT_EQ(m.GetPageCount(), 1u);
  EXPECT_NE(m.FindPage(u"q"), nullptr);
  EXPECT_EQ(tree.GetChildCount(), 1);
  // A failed load keeps the tables as they were.
  const uint32_t resources = m.GetResourceCount();
  // This description is well formed but has "form" as its root where "skin" is required, so the
  // load fails after the parse and not inside it.
  EXPECT_STREQ(reinterpret_cast<const char*>(m.LoadSkin(&broken.file, &tree)), zgl_widget_messages::kSkinTagMissing);
  EXPECT_EQ(m.GetResourceCount(), resources);
  EXPECT_NE(m.FindPage(u"q"), nullptr);
  EXPECT_EQ(m.FindPage(u"r"), nullptr);
  // Clear, then the first skin again: the same tables as the first time.
  m.Clear();
  // The first load moved the file position, so the file has to be rewound before it can be read
  // again.
  first.file.Seek(0, ZSLFileObject::seekStart);
  ASSERT_EQ(m.LoadSkin(&first.file, &tree), ZSL_SUCCESS);
  // Five resources with both "bg" entries, two styles because the repeated button is kept, and two
  // pages: the window "w" and the page "p". The page nested inside the window is not counted.
  EXPECT_EQ(m.GetResourceCount(), 5u);
  EXPECT_EQ(m.GetStyleCount(), 2u);
  EXPECT_EQ(m.GetPageCount(), 2u);
}

TEST_F(WidgetHostileTest, RectangleReferencesAtAndBeyondTheIntLimits) {
  EFormResourceManager m;
  // The manager owns the image once it is added, so the test does not delete it.
  auto* bg = new ZGLAnimation;
  ASSERT_NE(bg->CreateImage(kArgb, 64, 32, 32, 0), nullptr);
  m.AddResource(u"bg", bg);
  const char16_t* texts[] = {
      u"bg:RECT(2147483647,2147483647,2147483647,2147483647)", u"bg:RECT(-2147483648,-2147483648,-2147483648,-2147483648)",
      u"bg:RECT(-2147483648,0,2147483647,8)", u"bg:RECT(0,-2147483648,8,2147483647)",
      u"bg:RECT(99999999999999999999,0,8,8)", u"bg:RECT(FFFFFFFFFFH,0,8,8)", u"bg:RECT(0,0,-5,-5)",
      u"bg:RECT(-2147483648,-2147483648,2147483647,2147483647)"};
  // The numbers are left, top, width and height. INT_MAX + INT_MAX does not fit an int, so the far
  // edge must be clipped without that plain sum. Null is an accepted answer; a view that is
  // returned must be non-empty and no larger than the 64 by 32 image.
  for (const char16_t* t : texts) {
    ZGL_IMAGE_INFO view;
    if (ZGL_IMAGE_INFO* image = m.GetImage(t, &view)) {
      EXPECT_LE(image->width, 64);
      EXPECT_LE(image->height, 32);
      EXPECT_GT(image->width, 0);
      EXPECT_GT(image->height, 0);
    }
  }
}

// Streams of a skin played (shared) on a mixing server's clock thread
// while another thread clears the manager that owns them.
TEST_F(WidgetHostileTest, SoundsPlayWhileTheManagerIsClearedOnAnotherThread) {
  skin_test::SkinFile skin(HostileSkin());
  for (int round = 0; round < 3; ++round) {
    auto* m = new CountingManager;
    // The rounds share one file object, and the previous load left it at a later position.
    skin.file.Seek(0, ZSLFileObject::seekStart);
    ASSERT_EQ(m->LoadSkin(&skin.file, nullptr), ZSL_SUCCESS);
    auto* server = new EWaveMixingServer;
    ASSERT_EQ(server->OpenTimerOutput(20, 10, 22050, 2, 16), 0u);
    std::vector<QMASoundStream*> players;
    for (const char16_t* id : {u"short", u"long", u"dyn"}) {
      auto* source = zsl_cast<QMASoundStream>(m->FindResource(id));
      ASSERT_NE(source, nullptr);
      auto* player = new QMASoundStream(server);
      // The player shares the sound data of the source. That data has to outlive the source,
      // because the other thread clears the manager while the player is still running.
      ASSERT_EQ(player->ShareSound(source), 0u);
      ASSERT_EQ(player->Play(true, platform::kNoHandle), 0u);
      players.push_back(player);
    }
    std::thread clearer([m] {
      // The clear comes about 15 ms into the 40 ms wait, while the clock thread is mixing. After
      // the join another 20 ms pass, so blocks are also mixed with the sources gone.
      platform::Sleep(15);
      m->Clear();
    });
    platform::Sleep(40);
    clearer.join();
    platform::Sleep(20);
    // The order matters: the players were made on the server and must be stopped and deleted
    // before it. The manager goes last, after the join, because the other thread used its pointer.
    for (QMASoundStream* p : players) {
      EXPECT_EQ(p->Stop(), 0u);
      delete p;
    }
    delete server;
    delete m;
  }
}

TEST_F(WidgetHostileTest, StyleElementsWithIntsAtTheLimitsAndWideFaces) {
  EFormResourceManager m;
  auto* anim = new ZGLAnimation;
  anim->CreateImage(kArgb, 8, 8, 32, 0);
  m.AddResource(u"a", anim);
  // Both int limits, a number that does not fit even 64 bits, and INT_MAX once more in hexadecimal
  // form with its H suffix.
  const char* values[] = {"2147483647", "-2147483648", "99999999999999999999", "7FFFFFFFH"};
  for (const char* v : values) {
    std::string attrs;
    // Every element gets the whole set of attributes with the same value, so any reader finds an
    // extreme in each field it looks for.
    for (const char* name : {"left", "top", "width", "height", "line_height", "indent", "pitch", "size", "x", "y",
                             "color", "transparency", "interval", "range", "pos", "line_space"})
      attrs += std::string(" ") + name + "=\"" + v + "\"";
    // A face of twenty double-byte characters and one outside the plane
    // (Shift-JIS has none: converted to '?').
    const std::string text = "<style><arrange" + attrs + "/><font" + attrs +
                             " face=\"\x83\x74\x83\x48\x83\x93\x83\x67\x83\x74\x83\x48\x83\x93\x83\x67\x83\x74\x83\x48"
                             "\x83\x93\x83\x67\x83\x74\x83\x48\x83\x93\x83\x67\x83\x74\x83\x48\x83\x93\x83\x67;&#x1F600;\"/>"
                             "<text" + attrs + "/><shadow" + attrs + "/><border" + attrs + "/><caret" + attrs + "/>"
                             "<frame" + attrs + " left_image=\"a:RECT(" + v + "," + v + "," + v + "," + v + ")\""
                             " right_image=\"a\" text_way_image=\"a\"/></style>";
    EDescription root;
    ASSERT_EQ(ParseDescription(root, text.c_str()), ZSL_SUCCESS) << v;
    const EDescription* e = root.GetChildAt(0);
    ZGL_TEXT_STYLE textStyle;
    m.ReadTextStyle(&textStyle, e);
    // Twenty double-byte characters need 40 bytes, so the name has to be cut to leave room for its
    // terminator.
    EXPECT_LE(std::strlen(textStyle.font.lfFaceName), 31u) << v;
    // The right edge comes from left and width. With both at INT_MAX the sum would wrap to a
    // negative edge left of the start.
    EXPECT_LE(textStyle.layout.left, textStyle.layout.right) << v;
    ZGL_EDIT_STYLE edit;
    ZGL_IMAGE_INFO editImages[ZGL_EDIT_VIEWS];
    m.ReadEditStyle(&edit, e, editImages);
    ZGL_LIST_VIEW_STYLE list;
    m.ReadListViewStyle(&list, e);
  }
}

// Images whose sizes sum past the int range (a record that only claims
// its size: the readers read no pixels).
TEST_F(WidgetHostileTest, StyleSizesSummedFromHugeImages) {
  ZGLImage real;
  real.CreateImage(kArgb, 2, 2, 32, 0);
  ZGL_IMAGE_INFO claimed = *real.GetInfo();
  // The record is a copy that still points to the pixels of the 2 by 2 image, so any reader that
  // touched pixels by the claimed size would run far beyond them.
  claimed.size = ZGL_IMAGE_INFO_PLAIN;
  claimed.width = claimed.height = 1 << 30;
  EFormResourceManager m;
  auto* huge = new ZGLAnimation;
  huge->AttachImage(&claimed);
  m.AddResource(u"h", huge);
  for (const char* type : {"horz", "vert"}) {
    const std::string text = std::string("<style><arrange type=\"") + type +
                             "\"/><frame left=\"h\" right=\"h\" way=\"h\" left_image=\"h\" right_image=\"h\""
                             " text_way_image=\"h\"/><bar left=\"h\" right=\"h\" way=\"h\"/></style>";
    EDescription root;
    ASSERT_EQ(ParseDescription(root, text.c_str()), ZSL_SUCCESS);
    ZGL_PROGRESS_BAR_STYLE progress;
    ZGL_IMAGE_INFO progressImages[ZGL_PROGRESS_VIEWS];
    ASSERT_EQ(m.ReadProgressBarStyle(&progress, root.GetChildAt(0), progressImages), 0);
    // Left, right and way add up to 3 * 2^30 = 3221225472, so the sum must stop at INT_MAX. Taking
    // the larger side serves both directions, as the sum falls on the width for one and on the
    // height for the other.
    EXPECT_EQ(std::max(progress.width, progress.height), INT_MAX) << type;
    ZGL_EDIT_STYLE edit;
    ZGL_IMAGE_INFO editImages[ZGL_EDIT_VIEWS];
    m.ReadEditStyle(&edit, root.GetChildAt(0), editImages);
    EXPECT_EQ(edit.width, INT_MAX);
  }
  // Detached before the manager releases the animation, since the pixels belong to the small image
  // and not to this one.
  huge->AttachImage(nullptr);
}

// ---- Buttons ----------------------------------------------------------------

struct Command {
  // After a deletion the stored sender is a dangling pointer, so the tests look at the parameters
  // and do not follow it.
  ESpriteInterface* sender;
  int32_t param1, param2;
};

// A root that keeps commands and can delete their sender on the spot.
class DeletingRoot : public ESpriteInterface {
 public:
  void PostCommand(ESpriteInterface* sender, int32_t p1, int32_t p2, int32_t, bool) override {
    // Recorded before the deletion, so the command that triggered it can still be counted.
    commands.push_back({sender, p1, p2});
    if (deleteOn >= 0 && p1 == deleteOn && sender) {
      // Disarmed before the sprite is deleted, so a command sent during the deletion cannot delete
      // it twice. The -1 also tells the test that the awaited notification really came.
      deleteOn = -1;
      DeleteSprite(sender);
    }
  }
  std::vector<Command> commands;
  int32_t deleteOn = -1;
};

// A global because the tick source is a plain function pointer and cannot carry a state of its
// own. SetUp resets it for each test.
uint32_t g_now = 0;
uint32_t FakeNow() { return g_now; }

class ButtonHostileTest : public WidgetHostileTest {
 protected:
  void SetUp() override {
    WidgetHostileTest::SetUp();
    root = new DeletingRoot;
    EButtonSprite::SetTickSource(&FakeNow);
    g_now = 0;
    image.CreateImage(kArgb, 8, 8, 32, 0);
    FillPixels(image.GetInfo(), 0xFF000001u);
  }
  void TearDown() override {
    // The root deletes the controls added to it, and their styles came from the shared image, so
    // the root has to go first. The tick source is then taken back, so that other tests do not
    // read this clock.
    delete root;
    image.DeleteImage();
    EButtonSprite::SetTickSource(nullptr);
    WidgetHostileTest::TearDown();
  }
  // Adds a shown 8 by 8 button that the root owns, so callers must not delete the returned
  // pointer.
  EButtonSprite* Add(int32_t type, const char16_t* name, bool groupStart = true) {
    auto* b = new EButtonSprite;
    ZGL_BUTTON_STYLE s;
    std::memset(&s, 0, sizeof s);
    s.type = type;
    s.images[0] = image.GetInfo();
    s.width = s.height = 8;
    EXPECT_EQ(b->CreateButton(&s), ZSL_SUCCESS);
    // Cleared after creation and before the button joins the list, so that it does not start a
    // radio group of its own there.
    if (!groupStart) b->SetInterfaceFlags(b->GetInterfaceFlags() & ~ESPRITE_GROUP_BOUNDARY);
    root->AddControl(name, b);
    b->Show(true);
    return b;
  }
  // Counts commands whose first parameter is 0, which is the value a click posts.
  size_t Clicks() const {
    size_t n = 0;
    for (const Command& c : root->commands) n += c.param1 == 0 ? 1 : 0;
    return n;
  }
  ZGLImage image;
  DeletingRoot* root = nullptr;
};

TEST_F(ButtonHostileTest, CaptionsInBoxesAtTheIntLimits) {
  std::u16string lines;
  for (int i = 0; i < 200; ++i) lines += u"\x3042\n";
  const ZGL_RECT boxes[] = {ZGL_RECT(INT_MIN, INT_MIN, INT_MAX, INT_MAX), ZGL_RECT(INT_MAX, INT_MAX, INT_MIN, INT_MIN),
                            ZGL_RECT(-5, -5, 2, 2)};
  for (int32_t align = ZGL_ALIGN_LEFT; align <= ZGL_ALIGN_ACCORDANCE; ++align) {
    for (const ZGL_RECT& box : boxes) {
      ZGL_BUTTON_STYLE s;
      std::memset(&s, 0, sizeof s);
      s.type = ZGL_BUTTON_PUSH;
      s.width = s.height = 8;
      // Every state gets the same extreme box and shadow offsets, so position plus offset
      // overflows in each of them. The 200-line text goes to the first state alone, and the others
      // keep a null text.
      for (ZGL_TEXT_STYLE& t : s.texts) {
        t = FixedTextStyle(nullptr);
        t.align = align;
        t.layout = box;
        t.shadowTransparency = 0;
        t.shadowX = INT_MAX;
        t.shadowY = INT_MIN;
        t.flags = ZGL_TEXT_BORDER;
        t.borderTransparency = 0;
      }
      s.texts[0].text = lines.c_str();
      EButtonSprite b;
      ASSERT_EQ(b.CreateButton(&s), ZSL_SUCCESS);
      // Replacing the caption lays the text out again in the same box, this time with a surrogate
      // pair in it.
      EXPECT_EQ(b.SetCaption(u"ab\xD83D\xDE00"), 0);
    }
  }
}

TEST_F(ButtonHostileTest, PushRepeatWithAClockThatJumps) {
  EButtonSprite* b = Add(ZGL_BUTTON_PUSH, u"b");
  b->SetPushRepeat(1000, 200);
  const uint32_t kDay = 86400000u;
  const struct {
    uint32_t start, jump;
    size_t after;  // clicks in the eight intervals after the jump
  } jumps[] = {
      {5000, kDay, 8},             // forward by a day
      {5000, 10 * kDay, 8},        // forward past the signed range
      {kDay, uint32_t(-kDay), 8},  // back by a day: counted again from then
      {0xFFFFFF00u, 0x200, 5},     // across the tick's wrap: the plain schedule
  };
  for (const auto& j : jumps) {
    // Drops what the previous case left, including anything posted by its release after the counts
    // were taken.
    root->commands.clear();
    g_now = j.start;
    b->OnLButtonDown(0, 1, 1);
    // Unsigned addition wraps on purpose. In the third case 86400000 + 4208567296 gives 0, a clock
    // set back to its start. In the fourth the tick becomes 0x100, and the unsigned difference is
    // still 512.
    g_now = j.start + j.jump;
    // Ten ticks at one moment after the jump: one click at most, no burst
    // of make-up clicks.
    for (int i = 0; i < 10; ++i) b->OnTimerMessage(1);
    EXPECT_LE(Clicks(), 1u) << j.start << " " << j.jump;
    // Held on, it repeats every interval again, not days later.
    const size_t before = Clicks();
    // After the wrap case, 512 ms have passed of a delay of 1000, so the steps at 712 and 912 give
    // no click and fewer than eight are expected. The other cases must click at every step.
    for (int i = 0; i < 8; ++i) {
      g_now += 200;
      b->OnTimerMessage(1);
    }
    EXPECT_EQ(Clicks(), before + j.after) << j.start << " " << j.jump;
    b->OnLButtonUp(0, 1, 1);
  }
}

TEST_F(ButtonHostileTest, RadioGroupsWithoutAStart) {
  // No button carries the group start: the walks stop at the list ends.
  EButtonSprite* a = Add(ZGL_BUTTON_RADIO, u"a", false);
  EButtonSprite* b = Add(ZGL_BUTTON_RADIO, u"b", false);
  EButtonSprite* c = Add(ZGL_BUTTON_RADIO, u"c", false);
  // Without a group start the three buttons form one group, so checking the last must clear the
  // first across the one between them.
  a->SetCheck(true);
  c->SetCheck(true);
  EXPECT_FALSE(a->IsChecked());
  EXPECT_TRUE(c->IsChecked());
  b->SetCheck(true);
  EXPECT_FALSE(c->IsChecked());
  // The middle button handles each arrow key, though the search for a neighbour can reach either
  // end of the list without meeting a group start.
  for (uint32_t key : {platform::VK_LEFT, platform::VK_RIGHT, platform::VK_UP, platform::VK_DOWN})
    EXPECT_TRUE(b->OnWindowMessage(0, platform::WM_KEYDOWN, key, 0));
  // A radio button alone, and one outside any interface.
  EButtonSprite alone;
  ZGL_BUTTON_STYLE s;
  std::memset(&s, 0, sizeof s);
  s.type = ZGL_BUTTON_RADIO;
  s.width = s.height = 4;
  ASSERT_EQ(alone.CreateButton(&s), ZSL_SUCCESS);
  // This button has no parent, so there is no list of siblings to walk, and the check still has to
  // take effect.
  alone.SetCheck(true);
  EXPECT_TRUE(alone.IsChecked());
}

TEST_F(ButtonHostileTest, ReflectedRectanglesAtTheIntLimits) {
  EFormResourceManager manager;
  auto* anim = new ZGLAnimation;
  anim->CreateImage(kArgb, 10, 10, 32, 0);
  manager.AddResource(u"s", anim);
  root->SetFormResourceManager(&manager);
  auto* target = new EAnimationSprite;
  root->AddControl(u"target", target);
  EButtonSprite* b = Add(ZGL_BUTTON_CHECK, u"b");
  for (const char* ref : {"s:RECT(2147483647,2147483647,2147483647,2147483647)",
                          "s:RECT(-2147483648,-2147483648,-2147483648,-2147483648)", "s:RECT(1,1,-2147483648,2147483647)",
                          "s:RECT(2,2,3,3)"}) {
    EDescription command;
    const std::string text = std::string("<status_reflection target=\"target\"><normal image=\"") + ref +
                             "\"/></status_reflection>";
    ASSERT_EQ(ParseDescription(command, text.c_str()), ZSL_SUCCESS);
    b->ReadStatusReflection(command.GetChildAt(0));
    // Setting the state makes the button apply its reflection, which puts the referenced part of
    // the image on the target. The target may also end up with no image.
    b->SetButtonState(0);
    if (const ZGL_IMAGE_INFO* shown = target->GetInfo()) {
      EXPECT_LE(shown->width, 10) << ref;
      EXPECT_LE(shown->height, 10) << ref;
    }
  }
  // The last reference asks for a width of 3 that lies fully inside the image, so an ordinary
  // rectangle still works after the extreme ones.
  EXPECT_EQ(target->GetWidth(), 3);
  // The root outlives this test body, but the manager does not. The sprites go first because the
  // target shows an image the manager owns, and then the root forgets the manager.
  root->DeleteAllSprites();
  root->SetFormResourceManager(nullptr);
}

TEST_F(ButtonHostileTest, DeletedFromInsideItsOwnNotification) {
  // Each notification the button sends, with the button deleted by the
  // receiver before the call returns.
  enum Way { kClickRelease, kStateChange, kRepeat, kSpaceUp, kRadioSpace, kRightRelease, kDisableFocused,
             kKillFocus };
  for (int way = kClickRelease; way <= kKillFocus; ++way) {
    root->commands.clear();
    EButtonSprite* b = Add(way == kRadioSpace ? ZGL_BUTTON_RADIO : ZGL_BUTTON_PUSH, u"doomed");
    // No delay and an interval of 10, so the later step of 100 is enough for a repeat.
    b->SetPushRepeat(0, 10);
    b->SetRightClick(9);
    // State notifications are switched on just for the ways that wait for one. Elsewhere a state
    // value of 0 could be taken for a click and delete the button too early.
    if (way == kStateChange || way >= kDisableFocused) b->SetStatusNotification(5);
    if (way >= kDisableFocused) root->SetFocusChild(b);  // shown: focus
    // Armed after the focus is set, because gaining the focus posts a state change of its own.
    // From here on the awaited call deletes the button, so nothing may use the pointer after it.
    root->deleteOn = way == kStateChange ? EButtonSprite::stateActivePushed : 0;
    switch (way) {
      case kClickRelease:
        b->OnLButtonDown(0, 1, 1);
        b->OnLButtonUp(0, 1, 1);
        break;
      case kStateChange:
        b->OnLButtonDown(0, 1, 1);
        break;
      case kRepeat:
        b->OnLButtonDown(0, 1, 1);
        g_now += 100;
        b->OnTimerMessage(1);
        break;
      case kSpaceUp:
        b->OnWindowMessage(0, platform::WM_KEYDOWN, platform::VK_SPACE, 0);
        b->OnWindowMessage(0, platform::WM_KEYUP, platform::VK_SPACE, 0);
        break;
      case kRadioSpace:
        b->OnWindowMessage(0, platform::WM_KEYDOWN, platform::VK_SPACE, 0);
        break;
      case kRightRelease:
        root->deleteOn = 0;
        b->OnRButtonDown(0, 1, 1);
        b->OnRButtonUp(0, 1, 1);
        break;
      case kDisableFocused:  // losing the focus shows state 0 first
        b->SetEnabled(false);
        break;
      case kKillFocus:
        root->SetFocusChild(nullptr);
        break;
    }
    // Without this check a way that sends no notification would pass without testing anything.
    EXPECT_EQ(root->deleteOn, -1) << way;
    EXPECT_EQ(root->FindSpriteByName(u"doomed"), nullptr) << way;
  }
}

// ---- Scroll and progress bars, animations -----------------------------------

TEST_F(ButtonHostileTest, ScrollBarDeletedFromInsideItsNotifications) {
  ZGLImage arrow, thumb;
  arrow.CreateImage(kArgb, 16, 20, 32, 0);
  FillPixels(arrow.GetInfo(), 0xFF101010);
  thumb.CreateImage(kArgb, 16, 20, 32, 0);
  FillPixels(thumb.GetInfo(), 0xFF202020);
  ZGL_SCROLL_BAR_STYLE style = ArrowedBarStyle(arrow, thumb);
  // The way in and the notification whose receiver deletes the bar.
  enum Way { kArrowClick, kArrowRepeat, kTrack, kDragEnd, kEnter, kLeave };
  // Indexed by Way, so the two lists must keep the same order.
  const int32_t deleteOn[] = {EScrollBarSprite::notifyArrow, EScrollBarSprite::notifyArrow,
                              EScrollBarSprite::notifyTrack, EScrollBarSprite::notifyDragEnd,
                              EScrollBarSprite::notifyEnter, EScrollBarSprite::notifyLeave};
  for (int way = kArrowClick; way <= kLeave; ++way) {
    auto* bar = new EScrollBarSprite;
    ASSERT_EQ(bar->CreateScrollBar(&style), ZSL_SUCCESS);
    root->AddControl(u"bar", bar);
    bar->Show(true);
    bar->SetScrollRange(100);
    bar->SetScrollPos(50);
    // Armed after the range and position are set, so a notification from the setup cannot delete
    // the bar.
    root->deleteOn = deleteOn[way];
    switch (way) {
      case kArrowClick:
        // The arrow notifies on release, not on press. If the press already posted it, the release
        // below would be called on a deleted bar.
        bar->OnLButtonDown(0, 5, 250);
        bar->OnLButtonUp(0, 5, 250);
        break;
      case kArrowRepeat:
        bar->OnLButtonDown(0, 5, 250);
        g_now += 5000;
        bar->OnTimerMessage(1);
        break;
      case kTrack:
        bar->OnLButtonDown(0, 5, 200);
        break;
      case kDragEnd: {
        // The thumb's place depends on the position, so it is read from the bar; 5 rows further
        // down is inside its 20 rows. Press and release without a move must still end as a drag.
        const int32_t y = bar->GetThumb().GetSpritePosition().y + 5;
        bar->OnLButtonDown(0, 5, y);
        bar->OnLButtonUp(0, 5, y);
        break;
      }
      case kEnter:
        bar->OnMouseMove(0, 5, 100);
        break;
      case kLeave:
        bar->OnMouseMove(0, 5, 100);
        root->deleteOn = deleteOn[way];
        bar->OnMouseLeave(0, 5, 100);
        break;
    }
    EXPECT_EQ(root->deleteOn, -1) << way;
    EXPECT_EQ(root->FindSpriteByName(u"bar"), nullptr) << way;
    // Removes the bar if it survived, so a failed way does not leave a second sprite with the same
    // name for the next one.
    root->DeleteAllSprites();
  }
}

TEST_F(WidgetHostileTest, ScrollBarPointsAndOriginsAtTheIntLimits) {
  ZGLImage thumb;
  thumb.CreateImage(kArgb, 16, 20, 32, 0);
  for (int32_t offset : {0, -1000, INT_MIN / 2}) {
    ZGL_SCROLL_BAR_STYLE style;
    std::memset(&style, 0, sizeof style);
    style.width = 16;
    style.height = 260;
    style.barOffsetY = offset;
    for (auto& bar : style.bars) bar = thumb.GetInfo();
    EScrollBarSprite bar;
    ASSERT_EQ(bar.CreateScrollBar(&style), ZSL_SUCCESS);
    for (int32_t range : {0, 1, INT_MAX}) {
      bar.SetScrollRange(range);
      for (int32_t y : {INT_MIN, -1, 0, INT_MAX}) {
        // Called just to see that the conversion copes with any point; turning a distance along
        // the track into a position multiplies by a range of up to INT_MAX.
        const int32_t p = bar.PositionFromPoint(0, y);
        (void)p;
        bar.OnLButtonDown(0, 5, y);
        bar.OnMouseMove(0, 5, y);
        bar.OnLButtonUp(0, 5, y);
        // The position stays between 0 and the range after every press, move and release. With a
        // range of 0 both checks together allow nothing but 0.
        EXPECT_GE(bar.GetPosition(), 0);
        EXPECT_LE(bar.GetPosition(), std::max(range, 0));
      }
      for (int32_t delta : {INT_MIN, -120, 120, INT_MAX}) bar.OnMouseWheel(0, delta, 0, 0);
      EXPECT_LE(bar.GetPosition(), std::max(range, 0));
    }
  }
}

TEST_F(WidgetHostileTest, ScrollBarStylesWithMarginsAndOffsetsAtTheIntLimits) {
  ZGLImage thumb;
  thumb.CreateImage(kArgb, 16, 20, 32, 0);
  const int32_t values[] = {INT_MIN, -1, 0, INT_MAX};
  for (int horizontal : {0, 1}) {
    for (int32_t v : values) {
      ZGL_SCROLL_BAR_STYLE style;
      std::memset(&style, 0, sizeof style);
      style.horizontal = horizontal;
      // The extreme goes to the length of the bar, and the other side keeps the 16 pixels of its
      // parts.
      style.width = horizontal ? v : 16;
      style.height = horizontal ? 16 : v;
      for (ZGL_BUTTON_STYLE* b : {&style.up, &style.down}) {
        b->type = ZGL_BUTTON_PUSH;
        b->images[0] = thumb.GetInfo();
        b->width = 16;
        b->height = 20;
      }
      style.barOffsetX = style.barOffsetY = v;
      style.trackLeft = style.trackTop = v;
      style.trackRight = style.trackBottom = v;
      for (auto& bar : style.bars) bar = thumb.GetInfo();
      EScrollBarSprite bar;
      if (bar.CreateScrollBar(&style) != ZSL_SUCCESS) continue;
      // The length divides when a point is turned into a position, so a bar that was built must
      // never have less than 1.
      EXPECT_GE(bar.GetTrackLength(), 1);
      bar.SetScrollRange(INT_MAX);
      for (int32_t p : {0, INT_MAX / 2, INT_MAX}) {
        bar.SetScrollPos(p);
        ZGL_POINT at;
        bar.GetThumbPoint(&at, p);
      }
      // Press on the thumb (a drag) and on the track, then run to the
      // int limits.
      const ZGL_POINT thumbAt(bar.GetThumb().GetSpritePosition().x + 2, bar.GetThumb().GetSpritePosition().y + 2);
      // The thumb point was taken before either press, with the position at INT_MAX. Each press is
      // followed by moves to both limits and a release, so no drag carries over into the next
      // press.
      for (const ZGL_POINT& press : {thumbAt, ZGL_POINT(5, 5)}) {
        bar.OnLButtonDown(0, press.x, press.y);
        for (int32_t to : {INT_MIN, INT_MAX}) bar.OnMouseMove(0, to, to);
        bar.OnLButtonUp(0, INT_MIN, INT_MIN);
      }
    }
  }
}

TEST_F(WidgetHostileTest, ProgressRangesAndPositionsAtTheIntLimits) {
  ZGLImage part;
  part.CreateImage(kArgb, 4, 4, 32, 0);
  for (int horizontal : {1, 0}) {
    ZGL_PROGRESS_BAR_STYLE style;
    std::memset(&style, 0, sizeof style);
    style.horizontal = horizontal;
    style.width = style.height = 40;
    style.frameLeft = style.frameRight = style.frameWay = part.GetInfo();
    style.barLeft = style.barRight = style.barWay = part.GetInfo();
    style.barX = style.barY = INT_MAX;
    // Sizes of any int: refused or built, never a fault.
    for (int32_t side : {INT_MIN, -1, 0, INT_MAX}) {
      ZGL_PROGRESS_BAR_STYLE odd = style;
      odd.width = odd.height = side;
      odd.barX = odd.barY = side;
      EProgressBarSprite other;
      // Here 0 means success. A bar that was built may be no wider than 32768, so a side of
      // INT_MAX must be refused or limited.
      if (other.CreateProgressBar(&odd) == 0) {
        other.SetPosition(50);
        EXPECT_LE(other.GetWidth(), 32768);
      }
    }
    EProgressBarSprite bar;
    // Must succeed although its fill offset is INT_MAX; an offset that far out is no reason to
    // refuse the bar.
    ASSERT_EQ(bar.CreateProgressBar(&style), 0);
    for (int32_t range : {0, -1, INT_MIN, 1, INT_MAX}) {
      bar.SetRange(range);
      for (int32_t pos : {INT_MIN, -1, 0, 1, INT_MAX / 2, INT_MAX - 1, INT_MAX}) {
        bar.SetPosition(pos);
        EXPECT_GE(bar.GetPosition(), 0);
        // For a negative range the upper limit is 0, so the position is pinned to 0. For INT_MAX,
        // a fill of 40 pixels times the position needs more than 32 bits.
        EXPECT_LE(bar.GetPosition(), std::max(range, 0));
      }
    }
  }
}

TEST_F(WidgetHostileTest, FramesOfOtherDepthsAndSizesAtTheIntLimits) {
  ZGLImage paletted, plain, tiny;
  paletted.CreateImage(kRgb, 3, 5, 8, 0);
  plain.CreateImage(kRgb, 4, 4, 32, 0);
  tiny.CreateImage(kArgb, 1, 1, 32, 0);
  ZGL_FRAME_STYLE mixed;
  // Alternates 8-bit and 32-bit parts of different sizes. Both operands are the same type of
  // object, so the choice yields the image itself and no copy, and the record pointer stays valid.
  for (int i = 0; i < ZGL_FRAME_PART_COUNT; ++i) mixed.parts[i] = (i % 2 ? paletted : plain).GetInfo();
  ZGL_FRAME_STYLE tiles;
  for (auto& part : tiles.parts) part = tiny.GetInfo();
  ZGL_FRAME_STYLE paneOnly{};
  // The other parts stay null, so the frame must be built and measured from its pane alone.
  paneOnly.parts[4] = tiny.GetInfo();
  for (const ZGL_FRAME_STYLE* style : {&mixed, &tiles, &paneOnly}) {
    EStaticFrameSprite frame;
    // A size refused keeps the geometry of the frame still shown.
    ASSERT_EQ(frame.CreateFrame(style, 40, 40), 0);
    const int32_t across = frame.GetTilesAcross(), down = frame.GetTilesDown();
    // The last pixel of the 40 by 40 frame. It would belong to another part if the refused size
    // had already been stored.
    const int32_t bottomRight = frame.GetPartAt(39, 39);
    EXPECT_EQ(frame.ResizeFrame(40, 40000), 1);
    EXPECT_EQ(frame.GetTilesAcross(), across);
    EXPECT_EQ(frame.GetTilesDown(), down);
    EXPECT_EQ(frame.GetPartAt(39, 39), bottomRight);
    for (int32_t side : {INT_MIN, -1, 0, 1, 40, 32769, INT_MAX}) {
      const int32_t r = frame.CreateFrame(style, side, 40);
      if (r == 0) {
        EXPECT_LE(frame.GetWidth(), 32768) << side;
      }
      // Called whether or not the creation before it succeeded, so a resize also meets a frame
      // whose last creation was refused.
      frame.ResizeFrame(40, side);
      for (int32_t at : {INT_MIN, -1, 0, 20, 39, INT_MAX}) {
        const int32_t part = frame.GetPartAt(at, at);
        EXPECT_GE(part, 0);
        EXPECT_LE(part, 9);
      }
    }
  }
}

TEST_F(WidgetHostileTest, AnimationLoopStartsAndStepsPastTheEnd) {
  auto* anim = new ZGLAnimation;
  ASSERT_NE(anim->CreateImage(kArgb, 4, 4, 32, 0), nullptr);
  EAnimationSprite sprite;
  sprite.SetAnimation(anim);
  const int32_t values[] = {-1, 0, 4, 5, 100, INT_MAX, INT_MIN};
  for (int32_t loopStart : values) {
    for (int32_t last : values) {
      // Each loop start meets each last step, 49 pairs, including a loop that begins behind its
      // own end.
      ASSERT_EQ(sprite.PlayAnimation(-1, 0, -1, loopStart, last), 0);
      // 0xFFFFFFFF is the largest elapsed time, and -1 if it is taken as signed. The steps have to
      // be worked out in bounded time, not by looping once per millisecond.
      for (uint32_t ms : {0u, 1u, 10000u, 0xFFFFFFFFu}) sprite.OnTimeElapsed(ms);
      sprite.PlayAnimation(3, INT_MAX, INT_MAX, loopStart, last);
      for (int i = 0; i < 5; ++i) sprite.OnTimeElapsed(10000);
    }
  }
  // The test still owns the animation, so the sprite lets go of it before it is deleted; the
  // sprite itself is destroyed later, at the end of the scope.
  sprite.SetAnimation(nullptr);
  delete anim;
}

}  // namespace
