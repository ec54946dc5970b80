// Windows and pages of a skin built into formed sprites: set-up, widget
// makers, priorities, flags, scroll-bar links and commands.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "common/mirelglx/sprite/mgl_sprite_button.h"
#include "common/mirelglx/sprite/mgl_sprite_frame.h"
#include "common/mirelglx/sprite/mgl_sprite_rectangle.h"
#include "common/mirelglx/sprite/mgl_sprite_scroll_bar.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "common/mirelglx/sprite/mglx_sprite_smart_text.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "platform/png_image.h"
#include "skin_test_support.h"
#include "support/test_data.h"

namespace mgl_skin_windows_test {

using MirelGL::MGLSkinManager;
using MirelGL::MGLSprite;
using MirelGL::MGLSpriteFormed;
using MirelGL::MGLSpriteSmartTextView;
using namespace skin_test;
using skin_test::Bytes;  // over the heap balance's text Bytes

// Each element here stands for one case that a test looks up by id. Besides ordinary widgets there
// are a window whose background names no declared image, pages with and without a size, an element
// of an unknown kind, and widgets with a zero, absent or very large size. The bare word after the
// first rectangle is a node of its own, so moving or removing it can change the priorities of the
// widgets behind it.
const char kSystemInf[] = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<skin>
  <resource>
    <image id="IMG_BG" src="bg.bmp"/>
    <sound id="IDSE_BUTTON_PUSHED" src="click.wav" way="static"/>
  </resource>
  <declare_style>
    <style id="plain"/>
  </declare_style>
  <window id="win" bg="IMG_BG:RECT(0,0,40,30)">
    <rectangle id="a" width="4" height="4" color="0xFF00FF00"/>text
    <rectangle id="b" x="5" y="6" width="2" height="2" group="false" tab_stop="true"/>
    <unknown id="skipped"/>
    <static_frame id="noframe" width="0" height="10"/>
    <static_frame id="frame" style="plain" width="20" height="10" group="true"/>
    <image id="img" rsrc="IMG_BG:RECT(0,0,8,8)"><command><basic_flag hit_transparency="true"/></command></image>
  </window>
  <window id="lost" bg="NO_SUCH_IMAGE"/>
  <page id="shot" width="48" height="32">
    <rectangle id="r1" width="20" height="10" x="4" y="3" color="0xFFFF0000"/>
    <rectangle width="10" height="20" x="30" y="8" color="0x800000FF"/>
    <image rsrc="IMG_BG:RECT(0,0,8,8)" x="12" y="20"/>
    <rectangle width="48" height="32" color="0xFF204060"/>
  </page>
  <page id="nosize"/>
  <page id="unbuffered" buffered="false" x="7" y="9"/>
  <page id="buffered" width="50" height="40" x="3" y="4">
    <scroll_bar id="sb" width="60"/>
    <smart_text id="st" width="100" height="20" scroll_bar="sb"><text>one<br/>two</text></smart_text>
    <static_text id="label" width="40" height="12" text="hello"/>
    <static_text id="nolabel" text="no size"/>
    <smart_text id="nosmart" width="100"/>
    <button id="btn" width="30" height="12" text="OK"/>
    <progress_bar id="pb" height="12"/>
    <edit_text id="ed" width="60" height="16" text="edit"/>
    <rectangle id="huge" width="20000" height="20000"/>
  </page>
</skin>
)xml";

