// The image effectors: blur passes through the device's named filters on a
// cached context, then the composite onto the layer's context.
#include "common/mirelglx/render/s3d_scene_effectors.h"

#include <cmath>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_color_argb.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "common/mirelgl/s4d_float_matrix.h"

namespace MirelGL {

// Blurs an image of the layer in two passes, across into work image 0 and then down into work
// image 1, and draws the result through the context the caller passed in. The passes run on a
// cached context of the effector's own. Depth of field makes the last draw through a depth
// blending filter; the glow shrinks the image while blurring and enlarges it again, partly
// transparent, in the last draw. The curtain runs the glow first and then fills the target with a
// colour. DrawLayer hands back the last value it was given whether or not anything was drawn.
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::ImageEffector, "MirelGL::S3DScene::ImageEffector")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::DepthOfFieldEffector, "MirelGL::S3DScene::DepthOfFieldEffector")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::EmissiveGlowEffector, "MirelGL::S3DScene::EmissiveGlowEffector")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::CurtainEffector, "MirelGL::S3DScene::CurtainEffector")

namespace {

// Null in gives null out, so a caller can go on to the device lookup with one test.
S3DRenderContextInterface* AsRenderContext(MGLPaintContextInterface* paint) {
  return paint ? S3DRenderContextInterface::FromCast(paint->DynamicCast(&S3DRenderContextInterface::m_RuntimeClass))
               : nullptr;
}

// The device's filter of that name seen through interface I, or null.
template <class I>
I* DeviceFilter(S3DRenderDevice* device, const char16_t* name, S3DCustomShader** shader) {
  *shader = S3DGetDeviceFilter(device, name);
  // The shader is handed back even when it lacks interface I, so callers must test the returned
  // interface, not the shader.
  ZSLObject* cast = *shader ? (*shader)->DynamicCast(&I::m_RuntimeClass) : nullptr;
  return reinterpret_cast<I*>(cast);
}

int32_t RoundedTransparency(double t) {
  const double v = std::nearbyint(t * 256.0);
  // The range is tested before the conversion, since converting an out-of-range double to int is
  // undefined. The negated test also sends a NaN to 0.
  return !(v > 0.0) ? 0 : v > 256.0 ? 256 : int32_t(v);
}

}  // namespace

// ---- Common part ----

S3DScene::ImageEffector::~ImageEffector() {
  // The context goes first, while the images it drew into still exist.
  delete m_pContext;
  m_work[0].ReleaseBuffer();
  m_work[1].ReleaseBuffer();
}

// When the device makes no context, m_pContext stays null and the next call tries again, because a
// hit needs both a context and the same device.
S3DRenderContextInterface* S3DScene::ImageEffector::ContextFor(S3DRenderDevice* device) {
  if (m_pContext && m_pDevice == device) return m_pContext;
  delete m_pContext;
  m_pContext = device ? device->NewRenderer() : nullptr;
  m_pDevice = device;
  return m_pContext;
}

bool S3DScene::ImageEffector::GrowWorkImage(int32_t index, int32_t width, int32_t height) {
  MGLImage& image = m_work[index ? 1 : 0];
  const MGLSize size = image.GetImageSize();
  if (image.GetFrameCount() && size.w >= width && size.h >= height) return true;
  // Each side keeps the larger of the old and the wanted length, so alternating sizes settle down:
  // an 800 x 600 image asked for 640 x 720 becomes 800 x 720.
  const int32_t w = size.w > width ? size.w : width, h = size.h > height ? size.h : height;
  return w > 0 && h > 0 && image.CreateImage(w, h, 0, 32, 256) == 0;
}

// ---- Depth of field ----

