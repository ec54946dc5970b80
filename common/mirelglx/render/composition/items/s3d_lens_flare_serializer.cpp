// The lens flare item (s3d_lens_flare_serializer.h).
#include "common/mirelglx/render/composition/items/s3d_lens_flare_serializer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene_camera.h"

namespace MirelGL {

using Flare = S3DLensFlareSerializer;

// The order here is the index: "flare_count" answers to 19 and "flare_fade_radius" to 20, the
// constants the accessors below test. An entry inserted or swapped here needs kFlareCountIndex,
// kFadeRadiusIndex and kFirstFlareIndex moved with it.
const PROPERTY_DESCRIPTOR Flare::kFlareProperties[2] = {
    {u"flare_count", typeInteger, 0x1011, u"フレア数", nullptr, 0, 0},
    {u"flare_fade_radius", typeScalar, 0x1011, u"フレア半径", u"フレアが陰に隠れる際のフェード処理用半径", 0, 0},
};
// Each object's m_node names this node as its parent, so the run-time entries of the images follow
// these two and begin at 21.
const PROPERTY_DESCRIPTOR_LIST Flare::kFlareChain = {&ItemCommonSerializer::kItemChain, 2, kFlareProperties};

// The new object is returned through its S3DScene::Item part, the same root that DynamicCast
// prefers.
ZSLRuntimeClass Flare::m_RuntimeClass = {
    "MirelGL::S3DLensFlareSerializer", &ItemBasicSerializer::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::Item*>(new S3DLensFlareSerializer); }};
const ZSLRuntimeClass* Flare::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Flare::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// m_RuntimeClass names a single base, so the ItemCommonSerializer side is tested on its own. The
// two tests must match those of DynamicCast, or a class reported here would yield null there.
bool Flare::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);
}
// The two branches return different addresses within the object. The order matters for a class
// that both chains reach: the scene item part is then handed out. A class in neither chain gives
// null.
ZSLObject* Flare::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));
  if (S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<S3DSceneComposer::ItemCommonSerializer*>(this));
  return nullptr;
}

