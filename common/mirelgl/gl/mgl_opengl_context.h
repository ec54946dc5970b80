// MGLOpenGLContext: the render device of the OpenGL path. Abstract: a
// platform binding creates the rendering context, owns the device thread on
// which it is current, answers IsOnRenderThread, Procedure and
// IsImmediateCommit, and calls Initialize once the context is current and
// Release before it is destroyed.
//
// Process-wide: the chain of live contexts (m_pChainFirst, linked through
// m_pChainNext) under MSystem::g_csmutexGlobal; the count of initialised
// contexts, also atomic (the first set-up loads the GL entry points); the
// name of the last GL call that succeeded, an atomic pointer since every
// thread that makes GL calls writes it.
//
// GL calls, bindings, the state cache, the texture unit table and the
// statistics belong to the device thread and take no lock. The worker lock
// guards the worker request and its four flags; the job queue has its own.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/s3d_render_device.h"
#include "platform/gl_api.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_date_time.h"
#include "system/s_procedure.h"
#include "system/s_procedure_queue.h"
#include "system/s_string.h"
#include "system/s_synchronism.h"
#include "system/s_thread.h"

namespace MirelGL {

class MGLOpenGLViewport;
class MGLOpenGLFrameBuffer;
class MGLOpenGLShaderProgram;
struct MGLImageBuffer;

// The name of the last GL call that succeeded; null after a failure.
extern std::atomic<const char*> g_lastSucceededGLCall;
// ORed in by every context whose set-up finds multi-variant drawing.
extern bool g_enableMultiVariantDraw;
// ORed in at set-up with "the device has at least 10 vertex attributes".
extern bool g_forceLayeredBoneWeights;

// One frame's counters, their maxima or their totals.
struct MGLOpenGLFrameStatistics {
  uint32_t drawCalls;
  uint32_t instances;
  uint32_t drawnElements;
  uint32_t transmittedVertices;
  uint32_t transmittedTexels;
  uint32_t cpuShapes;
  double cpuShapeTimeMs;
  double frameTimeMs;
  uint32_t renderContextSwitches;
  uint32_t shaderSwitches;
  uint32_t materialSwitches;

  void Clear();
  void Add(const MGLOpenGLFrameStatistics& other);
  void TakeMaximum(const MGLOpenGLFrameStatistics& other);
};

// What GetStatistics (the frame log's flush) fills when given a record.
struct MGLOpenGLStatisticsReport {
  int32_t frameCount;
  double seconds;
  MGLOpenGLFrameStatistics maxima;
  MGLOpenGLFrameStatistics totals;
  uint64_t textureBytes;
  uint64_t texturePeakBytes;
  uint32_t vertexBufferBytes;
  uint32_t vertexBufferPeakBytes;
};

class MGLOpenGLContext : public S3DRenderDevice, public MSystem::SProcedure {
  ZSL_DECLARE_CLASS(MGLOpenGLContext, S3DRenderDevice)
 public:
  static MGLOpenGLContext* m_pChainFirst;
  static std::atomic<int32_t> m_countInitialized;
  static bool m_disable_create_std_gouraud_shader;
  static bool m_disable_create_std_phong_shader;

  // Depth modes of the state cache.
  static constexpr int32_t kDepthTestWrite = 0;
  static constexpr int32_t kDepthTestNoWrite = 0x40000;
  static constexpr int32_t kDepthGreaterNoWrite = 0x60000;
  static constexpr int32_t kDepthOff = 0x20000;
  static constexpr int32_t kTextureUnits = 32;

  struct TextureUnit {
    void* resource;
    platform::gl::GLenum target;
  };

  MGLOpenGLContext();
  ~MGLOpenGLContext() override;

  // ---- Device slots answered here ----
  int32_t GetDeviceFeatures(DeviceFeatures* features) override;
  // The frame log.
  int32_t BeginFrame() override;
  int32_t EndFrame() override;
  // record: an MGLOpenGLStatisticsReport, or null for the trace.
  void GetStatistics(void* record) override;
  // A registered shader, else a default or built-in program made by name
  // (mgl_opengl_default_programs.cpp); null for any other name.
  S3DCustomShader* GetStandardShader(const char16_t* name) override;
  // Kind 1 an empty compute shader, else an empty custom shader, from the
  // makers registered for them; null without one.
  S3DCustomShader* CreateCustomShader(int32_t programType) override;

