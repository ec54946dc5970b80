// S3DSoftwareRenderer: batches, worker threads and the 2D operations.
#include "common/mirelgl/render3d/s3d_software_renderer.h"

#include <emmintrin.h>

#include <new>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/render3d/mgl_normal_tangent.h"
#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_software_triangles.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer_playback.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "platform/clock.h"
#include "system/s_scoped_locks.h"
#include "system/s_system.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

S3D_RENDER_CONTEXT_IMPLEMENT_CLASS(S3DSoftwareRenderer, "S3DSoftwareRenderer")

S3DSoftwareRenderer::StockStarter S3DSoftwareRenderer::m_pfnStartStockThread = &MSystem::SThread::RunOnStockThread;

namespace {

// Bytes a batch needs per vertex: positions, normals, uv, colour pair.
constexpr uint32_t kBatchBytesPerVertex = 56;
// A batch larger than this is refused (its arrays would pass 32-bit sizes).
constexpr uint64_t kMaxBatchBytes = uint64_t(1) << 31;
// Block-compressed pixel layouts (the format word bit the paint buffer tests).
constexpr uint32_t kFormatCompressed = 0x1000;

// Gives raw memory: types with constructors are built in it with placement new, and WorkerRecord
// is destroyed by hand before HeapFree.
void* HeapAllocate(size_t bytes) { return zslHeapAllocate(zslGetGlobalHeap(), bytes, 0); }
void HeapFree(void* p) {
  if (p) zslHeapFree(zslGetGlobalHeap(), p, 0);
}

inline void Pause() { _mm_pause(); }

// Holds a recursive lock for a scope.
using LockScope = MSystem::SSectionHold;

// Spins, then yields the processor, until the count falls to zero.
void SpinUntilZero(const std::atomic<int32_t>& count) {
  // The acquire read pairs with the release decrement in WorkerProcedure: once zero is seen, all
  // that the workers wrote while counted is visible to the waiting thread.
  for (uint32_t spins = 0; count.load(std::memory_order_acquire) != 0; ++spins) {
    // The first 256 rounds keep the processor, as the wait is mostly short; later rounds yield,
    // because the thread being waited for may need that processor to go on.
    if (spins < 256)
      Pause();
    else
      platform::Sleep(0);
  }
}

}  // namespace

S3DSoftwareRenderer::S3DSoftwareRenderer() {
  // Jobs, arena and workers are not made here but by SizeJobsAndWorkers when a 32-bit target is
  // attached; threads start with the first batch shared between workers.
  m_evWork.Create(0);
  m_evWorkerEnded.Create(0);
  m_batchMemory.SetBlockSize(MSystem::SStackBuffer::kDefaultBlockSize);
}

S3DSoftwareRenderer::~S3DSoftwareRenderer() {
  // The order matters: drawing ends, then the threads, and only then are the records, the job ring
  // and the arena freed, since running workers read all three.
  WaitForTriangleDrawing();
  StopWorkers();
  FreeWorkers();
  HeapFree(m_jobs);
  HeapFree(m_pArena);
  ForgetGoneTargets();
  m_paint.DetachTargetImage();
}

// ---------------------------------------------------------------------------
// Waiting, workers and target changes.

void S3DSoftwareRenderer::WaitForJobs() { SpinUntilZero(m_nInBatch); }

void S3DSoftwareRenderer::WaitForTriangleDrawing() {
  // The jobs must be over before the texture is released, as workers read its pixels directly.
  // ReleaseTexture may run again on empty views without effect.
  WaitForJobs();
  ReleaseTexture();
}

void S3DSoftwareRenderer::ReleaseTexture() {
  for (TextureView* view : {&m_texture, &m_mask}) {
    // An image used in place is still locked and is unlocked here. A converted one was unlocked
    // right after copying, so just its copy is freed.
    if (view->image && !view->converted) view->image->UnlockBuffer(MGLImageObject::lockRead);
    HeapFree(view->converted);
    *view = TextureView();
  }
}

// Ends every worker thread and returns when none touches its record any more. AttachTargetImage
// needs this before it resizes what the workers use, and the destructor before it frees it.
void S3DSoftwareRenderer::StopWorkers() {
  MSystem::SSectionHold lock(m_csRenderer);
  // The stop mark goes up before the signal, so a worker woken by the event finds it. The lock is
  // let go during the waits below.
  m_bStop.store(1);
  m_evWork.SetSignal();
  lock.Unlock();
  // Record 0 belongs to the thread that draws the batch and never has a thread of its own.
  for (uint32_t i = 1; i < m_nWorkers; ++i) {
    WorkerRecord* rec = m_pWorkers[i];
    // Every started worker signals its event as its very last step.
    if (rec->started) {
      rec->evEnded.Wait(-1);
      rec->evEnded.ResetSignal();
      rec->started = false;
      rec->running.store(0);
    }
  }
  lock.Relock();
  // Lowered when all have ended; earlier, a worker that had not yet looked would miss it and run
  // on. Afterwards the next batch can start threads again.
  m_bStop.store(0);
  m_evWork.ResetSignal();
}

// The workers must have been stopped. The count covers finished records alone, so an array that
// SizeJobsAndWorkers could not complete is freed correctly too.
void S3DSoftwareRenderer::FreeWorkers() {
  for (uint32_t i = 0; i < m_nWorkers; ++i) {
    WorkerRecord* rec = m_pWorkers[i];
    // One block holds all four spans of a record, so this single call frees them.
    HeapFree(rec->spanBlock);
    rec->~WorkerRecord();
    HeapFree(rec);
  }
  HeapFree(m_pWorkers);
  m_pWorkers = nullptr;
  m_nWorkers = 0;
}

