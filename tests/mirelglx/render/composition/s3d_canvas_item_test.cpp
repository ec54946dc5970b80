// The canvas item: its defaults and properties, the rows its modes enable,
// the pixel scale of its plane, the frame buffer kept at frame preparation,
// and the order in which its controllers paint, filter and take the mouse.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <atomic>
#include <limits>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "mirelglx/render/composition/procedure_test_support.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_controllers.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_item.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "system/s_synchronism.h"
#include "system/s_system.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {
namespace s3d_canvas_item_test {

using Canvas = S3DCanvasSerializer;
using Log = std::vector<std::string>;

uint32_t HeapBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// A drawing controller that logs every call under its name and consumes
// the events it is told to.
class ProbeDrawer : public S3DCanvasBasicController {
 public:
  ProbeDrawer(const char* name, Log& log) : S3DCanvasBasicController(u"probe"), m_name(name), m_log(log) {}
  void DrawContent(MGLDrawImageParamList&) override {}
  void Draw(MGLDrawImageParamList&) override { m_log.push_back(m_name + " draw"); }
  bool HitTest(const MGLDoublePoint*) override {
    m_log.push_back(m_name + " hit");
    return consume;
  }
  bool OnMouseMove(const S2DFloatVector*) override {
    m_log.push_back(m_name + " move");
    return consume;
  }
  void OnMouseLeave() override { m_log.push_back(m_name + " leave"); }
  bool OnMouseWheel(S2DFloatVector, float delta) override {
    m_log.push_back(m_name + " wheel " + std::to_string(delta));
    return consume;
  }
  bool OnMouseButtonDown(S2DFloatVector p, int32_t button) override {
    m_log.push_back(m_name + " down " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + " b" +
                    std::to_string(button));
    return consume;
  }
  bool OnMouseButtonUp(S2DFloatVector, int32_t button) override {
    m_log.push_back(m_name + " up b" + std::to_string(button));
    return consume;
  }
  bool consume = false;

 private:
  std::string m_name;
  Log& m_log;
};

// A filtering controller: answers a fixed image and logs what it was given.
class ProbeEffector : public S3DSceneComposer::Controller, public S3DCanvasSerializer::ImageEffector {
  ZSL_DECLARE_CLASS(ProbeEffector, S3DSceneComposer::Controller)
 public:
  using S3DSceneComposer::Controller::operator new;
  using S3DSceneComposer::Controller::operator delete;
  ProbeEffector(const char* name, Log& log) : Controller(u"probe_effect"), m_name(name), m_log(log) {}
  bool IsEffective() override { return effective; }
  MGLImageObject* ApplyEffect(MGLPaintContextInterface*, MGLImageObject* work, MGLImageObject* source) override {
    m_log.push_back(m_name + " apply");
    seenWork = work;
    seenSource = source;
    return work;
  }
  bool effective = true;
  MGLImageObject* seenWork = nullptr;
  MGLImageObject* seenSource = nullptr;

 private:
  std::string m_name;
  Log& m_log;
};

ZSLRuntimeClass ProbeEffector::m_RuntimeClass = {"ProbeEffector", &S3DSceneComposer::Controller::m_RuntimeClass,
                                                 nullptr};
const ZSLRuntimeClass* ProbeEffector::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* ProbeEffector::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool ProbeEffector::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &S3DCanvasSerializer::ImageEffector::m_RuntimeClass;
}
ZSLObject* ProbeEffector::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &S3DCanvasSerializer::ImageEffector::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DCanvasSerializer::ImageEffector*>(this));
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<Controller*>(this)) : nullptr;
}

class CanvasItem : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = HeapBlocks();
    canvas = new Canvas;
  }
  void TearDown() override {
    delete canvas;
    canvas = nullptr;
    EXPECT_EQ(HeapBlocks(), m_blocks);
  }
  Canvas* canvas = nullptr;
  Log log;

 private:
  uint32_t m_blocks = 0;
};

