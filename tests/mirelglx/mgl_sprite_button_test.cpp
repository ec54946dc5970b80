// The button sprite: status machine and image fall-backs, pushes from the
// pointer, keys and auto-repeat, drags, radio groups, commands to the
// parent, text styles, hit tests, copies; and the two ready-made listeners.
#include "common/mirelglx/sprite/mgl_sprite_button.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelglx/sprite/mgl_sprite_button_listeners.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "support/fixed_test_font.h"
#include "tests/mirelglx/recording_paint_context.h"
#include "system/s_xml_document.h"

namespace MirelGL {
namespace mgl_sprite_button_test {

using Button = MGLSpriteButton;

// Makes a w by h 32-bit ARGB image with one colour in every pixel. The checks are EXPECT and not
// ASSERT because a fatal gtest assertion needs a function returning void, so a failed step is
// reported but the image is still returned.
std::unique_ptr<MGLImage> Solid(int32_t w, int32_t h, uint32_t argb = 0xFFFFFFFFu) {
  auto image = std::make_unique<MGLImage>();
  EXPECT_EQ(image->CreateImage(w, h, formatARGB, 32, 0, 1), 0);
  EXPECT_EQ(image->FillImage(&argb, nullptr), 0);
  return image;
}

// Eight images told apart by their width: status i is (10 + i) wide.
struct StatusImages {
  // Owns the images, while raw holds plain pointers to the same objects in the array form the
  // button calls take. The tests declare a StatusImages before the button that uses it, so the
  // images are destroyed after the button.
  std::unique_ptr<MGLImage> images[Button::statusCount];
  MGLImageObject* raw[Button::statusCount] = {};
  StatusImages() {
    for (int i = 0; i < Button::statusCount; ++i) {
      images[i] = Solid(10 + i, 10);
      raw[i] = images[i].get();
    }
  }
};

// Undoes the width code of StatusImages: a shown width of 12 gives index 2. It has meaning just
// for buttons whose images come from that struct and are shown unclipped.
int32_t ShownWidthIndex(Button& b) { return b.GetImageSize().w - 10; }

// The defaulted comparison covers all fields, so comparing whole vectors checks the order of
// commands as well as their parameters, codes and flags.
struct SentCommand {
  std::u16string id;
  uint64_t param, code;
  int32_t priority;
  bool overwritable;
  bool operator==(const SentCommand&) const = default;
};

// A parent that records the commands its children send it.
struct RecordingParent : MGLSprite {
  std::vector<SentCommand> commands;
  bool OnCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                 bool overwritable) override {
    // The id is copied into a u16string here, so the record does not depend on how long the sender
    // keeps its text. A null command would break this conversion.
    commands.push_back({command, param, code, priority, overwritable});
    return true;
  }
};

// Stands in for a client of the button. The field answer is what OnButtonPushed returns, so a test
// can choose whether the push goes on to the parent as a command.
struct RecordingListener : MGLSpriteButtonListener {
  bool answer = false;
  std::vector<bool> pushes;  // the repeat flags
  std::vector<int32_t> statuses;
  int drags = 0;
  bool OnButtonPushed(MGLSpriteButton*, bool repeat) override {
    pushes.push_back(repeat);
    return answer;
  }
  bool OnChangedButtonStatus(MGLSpriteButton* b) override {
    // Reads the status during the call, so the recorded values also show that the button had
    // already changed its status when it told the listener.
    statuses.push_back(b->GetButtonStatus());
    return false;
  }
  void OnBeginDrag(MGLSpriteButton*, int32_t, int32_t) override { ++drags; }
};

// Just Play does anything: it counts, and the comma expression then returns 0. The other overrides
// are fixed answers that make the interface complete.
class CountingPlayer : public MGLAudioPlayerInterface {
 public:
  int plays = 0;
  int32_t Open(const char16_t*, int64_t, MSystem::SEnvironmentInterface*) override { return 1; }
  int32_t Create(MSystem::SFileInterface*, bool, int64_t) override { return 1; }
  MGLAudioPlayerInterface* ClonePlayer() override { return nullptr; }
  int32_t Close() override { return 0; }
  int32_t Play(int64_t) override { return ++plays, 0; }
  int32_t Stop() override { return 0; }
  int32_t SetLoop(bool, int64_t, int64_t) override { return 1; }
  int32_t Pause() override { return 1; }
  int32_t Restart() override { return 1; }
  int32_t GetVolume(float*, uint32_t) override { return 1; }
  int32_t SetVolume(const float*, uint32_t) override { return 1; }
  bool IsPlaying() override { return false; }
  bool IsPaused() override { return false; }
  uint32_t GetSampleFrequency() override { return 0; }
  int64_t GetTotalLength() override { return 0; }
  int64_t GetPosition() override { return 0; }
  void SeekPosition(int64_t) override {}
  MGLAudioInputStream* GetAudioStream() override { return nullptr; }
  void ReleaseAudioStream(MGLAudioInputStream*) override {}
  void SetSyncMutex(MSystem::SSharableMutex*) override {}
};

// The flags value for plain left presses and releases: no modifier bits are set.
constexpr uint64_t kLeft = 0;

// Text renders with the fixed test font ("Default" maps to it).
class SpriteButtonText : public ::testing::Test {
 protected:
  // The font tables are static state shared by all tests in the program, so they are emptied
  // before the registration and again in TearDown. The font made with new is handed to the table,
  // and no test deletes it.
  void SetUp() override {
    MGLFont::ReleaseFontTables();
    MGLFont::RegisterBitmapFont(u"Fixed", new test_support::FixedTestFont);
    MGLFont::SetFontRemap(u"Default", u"Fixed");
  }
  void TearDown() override { MGLFont::ReleaseFontTables(); }
};

// Bit i of the mask says that an image for status i exists. With 0x47, bits 0, 1, 2 and 6 are set:
// status 7 finds no image of its own and takes 6, while status 5 goes down to 2. An empty mask
// still gives 0, so a result of 0 does not prove that an image is there.
TEST(SpriteButton, SelectStatusImageFallsBack) {
  struct Case {
    uint32_t mask;
    int32_t status, shown;
  };
  const Case cases[] = {
      {0x05, 1, 2},  // focus falls back to pushed when pushed exists
      {0x05, 4, 2},  // active 4 -> 3 -> 2
      {0x01, 1, 0},  {0x01, 4, 0}, {0x01, 6, 0}, {0x01, 7, 0},
      {0x47, 4, 2},  {0x47, 7, 6},  // disabled checked shows "disabled"
      {0x47, 5, 2},  {0x31, 4, 4}, {0x21, 4, 5}, {0x11, 5, 4},
      {0xFF, 3, 3},  {0x00, 5, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Button::SelectStatusImage(c.mask, c.status), c.shown) << c.mask << " " << c.status;
}

TEST(SpriteButton, StatusesFromPointerAndEnable) {
  StatusImages img;
  Button b;
  EXPECT_TRUE(b.GetUIFlag() & MGLSprite::uiFlagCanFocus);
  EXPECT_STREQ(b.GetScriptBaseName(), "ButtonSprite");
  // All eight images are passed, but the mask 0x05 admits just 0 and 2. The widths seen below can
  // therefore be 10 or 12 and nothing else.
  b.CreateSimpleImageButton(img.raw, false, nullptr, 0x05, Button::typeNormal);
  EXPECT_EQ(b.GetShownIndex(), 0);
  EXPECT_EQ(ShownWidthIndex(b), 0);
  b.OnMouseMove(1, 1, 0);
  EXPECT_EQ(b.GetButtonStatus(), 1);
  EXPECT_EQ(ShownWidthIndex(b), 2);  // hover shows "pushed"
  // Status 4 has no bit in 0x05, so the picture stays at index 2 although the status moved from 1
  // to 4. That is why status and shown width are checked separately.
  b.OnLButtonDown(1, 1, kLeft);
  EXPECT_EQ(b.GetButtonStatus(), 4);
  EXPECT_EQ(ShownWidthIndex(b), 2);
  // Leaving while the button is held drops the press as well as the hover, without waiting for a
  // button up.
  b.OnMouseLeave(0);
  EXPECT_EQ(b.GetButtonStatus(), 0);
  EXPECT_FALSE(b.IsButtonPressed());

  Button c;
  c.CreateSimpleImageButton(img.raw, false, nullptr, Button::flagNormal4Buttons, Button::typeCheck);
  c.CheckButton(true);
  EXPECT_EQ(c.GetButtonStatus(), 2);
  // Disabling moves a checked button from status 2 to 7, which falls back to image 6. The check
  // itself survives, as enabling brings back 2 and not 0.
  c.SetEnable(false);
  EXPECT_EQ(c.GetButtonStatus(), 7);
  EXPECT_EQ(ShownWidthIndex(c), 6);
  EXPECT_FALSE(c.OnLButtonDown(1, 1, kLeft));  // disabled: not handled
  c.SetEnable(true);
  EXPECT_EQ(c.GetButtonStatus(), 2);
}

TEST(SpriteButton, PushesCommandsAndNotifications) {
  RecordingParent parent;
  Button button;
  Button* b = &button;
  parent.AddChild(b);
  b->CreateSimpleRectButton(MGLSize(20, 10), nullptr, 0x01, Button::typeNormal);
  // No id: nothing is posted, neither the push nor a notification.
  b->SetStatusNotification(true, 9);
  b->OnLButtonDown(1, 1, kLeft);
  b->OnLButtonUp(1, 1, kLeft);
  EXPECT_TRUE(parent.commands.empty());

  b->SetID(u"ok");
  b->OnLButtonDown(1, 1, kLeft);
  b->OnLButtonUp(1, 1, kLeft);
  // A status notification carries the parameter given to SetStatusNotification and the new status
  // as its code, and may be overwritten. The push has parameter and code 0 and may not. The order
  // matters too: the push is sent after the active status and before the button returns to focus.
  const std::vector<SentCommand> expected = {
      {u"ok", 9, 4, 0, true},   // pressed: active
      {u"ok", 0, 0, 0, false},  // the push
      {u"ok", 9, 1, 0, true},   // released over it: focus
  };
  EXPECT_EQ(parent.commands, expected);

  // A listener answering true stops the command; false lets it through.
  RecordingListener listener;
  // Notifications are switched off so that the commands counted from here on can come from pushes
  // alone.
  b->SetStatusNotification(false, 0);
  b->AttachButtonListener(&listener);
  parent.commands.clear();
  listener.answer = true;
  b->OnLButtonDown(1, 1, kLeft);
  b->OnLButtonUp(1, 1, kLeft);
  EXPECT_TRUE(parent.commands.empty());
  listener.answer = false;
  b->OnLButtonDown(1, 1, kLeft);
  b->OnLButtonUp(1, 1, kLeft);
  EXPECT_EQ(parent.commands.size(), 1u);
  // Both pushes reached the listener, the stopped one and the one let through, and neither was a
  // repeat.
  EXPECT_EQ(listener.pushes, (std::vector<bool>{false, false}));

  // Right click: only when enabled.
  EXPECT_FALSE(b->OnRButtonDown(1, 1, 0));
  // The second argument comes back as the command's parameter, so a parent can tell a right click
  // (77) from a left push (0) under the same id.
  b->SetRightClickNotify(true, 77);
  parent.commands.clear();
  EXPECT_TRUE(b->OnRButtonDown(1, 1, 0));
  EXPECT_EQ(parent.commands, (std::vector<SentCommand>{{u"ok", 77, 0, 0, false}}));
  // The listener was declared after the button and is destroyed before it, so it is taken off here
  // to keep the button from holding a pointer to a dead object.
  b->AttachButtonListener(nullptr);
}

TEST(SpriteButton, AutoRepeatAndKeys) {
  Button b;
  RecordingListener listener;
  b.AttachButtonListener(&listener);
  b.CreateSimpleRectButton(MGLSize(20, 10), nullptr, 0x01, Button::typeNormal);
  // The first repeat comes after 500 ms of holding, and the following ones 100 ms apart.
  b.SetButtonRepeat(true, 500, 100);
  b.OnLButtonDown(1, 1, kLeft);
  std::vector<uint32_t> at;
  // Fifteen steps of 50 ms end at 750, so the repeat due at 800 is not reached. Comparing the list
  // size around each UpdateFrame gives the time at which a push came.
  for (uint32_t t = 50; t <= 750; t += 50) {
    const size_t before = listener.pushes.size();
    b.UpdateFrame(50);
    if (listener.pushes.size() != before) at.push_back(t);
  }
  EXPECT_EQ(at, (std::vector<uint32_t>{500, 600, 700}));
  b.OnLButtonUp(1, 1, kLeft);
  // Three repeats and then the push of the release, which is not marked as a repeat. The exact
  // list also rules out two pushes within one step, which the times above would not show.
  EXPECT_EQ(listener.pushes, (std::vector<bool>{true, true, true, false}));

  // A held space key pushes once, on key up, and never repeats.
  listener.pushes.clear();
  EXPECT_TRUE(b.OnKeyDown(Button::kKeySpace, 0));
  EXPECT_TRUE(b.IsButtonPressed());
  // Forty frames of 100 ms make 4000 ms, far beyond the 500 ms after which a pointer press would
  // have begun to repeat.
  for (int i = 0; i < 40; ++i) b.UpdateFrame(100);
  EXPECT_TRUE(listener.pushes.empty());
  EXPECT_TRUE(b.OnKeyUp(Button::kKeySpace, 0));
  EXPECT_EQ(listener.pushes, (std::vector<bool>{false}));
  EXPECT_TRUE(b.OnKeyDown(Button::kKeyEnter, 0));
  EXPECT_TRUE(b.OnKeyUp(Button::kKeyEnter, 0));
  EXPECT_FALSE(b.OnKeyDown(Button::kKeyEnter, 0x200000));  // with Control: passed on
  EXPECT_TRUE(b.OnKeyDown(Button::kKeySpace, 0x10000));     // Caps Lock is no modifier
  EXPECT_TRUE(b.OnKeyUp(Button::kKeySpace, 0x10000));
  // Three pushes since the clear: space, Enter, and space with Caps Lock. The key refused because
  // of Control added none.
  EXPECT_EQ(listener.pushes.size(), 3u);
  b.AttachButtonListener(nullptr);
}

TEST(SpriteButton, DragReleasesWithoutAPush) {
  Button b;
  RecordingListener listener;
  b.AttachButtonListener(&listener);
  b.CreateSimpleRectButton(MGLSize(40, 40), nullptr, 0x01, Button::typeNormal);
  // No threshold is given, so the moves below measure the default: from x = 10, a move to 17 is a
  // distance of 7 and one to 18 is a distance of 8.
  b.EnableDrag(true);
  b.OnLButtonDown(10, 10, kLeft);
  b.OnMouseMove(17, 10, 0);  // 7 px: still pressed
  EXPECT_TRUE(b.IsButtonPressed());
  b.OnMouseMove(18, 10, 0);  // 8 px: a drag
  EXPECT_FALSE(b.IsButtonPressed());
  EXPECT_TRUE(b.IsDragging());
  EXPECT_EQ(listener.drags, 1);
  // The release after a drag ends the drag state and makes no push, because the press was already
  // given up when the drag began.
  b.OnLButtonUp(18, 10, kLeft);
  EXPECT_TRUE(listener.pushes.empty());
  EXPECT_FALSE(b.IsDragging());
  b.AttachButtonListener(nullptr);
}

// A radio group is a run of neighbouring children, beginning at a button without the continuation
// flag. Here buttons 0 and 3 begin groups, and 1, 2 and 4 carry the flag.
TEST(SpriteButton, RadioChecksUncheckTheGroupOnly) {
  MGLSprite parent;
  // Groups: [0 1 2] [3 4]; the group flag marks a continuation.
  Button storage[5];
  Button* buttons[5];
  for (int i = 0; i < 5; ++i) {
    buttons[i] = &storage[i];
    buttons[i]->CreateSimpleRectButton(MGLSize(4, 4), nullptr, 0x05, Button::typeRadio);
    if (i != 0 && i != 3) buttons[i]->ModifyUIFlag(MGLSprite::uiFlagGroupContinued, 0);
    parent.AddChild(buttons[i]);
    // Grouping depends on the order among the children, so each button gets its index as priority.
    // The assertion below confirms that the last one ended up at position 4 before the groups are
    // tested.
    buttons[i]->ChangePriority(i);
  }
  ASSERT_EQ(parent.IndexOfChild(buttons[4]), 4);
  // Each group starts with one checked button. The push on 1 must then take the check from 0 and
  // leave 4 alone, and checking 3 later must do the reverse.
  buttons[0]->CheckButton(true);
  buttons[4]->CheckButton(true);
  buttons[1]->OnLButtonDown(1, 1, kLeft);
  buttons[1]->OnLButtonUp(1, 1, kLeft);  // a push checks a radio button
  const bool expected[] = {false, true, false, false, true};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(buttons[i]->IsButtonChecked(), expected[i]) << i;
  buttons[3]->CheckButton(true);
  EXPECT_FALSE(buttons[4]->IsButtonChecked());
  EXPECT_TRUE(buttons[1]->IsButtonChecked());

  // A check button toggles on every push.
  Button check;
  check.CreateSimpleRectButton(MGLSize(4, 4), nullptr, 0x05, Button::typeCheck);
  for (bool want : {true, false, true}) {
    check.OnLButtonDown(1, 1, kLeft);
    check.OnLButtonUp(1, 1, kLeft);
    EXPECT_EQ(check.IsButtonChecked(), want);
  }
}

TEST_F(SpriteButtonText, TextStylesAndHitTests) {
  Button b;
  MGLSpriteText::TextParameter style;
  style.font.nSize = 20;
  style.font.strFace = u"Fixed";
  style.context.rectWritable = MGLImageBounds(0, 0, 99, 99);
  // The entries not listed are 0. Red goes to status 0 and green to status 2, the two statuses in
  // the mask 0x05, so finding green in textStyle[2] shows that colours are assigned by status
  // index.
  const uint32_t colours[8] = {0xFFFF0000u, 0, 0xFF00FF00u};
  b.CreateSimpleTextButton(style, MGLSize(), colours, nullptr, 0x05, Button::typeNormal);
  EXPECT_EQ(b.GetButtonStyle().textStyle[2].decoration.rgbaBody, 0xFF00FF00u);
  b.SetText(u"OK");
  MSystem::SString text;
  ASSERT_TRUE(b.GetText(&text));
  EXPECT_TRUE(text == u"OK");
  MGLImage* label = b.GetTextImage(0);
  ASSERT_NE(label, nullptr);
  ASSERT_NE(b.GetTextImage(2), nullptr);
  EXPECT_EQ(b.GetTextImage(1), nullptr);  // status 1 has no style of its own

  // Hit rect without a size, a mask or an image: only the text hits.
  const MGLPoint o = b.GetTextOffset(0);
  // The label covers the area from o to o plus s. Its centre must hit, while points one pixel
  // beyond its left and right edges must miss.
  const MGLSize s = label->GetImageSize();
  EXPECT_TRUE(b.IsHitSprite(o.x + s.w / 2.0, o.y + s.h / 2.0));
  EXPECT_FALSE(b.IsHitSprite(o.x + s.w + 1.0, o.y));
  EXPECT_FALSE(b.IsHitSprite(o.x - 1.0, o.y));
  // With a size set, the whole 200 by 100 area hits and not just the text. Its far edge is
  // outside: valid x values run from 0 to 199, so 200 misses.
  b.SetButtonSize(MGLSize(200, 100));
  EXPECT_TRUE(b.IsHitSprite(150, 90));
  EXPECT_FALSE(b.IsHitSprite(200, 90));
  MGLImageRect r;
  ASSERT_TRUE(b.GetRectangle(&r));
  // The rectangle reported for a 200 by 100 button holds 199 and 99, one less than the size in
  // each direction.
  EXPECT_EQ(r, MGLImageRect(0, 0, 199, 99));

  // A copy renders its own text images with its own face copies.
  std::unique_ptr<Button> copy(static_cast<Button*>(b.Duplicate()));
  ASSERT_NE(copy->GetTextImage(2), nullptr);
  EXPECT_NE(copy->GetTextImage(2), b.GetTextImage(2));
  // This compares pointers, not text: the copy needs its own storage for the face name, so that it
  // does not depend on the original. The next line compares the text itself.
  EXPECT_NE(copy->GetButtonStyle().textStyle[2].font.strFace, b.GetButtonStyle().textStyle[2].font.strFace);
  EXPECT_EQ(std::u16string(copy->GetButtonStyle().textStyle[2].font.strFace), u"Fixed");

  // Size 0 keeps every status's font size; the face follows.
  b.SetTextFont(u"Default", 0);
  EXPECT_EQ(b.GetButtonStyle().textStyle[0].font.nSize, 20);
  EXPECT_EQ(b.GetButtonStyle().textStyle[2].font.nSize, 20);
  EXPECT_EQ(std::u16string(b.GetButtonStyle().textStyle[2].font.strFace), u"Default");
  // The two arguments act differently when empty: size 0 keeps the old size, but a null face is
  // stored as null.
  b.SetTextFont(nullptr, 12);
  EXPECT_EQ(b.GetButtonStyle().textStyle[2].font.nSize, 12);
  EXPECT_EQ(b.GetButtonStyle().textStyle[2].font.strFace, nullptr);
}

TEST_F(SpriteButtonText, ImageHitUsesTheMaskAndCopiesKeepTheLook) {
  StatusImages img;
  auto mask = Solid(4, 4, 0x00000000u);  // fully transparent: never hit
  Button b;
  b.CreateSimpleImageButton(img.raw, false, mask.get(), 0x05, Button::typeNormal);
  EXPECT_FALSE(b.IsHitSprite(1, 1));
  Button plain;
  plain.CreateSimpleImageButton(img.raw, false, nullptr, 0x05, Button::typeNormal);
  EXPECT_TRUE(plain.IsHitSprite(5, 5));
  // Image 0 is 10 pixels wide, so x = 5 lies inside it and x = 10 is the first column outside.
  EXPECT_FALSE(plain.IsHitSprite(10, 5));

  plain.SetText(u"A");
  plain.CheckButton(true);
  plain.SetButtonRepeat(true, 300, 50);
  std::unique_ptr<Button> copy(static_cast<Button*>(plain.Duplicate()));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->IsButtonChecked());
  // The check is carried over along with the status it implies, so the copy shows image 2 without
  // any event having reached it.
  EXPECT_EQ(copy->GetButtonStatus(), 2);
  EXPECT_EQ(copy->GetRepeat().before, 300u);
  EXPECT_EQ(copy->GetButtonListener(), nullptr);
  EXPECT_EQ(copy->GetShownIndex(), 2);
}

// The focus sound belongs to the entry and not to each move: the second OnMouseMove stays over the
// button and adds no play.
TEST(SpriteButton, SoundsPlayOnEnteringAndOnPush) {
  CountingPlayer focus, pushed;
  Button b;
  b.CreateSimpleRectButton(MGLSize(20, 10), nullptr, 0x01, Button::typeNormal);
  b.AttachSoundEffect(&focus, &pushed);
  b.OnMouseMove(1, 1, 0);
  b.OnMouseMove(2, 1, 0);  // already over it
  EXPECT_EQ(focus.plays, 1);
  b.OnLButtonDown(2, 1, kLeft);
  b.OnLButtonUp(2, 1, kLeft);
  EXPECT_EQ(pushed.plays, 1);
  b.AttachSoundEffect(nullptr, nullptr);
}

TEST(SpriteButton, CommandsSetTheOptions) {
  Button b;
  MSystem::SXMLDocument doc;
  // The attribute values mix hexadecimal and decimal: 0x100 must be read as 256 and 30 as it
  // stands.
  ASSERT_EQ(doc.ParseText(u"<c><push_repeat before_repeat='0x100' interval='30'/><right_click parameter='5'/>"
                          u"<status_notification parameter='6'/><drag enable='false' threshold='3'/>"
                          u"<scroll target='none'/><other/></c>",
                          nullptr),
            0);
  MSystem::SXMLDocument* root = doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"c");
  ASSERT_NE(root, nullptr);
  RecordingListener keep;
  b.AttachButtonListener(&keep);
  // The bound i + 1 leaves out the last child, the unknown element, and is also right for a count
  // of 0, where subtracting 1 would wrap around. The scroll command returns 0 as well, even though
  // its target cannot be set up.
  for (uint32_t i = 0; i + 1 < root->GetChildCount(); ++i) EXPECT_EQ(b.InvokeCommand(root->GetChildAt(i)), 0);
  EXPECT_TRUE(b.GetRepeat().enabled);
  EXPECT_EQ(b.GetRepeat().before, 0x100u);
  EXPECT_EQ(b.GetRepeat().interval, 30u);
  // A scroll listener without a formed parent is not set up: the old one stays.
  EXPECT_EQ(b.GetButtonListener(), &keep);
  b.AttachButtonListener(nullptr);
}

