/*
 * Drives the life of an OpenGL render device, from probing the driver to teardown, and keeps the
 * process-wide chain through which other threads find one. Initialize loads the entry points for
 * the first context, probes extensions, then version, then limits, and derives the capability
 * flags from them before default programs and state are made. Bindings and blend mode are mirrored
 * in members, so these must change together with the GL state. Two locks are used: the global one
 * for the chain and the count of initialised contexts, and the worker lock for handing a function
 * to the worker thread while the device thread serves its jobs. Frame counters are gathered
 * between BeginFrame and EndFrame, and GetStatistics reports and resets them.
 */
#include "common/mirelgl/gl/mgl_opengl_context.h"

#include <climits>
#include <cstring>

#include "common/mirelgl/gl/mgl_gl_check.h"
#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_frame_buffer.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/mgl_opengl_shader_program.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "platform/lock.h"
#include "system/s_scoped_locks.h"
#include "system/s_trace.h"
#include "zsl/zsl_codepage.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

namespace gl = platform::gl;
using MSystem::SCriticalSection;

ZSL_IMPLEMENT_NAMED_CLASS(MGLOpenGLContext, "MirelGL::MGLOpenGLContext")

std::atomic<const char*> g_lastSucceededGLCall{nullptr};
// Set-up only ORs into this flag and the next, so once one context has raised them, a later,
// weaker context does not lower them.
bool g_enableMultiVariantDraw = false;
bool g_forceLayeredBoneWeights = false;
MGLOpenGLContext* MGLOpenGLContext::m_pChainFirst = nullptr;
std::atomic<int32_t> MGLOpenGLContext::m_countInitialized{0};

namespace {

// The outlet of the verbose trace: it writes nothing.
void VerboseTrace(const char*, ...) {}

// glBlendFunc's factors by blend index.
const gl::GLenum kBlendTable[6][2] = {
    {gl::ONE, gl::ONE},       {gl::ONE, gl::ZERO},         {gl::ONE, gl::ONE_MINUS_SRC_ALPHA},
    {gl::SRC_ALPHA, gl::ONE_MINUS_SRC_ALPHA}, {gl::ZERO, gl::SRC_COLOR}, {gl::DST_ALPHA, gl::ONE_MINUS_SRC_ALPHA},
};

// The smallest scratch size in bytes; PrepareScratchImage doubles it until the image fits.
constexpr uint32_t kScratchStart = 0x10000;
// Nine digits give at most 999999999, which a uint32_t holds; a tenth could overflow it.
constexpr int kVersionDigits = 9;

}  // namespace

// ---- Statistics records ----

void MGLOpenGLFrameStatistics::Clear() { *this = MGLOpenGLFrameStatistics{}; }

// Sums field by field into the running totals. A new counter has to be added here and in
// TakeMaximum, or it stays zero in the reports.
void MGLOpenGLFrameStatistics::Add(const MGLOpenGLFrameStatistics& o) {
  drawCalls += o.drawCalls;
  instances += o.instances;
  drawnElements += o.drawnElements;
  transmittedVertices += o.transmittedVertices;
  transmittedTexels += o.transmittedTexels;
  cpuShapes += o.cpuShapes;
  cpuShapeTimeMs += o.cpuShapeTimeMs;
  frameTimeMs += o.frameTimeMs;
  renderContextSwitches += o.renderContextSwitches;
  shaderSwitches += o.shaderSwitches;
  materialSwitches += o.materialSwitches;
}

// Each field is raised on its own, so the result can mix values from different frames: the highest
// draw count and the longest time need not belong together.
void MGLOpenGLFrameStatistics::TakeMaximum(const MGLOpenGLFrameStatistics& o) {
  auto up = [](auto& a, auto b) {
    if (b > a) a = b;
  };
  up(drawCalls, o.drawCalls);
  up(instances, o.instances);
  up(drawnElements, o.drawnElements);
  up(transmittedVertices, o.transmittedVertices);
  up(transmittedTexels, o.transmittedTexels);
  up(cpuShapes, o.cpuShapes);
  up(cpuShapeTimeMs, o.cpuShapeTimeMs);
  up(frameTimeMs, o.frameTimeMs);
  up(renderContextSwitches, o.renderContextSwitches);
  up(shaderSwitches, o.shaderSwitches);
  up(materialSwitches, o.materialSwitches);
}

// ---- Construction ----

MGLOpenGLContext::MGLOpenGLContext() : m_pWorkerLock(new SCriticalSection) {
  // A null resource marks a unit as unbound, which is what GetTextureUnitBinding tests.
  for (TextureUnit& unit : m_textureUnits) unit = {nullptr, gl::TEXTURE_2D};
  AddToChain();
}

// Ends the worker first, then unlinks the context and frees what it owns. The worker lock is
// deleted last, because the worker loop and the section hold here both use it.
MGLOpenGLContext::~MGLOpenGLContext() {
  MSystem::SSectionHold lock(m_pWorkerLock);
  if (m_bWorkerStarted && m_workerThread.IsRunning()) {
    m_bWorkerQuit = true;
    m_workerSignal.SetSignal();
    // The worker must take this lock to read the quit flag, so waiting for the thread with the
    // lock held would never end.
    lock.Unlock();
    m_workerThread.Wait(-1);
    lock.Relock();
  }
  m_workerSignal.Close();
  lock.Unlock();
  RemoveFromChain();
  m_extensions.RemoveAll();
  if (m_pScratch) zslHeapFree(zslGetGlobalHeap(), m_pScratch, 0);
  delete m_pWorkerLock;
}

// ---- Chain ----

void MGLOpenGLContext::AddToChain() {
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // Walks the address of each link rather than the nodes, so an empty chain and the tail are
  // handled by the same assignment.
  MGLOpenGLContext** link = &m_pChainFirst;
  while (*link) {
    // A context already linked stays where it is. The constructor and Initialize both call this,
    // and a second append would make the chain a loop.
    if (*link == this) return;
    link = &(*link)->m_pChainNext;
  }
  *link = this;
  m_pChainNext = nullptr;
}

