#include "simd/e3d_render_polygon.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/cpu.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/waitable.h"
#include "simd/zgl_prepared_primitive.h"

ZSL_IMPLEMENT_CLASS(E3DRenderPolygon)

namespace {

void Turn(const float* m, float* v) {
  const float x = v[0], y = v[1], z = v[2];
  for (int i = 0; i < 3; ++i) v[i] = m[i * 3] * x + m[i * 3 + 1] * y + m[i * 3 + 2] * z;
}

void TurnVector(const float* m, E3D_FLOAT_VECTOR& v) { Turn(m, &v.x); }

void Move(const float* offset, E3D_FLOAT_VECTOR& v) {
  v.x += offset[0];
  v.y += offset[1];
  v.z += offset[2];
}

// Mailbox messages of a render thread (wParam: its index).
constexpr uint32_t kMsgStaticBand = platform::WM_USER + 1;
constexpr uint32_t kMsgDynamicBands = platform::WM_USER + 2;
constexpr uint32_t kMsgDynamicAfter = platform::WM_USER + 3;
constexpr uint32_t kMsgSharedRows = platform::WM_USER + 4;
constexpr uint32_t kMsgModelWorker = platform::WM_USER + 5;

// -1: ask the platform.
std::atomic<int32_t> g_processorOverride{-1};

uint32_t ProcessorCount() {
  const int32_t o = g_processorOverride.load();
  if (o >= 0) return static_cast<uint32_t>(o);
  const int n = platform::AffinityProcessorCount();
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

}  // namespace

void E3DRenderPolygon::SetProcessorCountForTesting(int32_t count) { g_processorOverride.store(count); }

E3DRenderPolygon::E3DRenderPolygon() = default;

E3DRenderPolygon::~E3DRenderPolygon() {
  Close();
  for (uintptr_t ev : {m_queueEvent, m_finishEvent})
    if (ev) platform::CloseHandle(ev);
}

RenderKernelTable* E3DRenderPolygon::GetRenderContext() {
  if (!m_pContext) m_pContext = zglCreateRenderKernel();
  return m_pContext;
}

int32_t E3DRenderPolygon::Initialize(const ZGL_IMAGE_INFO* target, const ZGL_RECT* clip, const ZGL_IMAGE_INFO* depth,
                                     const float* projection, uint32_t stackHeapSize, uint32_t listCapacity,
                                     int32_t threadMode) {
  // The context may have been made by GetRenderContext already.
  if (!m_pContext || !m_heap) {
    if (!GetRenderContext()) return 1;
    if (AllocateBuffers(stackHeapSize, listCapacity) != 0) return 1;
    if (CreateRenderThreads(threadMode) != 0) return 1;
  }
  return SetRenderTarget(target, clip, depth, projection);
}

int32_t E3DRenderPolygon::SetRenderTarget(const ZGL_IMAGE_INFO* target, const ZGL_RECT* clip,
                                          const ZGL_IMAGE_INFO* depth, const float* projection) {
  m_pTarget = target;
  m_pDepth = depth;
  if (clip)
    m_clipRect = *clip;
  else if (target)
    m_clipRect = ZGL_RECT(0, 0, target->width - 1, target->height - 1);
  if ((!clip && !target) || !projection) return 3;
  if (!m_pContext) return 1;
  return m_pContext->slots.AttachTarget(m_pContext, target, clip, depth, projection);
}

int32_t E3DRenderPolygon::Close() {
  // A render in progress on another thread is cut short and waited for:
  // everything it uses goes below.
  AbortRendering();
  std::lock_guard<std::recursive_mutex> rendering(m_renderLock);
  // Workers inside the queue see their quit message only once it ends.
  EndAddModels();
  DeleteRenderThreads();
  m_nThreadMode = 1;
  FreeBuffers();
  if (m_pContext) m_pContext->slots.Release(m_pContext);
  m_pContext = nullptr;
  zslHeapFree(nullptr, m_pLights, 0);
  zslHeapFree(nullptr, m_pLightBlocks, 0);
  m_pLights = nullptr;
  m_pLightBlocks = nullptr;
  m_nLightCapacity = 0;
  return 0;
}

int32_t E3DRenderPolygon::AllocateBuffers(uint32_t stackHeapSize, uint32_t listCapacity) {
  FreeBuffers();
  m_heap = zslHeapCreate(0, 0, ZSL_HEAP_NO_LOCK, nullptr);
  // The lists' blocks go with the heap.
  if (m_heap) zslHeapReleasesWhole(m_heap);
  // A stack heap needs room to start with; 0 asks for the smallest chunk.
  const uint32_t size = stackHeapSize ? stackHeapSize : 0x10000;
  m_stackHeap = zslStackHeapCreate(size, size, 0);
  if (!m_heap || !m_stackHeap) {
    FreeBuffers();
    return 1;
  }
  m_nStackHeapSize = stackHeapSize;
  for (auto& list : m_lists)
    for (POLYGON_LIST& b : list) {
      b.count = 0;
      b.capacity = 0;
      b.items = nullptr;
      if (listCapacity) {
        b.items = static_cast<void**>(zslHeapAllocate(m_heap, size_t{listCapacity} * sizeof(void*), 0));
        if (b.items) b.capacity = listCapacity;
      }
    }
  return 0;
}

void E3DRenderPolygon::FreeBuffers() {
  // Queue workers prepare on these heaps.
  EndAddModels();
  if (m_heap) zslHeapDestroy(m_heap);
  m_heap = nullptr;
  if (m_stackHeap) zslStackHeapDestroy(m_stackHeap);
  m_stackHeap = nullptr;
  for (auto& list : m_lists)
    for (POLYGON_LIST& b : list) b = POLYGON_LIST{};
  // No list is left to hold the workers' primitives.
  DestroyRetiredHeaps();
  for (uint32_t i = 0; i < m_nThreads; ++i)
    if (m_pThreads[i]->stackHeap) zslStackHeapFree(m_pThreads[i]->stackHeap);
}

bool E3DRenderPolygon::ListsHoldPrimitives() const {
  for (const auto& list : m_lists)
    for (const POLYGON_LIST& b : list)
      if (b.count != 0) return true;
  return false;
}

void E3DRenderPolygon::DestroyRetiredHeaps() {
  for (uint32_t i = 0; i < m_nRetiredHeaps; ++i) zslStackHeapDestroy(m_pRetiredHeaps[i]);
  zslHeapFree(nullptr, m_pRetiredHeaps, 0);
  m_pRetiredHeaps = nullptr;
  m_nRetiredHeaps = 0;
}

void E3DRenderPolygon::SelectBuffer(int32_t index) {
  EndAddModels();
  m_nBufferIndex = index & 1;
}

bool E3DRenderPolygon::AddToList(int32_t list, void* item) {
  POLYGON_LIST& b = m_lists[list][m_nBufferIndex];
  if (b.count >= b.capacity) {
    if (!m_heap) return false;
    const uint64_t grown = uint64_t{b.count} + b.capacity / 2 + 16;
    if (grown > UINT32_MAX / sizeof(void*)) return false;
    void* block = zslHeapReallocate(m_heap, b.items, grown * sizeof(void*), 0);
    if (!block) return false;
    b.items = static_cast<void**>(block);
    b.capacity = static_cast<uint32_t>(grown);
  }
  b.items[b.count++] = item;
  return true;
}

bool E3DRenderPolygon::EffectsOn() {
  return effectEnabled != 0 && m_pContext &&
         (static_cast<uint32_t>(m_pContext->slots.GetRenderFlags(m_pContext)) & kEffectRenderFlags) != 0;
}

int32_t E3DRenderPolygon::AddPrimitive(const void* primitive, const uint32_t* colors, int32_t transparency, int32_t,
                                       const E3D_TEXTURE_COORD* texCoords) {
  return PrepareInto(m_stackHeap, primitive, colors, transparency, texCoords, true);
}

int32_t E3DRenderPolygon::AddPreparedPrimitive(ZSLStackHeapHandle stackHeap, const void* primitive,
                                               const uint32_t* colors, int32_t transparency) {
  return PrepareInto(stackHeap ? stackHeap : m_stackHeap, primitive, colors, transparency, nullptr, false);
}

bool E3DRenderPolygon::AddListed(int32_t list, void* item) {
  if (!m_bWorkersActive) return AddToList(list, item);
  std::lock_guard<std::mutex> hold(m_lock);
  return AddToList(list, item);
}

int32_t E3DRenderPolygon::PrepareInto(ZSLStackHeapHandle stackHeap, const void* primitive, const uint32_t* colors,
                                      int32_t transparency, const E3D_TEXTURE_COORD* texCoords, bool alwaysModulate) {
  if (!m_pContext || !stackHeap || !primitive) return 0;
  RenderKernelTable* ctx = m_pContext;
  std::unique_lock<std::mutex> preparing(m_prepareLock, std::defer_lock);
  if (m_bWorkersActive) preparing.lock();
  void* prepared;
  // A list that cannot grow drops the item; the caller hears 1.
  bool dropped = false;
  if (EffectsOn()) {
    uint32_t pass = 0;
    prepared = ctx->slots.PreparePrimitiveEx(ctx, stackHeap, primitive, &pass);
    if (!prepared) return 0;
    if (!(pass & 0x4)) dropped |= !AddListed(kListEffect1, prepared);
    if (!(pass & 0x10)) {
      const auto* r = static_cast<const ZGLPreparedPrimitive*>(prepared);
      dropped |= !AddListed((r->surfaceFlags & kEffectList3SurfaceBit) ? kListEffect3 : kListEffect2, prepared);
    }
  } else {
    prepared = ctx->slots.PreparePrimitive(ctx, stackHeap, primitive);
    if (!prepared) return 0;
  }
  if (texCoords) {
    const auto* head = static_cast<const E3D_PRIMITIVE_HEADER*>(primitive);
    if (e3dIsMesh(head->kind)) {
      auto* r = static_cast<ZGLPreparedPrimitive*>(prepared);
      const uint32_t n = head->count;
      if (!r->mesh.texcoords)
        r->mesh.texcoords =
            static_cast<E3D_VERTEX_DATA*>(zslStackHeapAllocate(stackHeap, size_t{n} * sizeof(E3D_VERTEX_DATA)));
      std::memmove(r->mesh.texcoords, texCoords, size_t{n} * sizeof(E3D_TEXTURE_COORD));
    }
  }
  void* polygon = ctx->slots.ProcessPrimitive(ctx, stackHeap, prepared);
  if (!polygon) return dropped ? 1 : 0;
  if ((alwaysModulate || colors || transparency) &&
      ctx->slots.ModulatePrimitive(ctx, polygon, colors, transparency) != 0)
    return dropped ? 1 : 0;
  dropped |= !AddListed(kListDraw, polygon);
  return dropped ? 1 : 0;
}

// The model queue.

int32_t E3DRenderPolygon::BeginAddModels(bool useWorkers, uint32_t skipMask) {
  if (m_bQueueOpen) return 0;
  m_nSkipMask = skipMask;
  for (uintptr_t* ev : {&m_queueEvent, &m_finishEvent}) {
    if (!*ev)
      *ev = platform::CreateEvent(true, false);
    else
      platform::ResetEvent(*ev);
  }
  m_nActiveThreads = 0;
  m_bWorkersActive = false;
  const uint32_t processors = ProcessorCount();
  if (useWorkers && m_queueEvent && m_finishEvent)
    for (uint32_t i = 1; i < m_nThreads && i < processors; ++i) {
      platform::ResetEvent(m_pThreads[i]->doneEvent);
      platform::PostThreadMessage(m_pThreads[i]->threadId, kMsgModelWorker, i, 0);
      m_nActiveThreads = i + 1;
      m_bWorkersActive = true;
    }
  m_bQueueOpen = true;
  return 0;
}

int32_t E3DRenderPolygon::QueueModel(const E3D_FLOAT_MATRIX& matrix, const float* offset, void* model,
                                     const uint32_t* colors, int32_t transparency, uint32_t skipMask,
                                     ModelPreparer prepare) {
  if (!prepare) return 3;
  auto* e = static_cast<ADD_MODEL_ENTRY*>(zslHeapAllocate(nullptr, sizeof(ADD_MODEL_ENTRY), ZSL_HEAP_ZERO_FILL));
  if (!e) return 1;
  e->matrix = matrix;
  if (offset) std::memcpy(e->offset, offset, sizeof e->offset);
  e->model = model;
  if (colors) {
    std::memcpy(e->colorCopy, colors, sizeof e->colorCopy);
    e->colors = e->colorCopy;
  }
  e->transparency = transparency;
  e->skipMask = skipMask | m_nSkipMask;
  e->prepare = prepare;
  if (!m_bWorkersActive) {
    // Without workers the part is prepared at once on the caller.
    prepare(this, e, m_stackHeap);
    zslHeapFree(nullptr, e, 0);
    return 0;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_pQueueTail)
    m_pQueueTail->next = e;
  else
    m_pQueueHead = e;
  m_pQueueTail = e;
  platform::SetEvent(m_queueEvent);
  return 0;
}

void E3DRenderPolygon::DrainModelQueue(ZSLStackHeapHandle stackHeap) {
  for (;;) {
    ADD_MODEL_ENTRY* e;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      e = m_pQueueHead;
      if (!e) return;
      m_pQueueHead = e->next;
      if (!m_pQueueHead) {
        m_pQueueTail = nullptr;
        platform::ResetEvent(m_queueEvent);
      }
    }
    e->prepare(this, e, stackHeap);
    zslHeapFree(nullptr, e, 0);
  }
}

