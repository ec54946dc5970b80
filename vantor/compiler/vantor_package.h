// Packages: what one loading unit (the system, an imported module) defined
// in a machine. While a package is the thread's current one, every
// namespace or class added to a namespace and every recorded type is
// listed in it.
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
  // kind: 0 the system, 2 an imported module. Null name is "".
  LPackage(int32_t kind, const char16_t* name) : m_kind(kind), m_name(name ? name : u"") {}

  // The calling thread's current package (null at thread start).
  static LPackage* Current();
  static void SetCurrent(LPackage* package);

  int32_t m_kind;
  LString m_name;
  std::vector<LObject*> m_definedClasses;                     // not counted
  std::vector<std::pair<LNamespace*, LString>> m_definedTypes;  // (namespace, type name)
};

// Makes a package current for a scope and puts the previous one back, also
// when the scope is left by an exception.
class LCurrentPackageScope {
 public:
  explicit LCurrentPackageScope(LPackage* package) : m_saved(LPackage::Current()) { LPackage::SetCurrent(package); }
  ~LCurrentPackageScope() { Restore(); }
  LCurrentPackageScope(const LCurrentPackageScope&) = delete;
  LCurrentPackageScope& operator=(const LCurrentPackageScope&) = delete;
  void Restore() { LPackage::SetCurrent(m_saved); }

 private:
  LPackage* m_saved;
};

}  // namespace Vantor
