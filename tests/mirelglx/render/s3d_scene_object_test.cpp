// The scene object's own state: identity, defaults, effector lists,
// procedures, the lock, and the physics item.
#include <gtest/gtest.h>

#include <string>

#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_system.h"
#include "system/s_synchronism.h"

namespace s3d_scene_object_test {

using namespace MirelGL;

TEST(SceneObject, IdentityAndDefaults) {
  S3DScene scene;
  EXPECT_EQ(std::u16string(scene.GetTypeName()), u"Quillon4.Scene");
  EXPECT_STREQ(scene.GetClassName(), "MirelGL::S3DScene");
  EXPECT_TRUE(scene.IsKindOf(&S3DCollider::m_RuntimeClass));
  S3DScene::ScreenProjection p;
  scene.GetProjection(p);
  const float expected[7] = {320, 240, 1000, 1, 1, 10, 10000};
  const float got[7] = {p.x, p.y, p.focal, p.scale, p.aspect, p.zNear, p.zFar};
  // The index in the message names the failing value by its place in the two arrays, 0 for x up to
  // 6 for zFar.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], expected[i]) << i;
  EXPECT_EQ(scene.GetShadingMethod(), 4);
  EXPECT_EQ(scene.GetVisibleNearDistance(), 300.0);
  EXPECT_EQ(scene.GetVisibleFarDistance(), 5000.0);
  S3DScene::FogRecord fog;
  // The answer tells whether the fog is on, and it is off in a new scene. The cube map query below
  // answers in the same way.
  EXPECT_FALSE(scene.GetGlobalFog(fog));
  EXPECT_EQ(fog.end, 10000.0);
  S3DScene::CubeMapParameters cube;
  EXPECT_FALSE(scene.GetCubeMapParam(cube));
  EXPECT_EQ(cube.renderFlagsA, 0x4000000u);
  // 0x7C0 has bits 6 to 10 set, one bit for each phase.
  EXPECT_EQ(cube.phaseMaskLow, 0x7C0u);
  EXPECT_EQ(scene.GetRenderingBufferSize(), 0x10000u);
  EXPECT_EQ(scene.GetCurrentView(), -1);
  EXPECT_EQ(scene.GetCurrentPhase(), 21);
  // 0x700 covers layers 8 to 10 and 0x1FF800 covers 11 to 20, so the two sets do not overlap. The
  // default item layer 9 has the bit 0x200 and counts as static.
  EXPECT_EQ(S3DScene::kStaticCollisionLayers, 0x700u);
  EXPECT_EQ(S3DScene::kDynamicCollisionLayers, 0x1FF800u);
  float physics[2];
  scene.GetPhysicsParameters(physics);
  EXPECT_EQ(physics[0], 0.0001f);
  EXPECT_EQ(physics[1], 0.001f);
  EXPECT_TRUE(scene.IsStaticCollisionDirty());
  double x, y, z;
  EXPECT_TRUE(scene.GetParallax(x, y, z));
  EXPECT_EQ(y, 1.0);
  // Workers: the logical processors less the updating thread, 0..63.
  const int32_t processors = static_cast<int32_t>(MSystem::GetProcessorCount());
  // With 8 processors the limit is 7, with one it is 0, and with 100 it stops at 63. The setter
  // keeps to the same range, as 1000 and -4 show.
  EXPECT_EQ(scene.GetWorkerLimit(), std::min(std::max(processors - 1, 0), 63));
  scene.SetWorkerLimit(1000);
  EXPECT_EQ(scene.GetWorkerLimit(), 63);
  scene.SetWorkerLimit(-4);
  EXPECT_EQ(scene.GetWorkerLimit(), 0);
  S3DScene::ScreenProjection view;
  EXPECT_EQ(scene.GetViewProjection(view, 0), 0);
  // The new scene answers for view 0, while view 1 gives the error 3.
  EXPECT_EQ(scene.GetViewProjection(view, 1), 3);
}

TEST(SceneObject, SettingsAndCubeMapRequests) {
  S3DScene scene;
  int32_t a = 0, b = 0;
  scene.SetLayerTextureMode(5, 7, 8);
  // The last phase is 21. A setting outside the range is dropped, so phase 5 must still read 7 and
  // 8 afterwards.
  scene.SetLayerTextureMode(22, 1, 1);  // no such phase
  scene.GetLayerTextureMode(5, a, b);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 8);
  // Reading outside the range writes zero to the output. The variable held 7 before, so the 0 must
  // come from this call.
  scene.GetLayerTextureMode(-1, a, b);
  EXPECT_EQ(a, 0);
  auto* image = reinterpret_cast<MGLImageObject*>(uintptr_t{0x1000});  // compared, never read
  scene.SetCubeMapImage(image, nullptr);
  EXPECT_TRUE(scene.IsCubeMapUpdateRequested());
  // A second scene is needed because the first already has a request pending, which would hide
  // whether this call makes one.
  S3DScene fresh;
  fresh.SetCubeMapImage(nullptr, nullptr);  // the image already set: no request
  EXPECT_FALSE(fresh.IsCubeMapUpdateRequested());
  uint32_t back = 0;
  scene.SetBackColor(0x123456, true);
  EXPECT_TRUE(scene.GetBackColor(back));
  EXPECT_EQ(back, 0x123456u);
}

