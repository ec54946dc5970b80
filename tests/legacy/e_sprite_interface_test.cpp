// The interactive sprite server: hit tests, routed mouse input, capture,
// the focus chain and Tab navigation, messages down the chain and
// requests up, names and child removal.
#include <string>
#include <vector>

#include "legacy/sprite/e_sprite_interface.h"
#include "tests/legacy/e_sprite_test_support.h"
#include "zsl/e_description.h"
#include "zsl/e_window.h"

namespace e_sprite_interface_test {

constexpr uint32_t kColourKey = 0x2000001;  // 32-bit with a transparent value
// Of these messages, 265 is still held back by a refused key input and 266 is not, so the last two
// constants pin the upper edge of the gated range.
constexpr uint32_t kKeyDown = 256, kChar = 258, kLastKey = 265, kAfterKeys = 266;

// An interface sprite that records what reaches it and consumes what it
// is told to.
class Probe : public ESpriteInterface {
 public:
  // A null log records nothing. The log is borrowed and written from the handlers, so it has to
  // outlive the probe; the tests declare it before the sprites, which destroys it after them.
  explicit Probe(std::vector<std::string>* log = nullptr, const char* tag = "") : m_log(log), m_tag(tag) {}
  // The note is taken before the base class routes the click on, so a parent's entry precedes its
  // child's. The result is true whatever the base returns, so a click that reaches a probe counts
  // as handled even if none of its children took it.
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override {
    Note("down", x, y);
    ESpriteInterface::OnLButtonDown(keys, x, y);
    return true;
  }
  void OnMouseMove(uint32_t keys, int32_t x, int32_t y) override {
    Note("move", x, y);
    ESpriteInterface::OnMouseMove(keys, x, y);
  }
  void OnMouseLeave(uint32_t keys, int32_t x, int32_t y) override {
    Note("leave", x, y);
    ESpriteInterface::OnMouseLeave(keys, x, y);
  }
  // The delta is passed on but not logged; the wheel test only counts entries.
  bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y) override {
    Note("wheel", x, y);
    ESpriteInterface::OnMouseWheel(keys, delta, x, y);
    return true;
  }
  // The message is logged before consumption is decided, so a consuming probe still shows up in
  // the log. Consuming skips the base call, which is what hands the message to the focused child,
  // so nothing below this probe sees it.
  bool OnWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (m_log) m_log->push_back(m_tag + ":msg" + std::to_string(message));
    if (consumes) return true;
    return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
  }
  void OnSetFocus() override {
    if (m_log) m_log->push_back(m_tag + ":set");
    ESpriteInterface::OnSetFocus();
  }
  // Logging before the base call keeps the outer sprite first when a whole focus chain is dropped:
  // "group:kill" comes before "edit:kill".
  void OnKillFocus() override {
    if (m_log) m_log->push_back(m_tag + ":kill");
    ESpriteInterface::OnKillFocus();
  }
  // Without top set the request goes to the base class, which passes it up to the parent. The top
  // probe packs both parameters into one number, so 7 and 9 give 7009 and a swap would give 9007.
  // This is unambiguous only while p2 stays within 0 to 999.
  void PostCommand(ESpriteInterface* sender, int32_t p1, int32_t p2, int32_t priority, bool replace) override {
    if (!top) return ESpriteInterface::PostCommand(sender, p1, p2, priority, replace);
    commandSender = sender;
    commandParam = p1 * 1000 + p2;
  }
  // Returning 0 reports that the cursor request was served; a sprite with neither an override nor
  // a parent to ask returns 1.
  int32_t SetCursorByName(const char16_t* name) override {
    if (!top) return ESpriteInterface::SetCursorByName(name);
    cursor = name;
    return 0;
  }
  // Affects window messages only; the click and wheel handlers return true regardless of it.
  bool consumes = false;
  // Marks the probe that answers commands and cursor requests itself instead of passing them up.
  bool top = false;
  ESpriteInterface* commandSender = nullptr;
  int32_t commandParam = 0;
  std::u16string cursor;

 private:
  // Builds entries such as "b:move@31,11". The coordinates are those the handler received, in the
  // parent's space, so the log also shows how a point was mapped on its way down.
  void Note(const char* what, int32_t x, int32_t y) {
    if (m_log) m_log->push_back(m_tag + ":" + what + "@" + std::to_string(x) + "," + std::to_string(y));
  }
  std::vector<std::string>* m_log;
  std::string m_tag;
};

