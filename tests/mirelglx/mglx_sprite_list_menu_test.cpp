// Menu list: text box size, menu description, clicks by menu type, command
// fallback, back colours by state, rendering an item.
#include "common/mirelglx/sprite/mglx_sprite_list_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "system/s_xml_document.h"
#include "tests/mirelglx/recording_paint_context.h"

namespace MirelGL {
namespace mglx_sprite_list_menu_test {

// One command as the list sent it. The default comparison covers all four fields, so an expected
// vector checks the parameters and the code as well as the name.
struct Sent {
  std::u16string command;
  uint64_t p1, p2, code;
  bool operator==(const Sent&) const = default;
};

// Catches the list's commands by overriding the handler that receives them. The state code travels
// in the priority argument: 1 for switched on, 2 for switched off, 0 for a plain button.
struct Menu : MGLSpriteMenuList {
  bool OnCommand(const char16_t* command, uint64_t p1, uint64_t p2, int32_t priority, bool) override {
    sent.push_back({command, p1, p2, uint64_t(priority)});
    return true;
  }
  std::vector<Sent> sent;
};

MGLSpriteMenuList::MenuStyle StyleOf(int32_t type, int32_t fontSize) {
  MGLSpriteMenuList::MenuStyle s;
  s.menuType = type;
  s.marginLeft = s.marginTop = s.marginRight = s.marginBottom = 10;
  s.message.textStyle.font.nSize = fontSize;
  return s;
}

TEST(MenuList, TextBoxHasTheFontSizeAsFloor) {
  Menu menu;
  menu.SetListViewSize(200, 100, false);
  // The height is the item height less the vertical margins, 32 - 10 - 10 = 12, but at least the
  // font size. Font 8 therefore still gives 12 and font 16 gives 16. The width is 200 - 10 - 10 =
  // 180.
  for (auto [font, h] : {std::pair{12, 12}, std::pair{8, 12}, std::pair{16, 16}}) {
    menu.SetMenuStyle(StyleOf(0, font));
    EXPECT_EQ(menu.GetTextBoxSize(), MGLSize(180, h)) << font;
  }
  EXPECT_EQ(menu.GetMenuStyle().height, 32);
}

TEST(MenuList, CreatedByNameAndCastsToItsBases) {
  ZSLObject* made = MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteMenuList");
  ASSERT_NE(made, nullptr);
  // The list has several bases at different addresses, so the sprite pointer is taken from
  // DynamicCast instead of reinterpreting the object pointer.
  auto* sprite = static_cast<MGLSprite*>(made->DynamicCast(&MGLSprite::m_RuntimeClass));
  ASSERT_NE(sprite, nullptr);
  EXPECT_NE(made->DynamicCast(&MGLSpriteScrollListener::m_RuntimeClass), nullptr);
  EXPECT_TRUE(sprite->IsKindOf(&MGLSpriteBasicList::m_RuntimeClass));
  delete sprite;
}

TEST(MenuList, CheckRadioAndButtonClicks) {
  Menu menu;
  menu.SetListViewSize(200, 100, false);
  menu.SetMenuStyle(StyleOf(MGLSpriteMenuList::menuCheck, 16));
  menu.AddMenuItem(u"", u"chk", 7, 8);
  auto* item = static_cast<MGLSpriteMenuList::MenuEntry*>(menu.GetEntry(0));
  // A check item flips with each click: the first sends code 1, the second code 2, with the same
  // parameters 7 and 8.
  item->OnClick(&menu);
  item->OnClick(&menu);
  EXPECT_EQ(menu.sent, (std::vector<Sent>{{u"chk", 7, 8, 1}, {u"chk", 7, 8, 2}}));

  menu.sent.clear();
  menu.SetMenuStyle(StyleOf(MGLSpriteMenuList::menuRadio, 16));
  menu.AddMenuItem(u"", u"r", 0, 0);
  menu.SelectEntry(0, true, true);
  // Entry 0 was added under the check style, but a click follows the list's current radio style.
  // It is already selected, so nothing is sent.
  static_cast<MGLSpriteMenuList::MenuEntry*>(menu.GetEntry(0))->OnClick(&menu);
  EXPECT_TRUE(menu.sent.empty());
  // A double click acts like a click here: it selects entry 1, sends code 1 and deselects entry 0,
  // as only one radio item may be on.
  static_cast<MGLSpriteMenuList::MenuEntry*>(menu.GetEntry(1))->OnDoubleClick(&menu);
  EXPECT_EQ(menu.sent, (std::vector<Sent>{{u"r", 0, 0, 1}}));
  EXPECT_TRUE(menu.IsEntrySelected(1));
  EXPECT_FALSE(menu.IsEntrySelected(0));

  // No command: the list's ID; neither: nothing.
  menu.sent.clear();
  menu.SetMenuStyle(StyleOf(MGLSpriteMenuList::menuButton, 16));
  menu.AddMenuItem(u"", u"", 1, 2);
  auto* bare = static_cast<MGLSpriteMenuList::MenuEntry*>(menu.GetEntry(2));
  bare->OnClick(&menu);
  EXPECT_TRUE(menu.sent.empty());
  menu.SetID(u"menu1");
  // The empty command is replaced by the list's ID, while the item's own parameters 1 and 2 are
  // kept.
  bare->OnClick(&menu);
  EXPECT_EQ(menu.sent, (std::vector<Sent>{{u"menu1", 1, 2, 0}}));
}

TEST(MenuList, BackColourByStateAndZeroUndrawn) {
  using R = test::RecordingKinds;
  Menu menu;
  menu.SetListViewSize(200, 100, false);
  auto style = StyleOf(0, 16);
  style.backColors[MGLSpriteMenuList::backFocus] = 0xFF112233u;
  style.backColors[MGLSpriteMenuList::backSelectedDisabled] = 0xFF445566u;
  menu.SetMenuStyle(style);
  menu.AddMenuItem(u"", u"a", 0, 0);
  auto* item = static_cast<MGLSpriteMenuList::MenuEntry*>(menu.GetEntry(0));
  test::RecordingPaintContext ctx;
  const MGLImageRect r(0, 0, 200, 32);
  item->Draw(&menu, &ctx, r);  // normal: colour 0
  EXPECT_TRUE(ctx.Of(R::kFillRect).empty());
  menu.FocusEntry(0, true);
  item->Draw(&menu, &ctx, r);
  // The entry still has the focus, yet selected and disabled together take their own colour ahead
  // of the focus colour.
  item->SetSelected(true);
  item->SetDisabled(true);
  item->Draw(&menu, &ctx, r);
  auto fills = ctx.Of(R::kFillRect);
  // Three draws but two fills: a colour of zero skips the fill altogether.
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].argb, 0xFF112233u);
  EXPECT_EQ(fills[1].argb, 0xFF445566u);
}

