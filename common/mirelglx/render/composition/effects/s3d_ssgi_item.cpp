// The screen-space illumination item: properties, the panorama views and
// the sampling and composition passes.
#include "common/mirelglx/render/composition/effects/s3d_ssgi_item.h"

#include <cmath>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"

namespace MirelGL {

MGLX_IMPLEMENT_EFFECT_ITEM_CLASS(S3DSSGlobalIlluminationSerializer, S3DCommonEffectorItemSerializer,
                                 "MirelGL::S3DSSGlobalIlluminationSerializer")

const PROPERTY_DESCRIPTOR S3DSSGlobalIlluminationSerializer::kIlluminationProperties[23] = {
    {u"write_emission", typeBoolean, 0x1000, u"発光出力", u"発光フレームバッファにも書き出す", 0, 0},
    {u"ao_reach", typeScalar, 0x1000, u"AO到達距離", nullptr, 0, 0},
    {u"ao_sampling_count", typeInteger, 0x1001, u"AOサンプリング数", nullptr, 0, 0},
    {u"gi_sampling_count", typeInteger, 0x1001, u"GIサンプリング数", nullptr, 0, 0},
    {u"sampling_scale", typeInteger, 0x100D, u"サンプリング比", nullptr, 0, 0},
    {u"gi_luminousness", typeScalar, 0x1040, u"拡散反射輝度", nullptr, 0, 1},
    {u"ao_blend_ratio", typeScalar, 0x1040, u"AO適用度", nullptr, 0, 1},
    {u"ao_shade_color", typeColor, 0x1000, u"AO影色", nullptr, 0, 0},
    {u"gi_blend_ratio", typeScalar, 0x1040, u"GI適用度", nullptr, 0, 1},
    {u"make_panorama", typeBoolean, 0x2000, u"パノラマ画像生成", u"AO/GI 処理用にパノラマ画像をレンダリングする", 0, 0},
    {u"panorama_size", typeInteger, 0x2001, u"パノラマ画像サイズ", u"3N×N のパノラマ画像が生成されます", 0, 0},
    {u"panorama_ref_backscape", typeBoolean, 0x2000, u"backscape 反映", u"パノラマ画像に backspace を描画する", 0, 0},
    {u"panorama_ref_scape", typeBoolean, 0x2000, u"scape 反映", u"パノラマ画像に space を描画する", 0, 0},
    {u"panorama_ref_field", typeBoolean, 0x2000, u"field 反映", u"パノラマ画像に field を描画する", 0, 0},
    {u"panorama_ref_static_item1", typeBoolean, 0x2000, u"static_item1 反映", u"パノラマ画像に static_item1 を描画する",
     0, 0},
    {u"panorama_ref_static_item2", typeBoolean, 0x2000, u"static_item2 反映", u"パノラマ画像に static_item2 を描画する",
     0, 0},
    {u"panorama_ref_dynamic_item1", typeBoolean, 0x2000, u"dynamic_item1 反映",
     u"パノラマ画像に dynamic_item1 を描画する", 0, 0},
    {u"panorama_ref_dynamic_item2", typeBoolean, 0x2000, u"dynamic_item2 反映",
     u"パノラマ画像に dynamic_item2 を描画する", 0, 0},
    {u"panorama_ref_dynamic_item3", typeBoolean, 0x2000, u"dynamic_item3 反映",
     u"パノラマ画像に dynamic_item3 を描画する", 0, 0},
    {u"panorama_ref_effect_item", typeBoolean, 0x2000, u"effect_item 反映", u"パノラマ画像に effect_item を描画する",
     0, 0},
    {u"panorama_ref_layered_space", typeBoolean, 0x2000, u"layered_space 反映",
     u"パノラマ画像に layered_space を描画する", 0, 0},
    {u"panorama_ref_layered1", typeBoolean, 0x2000, u"layered1 反映", u"パノラマ画像に layered1 を描画する", 0, 0},
    {u"panorama_ref_layered2", typeBoolean, 0x2000, u"layered2 反映", u"パノラマ画像に layered2 を描画する", 0, 0},
};
// Row order in the table fixes the property numbers: the inherited list ends at 20, so row 0 is
// property 21, row 7 (ao_shade_color) is 28 and row 22 is 43. The accessors below switch on these
// numbers, so a row that is inserted or moved means changing them and PanoramaBitOf, and the 23
// here must match the array.
const PROPERTY_DESCRIPTOR_LIST S3DSSGlobalIlluminationSerializer::kIlluminationChain = {&kEffectorChain, 23,
                                                                                       kIlluminationProperties};

namespace {

// Null comes back both for a null paint and for one of another class; Draw then ends with a null
// device, finds no filters and returns before changing anything.
S3DRenderContextInterface* AsRenderContext(MGLPaintContextInterface* paint) {
  return paint ? S3DRenderContextInterface::FromCast(paint->DynamicCast(&S3DRenderContextInterface::m_RuntimeClass))
               : nullptr;
}

// The device's filter of that name seen through interface I, or null.
template <class I>
I* DeviceFilter(S3DRenderDevice* device, const char16_t* name, S3DCustomShader** shader) {
  *shader = device ? device->GetCustomShaderAs(name) : nullptr;
  ZSLObject* cast = *shader ? (*shader)->DynamicCast(&I::m_RuntimeClass) : nullptr;
  return reinterpret_cast<I*>(cast);
}

// Operand order decides the sign: x cross y is +z, y cross x is -z. The direction of the panorama
// turns depends on it.
S3DVector Cross(const S3DVector& a, const S3DVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// v turned by angle about the unit axis k.
S3DVector Rotate(const S3DVector& v, const S3DVector& k, double angle) {
  // Rodrigues' formula: the part of v along k is kept and the rest is turned. It holds only for k
  // of length 1; RenderPanorama normalizes the top vector before using it as the axis.
  const double c = std::cos(angle), s = std::sin(angle);
  return v * c + Cross(k, v) * s + k * (k.InnerProduct(v) * (1.0 - c));
}

// Makes image width x height when its size differs; false when it has no
// pixels of that size afterwards.
bool FitImage(MGLImage& image, int32_t width, int32_t height, uint32_t format, uint64_t flags) {
  // Only the size is compared, so an image must be passed with the same format and flags each
  // time. An image without frames is created whatever size it reports.
  const MGLSize size = image.GetImageSize();
  if (image.GetFrameCount() && size.w == width && size.h == height) return true;
  return image.CreateImage(width, height, format, 32, flags) == 0;
}

// A negative count becomes 0 and one over the cap becomes the cap, so -5 gives 0 and 100000 gives
// kMaxSamplingCount.
int32_t HeldCount(int32_t count) {
  if (count < 0) return 0;
  return SceneLimits::WithinCap(count, SceneLimits::kMaxSamplingCount) ? count : SceneLimits::kMaxSamplingCount;
}

// The remembered draw buffers of a context, given back on scope exit.
class MultiTargetsKept {
 public:
  // The pointers are copied out because Draw replaces the context's list while this object lives.
  // The images are not owned and must outlive the scope.
  explicit MultiTargetsKept(S3DRenderContextInterface* context) : m_context(context) {
    uint32_t n = 0;
    MGLImageObject* const* list = context->GetMultiTargetImages(&n);
    for (uint32_t i = 0; list && i < n; ++i) m_list.Add(list[i]);
  }
  // A list that was empty at the start is given back as zero images, which removes whatever was
  // attached in between.
  ~MultiTargetsKept() { m_context->AttachMultiTargetImages(m_list.GetData(), m_list.GetLength()); }
  MultiTargetsKept(const MultiTargetsKept&) = delete;
  MultiTargetsKept& operator=(const MultiTargetsKept&) = delete;

 private:
  S3DRenderContextInterface* m_context;
  MSystem::SArray<MGLImageObject*> m_list;
};

}  // namespace

S3DSSGlobalIlluminationSerializer::S3DSSGlobalIlluminationSerializer()
    : S3DCommonEffectorItemSerializer(u"ssgi_effect", &kIlluminationChain) {
  m_pEffector = &m_effector;
  m_nEffectorClass = classAbove;
  m_effector.SetDrawLayer(0);
  // The bit is added to the mask the item already has, so the events it is registered for stay.
  // OnItemRenderEvent needs this phase to make the panorama.
  S3DScene::Item::SetLayerMask(S3DScene::Item::GetLayerMask() | (1u << S3DScene::phasePrerenderFrame));
}

// The context goes first because RenderPanorama leaves the panorama images attached to it; they
// are released only once nothing draws into them.
S3DSSGlobalIlluminationSerializer::~S3DSSGlobalIlluminationSerializer() {
  delete m_pContext;
  for (MGLImage& image : m_panorama) image.ReleaseBuffer();
  m_panoramaDepth.ReleaseBuffer();
}

// Properties 32 to 43 map to bits 6 to 17: 32 gives 0x40, 43 gives 0x20000, and all twelve
// together are kDefaultPanoramaMask. The result 0 means "not a panorama switch", and the callers
// use it to pass the index on to the base.
uint32_t S3DSSGlobalIlluminationSerializer::PanoramaBitOf(uint32_t index) {
  return index >= 32 && index <= 43 ? uint32_t{1} << (index - 32 + 6) : 0;
}

// The division drops the remainder: 1081 at scale 2 gives 540. A side of 1 at scale 2 would give 0
// and is raised to 1.
int32_t S3DSSGlobalIlluminationSerializer::PassSide(int32_t side, int32_t scale) {
  const int32_t pass = scale > 1 ? side / scale : side;
  return pass < 1 ? 1 : pass;
}

// The size is compared with a third of the limit instead of tripling it first, since 3 * size
// would overflow int32_t for sizes above 715827882.
int32_t S3DSSGlobalIlluminationSerializer::PanoramaSide(int32_t size) {
  if (size <= 0) return 0;
  return size > mglImageMaxSide / 3 ? mglImageMaxSide / 3 : size;
}

int32_t S3DSSGlobalIlluminationSerializer::GetInteger(uint32_t index) {
  switch (index) {
    case 23: return m_nAOCount;
    case 24: return m_nGICount;
    case 25: return m_nSamplingScale;
    case 31: return m_nPanoramaSize;
    default: return S3DCommonEffectorItemSerializer::GetInteger(index);
  }
}

// Values are stored as given, even negative ones, and read back unchanged. HeldCount, PassSide and
// PanoramaSide bring them into range at the point of use, so new code reading these fields must go
// through them too.
void S3DSSGlobalIlluminationSerializer::SetInteger(uint32_t index, int32_t value) {
  switch (index) {
    case 23: m_nAOCount = value; return;
    case 24: m_nGICount = value; return;
    case 25: m_nSamplingScale = value; return;
    case 31: m_nPanoramaSize = value; return;
    default: S3DCommonEffectorItemSerializer::SetInteger(index, value);
  }
}

double S3DSSGlobalIlluminationSerializer::GetScalar(uint32_t index) {
  switch (index) {
    case 22: return m_fpAOReach;
    case 26: return m_fpGILuminousness;
    case 27: return m_fpAOBlend;
    case 29: return m_fpGIBlend;
    default: return S3DCommonEffectorItemSerializer::GetScalar(index);
  }
}

void S3DSSGlobalIlluminationSerializer::SetScalar(uint32_t index, double value) {
  // The finite check covers only this class's own indices; others reach the base untouched. A NaN
  // or infinite value leaves the old one in place. The fields are doubles, hence false for single
  // precision.
  const bool own = index == 22 || index == 26 || index == 27 || index == 29;
  if (own && !S3DKeepableScalar(value, false)) return;
  switch (index) {
    case 22: m_fpAOReach = value; return;
    case 26: m_fpGILuminousness = value; return;
    case 27: m_fpAOBlend = value; return;
    case 29: m_fpGIBlend = value; return;
    default: S3DCommonEffectorItemSerializer::SetScalar(index, value);
  }
}

bool S3DSSGlobalIlluminationSerializer::GetBoolean(uint32_t index) {
  if (index == 21) return m_fWriteEmission;
  if (index == 30) return m_fMakePanorama;
  if (const uint32_t bit = PanoramaBitOf(index)) return (m_nPanoramaMask & bit) != 0;
  return S3DCommonEffectorItemSerializer::GetBoolean(index);
}

void S3DSSGlobalIlluminationSerializer::SetBoolean(uint32_t index, bool value) {
  if (index == 21) {
    m_fWriteEmission = value;
  } else if (index == 30) {
    m_fMakePanorama = value;
  } else if (const uint32_t bit = PanoramaBitOf(index)) {
    // Only the one bit changes; with the default mask, clearing property 32 turns 0x3FFC0 into
    // 0x3FF80.
    m_nPanoramaMask = value ? (m_nPanoramaMask | bit) : (m_nPanoramaMask & ~bit);
  } else {
    S3DCommonEffectorItemSerializer::SetBoolean(index, value);
  }
}

S3DVector& S3DSSGlobalIlluminationSerializer::GetVector(S3DVector& out, uint32_t index) {
  if (index == 28) return S3DVectorFromColor(out, m_rgbShade);
  return S3DCommonEffectorItemSerializer::GetVector(out, index);
}

void S3DSSGlobalIlluminationSerializer::SetVector(uint32_t index, const S3DVector& value) {
  if (index != 28) return S3DCommonEffectorItemSerializer::SetVector(index, value);
  S3DColorFromVector(m_rgbShade, value);
}

bool S3DSSGlobalIlluminationSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  // The list offers 1 and 2 but does not limit the property: a scale of 4 set through SetInteger
  // is kept, and PassSide divides by 4.
  if (index != 25) return S3DCommonEffectorItemSerializer::GetChoiceList(index, out);
  out.Add(new MSystem::SString(u"1"));
  out.Add(new MSystem::SString(u"2"));
  return true;
}

const char16_t* S3DSSGlobalIlluminationSerializer::GetGroupCaption(uint32_t group) {
  if (group == 1) return u"大域照明設定";
  if (group == 2) return u"GI用パノラマ画像";
  return S3DCommonEffectorItemSerializer::GetGroupCaption(group);
}

void S3DSSGlobalIlluminationSerializer::OnItemRenderEvent(S3DScene* scene, int32_t layer) {
  // Returning before the base call keeps the effector from being handed to the scene this frame.
  // The comparison is strict, so blends of exactly 0.004 count as inactive.
  if (!IsActive()) {
    UnlistFromSpace();  // a space's own list would keep it across frames
    return;
  }
  if (layer == S3DScene::phasePrerenderFrame && m_fMakePanorama) RenderPanorama(scene);
  S3DCommonEffectorItemSerializer::OnItemRenderEvent(scene, layer);
}

void S3DSSGlobalIlluminationSerializer::RenderPanorama(S3DScene* scene) {
  // Cleared before the first early return, so a null scene, a size of 0 or an image that can't be
  // created makes Draw sample without the panorama instead of using an older one.
  m_fPanoramaMade = false;
  const int32_t n = PanoramaSide(m_nPanoramaSize);
  if (!scene || n <= 0) return;
  if (!FitImage(m_panorama[0], 3 * n, n, formatABGR, kPanoramaFlags) ||
      !FitImage(m_panorama[1], 3 * n, n, formatABGR, kPanoramaFlags) ||
      !FitImage(m_panoramaDepth, 3 * n, n, formatDepth, kPanoramaFlags))
    return;
  // Without a current camera of the Camera class, the views are made from the origin, looking
  // along +z with -y as the top.
  S3DVector eye{0, 0, 0}, target{0, 0, 1}, top{0, -1, 0};
  S3DScene::Item* current = scene->GetCurrentCamera();
  if (current && current->IsKindOf(&S3DScene::Camera::m_RuntimeClass)) {
    auto* camera = static_cast<S3DScene::Camera*>(current);
    eye = camera->GetCameraPosition();
    target = camera->GetCameraTarget();
    top = camera->GetCameraTop();
  }
  // Unit length is needed both by Rotate and by the double cross product, which then removes
  // exactly the part along top. With top (0, -1, 0) and a view vector of (0, 3, 4) it leaves (0,
  // 0, 4), so a tilted camera still gets a ring of views around its top axis.
  top.Normalize();
  // The view direction without its part along the top vector.
  const S3DVector forward = Cross(Cross(top, target - eye), top);
  // This can run before Draw has made a context for its device. The empty device reference makes
  // Draw see a mismatch and replace this context with one from the device; later panoramas then
  // use that one.
  if (!m_pContext) {
    m_pContext = new S3DRenderContext;
    m_device.SetReference(nullptr);
  }
  S3DRenderContextInterface* context = m_pContext;
  MGLImageObject* second[1] = {&m_panorama[1]};
  // The whole images are attached here so that a single clear covers all three views before the
  // loop narrows the target to one square at a time.
  context->AttachTargetImage(&m_panorama[0], &m_panoramaDepth, nullptr);
  context->AttachMultiTargetImages(second, 1);
  scene->ApplyRenderSettings(context, true);
  context->Begin3DRenderer(0);
  context->FillClearTarget(0, clearTargetColor | clearTargetZBuffer);
  context->End3DRenderer(0);
  context->Finish();
  S3DScene::ScreenProjection projection;
  scene->GetProjection(projection);
  constexpr double kTwoThirdsPi = 2.0 * 3.141592653589793 / 3.0;
  // The views turn by +120, 0 and -120 degrees, so the middle square looks straight ahead. For n =
  // 256 the squares start at x = 0, 256 and 512, their centres lie at 128, 384 and 640, and the
  // focal distance is 128 * 0.577 = 73.9.
  for (int32_t i = 0; i < 3; ++i) {
    const MGLImageRect rect(i * n, 0, n, n);
    context->AttachTargetImage(&m_panorama[0], &m_panoramaDepth, &rect);
    context->AttachMultiTargetImages(second, 1);
    // A 120-degree horizontal field: the focal distance is half the side
    // times tan 30 degrees.
    const float screen[3] = {float(i * n + n / 2), float(n / 2), float(n / 2) * 0.57735026f};
    context->SetProjectionScreen(screen, 1.0, 1.0);
    context->SetZClipRange(projection.zNear, projection.zFar);
    // Each pass overwrites the member, so Draw hands the sampler the matrix of the last view.
    context->GetPerspectiveMatrix(m_panoramaPerspective);
    const S3DVector turned = Rotate(forward, top, (i - 1) * -kTwoThirdsPi);
    m_camera.SetCameraPosition(eye);
    m_camera.SetCameraTarget(eye + turned);
    m_camera.SetCameraTop(top);
    scene->RenderView(context, &m_camera, false, i == 1 ? 0x4060000u : 0x4000000u, 0, m_nPanoramaMask, 0);
  }
  // Set only after the third view, so Draw never samples a partly drawn panorama.
  m_fPanoramaMade = true;
}

int32_t S3DSSGlobalIlluminationSerializer::Effector::DrawLayer(intptr_t scene, MGLPaintContextInterface* paint,
                                                               MGLImageObject* const* images, uint32_t count,
                                                               int32_t last) {
  // The scene arrives as an integer and is turned back into a pointer. Draw's result is dropped
  // and last is passed through, whether or not anything was drawn.
  m_owner.Draw(reinterpret_cast<S3DScene*>(scene), paint, images, count);
  return last;
}

int32_t S3DSSGlobalIlluminationSerializer::Draw(S3DScene* scene, MGLPaintContextInterface* paint,
                                                MGLImageObject* const* images, uint32_t count) {
  // The six images match the six bits of kFrameImageMask. Written as a negated "greater than", the
  // blend test also turns away NaN.
  if (!(m_fpAOBlend > 0.0 || m_fpGIBlend > 0.0) || count < 6 || !images || !scene) return 0;
  S3DRenderContextInterface* context = AsRenderContext(paint);
  S3DRenderDevice* device = context ? context->GetRenderDevice(0) : nullptr;
  S3DCustomShader *samplerShader = nullptr, *composerShader = nullptr;
  auto* sampler = DeviceFilter<S3DSSGISamplerInterface>(device, u"DEFAULT_SSGI_SAMPPLER", &samplerShader);
  auto* composer = DeviceFilter<S3DSSGIComposerInterface>(device, u"DEFAULT_SSGI_COMPOSER", &composerShader);
  const MSystem::SArray<MGLImageObject*>& targets = scene->GetMultiTargetList();
  MGLImageObject* work = targets.GetLength() ? targets[0] : nullptr;
  // All lookups are done before this point, so a missing filter or work image leaves the frame
  // context as it was.
  if (!sampler || !composer || !work) return 0;
  const MGLSize size = work->GetImageSize();
  if (size.w <= 0 || size.h <= 0) return 0;
  // A context works only with the device that made it. The reference is null after that device has
  // died or when RenderPanorama made the context, and either case leads to a new one here.
  if (!m_pContext || m_device.GetTarget() != static_cast<MSystem::SObject*>(device)) {
    delete m_pContext;
    m_pContext = device->NewRenderer();
    m_device.SetReference(device);
  }
  if (!m_pContext) return 0;
  // Placed after the last early return and before the first change to the draw buffers; its
  // destructor puts them back when Draw returns, after the composition.
  MultiTargetsKept kept(context);
  if (m_fWriteEmission)
    context->AttachMultiTargetImages(&images[1], 1);
  else
    context->AttachMultiTargetImages(nullptr, 0);
  S4DFloatMatrix perspective;
  context->GetPerspectiveMatrix(perspective);
  // The filters are looked up on the device by name and may carry settings from an earlier draw,
  // so every parameter is set again each time.
  sampler->SetReach(float(m_fpAOReach), 1.0f);
  sampler->SetAOSamplingCount(HeldCount(m_nAOCount));
  sampler->SetGISamplingCount(m_fpGIBlend > 0.0 ? HeldCount(m_nGICount) : 0);
  sampler->SetDiffusionLuminousness(float(m_fpGILuminousness));
  sampler->SetSamplePerspective(&perspective.m[0][0]);
  sampler->SetGBufferTextures(images, int32_t(count), scene->GetEffectorDepthImage());
  // Without a panorama made (no size, no images) there is nothing to sample.
  const bool panorama = m_fMakePanorama && m_fPanoramaMade;
  // Set in both cases, so that a frame without a panorama also switches off a mapping enabled
  // earlier.
  sampler->Enable3WayMapping(panorama);
  if (panorama) {
    // This array hides the bool of the same name inside the block.
    MGLImageObject* panorama[2] = {&m_panorama[0], &m_panorama[1]};
    sampler->Set3WaySamplePerspective(&m_panoramaPerspective.m[0][0]);
    sampler->Set3WayTextures(panorama, 2, &m_panoramaDepth);
  }
  const bool scaled = m_nSamplingScale > 1;
  // The affine factors come from the rounded pass size, not from the scale. A height of 1081 at
  // scale 2 gives 540 rows, a factor of 0.4995 down and 2.0019 up, so the two passes cancel out
  // exactly at odd sizes as well.
  const int32_t pw = PassSide(size.w, m_nSamplingScale), ph = PassSide(size.h, m_nSamplingScale);
  // Sampling into the top-left pass-size area of the work image.
  MGLAffine down(float(pw) / float(size.w), 0.0f, 0.0f, float(ph) / float(size.h), 0.0f, 0.0f);
  MGLPaintParam param;
  param.pAffine = scaled ? &down : nullptr;
  S3DRenderContextInterface* work3d = m_pContext;
  work3d->AttachCustomShader(samplerShader);
  work3d->AttachTargetImage(work, nullptr, nullptr);
  work3d->FillClearTarget(0, clearTargetColor | clearTargetZBuffer);
  work3d->DrawImage(param, images[0], nullptr);
  // The work image is the target here and the source of the composition on another context, so
  // drawing is finished and the image detached before it is read.
  work3d->Finish();
  work3d->DetachTargetImage();
  // RenderPanorama uses the same cached context, and the sampling filter must not stay attached
  // for its views.
  work3d->AttachCustomShader(nullptr);
  // Composition over the frame.
  composer->SetSamplingScale(float(size.w) / float(pw), float(size.h) / float(ph));
  composer->SetBlend(float(m_fpAOBlend), float(m_fpGIBlend));
  composer->SetAOShadeColor(m_rgbShade);
  composer->SetTextures(images, int32_t(count));
  // Remembered before the composer replaces it; null is possible and simply means that no custom
  // shader is attached afterwards.
  MSystem::SObject* previous = context->GetCustomShader();
  context->AttachCustomShader(composerShader);
  MGLAffine up(float(size.w) / float(pw), 0.0f, 0.0f, float(size.h) / float(ph), 0.0f, 0.0f);
  param.pAffine = scaled ? &up : nullptr;
  // Only the top-left pw x ph area holds sampling results; the rest of the work image is just
  // cleared and must stay out of the enlarged copy.
  const MGLImageRect rect(0, 0, pw, ph);
  context->DrawImage(param, work, &rect);
  // The composition is completed while its shader is still attached; only then does the caller's
  // shader return.
  context->Finish();
  context->AttachCustomShader(previous);
  return 0;
}

}  // namespace MirelGL
