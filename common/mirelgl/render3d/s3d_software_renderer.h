// S3DSoftwareRenderer: draws 3D triangle batches and 2D paint operations
// into a locked 32-bit image with the processor. The parameters live in
// the S3DRenderParameterContext base; an owned MGLPaintBuffer does all 2D
// painting and owns the locked target and z-buffer pixels.
//
// Each added triangle list becomes a batch: vertices are moved into view
// space and lit per vertex on the calling thread, then the triangles are
// drawn at once by the calling thread together with pooled stock threads,
// so that every AddIndexedTriangleList returns with its triangles drawn.
//
// Rules that always hold:
//   - the rows of one triangle are shared among the threads; the rows of a
//     triangle are handed out only once the triangle before it has no row
//     left and no thread drawing it, so pixels are written in triangle
//     order and the picture does not depend on the number of threads;
//   - every 2D paint operation and every target change first waits until no
//     thread draws, and unlocks the batch texture;
//   - a worker record is marked running only while a stock thread really
//     runs it: a failed start clears the mark and signals its event, so
//     stopping never waits for a thread that was not started;
//   - add operations, 2D operations and parameter changes (camera, lights,
//     fog, the 2D stack) of several calling threads are serialised by the
//     add lock; the renderer lock guards the published job and worker starts.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/render3d/s3d_rendering_shader.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_stack_buffer.h"
#include "system/s_synchronism.h"
#include "system/s_thread.h"

namespace MirelGL {

class S3DMaterial;

class S3DSoftwareRenderer : public S3DRenderParameterContext {
  S3D_RENDER_CONTEXT_DECLARE_CLASS(S3DSoftwareRenderer, S3DRenderParameterContext)
 public:
  // One batch of view-space triangles, cut from the batch memory.
  struct Batch {
    Batch* next = nullptr;
    uint32_t countTriangle = 0;
    uint32_t countVertex = 0;
    S3DMaterial* material = nullptr;  // not owned
    int32_t opacity = 256;            // 0..256
    uint64_t flagsShading = 0;
    S4DFloatVector* positions = nullptr;
    S4DFloatVector* normals = nullptr;
    S2DFloatVector* uvs = nullptr;   // or null
    S3DColor* colors = nullptr;      // colour pairs, or null
    uint32_t* indices = nullptr;     // three per triangle
  };

  // One set-up triangle, its rows drawn band by band.
  struct TriangleJob {
    MGLScanSpanList* edges = nullptr;  // its spans, in the span arena
    float centerX = 0.0f, centerY = 0.0f, q = 0.0f;
    float n[3] = {0, 0, 0};
    float k = 0.0f;
    float c0 = 0.0f;
    float uRow[4] = {0, 0, 0, 0};  // x, y, z, offset
    float vRow[4] = {0, 0, 0, 0};
    bool colored = false;          // spans carry colour pairs
    S3DColor flat{0x00FFFFFFu, 0};  // the pair of every pixel when they do not
  };

  // The pixel stages of the current batch, fixed while any job is drawn.
  struct PixelSetup {
    bool textured = false;
    int32_t sampler = 0;      // 0 clamped point, 1 wrapped point, 2 wrapped bilinear
    int32_t texelFormat = 0;  // 0 none, 1 alpha forced, 2 alpha forced and red/blue swapped, 3 swapped
    bool mask = false;        // an alpha-texture mask multiplies the pixels
    bool maskHasAlpha = false;
    bool maskSwap = false;
    bool vertexColors = false;
    int32_t opacity = 256;
    int32_t depthMode = 0;  // 0 blend every pixel, 1 depth test, 2 depth test and store
    uint64_t flags = 0;
  };

  // The per-thread span buffers; record 0 serves the calling thread.
  struct WorkerRecord {
    S3DSoftwareRenderer* renderer = nullptr;
    uint32_t index = 0;
    uint32_t* colorSpan = nullptr;
    float* depthSpan = nullptr;
    S3DColor* pairSpan = nullptr;
    uint32_t* maskSpan = nullptr;  // alpha-mask texels
    int32_t spanCapacity = 0;
    void* spanBlock = nullptr;  // the one heap block behind the four spans
    std::atomic<uint8_t> running{0};
    bool started = false;  // a stock thread was given it and has not been waited for
    MSystem::SSignalEvent evEnded;  // manual reset; signalled when the worker ends
  };

  // The texture of the current batch, as locked (or converted).
  struct TextureView {
    MGLImageObject* image = nullptr;
    MGLImageInfo info;
    const uint8_t* pixels = nullptr;
    void* converted = nullptr;  // a 32-bit copy of a texture of another depth
  };

  // How stock threads are started; tests replace it to make starts fail.
  using StockStarter = MSystem::SThread* (*)(MSystem::SThread::StockJob job, void* argument);
  static StockStarter m_pfnStartStockThread;

