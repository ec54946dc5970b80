// The button: its state machine, radio groups, the check operations of the
// interface, push repeat on an injected clock, status reflection and
// notifications, hits and the caption.
#include <cstring>
#include <vector>

#include "legacy/widget/e_animation_sprite.h"
#include "legacy/widget/e_button_sprite.h"
#include "legacy/widget/e_form_resource_manager.h"
#include "platform/virtual_keys.h"
#include "platform/window_messages.h"
#include "tests/legacy/recording_root.h"
#include "tests/legacy/widget_test_support.h"

namespace e_button_sprite_test {

// Drives buttons through their own handlers and checks the state they ask for, the image they show
// and the commands they send to their parent. Each test starts with a new recording root and one
// image per state, whose colour encodes the state, so one pixel read back tells which state is on
// show. Clicks and notifications collect in root->commands, and the tests compare its size as a
// running total. Time moves only when a test sets g_now, since FakeNow hands that value to the
// buttons as their tick source.
uint32_t g_now = 0;
uint32_t FakeNow() { return g_now; }

// Owns the root and the state images that the tests share. Buttons go in through Add, and a test
// that makes one by hand must either add it to the root or delete it itself.
class ButtonTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    root = new RecordingRoot;
    EButtonSprite::SetTickSource(&FakeNow);
    // The clock is a global, so a value left by an earlier test would carry over without this.
    g_now = 0;
    // State images 8 x 8 of colour 0xFF000000 + state + 1.
    for (int i = 0; i < ZGL_BUTTON_STATE_COUNT; ++i) {
      images[i].CreateImage(kArgb, 8, 8, 32, 0);
      // State 6 gets 0xFF000007, for example, and Shown subtracts 0xFF000001 to get 6 back.
      FillPixels(images[i].GetInfo(), 0xFF000001u + uint32_t(i));
    }
  }
  void TearDown() override {
    // The buttons were created from the images below, so the root goes before the images are
    // freed.
    delete root;
    for (ZGLImage& i : images) i.DeleteImage();
    // The tick source is set on the class and not on one button, so the fake clock would otherwise
    // outlast the test.
    EButtonSprite::SetTickSource(nullptr);
    WidgetTest::TearDown();
  }
  // Zeroing first leaves the mask and the texts unset, so a test fills in just the fields it is
  // about. The style holds pointers into the fixture's images, not copies of them.
  ZGL_BUTTON_STYLE Style(int32_t type) {
    ZGL_BUTTON_STYLE s;
    std::memset(&s, 0, sizeof s);
    s.type = type;
    for (int i = 0; i < ZGL_BUTTON_STATE_COUNT; ++i) s.images[i] = images[i].GetInfo();
    s.width = s.height = 8;
    return s;
  }
  // A button of the type added to the root under name.
  EButtonSprite* Add(int32_t type, const char16_t* name, bool groupStart = true) {
    auto* b = new EButtonSprite;
    ZGL_BUTTON_STYLE s = Style(type);
    EXPECT_EQ(b->CreateButton(&s), ZSL_SUCCESS);
    // A created button is expected to carry the boundary flag already. Taking it away joins the
    // button to the group of the radio button added before it, so the order of the Add calls
    // decides the groups.
    if (!groupStart) b->SetInterfaceFlags(b->GetInterfaceFlags() & ~ESPRITE_GROUP_BOUNDARY);
    root->AddControl(name, b);
    b->Show(true);
    return b;
  }
  // The state whose image the button shows.
  static int32_t Shown(const EButtonSprite* b) { return int32_t(PixelAt(b->GetInfo(), 0, 0) - 0xFF000001u); }

  ZGLImage images[ZGL_BUTTON_STATE_COUNT];
  RecordingRoot* root = nullptr;
};

enum Event { kMove, kLeave, kDown, kUp, kFocus, kKill, kDisable, kEnable, kSpaceDown, kSpaceUp };

// The mouse events all use the point 1, 1, which is inside the button even for kLeave: the handler
// called makes the difference, not the position. The space key has to go through the general
// message handler.
void Apply(EButtonSprite* b, Event e) {
  switch (e) {
    case kMove: b->OnMouseMove(0, 1, 1); break;
    case kLeave: b->OnMouseLeave(0, 1, 1); break;
    case kDown: b->OnLButtonDown(0, 1, 1); break;
    case kUp: b->OnLButtonUp(0, 1, 1); break;
    case kFocus: b->OnSetFocus(); break;
    case kKill: b->OnKillFocus(); break;
    case kDisable: b->SetEnabled(false); break;
    case kEnable: b->SetEnabled(true); break;
    case kSpaceDown: b->OnWindowMessage(0, platform::WM_KEYDOWN, platform::VK_SPACE, 0); break;
    case kSpaceUp: b->OnWindowMessage(0, platform::WM_KEYUP, platform::VK_SPACE, 0); break;
  }
}

