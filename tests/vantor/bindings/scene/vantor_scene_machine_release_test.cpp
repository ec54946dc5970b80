// A script machine let go while the engine still keeps what the script
// registered: a host's manager with a script's item class, controller
// class and plug-in menu entry finds nothing left to run once the machine
// is released (no script code runs, no reference is left); a manager the
// script made keeps neither its machine alive (in a global, in a cycle
// through a composition's user object) nor runs on it after it went. The
// heaps' counts come back after every test (the fixture), with no release
// of the script's objects here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_scene_scripts.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composition/s3d_scene_composer_plugin.h"
#include "tests/vantor/bindings/scene/scene_binding_fixture.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_machine_binding.h"
#include "vantor/vantor_virtual_machine.h"

namespace VantorCompilerTest {
namespace vantor_scene_machine_release_test {

using MirelGL::S3DCompositionManager;
using MirelGL::S3DSceneComposer;
using scene_binding::Arg;
using scene_binding::ClassAtNative;
using scene_binding::EngineOf;

// Runs of the script's code, counted by the host.
std::atomic<int64_t>& Ticks() {
  static std::atomic<int64_t> ticks{0};
  return ticks;
}
void TickNative(LContext&) { Ticks()++; }

S3DCompositionManager*& HostManager() {
  static S3DCompositionManager* manager = nullptr;
  return manager;
}
void HostManagerNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneManager", HostManager());
}

constexpr char16_t kScripts[] =
    u"native Class classAt(String path);\n"
    u"native void tick();\n"
    u"native Quillon4.SceneManager hostManager();\n"
    u"class Lamp extends Quillon4.SceneCustomItem { public Lamp() : SceneCustomItem(\"lamp\") { tick(); } }\n"
    u"class Step extends Quillon4.SceneCustomController {\n"
    u"  public Step() : SceneCustomController(\"step\") { tick(); } }\n"
    u"Object makeThing(Pointer p) { tick(); return null; }\n"
    u"long queryThing(Quillon4.SceneParameter o) { tick(); return 1; }\n"
    u"long registerAll() { Quillon4.SceneManager m = hostManager();\n"
    u"  m.setItemClass(\"lamp\", classAt(\"Lamp\")); m.setControllerClass(\"step\", classAt(\"Step\"));\n"
    u"  m.addPluginMenu(5, \"lamp menu\", \"lamps\", makeThing, queryThing); return 0; }\n"
    u"Quillon4.SceneManager kept;\n"
    u"long keepManager() { kept = new Quillon4.SceneManager(); kept.setItemClass(\"lamp\", classAt(\"Lamp\"));\n"
    u"  return 0; }\n"
    u"Quillon4.SceneManager make() { return new Quillon4.SceneManager(); }\n"
    u"Quillon4.SceneComposer composerOf(Quillon4.SceneManager m) { return new Quillon4.SceneComposer(m); }\n"
    u"class Loop { public Object composition; public Quillon4.SceneManager manager; }\n"
    // The composition keeps its user object, which keeps the composition
    // and the manager: only the machine's end frees them.
    u"long cycle(Quillon4.SceneComposer c, Quillon4.SceneManager m) { Loop l = new Loop(); l.manager = m;\n"
    u"  l.composition = c.createComposition(\"scene1\", l); return l.composition == null ? 0 : 1; }\n";

class MachineRelease : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"classAt", ClassAtNative);
    m_vm->AddNativeFunction(u"tick", TickNative);
    m_vm->AddNativeFunction(u"hostManager", HostManagerNative);
    Script(kScripts);
    Ticks() = 0;
  }
  void TearDown() override {
    HostManager() = nullptr;
    StructureScript::TearDown();
  }
  // The host lets the machine go as its last holder would: what the test
  // keeps of it goes first, while its classes live.
  void ReleaseMachine() {
    Kept().Reset();
    ReleaseInstances();
    m_functions.clear();
    m_vm->Release();
  }
};

