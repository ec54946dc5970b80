// The scene item sprite: registration, drawing in 3D and the conversions
// between the sprite and the scene's screen.
#include "common/mirelglx/sprite/s3d_scene_item_sprite.h"

#include <cmath>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/mgl_image_no_shade_material_interface.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/render/s3d_scene_camera.h"

namespace MirelGL {

ZSLRuntimeClass S3DSceneItemSprite::m_RuntimeClass = {"MirelGL::S3DSceneItemSprite",
                                                      &MGLSpriteFormed::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* S3DSceneItemSprite::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DSceneItemSprite::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The object belongs to two class chains, the sprite's and the scene item's, and answers for both.
bool S3DSceneItemSprite::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DScene::Item::m_RuntimeClass.IsDerivedFrom(rc);
}

ZSLObject* S3DSceneItemSprite::DynamicCast(const ZSLRuntimeClass* rc) {
  // The roots the two sides share (MGLObject and below) are the sprite's.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<MGLSpriteFormed*>(this));
  // The item side has an MGLObject part of its own, so the cast is led through the item; a direct
  // cast to ZSLObject would be ambiguous.
  if (S3DScene::Item::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MGLObject*>(static_cast<S3DScene::Item*>(this)));
  return nullptr;
}

namespace {

// Item cross and dot products on the scene's vectors.
S3DVector Cross(const S3DVector& a, const S3DVector& b) {
  // Right-handed order: the x axis crossed with the y axis gives the z axis. Swapping the
  // arguments turns the sign, which matters in GlobalToLocal.
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const S3DVector& a, const S3DVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A vector of length zero comes back unchanged instead of being divided by zero, so a caller that
// needs a direction must test the length itself.
S3DVector Normalised(const S3DVector& v) {
  const double length = v.Length();
  return length > 0.0 ? v / length : v;
}

}  // namespace

S3DSceneItemSprite::S3DSceneItemSprite() {
  S3DScene::Item::m_nFlags |= itemUpdateFrame;
  // DrawBufferImage chooses its material by this draw flag.
  ModifyDrawFlags(paintWithZOrderNoWrite, 0);
}

S3DSceneItemSprite::~S3DSceneItemSprite() {
  // Out of the 2D tree first (the sprite base would wait without limit).
  if (MGLSprite::GetParent()) DetachSyncTimeout(kDetachTimeout);
  // Only this sprite's registry entries, in the scene sprite it registered
  // with and in its space's: the others stay usable until the next rebuild.
  S3DSceneSprite* registered = S3DSceneSprite::FromObject(m_refRegisteredIn.GetTarget());
  // The registries are cleared while the item still sits in its space, because the second scene
  // sprite is found through that space. Leaving the space comes after, and the reference behind
  // the registered pointer is dropped last.
  if (registered) registered->ReleaseItemSprite(this);
  S3DScene::Space* holder = GetOwnerSpace();
  if (!holder) holder = GetParentSpace();
  if (holder) {
    S3DSceneSprite* owner = S3DSceneSprite::FromObject(holder->GetScene());
    // When both ways lead to the same scene sprite, its entries are already gone.
    if (owner && owner != registered) owner->ReleaseItemSprite(this);
  }
  if (S3DScene::Space* owner = GetOwnerSpace()) owner->RemoveItem(this);
  m_refRegisteredIn.ReleaseReference();
}

S3DScene* S3DSceneItemSprite::GetItemScene() const {
  S3DScene::Space* space = GetParentSpace();
  return space ? space->GetScene() : nullptr;
}

// Reduces the scene's view to 0 or 1 for one eye, or -1 for no particular eye; a null scene and
// any other number also give -1. Render takes the left image for view 1.
int32_t S3DSceneItemSprite::ViewOf(S3DScene* scene) {
  const int32_t view = scene ? scene->GetCurrentView() : -1;
  return view == 0 || view == 1 ? view : -1;
}

S3DScene::Camera* S3DSceneItemSprite::ViewCamera(S3DScene* scene) {
  if (!scene) return nullptr;
  // The current camera is kept as a general item, so it is used just when it really is a camera;
  // otherwise the main camera serves.
  if (S3DScene::Item* current = scene->GetCurrentCamera())
    if (S3DScene::Camera* camera = zsl_cast<S3DScene::Camera>(static_cast<MGLObject*>(current))) return camera;
  return scene->GetMainCamera();
}

// ---- Sprite side ----

MGLSprite* S3DSceneItemSprite::SceneSpriteOf(S3DScene* scene) {
  // A scene need not be a sprite, so callers have to expect null here even for a valid scene.
  return scene ? zsl_cast<MGLSprite>(static_cast<MSystem::SObject*>(scene)) : nullptr;
}

bool S3DSceneItemSprite::IsShownInsideItself(S3DScene* scene) {
  MGLSprite* self = this;
  MGLSprite* at = SceneSpriteOf(scene);
  // Upwards through scene sprites and 2D parents; an item sprite's step is
  // its own scene's sprite (its GetParent would run this walk again).
  for (int32_t hops = 0; at; ++hops) {
    // If item A lies in a scene whose sprite is a 2D child of A, the walk goes from that scene
    // sprite to A and answers true. The hop limit ends loops that do not pass through this sprite,
    // and treats them as nested too.
    if (at == self || hops >= kShownDepthLimit) return true;
    S3DSceneItemSprite* item = FromObject(at);
    MGLSprite* above = item ? SceneSpriteOf(item->GetItemScene()) : nullptr;
    // An item whose scene is no sprite falls back to its 2D parent. The qualified call avoids the
    // override in this class, which would start this walk again.
    at = above ? above : at->MGLSprite::GetParent();
  }
  return false;
}

MGLSprite* S3DSceneItemSprite::GetParent() {
  S3DScene* scene = GetItemScene();
  // Outside any scene it is a sprite of the 2D tree like any other: its
  // parent there keeps the tree's walks (rings, moves, detaching) right.
  if (!scene) return MGLSprite::GetParent();
  // Null for a sprite nested in itself gives upward walks an end.
  return !IsShownInsideItself(scene) ? SceneSpriteOf(scene) : nullptr;
}

void S3DSceneItemSprite::PostUpdate(const MGLImageRect* rect) {
  // The rectangle is in this sprite's own coordinates and is not converted for the scene, so the
  // parent gets null; the sprite base still receives the rectangle itself.
  if (MGLSprite* parent = GetParent()) parent->PostUpdate(nullptr);
  MGLSpriteFormed::PostUpdate(rect);
}

bool S3DSceneItemSprite::PostCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                                     bool overwritable) {
  // The sprite's own handling comes first; a command it does not take is offered to the parent,
  // and without a parent the answer is false.
  if (MGLSpriteFormed::PostCommand(command, param, code, priority, overwritable)) return true;
  MGLSprite* parent = GetParent();
  return parent ? parent->OnCommand(command, param, code, priority, overwritable) : false;
}

void S3DSceneItemSprite::GetScreenMatrix(MGLAffine* matrix, S3DScene* scene) {
  S3DScene::ScreenProjection projection;
  if (scene) scene->GetCurrentProjection(projection);
  const float r = projection.x / projection.focal;
  // The half width cancels out, leaving view scale x focal x 2 x scale / reference width. With x
  // 320, focal 640, scale 1, view scale 0.5 and reference width 640, r is 0.5 and s is 0.5 / 0.5 x
  // 640 / 640 = 1. The sprite's origin lands on the projection's centre. Zero inputs can give
  // infinity or NaN, so each caller asks IsPlacedOnScreen next.
  const double s = m_fpViewScale / double(r) * (2.0 * double(projection.x) * double(projection.scale)) /
                   double(m_nReferenceWidth);
  *matrix = MGLAffine(float(s), 0.0f, 0.0f, float(s), projection.x, projection.y);
}

// Four values are enough, since GetScreenMatrix leaves a12 and a21 at zero.
bool S3DSceneItemSprite::IsPlacedOnScreen(const MGLAffine& m) {
  // A scale of 0, or one that is no finite number (a view scale, reference
  // width or screen distance of 0, infinity or NaN), places nothing.
  const float values[] = {m.a11, m.a22, m.a13, m.a23};
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return m.a11 != 0.0f && m.a22 != 0.0f;
}

bool S3DSceneItemSprite::LocalToGlobal(MGLDoublePoint* point) {
  S3DScene* scene = GetItemScene();
  if (!scene) return MGLSpriteFormed::LocalToGlobal(point);
  if (m_nDisplayMode == displayPlane) {
    S3DScene::Camera* camera = ViewCamera(scene);
    if (!camera) return MGLSpriteFormed::LocalToGlobal(point);
    // The plane branch works on a copy, so the caller's point is untouched when the place turns
    // out not to be visible.
    MGLDoublePoint p = *point;
    if (!MGLSpriteFormed::LocalToGlobal(&p)) return false;
    S3DMatrix m;
    S3DVector t;
    GetGlobalTransform(m, t);
    // The sprite's 2D result is a point on the item's plane z = 0, which the global transform
    // carries into the scene.
    const S3DVector w = m * S3DVector{p.x, p.y, 0.0} + t;
    S3DMatrix c;
    S3DVector e;
    S3DScene::GetCameraTransform(c, e, camera);
    // The offset is subtracted after the rotation, so e is already in camera axes. The depth test
    // below is written as a negated comparison, so that a NaN depth fails it as well.
    const S3DVector v = c * w - e;
    // Behind the camera, or a placement that is no number.
    if (!(v.z > 0.0) || !std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
    S2DVector screen;
    scene->ProjectToScreen(screen, v);
    if (!std::isfinite(screen.x) || !std::isfinite(screen.y)) return false;
    point->x = screen.x;
    point->y = screen.y;
    return true;
  }
  if (m_nDisplayMode == displayScreen) {
    MGLAffine m;
    GetScreenMatrix(&m, scene);
    if (!IsPlacedOnScreen(m)) return false;
    if (!MGLSpriteFormed::LocalToGlobal(point)) return false;
    const double x = point->x, y = point->y;
    point->x = double(m.a11) * x + double(m.a12) * y + double(m.a13);
    point->y = double(m.a21) * x + double(m.a22) * y + double(m.a23);
    return true;
  }
  return false;
}

bool S3DSceneItemSprite::GlobalToLocal(MGLDoublePoint* point) {
  S3DScene* scene = GetItemScene();
  if (!scene) return false;
  if (m_nDisplayMode == displayPlane) {
    S3DScene::Camera* camera = ViewCamera(scene);
    if (!camera) return false;
    S3DVector r, o;
    // The way back from the screen: r is the direction and o the start of the ray through the
    // screen point, in scene coordinates.
    scene->GetScreenRay(r, o, S2DVector{point->x, point->y}, camera);
    S3DMatrix m;
    S3DVector t;
    GetGlobalTransform(m, t);
    // These are the item's x and y unit steps as seen in the scene. The length of their cross
    // product is the area they span, and zero means the plane has collapsed.
    const S3DVector a = m * S3DVector{1.0, 0.0, 0.0}, b = m * S3DVector{0.0, 1.0, 0.0};
    S3DVector n = Cross(a, b);
    const double length = n.Length();
    r = Normalised(r);
    n = Normalised(n);
    // Cosine between ray and plane normal. Close to zero the ray runs along the plane, and the
    // division below would give a wild result.
    const double rn = Dot(r, n);
    // Parallel, a plane flat to a line, or numbers that are none.
    if (!(std::fabs(rn) >= kParallelLimit) || !(length > 0.0)) return false;
    // Distance along the ray to the plane. With the plane through z = 10, the ray starting at the
    // origin and both directions along z, it is 10 / 1 = 10.
    const double along = Dot(n, t - o) / rn;
    const S3DVector h = o + r * along - t;
    // Solves h = x a + y b without needing a and b to be perpendicular. With a = (2, 0, 0), b =
    // (0, 2, 0) and h = (6, 4, 0), the area is 4 and the results are 12 / 4 = 3 and 8 / 4 = 2.
    MGLDoublePoint local{Dot(Cross(h, b), n) / length, Dot(Cross(a, h), n) / length};
    if (!std::isfinite(local.x) || !std::isfinite(local.y)) return false;
    if (!MGLSpriteFormed::GlobalToLocal(&local)) return false;
    *point = local;
    return true;
  }
  if (m_nDisplayMode == displayScreen) {
    MGLAffine m;
    GetScreenMatrix(&m, scene);
    if (!IsPlacedOnScreen(m)) return false;
    // One scale serves both axes, because GetScreenMatrix puts the same value in a11 and a22. With
    // scale 2 and centre (320, 240), the screen point (420, 340) becomes (50, 50).
    const double s = m.a11;
    MGLDoublePoint local{(point->x - double(m.a13)) / s, (point->y - double(m.a23)) / s};
    if (!std::isfinite(local.x) || !std::isfinite(local.y)) return false;
    if (!MGLSpriteFormed::GlobalToLocal(&local)) return false;
    *point = local;
    return true;
  }
  return false;
}

// ---- Item side ----

int32_t S3DSceneItemSprite::Lock(int64_t timeoutMs, int64_t) { return LockSync(timeoutMs); }
// The item side shares the sprite's sync lock, so scene code and 2D code shut each other out. Each
// successful Lock needs its own Unlock.
int32_t S3DSceneItemSprite::Unlock() { return UnlockSync(); }
int32_t S3DSceneItemSprite::GetLockCount() { return GetSyncLockCount(); }

void S3DSceneItemSprite::OnUpdateFrame(S3DScene* scene) {
  // A scene shown inside this very sprite would prepare, paint and update
  // it inside itself without end: such an item sprite is not shown.
  if (IsShownInsideItself(scene)) return;
  OnBeginPaint();
  const int32_t view = ViewOf(scene);
  // Drawing still waiting in the list means the picture will change, so the scene sprite is told
  // before the list is flushed.
  if (!GetDrawList()->IsEmpty()) PostUpdate(nullptr);
  Buffer* buffer = GetBuffer();
  // With no particular eye set and a stereo buffer, both eye images have to be brought up to date
  // in this one call; otherwise a single flush for the given view is enough.
  if (view == -1 && buffer && buffer->IsStereo()) {
    FlushImage(0);
    OnAfterPaint(0);
    FlushImage(1);
    OnAfterPaint(1);
  } else {
    FlushImage(view);
    OnAfterPaint(view);
  }
  if (S3DSceneSprite* owner = S3DSceneSprite::FromObject(static_cast<MSystem::SObject*>(scene))) {
    MSystem::SObject* previous = m_refRegisteredIn.GetTarget();
    if (previous != static_cast<MGLSprite*>(owner)) {
      // Moved to another scene sprite: out of the former one's registry
      // now, so that a dying sprite has entries in one registry only.
      if (S3DSceneSprite* former = S3DSceneSprite::FromObject(previous)) former->ReleaseItemSprite(this);
      m_refRegisteredIn.SetReference(static_cast<MGLSprite*>(owner));
      // The stored generation was counted by the former scene sprite and means nothing to the new
      // one, so it is reset before the sprite is added there.
      m_nRegisteredGeneration = S3DSceneSprite::kNotRegistered;
    }
    owner->AddItemSpriteOnce(this, &m_nRegisteredGeneration);
  }
}

// Without a parent, the item's transform replaces the one on the context instead of building on
// it. Either way the context is changed, so callers wrap this in a push and a pop.
void S3DSceneItemSprite::ApplyItemTransform(S3DRenderContextInterface* context) {
  const S3DScene::LocalTransform& local = GetLocalTransform();
  const S3DColor color = local.GetColorRecord();
  if (S3DScene::Item::m_nFlags & itemNoParent)
    context->SetMatrixTransformation(local.matrix, local.position, &color, local.transparency);
  else
    context->AppendMatrixTransformation(local.matrix, local.position, &color, local.transparency);
}

void S3DSceneItemSprite::Render(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) {
  // The base item renders before the visibility tests, so it runs for a hidden sprite too.
  S3DScene::Item::Render(scene, context, a, b);
  if (!context || !IsVisible() || !(S3DScene::Item::m_nFlags & itemRender)) return;
  if (IsShownInsideItself(scene)) return;
  const int32_t view = ViewOf(scene);
  S3DScene::ItemEventListener* listener = GetEventListener();
  // Every way out from here on must pop this level and, if there is a listener, call its After
  // method to match Before; the early return in screen mode does both by hand.
  context->PushTransformation();
  context->SetOptionalFeature(featureOrderPriority, GetRenderOption(), nullptr, 0);
  if (listener) listener->BeforeItemRenderModel(scene, context, a, b);
  if (m_nDisplayMode == displayPlane) {
    MGLImageObject* image = view == 1 ? zsl_cast<MGLImageObject>(GetAttachedLeftImage())
                                      : zsl_cast<MGLImageObject>(GetAttachedImage());
    // A stereo sprite without a left image shows its ordinary image to both eyes.
    if (!image && view == 1) image = zsl_cast<MGLImageObject>(GetAttachedImage());
    if (image) {
      DrawBufferImage(context, image);
    } else {
      // With no attached image, the sprite paints into a list first, and the list is then drawn
      // under the item's transform.
      MGLDrawImageParamList list;
      PaintToList(&list, nullptr, view);
      DrawImageList(scene, context, a, b, &list);
    }
  } else if (m_nDisplayMode == displayScreen) {
    MGLAffine m;
    GetScreenMatrix(&m, scene);
    if (!IsPlacedOnScreen(m)) {
      if (listener) listener->AfterItemRenderModel(scene, context, a, b);
      context->PopTransformation();
      return;
    }
    context->PushTransformation();
    // In screen mode the item's matrix and position are left out; from its local transform just
    // the transparency is applied.
    context->AppendTransformation(m, GetLocalTransform().transparency);
    Paint(context, nullptr, view);
    context->PopTransformation();
  }
  if (listener) listener->AfterItemRenderModel(scene, context, a, b);
  context->PopTransformation();
}

void S3DSceneItemSprite::DrawBufferImage(S3DRenderContextInterface* context, MGLImageObject* image) {
  if (!context || !image) return;
  MGLPaintParam info;
  MGLAffine m;
  if (!GetTransformation(&info, &m, nullptr, -1)) return;
  const uint32_t flags = GetDrawParamFlags();
  // The no-write flag is tested first, so it wins when both depth flags are set. With neither, the
  // image is drawn without the depth buffer.
  S3DMaterial* material =
      (flags & paintWithZOrderNoWrite) ? MGLImageNoShadeMaterialInterface::GetSmoothNoZWriteMaterial(image)
      : (flags & paintWithZOrder)      ? MGLImageNoShadeMaterialInterface::GetSmoothMaterial(image)
                                       : MGLImageNoShadeMaterialInterface::GetSmoothNoZBufferMaterial(image);
  context->PushTransformation();
  ApplyItemTransform(context);
  // The sprite's 2D matrix widened to 3D, with z left alone. It is appended after the item's
  // transform, so the 2D placement happens within the item's plane.
  const S3DMatrix own(m.a11, m.a12, 0.0, m.a21, m.a22, 0.0, 0.0, 0.0, 1.0);
  context->AppendMatrixTransformation(own, S3DVector{m.a13, m.a23, 0.0}, nullptr, info.nTransparency);
  const int32_t n = info.countVertex;
  if (n >= 3 && info.pVertices) {
    MSystem::SArray<S4DFloatVector> vertices;
    MSystem::SArray<S2DFloatVector> uv;
    MSystem::SArray<uint32_t> indices;
    vertices.SetLength(uint32_t(n));
    uv.SetLength(uint32_t(n));
    // An outline of n points makes n - 2 triangles: 5 points need 3 triangles and 9 indices.
    indices.SetLength(uint32_t(n - 2) * 3);
    for (int32_t i = 0; i < n; ++i) {
      const float x = info.pVertices[2 * i], y = info.pVertices[2 * i + 1];
      vertices[uint32_t(i)] = S4DFloatVector{x, y, 0.0f, 1.0f};
      // Texture coordinates are image pixels, equal to the vertex position, not fractions from 0
      // to 1.
      uv[uint32_t(i)] = S2DFloatVector{x, y};
    }
    for (int32_t i = 2; i < n; ++i) {
      uint32_t* fan = &indices[uint32_t(i - 2) * 3];
      // All triangles share point 0: (0, 1, 2), (0, 2, 3), (0, 3, 4). Such a fan fills the outline
      // correctly when it is convex.
      fan[0] = 0, fan[1] = uint32_t(i - 1), fan[2] = uint32_t(i);
    }
    context->AddIndexedTriangleList(material, 0, uint32_t(n - 2), uint32_t(n), vertices.GetData(), nullptr,
                                    uv.GetData(), nullptr, indices.GetData());
  } else {
    MGLImageInfo size;
    if (image->GetImageInfo(&size) != 0) size = MGLImageInfo();
    const float x0 = 0.0f, y0 = 0.0f;
    // The far corners are the last pixel's coordinates, so a width of 256 gives 255.
    const float x1 = float(size.width - 1), y1 = float(size.height - 1);
    // Strip order: upper left, upper right, lower left, lower right. The two triangles share the
    // diagonal between points 1 and 2, and going round the rectangle instead would make them
    // overlap.
    const S4DFloatVector vertices[4] = {{x0, y0, 0, 1}, {x1, y0, 0, 1}, {x0, y1, 0, 1}, {x1, y1, 0, 1}};
    const S4DFloatVector normals[4] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
    const S2DFloatVector uv[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    S3DColor colors[4];
    for (S3DColor& c : colors) c = S3DColor{0xFFFFFFFFu, 0u};
    context->AddTriangleStrip(material, 2, 2, vertices, normals, uv, colors);
  }
  context->PopTransformation();
}

void S3DSceneItemSprite::DrawImageList(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b,
                                       MGLDrawImageParamList* list) {
  if (!context || !list) return;
  context->PushTransformation();
  ApplyItemTransform(context);
  // Mode 0 leaves the context's depth mask setting as it stands.
  if (m_nDepthMaskMode != 0) context->SetOptionalFeature(featureDepthMask, m_nDepthMaskMode, nullptr, 0);
  list->RenderTo(context, uint32_t(a), uint32_t(b), ViewOf(scene));
  context->PopTransformation();
}

}  // namespace MirelGL
