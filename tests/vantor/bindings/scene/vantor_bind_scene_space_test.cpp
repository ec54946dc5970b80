// SceneSpace, SceneCommon and SceneSubComposition from scripts: spaces and
// items moved between script-made spaces and listed once, loops refused,
// objects that are no tree member, draw layer and priority stored
// unchecked, and the dynamic instances of a sub-composition item inside a
// composition loaded here. The heaps' counts come back after every test
// (the fixture).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "support/temp_dir.h"
#include "tests/vantor/bindings/scene/scene_binding_fixture.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_space_test {

using MirelGL::S3DScene;
using MirelGL::S3DSceneComposer;
using MirelGL::S3DSubCompositionSerializer;
using Composition = S3DSceneComposer::Composition;
using ItemCommon = S3DSceneComposer::ItemCommonSerializer;
using Space = S3DSceneComposer::SpaceSerializer;

// One text serves three refused arguments in these tests: a null, a plain script object with no
// engine object behind it (Note), and a space where a composition instance is required.
constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// "main" holds the sub-composition item "sc" playing "sub".
constexpr char kDocument[] =
    "<scene><compositions>"
    "<composition id=\"sub\" total_frames=\"100\"><space/></composition>"
    "<composition id=\"main\" total_frames=\"100\"><space><children>"
    "<sub_composition id=\"sc\"><ref_composition value=\"sub\"/></sub_composition>"
    "</children></space></composition>"
    "</compositions></scene>";

// Engine objects that SetUp makes and owns by raw pointer. TearDown deletes them and assigns a
// fresh Built, so the next test starts from null pointers.
struct Built {
  MirelGL::S3DCompositionManager* manager = nullptr;
  S3DSceneComposer* composer = nullptr;
  Composition* main = nullptr;
  ItemCommon* bare = nullptr;  // a serializer without scene item
  // Owned here, though one test deletes it early and sets it to null, which makes the delete in
  // TearDown a no-op.
  Space* plainSpace = nullptr;
};
// The native functions are free functions that receive only the context, so they reach the
// fixture's objects through this function-local static instead of a fixture member.
Built& World() {
  static Built built;
  return built;
}

// Looks the item up anew on each call. The result is null before the main composition exists, and
// also when "sc" is not a sub-composition item, so callers check it once in SetUp.
S3DSubCompositionSerializer* SubItem() {
  return World().main ? dynamic_cast<S3DSubCompositionSerializer*>(World().main->FindItemByPath(u"sc")) : nullptr;
}
// The declared script class is whatever path says and is not compared with the object here.
// NotCompositionNative relies on that to present a plain space as a composition.
void Hand(LContext& context, const char16_t* path, S3DSceneComposer::ItemSerializer* object) {
  Vantor::Binding::ReturnEngineObject(context, path, object);
}
void BareNative(LContext& context) { Hand(context, u"Quillon4.SceneCommon", World().bare); }
void SubNative(LContext& context) { Hand(context, u"Quillon4.SceneSubComposition", SubItem()); }
// A space that is no composition, offered as one.
void NotCompositionNative(LContext& context) { Hand(context, u"Quillon4.SceneComposition", World().plainSpace); }

