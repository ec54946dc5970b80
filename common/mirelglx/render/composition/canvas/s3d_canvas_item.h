// S3DCanvasSerializer: the canvas item, a two-dimensional drawing surface
// of a scene. The canvas draws nothing of its own: its controllers that are
// ImageDrawers paint into it and take its mouse input, those that are
// ImageEffectors filter its frame-buffer image.
//
// Invariants:
// - Drawers are painted from the last controller to the first and offered
//   mouse input from the first to the last, so the first one is on top.
// - Both interfaces carry no data; a controller implementing one hands its
//   interface part out through its DynamicCast for the interface's class.
//
// - Three ZSLObject roots: the sprite side answers every root operation; the
//   cast hands out the item side (through the item sprite's answer) and the
//   serializer side (S3DSceneComposer::ItemCommonSerializer and below).
// - The frame buffer follows the properties only at frame preparation.
// - Disabled controllers (0x100) are skipped by every pass; every pass holds
//   the serializer lock, painting takes the drawing lock second.
// - The draw list painted at the start of a paint holds the controllers'
//   images until the sprite draws it: a controller detached or a
//   notification that resolves names anew (bit 0x1) marks it stale, and a
//   stale list is dropped (and a repaint asked for) instead of drawn.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/sprite/s3d_scene_item_sprite.h"
#include "system/s_critical_section.h"
#include "system/s_xml_document.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class MGLDrawImageParamList;
class MGLImageObject;
class MGLPaintContextInterface;
class S3DRenderDevice;

class S3DCanvasSerializer : public S3DSceneItemSprite, public S3DSceneComposer::ItemCommonSerializer {
  ZSL_DECLARE_CLASS(S3DCanvasSerializer, S3DSceneItemSprite)
 public:
  class ImageDrawer;
  class ImageEffector;
  using S3DSceneItemSprite::operator new;
  using S3DSceneItemSprite::operator delete;

  static constexpr uint32_t kCanvasPropertyCount = 11;
  static const PROPERTY_DESCRIPTOR kCanvasProperties[kCanvasPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kCanvasChain;
  static const MSystem::KEYWORD_ENTRY kCoordsModes[3];
  static const MSystem::KEYWORD_ENTRY kDepthMaskModes[6];
  enum : uint32_t {
    kWidthIndex = 19,
    kHeightIndex,
    kFrameBufferIndex,
    kBackAlphaIndex,
    kCenterIndex,
    kCoordsModeIndex,
    kDepthMaskIndex,
    kView3DScaleIndex,
    kView2DAngleIndex,
    kFitViewAngleIndex,
    kFitViewPosIndex,
  };
  static constexpr int32_t kDefaultWidth = 1280;
  static constexpr int32_t kDefaultHeight = 720;
  static constexpr double kMinView2DAngle = 1.0;    // the view angle row's range
  static constexpr double kMaxView2DAngle = 150.0;
  static constexpr int32_t kCanvasDrawLayer = 20;  // "effect3"
  static constexpr uint64_t kBufferFlags = 0x100;  // on the device only
  struct Size {
    int32_t width;
    int32_t height;
  };

  S3DCanvasSerializer();
  ~S3DCanvasSerializer() override;

  // ---- Both sides' operations of the same name ----
  using S3DSceneItemSprite::Lock;
  using S3DSceneItemSprite::Unlock;
  using S3DSceneComposer::ItemCommonSerializer::OnUpdateFrame;
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  void OnTimer(void* context, uint32_t elapsedMs) override { ItemCommonSerializer::OnTimer(context, elapsedMs); }
  void GetParentTransform(S3DMatrix& matrix, S3DVector& position) override {
    S3DScene::Item::GetParentTransform(matrix, position);
  }
  void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) override {
    S3DScene::Item::GetGlobalTransform(matrix, position);
  }
  const char16_t* GetName() override { return ItemCommonSerializer::GetName(); }
  void SetName(const char16_t* text) override { ItemCommonSerializer::SetName(text); }
  uint32_t GetItemFlags() override { return S3DScene::Item::GetItemFlags(); }
  void SetItemFlags(uint32_t flags) override { S3DScene::Item::SetItemFlags(flags); }

  // ---- Properties ----
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  // As the serializer does, then in "frame_3d" divided by the pixels per unit.
  void SetScaleFromMatrix(const S3DMatrix& m) override;
  void UpdateItemTransform() override;

  // The controllers first; then a non-null value (the scene's render
  // device) becomes the device of the buffer's render context.
  void OnItemEvent0(intptr_t value) override;

  // The sprite takes the scene's lock (when it has one), so that the sprite
  // tree and the scene share one; let go of the scene, the sprite's own
  // default lock again. A thread that holds the sprite's lock at the call
  // keeps the lock it holds (its unlocks must reach it). Only the scene
  // attached last gives the default back: detaching an earlier one (or one
  // never attached) leaves the lock of the scene still attached.
  void AttachScene(S3DScene* scene, int32_t width, int32_t height) override;
  void DetachScene(S3DScene* scene) override;

  // Takes the lock the sprite names once it holds it: a pass that waited on
  // a lock swapped meanwhile gives it back and takes the new one, so its
  // unlock releases the lock it holds.
  using S3DSceneItemSprite::LockSync;
  int32_t LockSync(int64_t timeoutMs) override;

