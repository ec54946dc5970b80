// The seams between a script machine, the machines made from it and the
// engine holders that outlive them: a manager's machine made from the
// script's, let go in either order or from another thread, leaves no
// script object behind once it has compiled something (the classes it made
// into the copy of its parent's namespace).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_scene_scripts.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composition/s3d_scene_composer_plugin.h"
#include "tests/vantor/bindings/scene/scene_binding_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_machine_binding.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_virtual_machine.h"

namespace VantorCompilerTest {
namespace vantor_scene_machine_seams_test {

using MirelGL::S3DCompositionManager;
using MirelGL::S3DSceneComposer;

// Runs of the script's code, counted by the host.
std::atomic<int64_t>& Ticks() {
  static std::atomic<int64_t> ticks{0};
  return ticks;
}
void TickNative(LContext&) { Ticks()++; }

// A handler held inside the script until the test lets it go on.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};
Gate& HeldGate() {
  static Gate gate;
  return gate;
}
void HoldNative(LContext&) {
  Gate& gate = HeldGate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  gate.entered = true;
  gate.changed.notify_all();
  gate.changed.wait(lock, [&] { return gate.open; });
}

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
    u"native void hold();\n"
    u"class Slow extends Quillon4.SceneCustomItem { public Slow() : SceneCustomItem(\"slow\") { }\n"
    u"  public void onUpdateFrame(double time, int mode) { hold(); after(); }\n"
    u"  public void after() { tick(); } }\n"
    u"Quillon4.SceneManager pendingManager; Object pendingKeeper;\n"
    u"class Keeper extends Quillon4.SceneCustomItem { public Object manager; public Object composition;\n"
    u"  public Keeper() : SceneCustomItem(\"keeper\") { pendingKeeper = this; } }\n"
    u"Quillon4.SceneManager make() { return new Quillon4.SceneManager(); }\n"
    u"Quillon4.SceneComposer composerOf(Quillon4.SceneManager m) { return new Quillon4.SceneComposer(m); }\n"
    // The keeper item keeps its composition and manager: the composition
    // keeps the item, which holds the keeper.
    u"long keeperCycle(Quillon4.SceneComposer c, Quillon4.SceneManager m) {\n"
    u"  m.setItemClass(\"keeper\", classAt(\"Keeper\"));\n"
    u"  Quillon4.SceneComposition s = (Quillon4.SceneComposition)c.createComposition(\"scene1\", null);\n"
    u"  if (s == null) return 0; Object item = c.createItemeChildOf(s, \"keeper\", \"k\");\n"
    u"  Keeper k = (Keeper)pendingKeeper; pendingKeeper = null; if (item == null || k == null) return 0;\n"
    u"  k.manager = m; k.composition = s; return 1; }\n"
    u"class SlowMade extends Quillon4.SceneCustomItem {\n"
    u"  public SlowMade() : SceneCustomItem(\"slowmade\") { hold(); after(); }\n"
    u"  public void after() { tick(); } }\n"
    u"void afterAll() { tick(); }\n"
    u"Object slowCreate(Pointer p) { hold(); afterAll(); return null; }\n"
    u"long slowQuery(Quillon4.SceneParameter o) { hold(); afterAll(); return 1; }\n"
    u"Quillon4.SceneComposer nestComposer; Quillon4.SceneComposition nestSpace; long depth;\n"
    u"class Nest extends Quillon4.SceneCustomItem { public long level;\n"
    u"  public Nest() : SceneCustomItem(\"nest\") { depth++; level = depth; tick();\n"
    u"    if (depth < 4) { Object inner = nestComposer.createItemeChildOf(nestSpace, \"nest\", \"n\");\n"
    u"      if (inner == null) level = -100; } } }\n"
    u"long nest(Quillon4.SceneComposer c, Quillon4.SceneManager m) { m.setItemClass(\"nest\", classAt(\"Nest\"));\n"
    u"  nestComposer = c; depth = 0;\n"
    u"  nestSpace = (Quillon4.SceneComposition)c.createComposition(\"scene1\", null);\n"
    u"  Object top = c.createItemeChildOf(nestSpace, \"nest\", \"top\");\n"
    u"  nestComposer = null; nestSpace = null; return top == null ? -1 : depth; }\n"
    u"long counted() { tick(); return 5; }\n"
    u"class Box { public long n; public long twice() { return n * 2; } }\n"
    u"long slowExpression() { hold(); Box b = new Box(); b.n = counted(); return b.twice(); }\n"
    u"long registerSlow() { Quillon4.SceneManager m = hostManager();\n"
    u"  m.setItemClass(\"slow\", classAt(\"Slow\")); m.setItemClass(\"slowmade\", classAt(\"SlowMade\"));\n"
    u"  m.addPluginMenu(5, \"slow menu\", \"slow\", slowCreate, slowQuery); return 0; }\n"
    u"class Lamp extends Quillon4.SceneCustomItem { public Lamp() : SceneCustomItem(\"lamp\") { tick(); }\n"
    u"  public void onUpdateFrame(double time, int mode) { tick(); }\n"
    u"  public void onTimer(Quillon4.Scene scene, uint ms) { tick(); } }\n"
    u"class Step extends Quillon4.SceneCustomController {\n"
    u"  public Step() : SceneCustomController(\"step\") { tick(); }\n"
    u"  public void onUpdateFrame(Object item, double time, int mode) { tick(); } }\n"
    u"long registerAll() { Quillon4.SceneManager m = hostManager();\n"
    u"  m.setItemClass(\"lamp\", classAt(\"Lamp\")); m.setControllerClass(\"step\", classAt(\"Step\")); return 0; }\n";

class MachineSeams : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"classAt", scene_binding::ClassAtNative);
    m_vm->AddNativeFunction(u"tick", TickNative);
    m_vm->AddNativeFunction(u"hostManager", HostManagerNative);
    m_vm->AddNativeFunction(u"hold", HoldNative);
    Script(kScripts);
    Ticks() = 0;
  }
  void TearDown() override {
    HostManager() = nullptr;
    StructureScript::TearDown();
  }
  // The host lets the script's machine go and frees it, as its last holder
  // would, while the engine may still keep what the script made.
  void FreeMachine() {
    Kept().Reset();
    ReleaseInstances();
    m_functions.clear();
    m_compiled.clear();
    m_ctx.reset();
    m_compiler.reset();
    m_code.reset();
    LContext::SetCurrent(m_savedContext);
    delete m_context;
    m_context = nullptr;
    m_vm->Release();
    LPtr<LVirtualMachine>::Release(m_vm);
    m_vm = nullptr;
  }
};

