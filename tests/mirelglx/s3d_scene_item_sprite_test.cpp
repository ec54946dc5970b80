// The scene item sprite: its two roots, the display-mode-1 placement, the
// conversions between the sprite and the scene's screen, and what its
// render pass hands a render context.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/mgl_image_no_shade_material_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/sprite/s3d_scene_item_sprite.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {
namespace s3d_scene_item_sprite_test {

using Camera = S3DScene::Camera;

// Blocks in use in the engine's global heap. Other live engine objects count too, so a single
// reading says little; the leak test compares two.
uint32_t HeapBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// The ASSERT macros need a function that returns void, and a failed one leaves this helper, not
// the test that called it: the test then runs on with an image that is not filled.
void MakeImage(MGLImage& image, int32_t w, int32_t h) {
  ASSERT_EQ(image.CreateImage(w, h, formatARGB, 32, 0), 0);
  uint32_t argb = 0xFF204060u;
  const MGLImageRect all(0, 0, w, h);
  ASSERT_EQ(image.FillImage(&argb, &all), 0);
}

// A scene whose rendered view a test may set.
struct ViewScene : S3DScene {
  // Writes the scene's current view directly. The tests use 0 and 1 for single views and -1 for
  // both at once.
  void SetView(int32_t view) { m_nCurrentView = view; }
};

// A scene with a camera at (0, 0, -1000) looking along +z, and one item
// sprite in its root space.
struct SceneWithSprite {
  ViewScene scene;
  Camera camera;
  // On the heap, because the fixture deletes it itself, before its members go.
  S3DSceneItemSprite* sprite = new S3DSceneItemSprite;
  SceneWithSprite() {
    camera.SetCameraPosition(S3DVector{0, 0, -1000});
    camera.SetCameraTarget(S3DVector{0, 0, 0});
    camera.SetCameraTop(S3DVector{0, -1, 0});
    scene.SetMainCamera(&camera);
    scene.GetRootSpace().AddItem(sprite);
  }
  // The destructor's body runs before the members are destroyed, so the sprite is deleted while
  // the scene and the root space that holds it still exist.
  ~SceneWithSprite() { delete sprite; }
  // Sets where the sprite's plane stands in the root space. The camera is at z = -1000, so a
  // position with z = 300 is 1300 in front of it and one with z = -2000 is 1000 behind it.
  void Place(const S3DMatrix& m, const S3DVector& p) {
    sprite->SetLocalMatrix(m);
    sprite->SetLocalPosition(p);
  }
};

// The class joins two inheritance trees, sprite and scene item, and each has its own MGLObject and
// ZSLObject part at a different address. The checks therefore compare exact pointers: a cast must
// return the part that belongs to the class asked for, whichever side it is asked through.
TEST(SceneItemSprite, AnswersForBothSidesAndCastsToEach) {
  S3DSceneItemSprite* sprite = new S3DSceneItemSprite;
  EXPECT_STREQ(sprite->GetClassName(), "MirelGL::S3DSceneItemSprite");
  const ZSLRuntimeClass* spriteSide[] = {&S3DSceneItemSprite::m_RuntimeClass, &MGLSpriteFormed::m_RuntimeClass,
                                         &MGLSprite::m_RuntimeClass, &MGLObject::m_RuntimeClass,
                                         &MSystem::SObject::m_RuntimeClass, &ZSLObject::m_RuntimeClass};
  for (const ZSLRuntimeClass* rc : spriteSide) {
    MGLSpriteFormed* formed = sprite;
    EXPECT_TRUE(formed->IsKindOf(rc)) << rc->m_pszClassName;
    EXPECT_EQ(formed->DynamicCast(rc), static_cast<ZSLObject*>(formed));
  }
  S3DScene::Item* item = sprite;
  const ZSLRuntimeClass* itemSide[] = {&S3DScene::Item::m_RuntimeClass, &S3DPhysicsScene::Object::m_RuntimeClass};
  for (const ZSLRuntimeClass* rc : itemSide) {
    // Asked through either side, the answer is the same.
    EXPECT_TRUE(item->IsKindOf(rc)) << rc->m_pszClassName;
    // DynamicCast returns a plain ZSLObject pointer, so it is taken down the item's own branch,
    // first to MGLObject and then to Item. A null answer stays null and fails the comparison.
    EXPECT_EQ(static_cast<S3DScene::Item*>(item->DynamicCast(rc) ? static_cast<MGLObject*>(item->DynamicCast(rc))
                                                                   : nullptr),
              item);
  }
  // Here the cast crosses over: asked through the item side for a sprite class, it must return the
  // sprite side's object pointer.
  EXPECT_EQ(item->DynamicCast(&MGLSprite::m_RuntimeClass), static_cast<ZSLObject*>(static_cast<MGLSprite*>(sprite)));
  EXPECT_FALSE(item->IsKindOf(&S3DScene::Camera::m_RuntimeClass));
  EXPECT_EQ(item->DynamicCast(&S3DScene::Camera::m_RuntimeClass), nullptr);
  EXPECT_EQ(S3DSceneItemSprite::FromObject(static_cast<MGLObject*>(item)), sprite);
  // The defaults, the per-frame flag and the paint flag.
  EXPECT_EQ(sprite->GetDisplayMode(), 0);
  EXPECT_EQ(sprite->GetViewScale(), 0.5);
  EXPECT_EQ(sprite->GetReferenceWidth(), 1280);
  EXPECT_EQ(sprite->GetDepthMaskMode(), 2);
  EXPECT_TRUE(item->GetItemFlags() & S3DScene::Item::itemUpdateFrame);
  EXPECT_TRUE(sprite->GetDrawParamFlags() & paintWithZOrderNoWrite);
  // Deleting through the item side runs the whole destructor.
  delete item;
}

// Locking through the item must take the lock that was set on the sprite. The count shows up on
// both sides, and the scene's global lock count stays at 0.
TEST(SceneItemSprite, TheItemSideLocksTheSpritesLock) {
  S3DSceneItemSprite sprite;
  S3DScene::Item& item = sprite;
  MSystem::SSharableMutex own;
  ASSERT_EQ(own.Create(), 0);
  sprite.SetSyncLock(&own);
  ASSERT_EQ(item.Lock(), 0);
  EXPECT_EQ(sprite.GetSyncLockCount(), 1);
  EXPECT_EQ(item.GetLockCount(), 1);
  EXPECT_EQ(S3DScene::GetGlobalLockCount(), 0);
  EXPECT_EQ(item.Unlock(), 0);
  EXPECT_EQ(sprite.GetSyncLockCount(), 0);
  // The mutex is declared after the sprite and so is destroyed first. Putting the global mutex
  // back keeps the sprite from holding a pointer to a dead lock when its own destructor runs.
  sprite.SetSyncLock(MSystem::g_mutexGlobal);
}

// The expected scale equals 2 x view scale x focal x scale / reference width, and the centre's x
// cancels out. The second case gives 2 x 1 x 500 x 2 / 800 = 2.5, the third 2 x 0.25 x 1000 x 1 /
// 640 = 0.78125.
TEST(SceneItemSprite, DisplayModeOnePlacesTheOriginAtTheCentreScaledToTheReferenceWidth) {
  struct Case {
    S3DScreenProjection projection;
    double viewScale;
    int32_t width;
    float s;
  };
  const Case cases[] = {
      {S3DScreenProjection{}, 0.5, 1280, 0.78125f},
      // r = 0.8, s = 1 / 0.8 x (2 x 400 x 2) / 800 = 2.5
      {S3DScreenProjection{400, 300, 500, 2, 1, 10, 10000}, 1.0, 800, 2.5f},
      {S3DScreenProjection{320, 240, 1000, 1, 1, 10, 10000}, 0.25, 640, 0.78125f},
  };
  for (const Case& c : cases) {
    SceneWithSprite f;
    f.scene.SetProjection(c.projection);
    f.sprite->SetDisplayMode(S3DSceneItemSprite::displayScreen);
    f.sprite->SetViewScale(c.viewScale);
    f.sprite->SetReferenceWidth(c.width);
    MGLAffine m;
    f.sprite->GetScreenMatrix(&m, &f.scene);
    EXPECT_FLOAT_EQ(m.a11, c.s);
    EXPECT_FLOAT_EQ(m.a22, c.s);
    EXPECT_EQ(m.a12, 0.0f);
    EXPECT_EQ(m.a21, 0.0f);
    EXPECT_EQ(m.a13, c.projection.x);
    EXPECT_EQ(m.a23, c.projection.y);
    // In the second case (10, -4) goes to (400 + 25, 300 - 10) = (425, 290), and the way back must
    // return it. The tolerance is wide because the matrix holds floats.
    MGLDoublePoint p{10, -4};
    ASSERT_TRUE(f.sprite->LocalToGlobal(&p));
    EXPECT_NEAR(p.x, c.projection.x + c.s * 10, 1e-4);
    EXPECT_NEAR(p.y, c.projection.y - c.s * 4, 1e-4);
    ASSERT_TRUE(f.sprite->GlobalToLocal(&p));
    EXPECT_NEAR(p.x, 10, 1e-4);
    EXPECT_NEAR(p.y, -4, 1e-4);
  }
}

// Turns about y: the x axis goes to (c, 0, -s) and y stays. At a quarter turn x points along -z,
// which puts the sprite's plane in the line of sight of the fixture's camera.
S3DMatrix RotationY(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return S3DMatrix(c, 0, s, 0, 1, 0, -s, 0, c);
}

// Going there and back proves that the two conversions are inverses, but not that either is right,
// since a shared error would cancel. The check after the loop ties the mapping to a known screen
// point. All the cases keep their points in front of the camera, where both directions have an
// answer.
TEST(SceneItemSprite, PlaneConversionsGoThereAndBack) {
  struct Case {
    const char* name;
    S3DMatrix matrix;
    S3DVector position;
  };
  const Case cases[] = {
      {"identity", S3DMatrix(), {0, 0, 0}},
      {"moved", S3DMatrix(), {10, 20, 300}},
      {"scaled", S3DMatrix(2, 0, 0, 0, 3, 0, 0, 0, 1), {-40, 5, 100}},
      {"turned", RotationY(0.5), {15, -25, 50}},
      {"turned and scaled", RotationY(-0.7) * S3DMatrix(1.5, 0, 0, 0, 0.5, 0, 0, 0, 1), {0, 0, 200}},
  };
  const MGLDoublePoint points[] = {{0, 0}, {5.25, 7.5}, {-30.125, 12.75}, {100.5, -60.25}};
  for (const Case& c : cases) {
    SceneWithSprite f;
    f.Place(c.matrix, c.position);
    for (const MGLDoublePoint& start : points) {
      MGLDoublePoint p = start;
      // Both conversions work in place, so p holds the screen point between the two calls and
      // start keeps the value to compare with.
      ASSERT_TRUE(f.sprite->LocalToGlobal(&p)) << c.name;
      ASSERT_TRUE(f.sprite->GlobalToLocal(&p)) << c.name;
      EXPECT_NEAR(p.x, start.x, 1e-9) << c.name;
      EXPECT_NEAR(p.y, start.y, 1e-9) << c.name;
    }
  }
  // The item's origin straight ahead of the camera lands at the centre.
  SceneWithSprite f;
  MGLDoublePoint origin{0, 0};
  ASSERT_TRUE(f.sprite->LocalToGlobal(&origin));
  EXPECT_NEAR(origin.x, 320, 1e-9);
  EXPECT_NEAR(origin.y, 240, 1e-9);
}

// A conversion with no answer returns false and must not write a half-finished result into the
// caller's point. Each block sets up a different reason for the refusal.
TEST(SceneItemSprite, ConversionsThatHaveNoAnswerLeaveThePoint) {
  {
    // Behind the camera.
    SceneWithSprite f;
    // The plane lies 1000 behind the eye, so its points have a negative depth and no place on the
    // screen.
    f.Place(S3DMatrix(), S3DVector{0, 0, -2000});
    MGLDoublePoint p{3, 4};
    EXPECT_FALSE(f.sprite->LocalToGlobal(&p));
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 4);
  }
  {
    // The plane turned edge-on: the centre's ray runs within it.
    SceneWithSprite f;
    f.Place(RotationY(M_PI / 2), S3DVector{0, 0, 0});
    MGLDoublePoint p{320, 240};
    EXPECT_FALSE(f.sprite->GlobalToLocal(&p));
    EXPECT_EQ(p.x, 320);
    EXPECT_EQ(p.y, 240);
  }
  {
    // Neither drawn nor converted in another display mode.
    SceneWithSprite f;
    f.sprite->SetDisplayMode(2);
    MGLDoublePoint p{3, 4};
    EXPECT_FALSE(f.sprite->LocalToGlobal(&p));
    EXPECT_FALSE(f.sprite->GlobalToLocal(&p));
  }
  {
    // Without a space: the sprite's own mapping one way, nothing back.
    S3DSceneItemSprite sprite;
    // The qualified call sets the sprite's own 2D position. With no space to project through,
    // LocalToGlobal just adds it: (1, 1) + (5, 6) = (6, 7). The reverse is refused, so the two
    // directions are not symmetric here.
    sprite.MGLSprite::SetPosition(5, 6);
    MGLDoublePoint p{1, 1};
    EXPECT_TRUE(sprite.LocalToGlobal(&p));
    EXPECT_EQ(p.x, 6);
    EXPECT_EQ(p.y, 7);
    EXPECT_FALSE(sprite.GlobalToLocal(&p));
    EXPECT_EQ(sprite.GetParent(), nullptr);
  }
  {
    // Without a camera the plane has no screen.
    S3DScene scene;
    S3DSceneItemSprite* sprite = new S3DSceneItemSprite;
    scene.GetRootSpace().AddItem(sprite);
    MGLDoublePoint p{1, 1};
    EXPECT_FALSE(sprite->GlobalToLocal(&p));
    // Deleted while the scene, declared earlier in this block, is still alive.
    delete sprite;
  }
}

