/*
 * Pins down the pure rules that turn window flags, cursor names, layout codes and system commands
 * into results, without creating a window. The tests feed small tables or one shared geometry into
 * free functions and compare whole results, so an extra style bit fails as surely as a missing
 * one. Layout cases start from the same parent and child rectangles and change the layout code, an
 * offset or a layout size. The functions keep nothing between the calls tested here, so the cases
 * do not depend on their order.
 */
#include "common/mirelgl/window/mgl_window_style.h"

#include <gtest/gtest.h>

#include "system/mgl_abstract_window.h"


namespace mgl_window_style_test {
using namespace MirelGL;
using AW = MGLAbstractWindow;

TEST(WindowStyle, RulesAsATable) {
  const uint32_t clip = mglStyleClipSiblings | mglStyleClipChildren;
  struct Case {
    const char* what;
    uint64_t flags;
    bool fullScreen;
    uint32_t expected;
  };
  // In these rows the caption goes away for a popup or a full screen window, the thick frame needs
  // variable size in a window, and the maximise box needs the maximise flag as well. The system
  // menu appears as soon as closing, minimising or maximising is allowed.
  const Case cases[] = {
      {"popup full screen: no caption, no frame", AW::flagPopupWindow | AW::flagVariableWindowSize, true,
       mglStylePopup | mglStyleVisible | clip},
      {"windowed maximise without variable size", AW::flagAllowMaximize, false,
       mglStyleCaption | mglStyleVisible | clip | mglStyleSysMenu},
      {"variable size with maximise", AW::flagAllowMaximize | AW::flagVariableWindowSize, false,
       mglStyleCaption | mglStyleVisible | clip | mglStyleSysMenu | mglStyleThickFrame | mglStyleMaximizeBox},
      {"variable size, full screen", AW::flagVariableWindowSize | AW::flagAllowMaximize, true,
       mglStyleVisible | clip | mglStyleSysMenu},
      {"minimise box", AW::flagAllowMinimize, false,
       mglStyleCaption | mglStyleVisible | clip | mglStyleSysMenu | mglStyleMinimizeBox},
      {"close only", AW::flagAllowClose, false, mglStyleCaption | mglStyleVisible | clip | mglStyleSysMenu},
      {"invisible child", AW::flagChildWindow | AW::flagInvisibleWindow, false,
       mglStyleChild | mglStyleCaption | clip},
  };
  // Computing from a start full of old bits and again from zero must give one answer: these bits
  // follow from the flags and never from the window's earlier style.
  for (const Case& c : cases) {
    // Bits the rules own are cleared whatever the start.
    EXPECT_EQ(mglComputeWindowStyle(mglStyleThickFrame | mglStyleMaximizeBox | mglStyleMinimizeBox | mglStyleChild |
                                        mglStylePopup | mglStyleSysMenu,
                                    c.flags, c.fullScreen),
              c.expected)
        << c.what;
    EXPECT_EQ(mglComputeWindowStyle(0, c.flags, c.fullScreen), c.expected) << c.what;
  }
}

// Topmost needs full screen and a high enough level, and is taken away when either is lacking.
// Layered shows up in a window but not in full screen. A foreign bit such as 0x80 passes through
// untouched.
TEST(WindowStyle, TopmostOnlyFullScreenAboveLevelSix) {
  EXPECT_EQ(mglComputeWindowExStyle(0, true, 7, false), mglExStyleTopmost);
  EXPECT_EQ(mglComputeWindowExStyle(mglExStyleTopmost, true, 3, false), 0u);
  EXPECT_EQ(mglComputeWindowExStyle(mglExStyleTopmost, false, 7, true), mglExStyleLayered);
  EXPECT_EQ(mglComputeWindowExStyle(mglExStyleLayered | 0x80, true, 7, true), mglExStyleTopmost | 0x80);
}

// The whole name must match, case included: a bare prefix or one letter too many finds nothing.
// Zero is the answer for no match and for a null name.
TEST(WindowStyle, StandardCursorNames) {
  EXPECT_EQ(mglFindStandardCursor(u"IDC_ARROW"), mglCursorArrow);
  EXPECT_EQ(mglFindStandardCursor(u"IDC_SIZE"), 32640u);
  EXPECT_EQ(mglFindStandardCursor(u"IDC_HAND"), 32649u);
  EXPECT_EQ(mglFindStandardCursor(u"IDC_HELP"), 32651u);
  EXPECT_EQ(mglFindStandardCursor(u"idc_arrow"), 0u);
  EXPECT_EQ(mglFindStandardCursor(u"IDC_ARROWS"), 0u);
  EXPECT_EQ(mglFindStandardCursor(u"IDC_"), 0u);
  EXPECT_EQ(mglFindStandardCursor(nullptr), 0u);
}

// A parent at (100, 50) with a 4-pixel frame and a 20-pixel caption; a
// child of client 80 x 60 with a 2-pixel frame, first at (0, 0).
MGLLayoutInput Input(uint32_t layout) {
  MGLLayoutInput in;
  in.layout = layout;
  in.parentWindow = {100, 50, 100 + 408, 50 + 324};
  in.parentClient = {104, 70, 104 + 400, 70 + 300};
  // The outer size is 84 x 64 and the client starts 2 pixels inside it, so the expectations below
  // add or take off 2 for a corner and 4 for a size.
  in.ownWindow = {0, 0, 84, 64};
  in.ownClient = {2, 2, 82, 62};
  in.layoutWidth = 160;
  in.layoutHeight = 120;
  return in;
}

TEST(WindowLayout, DockingAndAlignment) {
  MGLLayoutRect r;
  // Docking 2 centred: vertically centred on the client area, right edge on
  // the parent's left outer edge.
  ASSERT_TRUE(mglComputeWindowLayout(Input(AW::layoutDockingLeft | AW::layoutAlignCenter), &r));
  EXPECT_EQ(r.right, 100);
  EXPECT_EQ(r.Width(), 84);
  // The client's top is 70 + 120 = 190, which puts the outer top at 188.
  EXPECT_EQ(r.top + 2, 70 + (300 - 60) / 2);  // the client is centred
  // Docking 4 stretched: the reference's width, the layout's aspect.
  ASSERT_TRUE(mglComputeWindowLayout(Input(AW::layoutDockingUpper | AW::layoutAlignAccording), &r));
  EXPECT_EQ(r.Width() - 4, 400);
  EXPECT_EQ(r.Height() - 4, 300);  // 120 x 400 / 160
  // The clients' left edges line up at 104, so the outer left is 102. The child's outer top sits
  // on the parent's outer bottom, 374.
  EXPECT_EQ(r.left + 2, 104);
  EXPECT_EQ(r.top, 50 + 324);
  // Docking 3 at the bottom of the parent's window rectangle.
  ASSERT_TRUE(mglComputeWindowLayout(Input(AW::layoutDockingRight | AW::layoutAlignBottom | AW::layoutTypeWindow),
                                     &r));
  EXPECT_EQ(r.left, 508);
  EXPECT_EQ(r.top, 50 + 324 - 60);
  // Docking 5 and offsets: outer bottom on the parent's outer top.
  MGLLayoutInput in = Input(AW::layoutDockingUnder);
  in.x = 7;
  ASSERT_TRUE(mglComputeWindowLayout(in, &r));
  EXPECT_EQ(r.bottom, 50);
  // The offset runs from client edge to client edge here, hence the 2 pixel frame taken off: 109.
  EXPECT_EQ(r.left, 104 + 7 - 2);
  // Docking 1: the outer corner at the client's corner plus the offset.
  in = Input(AW::layoutOffsetClient);
  in.x = 5;
  in.y = 6;
  ASSERT_TRUE(mglComputeWindowLayout(in, &r));
  EXPECT_EQ(r.left, 109);
  EXPECT_EQ(r.top, 76);
  EXPECT_EQ(r.Width(), 84);
  EXPECT_FALSE(mglComputeWindowLayout(Input(AW::layoutNothing), &r));
  EXPECT_FALSE(mglComputeWindowLayout(Input(9), &r));
}

// The layout size that would be the divisor is zero: the height when the width follows, the width
// when the height follows. The stretch is then dropped and the child's own size stays, 60 + 4 = 64
// and 80 + 4 = 84.
TEST(WindowLayout, StretchAgainstAZeroLayoutSizeKeepsTheClientSize) {
  MGLLayoutRect r;
  MGLLayoutInput in = Input(AW::layoutDockingLeft | AW::layoutAlignAccording);
  in.layoutHeight = 0;
  ASSERT_TRUE(mglComputeWindowLayout(in, &r));
  EXPECT_EQ(r.Height(), 64);
  in = Input(AW::layoutDockingUpper | AW::layoutAlignAccording);
  in.layoutWidth = 0;
  ASSERT_TRUE(mglComputeWindowLayout(in, &r));
  EXPECT_EQ(r.Width(), 84);
}

}  // namespace

