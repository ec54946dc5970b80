// The canvas item: its properties, the frame buffer kept in step with them
// at frame preparation, and the passes over its drawing and filtering
// controllers (painting, filtering, hit tests and mouse input).
#include "common/mirelglx/render/composition/canvas/s3d_canvas_item.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using Controller = S3DSceneComposer::Controller;

// The record names the item sprite as its one base. The serializer side is a second branch that
// the record does not show, which is why IsKindOf and DynamicCast below ask both bases in turn.
ZSLRuntimeClass S3DCanvasSerializer::m_RuntimeClass = {"MirelGL::S3DCanvasSerializer",
                                                       &S3DSceneItemSprite::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* S3DCanvasSerializer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DCanvasSerializer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool S3DCanvasSerializer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return rc == &m_RuntimeClass || S3DSceneItemSprite::IsKindOf(rc) || ItemCommonSerializer::IsKindOf(rc);
}

// The class meets ZSLObject on two branches, so the cast must say which one: the canvas itself is
// handed out along the MGLSpriteFormed branch. The sprite side is asked before the serializer
// side, so a class that both could answer for comes from the sprite side.
ZSLObject* S3DCanvasSerializer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<MGLSpriteFormed*>(this));
  if (ZSLObject* sprite = S3DSceneItemSprite::DynamicCast(rc)) return sprite;
  return ItemCommonSerializer::DynamicCast(rc);
}

