// Input dispatch through the sprite tree: pointer routing with hover
// children and capture, the key-focus chain and its moves, commands with
// their ID paths, input-method positions and the XML commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {
namespace mgl_sprite_input_test {

// ORed into a call's flags to leave the mouse listeners out. The tests combine it with a pointer
// number, and the logs still show plain p0, p1 or p3, so its bit must stay above the low 16 that
// the log prints.
constexpr uint64_t kNoListener = SpriteEventFlag::noListener;

// %g drops trailing zeros, so 5.0 is logged as "5" and -15.0 as "-15". The expected strings depend
// on this form; std::to_string would give "5.000000".
std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// A sprite of w x h at (x, y) that writes what reaches it into a shared log.
class Box : public MGLSprite {
 public:
  // The log is kept by pointer and shared by the sprites of a scene, so it must outlive them. The
  // clickable area starts at (0, 0) because it is in the sprite's own coordinates; the position
  // moves it within the parent.
  Box(std::string name, std::vector<std::string>* log, double x, double y, int32_t w, int32_t h)
      : m_name(std::move(name)), m_log(log), m_w(w), m_h(h) {
    SetPosition(x, y);
    SetClickableRect(MGLImageRect(0, 0, w, h));
  }
  // The line is written before the base call, and the base routes the event on to the children, so
  // a parent's line precedes its child's. The base runs even when handle is set: handle changes
  // the answer, not the routing.
  bool OnMouseMove(double x, double y, uint64_t flags) override {
    Add("move", x, y, flags);
    return MGLSprite::OnMouseMove(x, y, flags) || handle;
  }
  // A leave carries no coordinates, so it builds its own line with the pointer number instead of
  // going through Add.
  void OnMouseLeave(uint64_t flags) override {
    m_log->push_back(m_name + ".leave p" + std::to_string(flags & 0xFFFF));
    MGLSprite::OnMouseLeave(flags);
  }
  bool OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) override {
    Add("wheel", x, y, flags);
    return MGLSprite::OnMouseWheel(delta, x, y, flags) || handle;
  }
  bool OnMouseButtonDblClk(double x, double y, uint64_t flags) override {
    Add("dbl", x, y, flags);
    return MGLSprite::OnMouseButtonDblClk(x, y, flags) || handle;
  }
  // Logs and leaves the answer to the base; the handle switch has no effect on a press.
  bool OnLButtonDown(double x, double y, uint64_t flags) override {
    Add("ldown", x, y, flags);
    return MGLSprite::OnLButtonDown(x, y, flags);
  }
  // A cursor set on this box wins at once and the base is not asked. With none set, the base does
  // the lookup among the children, which also updates the hover child.
  const char* GetCursorAt(double x, double y, uint64_t flags) override {
    if (cursor) return cursor;
    return MGLSprite::GetCursorAt(x, y, flags);
  }
  void OnSetKeyFocus() override { m_log->push_back(m_name + ".setfocus"); }
  // The line is written before the base call, so a focus loss that the base hands on to a child is
  // logged after this one: the group's line first, then the leaf's.
  void OnKillKeyFocus() override {
    m_log->push_back(m_name + ".killfocus");
    MGLSprite::OnKillKeyFocus();
  }
  // Gives the area in the parent's coordinates with inclusive right and bottom edges: a 10 wide
  // box at x 20 covers 20 to 29. The expected focus centre of 24.5 follows from this.
  bool GetRectangle(MGLImageRect* rect) override {
    const auto x = static_cast<int32_t>(GetPosition().x), y = static_cast<int32_t>(GetPosition().y);
    *rect = MGLImageRect(x, y, x + m_w - 1, y + m_h - 1);
    return true;
  }
  bool ExecuteFocusCommand(const char16_t* command, uint64_t param, uint64_t code) override {
    if (takeCommands) {
      // Copies the command one char16_t at a time into a char, which is enough for the ASCII
      // commands used here but would garble other text.
      m_log->push_back(m_name + ".exec " + std::string(command, command + std::char_traits<char16_t>::length(command)));
      return true;
    }
    return MGLSprite::ExecuteFocusCommand(command, param, code);
  }

  bool handle = false;
  bool takeCommands = false;
  const char* cursor = nullptr;

 private:
  // Only the low 16 bits of the flags are printed, which keeps the pointer number and hides
  // modifier flags such as kNoListener. A pointer of 0x102 is printed as p258.
  void Add(const char* what, double x, double y, uint64_t flags) {
    m_log->push_back(m_name + "." + what + " " + Num(x) + "," + Num(y) + " p" + std::to_string(flags & 0xFFFF));
  }
  std::string m_name;
  std::vector<std::string>* m_log;
  int32_t m_w, m_h;
};

