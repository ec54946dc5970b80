// SceneManager, SceneComposer and SceneMeshBuffer under hostile scripts:
// a scene context whose objects die while the scene runs, a second start
// and an end without a start, classes that are no item or raise or replace
// their own registration, unknown composition names, composition files
// that are missing, corrupt or named outside the BMP, a mesh-buffer item
// dropped while its lock is held. The heaps' counts come back after every
// test (the fixture).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_class.h"
#include "zsl/zsl_heap.h"

namespace VantorCompilerTest {
namespace vantor_scene_manager_attack_test {

using MirelGL::S3DCompositionManager;
using MirelGL::S3DSceneComposer;

// classAt(path): the class object of the calling machine at path.
void ClassAtNative(LContext& context) {
  LNativeArguments arguments(context);
  const LString path = arguments.NextString();
  LClass* cls = context.m_pVM->GetClassByPath(path.c_str());
  LPtr<LObject>::AddRef(cls);
  context.rval = LValue(static_cast<LObject*>(cls));
}

constexpr char16_t kAttacks[] =
    u"native Class classAt(String path);\n"
    u"class Runner extends Quillon4.SceneCustomItem { public Runner() : SceneCustomItem(\"runner\") { } }\n"
    u"class Swapper extends Quillon4.SceneCustomItem {\n"
    u"  public Swapper() : SceneCustomItem(\"swapper\") {\n"
    u"    Quillon4.SceneManager.getCurrent().setItemClass(\"it\", classAt(\"Runner\")); } }\n"
    u"class Thrower extends Quillon4.SceneCustomItem {\n"
    u"  public Thrower() : SceneCustomItem(\"thrower\") { Object o = null; o.toString(); } }\n"
    u"class Plain { public Plain() { } }\n"
    u"class Step extends Quillon4.SceneCustomController { public Step() : SceneCustomController(\"step\") { } }\n"
    u"long item(Quillon4.SceneManager m, String name, String cls) { m.setItemClass(name, classAt(cls)); return 0; }\n"
    u"long controller(Quillon4.SceneManager m, String name, String cls) { m.setControllerClass(name, classAt(cls));\n"
    u"  return 0; }\n"
    u"Quillon4.SceneManager make() { return new Quillon4.SceneManager(); }\n"
    u"Quillon4.SceneComposer composerOf(Quillon4.SceneManager m) { return new Quillon4.SceneComposer(m); }\n"
    u"long start(Quillon4.SceneManager m, Quillon4.SceneManager.Context c) { m.startScene(c); return 0; }\n"
    u"long end(Quillon4.SceneManager m) { m.endScene(); return 0; }\n"
    u"long info(Quillon4.SceneManager m) { Quillon4.SceneManager.Context c = m.getSceneInfo(); keep(c);\n"
    u"  return c == null ? 0 : 1; }\n"
    u"long load(Quillon4.SceneManager m, String path) { Quillon4.SceneComposer c = new Quillon4.SceneComposer(m);\n"
    u"  return c.loadComposeFile(path) ? 1 : 0; }\n"
    u"long twice(Quillon4.SceneManager m, String name) { Quillon4.SceneComposer c = new Quillon4.SceneComposer(m);\n"
    u"  Object a = c.createComposition(name, null); Object b = c.createComposition(name, null);\n"
    u"  return (a == null ? 0 : 1) + (b == null ? 0 : 2); }\n"
    u"long dropLocked() { Quillon4.SceneMeshBuffer m = new Quillon4.SceneMeshBuffer(); m.lockMeshBuffer();\n"
    u"  m.lockMeshBuffer(); return 0; }\n"
    u"long lockAgain() { Quillon4.SceneMeshBuffer m = new Quillon4.SceneMeshBuffer(); Array a = m.lockMeshBuffer();\n"
    u"  m.unlockMeshBuffer(); return a.length(); }\n";

// An object argument with its own reference.
LValue Arg(LObject* object) {
  LPtr<LObject>::AddRef(object);
  return LValue(object);
}

class SceneManagerAttack : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"classAt", ClassAtNative);
    Script(kAttacks);
    const auto run = Run(Global(u"make"));
    ASSERT_FALSE(run.exception) << ExceptionText(run);
    m_manager = run.value.m_object;
    ASSERT_TRUE(m_manager);
  }
  void TearDown() override {
    m_manager.Reset();
    ReleaseInstances();
    StructureScript::TearDown();
  }
  // name(manager, more...) as a long; raised gets the exception's text.
  int64_t Call(const char16_t* name, std::vector<LValue> more = {}, std::string* raised = nullptr) {
    std::vector<LValue> values{Arg(m_manager.Ptr())};
    for (LValue& value : more) values.push_back(std::move(value));
    const auto run = Run(Global(name), values.data(), int32_t(values.size()));
    if (raised)
      *raised = ExceptionText(run);
    else
      EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  LValue Text(const std::u16string& text) { return LValue(m_context->NewString(text.c_str())); }
  // The engine object a member of a kept Context refers to.
  MSystem::SObject* KeptMember(const char16_t* member) {
    std::shared_ptr<LReference> reference = ReferenceOfNative(Kept().Ptr(), member);
    return reference ? reference->GetTarget() : nullptr;
  }

  LPtr<LObject> m_manager;
};