void E3DRenderPolygon::WorkOnModels(RENDER_THREAD* e) {
  // A worker without a stack heap of its own leaves the queue to others.
  if (e->stackHeap) {
    const uintptr_t events[2] = {m_finishEvent, m_queueEvent};
    for (;;) {
      size_t which = 0;
      // In this order: a signalled finish wins.
      if (platform::WaitForAny(events, 2, platform::kInfinite, &which) != platform::WAIT_SIGNALLED || which == 0) break;
      DrainModelQueue(e->stackHeap);
    }
  }
  platform::SetEvent(e->doneEvent);
}

int32_t E3DRenderPolygon::EndAddModels() {
  if (!m_bQueueOpen) return 0;
  DrainModelQueue(m_stackHeap);
  if (m_finishEvent) platform::SetEvent(m_finishEvent);
  WaitEvents(1, m_nActiveThreads, false);
  m_nActiveThreads = 0;
  m_bQueueOpen = m_bWorkersActive = false;
  m_nSkipMask = 0;
  return 0;
}

int32_t E3DRenderPolygon::PrepareRender() {
  if (!m_pContext) return 0;
  EndAddModels();
  RenderKernelTable* ctx = m_pContext;
  float matrix[12] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) matrix[i * 4 + j] = m_viewRotation[i * 3 + j];
  ctx->slots.SetLightMatrix(ctx, matrix, m_bHasViewExtra ? &m_viewExtra : nullptr);
  POLYGON_LIST& draw = m_lists[kListDraw][m_nBufferIndex];
  const int32_t result =
      ctx->slots.SortPrimitives(ctx, draw.items, static_cast<int32_t>(draw.count), static_cast<uint32_t>(sortMode));
  if (effectEnabled && ctx->slots.BuildRayScene) {
    void* lists[3];
    int32_t counts[3];
    for (int i = 0; i < 3; ++i) {
      lists[i] = m_lists[kListEffect1 + i][m_nBufferIndex].items;
      counts[i] = static_cast<int32_t>(m_lists[kListEffect1 + i][m_nBufferIndex].count);
    }
    ctx->slots.BuildRayScene(ctx, m_stackHeap, lists, counts);
  }
  return result;
}

