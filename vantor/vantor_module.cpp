#include "vantor/vantor_module.h"

#include <algorithm>
#include <string>

#include "platform/shared_object.h"
#include "vantor/vantor_file.h"

namespace Vantor {

constinit LPluginExporter LPluginExporter::s_exporter;
constinit std::mutex LPluginExporter::s_lock;

namespace {

// The producers whose functions run on this thread, innermost last.
thread_local std::vector<const LModuleProducer*> t_producing;

class ProducingScope {
 public:
  explicit ProducingScope(const LModuleProducer* producer) { t_producing.push_back(producer); }
  ~ProducingScope() { t_producing.pop_back(); }
  ProducingScope(const ProducingScope&) = delete;
  ProducingScope& operator=(const ProducingScope&) = delete;
};

bool IsProducingOnThisThread(const LModuleProducer* producer) {
  return std::find(t_producing.begin(), t_producing.end(), producer) != t_producing.end();
}

}  // namespace

LModuleProducer::LModuleProducer(const LModuleProducer& other) : Object() {
  std::lock_guard<std::mutex> lock(other.m_lock);
  m_producers = other.m_producers;
  m_modules = other.m_modules;
}

LModuleProducer& LModuleProducer::operator=(const LModuleProducer& other) {
  if (this == &other) return *this;
  std::scoped_lock lock(m_lock, other.m_lock);
  m_producers = other.m_producers;
  m_modules = other.m_modules;
  return *this;
}

std::shared_ptr<LModule> LModuleProducer::FindModule(const char16_t* name) {
  if (!name) return {};
  std::lock_guard<std::mutex> lock(m_lock);
  auto found = m_modules.find(LString(name));
  return found != m_modules.end() ? found->second : std::shared_ptr<LModule>();
}

std::shared_ptr<LModule> LModuleProducer::LoadModule(const char16_t* name) {
  if (!name) return {};
  const LString key(name);
  std::vector<LModuleProducerFunc> producers;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_modules.find(key);
    if (found != m_modules.end()) return found->second;
    // Asked again from inside one of its own functions: the outer call is
    // still producing, and asking the functions again would recurse.
    if (IsProducingOnThisThread(this)) return {};
    producers = m_producers;
  }
  std::shared_ptr<LModule> module;
  {
    ProducingScope scope(this);
    for (const LModuleProducerFunc& producer : producers) {
      if (!producer) continue;
      module = producer(key.c_str());
      if (module) break;
    }
  }
  if (!module) return {};
  std::lock_guard<std::mutex> lock(m_lock);
  // Another thread may have produced the name meanwhile: its module stays.
  return m_modules.emplace(key, std::move(module)).first->second;
}

void LModuleProducer::AddProducer(const std::shared_ptr<LModuleProducer>& producer) {
  if (!producer) return;
  std::lock_guard<std::mutex> lock(m_lock);
  m_producers.push_back([producer](const char16_t* name) { return producer->LoadModule(name); });
}

void LModuleProducer::AddProducerFunction(const LModuleProducerFunc& function) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_producers.push_back(function);
}

LPluginModuleProducer::LPluginModuleProducer(const char16_t* directory) : m_directory(directory ? directory : u"") {}

bool LPluginModuleProducer::IsPlainModuleName(const char16_t* name) {
  if (!name || !*name) return false;
  const std::u16string_view text(name);
  if (text == u"." || text == u"..") return false;
  for (size_t i = 0; i < text.size(); i++) {
    const char16_t c = text[i];
    if (c == u'/' || c == u'\\' || c == u':') return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      i++;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::shared_ptr<LModule> LPluginModuleProducer::LoadModule(const char16_t* name) {
  // A script's "@import" names a module, never a place: paths, drives and
  // URLs would load native code from anywhere.
  if (!IsPlainModuleName(name)) return {};
  LString path;
  JoinFilePath(path, m_directory.c_str(), name, u'/');
  std::vector<uint8_t> bytes;
  path.ToUTF8(bytes);
  std::string file(bytes.begin(), bytes.end());
  file += ".so";
  void* library = platform::LoadProgramFolderSharedObject(file);
  if (!library) return {};
  // A library without the entry point stays loaded, as every other.
  void* entry = platform::FindSharedObjectSymbol(library, "VantorPluginEntryPoint");
  if (!entry) return {};
  // The engine raises no host exceptions: one out of a plug-in's entry
  // point counts as no module.
  LModule* module = nullptr;
  try {
    module = reinterpret_cast<VantorPluginEntryPointFunc>(entry)();
  } catch (...) {
    return {};
  }
  if (!module) return {};
  return std::shared_ptr<LModule>(module, [](LModule* owned) { delete owned; });
}

void LPluginExporter::AddModule(const std::shared_ptr<LModule>& module) {
  std::lock_guard<std::mutex> lock(s_lock);
  s_exporter.m_modules.push_back(module);
}

void LPluginExporter::ImportTo(LVirtualMachine& machine) {
  for (size_t i = 0;; i++) {
    std::shared_ptr<LModule> module;
    {
      std::lock_guard<std::mutex> lock(s_lock);
      if (i >= s_exporter.m_modules.size()) break;
      module = s_exporter.m_modules[i];
    }
    // An exporter among them would import the same list again, for ever.
    if (module && !dynamic_cast<LPluginExporter*>(module.get())) module->ImportTo(machine);
  }
}

}  // namespace Vantor
