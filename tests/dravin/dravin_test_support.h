// Helpers of the scenario layer's tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "system/s_string.h"
#include "zsl/zsl_heap.h"

namespace dravin_test {

// Reading this before and after some work shows whether the global heap got its blocks back.
inline uint32_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// Widens char by char without decoding, so ASCII text alone keeps its characters.
inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
inline std::string Narrow(const MSystem::SString& text) {
  return std::string(text.GetString(), text.GetString() + text.GetTextLength());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode keeps the "\r\n" of ModuleText as written; an existing file is replaced.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A module whose code holds the given tags.
inline std::string ModuleText(const std::string& code) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<dglx_script><code>" + code + "</code></dglx_script>\r\n";
}

}  // namespace dravin_test