namespace {

// A polygon whose screen points all lie more than a row above or below the
// context's rows (a band's paint clip) cannot touch them: its set-up, the
// per-polygon cost every band pays, is skipped. Other kinds, and points
// that are not numbers, are always set up.
bool OutsideRows(const void* item, const ZGL_RECT& rows) {
  const auto* p = static_cast<const ZGLPreparedPrimitive*>(item);
  if (p->flags > E3D_PRIM_FEATURE_BITS || !p->screen || p->processedCount < 1) return false;
  float low = p->screen[1], high = low;
  for (int32_t i = 1; i < p->processedCount; ++i) {
    const float y = p->screen[2 * i + 1];
    low = y < low ? y : low;
    high = y > high ? y : high;
  }
  return high < float(rows.top) - 1.0f || low > float(rows.bottom) + 2.0f;
}

}  // namespace

void E3DRenderPolygon::DrawPolygons(RenderKernelTable* context, uint32_t) {
  const POLYGON_LIST& draw = m_lists[kListDraw][m_nBufferIndex];
  const ZGL_RECT rows = context->paint.clip;
  for (uint32_t i = 0; i < draw.count; ++i) {
    if (!draw.items[i] || OutsideRows(draw.items[i], rows)) continue;
    if (context->slots.SetUpPrimitive(context, draw.items[i]) == 0) context->slots.DrawPrimitive(context);
  }
}