// Items and controllers the host's manager made from the script's classes
// while its machine lived, kept by the host past the machine's end: their
// events run no code of the freed machine, and they are deleted cleanly.
TEST_F(MachineSeams, ItemsAndControllersMadeBeforeTheMachineWentRunNothingAfter) {
  auto host = std::make_unique<S3DCompositionManager>();
  HostManager() = host.get();
  ASSERT_EQ(Value(u"registerAll"), 0);
  std::unique_ptr<S3DSceneComposer::ItemSerializer> item(host->CreateItem(u"lamp"));
  std::unique_ptr<S3DSceneComposer::Controller> controller(host->CreateController(u"step"));
  ASSERT_TRUE(item && controller);
  EXPECT_EQ(Ticks().load(), 2) << "both constructors ran";
  const auto events = [&] {
    item->OnUpdateFrame(0.5, 1);
    controller->OnUpdateFrame(item.get(), 0.5, 1);
  };
  events();
  EXPECT_EQ(Ticks().load(), 4) << "the live machine's handlers ran";
  FreeMachine();
  events();
  EXPECT_EQ(Ticks().load(), 4) << "no code of the freed machine ran";
  item.reset();
  controller.reset();
  host.reset();
}

// A composition file naming the script's keyword, read into compositions
// before and after the machine went (it was freed): while it lives the
// keyword makes the script's item; after, the composition is made without
// it (the engine's own items still there) and no code of the freed
// machine runs; a composition made before keeps its item, which answers
// nothing, and both are deleted cleanly.
TEST_F(MachineSeams, ACompositionReadAfterTheMachineWentLeavesItsItemsOut) {
  TempDir dir;
  const std::string path = dir.Path() + "/lamps.xml";
  {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string text =
        "<scene><compositions><composition id=\"main\"><space><children>"
        "<lamp id=\"glow\"/><light id=\"sun\"/><lamp id=\"@embedded\"/>"
        "</children></space></composition></compositions></scene>";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  auto host = std::make_unique<S3DCompositionManager>();
  HostManager() = host.get();
  ASSERT_EQ(Value(u"registerAll"), 0);
  auto* composer = new S3DSceneComposer(host.get());
  ASSERT_EQ(composer->LoadComposeFile(std::u16string(path.begin(), path.end()).c_str()), 0);
  S3DSceneComposer::CompositionInfo* info = composer->FindComposition(u"main");
  ASSERT_NE(info, nullptr);
  S3DSceneComposer::Composition* before = composer->CreateComposition(info, nullptr, 0);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(before->FindItemByPath(u"glow"), nullptr) << "the script's item while its machine lives";
  const int64_t made = Ticks().load();
  EXPECT_GE(made, 1);

  FreeMachine();
  S3DSceneComposer::Composition* after = composer->CreateComposition(info, nullptr, 0);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->FindItemByPath(u"glow"), nullptr) << "the keyword makes nothing once the machine went";
  EXPECT_NE(after->FindItemByPath(u"sun"), nullptr) << "the engine's own item";
  auto* kept = before->FindItemByPath(u"glow");
  ASSERT_NE(kept, nullptr);
  kept->OnUpdateFrame(0.5, 1);
  EXPECT_EQ(Ticks().load(), made) << "no code of the freed machine ran";
  delete after;
  delete before;
  delete composer;
  host.reset();
}

