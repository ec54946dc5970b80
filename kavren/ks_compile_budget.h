// The budget of compile-time evaluation. The texts of #if, #elif and
// #define run while a script compiles; a few hundred bytes of such text
// could otherwise loop for ever or build strings of millions of units
// (repetition, doubling), stalling the compile for seconds and taking
// gigabytes. So the outermost directive evaluation on a thread opens a
// budget that every nested directive shares, and while it is open:
//  - each statement, loop turn and function call is one step; past
//    kMaxCompileTimeSteps every further step raises
//    kMessageCompileTimeBudget (sticky: a catch cannot resume the work);
//  - every string unit, array element and buffer byte a value grows by is
//    taken from kMaxCompileTimeUnits before it is allocated; a refused
//    growth fails as the run-time caps fail and marks the budget spent.
// The directive then reports kMessageCompileTimeBudget at its line and
// its value counts as absent. Outside a budget nothing is counted: the
// fixed caps of ks_limits.h alone apply. The state is per thread, since
// a directive is evaluated on the thread compiling the script.
#pragma once
#include <cstdint>

namespace Kavren {

// A compile-time condition needs few steps and small values; these leave
// room for helper functions and tables, and stay far below a time or
// memory a user would notice (a spent budget costs milliseconds).
constexpr int64_t kMaxCompileTimeSteps = int64_t{1} << 16;
constexpr int64_t kMaxCompileTimeUnits = int64_t{1} << 22;
constexpr const char16_t* kMessageCompileTimeBudget = u"コンパイル時の評価が大きすぎます";

class KSCompileBudget {
 public:
  // Opens the budget unless one is open on this thread already.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    bool IsOutermost() const { return m_bOutermost; }

   private:
    bool m_bOutermost;
  };

  static bool IsOpen() { return t_state.open; }
  static bool IsSpent() { return t_state.spent; }
  // One step; false (and spent) once the steps are used up. True while no
  // budget is open.
  static bool Step() { return !t_state.open || StepOpen(); }
  // Room for units more; false (and spent) when the budget cannot give
  // them. True while no budget is open, and for 0 units.
  static bool Take(uint64_t units) { return !t_state.open || TakeOpen(units); }
  // Steps asked for inside a budget on this thread, refused ones too, over
  // all budgets: for tests that count the work a spent budget lets through.
  static uint64_t StepsAskedForTests() { return t_stepsAsked; }

 private:
  struct State {
    bool open = false;
    bool spent = false;
    int64_t steps = 0;
    uint64_t units = 0;
  };
  static bool StepOpen();
  static bool TakeOpen(uint64_t units);
  static thread_local State t_state;
  static thread_local uint64_t t_stepsAsked;
};

}  // namespace Kavren
