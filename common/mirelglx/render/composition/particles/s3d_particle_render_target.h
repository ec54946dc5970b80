// The interface of items that particles are drawn into (billboard,
// sub-composition, multi-model and mesh items): a particle emitter turns
// its live particles into plain per-element arrays once per frame and
// hands them to its target, which decides how they look.
//
// Declared here alone, header only, so that the emitters and every target
// build on one declaration. The particle emitter's class names it
// S3DParticleSerializer::RenderTarget (an alias of this class, which
// carries that runtime-class name). The six operations keep this slot
// order after the root ones; other names met for them are aliases, never
// further slots.
//
// Element arrays hold one entry per element: positions and points 4 floats
// {x, y, z, unused}; frames 32-bit animation frame indexes; colours
// S3DColor {multiplier, addend}; sizes and aspects one float; orientations
// 4 floats {normal x, y, z, angle in radians}; matrices three rows of 4
// floats (each row's fourth 0). Each target takes its own lock when it
// appends.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "system/s_object.h"

namespace MirelGL {

class S3DParticleRenderTarget : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DParticleRenderTarget, MSystem::SObject)
 public:
  // One run of trail points of an instance particle.
  struct Trail {
    uint32_t firstPoint;  // index into the points
    uint32_t pointCount;
    uint32_t serial;      // the particle's serial number
  };

  S3DParticleRenderTarget() = default;
  ~S3DParticleRenderTarget() override = default;

  // The length of the target's image animation in seconds; false (and 0)
  // when it has none.
  virtual bool GetAnimationDuration(double& seconds) = 0;
  // The number of frames of that animation.
  virtual int32_t GetFrameCount() = 0;
  // The inverse of the target's global matrix and the translation that
  // takes scene coordinates into the target's frame.
  virtual void GetInverseTransform(S3DMatrix& matrix, S3DVector& position) = 0;
  // Appends count billboards for the next draw; orientations and aspects
  // may be null.
  virtual void AddBillboards(uint32_t count, const float* positions, const int32_t* frames, const S3DColor* colors,
                             const float* sizes, const float* orientations, const float* aspects) = 0;
  // True for targets that draw particles as instances of their geometry.
  virtual bool IsInstanceTarget() = 0;
  // Appends count particles as instances for the next draw: each its trail
  // of points, frame, colour and matrix.
  virtual void AddInstances(uint32_t count, const float* points, const Trail* trails, const int32_t* frames,
                            const S3DColor* colors, const float* matrices) = 0;
};

// The record and root operations, inline so that the interface needs no
// source file of its own.
inline ZSLRuntimeClass S3DParticleRenderTarget::m_RuntimeClass = {"MirelGL::S3DParticleSerializer::RenderTarget",
                                                                 &MSystem::SObject::m_RuntimeClass, nullptr};
inline const ZSLRuntimeClass* S3DParticleRenderTarget::GetRuntimeClass() const { return &m_RuntimeClass; }
inline const char* S3DParticleRenderTarget::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
inline bool S3DParticleRenderTarget::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc);
}
inline ZSLObject* S3DParticleRenderTarget::DynamicCast(const ZSLRuntimeClass* rc) {
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(this) : nullptr;
}

}  // namespace MirelGL