// Prepares job ring, arena, worker records and row buffers for a view; the caller has stopped the
// workers. Larger arrays from an earlier target are kept. It answers false when memory runs out,
// and the target then takes no triangles.
bool S3DSoftwareRenderer::SizeJobsAndWorkers(int32_t width, int32_t height) {
  if (!m_jobs) {
    void* p = HeapAllocate(sizeof(TriangleJob) * kJobRing);
    if (!p) return false;
    m_jobs = static_cast<TriangleJob*>(p);
    for (uint32_t i = 0; i < kJobRing; ++i) new (&m_jobs[i]) TriangleJob;
  }
  // The most bytes one triangle's edge list can need, that of a triangle as high as the view,
  // rounded up to a multiple of 8: 1001 would become 1008.
  const uint64_t jobBytes = (MGLScanSpanList::BytesFor(uint32_t(height)) + 7) & ~uint64_t(7);
  // Room for at least four jobs of the largest size, so that set-up can run ahead of the drawing
  // even in a very high view.
  const uint64_t arenaBytes = std::max(kMinArenaBytes, 4 * jobBytes);
  if (arenaBytes > m_arenaBytes) {
    if (arenaBytes > SIZE_MAX / 2) return false;
    // The new arena is allocated before the old one is freed, so a failure leaves the old pointer
    // and size valid.
    void* p = HeapAllocate(size_t(arenaBytes));
    if (!p) return false;
    HeapFree(m_pArena);
    m_pArena = static_cast<uint8_t*>(p);
    m_arenaBytes = arenaBytes;
  }
  m_jobBytes = jobBytes;
  m_arenaHead = 0;
  // One worker per logical processor, at least 1 and at most 64, further lowered by m_nWorkerLimit
  // unless that is 0. With 16 processors and a limit of 4 there are 4, the drawing thread
  // included.
  uint32_t wanted = MSystem::g_cpuLogicalCount ? MSystem::g_cpuLogicalCount : 1;
  if (m_nWorkerLimit) wanted = std::min(wanted, m_nWorkerLimit);
  wanted = std::min<uint32_t>(wanted, 64);
  // Records are rebuilt when the count changes; otherwise they keep their row buffers and events.
  if (m_nWorkers != wanted) {
    FreeWorkers();
    m_pWorkers = static_cast<WorkerRecord**>(HeapAllocate(sizeof(WorkerRecord*) * wanted));
    if (!m_pWorkers) return false;
    for (uint32_t i = 0; i < wanted; ++i) {
      void* p = HeapAllocate(sizeof(WorkerRecord));
      if (!p) return false;
      WorkerRecord* rec = new (p) WorkerRecord;
      rec->evEnded.Create(0);
      rec->renderer = this;
      rec->index = i;
      // The count grows with each finished record, so a failure at the next one leaves an array
      // that FreeWorkers can clear.
      m_pWorkers[m_nWorkers++] = rec;
    }
  }
  // There are no more bands than workers, and at least one, which SlowestBand and the modulo in
  // DrawSomeBands rely on.
  m_nBands = std::clamp<uint32_t>(m_nWorkers, 1, kMaxBands);
  // One block per record: colours, depths, colour pairs and mask texels.
  const size_t perPixel = 4 + 4 + sizeof(S3DColor) + 4;
  for (uint32_t i = 0; i < m_nWorkers; ++i) {
    WorkerRecord* rec = m_pWorkers[i];
    // Row buffers only grow, so a smaller target after a larger one allocates nothing.
    if (rec->spanCapacity >= width) continue;
    void* block = HeapAllocate(perPixel * size_t(width) + 16);
    if (!block) return false;
    HeapFree(rec->spanBlock);
    rec->spanBlock = block;
    uint8_t* p = static_cast<uint8_t*>(block);
    // The spans lie one after another, the widest element first. With an 8-byte S3DColor and a
    // width of 100, pairs start at byte 0, colours at 800, depths at 1200 and mask texels at 1600.
    rec->pairSpan = reinterpret_cast<S3DColor*>(p);
    rec->colorSpan = reinterpret_cast<uint32_t*>(p + sizeof(S3DColor) * size_t(width));
    rec->depthSpan = reinterpret_cast<float*>(p + (sizeof(S3DColor) + 4) * size_t(width));
    rec->maskSpan = reinterpret_cast<uint32_t*>(p + (sizeof(S3DColor) + 8) * size_t(width));
    rec->spanCapacity = width;
  }
  return true;
}

// DrawBatch calls this with m_csRenderer held. Starting fewer threads than wanted, or none, is no
// error: the drawing thread takes whatever bands are left.
void S3DSoftwareRenderer::StartWorkers() {
  const int32_t limit = int32_t(m_nWorkers) - 1;
  for (uint32_t i = 1; i < m_nWorkers; ++i) {
    // The count is a static of SThread and not of this renderer, so stock threads started
    // elsewhere use up the same limit.
    if (MSystem::SThread::m_countRunningStockThread >= limit) break;
    WorkerRecord* rec = m_pWorkers[i];
    // A worker still alive from an earlier batch sees the new one by itself.
    if (rec->running.load()) continue;
    if (rec->started) {
      // Its last worker has cleared the mark; it signals right after.
      rec->evEnded.Wait(-1);
      rec->started = false;
    }
    // The event and both marks are set before the thread starts, because it may run to its end
    // before this loop goes on; setting them later would wipe what it reported.
    rec->evEnded.ResetSignal();
    rec->running.store(1);
    rec->started = true;
    m_nRunning.fetch_add(1);
    if (!m_pfnStartStockThread(&S3DSoftwareRenderer::WorkerProcedure, rec)) {
      // Nothing runs it: stopping must not wait for it.
      m_nRunning.fetch_sub(1);
      rec->running.store(0);
      rec->started = false;
      rec->evEnded.SetSignal();
      break;
    }
  }
}

// Life of a worker: draw bands while a batch is open, wait for the event between batches, and end
// on a stop request or after a quiet millisecond. StartWorkers brings it back for a later batch.
void S3DSoftwareRenderer::WorkerProcedure(void* argument) {
  WorkerRecord* rec = static_cast<WorkerRecord*>(argument);
  S3DSoftwareRenderer* self = rec->renderer;
  for (uint32_t idle = 0;;) {
    if (self->m_bStop.load()) break;
    // While a batch is open the worker spins on plain reads until a band
    // has work; the count tells the drawing thread when no worker reads the
    // bands any more.
    if (self->m_bBatchOpen.load()) {
      // A look without claiming anything: as long as no band has work the worker stays out of
      // m_nInBatch and holds nobody up.
      if (self->HasBandWork()) {
        // The count goes up before the batch mark is read again, while DrawBatch lowers the mark
        // before it waits for the count. So either the worker sees the batch closed and draws
        // nothing, or DrawBatch sees the worker and waits for it.
        self->m_nInBatch.fetch_add(1);
        const bool drew = self->m_bBatchOpen.load() && self->DrawSomeBands(*rec);
        self->m_nInBatch.fetch_sub(1, std::memory_order_release);
        if (drew) {
          idle = 0;
          continue;
        }
      }
      // After 63 pauses in a row without work the worker gives up its time slice and starts
      // counting afresh.
      if (++idle < 64) {
        Pause();
      } else {
        platform::Sleep(0);
        idle = 0;
      }
      continue;
    }
    if (self->m_evWork.Wait(1) != 0) break;  // no work within 1 ms
    // The event can be signalled while no batch is open yet, and the wait then returns at once;
    // yielding keeps this loop from taking the whole processor.
    if (++idle > 64) platform::Sleep(0);
  }
  // evEnded must stay last: once it is signalled, StopWorkers may return and the record may be
  // freed or given to a new thread.
  self->m_nRunning.fetch_sub(1);
  self->m_evWorkerEnded.SetSignal();
  rec->running.store(0);
  rec->evEnded.SetSignal();
}

// A target counts as gone when the paint buffer still holds it but the parameter context no longer
// reports it. The drawing calls check this before they paint, so that no stale pixel pointer is
// used.
void S3DSoftwareRenderer::ForgetGoneTargets() {
  const bool colorGone = m_paint.GetTargetImage() && !S3DRenderParameterContext::GetTargetImage();
  const bool depthGone = m_paint.GetTargetZBuffer() && !S3DRenderParameterContext::GetTargetZBuffer();
  if (!colorGone && !depthGone) return;
  // The depth pixels are dropped in both cases. Without colour pixels, AddIndexedTriangleList
  // refuses further triangles.
  m_pZPixels = nullptr;
  if (colorGone) m_pTargetPixels = nullptr;
  m_paint.ForgetDeletedTargets(colorGone, depthGone);
}

