// SceneComposer from scripts: a composer made for a manager the script then
// drops, a constructor without manager, compositions made from a
// definition added here (with a kept user object), items and controllers by
// keyword, the libraries and the compose-file loader. The heaps' counts come
// back after every test (the fixture).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "tests/vantor/bindings/scene/scene_binding_fixture.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_class.h"
#include "zsl/zsl_heap.h"

namespace Vantor::Binding {
void Quillon4_SceneComposer_init(LContext& context);
}

namespace VantorCompilerTest {
namespace vantor_bind_scene_composer_test {

using MirelGL::S3DCompositionManager;
using MirelGL::S3DSceneComposer;
using Composition = S3DSceneComposer::Composition;

using scene_binding::Arg;
using scene_binding::ClassAtNative;
using scene_binding::EngineOf;
using scene_binding::kNullText;

// construct(c, manager): the constructor's native over the caller's words,
// for an object the test made without running its constructor.
void ConstructNative(LContext& context) { Vantor::Binding::Quillon4_SceneComposer_init(context); }

// A manager the host owns, handed to the script without ownership.
S3DCompositionManager*& HostManager() {
  static S3DCompositionManager* manager = nullptr;
  return manager;
}
void HostManagerNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneManager", HostManager());
}

// The engine object of o as a script object of the class at Path (other
// bindings may hand an object out under another class).
template <const char16_t* Path>
void AsNative(LContext& context) {
  LNativeArguments arguments(context);
  std::shared_ptr<LReference> reference = Vantor::Binding::ReferenceFrom(arguments.NextNativeObject());
  Vantor::Binding::ReturnEngineObject(context, Path, reference ? reference->GetTarget() : nullptr);
}
constexpr char16_t kManagerPath[] = u"Quillon4.SceneManager";

constexpr char16_t kComposers[] =
    u"native Class classAt(String path);\n"
    u"native Quillon4.SceneManager asManager(Object o);\n"
    u"long logOn(Quillon4.SceneComposer c) { c.outputLog(\"x\"); return 0; }\n"
    u"long loadOn(Quillon4.SceneComposer c) { return c.loadComposeFile(\"nothing.xml\") ? 1 : 0; }\n"
    u"long texturesOn(Quillon4.SceneComposer c) { return c.getTextureLibrary() == null ? 0 : 1; }\n"
    u"long modelOn(Quillon4.SceneComposer c) { return c.getAssetModelAs(\"none\") == null ? 0 : 1; }\n"
    u"long controlOn(Quillon4.SceneComposer c) { return c.createController(null, 0, \"step\", \"\") == null ? 0 : 1; }\n"
    u"long endOn(Quillon4.SceneManager m) { m.endScene(); return 0; }\n"
    u"long infoOn(Quillon4.SceneManager m) { return m.getSceneInfo() == null ? 0 : 1; }\n"
    u"long registerOn(Quillon4.SceneManager m) { m.setItemClass(\"x\", classAt(\"Note\")); return 0; }\n"
    u"long registerNull() { hostManager().setItemClass(\"x\", null); return 0; }\n"
    u"long menuNull() { hostManager().addPluginMenu(1, \"a\", \"b\", null, null); return 0; }\n"
    u"long infoOfHost() { return hostManager().getSceneInfo() == null ? 0 : 1; }\n"
    u"native void construct(Quillon4.SceneComposer c, Object manager);\n"
    u"native Quillon4.SceneManager hostManager();\n"
    u"Quillon4.SceneComposer overHost() { return new Quillon4.SceneComposer(hostManager()); }\n"
    u"class Step extends Quillon4.SceneCustomController {\n"
    u"  public Step() : SceneCustomController(\"step\") { }\n"
    u"}\n"
    u"class Note { public long value; }\n"
    // The manager is the script's only while the composer is made.
    u"Quillon4.SceneComposer make() { Quillon4.SceneManager m = new Quillon4.SceneManager();\n"
    u"  m.setControllerClass(\"step\", classAt(\"Step\")); return new Quillon4.SceneComposer(m); }\n"
    u"long nullManager() { Quillon4.SceneComposer c = new Quillon4.SceneComposer(null); return 0; }\n"
    u"long fail(Quillon4.SceneComposer c) { construct(c, null); return 0; }\n"
    u"long log(Quillon4.SceneComposer c) { c.outputLog(\"a line\"); return 1; }\n"
    u"long load(Quillon4.SceneComposer c, String path) { return c.loadComposeFile(path) ? 1 : 0; }\n"
    u"Object comp(Quillon4.SceneComposer c, String name, long value) {\n"
    u"  if (value == 0) return c.createComposition(name, null);\n"
    u"  Note n = new Note(); n.value = value; return c.createComposition(name, n); }\n"
    u"Object child(Quillon4.SceneComposer c, Quillon4.SceneSpace s, String keyword, String path) {\n"
    u"  return c.createItemeChildOf(s, keyword, path); }\n"
    u"Object control(Quillon4.SceneComposer c, Quillon4.SceneItem i, long index, String keyword) {\n"
    u"  return c.createController(i, index, keyword, \"unused\"); }\n"
    u"Object scriptSpace(Quillon4.SceneComposer c) { return c.createItemeChildOf(new Quillon4.SceneSpace(), \"space\", \"\"); }\n"
    u"long nullItem(Quillon4.SceneComposer c) { c.createController(null, 0, \"step\", \"\"); return 0; }\n"
    u"long nullSpace(Quillon4.SceneComposer c) { c.createItemeChildOf(null, \"space\", \"\"); return 0; }\n"
    u"long libraries(Quillon4.SceneComposer c) {\n"
    u"  Quillon4.TextureLibrary a = c.getTextureLibrary(); Quillon4.TextureLibrary b = c.getTextureLibrary();\n"
    u"  Quillon4.Image image = new Quillon4.Image(); long r = 0;\n"
    u"  if (a != b) r += 1; if (a.addTextureAs(\"t\", image)) r += 10;\n"
    u"  if (b.getTextureCount() == 1 && b.getTextureAs(\"t\", true) != null) r += 100;\n"
    u"  if (c.getMaterialLibrary() != null && c.getModelPoseLibrary() != null) r += 1000;\n"
    u"  if (c.getAssetModelAs(\"none\") == null && c.getAssetAudioAs(\"none\") == null) r += 10000;\n"
    u"  return r; }\n";

class SceneComposerScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"classAt", ClassAtNative);
    m_vm->AddNativeFunction(u"construct", ConstructNative);
    m_vm->AddNativeFunction(u"hostManager", HostManagerNative);
    m_vm->AddNativeFunction(u"asManager", AsNative<kManagerPath>);
    Script(kComposers);
    const auto run = Run(Global(u"make"));
    ASSERT_FALSE(run.exception) << ExceptionText(run);
    m_composer = run.value.m_object;
    ASSERT_TRUE(m_composer);
  }
  void TearDown() override {
    m_composer.Reset();
    ReleaseInstances();
    StructureScript::TearDown();
  }
  S3DSceneComposer* Composer() { return EngineOf<S3DSceneComposer>(m_composer.Ptr()); }
  LValue Text(const char16_t* text) { return LValue(m_context->NewString(text)); }
  // name(values...): the call's result and exception text.
  struct Outcome {
    LValue value;
    std::string raised;
  };
  Outcome Call(const char16_t* name, std::vector<LValue> values) {
    const auto run = Run(Global(name), values.data(), int32_t(values.size()));
    return {run.value, ExceptionText(run)};
  }
  LValue Self() { return Arg(m_composer.Ptr()); }

  LPtr<LObject> m_composer;
};