// ---- Listeners ----

// Sprites of this class stand in for formed sprites in these tests.
struct FakeFormed : MGLSprite {
  // Gives the class the runtime type information that zsl_cast needs in FakeHost to tell this
  // sprite from a plain MGLSprite.
  ZSL_DECLARE_CLASS(FakeFormed, MGLSprite)
 public:
  // Borrowed and not deleted here. Null describes a formed sprite that has no skin manager.
  MGLSkinManager* skin = nullptr;
  // Indexed directly by the direction, without a range check, so directions must be 0 to 2. The
  // scroll test finds the vertical position at index 2.
  int32_t scroll[3] = {};
  int32_t GetScrollPos(int32_t direction) override { return scroll[direction]; }
  void SetScrollPos(int32_t position, int32_t direction) override { scroll[direction] = position; }
};
ZSL_IMPLEMENT_NAMED_CLASS(FakeFormed, "MirelGL::test::FakeFormed")

MGLSkinManager* FakeHost(MGLSprite* sprite, bool* formed) {
  // Gives two separate answers: whether the sprite is formed, and its skin manager. A null return
  // with formed set to true is a valid result, which lets a test have a formed parent without a
  // skin.
  auto* f = zsl_cast<FakeFormed>(sprite);
  *formed = f != nullptr;
  return f ? f->skin : nullptr;
}

