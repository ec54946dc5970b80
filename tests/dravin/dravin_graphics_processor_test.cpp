// The graphics processor and its tags run by a kernel on Kavren: screens,
// styles from the configuration, layers made, replaced, moved and waited
// for, saved state and hostile screen indexes.
#include "common/dravin/dravin_graphics_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/dravin/dgl_epic_core_processor.h"
#include "common/dravin/dgl_code.h"
#include "common/dravin/dgl_kernel.h"
#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/mgl_object_read_gate.h"
#include "common/mirelglx/sprite/mgl_sprite_action.h"
#include "common/mirelglx/sprite/mgl_sprite_simple_filters.h"
#include "dravin/dravin_kernel_support.h"
#include "kavren/ks_virtual_machine.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelglx/sprite/mgl_sprite_movie.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/memory_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_text_encoding.h"
#include "tests/mirelgl/mzi_test_movie.h"

namespace dravin_graphics_processor_test {

using DravinGL::DGLGraphicsLayer;
using DravinGL::DGLGraphicsProcessor;
using DravinGL::ScriptValue;
using MirelGL::MGLSprite;

// Fixture for the tag tests. A kernel runs scripts over two processors: m_test, whose log shows
// which tags were reached, and m_graphics, whose screens become children of m_host. A test calls
// Start with a script, then Run or ExecuteFrame to advance the threads, and m_host.UpdateFrame to
// advance the moves. The two clocks are separate, so a kernel frame alone does not move a layer
// along its path.
class GraphicsTags : public dravin_test::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    m_test = AddProcessor("p");
    // Tests compare m_log as a whole, either with an exact list or with empty, so it must hold
    // nothing but the entries that the tags cause.
    m_test->m_logFrames = false;
    m_kernel->AddProcessor(&m_graphics);
    // 100 is the base added to the priorities of screens and layers. Expected values in the tests
    // contain it: a screen of priority 5 reports 105. Changing it here breaks those numbers.
    m_graphics.SetRenderHost(nullptr, &m_host, 100);
    m_kvm = new Kavren::KSVirtualMachine;
    m_kvm->Initialize(0);
    m_kernel->AttachKavren(m_kvm);
    // The default instance is an empty script object, which gives expressions such as "this.e = 5"
    // somewhere to store their result.
    m_kernel->SetDefaultInstance(m_kernel->EvaluateKavren(u"{}", nullptr));
  }
  void TearDown() override {
    // The kernel closes first, while the processor and the virtual machine it was given still
    // exist. The screens go next, and the machine is deleted before the base class tears down the
    // rest.
    m_kernel->Close();
    m_graphics.OnClear();
    m_kvm->Reset();
    delete m_kvm;
    KernelTest::TearDown();
  }
  // Can be called again in the same test once the earlier script has ended; the module name is
  // reused. The thread name "t" shows up in the log, so a nop tag with id "e" is logged as
  // "p:t:e".
  void Start(const std::string& code) {
    AddModule(u"main", code);
    m_kernel->CreateThread(u"main", nullptr, ScriptValue(), u"t");
  }
  // Frames until the threads end (at most limit).
  int Run(int limit = 5) {
    // ExecuteFrame returns 2 once no thread is left to run and 0 while one still waits. A result
    // of 1 from Run therefore means that the whole script passed within a single frame, without
    // any wait holding it.
    for (int frame = 1; frame <= limit; ++frame)
      if (m_kernel->ExecuteFrame() == 2) return frame;
    // Differs from every frame number, so a script that is still waiting cannot be mistaken for
    // one that ended in the last permitted frame.
    return -1;
  }
  // Flattens the saved state into one string, such as "current=1;0:...;1:...;3:...", so that two
  // saves can be compared with a single equality check, byte for byte.
  std::string SavedGraphics() {
    MSystem::SXMLDocument element;
    element.SetTag(u"graphics");
    EXPECT_EQ(m_graphics.SaveState(&element, m_kernel), 0);
    // The fallback -9 marks a missing attribute and stays distinct from -1, which a save could
    // plausibly hold for no current screen.
    std::string out = "current=" + std::to_string(element.GetAttrInteger(u"current_screen", -9));
    for (uint32_t i = 0; i < element.GetChildCount(); ++i) {
      MSystem::SXMLDocument* c = element.GetChildAt(i);
      out += ";" + std::to_string(c->GetAttrInteger(u"index", -1)) + ":" +
             dravin_test::Narrow(c->GetAttrString(u"base64", u""));
    }
    return out;
  }

  MGLSprite m_host;
  DGLGraphicsProcessor m_graphics;
  DravinGL::DGLEpicCoreProcessor m_core;
  dravin_test::TestProcessor* m_test = nullptr;
  Kavren::KSVirtualMachine* m_kvm = nullptr;
};

TEST_F(GraphicsTags, TheProcessorIsGraphicsWithItsTwentyTags) {
  EXPECT_EQ(std::u16string(m_graphics.GetName()), u"graphics");
  EXPECT_EQ(m_graphics.GetTagCount(), 20u);
  for (const char16_t* tag :
       {u"screen_init", u"screen_clone", u"screen_delete", u"screen_swap", u"screen_select", u"layer_create",
        u"layer_image", u"layer_delete", u"layer_exist", u"layer_parameter", u"layer_pre_move", u"layer_add_move",
        u"layer_start_move", u"layer_wait_move", u"layer_flush_move", u"layer_add_filter", u"layer_clear_filter",
        u"layer_operate", u"layer_freeze", u"layer_defrost"})
    EXPECT_NE(m_graphics.FindTagHandler(tag), nullptr) << dravin_test::Narrow(MSystem::SString(tag));
  // Creation by name goes through the runtime class registry, so this also shows that the class is
  // registered under its full name.
  std::unique_ptr<ZSLObject> made(MirelGL::MGLObject::CreateObjectByName(u"DravinGL::DGLGraphicsProcessor"));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(&DGLGraphicsProcessor::m_RuntimeClass));
  EXPECT_EQ(m_graphics.GetDefaultStyle().type, DGLGraphicsLayer::typeFrameBufferRam);
}