TEST_F(SceneComposerScript, AComposerWithoutAManagerThrowsThenAndLater) {
  EXPECT_EQ(Call(u"nullManager", {}).raised, kNullText);
  LObject* bare = Instance(u"Quillon4.SceneComposer");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(Call(u"fail", {Arg(bare)}).raised, kNullText);
  // The empty reference stays on the object, so every call raises.
  auto* holder = dynamic_cast<LNativeObj*>(bare);
  ASSERT_NE(holder, nullptr);
  std::shared_ptr<LReference> reference = ReferenceOf(holder->GetNativeObject());
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(reference->GetTarget(), nullptr);
  EXPECT_EQ(Call(u"log", {Arg(bare)}).raised, kNullText);
  EXPECT_EQ(Call(u"load", {Arg(bare), Text(u"nothing.xml")}).raised, kNullText);
  // A composer with its manager logs.
  EXPECT_EQ(Call(u"log", {Self()}).value.m_slot, 1u);
}

// A composer over a manager the host owns does not keep it: once the host
// deletes the manager, every call on the composer raises and reaches
// nothing freed, and the composer goes when the script lets it go.
TEST_F(SceneComposerScript, AComposerWhoseHostsManagerWentRefuses) {
  HostManager() = new S3DCompositionManager;
  const auto made = Run(Global(u"overHost"));
  ASSERT_FALSE(made.exception) << ExceptionText(made);
  LPtr<LObject> composer(made.value.m_object);
  ASSERT_TRUE(composer);
  const LValue self = Arg(composer.Ptr());
  EXPECT_EQ(Call(u"load", {self, Text(u"nothing.xml")}).raised, "");
  EXPECT_EQ(Call(u"log", {self}).raised, "");
  delete HostManager();
  HostManager() = nullptr;
  for (const char16_t* name : {u"load", u"log", u"libraries"}) {
    std::vector<LValue> values{self};
    if (std::u16string(name) == u"load") values.push_back(Text(u"nothing.xml"));
    EXPECT_EQ(Call(name, values).raised, kNullText) << LString(name).ToMultiByte();
  }
  composer.Reset();
}

