// Tag processors: the kernel's plug-ins that run tags.
//
// DGLEpicProcessor is the interface the kernel calls (tag look-up, frame
// and broadcast hooks, skip hooks). DGLEpicFuncProcessor builds its tag
// table once, at construction, from a static list of EpicFunctionEntry
// records: one record per tag, each linked by its own static initialiser
// (record.next = head; head = &record), so a list runs in the reverse order
// of its file's records. Look-ups compare code units exactly ("Jump" is
// not "jump") and take no lock: the table never changes after construction.
// A processor built before main may miss records and is not supported.
#pragma once
#include <cstdint>

#include "common/dravin/dgl_epic_function.h"
#include "common/dravin/dgl_object.h"
#include "common/dravin/dgl_script_value.h"
#include "system/s_array.h"
#include "system/s_sorted_string_array.h"
#include "system/s_string.h"

namespace DravinGL {

// Skip kinds: bit numbers of a thread's skip mask.
enum : int32_t {
  DGL_SKIP_TIME = 0,
  DGL_SKIP_MESSAGE = 1,
  DGL_SKIP_EFFECT = 2,
  DGL_SKIP_EVENT = 3,
};

struct EpicFunctionEntry {
  const char16_t* pwszTagName;
  EpicFunction pfnHandler;
  EpicFunctionEntry* pNext;
};

// Links record at the head of the list; a processor file's records are
// linked by EPIC_FUNCTION_ENTRY lines. A record already in the list stays
// where it is: linking it again would close the list into a cycle, and
// every table built from it would never end.
inline EpicFunctionEntry* LinkEpicFunctionEntry(EpicFunctionEntry*& head, EpicFunctionEntry& record) {
  for (const EpicFunctionEntry* linked = head; linked; linked = linked->pNext)
    if (linked == &record) return record.pNext;
  record.pNext = head;
  head = &record;
  return record.pNext;
}

// One tag record of a processor class, linked before main:
//   EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, jump)
// defines the record of tag "jump" run by Class::epic_jump on the list head
// Class::s_pFirstEpicFunction.
#define EPIC_FUNCTION_ENTRY(Class, tag)                                                       \
  static ::DravinGL::EpicFunctionEntry s_epicEntry_##tag{u## #tag, &Class::epic_##tag, nullptr}; \
  [[maybe_unused]] static const bool s_epicLinked_##tag =                                     \
      (::DravinGL::LinkEpicFunctionEntry(Class::s_pFirstEpicFunction, s_epicEntry_##tag), true);

class DGLEpicProcessor : public DGLObject {
  ZSL_DECLARE_CLASS(DGLEpicProcessor, DGLObject)
 public:
  DGLEpicProcessor() = default;
  ~DGLEpicProcessor() override = default;

  DGLKernel* GetKernel() override { return m_pKernel; }

  // The name of the processor's element in saved state.
  virtual const char16_t* GetName() = 0;
  virtual void LoadConfiguration(MSystem::SXMLDocument* configuration) = 0;
  virtual EpicFunction FindTagHandler(const char16_t* tagName) = 0;
  virtual void OnFrame() = 0;
  virtual void OnStart() {}
  virtual void OnFadeOut(int32_t milliseconds) { (void)milliseconds; }
  virtual void OnClear() {}
  virtual bool IsSkipping(int32_t skipKind) {
    (void)skipKind;
    return false;
  }
  virtual void OnSkipped(int32_t skipKind) { (void)skipKind; }
  virtual int64_t AdjustWaitTime(int64_t time, int32_t skipKind) {
    (void)skipKind;
    return time;
  }
  virtual void SetKernel(DGLKernel* kernel) { m_pKernel = kernel; }
  virtual void OnDetach() {}

  // Attribute evaluation for handlers, in the thread's script language
  // (dgl_epic_processor_eval.cpp). Each falls back to its default without
  // a kernel, without a compiled expression, without a result and after an
  // exception (which the kernel reports first).
  bool EvaluateCondition(DGLThread* thread, DGLCode* element, const char16_t* text, bool def);
  bool EvaluateBoolean(DGLThread* thread, const char16_t* text, bool def);
  int64_t EvaluateInteger(DGLThread* thread, const char16_t* text, int64_t def);
  double EvaluateReal(DGLThread* thread, const char16_t* text, double def);
  MSystem::SString EvaluateString(DGLThread* thread, const char16_t* text, const char16_t* def);
  ScriptValue EvaluateValue(DGLThread* thread, const char16_t* text);
  void ExecuteScript(DGLThread* thread, DGLCode* element, const char16_t* text);
  MSystem::SString ExpandText(DGLThread* thread, const char16_t* text);

 protected:
  DGLKernel* m_pKernel = nullptr;
};

class DGLEpicFuncProcessor : public DGLEpicProcessor {
  ZSL_DECLARE_CLASS(DGLEpicFuncProcessor, DGLEpicProcessor)
 public:
  // The table of the records from first on (along next), under name.
  DGLEpicFuncProcessor(const EpicFunctionEntry* first, const char16_t* name);
  ~DGLEpicFuncProcessor() override = default;

  const char16_t* GetName() override { return m_strName.GetString(); }
  void LoadConfiguration(MSystem::SXMLDocument*) override {}
  EpicFunction FindTagHandler(const char16_t* tagName) override;
  void OnFrame() override {}

  uint32_t GetTagCount() const { return m_tagNames.GetLength(); }
  const char16_t* GetTagNameAt(uint32_t i) const {
    return i < m_tagNames.GetLength() ? m_tagNames[i]->GetString() : nullptr;
  }

 private:
  MSystem::SSortedStringArray m_tagNames;
  MSystem::SPointerArray<const EpicFunctionEntry> m_records;
  MSystem::SString m_strName;
};

}  // namespace DravinGL