namespace {

// The four properties of one flare image: key and label patterns, help,
// type, flags.
struct SlotText {
  const char16_t* key;
  // Ends in an open bracket; GrowDescriptors appends the image number and the closing one.
  const char16_t* label;
  // Has no number in it, so descriptors point straight at this literal instead of a kept copy.
  const char16_t* help;
  int32_t type;
  uint32_t flags;
};
// The row number is the slot that SplitIndex returns: GetString and GetChoiceList test 0,
// GetScalar 1 and 2, GetVectorX 3. The divisor 4 in SplitIndex and GrowDescriptors is the number
// of rows.
constexpr SlotText kSlots[4] = {
    {u"flare_image", u"画像 [", u"表示するフレア画像", typeSelector, 0x1005},
    {u"flare_position", u"位置 [", u"フレア画像の位置を 1.0 を基準とする比率で指定", typeScalar, 0x1001},
    {u"flare_zoom", u"拡大率 [", u"フレア画像の拡大率を指定", typeScalar, 0x1001},
    {u"flare_offset", u"表示オフセット [", u"フレア画像の表示中心座標のオフセットを指定", 15, 0x1001},
};
// Position 0 puts a new image on the light source itself, zoom 1 draws it at the projection's
// scale, and without a name it has no image and is skipped when drawing.
constexpr Flare::Element kNewElement{nullptr, 0.0f, 1.0f, 0.0f, 0.0f};

// Decimal digits have the same codes in char and char16_t, so widening them one by one is enough:
// 12 gives u"12".
std::u16string Number(uint32_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// The chain head is the object's own node and not a static one, as each lens flare may describe a
// different number of images.
Flare::S3DLensFlareSerializer() : ItemBasicSerializer(u"lens_flare", &m_node) { SetDrawLayer(kDrawLayer); }

// The three pointer arrays own what they point at, so their entries are deleted before the storage
// goes. Deleting an entry of m_imageRefs drops a reference; the images themselves are never
// deleted here.
Flare::~S3DLensFlareSerializer() {
  for (uint32_t i = 0; i < m_descriptorStrings.GetLength(); ++i) delete m_descriptorStrings[i];
  for (uint32_t i = 0; i < m_imageNames.GetLength(); ++i) delete m_imageNames[i];
  for (uint32_t i = 0; i < m_imageRefs.GetLength(); ++i) delete m_imageRefs[i];
  m_descriptorStrings.FreeStorage();
  m_imageNames.FreeStorage();
  m_imageRefs.FreeStorage();
  m_descriptors.FreeStorage();
  m_rawElements.FreeStorage();
  m_elements.FreeStorage();
}

// ---------------------------------------------------------------- elements and descriptors

const char16_t* Flare::KeepString(const char16_t* text) {
  // Each text gets its own heap object, so when m_descriptorStrings grows only pointers move and
  // the characters a descriptor points at stay put. They live until the destructor.
  auto* kept = new MSystem::SString(text);
  m_descriptorStrings.Add(kept);
  return kept->GetString();
}

// Makes descriptors for images that have none yet and publishes the table in m_node. SetFlareCount
// calls it with m_lock held.
void Flare::GrowDescriptors() {
  // Readers walk the chain without the lock: the entries must never move.
  if (m_elements.GetLength() && m_descriptors.GetCapacity() < 4 * uint32_t(SceneLimits::kMaxLensFlares))
    m_descriptors.Reserve(4 * uint32_t(SceneLimits::kMaxLensFlares));
  // Names count from 1. With 8 descriptors and 4 elements, n runs from 3 to 4 and adds
  // "flare_image3" to "flare_offset4". After a lower count the loop does not run, and raising the
  // count again reuses the old descriptors.
  for (uint32_t n = m_descriptors.GetLength() / 4 + 1; n <= m_elements.GetLength(); ++n) {
    const std::u16string number = Number(n);
    for (const SlotText& slot : kSlots) {
      const std::u16string key = slot.key + number;
      const std::u16string label = slot.label + number + u"]";
      m_descriptors.Add({KeepString(key.c_str()), slot.type, slot.flags, KeepString(label.c_str()), slot.help, 0, 1.0});
    }
  }
  // Counts every descriptor ever made, so after a lower count it exceeds four times
  // GetFlareCount(); the accessors must therefore check the element themselves.
  m_node.count = m_descriptors.GetLength();
  m_node.entries = m_descriptors.GetData();
}

// Keeps m_elements, m_imageNames and m_imageRefs at one length, because the other methods use one
// index for all three. Images are added and removed at the end, so those that remain keep their
// values and property indexes.
void Flare::SetFlareCount(int32_t count) {
  // Counts come from files: negative ones are 0, large ones the cap.
  const uint32_t n = static_cast<uint32_t>(std::clamp(count, 0, SceneLimits::kMaxLensFlares));
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (n == m_elements.GetLength()) return;
  while (m_elements.GetLength() > n) {
    // Taken before the removal, as the length has already dropped by one when the name and the
    // reference are deleted.
    const uint32_t last = m_elements.GetLength() - 1;
    m_elements.RemoveAt(last);
    delete m_imageNames[last];
    m_imageNames.RemoveAt(last);
    delete m_imageRefs[last];
    m_imageRefs.RemoveAt(last);
  }
  // Name and reference objects are made at once, so later code can use entry i of either array
  // without a null test.
  while (m_elements.GetLength() < n) {
    m_elements.Add(kNewElement);
    m_imageNames.Add(new MSystem::SString);
    m_imageRefs.Add(new MSystem::SSmartReference<MGLImageObject>);
  }
  GrowDescriptors();
}

// Copies the records but not the images, and takes no references. A null pointer or a count of 0
// empties the list. Render draws these elements with raw placement, and neither ResolveImages nor
// RefreshDeadImages touches them.
void Flare::SetElements(const Element* elements, uint32_t count) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  m_rawElements.Clear();
  for (uint32_t i = 0; elements && i < count; ++i) m_rawElements.Add(elements[i]);
}

// Without force only elements lacking an image are looked up; with force all named ones are, so
// that an image replaced under its old name is taken. Without a store a named element keeps what
// it has, even with force.
void Flare::ResolveImages(bool force) {
  S3DSceneComposer* composer = GetComposer();
  S3DSceneComposer::ResourceAssets* store = composer ? &composer->GetAssets() : nullptr;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_elements.GetLength(); ++i) {
    Element& element = m_elements[i];
    const MSystem::SString* name = m_imageNames[i];
    // An empty name drops the image. The reference is then set along with the pointer in every
    // case, since RefreshDeadImages reads a difference between the two as a death.
    if (!name || name->IsEmpty())
      element.image = nullptr;
    else if ((force || !element.image) && store)
      element.image = store->GetImage(name->GetString());
    *m_imageRefs[i] = element.image;
  }
}

