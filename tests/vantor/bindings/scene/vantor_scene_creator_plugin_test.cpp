// Creators of script classes and plug-in entries written in script: what
// they hand over, to whom it then belongs, and what they report. The heaps'
// counts come back after each test (nothing leaks, and ASan sees nothing
// deleted twice).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_current_guards.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "common/mirelglx/render/composition/s3d_scene_composer_plugin.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "vantor/bindings/scene/vantor_scene_custom_controller.h"
#include "vantor/bindings/scene/vantor_scene_custom_item.h"
#include "vantor/bindings/scene/vantor_scene_item_creator.h"
#include "vantor/bindings/scene/vantor_scene_plugin_descriptor.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_scene_creator_plugin_test {

using MirelGL::S3DCompositionManager;
using MirelGL::S3DSceneComposer;
using Vantor::LSceneItemCreator;
using Vantor::LScenePluginDescriptor;

// A composer that counts the script errors it is told of.
class CountingComposer : public S3DSceneComposer {
 public:
  using S3DSceneComposer::S3DSceneComposer;
  void ReportScriptError(const char16_t* message, const char16_t* file, int32_t line, int32_t column) override {
    messages.emplace_back(message ? message : u"");
    lines.push_back(line);
    files.emplace_back(file ? file : u"");
    columns.push_back(column);
  }
  using S3DSceneComposer::ReportScriptError;
  std::vector<std::u16string> messages;
  std::vector<std::u16string> files;
  std::vector<int32_t> lines;
  std::vector<int32_t> columns;
};

void ManagerSeenNative(LContext& context) {
  Vantor::Binding::ReturnInteger(context, int64_t(S3DCompositionManager::GetCurrentManager() != nullptr));
}

// An engine object a composition owns: scripts only refer to it.
MirelGL::S3DMultiModelSerializer*& Owned() {
  static MirelGL::S3DMultiModelSerializer* owned = nullptr;
  return owned;
}
void OwnedNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneMultiModel",
                                      static_cast<S3DSceneComposer::Parameter*>(Owned()));
}

const char16_t kClasses[] =
    u"native long managerSeen();\n"
    u"native Quillon4.SceneMultiModel owned();\n"
    u"class Walker extends Quillon4.SceneCustomController {\n"
    u"  public long seen;\n"
    u"  public Walker() : SceneCustomController(\"walker\") { seen = managerSeen(); }\n"
    u"}\n"
    u"class Thrower extends Quillon4.SceneCustomController {\n"
    u"  public Thrower() : SceneCustomController(\"thrower\") { throw new Exception(\"boom\"); }\n"
    u"}\n"
    u"class OnlyArgument extends Quillon4.SceneCustomController {\n"
    u"  public OnlyArgument(int n) : SceneCustomController(\"arg\") { }\n"
    u"}\n"
    u"class Bare { public long n; }\n"
    u"Object makeWalker(Pointer p) { keep(p); return new Walker(); }\n"
    u"Object makeMulti(Pointer p) { return new Quillon4.SceneMultiModel(); }\n"
    u"Object makeOwned(Pointer p) { return owned(); }\n"
    u"Object makeNull(Pointer p) { return null; }\n"
    u"Object makeThrow(Pointer p) { throw new Exception(\"no\"); }\n"
    u"long query(Quillon4.SceneParameter o) { keep(o); return 0x100000007; }\n"
    u"long queryThrow(Quillon4.SceneParameter o) { throw new Exception(\"no\"); }\n";

class SceneCreators : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"managerSeen", ManagerSeenNative);
    m_vm->AddNativeFunction(u"owned", OwnedNative);
    Script(kClasses);
  }
  void TearDown() override {
    delete Owned();
    Owned() = nullptr;
    StructureScript::TearDown();
  }
  // A global function with one reference for a descriptor to take over.
  LFunctionObj* Function(const char16_t* name) {
    LFunctionObj* function = Global(name);
    EXPECT_NE(function, nullptr) << LString(name).ToMultiByte();
    LPtr<LFunctionObj>::AddRef(function);
    return function;
  }
};