  // Both mark the painted list stale (see the invariants).
  uint32_t Notify(void* context, uint32_t flags) override;
  void OnDetachController(S3DSceneComposer::Controller* controller) override;

  // ---- Frame, painting, filtering, input ----
  void OnBeginPaint() override;
  void PaintChildren(MGLPaintContextInterface* context, int32_t eye) override;
  void PaintChildrenToList(MGLDrawImageParamList* list, int32_t eye) override;
  // Buffer, centre, paint flag, repaint request, then the item sprite's.
  void OnUpdateFrame(S3DScene* scene) override;
  // The drawers from the last to the first (the first on top).
  void PaintFormToList(MGLDrawImageParamList* list) override;
  // The active effectors from the last to the first.
  MGLImageObject* ProcessBufferImage(MGLPaintContextInterface* context, MGLImageObject* work,
                                     MGLImageObject* image) override;
  MGLSprite* GetHitSpriteAt(MGLDoublePoint* point) override;
  bool IsHitSprite(double x, double y) override;
  bool OnMouseMove(double x, double y, uint64_t flags) override;
  void OnMouseLeave(uint64_t flags) override;
  bool OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) override;
  bool OnMouseButtonDown(double x, double y, uint64_t flags) override;
  bool OnMouseButtonUp(double x, double y, uint64_t flags) override;

  // ---- Own operations ----
  const Size* GetCanvasSize() const { return &m_size; }
  bool HasFrameBuffer() const { return m_bFrameBuffer; }
  bool IsStereoBuffer() const { return m_bStereoBuffer; }
  int32_t GetBackAlpha() const { return m_nBackAlpha; }
  double GetView3DScale() const { return m_fpView3DScale; }
  double GetView2DAngle() const { return m_fpView2DAngle; }
  // Reachable from code only: no property names it.
  void SetStereoBuffer(bool stereo);
  void UpdateFrameBuffer();
  // The buffer's render context on the device (its images remade there);
  // nothing without a buffer, for null or for the device it already has.
  void AttachBufferDevice(S3DRenderDevice* device);
  void UpdateCenterPosition();
  void FitViewAngle();
  void FitViewPosition();
  // Under the drawing lock, onto the sprite's own draw list.
  void AddImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* rect = nullptr);
  // count draws at once; without rects none has a rectangle.
  void AddImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                 const MGLImageRect* const* rects = nullptr);

  // The object as a canvas, or null (three ZSLObject roots).
  static S3DCanvasSerializer* FromObject(ZSLObject* object) {
    ZSLObject* cast = object ? object->DynamicCast(&m_RuntimeClass) : nullptr;
    return cast ? static_cast<S3DCanvasSerializer*>(static_cast<MGLSpriteFormed*>(cast)) : nullptr;
  }

 private:
  bool MakeWorkImage();
  // The controller as a drawer or effector when it is enabled and one.
  static ImageDrawer* DrawerOf(S3DSceneComposer::Controller* controller);
  static ImageEffector* EffectorOf(S3DSceneComposer::Controller* controller);
  // Offers the event to the drawers first to last; true when one took it.
  template <class F>
  bool OfferToDrawers(F f);
  void PostRepaintIfDrawn();
  // Under the sprite's lock: a stale painted list is emptied.
  void DropStaleDrawList();
  // Swaps the sprite's lock while no other thread holds the old one.
  void UseSyncLock(MSystem::SSharableMutex* lock);

  S3DScene* m_pLockScene = nullptr;  // the scene attached last (compared only)
  Size m_size{kDefaultWidth, kDefaultHeight};
  bool m_bFrameBuffer = true;
  bool m_bStereoBuffer = false;
  int32_t m_nBackAlpha = 0;
  MGLDoublePoint m_center{0.0, 0.0};
  double m_fpView3DScale = 100.0;
  double m_fpView2DAngle = 60.0;
  MSystem::SCriticalSection m_drawLock;
  std::atomic<bool> m_bStaleList{false};
  MGLImage m_workImage;
};

// Draws into a canvas and takes its mouse input; points are canvas pixels,
// a handler answers true when it consumed the event.
class S3DCanvasSerializer::ImageDrawer : public ZSLObject {
  ZSL_DECLARE_CLASS(ImageDrawer, ZSLObject)
 public:
  ~ImageDrawer() override = default;
  virtual void Draw(MGLDrawImageParamList& list) = 0;
  virtual bool HitTest(const MGLDoublePoint* point) = 0;
  virtual bool OnMouseMove(const S2DFloatVector* point) = 0;
  virtual void OnMouseLeave() = 0;
  virtual bool OnMouseWheel(S2DFloatVector point, float delta) = 0;
  virtual bool OnMouseButtonDown(S2DFloatVector point, int32_t button) = 0;
  virtual bool OnMouseButtonUp(S2DFloatVector point, int32_t button) = 0;
};

// Filters the canvas's buffer image: ApplyEffect answers the image holding
// the result (it may draw into work).
class S3DCanvasSerializer::ImageEffector : public ZSLObject {
  ZSL_DECLARE_CLASS(ImageEffector, ZSLObject)
 public:
  ~ImageEffector() override = default;
  virtual bool IsEffective() = 0;
  virtual MGLImageObject* ApplyEffect(MGLPaintContextInterface* context, MGLImageObject* work,
                                      MGLImageObject* source) = 0;
};

}  // namespace MirelGL
