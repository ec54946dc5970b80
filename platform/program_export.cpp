#include "platform/program_export.h"

#include <dlfcn.h>
#include <link.h>

namespace platform {

void* FindProgramExport(const char* name) {
  if (!name) return nullptr;
  // The handle of the main program searches the libraries too; the symbol's
  // link map tells whether the program itself defines it.
  static void* const program = dlopen(nullptr, RTLD_LAZY);
  if (!program) return nullptr;
  void* address = dlsym(program, name);
  if (!address) return nullptr;
  struct link_map* programMap = nullptr;
  if (dlinfo(program, RTLD_DI_LINKMAP, &programMap) != 0 || !programMap) return nullptr;
  Dl_info info;
  struct link_map* owner = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != programMap)
    return nullptr;
  return address;
}

}  // namespace platform