TEST_F(SceneCreators, OnlyAnOwnNoArgumentConstructorMakesAnObject) {
  const struct {
    const char16_t* cls;
    bool constructor;
  } cases[] = {{u"Walker", true}, {u"OnlyArgument", false}, {u"Bare", false}};
  for (const auto& c : cases) {
    LSceneItemCreator creator(m_vm->GetClassByPath(c.cls));
    EXPECT_EQ(creator.GetConstructor() != nullptr, c.constructor) << LString(c.cls).ToMultiByte();
    S3DSceneComposer::Parameter* made = creator.CreateObject();
    EXPECT_EQ(made != nullptr, c.constructor) << LString(c.cls).ToMultiByte();
    // The caller owns what it got; its script object goes with it.
    delete made;
  }
  // The creator counts its class: the manager may keep it after the
  // registering script let the class go.
  LClass* walker = m_vm->GetClassByPath(u"Walker");
  const int32_t before = walker->m_refCount.load();
  {
    LSceneItemCreator creator(walker);
    EXPECT_EQ(walker->m_refCount.load(), before + 1);
  }
  EXPECT_EQ(walker->m_refCount.load(), before);
}

TEST_F(SceneCreators, TheManagerCreatesThroughItAndTheObjectHoldsItsScriptObject) {
  auto* manager = new S3DCompositionManager;
  manager->RegisterControllerCreator(u"walker", new LSceneItemCreator(m_vm->GetClassByPath(u"Walker")));
  S3DSceneComposer::Controller* controller = manager->CreateController(u"walker");
  ASSERT_NE(controller, nullptr);
  auto* custom = Vantor::SceneCustomController::FromCast(
      controller->DynamicCast(&Vantor::SceneCustomController::m_RuntimeClass));
  ASSERT_NE(custom, nullptr);
  EXPECT_TRUE(custom->IsHoldingScriptObject());
  // The current manager was visible inside the constructor.
  EXPECT_EQ(custom->GetScriptObject()->GetIntegerAs(u"seen", -1), 1);
  // The owner deletes it: the script object is freed, nothing twice.
  delete controller;
  delete manager;
}

TEST_F(SceneCreators, AConstructorThatThrowsAfterAttachingStillGivesItsObject) {
  auto* manager = new S3DCompositionManager;
  {
    CountingComposer composer(manager);
    MirelGL::CurrentComposerGuard current(&composer);
    LSceneItemCreator creator(m_vm->GetClassByPath(u"Thrower"));
    LFunctionObj* constructor = creator.GetConstructor();
    ASSERT_TRUE(constructor && constructor->m_code && constructor->m_code->m_source);
    constructor->m_code->m_source->m_fileName = u"thrower.vs";
    S3DSceneComposer::Parameter* made = creator.CreateObject();
    EXPECT_NE(made, nullptr);
    ASSERT_EQ(composer.messages.size(), 1u);
    EXPECT_NE(composer.messages[0].find(u"boom"), std::u16string::npos);
    // Where it was thrown: the constructor's line of the script (after the
    // five lines the fixtures put first).
    EXPECT_EQ(composer.files[0], u"thrower.vs");
    EXPECT_EQ(composer.lines[0], 13);
    EXPECT_EQ(composer.columns[0], 0);
    delete made;
  }
  delete manager;
}

TEST_F(SceneCreators, PluginEntriesHandOverOnlyWhatTheCallerCanOwnAlone) {
  const uint8_t context[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  {
    LScenePluginDescriptor walker({5, u"walk", u"a walker", Function(u"makeWalker"), nullptr});
    EXPECT_EQ(walker.GetKind(), 5);
    EXPECT_EQ(walker.QueryObject(nullptr, nullptr), 0);  // no query function
    S3DSceneComposer::Parameter* made = walker.CreateObject(nullptr, context);
    ASSERT_NE(made, nullptr);
    // The 8 bytes reached the script in a Pointer of their own.
    auto* pointer = dynamic_cast<LPointerObj*>(Kept().Ptr());
    ASSERT_NE(pointer, nullptr);
    const uint8_t* bytes = pointer->GetPointer(0, 8);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, context, 8), 0);
    Kept().Reset();
    // A null context gives 8 zero bytes.
    S3DSceneComposer::Parameter* second = walker.CreateObject(nullptr, nullptr);
    pointer = dynamic_cast<LPointerObj*>(Kept().Ptr());
    ASSERT_NE(pointer, nullptr);
    const uint8_t zeros[8] = {};
    EXPECT_EQ(std::memcmp(pointer->GetPointer(0, 8), zeros, 8), 0);
    Kept().Reset();
    delete made;
    delete second;
  }
  {
    // An engine object its constructor made: the caller owns it, the
    // script's wrapper deletes nothing when it goes.
    LScenePluginDescriptor multi({1, nullptr, nullptr, Function(u"makeMulti"), nullptr});
    S3DSceneComposer::Parameter* made = multi.CreateObject(nullptr, context);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(&MirelGL::S3DMultiModelSerializer::m_RuntimeClass));
    EXPECT_EQ(std::u16string(multi.GetName().GetString()), u"");
    delete made;
  }
  {
    // One the composition owns: null, still the composition's.
    Owned() = new MirelGL::S3DMultiModelSerializer;
    const struct {
      const char16_t* create;
    } cases[] = {{u"makeOwned"}, {u"makeNull"}, {u"makeThrow"}};
    for (const auto& c : cases) {
      LScenePluginDescriptor entry({2, u"e", u"d", Function(c.create), nullptr});
      EXPECT_EQ(entry.CreateObject(nullptr, context), nullptr) << LString(c.create).ToMultiByte();
    }
    EXPECT_FALSE(Owned()->IsKindOf(nullptr));  // still alive (ASan would see a freed object)
  }
}

