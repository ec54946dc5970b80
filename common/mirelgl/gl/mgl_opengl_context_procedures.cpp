// The jobs that carry work needing the context to its device thread:
// image and vertex buffer commits, shader compiles and binary loads, the
// default programs.
#include <atomic>
#include <cstdio>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_compute_shader.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"
#include "common/mirelgl/gl/mgl_opengl_shader_program.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/gl/mgl_opengl_vertex_buffer.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "system/s_date_time.h"
#include "system/s_object.h"
#include "system/s_procedure.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

namespace {

// Moves graphics work onto the context's device thread and brings the result back. Commits,
// compiles and binary loads run directly when the caller is already on the render thread;
// otherwise they post a job whose Run does the work there. Image and vertex buffer commits use
// heap jobs in SSyncProcedure wrappers, which may outlive the caller's wait. Compiles and loads
// use jobs on the caller's stack, so the caller must stay until they have run. Image uploads with
// a budget go in steps: a step that leaves work behind posts the next one, sized by
// NextCommitBudget from the time read through the shared g_commitClock.
double StopWatchClock(MSystem::SStopWatch& watch) { return watch.GetRealTime(); }

// Atomic because SetCommitClock can replace it while an image job reads it on the device thread.
// NextCommitBudget takes the returned value as milliseconds.
std::atomic<MGLOpenGLContext::CommitClock> g_commitClock{&StopWatchClock};

// The texture buffer counts its budget in texels.
uint32_t TexelBudget(MGLImageObject* image, uint32_t bytes) {
  MGLImageInfo info;
  uint32_t perTexel = 4;
  // The depth is in bits: 16 gives 2 bytes per texel, 32 gives 4. A failed query or a depth below
  // 8 keeps the preset 4, so the divisor is never 0.
  if (image->GetImageInfo(&info) == 0 && info.depth >= 8) perTexel = info.depth / 8;
  const uint32_t texels = bytes / perTexel;
  // A budget of 0 is what Run passes to upload without a limit, so a small budget must not round
  // down to it: 3 bytes at 4 per texel give 0, which becomes 1.
  return texels ? texels : 1;
}

// Posts a wrapped job and, with a time-out, waits for it: 0 done (or
// posted without a wait), 4 time-out, 1 refused.
// A refused wrapper never ran: it and its job are still ours.
int32_t PostWrapped(MGLOpenGLContext* context, MSystem::SSyncProcedure* wrapper, MSystem::SProcedure* job,
                    int64_t timeoutMs) {
  // With no wait the caller's hold is given up before posting. Once queued, the wrapper may run
  // and delete itself at once, so this thread could not touch it afterwards.
  if (!timeoutMs) wrapper->Release();
  if (context->Procedure(wrapper, S3DRenderDevice::procedureNoRender) != 0) {
    delete wrapper;
    delete job;
    return 1;
  }
  if (!timeoutMs) return 0;
  if (wrapper->Wait(timeoutMs) != 0) {
    wrapper->Release();  // it goes by itself once the job has run
    return 4;
  }
  // The job has run by now. Only the wrapper is left to delete here, unlike the refused case
  // above, where both are.
  delete wrapper;
  return 0;
}

}  // namespace

// ---- The jobs ----

class MGLOpenGLContext::CommitImageProcedure : public MSystem::SProcedure {
 public:
  static constexpr const char* kClassName = "MirelGL::MGLOpenGLContext::CommitImageProcedure";
  // The budget is in bytes, and 0 asks for the whole image in a single Run.
  CommitImageProcedure(MGLOpenGLContext* context, MGLImageObject* image, uint32_t budget)
      : m_context(context), m_image(image), m_budget(budget) {}
  const char* GetClassName() const { return kClassName; }
  // Being noexcept, this makes a failed "new" yield null instead of throwing. The null tests after
  // creating a job rely on that.
  static void* operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
  static void operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

