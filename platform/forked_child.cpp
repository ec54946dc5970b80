/*
 * Runs a function in a forked process and hands its exit code back through either Wait, both of
 * which clear the pid once the child is reaped and keep the code for later calls. Two helpers cap
 * file sizes and count the threads listed in /proc.
 */
#include "platform/forked_child.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

ForkedChild::ForkedChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  m_pid = pid > 0 ? static_cast<int>(pid) : 0;
}

int ForkedChild::Wait() {
  if (m_pid > 0) {
    int status = 0;
    m_code = waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = 0;
  }
  return m_code;
}

int ForkedChild::Wait(uint32_t milliseconds) {
  // With 12 ms the child is polled after 0, 5 and 10 ms of counted sleep, then killed; 0 skips
  // polling.
  for (uint32_t waited = 0; m_pid > 0 && waited < milliseconds; waited += 5) {
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid || done < 0) {
      m_code = done == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      m_pid = 0;
      return m_code;
    }
    usleep(5000);
  }
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    // Reaps the killed child, so no zombie stays.
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
    m_code = -1;
  }
  return m_code;
}

bool LimitFileSize(uint64_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

uint32_t ProcessThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  uint32_t count = 0;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

}  // namespace platform