// Drawing and workers stop before anything changes, since SizeJobsAndWorkers may replace the
// arena, the records and the row buffers that they use.
int32_t S3DSoftwareRenderer::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer,
                                               const MGLImageRect* view) {
  MSystem::SSectionHold addLock(m_csAdd);
  WaitForTriangleDrawing();
  ForgetGoneTargets();
  StopWorkers();
  // Stay null unless every later step succeeds, so after a failed attach triangles are refused
  // instead of being drawn into the old image.
  m_pTargetPixels = m_pZPixels = nullptr;
  S3DRenderParameterContext::AttachTargetImage(target, zbuffer, view);
  int32_t result = m_paint.AttachTargetImage(target, zbuffer, view);
  if (result == 0) {
    MGLImageInfo info, zinfo;
    uint8_t* pixels = m_paint.GetTargetPixels(&info);
    uint8_t* zpixels = m_paint.GetZPixels(&zinfo);
    m_paint.GetViewPort(&m_rectView);
    // Triangles are drawn into 32-bit targets only; 2D painting takes any.
    if (pixels && info.pitchPixel == 4) {
      // The row buffers reach to the right edge of the view, not just across its width: a view at
      // x 100 with width 200 needs 300 pixels.
      if (SizeJobsAndWorkers(m_rectView.x + m_rectView.w, m_rectView.h)) {
        m_pTargetPixels = pixels;
        m_targetPitch = info.pitchLine;
        // May be null, as a target can come without a z-buffer.
        m_pZPixels = zpixels;
        m_zPitch = zinfo.pitchLine;
      } else {
        result = 1;
      }
    }
  }
  return result;
}

int32_t S3DSoftwareRenderer::DetachTargetImage() {
  MSystem::SSectionHold addLock(m_csAdd);
  WaitForTriangleDrawing();
  ForgetGoneTargets();
  // The cached pointers go before the images do. The workers are not stopped here; with no batch
  // open they end by themselves.
  m_pTargetPixels = m_pZPixels = nullptr;
  S3DRenderParameterContext::DetachTargetImage();
  const int32_t result = m_paint.DetachTargetImage();
  return result;
}

int32_t S3DSoftwareRenderer::GetViewPort(MGLImageRect* rect) { return S3DRenderParameterContext::GetViewPort(rect); }

// The paint buffer's 2D stack follows the context's. Parameter changes take
// the add lock: a batch or 2D operation of another thread reads them.
int32_t S3DSoftwareRenderer::AppendTransformation(const MGLAffine& affine, int32_t transparency) {
  LockScope scope(m_csAdd);
  // The cap at 256 is for the paint buffer; the context keeps the value as given. With 300 the
  // paint buffer gets 256, and AddIndexedTriangleList later turns the 300 into opacity 0.
  m_paint.AppendTransformation(affine, std::min(transparency, 256));
  return S3DRenderParameterContext::AppendTransformation(affine, transparency);
}
int32_t S3DSoftwareRenderer::SetTransformation(const MGLAffine& affine, int32_t transparency) {
  LockScope scope(m_csAdd);
  m_paint.SetTransformation(affine, std::min(transparency, 256));
  return S3DRenderParameterContext::SetTransformation(affine, transparency);
}
int32_t S3DSoftwareRenderer::CurrentAffine(MGLAffine* affine) {
  LockScope scope(m_csAdd);
  return S3DRenderParameterContext::CurrentAffine(affine);
}
int32_t S3DSoftwareRenderer::PushTransformation() {
  LockScope scope(m_csAdd);
  // Pushes and pops go to both stacks, or their depths would differ and a later pop would bring
  // back unequal transformations.
  m_paint.PushTransformation();
  return S3DRenderParameterContext::PushTransformation();
}
int32_t S3DSoftwareRenderer::PopTransformation() {
  LockScope scope(m_csAdd);
  m_paint.PopTransformation();
  return S3DRenderParameterContext::PopTransformation();
}
int32_t S3DSoftwareRenderer::ResetTransformation() {
  LockScope scope(m_csAdd);
  m_paint.ResetTransformation();
  return S3DRenderParameterContext::ResetTransformation();
}
void S3DSoftwareRenderer::SetPaintFlags(uint64_t flags) {
  LockScope scope(m_csAdd);
  m_paint.SetPaintFlags(flags);
  S3DRenderParameterContext::SetPaintFlags(flags);
}

int32_t S3DSoftwareRenderer::FillClearTarget(uint32_t argb, uint64_t flags) {
  // The 2D operations from here to DrawThinLines share these steps: take the add lock, wait for
  // triangles and release the texture, forget deleted targets, then paint. Painting sooner could
  // mix with rows that workers still write into the same pixels.
  LockScope scope(m_csAdd);
  WaitForTriangleDrawing();
  ForgetGoneTargets();
  return m_paint.FillClearTarget(argb, flags);
}
int32_t S3DSoftwareRenderer::FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb,
                                           double z, uint64_t flags) {
  LockScope scope(m_csAdd);
  WaitForTriangleDrawing();
  ForgetGoneTargets();
  return m_paint.FillRectangle(x, y, width, height, argb, z, flags);
}
int32_t S3DSoftwareRenderer::FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                         uint64_t flags) {
  LockScope scope(m_csAdd);
  WaitForTriangleDrawing();
  ForgetGoneTargets();
  return m_paint.FillPolygon(points, count, argb, z, flags);
}
int32_t S3DSoftwareRenderer::DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) {
  LockScope scope(m_csAdd);
  WaitForTriangleDrawing();
  ForgetGoneTargets();
  return m_paint.DrawImage(param, image, clip);
}
int32_t S3DSoftwareRenderer::DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width,
                                      int32_t height, const MGLPaintParam& param, MGLImageObject* image,
                                      const MGLImageRect* clip) {
  LockScope scope(m_csAdd);
  WaitForTriangleDrawing();
  ForgetGoneTargets();
  return m_paint.DrawMesh(dst, src, width, height, param, image, clip);
}
int32_t S3DSoftwareRenderer::DrawPoints(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                        uint64_t flags) {
  LockScope scope(m_csAdd);
  WaitForTriangleDrawing();
  ForgetGoneTargets();
  return m_paint.DrawPoints(points, count, argb, z, flags);
}
int32_t S3DSoftwareRenderer::DrawThinLines(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                           uint64_t flags) {
  LockScope scope(m_csAdd);
  WaitForTriangleDrawing();
  ForgetGoneTargets();
  return m_paint.DrawThinLines(points, count, argb, z, flags);
}
int32_t S3DSoftwareRenderer::FreeGradation() {
  // Only the lock is needed by the gradation calls: they change paint state and no pixels, so
  // running triangles need not end.
  LockScope scope(m_csAdd);
  return m_paint.FreeGradation();
}
int32_t S3DSoftwareRenderer::SetLinearGradation(const S2DFloatVector& start, const S2DFloatVector& end,
                                                const uint32_t* colors, uint32_t count) {
  LockScope scope(m_csAdd);
  return m_paint.SetLinearGradation(start, end, colors, count);
}
int32_t S3DSoftwareRenderer::SetRingedGradation(const S2DFloatVector& centre, double angle, const uint32_t* colors,
                                                uint32_t count) {
  LockScope scope(m_csAdd);
  return m_paint.SetRingedGradation(centre, angle, colors, count);
}

int32_t S3DSoftwareRenderer::Flush() {
  LockScope scope(m_csAdd);
  WaitForTriangleDrawing();
  ForgetGoneTargets();
  return m_paint.Flush();
}

