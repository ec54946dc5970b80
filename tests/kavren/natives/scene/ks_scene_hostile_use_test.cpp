// The scene classes under hostile use: objects of one composition handed
// to another, removal requests outliving what they name, deep trees made
// by scripts, wrappers of deleted engine objects, lying counts and odd
// names.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "scene_test_support.h"

namespace ks_scene_hostile_use_test {

using kavren_test::ScriptCase;
using scene_test::Composition;
using scene_test::SceneClassTest;

class SceneHostileUseTest : public SceneClassTest {
 protected:
  void SetUp() override {
    SceneClassTest::SetUp();
    document = LoadDocument();
    ASSERT_NE(document, nullptr);
  }
  // A second live composition of the same definition, as the global "other".
  Composition* LoadOther() {
    S3DSceneComposer::CompositionInfo* info = document->composer->FindComposition(u"main");
    Composition* other = info ? document->composer->CreateComposition(info, nullptr, 0) : nullptr;
    if (!other) return nullptr;
    AtTearDown([other] { delete other; });
    KeepBorrowed(u"other", u"SceneComposition", static_cast<scene_test::Item*>(other));
    return other;
  }
  void Step(Composition* composition) {
    composition->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), composition->GetMsPerFrame());
  }
  using S3DSceneComposer = MirelGL::S3DSceneComposer;
  scene_test::Document* document = nullptr;
};

// Another composition's space or item, a space of this one with an item
// that is not its child: nothing is removed or queued (the other
// composition's item kept its place in its tree, and a request queued here
// outlived it once the other composition removed it).
TEST_F(SceneHostileUseTest, ObjectsNotUnderTheGivenSpaceAreNeitherRemovedNorQueued) {
  Composition* other = LoadOther();
  ASSERT_NE(other, nullptr);
  auto* otherRoom = dynamic_cast<MirelGL::S3DScene::Space*>(other->FindItemByPath(u"room"));
  auto* room = dynamic_cast<MirelGL::S3DScene::Space*>(document->Find(u"room"));
  ASSERT_NE(otherRoom, nullptr);
  ASSERT_NE(room, nullptr);
  const uint32_t otherItems = otherRoom->GetItemCount(), items = room->GetItemCount();
  ASSERT_EQ(otherItems, 2u);
  document->composition->PlayComposition();
#define OTHER u"var oroom = other.getSceneItemAs(\"room\"); var olamp = other.getSceneItemAs(\"lamp\"); " \
              u"var room = comp.getSceneItemAs(\"room\"); var lamp = comp.getSceneItemAs(\"lamp\"); "
  const ScriptCase cases[] = {
      {OTHER u"return comp.removeSpaceChild(oroom, olamp) + \",\" + comp.removeSpaceChild(room, olamp) + \",\" + "
             u"comp.removeSpaceChild(oroom, lamp);",
       u"false,false,false"},
      // A space of this composition that is not the item's own.
      {OTHER u"var box = comp.createSpaceChild(room, \"space\", \"box\"); return comp.removeSpaceChild(box, lamp) + \",\" + "
             u"comp.removeSpaceChild(comp, lamp) + \",\" + comp.removeSpaceChild(room, room) + \",\" + "
             u"comp.removeSpaceChild(box, box);",
       u"false,false,false,false"},
      {OTHER u"comp.delayRemoveItem(oroom, olamp); comp.delayRemoveItem(room, olamp); comp.delayRemoveItem(oroom, lamp); "
             u"comp.delayRemoveItem(comp.getSceneItemAs(\"box\"), lamp); return 0;",
       u"0"},
  };
#undef OTHER
  ExpectResults(cases, std::size(cases));
  EXPECT_EQ(document->composition->GetQueuedRemovalCount(), 0u);
  EXPECT_EQ(otherRoom->GetItemCount(), otherItems);
  EXPECT_EQ(room->GetItemCount(), items);
  EXPECT_NE(document->Find(u"lamp"), nullptr);
  // The other composition removes its own item: no request here names it.
  EXPECT_EQ(Run(u"return other.removeSpaceChild(other.getSceneItemAs(\"room\"), other.getSceneItemAs(\"lamp\"));"),
            u"true");
  Step(document->composition);
  EXPECT_EQ(document->composition->GetReleasedCount(), 0u);
  EXPECT_EQ(room->GetItemCount(), items);
  // A space released at a frame is in no composition's tree any more:
  // nothing is made under it or taken from it.
  Keep(u"box", scene_test::RunValue(ctx, u"return comp.getSceneItemAs(\"box\");"));
  Keep(u"twig", scene_test::RunValue(ctx, u"return comp.createSpaceChild(box, \"light\", \"\");"));
  EXPECT_EQ(Run(u"comp.delayRemoveItem(comp.getSceneItemAs(\"room\"), box); return 0;"), u"0");
  Step(document->composition);
  EXPECT_EQ(document->composition->GetReleasedCount(), 1u);
  EXPECT_EQ(Run(u"return (comp.createSpaceChild(box, \"light\", \"x\") == null) + \",\" + comp.removeSpaceChild(box, twig) + "
                u"\",\" + box.getChildItemCount();"),
            u"true,false,1");
}