TEST_F(CanvasItem, ANewCanvasHasTheDefaultsAndAnswersForBothSides) {
  EXPECT_EQ(canvas->GetInteger(Canvas::kWidthIndex), 1280);
  EXPECT_EQ(canvas->GetInteger(Canvas::kHeightIndex), 720);
  EXPECT_EQ(canvas->GetCanvasSize()->width, 1280);
  EXPECT_TRUE(canvas->GetBoolean(Canvas::kFrameBufferIndex));
  EXPECT_FALSE(canvas->IsStereoBuffer());
  EXPECT_EQ(canvas->GetScalar(Canvas::kBackAlphaIndex), 0.0);
  EXPECT_EQ(std::u16string(canvas->GetString(Canvas::kCoordsModeIndex)), u"frame_3d");
  EXPECT_EQ(std::u16string(canvas->GetString(Canvas::kDepthMaskIndex)), u"no_write");
  EXPECT_EQ(canvas->GetScalar(Canvas::kView3DScaleIndex), 100.0);
  EXPECT_EQ(canvas->GetScalar(Canvas::kView2DAngleIndex), 60.0);
  EXPECT_EQ(std::u16string(canvas->GetString(Canvas::kItemClassIndex)), u"effect3");
  // The item sprite's view scale is that of the 60 degrees, as for a canvas
  // whose angle was set (or read back) to 60: it was the item sprite's 0.5,
  // so a new canvas in "view_2d" showed 0.866 of its pixels.
  EXPECT_DOUBLE_EQ(canvas->GetViewScale(), std::tan(M_PI / 6.0));
  {
    Canvas set;
    set.SetScalar(Canvas::kView2DAngleIndex, 60.0);
    EXPECT_EQ(canvas->GetViewScale(), set.GetViewScale());
  }
  EXPECT_FALSE(canvas->GetBoolean(Canvas::kFitViewAngleIndex));
  // The item is stepped and prepared every frame.
  EXPECT_EQ(canvas->S3DScene::Item::GetItemFlags() & 0xCu, 0xCu);
  // Keys at their indexes, after the item's two.
  const char16_t* keys[] = {u"canvas_width", u"canvas_height", u"canvas_framebuffer", u"canvas_back_alpha",
                            u"canvas_center", u"coords_mode", u"depth_mask_op", u"view3d_scale",
                            u"view2d_angle", u"fit_view_angle", u"fit_view_pos"};
  for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(canvas->FindProperty(keys[i]), int32_t(19 + i)) << i;
  EXPECT_EQ(canvas->GetPropertyCount(), 30u);
  // Each side is found through the other.
  ZSLObject* sprite = static_cast<MGLSpriteFormed*>(canvas);
  ZSLObject* serializer = static_cast<S3DSceneComposer::ItemCommonSerializer*>(canvas);
  EXPECT_EQ(Canvas::FromObject(sprite), canvas);
  EXPECT_EQ(Canvas::FromObject(serializer), canvas);
  EXPECT_EQ(serializer->DynamicCast(&S3DSceneComposer::ItemSerializer::m_RuntimeClass), serializer);
  EXPECT_NE(S3DSceneItemSprite::FromObject(serializer), nullptr);
  EXPECT_TRUE(serializer->IsKindOf(&S3DScene::Item::m_RuntimeClass));
  EXPECT_EQ(static_cast<S3DSceneComposer::ItemCommonSerializer*>(canvas)->GetItem(),
            static_cast<S3DScene::Item*>(canvas));
}

TEST_F(CanvasItem, TheManagerMakesACanvasByKeywordAndDeletesItThroughItsSerializer) {
  S3DCompositionManager manager;
  S3DSceneComposer::ItemSerializer* made = manager.CreateItem(u"canvas");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::u16string(made->GetKeyword()), u"canvas");
  EXPECT_STREQ(made->GetClassName(), "MirelGL::S3DCanvasSerializer");
  Canvas* same = Canvas::FromObject(made);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->GetInteger(Canvas::kWidthIndex), 1280);
  delete made;
}

TEST_F(CanvasItem, BackAlphaIsRoundedAndHeldTo0Through255) {
  struct Case {
    double value;
    int32_t stored;
  } cases[] = {{1.2, 255}, {-0.3, 0}, {0.5, 128}, {1.0, 255}, {0.1, 26}};
  for (const Case& c : cases) {
    canvas->SetScalar(Canvas::kBackAlphaIndex, c.value);
    EXPECT_EQ(canvas->GetBackAlpha(), c.stored) << c.value;
    EXPECT_DOUBLE_EQ(canvas->GetScalar(Canvas::kBackAlphaIndex), c.stored / 255.0);
  }
}

TEST_F(CanvasItem, ModesAndTheFrameBufferEnableTheirRows) {
  struct Case {
    const char16_t* mode;
    bool buffer;
    bool depthMask, scale3d, angle2d, fitAngle;
  } cases[] = {
      {u"frame_3d", true, false, true, false, false},
      {u"frame_3d", false, true, true, false, false},
      {u"view_2d", true, false, false, true, true},
      {u"view_2d", false, false, false, true, true},
  };
  for (const Case& c : cases) {
    canvas->SetString(Canvas::kCoordsModeIndex, c.mode);
    canvas->SetBoolean(Canvas::kFrameBufferIndex, c.buffer);
    SCOPED_TRACE(std::string(c.buffer ? "buffer " : "no buffer ") + (c.scale3d ? "frame_3d" : "view_2d"));
    EXPECT_EQ(canvas->IsPropertyEnabled(Canvas::kDepthMaskIndex), c.depthMask);
    EXPECT_EQ(canvas->IsPropertyEnabled(Canvas::kView3DScaleIndex), c.scale3d);
    EXPECT_EQ(canvas->IsPropertyEnabled(Canvas::kView2DAngleIndex), c.angle2d);
    EXPECT_EQ(canvas->IsPropertyEnabled(Canvas::kFitViewAngleIndex), c.fitAngle);
    EXPECT_TRUE(canvas->IsPropertyEnabled(Canvas::kFitViewPosIndex));
    EXPECT_TRUE(canvas->IsPropertyEnabled(Canvas::kWidthIndex));
    for (uint32_t never : {7u, 8u, 9u, 10u, 11u, 15u, 16u}) EXPECT_FALSE(canvas->IsPropertyEnabled(never)) << never;
  }
}

