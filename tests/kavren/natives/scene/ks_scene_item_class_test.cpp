// "SceneItem" and "SceneComposition" over a composition read from a
// document: look-ups by path, children and controllers as the document
// has them, controllers and items made by keyword, transforms, posted
// timeline frames, removal at once and at the next frame, and a script
// moving items while the scene steps the composition on other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_scoped_locks.h"
#include "scene_test_support.h"

namespace ks_scene_item_class_test {

using kavren_test::ScriptCase;
using MirelGL::S3DMatrix;
using MirelGL::S3DVector;
using scene_test::Composition;
using scene_test::SceneClassTest;

class SceneItemClassTest : public SceneClassTest {
 protected:
  void SetUp() override {
    SceneClassTest::SetUp();
    document = LoadDocument();
    ASSERT_NE(document, nullptr);
    room = document->Find(u"room");
    lamp = document->Find(u"lamp");
    eye = document->Find(u"eye");
    ASSERT_NE(room, nullptr);
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(eye, nullptr);
  }
  std::u16string Number(int64_t n) { return kavren_test::Text(MSystem::SString(std::to_string(n).c_str())); }
  scene_test::Document* document = nullptr;
  scene_test::Item* room = nullptr;
  scene_test::Item* lamp = nullptr;
  scene_test::Item* eye = nullptr;
};

#define ROOM u"var room = comp.getSceneItemAs(\"room\"); "
#define LAMP u"var lamp = comp.getSceneItemAs(\"lamp\"); "
#define EYE u"var eye = comp.getSceneItemAs(\"eye\"); "

TEST_F(SceneItemClassTest, ItemsChildrenAndControllersAgreeWithTheDocument) {
  std::u16string children;
  for (uint32_t i = 0; i < room->GetSubItemCount(); ++i) children += std::u16string(room->GetSubItem(i)->GetName()) + u",";
  EXPECT_EQ(Run(ROOM u"var t = room.getChildItemCount() + \":\"; for (var i = 0; i < room.getChildItemCount(); i++) "
                     u"t += room.getChildItemAt(i).getItemIdentity() + \",\"; return t;"),
            Number(room->GetSubItemCount()) + u":" + children);
  EXPECT_EQ(children, u"lamp,eye,");
  const ScriptCase cases[] = {
      {LAMP u"return lamp.getItemIdentity() + \",\" + lamp.getParentSpace().getItemIdentity() + \",\" + "
            u"(lamp.getComposition() != null) + \",\" + (lamp.getComposer() != null) + \",\" + "
            u"(lamp.getManager() != null) + \",\" + (lamp.getScene() == null);",
       u"lamp,room,true,true,true,true"},
      // Only compositions open a level of a path; names are exact.
      {u"return (comp.getSceneItemAs(\"room\\\\lamp\") == null) + \",\" + (comp.getSceneItemAs(\"Lamp\") == null) + "
       u"\",\" + (comp.getSceneItemAs(\"\") == null) + \",\" + comp.getSceneItemAs(\"eye\").getItemIdentity();",
       u"true,true,true,eye"},
      // Every item finds the others through its composition.
      {LAMP u"return lamp.getSceneItemAs(\"eye\").getItemIdentity();", u"eye"},
      {EYE LAMP u"var c = eye.getControllerAt(0); return eye.getControllerCount() + \",\" + c.getItemIdentity() + \",\" + "
           u"eye.getControllerAs(\"hit\").getItemIdentity() + \",\" + (eye.getControllerAt(1) == null) + \",\" + "
           u"(eye.getControllerAs(\"miss\") == null) + \",\" + lamp.getControllerCount();",
       u"1,hit,hit,true,true,0"},
      {LAMP u"return (lamp.queryObject(SceneItem) != null) + \",\" + (lamp.queryObject(SceneComposition) == null) + "
            u"\",\" + (comp.queryObject(SceneComposition) != null) + \",\" + (lamp.queryObject(SceneController) == null);",
       u"true,true,true,true"},
      {EYE u"var c = eye.getControllerAt(0); return (c.queryObject(SceneController) != null) + \",\" + "
           u"(c.queryObject(SceneItem) == null);",
       u"true,true"},
      // A composition answers the item members too.
      {u"return comp.getChildItemCount() + \",\" + comp.getComposition().getChildItemCount();", u"1,1"},
  };
  ExpectResults(cases, std::size(cases));
  EXPECT_EQ(Run(EYE u"return eye.getControllerAt(0).getParameterCount();"),
            Number(eye->GetController(0)->GetPropertyCount()));
}

TEST_F(SceneItemClassTest, ControllersAreMadeByKeywordAndInsertedAtTheirIndex) {
  const ScriptCase cases[] = {
      {EYE u"var c = eye.createController(0, \"collider_controller\", \"first\"); return c.getItemIdentity() + \",\" + "
           u"eye.getControllerCount() + \",\" + eye.getControllerAt(0).getItemIdentity() + \",\" + "
           u"eye.getControllerAt(1).getItemIdentity();",
       u"first,2,first,hit"},
      {EYE u"return (eye.createController(0, \"no_such_controller\", \"x\") == null) + \",\" + eye.getControllerCount();",
       u"true,2"},
  };
  ExpectResults(cases, std::size(cases));
  ASSERT_EQ(eye->GetControllerCount(), 2u);
  EXPECT_EQ(std::u16string(eye->GetController(0)->GetName()), u"first");
}

TEST_F(SceneItemClassTest, TransformsGoThroughTheCommonSerializer) {
  const ScriptCase cases[] = {
      {LAMP u"lamp.setItemPosition(new Vector3D(1, 2, 3)); var p = lamp.getItemPosition(); "
            u"return \"\" + p.x + \" \" + p.y + \" \" + p.z;",
       u"1. 2. 3."},
      {ROOM u"room.setItemPosition(new Vector3D(10, 0, 0)); return 0;", u"0"},
      {LAMP u"lamp.setItemZoom(new Vector3D(2, 2, 2)); var z = lamp.getItemZoom(); "
            u"return \"\" + z.x + \" \" + z.y + \" \" + z.z;",
       u"2. 2. 2."},
      {LAMP u"lamp.setItemRotation(new Matrix3D(new Vector3D(0, 1, 0), new Vector3D(-1, 0, 0), new Vector3D(0, 0, 1))); "
            u"var r = lamp.getItemRotation(); var t = \"\"; for (var k = 0; k < 9; k++) { t += r.m[k]; t += \" \"; } "
            u"return t;",
       u"0. -1. 0. 1. 0. 0. 0. 0. 1. "},
      // A missing argument changes nothing.
      {LAMP u"lamp.setItemPosition(null); var p = lamp.getItemPosition(); return \"\" + p.x;", u"1."},
      {LAMP u"var t = \"\" + lamp.isItemVisible(); lamp.setItemVisible(false); t += lamp.isItemVisible(); "
            u"lamp.setItemVisible(true); return t + lamp.isItemVisible();",
       u"truefalsetrue"},
  };
  ExpectResults(cases, std::size(cases));
  // The global transform the script reads is the engine's.
  S3DMatrix matrix;
  S3DVector position;
  lamp->GetGlobalTransform(matrix, position);
  EXPECT_DOUBLE_EQ(position.x, 11.0) << "the room's move is part of it";
  EXPECT_DOUBLE_EQ(position.y, 2.0);
  // The engine's values as the floats the script records hold.
  const std::pair<const char16_t*, double> values[] = {
      {u"px", position.x},    {u"py", position.y},    {u"pz", position.z},   {u"m0", matrix.m[0][0]},
      {u"m1", matrix.m[0][1]}, {u"m3", matrix.m[1][0]}, {u"m8", matrix.m[2][2]},
  };
  for (const auto& [name, value] : values) Keep(name, ctx->NewNumber(static_cast<double>(static_cast<float>(value))));
  EXPECT_EQ(Run(LAMP u"var m = new Matrix3D(new Vector3D(0, 0, 0), new Vector3D(0, 0, 0), new Vector3D(0, 0, 0)); "
                     u"var p = new Vector3D(0, 0, 0); lamp.getGlobalTransformation(m, p); "
                     u"return \"\" + (p.x == px) + (p.y == py) + (p.z == pz) + (m.m[0] == m0) + (m.m[1] == m1) + "
                     u"(m.m[3] == m3) + (m.m[8] == m8);"),
            u"truetruetruetruetruetruetrue");
  // Null for the position: the matrix is filled, nothing raised.
  EXPECT_EQ(Run(LAMP u"var m = new Matrix3D(new Vector3D(0, 0, 0), new Vector3D(0, 0, 0), new Vector3D(0, 0, 0)); "
                     u"lamp.getGlobalTransformation(m, null); return m.m[8] == m8;"),
            u"true");
}

// The transform setters hold the scene's rule for reals: NaN, either
// infinity or a magnitude past 1e30 in any element raises
// IllegalArgumentException naming the method and leaves the item as it
// was; a fine value is taken.
TEST_F(SceneItemClassTest, TransformValuesNotFiniteOrPastTheLimitAreRefusedAndChangeNothing) {
  struct Row {
    const char16_t* method;
    const char16_t* call;  // "%" is where the value goes
  };
  const Row rows[] = {
      {u"setItemPosition", u"lamp.setItemPosition(new Vector3D(1, %, 3));"},
      {u"setItemZoom", u"lamp.setItemZoom(new Vector3D(%, 1, 1));"},
      {u"setItemRotation",
       u"lamp.setItemRotation(new Matrix3D(new Vector3D(1, 0, 0), new Vector3D(0, 1, 0), new Vector3D(0, 0, %)));"},
  };
  const struct {
    const char16_t* value;
    bool refused;
  } values[] = {
      {u"(0.0 / 0.0)", true}, {u"(1.0 / 0.0)", true}, {u"(-1.0 / 0.0)", true},
      {u"1e31", true},        {u"-1e31", true},       {u"0.5", false},
  };
  auto* common = dynamic_cast<MirelGL::S3DSceneComposer::CommonSerializer*>(lamp);
  ASSERT_NE(common, nullptr);
  for (size_t r = 0; r < std::size(rows); ++r) {
    for (size_t v = 0; v < std::size(values); ++v) {
      // A known state before each call: every refusal must leave it.
      common->SetItemPosition(S3DVector{1.0, 2.0, 3.0});
      common->SetZoom(S3DVector{2.0, 2.0, 2.0});
      common->SetRotation(S3DMatrix(4.0, 4.0, 4.0));
      std::u16string call(rows[r].call);
      call.replace(call.find(u'%'), 1, values[v].value);
      const std::u16string expected =
          values[v].refused ? u"!SceneItem." + std::u16string(rows[r].method) + u" の引数が不正です" : u"0";
      EXPECT_EQ(Run((LAMP + call + u" return 0;").c_str()), expected) << "row " << r << ", value " << v;
      const bool refused = values[v].refused;
      S3DVector position = common->GetItemTransform()->position;
      EXPECT_EQ(position.y, r == 0 && !refused ? 0.5 : 2.0) << "row " << r << ", value " << v;
      EXPECT_EQ(common->GetZoom().x, r == 1 && !refused ? 0.5 : 2.0) << "row " << r << ", value " << v;
      EXPECT_EQ(common->GetRotation().m[2][2], r == 2 && !refused ? 0.5 : 4.0) << "row " << r << ", value " << v;
    }
  }
  // The refusal is an exception a script can catch.
  EXPECT_EQ(Run(LAMP u"try { lamp.setItemPosition(new Vector3D(0.0 / 0.0, 0, 0)); } "
                     u"catch (IllegalArgumentException e) { return \"caught\"; } return 0;"),
            u"caught");
}

// A script writes whole positions (all three the same) while the scene's
// side reads them under the scene lock, and the scene's side writes whole
// positions while the script reads them: no read sees two writes mixed.
// The lock is what keeps them whole; the test counts torn reads and the
// work each side did, never time.
TEST_F(SceneItemClassTest, PositionsWrittenAndReadOnTwoThreadsAreSeenWhole) {
  auto* common = dynamic_cast<MirelGL::S3DSceneComposer::CommonSerializer*>(lamp);
  ASSERT_NE(common, nullptr);
  common->SetItemPosition(S3DVector{0.0, 0.0, 0.0});
  std::atomic<bool> done{false};
  std::atomic<int64_t> engineReads{0}, engineTorn{0}, engineWrites{0};
  std::thread engine([&] {
    for (int64_t k = 1; !done; ++k) {
      {
        MSystem::SSystemHold lock;
        const S3DVector p = common->GetItemTransform()->position;
        if (p.x != p.y || p.y != p.z) ++engineTorn;
        ++engineReads;
      }
      // Halves of an odd number, so a torn write shows in any field.
      const double value = -static_cast<double>(k) - 0.5;
      MSystem::SSystemHold lock;
      if (auto* record = common->GetItemTransformForWrite()) {
        record->position.x = value;
        record->position.y = value;
        record->position.z = value;
      }
      ++engineWrites;
    }
  });
  int64_t scriptTorn = 0, scriptRounds = 0;
  // Each round writes and reads 200 times; rounds go on until the other
  // side has done a good share of work too.
  while (scriptRounds < 20 || engineReads < 20000 || engineWrites < 20000) {
    const std::u16string torn =
        Run(LAMP u"var torn = 0; for (var i = 1; i <= 200; i++) { lamp.setItemPosition(new Vector3D(i, i, i)); "
                 u"var p = lamp.getItemPosition(); if (p.x != p.y || p.y != p.z) torn++; } return torn;");
    ASSERT_FALSE(torn.empty());
    ASSERT_NE(torn[0], u'!') << "the script failed";
    scriptTorn += std::stoll(std::string(torn.begin(), torn.end()));
    ++scriptRounds;
  }
  done = true;
  engine.join();
  EXPECT_EQ(scriptTorn, 0) << "of " << scriptRounds * 200 << " script reads";
  EXPECT_EQ(engineTorn.load(), 0) << "of " << engineReads.load() << " engine reads";
}

// An item serializer that holds no common transform.
TEST_F(SceneItemClassTest, AnItemWithoutCommonTransformAnswersNeutrally) {
  auto* plain = new MirelGL::S3DSceneComposer::ItemSerializer(u"plain", nullptr);
  AtTearDown([plain] { delete plain; });
  KeepBorrowed(u"plain", u"SceneItem", plain);
  const ScriptCase cases[] = {
      {u"plain.setItemVisible(true); plain.setItemPosition(new Vector3D(1, 2, 3)); return \"\" + plain.isItemVisible() + "
       u"\",\" + (plain.getItemPosition() == null) + \",\" + (plain.getItemRotation() == null) + \",\" + "
       u"(plain.getItemZoom() == null) + \",\" + (plain.getComposition() == null) + \",\" + "
       u"(plain.getSceneItemAs(\"lamp\") == null) + \",\" + (plain.createController(0, \"collider_controller\", \"c\") == null);",
       u"false,true,true,true,true,true,true"},
  };
  ExpectResults(cases, std::size(cases));
  EXPECT_EQ(plain->GetControllerCount(), 0u);
}

TEST_F(SceneItemClassTest, APostedFrameIsTakenAtTheNextStepAndALaterPostWins) {
  Composition* composition = document->composition;
  composition->PlayComposition();
  EXPECT_EQ(Run(u"comp.postTimelineFrame(30); return 0;"), u"0");
  composition->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), composition->GetMsPerFrame());
  EXPECT_EQ(composition->GetCurrentPlayingFrame(), 30.0);
  EXPECT_EQ(Run(u"comp.postTimelineFrame(45); comp.postTimelineFrame(60.5); return 0;"), u"0");
  composition->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), composition->GetMsPerFrame());
  EXPECT_EQ(composition->GetCurrentPlayingFrame(), 60.5);
  // A paused composition runs again.
  composition->PauseComposition();
  ASSERT_TRUE(composition->IsPausedComposition());
  EXPECT_EQ(Run(u"comp.postTimelineFrame(120); return 0;"), u"0");
  EXPECT_FALSE(composition->IsPausedComposition());
  composition->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), composition->GetMsPerFrame());
  EXPECT_EQ(composition->GetCurrentPlayingFrame(), 120.0);
  // Items are no compositions: their receiver check fails.
  EXPECT_EQ(Run(LAMP u"return lamp.queryObject(SceneComposition);"), u"<none>");
}

