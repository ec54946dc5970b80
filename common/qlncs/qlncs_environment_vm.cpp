#include "common/qlncs/qlncs_environment_vm.h"

#include <vector>

#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "common/mirelgl/media/mgl_sound_player.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "system/s_environment_default.h"
#include "system/s_file.h"
#include "system/s_trace.h"
#include "system/s_url_opener.h"

namespace ZCSMirel2 {

namespace {

// Read, sharing reads.
constexpr uint32_t kOpenModuleFlags = 18;
constexpr int32_t kNoOffset = -1;
constexpr uint32_t kCacheFileLimit = 0x400000;

const char16_t kErrorEnvironment[] = u"仮想マシン環境の読み込みに失敗しました";
const char16_t kErrorModuleRead[] = u"モジュールの読み込みに失敗しました";
const char16_t kErrorModuleInit[] = u"モジュールの初期化に失敗しました";

// The ANSI form of a UTF-16 text, kept in bytes.
const char* Ansi(const char16_t* text, MSystem::SArray<unsigned char>& bytes) {
  MSystem::SString wide(text ? text : u"");
  const unsigned char* ansi = wide.ToMultiByte(bytes);
  return ansi ? reinterpret_cast<const char*>(ansi) : "";
}

// The first of the keys that holds a value.
bool GetSetting(MSystem::SEnvironment& environment, MSystem::SString& value, const char16_t* first,
                const char16_t* second) {
  return environment.GetEnvironmentString(value, first) || environment.GetEnvironmentString(value, second);
}

// The machine whose OpenFile this thread is in: the machine's OpenFile
// reaches its environment, which is the same object, and that nested call
// asks the settings part directly. Another machine's nested call is its
// own first one.
thread_local const void* t_openingMachine = nullptr;

}  // namespace

ZSLRuntimeClass EnvironmentVM::m_RuntimeClass = {"ZCSMirel2::EnvironmentVM", &StandardVM::m_RuntimeClass, nullptr};

bool EnvironmentVM::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MSystem::SEnvironment::m_RuntimeClass.IsDerivedFrom(rc) ||
         rc == &MSystem::SParserErrorInterface::m_RuntimeClass;
}

ZSLObject* EnvironmentVM::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<Object*>(this));
  if (MSystem::SEnvironment::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MSystem::SEnvironmentInterface*>(this));
  return nullptr;
}

EnvironmentVM::EnvironmentVM() = default;

EnvironmentVM::~EnvironmentVM() {
  MSystem::SEnvironmentDefault::Release(static_cast<MSystem::SEnvironment*>(this));
  if (m_pShaderBinaryLibrary) {
    if (MirelGL::g_pShaderBinaryLibrary == m_pShaderBinaryLibrary) MirelGL::g_pShaderBinaryLibrary = nullptr;
    delete m_pShaderBinaryLibrary;
    m_pShaderBinaryLibrary = nullptr;
  }
  if (m_state > 1) UnloadMainModule();
  StopSilence();
  // Objects that plug-in code made and threads that still run it end here,
  // and the imports that point into it are forgotten, before any plug-in
  // library goes.
  StandardVM::Shutdown();
  ClearImportCaches();
  DeletePlugins();
  SetEnvironment(nullptr);
}

void EnvironmentVM::DeletePlugins() {
  for (uint32_t i = 0; i < m_arrayPlugin.GetLength(); ++i) delete m_arrayPlugin[i];
  m_arrayPlugin.SetLength(0);
}

// --- settings ---

uint32_t EnvironmentVM::InitializeEnvironment() {
  MSystem::SEnvironment* environment = this;
  MSystem::SEnvironmentDefault::Claim(environment);
  SetEnvironment(environment);
  SetDirectoryMacros();
  return 0;
}

uint32_t EnvironmentVM::LoadEnvironment(MSystem::SFileInterface* file, MSystem::SProgressiveUserInterface* progress) {
  m_strError.FreeBuffer();
  InitializeEnvironment();
  if (const int32_t read = ReadEnvironmentFile(file, this); read != 0) {
    m_strError = kErrorEnvironment;
    return static_cast<uint32_t>(read);
  }
  if (m_bNetworkAccess && IsUpdateAutoCheck() && CheckApplicationUpdate(progress) == 2) {
    m_strError.FreeBuffer();
    return 2;
  }
  if (m_bNetworkAccess && HasDownloadEntries()) {
    MSystem::SString value;
    const bool noConfirm =
        GetSetting(*this, value, u"script\\online\\no_confirm", u"vestrel\\online\\no_confirm") && value == u"true";
    if (const int32_t result = RunDownloads(noConfirm, progress); result != 0) {
      m_strError.FreeBuffer();
      return static_cast<uint32_t>(result);
    }
  }
  if (const int32_t result = CheckRequirement(); result != 0) {
    m_strError.FreeBuffer();
    return static_cast<uint32_t>(result);
  }
  // State 1 means no main module: one still attached from before goes
  // first, or the next LoadMainModule would find it bound.
  if (m_state > 1) UnloadMainModule();
  StandardVM::Reset();
  m_state = 1;
  return 0;
}