TEST_F(CanvasItem, SelectorsKeepTheirValueForUnknownTextAndTheCentreTakesSixteenBytesOnly) {
  canvas->SetString(Canvas::kCoordsModeIndex, u"view_2d");
  canvas->SetString(Canvas::kCoordsModeIndex, u"sideways");
  EXPECT_EQ(canvas->GetDisplayMode(), 1);
  canvas->SetString(Canvas::kDepthMaskIndex, u"no_test");
  canvas->SetString(Canvas::kDepthMaskIndex, nullptr);
  EXPECT_EQ(canvas->GetDepthMaskMode(), 4);
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(canvas->GetChoiceList(Canvas::kDepthMaskIndex, names));
  ASSERT_EQ(names.GetLength(), 5u);
  EXPECT_EQ(std::u16string(names[3]->GetString()), u"no_write_gt");

  const double xy[2] = {3.5, -2.0};
  EXPECT_EQ(canvas->SetVectorX(Canvas::kCenterIndex, xy, 8), 0u);
  double back[2] = {0, 0};
  EXPECT_EQ(canvas->GetVectorX(back, 16, Canvas::kCenterIndex), 16u);
  EXPECT_EQ(back[0], 0.0);
  EXPECT_EQ(canvas->SetVectorX(Canvas::kCenterIndex, xy, 16), 16u);
  EXPECT_EQ(canvas->GetVectorX(back, 12, Canvas::kCenterIndex), 0u);
  EXPECT_EQ(canvas->GetVectorX(back, 16, Canvas::kCenterIndex), 16u);
  EXPECT_EQ(back[0], 3.5);
  EXPECT_EQ(back[1], -2.0);
  // The sprite's centre follows at frame preparation: half the size plus it.
  canvas->OnUpdateFrame(nullptr);
  EXPECT_EQ(canvas->GetCenterPosition().x, 643.5);
  EXPECT_EQ(canvas->GetCenterPosition().y, 358.0);
}

TEST_F(CanvasItem, ThePlaneMeasuresOneOverThePixelsPerUnitOnlyInFrame3d) {
  canvas->SetScalar(Canvas::kView3DScaleIndex, 50.0);
  const S3DScene::LocalTransform* record = canvas->GetItemTransform();
  ASSERT_NE(record, nullptr);
  EXPECT_DOUBLE_EQ(record->matrix.m[0][0], 1.0 / 50.0);
  EXPECT_DOUBLE_EQ(record->matrix.m[2][2], 1.0 / 50.0);
  canvas->SetString(Canvas::kCoordsModeIndex, u"view_2d");
  EXPECT_DOUBLE_EQ(record->matrix.m[0][0], 1.0);
  // The view angle sets the sprite's view scale.
  canvas->SetScalar(Canvas::kView2DAngleIndex, 90.0);
  EXPECT_NEAR(canvas->GetViewScale(), 1.0, 1e-12);
  // The paint flag that keeps the depth untouched follows the mode.
  canvas->OnUpdateFrame(nullptr);
  EXPECT_EQ(canvas->GetDrawParamFlags() & paintWithZOrderNoWrite, 0u);
  canvas->SetString(Canvas::kCoordsModeIndex, u"frame_3d");
  canvas->OnUpdateFrame(nullptr);
  EXPECT_NE(canvas->GetDrawParamFlags() & paintWithZOrderNoWrite, 0u);
}

// A pixel scale of zero, below zero or not finite would fill the plane's
// matrix with infinities; a view angle outside its row's range would give
// a view scale of zero or below. Both keep their last sound value.
TEST_F(CanvasItem, HostileScalesAndAnglesLeaveThePlaneAndViewScaleFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double scale;
    double expectScale;
  } scales[] = {{0.0, 100.0}, {-4.0, 100.0}, {inf, 100.0}, {nan, 100.0}, {25.0, 25.0}};
  for (const Case& c : scales) {
    canvas->SetScalar(Canvas::kView3DScaleIndex, 100.0);
    canvas->SetScalar(Canvas::kView3DScaleIndex, c.scale);
    EXPECT_EQ(canvas->GetScalar(Canvas::kView3DScaleIndex), c.expectScale) << c.scale;
    const S3DScene::LocalTransform* record = canvas->GetItemTransform();
    ASSERT_NE(record, nullptr);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(record->matrix.m[r][k])) << c.scale;
    EXPECT_DOUBLE_EQ(record->matrix.m[0][0], 1.0 / c.expectScale) << c.scale;
  }
  struct Angle {
    double angle;
    double stored;
  } angles[] = {{0.0, 1.0}, {-30.0, 1.0}, {180.0, 150.0}, {360.0, 150.0}, {inf, 150.0}, {90.0, 90.0}};
  for (const Angle& a : angles) {
    canvas->SetScalar(Canvas::kView2DAngleIndex, a.angle);
    EXPECT_EQ(canvas->GetScalar(Canvas::kView2DAngleIndex), a.stored) << a.angle;
    EXPECT_NEAR(canvas->GetViewScale(), std::tan(a.stored * M_PI / 360.0), 1e-12) << a.angle;
    EXPECT_GT(canvas->GetViewScale(), 0.0) << a.angle;
  }
  canvas->SetScalar(Canvas::kView2DAngleIndex, 90.0);
  canvas->SetScalar(Canvas::kView2DAngleIndex, nan);
  EXPECT_EQ(canvas->GetScalar(Canvas::kView2DAngleIndex), 90.0);
}