// Writes "L." lines into the same log as the boxes, so one vector shows how listener calls and
// sprite calls interleave. Its answers are false except for handleMove and the after-call of a
// double click.
class LogMouse : public MGLSpriteMouseListener {
 public:
  explicit LogMouse(std::vector<std::string>* log) : m_log(log) {}
  bool OnMouseMove(MGLSprite*, double x, double y, uint64_t) override {
    m_log->push_back("L.move " + Num(x) + "," + Num(y));
    return handleMove;
  }
  void OnMouseLeave(MGLSprite*, uint64_t flags) override {
    m_log->push_back("L.leave p" + std::to_string(flags & 0xFFFF));
  }
  bool OnMouseWheel(MGLSprite*, int32_t delta, double, double, uint64_t) override {
    m_log->push_back("L.wheel " + std::to_string(delta));
    return false;
  }
  bool OnLButtonDown(MGLSprite*, double, double, uint64_t) override {
    m_log->push_back("L.ldown");
    return false;
  }
  bool OnLButtonDblClk(MGLSprite*, double, double, uint64_t) override {
    m_log->push_back("L.dbl");
    return false;
  }
  // The one fixed true answer here. It makes a double click that the listener, the parent and the
  // child all declined come back as handled.
  bool AfterLButtonDblClk(MGLSprite*, double, double, uint64_t) override {
    m_log->push_back("L.afterdbl");
    return true;
  }
  bool AfterLButtonDown(MGLSprite*, double, double, uint64_t) override {
    m_log->push_back("L.afterdown");
    return false;
  }
  bool handleMove = false;

 private:
  std::vector<std::string>* m_log;
};

// A parent at the origin with A at (0, 0) and B at (20, 0), both 10 x 10,
// and a logging listener on the parent.
struct Scene {
  // Declared first so that it is built before the boxes and the listener that keep its address,
  // and destroyed after them.
  std::vector<std::string> log;
  Box parent{"P", &log, 0, 0, 100, 100};
  Box a{"A", &log, 0, 0, 10, 10};
  Box b{"B", &log, 20, 0, 10, 10};
  LogMouse listener{&log};
  Scene() {
    parent.AddChild(&a);
    parent.AddChild(&b);
    parent.AttachMouseListener(&listener);
    // The tests compare the whole log, so nothing written while the tree is built may stay in it.
    log.clear();
  }
};

TEST(SpriteInputDispatch, PointerEventsFollowTheTable) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> setup;
    // Returns the answer of the last event; earlier events in a case just prepare the hover state.
    std::function<bool(Scene&)> events;
    bool result;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"moving from A to B leaves A first", nullptr,
       [](Scene& s) {
         // The first move makes A the hover child of pointer 0. The second lies over B, so A gets
         // its leave before B gets the move, with x converted to 25 - 20 = 5.
         s.parent.OnMouseMove(5, 5, 0);
         return s.parent.OnMouseMove(25, 6, 0);
       },
       false,
       {"P.move 5,5 p0", "L.move 5,5", "A.move 5,5 p0", "P.move 25,6 p0", "L.move 25,6", "A.leave p0",
        "B.move 5,6 p0"}},
      {"two pointers keep their own hover children", nullptr,
       [](Scene& s) {
         // Pointer 0 rests on A and pointer 1 on B. When pointer 1 moves to empty space, B alone
         // gets a leave; A stays hovered by pointer 0 and logs nothing.
         s.parent.OnMouseMove(5, 5, kNoListener | 0);
         s.parent.OnMouseMove(25, 5, kNoListener | 1);
         return s.parent.OnMouseMove(50, 50, kNoListener | 1);
       },
       false,
       {"P.move 5,5 p0", "A.move 5,5 p0", "P.move 25,5 p1", "B.move 5,5 p1", "P.move 50,50 p1", "B.leave p1"}},
      {"the hover entry uses the low byte of the pointer", nullptr,
       [](Scene& s) {
         // 0x102 and 0x2 share the low byte 2, so the second move finds A as the hover child left
         // by the first and sends it a leave. The children still receive the full number, hence
         // p258 in the log.
         s.parent.OnMouseMove(5, 5, kNoListener | 0x102);
         return s.parent.OnMouseMove(50, 50, kNoListener | 0x2);
       },
       false,
       {"P.move 5,5 p258", "A.move 5,5 p258", "P.move 50,50 p2", "A.leave p2"}},
      {"the capture child gets events outside its area",
       [](Scene& s) { s.a.SetMouseCapture(); },
       [](Scene& s) { return s.parent.OnMouseMove(25, 7, kNoListener); }, false,
       {"P.move 25,7 p0", "A.move 25,7 p0"}},
      {"a captured child converts into its coordinates",
       [](Scene& s) { s.b.SetMouseCapture(); },
       [](Scene& s) { return s.parent.OnMouseMove(5, 7, kNoListener); }, false,
       {"P.move 5,7 p0", "B.move -15,7 p0"}},
      {"a disabled child is hit but gets nothing",
       [](Scene& s) { s.b.ModifyUIFlag(MGLSprite::uiFlagDisabled, 0); },
       [](Scene& s) {
         // Puts the hover on A first. The move to B then still takes the hover away from A,
         // because B is hit, yet no line from B appears.
         s.parent.OnMouseMove(5, 5, 0);
         return s.parent.OnMouseMove(25, 5, 0);
       },
       false,
       {"P.move 5,5 p0", "L.move 5,5", "A.move 5,5 p0", "P.move 25,5 p0", "L.move 25,5", "A.leave p0"}},
      {"a move handled by the listener still reaches the child",
       [](Scene& s) { s.listener.handleMove = true; },
       [](Scene& s) { return s.parent.OnMouseMove(5, 5, 0); }, true,
       {"P.move 5,5 p0", "L.move 5,5", "A.move 5,5 p0"}},
      {"a move handled by the child is handled", [](Scene& s) { s.a.handle = true; },
       [](Scene& s) { return s.parent.OnMouseMove(5, 5, kNoListener); }, true, {"P.move 5,5 p0", "A.move 5,5 p0"}},
      {"the wheel skips a child with UI flag 0x4",
       [](Scene& s) { s.a.ModifyUIFlag(MGLSprite::uiFlagNoWheel, 0); },
       [](Scene& s) { return s.parent.OnMouseWheel(-120, 5, 5, 0); }, false, {"P.wheel 5,5 p0", "L.wheel -120"}},
      {"the wheel reaches another child", [](Scene& s) { s.b.handle = true; },
       [](Scene& s) { return s.parent.OnMouseWheel(120, 25, 5, 0); }, true,
       {"P.wheel 25,5 p0", "L.wheel 120", "B.wheel 5,5 p0"}},
      {"an unhandled double click ends in the after-call", nullptr,
       [](Scene& s) { return s.parent.OnMouseButtonDblClk(5, 5, 0); }, true,
       {"P.dbl 5,5 p0", "L.dbl", "A.dbl 5,5 p0", "L.afterdbl"}},
      {"without listeners nothing comes after", nullptr,
       [](Scene& s) { return s.parent.OnMouseButtonDblClk(5, 5, kNoListener); }, false,
       {"P.dbl 5,5 p0", "A.dbl 5,5 p0"}},
      {"a left press runs own handler, child, after-call", nullptr,
       [](Scene& s) { return s.parent.OnMouseButtonDown(25, 5, 0); }, false,
       {"L.ldown", "P.ldown 25,5 p0", "B.ldown 5,5 p0", "L.afterdown"}},
      {"a leave goes to the listener and the hover child",
       [](Scene& s) { s.parent.OnMouseMove(25, 5, kNoListener | 3); },
       [](Scene& s) {
         // The setup move made B the hover child of pointer 3; a leave has no position, so that
         // stored child is what tells the parent where to send it.
         s.parent.OnMouseLeave(3);
         s.parent.OnMouseLeave(3);  // the entry stays
         return false;
       },
       false,
       {"P.leave p3", "L.leave p3", "B.leave p3", "P.leave p3", "L.leave p3", "B.leave p3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    if (c.setup) c.setup(scene);
    // Setup may log too, as the hover move of the leave case does, and those lines are not part of
    // the expected result.
    scene.log.clear();
    EXPECT_EQ(c.events(scene), c.result);
    // Compares the complete sequence, so an extra call, a missing one or a changed order fails the
    // case.
    EXPECT_EQ(scene.log, c.log);
  }
}