// The receivers of SceneComposer and SceneManager: none, or an object of
// the other class under the class's name, raises before anything is read
// or changed; a missing class or function argument raises too.
TEST_F(SceneComposerScript, ReceiversOfAnotherClassOrNoneRaise) {
  const LValue none = Arg(nullptr);
  const LValue composer = Self();
  const auto made = Run(Global(u"asManager"), &composer, 1);
  ASSERT_FALSE(made.exception) << ExceptionText(made);
  LPtr<LObject> composerAsManager(made.value.m_object);
  S3DCompositionManager* manager = Composer()->GetCompositionManager();
  ASSERT_NE(manager, nullptr);
  const struct {
    const char16_t* name;
    bool managerReceiver;
  } cases[] = {
      {u"logOn", false},      {u"loadOn", false},  {u"texturesOn", false},  {u"modelOn", false},
      {u"controlOn", false},  {u"endOn", true},    {u"infoOn", true},       {u"registerOn", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.name, {none}).raised, kNullText) << LString(c.name).ToMultiByte();
    if (c.managerReceiver) {
      EXPECT_EQ(Call(c.name, {Arg(composerAsManager.Ptr())}).raised, kNullText) << LString(c.name).ToMultiByte();
    }
  }
  composerAsManager.Reset();
  // The composer's item argument, and the manager's class and function;
  // the manager's main path over the composer's manager.
  EXPECT_EQ(Call(u"logOn", {composer}).raised, "");
  EXPECT_EQ(Call(u"controlOn", {composer}).raised, kNullText);
  HostManager() = manager;
  for (const char16_t* name : {u"registerNull", u"menuNull"})
    EXPECT_EQ(Call(name, {}).raised, kNullText) << LString(name).ToMultiByte();
  const Outcome info = Call(u"infoOfHost", {});
  EXPECT_EQ(info.raised, "");
  EXPECT_EQ(info.value.m_slot, 0u);  // no scene started
  HostManager() = nullptr;
  EXPECT_EQ(Composer()->GetCompositionManager(), manager);
}

TEST_F(SceneComposerScript, TheComposerKeepsTheManagerTheScriptDropped) {
  S3DSceneComposer* composer = Composer();
  ASSERT_NE(composer, nullptr);
  S3DCompositionManager* manager = composer->GetCompositionManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_NE(manager->FindControllerCreator(u"step"), nullptr) << "the manager lives on with its registry";
  auto* item = new S3DSceneComposer::ItemSerializer(u"plain", nullptr);
  LPtr<LObject> wrapped(Vantor::Binding::NewEngineObject(m_vm->GetClassByPath(u"Quillon4.SceneItem"), item));
  ASSERT_TRUE(wrapped);
  const Outcome made = Call(u"control", {Self(), Arg(wrapped.Ptr()), LValue(typeInt64, 0), Text(u"step")});
  EXPECT_EQ(made.raised, "");
  EXPECT_EQ(item->GetControllerCount(), 1u) << "the dropped manager still created it";
  wrapped.Reset();
  delete item;
}

