// The standard message processor without rendering: sprite windows shown
// and hidden by fade or motion, cross-fading faces, the character colour
// for new text only, wait indicators, the auto time, the window cache and
// the key toggles over a virtual input.
#include "common/dravin/dravin_message.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/dravin/dgl_epic_core_processor.h"
#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_sound_processor.h"
#include "common/dravin/dgl_variables_processor.h"
#include "common/dravin/dravin_graphics_processor.h"
#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "dravin/dravin_kernel_support.h"
#include "dravin/dravin_test_support.h"
#include "kavren/ks_virtual_machine.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tests/mirelgl/wave_builder.h"

namespace dravin_message_test {

using DravinGL::DGLMessageProcessor;
using DravinGL::DGLStdMessageProcessor;
using MirelGL::MGLSprite;
using Config = DGLStdMessageProcessor::StdMessageConfig;

TEST(StdMessageConfig, TheAutoTimeCountsLettersAtTheConfiguredSpeed) {
  struct Case {
    // The rows fit 500 + 500 * speed / 256 + letters * 100 * speed / 256. For speed 128 and 20
    // letters that is 500 + 250 + 1000 = 1750; for speed 256 and one letter it is 500 + 500 + 100
    // = 1100. At speed 0 the letters no longer count and 500 remains.
    int32_t speed, letters, expected;
  } cases[] = {{128, 20, 1750}, {128, 0, 750}, {0, 0, 500}, {0, 40, 500}, {256, 1, 1100}};
  for (const Case& c : cases) {
    Config config;
    config.SetAutoSpeed(c.speed);
    // The first argument, 999, shows in none of the expected times: the configured speed decides.
    EXPECT_EQ(config.GetAutoWaitTime(999, c.letters), c.expected) << c.speed << " " << c.letters;
  }
}

class StdWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    m_window.SetVisible(true);
    m_config.SetPart(DGLStdMessageProcessor::PART_WINDOW, &m_window);
    // The index works because the three part numbers follow each other: m_marks[0] is the click
    // mark, [1] the skip mark and [2] the auto mark. WaitIndicatorsShowOnePart reads them in this
    // order.
    for (int32_t part : {DGLStdMessageProcessor::PART_CLICK_WAIT, DGLStdMessageProcessor::PART_SKIP_MARK,
                         DGLStdMessageProcessor::PART_AUTO_MARK})
      m_config.SetPart(part, &m_marks[part - DGLStdMessageProcessor::PART_CLICK_WAIT]);
    // The face tests depend on the 5, which is the x of a face inside the window, and on the 300,
    // which is the time a face fade takes.
    m_config.SetFace(5, 6, 10, 300);
  }
  // Hands the configuration over at the moment of the call, so a test has to finish its changes to
  // m_config before it asks for the window. The null name opens the default window.
  DGLStdMessageProcessor::StdMessage* Window() {
    m_processor.SetDefaultMessageConfig(m_config);
    return static_cast<DGLStdMessageProcessor::StdMessage*>(m_processor.OpenMessageWindow(nullptr));
  }

  MGLSprite m_window;
  MGLSprite m_marks[3];
  Config m_config;
  // Declared last so that it is destroyed first: its windows refer to the sprites above.
  DGLStdMessageProcessor m_processor;
};

TEST_F(StdWindow, AFadeShowsInItsTimeAndAHideLeavesTheVisibleFlag) {
  // Transparency runs from 0, fully shown, to 256, not to be seen. Starting at 256 gives the fade
  // its whole way to go.
  m_window.SetTransparency(256);
  DGLStdMessageProcessor::StdMessage* window = Window();
  ASSERT_NE(window, nullptr);
  window->ShowWindow(true, 300);
  EXPECT_TRUE(window->IsTransiting());
  m_window.UpdateFrame(150);
  EXPECT_GT(m_window.GetTransparency(), 0);
  m_window.UpdateFrame(150);
  EXPECT_EQ(m_window.GetTransparency(), 0);
  EXPECT_FALSE(window->IsTransiting());
  EXPECT_TRUE(window->IsVisible());
  window->ShowWindow(false, 300);
  m_window.UpdateFrame(300);
  EXPECT_EQ(m_window.GetTransparency(), 256);
  // Hiding by fade works through transparency alone. The sprite's own flag stays set, while the
  // window, asked itself, reports that it is hidden.
  EXPECT_TRUE(m_window.IsVisible());
  EXPECT_FALSE(window->IsVisible());
  // Hidden by somebody else: not visible until shown again.
  window->ShowWindow(true, 0);
  // A time of 0 takes effect inside ShowWindow, with no UpdateFrame in between.
  EXPECT_EQ(m_window.GetTransparency(), 0);
  m_window.SetVisible(false);
  EXPECT_FALSE(window->IsVisible());
  m_window.SetVisible(true);
  EXPECT_FALSE(window->IsVisible());
}