void E3DRenderPolygon::AfterDrawPolygons(RenderKernelTable*, uint32_t) {}

int32_t E3DRenderPolygon::Render(RenderKernelTable* target, bool shared, int32_t bandRows) {
  std::lock_guard<std::recursive_mutex> rendering(m_renderLock);
  if (!target) target = m_pContext;
  if (!target) return 1;
  // Workers still inside an open queue would never take their bands.
  EndAddModels();
  if (m_nThreadMode != 1 && m_nThreads > 1) return shared ? TraceShared(target) : RenderBands(target, bandRows);
  if (shared) {
    target->slots.BeginRowClaims(target, nullptr);
    target->slots.TraceClaimedRows(target, nullptr);
  } else {
    DrawPolygons(target, 0);
  }
  AfterDrawPolygons(target, 0);
  return 0;
}

int32_t E3DRenderPolygon::ClearPolygons() {
  // Queue workers prepare on the stack heaps reset here.
  EndAddModels();
  bool effects = false;
  for (int i = kListEffect1; i <= kListEffect3; ++i) effects |= m_lists[i][m_nBufferIndex].count != 0;
  if (m_pContext && effects && m_pContext->slots.BuildRayScene)
    m_pContext->slots.BuildRayScene(m_pContext, m_stackHeap, nullptr, nullptr);
  for (auto& list : m_lists) list[m_nBufferIndex].count = 0;
  // The other buffer's primitives live on the same stack heap: it is reset
  // only once both buffers are empty.
  bool otherHolds = false;
  for (auto& list : m_lists) otherHolds |= list[m_nBufferIndex ^ 1].count != 0;
  if (!otherHolds) {
    if (m_stackHeap) zslStackHeapFree(m_stackHeap);
    for (uint32_t i = 0; i < m_nThreads; ++i)
      if (m_pThreads[i]->stackHeap) zslStackHeapFree(m_pThreads[i]->stackHeap);
    DestroyRetiredHeaps();
  }
  return 0;
}