// Being in a plain scene's space gives the sprite no parent sprite, so GetParent is null and a
// posted command finds no taker. Preparing and ending a render must still succeed, with EndRender
// closing what PrepareToRender opened.
TEST(SceneItemSprite, APlainScenePreparesAndDrawsItButHasNoParentForIt) {
  SceneWithSprite f;
  EXPECT_EQ(f.sprite->GetParent(), nullptr);
  MGLImage image;
  MakeImage(image, 8, 4);
  f.sprite->AttachImage(&image, nullptr);
  EXPECT_EQ(f.scene.PrepareToRender(&f.camera, 1), 0);
  EXPECT_EQ(f.scene.EndRender(), 0);
  // A command nobody takes is not delivered.
  EXPECT_FALSE(f.sprite->PostCommand(u"none", 0, 0, 0, false));
}

// Records what the item sprite's pass hands a render buffer.
class DrawRecorder : public S3DRenderContext {
 public:
  // One recorded draw call. xy holds x and y in turn, so vertex i is at 2i and 2i + 1; indices
  // stays empty for a strip. The data is copied, so that it can be checked after Render has
  // returned.
  struct Draw {
    std::string kind;
    S3DMaterial* material;
    uint32_t triangles, vertices;
    std::vector<float> xy;
    std::vector<uint32_t> indices;
  };
  std::vector<Draw> draws;
  std::vector<std::pair<int32_t, int32_t>> features;
  int32_t depth = 0, deepest = 0;
  // Counts the open transformations beside the base class's own stack. A depth of 0 after Render
  // means each push was matched by a pop, also on the paths that draw nothing.
  int32_t PushTransformation() override {
    deepest = std::max(deepest, ++depth);
    return S3DRenderContext::PushTransformation();
  }
  int32_t PopTransformation() override {
    --depth;
    return S3DRenderContext::PopTransformation();
  }
  // Features are noted in call order and not passed on to the base class. The same feature may
  // appear more than once, so the tests look at each entry.
  int32_t SetOptionalFeature(int32_t feature, int32_t param, const void*, uint32_t) override {
    features.push_back({feature, param});
    return 0;
  }
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t, uint32_t triangles, uint32_t vertices,
                                 const S4DFloatVector* v, const S4DFloatVector*, const S2DFloatVector*,
                                 const S3DColor*, const uint32_t* index) override {
    Draw d{"list", material, triangles, vertices, {}, {}};
    for (uint32_t i = 0; i < vertices; ++i) d.xy.insert(d.xy.end(), {v[i].x, v[i].y});
    // A list has three indices for each triangle, whatever the number of vertices.
    d.indices.assign(index, index + triangles * 3);
    draws.push_back(d);
    return 0;
  }
  int32_t AddTriangleStrip(S3DMaterial* material, uint32_t, uint32_t triangles, const S4DFloatVector* v,
                           const S4DFloatVector*, const S2DFloatVector*, const S3DColor*) override {
    // A strip of n triangles has n + 2 vertices, so a rectangle of two triangles records four
    // points, or eight floats.
    Draw d{"strip", material, triangles, triangles + 2, {}, {}};
    for (uint32_t i = 0; i < triangles + 2; ++i) d.xy.insert(d.xy.end(), {v[i].x, v[i].y});
    draws.push_back(d);
    return 0;
  }
  bool HasFeature(int32_t feature) const {
    for (const auto& f : features)
      if (f.first == feature) return true;
    return false;
  }
};