// A request for an object far below a space removed at once goes with it
// (requests below 32 levels stayed, and the next frame's flush reached the
// deleted objects).
TEST_F(SceneHostileUseTest, ARequestDeepBelowARemovedSpaceGoesWithIt) {
  document->composition->PlayComposition();
  for (int depth : {1, 33, 200}) {
    const std::u16string text = u"var room = comp.getSceneItemAs(\"room\"); var top = comp.createSpaceChild(room, \"space\", "
                                u"\"top\"); var s = top; for (var i = 0; i < " +
                                kavren_test::Text(MSystem::SString(std::to_string(depth).c_str())) +
                                u"; i++) s = comp.createSpaceChild(s, \"space\", \"\"); "
                                u"var leaf = comp.createSpaceChild(s, \"light\", \"\"); comp.delayRemoveItem(s, leaf); "
                                u"comp.delayRemoveItem(room, comp.getSceneItemAs(\"lamp\")); "
                                u"return comp.removeSpaceChild(room, top);";
    EXPECT_EQ(Run(text.c_str()), u"true") << depth;
    EXPECT_EQ(document->composition->GetQueuedRemovalCount(), 1u) << depth << ": the lamp's request stays";
    Step(document->composition);
    EXPECT_EQ(document->composition->GetQueuedRemovalCount(), 0u) << depth;
    EXPECT_EQ(document->Find(u"lamp"), nullptr) << depth;
    // The lamp again, for the next round.
    EXPECT_EQ(Run(u"return comp.createSpaceChild(comp.getSceneItemAs(\"room\"), \"light\", \"lamp\").getItemIdentity();"),
              u"lamp");
  }
}

// A chain of spaces thousands deep: its leaf's transform is read, the
// composition steps over it, and it goes at once.
TEST_F(SceneHostileUseTest, AChainThousandsDeepIsSteppedReadAndRemoved) {
  document->composition->PlayComposition();
  EXPECT_EQ(Run(u"var room = comp.getSceneItemAs(\"room\"); var s = room; "
                u"for (var i = 0; i < 3000; i++) s = comp.createSpaceChild(s, \"space\", \"\"); "
                u"var leaf = comp.createSpaceChild(s, \"light\", \"\"); leaf.setItemPosition(new Vector3D(1,2,3)); "
                u"var m = new Matrix3D(new Vector3D(0, 0, 0), new Vector3D(0, 0, 0), new Vector3D(0, 0, 0)); "
                u"var p = new Vector3D(0, 0, 0); leaf.getGlobalTransformation(m, p); return p.x;"),
            u"1.");
  Step(document->composition);
  EXPECT_EQ(Run(u"var room = comp.getSceneItemAs(\"room\"); var top = room.getChildItemAt(2); "
                u"return comp.removeSpaceChild(room, top) + \",\" + room.getChildItemCount();"),
            u"true,2");
  Step(document->composition);
}

