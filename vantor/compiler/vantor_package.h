// Packages: what one loading unit (the system, an imported module, an
// included source file) defined in a machine. While a package is the
// thread's current one, every namespace or class added to a namespace and
// every recorded type is listed in it.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "vantor/vantor_object.h"
#include "vantor/vantor_string.h"

namespace Vantor {

class LNamespace;
class LObject;

class LPackage : public Object {
 public:
  enum Kind : int32_t {
    kindSystem = 0,   // the machine's built-in package, "system"
    kindModule = 2,   // made for an imported native module
    kindInclude = 3,  // made for an included source file
  };

  // Makes a package current for a scope and puts the previous one back on
  // every way out (a return, an exception).
  class Current {
   public:
    explicit Current(LPackage* package) : m_saved(LPackage::GetCurrent()) { LPackage::SetCurrent(package); }
    ~Current() { Restore(); }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;
    void Restore() { LPackage::SetCurrent(m_saved); }

   private:
    LPackage* m_saved;
  };

  // A null name is "".
  LPackage(int32_t kind, const char16_t* name) : m_kind(kind), m_name(name ? name : u"") {}

  // The calling thread's current package (null at thread start).
  static LPackage* GetCurrent();
  static void SetCurrent(LPackage* package);
  int32_t GetKind() const { return m_kind; }

  int32_t m_kind;
  LString m_name;
  // Filled by the namespace operations while this package is current.
  std::vector<LObject*> m_definedClasses;                     // not counted
  std::vector<std::pair<LNamespace*, LString>> m_definedTypes;  // (namespace, type name)
};

}  // namespace Vantor
