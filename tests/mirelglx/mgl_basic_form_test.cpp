// Basic forms: item tables, painting order, mouse routing and capture,
// commands, timer listeners; the items (transform, images, selectors,
// buttons, gauge and track bars, stretch frames) and item animations.
#include "common/mirelglx/sprite/mgl_basic_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {
namespace mgl_basic_form_test {

using Form = MGLBasicForm;
using V = S2DFloatVector;

// Narrows each unit to one byte, so it is meant for the ASCII names used here. A null pointer
// gives an empty string, which is why a command without parameters is logged as "command 1 " with
// a trailing blank.
std::string Utf8(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += char(*s);
  return out;
}

// An owner sprite that records posted commands and capture calls.
class OwnerSprite : public MGLSprite {
 public:
  // The log line is the command, its value, code and priority, then " over" if it may be
  // overwritten. The value arrives unsigned and is printed as signed, so a sign-extended -2 reads
  // "-2". Returning true reports the command as posted, and NotifyCommand's result follows from
  // it.
  bool PostCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                   bool overwritable) override {
    log.push_back("post " + Utf8(command) + " " + std::to_string(int64_t(param)) + " " + std::to_string(code) +
                  " " + std::to_string(priority) + (overwritable ? " over" : ""));
    return true;
  }
  // Capture calls are only written down, so the tests can check how often and in which order a
  // form asks for the mouse without a window.
  int32_t SetMouseCapture() override {
    log.push_back("capture");
    return 0;
  }
  int32_t ReleaseMouseCapture() override {
    log.push_back("release");
    return 0;
  }
  std::vector<std::string> log;
};

// An item that is hit inside its rectangle and records what reaches it.
class Box : public Form::Item {
 public:
  // The rectangle starts at the origin and the place goes into the position. An item's local
  // coordinates therefore begin at 0,0 wherever it stands.
  Box(std::string name, std::vector<std::string>* log, int32_t x, int32_t y, int32_t w, int32_t h)
      : m_tag(std::move(name)), m_log(log) {
    SetRect(MGLImageRect(0, 0, w, h));
    SetPosition(V(float(x), float(y)));
  }
  // Adds nothing to the draw list; the order of the log lines is what the tests read.
  void Paint(MGLDrawImageParamList*) override { m_log->push_back("paint " + m_tag); }
  // The right and lower edges are excluded. For a box at 20,20 with size 50, the form point 30,30
  // becomes local 10,10 and hits, while 70,70 becomes 50,50 and misses. FormToLocal fails when the
  // transform can't be inverted, and that counts as a miss.
  bool HitTest(const V& p) override {
    V l;
    return FormToLocal(&l, p) && l.x >= 0 && l.y >= 0 && l.x < m_rect.w && l.y < m_rect.h;
  }
  void OnMouseMove(const V& p) override { m_log->push_back("move " + m_tag + " " + Pt(p)); }
  void OnMouseLeave() override { m_log->push_back("leave " + m_tag); }
  // Returning true marks the press as handled, and the form passes that on as its own result.
  bool OnButtonDown(const V& p, int32_t b) override {
    m_log->push_back("down " + m_tag + " " + Pt(p) + " b" + std::to_string(b));
    return true;
  }
  static std::string Pt(const V& p) { return std::to_string(int(p.x)) + "," + std::to_string(int(p.y)); }

 private:
  std::string m_tag;
  // The log is borrowed. It has to be declared before the form, because the form still holds the
  // boxes when it goes out of scope.
  std::vector<std::string>* m_log;
};

// Index 0 is the front. Hit tests run from the front backwards and painting runs the other way, so
// the item that is drawn on top is also the one that gets the mouse.
TEST(BasicForm, FrontItemIsHitFirstAndPaintedLast) {
  std::vector<std::string> log;
  Form form;
  auto* a = new Box("A", &log, 0, 0, 50, 50);
  auto* b = new Box("B", &log, 20, 20, 50, 50);
  form.AddItem(a, u"a");
  form.AddItem(b, u"b");
  // Added first is front-most.
  form.AddItem(nullptr, u"x");
  // Adding a null item is ignored and its name is not registered.
  EXPECT_EQ(form.GetItemCount(), 2u);
  EXPECT_EQ(form.IndexOfItem(a), 0);
  V local;
  // The point 30,30 lies in A (0 to 50) and in B (20 to 70); A wins because it was added first.
  EXPECT_EQ(form.GetItemAtPoint(&local, V(30, 30)), a);
  MGLDrawImageParamList list;
  form.Paint(&list);
  EXPECT_EQ(log, (std::vector<std::string>{"paint B", "paint A"}));

  auto* c = new Box("C", &log, 25, 25, 10, 10);
  // C is added last but goes to the front, so it is hit before A and painted after it.
  form.AddItemToFront(c);
  EXPECT_EQ(form.GetItemAtPoint(&local, V(30, 30)), c);
  // The hit test also returns the point in the item's own coordinates: 30 - 25 = 5.
  EXPECT_EQ(local.x, 5.0f);
  log.clear();
  form.Paint(&list);
  EXPECT_EQ(log.back(), "paint C");
  EXPECT_EQ(c->GetName(), nullptr);
  EXPECT_EQ(Utf8(a->GetName()), "a");

  EXPECT_EQ(form.FindItem(u"b"), b);
  // A leading backslash starts the path at this form, so it finds the same item as the bare name.
  EXPECT_EQ(form.FindItem(u"\\a"), a);
  EXPECT_EQ(form.FindItem(u"zz"), nullptr);
  // The part before the backslash must itself be found. Since nothing is called "sub", the search
  // fails instead of falling back to the "a" at this level.
  EXPECT_EQ(form.FindItem(u"sub\\a"), nullptr);
  form.RemoveItem(a);
  EXPECT_EQ(form.FindItem(u"a"), nullptr);
  EXPECT_EQ(form.GetItemCount(), 2u);
  form.RemoveItem(c);
  // With A and C gone, B moves up to index 0; an index past the end gives null.
  EXPECT_EQ(form.GetItemAt(0), b);
  EXPECT_EQ(form.GetItemAt(5), nullptr);
}