// Wrappers of objects a script removed, and wrappers kept by a script
// across the deletion of the composition.
TEST_F(SceneHostileUseTest, WrappersOfRemovedObjectsFailTheirReceiverCheck) {
  const ScriptCase cases[] = {
      {u"var lamp = comp.getSceneItemAs(\"lamp\"); var s = lamp.createParameterSequencer(0); "
       u"lamp.removeParameterSequencer(0); try { s.getKeyFrameCount(); } catch (e) { return e.toString(); } return 0;",
       u"this が SceneSequencer ではありません"},
      {u"var room = comp.getSceneItemAs(\"room\"); var eye = comp.getSceneItemAs(\"eye\"); var c = eye.getControllerAt(0); "
       u"var s = eye.createParameterSequencer(0); var t = \"\" + comp.removeSpaceChild(room, eye); "
       u"try { c.getParameterCount(); } catch (e) { t += \",\" + e.toString(); } "
       u"try { s.getKeyFrameCount(); } catch (e) { t += \",\" + e.toString(); } return t;",
       u"true,this が SceneProperty ではありません,this が SceneSequencer ではありません"},
      {u"var room = comp.getSceneItemAs(\"room\"); return (room.getChildItemAt(-1) == null) + \",\" + "
       u"(room.getChildItemAt(2147483647) == null) + \",\" + (room.getChildItemAt(1) == null) + \",\" + "
       u"(room.getControllerAt(-1) == null) + \",\" + (room.createParameterSequencer(-1) == null) + \",\" + "
       u"(room.createParameterSequencer(100000) == null) + \",\" + room.getParameterType(-1);",
       u"true,true,true,true,true,true,-1"},
  };
  ExpectResults(cases, std::size(cases));
}

// Wrappers kept by a script across the deletion of the composition.
TEST_F(SceneHostileUseTest, WrappersOfDeletedEngineObjectsFailTheirReceiverCheck) {
  Keep(u"lampG", scene_test::RunValue(ctx, u"return comp.getSceneItemAs(\"lamp\");"));
  Keep(u"ctlG", scene_test::RunValue(ctx, u"return comp.getSceneItemAs(\"eye\").getControllerAt(0);"));
  Keep(u"seqG", scene_test::RunValue(ctx, u"return comp.getSceneItemAs(\"lamp\").createParameterSequencer(0);"));
  m_document.reset();
  EXPECT_EQ(Run(u"return lampG.getItemIdentity();"), u"!this が SceneProperty ではありません");
  EXPECT_EQ(Run(u"return ctlG.getItemIdentity();"), u"!this が SceneProperty ではありません");
  EXPECT_EQ(Run(u"return seqG.getKeyFrameCount();"), u"!this が SceneSequencer ではありません");
  EXPECT_EQ(Run(u"return comp.getChildItemCount();"), u"!this が SceneItem ではありません");
}

