// Runs one play-and-stop round over and over on two threads (one looping,
// one not) for `checks` x 25 ms and until `least` rounds have run (a
// loaded machine runs fewer in the time), with a watchdog: when no round
// ends for five seconds the threads are deadlocked, so the test fails and
// the program aborts rather than hang. Returns the rounds run.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"

namespace sound_test {

// round(loop) is one play and stop.
template <typename Round>
int RunOnTwoThreads(int checks, Round round, int least = 11) {
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  auto player = [&](bool loop) {
    while (!stop) {
      round(loop);
      ++rounds;
    }
  };
  std::thread a(player, true), b(player, false);
  constexpr int kStallChecks = 200;  // 5 s without a round
  int last = 0, stalls = 0;
  for (int i = 0;; ++i) {
    platform::Sleep(25);
    const int now = rounds.load();
    stalls = now == last ? stalls + 1 : 0;
    last = now;
    if (stalls > kStallChecks) break;
    if (i + 1 >= checks && now >= least) break;
  }
  stop = true;
  if (stalls > kStallChecks) {
    ADD_FAILURE() << "play and stop locked up";
    std::abort();
  }
  a.join();
  b.join();
  return rounds.load();
}

}  // namespace sound_test