// Harmless for a context that is not linked: the walk finds nothing and only its own next pointer
// is cleared.
void MGLOpenGLContext::RemoveFromChain() {
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  for (MGLOpenGLContext** link = &m_pChainFirst; *link; link = &(*link)->m_pChainNext) {
    if (*link == this) {
      *link = m_pChainNext;
      break;
    }
  }
  m_pChainNext = nullptr;
}

MGLOpenGLContext* MGLOpenGLContext::GetChainFirst() {
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return m_pChainFirst;
}

void MGLOpenGLContext::MoveToChainFront(MGLOpenGLContext* context) {
  if (!context) return;
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // This call takes the global lock again on the same thread, so the lock has to be re-entrant.
  // Holding it throughout keeps other threads from seeing the chain without this context.
  context->RemoveFromChain();
  context->m_pChainNext = m_pChainFirst;
  m_pChainFirst = context;
}

// Compares addresses only and does not touch the program. Without this, the next UseProgram would
// call Unbind on a program that is gone.
void MGLOpenGLContext::ForgetProgram(const MGLOpenGLShaderProgram* program) {
  if (!program) return;
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  for (MGLOpenGLContext* c = m_pChainFirst; c; c = c->m_pChainNext)
    if (c->m_pCurrentProgram == program) c->m_pCurrentProgram = nullptr;
}

// Finds the context whose device thread is the calling thread. IsOnRenderThread runs under the
// global lock, so an implementation must not wait for a thread that needs that lock.
MGLOpenGLContext* MGLOpenGLContext::FindCurrent() {
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  for (MGLOpenGLContext* c = m_pChainFirst; c; c = c->m_pChainNext)
    if (c->IsOnRenderThread()) return c;
  return nullptr;
}

MGLOpenGLViewport* MGLOpenGLContext::GetCurrentProjection() {
  MGLOpenGLContext* current = FindCurrent();
  return current ? current->m_pCurrentProjection : nullptr;
}

int32_t MGLOpenGLContext::RunProcedureOnDevice(MSystem::SProcedure* procedure) {
  if (!procedure) return 1;
  // The procedure is handed over for deletion after running, whichever
  // way it runs: its callers forget it. When no device takes it, it is
  // deleted here unrun.
  if (FindCurrent()) {
    procedure->BeginProcedure();
    procedure->Run();
    procedure->EndProcedure();
    delete procedure;
    return 0;
  }
  MGLOpenGLContext* first = GetChainFirst();
  // Zero means the device has accepted the procedure and its deletion; any other result, including
  // the 1 for an empty chain, leaves the deletion to the next line.
  int32_t result = first ? first->Procedure(procedure, procedureDelayable) : 1;
  if (result != 0) delete procedure;
  return result;
}

// ---- Worker ----

bool MGLOpenGLContext::StartWorkerThread() {
  SCriticalSection::AutoLock lock(m_pWorkerLock);
  // The result is inverted from what one might expect: true means the thread could not be started,
  // false that it is running, whether new or from before.
  if (m_bWorkerStarted) return false;
  m_workerSignal.Close();
  // The event must exist before the thread begins, since the first thing Run does is wait on it.
  m_workerSignal.Create(0);
  m_bWorkerQuit = false;
  m_bWorkerRunning = false;
  m_workerThread.Close();
  if (m_workerThread.BeginThread(this) != 0) return true;
  // Set only after a successful start, so a failed attempt can be repeated by the next call.
  m_bWorkerStarted = true;
  return false;
}

// Finishes a request that is already pending, because Run looks at the quit flag only after
// running it. Does nothing if the worker was not started, and a later StartWorkerThread can start
// it again.
int32_t MGLOpenGLContext::StopWorkerThread() {
  MSystem::SSectionHold lock(m_pWorkerLock);
  if (m_bWorkerStarted) {
    m_bWorkerQuit = true;
    m_workerSignal.SetSignal();
    // Run needs the lock to see the quit flag, and PostToWorkerQueue needs it for a function still
    // running, so it is released during the wait.
    lock.Unlock();
    m_workerThread.Wait(-1);
    lock.Relock();
    m_workerSignal.Close();
    m_bWorkerStarted = false;
  }
  return 0;
}

// Moves a long function off the device thread while that thread stays available for the GL jobs
// the function posts. Off the device thread, or when no worker can be had, the function simply
// runs in the caller.
int32_t MGLOpenGLContext::RunWithWorkerThread(WorkerFunction function, int32_t argument) {
  if (!IsOnRenderThread()) return function(argument);
  if (StartWorkerThread()) return function(argument);
  MSystem::SSectionHold lock(m_pWorkerLock);
  // Covers nested use: a job served by RunWorker below may call this method again on the device
  // thread. The worker is then busy, and running the function directly avoids waiting for a worker
  // that is itself waiting for this thread.
  if (!m_bWorkerStarted || m_bWorkerRunning || m_pfnWorkerRequest) {
    lock.Unlock();
    return function(argument);
  }
  // The queue is reopened while the lock still hides the request from the worker, so neither a job
  // nor the abort of the new run can be wiped by the reset.
  m_jobQueue.Reset();
  m_pfnWorkerRequest = function;
  m_workerArgument = argument;
  m_bWorkerDone = false;
  m_workerSignal.SetSignal();
  lock.Unlock();
  // Serves jobs that the worker posts until it aborts the queue.
  m_jobQueue.RunWorker();
  return m_jobQueue.ProcessPending();
}