TEST_F(StdWindow, AMotionReachesItsPlaceStartingSlowly) {
  // The fields are x, y, the two zooms and the transparency, so the window rises from y 300 to y
  // 100 while it appears.
  Config::WindowState hidden{0, 300, 1, 1, 256}, shown{0, 100, 1, 1, 0};
  m_config.SetWindowMotion(hidden, shown);
  m_window.SetPosition(0, 300);
  DGLStdMessageProcessor::StdMessage* window = Window();
  window->ShowWindow(true, 300);
  m_window.UpdateFrame(150);
  // Half the time covers less than half the way (easing 0 and 2).
  EXPECT_GT(m_window.GetPosition2D().y, 200.0);
  m_window.UpdateFrame(150);
  EXPECT_EQ(m_window.GetPosition2D().y, 100.0);
  EXPECT_EQ(m_window.GetTransparency(), 0);
  // Hiding puts the window back to the hidden state, place included, so the next show starts from
  // there again.
  window->ShowWindow(false, 0);
  EXPECT_EQ(m_window.GetPosition2D().y, 300.0);
  EXPECT_EQ(m_window.GetTransparency(), 256);
}

TEST(StdFormWindow, AFormItemWindowFadesAndMovesThroughItsForm) {
  MirelGL::MGLBasicForm form;
  auto* item = new MirelGL::MGLBasicForm::Item;
  form.AddItem(item, u"w");
  item->SetTransparency(256);
  Config config;
  config.SetPart(DGLStdMessageProcessor::PART_WINDOW, item);
  DGLStdMessageProcessor processor;
  processor.SetDefaultMessageConfig(config);
  DGLMessageProcessor::UIMessage* window = processor.OpenMessageWindow(nullptr);
  window->ShowWindow(true, 300);
  EXPECT_TRUE(window->IsTransiting());
  // For a form item the form's clock drives the transition; the item itself gets no update call.
  form.Advance(300);
  EXPECT_EQ(item->GetTransparency(), 0u);
  EXPECT_FALSE(window->IsTransiting());
  EXPECT_TRUE(window->IsVisible());
  window->ShowWindow(false, 300);
  // The form is not advanced after this hide, so the end value can come from FinishTransition
  // alone.
  window->FinishTransition();  // the last key at once
  EXPECT_EQ(item->GetTransparency(), 256u);
  EXPECT_FALSE(window->IsTransiting());
  // In motion the item reaches the shown place and zoom.
  Config moving = config;
  // A copy is changed and stored under its own name, so the default configuration keeps fading.
  // Both windows share the same item, which the fade above has left invisible.
  moving.SetWindowMotion({0, 300, 1, 1, 256}, {10, 100, 2, 2, 0});
  processor.SetMessageConfig(u"m", moving);
  DGLMessageProcessor::UIMessage* motion = processor.OpenMessageWindow(u"m");
  motion->ShowWindow(true, 200);
  form.Advance(200);
  EXPECT_EQ(item->GetPosition().y, 100.0f);
  EXPECT_EQ(item->GetZoom().x, 2.0f);
  EXPECT_EQ(item->GetTransparency(), 0u);
  motion->ShowWindow(false, 0);
  // A hide with time 0 also returns the item to its hidden place, without an Advance.
  EXPECT_EQ(item->GetPosition().y, 300.0f);
}

TEST_F(StdWindow, FacesCrossFadeWithOneOutgoingFace) {
  DGLStdMessageProcessor::StdMessage* window = Window();
  window->DisplayFace(u"f1");
  ASSERT_NE(window->GetFaceSprite(), nullptr);
  MGLSprite* first = window->GetFaceSprite();
  // Faces are children of the window sprite, so they move with it, and their position is relative
  // to it.
  EXPECT_EQ(first->GetParent(), &m_window);
  EXPECT_EQ(first->GetPosition2D().x, 5.0);
  window->DisplayFace(u"f1");  // already current
  // Asking for the current face again keeps the same sprite and starts no new fade.
  EXPECT_EQ(window->GetFaceSprite(), first);
  window->DisplayFace(u"f2");
  EXPECT_EQ(window->GetOutgoingFaceSprite(), first);
  // The outgoing face keeps its name, which is how a later request for it can be recognised.
  EXPECT_EQ(dravin_test::Narrow(window->GetOutgoingFaceName()), "f1");
  EXPECT_TRUE(first->IsAction());
  MGLSprite* second = window->GetFaceSprite();
  window->DisplayFace(u"f3");  // f1 goes at once, f2 fades
  EXPECT_EQ(window->GetOutgoingFaceSprite(), second);
  // Three faces were asked for but two children remain, f3 and the fading f2. There is one place
  // for an outgoing face, so an older one has to leave before the next can fade.
  EXPECT_EQ(m_window.GetChildCount(), 2u);
  window->DisplayFace(u"f2");  // the fading face comes back whole
  // The sprite of f2 is taken back instead of a new one being made, and its fade is undone. f3,
  // which it replaces, leaves without a fade of its own, hence the single child below.
  EXPECT_EQ(window->GetFaceSprite(), second);
  EXPECT_EQ(second->GetTransparency(), 0);
  EXPECT_EQ(window->GetOutgoingFaceSprite(), nullptr);
  EXPECT_EQ(m_window.GetChildCount(), 1u);
  window->ClearFace();
  EXPECT_EQ(window->GetFaceSprite(), nullptr);
  // No time has passed since ClearFace, so this frame must not take the fading face away yet.
  window->OnFrame();
  EXPECT_NE(window->GetOutgoingFaceSprite(), nullptr);  // still fading
  // The sprite update carries the fade to its end and the window then gets its frame. After both,
  // neither an outgoing face nor a child sprite is left.
  m_window.UpdateFrame(300);
  window->OnFrame();
  EXPECT_EQ(window->GetOutgoingFaceSprite(), nullptr);
  EXPECT_EQ(m_window.GetChildCount(), 0u);
}