// GoogleTest makes a new fixture for each test, so each one loads its own skin and cannot see
// windows or sounds changed by another.
class SkinWindows : public CodecTest {
 protected:
  // The base set-up runs first. A fatal failure in here makes GoogleTest skip the test body, so
  // the tests can take a loaded skin for granted.
  void SetUp() override {
    CodecTest::SetUp();
    // The entry names must equal the src attributes in the markup. The 64 by 48 bitmap is larger
    // than both rectangles cut from it, 40 by 30 for the window and 8 by 8 for the images.
    MSystem::SSmartBuffer* buffer = NewBuffer(PackArchive({{"system.inf", kSystemInf},
                                                           {"bg.bmp", Bmp(64, 48, 1)},
                                                           {"click.wav", Wave()}}));
    ASSERT_EQ(m_skin.LoadSkin(buffer, true), 0);
    // The archive is freed before a single window is built, so whatever the skin needs later has
    // to be held by the skin itself.
    delete buffer;
  }
  // Built windows point back to this manager. As a fixture member it outlives the sprites that the
  // test bodies hold in local pointers.
  MGLSkinManager m_skin;
};

TEST_F(SkinWindows, WindowGetsBackgroundBufferAndWidgets) {
  // The caller owns the returned sprite and has to delete it, which the unique_ptr does here.
  std::unique_ptr<MGLSpriteFormed> window(m_skin.CreateWindowSprite(u"win"));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->IsBuffered());
  EXPECT_EQ(window->GetSkinManager(), &m_skin);
  // No element in the markup has this id: the background sprite is made from the window's bg
  // attribute.
  MGLSprite* bg = window->FindSpriteByID(u"ID_BG");
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(bg->GetPriority(), INT_MAX);

  // Priorities count every child node, text included.
  MGLSprite* a = window->FindSpriteByID(u"a");
  MGLSprite* b = window->FindSpriteByID(u"b");
  MGLSprite* frame = window->FindSpriteByID(u"frame");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(frame, nullptr);
  // The bare text is the first node after a, and b is the second. The difference of 288 - 256 = 32
  // is therefore 16 for each node.
  EXPECT_EQ(a->GetPriority(), 256);
  EXPECT_EQ(b->GetPriority(), 288);
  EXPECT_TRUE(a->IsKindOf(&MirelGL::MGLSpriteRectangle::m_RuntimeClass));
  EXPECT_TRUE(frame->IsKindOf(&MirelGL::MGLSpriteFrame::m_RuntimeClass));
  // An element of unknown kind and a frame of zero width yield no sprite, yet the widgets after
  // them are still built and the window as a whole succeeds.
  EXPECT_EQ(window->FindSpriteByID(u"skipped"), nullptr);
  EXPECT_EQ(window->FindSpriteByID(u"noframe"), nullptr);

  EXPECT_EQ(b->GetPosition().x, 5.0);
  EXPECT_EQ(b->GetPosition().y, 6.0);
  // group: only an absent or exact "true" leaves the continuation flag off.
  EXPECT_EQ(a->GetUIFlag() & 0x100, 0u);
  EXPECT_EQ(b->GetUIFlag() & 0x100, 0x100u);
  EXPECT_EQ(frame->GetUIFlag() & 0x100, 0u);
  // The 0x20 bit follows tab_stop on the widgets: set on b, clear on a, which lacks the attribute.
  // The window itself has the bit without asking for it.
  EXPECT_EQ(b->GetUIFlag() & 0x20, 0x20u);
  EXPECT_EQ(a->GetUIFlag() & 0x20, 0u);
  EXPECT_EQ(window->GetUIFlag() & 0x20, 0x20u);

  MGLSprite* img = window->FindSpriteByID(u"img");
  ASSERT_NE(img, nullptr);
  // This flag comes from the command element nested in the image, not from an attribute of the
  // image itself.
  EXPECT_NE(img->GetUIFlag() & MGLSprite::uiFlagHitTransparent, 0u);

  // Building again on the same sprite starts afresh: the old children are
  // detached without being deleted (ClearChildren), so they are ours now.
  std::vector<std::unique_ptr<MGLSprite>> detached;
  // The pointers must be collected before the rebuild, because afterwards GetChildAt would return
  // the new children. Being declared after the window, the vector is also destroyed before it.
  for (uint32_t i = 0; i < window->GetChildCount(); ++i) detached.emplace_back(window->GetChildAt(i));
  ASSERT_EQ(m_skin.BuildWindowSprite(window.get(), u"win"), 0);
  EXPECT_NE(window->FindSpriteByID(u"a"), nullptr);
  // The old sprite is still alive in the vector, so its address cannot have been reused and
  // differing pointers prove that a new sprite was made.
  EXPECT_NE(window->FindSpriteByID(u"a"), a);
  for (const auto& old : detached) EXPECT_EQ(old->GetParent(), nullptr);
  EXPECT_EQ(m_skin.BuildWindowSprite(window.get(), u"none"), 1);
}

