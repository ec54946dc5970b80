// Installing the engine bindings' classes into every Kavren machine.
//
// One table lists each native class with the registering step it belongs
// to, in the order the machine registers them; a hook per step walks its
// rows. Later classes are added as rows of their step, in their place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavren/ks_class_registration.h"

namespace Kavren {

// Installs the hooks of every step (and, once the table has one, the
// RenderDevice provider) and the view revocation notice. Call once before
// creating machines; a second call changes nothing.
void InstallNativeClasses();

struct KSNativeClassRow {
  KSRegistrarStep step;
  const char16_t* name;
  // A new class object (one creation reference) of that script name and
  // class attribute word (0 for most; classes without the word ignore it).
  KSClass* (*make)(KSClass* classClass, const char16_t* name, uint32_t attributes);
  uint32_t attributes;
};
// The table, in registration order.
const KSNativeClassRow* GetNativeClassRows(size_t& count);

}  // namespace Kavren