// Materials are compared by pointer: asking the same getter for the same image again must return
// the object the sprite drew with. The two images differ in size, so the recorded rectangle also
// tells which of them was drawn. View 1 falls back to the front image when no left one is
// attached.
TEST(SceneItemSprite, ThePlaneDrawsTheViewsImageWithTheMaterialOfItsPaintFlags) {
  MGLImage front, left;
  MakeImage(front, 8, 4);
  MakeImage(left, 6, 2);
  struct Case {
    const char* name;
    int32_t view;
    bool withLeft;
    uint32_t flags;  // paint flags beside the default ones
    MGLImage* drawn;
    S3DMaterial* (*material)(MGLImageObject*, MGLImageRect*);
  };
  const Case cases[] = {
      {"view 0", 0, true, paintWithZOrderNoWrite, &front, MGLImageNoShadeMaterialInterface::GetSmoothNoZWriteMaterial},
      {"view 1", 1, true, paintWithZOrderNoWrite, &left, MGLImageNoShadeMaterialInterface::GetSmoothNoZWriteMaterial},
      {"view 1 without its image", 1, false, paintWithZOrderNoWrite, &front,
       MGLImageNoShadeMaterialInterface::GetSmoothNoZWriteMaterial},
      {"both views", -1, true, paintWithZOrder, &front, MGLImageNoShadeMaterialInterface::GetSmoothMaterial},
      {"no depth", 0, false, 0, &front, MGLImageNoShadeMaterialInterface::GetSmoothNoZBufferMaterial},
  };
  for (const Case& c : cases) {
    SceneWithSprite f;
    f.sprite->AttachImage(&front, c.withLeft ? &left : nullptr);
    // The first argument is added and the second removed. The sprite starts with
    // paintWithZOrderNoWrite, so the depth flag a case does not name has to be cleared; for "no
    // depth" the first is 0 and both flags go.
    f.sprite->ModifyDrawFlags(c.flags, (paintWithZOrder | paintWithZOrderNoWrite) & ~c.flags);
    f.sprite->SetRenderOption(6);
    f.scene.SetView(c.view);
    DrawRecorder rc;
    f.sprite->Render(&f.scene, &rc, 0, 0);
    ASSERT_EQ(rc.draws.size(), 1u) << c.name;
    EXPECT_EQ(rc.draws[0].kind, "strip") << c.name;
    EXPECT_EQ(rc.draws[0].material, c.material(c.drawn, nullptr)) << c.name;
    // The image's rectangle, last pixel inclusive.
    MGLImageInfo info;
    ASSERT_EQ(c.drawn->GetImageInfo(&info), 0);
    const int32_t w = info.width, h = info.height;
    // Corners in strip order: top left, top right, bottom left, bottom right. The 8 x 4 image
    // gives 0,0, 7,0, 0,3, 7,3 and the 6 x 2 one 0,0, 5,0, 0,1, 5,1.
    const std::vector<float> want = {0, 0, float(w - 1), 0, 0, float(h - 1), float(w - 1), float(h - 1)};
    EXPECT_EQ(rc.draws[0].xy, want) << c.name;
    EXPECT_EQ(rc.depth, 0) << c.name;
    // The order priority reaches the buffer; an image draw sets no depth mask.
    EXPECT_TRUE(rc.HasFeature(featureOrderPriority)) << c.name;
    for (const auto& feature : rc.features) {
      if (feature.first == featureOrderPriority) {
        EXPECT_EQ(feature.second, 6) << c.name;
      }
    }
    EXPECT_FALSE(rc.HasFeature(featureDepthMask)) << c.name;
  }
}

