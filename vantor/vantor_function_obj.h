// Script function objects: the callable values of the language, reached
// through function tables and namespaces.
#pragma once
#include <memory>

#include "vantor/vantor_script_object.h"

namespace Vantor {

class LPrototype;

class LFunctionObj : public LObject {
 public:
  // A function of functionClass over prototype (null: an empty function).
  LFunctionObj(LClass* functionClass, std::shared_ptr<LPrototype> prototype)
      : LObject(functionClass), m_prototype(std::move(prototype)) {}

  LString m_name;
  LClass* m_ownerClass = nullptr;
  std::shared_ptr<LPrototype> m_prototype;
};

}  // namespace Vantor
