// Mouse scroller: bounds, drag start paths, click versus drag, wheel and
// inertia on an injected clock, scroll-bar rounding, scroll area.
#include "common/mirelglx/sprite/mglx_sprite_scroller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "system/s_system.h"

namespace MirelGL {
namespace mglx_sprite_scroller_test {

// The tests drive the scroller by calling its handlers directly and by advancing this shared
// counter, which FakeClock hands to MSystem, so velocities and inertia steps come out the same on
// each run. A test that wants time to pass adds to it before the call that should notice. Results
// are read from the content position, the Recorder log and the flags that View keeps.
uint32_t g_fakeMs = 0;
uint32_t FakeClock() { return g_fakeMs; }

// Each handler logs its name and then yields false through the comma operator, so the order of the
// log is the order of the calls. OnScroll is counted apart in scrolls, which keeps movement out of
// the exact comparisons of calls.
struct Recorder : MGLSpriteMouseScrollerListener {
  std::vector<std::string> calls;
  bool OnButtonDown(MGLSprite*, double, double, uint64_t) override { return calls.push_back("down"), false; }
  bool OnButtonUp(MGLSprite*, double, double, uint64_t) override { return calls.push_back("up"), false; }
  bool AfterButtonDown(MGLSprite*, double, double, uint64_t) override { return calls.push_back("after-down"), false; }
  bool AfterButtonUp(MGLSprite*, double, double, uint64_t) override { return calls.push_back("after-up"), false; }
  bool OnMouseWheel(MGLSprite*, int32_t, double, double, uint64_t) override { return calls.push_back("wheel"), false; }
  void OnScroll(MGLSprite*) override { ++scrolls; }
  int scrolls = 0;
};

// A view whose area right of x = 80 is a scroll bar.
struct View : MGLSprite {
  bool IsHitScrollBar(const MGLDoublePoint& p) override { return p.x >= 80; }
  // Keeps the flags it was given, so a test can tell that the scroller passed the press on to the
  // view and with which marks.
  bool OnMouseButtonDown(double, double, uint64_t flags) override {
    passedFlags = flags;
    return false;
  }
  void OnMouseLeave(uint64_t flags) override { leaveFlags = flags; }
  uint64_t passedFlags = 0, leaveFlags = 0;
};

struct Bar : MGLSprite {
  // Appends each pair instead of overwriting it, so the size of the vector tells how often the bar
  // was notified.
  void SetScrollPos(int32_t position, int32_t direction) override { last.push_back({position, direction}); }
  std::vector<std::pair<int32_t, int32_t>> last;
};

class ScrollerTest : public ::testing::Test {
 protected:
  // With content of 400 in a view of 100 at the origin, each axis runs from 0 down to 100 - 400 =
  // -300. Positions are those of the content, so scrolling towards its end makes them negative.
  void SetUp() override {
    g_fakeMs = 1000;
    MSystem::SetMillisecondClock(FakeClock);
    MSystem::GetMillisecondTicks();
    scroller = new MGLSpriteMouseScroller;
    content = new MGLSprite;
    scroller->SetScrollerListener(&listener);
    // Content 400x400 in a 100x100 view at the origin.
    scroller->SetScrollArea(MGLSize(400, 400), MGLImageRect(0, 0, 100, 100));
  }
  // The clock is set through a static call and not on the scroller, so it has to be taken out
  // here, or FakeClock would stay in place for tests outside this fixture.
  void TearDown() override {
    delete scroller;
    delete content;
    MSystem::SetMillisecondClock(nullptr);
  }
  // Press through the grab path with the content as target of a view.
  void Press(double x, double y) {
    scroller->SetTargetSprite(content);
    scroller->AttachToSprite(&view);
    // AttachToSprite makes the view itself the target, so the content has to be set again
    // afterwards. Without this second call a drag would move the view.
    scroller->SetTargetSprite(content);
    // An ASSERT in a helper returns from the helper only; the calling test goes on after a failed
    // press.
    ASSERT_TRUE(scroller->OnButtonDown(&view, x, y, 0));
  }