int32_t E3DRenderPolygon::SetLights(uint32_t count, const E3D_LIGHT_DESC* entries) {
  if (!entries) count = 0;
  if (count > m_nLightCapacity) {
    zslHeapFree(nullptr, m_pLights, 0);
    zslHeapFree(nullptr, m_pLightBlocks, 0);
    m_pLights = static_cast<E3D_LIGHT_DESC*>(zslHeapAllocate(nullptr, size_t{count} * sizeof(E3D_LIGHT_DESC), 0));
    m_pLightBlocks =
        static_cast<E3D_PROJECTOR*>(zslHeapAllocate(nullptr, size_t{count} * sizeof(E3D_PROJECTOR), 0));
    if (!m_pLights || !m_pLightBlocks) {
      zslHeapFree(nullptr, m_pLights, 0);
      zslHeapFree(nullptr, m_pLightBlocks, 0);
      m_pLights = nullptr;
      m_pLightBlocks = nullptr;
      m_nLightCapacity = 0;
      return 1;
    }
    m_nLightCapacity = count;
  }
  for (uint32_t i = 0; i < count; ++i) {
    E3D_LIGHT_DESC& d = m_pLights[i];
    d = entries[i];
    const uint32_t kind = d.type & E3D_LIGHT_TYPE_MASK;
    if (kind == E3D_LIGHT_DIRECTIONAL) {
      Turn(m_viewRotation, d.vector);
      if ((d.type & E3D_LIGHT_HAS_PROJECTOR) && d.projector) {
        E3D_PROJECTOR& b = m_pLightBlocks[i];
        b = *d.projector;
        TurnVector(m_viewRotation, b.position);
        Move(m_viewOffset, b.position);
        TurnVector(m_viewRotation, b.direction);
        TurnVector(m_viewRotation, b.mapOrigin);
        Move(m_viewOffset, b.mapOrigin);
        TurnVector(m_viewRotation, b.mapU);
        TurnVector(m_viewRotation, b.mapV);
        d.projector = &b;
      } else {
        d.type &= ~E3D_LIGHT_HAS_PROJECTOR;
        d.projector = nullptr;
      }
    } else if (kind == E3D_LIGHT_POINT) {
      Turn(m_viewRotation, d.vector);
      for (int c = 0; c < 3; ++c) d.vector[c] += m_viewOffset[c];
    }
  }
  if (!m_pContext) return 1;
  return m_pContext->slots.SetLights(m_pContext, 0, static_cast<int32_t>(count), m_pLights);
}

