// S3DOpenGLBufferedRenderer: posting, playback on the rendering thread and
// the device's renderer maker.
#include "common/mirelgl/gl/s3d_opengl_buffered_renderer.h"

#include "common/mirelgl/gl/mgl_opengl_context.h"

namespace MirelGL {

S3D_RENDER_CONTEXT_IMPLEMENT_CLASS(S3DOpenGLBufferedRenderer, "MirelGL::S3DOpenGLBufferedRenderer")

S3DRenderContextInterface* MGLOpenGLContext::NewRenderer() { return new S3DOpenGLBufferedRenderer(this); }

namespace {

// A device call run as a procedure, keeping its result.
class DeviceCallProcedure : public MSystem::SProcedure {
 public:
  DeviceCallProcedure(S3DOpenGLBufferedRenderer::DeviceCall function, void* argument)
      : m_pfn(function), m_argument(argument) {}
  int32_t Run() override {
    m_result = m_pfn(m_argument);
    return m_result;
  }
  int32_t m_result = 1;

 private:
  S3DOpenGLBufferedRenderer::DeviceCall m_pfn;
  void* m_argument;
};

// The embedded renderer lets go of its targets.
int32_t DetachEmbedded(void* renderer) {
  return static_cast<S3DOpenGLDirectlyRenderer*>(renderer)->DetachTargetImage();
}

struct CapacityCall {
  S3DOpenGLDirectlyRenderer* renderer;
  void* record;
};

int32_t FillCapacity(void* argument) {
  auto* call = static_cast<CapacityCall*>(argument);
  return call->renderer->GetRenderingCapacity(call->record);
}

}  // namespace

// ---- procedures ----

int32_t S3DOpenGLBufferedRenderer::FlushProcedure::Run() {
  m_result = m_pRenderer->PlayBack(m_fFinal != 0, m_fCounted != 0, m_fRendererGone);
  return m_result;
}

void S3DOpenGLBufferedRenderer::FlushProcedure::EndProcedure() {
  if (!m_fDeleteAfterRun) return;
  S3DOpenGLBufferedRenderer* renderer = m_pRenderer;
  const bool gone = m_fRendererGone;
  delete this;
  if (!gone) --renderer->m_outstanding;
}

S3DOpenGLBufferedRenderer::CopyBufferProcedure::CopyBufferProcedure(S3DOpenGLBufferedRenderer* source,
                                                                    S3DOpenGLBufferedRenderer* destination,
                                                                    uint32_t flags, int32_t x, int32_t y,
                                                                    const MGLImageRect* rect)
    : m_pSource(source), m_pDestination(destination), m_flags(flags), m_x(x), m_y(y) {
  if (rect) m_rect = *rect;
  m_pRect = rect ? &m_rect : nullptr;
}

int32_t S3DOpenGLBufferedRenderer::CopyBufferProcedure::Run() {
  S3DOpenGLDirectlyRenderer& source = m_pSource->m_renderer;
  if (!m_pSource->IsSameTarget(&source)) m_pSource->CopyTargetTo(&source);
  return m_pDestination->m_renderer.CopyTargetImage(&source, m_flags, m_x, m_y, m_pRect);
}

// ---- construction ----

S3DOpenGLBufferedRenderer::S3DOpenGLBufferedRenderer(MGLOpenGLContext* context) : m_renderDevice(context) {
  SetShadingFlag(0x400);
}

S3DOpenGLBufferedRenderer::~S3DOpenGLBufferedRenderer() {
  ReleaseDevice();
  // Deleted by a procedure one of its playbacks runs: they stop there.
  for (PlaybackFrame* frame = m_pPlaybackFrames; frame; frame = frame->outer) frame->gone = true;
  // Procedures no playback ran go unrun; handed-over ones are deleted.
  MSystem::SCriticalSection::AutoLock lock(&m_procedureLock);
  for (uint32_t i = 0; i < m_procedures.GetLength(); ++i)
    if (m_procedures.GetData()[i].owned) delete m_procedures.GetData()[i].procedure;
  m_procedures.SetLength(0);
}

void S3DOpenGLBufferedRenderer::ReleaseDevice() {
  MGLOpenGLContext* context = m_renderDevice.Get();
  if (!context) return;
  if (context->IsOnRenderThread()) {
    // Posted playbacks name this renderer: they run now, before it goes.
    if (m_outstanding.load() > 0) context->WaitUntilAsyncAllProcedures(-1);
    if (context->GetCurrentRenderer() == this) context->SetCurrentRenderer(nullptr);
    return;
  }
  // One device thread runs its queue in order: this call runs after every
  // playback posted before, and lets the embedded renderer's frame buffer
  // go on the thread it belongs to.
  struct Release {
    static int32_t Run(void* renderer) {
      auto* self = static_cast<S3DOpenGLBufferedRenderer*>(renderer);
      MGLOpenGLContext* current = MGLOpenGLContext::FindCurrent();
      if (current && current->GetCurrentRenderer() == self) current->SetCurrentRenderer(nullptr);
      self->m_renderer.DetachTargetImage();
      if (current && current->GetBoundFrameBuffer() == &self->m_renderer.GetFrameBuffer())
        current->BindFrameBuffer(nullptr);
      self->m_renderer.GetFrameBuffer().ReleaseFrameBuffer();
      return 0;
    }
  };
  DeviceCallProcedure release(&Release::Run, this);
  context->Procedure(&release, S3DRenderDevice::procedureSync);
}

// ---- targets and parameters ----

int32_t S3DOpenGLBufferedRenderer::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer,
                                                     const MGLImageRect*) {
  // What was recorded for the old targets is drawn into them (a stereo
  // pair's views are the replay's own business).
  if (!IsStereoTarget() && (target != GetTargetImage() || zbuffer != GetTargetZBuffer()) && ContextOrFirst() &&
      !IsRecordingEmpty())
    FlushSync();
  return S3DRenderBufferedContext::AttachTargetImage(target, zbuffer, nullptr);
}

