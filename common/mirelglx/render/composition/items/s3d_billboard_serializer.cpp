// The billboard item serializer (s3d_billboard_serializer.h).
#include "common/mirelglx/render/composition/items/s3d_billboard_serializer.h"

#include <algorithm>
#include <cmath>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene_camera.h"

namespace MirelGL {

using Billboard = S3DBillboardSerializer;
using Composition = S3DSceneComposer::Composition;

// The factory returns the new object through its BillboardItem base because ZSLObject is reached
// along more than one base, so a direct conversion would be ambiguous. FromObject goes back down
// the same path.
ZSLRuntimeClass Billboard::m_RuntimeClass = {
    "MirelGL::S3DBillboardSerializer", &S3DScene::BillboardItem::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::BillboardItem*>(new S3DBillboardSerializer); }};
const ZSLRuntimeClass* Billboard::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Billboard::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// m_RuntimeClass names only BillboardItem as its base class, so the chains of the two other bases
// have to be asked separately.
bool Billboard::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc) ||
         S3DParticleRenderTarget::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* Billboard::DynamicCast(const ZSLRuntimeClass* rc) {
  // The order matters for a class that lies on more than one chain: the first match decides which
  // subobject's address the caller receives.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::BillboardItem*>(this));
  if (S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<S3DSceneComposer::ItemCommonSerializer*>(this));
  if (S3DParticleRenderTarget::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<S3DParticleRenderTarget*>(this));
  return nullptr;
}

// DynamicCast hands back the ZSLObject inside the BillboardItem part, so the way down must pass
// through BillboardItem too; going through another base would give a wrong address. Null, or an
// object of another class, gives null.
Billboard* Billboard::FromObject(ZSLObject* object) {
  ZSLObject* root = object ? object->DynamicCast(&m_RuntimeClass) : nullptr;
  return root ? static_cast<Billboard*>(static_cast<S3DScene::BillboardItem*>(root)) : nullptr;
}

