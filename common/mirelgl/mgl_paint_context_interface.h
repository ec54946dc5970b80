// The two painting interfaces and the state half of a paint context.
//
// MGLPaintContextInterface: everything that paints into an image goes
// through it (a target image, an optional z buffer, a view port, a stack of
// transforms with transparency, paint flags, fills and image draws).
// MGLDrawContextInterface: the second interface of software paint targets;
// its shapes reduce to DrawThinLines or FillPolygon.
// MGLPaintParameterContext: targets, view port, transform stack and flags,
// and the draws that reduce to single image draws (meshes, lists,
// triangles); fills and DrawImage are left to the concrete target.
//
// Results: 0 success, 1 nothing done or empty, 3 missing argument.
// Transparency is 0 (opaque) to 256 (fully transparent).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/s2d_float_vector.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLImageObject;

class MGLPaintContextInterface : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLPaintContextInterface, MSystem::SObject)
 public:
  virtual MGLImageObject* GetTargetImage() = 0;
  virtual MGLImageObject* GetTargetZBuffer() = 0;
  virtual int32_t GetViewPort(MGLImageRect* rect) = 0;
  virtual int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) = 0;
  virtual int32_t DetachTargetImage() = 0;
  virtual int32_t AppendTransformation(const MGLAffine& affine, int32_t transparency) = 0;
  virtual int32_t SetTransformation(const MGLAffine& affine, int32_t transparency) = 0;
  virtual int32_t CurrentAffine(MGLAffine* affine) = 0;
  virtual int32_t CurrentTransparency() = 0;
  virtual int32_t PushTransformation() = 0;
  virtual int32_t PopTransformation() = 0;
  virtual int32_t ResetTransformation() = 0;
  virtual void SetPaintFlags(uint64_t flags) = 0;
  virtual uint64_t GetPaintFlags() = 0;
  virtual int32_t FillClearTarget(uint32_t argb, uint64_t flags) = 0;
  virtual int32_t FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb, double z,
                                uint64_t flags) = 0;
  virtual int32_t FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                              uint64_t flags) = 0;
  virtual int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) = 0;
  virtual int32_t DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width, int32_t height,
                           const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) = 0;
  virtual int32_t DrawImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                             const MGLImageRect* clips) = 0;
  virtual int32_t Flush() = 0;
  virtual int32_t Finish() = 0;
};

class MGLDrawContextInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLDrawContextInterface, ZSLObject)
 public:
  virtual int32_t DrawPoints(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                             uint64_t flags) = 0;
  virtual int32_t DrawThinLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t argb, double z,
                               uint64_t flags);
  // count segments joining count + 1 points.
  virtual int32_t DrawThinLines(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                uint64_t flags) = 0;
  virtual int32_t DrawEllipse(float cx, float cy, float rx, float ry, uint32_t argb, double z, uint64_t flags);
  virtual int32_t DrawArc(float cx, float cy, float rx, float ry, double angle0, double angle1, uint32_t argb,
                          double z, uint64_t flags);
  virtual int32_t DrawBezier(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                             uint64_t flags);
  virtual int32_t FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb, double z,
                                uint64_t flags);
  virtual int32_t FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                              uint64_t flags) = 0;
  virtual int32_t FillEllipse(float cx, float cy, float rx, float ry, uint32_t argb, double z, uint64_t flags);
  virtual int32_t FillArc(float cx, float cy, float rx, float ry, double angle0, double angle1, uint32_t argb,
                          double z, uint64_t flags);
  virtual int32_t FreeGradation() = 0;
  virtual int32_t SetLinearGradation(const S2DFloatVector& start, const S2DFloatVector& end,
                                     const uint32_t* colors, uint32_t count) = 0;
  virtual int32_t SetRingedGradation(const S2DFloatVector& centre, double angle, const uint32_t* colors,
                                     uint32_t count) = 0;
};

// Segment counts of the draw context's reductions.
uint32_t mglEllipseOutlineSegments(double rx, double ry);
uint32_t mglArcOutlineSegments(double rx, double ry, double span);
uint32_t mglEllipseFillSegments(double rx, double ry);
uint32_t mglArcFillSegments(double rx, double ry, double span);

class MGLPaintParameterContext : public MGLPaintContextInterface {
  ZSL_DECLARE_CLASS(MGLPaintParameterContext, MGLPaintContextInterface)
 public:
  struct TransformationEntry {
    TransformationEntry* next = nullptr;
    MGLAffine affine;
    int32_t transparency = 0;
  };

  MGLPaintParameterContext() = default;
  MGLPaintParameterContext(const MGLPaintParameterContext&) = delete;
  MGLPaintParameterContext& operator=(const MGLPaintParameterContext&) = delete;
  ~MGLPaintParameterContext() override;

  MGLImageObject* GetTargetImage() override { return m_pTarget; }
  MGLImageObject* GetTargetZBuffer() override { return m_pZBuffer; }
  int32_t GetViewPort(MGLImageRect* rect) override;
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override;
  int32_t DetachTargetImage() override;
  int32_t AppendTransformation(const MGLAffine& affine, int32_t transparency) override;
  int32_t SetTransformation(const MGLAffine& affine, int32_t transparency) override;
  int32_t CurrentAffine(MGLAffine* affine) override;
  // The top entry's transparency t (0 with an empty stack), as the 3D
  // contexts give it.
  int32_t CurrentTransparency() override;
  int32_t PushTransformation() override;
  int32_t PopTransformation() override;
  int32_t ResetTransformation() override;
  void SetPaintFlags(uint64_t flags) override { m_nPaintFlags = flags; }
  uint64_t GetPaintFlags() override { return m_nPaintFlags; }
  int32_t DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width, int32_t height,
                   const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t DrawImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                     const MGLImageRect* clips) override;
  virtual int32_t DrawTriangleImage(const S2DFloatVector dst[3], const S2DFloatVector src[3],
                                    const MGLPaintParam& param, MGLImageObject* image);

  // The top entry's affine and true; false (out untouched) when empty.
  bool TopTransformation(MGLAffine* affine) const;

 protected:
  MGLImageObject* m_pTarget = nullptr;
  MGLImageObject* m_pZBuffer = nullptr;
  MGLImageRect m_rectView;
  TransformationEntry* m_pTopEntry = nullptr;
  uint64_t m_nPaintFlags = paintSmoothStretch;
};

// Meshes are (width + 1) x (height + 1) points row by row. MapMeshPoint
// maps a grid point (in cell units) onto the mesh; FindMeshPoint finds the
// grid point of a destination point.
bool MapMeshPoint(int32_t width, const S2DFloatVector* mesh, int32_t height, S2DFloatVector* out,
                  const S2DFloatVector& grid);
bool FindMeshPoint(int32_t width, const S2DFloatVector* mesh, int32_t height, S2DFloatVector* out,
                   const S2DFloatVector& point);

}  // namespace MirelGL