// The accessors below pick rows through index constants, so a row inserted or moved here needs
// those constants moved with it. The two rows fit_view_angle and fit_view_pos are commands shown
// as booleans: they hold no value, and setting one runs it.
const PROPERTY_DESCRIPTOR S3DCanvasSerializer::kCanvasProperties[kCanvasPropertyCount] = {
    {u"canvas_width", typeInteger, 0x1001, u"キャンバス幅", nullptr, 0, 0},
    {u"canvas_height", typeInteger, 0x1001, u"キャンバス高", nullptr, 0, 0},
    {u"canvas_framebuffer", typeBoolean, 0x1011, u"フレームバッファ", nullptr, 0, 0},
    {u"canvas_back_alpha", typeScalar, 0x1041, u"フレームバッファ背景α", nullptr, 0, 1},
    {u"canvas_center", typeVector2, 0x1001, u"基準座標", nullptr, 0, 0},
    {u"coords_mode", typeSelector, 0x101D, u"表示モード", nullptr, 0, 0},
    {u"depth_mask_op", typeSelector, 0x100D, u"表示モード", nullptr, 0, 0},
    {u"view3d_scale", typeScalar, 0x1001, u"表示スケール", u"単位座標当たりのピクセル数を指定します", 0, 0},
    {u"view2d_angle", typeScalar, 0x1041, u"表示視野角", nullptr, 1, 150},
    {u"fit_view_angle", typeBoolean, 0x1101, u"表示視野角を合わせる", nullptr, 0, 0},
    {u"fit_view_pos", typeBoolean, 0x1101, u"位置を2Dと3Dが一致するように変更する", nullptr, 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST S3DCanvasSerializer::kCanvasChain = {&ItemCommonSerializer::kItemChain,
                                                                    kCanvasPropertyCount, kCanvasProperties};
// The null keyword closes the table; GetChoiceList walks until it meets that entry, so it has to
// stay last.
const MSystem::KEYWORD_ENTRY S3DCanvasSerializer::kCoordsModes[3] = {
    {u"frame_3d", displayPlane}, {u"view_2d", displayScreen}, {nullptr, 0}};
const MSystem::KEYWORD_ENTRY S3DCanvasSerializer::kDepthMaskModes[6] = {
    {u"default", 0}, {u"write", 1}, {u"no_write", 2}, {u"no_write_gt", 3}, {u"no_test", 4}, {nullptr, 0}};

S3DCanvasSerializer::S3DCanvasSerializer() : ItemCommonSerializer(u"canvas", &kCanvasChain) {
  // The canvas is both the serializer and the scene item being serialized, so it attaches its own
  // Item part.
  AttachItem(static_cast<S3DScene::Item*>(this));
  S3DScene::Item::SetItemFlags(S3DScene::Item::GetItemFlags() | S3DScene::Item::itemTimer);
  S3DScene::Item::SetDrawLayer(kCanvasDrawLayer);
  // The item sprite's own default scale belongs to no angle: a new canvas
  // shows its 60 degrees as a loaded one does.
  SetViewScale(std::tan(m_fpView2DAngle * M_PI / 360.0));
}

// The serializer part goes first, then the item sprite.
S3DCanvasSerializer::~S3DCanvasSerializer() = default;

// Gives null for a missing or disabled controller, so a disabled one neither paints nor receives
// input. The static_cast down is right because DynamicCast was asked for exactly the ImageDrawer
// class and so hands out that part of the object.
S3DCanvasSerializer::ImageDrawer* S3DCanvasSerializer::DrawerOf(Controller* controller) {
  if (!controller || !controller->IsControllerEnabled()) return nullptr;
  return static_cast<ImageDrawer*>(controller->DynamicCast(&ImageDrawer::m_RuntimeClass));
}

S3DCanvasSerializer::ImageEffector* S3DCanvasSerializer::EffectorOf(Controller* controller) {
  if (!controller || !controller->IsControllerEnabled()) return nullptr;
  return static_cast<ImageEffector*>(controller->DynamicCast(&ImageEffector::m_RuntimeClass));
}

// ---- Properties ----

double S3DCanvasSerializer::GetScalar(uint32_t index) {
  switch (index) {
    // The alpha is kept in 255 steps, so a value may read back slightly changed: 0.5 is stored as
    // 128 and returned as about 0.502.
    case kBackAlphaIndex: return m_nBackAlpha / 255.0;
    case kView3DScaleIndex: return m_fpView3DScale;
    case kView2DAngleIndex: return m_fpView2DAngle;
    default: return ItemCommonSerializer::GetScalar(index);
  }
}

int32_t S3DCanvasSerializer::GetInteger(uint32_t index) {
  if (index == kWidthIndex) return m_size.width;
  if (index == kHeightIndex) return m_size.height;
  return ItemCommonSerializer::GetInteger(index);
}

bool S3DCanvasSerializer::GetBoolean(uint32_t index) {
  if (index == kFrameBufferIndex) return m_bFrameBuffer;
  // Commands have no state to report, so they read as false.
  if (index == kFitViewAngleIndex || index == kFitViewPosIndex) return false;
  return ItemCommonSerializer::GetBoolean(index);
}

const char16_t* S3DCanvasSerializer::GetString(uint32_t index) {
  if (index == kCoordsModeIndex) return MSystem::GetKeywordOfValue(kCoordsModes, GetDisplayMode());
  if (index == kDepthMaskIndex) return MSystem::GetKeywordOfValue(kDepthMaskModes, GetDepthMaskMode());
  return ItemCommonSerializer::GetString(index);
}

uint32_t S3DCanvasSerializer::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  if (index != kCenterIndex) return ItemCommonSerializer::GetVectorX(buffer, size, index);
  // The size must be exactly two doubles; otherwise nothing is written and the 0 returned says so.
  if (size != sizeof(double) * 2 || !buffer) return 0;
  const double xy[2] = {m_center.x, m_center.y};
  std::memcpy(buffer, xy, sizeof xy);
  return sizeof xy;
}

void S3DCanvasSerializer::SetScalar(uint32_t index, double value) {
  // This guard stands before the switch, so it covers the inherited scalar rows as well as the
  // canvas's own.
  if (!SceneLimits::Finite(value)) return;
  switch (index) {
    case kBackAlphaIndex: {
      const double a = std::nearbyint(value * 255.0);
      m_nBackAlpha = std::isnan(a) ? 0 : int32_t(a < 0.0 ? 0.0 : (a > 255.0 ? 255.0 : a));
      // The alpha goes into the top byte with the colour bits left at zero: 128 becomes
      // 0x80000000.
      SetFillBackColor(uint32_t(m_nBackAlpha) << 24, true);
      PostUpdate(nullptr);
      return;
    }
    case kView3DScaleIndex:
      // The plane's matrix is divided by it: zero, below zero or not
      // finite would fill it with infinities, so the last value stays.
      if (!std::isfinite(value) || !(value > 0.0)) return;
      m_fpView3DScale = value;
      // The scale is already worked into the item's matrix, so a new value has no effect there
      // until the transform is built again.
      UpdateItemTransform();
      return;
    case kView2DAngleIndex:
      // Held to its row's range so the view scale stays finite and above
      // zero; not a number keeps the last value.
      if (std::isnan(value)) return;
      // The view scale is the tangent of half the angle: 60 degrees gives tan 30, about 0.577, and
      // 90 degrees gives 1. The stored angle and the scale must change together.
      m_fpView2DAngle = value < kMinView2DAngle ? kMinView2DAngle : (value > kMaxView2DAngle ? kMaxView2DAngle : value);
      SetViewScale(std::tan(m_fpView2DAngle * M_PI / 360.0));
      return;
    default: ItemCommonSerializer::SetScalar(index, value);
  }
}

void S3DCanvasSerializer::SetInteger(uint32_t index, int32_t value) {
  // A new size is just stored. The frame buffer is compared with it in UpdateFrameBuffer and the
  // centre is worked out from it in UpdateCenterPosition, both at the next frame preparation.
  if (index == kWidthIndex) {
    m_size.width = value;
    SetReferenceWidth(value);
  } else if (index == kHeightIndex) {
    // Of the remaining integer rows, the render priority alone is passed to the base; a set of
    // another index is ignored.
    m_size.height = value;
  } else if (index == kRenderPriorityIndex) {
    ItemCommonSerializer::SetInteger(index, value);
  }
}

void S3DCanvasSerializer::SetBoolean(uint32_t index, bool value) {
  if (index == kFrameBufferIndex) {
    m_bFrameBuffer = value;  // the buffer follows at the next preparation
  } else if (index == kFitViewAngleIndex) {
    // The value is not looked at: setting false runs the command just as setting true does.
    FitViewAngle();
  } else if (index == kFitViewPosIndex) {
    FitViewPosition();
  } else {
    ItemCommonSerializer::SetBoolean(index, value);
  }
}

void S3DCanvasSerializer::SetString(uint32_t index, const char16_t* text) {
  if (index == kCoordsModeIndex) {
    // The present mode is passed as the default for the keyword look-up.
    SetDisplayMode(int32_t(MSystem::GetKeywordValue(kCoordsModes, text, GetDisplayMode())));
    // The matrix is divided by the 3D scale in plane mode but not in screen mode, so a change of
    // mode needs the transform rebuilt.
    UpdateItemTransform();
  } else if (index == kDepthMaskIndex) {
    SetDepthMaskMode(int32_t(MSystem::GetKeywordValue(kDepthMaskModes, text, GetDepthMaskMode())));
  } else {
    ItemCommonSerializer::SetString(index, text);
  }
}

uint32_t S3DCanvasSerializer::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (index != kCenterIndex) return ItemCommonSerializer::SetVectorX(index, buffer, size);
  if (size != sizeof(double) * 2 || !buffer) return 0;
  double xy[2];
  std::memcpy(xy, buffer, sizeof xy);
  // Both numbers are checked before either is stored, so a refused vector leaves the old centre
  // whole. The new one reaches the sprite through UpdateCenterPosition at the next preparation.
  if (!SceneLimits::FiniteReals(xy, 2)) return 0;
  m_center = {xy[0], xy[1]};
  return sizeof xy;
}