// A window sprite deleted while a face fades lets its faces go: they stay
// the window's own, go on, and are given back with it.
TEST_F(StdWindow, AWindowSpriteDeletedWhileAFaceFadesKeepsTheFaces) {
  // The inner block makes sure the processor, its window and its faces are gone before the count
  // is compared again.
  const uint32_t before = dravin_test::UsedBlocks();
  {
    // On the heap, because the test deletes it while the window and the processor still live.
    auto* sprite = new MGLSprite;
    sprite->SetVisible(true);
    Config config = m_config;
    config.SetPart(DGLStdMessageProcessor::PART_WINDOW, sprite);
    DGLStdMessageProcessor processor;
    processor.SetDefaultMessageConfig(config);
    auto* window = static_cast<DGLStdMessageProcessor::StdMessage*>(processor.OpenMessageWindow(nullptr));
    ASSERT_NE(window, nullptr);
    window->DisplayFace(u"f1");
    window->DisplayFace(u"f2");  // f1 fades out over f2
    ASSERT_EQ(sprite->GetChildCount(), 2u);
    delete sprite;
    ASSERT_NE(window->GetFaceSprite(), nullptr);
    ASSERT_NE(window->GetOutgoingFaceSprite(), nullptr);
    // A null parent shows that the faces were detached; otherwise they would still point at the
    // deleted sprite.
    EXPECT_EQ(window->GetFaceSprite()->GetParent(), nullptr);
    EXPECT_EQ(window->GetOutgoingFaceSprite()->GetParent(), nullptr);
    // The window has to go on without a sprite: a frame, a new face and a change back to an
    // earlier name all run with nothing to attach to.
    window->OnFrame();
    window->DisplayFace(u"f3");
    window->DisplayFace(u"f1");
    EXPECT_NE(window->GetFaceSprite(), nullptr);
    EXPECT_FALSE(window->IsVisible());
  }
  // A face neither freed by the window nor by its sprite would leave this count higher than
  // before.
  EXPECT_EQ(dravin_test::UsedBlocks(), before);
}

TEST_F(StdWindow, WaitIndicatorsShowOnePart) {
  DGLStdMessageProcessor::StdMessage* window = Window();
  struct Case {
    int32_t kind;
    bool click, skip, autoMark;
  } cases[] = {{3, false, true, false}, {2, false, false, true}, {1, true, false, false}, {0, false, false, false}};
  for (const Case& c : cases) {
    window->SetWaitIndicator(c.kind);
    EXPECT_EQ(m_marks[0].IsVisible(), c.click) << c.kind;
    EXPECT_EQ(m_marks[1].IsVisible(), c.skip) << c.kind;
    EXPECT_EQ(m_marks[2].IsVisible(), c.autoMark) << c.kind;
  }
  window->SetWaitIndicator(3);
  // Hidden behind the window's back, so that a second pass over the parts would be noticed.
  m_marks[1].SetVisible(false);
  window->SetWaitIndicator(3);  // unchanged kind: the parts are left alone
  EXPECT_FALSE(m_marks[1].IsVisible());
}

