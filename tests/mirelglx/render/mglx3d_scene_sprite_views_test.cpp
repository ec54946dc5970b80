// The scene sprite's view records and auxiliary render targets: targets by
// mask, the hand-over of further targets, records made from a scripted
// headset, buffers fitted to its eyes (and refused for sizes no device
// takes), the display switch and the reset when the current record goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/sprite/s3d_scene_item_sprite.h"
#include "scene_test_support.h"
#include "tests/mirelgl/vr_test_producer.h"
#include "tests/mirelglx/recording_paint_context.h"

namespace MirelGL {
namespace mglx3d_scene_sprite_views_test {

using Camera = S3DScene::Camera;
using ViewRecord = S3DSceneSprite::ViewRecord;
using InternalBuffer = S3DSceneSprite::InternalBuffer;

// A null pointer, a failing info call and a width of 0 all count as no image, so a test may pass
// any slot of a target array without looking first. GetImageInfo returns 0 on success, and info is
// read only then.
bool HasImage(MGLImageObject* image) {
  MGLImageInfo info;
  return image && image->GetImageInfo(&info) == 0 && info.width > 0;
}

// && binds tighter than ?:, so the whole chain is the condition, and a null or failing image
// yields a default MGLSize instead of reading an info that was not filled.
MGLSize SizeOf(MGLImageObject* image) {
  MGLImageInfo info;
  return image && image->GetImageInfo(&info) == 0 ? MGLSize(info.width, info.height) : MGLSize();
}

// A scene sprite that counts the buffers made for it.
struct CountingSceneSprite : S3DSceneSprite {
  int created = 0;
  // Counts first and then hands everything on to the base, so the sprite behaves as it would
  // without the counter. The tests read created to tell a buffer that was made from one that was
  // kept.
  void OnSecondaryBufferCreated(SecondaryBuffer* buffer, MGLSize color, MGLSize left, uint32_t format,
                                uint32_t depth, uint64_t flags, bool zbuffer, bool stereo) override {
    ++created;
    S3DSceneSprite::OnSecondaryBufferCreated(buffer, color, left, format, depth, flags, zbuffer, stereo);
  }
  // The cast may yield null, so the tests assert the result before use. The pointer belongs to the
  // buffer of the moment and has to be fetched again once another buffer was made.
  InternalBuffer* Internal() { return zsl_cast<InternalBuffer>(GetSecondaryData()); }
};

TEST(SceneSpriteTargets, TheMaskChoosesTheTargetsAndTheirHandOver) {
  struct Case {
    const char* name;
    uint32_t mask;
    uint64_t flags;
    bool depth;
    // count is the highest set bit plus one, not the number of set bits: 0x06 gives 3 although
    // target 0 has no image. multi counts the targets 1 to 5 and extra the targets 6 and 7, so
    // 0xFF gives 8, 5 and 2.
    uint32_t count, multi, extra;
  };
  const Case cases[] = {
      {"target 0 only", 0x01, 0, true, 1, 0, 0},
      {"default mask", 0x7F, 0, true, 7, 5, 1},
      {"default mask multisampled", 0x7F, 0x600, true, 7, 5, 1},
      {"all eight", 0xFF, 0x400, false, 8, 5, 2},
      {"no target 0", 0x06, 0, true, 3, 2, 0},
      {"none", 0x00, 0, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CountingSceneSprite sprite;
    sprite.SetTargetMask(c.mask);
    ASSERT_EQ(sprite.CreateBuffer(64, 32, formatARGB, 32, c.flags, c.depth, false, 1), 0) << c.name;
    InternalBuffer* internal = sprite.Internal();
    ASSERT_NE(internal, nullptr) << c.name;
    EXPECT_EQ(internal->count, c.count) << c.name;
    // The table holds flags of 0 or of a multisampling value, so non-zero can stand for
    // multisampled here. A row with other flags would break this shortcut.
    const bool multisampled = c.flags != 0;
    // The loop walks every slot and not just count of them, so an image made for a clear bit is
    // noticed as well. With 0x06 the slots 1 and 2 must have images and slot 0 and those from 3 up
    // must not.
    for (int32_t i = 0; i < InternalBuffer::kTargets; ++i) {
      const bool on = (c.mask >> i) & 1;
      EXPECT_EQ(HasImage(&internal->colour[i]), on) << c.name << " colour " << i;
      EXPECT_EQ(HasImage(&internal->resolve[i]), on && multisampled) << c.name << " resolve " << i;
      if (on) {
        EXPECT_EQ(SizeOf(&internal->colour[i]).w, 64);
        EXPECT_EQ(SizeOf(&internal->colour[i]).h, 32);
      }
    }
    // Depth only with target 0.
    const bool first = c.mask & 1;
    EXPECT_EQ(HasImage(&internal->depth), first && c.depth) << c.name;
    EXPECT_EQ(HasImage(&internal->resolveDepth), first && c.depth && multisampled) << c.name;
    EXPECT_EQ(sprite.GetMultiTargetList().GetLength(), c.multi) << c.name;
    // The list starts at target 1, hence i + 1. This holds because no mask in the table has a gap
    // between its bits 1 and 5. The entries are the colour images even when multisampled, unlike
    // the extra targets below.
    for (uint32_t i = 0; i < c.multi; ++i) EXPECT_EQ(sprite.GetMultiTargetList()[i], &internal->colour[i + 1]);
    ASSERT_EQ(sprite.GetExtraTargets().GetLength(), c.extra) << c.name;
    for (uint32_t i = 0; i < c.extra; ++i)
      EXPECT_EQ(sprite.GetExtraTargets()[i], multisampled ? &internal->resolve[6 + i] : &internal->colour[6 + i]);
    // Auxiliary target 0 is the layer-buffer record, untouched without bit 0.
    EXPECT_EQ(sprite.GetLayerBuffer(1), first ? &internal->colour[0] : nullptr) << c.name;
    // Entry 1 is the image drawn into and entry 0 the one to read from: the resolve image when
    // multisampled, otherwise the same colour image as entry 1.
    EXPECT_EQ(sprite.GetLayerBuffer(0), first ? (multisampled ? &internal->resolve[0] : &internal->colour[0]) : nullptr)
        << c.name;
    // The scene draws into the buffer; the buffer is no longer filled first.
    MGLSprite::Buffer* buffer = sprite.GetBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_FALSE(buffer->IsFillBack());
    EXPECT_EQ(sprite.GetTargetImage(), multisampled ? buffer->GetResolveImage() : buffer->GetImage()) << c.name;
    // Releasing the buffer clears what the scene was given.
    sprite.ReleaseBuffer();
    EXPECT_EQ(sprite.GetTargetImage(), nullptr);
    EXPECT_EQ(sprite.GetMultiTargetList().GetLength(), 0u);
    EXPECT_EQ(sprite.GetLayerBuffer(1), nullptr);
    EXPECT_EQ(sprite.GetExtraTargets().GetLength(), 0u);
  }
}

MGLVRViewProducer::EyeProjection Eye(float cx, float cy, float d, float aspect) {
  MGLVRViewProducer::EyeProjection p;
  p.centreX = cx, p.centreY = cy, p.screenDistance = d, p.pixelAspect = aspect;
  return p;
}

// The shift sits in the last column of row 0 and comes back as the view's position.x. The 0.5 on
// the diagonal makes the matrix differ from an identity, so a test can see that it was carried
// over.
MGLVRViewProducer::EyeTransform Shifted(float x) {
  MGLVRViewProducer::EyeTransform t;
  t.m[0][3] = x;
  t.m[1][1] = 0.5f;
  return t;
}

// Index 0 is the left eye and 1 the right. The two projections differ in every field, so a value
// taken from the wrong eye shows up. Calling this again replaces what the headset reports, which
// the tests use to change sizes between selections.
void SetEyes(TestVRProducer& vr, MGLSize left, MGLSize right) {
  vr.SetEyeView(0, Shifted(-3), left, Eye(320, 240, 600, 1));
  vr.SetEyeView(1, Shifted(3), right, Eye(330, 236, 610, 1.25f));
}

TEST(SceneSpriteViews, AHeadsetRecordTakesTheLeftEyesProjectionAndTheLargerSides) {
  S3DSceneSprite sprite;
  TestVRProducer vr;
  SetEyes(vr, {640, 480}, {800, 400});
  Camera camera;
  ViewRecord record;
  MGLSize size;
  sprite.MakeVRViewRecord(record, size, &vr, 5.0f, 500.0f, &camera, nullptr);
  // The size is the maximum of each side on its own: max(640, 800) by max(480, 400) gives 800 x
  // 480, which is the size of neither eye.
  EXPECT_EQ(size.w, 800);
  EXPECT_EQ(size.h, 480);
  EXPECT_EQ(record.flags, 3u);
  // All of these are the left eye's values; the right eye would have given 330, 610 and 1.25. The
  // near and far planes come from the arguments 5 and 500, as a headset projection has none.
  EXPECT_EQ(record.projection.x, 320);
  EXPECT_EQ(record.projection.focal, 600);
  EXPECT_EQ(record.projection.scale, 1);
  EXPECT_EQ(record.projection.zNear, 5);
  EXPECT_EQ(record.projection.zFar, 500);
  EXPECT_EQ(record.camera, &camera);
  EXPECT_EQ(record.views[0].position.x, -3);
  EXPECT_EQ(record.views[1].position.x, 3);
  EXPECT_EQ(record.views[0].matrix.m[1][1], 0.5);
  // The record's projection is the left eye's own, so that eye needs no correction.
  for (float offset : record.views[0].offsets) EXPECT_EQ(offset, 0.0f);
  // The right eye is stored as its difference from the left: 330 - 320 = 10, 236 - 240 = -4, 610 -
  // 600 = 10 and 1.25 - 1 = 0.25. Floats hold these values exactly, so the checks need no
  // tolerance.
  EXPECT_EQ(record.views[1].offsets[0], 10);
  EXPECT_EQ(record.views[1].offsets[1], -4);
  EXPECT_EQ(record.views[1].offsets[2], 10);
  EXPECT_EQ(record.views[1].offsets[3], 0.25f);
}

TEST(SceneSpriteViews, SelectingAHeadsetFitsItsBufferOnceAndRefusesSizesNoDeviceTakes) {
  // The count is taken before the inner block and compared after it, because the sprite, its
  // buffers and its records have to be destroyed before the numbers can match.
  const uint32_t before = scene_test::HeapBlocks();
  {
    CountingSceneSprite sprite;
    TestVRProducer vr;
    SetEyes(vr, {64, 48}, {80, 40});
    ViewRecord record;
    // Nothing but the flags is set here. The projection and the eye transforms checked further
    // down are filled in from the headset when it is selected.
    record.flags = 3;
    sprite.SetViewRecord(&vr, record);
    ASSERT_EQ(sprite.SelectSecondaryView(&vr), 0);
    EXPECT_EQ(sprite.created, 1);
    MGLSprite::Buffer* buffer = sprite.GetBuffer();
    ASSERT_NE(buffer, nullptr);
    // The buffer's plain image has the width of eye 0, 64, and GetLeftImage that of eye 1, 80. The
    // shared targets below take the larger sides, 80 x 48.
    EXPECT_EQ(SizeOf(buffer->GetImage()).w, 64);
    EXPECT_EQ(SizeOf(buffer->GetLeftImage()).w, 80);
    InternalBuffer* internal = sprite.Internal();
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(SizeOf(&internal->colour[0]).w, 80);
    EXPECT_EQ(SizeOf(&internal->colour[0]).h, 48);
    // The record got its targets and the scene the record's projection.
    ViewRecord* kept = sprite.FindViewRecord(&vr);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->target0[0], &internal->colour[0]);
    // The default mask 0x7F makes seven targets. Target 0 is kept apart in target0, which leaves
    // the targets 1 to 6 in this list.
    EXPECT_EQ(kept->renderTargets.GetLength(), 6u);
    S3DScreenProjection current;
    sprite.GetCurrentProjection(current);
    EXPECT_EQ(current.focal, 600);
    EXPECT_TRUE(sprite.UsesViewTransforms());
    EXPECT_EQ(sprite.GetViewTransforms()[1].position.x, 3);
    EXPECT_EQ(sprite.GetScreenProjectionFor(current, &vr), 0);
    EXPECT_EQ(current.focal, 600);
    MGLImageObject* target = sprite.GetTargetImage();
    EXPECT_EQ(target, buffer->GetImage());
    EXPECT_EQ(sprite.GetLeftTargetImage(), buffer->GetLeftImage());
    // Parallax with a current record gives the record its eyes from it.
    sprite.SetParallax(10, 0.5, 2);
    EXPECT_FALSE(sprite.UsesViewTransforms());
    S3DScene::ViewTransform left, right;
    // The eye distance is the record's focal length times the second parallax argument, 600 * 0.5
    // = 300. The right eye gets the same distance with the other two values negated.
    left.SetParallaxEye(10, 600 * 0.5, 2);
    right.SetParallaxEye(-10, 600 * 0.5, -2);
    scene_test::ExpectNear(kept->views[0].position, left.position);
    scene_test::ExpectNear(kept->views[1].matrix, right.matrix);
    EXPECT_EQ(kept->views[1].offsets[0], right.offsets[0]);
    sprite.SelectSecondaryView(nullptr);
    // The eyes' sizes already fit: no new buffer.
    sprite.SelectSecondaryView(&vr);
    EXPECT_EQ(sprite.created, 1);
    EXPECT_EQ(sprite.GetBuffer(), buffer);
    sprite.SelectSecondaryView(nullptr);
    // Sizes no device takes: no buffer, no image, the targets stay.
    const MGLSize bad[] = {{0, 48}, {64, 0}, {-5, 48}, {100000, 48}, {64, 16385}};
    for (const MGLSize& size : bad) {
      SetEyes(vr, size, {80, 40});
      sprite.SelectSecondaryView(&vr);
      EXPECT_EQ(sprite.created, 1) << size.w << " x " << size.h;
      EXPECT_EQ(sprite.GetBuffer(), buffer);
      EXPECT_EQ(sprite.GetTargetImage(), target);
      EXPECT_EQ(SizeOf(&internal->colour[0]).w, 80);
      sprite.SelectSecondaryView(nullptr);
    }
    // Other sides make a new buffer.
    SetEyes(vr, {32, 32}, {32, 16});
    sprite.SelectSecondaryView(&vr);
    // The pointers internal and target belong to the buffer replaced here and are not read from
    // this point on.
    EXPECT_EQ(sprite.created, 2);
    EXPECT_EQ(SizeOf(sprite.GetBuffer()->GetImage()).w, 32);
    // Removing the current record clears the further targets at once.
    EXPECT_GT(sprite.GetMultiTargetList().GetLength(), 0u);
    sprite.RemoveViewRecord(&vr);
    EXPECT_EQ(sprite.GetViewRecordCount(), 0u);
    EXPECT_EQ(sprite.GetCurrentViewRecord(), nullptr);
    EXPECT_EQ(sprite.GetMultiTargetList().GetLength(), 0u);
    EXPECT_EQ(sprite.GetLayerBuffer(1), nullptr);
    // The producer is still the selected one although its record is gone, so leaving it must work
    // without a record.
    sprite.SelectSecondaryView(nullptr);
  }
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

// A producer that is no headset: it reports no eyes, so the values of its record are used as they
// were set. The tests also need it merely as a distinct address, since records are kept per
// producer.
struct PlainProducer : MGLSecondaryViewProducer {
  S3DRenderContext* GetRenderContext(MGLAbstractWindow*) override { return nullptr; }
  void ReleaseRenderContext(MGLAbstractWindow*, S3DRenderContext*) override {}
  void ReservedOperation() override {}
  bool IsStereoView() override { return false; }
  bool ReplacesMainView() override { return false; }
  bool IsActive() override { return true; }
};

TEST(SceneSpriteViews, AnAppliedRecordsEyeTransformsTurnAndMoveTheViewsItRenders) {
  S3DSceneSprite sprite;
  Camera camera;
  // The camera stands off the z axis, so its view is more than a turn about z. It therefore does
  // not commute with the eyes' z rotations, and a product taken in the wrong order would fail
  // below.
  camera.SetCameraPosition(S3DVector{1, 2, -50});
  camera.SetCameraTarget(S3DVector{0, 0, 0});
  camera.SetCameraTop(S3DVector{0, -1, 0});
  PlainProducer producer;
  ViewRecord record;
  record.camera = &camera;
  record.projection = S3DScreenProjection{100, 60, 300, 1, 1, 1, 1000};
  record.views[0].matrix = scene_test::RotationZ(0.25);
  record.views[0].position = S3DVector{-2, 0, 0};
  record.views[1].matrix = scene_test::RotationZ(-0.5);
  record.views[1].position = S3DVector{3, 1, 0};
  sprite.SetViewRecord(&producer, record);
  ASSERT_EQ(sprite.SelectSecondaryView(&producer), 0);
  EXPECT_EQ(sprite.GetCurrentCamera(), &camera);
  EXPECT_TRUE(sprite.UsesViewTransforms());
  S3DRenderContext context;
  // The camera's own view, as the scene turns it for an eye.
  S3DMatrix plain;
  S3DVector at;
  // Target, eye and top are read from the sprite after the selection, so they are those of the
  // record's camera. The call also fills at with the translation that belongs to the matrix.
  plain.SetCameraAngle(at, *sprite.GetCameraTarget(), *sprite.GetEyePosition(), *sprite.GetCameraTop());
  for (int32_t view = 0; view < 2; ++view) {
    ASSERT_EQ(sprite.Render(&context, view), 0);
    // The eye's rotation is applied after the camera's. It turns the camera's translation too, and
    // only then is the eye's own position added, unrotated.
    scene_test::ExpectNear(*sprite.GetViewMatrix(), record.views[view].matrix * plain);
    scene_test::ExpectNear(*sprite.GetCameraPosition(), record.views[view].matrix * at + record.views[view].position);
  }
  S3DScreenProjection current;
  sprite.GetCurrentProjection(current);
  EXPECT_EQ(current.focal, 300);
  // Parallax takes the eyes back.
  sprite.SetParallax(0, 1, 0);
  EXPECT_FALSE(sprite.UsesViewTransforms());
  ASSERT_EQ(sprite.Render(&context, 0), 0);
  scene_test::ExpectNear(*sprite.GetViewMatrix(), plain, 1e-9);
  sprite.SelectSecondaryView(nullptr);
  // The context was declared after the sprite and is destroyed before it, so rendering is ended
  // while both still exist.
  sprite.EndRender();
}

TEST(SceneSpriteViews, ARemovedCameraLeavesTheSceneAndEveryRecord) {
  S3DSceneSprite sprite;
  TestVRProducer a, b;
  Camera camera, other;
  ViewRecord record;
  record.camera = &camera;
  sprite.SetViewRecord(&a, record);
  sprite.SetViewRecord(&b, record);
  record.camera = &other;
  // The record is copied when set, so the local one can be changed and used again for the next
  // producer.
  sprite.SetViewRecord(nullptr, record);
  sprite.SetMainCamera(&camera);
  // The null producer's record follows the scene's camera.
  EXPECT_EQ(sprite.FindViewRecord(nullptr)->camera, &camera);
  sprite.SetCameraFor(&other, &b);
  EXPECT_EQ(sprite.FindViewRecord(&b)->camera, &other);
  // Gives b its first camera back, so that the scene and all three records hold the same camera
  // when it is detached.
  sprite.SetCameraFor(&camera, &b);
  sprite.DetachCamera(&camera);
  EXPECT_EQ(sprite.GetMainCamera(), nullptr);
  EXPECT_EQ(sprite.FindViewRecord(&a)->camera, nullptr);
  EXPECT_EQ(sprite.FindViewRecord(&b)->camera, nullptr);
  EXPECT_EQ(sprite.FindViewRecord(nullptr)->camera, nullptr);
  // Replacing a record keeps one entry per producer.
  sprite.SetViewRecord(&a, record);
  EXPECT_EQ(sprite.GetViewRecordCount(), 3u);
  EXPECT_EQ(sprite.FindViewRecord(&a)->camera, &other);
  sprite.ClearViewRecords();
  EXPECT_EQ(sprite.FindViewRecord(&a), nullptr);
}

TEST(SceneSpriteViews, TheDisplayedTargetReplacesTheSceneImageOnlyWhereItExists) {
  CountingSceneSprite sprite;
  ASSERT_EQ(sprite.CreateBuffer(16, 16, formatARGB, 32, 0, true, false, 1), 0);
  InternalBuffer* internal = sprite.Internal();
  ASSERT_NE(internal, nullptr);
  MGLImage scene;
  ASSERT_EQ(scene.CreateImage(4, 4, formatARGB, 32, 0), 0);
  struct Case {
    uint32_t mask;
    int32_t shown;
    // Compared by address, so the very image has to be drawn and not one that merely looks the
    // same.
    MGLImageObject* want;
  };
  MGLSprite::Buffer* buffer = sprite.GetBuffer();
  const Case cases[] = {
      {0x7F, 0, &scene},
      {0x7F, 3, &internal->colour[3]},
      {0x77, 3, &scene},  // bit 3 clear: the normal image
      {0x7F, 6, &scene},  // only 1 to 5 are shown
      {0x7F, -1, buffer->GetDepthImage()},
      {0x7F, -2, &scene},
  };
  for (const Case& c : cases) {
    // The mask changes after the buffer was made with the default one, so the image of target 3
    // still exists in the 0x77 row. There the clear bit alone brings the scene image back.
    sprite.SetTargetMask(c.mask);
    sprite.SetDisplayedTarget(c.shown);
    test::RecordingPaintContext context;
    sprite.DrawSpriteImage(&context, MGLPaintParam(), &scene);
    // Exactly one image means that the chosen target is drawn in place of the scene and not on top
    // of it.
    ASSERT_EQ(context.DrawnImages().size(), 1u);
    EXPECT_EQ(context.DrawnImages()[0], c.want) << c.shown << " / " << c.mask;
  }
}

TEST(SceneSpriteViews, EyesOfOneLongSideEachMakeNoTargetsLargerThanABufferMayBe) {
  // Each eye is a line the device takes; the targets would be their
  // element-wise maximum, 16384 x 16384, above the largest sprite buffer.
  struct Case {
    MGLSize left, right;
    bool targets;
  };
  // The third row's maximum is 16384 x 8193, one row above 16384 x 8192. The last row has the same
  // shape but needs only 1024 x 1024, which shows that the size and not the form is refused.
  const Case cases[] = {
      {{16384, 1}, {1, 16384}, false},
      {{16384, 8}, {8, 16384}, false},
      {{16384, 4}, {4, 8193}, false},  // one row of pixels over the largest buffer
      {{1024, 4}, {4, 1024}, true},
  };
  for (const Case& c : cases) {
    CountingSceneSprite sprite;
    sprite.SetTargetMask(0x03);
    TestVRProducer vr;
    SetEyes(vr, c.left, c.right);
    ViewRecord record;
    record.flags = 3;
    sprite.SetViewRecord(&vr, record);
    sprite.SelectSecondaryView(&vr);
    // The buffer itself is made in every row, as each eye's image is small. Only the shared
    // targets may be missing, and count below still follows the mask 0x03.
    ASSERT_EQ(sprite.created, 1) << c.right.h;
    InternalBuffer* internal = sprite.Internal();
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->count, 2u);
    EXPECT_EQ(HasImage(&internal->colour[0]), c.targets) << c.right.h;
    EXPECT_EQ(HasImage(&internal->colour[1]), c.targets) << c.right.h;
    EXPECT_EQ(HasImage(&internal->depth), c.targets) << c.right.h;
    sprite.SelectSecondaryView(nullptr);
  }
}

TEST(SceneSpriteViews, RecordsForgetTheTargetsOfABufferThatWent) {
  const uint32_t before = scene_test::HeapBlocks();
  {
    CountingSceneSprite sprite;
    TestVRProducer vr;
    PlainProducer other;
    SetEyes(vr, {64, 48}, {80, 40});
    sprite.SetTargetMask(0xFF);
    ViewRecord record;
    record.flags = 3;
    sprite.SetViewRecord(&vr, record);
    // Another producer's record with images of its owner's: they stay.
    MGLImage mine;
    ASSERT_EQ(mine.CreateImage(8, 8, formatARGB, 32, 0), 0);
    ViewRecord own;
    // The record holds plain pointers to an image on this function's stack, so the sprite may
    // neither clear nor free it.
    own.target0[0] = &mine;
    own.renderTargets.Add(&mine);
    sprite.SetViewRecord(&other, own);
    ASSERT_EQ(sprite.SelectSecondaryView(&vr), 0);
    ViewRecord* kept = sprite.FindViewRecord(&vr);
    ASSERT_NE(kept, nullptr);
    // Mask 0xFF makes eight targets; without target 0 seven remain.
    ASSERT_EQ(kept->renderTargets.GetLength(), 7u);
    EXPECT_EQ(sprite.GetExtraTargets().GetLength(), 1u);
    // The headset's buffer goes while it is the producer shown.
    sprite.ReleaseBuffer();
    // The record itself stays, so kept is still valid; only its image pointers have been cleared.
    for (MGLImageObject* image : kept->target0) EXPECT_EQ(image, nullptr);
    EXPECT_EQ(kept->renderTargets.GetLength(), 0u);
    EXPECT_EQ(kept->resolveTargets.GetLength(), 0u);
    sprite.SelectSecondaryView(nullptr);
    // A headset reporting no eye size now gets no buffer, and the record
    // hands none of the released images to the scene.
    SetEyes(vr, {0, 48}, {80, 40});
    sprite.SelectSecondaryView(&vr);
    EXPECT_EQ(sprite.created, 1);
    EXPECT_EQ(sprite.GetExtraTargets().GetLength(), 0u);
    EXPECT_EQ(sprite.GetMultiTargetList().GetLength(), 0u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(sprite.GetLayerBuffer(i), nullptr) << i;
    sprite.SelectSecondaryView(nullptr);
    ViewRecord* others = sprite.FindViewRecord(&other);
    ASSERT_NE(others, nullptr);
    EXPECT_EQ(others->target0[0], &mine);
    ASSERT_EQ(others->renderTargets.GetLength(), 1u);
    EXPECT_EQ(others->renderTargets[0], &mine);
    // A headset that reports sizes again gets a buffer and fresh targets.
    SetEyes(vr, {32, 32}, {32, 16});
    sprite.SelectSecondaryView(&vr);
    EXPECT_EQ(sprite.created, 2);
    EXPECT_EQ(kept->renderTargets.GetLength(), 7u);
    // The secondary data is fetched anew, since the first buffer's went with the release.
    EXPECT_EQ(kept->target0[0], &sprite.Internal()->colour[0]);
    sprite.SelectSecondaryView(nullptr);
  }
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

TEST(SceneSpriteViews, RecordsChangingOnAnotherThreadLeaveProjectionQueriesSound) {
  S3DSceneSprite sprite;
  PlainProducer producers[24];
  ViewRecord record;
  // With this flag the record carries a projection, so a query for its producer can be answered
  // from it.
  record.flags = ViewRecord::recordProjection;
  record.projection.focal = 700;
  std::atomic<bool> done{false};
  std::thread editor([&] {
    for (int round = 0; round < 200; ++round) {
      for (PlainProducer& p : producers) sprite.SetViewRecord(&p, record);
      for (PlainProducer& p : producers) sprite.RemoveViewRecord(&p);
      // This happens in the rounds 0, 50, 100 and 150, when the line above has already removed
      // every record. Each round therefore ends with none, which the final count of 0 relies on.
      if (round % 50 == 0) sprite.ClearViewRecords();
    }
    done = true;
  });
  int answers = 0;
  while (!done.load()) {
    for (PlainProducer& p : producers) {
      S3DScreenProjection projection;
      const int32_t result = sprite.GetScreenProjectionFor(projection, &p);
      // 0 means that the producer had a record and 3 that it had none. Keep EXPECT in this loop: a
      // failing ASSERT would return with the thread still joinable, and its destructor would then
      // end the program.
      EXPECT_TRUE(result == 0 || result == 3);
      // The focal length is either the record's 700 or the untouched default, so a half-written or
      // freed record would show.
      EXPECT_EQ(projection.focal, result == 0 ? 700.0f : S3DScreenProjection().focal);
      ++answers;
    }
  }
  editor.join();
  EXPECT_GT(answers, 0);
  EXPECT_EQ(sprite.GetViewRecordCount(), 0u);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx3d_scene_sprite_views_test {

TEST(SceneSpriteViews, AHeadsetThatLiesRendersNothingWrongOnTheSoftwareRenderer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float value;        // written into the eye transforms
    float distance;     // the eyes' screen distance
    MGLSize left, right;
  };
  const Case cases[] = {
      {"plain", 0.0f, 600, {16, 16}, {16, 16}},
      {"NaN transforms", nan, 600, {16, 16}, {16, 16}},
      {"infinite transforms", inf, 600, {16, 16}, {16, 16}},
      {"screen distance 0", 0.0f, 0, {16, 16}, {16, 16}},
      {"screen distance NaN", 0.0f, nan, {16, 16}, {16, 16}},
      {"negative eye", 0.0f, 600, {-16, 16}, {16, 16}},
      {"eye of 1 pixel", 0.0f, 600, {1, 1}, {1, 1}},
  };
  const uint32_t before = scene_test::HeapBlocksWithoutStockThreads();
  for (const Case& c : cases) {
    MGLImage red;
    ASSERT_EQ(red.CreateImage(4, 4, formatARGB, 32, 0), 0);
    S3DSceneSprite sprite;
    ASSERT_EQ(sprite.CreateBuffer(16, 16, formatARGB, 32, 0, true, false, 1), 0);
    Camera camera;
    camera.SetCameraPosition(S3DVector{0, 0, 0});
    camera.SetCameraTarget(S3DVector{0, 0, 1});
    camera.SetCameraTop(S3DVector{0, -1, 0});
    sprite.SetMainCamera(&camera);
    S3DSceneItemSprite* item = new S3DSceneItemSprite;
    item->AttachImage(&red, nullptr);
    item->SetLocalPosition(S3DVector{-2, -2, 600});
    sprite.GetRootSpace().AddItem(item);
    TestVRProducer vr;
    for (int32_t eye = 0; eye < 2; ++eye) {
      MGLVRViewProducer::EyeTransform t;
      t.m[0][3] = c.value;
      // The value 0 keeps a 1 on the diagonal, as a 0 there would flatten the view. NaN compares
      // unequal to 0, so it does reach the transform.
      t.m[1][1] = c.value == 0.0f ? 1.0f : c.value;
      vr.SetEyeView(eye, t, eye ? c.right : c.left, Eye(8, 8, c.distance, 1));
    }
    ViewRecord record;
    record.flags = 3;
    record.camera = &camera;
    sprite.SetViewRecord(&vr, record);
    // The second frame starts from whatever the first left behind in the record and the buffers.
    // No pixel is compared; what counts is that both frames finish, the item stays registered once
    // and the heap count comes back.
    for (int frame = 0; frame < 2; ++frame) {
      sprite.SelectSecondaryView(&vr);
      sprite.OnBeginPaint();
      sprite.UpdateFrame(16);
      sprite.FlushImage(0);
      sprite.FlushImage(1);
      sprite.OnAfterPaint(-1);
      sprite.SelectSecondaryView(nullptr);
    }
    EXPECT_EQ(sprite.GetRegistryLength(), 1u) << c.name;
    // The test owns the item and deletes it while the sprite is still alive. No ASSERT stands
    // between its creation and this line, so it cannot leak on an early return.
    delete item;
  }
  EXPECT_EQ(scene_test::HeapBlocksWithoutStockThreads(), before);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx3d_scene_sprite_views_test {

TEST(SceneSpriteViews, AMultisampledTargetIsResolvedForDisplayEveryTime) {
  const uint32_t before = scene_test::HeapBlocks();
  {
    CountingSceneSprite sprite;
    ASSERT_EQ(sprite.CreateBuffer(16, 16, formatARGB, 32, 0x600, true, false, 1), 0);
    InternalBuffer* internal = sprite.Internal();
    ASSERT_NE(internal, nullptr);
    ASSERT_TRUE(internal->multisampled);
    MGLImage scene;
    ASSERT_EQ(scene.CreateImage(4, 4, formatARGB, 32, 0), 0);
    // Target 3 is shown twice in a row, so a display without any change is covered too, and the
    // final 0 has to lead back to the scene image.
    for (int32_t shown : {3, 3, 1, 5, 0}) {
      sprite.SetDisplayedTarget(shown);
      test::RecordingPaintContext context;
      sprite.DrawSpriteImage(&context, MGLPaintParam(), &scene);
      ASSERT_EQ(context.DrawnImages().size(), 1u);
      EXPECT_EQ(context.DrawnImages()[0], shown ? static_cast<MGLImageObject*>(&internal->resolve[shown]) : &scene)
          << shown;
    }
    // A buffer made again at another size: the targets follow.
    ASSERT_EQ(sprite.CreateBuffer(8, 8, formatARGB, 32, 0x600, true, false, 1), 0);
    // internal is out of date after the second CreateBuffer, so the new target is judged by the
    // width of what was drawn: 8 and not 16.
    sprite.SetDisplayedTarget(2);
    test::RecordingPaintContext context;
    sprite.DrawSpriteImage(&context, MGLPaintParam(), &scene);
    ASSERT_EQ(context.DrawnImages().size(), 1u);
    EXPECT_EQ(SizeOf(context.DrawnImages()[0]).w, 8);
  }
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx3d_scene_sprite_views_test {

TEST(SceneSpriteViews, EyesChangingEveryFrameKeepOneBufferAndNoBlocksMore) {
  // The third and the fifth pair are refused for their sides of 0 and -1. The first has to be a
  // valid one, because the loop demands a buffer from frame 0 on.
  const MGLSize sizes[][2] = {{{16, 16}, {16, 16}}, {{24, 8}, {8, 24}}, {{0, 16}, {16, 16}},
                              {{1, 1}, {1, 1}},     {{16, 16}, {-1, 4}}, {{32, 2}, {2, 32}}};
  const uint32_t before = scene_test::HeapBlocks();
  {
    CountingSceneSprite sprite;
    TestVRProducer vr;
    ViewRecord record;
    record.flags = 3;
    sprite.SetViewRecord(&vr, record);
    uint32_t settled = 0;
    for (int frame = 0; frame < 24; ++frame) {
      const MGLSize* eyes = sizes[size_t(frame) % (sizeof sizes / sizeof sizes[0])];
      SetEyes(vr, eyes[0], eyes[1]);
      sprite.SelectSecondaryView(&vr);
      MGLSprite::Buffer* buffer = sprite.GetBuffer();
      ASSERT_NE(buffer, nullptr) << frame;
      InternalBuffer* internal = sprite.Internal();
      ASSERT_NE(internal, nullptr) << frame;
      // The targets are those of the buffer shown, at its eyes' larger sides.
      const MGLSize right = SizeOf(buffer->GetLeftImage()), left = SizeOf(buffer->GetImage());
      // The expected width comes from the buffer shown and not from the eyes just set: a refused
      // pair leaves the previous buffer in place, so frame 2 still has the 24 of frame 1.
      EXPECT_EQ(SizeOf(&internal->colour[0]).w, std::max(left.w, right.w)) << frame;
      EXPECT_EQ(sprite.GetTargetImage(), buffer->GetImage()) << frame;
      sprite.SelectSecondaryView(nullptr);
      // Frame 5 ends the first full round. Frames 11, 17 and 23 end on the same pair of sizes, so
      // their block counts can be compared with it directly.
      if (frame == 5) settled = scene_test::HeapBlocks();
      if (frame > 5 && frame % 6 == 5) {
        EXPECT_EQ(scene_test::HeapBlocks(), settled) << frame;
      }
    }
    // Four rounds of six frames with four accepted pairs each give 16. Neighbouring accepted pairs
    // differ, so none of them can reuse the buffer before it.
    EXPECT_EQ(sprite.created, 16);  // two of every six sizes are refused
  }
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx3d_scene_sprite_views_test {

TEST(SceneSpriteViews, ARecordsCameraThatDiedIsNoLongerUsed) {
  const uint32_t before = scene_test::HeapBlocks();
  {
    S3DSceneSprite sprite;
    ASSERT_EQ(sprite.CreateBuffer(16, 16, formatARGB, 32, 0, true, false, 1), 0);
    PlainProducer plain;
    TestVRProducer vr;
    SetEyes(vr, {16, 16}, {16, 16});
    Camera* cameras[2] = {new Camera, new Camera};
    ViewRecord record;
    record.camera = cameras[0];
    sprite.SetViewRecord(&plain, record);
    record.flags = 3;
    record.camera = cameras[1];
    sprite.SetViewRecord(&vr, record);
    sprite.SelectSecondaryView(&plain);
    EXPECT_EQ(sprite.GetCurrentCamera(), static_cast<S3DScene::Item*>(cameras[0]));
    sprite.SelectSecondaryView(nullptr);
    // The cameras die while both records still name them, and nobody detaches them first. The
    // headset's record has not been selected yet, so its camera must be forgotten without ever
    // having been in use.
    delete cameras[0];
    delete cameras[1];
    for (MGLSecondaryViewProducer* producer : {static_cast<MGLSecondaryViewProducer*>(&plain),
                                               static_cast<MGLSecondaryViewProducer*>(&vr)}) {
      sprite.SelectSecondaryView(producer);
      EXPECT_EQ(sprite.GetCurrentCamera(), nullptr);
      EXPECT_EQ(sprite.FindViewRecord(producer)->camera, nullptr);
      // Drawing without a camera must neither fail nor bring the old pointer back, hence the same
      // check again after it.
      sprite.FlushImage(-1);
      EXPECT_EQ(sprite.GetCurrentCamera(), nullptr);
      sprite.SelectSecondaryView(nullptr);
    }
    // A camera given to a record afterwards is used.
    Camera later;
    sprite.SetCameraFor(&later, &plain);
    sprite.SelectSecondaryView(&plain);
    EXPECT_EQ(sprite.GetCurrentCamera(), static_cast<S3DScene::Item*>(&later));
    sprite.SelectSecondaryView(nullptr);
  }
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
