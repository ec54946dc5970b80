// SceneComposition from scripts over a composition built here (two spaces,
// an item in the first): pause and restart nesting, stop, finish and a
// posted frame as the composition keeps them, removals at once and queued,
// and the kept user object. The heaps' counts come back after every test
// (the fixture).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_composition_test {

using MirelGL::S3DSceneComposer;
using Composition = S3DSceneComposer::Composition;
using Space = S3DSceneComposer::SpaceSerializer;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// A scene whose own lock notes, each time it is asked for, how many levels
// of the scene lock the asking thread holds and how long the ask may wait.
class WitnessScene : public MirelGL::S3DScene {
 public:
  int32_t Lock(int64_t timeoutMs, int64_t reserved) override {
    seen.push_back(GetGlobalLockCount());
    waits.push_back(timeoutMs);
    return S3DScene::Lock(timeoutMs, reserved);
  }
  std::vector<int32_t> seen;
  std::vector<int64_t> waits;
};

struct Built {
  S3DSceneComposer* composer = nullptr;
  Composition* composition = nullptr;
  Space* spaces[3] = {};  // a, b, and x inside a
  // A second composition with a space y holding z.
  Composition* other = nullptr;
  Space* otherSpaces[2] = {};
  WitnessScene* scene = nullptr;
};
Built& Tree() {
  static Built built;
  return built;
}

void CompNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneComposition",
                                      static_cast<S3DSceneComposer::ItemSerializer*>(Tree().composition));
}
void SpaceNative(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t i = arguments.NextInt64();
  Vantor::Binding::ReturnEngineObject(
      context, u"Quillon4.SceneSpace",
      i >= 0 && i < 3 ? static_cast<S3DSceneComposer::ItemSerializer*>(Tree().spaces[i]) : nullptr);
}

void OtherSpaceNative(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t i = arguments.NextInt64();
  Vantor::Binding::ReturnEngineObject(
      context, u"Quillon4.SceneSpace",
      i >= 0 && i < 2 ? static_cast<S3DSceneComposer::ItemSerializer*>(Tree().otherSpaces[i]) : nullptr);
}
void SceneNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Scene", static_cast<MirelGL::S3DScene*>(Tree().scene));
}
void SceneLocksNative(LContext& context) {
  Vantor::Binding::ReturnInteger(context, MirelGL::S3DScene::GetGlobalLockCount());
}

