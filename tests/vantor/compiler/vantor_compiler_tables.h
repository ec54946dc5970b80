// Reads the tab-separated tables under tests/data/vantor/compiler (UTF-8,
// "#" lines are comments) as rows of UTF-16 fields.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "support/test_data.h"
#include "vantor/vantor_string.h"

namespace VantorCompilerTest {

// Cuts each line at its tabs without trimming or unescaping, so n tabs give n + 1 fields and an
// empty field keeps its place, the last one included. Callers can therefore index a row by
// position and pass a numeric field to Number.
inline std::vector<std::vector<std::u16string>> ReadTableFile(const std::string& name) {
  std::vector<std::vector<std::u16string>> rows;
  std::istringstream in(ReadTestData("vantor/compiler/" + name));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::u16string> fields;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      const std::string field = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      Vantor::LString text;
      text.FromUTF8(reinterpret_cast<const uint8_t*>(field.data()), field.size());
      fields.push_back(text);
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

// Base 0 lets the prefix choose the base: "0x1F" gives 31, "017" gives 15. The narrowing suits
// ASCII digits only, and empty or non-numeric text throws.
inline int64_t Number(const std::u16string& text) {
  std::string narrow(text.begin(), text.end());
  return std::stoll(narrow, nullptr, 0);
}

}  // namespace VantorCompilerTest