int32_t S3DScene::DepthOfFieldEffector::DrawLayer(intptr_t sceneArgument, MGLPaintContextInterface* paint,
                                                  MGLImageObject* const* targets, uint32_t count, int32_t last) {
  // The integer argument carries the scene's pointer; a null scene has no depth image, so the test
  // below ends the call.
  auto* scene = reinterpret_cast<S3DScene*>(sceneArgument);
  S3DRenderContextInterface* context = AsRenderContext(paint);
  MGLImageObject* depth = scene ? scene->GetEffectorDepthImage() : nullptr;
  S3DRenderDevice* device = context ? context->GetRenderDevice(0) : nullptr;
  S3DCustomShader *blurShader = nullptr, *blenderShader = nullptr;
  auto* blur = DeviceFilter<S3DGaussianBlurShaderInterface>(device, u"GAUSSIAN_BLUR_1X9", &blurShader);
  auto* blender = DeviceFilter<S3DDepthBlenderShaderInterface>(device, u"DEPTH_BLENDER", &blenderShader);
  if (!blur || !blender || !count || !targets || !targets[0] || !depth) return last;
  const MGLSize size = targets[0]->GetImageSize();
  if (!GrowWorkImage(0, size.w, size.h) || !GrowWorkImage(1, size.w, size.h)) return last;
  S3DRenderContextInterface* work = ContextFor(device);
  if (!work) return last;
  const MGLImageRect rect(0, 0, size.w, size.h);
  MGLPaintParam plain;
  // The deviation is set once and serves both passes; only the sampling direction changes between
  // them.
  blur->SetDeviation(m_fpGauss);
  blur->SetSamplingDirection(1.0, 0.0);
  work->AttachCustomShader(blurShader);
  work->AttachTargetImage(&m_work[0], nullptr, &rect);
  work->FillClearTarget(0, clearTargetColor | clearTargetZBuffer);
  work->DrawImage(plain, targets[0], nullptr);
  // The pass has to be finished while the filter still samples across, and before image 0 is read
  // as the source of the next pass.
  work->Flush();
  blur->SetSamplingDirection(0.0, 1.0);
  work->AttachTargetImage(&m_work[1], nullptr, &rect);
  work->FillClearTarget(0, clearTargetColor | clearTargetZBuffer);
  work->DrawImage(plain, &m_work[0], nullptr);
  work->Flush();
  // Unbinding keeps the cached context from holding on to work images that a later GrowWorkImage
  // may create again.
  work->AttachCustomShader(nullptr);
  work->DetachTargetImage();
  // The layer's own shader is put back after the composite, so later draws on this context do not
  // run through the blender.
  MSystem::SObject* remembered = context->GetCustomShader();
  blender->SetDepthTexture(depth);
  blender->SetFocusDepth(m_fpFocus);
  blender->SetFocusRange(m_fpNear, m_fpFar);
  S4DFloatMatrix projection;
  // The terms come from the layer's context, not the work context, which is used for the blur
  // alone.
  context->GetPerspectiveMatrix(projection);
  // Elements 10 and 11, counted row by row.
  blender->SetPerspectiveTerms(projection.m[2][2], projection.m[2][3]);
  context->AttachCustomShader(blenderShader);
  // The rectangle picks out the part written this time, since the work image may be larger than
  // the target.
  context->DrawImage(plain, &m_work[1], &rect);
  context->AttachCustomShader(remembered);
  return last;
}

// ---- Emissive glow ----

uint32_t S3DScene::EmissiveGlowEffector::GetDrawLayerMask() {
  // Shifting by a negative count or by 32 and more is undefined, so such sources leave first.
  // Source 3 gives 8; source 0 gives 0 because its only bit is masked off.
  if (m_nSource < 0 || m_nSource > 31) return 0;
  return (uint32_t{1} << m_nSource) & ~uint32_t{1};
}

int32_t S3DScene::EmissiveGlowEffector::GetCompositeTransparency() const {
  // An alpha of 0.25 gives 0.75 x 256 = 192, and an alpha of 1 gives 0.
  return RoundedTransparency(1.0 - double(m_fpEffectAlpha));
}