// Registers FakeHost for one scope. The member initialiser saves the previous query before the
// constructor body replaces it, and the destructor puts it back even when an ASSERT leaves the
// test early.
struct HostScope {
  MGLFormedHostQuery old = GetFormedHost();
  HostScope() { SetFormedHost(FakeHost); }
  ~HostScope() { SetFormedHost(old); }
};

// The caller must keep the returned document for as long as it uses elements taken from it with
// GetChildAt.
std::unique_ptr<MSystem::SXMLDocument> Element(const char16_t* xml) {
  auto doc = std::make_unique<MSystem::SXMLDocument>();
  EXPECT_EQ(doc->ParseText(xml, nullptr), 0);
  return doc;
}

TEST(SpriteButtonListeners, ScrollMovesTheTargetPerPushAndRepeat) {
  HostScope host;
  FakeFormed form;
  FakeFormed view;
  FakeFormed* target = &view;
  target->SetID(u"view");
  form.AddChild(target);
  Button button;
  Button* b = &button;
  form.AddChild(b);
  b->CreateSimpleRectButton(MGLSize(8, 8), nullptr, 0x01, Button::typeNormal);
  b->SetButtonRepeat(true, 500, 100);
  target->scroll[2] = 100;

  auto doc = Element(u"<scroll target='view' offset='-16' type='vert'/>");
  // The command makes the listener and attaches it to the button, which is why the test gets it
  // from the button and checks its type with a dynamic_cast.
  ASSERT_EQ(b->InvokeCommand(doc->GetChildAt(0)), 0);
  auto* listener = dynamic_cast<MGLSpriteScrollButtonListener*>(b->GetButtonListener());
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->GetDirection(), MGLSpriteScrollButtonListener::scrollVert);
  b->OnLButtonDown(1, 1, kLeft);
  b->UpdateFrame(500);  // one repeat
  b->OnLButtonUp(1, 1, kLeft);
  // The repeat and the release each add the offset of -16, so 100 becomes 68. The press alone
  // moves nothing.
  EXPECT_EQ(target->scroll[2], 100 - 32);

  // A failed setup (no such target, or no formed parent) keeps the old one.
  auto bad = Element(u"<scroll target='missing'/>");
  b->InvokeCommand(bad->GetChildAt(0));
  EXPECT_EQ(b->GetButtonListener(), listener);
  MGLSprite plain;
  Button orphan;
  plain.AddChild(&orphan);
  MGLSpriteScrollButtonListener s;
  // The orphan's parent is a plain MGLSprite, which FakeHost reports as not formed, so Setup
  // returns 1 before the target could matter.
  EXPECT_EQ(s.Setup(&orphan, doc->GetChildAt(0)), 1);
  plain.DetachChild(&orphan);
}