TEST_F(GraphicsTags, ScreensInitOnlyIntoEmptySlotsCloneSwapSelectAndDelete) {
  Start("<screen_init screen=\"0\" priority=\"5\" layer_type=\"fb_cpu\"/>"
        "<screen_init screen=\"0\" priority=\"9\" visible=\"0\"/>"
        "<screen_init screen=\"2\" visible=\"0\"/>"
        "<screen_clone screen=\"3\" src_screen=\"2\" priority=\"1\"/>"
        "<screen_clone screen=\"4\" src_screen=\"7\"/>"
        "<screen_select screen=\"3\"/>");
  // Each tag here finishes at once, including those that are refused: the second init of slot 0
  // and the clone from the empty slot 7.
  EXPECT_EQ(Run(), 1);
  DGLGraphicsLayer* s0 = m_graphics.GetScreen(0);
  ASSERT_NE(s0, nullptr);
  // 100 + 5. Had the second init replaced the screen, the priority would be 109 and the screen
  // would be hidden.
  EXPECT_EQ(s0->GetPriority(), 105);
  EXPECT_TRUE(s0->IsVisible());
  EXPECT_EQ(s0->GetLayerStyle().type, DGLGraphicsLayer::typeFrameBufferCpu);
  EXPECT_TRUE(s0->IsBuffered());
  EXPECT_EQ(m_graphics.GetScreen(1), nullptr);  // a slot between stays empty
  ASSERT_NE(m_graphics.GetScreen(3), nullptr);
  // The clone takes its priority from its own tag, 100 + 1, while its hidden state comes from
  // screen 2.
  EXPECT_EQ(m_graphics.GetScreen(3)->GetPriority(), 101);
  EXPECT_FALSE(m_graphics.GetScreen(3)->IsVisible());
  EXPECT_EQ(m_graphics.GetScreen(4), nullptr);
  EXPECT_EQ(m_graphics.GetCurrentScreen(), m_graphics.GetScreen(3));
  // Screens 0, 2 and 3. Hidden screens hang under the host too, so visibility does not change this
  // count.
  EXPECT_EQ(m_host.GetChildCount(), 3u);
  // Swapping with the default source 1 moves screen 0 to slot 1; the host
  // shows the same screens.
  Start("<screen_swap screen=\"0\"/><screen_delete screen=\"3\"/>");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(m_graphics.GetScreen(0), nullptr);
  // The swap moves the same object to another slot; pointers to a screen stay valid across it.
  EXPECT_EQ(m_graphics.GetScreen(1), s0);
  // Screen 3 was the selected one. Deleting it clears the selection instead of falling back to
  // another screen.
  EXPECT_EQ(m_graphics.GetCurrentScreen(), nullptr);
  EXPECT_EQ(m_host.GetChildCount(), 2u);
}

// The slots run from 0 to 255, so 256 is the first index past the end. The processor must refuse
// such an index before it makes room for it.
TEST_F(GraphicsTags, ScreenIndexesOutsideTheSlotsDoNothingAndTraceOnce) {
  for (const char* index : {"1000", "-1", "256"}) {
    m_listener.m_texts.clear();
    for (const char* tag : {"screen_init", "screen_delete", "screen_select", "screen_swap"}) {
      // Cleared for each tag, so the count of one below belongs to a single tag.
      m_listener.m_texts.clear();
      Start(std::string("<") + tag + " screen=\"" + index + "\"/>");
      EXPECT_EQ(Run(), 1);
      EXPECT_EQ(m_listener.m_texts.size(), 1u) << tag << " " << index;
      // The slot table must not grow for a refused index, otherwise a script could make it
      // allocate by naming a large number.
      EXPECT_EQ(m_graphics.GetScreenSlotCount(), 0u) << tag << " " << index;
    }
  }
  // Saved state: such a screen is skipped with one trace.
  MSystem::SXMLDocument element;
  element.SetTag(u"graphics");
  auto* child = element.CreateElement();
  child->SetTag(u"screen");
  child->SetAttrInteger(u"index", 1000000);
  child->SetAttrString(u"base64", u"AAAA");
  element.AddChild(child);
  m_listener.m_texts.clear();
  // A bad index is no error for the load as a whole: it still returns 0 and goes on past that
  // child.
  EXPECT_EQ(m_graphics.LoadState(&element, m_kernel), 0);
  EXPECT_EQ(m_graphics.GetScreenSlotCount(), 0u);
  EXPECT_EQ(m_listener.m_texts.size(), 1u);
}

// Two keys of 500 ms each take the layer from 0 to 100 and on to 200. The first has no slopes and
// runs evenly. The second starts and ends with slope 0, and such a symmetric curve passes through
// the middle at half time, so 150 is expected there too.
TEST_F(GraphicsTags, TheMoveTagsEaseTheLayerAndTheWaitEndsAfterTheMove) {
  Start("<screen_init/><screen_select/>"
        "<layer_create class=\"layer\" id=\"a\" layer_type=\"layer\"/>"
        "<layer_pre_move layer=\"a\"/>"
        "<layer_add_move layer=\"a\" x=\"100\" time=\"500\"/>"
        "<layer_add_move layer=\"a\" x=\"200\" time=\"500\" v0=\"0\" v1=\"0\"/>"
        "<layer_start_move layer=\"a\"/>"
        "<layer_wait_move layer=\"a\"/><nop id=\"done\"/>");
  // 0 means that the thread is still held, here by layer_wait_move. The tags before it have
  // already run, so the layer exists.
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  MGLSprite* a = m_graphics.FindLayer(u"a");
  ASSERT_NE(a, nullptr);
  const struct {
    uint32_t elapsed;
    double x;
    bool done;
  } steps[] = {{250, 50, false}, {250, 100, false}, {250, 150, false}, {250, 200, true}};
  EXPECT_EQ(a->GetPosition2D().x, 0);
  for (const auto& s : steps) {
    // The host's frame moves the layer first; the kernel frame after it lets the waiting thread
    // notice that the move has ended. In the other order the last step would still find the log
    // empty.
    m_host.UpdateFrame(s.elapsed);
    EXPECT_NEAR(a->GetPosition2D().x, s.x, 1e-4);
    m_kernel->ExecuteFrame();
    // The nop after the wait is the one entry that can appear, so a filled log means that the wait
    // is over. That must happen at 200 and not at an earlier step.
    EXPECT_EQ(!m_log.empty(), s.done) << s.x;
  }
}

