/*
 * Blurs a sprite's image and can lay a tint over it. ApplyFilter multiplies p0 by the strength and
 * tries the device first, where a blur program runs in horizontal and vertical passes between the
 * image and one or two work images. Without that program the processor path shrinks the image to a
 * quarter, blurs it there and stretches it back over the original. The blur runs whether or not
 * the filter is a drawing one; drawing mode only makes Draw add p1 as a transparency.
 */
#include "common/mirelglx/sprite/mgl_sprite_filter_shading_off.h"

#include <algorithm>
#include <cmath>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_filter.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "system/s_file_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteFilterShadingOff, "MirelGL::MGLSpriteFilterShadingOff")

namespace {

constexpr const char16_t* kBlurProgram = u"GAUSSIAN_BLUR_1X9";
// Radii above this are split into a stage of this radius and one of d / 8
// sampled every third pixel: the program has a fixed 9-tap kernel.
constexpr double kStageRadius = 8.0;
constexpr int32_t kBlurRadiusLimit = 8;

bool WriteWord(MSystem::SFileInterface* file, uint32_t w) {
  const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
  return file->Write(b, 4) == 4;
}

bool ReadWord(MSystem::SFileInterface* file, uint32_t* w) {
  uint8_t b[4];
  if (file->Read(b, 4) != 4) return false;
  *w = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

// Gives image a buffer of that layout unless it has one already: the two
// paths keep images of different formats, so size alone is not enough.
bool EnsureImage(MGLImage& image, int32_t width, int32_t height, uint32_t format, uint32_t depth, uint64_t flags) {
  // An image without a buffer fails GetImageInfo and so goes on to CreateImage, like one of
  // another layout.
  MGLImageInfo have;
  if (image.GetImageInfo(&have) == 0 && have.width == width && have.height == height && have.format == format &&
      have.depth == depth)
    return true;
  return image.CreateImage(width, height, format, depth, flags, 1) == 0;
}

// The blur program's parameter interface behind the custom-shader object.
S3DGaussianBlurShaderInterface* BlurInterfaceOf(S3DCustomShader* shader) {
  // A null shader, or one that lacks this interface, gives null, which sends ApplyOnDevice back to
  // the processor path.
  ZSLObject* part = shader ? shader->DynamicCast(&S3DGaussianBlurShaderInterface::m_RuntimeClass) : nullptr;
  return reinterpret_cast<S3DGaussianBlurShaderInterface*>(part);
}

}  // namespace

// The work images and reductions are not copied; the new filter creates its own when it first
// blurs.
MGLSpriteFilterShadingOff::MGLSpriteFilterShadingOff(const MGLSpriteFilterShadingOff& other)
    : MGLSpriteFilter(other),
      m_nStrength(other.m_nStrength),
      m_bDrawing(other.m_bDrawing),
      m_rgbTint(other.m_rgbTint) {}

MGLSpriteFilterShadingOff::~MGLSpriteFilterShadingOff() = default;

MGLObject* MGLSpriteFilterShadingOff::Duplicate() { return new MGLSpriteFilterShadingOff(*this); }

bool MGLSpriteFilterShadingOff::IsDrawingFilter() { return m_bDrawing; }

uint32_t MGLSpriteFilterShadingOff::ScaledTint(uint32_t tint, int32_t p1) {
  // As unsigned, a negative p1 becomes huge, so -1 is held to 256 just as 300 is.
  return mglScaleColor(tint, std::min<uint32_t>(static_cast<uint32_t>(p1), 256));
}

void MGLSpriteFilterShadingOff::Draw(MGLPaintContextInterface* context, const MGLPaintParam& param,
                                     MGLImageObject* image) {
  if (!image || !context) return;
  if (!m_bDrawing) {
    context->DrawImage(param, image, nullptr);
    return;
  }
  MGLPaintParam copy = param;
  if (m_p1 > 0) {
    // A transparency outside 0 to 255 draws nothing, the cast turning negative values into large
    // ones. A p1 of 0 or less leaves the caller's transparency unchanged.
    if (m_p1 > 255 || static_cast<uint32_t>(param.nTransparency) > 255) return;
    copy.nTransparency = CombineTransparency(m_p1, param.nTransparency);
  }
  context->DrawImage(copy, image, nullptr);
}

void MGLSpriteFilterShadingOff::ApplyFilter(MGLPaintContextInterface* context, MGLImageObject* image) {
  if (!context || !image) return;
  // Script values make the product overflow 32 bits; a negative one would
  // blur without bound.
  const int64_t a = int64_t(m_p0) * m_nStrength;
  // With a zero or negative product the tint is skipped as well, since both paths apply it after
  // the blur.
  if (a <= 0) return;
  // False means only that the device or its program is not available. A failure later on the
  // device path returns true, so the processor does not blur the image as well.
  if (!ApplyOnDevice(context, image, a)) ApplyOnProcessor(context, image, a);
}

bool MGLSpriteFilterShadingOff::ApplyOnDevice(MGLPaintContextInterface* context, MGLImageObject* image, int64_t a) {
  S3DRenderContextInterface* rci = zsl_cast<S3DRenderContextInterface>(context);
  S3DRenderDevice* device = rci ? rci->GetRenderDevice(0) : nullptr;
  S3DCustomShader* shader = device ? device->GetStandardShader(kBlurProgram) : nullptr;
  S3DGaussianBlurShaderInterface* blur = BlurInterfaceOf(shader);
  // The program takes the parameters through the landed render context;
  // a proxy context answers the cast for itself.
  S3DRenderContext* target = static_cast<S3DRenderContext*>(
      S3DRenderContextInterface::FromCast(rci ? rci->DynamicCast(&S3DRenderContext::m_RuntimeClass) : nullptr));
  if (!blur || !target) return false;

  // The radius on the device is a / 64. For a = 512 it is 8 and one stage is enough; a = 1024
  // gives 16, which becomes a stage of radius 8 and one of 16 / 8 = 2 at a step of 3 pixels.
  const double d = static_cast<double>(a) / 64.0;
  MGLImageInfo info;
  if (image->GetImageInfo(&info) != 0) return true;
  const bool twoStages = d > kStageRadius;
  const double r1 = twoStages ? kStageRadius : d;
  const double r2 = d / kStageRadius;
  // The work images must have the source's size and format before a pass draws into them. If one
  // cannot be had, the image stays unblurred.
  if (!EnsureImage(m_imageA, info.width, info.height, info.format, info.depth, MGLImageObject::bufferOnDeviceOnly))
    return true;
  if (twoStages &&
      !EnsureImage(m_imageB, info.width, info.height, info.format, info.depth, MGLImageObject::bufferOnDeviceOnly))
    return true;

  struct Pass {
    double radius, dx, dy;
    MGLImageObject* source;
    MGLImageObject* destination;
  };
  // One stage goes image, A, image; two stages go image, A, B, A, image. No pass reads the image
  // it draws into, and the last one that runs ends in the sprite's image.
  MGLImageObject* firstEnd = twoStages ? static_cast<MGLImageObject*>(&m_imageB) : image;
  const Pass passes[4] = {
      {r1, 1.0, 0.0, image, &m_imageA},
      {r1, 0.0, 1.0, &m_imageA, firstEnd},
      {r2, 3.0, 0.0, &m_imageB, &m_imageA},
      {r2, 0.0, 3.0, &m_imageA, image},
  };
  rci->PushTransformation();
  for (int i = 0; i < (twoStages ? 4 : 2); ++i) {
    const Pass& pass = passes[i];
    {
      // The program is shared by everything on the device: set and bind
      // under its lock, draw after releasing it.
      MSystem::SCriticalSection::AutoLock lock(&blur->GetParameterLock());
      blur->SetDeviation(pass.radius);
      blur->SetSamplingDirection(pass.dx, pass.dy);
      blur->ApplyToRenderBuffer(target);
    }
    rci->AttachCustomShader(shader);
    // A refused target ends the chain: the next pass would read a work
    // image this run never wrote and draw it into the source.
    if (rci->AttachTargetImage(pass.destination, nullptr, nullptr) != 0) break;
    rci->FillClearTarget(0, clearTargetColor);
    rci->Begin3DRenderer(0);
    rci->DrawImage(MGLPaintParam(), pass.source, nullptr);
    rci->End3DRenderer(0);
    rci->DetachTargetImage();
  }
  // The loop's early exit arrives here too, with the program still attached, so detaching it and
  // popping the transformation have to stand outside the loop.
  rci->AttachCustomShader(nullptr);
  rci->PopTransformation();
  if (m_rgbTint != 0) rci->FillRectangle(0, 0, info.width, info.height, ScaledTint(m_rgbTint, m_p1), 0.0, 0);
  return true;
}

void MGLSpriteFilterShadingOff::ApplyOnProcessor(MGLPaintContextInterface* context, MGLImageObject* image,
                                                 int64_t a) {
  // Below 256 the scale s would be under 1, and the image is left without blur or tint.
  if (a < 256) return;
  const double s = static_cast<double>(a) / 256.0;
  MGLImageInfo sourceInfo;
  {
    // A device-only source cannot be read, and the blur takes 32-bit
    // pixels only: the image stays as it is.
    MGLImageBuffer source;
    MGLImageBufferLock lock(image, source, MGLImageObject::lockRead);
    if (!lock.IsLocked() || source.info.depth != 32 || source.info.pitchPixel != 4) return;
    sourceInfo = source.info;
  }
  while (m_reductions.GetLength() < 2) m_reductions.Add(new MGLImage);
  MGLImageObject* current = image;
  // Each level halves the size, rounding up so that odd edges are kept: a width of 101 becomes 51,
  // then 26. The result of the first level is the source of the second, and the locks end with
  // each turn.
  for (uint32_t level = 0; level < 2; ++level) {
    MGLImageBuffer from;
    MGLImageBufferLock lockFrom(current, from, MGLImageObject::lockRead);
    MGLImage* half = m_reductions.GetAt(level);
    if (!lockFrom.IsLocked() || !half ||
        !EnsureImage(*half, (from.info.width + 1) >> 1, (from.info.height + 1) >> 1, from.info.format,
                     from.info.depth, 0))
      return;
    MGLImageBuffer to;
    MGLImageBufferLock lockTo(half, to, MGLImageObject::lockWrite);
    if (!lockTo.IsLocked() || mglEnlargeHalfImageBuffer(&to, &from) != 0) return;
    current = half;
  }
  MGLImage* quarter = m_reductions.GetAt(1);
  const int32_t qw = quarter->GetWidth(), qh = quarter->GetHeight();
  // The blur's scratch buffer has to match the quarter image in size. The device path may have
  // left m_imageA in another layout, in which case it is created again.
  if (!EnsureImage(m_imageA, qw, qh, formatARGB, 32, 0)) return;
  // The picture is a quarter of its size, so the radius is too: s = 16 gives 4. Weaker settings
  // are held at 2, and the transparency below makes them milder.
  const float radius = static_cast<float>(std::max(2.0, s / 4.0));
  {
    MGLImageBuffer q, work;
    MGLImageBufferLock lockQ(quarter, q, MGLImageObject::lockReadWrite);
    MGLImageBufferLock lockWork(&m_imageA, work, MGLImageObject::lockReadWrite);
    if (!lockQ.IsLocked() || !lockWork.IsLocked()) return;
    mglGaussianBlur(&q, &q, radius, &work, kBlurRadiusLimit);
  }
  if (context->AttachTargetImage(image, nullptr, nullptr) != 0) return;
  // The scales divide by qw - 1 and qh - 1, so a single row or column cannot be stretched. A width
  // of 4 shrinks to 1, and such an image gets the tint only.
  if (qw > 1 && qh > 1) {
    // Maps the first and last pixels onto each other: widths 101 and 26 give 100 / 25 = 4, so
    // column 25 lands on column 100.
    const MGLAffine stretch(static_cast<float>(double(sourceInfo.width - 1) / double(qw - 1)), 0.0f, 0.0f,
                            static_cast<float>(double(sourceInfo.height - 1) / double(qh - 1)), 0.0f, 0.0f);
    MGLPaintParam param;
    param.nFlags = paintFunctionMove;
    param.pAffine = &stretch;
    // The blurred copy fades in over the sharp image: s = 1 gives 224, s = 4 gives 128, and from s
    // = 8 on it is opaque.
    param.nTransparency = s <= 8.0 ? 256 - static_cast<int32_t>(std::lround(32.0 * s)) : 0;
    context->DrawImage(param, quarter, nullptr);
  }
  if (m_rgbTint != 0)
    context->FillRectangle(0, 0, sourceInfo.width, sourceInfo.height, ScaledTint(m_rgbTint, m_p1), 0.0, 0);
  context->DetachTargetImage();
}

ZSLResult MGLSpriteFilterShadingOff::WriteData(MSystem::SFileInterface* file) {
  if (MGLSpriteFilter::WriteData(file) != 0) return 1;
  // Adds 12 bytes after the base filter's 32: strength, tint, then the drawing flag as 0 or 1.
  if (!WriteWord(file, static_cast<uint32_t>(m_nStrength)) || !WriteWord(file, m_rgbTint) ||
      !WriteWord(file, m_bDrawing ? 1 : 0))
    return 1;
  return 0;
}

ZSLResult MGLSpriteFilterShadingOff::ReadData(MSystem::SFileInterface* file) {
  if (MGLSpriteFilter::ReadData(file) != 0) return 1;
  uint32_t strength, tint, drawing;
  // The three words go to locals first, so a short read leaves these fields unchanged, although
  // the base filter's fields have already been replaced.
  if (!ReadWord(file, &strength) || !ReadWord(file, &tint) || !ReadWord(file, &drawing)) return 1;
  m_nStrength = static_cast<int32_t>(strength);
  m_rgbTint = tint;
  m_bDrawing = drawing != 0;
  return 0;
}

}  // namespace MirelGL
