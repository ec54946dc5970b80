// The fuzz targets without libFuzzer: the main that the optimised test
// pass links into every target, so that the harnesses keep building and
// their seeds and reproducers run as regression tests.
//
//   fuzz_<name> PATH...
//
// Runs LLVMFuzzerInitialize when the target has one, then the target on an
// empty input (as libFuzzer starts), then on each file named and on every
// regular file of each folder named, a folder's files in name order. A
// folder that does not exist holds nothing (a target without reproducers).
// A fault ends the process as it would under libFuzzer; an input that takes
// more than a second is named on standard error, for the slow paths that
// must stay fast.
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

double Seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

constexpr double kSlowSeconds = 1.0;

// The bytes in a block of their own size, so that a harness reading past
// the end reads past an allocation as under libFuzzer.
bool RunOne(const std::string& name, const std::vector<char>& bytes) {
  uint8_t* data = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!data) return false;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  const double start = Seconds();
  LLVMFuzzerTestOneInput(data, bytes.size());
  const double seconds = Seconds() - start;
  std::free(data);
  if (seconds > kSlowSeconds) std::fprintf(stderr, "slow: %s took %.2f s\n", name.c_str(), seconds);
  return true;
}

bool RunFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return RunOne(path.string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  if (!RunOne("(empty input)", {})) return 1;
  size_t inputs = 1;
  for (int i = 1; i < argc; ++i) {
    const fs::path path(argv[i]);
    std::error_code error;
    if (fs::is_directory(path, error)) {
      std::vector<fs::path> files;
      for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
        if (entry.is_regular_file(error)) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const fs::path& file : files) {
        if (!RunFile(file)) return 1;
        ++inputs;
      }
    } else if (fs::exists(path, error)) {
      if (!RunFile(path)) return 1;
      ++inputs;
    }
  }
  std::printf("%s: %zu inputs run\n", argc > 0 ? argv[0] : "fuzz target", inputs);
  return 0;
}