bool S3DCanvasSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  const MSystem::KEYWORD_ENTRY* table =
      index == kCoordsModeIndex ? kCoordsModes : (index == kDepthMaskIndex ? kDepthMaskModes : nullptr);
  if (!table) return ItemCommonSerializer::GetChoiceList(index, out);
  for (; table->pwszKeyword; ++table) out.Add(new MSystem::SString(table->pwszKeyword));
  return true;
}

bool S3DCanvasSerializer::IsPropertyEnabled(uint32_t index) {
  // Which rows can be edited follows the display mode: the 3D scale belongs to the plane, the
  // angle and its fit command to the screen, and the depth mask to a plane drawn without a frame
  // buffer.
  const bool plane = GetDisplayMode() == displayPlane;
  switch (index) {
    case 7: case 8: case 9: case 10: case 11: case 15: case 16: return false;
    case kDepthMaskIndex: return !m_bFrameBuffer && plane;
    case kView3DScaleIndex: return plane;
    case kView2DAngleIndex:
    case kFitViewAngleIndex: return GetDisplayMode() == displayScreen;
    default: return true;
  }
}

const char16_t* S3DCanvasSerializer::GetGroupCaption(uint32_t category) {
  if (category == 0) return u"基本設定";
  if (category == 1) return u"キャンバス";
  return nullptr;
}

