// S3DRenderBufferedContext: a render context that records instead of
// drawing. Every 2D paint call and every 3D primitive goes into a render
// buffer (S3DRenderBuffer), one per parallax view, and ReplayRecorded later
// plays the buffers into a real renderer, so that game threads record while
// a rendering thread draws.
//
// View slots: slot 0 is view -1 (the common view), slot 1 view 0, slot 2
// view 1. A slot holds its buffer (made on demand, sorting its entries on
// flush) and a pending clear request {requested, argb, flags}.
//
// Small primitives (fewer than 256 indices and vertices, kinds 0, 2 and 4)
// are merged into one pending batch of at most 4095 vertices, transformed
// when appended, and written into the buffer they were recorded for as one
// primitive under an identity transformation. The batch is written before
// anything that changes the buffer's shading state, so every primitive
// keeps the state it was recorded with.
//
// Paint calls, gradation changes and view changes are serialised by the
// record lock (they share the scratch arrays, the gradation and the current
// buffer); no other lock is held when it is taken. The replay lock is held through a replay and by
// ResetRecordBuffers and the destructor, which delete buffers. Then, always
// in this order: the slot lock (the slot table and the temporary objects),
// a buffer's own lock (its entries), then batchLock (the batch, its flags
// and the buffer it belongs to). The recording thread alone changes the
// current slot; the rendering thread only replays, clears and asks.
//
// 2D: SetTransformation and AppendTransformation change the base's current
// node only; each paint call records the 2D plane in front of the camera,
// its own transformation, colour and transparency on the buffer's stack
// between a push and a pop.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/render3d/s3d_primitive_batch.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"

namespace MirelGL {

class S3DMaterial;

class S3DRenderBufferedContext : public S3DRenderParameterContext, public MGLDrawContextInterface {
  S3D_RENDER_CONTEXT_DECLARE_CLASS(S3DRenderBufferedContext, S3DRenderParameterContext)
 public:
  struct ViewSlot {
    S3DRenderBuffer* pBuffer = nullptr;  // owned
    uint32_t fClearRequest = 0;
    uint32_t argbClear = 0;
    uint64_t flagsClear = 0;
  };
  static constexpr uint32_t kViewSlots = 3;
  static constexpr uint32_t kBatchVertexLimit = 4095;
  // Primitives below this many indices and vertices are batched.
  static constexpr uint32_t kSmallPrimitive = 256;
  // The paint materials' shading flags: vertex alpha, no reflection, no
  // shadow; the second adds no z buffer, the third no z write.
  static constexpr uint64_t kPaintMaterialFlags = 0x25000000;
  // Bytes of scratch memory per unit of SetRenderingBufferSize.
  static constexpr uint32_t kBufferUnitBytes = 48;
  // Points, lines or corners one paint call may bring.
  static constexpr uint32_t kMaxPaintPoints = 1u << 22;
  // Gradation modes.
  static constexpr int32_t gradationNone = 0;
  static constexpr int32_t gradationLinear = 1;
  static constexpr int32_t gradationRinged = 2;

  S3DRenderBufferedContext();
  S3DRenderBufferedContext(const S3DRenderBufferedContext&) = delete;
  S3DRenderBufferedContext& operator=(const S3DRenderBufferedContext&) = delete;
  ~S3DRenderBufferedContext() override;