TEST_F(SceneComposerScript, ControllersGoInAtTheirIndexOrAtTheEnd) {
  auto* item = new S3DSceneComposer::ItemSerializer(u"plain", nullptr);
  LPtr<LObject> wrapped(Vantor::Binding::NewEngineObject(m_vm->GetClassByPath(u"Quillon4.SceneItem"), item));
  ASSERT_TRUE(wrapped);
  // Index, keyword, then whether something was made and the keyword at
  // each place afterwards.
  const struct {
    int64_t index;
    const char16_t* keyword;
    bool made;
    uint32_t count;
    uint32_t at;
  } cases[] = {
      {0, u"step", true, 1, 0},
      {99, u"step", true, 2, 1},  // beyond the count: appended
      {-1, u"step", true, 3, 2},  // negative, as unsigned: appended
      {0, u"no such controller", false, 3, 0},
      {int64_t(0x100000000), u"step", true, 4, 0},  // the low 32 bits: 0
  };
  for (const auto& c : cases) {
    S3DSceneComposer::Controller* first = item->GetController(0);
    const Outcome made = Call(u"control", {Self(), Arg(wrapped.Ptr()), LValue(typeInt64, uint64_t(c.index)),
                                           Text(c.keyword)});
    ASSERT_EQ(made.raised, "") << c.index;
    EXPECT_EQ(item->GetControllerCount(), c.count) << c.index;
    if (!c.made) {
      EXPECT_TRUE(made.value.IsNullObject()) << c.index;
      EXPECT_EQ(item->GetController(0), first) << "the item unchanged";
      continue;
    }
    ASSERT_FALSE(made.value.IsNullObject()) << c.index;
    auto* handed = EngineOf<S3DSceneComposer::Controller>(made.value.m_object.Ptr());
    EXPECT_EQ(handed, item->GetController(c.at)) << c.index;
    LString path;
    made.value.m_object->m_class->GetFullName(path);
    EXPECT_EQ(path, LString(handed->GetTypeName())) << "handed out by the class its type name gives";
  }
  EXPECT_EQ(Call(u"nullItem", {Self()}).raised, kNullText);
  EXPECT_EQ(item->GetControllerCount(), 4u);
  wrapped.Reset();
  delete item;
}

TEST_F(SceneComposerScript, CompositionsComeFromDefinitionsAndKeepTheirUserObject) {
  S3DSceneComposer* composer = Composer();
  ASSERT_NE(composer, nullptr);
  composer->AddComposition(u"scene1", new S3DSceneComposer::CompositionInfo);
  const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  const int64_t objects = Object::LiveBlocks();

  EXPECT_TRUE(Call(u"comp", {Self(), Text(u"unknown"), LValue(typeInt64, 0)}).value.IsNullObject());
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks) << "nothing made";

  Outcome made = Call(u"comp", {Self(), Text(u"scene1"), LValue(typeInt64, 5)});
  ASSERT_EQ(made.raised, "");
  ASSERT_FALSE(made.value.IsNullObject());
  LString path;
  made.value.m_object->m_class->GetFullName(path);
  EXPECT_EQ(path, LString(u"Quillon4.SceneComposition"));
  auto* composition = dynamic_cast<Composition*>(EngineOf<S3DSceneComposer::ItemSerializer>(made.value.m_object.Ptr()));
  ASSERT_NE(composition, nullptr);
  // The script dropped its Note: the composition keeps it.
  LPtr<LObject> user = composition->GetUserObject();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->GetIntegerAs(u"value", -1), 5);
  user.Reset();
  // The composition dies with the last script reference, its Note with it.
  made.value = LValue();
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
  EXPECT_EQ(Object::LiveBlocks(), objects);
}