// An effector of a given layer.
struct LayerEffector : S3DScene::LayeredEffector {
  explicit LayerEffector(int32_t layer) { SetDrawLayer(layer); }
};

TEST(SceneObject, EffectorLists) {
  S3DScene scene;
  LayerEffector a(3), b(1), c(3), d(2);
  // The list grows as a, then b a, then b a c, then b d a c: each effector goes behind those of a
  // lower or equal layer.
  for (LayerEffector* e : {&a, &b, &c, &d}) scene.InsertSortedEffector(e);
  const MSystem::SArray<S3DScene::DrawLayerEffector*>& sorted = scene.GetSortedEffectors();
  ASSERT_EQ(sorted.GetLength(), 4u);
  EXPECT_EQ(sorted[0], &b);
  EXPECT_EQ(sorted[1], &d);
  EXPECT_EQ(sorted[2], &a);  // equal layers keep their order
  EXPECT_EQ(sorted[3], &c);
  // The position found lies after the last entry of an equal layer. With layers 1, 2, 3, 3 a
  // search for 2 gives index 2, and 9 gives the count, which means append. Inserting at that place
  // is what keeps equal layers in order.
  EXPECT_EQ(S3DScene::FindEffectorPosition(sorted, 2), 2u);
  EXPECT_EQ(S3DScene::FindEffectorPosition(sorted, 9), 4u);
  // The effectors have draw layers but no layer mask, so the combined mask stays 0: a draw layer
  // adds no bit to it.
  EXPECT_EQ(S3DScene::GetCombinedLayerMask(sorted), 0u);

  // This list, unlike the sorted one, keeps the order of the calls and accepts the same effector
  // twice. Each removal takes out one entry, so a, a, b becomes a, b.
  scene.AddEffector(&a);
  scene.AddEffector(&a);
  scene.AddEffector(&b);
  scene.RemoveEffector(&a);  // the first of two
  ASSERT_EQ(scene.GetEffectorCount(), 2u);
  EXPECT_EQ(scene.GetEffectorAt(0), static_cast<ZSLObject*>(&a));
  EXPECT_EQ(scene.GetEffectorAt(1), static_cast<ZSLObject*>(&b));
  scene.RemoveEffector(&d);  // absent: nothing
  EXPECT_EQ(scene.GetEffectorCount(), 2u);
  // An adopted effector lives as long as its entry.
  auto* adopted = new LayerEffector(4);
  scene.AdoptEffector(adopted);
  EXPECT_EQ(scene.GetEffectorAt(2), static_cast<ZSLObject*>(adopted));
  // Removing the entry also deletes the adopted object, so the pointer must not be used after this
  // line.
  scene.RemoveEffector(adopted);
  EXPECT_EQ(scene.GetEffectorCount(), 2u);
  scene.ClearEffectors();
  EXPECT_EQ(scene.GetEffectorCount(), 0u);

  // Layered effectors: phases 16 and 17 only.
  EXPECT_FALSE(scene.SetLayeredEffector(15, &a));
  EXPECT_EQ(scene.GetLayeredEffector(15), nullptr);
  EXPECT_TRUE(scene.SetLayeredEffector(16, &a));
  EXPECT_TRUE(scene.SetLayeredEffector(17, &b));
  EXPECT_EQ(scene.GetLayeredEffector(16), &a);
  EXPECT_EQ(scene.GetLayeredEffector(17), &b);
  // The new effector takes the place of b. As b was merely lent and is a local, replacing it must
  // not delete it.
  EXPECT_TRUE(scene.AdoptLayeredEffector(17, new LayerEffector(17)));
  EXPECT_EQ(scene.GetLayeredEffector(17)->GetDrawLayer(), 17);
  // A refused adoption leaves the effector with the caller, which matters here because c is a
  // local.
  EXPECT_FALSE(scene.AdoptLayeredEffector(18, &c));
  // An effector that dies leaves an empty entry, removed by a null request.
  auto* dying = new LayerEffector(1);
  scene.AddPostEffector(dying);
  delete dying;
  ASSERT_EQ(scene.GetPostEffectorCount(), 1u);
  // The entry is emptied when its effector dies but still counts, so code that walks the list must
  // expect empty entries until a null request removes them.
  scene.RemovePostEffector(nullptr);
  EXPECT_EQ(scene.GetPostEffectorCount(), 0u);
}

