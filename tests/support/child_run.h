// Runs a test of this build's test programs in a child process and returns
// its exit status and everything it wrote.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace test_support {

struct ChildRun {
  int status = -1;  // as std::system reports it; 0 for success
  std::string output;
};

// The variable that lets probes run: tests that fail on purpose, run only
// in a child by the test that checks how they fail.
constexpr char kProbeVariable[] = "QUILLON_TEST_PROBE";

// Skips the running test unless it runs as a probe.
#define QUILLON_PROBE_ONLY()                                                     \
  if (!std::getenv(::test_support::kProbeVariable)) GTEST_SKIP() << "a probe: runs in a child of its test only"

namespace detail {

// Runs the child's command line `prefix` + the program's run, its output
// gathered in a file of its own.
inline ChildRun RunChild(const std::string& prefix, const std::string& program, const std::string& tests) {
  TempDir dir;
  std::string log = dir.Path() + "/output.txt";
  std::string command = prefix + "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u TEST_PREMATURE_EXIT_FILE " +
                        std::string(kProbeVariable) + "=1 '" + std::string(kBinDir) + "/" + program +
                        "' --gtest_shuffle=0 --gtest_repeat=1 '--gtest_filter=" + tests + "' > '" + log + "' 2>&1";
  ChildRun run;
  run.status = std::system(command.c_str());
  std::ifstream in(log, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

}  // namespace detail

// `tests` is a --gtest_filter pattern; probes run. The child runs all of
// them: the shard of the parent (GoogleTest's variables) is not passed on,
// nor the parent's early-exit file (the child's own run would remove it
// and hide an early exit of the parent).
inline ChildRun RunTestsInChild(const std::string& program, const std::string& tests) {
  return detail::RunChild("", program, tests);
}

// As RunTestsInChild, with the child's address space held to bytes (the
// shell's ulimit -v): an allocation past it fails as on a full machine.
// A sanitized build reserves its shadow memory far beyond any such limit,
// so there the child runs without one and the test's own counts speak.
inline ChildRun RunTestsInChildWithAddressLimit(const std::string& program, const std::string& tests,
                                                uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  (void)bytes;
  return RunTestsInChild(program, tests);
#else
  return detail::RunChild("ulimit -v " + std::to_string(bytes / 1024) + " && exec ", program, tests);
#endif
}

}  // namespace test_support