// Keys at the ends of the frame range and indexes that lie, posted frames
// far out of range, pointers that offer less than their count, and names
// outside the basic plane.
TEST_F(SceneHostileUseTest, LyingIndexesCountsAndFramesAnswerNeutrally) {
  document->composition->PlayComposition();
  const ScriptCase cases[] = {
      {u"var lamp = comp.getSceneItemAs(\"lamp\"); var s = lamp.createParameterSequencer(0); "
       u"var k = new SceneSequencer.KeyFrameParam(); k.iFrame = -2147483648; s.insertKeyFrame(-1, k); "
       u"k.iFrame = 2147483647; s.insertKeyFrame(2147483647, k); s.removeKeyFrame(-5); s.removeKeyFrame(2); "
       u"s.updateAllFrameValues(); "
       u"return s.getKeyFrameCount() + \",\" + s.findKeyFrame(2147483647) + \",\" + s.findKeyFrame(-2147483648) + \",\" + "
       u"s.orderKeyFrameIndex(0) + \",\" + s.getKeyFrameParameter(99999, k) + \",\" + s.setKeyFrameParameter(-1, k);",
       u"2,1,0,1,false,false"},
      {u"var lamp = comp.getSceneItemAs(\"lamp\"); Uint8Pointer p = new Uint8Pointer(1); p = new ArrayBuffer(16); "
       u"Uint8Pointer q = p + 8; q[7] = 5; "
       u"return lamp.getBinaryParameter(q, 16, 0) + \",\" + lamp.setBinaryParameter(0, q, 16) + \",\" + "
       u"lamp.getBinaryParameter(p, 2147483647, 0) + \",\" + lamp.getBinaryParameter(p, -2147483648, 0) + \",\" + "
       u"lamp.getBinaryParameter(p, 16, -1) + \",\" + q[7];",
       u"0,0,0,0,0,5"},
      // Keywords and names outside the basic plane are compared as they
      // stand; U+8868, whose Shift-JIS trail byte is the path separator's,
      // splits no path.
      {u"var eye = comp.getSceneItemAs(\"eye\"); return (eye.createController(0, \"\U0001F600\", \"x\") == null) + \",\" + "
       u"(eye.createController(0, \"\", \"x\") == null) + \",\" + (comp.getSceneItemAs(\"\U0001F600\") == null) + \",\" + "
       u"(comp.createSpaceChild(comp, \"\U0001F600\", \"x\") == null) + \",\" + "
       u"comp.createSpaceChild(comp, \"space\", \"\U0001F600\u8868\").getItemIdentity() + \",\" + "
       u"comp.getSceneItemAs(\"\U0001F600\u8868\").getItemIdentity() + \",\" + "
       u"(comp.getSceneItemAs(\"\U0001F600\") == null) + \",\" + eye.getControllerCount() + \",\" + "
       u"eye.createController(0, \"collider_controller\", \"\u8868\U0001F600\").getItemIdentity() + \",\" + "
       u"(eye.getControllerAs(\"\u8868\U0001F600\") != null);",
       u"true,true,true,true,\U0001F600\u8868,\U0001F600\u8868,true,1,\u8868\U0001F600,true"},
      // Key values addressed past the keys, and values of another type.
      {u"var lamp = comp.getSceneItemAs(\"lamp\"); var s = lamp.createParameterSequencer(lamp.findParameterID(\"visible\")); "
       u"s.setScalarParameter(100000, 1); s.setMatrix4DParameter(-1, new Matrix4D()); s.setCommandParameter(7, \"x\"); "
       u"Uint8Pointer p = new Uint8Pointer(1); p = new ArrayBuffer(16); "
       u"return s.getScalarParameter(100000) + \",\" + s.getBooleanParameter(-1) + \",\" + s.getCommandParameter(7) + "
       u"\",\" + s.setBinaryParameter(3, p, 16) + \",\" + s.getKeyFrameCount();",
       u"0.,false,,0,0"},
      {u"comp.postTimelineFrame(1e300); return 0;", u"0"},
  };
  ExpectResults(cases, std::size(cases));
  Step(document->composition);
  EXPECT_EQ(document->composition->GetCurrentPlayingFrame(), 100000.0) << "the last frame";
  document->composition->PlayComposition();
  EXPECT_EQ(Run(u"comp.postTimelineFrame(-1e300); return 0;"), u"0");
  Step(document->composition);
  const double frame = document->composition->GetCurrentPlayingFrame();
  EXPECT_TRUE(frame >= -1e300 && frame <= 100000.0) << frame;
}