TEST_F(CanvasItem, TheFirstControllerIsPaintedLastAndAskedFirstAndADisabledOneIsNeverReached) {
  auto* a = new ProbeDrawer("A", log);
  auto* b = new ProbeDrawer("B", log);
  auto* off = new ProbeDrawer("C", log);
  off->SetControllerEnabled(false);
  canvas->AddController(a);
  canvas->AddController(b);
  canvas->AddController(off);

  MGLDrawImageParamList list;
  canvas->PaintFormToList(&list);
  EXPECT_EQ(log, (Log{"B draw", "A draw"}));

  struct Case {
    bool aTakes, bTakes;
    Log asked;
    bool consumed;
  } cases[] = {
      {true, true, {"A down 5,6 b2"}, true},
      {false, true, {"A down 5,6 b2", "B down 5,6 b2"}, true},
      {false, false, {"A down 5,6 b2", "B down 5,6 b2"}, false},
  };
  for (const Case& c : cases) {
    log.clear();
    a->consume = c.aTakes;
    b->consume = c.bTakes;
    EXPECT_EQ(canvas->OnMouseButtonDown(5.0, 6.0, uint64_t(2) << 16), c.consumed);
    // (Unconsumed, the sprite's own handling may hit-test the drawers after.)
    Log presses;
    for (const std::string& entry : log)
      if (entry.find(" down ") != std::string::npos) presses.push_back(entry);
    EXPECT_EQ(presses, c.asked);
  }
  // Every enabled drawer hears the leave; the wheel comes in 1/256 steps.
  log.clear();
  canvas->OnMouseLeave(0);
  EXPECT_EQ(log, (Log{"A leave", "B leave"}));
  log.clear();
  a->consume = true;
  EXPECT_TRUE(canvas->OnMouseWheel(128, 1.0, 1.0, 0));
  EXPECT_EQ(log, (Log{"A wheel 0.500000"}));
  // A hit on a drawer's content is a hit on the canvas.
  log.clear();
  a->consume = false;
  b->consume = true;
  MGLDoublePoint at{4.0, 4.0};
  EXPECT_TRUE(canvas->IsHitSprite(4.0, 4.0));
  EXPECT_EQ(log, (Log{"A hit", "B hit"}));
  b->consume = false;
  EXPECT_EQ(canvas->GetHitSpriteAt(&at), nullptr);
}

// A canvas that counts its whole-sprite update requests.
class CountingCanvas : public Canvas {
 public:
  void PostUpdate(const MGLImageRect* rect) override {
    if (!rect) ++posts;
    Canvas::PostUpdate(rect);
  }
  int posts = 0;
};

// A drawer that removes, detaches or adds controllers of its own canvas from
// its draw and button handlers, itself among them (the list resolves such
// changes after the pass).
class MeddlingDrawer : public ProbeDrawer {
 public:
  enum Act { removeSelf, removeOthers, detachSelf, addOne };
  MeddlingDrawer(Canvas* canvas, Act act, Log& log) : ProbeDrawer("m", log), m_canvas(canvas), m_act(act) {}
  void Draw(MGLDrawImageParamList& list) override {
    ProbeDrawer::Draw(list);
    Meddle();
  }
  bool OnMouseButtonDown(S2DFloatVector p, int32_t button) override {
    ProbeDrawer::OnMouseButtonDown(p, button);
    Meddle();
    return false;
  }
  S3DSceneComposer::Controller* detached = nullptr;

 private:
  void Meddle() {
    const int32_t self = m_canvas->IndexOfController(this);
    if (self < 0) return;
    switch (m_act) {
      case removeSelf: m_canvas->RemoveController(uint32_t(self)); break;
      case removeOthers:
        for (uint32_t i = m_canvas->GetControllerCount(); i-- > 0;)
          if (int32_t(i) != self) m_canvas->RemoveController(i);
        break;
      case detachSelf: detached = m_canvas->DetachController(uint32_t(self)); break;
      case addOne: m_canvas->AddController(new S3DCanvasTextController); break;
    }
  }
  Canvas* m_canvas;
  Act m_act;
};

TEST_F(CanvasItem, ControllersChangedFromTheirOwnHandlersLeaveEveryPassWhole) {
  const MeddlingDrawer::Act acts[] = {MeddlingDrawer::removeSelf, MeddlingDrawer::removeOthers,
                                      MeddlingDrawer::detachSelf, MeddlingDrawer::addOne};
  for (const MeddlingDrawer::Act act : acts)
    for (const bool byPaint : {true, false}) {
      Canvas* c = new Canvas;
      Log calls;
      c->AddController(new ProbeDrawer("a", calls));
      auto* meddler = new MeddlingDrawer(c, act, calls);
      c->AddController(meddler);
      c->AddController(new ProbeDrawer("b", calls));
      auto* text = new S3DCanvasTextController;
      text->SetString(S3DCanvasTextController::propText, u"x");
      c->AddController(text);
      for (int round = 0; round < 2; ++round) {
        if (byPaint) {
          MGLDrawImageParamList list;
          c->PaintFormToList(&list);
        } else {
          c->OnMouseButtonDown(1.0, 1.0, 0);
        }
        c->ProcessPendingControllers();  // as the next step of the item does
      }
      const uint32_t expected = act == MeddlingDrawer::removeOthers ? 1u
                                : act == MeddlingDrawer::addOne     ? 6u
                                                                    : 3u;
      EXPECT_EQ(c->GetControllerCount(), expected) << int(act) << byPaint;
      S3DSceneComposer::Controller* detached = act == MeddlingDrawer::detachSelf ? meddler->detached : nullptr;
      delete c;
      delete detached;
    }
}