// Group 1 ("ビルボード設定") except the two names.
const PROPERTY_DESCRIPTOR Billboard::kBillboardProperties[kOwnPropertyCount] = {
    {u"image", typeSelector, 0x1004, u"画像", nullptr, 0, 0},
    {u"mesh_target", typeSelector, 0x1005, u"メッシュ出力先", nullptr, 0, 0},
    {u"billboard_center_x", typeScalar, 0x1040, u"画像中心ｘ座標", u"0.0～1.0 範囲のｘ座標", 0, 1},
    {u"billboard_center_y", typeScalar, 0x1040, u"画像中心ｙ座標", u"0.0～1.0 範囲のｙ座標", 0, 1},
    {u"billboard_zoom_x", typeScalar, 0x1000, u"画像ｘ拡大率", nullptr, 0, 0},
    {u"billboard_zoom_y", typeScalar, 0x1000, u"画像ｙ拡大率", nullptr, 0, 0},
    {u"billboard_angle", typeScalar, 0x1000, u"画像回転角", nullptr, 0, 0},
    {u"billboard_z_bias", typeScalar, 0x1000, u"ｚバイアス", nullptr, 0, 0},
    {u"billboard_z_operation", typeSelector, 0x100C, u"ｚバッファ操作", nullptr, 0, 0},
    {u"alpha_dithering", typeBoolean, 0x1001, u"αディザリング", nullptr, 0, 0},
    {u"billboard_visible", typeBoolean, 0x1001, u"ビルボード表示", nullptr, 0, 0},
    {u"billboard_auto_dir", typeBoolean, 0x1001, u"ビルボード常時正面", nullptr, 0, 0},
    {u"billboard_normal", typeDirection, 0x1000, u"ビルボード向き", nullptr, 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST Billboard::kBillboardChain = {&ItemCommonSerializer::kItemChain, kOwnPropertyCount,
                                                             kBillboardProperties};

// The order is a rule for GetString, which takes the first entry that fits: "z_write" has no bits,
// fits any state and therefore has to stay last.
const Billboard::ZOperation Billboard::kZOperations[3] = {
    {u"no_z_operation", kNoZOperation}, {u"no_z_write", kNoZWrite}, {u"z_write", 0}};

namespace {

// These indices follow the rows of kBillboardProperties one for one, from image at 19 to
// billboard_normal at 31. A row added or moved there needs the same change here, or values land in
// the wrong property.
enum : uint32_t {
  propImage = 19,
  propMeshTarget,
  propCentreX,
  propCentreY,
  propZoomX,
  propZoomY,
  propAngle,
  propZBias,
  propZOperation,
  propAlphaDithering,
  propVisible,
  propAutoDirection,
  propNormal,
};
// The layer's number as a mask bit. ResolveMeshTarget sets and clears this bit, while
// OnItemRenderEvent compares with the plain layer number.
constexpr uint32_t kMeshTargetLayerBit = 1u << Billboard::kMeshTargetLayer;

}  // namespace

Billboard::S3DBillboardSerializer() : SceneItemSerializer(u"billboard", &kBillboardChain) {
  m_nShadingA = kNoZWrite;
  S3DScene::BillboardItem::SetItemFlags(S3DScene::BillboardItem::GetItemFlags() | S3DScene::Item::itemUpdateFrame);
}

Billboard::~S3DBillboardSerializer() = default;

// ---------------------------------------------------------------- resolution

S3DSceneComposer::ResourceAssets* Billboard::ComposerAssets() {
  // Null without a composer; ResolveImage and GetChoiceList both check for it.
  S3DSceneComposer* composer = GetComposer();
  return composer ? &composer->GetAssets() : nullptr;
}

void Billboard::ResolveImage() {
  S3DSceneComposer::ResourceAssets* store = ComposerAssets();
  // An empty name or an absent store gives no image. The pointer and m_refImage are always set as
  // a pair, since LiveImage judges the pointer by the reference.
  Params().pImage = store && !m_strImage.IsEmpty() ? store->GetImage(m_strImage.GetString()) : nullptr;
  m_refImage = Params().pImage;
}

MGLImageObject* Billboard::LiveImage() {
  // A pointer whose reference has gone empty stands for an image that no longer exists, so it is
  // looked up again by name before anyone uses it. With no pointer at all there is no lookup here:
  // a name that was not found waits for Notify or for a different name in SetString.
  if (Params().pImage && !m_refImage.Get()) ResolveImage();
  return Params().pImage;
}

// Takes the image as given, without a lookup. With a null name the stored name is empty, and
// Notify then leaves this image alone.
void Billboard::SetImage(MGLImageObject* image, const char16_t* name) {
  Params().pImage = image;
  m_refImage = image;
  m_strImage.SetString(name ? name : u"");
}

// Stores the reference and the name as given, without a search by path; the layer bit is the
// business of ResolveMeshTarget.
void Billboard::SetMeshTarget(S3DSceneComposer::ItemSerializer* item, const char16_t* name) {
  m_refMeshTarget.SetReference(item ? static_cast<MSystem::SObject*>(item) : nullptr);
  m_strMeshTarget.SetString(name ? name : u"");
}

// An empty name counts as success: the billboard draws itself and needs no layer for a mesh. Only
// a name that leads to no item returns false, which Notify passes on as bit 0x2.
bool Billboard::ResolveMeshTarget() {
  if (m_strMeshTarget.IsEmpty()) {
    m_refMeshTarget.ReleaseReference();
    SetLayerMask(GetLayerMask() & ~kMeshTargetLayerBit);
    return true;
  }
  auto* composition = dynamic_cast<Composition*>(GetComposition());
  ItemSerializer* found = composition ? composition->FindItemByPath(m_strMeshTarget.GetString()) : nullptr;
  if (!found) return false;
  m_refMeshTarget.SetReference(static_cast<MSystem::SObject*>(found));
  SetLayerMask(GetLayerMask() | kMeshTargetLayerBit);
  return true;
}

// The base runs first and its result is kept. Flag 0x1 looks the image up, flag 0x2 the mesh
// target; only a target that was not found is reported back, a missing image is not.
uint32_t Billboard::Notify(void* context, uint32_t flags) {
  uint32_t result = SceneItemSerializer::Notify(context, flags);
  if ((flags & 0x1) && !m_strImage.IsEmpty()) ResolveImage();
  if ((flags & 0x2) && !ResolveMeshTarget()) result |= 0x2;
  return result;
}

// ---------------------------------------------------------------- values

S3DVector& Billboard::GetVector(S3DVector& out, uint32_t index) {
  if (index == propNormal) return out = m_vNormal;
  return ItemCommonSerializer::GetVector(out, index);
}

void Billboard::SetVector(uint32_t index, const S3DVector& value) {
  if (index == propNormal) {
    // A value the reader would refuse (not finite) keeps the old one.
    if (std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z)) m_vNormal = value;
    return;
  }
  ItemCommonSerializer::SetVector(index, value);
}

// Angle and depth bias live directly in Params(). Centre and zoom are kept apart as doubles,
// because what Params() needs from them depends on the image's size and is worked out in
// UpdateImageMetrics.
double Billboard::GetScalar(uint32_t index) {
  switch (index) {
    case propCentreX: return m_fpCentreX;
    case propCentreY: return m_fpCentreY;
    case propZoomX: return m_fpZoomX;
    case propZoomY: return m_fpZoomY;
    case propAngle: return Params().fpAngle;
    case propZBias: return Params().fpDepthOffset;
    default: return ItemCommonSerializer::GetScalar(index);
  }
}

void Billboard::SetScalar(uint32_t index, double value) {
  // Values the reader would refuse (not finite, for the angle and bias not
  // finite as a float) keep the old ones, so what is written reads back.
  if (index >= propCentreX && index <= propZBias &&
      !(index >= propAngle ? std::isfinite(static_cast<float>(value)) : std::isfinite(value)))
    return;
  switch (index) {
    case propCentreX: m_fpCentreX = value; break;
    case propCentreY: m_fpCentreY = value; break;
    case propZoomX: m_fpZoomX = value; break;
    case propZoomY: m_fpZoomY = value; break;
    // Only values that stay finite as a float get here: 1e300 is finite as a double but not as a
    // float, and has been turned away above.
    case propAngle: SetAngle(value); break;
    case propZBias: SetZBias(value); break;
    default: ItemCommonSerializer::SetScalar(index, value); break;
  }
}

bool Billboard::GetBoolean(uint32_t index) {
  switch (index) {
    case propAlphaDithering: return (m_nShadingA & kAlphaDithering) != 0;
    case propVisible: return m_bVisible;
    case propAutoDirection: return m_bAutoDirection;
    default: return ItemCommonSerializer::GetBoolean(index);
  }
}

void Billboard::SetBoolean(uint32_t index, bool value) {
  switch (index) {
    // The same word holds the depth operation, so only the dithering bit may change here.
    case propAlphaDithering: m_nShadingA = value ? (m_nShadingA | kAlphaDithering) : (m_nShadingA & ~kAlphaDithering); break;
    case propVisible: m_bVisible = value; break;
    case propAutoDirection: m_bAutoDirection = value; break;
    default: ItemCommonSerializer::SetBoolean(index, value); break;
  }
}

const char16_t* Billboard::GetString(uint32_t index) {
  switch (index) {
    case propImage: return m_strImage.GetString();
    case propMeshTarget: return m_strMeshTarget.GetString();
    case propZOperation:
      // The first operation whose bits are set; "z_write" (no bits) last.
      for (const ZOperation& op : kZOperations)
        if (!op.bits || (m_nShadingA & op.bits)) return op.name;
      // The loop already ends at the entry without bits; this return only matters if the table
      // loses that entry.
      return kZOperations[2].name;
    default: return ItemCommonSerializer::GetString(index);
  }
}

void Billboard::SetString(uint32_t index, const char16_t* text) {
  // Null text is treated as the empty name, which for image and mesh target means none.
  const MSystem::SString wanted(text ? text : u"");
  switch (index) {
    case propImage:
      // Setting the same name again does no lookup.
      if (wanted == m_strImage) return;
      // The name has to be stored before the call, as ResolveImage reads it from the member.
      m_strImage = wanted;
      ResolveImage();
      return;
    case propMeshTarget:
      if (wanted == m_strMeshTarget) return;
      m_strMeshTarget = wanted;
      // The result is not needed here: the name stays stored even when its item is not found, and
      // a later Notify with 0x2 searches again.
      ResolveMeshTarget();
      return;
    case propZOperation:
      // Both depth bits go first so that operations replace each other instead of adding up.
      // "z_write" then adds nothing, and an unknown name ends in that same state.
      m_nShadingA &= ~(kNoZOperation | kNoZWrite);
      for (const ZOperation& op : kZOperations)
        if (wanted == MSystem::SString(op.name)) m_nShadingA |= op.bits;
      return;
    default: ItemCommonSerializer::SetString(index, text);
  }
}

bool Billboard::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  switch (index) {
    case propImage:
      // Without a store the list gets no names, but the answer is still true, as the property does
      // have choices.
      if (S3DSceneComposer::ResourceAssets* store = ComposerAssets()) store->EnumNamesOfClass(out, &MGLImageObject::m_RuntimeClass);
      return true;
    case propMeshTarget:
      if (auto* composition = dynamic_cast<Composition*>(GetComposition()))
        composition->EnumerateItemPaths(out, &S3DMeshBufferItemSerializer::m_RuntimeClass, nullptr);
      return true;
    case propZOperation:
      for (const ZOperation& op : kZOperations) out.Add(new MSystem::SString(op.name));
      return true;
    default: return ItemCommonSerializer::GetChoiceList(index, out);
  }
}