int32_t S3DOpenGLBufferedRenderer::DetachTargetImage() {
  if (m_renderer.HasDrawn() || !IsRecordingEmpty()) Finish();
  S3DRenderBufferedContext::DetachTargetImage();
  DeleteRecordedObjects();
  // The embedded renderer never keeps an image its owner may delete now.
  MGLOpenGLContext* context = m_renderDevice.Get();
  if (context && context->IsOnRenderThread())
    m_renderer.DetachTargetImage();
  else if (context)
    CallOnRenderDevice(&DetachEmbedded, &m_renderer);
  return 0;
}

bool S3DOpenGLBufferedRenderer::GetPerspectiveMatrix(S4DFloatMatrix& matPers) {
  if (IsBoundToContext()) return m_renderer.GetPerspectiveMatrix(matPers);
  return S3DRenderParameterContext::GetPerspectiveMatrix(matPers);
}

int32_t S3DOpenGLBufferedRenderer::GetRenderingCapacity(void* record) {
  if (!record) return 3;
  int32_t result = 0;
  if (m_renderDevice.Get()) {
    CapacityCall call{&m_renderer, record};
    result = CallOnRenderDevice(&FillCapacity, &call);
  } else {
    result = S3DRenderBufferedContext::GetRenderingCapacity(record);
  }
  uint32_t* words = static_cast<uint32_t*>(record);
  words[0] |= 0x3;
  words[2] |= 0x1;
  return result;
}

S3DRenderDevice* S3DOpenGLBufferedRenderer::GetRenderDevice(uint64_t) { return m_renderDevice.Get(); }

MGLOpenGLContext* S3DOpenGLBufferedRenderer::GetRenderDeviceObject() const { return m_renderDevice.Get(); }

int32_t S3DOpenGLBufferedRenderer::SetRenderDevice(S3DRenderDevice* device, uint32_t, uint32_t) {
  if (!device || !device->IsKindOf(&MGLOpenGLContext::m_RuntimeClass)) return 3;
  m_renderDevice = static_cast<MGLOpenGLContext*>(device);
  return 0;
}

MGLOpenGLContext* S3DOpenGLBufferedRenderer::ContextOrFirst() const {
  MGLOpenGLContext* context = m_renderDevice.Get();
  return context ? context : MGLOpenGLContext::GetChainFirst();
}

int32_t S3DOpenGLBufferedRenderer::CallOnRenderDevice(DeviceCall function, void* argument) {
  if (!function) return 1;
  MGLOpenGLContext* context = m_renderDevice.Get();
  if (!context) return function(argument);
  DeviceCallProcedure call(function, argument);
  const int32_t posted = context->Procedure(&call, S3DRenderDevice::procedureSync);
  return posted ? posted : call.m_result;
}

void S3DOpenGLBufferedRenderer::SetResolveTarget(MGLOpenGLFrameBuffer* target, MGLOpenGLFrameBuffer* target2,
                                                 const S3DOpenGLDirectlyRenderer::ResolveRect& source,
                                                 const S3DOpenGLDirectlyRenderer::ResolveRect& destination) {
  m_renderer.SetResolveTarget(target, target2, source, destination);
}

void S3DOpenGLBufferedRenderer::ClearResolveTarget() { m_renderer.ClearResolveTarget(); }

