// Scroll, list, frame and touchable views: offsets kept over resizes, item
// layout, frame client area, the touch state machine and disabled painting.
#include "common/mirelglx/sprite/mglx_sprite_scroller_views.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "tests/mirelglx/recording_paint_context.h"

namespace MirelGL {
namespace mglx_sprite_scroller_views_test {

// Forty items of 16 make a list of 640 pixels, higher than the view in both sizes. The offset of
// -100 lies within the bounds before and after the resize, so it is kept while the lower bound
// moves from -440 to -340.
TEST(ScrollView, ResizeKeepsOffsetAndAreaFollows) {
  MGLSpriteScrollView view;
  auto* list = new MGLSpriteListView;
  for (int i = 0; i < 40; ++i) list->AddItem(new MGLSpriteLayoutView);
  // The view takes over the list, which is why the test does not delete it until DetachContent has
  // handed it back.
  view.SetOwnedContent(list);
  EXPECT_EQ(list->GetMouseListener(), static_cast<MGLSpriteMouseListener*>(&view.GetScroller()));
  view.SetViewSize(MGLSize(100, 200));
  MGLSpriteMouseScroller& s = view.GetScroller();
  // The list takes its width from the view, so only the height can overflow.
  EXPECT_EQ(s.GetDirectionFlags(), MGLSpriteMouseScroller::directionVert);
  EXPECT_EQ(s.GetBoundB().y, 200 - 640);
  s.MoveSprite(0, -100, list);
  view.SetViewSize(MGLSize(120, 300));
  EXPECT_EQ(list->GetPosition2D().y, -100);
  EXPECT_EQ(s.GetBoundB().y, 300 - 640);
  EXPECT_EQ(list->GetViewSize().w, 120);
  MGLSpriteLayoutView* detached = view.DetachContent();
  EXPECT_EQ(detached->GetMouseListener(), nullptr);
  delete detached;
}

TEST(ListView, LayoutAndItemOperations) {
  MGLSpriteListView list;
  // The height of 0 does not limit the items; they run on downwards from the top.
  list.SetViewSize(MGLSize(50, 0));
  std::vector<MGLSpriteLayoutView*> items;
  for (int i = 0; i < 10; ++i) {
    items.push_back(new MGLSpriteLayoutView);
    EXPECT_EQ(list.AddItem(items.back()), uint32_t(i));
  }
  MGLSize size;
  EXPECT_TRUE(list.GetContentSize(&size));
  // The width is that of the list, the height ten items of 16.
  EXPECT_EQ(size, MGLSize(50, 160));
  EXPECT_EQ(items[9]->GetPosition2D().y, 144);
  EXPECT_EQ(items[0]->GetViewSize(), MGLSize(0, 16));  // its own width until the list resizes
  // Setting the same size again still lays the items out and gives them the width of the list.
  list.SetViewSize(MGLSize(50, 0));
  EXPECT_EQ(items[0]->GetViewSize(), MGLSize(50, 16));
  // The removed item is not touched again, so the loop starts at 4. Each later item moves up one
  // place: items[4] goes from 64 to 48.
  list.RemoveItem(3);
  for (int i = 4; i < 10; ++i) EXPECT_EQ(items[i]->GetPosition2D().y, (i - 1) * 16) << i;
  EXPECT_EQ(list.IndexOfItem(items[4]), 3);
  EXPECT_EQ(list.GetItem(9), nullptr);
  // Past the end: appended, the given index returned.
  auto* extra = new MGLSpriteLayoutView;
  // Nine items are left, so the new one lands at index 9. The return value simply repeats the
  // argument, so past the end it does not serve as an index.
  EXPECT_EQ(list.InsertItem(100, extra), 100u);
  EXPECT_EQ(list.IndexOfItem(extra), 9);
  EXPECT_EQ(extra->GetPosition2D().y, 144);
  auto* front = new MGLSpriteLayoutView;
  list.InsertItem(0, front);
  EXPECT_EQ(items[0]->GetPosition2D().y, 16);
  // Unlike RemoveItem, this hands the item back without a parent, and the caller has to delete it.
  MGLSpriteLayoutView* taken = list.DetachItem(0);
  EXPECT_EQ(taken, front);
  EXPECT_EQ(front->GetParent(), nullptr);
  delete front;
  EXPECT_EQ(list.DetachItem(99), nullptr);
  list.SetItemHeight(20);
  EXPECT_EQ(items[1]->GetPosition2D().y, 20);
  EXPECT_EQ(items[1]->GetViewSize().h, 20);
  list.RemoveAllItems();
  EXPECT_EQ(list.GetItemCount(), 0u);
  // An empty list reports no size at all, so the return value must be looked at before size is
  // used.
  EXPECT_FALSE(list.GetContentSize(&size));
}

// Checks with EXPECT because an ASSERT needs a function that returns void. The fill is fully
// opaque.
std::unique_ptr<MGLImage> Solid(int32_t w, int32_t h) {
  auto image = std::make_unique<MGLImage>();
  EXPECT_EQ(image->CreateImage(w, h, formatARGB, 32, 0, 1), 0);
  uint32_t argb = 0xFF00FF00u;
  image->FillImage(&argb, nullptr);
  return image;
}

TEST(FrameView, ContentSitsInsideTheBorder) {
  // The nine parts run row by row: corners at 0, 2, 6 and 8, edges between them, the pane at 4.
  // The parts hold plain pointers, so the images are declared before the view and are destroyed
  // after it. The corners make the border 8 pixels thick on each side.
  auto corner = Solid(8, 8), horz = Solid(16, 8), vert = Solid(8, 16), pane = Solid(16, 16);
  MGLSpriteFrame::FramePart parts;
  for (int i : {0, 2, 6, 8}) parts.parts[i].pImage = corner.get();
  parts.parts[1].pImage = parts.parts[7].pImage = horz.get();
  parts.parts[3].pImage = parts.parts[5].pImage = vert.get();
  parts.parts[4].pImage = pane.get();

  MGLSpriteFrameView view;
  EXPECT_EQ(view.GetFrame().GetParent(), &view);
  EXPECT_EQ(view.GetFrame().GetPriority(), MGLSpriteFrameView::kFramePriority);
  auto* content = new MGLSpriteLayoutView;
  view.SetOwnedContent(content);
  view.SetFrameStyle(parts, MGLSize(100, 60));
  MGLImageRect client;
  view.GetClientRect(&client);
  // Taking off the border leaves 100 - 16 = 84 by 60 - 16 = 44. The client area is these cut down
  // to whole multiples of 16, the length of the edge and pane images: 80 by 32.
  EXPECT_EQ(client, MGLImageRect(8, 8, 80, 32));
  EXPECT_EQ(content->GetPosition2D().x, 8);
  EXPECT_EQ(content->GetViewSize(), MGLSize(80, 32));
  // Smaller than the border: no client area.
  view.SetViewSize(MGLSize(10, 10));
  // 10 pixels cannot hold two borders of 8, so the rectangle is empty, origin included, and the
  // content shrinks to nothing with it.
  view.GetClientRect(&client);
  EXPECT_EQ(client, MGLImageRect(0, 0, 0, 0));
  EXPECT_EQ(content->GetViewSize(), MGLSize(0, 0));
}

// A view runs an action with no sprite and 0 ms, so an action must not count on the sprite a real
// timer tick would pass.
struct CountingAction : MGLSpriteTimer {
  bool OnTimer(MGLSprite* sprite, uint32_t ms) override {
    EXPECT_EQ(sprite, nullptr);
    EXPECT_EQ(ms, 0u);
    ++count;
    return true;
  }
  int count = 0;
};

struct Touchable : MGLSpriteTouchableView {
  // Counts the touch and then calls the base, so that counting does not replace the normal
  // reaction.
  void OnTouched() override {
    ++touched;
    MGLSpriteTouchableView::OnTouched();
  }
  int touched = 0;
};

struct CommandParent : MGLSprite {
  bool OnCommand(const char16_t* command, uint64_t, uint64_t, int32_t, bool) override {
    commands.push_back(std::u16string(command));
    return true;
  }
  std::vector<std::u16string> commands;
};

TEST(TouchableView, StateMachineAndCommands) {
  CommandParent parent;
  auto* view = new Touchable;
  view->SetID(u"ok");
  view->SetViewSize(MGLSize(100, 100));
  parent.AddChild(view);
  CountingAction over, click;
  view->SetOverAction(&over);
  view->SetClickAction(&click);

  // Press, leave, release: nothing.
  view->OnMouseMove(10, 10, 0);
  EXPECT_EQ(view->GetState(), MGLSpriteTouchableView::stateOver);
  EXPECT_EQ(over.count, 1);
  EXPECT_TRUE(view->OnLButtonDown(10, 10, 0));
  EXPECT_EQ(view->GetState(), MGLSpriteTouchableView::statePressed);
  // Leaving cancels the press, so the release that follows counts for nothing even though it lies
  // inside the view.
  view->OnMouseLeave(0);
  view->OnLButtonUp(10, 10, 0);
  EXPECT_EQ(view->touched, 0);
  // Press, release: one.
  view->OnLButtonDown(10, 10, 0);
  view->OnLButtonUp(10, 10, 0);
  EXPECT_EQ(view->touched, 1);
  EXPECT_EQ(click.count, 1);
  // The command sent to the parent is the ID of the view.
  EXPECT_EQ(parent.commands, std::vector<std::u16string>{u"ok"});
  EXPECT_EQ(view->GetState(), MGLSpriteTouchableView::stateOver);

  // Checking keeps "over"; leaving shows "checked".
  view->CheckButton(true);
  // The check mark is remembered apart from the state shown: hovering hides it, and it appears
  // once the pointer has left.
  EXPECT_EQ(view->GetState(), MGLSpriteTouchableView::stateOver);
  view->OnMouseLeave(0);
  EXPECT_EQ(view->GetState(), MGLSpriteTouchableView::stateChecked);
  EXPECT_TRUE(view->IsButtonChecked());

  // A press on a child goes to the child and keeps the state.
  auto child = std::make_unique<MGLSpriteLayoutView>();  // AddChild only refers to it
  child->SetViewSize(MGLSize(20, 20));
  child->SetPosition(50, 50);
  view->AddChild(child.get());
  // The child covers 50 to 70 on both axes, so the point (55, 55) is its own. The false return
  // lets the press go on to it.
  EXPECT_FALSE(view->OnLButtonDown(55, 55, 0));
  EXPECT_EQ(view->GetState(), MGLSpriteTouchableView::stateChecked);

  // Disabled touch: state 0, presses accepted but no change.
  view->SetTouchEnabled(false);
  EXPECT_EQ(view->GetState(), MGLSpriteTouchableView::stateNormal);
  // The press is still taken, so it does not fall through to whatever lies behind a disabled view.
  EXPECT_TRUE(view->OnLButtonDown(10, 10, 0));
  EXPECT_EQ(view->GetState(), MGLSpriteTouchableView::stateNormal);
  EXPECT_TRUE(view->OnLButtonUp(10, 10, 0));
  EXPECT_EQ(view->touched, 1);
  // The parent only refers to the view, so the link is cut before the view is deleted.
  parent.RemoveAllChildren();
  delete view;
}

TEST(TouchableView, FillsWithStateColourAndDimsChildrenWhenDisabled) {
  using R = test::RecordingKinds;
  MGLSpriteTouchableView view;
  view.SetViewSize(MGLSize(30, 20));
  view.SetNormalColor(0xFF000001u);
  view.SetOverColor(0xFF000002u);
  test::RecordingPaintContext ctx;
  MGLPaintParam param;
  view.DrawSpriteImage(&ctx, param, nullptr);
  // The point lies inside the view, so the state turns to over and the next drawing picks the
  // other colour.
  view.OnMouseMove(1, 1, 0);
  view.DrawSpriteImage(&ctx, param, nullptr);
  auto fills = ctx.Of(R::kFillRect);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].argb, 0xFF000001u);
  EXPECT_EQ(fills[0].w, 30);
  EXPECT_EQ(fills[0].h, 20);
  EXPECT_EQ(fills[1].argb, 0xFF000002u);

  // Enabled: no extra transformation; disabled touch: children at 128.
  ctx.events.clear();
  // The events were cleared just before, so the lists below hold only what PaintChildren adds.
  view.PaintChildren(&ctx, 0);
  EXPECT_TRUE(ctx.Of(R::kSet).empty());
  view.SetTouchEnabled(false);
  view.PaintChildren(&ctx, 0);
  auto sets = ctx.Of(R::kSet);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].transparency, 128);
  // Each pushed transformation is popped again, so the dimming does not leak into later painting.
  EXPECT_EQ(ctx.Of(R::kPush).size(), ctx.Of(R::kPop).size());
}

}  // namespace
}  // namespace MirelGL
