// Object records of every class that can be made by name (the graphics
// layer's and the sprite layer's). Input: a byte choosing the class (its
// index in the list of names, modulo the count; 255 takes the rest of the
// input as a whole record), then the body. The record's name and body length
// are built around the body, so most inputs reach the class's ReadData. An
// object that loads is duplicated, saved and loaded again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "support/memory_file.h"
#include "system/s_system.h"

namespace {

std::vector<std::u16string>& ClassNames() {
  static std::vector<std::u16string> names;
  return names;
}

void CollectClassNames() {
  auto& names = ClassNames();
  for (const auto& row : MirelGL::MGLObject::s_builtinObjectCreators)
    if (row.pfnCreate && row.pwszClassName) names.emplace_back(row.pwszClassName);
  for (auto* pair = MirelGL::MGLObject::s_pFirstObjectCreatorPair; pair; pair = pair->pNext) {
    if (!pair->pszClassName || !pair->pfnCreate) continue;
    std::u16string name;
    for (const char* c = pair->pszClassName; *c; ++c) name.push_back(char16_t(static_cast<unsigned char>(*c)));
    bool known = false;
    for (const auto& n : names) known |= n == name;
    if (!known) names.push_back(name);
  }
}

void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  std::atexit([] { MSystem::Finalize(); });
  CollectClassNames();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || ClassNames().empty()) return 0;
  std::vector<uint8_t> record;
  if (data[0] == 255) {
    record.assign(data + 1, data + size);
  } else {
    const std::u16string& name = ClassNames()[data[0] % ClassNames().size()];
    PutWord(record, uint32_t(name.size()));
    for (char16_t c : name) record.push_back(uint8_t(c)), record.push_back(uint8_t(c >> 8));
    PutWord(record, uint32_t(size - 1));
    record.insert(record.end(), data + 1, data + size);
  }
  // A load run's mapper, as compositions read scene spaces and items.
  MirelGL::MGLObjectSavingMapper mapper;
  mapper.Attach();
  struct Detach {
    MirelGL::MGLObjectSavingMapper& mapper;
    ~Detach() { mapper.Detach(); }
  } detach{mapper};
  test_support::MemoryFile in(record);
  MirelGL::MGLObject* object = MirelGL::MGLObject::ReadObject(&in);
  if (!object) return 0;
  MirelGL::MGLObject* copy = object->Duplicate();
  test_support::MemoryFile out;
  out.capacity = 1u << 24;
  if (MirelGL::MGLObject::WriteObject(copy ? copy : object, &out) == 0) {
    test_support::MemoryFile again(out.Contents());
    delete MirelGL::MGLObject::ReadObject(&again);
  }
  delete copy;
  delete object;
  return 0;
}
