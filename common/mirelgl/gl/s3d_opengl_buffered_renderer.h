// S3DOpenGLBufferedRenderer: the OpenGL render context any thread may use.
// The calling thread records (S3DRenderBufferedContext); the recording is
// played back into an embedded direct renderer on the rendering thread of
// the OpenGL context, through procedures posted to that context: on Flush
// asynchronously, on Finish, FlushSync, copies and posted procedures
// synchronously.
//
// The device thread keeps one renderer bound (the context's current
// renderer). A playback for another renderer counts a renderer switch and
// gives the embedded renderer the full state (targets, shading, every
// parameter, 3D mode); a playback of the bound renderer keeps it, except
// that changed targets are attached again. A final playback, or one that
// ran queued procedures, unbinds.
//
// pendingFlushes coalesces the asynchronous flushes of the bound renderer:
// a flush that raises it above 1 posts nothing; the playback replays once
// per counted flush until it falls to 0. Flushes of a renderer that is not
// bound post without counting.
//
// The embedded renderer is used on the rendering thread only. The
// renderer waits for its posted procedures before it goes.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/gl/s3d_render_buffered_context.h"
#include "system/s_object.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_procedure.h"

namespace MirelGL {

class MGLOpenGLContext;
class MGLOpenGLFrameBuffer;

class S3DOpenGLBufferedRenderer : public S3DRenderBufferedContext {
  S3D_RENDER_CONTEXT_DECLARE_CLASS(S3DOpenGLBufferedRenderer, S3DRenderBufferedContext)
 public:
  // Plays the renderer back on the rendering thread (final: finishes the
  // frame); deletes itself after running when deleteAfterRun is set.
  class FlushProcedure : public ZSLObject, public MSystem::SProcedure {
   public:
    FlushProcedure(S3DOpenGLBufferedRenderer* renderer, bool final, bool deleteAfterRun, bool counted)
        : m_pRenderer(renderer), m_fFinal(final), m_fDeleteAfterRun(deleteAfterRun), m_fCounted(counted) {}
    int32_t Run() override;
    void EndProcedure() override;
    int32_t GetResult() const { return m_result; }

   private:
    S3DOpenGLBufferedRenderer* m_pRenderer;
    uint8_t m_fFinal;
    uint8_t m_fDeleteAfterRun;
    uint8_t m_fCounted;  // its flush raised pendingFlushes
    bool m_fRendererGone = false;  // deleted by a procedure its playback ran
    int32_t m_result = 0;
  };

  // Copies the source's target into the destination's on the rendering
  // thread (queued on the destination, deleted after running).
  class CopyBufferProcedure : public ZSLObject, public MSystem::SProcedure {
   public:
    CopyBufferProcedure(S3DOpenGLBufferedRenderer* source, S3DOpenGLBufferedRenderer* destination, uint32_t flags,
                        int32_t x, int32_t y, const MGLImageRect* rect);
    int32_t Run() override;

   private:
    S3DOpenGLBufferedRenderer* m_pSource;
    S3DOpenGLBufferedRenderer* m_pDestination;
    uint32_t m_flags;
    int32_t m_x, m_y;
    MGLImageRect m_rect;
    const MGLImageRect* m_pRect;  // &m_rect, or null for the whole target
  };

  using DeviceCall = int32_t (*)(void* argument);

  // Draws with context (null: none yet; the first synchronous playback
  // then takes the first context of the chain as the renderer's own).
  explicit S3DOpenGLBufferedRenderer(MGLOpenGLContext* context);
  ~S3DOpenGLBufferedRenderer() override;

  // Stores the targets (the view is the whole colour image). Anything
  // recorded for the previous targets is played into them first.
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override;
  // Finishes what was drawn or recorded, clears the stored targets and the
  // temporary objects, and lets the embedded renderer go of its targets.
  int32_t DetachTargetImage() override;
  // The embedded renderer's while bound on the rendering thread, else the
  // same frustum from this renderer's own parameters.
  bool GetPerspectiveMatrix(S4DFloatMatrix& matPers) override;
  // Records the batch, flushes the buffer and posts a playback (see
  // above). The buffer's result, or 0.
  int32_t Flush() override;
  // The synchronous final playback's result; 0 with nothing drawn or
  // recorded; 1 without any context.
  int32_t Finish() override;
  // 3 unless source is a buffered OpenGL renderer drawing with the same
  // context; else the result of the playback that runs the copy.
  int32_t CopyTargetImage(S3DRenderContextInterface* source, uint32_t flags, int32_t x, int32_t y,
                          const MGLImageRect* rect) override;
  int32_t GetRenderingCapacity(void* record) override;
  S3DRenderDevice* GetRenderDevice(uint64_t reserved) override;
  // 0; 3 for anything but an OpenGL context.
  int32_t SetRenderDevice(S3DRenderDevice* device, uint32_t reserved1, uint32_t reserved2) override;