// A null result covers four causes: a background image that does not exist, a buffered page
// without a size, a name that is not in the skin, and a null name.
TEST_F(SkinWindows, WindowAndPageFailures) {
  EXPECT_EQ(m_skin.CreateWindowSprite(u"lost"), nullptr);
  EXPECT_EQ(m_skin.CreateWindowSprite(u"nosize"), nullptr);
  EXPECT_EQ(m_skin.CreateWindowSprite(u"none"), nullptr);
  EXPECT_EQ(m_skin.CreateWindowSprite(nullptr), nullptr);
  // This page has no width or height either, but with buffered set to false there is no buffer to
  // size, so it is built and still takes its position.
  std::unique_ptr<MGLSpriteFormed> page(m_skin.CreateWindowSprite(u"unbuffered"));
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->IsBuffered());
  EXPECT_EQ(page->GetPosition().x, 7.0);
  EXPECT_EQ(page->GetPosition().y, 9.0);
}

TEST_F(SkinWindows, PageWidgetsAndScrollBarLink) {
  std::unique_ptr<MGLSpriteFormed> page(m_skin.CreateWindowSprite(u"buffered"));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->IsBuffered());
  EXPECT_EQ(page->GetPosition().x, 3.0);

  MGLSprite* st = page->FindSpriteByID(u"st");
  MGLSprite* sb = page->FindSpriteByID(u"sb");
  ASSERT_NE(st, nullptr);
  ASSERT_NE(sb, nullptr);
  // The runtime class is asserted first because the static_cast below checks nothing by itself.
  ASSERT_TRUE(st->IsKindOf(&MGLSpriteSmartTextView::m_RuntimeClass));
  auto* view = static_cast<MGLSpriteSmartTextView*>(st);
  EXPECT_EQ(view->GetViewWidth(), 100);
  EXPECT_TRUE(view->IsBuffered());
  // The text child's markup reaches the view: two paragraphs.
  MSystem::SString source;
  ASSERT_TRUE(view->GetText(&source));
  EXPECT_EQ(source, u"one<br/>two");
  // The line break element splits the source into the paragraphs "one" and "two", while GetText
  // above still returns the markup unsplit.
  EXPECT_EQ(view->GetParagraphCount(), 2u);
  auto* bar = static_cast<MirelGL::MGLSpriteScrollBar*>(sb);
  // The smart text names the bar in its scroll_bar attribute, and the link is seen from the other
  // end, as the bar's listener. The cast yields the address of the listener base within the view,
  // so both sides compare as the same pointer type.
  EXPECT_EQ(bar->GetListener(), static_cast<MirelGL::MGLSpriteScrollListener*>(view));

  MGLSprite* label = page->FindSpriteByID(u"label");
  ASSERT_NE(label, nullptr);
  MSystem::SString text;
  ASSERT_TRUE(label->GetText(&text));
  EXPECT_EQ(text, u"hello");
  const auto& rect = static_cast<MirelGL::MGLSpriteText*>(label)->GetTextParameter().context.rectWritable;
  // Both edges of the rectangle belong to it, hence the + 1: with left at 0, a width of 40 ends at
  // right = 39.
  EXPECT_EQ(rect.right - rect.left + 1, 40);
  EXPECT_EQ(rect.bottom - rect.top + 1, 12);

  // The label lacks both sizes, the smart text lacks its height, and the rectangle asks for 20000
  // * 20000 = 400 million pixels. Each is dropped alone, and the page keeps its other widgets. The
  // progress bar gives only a height and is still made.
  EXPECT_EQ(page->FindSpriteByID(u"nolabel"), nullptr);
  EXPECT_EQ(page->FindSpriteByID(u"nosmart"), nullptr);
  EXPECT_EQ(page->FindSpriteByID(u"huge"), nullptr);
  EXPECT_NE(page->FindSpriteByID(u"pb"), nullptr);
  EXPECT_NE(page->FindSpriteByID(u"ed"), nullptr);
  MGLSprite* btn = page->FindSpriteByID(u"btn");
  ASSERT_NE(btn, nullptr);
  ASSERT_TRUE(btn->GetText(&text));
  EXPECT_EQ(text, u"OK");
  auto* pushed = m_skin.GetSound(u"IDSE_BUTTON_PUSHED");
  ASSERT_NE(pushed, nullptr);
  // Only bit 3 (value 8) of the mask is tested; other bits may be set or clear.
  EXPECT_NE(pushed->GetVolumeLineMask() & 8u, 0u);
}

