#include "vantor/vantor_namespace.h"

#include <vector>

namespace Vantor {

LNamespace::LNamespace(LVirtualMachine* machine, LNamespace* parent, LClass* namespaceClass, const char16_t* name)
    : LGenericObj(namespaceClass), m_machine(machine), m_name(name ? name : u"") {
  LPtr<LNamespace>::AddRef(parent);
  m_parent = parent;
}

LNamespace::LNamespace(const LNamespace& other)
    : LGenericObj(other), m_machine(other.m_machine), m_parent(other.m_parent), m_name(other.m_name) {}

LNamespace::~LNamespace() {
  std::vector<LObject*> parent{m_parent.Detach()};
  ReleaseFlat(parent);
}

bool LNamespace::AsString(LString& text) {
  GetFullName(text);
  return true;
}

LObject* LNamespace::CloneObject() { return new LNamespace(*this); }

LObject* LNamespace::DuplicateObject() { return new LNamespace(*this); }

void LNamespace::GetFullName(LString& name) {
  // The non-empty names from the root down, joined by "." (walked without
  // recursion, so any depth of nesting is printed).
  std::vector<const LString*> names;
  for (LNamespace* scope = this; scope; scope = scope->m_parent.Ptr()) {
    if (!scope->m_name.empty()) names.push_back(&scope->m_name);
  }
  std::u16string text;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!text.empty()) text += u'.';
    text += **it;
  }
  name = text;
}

}  // namespace Vantor