int32_t MGLOpenGLContext::PostToWorkerQueue(MSystem::SProcedure* procedure, bool wait) {
  if (!procedure) return 1;
  // The device thread is the one that serves the queue, so posting from it and waiting would block
  // forever; the procedure runs in place instead.
  if (IsOnRenderThread()) {
    procedure->BeginProcedure();
    procedure->Run();
    procedure->EndProcedure();
    return 0;
  }
  MSystem::SSyncProcedure* wrapper = wait ? new MSystem::SSyncProcedure(procedure, false) : nullptr;
  MSystem::SSectionHold lock(m_pWorkerLock);
  // Run clears this flag under the same lock in which it aborts the queue, so a job can be posted
  // only while the device thread is still there to serve it.
  if (!m_bWorkerRunning) {
    lock.Unlock();
    delete wrapper;
    return 1;
  }
  m_jobQueue.Post(wrapper ? static_cast<MSystem::SProcedure*>(wrapper) : procedure);
  // Released before waiting: a job on the device thread may itself need this lock, for example
  // through RunWithWorkerThread.
  lock.Unlock();
  if (wrapper) {
    wrapper->Wait(-1);
    wrapper->Release();
  }
  return 0;
}

// The tag is zero whenever no function runs, so zero is tested first and never taken for a thread.
bool MGLOpenGLContext::IsInWorkerFunction() const {
  uintptr_t tag = m_workerFunctionThread.load();
  return tag != 0 && tag == platform::CurrentThreadTag();
}

// Each wake-up handles at most one request and then looks at the quit flag, so a request and a
// quit that arrive together are both honoured, the request first.
int32_t MGLOpenGLContext::Run() {
  for (;;) {
    m_workerSignal.Wait(-1);
    MSystem::SSectionHold lock(m_pWorkerLock);
    // Those who signal write their fields and set the event under this lock. Resetting it here,
    // before the fields are read, means a later request leaves the event set for the next wait.
    m_workerSignal.ResetSignal();
    if (WorkerFunction function = m_pfnWorkerRequest) {
      int32_t argument = m_workerArgument;
      m_pfnWorkerRequest = nullptr;
      // Set in the same locked section that clears the request, so RunWithWorkerThread sees the
      // worker as either requested or running, with no gap in which a second request could slip
      // in.
      m_bWorkerRunning = true;
      // The function runs unlocked because PostToWorkerQueue takes this lock for each job.
      lock.Unlock();
      m_workerFunctionThread.store(platform::CurrentThreadTag());
      function(argument);
      m_workerFunctionThread.store(0);
      lock.Relock();
      // Releases the device thread from RunWorker in RunWithWorkerThread; without it that thread
      // would go on serving an idle queue.
      m_jobQueue.Abort(0);
      m_bWorkerRunning = false;
      m_bWorkerDone = true;
    }
    bool quit = m_bWorkerQuit;
    lock.Unlock();
    if (quit) return 0;
  }
}

// ---- Bindings and state ----

void MGLOpenGLContext::BindFrameBuffer(MGLOpenGLFrameBuffer* frameBuffer) {
  // A null frame buffer selects GL's default one, name 0. A frame buffer whose own name is still 0
  // causes no GL call but is recorded as bound all the same.
  if (g_glHasFrameBuffers && !frameBuffer) {
    MGL_GL_CHECK(glBindFramebuffer(gl::FRAMEBUFFER, 0));
  } else if (g_glHasFrameBuffers && frameBuffer->GetName()) {
    MGL_GL_CHECK(glBindFramebuffer(frameBuffer->GetBindTarget(), frameBuffer->GetName()));
  }
  m_pBoundFrameBuffer = frameBuffer;
}

void MGLOpenGLContext::UseProgram(MGLOpenGLShaderProgram* program) {
  if (g_glHasShaderPrograms) {
    MGLOpenGLShaderProgram* previous = m_pCurrentProgram;
    // The old program is unbound while it is still the current one in GL; rebinding the same
    // program skips this.
    if (previous && previous != program) previous->Unbind();
    if (!program) {
      if (previous) {
        MGL_GL_CHECK(glUseProgram(0));
      }
    } else {
      MGL_GL_CHECK(glUseProgram(program->GetProgram()));
      // Recorded first: the uploads ask whether the program is current.
      m_pCurrentProgram = program;
      // Only a real change of program discards its cached state; selecting the current program
      // again keeps it.
      if (previous != program) program->InvalidateState();
    }
  }
  m_pCurrentProgram = program;
}

void MGLOpenGLContext::SetBlendMode(int32_t index) {
  // The cache starts at -1, which matches no valid index, so the first valid call always reaches
  // GL. Indices outside 0 to 5 would read past the table and are ignored.
  if (index == m_blendMode || index < 0 || index > 5) return;
  MGL_GL_CHECK(glBlendFunc(kBlendTable[index][0], kBlendTable[index][1]));
  m_blendMode = index;
}

// Maps a blend kind to a row of kBlendTable. Kind 4 gives row 1, ONE and ZERO, which overwrites
// the target; kind 3 gives row 3, weighted by source alpha. Kinds not listed fall to row 2, the
// mode ApplyDefaultState sets.
int32_t MGLOpenGLContext::BlendModeOfKind(int32_t kind) {
  switch (kind) {
    case 2: return 0;
    case 3: return 3;
    case 4: return 1;
    case 5: return 5;
    case 6: return 4;
    default: return 2;
  }
}

// Records the binding only and makes no GL call; a null resource marks the unit as free again.
void MGLOpenGLContext::SetTextureUnitBinding(uint32_t unit, void* resource, gl::GLenum target) {
  if (unit >= kTextureUnits) return;
  m_textureUnits[unit] = {resource, target};
}

bool MGLOpenGLContext::GetTextureUnitBinding(uint32_t unit, gl::GLenum* target) const {
  // On false the caller's target is left untouched, so it must not be read without checking the
  // result.
  if (unit >= kTextureUnits || !m_textureUnits[unit].resource) return false;
  if (target) *target = m_textureUnits[unit].target;
  return true;
}

