// E3DRenderPolygon: the old layer's polygon renderer. Primitives already in
// view space are prepared and turned into screen polygons by a render
// context of its own (zglCreateRenderKernel), kept in double-buffered
// lists, sorted, and drawn into a target render context.
//
// Drawing may be spread over render threads: entry 0 stands for the
// caller, entries 1 and up are long-lived threads that wait on their
// mailbox (platform thread messages, WM_QUIT ends them) and draw the whole
// sorted list clipped to one horizontal band with a context of their own.
// Bands never overlap and never change what is drawn, so every thread
// mode and banding gives the pixels of a calling-thread drawing. The
// shared (traced) pass claims rows of the target on every entry, each
// tracing with a copy of the target's state and ray scene.
//
// Invariants:
// - m_pContext is null until Initialize or GetRenderContext; owned.
// - The four lists have two buffers each; m_nBufferIndex (0 or 1) selects
//   the current one. List items live in m_heap; prepared primitives and
//   polygons on m_stackHeap and the workers' stack heaps, which ClearPolygons
//   resets once both buffers are empty. A worker's stack heap outlives its
//   thread while the lists hold primitives (m_pRetiredHeaps).
// - m_pLights / m_pLightBlocks hold m_nLightCapacity entries (0: none).
// - The view point (rotation and offset, floats) starts as the identity
//   rotation at the origin looking along +z; owners above this layer keep a
//   view point joint and hand its transform in (SetViewPoint, BeginRender).
#pragma once
#include <cstdint>
#include <mutex>

#include "simd/e3d_records.h"
#include "simd/zgl_kernel_context.h"
#include "zsl/zsl_object.h"

class E3DRenderPolygon : public ZSLObject {
  ZSL_DECLARE_CLASS(E3DRenderPolygon, ZSLObject)
 public:
  struct POLYGON_LIST {
    uint32_t count = 0;
    uint32_t capacity = 0;
    void** items = nullptr;
  };
  enum { kListDraw = 0, kListEffect1, kListEffect2, kListEffect3, kListCount };

  // Prepared primitives go to the effect lists while effects are on and the
  // context reports any of these render flags.
  static constexpr uint32_t kEffectRenderFlags = 0x70;
  // An effect list 3 entry: the prepared primitive's surface has this bit.
  static constexpr uint32_t kEffectList3SurfaceBit = 0x8000000;

  // One render thread entry; entry 0 is the caller (no thread, no stack
  // heap of its own).
  struct RENDER_THREAD {
    E3DRenderPolygon* owner = nullptr;
    RenderKernelTable* context = nullptr;  // owned
    ZSLStackHeapHandle stackHeap = nullptr;
    uintptr_t thread = 0;  // platform handle; 0 for entry 0
    uint32_t threadId = 0;
    uint32_t index = 0;
    uintptr_t readyEvent = 0;  // manual reset
    uintptr_t doneEvent = 0;   // manual reset
    int32_t priority = 0;      // +1 highest, -1 lowest; set by the thread itself
    bool priorityTaken = false;
  };
  struct ADD_MODEL_ENTRY;
  // Transforms and prepares one queued model part on the given stack heap
  // (the old layer's models supply it); it adds through AddPreparedPrimitive.
  typedef void (*ModelPreparer)(E3DRenderPolygon* renderer, const ADD_MODEL_ENTRY* entry,
                                ZSLStackHeapHandle stackHeap);
  // One queued model part, taken and freed by whoever drains it.
  struct ADD_MODEL_ENTRY {
    E3D_FLOAT_MATRIX matrix;
    float offset[3];
    void* model;
    const uint32_t* colors;  // null or colorCopy
    int32_t transparency;
    uint32_t skipMask;
    uint32_t colorCopy[2];
    ModelPreparer prepare;
    ADD_MODEL_ENTRY* next;
  };
  // Static bands hold about this many pixels each.
  static constexpr int32_t kBandPixels = 4096;

  E3DRenderPolygon();
  E3DRenderPolygon(const E3DRenderPolygon&) = delete;
  E3DRenderPolygon& operator=(const E3DRenderPolygon&) = delete;
  ~E3DRenderPolygon() override;