void S3DCanvasSerializer::SetScaleFromMatrix(const S3DMatrix& m) {
  ItemCommonSerializer::SetScaleFromMatrix(m);
  UpdateItemTransform();
}

// Divides the 3x3 part in place after the base has run, leaving the position alone. It relies on
// the base writing the matrix anew; a second division of the same record would shrink the plane
// twice. With a scale of 100, a diagonal entry of 1 becomes 0.01, so 100 pixels cover one unit of
// space.
void S3DCanvasSerializer::UpdateItemTransform() {
  ItemCommonSerializer::UpdateItemTransform();
  if (GetDisplayMode() != displayPlane) return;
  S3DScene::LocalTransform* record = GetItemTransformForWrite();
  if (!record) return;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) record->matrix.m[r][c] /= m_fpView3DScale;
}

// ---- Frame preparation ----

void S3DCanvasSerializer::SetStereoBuffer(bool stereo) {
  // An unchanged setting must not reach the buffer; a changed one makes UpdateFrameBuffer see a
  // stereo mismatch and remake it at once.
  if (stereo == m_bStereoBuffer) return;
  m_bStereoBuffer = stereo;
  UpdateFrameBuffer();
}

// Brings the buffer in line with the switch, the size and the stereo setting. It runs at each
// frame preparation, so a buffer that already matches is left untouched, picture included.
void S3DCanvasSerializer::UpdateFrameBuffer() {
  if (!m_bFrameBuffer) {
    if (IsBuffered()) ReleaseBuffer();
    return;
  }
  if (Buffer* buffer = GetBuffer()) {
    MGLImageInfo info;
    // An image that cannot report its size counts as the wrong size and is replaced.
    const bool sized = buffer->GetImage()->GetImageInfo(&info) == 0 && info.width == m_size.width &&
                       info.height == m_size.height;
    if (!sized || buffer->IsStereo() != m_bStereoBuffer) ReleaseBuffer();
  }
  // Still buffered here means the checks above found nothing to change.
  if (IsBuffered()) return;
  CreateBuffer(m_size.width, m_size.height, 0, 32, kBufferFlags, false, m_bStereoBuffer, 1);
  // The scene hands its device out once, usually before the first frame
  // made this buffer: the new buffer paints on that device from the start.
  if (S3DScene* scene = GetItemScene()) AttachBufferDevice(scene->GetRenderDevice());
  // A newly made buffer has not been painted yet, so the background is set and an update posted
  // along with it.
  SetFillBackColor(uint32_t(m_nBackAlpha) << 24, true);
  PostUpdate(nullptr);
}

void S3DCanvasSerializer::AttachBufferDevice(S3DRenderDevice* device) {
  if (!device) return;
  // Held from fetching the buffer to remaking its images, so both steps work on the same buffer.
  SyncLock hold(this);
  Buffer* buffer = GetBuffer();
  if (!buffer) return;
  S3DRenderContext* context = buffer->GetRenderContext();
  // The same device may be offered again; returning here avoids remaking the images and losing
  // what is painted in them.
  if (context->GetRenderDevice(0) == device) return;
  if (context->SetRenderDevice(device, 0, 0) != 0) return;
  // The images follow the context: remade for the device now painting them.
  MGLImageInfo info;
  if (buffer->GetImage()->GetImageInfo(&info) == 0)
    CreateBuffer(info.width, info.height, info.format, info.depth, buffer->GetBufferFlags(), buffer->HasDepth(),
                 buffer->IsStereo(), buffer->GetDeviceKind());
}

// The centre is half the canvas size plus the canvas_center offset: 640 by 480 with an offset of
// (10, -20) gives (330, 220). An unchanged result returns early, so a still canvas posts no update
// from here.
void S3DCanvasSerializer::UpdateCenterPosition() {
  const double x = m_size.width / 2.0 + m_center.x;
  const double y = m_size.height / 2.0 + m_center.y;
  const S2DVector now = GetCenterPosition();
  if (now.x == x && now.y == y) return;
  SyncLock hold(this);
  // The update is posted on both sides of the move, once with the old centre in force and once
  // with the new.
  PostUpdate(nullptr);
  SetCenterPosition(x, y);
  PostUpdate(nullptr);
}