TEST(SpriteInputDispatch, CursorComesFromTheChildUnderThePointer) {
  Scene s;
  s.b.cursor = "IDC_IBEAM";
  // The answer is null because no sprite at that point has a cursor, but the query still makes A
  // the hover child. That is why the next query, over B, logs a leave for A.
  EXPECT_EQ(s.parent.GetCursorAt(5, 5, 0), nullptr);
  EXPECT_STREQ(s.parent.GetCursorAt(25, 5, 0), "IDC_IBEAM");
  // Asking for the cursor updates the hover children like a move.
  EXPECT_EQ(s.log, (std::vector<std::string>{"A.leave p0"}));
  EXPECT_EQ(s.parent.GetHoverChild(0), &s.b);
}

TEST(SpriteInputDispatch, LeftPressGivesTheFocusToAFocusableSprite) {
  Scene s;
  // The first argument of ModifyUIFlag names the bits to set and the second the bits to clear.
  // Without the can-focus bit, the press would have nothing to give the focus to.
  s.b.ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  s.parent.OnMouseButtonDown(25, 5, kNoListener);
  EXPECT_EQ(s.parent.GetKeyFocus(), &s.b);
  EXPECT_TRUE(s.b.GetUIFlag() & MGLSprite::uiFlagKeyFocus);
  // Releasing the capture of a sprite that has none changes nothing.
  EXPECT_EQ(s.b.ReleaseMouseCapture(), 1);
  // Releasing without a capture also answered 1, so the return value does not tell whether the
  // capture changed; the parent's GetMouseCapture does. The parent holds one capture child, and
  // B's request replaces A without a release in between.
  EXPECT_EQ(s.a.SetMouseCapture(), 1);
  EXPECT_EQ(s.parent.GetMouseCapture(), &s.a);
  s.b.SetMouseCapture();
  EXPECT_EQ(s.parent.GetMouseCapture(), &s.b);
  s.b.ReleaseMouseCapture();
  EXPECT_EQ(s.parent.GetMouseCapture(), nullptr);
}

// Three focusable children in a row at x 0, 20, 40 under a root.
struct Row {
  std::vector<std::string> log;
  Box root{"R", &log, 0, 0, 100, 100};
  Box c1{"1", &log, 0, 0, 10, 10};
  Box c2{"2", &log, 20, 0, 10, 10};
  Box c3{"3", &log, 40, 0, 10, 10};
  // Priorities are set before the children are added so that the list order matches the names. Tab
  // follows that list order, while the arrow keys go by position.
  Row() {
    int32_t priority = 0;
    for (Box* b : {&c1, &c2, &c3}) {
      b->ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
      b->ChangePriority(++priority);  // list order 1, 2, 3
      root.AddChild(b);
    }
  }
  // Answers "-" for no focus and "?" for a focus child outside the three, so a failure message
  // shows which of the two happened.
  std::string Focus() {
    MGLSprite* f = root.GetKeyFocus();
    return f == &c1 ? "1" : f == &c2 ? "2" : f == &c3 ? "3" : f ? "?" : "-";
  }
};