  int32_t Run() override {
    // The reference can have become null between posting and running; there is then nothing left
    // to upload.
    MGLImageObject* image = m_image.Get();
    if (!image) return 0;
    if (!m_budget || m_context->IsImmediateCommit()) {
      MGLOpenGLTextureBuffer::UploadImage(m_context, image, 0);
      return 0;
    }
    MSystem::SStopWatch watch;
    const int32_t result = MGLOpenGLTextureBuffer::UploadImage(m_context, image, TexelBudget(image, m_budget));
    // 6 means the budget ran out with texels still to go. Any other result ends the chain of
    // steps.
    if (result != 6) return 0;
    const uint32_t next = NextCommitBudget(m_budget, g_commitClock.load()(watch));
    // The next step on a later turn, sized to take about one frame.
    auto* job = new CommitImageProcedure(m_context, image, next);
    auto* wrapper = job ? new MSystem::SSyncProcedure(job, true) : nullptr;
    if (!wrapper) {
      delete job;
      return 0;
    }
    // Nobody waits for a follow-up step, so the wrapper is released before posting, in the same
    // order as in PostWrapped.
    wrapper->Release();
    if (m_context->Procedure(wrapper, procedureNoRender) != 0) {
      delete wrapper;
      delete job;
    }
    return 0;
  }

 private:
  // A plain pointer that keeps nothing alive: the context must outlast its queued jobs.
  MGLOpenGLContext* m_context;
  MSystem::SSmartReference<MGLImageObject> m_image;
  uint32_t m_budget;
};

class MGLOpenGLContext::CommitVertexBufferProcedure : public MSystem::SProcedure {
 public:
  static constexpr const char* kClassName = "MirelGL::MGLOpenGLContext::CommitVertexBufferProcedure";
  CommitVertexBufferProcedure(MGLOpenGLContext* context, S3DRenderBuffer* buffer)
      : m_context(context), m_buffer(static_cast<S3DRenderBufferInterface*>(buffer)) {}
  const char* GetClassName() const { return kClassName; }
  static void* operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
  static void operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

  int32_t Run() override {
    S3DRenderBufferInterface* buffer = m_buffer.Get();
    // The kind is tested before the static_cast below, which checks nothing itself.
    if (!buffer || !buffer->IsKindOf(&S3DRenderBuffer::m_RuntimeClass)) return 0;
    if (MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(static_cast<S3DRenderBuffer*>(buffer)))
      vb->Commit(m_context);
    return 0;
  }

 private:
  MGLOpenGLContext* m_context;
  MSystem::SSmartReference<S3DRenderBufferInterface> m_buffer;
};

// Lives on the stack of MakeDefaultProgram, which waits on the event before reading the result.
class MGLOpenGLContext::CompileDefaultShaderProcedure : public MSystem::SProcedure {
 public:
  static constexpr const char* kClassName = "MirelGL::MGLOpenGLContext::CompileDefaultShaderProcedure";
  CompileDefaultShaderProcedure(MGLOpenGLContext* context, int32_t index) : m_context(context), m_index(index) {
    m_event.Create(0);
  }
  ~CompileDefaultShaderProcedure() override { m_event.Close(); }
  const char* GetClassName() const { return kClassName; }
  int32_t Run() override {
    // Run calls the method that posted it; on the render thread that call takes the direct path to
    // BuildDefaultProgram instead of posting again. The result is narrowed to a byte.
    m_result = static_cast<uint8_t>(m_context->MakeDefaultProgram(m_index));
    return 0;
  }
  void EndProcedure() override {
    // The build's commands are handed to the driver before the waiting thread is let go on.
    glFlush();
    m_event.SetSignal();
  }
  MSystem::SSignalEvent& Event() { return m_event; }
  uint8_t Result() const { return m_result; }

 private:
  MGLOpenGLContext* m_context;
  int32_t m_index;
  MSystem::SSignalEvent m_event;
  // Starts as failure, so a job that never ran does not report success.
  uint8_t m_result = 1;
};

class MGLOpenGLContext::CompileCustomShaderProcedure : public MSystem::SProcedure {
 public:
  static constexpr const char* kClassName = "MirelGL::MGLOpenGLContext::CompileCustomShaderProcedure";
  CompileCustomShaderProcedure(MGLOpenGLContext* context, S3DCustomShader* shader, S3DShaderBuildListener* listener,
                               const ProgramDescription& description)
      : m_context(context), m_shader(shader), m_listener(listener), m_description(description) {
    m_event.Create(0);
  }
  ~CompileCustomShaderProcedure() override { m_event.Close(); }
  const char* GetClassName() const { return kClassName; }
  int32_t Run() override {
    m_result = m_context->CompileCustomShader(m_shader, &m_description, m_listener);
    return 0;
  }
  // Signals only after Run has stored m_result, since the waiter reads it as soon as it wakes.
  void EndProcedure() override {
    glFlush();
    m_event.SetSignal();
  }
  MSystem::SSignalEvent& Event() { return m_event; }
  int32_t Result() const { return m_result; }