// Two script threads share the composition while a third steps it as the
// scene's update does: one moves items and walks the children, the other
// adds, removes and queues children of the space the step walks.
TEST_F(SceneHostileUseTest, TwoScriptThreadsShareACompositionAThirdSteps) {
  Composition* composition = document->composition;
  auto* scene = new MirelGL::S3DScene;
  ASSERT_TRUE(scene->AddSpace(composition));
  composition->SetBoundScene(scene);
  composition->PlayComposition();
  std::atomic<int> running{2};
  std::thread stepper([&] {
    for (int frame = 0; frame < 200000 && running.load() > 0; ++frame) {
      scene->BeginUpdate();
      composition->OnTimer(scene, static_cast<uint32_t>(composition->GetMsPerFrame()));
      scene->EndUpdate();
    }
  });
  const char16_t* scripts[] = {
      u"var room = comp.getSceneItemAs(\"room\"); var lamp = comp.getSceneItemAs(\"lamp\"); var n = 0; "
      u"for (var i = 0; i < 60; i++) { lamp.setItemPosition(new Vector3D(i, 0, 0)); "
      u"for (var k = 0; k < room.getChildItemCount(); k++) { var c = room.getChildItemAt(k); "
      u"try { if (c != null && c.getItemPosition() != null) n++; } catch (e) { "
      // The other thread removed it in between: its wrapper says so.
      u"if (e.toString() != \"this が SceneItem ではありません\") return e; } } } return n > 0;",
      u"var room = comp.getSceneItemAs(\"room\"); var n = 0; "
      u"for (var i = 0; i < 60; i++) { var a = comp.createSpaceChild(room, \"light\", \"\"); "
      u"var b = comp.createSpaceChild(room, \"space\", \"\"); comp.createSpaceChild(b, \"light\", \"\"); "
      u"comp.delayRemoveItem(room, a); if (comp.removeSpaceChild(room, b)) n++; } return n;",
  };
  const std::u16string expected[] = {u"true", u"60"};
  std::u16string results[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      auto* context = new Kavren::KSContext(vm, nullptr);
      results[t] = kavren_test::RunScript(context, scripts[t]);
      delete context;
      --running;
    });
  for (std::thread& thread : threads) thread.join();
  stepper.join();
  for (int t = 0; t < 2; ++t) EXPECT_EQ(results[t], expected[t]) << t;
  scene->RemoveSpace(composition);
  composition->SetBoundScene(nullptr);
  delete scene;
}

// A composer made over a manager the script only borrows, kept after
// that manager is deleted: its members reach no manager.
TEST_F(SceneHostileUseTest, AComposerOverABorrowedManagerOutlivesIt) {
  Keep(u"composer", scene_test::RunValue(ctx, u"return new SceneComposer(comp.getManager());"));
  EXPECT_EQ(Run(u"return composer.getAssetImageAs(\"x\");"), u"<none>");
  m_document.reset();
  EXPECT_EQ(Run(u"return (composer.getAssetImageAs(\"x\") == null) + \",\" + (composer.getAssetModelAs(\"\") == null);"),
            u"true,true");
}

// Sequencers, and an item with its controller's sequencer, removed
// between steps of the playing timeline: no step reaches them.
TEST_F(SceneHostileUseTest, SequencersRemovedBetweenStepsAreNotSteppedAgain) {
  document->composition->PlayComposition();
  EXPECT_EQ(Run(u"var lamp = comp.getSceneItemAs(\"lamp\"); var i = lamp.findParameterID(\"position\"); "
                u"var s = lamp.createParameterSequencer(i); var k = new SceneSequencer.KeyFrameParam(); "
                u"for (var f = 0; f < 10; f++) { k.iFrame = f * 10; s.insertKeyFrame(f, k); } s.updateAllFrameValues(); return 0;"), u"0");
  Step(document->composition);
  Step(document->composition);
  EXPECT_EQ(Run(u"var lamp = comp.getSceneItemAs(\"lamp\"); var i = lamp.findParameterID(\"position\"); "
                u"var s = lamp.getParameterSequencer(i); s.removeKeyFrame(0); s.removeKeyFrame(0); lamp.removeParameterSequencer(i); "
                u"var eye = comp.getSceneItemAs(\"eye\"); var room = comp.getSceneItemAs(\"room\"); "
                u"var c = eye.getControllerAt(0); var cs = c.createParameterSequencer(0); "
                u"return comp.removeSpaceChild(room, eye);"), u"true");
  Step(document->composition);
  EXPECT_EQ(Run(u"comp.postTimelineFrame(3); return 0;"), u"0");
  Step(document->composition);
}