// ---- flushing ----

int32_t S3DOpenGLBufferedRenderer::Flush() {
  int32_t result = 0;
  if (S3DRenderBuffer* buffer = GetCurrentBuffer()) {
    RecordFlushBatch();
    result = buffer->Flush();
  }
  if (IsRecordingEmpty()) return result;
  MGLOpenGLContext* context = m_renderDevice.Get();
  // On the rendering thread the next playback picks the recording up.
  if (!context || context->IsOnRenderThread()) return result;
  const bool counted = context->GetCurrentRenderer() == this;
  if (counted && ++m_pendingFlushes > 1) return result;  // a playback is queued
  auto* procedure = new FlushProcedure(this, false, true, counted);
  if (!procedure) {
    if (counted) --m_pendingFlushes;
    return context->Procedure(nullptr, S3DRenderDevice::procedureAsync);
  }
  // Counted before posting: once posted, the playback may run (and a
  // procedure in it may delete this renderer) before Procedure returns.
  ++m_outstanding;
  ++m_posted;
  if (context->Procedure(procedure, S3DRenderDevice::procedureAsync) != 0) {
    // Refused: nothing runs it, and the count must not wait for it.
    delete procedure;
    --m_outstanding;
    --m_posted;
    if (counted) --m_pendingFlushes;
    return 1;
  }
  return result;
}

int32_t S3DOpenGLBufferedRenderer::RunSync(bool final) {
  MGLOpenGLContext* context = m_renderDevice.Get();
  if (!context) {
    context = MGLOpenGLContext::GetChainFirst();
    if (!context) return 1;
    // Played there, the renderer is bound there and its embedded renderer
    // holds that device's objects: it belongs to that context from now, so
    // that going it unbinds and lets them go on that device thread.
    m_renderDevice = context;
  }
  FlushProcedure procedure(this, final, false, false);
  const int32_t posted = context->Procedure(&procedure, S3DRenderDevice::procedureSync);
  return posted ? posted : procedure.GetResult();
}

int32_t S3DOpenGLBufferedRenderer::Finish() {
  if (S3DRenderBuffer* buffer = GetCurrentBuffer()) {
    RecordFlushBatch();
    buffer->Flush();
  }
  if (!m_renderer.HasDrawn() && IsRecordingEmpty()) return 0;
  return RunSync(true);
}

int32_t S3DOpenGLBufferedRenderer::FlushSync() {
  if (S3DRenderBuffer* buffer = GetCurrentBuffer()) {
    RecordFlushBatch();
    buffer->Flush();
  }
  return RunSync(false);
}

int32_t S3DOpenGLBufferedRenderer::PostProcedure(MSystem::SProcedure* procedure) {
  if (!procedure) return 3;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_procedureLock);
    if (!m_procedures.TryReserve(m_procedures.GetLength() + 1)) return 1;
    m_procedures.Add(QueuedProcedure{procedure, false});
  }
  const int32_t result = FlushSync();
  // Not run (no context, or refused): the caller keeps its procedure, so
  // no later playback may run it.
  if (result != 0) {
    MSystem::SCriticalSection::AutoLock lock(&m_procedureLock);
    for (uint32_t i = m_procedures.GetLength(); i-- > 0;) {
      if (m_procedures.GetData()[i].procedure == procedure && !m_procedures.GetData()[i].owned) {
        m_procedures.RemoveAt(i);
        break;
      }
    }
  }
  return result;
}

int32_t S3DOpenGLBufferedRenderer::QueueProcedure(MSystem::SProcedure* procedure) {
  if (!procedure) return 3;
  MSystem::SCriticalSection::AutoLock lock(&m_procedureLock);
  if (!m_procedures.TryReserve(m_procedures.GetLength() + 1)) {
    delete procedure;
    return 1;
  }
  m_procedures.Add(QueuedProcedure{procedure, true});
  return 0;
}

int32_t S3DOpenGLBufferedRenderer::RunQueuedProcedures(bool& gone) {
  int32_t count = 0;
  for (;;) {
    // Taken out first: a procedure may queue more, or delete the renderer
    // (and with it the list).
    MSystem::SArray<QueuedProcedure> taken;
    {
      MSystem::SCriticalSection::AutoLock lock(&m_procedureLock);
      const uint32_t n = m_procedures.GetLength();
      if (n == 0 || !taken.TryReserve(n)) return count;
      for (uint32_t i = 0; i < n; ++i) taken.Add(m_procedures.GetData()[i]);
      m_procedures.SetLength(0);
    }
    for (uint32_t i = 0; i < taken.GetLength(); ++i) {
      const QueuedProcedure& queued = taken.GetData()[i];
      if (!gone) {
        queued.procedure->BeginProcedure();
        queued.procedure->Run();
        queued.procedure->EndProcedure();
        ++count;
      }
      // After the renderer went, the rest go unrun, as they would with it.
      if (queued.owned) delete queued.procedure;
    }
    if (gone) return count;
  }
}

