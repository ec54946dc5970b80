// A script function run as an engine procedure: a render device (or any
// runner) calls BeginProcedure, Run and EndProcedure on a thread of its
// choosing, and EndProcedure deletes the procedure.
//
// Run makes the procedure's task the thread's current one for the call,
// calls the function in the task's own context with no arguments, and
// restores the thread's previous task; the result and a thrown exception
// are dropped. The procedure holds one reference to the task and one to
// the function, released (function first) when it is deleted, or when the
// task's machine is released first: the procedure then stays queued with
// nothing to run (a run in progress is waited for). A machine released from
// inside a run of its own (a native its function calls) is released once
// that run returned, on the run's thread. A runner that refuses the
// procedure does not end it: HandOver deletes it then.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "system/s_procedure.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_ptr.h"

namespace Vantor {

class LFunctionObj;
class LTaskObj;

class LProcedure : public Object, public MSystem::SProcedure {
 public:
  using Object::operator new;
  using Object::operator delete;
  // One reference added to each (null allowed: Run does nothing).
  LProcedure(LTaskObj* task, LFunctionObj* function);
  ~LProcedure() override;
  LProcedure(const LProcedure&) = delete;
  LProcedure& operator=(const LProcedure&) = delete;

  int32_t Run() override;
  // Deletes the procedure, unless its runner deletes it after this call.
  void EndProcedure() override {
    if (!m_runnerDeletes) delete this;
  }
  // A runner that deletes the procedure itself once it has ended it (a
  // render device's delayable mode): EndProcedure then leaves it alone.
  void SetDeletedByRunner(bool deletes) { m_runnerDeletes = deletes; }

  // Gives procedure to submit (the runner's queueing call, 0 when taken);
  // a refusal ends the procedure here. True when the runner took it.
  static bool HandOver(LProcedure* procedure, const std::function<int32_t(MSystem::SProcedure*)>& submit);

  // The references, shared with the list of its machine's procedures.
  struct Held;

 private:
  std::shared_ptr<Held> m_held;
  bool m_runnerDeletes = false;
};

}  // namespace Vantor