  // First call: makes the context and the buffers. Every call: stores the
  // target; 3 without target and clip or without projection, else the
  // context's AttachTarget result.
  virtual int32_t Initialize(const ZGL_IMAGE_INFO* target, const ZGL_RECT* clip, const ZGL_IMAGE_INFO* depth,
                             const float* projection, uint32_t stackHeapSize, uint32_t listCapacity,
                             int32_t threadMode);
  // Back to the constructed state, after a render in progress on another
  // thread (its tracing cancelled). 0.
  virtual int32_t Close();
  virtual void SelectBuffer(int32_t index);
  // One primitive already in view space; texCoords (one pair per vertex)
  // replace its texture coordinates; the colour transform (two words:
  // multiplier, adder; or null) and transparency always apply. 0.
  virtual int32_t AddPrimitive(const void* primitive, const uint32_t* colors, int32_t transparency,
                               int32_t reserved, const E3D_TEXTURE_COORD* texCoords);
  // View matrix, sort, effect passes; the sort's result (0 without context).
  virtual int32_t PrepareRender();
  // Draws the current list into target (null: the own context); 1 when
  // there is no context to draw into. An open model queue is ended first.
  virtual int32_t Render(RenderKernelTable* target, bool shared, int32_t bandRows);
  // Ends an open model queue and empties the current buffer of every list;
  // resets the stack heap when the other buffer holds nothing either. 0.
  virtual int32_t ClearPolygons();
  virtual void DrawPolygons(RenderKernelTable* context, uint32_t threadIndex);
  virtual void AfterDrawPolygons(RenderKernelTable* context, uint32_t threadIndex);
  // The newer layers' start of a frame: the camera's rotation from nine
  // doubles (rows) becomes the view rotation, an open model queue is
  // closed and the current buffer emptied. 1 without a context (none can
  // be made), a null camera or a value that is not finite (nothing
  // changed); else 0.
  virtual int32_t BeginRender(const double camera[9]);

  // The view point's rotation (rows) and offset: the view matrix of
  // PrepareRender and the turn and move of SetLights. Null keeps a part.
  void SetViewPoint(const float rotation[9], const float offset[3]);
  const float* GetViewRotation() const { return m_viewRotation; }
  const float* GetViewOffset() const { return m_viewOffset; }
  // The current model list (the draw list of the current buffer) and its
  // count.
  void* const* GetModelList(uint32_t* count) const {
    if (count) *count = m_lists[kListDraw][m_nBufferIndex].count;
    return m_lists[kListDraw][m_nBufferIndex].items;
  }

  // Opens the model queue (nothing changes when it is open already); with
  // useWorkers the render threads drain it as parts arrive. 0.
  int32_t BeginAddModels(bool useWorkers, uint32_t skipMask);
  // Drains the queue on the caller, stops the workers and closes it. 0.
  int32_t EndAddModels();
  // Queues one model part (copies of matrix, offset and colour transform)
  // while workers are active, else prepares it at once on the caller. 0, or
  // 1 when the entry cannot be had (nothing queued).
  int32_t QueueModel(const E3D_FLOAT_MATRIX& matrix, const float* offset, void* model, const uint32_t* colors,
                     int32_t transparency, uint32_t skipMask, ModelPreparer prepare);
  // One primitive of a model: prepared by the own context on the given
  // stack heap into the lists (as AddPrimitive, colour transform applied
  // only with colours or transparency); 1 when a list dropped it.
  int32_t AddPreparedPrimitive(ZSLStackHeapHandle stackHeap, const void* primitive, const uint32_t* colors,
                               int32_t transparency);
  bool IsQueueOpen() const { return m_bQueueOpen; }
  bool WorkersActive() const { return m_bWorkersActive; }
  uint32_t GetSkipMask() const { return m_nSkipMask; }

  // The context, made when missing (null when it cannot be made).
  RenderKernelTable* GetRenderContext();
  // Initialize without making anything.
  int32_t SetRenderTarget(const ZGL_IMAGE_INFO* target, const ZGL_RECT* clip, const ZGL_IMAGE_INFO* depth,
                          const float* projection);
  // 0, or 1 when a heap cannot be made (nothing kept then).
  int32_t AllocateBuffers(uint32_t stackHeapSize, uint32_t listCapacity);
  void FreeBuffers();
  // Copies the lights (projector blocks turned and moved by the view
  // point) and hands them to the context; its result (1 without context or
  // when the buffers cannot grow).
  int32_t SetLights(uint32_t count, const E3D_LIGHT_DESC* entries);
  // The z clip range: the context's depth range. 1 without context.
  int32_t SetZClipRange(float nearPlane, float farPlane);
  // The 20-byte parameter record: the context's ray options; 0 accepted.
  int32_t SetParameterRecord(const void* record);
  // The environment record handed with the view matrix, or none for
  // null. 0.
  int32_t SetViewExtra(const E3D_ENVIRONMENT* extra);

