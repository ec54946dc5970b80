// Arbitrary bytes read as an executable module file; whatever was read (a
// failed read keeps part of a module) is relocated into a slot against
// fresh machine name tables, linked against itself and a second copy, and
// its functions are looked up by offset. Every patch must stay inside the
// code image, and a module that read successfully must only name places
// inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/qlncs/qlncs_executable_module.h"
#include "system/s_smart_buffer.h"

namespace {

using ZCSMirel2::ExecutableModule;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Fits(const ExecutableModule::OffsetList& list, uint64_t length, uint32_t bytes) {
  for (uint32_t i = 0; i < list.GetLength(); ++i)
    if (uint64_t{list[i]} + bytes > length) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MSystem::SSmartBuffer file;
  if (size) file.Write(data, static_cast<uint32_t>(size));
  file.Seek(0, 0);
  ExecutableModule* module = new ExecutableModule;
  ExecutableModule* copy = new ExecutableModule;
  const uint32_t result = module->ReadModule(&file);
  file.Seek(0, 0);
  copy->ReadModule(&file);
  const uint64_t length = module->m_imageCode.GetLength();
  if (result == 0) {
    Check(Fits(module->m_arrayCodeRelocation, length, 8) && Fits(module->m_arrayGlobalRelocation, length, 8) &&
          Fits(module->m_arrayConstRelocation, length, 8) && Fits(module->m_arraySharedRelocation, length, 8) &&
          Fits(module->m_arrayClassReference, length, 4) && Fits(module->m_arrayNakedReference, length, 4));
  }
  MSystem::SSortedStringArray classNames, nakedNames;
  classNames.Add(new MSystem::SString(u"MSystem::Buffer"));
  module->Relocate(2, classNames, nakedNames);
  copy->Relocate(0xFFFFFF, classNames, nakedNames);
  Check(module->m_imageCode.GetLength() == length);
  ExecutableModule::ModuleArray modules;
  modules.Add(nullptr);
  modules.Add(copy);
  modules.Add(module);
  const uint32_t references = module->m_tableFunctionReference.GetLength() + module->m_tableGlobalReference.GetLength() +
                              module->m_tableConstReference.GetLength() + module->m_tableSharedReference.GetLength();
  Check(module->LinkReferences(modules) <= references);
  for (uint32_t i = 0; i < module->m_tableFunction.GetLength(); ++i) {
    const ExecutableModule::FUNCTION_INFO& info = module->m_tableFunction.GetValueAt(i);
    const ExecutableModule::FUNCTION_INFO* record = nullptr;
    const char16_t* name = module->FindFunctionByOffset(info.offsetCode, &record);
    Check((name == nullptr) == (record == nullptr));
    if (info.sizeCode > 0) Check(name != nullptr);
    module->FindFunctionByOffset(info.offsetCode + static_cast<uint32_t>(info.sizeCode), nullptr);
    for (uint32_t k = 0; k < info.arrayAttribute.GetLength(); ++k) {
      const ExecutableModule::FUNCTION_ATTRIBUTE& attribute = info.arrayAttribute[k];
      Check(attribute.present <= attribute.size);
      Check(uint64_t{attribute.offset} + attribute.present <= info.bytesAttribute.GetLength());
      info.GetAttributeByte(attribute, attribute.size - 1);
    }
  }
  module->Clear();
  delete copy;
  delete module;
  return 0;
}