// Names are not unique. Both items stay in the form, and the test only asks that the lookup finds
// one of them, so no code should rely on which.
TEST(BasicForm, SameNameKeepsBothItems) {
  MGLBasicFormParser parser;
  Form form;
  EXPECT_EQ(form.GetParser(), nullptr);
  form.SetParser(&parser);
  EXPECT_EQ(form.GetParser(), &parser);
  // The form has no separate producer here; setting the parser also makes it the source of
  // resources.
  EXPECT_EQ(form.GetProducer(), &parser);
  std::vector<std::string> log;
  auto* first = new Box("1", &log, 0, 0, 1, 1);
  auto* second = new Box("2", &log, 0, 0, 1, 1);
  form.AddItem(first, u"same");
  form.AddItem(second, u"same");
  EXPECT_EQ(form.GetItemCount(), 2u);
  EXPECT_NE(form.FindItem(u"same"), nullptr);
  form.RemoveAllItems();
  EXPECT_EQ(form.GetItemCount(), 0u);
}

// Follows one item through hover, capture and removal. The hover and capture items are plain state
// of the form, so they have to be reset whenever the mouse leaves or the item dies.
TEST(BasicForm, HoverLeaveAndCaptureRouting) {
  std::vector<std::string> log;
  Form form;
  OwnerSprite owner;
  form.SetOwnerSprite(&owner);
  auto* a = new Box("A", &log, 0, 0, 10, 10);
  form.AddItem(a, u"a");
  EXPECT_TRUE(form.OnMouseMove(V(5, 5)));
  EXPECT_FALSE(form.OnMouseMove(V(50, 50)));
  // A second move over empty ground sends no second leave, because the hover item was already
  // cleared by the first.
  EXPECT_FALSE(form.OnMouseMove(V(60, 60)));
  EXPECT_EQ(log, (std::vector<std::string>{"move A 5,5", "leave A"}));
  EXPECT_EQ(form.GetHoverItem(), nullptr);

  log.clear();
  // The request travels from the item to its form, which notes the item and passes the capture on
  // to the owner sprite.
  a->CaptureMouse();
  EXPECT_EQ(form.GetCaptureItem(), a);
  EXPECT_EQ(owner.log, (std::vector<std::string>{"capture"}));
  // The point is far outside the 10 by 10 box, but while A holds the capture the form skips the
  // hit test and sends the press to it.
  EXPECT_TRUE(form.OnButtonDown(V(300, 200), 0));
  EXPECT_EQ(log, (std::vector<std::string>{"down A 300,200 b0"}));
  // A captured press also makes its item the hover item, so the leave after the release still has
  // a receiver.
  EXPECT_EQ(form.GetHoverItem(), a);
  a->ReleaseMouse();
  EXPECT_EQ(form.GetCaptureItem(), nullptr);
  EXPECT_EQ(owner.log.back(), "release");
  form.OnMouseLeave();
  EXPECT_EQ(log.back(), "leave A");
  EXPECT_EQ(form.GetHoverItem(), nullptr);

  // A dying item clears the references to it.
  a->CaptureMouse();
  // The item is removed while it holds the capture. The form must drop its pointer here, or the
  // next mouse event would go to a deleted item.
  form.RemoveItem(a);
  EXPECT_EQ(form.GetCaptureItem(), nullptr);
}

// The text is a list of XML attributes. What is missing or unreadable falls back to 0 or false,
// and a text that can't be parsed at all still posts the command with these defaults.
TEST(BasicForm, CommandsTakeTheirParametersFromTheText) {
  struct Case {
    const char16_t* param;
    const char* posted;
  };
  // The flag is set by the exact text "true" and by neither "True" nor "yes". A negative priority
  // is kept as it is.
  const Case cases[] = {
      {nullptr, "post ok 1 0 0"},
      {u"code=\"5\" overwitable=\"true\"", "post ok 1 5 0 over"},
      {u"code=\"5\" overwitable=\"True\"", "post ok 1 5 0"},
      {u"priority=\"-3\" overwitable=\"yes\"", "post ok 1 0 -3"},
      {u"code=\"junk\"", "post ok 1 0 0"},
      {u"<<not xml", "post ok 1 0 0"},
  };
  std::vector<std::string> log;
  Form form;
  OwnerSprite owner;
  form.SetOwnerSprite(&owner);
  auto* named = new Box("N", &log, 0, 0, 1, 1);
  auto* unnamed = new Box("U", &log, 0, 0, 1, 1);
  form.AddItem(named, u"ok");
  form.AddItem(unnamed, nullptr);
  for (const Case& c : cases) {
    owner.log.clear();
    EXPECT_TRUE(form.NotifyCommand(named, 1, c.param));
    ASSERT_EQ(owner.log.size(), 1u);
    EXPECT_EQ(owner.log[0], c.posted) << Utf8(c.param);
  }
  owner.log.clear();
  // The command is named after its item, so an item without a name has nothing to post. Both ways
  // of sending return false and the owner hears nothing.
  EXPECT_FALSE(form.NotifyCommand(unnamed, 1, nullptr));
  EXPECT_FALSE(unnamed->SendCommand(unnamed, 1, nullptr));
  EXPECT_TRUE(owner.log.empty());
  // A negative value is sign-extended.
  form.NotifyCommand(named, -2, nullptr);
  EXPECT_EQ(owner.log.back(), "post ok -2 0 0");
  // A form with neither an owner sprite nor a parent item has no receiver for the command, even if
  // the item passed in is a named one.
  Form orphan;
  EXPECT_FALSE(orphan.NotifyCommand(named, 1, nullptr));
}

// The counter goes up in the constructor and down in the destructor, so it shows who deletes a
// listener. Counter and call list are borrowed and must outlive the form that owns the listeners.
class CountingListener : public Form::TimerListener {
 public:
  CountingListener(int32_t result, int* alive, std::vector<int32_t>* calls)
      : m_result(result), m_alive(alive), m_calls(calls) {
    ++*m_alive;
  }
  ~CountingListener() override { --*m_alive; }
  // The result decides what the form does next: 0 keeps the listener, 1 removes and deletes it,
  // and 2 removes it but leaves the object to its creator. Logging the result also identifies the
  // listener that was called.
  int32_t OnTimer(Form*, uint32_t) override {
    m_calls->push_back(m_result);
    return m_result;
  }

