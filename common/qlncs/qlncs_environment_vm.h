// ZCSMirel2::EnvironmentVM: the machine that boots an engine application.
// It is at once a standard machine and the process's settings object: it
// reads the environment description, loads the plug-ins, sound format and
// OpenGL options it names, then loads the main module and runs its static
// initialiser and main on the primary thread object.
//
// Boot states (m_state): 0 constructed, 1 environment ready, 2 module
// attached, 3 in the static initialiser, 4 initialised, 5 in main,
// 6 finished. Each step refuses with 1 outside the state it needs.
//
// Plug-ins are appended only while the description is read, before any
// program runs; the notifications walk them without a lock. They outlive
// every object and cached import of the machine: the destructor shuts the
// standard machine down and empties the import caches before it deletes
// them, since objects and functions may live in a plug-in's code.
#pragma once
#include <cstdint>

#include "common/qlncs/qlncs_executable_module.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "system/s_environment.h"
#include "system/s_parser_error.h"

namespace MirelGL {
class MGLSoundPlayer;
class S3DShaderBinaryLibrary;
}  // namespace MirelGL

namespace ZCSMirel2 {

class EnvironmentVM : public StandardVM, public MSystem::SEnvironment, public MSystem::SParserErrorInterface {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
  const char* GetClassName() const override { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  // The machine whose cast to its own class answered part (its StandardVM
  // part: the machine has more than one ZSLObject base).
  static EnvironmentVM* FromCast(ZSLObject* part) { return static_cast<EnvironmentVM*>(static_cast<StandardVM*>(part)); }
  static void* operator new(size_t size) noexcept { return Object::operator new(size); }
  static void operator delete(void* p) noexcept { Object::operator delete(p); }

  // The function table a plug-in's entry point returns; any entry may be null.
  struct PLUGIN_FUNCTIONS {
    void (*pfnInitialize)(EnvironmentVM* machine, const char16_t* argument);
    void (*pfnRelease)();
    void (*pfnOnModuleLoaded)(EnvironmentVM* machine, uint32_t slot, ExecutableModule* module);
    void (*pfnOnModuleUnloaded)(EnvironmentVM* machine, uint32_t slot, ExecutableModule* module);
    void (*pfnOnContextStarted)(EnvironmentVM* machine, ThreadObject* thread);
    void (*pfnOnContextEnded)(EnvironmentVM* machine, ThreadObject* thread);
    uint32_t (*pfnOnInterrupt)(EnvironmentVM* machine, ZCSMirel2Processor::Context* context, uint32_t flags);
    uint8_t (*pfnOnException)(EnvironmentVM* machine, ZCSMirel2Processor::Context* context, const char16_t* message);
  };
  static constexpr uint32_t kPluginVersion = 0x10000;
  using PluginEntry = PLUGIN_FUNCTIONS* (*)(uint32_t version);

  class PluginInterface : public ZSLObject {
    ZSL_DECLARE_CLASS(PluginInterface, ZSLObject)
   public:
    // Calls pfnInitialize when there is a table.
    PluginInterface(EnvironmentVM* machine, PLUGIN_FUNCTIONS* functions, const char16_t* argument);
    // Calls pfnRelease when there still is a table.
    ~PluginInterface() override;
    virtual void* GetFunction(const char* /*name*/) { return nullptr; }
    PLUGIN_FUNCTIONS* m_pFunctions;
  };

  class PluginObject : public PluginInterface {
    ZSL_DECLARE_CLASS(PluginObject, PluginInterface)
   public:
    // A new plug-in, or null when the library does not load or no memory
    // is left (the library then stays loaded).
    static PluginObject* Load(const char* path, EnvironmentVM* machine, const char16_t* argument);
    // pfnRelease, then the library is unloaded.
    ~PluginObject() override;
    void* GetFunction(const char* name) override;
    void* m_hModule = nullptr;

   private:
    PluginObject(EnvironmentVM* machine, PLUGIN_FUNCTIONS* functions, const char16_t* argument)
        : PluginInterface(machine, functions, argument) {}
  };

  EnvironmentVM();
  ~EnvironmentVM() override;

  const char16_t* GetTypeName() override { return u"MSystem::Mirel2VM"; }

  // --- overrides of the standard machine
  void ReportException(ZCSMirel2Processor::Context* context, const char16_t* message) override;
  uint32_t ClearInterrupt(ZCSMirel2Processor::Context* context, uint32_t flags) override;
  void OnModuleLoaded(uint32_t slot, ExecutableModule* module) override;
  void OnModuleUnloaded(uint32_t slot, ExecutableModule* module) override;
  void OnContextStarted(ThreadObject* thread) override;
  void OnContextEnded(ThreadObject* thread) override;
  // The standard machine's; its step through the environment is this
  // object's settings part.
  MSystem::SFileInterface* OpenFile(const char16_t* name, uint32_t flags) override;
  void Shutdown() override;
  void* FindExternalFunction(const char16_t* name) override;

  // --- the environment machine's own operations
  virtual uint32_t InitializeEnvironment();
  // 0, 2 when the application is to end for an update, or the failing
  // step's code (m_strError tells the user why, when it is not empty).
  // Without network access (SetNetworkAccess(false)) the update check and
  // the downloads are skipped, and a program cache on a network path is
  // not read; the rest loads as with it.
  virtual uint32_t LoadEnvironment(MSystem::SFileInterface* file, MSystem::SProgressiveUserInterface* progress);
  // Whether LoadEnvironment may reach the network (on for a new machine).
  void SetNetworkAccess(bool allowed) { m_bNetworkAccess = allowed; }
  bool HasNetworkAccess() const { return m_bNetworkAccess; }
  // A null file: the module named by "script\src", else "vestrel\src".
  virtual uint32_t LoadMainModule(MSystem::SFileInterface* file);
  virtual uint32_t UnloadMainModule();
  virtual uint32_t Run(const char16_t* argument);
  virtual uint32_t StaticInitialize();
  virtual uint32_t Main(const char16_t* argument);
  // The whole machine through the system context: Suspend, then
  // SaveStateAll; the first non-zero code.
  virtual uint32_t SaveMachineState(MSystem::SOutputStream& writer);
  // Into a machine with the same modules attached: LoadStateAll, then
  // RestoreLinks, then Resume; the first non-zero code.
  virtual uint32_t LoadMachineState(MSystem::SInputStream& reader);
  virtual void LoadPlugin(MSystem::SXMLDocument* element);
  virtual void SetSoundFormat(MSystem::SXMLDocument* element);
  virtual void ReadOpenGLOptions(MSystem::SXMLDocument* element);

  // A looping silent sound that keeps the output busy; StopSilence ends it.
  void PlaySilence(uint32_t milliseconds, uint32_t frequency, uint32_t channels, uint32_t bitsPerSample);
  void StopSilence();
  bool IsPlayingSilence() const { return m_pSilentSound != nullptr; }

  int32_t GetState() const { return m_state; }
  const MSystem::SString& GetErrorText() const { return m_strError; }
  ExecutableModule& GetMainModule() { return m_module; }
  uint32_t GetPluginCount() const { return m_arrayPlugin.GetLength(); }
  PluginObject* GetPluginAt(uint32_t i) const { return m_arrayPlugin.GetAt(i); }

 protected:
  // "module", "sound" and "opengl"; other tags go on to the settings layer.
  void ParseOtherElement(MSystem::SXMLDocument* element) override;
  // Both do nothing: a description with errors gives what could be read.
  void OnError(MSystem::SStringParser&, const char16_t*) override {}
  void OnWarning(MSystem::SStringParser&, const char16_t*) override {}

  void DeletePlugins();

  int32_t m_state = 0;
  MSystem::SString m_strError;
  ExecutableModule m_module;
  MSystem::SArray<PluginObject*> m_arrayPlugin;
  MirelGL::S3DShaderBinaryLibrary* m_pShaderBinaryLibrary = nullptr;
  MirelGL::MGLSoundPlayer* m_pSilentSound = nullptr;
  bool m_bOwnsSilentSound = false;
  bool m_bNetworkAccess = true;
};

}  // namespace ZCSMirel2
