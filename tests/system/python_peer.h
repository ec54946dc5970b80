// A Python socket program as the far end of a connection, so that ports and
// addresses are checked against an independent peer. The script travels as
// hex inside the command line, free of quoting.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/waitable.h"

class PythonPeer {
 public:
  PythonPeer() = default;
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;
  ~PythonPeer() { Wait(5000); }

  // Starts python3 with the script; the arguments are plain words.
  bool Start(const std::string& script, const std::vector<std::string>& arguments) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : script) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    std::string command = "python3 -c \"exec(bytes.fromhex('" + hex + "').decode())\"";
    for (const std::string& argument : arguments) command += " " + argument;
    uint32_t id = 0;
    return platform::SpawnProcess(nullptr, command.c_str(), nullptr, nullptr, &m_process, &id);
  }

  // The peer's exit code, or -1 when it did not end in time (it is left).
  int Wait(uint32_t milliseconds) {
    if (!m_process) return m_exit;
    if (platform::WaitForOne(m_process, milliseconds) != platform::WAIT_SIGNALLED) return -1;
    uint32_t code = 0xFFFFFFFF;
    platform::GetExitCode(m_process, &code);
    platform::CloseHandle(m_process);
    m_process = platform::kNoHandle;
    m_exit = static_cast<int>(code);
    return m_exit;
  }

 private:
  platform::Handle m_process = platform::kNoHandle;
  int m_exit = -1;
};