TEST_F(ButtonTest, StateMachineFollowsEventsAsATable) {
  // The requested state leaves out pressing and disabling, which show in the displayed state
  // alone. A checked button that is disabled has 2 requested and 5 displayed, and goes back to 2
  // when enabled; an unchecked one shows 4, and a pressed one 6.
  struct Step {
    Event event;
    int32_t requested, displayed;
    int clicks;  // clicks so far
  };
  // The steps run in order on one button, so each row starts from the state the row before it
  // left. Inserting or moving a row changes what the later ones must expect, click totals
  // included.
  struct Case {
    int32_t type;
    std::vector<Step> steps;
  } cases[] = {
      // Push: hover, press, release: one click; press, leave, release: none.
      {ZGL_BUTTON_PUSH,
       {{kMove, 1, 1, 0}, {kDown, 1, 6, 0}, {kUp, 1, 1, 1}, {kDown, 1, 6, 1}, {kLeave, 0, 0, 1}, {kUp, 0, 0, 1},
        {kDisable, 0, 4, 1}, {kMove, 0, 4, 1}, {kEnable, 0, 0, 1}}},
      // Check box: the mouse toggles 1 <-> 3, the space key 0 <-> 2.
      {ZGL_BUTTON_CHECK,
       {{kMove, 1, 1, 0}, {kDown, 1, 6, 0}, {kUp, 3, 3, 1}, {kDown, 3, 6, 1}, {kUp, 1, 1, 2}, {kLeave, 0, 0, 2},
        {kSpaceDown, 0, 6, 2}, {kSpaceUp, 2, 2, 3}, {kKill, 2, 2, 3}, {kDisable, 2, 5, 3}, {kEnable, 2, 2, 3},
        {kFocus, 2, 3, 3}, {kSpaceDown, 2, 6, 3}, {kSpaceUp, 0, 1, 4}}},
      // Radio: space-down clicks at once; release checks.
      {ZGL_BUTTON_RADIO, {{kSpaceDown, 0, 6, 1}, {kSpaceUp, 2, 3, 1}, {kKill, 2, 2, 1}, {kDisable, 2, 5, 1}}},
  };
  for (const Case& c : cases) {
    EButtonSprite* b = Add(c.type, u"b");
    // The root serves all the cases, so the count has to start from zero for each button type.
    root->commands.clear();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      Apply(b, s.event);
      EXPECT_EQ(b->GetRequestedState(), s.requested) << c.type << " step " << i;
      EXPECT_EQ(b->GetDisplayedState(), s.displayed) << c.type << " step " << i;
      EXPECT_EQ(Shown(b), s.displayed) << c.type << " step " << i;
      EXPECT_EQ(int(root->commands.size()), s.clicks) << c.type << " step " << i;
    }
    for (const Command& cmd : root->commands) EXPECT_EQ(cmd, (Command{b, 0, 0}));
    // Clears the root for the next case, which adds its button under the same name. It comes after
    // the loop above, which still compares commands with b.
    root->DeleteAllSprites();
  }
}

TEST_F(ButtonTest, RadioGroupClearsTheOthersUpToTheGroupStart) {
  EButtonSprite* other = Add(ZGL_BUTTON_RADIO, u"x");  // a group of its own before
  EButtonSprite* a = Add(ZGL_BUTTON_RADIO, u"a");      // group start
  EButtonSprite* b = Add(ZGL_BUTTON_RADIO, u"b", false);
  EButtonSprite* c = Add(ZGL_BUTTON_RADIO, u"c", false);
  EButtonSprite* next = Add(ZGL_BUTTON_RADIO, u"n");  // the next group
  // Checks a and then c, which share a group, so just c stays checked. The buttons on either side
  // are checked too, to show later that clearing stops at both ends of the group.
  for (EButtonSprite* r : {other, a, c, next}) r->SetCheck(true);
  EXPECT_FALSE(a->IsChecked());  // c cleared it
  EXPECT_TRUE(c->IsChecked());
  // b lies between a and c, so clearing has to reach backwards as well as forwards.
  b->SetCheck(true);
  EXPECT_FALSE(a->IsChecked());
  EXPECT_TRUE(b->IsChecked());
  EXPECT_FALSE(c->IsChecked());
  EXPECT_TRUE(other->IsChecked());
  EXPECT_TRUE(next->IsChecked());
  a->SetCheck(true);
  EXPECT_FALSE(b->IsChecked());
  EXPECT_FALSE(c->IsChecked());
  EXPECT_TRUE(other->IsChecked());
}