// The sprite keeps what the controllers painted until it draws it: a
// controller removed or a name resolved anew in between must not leave the
// list drawing an image that is gone.
TEST_F(CanvasItem, AControllerRemovedBetweenPaintingAndDrawingLeavesNoImageInTheList) {
  for (const bool byNotify : {false, true}) {
    composer_test::TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    auto* c = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    Canvas* owned = new Canvas;
    c->AddItemChildOf(c, owned, u"canvas");
    auto* picture = new MGLImage;
    ASSERT_EQ(picture->CreateImage(4, 4, formatARGB, 32, 0), 0);
    composer.GetAssets().AddResource(u"pic", picture, u"image", u"", u"", nullptr);
    auto* text = new S3DCanvasTextController;
    text->SetString(S3DCanvasTextController::propText, u"x");
    auto* image = new S3DCanvasImageController;
    owned->AddController(text);
    owned->AddController(image);
    image->SetString(S3DCanvasImageController::propImage, u"pic");
    owned->OnBeginPaint();
    ASSERT_EQ(owned->GetDrawList()->GetCount(), 2u);
    if (byNotify) {
      composer.GetAssets().RemoveResource(u"pic");
      static_cast<S3DSceneComposer::ItemSerializer*>(owned)->Notify(nullptr, 0x1);
    } else {
      owned->RemoveController(0);
    }
    MGLDrawImageParamList outer;
    owned->PaintChildrenToList(&outer, 0);
    // The kept list is dropped (a repaint is asked for), never drawn.
    EXPECT_EQ(outer.GetCount(), 0u) << byNotify;
    owned->OnBeginPaint();  // the next paint has what is left
    EXPECT_EQ(owned->GetDrawList()->GetCount(), 1u) << byNotify;
    delete c;
  }
}

// The painted list drawn by the software renderer: the image controller's
// picture lands at its position, faded by its transparency, and a text
// controller beside it draws without touching it.
TEST_F(CanvasItem, TheSoftwareRendererDrawsThePaintedListAtTheControllersPlaces) {
  struct Case {
    double transparency;
    uint32_t inside;
  } cases[] = {{0.0, 0xFFFF0000u}, {0.999, 0u}};
  for (const Case& k : cases) {
    composer_test::TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    auto* c = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    Canvas* owned = new Canvas;
    c->AddItemChildOf(c, owned, u"canvas");
    auto* picture = new MGLImage;
    ASSERT_EQ(picture->CreateImage(4, 4, formatARGB, 32, 0), 0);
    {
      MGLImageBuffer buffer;
      MGLImageBufferLock lock(picture, buffer, MGLImageObject::lockWrite);
      const uint32_t red = 0xFFFF0000u;
      ASSERT_TRUE(lock.IsLocked());
      mglFillImageBuffer(&buffer, &red, nullptr);
    }
    composer.GetAssets().AddResource(u"pic", picture, u"image", u"", u"", nullptr);
    auto* image = new S3DCanvasImageController;
    auto* text = new S3DCanvasTextController;
    text->SetString(S3DCanvasTextController::propText, u"\U0001F600a");
    text->SetVector(S3DCanvasBasicController::propPosition, S3DVector{24.0, 4.0, 0.0});
    owned->AddController(image);
    owned->AddController(text);
    image->SetString(S3DCanvasImageController::propImage, u"pic");
    image->SetVector(S3DCanvasBasicController::propPosition, S3DVector{8.0, 8.0, 0.0});
    image->SetBoolean(S3DCanvasImageController::propSmoothing, false);
    image->SetScalar(S3DCanvasBasicController::propTransparency, k.transparency);
    MGLImage target;
    ASSERT_EQ(target.CreateImage(32, 32, formatARGB, 32, 0), 0);
    {
      MGLImageBuffer buffer;
      MGLImageBufferLock lock(&target, buffer, MGLImageObject::lockWrite);
      const uint32_t clear = 0;
      mglFillImageBuffer(&buffer, &clear, nullptr);
    }
    owned->OnBeginPaint();
    MGLPaintBuffer paint;
    ASSERT_EQ(paint.AttachTargetImage(&target, nullptr, nullptr), 0);
    owned->GetDrawList()->DrawTo(&paint);
    paint.DetachTargetImage();
    EXPECT_EQ(procedure_test::PixelAt(&target, 9, 9), k.inside) << k.transparency;
    EXPECT_EQ(procedure_test::PixelAt(&target, 7, 7), 0u);
    EXPECT_EQ(procedure_test::PixelAt(&target, 12, 12), 0u);
    delete c;
  }
}

TEST_F(CanvasItem, APreparedFrameAsksForARepaintOnlyForAnEnabledDrawerOrActiveEffector) {
  struct Case {
    const char* what;
    bool drawer, drawerOn, effector, effective, buffer;
    int posts;
  } cases[] = {
      {"nothing", false, false, false, false, true, 0},
      {"drawer", true, true, false, false, true, 1},
      {"disabled drawer", true, false, false, false, true, 0},
      {"idle effector", false, false, true, false, true, 0},
      {"active effector", false, false, true, true, true, 1},
      {"drawer, no buffer", true, true, false, false, false, 0},
  };
  for (const Case& c : cases) {
    CountingCanvas* counting = new CountingCanvas;
    counting->SetBoolean(Canvas::kFrameBufferIndex, c.buffer);
    if (c.drawer) {
      auto* d = new ProbeDrawer("D", log);
      d->SetControllerEnabled(c.drawerOn);
      counting->AddController(d);
    }
    if (c.effector) {
      auto* e = new ProbeEffector("E", log);
      e->effective = c.effective;
      counting->AddController(e);
    }
    counting->OnUpdateFrame(nullptr);  // makes the buffer and centres the sprite
    counting->posts = 0;
    counting->OnUpdateFrame(nullptr);
    EXPECT_EQ(counting->posts, c.posts) << c.what;
    delete counting;
  }
}

