// The canvas blur effect: shift, filter passes and tint of a canvas image.
#include "common/mirelglx/render/composition/canvas/s3d_canvas_blur_effect.h"

#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using Effector = S3DCanvasSerializer::ImageEffector;

// Runs a painted canvas image through up to three stages, a sub-pixel shift, a Gaussian blur and a
// colour tint, each skipped when its values change nothing or its program cannot be had. The
// property accessors store plain values on the controller and ApplyEffect reads them at draw time.
// A running pointer names the image that holds the result so far; a stage that draws asks
// GetTarget for a different image, draws into it and moves the pointer there. The returned image
// may therefore be the source, the lent work image or the controller's own one.
ZSLRuntimeClass S3DCanvasBlurEffectController::m_RuntimeClass = {
    "MirelGL::S3DCanvasBlurEffectController", &S3DSceneComposer::Controller::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new S3DCanvasBlurEffectController); }};
const ZSLRuntimeClass* S3DCanvasBlurEffectController::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DCanvasBlurEffectController::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool S3DCanvasBlurEffectController::IsKindOf(const ZSLRuntimeClass* rc) const {
  // The runtime class record chains through the Controller side alone, so the effector interface
  // has to be tested for by itself.
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &Effector::m_RuntimeClass;
}
ZSLObject* S3DCanvasBlurEffectController::DynamicCast(const ZSLRuntimeClass* rc) {
  // The object holds two ZSLObject parts at different addresses. A caller that asked for the
  // effector will use the pointer as one, so it must get the address of that part; the other
  // classes are answered with the Controller part.
  if (rc == &Effector::m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<Effector*>(this));
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<S3DSceneComposer::Controller*>(this))
                                          : nullptr;
}

namespace {

// The program of that name on the device seen through interface I, or null.
template <class I>
I* DeviceProgram(S3DRenderDevice* device, const char16_t* name, S3DCustomShader** shader) {
  *shader = device ? device->GetStandardShader(name) : nullptr;
  ZSLObject* part = *shader ? (*shader)->DynamicCast(&I::m_RuntimeClass) : nullptr;
  return reinterpret_cast<I*>(part);
}

// Attaches the target, clears it (colour and depth).
void AttachCleared(MGLPaintContextInterface* context, MGLImageObject* target) {
  // The targets are reused from pass to pass and from call to call, so without the clear an
  // earlier picture would stay behind wherever the new draw leaves pixels uncovered or
  // translucent.
  context->AttachTargetImage(target, nullptr, nullptr);
  context->FillClearTarget(0, clearTargetColor | clearTargetZBuffer);
}

// A draw through the attached program: the OpenGL renderers draw an image
// with a custom program only inside a 3D section.
void DrawThroughProgram(S3DRenderContextInterface* context, const MGLPaintParam& param, MGLImageObject* image) {
  context->Begin3DRenderer(0);
  context->DrawImage(param, image, nullptr);
  context->End3DRenderer(0);
}

// A 16.16 pixel position, halves to even.
int32_t Fixed16(double pixels) {
  // 1.25 pixels become 81920 and 0.5 becomes 32768. The limits are compared as doubles before the
  // conversion, since converting an out-of-range double to int32_t is undefined; NaN fails both
  // comparisons and ends as 0.
  const double v = std::nearbyint(pixels * 65536.0);
  return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : std::isnan(v) ? 0 : int32_t(v);
}

}  // namespace

// The rows stand in the order of the prop enum, and the constructor adds them in that order. A new
// row needs its enum value at the same place and a higher kPropertyCount, or the accessors answer
// for the wrong row.
const PROPERTY_DESCRIPTOR S3DCanvasBlurEffectController::kProperties[kPropertyCount] = {
    {u"blur_type", typeSelector, attrConstant | attrStringEnumeration | attrUIOnlyEnumeration | attrDynamicValidation,
     u"ブラータイプ", nullptr, 0.0, 1.0},
    {u"center_pos", typePosition, attrGlobalTransform, u"放射中心座標", nullptr, 0.0, 1.0},
    {u"blur_direction", typeVector2, 0, u"ぼかしベクトル", nullptr, 0.0, 1.0},
    {u"blur_offset", typeVector2, 0, u"オフセット座標", nullptr, 0.0, 1.0},
    {u"blur_gauss", typeScalar, attrUIScalarSlider, u"ガウス値", nullptr, 0.0, 20.0},
    {u"blur_unit", typeScalar, attrUIScalarSlider, u"距離単位", u"サンプリングの距離単位", 1.0, 4.0},
    {u"blur_power", typeScalar, attrUIScalarSlider, u"距離乗数", nullptr, 0.0, 1.0},
    {u"brightness", typeScalar, attrUIScalarSlider, u"輝度", nullptr, 0.0, 2.0},
    {u"color_mul", typeColor, 0, u"色乗算", nullptr, 0.0, 1.0},
    {u"color_add", typeColor, 0, u"色加算", nullptr, 0.0, 1.0},
};

