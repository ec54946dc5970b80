/*
 * Reads the environment, /proc and the address-space limit afresh on each call; nothing is cached.
 */
#include "platform/system_info.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <initializer_list>

namespace platform {

uint16_t UserLanguageId() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (!value || !*value) continue;
    // Two letters decide: "ja_JP.UTF-8" gives 0x0411. An LC_ALL of "C" gives 0x0409 even when LANG
    // is Japanese, since the first non-empty variable ends the search.
    return strncmp(value, "ja", 2) == 0 ? 0x0411 : 0x0409;
  }
  return 0x0409;
}

namespace {

// A "Name:  value kB" line of /proc/meminfo or /proc/self/status, in bytes.
bool ReadKilobytes(const char* path, const char* key, uint64_t* bytes) {
  FILE* f = fopen(path, "re");
  if (!f) return false;
  char line[256];
  size_t keyLength = strlen(key);
  bool found = false;
  while (fgets(line, sizeof line, f)) {
    // The colon keeps a key from matching a longer name that begins with it.
    if (strncmp(line, key, keyLength) != 0 || line[keyLength] != ':') continue;
    unsigned long long kb = 0;
    if (sscanf(line + keyLength + 1, "%llu", &kb) == 1) {
      *bytes = static_cast<uint64_t>(kb) * 1024;
      found = true;
    }
    break;
  }
  fclose(f);
  return found;
}

}  // namespace

bool GetMemoryStatus(MemoryStatus* out) {
  *out = {};
  bool ok = ReadKilobytes("/proc/meminfo", "MemTotal", &out->totalPhysical);
  // Without a MemAvailable line MemFree stands in, and the call fails only if that is missing too.
  if (!ReadKilobytes("/proc/meminfo", "MemAvailable", &out->availablePhysical))
    ok = ok && ReadKilobytes("/proc/meminfo", "MemFree", &out->availablePhysical);
  constexpr uint64_t kUserSpace = uint64_t{1} << 47;
  rlimit limit;
  out->totalVirtual = kUserSpace;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kUserSpace)
    out->totalVirtual = limit.rlim_cur;
  uint64_t used = 0;
  // A failed read leaves used at 0, so the whole space counts as available and the result is
  // unaffected.
  ReadKilobytes("/proc/self/status", "VmSize", &used);
  out->availableVirtual = used < out->totalVirtual ? out->totalVirtual - used : 0;
  return ok;
}

}  // namespace platform