MSystem::SFileInterface* EnvironmentVM::OpenFile(const char16_t* name, uint32_t flags) {
  if (t_openingMachine == this) return MSystem::SEnvironment::OpenFile(name, flags);
  const void* outer = t_openingMachine;
  t_openingMachine = this;
  MSystem::SFileInterface* file = StandardVM::OpenFile(name, flags);
  t_openingMachine = outer;
  return file;
}

// --- the main module ---

uint32_t EnvironmentVM::LoadMainModule(MSystem::SFileInterface* file) {
  if (m_state != 1) return 1;
  MSystem::SFileInterface* opened = nullptr;
  if (!file) {
    MSystem::SString path;
    if (GetSetting(*this, path, u"script\\src", u"vestrel\\src")) opened = OpenFile(path.GetString(), kOpenModuleFlags);
    if (!opened) {
      m_strError = kErrorModuleRead;
      return 1;
    }
    file = opened;
  }
  const uint32_t read = m_module.ReadModule(file);
  delete opened;
  if (read != 0) {
    m_strError = kErrorModuleRead;
    return 1;
  }
  if (const char16_t* error = LoadModule(&m_module, -1)) {
    MSystem::SArray<unsigned char> bytes;
    MSystem::Trace("%s\n", Ansi(error, bytes));
    DetachModule(&m_module);
    m_strError = kErrorModuleInit;
    return 1;
  }
  if (IsEnabledMirel2JITCompiler())
    m_module.CompileNativeCode(IsEnabledMirel2JITBoundary() ? 0 : 1, GetJITProcessorFeatures());
  m_state = 2;
  return 0;
}

uint32_t EnvironmentVM::UnloadMainModule() {
  if (m_state > 1) {
    // A finaliser that raises leaves the module attached; it is emptied
    // below, so it leaves the machine's table all the same.
    if (UnloadModule(&m_module)) DetachModule(&m_module);
    m_module.Clear();
    m_state = 1;
  }
  return 0;
}

uint32_t EnvironmentVM::Run(const char16_t* argument) {
  StaticInitialize();
  return Main(argument);
}

uint32_t EnvironmentVM::StaticInitialize() {
  if (m_state != 2) return 1;
  if (m_module.m_header.offsetStaticInitialize == kNoOffset) {
    m_state = 4;
    return 0;
  }
  ThreadObject* thread = GetPrimaryThread();
  if (!thread) return 1;
  m_state = 3;
  const uint64_t entry = MakeAddress(kSegmentCode << 24 | (m_module.m_indexModule & 0xFFFFFF),
                                     static_cast<uint32_t>(m_module.m_header.offsetStaticInitialize));
  const char16_t* error = thread->CallFunction(entry, nullptr, 0);
  m_state = 2;
  if (error) {
    MSystem::Trace("exception at StaticInitialize\n");
    return 1;
  }
  if (const uint64_t acc = thread->m_registers[ZCSMirel2Processor::REG_ACC]) return static_cast<uint32_t>(acc);
  m_state = 4;
  return 0;
}

uint32_t EnvironmentVM::Main(const char16_t* argument) {
  if (m_state != 4) return 1;
  if (m_module.m_header.offsetMain == kNoOffset) {
    m_state = 6;
    return 0;
  }
  ThreadObject* thread = GetPrimaryThread();
  if (!thread) return 1;
  uint32_t slots = 0;
  if (thread->PushString(&slots, argument, -1)) {
    // A push that does not fit leaves sp lowered past the stack.
    thread->FreeStack(slots);
    return 1;
  }
  const uint64_t text = thread->m_registers[ZCSMirel2Processor::REG_SP];
  m_state = 5;
  const uint64_t entry = MakeAddress(kSegmentCode << 24 | (m_module.m_indexModule & 0xFFFFFF),
                                     static_cast<uint32_t>(m_module.m_header.offsetMain));
  const char16_t* error = thread->CallFunction(entry, &text, 1);
  m_state = 6;
  if (error) {
    MSystem::Trace("exception at main\n");
    return 1;
  }
  thread->FreeStack(slots);
  return 0;
}