bool Billboard::IsPropertyEnabled(uint32_t index) {
  // Everything outside 2 to 16 is enabled, which includes the billboard's own properties from 19
  // on. Within that range only the five listed inherited ones are.
  if (index < 2 || index > 16) return true;
  return index == 3 || index == 6 || index == 12 || index == 13 || index == 14;
}

const char16_t* Billboard::GetGroupCaption(uint32_t category) {
  return category == 1 ? u"ビルボード設定" : ItemCommonSerializer::GetGroupCaption(category);
}

// ---------------------------------------------------------------- drawing

void Billboard::UpdateImageMetrics() {
  // Turns centre and zoom into the pixel anchor and scale in Params(). An image of 200 x 100 with
  // centre 0.5, 0.5 and zoom 1 gets anchor 100, 50 and scale 1 / 200 = 0.005 on both axes, so its
  // sides come to 1 and 0.5. Draw and WriteToMesh repeat this each time because the image may have
  // been replaced.
  MGLImageObject* image = LiveImage();
  if (!image) return;
  const double w = image->GetWidth();
  const double h = image->GetHeight();
  // Both axes are divided by the longer side, which keeps the image's proportions when the zooms
  // are equal.
  const double side = std::max(w, h);
  Params().fpAnchorX = static_cast<float>(w * m_fpCentreX);
  Params().fpAnchorY = static_cast<float>(h * m_fpCentreY);
  // An image without pixels keeps the zoom as it is rather than dividing by 0.
  Params().fpScaleX = static_cast<float>(side > 0.0 ? m_fpZoomX / side : m_fpZoomX);
  Params().fpScaleY = static_cast<float>(side > 0.0 ? m_fpZoomY / side : m_fpZoomY);
}

