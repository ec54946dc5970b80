// Sprite actions: MGLSpriteAction moves parameters of the sprite along
// piecewise cubic Bezier curves; MGLSpriteCameraAction is a sprite timer that
// moves the virtual camera along two curves.
//
// MGLSpriteAction's bits (of m_flagsSet and m_flagsAdd) and groups:
//   position 0x1 0x2 0x4 | centre 0x10 0x20 | zoom 0x100 0x200 |
//   angle 0x1000 | transparency 0x2000 | filter 0x4000 | filter2 0x8000
// A group with any bit in m_flagsAdd adds its curve's value to the
// parameters of its add bits and ignores its set bits.
//
// Stream form of MGLSpriteAction: the base's 28 bytes, then the move, centre,
// zoom, angle, transparency and filter curves, each an int32 count and its
// elements (24, 16, 16, 8, 8, 8 bytes). The filter2 curve is not stored.
// MGLSpriteCameraAction: a zero word, eye curve, target curve (int32 count,
// 24-byte elements), duration, position.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "system/s_array.h"

namespace MirelGL {

class MGLSpriteAction : public MGLSprite::Action {
  ZSL_DECLARE_CLASS(MGLSpriteAction, MGLSprite::Action)
 public:
  enum : uint32_t {
    flagMoveX = 0x1,
    flagMoveY = 0x2,
    flagMoveZ = 0x4,
    flagMove = 0x7,
    flagCenterX = 0x10,
    flagCenterY = 0x20,
    flagCenter = 0x30,
    flagZoomX = 0x100,
    flagZoomY = 0x200,
    flagZoom = 0x300,
    flagAngle = 0x1000,
    flagTransparency = 0x2000,
    flagFilter = 0x4000,
    flagFilter2 = 0x8000,
  };

  MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void Apply(MGLSprite::Parameter* param, double t) override;

  // One-segment curves from the sprite's current value to the target.
  void SetMoveTo(MGLSprite* sprite, double x, double y, double a0, double a1);
  void SetZoomTo(MGLSprite* sprite, double x, double y, double a0, double a1);
  void SetRotationTo(MGLSprite* sprite, double angle, double a0, double a1);
  void SetTransparencyTo(MGLSprite* sprite, uint32_t nTransparency);
  void SetFilterTo(MGLSprite* sprite, uint32_t paramFilter);
  void SetFilter2To(MGLSprite* sprite, uint32_t paramFilter);

  // Copy a whole curve; fOffset picks the add bits, else the set bits.
  void SetBezierCurve(const MSystem::SArray<S3DVector>& curve, bool fOffset);
  void SetCenterCurve(const MSystem::SArray<S2DVector>& curve, bool fOffset);
  void SetZoomCurve(const MSystem::SArray<S2DVector>& curve, bool fOffset);
  void SetAngleCurve(const MSystem::SArray<double>& curve, bool fOffset);
  void SetTransparencyCurve(const MSystem::SArray<double>& curve, bool fOffset);
  void SetFilterParamCurve(const MSystem::SArray<double>& curve, bool fOffset);
  void SetFilter2ParamCurve(const MSystem::SArray<double>& curve, bool fOffset);

  MSystem::SArray<S3DVector> m_curveMove;
  MSystem::SArray<S2DVector> m_curveCenter;
  MSystem::SArray<S2DVector> m_curveZoom;
  MSystem::SArray<double> m_curveAngle;
  MSystem::SArray<double> m_curveTransparency;
  MSystem::SArray<double> m_curveFilter;
  MSystem::SArray<double> m_curveFilter2;
};

class MGLSpriteCameraAction : public MGLSpriteTimer {
  ZSL_DECLARE_CLASS(MGLSpriteCameraAction, MGLSpriteTimer)
 public:
  void SetEyeTo(MGLSprite* sprite, const S3DVector& point, double a0, double a1);
  void SetTargetTo(MGLSprite* sprite, const S3DVector& point, double a0, double a1);
  void SetEyeCurve(const MSystem::SArray<S3DVector>& curve) { m_curveEye = curve; }
  void SetTargetCurve(const MSystem::SArray<S3DVector>& curve) { m_curveTarget = curve; }
  void SetDuration(uint32_t msecDuration) {
    m_msecDuration = msecDuration;
    m_msecPosition = 0;
  }
  bool IsActive() const { return m_msecDuration != 0 && m_msecPosition < m_msecDuration; }
  // Moves the camera; always false, so the timer stays attached.
  bool OnTimer(MGLSprite* sprite, uint32_t msecPast) override;

  MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;

  MSystem::SArray<S3DVector> m_curveEye;
  MSystem::SArray<S3DVector> m_curveTarget;
  uint32_t m_msecDuration = 0;
  uint32_t m_msecPosition = 0;
};

// Stream helpers shared by the sprite's stream form: a curve as an int32
// count and its elements. Reading grows the array as elements arrive, so a
// count larger than the stream holds allocates no more than was read.
// Both return 0, or 1 on a short count or element transfer.
template <class T>
ZSLResult mglWriteCurve(MSystem::SFileInterface* file, const MSystem::SArray<T>& curve, bool* shortCount);
template <class T>
ZSLResult mglReadCurve(MSystem::SFileInterface* file, MSystem::SArray<T>* curve);

}  // namespace MirelGL