const MSystem::KEYWORD_ENTRY S3DCanvasBlurEffectController::kBlurTypes[] = {
    {u"no", blurNo}, {u"biaxial", blurBiaxial}, {u"vector", blurVector}, {u"radial", blurRadial}, {nullptr, 0}};

S3DCanvasBlurEffectController::S3DCanvasBlurEffectController() : Controller(u"canvas_blur_effector") {
  for (const PROPERTY_DESCRIPTOR& row : kProperties) AddProperty(row);
}

S3DCanvasBlurEffectController::~S3DCanvasBlurEffectController() { m_work.ReleaseBuffer(); }

S3DVector& S3DCanvasBlurEffectController::GetVector(S3DVector& out, uint32_t index) {
  if (index == propCenter) return out = m_center;
  if (index == propColorMul) return S3DVectorFromColor(out, m_rgbMul);
  if (index == propColorAdd) return S3DVectorFromColor(out, m_rgbAdd);
  return out = S3DVector();
}

double S3DCanvasBlurEffectController::GetScalar(uint32_t index) {
  switch (index) {
    case propGauss: return m_fpGauss;
    case propUnit: return m_fpUnit;
    case propPower: return m_fpPower;
    case propBrightness: return m_fpBrightness;
    default: return 0.0;
  }
}

const char16_t* S3DCanvasBlurEffectController::GetString(uint32_t index) {
  return index == propBlurType ? MSystem::GetKeywordOfValue(kBlurTypes, m_nType) : nullptr;
}

// A null buffer only asks for the size. The answer is 16 bytes for the two rows that hold a pair
// of doubles and 0 for another row or another size.
uint32_t S3DCanvasBlurEffectController::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  if (size != sizeof(double) * 2 || (index != propDirection && index != propOffset)) return 0;
  if (buffer) std::memcpy(buffer, index == propDirection ? m_direction : m_offset, size);
  return size;
}

void S3DCanvasBlurEffectController::SetVector(uint32_t index, const S3DVector& value) {
  if (!SceneLimits::FiniteVector(value)) return;
  if (index == propCenter) m_center = value;
  if (index == propColorMul) S3DColorFromVector(m_rgbMul, value);
  if (index == propColorAdd) S3DColorFromVector(m_rgbAdd, value);
}

void S3DCanvasBlurEffectController::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::Finite(value)) return;
  switch (index) {
    case propGauss: m_fpGauss = value; break;
    case propUnit: m_fpUnit = value; break;
    case propPower: m_fpPower = value; break;
    case propBrightness: m_fpBrightness = value; break;
    default: break;
  }
}

void S3DCanvasBlurEffectController::SetString(uint32_t index, const char16_t* text) {
  // The present type is handed in as the fallback value for a text that matches no keyword.
  if (index == propBlurType) m_nType = static_cast<int32_t>(MSystem::GetKeywordValue(kBlurTypes, text, m_nType));
}

uint32_t S3DCanvasBlurEffectController::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (size != sizeof(double) * 2 || (index != propDirection && index != propOffset)) return 0;
  if (buffer) {
    double xy[2];
    // The pair is checked in a local copy first, so a pair with one bad number leaves both stored
    // numbers as they were.
    std::memcpy(xy, buffer, sizeof xy);
    if (!SceneLimits::FiniteReals(xy, 2)) return 0;
    std::memcpy(index == propDirection ? m_direction : m_offset, xy, sizeof xy);
  }
  return size;
}

bool S3DCanvasBlurEffectController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != propBlurType) return false;
  for (const MSystem::KEYWORD_ENTRY* k = kBlurTypes; k->pwszKeyword; ++k) out.Add(new MSystem::SString(k->pwszKeyword));
  return true;
}