TEST_F(CanvasItem, AddedImagesGoOntoTheSpritesOwnDrawList) {
  MGLImage a, b;
  MGLPaintParam params[2];
  MGLImageObject* images[2] = {&a, &b};
  canvas->AddImage(params[0], &a);
  canvas->AddImages(2, params, images);
  canvas->AddImages(2, params, nullptr);  // no images: nothing
  EXPECT_EQ(canvas->GetDrawList()->GetCount(), 3u);
  canvas->GetDrawList()->Clear();
}

TEST_F(CanvasItem, ActiveEffectorsFilterFromTheLastToTheFirstOnAWorkImageOfTheirOwn) {
  auto* first = new ProbeEffector("first", log);
  auto* idle = new ProbeEffector("idle", log);
  auto* off = new ProbeEffector("off", log);
  auto* last = new ProbeEffector("last", log);
  idle->effective = false;
  off->SetControllerEnabled(false);
  for (S3DSceneComposer::Controller* c : {static_cast<S3DSceneComposer::Controller*>(first), 
                                          static_cast<S3DSceneComposer::Controller*>(idle),
                                          static_cast<S3DSceneComposer::Controller*>(off),
                                          static_cast<S3DSceneComposer::Controller*>(last)})
    canvas->AddController(c);
  canvas->SetInteger(Canvas::kWidthIndex, 8);
  canvas->SetInteger(Canvas::kHeightIndex, 4);
  MGLImage source;
  MGLImage work;
  // With its own work image given as the source's, the canvas lends its own.
  MGLImageObject* result = canvas->ProcessBufferImage(nullptr, &work, &source);
  EXPECT_EQ(log, (Log{"last apply", "first apply"}));
  EXPECT_EQ(last->seenWork, &work);
  EXPECT_EQ(last->seenSource, &source);
  EXPECT_EQ(first->seenSource, &work);
  ASSERT_NE(first->seenWork, &work);
  MGLImageInfo info;
  ASSERT_EQ(first->seenWork->GetImageInfo(&info), 0);
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.height, 4);
  EXPECT_EQ(result, first->seenWork);
  // No active effector: the source comes back unchanged.
  first->effective = last->effective = false;
  EXPECT_EQ(canvas->ProcessBufferImage(nullptr, &work, &source), &source);
}

// A canvas size no buffer can have makes no work image: the effector that
// needed one is passed over instead of filtering into an empty image, and
// a sound size afterwards lends one again.
TEST_F(CanvasItem, NoWorkImageIsLentForASizeNoBufferCanHave) {
  auto* effector = new ProbeEffector("fx", log);
  canvas->AddController(effector);
  MGLImage source;
  struct Case {
    int32_t width, height;
  } cases[] = {{-5, 4}, {8, -1}, {0, 4}, {8, 0}, {16385, 1}, {1, 16385}, {12000, 12000}, {INT32_MIN, INT32_MIN}};
  for (const Case& c : cases) {
    canvas->SetInteger(Canvas::kWidthIndex, c.width);
    canvas->SetInteger(Canvas::kHeightIndex, c.height);
    log.clear();
    EXPECT_EQ(canvas->ProcessBufferImage(nullptr, &source, &source), &source) << c.width << "x" << c.height;
    EXPECT_TRUE(log.empty()) << c.width << "x" << c.height;
  }
  canvas->SetInteger(Canvas::kWidthIndex, 8);
  canvas->SetInteger(Canvas::kHeightIndex, 4);
  log.clear();
  MGLImageObject* result = canvas->ProcessBufferImage(nullptr, &source, &source);
  EXPECT_EQ(log, Log{"fx apply"});
  ASSERT_NE(result, &source);
  MGLImageInfo info;
  ASSERT_EQ(result->GetImageInfo(&info), 0);
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.height, 4);
}

TEST_F(CanvasItem, TheBufferFollowsTheSizeAndTheFlagAtTheNextPreparationOnly) {
  auto bufferSize = [&]() {
    MGLImageInfo info;
    Canvas::Buffer* buffer = canvas->GetBuffer();
    if (!buffer || buffer->GetImage()->GetImageInfo(&info) != 0) return std::string("none");
    return std::to_string(info.width) + "x" + std::to_string(info.height) + (buffer->IsStereo() ? " stereo" : "");
  };
  EXPECT_EQ(bufferSize(), "none");
  canvas->SetScalar(Canvas::kBackAlphaIndex, 0.5);
  canvas->OnUpdateFrame(nullptr);
  EXPECT_EQ(bufferSize(), "1280x720");
  uint32_t fill = 0;
  EXPECT_TRUE(canvas->GetFillBackColor(&fill));
  EXPECT_EQ(fill, 0x80000000u);
  EXPECT_EQ(canvas->GetBuffer()->GetBufferFlags() & Canvas::kBufferFlags, Canvas::kBufferFlags);
  // A size change waits for the next preparation.
  canvas->SetInteger(Canvas::kWidthIndex, 640);
  EXPECT_EQ(bufferSize(), "1280x720");
  EXPECT_EQ(canvas->GetReferenceWidth(), 640);
  canvas->OnUpdateFrame(nullptr);
  EXPECT_EQ(bufferSize(), "640x720");
  // Equal sizes keep the buffer.
  Canvas::Buffer* kept = canvas->GetBuffer();
  canvas->OnUpdateFrame(nullptr);
  EXPECT_EQ(canvas->GetBuffer(), kept);
  // The stereo switch (code only) makes the second image at once.
  canvas->SetStereoBuffer(true);
  EXPECT_EQ(bufferSize(), "640x720 stereo");
  // Switched off: released at the next preparation, not in the setter.
  canvas->SetBoolean(Canvas::kFrameBufferIndex, false);
  EXPECT_TRUE(canvas->IsBuffered());
  canvas->OnUpdateFrame(nullptr);
  EXPECT_FALSE(canvas->IsBuffered());
}