// Called by Render before each drawing, with the recursive lock already held.
void Flare::RefreshDeadImages() {
  S3DSceneComposer* composer = GetComposer();
  S3DSceneComposer::ResourceAssets* store = composer ? &composer->GetAssets() : nullptr;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_elements.GetLength(); ++i) {
    Element& element = m_elements[i];
    // A pointer that is set while its reference is cleared marks a dead image; the pointer itself
    // is not followed. Elements without an image are passed over, so a name that found nothing is
    // not looked up again on every frame.
    if (!element.image || m_imageRefs[i]->Get()) continue;
    const MSystem::SString* name = m_imageNames[i];
    element.image = store && !name->IsEmpty() ? store->GetImage(name->GetString()) : nullptr;
    *m_imageRefs[i] = element.image;
  }
}

// Index 30 gives (30 - 21) / 4 = 2 and a remainder of 1: the position of the third image. There is
// no upper limit here, so callers check the element against the array, for instance with
// ElementOf.
bool Flare::SplitIndex(uint32_t index, uint32_t& element, uint32_t& slot) {
  // Below 21 the unsigned subtraction would wrap to a huge element number.
  if (index < kFirstFlareIndex) return false;
  element = (index - kFirstFlareIndex) / 4;
  slot = (index - kFirstFlareIndex) % 4;
  return true;
}

// ---------------------------------------------------------------- properties

double Flare::GetScalar(uint32_t index) {
  uint32_t i = 0, slot = 0;
  // Index 3 is the one common property passed on as a scalar; the others read 0 here.
  if (index == 3) return ItemBasicSerializer::GetScalar(index);
  if (index == kFadeRadiusIndex) return m_fpFadeRadius;
  if (!SplitIndex(index, i, slot)) return 0.0;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const Element* element = ElementOf(i);
  // The descriptor of a removed image can still be asked for, and reads 0.
  if (!element) return 0.0;
  return slot == 1 ? element->position : slot == 2 ? element->zoom : 0.0;
}

void Flare::SetScalar(uint32_t index, double value) {
  uint32_t i = 0, slot = 0;
  if (index == 3) return ItemBasicSerializer::SetScalar(index, value);
  // Values the reader would refuse (not finite; the image values are
  // floats) keep the old ones, so what is written reads back.
  if (index == kFadeRadiusIndex) {
    if (std::isfinite(value)) m_fpFadeRadius = value;
    return;
  }
  // Tested after narrowing: 1e300 is finite as a double but not as the float that is stored.
  if (!SplitIndex(index, i, slot) || !std::isfinite(static_cast<float>(value))) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (Element* element = ElementOf(i)) {
    if (slot == 1) element->position = static_cast<float>(value);
    if (slot == 2) element->zoom = static_cast<float>(value);
  }
}

int32_t Flare::GetInteger(uint32_t index) {
  if (index == kFlareCountIndex) return GetFlareCount();
  // Indexes above the count belong to the radius and the images, none of which is an integer, so
  // they read 0 and SetInteger ignores them.
  return index < kFlareCountIndex ? ItemBasicSerializer::GetInteger(index) : 0;
}

void Flare::SetInteger(uint32_t index, int32_t value) {
  if (index == kFlareCountIndex) return SetFlareCount(value);
  if (index < kFlareCountIndex) ItemBasicSerializer::SetInteger(index, value);
}

const char16_t* Flare::GetString(uint32_t index) {
  uint32_t i = 0, slot = 0;
  if (index < kFlareCountIndex) return ItemBasicSerializer::GetString(index);
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (!SplitIndex(index, i, slot) || slot != 0 || i >= m_imageNames.GetLength()) return nullptr;
  // The text belongs to the name object, which SetFlareCount deletes when it removes the image.
  return m_imageNames[i]->GetString();
}

void Flare::SetString(uint32_t index, const char16_t* text) {
  uint32_t i = 0, slot = 0;
  if (index < kFlareCountIndex) return ItemBasicSerializer::SetString(index, text);
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (!SplitIndex(index, i, slot) || slot != 0 || i >= m_imageNames.GetLength()) return;
  m_imageNames[i]->SetString(text ? text : u"");
  // Cleared first, because ResolveImages(false) leaves an element that has an image alone and the
  // old picture would stay under the new name.
  m_elements[i].image = nullptr;
  ResolveImages(false);
}

// Returns the bytes written: 16 for the offset as two doubles, or 0 for another property, a
// removed image, a null buffer or another size.
uint32_t Flare::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  uint32_t i = 0, slot = 0;
  if (index < kFlareCountIndex) return ItemBasicSerializer::GetVectorX(buffer, size, index);
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const Element* element = SplitIndex(index, i, slot) && slot == 3 ? ElementOf(i) : nullptr;
  if (!element || !buffer || size != 16) return 0;
  const double pair[2] = {element->offsetX, element->offsetY};
  std::memcpy(buffer, pair, sizeof pair);
  return 16;
}

