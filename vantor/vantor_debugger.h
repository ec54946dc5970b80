// The hook through which a debugging client watches running scripts. The
// machine keeps a plain pointer to one debugger; contexts made while it is
// attached run their debugging instruction loop, which hands each
// instruction to OnInstruction before running it, and every exception a
// script throws passes OnThrowException. Notifications are serialised by
// the debugger's recursive lock, taken after the context's execution lock
// and interrupt lock.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/vantor_ptr.h"

namespace Vantor {

class LContext;
class LObject;

class LDebugger {
 public:
  // The per-context stepping record a context holds (its debug state).
  struct Instance {
    virtual ~Instance() = default;
  };

  LDebugger() = default;
  LDebugger(const LDebugger&) = delete;
  LDebugger& operator=(const LDebugger&) = delete;
  virtual ~LDebugger() = default;

  virtual std::shared_ptr<Instance> NewInstance();
  // Before each instruction of a debugging run: the context's code, the
  // index of the instruction about to run and its word. Does nothing here.
  virtual void OnInstruction(LContext& context, LCodeBuffer* code, int32_t index, const LCodeBuffer::Word* word);
  virtual void Trace(const char16_t* text);
  // The exception about to be thrown; the one returned is thrown instead.
  virtual LPtr<LObject> OnThrowException(LContext& context, LPtr<LObject> exception);
  // 0: a break point was hit; 1: a step ended.
  virtual void OnBreak(LContext& context, int32_t reason);

  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(m_mutex); }

 protected:
  std::recursive_mutex m_mutex;
};

}  // namespace Vantor
