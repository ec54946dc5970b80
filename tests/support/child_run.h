// Runs a test of this build's test programs in a child process and returns
// its exit status and everything it wrote.
#pragma once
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

// `tests` is a --gtest_filter pattern; probes run. The child runs all of
// them: the shard of the parent (GoogleTest's variables) is not passed on.
inline ChildRun RunTestsInChild(const std::string& program, const std::string& tests) {
  TempDir dir;
  std::string log = dir.Path() + "/output.txt";
  std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + std::string(kProbeVariable) + "=1 '" +
                        std::string(kBinDir) + "/" + program +
                        "' --gtest_shuffle=0 --gtest_repeat=1 '--gtest_filter=" + tests + "' > '" + log + "' 2>&1";
  ChildRun run;
  run.status = std::system(command.c_str());
  std::ifstream in(log, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

}  // namespace test_support
