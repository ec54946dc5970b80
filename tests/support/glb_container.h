// A binary glTF container: the JSON text padded with spaces and one BIN
// chunk padded with zeros (left out when empty), little-endian headers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

inline std::vector<uint8_t> PackGlb(std::string text, std::vector<uint8_t> chunk) {
  while (text.size() % 4) text.push_back(' ');
  while (chunk.size() % 4) chunk.push_back(0);
  std::vector<uint8_t> out;
  const auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(0x46546C67);  // "glTF"
  put32(2);
  put32(static_cast<uint32_t>(20 + text.size() + (chunk.empty() ? 0 : 8 + chunk.size())));
  put32(static_cast<uint32_t>(text.size()));
  put32(0x4E4F534A);  // JSON
  out.insert(out.end(), text.begin(), text.end());
  if (!chunk.empty()) {
    put32(static_cast<uint32_t>(chunk.size()));
    put32(0x004E4942);  // BIN
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

}  // namespace test_support