  int32_t GetThreadMode() const { return m_nThreadMode; }
  // The entries (entry 0 the caller); at least 1 once initialised.
  uint32_t GetRenderThreadCount() const { return m_nThreads; }
  const RENDER_THREAD* GetRenderThread(uint32_t i) const { return i < m_nThreads ? m_pThreads[i] : nullptr; }
  // Deletes every entry, then makes 1 (mode 1), 2 (mode 2) or one per
  // processor (other modes; 1 when the count is unknown). 0, or 1 when an
  // entry cannot be made (the entries made so far stay).
  int32_t CreateRenderThreads(int32_t threadMode);
  void DeleteRenderThreads();
  // The next dynamic band for the entry's context; false when none is left.
  bool GetNextBand(RENDER_THREAD* thread);
  // The caller's entry index among the active ones (0 in mode 1), -1 when
  // none.
  int32_t GetCurrentThreadIndex();
  RenderKernelTable* GetCurrentRenderContext();
  // Cancels tracing on every context; the own context's result (1 without).
  int32_t AbortRendering();
  // Processor count used for the entry count; tests replace it (0: unknown).
  static void SetProcessorCountForTesting(int32_t count);
  int32_t GetBufferIndex() const { return m_nBufferIndex; }
  const POLYGON_LIST& GetList(int32_t list, int32_t buffer) const { return m_lists[list][buffer & 1]; }
  const POLYGON_LIST& CurrentList(int32_t list) const { return m_lists[list][m_nBufferIndex]; }
  uint32_t GetLightCapacity() const { return m_nLightCapacity; }
  const E3D_LIGHT_DESC* GetLights() const { return m_pLights; }
  ZSLStackHeapHandle GetStackHeap() const { return m_stackHeap; }
  const ZGL_IMAGE_INFO* GetTargetImage() const { return m_pTarget; }
  const ZGL_IMAGE_INFO* GetDepthImage() const { return m_pDepth; }
  const ZGL_RECT& GetClipRect() const { return m_clipRect; }

  int32_t sortMode = 3;        // the context's sort flags; owners may set it
  int32_t effectEnabled = 0;   // owner-written
  uint32_t effectParameters[5] = {0, 0, 0, 0, 0};  // owner-written, never read

 protected:
  // Appends to a list of the current buffer: count + capacity / 2 + 16
  // when full. False when the list cannot grow (the item is dropped).
  bool AddToList(int32_t list, void* item);
  bool EffectsOn();
  static uint32_t RenderThreadProc(void* entry);
  void WaitEvents(uint32_t first, uint32_t last, bool ready);
  int32_t RenderBands(RenderKernelTable* target, int32_t bandRows);
  int32_t TraceShared(RenderKernelTable* target);
  void DrainModelQueue(ZSLStackHeapHandle stackHeap);
  void WorkOnModels(RENDER_THREAD* e);
  bool AddListed(int32_t list, void* item);
  // Some list of either buffer holds primitives.
  bool ListsHoldPrimitives() const;
  void DestroyRetiredHeaps();
  int32_t PrepareInto(ZSLStackHeapHandle stackHeap, const void* primitive, const uint32_t* colors,
                      int32_t transparency, const E3D_TEXTURE_COORD* texCoords, bool alwaysModulate);

  RenderKernelTable* m_pContext = nullptr;
  ZSLHeapHandle m_heap = nullptr;
  ZSLStackHeapHandle m_stackHeap = nullptr;
  uint32_t m_nStackHeapSize = 0;
  int32_t m_nBufferIndex = 0;
  POLYGON_LIST m_lists[kListCount][2];
  float m_viewRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float m_viewOffset[3] = {0, 0, 0};
  const ZGL_IMAGE_INFO* m_pTarget = nullptr;
  const ZGL_IMAGE_INFO* m_pDepth = nullptr;
  ZGL_RECT m_clipRect{0, 0, -1, -1};
  int32_t m_nThreadMode = 1;
  E3D_LIGHT_DESC* m_pLights = nullptr;
  E3D_PROJECTOR* m_pLightBlocks = nullptr;
  uint32_t m_nLightCapacity = 0;
  bool m_bHasViewExtra = false;
  E3D_ENVIRONMENT m_viewExtra{};
  RENDER_THREAD** m_pThreads = nullptr;  // m_nThreads entries, engine heap
  uint32_t m_nThreads = 0;
  uint32_t m_nActiveThreads = 0;
  // Stack heaps of ended workers whose primitives the lists still hold;
  // engine heap, m_nRetiredHeaps entries.
  ZSLStackHeapHandle* m_pRetiredHeaps = nullptr;
  uint32_t m_nRetiredHeaps = 0;
  std::recursive_mutex m_renderLock;  // held by Render; Close waits for it
  std::mutex m_lock;  // the band cursor, the model queue, list additions while workers run
  // The own context prepares for every thread: its preparing routines
  // share scratch, so one thread prepares at a time.
  std::mutex m_prepareLock;
  bool m_bQueueOpen = false;
  bool m_bWorkersActive = false;
  uint32_t m_nSkipMask = 0;
  ADD_MODEL_ENTRY* m_pQueueHead = nullptr;
  ADD_MODEL_ENTRY* m_pQueueTail = nullptr;
  uintptr_t m_queueEvent = 0;   // manual reset: entries wait
  uintptr_t m_finishEvent = 0;  // manual reset: the caller closes the queue
  RenderKernelTable* m_pBandTarget = nullptr;
  ZGL_RECT m_bandRect{0, 0, -1, -1};
  int32_t m_nNextRow = 0;
  int32_t m_nRowsPerBand = 1;
};
