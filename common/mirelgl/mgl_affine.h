// MGLAffine: the 2D affine transform of the graphics library, six floats
// column by column: a11, a21, a12, a22, a13, a23. A point (x, y) maps to
// (a11 x + a12 y + a13, a21 x + a22 y + a23); the default is the identity.
//
// MGLPaintParam: the record that goes with every image or mesh draw of a
// paint context. Eleven 32-bit words in the original layout; the two
// pointer words (pAffine, pVertices) are widened to 64 bits here, so the
// record's size in memory is not kMGLPaintParamSize (which stays the named
// record size callers and scripts know). The record owns neither pointer.
#pragma once
#include <cstdint>

#include "mgl_image_geometry.h"
#include "s2d_float_vector.h"

namespace MirelGL {

struct MGLDoublePoint {
  double x = 0.0;
  double y = 0.0;
};

struct MGLAffine {
  float a11 = 1.0f;
  float a21 = 0.0f;
  float a12 = 0.0f;
  float a22 = 1.0f;
  float a13 = 0.0f;
  float a23 = 0.0f;

  // A determinant of this magnitude or less counts as singular.
  static constexpr double kSingular = 1e-8;

  constexpr MGLAffine() = default;
  constexpr MGLAffine(float m11, float m21, float m12, float m22, float m13, float m23)
      : a11(m11), a21(m21), a12(m12), a22(m22), a13(m13), a23(m23) {}

  S2DFloatVector Transform(const S2DFloatVector& p) const;
  MGLDoublePoint Transform(const MGLDoublePoint& p) const;
  // out and in may be the same array.
  void TransformPoints(S2DFloatVector* out, const S2DFloatVector* in, uint32_t count) const;
  // The transform carrying src[k] onto dst[k]; with collinear sources the
  // 2x2 part becomes almost zero and src[0] still maps onto dst[0].
  void MappingOf(const S2DFloatVector dst[3], const S2DFloatVector src[3]);
  void InverseOf(const MGLAffine& m);
  float Determinant() const { return a11 * a22 - a12 * a21; }
  S2DFloatVector GetPosition() const { return S2DFloatVector{a13, a23}; }
  void SetPosition(float x, float y) {
    a13 = x;
    a23 = y;
  }
  void SetRotation(double radians);
  // True when the 2x2 part differs from the identity by more than tolerance.
  bool IsRotation(double tolerance) const;
  // this = p x q (q applied first); this may be p or q.
  void Product(const MGLAffine& p, const MGLAffine& q);
  // this = this x q.
  MGLAffine& operator*=(const MGLAffine& q) {
    Product(*this, q);
    return *this;
  }
};

// Paint flags: the same bits in MGLPaintParam::nFlags and in a paint
// context's own flags.
enum MGLPaintFlag : uint32_t {
  paintWithZOrder = 2,
  paintWithZOrderNoWrite = 4,
  paintSmoothStretch = 16,
  paintUnsmoothStretch = 32,
  paintFixedPosition = 64,
  paintPolygonShaped = 128,
  paintDelayable = 256,
  paintOrderNoCare = 512,
  paintMaskApply = 0xFF0000,
  paintApplyShifter = 16,
  paintApplyColorAdd = 0x800000,
  paintApplyColorMul = 0x820000,
  paintApplyAlphaMul = 0x880000,
  paintNoProductOfAlpha = 0x880000,
  paintApplyColorMask = 0x890000,
  paintMaskFunction = 0xFF000000,
  paintFunctionShifter = 24,
  paintFunctionAdd = 0x80000000,
  paintFunctionSub = 0x81000000,
  paintFunctionMul = 0x82000000,
  paintFunctionDiv = 0x83000000,
  paintFunctionMax = 0x84000000,
  paintFunctionMin = 0x85000000,
  paintFunctionMove = 0x88000000,
  paintNoBlendAlpha = 0x88000000,
  paintMultipleByAlpha = 0x89000000,
  paintDstAlphaMask = 0x8A000000,
};

// Flags of FillClearTarget.
enum MGLClearTargetFlag : uint32_t {
  clearTargetColor = 1,
  clearTargetZBuffer = 2,
};

// Size of the record in its original eleven-word layout.
constexpr uint32_t kMGLPaintParamSize = 44;

struct MGLPaintParam {
  uint32_t nFlags = 0;
  uint32_t reserved1 = 0;
  MGLPoint ptPaint;
  int32_t nTransparency = 0;
  float zOrder = 0.0f;
  uint32_t rgbColorParam = 0;
  uint32_t reserved7 = 0;
  const MGLAffine* pAffine = nullptr;
  const float* pVertices = nullptr;
  int32_t countVertex = 0;

  // The effective transform: pAffine (or the identity) moved by ptPaint,
  // read as 16.16 with paintFixedPosition.
  void GetTransformation(MGLAffine& out) const;
  // Fills storage from a destination point, a source point, scales and two
  // angles in degrees, and points pAffine at it.
  void MakeTransformation(MGLAffine& storage, double dx, double dy, double sx, double sy, double kx, double ky,
                          double p, double q);
};

constexpr double kMGLDegreeToRadian = 0.017453292519943295;

// Each channel (c * k) >> 8, k out of 256.
constexpr uint32_t mglScaleColor(uint32_t c, uint32_t k) {
  return ((((c & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu) | ((((c >> 8) & 0x00FF00FFu) * k) & 0xFF00FF00u);
}
// k = f * 256 truncated toward zero.
uint32_t mglScaleColor(uint32_t c, double f);
// Each byte channel (c * (d + 1)) >> 8.
constexpr uint32_t mglMultiplyColor(uint32_t c, uint32_t d) {
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) out |= ((((c >> s) & 0xFFu) * (((d >> s) & 0xFFu) + 1)) >> 8) << s;
  return out;
}
// Left and top inclusive, right and bottom exclusive.
constexpr bool mglPointInRect(const MGLImageRect& r, int32_t x, int32_t y) {
  return x >= r.x && y >= r.y && int64_t(x) < int64_t(r.x) + r.w && int64_t(y) < int64_t(r.y) + r.h;
}
constexpr void mglCopyPoint(MGLDoublePoint& dst, const MGLDoublePoint& src) { dst = src; }

}  // namespace MirelGL
