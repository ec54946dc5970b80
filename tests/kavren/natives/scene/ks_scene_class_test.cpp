// "Scene", "Scene.Space", "SceneManager" and "SceneComposer": the class
// tree, child spaces by name, wrappers that empty with their scene, the
// composer's manager argument and its hold on the manager, and the asset
// getters' type checks; the scene's own lock before the scene call lock.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "scene_test_support.h"

namespace ks_scene_class_test {

using kavren_test::ScriptCase;
using MirelGL::S3DScene;
using scene_test::SceneClassTest;

TEST_F(SceneClassTest, TheClassTreeMirrorsTheEngines) {
  const struct {
    const char16_t* name;
    const char16_t* base;
  } rows[] = {
      {u"Scene", u"Object"},
      {u"Scene.Space", u"Object"},
      {u"SceneManager", u"NativeObject"},
      {u"SceneComposer", u"NativeObject"},
      {u"SceneParameter", u"NativeObject"},
      {u"SceneSequencer", u"SceneParameter"},
      {u"SceneProperty", u"SceneParameter"},
      {u"SceneController", u"SceneProperty"},
      {u"SceneItem", u"SceneProperty"},
      {u"SceneComposition", u"SceneItem"},
  };
  for (const auto& row : rows) {
    Kavren::KSClass* cls = ctx->GetClassByPath(row.name);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->GetBaseClass(), ctx->GetClassByPath(row.base));
  }
  const ScriptCase cases[] = {
      {u"return SceneProperty.typeInvalid + \",\" + SceneProperty.typeVector2 + \",\" + "
       u"SceneProperty.attrNoSerializeFlags + \",\" + SceneProperty.attrConstant7 + \",\" + "
       u"SceneProperty.attrAppExtension8;",
       u"-1,15,1280,28673,-2147483648"},
      {u"return SceneItem.paramPosition + \",\" + SceneItem.paramSetLayerSace + \",\" + SceneItem.paramLayeredEffectItem;",
       u"position,layered_space,layered_effect_item"},
      {u"return SceneComposition.seekStream + \",\" + SceneComposition.seekJump + \",\" + "
       u"SceneComposition.seekJumpReset + \",\" + SceneSequencer.keyframeCorner;",
       u"0,2,3,1"},
      // Derived classes answer their bases' constants and members.
      {u"return SceneComposition.typeScalar;", u"6"},
  };
  ExpectResults(cases, std::size(cases));
}

TEST_F(SceneClassTest, ChildSpacesAreFoundByExactNameAmongDirectChildrenOnly) {
  auto* scene = new S3DScene;
  // Names are not copied by a space: literals.
  const char16_t* names[] = {u"hall", u"twin", u"twin", u"Hall2"};
  S3DScene::Space* children[4];
  for (int i = 0; i < 4; ++i) {
    children[i] = new S3DScene::Space;
    children[i]->SetName(names[i]);
    ASSERT_TRUE(scene->AddSpace(children[i]));
  }
  auto* grandchild = new S3DScene::Space;
  grandchild->SetName(u"cellar");
  ASSERT_TRUE(children[0]->AddSpace(grandchild));
  // Only the first twin has a child: it tells the two apart.
  auto* mark = new S3DScene::Space;
  mark->SetName(u"mark");
  ASSERT_TRUE(children[1]->AddSpace(mark));
  auto* unnamed = new S3DScene::Space;
  ASSERT_TRUE(scene->AddSpace(unnamed));
  // The scene links its spaces without owning them: leaves first.
  AtTearDown([=] {
    delete grandchild;
    delete mark;
    for (S3DScene::Space* child : children) delete child;
    delete unnamed;
    delete scene;
  });
  KeepBorrowed(u"sc", u"Scene", scene);
  const ScriptCase cases[] = {
      {u"return sc.getRootSpace().getChildAs(\"hall\") != null;", u"true"},
      {u"return sc.getRootSpace().getChildAs(\"cellar\") == null;", u"true"},
      {u"return sc.getRootSpace().getChildAs(\"hall\").getChildAs(\"cellar\") != null;", u"true"},
      {u"return sc.getRootSpace().getChildAs(\"twin\").getChildAs(\"mark\") != null;", u"true"},
      {u"return sc.getRootSpace().getChildAs(\"\") == null;", u"true"},
      {u"return sc.getRootSpace().getChildAs(\"Hall\") == null;", u"true"},
      {u"return sc.getRootSpace().getChildAs(\"Hall2\") != null;", u"true"},
      {u"return sc.getRootSpace().getChildAs(\"hal\") == null;", u"true"},
      // Two calls, two wrappers of one space.
      {u"var a = sc.getRootSpace(); var b = sc.getRootSpace(); return a.equals(b);", u"true"},
  };
  ExpectResults(cases, std::size(cases));
}