// Goes further than Flush: it also waits until every worker thread has ended and gives the batch
// memory back. The answer is 0 whatever the paint buffer's flush reports.
int32_t S3DSoftwareRenderer::Finish() {
  MSystem::SSectionHold addLock(m_csAdd);
  WaitForTriangleDrawing();
  ForgetGoneTargets();
  m_paint.Flush();
  MSystem::SSectionHold lock(m_csRenderer);
  while (m_nRunning.load() > 0) {
    // A worker may signal between the test and this reset and the signal is then lost, so the wait
    // below is limited to 1 ms and the count is read again.
    m_evWorkerEnded.ResetSignal();
    lock.Unlock();
    m_evWorkerEnded.Wait(1);
    lock.Relock();
  }
  // The batch memory may be reset only while no batch lives in it; AddIndexedTriangleList sets and
  // clears m_pBatch under the same lock.
  if (!m_pBatch) {
    m_batchMemory.Reset();
    m_evWork.ResetSignal();
  }
  lock.Unlock();
  return 0;
}

int32_t S3DSoftwareRenderer::CopyTargetImage(S3DRenderContextInterface* other, uint32_t which, int32_t x, int32_t y,
                                             const MGLImageRect* rect) {
  // The other context may still hold work that has not reached its pixels, so it is finished
  // before anything is read from it.
  if (other) other->Finish();
  WaitForTriangleDrawing();
  return S3DRenderParameterContext::CopyTargetImage(other, which, x, y, rect);
}

// ---------------------------------------------------------------------------
// Lights, fog and the 3D pass.

void S3DSoftwareRenderer::RebuildLights() {
  // Brings all lights into view space, where the vertices are shaded, so it must run again
  // whenever the camera or the lights change during a 3D pass.
  S3DMatrix cam;
  S3DVector camPos;
  GetCamera(cam, camPos);
  m_lights.SetLength(0);
  auto add = [&](const S3DLightEntry* lights, uint32_t count, bool moved) {
    for (uint32_t i = 0; i < count; ++i) {
      S3DLightEntry e = lights[i];
      // Point and fog lights have a place and go through the full camera transformation, cam * p -
      // camPos. With an identity matrix and camPos (0, 0, 10), a light at (0, 0, 25) moves to (0,
      // 0, 15).
      if (moved) {
        const S3DVector p{e.vecPosition.x, e.vecPosition.y, e.vecPosition.z};
        const S3DVector v = cam * p - camPos;
        e.vecPosition.x = float(v.x);
        e.vecPosition.y = float(v.y);
        e.vecPosition.z = float(v.z);
      }
      // Directions are only turned by the camera matrix; the offset must not enter, as a direction
      // has no place.
      const S3DVector d{e.vecDirection.x, e.vecDirection.y, e.vecDirection.z};
      const S3DVector rd = cam * d;
      e.vecDirection.x = float(rd.x);
      e.vecDirection.y = float(rd.y);
      e.vecDirection.z = float(rd.z);
      m_lights.Add(e);
    }
  };
  uint32_t count = 0;
  const S3DLightEntry* lights = GetVectorLights(count);
  add(lights, count, false);
  lights = GetPointLights(count);
  add(lights, count, true);
  lights = GetFogLights(count);
  add(lights, count, true);
  m_shader.SetLights(m_lights.GetLength() ? m_lights.GetData() : nullptr, m_lights.GetLength());
}

uint32_t S3DSoftwareRenderer::LockShadowMaps() {
  // Locks the shadow images that the lights can use and describes them to the shader; the answer
  // is how many there are. Each call is paired with UnlockShadowMaps, which also undoes an early
  // return.
  m_shadowViews.SetLength(0);
  bool wanted = false;
  for (uint32_t i = 0; i < m_lights.GetLength() && !wanted; ++i) {
    const S3DLightEntry& e = m_lights.GetData()[i];
    const uint32_t kind = e.typeLight & lightTypeMask;
    // A single point or spot light with shadow mapping is enough to look at the maps; without one
    // no image is locked.
    wanted = (e.typeLight & lightShadowMapping) && (kind == lightTypePoint || kind == lightTypeSpot);
  }
  uint32_t count = 0;
  const ShadowMapEntry* entries = wanted ? GetShadowMaps(count) : nullptr;
  if (!entries || !count) return 0;
  // View space to world: the inverse of the camera's p -> M p - v.
  S3DMatrix cam;
  S3DVector camPos;
  GetCamera(cam, camPos);
  S3DMatrix inverse;
  inverse.SetInverse(cam);
  // Solving v = M p - c for p gives inverse * v + inverse * c; this is the second, constant term,
  // the camera's place in the world.
  const S3DVector origin = inverse * camPos;
  MGLImageObject* target = m_paint.GetTargetImage();
  MGLImageObject* zbuffer = m_paint.GetTargetZBuffer();
  for (uint32_t i = 0; i < count; ++i) {
    const ShadowMapEntry& entry = entries[i];
    const ShadowMapInfo& info = entry.info;
    MGLImageObject* image = entry.pDepth;
    // The light's pass projects through a screen distance: a map made
    // without one (a vector light's) holds nothing this renderer drew.
    if (!image || image == target || image == zbuffer || info.zPersScreen == 0.0f) continue;
    bool listed = false;
    for (uint32_t k = 0; k < m_lockedShadowImages.GetLength() && !listed; ++k)
      listed = m_lockedShadowImages.GetData()[k] == image;
    if (listed) continue;  // a second part of one image: its first part stands
    MGLImageInfo pixelsInfo;
    auto* pixels = static_cast<const uint8_t*>(image->LockBuffer(&pixelsInfo, MGLImageObject::lockRead, nullptr));
    if (!pixels) continue;
    // The shader reads one 32-bit depth per 4-byte pixel; an image of another layout is unlocked
    // again and its light goes without a map.
    if (pixelsInfo.depth != 32 || pixelsInfo.pitchPixel != 4 || pixelsInfo.width <= 0 || pixelsInfo.height <= 0) {
      image->UnlockBuffer(MGLImageObject::lockRead);
      continue;
    }
    // Listed as soon as the image is accepted, so that UnlockShadowMaps finds each image whose
    // lock is kept.
    m_lockedShadowImages.Add(image);
    S3DRenderingShader::ShadowMapView view;
    view.idLight = uint32_t(entry.idLight);
    const S4DFloatVector* rows[3] = {&info.vAxisX, &info.vAxisY, &info.vRay};
    const S3DVector light{info.vLight.x, info.vLight.y, info.vLight.z};
    const S3DVector shift = origin - light;
    for (int r = 0; r < 3; ++r) {
      const S3DVector axis{rows[r]->x, rows[r]->y, rows[r]->z};
      // axis . (inverse (v + camPos) - light)
      for (int c = 0; c < 3; ++c)
        view.toLight[r][c] = axis.x * inverse.m[0][c] + axis.y * inverse.m[1][c] + axis.z * inverse.m[2][c];
      // The constant part of the row. With an identity camera at the origin, a light at (0, 0, 5)
      // and the ray (0, 0, 1), the row is (0, 0, 1, -5), and a view point at z 20 lies 15 before
      // the light.
      view.toLight[r][3] = axis.x * shift.x + axis.y * shift.y + axis.z * shift.z;
    }
    view.screen = info.zPersScreen;
    // Divided as floating point, so a map 255 pixels wide has its centre at 127.5.
    view.centreX = pixelsInfo.width / 2.0;
    view.centreY = pixelsInfo.height / 2.0;
    view.zNear = info.zPersNear;
    view.zFar = info.zPersFar;
    view.fixGap = info.fpFixErrorGap;
    view.varGap = info.fpVarErrorGap;
    view.depths = pixels;
    view.width = pixelsInfo.width;
    view.height = pixelsInfo.height;
    view.pitch = pixelsInfo.pitchLine;
    m_shadowViews.Add(view);
  }
  m_shader.SetShadowMaps(m_shadowViews.GetLength() ? m_shadowViews.GetData() : nullptr, m_shadowViews.GetLength());
  return m_shadowViews.GetLength();
}