// A visible child of w x h at (x, y) filled with pixel in the given format.
Probe* AddBox(ESpriteInterface& parent, int32_t priority, int32_t x, int32_t y, int32_t w, int32_t h,
              uint32_t format, uint32_t pixel, std::vector<std::string>* log = nullptr, const char* tag = "") {
  // The image must be created before FillPixels, which writes through the image info. Once added,
  // the child belongs to the parent, and the returned pointer is good only until the parent
  // deletes it.
  Probe* p = new Probe(log, tag);
  p->CreateImage(format, w, h, 32, 0);
  FillPixels(p->GetInfo(), pixel);
  p->SetSpritePosition(x, y);
  p->Show(true);
  parent.AddSprite(priority, p);
  return p;
}

// A container without image (it hits only through its children).
Probe* AddGroup(ESpriteInterface& parent, const char16_t* name, uint32_t flags, std::vector<std::string>* log,
                const char* tag) {
  Probe* p = new Probe(log, tag);
  // This replaces the whole flag set, including the defaults of a new sprite, so passing 0 leaves
  // a sprite that cannot take the focus.
  p->SetInterfaceFlags(flags);
  p->Show(true);
  // AddControl chooses the priority itself, in steps of 16 from 0, so the order of the calls is
  // also the order of the children.
  parent.AddControl(name, p);
  return p;
}

using SpriteInterfaceTest = SpriteTest;