TEST_F(SceneClassTest, SpaceWrappersFailTheirCheckOnceTheSceneIsReleased) {
  const ScriptCase cases[] = {
      // Both wrappers of the root space empty with the scene.
      {u"var s = new Scene(); var r = s.getRootSpace(); var q = s.getRootSpace(); var t = \"\" + "
       u"(r.getChildAs(\"x\") == null); s = null; "
       u"try { r.getChildAs(\"x\"); } catch (e) { t += \",\" + e.toString(); } "
       u"try { q.getChildAs(\"x\"); } catch (e) { t += \",\" + e.toString(); } return t;",
       u"true,this が Scene.Space ではありません,this が Scene.Space ではありません"},
      // The class accepts no engine object, whatever it is.
      {u"var m2 = new SceneManager(); return (m2.queryObject(Scene.Space) == null) + \",\" + "
       u"(m2.queryObject(SceneManager) != null) + \",\" + (m2.queryObject(SceneComposer) == null);",
       u"true,true,true"},
  };
  ExpectResults(cases, std::size(cases));
}

TEST_F(SceneClassTest, TheComposerTakesOnlyAManager) {
  const ScriptCase cases[] = {
      {u"var c = new SceneComposer(null); return 0;", u"!SceneComposer.<init> の引数が SceneManager ではありません"},
      // No argument matches no prototype: nothing raised, no composer.
      {u"var c = new SceneComposer(); var t = \"\" + (c.queryObject(SceneComposer) == null); "
       u"try { c.getAssetImageAs(\"x\"); } catch (e) { t += \",\" + e.toString(); } return t;",
       u"true,this が SceneComposer ではありません"},
      {u"var c4 = new SceneComposer(new SceneManager()); return (c4.getAssetImageAs(\"x\") == null) + \",\" + "
       u"(c4.getAssetPoseAs(\"x\") == null) + \",\" + (c4.queryObject(SceneComposer) != null);",
       u"true,true,true"},
  };
  ExpectResults(cases, std::size(cases));
}

// The composer refers to its manager: releasing the manager's script
// object first must leave it alive for the composer (ASan reported a use
// of the freed manager before, in the composer's destructor and its
// creations).
TEST_F(SceneClassTest, AManagerReleasedBeforeItsComposerLivesAsLongAsTheComposer) {
  // The script's manager object is gone when the script ends; the returned
  // copy of the composer's wrapper shares the composer.
  Kavren::KSObject* value = scene_test::RunValue(
      ctx, u"var mg = new SceneManager(); var cp = new SceneComposer(mg); mg = null; "
           u"var t = cp.getAssetModelAs(\"none\"); return cp;");
  ASSERT_NE(value, nullptr);
  auto* engine = dynamic_cast<MirelGL::S3DSceneComposer*>(Kavren::KSNativeObject::GetNativeObjectOf(value));
  ASSERT_NE(engine, nullptr);
  // The composer still reaches a live manager (ASan: a use of the freed
  // manager before).
  ASSERT_NE(engine->GetCompositionManager(), nullptr);
  EXPECT_EQ(engine->CreateItem(u"no such keyword"), nullptr);
  Keep(u"kept", value);
  EXPECT_EQ(Run(u"return kept.getAssetAudioAs(\"n\") == null;"), u"true");
}

TEST_F(SceneClassTest, AssetGettersAnswerOnlyTheirOwnTypes) {
  MirelGL::MGLAudioPlayer::CreateMutexAll();
  AtTearDown([] { MirelGL::MGLAudioPlayer::DeleteMutexAll(); });
  auto* manager = new MirelGL::S3DCompositionManager;
  auto* composer = new MirelGL::S3DSceneComposer(manager);
  AtTearDown([manager, composer] {
    delete composer;
    delete manager;
  });
  auto& store = composer->GetAssets();
  store.AddResource(u"pic", new MirelGL::MGLImage, u"image", u"pic.png", nullptr, nullptr);
  store.AddResource(u"snd", new MirelGL::MGLAudioPlayer, u"audio", u"snd.wav", nullptr, nullptr);
  store.AddResource(u"mdl", static_cast<MirelGL::S3DRenderBufferInterface*>(new MirelGL::S3DModelBuffer), u"model",
                    u"m.mdfx", nullptr, nullptr);
  ASSERT_EQ(store.GetStorePoseLibrary().AddPoseAs(u"wave", new MirelGL::S3DModelPose), 0);
  ASSERT_EQ(store.GetStoreMaterialLibrary().AddNewMaterialAs(u"steel", new MirelGL::S3DMaterial), 0);
  KeepBorrowed(u"cm", u"SceneComposer", composer);
  const ScriptCase cases[] = {
      {u"return cm.getAssetImageAs(\"pic\") != null;", u"true"},
      {u"return cm.getAssetImageAs(\"snd\") == null;", u"true"},
      {u"return cm.getAssetImageAs(\"mdl\") == null;", u"true"},
      {u"return cm.getAssetAudioAs(\"snd\") != null;", u"true"},
      {u"return cm.getAssetAudioAs(\"pic\") == null;", u"true"},
      {u"return cm.getAssetModelAs(\"mdl\").getMeshCount();", u"0"},
      {u"return cm.getAssetModelAs(\"snd\") == null;", u"true"},
      {u"return cm.getAssetPoseAs(\"wave\") != null;", u"true"},
      {u"return cm.getAssetMaterialAs(\"steel\") != null;", u"true"},
      {u"return (cm.getAssetPoseAs(\"steel\") == null) + \",\" + (cm.getAssetMaterialAs(\"wave\") == null) + \",\" + "
       u"(cm.getAssetImageAs(\"\") == null);",
       u"true,true,true"},
  };
  ExpectResults(cases, std::size(cases));
}

}  // namespace