TEST_F(SceneItemClassTest, ChildrenAreMadeByKeywordAndRemovedAtOnceOrAtTheNextFrame) {
  const ScriptCase cases[] = {
      {ROOM u"var a = comp.createSpaceChild(room, \"light\", \"bulb\"); var b = comp.createSpaceChild(room, \"light\", "
            u"\"bulb\"); return a.getItemIdentity() + \",\" + (b.getItemIdentity() != \"bulb\") + \",\" + "
            u"a.getParentSpace().getItemIdentity() + \",\" + room.getChildItemCount() + \",\" + "
            u"comp.getSceneItemAs(\"bulb\").equals(a);",
       u"bulb,true,room,4,true"},
      {ROOM LAMP u"return (comp.createSpaceChild(room, \"no_such_item\", \"x\") == null) + \",\" + "
                 u"(comp.createSpaceChild(lamp, \"light\", \"x\") == null) + \",\" + "
                 u"(comp.createSpaceChild(null, \"light\", \"x\") == null) + \",\" + room.getChildItemCount();",
       u"true,true,true,4"},
      // Removed at once: every wrapper of the item empties.
      {ROOM u"var a = comp.getSceneItemAs(\"bulb\"); var again = comp.getSceneItemAs(\"bulb\"); "
            u"var t = \"\" + comp.removeSpaceChild(room, a); try { again.getParentSpace(); } catch (e) { "
            u"t += \",\" + e.toString(); } t += \",\" + comp.removeSpaceChild(room, a); "
            u"return t + \",\" + room.getChildItemCount() + \",\" + (comp.getSceneItemAs(\"bulb\") == null);",
       u"true,this が SceneItem ではありません,false,3,true"},
  };
  ExpectResults(cases, std::size(cases));
  // Queued: the item stays until the composition's next frame.
  Composition* composition = document->composition;
  composition->PlayComposition();
  EXPECT_EQ(Run(ROOM EYE u"comp.delayRemoveItem(room, eye); return (comp.getSceneItemAs(\"eye\") != null) + \",\" + "
                          u"room.getChildItemCount();"),
            u"true,3");
  EXPECT_EQ(composition->GetQueuedRemovalCount(), 1u);
  composition->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), composition->GetMsPerFrame());
  EXPECT_EQ(composition->GetQueuedRemovalCount(), 0u);
  EXPECT_EQ(Run(ROOM u"return (comp.getSceneItemAs(\"eye\") == null) + \",\" + room.getChildItemCount();"),
            u"true,2");
  // Taken out, not deleted: it waits among the released objects.
  EXPECT_EQ(composition->GetReleasedCount(), 1u);
  EXPECT_EQ(composition->GetReleasedAt(0), eye);
}