// A composition with the default definition whose bound scene has a camera
// at the origin; it owns the canvas.
struct CanvasInComposition {
  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  S3DScene scene;
  S3DScene::Camera camera;
  S3DSceneComposer::Composition* c = nullptr;
  Canvas* canvas = new Canvas;
  CanvasInComposition() {
    c = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    c->AddItemChildOf(c, canvas, u"canvas");
    c->SetBoundScene(&scene);
    scene.SetCurrentCamera(&camera);
  }
  ~CanvasInComposition() {
    scene.SetCurrentCamera(nullptr);
    delete c;
  }
};

// The scene sends its render device with the item event (S3DScene's
// SetRenderDevice): the buffer's render context takes it, whether the buffer
// exists then or is made at a later frame preparation. The value was read
// as a render context, a call through the wrong class.
TEST_F(CanvasItem, TheScenesRenderDeviceReachesTheBufferBeforeAndAfterItIsMade) {
  MGLSoftwareRenderDevice device;
  S3DRenderDevice* value = &device;
  canvas->GetListenerInterface()->OnItemEvent0(0);  // no buffer yet: nothing
  EXPECT_EQ(canvas->GetBufferRenderDevice(), nullptr);
  canvas->OnUpdateFrame(nullptr);
  ASSERT_TRUE(canvas->IsBuffered());
  canvas->GetListenerInterface()->OnItemEvent0(reinterpret_cast<intptr_t>(value));
  EXPECT_EQ(canvas->GetBuffer()->GetRenderContext()->GetRenderDevice(0), value);
  MGLImageInfo info;
  ASSERT_EQ(canvas->GetBuffer()->GetImage()->GetImageInfo(&info), 0);
  EXPECT_EQ(info.width, 1280);
  EXPECT_EQ(info.height, 720);
  // The same device again keeps the images.
  MGLImageBuffer* kept = canvas->GetBuffer()->GetImage()->GetBuffer();
  canvas->GetListenerInterface()->OnItemEvent0(reinterpret_cast<intptr_t>(value));
  EXPECT_EQ(canvas->GetBuffer()->GetImage()->GetBuffer(), kept);

  // Given to the scene before the canvas's first frame.
  CanvasInComposition f;
  f.scene.SetRenderDevice(value);
  EXPECT_FALSE(f.canvas->IsBuffered());
  f.canvas->OnUpdateFrame(&f.scene);
  ASSERT_TRUE(f.canvas->IsBuffered());
  EXPECT_EQ(f.canvas->GetBuffer()->GetRenderContext()->GetRenderDevice(0), value);
  f.scene.SetRenderDevice(nullptr);
}

TEST_F(CanvasItem, FittingThePositionPutsOneCanvasPixelOnOneScreenPixelAtTheCentre) {
  CanvasInComposition f;
  const S3DScene::LocalTransform* record = f.canvas->GetItemTransform();
  ASSERT_NE(record, nullptr);
  // In "frame_3d" the command does nothing.
  const S3DVector before = record->position;
  f.canvas->SetBoolean(Canvas::kFitViewPosIndex, true);
  EXPECT_EQ(record->position.x, before.x);
  EXPECT_EQ(record->position.z, before.z);

  f.canvas->SetString(Canvas::kCoordsModeIndex, u"view_2d");
  f.canvas->SetBoolean(Canvas::kFitViewPosIndex, true);
  S3DMatrix r;
  S3DVector t;
  S3DScene::GetCameraTransform(r, t, &f.camera);
  // Back into the camera's view: the canvas's top left corner at the
  // focal distance, so a pixel there projects onto one screen pixel.
  const S3DVector view = r * record->position - t;
  EXPECT_NEAR(view.x, -640.0, 1e-6);
  EXPECT_NEAR(view.y, -360.0, 1e-6);
  EXPECT_NEAR(view.z, 1108.5126, 1e-4);
  const double pixel = f.info.GetScreenProjection().focal / view.z;
  EXPECT_NEAR(pixel, 1.0, 1e-6);

  // The view angle fitted to the default screen: 60 degrees.
  f.canvas->SetScalar(Canvas::kView2DAngleIndex, 20.0);
  f.canvas->SetBoolean(Canvas::kFitViewAngleIndex, true);
  EXPECT_NEAR(f.canvas->GetView2DAngle(), 59.9999991, 1e-6);
  EXPECT_NEAR(f.canvas->GetViewScale(), std::tan(10.0 * M_PI / 180.0), 1e-12);  // kept until next set
}

