// Native calls: resolving import numbers to naked and new-object functions.
#include <string>

#include "common/qlncs/qlncs_mirel2_processor.h"
#include "common/qlncs/qlncs_native_calls.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "platform/program_export.h"

namespace ZCSMirel2 {

namespace {
// The function of number n: the cached one, else resolved (null included)
// and stored. Under the machine's lock.
void* Resolve(StandardVM::IMPORT_TABLE& table, uint32_t n, StandardVM& vm, bool naked, std::u16string* name) {
  if (n < table.arrayFunction.GetLength() && table.arrayFunction[n]) return table.arrayFunction[n];
  const MSystem::SString* text = table.arrayName.GetAt(n);
  if (!text) return nullptr;
  const char16_t* chars = text->GetString() ? text->GetString() : u"";
  void* function = naked ? vm.FindNakedFunction(chars) : vm.FindNewObjectFunction(chars);
  if (n >= table.arrayFunction.GetLength()) table.arrayFunction.SetLength(n + 1);
  if (n < table.arrayFunction.GetLength()) table.arrayFunction[n] = function;
  if (!function && name) *name = chars;
  return function;
}
}  // namespace

Object* StandardVM::NewObject(ZCSMirel2Processor::Context* context, uint32_t classNumber) {
  void* function;
  {
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    function = Resolve(m_importClass, classNumber, *this, false, nullptr);
  }
  return function ? reinterpret_cast<NewObjectFunction>(function)(context, classNumber) : nullptr;
}

const char16_t* StandardVM::CallNakedFunction(ZCSMirel2Processor::Context* context, uint32_t nakedNumber,
                                              uint64_t* arguments) {
  const bool unlocked = nakedNumber < kUnlockedNakedCount;
  if (unlocked)
    if (void* function = m_unlockedNaked[nakedNumber].load(std::memory_order_acquire))
      return reinterpret_cast<NakedFunction>(function)(context, arguments);
  std::u16string name;
  void* function;
  {
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    function = Resolve(m_importNaked, nakedNumber, *this, true, &name);
    if (function && unlocked) m_unlockedNaked[nakedNumber].store(function, std::memory_order_release);
  }
  if (function) return reinterpret_cast<NakedFunction>(function)(context, arguments);
  // One text per thread: two contexts failing at once each keep their own
  // until the context has copied it.
  thread_local std::u16string t_message;
  t_message = u"system call empty vector (" + name + u")";
  return t_message.c_str();
}

void* StandardVM::FindNakedFunction(const char16_t* name) {
  if (!name) return nullptr;
  const std::u16string converted = ConvertImportName(name);
  if (void* f = FindExternalFunction((u"zcs_nakedcall_" + converted).c_str())) return f;
  if (NakedFunction f = FindNakedCallEntry(converted.c_str())) return reinterpret_cast<void*>(f);
  return reinterpret_cast<void*>(ZCSMirel2Processor::FindSystemCall(name));
}

void* StandardVM::FindNewObjectFunction(const char16_t* className) {
  if (!className) return nullptr;
  const std::u16string converted = ConvertImportName(className);
  if (void* f = FindExternalFunction((u"zcs_new_object_" + converted).c_str())) return f;
  return reinterpret_cast<void*>(FindNewObjectEntry(converted.c_str()));
}

void* StandardVM::FindExternalFunction(const char16_t* name) {
  if (!name) return nullptr;
  if (void** found = m_tableExternal.FindValue(name)) return *found;
  MSystem::SString text(name);
  MSystem::SArray<unsigned char> bytes;
  const unsigned char* ansi = text.ToMultiByte(bytes);
  return ansi ? platform::FindProgramExport(reinterpret_cast<const char*>(ansi)) : nullptr;
}

int32_t StandardVM::AddExternalFunction(const char16_t* name, void* function) {
  return m_tableExternal.SetAt(name, function);
}

void StandardVM::AddExternalFunctions(const EXTERNAL_DEFINITION* entries, int32_t count) {
  if (!entries) return;
  for (int32_t i = 0; count < 0 ? entries[i].name != nullptr : i < count; ++i)
    AddExternalFunction(entries[i].name, entries[i].function);
}

void StandardVM::ClearImportCaches() {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  for (IMPORT_TABLE* table : {&m_importClass, &m_importNaked})
    for (uint32_t i = 0; i < table->arrayFunction.GetLength(); ++i) table->arrayFunction[i] = nullptr;
  for (std::atomic<void*>& slot : m_unlockedNaked) slot.store(nullptr);
}

}  // namespace ZCSMirel2