  MGLSpriteMouseScroller* scroller = nullptr;
  MGLSprite* content = nullptr;
  View view;
  Recorder listener;
};

TEST_F(ScrollerTest, DefaultsAndCreationByName) {
  MGLSpriteMouseScroller s;
  EXPECT_EQ(s.GetInertiaDecay(), 0.1);
  EXPECT_EQ(s.GetWheelVelocity().x, 0.0);
  EXPECT_EQ(s.GetWheelVelocity().y, 256.0);
  EXPECT_EQ(s.GetDragThreshold(), 16.0);
  EXPECT_FALSE(s.IsGrabOnPress());
  ZSLObject* made = MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteMouseScroller");
  ASSERT_NE(made, nullptr);
  // The scroller has both a mouse listener part and a timer part, whose addresses can differ. The
  // result is therefore taken as the listener part first and converted down from there, and the
  // next check confirms that the timer part found by the runtime cast belongs to the same object.
  auto* asScroller = static_cast<MGLSpriteMouseScroller*>(
      static_cast<MGLSpriteMouseListener*>(made->DynamicCast(&MGLSpriteMouseScroller::m_RuntimeClass)));
  ASSERT_NE(asScroller, nullptr);
  EXPECT_EQ(zsl_cast<MGLSpriteTimer>(made), static_cast<MGLSpriteTimer*>(asScroller));
  // This is the object that made points to, so it is deleted once, through the scroller type.
  delete asScroller;
  ZSLObject* l = MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteMouseScrollerListener");
  EXPECT_NE(zsl_cast<MGLSpriteMouseScrollerListener>(l), nullptr);
  delete l;
}

TEST_F(ScrollerTest, AttachMakesListenerAndTimerAndDetachUndoes) {
  // Attaching alone switches grab on press on and makes the view the target. Tests that need the
  // path without grab therefore set a target and never attach.
  scroller->AttachToSprite(&view);
  EXPECT_TRUE(scroller->IsGrabOnPress());
  EXPECT_EQ(view.GetMouseListener(), static_cast<MGLSpriteMouseListener*>(scroller));
  EXPECT_TRUE(view.HasTimer(scroller));
  EXPECT_EQ(scroller->GetTargetSprite(), &view);
  scroller->DetachFromSprite(&view);
  EXPECT_EQ(view.GetMouseListener(), nullptr);
  EXPECT_FALSE(view.HasTimer(scroller));
}

TEST_F(ScrollerTest, AreaAndClampingPerAxis) {
  // Wide content, fitting height: only horizontal moves.
  scroller->SetScrollArea(MGLSize(300, 50), MGLImageRect(10, 20, 100, 100));
  EXPECT_EQ(scroller->GetDirectionFlags(), MGLSpriteMouseScroller::directionHorz);
  // Bound A is the position that shows the start of the content and bound B the one that shows its
  // end: 10 + 100 - 300 = -190. A height of 50 fits into 100, so both vertical bounds fall on the
  // top edge of the area, 20.
  EXPECT_EQ(scroller->GetBoundA().x, 10);
  EXPECT_EQ(scroller->GetBoundB().x, -190);
  EXPECT_EQ(scroller->GetBoundA().y, 20);
  EXPECT_EQ(scroller->GetBoundB().y, 20);
  // -500 lies beyond bound B and is raised to -190, while 99 can only become 20.
  scroller->MoveSprite(-500, 99, content);
  EXPECT_EQ(content->GetPosition2D().x, -190);
  EXPECT_EQ(content->GetPosition2D().y, 20);  // the single allowed position
  scroller->MoveSprite(50, -5, content);
  EXPECT_EQ(content->GetPosition2D().x, 10);
  EXPECT_EQ(listener.scrolls, 2);
  // A drag never moves the fitting axis.
  Press(0, 0);
  scroller->OnMouseMove(&view, 40, 40, 0);
  EXPECT_EQ(content->GetPosition2D().y, 20);
}

TEST_F(ScrollerTest, PressOnScrollBarStartsNoDrag) {
  scroller->AttachToSprite(&view);
  EXPECT_FALSE(scroller->OnButtonDown(&view, 90, 10, 0));
  EXPECT_FALSE(scroller->IsDragging());
  EXPECT_TRUE(scroller->OnButtonDown(&view, 10, 10, 0));
  EXPECT_TRUE(scroller->IsDragging());
  // The accepted press also reached the view's own handler, with noListener added to the flags of
  // 0 passed in.
  EXPECT_EQ(view.passedFlags & SpriteEventFlag::noListener, SpriteEventFlag::noListener);
  scroller->OnButtonUp(&view, 10, 10, 0);
}

// The threshold of 16 is inclusive: a travel of 16 is still a click, 17 is a drag. It decides only
// what is reported on release, since the content follows the pointer by the full travel in both
// cases.
TEST_F(ScrollerTest, ClickWithinThresholdDragBeyond) {
  struct Case {
    double travel;
    bool click;
  };
  for (Case c : {Case{16, true}, Case{17, false}}) {
    SCOPED_TRACE(c.travel);
    listener.calls.clear();
    // The content outlives a loop pass, so it goes back to 0 before the next press.
    content->SetPosition(0, 0);
    Press(20, 20);
    // Cleared after the press, so that a leave seen later must come from the move or the release.
    view.leaveFlags = 0;
    g_fakeMs += 10;
    scroller->OnMouseMove(&view, 20, 20 - c.travel, 0);
    scroller->OnButtonUp(&view, 20, 20 - c.travel, 0);
    if (c.click) {
      // Nothing is logged at the time of the grabbed press. Once the release proves to be a click,
      // the listener hears the release first and the held-back press after it.
      EXPECT_EQ(listener.calls, (std::vector<std::string>{"up", "down"}));
      EXPECT_EQ(view.leaveFlags, 0u);
    } else {
      EXPECT_EQ(listener.calls, std::vector<std::string>{"up"});  // the plain release, no click
      EXPECT_NE(view.leaveFlags & SpriteEventFlag::noListener, 0u);
    }
    EXPECT_EQ(content->GetPosition2D().y, -c.travel);
    // The drag leaves a velocity behind, which must not reach the next case.
    scroller->StopInertia();
  }
}

TEST_F(ScrollerTest, ClickWithoutGrabGoesToAfterHandlers) {
  scroller->SetTargetSprite(content);
  EXPECT_FALSE(scroller->IsGrabOnPress());
  EXPECT_TRUE(scroller->AfterButtonDown(&view, 5, 5, 0));
  EXPECT_TRUE(scroller->IsDragging());
  // Released where it was pressed, so the travel is 0 and it counts as a click. Without grab it
  // goes to the After handlers, again with the release before the press.
  scroller->OnButtonUp(&view, 5, 5, 0);
  EXPECT_EQ(listener.calls, (std::vector<std::string>{"after-up", "after-down"}));
  // The right button is the listener's.
  listener.calls.clear();
  // The button number sits in the flags from buttonShift upwards; the 0 passed in the other tests
  // stands for the button that drags.
  scroller->AfterButtonDown(&view, 5, 5, uint64_t(1) << SpriteEventFlag::buttonShift);
  EXPECT_FALSE(scroller->IsDragging());
}

TEST_F(ScrollerTest, WheelVelocityDecaysAndStops) {
  scroller->SetTargetSprite(content);
  EXPECT_TRUE(scroller->OnMouseWheel(&view, 120, 0, 0, 0));
  EXPECT_EQ(listener.calls, std::vector<std::string>{"wheel"});
  // With the default wheel velocity of 0 across and 256 down, a turn of 120 gives 120 pixels per
  // second vertically and nothing sideways.
  EXPECT_DOUBLE_EQ(scroller->GetVelocity().y, 120.0);
  EXPECT_EQ(scroller->GetVelocity().x, 0.0);
  g_fakeMs += 1000;
  // The decay is the factor left after one second, so 120 * 0.1 = 12. The positive velocity pushes
  // against the upper bound 0, which holds the content but does not stop the decay.
  scroller->OnTimer(&view, 1000);
  EXPECT_NEAR(scroller->GetVelocity().y, 12.0, 1e-9);
  EXPECT_NEAR(content->GetPosition2D().y, 0.0, 1e-9);  // clamped at the top edge
  // Two passes are enough; the cap keeps the test finite should the velocity never reach zero.
  for (int i = 0; i < 3 && scroller->GetVelocity().y != 0; ++i) {
    g_fakeMs += 1000;
    scroller->OnTimer(&view, 1000);
  }
  EXPECT_EQ(scroller->GetVelocity().y, 0.0);  // 1.2, then 0.12 -> 0
  // Elapsed time is the smaller of the two readings.
  scroller->OnMouseWheel(&view, -120, 0, 0, 0);
  g_fakeMs += 5000;
  scroller->OnTimer(&view, 100);
  // The clock says 5000 ms and the timer 100 ms, so the step covers 0.1 s. The decay is applied
  // before the distance is taken: 120 * 0.1^0.1 is about 95.3 pixels per second, which moves the
  // content by about -9.5.
  EXPECT_NEAR(content->GetPosition2D().y, -120.0 * 0.1 * std::pow(0.1, 0.1), 1e-9);
}

// A decay of zero or below switches the throw off: the content then stays at the -30 where the
// drag left it, although the drag itself measured the same velocity.
TEST_F(ScrollerTest, ReleaseThrowsOnUnlessDecayNotPositive) {
  for (double decay : {0.1, 0.0, -1.0}) {
    SCOPED_TRACE(decay);
    scroller->SetInertiaDecay(decay);
    content->SetPosition(0, 0);
    Press(50, 50);
    g_fakeMs += 100;
    scroller->OnMouseMove(&view, 50, 20, 0);  // 30 px in 100 ms
    EXPECT_DOUBLE_EQ(scroller->GetVelocity().y, -300.0);
    scroller->OnButtonUp(&view, 50, 20, 0);
    g_fakeMs += 100;
    scroller->OnTimer(&view, 100);
    // With 0.1 the velocity drops from -300 to about -238, and 0.1 s of that carries the content
    // to roughly -54.
    if (decay > 0)
      EXPECT_LT(content->GetPosition2D().y, -30.0);
    else
      EXPECT_EQ(content->GetPosition2D().y, -30.0);
    scroller->StopInertia();
  }
}

TEST_F(ScrollerTest, TimerIdleWhileDragging) {
  Press(50, 50);
  // The wheel turn arrives in the middle of a drag; the timer must not act on it while the pointer
  // holds the content.
  scroller->OnMouseWheel(&view, 120, 0, 0, 0);
  g_fakeMs += 100;
  EXPECT_FALSE(scroller->OnTimer(&view, 100));
  EXPECT_EQ(content->GetPosition2D().y, 0.0);
  // Leaving the view ends the drag even though no release came.
  scroller->OnMouseLeave(&view, 0);
  EXPECT_FALSE(scroller->IsDragging());
}

TEST_F(ScrollerTest, ScrollBarsFollowWithTiesToEven) {
  Bar h, v;
  scroller->SetScrollBounds(3, 0, 0, -1000, -1000);
  scroller->AttachHorzScrollBar(&h, -0.5);
  scroller->AttachVertScrollBar(&v, -0.5);
  // -5 * -0.5 = 2.5 -> 2, -7 * -0.5 = 3.5 -> 4.
  scroller->MoveSprite(-5, -7, content);
  ASSERT_EQ(h.last.size(), 1u);
  // Rounding halves away from zero would give 3 here, so this is the case that tells the two rules
  // apart. The second number is the direction, 1 for the horizontal bar and 2 for the vertical
  // one.
  EXPECT_EQ(h.last[0], (std::pair<int32_t, int32_t>{2, 1}));
  EXPECT_EQ(v.last[0], (std::pair<int32_t, int32_t>{4, 2}));
  // Setting a scroll area drops both bars, so a caller has to attach them after it and again after
  // each change.
  scroller->SetScrollArea(MGLSize(400, 400), MGLImageRect(0, 0, 100, 100));
  EXPECT_EQ(scroller->GetHorzScrollBar(), nullptr);
  EXPECT_EQ(scroller->GetVertScrollBar(), nullptr);
}

TEST_F(ScrollerTest, DestroyedReferencesReadAsAbsent) {
  // The bar lives on the heap so that it can be destroyed while still attached. The scroller then
  // has to read it as absent, and moving the content must go on working.
  auto* bar = new Bar;
  scroller->AttachVertScrollBar(bar, 1.0);
  delete bar;
  EXPECT_EQ(scroller->GetVertScrollBar(), nullptr);
  scroller->MoveSprite(0, -10, content);
  EXPECT_EQ(content->GetPosition2D().y, -10);
  // The argument names the listener to remove; nullptr is not the current one, so the listener
  // stays.
  scroller->DetachScrollerListener(nullptr);
  EXPECT_EQ(scroller->GetScrollerListener(), &listener);
  scroller->DetachScrollerListener(&listener);
  EXPECT_EQ(scroller->GetScrollerListener(), nullptr);
}

// A window sprite whose pointer rests at (7, 9) and which records moves.
struct HoverWindow : MGLWindowSprite {
  int32_t GetCursorPosition(MGLPoint* position, uint64_t) override {
    *position = MGLPoint(7, 9);
    return 0;
  }
  // This override would hide the other OnMouseMove overloads of the base, which the using
  // declaration below brings back.
  bool OnMouseMove(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t pointer) override {
    moves.push_back({x, y});
    lastPointer = pointer;
    return false;
  }
  using MGLSprite::OnMouseMove;
  std::vector<std::pair<int32_t, int32_t>> moves;
  // Starts at a value other than 0, so that the 0 checked later must have come from a call.
  uint64_t lastPointer = 99;
};

// The window is tied to the content only as its parent. When an inertia step moves the content,
// the window gets a mouse move at its own cursor position, because what lies under a resting
// pointer may have changed.
TEST_F(ScrollerTest, InertiaStepRefreshesHoverUnderStillPointer) {
  HoverWindow ws;
  ws.AddChild(content);
  scroller->SetTargetSprite(content);
  scroller->OnMouseWheel(&view, -120, 0, 0, 0);
  g_fakeMs += 100;
  scroller->OnTimer(&view, 100);
  ASSERT_EQ(ws.moves.size(), 1u);
  EXPECT_EQ(ws.moves[0], (std::pair<int32_t, int32_t>{7, 9}));
  EXPECT_EQ(ws.lastPointer, 0u);
  // No movement, no refresh.
  scroller->StopInertia();
  g_fakeMs += 100;
  scroller->OnTimer(&view, 100);
  EXPECT_EQ(ws.moves.size(), 1u);
  // The window dies at the end of this body, while TearDown deletes the content later, so the two
  // are unlinked while both still exist.
  ws.RemoveAllChildren();
}

}  // namespace
}  // namespace MirelGL