  MGLOpenGLContext* GetRenderDeviceObject() const;
  // Runs function(argument) on the rendering thread and answers its
  // result; without a context it runs here. 1 when the device refuses it.
  int32_t CallOnRenderDevice(DeviceCall function, void* argument);
  // The playback (rendering thread only): binds, replays (once per counted
  // flush when counted), finishes or flushes the embedded renderer, runs
  // the queued procedures. One of them deleting the renderer ends the
  // playback there (0; the rest go unrun).
  int32_t PlayBack(bool final, bool counted = false);
  // Makes this renderer the context's bound one with its full state
  // (rendering thread of context): 0; 1 for a null context, 3 when called
  // off its thread.
  int32_t BindToContext(MGLOpenGLContext* context);
  // Bound to its context, and the caller is on its rendering thread.
  bool IsBoundToContext() const;
  // Queues the procedure (the caller keeps it) and plays back at once.
  int32_t PostProcedure(MSystem::SProcedure* procedure);
  // Queues the procedure, deleted after running, for the next playback; 0.
  int32_t QueueProcedure(MSystem::SProcedure* procedure);
  // A synchronous playback that does not finish the frame; 1 without any
  // context.
  int32_t FlushSync();
  void SetResolveTarget(MGLOpenGLFrameBuffer* target, MGLOpenGLFrameBuffer* target2,
                        const S3DOpenGLDirectlyRenderer::ResolveRect& source,
                        const S3DOpenGLDirectlyRenderer::ResolveRect& destination);
  void ClearResolveTarget();

  // ---- Readings ----
  S3DOpenGLDirectlyRenderer& GetEmbeddedRenderer() { return m_renderer; }
  int32_t GetPendingFlushes() const { return m_pendingFlushes.load(); }
  // Playback procedures posted so far, and the replays of the last playback.
  uint32_t GetPostedPlaybacks() const { return m_posted.load(); }
  uint32_t GetLastReplayCount() const { return m_lastReplays.load(); }

 private:
  // Finish and FlushSync: a playback on the stack run with procedureSync.
  int32_t RunSync(bool final);
  // The stored targets and the switch state into the embedded renderer.
  void BindState(MGLOpenGLContext* context);
  // PlayBack; gone is set when a procedure it ran deleted the renderer
  // (nothing of it is touched after that).
  int32_t PlayBack(bool final, bool counted, bool& gone);
  // Runs the queued procedures (those queued meanwhile too): their count.
  int32_t RunQueuedProcedures(bool& gone);
  MGLOpenGLContext* ContextOrFirst() const;
  // Waits for the posted playbacks and lets the device thread's state go.
  void ReleaseDevice();

  MSystem::SSmartReference<MGLOpenGLContext> m_renderDevice;
  S3DOpenGLDirectlyRenderer m_renderer;
  std::atomic<int32_t> m_pendingFlushes{0};
  // Procedures for the next playback (owned ones deleted after running),
  // under m_procedureLock. A procedure may delete the renderer: the
  // playbacks running on the stack are then told through their frames.
  struct QueuedProcedure {
    MSystem::SProcedure* procedure;
    bool owned;
  };
  struct PlaybackFrame {
    bool gone;
    PlaybackFrame* outer;
  };
  MSystem::SArray<QueuedProcedure> m_procedures;
  MSystem::SCriticalSection m_procedureLock;
  PlaybackFrame* m_pPlaybackFrames = nullptr;  // rendering thread only
  // Posted procedures not yet ended (waited for by the destructor).
  std::atomic<int32_t> m_outstanding{0};
  std::atomic<uint32_t> m_posted{0};
  std::atomic<uint32_t> m_lastReplays{0};
};

}  // namespace MirelGL