  // ---- The context's own operations ----
  // Set-up on the device thread, the rendering context current.
  virtual void Initialize();
  // Teardown on the device thread, before the rendering context goes.
  virtual void Release();
  virtual void SetCurrentProjection(MGLOpenGLViewport* projection) { m_pCurrentProjection = projection; }
  virtual void BindFrameBuffer(MGLOpenGLFrameBuffer* frameBuffer);
  virtual void UseProgram(MGLOpenGLShaderProgram* program);
  // The renderer whose state the device thread's GL state holds (the
  // bound renderer; null: none). Set on the device thread, read anywhere.
  virtual void SetCurrentRenderer(S3DRenderContextInterface* renderer) { m_pCurrentRenderer.store(renderer); }
  // Counts a switch of the device thread to another renderer (also in the
  // frame's counters).
  void CountRendererSwitch() {
    ++m_rendererSwitches;
    ++m_frame.renderContextSwitches;
  }
  uint32_t GetRendererSwitchCount() const { return m_rendererSwitches.load(); }
  // A buffered renderer of this context (s3d_opengl_buffered_renderer.cpp).
  S3DRenderContextInterface* NewRenderer() override;
  virtual bool IsImmediateCommit() = 0;
  // Presents the frame drawn into the window's back buffer (device thread):
  // 0, or 1 without a window of its own.
  virtual int32_t PresentFrame() { return 1; }

  // ---- Work that needs the context, from any thread ----
  // The jobs (mgl_opengl_context_procedures.cpp).
  class CommitImageProcedure;
  class CommitVertexBufferProcedure;
  class CompileDefaultShaderProcedure;
  class CompileCustomShaderProcedure;
  class LoadCustomShaderProcedure;
  // On the device thread the whole image at once (0, 1 for no image);
  // elsewhere a budgeted job: with a time-out it is waited for (4 when the
  // time-out expires, the job still runs), without one it is posted and 0
  // returned. 1 when the device refuses the job.
  int32_t CommitImage(MGLImageObject* image, int64_t timeoutMs) override;
  // As CommitImage for the render buffer's GL copy; 1 for no render buffer.
  int32_t CommitVertexBuffer(S3DRenderBuffer* buffer, int64_t timeoutMs) override;
  // On the device thread: a compute description through the compute
  // shader's build (another program class through the program's compute
  // compile; -1 without compute support, another program type or language
  // than 1); other descriptions through the custom shader's build (1 for
  // another class). Elsewhere a job waited for; 1 when the device refuses it.
  int32_t CompileCustomShader(S3DCustomShader* shader, const ProgramDescription* description,
                              S3DShaderBuildListener* listener) override;
  // The program's binary with its options: 1 for no binary or no program.
  int32_t StoreCustomShaderBinary(S3DShaderBinary* binary, S3DCustomShader* shader) override;
  int32_t LoadCustomShader(S3DCustomShader* shader, S3DShaderBinary* binary, S3DShaderBuildListener* listener) override;
  // Default program 0, 1 or 2, made on the device thread (the program
  // side is BuildDefaultProgram's).
  int32_t MakeDefaultProgram(int32_t index);
  // The budget of the next step of a budgeted image commit after a step
  // of elapsedMs: below 2 ms four times, up to 16 ms the same, above
  // divided by (t / 16 + 1), never below 16 KiB.
  static uint32_t NextCommitBudget(uint32_t budget, double elapsedMs);
  // The clock of the budgeted commit's steps (milliseconds since the
  // stopwatch started); null restores the stopwatch's own.
  using CommitClock = double (*)(MSystem::SStopWatch& watch);
  static void SetCommitClock(CommitClock clock);
  static constexpr uint32_t kFirstCommitBudget = 0x100000;
  static constexpr uint32_t kLeastCommitBudget = 16384;

  // ---- The chain (all under MSystem::g_csmutexGlobal) ----
  void AddToChain();
  void RemoveFromChain();
  static MGLOpenGLContext* GetChainFirst();
  static void MoveToChainFront(MGLOpenGLContext* context);
  static MGLOpenGLContext* FindCurrent();
  static MGLOpenGLViewport* GetCurrentProjection();
  // A program going away: no live context keeps it as its current one.
  static void ForgetProgram(const MGLOpenGLShaderProgram* program);
  // Takes the procedure over: runs and deletes it at once on a device
  // thread, else posts it with procedureDelayable to the first context; a
  // procedure no device takes is deleted unrun. 1 with an empty chain.
  static int32_t RunProcedureOnDevice(MSystem::SProcedure* procedure);

  // ---- The worker thread ----
  bool StartWorkerThread();
  int32_t StopWorkerThread();
  using WorkerFunction = int32_t (*)(int32_t argument);
  int32_t RunWithWorkerThread(WorkerFunction function, int32_t argument);
  int32_t PostToWorkerQueue(MSystem::SProcedure* procedure, bool wait);
  // True on the worker thread while it runs a RunWithWorkerThread function
  // (the device thread then serves the worker's jobs, not its own queue).
  bool IsInWorkerFunction() const;
  // The worker loop.
  int32_t Run() override;