int32_t E3DRenderPolygon::SetZClipRange(float nearPlane, float farPlane) {
  if (!m_pContext) return 1;
  return m_pContext->slots.SetDepthRange(m_pContext, nearPlane, farPlane);
}

int32_t E3DRenderPolygon::SetParameterRecord(const void* record) {
  if (!record) return 3;
  if (!m_pContext || !m_pContext->slots.SetRayOptions) return 1;
  return m_pContext->slots.SetRayOptions(m_pContext, record);
}

void E3DRenderPolygon::SetViewPoint(const float rotation[9], const float offset[3]) {
  if (rotation) memcpy(m_viewRotation, rotation, sizeof(m_viewRotation));
  if (offset) memcpy(m_viewOffset, offset, sizeof(m_viewOffset));
}

int32_t E3DRenderPolygon::BeginRender(const double camera[9]) {
  if (!camera || !GetRenderContext()) return 1;
  float rotation[9];
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(camera[i])) return 1;
    rotation[i] = static_cast<float>(camera[i]);
  }
  EndAddModels();
  SetViewPoint(rotation, nullptr);
  ClearPolygons();
  return 0;
}

int32_t E3DRenderPolygon::SetViewExtra(const E3D_ENVIRONMENT* extra) {
  m_bHasViewExtra = extra != nullptr;
  if (extra) m_viewExtra = *extra;
  return 0;
}

// Render threads.

int32_t E3DRenderPolygon::CreateRenderThreads(int32_t threadMode) {
  const uint32_t processors = ProcessorCount();
  DeleteRenderThreads();
  m_nThreadMode = threadMode;
  uint32_t count = threadMode == 1 ? 1 : threadMode == 2 ? 2 : processors;
  // Every path needs entry 0: an unknown processor count still renders.
  if (count == 0) count = 1;
  m_pThreads = static_cast<RENDER_THREAD**>(zslHeapAllocate(nullptr, count * sizeof(RENDER_THREAD*), ZSL_HEAP_ZERO_FILL));
  if (!m_pThreads) return 1;
  for (uint32_t i = 0; i < count; ++i) {
    auto* e = static_cast<RENDER_THREAD*>(zslHeapAllocate(nullptr, sizeof(RENDER_THREAD), 0));
    if (!e) return 1;
    new (e) RENDER_THREAD{};
    m_pThreads[m_nThreads++] = e;
    e->owner = this;
    e->index = i;
    e->context = zglCreateRenderKernel();
    e->readyEvent = platform::CreateEvent(true, false);
    e->doneEvent = platform::CreateEvent(true, false);
    if (!e->context || !e->readyEvent || !e->doneEvent) return 1;
    if (i == 0) {
      e->threadId = platform::CurrentThreadId32();
      continue;
    }
    if (m_nStackHeapSize) {
      e->stackHeap = zslStackHeapCreate(m_nStackHeapSize, m_nStackHeapSize, 0);
      if (!e->stackHeap) return 1;
    }
    // Threads beyond the processors (mode 2 on one processor) run lowest.
    e->priority = i < processors ? 1 : -1;
    e->thread = platform::CreateThread(RenderThreadProc, e, 0, &e->threadId);
    if (!e->thread) return 1;
    // The thread's mailbox exists once it signals: nothing posted is lost.
    platform::WaitForOne(e->readyEvent, platform::kInfinite);
  }
  return 0;
}

void E3DRenderPolygon::DeleteRenderThreads() {
  // Workers inside the queue see their quit message only once it ends.
  EndAddModels();
  // The workers' primitives in the lists keep their stack heaps until the
  // lists are cleared; without room to keep them, the lists are emptied.
  bool keep = false;
  if (m_nThreads > 1 && ListsHoldPrimitives()) {
    const size_t room = size_t{m_nRetiredHeaps} + m_nThreads;
    void* grown = zslHeapReallocate(nullptr, m_pRetiredHeaps, room * sizeof(ZSLStackHeapHandle), 0);
    if (grown) {
      m_pRetiredHeaps = static_cast<ZSLStackHeapHandle*>(grown);
      keep = true;
    } else {
      for (auto& list : m_lists)
        for (POLYGON_LIST& b : list) b.count = 0;
    }
  }
  while (m_nThreads) {
    RENDER_THREAD* e = m_pThreads[--m_nThreads];
    if (e->thread) {
      platform::PostThreadMessage(e->threadId, platform::WM_QUIT, 0, 0);
      platform::WaitForOne(e->thread, platform::kInfinite);
      platform::CloseHandle(e->thread);
    }
    if (e->stackHeap && keep)
      m_pRetiredHeaps[m_nRetiredHeaps++] = e->stackHeap;
    else if (e->stackHeap)
      zslStackHeapDestroy(e->stackHeap);
    if (e->context) e->context->slots.Release(e->context);
    if (e->readyEvent) platform::CloseHandle(e->readyEvent);
    if (e->doneEvent) platform::CloseHandle(e->doneEvent);
    zslHeapFree(nullptr, e, 0);
  }
  zslHeapFree(nullptr, m_pThreads, 0);
  m_pThreads = nullptr;
  m_nActiveThreads = 0;
}