 private:
  int32_t m_result;
  int* m_alive;
  std::vector<int32_t>* m_calls;
};

TEST(BasicForm, TimerListenerResults) {
  int alive = 0;
  std::vector<int32_t> calls;
  // The pointer is kept because the form lets go of this listener without deleting it, and the
  // test has to do so at the end.
  auto* dropped = new CountingListener(2, &alive, &calls);
  {
    Form form;
    form.AddTimerListener(new CountingListener(0, &alive, &calls));
    form.AddTimerListener(dropped);
    form.AddTimerListener(new CountingListener(1, &alive, &calls));
    EXPECT_FALSE(form.NeedsRedraw());
    EXPECT_TRUE(form.Advance(10));
    EXPECT_TRUE(form.NeedsRedraw());
    // All three are called in the order they were added, so a listener that leaves in the middle
    // of the pass does not make the next one miss its turn.
    EXPECT_EQ(calls, (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(form.GetTimerListenerCount(), 1u);
    // Three were created. The one that returned 1 has been deleted, which leaves the kept one and
    // the dropped one.
    EXPECT_EQ(alive, 2);  // the dropped one lives on
    form.ClearRedraw();
    EXPECT_TRUE(form.Advance(10));
  }
  EXPECT_EQ(alive, 1);  // the form cancelled and deleted its last listener
  delete dropped;
  Form empty;
  // With no listener there is nothing to advance, and the result is false.
  EXPECT_FALSE(empty.Advance(10));
}

// --- items ---------------------------------------------------------------------------

TEST(BasicFormItem, TransformMapsTheCentreOntoThePosition) {
  Form::Item item;
  item.SetZoom(V(2, 2));
  item.SetAngle(90);
  item.SetCenter(V(10, 0));
  item.SetPosition(V(100, 100));
  // The centre is taken to the position whatever the zoom and angle are. For 11,0 the distance
  // from the centre is 1,0; zoom makes it 2,0 and the turn by 90 degrees makes it 0,2, which gives
  // 100,102.
  const V p0 = item.LocalToForm(V(10, 0));
  const V p1 = item.LocalToForm(V(11, 0));
  EXPECT_NEAR(p0.x, 100, 1e-4);
  EXPECT_NEAR(p0.y, 100, 1e-4);
  EXPECT_NEAR(p1.x, 100, 1e-4);
  EXPECT_NEAR(p1.y, 102, 1e-4);
  V back;
  // The way back undoes these steps in reverse, so 100,102 returns to 11,0.
  ASSERT_TRUE(item.FormToLocal(&back, V(100, 102)));
  EXPECT_NEAR(back.x, 11, 1e-4);
  EXPECT_NEAR(back.y, 0, 1e-4);

  MGLPaintParam param;
  MGLAffine m;
  item.SetTransparency(7);
  // The parameter block stores a pointer to the caller's matrix and no copy, so the matrix has to
  // live as long as the block is in use.
  item.PreparePaintParam(&param, &m);
  EXPECT_EQ(param.pAffine, &m);
  EXPECT_EQ(param.nFlags, 0x110u);
  EXPECT_EQ(param.nTransparency, 7);
  // The effect adds bits to the flags of the plain item, and its colour travels in rgbColorParam.
  // The next call replaces both for the multiply effect.
  item.SetColorEffect(Form::Item::effectAdd, 0x11223344);
  item.PreparePaintParam(&param, &m);
  EXPECT_EQ(param.nFlags, 0x800110u);
  EXPECT_EQ(param.rgbColorParam, 0x11223344u);
  item.SetColorEffect(Form::Item::effectMultiply, 0x55);
  item.PreparePaintParam(&param, &m);
  EXPECT_EQ(param.nFlags, 0x820110u);
  EXPECT_EQ(param.rgbColorParam, 0x55u);
}

TEST(BasicFormItem, FlatItemIsNeverHit) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(10, 10, formatARGB, 32, 0), 0);
  Form form;
  auto* item = new Form::Image;
  item->SetImage(&image);
  // An image item takes no hits until this is switched on, so without it the later misses would
  // prove nothing.
  item->EnableHit(true);
  form.AddItem(item, u"i");
  EXPECT_TRUE(form.HitTest(V(0, 0)));
  // A zoom of 0 in x squeezes the item to a line and its transform has no inverse. With no local
  // point to test, the item can't be hit, not even at its own position.
  item->SetZoom(V(0, 1));
  EXPECT_FALSE(form.HitTest(V(0, 0)));
  V local;
  EXPECT_EQ(form.GetItemAtPoint(&local, V(0, 0)), nullptr);
}

// The two pixels sit on either side of the limit: alpha 0x7F (127) misses and 0x80 (128) hits once
// the alpha test is on.
TEST(BasicFormItem, ImageHitsByAlpha) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(2, 1, formatARGB, 32, 0), 0);
  const uint32_t low = 0x7F000000, high = 0x80000000;
  ASSERT_EQ(image.SetPixel(0, 0, &low), 0);
  ASSERT_EQ(image.SetPixel(1, 0, &high), 0);
  Form::Image item;
  item.SetImage(&image);
  EXPECT_FALSE(item.HitTest(V(0, 0)));  // hit not enabled
  item.EnableHit(true);
  EXPECT_TRUE(item.HitTest(V(0, 0)));
  item.SetAlphaHit(true);
  EXPECT_FALSE(item.HitTest(V(0, 0)));
  EXPECT_TRUE(item.HitTest(V(1, 0)));
  EXPECT_FALSE(item.HitTest(V(2, 0)));
  // The point -0.5 must be refused before it is turned into a pixel index, because cutting off the
  // fraction would make it pixel 0.
  EXPECT_FALSE(item.HitTest(V(-0.5f, 0)));
  // At transparency 256 the item is not hit at all, not even on the pixel that passed the alpha
  // test before.
  item.SetTransparency(256);
  EXPECT_FALSE(item.HitTest(V(1, 0)));
}

