// MGLDrawImageParamList: image draws collected for later, drawn in runs
// into a paint context or as textured triangles into a 3D render buffer.
//
// The draws are parallel arrays (parameters, borrowed images, source
// rectangles). A draw's pAffine and pVertices point into the list's own
// transform and point storage; when that storage grows to a new place,
// every parameter pointing into it is rebased, so they stay valid. Every
// array keeps its capacity across Clear. A run is a stretch of consecutive
// draws whose images share one atlas image object.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/s2d_float_vector.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class MGLImageObject;
class MGLPaintContextInterface;
class S3DRenderBufferInterface;

class MGLDrawImageParamList : public ZSLObject {
 public:
  MGLDrawImageParamList() = default;
  // Parameters point into the list's own storage: no copies.
  MGLDrawImageParamList(const MGLDrawImageParamList&) = delete;
  MGLDrawImageParamList& operator=(const MGLDrawImageParamList&) = delete;

  void SetTransformation(const MGLAffine& affine) { m_affine = affine; }
  // The list transform becomes T x A (A applied to points first).
  void AppendTransformation(const MGLAffine& affine) { m_affine *= affine; }
  MGLAffine& Transformation() { return m_affine; }
  int32_t GetTransparency() const { return m_nTransparency; }
  void SetTransparency(int32_t t) { m_nTransparency = t < 256 ? t : 256; }
  void AppendTransparency(int32_t t);

  // Nothing happens without an image; rect null: the whole image.
  void AddImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* rect);
  void AddList(const MGLDrawImageParamList& other);
  void Clear();
  bool IsEmpty() const { return m_params.empty(); }
  uint32_t GetCount() const { return uint32_t(m_params.size()); }
  const MGLPaintParam* Params() const { return m_params.data(); }
  MGLImageObject* const* Images() const { return m_images.data(); }
  const MGLImageRect* Rects() const { return m_rects.data(); }

  // The number of runs; lastLength (when given) gets the last run's length.
  uint32_t CountBatches(uint32_t* lastLength) const;
  // DrawImages per run; the last result (0 for an empty list).
  int32_t DrawTo(MGLPaintContextInterface* pc) const;
  void RenderTo(S3DRenderBufferInterface* rb, uint32_t maskA, uint32_t maskB, int32_t side);
  void RenderBatch(S3DRenderBufferInterface* rb, uint32_t maskA, uint32_t maskB, int32_t side, uint32_t count,
                   const MGLPaintParam* params, MGLImageObject* const* images, const MGLImageRect* rects);

 private:
  // Length of the run starting at draw i.
  uint32_t RunLength(uint32_t i) const;
  const MGLAffine* StoreAffine(const MGLAffine& a);
  const float* StorePoints(const float* xy, int32_t count);

  MGLAffine m_affine;
  int32_t m_nTransparency = 0;
  std::vector<MGLPaintParam> m_params;
  std::vector<MGLImageObject*> m_images;
  std::vector<MGLImageRect> m_rects;
  std::vector<MGLAffine> m_affines;
  std::vector<S2DFloatVector> m_points;
  // Scratch of RenderBatch.
  std::vector<float> m_positions;
  std::vector<float> m_texels;
  std::vector<uint32_t> m_colors;
  std::vector<uint32_t> m_indices;
  std::vector<MGLImageRect> m_atlasRects;
};

}  // namespace MirelGL