TEST(MenuList, ReadsTheMenuDescription) {
  MSystem::SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(u"<style><menu menu_type=\"radio\" text_x=\"3\" margin_left=\"4\" height=\"40\">"
                             u"<back_color normal_hex=\"ff0000ff\" sel_disabled_hex=\"12\"/></menu></style>",
                           nullptr),
            0);
  MSystem::SXMLDocument* element = doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"style");
  ASSERT_NE(element, nullptr);
  Menu menu;
  // The method is given the enclosing style element and finds the menu tag inside it.
  EXPECT_EQ(menu.ReadMenuStyle(element), 0);
  const auto& s = menu.GetMenuStyle();
  EXPECT_EQ(s.menuType, MGLSpriteMenuList::menuRadio);
  EXPECT_EQ(s.textX, 3);
  EXPECT_EQ(s.marginLeft, 4);
  EXPECT_EQ(s.height, 40);
  EXPECT_EQ(s.backColors[0], 0xFF0000FFu);
  // Colour values are read as hexadecimal even without a prefix, so the text 12 is 0x12, or 18.
  // Colours that are not mentioned stay 0 and are not drawn.
  EXPECT_EQ(s.backColors[6], 0x12u);
  EXPECT_EQ(s.backColors[1], 0u);
  menu.AddMenuItem(u"", u"x", 0, 0);
  EXPECT_EQ(menu.GetEntry(0)->GetHeight(), 40);
}

TEST(MenuList, ItemTextRenderedWhenNear) {
  Menu menu;
  menu.SetListViewSize(200, 100, false);
  menu.SetMenuStyle(StyleOf(0, 16));
  menu.AddMenuItem(u"Open", u"open", 0, 0);
  auto* item = static_cast<MGLSpriteMenuList::MenuEntry*>(menu.GetEntry(0));
  // The first entry lies in the view and no queue style is set, so its text is rendered before
  // AddMenuItem returns.
  ASSERT_NE(item->GetImage(), nullptr);
  EXPECT_GT(item->GetWidth(), 20);
  EXPECT_EQ(item->GetTextBox(), MGLSize(180, 16));
  item->SetMenuText(&menu, u"");
  EXPECT_EQ(item->GetImage(), nullptr);
  // Without text the width is 0, not the 20 of the two side margins.
  EXPECT_EQ(item->GetWidth(), 0);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx_sprite_list_menu_test {

// Items rendered on the window's queue while the list is removed and the
// window holds its lock: every job finishes, nothing is used after free.
TEST(MenuList, QueueRenderingWhileRemovedAndDestroyed) {
  // The first round deletes the list while it is still the window's child, the second detaches it
  // beforehand. Both must cope with render jobs that have not finished.
  for (int round = 0; round < 2; ++round) {
    MGLWindowSprite ws;
    auto* menu = new Menu;
    menu->SetStyle(MGLSpriteBasicList::styleQueuePrepare);
    menu->SetListViewSize(200, 100, false);
    menu->SetMenuStyle(StyleOf(0, 16));
    ws.AddChild(menu);
    menu->BeginUpdate();
    for (int i = 0; i < 30; ++i) menu->AddMenuItem(u"Item <b>text</b>", u"c", i, 0);
    menu->EndUpdate();
    ASSERT_EQ(ws.LockSync(-1), 0);  // the window's lock held through the removal
    // Jobs may need the window's lock to finish. If the removal waited for them here, with the
    // lock held, neither side could go on.
    menu->RemoveEntry(0);
    ws.UnlockSync();
    if (round == 1) ws.DetachChild(menu);
    delete menu;
    // Zero means that the queue ran empty within ten seconds, so no job was lost with the list.
    EXPECT_EQ(ws.WaitForProcedures(10000), 0);
  }
}

}  // namespace
}  // namespace MirelGL