TEST(BasicFormItem, AnimatedImageStepsThroughItsFrames) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(4, 4, formatARGB, 32, 0, 4, 400), 0);
  std::vector<int32_t> table(400);
  // The table maps each time step to a frame: steps 0 to 99 show frame 0, 100 to 199 frame 1, and
  // so on. A time of 150 therefore gives frame 1, and 150 + 250 = 400 wraps round to frame 0.
  for (int i = 0; i < 400; ++i) table[i] = i / 100;
  image.SetSequenceTable(table.data(), 400);
  Form form;
  auto* item = new Form::Image;
  form.AddItem(item, nullptr);
  item->SetImage(&image);
  form.ClearRedraw();
  EXPECT_TRUE(item->Advance(150));
  EXPECT_EQ(item->GetCurrentFrame(), 1u);
  EXPECT_TRUE(form.NeedsRedraw());
  MGLDrawImageParamList list;
  item->Paint(&list);
  item->Paint(&list);
  ASSERT_EQ(list.GetCount(), 2u);
  // The list receives an image of the single frame, not the animated image that holds all of them.
  EXPECT_NE(list.Images()[0], &image);
  EXPECT_EQ(list.Images()[0], list.Images()[1]);  // the frame image is kept
  EXPECT_TRUE(item->Advance(250));
  EXPECT_EQ(item->GetCurrentFrame(), 0u);
  // A still image does not advance.
  MGLImage still;
  ASSERT_EQ(still.CreateImage(4, 4, formatARGB, 32, 0), 0);
  item->SetImage(&still);
  // An image with one frame reports no change, and below it is painted directly instead of through
  // a frame image.
  EXPECT_FALSE(item->Advance(10));
  list.Clear();
  item->Paint(&list);
  EXPECT_EQ(list.Images()[0], &still);
}

// An image set whose frames all show distinct images.
struct ImageSetFixture {
  // The same text serves as frame id and as reference id, which keeps the frames easy to find by
  // name. The size of 20 by 10 matters to the track bar test, where such an image is the knob.
  explicit ImageSetFixture(std::vector<const char16_t*> ids) {
    for (const char16_t* id : ids) {
      auto* image = new MGLImage;
      image->CreateImage(20, 10, formatARGB, 32, 0);
      images.push_back(image);
      set.AddFrame(id, image, id);
    }
  }
  ~ImageSetFixture() {
    // The fixture owns the images and the set merely points to them, so it has to be declared
    // before the items that draw from it.
    for (MGLImage* image : images) delete image;
  }
  MGLImageObject* Image(const char16_t* id) { return set.GetImage(set.FindFrame(id)); }
  std::vector<MGLImage*> images;
  MGLBasicFormParser::ImageSet set;
};

TEST(BasicFormItem, SelectorFallsBackByName) {
  ImageSetFixture f({u"normal", u"focus", u"disable"});
  Form::ImageSelector selector;
  // Without an image set there is no frame to choose, and the call fails without a crash.
  EXPECT_FALSE(selector.SelectFrameByName(u"focus", nullptr, 0));  // no set yet
  selector.SetImageSet(&f.set);
  EXPECT_TRUE(selector.SelectFrameByName(u"focus", nullptr, 0));
  EXPECT_EQ(selector.GetImage(), f.Image(u"focus"));
  const char16_t* fallbacks[] = {u"nope", u"disable"};
  // The names are tried in order: "nope" is missing too and "disable" is frame 2. The result stays
  // false because it tells whether the wanted name itself was found, not whether something could
  // be shown.
  EXPECT_FALSE(selector.SelectFrameByName(u"missing", fallbacks, 2));
  EXPECT_EQ(selector.GetSelectedFrame(), 2);
  EXPECT_FALSE(selector.SelectFrameByName(u"missing", nullptr, 0));
  // When no fallback is left, the selection returns to frame 0.
  EXPECT_EQ(selector.GetSelectedFrame(), 0);
  // An index past the last frame is accepted but yields no image; it is not clamped to a valid
  // frame.
  selector.SelectFrame(9);
  EXPECT_EQ(selector.GetImage(), nullptr);
  selector.SelectStateImage(Form::ImageSelector::stateDisable);
  EXPECT_EQ(selector.GetImage(), f.Image(u"disable"));
}

class RecordingInteractive : public Form::ItemInteractive {
 public:
  // The return value decides whether the command goes on: false lets it reach the owner sprite and
  // true ends it here.
  bool OnCommand(Form::Item*, int32_t value, const char16_t* param) override {
    log.push_back("command " + std::to_string(value) + " " + Utf8(param));
    return consume;
  }
  // Returning false leaves the press to the item, so the button still does its own work after the
  // listener was asked.
  bool OnButtonDown(Form::Item*, const V&, int32_t button) override {
    log.push_back("down " + std::to_string(button));
    return false;
  }
  std::vector<std::string> log;
  bool consume = false;
};

TEST(BasicFormItem, ButtonStatesFallBack) {
  ImageSetFixture f({u"normal", u"pushed"});
  Form::Button button;
  EXPECT_EQ(button.GetShownState(4), 4);  // without a set
  button.SetImageSet(&f.set);
  // The set has just two pictures, so each of the seven states has to end at state 0 or state 2,
  // the ones shown by "normal" and "pushed". A button thus needs no complete set of pictures.
  const int32_t expected[7] = {0, 0, 2, 2, 2, 0, 2};
  for (int32_t state = 0; state < 7; ++state) EXPECT_EQ(button.GetShownState(state), expected[state]) << state;
  button.ShowState(Form::Button::statePushing);
  EXPECT_EQ(button.GetImage(), f.Image(u"pushed"));
  button.ShowState(Form::Button::stateFocus);
  EXPECT_EQ(button.GetImage(), f.Image(u"normal"));
}