// Child space names outside the basic plane, a lone high surrogate and
// U+8868 (whose Shift-JIS trail byte is the path separator's) are compared
// code unit by code unit, never as a prefix.
TEST_F(SceneHostileUseTest, ChildSpaceNamesOutsideTheBasicPlaneMatchExactly) {
  auto* scene = new MirelGL::S3DScene;
  // Names are not copied by a space: literals.
  const char16_t* names[] = {u"\U0001F600x", u"\U0001F600", u"\u8868", u"\xD83D"};
  std::vector<MirelGL::S3DScene::Space*> children;
  for (const char16_t* name : names) {
    children.push_back(new MirelGL::S3DScene::Space);
    children.back()->SetName(name);
    ASSERT_TRUE(scene->AddSpace(children.back()));
  }
  AtTearDown([=] {
    for (MirelGL::S3DScene::Space* child : children) delete child;
    delete scene;
  });
  KeepBorrowed(u"sc", u"Scene", scene);
  const ScriptCase cases[] = {
      {u"var r = sc.getRootSpace(); return (r.getChildAs(\"\U0001F600\") != null) + \",\" + "
       u"r.getChildAs(\"\U0001F600\").equals(r.getChildAs(\"\U0001F600x\")) + \",\" + (r.getChildAs(\"\u8868\") != null) + "
       u"\",\" + (r.getChildAs(\"\u8868\\\\\") == null) + \",\" + (r.getChildAs(\"\\\\\") == null) + \",\" + "
       u"r.getChildAs(\"\xD83D\").equals(r.getChildAs(\"\U0001F600\"));",
       u"true,false,true,true,true,false"},
  };
  ExpectResults(cases, std::size(cases));
}

// A sequencer of 100,000 keys (put in by the engine, a script adding the
// last thousand): searched, updated, seeked and cut down by a script.
TEST_F(SceneHostileUseTest, ASequencerOfAHundredThousandKeys) {
  scene_test::Item* lamp = document->Find(u"lamp");
  ASSERT_NE(lamp, nullptr);
  const int32_t position = lamp->FindProperty(u"position");
  ASSERT_GE(position, 0);
  S3DSceneComposer::Sequencer* track = lamp->GetOrCreateParameter(uint32_t(position));
  ASSERT_NE(track, nullptr);
  for (int32_t f = 0; f < 99000; ++f) track->InsertKeyFrame(uint32_t(f), MirelGL::S3DKeyFrame{f, 0, 1.0f, 1.0f});
  EXPECT_EQ(Run(u"var lamp = comp.getSceneItemAs(\"lamp\"); var s = lamp.getParameterSequencer(lamp.findParameterID(\"position\")); "
                u"var k = new SceneSequencer.KeyFrameParam(); "
                u"for (var f = 99000; f < 100000; f++) { k.iFrame = f; s.insertKeyFrame(f, k); } "
                u"s.setVectorParameter(99999, new Vector3D(7, 0, 0)); s.updateAllFrameValues(); "
                u"var t = s.getKeyFrameCount() + \",\" + s.findKeyFrame(77777) + \",\" + s.orderKeyFrameIndex(99999); "
                u"s.removeKeyFrame(0); s.removeKeyFrame(99998); return t + \",\" + s.getKeyFrameCount() + \",\" + "
                u"s.findKeyFrame(99999);"),
            u"100000,77777,99999,99998,-1");
  document->composition->PlayComposition();
  EXPECT_EQ(Run(u"comp.postTimelineFrame(99990); return 0;"), u"0");
  Step(document->composition);
  EXPECT_EQ(document->composition->GetCurrentPlayingFrame(), 99990.0);
}

// The engine deletes the composition under the scene lock while a script
// thread works on it through kept wrappers: the script's next member after
// the deletion fails its receiver check.
TEST_F(SceneHostileUseTest, ACompositionDeletedUnderTheLockWhileAScriptUsesIt) {
  Keep(u"lampG", scene_test::RunValue(ctx, u"return comp.getSceneItemAs(\"lamp\");"));
  Keep(u"roomG", scene_test::RunValue(ctx, u"return comp.getSceneItemAs(\"room\");"));
  std::atomic<bool> started{false};
  std::u16string result;
  std::thread script([&] {
    auto* context = new Kavren::KSContext(vm, nullptr);
    started = true;
    result = kavren_test::RunScript(
        context, u"var n = 0; for (;;) { try { lampG.setItemPosition(new Vector3D(n, 0, 0)); "
                 u"var b = comp.createSpaceChild(roomG, \"light\", \"\"); comp.delayRemoveItem(roomG, b); "
                 u"n += roomG.getChildItemCount() > 0 ? 1 : 0; } catch (e) { return e.toString(); } }");
    delete context;
  });
  while (!started) std::this_thread::yield();
  // Some rounds of the script first.
  for (int i = 0; i < 20000; ++i) std::this_thread::yield();
  MirelGL::S3DScene::LockGlobal(-1);
  m_document.reset();
  MirelGL::S3DScene::UnlockGlobal();
  script.join();
  EXPECT_TRUE(result == u"this が SceneItem ではありません" || result == u"this が SceneComposition ではありません") << result.size();
}

