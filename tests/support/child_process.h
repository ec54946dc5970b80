// Runs a function in a forked child process while the test goes on, for
// tests of what two processes do to shared files at the same time.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

class ChildProcess {
 public:
  // The child runs body and ends with its result as exit code, without
  // running the parent's exit handlers or test framework.
  template <class Body>
  explicit ChildProcess(Body body) {
    m_pid = fork();
    if (m_pid == 0) _exit(body());
  }
  ~ChildProcess() { Wait(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  // The child's exit code; -1 when it did not start or did not exit normally.
  int Wait() {
    if (m_pid > 0) {
      int status = 0;
      m_code = waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      m_pid = 0;
    }
    return m_code;
  }

 private:
  pid_t m_pid = 0;
  int m_code = -1;
};