// Prefers the program that the flags ask for but accepts a substitute. With flags 2 and slot 1
// empty, slot 2 is returned, and slot 0 if that is empty too. Bits 0xC outrank bit 2, so 0xA
// selects slot 2 first.
MGLOpenGLShaderProgram* MGLOpenGLContext::SelectDefaultProgram(uint32_t flags) const {
  MGLOpenGLShaderProgram* gouraud = m_pDefaultPrograms[1];
  MGLOpenGLShaderProgram* phong = m_pDefaultPrograms[2];
  MGLOpenGLShaderProgram* chosen = nullptr;
  if (flags & 0xC) chosen = phong ? phong : gouraud;
  else if (flags & 2) chosen = gouraud ? gouraud : phong;
  return chosen ? chosen : m_pDefaultPrograms[0];
}

// Unlike SelectDefaultProgram this makes no substitution: an empty slot gives null, which tells
// the caller that this very program is absent.
MGLOpenGLShaderProgram* MGLOpenGLContext::GetDefaultProgram(uint32_t flags) const {
  if (flags & 0xC) return m_pDefaultPrograms[2];
  if (flags & 2) return m_pDefaultPrograms[1];
  return m_pDefaultPrograms[0];
}

bool MGLOpenGLContext::IsExtensionSupported(const char16_t* name) const {
  if (!name) return false;
  for (uint32_t i = 0; i < m_extensions.GetLength(); ++i) {
    const MSystem::SString* ext = m_extensions.GetAt(i);
    if (!ext) continue;
    // Equal over the stored name's length, and the given name ends there.
    const char16_t* stored = ext->GetString();
    uint32_t n = ext->GetLength(), k = 0;
    while (k < n && name[k] && name[k] == stored[k]) ++k;
    // Both ends must match, so GL_EXT_texture does not pass for GL_EXT_texture_cube_map. The
    // terminator is read only when all n characters matched, which keeps the read inside the given
    // name.
    if (k == n && name[n] == 0) return true;
  }
  return false;
}

bool MGLOpenGLContext::QueryStereo() {
  gl::GLboolean value = 0;
  return MGL_GL_CHECK(glGetBooleanv(gl::STEREO, &value)) && value;
}

// Describes an image in the shared scratch buffer. For 300 by 100 at 32 bits a line takes 1200
// bytes and the image 120000, so a buffer of 65536 grows to 131072. The pixels stay owned by the
// context, and a later call may reuse or free them.
void MGLOpenGLContext::PrepareScratchImage(MGLImageBuffer* record, uint32_t format, uint32_t bitsPerPixel,
                                           uint32_t width, uint32_t height) {
  uint32_t bytesPerPixel = bitsPerPixel / 8;
  uint64_t line = uint64_t(width) * bytesPerPixel;
  // The record holds 32-bit signed sizes and the need must not wrap: a
  // layout beyond that gets no pixels, and the scratch buffer stays as it is.
  bool fits = width <= uint32_t(INT32_MAX) && height <= uint32_t(INT32_MAX) && line <= uint64_t(INT32_MAX);
  uint64_t need = fits ? line * height : 0;
  if (fits && need > m_scratchSize) {
    // With both factors below 2^31 the need is below 2^62, so the doubling stops before it can
    // wrap a 64-bit value.
    uint64_t size = kScratchStart;
    while (size < need) size *= 2;
    // Freed before the new allocation because old pixels need not survive; pointers from earlier
    // records become invalid here.
    if (m_pScratch) zslHeapFree(zslGetGlobalHeap(), m_pScratch, 0);
    uint64_t capacity = (size + 7) & ~uint64_t(7);
    m_pScratch = static_cast<uint8_t*>(zslHeapAllocate(zslGetGlobalHeap(), capacity, 0));
    // After a failed allocation the size is 0, so the next image with any pixels tries again. The
    // record then carries its dimensions with null pixels, which callers have to check.
    m_scratchSize = m_pScratch ? size : 0;
    m_scratchCapacity = m_pScratch ? capacity : 0;
    // Memory is cleared only when the buffer grows; a reused buffer still holds the previous
    // image.
    if (m_pScratch) std::memset(m_pScratch, 0, capacity);
  }
  record->info.format = format;
  record->info.depth = bitsPerPixel;
  record->info.width = fits ? int32_t(width) : 0;
  record->info.height = fits ? int32_t(height) : 0;
  record->info.pitchPixel = int32_t(bytesPerPixel);
  record->info.pitchLine = fits ? int32_t(line) : 0;
  record->pixels = fits ? m_pScratch : nullptr;
}

// The peak follows the sum upwards only; neither SubtractTextureMemory nor the reset in
// GetStatistics lowers it.
void MGLOpenGLContext::AddTextureMemory(uint64_t bytes) {
  m_textureBytes += bytes;
  if (m_textureBytes > m_texturePeakBytes) m_texturePeakBytes = m_textureBytes;
}

bool MGLOpenGLContext::CheckGLCall(const char* callName) {
  // Before the entry points are loaded there is nothing to ask, and the call counts as successful.
  // GL keeps an error until it is fetched, so one left by an earlier unchecked call is reported
  // under this call's name.
  gl::GLenum code = glGetError ? glGetError() : gl::NO_ERROR;
  if (code == gl::NO_ERROR) {
    g_lastSucceededGLCall.store(callName);
    return true;
  }
  if (callName) {
    const char* text = gl::ErrorString(code);
    MSystem::Trace("failed to %s (%08X) '%s'\n", callName, code, text ? text : "");
  }
  // The exchange empties the name, so a run of failures traces the last success once.
  if (const char* last = g_lastSucceededGLCall.exchange(nullptr)) VerboseTrace("last succeeded: %s\n", last);
  return false;
}

// ---- Decisions ----