// Several functions pack more than one yes/no answer into decimal digits, so a single number shows
// which call failed. In nest, two accepted adds give 1 + 10 = 11; in reuse, an invalid first, a
// valid second and a second still valid at the end give 0 + 10 + 100 = 110. The globals a, b and
// box keep their engine objects alive between calls until dropA or dropAll clears them.
constexpr char16_t kSpaces[] =
    u"native Quillon4.SceneCommon bare();\nnative Quillon4.SceneSubComposition sub();\n"
    u"native Quillon4.SceneComposition notComposition();\n"
    u"class Box extends Quillon4.SceneCustomItem { public Box() : SceneCustomItem(\"box\") { } }\n"
    u"class Note { public long value; }\n"
    u"Quillon4.SceneSpace a; Quillon4.SceneSpace b; Box box; Quillon4.SceneComposition inst;\n"
    u"long make() { a = new Quillon4.SceneSpace(); b = new Quillon4.SceneSpace(); box = new Box(); return 0; }\n"
    u"long keepA() { keep(a); return 0; }\n"
    u"long keepB() { keep(b); return 0; }\n"
    u"long keepBox() { keep(box); return 0; }\n"
    u"long nest() { return (a.addChild(b) ? 1 : 0) + (a.addChild(b) ? 10 : 0); }\n"
    u"long loops() { return (b.addChild(a) ? 1 : 0) + (a.addChild(a) ? 10 : 0); }\n"
    u"long intoA() { return a.addChild(box) ? 1 : 0; }\n"
    u"long intoB() { return b.addChild(box) ? 1 : 0; }\n"
    u"long outOfA() { return a.removeChild(box) ? 1 : 0; }\n"
    u"long outOfB() { return b.removeChild(box) ? 1 : 0; }\n"
    u"long spaceOutOfA() { return a.removeChild(b) ? 1 : 0; }\n"
    u"long never() { Quillon4.SceneSpace c = new Quillon4.SceneSpace(); return a.removeChild(c) ? 1 : 0; }\n"
    u"long others() { return (a.addChild(bare()) ? 1 : 0) + (a.addChild(new Quillon4.Material()) ? 10 : 0)\n"
    u"  + (a.removeChild(new Quillon4.Material()) ? 100 : 0) + (a.removeChild(bare()) ? 1000 : 0); }\n"
    u"Quillon4.SceneComposition doomed;\n"
    u"long keepDoomed() { doomed = notComposition(); return 0; }\n"
    u"long doomedChild() { return (a.addChild(doomed) ? 1 : 0) + (a.removeChild(doomed) ? 10 : 0); }\n"
    u"long addNull() { a.addChild(null); return 0; }\n"
    u"long removeNull() { a.removeChild(null); return 0; }\n"
    u"long addPlain() { a.addChild(new Note()); return 0; }\n"
    u"long dropAll() { a = null; b = null; box = null; return 0; }\n"
    u"long dropA() { a = null; return 0; }\n"
    u"long layer() { return box.getItemClass() * 100 + box.getRenderPriority(); }\n"
    u"long setLayer(long l, long p) { box.setItemClass((int)l); box.setRenderPriority((int)p); return 0; }\n"
    u"long readLayer() { return box.getItemClass(); }\n"
    u"long readPriority() { return box.getRenderPriority(); }\n"
    u"long bareLayer() { Quillon4.SceneCommon c = bare(); c.setItemClass(5); c.setRenderPriority(6);\n"
    u"  return c.getItemClass() * 100 + c.getRenderPriority(); }\n"
    u"long alone() { Quillon4.SceneSubComposition s = new Quillon4.SceneSubComposition(); return s.createInstance(null) == null ? 1 : 0; }\n"
    u"long create(long value) { Note n = new Note(); n.value = value; inst = sub().createInstance(n); return inst == null ? 0 : 1; }\n"
    u"long argument() { Note n = inst.getUserObject(); return n.value; }\n"
    u"long valid() { return sub().isValidInstance(inst) ? 1 : 0; }\n"
    u"long release() { sub().releaseInstance(inst); return 0; }\n"
    u"long delay() { sub().delayReleaseInstance(inst); return 0; }\n"
    u"long fresh() { return sub().createInstance(null) == sub().createInstance(null) ? 1 : 0; }\n"
    u"long nullValid() { sub().isValidInstance(null); return 0; }\n"
    u"long nullRelease() { sub().releaseInstance(null); return 0; }\n"
    u"long nullDelay() { sub().delayReleaseInstance(null); return 0; }\n"
    u"long spaceValid() { sub().isValidInstance(notComposition()); return 0; }\n"
    u"long spaceRelease() { sub().releaseInstance(notComposition()); return 0; }\n"
    u"Quillon4.SceneComposition first; Quillon4.SceneComposition second;\n"
    u"long makeFirst() { first = sub().createInstance(null); return first == null ? 0 : 1; }\n"
    u"long releaseFirst(long delayed) { if (delayed != 0) sub().delayReleaseInstance(first); else sub().releaseInstance(first);\n"
    u"  return 0; }\n"
    u"long reuse() { second = sub().createInstance(null);\n"
    u"  long r = (sub().isValidInstance(first) ? 1 : 0) + (sub().isValidInstance(second) ? 10 : 0);\n"
    u"  sub().releaseInstance(first); sub().delayReleaseInstance(first);\n"
    u"  return r + (sub().isValidInstance(second) ? 100 : 0); }\n"
    u"long dropPair() { sub().releaseInstance(second); first = null; second = null; return 0; }\n";