int32_t CountRun(intptr_t argument) {
  // The argument carries the address of the counter. The increment is not synchronised, so a test
  // must wait for the procedures before it reads the value.
  ++*reinterpret_cast<int*>(argument);
  return 0;
}

TEST(SceneObject, ProceduresRunAtOnceUntilStarted) {
  S3DScene scene;
  int runs = 0;
  // Before the start the function runs within the call itself, so the counter can be read without
  // waiting.
  EXPECT_EQ(scene.PostFunction(&CountRun, reinterpret_cast<intptr_t>(&runs), 0, false), 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(scene.StopProcedures(), 0);  // not started: nothing
  EXPECT_EQ(scene.StartProcedures(), 0);
  // A second start while the procedures are running is refused with 6 and leaves them running.
  EXPECT_EQ(scene.StartProcedures(), 6);
  scene.PostFunction(&CountRun, reinterpret_cast<intptr_t>(&runs), 0, true);
  // The wait must come before the counter is read, since the function may run on another thread.
  // An answer of 0 means it finished within the 5000 ms.
  EXPECT_EQ(scene.WaitForProcedures(5000), 0);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(scene.StopProcedures(), 0);
  EXPECT_EQ(scene.StartProcedures(), 0);  // again after a stop
  // The destructor stops them.
}

TEST(SceneObject, TheSceneLockIsTheProcessWideMutex) {
  S3DScene scene;
  EXPECT_EQ(scene.GetSyncObject(), MSystem::g_mutexGlobal);
  ASSERT_NE(scene.GetSyncObject(), nullptr);
  EXPECT_EQ(scene.GetLockCount(), 0);
  EXPECT_EQ(scene.Lock(-1, -1), 0);
  S3DScene::Item item;
  scene.AddSpace(new S3DScene::Space);  // owned by the test below
  S3DScene::Space* top = scene.GetRootSpace().GetSpace(0);
  top->AddItem(&item);
  EXPECT_EQ(item.GetScene(), &scene);
  EXPECT_EQ(top->GetScene(), &scene);
  // The item was never locked itself. It reports the lock taken on the scene, because both use the
  // one mutex.
  EXPECT_EQ(item.GetLockCount(), 1);
  // The mutex is recursive: the same thread takes it a second time and the count rises to 2, so
  // each Lock needs its own Unlock.
  EXPECT_EQ(item.Lock(), 0);
  EXPECT_EQ(scene.GetLockCount(), 2);
  item.Unlock();
  scene.Unlock();
  EXPECT_EQ(item.GetLockCount(), 0);
  // Outside a scene the same mutex.
  S3DScene::Item loose;
  EXPECT_EQ(loose.Lock(), 0);
  EXPECT_EQ(MSystem::g_mutexGlobal->GetLockCount(), 1);
  loose.Unlock();
  // The item is a local, so it is taken out before its space is deleted. The deleted space then
  // leaves the root space by itself, which the count of 0 confirms.
  top->RemoveItem(&item);
  delete top;
  EXPECT_EQ(scene.GetRootSpace().GetSpaceCount(), 0u);
}

TEST(ScenePhysicsItem, CastsAnswerForBothParts) {
  auto* item = new S3DScene::PhysicsSceneItem;
  // The object has two ZSLObject roots, one in each part. Going through Item fixes which one is
  // meant, and the cast must then find its way across to the physics part.
  ZSLObject* asItem = static_cast<S3DScene::Item*>(item);
  S3DPhysicsScene* physics = zsl_cast<S3DPhysicsScene>(asItem);
  ASSERT_NE(physics, nullptr);
  EXPECT_EQ(physics, static_cast<S3DPhysicsScene*>(item));
  // Back through the physics part's root operations: the whole item.
  EXPECT_EQ(zsl_cast<S3DScene::Item>(static_cast<ZSLObject*>(physics)), static_cast<S3DScene::Item*>(item));
  EXPECT_STREQ(physics->GetClassName(), "MirelGL::S3DScene::PhysicsSceneItem");
  // The list mixes classes from both parts, and each is asked through both roots, so neither root
  // may answer for its own branch alone.
  const ZSLRuntimeClass* kinds[] = {&S3DScene::PhysicsSceneItem::m_RuntimeClass, &S3DScene::Item::m_RuntimeClass,
                                    &S3DPhysicsScene::Object::m_RuntimeClass,   &MGLObject::m_RuntimeClass,
                                    &MSystem::SObject::m_RuntimeClass,          &ZSLObject::m_RuntimeClass,
                                    &S3DPhysicsScene::m_RuntimeClass};
  for (const ZSLRuntimeClass* rc : kinds) {
    EXPECT_TRUE(asItem->IsKindOf(rc)) << rc->m_pszClassName;
    EXPECT_TRUE(physics->IsKindOf(rc)) << rc->m_pszClassName;
  }
  EXPECT_FALSE(asItem->IsKindOf(&S3DScene::Space::m_RuntimeClass));
  EXPECT_EQ(item->GetDrawLayer(), 9);
  EXPECT_EQ(item->GetItemFlags(), 1u);
  // The delete goes through the second base, so it depends on a virtual destructor. Afterwards
  // item and asItem are dangling as well.
  delete physics;  // through the physics part: the whole object goes
  S3DScene scene;
  EXPECT_TRUE(scene.GetPhysicsRoot().IsKindOf(&S3DPhysicsScene::m_RuntimeClass));
}

TEST(SceneItemIdentity, AnItemIsThePhysicsScenesObjectAndNoSpace) {
  S3DScene::Item item;
  EXPECT_STREQ(item.GetClassName(), "MirelGL::S3DScene::Item");
  EXPECT_TRUE(item.IsKindOf(&S3DPhysicsScene::Object::m_RuntimeClass));
  EXPECT_TRUE(item.IsKindOf(&MGLObject::m_RuntimeClass));
  EXPECT_FALSE(item.IsKindOf(&S3DScene::Space::m_RuntimeClass));
  EXPECT_EQ(item.GetOwnerObject(), static_cast<ZSLObject*>(&item));
  EXPECT_EQ(item.GetPhysicsActor(), nullptr);
  EXPECT_EQ(item.GetDrawLayer(), 9);
  EXPECT_EQ(item.GetRenderOption(), 4);
  EXPECT_EQ(item.GetItemFlags(), 1u);
  S3DScene::Space space;
  EXPECT_STREQ(space.GetClassName(), "MirelGL::S3DScene::Space");
  EXPECT_TRUE(space.IsKindOf(&S3DScene::LocalShader::m_RuntimeClass));
  // The result of DynamicCast must pass through FromObjectPointer to become a LocalShader pointer.
  // It has to match the static cast, which shows that the shader part of the space was found.
  S3DScene::LocalShader* shader =
      S3DScene::LocalShader::FromObjectPointer(space.DynamicCast(&S3DScene::LocalShader::m_RuntimeClass));
  EXPECT_EQ(shader, static_cast<S3DScene::LocalShader*>(&space));
  // This class name has no MirelGL prefix, unlike those of Item and Space, so a comparison by name
  // must use exactly this spelling.
  EXPECT_STREQ(S3DScene::LocalShader::m_RuntimeClass.m_pszClassName, "S3DScene::LocalShader");
}

}  // namespace
