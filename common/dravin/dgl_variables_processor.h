// DravinGL::DGLVariablesProcessor: the "variables" processor. It ties the
// scenario to the script variables that outlive a scene: the game flags
// (one object of the current play, saved with the scenario state), the
// shared flags (one object of all plays) and, inside the shared flags, the
// read marks and the deeds.
//
// Read marks: one bit array per key (a module's title), mark i being bit
// 0x80 >> (i mod 8) of byte i / 8 (most significant bit first). The read
// store (the shared flags' member ".read") holds per key the bytes in
// standard Base64; the table is sorted by key (code-unit order) and
// searched by bisection. Indexes are below kReadMarkIndexLimit (2^20);
// 0xFFFFFFFF clears a key's marks; every other index is refused (0,
// nothing stored or allocated). A saved text longer than the limit's bytes
// is cut there.
//
// Deeds: the deed store (member ".deed") holds one 64-bit count per name;
// a count saturates at 0x7FFFFFFFFFFFFFFF.
//
// Loading flags: a saved value that reads as nothing (a cut or forged
// element, classes the value reader refuses, one past its depth) leaves
// the flags as they were, with one trace: flags of nothing could hold no
// flag, mark or deed again.
#pragma once
#include <cstdint>

#include "common/dravin/dgl_epic_processor.h"
#include "common/dravin/dgl_script_value.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace Kavren {
class KSVirtualMachine;
}  // namespace Kavren

namespace DravinGL {

class DGLVariablesProcessor : public DGLEpicFuncProcessor {
  ZSL_DECLARE_CLASS(DGLVariablesProcessor, DGLEpicFuncProcessor)
 public:
  struct ReadMarks {
    MSystem::SArray<uint8_t> bits;
    uint32_t count = 0;
    ScriptValue binding;
    uint8_t dirty = 0;
  };

  DGLVariablesProcessor();
  ~DGLVariablesProcessor() override;

  int32_t SaveState(MSystem::SXMLDocument* element, DGLKernel* kernel) override;
  int32_t LoadState(MSystem::SXMLDocument* element, DGLKernel* kernel) override;
  int32_t ResetState(DGLKernel*) override { return 0; }
  void LoadConfiguration(MSystem::SXMLDocument* configuration) override;
  void OnStart() override;
  void OnDetach() override;

  // The bit of the mark (0 when nothing was marked).
  uint32_t SetReadMark(const char16_t* key, uint32_t index);
  bool IsReadMarked(const char16_t* key, uint32_t index);
  ReadMarks* FindReadMarks(const char16_t* key);
  int64_t AddDeed(const char16_t* name);
  int64_t GetDeed(const char16_t* name);
  void SaveReadMarks();
  void LoadReadMarks();
  void BindReadStore();
  void BindDeedStore();
  void SaveSharedFlags(MSystem::SXMLDocument* element);
  void LoadSharedFlags(MSystem::SXMLDocument* element);
  bool AttachKavren(Kavren::KSVirtualMachine* machine);
  void SetGameFlags(const ScriptValue& value) { m_gameFlags = value; }
  void SetSharedFlags(const ScriptValue& value) { m_sharedFlags = value; }
  void SetDeedStore(const ScriptValue& value) { m_deedStore = value; }
  void SetReadStore(const ScriptValue& value);
  const ScriptValue& GetGameFlags() const { return m_gameFlags; }
  const ScriptValue& GetSharedFlags() const { return m_sharedFlags; }
  const ScriptValue& GetReadStore() const { return m_readStore; }
  const ScriptValue& GetDeedStore() const { return m_deedStore; }
  ScriptEngine& GetScriptEngine() { return m_engine; }
  uint32_t GetReadMarkKeyCount() const { return m_readMarks.GetLength(); }

  static EpicFunctionEntry* s_pFirstEpicFunction;

#define DGL_VARIABLES_TAG(tag) \
  static int32_t epic_##tag(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element);
  DGL_VARIABLES_TAG(label)
  DGL_VARIABLES_TAG(add_deed)
  DGL_VARIABLES_TAG(init_sflag)
  DGL_VARIABLES_TAG(set_sflag)
  DGL_VARIABLES_TAG(add_sflag)
#undef DGL_VARIABLES_TAG

 private:
  struct Entry {
    MSystem::SString key;
    ReadMarks marks;
  };
  uint32_t EntrySlot(const char16_t* key, bool* found) const;
  void ForgetValues();
  // *flags read from element; false (flags unchanged, one trace) when the
  // saved value reads as nothing.
  bool LoadFlags(ScriptValue* flags, MSystem::SXMLDocument* element);
  // A new string of the processor's engine holding text.
  ScriptValue NewText(const char16_t* text);

 public:
  // A new integer of the processor's engine.
  ScriptValue NewNumber(int64_t number);

 private:
  // The member of the read store named key, made an empty string when it
  // is null.
  ScriptValue BindReadMember(const char16_t* key);
  // The shared flags' member name as a store (a new map when it holds no
  // object); kind -1 when it cannot be had.
  ScriptValue BindStore(const MSystem::SString& name);

  Kavren::KSVirtualMachine* m_pMachine = nullptr;
  ScriptEngine m_engine;
  ScriptValue m_gameFlags;
  ScriptValue m_sharedFlags;
  ScriptValue m_readStore;
  ScriptValue m_deedStore;
  MSystem::SString m_strReadName;
  MSystem::SString m_strDeedName;
  MSystem::SObjectArray<Entry> m_readMarks;
};

}  // namespace DravinGL