// An outline of n points becomes n - 2 triangles that all start at point 0: five points give 3
// triangles and 9 indices. Two points enclose no area, so the image's rectangle is drawn as if
// there were no outline. The point (-2, 4) lies outside the 10 x 10 image and must come through
// unclipped.
TEST(SceneItemSprite, AnOutlineOfThreeOrMorePointsIsAFanAndFewerTheRectangle) {
  MGLImage image;
  MakeImage(image, 10, 10);
  struct Case {
    std::vector<S2DFloatVector> outline;
    const char* kind;
    std::vector<uint32_t> indices;
  };
  const Case cases[] = {
      {{}, "strip", {}},
      {{{1, 1}, {9, 9}}, "strip", {}},
      {{{0, 0}, {9, 0}, {5, 9}}, "list", {0, 1, 2}},
      {{{0, 0}, {9, 0}, {9, 9}, {0, 9}, {-2, 4}}, "list", {0, 1, 2, 0, 2, 3, 0, 3, 4}},
  };
  for (const Case& c : cases) {
    SceneWithSprite f;
    f.sprite->AttachImage(&image, nullptr);
    // Works on a copy of the parameters and changes just the outline, so the attached image stays
    // in place.
    MGLSprite::Parameter param = f.sprite->GetParameter();
    param.nVertexCount = int32_t(c.outline.size());
    // The field is a pointer to non-const, hence the cast. The points belong to the case table,
    // which outlives the sprite.
    param.pVertices = c.outline.empty() ? nullptr : const_cast<S2DFloatVector*>(c.outline.data());
    f.sprite->SetParameter(param);
    DrawRecorder rc;
    f.sprite->Render(&f.scene, &rc, 0, 0);
    ASSERT_EQ(rc.draws.size(), 1u);
    EXPECT_EQ(rc.draws[0].kind, c.kind) << c.outline.size() << " points";
    // The strip cases end here; what follows compares the fan with the outline point by point.
    if (c.indices.empty()) continue;
    EXPECT_EQ(rc.draws[0].indices, c.indices);
    EXPECT_EQ(rc.draws[0].vertices, c.outline.size());
    for (size_t i = 0; i < c.outline.size(); ++i) {
      EXPECT_EQ(rc.draws[0].xy[2 * i], c.outline[i].x);
      EXPECT_EQ(rc.draws[0].xy[2 * i + 1], c.outline[i].y);
    }
  }
}