// The machine released on another thread while one of the engine's holders
// runs the script's code on this one (an item's handler, a creator's
// constructor, a plug-in entry's create and query functions): the release
// waits for it, the code ends whole (the class's or the script's other
// function still there), and the holder runs nothing after.
class MachineSeamsRunning : public MachineSeams, public ::testing::WithParamInterface<int> {};

TEST_P(MachineSeamsRunning, AReleaseOnAnotherThreadWaitsForTheScriptsRunningCode) {
  auto host = std::make_unique<S3DCompositionManager>();
  HostManager() = host.get();
  ASSERT_EQ(Value(u"registerSlow"), 0);
  std::unique_ptr<S3DSceneComposer::ItemSerializer> item(host->CreateItem(u"slow"));
  ASSERT_TRUE(item);
  ASSERT_EQ(host->GetPluginCount(), 1u);
  MirelGL::S3DSceneComposerDynamicPlugin* plugin = host->GetPlugin(0);
  uint32_t entries = 0;
  const MirelGL::S3DSCENE_PLUGIN_ENTRY* entry = plugin->GetPluginEntries(&entries);
  ASSERT_EQ(entries, 1u);
  std::unique_ptr<S3DSceneComposer::ItemSerializer> made;
  const uint8_t bytes[8] = {};
  const struct {
    const char* holder;
    std::function<void()> run;
  } kHolders[] = {
      {"an item's handler", [&] { item->OnUpdateFrame(0.5, 1); }},
      {"a creator's constructor", [&] { made.reset(host->CreateItem(u"slowmade")); }},
      {"a plug-in entry's create",
       [&] { entry->create(plugin->GetHandle(), entry, reinterpret_cast<intptr_t>(bytes)); }},
      {"a plug-in entry's query", [&] { entry->second(plugin->GetHandle(), entry, 0); }},
  };
  const auto& row = kHolders[GetParam()];
  SCOPED_TRACE(row.holder);
  Gate& gate = HeldGate();
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.entered = false;
    gate.open = false;
  }
  std::thread running(row.run);
  EXPECT_TRUE(test_support::Eventually("the script's code running", [&] {
    std::lock_guard<std::mutex> lock(gate.mutex);
    return gate.entered;
  }));
  Kept().Reset();
  ReleaseInstances();
  m_functions.clear();
  std::atomic<bool> released{false};
  std::thread releasing([&] {
    m_vm->Release();
    released = true;
  });
  // The release has taken the machine's bindings off their list: it is
  // past its threads and at its holders, waiting for the running one.
  EXPECT_TRUE(test_support::Eventually("the release at the bindings",
                                       [&] { return Vantor::LMachineBinding::CountBindingsOf(m_vm) == 0; }));
  EXPECT_FALSE(released.load()) << "the release did not wait for the running code";
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
  }
  gate.changed.notify_all();
  running.join();
  releasing.join();
  EXPECT_EQ(Ticks().load(), 1) << "the running code ended whole";
  // Nothing runs after the release (the gate stays open: nothing waits).
  row.run();
  EXPECT_EQ(Ticks().load(), 1) << "nothing runs after the release";
  made.reset();
  item.reset();
  host.reset();
}