TEST_F(ButtonTest, CheckOperationsOfTheInterface) {
  Add(ZGL_BUTTON_CHECK, u"check");
  Add(ZGL_BUTTON_PUSH, u"push");
  // Starts as true so that a call that leaves the variable alone is noticed by the check for
  // false.
  bool checked = true;
  EXPECT_EQ(root->GetControlCheck(u"check", checked), 0);
  EXPECT_FALSE(checked);
  EXPECT_EQ(root->SetControlCheck(u"check", true), 0);
  EXPECT_EQ(root->GetControlCheck(u"check", checked), 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(root->CheckButton(u"check", false), 0);
  EXPECT_EQ(root->GetControlCheck(u"check", checked), 0);
  EXPECT_FALSE(checked);
  // The return value 1 covers both a control that exists but cannot be checked and a name that is
  // not found; 0 means success.
  EXPECT_EQ(root->GetControlCheck(u"push", checked), 1);
  EXPECT_EQ(root->SetControlCheck(u"none", true), 1);
  EXPECT_EQ(root->CheckButton(u"none", true), 1);
}

TEST_F(ButtonTest, PushRepeatFiresAfterTheDelayThenEveryInterval) {
  EButtonSprite* b = Add(ZGL_BUTTON_PUSH, u"b");
  EDescription command;
  ASSERT_EQ(ParseDescription(command, "<command><push_repeat before_repeat=\"1000\" interval=\"200\"/></command>"),
            ZSL_SUCCESS);
  b->ReadInterfaceDescription(command.GetChildAt(0));
  EXPECT_TRUE(b->GetInterfaceFlags() & ESPRITE_TIMER);
  g_now = 5000;
  b->OnLButtonDown(0, 1, 1);
  // With the press at 5000, a delay of 1000 and an interval of 200, the first repeat is due at
  // 6200, one whole interval after the delay ends. At 6000 and 6199 there is still none, and then
  // 6400 and 6600 add one each.
  struct Tick {
    uint32_t at;
    size_t clicks;
  } ticks[] = {{5100, 0}, {6000, 0}, {6199, 0}, {6200, 1}, {6300, 1}, {6400, 2}, {6600, 3}};
  for (const Tick& t : ticks) {
    g_now = t.at;
    EXPECT_FALSE(b->OnTimerMessage(1));
    EXPECT_EQ(root->commands.size(), t.clicks) << t.at;
  }
  // The release sends its own click on top of the three repeats, which makes four. It also ends
  // the repeating, so the much later tick at 9000 adds nothing.
  b->OnLButtonUp(0, 1, 1);
  EXPECT_EQ(root->commands.size(), 4u);
  g_now = 9000;
  b->OnTimerMessage(1);
  EXPECT_EQ(root->commands.size(), 4u);
  // Never for a check box.
  EButtonSprite* check = Add(ZGL_BUTTON_CHECK, u"c");
  check->SetPushRepeat(0, 10);
  check->OnLButtonDown(0, 1, 1);
  g_now = 10000;
  check->OnTimerMessage(1);
  EXPECT_EQ(root->commands.size(), 4u);
}

TEST_F(ButtonTest, StatusReflectionFallsBackAlongTheTable) {
  EFormResourceManager manager;
  // The sides differ, so the size of the target tells which image it was given.
  const struct {
    const char16_t* id;
    int32_t side;
  } animations[] = {{u"s0", 10}, {u"s2", 12}};
  for (const auto& a : animations) {
    auto* anim = new ZGLAnimation;
    anim->CreateImage(kArgb, a.side, a.side, 32, 0);
    manager.AddResource(a.id, anim);
  }
  root->SetFormResourceManager(&manager);
  auto* target = new EAnimationSprite;
  root->AddControl(u"target", target);
  EButtonSprite* b = Add(ZGL_BUTTON_CHECK, u"b");
  EDescription command;
  ASSERT_EQ(ParseDescription(command,
                             "<command><status_reflection target=\"target\"><normal image=\"s0\"/>"
                             "<pushed image=\"s2\"/><disabled image=\"s0:RECT(0,0,3,4)\"/></status_reflection>"
                             "<status_notification parameter=\"7\"/></command>"),
            ZSL_SUCCESS);
  b->ReadInterfaceDescription(command.GetChildAt(0));
  // Displayed state -> the side of the image the target shows.
  struct Case {
    int32_t state;
    bool disabled;
    int32_t width, height;
  } cases[] = {{0, false, 10, 10}, {1, false, 10, 10}, {2, false, 12, 12}, {3, false, 12, 12},
               {6, false, 12, 12}, {0, true, 3, 4},    {2, true, 12, 12}};
  // State 3 has no image and takes that of state 2, side 12. Disabling turns 0 into 4, which has
  // the 3 x 4 cut of s0, and 2 into 5, which has none and falls back to state 2.
  for (const Case& c : cases) {
    b->SetEnabled(!c.disabled);
    b->SetButtonState(c.state);
    EXPECT_EQ(target->GetWidth(), c.width) << c.state << c.disabled;
    EXPECT_EQ(target->GetHeight(), c.height) << c.state << c.disabled;
  }
  // The status notification sends the displayed state.
  ASSERT_FALSE(root->commands.empty());
  // The last case was state 2 disabled, so 5 is sent, along with the parameter 7 from the
  // description.
  EXPECT_EQ(root->commands.back(), (Command{b, 5, 7}));
  // Only normal and focus given: 2 -> 1, 4 -> 0, 5 -> 2 -> 1, 6 -> 3 -> 2 -> 1.
  EDescription second;
  ASSERT_EQ(ParseDescription(second, "<status_reflection target=\"target\"><normal image=\"s0\"/>"
                                     "<focus image=\"s2\"/></status_reflection>"),
            ZSL_SUCCESS);
  EButtonSprite* b2 = Add(ZGL_BUTTON_CHECK, u"b2");
  b2->ReadStatusReflection(second.GetChildAt(0));
  const Case fallbacks[] = {{0, false, 10, 10}, {1, false, 12, 12}, {2, false, 12, 12}, {6, false, 12, 12},
                            {0, true, 10, 10},  {2, true, 12, 12}};
  for (const Case& c : fallbacks) {
    b2->SetEnabled(!c.disabled);
    b2->SetButtonState(c.state);
    EXPECT_EQ(target->GetWidth(), c.width) << c.state << c.disabled;
  }
  // A target name that finds no animation sprite shows nothing.
  ASSERT_EQ(ParseDescription(second, "<status_reflection target=\"b\"><normal image=\"s0\"/></status_reflection>"),
            ZSL_SUCCESS);
  b2->ReadStatusReflection(second.GetChildAt(0));
  // The last fallback case left s2 with side 12 in the target; s0 would have made it 10.
  EXPECT_EQ(target->GetWidth(), 12);
  // The manager is a local that ends with this test, while the root lives until TearDown. The
  // sprites and the root's pointer to the manager therefore have to go first.
  root->DeleteAllSprites();
  root->SetFormResourceManager(nullptr);
}

TEST_F(ButtonTest, HitsFollowTheMaskAndCaptionsAreDrawn) {
  ZGLImage mask;
  mask.CreateImage(kArgb, 8, 8, 32, 0);
  FillPixels(mask.GetInfo(), 0);
  // The one opaque pixel of the mask, and so the one point of the two tested below that counts as
  // a hit.
  PixelAt(mask.GetInfo(), 2, 3) = 0xFF000000;
  ZGL_BUTTON_STYLE s = Style(ZGL_BUTTON_PUSH);
  s.mask = mask.GetInfo();
  s.texts[0] = FixedTextStyle(u"ab");
  s.texts[0].layout = ZGL_RECT(0, 0, 15, 7);
  auto* b = new EButtonSprite;
  ASSERT_EQ(b->CreateButton(&s), ZSL_SUCCESS);
  mask.DeleteImage();  // the button keeps a copy
  root->AddControl(u"b", b);
  b->Show(true);
  EXPECT_TRUE(b->HitTest(2, 3));
  EXPECT_FALSE(b->HitTest(3, 3));
  EXPECT_EQ(std::u16string(b->GetText()), u"ab");
  // The caption is clipped to the 8 x 8 image: "a" covers x 0..7 of rows
  // 1..7 in white, "b" lies outside.
  EXPECT_EQ(PixelAt(b->GetStateImage(0), 3, 4) & 0xFFFFFF, 0xFEFEFEu);
  EXPECT_EQ(b->SetCaption(nullptr), 0);
  // Removing the caption brings back the plain colour of state 0, so the text must not have
  // replaced the original pixels for good.
  EXPECT_EQ(PixelAt(b->GetStateImage(0), 3, 4), 0xFF000001u);
  ZGL_BUTTON_STYLE image = Style(ZGL_BUTTON_IMAGE);
  auto* plain = new EButtonSprite;
  ASSERT_EQ(plain->CreateButton(&image), ZSL_SUCCESS);
  EXPECT_EQ(plain->SetCaption(u"x"), 1);
  // Compares pointers, not pixels: this type hands out the image it was given instead of a copy,
  // and state 3 gives the image of state 0.
  EXPECT_EQ(plain->GetStateImage(3), images[0].GetInfo());
  // This button was never added to the root, so the test has to delete it.
  delete plain;
}

}  // namespace