bool S3DCanvasBlurEffectController::IsPropertyEnabled(uint32_t index) {
  switch (index) {
    case propCenter:
    case propPower: return m_nType == blurRadial;
    case propDirection: return m_nType == blurVector;
    case propGauss:
    case propUnit:
    case propBrightness: return m_nType != blurNo;
    default: return true;
  }
}

bool S3DCanvasBlurEffectController::HasOffset() const {
  // The length is compared, not each axis: (0.006, 0.006) has length 0.0085 and shifts nothing,
  // while (0.01, 0.01) has length 0.0141 and does.
  return std::sqrt(m_offset[0] * m_offset[0] + m_offset[1] * m_offset[1]) > kMinOffset;
}

bool S3DCanvasBlurEffectController::IsEffective() {
  // The top byte of both colours is masked off, as in ApplyEffect, so white with any alpha counts
  // as no multiplication. A blur with a Gauss value of 0 does not count as an effect, whatever its
  // brightness.
  return (m_rgbMul & 0xFFFFFF) != 0xFFFFFF || (m_rgbAdd & 0xFFFFFF) != 0 || (m_nType != blurNo && m_fpGauss != 0.0) ||
         HasOffset();
}

void S3DCanvasBlurEffectController::GetSamplingStep(double& x, double& y) const {
  // Direction (3, 4) with unit 2 has length 5, so the scale is 0.4 and the step (1.2, 1.6), which
  // is 2 long. The length test avoids a division by zero; a zero direction then gives a zero step.
  const double length = std::sqrt(m_direction[0] * m_direction[0] + m_direction[1] * m_direction[1]);
  const double scale = length > 0.0 ? m_fpUnit / length : m_fpUnit;
  x = m_direction[0] * scale;
  y = m_direction[1] * scale;
}

MGLImageObject* S3DCanvasBlurEffectController::GetTarget(MGLImageObject* work, MGLImageObject* x) {
  // x is the image about to be read. Called with the current image at each stage, this makes the
  // targets alternate between the lent image and the own one. The own image is made on first need
  // and made again when the size differs, so a steady canvas size costs no new buffers.
  if (work != x) return work;
  const MGLSize want = x->GetImageSize(), have = m_work.GetImageSize();
  if (!m_work.GetFrameCount() || have.w != want.w || have.h != want.h) {
    m_work.ReleaseBuffer();
    m_work.CreateImage(want.w, want.h, 0, 32, MGLImageObject::bufferOnDeviceOnly);
  }
  return &m_work;
}

