// The fixtures under tests/data: CTest names the folder in QUILLON_TEST_DATA;
// a test binary started by hand finds it in the tree it was built from.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/build_paths.h"

inline std::filesystem::path TestDataPath(const std::string& relative) {
  const char* data = std::getenv("QUILLON_TEST_DATA");
  std::filesystem::path folder =
      data ? std::filesystem::path(data) : std::filesystem::path(test_support::kSourceDir) / "tests" / "data";
  return folder / relative;
}

inline std::string ReadTestData(const std::string& relative) {
  std::ifstream in(TestDataPath(relative), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