TEST_F(SpriteInterfaceTest, HitTestReadsAlphaColourKeyAndChildren) {
  struct Case {
    const char* what;
    uint32_t format;
    uint32_t pixel;
    uint32_t key;
    bool grandchild;  // an opaque child of the tested sprite under the point
    bool hit;
  };
  // The two alpha cases sit on either side of the threshold, 0x80 against 0x7F. In the plain
  // format the pixel equals the key (both 0) and still hits, so the key counts only in the keyed
  // format. The last case differs from its key by one in the lowest byte, so the match must be
  // exact.
  const Case cases[] = {
      {"alpha 128 hits", kArgb, 0x80112233, 0, false, true},
      {"alpha 127 misses", kArgb, 0x7F112233, 0, false, false},
      {"transparent alpha with a child under it", kArgb, 0x00000000, 0, true, true},
      {"plain format always hits", kRgb, 0x00000000, 0, false, true},
      {"colour-keyed pixel misses", kColourKey, 0x00FF00FF, 0x00FF00FF, false, false},
      {"colour-keyed pixel with a child under it", kColourKey, 0x00FF00FF, 0x00FF00FF, true, true},
      {"other pixel of a keyed format hits", kColourKey, 0x00FF00FE, 0x00FF00FF, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ESpriteInterface root;
    Probe* child = AddBox(root, 0, 10, 10, 32, 32, c.format, c.pixel);
    // The key belongs to the image info, so it can be set only after AddBox has created the image.
    child->GetInfo()->key = c.key;
    if (c.grandchild) AddBox(*child, 0, 4, 4, 4, 4, kRgb, 0x00FFFFFF);
    // (15, 15) in the root is (5, 5) in the child, inside the grandchild.
    EXPECT_EQ(child->HitTest(15, 15), c.hit);
    // The search returns the root's direct child even when only the grandchild is solid at that
    // point; going deeper is left to the child itself.
    EXPECT_EQ(root.FindChildAt(15, 15, nullptr, true), c.hit ? child : nullptr);
    // The box starts at 10 and is 32 wide, so it covers columns 10 to 41; 9 and 42 are the first
    // columns outside, while row 15 stays inside.
    EXPECT_FALSE(child->HitTest(9, 15));   // left of the image
    EXPECT_FALSE(child->HitTest(42, 15));  // right of it
  }
}

TEST_F(SpriteInterfaceTest, HitTransparentChildIsNeverTargeted) {
  std::vector<std::string> log;
  ESpriteInterface root;
  // Both boxes cover the same area. The lower priority is searched first, so without the flag
  // "front" would take the click.
  Probe* front = AddBox(root, 0, 0, 0, 20, 20, kRgb, 0x00FFFFFF, &log, "front");
  AddBox(root, 16, 0, 0, 20, 20, kRgb, 0x00FFFFFF, &log, "back");
  EDescription description;
  description.GetOrCreateChild(u"basic_flag")->SetString(u"hit_transparency", u"true");
  front->ReadInterfaceDescription(&description);
  EXPECT_TRUE(front->GetInterfaceFlags() & ESPRITE_HIT_TRANSPARENT);
  EXPECT_FALSE(front->HitTest(5, 5));
  EXPECT_TRUE(root.OnLButtonDown(0, 5, 5));
  EXPECT_EQ(log, (std::vector<std::string>{"back:down@5,5"}));
}

TEST_F(SpriteInterfaceTest, MouseInputIsMappedAndRoutedToTheHitChild) {
  std::vector<std::string> log;
  ESpriteInterface root;
  // Box a covers x 10 to 19 and b covers 30 to 39, both on rows 10 to 19.
  AddBox(root, 0, 10, 10, 10, 10, kRgb, 0, &log, "a");
  Probe* b = AddBox(root, 16, 30, 10, 10, 10, kRgb, 0, &log, "b");
  root.OnMouseMove(0, 12, 13);
  // Going straight from a to b sends a its leave before b gets its move. The leave carries the new
  // point (31, 11), not the last one inside a.
  root.OnMouseMove(0, 31, 11);
  EXPECT_EQ(root.GetHoverChild(), b);
  root.OnMouseMove(0, 100, 100);
  EXPECT_EQ(root.GetHoverChild(), nullptr);
  EXPECT_FALSE(root.OnLButtonDown(0, 100, 100));  // no target
  b->SetEnabled(false);
  EXPECT_FALSE(root.OnLButtonDown(0, 31, 11));  // disabled children take no clicks
  // Each target gets the point in its parent's space (here the root's).
  EXPECT_EQ(log, (std::vector<std::string>{"a:move@12,13", "a:leave@31,11", "b:move@31,11", "b:leave@100,100"}));
}

TEST_F(SpriteInterfaceTest, WheelNeedsBothSidesToAcceptIt) {
  struct Case {
    bool rootWheel, childWheel, childEnabled, delivered;
  };
  // The first row accepts everything; each of the others switches off one condition, so each
  // condition alone is enough to block the wheel.
  const Case cases[] = {
      {true, true, true, true},
      {false, true, true, false},
      {true, false, true, false},
      {true, true, false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    ESpriteInterface root;
    Probe* child = AddBox(root, 0, 0, 0, 10, 10, kRgb, 0, &log, "c");
    root.EnableWheelInput(c.rootWheel);
    child->EnableWheelInput(c.childWheel);
    child->SetEnabled(c.childEnabled);
    // The return value and the log are checked together: a refused wheel must neither report
    // success nor reach the child.
    EXPECT_EQ(root.OnMouseWheel(0, 120, 5, 5), c.delivered);
    EXPECT_EQ(log.size(), c.delivered ? 1u : 0u);
  }
}

TEST_F(SpriteInterfaceTest, CaptureKeepsEventsUntilReleased) {
  std::vector<std::string> log;
  ESpriteInterface root;
  Probe* panel = AddBox(root, 0, 5, 5, 50, 50, kArgb, 0, &log, "panel");  // transparent
  Probe* knob = AddBox(*panel, 0, 10, 10, 5, 5, kRgb, 0, &log, "knob");
  Probe* other = AddBox(root, 16, 0, 0, 100, 100, kRgb, 0, &log, "other");
  // One call on the knob builds the chain through its ancestors: the root captures for the panel
  // and the panel for the knob.
  knob->SetCapture(knob);
  knob->SetCapture(knob);  // capturing again keeps the chain
  EXPECT_EQ(root.GetCaptureChild(), panel);
  EXPECT_EQ(panel->GetCaptureChild(), knob);
  // The point lies outside both panel and knob, so only the capture brings it there. The panel
  // gets (80, 80) in root space; its offset of 5 is then taken off, and the knob gets (75, 75).
  EXPECT_TRUE(root.OnLButtonDown(0, 80, 80));  // over "other" only
  // The argument names the child whose capture is to end, and it must be the receiver's own
  // capture child. The knob is the end of the chain and captures for nobody, so the chain stands.
  knob->ReleaseCapture(knob);  // knob holds no capture of its own: nothing
  EXPECT_EQ(root.GetCaptureChild(), panel);
  // With null there is no holder to match: the release works from the top and clears the links at
  // the root and in the panel.
  knob->ReleaseCapture(nullptr);  // released from the top
  EXPECT_EQ(root.GetCaptureChild(), nullptr);
  EXPECT_EQ(panel->GetCaptureChild(), nullptr);
  EXPECT_TRUE(root.OnLButtonDown(0, 80, 80));
  // A release by a sprite that does not hold the capture changes nothing.
  knob->SetCapture(knob);
  root.ReleaseCapture(other);
  EXPECT_EQ(root.GetCaptureChild(), panel);
  // ClearCapture returns the innermost holder, the knob, not the root's direct capture child, the
  // panel.
  EXPECT_EQ(root.ClearCapture(), knob);
  EXPECT_EQ(log, (std::vector<std::string>{"panel:down@80,80", "knob:down@75,75", "other:down@80,80"}));
}

TEST_F(SpriteInterfaceTest, ClickElsewhereClearsTheFocusChainAfterDelivery) {
  std::vector<std::string> log;
  ESpriteInterface root;
  Probe* group = AddGroup(root, u"group", ESPRITE_FOCUSABLE, &log, "group");
  Probe* edit = AddBox(*group, 0, 0, 0, 10, 10, kRgb, 0, &log, "edit");
  Probe* button = AddBox(root, 16, 50, 0, 10, 10, kRgb, 0, &log, "button");
  edit->SetInterfaceFlags(ESPRITE_FOCUSABLE);
  // Setting the focus inside the group also makes the group the focus child of the root, so the
  // chain is complete from the top.
  group->SetFocusChild(edit);
  EXPECT_EQ(root.GetFocusChild(), group);
  EXPECT_EQ(group->GetFocusChild(), edit);
  // Drops the entries from building the chain, so the comparison below sees only what the click
  // causes.
  log.clear();
  EXPECT_TRUE(root.OnLButtonDown(0, 55, 5));
  EXPECT_EQ(root.GetFocusChild(), nullptr);
  // The button handles its click while the old focus is still in place; the kill notices follow
  // from the outer sprite inwards.
  EXPECT_EQ(log, (std::vector<std::string>{"button:down@55,5", "group:kill", "edit:kill"}));
  // A click on the focused child keeps the focus.
  group->SetFocusChild(edit);
  // The group has no image, so this click finds it through the edit box at (5, 5). The focus had
  // been cleared above, which is why it is set again first.
  EXPECT_TRUE(root.OnLButtonDown(0, 5, 5));
  EXPECT_EQ(root.GetFocusChild(), group);
  (void)button;
}

// A dialog: [first] then a modal group {m1, m2}, then [last]; Tab order
// follows the priorities given by AddControl.
TEST_F(SpriteInterfaceTest, TabCyclesInsideModalGroupsAndCrossesPlainOnes) {
  for (const bool modal : {false, true}) {
    SCOPED_TRACE(modal ? "modal" : "plain");
    ESpriteInterface root;
    root.Show(true);
    auto control = [](ESpriteInterface& parent, const char16_t* name) {
      Probe* p = new Probe();
      p->SetInterfaceFlags(ESPRITE_FOCUSABLE);
      p->Show(true);
      parent.AddControl(name, p);
      return p;
    };
    Probe* first = control(root, u"first");
    // The modal flag is the only difference between the two passes; everything up to the fourth
    // forward step must behave the same.
    Probe* group = AddGroup(root, u"group", ESPRITE_FOCUSABLE | (modal ? ESPRITE_MODAL : 0), nullptr, "");
    Probe* m1 = control(*group, u"m1");
    Probe* m2 = control(*group, u"m2");
    Probe* last = control(root, u"last");
    // The test never sets flags on the root, yet it is focusable.
    EXPECT_TRUE(root.GetInterfaceFlags() & ESPRITE_FOCUSABLE);
    EXPECT_EQ(root.FindSpriteByName(u"m2"), m2);  // found below the root

    EXPECT_TRUE(root.MoveFocus(true));
    EXPECT_EQ(root.GetFocusChild(), first);
    EXPECT_TRUE(root.MoveFocus(true));  // descends into the group
    EXPECT_EQ(root.GetFocusChild(), group);
    EXPECT_EQ(group->GetFocusChild(), m1);
    EXPECT_TRUE(root.MoveFocus(true));
    EXPECT_EQ(group->GetFocusChild(), m2);
    root.MoveFocus(true);
    if (modal) {
      EXPECT_EQ(root.GetFocusChild(), group);  // wrapped inside the group
      EXPECT_EQ(group->GetFocusChild(), m1);
    } else {
      EXPECT_EQ(root.GetFocusChild(), last);
      // False here means that the move wrapped round, not that it failed: the focus has still
      // changed. Callers that need to know where it went must ask GetFocusChild.
      EXPECT_FALSE(root.MoveFocus(true));  // wraps past the end to "first"
      EXPECT_EQ(root.GetFocusChild(), first);
      EXPECT_FALSE(root.MoveFocus(false));  // backward wraps to "last"
      EXPECT_EQ(root.GetFocusChild(), last);
    }
  }
}

TEST_F(SpriteInterfaceTest, MoveFocusWithoutFocusableChildLeavesTheFocus) {
  ESpriteInterface root;
  Probe* plain = AddBox(root, 0, 0, 0, 4, 4, kRgb, 0);
  // Visible but not focusable, while the other box is focusable but hidden; a sprite needs both to
  // be a Tab stop.
  plain->SetInterfaceFlags(0);
  Probe* hidden = AddBox(root, 16, 0, 0, 4, 4, kRgb, 0);
  hidden->SetInterfaceFlags(ESPRITE_FOCUSABLE);
  hidden->Show(false);
  // This is the other meaning of false: no candidate was found and the focus stays as it was, here
  // null.
  EXPECT_FALSE(root.MoveFocus(true));
  EXPECT_EQ(root.GetFocusChild(), nullptr);
}

TEST_F(SpriteInterfaceTest, KeysGoDownTheFocusChainAndStopWhereConsumed) {
  struct Case {
    const char* what;
    uint32_t message;
    bool rootKeys, groupKeys;
    bool editConsumes;
    std::vector<std::string> reached;
    bool handled;
  };
  // When the group refuses keys, even "group:msg256" is absent, so the receiver's setting is
  // checked before its handler is called. Message 266 passes with both settings off, so the
  // settings gate key messages only.
  const Case cases[] = {
      {"key to the focused leaf", kKeyDown, true, true, true, {"group:msg256", "edit:msg256"}, true},
      {"nobody consumes", kChar, true, true, false, {"group:msg258", "edit:msg258"}, false},
      {"root refuses keys", kLastKey, false, true, true, {}, false},
      {"group refuses keys", kKeyDown, true, false, true, {}, false},
      {"not a key message passes anyway", kAfterKeys, false, false, true, {"group:msg266", "edit:msg266"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    ESpriteInterface root;
    Probe* group = AddGroup(root, u"group", ESPRITE_FOCUSABLE, &log, "group");
    Probe* edit = AddGroup(*group, u"edit", ESPRITE_FOCUSABLE, &log, "edit");
    edit->consumes = c.editConsumes;
    root.EnableKeyInput(c.rootKeys);
    group->EnableKeyInput(c.groupKeys);
    // Called on the group, this links the root to the group as well; without that link the root
    // would have nobody to pass the message to.
    group->SetFocusChild(edit);
    log.clear();
    EXPECT_EQ(root.OnWindowMessage(0, c.message, 0, 0), c.handled);
    EXPECT_EQ(log, c.reached);
  }
}

TEST_F(SpriteInterfaceTest, RequestsPassUpToTheTop) {
  Probe top;
  // Only the outermost probe answers, so a request from the leaf has to pass through the middle
  // one to be recorded.
  top.top = true;
  Probe* middle = AddGroup(top, u"middle", 0, nullptr, "");
  Probe* leaf = AddGroup(*middle, u"leaf", 0, nullptr, "");
  leaf->PostCommand(leaf, 7, 9, 0, false);
  // The sender stays the leaf that asked, not the parent that handed the request on.
  EXPECT_EQ(top.commandSender, leaf);
  EXPECT_EQ(top.commandParam, 7009);
  EXPECT_EQ(leaf->SetCursorByName(u"IDC_IBEAM"), 0);
  EXPECT_EQ(top.cursor, u"IDC_IBEAM");
  ESpriteInterface alone;
  EXPECT_EQ(alone.SetCursorByName(u"IDC_FOCUS"), 1);
  EXPECT_EQ(alone.PlaySoundByName(u"IDSE_BUTTON_FOCUS", 0), 1);
  // Probe does not override the sound request, so it climbs to the top, finds no one to serve it
  // and returns 1, just as for a sprite standing alone.
  EXPECT_EQ(leaf->PlaySoundByName(u"IDSE_BUTTON_FOCUS", 0), 1);
}

TEST_F(SpriteInterfaceTest, NamesKeepTheFirstAndNeverOwnTheirSprites) {
  ESpriteInterface root;
  Probe* one = AddGroup(root, u"same", 0, nullptr, "");
  // A duplicate name is not an error: the sprite becomes a child and uses up priority 16, but the
  // name keeps pointing at the first one. The next free priority is therefore 32 with only one
  // name stored.
  Probe* two = AddGroup(root, u"same", 0, nullptr, "");
  EXPECT_EQ(root.FindSpriteByName(u"same"), one);
  EXPECT_EQ(root.GetNameCount(), 1u);
  EXPECT_EQ(root.GetNextControlPriority(), 32);
  EXPECT_EQ(two->GetPriority(), 16);
  EXPECT_EQ(root.FindSpriteByName(u"none"), nullptr);
  EWideString text(u"x");
  // The text calls return 1 for an unknown name and 0 for a known one. In the successful read
  // below, the old "x" is overwritten by the control's empty text.
  EXPECT_EQ(root.GetControlText(u"none", text), 1);
  EXPECT_EQ(root.SetControlText(u"none", u"y"), 1);
  EXPECT_EQ(root.GetControlText(u"same", text), 0);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(root.RemoveSprite(one), 0);  // the name goes, the sprite stays
  // The second sprite called "same" does not inherit the freed name, although it is still a child.
  EXPECT_EQ(root.FindSpriteByName(u"same"), nullptr);
  // Removing a sprite that is no longer a child returns 1. Removal hands ownership back to the
  // caller, hence the explicit delete, which must come after this last use of the pointer.
  EXPECT_EQ(root.RemoveSprite(one), 1);
  delete one;
  // A refused child (the sprite itself, an ancestor) leaves no name.
  two->AddControl(u"up", &root);
  root.SetName(u"self");
  root.AddSprite(0, &root);
  EXPECT_EQ(two->FindSpriteByName(u"up"), nullptr);
  EXPECT_EQ(root.FindSpriteByName(u"self"), nullptr);
  // Moved to another interface, a child leaves the first one's names.
  ESpriteInterface other;
  // No RemoveSprite is needed first: adding the sprite elsewhere takes it out of its old parent,
  // both from the child list and from the names.
  other.AddControl(u"moved", two);
  EXPECT_EQ(root.IndexOfChild(two), -1);
  EXPECT_EQ(other.FindSpriteByName(u"moved"), two);
  EXPECT_EQ(root.GetNameCount(), 0u);
}

TEST_F(SpriteInterfaceTest, NonChildrenHaveNoIndexAndNoNeighbours) {
  ESpriteInterface root;
  // A boundary flag marks the first sprite of a group, so the children fall into {a, b} and {c}.
  Probe* a = AddGroup(root, u"a", ESPRITE_GROUP_BOUNDARY, nullptr, "");
  Probe* b = AddGroup(root, u"b", 0, nullptr, "");
  Probe* c = AddGroup(root, u"c", ESPRITE_GROUP_BOUNDARY, nullptr, "");
  Probe stranger;
  EXPECT_EQ(root.IndexOfChild(a), 0);
  EXPECT_EQ(root.IndexOfChild(c), 2);
  EXPECT_EQ(root.IndexOfChild(&stranger), -1);
  EXPECT_EQ(root.IndexOfChild(nullptr), -1);
  struct Case {
    ESpriteInterface* from;
    bool forward;
    ESpriteInterface* expected;
  };
  // The search stops at a boundary from either side: b does not reach c going forward, and a and c
  // do not look back past themselves. A sprite that is not a child gives null in both directions.
  const Case cases[] = {
      {a, true, b},          {b, true, nullptr},  // c starts a group
      {b, false, a},         {a, false, nullptr},  // a starts its group
      {c, false, nullptr},   {c, true, nullptr},   // the end of the list
      {&stranger, true, nullptr}, {&stranger, false, nullptr},
  };
  for (const Case& k : cases) EXPECT_EQ(root.FindSiblingInGroup(k.from, k.forward), k.expected);
}

TEST_F(SpriteInterfaceTest, RemovalClearsFocusHoverAndCapture) {
  for (const bool deleteAll : {false, true}) {
    std::vector<std::string> log;
    ESpriteInterface root;
    Probe* child = AddBox(root, 0, 0, 0, 10, 10, kRgb, 0, &log, "c");
    child->SetInterfaceFlags(ESPRITE_FOCUSABLE);
    // These three calls make the same child the hover, focus and capture child of the root, so one
    // removal has to clear three separate references.
    root.OnMouseMove(0, 1, 1);
    root.SetFocusChild(child);
    child->SetCapture(child);
    ASSERT_EQ(root.GetHoverChild(), child);
    ASSERT_EQ(root.GetCaptureChild(), child);
    log.clear();
    // From here on the child is deleted in both branches, so the pointer must not be used again;
    // the checks go through the root and the log.
    if (deleteAll) {
      root.DeleteAllSprites();
    } else {
      EXPECT_EQ(root.DeleteSprite(child), 0);
    }
    EXPECT_EQ(root.GetFocusChild(), nullptr);
    EXPECT_EQ(root.GetHoverChild(), nullptr);
    EXPECT_EQ(root.GetCaptureChild(), nullptr);
    EXPECT_EQ(root.GetNameCount(), 0u);
    // The focus is taken away before the leave is sent. The leave carries (0, 0) rather than the
    // last mouse position, which was (1, 1).
    EXPECT_EQ(log, (std::vector<std::string>{"c:kill", "c:leave@0,0"}));
    EXPECT_FALSE(root.OnLButtonDown(0, 1, 1));
  }
}

TEST_F(SpriteInterfaceTest, DescriptionFlagsNeedExactTrue) {
  struct Case {
    const char16_t* modalFirst;
    const char16_t* key;
    bool bit4, keyInput;
  };
  const Case cases[] = {
      {u"true", u"true", true, true},
      {u"True", u"false", false, false},
      {u"1", nullptr, false, true},  // "key" missing keeps the setting
  };
  for (const Case& c : cases) {
    ESpriteInterface s;
    // The flags start out set, so a value that is not exactly "true" has to clear them visibly
    // instead of merely leaving them off.
    s.SetInterfaceFlags(ESPRITE_MODAL_FIRST | ESPRITE_HIT_TRANSPARENT | ESPRITE_FOCUSABLE);
    EDescription description;
    // A decoy: the same key under another section must be ignored. In the second and third cases
    // it says "true" and the flag still ends up cleared.
    description.GetOrCreateChild(u"other")->SetString(u"modal_first", u"true");
    description.GetOrCreateChild(u"basic_flag")->SetString(u"modal_first", c.modalFirst);
    EDescription* input = description.GetOrCreateChild(u"input");
    if (c.key) input->SetString(u"key", c.key);
    s.ReadInterfaceDescription(&description);
    EXPECT_EQ((s.GetInterfaceFlags() & ESPRITE_MODAL_FIRST) != 0, c.bit4);
    // Missing entries are treated in two ways: an absent basic flag counts as "false" and clears
    // its bit, while an absent input entry keeps the current setting, as the wheel check below
    // shows.
    EXPECT_FALSE(s.GetInterfaceFlags() & ESPRITE_HIT_TRANSPARENT);  // default "false"
    EXPECT_TRUE(s.GetInterfaceFlags() & ESPRITE_FOCUSABLE);         // not read
    EXPECT_EQ(s.IsKeyInputEnabled(), c.keyInput);
    EXPECT_TRUE(s.IsWheelInputEnabled());
  }
}

TEST_F(SpriteInterfaceTest, TimerReachesOnlyChildrenWithTheTimerBit) {
  struct Ticking : ESpriteInterface {
    bool OnTimerMessage(uint32_t id) override {
      // Adding up the ids shows which timers arrived: a final 1 means that timer 1 came once and
      // timer 2 never did.
      ticks += id;
      return true;
    }
    int ticks = 0;
  };
  ESpriteInterface root;
  Ticking* on = new Ticking();
  Ticking* off = new Ticking();
  // A new sprite has the timer bit by default, so clearing the flags is what cuts this one off.
  off->SetInterfaceFlags(0);
  root.AddSprite(0, on);
  root.AddSprite(1, off);
  // The root returns false even though the child that got the tick returned true.
  EXPECT_FALSE(root.OnTimerMessage(1));
  EXPECT_FALSE(root.OnTimerMessage(2));
  EXPECT_EQ(on->ticks, 1);
  EXPECT_EQ(off->ticks, 0);
}

// A window-side interface: it maps its image to the window by an offset.
class WindowLevel : public ESpriteInterface {
 public:
  // Answering to the window class is what makes the upward search stop here, although this class
  // does not derive from EWindowInterface.
  bool IsKindOf(const ZSLRuntimeClass* rc) const override {
    return rc == &EWindowInterface::m_RuntimeClass || ESpriteInterface::IsKindOf(rc);
  }
  void ImageToWindow(ZGL_POINT& point) override {
    point.x += 1000;
    point.y += 2000;
  }
};

TEST_F(SpriteInterfaceTest, ToWindowPointMapsUpToTheWindowLevel) {
  WindowLevel window;
  Probe* panel = AddGroup(window, u"panel", 0, nullptr, "");
  panel->SetSpritePosition(10, 20);
  Probe* leaf = AddGroup(*panel, u"leaf", 0, nullptr, "");
  leaf->SetSpritePosition(3, 4);
  ZGL_POINT p(1, 1);
  // The point gains each sprite's position on the way up: (1, 1) plus (3, 4) is (4, 5), plus the
  // panel's (10, 20) is (14, 25), and the window's own offset makes it (1014, 2025).
  EXPECT_EQ(leaf->ToWindowPoint(p), 0);
  EXPECT_EQ(p.x, 1014);
  EXPECT_EQ(p.y, 2025);
  EXPECT_EQ(ESpriteInterface::FindWindowSprite(leaf), &window);
  ESpriteInterface root;
  Probe* lone = AddGroup(root, u"lone", 0, nullptr, "");
  lone->SetSpritePosition(5, 6);
  ZGL_POINT q(1, 1);
  // Without a window level the result is 1, but the point has already been changed: (1, 1) plus
  // (5, 6) leaves it at (6, 7) in the root's space. A caller that needs the old point must keep a
  // copy.
  EXPECT_EQ(lone->ToWindowPoint(q), 1);
  EXPECT_EQ(q.x, 6);
  EXPECT_EQ(q.y, 7);
  EXPECT_EQ(ESpriteInterface::FindWindowSprite(lone), nullptr);
}

}  // namespace