TEST_F(StdWindow, TheCharacterColourTakesOnlyTheNewText) {
  MirelGL::MGLSpriteMessage text;
  // Has to come before Window(), which hands the configuration to the processor.
  m_config.SetPart(DGLStdMessageProcessor::PART_MESSAGE, &text);
  DGLStdMessageProcessor::StdMessage* window = Window();
  const uint32_t before = text.GetMessageStyle().textStyle.decoration.rgbaBody;
  DGLMessageProcessor::Character* character = nullptr;
  {
    // The using declaration makes LoadCharacters callable from the test, so characters can be read
    // from a small document without a kernel.
    class Loader : public DGLStdMessageProcessor {
     public:
      using DGLMessageProcessor::LoadCharacters;
    } loader;
    MSystem::SXMLDocument list;
    ASSERT_EQ(list.ParseText(u"<l><character id=\"a\" text_color=\"ff102030\"/></l>", nullptr), 0);
    loader.LoadCharacters(list.GetChildTag(MSystem::SXMLDocument::tagElement, u"l"));
    character = loader.FindCharacterById(u"a");
    ASSERT_NE(character, nullptr);
    character->AddRef();  // outlives the loader
  }
  window->SetCharacter(character, false);
  window->DisplayMessage(u"abc");
  // The character has a text colour of its own, yet the sprite's basic style must stay as it was:
  // the colour belongs to the letters just added, not to the whole sprite.
  EXPECT_EQ(text.GetMessageStyle().textStyle.decoration.rgbaBody, before);
  // The two counts agree because the sprite was empty before "abc".
  EXPECT_EQ(window->GetLastLetters(), static_cast<int32_t>(text.GetMessageItemCount()));
  window->FinishMessage();
  EXPECT_FALSE(window->IsDisplayingMessage());
  window->ClearMessage(200);
  EXPECT_TRUE(window->IsClearingMessage());
  text.UpdateFrame(200);
  EXPECT_FALSE(window->IsClearingMessage());
  // Once the clearing is over the text sprite is fully opaque again, ready for the next message.
  EXPECT_EQ(text.GetTransparency(), 0);
  // The window lets go of the character first; then Hold with null gives up the reference taken by
  // AddRef above.
  window->SetCharacter(nullptr, false);
  DGLMessageProcessor::Character::Hold(character, nullptr);
}

TEST(StdMessageProcessor, WindowsComeFromTheirConfigurationsAndAreCached) {
  DGLStdMessageProcessor processor;
  // A name without a configuration gives no window and leaves no entry in the cache.
  EXPECT_EQ(processor.OpenMessageWindow(u"side"), nullptr);
  EXPECT_EQ(processor.GetCachedWindowCount(), 0u);
  MGLSprite side;
  Config config;
  config.SetPart(DGLStdMessageProcessor::PART_WINDOW, &side);
  config.SetAutoSpeed(0);
  processor.SetMessageConfig(u"side", config);
  config.SetAutoSpeed(128);  // stored copies do not follow
  DGLMessageProcessor::UIMessage* window = processor.OpenMessageWindow(u"side");
  ASSERT_NE(window, nullptr);
  // With speed 0 the time is 500. Had the stored copy followed the later change to 128, it would
  // be 750 even without letters.
  EXPECT_EQ(window->GetAutoWaitTime(), 500u);
  EXPECT_EQ(processor.OpenMessageWindow(u"side"), window);
  // The default window can be opened although no default configuration was set here.
  EXPECT_NE(processor.OpenMessageWindow(nullptr), nullptr);
  // Null and the empty name mean the same default window, so the cache holds two windows: this one
  // and "side".
  EXPECT_EQ(processor.OpenMessageWindow(u""), processor.OpenMessageWindow(nullptr));
  EXPECT_EQ(processor.GetCachedWindowCount(), 2u);
  DGLMessageProcessor::UISelector* selector = window->GetSelector();
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(window->GetSelector(), selector);
  // This selector lives on the stack, so ReleaseSelector must recognise its own and leave any
  // other untouched; deleting this one would be an error.
  DGLStdMessageProcessor::StdSelector other(DGLStdMessageProcessor::StdSelectorConfig{});
  window->ReleaseSelector(&other);  // not the window's: ignored
  EXPECT_EQ(window->GetSelector(), selector);
  window->ReleaseSelector(selector);
  processor.ReleaseMessageWindow(u"side");
  EXPECT_EQ(processor.GetCachedWindowCount(), 1u);
}

TEST(StdMessageProcessor, IsMadeByItsClassName) {
  std::unique_ptr<ZSLObject> made(MirelGL::MGLObject::CreateObjectByName(u"DravinGL::DGLStdMessageProcessor"));
  ASSERT_NE(made, nullptr);
  // The object is made as a plain MGLObject, so the cast through the runtime class is what proves
  // it is a message processor.
  EXPECT_NE(made->DynamicCast(&DravinGL::DGLMessageProcessor::m_RuntimeClass), nullptr);
}

// A check button without images.
class CheckSprite : public MGLSprite {
 public:
  bool IsButtonChecked() override { return checked; }
  void CheckButton(bool check) override { checked = check; }
  // Tests set this flag directly to stand for the player's choice.
  bool checked = false;
};

