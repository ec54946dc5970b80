// Namespaces: named scopes of the language, forming a tree through their
// parent links with the machine's global namespace at the root. Every class
// object is a namespace too.
//
// A namespace holds its parent by a counted reference and its machine by a
// plain pointer (the machine outlives its class tree).
#pragma once
#include "vantor/vantor_generic_obj.h"

namespace Vantor {

class LVirtualMachine;

class LNamespace : public LGenericObj {
 public:
  // parent gets a reference of its own; null name is "".
  LNamespace(LVirtualMachine* machine, LNamespace* parent, LClass* namespaceClass, const char16_t* name);
  // Shares the parent (counted again) and copies the name.
  LNamespace(const LNamespace& other);
  // The parent is released flat (LObject::ReleaseFlat): a chain of nested
  // namespaces is freed on a flat stack.
  ~LNamespace() override;

  // The full name.
  bool AsString(LString& text) override;
  LObject* CloneObject() override;
  LObject* DuplicateObject() override;
  // Namespaces are copied, not cloned from contents.
  LGenericObj* NewCloneShell() override { return nullptr; }

  // The parent's full name, "." and the own name; either alone when the
  // other is empty.
  virtual void GetFullName(LString& name);

  const LString& GetName() const { return m_name; }
  LVirtualMachine* GetMachine() const { return m_machine; }
  LNamespace* GetParent() const { return m_parent.Ptr(); }

  LVirtualMachine* m_machine;
  LPtr<LNamespace> m_parent;
  LString m_name;
};

}  // namespace Vantor