void MGLOpenGLContext::ParseVersionText(const char* text, uint32_t* major, uint32_t* minor) {
  *major = 1;
  *minor = 0;
  // The defaults of 1.0 stand only for a null text; once there is a text, the major number
  // restarts from 0.
  if (!text) return;
  const char* p = text;
  while (*p && (*p < '0' || *p > '9')) ++p;
  *major = 0;
  // Points at the number being read, and a dot moves it from major to minor once. "4.6.0 NVIDIA"
  // gives 4 and 6, since the second dot ends the loop; "OpenGL ES 3.2" skips the words first and
  // gives 3 and 2.
  uint32_t* part = major;
  int digits = 0;
  for (; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      // The digits stop counting past nine: the number stays in range.
      if (digits < kVersionDigits) *part = *part * 10 + uint32_t(*p - '0');
      ++digits;
    } else if (*p == '.' && part == major) {
      part = minor;
      digits = 0;
    } else {
      break;
    }
  }
}

// Geometry shaders are core from OpenGL 3.2 on; below that the listed extension decides.
bool MGLOpenGLContext::DecideGeometryShaders(uint32_t major, uint32_t minor, bool extensionListed) {
  return extensionListed || major >= 4 || (major == 3 && minor >= 2);
}

// Compute shaders are core from OpenGL 4.3 on. The version alone is not enough: without loaded
// entry points a call would go through a null pointer.
bool MGLOpenGLContext::DecideComputeShaders(uint32_t major, uint32_t minor, bool entryPoints, bool disabled) {
  return entryPoints && !disabled && (major >= 5 || (major == 4 && minor >= 3));
}

bool MGLOpenGLContext::DecideNonPowerOf2(uint32_t major, bool extensionListed, bool disabled) {
  return !disabled && (extensionListed || major >= 2);
}

// All five conditions must hold, so a device with 9 vertex attributes is refused whatever else it
// offers.
bool MGLOpenGLContext::DecideMultiVariantDraw(bool instancing, int32_t imageUnits, bool floatTextures,
                                              int32_t vertexImageUnits, int32_t vertexAttributes) {
  return instancing && imageUnits >= 4 && floatTextures && vertexImageUnits >= 1 && vertexAttributes >= 10;
}

// GLSL numbers follow the GL version only from 3.3 on. 2.1 gives 120, 3.1 gives 140, 3.2 gives
// 150, 3.3 gives 330 and 4.6 gives 460. Versions before 2.0 give 0, meaning no GLSL.
uint32_t MGLOpenGLContext::GLSLVersionOf(uint32_t major, uint32_t minor) {
  if (major < 2) return 0;
  if (major == 2) return minor == 0 ? 110 : 120;
  if (major == 3 && minor <= 2) return 130 + minor * 10;
  return major * 100 + (minor > 9 ? minor : minor * 10);
}

// ---- Set-up ----

// The integer glGetIntegerv answers for GL_<name>, the fallback on a GL error.
#define MGL_QUERY_INTEGER(name, fallback)                                                      \
  [&]() -> int32_t {                                                                           \
    gl::GLint value = 0;                                                                       \
    return MGL_GL_CHECK(glGetIntegerv(gl::name, &value)) ? int32_t(value) : int32_t(fallback); \
  }()

void MGLOpenGLContext::ProbeExtensions() {
  const char* text = reinterpret_cast<const char*>(glGetString(gl::EXTENSIONS));
  // Cleared first, so a repeated set-up does not collect names twice; it also leaves the list
  // empty when the driver returns no text, as core profiles may for this query.
  m_extensions.RemoveAll();
  MSystem::Trace("extension supported;\n");
  if (!text) return;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    // Reached with nothing read only when the text ends in white space; the empty name is not
    // stored.
    if (p == start) break;
    // The bytes are widened one to one.
    MSystem::SString* name = new MSystem::SString;
    name->SetLength(uint32_t(p - start));
    for (const char* c = start; c < p; ++c) name->GetData()[c - start] = char16_t(uint8_t(*c));
    m_extensions.Add(name);
    // The name is not terminated inside the driver's text, so its length is passed to the trace.
    MSystem::Trace("  + %.*s\n", int(p - start), start);
  }
}

void MGLOpenGLContext::ProbeVersion() {
  gl::GLint major = 0, minor = 0;
  bool ok = MGL_GL_CHECK(glGetIntegerv(gl::MAJOR_VERSION, &major));
  // The query stands left of the && so that it runs, and its error is fetched, even when the first
  // one failed.
  ok = MGL_GL_CHECK(glGetIntegerv(gl::MINOR_VERSION, &minor)) && ok;
  if (ok) {
    m_versionMajor = uint32_t(major);
    m_versionMinor = uint32_t(minor);
  } else {
    // Contexts older than OpenGL 3.0 do not know the integer queries and raise an error, so the
    // version is read from the text instead.
    ParseVersionText(reinterpret_cast<const char*>(glGetString(gl::VERSION)), &m_versionMajor, &m_versionMinor);
  }
  auto identify = [](gl::GLenum which, MSystem::SString* out) {
    const char* text = reinterpret_cast<const char*>(glGetString(which));
    out->SetLength(0);
    if (!text) return;
    int32_t length = int32_t(std::strlen(text));
    // Skips a UTF-8 byte order mark, which would otherwise become part of the identification that
    // the program cache is compared with.
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
      text += 3;
      length -= 3;
    }
    // The first call only measures; the second fills the string once it has that length.
    int32_t units = zslConvertUTF8ToWide(nullptr, 0, text, length);
    out->SetLength(uint32_t(units));
    if (units > 0) zslConvertUTF8ToWide(out->GetData(), units, text, length);
  };
  identify(gl::VENDOR, &m_strVendor);
  identify(gl::RENDERER, &m_strRenderer);
  identify(gl::VERSION, &m_strVersion);
  MSystem::Trace("identified OpenGL version: %d.%d\n", int(m_versionMajor), int(m_versionMinor));
}