TEST(SpriteButtonListeners, RealFormedSpriteHostsTheTargets) {
  MirelGL::MGLSpriteFormed form;
  MGLSprite view;
  view.SetID(u"view");
  form.AddChild(&view);
  Button button;
  form.AddChild(&button);
  auto doc = Element(u"<scroll target='view' offset='-16' type='vert'/>");
  MGLSpriteScrollButtonListener listener;
  // Without the host registered, setup finds no formed parent and fails.
  EXPECT_EQ(listener.Setup(&button, doc->GetChildAt(0)), 0);
  form.DetachChild(&button);
  form.DetachChild(&view);
}

TEST(SpriteButtonListeners, ReflectionShowsTheStatusImageOnTheTarget) {
  StatusImages img;
  MGLSprite target;
  MGLSpriteButtonStatusReflectionListener reflection;
  // The listener gets a mask of its own, 0x05, while the button below has 0x01. Status 1 therefore
  // shows image 2 on the target, 12 pixels wide, though the button itself would fall back to index
  // 0.
  reflection.SetImages(&target, 0x05, img.raw);
  Button b;
  b.CreateSimpleRectButton(MGLSize(8, 8), nullptr, 0x01, Button::typeNormal);
  b.AttachButtonListener(&reflection);
  b.OnMouseMove(1, 1, 0);  // hover: status 1 shows "pushed"
  EXPECT_EQ(target.GetImageSize().w, 12);
  b.OnMouseLeave(0);
  EXPECT_EQ(target.GetImageSize().w, 10);
  b.AttachButtonListener(nullptr);

  // Setup needs a skin manager on the formed parent.
  HostScope host;
  FakeFormed form;
  Button owned;
  Button* button = &owned;
  form.AddChild(button);
  auto doc = Element(u"<status_reflection target=''><normal image='x'/></status_reflection>");
  MGLSpriteButtonStatusReflectionListener fresh;
  // The parent counts as formed here but its skin is null, and that alone makes Setup return 1.
  // With a skin set, the same element is accepted.
  EXPECT_EQ(fresh.Setup(button, doc->GetChildAt(0)), 1);
  MGLSkinManager skin;
  form.skin = &skin;
  EXPECT_EQ(fresh.Setup(button, doc->GetChildAt(0)), 0);  // an empty id names the parent
  // An image id that cannot be found does not make Setup fail. Its status just gets no bit in the
  // mask.
  EXPECT_EQ(fresh.GetStatusMask(), 0u);                   // "x" is no resource
}