  // True for this class, its bases and MGLDrawContextInterface; the cast
  // to the draw context answers with that sub-object.
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // ---- Paint context (recorded) ----
  // flags 0 drops what was recorded (a full clear makes it void), else the
  // recording is flushed first; then the clear is requested. 0; 1 without
  // a current slot.
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override;
  int32_t FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb, double z,
                        uint64_t flags) override;
  // 0 recorded; 1 without a buffer; 3 for fewer than 3 points.
  int32_t FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                      uint64_t flags) override;
  // 0 recorded; 1 without a buffer or a texture; 3 for a null image.
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  // 3 for an empty or oversized grid or null points.
  int32_t DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width, int32_t height,
                   const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  // One primitive per run of images sharing one texture (the first image's
  // when they all do); no flush. 3 when the first image has no texture.
  int32_t DrawImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                     const MGLImageRect* clips) override;
  // The batch written, then the current buffer's Flush.
  int32_t Flush() override;
  // The batch written: 0.
  int32_t Finish() override;
  int32_t PushTransformation() override;
  int32_t PopTransformation() override;
  int32_t ResetTransformation() override;

  // ---- Draw context ----
  int32_t DrawPoints(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                     uint64_t flags) override;
  // count segments over count + 1 points.
  int32_t DrawThinLines(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                        uint64_t flags) override;
  int32_t FreeGradation() override;
  // 3 for colours missing with a count; 1 when memory runs out.
  int32_t SetLinearGradation(const S2DFloatVector& start, const S2DFloatVector& end, const uint32_t* colors,
                             uint32_t count) override;
  int32_t SetRingedGradation(const S2DFloatVector& centre, double angle, const uint32_t* colors,
                             uint32_t count) override;

  // ---- Render context ----
  // 1 for an index outside -1..1, else the base's result.
  int32_t SelectParallaxView(int32_t index) override;
  // Word 0 bits 0-1 and word 2 bit 0 (16 words cleared first); 3 for null.
  int32_t GetRenderingCapacity(void* record) override;
  // The current buffer's scratch block becomes w x h (at least 1) units of
  // 48 bytes; 1 without a buffer.
  int32_t SetRenderingBufferSize(const MGLSize& size) override;
  // The base's camera, and the view the buffers sort their entries by.
  void SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) override;

  // ---- Render buffer side: forwarded to the current buffer and kept in
  // the base ----
  void SetShadingFlag(uint64_t flags) override;
  void AttachCustomShader(MSystem::SObject* shader) override;
  void AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                                  int32_t transparency = 0) override;
  void SetMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                               int32_t transparency = 0) override;
  void SetCustomShaderUniform(const char16_t* idUniform, int32_t type, const void* pData, uint32_t count) override;
  // The uniforms live in the buffer being recorded: so does what keeps a
  // texture uniform's image alive.
  void KeepCustomShaderUniformObject(const char16_t* idUniform, const MGLImageObject* image,
                                     MSystem::SObject* keeper) override;
  void ResetCustomShaderUniform() override;
  void SetOffsetBorderColor(uint32_t rgb) override;
  void SetOffsetBorderCoefficient(float a, float b) override;
  // The buffer's result; the base's without a buffer.
  int32_t SetOptionalFeature(int32_t feature, int32_t param1, const void* pParam2, uint32_t sizeOfParam2) override;
  // The buffer's answer, or the base's values without a buffer.
  int32_t GetOptionalFeature(int32_t feature, int32_t param1, void* pParam2, uint32_t sizeOfParam2) override;
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                 const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                 const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  // A strip of countTriangle + 2 vertices, recorded with as many indices.
  int32_t AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                           const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                           const S3DColor* color) override;
  // 1 without a buffer; 0 for no vertices; small primitives without option
  // bit 1 into the batch, others (after the batch when option bit 0 is
  // set) straight into the buffer.
  int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, uint32_t countIndex,
                              uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                              const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  // The buffer's result; 1 without a buffer.
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb, int32_t iFirst = 0,
                          int32_t iEnd = -1, int32_t nInstancing = 0, const S4DFloatMatrix* pMatrixInstance = nullptr,
                          const S3DColor* pColorInstance = nullptr) override;
  // Kept (under the slot lock; never the context itself) until
  // ClearRecordBuffers.
  void AddTemporaryObject(ZSLObject* object) override;

  // SetCustomShaderUniform with its result: the buffer's (0 taken, 3 for
  // no name, no data with a count or an unknown type); 1 without a buffer.
  int32_t SetCustomShaderUniformResult(const char16_t* idUniform, int32_t type, const void* pData, uint32_t count);

  // A new render buffer on the engine heap (null when memory runs out).
  virtual S3DRenderBuffer* CreateRenderBuffer();

  // ---- Recording control ----
  // Plays what was recorded into target (rendering thread): the common
  // view alone, or, when a view slot holds something or the base has
  // stereo targets, views 0 and 1 each with the common entries. 3 for no
  // target, else the last non-zero playback result.
  int32_t ReplayRecorded(S3DRenderContextInterface* target);
  bool IsRecordingEmpty();
  // Empties every buffer, drops the clear requests and deletes the
  // temporary objects.
  void ClearRecordBuffers();
  // Three fresh slots: slot 0 with a new buffer, the current view's slot
  // current with the base's shading state (after a running replay).
  void ResetRecordBuffers();
  // Writes the pending batch into its buffer. 0; 1 when it had no buffer
  // (dropped).
  int32_t RecordFlushBatch();

  // ---- Readings ----
  S3DRenderBuffer* GetCurrentBuffer() const { return m_pCurrentBuffer; }
  int32_t GetCurrentSlot() const { return m_nCurrentSlot; }
  // The slot's buffer and clear request (copied under the slot lock).
  ViewSlot GetViewSlot(uint32_t i);
  uint32_t GetBatchVertexCount();
  S3DMaterial* GetPaintMaterial(uint64_t paintFlags) const;
  int32_t GetGradationMode() const { return m_nGradationMode; }
  // The two words a vertex at (x, y) gets: the multiplier and the adder.
  S3DColor GradationColor(float x, float y, uint32_t argb, uint64_t paintFlags) const;

 protected:
  // Deletes the objects handed over with AddTemporaryObject.
  void DeleteRecordedObjects();
  // The current buffer locked for a paint call, with the plane and the
  // call's transformation recorded on its stack (popped by EndPaint).
  void BeginPaint(const MGLPaintParam* param, double z, uint64_t flags);
  // Unlocks, flushes unless flags hold 0x300, pops.
  void EndPaint(uint64_t flags);
  // The vertex colours of count points into the scratch array.
  S3DColor* GradationColors(const S2DFloatVector* points, uint32_t count, uint32_t argb, uint64_t paintFlags);
  // The material of an image draw and whether it may be batched.
  S3DMaterial* MakePaintMaterial(MGLImageObject* texture, uint64_t paintFlags, uint64_t extraShading,
                                 bool& batchable);

 private:
  bool ResetSlots();
  S3DRenderBuffer* NewFlaggedBuffer();
  void GiveBaseState(S3DRenderBuffer* buffer);
  // Both locks held: writes the batch into buffer, then clears it.
  int32_t WriteBatchLocked(S3DRenderBuffer* buffer);
  // RecordFlushBatch when the batch holds anything (before a state change).
  void WriteBatchBeforeChange();
  int32_t RecordPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t type, uint32_t countIndex,
                          uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                          const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex);
  int32_t RecordFill(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z, uint64_t flags);
  int32_t RecordImageRun(uint32_t first, uint32_t end, const MGLPaintParam* params, const MGLImageRect* clips,
                         MGLImageObject* texture);
  // Replay steps.
  int32_t ExecuteClear(S3DRenderContextInterface* target, const ViewSlot& request);

  ViewSlot m_slots[kViewSlots];
  int32_t m_nCurrentSlot = -1;
  S3DRenderBuffer* m_pCurrentBuffer = nullptr;
  // Scratch arrays reused between calls.
  MSystem::SArray<S4DFloatVector> m_positions;
  MSystem::SArray<S2DFloatVector> m_texCoords;
  MSystem::SArray<S3DColor> m_colors;
  MSystem::SArray<uint32_t> m_indices;
  MSystem::SArray<MGLImageRect> m_subRects;
  // Depth, no depth, depth without writing.
  S3DMaterial* m_pPaintMaterials[3] = {nullptr, nullptr, nullptr};
  // Gradation.
  int32_t m_nGradationMode = gradationNone;
  MSystem::SArray<uint32_t> m_gradationColors;
  S2DFloatVector m_gradationOrigin;
  S2DFloatVector m_gradationStep;  // linear
  double m_fpRingAngle = 0.0;      // ringed
  // The batch, its or-ed options and the buffer it was recorded for.
  S3DPrimitiveBatch m_batch;
  uint32_t m_nBatchFlags = 0;
  std::atomic<S3DRenderBuffer*> m_pBatchBuffer{nullptr};
  MSystem::SCriticalSection m_batchLock;
  MSystem::SCriticalSection m_slotLock;
  MSystem::SCriticalSection m_recordLock;
  MSystem::SCriticalSection m_replayLock;
  MSystem::SArray<ZSLObject*> m_temporaries;  // owned
};

}  // namespace MirelGL