// Through the manager's plug-in list: the dynamic plug-in owns the entry,
// its table's functions reach the script's, the manager's end frees it.
TEST_F(SceneCreators, AScriptEntryJoinsTheManagersPlugin) {
  MirelGL::InstallScenePluginHooks();
  auto* manager = new S3DCompositionManager;
  ASSERT_EQ(manager->AddPluginDescriptor(static_cast<MirelGL::S3DSceneComposerDynamicPlugin::Descriptor*>(
                new LScenePluginDescriptor({9, u"multi", u"many models", Function(u"makeMulti"), Function(u"query")}))),
            0);
  ASSERT_EQ(manager->GetPluginCount(), 1u);
  MirelGL::S3DSceneComposerDynamicPlugin* plugin = manager->GetPlugin(0);
  ASSERT_NE(plugin, nullptr);
  uint32_t count = 0;
  const MirelGL::S3DSCENE_PLUGIN_ENTRY* entries = plugin->GetPluginEntries(&count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(entries[0].kind, 9);
  const uint8_t context[8] = {};
  auto* made = static_cast<S3DSceneComposer::Parameter*>(
      entries[0].create(plugin->GetHandle(), &entries[0], reinterpret_cast<intptr_t>(context)));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(entries[0].second(plugin->GetHandle(), &entries[0], reinterpret_cast<intptr_t>(made)), 7);
  Kept().Reset();
  delete made;
  delete manager;
}

TEST_F(SceneCreators, QueriesWrapTheObjectByItsTypeName) {
  LScenePluginDescriptor entry({3, u"q", u"d", Function(u"makeNull"), Function(u"query")});
  EXPECT_EQ(entry.QueryObject(nullptr, nullptr), 7);
  ASSERT_TRUE(Kept());
  EXPECT_EQ(std::u16string(Kept()->m_class->m_name), u"SceneParameter");
  Kept().Reset();
  auto* item = new MirelGL::S3DMultiModelSerializer;
  EXPECT_EQ(entry.RunOperation(nullptr, reinterpret_cast<intptr_t>(static_cast<S3DSceneComposer::Parameter*>(item))),
            7);
  ASSERT_TRUE(Kept());
  LString fullName;
  Kept()->m_class->GetFullName(fullName);
  EXPECT_EQ(fullName, LString(item->GetTypeName()));
  Kept().Reset();
  delete item;
  LScenePluginDescriptor throwing({4, u"q", u"d", Function(u"makeNull"), Function(u"queryThrow")});
  EXPECT_EQ(throwing.QueryObject(nullptr, nullptr), 0);
}

// An item in a composition reports each missing method to the
// composition's composer, once per step.
TEST_F(SceneCreators, AnItemInACompositionReportsToItsComposer) {
  auto* manager = new S3DCompositionManager;
  {
    CountingComposer composer(manager);
    auto* composition = new S3DSceneComposer::Composition(&composer, nullptr, nullptr, 0);
    LPtr<LObject> bare(m_vm->GetClassByPath(u"Bare")->NewInstance());
    LPtr<LObject>::AddRef(bare.Ptr());  // the one the item gives back
    auto* item = new Vantor::S3DSceneCustomItem(m_vm, bare.Ptr(), u"bare");
    item->HoldScriptObject();
    bare.Reset();
    composition->AddItemChildOf(composition, item, u"b");
    EXPECT_EQ(item->GetComposer(), &composer);
    for (int step = 1; step <= 2; step++) {
      static_cast<MirelGL::S3DScene::Item*>(item)->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 1);
      ASSERT_EQ(composer.messages.size(), size_t(step));
    }
    EXPECT_NE(composer.messages[0].find(u"関数の実装が存在しません"), std::u16string::npos);
    EXPECT_EQ(composer.files[0], u"");
    EXPECT_EQ(composer.lines[0], 0);
    delete composition;
  }
  delete manager;
}

}  // namespace
}  // namespace VantorCompilerTest