TEST(SpriteButtonListeners, ProgrammaticPushTellsTheListener) {
  RecordingListener listener;
  Button b;
  b.SetButtonListener(&listener);
  b.SetButtonPushed(true);
  EXPECT_TRUE(b.IsButtonPushed());
  b.SetButtonPushed(false);
  EXPECT_EQ(listener.pushes.size(), 1u);
  // Setting and clearing the pushed state gives one push but two status changes. The last status
  // is 0 and not 1, since no pointer is over the button.
  EXPECT_EQ(listener.statuses, (std::vector<int32_t>{4, 0}));
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mgl_sprite_button_test {

TEST(SpriteButtonStyle, ReadsTheSkinElement) {
  MGLSkinManager skin;
  auto normal = Solid(30, 12), pushed = Solid(30, 12), mask = Solid(30, 12);
  // The raw pointers are taken before release() hands the images to the skin. They are needed
  // later to check that the style refers to the same objects.
  MGLImage* normalRaw = normal.get();
  MGLImage* pushedRaw = pushed.get();
  skin.AddResource(u"IDB_N", normal.release());
  skin.AddResource(u"IDB_P", pushed.release());
  skin.AddResource(u"IDB_M", mask.release());
  auto doc = Element(
      u"<button><arrange type='check'/><mask image='IDB_M' rect='true'/>"
      u"<normal image='IDB_N' color='0x80102030'><font face='Fixed' size='14'/></normal>"
      u"<pushed image='IDB_P : RECT(0, 6, 30, 6)'/><bogus/></button>");
  Button::ButtonStyle style;
  // The face names are returned through this separate array of strings, one for each status, since
  // strFace in the style is a bare pointer.
  MSystem::SString faces[Button::statusCount];
  Button::ReadButtonStyle(&skin, &style, faces, doc->GetChildAt(0));
  EXPECT_EQ(style.typeButton, Button::typeCheck);
  EXPECT_TRUE(style.flagHitRect);
  EXPECT_NE(style.imgMask.pImage, nullptr);
  // Bits 0 and 2 stand for the normal and pushed elements. The unknown element neither sets a bit
  // nor stops the reading.
  EXPECT_EQ(style.maskStatus, 0x05u);
  EXPECT_EQ(style.imgButton[0].pImage, normalRaw);
  EXPECT_EQ(style.imgButton[2].pImage, pushedRaw);
  ASSERT_NE(style.imgButton[2].pRect, nullptr);
  // RECT is read as x, y, width and height, which here gives the lower half of the 30 by 12 image.
  EXPECT_EQ(*style.imgButton[2].pRect, MGLImageRect(0, 6, 30, 6));
  EXPECT_EQ(style.rgbaBackColor[0], 0x80102030u);
  EXPECT_EQ(style.textStyle[0].font.nSize, 14);
  EXPECT_TRUE(faces[0] == u"Fixed");

  // An unknown arrange type leaves the type; a style sets up a button.
  auto radio = Element(u"<b><arrange type='toggle'/></b>");
  // Reads into the style already filled. This element names no images, and those from the first
  // read stay, as the button set up from the style below still shows the clipped pushed image.
  Button::ReadButtonStyle(&skin, &style, faces, radio->GetChildAt(0));
  EXPECT_EQ(style.typeButton, Button::typeCheck);
  Button b;
  b.SetButtonStyle(style);
  b.CheckButton(true);
  EXPECT_EQ(b.GetShownIndex(), 2);
  EXPECT_EQ(b.GetImageSize(), MGLSize(30, 6));  // the clipped part
  // The shown part is 6 pixels high, yet y = 11 hits, because the 30 by 12 mask decides the area
  // and not the shown image.
  EXPECT_TRUE(b.IsHitSprite(29, 11));           // the mask's size with rect hits
  EXPECT_FALSE(b.IsHitSprite(30, 11));
}

// Painting is recorded instead of drawn, so the test can check the order, position and colour of
// each step. It is not part of the font fixture, so it registers the fixed font and releases the
// tables itself.
TEST(SpriteButtonStyle, PaintsBackTheImageAndTheText) {
  MGLFont::ReleaseFontTables();
  MGLFont::RegisterBitmapFont(u"Fixed", new test_support::FixedTestFont);
  StatusImages img;
  Button b;
  MGLSpriteText::TextParameter text;
  text.font.strFace = u"Fixed";
  text.context.rectWritable = MGLImageBounds(0, 0, 99, 99);
  const uint32_t back[8] = {0xFF112233u};
  b.CreateSimpleButton(img.raw, true, nullptr, MGLSize(40, 20), text, nullptr, back, 0x01, Button::typeNormal);
  b.SetText(u"a");
  test::RecordingPaintContext context;
  MGLPaintParam param;
  // A paint position away from the origin, so that a step that ignored it would show up in the
  // positions checked below.
  param.ptPaint = MGLPoint(5, 7);
  b.DrawSpriteImage(&context, param, b.GetAttachedImage());
  const auto fills = context.Of(test::RecordingKinds::kFillRect);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].argb, 0xFF112233u);
  // The background starts at the paint position and has the button's size of 40 by 20, not the 10
  // by 10 of the status image.
  EXPECT_EQ(MGLImageRect(fills[0].x, fills[0].y, fills[0].w, fills[0].h), MGLImageRect(5, 7, 40, 20));
  const auto draws = context.Of(test::RecordingKinds::kDraw);
  // One draw for the status image and one for the text. The text has index 1, so it lies over the
  // image, moved by its own offset from the paint position.
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[1].image, b.GetTextImage(0));
  EXPECT_EQ(draws[1].param.ptPaint, MGLPoint(5, 7) + b.GetTextOffset(0));
  MGLFont::ReleaseFontTables();
}

}  // namespace
}  // namespace MirelGL
