// ZSLProcess: a child process behind the thread object's interface. The
// inherited thread handle and ID stand for the child's main thread, which
// ends with the child.
#pragma once
#include <cstdint>

#include "zsl/zsl_thread.h"

class ZSLProcess : public ZSLThread {
  ZSL_DECLARE_CLASS(ZSLProcess, ZSLThread)
 public:
  ZSLProcess() = default;
  ~ZSLProcess() override;

  void Close() override;
  // Starts a program; texts are Shift-JIS and empty ones count as absent.
  // The command line is split by the Windows rules; the application name,
  // when given, names the program. environment is null for ours, else a
  // block of "name=value" texts each ended by a NUL and the block ended by
  // an empty text ("A=1\0B=2\0"). Creation flags are not used. ZSL_SUCCESS
  // or ZSL_FAILURE.
  virtual ZSLResult Create(const char* applicationName, const char* commandLine, uint32_t creationFlags,
                           const char* environment, const char* currentDirectory);
  // As for a thread, with the process's exit code.
  ZSLResult WaitForExit(uint32_t milliseconds, uint32_t* exitCode);

  uint32_t GetProcessId() const { return m_dwProcessID; }

 protected:
  ZSLSyncObject m_process;
  uint32_t m_dwProcessID = 0;
};