// With no image attached there is no strip or list to record, so the depth mask feature is the
// visible sign of this path. Modes 1, 2 and 4 must arrive unchanged, and mode 0 must send no
// feature at all, not one with the value 0.
TEST(SceneItemSprite, WithoutAnImageTheDrawListGoesOutWithTheDepthMaskUnlessItsModeIs0) {
  for (int32_t mode : {0, 1, 2, 4}) {
    SceneWithSprite f;
    f.sprite->SetDepthMaskMode(mode);
    DrawRecorder rc;
    f.sprite->Render(&f.scene, &rc, 0, 0);
    EXPECT_TRUE(rc.draws.empty());
    EXPECT_EQ(rc.HasFeature(featureDepthMask), mode != 0) << mode;
    for (const auto& feature : rc.features) {
      if (feature.first == featureDepthMask) {
        EXPECT_EQ(feature.second, mode);
      }
    }
    EXPECT_EQ(rc.depth, 0);
  }
}

TEST(SceneItemSprite, HiddenOrUndrawnOrOtherModesDrawNothing) {
  MGLImage image;
  MakeImage(image, 4, 4);
  // Three separate ways to be skipped, each with an image attached that would otherwise be drawn:
  // 0 hides the sprite, 1 clears the item's render flag, 2 picks a display mode that draws
  // nothing.
  for (int32_t c = 0; c < 3; ++c) {
    SceneWithSprite f;
    f.sprite->AttachImage(&image, nullptr);
    if (c == 0) f.sprite->SetVisible(false);
    if (c == 1) f.sprite->SetItemFlags(f.sprite->GetItemFlags() & ~S3DScene::Item::itemRender);
    if (c == 2) f.sprite->SetDisplayMode(3);
    DrawRecorder rc;
    f.sprite->Render(&f.scene, &rc, 0, 0);
    EXPECT_TRUE(rc.draws.empty()) << c;
    EXPECT_EQ(rc.depth, 0) << c;
  }
}