constexpr char16_t kCompositions[] =
    u"native Quillon4.SceneComposition comp();\nnative Quillon4.SceneSpace space(long i);\n"
    u"native Quillon4.SceneSpace otherSpace(long i);\nnative Quillon4.Scene scene();\nnative long sceneLocks();\n"
    u"long removeOthers() { return comp().removeSpaceChild(otherSpace(0), otherSpace(1)) ? 1 : 0; }\n"
    u"long removeOthersLater() { comp().postDelayRemoveItem(otherSpace(0), otherSpace(1)); return 0; }\n"
    u"long applyOn() { int s[2]; s[0] = 640; s[1] = 480; comp().applySceneParameters(scene(), s); return sceneLocks(); }\n"
    u"long initOn() { comp().initializeItems(scene()); return sceneLocks(); }\n"
    u"long applyShort() { int s[1]; comp().applySceneParameters(scene(), s); return 0; }\n"
    u"long nullComposition() { Quillon4.SceneComposition c = null; return c.isEditMode() ? 1 : 0; }\n"
    u"long nullPost() { Quillon4.SceneComposition c = null; c.postTimelineFrame(3.0); return 0; }\n"
    u"long play() { comp().playComposition(); return 0; }\n"
    u"long stop() { comp().stopCompositoin(); return 0; }\n"
    u"long pause() { comp().pauseCompositoin(); return 0; }\n"
    u"long restart() { comp().restartComposition(); return 0; }\n"
    u"long finish() { comp().finishComposition(); return 0; }\n"
    u"long post() { comp().postTimelineFrame(12.5); return 0; }\n"
    u"long state() { Quillon4.SceneComposition c = comp();\n"
    u"  return (c.isPlayingComposition() ? 1 : 0) + (c.isPausedComposition() ? 10 : 0) + (c.isCompositionFinished() ? 100 : 0)\n"
    u"    + (c.isEditMode() ? 1000 : 0); }\n"
    u"long removeNow(long from) { return comp().removeSpaceChild(space(from), space(2)) ? 1 : 0; }\n"
    u"long removeLater() { comp().postDelayRemoveItem(space(0), space(2)); return 0; }\n"
    u"long removeNull() { return comp().removeSpaceChild(null, space(2)) ? 1 : 0; }\n"
    u"long noUser() { return comp().getUserObject() == null ? 1 : 0; }\n"
    u"long nullUser() { comp().setUserObject(null); return 0; }\n"
    u"class Note { public long value; }\n"
    u"long keepUser() { Note n = new Note(); n.value = 42; comp().setUserObject(n); return 0; }\n"
    u"long readUser() { Note n = comp().getUserObject(); return n.value; }\n"
    u"long sameUser() { return comp().getUserObject() == comp().getUserObject() ? 1 : 0; }\n"
    u"long place() { Quillon4.SceneItem a = space(0); long r = 0;\n"
    u"  if (a.getComposition() != null && a.getComposition() != a.getComposition()) r += 1; if (a.getSceneItemAs(\"b\") != null) r += 10;\n"
    u"  if (a.getChildItemCount() == 1) r += 100; if (a.findChildItem(space(2)) == 0) r += 1000; if (a.findChildItem(space(1)) == -1) r += 10000;\n"
    u"  if (a.getComposer() != null && a.getParentSpaceItem() != null) r += 100000; return r; }\n"
    u"long applyNull() { comp().applySceneParameters(null, null); return 0; }\n"
    u"long prepareNull() { comp().prepareToRender(null, null, 0); return 0; }\n"
    u"long initNull() { comp().initializeItems(null); return 7; }\n"
    u"long keepTwice() { Note n = new Note(); n.value = 1; comp().setUserObject(n); Note m = new Note(); m.value = 2;\n"
    u"  comp().setUserObject(m); return comp().getUserObject() == m ? 1 : 0; }\n"
    u"long keepItself() { comp().setUserObject(comp()); comp().setUserObject(comp().getUserObject()); return 0; }\n"
    u"long removePair(long from, long what) { return comp().removeSpaceChild(space(from), space(what)) ? 1 : 0; }\n"
    u"long removeLaterPair(long from, long what) { comp().postDelayRemoveItem(space(from), space(what)); return 0; }\n"
    u"long removeSelf() { return comp().removeSpaceChild(comp(), comp()) ? 1 : 0; }\n"
    u"long spaceAsComposition() { Quillon4.SceneComposition c = space(0); c.playComposition(); return 0; }\n";

class SceneCompositionScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    Built& tree = Tree();
    tree.composer = new S3DSceneComposer;
    tree.composition = new Composition(tree.composer, nullptr, nullptr, 0);
    for (Space*& space : tree.spaces) space = new Space;
    tree.composition->AddItemChildOf(tree.composition, tree.spaces[0], u"a");
    tree.composition->AddItemChildOf(tree.composition, tree.spaces[1], u"b");
    tree.composition->AddItemChildOf(tree.spaces[0], tree.spaces[2], nullptr);  // unnamed: owned by a alone
    tree.other = new Composition(tree.composer, nullptr, nullptr, 0);
    for (Space*& space : tree.otherSpaces) space = new Space;
    tree.other->AddItemChildOf(tree.other, tree.otherSpaces[0], u"y");
    tree.other->AddItemChildOf(tree.otherSpaces[0], tree.otherSpaces[1], u"y/z");
    tree.scene = new WitnessScene;
    m_vm->AddNativeFunction(u"comp", CompNative);
    m_vm->AddNativeFunction(u"space", SpaceNative);
    m_vm->AddNativeFunction(u"otherSpace", OtherSpaceNative);
    m_vm->AddNativeFunction(u"scene", SceneNative);
    m_vm->AddNativeFunction(u"sceneLocks", SceneLocksNative);
    Script(kCompositions);
  }
  void TearDown() override {
    ReleaseInstances();
    Built& tree = Tree();
    delete tree.composition;
    delete tree.other;
    delete tree.scene;
    delete tree.composer;
    tree = Built();
    StructureScript::TearDown();
  }
  using StructureScript::Value;
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  Composition& C() { return *Tree().composition; }
};