class SceneSpaceScript : public scene_binding::LongCallScript {
 protected:
  // The composition is loaded and created before the script runs, because sub() resolves its item
  // through World().main. A failed assertion here skips the test body, but TearDown still runs.
  void SetUp() override {
    StructureScript::SetUp();
    Built& world = World();
    const std::string path = m_dir.Path() + "/scene.xml";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // LoadComposeFile opens the same path.
    std::ofstream(path, std::ios::binary) << kDocument;
    world.manager = new MirelGL::S3DCompositionManager;
    world.composer = world.manager->CreateComposer();
    // The path is widened one char to one UTF-16 unit, which keeps an ASCII path unchanged. A
    // result of 0 means the document was loaded.
    ASSERT_EQ(world.composer->LoadComposeFile(std::u16string(path.begin(), path.end()).c_str()), 0);
    S3DSceneComposer::CompositionInfo* info = world.composer->FindComposition(u"main");
    ASSERT_NE(info, nullptr);
    world.main = world.composer->CreateComposition(info, nullptr, 0);
    ASSERT_NE(SubItem(), nullptr);
    // Made directly rather than through a script constructor, so its GetItem has nothing to
    // return; the tests use it for calls on a SceneCommon that has no place in the tree.
    world.bare = new ItemCommon(u"bare", &ItemCommon::kItemChain);
    world.plainSpace = new Space;
    m_vm->AddNativeFunction(u"bare", BareNative);
    m_vm->AddNativeFunction(u"sub", SubNative);
    m_vm->AddNativeFunction(u"notComposition", NotCompositionNative);
    Script(kSpaces);
    Value(u"make");
  }
  // Script references go first, so the spaces and the box are let go while the engine is still
  // whole. After that the composition, its composer and the manager are deleted in the reverse of
  // the order they were created in.
  void TearDown() override {
    Kept().Reset();
    Value(u"dropAll");
    Built& world = World();
    delete world.main;
    delete world.composer;
    delete world.manager;
    delete world.bare;
    delete world.plainSpace;
    world = Built();
    StructureScript::TearDown();
  }
  // The engine object behind the script global name (kept meanwhile).
  template <class T>
  T* EngineOf(const char16_t* keeper) {
    // The keeper function hands the global to keep(), which is how the C++ side gets hold of the
    // script object.
    Value(keeper);
    T* object = KeptEngine<T>();
    // Dropping the kept reference leaves the script global as the owner. Without this, setting a
    // to null in dropA would not end the space. The returned pointer is therefore good only while
    // the script still holds the object.
    Kept().Reset();
    return object;
  }
  S3DScene::Space* A() { return EngineOf<S3DScene::Space>(u"keepA"); }
  S3DScene::Space* B() { return EngineOf<S3DScene::Space>(u"keepB"); }
  // The box's engine object is a serializer, not the tree member itself; the item that spaces list
  // is the one behind GetItem.
  S3DScene::Item* BoxItem() {
    ItemCommon* common = EngineOf<ItemCommon>(u"keepBox");
    return common ? common->GetItem() : nullptr;
  }

  TempDir m_dir;
};