 private:
  MGLOpenGLContext* m_context;
  S3DCustomShader* m_shader;
  S3DShaderBuildListener* m_listener;
  // A copy, so Run works on the job's own description, not on the caller's structure.
  ProgramDescription m_description;
  MSystem::SSignalEvent m_event;
  int32_t m_result = 1;
};

// Has no event, unlike the compile jobs: its poster reads the result straight after posting, so
// the posting itself must be synchronous.
class MGLOpenGLContext::LoadCustomShaderProcedure : public MSystem::SProcedure {
 public:
  static constexpr const char* kClassName = "MirelGL::MGLOpenGLContext::LoadCustomShaderProcedure";
  LoadCustomShaderProcedure(MGLOpenGLContext* context, S3DCustomShader* shader, S3DShaderBuildListener* listener,
                            S3DShaderBinary* binary)
      : m_context(context), m_shader(shader), m_listener(listener), m_binary(binary) {}
  const char* GetClassName() const { return kClassName; }
  int32_t Run() override {
    m_result = m_context->LoadCustomShader(m_shader, m_binary, m_listener);
    return 0;
  }
  int32_t Result() const { return m_result; }

 private:
  MGLOpenGLContext* m_context;
  S3DCustomShader* m_shader;
  S3DShaderBuildListener* m_listener;
  S3DShaderBinary* m_binary;
  int32_t m_result = 1;
};

// ---- The context's operations ----

uint32_t MGLOpenGLContext::NextCommitBudget(uint32_t budget, double elapsedMs) {
  uint64_t next = budget;
  if (elapsedMs < 2.0) {
    // Widened to 64 bits first: four times a budget of 0x40000000 or more would wrap to a small
    // number in 32.
    next = uint64_t{budget} * 4;
  } else if (elapsedMs > 16.0) {
    // A step beyond any frame (or a clock saying infinity) takes the floor;
    // the cast of such a value is undefined.
    const uint64_t t = elapsedMs < 1e15 ? static_cast<uint64_t>(elapsedMs) : uint64_t{1} << 50;
    // At 40 ms, t / 16 is 2, so the budget is divided by 3; at 17 ms it is halved. The + 1 makes
    // any step over 16 ms shrink the budget.
    next = budget / (t / 16 + 1);
  }
  if (next < kLeastCommitBudget) next = kLeastCommitBudget;
  return next > 0x80000000u ? 0x80000000u : static_cast<uint32_t>(next);
}

// Null puts the stop watch back.
void MGLOpenGLContext::SetCommitClock(CommitClock clock) { g_commitClock = clock ? clock : &StopWatchClock; }

int32_t MGLOpenGLContext::CommitImage(MGLImageObject* image, int64_t timeoutMs) {
  if (!image) return 1;
  if (IsOnRenderThread()) return MGLOpenGLTextureBuffer::UploadImage(this, image, 0) == 1 ? 1 : 0;
  // Without a time-out the upload is one unsplit job. With one it starts in steps, and the wait
  // covers the first step; later steps are posted from Run.
  auto* job = new CommitImageProcedure(this, image, timeoutMs ? kFirstCommitBudget : 0);
  auto* wrapper = job ? new MSystem::SSyncProcedure(job, true) : nullptr;
  if (!wrapper) {
    delete job;
    return 1;
  }
  return PostWrapped(this, wrapper, job, timeoutMs);
}

int32_t MGLOpenGLContext::CommitVertexBuffer(S3DRenderBuffer* buffer, int64_t timeoutMs) {
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(buffer);
  if (!vb) return 1;
  if (IsOnRenderThread()) {
    vb->Commit(this);
    return 0;
  }
  // The job gets the buffer, not vb, and looks the vertex buffer up again when it runs, as the
  // buffer may be gone by then.
  auto* job = new CommitVertexBufferProcedure(this, buffer);
  auto* wrapper = job ? new MSystem::SSyncProcedure(job, true) : nullptr;
  if (!wrapper) {
    delete job;
    return 1;
  }
  return PostWrapped(this, wrapper, job, timeoutMs);
}

