// The hook through which a debugging client watches running scripts. The
// machine keeps a plain pointer to one debugger; contexts made while it is
// attached run their debugging instruction loop, which hands each
// instruction to OnInstruction before running it, and every exception a
// script throws passes OnThrowException. Break and exception notifications
// are serialised by the debugger's recursive lock, taken after the
// context's execution lock and interrupt lock.
//
// The base class keeps break points and steps contexts. The break-point
// list is read by every debugged context on every instruction: writers
// take the lock and publish a new immutable list, readers take one
// snapshot per instruction.
//
// The static evaluator reads expression texts directly off a stopped
// context (its locals, "this", the global namespace) without compiling.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"

namespace Vantor {

class LContext;
class LLocalVar;
class LObject;

class LDebugger {
 public:
  // An instruction range of one code buffer (compared by identity), with
  // an optional condition text.
  class BreakPoint : public Object {
   public:
    BreakPoint() = default;
    BreakPoint(LCodeBuffer* code, int32_t first, int32_t last, const char16_t* condition = nullptr);
    BreakPoint(const BreakPoint& other) : Object(), m_code(other.m_code), m_first(other.m_first), m_last(other.m_last), m_condition(other.m_condition) {}
    BreakPoint& operator=(const BreakPoint& other) {
      m_code = other.m_code;
      m_first = other.m_first;
      m_last = other.m_last;
      m_condition = other.m_condition;
      return *this;
    }
    // An empty condition is true; else the truth of its value on the
    // context (a text that does not evaluate is false). Evaluated over a
    // copy of the condition, so contexts may check one break point at once.
    virtual bool CheckCondition(LContext& context);
    bool IsHit(const LCodeBuffer* code, int32_t index) const {
      return code == m_code && m_first <= index && index <= m_last;
    }
    void Set(LCodeBuffer* code, int32_t first, int32_t last) {
      m_code = code;
      m_first = first;
      m_last = last;
    }

    LCodeBuffer* m_code = nullptr;
    int32_t m_first = -1;
    int32_t m_last = -1;
    LStringParser m_condition;
  };
  using BreakPointPtr = std::shared_ptr<BreakPoint>;
  using BreakPointList = std::vector<BreakPointPtr>;

  // The stepping record a context holds.
  class Instance : public Object {
   public:
    enum State : int32_t { stateRunning = 0, stateStepping = 1, stateSteppingOver = 2, stateSteppingOut = 3 };
    int32_t m_state = stateRunning;
    BreakPoint m_stepRange;
    BreakPoint m_outerRange;
  };

  // The value of an evaluation: the thing itself, or (isReference) a
  // Pointer to the storage of what was named.
  struct EvalValue {
    EvalValue() = default;
    EvalValue(const LValue& value, bool isReference = false) : m_value(value), m_isReference(isReference) {}
    // The object typed by its class; the reference handed over is adopted.
    void SetObject(LObject* object, bool isReference = false);
    bool IsReference() const { return m_isReference; }
    bool IsNull() const { return m_value.IsNullObject(); }
    // Through Dereference first when a reference.
    bool AsBoolean() const;
    int64_t AsInteger() const;
    double AsDouble() const;
    void AsString(LString& text) const;

    LValue m_value;
    bool m_isReference = false;
  };

  LDebugger();
  LDebugger(const LDebugger&) = delete;
  LDebugger& operator=(const LDebugger&) = delete;
  virtual ~LDebugger();

  virtual std::shared_ptr<Instance> NewInstance();
  // Before each instruction of a debugging run: the context's code, the
  // index of the instruction about to run and its word. Runs the stepping
  // states, then the break points; at most one break per instruction.
  virtual void OnInstruction(LContext& context, LCodeBuffer* code, int32_t index, const LCodeBuffer::Word* word);
  virtual void Trace(const char16_t* text);
  // The exception about to be thrown; the one returned is thrown instead.
  virtual LPtr<LObject> OnThrowException(LContext& context, LPtr<LObject> exception);
  // 0: a break point was hit; 1: a step ended. Called with the lock held,
  // the context stopped before the instruction at its current index.
  virtual void OnBreak(LContext& context, int32_t reason);

  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(m_mutex); }

  // Stepping of one context (called from OnBreak on its thread, or while
  // it does not run).
  void Continue(LContext& context);
  void StepInstruction(LContext& context);
  void StepIn(LContext& context, int32_t first, int32_t last);
  void StepOver(LContext& context, int32_t first, int32_t last, int32_t outerFirst, int32_t outerLast);

  // Break points, in insertion order. Safe while contexts run.
  void AddBreakPoint(const BreakPointPtr& breakPoint);
  // The first element holding that very break point; nothing when absent.
  void RemoveBreakPoint(const BreakPointPtr& breakPoint);
  void ClearBreakPoints();
  // The list as it stands (never null).
  std::shared_ptr<const BreakPointList> GetBreakPoints() const;

  // ---- evaluation ----
  // Nesting of parentheses, brackets and prefix operators beyond this gives
  // null.
  static constexpr int32_t kMaxEvalDepth = 256;

  // Evaluates the expression at the parser's index, leaving the parser
  // after it. terminators: characters that end it (zero-terminated, may be
  // null). A top-level call passes minimum priority 1.
  static void EvaluateExpression(LContext& context, EvalValue& result, LStringParser& parser, bool asReference,
                                 const char16_t* terminators, int32_t minPriority);
  // The local of that name visible at the context's current instruction,
  // or null.
  static EvalValue GetLocalVarAs(LContext& context, const std::u16string& name, bool asReference);
  // The variable's current value in the context's current frame.
  static EvalValue GetLocalVarValue(LContext& context, const std::shared_ptr<LLocalVar>& variable, int32_t offset,
                                    bool asReference);
  static LString FormatValue(const LValue& value);
  // The operator code of a symbol, or -1.
  static int32_t FindOperator(const std::u16string& token);
  static EvalValue EvalUnaryOperator(const EvalValue& operand, int32_t code);
  static EvalValue EvalBinaryOperator(const EvalValue& left, const EvalValue& right, int32_t code);
  static EvalValue MemberOf(LContext& context, const EvalValue& value, const std::u16string& name, bool asReference);
  static EvalValue ElementOf(LContext& context, const EvalValue& value, const EvalValue& index, bool asReference);
  static EvalValue Dereference(const EvalValue& value);

 protected:
  static std::shared_ptr<Instance> InstanceOf(LContext& context);
  std::shared_ptr<Instance> RequireInstance(LContext& context);
  void Break(LContext& context, int32_t reason, bool stepFirst);

  // The published list, replaced whole by writers (under m_mutex). The
  // flag is held only while the pointer is copied or replaced.
  std::shared_ptr<const BreakPointList> LoadBreakPoints() const;
  void PublishBreakPoints(std::shared_ptr<const BreakPointList> list);
  mutable std::atomic<bool> m_listFlag{false};
  std::shared_ptr<const BreakPointList> m_breakPoints;
  std::recursive_mutex m_mutex;
};

}  // namespace Vantor