// Converting and drawing must agree on what counts as placed. A scale of 0 is finite but cannot be
// inverted, so it is refused along with NaN and infinity; a screen distance of 0 brings the scale
// to 0 as well. The largest reference width still counts: 2 x 0.5 x 1000 / 2147483647 is about
// 4.7e-7, tiny but not 0.
TEST(SceneItemSprite, PlacementsWithoutAFiniteScaleNeitherConvertNorDraw) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double viewScale;
    int32_t width;
    float focal;
    bool placed;
  };
  const Case cases[] = {
      {"default", 0.5, 1280, 1000, true},
      {"huge reference width", 0.5, std::numeric_limits<int32_t>::max(), 1000, true},
      {"scale 0", 0.0, 1280, 1000, false},
      {"scale NaN", nan, 1280, 1000, false},
      {"scale infinite", inf, 1280, 1000, false},
      {"scale -infinite", -inf, 1280, 1000, false},
      {"reference width 0", 0.5, 0, 1000, false},
      {"screen distance 0", 0.5, 1280, 0, false},
      {"screen distance NaN", 0.5, 1280, float(nan), false},
  };
  MGLImage image;
  MakeImage(image, 4, 4);
  for (const Case& c : cases) {
    SceneWithSprite f;
    S3DScreenProjection projection{320, 240, c.focal, 1, 1, 10, 10000};
    f.scene.SetProjection(projection);
    f.sprite->AttachImage(&image, nullptr);
    f.sprite->SetDisplayMode(S3DSceneItemSprite::displayScreen);
    f.sprite->SetViewScale(c.viewScale);
    f.sprite->SetReferenceWidth(c.width);
    MGLDoublePoint p{3, 4};
    EXPECT_EQ(f.sprite->LocalToGlobal(&p), c.placed) << c.name;
    if (c.placed) {
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << c.name;
    } else {
      EXPECT_EQ(p.x, 3) << c.name;
      EXPECT_EQ(p.y, 4) << c.name;
    }
    // A new point, since the call above has overwritten p in the placed cases.
    p = MGLDoublePoint{330, 250};
    EXPECT_EQ(f.sprite->GlobalToLocal(&p), c.placed) << c.name;
    DrawRecorder rc;
    f.sprite->Render(&f.scene, &rc, 0, 0);
    EXPECT_EQ(rc.depth, 0) << c.name;
    for (const DrawRecorder::Draw& d : rc.draws)
      for (float v : d.xy) EXPECT_TRUE(std::isfinite(v)) << c.name;
    if (!c.placed) {
      EXPECT_TRUE(rc.draws.empty()) << c.name;
    }
  }
}

