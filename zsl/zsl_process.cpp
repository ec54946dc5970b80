/*
 * Runs a child process behind the thread interface, with one process handle in m_process and a
 * duplicate in the inherited handle. Create fills both along with the IDs, WaitForExit uses only
 * m_process, and Close covers both sides.
 */
#include "zsl/zsl_process.h"

#include "platform/child_process.h"

ZSL_IMPLEMENT_CLASS(ZSLProcess)

namespace {
const char* PresentText(const char* text) { return text && *text ? text : nullptr; }
}  // namespace

ZSLProcess::~ZSLProcess() { ZSLProcess::Close(); }

void ZSLProcess::Close() {
  m_process.Close();
  ZSLThread::Close();
}

ZSLResult ZSLProcess::Create(const char* applicationName, const char* commandLine, uint32_t,
                             const char* environment, const char* currentDirectory) {
  // An earlier child's handles are dropped first, even if the spawn then fails.
  ZSLProcess::Close();
  platform::Handle process = platform::kNoHandle;
  uint32_t processId = 0;
  if (!platform::SpawnProcess(PresentText(applicationName), PresentText(commandLine), PresentText(environment),
                              PresentText(currentDirectory), &process, &processId))
    return ZSL_FAILURE;
  m_process.Attach(process);
  m_dwProcessID = processId;
  // A duplicate, so that closing one handle leaves the other usable.
  m_hHandle = platform::DuplicateHandle(process);
  m_dwThreadID = processId;
  return ZSL_SUCCESS;
}

ZSLResult ZSLProcess::WaitForExit(uint32_t milliseconds, uint32_t* exitCode) {
  platform::Handle process = m_process.GetHandle();
  if (!process) return ZSL_FAILURE;
  platform::WaitResult r = platform::WaitForOne(process, milliseconds);
  if (r == platform::WAIT_TIMED_OUT) return ZSL_TIMEOUT;
  uint32_t code;
  if (r != platform::WAIT_SIGNALLED || !platform::GetExitCode(process, &code)) return ZSL_FAILURE;
  // The caller's variable is written only on success; a time-out or failure leaves it as it was.
  if (exitCode) *exitCode = code;
  return ZSL_SUCCESS;
}