uint32_t E3DRenderPolygon::RenderThreadProc(void* entry) {
  auto* e = static_cast<RENDER_THREAD*>(entry);
  E3DRenderPolygon* self = e->owner;
  platform::EnsureMessageQueue();
  e->priorityTaken = platform::SetCurrentThreadPriority(e->priority);
  platform::SetEvent(e->readyEvent);
  platform::ThreadMessage m{};
  while (platform::GetMessage(&m, nullptr, 0, 0) > 0) {
    switch (m.message) {
      case kMsgStaticBand:
        self->DrawPolygons(e->context, e->index);
        platform::SetEvent(e->doneEvent);
        self->AfterDrawPolygons(e->context, e->index);
        platform::SetEvent(e->readyEvent);
        break;
      case kMsgDynamicBands:
        while (self->GetNextBand(e)) self->DrawPolygons(e->context, e->index);
        platform::SetEvent(e->doneEvent);
        platform::SetEvent(e->readyEvent);
        break;
      case kMsgModelWorker:
        self->WorkOnModels(e);
        break;
      case kMsgSharedRows:
        e->context->slots.TraceClaimedRows(e->context, self->m_pBandTarget);
        platform::SetEvent(e->doneEvent);
        platform::SetEvent(e->readyEvent);
        break;
      case kMsgDynamicAfter:
        while (self->GetNextBand(e)) self->AfterDrawPolygons(e->context, e->index);
        platform::SetEvent(e->readyEvent);
        break;
      default:
        break;
    }
  }
  return 0;
}

bool E3DRenderPolygon::GetNextBand(RENDER_THREAD* thread) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_nNextRow > m_bandRect.bottom) return false;
  const int64_t last = int64_t{m_nNextRow} + m_nRowsPerBand - 1;
  const ZGL_RECT band(m_bandRect.left, m_nNextRow, m_bandRect.right,
                      static_cast<int32_t>(last < m_bandRect.bottom ? last : m_bandRect.bottom));
  m_nNextRow = band.bottom + 1;
  thread->context->slots.InheritState(thread->context, m_pBandTarget, &band);
  return true;
}

void E3DRenderPolygon::WaitEvents(uint32_t first, uint32_t last, bool ready) {
  for (uint32_t i = first; i < last; ++i)
    platform::WaitForOne(ready ? m_pThreads[i]->readyEvent : m_pThreads[i]->doneEvent, platform::kInfinite);
}