// One enabled drawer or one effector that is in effect is enough, so the loop stops at the first
// found.
void S3DCanvasSerializer::PostRepaintIfDrawn() {
  bool repaint = false;
  // The loops over controllers in this file each run under a ControllerWalk; a new one needs it
  // too.
  ControllerWalk walk(*this);
  for (uint32_t i = 0; i < GetControllerCount() && !repaint; ++i) {
    Controller* c = GetController(i);
    if (DrawerOf(c)) repaint = true;
    else if (ImageEffector* e = EffectorOf(c)) repaint = e->IsEffective();
  }
  if (repaint) PostUpdate(nullptr);
}

void S3DCanvasSerializer::OnUpdateFrame(S3DScene* scene) {
  // The buffer and the centre are settled before the base prepares the sprite, so that it works
  // with this frame's size and place.
  UpdateFrameBuffer();
  UpdateCenterPosition();
  // The first argument sets flags and the second clears them, so the no-write flag is on in plane
  // mode and off in screen mode.
  if (GetDisplayMode() == displayPlane) ModifyDrawFlags(paintWithZOrderNoWrite, 0);
  else ModifyDrawFlags(0, paintWithZOrderNoWrite);
  // A buffer keeps its last picture until an update is posted, so a buffered canvas with something
  // to draw asks for one at each preparation.
  if (m_bFrameBuffer) PostRepaintIfDrawn();
  S3DSceneItemSprite::OnUpdateFrame(scene);
}

void S3DCanvasSerializer::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  // Both bases have their own OnTimer and neither call stands in for the other, so both are made,
  // the scene item's first.
  S3DScene::Item::OnTimer(scene, elapsedMs);
  ItemCommonSerializer::OnTimer(scene, elapsedMs);
}

void S3DCanvasSerializer::OnItemEvent0(intptr_t value) {
  ItemCommonSerializer::OnItemEvent0(value);
  // The scene sends its render device with this event (S3DScene's
  // SetRenderDevice), not a render context.
  AttachBufferDevice(reinterpret_cast<S3DRenderDevice*>(value));
}

// ---- Binding to a scene ----

void S3DCanvasSerializer::AttachScene(S3DScene* scene, int32_t width, int32_t height) {
  // The scene's mutex is taken over before the base attaches. A scene without one leaves the
  // present lock in use, but is still remembered for DetachScene.
  if (scene) {
    m_pLockScene = scene;
    if (MSystem::SSharableMutex* mutex = scene->GetSyncObject()) UseSyncLock(mutex);
  }
  ItemCommonSerializer::AttachScene(scene, width, height);
}

void S3DCanvasSerializer::DetachScene(S3DScene* scene) {
  // A detach by some other scene must not take away the lock of the scene the canvas is bound to,
  // hence the comparison. The lock goes back to the global one before the base detaches.
  if (scene && scene == m_pLockScene) {
    m_pLockScene = nullptr;
    UseSyncLock(MSystem::g_mutexGlobal);
  }
  ItemCommonSerializer::DetachScene(scene);
}

void S3DCanvasSerializer::UseSyncLock(MSystem::SSharableMutex* lock) {
  MSystem::SSharableMutex* old = GetSyncLock();
  // While the lock is held the pointer stays as it is: a swap then would make the later unlock
  // release a different mutex from the one that was locked.
  if (!lock || lock == old || GetSyncLockCount() != 0) return;
  // Held while the pointer changes: a thread inside a locked pass finishes
  // it (and unlocks the lock it took) first.
  const bool held = old && old->Wait(-1) == 0;
  SetSyncLock(lock);
  // What was taken is the old mutex, so that one is released, not the one just installed.
  if (held) old->Release();
}

// Returns 0 with the lock held; another result means nothing is held, 1 if there is no lock at
// all. Example: a thread waits on the global mutex while another swaps in a scene's. When it
// wakes, the pointer no longer matches, so it releases the global mutex and waits on the scene's.
// The timeout starts afresh on each try.
int32_t S3DCanvasSerializer::LockSync(int64_t timeoutMs) {
  // The swap happens only under the old lock, so the named lock cannot
  // change while it is held; a waiter woken after a swap tries again.
  for (;;) {
    MSystem::SSharableMutex* lock = GetSyncLock();
    if (!lock) return 1;
    const int32_t result = lock->Wait(timeoutMs);
    if (result != 0 || GetSyncLock() == lock) return result;
    lock->Release();
  }
}