uint32_t Flare::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  uint32_t i = 0, slot = 0;
  if (index < kFlareCountIndex) return ItemBasicSerializer::SetVectorX(index, buffer, size);
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  Element* element = SplitIndex(index, i, slot) && slot == 3 ? ElementOf(i) : nullptr;
  if (!element || !buffer || size != 16) return 0;
  double pair[2];
  std::memcpy(pair, buffer, sizeof pair);
  // Both halves are checked before either is stored, so a refused pair leaves the old offset
  // whole.
  if (!std::isfinite(static_cast<float>(pair[0])) || !std::isfinite(static_cast<float>(pair[1]))) return 0;
  element->offsetX = static_cast<float>(pair[0]);
  element->offsetY = static_cast<float>(pair[1]);
  return 16;
}

bool Flare::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  uint32_t i = 0, slot = 0;
  if (index < kFlareCountIndex) return ItemBasicSerializer::GetChoiceList(index, out);
  if (!SplitIndex(index, i, slot) || slot != 0) return false;
  S3DSceneComposer* composer = GetComposer();
  // Without a composer the list stays as it came, but the answer is still true, as the property
  // does have choices.
  if (composer) composer->GetAssets().EnumNamesOfClass(out, &MGLImageObject::m_RuntimeClass);
  return true;
}

const char16_t* Flare::GetGroupCaption(uint32_t category) {
  return category == 1 ? u"レンズフレア" : ItemBasicSerializer::GetGroupCaption(category);
}

uint32_t Flare::Notify(void* context, uint32_t flags) {
  const uint32_t result = ItemBasicSerializer::Notify(context, flags);
  // Forced, so that images already held are also looked up again in the store.
  if (flags & 0x1) ResolveImages(true);
  return result;
}

// ---------------------------------------------------------------- drawing

Flare::Layout Flare::ComputeLayout(uint32_t alpha, const S3DVector& view, float epsilon,
                                   const S3DScreenProjection& projection, double occlusion) {
  // Starts as "not drawn" and fully transparent, which is what each early return hands back.
  Layout out{false, 0, 256, 0.0f, 0.0f, projection.scale};
  // Written as a negated comparison so that a depth that is not a number is refused too.
  if (alpha <= 1 || !(double(epsilon) < view.z)) return out;
  const double s = projection.scale;
  const double p = projection.focal;
  // A focal value of 0 means no division by depth. Otherwise, with s = 1, p = 500 and depth 1000,
  // g is 0.5 and a source 100 to the right lands 50 from the centre.
  const double g = p == 0.0 ? s : s * p / view.z;
  const double q = projection.aspect != 0.0f ? projection.aspect : 1.0;
  out.sx = static_cast<float>(g * view.x / q);
  out.sy = static_cast<float>(g * view.y);
  // The screen centre's distance from the corner, thus half the diagonal: a centre of (400, 300)
  // gives 500.
  const float h = std::sqrt(projection.x * projection.x + projection.y * projection.y);
  const float f = std::sqrt(out.sx * out.sx + out.sy * out.sy);
  double e = 0.0;
  // With h = 500, a source at 750 gives e = 128, and from 1000 on it stays at 256. An h of 0 gives
  // no edge fade.
  if (f > h && h > 0.0f) e = std::lround(std::min(1.0, double(f) / h - 1.0) * 256.0);
  if (occlusion > 0.0) {
    const double w4 = occlusion * occlusion * occlusion * occlusion;
    // The fourth power keeps partial hiding mild: w = 0.5 gives w4 = 0.0625, and an e of 0 becomes
    // 16. Full hiding, w = 1, gives 256 whatever the edge fade was.
    e = std::lround(256.0 - (1.0 - w4) * (256.0 - e));
  }
  out.fade = static_cast<int32_t>(e);
  if (out.fade >= 256) return out;
  // Adding 1 to alpha makes 255 count as a full 256. Alpha 255 without fade gives transparency 0,
  // and with a fade of 128 it gives 128.
  out.transparency = 256 - static_cast<int32_t>(((alpha + 1) * uint32_t(256 - out.fade)) >> 8);
  out.draw = true;
  return out;
}