void S3DSoftwareRenderer::UnlockShadowMaps() {
  // The shader lets go of the views before the images behind them are unlocked.
  m_shader.SetShadowMaps(nullptr, 0);
  for (uint32_t k = 0; k < m_lockedShadowImages.GetLength(); ++k)
    m_lockedShadowImages.GetData()[k]->UnlockBuffer(MGLImageObject::lockRead);
  m_lockedShadowImages.SetLength(0);
  m_shadowViews.SetLength(0);
}

void S3DSoftwareRenderer::SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) {
  LockScope scope(m_csAdd);
  S3DRenderParameterContext::SetCamera(matCamera, vCamera);
  // Outside a 3D pass nothing is rebuilt, because Begin3DRenderer does it with whatever camera and
  // lights are set by then.
  if (m_b3D) RebuildLights();
}

int32_t S3DSoftwareRenderer::SetLightEntries(const S3DLightEntry* pLights, uint32_t countLights) {
  LockScope scope(m_csAdd);
  const int32_t result = S3DRenderParameterContext::SetLightEntries(pLights, countLights);
  if (m_b3D) RebuildLights();
  return result;
}

void S3DSoftwareRenderer::SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) {
  LockScope scope(m_csAdd);
  S3DRenderParameterContext::SetFog(rgbFog, zFogNear, zFogFar);
  // The shader keeps fog values of its own, so they are set along with those of the context.
  m_shader.SetFog(rgbFog, zFogNear, zFogFar);
}

void S3DSoftwareRenderer::EnableFog(bool flag) {
  LockScope scope(m_csAdd);
  S3DRenderParameterContext::EnableFog(flag);
  m_shader.EnableFog(flag);
}

int32_t S3DSoftwareRenderer::GetRenderingCapacity(void* record) {
  if (!record) return 3;
  uint32_t* words = static_cast<uint32_t*>(record);
  // The caller's record must hold kCapabilityBytes bytes: all are cleared, then the first ten
  // 32-bit words are filled.
  std::memset(words, 0, kCapabilityBytes);
  static const uint32_t kCapacity[10] = {0, 0, 259, 0, 1, 0x10000, 256, 256, 256, 15};
  std::memcpy(words, kCapacity, sizeof(kCapacity));
  return 0;
}

int32_t S3DSoftwareRenderer::SetRenderingBufferSize(const MGLSize& size) {
  // Only the width counts and is taken as a number of vertices. 1001 vertices give 56056 bytes,
  // rounded up to 56064; zero or a negative width ends at the minimum of 256, and nothing goes
  // beyond 1 GiB.
  const uint64_t vertices = size.w > 0 ? uint64_t(size.w) : 0;
  uint64_t bytes = (vertices * kBatchBytesPerVertex + 15) & ~uint64_t(15);
  bytes = std::clamp<uint64_t>(bytes, 256, uint64_t(1) << 30);
  m_batchMemory.SetBlockSize(uint32_t(bytes));
  return 0;
}

int32_t S3DSoftwareRenderer::Begin3DRenderer(uint64_t) {
  LockScope scope(m_csAdd);
  m_b3D = true;
  RebuildLights();
  return 0;
}

int32_t S3DSoftwareRenderer::End3DRenderer(uint64_t) {
  LockScope scope(m_csAdd);
  // The lights stay in the shader, so triangles added after the pass are still shaded with the
  // last set.
  m_b3D = false;
  return 0;
}

S3DRenderDevice* S3DSoftwareRenderer::GetRenderDevice(uint64_t) { return MGLSoftwareRenderDevice::GetFirstDevice(); }

// ---------------------------------------------------------------------------
// Batches.

