// The scene sprite: its two roots and one lock, the frame flow, update
// requests, projections, cameras, the named maps, and the item-sprite
// registry with its hit tests and pointer messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/sprite/s3d_scene_item_sprite.h"
#include "scene_test_support.h"

namespace MirelGL {
namespace mglx3d_scene_sprite_test {

using Camera = S3DScene::Camera;
using Space = S3DScene::Space;
using Item = S3DScene::Item;

// The ASSERT macros return from the function they stand in, which is why this helper returns void.
// A failure inside it marks the test as failed but does not stop the caller. The whole image gets
// one opaque colour, so a w x h image has no clear pixels for a hit test to fall through.
void MakeImage(MGLImage& image, int32_t w, int32_t h) {
  ASSERT_EQ(image.CreateImage(w, h, formatARGB, 32, 0), 0);
  uint32_t argb = 0xFF102030u;
  const MGLImageRect all(0, 0, w, h);
  ASSERT_EQ(image.FillImage(&argb, &all), 0);
}

// Counts the updates its children post.
struct CountingParent : MGLSprite {
  int updates = 0;
  // The count goes up before the call is passed on, so the base class still spreads the update as
  // usual. Tests set the counter back to 0 after AddChild, which keeps whatever attaching posts
  // out of the result.
  void PostUpdate(const MGLImageRect* rect) override {
    ++updates;
    MGLSprite::PostUpdate(rect);
  }
};

TEST(SceneSprite, AnswersForBothSidesAndSharesOneLock) {
  S3DSceneSprite* sprite = new S3DSceneSprite;
  S3DScene* scene = sprite;
  EXPECT_STREQ(scene->GetClassName(), "MirelGL::S3DSceneSprite");
  const ZSLRuntimeClass* sceneSide[] = {&S3DScene::m_RuntimeClass, &S3DCollider::m_RuntimeClass};
  for (const ZSLRuntimeClass* rc : sceneSide) {
    EXPECT_TRUE(scene->IsKindOf(rc));
    // The cast through SObject names the scene's own ZSLObject base. The sprite side has another
    // one at a different address, so the two groups of expectations compare against different
    // pointers although both belong to one object.
    EXPECT_EQ(scene->DynamicCast(rc), static_cast<ZSLObject*>(static_cast<MSystem::SObject*>(scene)));
  }
  MGLSprite* spriteSide = sprite;
  EXPECT_EQ(scene->DynamicCast(&MGLSprite::m_RuntimeClass), static_cast<ZSLObject*>(spriteSide));
  EXPECT_EQ(scene->DynamicCast(&MGLSpriteMultiView::m_RuntimeClass), static_cast<ZSLObject*>(spriteSide));
  // Going back from the scene's SObject gives the whole sprite again, not just the scene part of
  // it.
  EXPECT_EQ(S3DSceneSprite::FromObject(static_cast<MSystem::SObject*>(scene)), sprite);
  EXPECT_EQ(scene->DynamicCast(&S3DScene::Camera::m_RuntimeClass), nullptr);
  EXPECT_STREQ(sprite->GetScriptClassName(), "Quillon4.SceneSprite");
  EXPECT_EQ(std::u16string(scene->GetTypeName()), u"Quillon4.SceneSprite");
  // The scene's lock is the sprite's.
  MSystem::SSharableMutex own;
  ASSERT_EQ(own.Create(), 0);
  sprite->SetSyncLock(&own);
  EXPECT_EQ(scene->GetSyncObject(), &own);
  ASSERT_EQ(scene->Lock(), 0);
  // Locking through the scene is counted by the sprite's lock, while the global count stays 0.
  // That shows the lock taken is `own` and not the global mutex.
  EXPECT_EQ(sprite->GetSyncLockCount(), 1);
  EXPECT_EQ(S3DScene::GetGlobalLockCount(), 0);
  scene->Unlock();
  EXPECT_EQ(scene->GetLockCount(), 0);
  // The sprite goes back to the global mutex here, so its deletion at the end of the test no
  // longer involves the local `own`.
  sprite->SetSyncLock(MSystem::g_mutexGlobal);
  // The scene's background fill is on, in colour 0; the fill colour is the scene's.
  uint32_t colour = 1;
  EXPECT_TRUE(sprite->GetFillBackColor(&colour));
  // The variable started at 1, so reading 0 proves that the call wrote it.
  EXPECT_EQ(colour, 0u);
  EXPECT_EQ(sprite->SetFillBackColor(0xFF336699u, false), 0);
  // False switches the fill off but still stores the colour: the query returns false and hands out
  // 0xFF336699 all the same.
  EXPECT_FALSE(scene->GetBackColor(colour));
  EXPECT_EQ(colour, 0xFF336699u);
  // The object is deleted through its scene base although it was created as the derived class,
  // which relies on a virtual destructor on that side.
  delete scene;
}

TEST(SceneSprite, AnEmptyFrameRendersWithoutACameraAndPostsNoUpdate) {
  CountingParent parent;
  S3DSceneSprite* sprite = new S3DSceneSprite;
  parent.AddChild(sprite);
  // Drops whatever attaching the child has posted, so the check below sees only the frame's own
  // effect.
  parent.updates = 0;
  sprite->OnBeginPaint();
  EXPECT_EQ(sprite->GetCurrentCamera(), nullptr);
  sprite->UpdateFrame(16);
  EXPECT_EQ(parent.updates, 0);
  S3DRenderContext context;
  // The context has no render device and the scene has no camera. Painting must simply come back,
  // and OnAfterPaint must leave no camera and view -1 behind.
  sprite->PaintChildren(&context, -1);
  sprite->OnAfterPaint(-1);
  EXPECT_EQ(sprite->GetCurrentCamera(), nullptr);
  EXPECT_EQ(sprite->GetCurrentView(), -1);
  EXPECT_EQ(sprite->GetRegistryLength(), 0u);
  // The parent lives on the stack and the child on the heap, so the link is cut before the child
  // is deleted.
  parent.DetachChild(sprite);
  delete sprite;
}

TEST(SceneSprite, UpdateRequestsCoalesceIntoOneWholeUpdate) {
  for (int requests : {1, 5}) {
    CountingParent parent;
    S3DSceneSprite* sprite = new S3DSceneSprite;
    parent.AddChild(sprite);
    // This first update uses up requests left from creating and attaching the sprite. Without it
    // the count below could include one that the loop did not make.
    sprite->UpdateFrame(16);
    parent.updates = 0;
    for (int i = 0; i < requests; ++i) sprite->PostSceneUpdate();
    // A request is only noted. With five requests the parent's count goes 0, then 1 at the next
    // UpdateFrame, and stays 1 at the one after, because the first update has consumed the note.
    EXPECT_EQ(parent.updates, 0);
    sprite->UpdateFrame(16);
    EXPECT_EQ(parent.updates, 1) << requests;
    sprite->UpdateFrame(16);
    EXPECT_EQ(parent.updates, 1) << requests;
    parent.DetachChild(sprite);
    delete sprite;
  }
}

// A producer that renders nothing: only its identity counts.
struct PlainProducer : MGLSecondaryViewProducer {
  S3DRenderContext* GetRenderContext(MGLAbstractWindow*) override { return nullptr; }
  void ReleaseRenderContext(MGLAbstractWindow*, S3DRenderContext*) override {}
  void ReservedOperation() override {}
  bool IsStereoView() override { return false; }
  bool ReplacesMainView() override { return false; }
  bool IsActive() override { return true; }
};

TEST(SceneSprite, ProjectionQueriesAnswerTheBaseProjection) {
  S3DSceneSprite sprite;
  // The three numbers are the centre x, the centre y and the focal length, as the checks on the
  // base record show. The two doubles that follow become its scale and aspect.
  const float screen[3] = {400, 300, 800};
  sprite.SetProjectionScreen(screen, 2.0, 0.5);
  S3DScreenProjection base;
  sprite.GetProjection(base);
  EXPECT_EQ(base.x, 400);
  EXPECT_EQ(base.y, 300);
  EXPECT_EQ(base.focal, 800);
  EXPECT_EQ(base.scale, 2);
  EXPECT_EQ(base.aspect, 0.5);
  // SetProjectionScreen is given no near plane, so 10 is the value the base record holds without
  // one.
  EXPECT_EQ(base.zNear, 10);
  // The sprite's own record has the same values.
  float own[3];
  double zScale = 0, aspect = 0;
  ASSERT_TRUE(sprite.GetProjectionScreen(own, &zScale, &aspect));
  EXPECT_EQ(own[2], 800);
  EXPECT_EQ(zScale, 2.0);
  PlainProducer producer;
  S3DScreenProjection out;
  // The result is 3 for a producer and 0 for null, yet both calls fill `out` with the base
  // projection. Callers that only need the values can ignore the difference.
  EXPECT_EQ(sprite.GetScreenProjectionFor(out, &producer), 3);
  EXPECT_EQ(out.focal, 800);
  EXPECT_EQ(sprite.GetScreenProjectionFor(out, nullptr), 0);
  EXPECT_EQ(out.x, 400);
  // Set from the scene side, the sprite's record follows.
  sprite.SetProjection(S3DScreenProjection{100, 50, 250, 1, 1, 1, 99});
  // The same locals are read again, so 100 in own[0] can only come from the new projection: the
  // earlier value there was 400.
  ASSERT_TRUE(sprite.GetProjectionScreen(own, &zScale, &aspect));
  EXPECT_EQ(own[0], 100);
  // Outside a frame the current projection is the base one, including the far plane 99 set through
  // the scene side.
  sprite.GetCurrentProjection(out);
  EXPECT_EQ(out.zFar, 99);
  // Parallax goes to both records.
  sprite.SetParallax(12.5, 0.75, 3);
  double x, f, d;
  ASSERT_TRUE(sprite.S3DScene::GetParallax(x, f, d));
  EXPECT_EQ(x, 12.5);
  EXPECT_EQ(f, 0.75);
  EXPECT_EQ(d, 3);
  // Both base classes have a GetParallax, so the calls name the class. The scene side returns
  // three values, the sprite side just the first.
  EXPECT_EQ(sprite.MGLSprite::GetParallax(), 12.5);
}

TEST(SceneSprite, TheRenderDeviceReachesTheSceneAndTheBuffers) {
  // The device is declared before the sprite and therefore destroyed after it.
  MGLSoftwareRenderDevice device;
  S3DSceneSprite sprite;
  // The buffer must exist before the device is set, since the test wants to see the device reach
  // the render context of a buffer that is already there.
  ASSERT_EQ(sprite.CreateBuffer(8, 8, formatARGB, 32, 0, false, false, 1), 0);
  EXPECT_EQ(sprite.SetRenderDevice(&device), 0);
  EXPECT_EQ(sprite.GetRenderDevice(), &device);
  ASSERT_NE(sprite.GetBuffer(), nullptr);
  EXPECT_EQ(sprite.GetBuffer()->GetRenderContext()->GetRenderDevice(0), &device);
  // Sizes within the device's largest texture.
  S3DRenderDevice::DeviceFeatures features{};
  device.GetDeviceFeatures(&features);
  // The limit is compared only when the device reports a positive one; against 0 the comparison
  // would say nothing useful.
  if (features.maxTextureSize > 0) {
    EXPECT_LE(sprite.GetLargestTextureSide(), features.maxTextureSize);
  }
  sprite.SetRenderDevice(static_cast<S3DRenderDevice*>(nullptr));
  EXPECT_EQ(sprite.GetRenderDevice(), nullptr);
}

TEST(SceneSprite, ARemovedCameraLeavesTheScene) {
  S3DSceneSprite sprite;
  Camera camera;
  sprite.SetMainCamera(&camera);
  EXPECT_EQ(sprite.GetDefaultCamera(), &camera);
  sprite.DetachCamera(&camera);
  EXPECT_EQ(sprite.GetDefaultCamera(), nullptr);
  // Null as the second argument makes the camera the default one, the same place SetMainCamera
  // fills.
  sprite.SetCameraFor(&camera, nullptr);
  EXPECT_EQ(sprite.GetDefaultCamera(), &camera);
}

TEST(SceneSprite, NamedItemsKeepEqualNamesNewestFirstAndOwnTheirObjects) {
  // The count is taken outside the inner scope, so the comparison at the end comes after the
  // sprite's destructor has run and includes whatever that frees.
  const uint32_t before = scene_test::HeapBlocks();
  {
    S3DSceneSprite sprite;
    Space* space = new Space;
    sprite.AddSpace(space);
    // The name is added after the space already stands in the root space. Naming and placing are
    // separate steps: `other` below gets a name but is never put into a space.
    EXPECT_EQ(sprite.AddNamedSpace(u"room", space), 0u);
    Item* first = new Item;
    Item* second = new Item;
    Item* other = new Item;
    space->AddItem(first);
    space->AddItem(second);
    EXPECT_EQ(sprite.AddNamedItem(u"lamp", first), 0u);
    EXPECT_EQ(sprite.AddNamedItem(u"lamp", second), 0u);
    EXPECT_EQ(sprite.AddNamedItem(u"lam", other), 0u);  // a prefix sorts first
    ASSERT_EQ(sprite.GetNamedItemCount(), 3u);
    // Entries are sorted by name, and among equal names the newest comes first. "lam" was added
    // last but sorts before "lamp", which gives other, second, first.
    EXPECT_EQ(sprite.GetNamedItemAt(0), other);
    EXPECT_EQ(sprite.GetNamedItemAt(1), second);
    EXPECT_EQ(sprite.GetNamedItemAt(2), first);
    Item* found = sprite.FindNamedItem(u"lamp");
    // With two entries of the same name the search may return either one, so the test accepts
    // both. Once `second` is gone, the answer must be `first`.
    EXPECT_TRUE(found == first || found == second);
    // A name has to match in full: "lamp" is only the beginning of "lamps", so nothing is found. A
    // null name finds nothing either.
    EXPECT_EQ(sprite.FindNamedItem(u"lamps"), nullptr);
    EXPECT_EQ(sprite.FindNamedItem(nullptr), nullptr);
    EXPECT_EQ(sprite.FindNamedSpace(u"room"), space);
    // Removing takes the item out of its space and deletes it.
    sprite.RemoveItemObject(second);
    EXPECT_EQ(space->GetItemCount(), 1u);
    EXPECT_EQ(sprite.FindNamedItem(u"lamp"), first);
    sprite.RemoveNamedItem(u"lamp");
    EXPECT_EQ(space->GetItemCount(), 0u);
    EXPECT_EQ(sprite.FindNamedItem(u"lamp"), nullptr);
    // Equal names with unsigned code units: U+FF01 after 'z'.
    sprite.AddNamedItem(u"\uFF01", new Item);
    sprite.AddNamedItem(u"z", new Item);
    EXPECT_NE(sprite.FindNamedItem(u"\uFF01"), nullptr);
    // As an unsigned value 0xFF01 is 65281 and sorts after 'z', which is 122. Read as a signed
    // 16-bit number it would be -255 and sort to the front, and the binary order of the map would
    // differ from this check.
    EXPECT_EQ(sprite.GetNamedItemAt(sprite.GetNamedItemCount() - 1), sprite.FindNamedItem(u"\uFF01"));
    sprite.RemoveNamedSpace(u"room");
    EXPECT_EQ(sprite.GetRootSpace().GetSpaceCount(), 0u);
    // The rest goes with the sprite.
  }
  // Three items are still named when the sprite ends: "lam", "z" and U+FF01. The count matches
  // only if the sprite deletes them, including the one that never stood in a space.
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

TEST(SceneSprite, AnObjectNamedTwiceIsDeletedOnceWithItsLastName) {
  const uint32_t before = scene_test::HeapBlocks();
  {
    S3DSceneSprite sprite;
    Space* space = new Space;
    Item* item = new Item;
    sprite.GetRootSpace().AddSpace(space);
    space->AddItem(item);
    // "first" is used twice on purpose. An equal name with an equal object is kept as an entry of
    // its own, so each map ends up with three entries.
    for (const char16_t* name : {u"first", u"second", u"first"}) {
      sprite.AddNamedItem(name, item);
      sprite.AddNamedSpace(name, space);
    }
    EXPECT_EQ(sprite.GetNamedItemCount(), 3u);
    // One name goes: the others still find the objects, still in place.
    sprite.RemoveNamedItem(u"second");
    sprite.RemoveNamedSpace(u"second");
    // Of three names two are left, both "first". The object lives on as long as one entry refers
    // to it.
    EXPECT_EQ(sprite.FindNamedItem(u"first"), item);
    EXPECT_EQ(sprite.FindNamedSpace(u"first"), space);
    EXPECT_EQ(space->GetItemCount(), 1u);
    EXPECT_EQ(sprite.GetRootSpace().GetSpaceCount(), 1u);
    sprite.RemoveItemObject(item);
    // RemoveItemObject drops one entry, not all entries of the object. The item's names go 3, 2, 1
    // here, and the RemoveNamedItem below brings them to 0, which is when the item is deleted.
    EXPECT_EQ(sprite.FindNamedItem(u"first"), item);
    EXPECT_EQ(space->GetItemCount(), 1u);
    // The last name takes the item with it; the space goes with the sprite.
    sprite.RemoveNamedItem(u"first");
    EXPECT_EQ(sprite.FindNamedItem(u"first"), nullptr);
    EXPECT_EQ(space->GetItemCount(), 0u);
  }
  // The space still has two names when the sprite is destroyed, so this also covers one object
  // deleted once despite two entries.
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

// ---- Item sprites in a scene sprite ----

// An item sprite with an image of 10 x 10 pixels.
S3DSceneItemSprite* NewItemSprite(MGLImage& image) {
  // The caller owns the result. Tests keep the image alive until the sprite has been deleted.
  S3DSceneItemSprite* sprite = new S3DSceneItemSprite;
  sprite->AttachImage(&image, nullptr);
  return sprite;
}

// Shared setup for tests with item sprites. The camera stands at z = -1000 and looks along +z with
// its top at -y, so the screen centre (320, 240) meets the world origin. `items` owns the sprites
// made by Add: a test that deletes one itself must also take it out of the vector, or TearDown
// deletes it a second time.
struct SceneSpriteWithItems : ::testing::Test {
  S3DSceneSprite* scene = new S3DSceneSprite;
  Camera camera;
  MGLImage image;
  std::vector<S3DSceneItemSprite*> items;
  void SetUp() override {
    MakeImage(image, 10, 10);
    camera.SetCameraPosition(S3DVector{0, 0, -1000});
    camera.SetCameraTarget(S3DVector{0, 0, 0});
    camera.SetCameraTop(S3DVector{0, -1, 0});
    scene->SetMainCamera(&camera);
  }
  void TearDown() override {
    // The sprites are deleted while the scene they stand in still exists; the scene goes last.
    for (S3DSceneItemSprite* item : items) delete item;
    delete scene;
  }
  S3DSceneItemSprite* Add(const S3DVector& position) {
    S3DSceneItemSprite* item = NewItemSprite(image);
    item->SetLocalPosition(position);
    // Adding to the root space links the sprite to the scene sprite at once, but the registry used
    // by hit tests gets its entry only when a frame is prepared.
    scene->GetRootSpace().AddItem(item);
    items.push_back(item);
    return item;
  }
  // Only the preparation of a frame: it rebuilds the registry and draws nothing. Hit tests made
  // after moving or adding sprites need it first.
  void Frame() { scene->OnBeginPaint(); }
  MGLSprite* Ray(MGLDoublePoint& point, double& distance, const S3DVector& origin, const S3DVector& direction,
                 bool wantChild = false) {
    // The order of the vectors changes here: this helper takes origin before direction, the scene
    // takes direction before origin. Swapping them would still compile, as both have the same
    // type.
    return scene->HitTestItemSprites(&point, &distance, direction, origin, wantChild);
  }
};

TEST_F(SceneSpriteWithItems, EveryFrameRebuildsTheRegistryOfThePreparedSprites) {
  S3DSceneItemSprite* a = Add({0, 0, 0});
  S3DSceneItemSprite* b = Add({0, 0, 10});
  // The parent is set by AddItem alone, while the registry is still empty on the next line.
  EXPECT_EQ(a->GetParent(), static_cast<MGLSprite*>(scene));
  EXPECT_EQ(scene->GetRegistryLength(), 0u);
  Frame();
  ASSERT_EQ(scene->GetRegistryLength(), 2u);
  EXPECT_EQ(scene->GetRegisteredSprite(0), a);
  EXPECT_EQ(scene->GetRegisteredSprite(1), b);
  Frame();
  // A second frame starts the registry afresh. If it appended instead, the length would be 4.
  EXPECT_EQ(scene->GetRegistryLength(), 2u);
  // Out of the space, out of the next frame's registry.
  scene->GetRootSpace().RemoveItem(a);
  Frame();
  ASSERT_EQ(scene->GetRegistryLength(), 1u);
  EXPECT_EQ(scene->GetRegisteredSprite(0), b);
  // A whole update of the item sprite reaches the scene sprite.
  CountingParent parent;
  parent.AddChild(scene);
  scene->UpdateFrame(16);
  parent.updates = 0;
  b->PostUpdate(nullptr);
  // At least one, not exactly one: the test only requires that the update gets through to the
  // scene's parent.
  EXPECT_GE(parent.updates, 1);
  parent.DetachChild(scene);
  // Null releases every entry's target; a sprite keeps its own only.
  scene->ReleaseItemSpritesExcept(b);
  EXPECT_EQ(scene->GetRegisteredSprite(0), b);
  scene->ReleaseItemSpritesExcept(nullptr);
  EXPECT_EQ(scene->GetRegisteredSprite(0), nullptr);
}

TEST_F(SceneSpriteWithItems, ScenesPreparedOutsideTheFrameRegisterEachSpriteOnce) {
  S3DSceneItemSprite* a = Add({0, 0, 0});
  Add({0, 0, 10});
  const uint32_t blocks = scene_test::HeapBlocks();
  // The scene rendered on its own, frame after frame, without the sprite's
  // frame preparation.
  S3DRenderContext context;
  for (int i = 0; i < 4; ++i) scene->RenderScene(&camera, &context);
  EXPECT_EQ(scene->GetRegistryLength(), 2u);
  // Taken after four renders, so blocks allocated once and then reused are already counted. Four
  // more renders must not add a block, which an entry appended per frame would do.
  const uint32_t afterFirst = scene_test::HeapBlocks();
  for (int i = 0; i < 4; ++i) scene->RenderScene(&camera, &context);
  EXPECT_EQ(scene_test::HeapBlocks(), afterFirst);
  EXPECT_GE(afterFirst, blocks);
  // The sprite's frame rebuilds it, a render in between adds nothing.
  Frame();
  scene->RenderScene(&camera, &context);
  // The frame rebuilds the list with two entries, and the render after it finds both sprites
  // registered already, so the length stays 2 and the order is kept.
  ASSERT_EQ(scene->GetRegistryLength(), 2u);
  EXPECT_EQ(scene->GetRegisteredSprite(0), a);
  // Leaving and coming back within one registry is one entry more only.
  scene->GetRootSpace().RemoveItem(a);
  scene->RenderScene(&camera, &context);
  scene->GetRootSpace().AddItem(a);
  scene->RenderScene(&camera, &context);
  // `a` was out of the scene for one render and came back. Its return does not lengthen the
  // registry, which still holds one entry for each of the two sprites.
  EXPECT_EQ(scene->GetRegistryLength(), 2u);
  Frame();
  EXPECT_EQ(scene->GetRegistryLength(), 2u);
}

TEST_F(SceneSpriteWithItems, TheRayHitsTheNearestAndOnTiesTheLaterRegistered) {
  // `depths` lists the z of each plane in the order of registration, so `want` is also the index
  // into `items`.
  struct Case {
    const char* name;
    std::vector<double> depths;
    S3DVector origin, direction;
    int want;  // index into depths, -1 none
    double distance;
  };
  // The ray starts at (2, 2, 0), so along +z a plane's depth is its distance. For depths 5 and 3
  // the second wins with 3; for 4 and 4 the later one wins. A direction of length 3 still gives 6
  // and not 2, so the distance is in units of space. At x = 20 the ray passes the 10 pixel wide
  // image.
  const Case cases[] = {
      {"5 and 3", {5, 3}, {2, 2, 0}, {0, 0, 1}, 1, 3},
      {"3 and 5", {3, 5}, {2, 2, 0}, {0, 0, 1}, 0, 3},
      {"equal", {4, 4}, {2, 2, 0}, {0, 0, 1}, 1, 4},
      {"behind the origin", {-5}, {2, 2, 0}, {0, 0, 1}, -1, 0},
      {"one behind, one ahead", {-1, 7}, {2, 2, 0}, {0, 0, 1}, 1, 7},
      {"unnormalised direction", {6}, {2, 2, 0}, {0, 0, 3}, 0, 6},
      {"past the image", {5}, {20, 2, 0}, {0, 0, 1}, -1, 0},
      {"parallel", {5}, {2, 2, 0}, {1, 0, 0}, -1, 0},
  };
  for (const Case& c : cases) {
    // The previous case's sprites go before new ones are added; Frame below then drops their
    // entries from the registry.
    for (S3DSceneItemSprite* item : items) delete item;
    items.clear();
    for (double depth : c.depths) Add({0, 0, depth});
    Frame();
    MGLDoublePoint point{-1, -1};
    double distance = -1;
    MGLSprite* hit = Ray(point, distance, c.origin, c.direction);
    if (c.want < 0) {
      EXPECT_EQ(hit, nullptr) << c.name;
      // The outputs were set to -1 before the call. Finding them unchanged shows that a miss
      // writes neither the distance nor the point.
      EXPECT_EQ(distance, -1) << c.name;
      EXPECT_EQ(point.x, -1) << c.name;
      continue;
    }
    EXPECT_EQ(hit, static_cast<MGLSprite*>(items[size_t(c.want)])) << c.name;
    EXPECT_DOUBLE_EQ(distance, c.distance) << c.name;
    EXPECT_DOUBLE_EQ(point.x, 2) << c.name;
    EXPECT_DOUBLE_EQ(point.y, 2) << c.name;
  }
}

TEST_F(SceneSpriteWithItems, ASpriteOverTheViewThatContainsThePointWinsAtDistance0) {
  // This plane lies at distance 1 on the ray. It would win on distance against the overlay's
  // position at z = 500, so the overlay's 0 has to come from its display mode.
  Add({0, 0, 1});
  S3DSceneItemSprite* overlay = Add({0, 0, 500});
  overlay->SetDisplayMode(S3DSceneItemSprite::displayScreen);
  MGLSprite* child = new MGLSprite;
  MGLImage small;
  MakeImage(small, 4, 4);
  child->AttachImage(&small, nullptr);
  overlay->AddChild(child);
  Frame();
  // (322, 242) on the screen is (2.56, 2.56) in the overlay, on its child.
  MGLDoublePoint point{322, 242};
  double distance = -1;
  EXPECT_EQ(Ray(point, distance, {2, 2, 0}, {0, 0, 1}), child);
  EXPECT_EQ(distance, 0);
  // The point goes in as a screen position and comes back in the sprite's coordinates: (322 - 320)
  // / 0.78125 = 2.56. That lies inside the 4 x 4 child at the overlay's origin.
  EXPECT_NEAR(point.x, 2.56, 1e-5);
  // Off the overlay's child the plane behind is hit.
  point = MGLDoublePoint{600, 400};
  EXPECT_EQ(Ray(point, distance, {2, 2, 0}, {0, 0, 1}), static_cast<MGLSprite*>(items[0]));
  EXPECT_EQ(distance, 1);
  // The child and its image belong to the test, so it is detached before the overlay is deleted in
  // TearDown.
  overlay->DetachChild(child);
  delete child;
}

TEST_F(SceneSpriteWithItems, AnOverlayWithoutChildrenWinsWhereItsOwnPixelsAre) {
  Add({0, 0, 1});
  // Image 10 x 10 at scale 0.78125 from the centre: screen 320 to 327.8.
  S3DSceneItemSprite* overlay = Add({0, 0, 500});
  overlay->SetDisplayMode(S3DSceneItemSprite::displayScreen);
  Frame();
  // Without children there is nothing deeper to find, so both settings must return the overlay
  // itself. The point is set anew for each call because a hit overwrites it.
  for (bool wantChild : {false, true}) {
    MGLDoublePoint point{322, 242};
    double distance = -1;
    EXPECT_EQ(Ray(point, distance, {2, 2, 0}, {0, 0, 1}, wantChild), static_cast<MGLSprite*>(overlay)) << wantChild;
    EXPECT_EQ(distance, 0) << wantChild;
    EXPECT_NEAR(point.x, 2.56, 1e-5) << wantChild;
    EXPECT_NEAR(point.y, 2.56, 1e-5) << wantChild;
    // Beside its pixels the plane behind is hit.
    point = MGLDoublePoint{600, 400};
    // (600, 400) is 280 and 160 pixels from the centre, far outside the roughly 7.8 pixels the
    // overlay covers. The search then falls back to the ray, which meets the plane at distance 1.
    EXPECT_EQ(Ray(point, distance, {2, 2, 0}, {0, 0, 1}, wantChild), static_cast<MGLSprite*>(items[0])) << wantChild;
    EXPECT_EQ(distance, 1) << wantChild;
  }
}

TEST_F(SceneSpriteWithItems, WantingAChildGivesTheDeepestSpriteUnderThePoint) {
  S3DSceneItemSprite* item = Add({0, 0, 5});
  MGLImage small;
  MakeImage(small, 3, 3);
  MGLSprite* child = new MGLSprite;
  MGLSprite* grandchild = new MGLSprite;
  child->AttachImage(&small, nullptr);
  grandchild->AttachImage(&small, nullptr);
  child->MGLSprite::SetPosition(4, 4);
  grandchild->MGLSprite::SetPosition(1, 1);
  item->AddChild(child);
  child->AddChild(grandchild);
  Frame();
  MGLDoublePoint point;
  double distance = 0;
  // (6, 6) of the item is (2, 2) of the child: its own pixels, no deeper child.
  point = {};
  EXPECT_EQ(Ray(point, distance, {6, 6, 0}, {0, 0, 1}, true), child);
  // The point is given in the coordinates of the sprite returned. The child stands at 4, so 6 - 4
  // = 2; when the item itself is returned the value stays 6.
  EXPECT_DOUBLE_EQ(point.x, 2);
  // Without wanting a child the item sprite itself, in its own coordinates.
  EXPECT_EQ(Ray(point, distance, {6, 6, 0}, {0, 0, 1}, false), static_cast<MGLSprite*>(item));
  EXPECT_DOUBLE_EQ(point.x, 6);
  // Off the children the item sprite is the deepest.
  EXPECT_EQ(Ray(point, distance, {1, 1, 0}, {0, 0, 1}, true), static_cast<MGLSprite*>(item));
  // The screen hit test wants the deepest child: the centre ray meets the
  // plane at the item's origin.
  child->MGLSprite::SetPosition(0, 0);
  Frame();
  point = MGLDoublePoint{320, 240};
  // The centre ray arrives at (0, 0) of the item, where the child now stands. The grandchild
  // starts at (1, 1) and is not under that point.
  EXPECT_EQ(scene->GetHitSpriteAt(&point), child);
  // The links are undone from the inside out before the two sprites, both owned by the test, are
  // deleted.
  child->RemoveChild(grandchild);
  item->DetachChild(child);
  delete grandchild;
  delete child;
}

TEST_F(SceneSpriteWithItems, TwoDimensionalChildrenComeBeforeTheItemSprites) {
  Add({0, 0, 0});
  Frame();
  MGLSprite* child = new MGLSprite;
  child->AttachImage(&image, nullptr);
  // The 10 x 10 image at (318, 238) covers the screen centre, with the point (320, 240) at (2, 2)
  // of the child.
  child->MGLSprite::SetPosition(318, 238);
  MGLDoublePoint point{320, 240};
  // Asked before the child joins the scene, this shows that the item sprite is hit at the same
  // point, so the different answer below is due to the child alone.
  EXPECT_EQ(scene->GetHitSpriteAt(&point), static_cast<MGLSprite*>(items[0]));
  scene->AddChild(child);
  point = MGLDoublePoint{320, 240};
  EXPECT_EQ(scene->GetHitSpriteAt(&point), child);
  EXPECT_DOUBLE_EQ(point.x, 2);
  scene->DetachChild(child);
  delete child;
}

// Records the pointer messages an item sprite receives.
struct ListeningItemSprite : S3DSceneItemSprite {
  // Not owned, and set by the test before any message can arrive. Several sprites share one log,
  // so it also records the order between them.
  std::vector<std::string>* log;
  std::string name;
  uint64_t lastFlags = 0;
  bool OnMouseMove(double, double, uint64_t flags) override {
    log->push_back(name + ".move"), lastFlags = flags;
    return true;
  }
  void OnMouseLeave(uint64_t flags) override { log->push_back(name + ".leave"), lastFlags = flags; }
  bool OnMouseButtonDown(double, double, uint64_t flags) override {
    log->push_back(name + ".down"), lastFlags = flags;
    return true;
  }
  bool OnMouseButtonUp(double, double, uint64_t flags) override {
    log->push_back(name + ".up"), lastFlags = flags;
    return true;
  }
};

TEST_F(SceneSpriteWithItems, APointerLeavesBeforeItMovesAndPressesOncePerApproach) {
  std::vector<std::string> log;
  ListeningItemSprite* a = new ListeningItemSprite;
  ListeningItemSprite* b = new ListeningItemSprite;
  a->log = b->log = &log;
  a->name = "a", b->name = "b";
  for (ListeningItemSprite* s : {a, b}) s->AttachImage(&image, nullptr);
  a->SetLocalPosition({0, 0, 0});
  b->SetLocalPosition({100, 0, 0});
  scene->GetRootSpace().AddItem(a);
  scene->GetRootSpace().AddItem(b);
  items.push_back(a);
  items.push_back(b);
  Frame();
  // Keeps the target and the pressed state from one dispatch to the next. The steps below
  // therefore depend on their order and cannot be run alone.
  S3DSceneSprite::PointerState pointer;
  pointer.pointerId = 7;
  pointer.pressDistance = 1.0;
  pointer.hoverDistance = 10.0;
  struct Step {
    S3DVector at;
    std::vector<std::string> messages;
  };
  // Plane `a` lies at z = 0, with limits of 1 for a press and 10 for hovering. At z = -20 nothing
  // is in reach; -5 hovers; -0.5 presses. 0.25 is on the other side of the plane yet still within
  // 1, so the press goes on; -3 ends it. Changing the target sends a leave, without an up for the
  // press that was held.
  const Step steps[] = {
      {{5, 5, -20}, {}},                       // too far from every plane
      {{5, 5, -5}, {"a.move"}},                // hovering over a
      {{5, 5, -0.5}, {"a.move", "a.down"}},    // within the press distance
      {{5, 5, 0.25}, {"a.move"}},              // still pressed: no second down
      {{5, 5, -3}, {"a.move", "a.up"}},        // back beyond it
      {{5, 5, -0.5}, {"a.move", "a.down"}},    // pressed again
      {{105, 5, -0.5}, {"a.leave", "b.move", "b.down"}},  // onto b: leave first, pressing starts over
      {{150, 5, -0.5}, {"b.leave"}},           // off both
  };
  for (const Step& step : steps) {
    // Only this step's messages are compared, while the pointer state carries over.
    log.clear();
    scene->DispatchPointer(&pointer, step.at);
    EXPECT_EQ(log, step.messages) << step.at.x << "," << step.at.z;
  }
  // The last message to `b` was its leave. Its flags hold the pointer id 7 together with the bit
  // 0x4000000.
  EXPECT_EQ(b->lastFlags, 7u | 0x4000000u);
  EXPECT_EQ(pointer.GetTarget(), nullptr);
  EXPECT_FALSE(pointer.pressed);
}

// Deletes a sprite (itself by default) from inside one of its messages.
struct DeletingItemSprite : ListeningItemSprite {
  std::string deleteOn;
  // Null means the sprite deletes itself.
  S3DSceneItemSprite* victim = nullptr;
  std::vector<S3DSceneItemSprite*>* owned = nullptr;
  void Delete(const char* message) {
    if (deleteOn != message) return;
    S3DSceneItemSprite* gone = victim ? victim : this;
    // The sprite is taken out of the owning vector first, so TearDown does not delete it again. It
    // must be in there: erasing the end iterator is undefined.
    owned->erase(std::find(owned->begin(), owned->end(), gone));
    // This may be the object whose method is running. After it no member may be touched, which is
    // why the overrides call Delete as their last step and then return a constant at most.
    delete gone;
  }
  bool OnMouseMove(double x, double y, uint64_t flags) override {
    // The message is logged before the deletion, as `log` and `name` are gone afterwards.
    ListeningItemSprite::OnMouseMove(x, y, flags);
    Delete("move");
    return true;
  }
  void OnMouseLeave(uint64_t flags) override {
    ListeningItemSprite::OnMouseLeave(flags);
    Delete("leave");
  }
  bool OnMouseButtonDown(double x, double y, uint64_t flags) override {
    ListeningItemSprite::OnMouseButtonDown(x, y, flags);
    Delete("down");
    return true;
  }
};

TEST_F(SceneSpriteWithItems, ASpriteDeletedByItsOwnPointerMessageGetsNoFurtherOne) {
  struct Case {
    const char* name;
    const char* deleteOn;
    bool otherIsVictim;
    S3DVector first, second;
    std::vector<std::string> messages;  // of the second step
  };
  // In the first two cases `a` is approached from out of reach, so the second step sends the move
  // and, unless that deletes it, the press. In the third, `a` is already the target; its leave
  // deletes `b`, so no move to `b` follows although the pointer is now over its plane.
  const Case cases[] = {
      {"itself on the move", "move", false, {5, 5, -20}, {5, 5, -0.5}, {"a.move"}},
      {"itself on the press", "down", false, {5, 5, -20}, {5, 5, -0.5}, {"a.move", "a.down"}},
      {"the next one on leaving", "leave", true, {5, 5, -0.5}, {105, 5, -0.5}, {"a.leave"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    DeletingItemSprite* a = new DeletingItemSprite;
    DeletingItemSprite* b = new DeletingItemSprite;
    a->log = b->log = &log;
    a->name = "a", b->name = "b";
    a->owned = b->owned = &items;
    for (DeletingItemSprite* s : {a, b}) s->AttachImage(&image, nullptr);
    a->SetLocalPosition({0, 0, 0});
    b->SetLocalPosition({100, 0, 0});
    scene->GetRootSpace().AddItem(a);
    scene->GetRootSpace().AddItem(b);
    items.push_back(a);
    items.push_back(b);
    Frame();
    S3DSceneSprite::PointerState pointer;
    pointer.pressDistance = 1.0;
    pointer.hoverDistance = 10.0;
    scene->DispatchPointer(&pointer, c.first);
    // Set only after the first dispatch. In the third case that one already sends messages, and it
    // has to leave both sprites alive.
    a->deleteOn = c.deleteOn;
    if (c.otherIsVictim) a->victim = b;
    log.clear();
    scene->DispatchPointer(&pointer, c.second);
    EXPECT_EQ(log, c.messages) << c.name;
    // A target that dies during its own message must not stay in the pointer state, and the press
    // ends with it.
    EXPECT_EQ(pointer.GetTarget(), nullptr) << c.name;
    EXPECT_FALSE(pointer.pressed) << c.name;
    // The dead entry is skipped, then dropped by the next frame.
    log.clear();
    scene->DispatchPointer(&pointer, c.second);
    Frame();
    // `items` has lost the deleted sprite, so its size, 1 here, is the number of entries a rebuilt
    // registry may have.
    EXPECT_EQ(scene->GetRegistryLength(), uint32_t(items.size())) << c.name;
    for (S3DSceneItemSprite* item : items) delete item;
    items.clear();
    Frame();
  }
}

TEST_F(SceneSpriteWithItems, TheNearestPlaneWithinReachIsFoundAndSpritesOverTheViewAreNot) {
  Add({0, 0, 4});
  Add({0, 0, -2});
  // The overlay's position is exactly at the tested point's depth. If it took part, it would win
  // with distance 0 over the planes at 4 and 2.
  S3DSceneItemSprite* overlay = Add({0, 0, 0});
  overlay->SetDisplayMode(S3DSceneItemSprite::displayScreen);
  Frame();
  MGLDoublePoint point;
  double distance = -1, reach = 10;
  EXPECT_EQ(scene->HitTestItemSpritesNear(&point, &distance, {3, 4, 0}, &reach), items[1]);
  EXPECT_EQ(distance, 2);
  // `reach` goes in as the limit and comes back as the distance found, here 10 to 2. On a miss it
  // keeps its value, as the call with 1 shows.
  EXPECT_EQ(reach, 2);
  EXPECT_EQ(point.x, 3);
  EXPECT_EQ(point.y, 4);
  reach = 1;
  EXPECT_EQ(scene->HitTestItemSpritesNear(&point, &distance, {3, 4, 0}, &reach), nullptr);
  EXPECT_EQ(reach, 1);
}

TEST_F(SceneSpriteWithItems, ADestroyedItemSpriteIsSkippedAndTheOthersStayHittable) {
  S3DSceneItemSprite* near = Add({0, 0, 3});
  S3DSceneItemSprite* far = Add({0, 0, 5});
  Frame();
  const uint32_t blocks = scene_test::HeapBlocks();
  // Out of the vector before the deletion, so TearDown does not meet it again.
  items.erase(items.begin());
  delete near;
  // Its entry stays until the next rebuild, without a target.
  EXPECT_EQ(scene->GetRegistryLength(), 2u);
  EXPECT_EQ(scene->GetRegisteredSprite(0), nullptr);
  // The other sprite's entry is untouched: it is still hit before the rebuild.
  EXPECT_EQ(scene->GetRegisteredSprite(1), far);
  MGLDoublePoint point;
  double distance = 0;
  EXPECT_EQ(Ray(point, distance, {2, 2, 0}, {0, 0, 1}), static_cast<MGLSprite*>(far));
  EXPECT_EQ(distance, 5);
  S3DSceneSprite::PointerState pointer;
  // The plane left lies 5 away from the pointer, well inside this limit.
  pointer.hoverDistance = 100;
  scene->DispatchPointer(&pointer, {2, 2, 0});
  EXPECT_EQ(pointer.GetTarget(), static_cast<MSystem::SObject*>(static_cast<MGLSprite*>(far)));
  // The pointer state holds on to its target. Letting go here ends that hold before the sprite is
  // deleted in TearDown.
  pointer.ReleaseReference();
  Frame();
  EXPECT_EQ(scene->GetRegistryLength(), 1u);
  // Fewer blocks than at the start: the sprite itself has gone, and the rebuild has dropped its
  // entry as well.
  EXPECT_LT(scene_test::HeapBlocks(), blocks);
}

TEST_F(SceneSpriteWithItems, ItemSpritesAreUpdatedWithTheScene) {
  struct TimedItemSprite : S3DSceneItemSprite {
    uint32_t elapsed = 0;
    void UpdateFrame(uint32_t ms) override {
      elapsed += ms;
      S3DSceneItemSprite::UpdateFrame(ms);
    }
  };
  TimedItemSprite* timed = new TimedItemSprite;
  timed->AttachImage(&image, nullptr);
  scene->GetRootSpace().AddItem(timed);
  items.push_back(timed);
  scene->UpdateFrame(10);
  EXPECT_EQ(timed->elapsed, 0u);  // not registered before a frame
  Frame();
  scene->UpdateFrame(10);
  scene->UpdateFrame(7);
  // Only the updates after the frame count: 10 + 7 = 17. The first 10 came while the registry was
  // empty and is not made up for later.
  EXPECT_EQ(timed->elapsed, 17u);
}

TEST(SceneSprite, ScenesWithItemSpritesLeaveNoBlocksBehind) {
  const uint32_t before = scene_test::HeapBlocksWithoutStockThreads();
  {
    MGLImage image;
    MakeImage(image, 10, 10);
    S3DSceneSprite sprite;
    Camera camera;
    sprite.SetMainCamera(&camera);
    S3DSceneItemSprite* a = NewItemSprite(image);
    S3DSceneItemSprite* b = NewItemSprite(image);
    sprite.GetRootSpace().AddItem(a);
    sprite.GetRootSpace().AddItem(b);
    // The name makes the sprite the owner of `b`, so the test deletes only `a` by hand.
    sprite.AddNamedItem(u"b", b);
    for (int frame = 0; frame < 3; ++frame) {
      sprite.OnBeginPaint();
      sprite.UpdateFrame(16);
    }
    delete a;
  }
  EXPECT_EQ(scene_test::HeapBlocksWithoutStockThreads(), before);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx3d_scene_sprite_test {

TEST_F(SceneSpriteWithItems, HitTestsOnAnotherThreadNeverReachASpriteBeingDestroyed) {
  // The planes stand at depths 1 to 16, each of them on the ray that the other thread tests.
  for (int i = 0; i < 16; ++i) Add({0, 0, double(i + 1)});
  Frame();
  std::atomic<bool> done{false};
  std::atomic<int> hits{0};
  std::thread tester([&] {
    while (!done.load()) {
      MGLDoublePoint point;
      double distance = 0;
      // Only the answer's presence is used: the sprite may go right after.
      if (scene->HitTestItemSprites(&point, &distance, {0, 0, 1}, {2, 2, 0}, false)) ++hits;
      // Set anew in every round because a hit lowers it; otherwise later searches would run with
      // an ever smaller limit.
      double reach = 100;
      scene->HitTestItemSpritesNear(&point, &distance, {2, 2, 0.5}, &reach);
    }
  });
  while (hits.load() == 0) std::this_thread::yield();
  // Every other sprite leaves the scene before it dies: its entry stays
  // until the next rebuild all the same.
  for (size_t i = 0; !items.empty(); ++i) {
    if (i % 2) scene->GetRootSpace().RemoveItem(items.back());
    // Deletion runs from the back, so the farthest plane goes first and the nearest, at depth 1,
    // last. The other thread keeps finding something while entries behind it lose their targets.
    delete items.back();
    items.pop_back();
    std::this_thread::yield();
  }
  // The thread is stopped and joined before the final checks, which then run without a second
  // reader.
  done = true;
  tester.join();
  MGLDoublePoint point;
  double distance = 0;
  // No frame has come since the deletions, so the 16 entries may still be there. None has a target
  // any more, and the search must find nothing.
  EXPECT_EQ(scene->HitTestItemSprites(&point, &distance, {0, 0, 1}, {2, 2, 0}, false), nullptr);
  Frame();
  EXPECT_EQ(scene->GetRegistryLength(), 0u);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx3d_scene_sprite_test {

TEST(SceneSpriteFrame, AFlushRendersTheSceneWithItsItemSpritesIntoTheBuffer) {
  const uint32_t before = scene_test::HeapBlocksWithoutStockThreads();
  {
    MGLImage red;
    ASSERT_EQ(red.CreateImage(4, 4, formatARGB, 32, 0), 0);
    uint32_t argb = 0xFFFF0000u;
    const MGLImageRect all(0, 0, 4, 4);
    ASSERT_EQ(red.FillImage(&argb, &all), 0);
    S3DSceneSprite scene;
    ASSERT_EQ(scene.CreateBuffer(32, 16, formatARGB, 32, 0, true, false, 1), 0);
    // Centre (16, 8) and focal length 512: at depth 512 one unit is one pixel, so the item at (-8,
    // -4, 512) lands on 16 - 8 = 8 and 8 - 4 = 4.
    scene.SetProjection(S3DScreenProjection{16, 8, 512, 1, 1, 10, 10000});
    Camera camera;
    camera.SetCameraPosition(S3DVector{0, 0, 0});
    camera.SetCameraTarget(S3DVector{0, 0, 1});
    camera.SetCameraTop(S3DVector{0, -1, 0});
    scene.SetMainCamera(&camera);
    S3DSceneItemSprite* item = new S3DSceneItemSprite;
    item->AttachImage(&red, nullptr);
    item->SetLocalPosition(S3DVector{-8, -4, 512});
    scene.GetRootSpace().AddItem(item);
    // The second round runs with the buffer and the registry of the first already in place; the
    // item must still be there once and not twice.
    for (int frame = 0; frame < 2; ++frame) {
      scene.OnBeginPaint();
      scene.UpdateFrame(16);
      scene.FlushImage(-1);
      scene.OnAfterPaint(-1);
    }
    EXPECT_EQ(scene.GetRegistryLength(), 1u);
    // The camera is current only between OnBeginPaint and OnAfterPaint.
    EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
    MGLSprite::Buffer* buffer = scene.GetBuffer();
    ASSERT_NE(buffer, nullptr);
    MGLImageBuffer pixels;
    // 99 lies outside the 32 x 16 buffer, so the first red pixel replaces it, and a picture
    // without red fails the upper bounds below.
    int32_t count = 0, x0 = 99, y0 = 99;
    {
      MGLImageBufferLock lock(buffer->GetImage(), pixels, MGLImageObject::lockRead);
      ASSERT_NE(pixels.pixels, nullptr);
      for (int32_t y = 0; y < pixels.info.height; ++y)
        for (int32_t x = 0; x < pixels.info.width; ++x) {
          // Rows are pitchLine bytes apart, which need not be width times 4, so the address is
          // worked out in bytes before it is read as a 32-bit pixel.
          const uint32_t p = *reinterpret_cast<const uint32_t*>(pixels.pixels + y * pixels.info.pitchLine + x * 4);
          // The alpha byte is masked off, so the comparison depends on the colour alone.
          if ((p & 0x00FFFFFFu) != 0x00FF0000u) continue;
          ++count, x0 = std::min(x0, x), y0 = std::min(y0, y);
        }
    }
    // The plane spans pixels 0 to 3 of the image: 3 x 3 on the screen from
    // (8, 4), which the software rasteriser's pixel centres shift by up to one.
    EXPECT_EQ(count, 9);
    EXPECT_GE(x0, 8);
    EXPECT_LE(x0, 9);
    EXPECT_GE(y0, 4);
    EXPECT_LE(y0, 5);
    delete item;
  }
  EXPECT_EQ(scene_test::HeapBlocksWithoutStockThreads(), before);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx3d_scene_sprite_test {

TEST(SceneSpriteCycles, ScenesShownInsideTheirOwnItemSpritesEndEveryWalk) {
  struct Case {
    const char* name;
    bool twoScenes;  // a ring through a second scene sprite
    bool childFirst;  // the 2D child added before the item enters the scene
    bool ring;        // else the sprite tree refuses the last link
  };
  // With one scene, x stands in a's scene and also shows `a`. If the child link is made first,
  // adding the item closes the ring and x is not shown. If the item is added first, x already has
  // `a` as its parent, and the sprite tree turns down `a` as a child of x. With two scenes the
  // ring runs a, x, b, y and back to a.
  const Case cases[] = {
      {"own scene, child first", false, true, true},
      {"own scene, item first", false, false, false},
      {"two scenes, children first", true, true, true},
      {"two scenes, items first", true, false, false},
  };
  const uint32_t before = scene_test::HeapBlocksWithoutStockThreads();
  for (const Case& c : cases) {
    MGLImage image;
    MakeImage(image, 8, 8);
    S3DSceneSprite* a = new S3DSceneSprite;
    // With one scene `b` is the same object as `a`. The code below works for both layouts, but
    // must not delete or set up that object twice.
    S3DSceneSprite* b = c.twoScenes ? new S3DSceneSprite : a;
    Camera camera;
    camera.SetCameraPosition(S3DVector{0, 0, -100});
    camera.SetCameraTarget(S3DVector{0, 0, 0});
    camera.SetCameraTop(S3DVector{0, -1, 0});
    a->SetMainCamera(&camera);
    if (b != a) b->SetMainCamera(&camera);
    // x stands in a's scene and shows b; y stands in b's scene and shows a.
    S3DSceneItemSprite* x = NewItemSprite(image);
    S3DSceneItemSprite* y = c.twoScenes ? NewItemSprite(image) : nullptr;
    auto link = [&](bool children) {
      if (children) {
        x->AddChild(b);
        if (y) y->AddChild(a);
      } else {
        a->GetRootSpace().AddItem(x);
        if (y) b->GetRootSpace().AddItem(y);
      }
    };
    // The two calls make the same links in both orders; just which half comes first depends on the
    // case.
    link(c.childFirst);
    link(!c.childFirst);
    for (S3DSceneItemSprite* s : {x, y})
      if (s) s->SetDisplayMode(S3DSceneItemSprite::displayScreen);
    for (int frame = 0; frame < 2; ++frame) {
      for (S3DSceneSprite* s : {a, b}) {
        s->OnBeginPaint();
        s->UpdateFrame(16);
        s->FlushImage(-1);
        s->OnAfterPaint(-1);
      }
      // The calls from here to LocalToGlobal walk the tree upwards and downwards. Their results
      // are not checked: with a ring in place it is enough that each of them returns.
      x->PostUpdate(nullptr);
      MGLDoublePoint point{320, 240};
      a->GetHitSpriteAt(&point);
      MGLDoublePoint local{1, 1};
      x->LocalToGlobal(&local);
    }
    // In a ring the item sprites are not shown: no parent, no entry.
    EXPECT_EQ(x->GetParent(), c.ring ? nullptr : static_cast<MGLSprite*>(a)) << c.name;
    EXPECT_EQ(a->GetRegistryLength(), c.ring ? 0u : 1u) << c.name;
    if (y) {
      EXPECT_EQ(y->GetParent(), c.ring ? nullptr : static_cast<MGLSprite*>(b)) << c.name;
    }
    if (y) y->DetachChild(a);
    x->DetachChild(b);
    delete x;
    delete y;
    // Without this test the single scene would be deleted twice. Deleting a null `y` above needs
    // no such check.
    if (b != a) delete b;
    delete a;
  }
  EXPECT_EQ(scene_test::HeapBlocksWithoutStockThreads(), before);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx3d_scene_sprite_test {

TEST_F(SceneSpriteWithItems, SpritesMovedToAnotherSceneSpriteLeaveTheFirstRegistry) {
  S3DSceneSprite* other = new S3DSceneSprite;
  other->SetMainCamera(&camera);
  for (int i = 0; i < 16; ++i) Add({0, 0, double(i + 1)});
  // Every frame the sprites change scene sprites; the first one's frame
  // comes only now and then.
  for (int frame = 0; frame < 3; ++frame) {
    // The direction alternates: scene to other, back again, then to other once more. After three
    // frames the sprites stand in `other`, while the threads below search the registry of `scene`.
    S3DSceneSprite* from = frame % 2 ? other : scene;
    S3DSceneSprite* to = frame % 2 ? scene : other;
    // The first scene's registry is built once before the move, so it has 16 entries that the move
    // must empty.
    if (frame == 0) Frame();
    for (S3DSceneItemSprite* item : items) {
      from->GetRootSpace().RemoveItem(item);
      to->GetRootSpace().AddItem(item);
    }
    to->OnBeginPaint();
    // The sprites are in the registry of the scene sprite showing them only.
    EXPECT_EQ(to->GetRegistryLength(), items.size()) << frame;
    // The old registry may keep its entries until its next frame, but none of them may still point
    // to a sprite that is now shown elsewhere.
    for (uint32_t i = 0; i < from->GetRegistryLength(); ++i) EXPECT_EQ(from->GetRegisteredSprite(i), nullptr) << frame;
  }
  // Dying while the registry they left is searched on another thread.
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread tester([&] {
    while (!done.load()) {
      MGLDoublePoint point;
      double distance = 0;
      scene->HitTestItemSprites(&point, &distance, {0, 0, 1}, {2, 2, 0}, false);
      double reach = 100;
      scene->HitTestItemSpritesNear(&point, &distance, {2, 2, 0.5}, &reach);
      ++rounds;
    }
  });
  while (rounds.load() == 0) std::this_thread::yield();
  while (!items.empty()) {
    delete items.back();
    // The pointer is removed right after the deletion, so TearDown finds an empty vector.
    items.pop_back();
    std::this_thread::yield();
  }
  done = true;
  tester.join();
  other->OnBeginPaint();
  EXPECT_EQ(other->GetRegistryLength(), 0u);
  delete other;
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx3d_scene_sprite_test {

TEST(SceneSpriteFrame, OutlinesOfEveryCountAndValueRenderOnTheSoftwareRenderer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::vector<S2DFloatVector>> outlines = {
      {},
      {{1, 1}},
      {{1, 1}, {3, 3}},
      {{0, 0}, {3, 0}, {3, 3}},
      {{0, 0}, {nan, 0}, {3, 3}},
      {{0, 0}, {inf, 0}, {3, -inf}},
      {{-2, -2}, {6, -2}, {6, 6}, {-2, 6}},
  };
  std::vector<S2DFloatVector> many;
  // 256 points on a 4 x 4 grid: i = 5 gives (1, 1), and i = 16 is back at (0, 0). The outline
  // therefore crosses itself and repeats each point 16 times.
  for (int i = 0; i < 256; ++i) many.push_back({float(i % 4), float((i / 4) % 4)});
  const uint32_t before = scene_test::HeapBlocksWithoutStockThreads();
  {
    MGLImage red;
    ASSERT_EQ(red.CreateImage(4, 4, formatARGB, 32, 0), 0);
    S3DSceneSprite scene;
    ASSERT_EQ(scene.CreateBuffer(16, 16, formatARGB, 32, 0, true, false, 1), 0);
    scene.SetProjection(S3DScreenProjection{8, 8, 512, 1, 1, 10, 10000});
    Camera camera;
    camera.SetCameraPosition(S3DVector{0, 0, 0});
    camera.SetCameraTarget(S3DVector{0, 0, 1});
    camera.SetCameraTop(S3DVector{0, -1, 0});
    scene.SetMainCamera(&camera);
    S3DSceneItemSprite* item = new S3DSceneItemSprite;
    item->AttachImage(&red, nullptr);
    item->SetLocalPosition(S3DVector{-2, -2, 512});
    scene.GetRootSpace().AddItem(item);
    // Runs one round more than the list has entries; the last one, k = 7, takes the long outline.
    for (size_t k = 0; k <= outlines.size(); ++k) {
      const std::vector<S2DFloatVector>& outline = k < outlines.size() ? outlines[k] : many;
      MGLSprite::Parameter param = item->GetParameter();
      param.nVertexCount = int32_t(outline.size());
      // An empty outline is passed as null with count 0. Otherwise the field points straight into
      // the vector, which is declared outside the scene's scope and stays unchanged while the item
      // uses it.
      param.pVertices = outline.empty() ? nullptr : const_cast<S2DFloatVector*>(outline.data());
      item->SetParameter(param);
      scene.OnBeginPaint();
      scene.FlushImage(-1);
      scene.OnAfterPaint(-1);
      // The pixels are not compared. What is checked is that each outline gets through a frame,
      // keeps its item registered and, at the end, leaves no heap block behind.
      EXPECT_EQ(scene.GetRegistryLength(), 1u) << k;
    }
    delete item;
  }
  EXPECT_EQ(scene_test::HeapBlocksWithoutStockThreads(), before);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx3d_scene_sprite_test {

TEST_F(SceneSpriteWithItems, DegenerateCamerasGiveNoHitAndNoNumberlessPoint) {
  struct Case {
    const char* name;
    S3DVector position, target, top;
    bool withCamera;
  };
  // Each case takes away something the view needs: the camera itself, a direction between position
  // and target, a top that is not parallel to it, a distance to the plane, or a real number as
  // position.
  const Case cases[] = {
      {"no camera", {0, 0, 0}, {0, 0, 1}, {0, -1, 0}, false},
      {"looking at itself", {0, 0, -1000}, {0, 0, -1000}, {0, -1, 0}, true},
      {"top along the view", {0, 0, -1000}, {0, 0, 0}, {0, 0, 1}, true},
      {"standing on the plane", {5, 5, 0}, {5, 5, 10}, {0, -1, 0}, true},
      {"NaN position", {std::nan(""), 0, -1000}, {0, 0, 0}, {0, -1, 0}, true},
  };
  S3DSceneItemSprite* item = Add({0, 0, 0});
  for (const Case& c : cases) {
    Camera odd;
    odd.SetCameraPosition(c.position);
    odd.SetCameraTarget(c.target);
    odd.SetCameraTop(c.top);
    scene->SetMainCamera(c.withCamera ? &odd : nullptr);
    Frame();
    for (const MGLDoublePoint& at : {MGLDoublePoint{320, 240}, MGLDoublePoint{0, 0}}) {
      MGLDoublePoint point = at;
      // A miss is accepted, since these cameras need not have a usable ray. A hit, however, must
      // be the one item there is, with finite coordinates; the two conversions below follow the
      // same rule.
      if (MGLSprite* hit = scene->GetHitSpriteAt(&point)) {
        EXPECT_EQ(hit, static_cast<MGLSprite*>(item)) << c.name;
        EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y)) << c.name;
      }
      point = at;
      if (item->GlobalToLocal(&point)) {
        EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y)) << c.name;
      }
      point = MGLDoublePoint{2, 2};
      if (item->LocalToGlobal(&point)) {
        EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y)) << c.name;
      }
    }
  }
  // The camera of the last round has gone out of scope, so the fixture's own is put back before
  // TearDown.
  scene->SetMainCamera(&camera);
}

TEST_F(SceneSpriteWithItems, ItemSpritesDeletedDuringTheUpdateAreSkipped) {
  struct DeletingUpdate : S3DSceneItemSprite {
    std::vector<S3DSceneItemSprite*>* owned = nullptr;
    S3DSceneItemSprite* victim = nullptr;  // null: itself
    int* updates = nullptr;
    void UpdateFrame(uint32_t ms) override {
      ++*updates;
      S3DSceneItemSprite::UpdateFrame(ms);
      // Without an owner list the sprite only counts. The list is also what arms a single
      // deletion.
      if (!owned) return;
      S3DSceneItemSprite* gone = victim ? victim : this;
      owned->erase(std::find(owned->begin(), owned->end(), gone));
      // Cleared before the deletion, as the object deleted may be this one and its members are
      // gone afterwards.
      owned = nullptr;  // once
      delete gone;
    }
  };
  int updates = 0;
  DeletingUpdate* sprites[3];
  for (DeletingUpdate*& s : sprites) {
    s = new DeletingUpdate;
    s->updates = &updates;
    s->AttachImage(&image, nullptr);
    scene->GetRootSpace().AddItem(s);
    items.push_back(s);
  }
  // The first deletes the second; the third deletes itself.
  sprites[0]->owned = &items, sprites[0]->victim = sprites[1];
  sprites[2]->owned = &items;
  Frame();
  scene->UpdateFrame(16);
  // The first sprite counts 1 and deletes the second, which is passed over. The third counts 2 and
  // then deletes itself. The next update reaches the first alone, which makes 3.
  EXPECT_EQ(updates, 2);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], sprites[0]);
  scene->UpdateFrame(16);
  EXPECT_EQ(updates, 3);
  Frame();
  EXPECT_EQ(scene->GetRegistryLength(), 1u);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx3d_scene_sprite_test {

TEST_F(SceneSpriteWithItems, HitTestsOnAnotherThreadDuringFramesNeverDeadlock) {
  // A child under the point: the ray test asks the item sprite's own
  // search, which takes the sprite's lock.
  MGLImage small;
  MakeImage(small, 4, 4);
  for (int i = 0; i < 8; ++i) {
    S3DSceneItemSprite* item = Add({0, 0, double(i + 1)});
    MGLSprite* child = new MGLSprite;
    child->AttachImage(&small, nullptr);
    // The 4 x 4 child sits at the item's origin and so covers the point (2, 2) that both searches
    // on the other thread use.
    item->AddChild(child);
  }
  Frame();
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread tester([&] {
    while (!done.load()) {
      MGLDoublePoint point{2, 2};
      double distance = 0;
      scene->HitTestItemSprites(&point, &distance, {0, 0, 1}, {2, 2, 0}, true);
      // A new state for each round, so no target is carried from one round into the next.
      S3DSceneSprite::PointerState pointer;
      pointer.hoverDistance = 100;
      scene->DispatchPointer(&pointer, {2, 2, 0.5});
      ++rounds;
    }
  });
  while (rounds.load() == 0) std::this_thread::yield();
  // Each frame rebuilds the registry while the other thread searches it, so the two keep asking
  // for the same locks. If they took them in opposite orders, the test would hang here or in join
  // instead of failing an expectation.
  for (int frame = 0; frame < 200; ++frame) Frame();
  done = true;
  tester.join();
  EXPECT_EQ(scene->GetRegistryLength(), 8u);
  // The fixture deletes the item sprites only; their children belong to the test and have to go
  // first.
  for (S3DSceneItemSprite* item : items) {
    MGLSprite* child = item->GetChildAt(0);
    item->DetachChild(child);
    delete child;
  }
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx3d_scene_sprite_test {

// A plane scaled far past the screen (about 10^4 pixels each way) is drawn
// cut to the buffer: its pixels fill the buffer and nothing is written
// outside it.
TEST(SceneSpriteFrame, APlaneReachingFarPastTheBufferIsDrawnInsideIt) {
  const uint32_t before = scene_test::HeapBlocksWithoutStockThreads();
  {
    MGLImage red;
    ASSERT_EQ(red.CreateImage(4, 4, formatARGB, 32, 0), 0);
    uint32_t argb = 0xFFFF0000u;
    const MGLImageRect all(0, 0, 4, 4);
    ASSERT_EQ(red.FillImage(&argb, &all), 0);
    S3DSceneSprite scene;
    ASSERT_EQ(scene.CreateBuffer(32, 16, formatARGB, 32, 0, true, false, 1), 0);
    scene.SetProjection(S3DScreenProjection{16, 8, 512, 1, 1, 10, 10000});
    Camera camera;
    camera.SetCameraPosition(S3DVector{0, 0, 0});
    camera.SetCameraTarget(S3DVector{0, 0, 1});
    camera.SetCameraTop(S3DVector{0, -1, 0});
    scene.SetMainCamera(&camera);
    S3DSceneItemSprite* item = new S3DSceneItemSprite;
    item->AttachImage(&red, nullptr);
    // The plane is 3 units wide, so scaled by 5000 it spans 15000 pixels at depth 512. From x = 16
    // - 7500 = -7484 it reaches 7516, and in y from -7492 to 7508, which covers the 32 x 16 buffer
    // on all sides.
    item->SetLocalMatrix(S3DMatrix(5000, 0, 0, 0, 5000, 0, 0, 0, 1));
    item->SetLocalPosition(S3DVector{-7500, -7500, 512});
    scene.GetRootSpace().AddItem(item);
    scene.OnBeginPaint();
    scene.UpdateFrame(16);
    scene.FlushImage(-1);
    scene.OnAfterPaint(-1);
    MGLSprite::Buffer* buffer = scene.GetBuffer();
    ASSERT_NE(buffer, nullptr);
    MGLImageBuffer pixels;
    std::vector<int32_t> reds(16, 0);  // red pixels per row
    {
      MGLImageBufferLock lock(buffer->GetImage(), pixels, MGLImageObject::lockRead);
      ASSERT_NE(pixels.pixels, nullptr);
      // `reds` has 16 entries, so a different height must stop the test before the loop writes to
      // it.
      ASSERT_EQ(pixels.info.height, 16);
      for (int32_t y = 0; y < pixels.info.height; ++y)
        for (int32_t x = 0; x < pixels.info.width; ++x) {
          const uint32_t p = *reinterpret_cast<const uint32_t*>(pixels.pixels + y * pixels.info.pitchLine + x * 4);
          if ((p & 0x00FFFFFFu) == 0x00FF0000u) ++reds[y];
        }
    }
    // Every row is covered; on the top line the seam between the plane's
    // two triangles may leave its one pixel to neither.
    EXPECT_GE(reds[0], 31);
    // Rows 1 to 15 must be red over the full 32 pixels; just the top row is allowed one pixel
    // less.
    for (int32_t y = 1; y < 16; ++y) EXPECT_EQ(reds[y], 32) << y;
    delete item;
  }
  EXPECT_EQ(scene_test::HeapBlocksWithoutStockThreads(), before);
}

}  // namespace
}  // namespace MirelGL