  S3DSoftwareRenderer();
  S3DSoftwareRenderer(const S3DSoftwareRenderer&) = delete;
  S3DSoftwareRenderer& operator=(const S3DSoftwareRenderer&) = delete;
  ~S3DSoftwareRenderer() override;

  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override;
  int32_t DetachTargetImage() override;
  int32_t GetViewPort(MGLImageRect* rect) override;
  int32_t AppendTransformation(const MGLAffine& affine, int32_t transparency) override;
  int32_t SetTransformation(const MGLAffine& affine, int32_t transparency) override;
  int32_t CurrentAffine(MGLAffine* affine) override;
  int32_t PushTransformation() override;
  int32_t PopTransformation() override;
  int32_t ResetTransformation() override;
  void SetPaintFlags(uint64_t flags) override;
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override;
  int32_t FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb, double z,
                        uint64_t flags) override;
  int32_t FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                      uint64_t flags) override;
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width, int32_t height,
                   const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t Flush() override;
  int32_t Finish() override;
  int32_t CopyTargetImage(S3DRenderContextInterface* other, uint32_t which, int32_t x, int32_t y,
                          const MGLImageRect* rect) override;
  void SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) override;
  int32_t SetLightEntries(const S3DLightEntry* pLights, uint32_t countLights) override;
  void SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) override;
  void EnableFog(bool flag) override;
  // Words 0..9 = 0, 0, 259, 0, 1, 0x10000, 256, 256, 256, 15 of a record of
  // kCapabilityBytes (zero-filled first, the size every renderer's record
  // has); 3 without a record.
  static constexpr uint32_t kCapabilityBytes = 128;
  // Triangles are set up into a ring of kJobRing jobs (their spans in a
  // circular arena) and drawn band by band: the target's rows are dealt out
  // in stripes of kBandRows to at most kMaxBands bands (one per drawing
  // thread). Whoever draws a band draws every triangle's rows in it in
  // batch order, so pictures do not depend on the number of threads, and a
  // triangle never waits for another one.
  static constexpr uint32_t kJobRing = 1024;
  static constexpr uint64_t kMinArenaBytes = uint64_t(1) << 20;
  static constexpr int32_t kBandRows = 8;
  static constexpr uint32_t kMaxBands = 64;
  int32_t GetRenderingCapacity(void* record) override;
  // Batch memory blocks of size.w vertices x 56 bytes (rounded up to 16,
  // at least 256).
  int32_t SetRenderingBufferSize(const MGLSize& size) override;
  int32_t Begin3DRenderer(uint64_t flags) override;
  // The first software render device of the process (null without one).
  S3DRenderDevice* GetRenderDevice(uint64_t reserved) override;
  // Leaves the 3D pass without flushing.
  int32_t End3DRenderer(uint64_t flags) override;

  // 0 when the batch was drawn (or had nothing to draw), 1 when nothing
  // could be recorded (no target, bad arguments, no memory). Without
  // indices triangle i is vertices 3i, 3i + 1 and 3i + 2.
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                 const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                 const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  int32_t AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                           const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                           const S3DColor* color) override;
  // Kinds 4 (triangle list) and 5 (triangle strip, countIndex - 2
  // triangles over its indices or, without them, its vertices in order);
  // any other kind 1.
  int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, uint32_t countIndex,
                              uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                              const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  // Plays the buffer's items [iFirst, iEnd) into this renderer (once per
  // instance with instance matrices); 3 without a buffer, 1 for buffers
  // nested deeper than kMaxBufferPlayNesting (a buffer that refers to itself).
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb, int32_t iFirst,
                          int32_t iEnd, int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance,
                          const S3DColor* pColorInstance) override;

  // The paint buffer's draw-context operations, once no triangle is drawn
  // (the buffered form hands them on).
  int32_t DrawPoints(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z, uint64_t flags);
  int32_t DrawThinLines(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z, uint64_t flags);
  int32_t FreeGradation();
  int32_t SetLinearGradation(const S2DFloatVector& start, const S2DFloatVector& end, const uint32_t* colors,
                             uint32_t count);
  int32_t SetRingedGradation(const S2DFloatVector& centre, double angle, const uint32_t* colors, uint32_t count);

  // Read by tests and by the buffered form.
  bool In3DPass() const { return m_b3D; }
  uint32_t GetBatchBlockSize() const { return m_batchMemory.GetBlockSize(); }
  uint32_t CountWorkerRecords() const { return m_nWorkers; }
  int32_t CountRunningWorkers() const { return m_nRunning.load(); }
  // Triangles that reached the pixel stages since construction.
  uint64_t CountDrawnTriangles() const { return m_nDrawnTriangles; }
  // Rows drawn by the worker threads (not the calling thread).
  uint64_t CountWorkerRows() const { return m_nWorkerRows.load(); }
  // Drawing threads are limited to count (at least 1; 0: one per logical
  // processor). Takes effect at the next AttachTargetImage.
  void SetWorkerLimit(uint32_t count) { m_nWorkerLimit = count; }
  MGLPaintBuffer& PaintBuffer() { return m_paint; }
  S3DRenderingShader& Shader() { return m_shader; }

 private:
  friend struct S3DSoftwareTriangles;

  // Spins (then yields) until no thread draws a job; unlocks the texture.
  void WaitForTriangleDrawing();
  // Under the add lock, after the triangles are drawn: lets go of target
  // images deleted while attached (the parameter half's links tell), so
  // nothing draws into or unlocks freed memory.
  void ForgetGoneTargets();
  void WaitForJobs();
  void StopWorkers();
  bool SizeJobsAndWorkers(int32_t width, int32_t height);
  void FreeWorkers();
  void RebuildLights();
  // Under the add lock: locks the shadow maps of the shadowed point and
  // spot lights (a perspective map of one float a pixel, neither target nor
  // z-buffer) and hands them to the shader for the batch; the count handed.
  uint32_t LockShadowMaps();
  void UnlockShadowMaps();
  void StartWorkers();
  static void WorkerProcedure(void* argument);
  void DrawBatch(Batch& batch);
  bool PrepareTexture(Batch& batch);
  void ReleaseTexture();
  // Draws pending triangles of bands no other thread holds; whether any
  // row band was drawn.
  bool DrawSomeBands(WorkerRecord& record);
  uint32_t SlowestBand() const;
  bool HasBandWork() const;
  // Where the next job's spans may go (room for a whole view's rows), or
  // null while the arena holds too many undrawn jobs.
  MGLScanSpanList* ArenaRoom(uint32_t published, uint32_t slowest);

  S3DRenderingShader m_shader;
  MGLPaintBuffer m_paint;
  MSystem::SCriticalSection m_csRenderer;
  MSystem::SCriticalSection m_csAdd;
  MSystem::SSignalEvent m_evWork;
  MSystem::SSignalEvent m_evWorkerEnded;
  MSystem::SStackBuffer m_batchMemory;
  MSystem::SArray<uint32_t> m_stripIndices;
  MSystem::SArray<S3DLightEntry> m_lights;
  MSystem::SArray<S3DRenderingShader::ShadowMapView> m_shadowViews;
  MSystem::SArray<MGLImageObject*> m_lockedShadowImages;

  // Drawing state.
  Batch* m_pBatch = nullptr;  // current batch
  // A band: held by one thread at a time; the triangles of the batch it
  // has drawn. Padded to a cache line of its own (the engine heap does
  // not align objects to 64 bytes).
  struct Band {
    std::atomic<uint8_t> busy{0};
    std::atomic<uint32_t> done{0};
    uint8_t pad[56];
  };
  TriangleJob* m_jobs = nullptr;  // kJobRing of them
  uint8_t* m_pArena = nullptr;
  uint64_t m_arenaBytes = 0;
  uint64_t m_arenaHead = 0;     // where the next spans go
  uint64_t m_jobBytes = 0;      // room a set-up may fill: a whole view's rows
  Band m_bands[kMaxBands];
  uint32_t m_nBands = 1;
  // The counters the drawing threads share, each on a cache line of its own.
  uint8_t m_padBefore[64];
  std::atomic<uint32_t> m_nPublished{0};  // triangles of the batch set up
  std::atomic<uint8_t> m_bBatchOpen{0};
  uint8_t m_padBetween[64];
  std::atomic<int32_t> m_nInBatch{0};  // workers looking at the bands
  uint8_t m_padAfter[64];
  TextureView m_texture;
  TextureView m_mask;
  PixelSetup m_pixel;
  // Target and z-buffer as locked by the paint buffer (absolute addressing).
  uint8_t* m_pTargetPixels = nullptr;
  uint8_t* m_pZPixels = nullptr;
  int32_t m_targetPitch = 0;
  int32_t m_zPitch = 0;
  MGLImageRect m_rectView{0, 0, 0, 0};
  uint64_t m_nDrawnTriangles = 0;
  std::atomic<uint64_t> m_nWorkerRows{0};

  WorkerRecord** m_pWorkers = nullptr;
  uint32_t m_nWorkers = 0;
  uint32_t m_nWorkerLimit = 0;
  std::atomic<uint8_t> m_bStop{0};
  std::atomic<int32_t> m_nRunning{0};
  bool m_b3D = false;
  uint32_t m_nPlayDepth = 0;  // nested AddVertexBuffer calls (under the add lock)
};

}  // namespace MirelGL