int32_t S3DSoftwareRenderer::AddIndexedTriangleList(S3DMaterial* material, uint32_t, uint32_t countTriangle,
                                                    uint32_t countVertex, const S4DFloatVector* vVertex,
                                                    const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                                                    const S3DColor* color, const uint32_t* pIndex) {
  // Copies the triangles into batch memory in view space, shades the vertices and draws everything
  // before it returns, so the caller's arrays are not needed afterwards.
  if (!countTriangle) return 0;
  // Without indices triangle i is vertices 3i, 3i + 1, 3i + 2.
  if (!vVertex || !countVertex || (!pIndex && uint64_t(countTriangle) * 3 > countVertex)) return 1;
  if (!material) material = &g_defaultMaterials[0];
  const S3DSurfaceAttribute& surface = material->SurfaceAttribute();
  // Summed in 64 bits so that it cannot wrap. The limit also holds the triangle count below
  // 178956971, which keeps the 32-bit product of three indices per triangle in range.
  const uint64_t vertexBytes = uint64_t(countVertex) * (32 + 8 + 8);
  const uint64_t indexBytes = uint64_t(countTriangle) * 12;
  if (vertexBytes + indexBytes > kMaxBatchBytes) return 1;

  // Held to the end of the call, drawing included: m_pixel, m_batchMemory and the texture views
  // serve one batch at a time.
  MSystem::SSectionHold addLock(m_csAdd);
  ForgetGoneTargets();
  // True without a target, and also with one that is not 32-bit, which takes 2D painting but no
  // triangles.
  if (!m_pTargetPixels || !m_nWorkers) {
    return 1;
  }
  // Colour pairs are computed when the caller brings colours, the base colour is not neutral or a
  // shading flag is set. Otherwise batch->colors stays null and the shading pass is left out.
  const bool needShading = color || (surface.colorBase.rgbMul & 0xFFFFFF) != 0xFFFFFF ||
                           (surface.colorBase.rgbAdd & 0xFFFFFF) != 0 || (surface.flagsShading & 0xFFFFFFFF) != 0;
  Batch* batch = static_cast<Batch*>(m_batchMemory.Allocate(sizeof(Batch)));
  S4DFloatVector* positions =
      static_cast<S4DFloatVector*>(m_batchMemory.Allocate(size_t(countVertex) * sizeof(S4DFloatVector)));
  S4DFloatVector* normals =
      static_cast<S4DFloatVector*>(m_batchMemory.Allocate(size_t(countVertex) * sizeof(S4DFloatVector)));
  S2DFloatVector* uvs =
      vUV ? static_cast<S2DFloatVector*>(m_batchMemory.Allocate(size_t(countVertex) * sizeof(S2DFloatVector)))
          : nullptr;
  S3DColor* pairs =
      needShading ? static_cast<S3DColor*>(m_batchMemory.Allocate(size_t(countVertex) * sizeof(S3DColor))) : nullptr;
  uint32_t* indices = static_cast<uint32_t*>(m_batchMemory.Allocate(size_t(countTriangle) * 12));
  if (!batch || !positions || !normals || (vUV && !uvs) || (needShading && !pairs) || !indices) {
    // Gives back at once whatever part was allocated; the memory holds nothing but this batch.
    m_batchMemory.Reset();
    return 1;
  }
  new (batch) Batch;
  batch->countTriangle = countTriangle;
  batch->countVertex = countVertex;
  batch->material = material;
  batch->flagsShading = surface.flagsShading;
  const int32_t transparency = CurrentTransparency();
  // Turns transparency into opacity on a scale of 256: 0 or less gives 256, 64 gives 192, and 256
  // or more gives 0.
  batch->opacity = transparency <= 0 ? 256 : transparency > 256 ? 0 : 256 - transparency;
  batch->positions = positions;
  batch->normals = normals;
  batch->uvs = uvs;
  batch->colors = pairs;
  batch->indices = indices;

  // View space.
  S3DMatrix viewMatrix;
  S3DVector viewOffset;
  ComputeViewTransformation(viewMatrix, viewOffset);
  const S3DFloatMatrix m(viewMatrix);
  const S3DFloatVector offset{float(viewOffset.x), float(viewOffset.y), float(viewOffset.z)};
  m.TransformVectors(positions, vVertex, countVertex, offset);
  if (pIndex) {
    std::memcpy(indices, pIndex, size_t(countTriangle) * 12);
  } else {
    for (uint32_t i = 0; i < countTriangle * 3; ++i) indices[i] = i;
  }
  if (vNormal) {
    // The same matrix as for the positions but no offset, since moving the camera does not turn a
    // normal.
    m.TransformVectors(normals, vNormal, countVertex, S3DFloatVector{0.0f, 0.0f, 0.0f});
  } else {
    // Without normals they are built from the faces: each triangle adds its unit normal to its
    // three vertices, so faces count alike whatever their size. The sums start at zero, and a
    // vertex without a usable triangle keeps a zero normal.
    std::memset(static_cast<void*>(normals), 0, size_t(countVertex) * sizeof(S4DFloatVector));
    for (uint32_t t = 0; t < countTriangle; ++t) {
      const uint32_t* ix = indices + size_t(t) * 3;
      // An index beyond the vertices would read outside the positions, so such a triangle adds
      // nothing.
      if (ix[0] >= countVertex || ix[1] >= countVertex || ix[2] >= countVertex) continue;
      const S4DFloatVector &a = positions[ix[0]], &b = positions[ix[1]], &c = positions[ix[2]];
      const float e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
      // The cross product of two edges: (0, 0, 0), (1, 0, 0), (0, 1, 0) give (0, 0, 1). Reversing
      // the order of the corners flips the sign.
      float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // Written with a negation so that NaN is skipped as well as a zero length; the division
      // below would otherwise spoil the sums of neighbouring faces.
      if (!(len > 0.0f) || !std::isfinite(len)) continue;
      for (float& v : n) v /= len;
      for (int i = 0; i < 3; ++i) {
        normals[ix[i]].x += n[0];
        normals[ix[i]].y += n[1];
        normals[ix[i]].z += n[2];
      }
    }
  }
  if (uvs) {
    std::memcpy(static_cast<void*>(uvs), vUV, size_t(countVertex) * sizeof(S2DFloatVector));
    // Normalised coordinates become texels of the diffusion texture.
    const int32_t slot = material->FindTextureTypeOf(textureDiffusion);
    if ((surface.flagsShading & shadingNormalizedUVScale) && slot >= 0) {
      const MGLSize size = material->GetTexture(slot)->GetImageSize();
      for (uint32_t i = 0; i < countVertex; ++i) {
        // Works on the batch's copy and leaves the caller's array alone: 0.5 on a texture 256
        // pixels wide becomes 128.
        uvs[i].x *= float(size.w);
        uvs[i].y *= float(size.h);
      }
    }
  }
  if (pairs) {
    // Shading runs on this thread before any worker joins the batch, so the shadow images need to
    // be locked just for this one call.
    LockShadowMaps();
    m_shader.ShadeVertices(pairs, surface, normals, positions, color, countVertex);
    UnlockShadowMaps();
  }

  MSystem::SSectionHold renderLock(m_csRenderer);
  // Tells Finish that batch memory is in use. The lock is released before DrawBatch, which takes
  // it itself to start and to end the shared drawing.
  m_pBatch = batch;
  renderLock.Unlock();
  DrawBatch(*batch);
  renderLock.Relock();
  m_pBatch = nullptr;
  renderLock.Unlock();
  // Every row is drawn: the texture goes back to its owner, who may change,
  // re-create or delete it before the next batch.
  ReleaseTexture();
  // The batch is drawn: its memory is free again.
  m_batchMemory.Reset();
  // The second argument reports a changed z-buffer, which takes a z-buffer and depth mode 2;
  // DrawBatch has left that mode in m_pixel.
  m_paint.MarkPainted(true, m_pZPixels != nullptr && m_pixel.depthMode == 2);
  return 0;
}

// Fills the texture part of m_pixel and locks or converts the images. On false the whole batch is
// left undrawn, while a batch without texturing passes at once.
bool S3DSoftwareRenderer::PrepareTexture(Batch& batch) {
  PixelSetup& px = m_pixel;
  S3DMaterial* material = batch.material;
  if (!px.textured) return true;
  if (!batch.uvs) return false;
  const int32_t slot = material->FindTextureTypeOf(textureDiffusion);
  if (slot < 0) return false;
  MGLImageObject* mask = nullptr;
  // The alpha texture is optional: when it is absent or cannot be read, the batch is drawn without
  // a mask.
  if (batch.flagsShading & shadingAlphaTexture) {
    const int32_t m = material->FindTextureTypeOf(textureAlpha);
    if (m >= 0) mask = material->GetTexture(m);
  }
  // The target and z-buffer are written while the rows are drawn: no
  // texture can be read from them.
  MGLImageObject* target = m_paint.GetTargetImage();
  MGLImageObject* zbuffer = m_paint.GetTargetZBuffer();
  auto lockView = [target, zbuffer](TextureView& view, MGLImageObject* image) -> bool {
    // The same image may already be in the view; locking it a second time would need a second
    // unlock.
    if (view.image == image) return view.pixels != nullptr;
    if (!image || image == target || image == zbuffer) return false;
    MGLImageInfo info;
    uint8_t* pixels = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockRead, nullptr));
    if (!pixels) return false;
    if (info.width <= 0 || info.height <= 0 || (info.format & kFormatCompressed)) {
      image->UnlockBuffer(MGLImageObject::lockRead);
      return false;
    }
    view.image = image;
    view.info = info;
    // A 32-bit image is read in place and stays locked until ReleaseTexture.
    if (info.depth == 32 && info.pitchPixel == 4) {
      view.pixels = pixels;
      return true;
    }
    // Another depth: one 32-bit copy for the batch.
    const MGLPixelLineProc reader = mglSelectPixelReader(info.format, info.depth);
    void* copy = reader ? zslHeapAllocate(zslGetGlobalHeap(), size_t(info.width) * info.height * 4, 0) : nullptr;
    if (copy) {
      for (int32_t y = 0; y < info.height; ++y)
        reader(static_cast<uint8_t*>(copy) + size_t(y) * info.width * 4, pixels + intptr_t(y) * info.pitchLine,
               uint32_t(info.width));
    }
    // The copy is complete or could not be made, so the image can be unlocked now; view.converted
    // later tells ReleaseTexture to free memory instead of unlocking.
    image->UnlockBuffer(MGLImageObject::lockRead);
    if (!copy) {
      // The image was already entered in the view and must come out again, or ReleaseTexture would
      // unlock it a second time.
      view = TextureView();
      return false;
    }
    view.converted = copy;
    view.pixels = static_cast<uint8_t*>(copy);
    view.info.depth = 32;
    view.info.pitchPixel = 4;
    view.info.pitchLine = info.width * 4;
    return true;
  };
  MGLImageObject* image = material->GetTexture(slot);
  // Both views are dropped when either differs. A batch without a mask also needs m_mask to be
  // empty, or the old mask would stay locked.
  if (m_texture.image != image || (mask ? m_mask.image != mask : m_mask.image != nullptr)) {
    WaitForJobs();
    ReleaseTexture();
  }
  if (!lockView(m_texture, image)) {
    ReleaseTexture();
    return false;
  }
  if (mask && !lockView(m_mask, mask)) mask = nullptr;
  const uint32_t format = m_texture.info.format;
  const bool alpha = (format & formatFlagAlpha) != 0;
  const bool bgr = (format & formatTypeMask) == formatBGR;
  px.texelFormat = alpha ? (bgr ? 3 : 0) : (bgr ? 2 : 1);
  px.mask = mask != nullptr;
  if (mask) {
    px.maskHasAlpha = (m_mask.info.format & formatFlagAlpha) != 0;
    px.maskSwap = (m_mask.info.format & formatTypeMask) == formatBGR;
  }
  return true;
}