// Has to follow ProbeVersion, because the image unit query depends on the major version. A query
// that fails leaves its fallback, so the limits hold usable values on any driver.
void MGLOpenGLContext::ProbeLimits() {
  m_maxTextureUnits = 1;
  m_maxTextureImageUnits = 1;
  m_maxVertexTextureImageUnits = 0;
  m_maxCombinedTextureImageUnits = 1;
  m_maxImageUnits = 0;
  if (g_glHasMultitexture) {
    m_maxTextureUnits = MGL_QUERY_INTEGER(MAX_TEXTURE_UNITS, 1);
    // A failed query falls back to the fixed-function unit count read just before, so the order of
    // these two lines matters.
    m_maxTextureImageUnits = MGL_QUERY_INTEGER(MAX_TEXTURE_IMAGE_UNITS, m_maxTextureUnits);
    m_maxVertexTextureImageUnits = MGL_QUERY_INTEGER(MAX_VERTEX_TEXTURE_IMAGE_UNITS, 0);
    m_maxCombinedTextureImageUnits = MGL_QUERY_INTEGER(MAX_COMBINED_TEXTURE_IMAGE_UNITS, 1);
    if (m_versionMajor >= 3) m_maxImageUnits = MGL_QUERY_INTEGER(MAX_IMAGE_UNITS, 0);
  }
  MSystem::Trace("max multi texture units: %d\n", m_maxTextureUnits);
  MSystem::Trace("max texture images: %d\n", m_maxTextureImageUnits);
  MSystem::Trace("max vertex shader texture images: %d\n", m_maxVertexTextureImageUnits);
  MSystem::Trace("max combined texture images: %d\n", m_maxCombinedTextureImageUnits);
  MSystem::Trace("max image units: %d\n", m_maxImageUnits);
  m_maxTextureSize = MGL_QUERY_INTEGER(MAX_TEXTURE_SIZE, 1);
  m_max3DTextureSize = MGL_QUERY_INTEGER(MAX_3D_TEXTURE_SIZE, 1);
  m_maxCubeMapTextureSize = MGL_QUERY_INTEGER(MAX_CUBE_MAP_TEXTURE_SIZE, 1);
  MSystem::Trace("max texture size: %d\n", m_maxTextureSize);
  MSystem::Trace("max 3D texture size: %d\n", m_max3DTextureSize);
  MSystem::Trace("max Cubemap texture size: %d\n", m_maxCubeMapTextureSize);
  m_maxVertexAttributes = MGL_QUERY_INTEGER(MAX_VERTEX_ATTRIBS, 0);
  MSystem::Trace("max vertex attributes: %d\n", m_maxVertexAttributes);
  m_maxVaryingVectors = MGL_QUERY_INTEGER(MAX_VARYING_VECTORS, 0);
  MSystem::Trace("max varying vectors: %d\n", m_maxVaryingVectors);
  m_maxVertexUniformVectors = MGL_QUERY_INTEGER(MAX_VERTEX_UNIFORM_VECTORS, 0);
  m_maxFragmentUniformVectors = MGL_QUERY_INTEGER(MAX_FRAGMENT_UNIFORM_VECTORS, 0);
  MSystem::Trace("max vertex uniform vectors: %d\n", m_maxVertexUniformVectors);
  MSystem::Trace("max fragment uniform vectors: %d\n", m_maxFragmentUniformVectors);
  m_maxDrawBuffers = MGL_QUERY_INTEGER(MAX_DRAW_BUFFERS, 1);
  m_maxColorAttachments = MGL_QUERY_INTEGER(MAX_COLOR_ATTACHMENTS, 1);
  MSystem::Trace("max draw buffers: %d\n", m_maxDrawBuffers);
  MSystem::Trace("max color attachments: %d\n", m_maxColorAttachments);
}

