// A scene-composer plug-in library for the tests, built in variants:
// PLUGIN_NO_ENTRY exports no entry function, PLUGIN_NULL_TABLE returns no
// table, otherwise the plain export returns a table whose create and
// destroy record the host argument. PLUGIN_TAG names the variant in the
// state the test reads through composer_test_plugin_state.
#include <cstdint>

#include "common/mirelglx/render/composition/s3d_scene_composer_plugin.h"

using MirelGL::S3DSCENE_PLUGIN_ENTRY;
using MirelGL::S3DSCENE_PLUGIN_FUNCTIONS;

namespace composer_test_plugin {

struct State {
  const char* tag;
  int entryCalls;
  int creates;
  int destroys;
  void* createdWith;
  void* destroyedWith;
};
State g_state{PLUGIN_TAG, 0, 0, 0, nullptr, nullptr};
int g_handle = 0;

extern "C" {
void* Create(void* host, const S3DSCENE_PLUGIN_FUNCTIONS*) {
  ++g_state.creates;
  g_state.createdWith = host;
  return &g_handle;
}
void Destroy(void* host, void*) {
  ++g_state.destroys;
  g_state.destroyedWith = host;
}
void* EntryCreate(void*, const S3DSCENE_PLUGIN_ENTRY* e, intptr_t) { return const_cast<S3DSCENE_PLUGIN_ENTRY*>(e); }
int32_t EntrySecond(void*, const S3DSCENE_PLUGIN_ENTRY*, intptr_t p) { return int32_t(p) + 1; }
const S3DSCENE_PLUGIN_ENTRY kEntries[] = {
    {2, 0, u"first", u"instance_entry", &EntryCreate, &EntrySecond},
    {1, 0, u"second", u"bullet", &EntryCreate, &EntrySecond},
};
const S3DSCENE_PLUGIN_ENTRY* Entries(void*, uint32_t* count) {
  *count = 2;
  return kEntries;
}
intptr_t Begin(void*, intptr_t p) { return p * 2; }
void End(void*, intptr_t) {}
void Call(void*, intptr_t, intptr_t) {}
const S3DSCENE_PLUGIN_FUNCTIONS kTable = {&Create, &Destroy, &Entries, &Begin, &End, &Call};
}


extern "C" __attribute__((visibility("default"))) State* composer_test_plugin_state() { return &g_state; }

#ifndef PLUGIN_NO_ENTRY
extern "C" __attribute__((visibility("default"))) const S3DSCENE_PLUGIN_FUNCTIONS* s3dscene_GetPluginEntry() {
  ++g_state.entryCalls;
#ifdef PLUGIN_NULL_TABLE
  return nullptr;
#else
  return &kTable;
#endif
}
#endif

}  // namespace composer_test_plugin