TEST_F(GraphicsTags, AWaitForAMoveEndsEarlyOnlyWhenEffectSkipsArePermitted) {
  m_kernel->AddProcessor(&m_core);  // for prohibit_skip
  // The test processor now reports a skip of the effect kind, which a wait for a move accepts as a
  // reason to end.
  m_test->m_skippingKind = DravinGL::DGL_SKIP_EFFECT;
  const char* move =
      "<screen_init/><screen_select/><layer_create class=\"layer\" id=\"a\"/>"
      "<layer_pre_move layer=\"a\"/><layer_add_move layer=\"a\" x=\"100\" time=\"500\"/>"
      "<layer_start_move layer=\"a\"/>";
  Start(std::string(move) + "<layer_wait_move layer=\"a\"/>");
  EXPECT_EQ(Run(), 1);
  // The host was not updated, so the move had no time to run. The layer stands at 100 because the
  // skipped wait puts it at the end of its move.
  EXPECT_EQ(m_graphics.FindLayer(u"a")->GetPosition2D().x, 100);
  EXPECT_EQ(m_log, (std::vector<std::string>{"skipped:2"}));
  m_log.clear();
  // The same layer is made again, replacing the one that already stands at 100, so a new move
  // starts. This time effect skips are prohibited before the wait begins.
  Start(std::string(move) + "<prohibit_skip flags=\"effect\"/><layer_wait_move layer=\"a\"/>");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);  // still waiting
  EXPECT_TRUE(m_log.empty());
}

// The results start at 5, which is neither answer, so a test for -1 (exists) or 0 (does not)
// passes just when layer_exist has stored something. The layer_exist without a result must be
// harmless.
TEST_F(GraphicsTags, LayersAreReplacedByIDDeletedButNeverScreensAndTheirExistenceStored) {
  Start("<screen_init/><screen_select/>"
        "<layer_create class=\"layer\" id=\"a\" x=\"10\" priority=\"3\"/>"
        "<layer_create class=\"layer\" id=\"b\"/>"
        "<layer_create class=\"layer\" id=\"a\" x=\"20\"/>"
        "<eval src=\"this.e = 5; this.m = 5\"/>"
        "<layer_exist layer=\"a\" result=\"this.e\"/><layer_exist layer=\"zz\" result=\"this.m\"/>"
        "<if cond=\"this.e == -1\"><nop id=\"e\"/></if><if cond=\"this.m == 0\"><nop id=\"m\"/></if>"
        "<layer_exist layer=\"a\"/>"
        "<layer_delete/><layer_delete layer=\"b\"/>");
  // This script uses eval and if besides the graphics tags. The processor is added after Start but
  // before the first frame, which is when the tags run.
  m_kernel->AddProcessor(&m_core);
  EXPECT_EQ(Run(), 1);
  DGLGraphicsLayer* screen = m_graphics.GetCurrentScreen();
  ASSERT_NE(screen, nullptr);
  // One child is left: the second "a" took the place of the first, and "b" was deleted. The
  // layer_delete without a layer would address the screen itself and has to leave it alone.
  ASSERT_EQ(screen->GetChildCount(), 1u);
  EXPECT_EQ(screen->GetChildAt(0)->GetID().GetString(), std::u16string(u"a"));
  EXPECT_EQ(screen->GetChildAt(0)->GetPosition2D().x, 20);
  EXPECT_EQ(m_log, (std::vector<std::string>{"p:t:e", "p:t:m"}));
}

// The count goes 0 (the defrost has nothing to undo), 1, 2, 1. Without the floor at zero it would
// go -1, 0, 1, 0 and the layer would end up unfrozen.
TEST_F(GraphicsTags, FreezeAndDefrostCountButNeverBelowZero) {
  Start("<screen_init/><screen_select/><layer_create class=\"layer\" id=\"a\"/>"
        "<layer_defrost layer=\"a\"/><layer_freeze layer=\"a\"/><layer_freeze layer=\"a\"/>"
        "<layer_defrost layer=\"a\"/>");
  EXPECT_EQ(Run(), 1);
  MGLSprite* a = m_graphics.FindLayer(u"a");
  ASSERT_NE(a, nullptr);
  // The call freezes the layer once more and returns the count from before, so it serves here as a
  // way to read it.
  EXPECT_EQ(a->FreezeFrameUpdate(), 1);  // still frozen once
}

// Style "t" takes offset_x from "s" through ref and adds its own offset_y. Style "u" refers to a
// style defined further down and must still be usable. The first screen uses "t".
TEST_F(GraphicsTags, ParameterAttributesAreRelativeToTheStyleOffsetAndClampNegatives) {
  MSystem::SXMLDocument configuration;
  const char16_t* xml =
      u"<c><graphics><styles layer_width=\"640\"><style id=\"s\" offset_x=\"100\" priority=\"7\"/>"
      u"<style id=\"t\" ref=\"s\" offset_y=\"50\"/><style id=\"u\" ref=\"later\"/><style id=\"later\"/></styles>"
      u"<init_screen screen=\"2\" style=\"t\"/></graphics></c>";
  ASSERT_EQ(configuration.ParseText(xml, nullptr), 0);
  m_graphics.LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
  ASSERT_NE(m_graphics.FindStyle(u"t"), nullptr);
  EXPECT_EQ(m_graphics.FindStyle(u"t")->xOffset, 100);
  EXPECT_EQ(m_graphics.FindStyle(u"t")->yOffset, 50);
  EXPECT_EQ(m_graphics.FindStyle(u"u")->xOffset, 0);
  EXPECT_EQ(m_graphics.FindStyle(u"")->width, 640);
  // LoadConfiguration just reads the settings; the screen named by init_screen is made here, so
  // the styles must be loaded before this call.
  m_graphics.OnStart();
  ASSERT_NE(m_graphics.GetScreen(2), nullptr);
  EXPECT_EQ(m_graphics.GetScreen(2)->GetLayerStyle().yOffset, 50);
  Start("<screen_select screen=\"2\"/><layer_create class=\"layer\" id=\"a\" style=\"s\" x=\"10\" tr=\"-5\" "
        "priority=\"1\"/><layer_create class=\"layer\" id=\"b\" style=\"s\"/>");
  EXPECT_EQ(Run(), 1);
  MGLSprite* a = m_graphics.FindLayer(u"a");
  ASSERT_NE(a, nullptr);
  // The tag's x is counted from the style's offset: 100 + 10.
  EXPECT_EQ(a->GetPosition2D().x, 110);
  // The tag asks for -5, which is raised to 0, the least transparency there is.
  EXPECT_EQ(a->GetTransparency(), 0);
  // Base priority, style priority and the tag's own number add up to 108.
  EXPECT_EQ(a->GetPriority(), 100 + 7 + 1);
  EXPECT_EQ(m_graphics.FindLayer(u"b")->GetPosition2D().x, 100);  // the style's offset alone
}

