// MGLPaintBuffer: the software 2D painter. It paints straight into the
// locked pixels of a target image and, optionally, a float z-buffer image.
//
// Attachment locks both images read-write until detach; the pixel pointers
// are moved back by the view origin so that absolute image coordinates
// address them: pixel (x, y) is at pixels + y * pitchLine + x * pitchPixel.
//
// Every drawing call sets up a pixel pipeline once (SetupPixelPipeline) and
// pushes rows through it, each row in this order: source (unpacked row, or
// the colour source for spans), colour-type conversion, target unpacking
// (targets that are not 4 bytes a pixel), z copy (z tested in scratch
// only), the apply stages in order (palette lookup, premultiply, apply
// function, transparency), the blend stages, target packing. Working
// pixels are 32-bit words, byte 0 blue .. byte 3 alpha, premultiplied.
//
// Rows go serially through job 0's scratch when a paint has fewer than
// 16384 pixels or jobCount < 2; otherwise a parallel procedure hands out
// rows to the job slots under its lock. Rows never overlap and the stage
// state is read-only while painting.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/mgl_bilinear_sampler.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_paint_blend.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "common/mirelgl/mgl_scan_span.h"

namespace MirelGL {

// Two ZSLObject bases: the class record follows the paint context, and a
// cast to the draw context answers with that base.
class MGLPaintBuffer : public MGLPaintParameterContext, public MGLDrawContextInterface {
 public:
  using ZSLBaseClass = MGLPaintParameterContext;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
  const char* GetClassName() const override { return m_RuntimeClass.m_pszClassName; }
  // The object an answer of DynamicCast for this class stands for.
  static MGLPaintBuffer* FromCast(ZSLObject* object) {
    return object ? static_cast<MGLPaintBuffer*>(static_cast<MGLPaintParameterContext*>(object)) : nullptr;
  }

  static constexpr uint32_t kMaxJobs = 4;
  static constexpr int64_t kParallelPixels = 16384;
  static constexpr uint32_t kZFar = 0x7F000000;  // the float 2^127