// Each case runs twice: once by calling the move operation directly and once by sending the key
// through OnKeyDown. Both must give the same answer and leave the focus in the same place.
TEST(SpriteInputDispatch, TabAndArrowsMoveTheFocus) {
  struct Case {
    const char* name;
    std::function<void(Row&)> setup;  // after the focus is put on "2"
    uint64_t key, flags;
    // Not the same as "the focus changed". A group end answers true while the focus stays on 2,
    // and Tab on the last child answers false although it clears the focus. Hence the separate
    // focus column.
    bool moved;  // the move operation's own answer
    std::string focus;
  };
  // In the sideways case the focus is at (20, 0). Child 1 at (40, 30) is 20 ahead but 30 to the
  // side; child 3 at (45, 5) is 25 ahead but just 5 to the side, so 3 wins although 1 is nearer
  // along x.
  const Case cases[] = {
      {"tab to the next", nullptr, 9, 0, true, "3"},
      {"shift tab to the previous", nullptr, 9, 0x100000, true, "1"},
      {"tab on the last kills the focus", [](Row& r) { r.c3.SetKeyFocus(); }, 9, 0, false, "-"},
      {"shift tab on the first kills the focus", [](Row& r) { r.c1.SetKeyFocus(); }, 9, 0x100000, false, "-"},
      {"a group end after the focus stops tab",
       [](Row& r) { r.c3.ModifyUIFlag(MGLSprite::uiFlagModalLast, MGLSprite::uiFlagCanFocus); }, 9, 0, true, "2"},
      {"a group start before the focus stops shift tab",
       [](Row& r) { r.c1.ModifyUIFlag(MGLSprite::uiFlagModalFirst, MGLSprite::uiFlagCanFocus); }, 9, 0x100000, true,
       "2"},
      {"right arrow", nullptr, 0x27, 0, true, "3"},
      {"left arrow", nullptr, 0x25, 0, true, "1"},
      {"up arrow finds nothing", nullptr, 0x26, 0, false, "2"},
      {"right arrow from the last finds nothing", [](Row& r) { r.c3.SetKeyFocus(); }, 0x27, 0, false, "3"},
      {"a sibling less than a pixel ahead is no candidate", [](Row& r) { r.c3.SetPosition(21, 30); }, 0x27, 0,
       false, "2"},
      {"the nearer of two is chosen", [](Row& r) { r.c3.SetPosition(25, 0); }, 0x27, 0, true, "3"},
      {"sideways offset counts", [](Row& r) { r.c1.SetPosition(40, 30); r.c3.SetPosition(45, 5); }, 0x27, 0, true,
       "3"},
      {"other keys do nothing", nullptr, 0x41, 0, false, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Row r;
    r.c2.SetKeyFocus();
    if (c.setup) c.setup(r);
    MGLSprite* focus = r.root.GetKeyFocus();
    bool moved = false;
    // Tab is asked of the parent, which walks its list of children. The arrows are asked of the
    // focused sprite itself, which looks for a sibling in the direction given as -1, 0 or 1 for x
    // and y.
    if (c.key == 9)
      moved = (c.flags & 0x100000) ? r.root.MovePrevKeyFocus() : r.root.MoveNextKeyFocus();
    else if (c.key >= 0x25 && c.key <= 0x28 && focus)
      moved = focus->MoveKeyFocusDirectionOf(c.key == 0x25 ? -1 : c.key == 0x27 ? 1 : 0,
                                             c.key == 0x26 ? -1 : c.key == 0x28 ? 1 : 0);
    EXPECT_EQ(moved, c.moved);
    // The same key through the dispatch, on a fresh row: same focus, and the
    // key is reported handled when it moved the focus.
    Row again;
    again.c2.SetKeyFocus();
    if (c.setup) c.setup(again);
    // A new row is needed because the direct call above has already moved the focus in the first
    // one.
    EXPECT_EQ(again.root.OnKeyDown(c.key, c.flags), c.moved);
    EXPECT_EQ(again.Focus(), c.focus);
    EXPECT_EQ(r.Focus(), c.focus);
  }
}

// Two groups that take the focus themselves, each holding focusable
// leaves: one key moves the focus once, inside the group that has it.
TEST(SpriteInputDispatch, OneKeyMovesTheFocusOnceInNestedGroups) {
  struct Case {
    const char* name;
    uint64_t key, flags;
    int start;  // index into the leaves
    const char* focus;
  } cases[] = {
      {"tab", 9, 0, 0, "2"},
      {"shift tab", 9, 0x100000, 1, "1"},
      {"right arrow", 0x27, 0, 0, "2"},
      {"left arrow", 0x25, 0, 1, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    Box root{"R", &log, 0, 0, 200, 100};
    // Both groups can take the focus, so a key passes through the root and then G on its way to
    // the leaf. If both levels acted on it, the root would also move from G to H; the checks on
    // first and second below catch that.
    Box first{"G", &log, 0, 0, 50, 50}, second{"H", &log, 60, 0, 50, 50};
    Box l1{"1", &log, 0, 0, 10, 10}, l2{"2", &log, 20, 0, 10, 10}, l3{"3", &log, 0, 0, 10, 10};
    int32_t priority = 0;
    for (Box* b : {&first, &second, &l1, &l2, &l3}) {
      b->ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
      // One rising count numbers groups and leaves alike, which puts G before H in the root's list
      // and 1 before 2 in G's.
      b->ChangePriority(++priority);
    }
    root.AddChild(&first);
    root.AddChild(&second);
    first.AddChild(&l1);
    first.AddChild(&l2);
    second.AddChild(&l3);
    Box* leaves[] = {&l1, &l2};
    leaves[c.start]->SetKeyFocus();
    EXPECT_TRUE(root.OnKeyDown(c.key, c.flags));
    EXPECT_EQ(root.GetKeyFocus(), &first);
    MGLSprite* focus = first.GetKeyFocus();
    EXPECT_STREQ(focus == &l1 ? "1" : focus == &l2 ? "2" : "-", c.focus);
    EXPECT_EQ(second.GetKeyFocus(), nullptr);
  }
}

// Containers that cannot take the focus: Tab at the end of one group goes
// on to the next group, and past the last one the focus is gone until the
// next Tab starts again at the first.
TEST(SpriteInputDispatch, TabLeavesAGroupForTheNext) {
  std::vector<std::string> log;
  Box root{"R", &log, 0, 0, 200, 100};
  Box first{"G", &log, 0, 0, 50, 50}, second{"H", &log, 60, 0, 50, 50};
  Box l1{"1", &log, 0, 0, 10, 10}, l2{"2", &log, 20, 0, 10, 10}, l3{"3", &log, 0, 0, 10, 10};
  int32_t priority = 0;
  for (Box* b : {&first, &second, &l1, &l2, &l3}) b->ChangePriority(++priority);
  // Only the leaves get the can-focus bit. That is the difference from the test above: Tab must
  // pass through the groups instead of stopping inside the one that has the focus.
  for (Box* b : {&l1, &l2, &l3}) b->ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  root.AddChild(&first);
  root.AddChild(&second);
  first.AddChild(&l1);
  first.AddChild(&l2);
  second.AddChild(&l3);
  // Follows two links, from the root to a group and from the group to a leaf, and gives "-" when
  // either is missing.
  auto focus = [&]() -> std::string {
    MGLSprite* group = root.GetKeyFocus();
    MGLSprite* f = group ? group->GetKeyFocus() : nullptr;
    return f == &l1 ? "1" : f == &l2 ? "2" : f == &l3 ? "3" : "-";
  };
  l2.SetKeyFocus();
  EXPECT_TRUE(root.OnKeyDown(9, 0));
  EXPECT_EQ(focus(), "3");
  // The group that lost the focus must drop its own link too, or it would keep pointing at a leaf
  // that is no longer focused.
  EXPECT_EQ(first.GetKeyFocus(), nullptr);
  // Going backwards enters G at its last leaf, so the focus lands on 2, not on 1.
  EXPECT_TRUE(root.OnKeyDown(9, 0x100000));
  EXPECT_EQ(focus(), "2");
  EXPECT_TRUE(root.OnKeyDown(9, 0));
  EXPECT_FALSE(root.OnKeyDown(9, 0));  // past the last
  EXPECT_EQ(focus(), "-");
  // The links and the flag are separate state: clearing the chain must also clear the key-focus
  // bit on the leaf itself.
  EXPECT_FALSE(l3.GetUIFlag() & MGLSprite::uiFlagKeyFocus);
  EXPECT_TRUE(root.OnKeyDown(9, 0));
  EXPECT_EQ(focus(), "1");
}

TEST(SpriteInputDispatch, FocusChangesNotifyOldAndNew) {
  Row r;
  // No navigation under UI flag 0x80.
  r.c2.SetKeyFocus();
  r.root.ModifyUIFlag(MGLSprite::uiFlagNoFocusNavigation, 0);
  // Tab, left and right would each move the focus away from the middle child, as the table above
  // shows, so an unchanged "2" proves that the flag blocked them.
  for (uint64_t key : {0x09, 0x25, 0x27}) EXPECT_FALSE(r.root.OnKeyDown(key, 0));
  EXPECT_EQ(r.Focus(), "2");
  r.root.ModifyUIFlag(0, MGLSprite::uiFlagNoFocusNavigation);
  // Starts the notification check from no focus; otherwise the first SetKeyFocus below would also
  // log a loss for 2.
  r.c2.KillKeyFocus();
  r.log.clear();

  r.c1.SetKeyFocus();
  r.c2.SetKeyFocus();
  r.c2.SetKeyFocus();  // already focused: no second notification
  // Between siblings the old sprite is told of its loss before the new one is told of its gain.
  EXPECT_EQ(r.log, (std::vector<std::string>{"1.setfocus", "1.killfocus", "2.setfocus"}));
  EXPECT_FALSE(r.c1.GetUIFlag() & MGLSprite::uiFlagKeyFocus);
  EXPECT_TRUE(r.c2.GetUIFlag() & MGLSprite::uiFlagKeyFocus);
  r.log.clear();
  r.c1.KillKeyFocus();  // not the focus child: nothing
  r.c2.KillKeyFocus();
  EXPECT_EQ(r.log, (std::vector<std::string>{"2.killfocus"}));
  EXPECT_EQ(r.root.GetKeyFocus(), nullptr);
  // A sprite that cannot take the focus has none, but passes it upwards.
  MGLDoublePoint centre;
  EXPECT_TRUE(r.c2.GetKeyFocusCenter(&centre));
  // Box covers 20 to 29 across and 0 to 9 down, so the centre is (20 + 29) / 2 = 24.5 and (0 + 9)
  // / 2 = 4.5. Nothing has the focus at this point: the can-focus bit decides the answer, and
  // clearing it below turns it to false.
  EXPECT_EQ(centre.x, 24.5);
  EXPECT_EQ(centre.y, 4.5);
  r.c2.ModifyUIFlag(0, MGLSprite::uiFlagCanFocus);
  EXPECT_FALSE(r.c2.GetKeyFocusCenter(&centre));
}

// Logs key, character, input-method and command calls under a name, so the log shows which level
// of the tree was asked. Every call answers with handle.
class KeyLog : public MGLSpriteKeyListener {
 public:
  KeyLog(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
  bool OnKeyUp(MGLSprite*, uint64_t key, uint64_t) override { return Add("up" + std::to_string(key)); }
  bool OnChar(MGLSprite*, uint32_t code) override { return Add("char" + std::to_string(code)); }
  bool OnEndComposition(MGLSprite*) override { return Add("end"); }
  bool OnCompositionString(MGLSprite*, const CompositionString* c) override {
    // A null composition is logged as -1, apart from an empty one with a count of 0.
    return Add("comp" + std::to_string(c ? c->nCount : -1));
  }
  // Without fill the structure is left untouched, which stands for a listener that has no position
  // to offer. With fill, nFlags must name both parts, since callers map just the parts it names.
  bool OnStartComposition(MGLSprite*, StartComposition* start) override {
    if (!fill) return Add("start");
    start->nFlags = StartComposition::flagStart | StartComposition::flagArea;
    start->ptStart = {1, 2};
    start->rctArea = MGLImageRect(1, 2, 5, 6);
    return Add("fill");
  }
  bool OnCommand(MGLSprite*, const char16_t* command, uint64_t param, uint64_t, int32_t priority, bool) override {
    return Add(std::string(command, command + std::char_traits<char16_t>::length(command)) + " " +
               std::to_string(param) + " " + std::to_string(priority));
  }
  bool handle = false;
  bool fill = false;

 private:
  bool Add(const std::string& what) {
    m_log->push_back(m_name + "." + what);
    return handle;
  }
  std::string m_name;
  std::vector<std::string>* m_log;
};

TEST(SpriteInputDispatch, KeysCharactersAndInputMethodFollowTheFocusChain) {
  std::vector<std::string> log;
  Box root{"R", &log, 0, 0, 100, 100};
  Box group{"G", &log, 0, 0, 50, 50};
  Box leaf{"E", &log, 0, 0, 10, 10};
  KeyLog rootKeys("R", &log), leafKeys("E", &log);
  root.AddChild(&group);
  group.AddChild(&leaf);
  // The focus chain reaches the root through sprites that can take the
  // focus themselves.
  group.ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  leaf.ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  leaf.SetKeyFocus();  // the chain runs root -> group -> leaf
  EXPECT_EQ(root.GetKeyFocus(), &group);
  root.AttachKeyListener(&rootKeys);
  leaf.AttachKeyListener(&leafKeys);
  // Giving the leaf the focus has logged a line of its own, which the comparison below must not
  // see.
  log.clear();
  MGLSpriteKeyListener::CompositionString text;
  text.nCount = 3;
  EXPECT_FALSE(root.OnKeyUp(65, 0));
  // 0x3042 is 12354 in decimal, the number that appears in the log.
  EXPECT_FALSE(root.OnChar(0x3042));
  EXPECT_FALSE(root.OnEndComposition());
  EXPECT_FALSE(root.OnComposition(&text));
  EXPECT_EQ(log, (std::vector<std::string>{"R.up65", "E.up65", "R.char12354", "E.char12354", "R.end", "E.end",
                                           "R.comp3", "E.comp3"}));
  log.clear();
  // The leaf's true must travel back up through the group to the root's caller, although the
  // root's listener declined first.
  leafKeys.handle = true;
  EXPECT_TRUE(root.OnChar(65));
  // Now the root's listener takes the character, so the event stops there and no "E.char66"
  // follows.
  rootKeys.handle = true;
  EXPECT_TRUE(root.OnChar(66));
  EXPECT_EQ(log, (std::vector<std::string>{"R.char65", "E.char65", "R.char66"}));
}

TEST(SpriteInputDispatch, KeysReachAFocusedSpriteInsideContainersThatCannotTakeTheFocus) {
  std::vector<std::string> log;
  Box root{"R", &log, 0, 0, 100, 100};
  Box left{"G", &log, 0, 0, 50, 50}, right{"H", &log, 50, 0, 50, 50};
  Box edit{"E", &log, 0, 0, 10, 10}, other{"F", &log, 0, 0, 10, 10}, label{"N", &log, 20, 0, 10, 10};
  KeyLog editKeys("E", &log), otherKeys("F", &log);
  root.AddChild(&left);
  root.AddChild(&right);
  left.AddChild(&edit);
  right.AddChild(&other);
  right.AddChild(&label);
  edit.ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  other.ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  edit.AttachKeyListener(&editKeys);
  other.AttachKeyListener(&otherKeys);

  edit.SetKeyFocus();
  EXPECT_EQ(root.GetKeyFocus(), &left);
  EXPECT_FALSE(left.GetUIFlag() & MGLSprite::uiFlagKeyFocus);  // linked, not focused itself
  log.clear();
  EXPECT_FALSE(root.OnChar(65));
  EXPECT_EQ(log, (std::vector<std::string>{"E.char65"}));

  // Moving to a sprite in the other container takes the chain away.
  log.clear();
  other.SetKeyFocus();
  EXPECT_EQ(root.GetKeyFocus(), &right);
  EXPECT_EQ(left.GetKeyFocus(), nullptr);
  EXPECT_FALSE(edit.GetUIFlag() & MGLSprite::uiFlagKeyFocus);
  EXPECT_FALSE(root.OnChar(66));
  // Across containers the order differs from that between siblings: the new sprite is told first,
  // then the old container and its leaf lose the focus.
  EXPECT_EQ(log, (std::vector<std::string>{"F.setfocus", "G.killfocus", "E.killfocus", "F.char66"}));

  // A sprite that cannot take the focus takes no chain either.
  edit.SetKeyFocus();
  label.SetKeyFocus();
  EXPECT_EQ(root.GetKeyFocus(), &left);
  EXPECT_EQ(left.GetKeyFocus(), &edit);
  // Killing the focus releases every link on the way up.
  edit.KillKeyFocus();
  EXPECT_EQ(root.GetKeyFocus(), nullptr);
  EXPECT_EQ(left.GetKeyFocus(), nullptr);
}

TEST(SpriteInputDispatch, CompositionStartIsMappedUpTwoLevels) {
  std::vector<std::string> log;
  // Each level has its own offset, so the result tells which ones were added. The leaf's (1, 2)
  // becomes 1 + 100 + 1000 = 1101 and 2 + 50 + 0 = 52; the leaf's own (10, 20) is not in the sum.
  Box root{"R", &log, 1000, 0, 2000, 2000};
  Box group{"G", &log, 100, 50, 500, 500};
  Box leaf{"E", &log, 10, 20, 10, 10};
  KeyLog leafKeys("E", &log);
  root.AddChild(&group);
  group.AddChild(&leaf);
  group.ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  leaf.ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  leaf.SetKeyFocus();
  leaf.AttachKeyListener(&leafKeys);

  MGLSpriteKeyListener::StartComposition start;
  // With fill off, the leaf's listener declines. The call must answer false and leave the point at
  // 0 instead of adding the offsets of the group and the root to it.
  EXPECT_FALSE(root.OnStartComposition(&start));  // nobody filled it in
  EXPECT_EQ(start.ptStart.x, 0);

  leafKeys.fill = true;
  leafKeys.handle = true;
  ASSERT_TRUE(root.OnStartComposition(&start));
  // The leaf answered in its parent's space; the group and the root each
  // mapped it one level up.
  EXPECT_EQ(start.ptStart.x, 1101);
  EXPECT_EQ(start.ptStart.y, 52);
  // Mapping shifts the first two numbers of the area and leaves 5 and 6 as they were.
  EXPECT_EQ(start.rctArea, MGLImageRect(1101, 52, 5, 6));

  // Only the parts the flags name are mapped.
  struct OnlyPoint : MGLSpriteKeyListener {
    // Names the point alone but writes a rectangle as well. The point becomes (3 + 1100, 4 + 50),
    // while the rectangle must come back unchanged.
    bool OnStartComposition(MGLSprite*, StartComposition* s) override {
      s->nFlags = StartComposition::flagStart;
      s->ptStart = {3, 4};
      s->rctArea = MGLImageRect(7, 7, 7, 7);
      return true;
    }
  } pointOnly;
  leaf.AttachKeyListener(&pointOnly);
  MGLSpriteKeyListener::StartComposition second;
  ASSERT_TRUE(root.OnStartComposition(&second));
  EXPECT_EQ(second.ptStart.x, 1103);
  EXPECT_EQ(second.ptStart.y, 54);
  EXPECT_EQ(second.rctArea, MGLImageRect(7, 7, 7, 7));
}

// A caret placed by the focused sprite in its own coordinates (mapped into
// its parent's, as edit fields do) reaches the window at the very point
// whose click lands on that caret position.
TEST(SpriteInputDispatch, CompositionStartAndClicksAgreeOnWindowPositions) {
  struct Caret : Box {
    using Box::Box;
    bool OnStartComposition(MGLSpriteKeyListener::StartComposition* start) override {
      start->nFlags = MGLSpriteKeyListener::StartComposition::flagStart;
      MGLDoublePoint p{3, 4};
      // Maps one level, into the parent's space: (3, 4) plus the edit's (10, 20) gives (13, 24).
      // The group and the root then add (100, 50) and (1000, 0), which gives (1113, 74).
      LocalToGlobal(&p);
      start->ptStart = {static_cast<int32_t>(p.x), static_cast<int32_t>(p.y)};
      return true;
    }
  };
  std::vector<std::string> log;
  Box root{"R", &log, 1000, 0, 2000, 2000};
  Box group{"G", &log, 100, 50, 500, 500};
  Caret edit{"E", &log, 10, 20, 10, 10};
  root.AddChild(&group);
  group.AddChild(&edit);
  edit.ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  edit.SetKeyFocus();
  MGLSpriteKeyListener::StartComposition start;
  ASSERT_TRUE(root.OnStartComposition(&start));
  EXPECT_EQ(start.ptStart.x, 1113);
  EXPECT_EQ(start.ptStart.y, 74);
  // The window hands a click to the root through the root's GlobalToLocal.
  MGLDoublePoint click{double(start.ptStart.x), double(start.ptStart.y)};
  // Takes off the root's own offset, as the root's handlers expect its local coordinates: 1113
  // becomes 113. Each child then subtracts its position on the way down, so x runs 113, 13, 3 and
  // y runs 74, 24, 4.
  root.GlobalToLocal(&click);
  log.clear();
  root.OnMouseButtonDown(click.x, click.y, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"R.ldown 113,74 p0", "G.ldown 13,24 p0", "E.ldown 3,4 p0"}));
}

TEST(SpriteInputDispatch, CommandsClimbWithTheirIdPathAndComeDownTheFocusChain) {
  std::vector<std::string> log;
  Box root{"R", &log, 0, 0, 100, 100};
  Box dialog{"D", &log, 0, 0, 50, 50};
  Box ok{"O", &log, 0, 0, 10, 10};
  Box edit{"E", &log, 20, 0, 10, 10};
  dialog.SetID(u"dialog");
  ok.SetID(u"ok");
  root.AddChild(&dialog);
  dialog.AddChild(&ok);
  dialog.AddChild(&edit);
  KeyLog rootKeys("R", &log), dialogKeys("D", &log);
  root.AttachKeyListener(&rootKeys);
  dialog.AttachKeyListener(&dialogKeys);

  // Each sprite with an ID puts it in front of the command as it climbs, so the dialog's listener
  // sees ok\click and the root's sees dialog\ok\click. The last number logged is the priority;
  // commandHigh shows as 5.
  EXPECT_FALSE(ok.PostCommand(u"click", 7, 0, MGLSprite::commandHigh, false));
  EXPECT_EQ(log, (std::vector<std::string>{"D.ok\\click 7 5", "R.dialog\\ok\\click 7 5"}));

  // Unhandled at the root: offered down the focus chain.
  log.clear();
  edit.takeCommands = true;
  dialog.ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  edit.ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  edit.SetKeyFocus();
  log.clear();
  // The sender is ok, yet edit executes it: after both listeners decline, the command goes down
  // from the root along the focus chain. It arrives with the full path it gathered while climbing.
  EXPECT_TRUE(ok.PostCommand(u"copy", 0, 0, MGLSprite::commandNormal, false));
  EXPECT_EQ(log, (std::vector<std::string>{"D.ok\\copy 0 0", "R.dialog\\ok\\copy 0 0", "E.exec dialog\\ok\\copy"}));

  // A listener that takes it ends the climb; a sprite without ID adds none.
  log.clear();
  dialogKeys.handle = true;
  EXPECT_TRUE(edit.PostCommand(u"x", 0, 0, MGLSprite::commandLow, false));
  // The root's listener logs nothing because the dialog's has taken the command.
  EXPECT_EQ(log, (std::vector<std::string>{"D.x 0 -5"}));
  EXPECT_EQ(MGLSprite::commandBelow, -1);
  EXPECT_EQ(MGLSprite::commandAbove, 1);
}

TEST(SpriteInputDispatch, XmlCommandsSetUIFlags) {
  struct Case {
    const char16_t* xml;
    uint64_t before;
    int32_t result;
    uint64_t after;
  };
  // The two input flags work in reverse: key="false" and wheel="no" set their bits and "true"
  // clears them. The basic_flag attributes set their bits on "true".
  const uint64_t hit = MGLSprite::uiFlagHitTransparent, key = MGLSprite::uiFlagKeyInput,
                 wheel = MGLSprite::uiFlagNoWheel, first = MGLSprite::uiFlagModalFirst,
                 last = MGLSprite::uiFlagModalLast;
  // The value is compared with case, so "TRUE" counts as not true and clears the bit. An absent
  // attribute leaves its bit alone. An unknown element makes the result 1, but the elements after
  // it still apply; a tag that is cut short gives 1 and changes nothing.
  const Case cases[] = {
      {u"<basic_flag hit_transparency=\"true\"/><input wheel=\"no\"/>", 0, 0, hit | wheel},
      {u"<basic_flag hit_transparency=\"TRUE\"/>", hit, 0, 0},
      {u"<basic_flag modal_first=\"true\" modal_end=\"true\"/>", 0, 0, first | last},
      {u"<basic_flag modal_end=\"false\"/>", first | last, 0, first},
      {u"<input key=\"true\" wheel=\"true\"/>", key | wheel, 0, 0},
      {u"<input key=\"false\"/>", 0, 0, key},
      {u"<input/><basic_flag/>", hit, 0, hit},
      {u"<other/><input key=\"false\"/>", 0, 1, key},
      {u"<input key=\"false\"", 0, 1, 0},
      {u"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xml, c.xml + std::char_traits<char16_t>::length(c.xml)));
    MGLSprite s;
    // A new sprite starts with no flags set, so this makes before its whole flag value and the
    // result can be compared exactly.
    s.ModifyUIFlag(c.before, 0);
    EXPECT_EQ(s.InvokeCommands(c.xml), c.result);
    EXPECT_EQ(s.GetUIFlag(), c.after);
  }
  MGLSprite s;
  EXPECT_EQ(s.InvokeCommands(nullptr), 1);
  EXPECT_EQ(s.InvokeCommand(nullptr), 1);
}

}  // namespace
}  // namespace MirelGL
