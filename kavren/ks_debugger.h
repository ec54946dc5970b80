// The debug listener of a context and the ready-made debugger.
//
// A context with a listener tells it of every statement about to run (in
// scripts compiled with statement marks), and of the entry to and the exit
// from every interpreted function. KSDebugger keeps breakpoints
// {script, position} and a step mode (0 run, 1 step over, 2 step by count);
// a host derives from it and fills in the hooks, which pick the next mode
// before they return.
#pragma once
#include <cstdint>

#include "kavren/ks_context.h"
#include "system/s_array.h"
#include "zsl/zsl_object.h"

namespace Kavren {

class KSFunctionPrototype;
class KSScript;

class KSContext::DebugListener : public ZSLObject {
 public:
  // A statement is about to run: the script holding it and the source
  // position of its first node.
  virtual void OnStatement(KSContext* context, KSScript* script, int32_t position) = 0;
  virtual void OnFunctionEnter(KSContext* context, KSFunctionPrototype* prototype) = 0;
  // A call ended with no exception pending; where the current position is.
  virtual void OnFunctionLeave(KSContext* context, KSScript* script, int32_t position) = 0;
  // A call entered ended with an exception pending (no OnFunctionLeave).
  virtual void OnFunctionUnwind(KSContext* context, KSFunctionPrototype* prototype) {
    (void)context;
    (void)prototype;
  }
};

class KSDebugger : public KSContext::DebugListener {
 public:
  struct Breakpoint {
    KSScript* script = nullptr;  // not held: remove a script's breakpoints before it goes
    int32_t position = 0;
    bool operator==(const Breakpoint& other) const { return script == other.script && position == other.position; }
  };
  enum Mode : int32_t { kRun = 0, kStepOver = 1, kStepCount = 2 };

  KSDebugger() = default;

  void OnStatement(KSContext* context, KSScript* script, int32_t position) override;
  void OnFunctionEnter(KSContext* context, KSFunctionPrototype* prototype) override;
  void OnFunctionLeave(KSContext* context, KSScript* script, int32_t position) override;
  void OnFunctionUnwind(KSContext* context, KSFunctionPrototype* prototype) override;

  // Hooks for a host: empty here. Reason 1 stops here; reason 0 is a step
  // passing this statement.
  virtual void OnBreakpoint(KSContext* context, Breakpoint breakpoint);
  virtual void OnBreak(KSContext* context, int32_t reason, KSScript* script, int32_t position);
  // Asked at every statement no step or breakpoint caught (a pause button).
  virtual bool IsBreakRequested();

  // Appends (duplicates are not checked); the new index.
  int32_t AddBreakpoint(const Breakpoint& breakpoint);
  int32_t AddBreakpoint(KSScript* script, int32_t position) { return AddBreakpoint(Breakpoint{script, position}); }
  int32_t GetBreakpointCount() const { return static_cast<int32_t>(m_breakpoints.GetLength()); }
  const Breakpoint* GetBreakpointAt(int32_t index) const;
  int32_t FindBreakpoint(KSScript* script, int32_t position) const;
  // The first breakpoint of the script in [begin, end), or -1.
  int32_t FindBreakpointInRange(KSScript* script, int32_t begin, int32_t end) const;
  void RemoveBreakpointAt(int32_t index);
  void RemoveBreakpoint(const Breakpoint& breakpoint);
  void ClearBreakpoints() { m_breakpoints.Clear(); }

  // The 1-based source line of a position (CR, LF and CR LF end a line);
  // 0 without a script.
  static int32_t GetLineNumber(KSScript* script, int32_t position);
  static int32_t GetLineNumber(const Breakpoint& breakpoint) {
    return GetLineNumber(breakpoint.script, breakpoint.position);
  }

  void Run() { m_nMode = kRun; }
  void StepOver() {
    m_nMode = kStepOver;
    m_nDepth = 0;
  }
  void Step(uint32_t count) {
    m_nMode = kStepCount;
    m_nCount = count;
  }
  int32_t GetMode() const { return m_nMode; }
  uint32_t GetStepCount() const { return m_nCount; }
  uint32_t GetDepth() const { return m_nDepth; }

 private:
  MSystem::SArray<Breakpoint> m_breakpoints;
  int32_t m_nMode = kStepCount;
  uint32_t m_nCount = 1;
  uint32_t m_nDepth = 0;
};

}  // namespace Kavren