TEST_F(SceneSpaceScript, ChildrenAreListedOnceAndLoopsAreRefused) {
  S3DScene::Space* a = A();
  S3DScene::Space* b = B();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // An add that finds the child already listed still answers true, so the result is 1 + 10 = 11
  // while the count below stays at 1.
  EXPECT_EQ(Value(u"nest"), 11);  // added twice, listed once
  EXPECT_EQ(a->GetSpaceCount(), 1u);
  EXPECT_EQ(a->GetSpace(0), b);
  EXPECT_EQ(Value(u"loops"), 0);  // b cannot hold its parent, a not itself
  EXPECT_EQ(b->GetSpaceCount(), 0u);
  EXPECT_EQ(a->GetSpaceCount(), 1u);
  // An item moves from space to space: its former space lists it no more.
  S3DScene::Item* item = BoxItem();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Value(u"intoA"), 1);
  // No removal from a comes first: adding to b must take the box out of a by itself, which is why
  // outOfA later answers 0.
  EXPECT_EQ(Value(u"intoB"), 1);
  EXPECT_EQ(a->GetItemCount(), 0u);
  EXPECT_EQ(b->GetItemCount(), 1u);
  EXPECT_EQ(item->GetOwnerSpace(), b);
  EXPECT_EQ(Value(u"outOfA"), 0);
  EXPECT_EQ(Value(u"outOfB"), 1);
  EXPECT_EQ(Value(u"outOfB"), 0);
  EXPECT_EQ(b->GetItemCount(), 0u);
  EXPECT_EQ(Value(u"spaceOutOfA"), 1);
  EXPECT_EQ(a->GetSpaceCount(), 0u);
  EXPECT_EQ(Value(u"never"), 0);
}

TEST_F(SceneSpaceScript, ASpaceThatDiesLeavesItsParentAndReleasesItsChildren) {
  EXPECT_EQ(Value(u"nest"), 11);
  EXPECT_EQ(Value(u"intoA"), 1);
  // Both pointers are fetched before a is dropped and remain usable afterwards, since the script
  // globals b and box still hold their objects.
  S3DScene::Space* b = B();
  S3DScene::Item* item = BoxItem();
  // Clears the last reference to a, so its engine space dies while it still lists b and the box.
  // Both owner pointers must then read null, or they would point at a dead space.
  Value(u"dropA");
  EXPECT_EQ(b->GetOwnerSpace(), nullptr);
  EXPECT_EQ(item->GetOwnerSpace(), nullptr);
  // A released child is free to be used again: the box joins b even though its former parent no
  // longer exists.
  EXPECT_EQ(Value(u"intoB"), 1);
  EXPECT_EQ(b->GetItemCount(), 1u);
}