TEST_F(SceneCompositionScript, PauseAndRestartNest) {
  // Steps from a new composition, then playing (1) / paused (10) /
  // finished (100), and the pause count after the last step.
  const struct {
    std::vector<const char16_t*> steps;
    int64_t state;
    int32_t pauses;
  } cases[] = {
      {{u"play", u"pause", u"pause", u"restart"}, 11, 1},
      {{u"play", u"pause", u"pause", u"restart", u"restart"}, 1, 0},
      // Restart on a stopped composition plays it.
      {{u"restart"}, 1, -1},
      // Paused but not playing reads as not paused; play clears it.
      {{u"pause"}, 0, 1},
      {{u"pause", u"play"}, 1, 0},
      {{u"play", u"finish"}, 100, 0},
      {{u"play", u"finish", u"play"}, 1, 0},
      {{u"play", u"pause", u"stop"}, 0, 0},
  };
  for (const auto& c : cases) {
    C().StopComposition();
    C().ClearFinished();
    std::string trail;
    for (const char16_t* step : c.steps) {
      Value(step);
      trail += LString(step).ToMultiByte() + " ";
    }
    EXPECT_EQ(Value(u"state"), c.state) << trail;
    EXPECT_EQ(C().GetPauseCount(), c.pauses) << trail;
  }
}

TEST_F(SceneCompositionScript, APostedFrameClearsThePauseOnlyWhilePlaying) {
  Value(u"play");
  Value(u"pause");
  Value(u"post");
  EXPECT_EQ(Value(u"state"), 1) << "the pause is gone at once";
  EXPECT_EQ(C().GetPauseCount(), 0);
  double frame = 0.0;
  EXPECT_TRUE(C().TakePostedFrame(frame));
  EXPECT_EQ(frame, 12.5);

  Value(u"stop");
  Value(u"pause");
  Value(u"post");
  EXPECT_EQ(Value(u"state"), 0);
  EXPECT_EQ(C().GetPauseCount(), 1) << "stopped: nothing but the post";
  EXPECT_TRUE(C().IsFramePosted());
}

TEST_F(SceneCompositionScript, RemovalsAtOnceAndQueued) {
  EXPECT_EQ(Value(u"removeNow", 1), 0) << "x is not b's";
  EXPECT_EQ(Raised(u"removeNull"), kNullText);
  Value(u"removeLater");
  Value(u"removeLater");
  EXPECT_EQ(C().GetQueuedRemovalCount(), 1u) << "one pair queued once";
  EXPECT_EQ(Tree().spaces[0]->GetSubItemCount(), 1u) << "not before the next frame";
  C().FlushRemovalQueues();
  EXPECT_EQ(Tree().spaces[0]->GetSubItemCount(), 0u);
  Tree().spaces[2] = nullptr;  // gone with the removal
  EXPECT_EQ(Raised(u"spaceAsComposition"), kNullText) << "a space is no composition";
}

// The item methods inside a composition: each call a new wrapper of the
// one engine object, look-ups by path, children by identity.
TEST_F(SceneCompositionScript, ItemsFindTheirPlace) { EXPECT_EQ(Value(u"place"), 111111); }

TEST_F(SceneCompositionScript, TheUserObjectOutlivesTheScriptsReference) {
  EXPECT_EQ(Value(u"noUser"), 1);
  EXPECT_EQ(Raised(u"nullUser"), kNullText);
  Value(u"keepUser");
  EXPECT_EQ(Value(u"readUser"), 42);
  EXPECT_EQ(Value(u"sameUser"), 1);
}

// Missing scenes and devices: the two that need them raise and change
// nothing; initializeItems keeps the current scene and runs on.
TEST_F(SceneCompositionScript, MissingScenesAndDevices) {
  EXPECT_EQ(Raised(u"applyNull"), kNullText);
  EXPECT_EQ(Raised(u"prepareNull"), kNullText);
  EXPECT_EQ(Value(u"initNull"), 7);
  EXPECT_EQ(C().GetScene(), nullptr);
  EXPECT_EQ(Tree().spaces[0]->GetSubItemCount(), 1u);
}