int32_t S3DScene::EmissiveGlowEffector::DrawLayer(intptr_t, MGLPaintContextInterface* paint,
                                                  MGLImageObject* const* targets, uint32_t count, int32_t last) {
  // Written as negated comparisons so that a NaN also ends the call.
  if (!(m_fpEffectAlpha > 0.001f) || !(m_fpGauss > 0.001f)) return last;
  S3DRenderContextInterface* context = AsRenderContext(paint);
  S3DRenderDevice* device = context ? context->GetRenderDevice(0) : nullptr;
  if (!device) return last;
  if (m_nSource >= 1) {
    uint32_t capacity[kCapacityWords] = {};
    context->GetRenderingCapacity(capacity);
    if (!(capacity[kCapacityFeatureWord] & kCapacityGlowFlag)) return last;
  }
  S3DCustomShader* blurShader = nullptr;
  auto* blur = DeviceFilter<S3DGaussianBlurShaderInterface>(device, u"GAUSSIAN_BLUR_1X9", &blurShader);
  // The sign is tested before the unsigned comparison, and the count before the array is indexed.
  if (!blur || m_nSource < 0 || uint32_t(m_nSource) >= count || !targets || !targets[m_nSource]) return last;
  MGLImageObject* source = targets[m_nSource];
  const MGLSize size = source->GetImageSize();
  if (size.w <= 0 || size.h <= 0) return last;
  // The negated comparison turns a NaN into the smallest scale as well.
  const float scale = !(m_fpSamplingScale >= kMinSamplingScale) ? kMinSamplingScale
                      : m_fpSamplingScale > kMaxSamplingScale  ? kMaxSamplingScale
                                                               : m_fpSamplingScale;
  // 1920 x 1080 at scale 2 gives 960 x 540. A side of 1 at scale 4 rounds to 0 and is raised to 1,
  // which keeps qx and qy above 0 for the divisions below.
  int32_t sw = int32_t(std::nearbyint(double(size.w) / scale));
  int32_t sh = int32_t(std::nearbyint(double(size.h) / scale));
  if (sw < 1) sw = 1;
  if (sh < 1) sh = 1;
  // The first pass shrinks the width only, so image 0 keeps the full height: 960 x 1080, then 960
  // x 540 in image 1.
  if (!GrowWorkImage(0, sw, size.h) || !GrowWorkImage(1, sw, sh)) return last;
  S3DRenderContextInterface* work = ContextFor(device);
  if (!work) return last;
  // The ratios come from the rounded sizes, not from the scale, so enlarging restores the exact
  // size: a width of 5 at scale 2 gives sw 2 and qx 0.4, and 2 / 0.4 is 5 again.
  const float qx = float(sw) / float(size.w), qy = float(sh) / float(size.h);
  blur->SetDeviation(m_fpGauss);
  blur->SetWeightGain(m_fpBrightness);
  // The sampling step grows as the image shrinks: at qx 0.5 it is 2.
  blur->SetSamplingDirection(1.0 / qx, 0.0);
  work->AttachCustomShader(blurShader);
  // A draw's rectangle is the part of its image that is drawn: the whole
  // source, then the part of each work image the pass before wrote (the
  // work images may be larger).
  const MGLImageRect whole(0, 0, size.w, size.h), wide(0, 0, sw, size.h), small(0, 0, sw, sh);
  MGLPaintParam param;
  param.nFlags = kPaintFlags;
  // Scales x alone and shifts by half of qx, 0.25 at half width. The paint parameter holds just a
  // pointer to it, so the affine must outlive the draw.
  const MGLAffine across(qx, 0.0f, 0.0f, 1.0f, qx / 2.0f, 0.0f);
  param.pAffine = &across;
  // Each pass clears its work image first: the images only grow, and what
  // a pass leaves alone (an edge its shifted draw does not cover, the part
  // past this frame's size) would bring an earlier frame's pixels into the
  // blur.
  work->AttachTargetImage(&m_work[0], nullptr, &wide);
  work->FillClearTarget(0, clearTargetColor | clearTargetZBuffer);
  work->DrawImage(param, source, &whole);
  work->Flush();
  blur->SetSamplingDirection(0.0, 1.0 / qy);
  const MGLAffine down(1.0f, 0.0f, 0.0f, qy, 0.0f, qy / 2.0f);
  param.pAffine = &down;
  work->AttachTargetImage(&m_work[1], nullptr, &small);
  work->FillClearTarget(0, clearTargetColor | clearTargetZBuffer);
  work->DrawImage(param, &m_work[0], &wide);
  work->Flush();
  work->AttachCustomShader(nullptr);
  work->DetachTargetImage();
  MGLPaintParam composite;
  composite.nFlags = m_fHighBitBlend ? (kHighBitBlend | kPaintFlags) : kPaintFlags;
  // Undoes both reductions in one draw, so 960 x 540 covers 1920 x 1080 again.
  const MGLAffine back(1.0f / qx, 0.0f, 0.0f, 1.0f / qy, 0.0f, 0.0f);
  composite.pAffine = &back;
  composite.nTransparency = GetCompositeTransparency();
  context->DrawImage(composite, &m_work[1], &small);
  return last;
}

// ---- Curtain ----

S3DScene::CurtainEffector::CurtainEffector() {
  // With source 0 the inherited code blurs the main image, asks for no extra draw layer and skips
  // the feature check; alpha 1 makes the composite transparency 0.
  m_nSource = 0;
  m_fpEffectAlpha = 1.0f;
  m_fHighBitBlend = false;
}

uint32_t S3DScene::CurtainEffector::GetFillColor() const {
  const uint32_t a = uint32_t(m_nStrength < 0 ? 0 : m_nStrength > 256 ? 256 : m_nStrength);
  uint32_t c = 0;
  // Each byte is scaled by itself so nothing carries into its neighbour. At strength 128 a channel
  // of 255 becomes 127; at 256 it stays 255.
  for (int shift = 0; shift < 32; shift += 8) c |= ((((m_rgbCurtain >> shift) & 0xFFu) * a) >> 8) << shift;
  return mglBlendColor(c, m_rgbFlash);
}

int32_t S3DScene::CurtainEffector::DrawLayer(intptr_t scene, MGLPaintContextInterface* paint,
                                             MGLImageObject* const* targets, uint32_t count, int32_t last) {
  // The glow comes first so that the fill lies over it. Its result is ignored: a glow that drew
  // nothing does not stop the fill.
  EmissiveGlowEffector::DrawLayer(scene, paint, targets, count, last);
  const uint32_t fill = GetFillColor();
  if (!fill || !count || !paint || !targets || !targets[0]) return last;
  const MGLSize size = targets[0]->GetImageSize();
  // The rectangle reaches 10 past each edge: for a width of 640 it runs from -10 to 650.
  paint->FillRectangle(-10, -10, size.w + 20, size.h + 20, fill, 0.0, 0);
  return last;
}

}  // namespace MirelGL
