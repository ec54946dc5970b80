// A machine plug-in for the environment machine's tests. Its argument
// chooses what it does ("init-only", "clear", "handle", "make", several
// joined by '+'); every call is written to the trail that the test
// executable exports, which outlives the plug-in's unloading.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/qlncs/qlncs_environment_vm.h"
#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/zcs_mirel2_context.h"

extern "C" char g_qlncsPluginTrail[4096];

namespace qlncs_test_plugin {

using ZCSMirel2::EnvironmentVM;

#ifndef PLUGIN_LETTER
#define PLUGIN_LETTER "?"
#endif

bool g_clear = false;
bool g_handle = false;
bool g_make = false;

void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Note(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::strncat(g_qlncsPluginTrail, PLUGIN_LETTER ":", sizeof g_qlncsPluginTrail - std::strlen(g_qlncsPluginTrail) - 1);
  std::strncat(g_qlncsPluginTrail, line, sizeof g_qlncsPluginTrail - std::strlen(g_qlncsPluginTrail) - 1);
  std::strncat(g_qlncsPluginTrail, ";", sizeof g_qlncsPluginTrail - std::strlen(g_qlncsPluginTrail) - 1);
}

// An object whose code lives in this library.
class PluginMade : public ZCSMirel2::BufferObject {
 public:
  ~PluginMade() override { Note("made-deleted"); }
  const char16_t* GetTypeName() override { return u"Plugin::Made"; }
};

void Initialize(EnvironmentVM*, const char16_t* argument);
void Release() { Note("release"); }
void ModuleLoaded(EnvironmentVM* machine, uint32_t slot, ZCSMirel2::ExecutableModule*) {
  Note("loaded(%u)", slot);
  if (g_make) machine->RegisterObject(new PluginMade, ZCSMirel2::kKindShared);
}
void ModuleUnloaded(EnvironmentVM*, uint32_t slot, ZCSMirel2::ExecutableModule*) { Note("unloaded(%u)", slot); }
void ContextStarted(EnvironmentVM*, ZCSMirel2::ThreadObject*) { Note("started"); }
void ContextEnded(EnvironmentVM*, ZCSMirel2::ThreadObject*) { Note("ended"); }
uint32_t Interrupt(EnvironmentVM*, ZCSMirel2Processor::Context* context, uint32_t flags) {
  Note("interrupt(%08X)", flags);
  // Taking it means going on after the 0xFD that raised it.
  if (g_clear && context) context->m_ip.offset += 1;
  return g_clear ? flags & ~0x40000000u : flags | 0x100;
}
uint8_t Exception(EnvironmentVM*, ZCSMirel2Processor::Context*, const char16_t* message) {
  char text[64] = {};
  for (int i = 0; message && message[i] && i < 63; ++i) text[i] = static_cast<char>(message[i]);
  Note("exception(%s)", text);
  return g_handle ? 1 : 0;
}

EnvironmentVM::PLUGIN_FUNCTIONS g_table = {&Initialize,    &Release,        &ModuleLoaded, &ModuleUnloaded,
                                           &ContextStarted, &ContextEnded, &Interrupt,    &Exception};

void Initialize(EnvironmentVM*, const char16_t* argument) {
  char text[64] = {};
  for (int i = 0; argument && argument[i] && i < 63; ++i) text[i] = static_cast<char>(argument[i]);
  Note("init(%s)", argument ? text : "null");
  g_clear = std::strstr(text, "clear") != nullptr;
  g_handle = std::strstr(text, "handle") != nullptr;
  g_make = std::strstr(text, "make") != nullptr;
  if (std::strstr(text, "init-only")) g_table = {&Initialize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}


extern "C" {

#ifndef PLUGIN_NO_ENTRY
__attribute__((visibility("default"))) EnvironmentVM::PLUGIN_FUNCTIONS* SVM_PLUGIN_ENTRYPOINT(uint32_t version) {
  Note("entry(%X)", version);
  // An entry point that hands out no table.
  if (std::getenv("QLNCS_TEST_PLUGIN_NO_TABLE")) return nullptr;
  return &g_table;
}
#endif

// A naked function the machine finds among the plug-in's exports.
__attribute__((visibility("default"))) const char16_t* zcs_nakedcall_PluginProbe(ZCSMirel2Processor::Context* context,
                                                                                 uint64_t*) {
  Note("probe");
  context->m_registers[0] = 4321;
  return nullptr;
}

}

}  // namespace qlncs_test_plugin

// The file's macros end with it: test files are compiled several to a unit.
#undef PLUGIN_LETTER
