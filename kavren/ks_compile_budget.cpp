/*
 * Limits the steps and units a thread may use: the outermost Scope starts a fresh count, nested
 * ones share it, and after one refusal further steps and nonzero requests fail until it closes.
 */
#include "kavren/ks_compile_budget.h"

namespace Kavren {

thread_local KSCompileBudget::State KSCompileBudget::t_state;
thread_local uint64_t KSCompileBudget::t_stepsAsked = 0;

KSCompileBudget::Scope::Scope() : m_bOutermost(!t_state.open) {
  if (m_bOutermost) t_state = State{true, false, 0, 0};
}

KSCompileBudget::Scope::~Scope() {
  if (m_bOutermost) t_state = State{};
}

bool KSCompileBudget::StepOpen() {
  ++t_stepsAsked;
  if (t_state.spent || ++t_state.steps > kMaxCompileTimeSteps) {
    t_state.spent = true;
    return false;
  }
  return true;
}

bool KSCompileBudget::TakeOpen(uint64_t units) {
  // Nothing more (a shrink, a release) is never refused.
  if (units == 0) return true;
  // Subtracting from the limit avoids overflow on a huge request.
  if (t_state.spent || units > static_cast<uint64_t>(kMaxCompileTimeUnits) - t_state.units) {
    t_state.spent = true;
    return false;
  }
  t_state.units += units;
  return true;
}

}  // namespace Kavren
