// Machine lives run side by side on two threads: each thread runs `life`
// up to `rounds` times and stops at its first failure text ("" is success).
#pragma once
#include <array>
#include <string>
#include <thread>

namespace binding_test {

inline std::array<std::string, 2> RunOnTwoThreads(int rounds, std::string (*life)()) {
  std::array<std::string, 2> failures;
  std::thread threads[2];
  for (int t = 0; t < 2; t++)
    threads[t] = std::thread([&failures, t, rounds, life] {
      for (int round = 0; round < rounds && failures[t].empty(); round++) failures[t] = life();
    });
  for (std::thread& thread : threads) thread.join();
  return failures;
}

}  // namespace binding_test