TEST(BasicFormItem, ButtonPressesAndChecks) {
  ImageSetFixture f({u"normal", u"focus", u"pushed", u"pushing"});
  Form form;
  OwnerSprite owner;
  form.SetOwnerSprite(&owner);
  auto* button = new Form::Button;
  button->SetImageSet(&f.set);
  // Giving the button its set does not choose a picture, so a state has to be shown once by hand.
  button->ShowState(Form::Button::stateNormal);  // as the form builder does
  button->SetCheckMode(true);
  RecordingInteractive listener;
  button->SetListener(&listener);
  form.AddItem(button, u"check");
  form.OnMouseMove(V(1, 1));
  EXPECT_EQ(button->GetState(), Form::Button::stateFocus);

  EXPECT_TRUE(form.OnButtonDown(V(1, 1), 0));
  // The check changes on the press, before the button is released. While it is held down the state
  // is pushing, and the checked state becomes visible after the release.
  EXPECT_TRUE(button->IsChecked());
  EXPECT_EQ(button->GetState(), Form::Button::statePushing);
  EXPECT_EQ(button->GetImage(), f.Image(u"pushing"));
  EXPECT_TRUE(form.OnButtonUp(V(1, 1), 0));
  // The mouse is still over the button, so it returns to the focused variant of the checked state
  // and not to the plain one.
  EXPECT_EQ(button->GetState(), Form::Button::stateCheckedFocus);
  form.OnButtonDown(V(1, 1), 0);
  form.OnButtonUp(V(1, 1), 0);
  EXPECT_FALSE(button->IsChecked());
  EXPECT_EQ(button->GetPushCount(), 2u);
  EXPECT_EQ(button->GetState(), Form::Button::stateFocus);
  // Both commands carry the value 1, for checking as well as for unchecking. A receiver has to ask
  // the button for its check state.
  EXPECT_EQ(owner.log, (std::vector<std::string>{"post check 1 0 0", "post check 1 0 0"}));
  EXPECT_EQ(listener.log,
            (std::vector<std::string>{"down 0", "command 1 ", "down 0", "command 1 "}));

  // A right press reaches only the listener.
  listener.log.clear();
  owner.log.clear();
  EXPECT_FALSE(form.OnButtonDown(V(1, 1), 1));
  EXPECT_EQ(listener.log, (std::vector<std::string>{"down 1"}));
  EXPECT_EQ(button->GetPushCount(), 2u);
  EXPECT_FALSE(button->IsChecked());
  EXPECT_TRUE(owner.log.empty());

  // A listener that takes the command keeps it from the owner.
  listener.consume = true;
  // The press still toggles the button, which is why the disabled state checked next is the
  // checked one; just the command is kept back.
  form.OnButtonDown(V(1, 1), 0);
  EXPECT_TRUE(owner.log.empty());

  button->SetDisabled(true);
  EXPECT_EQ(button->GetState(), Form::Button::stateDisabledChecked);
  EXPECT_FALSE(form.OnButtonDown(V(1, 1), 0));
  // The check can still be changed from code while the button is disabled, and the shown state
  // follows.
  button->SetCheck(false);
  EXPECT_EQ(button->GetState(), Form::Button::stateDisabled);
  // The mouse leaves first, so that enabling the button again gives the normal state and not the
  // focused one.
  form.OnMouseLeave();
  button->SetDisabled(false);
  EXPECT_EQ(button->GetState(), Form::Button::stateNormal);

  // A push button shows focus after the release while the mouse stays.
  Form::Button push;
  push.SetImageSet(&f.set);
  push.ShowState(Form::Button::stateNormal);
  // This button belongs to no form, so the events are passed to it directly and its command has no
  // receiver.
  push.OnMouseMove(V(1, 1));
  push.OnButtonDown(V(1, 1), 0);
  push.OnButtonUp(V(1, 1), 0);
  EXPECT_EQ(push.GetState(), Form::Button::stateFocus);
  // Outside check mode the call is ignored, so an ordinary push button can't end up in a checked
  // state.
  push.SetCheck(true);  // not in check mode
  EXPECT_FALSE(push.IsChecked());
}

// --- bars and frames -----------------------------------------------------------------

TEST(BasicFormGauge, DrawsItsShareOfTheImage) {
  struct Case {
    // Each row gives range, value and direction, then what must be painted: the part of the 200 by
    // 100 image and how far it is shifted.
    uint32_t range, value;
    bool vertical, inverse;
    uint32_t drawn;  // 0: nothing
    MGLImageRect rect;
    int32_t offset;
  };
  // A value of 64 in 256 shows 200 * 64 / 256 = 50 columns. The inverse bar shows the last 50
  // instead and shifts them by 150, so they stay where they are in the full image. Value 0 paints
  // nothing, values above the range count as full, and a range of 0 also paints the whole image
  // instead of dividing by it.
  const Case cases[] = {
      {256, 64, false, false, 1, {0, 0, 50, 100}, 0},
      {256, 64, false, true, 1, {150, 0, 50, 100}, 150},
      {256, 0, false, false, 0, {}, 0},
      {256, 256, false, false, 1, {0, 0, 200, 100}, 0},
      {256, 999, false, true, 1, {0, 0, 200, 100}, 0},
      {0, 5, false, false, 1, {0, 0, 200, 100}, 0},
      {4000000000u, 3000000000u, false, false, 1, {0, 0, 150, 100}, 0},
      {256, 128, true, true, 1, {0, 50, 200, 50}, 50},
  };
  MGLImage image;
  ASSERT_EQ(image.CreateImage(200, 100, formatARGB, 32, 0), 0);
  for (const Case& c : cases) {
    Form::GaugeBar gauge;
    gauge.SetImage(&image);
    gauge.SetRange(c.range);
    // The value 3000000000 does not fit a signed 32-bit number and is passed as a negative one.
    // The expected width of 150, three quarters of 200, shows that the bar reads it as unsigned
    // and does not overflow in the product.
    gauge.SetValue(int32_t(c.value));
    gauge.SetDirection(c.vertical, c.inverse);
    MGLDrawImageParamList list;
    gauge.Paint(&list);
    ASSERT_EQ(list.GetCount(), c.drawn) << c.value;
    if (!c.drawn) continue;
    const MGLImageRect& r = list.Rects()[0];
    EXPECT_EQ(r.x, c.rect.x);
    EXPECT_EQ(r.y, c.rect.y);
    EXPECT_EQ(r.w, c.rect.w) << c.value;
    EXPECT_EQ(r.h, c.rect.h);
    MGLAffine m;
    list.Params()[0].GetTransformation(m);
    // The shift goes along the direction of the bar: a23 is the offset in y and a13 the one in x.
    EXPECT_EQ(c.vertical ? m.a23 : m.a13, float(c.offset));
  }
}

