// A call that must not wait on a FIFO a test made: run on a thread of its
// own, and when it has not returned within a while, the FIFO gets a writer
// that closes at once, so a call blocked opening or reading it returns
// (with an end of file) and the test fails instead of hanging.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/special_file.h"
#include "tests/support/eventually.h"

namespace test_support {

// True when call returned without a writer at fifoPath; false when it had
// to be released by one.
inline bool ReturnsWithoutWaitingOn(const std::string& fifoPath, const std::function<void()>& call) {
  std::atomic<bool> done{false};
  std::thread runner([&] {
    call();
    done = true;
  });
  // A minute at most: a call that waits for a writer waits for good.
  const bool waited = !test_support::Eventually("the call to return", [&] { return done.load(); });
  while (!done) {
    // Opens only while a reader waits on the FIFO; a reader then reads the end.
    platform::TouchFifoWriter(fifoPath.c_str());
    platform::Sleep(5);
  }
  runner.join();
  return !waited;
}

}  // namespace test_support