  // ---- Bindings and state (device thread) ----
  void SetBlendMode(int32_t index);
  static int32_t BlendModeOfKind(int32_t kind);
  void SetTextureUnitBinding(uint32_t unit, void* resource, platform::gl::GLenum target);
  bool GetTextureUnitBinding(uint32_t unit, platform::gl::GLenum* target) const;
  MGLOpenGLShaderProgram* SelectDefaultProgram(uint32_t flags) const;
  MGLOpenGLShaderProgram* GetDefaultProgram(uint32_t flags) const;
  void SetDefaultProgram(int32_t index, MGLOpenGLShaderProgram* program) { m_pDefaultPrograms[index] = program; }
  bool IsExtensionSupported(const char16_t* name) const;
  uint32_t GetGLSLVersion() const { return GLSLVersionOf(m_versionMajor, m_versionMinor); }
  bool QueryStereo();
  void PrepareScratchImage(MGLImageBuffer* record, uint32_t format, uint32_t bitsPerPixel, uint32_t width,
                           uint32_t height);
  void AddTextureMemory(uint64_t bytes);
  // Takes back what a deleted texture added; never below 0. The peak stays.
  void SubtractTextureMemory(uint64_t bytes) { m_textureBytes = bytes < m_textureBytes ? m_textureBytes - bytes : 0; }
  uint64_t GetTextureMemory() const { return m_textureBytes; }
  uint32_t GetCommitTextureUnit() const { return m_commitTextureUnit; }
  void ApplyDefaultState();

  // The GL call check: true without a GL error. An error is traced with
  // the call's name (not for a null name) and clears the last succeeded name.
  static bool CheckGLCall(const char* callName);

  // ---- The set-up's decisions over probed values ----
  // Reads "major.minor" from a version text, at most 9 digits a number;
  // null gives 1.0, a text without digits 0.0.
  static void ParseVersionText(const char* text, uint32_t* major, uint32_t* minor);
  static bool DecideGeometryShaders(uint32_t major, uint32_t minor, bool extensionListed);
  static bool DecideComputeShaders(uint32_t major, uint32_t minor, bool entryPoints, bool disabled);
  static bool DecideNonPowerOf2(uint32_t major, bool extensionListed, bool disabled);
  static bool DecideMultiVariantDraw(bool instancing, int32_t imageUnits, bool floatTextures, int32_t vertexImageUnits,
                                     int32_t vertexAttributes);
  static uint32_t GLSLVersionOf(uint32_t major, uint32_t minor);

  // ---- Readings ----
  uint32_t GetVersionMajor() const { return m_versionMajor; }
  uint32_t GetVersionMinor() const { return m_versionMinor; }
  const MSystem::SString& GetVendor() const { return m_strVendor; }
  const MSystem::SString& GetRenderer() const { return m_strRenderer; }
  const MSystem::SString& GetVersionText() const { return m_strVersion; }
  MGLOpenGLViewport* GetCurrentProjectionOf() const { return m_pCurrentProjection; }
  MGLOpenGLFrameBuffer* GetBoundFrameBuffer() const { return m_pBoundFrameBuffer; }
  MGLOpenGLShaderProgram* GetCurrentProgram() const { return m_pCurrentProgram; }
  S3DRenderContextInterface* GetCurrentRenderer() const { return m_pCurrentRenderer.load(); }
  MGLOpenGLContext* GetChainNext() const { return m_pChainNext; }
  int32_t GetBlendMode() const { return m_blendMode; }
  // Records a blend function set by the caller itself (no GL call).
  void SetBlendModeIndex(int32_t index) { m_blendMode = index; }
  MGLOpenGLFrameStatistics& FrameCounters() { return m_frame; }
  // The vertex buffer record whose buffers are bound, and its buffer.
  void* GetBoundVertexRecord() const { return m_pBoundVertexArray; }
  void* GetBoundVertexBuffer() const { return m_pBoundVertexBuffer; }
  void SetBoundVertexRecord(void* buffer, void* record) {
    m_pBoundVertexBuffer = buffer;
    m_pBoundVertexArray = record;
  }

