// The environment machine's plug-ins: a shared object whose entry point
// hands out a table of functions that the machine calls.
#include "common/qlncs/qlncs_environment_vm.h"
#include "platform/shared_object.h"

namespace ZCSMirel2 {

ZSL_IMPLEMENT_NAMED_CLASS(EnvironmentVM::PluginInterface, "ZCSMirel2::EnvironmentVM::PluginInterface")
ZSL_IMPLEMENT_NAMED_CLASS(EnvironmentVM::PluginObject, "ZCSMirel2::EnvironmentVM::PluginObject")

namespace {
// The decorated name first, then the plain one.
const char* const kEntryNames[] = {"_SVM_PLUGIN_ENTRYPOINT@4", "SVM_PLUGIN_ENTRYPOINT"};
}  // namespace

EnvironmentVM::PluginInterface::PluginInterface(EnvironmentVM* machine, PLUGIN_FUNCTIONS* functions,
                                                const char16_t* argument)
    : m_pFunctions(functions) {
  if (m_pFunctions && m_pFunctions->pfnInitialize) m_pFunctions->pfnInitialize(machine, argument);
}

EnvironmentVM::PluginInterface::~PluginInterface() {
  if (m_pFunctions && m_pFunctions->pfnRelease) m_pFunctions->pfnRelease();
}

EnvironmentVM::PluginObject* EnvironmentVM::PluginObject::Load(const char* path, EnvironmentVM* machine,
                                                               const char16_t* argument) {
  void* module = platform::LoadSharedObject(path);
  if (!module) return nullptr;
  PLUGIN_FUNCTIONS* functions = nullptr;
  for (const char* name : kEntryNames) {
    if (void* entry = platform::FindSharedObjectSymbol(module, name)) {
      functions = reinterpret_cast<PluginEntry>(entry)(kPluginVersion);
      break;
    }
  }
  auto* plugin = new PluginObject(machine, functions, argument);
  if (!plugin) return nullptr;
  plugin->m_hModule = module;
  return plugin;
}

EnvironmentVM::PluginObject::~PluginObject() {
  if (m_pFunctions && m_pFunctions->pfnRelease) m_pFunctions->pfnRelease();
  m_pFunctions = nullptr;
  platform::UnloadSharedObject(m_hModule);
}

void* EnvironmentVM::PluginObject::GetFunction(const char* name) {
  return platform::FindSharedObjectSymbol(m_hModule, name);
}

}  // namespace ZCSMirel2
