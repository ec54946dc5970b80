// The execution context of a script thread: its registers, its word stack,
// its execution state and locks. The instruction runs, interrupts and
// waiting come with the interpreter; this is the context's data and its
// making and ending.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "vantor/vantor_object.h"
#include "vantor/vantor_stack_buffer.h"
#include "vantor/vantor_type.h"

namespace Vantor {

class LCodeBuffer;
class LObject;
class LVirtualMachine;

class LContext : public Object {
 public:
  enum State : int32_t { stateAborted = -1, stateFinished = 0, stateRunning = 1, stateWaiting = 2 };
  enum Interrupt : int32_t { interruptNone = 0, interruptBreak = 1, interruptThrow = 2, interruptAbort = 3 };
  using StepRoutine = void (LContext::*)();

  // A stack of stackWords words (256 for script threads); the machine's
  // debugger, when it has one, chooses the debugging run.
  explicit LContext(LVirtualMachine* machine, uint32_t stackWords = 256);
  ~LContext() override;
  LContext(const LContext&) = delete;
  LContext& operator=(const LContext&) = delete;

  // The instruction runs; the interpreter fills them.
  void StepInstructions() {}
  void StepInstructionsDebug() {}

  LVirtualMachine* m_pVM;
  LCodeBuffer* m_pCode = nullptr;
  std::shared_ptr<LStackBuffer> m_stack;
  int32_t m_ip = -1;
  uint64_t eximm;
  LValue rval;
  LObject* m_pThrowing = nullptr;
  LObject* m_pNullException = nullptr;
  LObject* except = nullptr;
  std::unique_ptr<Object> m_pWaitNode;
  int32_t m_state = stateFinished;
  std::function<bool(int64_t)> m_fnWait;
  bool m_bBreak = false;
  bool m_bThrowing = false;
  uint32_t m_nJumps = 0;
  int32_t m_interrupt = interruptNone;
  LObject* m_pInterruptException = nullptr;
  std::recursive_mutex m_mutexExec;
  std::mutex m_mutexInterrupt;
  std::shared_ptr<void> m_debugState;
  StepRoutine m_pfnStep = &LContext::StepInstructions;
};

}  // namespace Vantor