// The scene's update steps the composition (its own timer, the timeline applying
// the lamp's position sequencer on each frame) while a script moves the
// lamp, reads it back and adds and deletes children of the space the step
// walks: the members take the scene lock, so no step meets a deleted item.
TEST_F(SceneItemClassTest, AScriptMovesItemsWhileTheSceneStepsTheComposition) {
  Composition* composition = document->composition;
  auto* scene = new MirelGL::S3DScene;
  ASSERT_TRUE(scene->AddSpace(composition));
  composition->SetBoundScene(scene);
  // A position sequencer that the timeline applies at every frame.
  MirelGL::S3DSceneComposer::Sequencer* track = lamp->GetOrCreateParameter(0);
  ASSERT_NE(track, nullptr);
  track->InsertKeyFrame(0, MirelGL::S3DKeyFrame{0, 0, 1.0f, 1.0f});
  track->InsertKeyFrame(1, MirelGL::S3DKeyFrame{20000, 0, 1.0f, 1.0f});
  track->SetVector(0, S3DVector{0.0, 0.0, 0.0});
  track->SetVector(1, S3DVector{1.0, 2.0, 3.0});
  track->UpdateAllFrameValues();
  composition->PlayComposition();
  std::atomic<bool> done{false};
  std::thread stepper([&] {
    // One frame as the scene's update runs it: under the scene lock, with
    // the scene's jobs for the serializers.
    for (int frame = 0; frame < 10000; ++frame) {
      scene->BeginUpdate();
      composition->OnTimer(scene, static_cast<uint32_t>(composition->GetMsPerFrame()));
      scene->EndUpdate();
    }
    done = true;
  });
  std::u16string result;
  while (!done) {
    result = Run(ROOM LAMP EYE u"var n = 0; for (var i = 0; i < 50; i++) { lamp.setItemPosition(new Vector3D(i, 0, 0)); "
                          u"var b = comp.createSpaceChild(room, \"light\", \"tmp\"); b.setItemPosition(lamp.getItemPosition()); "
                          u"comp.removeSpaceChild(room, b); "
                          u"eye.setItemZoom(new Vector3D(1, 1, 1)); var p = lamp.getItemPosition(); "
                          u"if (p != null) n++; var m = new Matrix3D(new Vector3D(0, 0, 0), new Vector3D(0, 0, 0), "
                          u"new Vector3D(0, 0, 0)); lamp.getGlobalTransformation(m, null); } return n;");
    if (result != u"50") break;
  }
  stepper.join();
  EXPECT_EQ(result, u"50");
  EXPECT_GT(composition->GetCurrentPlayingFrame(), 9000.0);
  scene->RemoveSpace(composition);
  composition->SetBoundScene(nullptr);
  delete scene;
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef ROOM
#undef LAMP
#undef EYE
