// The shard runner of the test executables (tests/support/run_shard.sh):
// a failing case is named, a crashing one is named and the shard's other
// cases still run, a case that ends the process early is named even when
// it exits with status 0 after printing a summary, and the number of cases
// run is recorded. The probes run
// only in the runner started by these tests.
#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/build_paths.h"
#include "support/child_run.h"
#include "support/temp_dir.h"

namespace test_shard_run_test {

TEST(ShardRunProbe, PassesBefore) { QUILLON_PROBE_ONLY(); }

TEST(ShardRunProbe, Fails) {
  QUILLON_PROBE_ONLY();
  ADD_FAILURE() << "a failure on purpose";
}

TEST(ShardRunProbe, Crashes) {
  QUILLON_PROBE_ONLY();
  std::abort();
}

TEST(ShardRunProbe, PassesAfter) { QUILLON_PROBE_ONLY(); }

// Cases that end the process from inside with status 0.
TEST(ShardExitProbe, Exits) {
  QUILLON_PROBE_ONLY();
  std::exit(0);
}

TEST(ShardExitProbe, QuickExits) {
  QUILLON_PROBE_ONLY();
  std::fflush(stdout);
  std::_Exit(0);
}

// Looks like the end of a run of one case.
[[noreturn]] void PrintASummaryAndExit() {
  std::printf("[==========] 1 test from 1 test suite ran. (0 ms total)\n[  PASSED  ] 1 test.\n");
  std::exit(0);
}

TEST(ShardExitProbe, PrintsASummaryAndExits) {
  QUILLON_PROBE_ONLY();
  PrintASummaryAndExit();
}

// A child of this build's test programs ends its own run first.
TEST(ShardExitProbe, RunsAChildAndExits) {
  QUILLON_PROBE_ONLY();
  test_support::RunTestsInChild("zsl_tests", "ShardRunProbe.PassesBefore");
  PrintASummaryAndExit();
}

struct ShardRun {
  int status = -1;
  std::string output;
  std::string count;  // what the runner recorded for the shard
};

// Runs shard `index` of `total` of the probes matching `filter` through the
// runner, as CTest does.
ShardRun RunShard(const std::string& filter, int index, int total) {
  TempDir dir;
  const std::string log = dir.Path() + "/output.txt";
  const std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u TEST_PREMATURE_EXIT_FILE GTEST_FILTER='" + filter + "' " +
                              test_support::kProbeVariable + "=1 '" + test_support::kSourceDir +
                              "/tests/support/run_shard.sh' '" + test_support::kBinDir + "/zsl_tests' " +
                              std::to_string(index) + " " + std::to_string(total) + " '" + dir.Path() +
                              "/counts' > '" + log + "' 2>&1";
  ShardRun run;
  run.status = std::system(command.c_str());
  std::ifstream in(log, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  run.output = text.str();
  std::ifstream count(dir.Path() + "/counts/zsl_tests." + std::to_string(index));
  std::getline(count, run.count);
  return run;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ShardRun, AFailingCaseIsNamedAndTheShardFails) {
  const ShardRun run = RunShard("ShardRunProbe.Passes*:ShardRunProbe.Fails", 0, 1);
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "[  FAILED  ] ShardRunProbe.Fails")) << run.output;
  EXPECT_TRUE(Has(run.output, "[       OK ] ShardRunProbe.PassesAfter")) << run.output;
  EXPECT_EQ(run.count, "3");
}

TEST(ShardRun, ACrashIsNamedAndTheOtherCasesStillRunAndReport) {
  const ShardRun run = RunShard("ShardRunProbe.*", 0, 1);
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "ended without its summary")) << run.output;
  EXPECT_TRUE(Has(run.output, " in ShardRunProbe.Crashes;")) << run.output;
  EXPECT_TRUE(Has(run.output, "[ CRASHED  ] ShardRunProbe.Crashes")) << run.output;
  EXPECT_TRUE(Has(run.output, "[  FAILED  ] ShardRunProbe.Fails")) << run.output;
  // The case after the crash ran, in a process of its own.
  EXPECT_TRUE(Has(run.output, "[       OK ] ShardRunProbe.PassesAfter")) << run.output;
  EXPECT_TRUE(Has(run.output, "case by case: 4 cases, 2 failed")) << run.output;
  EXPECT_EQ(run.count, "4");
}

TEST(ShardRun, ACaseThatExitsWithStatusZeroIsNamedAsCrashed) {
  for (const char* probe : {"Exits", "QuickExits", "PrintsASummaryAndExits", "RunsAChildAndExits"}) {
    const std::string name = std::string("ShardExitProbe.") + probe;
    const ShardRun run = RunShard("ShardRunProbe.Passes*:" + name, 0, 1);
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "ended without its summary")) << run.output;
    EXPECT_TRUE(Has(run.output, "[ CRASHED  ] " + name)) << run.output;
    EXPECT_TRUE(Has(run.output, "[       OK ] ShardRunProbe.PassesAfter")) << run.output;
    EXPECT_TRUE(Has(run.output, "case by case: 3 cases, 1 failed")) << run.output;
    EXPECT_EQ(run.count, "3") << probe;
  }
}

TEST(ShardRun, ShardsTogetherRunEveryCaseOnce) {
  // Three shards of the four probes; the crashing one is left out.
  int total = 0;
  for (int index = 0; index < 3; ++index) {
    const ShardRun run = RunShard("ShardRunProbe.Passes*", index, 3);
    total += std::atoi(run.count.c_str());
    EXPECT_EQ(run.status, 0) << run.output;
  }
  EXPECT_EQ(total, 2);
}

}  // namespace