// Items are plain sprites at (0, 40) holding a button "btn"; the clock is
// the test's.
class TestSelector : public DGLStdMessageProcessor::StdSelector {
 public:
  using StdSelector::StdSelector;
  // Plain sprites do not own their children (formed sprites do).
  ~TestSelector() override {
    for (CheckSprite* button : buttons) delete button;
  }
  MGLSprite* CreateItemSprite(const char16_t* form) override {
    forms.push_back(dravin_test::Narrow(MSystem::SString(form)));
    auto* item = new MGLSprite;
    // This offset of the sprite itself counts towards the final place of an item, so the expected
    // positions below contain these 40.
    item->SetPosition(0, 40);
    auto* button = new CheckSprite;
    // Has to match the button name given to SetItemForm, by which the selector finds the button in
    // an item.
    button->SetID(u"btn");
    item->AddChild(button);
    buttons.push_back(button);
    return item;
  }
  // The selector reads this clock to decide when the next item starts, while a slide that has
  // begun runs on UpdateFrame. A test that staggers items therefore has to move both.
  int64_t GetElapsed() override { return now; }
  std::vector<std::string> forms;
  std::vector<CheckSprite*> buttons;
  int64_t now = 0;
};

class StdSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 7 becomes the priority of the item sprites.
    m_config.SetParent(&m_parent, 7);
    // The last three pairs are the base place, a shift multiplied by the number of items, and the
    // step from one item to the next. Item i therefore ends at base + own offset + count * shift +
    // i * step.
    m_config.SetItemForm(u"item", nullptr, u"text", u"btn", {100, 100}, {0, 0}, {0, 40});
  }
  MGLSprite m_parent;
  DGLStdMessageProcessor::StdSelectorConfig m_config;
};

TEST_F(StdSelectorTest, ItemsSlideInStaggeredToTheirPlaces) {
  TestSelector selector(m_config);
  selector.BeginItems();
  // The values 10, 11 and 12 differ from the indexes, so a selection that returned an index would
  // be caught. The middle item is marked as already chosen.
  for (int32_t i = 0; i < 3; ++i) selector.AddItem(u"choice", 10 + i, i == 1, nullptr);
  EXPECT_EQ(selector.forms, (std::vector<std::string>{"item", "item", "item"}));  // history form defaults to it
  selector.Open();
  // Open attaches the first item at once; the others wait for their turn.
  EXPECT_EQ(m_parent.GetChildCount(), 1u);
  // With the default interval of 100, the second item starts at 100 and the third at 200. The
  // state becomes open when the last has started, not when it has arrived.
  for (int64_t t = 100; t <= 200; t += 100) {
    m_parent.UpdateFrame(100);
    selector.now = t;
    selector.OnFrame();
  }
  EXPECT_EQ(selector.GetState(), TestSelector::STATE_OPEN);
  EXPECT_EQ(m_parent.GetChildCount(), 3u);
  m_parent.UpdateFrame(299);  // the last slide started at 200
  EXPECT_TRUE(selector.IsTransiting());
  m_parent.UpdateFrame(1);
  EXPECT_FALSE(selector.IsTransiting());
  // The base 100 plus the sprite's own 40 gives 140 for the first item, and each further one lies
  // 40 lower.
  const double places[3] = {140, 180, 220};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(selector.GetItem(i)->GetPosition2D().x, 100.0) << i;
    EXPECT_EQ(selector.GetItem(i)->GetPosition2D().y, places[i]) << i;
    EXPECT_EQ(selector.GetItem(i)->GetTransparency(), 0) << i;
  }
  int32_t value = -5;
  // With no button checked the call returns false and leaves the caller's variable alone.
  EXPECT_FALSE(selector.GetSelection(&value));
  EXPECT_EQ(value, -5);
  // Checked in reverse, so that the result depends on the order of the items and not on that of
  // the clicks.
  selector.buttons[2]->checked = true;
  selector.buttons[1]->checked = true;
  ASSERT_TRUE(selector.GetSelection(&value));
  EXPECT_EQ(value, 11);  // the first checked button
  selector.Close();
  EXPECT_TRUE(selector.IsTransiting());
}

TEST_F(StdSelectorTest, AHistoryItemUsesTheHistoryFormAndNoIntervalStartsAllAtOnce) {
  // With two items the shift of -20 moves the list up by 40, which cancels the sprite's own 40:
  // the first item belongs at y 0.
  m_config.SetItemForm(u"item", u"seen", u"text", u"btn", {0, 0}, {0, -20}, {0, 40});
  // Slides last 300 and the interval is 0, so Open starts both items and the state is open without
  // any OnFrame.
  m_config.SetTiming(300, 0);
  m_config.SetMotionOffsets({-50, 0}, {0, 30});
  TestSelector selector(m_config);
  selector.AddItem(u"a", 0, false, nullptr);
  selector.AddItem(u"b", 1, true, nullptr);
  EXPECT_EQ(selector.forms, (std::vector<std::string>{"item", "seen"}));
  selector.Open();
  EXPECT_EQ(selector.GetState(), TestSelector::STATE_OPEN);
  // Starts 50 left of its place (0, 40 - 40), invisible.
  EXPECT_EQ(selector.GetItem(0)->GetPosition2D().x, -50.0);
  EXPECT_EQ(selector.GetItem(0)->GetPosition2D().y, 0.0);
  EXPECT_EQ(selector.GetItem(0)->GetTransparency(), 256);
  EXPECT_EQ(selector.GetItem(0)->GetPriority(), 7);
}