// The probes run in a fixed order because the flags are computed from their results, and default
// programs are made after those flags are settled. NotifyDeviceReady comes last, so that listeners
// meet a complete device.
void MGLOpenGLContext::Initialize() {
  // 1-2: in the chain; the first set-up loads the entry points.
  AddToChain();
  {
    SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    // Loading happens inside the lock, so a second context starting at the same time waits until
    // the entry points are there.
    if (m_countInitialized.fetch_add(1) + 1 == 1) {
      LoadGLEntryPoints();
      const char* version = glGetString ? reinterpret_cast<const char*>(glGetString(gl::VERSION)) : nullptr;
      MSystem::Trace("OpenGL version: %s\n", version ? version : "");
    }
  }
  // Without these three functions nothing can be probed: the context stays in the chain and in the
  // count, but its capability flags keep their defaults and nobody is told that it is ready.
  if (!glGetString || !glGetIntegerv || !glGetError) return;
  // 3-8.
  ProbeExtensions();
  ProbeVersion();
  ProbeLimits();
  // 9-11.
  m_bMultipleRenderTargets = g_glHasShaderPrograms && m_maxDrawBuffers >= 2;
  m_bGeometryShader = DecideGeometryShaders(m_versionMajor, m_versionMinor, IsExtensionSupported(u"GL_EXT_geometry_shader"));
  m_bVertexArrayObject = g_glHasVertexArrays && (IsExtensionSupported(u"GL_ARB_vertex_array_object") ||
                                                 IsExtensionSupported(u"GL_OES_vertex_array_object"));
  // 12: memory reports.
  if (IsExtensionSupported(u"GL_ATI_meminfo")) {
    // This query writes four integers at once, so the array must not be shorter.
    gl::GLint info[4] = {};
    MGL_GL_CHECK(glGetIntegerv(gl::TEXTURE_FREE_MEMORY_ATI, info));
    MSystem::Trace("ATI texture free memory; total:%d, available:%d, auxiliary:%d, %d\n", info[0], info[1], info[2],
                   info[3]);
  }
  if (IsExtensionSupported(u"GL_NVX_gpu_memory_info")) {
    int32_t total = MGL_QUERY_INTEGER(GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX, 0);
    int32_t available = MGL_QUERY_INTEGER(GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX, 0);
    MSystem::Trace("NVIDIA texture free memory; total:%d, available:%d\n", total, available);
  }
  // 13-14.
  m_bNonPowerOf2 = !g_disableNonPowerOf2 && IsExtensionSupported(u"GL_ARB_texture_non_power_of_two");
  m_bDepthTexture = IsExtensionSupported(u"GL_ARB_depth_texture") || IsExtensionSupported(u"GL_OES_depth_texture") ||
                    IsExtensionSupported(u"GL_SGIX_depth_texture");
  m_bMultisampleTexture = IsExtensionSupported(u"GL_ARB_multisample") ||
                          IsExtensionSupported(u"GL_ARB_texture_multisample") ||
                          IsExtensionSupported(u"GL_ARB_texture_storage_multisample");
  m_bCubeMap = m_maxCubeMapTextureSize >= 16 || IsExtensionSupported(u"GL_EXT_texture_cube_map") ||
               IsExtensionSupported(u"GL_ARB_texture_cube_map");
  m_bS3TC = IsExtensionSupported(u"GL_EXT_texture_compression_s3tc");
  // 15: anisotropy, without the call check.
  m_bAnisotropy = IsExtensionSupported(u"GL_EXT_texture_filter_anisotropic");
  if (m_bAnisotropy) {
    glGetFloatv(gl::MAX_TEXTURE_MAX_ANISOTROPY_EXT, &m_maxAnisotropy);
    // Caps the filter at 4: a device offering 16 gets 4, one offering 2 gets 2. It applies to the
    // texture bound to TEXTURE_2D at this moment.
    glTexParameterf(gl::TEXTURE_2D, gl::TEXTURE_MAX_ANISOTROPY_EXT, m_maxAnisotropy < 4.0f ? m_maxAnisotropy : 4.0f);
  }
  // 16-17.
  m_bElementIndexUint = !g_disableElementIndexUint;
  // Adds the version rule to the extension test above: from OpenGL 2.0 the feature is core even if
  // the extension is not listed.
  m_bNonPowerOf2 = m_bNonPowerOf2 || DecideNonPowerOf2(m_versionMajor, false, g_disableNonPowerOf2);
  m_bFloatTexture = IsExtensionSupported(u"GL_ARB_texture_float") || IsExtensionSupported(u"GL_OES_texture_float") ||
                    IsExtensionSupported(u"GL_OES_texture_float_linear");
  m_bFloatColorBuffer =
      IsExtensionSupported(u"GL_ARB_color_buffer_float") || IsExtensionSupported(u"GL_EXT_color_buffer_float");
  // 18: multi-variant draw; the set-up's only test of 10 or more vertex
  // attributes also decides the layered bone weights.
  m_bMultiVariantDraw = DecideMultiVariantDraw(g_glHasInstancing, m_maxTextureImageUnits, m_bFloatTexture,
                                               m_maxVertexTextureImageUnits, m_maxVertexAttributes);
  g_enableMultiVariantDraw = g_enableMultiVariantDraw || m_bMultiVariantDraw;
  g_forceLayeredBoneWeights = g_forceLayeredBoneWeights || m_maxVertexAttributes >= 10;
  if (m_bMultiVariantDraw) MSystem::Trace("multi variant draw: enabled.\n");
  // 19.
  m_bStereo = QueryStereo();
  if (m_bStereo) MSystem::Trace("OpenGL supports Quad Buffer.\n");
  // 20.
  int32_t formats = MGL_QUERY_INTEGER(NUM_PROGRAM_BINARY_FORMATS, 0);
  m_bProgramBinary = formats != 0;
  if (m_bProgramBinary) MSystem::Trace("OpenGL supports %d program binary formats.\n", formats);
  // 21.
  ReconcileProgramCache();
  // 22.
  m_bComputeShader = DecideComputeShaders(m_versionMajor, m_versionMinor, g_glHasCompute, g_disableComputeShader);
  if (m_bComputeShader) MSystem::Trace("OpenGL supports compute shader.\n");
  // 23-25.
  MakeDefaultPrograms();
  ApplyDefaultState();
  NotifyDeviceReady();
}

// Sets GL and the cached values side by side. They must agree, since SetBlendMode, for one, skips
// its GL call when the cache already holds the index.
void MGLOpenGLContext::ApplyDefaultState() {
  MGL_GL_CHECK(glEnable(gl::BLEND));
  MGL_GL_CHECK(glBlendFunc(gl::ONE, gl::ONE_MINUS_SRC_ALPHA));
  // Row 2 of kBlendTable holds the two factors just set.
  m_blendMode = 2;
  MGL_GL_CHECK(glDisable(gl::ALPHA_TEST));
  m_bAlphaTest = false;
  MGL_GL_CHECK(glEnable(gl::CULL_FACE));
  MGL_GL_CHECK(glCullFace(gl::BACK));
  m_bCullingDisabled = false;
  m_bCullBack = true;
  MGL_GL_CHECK(glDisable(gl::DEPTH_TEST));
  MGL_GL_CHECK(glDepthMask(gl::FALSE));
  m_depthMode = kDepthOff;
  if (g_glHasMultitexture) {
    MGL_GL_CHECK(glDisable(gl::MULTISAMPLE));
  }
  m_bMultisample = false;
  if (g_glHasBufferObjects) {
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0));
  }
}

// Needs the three strings from ProbeVersion, so it cannot run earlier in the set-up. Without a
// global library it does nothing.
void MGLOpenGLContext::ReconcileProgramCache() {
  if (S3DShaderBinaryLibrary* library = S3DShaderBinaryLibrary::GetGlobal())
    library->Reconcile(m_strVendor, m_strRenderer, m_strVersion);
}

int32_t MGLOpenGLContext::SaveProgramCache() { return SaveProgramCacheFile(S3DShaderBinaryLibrary::GetGlobal()); }