INSTANTIATE_TEST_SUITE_P(EachHolder, MachineSeamsRunning, ::testing::Range(0, 4));

// A cycle through a script item's members: the item (in its composition)
// holds its script object, which keeps the composition and the manager.
// Nothing releases it here: the fixture's release of the machine frees
// every object (its heap counts), the item letting its object go.
TEST_F(MachineSeams, ACycleThroughAScriptItemsMembersEndsWithTheMachine) {
  const auto made = Run(Global(u"make"));
  ASSERT_FALSE(made.exception) << ExceptionText(made);
  LPtr<LObject> manager(made.value.m_object);
  std::vector<LValue> arguments{scene_binding::Arg(manager.Ptr())};
  const auto composed = Run(Global(u"composerOf"), arguments.data(), 1);
  ASSERT_FALSE(composed.exception) << ExceptionText(composed);
  LPtr<LObject> composer(composed.value.m_object);
  scene_binding::EngineOf<S3DSceneComposer>(composer.Ptr())
      ->AddComposition(u"scene1", new S3DSceneComposer::CompositionInfo);
  arguments = {scene_binding::Arg(composer.Ptr()), scene_binding::Arg(manager.Ptr())};
  const auto cycled = Run(Global(u"keeperCycle"), arguments.data(), 2);
  ASSERT_FALSE(cycled.exception) << ExceptionText(cycled);
  EXPECT_EQ(cycled.value.AsInteger(), 1);
  arguments.clear();
  composer.Reset();
  manager.Reset();
}

// A creator's constructor that makes an item of its own keyword again (in
// the same composition): each level runs in turn, nested in the one that
// made it, on the creator's task, and every item is made.
TEST_F(MachineSeams, ACreatorsConstructorMakingItsOwnKeywordNestsWhole) {
  const auto made = Run(Global(u"make"));
  ASSERT_FALSE(made.exception) << ExceptionText(made);
  LPtr<LObject> manager(made.value.m_object);
  std::vector<LValue> arguments{scene_binding::Arg(manager.Ptr())};
  const auto composed = Run(Global(u"composerOf"), arguments.data(), 1);
  ASSERT_FALSE(composed.exception) << ExceptionText(composed);
  LPtr<LObject> composer(composed.value.m_object);
  scene_binding::EngineOf<S3DSceneComposer>(composer.Ptr())
      ->AddComposition(u"scene1", new S3DSceneComposer::CompositionInfo);
  arguments = {scene_binding::Arg(composer.Ptr()), scene_binding::Arg(manager.Ptr())};
  const auto nested = Run(Global(u"nest"), arguments.data(), 2);
  ASSERT_FALSE(nested.exception) << ExceptionText(nested);
  EXPECT_EQ(nested.value.AsInteger(), 4);
  EXPECT_EQ(Ticks().load(), 4) << "each level's constructor ran once";
  arguments.clear();
  composer.Reset();
  manager.Reset();
}