uint32_t EnvironmentVM::SaveMachineState(MSystem::SOutputStream& writer) {
  ThreadObject* c = LockSystemContext();
  if (!c) return 1;
  uint32_t result = Suspend(this, c);
  if (result == 0)
    result = SaveStateAll(writer, this, c);
  else
    SaveIntoNothing(c, true);  // what Suspend parked goes on
  UnlockSystemContext(c);
  return result;
}

uint32_t EnvironmentVM::LoadMachineState(MSystem::SInputStream& reader) {
  ThreadObject* c = LockSystemContext();
  if (!c) return 1;
  uint32_t result = LoadStateAll(reader, this, c);
  if (result == 0) result = RestoreLinks(this, c);
  if (result == 0) result = Resume(this, c);
  UnlockSystemContext(c);
  return result;
}

void EnvironmentVM::Shutdown() {
  StandardVM::Shutdown();
  MSystem::SEnvironment::Reset();
  m_module.Clear();
}

// --- plug-ins ---

void* EnvironmentVM::FindExternalFunction(const char16_t* name) {
  if (!name) return nullptr;
  if (m_arrayPlugin.GetLength()) {
    MSystem::SArray<unsigned char> bytes;
    const char* ansi = Ansi(name, bytes);
    for (uint32_t i = 0; i < m_arrayPlugin.GetLength(); ++i)
      if (void* function = m_arrayPlugin[i]->GetFunction(ansi)) return function;
  }
  // The program's exports, then the registered table, then the exports.
  return StandardVM::FindExternalFunction(name);
}

void EnvironmentVM::OnModuleLoaded(uint32_t slot, ExecutableModule* module) {
  for (uint32_t i = 0; i < m_arrayPlugin.GetLength(); ++i)
    if (PLUGIN_FUNCTIONS* f = m_arrayPlugin[i]->m_pFunctions; f && f->pfnOnModuleLoaded)
      f->pfnOnModuleLoaded(this, slot, module);
}

void EnvironmentVM::OnModuleUnloaded(uint32_t slot, ExecutableModule* module) {
  for (uint32_t i = 0; i < m_arrayPlugin.GetLength(); ++i)
    if (PLUGIN_FUNCTIONS* f = m_arrayPlugin[i]->m_pFunctions; f && f->pfnOnModuleUnloaded)
      f->pfnOnModuleUnloaded(this, slot, module);
}

void EnvironmentVM::OnContextStarted(ThreadObject* thread) {
  for (uint32_t i = 0; i < m_arrayPlugin.GetLength(); ++i)
    if (PLUGIN_FUNCTIONS* f = m_arrayPlugin[i]->m_pFunctions; f && f->pfnOnContextStarted)
      f->pfnOnContextStarted(this, thread);
}

void EnvironmentVM::OnContextEnded(ThreadObject* thread) {
  for (uint32_t i = 0; i < m_arrayPlugin.GetLength(); ++i)
    if (PLUGIN_FUNCTIONS* f = m_arrayPlugin[i]->m_pFunctions; f && f->pfnOnContextEnded)
      f->pfnOnContextEnded(this, thread);
}

uint32_t EnvironmentVM::ClearInterrupt(ZCSMirel2Processor::Context* context, uint32_t flags) {
  for (uint32_t i = 0; i < m_arrayPlugin.GetLength(); ++i) {
    if (!(flags & ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT)) break;
    if (PLUGIN_FUNCTIONS* f = m_arrayPlugin[i]->m_pFunctions; f && f->pfnOnInterrupt)
      flags = f->pfnOnInterrupt(this, context, flags);
  }
  return flags;
}

void EnvironmentVM::ReportException(ZCSMirel2Processor::Context* context, const char16_t* message) {
  for (uint32_t i = 0; i < m_arrayPlugin.GetLength(); ++i)
    if (PLUGIN_FUNCTIONS* f = m_arrayPlugin[i]->m_pFunctions; f && f->pfnOnException)
      if (f->pfnOnException(this, context, message)) return;
  StandardVM::ReportException(context, message);
}

// --- custom elements ---

void EnvironmentVM::ParseOtherElement(MSystem::SXMLDocument* element) {
  if (!element) return;
  const MSystem::SString& tag = element->GetTagName();
  if (tag == u"module") {
    LoadPlugin(element);
  } else if (tag == u"sound") {
    SetSoundFormat(element);
  } else if (tag == u"opengl") {
    ReadOpenGLOptions(element);
  } else {
    // "fonts" and the other readers of the layers above.
    MSystem::SEnvironment::ParseOtherElement(element);
  }
}

void EnvironmentVM::LoadPlugin(MSystem::SXMLDocument* element) {
  const MSystem::SString* file = element ? element->GetAttribute(u"file") : nullptr;
  if (!file) return;
  const MSystem::SString* argument = element->GetAttribute(u"arg");
  MSystem::SArray<unsigned char> bytes;
  const char* path = Ansi(file->GetString(), bytes);
  PluginObject* plugin = PluginObject::Load(path, this, argument ? argument->GetString() : nullptr);
  if (!plugin) return;
  m_arrayPlugin.Add(plugin);
}

