// Environment: an environment machine loading its description file.
//
// The generated opening checks `this` (the machine's cast answers its own
// part, EnvironmentVM::FromCast), takes the machine's call gate (a load
// replaces its settings document, error text and state, which another
// script thread's load on the same machine would tear) and reads the
// path. A script's environment machine reaches the network (the
// update check, the downloads) only while the host allows it
// (AllowScriptEnvironmentNetwork); by default it loads without.
#include <atomic>

#include "common/qlncs/qlncs_environment_vm.h"
#include "system/s_file.h"
#include "system/s_url_opener.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_Environment.h"

namespace Vantor::Binding {

namespace {

// Environment files: read, share reading. Outside the settings object only
// a regular file will do: a FIFO, device or folder a script names must fail
// the load instead of holding it.
constexpr uint32_t kEnvironmentOpenFlags = 0x12;
constexpr uint32_t kEnvironmentFileFlags = kEnvironmentOpenFlags | MSystem::openRegularOnly;

// The settings object's opener, then the URL opener, then the file system.
MSystem::SFileInterface* OpenEnvironmentFile(const char16_t* path) {
  if (MSystem::SEnvironmentInterface* settings = MSystem::SEnvironmentInterface::m_pDefault)
    if (MSystem::SFileInterface* file = settings->OpenFile(path, kEnvironmentOpenFlags)) return file;
  if (MSystem::SFileInterface* file = MSystem::g_defURLOpener.OpenFile(path, kEnvironmentFileFlags)) return file;
  return MSystem::SFile::NewOpen(path, kEnvironmentFileFlags);
}

std::atomic<bool> g_environmentNetwork{false};

}  // namespace

void AllowScriptEnvironmentNetwork(bool allowed) { g_environmentNetwork.store(allowed); }
bool ScriptEnvironmentNetworkAllowed() { return g_environmentNetwork.load(); }

void Quillon4_Environment_init(LContext& context) {
  LNativeArguments arguments(context);
  auto* machine = new ZCSMirel2::EnvironmentVM;
  // The holder owns the machine through its settings part.
  ZSLObject* part = machine ? static_cast<ZSLObject*>(static_cast<MSystem::SEnvironmentInterface*>(machine)) : nullptr;
  auto* holder = part ? new MSystem::SSmartObject(part) : nullptr;
  if (part && !holder) delete machine;
  AttachThis(arguments, holder);
}

namespace EnvironmentBody {

bool loadEnvironment(LContext&, Self& machine, const LString& path) {
  // An environment named by a network path is itself a download.
  const bool allowed = ScriptEnvironmentNetworkAllowed();
  MSystem::SFileInterface* file =
      allowed || !MSystem::IsNetworkPath(path.c_str()) ? OpenEnvironmentFile(path.c_str()) : nullptr;
  if (!file) return false;
  machine.SetNetworkAccess(allowed);
  const uint32_t code = machine.LoadEnvironment(file, nullptr);
  delete file;
  return code == 0;
}

}  // namespace EnvironmentBody

}  // namespace Vantor::Binding