class RecordingScroll : public Form::ScrollListener {
 public:
  explicit RecordingScroll(std::vector<std::string>* log, std::string tag) : m_log(log), m_tag(std::move(tag)) {}
  void OnScroll(int32_t value) override {
    m_log->push_back(m_tag + " " + std::to_string(value));
    // Removes the listener from inside its own notice, which changes the list while the track bar
    // is still walking through it.
    if (removeFrom) removeFrom->RemoveScrollListener(this);
  }
  Form::TrackBar* removeFrom = nullptr;

 private:
  std::vector<std::string>* m_log;
  std::string m_tag;
};

TEST(BasicFormTrack, KnobPlacementClicksAndDrags) {
  ImageSetFixture f({u"normal", u"focus", u"disable"});
  Form form;
  OwnerSprite owner;
  form.SetOwnerSprite(&owner);
  auto* track = new Form::TrackBar;
  track->SetImageSet(&f.set);
  // The selected image is the knob. It has to be chosen before positions are computed, because its
  // width of 20 is taken off the track's 100 and leaves a way of 80.
  track->SelectFrame(0);
  track->SetRect(MGLImageRect(0, 0, 100, 10));
  form.AddItem(track, u"slider");
  auto* gauge = new Form::GaugeBar;
  form.AddItem(gauge, u"gauge");
  track->SetGaugeBar(gauge);

  std::vector<std::string> log;
  RecordingScroll first(&log, "s1"), second(&log, "s2");
  track->AddScrollListener(&first);
  track->AddScrollListener(&second);

  // The value 128 is half of the range of 256 and gives 80 / 2 = 40. Values and positions outside
  // the range are clamped in both directions.
  EXPECT_EQ(track->KnobPositionFromValue(128).x, 40.0f);
  EXPECT_EQ(track->KnobPositionFromValue(999).x, 80.0f);
  EXPECT_EQ(track->ValueFromKnobPosition(V(80, 0)), 256);
  EXPECT_EQ(track->ValueFromKnobPosition(V(-30, 0)), 0);

  // SetValue moves the knob and the linked gauge without telling anyone: neither listeners nor
  // owner have an entry from it when the logs are checked below. ChangeValue, used further down,
  // does notify the listeners.
  track->SetValue(128);
  EXPECT_EQ(gauge->GetValue(), 128);
  // A click at 90 lies outside the knob (40..60): the value jumps.
  EXPECT_TRUE(form.OnButtonDown(V(90, 5), 0));
  EXPECT_EQ(track->GetValue(), 256);
  EXPECT_EQ(gauge->GetValue(), 256);
  EXPECT_EQ(log, (std::vector<std::string>{"s1 256", "s2 256"}));
  // The command is marked as overwritable, unlike those of the buttons.
  EXPECT_EQ(owner.log, (std::vector<std::string>{"post slider 256 0 0 over"}));

  // Drag from inside the knob (now at 80..100).
  log.clear();
  owner.log.clear();
  EXPECT_TRUE(form.OnButtonDown(V(85, 5), 0));
  EXPECT_TRUE(track->IsDragging());
  // A press on the knob takes the capture and leaves the value alone, so no slider command is
  // posted.
  EXPECT_EQ(owner.log, (std::vector<std::string>{"capture"}));
  form.OnMouseMove(V(85, 5));  // no change: no command
  EXPECT_EQ(owner.log.size(), 1u);
  // The knob would go far beyond the end and is held at 80. The value stays 256, and an unchanged
  // value is not reported.
  form.OnMouseMove(V(500, 90));  // captured: far points still reach it
  EXPECT_EQ(owner.log.size(), 1u);
  // The knob was gripped 5 to the right of its left edge, and the drag keeps that distance: 45 - 5
  // = 40, and 40 * 256 / 80 = 128.
  form.OnMouseMove(V(45, 5));  // knob at 40 -> 128
  EXPECT_EQ(track->GetValue(), 128);
  EXPECT_EQ(log, (std::vector<std::string>{"s1 128", "s2 128"}));
  EXPECT_EQ(owner.log.back(), "post slider 128 0 0 over");
  EXPECT_TRUE(form.OnButtonUp(V(45, 5), 0));
  EXPECT_FALSE(track->IsDragging());
  EXPECT_EQ(owner.log.back(), "release");

  // A right press neither jumps nor drags.
  EXPECT_FALSE(form.OnButtonDown(V(5, 5), 1));
  EXPECT_EQ(track->GetValue(), 128);
  EXPECT_FALSE(track->IsDragging());

  // A listener removing itself during the notice does not hide the next.
  log.clear();
  first.removeFrom = track;
  // The first listener leaves during the notice for 3, and the second must still hear of it. For 4
  // just the second one is left.
  track->ChangeValue(3);
  track->ChangeValue(4);
  EXPECT_EQ(log, (std::vector<std::string>{"s1 3", "s2 3", "s2 4"}));

  // The knob is drawn at its place.
  MGLDrawImageParamList list;
  track->Paint(&list);
  ASSERT_EQ(list.GetCount(), 1u);
  MGLAffine drawn;
  list.Params()[0].GetTransformation(drawn);
  // The knob is placed at 80 * 4 / 256 = 1.25, without rounding to whole pixels.
  EXPECT_NEAR(drawn.a13, 80.0 * 4 / 256, 1e-4);

  track->SetDisabled(true);
  EXPECT_EQ(track->GetImage(), f.Image(u"disable"));
}