// A composition reached as a space of a scene: the space wrapper is no
// item, so a call handing it to the composition members as their space
// is refused and nothing is made, removed or queued.
TEST_F(SceneHostileUseTest, ACompositionReachedAsASceneSpaceIsNoItemArgument) {
  Composition* composition = document->composition;
  auto* scene = new MirelGL::S3DScene;
  ASSERT_TRUE(scene->AddSpace(composition));
  AtTearDown([scene] { delete scene; });
  // The scene's node named (a space keeps the literal).
  static_cast<MirelGL::S3DScene::Space*>(composition)->SetName(u"stage");
  KeepBorrowed(u"sc", u"Scene", scene);
  EXPECT_EQ(Run(u"var s = sc.getRootSpace().getChildAs(\"stage\"); return (s != null) + \",\" + "
                u"(s.getChildAs(\"room\") != null);"),
            u"true,true");
  for (const char16_t* text : {u"var s = sc.getRootSpace().getChildAs(\"stage\"); return comp.createSpaceChild(s, \"light\", \"x\");",
                               u"var s = sc.getRootSpace().getChildAs(\"stage\"); "
                               u"return comp.removeSpaceChild(s, comp.getSceneItemAs(\"room\"));",
                               u"var s = sc.getRootSpace().getChildAs(\"stage\"); "
                               u"comp.delayRemoveItem(s, comp.getSceneItemAs(\"room\")); return 0;"}) {
    const std::u16string result = Run(text);
    // Refused by the call's matching before the member runs.
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result[0], u'!');
  }
  EXPECT_EQ(composition->GetQueuedRemovalCount(), 0u);
  EXPECT_NE(document->Find(u"room"), nullptr);
  EXPECT_EQ(document->Find(u"x"), nullptr);
  scene->RemoveSpace(composition);
}

// A second machine beside the first, and the first reset and set up
// again: each has the whole class tree, and the first's wrappers work on.
TEST_F(SceneHostileUseTest, ASecondMachineAndASecondSetUpHaveTheClassTree) {
  const char16_t* text = u"return SceneComposition.typeScalar + \",\" + SceneSequencer.keyframeCorner + \",\" + "
                         u"(new SceneSequencer.KeyFrameParam() != null) + \",\" + SceneItem.paramVisible;";
  auto* second = new Kavren::KSVirtualMachine;
  second->Initialize(-1);
  auto* context = new Kavren::KSContext(second, nullptr);
  EXPECT_EQ(kavren_test::RunScript(context, text), u"6,1,true,visible");
  EXPECT_EQ(Run(text), u"6,1,true,visible");
  EXPECT_EQ(Run(u"return comp.getSceneItemAs(\"lamp\").getItemIdentity();"), u"lamp");
  delete context;
  second->Reset();
  second->Initialize(-1);
  context = new Kavren::KSContext(second, nullptr);
  EXPECT_EQ(kavren_test::RunScript(context, text), u"6,1,true,visible");
  delete context;
  second->Reset();
  Kavren::KSObject::ReleaseWithoutContext(second);
}

// The composer reads its document again while the live composition's
// wrappers are kept: the composition and its items go on.
TEST_F(SceneHostileUseTest, AReloadOfTheComposerLeavesLiveWrappersWorking) {
  document->composition->PlayComposition();
  Keep(u"lampG", scene_test::RunValue(ctx, u"return comp.getSceneItemAs(\"lamp\");"));
  MSystem::SXMLDocument again;
  ASSERT_EQ(again.ParseText(scene_test::kDocument, nullptr), 0);
  ASSERT_EQ(document->composer->ReadComposition(again, nullptr), 0);
  Step(document->composition);
  EXPECT_EQ(Run(u"comp.postTimelineFrame(5); return lampG.getItemIdentity() + comp.getChildItemCount();"), u"lamp1");
  Step(document->composition);
}

}  // namespace