TEST(StdSelectorWithoutParent, OpensAndClosesWithoutShowing) {
  DGLStdMessageProcessor::StdSelectorConfig config;
  TestSelector selector(config);
  selector.AddItem(u"a", 0, false, nullptr);
  // With no parent there is nothing to slide in, so Open and Close reach their final states inside
  // the call.
  selector.Open();
  EXPECT_EQ(selector.GetState(), TestSelector::STATE_OPEN);
  EXPECT_FALSE(selector.GetItem(0)->IsVisible() && selector.GetItem(0)->GetParent());
  selector.Close();
  EXPECT_EQ(selector.GetState(), TestSelector::STATE_IDLE);
}

using Event = MirelGL::MGLVirtualInput::InputEvent;
// Takes the joystick first and the button second, the reverse of SetClickKey, UIToggleKey and
// GetJoyButtonPushed: Joy(2, 5) presses what they call (5, 2).
Event Joy(int64_t number, int64_t code) { return Event(MirelGL::MGLVirtualInput::deviceJoyStick, number, code); }

// The standard processor whose selectors make test items.
class SceneProcessor : public DGLStdMessageProcessor {
 public:
  // The selector belongs to the caller; last is a plain pointer, good until that selector is
  // released or another one is made. config is read here, so it must be filled in before a script
  // opens a menu.
  UISelector* CreateSelector() override {
    last = new TestSelector(config);
    return last;
  }
  DGLStdMessageProcessor::StdSelectorConfig config;
  TestSelector* last = nullptr;
};

// Core, graphics, sound, variables and message processors on a headless
// kernel, the dummy audio driver playing the voice.
class StdScene : public dravin_test::KernelTest {
 protected:
  void SetUp() override {
    // The audio locks and decoders have to exist before a processor can play a voice. TearDown
    // removes them last, in reverse order.
    MirelGL::MGLAudioPlayer::CreateMutexAll();
    MirelGL::MGLAudioDecoderManager::Initialize();
    KernelTest::SetUp();
    // Without the frame entries the log contains what the script's own tags write, and a test can
    // compare it whole.
    AddProcessor("p")->m_logFrames = false;
    m_kernel->AddProcessor(&m_core);
    m_kernel->AddProcessor(&m_graphics);
    m_graphics.SetRenderHost(nullptr, &m_host, 100);
    m_kernel->AddProcessor(&m_sound);
    m_kernel->AddProcessor(&m_variables);
    m_kernel->AddProcessor(&m_message);
    // One channel of 16-bit samples at 22050 a second is 44100 bytes a second, so the voice lasts
    // 20 seconds. It cannot end by itself within a test; if it stops, something stopped it.
    wave_test::WriteFile(m_dir.Path() + "/v1.qma", wave_test::Pcm(1, 22050, 16, 22050 * 2 * 20));
    m_kvm = new Kavren::KSVirtualMachine;
    m_kvm->Initialize(0);
    // The machine must be attached before EvaluateKavren can run the "{}" that makes the default
    // instance.
    m_kernel->AttachKavren(m_kvm);
    m_kernel->SetDefaultInstance(m_kernel->EvaluateKavren(u"{}", nullptr));
    ASSERT_TRUE(m_variables.AttachKavren(m_kvm));
    // Gives the variables processor an empty object for the game flags and another for the shared
    // ones. The processors must already be added and the machine attached when this is loaded.
    MSystem::SXMLDocument configuration;
    ASSERT_EQ(configuration.ParseText(u"<c><variables game_flags=\"{}\" shared_flags=\"{}\"/></c>", nullptr), 0);
    m_kernel->LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
    m_window.SetVisible(true);
    m_config.SetPart(DGLStdMessageProcessor::PART_WINDOW, &m_window);
    m_config.SetPart(DGLStdMessageProcessor::PART_MESSAGE, &m_text);
    m_message.SetDefaultMessageConfig(m_config);
    m_message.config.SetParent(&m_window, 1);
    m_message.config.SetItemForm(u"item", nullptr, u"text", u"btn", {0, 0}, {0, 0}, {0, 40});
    // Neither slide time nor interval: a menu is open as soon as it is made, so running kernel
    // frames is enough for the scene.
    m_message.config.SetTiming(0, 0);
    m_message.SetClickKey(0, &m_input, 1, 0);
    m_message.OnStart();
  }
  void TearDown() override {
    // Voices, kernel and windows are closed down while the virtual machine still exists, since
    // they may hold script values; the machine is deleted after that.
    m_message.StopAllVoices(0);
    m_kernel->Close();
    m_graphics.OnClear();
    m_sound.OnClear();
    m_message.ReleaseAllMessageWindows();
    m_kvm->Reset();
    delete m_kvm;
    KernelTest::TearDown();
    // Fades run in a procedure of their own that may outlive the kernel. The decoders and locks
    // may be taken down only after it has ended.
    EXPECT_TRUE(test_support::Eventually("the fade procedure to end",
                                         [] { return !MirelGL::MGLAudioPlayer::IsFadeProcedureRunning(); }));
    MirelGL::MGLAudioDecoderManager::Finalize();
    MirelGL::MGLAudioPlayer::DeleteMutexAll();
  }
  // One press and one release count as a single click, because the toggle counts presses.
  void Click() { m_input.OnInputDown(Joy(0, 1)), m_input.OnInputUp(Joy(0, 1)); }