// ---- Painting and filtering ----

uint32_t S3DCanvasSerializer::Notify(void* context, uint32_t flags) {
  const uint32_t bits = ItemCommonSerializer::Notify(context, flags);
  // Just a mark is set here; the list itself is cleared by the next paint pass, in
  // DropStaleDrawList.
  if (flags & 0x1) m_bStaleList.store(true);
  return bits;
}

void S3DCanvasSerializer::OnDetachController(Controller* controller) {
  ItemCommonSerializer::OnDetachController(controller);
  // The draw list can still hold images the departed controller added, so it must not be played
  // again as it stands.
  m_bStaleList.store(true);
}

void S3DCanvasSerializer::OnBeginPaint() {
  // Cleared before the painting rather than after it: a mark set while the painting runs then
  // survives and causes another repaint.
  m_bStaleList.store(false);  // the list is painted anew from here
  S3DSceneItemSprite::OnBeginPaint();
}

void S3DCanvasSerializer::DropStaleDrawList() {
  // Reading and clearing the mark in one step lets a single pass do the clearing when two arrive
  // together, and keeps a mark set later.
  if (!m_bStaleList.exchange(false)) return;
  {
    SyncLock hold(this);
    GetDrawList()->Clear();
  }
  // Posted after the lock's scope has closed. The pass now running finds an emptied list, so the
  // update is what brings the content back.
  PostUpdate(nullptr);
}

void S3DCanvasSerializer::PaintChildren(MGLPaintContextInterface* context, int32_t eye) {
  // Both child passes, to a context and to a list, drop a stale list before the base plays it.
  DropStaleDrawList();
  S3DSceneItemSprite::PaintChildren(context, eye);
}

void S3DCanvasSerializer::PaintChildrenToList(MGLDrawImageParamList* list, int32_t eye) {
  DropStaleDrawList();
  S3DSceneItemSprite::PaintChildrenToList(list, eye);
}

void S3DCanvasSerializer::PaintFormToList(MGLDrawImageParamList* list) {
  if (!list) return;
  ControllerWalk walk(*this);
  MSystem::SCriticalSection::AutoLock drawing(&m_drawLock);
  // Runs from the last controller to the first, so controller 0 is painted last and lies on top.
  // OfferToDrawers goes the other way to match.
  for (uint32_t i = GetControllerCount(); i-- > 0;)
    if (ImageDrawer* drawer = DrawerOf(GetController(i))) drawer->Draw(*list);
}

void S3DCanvasSerializer::AddImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* rect) {
  // The same lock is held while the drawers paint in PaintFormToList, so an image is not added in
  // the middle of that pass.
  MSystem::SCriticalSection::AutoLock drawing(&m_drawLock);
  GetDrawList()->AddImage(param, image, rect);
}

void S3DCanvasSerializer::AddImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                                    const MGLImageRect* const* rects) {
  if (!params || !images) return;
  // Taken once for the whole batch, so its images stay together in the list. The rects array may
  // be null, in which case the images go in without a rectangle.
  MSystem::SCriticalSection::AutoLock drawing(&m_drawLock);
  for (uint32_t i = 0; i < count; ++i) GetDrawList()->AddImage(params[i], images[i], rects ? rects[i] : nullptr);
}

// The work image at the canvas size; false for a size no buffer can have
// (the sizes come from documents) or an image that could not be made.
bool S3DCanvasSerializer::MakeWorkImage() {
  const int32_t w = m_size.width, h = m_size.height;
  // The product is taken in 64 bits so that two large sides cannot overflow it. On refusal the old
  // work image is released too, so none of an earlier size stays behind.
  if (w <= 0 || h <= 0 || w > kMaxBufferSide || h > kMaxBufferSide || int64_t(w) * h > kMaxBufferPixels) {
    m_workImage.ReleaseBuffer();
    return false;
  }
  MGLImageInfo info;
  // Filtering can ask for this image repeatedly, so one of the right size is reused.
  if (m_workImage.GetImageInfo(&info) == 0 && info.width == w && info.height == h) return true;
  m_workImage.ReleaseBuffer();
  return m_workImage.CreateImage(w, h, 0, 32, kBufferFlags) == 0 && m_workImage.GetImageInfo(&info) == 0;
}

