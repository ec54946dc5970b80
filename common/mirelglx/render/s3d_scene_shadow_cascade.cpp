// Where each shadow cascade of a light lies and how large it is.
//
// Start values: half = W x 0.5 / pixel scale, extent = density x half,
// the buffer's near and far, centre = target, angles (0, 0). A vector
// light (the only kind with cascades) may take the explicit distance as
// extent (flag bit 0) and scale by w = sqrt(|target - eye| / reference
// distance) (flag bit 1); cascade c > 0 is ratio^c denser, depth^c deeper
// and pushed along the view. Point and spot lights turn each cascade to
// one of six directions. Buffer values are floats widened to double.
#include <cmath>

#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_light.h"

namespace MirelGL {

namespace {

// The (angle 1, angle 2) of a point or spot light's cascade, by c mod 6.
constexpr double kCubeAngles[6][2] = {{0, 0}, {0, 90}, {0, -90}, {90, 0}, {-90, 0}, {0, 180}};

}  // namespace

S3DScene::ShadowCascade S3DScene::ComputeShadowCascade(const ShadowMapBuffer& buffer, const S3DLightEntry& light,
                                                       int32_t cascade, int32_t width, const S3DVector& target,
                                                       const S3DVector& eye) {
  const ShadowMapBuffer::Parameters& b = buffer.GetShadowParameters();
  ShadowCascade out;
  out.half = width * 0.5 / double(b.pixelScale);
  out.density = b.pixelDensity;
  out.extent = out.density * out.half;
  out.zNear = b.zNear;
  out.zFar = b.zFar;
  out.centre = target;
  out.angle1 = out.angle2 = 0.0;
  const uint32_t kind = light.typeLight & lightTypeMask;
  if (kind == lightTypeVector) {
    if (b.flags & ShadowMapBuffer::shadowExplicitDistance) out.extent = b.distance;
    double w = 1.0;
    if (b.flags & ShadowMapBuffer::shadowAdaptToCamera) {
      // A reference distance at or below 0 (or a result that is not
      // finite) would give an infinite or undefined scale, and a camera at
      // its own target a cascade of no size: unscaled.
      if (b.cameraReferenceDistance > 0.0f) w = std::sqrt((target - eye).Length() / double(b.cameraReferenceDistance));
      if (!std::isfinite(w) || !(w > 0.0)) w = 1.0;
      out.half *= w;
      out.extent *= w;
      out.density *= w;
      out.zNear *= double(float(w));
      out.zFar *= double(float(w));
    }
    if (cascade > 0) {
      const double r = float(std::pow(double(b.cascadeRatio), cascade));
      const double d = float(std::pow(double(b.cascadeDepth), cascade));
      out.density *= r;
      out.zNear *= d;
      out.zFar *= d;
      const S3DVector view = target - eye;
      S3DVector n;
      view.GetNormalized(n);
      out.centre = target + view * (cascade * double(b.cascadeLength)) +
                   n * (double(b.cascadeLengthOffset) * w * cascade);
      out.extent = cascade * double(b.cascadeDistance) + d * out.extent;
    }
  } else if (kind == lightTypePoint || kind == lightTypeSpot) {
    const int32_t row = ((cascade % 6) + 6) % 6;
    out.angle1 = kCubeAngles[row][0];
    out.angle2 = kCubeAngles[row][1];
  }
  return out;
}

int32_t S3DScene::SetUpShadowCascade(S3DRenderContextInterface* context, S3DRenderContextInterface::ShadowMapInfo& record,
                                     const ShadowMapBuffer& buffer, const S3DLightEntry& light, int32_t cascade,
                                     const MGLSize& size, const S3DVector& target, const S3DVector& eye) {
  const ShadowCascade c = ComputeShadowCascade(buffer, light, cascade, size.w, target, eye);
  // The record keeps its projection in single precision: a ratio, depth or
  // length from a file (or a cascade index far past the eight) can
  // overflow it, and an infinite density would become a depth scale of 0.
  // Extent and density place and scale a vector light's projection only.
  auto fits = [](double v) { return std::isfinite(float(v)); };
  const bool vector = (light.typeLight & lightTypeMask) == lightTypeVector;
  const double reach = vector ? std::fabs(c.extent) : 0.0;
  if (!fits(c.half) || !fits(reach) || (vector && (!fits(c.density) || !fits(1.0 / c.density))) ||
      !fits(c.zNear) || !fits(c.zFar) || !fits(std::fabs(c.centre.x) + reach) ||
      !fits(std::fabs(c.centre.y) + reach) || !fits(std::fabs(c.centre.z) + reach)) {
    record = S3DRenderContextInterface::ShadowMapInfo();
    return 1;
  }
  const ShadowMapBuffer::Parameters& b = buffer.GetShadowParameters();
  return record.SetShadowMappingInfo(context, light, c.centre, size, c.half, c.extent, c.density, c.zNear, c.zFar,
                                     double(b.errorPrecision), double(b.errorSubPrecision), c.angle1, c.angle2);
}

}  // namespace MirelGL
