// A function run in a forked child process while the caller goes on; for
// tests of what two processes do to shared files at the same time.
#pragma once
#include <cstdint>
#include <functional>

namespace platform {

class ForkedChild {
 public:
  // The child runs body and ends with its result as exit code, without
  // running the parent's exit handlers.
  explicit ForkedChild(const std::function<int()>& body);
  ~ForkedChild() { Wait(); }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  bool Started() const { return m_pid > 0; }
  // The child's exit code; -1 when it did not start or did not exit normally.
  int Wait();
  // As Wait, but a child still running after milliseconds is killed (-1).
  int Wait(uint32_t milliseconds);

 private:
  int m_pid = 0;
  int m_code = -1;
};

// For a child's body: files this process and its children write can grow
// to at most bytes; a write beyond fails (as on a full disk) instead of
// ending the process.
bool LimitFileSize(uint64_t bytes);

// The threads this process runs now, the caller's among them (0 when the
// system does not say). A fork copies the caller's thread alone: what other
// threads hold, their thread-local records among them, stays in the
// child's memory with no thread, which a leak check there reports.
uint32_t ProcessThreadCount();

}  // namespace platform