TEST_F(SceneSpaceScript, OtherObjectsAreNoChildrenAndNullRaises) {
  // A serializer without scene item and a material: false either way.
  EXPECT_EQ(Value(u"others"), 0);
  // A space whose object died: false, no raise.
  Value(u"keepDoomed");
  // While it lives, the object counts as the space it really is, despite being declared a
  // composition: it is added (1) and removed again (10), which leaves a empty.
  EXPECT_EQ(Value(u"doomedChild"), 11);
  // The script global doomed outlives the engine object, so the next call works with a reference
  // whose target is gone.
  delete World().plainSpace;
  World().plainSpace = nullptr;
  EXPECT_EQ(Value(u"doomedChild"), 0);
  EXPECT_EQ(A()->GetItemCount() + A()->GetSpaceCount(), 0u);
  // Unlike the material, which belongs to an engine class and only yields false, a Note has no
  // engine object and is treated like null.
  for (const char16_t* name : {u"addNull", u"removeNull", u"addPlain"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
}

TEST_F(SceneSpaceScript, DrawLayerAndPriorityAreStoredUnchecked) {
  // The script returns layer * 100 + priority, so a new custom item has layer 9 and priority 4: 9
  // * 100 + 4 = 904.
  EXPECT_EQ(Value(u"layer"), 904);  // "static_item1", priority 4
  // The setters take an int, and the getters' 32 bits reach the script's long without sign
  // extension. So -1 reads back as 2^32 - 1 = 4294967295 and -2 as 4294967294.
  const struct {
    int64_t layer, priority, readLayer, readPriority;
  } cases[] = {
      {99, 15, 99, 15},
      {0, 0, 0, 0},
      {21, 99, 21, 99},
      {-1, -2, 4294967295, 4294967294},
  };
  for (const auto& c : cases) {
    Value(u"setLayer", {c.layer, c.priority});
    EXPECT_EQ(Value(u"readLayer"), c.readLayer) << c.layer;
    EXPECT_EQ(Value(u"readPriority"), c.readPriority) << c.priority;
  }
  // The last case left -1 in the item: on the engine side the value is still signed, and only the
  // script's reading of it is widened.
  EXPECT_EQ(BoxItem()->GetDrawLayer(), -1);
  // No scene item: 0, and the writes go nowhere.
  EXPECT_EQ(Value(u"bareLayer"), 0);
}

TEST_F(SceneSpaceScript, InstancesComeAndGo) {
  EXPECT_EQ(Value(u"alone"), 1);  // no composition, no source
  S3DSubCompositionSerializer* item = SubItem();
  EXPECT_EQ(Value(u"create", {7}), 1);
  EXPECT_EQ(Value(u"argument"), 7);  // the creation argument reached it
  EXPECT_EQ(Value(u"valid"), 1);
  EXPECT_EQ(item->GetInstanceCount(), 1u);
  Value(u"release");
  EXPECT_EQ(Value(u"valid"), 0);
  EXPECT_EQ(item->GetInstanceCount(), 0u);
  // The two counts are added up so that the check holds whether the freed instance still waits in
  // the released list or is already in the pool.
  const uint32_t released = item->GetReleasedCount() + item->GetPoolCount();
  Value(u"release");  // not active any more: nothing
  EXPECT_EQ(item->GetReleasedCount() + item->GetPoolCount(), released);
  // Each creation is a new instance and a new script object.
  EXPECT_EQ(Value(u"fresh"), 0);
  // The script releases neither of the two instances from fresh, so both remain active in the
  // item.
  EXPECT_EQ(item->GetInstanceCount(), 2u);
}

TEST_F(SceneSpaceScript, ADelayedReleaseAskedTwiceReleasesOnce) {
  S3DSubCompositionSerializer* item = SubItem();
  EXPECT_EQ(Value(u"create", {1}), 1);
  Value(u"delay");
  Value(u"delay");
  EXPECT_EQ(Value(u"valid"), 1);  // released later, by the item
  const uint32_t before = item->GetReleasedCount() + item->GetPoolCount();
  // Carries out the delayed releases now. Until this call the instance stays valid, and the total
  // taken before it must grow by exactly one although the script asked twice.
  item->ProcessPendingReleases();
  EXPECT_EQ(Value(u"valid"), 0);
  EXPECT_EQ(item->GetReleasedCount() + item->GetPoolCount(), before + 1);
}

// A released instance goes back to the item's pool and out again to the
// next creation: the old object reaches it no more (invalid, releasing it
// does nothing), whichever way it was released.
TEST_F(SceneSpaceScript, AReleasedInstancesObjectDoesNotReachItsReuse) {
  // Each round makes an instance, releases it one way or the other, and lets reuse create the next
  // one while the script still holds the old object in first.
  S3DSubCompositionSerializer* item = SubItem();
  for (int64_t delayed : {0, 1}) {
    SCOPED_TRACE(delayed);
    ASSERT_EQ(Value(u"makeFirst"), 1);
    Value(u"releaseFirst", {delayed});
    // Run for both ways of releasing, so that the instance is in the pool before reuse asks for a
    // new one.
    item->ProcessPendingReleases();
    ASSERT_EQ(item->GetPoolCount(), 1u);
    // first invalid, second valid, and still valid after first's release.
    EXPECT_EQ(Value(u"reuse"), 110);
    EXPECT_EQ(item->GetPoolCount(), 0u) << "the pooled instance was handed out again";
    EXPECT_EQ(item->GetInstanceCount(), 1u);
    // Gives the second instance back and clears both globals, so the next round starts with no
    // active instance.
    Value(u"dropPair");
    EXPECT_EQ(item->GetInstanceCount(), 0u);
  }
}

TEST_F(SceneSpaceScript, InstanceArgumentsMustBeCompositions) {
  // Gives the item one live instance, so the final check can show that the refused release calls
  // did not end it.
  EXPECT_EQ(Value(u"create", {1}), 1);
  for (const char16_t* name : {u"nullValid", u"nullRelease", u"nullDelay", u"spaceValid", u"spaceRelease"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
  EXPECT_EQ(Value(u"valid"), 1);
}

}  // namespace
}  // namespace VantorCompilerTest
