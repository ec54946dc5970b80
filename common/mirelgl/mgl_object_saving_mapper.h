// MGLObjectSavingMapper: names under which a saved stream refers to objects
// stored elsewhere. Entries {name, object} in insertion order; the objects
// are not owned. At most one mapper is current per thread, kept in the
// thread's table of named objects under "MGLObjectSavingMapper".
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"
#include "zsl/zsl_result.h"

namespace MSystem {
class SFileInterface;
}  // namespace MSystem

namespace MirelGL {

class MGLObject;

class MGLObjectSavingMapper : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLObjectSavingMapper, MSystem::SObject)
 public:
  struct Entry {
    MSystem::SString strName;
    ZSLObject* pObject = nullptr;
  };

  MGLObjectSavingMapper() = default;
  MGLObjectSavingMapper(const MGLObjectSavingMapper&) = delete;
  MGLObjectSavingMapper& operator=(const MGLObjectSavingMapper&) = delete;
  // Detaches itself first when it is the calling thread's current mapper.
  ~MGLObjectSavingMapper() override;

  // The name of the first entry holding object; null when none.
  virtual const char16_t* GetObjectName(const ZSLObject* object);
  // The object of the first entry named exactly name; null when none.
  virtual ZSLObject* FindObject(const char16_t* name);

  // The first entry holding object gets the name; else the first entry of
  // that name gets the object; else a new entry is appended. Each entry is
  // tested by object, then by name. 0.
  ZSLResult SetMapping(const char16_t* name, ZSLObject* object);
  // The object's name as a counted string (count 0 when it has none); 1 for
  // an object without a name, else 0. Write errors are not reported.
  ZSLResult WriteReference(MSystem::SFileInterface* file, const ZSLObject* object);
  // The object a counted name refers to, as an MGLObject; null for an empty
  // or unknown name or a failed read. Not the caller's.
  MGLObject* ReadReference(MSystem::SFileInterface* file);

  void Attach();
  void Detach();
  static MGLObjectSavingMapper* GetCurrent();

  uint32_t GetCount() const { return m_entries.GetLength(); }

 private:
  MSystem::SObjectArray<Entry> m_entries;
};

}  // namespace MirelGL
