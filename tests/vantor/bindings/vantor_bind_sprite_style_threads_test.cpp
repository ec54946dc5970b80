// Styles read from scripts while another thread replaces them on the
// engine sprite: every read is one whole style, never texts or colours
// half of one and half of the other. Two machines on two threads using the
// sprite and paint bindings side by side.
#include <atomic>
#include <thread>

#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "tests/vantor/bindings/two_thread_machines.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_native_structures.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_compiler_output.h"
#include "vantor/vantor_text_file.h"

namespace VantorCompilerTest {
namespace vantor_bind_sprite_style_threads_test {

using namespace Vantor::Structure;
using MirelGL::MGLSpriteMessage;
using MirelGL::MGLSpriteText;

// Two styles: prohibition texts of 40 'a' and 3000 'b' (the sprite's copy
// moves when it grows), 16 gradation colours 0x11.. and 0x22...
struct Styles {
  std::u16string texts[2] = {std::u16string(40, u'a'), std::u16string(3000, u'b')};
  uint32_t colours[2][16];
  Styles() {
    for (int i = 0; i < 16; i++) colours[0][i] = 0x11111111u, colours[1][i] = 0x22222222u;
  }
  // Only pointers are stored, so this Styles object has to outlive the call that receives the
  // style. The face takes the other text, so one string grows from 40 to 3000 characters whenever
  // the other shrinks.
  void Into(MGLSpriteText::TextParameter& style, int which) const {
    style.context.strProhibition = texts[which].c_str();
    style.font.strFace = texts[1 - which].c_str();
    style.decoration.pGradation = colours[which];
    style.decoration.nGradationCount = 16;
  }
  // Whether the structure holds one of the two styles whole.
  bool Whole(LObject& structure) const {
    // The prohibition text decides which style this claims to be, and the colours must then agree
    // with it. For example, 40 'a' together with a single 0x22222222 among the colours is a torn
    // read.
    LString text;
    structure.GetStringAs(text, u"prohibition", u"");
    const uint8_t* decoration = structure.GetPointerAs(u"decoration", kDecorationBytes);
    if (!decoration) return false;
    for (int which = 0; which < 2; which++) {
      if (std::u16string(text.c_str()) != texts[which]) continue;
      bool same = true;
      // The colours sit in words 11 to 26 of the decoration block. All sixteen of a style are
      // equal, so comparing with the first is enough.
      for (size_t i = 0; i < 16; i++) same = same && WordAt(decoration, 11 + i) == colours[which][0];
      return same;
    }
    // A text that matches neither style, such as one of mixed letters or of the wrong length, also
    // counts as torn.
    return false;
  }
};

TEST_F(StructureScript, StylesReadWhileAnotherThreadReplacesThemAreWhole) {
  const struct {
    const char16_t* sprite;
    const char16_t* getter;
  } cases[] = {
      {u"Quillon4.TextSprite", u"getTextStyle"},
      {u"Quillon4.MessageSprite", u"getMessageStyle"},
  };
  // The setter threads read this without a lock, which works because it is const and outlives
  // every pass of the loop.
  const Styles styles;
  for (const auto& c : cases) {
    std::atomic<bool> stop{false};
    std::thread setter;
    int torn = 0, reads = 0;
    // The script's fill() lands here. The first call starts the setter and is not counted; each
    // later call checks one style that the getter returned.
    Filler() = [&](LObject& structure) {
      if (!setter.joinable()) {
        // The sprite is kept by now: replace its style until the reads end.
        MirelGL::MGLSprite* sprite = KeptEngine<MirelGL::MGLSprite>();
        ASSERT_NE(sprite, nullptr);
        auto set = [&styles, sprite](int which) {
          // The sprite's runtime type picks the setter to call. A message style carries a
          // TextParameter inside it, so Into fills both kinds.
          if (auto* message = dynamic_cast<MGLSpriteMessage*>(sprite)) {
            MGLSpriteMessage::MessageStyle style;
            styles.Into(style.textStyle, which);
            message->SetMessageStyle(style);
          } else if (auto* text = dynamic_cast<MGLSpriteText*>(sprite)) {
            MGLSpriteText::TextParameter style;
            styles.Into(style, which);
            text->SetTextParameter(style);
          }
        };
        set(0);
        // set is copied because it is local to this call of the filler, while the thread runs on
        // after it. stop can be a reference since the test joins before it goes out of scope.
        // Style 0 is already in place, so counting from 1 makes the first replacement a real
        // change: 1, 0, 1 and so on.
        setter = std::thread([set, &stop] {
          for (int i = 1; !stop.load(); i++) set(i & 1);
        });
        return;
      }
      reads++;
      if (!styles.Whole(structure)) torn++;
    };
    // keep(s) has to come before fill(s), because the filler fetches the sprite from what was
    // kept. The one fill(s) plus 600 fills in the loop make 601 calls, of which 600 are reads.
    Script(std::u16string(u"long reads() { ") + c.sprite + u" s = new " + c.sprite + u"(); keep(s); fill(s);\n" +
           u"  for (int i = 0; i < 600; i++) fill(s." + c.getter + u"()); return 0; }\n");
    Value(u"reads");
    // The flag must be set before the join, or the setter would loop forever. The setter is not
    // joinable if the script never reached its first fill.
    stop = true;
    if (setter.joinable()) setter.join();
    EXPECT_EQ(reads, 600) << LString(c.sprite).ToMultiByte();
    EXPECT_EQ(torn, 0) << LString(c.sprite).ToMultiByte();
    // The filler refers to locals of this pass, so it is dropped before they go. The kept sprite
    // is released only after the join, as the setter holds a plain pointer to it.
    Filler() = nullptr;
    Kept().Reset();
  }
}

// One machine's life: the declarations and a script making message, text
// and paint objects thirty times over (four plain characters each); the
// first failure, or empty.
std::string MachineUsingTheBindings() {
  // Everything here is local to the call, so two threads running it share only what the bindings
  // and the engine themselves share. Failures come back as text for the caller to compare.
  LPtr<LVirtualMachine> machine(new LVirtualMachine());
  machine->Initialize();
  machine->AddStaticBindings();
  AddIncludeDirectoriesFromEnvironment(machine.Ptr());
  LString messages;
  LSourceFile source(
      u"@include \"quillon4.vtnx\"\n"
      u"long run() { long n = 0; for (int r = 0; r < 30; r++) {\n"
      u"  Quillon4.MessageSprite m = new Quillon4.MessageSprite();\n"
      u"  Quillon4.MessageSprite.MessageStyle s = m.getMessageStyle(); m.setMessageStyle(s);\n"
      u"  m.setCharacterAtlas(64, 64); m.addMessageXML(\"ab<font body_argb='FFFF0000'>cd</font>\");\n"
      u"  n += m.getPlainText().length();\n"
      u"  Quillon4.TextSprite t = new Quillon4.TextSprite(); t.setTextStyle(t.getTextStyle());\n"
      u"  Quillon4.PaintContext pc = new Quillon4.PaintContext(); Quillon4.Image i = new Quillon4.Image();\n"
      u"  i.createImage(32, 32, 0x4000001, 32, 0, 1, 0); pc.attachTargetImage(i, null, null);\n"
      u"  pc.fillRectangle(0, 0, 9, 9, 0xFFFFFFFF, 0.0, 0); }\n"
      u"  return n; }\n");
  LCompilerToReceiveOutput compiler(machine.Ptr(), &source, [&messages](const LString& line) { messages += line; });
  compiler.CompileSource(&source);
  // Any compiler output fails the run, even when the error count is zero.
  if (compiler.m_nErrors || !messages.empty()) return "compile: " + messages.ToMultiByte();
  LFunctionList* list = machine->m_globalNamespace->GetFunctionListAs(u"run");
  LFunctionObj* run = list && !list->m_functions.empty() ? list->m_functions[0].Ptr() : nullptr;
  if (!run) return "no run";
  {
    LContext context(machine.Ptr());
    LContext::SetCurrent(&context);
    const LContext::CallResult result = context.SyncCallFunction(run, nullptr, 0);
    // The current context is cleared before the early returns below, so the thread is not left
    // pointing at a context that has been destroyed.
    LContext::SetCurrent(nullptr);
    if (result.exception) return "raised";
    // Each of the 30 rounds adds the plain length of "ab" and "cd" without the markup, 4
    // characters, so 30 * 4 = 120.
    if (int64_t(result.value.m_slot) != 120) return "value " + std::to_string(int64_t(result.value.m_slot));
  }
  return "";
}

TEST(BindingMachines, TwoMachinesOnTwoThreadsUseTheSpriteAndPaintBindings) {
  MGLStartup();
  ScopedEnv env("VANTOR_INCLUDE_PATH", std::string(test_support::kBinDir) + "/vantor/include");
  // Both baselines are taken after the engine has started and before either machine exists, so
  // what startup itself allocates is not counted as a leak.
  const int64_t live = Object::LiveBlocks();
  const uint32_t engineBlocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  const std::array<std::string, 2> failures = binding_test::RunOnTwoThreads(2, MachineUsingTheBindings);
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
  // The counts are compared before MGLShutdown, while the engine is in the same state as when the
  // baselines were read. Equal counts mean that both machines gave back every block they took.
  EXPECT_EQ(Object::LiveBlocks(), live);
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, engineBlocks);
  MGLShutdown();
}

}  // namespace
}  // namespace VantorCompilerTest