MGLImageObject* S3DCanvasSerializer::ProcessBufferImage(MGLPaintContextInterface* context, MGLImageObject* work,
                                                       MGLImageObject* image) {
  // The source is whatever the last effect returned, and an effect must not read and write one
  // image. With three effects that return their target, the first goes from image to work, the
  // second from work to m_workImage, the third back from m_workImage to work.
  MGLImageObject* source = image;
  ControllerWalk walk(*this);
  for (uint32_t i = GetControllerCount(); i-- > 0;) {
    ImageEffector* effector = EffectorOf(GetController(i));
    if (!effector || !effector->IsEffective()) continue;
    MGLImageObject* target = work;
    if (target == source) {
      if (!MakeWorkImage()) continue;  // no image to filter into: passed over
      target = &m_workImage;
    }
    source = effector->ApplyEffect(context, target, source);
  }
  // The result may lie in the image passed in, in work or in m_workImage, so the caller has to use
  // the returned pointer. Without an effective effector it is the image unchanged.
  return source;
}

// ---- Hit tests and mouse input ----

template <class F>
bool S3DCanvasSerializer::OfferToDrawers(F f) {
  // Controller 0 is painted on top, so it is asked first; the first drawer to answer true ends the
  // round and those beneath it hear nothing.
  ControllerWalk walk(*this);
  for (uint32_t i = 0; i < GetControllerCount(); ++i)
    if (ImageDrawer* drawer = DrawerOf(GetController(i)))
      if (f(drawer)) return true;
  return false;
}

MGLSprite* S3DCanvasSerializer::GetHitSpriteAt(MGLDoublePoint* point) {
  // Hit tests ask the sprite side first and the drawers after it, while the move, wheel and button
  // handlers below offer to the drawers first. A hit on a drawer is reported as the canvas itself,
  // since a drawer is not a sprite.
  if (MGLSprite* hit = MGLSpriteFormed::GetHitSpriteAt(point)) return hit;
  if (!point) return nullptr;
  const MGLDoublePoint p = *point;
  return OfferToDrawers([&](ImageDrawer* d) { return d->HitTest(&p); }) ? this : nullptr;
}

bool S3DCanvasSerializer::IsHitSprite(double x, double y) {
  if (MGLSpriteFormed::IsHitSprite(x, y)) return true;
  const MGLDoublePoint p{x, y};
  return OfferToDrawers([&](ImageDrawer* d) { return d->HitTest(&p); });
}

bool S3DCanvasSerializer::OnMouseMove(double x, double y, uint64_t flags) {
  const S2DFloatVector p{float(x), float(y)};
  if (OfferToDrawers([&](ImageDrawer* d) { return d->OnMouseMove(&p); })) return true;
  return MGLSpriteFormed::OnMouseMove(x, y, flags);
}

void S3DCanvasSerializer::OnMouseLeave(uint64_t flags) {
  OfferToDrawers([](ImageDrawer* d) {
    d->OnMouseLeave();
    return false;  // every drawer hears it
  });
  // Passed on in every case, because the lambda above does not consume the event.
  MGLSpriteFormed::OnMouseLeave(flags);
}

bool S3DCanvasSerializer::OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) {
  const S2DFloatVector p{float(x), float(y)};
  // 256 units of delta make an amount of 1; -128 gives -0.5.
  const float amount = float(delta) / 256.0f;
  if (OfferToDrawers([&](ImageDrawer* d) { return d->OnMouseWheel(p, amount); })) return true;
  return MGLSpriteFormed::OnMouseWheel(delta, x, y, flags);
}

bool S3DCanvasSerializer::OnMouseButtonDown(double x, double y, uint64_t flags) {
  const S2DFloatVector p{float(x), float(y)};
  const int32_t button = FormButtonOf(flags);
  if (OfferToDrawers([&](ImageDrawer* d) { return d->OnMouseButtonDown(p, button); })) return true;
  return MGLSpriteFormed::OnMouseButtonDown(x, y, flags);
}