// All jobs below this number are drawn by every band, so their ring slots and edge lists can be
// used again. Bands at 128, 64 and 190 give 64. Progress is stored late, so the number may lag,
// which merely keeps a slot longer than necessary.
uint32_t S3DSoftwareRenderer::SlowestBand() const {
  uint32_t slowest = UINT32_MAX;
  for (uint32_t b = 0; b < m_nBands; ++b) slowest = std::min(slowest, m_bands[b].done.load(std::memory_order_acquire));
  return slowest;
}

// Finds room for one more edge list of the largest size, or answers null when the ring or the
// arena is full. The arena is used in a circle: live lists run from the oldest undrawn job to
// m_arenaHead.
MGLScanSpanList* S3DSoftwareRenderer::ArenaRoom(uint32_t published, uint32_t slowest) {
  if (published - slowest >= kJobRing) return nullptr;
  const uint64_t need = m_jobBytes;
  uint64_t head = m_arenaHead;
  if (slowest == published) {
    head = 0;  // nothing undrawn: the whole arena is free
  } else {
    // The tail is where the edge list of the oldest undrawn job starts; all room behind it in the
    // circle is free.
    const uint64_t tail = uint64_t(reinterpret_cast<uint8_t*>(m_jobs[slowest % kJobRing].edges) - m_pArena);
    if (head >= tail) {
      if (m_arenaBytes - head < need) {
        // Say the arena has 1000 bytes and a job needs 200: with the head at 900 and the tail at
        // 300 the end is too short, but 300 is more than 200, so the head wraps to 0. Equality is
        // refused, since the head could then meet the tail and a full arena would look like an
        // empty stretch.
        if (tail <= need) return nullptr;
        head = 0;
      }
    } else if (tail - head <= need) {
      return nullptr;
    }
  }
  m_arenaHead = head;
  return reinterpret_cast<MGLScanSpanList*>(m_pArena + head);
}

bool S3DSoftwareRenderer::HasBandWork() const {
  // A hint for idle workers: the relaxed reads of the bands may be out of date, and DrawSomeBands
  // checks again before it claims one.
  const uint32_t published = m_nPublished.load(std::memory_order_acquire);
  for (uint32_t b = 0; b < m_nBands; ++b) {
    const Band& band = m_bands[b];
    if (band.done.load(std::memory_order_relaxed) < published && !band.busy.load(std::memory_order_relaxed))
      return true;
  }
  return false;
}

bool S3DSoftwareRenderer::DrawSomeBands(WorkerRecord& record) {
  // The target is cut into stripes of kBandRows rows that go to the bands in turn. A band has one
  // owner at a time and takes the jobs in published order, so every pixel sees the triangles in
  // drawing order without a lock per pixel.
  const uint32_t bands = m_nBands;
  const int32_t period = kBandRows * int32_t(bands);
  uint64_t rows = 0;
  bool drew = false;
  for (uint32_t i = 0; i < bands; ++i) {
    // Each worker starts looking at the band of its own index, which spreads the threads over the
    // bands before they compete.
    const uint32_t b = (record.index + i) % bands;
    Band& band = m_bands[b];
    if (band.done.load(std::memory_order_acquire) >= m_nPublished.load(std::memory_order_acquire)) continue;
    // The exchange claims the band; a thread that finds it taken tries the next one instead of
    // waiting.
    if (band.busy.exchange(1, std::memory_order_acquire)) continue;
    // Read again after the claim to take in jobs published meanwhile.
    const uint32_t published = m_nPublished.load(std::memory_order_acquire);
    // Progress is shown every 64 triangles and at the end: a store per
    // triangle would pull the line from every thread that watches it.
    uint32_t d = band.done.load(std::memory_order_relaxed);
    for (; d < published; ++d) {
      if ((d & 63) == 63) band.done.store(d, std::memory_order_release);
      const TriangleJob& job = m_jobs[d % kJobRing];
      const int32_t first = job.edges->firstRow, last = job.edges->lastRow;
      if (last < first) continue;
      // The first stripe of this band at or after the first row's stripe.
      const int32_t stripe = first >= 0 ? first / kBandRows : -((kBandRows - 1 - first) / kBandRows);
      // Skips to this band's next stripe: with 4 bands, stripe 5 and band 2 this is 1, hence
      // stripe 6. The stripe above is rounded down for rows over the top edge, so with stripes of
      // 8 rows, row -1 is in stripe -1 and row -9 in stripe -2. Adding twice the band count keeps
      // the remainder from going negative.
      const int32_t ahead = int32_t((int64_t(b) - stripe % int32_t(bands) + 2 * int64_t(bands)) % bands);
      for (int32_t s = (stripe + ahead) * kBandRows; s <= last; s += period) {
        for (int32_t y = std::max(s, first), end = std::min(s + kBandRows - 1, last); y <= end; ++y, ++rows)
          S3DSoftwareTriangles::DrawRow(*this, job, record, y);
      }
    }
    // Progress is stored before the band is freed, so the next owner goes on from the right job
    // and draws none twice.
    band.done.store(d, std::memory_order_release);
    band.busy.store(0, std::memory_order_release);
    drew = true;
  }
  // Counts rows drawn by helpers; index 0 is the thread that called DrawBatch.
  if (record.index && rows) m_nWorkerRows.fetch_add(rows, std::memory_order_relaxed);
  return drew;
}