// The script's machine released on another thread while an expression of a
// manager's machine made from it runs the script's code (held in a
// native): the manager sees the machine gone at once, the release waits
// for the running code, which ends whole (its class and function still
// there), and the manager then evaluates nothing.
TEST_F(MachineSeams, AParentReleasedWhileAnExpressionOfItsManagerRuns) {
  auto manager = std::make_unique<S3DCompositionManager>();
  manager->InitializeScripts(nullptr, nullptr, 0, m_vm, false);
  Gate& gate = HeldGate();
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.entered = false;
    gate.open = false;
  }
  Vantor::LValue value;
  std::thread evaluating([&] {
    value = manager->EvaluateExpression(u"slowExpression()", nullptr);
  });
  EXPECT_TRUE(test_support::Eventually("the expression inside the native", [&] {
    std::lock_guard<std::mutex> lock(gate.mutex);
    return gate.entered;
  }));
  ReleaseInstances();
  m_functions.clear();
  std::atomic<bool> released{false};
  std::thread releasing([&] {
    m_vm->Release();
    released = true;
  });
  EXPECT_TRUE(test_support::Eventually("the manager to see its machine's reference gone",
                                       [&] { return manager->GetVantorMachine() == nullptr; }));
  EXPECT_FALSE(released.load()) << "the release did not wait for the running expression";
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
  }
  gate.changed.notify_all();
  evaluating.join();
  releasing.join();
  EXPECT_EQ(value.AsInteger(), 10) << "the expression ended whole";
  EXPECT_EQ(Ticks().load(), 1);
  EXPECT_EQ(manager->EvaluateExpression(u"1 + 1", nullptr).AsInteger(), 0);
  manager.reset();
}

// Each order the host may let a parent machine and a manager's machine made
// from it go, after one expression on the manager: the script objects both
// held are all freed (Object::LiveBlocks counts them).
TEST_F(MachineSeams, AManagersMachineMadeFromAnotherLeavesNothingInEitherOrder) {
  enum class Order { parentFirst, managerFirst, parentOnAnotherThread };
  const struct {
    const char* name;
    Order order;
  } kOrders[] = {
      {"the parent first", Order::parentFirst},
      {"the manager first", Order::managerFirst},
      {"the parent from another thread", Order::parentOnAnotherThread},
  };
  for (const auto& row : kOrders) {
    SCOPED_TRACE(row.name);
    const int64_t before = Object::LiveBlocks();
    auto* parent = new LVirtualMachine();
    parent->Initialize();
    auto manager = std::make_unique<S3DCompositionManager>();
    manager->InitializeScripts(nullptr, nullptr, 0, parent, false);
    EXPECT_EQ(manager->EvaluateExpression(u"6 * 7", nullptr).AsInteger(), 42);
    const auto releaseParent = [parent] {
      parent->Release();
      LPtr<LVirtualMachine>::Release(parent);
    };
    switch (row.order) {
      case Order::parentFirst:
        releaseParent();
        EXPECT_EQ(manager->GetVantorMachine(), nullptr);
        manager.reset();
        break;
      case Order::managerFirst:
        manager.reset();
        releaseParent();
        break;
      case Order::parentOnAnotherThread: {
        std::thread releasing(releaseParent);
        releasing.join();
        EXPECT_EQ(manager->EvaluateExpression(u"1 + 1", nullptr).AsInteger(), 0) << "nothing runs once it went";
        manager.reset();
        break;
      }
    }
    EXPECT_EQ(Object::LiveBlocks(), before) << "script objects left";
  }
}

}  // namespace vantor_scene_machine_seams_test
}  // namespace VantorCompilerTest