// The scene keeps the objects of its context only as long as they live: a
// composer that dies while the scene runs is none in the scene's context
// afterwards (it was handed out again after its death, an ASan report).
TEST_F(SceneManagerAttack, AContextMemberThatDiesWhileTheSceneRunsIsNoneAfterwards) {
  LObject* context = Instance(u"Quillon4.SceneManager.Context");
  ASSERT_NE(context, nullptr);
  auto* holder = dynamic_cast<LNativeObj*>(m_manager.Ptr());
  std::shared_ptr<LReference> reference = holder ? ReferenceOf(holder->GetNativeObject()) : nullptr;
  auto* manager = reference ? reference->GetObjectAs<S3DCompositionManager>() : nullptr;
  ASSERT_NE(manager, nullptr);
  auto* composer = new S3DSceneComposer(manager);
  LPtr<LObject>::Release(context->SetElementAs(
      u"composer", Vantor::Binding::NewEngineObject(m_vm->GetClassByPath(u"Quillon4.SceneComposer"), composer)));
  Call(u"start", {Arg(context)});
  ASSERT_EQ(Call(u"info"), 1);
  EXPECT_EQ(KeptMember(u"composer"), composer) << "the living composer is handed out";
  Kept().Reset();
  delete composer;  // its owner lets it go while the scene runs

  ASSERT_EQ(Call(u"info"), 1) << "the scene still runs";
  EXPECT_EQ(KeptMember(u"composer"), nullptr);
  LPtr<LObject> member(Kept()->GetElementAs(u"composer"));
  EXPECT_FALSE(member) << "a dead member is no member";
  Kept().Reset();
  Call(u"end");
  EXPECT_EQ(Call(u"info"), 0);
}

// Classes registered under a keyword make what they are, or nothing: a
// class that is no item, an item class as a controller, a constructor that
// raises, and one that replaces its own registration while it runs (the
// running creator outlives its constructor, the next creation uses the
// new class).
TEST_F(SceneManagerAttack, RegisteredClassesMakeWhatTheyAreOrNothing) {
  auto* holder = dynamic_cast<LNativeObj*>(m_manager.Ptr());
  std::shared_ptr<LReference> reference = holder ? ReferenceOf(holder->GetNativeObject()) : nullptr;
  auto* manager = reference ? reference->GetObjectAs<S3DCompositionManager>() : nullptr;
  ASSERT_NE(manager, nullptr);
  const struct {
    const char16_t* cls;
    bool asController;
    const char16_t* made;  // the keyword of what is made, null: nothing
  } cases[] = {
      {u"Plain", false, nullptr},     {u"Quillon4.Material", false, nullptr},
      {u"Step", false, nullptr},      {u"Runner", true, nullptr},
      {u"Thrower", false, u"thrower"}, {u"Swapper", false, u"swapper"},
      {u"Step", true, u"step"},
  };
  for (const auto& c : cases) {
    const std::string what = LString(c.cls).ToMultiByte();
    Call(c.asController ? u"controller" : u"item", {Text(u"it"), Text(c.cls)});
    MirelGL::S3DSceneComposer::Parameter* made = nullptr;
    if (c.asController)
      made = manager->CreateController(u"it");
    else
      made = manager->CreateItem(u"it");
    if (!c.made) {
      EXPECT_EQ(made, nullptr) << what;
      continue;
    }
    ASSERT_NE(made, nullptr) << what;
    if (!c.asController) {
      EXPECT_EQ(std::u16string(static_cast<S3DSceneComposer::ItemSerializer*>(made)->GetKeyword()), c.made) << what;
    }
    delete made;
  }
  // Swapper put Runner in its own place while it ran.
  Call(u"item", {Text(u"it"), Text(u"Swapper")});
  delete manager->CreateItem(u"it");
  S3DSceneComposer::ItemSerializer* next = manager->CreateItem(u"it");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(std::u16string(next->GetKeyword()), u"runner");
  delete next;
}

