// Statement events of the context, and the ready-made debugger.
#include "kavren/ks_debugger.h"

#include "kavren/ks_code.h"
#include "kavren/ks_script.h"
#include "system/s_string_parser.h"

namespace Kavren {

// ---------------------------------------------------------------------------
// Context side

void KSContext::PassStatementMarks(KSCodeStream& stream, bool lookBack) {
  // Uses up the statement mark at the stream's position, if there is one, and reports the
  // statement behind it. The position is kept so that a mark of another kind can be left unread.
  const int32_t at = stream.GetPosition();
  if (lookBack && at > 0) {
    // The look-ahead of the statement before (for an optional ";") may
    // have passed the mark of this one.
    KSCodeStream before(stream);
    // A copy of the stream takes the step back, so the real position does not move. The event is
    // raised with the real stream, which already stands behind the mark.
    before.SetPosition(at - 1);
    KSCodeControl* passed = before.NextControlMark();
    if (passed && passed->GetCode() == KSCodeControl::kStatementMark) {
      StatementMark(stream);
      return;
    }
  }
  KSCodeControl* control = stream.NextControlMark();
  if (!control) return;
  if (control->GetCode() != KSCodeControl::kStatementMark) {
    // Another kind of mark belongs to a different reader, so the stream goes back to where it was.
    stream.SetPosition(at);
    return;
  }
  StatementMark(stream);
}

void KSContext::StatementMark(KSCodeStream& stream) {
  DebugListener* listener = m_pDebugListener;
  if (!listener) return;
  KSCode* next = stream.PeekCode(0);  // passes further marks
  // A mark with no code after it has no statement to report.
  if (!next) return;
  listener->OnStatement(this, GetCodeScript(stream.GetOwner()), next->GetPosition());
}

KSScript* KSContext::GetCodeScript(KSParenthesis* group) {
  if (!group) return nullptr;
  // One-entry cache: successive statements of the same group skip the owner search. The group and
  // its script are stored together, so the pair must be changed together.
  if (group == m_pLastCode) return static_cast<KSScript*>(const_cast<void*>(m_pLastScript));
  KSScript* script = KSScript::GetOwnerScript(group);
  m_pLastCode = group;
  m_pLastScript = script;
  return script;
}

// ---------------------------------------------------------------------------
// KSDebugger

void KSDebugger::OnStatement(KSContext* context, KSScript* script, int32_t position) {
  // Depth counts the calls entered since StepOver(), so statements inside a called function do not
  // stop here but can still hit a breakpoint below.
  if (m_nMode == kStepOver && m_nDepth == 0) {
    OnBreak(context, 1, script, position);
    return;
  }
  // The count is lowered before the hook runs, so the hook may set a new step. With a count of 3
  // two statements pass with reason 0 and the third stops with reason 1. Breakpoints are not
  // looked up while counting; at 0 the mode behaves like run.
  if (m_nMode == kStepCount && m_nCount > 0) {
    if (m_nCount > 1) {
      --m_nCount;
      OnBreak(context, 0, script, position);
    } else {
      m_nCount = 0;
      OnBreak(context, 1, script, position);
    }
    return;
  }
  const int32_t found = FindBreakpoint(script, position);
  if (found >= 0) {
    OnBreakpoint(context, m_breakpoints.GetAt(static_cast<uint32_t>(found)));
    return;
  }
  if (IsBreakRequested()) OnBreak(context, 1, script, position);
}

void KSDebugger::OnFunctionEnter(KSContext*, KSFunctionPrototype*) { ++m_nDepth; }

void KSDebugger::OnFunctionLeave(KSContext*, KSScript*, int32_t) {
  // Stays at 0 when the function in which stepping began is left, so the next statement of its
  // caller stops.
  if (m_nDepth > 0) --m_nDepth;
}

// A thrown call leaves its depth too, or "step over" would never stop again.
void KSDebugger::OnFunctionUnwind(KSContext*, KSFunctionPrototype*) {
  if (m_nDepth > 0) --m_nDepth;
}

void KSDebugger::OnBreakpoint(KSContext*, Breakpoint) {}
void KSDebugger::OnBreak(KSContext*, int32_t, KSScript*, int32_t) {}
bool KSDebugger::IsBreakRequested() { return false; }

int32_t KSDebugger::AddBreakpoint(const Breakpoint& breakpoint) {
  return static_cast<int32_t>(m_breakpoints.Add(breakpoint));
}

const KSDebugger::Breakpoint* KSDebugger::GetBreakpointAt(int32_t index) const {
  // The returned pointer leads into the array's storage, so it should not be kept across adding or
  // removing breakpoints.
  if (index < 0 || static_cast<uint32_t>(index) >= m_breakpoints.GetLength()) return nullptr;
  return &m_breakpoints.GetData()[index];
}

int32_t KSDebugger::FindBreakpoint(KSScript* script, int32_t position) const {
  const Breakpoint wanted{script, position};
  for (uint32_t i = 0; i < m_breakpoints.GetLength(); ++i)
    if (m_breakpoints.GetData()[i] == wanted) return static_cast<int32_t>(i);
  return -1;
}

int32_t KSDebugger::FindBreakpointInRange(KSScript* script, int32_t begin, int32_t end) const {
  for (uint32_t i = 0; i < m_breakpoints.GetLength(); ++i) {
    const Breakpoint& b = m_breakpoints.GetData()[i];
    if (b.script == script && b.position >= begin && b.position < end) return static_cast<int32_t>(i);
  }
  return -1;
}

void KSDebugger::RemoveBreakpointAt(int32_t index) {
  if (index >= 0 && static_cast<uint32_t>(index) < m_breakpoints.GetLength())
    m_breakpoints.RemoveAt(static_cast<uint32_t>(index));
}

void KSDebugger::RemoveBreakpoint(const Breakpoint& breakpoint) {
  // An unknown breakpoint gives index -1, which RemoveBreakpointAt ignores. Of duplicates, the
  // first is removed.
  RemoveBreakpointAt(FindBreakpoint(breakpoint.script, breakpoint.position));
}

int32_t KSDebugger::GetLineNumber(KSScript* script, int32_t position) {
  if (!script) return 0;
  MSystem::SStringParser parser(script->GetSourceText());
  // A position outside the text is moved to its nearest end, so it still gives a line.
  uint32_t index = position < 0 ? 0u : static_cast<uint32_t>(position);
  if (index > parser.GetTextLength()) index = parser.GetTextLength();
  uint32_t lineStart = 0;
  return parser.GetLineAt(index, &lineStart);
}

}  // namespace Kavren