  // Capability flags, in declaration order.
  bool m_bNonPowerOf2 = false;
  bool m_bElementIndexUint = false;
  bool m_bDepthTexture = false;
  bool m_bMultisampleTexture = false;
  bool m_bCubeMap = false;
  bool m_bS3TC = false;
  bool m_bStereo = false;
  bool m_bProgramBinary = false;
  bool m_bAnisotropy = false;
  bool m_bMultipleRenderTargets = false;
  bool m_bGeometryShader = false;
  bool m_bVertexArrayObject = false;
  bool m_bFloatTexture = false;
  bool m_bFloatColorBuffer = false;
  bool m_bMultiVariantDraw = false;
  bool m_bComputeShader = false;
  // Limits.
  int32_t m_maxTextureUnits = 0;
  int32_t m_maxTextureImageUnits = 0;
  int32_t m_maxVertexTextureImageUnits = 0;
  int32_t m_maxCombinedTextureImageUnits = 0;
  int32_t m_maxTextureSize = 0;
  int32_t m_max3DTextureSize = 0;
  int32_t m_maxCubeMapTextureSize = 0;
  int32_t m_maxVertexAttributes = 0;
  int32_t m_maxVaryingVectors = 0;
  int32_t m_maxVertexUniformVectors = 0;
  int32_t m_maxFragmentUniformVectors = 0;
  int32_t m_maxDrawBuffers = 0;
  int32_t m_maxColorAttachments = 0;
  float m_maxAnisotropy = 1.0f;
  int32_t m_maxImageUnits = 0;
  // Resource accounting.
  uint64_t m_textureBytes = 0;
  uint64_t m_texturePeakBytes = 0;
  uint32_t m_vertexBufferBytes = 0;
  uint32_t m_vertexBufferPeakBytes = 0;
  // GL state cache.
  bool m_bAlphaTest = false;
  bool m_bCullingDisabled = false;
  bool m_bCullBack = false;
  bool m_bMultisample = false;
  int32_t m_depthMode = 0;

 protected:
  // The global program binary cache: set-up drops the GLSL binaries of
  // another driver and records this one; teardown writes a modified cache
  // (0 when nothing needed writing or it was written, else 1).
  virtual void ReconcileProgramCache();
  virtual int32_t SaveProgramCache();
  // Set-up step 23: default program 0, and 1 and 2 unless switched off
  // (mgl_opengl_default_programs.cpp).
  virtual void MakeDefaultPrograms();
  // Makes default program 0, 1 or 2 on the device thread: 0, or 1 when it
  // cannot be built.
  virtual int32_t BuildDefaultProgram(int32_t index);
  // Teardown deletes every registered custom shader.
  virtual void RemoveCustomShaders() { RemoveAllCustomShaders(); }

 private:
  void ProbeExtensions();
  void ProbeVersion();
  void ProbeLimits();

  MGLOpenGLViewport* m_pCurrentProjection = nullptr;
  MGLOpenGLFrameBuffer* m_pBoundFrameBuffer = nullptr;
  MGLOpenGLShaderProgram* m_pCurrentProgram = nullptr;
  MGLOpenGLShaderProgram* m_pDefaultPrograms[3] = {};
  std::atomic<S3DRenderContextInterface*> m_pCurrentRenderer{nullptr};
  std::atomic<uint32_t> m_rendererSwitches{0};
  // Worker.
  MSystem::SThread m_workerThread;
  MSystem::SProcedureQueue m_jobQueue;
  MSystem::SSignalEvent m_workerSignal;
  MSystem::SCriticalSection* m_pWorkerLock;
  WorkerFunction m_pfnWorkerRequest = nullptr;
  int32_t m_workerArgument = 0;
  bool m_bWorkerStarted = false;
  bool m_bWorkerQuit = false;
  bool m_bWorkerRunning = false;
  bool m_bWorkerDone = false;
  std::atomic<uintptr_t> m_workerFunctionThread{0};
  // Identification.
  MSystem::SString m_strVendor;
  MSystem::SString m_strRenderer;
  MSystem::SString m_strVersion;
  uint32_t m_versionMajor = 1;
  uint32_t m_versionMinor = 0;
  // Statistics.
  MGLOpenGLFrameStatistics m_frame{};
  MGLOpenGLFrameStatistics m_maxima{};
  MGLOpenGLFrameStatistics m_totals{};
  int32_t m_frameCount = 0;
  MSystem::SStopWatch m_frameWatch;
  MSystem::SStopWatch m_reportWatch;
  // Scratch pixel buffer.
  uint8_t* m_pScratch = nullptr;
  uint64_t m_scratchSize = 0;
  uint64_t m_scratchCapacity = 0;
  MSystem::SObjectArray<MSystem::SString> m_extensions;
  int32_t m_blendMode = -1;
  TextureUnit m_textureUnits[kTextureUnits];
  uint32_t m_commitTextureUnit = 0;
  void* m_pBoundVertexArray = nullptr;
  void* m_pBoundVertexBuffer = nullptr;
  MGLOpenGLContext* m_pChainNext = nullptr;
};

}  // namespace MirelGL