void EnvironmentVM::SetSoundFormat(MSystem::SXMLDocument* element) {
  if (!element) return;
  MirelGL::MGLSoundFormat format{};
  format.frequency = static_cast<uint32_t>(element->GetAttrInteger(u"frequency", 44100));
  format.channels = static_cast<uint32_t>(element->GetAttrInteger(u"channels", 2));
  format.bitsPerSample = static_cast<uint32_t>(element->GetAttrInteger(u"bits_per_sample", 16));
  MirelGL::MGLDirectSoundPlayer::InitializeDirectSound(format);
}

void EnvironmentVM::ReadOpenGLOptions(MSystem::SXMLDocument* element) {
  if (!element) return;
  for (const MirelGL::OPENGL_OPTION& option : MirelGL::g_openglOptions) {
    if (option.pSwitch) {
      const MSystem::SString* value = element->GetAttribute(option.name);
      if (!value) continue;
      if (*value == u"disabled") *option.pSwitch = true;
      else if (*value == u"enabled") *option.pSwitch = false;
    } else if (element->GetAttribute(option.name)) {
      *option.pLimit = static_cast<int32_t>(element->GetAttrInteger(option.name, *option.pLimit));
    }
  }
  const MSystem::SString* cache = element->GetAttribute(u"program_cache");
  if (!cache || cache->IsEmpty()) return;
  // Without network access a cache on the network is not read.
  if (!m_bNetworkAccess && MSystem::IsNetworkPath(cache->GetString())) return;
  if (!m_pShaderBinaryLibrary) m_pShaderBinaryLibrary = new MirelGL::S3DShaderBinaryLibrary;
  if (!m_pShaderBinaryLibrary) return;
  MSystem::SFileInterface* file = nullptr;
  // A FIFO named as the cache would stop start-up until a writer came: the
  // open itself takes regular files only (a check of the name before it
  // misses a mount's folder and a file swapped in between).
  constexpr uint32_t kCacheFlags = kOpenModuleFlags | MSystem::openRegularOnly;
  if (MSystem::SEnvironmentInterface* settings = MSystem::SEnvironmentInterface::m_pDefault)
    file = settings->OpenFile(cache->GetString(), kCacheFlags);
  if (!file && MSystem::g_pURLOpener) file = MSystem::g_pURLOpener->OpenFile(cache->GetString(), kCacheFlags);
  if (!file) file = MSystem::SFile::NewOpen(cache->GetString(), kCacheFlags);
  MSystem::SArray<unsigned char> bytes;
  const char* path = Ansi(cache->GetString(), bytes);
  if (file && file->GetLength() < kCacheFileLimit) {
    const uint32_t version = static_cast<uint32_t>(element->GetAttrInteger(u"program_ver", 0));
    if (m_pShaderBinaryLibrary->Load(file, version) == 0)
      MSystem::Trace("loaded OpenGL program chache '%s'.\n", path);
    else
      MSystem::Trace("failed to load OpenGL program chache '%s'.\n", path);
  } else {
    MSystem::Trace("failed to open OpenGL program chache '%s'.\n", path);
  }
  MirelGL::g_pShaderBinaryLibrary = m_pShaderBinaryLibrary;
  delete file;
}

// --- keep-alive sound ---

void EnvironmentVM::PlaySilence(uint32_t milliseconds, uint32_t frequency, uint32_t channels, uint32_t bitsPerSample) {
  auto* player = new MirelGL::MGLSoundPlayer;
  if (!player) return;
  const MirelGL::MGLSoundFormat format{0, frequency, channels, bitsPerSample};
  if (player->Open(&format) != 0) {
    delete player;
    return;
  }
  const uint64_t bytes = uint64_t{milliseconds} * frequency / 1000 * channels * bitsPerSample / 8;
  std::vector<uint8_t> silence(static_cast<size_t>(bytes < 0xFFFFFFFF ? bytes : 0), bitsPerSample == 8 ? 0x80 : 0);
  player->WriteStatic(silence.data(), static_cast<uint32_t>(silence.size()));
  player->Play(1);
  StopSilence();
  m_pSilentSound = player;
  m_bOwnsSilentSound = true;
}

void EnvironmentVM::StopSilence() {
  if (!m_pSilentSound) return;
  m_pSilentSound->Stop();
  if (m_bOwnsSilentSound) delete m_pSilentSound;
  m_pSilentSound = nullptr;
  m_bOwnsSilentSound = false;
}

}  // namespace ZCSMirel2