bool S3DCanvasSerializer::OnMouseButtonUp(double x, double y, uint64_t flags) {
  const S2DFloatVector p{float(x), float(y)};
  const int32_t button = FormButtonOf(flags);
  // The release is offered from the top anew; nothing here records which drawer took the press.
  if (OfferToDrawers([&](ImageDrawer* d) { return d->OnMouseButtonUp(p, button); })) return true;
  return MGLSpriteFormed::OnMouseButtonUp(x, y, flags);
}

// ---- Commands ----

namespace {

S3DSceneComposer::Composition* CompositionOf(S3DSceneComposer::ItemSerializer* serializer) {
  // Null when the item has no composition or one of another kind; both fit commands then do
  // nothing.
  return dynamic_cast<S3DSceneComposer::Composition*>(serializer->GetComposition());
}

S3DScene::Camera* CameraOfItem(S3DScene::Item* item) {
  return item ? zsl_cast<S3DScene::Camera>(static_cast<MGLObject*>(item)) : nullptr;
}

}  // namespace

// The landed editor interface sets values from text only, with no labelled
// edit step: the stored values are written directly with or without one.
void S3DCanvasSerializer::FitViewAngle() {
  S3DSceneComposer::Composition* composition = CompositionOf(this);
  S3DSceneComposer::CompositionInfo* info = composition ? composition->GetDefinition() : nullptr;
  if (!info) return;
  const S3DScreenProjection& projection = info->GetScreenProjection();
  // The ratio is the tangent of half the view angle, so the full angle in degrees is atan(ratio) x
  // 360 / pi: equal x and focal give a ratio of 1, 45 degrees each side and 90 in all.
  const float ratio = projection.x / projection.focal;
  // Definitions come from documents: a projection that gives no angle
  // keeps the last one, another is held to the row's range as a set is.
  const double angle = std::atan(double(ratio)) * 360.0 / M_PI;
  if (std::isnan(angle)) return;
  m_fpView2DAngle = std::clamp(angle, kMinView2DAngle, kMaxView2DAngle);
}

void S3DCanvasSerializer::FitViewPosition() {
  if (GetDisplayMode() != displayScreen) return;
  S3DSceneComposer::Composition* composition = CompositionOf(this);
  S3DSceneComposer::CompositionInfo* info = composition ? composition->GetDefinition() : nullptr;
  S3DScene* scene = composition ? composition->GetScene() : nullptr;
  if (!info || !scene) return;
  // The scene's current camera is preferred; the definition's default camera, found by its path,
  // is used when there is none or the current item is not a camera.
  S3DScene::Camera* camera = CameraOfItem(scene->GetCurrentCamera());
  if (!camera) {
    auto* found = dynamic_cast<S3DSceneComposer::ItemCommonSerializer*>(
        composition->FindItemByPath(info->GetDefaultCamera()));
    camera = found ? CameraOfItem(found->GetItem()) : nullptr;
  }
  if (!camera) return;
  S3DMatrix r;
  S3DVector t;
  S3DScene::GetCameraTransform(r, t, camera);
  S3DMatrix q;
  q.SetInverse(r);
  const S3DScreenProjection& projection = info->GetScreenProjection();
  const double screenWidth = info->GetScreenSize().width;
  const float ratio = projection.x / projection.focal;
  // The depth at which the canvas fills its own view angle. With a canvas width of 640, a screen
  // width of 1280, x 640, focal 1000 and 60 degrees: 500 x 0.64 / 0.577 is about 554, where the
  // half width of 320 spans 30 degrees.
  const double z = (m_size.width / screenWidth * projection.focal) * double(ratio) /
                   std::tan(m_fpView2DAngle * M_PI / 360.0);
  // The canvas's corner relative to its middle, in the camera's space. The halves are integer
  // divisions, so a width of 641 gives -320.
  const S3DVector v{-double(m_size.width / 2), -double(m_size.height / 2), z};
  // Goes from the camera's space back to the scene's: p is the point for which r * p - t gives v.
  const S3DVector p = q * (v + t);
  // A screen width of 0 or a projection without a focal length gives no
  // place: the item stays where it was rather than at infinity.
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
  // The rotation is checked as well before the record is fetched for writing, so position and
  // matrix change together or not at all.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!std::isfinite(q.m[r][c])) return;
  S3DScene::LocalTransform* record = GetItemTransformForWrite();
  if (!record) return;
  record->position = p;
  record->matrix = q;
}

}  // namespace MirelGL