// The script covers three kinds of screen, an empty slot at 2, filters on a layer and on the
// screen itself, and a move that is still running, so each of these has to survive the round trip.
TEST_F(GraphicsTags, SavedScreensLoadBackAndSaveAgainByteForByte) {
  Start("<screen_init screen=\"0\" layer_type=\"fb_cpu\"/><screen_init screen=\"1\" layer_type=\"layer\"/>"
        "<screen_init screen=\"3\" layer_type=\"layer_set\"/><screen_select screen=\"1\"/>"
        "<layer_create class=\"layer\" id=\"a\" x=\"5\"/><layer_add_filter layer=\"a\" filter=\"transparency\"/>"
        "<layer_add_filter filter=\"tone_curve\"/><layer_add_filter filter=\"shading_off\" over_color=\"ff0000\"/>"
        "<layer_pre_move layer=\"a\"/><layer_add_move layer=\"a\" x=\"100\" time=\"500\"/>"
        "<layer_start_move layer=\"a\"/>");
  EXPECT_EQ(Run(), 1);
  // 100 of the 500 ms have passed, so the saved move is partly done and its progress has to be
  // kept as well.
  m_host.UpdateFrame(100);
  const std::string saved = SavedGraphics();
  MSystem::SXMLDocument element;
  element.SetTag(u"graphics");
  m_graphics.SaveState(&element, m_kernel);
  const uint32_t before = dravin_test::UsedBlocks();
  // The first round replaces screens made by tags, the second replaces screens that came from a
  // load.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(m_graphics.LoadState(&element, m_kernel), 0);
    // LoadState takes the old screens off the host and leaves the new ones unattached; ResetState
    // attaches them. Calling just the first would leave the host with nothing to show.
    EXPECT_EQ(m_host.GetChildCount(), 0u);
    ASSERT_EQ(m_graphics.ResetState(m_kernel), 0);
    EXPECT_EQ(m_host.GetChildCount(), 3u);
    EXPECT_EQ(SavedGraphics(), saved);
    // The save stores the current screen as an index, so after loading it must lead to the new
    // screen object in slot 1.
    EXPECT_EQ(m_graphics.GetCurrentScreen(), m_graphics.GetScreen(1));
    MGLSprite* a = m_graphics.FindLayer(u"a");
    ASSERT_NE(a, nullptr);
    // The other two filters named no layer and went to the current screen, so "a" has one.
    EXPECT_EQ(a->GetFilterCount(), 1u);
    EXPECT_EQ(a->GetActionCount(), 1u);
  }
  // A current screen past 32 bits names no screen (it once wrapped to 1).
  element.SetAttrInteger(u"current_screen", 0x100000001LL);
  ASSERT_EQ(m_graphics.LoadState(&element, m_kernel), 0);
  // Slot 1 is filled, so the missing current screen below comes from the refused number and not
  // from an empty slot.
  EXPECT_NE(m_graphics.GetScreen(1), nullptr);
  EXPECT_EQ(m_graphics.GetCurrentScreen(), nullptr);
  m_graphics.OnClear();
  EXPECT_EQ(m_host.GetChildCount(), 0u);
  // The earlier count was taken while the first screens were alive. With everything cleared the
  // heap must not hold more blocks than it did then.
  EXPECT_LE(dravin_test::UsedBlocks(), before);
}

// The unknown filter name and the tag without a filter add nothing. The second move starts beside
// the looping one instead of replacing it, so the flush has one move of each kind to choose
// between.
TEST_F(GraphicsTags, FiltersAreAddedAndClearedAndFlushesEndOnceMovesOnly) {
  Start("<screen_init/><screen_select/><layer_create class=\"layer\" id=\"a\"/>"
        "<layer_add_filter layer=\"a\" filter=\"alpha_mask\" alpha_coef=\"128\"/>"
        "<layer_add_filter layer=\"a\" filter=\"nothing_known\"/><layer_add_filter layer=\"a\"/>"
        "<layer_pre_move layer=\"a\"/><layer_add_move layer=\"a\" rz=\"90\" time=\"400\"/>"
        "<layer_start_move layer=\"a\" loop=\"loop\"/>"
        "<layer_pre_move layer=\"a\"/><layer_add_move layer=\"a\" x=\"40\" time=\"400\"/>"
        "<layer_start_move layer=\"a\"/><layer_flush_move layer=\"a\"/>");
  EXPECT_EQ(Run(), 1);
  MGLSprite* a = m_graphics.FindLayer(u"a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->GetFilterCount(), 1u);
  // The checked cast goes through the common base and gives null for another class, so the
  // assertion also proves which filter was made.
  auto* mask = zsl_cast<MirelGL::MGLSpriteFilterBlendAlpha>(static_cast<ZSLObject*>(a->GetFilterAt(0)));
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->GetAlphaParameter(), 128);
  EXPECT_EQ(a->GetPosition2D().x, 40);  // the once move ended
  EXPECT_EQ(a->GetActionCount(), 1u);   // the loop runs on
  // With all_move set the flush ends the loop as well. The script does not make "a" again, so the
  // pointer from above still holds.
  Start("<layer_clear_filter layer=\"a\"/><layer_flush_move layer=\"a\" all_move=\"1\"/>");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(a->GetFilterCount(), 0u);
  EXPECT_EQ(a->GetActionCount(), 0u);
}

// A saved screen names the classes of its objects, so the list of permitted names decides what a
// load can create. "MirelGL::MGLSprit" is one letter short and shows that the whole name is
// compared, not a prefix.
TEST(GraphicsSavedClasses, OnlyTheAllowedClassesAreMadeFromSavedScreens) {
  for (const char16_t* name : {u"DravinGL::DGLGraphicsLayer", u"MirelGL::MGLSprite", u"MirelGL::MGLSpriteAction",
                               u"MirelGL::MGLSpriteFilterTone", u"DravinGL::DGLGraphicsLayer::LayerMoveAction"})
    EXPECT_TRUE(DravinGL::IsSavedScreenClass(name));
  for (const char16_t* name : {u"DravinGL::DGLKernel", u"DravinGL::DGLGraphicsProcessor", u"MirelGL::MGLSprit",
                               u"", u"MirelGL::MGLWindowSprite"})
    EXPECT_FALSE(DravinGL::IsSavedScreenClass(name));
  EXPECT_FALSE(DravinGL::IsSavedScreenClass(nullptr));
  // The gate: a record of a refused class is passed over and the rest of
  // the stream still reads.
  MirelGL::MGLSpriteAction action;
  DGLGraphicsLayer layer;
  test_support::MemoryFile file;
  // The order matters: the layer, which the gate will refuse, comes before the action, so reading
  // the action depends on skipping exactly one record.
  ASSERT_EQ(MirelGL::MGLObject::WriteObject(&layer, &file), 0);
  ASSERT_EQ(MirelGL::MGLObject::WriteObject(&action, &file), 0);
  std::vector<uint8_t> bytes = file.Contents();
  {
    test_support::MemoryFile in(bytes);
    // The gate works for as long as this object lives, and the inner block limits it. The same
    // bytes are read again after the block, without a gate.
    MirelGL::MGLObjectReadGate gate(
        [](const char16_t* n) { return std::u16string(n) != u"DravinGL::DGLGraphicsLayer"; });
    // A refused record gives null and still moves the stream to the start of the next record.
    EXPECT_EQ(MirelGL::MGLObject::ReadObject(&in), nullptr);
    std::unique_ptr<MirelGL::MGLObject> next(MirelGL::MGLObject::ReadObject(&in));
    EXPECT_NE(next, nullptr);
  }
  test_support::MemoryFile in(bytes);
  std::unique_ptr<MirelGL::MGLObject> ungated(MirelGL::MGLObject::ReadObject(&in));
  EXPECT_NE(ungated, nullptr);
}

}  // namespace