TEST(BasicFormStretch, CornersAndStretchedColumns) {
  // Only corners: nothing stretches, the right corners sit next to the left.
  {
    // The fixture starts without frames and is filled by hand; the images are put in its list too,
    // so that its destructor deletes them.
    ImageSetFixture f({});
    std::vector<MGLImage*> corners;
    for (const char16_t* id : {u"upper_left", u"upper_right", u"under_left", u"under_right"}) {
      auto* image = new MGLImage;
      image->CreateImage(10, 10, formatARGB, 32, 0);
      f.images.push_back(image);
      f.set.AddFrame(id, image, id);
    }
    Form::StretchFrame frame;
    frame.SetImageSet(&f.set);
    frame.SetSize(MGLSize(50, 30));
    MGLDrawImageParamList list;
    frame.Paint(&list);
    ASSERT_EQ(list.GetCount(), 4u);
    // The frame is 50 wide, yet the right corners stand at 10 and not at 40. With no middle parts
    // there is nothing to fill the gap, so the parts are simply lined up, and the lower corners
    // follow the same rule in y.
    const float expected[4][2] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    for (uint32_t i = 0; i < 4; ++i) {
      MGLAffine m;
      list.Params()[i].GetTransformation(m);
      EXPECT_EQ(m.a13, expected[i][0]) << i;
      EXPECT_EQ(m.a23, expected[i][1]) << i;
      EXPECT_EQ(m.a11, 1.0f);
    }
    // The smallest width is that of the two corners, 10 + 10.
    EXPECT_EQ(frame.GetMinimumWidth(), 20);
  }
  // W1 = W3 = 4, W2 = 8 at inner width 40: columns 1 and 3 scale by 4.
  {
    MGLBasicFormParser::ImageSet set;
    std::vector<MGLImage*> images;
    // Between the corners of 5 the inner width is 50 - 10 = 40. The centre keeps its 8, and the
    // remaining 32 are shared by the two columns beside it: 16 each, which is 4 times their width.
    const std::pair<const char16_t*, int> parts[] = {{u"upper_left", 5},   {u"upper_center_l", 4},
                                                     {u"upper_center", 8}, {u"upper_center_r", 4},
                                                     {u"upper_right", 5},  {u"back_frame", 2}};
    for (const auto& [id, w] : parts) {
      auto* image = new MGLImage;
      image->CreateImage(w, 3, formatARGB, 32, 0);
      images.push_back(image);
      set.AddFrame(id, image, id);
    }
    Form::StretchFrame frame;
    frame.SetImageSet(&set);
    frame.SetSize(MGLSize(50, 3));
    // The margins take 1 off each side of the background, so it starts at 1 and covers 48.
    frame.SetBackMargins(MGLImageRect(1, 0, 1, 0));
    MGLDrawImageParamList list;
    frame.Paint(&list);
    ASSERT_EQ(list.GetCount(), 6u);
    MGLAffine m;
    list.Params()[0].GetTransformation(m);  // background first
    EXPECT_EQ(m.a13, 1.0f);
    EXPECT_EQ(m.a11, 24.0f);  // (50 - 2) / 2
    // Each column begins where the one before it ends: 0, 5, 5 + 16 = 21, 21 + 8 = 29 and 29 + 16
    // = 45.
    const float x[5] = {0, 5, 21, 29, 45};
    const float sx[5] = {1, 4, 1, 4, 1};
    for (uint32_t i = 0; i < 5; ++i) {
      list.Params()[i + 1].GetTransformation(m);
      EXPECT_EQ(m.a13, x[i]) << i;
      EXPECT_EQ(m.a11, sx[i]) << i;
    }
    EXPECT_EQ(frame.GetInnerRect().w, 40);
    // The stretched columns may shrink to nothing, so the minimum is the corners and the centre: 5
    // + 8 + 5 = 18.
    EXPECT_EQ(frame.GetMinimumWidth(), 18);
    for (MGLImage* image : images) delete image;
  }
}

// --- animations ----------------------------------------------------------------------

TEST(BasicFormAnimation, EasedAndLinearKeys) {
  // An ease of 1 at both ends gives even motion, and 0 gives a slow start and end. After a quarter
  // of the time the first stands at 25. The second follows 3t^2 - 2t^3 = 0.1875 - 0.03125 =
  // 0.15625 and stands at 15.625. Both meet at 50 halfway.
  for (const double ease : {1.0, 0.0}) {
    Form form;
    auto* item = new Form::Item;
    form.AddItem(item, u"i");
    const V target(100, 0);
    form.AnimateItem(item, 1000, &target, nullptr, nullptr, ease, ease);
    form.Advance(250);
    EXPECT_NEAR(item->GetPosition().x, ease == 1.0 ? 25.0 : 15.625, 1e-4);
    form.Advance(250);
    EXPECT_NEAR(item->GetPosition().x, 50.0, 1e-4);
    // The values passed as null are not animated, so the zoom keeps its default of 1.
    EXPECT_EQ(item->GetZoom().x, 1.0f);
  }
}

TEST(BasicFormAnimation, FadesQueueAndFinish) {
  Form form;
  auto* item = new Form::Item;
  form.AddItem(item, u"i");
  form.FadeItem(item, 400, 256, 1, 1);
  EXPECT_EQ(form.GetTimerListenerCount(), 1u);
  EXPECT_EQ(form.FindItemAnimation(item)->GetSegmentCount(), 1u);
  form.Advance(200);
  EXPECT_EQ(item->GetTransparency(), 128u);
  // This goes 100 past the end of the fade. The value stops exactly at its target, and the
  // finished animation leaves the form's list.
  form.Advance(300);
  EXPECT_EQ(item->GetTransparency(), 256u);
  EXPECT_EQ(form.GetTimerListenerCount(), 0u);

  form.FadeItem(item, 100, 0, 1, 1);
  // A second fade for the same item is queued as a further segment of the running animation, so
  // the two play one after the other instead of competing for the item.
  form.FadeItem(item, 100, 64, 1, 1);
  ASSERT_EQ(form.GetTimerListenerCount(), 1u);
  EXPECT_EQ(form.FindItemAnimation(item)->GetSegmentCount(), 2u);

  // Finishing jumps to the last key; cancelling leaves the item.
  form.FinishItemAnimation(item);
  // The jump goes to the end of the last segment, so the 0 of the first fade is passed over.
  EXPECT_EQ(item->GetTransparency(), 64u);
  EXPECT_EQ(form.FindItemAnimation(item), nullptr);
  const V far(300, 300);
  form.AnimateItem(item, 100, &far, nullptr, nullptr, 1, 1);
  form.Advance(50);
  const V mid = item->GetPosition();
  form.CancelItemAnimation(item);
  EXPECT_EQ(form.FindItemAnimation(item), nullptr);
  // Cancelling only empties the slot in the listener list, and the list is shortened during the
  // next advance. The lookup already finds nothing before that.
  form.Advance(10);  // compacts the cleared slot
  EXPECT_EQ(form.GetTimerListenerCount(), 0u);
  EXPECT_EQ(item->GetPosition().x, mid.x);
  EXPECT_LT(mid.x, 300.0f);
}