// The two directions are held to different rules. LocalToGlobal may succeed, as for the plane
// flattened to a line, whose points can still be projected, but then the result must be finite.
// GlobalToLocal must refuse every case and leave the point as it was.
TEST(SceneItemSprite, PlanesWithoutFiniteTransformsHaveNoScreenPoint) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    S3DMatrix matrix;
    S3DVector position;
  };
  const Case cases[] = {
      {"position NaN", S3DMatrix(), {nan, 0, 0}},
      {"depth NaN", S3DMatrix(), {0, 0, nan}},
      {"position infinite", S3DMatrix(), {inf, 0, 0}},
      {"matrix NaN", S3DMatrix(nan, 0, 0, 0, 1, 0, 0, 0, 1), {0, 0, 0}},
      {"matrix infinite", S3DMatrix(1, 0, 0, 0, inf, 0, 0, 0, 1), {0, 0, 0}},
      {"flat to a line", S3DMatrix(1, 0, 0, 0, 0, 0, 0, 0, 1), {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SceneWithSprite f;
    f.Place(c.matrix, c.position);
    MGLDoublePoint p{3, 4};
    const bool there = f.sprite->LocalToGlobal(&p);
    if (there) {
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << c.name << " " << p.x << "," << p.y;
    }
    p = MGLDoublePoint{330, 250};
    EXPECT_FALSE(f.sprite->GlobalToLocal(&p)) << c.name;
    EXPECT_EQ(p.x, 330) << c.name;
    EXPECT_EQ(p.y, 250) << c.name;
  }
  // A camera standing on the plane still gives the points of its rays.
  SceneWithSprite f;
  // The eye is in the plane z = 0 itself, so each screen ray meets the plane at its own start.
  // Either answer is accepted, but a reported point must be finite. The camera is moved after the
  // scene was given it.
  f.Place(S3DMatrix(), S3DVector{0, 0, 0});
  f.camera.SetCameraPosition(S3DVector{0, 0, 0});
  f.camera.SetCameraTarget(S3DVector{0, 0, 10});
  MGLDoublePoint p{330, 250};
  if (f.sprite->GlobalToLocal(&p)) {
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  }
}

// With no scene around them, item sprites behave as ordinary nodes of the sprite tree: outer holds
// plain and plain holds inner, so both kinds appear as parent and as child.
TEST(SceneItemSprite, OutsideAScenesSpaceItsParentIsTheSpriteTreesOne) {
  // Item sprites nested in item sprites and plain sprites, in no scene.
  MGLImage image;
  MakeImage(image, 4, 4);
  S3DSceneItemSprite* outer = new S3DSceneItemSprite;
  S3DSceneItemSprite* inner = new S3DSceneItemSprite;
  MGLSprite* plain = new MGLSprite;
  for (MGLSprite* s : {static_cast<MGLSprite*>(outer), static_cast<MGLSprite*>(inner), plain})
    s->AttachImage(&image, nullptr);
  outer->AddChild(plain);
  plain->AddChild(inner);
  inner->MGLSprite::SetPosition(2, 3);
  plain->SetPosition(10, 20);
  EXPECT_EQ(inner->GetParent(), plain);
  EXPECT_EQ(plain->GetParent(), static_cast<MGLSprite*>(outer));
  // The tree refuses the rings.
  inner->AddChild(outer);
  inner->AddChild(plain);
  EXPECT_EQ(outer->GetParent(), nullptr);
  EXPECT_EQ(plain->GetParent(), static_cast<MGLSprite*>(outer));
  EXPECT_EQ(inner->GetChildCount(), 0u);
  // Moving to another parent leaves the first one.
  MGLSprite* other = new MGLSprite;
  // Adding to a new parent also takes the child out of the old one. From here on inner no longer
  // hangs under plain, so plain's position (10, 20) drops out and (1, 1) maps to (1 + 2, 1 + 3) =
  // (3, 4).
  other->AddChild(inner);
  EXPECT_EQ(inner->GetParent(), other);
  EXPECT_EQ(plain->GetChildCount(), 0u);
  MGLDoublePoint p{1, 1};
  EXPECT_TRUE(inner->LocalToGlobal(&p));
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
  outer->UpdateFrame(16);
  other->UpdateFrame(16);
  // Both links are undone before the deletes, leaving four separate sprites that are each deleted
  // once.
  other->DetachChild(inner);
  EXPECT_EQ(inner->GetParent(), nullptr);
  outer->DetachChild(plain);
  delete other;
  delete plain;
  delete inner;
  delete outer;
}

// The inner block ends the life of the recorder, the image and the fixture with its sprite before
// the second count, so whatever is still in use then was left behind by preparing, drawing or
// destroying them.
TEST(SceneItemSprite, ItemSpritesInAPlainSceneLeaveNoBlocksBehind) {
  const uint32_t before = HeapBlocks();
  {
    SceneWithSprite f;
    MGLImage image;
    MakeImage(image, 8, 8);
    f.sprite->AttachImage(&image, nullptr);
    DrawRecorder rc;
    f.scene.PrepareToRender(&f.camera, 1);
    f.sprite->Render(&f.scene, &rc, 0, 0);
    f.scene.EndRender();
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
