/*
 * Builds view-to-clip matrices for a perspective and an orthographic view, computing the entries
 * in double and narrowing them only when the matrix is filled. An optional screen transform is
 * folded in by right multiplication, so it acts on the point before the projection does.
 */
#include "common/mirelgl/gl/mgl_projection.h"

namespace MirelGL {

void MakePerspectiveProjection(int32_t depthMode, const float* t, double centreX, double centreY, double offsetX,
                               double offsetY, float focal, double width, double height, double left, double top,
                               float nearZ, float farZ, S4DFloatMatrix& out) {
  const double F = focal, n = nearZ, f = farZ;
  const double px = centreX + offsetX, py = centreY + offsetY;
  const double hw = width / 2.0, hh = height / 2.0;
  double m00, m02, m11, m12;
  if (!t) {
    m00 = F / hw;
    m02 = ((px - left) - hw) / hw;
    m11 = -F / hh;
    // Screen y grows downwards and clip y upwards, hence the minus signs: py equal to top gives
    // +1.
    m12 = -((py - top) - hh) / hh;
  } else {
    // The centre takes the whole transform here, translation included, so the product at the end
    // needs only the linear part.
    const double x = t[0] * px + t[2] * py + t[4];
    const double y = t[1] * px + t[3] * py + t[5];
    m00 = F / hh;
    m02 = (x - left - hh) / hh;
    m11 = -F / hw;
    m12 = -(y - top - hw) / hw;
  }
  // With n = 1 and f = 3 the GL row is (2, -3), taking z = 1 to -1 and z = 3 to 1 after the divide
  // by w = z; the Direct3D row (1.5, -1.5) gives 0 and 1.
  double m22, m23;
  if (depthMode == kPerspectiveDepthGL) {
    m22 = (f + n) / (f - n);
    m23 = -2.0 * f * n / (f - n);
  } else if (depthMode == kPerspectiveDepthD3D) {
    m22 = f / (f - n);
    m23 = -f * n / (f - n);
  } else {
    m22 = 1.0;
    m23 = -F;
  }
  out = S4DFloatMatrix(static_cast<float>(m00), 0.0f, static_cast<float>(m02), 0.0f, 0.0f, static_cast<float>(m11),
                       static_cast<float>(m12), 0.0f, 0.0f, 0.0f, static_cast<float>(m22), static_cast<float>(m23),
                       0.0f, 0.0f, 1.0f, 0.0f);
  if (t) out *= S4DFloatMatrix(t[0], t[2], 0, 0, t[1], t[3], 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

void MakeOrthographicProjection(bool flipY, const float* t, double left, double right, double top, double bottom,
                                double nearZ, double farZ, double shiftX, double shiftY, S4DFloatMatrix& out) {
  const double m00 = 2.0 / (right - left);
  const double m03 = -(left + right) / (right - left);
  double m11 = 2.0 / (bottom - top);
  double m13 = -(top + bottom) / (bottom - top);
  if (flipY) {
    m11 = -m11;
    m13 = -m13;
  }
  const double m22 = 2.0 / (farZ - nearZ);
  const double m23 = (nearZ + farZ) / (nearZ - farZ);
  out = S4DFloatMatrix(static_cast<float>(m00), 0.0f, 0.0f, static_cast<float>(m03), 0.0f, static_cast<float>(m11),
                       0.0f, static_cast<float>(m13), 0.0f, 0.0f, static_cast<float>(m22), static_cast<float>(m23),
                       0.0f, 0.0f, 0.0f, 1.0f);
  if (t) out *= S4DFloatMatrix(t[0], t[2], 0, t[4], t[1], t[3], 0, t[5], 0, 0, 1, 0, 0, 0, 0, 1);
  const float sx = static_cast<float>(shiftX), sy = static_cast<float>(shiftY);
  // Equals a right multiplication by the translation, so the shift is applied before the screen
  // transform and measured in its input units.
  for (auto& row : out.m) row[3] += row[0] * sx + row[1] * sy;
}

}  // namespace MirelGL
