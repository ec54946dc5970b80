// A plug-in library for the module tests. What it does is chosen when it is
// built (PLUGIN_TAG names it in the trail; PLUGIN_WITH_CLASS adds a class
// "PluginClass<tag>" to the global namespace; PLUGIN_NO_ENTRY leaves out the
// entry point, PLUGIN_NULL_ENTRY makes it return null, PLUGIN_THROW_ENTRY throw, PLUGIN_REENTER makes
// it ask the current machine's producer again). Every step is written to
// the trail the test executable exports, which outlives any machine.
#include <mutex>
#include <stdexcept>
#include <string>

#include "vantor/vantor_class.h"
#include "vantor/vantor_module.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_virtual_machine.h"

extern "C" void VantorTestPluginEvent(const char* event);

namespace vantor_test_plugin {

#ifndef PLUGIN_TAG
#define PLUGIN_TAG "?"
#endif

void Note(const char* what) { VantorTestPluginEvent((std::string(what) + ":" PLUGIN_TAG).c_str()); }

struct LoadNote {
  LoadNote() { Note("load"); }
} g_loadNote;

void TagNative(Vantor::LContext&) { Note("native"); }

class TestModule : public Vantor::LModule {
 public:
  ~TestModule() override { Note("destroy"); }
  void ImportTo(Vantor::LVirtualMachine& machine) override {
    Note("import");
    Vantor::LPtr<Vantor::LNamespace> global(machine.GetGlobalNamespace());
    if (!global) return;
    std::lock_guard<std::recursive_mutex> lock(global->GetLock());
    machine.AddNativeFunction(u"PluginTest." PLUGIN_TAG_U, TagNative);
#ifdef PLUGIN_WITH_CLASS
    // A class of its own, which the current package lists.
    auto* cls = new Vantor::LClass(&machine, nullptr, machine.GetClassClass(), u"PluginClass" PLUGIN_TAG_U);
    global->AddClassAs(u"PluginClass" PLUGIN_TAG_U, cls);
    Vantor::LPtr<Vantor::LClass>::Release(cls);
#endif
  }
};


#ifndef PLUGIN_NO_ENTRY
extern "C" __attribute__((visibility("default"))) Vantor::LModule* VantorPluginEntryPoint() {
  Note("entry");
#if defined(PLUGIN_NULL_ENTRY)
  return nullptr;
#elif defined(PLUGIN_THROW_ENTRY)
  throw std::runtime_error("entry point failed");
#else
#ifdef PLUGIN_REENTER
  if (Vantor::LVirtualMachine* machine = Vantor::LVirtualMachine::GetCurrent()) {
    std::shared_ptr<Vantor::LModule> again = machine->GetModuleProducer().LoadModule(PLUGIN_NAME_U);
    Note(again ? "reentered-module" : "reentered-empty");
  }
#endif
  return new TestModule();
#endif
}
#endif

}  // namespace vantor_test_plugin

// The file's macros end with it: test files are compiled several to a unit.
#undef PLUGIN_TAG