// A second user object replaces the first (released: the heaps' counts of
// the fixture), the composition's own wrapper may be kept, and a space
// removed from itself or the composition from itself is no removal.
TEST_F(SceneCompositionScript, UserObjectsReplacedAndSelfRemovals) {
  EXPECT_EQ(Value(u"keepTwice"), 1);
  Value(u"keepItself");
  EXPECT_EQ(Value(u"noUser"), 0);
  EXPECT_EQ(Value(u"removeSelf"), 0);
  EXPECT_EQ(Tree().spaces[0]->GetSubItemCount(), 1u);
  EXPECT_EQ(C().GetQueuedRemovalCount(), 0u);
}

// Named objects (a and b) given with a space they are no child of: the
// space itself, the other space, a's own child x (a cycle). Nothing is
// removed at once or queued, and every space is still there.
TEST_F(SceneCompositionScript, ANamedObjectGoesOnlyFromItsOwnSpace) {
  const struct {
    int64_t from, what;
  } pairs[] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {2, 2}};
  auto pack = [](int64_t from, int64_t what) { return from * 16 + what; };
  for (const auto& p : pairs) {
    const LValue arguments[2] = {LValue(typeInt64, uint64_t(p.from)), LValue(typeInt64, uint64_t(p.what))};
    auto now = Run(Global(u"removePair"), arguments, 2);
    EXPECT_FALSE(now.exception) << pack(p.from, p.what);
    EXPECT_EQ(int64_t(now.value.m_slot), 0) << pack(p.from, p.what);
    EXPECT_FALSE(Run(Global(u"removeLaterPair"), arguments, 2).exception);
    EXPECT_EQ(C().GetQueuedRemovalCount(), 0u) << pack(p.from, p.what);
  }
  C().FlushRemovalQueues();
  EXPECT_EQ(C().GetSubItemCount(), 2u);
  EXPECT_EQ(Tree().spaces[0]->GetSubItemCount(), 1u);
}

// The receiver: none, or a space that is no composition, raises and
// changes nothing; a short screen size raises before the scene is touched.
TEST_F(SceneCompositionScript, ReceiversOfAnotherClassOrNoneAndShortSizesRaise) {
  C().PlayComposition();
  for (const char16_t* name : {u"nullComposition", u"nullPost", u"spaceAsComposition", u"applyShort"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
  EXPECT_TRUE(C().IsPlayingComposition());
  EXPECT_EQ(C().GetCurrentPlayingFrame(), 0.0);
  EXPECT_TRUE(Tree().scene->seen.empty());
}

// Given a scene, a composition finds it (and itself) under the scene call
// lock, so a scene deleted on another thread before the locks is found
// alive or not at all, and there only tries the scene's own lock: at the
// first ask the script's thread holds one more level of the scene lock
// than outside the call, and the ask waits for nothing.
TEST_F(SceneCompositionScript, AGivenSceneIsFoundUnderTheSceneCallLockAndItsOwnLockOnlyTried) {
  for (const char16_t* name : {u"applyOn", u"initOn"}) {
    Tree().scene->seen.clear();
    Tree().scene->waits.clear();
    const int64_t outside = Value(name);
    ASSERT_FALSE(Tree().scene->seen.empty()) << LString(name).ToMultiByte();
    EXPECT_EQ(Tree().scene->seen.front(), outside + 1) << LString(name).ToMultiByte();
    EXPECT_EQ(Tree().scene->waits.front(), 0) << LString(name).ToMultiByte();
  }
}

// A space and item of another composition are no pair of this one: nothing
// leaves the other composition's tree, at once or at the next frame.
TEST_F(SceneCompositionScript, AnotherCompositionsObjectsAreNoRemoval) {
  EXPECT_EQ(Value(u"removeOthers"), 0);
  Value(u"removeOthersLater");
  EXPECT_EQ(C().GetQueuedRemovalCount(), 0u);
  C().FlushRemovalQueues();
  EXPECT_EQ(Tree().otherSpaces[0]->GetSubItemCount(), 1u);
  EXPECT_EQ(Tree().other->GetSubItemCount(), 1u);
}

}  // namespace
}  // namespace VantorCompilerTest