void Billboard::OnUpdateFrame(S3DScene* scene) {
  (void)scene;
  // Particles append from other threads: emptying takes their lock too.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  ClearArrays();
  // A hidden billboard still empties the arrays, so nothing of the last frame remains.
  if (!m_bVisible) return;
  const float origin[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // One billboard at the item's origin, with defaults for everything else. AddBillboards takes
  // m_lock again while it is held here, so the lock has to be one that a thread can enter twice.
  AddBillboards(1, origin, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Billboard::Draw(S3DScene* scene, S3DRenderContextInterface* context, int32_t flagsA, int32_t flagsB) {
  // A mesh target name alone, found or not, stops the item's own drawing; OnItemRenderEvent tests
  // the opposite condition, so the quads go one way or the other.
  if (!LiveImage() || !m_strMeshTarget.IsEmpty()) return;
  UpdateImageMetrics();
  MSystem::SCriticalSection::AutoLock hold(&m_lock);  // the arrays stand while drawn
  S3DScene::BillboardItem::Draw(scene, context, flagsA, flagsB);
}

void Billboard::OnItemRenderEvent(S3DScene* scene, int32_t layer) {
  if (layer == kMeshTargetLayer && LiveImage() && !m_strMeshTarget.IsEmpty()) {
    ZSLObject* target = m_refMeshTarget.GetTarget();
    // FromObject accepts null, so a target that is gone simply gives no mesh. Only a mesh in
    // dynamic mode is written to.
    S3DMeshBufferItemSerializer* mesh = S3DMeshBufferItemSerializer::FromObject(target);
    if (mesh && mesh->GetMeshMode() == S3DMeshBufferItemSerializer::meshDynamic)
      if (S3DVertexBuffer* buffer = mesh->GetDynamicVertexBuffer()) WriteToMesh(scene, buffer);
  }
  SceneItemSerializer::OnItemRenderEvent(scene, layer);
}

void Billboard::WriteToMesh(S3DScene* scene, S3DVertexBufferInterface* buffer) {
  MGLImageObject* image = LiveImage();
  // The arrays stand (no append moves them) until the quads are written.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // Read under the lock, so the count and all the arrays below belong to the same state.
  const uint32_t count = m_positions.GetLength();
  if (!image || !count || !buffer) return;
  UpdateImageMetrics();
  // Frame rectangles of the image; a frame the image gives none for is the
  // whole image.
  const uint32_t frames = std::max(image->GetFrameCount(), 1u);
  MSystem::SArray<S3DMeshShaper::FrameRect> rects;
  if (!rects.TryReserve(frames)) return;
  const S3DMeshShaper::FrameRect whole{0, 0, image->GetWidth(), image->GetHeight()};
  for (uint32_t f = 0; f < frames; ++f) {
    MGLImageRect r(0, 0, 0, 0);
    // The frame count is tested first because an image without frames still passes through this
    // loop once. A rectangle without area is treated like a missing one.
    const bool given = image->GetFrameCount() > 0 && image->GetReferenceRectOfAtlas(&r, f) == 0 && r.w > 0 && r.h > 0;
    rects.Add(given ? S3DMeshShaper::FrameRect{r.x, r.y, r.w, r.h} : whole);
  }
  // The view rotation in item coordinates and the scene's eye.
  S3DMatrix global, inverse;
  S3DVector position;
  S3DScene::BillboardItem::GetGlobalTransform(global, position);
  // The quads are built in the item's own space, so the camera's rotation, which leads from view
  // to scene, is followed by the inverse of the item's. Without a scene the view counts as
  // unrotated and the eye stays at zero.
  inverse.SetInverse(global);
  S3DMatrix view = inverse;
  S3DVector eye{0.0, 0.0, 0.0};
  if (scene) {
    view = inverse * *scene->GetInverseViewMatrix();
    eye = *scene->GetCameraPosition();
  }
  const S3DFloatMatrix viewFloat(view);
  const S3DFloatVector eyeFloat{float(eye.x), float(eye.y), float(eye.z)};
  // The optional arrays only when they cover every billboard.
  const S3DColor* colours = m_pairs.GetLength() >= count ? m_pairs.GetData() : nullptr;
  const float* scales = m_scalesA.GetLength() >= count ? m_scalesA.GetData() : nullptr;
  const float* stretches = m_scalesB.GetLength() >= count ? m_scalesB.GetData() : nullptr;
  // The cast reads the stored vectors as SpriteOrientation, so the two types must keep the same
  // layout of four floats.
  const auto* orientations = m_vectors.GetLength() >= count
                                 ? reinterpret_cast<const S3DMeshShaper::SpriteOrientation*>(m_vectors.GetData())
                                 : nullptr;
  // Each billboard is a quad of 4 vertices and two triangles, hence 6 indices: 3 billboards
  // reserve 18 and 12. If the reservation fails nothing is written.
  S3DPrimitiveBufferScope scope(buffer, primitiveTriangle, 6 * count, 4 * count);
  if (scope.GetAllocateResult() != 0) return;
  S3DMeshShaper::MakeSpriteQuads(scope.Buffer(), viewFloat, eyeFloat, Params(), rects.GetData(), frames, count,
                                 m_positions.GetData(), m_frames.GetLength() >= count ? m_frames.GetData() : nullptr,
                                 colours, scales, orientations, stretches);
  // MakeSpriteQuads has already put the quads into the scope's buffer, so no data is passed here.
  scope.Add(nullptr, 0);
}

// The direction for billboards that bring none. The fixed normal is returned as set; in automatic
// mode it is the current camera's viewing direction, brought into the item's space. A camera at
// (0, 0, -5) aimed at the origin, without rotation, gives (0, 0, 1), and an item turned half round
// about y makes that (0, 0, -1).
S4DFloatVector Billboard::DefaultOrientation() {
  S3DVector direction = m_vNormal;
  if (m_bAutoDirection) {
    S3DScene* scene = GetCompositionScene();
    auto* camera = scene ? dynamic_cast<S3DScene::Camera*>(scene->GetCurrentCamera()) : nullptr;
    if (camera) {
      S3DMatrix m;
      S3DVector p;
      camera->GetGlobalTransform(m, p);
      S3DVector view = m * (camera->GetCameraTarget() - camera->GetCameraPosition());
      // A camera whose target equals its position has no direction; the zero vector is kept rather
      // than divided by its length.
      if (view.Length() > 0.0) view.Normalize();
      direction = view;
    }
    // This also runs when no camera was found, so in automatic mode m_vNormal is then read as a
    // direction in the scene, not in the item.
    S3DMatrix global, inverse;
    S3DVector position;
    S3DScene::BillboardItem::GetGlobalTransform(global, position);
    inverse.SetInverse(global);
    direction = inverse * direction;
  }
  return {static_cast<float>(direction.x), static_cast<float>(direction.y), static_cast<float>(direction.z), 0.0f};
}

// ---------------------------------------------------------------- particle target

bool Billboard::GetAnimationDuration(double& seconds) {
  seconds = 0.0;
  MGLImageObject* image = LiveImage();
  if (!image) return false;
  // The image counts in milliseconds: 1500 becomes 1.5 seconds. Without an image the result is
  // false and seconds is 0.
  seconds = static_cast<double>(image->GetTotalTime()) / 1000.0;
  return true;
}

int32_t Billboard::GetFrameCount() {
  MGLImageObject* image = LiveImage();
  return image ? static_cast<int32_t>(image->GetFrameCount()) : 0;
}

void Billboard::GetInverseTransform(S3DMatrix& matrix, S3DVector& position) {
  S3DMatrix global;
  S3DVector at;
  S3DScene::BillboardItem::GetGlobalTransform(global, at);
  matrix.SetInverse(global);
  // Inverting M x + t gives M⁻¹ x - M⁻¹ t, so the offset needs the inverse matrix as well as the
  // sign. With scale 2 and offset 3 this is 0.5 and -1.5: the scene's 5 becomes 1, and 2 * 1 + 3
  // is 5 again.
  position = (matrix * at) * -1.0;
}

namespace {

// Fills up to n entries and leaves an array that is already as long untouched, so it can be called
// without a check.
template <class T>
void PadTo(MSystem::SArray<T>& array, uint32_t n, const T& value) {
  for (uint32_t i = array.GetLength(); i < n; ++i) array.Add(value);
}

template <class T, class U>
void AppendAs(MSystem::SArray<T>& array, uint32_t count, const U* values) {
  for (uint32_t i = 0; i < count; ++i) array.Add(static_cast<T>(values[i]));
}

}  // namespace

// Appends to parallel arrays in which entry i of each describes billboard i. Optional values come
// as null for the whole batch, never for single entries. The lock is held until all arrays have
// caught up with the positions, so no reader that takes it sees them half extended.
void Billboard::AddBillboards(uint32_t count, const float* positions, const int32_t* frames, const S3DColor* colors,
                              const float* sizes, const float* orientations, const float* aspects) {
  if (!count || !positions) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const uint32_t n = m_positions.GetLength();
  // Counts past the saved form's limit are refused whole, as the item's own
  // setters refuse them.
  if (!SceneLimits::WithinCap(uint64_t(n) + count, SceneLimits::kMaxSavedEntries)) return;
  // n is the length before the call, m the one after. With 2 present and 3 added they are 2 and 5:
  // an array given values is padded to 2 and then gets its 3, one without values is padded
  // straight to 5.
  const uint32_t m = n + count;
  for (uint32_t i = 0; i < count; ++i)
    m_positions.Add({positions[4 * i], positions[4 * i + 1], positions[4 * i + 2], positions[4 * i + 3]});
  if (frames)
    AppendAs(m_frames, count, frames);
  else
    PadTo(m_frames, m, 0u);
  PadTo(m_pairs, colors ? n : m, kDefaultPair);
  if (colors) AppendAs(m_pairs, count, colors);
  PadTo(m_scalesA, sizes ? n : m, kDefaultScale);
  if (sizes) AppendAs(m_scalesA, count, sizes);
  if (aspects) {
    // m_scalesB stays empty until some batch brings aspects; the billboards before it then get the
    // default so that indices match. While it is empty, WriteToMesh passes null instead.
    PadTo(m_scalesB, n, kDefaultScale);
    AppendAs(m_scalesB, count, aspects);
  } else if (m_scalesB.GetLength()) {
    PadTo(m_scalesB, m, kDefaultScale);
  }
  if (orientations || m_vectors.GetLength() < m) {
    // Worked out once per call and shared by the batch, since it may have to ask the camera and
    // invert a matrix.
    const S4DFloatVector fallback = DefaultOrientation();
    PadTo(m_vectors, orientations ? n : m, fallback);
  }
  if (orientations)
    for (uint32_t i = 0; i < count; ++i)
      m_vectors.Add({orientations[4 * i], orientations[4 * i + 1], orientations[4 * i + 2], orientations[4 * i + 3]});
}

}  // namespace MirelGL