namespace mgl_window_style_test {

TEST(WindowStyle, SystemCommandRules) {
  struct Case {
    uint32_t command;
    uint64_t flags;
    int32_t level;
    bool allowed;
  };
  // Maximising needs both flags together and a level below 3; flagAllowMaximize alone is refused
  // even at level 0.
  const uint64_t maximise = AW::flagVariableWindowSize | AW::flagAllowMaximize;
  const Case cases[] = {
      {0xF000, 0, 2, true},         {0xF000, 0, 3, false},          {0xF010, 0, 7, false},
      {0xF120, 0, 3, false},        {0xF130, 0, 0, true},           {0xF020, 0, 0, false},
      {0xF020, AW::flagAllowMinimize, 7, true},                     {0xF030, AW::flagAllowMaximize, 0, false},
      {0xF030, maximise, 2, true},  {0xF030, maximise, 3, false},   {0xF060, 0, 0, false},
      {0xF060, AW::flagAllowClose, 0, true},                        {0xF090, ~uint64_t(0), 0, false},
      {0xF140, 0, 0, false},        {0xF140, AW::flagGrantScreenSave, 0, true},
      {0xF170, AW::flagGrantScreenSave, 0, false},                  {0xF170, AW::flagGrantMonitorSave, 0, true},
      {0xF061, 0, 7, true},  // compared whole: no rule
  };
  for (const Case& c : cases)
    EXPECT_EQ(mglIsSystemCommandAllowed(c.command, c.flags, c.level), c.allowed)
        << std::hex << c.command << " flags " << c.flags << " level " << std::dec << c.level;
}

}  // namespace