// A page drawn into its own buffer on the software device equals the
// approved picture. QUILLON_UPDATE_GOLDENS=1 rewrites it.
TEST_F(SkinWindows, DrawnPageMatchesGolden) {
  std::unique_ptr<MGLSpriteFormed> window(m_skin.CreateWindowSprite(u"shot"));
  ASSERT_NE(window, nullptr);
  // The update is posted before the flush, so that the page has been drawn into its buffer by the
  // time the buffer is locked.
  window->PostUpdate(nullptr);
  window->FlushImage(MGLSprite::eyeNone);
  ASSERT_NE(window->GetBuffer(), nullptr);
  MirelGL::MGLImageBuffer b;
  MirelGL::MGLImageBufferLock lock(window->GetBuffer()->GetImage(), b, MirelGL::MGLImageObject::lockRead);
  ASSERT_TRUE(lock.IsLocked());
  ASSERT_EQ(b.info.width, 48);
  ASSERT_EQ(b.info.height, 32);
  platform::PixelImage shot(48, 32);
  // The source rows lie pitchLine bytes apart, which need not be 48 * 4, while the copy is packed.
  // Pixel x = 2, y = 1 is read at byte pitchLine + 8 and stored at index 50.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x)
      shot.pixels[size_t(y) * 48 + x] = *reinterpret_cast<const uint32_t*>(b.pixels + y * b.info.pitchLine + x * 4);
  // The pixel pointer in b is not used after this; everything below works on the copy.
  lock.Unlock();
  const std::string path = TestDataPath("mirelglx/skin_page_shot.png").string();
  // Only the presence of the variable counts, so a value of 0 rewrites the picture too. The test
  // then returns without comparing anything.
  if (std::getenv("QUILLON_UPDATE_GOLDENS")) {
    ASSERT_TRUE(platform::WritePngFile(path, shot));
    return;
  }
  platform::DialogIcon golden;
  ASSERT_TRUE(platform::LoadPngIcon(path, &golden)) << path;
  ASSERT_EQ(golden.width, 48);
  ASSERT_EQ(golden.height, 32);
  // All 1536 pixels must match exactly, with no tolerance, so any change in blending or rounding
  // that alters one of them fails here.
  EXPECT_EQ(golden.pixels, shot.pixels);
}

TEST_F(SkinWindows, StyledButton) {
  EXPECT_EQ(m_skin.CreateStyledButton(u"none"), nullptr);
  // The style is found by its id among the declared styles. This one has no attributes at all and
  // still gives a button, which the caller owns.
  std::unique_ptr<MirelGL::MGLSpriteButton> button(m_skin.CreateStyledButton(u"plain"));
  EXPECT_NE(button, nullptr);
}

}  // namespace
