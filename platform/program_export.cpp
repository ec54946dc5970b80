/*
 * Asks the dynamic linker about the ELF images loaded in this process. One function resolves a
 * name and accepts it only from the main program; the other walks the loaded segments for a byte
 * range. Neither depends on the other.
 */
#include "platform/program_export.h"

#include <cstdint>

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

bool InWritableImage(const void* address, size_t size) {
  struct Query {
    uintptr_t first, end;
    bool found;
  } query{reinterpret_cast<uintptr_t>(address), reinterpret_cast<uintptr_t>(address) + size, false};
  // A size that wraps past the top of the address space puts end below first; such a range could
  // otherwise pass the upper bound test below.
  if (!address || query.end < query.first) return false;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        auto* q = static_cast<Query*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_W)) continue;
          uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          // The memory size is used, not the file size, so zero-filled bss counts too.
          if (q->first >= start && q->end <= start + segment.p_memsz) {
            q->found = true;
            // A nonzero result ends the walk over the images.
            return 1;
          }
        }
        return 0;
      },
      &query);
  return query.found;
}

}  // namespace platform