  MGLPaintBuffer() = default;
  ~MGLPaintBuffer() override;

  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override;
  int32_t DetachTargetImage() override;
  // Forgets targets deleted while attached without touching them (their
  // locks went with them); a colour target that went detaches the rest.
  void ForgetDeletedTargets(bool colorGone, bool depthGone);
  // The same for images whose deletion this buffer saw itself: every call
  // that reaches the pixels or the images runs it first.
  void ForgetGoneTargets();
  MGLImageObject* GetTargetImage() override;
  MGLImageObject* GetTargetZBuffer() override;
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override;
  int32_t FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb, double z,
                        uint64_t flags) override;
  int32_t FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                      uint64_t flags) override;
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t Flush() override;
  int32_t Finish() override;
  int32_t DrawPoints(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                     uint64_t flags) override;
  int32_t DrawThinLines(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                        uint64_t flags) override;
  int32_t FreeGradation() override;
  int32_t SetLinearGradation(const S2DFloatVector& start, const S2DFloatVector& end, const uint32_t* colors,
                             uint32_t count) override;
  int32_t SetRingedGradation(const S2DFloatVector& centre, double angle, const uint32_t* colors,
                             uint32_t count) override;

  // The paint context's casts and kind tests, then the draw context's.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;

  // Sets up the stages of one paint call; true when the generic painters
  // are needed. source is the source's layout (a pseudo formatARGB source
  // for shapes), image the source image (for its palette) or null.
  bool SetupPixelPipeline(uint64_t flags, const MGLImageInfo& source, MGLImageObject* image, int32_t transparency,
                          float z, uint32_t colour);

  // The locked pixels for renderers that write them directly (absolute
  // image coordinates address them, as above); null when detached.
  uint8_t* GetTargetPixels(MGLImageInfo* info) const {
    if (info) *info = m_targetInfo;
    return m_pTargetPixels;
  }
  uint8_t* GetZPixels(MGLImageInfo* info) const {
    if (info) *info = m_zInfo;
    return m_pZPixels;
  }
  // Pixels written that way are committed at flush and detach as well.
  void MarkPainted(bool target, bool z) {
    m_bTargetWritten = m_bTargetWritten || target;
    m_bZWritten = m_bZWritten || (z && m_pZPixels);
  }

  // Test hooks: a fixed job count (1..4; 0 returns to min(4, processors)),
  // and how the painters ran.
  void SetJobCountForTest(uint32_t count);
  uint32_t GetJobCount() const { return m_nJobCount; }
  struct PaintCounters {
    uint32_t serialPaints = 0;
    uint32_t parallelPaints = 0;
    uint32_t parallelRows = 0;  // rows handed out by the parallel procedures
  };
  const PaintCounters& GetPaintCounters() const { return m_counters; }

  // One worker's scratch rows (sized to the view width at attachment) and
  // its current row.
  struct PaintJob {
    uint8_t* bytes = nullptr;  // raw source bytes, 4 a pixel
    uint32_t* source = nullptr;
    uint32_t* target = nullptr;
    uint32_t* z = nullptr;
    void* block = nullptr;     // the one heap block behind the four
    size_t capacity = 0;       // bytes of each of the four rows
    int32_t x0 = 0, x1 = 0, y = 0;
    uint8_t* targetRow = nullptr;
    uint8_t* zRow = nullptr;
    const uint8_t* sourceRow = nullptr;
  };

 private:
  typedef void (MGLPaintBuffer::*ColorSource)(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t* bytes) const;
  enum class Painter { kRectSimple, kRectGeneric, kTransformed };
  class RowProcedure;
  friend class RowProcedure;

  // A heap block that only grows.
  struct GrowableBlock {
    void* data = nullptr;
    size_t size = 0;
    bool Reserve(size_t bytes);
    void Free();
  };

  bool Attached() const { return m_pTargetPixels != nullptr; }
  bool AttachedAlive() {
    ForgetGoneTargets();
    return Attached();
  }
  uint8_t* TargetAt(int32_t x, int32_t y) const {
    return m_pTargetPixels + intptr_t(y) * m_targetInfo.pitchLine + intptr_t(x) * m_targetInfo.pitchPixel;
  }
  uint8_t* ZAt(int32_t x, int32_t y) const {
    return m_pZPixels ? m_pZPixels + intptr_t(y) * m_zInfo.pitchLine + intptr_t(x) * m_zInfo.pitchPixel : nullptr;
  }
  MGLImageBounds ViewBounds() const { return MGLImageBounds::FromRect(m_rectView); }
  MGLScanSpanList* SpanList() const { return static_cast<MGLScanSpanList*>(m_spanBuffer.data); }
  void FreeJobs();
  // A source sharing memory with the target or z-buffer (an image drawn
  // onto itself) is read from a copy of its used rows (rowBytes each):
  // rows painted would be read again as source rows, and parallel rows
  // would race. False when the copy cannot be had.
  bool SeparateSource(size_t rowBytes, int32_t rows);

  void PaintRectSimple();
  void PaintRectGeneric();
  void PaintTransformedGeneric();
  void RunPainter(Painter painter, int64_t pixels);
  void PaintRow(PaintJob& job, Painter painter) const;
  // Fills job with the span row y (false for an empty row).
  bool SpanRow(PaintJob& job, int32_t y) const;
  void RectRow(PaintJob& job, int32_t row) const;

  // Shapes: the pipeline with the pseudo source and the colour source of
  // the gradation mode; false when the shape paints nothing.
  void SetupShape(uint64_t flags, uint32_t argb);
  void NormaliseLineSpans();
  int32_t DrawImageRect(const MGLAffine& m, MGLImageObject* image, const MGLImageRect* clip, bool generic);
  int32_t DrawImageTransformed(const MGLAffine& m, uint64_t flags, const MGLPaintParam& param,
                               MGLImageObject* image, const MGLImageRect* clip, bool compressed);

  // Colour sources.
  void SolidSource(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t* bytes) const;
  void LinearSource(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t* bytes) const;
  void RingedSource(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t* bytes) const;
  void Sample8(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t* bytes) const;
  void Sample16(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t* bytes) const;
  void Sample24(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t* bytes) const;
  void Sample32(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t* bytes) const;
  void SampleBilinear(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t* bytes) const;
  void SampleBC1(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t* bytes) const;

  MGLImageObject* m_pTargetImage = nullptr;
  MGLImageObject* m_pZImage = nullptr;
  // Cleared by the images' deletion while they are locked here.
  MSystem::SSyncReference m_refTargetImage;
  MSystem::SSyncReference m_refZImage;
  MGLImageInfo m_targetInfo;
  MGLImageInfo m_zInfo;
  uint8_t* m_pTargetPixels = nullptr;
  uint8_t* m_pZPixels = nullptr;
  bool m_bTargetWritten = false;
  bool m_bZWritten = false;
  MGLImageInfo m_sourceInfo;
  const uint8_t* m_pSourcePixels = nullptr;
  uint8_t* m_pTargetRow = nullptr;
  uint8_t* m_pZRow = nullptr;
  GrowableBlock m_points;      // S2DFloatVector
  GrowableBlock m_spanBuffer;  // one MGLScanSpanList
  int32_t m_nGradationMode = 0;  // 0 none, 1 linear, 2 ringed
  uint32_t m_nFillColor = 0;
  GrowableBlock m_gradationColors;
  GrowableBlock m_sourceCopy;  // held only during one DrawImage
  uint32_t m_nGradationCount = 0;
  S2DFloatVector m_gradationOrigin;
  S2DFloatVector m_gradationStep;
  float m_fRingAngleOffset = 0.0f;
  uint32_t m_nJobCount = 1;
  uint32_t m_nFixedJobCount = 0;
  PaintJob m_jobs[kMaxJobs];
  // 16.16: a, b, c, d in the 32-bit range; e, f in 64 bits, since a far
  // position times a strong shrink passes that range.
  int64_t m_inverseAffine[6] = {};
  int32_t m_nBC1OriginX = 0, m_nBC1OriginY = 0;  // the used part of a compressed source
  // Rectangle sources stored wider than their depth: bytes of a pixel to
  // gather from each stored pixel (0: rows are read as they lie).
  int32_t m_nGatherBytes = 0;
  MGLBilinearSampler m_bilinear;

  // The pipeline. m_state holds opacity (t), zValue, applyColor, the
  // tables and the palette.
  MGLPaintStageState m_state;
  ColorSource m_colorSource = nullptr;
  MGLPixelLineProc m_typeConverter = nullptr;
  MGLPixelLineProc m_typeConverter2 = nullptr;  // second step of a pair through formatRGB
  MGLPixelLineProc m_sourceUnpacker = nullptr;
  MGLPixelLineProc m_targetUnpacker = nullptr;
  MGLPixelLineProc m_depthCopier = nullptr;
  MGLPaintApplyRow m_applyStages[4] = {};
  uint32_t m_nApplyCount = 0;
  MGLPixelLineProc m_targetPacker = nullptr;
  MGLPaintBlendRow m_blendStage1 = nullptr;
  MGLPaintBlendRow m_blendStage2 = nullptr;
  bool m_bZOrder = false;

  PaintCounters m_counters;
};

}  // namespace MirelGL