// The host's manager keeps the creators and the plug-in entry; each holder
// runs the script's code while the machine lives, and nothing once it was
// released: the keyword makes nothing, the entry answers null and 0.
TEST_F(MachineRelease, TheHostsRegistrationsOfAReleasedMachineRunNothing) {
  auto host = std::make_unique<S3DCompositionManager>();
  HostManager() = host.get();
  ASSERT_EQ(Value(u"registerAll"), 0);
  ASSERT_EQ(host->GetPluginCount(), 1u);
  MirelGL::S3DSceneComposerDynamicPlugin* plugin = host->GetPlugin(0);
  uint32_t count = 0;
  const MirelGL::S3DSCENE_PLUGIN_ENTRY* entries = plugin->GetPluginEntries(&count);
  ASSERT_EQ(count, 1u);
  const MirelGL::S3DSCENE_PLUGIN_ENTRY* entry = &entries[0];
  EXPECT_EQ(Vantor::LMachineBinding::CountBindingsOf(m_vm), 3u) << "two creators and the entry";

  // Each use: whether it gave an object (or a query answer).
  const struct {
    const char* holder;
    std::function<bool()> use;
  } kHolders[] = {
      {"item class",
       [&] {
         std::unique_ptr<S3DSceneComposer::ItemSerializer> made(host->CreateItem(u"lamp"));
         return made != nullptr;
       }},
      {"controller class",
       [&] {
         std::unique_ptr<S3DSceneComposer::Controller> made(host->CreateController(u"step"));
         return made != nullptr;
       }},
      {"plug-in create",
       [&] {
         const uint8_t context[8] = {};
         // The script's create function hands out nothing: only its run counts.
         return entry->create(plugin->GetHandle(), entry, reinterpret_cast<intptr_t>(context)) != nullptr;
       }},
      {"plug-in query", [&] { return entry->second(plugin->GetHandle(), entry, 0) == 1; }},
  };
  const bool madeWhileLive[] = {true, true, false, true};
  for (size_t i = 0; i < std::size(kHolders); i++) {
    const int64_t before = Ticks().load();
    EXPECT_EQ(kHolders[i].use(), madeWhileLive[i]) << kHolders[i].holder;
    EXPECT_EQ(Ticks().load(), before + 1) << kHolders[i].holder << ": the script's code ran";
  }

  ReleaseMachine();
  EXPECT_EQ(Vantor::LMachineBinding::CountBindingsOf(m_vm), 0u);
  for (const auto& holder : kHolders) {
    const int64_t before = Ticks().load();
    EXPECT_FALSE(holder.use()) << holder.holder;
    EXPECT_EQ(Ticks().load(), before) << holder.holder << ": no code of the released machine ran";
  }
  EXPECT_NE(host->FindItemCreator(u"lamp"), nullptr) << "the keyword stays, making nothing";
  host.reset();
}

// A manager whose machine the host made from the script's without counting
// it (as a script's SceneManager does): once the script's machine is
// released the manager has none, and compiles and evaluates nothing.
TEST_F(MachineRelease, AManagerFindsNoMachineOnceTheScriptsIsReleased) {
  const int32_t held = m_vm->m_refCount.load();
  auto manager = std::make_unique<S3DCompositionManager>();
  manager->InitializeScripts(nullptr, nullptr, 0, m_vm, false);
  EXPECT_EQ(m_vm->m_refCount.load(), held) << "the manager does not count the script's machine";
  ASSERT_NE(manager->GetVantorMachine(), nullptr);

  ReleaseMachine();
  EXPECT_EQ(manager->GetVantorMachine(), nullptr);
  EXPECT_EQ(manager->EvaluateExpression(u"6 * 7", nullptr).AsInteger(), 0);
  S3DCompositionManager::ScriptExpression expression;
  EXPECT_FALSE(manager->CompileExpression(expression, u"1", nullptr));
  manager.reset();
}

// Kept where only the machine's end reaches, a global: the manager does
// not count the machine, and the fixture's release of it frees every
// object (its heap checks), with no release here.
TEST_F(MachineRelease, AManagerInAGlobalLetsItsMachineGo) {
  const int32_t held = m_vm->m_refCount.load();
  ASSERT_EQ(Value(u"keepManager"), 0);
  EXPECT_EQ(m_vm->m_refCount.load(), held);
}

// The same through a cycle: a composition's user object holding the
// composition and its manager.
TEST_F(MachineRelease, AManagerInACycleThroughAUserObjectLetsItsMachineGo) {
  const int32_t held = m_vm->m_refCount.load();
  const auto made = Run(Global(u"make"));
  ASSERT_FALSE(made.exception) << ExceptionText(made);
  LPtr<LObject> manager(made.value.m_object);
  std::vector<LValue> arguments{Arg(manager.Ptr())};
  const auto composed = Run(Global(u"composerOf"), arguments.data(), 1);
  ASSERT_FALSE(composed.exception) << ExceptionText(composed);
  LPtr<LObject> composer(composed.value.m_object);
  EngineOf<S3DSceneComposer>(composer.Ptr())->AddComposition(u"scene1", new S3DSceneComposer::CompositionInfo);
  arguments = {Arg(composer.Ptr()), Arg(manager.Ptr())};
  const auto cycled = Run(Global(u"cycle"), arguments.data(), 2);
  ASSERT_FALSE(cycled.exception) << ExceptionText(cycled);
  EXPECT_EQ(cycled.value.AsInteger(), 1);
  arguments.clear();
  composer.Reset();
  manager.Reset();
  EXPECT_EQ(m_vm->m_refCount.load(), held) << "nothing in the cycle counts the machine";
}

}  // namespace
}  // namespace VantorCompilerTest
