// The composition manager: the built-in keyword table, plug-ins through the
// scene item layer's hooks, closing, and the editor's text setter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_item_creator.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "kavren/ks_context.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"

namespace MirelGL {
// The plug-in class belongs to the scene item layer; the tests make their
// own stand-in through the hooks.
class S3DSceneComposerDynamicPlugin {
 public:
  // The start, event and end hooks append one line per call, so a test can compare the order of
  // the calls as well as their content.
  std::vector<std::string> calls;
  // Addresses only: the tests pass local integers as descriptors, and nothing reads through these
  // pointers.
  std::vector<const void*> descriptors;
};
}  // namespace MirelGL

namespace s3d_composition_manager_test {

using composer_test::HeapBlocks;
using MirelGL::S3DCompositionManager;
using MirelGL::S3DSceneComposer;
using MirelGL::S3DSceneComposerDynamicPlugin;
using Kind = S3DCompositionManager::KeywordKind;

// Lists the keywords of one kind in table order. The rows come from a static call, so no manager
// is needed and nothing registered at run time appears here.
std::vector<std::string> Keywords(Kind kind) {
  uint32_t n = 0;
  const S3DCompositionManager::Registration* rows = S3DCompositionManager::GetBuiltInRows(kind, &n);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(composer_test::Utf8(rows[i].keyword));
  return out;
}

TEST(ComposerManagerKeywords, TheTableHoldsEveryKeywordAndRegistersTheClassesThatExist) {
  const auto items = Keywords(Kind::item), controllers = Keywords(Kind::controller),
             procedures = Keywords(Kind::procedure);
  // The sizes and the positions checked below pin the table, so adding, removing or moving a
  // built-in keyword means changing these expectations as well.
  EXPECT_EQ(items.size(), 33u);
  EXPECT_EQ(controllers.size(), 53u);
  EXPECT_EQ(procedures.size(), 7u);
  EXPECT_EQ(items.front(), "space");
  EXPECT_EQ(items.back(), "shading_effector");
  EXPECT_EQ(controllers[0], "script_obj_instance");
  EXPECT_EQ(controllers[1], "kavren_instance");
  EXPECT_EQ(controllers[36], "treee_mesh_builder") << "the documents' spelling";
  EXPECT_EQ(controllers.back(), "canvas_blur_effector");
  EXPECT_EQ(procedures, (std::vector<std::string>{"atlas_texture", "texture3d_builder", "image_rep", "perlin_image",
                                                  "image_inverser", "bump_normal", "comp_baker"}));
  S3DCompositionManager manager;
  // Counts the rows that carry a class over all three kinds, for comparison with the sizes of the
  // registries.
  uint32_t withClass = 0;
  for (Kind kind : {Kind::item, Kind::controller, Kind::procedure}) {
    uint32_t n = 0;
    const S3DCompositionManager::Registration* rows = S3DCompositionManager::GetBuiltInRows(kind, &n);
    for (uint32_t i = 0; i < n; ++i) {
      // Each kind has a registry of its own, so the keyword must be looked up in the one that
      // belongs to its row.
      const bool registered = (kind == Kind::item         ? manager.FindItemCreator(rows[i].keyword)
                               : kind == Kind::controller ? manager.FindControllerCreator(rows[i].keyword)
                                                          : manager.FindProcedureCreator(rows[i].keyword)) != nullptr;
      // A row without a runtime class is a known keyword that gets no creator, so the lookup has
      // to fail for it.
      EXPECT_EQ(registered, rows[i].runtimeClass != nullptr) << composer_test::Utf8(rows[i].keyword);
      withClass += rows[i].runtimeClass != nullptr;
    }
  }
  // Catches what the lookups cannot: a keyword registered beyond the table, or one listed twice
  // with a class in the same kind, where the second registration replaces the first and the sum
  // falls short.
  EXPECT_EQ(manager.GetItemKeywordCount() + manager.GetControllerKeywordCount() + manager.GetProcedureKeywordCount(),
            withClass);
  // Without this the checks above would also pass if no row had a class, with both sides at zero.
  EXPECT_NE(manager.FindItemCreator(u"space"), nullptr);
}

// Hooks of a test plug-in layer: each plug-in records its calls.
int g_made = 0, g_released = 0;
S3DSceneComposerDynamicPlugin* MakePlugin(S3DCompositionManager*) {
  ++g_made;
  return new S3DSceneComposerDynamicPlugin;
}
// Undoes MakePlugin, so it may be given only plug-ins that came from there. The count tells the
// tests when the manager lets its own plug-in go.
void ReleasePlugin(S3DSceneComposerDynamicPlugin* plugin) {
  ++g_released;
  delete plugin;
}
// The 0 is what AddPluginDescriptor hands back on success; without hooks that call gives 1.
int32_t AddDescriptor(S3DSceneComposerDynamicPlugin* plugin, const void* descriptor) {
  plugin->descriptors.push_back(descriptor);
  return 0;
}
void* StartPlugin(S3DSceneComposerDynamicPlugin* plugin, const void* context) {
  // Only the first byte of the context is logged, and the tests use it to tell scenes apart: a
  // context starting with 7 gives "start 7".
  plugin->calls.push_back("start " + std::to_string(static_cast<const uint8_t*>(context)[0]));
  // Using the plug-in's own address as the handle lets the later hooks check that each plug-in
  // gets back its own handle and not that of another.
  return plugin;  // the handle
}
void EventPlugin(S3DSceneComposerDynamicPlugin* plugin, void* handle, int32_t code) {
  // " none" is logged for any handle other than the plug-in's own, a null one included.
  plugin->calls.push_back("event " + std::to_string(code) + (handle == plugin ? " own" : " none"));
}
void EndPlugin(S3DSceneComposerDynamicPlugin* plugin, void* handle) {
  plugin->calls.push_back(std::string("end") + (handle == plugin ? " own" : " none"));
}
// Filled by position, so the order here has to follow the members of PluginHooks.
const S3DCompositionManager::PluginHooks kHooks = {MakePlugin, ReleasePlugin, AddDescriptor,
                                                   StartPlugin, EventPlugin,  EndPlugin};

// The hooks in force for a scope.
struct HooksScope {
  // Also clears the counters, so each test counts its plug-ins from zero.
  explicit HooksScope(const S3DCompositionManager::PluginHooks* hooks) {
    S3DCompositionManager::SetPluginHooks(hooks);
    g_made = g_released = 0;
  }
  // Sets no hooks rather than the earlier ones, so scopes must not be nested. A scope has to be
  // declared before the manager it serves: the manager's end still calls the end and release
  // hooks.
  ~HooksScope() { S3DCompositionManager::SetPluginHooks(nullptr); }
};

TEST(ComposerManagerPlugins, WithoutTheLayersHooksThereAreNoPlugins) {
  HooksScope none(nullptr);
  S3DCompositionManager manager;
  int descriptor = 0;
  EXPECT_EQ(manager.AddPluginDescriptor(&descriptor), 1);
  EXPECT_EQ(manager.GetPluginCount(), 0u);
  EXPECT_EQ(manager.GetPlugin(0), nullptr);
  uint8_t context[S3DCompositionManager::kSceneContextSize] = {9};
  // With no plug-in listed, starting, notifying and ending still have to work, and the context has
  // to be gone after the end.
  manager.StartScene(context);
  manager.NotifyPlugins(3);
  manager.EndScene();
  EXPECT_FALSE(manager.GetSceneContext(context));
}

TEST(ComposerManagerPlugins, TheOwnPluginIsMadeOnceAndToldOfTheScene) {
  HooksScope hooks(&kHooks);
  {
    S3DCompositionManager manager;
    // Made by the test and not through the hooks, so the manager may list it and call it but must
    // not release it.
    S3DSceneComposerDynamicPlugin outside;
    int a = 0, b = 0;
    EXPECT_EQ(manager.AddPluginDescriptor(&a), 0);
    EXPECT_EQ(manager.AddPluginDescriptor(&b), 0);
    // Two descriptors, one plug-in: the first call makes it and the second adds to the same one,
    // as its descriptor list shows.
    EXPECT_EQ(g_made, 1);
    ASSERT_EQ(manager.GetPluginCount(), 1u);
    S3DSceneComposerDynamicPlugin* own = manager.GetPlugin(0);
    EXPECT_EQ(own->descriptors, (std::vector<const void*>{&a, &b}));
    manager.AddPlugin(&outside);
    uint8_t context[S3DCompositionManager::kSceneContextSize] = {7};
    manager.StartScene(context);
    manager.NotifyPlugins(12);
    manager.EndScene();
    manager.NotifyPlugins(13);  // after the end the handles are gone
    // One list serves both plug-ins, because one that was added from outside is told of the scene
    // just as the manager's own is. "event 13 none" shows that a plug-in still hears of events
    // once its scene has ended, but without a handle.
    const std::vector<std::string> expected = {"start 7", "event 12 own", "end own", "event 13 none"};
    EXPECT_EQ(own->calls, expected);
    EXPECT_EQ(outside.calls, expected);
    manager.Close();
    EXPECT_EQ(g_released, 1) << "closing releases the own plug-in";
    ASSERT_EQ(manager.GetPluginCount(), 1u);
    EXPECT_EQ(manager.GetPlugin(0), &outside) << "others stay listed";
    // The hooks outlast Close, so the closed manager can make an own plug-in again. It joins the
    // one from outside, which stayed listed.
    EXPECT_EQ(manager.AddPluginDescriptor(&a), 0);
    EXPECT_EQ(g_made, 2) << "a new one after closing";
  }
  // One release came from Close and one from the manager's destructor, matching the two plug-ins
  // made.
  EXPECT_EQ(g_released, 2) << "the manager's end releases it too";
}

// Starting again, closing and the manager's end while a scene runs end the
// started plug-ins first: their handles are never dropped unended.
TEST(ComposerManagerPlugins, ASecondStartAndACloseEndTheStartedSceneFirst) {
  HooksScope hooks(&kHooks);
  // Declared outside the block because its log is read after the manager is gone. The manager's
  // own plug-in could not serve for that: ReleasePlugin deletes it, and its log with it.
  S3DSceneComposerDynamicPlugin outside;
  {
    S3DCompositionManager manager;
    int a = 0;
    ASSERT_EQ(manager.AddPluginDescriptor(&a), 0);
    manager.AddPlugin(&outside);
    uint8_t first[S3DCompositionManager::kSceneContextSize] = {1}, second[S3DCompositionManager::kSceneContextSize] = {2};
    manager.StartScene(first);
    // Starts over a running scene. The expected log has "end own" between the two starts, so the
    // first handle is ended before the second context is handed out.
    manager.StartScene(second);
    uint8_t seen[S3DCompositionManager::kSceneContextSize] = {};
    ASSERT_TRUE(manager.GetSceneContext(seen));
    EXPECT_EQ(seen[0], 2);
    const std::vector<std::string> twice = {"start 1", "end own", "start 2"};
    EXPECT_EQ(outside.calls, twice);
    manager.Close();
    EXPECT_FALSE(manager.GetSceneContext(seen));
    EXPECT_EQ(outside.calls, (std::vector<std::string>{"start 1", "end own", "start 2", "end own"}));
    // Close released the own plug-in, so another is made for the last part. The plug-in from
    // outside needs no second AddPlugin.
    ASSERT_EQ(manager.AddPluginDescriptor(&a), 0);
    manager.StartScene(first);
    // Drops the log so far, so that what is left at the end can only come from the manager's
    // destructor.
    outside.calls.clear();
  }  // the manager ends while the scene runs
  EXPECT_EQ(outside.calls, (std::vector<std::string>{"end own"}));
}

TEST(ComposerManagerClose, ScriptRegistrationsAndCachedComposersGo) {
  // Its Create is of no interest here: the test asks only whether the registrations are still
  // found after closing.
  struct ScriptCreator : S3DSceneComposer::ItemCreator {
    S3DSceneComposer::Parameter* Create() override { return nullptr; }
  };
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager parent, manager;
    manager.SetParentManager(&parent);
    // The same keyword may stand in all three registries. Each call gets a creator of its own
    // because a registry deletes what it holds; one shared object would be deleted more than once.
    manager.RegisterItemCreator(u"scripted", new ScriptCreator);
    manager.RegisterControllerCreator(u"scripted", new ScriptCreator);
    manager.RegisterProcedureCreator(u"scripted", new ScriptCreator);
    // The new composer goes straight into the cache, which takes over its unit, so the test has
    // nothing to release.
    manager.AddCachedComposer(u"a.xml", manager.CreateComposer());
    manager.AddCachedComposer(u"b.xml", manager.CreateComposer());
    Kavren::KSContext* context = manager.GetKavrenContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(manager.GetKavrenContext(), context) << "one context";
    manager.Close();
    EXPECT_EQ(manager.GetCachedComposerCount(), 0u);
    EXPECT_EQ(manager.GetParentManager(), nullptr);
    EXPECT_EQ(manager.FindItemCreator(u"scripted"), nullptr);
    EXPECT_EQ(manager.FindControllerCreator(u"scripted"), nullptr);
    EXPECT_EQ(manager.FindProcedureCreator(u"scripted"), nullptr);
    EXPECT_NE(manager.FindItemCreator(u"space"), nullptr) << "built-in creators stay";
    // Checked only for being there. The old pointer is no use for comparison after Close, since a
    // new context may land at the same address.
    EXPECT_NE(manager.GetKavrenContext(), nullptr) << "made again on use";
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// An editor recording what its setters were given.
class RecordingEditor : public MirelGL::S3DCompositionEditorInterface {
 public:
  // Holds the latest call as text: the setter, the index and enough of the value to recognise it.
  // It stays empty until a setter runs.
  std::string last;
  ~RecordingEditor() override = default;

 protected:
  void SetMatrixParameter(uint32_t i, const MirelGL::S3DMatrix& m) override {
    // The first and the ninth of the nine numbers in the text, so both ends of the matrix are seen
    // to arrive.
    last = "matrix " + std::to_string(i) + " " + std::to_string(m.m[0][0]) + " " + std::to_string(m.m[2][2]);
  }
  void SetScalarParameter(uint32_t i, double v) override { last = "scalar " + std::to_string(i) + " " + std::to_string(v); }
  void SetIntegerParameter(uint32_t i, int32_t v) override { last = "integer " + std::to_string(i) + " " + std::to_string(v); }
  void SetBooleanParameter(uint32_t i, bool v) override { last = "boolean " + std::to_string(i) + (v ? " true" : " false"); }
  void SetTextParameter(uint32_t i, const char16_t* v) override {
    // The length is found from the terminating zero, so an empty text is logged as 0.
    last = "text " + std::to_string(i) + " " + std::to_string(std::u16string(v).size());
  }
  void SetRealsParameter(uint32_t i, const double* v, uint32_t n) override {
    // Reads the last element, which shows that the whole list was filled. It needs n to be at
    // least 1.
    last = "reals " + std::to_string(i) + " " + std::to_string(n) + " " + std::to_string(v[n - 1]);
  }
  void SetVectorParameter(uint32_t i, const MirelGL::S3DVector& v) override {
    last = "vector " + std::to_string(i) + " " + std::to_string(v.z);
  }
};

TEST(ComposerEditor, TextGoesToTheSetterOfItsTypeCode) {
  std::string sixteen;
  // Builds "1 2 ... 16 " with a blank at the end, which the parser has to accept.
  for (int i = 1; i <= 16; ++i) sixteen += std::to_string(i) + " ";
  // The refusals are of three sorts: text that is no value of the type ("4.5" for 7, "yes" for 8),
  // too few numbers (three for 14, which takes four), and a code without a setter (16). Real
  // values appear with six decimals because std::to_string writes them so: 2.5 becomes "2.500000".
  struct Case {
    uint32_t type;
    std::u16string text;
    bool parsed;
    std::string call;
  } cases[] = {
      {0, u"1 0 0 0 1 0 0 0 3", true, "matrix 2 1.000000 3.000000"},
      {4, u"2 0 0 0 1 0 0 0 5", true, "matrix 2 2.000000 5.000000"},
      {6, u"2.5", true, "scalar 2 2.500000"},
      {7, u"-42", true, "integer 2 -42"},
      {7, u"4.5", false, ""},
      {8, u"true", true, "boolean 2 true"},
      {8, u"yes", false, ""},
      {9, u"abc", true, "text 2 3"},
      {12, u"", true, "text 2 0"},
      {13, std::u16string(sixteen.begin(), sixteen.end()), true, "reals 2 16 16.000000"},
      {14, u"1 2 3 4", true, "reals 2 4 4.000000"},
      {14, u"1 2 3", false, ""},
      {15, u"1 2", true, "reals 2 2 2.000000"},
      {5, u"1 2 3", true, "vector 2 3.000000"},
      {16, u"1", false, ""},
  };
  for (const Case& c : cases) {
    // A new editor for each case, so the call recorded by one row cannot pass for that of the
    // next.
    RecordingEditor editor;
    EXPECT_EQ(editor.SetParameterText(2, c.type, c.text.c_str()), c.parsed) << c.type;
    if (c.parsed) {
      EXPECT_EQ(editor.last, c.call) << c.type;
    }
  }
}

}  // namespace