TEST(BasicFormAnimation, LoopsWrapAndEnd) {
  Form::Item item;
  {
    Form::ItemAnimation loop(&item);
    loop.SetLoop(true);
    const V a(10, 0), b(20, 0);
    loop.AddKey(100, &a, nullptr, nullptr, 1, 1);
    loop.AddKey(100, &b, nullptr, nullptr, 1, 1);
    // The loop is 200 long, so 250 means one full round plus 50 into the first segment.
    EXPECT_EQ(loop.OnTimer(nullptr, 250), 0);
    EXPECT_EQ(loop.GetCurrentSegment(), 0u);
    EXPECT_EQ(loop.GetTimeInSegment(), 50u);
    // The large step must be taken as a remainder: 50 + 1000000 is 5000 rounds and 50, so the time
    // in the segment is 50 again.
    EXPECT_EQ(loop.OnTimer(nullptr, 1000000), 0);
    EXPECT_LT(loop.GetCurrentSegment(), 2u);
    EXPECT_EQ(loop.GetTimeInSegment(), 50u);
  }
  {
    Form::ItemAnimation zero(&item);
    zero.SetLoop(true);
    const V target(7, 7);
    zero.AddKey(0, &target, nullptr, nullptr, 1, 1);
    zero.AddKey(0, nullptr, nullptr, nullptr, 1, 1);
    // With keys that take no time a round has no length, and looping over it would never end. The
    // keys are applied once, the target 7,7 is reached, and the result 1 ends the animation in
    // spite of the loop flag.
    EXPECT_EQ(zero.OnTimer(nullptr, 10), 1);
    EXPECT_EQ(item.GetPosition().x, 7.0f);
  }
  {
    Form::ItemAnimation empty(&item);
    empty.SetLoop(true);
    // A loop without any keys ends at once for the same reason.
    EXPECT_EQ(empty.OnTimer(nullptr, 10), 1);
  }
  // An animation whose item died ends.
  auto* gone = new Form::Item;
  Form::ItemAnimation orphan(gone);
  delete gone;
  // The animation notices the deletion and its item turns null, so later calls report the end
  // instead of touching a dead item.
  EXPECT_EQ(orphan.GetItem(), nullptr);
  EXPECT_EQ(orphan.OnTimer(nullptr, 10), 1);
  EXPECT_EQ(orphan.OnFinish(nullptr), 1);
}

TEST(BasicFormAnimation, ExplicitControls) {
  Form::Item item;
  Form::ItemAnimation animation(&item);
  // The three numbers are the two inner control points and the end point of a cubic curve; the
  // start is the item's current value.
  const float angle[3] = {90, 90, 90};
  const float fade[3] = {0.5f, 0.5f, 0.5f};
  animation.AddKeyWithControls(100, nullptr, fade, nullptr, angle);
  animation.OnTimer(nullptr, 50);
  // At half the time the start value has the weight (1 - 0.5)^3 = 1/8, and the three controls
  // share the other 7/8. From 0 to 90 this gives 78.75.
  EXPECT_NEAR(item.GetAngle(), 90.0 * (1 - 0.125), 1e-3);  // from 0, b0 = 1/8
  // Transparency is given here as a fraction of 256, so 0.5 * 0.875 * 256 = 112.
  EXPECT_EQ(item.GetTransparency(), uint32_t(std::lround(0.5 * 0.875 * 256)));
  EXPECT_EQ(item.GetPosition().x, 0.0f);
}

TEST(BasicForm, NestedFormsPassCommandsAndCaptureOutwards) {
  std::vector<std::string> log;
  Form outer;
  OwnerSprite owner;
  outer.SetOwnerSprite(&owner);
  auto* holder = new Box("H", &log, 0, 0, 10, 10);
  outer.AddItem(holder, u"holder");
  Form inner;
  // The inner form has no owner sprite. Its link to the outside is the parent item, and through
  // that item the outer form and its owner.
  inner.SetParentItem(holder);
  auto* item = new Box("I", &log, 0, 0, 5, 5);
  inner.AddItem(item, u"inner");

  RecordingInteractive listener;
  holder->SetListener(&listener);
  EXPECT_TRUE(inner.NotifyCommand(item, 3, nullptr));
  EXPECT_EQ(listener.log, (std::vector<std::string>{"command 3 "}));
  // The command goes out under the name of the inner item, not that of the item holding the form,
  // after the holder's listener has been asked.
  EXPECT_EQ(owner.log, (std::vector<std::string>{"post inner 3 0 0"}));
  listener.consume = true;
  // The listener takes the command, so the result is still true although the owner receives
  // nothing.
  EXPECT_TRUE(inner.NotifyCommand(item, 4, nullptr));
  EXPECT_EQ(owner.log.size(), 1u);
  holder->SetListener(nullptr);

  outer.ClearRedraw();
  // Both forms are marked, because the outer one has to be redrawn for a change in the inner one
  // to be seen.
  item->InvalidateForms();
  EXPECT_TRUE(inner.NeedsRedraw());
  EXPECT_TRUE(outer.NeedsRedraw());

  owner.log.clear();
  // Each level notes its own item: the inner form the box, the outer form the holder. The owner is
  // asked once, at the end of the chain, and the release clears the levels the same way.
  item->CaptureMouse();
  EXPECT_EQ(inner.GetCaptureItem(), item);
  EXPECT_EQ(outer.GetCaptureItem(), holder);
  EXPECT_EQ(owner.log, (std::vector<std::string>{"capture"}));
  item->ReleaseMouse();
  EXPECT_EQ(outer.GetCaptureItem(), nullptr);
  EXPECT_EQ(owner.log.back(), "release");
  // Cuts the link between the inner form and the holder before either of the two forms is
  // destroyed.
  inner.SetParentItem(nullptr);
}

}  // namespace
}  // namespace MirelGL
