// Modules: native code that adds classes and natives to a machine when a
// script imports it, found by name through module producers.
//
// A producer answers a name from its cache, else asks the producer
// functions added to it, first to last, and caches the first module one of
// them gives. Its lock guards the function list and the cache only: it is
// let go while the functions run, so a plug-in whose initialisers or entry
// point ask the same producer again cannot deadlock (a call made from
// inside the producer's own functions on the same thread gets nothing).
// When two threads produce one name at once, the module inserted first
// stays cached and both get it.
//
// A plug-in producer loads "<name>.so" from one folder relative to the
// executable's ("" the folder itself, "plugins" its plug-in folder) and
// calls the library's "VantorPluginEntryPoint". Only plain names are
// loaded: no separators, no ':' (drive or URL scheme), not "." or "..".
// Libraries are never unloaded.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vantor/vantor_object.h"
#include "vantor/vantor_string.h"

namespace Vantor {

class LVirtualMachine;

class LModule : public Object {
 public:
  ~LModule() override = default;
  // Adds the module's classes and natives to machine, under the thread's
  // current package.
  virtual void ImportTo(LVirtualMachine& machine) = 0;
};

// name → module, empty when the function cannot produce it.
using LModuleProducerFunc = std::function<std::shared_ptr<LModule>(const char16_t* name)>;

class LModuleProducer : public Object {
 public:
  LModuleProducer() = default;
  // The functions and the cache (modules shared), not the lock.
  LModuleProducer(const LModuleProducer& other);
  LModuleProducer& operator=(const LModuleProducer& other);
  ~LModuleProducer() override = default;

  // The cached module, or empty; never produces.
  virtual std::shared_ptr<LModule> FindModule(const char16_t* name);
  // The cached module, else the first one a producer function gives
  // (cached); empty when none does (nothing cached).
  virtual std::shared_ptr<LModule> LoadModule(const char16_t* name);

  // A function keeping producer and answering with its LoadModule.
  void AddProducer(const std::shared_ptr<LModuleProducer>& producer);
  void AddProducerFunction(const LModuleProducerFunc& function);

  std::vector<LModuleProducerFunc> m_producers;
  std::map<LString, std::shared_ptr<LModule>> m_modules;
  mutable std::mutex m_lock;
};

class LPluginModuleProducer : public LModuleProducer {
 public:
  // Null is the executable's own folder.
  explicit LPluginModuleProducer(const char16_t* directory);

  // Loads the library for a plain name; no lock, no cache.
  std::shared_ptr<LModule> LoadModule(const char16_t* name) override;

  // Whether name may be loaded: not empty, no '/', '\\', ':' or U+0000,
  // not "." or "..", valid UTF-16.
  static bool IsPlainModuleName(const char16_t* name);

  LString m_directory;
};

// The module that gathers others: every instance imports the modules
// registered with the static one.
class LPluginExporter : public LModule {
 public:
  constexpr LPluginExporter() = default;

  // Appends to the static exporter's modules.
  static void AddModule(const std::shared_ptr<LModule>& module);
  // Each module of the static exporter, first to last, also those added
  // meanwhile (by a plug-in loading on another thread, or by a module's
  // ImportTo). The lock guards the list only, never held while importing.
  void ImportTo(LVirtualMachine& machine) override;

  std::vector<std::shared_ptr<LModule>> m_modules;

  static LPluginExporter s_exporter;
  static std::mutex s_lock;
};

}  // namespace Vantor

// What a plug-in library exports: a module the engine then owns (deleted
// through its virtual destructor), or null.
extern "C" {
using VantorPluginEntryPointFunc = Vantor::LModule* (*)();
}
