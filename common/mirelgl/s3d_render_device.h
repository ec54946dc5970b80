// The abstract 3D device: runs work on its render thread, commits images
// and vertex buffers, makes renderers and shaders and tells what the
// hardware can do; and the entries of its notification list.
//
// Notification list: doubly linked {previous, next}, headed by the device's
// embedded entry; a new entry goes right behind the head, so the newest is
// told first. The list is changed and walked under MSystem::g_csmutexGlobal
// (an entry's destructor unlinks it under that lock). A walk keeps a
// cursor entry behind the entry it calls, so an entry may unlink or delete
// itself and other entries from inside the call.
#pragma once
#include <cstdint>

#include "system/s_object.h"
#include "system/s_str_sort_object_array.h"

namespace MSystem {
class SProcedure;
class SString;
}

namespace MirelGL {

class MGLImageObject;
class S3DCustomShader;
class S3DRenderBuffer;
class S3DRenderContext;
class S3DRenderContextInterface;
class S3DShaderBuildListener;
struct S3DShaderBinary;

class S3DRenderDevice : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DRenderDevice, MSystem::SObject)
 public:
  // How Procedure hands work to the render thread.
  enum ProcedureMode : int32_t {
    procedureAsync = 0,       // queued; the caller keeps ownership
    procedureSync = 1,        // run now on the render thread, else queued and waited for
    procedureDelayable = 2,   // queued; the device deletes it after running it
    procedureLater = 3,       // as procedureAsync
    procedureNoRender = 4,    // queued; the caller waits through its own event
  };

  // Feature bits of DeviceFeatures::flags.
  enum : uint32_t {
    featureNonPowerOf2 = 0x1,
    featureDepthTexture = 0x2,
    featureCubeMap = 0x4,
    featureMultisample = 0x8,
    featureS3TC = 0x10,
    featureProgramBinary = 0x100,
    featureMultipleRenderTargets = 0x200,
    featureGeometryShader = 0x400,
    featureFloatTexture = 0x1000,
    featureFloatColorBuffer = 0x2000,
    featureInstancing = 0x4000,
    featureMultiVariantDraw = 0x8000,
    featureShaderPrograms = 0x10000,
    featureComputeShader = 0x20000,
  };

  struct DeviceFeatures {
    uint32_t flags;
    uint32_t reserved1[3];
    int32_t maxTextureSize;
    int32_t max3DTextureSize;
    int32_t maxCubeMapSize;
    int32_t fragmentTextureUnits;
    int32_t vertexTextureUnits;
    int32_t combinedTextureUnits;
    int32_t vertexAttributes;
    int32_t varyingVectors;
    int32_t vertexUniformVectors;
    int32_t fragmentUniformVectors;
    int32_t drawBuffers;
    uint32_t reserved2[19];
  };
  static_assert(sizeof(DeviceFeatures) == 34 * 4, "flag word, 3 words, 11 limits, 19 words");

  // A shader's program description, a stage text, a shader's whole
  // description and the procedure that builds a shader on the render
  // thread; defined with the shader descriptions.
  struct ProgramDescription;
  struct SourceText;
  class ShaderDescriptor;
  class MakeShaderProc;

  class Notify {
   public:
    Notify() = default;
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;
    // Unlinks the entry under MSystem::g_csmutexGlobal.
    virtual ~Notify();
    // The device releases its resources.
    virtual void OnNotify(S3DRenderDevice* device) = 0;
    // The device has finished its set-up; nothing by default.
    virtual void OnDeviceReady(S3DRenderDevice* device);
    // Told when the device lets the entry go; nothing by default.
    virtual void OnReleaseDevice(S3DRenderDevice* device);

    // entry comes right after this one. No lock.
    void InsertNext(Notify* entry);
    // Joins the neighbours and clears both links. No lock.
    void Unlink();
    Notify* GetPrevious() const { return m_pPrevious; }
    Notify* GetNext() const { return m_pNext; }

   private:
    Notify* m_pPrevious = nullptr;
    Notify* m_pNext = nullptr;
  };

  // Out of line: the shader registry deletes shaders, whose class is
  // complete only in the source file.
  S3DRenderDevice();
  ~S3DRenderDevice() override;

  // ---- The device's operations, in slot order. Unless a device says
  // otherwise: 0 is success, time-outs are milliseconds (negative: none).
  // The base has no render thread and refuses or declines everything. ----
  virtual bool IsOnRenderThread();
  // A ProcedureMode; 0 when the procedure was taken. 1: refused, unrun.
  virtual int32_t Procedure(MSystem::SProcedure* procedure, int32_t mode);
  // 0 once every queued procedure has run, 4 on time-out.
  virtual int32_t WaitUntilAsyncAllProcedures(int64_t timeoutMs);
  // A new renderer drawing with this device; null when the device has none.
  virtual S3DRenderContextInterface* NewRenderer();
  virtual int32_t CommitImage(MGLImageObject* image, int64_t timeoutMs);
  virtual int32_t CommitVertexBuffer(S3DRenderBuffer* buffer, int64_t timeoutMs);
  virtual int32_t ReleaseImage(MGLImageObject* image, int64_t timeoutMs);
  virtual int32_t ReleaseVertexBuffer(S3DRenderBuffer* buffer, int64_t timeoutMs);
  // Zero-fills the record, then fills what the device knows.
  virtual int32_t GetDeviceFeatures(DeviceFeatures* features);
  virtual S3DCustomShader* CreateCustomShader(int32_t programType);
  virtual void SetBuildListener(S3DShaderBuildListener* listener);
  virtual S3DCustomShader* GetStandardShader(const char16_t* name);
  virtual int32_t CompileCustomShader(S3DCustomShader* shader, const ProgramDescription* description,
                                      S3DShaderBuildListener* listener);
  virtual int32_t LoadCustomShader(S3DCustomShader* shader, S3DShaderBinary* binary, S3DShaderBuildListener* listener);
  virtual int32_t StoreCustomShaderBinary(S3DShaderBinary* binary, S3DCustomShader* shader);
  // The frame log: starts a frame's counters / adds them up / fills the
  // device's statistics record (or reports by itself for null) and starts
  // over. The defaults do nothing and succeed.
  virtual int32_t BeginFrame();
  virtual int32_t EndFrame();
  virtual void GetStatistics(void* record);

  S3DShaderBuildListener* GetBuildListener() const { return m_pBuildListener; }

  // Adds the entry right behind the head, under MSystem::g_csmutexGlobal.
  void AddNotify(Notify* entry);
  // Unlinks an entry from whatever list holds it, under the same lock; an
  // unlinked entry is left as it is.
  static void RemoveNotify(Notify* entry);
  // Calls OnNotify / OnDeviceReady on every entry, under the same lock.
  void NotifyAll();
  void NotifyDeviceReady();

  // ---- The custom shader registry, sorted by name (UTF-16 units, an equal
  // name goes in front), under MSystem::g_csmutexGlobal. The registry owns
  // its shaders; a shader handed out is borrowed. ----
  S3DCustomShader* GetCustomShaderAs(const char16_t* name);
  int32_t RegisterCustomShader(const char16_t* name, S3DCustomShader* shader);
  void RemoveCustomShader(const char16_t* name);
  void RemoveAllCustomShaders();
  // On the render thread: 1 for a registered name; else the cached binary
  // or a compile, then registration (and a new cached binary): 0 or the
  // compile's code.
  int32_t MakeCustomShader(const char16_t* name, S3DCustomShader* shader, const ProgramDescription* description,
                           S3DShaderBuildListener* listener);
  // From any thread: the registered shader, or one built on the render
  // thread (null on failure, with the logs appended to the given strings;
  // null at once when the device refuses the procedure).
  S3DCustomShader* BuildCustomShader(const char16_t* name, const ShaderDescriptor* descriptor, uint32_t unused,
                                     MSystem::SString* errorLog, MSystem::SString* errorSource);

 private:
  class Head : public Notify {
   public:
    void OnNotify(S3DRenderDevice*) override {}
  };
  // Calls one Notify slot on every entry, under the list's lock.
  void Walk(void (Notify::*call)(S3DRenderDevice*));
  Head m_notifyHead;
  MSystem::SStrSortObjectArray<S3DCustomShader> m_customShaders;
  S3DShaderBuildListener* m_pBuildListener = nullptr;
};

}  // namespace MirelGL