namespace ks_scene_class_test {

using scene_test::SceneClassTest;

// Each class's members check the bound type of the class that declares
// them: a wrapper of another engine object gets that class's text.
TEST_F(SceneClassTest, EveryClassNamesItselfInItsReceiverText) {
  auto* value = new MirelGL::S3DSceneComposer::Parameter;
  auto* item = new MirelGL::S3DSceneComposer::ItemSerializer(u"plain", nullptr);
  auto* scene = new MirelGL::S3DScene;
  AtTearDown([=] {
    delete value;
    delete item;
    delete scene;
  });
  const struct {
    const char16_t* global;
    const char16_t* className;
    MSystem::SObject* object;
    const char16_t* text;
    const char16_t* result;
  } rows[] = {
      {u"w0", u"Scene", value, u"return w0.getRootSpace();", u"!this が Scene ではありません"},
      {u"w1", u"Scene.Space", value, u"return w1.getChildAs(\"a\");", u"!this が Scene.Space ではありません"},
      {u"w2", u"SceneComposer", value, u"return w2.getAssetImageAs(\"a\");", u"!this が SceneComposer ではありません"},
      {u"w3", u"SceneParameter", scene, u"return w3.getScalarParameter(0);", u"!this が SceneParameter ではありません"},
      {u"w4", u"SceneSequencer", value, u"return w4.getKeyFrameCount();", u"!this が SceneSequencer ではありません"},
      {u"w5", u"SceneProperty", value, u"return w5.getParameterCount();", u"!this が SceneProperty ではありません"},
      // A controller's members are SceneProperty's and SceneParameter's.
      {u"w6", u"SceneController", value, u"return w6.getParameterCount();", u"!this が SceneProperty ではありません"},
      {u"w7", u"SceneItem", value, u"return w7.getChildItemCount();", u"!this が SceneItem ではありません"},
      {u"w8", u"SceneComposition", item, u"return w8.postTimelineFrame(1);", u"!this が SceneComposition ではありません"},
      // A member declared on a base passes a derived wrapper's check.
      {u"w9", u"SceneComposition", item, u"return w9.getChildItemCount();", u"0"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    KeepBorrowed(rows[i].global, rows[i].className, rows[i].object);
    EXPECT_EQ(Run(rows[i].text), rows[i].result) << i;
  }
}

// A scene whose own lock notes, each time it is asked for, how many levels
// of the scene lock the asking thread holds.
class WitnessScene : public S3DScene {
 public:
  int32_t Lock(int64_t timeoutMs, int64_t reserved) override {
    seen.push_back(GetGlobalLockCount());
    waits.push_back(timeoutMs);
    return S3DScene::Lock(timeoutMs, reserved);
  }
  std::vector<int32_t> seen;
  std::vector<int64_t> waits;
};

// The root space is read under the scene's own lock and the scene call
// lock, the hold the Vantor Scene takes: the receiver is checked under the
// scene call lock (a scene deleted under it is found alive or not at all),
// and the scene's own lock is then only tried, never waited for, so a
// scene sprite's frame holding its own lock and waiting for the scene lock
// is never waited on. As the own lock is first asked for, the thread holds
// one more level of the scene lock than outside the call.
TEST_F(SceneClassTest, TheRootSpaceIsReadUnderBothLocksAndTheOwnLockIsOnlyTried) {
  auto* scene = new WitnessScene;
  AtTearDown([scene] { delete scene; });
  KeepBorrowed(u"ws", u"Scene", static_cast<S3DScene*>(scene));
  const int32_t outside = S3DScene::GetGlobalLockCount();
  EXPECT_EQ(Run(u"return ws.getRootSpace() != null;"), u"true");
  ASSERT_FALSE(scene->seen.empty());
  EXPECT_EQ(scene->seen.front(), outside + 1);
  EXPECT_EQ(scene->waits.front(), 0);
}

}  // namespace
