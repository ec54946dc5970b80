// The process's memory mappings as /proc/self/maps lists them.
#pragma once
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

struct Mapping {
  uintptr_t begin;
  uintptr_t end;
  std::string permissions;  // "r-xp", "rw-p", ...
};

inline std::vector<Mapping> ReadMappings() {
  std::vector<Mapping> out;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, permissions;
    in >> range >> permissions;
    const size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    out.push_back({std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16),
                   permissions});
  }
  return out;
}

// The permissions of the mapping holding address ("" when none does).
inline std::string PermissionsAt(const void* address) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  for (const Mapping& m : ReadMappings())
    if (a >= m.begin && a < m.end) return m.permissions;
  return "";
}

// Mappings that are writable and executable at once.
inline std::vector<Mapping> WritableExecutableMappings() {
  std::vector<Mapping> out;
  for (const Mapping& m : ReadMappings())
    if (m.permissions.size() >= 3 && m.permissions[1] == 'w' && m.permissions[2] == 'x') out.push_back(m);
  return out;
}

// The same, only those overlapping [begin, end): other libraries in the
// process (a GL driver's own code generator) may keep such mappings.
inline std::vector<Mapping> WritableExecutableMappings(const void* begin, const void* end) {
  std::vector<Mapping> out;
  const auto b = reinterpret_cast<uintptr_t>(begin), e = reinterpret_cast<uintptr_t>(end);
  for (const Mapping& m : WritableExecutableMappings())
    if (m.begin < e && m.end > b) out.push_back(m);
  return out;
}

}  // namespace test_support