void S3DSoftwareRenderer::DrawBatch(Batch& batch) {
  PixelSetup px;
  px.flags = batch.flagsShading;
  px.textured = (px.flags & shadingTextureMapping) != 0;
  // Smoothing takes effect together with tiling only: no tiling gives 0, tiling gives 1 and both
  // flags give 2.
  px.sampler = !(px.flags & shadingTextureTiling) ? 0 : (px.flags & shadingTextureSmoothing) ? 2 : 1;
  px.vertexColors = px.textured && batch.colors;
  px.opacity = batch.opacity;
  // The no-z-buffer flag wins over the no-write flag; with neither, depth is written as well.
  px.depthMode = (px.flags & shadingNoZBuffer) ? 0 : (px.flags & shadingZBufferNoWrite) ? 1 : 2;
  // Workers read m_pixel while they draw, so it may change only when none is counted in.
  WaitForJobs();
  m_pixel = px;
  // At 0 or 1 of 256 nothing is drawn. m_pixel is already set by now, because the caller reads its
  // depth mode afterwards.
  if (px.opacity < 2) return;
  if (!PrepareTexture(batch)) return;

  // No worker looks at the bands between batches (WaitForJobs above).
  for (uint32_t b = 0; b < m_nBands; ++b) {
    m_bands[b].busy.store(0, std::memory_order_relaxed);
    m_bands[b].done.store(0, std::memory_order_relaxed);
  }
  // Band progress and this count are reset before the batch is opened, since a worker may start
  // reading them as soon as the mark is up.
  m_nPublished.store(0);
  const bool shared = m_nWorkers > 1;
  if (shared) {
    // Under the lock that StopWorkers and Finish use; threads are started first, then the batch is
    // opened and sleeping workers are woken.
    MSystem::SSectionHold lock(m_csRenderer);
    StartWorkers();
    m_bBatchOpen.store(1);
    m_evWork.SetSignal();
  }

  // The calling thread takes part with record 0, so a batch is completed even if no other thread
  // runs.
  WorkerRecord& self = *m_pWorkers[0];
  uint32_t published = 0, slowest = 0, waits = 0;
  for (uint32_t t = 0;;) {
    // Set up triangles while the ring and the arena have room ahead of the
    // slowest band; published in groups to spare the drawing threads' caches.
    bool full = false;
    while (t < batch.countTriangle) {
      MGLScanSpanList* room = ArenaRoom(published, slowest);
      if (!room) {
        // All finished set-ups are published before looking again: bands cannot pass jobs they do
        // not know of, and the slowest one would never move on to free a slot.
        m_nPublished.store(published, std::memory_order_release);
        // Reading the progress of all bands touches memory that other threads write, so the last
        // known value is used until room runs out.
        slowest = SlowestBand();
        room = ArenaRoom(published, slowest);
        if (!room) {
          full = true;
          break;
        }
      }
      TriangleJob& job = m_jobs[published % kJobRing];
      job.edges = room;
      // A triangle that yields nothing to draw leaves published and the arena head alone, so the
      // next one takes over its slot; t moves on in either case.
      if (!S3DSoftwareTriangles::SetUp(*this, job, t++)) continue;
      const int32_t rows = std::max(room->lastRow - room->firstRow + 1, 0);
      // Only the rows really covered are charged, although room for the largest job was asked for;
      // small triangles thus pack closely.
      m_arenaHead += (MGLScanSpanList::BytesFor(uint32_t(rows)) + 7) & ~uint64_t(7);
      ++m_nDrawnTriangles;
      if (++published % 32 == 0) m_nPublished.store(published, std::memory_order_release);
    }
    m_nPublished.store(published, std::memory_order_release);
    if (t >= batch.countTriangle || full || !shared) {
      // With all triangles set up, or no room for the next, this thread draws too; that moves the
      // slowest band on and frees slots.
      const bool drew = DrawSomeBands(self);
      slowest = SlowestBand();
      // Every band must have passed the last job, including bands that another thread is still
      // drawing.
      if (t >= batch.countTriangle && slowest >= published) break;
      if (!drew && ++waits > 64) {
        platform::Sleep(0);  // a preempted band holder needs the processor
        waits = 0;
      } else if (!drew) {
        Pause();
      }
    }
  }
  if (shared) {
    MSystem::SSectionHold lock(m_csRenderer);
    m_bBatchOpen.store(0);
    m_evWork.ResetSignal();
    lock.Unlock();
    // Helpers may still be inside DrawSomeBands when the batch closes. The caller frees the
    // texture and the batch memory next, so it waits for them here.
    WaitForJobs();
  }
}

int32_t S3DSoftwareRenderer::AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                                              const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                              const S2DFloatVector* vUV, const S3DColor* color) {
  if (!countTriangle) return 0;
  // More than 67108864 triangles are refused before the index list is built.
  if (!vVertex || countTriangle > (uint32_t(1) << 26)) return 1;
  // Guards m_stripIndices until the list has been copied into the batch. The lock is recursive, so
  // AddIndexedTriangleList can take it again.
  MSystem::SSectionHold addLock(m_csAdd);
  const uint32_t* indices = mglMakeStripTriangleIndices(m_stripIndices, countTriangle);
  const int32_t result = indices ? AddIndexedTriangleList(material, nFlags, countTriangle, countTriangle + 2, vVertex,
                                                          vNormal, vUV, color, indices)
                                 : 1;
  return result;
}

int32_t S3DSoftwareRenderer::AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                                 uint32_t countIndex, uint32_t countVertex,
                                                 const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                 const S2DFloatVector* vUV, const S3DColor* color,
                                                 const uint32_t* pIndex) {
  // Indices left over after the last full triangle are ignored: 8 indices make 2 triangles.
  if (typePrimitive == 4)
    return AddIndexedTriangleList(material, nFlags, countIndex / 3, countVertex, vVertex, vNormal, vUV, color, pIndex);
  if (typePrimitive != 5) return 1;
  // A strip (as recorded buffers replay them): its vertices in order, or
  // the vertices its indices name.
  if (countIndex < 3) return 0;
  const uint32_t countTriangle = countIndex - 2;
  if (!pIndex) {
    // A strip without indices uses its vertices in order and so needs as many vertices as
    // countIndex says.
    if (countVertex < countIndex) return 1;
    return AddTriangleStrip(material, nFlags, countTriangle, vVertex, vNormal, vUV, color);
  }
  if (!vVertex || countTriangle > (uint32_t(1) << 26)) return 1;
  LockScope scope(m_csAdd);
  uint32_t* indices = mglMakeStripTriangleIndices(m_stripIndices, countTriangle);
  if (!indices) return 1;
  // The list first holds positions within the strip and each is replaced by the vertex that pIndex
  // names: for pIndex 7, 8, 9, 10, position 3 becomes vertex 10. Positions stay below
  // countTriangle + 2, which is countIndex.
  for (uint64_t i = 0; i < uint64_t(countTriangle) * 3; ++i) indices[i] = pIndex[indices[i]];
  return AddIndexedTriangleList(material, nFlags, countTriangle, countVertex, vVertex, vNormal, vUV, color, indices);
}

int32_t S3DSoftwareRenderer::AddVertexBuffer(S3DMaterial*, uint32_t, S3DVertexBufferInterface* vb, int32_t iFirst,
                                             int32_t iEnd, int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance,
                                             const S3DColor* pColorInstance) {
  // The material and flags passed here are not used: S3DPlayVertexBuffer gets neither of them.
  if (!vb) return 3;
  // A buffer that refers to itself (directly or through others) would play
  // without end: nesting stops at a fixed depth.
  LockScope scope(m_csAdd);
  // The counter is read and changed under the add lock, so the depth seen is that of this thread's
  // own nested calls and not of another thread's playback.
  if (m_nPlayDepth >= kMaxBufferPlayNesting) return 1;
  ++m_nPlayDepth;
  // The renderers' one rule: a render buffer through its own playback.
  const int32_t result = S3DPlayVertexBuffer(this, vb, iFirst, iEnd, nInstancing, pMatrixInstance, pColorInstance);
  --m_nPlayDepth;
  return result;
}

}  // namespace MirelGL
