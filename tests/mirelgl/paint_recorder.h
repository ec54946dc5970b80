// A paint target that records what reaches it instead of painting.
#pragma once
#include <vector>

#include "common/mirelgl/mgl_paint_context_interface.h"

// Copies the arguments of polygon, line and image calls into public vectors in call order, so a
// test can inspect them after the caller's memory is gone. Clears, points, gradations and flushes
// just report 0 and leave no trace. The pointers inside param are kept as passed and may dangle
// later; affine and vertices hold the data they pointed to.
struct RecordedDraw {
  MirelGL::MGLPaintParam param;
  MirelGL::MGLAffine affine;  // copy of *pAffine (identity when none)
  std::vector<float> vertices;
  MirelGL::MGLImageObject* image = nullptr;
  bool hasClip = false;
  MirelGL::MGLImageRect clip;
};

class PaintRecorder : public MirelGL::MGLPaintParameterContext, public MirelGL::MGLDrawContextInterface {
 public:
  std::vector<RecordedDraw> draws;
  std::vector<std::vector<MirelGL::S2DFloatVector>> polygons;  // FillPolygon point lists
  // Runs parallel to lines: entry i of both comes from the same DrawThinLines call.
  std::vector<uint32_t> lineCounts;                            // DrawThinLines segment counts
  std::vector<std::vector<MirelGL::S2DFloatVector>> lines;

  int32_t FillClearTarget(uint32_t, uint64_t) override { return 0; }
  int32_t FillRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c, double z, uint64_t f) override {
    // Records nothing here; the interface's own implementation takes the rectangle further.
    return MirelGL::MGLDrawContextInterface::FillRectangle(x, y, w, h, c, z, f);
  }
  int32_t FillPolygon(const MirelGL::S2DFloatVector* p, uint32_t n, uint32_t, double, uint64_t) override {
    polygons.emplace_back(p, p + n);
    return 0;
  }
  int32_t DrawImage(const MirelGL::MGLPaintParam& param, MirelGL::MGLImageObject* image,
                    const MirelGL::MGLImageRect* clip) override {
    // A null image is refused with 3 and leaves draws untouched.
    if (!image) return 3;
    RecordedDraw d;
    d.param = param;
    if (param.pAffine) d.affine = *param.pAffine;
    // Two floats per vertex, so countVertex 4 copies 8 floats.
    if (param.pVertices) d.vertices.assign(param.pVertices, param.pVertices + 2 * param.countVertex);
    d.image = image;
    d.hasClip = clip != nullptr;
    if (clip) d.clip = *clip;
    draws.push_back(d);
    return 0;
  }
  int32_t Flush() override { return 0; }
  int32_t Finish() override { return 0; }
  int32_t DrawPoints(const MirelGL::S2DFloatVector*, uint32_t, uint32_t, double, uint64_t) override { return 0; }
  int32_t DrawThinLines(const MirelGL::S2DFloatVector* p, uint32_t n, uint32_t, double, uint64_t) override {
    lineCounts.push_back(n);
    // n counts segments, which take one point more: n = 3 copies 4 points.
    lines.emplace_back(p, p + n + 1);
    return 0;
  }
  int32_t FreeGradation() override { return 0; }
  int32_t SetLinearGradation(const MirelGL::S2DFloatVector&, const MirelGL::S2DFloatVector&, const uint32_t*,
                             uint32_t) override {
    return 0;
  }
  int32_t SetRingedGradation(const MirelGL::S2DFloatVector&, double, const uint32_t*, uint32_t) override {
    return 0;
  }
};