  // As the first member it is set before SetUp opens any audio and restored after all the others
  // are destroyed.
  ScopedEnv m_audio{"SDL_AUDIODRIVER", "dummy"};
  TempDir m_dir;
  MGLSprite m_window;
  MirelGL::MGLSpriteMessage m_text;
  Config m_config;
  MirelGL::MGLVirtualInput m_input;
  MGLSprite m_host;
  DravinGL::DGLEpicCoreProcessor m_core;
  DravinGL::DGLGraphicsProcessor m_graphics;
  DravinGL::DGLSoundProcessor m_sound;
  DravinGL::DGLVariablesProcessor m_variables;
  SceneProcessor m_message;
  Kavren::KSVirtualMachine* m_kvm = nullptr;
};

TEST_F(StdScene, TwoMessagesAndAChoiceSurviveASaveMidSelector) {
  // The two labels follow each other without a jump between them. Choosing "a" would run both
  // nops, choosing "b" just the second, so the log tells which jump was taken.
  AddModule(u"scene", "<screen_init/><screen_select/><msg name=\"Ann\" text=\"Hello\" face=\"f1\" voices=\"" +
                          m_dir.Path() + "/v1\"/><msg text=\"Again\" face=\"f2\"/>"
            "<begin_selector/><add_menu_item text=\"a\" jump=\"la\"/><add_menu_item text=\"b\" jump=\"lb\"/>"
            "<end_selector/><label id=\"la\"/><nop id=\"a\"/><label id=\"lb\"/><nop id=\"b\"/>");
  m_kernel->CreateThread(u"scene", nullptr, DravinGL::ScriptValue(), u"t");
  // One frame runs the script up to the wait of the first message, so window, face and voice can
  // be checked right after it.
  m_kernel->ExecuteFrame();
  auto* window = static_cast<DGLStdMessageProcessor::StdMessage*>(m_message.GetWindow());
  ASSERT_NE(window, nullptr);
  EXPECT_NE(m_graphics.GetScreen(0), nullptr);
  EXPECT_EQ(dravin_test::Narrow(window->GetFaceName()), "f1");
  EXPECT_EQ(m_message.GetPlayingVoiceCount(), 1u);
  // Each message takes two clicks, each seen by the frame after it: the first brings out the rest
  // of the text, the second lets the script go on.
  for (int message = 0; message < 2; ++message) {
    Click();  // completes the text
    m_kernel->ExecuteFrame();
    EXPECT_FALSE(window->IsDisplayingMessage());
    Click();  // ends the wait
    m_kernel->ExecuteFrame();
  }
  // The second face replaced the first and fades out after its message.
  EXPECT_EQ(dravin_test::Narrow(window->GetOutgoingFaceName()), "f2");
  EXPECT_EQ(m_message.GetLogCount(), 2u);
  EXPECT_EQ(m_message.GetPlayingVoiceCount(), 0u);  // dismissed with its message
  // Emptied so that the loop below can stop at the first entry written after the choice.
  m_log.clear();
  m_kernel->ExecuteFrame();
  ASSERT_NE(m_message.last, nullptr);
  EXPECT_EQ(m_message.last->GetItemCount(), 2u);
  // Saved with the menu open, then restored over the running scene.
  MSystem::SXMLDocument state;
  state.SetTag(u"state");
  ASSERT_EQ(m_kernel->SaveState(&state), 0);
  ASSERT_EQ(m_kernel->LoadState(&state), 0);
  ASSERT_NE(m_message.last, nullptr);
  ASSERT_EQ(m_message.last->GetItemCount(), 2u);  // opened again by the restore
  // last has to be read again here: the restore made a new selector, and checking a button of the
  // earlier one would choose nothing.
  m_message.last->buttons[1]->checked = true;
  // Choice and jump may take several frames. The limit of four makes a menu that does not react
  // fail the test instead of hanging it.
  for (int frame = 0; frame < 4 && m_log.empty(); ++frame) m_kernel->ExecuteFrame();
  // Exactly one entry: the restored thread kept its name "t" and jumped past the nop of "la".
  EXPECT_EQ(m_log, (std::vector<std::string>{"p:t:b"}));
  EXPECT_TRUE(m_message.IsMessageRead(u"scene", 0));
}