// A composition calls its composer and reads the composer's definition:
// it keeps the composer (and so the manager) the script dropped, and all
// go with the composition's last script reference.
TEST_F(SceneComposerScript, ACompositionKeepsTheComposerTheScriptDropped) {
  S3DSceneComposer* composer = Composer();
  ASSERT_NE(composer, nullptr);
  composer->AddComposition(u"scene1", new S3DSceneComposer::CompositionInfo);
  Outcome made = Call(u"comp", {Self(), Text(u"scene1"), LValue(typeInt64, 0)});
  ASSERT_FALSE(made.value.IsNullObject());
  auto* composition = dynamic_cast<Composition*>(EngineOf<S3DSceneComposer::ItemSerializer>(made.value.m_object.Ptr()));
  ASSERT_NE(composition, nullptr);
  m_composer.Reset();
  ASSERT_EQ(composition->GetComposer(), composer);
  EXPECT_EQ(composition->GetComposer()->GetCompositionCount(), 1u) << "the composer lives on";
  EXPECT_NE(composition->GetComposer()->GetCompositionManager()->FindControllerCreator(u"step"), nullptr);
  made.value = LValue();
}

TEST_F(SceneComposerScript, ItemsAreMadeOnlyInsideAComposition) {
  S3DSceneComposer* composer = Composer();
  ASSERT_NE(composer, nullptr);
  composer->AddComposition(u"scene1", new S3DSceneComposer::CompositionInfo);
  Outcome comp = Call(u"comp", {Self(), Text(u"scene1"), LValue(typeInt64, 0)});
  ASSERT_FALSE(comp.value.IsNullObject());
  auto* composition = dynamic_cast<Composition*>(EngineOf<S3DSceneComposer::ItemSerializer>(comp.value.m_object.Ptr()));
  ASSERT_NE(composition, nullptr);

  // A space outside any composition: nothing made.
  auto* loose = new S3DSceneComposer::SpaceSerializer;
  LPtr<LObject> looseObject(Vantor::Binding::NewEngineObject(m_vm->GetClassByPath(u"Quillon4.SceneSpace"),
                                                             static_cast<S3DSceneComposer::ItemSerializer*>(loose)));
  ASSERT_TRUE(looseObject);
  const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  EXPECT_TRUE(Call(u"child", {Self(), Arg(looseObject.Ptr()), Text(u"space"), Text(u"")}).value.IsNullObject());
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
  EXPECT_EQ(loose->GetSubItemCount(), 0u);
  const Outcome fromScript = Call(u"scriptSpace", {Self()});
  EXPECT_EQ(fromScript.raised, "") << "a script-made space is a space";
  EXPECT_TRUE(fromScript.value.IsNullObject());

  // In the composition: an unnamed child at the end, a named one found by
  // its name; an unknown keyword makes nothing.
  const Outcome plain = Call(u"child", {Self(), Arg(comp.value.m_object.Ptr()), Text(u"space"), Text(u"")});
  ASSERT_EQ(plain.raised, "");
  ASSERT_FALSE(plain.value.IsNullObject());
  auto* child = EngineOf<S3DSceneComposer::ItemSerializer>(plain.value.m_object.Ptr());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(composition->IndexOfSubItem(child), int32_t(composition->GetSubItemCount()) - 1);
  const Outcome named = Call(u"child", {Self(), Arg(comp.value.m_object.Ptr()), Text(u"space"), Text(u"b")});
  ASSERT_FALSE(named.value.IsNullObject());
  EXPECT_EQ(composition->FindItemByPath(u"b"), EngineOf<S3DSceneComposer::ItemSerializer>(named.value.m_object.Ptr()));
  EXPECT_TRUE(Call(u"child", {Self(), Arg(comp.value.m_object.Ptr()), Text(u"no such item"), Text(u"")})
                  .value.IsNullObject());
  EXPECT_EQ(Call(u"nullSpace", {Self()}).raised, kNullText);

  looseObject.Reset();
  delete loose;
}

TEST_F(SceneComposerScript, LibrariesAreTheComposersOwnAndMissingFilesLoadNothing) {
  EXPECT_EQ(Call(u"libraries", {Self()}).value.m_slot, 11111u);
  S3DSceneComposer* composer = Composer();
  ASSERT_NE(composer, nullptr);
  EXPECT_EQ(composer->GetAssets().GetStoreTextureLibrary().GetTextureCount(), 1u);
  EXPECT_EQ(Call(u"load", {Self(), Text(u"/nonexistent/folder/scene.xml")}).value.m_slot, 0u);
}

}  // namespace
}  // namespace VantorCompilerTest