namespace dravin_graphics_processor_test {

// A "movie" layer over a short MZI movie written for the test, played by
// the engine's media player on the dummy audio driver.
class GraphicsMovieTags : public GraphicsTags {
 protected:
  // The mutexes of the audio player must exist before a movie layer can be made, so they come
  // before the base class sets up the processor. TearDown takes the same steps in reverse.
  void SetUp() override {
    MirelGL::MGLAudioPlayer::CreateMutexAll();
    GraphicsTags::SetUp();
    mzi_test::MovieSpec movie;
    movie.width = 16;
    movie.height = 8;
    movie.frames = 3;
    movie.durationMs = 120;
    const codec_test::Bytes bytes = mzi_test::WriteMovie(movie);
    ASSERT_FALSE(bytes.empty());
    // Written without its extension: the tag adds ".mzi".
    std::ofstream(m_dir.Path() + "/clip.mzi", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The base class goes first, which removes the movie layers. The fade procedure may run on for a
  // moment after that, so the mutexes are deleted once it has ended, not before.
  void TearDown() override {
    GraphicsTags::TearDown();
    EXPECT_TRUE(test_support::Eventually("the fade procedure to end",
                                         [] { return !MirelGL::MGLAudioPlayer::IsFadeProcedureRunning(); }));
    MirelGL::MGLAudioPlayer::DeleteMutexAll();
  }
  std::string Create() {
    return "<screen_init/><screen_select/><layer_create class=\"movie\" id=\"m\" file=\"" + m_dir.Path() +
           "/clip\"/><layer_operate layer=\"m\" operate=\"movie_play\"/>";
  }

  // Set when the fixture is constructed, so the driver choice is in place before SetUp touches the
  // audio player. It is undone after TearDown.
  ScopedEnv m_audio{"SDL_AUDIODRIVER", "dummy"};
  TempDir m_dir;
};

TEST_F(GraphicsMovieTags, AMovieLayerPlaysAndItsWaitEndsWithTheMovie) {
  Start(Create() + "<layer_operate layer=\"m\" operate=\"movie_wait\"/><nop id=\"end\"/>");
  // The movie has just started, so the script is held at movie_wait.
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  auto* movie = zsl_cast<MirelGL::MGLSpriteMovie>(static_cast<ZSLObject*>(m_graphics.FindLayer(u"m")));
  ASSERT_NE(movie, nullptr);
  // No trace means that the file was found, hence that the extension was added to the path.
  EXPECT_TRUE(m_listener.m_texts.empty());
  // The movie plays in real time, not by host frames. The condition itself runs a kernel frame on
  // each try, since the waiting thread would not advance otherwise.
  EXPECT_TRUE(test_support::Eventually("the wait to end", [&] {
    m_kernel->ExecuteFrame();
    return !m_log.empty();
  }));
  EXPECT_FALSE(movie->IsMoviePlaying());
}

// Waits for movies end on skips of the event kind, logged as 3, while waits for moves end on the
// effect kind, logged as 2.
TEST_F(GraphicsMovieTags, AMovieWaitEndsAtOnceOnAnEventSkipAndMissingFilesAreTraced) {
  m_test->m_skippingKind = DravinGL::DGL_SKIP_EVENT;
  Start(Create() + "<layer_operate layer=\"m\" operate=\"movie_wait\"/>"
                   "<layer_create class=\"movie\" id=\"n\" file=\"/no/such/clip\"/>"
                   "<layer_create class=\"image\" id=\"i\" file=\"/no/such/pic.png\"/>");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(m_log, (std::vector<std::string>{"skipped:3"}));
  // One trace for each missing file, in script order. The movie's path carries the added ".mzi";
  // the image's path is followed directly by the closing quote, so nothing was added to it.
  ASSERT_EQ(m_listener.m_texts.size(), 2u);
  EXPECT_NE(m_listener.m_texts[0].find("/no/such/clip.mzi"), std::string::npos);
  EXPECT_NE(m_listener.m_texts[1].find("/no/such/pic.png\""), std::string::npos);
  // Both layers are made all the same.
  EXPECT_NE(m_graphics.FindLayer(u"n"), nullptr);
  EXPECT_NE(m_graphics.FindLayer(u"i"), nullptr);
}

}  // namespace

namespace dravin_graphics_processor_test {

// Hostile saved screens: every cut of a real screen's bytes and a run of
// bytes forced to 0xFF load as far as they read, leave the processor
// usable and give every heap block back.
TEST_F(GraphicsTags, CutAndCorruptSavedScreensLoadWithoutFaultsOrLeaks) {
  // The screen has a layer with a filter, a nested layer and a running move, so the damage below
  // can hit the records of children, filters and actions alike.
  Start("<screen_init screen=\"0\" layer_type=\"layer\"/><screen_select screen=\"0\"/>"
        "<layer_create class=\"layer\" id=\"a\" x=\"5\"/><layer_add_filter layer=\"a\" filter=\"tone_curve\"/>"
        "<layer_create class=\"layer\" id=\"b\" layer=\"a\"/>"
        "<layer_pre_move layer=\"a\"/><layer_add_move layer=\"a\" x=\"100\" time=\"500\"/>"
        "<layer_start_move layer=\"a\"/>");
  EXPECT_EQ(Run(), 1);
  MSystem::SXMLDocument element;
  element.SetTag(u"graphics");
  ASSERT_EQ(m_graphics.SaveState(&element, m_kernel), 0);
  ASSERT_EQ(element.GetChildCount(), 1u);
  MSystem::SArray<unsigned char> bytes;
  // Decoded first, so that the cuts and forged bytes fall on the saved records and not on the
  // characters of the base64 text.
  MSystem::DecodeBase64(bytes, element.GetChildAt(0)->GetAttrString(u"base64", u"").GetString());
  const std::vector<uint8_t> whole(bytes.GetData(), bytes.GetData() + bytes.GetLength());
  ASSERT_GT(whole.size(), 100u);
  // Puts the given bytes in place of the screen's data and takes them through load, reset, a frame
  // and a save. The slot index and current screen in the element stay valid, so whatever goes
  // wrong comes from the bytes.
  auto load = [&](const std::vector<uint8_t>& data) {
    MSystem::SString text;
    MSystem::EncodeBase64(text, data.data(), uint32_t(data.size()));
    element.GetChildAt(0)->SetAttrString(u"base64", text.GetString());
    ASSERT_EQ(m_graphics.LoadState(&element, m_kernel), 0);
    ASSERT_EQ(m_graphics.ResetState(m_kernel), 0);
    ASSERT_EQ(m_graphics.ResetState(m_kernel), 0);  // a second reset adds nothing
    // Damaged bytes may give no screen or a partial one, and both are accepted.
    EXPECT_LE(m_host.GetChildCount(), 1u);
    m_host.UpdateFrame(100);
    MSystem::SXMLDocument again;
    again.SetTag(u"graphics");
    EXPECT_EQ(m_graphics.SaveState(&again, m_kernel), 0);
  };
  // An undamaged load runs before the blocks are counted, so that memory taken once on first use
  // is not mistaken for a leak.
  load(whole);
  m_graphics.OnClear();
  const uint32_t before = dravin_test::UsedBlocks();
  // Starts with no bytes at all and grows by three, so the cuts also fall inside fields of two or
  // four bytes.
  for (size_t cut = 0; cut < whole.size(); cut += 3)
    load(std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
  // Each pass overwrites one group of four. With 102 bytes the last group starts at 96, and the
  // final two bytes stay as they were. A 32-bit count or length hit in full reads as -1 or as the
  // largest value.
  for (size_t at = 0; at + 4 <= whole.size(); at += 4) {
    std::vector<uint8_t> forged = whole;
    for (size_t i = at; i < at + 4; ++i) forged[i] = 0xFF;
    load(forged);
  }
  m_graphics.OnClear();
  // Exactly equal: a load that stops halfway has to free the objects it had already made.
  EXPECT_EQ(dravin_test::UsedBlocks(), before);
}

// A layer deleted while its move runs, its parent screen deleted during a
// frame, a cross-fade whose sub layer is deleted by ID and the current
// screen swapped away: the tags and frames go on without faults.
TEST_F(GraphicsTags, LayersDeletedOrSwappedWhileTheyMoveLeaveNothingDangling) {
  Start("<screen_init screen=\"0\" layer_type=\"layer\"/><screen_select screen=\"0\"/>"
        "<layer_create class=\"layer\" id=\"a\" layer_type=\"buf_layer\"/>"
        "<layer_pre_move layer=\"a\"/><layer_add_move layer=\"a\" x=\"100\" time=\"500\"/>"
        "<layer_start_move layer=\"a\"/><layer_delete layer=\"a\"/>"
        "<layer_wait_move layer=\"a\"/><layer_flush_move layer=\"a\"/>"
        "<layer_create class=\"layer\" id=\"c\" layer_type=\"buf_layer\"/>"
        "<layer_delete layer=\"c.@sub\"/><layer_delete layer=\"c.$&lt;fadeout&gt;\"/>"
        "<layer_image layer=\"c\" file=\"/no/such/image\"/>"
        "<screen_swap screen=\"0\" src_screen=\"7\"/><layer_create class=\"layer\" id=\"d\"/>"
        "<screen_delete screen=\"7\"/><layer_exist layer=\"d\" result=\"this.r\"/>");
  // One frame is enough, so waiting for and flushing the move of a deleted layer returns at once
  // instead of holding the thread.
  EXPECT_EQ(Run(), 1);
  m_host.UpdateFrame(100);
  // The selection followed screen 0 to slot 7 or was lost in the swap; either way nothing may
  // point to the screen once slot 7 is deleted.
  EXPECT_EQ(m_graphics.GetCurrentScreen(), nullptr);
  EXPECT_EQ(m_host.GetChildCount(), 0u);
}

}  // namespace

namespace dravin_graphics_processor_test {

// Numbers no layer can be at (not-a-number, infinities, huge) in
// parameters, slopes and times, then painted into a CPU screen buffer.
TEST_F(GraphicsTags, LayersAtNumbersNoLayerCanBeAtMoveAndPaintWithoutFaults) {
  MSystem::SXMLDocument configuration;
  ASSERT_EQ(configuration.ParseText(u"<c><graphics><styles layer_width=\"32\" layer_height=\"16\"/></graphics></c>",
                                    nullptr),
            0);
  // A small layer size keeps each CPU buffer at 32 by 16, as the loops below paint many times.
  m_graphics.LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
  Start("<screen_init layer_type=\"fb_cpu\"/><screen_select/>"
        "<layer_create class=\"layer\" id=\"a\" layer_type=\"fb_cpu\"/>"
        "<layer_create class=\"layer\" id=\"b\" layer_type=\"fb_cpu\"/>");
  EXPECT_EQ(Run(), 1);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // 3.0e38 is still finite, close to the float limit of about 3.4e38. It passes a check for
  // infinity, yet doubling it or subtracting its negative overflows.
  const float values[] = {nan, inf, -inf, 3.0e38f, -3.0e38f};
  for (float v : values) {
    for (const char16_t* id : {u"a", u"b"}) {
      DGLGraphicsLayer* layer = m_graphics.FindGraphicsLayer(id);
      ASSERT_NE(layer, nullptr);
      layer->BeginMove(false);
      // This key carries the bad value in its float fields and the ends of the integer ranges in
      // the rest. The next is an ordinary key with the bad value in its last two arguments alone,
      // so the path between sane positions is tested too.
      layer->AddMoveKey(v, v, v, v, v, INT32_MIN, INT32_MAX, -1, 0xFFFFFFFFu, v, v);
      layer->AddMoveKey(1, 1, 1, 1, 1, 128, 0, 0, 500, v, v);
      // The two layers take different routes: "a" turns back and forth without end, "b" runs once.
      layer->StartMove(id[0] == u'a' ? DGLGraphicsLayer::loopTurn : DGLGraphicsLayer::loopOnce, id[0] == u'b');
      DGLGraphicsLayer::LayerParameter p;
      p.x = p.y = p.xZoom = p.yZoom = p.rotation = v;
      // Set directly after the move has started, so the resting position is as bad as the moving
      // one.
      layer->SetLayerParameter(p);
    }
    // Covers no elapsed time, tiny and normal steps, and one huge step. Together they come to
    // 2147483898 ms, just past the signed 32-bit range.
    for (uint32_t step : {0u, 1u, 250u, 0x7FFFFFFFu}) {
      m_host.UpdateFrame(step);
      m_graphics.GetScreen(0)->PostUpdate(nullptr);
      m_host.FlushImage(MGLSprite::eyeNone);
    }
  }
}

}  // namespace

namespace dravin_graphics_processor_test {

// The window's side of a screen: frames and paints of the host on another
// thread while tags make, move and delete layers, swap, clone and delete
// screens and a saved state is loaded into the running processor.
TEST_F(GraphicsTags, TagsAndLoadsBesideFramesPaintedOnAnotherThread) {
  MSystem::SXMLDocument configuration;
  ASSERT_EQ(configuration.ParseText(u"<c><graphics><styles layer_width=\"16\" layer_height=\"8\"/></graphics></c>",
                                    nullptr),
            0);
  m_graphics.LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
  Start("<screen_init screen=\"0\" layer_type=\"fb_cpu\"/><screen_select screen=\"0\"/>"
        "<layer_create class=\"layer\" id=\"a\" layer_type=\"fb_cpu\"/>");
  EXPECT_EQ(Run(), 1);
  MSystem::SXMLDocument saved;
  saved.SetTag(u"graphics");
  ASSERT_EQ(m_graphics.SaveState(&saved, m_kernel), 0);
  std::atomic<bool> stop{false};
  // The thread uses stop and m_host by reference, so it has to be joined before either of them
  // goes away.
  std::thread window([&] {
    while (!stop) {
      m_host.UpdateFrame(16);
      m_host.FlushImage(MGLSprite::eyeNone);
      platform::Sleep(1);  // a window paints between its frames' waits
    }
  });
  for (int round = 0; round < 6; ++round) {
    // Screen 0 with "a" goes to slot 1, is cloned into slot 2, then deleted, and the clone is
    // swapped into slot 0. The round thus ends with a selected screen 0 again, and the window
    // thread can meet each state in between.
    Start("<screen_init screen=\"1\" layer_type=\"fb_cpu\"/><screen_select screen=\"0\"/>"
          "<layer_create class=\"layer\" id=\"a\" layer_type=\"fb_cpu\"/>"
          "<layer_create class=\"layer\" id=\"b\" layer=\"a\" layer_type=\"buf_layer\"/>"
          "<layer_pre_move layer=\"a\"/><layer_add_move layer=\"a\" x=\"50\" time=\"30\"/>"
          "<layer_start_move layer=\"a\" loop=\"turn\"/><layer_add_filter layer=\"a\" filter=\"transparency\"/>"
          "<layer_delete layer=\"a.b\"/><screen_swap screen=\"0\" src_screen=\"1\"/>"
          "<screen_clone screen=\"2\" src_screen=\"1\"/><screen_delete screen=\"1\"/>"
          "<screen_swap screen=\"0\" src_screen=\"2\"/><screen_select screen=\"0\"/>");
    EXPECT_EQ(Run(), 1);
    // The load replaces the screens while the window thread goes on painting, so taking them off
    // the host and attaching the new ones must be guarded against its frames.
    ASSERT_EQ(m_graphics.LoadState(&saved, m_kernel), 0);
    ASSERT_EQ(m_graphics.ResetState(m_kernel), 0);
  }
  stop = true;
  // After the join this thread alone uses the host, so the child count below is stable.
  window.join();
  m_graphics.OnClear();
  EXPECT_EQ(m_host.GetChildCount(), 0u);
}

}  // namespace

namespace dravin_graphics_processor_test {

// Configured sizes and offsets no buffer can have: screens and layers are
// made without their buffer (or with none at all) and nothing faults.
TEST_F(GraphicsTags, StyleSizesNoBufferCanHaveMakeLayersWithoutFaults) {
  // 2147483647 squared is about 4.6e18 and fits in a signed 64-bit number, but at four bytes a
  // pixel the size no longer does. The other cases are negative, zero with extreme offsets, and a
  // width past 32 bits.
  for (const char16_t* size : {u"layer_width=\"2147483647\" layer_height=\"2147483647\"",
                               u"layer_width=\"-5\" layer_height=\"-2147483648\"",
                               u"layer_width=\"0\" layer_height=\"0\" offset_x=\"2147483647\" pivot_y=\"-2147483648\"",
                               u"layer_width=\"99999999999\" layer_height=\"65536\""}) {
    // Drops the screens of the previous size, because screen_init does nothing on a filled slot.
    m_graphics.OnClear();
    MSystem::SXMLDocument configuration;
    // The same numbers go into the default style and into "s", so layer "b", which names no style,
    // meets them as well.
    const std::u16string text = std::u16string(u"<c><graphics><styles ") + size +
                                u"><style id=\"s\" " + size + u"/></styles><init_screen style=\"s\"/></graphics></c>";
    ASSERT_EQ(configuration.ParseText(text.c_str(), nullptr), 0);
    m_graphics.LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
    m_graphics.OnStart();
    // The screen object exists even when its buffer cannot, so code that uses a screen has to cope
    // with a missing buffer.
    EXPECT_NE(m_graphics.GetScreen(0), nullptr);
    Start("<screen_init screen=\"1\" layer_type=\"fb_cpu\"/><screen_select screen=\"1\"/>"
          "<layer_create class=\"layer\" id=\"a\" layer_type=\"buf_layer\" style=\"s\" x=\"3\"/>"
          "<layer_create class=\"layer\" id=\"b\" layer_type=\"fb_vram\"/>"
          "<layer_image layer=\"a\" file=\"/no/such\" fade=\"100\"/>");
    EXPECT_EQ(Run(), 1);
    m_host.UpdateFrame(10);
    m_host.FlushImage(MGLSprite::eyeNone);
  }
  m_graphics.OnClear();
}

}  // namespace

namespace dravin_graphics_processor_test {

// A configured first screen past 32 bits once wrapped to a slot (4294967296
// made screen 0); like every other screen index it is now refused, traced.
TEST_F(GraphicsTags, AConfiguredFirstScreenOutsideTheSlotsMakesNoScreen) {
  // The first two are 2^32 and 2^32 + 2; cut to 32 bits they would become slots 0 and 2. The
  // accepted cases include 255, the last slot.
  const struct {
    const char16_t* screen;
    int32_t made;
  } cases[] = {{u"4294967296", -1}, {u"4294967298", -1}, {u"-1", -1}, {u"256", -1}, {u"255", 255}, {u"2", 2}};
  for (const auto& c : cases) {
    m_graphics.OnClear();
    MSystem::SXMLDocument configuration;
    const std::u16string text = std::u16string(u"<c><graphics><init_screen screen=\"") + c.screen + u"\"/></graphics></c>";
    ASSERT_EQ(configuration.ParseText(text.c_str(), nullptr), 0);
    m_graphics.LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
    // Cleared after the configuration is read, so the count below covers what OnStart traces.
    m_listener.m_texts.clear();
    m_graphics.OnStart();
    // Looks at each slot and not just the expected one, so a screen that landed elsewhere through
    // wrapping would be found.
    for (int32_t i = 0; i <= 255; ++i)
      EXPECT_EQ(m_graphics.GetScreen(i) != nullptr, i == c.made) << dravin_test::Narrow(MSystem::SString(c.screen)) << " " << i;
    EXPECT_EQ(m_listener.m_texts.size(), c.made < 0 ? 1u : 0u) << dravin_test::Narrow(MSystem::SString(c.screen));
  }
  m_graphics.OnClear();
}

}  // namespace

namespace dravin_graphics_processor_test {

// Every tag of the processor called as the public handler it is, without a
// thread and with every attribute it reads set: nothing faults.
// "layer_exist" once read the
// missing thread's instance; without a thread it stores nothing.
TEST_F(GraphicsTags, EveryTagRunsWithoutAThread) {
  Start("<screen_init screen=\"0\" layer_type=\"layer\"/><screen_select screen=\"0\"/>"
        "<layer_create class=\"layer\" id=\"a\" layer_type=\"buf_layer\"/>");
  EXPECT_EQ(Run(), 1);
  // One element holds the attributes of all the tags together; each handler picks out the ones it
  // knows.
  DravinGL::DGLCode element;
  element.SetTag(u"t");
  for (const char16_t* name : {u"screen", u"src_screen", u"priority", u"x", u"y", u"time", u"fade", u"tr"})
    element.SetAttrString(name, u"1");
  for (const char16_t* name : {u"visible", u"offset", u"all_layer", u"all_move", u"loop"})
    element.SetAttrString(name, u"0");
  element.SetAttrString(u"layer", u"a");
  element.SetAttrString(u"class", u"layer");
  element.SetAttrString(u"id", u"b");
  element.SetAttrString(u"file", u"/no/such");
  element.SetAttrString(u"filter", u"transparency");
  element.SetAttrString(u"operate", u"movie_play");
  element.SetAttrString(u"result", u"r");
  // Walks the processor's own tag list, so a tag added later is covered without a change here. The
  // handlers share one state, and each runs on what the ones before it left.
  for (uint32_t i = 0; i < m_graphics.GetTagCount(); ++i) {
    const char16_t* tag = m_graphics.GetTagNameAt(i);
    DravinGL::EpicFunction handler = m_graphics.FindTagHandler(tag);
    ASSERT_NE(handler, nullptr);
    // The null stands where the kernel would pass the running thread. A handler that uses the
    // thread must check for it first.
    const int32_t result = handler(&m_graphics, nullptr, &element);
    EXPECT_TRUE(result == DravinGL::EPIC_NEXT || result == DravinGL::EPIC_WAIT)
        << dravin_test::Narrow(MSystem::SString(tag));
  }
}

}  // namespace

namespace dravin_graphics_processor_test {

// Priorities at the ends of 64 bits from a script: the sum with the base
// priority and the style's once overflowed (screens: the number was cut to
// 32 bits, then summed); layers and screens land at the end of the 32-bit
// range instead.
TEST_F(GraphicsTags, PrioritiesAtTheEndsOf64BitsClampToTheirRange) {
  // A screen's priority is clamped to 32 bits, then the base is added.
  const struct {
    // The lowest value is written as a subtraction because 9223372036854775808 without its sign is
    // already past the signed 64-bit range. 4294967296 has 32 zero low bits, so cutting it would
    // give priority 100 instead of the maximum.
    const char* priority;
    // Layers are summed first and clamped afterwards, screens the other way round. For the lowest
    // value a layer thus ends at INT32_MIN, while a screen ends 100 above it, at -2147483548. For
    // -5 both give 95.
    int32_t expected, screenExpected;
  } cases[] = {{"9223372036854775807", INT32_MAX, INT32_MAX},
               {"-9223372036854775807 - 1", INT32_MIN, INT32_MIN + 100},
               {"4294967296", INT32_MAX, INT32_MAX},
               {"-5", 95, 95}};
  for (const auto& c : cases) {
    m_graphics.OnClear();
    // Layer "a" gets the priority when it is made and "b" through layer_parameter, so both ways of
    // setting it have to clamp alike.
    Start(std::string("<screen_init/><screen_select/><layer_create class=\"layer\" id=\"a\" priority=\"") + c.priority +
          "\"/><layer_create class=\"layer\" id=\"b\"/><layer_parameter layer=\"b\" priority=\"" + c.priority + "\"/>");
    EXPECT_EQ(Run(), 1) << c.priority;
    for (const char16_t* id : {u"a", u"b"}) {
      MGLSprite* layer = m_graphics.FindLayer(id);
      ASSERT_NE(layer, nullptr) << c.priority;
      EXPECT_EQ(layer->GetPriority(), c.expected) << c.priority;
    }
    // Screens: made and cloned with the same priority.
    Start(std::string("<screen_init screen=\"4\" priority=\"") + c.priority + "\"/><screen_clone screen=\"5\" " +
          "src_screen=\"4\" priority=\"" + c.priority + "\"/>");
    EXPECT_EQ(Run(), 1) << c.priority;
    for (int32_t screen : {4, 5}) {
      ASSERT_NE(m_graphics.GetScreen(screen), nullptr) << c.priority;
      // The clone's priority is computed from its own tag, not added to its source's: for -5 it is
      // 95 again and not 90.
      EXPECT_EQ(m_graphics.GetScreen(screen)->GetPriority(), c.screenExpected) << c.priority << " " << screen;
    }
  }
}

}  // namespace