TEST(MessageToggles, KeyTogglesCountPressesAndKeepAHeldButton) {
  MirelGL::MGLVirtualInput input;
  DGLStdMessageProcessor processor;
  processor.SetClickKey(0, &input, 5, 2);
  // Button 36 here and joystick 10 on the next line lie outside what the input keeps, and the
  // checks below expect such keys to do nothing.
  processor.SetModeKey(DGLMessageProcessor::MODE_SKIP, &input, 36, 0);
  processor.SetModeKey(DGLMessageProcessor::MODE_AUTO, &input, 0, 10);
  EXPECT_FALSE(processor.IsClickOn(0));
  EXPECT_FALSE(processor.IsClickOn(7));  // beyond the table
  // Presses without a release between them are counted one by one, which gives the 3 below.
  for (int i = 0; i < 3; ++i) input.OnInputDown(Joy(2, 5));
  EXPECT_EQ(input.GetJoyButtonPushed(5, 2), 3u);
  EXPECT_TRUE(processor.IsClickOn(0));
  processor.ResetClick(0);
  EXPECT_FALSE(processor.IsClickOn(0));
  // The reset reaches the count in the input itself, so whoever else reads this button sees 0 as
  // well.
  EXPECT_EQ(input.GetJoyButtonPushed(5, 2), 0u);
  input.OnInputDown(Joy(2, 5));
  // Enabling a mode must not swallow a press already waiting for the click toggle.
  processor.EnableMode(DGLMessageProcessor::MODE_SKIP, true);
  EXPECT_TRUE(processor.IsClickOn(0));
  // Out of range: never on, SetOn ignored.
  EXPECT_FALSE(processor.IsModeOn(DGLMessageProcessor::MODE_SKIP));
  EXPECT_FALSE(processor.IsModeOn(DGLMessageProcessor::MODE_AUTO));
  processor.SetMode(DGLMessageProcessor::MODE_AUTO, true);
  EXPECT_FALSE(processor.IsModeOn(DGLMessageProcessor::MODE_AUTO));
  // A disabled key is never on.
  DGLStdMessageProcessor::UIToggleKey key(&input, 5, 2);
  EXPECT_TRUE(key.IsOn());
  key.Enable(false);
  EXPECT_FALSE(key.IsOn());
}

TEST(MessageToggles, FormButtonTogglesCheckOnlyCheckButtons) {
  MirelGL::MGLBasicForm::Button check, push;
  // Makes check a check button; push stays an ordinary one, and the toggle has to deal with both.
  check.SetCheckMode(true);
  DGLStdMessageProcessor processor;
  auto* toggle = new DGLStdMessageProcessor::UIToggleFormButton(&check);
  toggle->AddButton(&push);
  toggle->SetDisabledTransparency(100);
  processor.SetModeToggle(DGLMessageProcessor::MODE_AUTO, toggle);
  processor.SetMode(DGLMessageProcessor::MODE_AUTO, true);
  EXPECT_TRUE(check.IsChecked());
  EXPECT_FALSE(push.IsChecked());  // a push button ignores it
  EXPECT_TRUE(processor.IsModeOn(DGLMessageProcessor::MODE_AUTO));
  processor.EnableMode(DGLMessageProcessor::MODE_AUTO, false);
  // Dimming reaches every button of the toggle, including the push button that ignored the check.
  EXPECT_EQ(push.GetTransparency(), 100u);
  processor.EnableMode(DGLMessageProcessor::MODE_AUTO, true);
  EXPECT_EQ(check.GetTransparency(), 0u);
  processor.SetMode(DGLMessageProcessor::MODE_AUTO, false);
  EXPECT_FALSE(processor.IsModeOn(DGLMessageProcessor::MODE_AUTO));
}

TEST(MessageToggles, SpriteTogglesFollowTheirButtonsAndForgetDeadOnes) {
  // On the heap so that it can be deleted before the toggle that refers to it.
  auto* first = new MGLSprite;
  MGLSprite second;
  DGLStdMessageProcessor::UIToggleSprite toggle(first);
  toggle.AddSprite(&second);
  toggle.SetDisabledTransparency(128);
  toggle.Enable(false);
  // The setting is applied to added sprites too, not just to the one given to the constructor.
  EXPECT_EQ(second.GetTransparency(), 128);
  toggle.Enable(true);
  EXPECT_EQ(second.GetTransparency(), 0);
  delete first;
  toggle.SetOn(true);  // the dead sprite is skipped
  // Compared with the surviving sprite rather than a fixed value, because the toggle now has just
  // this one to ask.
  EXPECT_EQ(toggle.IsOn(), second.IsButtonChecked());
}

}  // namespace