// A definition whose projection or screen size no view can have: the fitted
// angle stays within its row's range and the fitted position finite.
TEST_F(CanvasItem, FittingToAHostileDefinitionKeepsTheAngleInRangeAndThePositionFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x, focal;
    int32_t screenWidth;
  } cases[] = {{640.0f, 0.0f, 1280},  {0.0f, 1108.5f, 1280}, {-640.0f, 1108.5f, 1280}, {nan, 1108.5f, 1280},
               {640.0f, inf, 1280},   {640.0f, 1108.5f, 0},  {640.0f, 1108.5f, -1280}, {640.0f, -0.0f, 1280}};
  for (const Case& k : cases) {
    CanvasInComposition f;
    S3DScreenProjection projection = f.info.GetScreenProjection();
    projection.x = k.x;
    projection.focal = k.focal;
    f.info.SetScreenProjection(projection);
    f.info.SetScreenSize({k.screenWidth, 720});
    f.canvas->SetString(Canvas::kCoordsModeIndex, u"view_2d");
    f.canvas->SetBoolean(Canvas::kFitViewAngleIndex, true);
    const double angle = f.canvas->GetView2DAngle();
    EXPECT_TRUE(angle >= Canvas::kMinView2DAngle && angle <= Canvas::kMaxView2DAngle) << angle << " " << k.x;
    f.canvas->SetBoolean(Canvas::kFitViewPosIndex, true);
    const S3DScene::LocalTransform* record = f.canvas->GetItemTransform();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(std::isfinite(record->position.x) && std::isfinite(record->position.y) &&
                std::isfinite(record->position.z))
        << k.x << " " << k.focal << " " << k.screenWidth;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isfinite(record->matrix.m[r][c]));
  }
}

TEST_F(CanvasItem, CommandsWithoutACompositionOrCameraDoNothing) {
  canvas->SetString(Canvas::kCoordsModeIndex, u"view_2d");
  canvas->SetBoolean(Canvas::kFitViewAngleIndex, true);
  canvas->SetBoolean(Canvas::kFitViewPosIndex, true);
  EXPECT_EQ(canvas->GetView2DAngle(), 60.0);
  EXPECT_EQ(canvas->GetItemTransform()->position.z, 0.0);
  CanvasInComposition f;
  f.scene.SetCurrentCamera(nullptr);
  f.canvas->SetString(Canvas::kCoordsModeIndex, u"view_2d");
  f.canvas->SetBoolean(Canvas::kFitViewPosIndex, true);
  EXPECT_EQ(f.canvas->GetItemTransform()->position.z, 0.0);
}

// Logs the scene events its serializer passes on.
class SceneProbe : public S3DSceneComposer::Controller {
 public:
  explicit SceneProbe(Log& log) : Controller(u"scene_probe"), m_log(log) {}
  void OnAttachScene(S3DSceneComposer::ItemSerializer*, S3DScene*, int32_t width, int32_t height) override {
    m_log.push_back("attach " + std::to_string(width) + "x" + std::to_string(height));
  }
  void OnDetachScene(S3DSceneComposer::ItemSerializer*, S3DScene*) override { m_log.push_back("detach"); }

 private:
  Log& m_log;
};

// A composition bound to a scene sprite whose lock is not the process-wide
// one: the canvas's sprite takes the scene's lock, so painting and the
// scene's frames exclude each other, and gives it back when let go.
TEST_F(CanvasItem, ASceneAttachedGivesTheSpriteTheScenesLockAndADetachedOneTheDefault) {
  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  auto* c = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
  Canvas* owned = new Canvas;
  c->AddItemChildOf(c, owned, u"canvas");
  owned->AddController(new SceneProbe(log));
  MSystem::SSharableMutex own;
  ASSERT_EQ(own.Create(), 0);
  {
    S3DSceneSprite scene;
    scene.SetSyncLock(&own);
    ASSERT_EQ(owned->GetSyncLock(), MSystem::g_mutexGlobal);
    c->AttachScene(&scene, 1280, 720);
    EXPECT_EQ(owned->GetSyncLock(), &own);
    EXPECT_EQ(log, (Log{"attach 1280x720"}));
    // Locking the canvas now locks the scene.
    ASSERT_EQ(owned->LockSync(-1), 0);
    EXPECT_EQ(own.GetLockCount(), 1);
    owned->UnlockSync();
    c->DetachScene(&scene);
    EXPECT_EQ(owned->GetSyncLock(), MSystem::g_mutexGlobal);
    EXPECT_EQ(log, (Log{"attach 1280x720", "detach"}));

    // A thread inside a locked pass keeps the lock it holds: its unlock
    // must reach the lock it took.
    ASSERT_EQ(owned->LockSync(-1), 0);
    c->AttachScene(&scene, 640, 360);
    EXPECT_EQ(owned->GetSyncLock(), MSystem::g_mutexGlobal);
    owned->UnlockSync();
    EXPECT_EQ(MSystem::g_mutexGlobal->GetLockCount(), 0);

    // Another thread's locked pass ends (on the old lock) before the swap.
    std::atomic<bool> holding{false};
    std::thread painter([&] {
      owned->LockSync(-1);
      holding = true;
      MSystem::SleepMilliSec(30);
      owned->UnlockSync();
    });
    while (!holding) std::this_thread::yield();
    c->AttachScene(&scene, 1280, 720);
    painter.join();
    EXPECT_EQ(owned->GetSyncLock(), &own);
    // Nobody holds either lock afterwards.
    EXPECT_EQ(MSystem::g_mutexGlobal->Wait(0), 0);
    MSystem::g_mutexGlobal->Release();
    EXPECT_EQ(own.Wait(0), 0);
    own.Release();
    c->DetachScene(&scene);
  }
  delete c;
}

}  // namespace
}  // namespace MirelGL
