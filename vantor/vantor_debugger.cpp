/*
 * Decides before each instruction of a debugged context whether to stop it. OnInstruction first
 * applies the context's stepping state, which the step methods leave in its Instance, then tries
 * the break points from one list snapshot. Both paths end in Break, which takes the recursive lock
 * and calls OnBreak, where a client picks the next move by calling Continue or a step method. The
 * stepping state belongs to one context, while writers copy the shared break-point list under the
 * lock and publish the copy.
 */
#include "vantor/vantor_debugger.h"

#include <atomic>
#include <thread>

#include "vantor/compiler/vantor_operator_codes.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_script_object.h"

namespace Vantor {

namespace {

// Opcodes after which stepping over a line breaks wherever control lands:
// finally, finally.ret, throw, return and the three jumps.
bool IsControlTransfer(uint8_t opcode) {
  switch (opcode) {
    case 4: case 5: case 8: case 16: case 60: case 61: case 62:
      return true;
    default:
      return false;
  }
}

// One shared empty list stands for no break points, so a new or cleared debugger has a list that
// can be walked without a null check.
const std::shared_ptr<const LDebugger::BreakPointList>& EmptyList() {
  static const std::shared_ptr<const LDebugger::BreakPointList> empty =
      std::make_shared<const LDebugger::BreakPointList>();
  return empty;
}

// The flag is held only while a list pointer is copied or swapped; a waiter
// whose holder was descheduled gives its time slice away instead of spinning.
void AcquireFlag(std::atomic<bool>& flag) {
  // The inner loop only reads, so waiters do not keep writing to the shared flag. Acquire pairs
  // with the release store that clears the flag, which makes the last published pointer visible
  // here.
  while (flag.exchange(true, std::memory_order_acquire)) {
    while (flag.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
}

}  // namespace

LDebugger::BreakPoint::BreakPoint(LCodeBuffer* code, int32_t first, int32_t last, const char16_t* condition)
    : m_code(code), m_first(first), m_last(last) {
  if (condition) m_condition = LStringParser(condition);
}

bool LDebugger::BreakPoint::CheckCondition(LContext& context) {
  if (m_condition.empty()) return true;
  LStringParser parser(m_condition);
  parser.SeekIndex(0);
  EvalValue value;
  EvaluateExpression(context, value, parser, false, nullptr, prioritySemicolon);
  return value.AsBoolean();
}

LDebugger::LDebugger() : m_breakPoints(EmptyList()) {}

std::shared_ptr<const LDebugger::BreakPointList> LDebugger::LoadBreakPoints() const {
  AcquireFlag(m_listFlag);
  std::shared_ptr<const BreakPointList> list = m_breakPoints;
  m_listFlag.store(false, std::memory_order_release);
  return list;
}

void LDebugger::PublishBreakPoints(std::shared_ptr<const BreakPointList> list) {
  AcquireFlag(m_listFlag);
  m_breakPoints.swap(list);
  m_listFlag.store(false, std::memory_order_release);
  // The old list goes when its last reader lets it go (here, outside the flag).
}

LDebugger::~LDebugger() = default;

std::shared_ptr<LDebugger::Instance> LDebugger::NewInstance() { return std::make_shared<Instance>(); }

void LDebugger::Trace(const char16_t*) {}

LPtr<LObject> LDebugger::OnThrowException(LContext&, LPtr<LObject> exception) { return exception; }

void LDebugger::OnBreak(LContext&, int32_t) {}

std::shared_ptr<LDebugger::Instance> LDebugger::InstanceOf(LContext& context) { return context.GetDebuggerState(); }

std::shared_ptr<LDebugger::Instance> LDebugger::RequireInstance(LContext& context) {
  std::shared_ptr<Instance> instance = context.GetDebuggerState();
  if (!instance) {
    // NewInstance is virtual, so a derived debugger can attach its own record. OnInstruction never
    // creates one: a context without a record goes straight to the break points.
    instance = NewInstance();
    context.SetDebuggerState(instance);
  }
  return instance;
}

// With stepFirst the one-instruction step is set before OnBreak, so a choice made there replaces
// it; without one, the context stops again as soon as it leaves this instruction. The lock is
// recursive, so OnBreak can edit break points on this thread.
void LDebugger::Break(LContext& context, int32_t reason, bool stepFirst) {
  std::unique_lock<std::recursive_mutex> lock = Lock();
  if (stepFirst) StepInstruction(context);
  OnBreak(context, reason);
}

void LDebugger::OnInstruction(LContext& context, LCodeBuffer* code, int32_t index, const LCodeBuffer::Word* word) {
  if (std::shared_ptr<Instance> instance = InstanceOf(context)) {
    const bool inStep = instance->m_stepRange.IsHit(code, index);
    switch (instance->m_state) {
      case Instance::stateSteppingOut:
        // The last instruction seen in the range was a control transfer, so any landing place
        // outside ends the step. With a range of 10 to 14 and a jump at 12, landing at 30 breaks
        // at once, while landing at 13 goes back to stepping over.
        if (!inStep) {
          Break(context, 1, true);
          return;
        }
        instance->m_state = Instance::stateSteppingOver;
        [[fallthrough]];
      case Instance::stateSteppingOver:
        if (!inStep) {
          // Outside the step range without a transfer, for instance inside a called function, the
          // context runs on until it reaches the outer range. Ranges compare the code buffer too,
          // so instructions of other code do not hit it.
          if (instance->m_outerRange.IsHit(code, index)) {
            Break(context, 1, true);
            return;
          }
        } else if (word && IsControlTransfer(word->code)) {
          instance->m_state = Instance::stateSteppingOut;
        }
        break;
      case Instance::stateStepping:
        // State and range stay set, so unless OnBreak calls Continue or sets a new step, the next
        // instruction outside the range breaks again.
        if (!inStep) {
          Break(context, 1, false);
          return;
        }
        break;
      default:
        break;
    }
  }
  // One snapshot for this instruction: writers publish new lists.
  const std::shared_ptr<const BreakPointList> list = LoadBreakPoints();
  for (const BreakPointPtr& breakPoint : *list) {
    if (!breakPoint->IsHit(code, index)) continue;
    const bool hit = breakPoint->CheckCondition(context);
    // A condition that threw (a malformed number literal is reported as a
    // script exception) has moved the context on: nothing to stop at.
    if (context.m_pCode != code || context.m_ip != index || context.GetState() != LContext::stateRunning) return;
    if (hit) {
      Break(context, 0, false);
      return;
    }
  }
}

void LDebugger::Continue(LContext& context) {
  if (std::shared_ptr<Instance> instance = InstanceOf(context)) instance->m_state = Instance::stateRunning;
}

void LDebugger::StepInstruction(LContext& context) { StepIn(context, context.m_ip, context.m_ip); }

void LDebugger::StepIn(LContext& context, int32_t first, int32_t last) {
  std::shared_ptr<Instance> instance = RequireInstance(context);
  instance->m_state = Instance::stateStepping;
  instance->m_stepRange.Set(context.m_pCode, first, last);
}

void LDebugger::StepOver(LContext& context, int32_t first, int32_t last, int32_t outerFirst, int32_t outerLast) {
  std::shared_ptr<Instance> instance = RequireInstance(context);
  instance->m_stepRange.Set(context.m_pCode, first, last);
  instance->m_outerRange.Set(context.m_pCode, outerFirst, outerLast);
  instance->m_state = Instance::stateSteppingOver;
}

void LDebugger::AddBreakPoint(const BreakPointPtr& breakPoint) {
  if (!breakPoint) return;
  std::unique_lock<std::recursive_mutex> lock = Lock();
  // The lock covers copy and publish together: two writers copying the same old list would
  // otherwise lose one of the two changes.
  auto list = std::make_shared<BreakPointList>(*LoadBreakPoints());
  list->push_back(breakPoint);
  PublishBreakPoints(std::move(list));
}

void LDebugger::RemoveBreakPoint(const BreakPointPtr& breakPoint) {
  std::unique_lock<std::recursive_mutex> lock = Lock();
  const std::shared_ptr<const BreakPointList> old = LoadBreakPoints();
  for (size_t i = 0; i < old->size(); i++) {
    if ((*old)[i] != breakPoint) continue;
    auto list = std::make_shared<BreakPointList>(*old);
    list->erase(list->begin() + std::ptrdiff_t(i));
    PublishBreakPoints(std::move(list));
    return;
  }
}

void LDebugger::ClearBreakPoints() {
  std::unique_lock<std::recursive_mutex> lock = Lock();
  PublishBreakPoints(EmptyList());
}

std::shared_ptr<const LDebugger::BreakPointList> LDebugger::GetBreakPoints() const {
  return LoadBreakPoints();
}

}  // namespace Vantor