// Saves the cache and removes the shaders while the rendering context is still current, then
// clears the pointers, so that listeners called by NotifyAll find no stale program or renderer
// here.
void MGLOpenGLContext::Release() {
  // 1-2.
  SaveProgramCache();
  RemoveCustomShaders();
  m_pCurrentProgram = nullptr;
  for (MGLOpenGLShaderProgram*& program : m_pDefaultPrograms) program = nullptr;
  m_pCurrentRenderer = nullptr;
  SetBuildListener(nullptr);
  // 3: entries may unlink and delete themselves in the call.
  NotifyAll();
  // 4-5.
  RemoveFromChain();
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // When the count returns to 0, the next Initialize loads the entry points anew.
  m_countInitialized.fetch_sub(1);
}

// ---- Capabilities and statistics ----

int32_t MGLOpenGLContext::GetDeviceFeatures(DeviceFeatures* features) {
  if (!features) return 1;
  // Fields that are not filled below read as zero instead of stale memory.
  std::memset(features, 0, sizeof *features);
  uint32_t flags = 0;
  if (m_bNonPowerOf2) flags |= featureNonPowerOf2;
  if (m_bDepthTexture) flags |= featureDepthTexture;
  if (m_bCubeMap) flags |= featureCubeMap;
  if (m_bMultisampleTexture) flags |= featureMultisample;
  if (m_bS3TC) flags |= featureS3TC;
  if (m_bProgramBinary) flags |= featureProgramBinary;
  if (m_bMultipleRenderTargets) flags |= featureMultipleRenderTargets;
  if (m_bGeometryShader) flags |= featureGeometryShader;
  if (m_bFloatTexture) flags |= featureFloatTexture;
  if (m_bFloatColorBuffer) flags |= featureFloatColorBuffer;
  // Instancing and shader programs come from the process-wide entry points, whereas most other
  // bits are this context's own findings.
  if (g_glHasInstancing) flags |= featureInstancing;
  if (m_bMultiVariantDraw) flags |= featureMultiVariantDraw;
  if (g_glHasShaderPrograms) flags |= featureShaderPrograms;
  if (m_bComputeShader) flags |= featureComputeShader;
  features->flags = flags;
  features->maxTextureSize = m_maxTextureSize;
  features->max3DTextureSize = m_max3DTextureSize;
  features->maxCubeMapSize = m_maxCubeMapTextureSize;
  features->fragmentTextureUnits = m_maxTextureImageUnits;
  features->vertexTextureUnits = m_maxVertexTextureImageUnits;
  features->combinedTextureUnits = m_maxCombinedTextureImageUnits;
  features->vertexAttributes = m_maxVertexAttributes;
  features->varyingVectors = m_maxVaryingVectors;
  features->vertexUniformVectors = m_maxVertexUniformVectors;
  features->fragmentUniformVectors = m_maxFragmentUniformVectors;
  features->drawBuffers = m_maxDrawBuffers;
  return 0;
}

int32_t MGLOpenGLContext::BeginFrame() {
  // Anything counted after the last EndFrame is dropped here and reaches neither the maxima nor
  // the totals.
  m_frame.Clear();
  m_frameWatch = MSystem::SStopWatch();
  return 0;
}

// Folds the finished frame into both records. The time must be stored first, or the maxima and
// totals would miss it.
int32_t MGLOpenGLContext::EndFrame() {
  m_frame.frameTimeMs = double(m_frameWatch.GetTime());
  m_maxima.TakeMaximum(m_frame);
  m_totals.Add(m_frame);
  ++m_frameCount;
  return 0;
}

// Either path ends in the reset below, so each call covers the time since the previous one, and
// asking for a trace also uses up the figures for a later record.
void MGLOpenGLContext::GetStatistics(void* record) {
  if (record) {
    auto* report = static_cast<MGLOpenGLStatisticsReport*>(record);
    report->frameCount = m_frameCount;
    report->seconds = double(m_reportWatch.GetTime()) / 1000.0;
    report->maxima = m_maxima;
    report->totals = m_totals;
    report->textureBytes = m_textureBytes;
    report->texturePeakBytes = m_texturePeakBytes;
    report->vertexBufferBytes = m_vertexBufferBytes;
    report->vertexBufferPeakBytes = m_vertexBufferPeakBytes;
  } else {
    // With no frames the divisor is 1, so the averages come out as 0 instead of a division by
    // zero. 120 draw calls over 60 frames print as 2.0.
    double frames = m_frameCount ? double(m_frameCount) : 1.0;
    MSystem::Trace(
        "OpenGL log during %d frames;\n"
        "  draw call:              %.1f (max %d) [count/frame]\n"
        "  instance count:         %.1f (max %d) [count/frame]\n"
        "  transmit vertex:        %.1f (max %d) [count/frame]\n"
        "  switch render context:  %.1f (max %d) [count/frame]\n"
        "  switch shader:          %.1f (max %d) [count/frame]\n"
        "  switch material:        %.1f (max %d) [count/frame]\n"
        "  shape processed by CPU: %.1f (max %d) [count/frame]\n"
        "  shape processed time:   %.1f (max %f) [ms]\n",
        m_frameCount, m_totals.drawCalls / frames, int(m_maxima.drawCalls), m_totals.instances / frames,
        int(m_maxima.instances), m_totals.transmittedVertices / frames, int(m_maxima.transmittedVertices),
        m_totals.renderContextSwitches / frames, int(m_maxima.renderContextSwitches), m_totals.shaderSwitches / frames,
        int(m_maxima.shaderSwitches), m_totals.materialSwitches / frames, int(m_maxima.materialSwitches),
        m_totals.cpuShapes / frames, int(m_maxima.cpuShapes), m_totals.cpuShapeTimeMs / frames,
        m_maxima.cpuShapeTimeMs);
  }
  // The memory figures are left alone: they describe what exists now, not what happened in the
  // period.
  m_maxima.Clear();
  m_totals.Clear();
  m_frameCount = 0;
  m_reportWatch = MSystem::SStopWatch();
}

}  // namespace MirelGL