int32_t MGLOpenGLContext::CompileCustomShader(S3DCustomShader* shader, const ProgramDescription* description,
                                              S3DShaderBuildListener* listener) {
  // Chosen before any posting, so the job carries the listener the caller would have used.
  if (!listener) listener = GetBuildListener();
  if (!shader || !description) return 1;
  if (!IsOnRenderThread()) {
    CompileCustomShaderProcedure job(this, shader, listener, *description);
    // A job the device refuses never runs: not waited for. The worker's
    // function holds the device thread, which then serves only its queue.
    const int32_t posted = IsInWorkerFunction() ? PostToWorkerQueue(&job, true) : Procedure(&job, procedureNoRender);
    if (posted != 0) return 1;
    // Waits without limit because the job lives on this stack frame; returning earlier would leave
    // the device thread with a dead object.
    job.Event().Wait(-1);
    return job.Result();
  }
  if (description->programType == 1) {
    // Tried first, as the compute class builds itself; the general program path below is for the
    // other classes.
    if (auto* compute = zsl_cast<MGLOpenGLComputeShader>(static_cast<ZSLObject*>(shader)))
      return compute->BuildProgram(description, listener);
    // Another program class compiled as a compute program here; a
    // rendering program never is.
    auto* program = zsl_cast<MGLOpenGLShaderProgram>(static_cast<ZSLObject*>(shader));
    if (!program || program->IsKindOf(&MGLOpenGLDefaultShader::m_RuntimeClass)) return 1;
    // -1 sets a missing compute ability or an unsupported language apart from 1, which marks
    // unusable arguments.
    if (!g_glHasCompute || !m_bComputeShader || description->language != 1) return -1;
    char localLine[160];
    std::snprintf(localLine, sizeof(localLine),
                  "layout(local_size_x = %d, local_size_y = %d, local_size_z = %d) in;\r\n",
                  static_cast<int>(description->localSize[0]), static_cast<int>(description->localSize[1]),
                  static_cast<int>(description->localSize[2]));
    static constexpr char kVersion[] = "#version 430 core\r\n";
    // Both sizes count a terminator, so the joined text always fits.
    char head[sizeof(kVersion) + sizeof(localLine)];
    std::snprintf(head, sizeof(head), "%s%s", kVersion, localLine);
    // GLSL wants "#version" ahead of all other code, so the head goes in as the first piece. Local
    // sizes 8, 8, 1 make its second line "layout(local_size_x = 8, local_size_y = 8, local_size_z
    // = 1) in;".
    SourceText pieces[2];
    pieces[0].text = head;
    pieces[1] = description->compute;
    const int32_t result = program->CompileComputeProgram(pieces, 2, description->localSize, listener);
    if (result != 0) return result;
    program->OnLinked();
    return 0;
  }
  if (auto* custom = zsl_cast<MGLOpenGLCustomShader>(static_cast<ZSLObject*>(shader)))
    return custom->BuildProgram(description, listener);
  return 1;
}

int32_t MGLOpenGLContext::StoreCustomShaderBinary(S3DShaderBinary* binary, S3DCustomShader* shader) {
  // The program's own save: the custom and compute classes add their options.
  auto* program = zsl_cast<MGLOpenGLShaderProgram>(static_cast<ZSLObject*>(shader));
  if (!binary || !program) return 1;
  return program->GetProgramBinary(binary);
}

int32_t MGLOpenGLContext::LoadCustomShader(S3DCustomShader* shader, S3DShaderBinary* binary,
                                           S3DShaderBuildListener* listener) {
  if (!listener) listener = GetBuildListener();
  if (!shader) return 1;
  if (!IsOnRenderThread()) {
    LoadCustomShaderProcedure job(this, shader, listener, binary);
    // procedureSync returns once the job has run, which is why no wait follows and the result can
    // be read directly.
    const int32_t posted = IsInWorkerFunction() ? PostToWorkerQueue(&job, true) : Procedure(&job, procedureSync);
    if (posted != 0) return 1;
    return job.Result();
  }
  auto* program = zsl_cast<MGLOpenGLShaderProgram>(static_cast<ZSLObject*>(shader));
  if (!program) return 1;
  return program->LoadProgramBinary(binary, listener);
}

int32_t MGLOpenGLContext::MakeDefaultProgram(int32_t index) {
  // Valid indices are 0 to 2; others are turned away before any job is made.
  if (index < 0 || index > 2) return 1;
  if (IsOnRenderThread()) return BuildDefaultProgram(index);
  CompileDefaultShaderProcedure job(this, index);
  // The worker's function holds the device thread, which then serves only
  // the worker's jobs: a queued build would never run.
  const int32_t posted = IsInWorkerFunction() ? PostToWorkerQueue(&job, true) : Procedure(&job, procedureNoRender);
  if (posted != 0) return 1;
  job.Event().Wait(-1);
  return job.Result();
}

}  // namespace MirelGL