int32_t S3DOpenGLBufferedRenderer::CopyTargetImage(S3DRenderContextInterface* source, uint32_t flags, int32_t x,
                                                   int32_t y, const MGLImageRect* rect) {
  if (!source || !source->IsKindOf(&S3DOpenGLBufferedRenderer::m_RuntimeClass)) return 3;
  auto* from = static_cast<S3DOpenGLBufferedRenderer*>(source);
  // The copy runs on this renderer's device thread and reads the source's
  // embedded renderer and frame buffer, which live on the source's: GL
  // contexts share no frame buffers.
  if (from->ContextOrFirst() != ContextOrFirst()) return 3;
  // The source's playback runs before the copy: posted ahead of it, or at
  // once on the rendering thread (where a flush posts nothing).
  MGLOpenGLContext* context = from->GetRenderDeviceObject();
  if (context && context->IsOnRenderThread())
    from->FlushSync();
  else
    from->Flush();
  auto* copy = new CopyBufferProcedure(from, this, flags, x, y, rect);
  if (!copy) return 1;
  if (QueueProcedure(copy) != 0) return 1;
  const int32_t result = FlushSync();
  if (result != 0) {
    // Not run (no context, or refused): the caller was told, and the
    // source may be gone before any later playback.
    MSystem::SCriticalSection::AutoLock lock(&m_procedureLock);
    for (uint32_t i = m_procedures.GetLength(); i-- > 0;) {
      if (m_procedures.GetData()[i].procedure == copy) {
        m_procedures.RemoveAt(i);
        delete copy;
        break;
      }
    }
  }
  return result;
}

// ---- the rendering thread ----

bool S3DOpenGLBufferedRenderer::IsBoundToContext() const {
  MGLOpenGLContext* context = m_renderDevice.Get();
  return context && context->GetCurrentRenderer() == this && context->IsOnRenderThread();
}

void S3DOpenGLBufferedRenderer::BindState(MGLOpenGLContext* context) {
  context->CountRendererSwitch();
  if (m_renderer.Is3DMode()) m_renderer.End3DRenderer(0);
  m_renderer.AttachCustomShader(GetCustomShader());
  m_renderer.SetShadingFlag(GetShadingFlag());
  CopyTargetTo(&m_renderer);
  m_renderer.SelectParallaxView(CurrentParallaxView());
  CopyParametersTo(&m_renderer);
  m_renderer.Begin3DRenderer(0);
  context->SetCurrentRenderer(this);
}

int32_t S3DOpenGLBufferedRenderer::BindToContext(MGLOpenGLContext* context) {
  if (!context) return 1;
  if (!context->IsOnRenderThread()) return 3;
  if (context->GetCurrentRenderer() != this)
    BindState(context);
  else if (!IsSameTarget(&m_renderer))
    CopyTargetTo(&m_renderer);
  return 0;
}

int32_t S3DOpenGLBufferedRenderer::PlayBack(bool final, bool counted) {
  bool gone = false;
  return PlayBack(final, counted, gone);
}

int32_t S3DOpenGLBufferedRenderer::PlayBack(bool final, bool counted, bool& gone) {
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (!context) return 1;
  // A changed target of the bound renderer is drawn into at once.
  BindToContext(context);
  int32_t result = 0;
  uint32_t replays = 0;
  // Once per counted flush; a playback posted without counting (or run
  // synchronously) replays once and leaves the counter to the others.
  do {
    if (const int32_t r = ReplayRecorded(&m_renderer)) result = r;
    ++replays;
  } while (counted && --m_pendingFlushes > 0);
  m_lastReplays.store(replays);
  int32_t done = 0;
  if (final) {
    ClearRecordBuffers();
    done = m_renderer.Finish();
  } else {
    done = m_renderer.Flush();
  }
  if (done && !result) result = done;
  PlaybackFrame frame{false, m_pPlaybackFrames};
  m_pPlaybackFrames = &frame;
  const int32_t ran = RunQueuedProcedures(frame.gone);
  if (frame.gone) {
    // Deleted by a procedure: it unbound itself on the way.
    gone = true;
    return 0;
  }
  m_pPlaybackFrames = frame.outer;
  if (ran > 0 || final) context->SetCurrentRenderer(nullptr);
  return result;
}

}  // namespace MirelGL