void Flare::PlaceElement(const Element& element, const Layout& layout, const S3DScreenProjection& projection,
                         double w, double h, bool raw, float& x, float& y, float& size) {
  size = layout.scale * element.zoom;
  // Position 0 is the source, 1 the screen centre, 2 the mirrored point beyond it. With sx = 200,
  // centre x = 400 and position 1.5, the image sits at 400 - 100 = 300.
  const float along = 1.0f - element.position;
  if (raw) {
    x = layout.sx * along + projection.x - size * element.offsetX;
    y = layout.sy * along + projection.y - size * element.offsetY;
  } else {
    // Named images are centred on their point before the offset applies. A 64 wide image of size 1
    // at 400 starts at 368; the raw branch would start at 400.
    x = static_cast<float>(layout.sx * along + projection.x - (w / 2.0 + element.offsetX) * size);
    y = static_cast<float>(layout.sy * along + projection.y - (h / 2.0 + element.offsetY) * size);
  }
}

void Flare::Render(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) {
  ItemBasicSerializer::Render(scene, context, a, b);
  if (!scene || !context) return;
  // The top byte starts at 0, so a colour that GetItemColor leaves alone draws nothing.
  S3DColor colour{0xFFFFFFu, 0};
  GetItemColor(colour);
  const uint32_t alpha = colour.rgbMul >> 24;
  auto* camera = dynamic_cast<S3DScene::Camera*>(scene->GetCurrentCamera());
  if (alpha <= 1 || !camera) return;
  S3DMatrix m;
  S3DVector eye, source;
  camera->GetGlobalTransform(m, eye);
  S3DScene::Item::GetGlobalTransform(m, source);
  // For items with either flag the eye is added to the position, so the source moves with the
  // camera.
  if (S3DScene::Item::GetItemFlags() & (S3DScene::Item::itemAtEye | S3DScene::Item::itemFacingView)) source = source + eye;
  // Scales with the distance, 1e-5 at 1000, and serves both as the least depth and as the
  // tolerance of the segment search.
  const float epsilon = static_cast<float>((source - eye).Length()) * 1e-8f;
  S3DVector view = source;
  scene->PointToView(view);
  // ComputeLayout makes the same test, but here it spares up to 27 segment searches.
  if (!(double(epsilon) < view.z)) return;

  const S3DMatrix* inverse = scene->GetInverseViewMatrix();
  // The columns of the inverse view matrix are the camera's axes in scene space, so the sample
  // rings always face the viewer.
  const S3DVector axisX{inverse->m[0][0], inverse->m[1][0], inverse->m[2][0]};
  const S3DVector axisY{inverse->m[0][1], inverse->m[1][1], inverse->m[2][1]};
  const double occlusion = ComputeOcclusion(m_fpFadeRadius, [&](uint32_t k, uint32_t j) {
    // The rings lie at 0, 1/3, 2/3 and the whole of the fade radius: 30 gives 0, 10, 20 and 30.
    const double radius = k * m_fpFadeRadius / 3.0;
    const double angle = j * 2.0 * 3.14159265358979323846 / kRingSamples[k];
    const S3DVector sample = source + (axisX * std::cos(angle) + axisY * std::sin(angle)) * radius;
    S3DColliderHitInfo info{};
    return scene->FindItemOnSegment(eye, sample, epsilon, info) != nullptr;
  });
  // Only a radius of 0 with a hidden centre gives -1: there is then no ring to fade over and the
  // flare vanishes at once.
  if (occlusion < 0.0) return;

  S3DScreenProjection projection;
  scene->GetCurrentProjection(projection);
  const Layout layout = ComputeLayout(alpha, view, epsilon, projection, occlusion);
  if (!layout.draw) return;
  // The elements stand (no other thread changes them) while drawn.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // Must run before the loops below, as the drawing reads the width and height through the plain
  // pointer.
  RefreshDeadImages();
  auto draw = [&](const Element& element, bool raw) {
    if (!element.image) return;
    float x = 0, y = 0, size = 0;
    PlaceElement(element, layout, projection, element.image->GetWidth(), element.image->GetHeight(), raw, x, y, size);
    MGLPaintParam param;
    MGLAffine storage;
    param.nFlags = kDrawFlags;
    param.nTransparency = layout.transparency;
    // Upright: the first axis along x, the second turned 90 degrees from it.
    param.MakeTransformation(storage, x, y, 0.0, 0.0, size, size, 0.0, 90.0);
    context->DrawImage(param, element.image, nullptr);
  };
  for (uint32_t i = 0; i < m_rawElements.GetLength(); ++i) draw(m_rawElements[i], true);
  for (uint32_t i = 0; i < m_elements.GetLength(); ++i) draw(m_elements[i], false);
}

}  // namespace MirelGL