MGLImageObject* S3DCanvasBlurEffectController::ApplyEffect(MGLPaintContextInterface* context, MGLImageObject* work,
                                                           MGLImageObject* source) {
  // Without a lent work image there is no second image for the passes
  // to alternate with: passed over, as the canvas does without one.
  if (!context || !source || !work) return source;
  MGLImageObject* current = source;
  MGLPaintParam param;
  param.nFlags = paintSmoothStretch;

  // 1. The sub-pixel shift.
  if (HasOffset()) {
    MGLImageObject* target = GetTarget(work, current);
    AttachCleared(context, target);
    MGLPaintParam shifted = param;
    shifted.nFlags = paintDelayable | paintFixedPosition | paintSmoothStretch;
    shifted.ptPaint = MGLPoint(Fixed16(m_offset[0]), Fixed16(m_offset[1]));
    context->DrawImage(shifted, current, nullptr);
    // The target is detached before it becomes the current image, because the next stage reads
    // from it.
    context->DetachTargetImage();
    current = target;
  }

  // 2. The filter passes.
  S3DRenderContextInterface* rci = zsl_cast<S3DRenderContextInterface>(context);
  S3DRenderDevice* device = rci ? rci->GetRenderDevice(0) : nullptr;
  // The programs take their values through the landed render context.
  auto* applyTo = static_cast<S3DRenderContext*>(
      S3DRenderContextInterface::FromCast(rci ? rci->DynamicCast(&S3DRenderContext::m_RuntimeClass) : nullptr));
  S3DCustomShader* shader = nullptr;
  bool blur = false;
  if (device && m_nType == blurRadial) {
    if (auto* radial = DeviceProgram<S3DGaussianRadialBlurShaderInterface>(device, u"GAUSSIAN_RADIAL_BLUR_X9", &shader)) {
      // The program belongs to the device and other users may set it too. The lock is held from
      // the first setter to ApplyToRenderBuffer, so that values of two users cannot mix in one
      // set.
      MSystem::SCriticalSection::AutoLock lock(&radial->GetParameterLock());
      radial->SetDeviation(m_fpGauss);
      radial->SetRadialCenter(m_center.x, m_center.y);
      radial->SetWeightGain(m_fpBrightness);
      radial->SetSamplingUnit(1.0);
      radial->SetBlurScaleAndPower(m_fpUnit, m_fpPower);
      if (applyTo) radial->ApplyToRenderBuffer(applyTo);
      blur = true;
    }
  } else if (device && m_nType != blurNo) {
    if (auto* gauss = DeviceProgram<S3DGaussianBlurShaderInterface>(device, u"GAUSSIAN_BLUR_1X9", &shader)) {
      double dx = 0.0, dy = 0.0;
      GetSamplingStep(dx, dy);
      {
        MSystem::SCriticalSection::AutoLock lock(&gauss->GetParameterLock());
        gauss->SetDeviation(m_fpGauss);
        gauss->SetSamplingDirection(dx, dy);
        gauss->SetWeightGain(m_fpBrightness);
        // For the biaxial type this replaces the direction set two lines above, so the first of
        // its two passes samples straight down.
        if (m_nType == blurBiaxial) gauss->SetSamplingDirection(0.0, m_fpUnit);
        if (applyTo) gauss->ApplyToRenderBuffer(applyTo);
      }
      if (m_nType == blurBiaxial) {
        // The vertical pass first; the direction property is not used.
        MGLImageObject* target = GetTarget(work, current);
        AttachCleared(context, target);
        rci->AttachCustomShader(shader);
        DrawThroughProgram(rci, param, current);
        context->DetachTargetImage();
        MSystem::SCriticalSection::AutoLock lock(&gauss->GetParameterLock());
        // The horizontal direction may be set only after the vertical draw is done; set earlier,
        // it would replace the values that draw needs. The final draw below then runs with it.
        gauss->SetSamplingDirection(m_fpUnit, 0.0);
        if (applyTo) gauss->ApplyToRenderBuffer(applyTo);
        current = target;
      }
      blur = true;
    }
  }
  if (blur) {
    // The last blur pass is shared by the three types. A biaxial blur after a shift goes source to
    // work, work to own, own to work; without the shift it goes source to work, work to own, and
    // the result is the own image.
    MGLImageObject* result = current == work ? GetTarget(work, work) : work;
    AttachCleared(context, result);
    rci->AttachCustomShader(shader);
    DrawThroughProgram(rci, param, current);
    // The program is taken off again so that the tint and later draws on this context do not run
    // through the filter.
    rci->AttachCustomShader(nullptr);
    context->DetachTargetImage();
    current = result;
  }

  // 3. The tint: multiplied through a draw, added in place by a fill of
  // alpha 0 (pixels are premultiplied, so it adds to every channel).
  const uint32_t mul = m_rgbMul & 0xFFFFFF, add = m_rgbAdd & 0xFFFFFF;
  if (mul == 0xFFFFFF && add == 0) return current;
  if (mul == 0xFFFFFF) {
    // Attached without a clear, since the pixels are to be kept and added to. When neither shift
    // nor blur ran, this is the source image itself, which is then changed in place.
    context->AttachTargetImage(current, nullptr, nullptr);
  } else {
    MGLImageObject* target = GetTarget(work, current);
    AttachCleared(context, target);
    MGLPaintParam tinted = param;
    tinted.nFlags = paintApplyColorMul | paintDelayable | paintSmoothStretch;
    // The multiplier's alpha byte is set to full, so that the tint changes colour and not opacity.
    tinted.rgbColorParam = mul | 0xFF000000u;
    context->DrawImage(tinted, current, nullptr);
    current = target;
  }
  if (add != 0) {
    const MGLSize size = current->GetImageSize();
    // Works on the target that either branch above left attached, so the detach must come after
    // it. The mask on add has already made its alpha 0.
    context->FillRectangle(0, 0, size.w, size.h, add, 0.0, paintDelayable);
  }
  context->DetachTargetImage();
  return current;
}

}  // namespace MirelGL