int32_t E3DRenderPolygon::RenderBands(RenderKernelTable* target, int32_t bandRows) {
  const ZGL_RECT rect = target->paint.clip;
  const int64_t w = int64_t{rect.right} - rect.left + 1, h = int64_t{rect.bottom} - rect.top + 1;
  if (w <= 0 || h <= 0) return 1;
  RENDER_THREAD* self = m_pThreads[0];
  self->threadId = platform::CurrentThreadId32();
  int64_t rowsPerThread = kBandPixels / w;
  if (rowsPerThread == 0) rowsPerThread = 1;
  int64_t bands = h / rowsPerThread;
  if (bands < 1) bands = 1;
  if (bands > m_nThreads) bands = m_nThreads;
  const uint32_t f = static_cast<uint32_t>(bands);
  if (bandRows > 0 && h / f > bandRows) {
    m_pBandTarget = target;
    m_bandRect = rect;
    m_nRowsPerBand = bandRows;
    m_nActiveThreads = m_nThreads;
    for (int pass = 0; pass < 2; ++pass) {
      m_nNextRow = rect.top;
      for (uint32_t i = 0; i < m_nThreads; ++i) {
        platform::ResetEvent(m_pThreads[i]->doneEvent);
        if (i == 0) continue;
        platform::ResetEvent(m_pThreads[i]->readyEvent);
        platform::PostThreadMessage(m_pThreads[i]->threadId, pass ? kMsgDynamicAfter : kMsgDynamicBands, i, 0);
      }
      while (GetNextBand(self)) pass ? AfterDrawPolygons(self->context, 0) : DrawPolygons(self->context, 0);
      platform::SetEvent(self->doneEvent);
      WaitEvents(1, m_nThreads, true);
    }
    m_pBandTarget = nullptr;
  } else {
    m_nActiveThreads = f;
    for (uint32_t i = 0; i < f; ++i) {
      RENDER_THREAD* e = m_pThreads[i];
      platform::ResetEvent(e->doneEvent);
      const ZGL_RECT band(rect.left, static_cast<int32_t>(rect.top + h * i / f), rect.right,
                          static_cast<int32_t>(rect.top + h * (i + 1) / f - 1));
      e->context->slots.InheritState(e->context, target, &band);
      platform::ResetEvent(e->readyEvent);
    }
    for (uint32_t i = 1; i < f; ++i) platform::PostThreadMessage(m_pThreads[i]->threadId, kMsgStaticBand, i, 0);
    DrawPolygons(self->context, 0);
    platform::SetEvent(self->doneEvent);
    AfterDrawPolygons(self->context, 0);
    WaitEvents(1, f, true);
  }
  m_nActiveThreads = 0;
  return 0;
}

namespace {

// A context holds the source's ray scene when every group list the source
// has was copied: one that lost a copy would trace another scene, so it
// must not take rows.
bool HoldsRayScene(const RenderKernelTable* ctx, const RenderKernelTable* source) {
  const ZGLRayContextState& r = ctx->ray;
  const ZGLRayContextState& s = source->ray;
  return (s.shadow.objectCount <= 0 || r.shadowList.entries) && (s.secondary.objectCount <= 0 || r.secondaryList.entries);
}

}  // namespace

int32_t E3DRenderPolygon::TraceShared(RenderKernelTable* target) {
  // Every entry traces rows claimed on the target with a copy of the
  // target's state and ray scene (the packed meshes are only read while
  // tracing); a row is traced whole by one thread, so the image is the
  // calling thread's.
  target->slots.BeginRowClaims(target, nullptr);
  RENDER_THREAD* self = m_pThreads[0];
  self->threadId = platform::CurrentThreadId32();
  m_pBandTarget = target;
  m_nActiveThreads = m_nThreads;
  for (uint32_t i = 1; i < m_nThreads; ++i) {
    RENDER_THREAD* e = m_pThreads[i];
    e->context->slots.InheritState(e->context, target, nullptr);
    // A worker left out keeps its ready event set: the wait passes it.
    if (!HoldsRayScene(e->context, target)) continue;
    platform::ResetEvent(e->doneEvent);
    platform::ResetEvent(e->readyEvent);
    platform::PostThreadMessage(e->threadId, kMsgSharedRows, i, 0);
  }
  target->slots.TraceClaimedRows(target, nullptr);
  WaitEvents(1, m_nThreads, true);
  m_pBandTarget = nullptr;
  AfterDrawPolygons(target, 0);
  m_nActiveThreads = 0;
  return 0;
}

int32_t E3DRenderPolygon::GetCurrentThreadIndex() {
  if (m_nThreadMode == 1) return 0;
  const uint32_t id = platform::CurrentThreadId32();
  for (uint32_t i = 0; i < m_nActiveThreads && i < m_nThreads; ++i)
    if (m_pThreads[i]->threadId == id) return static_cast<int32_t>(i);
  return -1;
}

RenderKernelTable* E3DRenderPolygon::GetCurrentRenderContext() {
  const int32_t i = m_nThreadMode == 1 ? -1 : GetCurrentThreadIndex();
  return i >= 0 ? m_pThreads[i]->context : m_pContext;
}

int32_t E3DRenderPolygon::AbortRendering() {
  for (uint32_t i = 0; i < m_nThreads; ++i)
    if (m_pThreads[i]->context->slots.CancelRayTracing)
      m_pThreads[i]->context->slots.CancelRayTracing(m_pThreads[i]->context);
  if (!m_pContext) return 1;
  return m_pContext->slots.CancelRayTracing ? m_pContext->slots.CancelRayTracing(m_pContext) : 0;
}