// A manager of the engine's, started by a script and deleted by its owner
// without an end, with no other binding call after: nothing of the scene's
// stays in the engine heap (the fixture's counts).
TEST_F(SceneManagerAttack, AnEngineManagerDeletedWhileItsSceneRunsLeavesNothing) {
  m_manager.Reset();
  LObject* context = Instance(u"Quillon4.SceneManager.Context");
  ASSERT_NE(context, nullptr);
  auto* engine = new S3DCompositionManager;
  auto* composer = new S3DSceneComposer(engine);
  LPtr<LObject>::Release(context->SetElementAs(
      u"composer", Vantor::Binding::NewEngineObject(m_vm->GetClassByPath(u"Quillon4.SceneComposer"), composer)));
  LPtr<LObject> wrapped(Vantor::Binding::NewEngineObject(m_vm->GetClassByPath(u"Quillon4.SceneManager"), engine));
  ASSERT_TRUE(wrapped);
  std::vector<LValue> values{Arg(wrapped.Ptr()), Arg(context)};
  const auto run = Run(Global(u"start"), values.data(), 2);
  ASSERT_FALSE(run.exception) << ExceptionText(run);
  delete composer;
  delete engine;
  wrapped.Reset();
  ReleaseInstances();
}

// Start twice, end twice, end without a start: the context follows the
// last start, and an end of nothing changes nothing.
TEST_F(SceneManagerAttack, StartsAndEndsInAnyOrderKeepTheLastContext) {
  LObject* first = Instance(u"Quillon4.SceneManager.Context");
  LObject* second = Instance(u"Quillon4.SceneManager.Context");
  ASSERT_TRUE(first && second);
  Call(u"end");
  EXPECT_EQ(Call(u"info"), 0);
  Call(u"start", {Arg(first)});
  Call(u"start", {Arg(second)});
  EXPECT_EQ(Call(u"info"), 1);
  Kept().Reset();
  Call(u"end");
  Call(u"end");
  EXPECT_EQ(Call(u"info"), 0);
}

// Composition files: missing, a folder, empty, corrupt, huge and names
// outside the BMP or with a Shift-JIS trail byte of 0x5C give false.
TEST_F(SceneManagerAttack, CompositionFilesThatCannotBeReadGiveFalse) {
  const std::string folder = ::testing::TempDir();
  struct Case {
    const char* what;
    std::string name;        // in folder, as the file system names it
    std::u16string wide;     // the same name as the script passes it
    std::string bytes;
    bool write;
  };
  const Case cases[] = {
      {"missing", "s18ax_missing.xml", u"s18ax_missing.xml", "", false},
      {"empty", "s18ax_empty.xml", u"s18ax_empty.xml", "", true},
      {"corrupt", "s18ax_corrupt.xml", u"s18ax_corrupt.xml", std::string("<composition><item \x01\xff\xfe", 16), true},
      {"truncated", "s18ax_truncated.xml", u"s18ax_truncated.xml",
       "<?xml version=\"1.0\"?><composition name=\"a\"><ite", true},
      {"outside the BMP", "s18ax_\xf0\x9f\x98\x80.xml", u"s18ax_\U0001F600.xml", "garbage", true},
      {"a 0x5C trail byte", "s18ax_\xe8\xa1\xa8.xml", u"s18ax_\u8868.xml", "garbage", true},
      {"huge", "s18ax_huge.xml", u"s18ax_huge.xml", std::string(64u << 10, '<'), true},
  };
  for (const Case& c : cases) {
    const std::string path = folder + c.name;
    if (c.write) {
      FILE* file = std::fopen(path.c_str(), "wb");
      ASSERT_NE(file, nullptr) << c.what;
      std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
      std::fclose(file);
    }
    EXPECT_EQ(Call(u"load", {Text(std::u16string(folder.begin(), folder.end()) + c.wide)}), 0) << c.what;
    if (c.write) std::remove(path.c_str());
  }
  EXPECT_EQ(Call(u"load", {Text(u"")}), 0) << "an empty path";
  EXPECT_EQ(Call(u"load", {Text(std::u16string(folder.begin(), folder.end()))}), 0) << "a folder";
}

// Two compositions asked under one unknown name: both null, nothing made.
TEST_F(SceneManagerAttack, AnUnknownCompositionAskedTwiceMakesNothing) {
  for (const char16_t* name : {u"nowhere", u"", u"\U0001F600"}) EXPECT_EQ(Call(u"twice", {Text(name)}), 0);
}

// A script-made mesh-buffer item dropped while its lock is held (twice,
// outside any task): the levels go with it, so the thread holds nothing of
// a dead item and a later item locks and unlocks as new.
TEST_F(SceneManagerAttack, AMeshBufferItemDroppedWhileLockedLeavesNothingHeld) {
  EXPECT_EQ(Value(u"dropLocked"), 0);
  EXPECT_EQ(Value(u"lockAgain"), 1);
  EXPECT_EQ(Value(u"dropLocked"), 0);
}

}  // namespace
}  // namespace VantorCompilerTest
